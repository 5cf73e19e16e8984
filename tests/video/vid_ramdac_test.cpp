// RAMDACs and clock synthesisers: the hidden command register sequences, the pixel depth each
// command selects, the 6/8-bit DAC switch, PLL and serial clock programming to Hz, and the
// TVP3026 cursor.
#include <cstring>
#include <gtest/gtest.h>

#include "core/pit.h"
#include "core/timer.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vid_icd2061.h"
#include "video/vid_ics2595.h"
#include "video/vid_sdac_ramdac.h"
#include "video/vid_stg_ramdac.h"
#include "video/vid_svga.h"
#include "video/vid_tkd8001_ramdac.h"
#include "video/vid_tvp3026_ramdac.h"
#include "video/vid_unk_ramdac.h"
#include "video/video.h"

namespace {

// A VGA core on the fixture machine for the RAMDACs to drive.
class Ramdac : public tavo_test::MachineTest {
protected:
    svga_t svga{};

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        memset(&svga, 0, sizeof(svga));
        svga_init(&svga, &svga, 0x40000, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // the line timer lives in this fixture
        svga_close(&svga);
    }
};

// ---------------------------------------------------------------------------------------------
// S3 SDAC

TEST_F(Ramdac, SdacHiddenCommandAfterFourMaskReads)
{
    sdac_ramdac_t r{};
    sdac_init(&r);
    sdac_ramdac_out(2, 0xAB, &r, &svga); // pixel mask
    EXPECT_EQ(svga.dac_mask, 0xAB);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sdac_ramdac_in(2, &r, &svga), 0xAB);
    EXPECT_EQ(sdac_ramdac_in(2, &r, &svga), 0x70); // fourth: identification
    sdac_ramdac_out(2, 0x50, &r, &svga);           // the command, and the pixel mask as well
    EXPECT_EQ(r.command, 0x50);
    EXPECT_EQ(svga.bpp, 16);
    EXPECT_EQ(svga.dac_mask, 0x50);

    for (int i = 0; i < 4; i++)
        sdac_ramdac_in(2, &r, &svga);
    EXPECT_EQ(sdac_ramdac_in(2, &r, &svga), 0x50); // fifth: the command, and the count restarts
    EXPECT_EQ(sdac_ramdac_in(2, &r, &svga), 0x50); // pixel mask again
    EXPECT_EQ(r.hidden_count, 1);

    // A palette access in between restarts the count: the next write is a plain mask write.
    for (int i = 0; i < 3; i++)
        sdac_ramdac_in(2, &r, &svga);
    sdac_ramdac_in(0, &r, &svga);
    sdac_ramdac_in(2, &r, &svga);
    sdac_ramdac_out(2, 0x70, &r, &svga);
    EXPECT_EQ(r.command, 0x50);
}

TEST_F(Ramdac, SdacDepthByCommand)
{
    static constexpr int depth[16] = {8, 8, 15, 15, 24, 16, 16, 32, 15, 24, 15, 8, 16, 8, 24, 8};
    sdac_ramdac_t r{};
    for (int c = 0; c < 16; c++) {
        sdac_ramdac_out(6, (uint8_t)(c << 4), &r, &svga); // direct command access
        EXPECT_EQ(svga.bpp, depth[c]) << "command " << c;
        EXPECT_EQ(sdac_ramdac_in(6, &r, &svga), c << 4);
    }
}

TEST_F(Ramdac, SdacPllRegistersAndClocks)
{
    sdac_ramdac_t r{};
    sdac_init(&r);
    // Register 0 is fixed: the write index still advances after the high byte.
    sdac_ramdac_out(4, 0, &r, &svga);
    sdac_ramdac_out(5, 0x11, &r, &svga);
    sdac_ramdac_out(5, 0x22, &r, &svga);
    EXPECT_EQ(sdac_ramdac_in(4, &r, &svga), 1);
    EXPECT_EQ(r.pll[0], 0x6128);
    // Register 2: M = 100, N = 16, R = 1.
    sdac_ramdac_out(4, 2, &r, &svga);
    sdac_ramdac_out(5, 100 - 2, &r, &svga);
    sdac_ramdac_out(5, (16 - 2) | (1 << 5), &r, &svga);
    EXPECT_EQ(r.pll[2], 0x2E62);
    sdac_ramdac_out(7, 2, &r, &svga);
    EXPECT_EQ(sdac_ramdac_in(5, &r, &svga), 0x62);
    EXPECT_EQ(sdac_ramdac_in(5, &r, &svga), 0x2E);
    EXPECT_EQ(sdac_ramdac_in(7, &r, &svga), 3);

    struct Case {
        int select;
        uint16_t reg0e;
        float hz;
    } cases[] = {
        {0, 0, 25175000.0f},
        {1, 0, 28322000.0f},
        {2, 0, 44744325.0f},        // 100 / 16 x 14.318184 MHz / 2
        {10, 0, 44744325.0f},       // three select bits
        {0, 0x22, 44744325.0f},     // register 0Eh bit 5 chooses the select itself
        {2, 0x21, 28322000.0f},
    };
    for (const auto &c : cases) {
        r.pll[0x0E] = c.reg0e;
        EXPECT_FLOAT_EQ(sdac_getclock(c.select, &r), c.hz) << "select " << c.select;
    }
}

// ---------------------------------------------------------------------------------------------
// STG RAMDAC

class Stg : public Ramdac {
protected:
    stg_ramdac_t r{};
    void reads(int n)
    {
        for (int i = 0; i < n; i++)
            stg_ramdac_in(0x3C6, &r, &svga);
    }
    void command(uint8_t v)
    {
        stg_ramdac_in(0x3C8, &r, &svga);
        reads(4);
        stg_ramdac_out(0x3C6, v, &r, &svga);
    }
    // Opens the extended registers at index (command bit 4 must be set).
    void ext_index(int index)
    {
        stg_ramdac_in(0x3C8, &r, &svga);
        reads(5);
        stg_ramdac_out(0x3C6, (uint8_t)index, &r, &svga);
        stg_ramdac_out(0x3C6, (uint8_t)(index >> 8), &r, &svga);
    }
};

TEST_F(Stg, CommandAfterFourReadsAndDepth)
{
    struct Case {
        uint8_t command;
        int bpp;
    } cases[] = {{0x00, 8}, {0x80, 8}, {0xA0, 15}, {0xC0, 16}, {0xE0, 24}};
    for (const auto &c : cases) {
        command(c.command);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(svga.bpp, c.bpp) << std::hex << (int)c.command;
    }
    // Writes in states 0 to 3 are pixel mask writes; the command is not touched.
    svga.dac_mask = 0;
    stg_ramdac_in(0x3C8, &r, &svga);
    reads(3);
    stg_ramdac_out(0x3C6, 0x5A, &r, &svga);
    EXPECT_EQ(svga.dac_mask, 0x5A);
    EXPECT_EQ(r.command, 0xE0);
    // The fifth read returns the command; 3C7h does not break the sequence, 3C8h does.
    stg_ramdac_in(0x3C8, &r, &svga);
    reads(2);
    stg_ramdac_in(0x3C7, &r, &svga);
    reads(2);
    EXPECT_EQ(stg_ramdac_in(0x3C6, &r, &svga), 0xE0);
    reads(3);
    stg_ramdac_in(0x3C8, &r, &svga);
    EXPECT_EQ(stg_ramdac_in(0x3C6, &r, &svga), 0xFF);
}

TEST_F(Stg, ExtendedRegistersSelectTheDepth)
{
    command(0x10);
    ext_index(3);
    stg_ramdac_out(0x3C6, 4, &r, &svga); // extended register 3 = 4
    stg_ramdac_out(0x3C6, 0x77, &r, &svga); // auto-increment to register 4
    EXPECT_EQ(r.ext_regs[3], 4);
    EXPECT_EQ(r.ext_regs[4], 0x77);
    EXPECT_EQ(r.ext_index, 5);

    struct Case {
        uint8_t ext3;
        int bpp;
    } cases[] = {{0, 8}, {1, 15}, {2, 15}, {3, 16}, {4, 24}, {5, 8}, {6, 16}, {7, 8}, {8, 15}, {9, 24}, {0x0A, 8},
                 {0x80, 8}};
    for (const auto &c : cases) {
        r.ext_regs[3] = c.ext3;
        command(0x18); // bit 3: the extended register decides
        EXPECT_EQ(svga.bpp, c.bpp) << "ext3 " << (int)c.ext3;
    }
}

TEST_F(Stg, ExtendedReadsFixedIdsAndOutOfRangeIndexes)
{
    command(0x10);
    ext_index(0);
    stg_ramdac_out(0x3C6, 0x12, &r, &svga); // registers 0 and 1 read fixed values
    stg_ramdac_out(0x3C6, 0x34, &r, &svga);
    stg_ramdac_out(0x3C6, 0x56, &r, &svga);
    ext_index(0);
    stg_ramdac_in(0x3C8, &r, &svga);
    reads(5);
    stg_ramdac_out(0x3C6, 0, &r, &svga);
    stg_ramdac_out(0x3C6, 0, &r, &svga);
    EXPECT_EQ(stg_ramdac_in(0x3C6, &r, &svga), 0x44);
    EXPECT_EQ(stg_ramdac_in(0x3C6, &r, &svga), 0x02);
    EXPECT_EQ(stg_ramdac_in(0x3C6, &r, &svga), 0x56);

    ext_index(0x1FF); // above 255: writes dropped, reads FFh, the index still advances
    uint8_t before[256];
    memcpy(before, r.ext_regs, sizeof(before));
    stg_ramdac_out(0x3C6, 0x99, &r, &svga);
    EXPECT_EQ(r.ext_index, 0x200);
    EXPECT_EQ(memcmp(before, r.ext_regs, sizeof(before)), 0);
    EXPECT_EQ(stg_ramdac_in(0x3C6, &r, &svga), 0xFF);
    EXPECT_EQ(r.ext_index, 0x201);
}

// ---------------------------------------------------------------------------------------------
// TKD8001 and the generic RAMDAC

TEST_F(Ramdac, Tkd8001DepthAndStickyCount)
{
    struct Case {
        uint8_t command;
        int before, after;
    } cases[] = {
        {0x00, 16, 8}, {0x60, 16, 8}, {0x80, 16, 16}, {0x80, 15, 15}, // 100: depth kept
        {0xA0, 8, 15}, {0xC0, 8, 24}, {0xE0, 8, 16},
    };
    for (const auto &c : cases) {
        tkd8001_ramdac_t r{};
        svga.bpp = c.before;
        svga.dac_mask = 0x33;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(tkd8001_ramdac_in(0x3C6, &r, &svga), 0x33);
        tkd8001_ramdac_out(0x3C6, c.command, &r, &svga);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(svga.bpp, c.after) << std::hex << (int)c.command;
        EXPECT_EQ(svga.dac_mask, 0x33); // the command write is not a mask write
    }
    tkd8001_ramdac_t r{};
    r.command = 0x42;
    for (int i = 0; i < 4; i++)
        tkd8001_ramdac_in(0x3C6, &r, &svga);
    EXPECT_EQ(tkd8001_ramdac_in(0x3C6, &r, &svga), 0x42); // every further read: the command
    EXPECT_EQ(tkd8001_ramdac_in(0x3C6, &r, &svga), 0x42);
    tkd8001_ramdac_in(0x3C9, &r, &svga);
    EXPECT_EQ(tkd8001_ramdac_in(0x3C6, &r, &svga), svga.dac_mask);
}

TEST_F(Ramdac, UnkDepthByCommand)
{
    struct Case {
        uint8_t command;
        int before, after;
    } cases[] = {
        {0x00, 16, 8},  {0x01, 16, 16}, {0x01, 24, 24}, {0x60, 8, 24}, {0x40, 8, 32}, {0x80, 8, 15},
        {0xC0, 8, 16},  {0xC1, 8, 16},  {0xC5, 8, 32},  {0xE5, 8, 24}, {0xE4, 8, 16},
    };
    for (const auto &c : cases) {
        unk_ramdac_t r{};
        svga.bpp = c.before;
        svga.dac_mask = 0x11;
        for (int i = 0; i < 4; i++)
            unk_ramdac_in(0x3C6, &r, &svga);
        unk_ramdac_out(0x3C6, c.command, &r, &svga);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(svga.bpp, c.after) << std::hex << (int)c.command;
        EXPECT_EQ(svga.dac_mask, 0x11);
        EXPECT_EQ(r.hidden_count, 0);
    }
}

TEST_F(Ramdac, UnkFfAfterFourReadsIsAMaskWrite)
{
    unk_ramdac_t r{};
    r.command = 0xA0;
    svga.dac_mask = 0;
    for (int i = 0; i < 4; i++)
        unk_ramdac_in(0x3C6, &r, &svga);
    unk_ramdac_out(0x3C6, 0xFF, &r, &svga);
    EXPECT_EQ(svga.dac_mask, 0xFF);
    EXPECT_EQ(r.command, 0xA0);
    // The fifth read returns the command and restarts the count.
    for (int i = 0; i < 4; i++)
        unk_ramdac_in(0x3C6, &r, &svga);
    EXPECT_EQ(unk_ramdac_in(0x3C6, &r, &svga), 0xA0);
    EXPECT_EQ(unk_ramdac_in(0x3C6, &r, &svga), 0xFF);
}

// ---------------------------------------------------------------------------------------------
// TVP3026

class Tvp : public Ramdac {
protected:
    tvp3026_ramdac_t r{};
    void SetUp() override
    {
        Ramdac::SetUp();
        tvp3026_init(&r);
    }
    void indexed(uint8_t index, uint8_t v)
    {
        tvp3026_ramdac_out(0, index, &r, &svga);
        tvp3026_ramdac_out(10, v, &r, &svga);
    }
    uint8_t indexed_read(uint8_t index)
    {
        tvp3026_ramdac_out(0, index, &r, &svga);
        return tvp3026_ramdac_in(10, &r, &svga);
    }
};

TEST_F(Tvp, TrueColourControlAndDacWidth)
{
    struct Case {
        uint8_t v;
        int before, after;
    } cases[] = {{0x80, 16, 8}, {0x04, 8, 15}, {0x05, 8, 16}, {0x06, 8, 32}, {0x16, 8, 24}, {0x1E, 8, 24},
                 {0x07, 15, 15}};
    for (const auto &c : cases) {
        svga.bpp = c.before;
        indexed(0x18, c.v);
        EXPECT_EQ(svga.bpp, c.after) << std::hex << (int)c.v;
        EXPECT_EQ(indexed_read(0x18), c.v);
    }
    indexed(0x1E, 0x08);
    EXPECT_EQ(svga.ramdac_type, 1);
    indexed(0x1E, 0x00);
    EXPECT_EQ(svga.ramdac_type, 0);
    // Presets, a register that is not kept, and the fixed 3Fh.
    EXPECT_EQ(indexed_read(0x0F), 0x06);
    EXPECT_EQ(indexed_read(0x39), 0x18);
    indexed(0x40, 0x55);
    EXPECT_EQ(indexed_read(0x40), 0);
    EXPECT_EQ(indexed_read(0x3F), 0x26);
    EXPECT_EQ(tvp3026_ramdac_in(2, &r, &svga), 0xFF);
}

TEST_F(Tvp, PllPointersAndPixelClock)
{
    indexed(0x2C, 0x00);
    indexed(0x2D, 49); // N: 65 - 49 = 16
    indexed(0x2D, 33); // M: 65 - 33 = 32
    indexed(0x2D, 2);  // P
    indexed(0x2D, 0x77); // pointer 3 stores nothing and wraps to 0
    EXPECT_EQ(r.pix_pll[0], 33);
    EXPECT_EQ(r.pix_pll[1], 49);
    EXPECT_EQ(r.pix_pll[2], 2);
    EXPECT_EQ(r.regs[0x2C] & 3, 0);
    EXPECT_FLOAT_EQ(tvp3026_getclock(&r), 57272736.0f); // 32 / 16 x 114.545472 MHz / 4

    // Reads show the designated byte without moving the pointer; pointer 3 reads 40h.
    indexed(0x2C, 0x01 | (2 << 2) | (3 << 4));
    EXPECT_EQ(indexed_read(0x2D), 33);
    EXPECT_EQ(indexed_read(0x2D), 33);
    indexed(0x2E, 0x19); // memory PLL P
    EXPECT_EQ(r.mem_pll[2], 0x19);
    EXPECT_EQ(indexed_read(0x2F), 0x40);
    EXPECT_EQ(indexed_read(0x2C), 0x01 | (3 << 2) | (3 << 4));
}

TEST_F(Tvp, CursorColoursRoundTrip)
{
    tvp3026_ramdac_out(4, 1, &r, &svga);
    const uint8_t rgb[] = {0x12, 0x34, 0x56, 0xAA, 0xBB, 0xCC};
    for (uint8_t v : rgb)
        tvp3026_ramdac_out(5, v, &r, &svga);
    EXPECT_EQ(r.cursor_colour[1], 0x123456u);
    EXPECT_EQ(r.cursor_colour[2], 0xAABBCCu);
    EXPECT_EQ(tvp3026_ramdac_in(4, &r, &svga), 3);
    tvp3026_ramdac_out(7, 2, &r, &svga);
    EXPECT_EQ(tvp3026_ramdac_in(5, &r, &svga), 0xAA);
    EXPECT_EQ(tvp3026_ramdac_in(5, &r, &svga), 0xBB);
    EXPECT_EQ(tvp3026_ramdac_in(5, &r, &svga), 0xCC);
    EXPECT_EQ(tvp3026_ramdac_in(7, &r, &svga), 3);
}

TEST_F(Tvp, CursorPlacementAndRamAddress)
{
    struct Case {
        int x, y;
        int ex, exoff, ey, eyoff, eaddr;
    } cases[] = {
        {10, 20, 0, 54, 0, 44, 44 * 8},
        {64, 64, 0, 0, 0, 0, 0},
        {300, 0xFFF, 236, 0, 0xFFF - 64, 0, 0},
    };
    tvp3026_set_cursor_enable(&r, &svga, 1);
    tvp3026_ramdac_out(9, 2, &r, &svga); // mode 2
    for (const auto &c : cases) {
        tvp3026_ramdac_out(12, (uint8_t)c.x, &r, &svga);
        tvp3026_ramdac_out(13, (uint8_t)(c.x >> 8), &r, &svga);
        tvp3026_ramdac_out(14, (uint8_t)c.y, &r, &svga);
        tvp3026_ramdac_out(15, (uint8_t)(c.y >> 8), &r, &svga);
        EXPECT_EQ(svga.hwcursor.ena, 1);
        EXPECT_EQ(svga.hwcursor.x, c.ex);
        EXPECT_EQ(svga.hwcursor.xoff, c.exoff);
        EXPECT_EQ(svga.hwcursor.y, c.ey);
        EXPECT_EQ(svga.hwcursor.yoff, c.eyoff);
        EXPECT_EQ(svga.hwcursor.addr, c.eaddr);
        EXPECT_EQ(r.cursor_mode, 2);
    }
    tvp3026_ramdac_out(9, 0, &r, &svga);
    EXPECT_EQ(svga.hwcursor.ena, 0);

    // Cursor RAM: the palette write index and cursor control bits 2-3 form the address.
    indexed(0x06, 0x04); // address bits 9-8 = 1, mode 0
    tvp3026_ramdac_out(0, 0xFF, &r, &svga);
    tvp3026_ramdac_out(11, 0xA5, &r, &svga);
    tvp3026_ramdac_out(11, 0x5A, &r, &svga);
    EXPECT_EQ(r.cursor_ram[0x1FF], 0xA5);
    EXPECT_EQ(r.cursor_ram[0x200], 0x5A);
    EXPECT_EQ((r.cursor_control >> 2) & 3, 2);
    EXPECT_EQ(svga.dac_write_index, 1);
}

TEST_F(Tvp, CursorLineDrawsByMode)
{
    video_test::start_capture();
    // Pixels 0-7 of line 0: planes (1, 0) = 00, 01, 10, 11, then 00, 01, 10, 11.
    r.cursor_ram[0] = 0x55;   // plane 0: 0 1 0 1 0 1 0 1
    r.cursor_ram[512] = 0x33; // plane 1: 0 0 1 1 0 0 1 1
    r.cursor_colour[1] = 0x111111;
    r.cursor_colour[2] = 0x222222;
    r.cursor_colour[3] = 0x333333;
    const uint32_t bg = 0x00F0F0F0;
    struct Case {
        int mode;
        uint32_t expect[4];
    } cases[] = {
        {1, {bg, 0x111111, 0x222222, 0x333333}},
        {2, {0x111111, 0x222222, bg, bg ^ 0xFFFFFF}},
        {3, {bg, bg, 0x111111, 0x222222}},
        {0, {bg, bg, bg, bg}},
    };
    for (const auto &c : cases) {
        for (int x = 0; x < 200; x++)
            buffer32->line[5][x] = bg;
        r.cursor_control = (uint8_t)c.mode;
        r.cursor_x = 64 + 10;
        r.cursor_y = 64;
        tvp3026_set_cursor_enable(&r, &svga, 1);
        r.cursor_mode = c.mode;
        svga.hwcursor_latch = svga.hwcursor;
        tvp3026_hwcursor_draw(&r, &svga, 5);
        EXPECT_EQ(svga.hwcursor_latch.addr, 8);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(buffer32->line[5][32 + 10 + i], c.expect[i]) << "mode " << c.mode << " pixel " << i;
    }
    // Cut at the left: with cursor_x = 10 image pixel 54 is the first drawn, at column 32.
    for (int x = 0; x < 200; x++)
        buffer32->line[6][x] = bg;
    memset(r.cursor_ram, 0, sizeof(r.cursor_ram));
    memset(r.cursor_ram + 512, 0xFF, 8); // plane 1 set everywhere, mode 3: entry 1
    r.cursor_control = 3;
    r.cursor_x = 10;
    r.cursor_y = 64;
    tvp3026_set_cursor_enable(&r, &svga, 1);
    svga.hwcursor_latch = svga.hwcursor;
    tvp3026_hwcursor_draw(&r, &svga, 6);
    EXPECT_EQ(buffer32->line[6][31], bg);
    for (int x = 32; x < 42; x++)
        EXPECT_EQ(buffer32->line[6][x], 0x111111u) << x;
    EXPECT_EQ(buffer32->line[6][42], bg);
    video_test::stop_capture();
}

// ---------------------------------------------------------------------------------------------
// Clock synthesisers

// Sends one ICD2061 bit (clock low, then high with the data).
void icd_bit(icd2061_t *c, int bit)
{
    icd2061_write(c, bit << 1);
    icd2061_write(c, (bit << 1) | 1);
}

// The unlock sequence and a 24-bit word, least significant bit first, after two lead bits.
void icd_program(icd2061_t *c, uint32_t word)
{
    for (int i = 0; i < 5; i++)
        icd_bit(c, 1);
    icd_bit(c, 0);
    icd_bit(c, 0);
    icd_bit(c, 0);
    for (int i = 0; i < 24; i++)
        icd_bit(c, (word >> i) & 1);
}

constexpr uint32_t icd_word(int reg, int p, int m_log2, int q) { return (uint32_t)reg << 21 | (uint32_t)(p + 3) << 10 | (uint32_t)m_log2 << 7 | (uint32_t)(q + 2); }

TEST(Icd2061, SerialWordsToFrequency)
{
    icd2061_t c{};
    EXPECT_EQ(icd2061_getfreq(&c, 2), 0.0);
    struct Case {
        uint32_t word;
        int reg;
        double hz;
    } cases[] = {
        {icd_word(2, 49, 1, 14), 2, 49.0 / 14.0 * 2 * 14318184.0 / 2},
        {icd_word(0, 25, 2, 10), 0, 25.0 / 10.0 * 2 * 14318184.0 / 4},
        {icd_word(3, 100, 3, 50), 3, 100.0 / 50.0 * 2 * 14318184.0 / 8},
    };
    for (const auto &k : cases) {
        icd_program(&c, k.word);
        EXPECT_DOUBLE_EQ(icd2061_getfreq(&c, k.reg), k.hz) << k.reg;
        EXPECT_EQ(c.unlocked, 0);
    }
    // Four 1 bits do not unlock: the word that follows changes nothing.
    icd2061_t d{};
    for (int i = 0; i < 4; i++)
        icd_bit(&d, 1);
    icd_bit(&d, 0);
    for (int i = 0; i < 26; i++)
        icd_bit(&d, (icd_word(1, 49, 1, 14) >> (i < 2 ? 0 : i - 2)) & 1 & (i >= 2));
    EXPECT_EQ(icd2061_getfreq(&d, 1), 0.0);
}

TEST(Icd2061, ControlRegisterDoublesP)
{
    icd2061_t c{};
    icd_program(&c, 6u << 21 | 1); // control word, last data bit 1: ctrl = clock | data = 3
    EXPECT_EQ(c.ctrl, 3);
    icd_program(&c, icd_word(1, 10, 0, 10));
    icd_program(&c, icd_word(2, 10, 0, 10));
    EXPECT_DOUBLE_EQ(icd2061_getfreq(&c, 1), 2 * 2 * 14318184.0);
    EXPECT_DOUBLE_EQ(icd2061_getfreq(&c, 2), 2 * 14318184.0);
    // A zero divider leaves the register at 0 Hz instead of an infinite clock.
    icd_program(&c, icd_word(0, 10, 0, 0));
    EXPECT_EQ(icd2061_getfreq(&c, 0), 0.0);
}

void ics_program(ics2595_t *c, uint32_t word, int select)
{
    auto bit = [&](int b) {
        ics2595_write(c, 1, (b << 2) | select);
        ics2595_write(c, 1, 8 | (b << 2) | select);
    };
    bit(1); // start bit
    for (int i = 0; i < 20; i++)
        bit((word >> i) & 1);
    ics2595_write(c, 1, select);
}

TEST(Ics2595, SerialWordsToFrequencyAndSelect)
{
    ics2595_t c{};
    ics2595_write(&c, 0, 3);
    EXPECT_EQ(c.output_clock, 0.0); // never programmed
    struct Case {
        int reg, n, div_sel;
        double hz;
    } cases[] = {
        {5, 65, 3, 7.0 * 14318181.8},      // (65 + 257) / 46 = 7, divider 1
        {5, 65, 0, 7.0 * 14318181.8 / 8},  // reprogrammed, divider 8
        {15, 111, 1, 8.0 * 14318181.8 / 4}, // (111 + 257) / 46 = 8
    };
    for (const auto &k : cases) {
        ics_program(&c, (uint32_t)k.reg << 2 | (uint32_t)k.n << 7 | (uint32_t)k.div_sel << 16, 0);
        EXPECT_DOUBLE_EQ(c.freq[k.reg], k.hz);
        ics2595_write(&c, 0, k.reg); // without strobe only the select acts
        EXPECT_DOUBLE_EQ(c.output_clock, k.hz);
    }
    ics2595_write(&c, 0, 4);
    EXPECT_EQ(c.output_clock, 0.0);
}

} // namespace
