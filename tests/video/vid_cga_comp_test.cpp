// Composite colour decoder: the signal table against its formulas and decoded lines.
#include "video/vid_cga_comp.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr double kIntensity[4] = {77.175381, 88.654656, 166.564623, 174.228438};

inline int tbl(int left, int right, int phase) { return CGA_Composite_Table[(left << 6) | (right << 2) | phase]; }

struct Rgb {
    int r, g, b;
};
Rgb rgb(uint32_t p) { return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)}; }

// Decodes a line of colour numbers; returns its pixels.
std::vector<uint32_t> decode(uint8_t mode, const std::vector<uint8_t> &colours)
{
    std::vector<uint8_t> buf(colours.size() * 4, 0xEE);
    memcpy(buf.data(), colours.data(), colours.size());
    Composite_Process(mode, 0, (uint32_t)(colours.size() / 4), buf.data());
    std::vector<uint32_t> px(colours.size());
    memcpy(px.data(), buf.data(), px.size() * 4);
    return px;
}

TEST(Composite, SignalTableFollowsTheFormulas)
{
    // Old card: v = intensity + chroma; black next to black has chroma 2 in every phase.
    cga_comp_init(0);
    const double scale_old = 0.7376393748348398, offset_old = 58.40287854315025;
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(tbl(0, 0, p), (int)((kIntensity[0] + 2) * scale_old - offset_old));
    EXPECT_EQ(tbl(1, 2, 0), (int)((kIntensity[0] + 0) * scale_old - offset_old)); // chroma 0
    EXPECT_EQ(tbl(9, 12, 1), (int)((kIntensity[3] + 50) * scale_old - offset_old)); // chroma[0x31]

    // New card: weighted intensity, chroma and the three colour bits, brightness less 10.
    cga_comp_init(1);
    const double scale_new = ((1.2 * 100) / 100) * 0.7381919545537852, offset_new = 145.0549196090371;
    int left = 9, right = 12, phase = 2;
    double c = 54; // chroma[(1 << 5) | (4 << 2) | 2]
    double i = kIntensity[(left >> 3) | ((right >> 2) & 2)];
    double r = kIntensity[((left >> 2) & 1) | ((right >> 1) & 2)];
    double g = kIntensity[((left >> 1) & 1) | (right & 2)];
    double b = kIntensity[(left & 1) | ((right << 1) & 2)];
    double v = (i / 0.28) * 0.32 + (c / 0.72) * 0.29;
    v += (r / 0.28) * 0.1;
    v += (g / 0.28) * 0.22;
    v += (b / 0.28) * 0.07;
    EXPECT_EQ(tbl(left, right, phase), (int)(v * scale_new + (-10 * 5 - offset_new)));

    // Black and white: every nonzero chroma colour counts as 7.
    cga_comp_init(0);
    update_cga16_color(0x1E);
    EXPECT_EQ(tbl(1, 1, 3), tbl(6, 6, 3));
    EXPECT_NE(tbl(1, 1, 3), tbl(0, 0, 3));
}

TEST(Composite, BlackAndWhiteGivesGreys)
{
    for (int rev = 0; rev < 2; rev++) {
        SCOPED_TRACE(rev);
        cga_comp_init(rev);
        update_cga16_color(0x1E);
        std::vector<uint8_t> line(640);
        for (size_t x = 0; x < line.size(); x++)
            line[x] = (uint8_t)((x * 7 / 3) & 15);
        for (uint32_t p : decode(0x1E, line)) {
            Rgb c = rgb(p);
            EXPECT_EQ(c.r, c.g);
            EXPECT_EQ(c.g, c.b);
        }
        // Inside a uniform area the grey is the signal level itself.
        std::vector<uint8_t> grey(640, 8);
        auto px = decode(0x1E, grey);
        int level = tbl(8, 8, 0);
        EXPECT_EQ(rgb(px[320]).r, level < 0 ? 0 : (level > 255 ? 255 : level));
    }
}

struct HueCase {
    uint8_t colour;
    char dominant; // 'r', 'g', 'b', or 'w' (white), 'k' (black)
};

TEST(Composite, UniformAreasDecodeToTheirColour)
{
    const HueCase cases[] = {{0, 'k'}, {1, 'b'}, {2, 'g'}, {9, 'b'}, {15, 'w'}};
    for (int rev = 0; rev < 2; rev++) {
        for (uint8_t mode : {0x1A, 0x29}) {
            cga_comp_init(rev);
            update_cga16_color(mode);
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << "rev " << rev << " mode " << int(mode) << " colour "
                                                << int(c.colour));
                auto px = decode(mode, std::vector<uint8_t>(640, c.colour));
                for (int x = 16; x < 624; x++)
                    ASSERT_EQ(px[x], px[16]) << x; // one colour across the area
                Rgb v = rgb(px[320]);
                switch (c.dominant) {
                case 'k': EXPECT_EQ(px[320], 0u); break;
                case 'w': EXPECT_EQ(px[320], 0xFFFFFFu); break;
                case 'b': EXPECT_GT(v.b, v.r); EXPECT_GT(v.b, v.g); break;
                case 'g': EXPECT_GT(v.g, v.r); EXPECT_GT(v.g, v.b); break;
                }
            }
        }
    }
}

TEST(Composite, ArtifactColoursFromFinePatterns)
{
    cga_comp_init(0);
    update_cga16_color(0x1A);
    // 640x200 pixels on, on, off, off: no grey, one colour per subcarrier cycle.
    std::vector<uint8_t> line(640);
    for (size_t x = 0; x < line.size(); x++)
        line[x] = (x & 2) ? 0 : 15;
    auto px = decode(0x1A, line);
    Rgb v = rgb(px[320]);
    EXPECT_FALSE(v.r == v.g && v.g == v.b);
    EXPECT_EQ(px[320], px[324]);
}

TEST(Composite, BlockCountBounds)
{
    cga_comp_init(0);
    std::vector<uint8_t> buf(4 * 4, 0x07);
    Composite_Process(0x1A, 0, 0, buf.data());
    for (uint8_t b : buf)
        EXPECT_EQ(b, 0x07); // no block: nothing written

    // More blocks than the work buffers hold: 2,048 pixels converted, nothing beyond.
    std::vector<uint8_t> big(600 * 4 * 4, 0x0F);
    Composite_Process(0x1A, 0, 600, big.data());
    EXPECT_EQ(big[2048 * 4], 0x0F);
    EXPECT_EQ(big[600 * 16 - 1], 0x0F);
}

} // namespace
