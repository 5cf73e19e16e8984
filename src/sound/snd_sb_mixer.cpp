// The CT1335, CT1345 and CT1745 mixers: register files, reset values, derived gains, the
// CD-volume hand-off, and the CT1745's tone-control filters.
#include "sound/snd_sb_mixer.h"

#include "core/log.h"
#include "sound/snd_sb.h"
#include "sound/sound.h"

// Turns guest port accesses into register bytes, and those bytes into linear gains kept in the
// card's mixer records. An even port selects a register and an odd port transfers its data, so a
// guest must set the index first. Data writes end in the matching recalc, which rederives the
// gains from the register file and passes the CD level on. Some registers also reach into the
// card's DSP, for stereo mode, IRQ and DMA channels. The tone filters work apart from this, on
// samples, with history shared by all callers in the process.
const int32_t sb_att_4dbstep_3bits[8] = {164, 2067, 3276, 5193, 8230, 13045, 20675, 32767};
// As in the other two attenuation tables, 32767 is full level. The lowest step is 164, about 46 dB
// down, so a zero field here is quiet but not silent.
const int32_t sb_att_7dbstep_2bits[4] = {164, 6537, 14637, 32767};
const int32_t sb_att_2dbstep_5bits[32] = {
    25,   32,   41,   51,   65,   82,    103,   130,   164,   206,   260,
    327,  412,  519,  653,  822,  1036,  1304,  1641,  2067,  2602,  3276,
    4125, 5192, 6537, 8230, 10362, 13044, 16422, 20674, 26027, 32767};

// Indexed by a 4-bit tone setting. Entries 0-7 are the share of the band kept when cutting (0 is
// -14 dB, 7 keeps all); entries 9-15 are the extra amount of the band added when boosting, so 11
// adds 1.0 and doubles it (+6 dB). Entry 8 is flat and is not used in any calculation.
const float sb_bass_treble_4bits[16] = {
    0.19952623546123505f, 0.25f, 0.3162277638912201f, 0.3981071710586548f, 0.5f,
    0.6309573650360107f, 0.7943282127380371f, 1.0f, 0.0f, 0.2589254081249237f,
    0.5848931670188904f, 1.0f, 1.511886477470398f, 2.1622776985168457f, 3.0f,
    4.011872291564941f};

namespace {

sb_t *card(void *p)
{
    return static_cast<sb_t *>(p);
}

void set_cd_volume(int master_l, int cd_l, int master_r, int cd_r)
{
    // Two full gains multiply to 1,073,676,289, which still fits a signed 32-bit int. Dividing by
    // 65535 makes full volume 16383, and two lowest steps (164 * 164) come out as 0.
    sound_set_cd_volume(unsigned(master_l * cd_l / 65535), unsigned(master_r * cd_r / 65535));
}

// One second-order section per channel.
struct biquad_t {
    // The feedback terms c1 and c2 already carry their sign, so they are added rather than
    // subtracted.
    float b0, b1, b2, c1, c2;
};
struct biquad_state_t {
    float x1, x2, y1, y2;
};

float biquad(const biquad_t &f, biquad_state_t &st, float x)
{
    float y = f.b0 * x + f.b1 * st.x1 + f.b2 * st.x2 + f.c1 * st.y1 + f.c2 * st.y2;
    // History shifts oldest first; storing x into x1 before this would lose the previous sample.
    st.x2 = st.x1;
    st.x1 = x;
    st.y2 = st.y1;
    st.y1 = y;
    return y;
}

constexpr biquad_t low_iir_coef = {0.0004971356829628348f, 0.0009942713659256697f,
                                   0.0004971356829628348f, 1.9352295398712158f,
                                   -0.9372623562812805f};
constexpr biquad_t high_iir_coef = {0.7224870324134827f, -1.4449740648269653f,
                                    0.7224870324134827f, 1.366407871246338f,
                                    -0.5235247611999512f};
// Has the same feedback terms as the bass low-pass, but its feed-forward terms sum to about zero,
// so it removes DC and passes what lies above the bass.
constexpr biquad_t low_cut_iir_coef = {0.968399703502655f, -1.93679940700531f,
                                       0.968399703502655f, 1.9352295398712158f,
                                       -0.9372623562812805f};
// The matching low-pass for treble: its gain at DC is about 1, so cutting treble leaves the bass
// level alone.
constexpr biquad_t high_cut_iir_coef = {0.03927726671099663f, 0.07855453342199326f,
                                        0.03927726671099663f, 1.366407871246338f,
                                        -0.5235247611999512f};

// Indexed by channel, one set for the whole process. A filter that a setting skips keeps its old
// history until it next runs or is reset.
biquad_state_t low_iir_state[2], high_iir_state[2], low_cut_iir_state[2], high_cut_iir_state[2];

} // namespace

float low_iir(int c, float x)
{
    return biquad(low_iir_coef, low_iir_state[c & 1], x);
}

float high_iir(int c, float x)
{
    return biquad(high_iir_coef, high_iir_state[c & 1], x);
}

float low_cut_iir(int c, float x)
{
    return biquad(low_cut_iir_coef, low_cut_iir_state[c & 1], x);
}

float high_cut_iir(int c, float x)
{
    return biquad(high_cut_iir_coef, high_cut_iir_state[c & 1], x);
}

// Clears the history of both channels in all four filters, so earlier samples no longer ring into
// the next ones.
void sb_ct1745_tone_reset()
{
    for (int c = 0; c < 2; c++)
        low_iir_state[c] = high_iir_state[c] = low_cut_iir_state[c] = high_cut_iir_state[c] = {};
}

// Applies boosts first, then cuts, each stage taking the integer result of the one before. Bass
// and treble are each either boosted or cut, never both, and 8 skips both branches. Calls for a
// channel must follow sample order, since the filters remember the last two samples.
int sb_ct1745_tone(int c, int s, int bass, int treble)
{
    const float *t = sb_bass_treble_4bits;
    bass &= 15;
    treble &= 15;
    if (bass >= 9) {
        float y = low_iir(c, float(s));
        // Boost adds the isolated band to the untouched signal: at bass 15 the lows gain about
        // 4.01 times themselves, roughly 5 times in total (+14 dB).
        s = s + int(y * t[bass]);
    }
    if (treble >= 9) {
        float y = high_iir(c, float(s));
        s = s + int(y * t[treble]);
    }
    if (bass <= 7) {
        float y = low_cut_iir(c, float(s));
        // Blends the signal without its bass with the full signal. At bass 0 the lows keep about
        // 0.2 of their level while higher frequencies come through from both parts. At 7 the
        // weight of y is 0 and s is unchanged.
        s = int((1.0f - t[bass]) * y + t[bass] * float(s));
    }
    if (treble <= 7) {
        float y = high_cut_iir(c, float(s));
        s = int((1.0f - t[treble]) * y + t[treble] * float(s));
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// CT1335

void sb_ct1335_mixer_recalc(void *p)
{
    sb_ct1335_mixer_t &m = card(p)->mixer_sb2;
    m.master = sb_att_4dbstep_3bits[(m.regs[0x02] >> 1) & 7];
    m.fm = sb_att_4dbstep_3bits[(m.regs[0x06] >> 1) & 7];
    m.cd = sb_att_4dbstep_3bits[(m.regs[0x08] >> 1) & 7];
    // Voice has just two volume bits, hence the coarser table; the reset value 06h gives index 3,
    // full level.
    m.voice = sb_att_7dbstep_2bits[(m.regs[0x0A] >> 1) & 3];
    set_cd_volume(m.master, m.cd, m.master, m.cd);
}

void sb_ct1335_mixer_write(uint16_t port, uint8_t val, void *p)
{
    sb_ct1335_mixer_t &m = card(p)->mixer_sb2;
    if (!(port & 1)) {
        m.index = val;
        return;
    }
    // Any data written to register 0 resets the mixer; the value is ignored. Master and FM become
    // 08h, index 4, gain 8230.
    if (m.index == 0) {
        m.regs[0x02] = 0x08;
        m.regs[0x06] = 0x08;
        m.regs[0x08] = 0x00;
        m.regs[0x0A] = 0x06;
    } else {
        // Unknown registers are stored and logged too, but reading them back gives FFh.
        m.regs[m.index] = val;
        switch (m.index) {
        case 0x02:
        case 0x06:
        case 0x08:
        case 0x0A:
            break;
        default:
            pclog_limited("sb_ct1335: Unknown register WRITE: %02X\t%02X\n", m.index, val);
            break;
        }
    }
    sb_ct1335_mixer_recalc(p);
}

uint8_t sb_ct1335_mixer_read(uint16_t port, void *p)
{
    sb_ct1335_mixer_t &m = card(p)->mixer_sb2;
    if (!(port & 1))
        return m.index;
    switch (m.index) {
    case 0x00:
    case 0x02:
    case 0x06:
    case 0x08:
    case 0x0A:
        return m.regs[m.index];
    default:
        pclog_limited("sb_ct1335: Unknown register READ: %02X\t%02X\n", m.index, m.regs[m.index]);
        return 0xFF;
    }
}

void sb_ct1335_mixer_reset(void *p)
{
    card(p)->mixer_sb2.index = 0;
    // Port 1 is odd, so this counts as a data write to register 0 and takes the reset branch,
    // which also refreshes the gains.
    sb_ct1335_mixer_write(1, 0, p);
}

// ---------------------------------------------------------------------------------------------
// CT1345

void sb_ct1345_mixer_recalc(void *p)
{
    sb_ct1345_mixer_t &m = card(p)->mixer_sbpro;
    // Each register holds left in bits 5-7 and right in bits 1-3. The reset value EEh gives 7 for
    // both sides, and bits 0 and 4 have no effect on the gain.
    auto left = [&m](int r) { return sb_att_4dbstep_3bits[(m.regs[r] >> 5) & 7]; };
    auto right = [&m](int r) { return sb_att_4dbstep_3bits[(m.regs[r] >> 1) & 7]; };
    m.voice_l = left(0x04);
    m.voice_r = right(0x04);
    m.master_l = left(0x22);
    m.master_r = right(0x22);
    m.fm_l = left(0x26);
    m.fm_r = right(0x26);
    m.cd_l = left(0x28);
    m.cd_r = right(0x28);
    // Bit 5 of 0Eh is inverted: setting it turns the output filter flag off.
    m.output_filter = (m.regs[0x0E] & 0x20) ? 0 : 1;
    set_cd_volume(m.master_l, m.cd_l, m.master_r, m.cd_r);
}

void sb_ct1345_mixer_write(uint16_t port, uint8_t val, void *p)
{
    sb_t *sb = card(p);
    sb_ct1345_mixer_t &m = sb->mixer_sbpro;
    if (!(port & 1)) {
        m.index = val;
        return;
    }
    if (m.index == 0) {
        m.regs[0x04] = m.regs[0x22] = m.regs[0x26] = 0xEE;
        m.regs[0x0A] = m.regs[0x0C] = m.regs[0x0E] = m.regs[0x28] = m.regs[0x2E] = 0x00;
        sb_dsp_set_stereo(&sb->dsp, 0);
    } else {
        m.regs[m.index] = val;
        switch (m.index) {
        case 0x02:
            // Copies the mono volume into both nibbles: 0Ah becomes AAh. The recalc reads only the
            // stereo register, so a mono write has to be mirrored here to be heard.
            m.regs[0x22] = uint8_t((val & 0x0E) * 0x11);
            break;
        case 0x06:
            m.regs[0x26] = uint8_t((val & 0x0E) * 0x11);
            break;
        case 0x22:
            // Keeps the mono register readable after a stereo write; it takes the right channel's
            // volume.
            m.regs[0x02] = val & 0x0E;
            break;
        case 0x26:
            m.regs[0x06] = val & 0x0E;
            break;
        case 0x30:
        case 0x32:
        case 0x36:
        case 0x38:
            // An alias 10h above its target: a write to 32h lands in 22h, the master volume, with
            // the unused bits cleared.
            m.regs[m.index - 0x10] = val & 0xEE;
            break;
        case 0x0E:
            // Passes 0 or 2, so the stereo argument is a zero/nonzero flag, not strictly 0 or 1.
            sb_dsp_set_stereo(&sb->dsp, val & 2);
            break;
        case 0x04:
        case 0x0A:
        case 0x0C:
        case 0x28:
        case 0x2E:
            break;
        default:
            pclog_limited("sb_ct1345: Unknown register WRITE: %02X\t%02X\n", m.index, val);
            break;
        }
    }
    sb_ct1345_mixer_recalc(p);
}

uint8_t sb_ct1345_mixer_read(uint16_t port, void *p)
{
    sb_ct1345_mixer_t &m = card(p)->mixer_sbpro;
    if (!(port & 1))
        return m.index;
    switch (m.index) {
    case 0x00: case 0x02: case 0x04: case 0x06: case 0x0A: case 0x0C: case 0x0E: case 0x22:
    case 0x26: case 0x28: case 0x2E: case 0x30: case 0x32: case 0x36: case 0x38:
        return m.regs[m.index];
    default:
        pclog_limited("sb_ct1345: Unknown register READ: %02X\t%02X\n", m.index, m.regs[m.index]);
        return 0xFF;
    }
}

void sb_ct1345_mixer_reset(void *p)
{
    card(p)->mixer_sbpro.index = 0;
    sb_ct1345_mixer_write(1, 0, p);
}

// ---------------------------------------------------------------------------------------------
// CT1745

void sb_ct1745_mixer_recalc(void *p)
{
    sb_ct1745_mixer_t &m = card(p)->mixer_sb16;
    // The level sits in the top five bits: F8h gives index 31, full gain.
    auto gain = [&m](int r) { return sb_att_2dbstep_5bits[m.regs[r] >> 3]; };
    m.master_l = gain(0x30);
    m.master_r = gain(0x31);
    m.voice_l = gain(0x32);
    m.voice_r = gain(0x33);
    m.fm_l = gain(0x34);
    m.fm_r = gain(0x35);
    // The switches in 3Ch give a true 0, unlike the lowest volume step, which is still 25. Bit 2
    // is left and bit 1 right.
    m.cd_l = (m.regs[0x3C] & 4) ? gain(0x36) : 0;
    m.cd_r = (m.regs[0x3C] & 2) ? gain(0x37) : 0;
    m.output_gain_l = m.regs[0x41] >> 6;
    m.output_gain_r = m.regs[0x42] >> 6;
    // Reset leaves 80h in the tone registers, which becomes 8, the flat setting.
    m.treble_l = m.regs[0x44] >> 4;
    m.treble_r = m.regs[0x45] >> 4;
    m.bass_l = m.regs[0x46] >> 4;
    m.bass_r = m.regs[0x47] >> 4;
    set_cd_volume(m.master_l, m.cd_l, m.master_r, m.cd_r);
}

void sb_ct1745_mixer_write(uint16_t port, uint8_t val, void *p)
{
    sb_t *sb = card(p);
    sb_ct1745_mixer_t &m = sb->mixer_sb16;
    if (!(port & 1)) {
        m.index = val;
        return;
    }
    // Resets register bytes only; the IRQ and DMA selections live in the DSP and are not changed
    // by this branch.
    if (m.index == 0) {
        for (int r = 0x30; r <= 0x35; r++)
            m.regs[r] = 0xF8;
        for (int r = 0x36; r <= 0x3B; r++)
            m.regs[r] = 0x00;
        m.regs[0x3C] = 0x1F;
        m.regs[0x3D] = 0x55;
        m.regs[0x3E] = 0x2B;
        for (int r = 0x3F; r <= 0x43; r++)
            m.regs[r] = 0x00;
        for (int r = 0x44; r <= 0x47; r++)
            m.regs[r] = 0x80;
    } else {
        m.regs[m.index] = val;
        // The Pro registers map onto a stereo pair (left, right) of the 16's own.
        auto pair = [&m, val](int l) {
            // The extra 08h makes a nibble of 15 reach F8h, index 31; without it full volume would
            // stop at index 30. Writing A5h stores A8h left and 58h right.
            m.regs[l] = uint8_t((val & 0xF0) | 0x08);
            m.regs[l + 1] = uint8_t(((val << 4) & 0xFF) | 0x08);
        };
        switch (m.index) {
        case 0x04:
            pair(0x32);
            break;
        case 0x22:
            pair(0x30);
            break;
        case 0x26:
            pair(0x34);
            break;
        case 0x28:
            pair(0x36);
            break;
        case 0x2E:
            pair(0x38);
            break;
        case 0x0A:
            // Spreads the 3-bit microphone level over the finer scale: 0 gives 0Ah and 7 gives
            // 1Fh. The read divides this back.
            m.regs[0x3A] = uint8_t(3 * val + 0x0A);
            break;
        case 0x80: {
            static const int irqs[4] = {2, 5, 7, 10};
            // Low to high, so with several bits set the highest is sent last. With none of the
            // four set, the DSP's IRQ is not touched.
            for (int b = 0; b < 4; b++)
                if (val & (1 << b))
                    sb_dsp_setirq(&sb->dsp, irqs[b]);
            break;
        }
        case 0x81:
            // Bit numbers equal channel numbers: 22h selects 8-bit channel 1 and 16-bit channel 5.
            // A group with no bit set is left as it was.
            for (int b : {0, 1, 3})
                if (val & (1 << b))
                    sb_dsp_setdma8(&sb->dsp, b);
            for (int b : {5, 6, 7})
                if (val & (1 << b))
                    sb_dsp_setdma16(&sb->dsp, b);
            break;
        default:
            break;
        }
    }
    sb_ct1745_mixer_recalc(p);
}

uint8_t sb_ct1745_mixer_read(uint16_t port, void *p)
{
    sb_t *sb = card(p);
    sb_ct1745_mixer_t &m = sb->mixer_sb16;
    if (!(port & 1))
        return m.index;
    const uint8_t i = m.index;
    if ((i >= 0x30 && i <= 0x47) || i == 0x00 || i == 0x48)
        return m.regs[i];
    // Drops the added 08h bits and rejoins the nibbles, so A8h and 58h read as A5h again.
    auto pair = [&m](int l) { return uint8_t((m.regs[l] & 0xF0) | (m.regs[l + 1] >> 4)); };
    switch (i) {
    case 0x04:
        return pair(0x32);
    case 0x22:
        return pair(0x30);
    case 0x26:
        return pair(0x34);
    case 0x28:
        return pair(0x36);
    case 0x2E:
        return pair(0x38);
    case 0x0A:
        return uint8_t((int(m.regs[0x3A]) - 0x0A) / 3);
    case 0x80:
        // Derived from the DSP's current IRQ, not the stored byte, so settings made by other
        // routes show up too.
        switch (sb->dsp.irq) {
        case 2:
            return 0x01;
        case 5:
            return 0x02;
        case 7:
            return 0x04;
        case 10:
            return 0x08;
        default:
            return 0xFF;
        }
    case 0x81: {
        uint8_t v = 0;
        // The checks keep an unsupported channel number out of the shift; such a channel simply
        // reports no bit.
        if (sb->dsp.dma8 == 0 || sb->dsp.dma8 == 1 || sb->dsp.dma8 == 3)
            v |= uint8_t(1 << sb->dsp.dma8);
        if (sb->dsp.dma16 >= 5 && sb->dsp.dma16 <= 7)
            v |= uint8_t(1 << sb->dsp.dma16);
        return v;
    }
    case 0x82:
        // Lets an interrupt handler tell the sources apart: bit 0 for 8-bit, bit 1 for 16-bit,
        // both when both are pending.
        return uint8_t((sb->dsp.irq8_pending ? 1 : 0) | (sb->dsp.irq16_pending ? 2 : 0));
    default:
        pclog_limited("sb_ct1745: Unknown register READ: %02X\t%02X\n", i, m.regs[i]);
        return 0xFF;
    }
}

void sb_ct1745_mixer_reset(void *p)
{
    card(p)->mixer_sb16.index = 0;
    sb_ct1745_mixer_write(1, 0, p);
}
