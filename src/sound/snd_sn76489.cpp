// SN76489 / NCR 8496 programmable sound generator: latch and data bytes on one write-only port,
// three square-wave channels and a 15-bit noise shift register, rendered lazily at 48 kHz.
#include "sound/snd_sn76489.h"

#include <cmath>
#include <cstdlib>

#include "core/io.h"
#include "sound/snd_speaker.h"

// Each step up is about 2 dB (15.0 / 11.9194 = 1.26), but index 0 is full silence.
const float sn76489_volslog[16] = {0.0f,     0.59715f, 0.7518f,  0.9465f,  1.19145f, 1.5f,
                                   1.88835f, 2.37735f, 2.99295f, 3.76785f, 4.74345f, 5.97165f,
                                   7.51785f, 9.4644f,  11.9194f, 15.0f};

namespace {

// Starting phases of the tone counters: any 16-bit values in steps of 64.
uint32_t phase_seed = 0x2545F491u;
int32_t random_phase()
{
    phase_seed ^= phase_seed << 13;
    phase_seed ^= phase_seed >> 17;
    phase_seed ^= phase_seed << 5;
    return (int32_t)((phase_seed << 6) & 0xFFFF);
}

// A zero divider counts as the largest plus one, 1,024 or 2,048, so the period is at least 64 and
// the reload loop in sn76489_update ends. Bytes 8Eh and 0Fh give 0FEh = 254, period 16,256: a 440
// Hz tone at 3,579,545 Hz.
void recompute_freq(sn76489_t *sn, int c)
{
    int mask = sn->extra_divide ? 0x7FF : 0x3FF;
    int d = ((sn->freqhi[c] << 4) | sn->freqlo[c]) & mask;
    if (!d)
        d = mask + 1;
    sn->freq[c] = d * 64;
}

void set_noise_period(sn76489_t *sn)
{
    int rate = sn->noise & 3;
    // Rates 0 to 2 shift the register every 512, 1,024 or 2,048 input clocks; rate 3 copies the
    // period of channel 1.
    sn->freq[0] = rate == 3 ? sn->freq[1] : 1024 << rate;
}

void *chip_device_init(int type)
{
    auto *sn = static_cast<sn76489_t *>(calloc(1, sizeof(sn76489_t)));
    if (!sn)
        return nullptr;
    sn76489_init(sn, 0xC0, 8, type, 3579545);
    return sn;
}

} // namespace

void sn76489_init(sn76489_t *sn, uint16_t base, uint16_t size, int type, int clock)
{
    sound_add_handler(sn76489_get_buffer, sn);
    for (int c = 0; c < 4; c++) {
        sn->freq[c] = 0xFFC0;
        sn->stat[c] = 127;
        sn->vol[c] = c ? 8 : 0;
        sn->count[c] = c ? random_phase() : 0;
    }
    sn->noise = 3;
    // One set bit, since an all-zero register would feed back only zeros and the noise would stop
    // changing.
    sn->shift = 0x4000;
    sn->type = type;
    sn->psgconst = (double)clock / 64.0 / 48000.0;
    sn76489_mute = 0;
    io_sethandler(base, size, nullptr, nullptr, nullptr, sn76489_write, nullptr, nullptr, sn);
}

void sn74689_set_extra_divide(sn76489_t *sn, int extra_divide)
{
    sn->extra_divide = extra_divide;
}

void sn76489_update(sn76489_t *sn)
{
    int end = sound_pos_global < SOUNDBUFLEN ? sound_pos_global : SOUNDBUFLEN;
    const double tone_step = sn->psgconst * 256.0;
    const double noise_step = sn->psgconst * 512.0;
    for (; sn->pos < end; sn->pos++) {
        int tone = 0;
        for (int c = 1; c < 4; c++) {
            float v = sn76489_volslog[sn->vol[c] & 15];
            // At 3,579,545 Hz a step is about 298 units, so dividers 1 to 4 (periods up to 256)
            // would flip within every sample. Their output is held high instead, and volume writes
            // alone shape the level.
            tone += (int)(v * (float)(sn->freq[c] <= 256 ? 127 : sn->stat[c]));
            sn->count[c] = (int32_t)((double)sn->count[c] - tone_step);
            while (sn->count[c] < 0) {
                sn->stat[c] = -sn->stat[c];
                sn->count[c] += sn->freq[c];
            }
        }
        // Noise runs between 0 and 254 times the volume, not around zero. With three full tones
        // the peak is 5,715 + 3,810 = 9,525, inside 16 bits.
        float noise = (float)((sn->shift & 1) ? 0 : 127) * sn76489_volslog[sn->vol[0] & 15] * 2.0f;
        sn->buffer[sn->pos] = (int16_t)(int)((float)(int16_t)tone + noise);

        sn->count[0] = (int32_t)((double)sn->count[0] - noise_step);
        while (sn->count[0] < 0 && sn->freq[0]) {
            // White noise feeds back bit 0 XOR bit 1, the other mode bit 0 alone, which repeats
            // every 15 shifts. The bit is set at position 15 so that the shift below lands it in
            // bit 14.
            if (sn->noise & 4) {
                if ((sn->shift & 1) != ((sn->shift >> 1) & 1))
                    sn->shift |= 0x8000;
            } else if (sn->shift & 1) {
                sn->shift |= 0x8000;
            }
            sn->shift >>= 1;
            // Twice the tone step against four times the period makes one shift per full wave of a
            // tone with the same period.
            sn->count[0] += sn->freq[0] * 4;
        }
    }
}

void sn76489_write(uint16_t, uint8_t val, void *priv)
{
    auto *sn = static_cast<sn76489_t *>(priv);
    // Samples up to now must be rendered with the old registers before any of them changes.
    sn76489_update(sn);

    if (val & 0x80) {
        sn->lasttone = val;
        int reg = (val >> 4) & 7;
        switch (reg) {
        case 0: // tone channel 0
        case 2: // tone channel 1
        case 4: // tone channel 2
        {
            int c = 3 - reg / 2;
            sn->freqlo[c] = val & 0x0F;
            recompute_freq(sn, c);
            sn->firstdat = c;
            break;
        }
        case 1:
        case 3:
        case 5:
            sn->vol[3 - reg / 2] = 15 - (val & 0x0F);
            break;
        case 6: // noise control
            // Must compare before noise is overwritten below. Type 0 restarts the register on each
            // noise latch, the others only when the white bit flips.
            if (!sn->type || ((val ^ sn->noise) & 4))
                sn->shift = 0x4000;
            sn->noise = val & 0x0F;
            set_noise_period(sn);
            break;
        case 7:
            sn->vol[0] = 15 - (val & 0x0F);
            break;
        }
        return;
    }

    // After a noise latch a data byte acts as another noise write on type 0 and is ignored on the
    // others.
    if (((sn->lasttone >> 4) & 7) == 6) {
        if (sn->type)
            return;
        sn->shift = 0x4000;
        sn->noise = val & 0x0F;
        set_noise_period(sn);
        return;
    }
    int c = sn->firstdat & 3;
    sn->freqhi[c] = val & 0x7F;
    recompute_freq(sn, c);
    if (c == 1 && (sn->noise & 3) == 3)
        sn->freq[0] = sn->freq[1];
}

void sn76489_get_buffer(int32_t *buffer, int len, void *priv)
{
    auto *sn = static_cast<sn76489_t *>(priv);
    sn76489_update(sn);
    // Muting skips only the mix: the update above still moves the counters and the noise register.
    if (!sn76489_mute) {
        for (int c = 0; c < len && c < SOUNDBUFLEN; c++) {
            buffer[c * 2] += sn->buffer[c];
            buffer[c * 2 + 1] += sn->buffer[c];
        }
    }
    sn->pos = 0;
}

void *sn76489_device_init(const device_t *info)
{
    return chip_device_init(0);
}

void *ncr8496_device_init(const device_t *info)
{
    return chip_device_init(1);
}

void sn76489_device_close(void *priv)
{
    free(priv);
}

const device_t sn76489_device = {"TI SN74689 PSG", 0, sn76489_device_init, sn76489_device_close};
const device_t ncr8496_device = {"NCR8496 PSG", 0, ncr8496_device_init, sn76489_device_close};
