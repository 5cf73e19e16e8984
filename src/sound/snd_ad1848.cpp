/*
 * Emulates the playback side of the codec: registers reached through an index and a data port, and
 * a timer that runs at the sample rate. Register 8 sets rate and format, register 9 starts and
 * stops the timer, and registers 14 and 15 hold the sample count between interrupts. Each
 * ad1848_poll writes the held pair into the buffer up to the current sound position, then fetches
 * the next one by DMA, applies the volume and counts down. The buffer position is not rewound
 * here, so whoever consumes the buffer must do it.
 */
#include "sound/snd_ad1848.h"

#include <algorithm>
#include <cmath>

#include "core/dma.h"
#include "core/pic.h"
#include "core/pit.h"
#include "sound/sound.h"

int32_t ad1848_vols_6bits[64];
int32_t ad1848_vols_5bits_aux_gain[32];

namespace {

constexpr int kCrystal[2] = {24576000, 16934400};
constexpr int kDivisor[8] = {3072, 1536, 896, 768, 448, 384, 512, 2560};

void build_gain_tables()
{
    // Gains are 16.16 fixed point with 65536 as unity. Entry 0 is unity and entry 2 is 32845,
    // about half; in the auxiliary table below, unity is entry 8.
    for (int i = 0; i < 64; i++)
        ad1848_vols_6bits[i] = int32_t(65536.0 * std::pow(10.0, -1.5 * i / 10.0));
    for (int i = 0; i < 32; i++)
        ad1848_vols_5bits_aux_gain[i] = int32_t(65536.0 * std::pow(10.0, (12.0 - 1.5 * i) / 10.0));
}

uint64_t period_of(int freq)
{
    // A rate of zero gives a period of zero, which the users of timer_latch replace with a
    // fallback.
    return freq ? uint64_t(double(TIMER_USEC) * 1000000.0 / double(freq)) : 0;
}

int16_t from_u8(int v)
{
    // Flipping the top bit turns unsigned into signed: 0x80 becomes 0 and 0xFF becomes 0x7F00.
    return int16_t(uint16_t(((v & 0xFF) << 8) ^ 0x8000));
}

int16_t read16(int dma)
{
    // The low byte comes first, so the two reads must stay in this order.
    const int lo = dma_channel_read(dma);
    const int hi = dma_channel_read(dma);
    return int16_t(uint16_t((lo & 0xFF) | ((hi & 0xFF) << 8)));
}

int16_t scaled(int16_t v, uint8_t reg)
{
    if (reg & 0x80)
        return 0;
    // The extreme product, -32768 * 65536, still just fits 32 bits.
    return int16_t((v * ad1848_vols_6bits[reg & 0x3F]) >> 16);
}

} // namespace

// Rate, count, buffer position, IRQ and DMA channel are not set here and keep what the caller's
// structure holds.
void ad1848_init(ad1848_t *ad, int type)
{
    ad->type = type;
    ad->enable = 0;
    ad->status = 0xCC;
    ad->trd = 0;
    ad->mce = 0x40;
    ad->index = 0;
    ad->regs[0] = ad->regs[1] = 0;
    for (int r = 2; r <= 7; r++)
        ad->regs[r] = 0x80;
    ad->regs[8] = 0x00;
    ad->regs[9] = 0x08;
    ad->regs[10] = ad->regs[11] = 0x00;
    ad->regs[12] = type == AD1848_TYPE_DEFAULT ? 0x0A : 0x8A;
    ad->regs[13] = ad->regs[14] = ad->regs[15] = 0;
    if (type == AD1848_TYPE_CS4231)
        ad->regs[18] = ad->regs[19] = ad->regs[26] = 0x80;
    ad->out_l = ad->out_r = 0;
    build_gain_tables();
    timer_add(&ad->timer, ad1848_poll, ad, 0);
}

void ad1848_setirq(ad1848_t *ad, int irq)
{
    ad->irq = irq;
}

void ad1848_setdma(ad1848_t *ad, int dma)
{
    ad->dma = dma;
}

uint8_t ad1848_read(uint16_t port, void *p)
{
    const ad1848_t *ad = static_cast<const ad1848_t *>(p);
    switch (port & 3) {
    case 0:
        return uint8_t(ad->index | ad->trd | ad->mce);
    case 1:
        return ad->regs[ad->index & 0x1F];
    case 2:
        return ad->status;
    default:
        return 0xFF;
    }
}

void ad1848_write(uint16_t port, uint8_t val, void *p)
{
    ad1848_t *ad = static_cast<ad1848_t *>(p);
    switch (port & 3) {
    case 0: {
        // Registers 16 to 31 are reachable on the CS4231 type once bit 6 of register 12 is set;
        // otherwise the index is cut to four bits.
        const bool mode2 = ad->type == AD1848_TYPE_CS4231 && (ad->regs[12] & 0x40);
        ad->index = val & (mode2 ? 0x1F : 0x0F);
        ad->trd = val & 0x20;
        ad->mce = val & 0x40;
        return;
    }
    case 1:
        break;
    case 2:
        // Any write here acknowledges the interrupt. Until then ad1848_poll raises no new one.
        ad->status &= ~0x01;
        return;
    default:
        return;
    }

    const int index = ad->index & 0x1F;
    switch (index) {
    case 8:
        // Bit 0 picks the crystal and bits 1 to 3 the divisor: 0x0B gives 16934400 / 384 = 44100
        // Hz.
        ad->freq = kCrystal[val & 1] / kDivisor[(val >> 1) & 7];
        ad->timer_latch = period_of(ad->freq);
        break;
    case 9: {
        // Runs with bit 0 set and bit 6 clear. The timer is touched just when this state changes,
        // so rewriting the same value does not disturb playback.
        const int run = (val & 0x41) == 0x01;
        if (run && !ad->enable) {
            timer_set_delay_enable(&ad->timer, ad->timer_latch ? ad->timer_latch : TIMER_USEC);
        } else if (!run && ad->enable) {
            ad1848_update(ad); // the held pair plays up to now, then silence
            timer_disable(&ad->timer);
            ad->out_l = ad->out_r = 0;
        }
        ad->enable = run;
        break;
    }
    case 12:
        // Bits 0 to 3 are kept from the old value and bit 7 is forced on: writing 0x40 over 0x8A
        // gives 0xCA.
        ad->regs[12] = uint8_t((val & 0x70) | (ad->regs[12] & 0x0F) | 0x80);
        return;
    case 14:
        // Writing register 14 loads the counter, so the low byte in register 15 has to be written
        // first.
        ad->count = (val << 8) | ad->regs[15];
        break;
    default:
        break;
    }
    ad->regs[index] = val;

    if (ad->type == AD1848_TYPE_CS4231) {
        // Registers 18 and 19 set the left and right CD volume, with bit 7 as mute. This follows
        // the store above so that the new value counts.
        const unsigned l = (ad->regs[18] & 0x80) ? 0 : ad1848_vols_5bits_aux_gain[ad->regs[18] & 0x1F];
        const unsigned r = (ad->regs[19] & 0x80) ? 0 : ad1848_vols_5bits_aux_gain[ad->regs[19] & 0x1F];
        sound_set_cd_volume(l, r);
    }
}

void ad1848_update(ad1848_t *ad)
{
    const int end = std::min(sound_pos_global, SOUNDBUFLEN);
    for (; ad->pos < end; ad->pos++) {
        ad->buffer[ad->pos * 2] = ad->out_l;
        ad->buffer[ad->pos * 2 + 1] = ad->out_r;
    }
}

void ad1848_speed_changed(ad1848_t *ad)
{
    // The latch is in timer ticks, so it must be computed again when TIMER_USEC changes; a running
    // timer picks it up at its next poll.
    ad->timer_latch = period_of(ad->freq);
}

void ad1848_poll(void *p)
{
    ad1848_t *ad = static_cast<ad1848_t *>(p);
    timer_advance_enable(&ad->timer, ad->timer_latch ? ad->timer_latch : TIMER_USEC * 1000);

    // Has to precede the fetch, or the new sample would also cover the time of the old one.
    ad1848_update(ad);

    switch ((ad->regs[8] >> 4) & 7) {
    case 0:
        ad->out_l = ad->out_r = from_u8(dma_channel_read(ad->dma));
        break;
    case 1:
        ad->out_l = from_u8(dma_channel_read(ad->dma));
        ad->out_r = from_u8(dma_channel_read(ad->dma));
        break;
    case 4:
        ad->out_l = ad->out_r = read16(ad->dma);
        break;
    case 5:
        ad->out_l = read16(ad->dma);
        ad->out_r = read16(ad->dma);
        break;
    default: // formats without a fetch keep the held pair
        break;
    }

    ad->out_l = scaled(ad->out_l, ad->regs[6]);
    ad->out_r = scaled(ad->out_r, ad->regs[7]);

    if (ad->count < 0) {
        // The reload happens one poll after the count passes zero, so a count of 511 interrupts
        // every 512 samples.
        ad->count = (ad->regs[14] << 8) | ad->regs[15];
        if (!(ad->status & 0x01)) {
            ad->status |= 0x01;
            // The status bit is set in either case; bit 1 of register 10 decides whether the
            // interrupt line is raised as well.
            if (ad->regs[10] & 0x02)
                picint(uint16_t(1u << (ad->irq & 15)));
        }
    }
    ad->count--;
}
