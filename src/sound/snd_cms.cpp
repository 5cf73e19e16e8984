// Creative Music System / Game Blaster: the two tone chips, rendered at 48 kHz.
#include "sound/snd_cms.h"

#include "core/io.h"
#include "core/log.h"

namespace {

// Result in Hz: the low 8 bits set the divisor and bits 8-10 the octave. For 4FFh it is (13982 <<
// 4) / 256 = 873. The divisor stays within 256..511, so it cannot be zero.
void cms_recalc_freq(cms_t *cms, int chip, int voice)
{
    const int f = cms->latched_freqs[chip][voice];
    cms->freq[chip][voice] = (uint32_t)((13982 << ((f >> 8) & 7)) / (511 - (f & 0xFF)));
}

// Adds one stereo frame at pos. The caller must ensure pos is below SOUNDBUFLEN, as cms_update
// does.
void cms_render_frame(cms_t *cms)
{
    int l = 0, r = 0;
    for (int c = 0; c < 2; c++) {
        for (int n = 0; n < 2; n++) {
            switch (cms->noisetype[c][n]) {
            case 0:
                cms->noisefreq[c][n] = 27965;
                break;
            case 1:
                cms->noisefreq[c][n] = 13982;
                break;
            case 2:
                cms->noisefreq[c][n] = 6991;
                break;
            default:
                // Type 3 clocks the noise from a tone voice: voice 0 for generator 0, voice 3 for
                // generator 1.
                cms->noisefreq[c][n] = (uint16_t)cms->freq[c][n * 3];
                break;
            }
        }
        // A disabled chip adds nothing and its counters stand still, so it resumes where it
        // stopped.
        if (!(cms->regs[c][0x1C] & 1))
            continue;
        for (int v = 0; v < 6; v++) {
            if (cms->regs[c][0x14] & (1 << v)) {
                if (cms->stat[c][v]) {
                    // At most 12 voices x 15 x 90 = 16200, which fits the int16_t buffer.
                    l += cms->vol[c][v][0] * 90;
                    r += cms->vol[c][v][1] * 90;
                }
                cms->count[c][v] += (float)cms->freq[c][v];
                // Two toggles make a wave, so adding freq 48000 times a second against 24000 gives
                // freq waves. One subtraction is enough because freq peaks at 6991.
                if (cms->count[c][v] >= 24000.0f) {
                    cms->count[c][v] -= 24000.0f;
                    cms->stat[c][v] ^= 1;
                }
            } else if ((cms->regs[c][0x15] & (1 << v)) && (cms->noise[c][v / 3] & 1)) {
                // Noise is heard only on voices whose tone is off; voices 0-2 use generator 0 and
                // 3-5 generator 1.
                l += cms->vol[c][v][0] * 90;
                r += cms->vol[c][v][1] * 90;
            }
        }
        for (int n = 0; n < 2; n++) {
            cms->noisecount[c][n] += cms->noisefreq[c][n];
            // A loop, since 27965 exceeds the threshold: 23999 + 27965 = 51964 needs two shifts
            // and leaves 3964.
            while (cms->noisecount[c][n] > 23999) {
                cms->noisecount[c][n] -= 24000;
                uint16_t x = cms->noise[c][n];
                // The inverted feedback of bits 5 and 13 lets the register leave 0: its next value
                // is 1.
                cms->noise[c][n] = (uint16_t)((x << 1) | (((x >> 5) ^ (x >> 13) ^ 1) & 1));
            }
        }
    }
    cms->buffer[cms->pos * 2] = (int16_t)l;
    cms->buffer[cms->pos * 2 + 1] = (int16_t)r;
    cms->pos++;
}

void cms_data_write(cms_t *cms, int chip, uint8_t val)
{
    const int addr = cms->addrs[chip] & 0x1F;
    // Renders up to the present with the old registers first, so the change takes effect at its
    // proper sample.
    cms_update(cms);
    cms->regs[chip][addr] = val;
    switch (addr) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
        cms->vol[chip][addr][0] = val & 0x0F;
        cms->vol[chip][addr][1] = val >> 4;
        break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: {
        const int v = addr & 7;
        // Replaces the low 8 bits and keeps the octave, which arrives through registers 10h-12h.
        cms->latched_freqs[chip][v] = (int16_t)((cms->latched_freqs[chip][v] & 0x700) | val);
        cms_recalc_freq(cms, chip, v);
        break;
    }
    case 0x10:
    case 0x11:
    case 0x12: {
        // Each register holds the octaves of two voices: 35h to register 11h gives voice 2 octave
        // 5 and voice 3 octave 3.
        const int v = (addr & 3) * 2;
        cms->latched_freqs[chip][v] = (int16_t)((cms->latched_freqs[chip][v] & 0xFF) | ((val & 7) << 8));
        cms->latched_freqs[chip][v + 1] =
            (int16_t)((cms->latched_freqs[chip][v + 1] & 0xFF) | (((val >> 4) & 7) << 8));
        cms_recalc_freq(cms, chip, v);
        cms_recalc_freq(cms, chip, v + 1);
        break;
    }
    case 0x16:
        cms->noisetype[chip][0] = val & 3;
        cms->noisetype[chip][1] = (val >> 4) & 3;
        break;
    default:
        break;
    }
}

} // namespace

void cms_update(cms_t *cms)
{
    // The cap keeps rendering inside the buffer even when the global position is beyond it.
    const int end = sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN : sound_pos_global;
    while (cms->pos < end)
        cms_render_frame(cms);
}

void cms_write(uint16_t port, uint8_t val, void *p)
{
    cms_t *cms = static_cast<cms_t *>(p);
    // Even ports 0 and 2 carry data for the register last selected through ports 1 and 3, so the
    // address must be written first.
    switch (port & 0xF) {
    case 0x0:
        cms_data_write(cms, 0, val);
        break;
    case 0x1:
        cms->addrs[0] = val & 0x1F;
        break;
    case 0x2:
        cms_data_write(cms, 1, val);
        break;
    case 0x3:
        cms->addrs[1] = val & 0x1F;
        break;
    case 0x6:
    case 0x7:
        cms->latched_data = val;
        break;
    default:
        break;
    }
}

uint8_t cms_read(uint16_t port, void *p)
{
    cms_t *cms = static_cast<cms_t *>(p);
    switch (port & 0xF) {
    case 0x1:
        return (uint8_t)cms->addrs[0];
    case 0x3:
        return (uint8_t)cms->addrs[1];
    case 0x4:
        return 0x7F;
    // Returns the byte last written to port 6 or 7.
    case 0xA:
    case 0xB:
        return cms->latched_data;
    default:
        return 0xFF;
    }
}

void cms_get_buffer(int32_t *buffer, int len, void *p)
{
    cms_t *cms = static_cast<cms_t *>(p);
    // Fills in the frames since the last register write before mixing; pos then restarts for the
    // next block.
    cms_update(cms);
    if (len > SOUNDBUFLEN)
        len = SOUNDBUFLEN;
    for (int c = 0; c < len * 2; c++)
        buffer[c] += cms->buffer[c];
    cms->pos = 0;
}

void *cms_init(const device_t *info)
{
    cms_t *cms = new cms_t();
    pclog("cms_init\n");
    // Covers 220h-22Fh, which the handlers tell apart by the low four port bits.
    io_sethandler(0x0220, 16, cms_read, nullptr, nullptr, cms_write, nullptr, nullptr, cms);
    sound_add_handler(cms_get_buffer, cms);
    return cms;
}

void cms_close(void *p)
{
    delete static_cast<cms_t *>(p);
}

const device_t cms_device = {"Creative Music System / Game Blaster", 0, cms_init, cms_close, nullptr,
                             nullptr, nullptr, nullptr, nullptr};
