// EGA: ports and registers, feature switches, colour tables, planar memory with the memory-size
// option, and the 640 x 350 graphics and text frames.
#include "video/vid_ega.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/savestate_types.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

// Register values in index order from 0, except that seq starts at sequencer register 1, which is
// why set_mode adds one to its index.
struct EgaMode {
    uint8_t misc;
    uint8_t seq[4];
    uint8_t crtc[25];
    uint8_t attr[20];
    uint8_t gc[9];
};

// CRTC 12h is 5Dh and bit 1 of the overflow register 07h (1Fh) adds 100h, so the last displayed
// line is 15Dh = 349. The row offset 28h counts words, giving 80 bytes a line.
constexpr EgaMode ega_mode10 = {
    0xA7, {0x01, 0x0F, 0x00, 0x06},
    {0x5B, 0x4F, 0x53, 0x37, 0x52, 0x00, 0x6C, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D,
     0x28, 0x0F, 0x5F, 0x0A, 0xE3, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}};

// CRTC 09h = 0Dh makes 14-line rows, so the same 350 lines hold 25 text rows.
constexpr EgaMode ega_mode03 = {
    0xA7, {0x01, 0x03, 0x00, 0x03},
    {0x5B, 0x4F, 0x53, 0x37, 0x51, 0x5B, 0x6C, 0x1F, 0x00, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D,
     0x28, 0x0F, 0x5E, 0x0A, 0xA3, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x08, 0x00, 0x0F, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF}};

class Ega : public tavo_test::MachineTest {
protected:
    ega_t *ega = nullptr;

    // Hook for derived fixtures to set options. SetUp calls it before device_add, so the values
    // are in place when the card is created; TearDown puts back 256 and 9 so that they don't reach
    // later tests.
    virtual void configure() {}
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        device_init();
        configure();
        start_capture();
        ega = static_cast<ega_t *>(device_add(&ega_device));
        ASSERT_NE(ega, nullptr);
        device_speed_changed();
    }
    void TearDown() override
    {
        device_close_all();
        stop_capture();
        config_set_int(0, "EGA", "memory", 256);
        config_set_int(0, "EGA", "monitor_type", 9);
    }

    static void gc(int reg, uint8_t v)
    {
        outb(0x3CE, (uint8_t)reg);
        outb(0x3CF, v);
    }
    static void seq(int reg, uint8_t v)
    {
        outb(0x3C4, (uint8_t)reg);
        outb(0x3C5, v);
    }
    // The miscellaneous register goes first because its bit 0 places the CRTC at 3D4h and the
    // input status at 3DAh, which the later writes and the read rely on. That read resets the
    // attribute port to index, so each pair in the last loop is an index followed by its value.
    static void set_mode(const EgaMode &m)
    {
        outb(0x3C2, m.misc);
        for (int i = 0; i < 4; i++)
            seq(i + 1, m.seq[i]);
        for (int i = 0; i < 25; i++) {
            outb(0x3D4, (uint8_t)i);
            outb(0x3D5, m.crtc[i]);
        }
        for (int i = 0; i < 9; i++)
            gc(i, m.gc[i]);
        inb(0x3DA);
        for (int i = 0; i < 20; i++) {
            outb(0x3C0, (uint8_t)i);
            outb(0x3C0, m.attr[i]);
        }
    }
    static bool run_frames(int n) { return run_frames_on(video_frames, n, 20000); }
    // Video memory interleaves the planes, four bytes to each plane address: plane(2, 1) is
    // vram[9].
    uint8_t plane(uint32_t a, int p) const { return ega->vram[a * 4 + (uint32_t)p]; }
};

TEST_F(Ega, AttributePortAlternatesAndInputStatusResetsIt)
{
    outb(0x3C2, 0x01); // colour addressing: input status at 3DAh
    inb(0x3DA);
    outb(0x3C0, 0x05);
    outb(0x3C0, 0x2A);
    EXPECT_EQ(ega->attr[5], 0x2A);
    outb(0x3C0, 0x06); // index again
    // Without this read the 07h below would be taken as data for register 6. The check that
    // attr[6] is still 0 would catch that.
    inb(0x3DA);        // back to index
    outb(0x3C0, 0x07);
    outb(0x3C0, 0x15);
    EXPECT_EQ(ega->attr[7], 0x15);
    EXPECT_EQ(ega->attr[6], 0);
    EXPECT_EQ(inb(0x3C0), 0x07);
    EXPECT_EQ(inb(0x3C1), 0x15);
}

TEST_F(Ega, RegistersReadBackAndUndecodedPortsReadFF)
{
    outb(0x3C2, 0x01); // colour addressing
    struct Case {
        uint16_t port;
        uint8_t index, value;
    } cases[] = {{0x3C4, 2, 0x0A}, {0x3CE, 8, 0x33}, {0x3D4, 0x13, 0x28}, {0x3D4, 0x0C, 0x12}};
    for (const auto &c : cases) {
        outb(c.port, c.index);
        outb((uint16_t)(c.port + 1), c.value);
        outb(c.port, c.index);
        EXPECT_EQ(inb((uint16_t)(c.port + 1)), c.value) << std::hex << c.port;
    }
    EXPECT_EQ(inb(0x3B5), 0xFF);
    EXPECT_EQ(inb(0x3C3), 0xFF);
    // Only the address of the CRTC moves: register 13h still holds the 28h written through 3D5h in
    // the loop.
    outb(0x3C2, 0x00); // monochrome: the CRTC answers at 3B4h
    outb(0x3B4, 0x13);
    EXPECT_EQ(inb(0x3B5), 0x28);
}

TEST_F(Ega, PaletteFoldsAttributeFourteen)
{
    // One status read is enough for the whole test, since the writes to 3C0h stay in index and
    // data pairs. With ATTR 14h = 05h, bit 2 gives 40h and 40h | 3Bh = 7Bh; once ATTR 10h bit 7 is
    // set, 50h | 0Bh = 5Bh. Writing ATTR 10h therefore has to rebuild entries that were loaded
    // earlier.
    outb(0x3C2, 0x01);
    inb(0x3DA);
    outb(0x3C0, 0x14);
    outb(0x3C0, 0x05);
    outb(0x3C0, 0x03);
    outb(0x3C0, 0x3B);
    EXPECT_EQ(ega->palette_map[3], 0x7B); // ATTR 10h bit 7 clear: ATTR 14h bits 2-3 above six bits
    outb(0x3C0, 0x10);
    outb(0x3C0, 0x80);
    EXPECT_EQ(ega->palette_map[3], 0x5B); // set: ATTR 14h bits 0-3 above four bits
}

TEST_F(Ega, CursorRegistersDoNotRecomputeTimings)
{
    outb(0x3C2, 0x01);
    // Clearing fullchange first makes a recompute visible. The cursor address write must leave it
    // at 0, while the display width in register 1 sets it again; 27h means 28h characters, as the
    // register holds the count less one.
    fullchange = 0;
    outb(0x3D4, 0x0E);
    outb(0x3D5, 0x07);
    EXPECT_EQ(fullchange, 0);
    outb(0x3D4, 0x01);
    outb(0x3D5, 0x27);
    EXPECT_EQ(fullchange, changeframecount);
    EXPECT_EQ(ega->h_display, 0x28);
    outb(0x3D4, 0x11);
    outb(0x3D5, 0x80); // protects registers 0-7
    outb(0x3D4, 0x01);
    outb(0x3D5, 0x4F);
    EXPECT_EQ(ega->crtc[1], 0x27);
}

TEST_F(Ega, FeatureSwitchesOfTheMonitorType)
{
    const uint8_t expect[4] = {0x10, 0x00, 0x00, 0x10}; // ECD: switches 1001b
    for (int sel = 0; sel < 4; sel++) {
        // The same port has two roles: a write picks a switch through bits 2-3, and a read returns
        // that switch in bit 4, hence 10h or 00h.
        outb(0x3C2, (uint8_t)(sel << 2));
        EXPECT_EQ(inb(0x3C2), expect[sel]) << sel;
    }
}

TEST_F(Ega, ColourTables)
{
    EXPECT_EQ(pallook64[0x3E], 0xFFFF55u);
    EXPECT_EQ(pallook64[0x01], 0x0000AAu);
    // In the 16-colour table bit 4 acts as intensity, so 06h is brown and 16h is yellow. Bit 7 of
    // the miscellaneous register chooses between the two tables.
    EXPECT_EQ(pallook16[0x06], 0xAA5500u);
    EXPECT_EQ(pallook16[0x16], 0xFFFF55u);
    EXPECT_EQ(ega->colour_table, pallook16);
    outb(0x3C2, 0x80);
    EXPECT_EQ(ega->colour_table, pallook64);
}

TEST_F(Ega, WriteModesAndReadModes)
{
    seq(2, 0x0F);
    memcpy(&ega->vram[4], "\x11\x22\x33\x44", 4);
    ega_read(0xA0001, ega); // latches from plane address 1
    // With bit mask 0Fh the high nibble comes from the latches and the low one from the CPU byte:
    // plane 0 gets 10h | 05h = 15h and plane 3 gets 40h | 05h = 45h.
    gc(8, 0x0F);
    ega_write(0xA0000, 0x55, ega);
    EXPECT_EQ(plane(0, 0), 0x15);
    EXPECT_EQ(plane(0, 3), 0x45);
    // Write mode 1 stores the latches and ignores both the CPU byte and the bit mask, so plane 1
    // receives 22h whole.
    gc(5, 0x01);
    ega_write(0xA0002, 0x00, ega);
    EXPECT_EQ(plane(2, 1), 0x22);
    // Write mode 2 spreads data bits 0-3 over the planes: 05h fills planes 0 and 2 with FFh and
    // clears planes 1 and 3.
    gc(5, 0x02);
    gc(8, 0xFF);
    ega_write(0xA0003, 0x05, ega);
    EXPECT_EQ(plane(3, 0), 0xFF);
    EXPECT_EQ(plane(3, 1), 0x00);
    EXPECT_EQ(plane(3, 2), 0xFF);
    gc(5, 0x03); // write mode 3 does not exist on the EGA
    ega_write(0xA0003, 0x00, ega);
    EXPECT_EQ(plane(3, 0), 0xFF);

    // Read mode 1 returns a set bit for each matching pixel. With no plane compared every pixel
    // matches, giving FFh; comparing only plane 0 against 1 returns that plane's own bits, 11h.
    gc(5, 0x08);
    gc(7, 0x00);
    EXPECT_EQ(ega_read(0xA0001, ega), 0xFF);
    gc(7, 0x01);
    gc(2, 0x01);
    EXPECT_EQ(ega_read(0xA0001, ega), 0x11);
    gc(5, 0x00);
    gc(4, 3);
    EXPECT_EQ(ega_read(0xA0001, ega), 0x44);
}

TEST_F(Ega, OddEvenWritesSplitThePlanes)
{
    // With bit 2 of sequencer register 4 clear, address bit 0 picks the planes: even bytes go to 0
    // and 2, odd bytes to 1 and 3. B8000h and B8001h so share plane address 0, and the map mask
    // still decides which plane of each pair is written.
    seq(2, 0x03);
    seq(4, 0x02);
    gc(8, 0xFF);
    ega_write(0xB8000, 0x41, ega);
    ega_write(0xB8001, 0x1E, ega);
    EXPECT_EQ(plane(0, 0), 0x41);
    EXPECT_EQ(plane(0, 1), 0x1E);
    EXPECT_EQ(plane(0, 2), 0);
    EXPECT_EQ(plane(0, 3), 0);
    seq(2, 0x0F);
    ega_write(0xB8001, 0x77, ega);
    EXPECT_EQ(plane(0, 3), 0x77);
}

class EgaSmall : public Ega {
protected:
    void configure() override { config_set_int(0, "EGA", "memory", 64); }
};

TEST_F(EgaSmall, WritesBeyondTheMemoryAreDropped)
{
    // 64 KB over four planes leaves 4000h addresses in each, so A3FFFh is the last one that holds
    // data and A4000h the first beyond it.
    EXPECT_EQ(ega->vram_limit, 0x10000);
    seq(2, 0x0F);
    gc(8, 0xFF);
    ega_write(0xA4000, 0x12, ega);
    EXPECT_EQ(plane(0x4000, 0), 0);
    ega->latch[0] = 0x5A;
    EXPECT_EQ(ega_read(0xA4000, ega), 0xFF);
    EXPECT_EQ(ega->latch[0], 0x5A); // latches keep their values
    ega_write(0xA3FFF, 0x12, ega);
    EXPECT_EQ(plane(0x3FFF, 0), 0x12);
}

class EgaAmber : public Ega {
protected:
    void configure() override { config_set_int(0, "EGA", "monitor_type", 74); }
};

TEST_F(EgaAmber, MonochromeTint)
{
    EXPECT_EQ(pallook16[0x18], 0xFFE434u);
    EXPECT_EQ(pallook64[0x18], 0xFFE434u);
    EXPECT_EQ(pallook64[0], 0u);
}

TEST_F(Ega, Mode10hFrameIs640x350WithItsColours)
{
    set_mode(ega_mode10);
    gc(5, 0x02); // write mode 2
    for (int c = 0; c < 16; c++)
        ega_write(0xA0000 + 80 * 10 + (uint32_t)c, (uint8_t)c, ega);
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(b.x, 32);
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 350);
    EXPECT_EQ(b.y2 - b.y1, 350);
    EXPECT_EQ(b.at(1 * 8, 10), 0x0000AAu);     // colour 1: ATTR 1 = 01h
    EXPECT_EQ(b.at(14 * 8 + 7, 10), 0xFFFF55u); // colour 14: ATTR 14 = 3Eh
    EXPECT_EQ(b.at(6 * 8, 10), 0xAA5500u);      // colour 6: ATTR 6 = 14h
    EXPECT_EQ(b.at(14 * 8, 9), 0u);
    EXPECT_EQ(b.at(0, 349), 0u);
    EXPECT_EQ(ega->res_x, 640);
    EXPECT_EQ(ega->res_y, 350);
    EXPECT_EQ(ega->bpp, 4);
}

TEST_F(Ega, TextFrameFromPlaneTwo)
{
    set_mode(ega_mode03);
    // A glyph takes 32 bytes of plane 2, which is 128 bytes in interleaved memory; + 2 selects the
    // plane and r * 4 steps one line. 81h sets just the outermost pixels, so both edges of the
    // cell can be checked.
    for (int r = 0; r < 14; r++)
        ega->vram[0x41 * 128 + 2 + r * 4] = 0x81; // glyph 41h in map 0 of plane 2
    ega->vram[0] = 0x41;
    ega->vram[1] = 0x1F;
    // The mode leaves the cursor address at 0, the very cell this test draws.
    outb(0x3D4, 0x0A);
    outb(0x3D5, 0x20); // cursor off
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    ASSERT_EQ(b.w, 640);
    ASSERT_EQ(b.h, 350);
    EXPECT_EQ(b.at(0, 3), 0xFFFFFFu);
    EXPECT_EQ(b.at(1, 3), 0x0000AAu);
    EXPECT_EQ(b.at(7, 13), 0xFFFFFFu);
    // In text modes the reported resolution is in characters and bpp is 0.
    EXPECT_EQ(ega->res_x, 80);
    EXPECT_EQ(ega->res_y, 25);
    EXPECT_EQ(ega->bpp, 0);
}

TEST_F(Ega, WideAndTallTimingsStayInsideTheBitmap)
{
    set_mode(ega_mode03);
    outb(0x3D4, 0x09);
    outb(0x3D5, 0x1F); // row_scan up to 31
    seq(3, 0x0F);      // character maps at the top
    outb(0x3D4, 0x01);
    outb(0x3D5, 0xFF); // 256 cells
    outb(0x3D4, 0x00);
    outb(0x3D5, 0xFF);
    memset(ega->vram, 0xFF, EGA_VRAM_SIZE);
    // Pixel 0 of a row lies left of the picture, which starts at x = 32 in the mode 10h test, so a
    // changed marker means that drawing spilled over. The markers are read only after the pending
    // blit is done.
    for (int row = 1; row < 400; row++)
        buffer32->line[row][0] = 0xDEADBEEF;
    ASSERT_TRUE(run_frames(2));
    video_wait_for_blit();
    int spilled = 0;
    for (int row = 1; row < 400; row++)
        spilled += buffer32->line[row][0] != 0xDEADBEEF;
    EXPECT_EQ(spilled, 0);
}

TEST_F(Ega, NarrowFrameIsReportedWide)
{
    set_mode(ega_mode10);
    outb(0x3D4, 0x01);
    outb(0x3D5, 0x05); // 6 characters: 48 pixels
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().w, 656);
}

TEST_F(Ega, CloseRemovesPortsMappingAndTimer)
{
    // The address is taken while the card exists and is later only compared with the list entries,
    // never followed.
    timer_entry_t *timer = &ega->timer;
    device_close_all();
    ega = nullptr;
    for (uint16_t port = 0x3A0; port < 0x3E0; port++)
        ASSERT_EQ(port_inb[port][0], nullptr) << std::hex << port;
    EXPECT_EQ(mem_readb_phys(0xA0000), 0xFF);
    for (timer_entry_t *t = timer_head; t; t = t->next)
        EXPECT_NE(t, timer);
}

TEST_F(Ega, StateCheckAndStatusText)
{
    ss_dev_t d{};
    ega_state(ega, &d);
    EXPECT_EQ(d.check(ega), 1);
    // The altered mask goes into a byte copy, so the live card keeps its own. 7FFFFh would span
    // 512 KB, more than the 256 KB configured, and the check must refuse it.
    ega_t copy;
    memcpy(&copy, ega, sizeof(copy));
    copy.vram_mask = 0x7FFFF;
    EXPECT_EQ(d.check(&copy), 0);

    set_mode(ega_mode10);
    ASSERT_TRUE(run_frames(3));
    char text[256] = "";
    ega_add_status_info(text, sizeof(text), ega);
    EXPECT_NE(strstr(text, "EGA colour depth : 4 bpp\nEGA resolution : 640 x 350\n"), nullptr) << text;
}

} // namespace
