// Gravis UltraSound: GF1 synthesiser, board registers, timers, MIDI UART and DRAM DMA.
#include "sound/snd_gus.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"

// Plays voices from the card's own RAM and answers its ports. Guest writes reach writegus, which
// keeps the selected voice and register index and passes data bytes to gf1_write; gf1_read serves
// the reads. Three self-rearming timers drive the card: gus_poll_wave mixes a sample and steps
// positions and volume ramps, the other two count the GF1 timers. Interrupt causes gather in
// wave_irq, ramp_irq, irq_flags and uart_status, and gus_update_int_status turns them into line
// levels, so code that changes a cause relies on a later call to it. gus_get_buffer collects the
// finished block.
const int gusfreqs[19] = {44100, 41160, 38587, 36317, 34300, 32494, 30870, 29400, 28063, 26843,
                          25725, 24696, 23746, 22866, 22050, 21289, 20580, 19916, 19293};
// Both tables are indexed by the three-bit fields of the latch byte; -1 means no line or channel,
// and users test for it before shifting or transferring.
const int gus_irqs_midi[8] = {-1, 2, 5, 3, 7, 11, 12, 15};
const int gus_dmas[8] = {-1, 1, 3, 5, 6, 7, -1, -1};
double vol16bit[4096];

namespace {

// Wraps DRAM addresses, which holds only while the RAM size is a power of two.
constexpr uint32_t RAM_MASK = GUS_RAM_SIZE - 1;

// The sample rate falls as voices are added: 28 voices take entry 14, 22050 Hz. The table covers
// 14 to 32 voices, so callers must keep the count at 32 or below.
uint64_t period_for(int voices)
{
    if (voices < 14)
        return (uint64_t)((double)TIMER_USEC * (1000000.0 / 44100.0));
    return (uint64_t)((double)TIMER_USEC * 1000000.0 / gusfreqs[voices - 14]);
}

// Holds the latest mix from pos up to the current sound position. It has to run before the mix
// changes, so that the old value covers the time already gone by.
void render(gus_card_t *gus)
{
    // The mix is a sum over many voices and can leave the 16-bit range, so it is limited before
    // the cast.
    int l = gus->mix_left < -32768 ? -32768 : (gus->mix_left > 32767 ? 32767 : gus->mix_left);
    int r = gus->mix_right < -32768 ? -32768 : (gus->mix_right > 32767 ? 32767 : gus->mix_right);
    int end = sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN : sound_pos_global;
    for (; gus->pos < end; gus->pos++) {
        gus->buffer[0][gus->pos] = (int16_t)l;
        gus->buffer[1][gus->pos] = (int16_t)r;
    }
}

// Signals an access to the emulation ports, as an NMI if the latch asked for one, otherwise on the
// GF1 line if one is set.
void signal_trap(gus_card_t *gus)
{
    if (gus->emu_nmi)
        nmi = 1;
    else if (gus->gf1_irq != -1)
        picint(1 << gus->gf1_irq);
}

// The UART flags from its status and control; no interrupt update.
void uart_tx_flag(gus_card_t *gus)
{
    // Transmitter empty (bit 1) counts as a cause when control bits 5-6 are 01. This sets status
    // bit 7 but does not clear it, so callers clear it first.
    if ((gus->uart_status & 0x02) && (gus->uart_ctrl & 0x60) == 0x20) {
        gus->uart_status |= 0x80;
        gus->irq_flags |= 0x01;
    } else {
        gus->irq_flags &= ~0x01;
    }
}

// Replaces one field of a wider register: 1234h with shift 8 and value ABh becomes AB34h. Bits
// outside the shifted mask are kept.
void set_byte(uint32_t &reg, int shift, uint32_t val, uint32_t mask = 0xFF)
{
    reg = (reg & ~(mask << shift)) | ((val & mask) << shift);
}

// Moves the whole block inside the guest's register write, until the channel has nothing to give
// or take, signals its terminal count, or 65536 items have passed.
void dma_transfer(gus_card_t *gus, uint8_t val)
{
    if (gus->gf1_dma == -1)
        return;
    const bool to_system = val & 0x02;
    const bool wide = val & 0x04;
    // Inverts the top bit of each sample, which converts between signed and unsigned data: 80h
    // becomes 00h.
    const uint16_t flip = (val & 0x80) ? (wide ? 0x8080 : 0x80) : 0;
    for (int n = 0; n < 65536; n++) {
        uint32_t a = (uint32_t)gus->dma_start & RAM_MASK;
        // A 16-bit transfer counts words within a 256K bank: the two bank bits stay and the low 17
        // bits are doubled, so 40010h addresses byte 40020h.
        if (wide)
            a = (a & 0xC0000) | ((a & 0x1FFFF) << 1);
        int r;
        if (to_system) {
            uint16_t d = gus->ram[a];
            if (wide)
                d |= gus->ram[(a + 1) & RAM_MASK] << 8;
            r = dma_channel_write(gus->gf1_dma, d ^ flip);
            if (r == -1)
                break;
        } else {
            r = dma_channel_read(gus->gf1_dma);
            // -1 is tested before anything is stored, so a channel without data leaves RAM and
            // address unchanged.
            if (r == -1)
                break;
            uint16_t d = (uint16_t)(r ^ flip);
            gus->ram[a] = (uint8_t)d;
            if (wide)
                gus->ram[(a + 1) & RAM_MASK] = (uint8_t)(d >> 8);
        }
        // The advanced address is kept in the register, so a further transfer without a new
        // address continues where this one stopped.
        gus->dma_start = (gus->dma_start + 1) & RAM_MASK;
        // Bit 16 marks the last item; it is tested after the item is stored and counted.
        if (r & 0x10000)
            break;
    }
    // Bit 6 is dropped because a read of register 41h uses that position to report the finished
    // transfer.
    gus->dma_control = val & 0xBF;
    // The interrupt is not raised here: the next timer_tick turns this into irq_flags bit 7.
    gus->dma_tc_pending = 1;
}

// Writes one half of the selected register; high means the byte came through port 345h. Registers
// that react to the high half alone ignore the other.
void gf1_write(gus_card_t *gus, bool high, uint8_t val)
{
    const int v = gus->voice_index;
    switch (gus->gf1_index) {
    case 0x00:
        if (!high) {
            gus->voice_ctrl[v] = val;
        } else {
            gus->voice_ctrl[v] = val & 0x7F;
            int old = gus->wave_irq[v];
            // Writing bits 7 and 5 together makes the wave interrupt pending at once; a value
            // without either one withdraws it. Bit 7 lives in wave_irq, not in voice_ctrl.
            gus->wave_irq[v] = (val & 0xA0) == 0xA0;
            if (old != gus->wave_irq[v])
                gus_update_int_status(gus);
        }
        break;
    case 0x01:
        if (high)
            gus->rate[v] = (gus->rate[v] & 0x00FF) | (val << 8);
        else
            gus->rate[v] = (gus->rate[v] & 0xFF00) | val;
        break;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x0A:
    case 0x0B: {
        // Three registers share this code. An even index is the upper word, an odd one the lower.
        // The 1Fh mask holds the value to 29 bits: a 20-bit address and 9 bits of fraction.
        uint32_t &reg = (gus->gf1_index <= 0x03)   ? gus->wave_start[v]
                        : (gus->gf1_index <= 0x05) ? gus->wave_end[v]
                                                   : gus->wave_pos[v];
        if (!(gus->gf1_index & 1)) // address high
            set_byte(reg, high ? 24 : 16, val, high ? 0x1F : 0xFF);
        else
            set_byte(reg, high ? 8 : 0, val);
        break;
    }
    case 0x06: {
        // The top two bits divide the rate by 1, 8, 64 or 512. 41h on the high port gives (1 <<
        // 10) / 8 = 128; the low port gives half of that.
        int div = 1 << (3 * (val >> 6));
        gus->ramp_rate[v] = (uint16_t)(((val & 0x3F) << (high ? 10 : 9)) / div);
        break;
    }
    case 0x07:
        // Ramp bounds have eight bits and land on the top of the 22-bit volume, so they compare
        // directly with volume.
        if (high)
            gus->ramp_start[v] = val << 14;
        break;
    case 0x08:
        if (high)
            gus->ramp_end[v] = val << 14;
        break;
    case 0x09: {
        uint32_t vol = (uint32_t)gus->volume[v];
        // The register fills bits 6-21 of the volume. Its upper 12 bits become the table index in
        // gus_poll_wave, the rest is fraction.
        set_byte(vol, high ? 14 : 6, val);
        gus->volume[v] = (int32_t)vol;
        break;
    }
    case 0x0C:
        if (high) {
            gus->pan_left[v] = 15 - (val & 0x0F);
            gus->pan_right[v] = val & 0x0F;
        }
        break;
    case 0x0D:
        if (high) {
            gus->ramp_ctrl[v] = val & 0x7F;
            int old = gus->ramp_irq[v];
            // Same rule as for the wave interrupt: bits 7 and 5 together make it pending.
            gus->ramp_irq[v] = (val & 0xA0) == 0xA0;
            if (old != gus->ramp_irq[v])
                gus_update_int_status(gus);
        }
        break;
    case 0x0E:
        if (high) {
            int n = (val & 0x3F) + 1;
            // The limits keep period_for inside its table; a guest value of 0 still gives 14
            // voices.
            gus->active_voices = n < 14 ? 14 : (n > 32 ? 32 : n);
            gus->sample_period = period_for(gus->active_voices);
        }
        break;
    case 0x41:
        if (high && (val & 0x01))
            dma_transfer(gus, val);
        break;
    case 0x42:
        // The register counts in units of 16 bytes: 1234h stands for address 12340h.
        if (high)
            gus->dma_start = (gus->dma_start & 0x00FFF) | (val << 12);
        else
            gus->dma_start = (gus->dma_start & 0xFF000) | (val << 4);
        break;
    case 0x43:
        if (high)
            gus->dram_addr = (gus->dram_addr & 0xF00FF) | (val << 8);
        else
            gus->dram_addr = (gus->dram_addr & 0xFFF00) | val;
        break;
    case 0x44:
        if (high)
            gus->dram_addr = (gus->dram_addr & 0x0FFFF) | ((val & 0x0F) << 16);
        break;
    case 0x45:
        if (!high) {
            gus->timer_ctrl = val;
        } else {
            // Switching a timer's enable bit off also acknowledges its pending interrupt.
            if (!(val & 0x04))
                gus->irq_flags &= ~0x04;
            if (!(val & 0x08))
                gus->irq_flags &= ~0x08;
            // These flags were set by writes to ports 246h and 24Ch; disabling the trap discards
            // them and withdraws the NMI.
            if (!(val & 0x20)) {
                gus->emu_flags &= ~0x18;
                nmi = 0;
            }
            if (!(val & 0x02)) {
                gus->emu_flags &= ~0x01;
                nmi = 0;
            }
            gus->timer_ctrl = gus->emu_ctrl = val;
        }
        gus_update_int_status(gus);
        break;
    case 0x46:
        if (high) {
            // The value is both the start count and the reload, and the write itself starts the
            // timer, which counts upwards from here.
            gus->timer1_reload = gus->timer1_count = val;
            gus->timer1_running = 1;
        }
        break;
    case 0x47:
        if (high) {
            gus->timer2_reload = gus->timer2_count = val;
            gus->timer2_running = 1;
        }
        break;
    case 0x4C:
        if (high)
            gus->reset_reg = val;
        break;
    default:
        break;
    }
}

// Reads one half of the selected register. Halves without a value of their own leave the switch
// and give FFh.
uint8_t gf1_read(gus_card_t *gus, bool high)
{
    const int v = gus->voice_index;
    // The global registers (40h-4Fh) read the same with the read bit (80h) set in the index, as
    // drivers select them.
    const int index = (gus->gf1_index & 0xF0) == 0xC0 ? gus->gf1_index & 0x7F : gus->gf1_index;
    switch (index) {
    case 0x80:
        if (high)
            return (gus->voice_ctrl[v] & 0x7F) | (gus->wave_irq[v] ? 0x80 : 0);
        break;
    case 0x81:
        return (uint8_t)(gus->rate[v] >> (high ? 8 : 0));
    case 0x82:
        return (uint8_t)(gus->wave_start[v] >> (high ? 24 : 16));
    case 0x83:
        return (uint8_t)(gus->wave_start[v] >> (high ? 8 : 0));
    case 0x84:
        return (uint8_t)(gus->wave_end[v] >> (high ? 24 : 16));
    case 0x85:
        return (uint8_t)(gus->wave_end[v] >> (high ? 8 : 0));
    case 0x87:
        if (high)
            return (uint8_t)(gus->ramp_start[v] >> 14);
        break;
    case 0x88:
        if (high)
            return (uint8_t)(gus->ramp_end[v] >> 14);
        break;
    case 0x89:
        return (uint8_t)(gus->volume[v] >> (high ? 14 : 6));
    case 0x8A:
        return (uint8_t)(gus->wave_pos[v] >> (high ? 24 : 16));
    case 0x8B:
        return (uint8_t)(gus->wave_pos[v] >> (high ? 8 : 0));
    case 0x8C:
        if (high)
            return (uint8_t)gus->pan_right[v];
        break;
    case 0x8D:
        if (high)
            return (gus->ramp_ctrl[v] & 0x7F) | (gus->ramp_irq[v] ? 0x80 : 0);
        break;
    case 0x8E:
        // Active voices are reported as count minus one with the top bits set: 14 voices read as
        // CDh.
        if (high)
            return (uint8_t)(0xC0 | (gus->active_voices - 1));
        break;
    case 0x8F: {
        // Reading acknowledges both causes of the reported voice, then the update looks for the
        // next one. With wave interrupts on voices 2 and 5, the first read gives 62h and the
        // second 65h.
        uint8_t src = gus->irq_source;
        gus->wave_irq[src & 0x1F] = 0;
        gus->ramp_irq[src & 0x1F] = 0;
        gus_update_int_status(gus);
        return src;
    }
    case 0x41:
        if (high) {
            // The finished-transfer flag moves from bit 7 to bit 6, the place dma_transfer kept
            // free.
            uint8_t r = gus->dma_control | ((gus->irq_flags & 0x80) >> 1);
            gus->irq_flags &= ~0x80;
            // The read acknowledges the transfer's interrupt: the line falls now, so that the
            // next transfer's end, often started by the same handler, raises it afresh.
            gus_update_int_status(gus);
            return r;
        }
        break;
    case 0x45:
        if (high)
            return gus->timer_ctrl;
        break;
    case 0x49:
        if (high)
            return 0;
        break;
    case 0x4C: // the reset register keeps its three bits; a card probe reads them back
        if (high)
            return (uint8_t)(gus->reset_reg & 0x07);
        break;
    default:
        break;
    }
    return 0xFF;
}

void adlib_data_write(gus_card_t *gus, uint8_t val)
{
    // With timer_ctrl bit 0 clear, register 4 works as the AdLib timer control: bit 7 clears the
    // two overflow flags and leaves the rest of the byte unused.
    if (!(gus->timer_ctrl & 0x01) && gus->adlib_index == 4) {
        if (val & 0x80) {
            gus->emu_flags &= 0x9F;
            return;
        }
        gus->emu_timer_ctrl = val;
        if (val & 0x01)
            gus->timer1_running = 1;
        else
            gus->timer1_count = gus->timer1_reload;
        if (val & 0x02)
            gus->timer2_running = 1;
        else
            gus->timer2_count = gus->timer2_reload;
        return;
    }
    // Other data is kept for the guest's emulation software, which is trapped if it asked for it
    // and fetches the byte through port 249h.
    gus->emu_data = val;
    gus->emu_flags |= 0x01;
    if (gus->emu_ctrl & 0x02)
        signal_trap(gus);
}

void latch_write(gus_card_t *gus, uint8_t val)
{
    if (gus->latch_select == 2) {
        gus->gf1_irq = gus_irqs_midi[val & 7];
        if (!(val & 0x40)) {
            gus->uart_irq = gus_irqs_midi[(val >> 3) & 7];
        } else if (val & 7) {
            gus->uart_irq = gus->gf1_irq;
        } else {
            gus->gf1_irq = gus->uart_irq = gus_irqs_midi[(val >> 3) & 7];
        }
        gus->emu_nmi = val & 0x80;
    } else if (gus->latch_select == 1) {
        gus->gf1_dma = gus_dmas[val & 7];
    }
    // The selection holds for one write; another latch byte needs a new write to port 240h.
    gus->latch_select = 0;
}

// One voice's position step and boundary handling; true when a new wave interrupt was raised.
bool voice_advance(gus_card_t *gus, int v)
{
    // The rate has ten fraction bits and the position nine, so a rate of 400h moves exactly one
    // sample per step.
    const uint32_t inc = gus->rate[v] >> 1;
    uint32_t d;
    if (!(gus->voice_ctrl[v] & 0x40)) {
        gus->wave_pos[v] += inc;
        if (gus->wave_pos[v] < gus->wave_end[v])
            return false;
        // The overshoot is kept so that a loop does not lose time and drift in pitch. Landing
        // exactly on the end counts as reaching it, with d = 0.
        d = gus->wave_pos[v] - gus->wave_end[v];
    } else {
        gus->wave_pos[v] -= inc;
        if (gus->wave_pos[v] > gus->wave_start[v])
            return false;
        d = gus->wave_start[v] - gus->wave_pos[v];
    }
    // With start 0, end 2000h and a step from 1F00h by 200h, d is 100h: a plain loop continues at
    // 100h, a two-way loop turns round and continues at 1F00h.
    if (gus->voice_ctrl[v] & 0x08) {
        if (gus->voice_ctrl[v] & 0x10)
            gus->voice_ctrl[v] ^= 0x40;
        gus->wave_pos[v] = (gus->voice_ctrl[v] & 0x40) ? gus->wave_end[v] - d : gus->wave_start[v] + d;
    } else if (!(gus->ramp_ctrl[v] & 0x04)) {
        // Ramp control bit 2 decides this: when clear the voice stops, when set it runs on past
        // the boundary and just the interrupt below is raised.
        gus->voice_ctrl[v] |= 0x01;
        gus->wave_pos[v] = (gus->voice_ctrl[v] & 0x40) ? gus->wave_end[v] : gus->wave_start[v];
    }
    // A pending interrupt is not raised again before it is acknowledged, so the caller learns of
    // new ones alone.
    if ((gus->voice_ctrl[v] & 0x20) && !gus->wave_irq[v]) {
        gus->wave_irq[v] = 1;
        return true;
    }
    return false;
}

// One volume ramp step; true when a new ramp interrupt was raised.
bool ramp_step(gus_card_t *gus, int v)
{
    int32_t d;
    const bool down = gus->ramp_ctrl[v] & 0x40;
    // Works as voice_advance does, with the volume moving between ramp_start and ramp_end, and bit
    // 6 giving the direction.
    if (!down) {
        gus->volume[v] += gus->ramp_rate[v];
        if (gus->volume[v] < gus->ramp_end[v])
            return false;
        d = gus->volume[v] - gus->ramp_end[v];
    } else {
        gus->volume[v] -= gus->ramp_rate[v];
        if (gus->volume[v] > gus->ramp_start[v])
            return false;
        d = gus->ramp_start[v] - gus->volume[v];
    }
    if (gus->ramp_ctrl[v] & 0x08) {
        if (gus->ramp_ctrl[v] & 0x10)
            gus->ramp_ctrl[v] ^= 0x40;
        // A loop whose start lies above its end would otherwise grow the overshoot every step:
        // the volume stays within its 22-bit range (12-bit volume and its fraction).
        const int32_t vol = (gus->ramp_ctrl[v] & 0x40) ? gus->ramp_end[v] - d : gus->ramp_start[v] + d;
        gus->volume[v] = vol < 0 ? 0 : vol > GUS_VOLUME_MAX ? GUS_VOLUME_MAX : vol;
    } else {
        gus->ramp_ctrl[v] |= 0x01;
        // A ramp that does not loop stops exactly on its bound; the overshoot is discarded.
        gus->volume[v] = down ? gus->ramp_start[v] : gus->ramp_end[v];
    }
    if ((gus->ramp_ctrl[v] & 0x20) && !gus->ramp_irq[v]) {
        gus->ramp_irq[v] = 1;
        return true;
    }
    return false;
}

void timer_tick(gus_card_t *gus, int n)
{
    int32_t &running = n == 1 ? gus->timer1_running : gus->timer2_running;
    uint16_t &count = n == 1 ? gus->timer1_count : gus->timer2_count;
    const uint16_t reload = n == 1 ? gus->timer1_reload : gus->timer2_reload;
    // The timer overflows after 256 - reload ticks: F0h takes 16, which is 1280 microseconds on
    // timer 1 and 5120 on timer 2.
    if (running && ++count > 0xFF) {
        count = reload;
        // The overflow flags for the AdLib status are set whether or not the interrupt is enabled;
        // irq_flags needs the enable bit. The polling functions update the lines afterwards.
        gus->emu_flags |= n == 1 ? 0x40 : 0x20;
        if (gus->timer_ctrl & (n == 1 ? 0x04 : 0x08)) {
            gus->emu_flags |= n == 1 ? 0x04 : 0x02;
            gus->irq_flags |= n == 1 ? 0x04 : 0x08;
        }
    }
    // Finished DMA transfers surface here even with both timers stopped, because the polls keep
    // running; timer 1 brings the interrupt within 80 microseconds.
    if (gus->dma_tc_pending) {
        gus->dma_tc_pending = 0;
        gus->irq_flags |= 0x80;
    }
}

void append(char *s, int max_len, const char *text)
{
    size_t have = strlen(s);
    // max_len is the size of the whole buffer. One byte is reserved for the terminator, and text
    // that does not fit is cut.
    if (max_len <= 0 || have >= (size_t)max_len - 1)
        return;
    strncat(s, text, (size_t)max_len - 1 - have);
}

int gus_state_check(void *p)
{
    const gus_card_t *gus = static_cast<const gus_card_t *>(p);
    auto line_ok = [](int32_t l) { return l >= -1 && l <= 15; };
    // These values serve as array indexes, shift counts or timer periods, so a bad one must be
    // rejected before the card runs. The period may lie between half the shortest and twice the
    // longest normal one.
    if (gus->voice_index < 0 || gus->voice_index >= GUS_VOICES || gus->pos < 0 ||
        gus->pos > SOUNDBUFLEN || gus->active_voices < 14 || gus->active_voices > 32 ||
        !line_ok(gus->gf1_irq) || !line_ok(gus->uart_irq) || gus->gf1_dma < -1 || gus->gf1_dma > 7 ||
        gus->sample_period < period_for(14) / 2 || gus->sample_period > period_for(32) * 2) {
        pclog("GUS: saved state out of range\n");
        return 0;
    }
    return 1;
}

} // namespace

// Rebuilds the voice flags and the source byte from scratch, then sets the line levels. The
// lowest-numbered voice with a pending interrupt is the one reported.
void gus_update_int_status(gus_card_t *gus)
{
    bool found = false;
    gus->irq_flags &= ~0x60;
    gus->irq_source = 0xE0;
    for (int v = 0; v < GUS_VOICES; v++) {
        if (gus->wave_irq[v]) {
            gus->irq_source = (uint8_t)(v | 0x60);
            gus->irq_flags |= 0x20;
            if (gus->ramp_irq[v])
                gus->irq_source = (uint8_t)(v | 0xE0);
            found = true;
            break;
        }
        if (gus->ramp_irq[v]) {
            gus->irq_source = (uint8_t)(v | 0xA0);
            gus->irq_flags |= 0x40;
            found = true;
            break;
        }
    }
    // Timer flags and their enable bits share positions 2 and 3, so one AND filters both. A
    // finished transfer also needs bit 5 of dma_control.
    const bool gf1_wanted = found || (gus->irq_flags & gus->timer_ctrl & 0x0C) ||
                            ((gus->irq_flags & 0x80) && (gus->dma_control & 0x20));
    const bool uart_wanted = gus->uart_status & 0x80;
    auto drive = [](int line, bool on) {
        if (line == -1)
            return;
        if (on)
            picintlevel(1 << line);
        else
            picintc(1 << line);
    };
    // A shared line must carry the OR of both causes; driving it twice would let the second call
    // lower what the first had raised.
    if (gus->gf1_irq == gus->uart_irq) {
        drive(gus->gf1_irq, gf1_wanted || uart_wanted);
    } else {
        drive(gus->gf1_irq, gf1_wanted);
        drive(gus->uart_irq, uart_wanted);
    }
}

void gus_midi_update_int_status(gus_card_t *gus)
{
    // Bit 7 is cleared first because the two checks below can only set it, one for the transmitter
    // and one for the receiver.
    gus->uart_status &= ~0x80;
    uart_tx_flag(gus);
    if ((gus->uart_ctrl & 0x80) && (gus->uart_status & 0x01)) {
        gus->uart_status |= 0x80;
        gus->irq_flags |= 0x02;
    } else {
        gus->irq_flags &= ~0x02;
    }
    gus_update_int_status(gus);
}

void writegus(uint16_t port, uint8_t val, void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    // A write to any other port cancels a latch selection, so the latch byte must be the next
    // write after port 240h.
    if (port != 0x24B)
        gus->latch_select = 0;
    switch (port) {
    case 0x240:
        gus->uart_loopback = val & 0x20;
        gus->latch_select = (val & 0x40) ? 2 : 1;
        break;
    case 0x246:
        gus->emu_flags |= 0x08;
        if (gus->emu_ctrl & 0x20)
            signal_trap(gus);
        break;
    case 0x248:
    case 0x388:
        gus->adlib_index = val;
        break;
    case 0x24A:
        gus->emu_status_byte = val;
        break;
    case 0x24B:
        // The low three bits of the last write to port 24Fh decide what this port reaches.
        switch (gus->board_select & 7) {
        case 0:
            latch_write(gus, val);
            break;
        case 1:
        case 2:
            gus->gp_reg[(gus->board_select & 7) - 1] = val;
            break;
        case 3:
        case 4:
            gus->gp_addr[(gus->board_select & 7) - 3] = val;
            break;
        default:
            break;
        }
        break;
    case 0x24C:
        gus->emu_flags |= 0x10;
        if (gus->emu_ctrl & 0x20)
            signal_trap(gus);
        gus->emu_2xc = val;
        break;
    case 0x24D:
        gus->emu_2xc = val;
        break;
    case 0x24E:
        gus->emu_2xe = val;
        break;
    case 0x24F:
        gus->board_select = val;
        break;
    case 0x340: {
        uint8_t old = gus->uart_ctrl;
        gus->uart_ctrl = val;
        // Control bits 0-1 both set hold the UART in reset with an empty status. Leaving reset
        // marks the transmitter empty, so a new control value of 20h raises its interrupt at once.
        if ((val & 3) == 3)
            gus->uart_status = 0;
        else if ((old & 3) == 3)
            gus->uart_status |= 0x02;
        gus_midi_update_int_status(gus);
        break;
    }
    case 0x341:
        // In loopback the byte comes back as received data; otherwise it counts as sent
        // immediately. The interrupt follows at the next timer 1 poll, which re-examines the UART.
        if (gus->uart_loopback) {
            gus->uart_status |= 0x01;
            gus->uart_data = val;
        } else {
            gus->uart_status |= 0x02;
        }
        break;
    case 0x342:
        gus->voice_index = val & 0x1F;
        break;
    case 0x343:
        gus->gf1_index = val;
        break;
    case 0x344:
    case 0x345:
        gf1_write(gus, port == 0x345, val);
        break;
    case 0x347:
        // The address does not advance by itself; the guest sets registers 43h and 44h for the
        // next byte.
        gus->ram[gus->dram_addr & RAM_MASK] = val;
        break;
    case 0x389:
        adlib_data_write(gus, val);
        break;
    default:
        break;
    }
}

uint8_t readgus(uint16_t port, void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    switch (port) {
    case 0x240:
    case 0x24F:
    case 0x349:
        return 0;
    case 0x246:
        // Bit 4 is not stored: it sums up the three emulation flags.
        return (gus->irq_flags & ~0x10) | ((gus->emu_flags & 0x19) ? 0x10 : 0);
    case 0x248:
    case 0x388: {
        if (gus->timer_ctrl & 0x01)
            return gus->emu_status_byte;
        // Bits 5 and 6 of the timer control hide the matching overflow flags, and bit 7 reports
        // any left: flag 40h reads as C0h, or as 0 when masked.
        uint8_t s = gus->emu_flags & (uint8_t)(~gus->emu_timer_ctrl | 0x9F);
        return (s & 0x60) ? (s | 0x80) : s;
    }
    case 0x249:
        // Reading here acknowledges the trapped data write; port 389h returns the same byte
        // without doing so.
        gus->emu_flags &= ~0x01;
        nmi = 0;
        return gus->emu_data;
    case 0x389:
        return gus->emu_data;
    case 0x24A:
        return gus->adlib_index;
    case 0x24B:
        switch (gus->board_select & 7) {
        case 1:
        case 2:
            return gus->gp_reg[(gus->board_select & 7) - 1];
        case 3:
        case 4:
            return (uint8_t)gus->gp_addr[(gus->board_select & 7) - 3];
        default:
            return 0xFF;
        }
    case 0x24C: {
        uint8_t r = gus->emu_2xc;
        if (gus->board_select & 0x20)
            gus->emu_2xc &= 0x80;
        return r;
    }
    case 0x24E:
        return gus->emu_2xe;
    case 0x340:
        return gus->uart_status;
    case 0x341: {
        uint8_t r = gus->uart_data;
        // Taking the byte clears the receive flag and the interrupt bit. The transmitter is then
        // checked again, as its own cause may still hold.
        gus->uart_status &= ~0x81;
        uart_tx_flag(gus);
        gus->irq_flags &= ~0x02;
        gus_update_int_status(gus);
        return r;
    }
    case 0x342:
        return (uint8_t)gus->voice_index;
    case 0x343:
        return (uint8_t)gus->gf1_index;
    case 0x344:
    case 0x345:
        return gf1_read(gus, port == 0x345);
    case 0x347:
        return gus->ram[gus->dram_addr & RAM_MASK];
    default:
        return 0xFF;
    }
}

void gus_poll_wave(void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    // Must come before the mix is cleared, since it writes out the previous sample up to now.
    render(gus);
    timer_advance_enable(&gus->sample_timer, gus->sample_period);
    gus->mix_left = gus->mix_right = 0;
    // Both low reset bits must be set for voices to run. The timer is already rearmed, so output
    // resumes once they are.
    if ((gus->reset_reg & 3) != 3)
        return;
    bool raised = false;
    // All voices are visited whatever active_voices says; that count affects the sample rate
    // alone.
    for (int v = 0; v < GUS_VOICES; v++) {
        if (!(gus->voice_ctrl[v] & 3)) {
            const uint32_t a = gus->wave_pos[v] >> 9;
            const int f = gus->wave_pos[v] & 0x1FF;
            int s0, s1;
            if (!(gus->voice_ctrl[v] & 0x04)) {
                s0 = (int8_t)gus->ram[a & RAM_MASK];
                s1 = (int8_t)gus->ram[(a + 1) & RAM_MASK];
            } else {
                // The same bank mapping as for 16-bit DMA. The odd addresses hold the high bytes,
                // so 16-bit samples are played from their upper eight bits at the scale of 8-bit
                // ones.
                const uint32_t b = (a & 0xC0000) | ((a & 0x1FFFF) << 1);
                s0 = (int8_t)gus->ram[(b + 1) & RAM_MASK];
                s1 = (int8_t)gus->ram[(b + 3) & RAM_MASK];
            }
            // Below one sample per step the two neighbours are blended: s0 = 0, s1 = 100 and f =
            // 256 give 50. Faster voices take s0 as it is.
            const int sample = gus->rate[v] <= 0x3FF ? (s0 * (511 - f) + s1 * f) >> 9 : s0;
            const double vol = gus->volume[v] > 0x3FFFFFF ? vol16bit[4095]
                                                           : vol16bit[(gus->volume[v] >> 10) & 0xFFF];
            const int16_t out = (int16_t)(int)(sample * 24.0 * vol);
            // The pan weights add up to 15, so dividing by 7 leaves a centred voice near full
            // level: pan 7 gives 8/7 left and 7/7 right.
            gus->mix_left += (out * gus->pan_left[v]) / 7;
            gus->mix_right += (out * gus->pan_right[v]) / 7;
            raised |= voice_advance(gus, v);
        }
        // Ramps run independently of the wave, so the volume of a stopped voice can still move and
        // raise an interrupt.
        if (!(gus->ramp_ctrl[v] & 3))
            raised |= ramp_step(gus, v);
    }
    if (raised)
        gus_update_int_status(gus);
}

void gus_poll_timer_1(void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    timer_advance_enable(&gus->timer1_event, TIMER_USEC * 80);
    timer_tick(gus, 1);
    // The MIDI variant is used so that UART changes made by port 341h writes reach the interrupt
    // line; it ends with the general update.
    gus_midi_update_int_status(gus);
}

void gus_poll_timer_2(void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    timer_advance_enable(&gus->timer2_event, TIMER_USEC * 320);
    timer_tick(gus, 2);
    gus_update_int_status(gus);
}

void gus_get_buffer(int32_t *buffer, int len, void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    // Fills the block up to the current position before it is read. The samples are added to what
    // the buffer already holds, and pos goes back to 0 for the next block.
    render(gus);
    if (len > SOUNDBUFLEN)
        len = SOUNDBUFLEN;
    for (int c = 0; c < len; c++) {
        buffer[c * 2] += gus->buffer[0][c];
        buffer[c * 2 + 1] += gus->buffer[1][c];
    }
    gus->pos = 0;
}

void gus_speed_changed(void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    // The stored period is in timer units derived from TIMER_USEC, so it has to be worked out
    // again.
    gus->sample_period = period_for(gus->active_voices);
}

void gus_add_status_info(char *s, int max_len, void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    char temp[128];
    int idx = gus->active_voices < 14 ? 0 : (gus->active_voices > 32 ? 18 : gus->active_voices - 14);
    snprintf(temp, sizeof(temp), "GUS max voices : %i\nGUS playback frequency : %iHz\n\n",
             gus->active_voices, gusfreqs[idx]);
    append(s, max_len, temp);
}

void *gus_init(const device_t *info)
{
    gus_card_t *gus = new gus_card_t();
    gus->ram = new uint8_t[GUS_RAM_SIZE]();
    pclog("gus_init\n");
    for (int v = 0; v < GUS_VOICES; v++) {
        gus->ramp_rate[v] = 0x7E00;
        gus->voice_ctrl[v] = 0x01;
        gus->ramp_ctrl[v] = 0x01;
    }
    double out = 1.0;
    // The table is exponential: entry 4095 is 1.0 and 256 entries down roughly halve the level,
    // about 6 dB.
    for (int c = 4095; c >= 0; c--) {
        vol16bit[c] = out;
        out /= 1.002709201;
    }
    pclog("Top volume %f %f %f %f\n", vol16bit[4095], vol16bit[3800], vol16bit[3000], vol16bit[2048]);
    gus->active_voices = 14;
    gus->sample_period = (uint64_t)((double)TIMER_USEC * (1000000.0 / 44100.0));
    gus->timer1_reload = gus->timer2_reload = 0xFF;
    // Until the guest programs the latches, no interrupt line is driven and DMA requests are
    // ignored.
    gus->gf1_irq = gus->uart_irq = gus->gf1_dma = -1;

    io_sethandler(0x0240, 16, readgus, nullptr, nullptr, writegus, nullptr, nullptr, gus);
    io_sethandler(0x0340, 16, readgus, nullptr, nullptr, writegus, nullptr, nullptr, gus);
    // Port 746h has no case in either handler: reads give FFh and writes change nothing but the
    // latch selection.
    io_sethandler(0x0746, 1, readgus, nullptr, nullptr, writegus, nullptr, nullptr, gus);
    io_sethandler(0x0388, 2, readgus, nullptr, nullptr, writegus, nullptr, nullptr, gus);
    timer_add(&gus->sample_timer, gus_poll_wave, gus, 1);
    timer_add(&gus->timer1_event, gus_poll_timer_1, gus, 1);
    timer_add(&gus->timer2_event, gus_poll_timer_2, gus, 1);
    sound_add_handler(gus_get_buffer, gus);
    return gus;
}

void gus_close(void *p)
{
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    // The card owns its RAM, and the pointer lives in the record, so the RAM is released first.
    delete[] gus->ram;
    delete gus;
}

void gus_state(void *p, ss_dev_t *d)
{
    // The record is described as one raw block. The listed fields belong to the running card, and
    // the RAM lies outside the record, so its contents go as an extra block. A new field pointing
    // to host memory would need an entry here as well.
    static const ss_keep_t keep[] = {SS_KEEP(gus_card_t, sample_timer), SS_KEEP(gus_card_t, ram),
                                     SS_KEEP(gus_card_t, timer1_event),
                                     SS_KEEP(gus_card_t, timer2_event), SS_KEEP_END};
    gus_card_t *gus = static_cast<gus_card_t *>(p);
    d->state = gus;
    d->size = sizeof(gus_card_t);
    d->keep = keep;
    d->extra[0] = gus->ram;
    d->extra_len[0] = GUS_RAM_SIZE;
    d->check = gus_state_check;
}

const device_t gus_device = {"Gravis UltraSound", 0, gus_init, gus_close, nullptr,
                             gus_speed_changed, nullptr, gus_add_status_info, nullptr,
                             nullptr, gus_state};
