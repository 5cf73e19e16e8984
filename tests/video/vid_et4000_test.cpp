// ET4000AX cards: ROM availability, the segment select banks and the 128 KB window, the CRTC
// write masks and extended timing registers, clocks, the hidden-register RAMDAC through the
// card's ports, and the Hangul font ports of the Trigem and Kasan cards.
#include "video/vid_et4000.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

using namespace vga_test;
namespace fs = std::filesystem;

namespace {

// A ROM folder of fake card images: BIOS files of FFh, the font of glyph number patterns.
class RomFolder {
public:
    fs::path root;
    RomFolder()
    {
        // mkdtemp replaces the six X characters in place, so the name has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tavo_et4000_roms_XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
        set_roms_paths(root.c_str());
    }
    ~RomFolder()
    {
        // The ROM path is global, so it is reset before the folder goes; otherwise later lookups
        // would still point at a deleted directory.
        set_roms_paths("");
        // The error_code overload of remove_all reports a failed delete through ec instead of
        // throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The temporary stream is flushed and closed at the end of the statement, so the 32 KB file is
    // complete on disk when the call returns.
    void bios(const char *name) const { std::ofstream(root / name, std::ios::binary) << std::string(0x8000, '\xFF'); }
    // Byte c of glyph g holds g + c (low byte).
    void font(const char *name) const
    {
        // 16384 glyphs of 32 bytes make 512 KB, enough for a 14-bit glyph number: seven bits of
        // the lead byte above seven bits of the trail byte.
        std::string data(16384 * 32, '\0');
        // Glyph 1821h, byte 5 holds 21h + 5 = 26h. Glyphs whose numbers differ by a multiple of
        // 256 hold the same bytes, so a test can't tell those apart.
        for (int g = 0; g < 16384; g++)
            for (int c = 0; c < 32; c++)
                data[(size_t)g * 32 + c] = (char)(g + c);
        std::ofstream(root / name, std::ios::binary) << data;
    }
};

// The folder starts empty and fills in two steps: the BIOS files alone satisfy the plain card,
// while the two Korean cards turn available once their font files exist too.
TEST(Et4000Available, NeedsTheRomFiles)
{
    RomFolder roms;
    EXPECT_FALSE(et4000_available());
    EXPECT_FALSE(et4000k_available());
    EXPECT_FALSE(et4000_kasan_available());
    roms.bios("et4000.bin");
    roms.bios("tgkorvga.bin");
    roms.bios("et4000_kasan16.bin");
    EXPECT_TRUE(et4000_available());
    EXPECT_FALSE(et4000k_available()); // the font ROM as well
    EXPECT_FALSE(et4000_kasan_available());
    roms.font("tg_ksc5601.rom");
    roms.font("kasan_ksc5601.rom");
    EXPECT_TRUE(et4000k_available());
    EXPECT_TRUE(et4000_kasan_available());
}

// The device is a template argument, so one fixture body serves the three cards; each alias below
// gives a separate test suite whose SetUp adds just that card.
template <const device_t &Device> class Et4000Card : public tavo_test::MachineTest {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so the ROM files outlive
    // the open device.
    RomFolder roms;
    // Both pointers are borrowed from the device and go stale once TearDown calls
    // device_close_all; svga points into the same record as et.
    et4000_t *et = nullptr;
    svga_t *svga = nullptr;

    // The ROM files for all three cards are written before device_add, since the card is created
    // from that folder. The files a given card doesn't use do no harm.
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        roms.bios("et4000.bin");
        roms.bios("tgkorvga.bin");
        roms.bios("et4000_kasan16.bin");
        roms.font("tg_ksc5601.rom");
        roms.font("kasan_ksc5601.rom");
        device_init();
        video_test::start_capture();
        et = static_cast<et4000_t *>(device_add(&Device));
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a
        // null card.
        ASSERT_NE(et, nullptr);
        svga = &et->svga;
        device_speed_changed();
        // Bit 0 of this port puts the CRTC at 3D4h/3D5h. The crtc helpers below use those
        // addresses and would miss the registers without it.
        outb(0x3C2, 0x63); // colour addressing, as the BIOS leaves it
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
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
    // Reading a register means writing its index first, so this call changes the CRTC index just
    // as a write does.
    static uint8_t crtc_read(int reg)
    {
        outb(0x3D4, (uint8_t)reg);
        return inb(0x3D5);
    }
    // The picture starts 32 columns into buffer32, so x = 0 is column 32. Waiting for the blit
    // first keeps the read from racing the frame output, and the mask drops the unused top byte.
    static uint32_t pixel(int x, int y)
    {
        video_wait_for_blit();
        return buffer32->line[y][32 + x] & 0xFFFFFF;
    }
    // Kasan: extended register write.
    static void kasan(int index, uint8_t v)
    {
        outb(0x258, (uint8_t)index);
        outb(0x259, v);
    }
};

using Et4000 = Et4000Card<et4000_device>;
using Trigem = Et4000Card<et4000k_device>;
using Kasan = Et4000Card<et4000_kasan_device>;

// The low nibble of 3CDh is the write bank and the high nibble the read bank, in steps of 64 KB:
// 35h writes at 50000h and reads at 30000h.
TEST_F(Et4000, SegmentSelectBanks)
{
    set_mode(mode13);
    EXPECT_EQ(svga->chain4_packed, 1);
    outb(0x3CD, 0x35);
    EXPECT_EQ(svga->write_bank, 0x50000u);
    EXPECT_EQ(svga->read_bank, 0x30000u);
    EXPECT_EQ(inb(0x3CD), 0x35);
    // Window offset 10h plus write bank 50000h gives 50010h. This direct sum needs the packed
    // chain-4 layout checked above.
    mem_writeb_phys(0xA0010, 0x5A);
    EXPECT_EQ(svga->vram[0x50010], 0x5A);
    // The byte is planted straight in video memory, so the read bank is tested without help from
    // the write path.
    svga->vram[0x30020] = 0x77;
    EXPECT_EQ(mem_readb_phys(0xA0020), 0x77);
    outb(0x3CD, 0xFF); // segment 15: the last 64 KB of the megabyte
    mem_writeb_phys(0xAFFFF, 0x11);
    EXPECT_EQ(svga->vram[0xFFFFF], 0x11);
}

// Bits 2-3 of GC register 6 select the memory map: 01h holds map 0 and 05h holds map 1. Bit 0 is
// the graphics bit and stays set.
TEST_F(Et4000, MemoryMapZeroOpens128KWindow)
{
    set_mode(mode13); // memory map 1 (64 KB at A0000h)
    gc(6, 0x01);      // to map 0
    EXPECT_EQ(svga->window_mask, 0x1FFFFu);
    // B0005h is 10005h into the window. With the 64 KB mask the same write would land at offset 5.
    mem_writeb_phys(0xB0005, 0x42);
    EXPECT_EQ(svga->vram[0x10005], 0x42);
    gc(6, 0x05);
    EXPECT_EQ(svga->window_mask, 0xFFFFu);
    // Map 0 written again while already map 0 keeps the core's 64 KB mask.
    gc(6, 0x01);
    gc(6, 0x01);
    EXPECT_EQ(svga->window_mask, 0x1FFFFu);
    // The mask is narrowed by hand so that the next write shows whether an unchanged register
    // value widens it again. It must not: the widening belongs to the change into map 0.
    svga->window_mask = 0xFFFF;
    gc(6, 0x01);
    EXPECT_EQ(svga->window_mask, 0xFFFFu);
}

// The table pairs each written value with what must read back: unimplemented indexes give 0 and
// 33h keeps four bits. Write protection, the index mask and SEQ 7 follow.
TEST_F(Et4000, CrtcWriteMasksAndProtection)
{
    struct Case {
        int reg;
        uint8_t value, expect;
    } cases[] = {
        {0x13, 0xFF, 0xFF}, {0x19, 0xFF, 0x00}, {0x2F, 0xFF, 0x00}, {0x30, 0xAB, 0xAB},
        {0x33, 0xFF, 0x0F}, {0x34, 0xFF, 0xFF}, {0x37, 0x5A, 0x5A}, {0x38, 0xFF, 0x00}, {0x3F, 0xFF, 0x00},
    };
    for (const auto &c : cases) {
        crtc(c.reg, c.value);
        EXPECT_EQ(crtc_read(c.reg), c.expect) << std::hex << c.reg;
    }
    // Bit 7 of CRTC 11h is the write protection. It is cleared first so that registers 7 and 0 can
    // be given known values, 00h and 5Fh.
    crtc(0x11, 0x00);
    crtc(7, 0x00);
    crtc(0, 0x5F);
    crtc(0x11, 0x80);
    // Under protection register 7 still accepts bit 4, so FFh over 00h reads back as 10h, while
    // register 0 below keeps 5Fh.
    crtc(7, 0xFF);
    EXPECT_EQ(crtc_read(7), 0x10);
    crtc(0, 0x12);
    EXPECT_EQ(crtc_read(0), 0x5F);
    // The index register keeps six bits: 7Fh & 3Fh = 3Fh.
    outb(0x3D4, 0x7F);
    EXPECT_EQ(inb(0x3D4), 0x3F);
    // SEQ 7 reads with bit 2 set.
    outb(0x3C4, 7);
    outb(0x3C5, 0x00);
    EXPECT_EQ(inb(0x3C5), 0x04);
}

TEST_F(Et4000, MonochromeAddressingMovesTheCrtc)
{
    outb(0x3C2, 0x62); // bit 0 clear
    outb(0x3B4, 0x13);
    outb(0x3B5, 0x44);
    // The field is read directly, since the point is where the write through 3B5h landed. Reading
    // it back at 3D5h after the switch shows that both addresses share one register file.
    EXPECT_EQ(svga->crtc_regs[0x13], 0x44);
    outb(0x3C2, 0x63);
    EXPECT_EQ(crtc_read(0x13), 0x44);
}

// The clock choice combines misc bits 2-3 with CRTC 34h. dot_clock is a period and not a
// frequency: CPU cycles per dot, scaled by 2^32.
TEST_F(Et4000, ClockSelects)
{
    set_mode(mode12);
    struct Case {
        uint8_t misc_bits; // misc_out bits 2-3
        uint8_t cr34;
        double hz; // 0: the core's clock
    } cases[] = {
        {0, 0, 0}, {1, 0, 0}, {2, 0, 36e6}, {3, 0, 40e6}, {0, 2, 36e6}, {1, 2, 65e6}, {2, 2, 36e6}, {3, 2, 36e6},
    };
    for (const auto &c : cases) {
        crtc(0x34, c.cr34);
        // Replaces just bits 2-3 of the mode's misc value, so select 3 puts in 0Ch while bit 0
        // keeps the CRTC at the 3Dxh ports.
        outb(0x3C2, (uint8_t)((mode12.misc & ~0x0C) | (c.misc_bits << 2)));
        // Zero in the table stands for the two standard VGA clocks: an even select expects
        // VGACONST1, an odd one VGACONST2. Other entries are turned from hertz into a period.
        const double expect = c.hz ? (double)cpuclock * 4294967296.0 / c.hz
                                   : (double)((c.misc_bits & 1) ? VGACONST2 : VGACONST1);
        // The tolerance is relative, as the scaled periods are very large numbers.
        EXPECT_NEAR(svga->dot_clock, expect, expect * 1e-9) << (int)c.misc_bits << " " << (int)c.cr34;
    }
}

TEST_F(Et4000, ExtendedTimingRegisters)
{
    set_mode(mode12);
    // The values of plain mode 12h are saved first, so the checks below test the added amount and
    // don't depend on the mode's own numbers.
    const int total = svga->total_lines, end = svga->display_end_line, vsync = svga->vsync_line;
    const int split = svga->split_line;
    const int blank = svga->blank_start_line;
    // 1Fh sets all five extension bits together, each adding 400h (bit 10) to one vertical value.
    // The test doesn't tell which bit serves which value.
    crtc(0x35, 0x1F);
    EXPECT_EQ(svga->blank_start_line, blank + 0x400);
    EXPECT_EQ(svga->total_lines, total + 0x400);
    EXPECT_EQ(svga->display_end_line, end + 0x400);
    EXPECT_EQ(svga->vsync_line, vsync + 0x400);
    EXPECT_EQ(svga->split_line, split + 0x400);
    crtc(0x35, 0);
    crtc(0x0C, 0x12);
    crtc(0x0D, 0x34);
    // The start address is joined from three registers: 3 << 16, 12h << 8 and 34h give 31234h.
    crtc(0x33, 0x03);
    EXPECT_EQ(svga->start_address, 0x31234);
    // A row offset of 0 counts as 256, so the rows don't all collapse onto one address.
    crtc(0x13, 0);
    EXPECT_EQ(svga->row_offset, 256);
    crtc(0x13, 0x28);
    const int width = svga->display_width;
    // Reading 3DAh resets the attribute flip-flop, so the next write to 3C0h is an index and the
    // one after it is data.
    inb(0x3DA);
    outb(0x3C0, 0x16);
    outb(0x3C0, 0x20);
    // Index 16h was sent with bit 5 clear, which takes the palette away from the display; this
    // write sets the bit again.
    outb(0x3C0, 0x20);
    EXPECT_EQ(svga->display_width, width * 2);
}

TEST_F(Et4000, HiddenRamdacThroughTheCardPorts)
{
    set_mode(mode13);
    const int width = svga->display_width;
    // Four reads of 3C6h in a row open the hidden control register for the next access. The
    // sequence is repeated before each access to it, whether a read or a write.
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    outb(0x3C6, 0xA0); // 15-bit
    EXPECT_EQ(svga->bpp, 15);
    // The mode's width is counted in bytes here, so two-byte pixels halve it and three-byte
    // pixels, further down, leave a third.
    EXPECT_EQ(svga->display_width, width / 2);
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    EXPECT_EQ(inb(0x3C6), 0xA0);
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    outb(0x3C6, 0x60); // 24-bit
    EXPECT_EQ(svga->bpp, 24);
    EXPECT_EQ(svga->display_width, width / 3);
}

TEST_F(Et4000, DisplayStartsAtTheExtendedStartAddress)
{
    set_mode(mode13);
    // The DAC takes six-bit levels: 63 becomes 63 << 2 = FCh in the frame, which is why the checks
    // expect FC0000h and 00FC00h.
    set_dac(1, 63, 0, 0);
    set_dac(2, 0, 63, 0);
    // The start address counts doublewords: CRTC 33h = 1 starts the picture at 40000h.
    outb(0x3CD, 0x44);
    for (int x = 0; x < 320; x++)
        mem_writeb_phys(0xA0000 + (uint32_t)x, 1);
    // Bank 0 gets a different colour, so a picture fetched from the wrong start address can't pass
    // for the right one.
    outb(0x3CD, 0x00);
    for (int x = 0; x < 320; x++)
        mem_writeb_phys(0xA0000 + (uint32_t)x, 2);
    crtc(0x33, 1);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 20000));
    const video_test::Blit b = video_test::last_blit();
    EXPECT_EQ(b.w, 640); // 320 doubled pixels by 200 doubled lines
    EXPECT_EQ(b.h, 400);
    EXPECT_EQ(pixel(0, 0), 0xFC0000u);
    // Column 639 is the doubled last pixel, and row 1 the repeat of the first line. Just one line
    // of 320 bytes was filled, so rows from 2 on aren't checked.
    EXPECT_EQ(pixel(639, 1), 0xFC0000u);
    crtc(0x33, 0);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 20000));
    EXPECT_EQ(pixel(0, 0), 0x00FC00u);
}

TEST_F(Et4000, StateViewCoversTheRecordAndVideoMemory)
{
    // Value initialisation leaves the fields null or zero, so what the checks find was filled in
    // by et4000_state.
    ss_dev_t d{};
    et4000_state(et, &d);
    EXPECT_EQ(d.state, et);
    EXPECT_EQ(d.size, sizeof(et4000_t));
    EXPECT_EQ(d.extra[0], svga->vram);
    EXPECT_EQ(d.extra_len[0], 0x100000u);
    ASSERT_NE(d.check, nullptr);
    EXPECT_EQ(d.check(et), 1);
}

// ---------------------------------------------------------------------------------------------
// Trigem

TEST_F(Trigem, UserGlyphUploadAndReadBack)
{
    // The user font buffer is global and outlives a test, so it is cleared before zero can count
    // as "not written".
    memset(fontdatksc5601_user, 0, KSC5601_USER_SIZE);
    outb(0x32CB, 0x20); // user font access
    // 22CBh picks a function and 22CFh carries its data: 1 takes the lead byte, 2 the trail byte,
    // 3 the glyph bytes.
    outb(0x22CB, 0x01);
    outb(0x22CF, 0xC9); // lead
    outb(0x22CB, 0x02);
    outb(0x22CF, 0xA1); // trail
    outb(0x22CB, 0x03);
    EXPECT_EQ(inb(0x22CB), 0x63); // high nibble stays 6
    // 41 bytes cover transfer positions 0-40. Positions 0-15 fill glyph bytes 0-15, 16-23 are
    // dropped, and 24-39 fill glyph bytes 16-31.
    for (int i = 0; i < 41; i++)
        outb(0x22CF, (uint8_t)(0x80 + i));
    // Trail A1h without bit 7 is 21h, and the area starts at 20h, so this is slot 1 at offset 20h.
    const uint8_t *glyph = &fontdatksc5601_user[(0x21 - 0x20) * 32];
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(glyph[i], 0x80 + i) << i;
    for (int i = 16; i < 32; i++)
        EXPECT_EQ(glyph[i], 0x80 + 8 + i) << i; // bytes 24-39 of the transfer
    EXPECT_EQ(glyph[32], 0); // the 41st write stored nothing past the glyph
    EXPECT_EQ(fontdatksc5601_user[0], 0);

    outb(0x22CB, 0x03); // read it back: 72 positions, 16-23 and 40-71 read 0
    uint8_t got[72];
    for (int i = 0; i < 72; i++)
        got[i] = inb(0x22CF);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(got[i], 0x80 + i);
    EXPECT_EQ(got[16], 0);
    EXPECT_EQ(got[24], 0x80 + 24);
    EXPECT_EQ(got[40], 0);
    EXPECT_EQ(inb(0x22CF), 0x80); // wrapped to position 0

    // Area 2 (lead FEh) sits 800h + trail x 32 in.
    outb(0x22CB, 0x01);
    // Just the lead byte changes. The trail is still A1h, so the offset is 800h + 21h x 32 = C20h.
    outb(0x22CF, 0xFE);
    outb(0x22CB, 0x03);
    outb(0x22CF, 0x3C);
    EXPECT_EQ(fontdatksc5601_user[0x800 + 0x21 * 32], 0x3C);
}

TEST_F(Trigem, RejectedTrailCodesAndOtherModes)
{
    memset(fontdatksc5601_user, 0, KSC5601_USER_SIZE);
    outb(0x32CB, 0x20);
    outb(0x22CB, 0x01);
    outb(0x22CF, 0xC9);
    outb(0x22CB, 0x02);
    outb(0x22CF, 0xA0); // trail 20h: nothing at all happens
    outb(0x22CB, 0x03);
    outb(0x22CF, 0x55);
    // The rejected code also keeps the position at 0: the write of 55h neither stored nor
    // advanced.
    EXPECT_EQ(et->font_index, 0);
    EXPECT_EQ(inb(0x22CF), 0);
    outb(0x22CB, 0x02);
    outb(0x22CF, 0x21); // trail byte without bit 7: code bit 15 set
    EXPECT_EQ(et->font_code & 0x8000, 0x8000);
    outb(0x22CB, 0x04);
    EXPECT_EQ(inb(0x22CF), 0x0F);
    // ASSERT stops at the first stray byte instead of reporting thousands. The whole buffer is
    // scanned, because a bad code could land anywhere in it.
    for (int i = 0; i < KSC5601_USER_SIZE; i++)
        ASSERT_EQ(fontdatksc5601_user[i], 0) << i;
}

TEST_F(Trigem, RomGlyphRead)
{
    outb(0x32CB, 0x30); // ROM font access
    outb(0x22CB, 0x01);
    outb(0x22CF, 0xB0);
    outb(0x22CB, 0x02);
    outb(0x22CF, 0xA1);
    outb(0x22CB, 0x03);
    // B0h and A1h lose bit 7 and join as 30h << 7 | 21h = 1821h, so the reads run 21h, 22h and so
    // on up to 40h.
    const int code = (0x30 << 7) | 0x21;
    for (int i = 0; i < 33; i++)
        EXPECT_EQ(inb(0x22CF), (uint8_t)(code + (i & 31))) << i; // 32 bytes, then wraps
    // A code outside the ROM reads blank.
    outb(0x22CB, 0x02);
    outb(0x22CF, 0x21);
    outb(0x22CB, 0x03);
    EXPECT_EQ(inb(0x22CF), 0);
}

TEST_F(Trigem, HangulModeSwitchesTheTextRenderer)
{
    set_mode(mode03);
    ASSERT_EQ(svga->render, svga_render_text_80);
    // Neighbouring rows isolate the conditions: CRTC 37h bit 1 and control bit 7 are both needed,
    // together with either CRTC 37h bit 0 or control bit 2.
    struct Case {
        uint8_t cr37, ctrl;
        bool ksc;
    } cases[] = {
        {0x0B, 0xB0, true}, {0x0A, 0xB0, false}, {0x0A, 0xB4, true}, {0x08, 0xB4, false}, {0x0B, 0x30, false},
    };
    for (const auto &c : cases) {
        crtc(0x37, c.cr37);
        outb(0x32CB, c.ctrl);
        EXPECT_EQ(svga->render == svga_render_text_80_ksc5601, c.ksc) << std::hex << (int)c.cr37 << " " << (int)c.ctrl;
    }
    // Hangul control bit 7 with a CRTC skew of 2: start address + 0, width less two cells.
    crtc(0x37, 0x0B);
    // Hangul mode is switched off before the plain width and start address are taken as the
    // baseline.
    outb(0x32CB, 0x00);
    crtc(0x11, 0x0E); // unprotect CRTC 0-7
    const int width = svga->display_width, start = svga->start_address;
    // Bits 5-6 of CRTC 5 hold the skew: the mask 9Fh clears them and 40h sets a skew of 2.
    crtc(5, (uint8_t)((mode03.crtc[5] & 0x9F) | 0x40));
    outb(0x32CB, 0xB0);
    // A text cell is 9 pixels wide, so two cells take 18 pixels off.
    EXPECT_EQ(svga->display_width, width - 2 * 9);
    EXPECT_EQ(svga->start_address, start);
    EXPECT_EQ(svga->render, svga_render_text_80_ksc5601);
    EXPECT_EQ(svga->ksc_lead_mask, 0x80);
}

// ---------------------------------------------------------------------------------------------
// Kasan

TEST_F(Kasan, RegistersAndDefaults)
{
    // Eight values are given and the language zeroes the other eight, so F8h-FFh are expected to
    // read 0.
    const uint8_t defaults[16] = {0x00, 0x50, 0x02, 0x06, 0x78, 0xFF, 0xC9, 0xFE};
    for (int i = 0; i < 16; i++) {
        outb(0x258, (uint8_t)(0xF0 + i));
        EXPECT_EQ(inb(0x259), defaults[i]) << i;
    }
    outb(0x258, 0x10);
    EXPECT_EQ(inb(0x259), 0xFF);
    // Bit 8 is added to register F5h: the default FFh gives 1FFh, and 12h below gives 112h.
    EXPECT_EQ(svga->ksc_ascii_font, 0x1FF);
    outb(0x258, 0xF0);
    outb(0x259, 0x20);
    outb(0x258, 0xF4);
    outb(0x259, 0x04);
    EXPECT_EQ(inb(0x259), 0x84); // F0h bit 5 shows as bit 7
    EXPECT_EQ(svga->ksc_swap_mode, 1);
    outb(0x258, 0xF5);
    outb(0x259, 0x12);
    EXPECT_EQ(svga->ksc_ascii_font, 0x112);
    outb(0x258, 0xF7);
    outb(0x259, 0xA5);
    EXPECT_EQ(svga->ksc_user_area[1], 0xA5);
    // With F4h bit 3 set, F0h bits 0-1 are locked.
    outb(0x258, 0xF0);
    outb(0x259, 0x03);
    outb(0x258, 0xF4);
    outb(0x259, 0x08);
    outb(0x258, 0xF0);
    outb(0x259, 0x00);
    EXPECT_EQ(inb(0x259), 0x03);
}

TEST_F(Kasan, PortBlockMovesAndReadsTheFont)
{
    // The default of F4h is 78h, which has bit 3 set, so F0h bits 0-1 start out locked and the
    // next write would have no effect on them.
    kasan(0xF4, 0x00); // unlocks F0h bits 0-1
    kasan(0xF0, 0x02); // font code writes open
    // Glyph code 1821h, byte 5: offset 0 holds the index and code bits 0-2.
    auto set_code = [](uint16_t base, int code, int index) {
        // For code 1821h and index 5 the three bytes are 2Ah (1 << 5 | 5 << 1), 04h and 03h. Index
        // bit 4 goes into bit 0.
        outb(base, (uint8_t)(((code & 7) << 5) | ((index & 0x0F) << 1) | (index >> 4)));
        outb((uint16_t)(base + 1), (uint8_t)(code >> 3));
        outb((uint16_t)(base + 2), (uint8_t)(code >> 11));
    };
    set_code(0x250, 0x1821, 5);
    EXPECT_EQ(et->font_code, 0x1821);
    EXPECT_EQ(et->font_index, 5);
    EXPECT_EQ(inb(0x255), (uint8_t)(0x1821 + 5));
    EXPECT_EQ(inb(0x255), (uint8_t)(0x1821 + 5)); // no auto-increment
    EXPECT_EQ(inb(0x252), 0);
    EXPECT_EQ(inb(0x254), 0xFF);

    // F1h holds the low byte of the block's base: 50h by default for 250h, now 60h.
    outb(0x258, 0xF1);
    outb(0x259, 0x60); // block to 260h-267h
    EXPECT_EQ(inb(0x255), 0xFF);
    set_code(0x250, 0x0100, 0); // no longer decoded
    EXPECT_EQ(et->font_code, 0x1821);
    // The selected glyph survives the move, so the new address returns the same byte.
    EXPECT_EQ(inb(0x265), (uint8_t)(0x1821 + 5));
    // Index 17 exercises the split index: its bit 4 goes into bit 0, making the first byte 40h |
    // 02h | 01h = 43h.
    set_code(0x260, 0x0042, 17);
    EXPECT_EQ(inb(0x265), (uint8_t)(0x0042 + 17));

    // Offsets 3-5 need F0h bit 0, offset 6 is always written.
    outb(0x263, 0x11);
    outb(0x266, 0x66);
    // kasan_block starts at port offset 3, so entry 0 is port 263h and entry 3 is port 266h.
    EXPECT_EQ(et->kasan_block[0], 0);
    EXPECT_EQ(et->kasan_block[3], 0x66);
    outb(0x258, 0xF0);
    outb(0x259, 0x01);
    outb(0x263, 0x11);
    EXPECT_EQ(et->kasan_block[0], 0x11);
}

TEST_F(Kasan, UserAreaReadsAndHangulRenderer)
{
    memset(fontdatksc5601_user, 0, KSC5601_USER_SIZE);
    // Byte 3 of trail 21h is marked differently in the two user areas, so a mix-up between them
    // shows in the value read.
    fontdatksc5601_user[(0x21 - 0x20) * 32 + 3] = 0xA1;
    fontdatksc5601_user[0x800 + 0x21 * 32 + 3] = 0xA2;
    kasan(0xF4, 0x00);
    kasan(0xF0, 0x02);
    auto set_code = [](int code, int index) {
        outb(0x250, (uint8_t)(((code & 7) << 5) | ((index & 0x0F) << 1) | (index >> 4)));
        outb(0x251, (uint8_t)(code >> 3));
        outb(0x252, (uint8_t)(code >> 11));
    };
    // C9h and FEh are the defaults of registers F6h and F7h. Without bit 7 they become 49h and 7Eh
    // in the glyph number.
    set_code((0x49 << 7) | 0x21, 3); // lead C9h: user area 1
    EXPECT_EQ(inb(0x255), 0xA1);
    set_code((0x7E << 7) | 0x21, 3); // lead FEh: user area 2
    EXPECT_EQ(inb(0x255), 0xA2);
    set_code((0x49 << 7) | 0x10, 3); // before area 1: blank
    EXPECT_EQ(inb(0x255), 0);

    set_mode(mode03);
    crtc(0x37, 0x0A);
    outb(0x258, 0xF4);
    outb(0x259, 0x00);
    outb(0x258, 0xF0);
    outb(0x259, 0x28); // Hangul on, F0h bit 5
    // F4h is written a second time because it takes its bit 7 from F0h at the moment of the write.
    outb(0x258, 0xF4);
    outb(0x259, 0x00); // stored with bit 7 from F0h
    EXPECT_EQ(svga->render, svga_render_text_80_ksc5601);
    outb(0x258, 0xF0);
    outb(0x259, 0x2C); // bit 2: lead mask
    EXPECT_EQ(svga->ksc_lead_mask, 0x80);
    outb(0x258, 0xF0);
    outb(0x259, 0x20); // bit 3 clear: plain text
    EXPECT_EQ(svga->render, svga_render_text_80);
}

} // namespace
