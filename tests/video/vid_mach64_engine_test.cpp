// Mach64 drawing engine: solid fills, screen-to-screen blits, the sixteen mixes, monochrome and
// colour host data, patterns, scissors, colour compare, source wrapping, lines, DST_Y_X advance,
// register views, context loads and the queue's status registers, checked in video memory.
#include <cstring>

#include "video/mach64_card.h"

using namespace mach64_test;

namespace {

enum : uint32_t {
    DST_OFF_PITCH = 0x100, DST_X = 0x104, DST_Y = 0x108, DST_Y_X = 0x10C, DST_WIDTH = 0x110, DST_HEIGHT = 0x114,
    DST_HEIGHT_WIDTH = 0x118, DST_BRES_LNTH = 0x120, DST_BRES_ERR = 0x124, DST_BRES_INC = 0x128,
    DST_BRES_DEC = 0x12C, DST_CNTL = 0x130, SRC_OFF_PITCH = 0x180, SRC_Y_X = 0x18C, SRC_HEIGHT1_WIDTH1 = 0x198,
    SRC_Y_X_START = 0x1A4, SRC_HEIGHT2_WIDTH2 = 0x1B0, SRC_CNTL = 0x1B4, HOST_DATA0 = 0x200, HOST_CNTL = 0x240,
    PAT_REG0 = 0x280, PAT_REG1 = 0x284, SC_LEFT_RIGHT = 0x2A8, SC_TOP_BOTTOM = 0x2B4, DP_BKGD_CLR = 0x2C0,
    DP_FRGD_CLR = 0x2C4, DP_PIX_WIDTH = 0x2D0, DP_MIX = 0x2D4, DP_SRC = 0x2D8, CLR_CMP_CLR = 0x300,
    CLR_CMP_MASK = 0x304, CLR_CMP_CNTL = 0x308, FIFO_STAT = 0x310, CONTEXT_LOAD_CNTL = 0x32C, GUI_TRAJ_CNTL = 0x330,
    GUI_STAT = 0x338,
};

constexpr int PITCH = 64; // pixels, 8 bits each

uint32_t yx(int x, int y) { return ((uint32_t)x << 16) | (uint32_t)y; }

class Engine : public Mach64 {
protected:
    void SetUp() override
    {
        Mach64::SetUp();
        add(mach64vt2_device);
        surface8(0);
        w32(SC_LEFT_RIGHT, 0x1FFFu << 16);
        w32(SC_TOP_BOTTOM, 0x7FFFu << 16);
        w32(DP_MIX, (7u << 16) | 3u); // foreground S, background D
        w32(DST_CNTL, 3);
    }
    // 8-bit destination and source surfaces of PITCH pixels at byte offset off.
    void surface8(uint32_t off)
    {
        w32(DST_OFF_PITCH, ((uint32_t)(PITCH / 8) << 22) | (off / 8));
        w32(SRC_OFF_PITCH, ((uint32_t)(PITCH / 8) << 22) | (off / 8));
        w32(DP_PIX_WIDTH, 0x00020202);
    }
    uint8_t px(int x, int y) const { return vram()[y * PITCH + x]; }
    void fill(int x, int y, int w, int h)
    {
        w32(DST_Y_X, yx(x, y));
        w32(DST_HEIGHT_WIDTH, yx(w, h));
    }
    // Count of pixels in the PITCH x 32 area equal to v.
    int count(uint8_t v) const
    {
        int n = 0;
        for (int i = 0; i < PITCH * 32; i++)
            n += vram()[i] == v;
        return n;
    }
};

} // namespace

TEST_F(Engine, SolidFillStaysInItsRectangle)
{
    w32(DP_FRGD_CLR, 0x5A);
    w32(DP_SRC, 0x100); // foreground colour, monochrome always 1
    fill(3, 2, 5, 4);
    idle();
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++)
            EXPECT_EQ(px(x, y), (x >= 3 && x < 8 && y >= 2 && y < 6) ? 0x5A : 0) << x << "," << y;
    EXPECT_EQ(count(0x5A), 20);
    EXPECT_TRUE(svga->changed_pages[0]);
}

// The CPU reads and writes the linear aperture while the worker fills the same bytes (what it
// reads is the guest's race); the last fill, once drained, covers the area.
TEST_F(Engine, CpuUsesTheApertureWhileTheEngineFills)
{
    w32(DP_SRC, 0x100); // foreground colour, monochrome always 1
    for (uint32_t c = 1; c <= 8; c++) {
        w32(DP_FRGD_CLR, c);
        fill(0, 0, PITCH, 32);
        for (uint32_t a = 0; a < PITCH * 32; a += 64) {
            (void)mach64_readl_linear(a, svga);
            mach64_write_linear(a + 5, 0x77, svga);
        }
    }
    w32(DP_FRGD_CLR, 0x5A);
    fill(0, 0, PITCH, 32);
    idle();
    EXPECT_EQ(count(0x5A), PITCH * 32);
}

TEST_F(Engine, FillDirectionsAndAdvance)
{
    w32(DP_FRGD_CLR, 0x11);
    w32(DP_SRC, 0x100);
    // Right to left, bottom to top: the start is the far corner.
    w32(DST_CNTL, 0);
    fill(9, 9, 3, 2);
    idle();
    EXPECT_EQ(px(9, 9), 0x11);
    EXPECT_EQ(px(7, 8), 0x11);
    EXPECT_EQ(px(10, 9), 0);
    EXPECT_EQ(px(9, 10), 0);
    EXPECT_EQ(count(0x11), 6);
    // Bits 3 and 4 leave DST_Y_X at the next corner.
    w32(DST_CNTL, 0x1B);
    fill(20, 3, 4, 2);
    EXPECT_EQ(r32(DST_Y_X), yx(24, 5));
    w32(DST_HEIGHT_WIDTH, yx(2, 1)); // a second rectangle from there
    idle();
    EXPECT_EQ(px(24, 5), 0x11);
    EXPECT_EQ(px(25, 5), 0x11);
    EXPECT_EQ(r32(DST_Y_X), yx(26, 6));
}

TEST_F(Engine, ZeroSizeDrawsNothing)
{
    w32(DP_FRGD_CLR, 0x77);
    w32(DP_SRC, 0x100);
    fill(1, 1, 0, 5);
    fill(1, 1, 5, 0);
    idle();
    EXPECT_EQ(count(0x77), 0);
}

TEST_F(Engine, ScreenToScreenBlit)
{
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            vram()[(20 + y) * PITCH + x] = (uint8_t)(0x10 * y + x + 1);
    w32(DP_SRC, 0x300); // foreground from the source surface
    w32(SRC_Y_X, yx(0, 20));
    w32(SRC_HEIGHT1_WIDTH1, yx(4, 3));
    fill(10, 2, 4, 3);
    idle();
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px(10 + x, 2 + y), 0x10 * y + x + 1) << x << "," << y;
    EXPECT_EQ(px(14, 2), 0);
}

TEST_F(Engine, SourceWrapsToTheSecondRectangle)
{
    // First rectangle 2 x 1 at (0,20), second 3 x 2 starting at (8,24): x switches to the
    // second start when the first width is used up, y when the first height is.
    const uint8_t row20[11] = {1, 2, 0, 0, 0, 0, 0, 0, 7, 8, 9};
    const uint8_t row24[11] = {0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0x0C, 0x0D, 0x0E};
    for (int x = 0; x < 11; x++) {
        vram()[20 * PITCH + x] = row20[x];
        vram()[24 * PITCH + x] = row24[x];
    }
    w32(DP_SRC, 0x300);
    w32(SRC_Y_X, yx(0, 20));
    w32(SRC_HEIGHT1_WIDTH1, yx(2, 1));
    w32(SRC_Y_X_START, yx(8, 24));
    w32(SRC_HEIGHT2_WIDTH2, yx(3, 2));
    w32(SRC_CNTL, 3);
    fill(0, 0, 5, 2);
    idle();
    const uint8_t want[2][5] = {{1, 2, 7, 8, 9}, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(px(x, y), want[y][x]) << x << "," << y;
}

TEST_F(Engine, MixesCombineSourceAndDestination)
{
    constexpr uint8_t D = 0xCC, S = 0xAA;
    const uint8_t want[17] = {(uint8_t)~D,       0x00,          0xFF,          D,
                              (uint8_t)~S,       D ^ S,         (uint8_t)~(D ^ S), S,
                              (uint8_t)~(D & S), (uint8_t)(D | ~S), (uint8_t)(~D | S), D | S,
                              D & S,             (uint8_t)(~D & S), (uint8_t)(D & ~S), (uint8_t)~(D | S),
                              D}; // codes 16-31 leave D
    w32(DP_FRGD_CLR, S);
    w32(DP_SRC, 0x100);
    for (int mix = 0; mix < 17; mix++) {
        vram()[mix] = D;
        w32(DP_MIX, (uint32_t)(mix == 16 ? 20 : mix) << 16);
        fill(mix, 0, 1, 1);
    }
    idle();
    for (int mix = 0; mix < 17; mix++)
        EXPECT_EQ(px(mix, 0), want[mix]) << "mix " << mix;
}

TEST_F(Engine, MonochromeHostData)
{
    struct Case {
        const char *name;
        uint32_t pix_width; // DP_PIX_WIDTH bit 24: LSB first
        int width; // bytes per HOST_DATA write
        uint8_t row0, row1;
    } cases[] = {
        {"dword msb first", 0x00020202, 4, 0xF0, 0x81},
        {"word msb first", 0x00020202, 2, 0xF0, 0x81},
        {"bytes msb first", 0x00020202, 1, 0xF0, 0x81},
        {"dword lsb first", 0x01020202, 4, 0x0F, 0x81},
    };
    for (const Case &c : cases) {
        memset(vram(), 0, PITCH * 4);
        w32(DP_PIX_WIDTH, c.pix_width);
        w32(DP_FRGD_CLR, 0xEE);
        w32(DP_SRC, 0x20100); // monochrome from the host, foreground colour
        fill(0, 0, 8, 2);
        if (c.width == 4) {
            w32(HOST_DATA0, (uint32_t)c.row0 | ((uint32_t)c.row1 << 8)); // bytes in memory order
        } else if (c.width == 2) {
            mach64_ext_writew(0x400 | HOST_DATA0, (uint16_t)(c.row0 | (c.row1 << 8)), card);
        } else {
            w8(HOST_DATA0, c.row0);
            w8(HOST_DATA0 + 1, c.row1);
        }
        idle();
        const uint8_t row0 = 0xF0, row1 = 0x81; // pixels 0-7, most significant first
        for (int x = 0; x < 8; x++) {
            EXPECT_EQ(px(x, 0), (row0 >> (7 - x)) & 1 ? 0xEE : 0) << c.name << " x " << x;
            EXPECT_EQ(px(x, 1), (row1 >> (7 - x)) & 1 ? 0xEE : 0) << c.name << " x " << x;
        }
    }
}

TEST_F(Engine, HostDataByteAlignedRows)
{
    // 3-pixel rows: with HOST_CNTL bit 0 each row starts on a fresh byte.
    w32(DP_FRGD_CLR, 0x33);
    w32(DP_SRC, 0x20100);
    w32(HOST_CNTL, 1);
    fill(0, 0, 3, 2);
    w8(HOST_DATA0, 0xA0); // row 0: 1 0 1, rest dropped
    w8(HOST_DATA0, 0x40); // row 1: 0 1 0
    idle();
    const uint8_t want[2][3] = {{0x33, 0, 0x33}, {0, 0x33, 0}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(px(x, y), want[y][x]) << x << "," << y;
}

TEST_F(Engine, ColourHostData)
{
    w32(DP_SRC, 0x202); // both colours from the host
    fill(4, 1, 3, 2);
    w32(HOST_DATA0, 0x44332211);
    w32(HOST_DATA0 + 4, 0x00006655);
    idle();
    const uint8_t want[2][3] = {{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(px(4 + x, 1 + y), want[y][x]) << x << "," << y;
    EXPECT_EQ(px(7, 1), 0);
}

TEST_F(Engine, PatternScissorsAndCompare)
{
    // Checkerboard pattern: rows alternate 55h / AAh.
    w32(PAT_REG0, 0xAA55AA55);
    w32(PAT_REG1, 0xAA55AA55);
    w32(DP_FRGD_CLR, 0x01);
    w32(DP_BKGD_CLR, 0x02);
    w32(DP_MIX, (7u << 16) | 7u);
    w32(DP_SRC, 0x10100); // monochrome from the pattern
    fill(0, 0, 8, 2);
    idle();
    EXPECT_EQ(px(0, 0), 0x01);
    EXPECT_EQ(px(1, 0), 0x02);
    EXPECT_EQ(px(0, 1), 0x02);
    EXPECT_EQ(px(1, 1), 0x01);

    // Scissors clip a fill to x 2-3, y 5.
    w32(DP_SRC, 0x100);
    w32(DP_FRGD_CLR, 0x44);
    w32(SC_LEFT_RIGHT, (3u << 16) | 2u);
    w32(SC_TOP_BOTTOM, (5u << 16) | 5u);
    fill(0, 4, 8, 3);
    idle();
    EXPECT_EQ(count(0x44), 2);
    EXPECT_EQ(px(2, 5), 0x44);
    EXPECT_EQ(px(3, 5), 0x44);
    w32(SC_LEFT_RIGHT, 0x1FFFu << 16);
    w32(SC_TOP_BOTTOM, 0x7FFFu << 16);

    // Compare function 4 writes only where the destination equals the compare colour.
    for (int x = 0; x < 4; x++)
        vram()[10 * PITCH + x] = x & 1 ? 0x99 : 0x98;
    w32(CLR_CMP_CLR, 0x99);
    w32(CLR_CMP_MASK, 0xFF);
    w32(CLR_CMP_CNTL, 4);
    w32(DP_FRGD_CLR, 0x55);
    fill(0, 10, 4, 1);
    idle();
    EXPECT_EQ(px(0, 10), 0x98);
    EXPECT_EQ(px(1, 10), 0x55);
    // Function 5 the other way round; function 1 never writes.
    w32(CLR_CMP_CNTL, 5);
    fill(0, 10, 4, 1);
    w32(CLR_CMP_CNTL, 1);
    w32(DP_FRGD_CLR, 0x66);
    fill(0, 10, 4, 1);
    idle();
    EXPECT_EQ(px(0, 10), 0x55);
    EXPECT_EQ(px(1, 10), 0x55);
}

TEST_F(Engine, Lines)
{
    struct Case {
        const char *name;
        uint32_t cntl;
        int len;
        int32_t err, inc, dec;
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {"horizontal", 0x23, 5, -8, 0, -16, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}},
        {"diagonal", 0x23, 4, 4, 8, 0, {{2, 3}, {3, 4}, {4, 5}, {5, 6}}},
        {"y-major up-left", 0x24, 3, -1, 0, -6, {{2, 3}, {2, 2}, {2, 1}}},
        {"last pixel off", 0x03, 5, -8, 0, -16, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
    };
    w32(DP_FRGD_CLR, 0x7E);
    w32(DP_SRC, 0x100);
    for (const Case &c : cases) {
        memset(vram(), 0, PITCH * 32);
        w32(DST_CNTL, c.cntl);
        w32(DST_Y_X, yx(2, 3));
        w32(DST_BRES_ERR, (uint32_t)c.err);
        w32(DST_BRES_INC, (uint32_t)c.inc);
        w32(DST_BRES_DEC, (uint32_t)c.dec);
        w32(DST_BRES_LNTH, (uint32_t)c.len);
        idle();
        for (const auto &p : c.pixels)
            EXPECT_EQ(px(p.first, p.second), 0x7E) << c.name << " " << p.first << "," << p.second;
        EXPECT_EQ(count(0x7E), (int)c.pixels.size()) << c.name;
        EXPECT_EQ(r32(DST_Y_X), yx(2, 3)) << c.name; // lines leave DST_Y_X
    }
    // Bit 31 of the length suppresses the start.
    memset(vram(), 0, PITCH * 32);
    w32(DST_BRES_LNTH, 0x80000005);
    idle();
    EXPECT_EQ(count(0x7E), 0);
}

TEST_F(Engine, RegisterViewsReadBack)
{
    w32(DST_X, 0x123);
    w32(DST_Y, 0x45);
    EXPECT_EQ(r32(DST_X), 0x123u);
    EXPECT_EQ(r32(DST_Y), 0x45u);
    EXPECT_EQ(r32(DST_Y_X), yx(0x123, 0x45));
    w8(DST_HEIGHT, 7); // a byte write changes only its lane
    EXPECT_EQ(r32(DST_HEIGHT_WIDTH) & 0xFFFF, 7u);
    w32(DST_WIDTH, 0x80000000u | 9u); // bit 31 of byte 3: no start
    EXPECT_EQ(r32(DST_WIDTH), 9u);
    // GUI_TRAJ_CNTL spreads into DST_CNTL, SRC_CNTL, PAT_CNTL and HOST_CNTL.
    w32(GUI_TRAJ_CNTL, 0x15060023);
    EXPECT_EQ(r32(DST_CNTL) & 0xFFFF, 0x0023u);
    EXPECT_EQ(r32(SRC_CNTL) & 0xFF, 0x06u);
    EXPECT_EQ(r32(HOST_CNTL) & 1, 1u);
    EXPECT_EQ(r32(0x288), 5u);
    EXPECT_EQ(r32(GUI_TRAJ_CNTL), 0x15060023u);
}

TEST_F(Engine, StatusRegistersAndQueueOrder)
{
    w32(DP_SRC, 0x100);
    for (int i = 0; i < 2000; i++) {
        w32(DP_FRGD_CLR, (uint32_t)(i & 0xFF));
        fill(i % 32, 0, 1, 1);
    }
    // Every queued write is done before a register read answers.
    EXPECT_EQ(r32(DP_FRGD_CLR), (uint32_t)(1999 & 0xFF));
    EXPECT_EQ(px(1999 % 32, 0), 1999 & 0xFF);
    EXPECT_EQ(r8(GUI_STAT), 0);
    EXPECT_EQ(r8(FIFO_STAT), 0);
    EXPECT_EQ(r32(GUI_STAT), 0u);
}

TEST_F(Engine, ContextLoad)
{
    // Record 3FFFh from the top of 4 MB sits at 3FFF00h... pointer p: (~(p << 8)) & mask & 3FFF00h.
    const uint32_t ptr = 0x10;
    const uint32_t rec = (~(ptr << 8)) & card->vram_mask & 0x3FFF00;
    auto put = [&](uint32_t off, uint32_t v) { memcpy(&vram()[rec + off], &v, 4); };
    put(0x00, (1u << 3) | (1u << 4) | (1u << 18) | (1u << 23));
    put(0x0C, yx(5, 6));           // DST_Y_X
    put(0x10, yx(2, 2));           // DST_HEIGHT_WIDTH: starts a fill
    put(0x48, 0x3C);               // DP_FRGD_CLR (loaded after the fill starts)
    put(0x5C, 0x100);              // DP_SRC
    put(0x70, 0);                  // no next record
    w32(DP_FRGD_CLR, 0x21);
    w32(DP_SRC, 0x100);
    w32(CONTEXT_LOAD_CNTL, 0x10000 | ptr);
    idle();
    EXPECT_EQ(px(5, 6), 0x21);
    EXPECT_EQ(px(6, 7), 0x21);
    EXPECT_EQ(count(0x21), 4);
    EXPECT_EQ(r32(DP_FRGD_CLR), 0x3Cu);
    EXPECT_EQ(r32(CONTEXT_LOAD_CNTL), 0u);

    // A record that names itself is not followed forever.
    put(0x00, 0);
    put(0x70, 0x10000 | ptr);
    w32(CONTEXT_LOAD_CNTL, 0x10000 | ptr);
    idle();
    EXPECT_EQ(r32(CONTEXT_LOAD_CNTL) & 0x30000, 0u);
}

// The error term and its steps are 19-bit registers: full 32-bit guest values step without
// overflowing (the sanitizer build checks) and the line ends after its length.
TEST_F(Engine, BresenhamStepsOfFullWidthGuestValues)
{
    w32(DP_FRGD_CLR, 0x7E);
    w32(DP_SRC, 0x100);
    for (const uint32_t inc : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(inc);
        w32(DST_CNTL, 0x23);
        w32(DST_Y_X, yx(2, 3));
        w32(DST_BRES_ERR, 0x7FFFFFFFu);
        w32(DST_BRES_INC, inc);
        w32(DST_BRES_DEC, ~inc);
        w32(DST_BRES_LNTH, 0x7FFF);
        idle();
        EXPECT_EQ(r32(DST_Y_X), yx(2, 3));
    }
}

TEST_F(Engine, GuestCoordinatesStayInVideoMemory)
{
    // Largest offset, pitch and position: every write wraps inside the 4 MB of memory.
    w32(DST_OFF_PITCH, 0xFFFFFFFFu);
    w32(DP_PIX_WIDTH, 0x00050505); // 32-bit pixels
    w32(DP_FRGD_CLR, 0x12345678);
    w32(DP_SRC, 0x100);
    w32(DST_CNTL, 0);
    fill(0xFFF, 0xFFF, 40, 40);
    w32(SRC_OFF_PITCH, 0xFFFFFFFFu);
    w32(DP_SRC, 0x300);
    w32(SRC_Y_X, yx(0xFFF, 0xFFF));
    w32(SRC_HEIGHT1_WIDTH1, 0x7FFF1FFF);
    fill(0xFFF, 0xFFF, 40, 40);
    w32(DST_Y_X, yx(0xFFF, 0xFFF));
    w32(DST_BRES_ERR, 0);
    w32(DST_BRES_INC, 0);
    w32(DST_BRES_DEC, 0);
    w32(DST_BRES_LNTH, 0x7FFF);
    idle();
    SUCCEED();
}

TEST_F(Engine, ColourRotationFor24BitModes)
{
    // 24-bit drawing as 8-bit pixels: the colour's bytes come out in turn.
    w32(DP_FRGD_CLR, 0x00332211);
    w32(DP_SRC, 0x100);
    w32(DST_CNTL, 0x83);
    fill(0, 0, 6, 1);
    idle();
    const uint8_t want[6] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(px(x, 0), want[x]) << x;
}

TEST_F(Engine, PolygonModeFillsBetweenOutlinePixels)
{
    // Outline in the source surface at x 2 and 6 of rows 20 and 21 (the source moves along).
    for (int y = 20; y < 22; y++) {
        vram()[y * PITCH + 2] = 1;
        vram()[y * PITCH + 6] = 1;
    }
    w32(DP_FRGD_CLR, 0x5C);
    w32(DP_SRC, 0x100);
    w32(SRC_Y_X, yx(0, 20));
    w32(SRC_HEIGHT1_WIDTH1, yx(10, 2));
    w32(DST_CNTL, 0x43);
    fill(0, 0, 10, 2);
    idle();
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(px(x, y), (x >= 2 && x < 6) ? 0x5C : 0) << x << "," << y;
}

TEST_F(Engine, DestinationPixelWidths)
{
    struct Case {
        uint32_t code;
        std::vector<uint8_t> want;
    } cases[] = {
        {4, {0x22, 0x11, 0x22, 0x11, 0x22, 0x11}},                          // 16 bits
        {6, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}}, // 32 bits
        {0, {0x0E}},                                                          // 1 bit: x 1-3
    };
    for (const Case &c : cases) {
        memset(vram(), 0, 64);
        w32(DST_OFF_PITCH, (8u << 22) | 0);
        w32(DP_PIX_WIDTH, c.code);
        w32(DP_FRGD_CLR, c.code == 4 ? 0x1122 : c.code == 0 ? 1 : 0x11223344);
        w32(DP_SRC, 0x100);
        fill(c.code == 0 ? 1 : 0, 0, 3, 1);
        idle();
        for (size_t i = 0; i < c.want.size(); i++)
            EXPECT_EQ(vram()[i], c.want[i]) << "code " << c.code << " byte " << i;
        EXPECT_EQ(vram()[c.want.size()], 0) << "code " << c.code;
    }
}
