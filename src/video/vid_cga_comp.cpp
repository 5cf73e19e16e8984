// Composite colour of the CGA-class adapters: a signal level per pair of neighbouring colours
// and subcarrier phase for the "Old" and "New" card, decoded by a comb filter into YIQ and RGB.
#include "video/vid_cga_comp.h"

#include <cmath>
#include <cstring>

// These settings and the results below are one shared state: update_cga16_color turns the settings
// into CGA_Composite_Table and the video_ coefficients, and Composite_Process reads just those
// results. A changed setting shows on screen only after update_cga16_color has run again.
uint8_t new_cga;
double brightness = 0, contrast = 100, saturation = 100, sharpness = 0, hue_offset = 0;
int32_t CGA_Composite_Table[1024];
double video_ri, video_rq, video_gi, video_gq, video_bi, video_bq;
int32_t video_sharpness;

namespace {

double mode_hue, mode_contrast, mode_brightness, min_v, max_v;

// One line of w pixels needs w + 10 signal entries (five ahead of the first pixel pair, six from
// the right edge on) and w + 2 entries in each chroma array. The buffers are static, so two lines
// can't be decoded at the same time.
int32_t temp[COMPOSITE_MAX_BLOCKS * 4 + 12];
int32_t atemp[COMPOSITE_MAX_BLOCKS * 4 + 4];
int32_t btemp[COMPOSITE_MAX_BLOCKS * 4 + 4];

// Indexed by one bit of the left pixel (bit 0) and the same bit of its right neighbour (bit 1).
constexpr double intensity[4] = {77.175381, 88.654656, 166.564623, 174.228438};

// Index: left colour << 5 | right colour << 2 | phase, with three-bit colours. Left 1, right 2,
// phase 3 reads entry 32 + 8 + 3 = 43.
constexpr uint8_t chroma_multiplexer[256] = {
    2,   2,   2,   2,   114, 174, 4,   3,   2,   1,   133, 135, 2,   113, 150, 4,
    133, 2,   1,   99,  151, 152, 2,   1,   3,   2,   96,  136, 151, 152, 151, 152,
    2,   56,  62,  4,   111, 250, 118, 4,   0,   51,  207, 137, 1,   171, 209, 5,
    140, 50,  54,  100, 133, 202, 57,  4,   2,   50,  153, 149, 128, 198, 198, 135,
    32,  1,   36,  81,  147, 158, 1,   42,  33,  1,   210, 254, 34,  109, 169, 77,
    177, 2,   0,   165, 189, 154, 3,   44,  33,  0,   91,  197, 178, 142, 144, 192,
    4,   2,   61,  67,  117, 151, 112, 83,  4,   0,   249, 255, 3,   107, 249, 117,
    147, 1,   50,  162, 143, 141, 52,  54,  3,   0,   145, 206, 124, 123, 192, 193,
    72,  78,  2,   0,   159, 208, 4,   0,   53,  58,  164, 159, 37,  159, 171, 1,
    248, 117, 4,   98,  212, 218, 5,   2,   54,  59,  93,  121, 176, 181, 134, 130,
    1,   61,  31,  0,   160, 255, 34,  1,   1,   58,  197, 166, 0,   177, 194, 2,
    162, 111, 34,  96,  205, 253, 32,  1,   1,   57,  123, 125, 119, 188, 150, 112,
    78,  4,   0,   75,  166, 180, 20,  38,  78,  1,   143, 246, 42,  113, 156, 37,
    252, 4,   1,   188, 175, 129, 1,   37,  118, 4,   88,  249, 202, 150, 145, 200,
    61,  59,  60,  60,  228, 252, 117, 77,  60,  58,  248, 251, 81,  212, 254, 107,
    198, 59,  58,  169, 250, 251, 81,  80,  100, 58,  154, 250, 251, 252, 252, 252,
};

struct revision_t {
    double min_v, max_v, contrast, scale, offset, saturation;
};
constexpr revision_t revisions[2] = {
    {79.175381, 426.228438, 1.0, 0.7376393748348398, 58.40287854315025, 2.9},             // Old
    {196.50027166269842, 543.2935392142857, 1.2, 0.7381919545537852, 145.0549196090371, 4.35}, // New
};

inline uint8_t clamp_byte(int32_t v)
{
    // Both decoder paths scale a signal level by 8192 (a sum of 32 times 256), so 13 bits are
    // dropped before clamping.
    v >>= 13;
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// memcpy because line is a byte buffer with no promise of 32-bit alignment.
inline void put_pixel(uint8_t *line, int x, uint32_t px) { memcpy(line + 4 * x, &px, 4); }

} // namespace

void update_cga16_color(uint8_t cgamode)
{
    const revision_t &rev = revisions[new_cga ? 1 : 0];
    mode_hue = ((cgamode & 3) == 1) ? 14.0 : 4.0;
    min_v = rev.min_v;
    max_v = rev.max_v;
    // Scale and offset stretch min_v .. max_v to 0 .. 256. "Old" at default settings: 79.18 x
    // 0.7376 - 58.40 = 0 and 426.23 x 0.7376 - 58.40 = 256.
    mode_contrast = ((rev.contrast * contrast) / 100) * rev.scale;
    mode_brightness = ((new_cga ? brightness - 10 : brightness) * 5) - rev.offset;

    // x packs the left colour in bits 9-6, the right colour in bits 5-2 and the subcarrier phase
    // in bits 1-0, the same index that Composite_Process builds.
    for (int x = 0; x < 1024; x++) {
        int phase = x & 3, right = (x >> 2) & 15, left = (x >> 6) & 15;
        int rc = right & 7, lc = left & 7;
        // Mode bit 2 turns every colour except 0 and 8 into white for the chroma lookup, so the
        // hue no longer matters; the intensity bit still counts.
        if (cgamode & 4) {
            rc = (right & 7) ? 7 : 0;
            lc = (left & 7) ? 7 : 0;
        }
        double c = chroma_multiplexer[(lc << 5) | (rc << 2) | phase];
        double i = intensity[(left >> 3) | ((right >> 2) & 2)];
        double v;
        if (!new_cga) {
            v = i + c;
        } else {
            // The "New" card also weighs the red, green and blue bits of both pixels into the
            // level, so equal chroma can still differ in brightness.
            double r = intensity[((left >> 2) & 1) | ((right >> 1) & 2)];
            double g = intensity[((left >> 1) & 1) | (right & 2)];
            double b = intensity[(left & 1) | ((right << 1) & 2)];
            v = (i / 0.28) * 0.32 + (c / 0.72) * 0.29;
            v += (r / 0.28) * 0.1;
            v += (g / 0.28) * 0.22;
            v += (b / 0.28) * 0.07;
        }
        CGA_Composite_Table[x] = (int32_t)(v * mode_contrast + mode_brightness);
    }

    double i0 = CGA_Composite_Table[408] - CGA_Composite_Table[410];
    double q0 = CGA_Composite_Table[409] - CGA_Composite_Table[411];
    double a = ((mode_hue + (hue_offset + 123)) * 6.28318531) / 360;
    double s = sin(a), co = cos(a);
    double root = sqrt(q0 * q0 + i0 * i0);
    // Contrast 0 makes the four reference levels equal and root 0; the test then yields no colour
    // instead of a division by zero.
    double k = root > 0 ? ((rev.saturation * saturation) / 100) * 256 / root : 0;
    double A = -(s * q0 + co * i0) * k;
    double B = (co * q0 - s * i0) * k;

    // Whole numbers scaled by 256, to match the luma term in Composite_Process, which casts them
    // to integers.
    video_ri = trunc(B * 0.621 + A * 0.9563);
    video_rq = trunc(0.621 * A - 0.9563 * B);
    video_gi = trunc(-0.2721 * A - B * 0.6474);
    video_gq = trunc(0.2721 * B - 0.6474 * A);
    video_bi = trunc(B * 1.7046 - A * 1.1069);
    video_bq = trunc(A * 1.7046 + B * 1.1069);
    video_sharpness = (int32_t)((sharpness * 256) / 100);
}

uint8_t *Composite_Process(uint8_t cgamode, uint8_t border, uint32_t blocks, uint8_t *line)
{
    if (blocks > COMPOSITE_MAX_BLOCKS)
        blocks = COMPOSITE_MAX_BLOCKS;
    const int w = (int)blocks * 4;
    // Without this return, an empty line would read line[-1] for the right edge.
    if (!w)
        return line;
    const int32_t *T = CGA_Composite_Table;
    border &= 15;
    // border * 68 is border << 6 | border << 2: the border colour beside itself.
    const int32_t *E = T + border * 68;

    int32_t *t = temp;
    int n = 0;
    // The lead-in ends on phase 3, so the pair of pixels x and x + 1 lands in t[5 + x] with phase
    // x & 3. The filters reach four entries to either side and need this padding.
    t[n++] = E[3];
    t[n++] = E[0];
    t[n++] = E[1];
    t[n++] = E[2];
    t[n++] = T[(border << 6) | ((line[0] & 15) << 2) | 3];
    // The whole line is read into t before the first put_pixel, because the output overwrites the
    // colour numbers in place at four bytes each.
    for (int x = 0; x < w - 1; x++)
        t[n++] = T[((line[x] & 15) << 6) | ((line[x + 1] & 15) << 2) | (x & 3)];
    t[n++] = T[((line[w - 1] & 15) << 6) | (border << 2) | 3];
    t[n++] = E[0];
    t[n++] = E[1];
    t[n++] = E[2];
    t[n++] = E[3];
    t[n++] = E[0];

    const int64_t sharp = video_sharpness;
    if (cgamode & 4) {
        // No chroma is decoded here. Luma is half the sample plus a quarter of each neighbour, and
        // sharp adds their difference.
        for (int x = 0; x < w; x++) {
            int64_t C = (int64_t)(2 * t[5 + x]) * 8;
            int64_t D = (int64_t)(t[4 + x] + t[6 + x]) * 8;
            int32_t Y = (int32_t)((C + D) * 256 + sharp * (C - D));
            uint8_t g = clamp_byte(Y);
            put_pixel(line, x, ((uint32_t)g << 16) | ((uint32_t)g << 8) | g);
        }
        return line;
    }

    // Both filters have weights that sum to 0, so a flat signal gives no chroma. A pure subcarrier
    // of amplitude s gives atemp = 8s at its centre t[j + 4], which 8 * t - atemp then removes
    // from the luma.
    for (int j = 0; j < w + 2; j++) {
        atemp[j] = t[j] - 2 * (t[j + 2] - t[j + 4] + t[j + 6]) + t[j + 8];
        btemp[j] = 2 * (t[j + 1] - t[j + 3] + t[j + 5] - t[j + 7]);
    }
    // This must follow the filter loop, which needs the raw samples. The loop below converts t[6 +
    // x] one entry ahead of its use as right neighbour.
    t[4] = 8 * t[4] - atemp[0];
    t[5] = 8 * t[5] - atemp[1];
    const int64_t ri = (int64_t)video_ri, rq = (int64_t)video_rq, gi = (int64_t)video_gi,
                  gq = (int64_t)video_gq, bi = (int64_t)video_bi, bq = (int64_t)video_bq;
    for (int x = 0; x < w; x++) {
        t[6 + x] = 8 * t[6 + x] - atemp[2 + x];
        int64_t a = atemp[1 + x], b = btemp[1 + x];
        int64_t C = 2 * (int64_t)t[5 + x];
        int64_t D = (int64_t)t[4 + x] + t[6 + x];
        int64_t Y = (C + D) * 256 + sharp * (C - D);
        int64_t I, Q;
        switch (x & 3) {
        case 0: I = a, Q = b; break;
        case 1: I = -b, Q = a; break;
        case 2: I = -a, Q = -b; break;
        default: I = b, Q = -a; break;
        }
        uint8_t r = clamp_byte((int32_t)(Y + ri * I + rq * Q));
        uint8_t g = clamp_byte((int32_t)(Y + gi * I + gq * Q));
        uint8_t bl = clamp_byte((int32_t)(Y + bi * I + bq * Q));
        put_pixel(line, x, ((uint32_t)r << 16) | ((uint32_t)g << 8) | bl);
    }
    return line;
}

void cga_comp_init(int revision)
{
    // Resets the settings and builds the tables for mode value 0; another mode needs its own
    // update_cga16_color call.
    new_cga = (uint8_t)revision;
    brightness = 0;
    contrast = 100;
    saturation = 100;
    sharpness = 0;
    hue_offset = 0;
    update_cga16_color(0);
}

// Each step function rebuilds the full table for the mode value passed in, and none limits its
// setting.
void IncreaseHue(uint8_t m) { hue_offset += 5.0; update_cga16_color(m); }
void DecreaseHue(uint8_t m) { hue_offset -= 5.0; update_cga16_color(m); }
void IncreaseSaturation(uint8_t m) { saturation += 5; update_cga16_color(m); }
void DecreaseSaturation(uint8_t m) { saturation -= 5; update_cga16_color(m); }
void IncreaseContrast(uint8_t m) { contrast += 5; update_cga16_color(m); }
void DecreaseContrast(uint8_t m) { contrast -= 5; update_cga16_color(m); }
void IncreaseBrightness(uint8_t m) { brightness += 5; update_cga16_color(m); }
void DecreaseBrightness(uint8_t m) { brightness -= 5; update_cga16_color(m); }
void IncreaseSharpness(uint8_t m) { sharpness += 10; update_cga16_color(m); }
void DecreaseSharpness(uint8_t m) { sharpness -= 10; update_cga16_color(m); }
