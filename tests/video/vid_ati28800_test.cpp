// ATI 28800 (VGA Charger and the Korean VGA cards): banks, monitor sense, the clock table and
// the width and 256-colour extensions with the frame they give, the Korean glyph access through
// 3DDh/3DEh, the KS C 5601 text mode drawing double-byte cells, and the BIOS and font probe.
#include "video/vid_ati28800.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "support/nvr_dir.h"
#include "video/frame_capture.h"
#include "video/svga_card_ports.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

using namespace svga_card_test;
namespace fs = std::filesystem;

namespace {

class Ati28800 : public tavo_test::MachineTest {
protected:
    ati28800_t *ati = nullptr;
    svga_t *svga = nullptr;
    fs::path data;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        data = tavo_test::nvr_dir_make("tavo_ati28800");
        ASSERT_FALSE(data.empty());
        // The user font is a global that outlives the card, so glyphs stored by one test would
        // otherwise still be there in the next.
        memset(fontdatksc5601_user, 0, sizeof(fontdatksc5601_user));
    }
    void start(const device_t &d)
    {
        device_init();
        video_test::start_capture();
        ati = static_cast<ati28800_t *>(device_add(&d));
        ASSERT_NE(ati, nullptr);
        svga = &ati->svga;
        device_speed_changed();
    }
    void TearDown() override
    {
        if (svga) {
            device_close_all();
            video_test::stop_capture();
        }
        fs::remove_all(data);
    }
    static void ext(int reg, uint8_t v) { idx_out(0x1CE, reg, v); }
    static uint32_t pixel(int x, int y)
    {
        // The blit has to finish before the buffer is read. The picture starts 32 pixels into each
        // line, and the top byte isn't part of the colour.
        video_wait_for_blit();
        return buffer32->line[y][32 + x] & 0xFFFFFF;
    }
    // Starts a glyph access: code low and high halves, control byte, then the page.
    static void glyph_access(uint8_t lo, uint8_t hi, uint8_t ctrl, uint8_t page)
    {
        // Port 3DDh names what the next 3DEh write sets: 8 the low code, 10h the high code, 1 the
        // control byte. The page goes to 3DDh last and stays selected, so that later 3DEh accesses
        // move glyph bytes. Writing 1 to 3DDh ends the access.
        outb(0x3DD, 8);
        outb(0x3DE, lo);
        outb(0x3DD, 0x10);
        outb(0x3DE, hi);
        outb(0x3DD, 1);
        outb(0x3DE, ctrl);
        outb(0x3DD, page);
    }
};

TEST_F(Ati28800, BanksAndMonitorSense)
{
    start(ati28800_device);
    ext(0xB2, 0x24);
    EXPECT_EQ(svga->read_bank, 0x20000u);
    EXPECT_EQ(svga->write_bank, 0x20000u);
    // Setting BEh bit 3 alone splits the banks, with no new write to B2h: the 24h already there
    // holds read bank 1 and write bank 2.
    ext(0xBE, 0x08);
    EXPECT_EQ(svga->read_bank, 0x10000u);
    EXPECT_EQ(svga->write_bank, 0x20000u);

    // Packed 256-colour memory: the bank selects the 64 KB block directly.
    seq(2, 0x0F);
    seq(4, 0x0E);
    gc(5, 0x40);
    gc(6, 0x05);
    gc(8, 0xFF);
    mem_writeb_phys(0xA0123, 0x77);
    EXPECT_EQ(svga->vram[0x20123], 0x77);
    // The read bank is still 1, so the byte just written through bank 2 must not show here.
    EXPECT_EQ(mem_readb_phys(0xA0123), 0x00);
    ext(0xB2, 0x44); // read bank 2
    EXPECT_EQ(mem_readb_phys(0xA0123), 0x77);

    // The sense bit depends on the level in the DAC: 20 on each gun sets it and 40 clears it, so
    // the threshold lies somewhere between the two.
    vga_test::set_dac(0, 20, 20, 20);
    EXPECT_EQ(inb(0x3C2), 0x10);
    vga_test::set_dac(0, 40, 40, 40);
    EXPECT_EQ(inb(0x3C2), 0x00);
}

TEST_F(Ati28800, ClockTable)
{
    start(ati28800_device);
    // The index is made of BEh bit 4 (8), B9h bit 1 (4) and the misc clock select (0-3). Entry 13
    // is therefore BEh = 10h, B9h = 02h and misc = 27h, giving 56.644 MHz. A zero marks a select
    // that leaves the core's own clock.
    static constexpr double hz[16] = {42954000.0, 48771000.0, 0, 36000000.0, 50350000.0, 56640000.0, 0, 44900000.0,
                                      30240000.0, 32000000.0, 37500000.0, 39000000.0, 50350000.0, 56644000.0,
                                      75000000.0, 65000000.0};
    for (int n = 0; n < 16; n++) {
        ext(0xBE, (n & 8) ? 0x10 : 0);
        ext(0xB9, (n & 4) ? 0x02 : 0);
        outb(0x3C2, (uint8_t)(0x23 | ((n & 3) << 2)));
        // Selects 2 and 6 keep the core's clock (misc bit 2 clear for both).
        const double want = hz[n] ? (double)cpuclock * 4294967296.0 / hz[n] : (double)VGACONST1;
        EXPECT_NEAR(svga->dot_clock, want, want * 1e-9) << n;
    }
    ext(0xB8, 0x40); // halves the pixel rate
    // The loop ends on select 15, so 65 MHz is the base; half the pixel rate means twice the CPU
    // clocks per dot.
    const double want = (double)cpuclock * 4294967296.0 / 65000000.0 * 2;
    EXPECT_NEAR(svga->dot_clock, want, want * 1e-9);
}

TEST_F(Ati28800, WidthAndColourExtensionsShapeTheFrame)
{
    start(ati28800_device);
    vga_test::set_mode(vga_test::mode13);
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    EXPECT_EQ(video_test::last_blit().w, 640);
    const int offset = svga->row_offset;

    ext(0xB6, 0x10);
    // Mode 13h already shows its 320 pixels doubled to 640, and this bit doubles the width and the
    // row offset again.
    EXPECT_EQ(svga->display_width, 1280);
    EXPECT_EQ(svga->row_offset, offset * 2);
    svga->redraw_count = changeframecount;
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    EXPECT_EQ(video_test::last_blit().w, 1280);
    ext(0xB6, 0x00);

    vga_test::set_dac(1, 63, 0, 0);
    vga_test::set_dac(2, 0, 63, 0);
    // Red and green alternate so that the next frame can show one pixel per byte. If pixels were
    // still doubled, pixel 1 would be red like pixel 0.
    for (uint32_t x = 0; x < 8; x++)
        mem_writeb_phys(0xA0000 + x, (uint8_t)(1 + (x & 1)));
    ext(0xB0, 0x20);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->render, svga_render_8bpp_highres);
    // B6h is back at 0, so this doubling comes from B0h alone.
    EXPECT_EQ(svga->row_offset, offset * 2);
    svga->redraw_count = changeframecount;
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    // The 6-bit DAC level 63 is shifted up by two, which makes FCh and not FFh.
    EXPECT_EQ(pixel(0, 0), 0xFC0000u);
    EXPECT_EQ(pixel(1, 0), 0x00FC00u);
}

TEST_F(Ati28800, KoreanUserGlyphsThroughThePorts)
{
    start(ati28800k_device);
    glyph_access(0x41, 0x00, 0x02, 2);
    EXPECT_EQ(ati->font_access, 1);
    for (int i = 0; i < 32; i++)
        outb(0x3DE, (uint8_t)(0xA0 + i));
    // Glyphs take 32 bytes each and start at code 20h, so code 41h is glyph 33 and begins at byte
    // 1056.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(fontdatksc5601_user[(0x41 - 32) * 32 + i], 0xA0 + i) << i;
    // After 32 bytes the position has wrapped to the start of the glyph.
    EXPECT_EQ(ati->font_pos, 0);
    // Read back from the start of the glyph.
    outb(0x3DD, 1);
    glyph_access(0x41, 0x00, 0x02, 2);
    EXPECT_EQ(inb(0x3DE), 0xA0);
    EXPECT_EQ(inb(0x3DE), 0xA1);
    outb(0x3DD, 1); // ends the access
    EXPECT_EQ(inb(0x3DE), 0xFF);

    // The second area, and codes outside 21h-7Eh, which store nothing but count.
    glyph_access(0x22, 0x00, 0x06, 2);
    outb(0x3DE, 0x5A);
    // Control bit 2 picks the second area, 96 glyphs further on: code 22h is glyph 98, at byte
    // 3136.
    EXPECT_EQ(fontdatksc5601_user[(0x22 - 32 + 96) * 32], 0x5A);
    outb(0x3DD, 1);
    // A copy of the whole font catches a stray write anywhere in it, not just near the glyph.
    uint8_t before[sizeof(fontdatksc5601_user)];
    memcpy(before, fontdatksc5601_user, sizeof(before));
    // These two codes sit just outside each end of the valid range.
    for (uint8_t code : {0x20, 0x7F}) {
        glyph_access(code, 0x00, 0x02, 2);
        for (int i = 0; i < 5; i++)
            outb(0x3DE, 0xEE);
        EXPECT_EQ(ati->font_pos, 5);
        EXPECT_EQ(inb(0x3DE), 0xFF);
        outb(0x3DD, 1);
    }
    EXPECT_EQ(memcmp(before, fontdatksc5601_user, sizeof(before)), 0);
}

TEST_F(Ati28800, KoreanRomFontReads)
{
    start(ati28800k_device);
    // A ROM glyph number is two 7-bit halves, high code then low code: 30h and 21h give 1821h.
    const int code = (0x30 << 7) | 0x21;
    for (int i = 0; i < 32; i++)
        fontdatksc5601[code][i] = (uint8_t)(i * 3);
    glyph_access(0x21, 0x30, 0x02, 4);
    for (int i = 0; i < 34; i++)
        EXPECT_EQ(inb(0x3DE), (uint8_t)((i & 31) * 3)) << i; // the position wraps at 32
    outb(0x3DD, 1);
    glyph_access(0x21, 0x30, 0x02, 3); // any other page reads FFh and stays put
    EXPECT_EQ(inb(0x3DE), 0xFF);
    EXPECT_EQ(ati->font_pos, 0);
}

TEST_F(Ati28800, KoreanTextModeDrawsDoubleByteCells)
{
    start(ati28800k_device);
    vga_test::set_mode(vga_test::mode03);
    EXPECT_EQ(svga->render, svga_render_text_80);
    // Bit 5 of BFh swaps in the double-byte text renderer, and clearing it at the end of the test
    // must bring the normal one back.
    ext(0xBF, 0x20);
    EXPECT_EQ(ati->ksc5601_mode, 1);
    EXPECT_EQ(svga->render, svga_render_text_80_ksc5601);
    char status[512] = "";
    ati28800k_add_status_info(status, sizeof(status), ati);
    EXPECT_NE(strstr(status, "Korean SVGA mode enabled : Yes\n\n"), nullptr);

    // A user glyph (lead C9h, trail C1h = user glyph 41h) and a ROM glyph (B0h A1h).
    glyph_access(0x41, 0x00, 0x02, 2);
    // The first 16 bytes are the left half of the glyph, one per line, and the last 16 the right
    // half. Different patterns show whether the halves are swapped.
    for (int i = 0; i < 32; i++)
        outb(0x3DE, i < 16 ? 0xF0 : 0x0F);
    outb(0x3DD, 1);
    const int rom = (0x30 << 7) | 0x21;
    for (int i = 0; i < 32; i++)
        fontdatksc5601[rom][i] = i < 16 ? 0x81 : 0x18;
    // Dropping the top bit of each byte gives the glyph code: B0h A1h becomes 30h and 21h, the ROM
    // glyph filled above. Lead byte C9h goes to the user font instead, with C1h as glyph 41h.
    const uint8_t cells[4] = {0xC9, 0xC1, 0xB0, 0xA1};
    for (int i = 0; i < 4; i++) {
        // Character cells lie 8 bytes apart in the array, with the attribute right after the
        // character. Attribute 0Fh is white on black, and mode 3 sends colour 15 to DAC entry 3Fh,
        // which is set next.
        svga->vram[i * 8] = cells[i];
        svga->vram[i * 8 + 1] = 0x0F;
    }
    vga_test::set_dac(0x3F, 63, 63, 63);
    crtc(0x0A, 0x20); // cursor off
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    const video_test::Blit b = video_test::last_blit();
    ASSERT_EQ(b.w, 720);
    // Cells are 9 pixels wide, 720 over 80 columns. The checks cover the 8 glyph columns of the
    // top line and leave the ninth column alone.
    auto ink = [&](int cell, int x) { return b.at(cell * 9 + x, 0) == 0xFCFCFCu; };
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(ink(0, x), x < 4) << x;               // user glyph, left half F0h
        EXPECT_EQ(ink(1, x), x >= 4) << x;              // right half 0Fh
        EXPECT_EQ(ink(2, x), x == 0 || x == 7) << x;    // ROM glyph, left half 81h
        EXPECT_EQ(ink(3, x), x == 3 || x == 4) << x;    // right half 18h
    }

    ext(0xBF, 0x00);
    EXPECT_EQ(svga->render, svga_render_text_80);
}

TEST_F(Ati28800, BiosAndFontProbe)
{
    char tmpl[] = "/tmp/tavo_ati28800_rom_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    set_roms_paths(dir.string().c_str());
    auto put = [&](const char *name, size_t n) {
        // One of the names below has a subfolder, which must exist before the file can be written.
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << std::string(n, '\x11');
    };
    EXPECT_FALSE(device_available(&ati28800_device));
    EXPECT_FALSE(device_available(&ati28800k_device));
    put("bios.bin", 0x8000);
    EXPECT_TRUE(device_available(&ati28800_device));
    put("atikorvga.bin", 0x8000);
    EXPECT_FALSE(device_available(&ati28800k_device)); // the font is missing
    // The font is 16384 glyphs of 32 bytes, one for each 14-bit glyph number.
    put("ati_ksc5601.rom", 16384 * 32);
    EXPECT_TRUE(device_available(&ati28800k_device));
    EXPECT_TRUE(device_available(&ati28800k_spc4620p_device)); // built into its machine

    put("spc4620p/31005h.u8", 0x4000);
    // Written without put, which fills with 11h, because the halves must differ to show their
    // order: even addresses come from the u8 file and odd ones from the u10 file.
    std::ofstream(dir / "spc4620p/31005h.u10", std::ios::binary) << std::string(0x4000, '\x22');
    start(ati28800k_spc4620p_device); // the two halves interleave
    EXPECT_EQ(mem_readb_phys(0xC0000), 0x11);
    EXPECT_EQ(mem_readb_phys(0xC0001), 0x22);
    set_roms_paths("");
    fs::remove_all(dir);
}

} // namespace
