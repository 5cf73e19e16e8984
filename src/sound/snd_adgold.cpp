// AdLib Gold: OPL3, the MMA digital-audio controller, the control registers with their EEPROM,
// the output stage and the YM7128 surround processor.
#include "sound/snd_adgold.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "sound/sound.h"

namespace {

// Emulates the card behind eight I/O ports: FM writes go to the OPL3 emulation, control writes set
// gains and tone, and MMA writes program the timers and two sample FIFOs. One periodic tick steps
// the timers and moves each running channel's next sample from its FIFO into a held value, with
// optional refill by DMA. adgold_update paints the held values into pcm_buffer up to the current
// sound position, so it has to run before a held value changes. The mixer callback blends FM and
// PCM, applies surround, channel modes, volume and tone, then rewinds both buffers. Gain tables
// and filter histories are file-level, set up by adgold_init.
constexpr int EEPROM_FILE_SIZE = 24;

// Master-volume gains by control registers 4 and 5.
int32_t attenuation[64];

// Share of the low-passed signal added on top of the sample, in 1/16384 units. Entry 8 is 16384,
// which adds the lows once more and so doubles them. Entries 0 to 6 are not used, because
// adgold_get_buffer treats 6 as flat and cuts below it.
const int32_t bass_attenuation[16] = {0, 0, 0, 0, 0, 0, 0, 11599, 16384, 23150, 32686, 46186, 46186,
                                      46186, 46186, 46186};
const int32_t treble_attenuation[16] = {0, 0, 0, 0, 0, 0, 0, 11599, 16384, 23150, 32686, 32686,
                                        32686, 32686, 32686, 32686};
// Used for bass as well as treble, for settings 0 to 5, in 1/16384 units: setting 4 keeps
// 4112/16384, about a quarter of the signal.
const int32_t treble_cut[6] = {2064, 2064, 2064, 2916, 4112, 5799};

// Output-stage filter histories: [side][0] newest, [1] older.
float lowpass_x[2][2], lowpass_y[2][2];
float highpass_x[2][2], highpass_y[2][2];
float pseudo_x[2], pseudo_y[2];

// y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 with the histories shifted on.
float iir(float in, float b0, float b1, float b2, float a1, float a2, float *x, float *y)
{
    // The output needs the histories as they were before this sample, so they are shifted only
    // afterwards. The feedback terms are added, which is why a2 is passed as a negative number.
    float out = b0 * in + b1 * x[0] + b2 * x[1] + a1 * y[0] + a2 * y[1];
    x[1] = x[0];
    x[0] = in;
    y[1] = y[0];
    y[0] = out;
    return out;
}

// Each call advances the history of its side by one sample, so it has to be called exactly once
// per sample and side, in playing order.
float adgold_lowpass_iir(int side, float in)
{
    return iir(in, 9.159474e-05f, 0.00018318948f, 9.159474e-05f, 1.9722338f, -0.972614f,
               lowpass_x[side], lowpass_y[side]);
}

// Shares its feedback coefficients with the low-pass, so both split the signal around the same
// frequency. The three input coefficients sum to zero, so a constant input dies away.
float adgold_highpass_iir(int side, float in)
{
    return iir(in, 0.98657435f, -1.9731487f, 0.98657435f, 1.9722338f, -0.972614f, highpass_x[side],
               highpass_y[side]);
}

// Has a single history because only the left side is filtered, in the pseudo-stereo mode.
float adgold_pseudo_stereo_iir(float in)
{
    return iir(in, 1.40903085e-05f, 2.8180617e-05f, 1.40903085e-05f, 1.9873302f, -0.9873836f,
               pseudo_x, pseudo_y);
}

// The YM7128's gain table and tap positions.
int32_t ym_attenuation[32];
int32_t tap_position[32];

// Bytes waiting, modulo 256, so the result holds after the write index wraps: write 4 and read 250
// give 10. Equal indices mean empty, so a FIFO holding 256 bytes would count as empty.
int fifo_level(const adgold_t *a, int c)
{
    return (a->fifo_write[c] - a->fifo_read[c]) & 0xff;
}

// Bits 5-6 of register 12. Format 0 takes one byte per sample; the other values are fetched as two
// bytes.
int fifo_format(const adgold_t *a, int c)
{
    return (a->mma_regs[c][12] >> 5) & 3;
}

// 32-bit products that wrap like the hardware's integer path, without undefined behaviour.
inline int32_t mul32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

// Counter step that wraps through the 32-bit range.
inline int32_t dec32(int32_t v)
{
    return (int32_t)((uint32_t)v - 1);
}

// Withdraws the channel's FIFO request once the level has reached the threshold again, and
// recomputes the interrupt state. Whatever adds bytes to a FIFO has to call this afterwards.
void fifo_flag_clear_if_filled(adgold_t *a, int c)
{
    if (fifo_level(a, c) >= a->fifo_threshold[c]) {
        a->mma_status &= ~(1 << c);
        adgold_update_irq_status(a);
    }
}

void adgold_write_ctrl(adgold_t *a, uint8_t val)
{
    int index = a->ctrl_index;
    if (index < 0 || index > 24)
        return;
    switch (index) {
    case 0:
        // Bit 0 loads the registers from the EEPROM, bit 1 stores them there. With both set the
        // load comes first, so the store writes the same bytes back. The return keeps the command
        // itself out of ctrl_regs.
        if (val & 1)
            memcpy(a->ctrl_regs, a->eeprom, sizeof(a->ctrl_regs));
        if (val & 2)
            memcpy(a->eeprom, a->ctrl_regs, sizeof(a->eeprom));
        return;
    case 4:
        a->master_l = attenuation[val & 0x3f];
        break;
    case 5:
        a->master_r = attenuation[val & 0x3f];
        break;
    case 6:
        a->bass = val & 0xf;
        break;
    case 7:
        a->treble = val & 0xf;
        break;
    case 9:
        // 128 is the zero point of the mixer gains: 255 gives +127, just under unity after the
        // shift by 7, and values below 128 invert the signal.
        a->fm_gain_l = (int)val - 128;
        break;
    case 10:
        a->fm_gain_r = (int)val - 128;
        break;
    case 11:
        a->pcm_gain_l = (int)val - 128;
        break;
    case 12:
        a->pcm_gain_r = (int)val - 128;
        break;
    case 24:
        ym7128_write(&a->ym7128, val);
        break;
    default:
        break;
    }
    // Register 8 has no case above because adgold_get_buffer reads its mode bits straight from
    // ctrl_regs.
    a->ctrl_regs[index] = val;
}

// Handles a write to playback register 9: bit 0 runs the channel, bit 7 resets its FIFO, bits 3-4
// select the rate and bits 5-6 route it to left and right. Clearing bit 0 alone pauses the channel
// and keeps the bytes already queued.
void adgold_playback(adgold_t *a, int c, uint8_t val)
{
    static const int dividers[4] = {12, 24, 48, 72};
    if (c == 1)
        adgold_update(a);
    // Timer ticks per sample. At 1.88964 microseconds a tick, 12 ticks give 44100 Hz, and 24, 48
    // and 72 give 22050, 11025 and 7350 Hz.
    a->divider[c] = dividers[(val >> 3) & 3];
    if (val & 0x80) {
        a->channel_enable[c] = 0;
        a->fifo_read[c] = a->fifo_write[c] = 0;
        a->mma_status &= ~(1 << c);
        adgold_update_irq_status(a);
    }
    // Register 9 still holds its previous value here, so the countdown is reloaded only when bit 0
    // goes from 0 to 1. Rewriting the register during playback does not disturb the sample phase.
    if (val & 1) {
        if (!(a->mma_regs[c][9] & 1))
            a->countdown[c] = a->divider[c];
        if (a->mma_regs[c][12] & 1) {
            // Pre-fill to 128 bytes; a fetch that adds nothing ends it.
            if (c == 0 && (a->mma_regs[0][12] & 0x80)) {
                // Interleaved mode: starting channel 0 also starts channel 1, and the DMA stream
                // is dealt out in turn, one sample to each FIFO. Channel 1's left and right
                // routing still comes from its own register 9.
                a->channel_enable[1] = 1;
                a->countdown[1] = a->divider[1];
                while (fifo_level(a, 0) < 128) {
                    int before = fifo_level(a, 0);
                    adgold_getsamp_dma(a, 0);
                    adgold_getsamp_dma(a, 1);
                    if (fifo_level(a, 0) == before)
                        break;
                }
                fifo_flag_clear_if_filled(a, 0);
                fifo_flag_clear_if_filled(a, 1);
            } else {
                // The level can stop rising below 128: DMA may have no data, and a two-byte format
                // refuses to fetch at level 127. Without the comparison with the earlier level
                // this loop would never end.
                while (fifo_level(a, c) < 128) {
                    int before = fifo_level(a, c);
                    adgold_getsamp_dma(a, c);
                    if (fifo_level(a, c) == before)
                        break;
                }
                if (c == 0)
                    fifo_flag_clear_if_filled(a, 0);
            }
        }
    }
    // Stored last, since the start test above needs the old register value and the pre-fill is
    // done before the channel runs.
    a->channel_enable[c] = val & 1;
    a->mma_regs[c][9] = val;
}

void adgold_write_mma(adgold_t *a, int c, uint8_t val)
{
    int index = a->mma_index;
    if (index < 0 || index > 13)
        return;
    // Registers 2 to 8 hold the timers, which exist once and answer to channel 0's port only.
    // Through channel 1's port such a write is just stored.
    if (c == 0 || (index < 2 || index > 8)) {
        switch (index) {
        case 2:
            a->timer0_latch = (a->timer0_latch & 0xff00) | val;
            break;
        case 3:
            a->timer0_latch = (a->timer0_latch & 0x00ff) | (val << 8);
            break;
        case 4:
            a->base_latch = (a->base_latch & 0xf00) | val;
            break;
        case 5:
            // One register carries two latches: writing 34h to register 4 and A2h to register 5
            // gives a base latch of 234h and a timer 1 latch of 10.
            a->base_latch = (a->base_latch & 0x0ff) | ((val & 0xf) << 8);
            a->timer1_latch = val >> 4;
            break;
        case 6:
            a->timer2_latch = (a->timer2_latch & 0xff00) | val;
            break;
        case 7:
            a->timer2_latch = (a->timer2_latch & 0x00ff) | (val << 8);
            break;
        case 8: {
            // Bits that change from 0 to 1 reload their counter from its latch. A bit that stays
            // set leaves its counter running, so the old register value has to be intact until the
            // store at the end.
            uint8_t started = val & ~a->mma_regs[0][8];
            if (started & 1)
                a->timer0_count = a->timer0_latch;
            if (started & 2)
                a->timer1_count = a->timer1_latch;
            if (started & 4)
                a->timer2_count = a->timer2_latch;
            if (started & 8)
                a->base_count = a->base_latch;
            break;
        }
        case 9:
            adgold_playback(a, c, val);
            return; // stored there
        case 11:
            // A byte written by the CPU is dropped once 128 are queued. The masked index wraps
            // within the 256-byte array.
            if (fifo_level(a, c) < 128) {
                a->fifo[c][a->fifo_write[c]] = val;
                a->fifo_write[c] = (a->fifo_write[c] + 1) & 0xff;
                fifo_flag_clear_if_filled(a, c);
            }
            break;
        case 12:
            // Bits 2-4 are inverted and moved to bits 3-5, giving 0 to 56 in steps of 8: 00h gives
            // 56, 08h gives 40 and 1Ch gives 0. At 0 the level can never be below the threshold,
            // so no request is raised.
            a->fifo_threshold[c] = (~(val << 1)) & 0x38;
            break;
        default:
            break;
        }
    }
    a->mma_regs[c][index] = val;
}

uint8_t adgold_read_mma(adgold_t *a, int c)
{
    int index = a->mma_index;
    if (index < 0 || index > 13)
        return 0xff;
    if (c == 0 && index == 6) {
        // Reading the low byte freezes the running counter, so that register 7 returns the high
        // byte of the same moment. The low byte therefore has to be read first.
        a->timer2_read = a->timer2_count;
        return (uint8_t)a->timer2_read;
    }
    if (c == 0 && index == 7)
        return (uint8_t)(a->timer2_read >> 8);
    return a->mma_regs[c][index];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Ports

void adgold_write(uint16_t port, uint8_t val, void *p)
{
    adgold_t *a = static_cast<adgold_t *>(p);
    switch (port & 7) {
    case 0:
    case 1:
        opl3_write(port, val, &a->opl);
        break;
    case 2:
        // FFh and FEh switch port 2 and 3 between the control registers and the second OPL3 bank,
        // and never reach the OPL3 themselves. Other values are an index for whichever side is
        // selected.
        if (val == 0xff)
            a->ctrl_mode = 1;
        else if (val == 0xfe)
            a->ctrl_mode = 0;
        else if (a->ctrl_mode)
            a->ctrl_index = val;
        else
            opl3_write(port, val, &a->opl);
        break;
    case 3:
        if (a->ctrl_mode)
            adgold_write_ctrl(a, val);
        else
            opl3_write(port, val, &a->opl);
        break;
    case 4:
    case 6:
        // Both address ports set the same index; the data port, 5 or 7, chooses the channel.
        a->mma_index = val;
        break;
    case 5:
        adgold_write_mma(a, 0, val);
        break;
    case 7:
        adgold_write_mma(a, 1, val);
        break;
    }
}

uint8_t adgold_read(uint16_t port, void *p)
{
    adgold_t *a = static_cast<adgold_t *>(p);
    switch (port & 7) {
    case 0:
    case 1:
        return opl3_read(port, &a->opl);
    case 2:
        if (a->ctrl_mode)
            return a->ctrl_status;
        return opl3_read(port, &a->opl);
    case 3:
        if (a->ctrl_mode) {
            if (a->ctrl_index == 0)
                return a->surround ? 0x50 : 0x70;
            if (a->ctrl_index > 24)
                return 0xff;
            return a->ctrl_regs[a->ctrl_index];
        }
        return opl3_read(port, &a->opl);
    case 4:
    case 6: {
        // Reading the status acknowledges everything: all request bits are cleared and the
        // interrupt state is recomputed, while the caller gets the bits as they were.
        uint8_t v = a->mma_status;
        a->mma_status = 0;
        adgold_update_irq_status(a);
        return v;
    }
    case 5:
        return adgold_read_mma(a, 0);
    default:
        return adgold_read_mma(a, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Digital audio

void adgold_update_irq_status(adgold_t *a)
{
    // A request counts only while its mask bit is clear. The timers, status bits 4-6, are masked
    // by the same bits of register 8, and the FIFOs, bits 0-1, by bit 1 of their own register 12.
    uint8_t ctrl = a->mma_regs[0][8];
    bool pending = ((a->mma_status & 0x10) && !(ctrl & 0x10)) || ((a->mma_status & 0x20) && !(ctrl & 0x20)) ||
                   ((a->mma_status & 0x40) && !(ctrl & 0x40)) ||
                   ((a->mma_status & 0x01) && !(a->mma_regs[0][12] & 2)) ||
                   ((a->mma_status & 0x02) && !(a->mma_regs[1][12] & 2));
    a->ctrl_status = pending ? 0x0d : 0x0f;
    // Raises the interrupt only on the change from idle to pending, so further requests do not
    // signal it again until the pending state has dropped.
    if (pending && !a->irq_pending)
        picint(0x80);
    // Gives 2 while pending (0Dh xor 0Fh) and 0 when idle.
    a->irq_pending = a->ctrl_status ^ 0x0f;
}

// Fetches one sample for the channel, one byte in format 0 and two otherwise. Adds nothing if a
// two-byte sample would pass 128 bytes or DMA has no data, which callers detect by an unchanged
// level.
void adgold_getsamp_dma(adgold_t *a, int c)
{
    int format = fifo_format(a, c);
    if (format && fifo_level(a, c) > 126)
        return;
    int d = dma_channel_read(1);
    if (d == -1)
        return;
    a->fifo[c][a->fifo_write[c]] = (uint8_t)d;
    a->fifo_write[c] = (a->fifo_write[c] + 1) & 0xff;
    if (format) {
        d = dma_channel_read(1);
        if (d != -1) {
            a->fifo[c][a->fifo_write[c]] = (uint8_t)d;
            a->fifo_write[c] = (a->fifo_write[c] + 1) & 0xff;
        }
    }
    fifo_flag_clear_if_filled(a, c);
}

void adgold_mma_poll(adgold_t *a, int c)
{
    // Paints the time up to now with the old sample before it is replaced.
    adgold_update(a);
    if (!fifo_level(a, c)) {
        a->channel_enable[c] = 0;
        return;
    }
    switch (fifo_format(a, c)) {
    case 0:
        // Signed 8-bit data scaled to 16 bits: 80h becomes -32768.
        a->mma_sample[c] = (int16_t)((int8_t)a->fifo[c][a->fifo_read[c]] * 256);
        a->fifo_read[c] = (a->fifo_read[c] + 1) & 0xff;
        break;
    case 2: {
        if (fifo_level(a, c) < 2)
            return;
        uint8_t lo = a->fifo[c][a->fifo_read[c]];
        uint8_t hi = a->fifo[c][(a->fifo_read[c] + 1) & 0xff];
        // Twelve-bit samples, low byte first, with the low four bits dropped: 37h, 12h becomes
        // 1230h.
        a->mma_sample[c] = (int16_t)((hi << 8) | (lo & 0xf0));
        a->fifo_read[c] = (a->fifo_read[c] + 2) & 0xff;
        break;
    }
    default:
        break; // two-byte formats that are not played: the sample holds
    }
    if (a->mma_regs[c][12] & 1)
        adgold_getsamp_dma(a, c);
    // The test of the status bit makes this one request per shortage; the next can follow once the
    // bit is cleared by a status read, a refill or a FIFO reset.
    if (fifo_level(a, c) < a->fifo_threshold[c] && !(a->mma_status & (1 << c))) {
        a->mma_status |= 1 << c;
        adgold_update_irq_status(a);
    }
    if (!fifo_level(a, c))
        a->channel_enable[c] = 0;
}

void adgold_timer_poll(void *p)
{
    adgold_t *a = static_cast<adgold_t *>(p);
    // Re-arms for the next tick, about 529.2 kHz. The timers and both channels count these same
    // ticks.
    timer_advance_enable(&a->tick_timer, (uint64_t)((double)TIMER_USEC * 1.88964));
    uint8_t ctrl = a->mma_regs[0][8];
    if (ctrl & 1) {
        a->timer0_count = dec32(a->timer0_count);
        if (!a->timer0_count) {
            a->timer0_count = a->timer0_latch;
            a->mma_status |= 0x10;
            adgold_update_irq_status(a);
        }
    }
    // The base counter divides the tick and clocks timers 1 and 2, so neither moves while bit 3 is
    // clear. A base latch of 529 steps them about once per millisecond. Timer 0 above counts ticks
    // directly.
    if (ctrl & 8) {
        a->base_count = dec32(a->base_count);
        if (!a->base_count) {
            a->base_count = a->base_latch;
            if (ctrl & 2) {
                a->timer1_count = dec32(a->timer1_count);
                if (!a->timer1_count) {
                    a->timer1_count = a->timer1_latch;
                    a->mma_status |= 0x20;
                    adgold_update_irq_status(a);
                }
            }
            if (ctrl & 4) {
                a->timer2_count = dec32(a->timer2_count);
                if (!a->timer2_count) {
                    a->timer2_count = a->timer2_latch;
                    a->mma_status |= 0x40;
                    adgold_update_irq_status(a);
                }
            }
        }
    }
    for (int c = 0; c < 2; c++) {
        if (!a->channel_enable[c])
            continue;
        a->countdown[c] = dec32(a->countdown[c]);
        if (!a->countdown[c]) {
            a->countdown[c] = a->divider[c];
            adgold_mma_poll(a, c);
        }
    }
}

void adgold_update(adgold_t *a)
{
    // The clamp keeps pos inside the block when the sound position lies outside it.
    int end = std::clamp(sound_pos_global, 0, SOUNDBUFLEN);
    for (; a->pos < end; a->pos++) {
        int l = 0, r = 0;
        for (int c = 0; c < 2; c++) {
            if (a->mma_regs[c][9] & 0x20)
                l += a->mma_sample[c] / 2;
            if (a->mma_regs[c][9] & 0x40)
                r += a->mma_sample[c] / 2;
        }
        a->pcm_buffer[0][a->pos] = (int16_t)l;
        a->pcm_buffer[1][a->pos] = (int16_t)r;
    }
}

// ---------------------------------------------------------------------------------------------
// Output stage

void adgold_get_buffer(int32_t *buffer, int len, void *p)
{
    adgold_t *a = static_cast<adgold_t *>(p);
    int16_t out[SOUNDBUFLEN * 2];
    len = std::clamp(len, 0, SOUNDBUFLEN);

    // Both sources are brought up to date first, because the mix below reads their buffers for the
    // whole block.
    opl3_update2(&a->opl);
    adgold_update(a);

    for (int c = 0; c < len; c++) {
        // FM enters at half weight and PCM at a quarter. With a gain of 64, a PCM sample of 8000
        // becomes 4000 and then adds 1000.
        out[c * 2] = (int16_t)(((a->fm_gain_l * a->opl.buffer[c * 2]) >> 7) / 2 +
                               ((a->pcm_gain_l * a->pcm_buffer[0][c]) >> 7) / 4);
        out[c * 2 + 1] = (int16_t)(((a->fm_gain_r * a->opl.buffer[c * 2 + 1]) >> 7) / 2 +
                                   ((a->pcm_gain_r * a->pcm_buffer[1][c]) >> 7) / 4);
    }

    if (a->surround)
        ym7128_apply(&a->ym7128, out, len);

    // Register 8 bits 1-2 choose the source: 0 is silence, 1 puts left on both sides, 2 puts right
    // on both, and 3 leaves the pair alone.
    switch ((a->ctrl_regs[8] >> 1) & 3) {
    case 0:
        memset(out, 0, sizeof(int16_t) * 2 * len);
        break;
    case 1:
        for (int c = 0; c < len; c++)
            out[c * 2 + 1] = out[c * 2];
        break;
    case 2:
        for (int c = 0; c < len; c++)
            out[c * 2] = out[c * 2 + 1];
        break;
    default:
        break;
    }

    // Bits 3-4 choose the stereo mode: 0 mono, 1 unchanged, 2 pseudo stereo, 3 spatial. This works
    // on the result of the source selection, so the order of the two switches matters.
    switch ((a->ctrl_regs[8] >> 3) & 3) {
    case 0:
        for (int c = 0; c < len; c++) {
            int16_t m = (int16_t)((out[c * 2] + out[c * 2 + 1]) / 2);
            out[c * 2] = out[c * 2 + 1] = m;
        }
        break;
    case 2:
        for (int c = 0; c < len; c++) {
            // Only the left side gets the filtered copy added, so a mono signal comes out
            // different on the two sides.
            int x = out[c * 2];
            out[c * 2] = (int16_t)(int)(adgold_pseudo_stereo_iir((float)x) + (float)x);
        }
        break;
    case 3:
        for (int c = 0; c < len; c++) {
            int l = out[c * 2], r = out[c * 2 + 1];
            out[c * 2] = (int16_t)(l + (l * 2) / 3 + r / 3);
            out[c * 2 + 1] = (int16_t)(r + (r * 2) / 3 + l / 3);
        }
        break;
    default:
        break;
    }

    for (int c = 0; c < len * 2; c++) {
        int side = c & 1;
        // Full volume is 65536 and the shift is 17, so the loudest setting halves the sample:
        // 20000 becomes 10000.
        int32_t s = (int32_t)(((int64_t)out[c] * (side ? a->master_r : a->master_l)) >> 17);
        // Both filters run for every sample, even at flat settings, so their histories stay
        // continuous when the tone is changed. Both take the signal before any tone change.
        int lp = (int)adgold_lowpass_iir(side, (float)s);
        int hp = (int)adgold_highpass_iir(side, (float)s);
        // Above 6, more of the lows is added. Below 6, the whole signal is scaled down and the
        // highs are put back from the high-pass, so mainly the lows lose level. Setting 6 passes
        // unchanged.
        if (a->bass > 6)
            s += (lp * bass_attenuation[a->bass]) >> 14;
        else if (a->bass < 6)
            s = hp + ((s * treble_cut[a->bass]) >> 14);
        // Mirrors the bass step with the filters' roles swapped, and works on the sample the bass
        // step has already altered.
        if (a->treble > 6)
            s += (hp * treble_attenuation[a->treble]) >> 14;
        else if (a->treble < 6)
            s = lp + ((s * treble_cut[a->treble]) >> 14);
        buffer[c] += std::clamp<int32_t>(s, -32768, 32767);
    }

    // The block is consumed, so both generators start the next one at frame 0.
    a->opl.pos = 0;
    a->pos = 0;
}

// ---------------------------------------------------------------------------------------------
// YM7128 surround processor

void ym7128_init(ym7128_t *)
{
    // Entry 31 is unity, 65536, and each entry below it is about 2 dB quieter; entry 0 is silence.
    double v = 65536.0;
    for (int i = 31; i > 0; i--) {
        ym_attenuation[i] = (int32_t)v;
        v /= 1.25963;
    }
    ym_attenuation[0] = 0;
    // The longest delay is 77 * 31 = 2387 samples, which stays below the 2400 of the delay line,
    // so a tap needs at most one wrap.
    for (int i = 0; i < 32; i++)
        tap_position[i] = 77 * i;
}

void ym7128_write(ym7128_t *ym, int val)
{
    // Bit 0 is data, shifted in on the rising edge of bit 1, highest bit first. This comes before
    // the latch test, so a bit clocked by the same write still counts.
    if ((val & 2) && !ym->clock_line)
        ym->shift = (uint8_t)((ym->shift << 1) | (val & 1));
    if ((val & 4) != ym->latch_line) {
        // When the latch line falls, the shifted bits are the value for the selected register;
        // when it rises, they are the register number. Each edge then empties the shift register.
        if (ym->latch_line) {
            int reg = ym->reg_select & 0x1f;
            // The low five bits index the gain table and bit 5 inverts the sign: 1Fh gives 65536
            // and 3Fh gives -65536.
            int gain = ym_attenuation[ym->shift & 0x1f];
            if (ym->shift & 0x20)
                gain = -gain;
            if (reg < 8)
                ym->gain_left[reg] = gain;
            else if (reg < 16)
                ym->gain_right[reg - 8] = gain;
            else if (reg == 16)
                ym->input_gain = gain;
            else if (reg == 17)
                ym->feedback_gain = gain;
            else if (reg == 18)
                ym->out_gain_left = gain;
            else if (reg == 19)
                ym->out_gain_right = gain;
            else if (reg == 20 || reg == 21) {
                // A signed six-bit value scaled by 64: 1Fh gives 1984 and 20h gives -2048.
                // ym7128_apply shifts by 11, so the factor runs from -1 to just under 1.
                int coeff = (ym->shift & 0x3f) << 6;
                if (ym->shift & 0x20)
                    coeff -= 4096;
                if (reg == 20)
                    ym->filter_c0 = coeff;
                else
                    ym->filter_c1 = coeff;
            } else if (reg <= 30) {
                ym->tap_delay[reg - 22] = tap_position[ym->shift & 0x1f];
            }
            ym->regs[reg] = ym->shift;
        } else {
            ym->reg_select = ym->shift & 0x1f;
        }
        ym->shift = 0;
    }
    ym->clock_line = val & 2;
    ym->latch_line = val & 4;
}

void ym7128_apply(ym7128_t *ym, int16_t *buffer, int len)
{
    auto tap = [ym](int delay) {
        int pos = ym->delay_pos - delay;
        if (pos < 0)
            pos += 2400;
        return (int32_t)ym->delay_buffer[pos];
    };
    // One step per pair of frames; an unpaired last frame is left as it is.
    for (int c = 0; c + 1 < len; c += 2) {
        int16_t *s = &buffer[c * 2];
        // Averages both sides of two frames into one mono sample, so the delay line runs at half
        // the output rate.
        int32_t in = (s[0] + s[1] + s[2] + s[3]) / 4;
        // The feedback tap is read before this step's sample is stored; the output taps below are
        // read after it, so a delay of 0 there returns the sample just written.
        int32_t fb = tap(ym->tap_delay[0]);
        // Weighs the feedback sample and the one from the step before, a two-point filter inside
        // the echo loop.
        int32_t filtered = (mul32(fb, ym->filter_c0) >> 11) + (mul32(ym->prev_feedback, ym->filter_c1) >> 11);
        ym->delay_buffer[ym->delay_pos] =
            (int16_t)((mul32(filtered, ym->feedback_gain) >> 16) + (mul32(in, ym->input_gain) >> 16));
        int32_t acc_l = 0, acc_r = 0;
        for (int k = 1; k <= 8; k++) {
            int32_t t = tap(ym->tap_delay[k]);
            acc_l += mul32(t, ym->gain_left[k - 1]) >> 16;
            acc_r += mul32(t, ym->gain_right[k - 1]) >> 16;
        }
        int32_t l = mul32(acc_l, ym->out_gain_left) >> 15;
        int32_t r = mul32(acc_r, ym->out_gain_right) >> 15;
        // Interpolates back to the full rate: the first frame gets the midpoint between the
        // previous and the new result, the second the new one. With 100 before and 300 now, they
        // add 200 and 300.
        s[0] = (int16_t)(s[0] + (ym->prev_left + l) / 2);
        s[1] = (int16_t)(s[1] + (ym->prev_right + r) / 2);
        s[2] = (int16_t)(s[2] + l);
        s[3] = (int16_t)(s[3] + r);
        // Advanced only at the end of the step, since the tap reads above all count back from the
        // same position.
        ym->delay_pos = ym->delay_pos + 1 >= 2400 ? 0 : ym->delay_pos + 1;
        ym->prev_feedback = (int16_t)fb;
        ym->prev_left = (int16_t)l;
        ym->prev_right = (int16_t)r;
    }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void *adgold_init(const device_t *info)
{
    // The parentheses zero the whole record, which the indices, FIFOs and counters rely on as
    // their starting state.
    adgold_t *a = new adgold_t();
    a->surround = device_get_config_int(info, "surround");
    opl3_init(&a->opl, device_get_config_int(info, "opl_emu"));
    if (a->surround)
        ym7128_init(&a->ym7128);

    double v = 65536.0;
    // Settings 63 down to 28 fall about 2 dB a step from unity; those below 28 are silent.
    for (int i = 63; i >= 28; i--) {
        attenuation[i] = (int32_t)v;
        v /= 1.25963;
    }
    for (int i = 0; i < 28; i++)
        attenuation[i] = 0;

    // A new card starts its output filters from rest.
    memset(lowpass_x, 0, sizeof(lowpass_x));
    memset(lowpass_y, 0, sizeof(lowpass_y));
    memset(highpass_x, 0, sizeof(highpass_x));
    memset(highpass_y, 0, sizeof(highpass_y));
    memset(pseudo_x, 0, sizeof(pseudo_x));
    memset(pseudo_y, 0, sizeof(pseudo_y));

    FILE *f = nvrfopen_sized("adgold.bin", EEPROM_FILE_SIZE);
    if (f) {
        if (fread(a->eeprom, 1, EEPROM_FILE_SIZE, f) != (size_t)EEPROM_FILE_SIZE) {
            pclog("AdLib Gold: adgold.bin could not be read whole, EEPROM starts empty\n");
            // Drops the partly read bytes too, so a short file behaves like a missing one.
            memset(a->eeprom, 0, sizeof(a->eeprom));
        }
        fclose(f);
    } else {
        pclog("AdLib Gold: no usable adgold.bin, EEPROM starts empty\n");
    }

    a->ctrl_status = 0x0f;
    a->ctrl_index = 0;
    // Set after the file has been read, so these three bytes hold the same values whatever it
    // contained.
    a->eeprom[19] = 0x13;
    a->eeprom[20] = 0x30;
    a->eeprom[21] = 0x71;

    // Derives the working values from the stored registers with the same formulas as
    // adgold_write_ctrl, so the two have to be kept in step. With an empty EEPROM both master
    // volumes are silent until software sets them.
    memcpy(a->ctrl_regs, a->eeprom, sizeof(a->ctrl_regs));
    a->master_l = attenuation[a->eeprom[4] & 0x3f];
    a->master_r = attenuation[a->eeprom[5] & 0x3f];
    a->bass = a->eeprom[6] & 0xf;
    a->treble = a->eeprom[7] & 0xf;
    a->fm_gain_l = (int)a->eeprom[9] - 128;
    a->fm_gain_r = (int)a->eeprom[10] - 128;
    a->pcm_gain_l = (int)a->eeprom[11] - 128;
    a->pcm_gain_r = (int)a->eeprom[12] - 128;

    // Eight ports, matching the port & 7 decoding in adgold_read and adgold_write.
    io_sethandler(0x0388, 8, adgold_read, nullptr, nullptr, adgold_write, nullptr, nullptr, a);
    timer_add(&a->tick_timer, adgold_timer_poll, a, 1);
    sound_add_handler(adgold_get_buffer, a);
    return a;
}

void adgold_close(void *p)
{
    adgold_t *a = static_cast<adgold_t *>(p);
    FILE *f = nvrfopen("adgold.bin", "wb");
    if (f) {
        // Saves the EEPROM and not the live registers, so a setting lasts only if software stored
        // it through control register 0.
        fwrite(a->eeprom, 1, EEPROM_FILE_SIZE, f);
        fclose(f);
    }
    delete a;
}

// The option names have to match the strings that adgold_init asks for.
const device_config_t adgold_config[] = {
    {"surround", "Surround module", CONFIG_BINARY, "", 1, {{""}}},
    {"opl_emu", "OPL emulator", CONFIG_SELECTION, "", 0, {{"DBOPL", 0}, {"NukedOPL", 1}, {""}}},
    {"", "", CONFIG_END, "", 0, {{""}}},
};

const device_t adgold_device = {"AdLib Gold", 0, adgold_init, adgold_close, nullptr, nullptr,
                                nullptr, nullptr, adgold_config};
