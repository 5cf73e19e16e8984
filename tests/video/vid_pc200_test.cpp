// Amstrad PC200 and PPC512 display: the emulation controller (switches, display selection, CRTC
// and mode traps with their NMI and status ports), the shared memory, and the PPC512's LCD in
// CGA and MDA style with its colour mappings and cell renderers.
#include "video/vid_pc200.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/plat.h"
#include "cpu/cpu.h"
#include "machines/model.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint32_t DARK = PC200_LCD_DARK, LIGHT = PC200_LCD_LIGHT;
constexpr int PC200 = 12, PPC512 = 88;
constexpr int GLYPHS = 3 * 256; // font bank of the default code page

// Each table holds CRTC registers 0 to 15 in order, so the index is the register number. Here R1 =
// 50h shows 80 characters, and R6 = 19h rows of R9 + 1 = 8 scanlines give 25 x 8 = 200 lines.
constexpr uint8_t cga_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t cga_40x25[16] = {0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
// Rows are two scanlines high (R9 = 1) and 64h = 100 of them are shown, which again gives 200
// lines. The second scanline of a row comes from the bank at BA000h.
constexpr uint8_t cga_gfx[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x20, 0x07, 0, 0, 0, 0};
// R9 = 0Dh makes rows of 14 scanlines, so 25 rows give the 350 lines the MDA tests expect.
constexpr uint8_t mda_80x25[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x2B, 0x0C, 0, 0, 0, 0};

// Any set other than 88 falls to the PC200 device, including the 0 used by the last case of the
// first test.
const device_t &device_of(int set) { return set == PPC512 ? ppc512_device : pc200_device; }

// Fixture that adds one card per test. SetUp reads set() and emulation() through virtual calls, so
// a derived fixture changes the machine or display by overriding just those two. Tests that need
// several configurations call build() again themselves.
class Pc200 : public tavo_test::MachineTest {
protected:
    pc200_t *card = nullptr;

    virtual int set() const { return PC200; }
    virtual int emulation() const { return 0; }

    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.at = false;
        o.romset = set();
        return o;
    }
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        device_init();
        start_capture();
        ASSERT_TRUE(build(set(), emulation()));
    }
    // The configuration and nmi are globals that outlast the card. Some tests end with nmi still
    // 1, and build() overwrites video_emulation, so both are put back here to keep one test from
    // affecting the next.
    void TearDown() override
    {
        device_close_all();
        stop_capture();
        config_set_int(0, pc200_device.name, "video_emulation", 0);
        config_set_int(0, ppc512_device.name, "video_emulation", 3);
        nmi = 0;
    }
    // Replaces the current card with a fresh one, so it can be called in a loop. The emulation has
    // to be in the configuration before device_add, because the new card takes its display and
    // switches from there. Pointers to the earlier card must not be used after this call.
    bool build(int rom_set, int emu)
    {
        device_close_all();
        romset = rom_set;
        config_set_int(0, device_of(rom_set).name, "video_emulation", emu);
        card = static_cast<pc200_t *>(device_add(&device_of(rom_set)));
        if (!card)
            return false;
        device_speed_changed();
        return true;
    }
    // CRTC writes with the traps off, as the BIOS programs its own adapter.
    static void program(uint16_t base, const uint8_t *regs)
    {
        // A read of 3DEh returns the switches in bits 3 to 5, and C7h strips them so that they are
        // not written back as control bits. Bit 6 is set just for the register loop, then the old
        // control value returns. That last write also selects a display again: on a new card the
        // value is 00h, so a test wanting another display must write 3DEh before calling this.
        const uint8_t control = inb(0x3DE) & 0xC7;
        outb(0x3DE, (uint8_t)(control | 0x40));
        for (int r = 0; r < 16; r++) {
            outb(base, (uint8_t)r);
            outb((uint16_t)(base + 1), regs[r]);
        }
        outb(0x3DE, control);
    }
    static bool run_frames(int n) { return run_frames_on(frames, n, 5000); }
};

TEST_F(Pc200, ConfiguredEmulationSetsSwitchesTimerAndMdaFlag)
{
    struct Case {
        int set, emulation;
        uint8_t switches;
        int is_mda;
        int timer; // 0 CGA, 1 MDA, 2 LCD
    } cases[] = {
        {PC200, 0, 0x10, 0, 0},  {PC200, 1, 0x30, 1, 1},  {PC200, 2, 0x00, 0, 0},
        {PPC512, 0, 0x08, 0, 0}, {PPC512, 1, 0x18, 1, 1}, {PPC512, 3, 0x00, 0, 2}, {PPC512, 4, 0x10, 1, 2},
        {0, 0, 0x10, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << "/" << c.emulation);
        ASSERT_TRUE(build(c.set, c.emulation));
        EXPECT_EQ(card->emulation, c.emulation);
        EXPECT_EQ(card->switches, c.switches);
        // No control value has been written yet, so the port shows the bare switches.
        EXPECT_EQ(inb(0x3DE), c.switches);
        EXPECT_EQ(pc200_is_mda, c.is_mda);
        EXPECT_EQ(card->cga.timer.enabled, c.timer == 0);
        EXPECT_EQ(card->mda.timer.enabled, c.timer == 1);
        EXPECT_EQ(card->timer.enabled, c.timer == 2);
        EXPECT_TRUE(card->cga_mapping.enable); // both windows until the first 3DEh write
        EXPECT_TRUE(card->mda_mapping.enable);
    }
}

TEST_F(Pc200, CrtcWritesTrapUnlessControlBitSixLetsThemPass)
{
    outb(0x3D4, 1);
    outb(0x3D5, 0x50);
    EXPECT_EQ(card->cga.crtc[1], 0);
    // A trap is recorded as 20h plus the register number: 20h | 1 = 21h. Reading 3DDh returns it
    // and then clears bit 5, so the second read below gives 01h.
    EXPECT_EQ(card->nmi_status, 0x21);
    EXPECT_EQ(card->trapped_value, 0x50);
    EXPECT_EQ(inb(0x3DF), 0x50);
    EXPECT_EQ(nmi, 0); // NMIs off
    EXPECT_EQ(inb(0x3DD), 0x21);
    EXPECT_EQ(inb(0x3DD), 0x01);

    outb(0x3DE, 0x80); // NMIs on
    // Enabling NMIs raises one at once, with status 5Fh. Tests that go on to check for a trap must
    // first read 3DDh to take it back.
    EXPECT_EQ(nmi, 1);
    EXPECT_EQ(inb(0x3DD), 0x5F);
    EXPECT_EQ(nmi, 0); // the status read takes the NMI back
    outb(0x3B4, 0x0B);
    outb(0x3B5, 0x0C); // the MDA's registers trap the same way
    EXPECT_EQ(card->mda.crtc[11], 0);
    EXPECT_EQ(card->nmi_status, 0x2B);
    EXPECT_EQ(card->trapped_value, 0x0C);
    EXPECT_EQ(nmi, 1);
    inb(0x3DD);

    // Registers 12 and up pass, masked like the CGA's; with bit 6 every register passes.
    struct Case {
        uint8_t control;
        uint16_t index_port;
        int reg;
        uint8_t value, stored;
    } passes[] = {
        {0x80, 0x3D4, 12, 0xFF, 0x3F}, {0x80, 0x3B4, 12, 0xFF, 0x3F}, {0x80, 0x3D4, 17, 0x12, 0x12},
        {0xC0, 0x3D4, 1, 0x50, 0x50},  {0xC0, 0x3D4, 4, 0xFF, 0x7F},  {0xC0, 0x3B4, 9, 0xFF, 0x1F},
    };
    for (const auto &c : passes) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index_port << " R" << std::dec << c.reg);
        outb(0x3DE, c.control);
        // Takes back the NMI that the control write itself raised and leaves the status at 1Fh. An
        // NMI or a changed status after the CRTC write would then have to come from a trap.
        inb(0x3DD);
        EXPECT_EQ(nmi, 0);
        outb(c.index_port, (uint8_t)c.reg);
        outb((uint16_t)(c.index_port + 1), c.value);
        const uint8_t *crtc = c.index_port == 0x3D4 ? card->cga.crtc : card->mda.crtc;
        EXPECT_EQ(crtc[c.reg], c.stored);
        EXPECT_EQ(inb((uint16_t)(c.index_port + 1)), c.stored);
        EXPECT_EQ(nmi, 0);
        EXPECT_EQ(card->nmi_status, 0x1F);
    }
}

TEST_F(Pc200, ModeWritesReportThemselves)
{
    outb(0x3D8, 0x29);
    EXPECT_EQ(inb(0x3D8), 0x29);
    EXPECT_EQ(card->nmi_status, 0x80);
    EXPECT_EQ(nmi, 0);
    outb(0x3B8, 0x28);
    EXPECT_EQ(inb(0x3B8), 0x28);
    EXPECT_EQ(card->mda.ctrl, 0x28);

    outb(0x3DE, 0x80);
    inb(0x3DD);
    outb(0x3D4, 1);
    outb(0x3D5, 0x28); // trap: status 21h
    inb(0x3DD);        // read: 01h, NMI cleared
    outb(0x3D8, 0x2D);
    // The mode report sets bit 7 and keeps the register number left by the earlier trap: 80h | 01h
    // = 81h.
    EXPECT_EQ(card->nmi_status, 0x81);
    EXPECT_EQ(nmi, 1);
    EXPECT_EQ(inb(0x3DD), 0x81);
    outb(0x3B8, 0x08);
    EXPECT_EQ(nmi, 1);
}

TEST_F(Pc200, ControlPortSelectsTheDisplay)
{
    outb(0x3DE, 0x80); // NMI only
    EXPECT_EQ(nmi, 1);
    EXPECT_EQ(card->emulation, 0);
    EXPECT_EQ(inb(0x3DE), 0x80 | 0x10);
    // There was no status read here and build() does not touch nmi, so it is cleared by hand.
    // Otherwise the loop would see the old 1.
    nmi = 0;

    // Bit 0 picks a monitor: 01h gives the CGA (0) and 03h the MDA (1). With bit 0 clear, the
    // PC200 goes to 2 whatever bit 1 says, while the PPC512 goes to its LCD, where bit 1 chooses
    // MDA style (4) over CGA style (3).
    struct Case {
        int set;
        uint8_t value;
        int emulation;
        bool mda_window;
        int timer; // 0 CGA, 1 MDA, 2 LCD
    } cases[] = {
        {PC200, 0x03, 1, true, 1},  {PC200, 0x01, 0, false, 0},  {PC200, 0x02, 2, false, 0},
        {PC200, 0x00, 2, false, 0}, {PPC512, 0x02, 4, true, 2},  {PPC512, 0x00, 3, false, 2},
        {PPC512, 0x03, 1, true, 1}, {PPC512, 0x41, 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << std::hex << (int)c.value);
        ASSERT_TRUE(build(c.set, 0));
        outb(0x3DE, c.value);
        EXPECT_EQ(card->emulation, c.emulation);
        EXPECT_EQ(card->control, c.value);
        EXPECT_EQ(card->nmi_status, 0x1F);
        EXPECT_EQ(nmi, 0);
        EXPECT_EQ(card->mda_mapping.enable, c.mda_window);
        EXPECT_EQ(card->cga_mapping.enable, !c.mda_window);
        EXPECT_EQ(card->cga.timer.enabled, c.timer == 0);
        EXPECT_EQ(card->mda.timer.enabled, c.timer == 1);
        EXPECT_EQ(card->timer.enabled, c.timer == 2);
        EXPECT_EQ(inb(0x3DE), (c.value & 0xC7) | card->switches);
        EXPECT_EQ(pc200_is_mda, 0); // follows the configuration only
    }
}

// A timer left off for a while starts again at the present, not at its old expiry.
TEST_F(Pc200, ReenabledTimerDoesNotReplayTheLinesItMissed)
{
    program(0x3B4, mda_80x25);
    // The CGA is on display, so the MDA timer stands still for these 200 ms while time moves on,
    // about ten MDA frames.
    tavo_test::fixture_run_usec(200000);
    const int before = frames;
    outb(0x3DE, 0x03); // to the MDA
    // Timer stamps carry 32 fraction bits, hence the shift of tsc. The signed difference is
    // negative if the expiry still lies in the past.
    EXPECT_GE((int64_t)(timer_get_ts(&card->mda.timer) - (tsc << 32)), 0);
    tavo_test::fixture_run_usec(1000);
    // One millisecond is far shorter than a frame, so more than one new frame would mean that
    // missed lines were being replayed.
    EXPECT_LE(frames - before, 1);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(xsize, 720); // the MDA's own frame
}

TEST_F(Pc200, AdaptersShareTheirMemory)
{
    writemembl(0xB8000, 0x41);
    // BC001h is offset 4001h, which wraps at 16 KB to offset 1 and so appears at B0001h. No 3DEh
    // write comes first, because that would close one of the two windows.
    writemembl(0xBC001, 0x07); // the CGA reaches 16 KB, twice in its window
    EXPECT_EQ(readmembl(0xB0000), 0x41);
    EXPECT_EQ(readmembl(0xB0001), 0x07);
    // Offset 1002h wraps at 4 KB to offset 2.
    writemembl(0xB1002, 0x55); // the MDA reaches the first 4 KB
    EXPECT_EQ(readmembl(0xB8002), 0x55);
    EXPECT_EQ(card->cga.vram, card->mda.vram);
}

TEST_F(Pc200, MdaColoursOfTheBoard)
{
    // The MDA shows attributes 08h and 88h bright and 40h and C0h black.
    EXPECT_EQ(mdacols[0x08][0][1], cgapal[15]);
    EXPECT_EQ(mdacols[0x88][0][1], cgapal[15]);
    EXPECT_EQ(mdacols[0x40][0][1], cgapal[0]);
    EXPECT_EQ(mdacols[0xC0][0][1], cgapal[0]);
    EXPECT_EQ(mdacols[0x07][0][1], cgapal[7]);
}

TEST_F(Pc200, MonitorModesUseTheCgaAndMdaEngines)
{
    program(0x3D4, cga_80x25);
    outb(0x3D8, 0x29);
    ASSERT_TRUE(run_frames(3));
    // 640 pixels plus a border of 8 on each side.
    EXPECT_EQ(last_blit().w, 656);

    outb(0x3DE, 0x03);
    program(0x3B4, mda_80x25);
    ASSERT_TRUE(run_frames(3));
    // 80 cells of 9 pixels, where the LCD's MDA style below uses 8.
    EXPECT_EQ(last_blit().w, 720);
    EXPECT_EQ(ysize, 350);
}

TEST_F(Pc200, LcdColourMappings)
{
    // lcdcols is indexed by attribute, blink phase and ink. In the blinked phase ink and
    // background take the same shade, so one expected value serves both.
    struct Case {
        uint8_t attr;
        uint32_t bg, fg, blinked; // mapping 1
        uint32_t bg2, fg2, blinked2; // mapping 2
    } cases[] = {
        {0x07, LIGHT, DARK, LIGHT, LIGHT, DARK, LIGHT},
        {0x70, DARK, LIGHT, DARK, LIGHT, DARK, LIGHT},
        {0x17, LIGHT, DARK, LIGHT, DARK, LIGHT, DARK},
        {0x77, LIGHT, LIGHT, LIGHT, DARK, DARK, DARK},
        {0x87, LIGHT, DARK, LIGHT, LIGHT, DARK, LIGHT}, // background 8: as mapping 1
        {0x0E, LIGHT, DARK, LIGHT, LIGHT, DARK, LIGHT},
        {0x32, DARK, LIGHT, DARK, LIGHT, DARK, LIGHT},  // green ranks below cyan
        {0x52, LIGHT, DARK, LIGHT, DARK, LIGHT, DARK},  // and above magenta
    };
    for (int second : {0, 1}) {
        outb(0x3D8, second ? 0x80 : 0x00);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << second << std::hex << " " << (int)c.attr);
            EXPECT_EQ(lcdcols[c.attr][0][0], second ? c.bg2 : c.bg);
            EXPECT_EQ(lcdcols[c.attr][0][1], second ? c.fg2 : c.fg);
            EXPECT_EQ(lcdcols[c.attr][1][0], second ? c.blinked2 : c.blinked);
            EXPECT_EQ(lcdcols[c.attr][1][1], second ? c.blinked2 : c.blinked);
        }
    }
    // With NMIs on a mode write only reports itself: the mapping stays.
    outb(0x3DE, 0x80);
    // Attribute 77h is dark under mapping 2, left by the loop, and light under mapping 1, so it
    // shows whether this write switched the mapping.
    outb(0x3D8, 0x00);
    EXPECT_EQ(lcdcols[0x77][0][0], DARK);
}

// Glyph rows as drawn by the two cell renderers: x = dark, . = light.
std::string cells(const uint32_t *px, int n)
{
    std::string s;
    // A pixel of any other colour becomes '?', so it fails the comparison instead of passing as
    // light.
    for (int i = 0; i < n; i++)
        s += px[i] == DARK ? 'x' : px[i] == LIGHT ? '.' : '?';
    return s;
}

TEST_F(Pc200, LcdCellRenderers)
{
    fontdat[GLYPHS + 'A'][0] = 0x7E;
    fontdat[GLYPHS + 'A'][1] = 0x24;
    // Glyphs are 8 bytes long and adjacent, so scanline 9 of 'A' lands on byte 1 of 'B'.
    fontdat[GLYPHS + 'B'][1] = 0xC3; // scanline 9 of 'A'
    uint32_t out[16];
    // Attribute 0Fh thins strokes from the left: 7Eh becomes 3Eh in both renderers. They differ on
    // strokes one pixel wide, as in 24h: the 80-column renderer keeps them and the 40-column one
    // loses them, since 24h & 12h = 0.
    struct Case {
        int row;
        uint8_t attr;
        int cursor, blink;
        uint8_t mode;
        const char *narrow, *wide;
    } cases[] = {
        {0, 0x07, 0, 0, 0x00, ".xxxxxx.", "..xxxxxxxxxxxx.."},
        {0, 0x0F, 0, 0, 0x00, "..xxxxx.", "....xxxxxxxxxx.."}, // thinned
        {1, 0x07, 0, 0, 0x00, "..x..x..", "....xx....xx...."},
        {1, 0x0F, 0, 0, 0x00, "..x..x..", "................"},
        {0, 0x07, 1, 0, 0x00, "x......x", "xx............xx"}, // cursor inverts
        {0, 0x07, 0, 1, 0x00, "........", "................"}, // blinked off
        {0, 0x87, 0, 0, 0x20, ".xxxxxx.", "..xxxxxxxxxxxx.."}, // blink enable drops bit 7
        {9, 0x07, 0, 0, 0x00, "xx....xx", "xxxx........xxxx"}, // past row 7: the next glyph
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << std::hex << " " << (int)c.attr);
        lcd_draw_char_80(card, out, 'A', c.attr, c.cursor, c.blink, c.row, c.mode, 0);
        EXPECT_EQ(cells(out, 8), c.narrow);
        lcd_draw_char_40(card, out, 'A', c.attr, c.cursor, c.blink, c.row, c.mode);
        EXPECT_EQ(cells(out, 16), c.wide);
    }
    // The attribute as a bitmap.
    lcd_draw_char_80(card, out, 'A', 0xA5, 0, 0, 0, 0x40, 1);
    // A5h is 10100101 in binary. The glyph row would have given .xxxxxx. instead, so the pattern
    // can come from the attribute alone.
    EXPECT_EQ(cells(out, 8), "x.x..x.x");
}

class Ppc512Lcd : public Pc200 {
protected:
    int set() const override { return PPC512; }
    int emulation() const override { return 3; }
};

TEST_F(Ppc512Lcd, CgaStyleFramesHaveNoBorder)
{
    memset(fontdat[GLYPHS + 'A'], 0xF0, 8);
    program(0x3D4, cga_80x25);
    outb(0x3D8, 0x29);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x07);
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 200);
    EXPECT_EQ(xsize, 640);
    EXPECT_EQ(ysize, 200);
    // F0h inks the left half of the cell. The ninth pixel belongs to the next, empty cell. In 40
    // columns the same glyph doubles to 8 dark and 8 light pixels, hence 17 there.
    EXPECT_EQ(cells(&b.pixels[0], 9), "xxxx.....");

    program(0x3D4, cga_40x25);
    outb(0x3D8, 0x28);
    ASSERT_TRUE(run_frames(3));
    b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(cells(&b.pixels[0], 17), "xxxxxxxx.........");

    // Graphics: dark for a set bit whatever the colour modes say.
    program(0x3D4, cga_gfx);
    writemembl(0xB8000, 0xA0);
    writemembl(0xBA000, 0x01);
    for (uint8_t mode : {0x1A, 0x0A, 0x0E}) {
        SCOPED_TRACE(mode);
        outb(0x3D8, mode);
        ASSERT_TRUE(run_frames(2));
        b = last_blit();
        EXPECT_EQ(b.w, 640);
        EXPECT_EQ(cells(&b.pixels[0], 4), "x.x.");
        // BA000h supplies scanline 1, which starts 640 pixels into the frame. Its value 01h sets
        // bit 0, the eighth pixel, so the four pixels from the fifth on read ...x.
        EXPECT_EQ(cells(&b.pixels[640 + 4], 4), "...x");
    }
}

class Ppc512LcdMda : public Pc200 {
protected:
    int set() const override { return PPC512; }
    int emulation() const override { return 4; }
};

TEST_F(Ppc512LcdMda, MdaStyleFramesUseEightPixelCells)
{
    memset(fontdat[GLYPHS + 'M'], 0x81, 8);
    // This must come before program(), which writes the control value back. From the initial 00h
    // that would select the CGA style (3), whereas 02h keeps style 4.
    outb(0x3DE, 0x02); // the LCD in MDA style, MDA window
    program(0x3B4, mda_80x25);
    outb(0x3B8, 0x08);
    writemembl(0xB0000, 'M');
    writemembl(0xB0001, 0x07);
    writemembl(0xB0002, 'M');
    writemembl(0xB0003, 0x70);
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 350);
    EXPECT_EQ(video_res_x, 80);
    EXPECT_EQ(video_res_y, 25);
    // 81h is drawn dark on light with attribute 07h, then inverted with 70h, whose background is
    // dark under mapping 1.
    EXPECT_EQ(cells(&b.pixels[0], 16), "x......x.xxxxxx.");
    EXPECT_EQ(card->mda.timer.enabled, 0);
}

} // namespace
