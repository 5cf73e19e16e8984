// Banshee 2D engine, driven through the register aperture and the 3D core's ring: rectangle
// fills with patterns, screen-to-screen blits (overlapping, both directions, format
// conversion, stretched), host blits packed and unpacked, colour keys and ROPs, lines,
// polygons, clipping, and guest values that would address outside video memory.
#include <gtest/gtest.h>

#include "video/banshee_card.h"

using namespace banshee_test;

namespace {

enum : uint32_t {
    CLIP0MIN = 0x08, CLIP0MAX = 0x0C, DSTBASE = 0x10, DSTFMT = 0x14, SRCKEYMIN = 0x18, SRCKEYMAX = 0x1C,
    DSTKEYMIN = 0x20, DSTKEYMAX = 0x24, BRES0 = 0x28, ROP = 0x30, SRCBASE = 0x34, EXTRA = 0x38,
    STIPPLE = 0x3C, STYLE = 0x40, PAT0 = 0x44, CLIP1MIN = 0x4C, CLIP1MAX = 0x50, SRCFMT = 0x54, SRCSIZE = 0x58,
    SRCXY = 0x5C, BACK = 0x60, FORE = 0x64, DSTSIZE = 0x68, DSTXY = 0x6C, COMMAND = 0x70, LAUNCH = 0x80,
    PATTERN = 0x100,
};
constexpr uint32_t INIT = 1u << 8, INC_X = 1u << 10, INC_Y = 1u << 11, STIPPLE_ON = 1u << 12, MONO = 1u << 13,
                   DX = 1u << 14, DY = 1u << 15, TRANS = 1u << 16, CLIPSEL = 1u << 23;
constexpr uint32_t rop(uint8_t r) { return (uint32_t)r << 24; }
constexpr uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x1FFF) << 16) | (uint32_t)(x & 0x1FFF); }
constexpr uint32_t F8 = 1, F16 = 3, F24 = 4, F32 = 5;

class Blit : public Banshee {
protected:
    void SetUp() override
    {
        Banshee::SetUp();
        add();
    }
    // Destination and source: linear surfaces of the format at the given bases and strides.
    void surfaces(uint32_t fmt, uint32_t dst_base, int dst_stride, uint32_t src_fmt, uint32_t src_base, int src_stride)
    {
        w2d(DSTBASE, dst_base);
        w2d(DSTFMT, (fmt << 16) | (uint32_t)dst_stride);
        w2d(SRCBASE, src_base);
        w2d(SRCFMT, (src_fmt << 16) | (uint32_t)src_stride);
        w2d(CLIP0MIN, 0);
        w2d(CLIP0MAX, xy(4095, 4095));
    }
    void fill8(int x, int y, int w, int h, uint8_t c, uint32_t cmd = rop(0xCC))
    {
        w2d(FORE, c);
        w2d(DSTXY, xy(x, y));
        w2d(DSTSIZE, xy(w, h));
        w2d(COMMAND, cmd | INIT | 5);
        idle();
    }
    uint8_t at8(int x, int y, int stride = 256) const { return vram()[(uint32_t)(y * stride + x)]; }
};

TEST_F(Blit, MonochromePatternFillDrawsOnlySetBits)
{
    surfaces(F8, 0, 256, F8, 0, 256);
    memset(vram(), 0x11, 256 * 4);
    w2d(PATTERN, 0xAAAAAAAA); // rows 0-3 of the monochrome pattern: 10101010
    w2d(FORE, 0x77);
    w2d(DSTXY, xy(0, 0));
    w2d(DSTSIZE, xy(16, 1));
    w2d(COMMAND, rop(0xF0) | MONO | TRANS | INIT | 5);
    idle();
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(at8(x, 0), (x % 2 == 0) ? 0x77 : 0x11) << x;
    EXPECT_EQ(at8(0, 1), 0x11);
}

TEST_F(Blit, ColourPatternTablesFollowTheDwordsTheyUse)
{
    w2d(PATTERN + 20 * 4, 0x00C0FFEE); // dword 20: in the 16- and 24-bit tables only
    idle();
    const voodoo_banshee_2d_t *b = v->banshee_blt;
    EXPECT_EQ(b->pattern_8[20 * 4 % 64], 0); // 8-bit table: dwords 0-15
    EXPECT_EQ(b->pattern_16[40], 0xFFEE);
    EXPECT_EQ(b->pattern_16[41], 0x00C0);
    // Bytes 80-83 of the pattern: 24-bit entries 26 (bytes 78-80) and 27 (81-83).
    EXPECT_EQ(b->pattern_24[26] >> 16, 0xEEu);
    EXPECT_EQ(b->pattern_24[27], 0x00C0FFu);
    w2d(PAT0, 0x04030201); // alias of dword 0
    idle();
    EXPECT_EQ(b->pattern_8[2], 3);
}

TEST_F(Blit, ColourPatternFillRepeatsEightByEight)
{
    surfaces(F8, 0, 256, F8, 0, 256);
    for (int i = 0; i < 16; i++)
        w2d(PATTERN + 4 * (uint32_t)i, 0x03020100u + 0x04040404u * (uint32_t)i);
    w2d(DSTXY, xy(3, 2));
    w2d(DSTSIZE, xy(10, 10));
    w2d(COMMAND, rop(0xF0) | INIT | 5);
    idle();
    for (int y = 2; y < 12; y++)
        for (int x = 3; x < 13; x++)
            ASSERT_EQ(at8(x, y), (y & 7) * 8 + (x & 7)) << x << "," << y;
}

// Screen-to-screen copies of overlapping rectangles: copying in the direction that reads each
// pixel before it is overwritten gives the same picture as a copy through a spare buffer.
TEST_F(Blit, OverlappingScreenToScreenCopies)
{
    struct Case {
        const char *name;
        int sx, sy, dx, dy;
        uint32_t dir;
    } cases[] = {
        {"right and down, from the far corner", 10, 10, 14, 13, DX | DY},
        {"left and up", 14, 13, 10, 10, 0},
        {"right on the same lines", 10, 10, 13, 10, DX},
    };
    constexpr int W = 20, H = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        surfaces(F8, 0, 256, F8, 0, 256);
        for (int i = 0; i < 256 * 64; i++)
            vram()[i] = (uint8_t)(i * 7 + i / 256);
        std::vector<uint8_t> expect(vram(), vram() + 256 * 64);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                expect[(size_t)((c.dy + y) * 256 + c.dx + x)] = vram()[(c.sy + y) * 256 + c.sx + x];
        const bool back_x = c.dir & DX, back_y = c.dir & DY;
        w2d(SRCXY, xy(c.sx + (back_x ? W - 1 : 0), c.sy + (back_y ? H - 1 : 0)));
        w2d(DSTXY, xy(c.dx + (back_x ? W - 1 : 0), c.dy + (back_y ? H - 1 : 0)));
        w2d(DSTSIZE, xy(W, H));
        w2d(COMMAND, rop(0xCC) | c.dir | INIT | 1);
        idle();
        EXPECT_EQ(0, memcmp(expect.data(), vram(), expect.size()));
    }
}

TEST_F(Blit, StartCopyBackAfterABlit)
{
    surfaces(F8, 0, 256, F8, 0x10000, 256);
    struct Case {
        uint32_t dir;
        uint32_t expect;
    } cases[] = {{0, xy(5, 108)}, {DY, xy(5, 92)}};
    for (const Case &c : cases) {
        w2d(SRCXY, xy(0, 0));
        w2d(DSTXY, xy(5, 100));
        w2d(DSTSIZE, xy(4, 8));
        w2d(COMMAND, rop(0xCC) | c.dir | INC_X | INC_Y | INIT | 1);
        idle();
        EXPECT_EQ(v->banshee_blt->dstXY, c.expect);
        EXPECT_EQ(r32(R2D + DSTXY), c.expect); // the aperture reads the value back
    }
}

TEST_F(Blit, SourceFormatConversion)
{
    // RGB565 source into a 32-bit destination: bits replicated; into 8 bits: no conversion
    // path for 16-bit destinations is needed, so convert 32 -> 16 as well.
    surfaces(F32, 0, 1024, F16, 0x10000, 512);
    const uint16_t src[3] = {0xF800, 0x07E0, 0x841F};
    memcpy(vram() + 0x10000, src, sizeof(src));
    w2d(SRCXY, xy(0, 0));
    w2d(DSTXY, xy(0, 0));
    w2d(DSTSIZE, xy(3, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 1);
    idle();
    EXPECT_EQ(px32(0), 0xFF0000u);
    EXPECT_EQ(px32(4), 0x00FF00u);
    EXPECT_EQ(px32(8), 0x8482FFu);

    surfaces(F16, 0x20000, 512, F32, 0x30000, 1024);
    const uint32_t s32 = 0x00F8FC08;
    memcpy(vram() + 0x30000, &s32, 4);
    w2d(DSTSIZE, xy(1, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 1);
    idle();
    EXPECT_EQ(px16(0x20000), (uint16_t)0xFFE1);
}

TEST_F(Blit, DestinationKeySelectsTheSecondRop)
{
    surfaces(F8, 0, 256, F8, 0x10000, 256);
    for (int x = 0; x < 8; x++) {
        vram()[x] = (uint8_t)(0x10 * x);
        vram()[0x10000 + x] = 0xEE;
    }
    w2d(DSTKEYMIN, 0x20);
    w2d(DSTKEYMAX, 0x40);
    w2d(EXTRA, 2);
    w2d(ROP, 0xAA); // ROP 1: keep the destination
    w2d(SRCXY, 0);
    w2d(DSTXY, 0);
    w2d(DSTSIZE, xy(8, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 1);
    idle();
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(at8(x, 0), (x >= 2 && x <= 4) ? 0x10 * x : 0xEE) << x;
}

TEST_F(Blit, SourceKeyOnRgb565Fields)
{
    surfaces(F16, 0, 512, F16, 0x10000, 512);
    const uint16_t src[2] = {0x07E0, 0x001F}; // green is keyed, blue is not
    memcpy(vram() + 0x10000, src, 4);
    memset(vram(), 0, 4);
    w2d(SRCKEYMIN, 0x07E0);
    w2d(SRCKEYMAX, 0x07E0);
    w2d(EXTRA, 1);
    w2d(ROP, 0xAA << 8); // ROP 2 (source key match): keep the destination
    w2d(SRCXY, 0);
    w2d(DSTXY, 0);
    w2d(DSTSIZE, xy(2, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 1);
    idle();
    EXPECT_EQ(px16(0), 0);
    EXPECT_EQ(px16(2), 0x001F);
}

TEST_F(Blit, RopsCombinePatternSourceAndDestination)
{
    struct Case {
        uint8_t rop;
        uint8_t expect; // with P = 0xF0, S = 0xCC, D = 0xAA
    } cases[] = {{0xCC, 0xCC}, {0xF0, 0xF0}, {0xAA, 0xAA}, {0x00, 0x00}, {0xFF, 0xFF},
                 {0x66, 0x66}, {0x5A, 0x5A}, {0x88, 0x88}, {0xEE, 0xEE}, {0x33, 0x33}};
    surfaces(F8, 0, 256, F8, 0x10000, 256);
    for (int i = 0; i < 16; i++)
        w2d(PATTERN + 4 * (uint32_t)i, 0xF0F0F0F0);
    for (const Case &c : cases) {
        vram()[0] = 0xAA;
        vram()[0x10000] = 0xCC;
        w2d(SRCXY, 0);
        w2d(DSTXY, 0);
        w2d(DSTSIZE, xy(1, 1));
        w2d(COMMAND, rop(c.rop) | INIT | 1);
        idle();
        EXPECT_EQ(at8(0, 0), c.expect) << std::hex << (int)c.rop;
    }
}

TEST_F(Blit, TwentyFourBitDestinationKeepsTheFourthByte)
{
    surfaces(F24, 0, 3 * 256, F24, 0, 3 * 256);
    memset(vram(), 0x99, 16);
    w2d(FORE, 0x123456);
    w2d(DSTXY, xy(1, 0));
    w2d(DSTSIZE, xy(1, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 5);
    idle();
    EXPECT_EQ(vram()[2], 0x99);
    EXPECT_EQ(vram()[3], 0x56);
    EXPECT_EQ(vram()[4], 0x34);
    EXPECT_EQ(vram()[5], 0x12);
    EXPECT_EQ(vram()[6], 0x99);
}

TEST_F(Blit, ClipRectanglesAndTheirSelect)
{
    surfaces(F8, 0, 256, F8, 0, 256);
    w2d(CLIP0MIN, xy(2, 1));
    w2d(CLIP0MAX, xy(6, 3));
    w2d(CLIP1MIN, xy(0, 0));
    w2d(CLIP1MAX, xy(1, 1));
    fill8(0, 0, 8, 8, 0x5A);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(at8(x, y), (x >= 2 && x < 6 && y >= 1 && y < 3) ? 0x5A : 0) << x << "," << y;
    fill8(0, 0, 8, 8, 0x33, rop(0xCC) | CLIPSEL);
    EXPECT_EQ(at8(0, 0), 0x33);
    EXPECT_EQ(at8(1, 0), 0);
    EXPECT_EQ(at8(0, 1), 0);
}

TEST_F(Blit, LinesAndPolylines)
{
    surfaces(F8, 0, 256, F8, 0, 256);
    w2d(FORE, 0x44);
    w2d(SRCXY, xy(0, 0));
    w2d(DSTXY, xy(3, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 6);
    idle();
    const int on[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    int count = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            count += at8(x, y) == 0x44;
    EXPECT_EQ(count, 4);
    for (const auto &p : on)
        EXPECT_EQ(at8(p[0], p[1]), 0x44) << p[0] << "," << p[1];

    // A polyline: the last pixel of each segment is left for the next one.
    memset(vram(), 0, 256 * 8);
    w2d(SRCXY, xy(0, 4));
    w2d(DSTXY, xy(3, 5));
    w2d(COMMAND, rop(0xCC) | INIT | 7);
    idle();
    EXPECT_EQ(at8(2, 5), 0x44);
    EXPECT_EQ(at8(3, 5), 0);
    EXPECT_EQ(v->banshee_blt->srcXY, xy(3, 5));
    w2d(LAUNCH, xy(3, 7)); // next segment, straight down
    idle();
    EXPECT_EQ(at8(3, 5), 0x44);
    EXPECT_EQ(at8(3, 6), 0x44);
    EXPECT_EQ(at8(3, 7), 0);

    // A stippled line in transparent mode draws only the set stipple bits.
    memset(vram(), 0, 256 * 8);
    w2d(STIPPLE, 0x5);  // bits 0 and 2
    w2d(STYLE, 7 << 8); // repeat 0, size 7, position 0
    w2d(SRCXY, xy(0, 0));
    w2d(DSTXY, xy(8, 0));
    w2d(COMMAND, rop(0xCC) | STIPPLE_ON | TRANS | INIT | 7);
    idle();
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(at8(x, 0), (x == 0 || x == 2) ? 0x44 : 0) << x;
}

TEST_F(Blit, PolygonFillOfATriangle)
{
    surfaces(F8, 0, 256, F8, 0, 256);
    w2d(FORE, 0x7E);
    w2d(SRCXY, xy(4, 0)); // apex
    w2d(COMMAND, rop(0xCC) | INIT | 8);
    w2d(LAUNCH, xy(0, 4)); // left edge end
    w2d(LAUNCH, xy(8, 4)); // right edge end
    idle();
    for (int y = 0; y < 6; y++) {
        int first = -1, last = -1;
        for (int x = 0; x < 12; x++)
            if (at8(x, y) == 0x7E) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (y >= 1 && y < 4) { // the apex line has no width
            EXPECT_EQ(first, 4 - y) << y;
            EXPECT_EQ(last, 3 + y) << y;
        } else {
            EXPECT_EQ(first, -1) << y;
        }
    }
}

TEST_F(Blit, StretchBlitDoublesPixelsAndLines)
{
    surfaces(F8, 0, 256, F8, 0x10000, 256);
    const uint8_t src[2][2] = {{1, 2}, {3, 4}};
    for (int y = 0; y < 2; y++)
        memcpy(vram() + 0x10000 + y * 256, src[y], 2);
    w2d(SRCSIZE, xy(2, 2));
    w2d(BRES0, 2); // vertical error: the destination height / 2
    w2d(SRCXY, 0);
    w2d(DSTXY, 0);
    w2d(DSTSIZE, xy(4, 4));
    w2d(COMMAND, rop(0xCC) | INIT | 2);
    idle();
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(at8(x, y), src[y / 2][x / 2]) << x << "," << y;
}

TEST_F(Blit, UnpackedHostBlitTakesBytesFromTheSourceX)
{
    surfaces(F8, 0, 256, F8, 0, 6); // host source stride 6 bytes
    w2d(SRCXY, xy(2, 0));
    w2d(DSTXY, xy(0, 0));
    w2d(DSTSIZE, xy(4, 2));
    w2d(COMMAND, rop(0xCC) | 3);
    w2d(LAUNCH, 0x44332211); // line 0: bytes 2-5 of these two dwords
    w2d(LAUNCH, 0x88776655);
    // line 1 starts at byte (2 + 6) & 3 = 0: one dword
    w2d(LAUNCH, 0xDDCCBBAA);
    idle();
    const uint8_t l0[4] = {0x33, 0x44, 0x55, 0x66}, l1[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(0, memcmp(vram(), l0, 4));
    EXPECT_EQ(0, memcmp(vram() + 256, l1, 4));
}

TEST_F(Blit, PackedMonochromeHostBlitExpandsColours)
{
    surfaces(F8, 0, 256, 0, 0, 0);
    w2d(SRCFMT, (1u << 22) | (1u << 20)); // monochrome, byte-packed, byte swizzle
    w2d(FORE, 0xF1);
    w2d(BACK, 0xB0);
    w2d(SRCXY, 0);
    w2d(DSTXY, xy(0, 0));
    w2d(DSTSIZE, xy(8, 4)); // one byte per line
    w2d(COMMAND, rop(0xCC) | 3);
    w2d(LAUNCH, 0x81C3E7FF); // swizzled: bytes 81, C3, E7, FF, one line each
    idle();
    const uint8_t lines[4] = {0x81, 0xC3, 0xE7, 0xFF};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(at8(x, y), (lines[y] & (0x80 >> x)) ? 0xF1 : 0xB0) << x << "," << y;

    // Transparent: the clear bits leave the destination.
    memset(vram(), 0, 256 * 4);
    w2d(SRCFMT, 1u << 22);
    w2d(DSTSIZE, xy(8, 1));
    w2d(COMMAND, rop(0xCC) | TRANS | 3);
    w2d(LAUNCH, 0x0F);
    idle();
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(at8(x, 0), x >= 4 ? 0xF1 : 0) << x;
}

TEST_F(Blit, PackedHostLinesCarryOverIntoTheNextDword)
{
    surfaces(F8, 0, 256, F8, 0, 0);
    w2d(SRCFMT, (F8 << 16) | (1u << 22)); // byte-packed: 3-byte lines
    w2d(DSTXY, 0);
    w2d(DSTSIZE, xy(3, 4));
    w2d(COMMAND, rop(0xCC) | 3);
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int i = 0; i < 3; i++) {
        uint32_t d;
        memcpy(&d, bytes + 4 * i, 4);
        w2d(LAUNCH, d);
    }
    idle();
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(at8(x, y), bytes[y * 3 + x]) << x << "," << y;
}

// Guest registers that point past the end of video memory are masked into it, and a host line
// longer than the host buffer is dropped: nothing lands outside the card's memory.
TEST_F(Blit, GuestValuesStayInsideVideoMemory)
{
    surfaces(F32, 0xFFFFFC, 0x1FFF, F32, 0xFFFFF0, 0x1FFF);
    w2d(FORE, 0xCAFEF00D);
    w2d(DSTXY, xy(4000, 4000));
    w2d(DSTSIZE, xy(100, 50));
    w2d(COMMAND, rop(0xCC) | INIT | 5);
    w2d(SRCXY, xy(-4000, 4000));
    w2d(COMMAND, rop(0xCC) | DX | DY | INIT | 1);
    idle();
    // Tiled surfaces with the largest strides.
    w2d(DSTBASE, 0x80FFFFFF);
    w2d(SRCBASE, 0x80FFFFFF);
    w2d(COMMAND, rop(0xCC) | INIT | 1);
    // Host data: a 32-bit line of 8191 pixels needs 32,764 bytes, more than the buffer holds.
    w2d(SRCFMT, F32 << 16);
    w2d(DSTSIZE, xy(8191, 2));
    w2d(COMMAND, rop(0xCC) | 3);
    for (int i = 0; i < 5000; i++)
        w2d(LAUNCH, 0x12345678);
    w2d(COMMAND, rop(0xCC) | 4); // the stretched host blit with the same widths
    w2d(SRCSIZE, xy(8191, 2));
    for (int i = 0; i < 5000; i++)
        w2d(LAUNCH, 0x12345678);
    idle();
    EXPECT_LE(v->banshee_blt->host_data_count, BANSHEE_HOST_BUFFER);
    // The fill wrapped inside video memory and the engine goes on working.
    surfaces(F32, 0, 1024, F32, 0, 1024);
    w2d(DSTXY, 0);
    w2d(DSTSIZE, xy(1, 1));
    w2d(COMMAND, rop(0xCC) | INIT | 5);
    idle();
    EXPECT_EQ(px32(0), 0xCAFEF00Du);
}

TEST_F(Blit, UnsupportedCommandsAreIgnored)
{
    surfaces(F8, 0, 256, F8, 0, 256);
    vram()[0] = 0x12;
    w2d(DSTSIZE, xy(4, 4));
    w2d(COMMAND, rop(0x00) | INIT | 12); // unknown code with initiate
    w2d(COMMAND, rop(0x00) | 2);         // launch area under the stretch blit
    w2d(LAUNCH, 0);
    w2d(0x04, 0xFFFFFFFF); // an offset the engine does not have
    idle();
    EXPECT_EQ(vram()[0], 0x12);
    fill8(0, 0, 1, 1, 0x34); // and the engine still works
    EXPECT_EQ(vram()[0], 0x34);
}

} // namespace
