// PS/1 audio card and Tandy PSSJ: an SN76489 beside an 8-bit DAC paced by the card's own timer.
// The DAC holds its last sample; both add it mono to both channels of the mix.
#include "sound/snd_ps1.h"

#include <cstdlib>

#include "core/dma.h"
#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"

namespace {

constexpr uint16_t IRQ7 = 1 << 7;

// ---------------------------------------------------------------------------------------------
// PS/1 audio card

int ps1_waiting(const ps1_audio_t *ps1)
{
    // Unsigned subtraction stays right when the counts wrap: write count 80000001h less read count
    // 7FFFFFFFh is 2.
    return (int)((uint32_t)ps1->fifo_write - (uint32_t)ps1->fifo_read);
}

// The counts run freely and wrap.
int32_t next_count(int32_t n)
{
    return (int32_t)((uint32_t)n + 1);
}

// Drives the line from the current state, so it must run after each change to status or ctrl. Bits
// 1 and 4 of ctrl enable the matching status flags and bit 0 gates both: status 10h with ctrl 11h
// raises the line, with ctrl 10h it drops.
void ps1_update_irq(ps1_audio_t *ps1)
{
    if ((ps1->status & ps1->ctrl & 0x12) && (ps1->ctrl & 0x01))
        picint(IRQ7);
    else
        picintc(IRQ7);
}

void ps1_update(ps1_audio_t *ps1)
{
    int end = sound_pos_global < SOUNDBUFLEN ? sound_pos_global : SOUNDBUFLEN;
    // 80h is silence; 00h gives -4096 and FFh gives 4064.
    int16_t level = (int16_t)(((int)ps1->dac_val - 128) * 32);
    for (; ps1->pos < end; ps1->pos++)
        ps1->buffer[ps1->pos] = level;
}

// ---------------------------------------------------------------------------------------------
// Tandy PSSJ

int pssj_mode(const pssj_t *pssj)
{
    return pssj->ctrl & 3;
}

uint64_t pssj_period(const pssj_t *pssj)
{
    // The factor is the length in microseconds of one clock at 3.579545 MHz. A divider of 358
    // gives about 100 us, and 0 counts as 1024, so the period is never zero.
    return (uint64_t)((double)TIMER_USEC * 0.2793651148400146 * (double)(pssj->freq ? pssj->freq : 1024));
}

void pssj_update(pssj_t *pssj)
{
    int end = sound_pos_global < SOUNDBUFLEN ? sound_pos_global : SOUNDBUFLEN;
    // The 4-bit amplitude scales the level: FFh gives 4064 at 15, 1354 at 5 and silence at 0.
    int16_t level = (int16_t)((((int)pssj->dac_val - 128) * pssj->amplitude * 32) / 15);
    for (; pssj->pos < end; pssj->pos++)
        pssj->buffer[pssj->pos] = level;
}

void add_mono(int32_t *buffer, int len, const int16_t *mono)
{
    for (int c = 0; c < len && c < SOUNDBUFLEN; c++) {
        buffer[c * 2] += mono[c];
        buffer[c * 2 + 1] += mono[c];
    }
}

} // namespace

void *ps1_audio_init(const device_t *info)
{
    auto *ps1 = static_cast<ps1_audio_t *>(calloc(1, sizeof(ps1_audio_t)));
    if (!ps1)
        return nullptr;
    sn76489_init(&ps1->sn76489, 0x205, 1, 0, 4000000);
    io_sethandler(0x200, 1, ps1_audio_read, nullptr, nullptr, ps1_audio_write, nullptr, nullptr, ps1);
    // Port 201h is left out of the two ranges. Port 205h, the address given to the SN76489, falls
    // inside, but neither handler has a case for it.
    io_sethandler(0x202, 6, ps1_audio_read, nullptr, nullptr, ps1_audio_write, nullptr, nullptr, ps1);
    timer_add(&ps1->timer, ps1_audio_callback, ps1, 0);
    sound_add_handler(ps1_audio_get_buffer, ps1);
    return ps1;
}

void ps1_audio_close(void *priv)
{
    free(priv);
}

void ps1_audio_write(uint16_t port, uint8_t val, void *priv)
{
    auto *ps1 = static_cast<ps1_audio_t *>(priv);
    switch (port & 7) {
    case 0:
        // A byte written to a full FIFO is dropped. Masking the free-running count into an index
        // needs PS1_FIFO_LEN to be a power of two.
        if (ps1_waiting(ps1) < PS1_FIFO_LEN) {
            ps1->fifo[ps1->fifo_write & (PS1_FIFO_LEN - 1)] = val;
            ps1->fifo_write = next_count(ps1->fifo_write);
        }
        break;
    case 2:
        ps1->ctrl = val;
        // Turning off the threshold interrupt also clears its pending flag, so the flag does not
        // fire when the interrupt is enabled again.
        if (!(val & 0x02))
            ps1->status &= ~0x02;
        ps1_update_irq(ps1);
        break;
    case 3:
        ps1->timer_latch = val;
        if (!val)
            timer_disable(&ps1->timer);
        else
            timer_set_delay_enable(&ps1->timer, TIMER_USEC * (uint64_t)(255 - val));
        break;
    case 4:
        // The threshold is set in steps of 4 bytes: 10h means 64.
        ps1->fifo_threshold = val * 4;
        break;
    }
}

uint8_t ps1_audio_read(uint16_t port, void *priv)
{
    auto *ps1 = static_cast<ps1_audio_t *>(priv);
    switch (port & 7) {
    case 0:
        // Reading port 200h acknowledges the timer flag and may drop the line; no sample data
        // comes back.
        ps1->status &= ~0x10;
        ps1_update_irq(ps1);
        return 0;
    case 2: {
        uint8_t v = ps1->status | (ps1->ctrl & 0x01);
        // Full and empty are worked out at each read and never stored, so status itself holds only
        // bits 1 and 4.
        if (ps1_waiting(ps1) > PS1_FIFO_LEN - 1)
            v |= 0x08;
        if (ps1_waiting(ps1) == 0)
            v |= 0x04;
        return v;
    }
    case 3:
        return (uint8_t)ps1->timer_latch;
    }
    return 0;
}

void ps1_audio_callback(void *priv)
{
    auto *ps1 = static_cast<ps1_audio_t *>(priv);
    ps1_update(ps1);
    // With an empty FIFO the DAC keeps its last level, so an underrun holds the output steady.
    if (ps1_waiting(ps1) > 0) {
        ps1->dac_val = ps1->fifo[ps1->fifo_read & (PS1_FIFO_LEN - 1)];
        ps1->fifo_read = next_count(ps1->fifo_read);
    }
    // Tested after the byte is taken, and for equality: with a threshold of 64 the flag comes up
    // as the FIFO drains from 65 to 64, not at each later byte below that.
    if (ps1_waiting(ps1) == ps1->fifo_threshold)
        ps1->status |= 0x02;
    ps1->status |= 0x10;
    ps1_update_irq(ps1);
    if (ps1->timer_latch)
        timer_advance_enable(&ps1->timer, TIMER_USEC * ps1->timer_latch);
}

void ps1_audio_get_buffer(int32_t *buffer, int len, void *priv)
{
    auto *ps1 = static_cast<ps1_audio_t *>(priv);
    ps1_update(ps1);
    add_mono(buffer, len, ps1->buffer);
    ps1->pos = 0;
}

void *pssj_init(const device_t *info)
{
    auto *pssj = static_cast<pssj_t *>(calloc(1, sizeof(pssj_t)));
    if (!pssj)
        return nullptr;
    sn76489_init(&pssj->sn76489, 0xC0, 4, 2, 3579545);
    io_sethandler(0xC4, 4, pssj_read, nullptr, nullptr, pssj_write, nullptr, nullptr, pssj);
    timer_add(&pssj->timer, pssj_callback, pssj, 0);
    sound_add_handler(pssj_get_buffer, pssj);
    return pssj;
}

void pssj_close(void *priv)
{
    free(priv);
}

void pssj_write(uint16_t port, uint8_t val, void *priv)
{
    auto *pssj = static_cast<pssj_t *>(priv);
    switch (port & 3) {
    case 0: {
        // The timer runs only with bit 2 set and a mode other than 0.
        bool run = (val & 0x04) && (val & 0x03);
        pssj->ctrl = val;
        // Only a start from the stopped state arms the timer, so rewriting the control register
        // during playback does not disturb the current period.
        if (!pssj->enable && run)
            timer_set_delay_enable(&pssj->timer, pssj_period(pssj));
        if (run) {
            pssj->enable = 1;
        } else {
            timer_disable(&pssj->timer);
            pssj->enable = 0;
        }
        sn74689_set_extra_divide(&pssj->sn76489, val & 0x40);
        // Clearing bit 3 discards a pending interrupt. If one is pending, a write with bits 3 and
        // 4 both set raises the line.
        if (!(val & 0x08))
            pssj->irq = 0;
        else if (pssj->irq && (val & 0x18) == 0x18)
            picint(IRQ7);
        break;
    }
    case 1:
        switch (pssj_mode(pssj)) {
        case 3:
            pssj_update(pssj);
            pssj->dac_val = val;
            break;
        case 1:
            pssj->wave_ctrl = val;
            pssj->duty = val & 7;
            break;
        }
        break;
    case 2:
        pssj->freq = (pssj->freq & 0xF00) | val;
        break;
    case 3:
        pssj_update(pssj);
        // Writing 66h to port C6h and F1h to C7h gives divider 166h (358) and amplitude 15. The
        // amplitude affects the held level, so earlier frames are rendered first.
        pssj->freq = (pssj->freq & 0x0FF) | ((val & 0x0F) << 8);
        pssj->amplitude = val >> 4;
        break;
    }
}

uint8_t pssj_read(uint16_t port, void *priv)
{
    auto *pssj = static_cast<pssj_t *>(priv);
    switch (port & 3) {
    case 0:
        // Bit 3 reads back as the pending interrupt, not as the enable that was written: control
        // 1Fh reads 17h until an interrupt is pending.
        return (pssj->ctrl & 0x77) | (pssj->irq ? 0x08 : 0);
    case 1:
        switch (pssj_mode(pssj)) {
        case 1:
            return pssj->wave_ctrl;
        case 2:
            return 0x80;
        case 3:
            return pssj->dac_val;
        }
        return 0;
    case 2:
        return pssj->freq & 0xFF;
    default:
        return ((pssj->freq >> 8) & 0x0F) | (pssj->amplitude << 4);
    }
}

void pssj_callback(void *priv)
{
    auto *pssj = static_cast<pssj_t *>(priv);
    pssj_update(pssj);
    if (pssj->ctrl & 0x02) {
        // Mode 3 plays from DMA channel 1, while mode 2 records and always stores 80h, the
        // midpoint. A result of -1 means no transfer, and DAC and interrupt stay as they were.
        int r = (pssj_mode(pssj) == 3) ? dma_channel_read(1) : dma_channel_write(1, 0x80);
        if (r != -1) {
            if (pssj_mode(pssj) == 3)
                pssj->dac_val = (uint8_t)r;
            // Bit 16 lies above the data byte. It makes the interrupt pending when control bit 3
            // is on, and the line is raised only if bit 4 is on too.
            if ((r & 0x10000) && (pssj->ctrl & 0x08)) {
                pssj->irq = 1;
                if ((pssj->ctrl & 0x18) == 0x18)
                    picint(IRQ7);
            }
        }
    } else {
        switch (pssj->wave_ctrl >> 6) {
        case 0:
            // Pulse: with duty 4, steps 0 to 8 are low and steps 9 to 31 are high.
            pssj->dac_val = pssj->wave_pos > 2 * pssj->duty ? 0xFF : 0x00;
            break;
        case 1:
            pssj->dac_val = (uint8_t)(pssj->wave_pos * 8);
            break;
        case 2:
            // Triangle: steps 0 to 15 climb from 00h to F0h, and the flip from step 16 on brings
            // them back from F0h to 00h.
            pssj->dac_val = (uint8_t)((pssj->wave_pos << 4) ^ ((pssj->wave_pos & 16) ? 0xF0 : 0));
            break;
        default:
            pssj->dac_val = 0x80;
            break;
        }
        // A cycle has 32 steps, so a 100 us period makes a tone of about 312 Hz.
        pssj->wave_pos = (pssj->wave_pos + 1) & 31;
    }
    // The period is worked out again at each expiry, so a new divider applies from the next step.
    timer_advance_enable(&pssj->timer, pssj_period(pssj));
}

void pssj_get_buffer(int32_t *buffer, int len, void *priv)
{
    auto *pssj = static_cast<pssj_t *>(priv);
    pssj_update(pssj);
    add_mono(buffer, len, pssj->buffer);
    pssj->pos = 0;
}

const device_t ps1_audio_device = {"PS/1 Audio Card", 0, ps1_audio_init, ps1_audio_close};
const device_t pssj_device = {"Tandy PSSJ", 0, pssj_init, pssj_close};
