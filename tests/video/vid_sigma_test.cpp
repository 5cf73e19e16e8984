// Sigma Color 400: the CGA port trap and its NMI, the BIOS window and its ROM paging, planes,
// the complemented palette, the 400-line renderers and the frame they give.
#include "video/vid_sigma.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;
namespace fs = std::filesystem;

namespace {

inline uint8_t bios_byte(int i) { return (uint8_t)(i * 7 + 3); }

// A ROM folder with the card's BIOS (byte i = bios_byte (i)) and font (glyph 'F' of the 8 x 16
// set all 0x3C).
class RomFolder {
public:
    fs::path root;
    RomFolder()
    {
        char tmpl[] = "/tmp/tavo_sigma_roms_XXXXXX";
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
    void bios() const
    {
        std::string img(0x2000, '\0');
        for (int i = 0; i < 0x2000; i++)
            img[i] = (char)bios_byte(i);
        std::ofstream(root / "sigma400_bios.rom", std::ios::binary) << img;
    }
    void font() const
    {
        std::string img(0x2000, '\0');
        for (int r = 0; r < 16; r++)
            img[0x1000 + 'F' * 16 + r] = 0x3C;
        std::ofstream(root / "sigma400_font.rom", std::ios::binary) << img;
    }
};

TEST(SigmaAvailable, NeedsBiosAndFont)
{
    RomFolder roms;
    EXPECT_FALSE(sigma_available());
    roms.bios();
    EXPECT_FALSE(sigma_available());
    roms.font();
    EXPECT_TRUE(sigma_available());
}

// 80-column text of 25 rows of 16 lines: 400 lines shown.
constexpr uint8_t crtc_text80[16] = {56, 40, 45, 10, 27, 1, 25, 26, 2, 15, 0x20, 15, 0, 0, 0, 0};
// 40-column text, the same rows.
constexpr uint8_t crtc_text40[16] = {28, 20, 22, 10, 27, 1, 25, 26, 2, 15, 0x20, 15, 0, 0, 0, 0};
// Graphics of 100 rows of 4 lines: 400 lines, 80 bytes each.
constexpr uint8_t crtc_gfx[16] = {56, 40, 45, 10, 111, 1, 100, 104, 2, 3, 0x20, 3, 0, 0, 0, 0};

// Fonts ready before the card's init, so that the font file is what fills them.
struct Roms {
    RomFolder folder;
    Roms()
    {
        folder.bios();
        folder.font();
    }
};

class Sigma : public Roms, public CardTest<sigma_t, sigma_device> {
protected:
    void SetUp() override
    {
        nmi = 0;
        CardTest::SetUp();
    }
    void TearDown() override
    {
        CardTest::TearDown();
        nmi = 0;
    }
    static void crtc(int reg, uint8_t val)
    {
        outb(0x2D4, (uint8_t)reg);
        outb(0x2D5, val);
    }
    static void program(const uint8_t *regs, uint8_t mode)
    {
        outb(0x2D8, mode);
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
    }
    // Palette entry i shows colour i.
    static void identity_palette()
    {
        outb(0x2D9, 1);
        for (int i = 0; i < 16; i++)
            outb(0x2DE, (uint8_t)((i << 4) | (~i & 0xF)));
        outb(0x2D9, 0);
    }
    static void plane_byte(int plane, int offset, uint8_t val)
    {
        outb(0x2DE, (uint8_t)plane);
        writemembl(0xB8000 + offset, val);
    }
    // Pixel x of the active part of displayed line y.
    static uint32_t px(const Blit &b, int x, int y) { return b.at(8 + x, 4 + y); }
};

TEST_F(Sigma, CgaPortTrapRaisesNmi)
{
    struct Case {
        const char *what;
        uint8_t ctl;
        uint16_t port;
        uint8_t val;
        int nmi;
        uint8_t lastport;
    } cases[] = {
        {"NMI on", 0x20, 0x3D8, 0x5A, 1, 0x88},
        {"NMI on, CRTC data", 0x20, 0x3D1, 0x33, 1, 0x81},
        {"control bit 5 clear", 0x00, 0x3D9, 0x17, 0, 0x09},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        nmi = 0;
        outb(0x2D9, c.ctl);
        outb(c.port, c.val);
        EXPECT_EQ(nmi, c.nmi);
        EXPECT_EQ(inb(0x2DC), c.lastport);
        EXPECT_EQ(inb(0x2DB), c.val);
        outb(0x2DC, 0);
        EXPECT_EQ(nmi, 0);
        EXPECT_EQ(inb(0x2DC), c.lastport & 0x7F);
    }
    // The CGA registers do not exist: the data ports read the latch of 3D1h, the rest FFh.
    EXPECT_EQ(inb(0x3D5), 0x33);
    EXPECT_EQ(inb(0x3D7), 0x33);
    EXPECT_EQ(inb(0x3D8), 0xFF);
    EXPECT_EQ(inb(0x3D4), 0xFF);
    // 2DBh clears only the NMI flag of the last port.
    outb(0x2D9, 0x20);
    outb(0x3DF, 1);
    outb(0x2DB, 0);
    EXPECT_EQ(inb(0x2DC), 0x0F);
    EXPECT_EQ(nmi, 1);
}

TEST_F(Sigma, NmiOptionOffOnlyRecords)
{
    device_close_all();
    config_set_int(0, "Sigma Color 400", "enable_nmi", 0);
    card = static_cast<sigma_t *>(device_add(&sigma_device));
    config_set_int(0, "Sigma Color 400", "enable_nmi", 1);
    ASSERT_NE(card, nullptr);
    outb(0x2D9, 0x20);
    outb(0x3D8, 0x44);
    EXPECT_EQ(nmi, 0);
    EXPECT_EQ(inb(0x2DC), 0x08);
    EXPECT_EQ(inb(0x2DB), 0x44);
    EXPECT_EQ(inb(0x2DA) & 4, 0);
    EXPECT_EQ(inb(0x3DA) & 4, 0);
}

TEST_F(Sigma, CrtcPortsMasksAndTimings)
{
    outb(0x2D0, 0x24); // 5-bit index
    EXPECT_EQ(inb(0x2D6), 0x04);
    outb(0x2D3, 0xFF);
    EXPECT_EQ(inb(0x2D5), 0x7F);
    crtc(18, 0x55);
    outb(0x2D4, 18);
    EXPECT_EQ(inb(0x2D5), 0);
    outb(0x2D9, 0xA0);
    EXPECT_EQ(inb(0x2DA) & 0xE0, 0xA0); // control bits 5-7 read back with the status
    EXPECT_EQ(inb(0x2D9), 0xFF);
    EXPECT_EQ(inb(0x2D8), 0xFF);

    struct Case {
        uint8_t mode;
        uint64_t on, off; // character clocks
    } cases[] = {{0x01, 80, 34}, {0x00, 160, 68}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        outb(0x2D8, c.mode);
        crtc(0, 0);
        crtc(1, 0);
        crtc(0, 56);
        crtc(1, 40);
        EXPECT_EQ(card->dispontime, (uint64_t)(c.on * (double)CGACONST));
        EXPECT_EQ(card->dispofftime, (uint64_t)(c.off * (double)CGACONST));
    }
    // A mode change alone keeps the line times; R14 never retimes.
    const uint64_t on = card->dispontime;
    outb(0x2D8, 0x01);
    crtc(14, 3);
    EXPECT_EQ(card->dispontime, on);
}

TEST_F(Sigma, BiosWindowAndRomPaging)
{
    EXPECT_EQ(readmembl(0xC0000), bios_byte(0));
    EXPECT_EQ(readmembl(0xC17FF), bios_byte(0x17FF));
    EXPECT_EQ(readmembl(0xC1800), bios_byte(0x1800)); // paged in at start
    EXPECT_EQ(readmembl(0xC2000), 0xFF);
    EXPECT_EQ(readmembl(0xC3FFF), 0xFF);
    writemembl(0xC1800, 0x11); // ROM: ignored
    EXPECT_EQ(inb(0x2DD), 0x80);
    EXPECT_EQ(inb(0x2DD), 0x80);

    outb(0x2DD, 0); // RAM in the window
    EXPECT_EQ(inb(0x2DD), 0x00);
    outb(0x2DD, 0);
    EXPECT_EQ(readmembl(0xC1800), 0x00);
    writemembl(0xC1800, 0x11);
    writemembl(0xC1FFF, 0x22);
    writemembl(0xC0010, 0x33); // ROM below the RAM
    writemembl(0xC2000, 0x44); // nothing above it
    EXPECT_EQ(readmembl(0xC1800), 0x11);
    EXPECT_EQ(readmembl(0xC1FFF), 0x22);
    EXPECT_EQ(readmembl(0xC0010), bios_byte(0x10));
    EXPECT_EQ(readmembl(0xC2000), 0xFF);
    // Code fetches see what data reads see.
    for (uint32_t a : {0xC0010u, 0xC1800u, 0xC1FFFu})
        EXPECT_EQ(getpccache(a)[a], readmembl(a)) << std::hex << a;

    EXPECT_EQ(inb(0x2DD), 0x00); // paging back on
    EXPECT_EQ(readmembl(0xC1800), bios_byte(0x1800));
    for (uint32_t a : {0xC0010u, 0xC1800u, 0xC1FFFu})
        EXPECT_EQ(getpccache(a)[a], readmembl(a)) << std::hex << a;
    outb(0x2DD, 0);
    EXPECT_EQ(readmembl(0xC1800), 0x11); // the RAM kept its contents
}

TEST_F(Sigma, PlanesAndFontFile)
{
    for (int p = 0; p < 4; p++)
        plane_byte(p, 0x7FF0, (uint8_t)(0xA0 + p));
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(card->vram[p * 0x8000 + 0x7FF0], 0xA0 + p);
        outb(0x2DE, (uint8_t)(p | 0x04)); // only the low two bits select
        EXPECT_EQ(readmembl(0xBFFF0), 0xA0 + p);
    }
    // Control bit 0 set: 2DEh writes the palette, the plane stays.
    outb(0x2D9, 1);
    outb(0x2DE, 0x5A);
    EXPECT_EQ(card->palette[5], 0x05);
    outb(0x2DE, 0xF0);
    EXPECT_EQ(card->palette[15], 0x0F);
    EXPECT_EQ(card->plane, 3);
    EXPECT_EQ(fontdatm['F'][7], 0x3C);
}

TEST_F(Sigma, StatusThroughTheFrame)
{
    program(crtc_text80, 0x01);
    ASSERT_TRUE(run_frames(1));
    std::set<int> seen;
    bool in_retrace = false;
    for (int i = 0; i < 449 * 4; i++) {
        tavo_test::fixture_run_usec(16);
        const uint8_t cga = inb(0x3DA), own = inb(0x2DA);
        seen.insert(cga);
        EXPECT_EQ((cga & 8) != 0, (own & 0x10) != 0);
        EXPECT_EQ(cga & 1, own & 1);
        in_retrace |= (cga & 8) != 0;
    }
    EXPECT_TRUE(seen.count(0x04)); // active part
    EXPECT_TRUE(seen.count(0x05)); // horizontal retrace
    EXPECT_TRUE(in_retrace);
    for (int s : seen)
        EXPECT_EQ(s & ~0x0D, 0) << s;
}

TEST_F(Sigma, FrameSizesByMode)
{
    struct Case {
        const char *what;
        const uint8_t *regs;
        uint8_t mode;
        int w, h, res_x, res_y, bpp;
    } cases[] = {
        {"80-column text", crtc_text80, 0x01, 656, 408, 80, 25, 0},
        {"40-column text", crtc_text40, 0x00, 656, 408, 40, 25, 0},
        {"640 x 400", crtc_gfx, 0x43, 656, 408, 640, 400, 1},
        {"640 x 200 banks", crtc_gfx, 0x13, 656, 408, 640, 400, 1},
        {"320 x 400 in 16 colours", crtc_gfx, 0x03, 656, 408, 320, 400, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(c.regs, c.mode);
        ASSERT_TRUE(run_frames(3));
        const Blit b = last_blit();
        EXPECT_EQ(b.w, c.w);
        EXPECT_EQ(b.h, c.h);
        EXPECT_EQ(video_res_x, c.res_x);
        EXPECT_EQ(video_res_y, c.res_y);
        EXPECT_EQ(video_bpp, c.bpp);
    }
}

TEST_F(Sigma, PaletteStartsBlack)
{
    program(crtc_gfx, 0x43);
    for (int p = 0; p < 4; p++)
        for (int i = 0; i < 0x8000; i += 3)
            card->vram[p * 0x8000 + i] = 0xFF;
    ASSERT_TRUE(run_frames(2));
    const Blit b = last_blit();
    for (int y = 0; y < 400; y += 37)
        for (int x = 0; x < 640; x += 13)
            ASSERT_EQ(px(b, x, y), cgapal[0]) << x << "," << y;
    // One palette write recolours every pixel of that value, border included.
    outb(0x2D9, 1);
    outb(0x2DE, 0x0F ^ 0x0C); // entry 0 shows colour 12
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(2, 10), cgapal[12]);
}

struct PixelCase {
    const char *what;
    int line, x;
    uint8_t colour;
};

TEST_F(Sigma, GraphicsRenderersReadTheirPlanesAndBanks)
{
    identity_palette();
    // Row 0 begins at byte 0; row 1 (line 4) at byte 80.
    plane_byte(0, 0, 0x80);
    plane_byte(1, 0, 0x80);
    plane_byte(3, 0x2001, 0x01);
    plane_byte(2, 80, 0x40);
    plane_byte(0, 0x4000, 0x80);
    plane_byte(2, 0x2002, 0xC0);
    plane_byte(3, 0x2002, 0x20);

    struct ModeCase {
        const char *what;
        uint8_t mode;
        std::vector<PixelCase> pixels;
    } modes[] = {
        {"gfx400: a bank per scan line",
         0x43,
         {{"planes 0 and 1", 0, 0, 3},
          {"bank 1, plane 3, last pixel of the word", 1, 15, 8},
          {"row 1, plane 2", 4, 1, 4},
          {"bank 2", 2, 0, 1},
          {"nothing set", 0, 1, 0}}},
        {"gfx200: banks by scan line bit 1",
         0x13,
         {{"line 1 repeats bank 0", 1, 0, 3}, {"line 2 is bank 1", 2, 15, 8}, {"line 3", 3, 15, 8}}},
        {"gfx4col: planes 2 and 3, pixels doubled",
         0x03,
         {{"planes 0 and 1 unused", 0, 0, 0},
          {"row 1: plane 2 bit 6", 4, 0, 4},
          {"row 1: plane 2 bit 6, second half", 4, 1, 4},
          {"bank 1, pixel 0", 3, 16, 5},
          {"bank 1, pixel 0, second half", 2, 17, 5},
          {"bank 1, pixel 1", 3, 18, 2},
          {"bank 1, pixel 2", 3, 20, 0}}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        program(crtc_gfx, m.mode);
        ASSERT_TRUE(run_frames(2));
        const Blit b = last_blit();
        for (const auto &p : m.pixels)
            EXPECT_EQ(px(b, p.x, p.line), cgapal[p.colour]) << p.what;
    }
}

TEST_F(Sigma, TextRenderers)
{
    identity_palette();
    memset(fontdat, 0, sizeof(fontdat));
    memset(fontdatm, 0, sizeof(fontdatm));
    for (int r = 0; r < 16; r++)
        fontdatm['A'][r] = 0xF0;
    for (int r = 0; r < 8; r++)
        fontdat['A'][r] = 0x0F;
    // Row 0: 'A' in yellow on blue, then a bright-background 'A'. Row 1 starts 80 cells on
    // in 80 columns.
    const uint8_t row0[] = {'A', 0x1E, 'A', 0xCE};
    for (int i = 0; i < 4; i++)
        plane_byte(0, i, row0[i]);
    plane_byte(0, 160, 'A');
    plane_byte(0, 161, 0x2F);

    struct ModeCase {
        const char *what;
        const uint8_t *regs;
        uint8_t mode;
        std::vector<PixelCase> pixels;
    } modes[] = {
        {"8 x 16 font",
         crtc_text80,
         0x81,
         {{"glyph", 0, 0, 14}, {"background", 0, 4, 1}, {"row 1", 16, 0, 15}, {"row 1 background", 16, 7, 2}}},
        {"8 x 8 font", crtc_text80, 0x01, {{"glyph off", 0, 0, 1}, {"glyph on", 0, 4, 14}, {"line 9", 9, 4, 14}}},
        {"bright background", crtc_text80, 0x05, {{"background", 0, 8, 12}, {"glyph", 0, 8 + 4, 14}}},
        {"40 columns, doubled", crtc_text40, 0x00, {{"glyph", 0, 7, 14}, {"background", 0, 8, 1}}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        program(m.regs, m.mode);
        ASSERT_TRUE(run_frames(2));
        const Blit b = last_blit();
        for (const auto &p : m.pixels)
            EXPECT_EQ(px(b, p.x, p.line), cgapal[p.colour]) << p.what;
    }
}

// Blink and cursor change with the frame counter: watch one pixel frame by frame.
TEST_F(Sigma, BlinkAndCursorPhases)
{
    identity_palette();
    memset(fontdatm, 0, sizeof(fontdatm));
    for (int r = 0; r < 16; r++)
        fontdatm['A'][r] = 0xFF;
    plane_byte(0, 0, 'A');
    plane_byte(0, 1, 0x9E); // blinking yellow on blue
    plane_byte(0, 6, 'A');
    plane_byte(0, 7, 0x1E); // cell 3: the cursor
    program(crtc_text80, 0x81);
    crtc(10, 0x00); // blinking cursor on every line of the row
    crtc(11, 15);
    crtc(15, 1);
    outb(0x2D9, 0x80); // cursor address bit 0
    ASSERT_TRUE(run_frames(2)); // the first whole frame
    std::set<uint32_t> blink_cell, cursor_cell, plain_cell;
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(run_frames(1));
        const Blit b = last_blit();
        blink_cell.insert(px(b, 0, 3));
        cursor_cell.insert(px(b, 3 * 8, 3));
        plain_cell.insert(px(b, 2 * 8, 3));
    }
    EXPECT_EQ(blink_cell, (std::set<uint32_t>{cgapal[14], cgapal[1]}));
    EXPECT_EQ(cursor_cell, (std::set<uint32_t>{cgapal[14], cgapal[14 ^ 15]}));
    EXPECT_EQ(plain_cell.size(), 1u);
}

} // namespace
