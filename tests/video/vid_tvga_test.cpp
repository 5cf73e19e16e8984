// Trident TVGA8900D and TVGA9000B: ROM availability, old and new mode registers, the three
// bank register sets and where CPU writes land, the CRTC mask, clock selects, the render
// choice and the RAMDAC difference between the two chips.
#include "video/vid_tvga.h"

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
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

using namespace vga_test;
namespace fs = std::filesystem;

namespace {

// Points the ROM search path at a fresh temporary folder for as long as the object lives, so a
// test decides which ROM files can be found. Destruction clears the path first and then deletes
// the folder.
class RomFolder {
public:
    fs::path root;
    RomFolder()
    {
        char tmpl[] = "/tmp/tavo_tvga_roms_XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
        set_roms_paths(root.c_str());
    }
    ~RomFolder()
    {
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void bios(const char *name) const
    {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << std::string(0x8000, '\xFF');
    }
};

TEST(TvgaAvailable, NeedsTheRomFiles)
{
    RomFolder roms;
    EXPECT_FALSE(tvga8900d_available());
    EXPECT_FALSE(tvga9000b_available());
    roms.bios("trident.bin");
    EXPECT_TRUE(tvga8900d_available());
    EXPECT_FALSE(tvga9000b_available());
    roms.bios("tvga9000b/BIOS.BIN");
    EXPECT_TRUE(tvga9000b_available());
}

// Takes the device as a template argument so that both chips share one setup. The ROM folder is a
// member, so it is built before SetUp and outlives TearDown, and the images exist for the whole
// life of the card.
template <const device_t &Device> class TvgaCard : public tavo_test::MachineTest {
protected:
    RomFolder roms;
    tvga_t *tvga = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        roms.bios("trident.bin");
        roms.bios("tvga9000b/BIOS.BIN");
        device_init();
        video_test::start_capture();
        tvga = static_cast<tvga_t *>(device_add(&Device));
        ASSERT_NE(tvga, nullptr);
        svga = &tvga->svga;
        device_speed_changed();
        // Bit 0 of the miscellaneous output register puts the CRTC at 3D4h and 3D5h, the ports the
        // crtc helpers use; bit 1 opens display memory to the CPU.
        outb(0x3C2, 0x63);
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
    }
    static void seq(int reg, uint8_t v)
    {
        outb(0x3C4, (uint8_t)reg);
        outb(0x3C5, v);
    }
    static uint8_t seq_read(int reg)
    {
        outb(0x3C4, (uint8_t)reg);
        return inb(0x3C5);
    }
    static void gc(int reg, uint8_t v)
    {
        outb(0x3CE, (uint8_t)reg);
        outb(0x3CF, v);
    }
    static void crtc(int reg, uint8_t v)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, v);
    }
    static uint8_t crtc_read(int reg)
    {
        outb(0x3D4, (uint8_t)reg);
        return inb(0x3D5);
    }
    // Old mode: a write of SEQ 0Bh; new mode: a read of it.
    static void old_mode() { seq(0x0B, 0); }
    // The value returned is the chip ID, 33h for the 8900D and 23h for the 9000B. Callers that
    // ignore it want only the mode switch.
    static uint8_t new_mode() { return seq_read(0x0B); }
    // CPU cycles per dot clock tick in 32.32 fixed point, hence the factor 2^32. A faster dot
    // clock gives a smaller number.
    double clock_of(double hz) const { return (double)cpuclock * 4294967296.0 / hz; }
};

using Tvga8900 = TvgaCard<tvga8900d_device>;
using Tvga9000 = TvgaCard<tvga9000b_device>;

// SEQ 0Dh has an old and a new copy behind one index. The test writes a different value to each
// and checks that neither is lost when the mode changes.
TEST_F(Tvga8900, ChipIdAndModeDependentRegisters)
{
    EXPECT_EQ(tvga->vram_size, 0x100000u); // the option's default
    EXPECT_EQ(new_mode(), 0x33);
    EXPECT_EQ(tvga->old_mode, 0);
    seq(0x0D, 0x41); // new mode 0Dh
    old_mode();
    EXPECT_EQ(tvga->old_mode, 1);
    seq(0x0D, 0x10); // old mode 0Dh
    seq(0x0E, 0x5A); // old mode 0Eh: not a bank register
    EXPECT_EQ(seq_read(0x0D), 0x10);
    EXPECT_EQ(seq_read(0x0E), 0x5A);
    EXPECT_EQ(svga->write_bank, 0u);
    new_mode();
    EXPECT_EQ(seq_read(0x0D), 0x41);
    EXPECT_EQ(tvga->old_seq_0d, 0x10);
    EXPECT_EQ(tvga->old_seq_0e, 0x5A);
}

// In new mode bit 1 of a bank value is inverted on its way in: SEQ 0Eh = 0Fh selects bank 0Dh, or
// D0000h, and GC 0Eh = 0Ah selects bank 8, or 80000h. Banks are 64 KB apart.
TEST_F(Tvga8900, BankRegistersAndWhereWritesLand)
{
    new_mode();
    struct Case {
        uint8_t seq0e, gc0e, gc0f;
        uint32_t write_bank, read_bank;
    } cases[] = {
        {0x01, 0x00, 0x00, 0x30000, 0x30000}, // new mode SEQ 0Eh = 01h: bank 3
        {0x02, 0x05, 0x00, 0x00000, 0x00000}, // reads follow writes while GC 0Fh bit 0 is clear
        {0x02, 0x05, 0x01, 0x00000, 0x70000}, // GC 0Eh = 05h: read bank 7
        {0x0F, 0x0A, 0x01, 0xD0000, 0x80000},
    };
    for (const auto &c : cases) {
        gc(0x0F, c.gc0f);
        seq(0x0E, c.seq0e);
        gc(0x0E, c.gc0e);
        EXPECT_EQ(svga->write_bank, c.write_bank) << (int)c.seq0e;
        EXPECT_EQ(svga->read_bank, c.read_bank) << (int)c.gc0e;
        EXPECT_EQ(seq_read(0x0E), c.seq0e ^ 2);
        EXPECT_EQ(inb(0x3D8), (c.seq0e & 0x0F) ^ 2);
        EXPECT_EQ(inb(0x3D9), (c.gc0e & 0x0F) ^ 2);
    }
    // Planar writes through the window land in the selected bank.
    set_mode(mode12);
    gc(0x0F, 0x01);
    new_mode();
    seq(0x0E, 0x01); // write bank 3
    seq(2, 0x01);
    mem_writeb_phys(0xA0004, 0x5A);
    // Offset 4 in the window plus bank 30000h gives 30004h. Each planar address holds four bytes,
    // one per plane, so the shift by 2 yields the index of plane 0's byte.
    EXPECT_EQ(svga->vram[(0x30004u << 2)], 0x5A);
}

// With GC 0Fh bit 2 clear, writes to 3D8h and 3D9h are dropped and both ports read 0.
TEST_F(Tvga8900, PortBanksNeedGc0fBit2)
{
    gc(0x0F, 0x00);
    outb(0x3D8, 0x07);
    outb(0x3D9, 0x03);
    EXPECT_EQ(inb(0x3D8), 0);
    EXPECT_EQ(inb(0x3D9), 0);
    EXPECT_EQ(svga->write_bank, 0u);
    // Bit 2 opens the ports and bit 0 separates the read bank from the write bank. Bit 1 of the
    // value is not inverted on this path: 27h keeps its low five bits, 07h, and selects 70000h.
    gc(0x0F, 0x05);
    outb(0x3D8, 0x27); // five bits used
    outb(0x3D9, 0x03);
    EXPECT_EQ(svga->write_bank, 0x70000u);
    EXPECT_EQ(svga->read_bank, 0x30000u);
    EXPECT_EQ(inb(0x3D8), 0x27);
}

// Each row writes a value and expects what the register's mask lets through, so FFh written to 23h
// reads back as 2Fh. Registers 19h and 1Dh return FFh even after a write of 0.
TEST_F(Tvga8900, CrtcMaskAndDisplayMask)
{
    struct Case {
        int reg;
        uint8_t value, expect;
    } cases[] = {
        {0x08, 0xFF, 0x7F}, {0x0A, 0xFF, 0x3F}, {0x14, 0xFF, 0x7F}, {0x17, 0xFF, 0xEF}, {0x19, 0x00, 0xFF},
        {0x1D, 0x00, 0xFF}, {0x1F, 0xAB, 0xAB}, {0x20, 0xFF, 0x7F}, {0x23, 0xFF, 0x2F}, {0x27, 0xFF, 0x03},
        {0x29, 0xFF, 0x13}, {0x2A, 0xFF, 0x00}, {0x3F, 0xFF, 0x00},
    };
    for (const auto &c : cases) {
        crtc(c.reg, c.value);
        EXPECT_EQ(crtc_read(c.reg), c.expect) << std::hex << c.reg;
    }
    // CRTC 1Eh bit 7 decides where display addresses wrap: at 1 MB when set, at 256 KB when clear.
    crtc(0x1E, 0x80);
    EXPECT_EQ(svga->display_mask, 0xFFFFFu);
    crtc(0x1E, 0x00);
    EXPECT_EQ(svga->display_mask, 0x3FFFFu);
    // Bit 7 of 11h write-protects CRTC 0 to 7. Bit 4 of register 7, part of the line compare,
    // stays writable under protection, so the check leaves it out.
    crtc(0x11, 0x80);
    crtc(7, 0xFF);
    EXPECT_EQ(crtc_read(7) & 0xEF, 0);
}

TEST_F(Tvga8900, ClockSelects)
{
    set_mode(mode12);
    struct Case {
        uint8_t port_3db; // misc bits 2-3, new 0Dh bit 0, old 0Eh bit 4
        double mhz;
    } cases[] = {
        {0x02, 44.9}, {0x03, 36}, {0x04, 57.272}, {0x05, 65}, {0x06, 50.35}, {0x07, 40}, {0x08, 88},
        {0x09, 98},   {0x0A, 118.8}, {0x0B, 108}, {0x0C, 72}, {0x0D, 77},    {0x0E, 80}, {0x0F, 75},
    };
    for (const auto &c : cases) {
        outb(0x3DB, c.port_3db);
        const double expect = clock_of(c.mhz * 1e6);
        EXPECT_NEAR(svga->dot_clock, expect, expect * 1e-9) << (int)c.port_3db;
    }
    // The last case, 0Fh, has all four select bits set, so each register that 3DBh writes through
    // to must now show its bits as 1.
    EXPECT_EQ((svga->misc_out >> 2) & 3, 3);
    EXPECT_EQ(tvga->new_seq_0d & 1, 1);
    EXPECT_EQ(tvga->old_seq_0e & 0x10, 0x10);
    outb(0x3DB, 0x00);
    EXPECT_EQ(svga->dot_clock, (double)VGACONST1);
}

TEST_F(Tvga8900, ExtendedTimings)
{
    set_mode(mode12);
    crtc(0x0C, 0x12);
    crtc(0x0D, 0x34);
    crtc(0x1E, 0xA0);
    crtc(0x27, 0x03);
    // The start address is 1234h from 0Ch and 0Dh, plus 60000h from 27h = 03h, plus 10000h from
    // 1Eh = A0h.
    EXPECT_EQ(svga->start_address, 0x71234);
    crtc(0x1E, 0x80); // bit 5 alone adds nothing
    EXPECT_EQ(svga->start_address, 0x61234);
    crtc(0x13, 0x00);
    // An offset of 0 counts as 256. Bit 4 of 29h adds another 256, and interlace (1Eh bit 2)
    // halves the sum: (256 + 256) / 2 = 256.
    EXPECT_EQ(svga->row_offset, 256);
    crtc(0x29, 0x10);
    EXPECT_EQ(svga->row_offset, 512);
    crtc(0x1E, 0x84);
    EXPECT_TRUE(svga->interlaced);
    EXPECT_EQ(svga->row_offset, 256);
    crtc(0x1E, 0x80);
    crtc(0x27, 0);
    crtc(0x29, 0);
    crtc(0x13, 0x28);
    const int width = svga->display_width, total = svga->char_total;
    gc(0x0F, 0x08); // takes effect at the next timing recalculation
    svga_recalctimings(svga);
    EXPECT_EQ(svga->display_width, width * 2);
    EXPECT_EQ(svga->char_total, total * 2);
    gc(0x0F, 0x00);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->display_width, width);
    old_mode();
    seq(0x0E, 0x00);
    seq(0x0D, 0x10); // old 0Dh bit 4: doubled pitch and start, high-colour renderers
    svga_recalctimings(svga);
    EXPECT_EQ(svga->row_offset, 0x50);
    EXPECT_EQ(svga->start_address, 0x2468 + 0);
}

// Four reads of 3C6h in a row open the RAMDAC's command register, so the next write there sets the
// pixel format and leaves the mask alone.
TEST_F(Tvga8900, Tkd8001OnThePaletteMaskPort)
{
    set_mode(mode13);
    svga->dac_mask = 0xFF;
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    outb(0x3C6, 0xE0); // 16-bit, not a mask write
    EXPECT_EQ(svga->bpp, 16);
    EXPECT_EQ(svga->dac_mask, 0xFF);
    old_mode();
    seq(0x0D, 0x10);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->render, svga_render_16bpp_highres);
    EXPECT_EQ(svga->pixel_double, 0);
}

TEST_F(Tvga8900, HighColourLinesRender)
{
    set_mode(mode13);
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    outb(0x3C6, 0xE0); // 16-bit
    old_mode();
    seq(0x0D, 0x10);
    svga_recalctimings(svga);
    ASSERT_EQ(svga->render, svga_render_16bpp_highres);
    for (int x = 0; x < 320; x++) {
        const uint16_t c = x < 160 ? 0xF800 : 0x001F; // red, then blue
        mem_writeb_phys(0xA0000 + 2 * (uint32_t)x, (uint8_t)c);
        mem_writeb_phys(0xA0000 + 2 * (uint32_t)x + 1, (uint8_t)(c >> 8));
    }
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 20000));
    const video_test::Blit b = video_test::last_blit();
    EXPECT_EQ(b.w, 320);
    video_wait_for_blit();
    // Column 32 of the buffer is the first visible pixel. Pixels 159 and 160 straddle the colour
    // change, so a picture shifted by one pixel or drawn with doubled pixels would fail.
    EXPECT_EQ(buffer32->line[0][32] & 0xFFFFFF, video_16to32[0xF800] & 0xFFFFFF);
    EXPECT_EQ(buffer32->line[0][32 + 159] & 0xFFFFFF, video_16to32[0xF800] & 0xFFFFFF);
    EXPECT_EQ(buffer32->line[0][32 + 160] & 0xFFFFFF, video_16to32[0x001F] & 0xFFFFFF);
}

// The same four reads and one write that switch the 8900D to 16-bit colour only change the pixel
// mask here, and bpp stays 8.
TEST_F(Tvga9000, PaletteReachesTheCoreAndClockBit3)
{
    EXPECT_EQ(tvga->vram_size, 0x80000u);
    EXPECT_EQ(new_mode(), 0x23);
    set_mode(mode13);
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    outb(0x3C6, 0xE0); // a plain pixel mask write
    EXPECT_EQ(svga->dac_mask, 0xE0);
    EXPECT_EQ(svga->bpp, 8);
    set_dac(5, 10, 20, 30);
    EXPECT_EQ(svga->dac_palette[5].g, 20);

    // 3DBh does nothing on the 9000B; new 0Dh bit 6 is clock bit 3.
    set_mode(mode12);
    outb(0x3DB, 0x0F);
    EXPECT_EQ(svga->dot_clock, (double)VGACONST1);
    new_mode();
    // Bits 0 and 6 supply clock bits 2 and 3, and the misc write below supplies bits 0 and 1:
    // select 15, which is 75 MHz as in the 8900D's table.
    seq(0x0D, 0x41);
    outb(0x3C2, (uint8_t)(mode12.misc | 0x0C));
    const double expect = clock_of(75e6);
    EXPECT_NEAR(svga->dot_clock, expect, expect * 1e-9);
}

TEST_F(Tvga9000, WidePixelModeHalvesTheWidth)
{
    set_mode(mode13);
    const int width = svga->display_width;
    // 8 x char_total beyond twice the lines: the wide-pixel 256-colour mode.
    crtc(0x11, 0x00);
    // The horizontal total is one of the registers that 11h bit 7 protects, so this write relies
    // on the one before it.
    crtc(0, 0xFF);
    EXPECT_GT(8 * svga->char_total, 2 * svga->total_lines);
    EXPECT_EQ(svga->display_width, width / 2);
    EXPECT_EQ(svga->render, svga_render_8bpp_highres);
    EXPECT_EQ(svga->pixel_double, 0);
}

} // namespace
