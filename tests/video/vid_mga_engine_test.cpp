// Matrox drawing engine: commands programmed through the engine's register writes on a card
// record set up by hand (1 MB of video memory), checked against the video memory bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "support/fixture.h"
#include "video/vid_mga.h"
#include "video/vid_mga_engine.h"
#include "video/video.h"

namespace {

// The size must be a power of two, because SetUp derives the address masks from VRAM - 1.
constexpr uint32_t VRAM = 1 << 20;
constexpr int PITCH = 64; // pixels per line

// DWGCTL fields.
constexpr uint32_t OP(uint32_t o) { return o; }
// These helpers only shift their argument into place without masking it, so a value wider than its
// field would spill into the next one.
constexpr uint32_t ATYPE(uint32_t a) { return a << 4; }
constexpr uint32_t ZMODE(uint32_t z) { return z << 8; }
constexpr uint32_t BOP(uint32_t b) { return b << 16; }
constexpr uint32_t TRANS(uint32_t t) { return t << 20; }
constexpr uint32_t BLTMOD(uint32_t b) { return b << 25; }
// LINEAR lets image data run on across line ends instead of starting a new word for each line.
// TRANSC leaves the background of monochrome data undrawn, and on colour loads it turns on the
// colour key.
constexpr uint32_t LINEAR = 1u << 7, SOLID = 1u << 11, ARZERO = 1u << 12, SGNZERO = 1u << 13,
                   SHFTZERO = 1u << 14, TRANSC = 1u << 30;
enum { RPL = 0, RSTR = 1, ZI = 3, BLK = 4, I = 7 };
enum { LINE = 0, AUTOLINE = 1, TRAP = 4, TEXTURE_TRAP = 6, ILOAD_HIGH = 7, BITBLT = 8, ILOAD = 9,
       IDUMP = 10, FBITBLT = 12, ILOAD_SCALE = 13, ILOAD_HIGHV = 14 };
// Raster operation 12 yields the source unchanged, as BitbltRopTable shows: 12 * 0x11 = 0xCC, the
// source byte.
constexpr uint32_t COPY = BOP(12);

// The fixture owns the memory and the card record, and tests call the engine's register handlers
// directly. No ring or worker is involved, so a drawing command has finished when go() returns.
// Image loads and dumps instead stay busy until their last word has been moved.
class MgaEngine : public ::testing::Test {
protected:
    std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM);
    // One flag stands for 4 KB of video memory, so 1 MB uses the first 256 entries.
    std::vector<uint8_t> pages = std::vector<uint8_t>(4096);
    std::unique_ptr<mystique_t> card;
    mystique_t *m = nullptr;

    void SetUp() override
    {
        // Several tests leave registers unwritten and count on a zeroed record;
        // LineAppliesRasterOperation, for example, never sets AR0 or AR2.
        card.reset(new mystique_t());
        m = card.get();
        // The card keeps raw pointers into the two vectors, so a test must not do anything that
        // makes them reallocate.
        m->svga.vram = vram.data();
        m->svga.changed_pages = pages.data();
        m->vram_mask = VRAM - 1;
        // The _w and _l masks apply to 16-bit and 32-bit element indexes, hence the shifts by 1
        // and 2.
        m->vram_mask_w = (VRAM - 1) >> 1;
        m->vram_mask_l = (VRAM - 1) >> 2;
        // The top four bits of LEN carry beta, and 0 there stands for 16. Tests that never write
        // LEN need that value set by hand.
        m->len_beta = 16;
        for (int i = 0; i < 256; i++)
            for (int k = 0; k < 4; k++) {
                // The offsets are added before the low bits are dropped, so in-between shades
                // alternate between two levels. For 12, the 5-bit results are 1, 2, 2, 1 and the
                // 6-bit ones are all 3. The min matters at the top: (255 + 6) >> 3 is 32, one more
                // than 5 bits hold.
                static const int add5[4] = {0, 6, 4, 2}, add6[4] = {0, 3, 2, 1};
                dither5[i][k] = (uint8_t)std::min((i + add5[k]) >> 3, 31);
                dither6[i][k] = (uint8_t)std::min((i + add6[k]) >> 2, 63);
            }
        // PITCH has to be set before any Y register, because ydst_lin is worked out from the pitch
        // at the moment Y is written.
        w(0x1C8C, PITCH);          // PITCH
        w(0x1C94, 0);              // YDSTORG
        // The clip range is opened fully in both directions, so only tests that narrow it see any
        // clipping.
        w(0x1C80, 0xFFFF0000);     // CXBNDRY: 0 .. 0xFFFF
        w(0x1C98, 0);              // YTOP
        w(0x1C9C, 0x00FFFFFF);     // YBOT
        pwidth(0);
    }

    void w(uint32_t addr, uint32_t val) { mystique_accel_ctrl_write_l(addr, val, m); }
    void wb(uint32_t addr, uint8_t val) { mystique_accel_ctrl_write_b(addr, val, m); }
    // The pixel width codes are 0 for 8, 1 for 16, 2 for 32 and 3 for 24 bits a pixel. The extra
    // argument carries mode bits: bit 29 turns loads into palette loads, bit 30 selects undithered
    // 16-bit output.
    void pwidth(uint32_t pw, uint32_t extra = 0) { w(0x1C04, pw | extra); }
    // The meaning of right depends on the command. Trapezoids and ILOAD_SCALE stop before it, so
    // span(2, 10) fills 2 to 9, while BITBLT, ILOAD and IDUMP include it, so span(5, 8) copies
    // four pixels.
    void span(int left, int right) { w(0x1C84, (uint32_t)(right & 0xFFFF) << 16 | (left & 0xFFFF)); }
    // The first line goes in the high half and the number of lines in the low half. Palette loads
    // reuse the pair as first entry and entry count.
    void ydstlen(int y, int len) { w(0x1C88, (uint32_t)(y & 0xFFFF) << 16 | (len & 0xFFFF)); }
    void xystart(int x, int y) { w(0x1C40, (uint32_t)(y & 0xFFFF) << 16 | (x & 0xFFFF)); }
    void xyend(int x, int y) { w(0x1C44, (uint32_t)(y & 0xFFFF) << 16 | (x & 0xFFFF)); }
    // The AR registers change role with the command. In blits and dumps AR3 is the first source
    // pixel, AR0 the last one of the line and AR5 the step to the next line. In lines and
    // trapezoid edges AR0, AR1 and AR2 are increment, error term and decrement.
    void ar(int n, int32_t v) { w(0x1C60 + 4 * n, (uint32_t)v); }
    // Values have 15 fraction bits, so callers pass value << 15. DR0 is the depth and DR2 its step
    // per pixel. Red uses DR4 for the start, DR6 per pixel and DR7 per line; green uses 8, 10 and
    // 11, blue 12, 14 and 15.
    void dr(int n, int32_t v) { w(0x1CC0 + 4 * n, (uint32_t)v); }
    // For textures, TMR6, TMR7 and TMR8 hold the starting s, t and q, and TMR0 is the step of s
    // per pixel.
    void tmr(int n, int32_t v) { w(0x2C00 + 4 * n, (uint32_t)v); }
    // Address 0x1D00 is DWGCTL at 0x1C00 plus 0x100; the added offset starts the command. All
    // other registers must therefore be written before this call.
    void go(uint32_t dwgctl) { w(0x1D00, dwgctl); }

    // The px helpers index video memory from byte 0, which is right only while YDSTORG is 0.
    uint8_t px8(int x, int y) const { return vram[y * PITCH + x]; }
    uint16_t px16(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, &vram[2 * (y * PITCH + x)], 2);
        return v;
    }
    uint32_t px32(int x, int y) const
    {
        uint32_t v;
        std::memcpy(&v, &vram[4 * (y * PITCH + x)], 4);
        return v;
    }
    uint32_t px24(int x, int y) const
    {
        // A pixel index times 3 gives the byte address, so 24-bit pixels are packed without
        // padding; the lowest byte is the blue end of the value.
        const uint8_t *p = &vram[3 * (y * PITCH + x)];
        return p[0] | p[1] << 8 | p[2] << 16;
    }
    void set16(uint32_t elem, uint16_t v) { std::memcpy(&vram[2 * elem], &v, 2); }
    // Depth buffer at byte 0x80000, same pitch as the frame (2 bytes a pixel).
    static constexpr uint32_t ZORG = 0x80000;
    uint16_t zat(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, &vram[ZORG + 2 * (y * PITCH + x)], 2);
        return v;
    }
    void setz(int x, int y, uint16_t z) { std::memcpy(&vram[ZORG + 2 * (y * PITCH + x)], &z, 2); }
};

// ---------------------------------------------------------------- trapezoids

struct TrapCase {
    const char *name;
    uint32_t dwgctl;  // beyond TRAP
    int sellin;       // low bits of YDST
    int pw;
    uint32_t fcol, bcol;
    uint32_t pat0, pat1;
    // Both clip limits are inclusive: 4 and 6 let pixels 4, 5 and 6 through.
    int cxleft, cxright;
    // expected value at (x, y), x in 0..15, lines 0..3
    uint32_t (*expect)(int x, int y);
};

uint32_t pat_expect(int x, int y)
{
    // PAT0 rows 0-3 = 0x80, 0x40, 0x20, 0x10: one diagonal foreground pixel per row.
    if (x < 2 || x >= 10)
        return 0;
    return (x & 7) == y ? 0xAA : 0x55;
}

const TrapCase trap_cases[] = {
    {"solid8", ATYPE(RPL) | SOLID, 0, 0, 0x5A, 0, 0, 0, 0, 0xFFFF,
     [](int x, int) -> uint32_t { return x >= 2 && x < 10 ? 0x5A : 0; }},
    {"solid16", ATYPE(BLK) | SOLID, 0, 1, 0x1234, 0, 0, 0, 0, 0xFFFF,
     [](int x, int) -> uint32_t { return x >= 2 && x < 10 ? 0x1234 : 0; }},
    {"solid32", ATYPE(RPL) | SOLID, 0, 2, 0x00ABCDEF, 0, 0, 0, 0, 0xFFFF,
     [](int x, int) -> uint32_t { return x >= 2 && x < 10 ? 0xABCDEF : 0; }},
    {"solid24", ATYPE(RPL) | SOLID, 0, 3, 0xFF123456, 0, 0, 0, 0, 0xFFFF,
     [](int x, int) -> uint32_t { return x >= 2 && x < 10 ? 0x123456 : 0; }},
    {"clipped", ATYPE(RPL) | SOLID, 0, 0, 0x77, 0, 0, 0, 4, 6,
     [](int x, int) -> uint32_t { return x >= 4 && x <= 6 ? 0x77 : 0; }},
    {"trans15_draws_nothing", ATYPE(RPL) | SOLID | TRANS(15), 0, 0, 0x77, 0, 0, 0, 0, 0xFFFF,
     [](int, int) -> uint32_t { return 0; }},
    {"trans1_checkerboard", ATYPE(RPL) | SOLID | TRANS(1), 0, 0, 0x77, 0, 0, 0, 0, 0xFFFF,
     [](int x, int y) -> uint32_t { return x >= 2 && x < 10 && ((x + y) & 1) == 0 ? 0x77 : 0; }},
    {"trans1_phase_follows_sellin", ATYPE(RPL) | SOLID | TRANS(1), 1, 0, 0x77, 0, 0, 0, 0, 0xFFFF,
     [](int x, int y) -> uint32_t { return x >= 2 && x < 10 && ((x + y) & 1) == 1 ? 0x77 : 0; }},
    {"pattern", ATYPE(RPL), 0, 0, 0xAA, 0x55, 0x10204080, 0x01020408, 0, 0xFFFF, pat_expect},
    {"solid_overrides_pattern", ATYPE(RPL) | SOLID, 0, 0, 0xAA, 0x55, 0x10204080, 0, 0, 0xFFFF,
     [](int x, int) -> uint32_t { return x >= 2 && x < 10 ? 0xAA : 0; }},
    {"rstr_xor", ATYPE(RSTR) | SOLID | BOP(6), 0, 0, 0x0F, 0, 0, 0, 0, 0xFFFF,
     [](int x, int) -> uint32_t { return x >= 2 && x < 10 ? 0x0F ^ 0x11 : 0x11; }},
};

class MgaTrap : public MgaEngine, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(MgaTrap, FillsExpectedPixels)
{
    const TrapCase &c = GetParam();
    pwidth(c.pw);
    // This tests bits, not the whole field, so a new case with COPY (12, which shares bit 2 with
    // 6) would get the 0x11 background as well. The fill covers four lines at 32 bits a pixel.
    if (c.dwgctl & BOP(6))
        std::memset(vram.data(), 0x11, 4 * PITCH * 4);
    w(0x1C10, c.pat0);
    w(0x1C14, c.pat1);
    w(0x1C24, c.fcol);
    w(0x1C20, c.bcol);
    w(0x1C80, (uint32_t)c.cxright << 16 | (uint32_t)c.cxleft);
    // Writing DWGCTL at its plain address stores the flags without drawing. It must follow the PAT
    // writes, so that the solid cases prove their pattern has been replaced.
    w(0x1C00, c.dwgctl | ARZERO | SGNZERO | SHFTZERO); // solid also resets the pattern
    span(2, 10);
    w(0x1C90, 0); // YDST 0
    // Set by hand after YDST, because the YDST write itself loads sellin. It shifts the phase of
    // the transparency pattern by a line.
    m->sellin = c.sellin;
    w(0x1C5C, 4);                  // LEN
    go(OP(TRAP) | c.dwgctl);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++) {
            // The reader must match the pixel width. The 24-bit one yields three bytes, so the top
            // byte of colour 0xFF123456 does not appear in the expected value.
            uint32_t got = c.pw == 0 ? px8(x, y) : c.pw == 1 ? px16(x, y) : c.pw == 2 ? px32(x, y) : px24(x, y);
            ASSERT_EQ(got, c.expect(x, y)) << c.name << " at " << x << "," << y;
        }
    EXPECT_EQ(m->done_count, 1);
    // The command leaves the destination on the line after the last one drawn, so a following
    // trapezoid continues from there.
    EXPECT_EQ(m->ydst, 4u);
    EXPECT_EQ(m->ydst_lin, 4u * PITCH);
}

INSTANTIATE_TEST_SUITE_P(Cases, MgaTrap, ::testing::ValuesIn(trap_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MgaEngine, TrapEmptySpanAndZeroLengthStillCountDone)
{
    w(0x1C24, 0x33);
    // The right edge is exclusive, so equal edges give an empty span on all three lines.
    span(5, 5);
    ydstlen(0, 3);
    go(OP(TRAP) | ATYPE(RPL) | SOLID);
    ydstlen(0, 0);
    span(0, 8);
    go(OP(TRAP) | ATYPE(RPL) | SOLID);
    for (int i = 0; i < 4 * PITCH; i++)
        ASSERT_EQ(vram[i], 0);
    // Commands that draw nothing must count as done all the same, as the counters are the sign of
    // completion.
    EXPECT_EQ(m->done_count, 2);
    EXPECT_EQ(m->trap_count, 2);
}

TEST_F(MgaEngine, TrapLeftEdgeWalksByErrorTerm)
{
    w(0x1C24, 0x44);
    span(10, 12);
    ydstlen(0, 4);
    // After each line a negative error term gains the increment and moves the edge; otherwise it
    // gains the decrement and the edge stays. From -1 the term goes 0, -1, 0, so the left edge is
    // at 10, 9, 9 and 8.
    ar(0, 1);  // left increment
    ar(1, -1); // left error
    ar(2, -1); // left decrement
    wb(0x1C58, 0x02); // sdxl: left edge moves left
    go(OP(TRAP) | ATYPE(RPL) | SOLID);
    const int lefts[4] = {10, 9, 9, 8};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(px8(x, y), x >= lefts[y] && x < 12 ? 0x44 : 0) << x << "," << y;
}

TEST_F(MgaEngine, TrapEdgeWithNegativeIncrementEndsAtOnce)
{
    // The walk only ends when the 32-bit error term wraps; it must not take 2^31 steps.
    span(0, 4);
    ydstlen(0, 2);
    // With both values at -1, each step makes the error term more negative instead of bringing it
    // back to 0.
    ar(0, -1);
    ar(1, -1);
    w(0x1C24, 0x11);
    go(OP(TRAP) | ATYPE(RPL) | SOLID);
    EXPECT_EQ(m->done_count, 1);
    // A non-negative AR1 is the condition on which the walk stops, so the shortcut has to leave
    // the register in that state too.
    EXPECT_GE(m->ar[1], 0);
}

// ---------------------------------------------------------------- lines

TEST_F(MgaEngine, LineDrawsLenPixelsAlongMajorAxis)
{
    w(0x1C24, 0x21);
    xystart(3, 2);
    w(0x1C5C, 5);
    // With increment and decrement both 0 the error term stays at -1, so the line never steps in
    // y. Five pixels from x = 3 end at 7.
    ar(0, 0);
    ar(1, -1);
    ar(2, 0);
    wb(0x1C58, 0x01); // x major, +x
    go(OP(LINE) | ATYPE(RPL) | COPY);
    for (int x = 0; x < 12; x++)
        EXPECT_EQ(px8(x, 2), x >= 3 && x < 8 ? 0x21 : 0) << x;
    // LEN is used as the running pixel counter and is 0 after the line.
    EXPECT_EQ(m->len, 0);
    EXPECT_EQ(m->done_count, 1);
}

TEST_F(MgaEngine, LineAppliesRasterOperation)
{
    std::memset(vram.data(), 0xFF, PITCH);
    w(0x1C24, 0x0F);
    xystart(0, 0);
    w(0x1C5C, 2);
    ar(1, -1);
    wb(0x1C58, 0x01);
    go(OP(LINE) | ATYPE(RSTR) | BOP(6));
    // 0xFF XOR 0x0F is 0xF0. The third pixel keeps 0xFF, because LEN is 2.
    EXPECT_EQ(px8(0, 0), 0xF0);
    EXPECT_EQ(px8(1, 0), 0xF0);
    EXPECT_EQ(px8(2, 0), 0xFF);
}

struct AutoLineCase {
    const char *name;
    int x0, y0, x1, y1;
    // Pixels are listed in drawing order, without the end point.
    std::vector<std::pair<int, int>> pixels;
};

class MgaAutoLine : public MgaEngine, public ::testing::WithParamInterface<AutoLineCase> {};

TEST_P(MgaAutoLine, DrawsBresenhamPixelsWithoutEndPoint)
{
    const AutoLineCase &c = GetParam();
    w(0x1C24, 0x99);
    xystart(c.x0, c.y0);
    xyend(c.x1, c.y1);
    // AUTOLINE needs no error terms or direction bits from the test: it works them out from the
    // start in AR5 and AR6 and the end in AR0 and AR2.
    go(OP(AUTOLINE) | ATYPE(RPL) | COPY);
    std::vector<std::pair<int, int>> got;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            if (px8(x, y))
                got.emplace_back(x, y);
    std::vector<std::pair<int, int>> want = c.pixels;
    // The scan above collects pixels row by row, so the expected list is brought into the same
    // order. This means the drawing order itself is not checked.
    std::sort(want.begin(), want.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(got, want);
    // The start registers must end at the end point, which lets the next AUTOLINE go on from
    // there.
    EXPECT_EQ(m->ar[5], c.x1);
    EXPECT_EQ(m->ar[6], c.y1);
    EXPECT_EQ(m->xdst, c.x1);
    EXPECT_EQ(m->ydst_lin, (uint32_t)(c.y1 * PITCH));
}

// Exact halves round towards the end point. In the shallow case y is 0, 0.5, 1 and 1.5, drawn as
// 0, 1, 1 and 2; in steep_left x is 6, 5.5, 5 and 4.5, drawn as 6, 5, 5 and 4.
INSTANTIATE_TEST_SUITE_P(Cases, MgaAutoLine,
                         ::testing::Values(AutoLineCase{"horizontal", 0, 0, 5, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
                                           AutoLineCase{"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
                                           AutoLineCase{"vertical_up", 3, 5, 3, 2, {{3, 5}, {3, 4}, {3, 3}}},
                                           AutoLineCase{"steep_left", 6, 0, 4, 4, {{6, 0}, {5, 1}, {5, 2}, {4, 3}}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MgaEngine, AutoLinesContinueFromTheEndPoint)
{
    w(0x1C24, 0x01);
    xystart(0, 0);
    xyend(3, 0);
    go(OP(AUTOLINE) | ATYPE(RPL) | COPY);
    // Only the end is written, so the second line starts at (3, 0). The first line left that
    // corner out, and the second draws it as its first pixel, so the corner is drawn exactly once.
    xyend(3, 3);
    go(OP(AUTOLINE) | ATYPE(RPL) | COPY);
    const std::pair<int, int> want[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}};
    for (auto [x, y] : want)
        EXPECT_EQ(px8(x, y), 1) << x << "," << y;
    EXPECT_EQ(px8(3, 3), 0);
}

// AR0-AR6 store the guest's full 32-bit values: an AUTOLINE between the extremes works out its
// differences without overflowing (the sanitizer build checks) and ends at its end point.
TEST_F(MgaEngine, AutoLineFromFullWidthRegisters)
{
    w(0x1C24, 0x01);
    // The distance from INT32_MIN to INT32_MAX needs 33 bits, so the differences do not fit the
    // registers' own type.
    ar(5, INT32_MIN);
    ar(6, INT32_MAX);
    ar(0, INT32_MAX);
    ar(2, INT32_MIN);
    go(OP(AUTOLINE) | ATYPE(RPL) | COPY);
    EXPECT_EQ(m->ar[5], INT32_MAX);
    EXPECT_EQ(m->ar[6], INT32_MIN);
}

// ---------------------------------------------------------------- BITBLT

TEST_F(MgaEngine, BitbltRopTable)
{
    for (int bop = 0; bop < 16; bop++) {
        // Both bytes are written anew on each pass, because the previous blit has replaced the
        // destination.
        vram[10 * PITCH] = 0xCC; // source
        vram[0] = 0xAA;          // destination
        ar(3, 10 * PITCH);
        ar(0, 10 * PITCH);
        ar(5, PITCH);
        span(0, 0);
        ydstlen(0, 1);
        wb(0x1C58, 0);
        go(OP(BITBLT) | ATYPE(RSTR) | BLTMOD(2) | BOP(bop));
        // Source 0xCC and destination 0xAA hold all four bit combinations in each nibble, so the
        // result repeats the operation number in both nibbles. For 6, XOR, 0xCC ^ 0xAA = 0x66 = 6
        // * 0x11.
        EXPECT_EQ(vram[0], bop * 0x11) << "bop " << bop;
    }
}

TEST_F(MgaEngine, BitbltForwardCopiesBlock)
{
    pwidth(1);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            set16((10 + y) * PITCH + x, (uint16_t)(0x100 * y + x + 1));
    // Source addresses count pixels, not bytes, so the same formula serves 8 and 16 bits a pixel.
    ar(3, 10 * PITCH);
    ar(0, 10 * PITCH + 3);
    ar(5, PITCH);
    span(5, 8);
    ydstlen(1, 2);
    wb(0x1C58, 0);
    go(OP(BITBLT) | ATYPE(RPL) | BLTMOD(2) | COPY);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px16(5 + x, 1 + y), 0x100 * y + x + 1);
    // The neighbours on both sides are checked because the right edge of a blit is inclusive: 5 to
    // 8 is exactly the four source pixels.
    EXPECT_EQ(px16(4, 1), 0);
    EXPECT_EQ(px16(9, 1), 0);
}

TEST_F(MgaEngine, BitbltBackwardHandlesOverlap)
{
    // Shift x 0..3 of lines 0-1 right by one: right to left, bottom to top.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            vram[y * PITCH + x] = (uint8_t)(0x10 * (y + 1) + x);
    // Everything starts from the far end: AR3 is the rightmost pixel of the last source line, AR0
    // the leftmost, AR5 steps up a line and YDST is the bottom line. A forward copy would
    // overwrite x = 1 before it had been read and smear the first pixel across the line.
    ar(3, 1 * PITCH + 3);
    ar(0, 1 * PITCH + 0);
    ar(5, -PITCH);
    span(1, 4);
    ydstlen(1, 2);
    wb(0x1C58, 0x05); // scanleft, sdy
    go(OP(BITBLT) | ATYPE(RPL) | BLTMOD(2) | COPY);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px8(x + 1, y), 0x10 * (y + 1) + x) << x << "," << y;
    EXPECT_EQ(px8(0, 0), 0x10);
}

TEST_F(MgaEngine, BitbltMonochromeExpansionAndTransparentBackground)
{
    vram[0x8000] = 0xA5; // bits 0..7 = 1,0,1,0,0,1,0,1
    w(0x1C24, 0x77);
    w(0x1C20, 0x22);
    for (uint32_t transc : {0u, TRANSC}) {
        std::memset(vram.data(), 0, PITCH);
        // Monochrome sources are addressed in bits, hence the factor 8, and AR0 points to the last
        // bit of the line. The lowest bit of a byte is the leftmost pixel.
        ar(3, 0x8000 * 8);
        ar(0, 0x8000 * 8 + 7);
        ar(5, 8);
        span(0, 7);
        ydstlen(0, 1);
        go(OP(BITBLT) | ATYPE(RPL) | BLTMOD(0) | COPY | transc);
        for (int x = 0; x < 8; x++) {
            bool one = (0xA5 >> x) & 1;
            // A zero bit draws the background colour 0x22, unless TRANSC is set; then the cleared
            // destination shows through.
            EXPECT_EQ(px8(x, 0), one ? 0x77 : (transc ? 0 : 0x22)) << x;
        }
    }
}

TEST_F(MgaEngine, BitbltTransparencyPatternOnColourCopy)
{
    // The source is one constant value, so the gaps in the result can only come from the
    // transparency pattern.
    std::memset(&vram[10 * PITCH], 0x5E, 8);
    ar(3, 10 * PITCH);
    ar(0, 10 * PITCH + 7);
    ar(5, PITCH);
    span(0, 7);
    ydstlen(0, 1);
    go(OP(BITBLT) | ATYPE(RPL) | BLTMOD(2) | COPY | TRANS(7)); // sellin 0: only x & 3 == 0
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(px8(x, 0), (x & 3) == 0 ? 0x5E : 0) << x;
}

TEST_F(MgaEngine, FbitbltSkipsRestOfLineAtSourceEnd)
{
    for (int x = 0; x < 8; x++)
        vram[10 * PITCH + x] = (uint8_t)(x + 1);
    ar(3, 10 * PITCH);
    ar(0, 10 * PITCH + 2); // three source pixels a line
    ar(5, PITCH);
    span(0, 5);
    ydstlen(0, 1);
    // The destination is six pixels wide but the source line ends after three. The last three stay
    // untouched instead of being fed from further source data.
    go(OP(FBITBLT) | ATYPE(RPL));
    const uint8_t want[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(px8(x, 0), want[x]) << x;
}

TEST_F(MgaEngine, BitbltPaletteLoadFromVram)
{
    set16(0x1000, 0xF800);
    set16(0x1001, 0x07E0);
    pwidth(1, 1u << 29);
    ar(3, 0x1000);
    // The line field is the palette index and wraps after 0xFF, so the second entry lands in 0.
    // Components move to the top of their byte: 5-bit red 31 becomes 0xF8 and 6-bit green 63
    // becomes 0xFC.
    ydstlen(0xFF, 2); // entries 0xFF, then 0x00
    go(OP(BITBLT) | ATYPE(RPL));
    EXPECT_EQ(m->tlut[0xFF][0], 0xF8);
    EXPECT_EQ(m->tlut[0xFF][1], 0);
    EXPECT_EQ(m->tlut[0][1], 0xFC);
    EXPECT_EQ(m->tlut[0][0], 0);
    // A palette load must leave the frame alone, although it runs as an ordinary BITBLT.
    for (int i = 0; i < 2 * PITCH; i++)
        ASSERT_EQ(vram[i], 0);
}

// ---------------------------------------------------------------- shaded and depth

TEST_F(MgaEngine, GouraudTrapInterpolatesColours)
{
    pwidth(2);
    span(0, 4);
    ydstlen(0, 3);
    // Red begins at 0x10 and grows by 0x10 a pixel, so each line reads 0x10, 0x20, 0x30, 0x40 and
    // restarts from the left edge. Blue is 0, 8 and 16 on the three lines.
    dr(4, 0x10 << 15);  // red start
    dr(6, 0x10 << 15);  // red per pixel
    dr(7, 0);
    dr(8, 0x40 << 15);  // green constant
    dr(10, 0);
    dr(11, 0);
    dr(12, 0);          // blue per line
    dr(14, 0);
    dr(15, 0x08 << 15);
    go(OP(TRAP) | ATYPE(I));
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px32(x, y), (uint32_t)((0x10 * (x + 1)) << 16 | 0x40 << 8 | 8 * y)) << x << "," << y;
    EXPECT_EQ(px32(4, 0), 0u);
}

TEST_F(MgaEngine, ShadedTrapEdgeStepAndLineStartCorrection)
{
    // The shaded edge step always adds the decrement, so the left edge moves every line, and
    // the line-start colour follows the moved edge.
    pwidth(2);
    span(10, 12);
    ydstlen(0, 4);
    ar(0, 1);
    ar(1, -1);
    // These are the edge values of TrapLeftEdgeWalksByErrorTerm. There the error term rests on
    // every other line; here the extra decrement makes it negative again each time.
    ar(2, -1);
    wb(0x1C58, 0x02);
    dr(4, 0x40 << 15);
    dr(6, 0x10 << 15);
    go(OP(TRAP) | ATYPE(I));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 14; x++) {
            uint32_t want = x >= 10 - y && x < 12 ? (uint32_t)(0x40 + 0x10 * (x - 10)) << 16 : 0;
            ASSERT_EQ(px32(x, y), want) << x << "," << y;
        }
}

TEST_F(MgaEngine, ShadedComponentSaturationBit)
{
    pwidth(2);
    span(0, 1);
    ydstlen(0, 1);
    // This is 0x100 << 15, one step past the largest component, and is expected to show as 0.
    // Green gets 0xFF << 15, the largest value that still displays in full.
    dr(4, 0x00800000);
    dr(8, 0x007F8000);
    go(OP(TRAP) | ATYPE(I));
    EXPECT_EQ(px32(0, 0), 0x0000FF00u);
}

TEST_F(MgaEngine, Shaded16bppUndithered)
{
    pwidth(1, 1u << 30); // dither_mode 1: plain 5:6:5
    span(0, 1);
    ydstlen(0, 1);
    dr(4, 0xFF << 15);
    dr(8, 0x80 << 15);
    dr(12, 0x08 << 15);
    go(OP(TRAP) | ATYPE(I));
    // The components are cut to 5, 6 and 5 bits by dropping low bits: 31, 32 and 1.
    EXPECT_EQ(px16(0, 0), (0xFF >> 3) << 11 | (0x80 >> 2) << 5 | 1);
}

TEST_F(MgaEngine, ShadedTrapAt8bppWritesBlackAndDepth)
{
    // The frame is filled first, so that a written black pixel can be told from one that was
    // skipped.
    std::memset(vram.data(), 0x5A, PITCH);
    w(0x1C0C, ZORG);
    span(0, 2);
    ydstlen(0, 1);
    // No depth step is set, so both pixels store the same depth.
    dr(0, 0x1234 << 15);
    dr(4, 0xFF << 15);
    go(OP(TRAP) | ATYPE(ZI));
    EXPECT_EQ(px8(0, 0), 0);
    EXPECT_EQ(px8(1, 0), 0);
    EXPECT_EQ(px8(2, 0), 0x5A);
    EXPECT_EQ(zat(0, 0), 0x1234);
    EXPECT_EQ(zat(1, 0), 0x1234);
}

struct ZCase {
    const char *name;
    int zmode, atype;
    uint16_t stored, z;
    bool drawn;
};

class MgaDepth : public MgaEngine, public ::testing::WithParamInterface<ZCase> {};

TEST_P(MgaDepth, TestsAndWritesDepth)
{
    const ZCase &c = GetParam();
    pwidth(2);
    w(0x1C0C, ZORG);
    setz(0, 1, c.stored);
    span(0, 1);
    ydstlen(1, 1);
    dr(0, (int32_t)c.z << 15);
    dr(4, 0xFF << 15);
    go(OP(TRAP) | ATYPE(c.atype) | ZMODE(c.zmode));
    EXPECT_EQ(px32(0, 1), c.drawn ? 0xFF0000u : 0u);
    uint16_t want_z = c.drawn && c.atype == ZI ? c.z : c.stored;
    EXPECT_EQ(zat(0, 1), want_z);
}

// Most cases use equal depths, the value at which strict and inclusive comparisons part: less
// fails and less-or-equal passes on 0x1000 against 0x1000.
INSTANTIATE_TEST_SUITE_P(Cases, MgaDepth,
                         ::testing::Values(ZCase{"less_pass", 4, ZI, 0x1000, 0x0FFF, true},
                                           ZCase{"less_fail", 4, ZI, 0x1000, 0x1000, false},
                                           ZCase{"always_pass", 0, ZI, 0x1000, 0x1000, true},
                                           ZCase{"always_pass_high", 0, ZI, 0x1000, 0x2000, true},
                                           ZCase{"equal", 2, ZI, 0x1000, 0x1000, true},
                                           ZCase{"not_equal_fail", 3, ZI, 0x1000, 0x1000, false},
                                           ZCase{"lequal", 5, ZI, 0x1000, 0x1000, true},
                                           ZCase{"greater_fail", 6, ZI, 0x1000, 0x1000, false},
                                           ZCase{"gequal", 7, ZI, 0x1000, 0x1000, true},
                                           ZCase{"atype_i_tests_no_write", 4, I, 0x1000, 0x0FFF, true},
                                           ZCase{"atype_i_fails", 4, I, 0x1000, 0x2000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MgaEngine, NegativeDepthAccumulatorGivesZero)
{
    w(0x1C0C, ZORG);
    setz(0, 0, 0x7777);
    span(0, 1);
    ydstlen(0, 1);
    // A plain shift of -5 by 15 bits would give -1, stored as 0xFFFF, the farthest depth. The
    // accumulator has to be held at 0 instead.
    dr(0, -5);
    go(OP(TRAP) | ATYPE(ZI));
    EXPECT_EQ(zat(0, 0), 0);
}

TEST_F(MgaEngine, ShadedLine16bpp)
{
    pwidth(1);
    w(0x1C0C, ZORG);
    xystart(1, 0);
    w(0x1C5C, 3);
    ar(1, -1);
    wb(0x1C58, 0x01);
    dr(0, 0x100 << 15);
    dr(2, 0x100 << 15);
    // Shifting by 18 is 15 fraction bits plus the 3 bits that 5-bit red loses. The component is
    // then a multiple of 8, and a dither offset of at most 6 cannot raise it to the next level.
    dr(4, 4 << 18);  // red 4
    dr(6, 1 << 18);  // +1 a pixel
    go(OP(LINE) | ATYPE(ZI));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(px16(1 + i, 0), (4 + i) << 11) << i;
        // The depth step is added after each pixel, giving 0x100, 0x200 and 0x300.
        EXPECT_EQ(zat(1 + i, 0), 0x100 * (i + 1)) << i;
    }
    EXPECT_EQ(px16(4, 0), 0);
}

// ---------------------------------------------------------------- textures

class MgaTexture : public MgaEngine {
protected:
    static constexpr uint32_t TEXORG = 0x40000;
    void SetUp() override
    {
        MgaEngine::SetUp();
        pwidth(2);
        // 8x8 5:6:5 texture, texel (s, t) = s | t << 8 (marker values).
        for (int t = 0; t < 8; t++)
            for (int s = 0; s < 8; s++)
                set16(TEXORG / 2 + t * 8 + s, (uint16_t)texel(s, t));
        w(0x2C24, TEXORG);
        // The upper field is the coordinate mask: 7 wraps s and t to the eight texels of a side.
        w(0x2C28, 3 | 7 << 18);
        w(0x2C2C, 3 | 7 << 18);
        w(0x2C34, 0x0000FFFF); // colour key never hits
    }
    // Red and blue both depend on s and green on t, so every texel has its own value. Texel (2, 3)
    // is red 9, green 24, blue 2, or 0x4B02.
    static uint32_t texel(int s, int t) { return (uint32_t)((s * 4 + 1) << 11 | (t * 8) << 5 | s); }
    static uint32_t as_rgb(uint32_t w)
    {
        // Components are widened by shifting only, with zero low bits. 0x4B02 becomes 0x486010.
        return ((w >> 8) & 0xF8) << 16 | ((w >> 3) & 0xFC) << 8 | ((w << 3) & 0xFF);
    }
    // Linear coordinates: one texel per pixel along s from s0, row t0.
    void linear_span(int32_t s0, int t0, int count, uint32_t ctl_extra)
    {
        // The low bits select the texel format, 3 being 5:6:5. Bit 21 turns off the perspective
        // division, and one texel is then 1 << 17 in the TMR registers.
        w(0x2C30, 3 | 1u << 21 | 0x41000000 | ctl_extra);
        tmr(6, s0 << 17);
        tmr(0, 1 << 17);
        tmr(7, t0 << 17);
        tmr(2, 0);
        tmr(1, 0);
        tmr(3, 0);
        span(0, count);
        ydstlen(0, 1);
        go(OP(TEXTURE_TRAP) | ATYPE(I));
    }
};

TEST_F(MgaTexture, SpanFetchesExpectedTexels)
{
    linear_span(2, 3, 4, 0);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px32(x, 0), as_rgb(texel(2 + x, 3))) << x;
    EXPECT_EQ(px32(4, 0), 0u);
    EXPECT_EQ(m->done_count, 1);
}

TEST_F(MgaTexture, WrapsOrClampsS)
{
    linear_span(9, 0, 1, 0);
    EXPECT_EQ(px32(0, 0), as_rgb(texel(1, 0)));
    // Wrapping takes 9 & 7 = 1, while bit 28 holds the coordinate at the last texel, 7.
    linear_span(9, 0, 1, 1u << 28);
    EXPECT_EQ(px32(0, 0), as_rgb(texel(7, 0)));
}

TEST_F(MgaTexture, ZeroQMapsToFirstTexel)
{
    w(0x2C30, 3 | 0x41000000);
    tmr(6, 5 << 17);
    tmr(7, 5 << 17);
    // With q at 0 there is no quotient, and the texel must be (0, 0) whatever s and t are. The
    // step in TMR0 shows that the second pixel does not move either.
    tmr(8, 0);
    tmr(0, 1 << 20);
    span(0, 2);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    EXPECT_EQ(px32(0, 0), as_rgb(texel(0, 0)));
    EXPECT_EQ(px32(1, 0), as_rgb(texel(0, 0)));
}

TEST_F(MgaTexture, PerspectiveDivision)
{
    // q = 2^28: r = 2^32 / q = 16; s' = s * 16 >> 33, t' likewise.
    w(0x2C30, 3 | 0x41000000);
    // Traced through: (3 << 29) * 16 >> 33 is 3, and (1 << 30) * 16 >> 33 is 2, hence texel (3,
    // 2).
    tmr(6, 3 << 29);
    tmr(7, 1 << 30);
    tmr(8, 1 << 28);
    span(0, 1);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    EXPECT_EQ(px32(0, 0), as_rgb(texel(3, 2)));
}

TEST_F(MgaTexture, ColourKeySkipsOrDrawsShaded)
{
    // The low half is the key and the high half the mask of compared bits.
    w(0x2C34, 0xFFFF0000 | texel(2, 0)); // key = texel (2, 0)
    dr(4, 0x11 << 15);
    dr(8, 0x22 << 15);
    dr(12, 0x33 << 15);
    linear_span(1, 0, 3, 0);
    EXPECT_EQ(px32(0, 0), as_rgb(texel(1, 0)));
    EXPECT_EQ(px32(1, 0), 0u); // skipped
    EXPECT_EQ(px32(2, 0), as_rgb(texel(3, 0)));
    w(0x2C30, 0); // decal mode 0x01000000 below
    // Without bit 30 a keyed pixel is no longer skipped but takes the interpolated colour from the
    // DR registers.
    w(0x2C30, 3 | 1u << 21 | 0x01000000);
    tmr(6, 1 << 17);
    span(0, 3);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    EXPECT_EQ(px32(1, 0), 0x112233u);
}

TEST_F(MgaTexture, ModulateAndPaletteFormats)
{
    // Modulation: full white shading leaves texel * 255 >> 8.
    dr(4, 0xFF << 15);
    dr(8, 0xFF << 15);
    dr(12, 0xFF << 15);
    w(0x2C30, 3 | 1u << 21 | 0x20000000);
    tmr(6, 4 << 17);
    tmr(7, 0);
    span(0, 1);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    uint32_t t = as_rgb(texel(4, 0));
    // Multiplying by 255 and dropping 8 bits darkens slightly: red 136 becomes 135 and blue 32
    // becomes 31.
    uint32_t want = (((t >> 16) & 0xFF) * 255 >> 8) << 16 | (((t >> 8) & 0xFF) * 255 >> 8) << 8 | ((t & 0xFF) * 255 >> 8);
    EXPECT_EQ(px32(0, 0), want);

    // 4-bit format with palette bank 3: nibble 0x5 at s = 1 (high nibble) -> entry 0x35.
    vram[TEXORG] = 0x5A;
    m->tlut[0x35][0] = 0x12, m->tlut[0x35][1] = 0x34, m->tlut[0x35][2] = 0x56;
    m->tlut[0x3A][0] = 0x9A, m->tlut[0x3A][1] = 0xBC, m->tlut[0x3A][2] = 0xDE;
    w(0x2C30, 0x30 | 1u << 21 | 0x41000000);
    tmr(6, 0);
    tmr(0, 1 << 17);
    span(0, 2);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    EXPECT_EQ(px32(0, 0), 0x9ABCDEu);
    EXPECT_EQ(px32(1, 0), 0x123456u);
}

TEST_F(MgaTexture, TexelAddressesStayInVideoMemory)
{
    // Base and coordinates lead far outside the buffer, so texel addresses have to wrap into video
    // memory before the fetch. Only completion is asserted; a stray read would show up only under
    // a memory checker.
    w(0x2C24, 0xFFFFFFF0); // far beyond 1 MB
    w(0x2C28, 10 | 0x7FF << 18);
    linear_span(0x7F0, 0, 8, 0);
    EXPECT_EQ(m->done_count, 1);
}

// ---------------------------------------------------------------- ILOAD and IDUMP

TEST_F(MgaEngine, IloadFrameFormat8bppDropsRestOfWordAtLineEnd)
{
    span(0, 2);
    ydstlen(1, 2);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY);
    // An image load returns from go() still busy, because it draws only as data words arrive.
    EXPECT_EQ(m->busy, 1);
    w(0x1C30, 0x99332211); // SRC0 as data
    w(0x1C54, 0x88665544); // DMAPAD as data
    EXPECT_EQ(m->busy, 0);
    EXPECT_EQ(m->done_count, 1);
    const uint8_t want[2][4] = {{0x11, 0x22, 0x33, 0}, {0x44, 0x55, 0x66, 0}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px8(x, 1 + y), want[y][x]) << x << "," << y;
    w(0x1C30, 0x77777777); // no transfer running: nothing drawn
    EXPECT_EQ(px8(0, 3), 0);
}

TEST_F(MgaEngine, IloadFrameFormat16bppOddWidth)
{
    pwidth(1);
    span(0, 2);
    ydstlen(0, 1);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY);
    blit_iload_write(m, 0x22221111);
    // The third pixel takes the low half of this word; the high half lies past the line end and is
    // dropped.
    blit_iload_write(m, 0x44443333);
    EXPECT_EQ(px16(0, 0), 0x1111);
    EXPECT_EQ(px16(1, 0), 0x2222);
    EXPECT_EQ(px16(2, 0), 0x3333);
    EXPECT_EQ(px16(3, 0), 0);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, IloadFrameFormat24bppPacksFourPixelsInThreeWords)
{
    pwidth(3);
    span(0, 3);
    ydstlen(0, 1);
    // TRANS(15) and TRANSC would normally suppress pixels, but all four are expected here: this
    // 24-bit load ignores both.
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY | TRANS(15) | TRANSC);
    // Pixels straddle the words: the second takes 0x44 from the first word and 0x55 and 0x66 from
    // the next, giving 0x665544.
    for (uint32_t word : {0x44332211u, 0x88776655u, 0xCCBBAA99u})
        blit_iload_write(m, word);
    EXPECT_EQ(px24(0, 0), 0x332211u);
    EXPECT_EQ(px24(1, 0), 0x665544u);
    EXPECT_EQ(px24(2, 0), 0x998877u);
    EXPECT_EQ(px24(3, 0), 0xCCBBAAu);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, IloadColourKeySkipsKeyedPixels)
{
    std::memset(vram.data(), 0xEE, 4);
    w(0x1C20, 0xFF); // K mask
    w(0x1C24, 0x10); // K key
    span(0, 3);
    ydstlen(0, 1);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY | TRANSC);
    // Bytes are used from the lowest up: 0x20, 0x10, 0x10, 0x20. The two equal to the key leave
    // the old 0xEE in place.
    blit_iload_write(m, 0x20101020);
    const uint8_t want[4] = {0x20, 0xEE, 0xEE, 0x20};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px8(x, 0), want[x]) << x;
}

TEST_F(MgaEngine, IloadMonochromeLinearOrPerLine)
{
    w(0x1C24, 0x01);
    w(0x1C20, 0x02);
    span(0, 7);
    // Linear clear: each word is one line of 8 pixels, the other 24 bits dropped.
    ydstlen(0, 2);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(0) | COPY);
    // Bits count from the lowest, so 0x0F makes the left four pixels foreground and the right four
    // background.
    blit_iload_write(m, 0xFFFFFF0F);
    blit_iload_write(m, 0x000000F0);
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(px8(x, 0), x < 4 ? 1 : 2) << x;
        EXPECT_EQ(px8(x, 1), x < 4 ? 2 : 1) << x;
    }
    EXPECT_EQ(m->busy, 0);
    // Linear set: one word draws four lines.
    std::memset(vram.data(), 0, VRAM);
    ydstlen(4, 4);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(0) | COPY | LINEAR | TRANSC);
    // The four bytes are used one per line from the lowest up: 0x03, 0xFF, 0x01, 0x80. With TRANSC
    // zero bits are skipped and read as the cleared 0.
    blit_iload_write(m, 0x8001FF03);
    EXPECT_EQ(m->busy, 0);
    const uint8_t rows[4] = {0x03, 0xFF, 0x01, 0x80};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(px8(x, 4 + y), (rows[y] >> x) & 1 ? 1 : 0) << x << "," << y;
}

TEST_F(MgaEngine, IloadMonochromeMsbFirstByteOrder)
{
    w(0x1C24, 0x01);
    span(0, 7);
    ydstlen(0, 1);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(4) | COPY | TRANSC);
    blit_iload_write(m, 0x000000C1); // byte 0 = 0xC1, most significant bit first
    const uint8_t want[8] = {1, 1, 0, 0, 0, 0, 0, 1};
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(px8(x, 0), want[x]) << x;
}

TEST_F(MgaEngine, Iload32bitRgb)
{
    pwidth(2);
    span(2, 3);
    ydstlen(0, 1);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(7) | COPY);
    // Each word is one pixel, so two words fill x = 2 and 3 and end the load.
    blit_iload_write(m, 0x00123456);
    blit_iload_write(m, 0x00ABCDEF);
    EXPECT_EQ(px32(2, 0), 0x123456u);
    EXPECT_EQ(px32(3, 0), 0xABCDEFu);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, IloadPaletteLoad)
{
    pwidth(1, 1u << 29);
    ydstlen(0x10, 3);
    go(OP(ILOAD) | ATYPE(RPL));
    blit_iload_write(m, 0x07E0F800); // entries 0x10 red, 0x11 green
    blit_iload_write(m, 0xFFFF001F); // entry 0x12 blue; high half ignored
    EXPECT_EQ(m->busy, 0);
    EXPECT_EQ(m->tlut[0x10][0], 0xF8);
    EXPECT_EQ(m->tlut[0x11][1], 0xFC);
    EXPECT_EQ(m->tlut[0x11][0], 0);
    EXPECT_EQ(m->tlut[0x12][2], 0xF8);
    // The count of three ends the load in the middle of the second word, so the next entry must
    // still be untouched.
    EXPECT_EQ(m->tlut[0x13][0], 0);
    EXPECT_EQ(m->done_count, 1);
}

TEST_F(MgaEngine, IloadScaleYuvConversion)
{
    // One destination pixel per source pixel: AR2 = width, AR6 = AR2 + fxleft - fxright.
    auto load = [&](int pw, uint32_t word) {
        std::memset(vram.data(), 0, 4 * PITCH * 4);
        pwidth(pw);
        span(0, 4);
        ydstlen(0, 1);
        ar(2, 4);
        // AR6 is 4 + 0 - 4 = 0 for a span from 0 to 4.
        ar(6, 0);
        go(OP(ILOAD_SCALE) | ATYPE(RPL) | BLTMOD(14) | COPY);
        blit_iload_write(m, word);
    };
    load(2, 0x8010'80EB); // Y0 235, U 128, Y1 16, V 128: both pixels carry Y0
    EXPECT_EQ(px32(0, 0), 0xFEFEFEu);
    EXPECT_EQ(px32(1, 0), 0xFEFEFEu);
    // Luma is scaled as (298 * Y - 4768) >> 8: 16 gives 0, while 255 gives 278 and is clamped to
    // 255.
    load(1, 0x80FF'8010); // Y0 16 (black), Y1 255 (white after clamping)
    EXPECT_EQ(px16(0, 0), 0);
    EXPECT_EQ(px16(1, 0), 0xFFFF);
    // One word holds two pixels and the line has four, so the load still waits for another word.
    EXPECT_EQ(m->busy, 1);
    blit_iload_write(m, 0x80EB'80EB);
    EXPECT_EQ(m->busy, 0); // x reached fxright (exclusive)
    EXPECT_EQ(m->ar[6], 4 + 0 - 4);
}

TEST_F(MgaEngine, IloadHighvBlendsWordPairs)
{
    pwidth(2);
    span(0, 1);
    ydstlen(0, 1);
    ar(2, 0x10000); // f = 0 before the first step... every pixel consumes a source pixel
    // One step of 0x10000 takes this to 0xF000, whose top four fraction bits are the blend weight
    // 15.
    ar(6, -0x10000 + 0xF000);
    w(0x1C5C, 0x80000001); // LEN 1, beta 8: average
    go(OP(ILOAD_HIGHV) | ATYPE(RPL) | BLTMOD(14) | COPY);
    blit_iload_write(m, 0x8000'8000); // first of the pair: stored only
    EXPECT_EQ(px32(0, 0), 0u);
    blit_iload_write(m, 0x80EB'80EB);
    // averaged Y = 117; f = 15: 15/16 of the source pixel
    int cy = (298 * 117 - 4768) >> 8;
    uint32_t c = (uint32_t)(cy * 15) >> 4;
    EXPECT_EQ(px32(0, 0), c << 16 | c << 8 | c);
}

TEST_F(MgaEngine, IdumpReturnsPixelsPerLine)
{
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 5; x++)
            vram[(20 + y) * PITCH + x] = (uint8_t)(0x10 * y + x + 1);
    ar(3, 20 * PITCH);
    ar(0, 20 * PITCH + 4);
    ar(5, PITCH);
    span(0, 4);
    ydstlen(0, 2);
    go(OP(IDUMP) | ATYPE(RPL) | BLTMOD(2));
    EXPECT_EQ(m->done_count, 0);
    // Five pixels a line take two words. The second holds only the fifth pixel, padded with zeros,
    // and the next line starts in a new word.
    EXPECT_EQ(blit_idump_read(m), 0x04030201u);
    EXPECT_EQ(blit_idump_read(m), 0x00000005u);
    EXPECT_EQ(blit_idump_read(m), 0x14131211u);
    EXPECT_EQ(blit_idump_read(m), 0x00000015u);
    EXPECT_EQ(m->busy, 0);
    EXPECT_EQ(m->done_count, 1);
    // Once the dump has ended, further reads return all ones and leave the counters alone.
    EXPECT_EQ(blit_idump_read(m), 0xFFFFFFFFu);
}

TEST_F(MgaEngine, Idump24bppSpillsLastWordOfLine)
{
    pwidth(3);
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(&vram[3 * 20 * PITCH], bytes, 6);
    std::memcpy(&vram[3 * 21 * PITCH], bytes + 6, 6);
    ar(3, 20 * PITCH);
    ar(0, 20 * PITCH + 1);
    ar(5, PITCH);
    span(0, 1);
    ydstlen(0, 2);
    go(OP(IDUMP) | ATYPE(RPL) | BLTMOD(2));
    EXPECT_EQ(blit_idump_read(m), 0x04030201u);
    // A line has two pixels, or six bytes: one full word, then the two remaining bytes padded with
    // zeros.
    EXPECT_EQ(blit_idump_read(m), 0x00000605u);
    EXPECT_EQ(blit_idump_read(m), 0x0A090807u);
    // All pixels of the last line have been fetched by now, but the dump must stay busy until the
    // leftover bytes are read.
    EXPECT_EQ(m->busy, 1);
    EXPECT_EQ(blit_idump_read(m), 0x00000C0Bu);
    EXPECT_EQ(m->busy, 0);
    EXPECT_EQ(m->done_count, 1);
}

TEST_F(MgaEngine, IloadThenIdumpRoundTrip32bpp)
{
    pwidth(2);
    const uint32_t words[6] = {0x01020304, 0x05060708, 0x090A0B0C, 0x11223344, 0x55667788, 0x99AABBCC};
    span(0, 2);
    ydstlen(30, 2);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY);
    for (uint32_t v : words)
        blit_iload_write(m, v);
    EXPECT_EQ(px32(0, 30), words[0]);
    EXPECT_EQ(px32(2, 31), words[5]);
    ar(3, 30 * PITCH);
    ar(0, 30 * PITCH + 2);
    ar(5, PITCH);
    // The dump takes its source lines from AR3 and AR5, so only the length matters here. The width
    // comes from the span set for the load.
    ydstlen(0, 2);
    go(OP(IDUMP) | ATYPE(RPL) | BLTMOD(2));
    for (uint32_t v : words)
        EXPECT_EQ(blit_idump_read(m), v);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, TransfersStayInsideVideoMemory)
{
    pwidth(2);
    w(0x1C94, 0xFFFFFF00); // YDSTORG near the top of the address space
    span(0, 7);
    ydstlen(0x7FFF, 2);
    // This mode takes one word a pixel, so 16 words finish two lines of eight. The start address
    // wraps into the 1 MB buffer, and the test checks only that the load ends.
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(7) | COPY);
    for (int i = 0; i < 16; i++)
        blit_iload_write(m, 0xAAAAAAAA);
    EXPECT_EQ(m->busy, 0);
    // The source starts at the largest signed address, so the next pixel is already past the
    // 32-bit signed range.
    ar(3, 0x7FFFFFFF);
    ar(0, -1);
    ydstlen(0, 1);
    go(OP(IDUMP) | ATYPE(RPL) | BLTMOD(7));
    for (int i = 0; i < 8; i++)
        blit_idump_read(m);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, BitbltPatternSourceRepeatsEightByEightBlock)
{
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            vram[0x1000 + 32 * r + c] = (uint8_t)(r * 8 + c + 1);
    ar(3, 0x1000);
    span(0, 15);
    ydstlen(0, 9);
    go(OP(BITBLT) | ATYPE(RPL) | BLTMOD(2) | COPY | (1u << 29));
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(px8(x, y), (y & 7) * 8 + (x & 7) + 1) << x << "," << y;
}

TEST_F(MgaEngine, Shaded16bppDitheredByColumnAndLine)
{
    pwidth(1); // dither_mode 0
    span(0, 2);
    ydstlen(0, 2);
    dr(4, 12 << 15);
    dr(8, 12 << 15);
    dr(12, 12 << 15);
    go(OP(TRAP) | ATYPE(I));
    auto pix = [](int r5, int g6, int b5) { return r5 << 11 | g6 << 5 | b5; };
    // The table offset is chosen by column and line: 0 and 6 on the first line, 4 and 2 on the
    // second. 12 then becomes 1, 2, 2, 1 in red and blue, while green is 3 throughout.
    EXPECT_EQ(px16(0, 0), pix(1, 3, 1));
    EXPECT_EQ(px16(1, 0), pix(2, 3, 2));
    EXPECT_EQ(px16(0, 1), pix(2, 3, 2));
    EXPECT_EQ(px16(1, 1), pix(1, 3, 1));
}

TEST_F(MgaTexture, Format2AlphaKeyAndFormat1Palette)
{
    const uint32_t texel_a = 0x8000 | 0x7C00; // alpha bit, red 0x1F
    const uint32_t texel_b = 0x03E0;          // no alpha bit, green 0x1F
    set16(TEXORG / 2 + 0, (uint16_t)texel_a);
    set16(TEXORG / 2 + 1, (uint16_t)texel_b);
    dr(4, 0x11 << 15);
    dr(8, 0x22 << 15);
    dr(12, 0x33 << 15);
    // Mode 0: the alpha key (mask 1, key 1) hits on texel_a, which draws the shaded colour.
    w(0x2C30, 2 | 1u << 21 | 1u << 25 | 1u << 26);
    tmr(0, 1 << 17);
    tmr(6, 0);
    tmr(7, 0);
    span(0, 2);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    EXPECT_EQ(px32(0, 0), 0x112233u);
    EXPECT_EQ(px32(1, 0), 0x00F800u);

    // Index textures of this format take one byte a texel, so the second row starts 8 bytes after
    // the first.
    vram[TEXORG + 8] = 0x42; // 8-bit index at (0, 1)
    m->tlut[0x42][0] = 1, m->tlut[0x42][1] = 2, m->tlut[0x42][2] = 3;
    w(0x2C30, 1 | 1u << 21 | 0x41000000);
    tmr(6, 0);
    tmr(7, 1 << 17);
    span(0, 1);
    ydstlen(0, 1);
    go(OP(TEXTURE_TRAP) | ATYPE(I));
    EXPECT_EQ(px32(0, 0), 0x010203u);
}

TEST_F(MgaEngine, IloadBu24RgbAt32bpp)
{
    pwidth(2);
    // Filling with 0xFF shows that each drawn pixel also gets a zero top byte, which the
    // three-byte source does not supply.
    std::memset(vram.data(), 0xFF, 4 * 4);
    span(0, 3);
    ydstlen(0, 1);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(15) | COPY);
    for (uint32_t word : {0x44332211u, 0x88776655u, 0xCCBBAA99u})
        blit_iload_write(m, word);
    EXPECT_EQ(px32(0, 0), 0x332211u);
    EXPECT_EQ(px32(1, 0), 0x665544u);
    EXPECT_EQ(px32(2, 0), 0x998877u);
    EXPECT_EQ(px32(3, 0), 0xCCBBAAu);
    EXPECT_EQ(m->busy, 0);
}

// ILOAD_HIGH with a half step: each source pixel covers two destination pixels, blended with
// the previous one; ILOAD_HIGHV with beta 16 passes the first word of a pair unchanged.
TEST_F(MgaEngine, IloadHighFiltersAndHighvPassesFirstWord)
{
    for (int op : {ILOAD_HIGH, ILOAD_HIGHV}) {
        std::memset(vram.data(), 0, 4 * PITCH);
        pwidth(2);
        span(0, 3);
        w(0x1C5C, 1); // LEN 1, beta 16
        w(0x1C90, 0);
        ar(2, 0x8000);
        ar(6, -0x10000);
        go(OP(op) | ATYPE(RPL) | BLTMOD(14) | COPY);
        if (op == ILOAD_HIGHV)
            blit_iload_write(m, 0x801080EB);
        // For ILOAD_HIGHV this is the second word of the pair. Beta 16 gives all the weight to the
        // first, so its content must not show.
        blit_iload_write(m, op == ILOAD_HIGHV ? 0x12345678 : 0x801080EB); // Y0 235, Y1 16
        // The source pixels are 254 and 0, and the one before the line is 0. Half steps give 0,
        // halfway to 254, 254, then halfway to 0.
        const uint32_t grey[4] = {0, 127, 254, 127};
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px32(x, 0), grey[x] * 0x010101u) << op << " x " << x;
        EXPECT_EQ(m->busy, 0);
        // At the line end AR6 is loaded anew as AR2 + fxleft - fxright, and the stored previous
        // pixel is cleared so it cannot bleed into the next line.
        EXPECT_EQ(m->ar[6], 0x8000 - 3);
        EXPECT_EQ(m->hv_prev[0], 0u);
    }
}

TEST_F(MgaEngine, Idump24bppLinearPacksAcrossLines)
{
    pwidth(3);
    for (int i = 0; i < 6; i++) {
        vram[3 * 20 * PITCH + i] = (uint8_t)(i + 1);
        vram[3 * 21 * PITCH + i] = (uint8_t)(i + 7);
    }
    ar(3, 20 * PITCH);
    ar(0, 20 * PITCH + 1);
    ar(5, PITCH);
    span(0, 1);
    ydstlen(0, 2);
    go(OP(IDUMP) | ATYPE(RPL) | BLTMOD(2) | LINEAR);
    EXPECT_EQ(blit_idump_read(m), 0x04030201u);
    EXPECT_EQ(blit_idump_read(m), 0x08070605u);
    EXPECT_EQ(blit_idump_read(m), 0x0C0B0A09u);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, WordsAndReadsOfTheWrongTransferAreDropped)
{
    span(0, 3);
    ydstlen(0, 1);
    go(OP(IDUMP) | ATYPE(RPL) | BLTMOD(2));
    // A data word during a dump must neither draw nor end the dump.
    blit_iload_write(m, 0x12345678);
    EXPECT_EQ(m->busy, 1);
    EXPECT_EQ(px8(0, 0), 0);
    EXPECT_EQ(blit_idump_read(m), 0u);
    EXPECT_EQ(m->busy, 0);

    // YDSTLEN is not written again: the load relies on the dump having left the destination line
    // and length as they were.
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY);
    // The reverse case: reading during a load gives all ones and does not use up any of it.
    EXPECT_EQ(blit_idump_read(m), 0xFFFFFFFFu);
    EXPECT_EQ(m->busy, 1);
    blit_iload_write(m, 0x04030201);
    EXPECT_EQ(px8(3, 0), 4);
    EXPECT_EQ(m->busy, 0);
}

// ---------------------------------------------------------------- registers and bad commands

TEST_F(MgaEngine, XystartDwordSetsStartRegisters)
{
    xystart(-3, 5);
    // The AR copies are sign-extended to 32 bits, while xdst keeps only 16, so -3 shows there as
    // 0xFFFD.
    EXPECT_EQ(m->ar[5], -3);
    EXPECT_EQ(m->ar[6], 5);
    EXPECT_EQ(m->xdst, 0xFFFD);
    EXPECT_EQ(m->ydst & 0xFFFF, 5u);
    EXPECT_EQ(m->ydst_lin, 5u * PITCH);
}

TEST_F(MgaEngine, YdstlenByte3ClearsHighBitsAndLinearY)
{
    w(0x1C90, 0x3FFFFF);
    // Byte 3 of YDSTLEN holds bits 8 to 15 of the line. Bits 0 to 7 stay 0xFF and the bits above
    // 15 are cleared, which leaves 0x1FF.
    wb(0x1C8B, 0x01);
    EXPECT_EQ(m->ydst, 0x1FFu);
    // Bit 15 of PITCH switches to linear Y, where the value is multiplied by 32 instead of the
    // pitch: 3 * 32 = 96.
    w(0x1C8C, 0x8000 | PITCH);
    w(0x1C90, 0x20000003); // linear Y: sellin from bits 31-29
    EXPECT_EQ(m->ydst_lin, 3u * 32);
    EXPECT_EQ(m->sellin, 1);
}

TEST_F(MgaEngine, DwgctlByteWriteIsIgnored)
{
    w(0x1C00, 0x1234);
    wb(0x1C00, 0x56);
    EXPECT_EQ(m->dwgctl, 0x1234u);
}

TEST_F(MgaEngine, BadOpcodesAndAtypesEndWithoutDrawing)
{
    w(0x1C24, 0xFF);
    span(0, 4);
    ydstlen(0, 2);
    for (uint32_t dw : {OP(5), OP(11), OP(15), OP(TRAP) | ATYPE(2), OP(LINE) | ATYPE(BLK),
                        OP(TEXTURE_TRAP) | ATYPE(RPL), OP(BITBLT) | ATYPE(BLK) | BLTMOD(2),
                        OP(ILOAD) | ATYPE(ZI), OP(ILOAD_SCALE) | ATYPE(RPL) | BLTMOD(2),
                        OP(IDUMP) | ATYPE(RSTR), OP(TEXTURE_TRAP) | ATYPE(ZI)}) {
        if ((dw & 15) == TEXTURE_TRAP)
            w(0x2C30, 0x80000000); // combination mode the engine does not know
        go(dw | SOLID);
    }
    for (int i = 0; i < 4 * PITCH; i++)
        ASSERT_EQ(vram[i], 0);
    // Each of the 11 rejected commands still counts as done, and none may stay busy waiting for
    // data.
    EXPECT_EQ(m->done_count, 11);
    EXPECT_EQ(m->busy, 0);
}

TEST_F(MgaEngine, GoWhileBusyReplacesTransfer)
{
    span(0, 3);
    ydstlen(0, 4);
    go(OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY);
    ydstlen(0, 1);
    // The load still waits for 16 pixels. Starting another command drops it, but both count as
    // done.
    go(OP(TRAP) | ATYPE(RPL) | SOLID);
    EXPECT_EQ(m->busy, 0);
    EXPECT_EQ(m->done_count, 2);
}

TEST_F(MgaEngine, PixelWritesMarkPages)
{
    // Assigning the same size keeps the buffer in place, which the card's raw pointer depends on.
    pages.assign(pages.size(), 0);
    // Non-zero, so that a mark made from it can be told from a cleared flag.
    changeframecount = 3;
    w(0x1C24, 0x01);
    span(0, 1);
    ydstlen(0x2000 / PITCH, 1); // byte 0x2000: page 2
    go(OP(TRAP) | ATYPE(RPL) | SOLID);
    EXPECT_NE(pages[2], 0);
    EXPECT_EQ(pages[1], 0);
}


// ---------------------------------------------------------------- through the card

// The Mystique on the PCI bus: engine writes go through the control aperture, the write ring
// and the worker; image data through the ILOAD aperture; results are read through the linear
// aperture.
class MgaCardEngine : public tavo_test::MachineTest {
protected:
    // The apertures are placed here by the BAR writes in SetUp, and the tests use the same
    // constants as physical addresses.
    static constexpr uint32_t CTRL = 0xFEBFC000, LFB = 0xFC000000, ILOAD_AP = 0xFA800000;
    std::filesystem::path dir;
    mystique_t *card = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        char tmpl[] = "/tmp/tavo_mgaeng_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_roms_paths(dir.string().c_str());
        std::vector<char> rom(0x8000, 0);
        // 0x55 0xAA is the signature at the start of a PC option ROM; the rest of the 32 KB is
        // zero. The file and the ROM path must be in place before device_add creates the card.
        rom[0] = 0x55, rom[1] = (char)0xAA;
        std::ofstream(dir / "MYSTIQUE.VBI", std::ios::binary).write(rom.data(), (std::streamsize)rom.size());
        PCI = 1;
        device_init();
        pci_init(1);
        pci_slot(5);
        card = static_cast<mystique_t *>(device_add(&mystique_device));
        ASSERT_NE(card, nullptr);
        bar(0x10, CTRL);
        bar(0x14, LFB);
        bar(0x18, ILOAD_AP);
        // Command register bits 0 and 1 turn on I/O and memory decoding. This comes last, when all
        // three BARs hold their addresses.
        mystique_pci_write(0, 0x04, 0x03, card);
    }
    void TearDown() override
    {
        // Devices are closed before the globals and the directory go, and PCI and the ROM path are
        // reset so that later tests do not inherit them. The error_code form of remove_all does
        // not throw.
        device_close_all();
        PCI = 0;
        set_roms_paths("");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void bar(int reg, uint32_t base)
    {
        // Configuration space is written a byte at a time, lowest first: 0xFEBFC000 goes out as
        // 0x00, 0xC0, 0xBF, 0xFE.
        for (int i = 0; i < 4; i++)
            mystique_pci_write(0, reg + i, (uint8_t)(base >> (8 * i)), card);
    }
    static void w32(uint32_t off, uint32_t v) { mem_writel_phys(CTRL + off, v); }
};

TEST_F(MgaCardEngine, TrapThenImageLoadAndDumpThroughApertures)
{
    w32(0x1C04, 0);                  // MACCESS: 8 bpp
    w32(0x1C8C, PITCH);              // PITCH
    w32(0x1C80, 0xFFFF0000);         // CXBNDRY
    w32(0x1C9C, 0x00FFFFFF);         // YBOT
    w32(0x1C24, 0x3C);               // FCOL
    w32(0x1C00, OP(TRAP) | ATYPE(RPL) | SOLID);
    w32(0x1C84, 4 << 16 | 1);        // FXBNDRY 1..4
    // The GO copy of YDSTLEN starts the command stored in DWGCTL, so FXBNDRY and the colour have
    // to be written before it.
    w32(0x1D88, 0 << 16 | 2);        // YDSTLEN + GO: lines 0-1
    // Register writes are only queued for the worker, so the ring must drain before video memory
    // is read back.
    mystique_wait_fifo_idle(card);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(mem_readb_phys(LFB + y * PITCH + x), x >= 1 && x < 4 ? 0x3C : 0) << x << "," << y;

    // ILOAD of two 4-pixel lines at line 10 (ILOAD-aperture words are image data in DMA mode
    // 1), then IDUMP of the same pixels.
    mem_writeb_phys(CTRL + 0x1E54, 1 << 2); // OPMODE: DMAMOD 1
    w32(0x1C00, OP(ILOAD) | ATYPE(RPL) | BLTMOD(2) | COPY);
    w32(0x1C84, 3 << 16 | 0);
    w32(0x1D88, 10 << 16 | 2);
    mem_writel_phys(ILOAD_AP, 0x44332211);
    mem_writel_phys(ILOAD_AP + 4, 0x88776655);
    mystique_wait_fifo_idle(card);
    EXPECT_EQ(mem_readl_phys(LFB + 10 * PITCH), 0x44332211u);
    EXPECT_EQ(mem_readl_phys(LFB + 11 * PITCH), 0x88776655u);
    EXPECT_EQ(card->busy, 0);

    w32(0x1C6C, 10 * PITCH);     // AR3
    w32(0x1C60, 10 * PITCH + 3); // AR0
    w32(0x1C74, PITCH);          // AR5
    w32(0x1C00, OP(IDUMP) | ATYPE(RPL) | BLTMOD(2));
    w32(0x1D88, 0 << 16 | 2);
    // No explicit wait comes before this, so the aperture read itself has to hold until the queued
    // commands have run. The offset is irrelevant: each read of the same address takes the next
    // word of the dump.
    EXPECT_EQ(mem_readl_phys(ILOAD_AP), 0x44332211u);
    EXPECT_EQ(mem_readl_phys(ILOAD_AP), 0x88776655u);
    EXPECT_EQ(mem_readl_phys(ILOAD_AP), 0xFFFFFFFFu); // dump finished
}

} // namespace
