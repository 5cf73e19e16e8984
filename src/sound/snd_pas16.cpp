// Pro Audio Spectrum 16: relocatable port groups, the 8254-style sample timer, DMA-driven PCM,
// the OPL3 and the Sound Blaster compatible DSP mixed into the 48 kHz blocks.
#include "sound/snd_pas16.h"

#include <cstdlib>
#include <new>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "sound/sound.h"

// Plays DMA-fed PCM paced by the card's own timer and mixes it with the FM and DSP output.
// pas16_init hooks up port 9A01h, and a write there installs pas16_in and pas16_out over the
// relocatable port groups. The guest programs the counters through them; each expiry of counter 0
// runs pas16_pcm_poll, which fetches a sample, counts bytes on counter 1 and raises interrupts.
// The PCM pair is a held level that pas16_update copies into the block, so that must run before
// the pair or its gate changes. pas16_get_buffer completes the block and rewinds all three
// positions.
const int pas16_irqs[16] = {0, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 15, 0, 0, 0, 0};
// Indexed by the low three bits of B+F001h: 0 selects channel 4, 4 selects channel 0, and the
// other values select the channel of the same number.
const int pas16_dmas[8] = {4, 1, 2, 3, 0, 5, 6, 7};
const int pas16_sb_irqs[8] = {0, 2, 3, 5, 7, 10, 11, 12};
const int pas16_sb_dmas[4] = {0, 1, 2, 3};

const uint16_t pas16_port_groups[18] = {0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400,
                                        0x2400, 0x7C00, 0x8000, 0xBC00, 0xE000, 0xE400,
                                        0xE800, 0xEC00, 0xF000, 0xF400, 0xF800, 0xFC00};

namespace {

// Low-pass on the DSP output, history per side across blocks.
struct pas16_iir_t {
    float x1, x2, y1, y2;
};
// The filter history lives outside the card record, so calloc does not clear it and pas16_init has
// to.
pas16_iir_t sb_iir_hist[2];

// A second-order recursive filter whose coefficients give a gain of about 1 for a constant input.
// Each side must be fed its samples in order, once each, because every call advances the history.
float sb_iir(int side, float x)
{
    pas16_iir_t &h = sb_iir_hist[side & 1];
    const float y = 0.03356837f * x + 0.06713674f * h.x1 + 0.03356837f * h.x2 +
                    1.4189826f * h.y1 - 0.55326986f * h.y2;
    // The older values move first; storing x or y before the shift would lose the previous sample.
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

// Installs or removes the handlers for all groups at the current base. Removal therefore has to
// happen before the base changes.
void pas16_ports(pas16_card_t *pas, bool install)
{
    for (uint16_t off : pas16_port_groups) {
        const uint16_t port = uint16_t(pas->base + off);
        if (install)
            io_sethandler(port, 4, pas16_in, nullptr, nullptr, pas16_out, nullptr, nullptr, pas);
        else
            io_removehandler(port, 4, pas16_in, nullptr, nullptr, pas16_out, nullptr, nullptr,
                             pas);
    }
}

void pas16_raise(const pas16_card_t *pas)
{
    // Line 0 in the selection table means no line is wired.
    if (pas->irq > 0 && pas->irq < 16)
        picint(uint16_t(1u << pas->irq));
}

// Fills the PCM buffer from pcm_pos to the current sound position with the held pair, or with
// silence while output bit 5 is clear. Calling it again at the same position does nothing.
void pas16_update(pas16_card_t *pas)
{
    const int end = sound_pos_global < 0 ? 0 : sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN
                                                                                : sound_pos_global;
    const bool on = pas->output_ctrl & 0x20;
    for (; pas->pcm_pos < end; pas->pcm_pos++) {
        pas->pcm_buffer[0][pas->pcm_pos] = on ? pas->pcm_left : 0;
        pas->pcm_buffer[1][pas->pcm_pos] = on ? pas->pcm_right : 0;
    }
}

// 8254 clocks left on counter 0's timer; 0 when it is not running.
uint32_t pas16_timer0_left(const pas16_card_t *pas)
{
    if (!pas->pit_timer.enabled || !PITCONST)
        return 0;
    // The timer's timestamp carries CPU ticks in its upper 32 bits, so tsc is shifted up to match
    // before subtracting. The signed result lets an expiry already in the past count as 0.
    const int64_t left =
        int64_t(timer_get_ts(&pas->pit_timer) - (uint64_t(uint32_t(tsc)) << 32));
    if (left <= 0)
        return 0;
    return uint32_t(uint64_t(left) / PITCONST);
}

void pas16_arm0(pas16_card_t *pas, uint32_t clocks)
{
    timer_set_delay_enable(&pas->pit_timer, uint64_t(clocks) * PITCONST);
}

// Starts a counter from its reload value. Only counter 0 gets an event timer; counter 1 is stepped
// by pas16_pcm_poll, and counter 2 just holds its value.
void pas16_load(pas16_card_t *pas, int c)
{
    if (pas->pit_reload[c] == 0)
        pas->pit_reload[c] = 0x10000;
    pas->pit_count[c] = pas->pit_reload[c];
    pas->pit_running[c] = 1;
    if (c == 0)
        pas16_arm0(pas, pas->pit_reload[0]);
}

// In pair mode the state goes 3 (low byte), 0 (high byte) and back to 3. Writing 34h then 12h
// gives 1234h, and the high byte is what starts the counter.
void pas16_pit_write(pas16_card_t *pas, int c, uint8_t val)
{
    switch (pas->pit_write_state[c]) {
    case 3:
        pas->pit_reload[c] = (pas->pit_reload[c] & 0xFF00) | val;
        pas->pit_write_state[c] = 0;
        if (pas->pit_reload[c] == 0) {
            pas->pit_reload[c] = pas->pit_count[c] = 0x10000;
            if (c == 0)
                pas16_arm0(pas, 0x10000);
        }
        break;
    case 0:
        pas->pit_reload[c] = (uint32_t(val) << 8) | (pas->pit_reload[c] & 0xFF);
        pas->pit_write_state[c] = 3;
        pas16_load(pas, c);
        break;
    case 1:
        pas->pit_reload[c] = val;
        pas16_load(pas, c);
        break;
    case 2:
        pas->pit_reload[c] = uint32_t(val) << 8;
        pas16_load(pas, c);
        break;
    }
}

void pas16_pit_ctrl(pas16_card_t *pas, uint8_t v)
{
    if ((v & 0xC0) == 0xC0) {
        // In a read-back command a clear bit 5 asks for counts, and bits 1 to 3 pick the counters,
        // so one write can latch several of them.
        if (!(v & 0x20)) {
            if (v & 0x02)
                pas->pit_read_latch[0] = uint16_t(pas16_timer0_left(pas));
            if (v & 0x04)
                pas->pit_read_latch[1] = uint16_t(pas->pit_count[1]);
            if (v & 0x08)
                pas->pit_read_latch[2] = uint16_t(pas->pit_count[2]);
        }
        return;
    }
    const int c = v >> 6;
    pas->pit_last_ctrl = v;
    const int rw = (v >> 4) & 3;
    if (rw) {
        pas->pit_read_state[c] = pas->pit_write_state[c] = rw;
        // Modes 6 and 7 are aliases of 2 and 3, so 6 is stored as 2. Later tests of mode bit 1
        // then pick out exactly the two periodic modes.
        int mode = (v >> 1) & 7;
        if (mode > 5)
            mode -= 4;
        pas->pit_mode[c] = uint8_t(mode);
        pas->pit_relatch[c] = 1;
    } else {
        if (c == 0)
            pas->pit_read_latch[0] = uint16_t(pas16_timer0_left(pas));
        else
            pas->pit_read_latch[c] =
                uint16_t(int32_t(pas->pit_count[c]) < 0 ? 0 : pas->pit_count[c]);
        pas->pit_last_ctrl = v | 0x30;
        // Clearing pit_relatch keeps this frozen count until both of its bytes have been read;
        // pas16_pit_read would otherwise take a new one first.
        pas->pit_relatch[c] = 0;
        pas->pit_read_state[c] = 3;
    }
}

// Takes a fresh count only when pit_relatch is set, then hands out bytes by read state. In pair
// mode both come from one latch, so a count of 1234h reads 34h then 12h even if the counter moves
// in between.
uint8_t pas16_pit_read(pas16_card_t *pas, int c)
{
    if (pas->pit_relatch[c]) {
        pas->pit_relatch[c] = 0;
        if (c == 0) {
            const uint32_t left = pas16_timer0_left(pas);
            pas->pit_read_latch[0] = left > 0x10000 ? 0xFFFF : uint16_t(left);
        } else {
            const uint32_t n = pas->pit_count[c];
            // A full count of 10000h does not fit the 16-bit latch and reads as 0, the value the
            // guest would have written for it.
            pas->pit_read_latch[c] = n > 0x10000 ? 0xFFFF : n == 0x10000 ? 0 : uint16_t(n);
        }
    }
    const uint16_t l = pas->pit_read_latch[c];
    switch (pas->pit_read_state[c]) {
    case 3:
        pas->pit_read_state[c] = 0;
        return uint8_t(l);
    case 0:
        pas->pit_read_state[c] = 3;
        pas->pit_relatch[c] = 1;
        return uint8_t(l >> 8);
    case 1:
        pas->pit_relatch[c] = 1;
        return uint8_t(l);
    default:
        pas->pit_relatch[c] = 1;
        return uint8_t(l >> 8);
    }
}

} // namespace

void *pas16_init(const device_t *info)
{
    auto *pas = static_cast<pas16_card_t *>(calloc(1, sizeof(pas16_card_t)));
    if (!pas) {
        pclog("pas16_init : no memory for the card record\n");
        return nullptr;
    }
    sb_iir_hist[0] = sb_iir_hist[1] = {};
    opl3_init(&pas->opl, 0);
    sb_dsp_init(&pas->dsp, 4, 0, pas);
    io_sethandler(0x9A01, 1, nullptr, nullptr, nullptr, pas16_out_base, nullptr, nullptr, pas);
    timer_add(&pas->pit_timer, pas16_pcm_poll, pas, 0);
    sound_add_handler(pas16_get_buffer, pas);
    return pas;
}

void pas16_close(void *p)
{
    auto *pas = static_cast<pas16_card_t *>(p);
    // No port may keep pointing at the freed record.
    pas16_ports(pas, false);
    io_removehandler(0x9A01, 1, nullptr, nullptr, nullptr, pas16_out_base, nullptr, nullptr, pas);
    // Address 0 is the value this card uses for an unmapped DSP, as when bit 1 of B+F400h is
    // clear.
    sb_dsp_setaddr(&pas->dsp, 0);
    sb_dsp_close(&pas->dsp);
    free(pas);
}

void pas16_out_base(uint16_t, uint8_t val, void *p)
{
    auto *pas = static_cast<pas16_card_t *>(p);
    // Handlers leave the old base before it is overwritten; afterwards those ports could no longer
    // be found.
    pas16_ports(pas, false);
    // Writing E2h gives base 388h. The largest value, FFh, gives 3FCh, and the top group then ends
    // at FFFFh, so no port wraps round.
    pas->base = uint16_t(val << 2);
    pclog("pas16_write_base : PAS16 base now at %04X\n", pas->base);
    pas16_ports(pas, true);
}

uint8_t pas16_in(uint16_t port, void *p)
{
    auto *pas = static_cast<pas16_card_t *>(p);
    // Subtracting the base turns the port back into an offset, so the cases hold wherever the card
    // sits. Offsets without a case read FFh.
    const uint16_t off = uint16_t(port - pas->base);
    uint8_t ret = 0xFF;
    switch (off) {
    case 0x0000: case 0x0001: case 0x0002: case 0x0003:
        ret = opl3_read(uint16_t(0x388 + off), &pas->opl);
        break;
    case 0x0800: ret = pas->reg_800; break;
    case 0x0801: ret = pas->int_status; break;
    case 0x0802: ret = pas->output_ctrl; break;
    case 0x0803: ret = uint8_t((pas->int_enable & 0x1F) | 0x20); break;
    case 0x0C02: ret = pas->pcm_ctrl; break;
    case 0x1000: case 0x1001: case 0x1002:
        ret = pas16_pit_read(pas, off & 3);
        break;
    case 0x1003: ret = pas->pit_last_ctrl; break;
    case 0x2401: ret = 0x00; break;
    case 0x7C01: ret = uint8_t(pas->reg_7c01 & 0xFE); break;
    case 0x8000: ret = pas->conf_8000[0]; break;
    case 0x8001: ret = pas->conf_8000[1]; break;
    case 0x8003: ret = pas->conf_8000[2]; break;
    case 0xEC03: ret = 0x0C; break;
    case 0xF000: ret = pas->conf_f000[0]; break;
    case 0xF001: ret = pas->conf_f000[1]; break;
    case 0xF003: ret = pas->conf_f000[2]; break;
    case 0xF400: ret = pas->sb_enable_reg; break;
    case 0xF401: ret = pas->sb_addr_reg; break;
    case 0xF802: ret = pas->sb_conf_reg; break;
    case 0xFC00: ret = 0x04; break;
    case 0xFC03: ret = 0x31; break;
    default: break;
    }
    pclog_limited("pas16_in : port %04X return %02X  %04X:%04X\n", port, ret,
                  cpu_state.seg_cs.seg, cpu_state.pc);
    return ret;
}

void pas16_out(uint16_t port, uint8_t val, void *p)
{
    auto *pas = static_cast<pas16_card_t *>(p);
    const uint16_t off = uint16_t(port - pas->base);
    pclog_limited("pas16_out : port %04X val %02X  %04X:%04X\n", port, val,
                  cpu_state.seg_cs.seg, cpu_state.pc);
    switch (off) {
    case 0x0000: case 0x0001: case 0x0002: case 0x0003:
        opl3_write(uint16_t(0x388 + off), val, &pas->opl);
        break;
    case 0x0800: pas->reg_800 = val; break;
    // Writing a 1 clears that flag: with status 0Ch, writing 04h leaves 08h.
    case 0x0801: pas->int_status &= uint8_t(~val); break;
    case 0x0802:
        // Frames up to now are filled under the old gate bit before the new value applies.
        pas16_update(pas);
        pas->output_ctrl = val;
        break;
    case 0x0803: pas->int_enable = val; break;
    case 0x0C00:
        pas16_update(pas);
        pas->reg_c00 = val;
        break;
    case 0x0C01:
        pas16_update(pas);
        pas->reg_c01 = val;
        break;
    case 0x0C02:
        // Only the rising edge of the transfer bit resets the toggle, so a stereo stream starts on
        // the left, and rewriting the register mid-stream does not swap the sides.
        if ((val & 0x40) && !(pas->pcm_ctrl & 0x40))
            pas->lr_toggle = 0;
        pas->pcm_ctrl = val;
        break;
    case 0x1000: case 0x1001: case 0x1002:
        pas16_pit_write(pas, off & 3, val);
        break;
    case 0x1003: pas16_pit_ctrl(pas, val); break;
    case 0x7C01: pas->reg_7c01 = val; break;
    case 0x8000: case 0x8001: case 0x8002: case 0x8003:
        pas->conf_8000[off & 3] = val;
        break;
    case 0xF000: pas->conf_f000[0] = val; break;
    case 0xF003: pas->conf_f000[3] = val; break;
    case 0xF001:
        pas->conf_f000[1] = val;
        pas->dma = pas16_dmas[val & 7];
        pclog("pas16_out : set PAS DMA %i\n", pas->dma);
        break;
    case 0xF002:
        pas->conf_f000[2] = val;
        pas->irq = pas16_irqs[val & 0x0F];
        pclog("pas16_out : set PAS IRQ %i\n", pas->irq);
        break;
    case 0xF400:
        pas->sb_enable_reg = val;
        // Base and enable may be written in either order: this case uses the stored base number,
        // and B+F401h remaps when the enable bit is already on. Number 2 gives 220h.
        sb_dsp_setaddr(&pas->dsp,
                       (val & 2) ? uint16_t(0x200 + 16 * (pas->sb_addr_reg & 0x0F)) : 0);
        break;
    case 0xF401:
        pas->sb_addr_reg = val;
        if (pas->sb_enable_reg & 2)
            sb_dsp_setaddr(&pas->dsp, uint16_t(0x200 + 16 * (val & 0x0F)));
        break;
    case 0xF802:
        pas->sb_conf_reg = val;
        // Bits 3 to 5 select the interrupt and bits 6 and 7 the DMA channel: 60h gives IRQ 7 and
        // DMA 1.
        sb_dsp_setirq(&pas->dsp, pas16_sb_irqs[(val >> 3) & 7]);
        sb_dsp_setdma8(&pas->dsp, pas16_sb_dmas[val >> 6]);
        pclog("pas16_out : set SB IRQ %i DMA %i\n", pas16_sb_irqs[(val >> 3) & 7],
              pas16_sb_dmas[val >> 6]);
        break;
    default:
        pclog_limited("pas16_out : unknown %04X\n", port);
        break;
    }
}

// Runs at each expiry of counter 0. The old pair is rendered first, so a newly fetched sample is
// heard only from this moment on.
void pas16_pcm_poll(void *p)
{
    auto *pas = static_cast<pas16_card_t *>(p);
    pas16_update(pas);

    // Modes 2 and 3 rearm for another period; in the other modes counter 0 fires once and stops.
    if (pas->pit_mode[0] & 2) {
        const uint32_t period = pas->pit_reload[0] ? pas->pit_reload[0] : 0x10000;
        timer_advance_enable(&pas->pit_timer, uint64_t(period) * PITCONST);
    } else {
        pas->pit_running[0] = 0;
    }

    // The flag is set whether or not its interrupt is enabled, so a polling guest sees it too. The
    // enable bit gates only the line.
    pas->int_status |= 0x04;
    if (pas->int_enable & 0x04)
        pas16_raise(pas);

    if (!pas->pit_running[1])
        return;

    const bool is16 = pas->conf_8000[1] & 0x04;
    if (pas->pcm_ctrl & 0x40) {
        uint16_t s;
        if (is16) {
            // A refused transfer (-1) is not detected: its low bits enter the sample.
            s = uint16_t((dma_channel_read(pas->dma) & 0xFF) << 8);
            s |= uint16_t(dma_channel_read(pas->dma) & 0xFF);
        } else {
            // Unsigned bytes become signed samples: 80h gives 0, FFh gives 7F00h (32512) and 00h
            // gives -32768.
            s = uint16_t(((dma_channel_read(pas->dma) & 0xFF) << 8) ^ 0x8000);
        }
        if (pas->conf_8000[1] & 0x10)
            s ^= 0x8000;
        if (pas->pcm_ctrl & 0x20) {
            pas->pcm_left = pas->pcm_right = int16_t(s);
        } else {
            // Stereo delivers one side per expiry, so a full left and right pair takes two periods
            // of counter 0.
            if (pas->lr_toggle)
                pas->pcm_right = int16_t(s);
            else
                pas->pcm_left = int16_t(s);
            pas->lr_toggle ^= 1;
        }
    }

    // The byte count runs down even while the transfer bit is clear, since only pit_running[1]
    // gates it.
    pas->pit_count[1] -= is16 ? 2 : 1;
    if (pas->pit_count[1] == 0) {
        if (pas->pit_mode[1] & 2) {
            pas->pit_count[1] = pas->pit_reload[1] ? pas->pit_reload[1] : 0x10000;
        } else {
            pas->pit_count[1] = 0xFFFFFFFFu;
            pas->pit_running[1] = 0;
        }
        pas->int_status |= 0x08;
        if (pas->int_enable & 0x08) {
            pclog_limited("pas16_pcm_poll : cause IRQ %i %02X\n", pas->irq,
                          1u << (pas->irq & 15));
            pas16_raise(pas);
        }
    }
}

void pas16_get_buffer(int32_t *buffer, int frames, void *p)
{
    auto *pas = static_cast<pas16_card_t *>(p);
    if (frames > SOUNDBUFLEN)
        frames = SOUNDBUFLEN;
    // All three sources are brought up to the same position before any of them is mixed.
    opl3_update2(&pas->opl);
    sb_dsp_update(&pas->dsp);
    pas16_update(pas);
    for (int i = 0; i < frames * 2; i++) {
        const int side = i & 1;
        // FM samples were already halved by opl3_update2, so unlike the DSP and PCM they are added
        // as they are.
        buffer[i] += pas->opl.buffer[i];
        const float y = sb_iir(side, float(pas->dsp.buffer[i]));
        buffer[i] += int16_t(int(double(y) / 1.3)) / 2;
        buffer[i] += pas->pcm_buffer[side][i >> 1] / 2;
    }
    // The buffers are reused from the start for the next block; without the rewind the renderers
    // would find nothing left to fill.
    pas->opl.pos = 0;
    pas->dsp.pos = 0;
    pas->pcm_pos = 0;
}

const device_t pas16_device = {"Pro Audio Spectrum 16", 0x01 /* ISA */, pas16_init,
                               pas16_close, nullptr, nullptr, nullptr, nullptr, nullptr};
