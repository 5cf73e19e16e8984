// EMU8000 reverb and chorus, and the decoding of the guest's effect program into their settings.
#include "sound/snd_emu8k_reverb.h"

#include <algorithm>
#include <cmath>

#include "sound/snd_emu8k.h"

// Adds reverb and chorus from two send buses to the chip's stereo buffer, and turns words of the
// guest's effect program into the settings those loops use. A reverb sample passes the damper, is
// scaled and feeds six combs in parallel; the comb sums plus the damped sample then enter a left
// and a right tail. The chorus keeps two lines behind one shared write index and reads them at a
// delay moved by an LFO. The decoders store settings in the same structures the loops read, so a
// change takes effect from the next rendered sample.
double chortable[65536];

namespace {

// Float to int32 with saturation: the lines are guest-programmed and must never overflow.
inline int32_t ftoi(float v)
{
    // The negated test also catches NaN, which fails any comparison. Converting NaN or an
    // out-of-range float to int32 is undefined in C++, so both are settled before the cast.
    if (!(v > -2147483648.0f))
        return v != v ? 0 : INT32_MIN;
    // INT32_MAX has no exact float, so the limit is 2^31 itself; the largest float below it,
    // 2147483520, still fits.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(v);
}

inline int32_t sat32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline void line_advance(emu8k_delay_t *d)
{
    // The test is >= because the decoder can shorten a line while it runs: with the index at 7000
    // and the length cut to 4598, the next step returns to 0.
    if (++d->index >= d->length)
        d->index = 0;
}

inline int32_t clamp_length(int32_t len)
{
    return std::min(len, EMU8K_REVERB_LINE);
}

} // namespace

int32_t emu8k_reverb_damper_work(emu8k_delay_t *damper, int32_t in)
{
    // One-pole low-pass. The decoder makes damp1 and damp2 add up to 1, so a steady input keeps
    // its level: a data byte of 51 gives 0.2 of the old state plus 0.8 of the input.
    damper->filterstore = ftoi(float(damper->filterstore) * damper->damp1 + float(in) * damper->damp2);
    return damper->filterstore;
}

int32_t emu8k_reverb_comb_work(emu8k_delay_t *comb, float in)
{
    // The slot is read before it is overwritten, so y is the sample stored one full line length
    // ago.
    const int32_t y = comb->buf[comb->index];
    comb->filterstore = ftoi(float(comb->filterstore) * comb->damp1 + comb->damp2 * float(y));
    // The low-passed output is fed back with its sign inverted, so high frequencies fade faster on
    // each pass round the line. The gain below scales what leaves the comb, not what circulates.
    comb->buf[comb->index] = ftoi(in - float(comb->filterstore) * comb->feedback);
    line_advance(comb);
    return ftoi(float(y) * comb->gain);
}

int32_t emu8k_reverb_diffuser_work(emu8k_delay_t *diffuser, int32_t in)
{
    const int32_t z = diffuser->buf[diffuser->index];
    // Allpass step with one stored value. With feedback 0.5 and an empty line, an input of 1000
    // stores -1000 and returns 500; when -1000 comes round with no input, -500 is stored and -750
    // returned.
    const int32_t v = ftoi(diffuser->feedback * float(z) - float(in));
    const int32_t out = ftoi(float(z) - float(v) * diffuser->feedback);
    diffuser->buf[diffuser->index] = v;
    line_advance(diffuser);
    return out;
}

int32_t emu8k_reverb_tail_work(emu8k_delay_t *tail, emu8k_delay_t *diffusers, int32_t in)
{
    const int32_t y = tail->buf[tail->index];
    tail->buf[tail->index] = in;
    // The diffusers work on the delayed sample, not on the new one. The pointer must lead to two
    // consecutive diffusers, which run in order.
    const int32_t t = emu8k_reverb_diffuser_work(&diffusers[1], emu8k_reverb_diffuser_work(&diffusers[0], y));
    line_advance(tail);
    return t;
}

void emu8k_work_reverb(int32_t *reverb_in, int32_t *buffer, emu8k_reverb_t *reverb, int count)
{
    for (int i = 0; i < count; i++) {
        const int32_t d = emu8k_reverb_damper_work(&reverb->damper, reverb_in[i]);
        // The product needs 64 bits: a level of up to 255 times a full 32-bit sample. The shift
        // makes level 128 one half.
        const float e = float((int64_t(reverb->input_level) * d) >> 8);
        int32_t c[6];
        for (int k = 0; k < 6; k++)
            c[k] = emu8k_reverb_comb_work(&reverb->comb[k], e);
        int64_t a, b;
        // Six saturated comb outputs can exceed 32 bits, hence the 64-bit sums. Without split both
        // sides get the same sum and can differ only through their tails.
        if (reverb->split) {
            a = int64_t(c[2]) + c[4];
            b = int64_t(c[0]) + c[1] + c[3] + c[5];
        } else {
            a = b = int64_t(c[0]) + c[1] + c[2] + c[3] + c[4] + c[5];
        }
        const int32_t tl = emu8k_reverb_tail_work(&reverb->tail_left, &reverb->diffuser[0], sat32(a + d));
        const int32_t tr = emu8k_reverb_tail_work(&reverb->tail_right, &reverb->diffuser[2], sat32(b + d));
        const int64_t out_l = (reverb->output_level * (a + ((reverb->tail_level * int64_t(tl)) >> 8))) >> 8;
        const int64_t out_r = (reverb->output_level * (b + ((reverb->tail_level * int64_t(tr)) >> 8))) >> 8;
        buffer[i * 2] = sat32(buffer[i * 2] + out_l);
        buffer[i * 2 + 1] = sat32(buffer[i * 2 + 1] + out_r);
    }
}

void emu8k_work_chorus(int32_t *chorus_in, int32_t *buffer, emu8k_chorus_t *chorus, int count)
{
    // Wrapping with a mask works because the line size, 16384, is a power of two.
    constexpr int64_t mask = EMU8K_CHORUS_LINE - 1;
    for (int i = 0; i < count; i++) {
        const int32_t x = chorus_in[i];
        // The top 16 of the phase's 48 bits pick the table entry; the low 32 are the fraction.
        const double a = chortable[(chorus->phase >> 32) & 0xFFFF] * chorus->depth;
        const double p = double(chorus->index) - chorus->delay - a;
        // Floor, not truncation, keeps the fraction in 0 to 1 for negative positions. Index 10,
        // delay 100 and a = 0.25 give p = -90.25: floor -91 masks to 16293, and frac is 0.75 x
        // 65536 = 49152.
        const double pf = std::floor(p);
        // Taps further back than one buffer wrap around it: positions are taken modulo its size.
        const int64_t i0 = int64_t(pf) & mask, i1 = (int64_t(pf) + 1) & mask;
        const int64_t frac = int64_t((p - pf) * 65536.0);
        const int32_t tl = sat32(chorus->buf_left[i0] +
                                 (((int64_t(chorus->buf_left[i1]) - chorus->buf_left[i0]) * frac) >> 16));
        chorus->buf_left[chorus->index] = sat32(((int64_t(chorus->feedback) * tl) >> 8) + x);

        const double q = p - chorus->extra_delay;
        const int64_t qf = int64_t(std::floor(q));
        const int64_t j0 = qf & mask, j1 = (qf + 1) & mask;
        const int32_t tr = sat32(chorus->buf_right[j0] +
                                 (((int64_t(chorus->buf_right[j1]) - chorus->buf_right[j0]) * frac) >> 16));
        chorus->buf_right[chorus->index] = sat32(((int64_t(chorus->feedback) * tr) >> 8) + x);

        chorus->index = int32_t((chorus->index + 1) & mask);
        chorus->phase = (chorus->phase + chorus->speed) & 0xFFFFFFFFFFFFull;
        buffer[i * 2] = sat32(int64_t(buffer[i * 2]) + tl);
        buffer[i * 2 + 1] = sat32(int64_t(buffer[i * 2 + 1]) + tr);
    }
}

void emu8k_reverb_defaults(emu8k_reverb_t *reverb)
{
    static const int32_t comb_len[6] = {484, 968, 1936, 3146, 4598, 6292};
    static const int32_t diff_len[4] = {1991, 1023, 1991, 1023};
    for (int k = 0; k < 6; k++)
        reverb->comb[k].length = comb_len[k];
    for (int k = 0; k < 4; k++) {
        reverb->diffuser[k].length = diff_len[k];
        reverb->diffuser[k].feedback = 0.5f;
    }
}

namespace {

// Comb k's feedback and gain words sit at fixed (row, voice) slots.
void comb_word(emu8k_reverb_t *r, int k, bool gain, uint16_t val)
{
    // Gain is bits 4-7 and feedback bits 0-3, each scaled so that 15 means 1.0: a gain word of
    // 00C0h gives 0.8.
    if (gain)
        r->comb[k].gain = float((val >> 4) & 0xF) / 15.0f;
    else
        r->comb[k].feedback = float(val & 0xF) / 15.0f;
}

} // namespace

void emu8k_effect_decode(emu8k_t *emu8k, int row, int voice)
{
    if (emu8k->init1[0] == 0x03FF)
        return;
    emu8k_reverb_t *r = &emu8k->reverb;
    emu8k_chorus_t *ch = &emu8k->chorus;
    const uint16_t *words = row == 1 ? emu8k->init1 : row == 2 ? emu8k->init2 : row == 3 ? emu8k->init3 : emu8k->init4;
    const uint16_t val = words[voice & 31];
    const int lo = val & 0xFF;
    const int n = (val >> 8) & 0xF;
    switch (row) {
    case 1:
        switch (voice) {
        case 3: r->output_level = int16_t(lo); break;
        case 5:
            for (auto &d : r->diffuser)
                d.feedback = float(lo) / 255.0f;
            break;
        // Row 2 voices 20 and 22 test this flag, so it must be decoded before them; a later change
        // leaves the tail lengths as they are.
        case 7: r->split = val == 0x8474 ? 1 : 0; break;
        case 9: comb_word(r, 0, false, val); break;
        case 15: comb_word(r, 0, true, val); break;
        case 17: comb_word(r, 1, false, val); break;
        case 23: comb_word(r, 1, true, val); break;
        case 25: comb_word(r, 2, false, val); break;
        case 31: comb_word(r, 2, true, val); break;
        default: break;
        }
        break;
    case 2:
        switch (voice) {
        case 1: comb_word(r, 3, false, val); break;
        case 7: comb_word(r, 3, true, val); break;
        case 9: comb_word(r, 4, false, val); break;
        case 15: comb_word(r, 4, true, val); break;
        case 17: comb_word(r, 5, false, val); break;
        case 23: comb_word(r, 5, true, val); break;
        // With n = 14 the comb gets 4356 + 3388 = 7744 samples, exactly the storage; n = 15 is
        // clamped. The tails reach that limit at n = 13.
        case 20:
            // The longest settings exceed the lines' storage: they are held at its size.
            r->comb[5].length = clamp_length(4356 + 242 * n);
            r->tail_left.length = clamp_length(4598 + 242 * n);
            if (!r->split)
                r->tail_right.length = clamp_length(4598 + 242 * n);
            break;
        case 22:
            if (r->split)
                r->tail_right.length = clamp_length(4598 + 242 * n);
            break;
        case 29: {
            // The two factors are complementary. Clearing the filter states drops one remembered
            // sample per filter; the delay lines keep their contents and ring on.
            const float d1 = float(lo) / 255.0f, d2 = float(255 - lo) / 255.0f;
            for (auto &c : r->comb) {
                c.damp1 = d1;
                c.damp2 = d2;
                c.filterstore = 0;
            }
            r->damper.damp1 = d1;
            r->damper.damp2 = d2;
            r->damper.filterstore = 0;
            break;
        }
        default: break;
        }
        break;
    case 3:
        switch (voice) {
        case 1: r->input_level = uint8_t(lo); break;
        case 9: ch->feedback = lo; break;
        case 12: ch->delay = val & 0x1FFF; break;
        default: break;
        }
        break;
    case 4:
        switch (voice) {
        // Depth is a fraction of the delay held now, so the delay word has to be decoded first.
        // With delay 400, a byte of 128 gives a swing of 200 samples.
        case 3: ch->depth = double((lo * ch->delay) >> 8); break;
        case 31: r->tail_level = int16_t(lo); break;
        default: break;
        }
        break;
    default: break;
    }
}

void emu8k_effect_hwcf4(emu8k_t *emu8k)
{
    if (emu8k->init1[0] == 0x03FF)
        return;
    // The low 21 bits count 1/256 samples: 180h is 1.5 samples.
    emu8k->chorus.extra_delay = double(emu8k->hwcf4 & 0x1FFFFF) / 256.0;
}

void emu8k_effect_hwcf5(emu8k_t *emu8k)
{
    if (emu8k->init1[0] == 0x03FF)
        return;
    // The factor is 65,536 / 44,100 / 1000, table entries per sample for one millihertz. A value
    // of 1000 steps about 1.486 entries, one period per second; the last factor moves it to 32
    // fraction bits.
    emu8k->chorus.speed = uint64_t(double(emu8k->hwcf5) * 0.001486077097505669 * 4294967296.0);
}
