// Professional Graphics Controller: the ring protocol in ASCII and hex, number parsing, errors,
// drawing into the frame buffer, the colour table, command lists, the CGA emulation and the
// picture, and malformed input.
#include "video/vid_pgc.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "video/frame_capture.h"
#include "video/pgc_host.h"
#include "video/vid_pgc_cmd.h"
#include "video/video.h"

using namespace video_test;
using namespace pgc_test;

namespace {

class Pgc : public CardTest<pgc_t, pgc_device> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        ASSERT_TRUE(settle(card));
        writemembl(COMM + PGC_ERR_ENABLE, 1);
    }
    void cmd(const std::string &s) { send(card, s); }
    // Power-on state with the frame buffer shown and cleared, errors on.
    void fresh()
    {
        cmd("RESETF ");
        writemembl(COMM + PGC_ERR_ENABLE, 1);
        cmd("DISPLA 0 CLEARS 0 COLOR 9 LINFUN 0 PRMFIL 0 WINDOW 0 0 0 0 MOVE 0 0 ");
        ASSERT_EQ(errors(card), "");
    }
};

TEST_F(Pgc, RingsCarryAsciiAndHexCommands)
{
    cmd("LUT 7,15,0,8 LUTRD 7 ");
    EXPECT_EQ(results(card), "15,0,8");
    EXPECT_EQ(pgc_lut(card, 7), 0xFF0088u);
    EXPECT_EQ(readmembl(COMM + PGC_IN_READ), readmembl(COMM + PGC_IN_WRITE));

    cmd("cx "); // mnemonics are upper-cased
    send_bytes(card, {0xEE, 9, 1, 2, 3, 0x50, 9});
    EXPECT_EQ(drain_ring(card, PGC_OUT_RING), (std::vector<uint8_t>{1, 2, 3}));
    send_bytes(card, {'C', 'A'}); // "C" is the code of the mode switch that reads one raw byte
    cmd("LUTRD 9 ");
    EXPECT_EQ(results(card), "1,2,3");
    // Seven letters end a mnemonic; the first six are looked up.
    cmd("DISPLAY 0 ");
    EXPECT_EQ(card->cga_selected.load(), 0);
    EXPECT_EQ(errors(card), "");
}

TEST_F(Pgc, WakeNeedsAChangedPointerAndEmulatedTime)
{
    uint8_t wp = readmembl(COMM + PGC_IN_WRITE);
    for (char c : std::string("COLOR 5 "))
        writemembl(COMM + PGC_IN_RING + wp++, (uint8_t)c);
    writemembl(COMM + PGC_IN_WRITE, wp);
    EXPECT_TRUE(card->wake_timer.enabled);
    EXPECT_FALSE(pgc_wait_idle(card));
    tavo_test::fixture_run_usec(400); // the wake is 500 us after the write
    EXPECT_NE(readmembl(COMM + PGC_IN_READ), wp);
    tavo_test::fixture_run_usec(200);
    ASSERT_TRUE(pgc_wait_idle(card));
    EXPECT_EQ(readmembl(COMM + PGC_IN_READ), wp);
    EXPECT_EQ(card->colour, 5);
    writemembl(COMM + PGC_IN_WRITE, wp); // unchanged: no wake
    EXPECT_FALSE(card->wake_timer.enabled);
}

TEST_F(Pgc, OutputRingHoldsAtMost255Results)
{
    cmd("CX ");
    std::vector<uint8_t> lutrd;
    for (int i = 0; i < 86; i++) { // 258 results
        lutrd.push_back(0x50);
        lutrd.push_back((uint8_t)i);
    }
    send_bytes(card, lutrd);
    EXPECT_EQ((uint8_t)(readmembl(COMM + PGC_OUT_WRITE) - readmembl(COMM + PGC_OUT_READ)), 255);
    const auto first = drain_ring(card, PGC_OUT_RING);
    ASSERT_EQ(first.size(), 255u);
    EXPECT_EQ(first[3], 1); // entry 1 of the grey ramp
    EXPECT_EQ(first[5 * 3 + 1], 5);
    ASSERT_TRUE(settle(card));
    const auto rest = drain_ring(card, PGC_OUT_RING);
    ASSERT_EQ(rest.size(), 3u);
    // Entry 85 is ramp 5 (blue), entry 5: 0x0000AA.
    EXPECT_EQ(rest, (std::vector<uint8_t>{0, 0, 0xA}));
}

TEST_F(Pgc, ErrorsByCause)
{
    const struct {
        const char *input;
        const char *errors;
    } cases[] = {
        {"FOO\r", "Opcode  \r"},
        {"COLOR 5\r\n", "Opcode  \r"}, // the LF is an empty command
        {"LUTINT 9 ", "Range   \r"},
        {"COLOR 256 ", "Range   \r"},
        {"LINPAT -32768 ", "Range   \r"},
        {"COLOR x ", "Missing \rOpcode  \r"},
        {"COLOR 1x2 ", "Missing \rDigit   \r"},
        {"COLOR 1.2.3 ", "Missing \rDigit   \r"},
        {"TJUST 0 2 ", "Range   \r"},
        {"PRMFIL 3 ", "Range   \r"},
        {"DISPLA 2 ", "Range   \r"},
        {"MOVE 40000 0 ", "Range   \r"},
        {"LUT 1 16 0 0 ", "Range   \r"},
    };
    for (const auto &c : cases) {
        cmd(c.input);
        EXPECT_EQ(errors(card), c.errors) << c.input;
    }
    EXPECT_EQ(pgc_lut(card, 1), 0u); // the colour was used masked
    EXPECT_EQ(card->x, 32767 << 16); // the integer part saturated

    writemembl(COMM + PGC_ERR_ENABLE, 0);
    cmd("FOO\r");
    EXPECT_EQ(errors(card), "");
    writemembl(COMM + PGC_ERR_ENABLE, 1);
    cmd("CX ");
    send_bytes(card, {0xFF, 0x00, 0xEC, 9}); // unknown codes, LUTINT 9
    EXPECT_EQ(drain_ring(card, PGC_ERR_RING), (std::vector<uint8_t>{6, 6, 1}));
}

TEST_F(Pgc, AsciiNumbers)
{
    const struct {
        const char *input;
        int32_t x, y;
    } cases[] = {
        {"MOVE 12.5 0 ", (12 << 16) + 0x8000, 0},
        {"MOVE 1.5E2 0 ", 150 << 16, 0},
        {"MOVE 2E-1 0 ", -(20 << 16), 0},
        {"MOVE 5-3 ", 5 << 16, 3 << 16},
        {"MOVE -7,+2 ", -(7 << 16), 2 << 16},
        {"MOVE (0.25;1d1)", 0x4000, 10 << 16},
        {"MOVE 0.123456 1E40 ", 8087, 0},
    };
    for (const auto &c : cases) {
        cmd(c.input);
        EXPECT_EQ(card->x, c.x) << c.input;
        EXPECT_EQ(card->y, c.y) << c.input;
    }
    cmd("COLOR -1 ");
    EXPECT_EQ(card->colour, 255);
    EXPECT_EQ(errors(card), "");
}

struct DrawCase {
    const char *commands;
    std::vector<std::array<int, 3>> pixels; // raster x, y, value
    int count;
};

TEST_F(Pgc, DrawingIntoTheFrameBuffer)
{
    const DrawCase cases[] = {
        {"MOVE 100 100 ELIPSE 10 0 ", {{110, 100, 9}, {90, 100, 9}}, 2},
        {"PRMFIL 1 MOVE 100 100 ELIPSE 3 2 ", {{97, 102, 9}, {103, 101, 9}, {103, 98, 0}, {100, 100, 9}}, 33},
        {"LINPAT 0 MOVE 10 10 ELIPSE 5 0 ", {}, 0},
        {"VWPORT 0 99 0 479 MOVE 99 50 ELIPSE 5 0 ", {{94, 50, 9}, {104, 50, 0}}, 1},
        {"WINDOW 100 200 50 80 MOVE 100 50 ELIPSE 0 0 ", {{0, 0, 9}}, 1},
        {"LINFUN 2 MOVE 10 10 ELIPSE 0 0 ", {}, 0}, // the same pixel twice, XOR
        {"LINFUN 1 MOVE 10 10 ELIPSE 2 0 ", {{12, 10, 255}, {8, 10, 255}}, 2},
        {"IMAGEW 5 10 12 1 2 3 ", {{10, 5, 1}, {11, 5, 2}, {12, 5, 3}}, 3},
        {"VWPORT 20 639 0 479 IMAGEW 5 18 21 1 2 3 4 ", {{20, 5, 3}, {21, 5, 4}, {19, 5, 0}}, 2},
        {"IMAGEW 5 12 10 ", {}, 0}, // x2 before x1: nothing more is read
    };
    for (const auto &c : cases) {
        fresh();
        cmd(c.commands);
        EXPECT_EQ(errors(card), "") << c.commands;
        for (const auto &p : c.pixels)
            EXPECT_EQ(pixel(card, p[0], p[1]), p[2]) << c.commands << " at " << p[0] << "," << p[1];
        EXPECT_EQ(count_pixels(card), c.count) << c.commands;
    }
    // A raster row is counted from the bottom.
    EXPECT_EQ(card->vram[10 + 640 * (480 - 6)], 0);

    fresh();
    cmd("CLEARS 12 LINFUN 3 COLOR 10 MOVE 10 10 ELIPSE 2 0 ");
    EXPECT_EQ(pixel(card, 12, 10), 8);
    EXPECT_EQ(pixel(card, 11, 10), 12);

    fresh();
    cmd("IMAGEW 480 0 0 IMAGEW 0 639 640 IMAGEW -1 0 0 ");
    EXPECT_EQ(errors(card), "Range   \rRange   \rRange   \r");
    EXPECT_EQ(count_pixels(card), 0);
}

TEST_F(Pgc, HexImageRunsAndClearsFollowTheDisplaySize)
{
    fresh();
    cmd("CX ");
    send_bytes(card, {0xD9, 5, 0, 10, 0, 14, 0, 0x02, 9, 0x81, 1, 2});
    EXPECT_EQ(pixel(card, 10, 5), 9);
    EXPECT_EQ(pixel(card, 12, 5), 9);
    EXPECT_EQ(pixel(card, 13, 5), 1);
    EXPECT_EQ(pixel(card, 14, 5), 2);
    // A run longer than the row: the rest of it is not read, the next byte is a command.
    send_bytes(card, {0xD9, 6, 0, 0, 0, 1, 0, 0x83, 4, 4, 0x06, 3});
    EXPECT_EQ(pixel(card, 0, 6), 4);
    EXPECT_EQ(pixel(card, 1, 6), 4);
    EXPECT_EQ(pixel(card, 2, 6), 0);
    EXPECT_EQ(card->colour, 3);
    send_bytes(card, {'C', 'A'});

    cmd("DISPLA 1 CLEARS 7 ");
    EXPECT_EQ(card->vram[399 * 640 + 639], 7);
    EXPECT_EQ(card->vram[400 * 640], 0); // the CGA picture is 400 rows
    cmd("DISPLA 0 CLEARS 7 ");
    EXPECT_EQ(card->vram[479 * 640 + 639], 7);
}

TEST_F(Pgc, ColourTableAndPalettes)
{
    const struct {
        int palette, index;
        uint32_t value;
    } cases[] = {
        {0, 0x9A, 0xFF4444}, {0, 0xFF, 0xEEEEFF}, {1, 0, 0x8866DD}, {1, 0x35, 0x77AA44}, {2, 191, 0xFFAAEE},
        {2, 255, 0xFFFFFF},  {3, 51, 0xAA3377},   {4, 117, 0x77BB55}, {5, 101, 0xCC66FF}, {5, 216, 0},
    };
    for (const auto &c : cases) {
        cmd("LUTINT " + std::to_string(c.palette) + " ");
        EXPECT_EQ(pgc_lut(card, c.index), c.value) << c.palette << " " << c.index;
    }
    EXPECT_EQ(init_palette[2][191], 0xFFAAEEu);

    cmd("LUTINT 0 LUT 3 1 2 3 LUTSAV LUTINT 4 LUTINT 255 ");
    EXPECT_EQ(pgc_lut(card, 3), 0x112233u);
    cmd("LUT 3 0 0 0 LUTINT 255 LUTRD 3 ");
    EXPECT_EQ(results(card), "1,2,3");
    EXPECT_EQ(errors(card), "");
}

TEST_F(Pgc, FrameBufferPictureIs640x480ThroughTheColourTable)
{
    fresh();
    // Raster row 479 is the top line of the picture.
    cmd("IMAGEW 479 0 1 5 6 IMAGEW 0 639 639 9 LUT 9 15 0 0 ");
    ASSERT_TRUE(run_frames(2));
    const Blit b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 480);
    EXPECT_EQ(b.at(0, 0), 0x555555u);
    EXPECT_EQ(b.at(1, 0), 0x666666u);
    EXPECT_EQ(b.at(639, 479), 0xFF0000u);
    EXPECT_EQ(b.at(2, 0), 0u);
    EXPECT_EQ(video_bpp, 8);
    EXPECT_EQ(xsize, 640);
    EXPECT_EQ(ysize, 480);
    const uint64_t expect_on = (uint64_t)((double)cpuclock * 4294967296.0 / 25175000.0 * 640);
    EXPECT_EQ(card->dispontime, expect_on);
    EXPECT_EQ(card->dispofftime, (uint64_t)((double)cpuclock * 4294967296.0 / 25175000.0 * 11));
}

TEST_F(Pgc, CommandLists)
{
    cmd("CLBEG 2 MOVER 1 0.5 CLEND MOVE 0 0 CLOOP 2 3 COLOR 1 ");
    EXPECT_EQ(card->x, 3 << 16);
    EXPECT_EQ(card->y, 3 * 0x8000);
    EXPECT_EQ(card->colour, 1);
    cmd("CLRD 2 ");
    EXPECT_EQ(results(card), "17,1,0,0,0,0,0,0,128");

    // A list that runs another resumes after it.
    cmd("CLBEG 3 CLRUN 2 MOVER 10 0 CLEND MOVE 0 0 CLRUN 3 ");
    EXPECT_EQ(card->x, 11 << 16);

    // Recorded in hex, replayed in ASCII, and the other way round.
    cmd("CX ");
    send_bytes(card, {0x70, 4, 0x06, 7, 0x11, 2, 0, 0, 0, 0, 0, 0, 0, 0x71});
    send_bytes(card, {0x72, 2});
    EXPECT_EQ(card->x, 12 << 16);
    send_bytes(card, {'C', 'A'});
    cmd("MOVE 0 0 CLRUN 4 ");
    EXPECT_EQ(card->colour, 7);
    EXPECT_EQ(card->x, 2 << 16);

    // An unknown command abandons a recording; the slot keeps its list.
    cmd("CLBEG 2 FOO ");
    EXPECT_EQ(errors(card), "Opcode  \r");
    cmd("CLRD 2 ");
    EXPECT_EQ(results(card), "17,1,0,0,0,0,0,0,128");
    cmd("CLDEL 2 CLRD 2 MOVE 0 0 CLRUN 2 COLOR 2 ");
    EXPECT_EQ(results(card), "");
    EXPECT_EQ(card->colour, 2);
    EXPECT_EQ(card->x, 0);
    // A loop count below 1 runs the list once.
    cmd("CLBEG 5 MOVER 1 0 CLEND MOVE 0 0 CLOOP 5 0 CLOOP 5 -4 ");
    EXPECT_EQ(card->x, 2 << 16);
    EXPECT_EQ(card->clcur, nullptr);
}

TEST_F(Pgc, CgaEmulationRendersTextAndGraphics)
{
    // Power-on: the CGA emulation is shown and its memory is at B8000h.
    EXPECT_EQ(card->cga_selected.load(), 1);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_SELECTED), 1);
    uint8_t saved[16];
    memcpy(saved, fontdatm['A'], 16);
    for (int i = 0; i < 16; i++)
        fontdatm['A'][i] = (uint8_t)(i == 3 ? 0xAA : 0x00);

    auto crtc = [](int reg, uint8_t v) {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, v);
    };
    crtc(9, 7);
    crtc(10, 0x20); // no cursor
    crtc(12, 0);
    crtc(13, 0);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x1E);
    EXPECT_EQ(readmembl(0xB8001), 0x1E);
    outb(0x3D8, 0x09);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 400);
    EXPECT_EQ(b.at(0, 3), cgapal[14] & 0xFFFFFF);
    EXPECT_EQ(b.at(1, 3), cgapal[1] & 0xFFFFFF);
    EXPECT_EQ(b.at(0, 2), cgapal[1] & 0xFFFFFF);
    EXPECT_EQ(b.at(0, 16 + 3), 0u); // the next text row: an empty cell
    EXPECT_EQ(video_bpp, 0);

    // 40 columns: each glyph bit twice.
    outb(0x3D8, 0x08);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(0, 3), cgapal[14] & 0xFFFFFF);
    EXPECT_EQ(b.at(1, 3), cgapal[14] & 0xFFFFFF);
    EXPECT_EQ(b.at(2, 3), cgapal[1] & 0xFFFFFF);
    memcpy(fontdatm['A'], saved, 16);

    // Two-colour graphics: line n reads bank (n & 2) << 12.
    writemembl(0xB8000, 0x80);
    writemembl(0xB8001, 0x01);
    writemembl(0xBA000, 0xC0);
    outb(0x3D9, 0x0F);
    outb(0x3D8, 0x1A);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(0, 0), cgapal[15] & 0xFFFFFF);
    EXPECT_EQ(b.at(1, 0), 0u);
    EXPECT_EQ(b.at(15, 1), cgapal[15] & 0xFFFFFF);
    EXPECT_EQ(b.at(1, 2), cgapal[15] & 0xFFFFFF);
    EXPECT_EQ(b.at(1, 3), cgapal[15] & 0xFFFFFF);
    EXPECT_EQ(video_bpp, 1);

    // Four-colour graphics: pixel values 0-3 doubled, palettes by the colour register.
    writemembl(0xB8000, 0x1B);
    const struct {
        uint8_t mode, col;
        int c1, c2, c3;
    } pals[] = {{0x0A, 0x20, 3, 5, 7}, {0x0A, 0x30, 11, 13, 15}, {0x0A, 0x00, 2, 4, 6}, {0x0E, 0x04, 3, 4, 7}};
    for (const auto &p : pals) {
        outb(0x3D8, p.mode);
        outb(0x3D9, p.col);
        ASSERT_TRUE(run_frames(2));
        b = last_blit();
        EXPECT_EQ(b.at(1, 0), cgapal[p.col & 0xF] & 0xFFFFFF) << int(p.col);
        EXPECT_EQ(b.at(2, 0), cgapal[p.c1] & 0xFFFFFF) << int(p.col);
        EXPECT_EQ(b.at(5, 0), cgapal[p.c2] & 0xFFFFFF) << int(p.col);
        EXPECT_EQ(b.at(7, 0), cgapal[p.c3] & 0xFFFFFF) << int(p.col);
    }
    EXPECT_EQ(video_bpp, 2);
}

TEST_F(Pgc, SwitchingBetweenCgaAndFrameBuffer)
{
    writemembl(0xB8010, 0x42);
    writemembl(COMM + PGC_CGA_SELECT, 0);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_SELECTED), 0);
    EXPECT_EQ(card->screenh.load(), 480u);
    EXPECT_EQ(readmembl(0xB8010), 0xFF);
    writemembl(0xB8010, 0x11); // dropped
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().h, 480);

    writemembl(COMM + PGC_CGA_SELECT, 3);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_SELECTED), 3);
    EXPECT_EQ(card->screenh.load(), 400u); // at once, mid-frame
    EXPECT_EQ(readmembl(0xB8010), 0x42);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().h, 400);
    EXPECT_EQ(readmembl(0xBC000), 0xFF);

    // DISPLA leaves the select bytes alone.
    cmd("DISPLA 0 ");
    EXPECT_EQ(card->cga_selected.load(), 0);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_SELECT), 3);
    EXPECT_EQ(readmembl(0xB8010), 0xFF);
}

TEST_F(Pgc, PortsAndCommunicationAreaBytes)
{
    outb(0x3D4, 5);
    outb(0x3D5, 0x33);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_CRTC + 5), 0x33);
    EXPECT_EQ(inb(0x3D1), 0x33);
    EXPECT_EQ(inb(0x3D6), 5);
    outb(0x3D4, 18);
    outb(0x3D7, 0x12);
    EXPECT_EQ(inb(0x3D5), 0xFF);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_CRTC + 18), 0);
    EXPECT_EQ(inb(0x3DC), 0xFF);
    outb(0x3D9, 0x2C);
    EXPECT_EQ(readmembl(COMM + PGC_CGA_COLOUR), 0x2C);
    writemembl(COMM + PGC_CLEARED, 0x77);
    EXPECT_EQ(readmembl(COMM + PGC_CLEARED), 0);
    writemembl(COMM + 0x500, 0x77);
    EXPECT_EQ(readmembl(COMM + 0x500), 0x77);
    const uint8_t signature[] = {0x03, 0x01, 0x00, 0xA5, 0x5A, 0x55, 0x5A};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(readmembl(COMM + 0x3F8 + i), signature[i]);
    EXPECT_EQ(readmembl(COMM + 0x30B), 1);
    EXPECT_EQ(readmembl(0xC4000), 0xFF); // the rest of the 16 KB block
}

TEST_F(Pgc, ResetRequestTakesEffectAtTheNextRingByte)
{
    cmd("COLOR 4 LINFUN 2 ");
    writemembl(COMM + 0x500, 0x77);
    writemembl(COMM + PGC_RESET_REQUEST, 1);
    ASSERT_TRUE(settle(card));
    EXPECT_EQ(readmembl(COMM + 0x500), 0x77); // asleep on the empty input ring
    cmd("COLOR 3 ");
    EXPECT_EQ(readmembl(COMM + PGC_RESET_REQUEST), 0);
    EXPECT_EQ(readmembl(COMM + 0x500), 0);
    EXPECT_EQ(readmembl(COMM + PGC_IN_WRITE), 0);
    EXPECT_EQ(card->colour, 0xFF); // reset value; the command was lost with the ring
    EXPECT_EQ(card->draw_mode, 2); // kept by reset
    EXPECT_EQ(card->cga_selected.load(), 1);
    writemembl(COMM + PGC_ERR_ENABLE, 1);
    cmd("COLOR 3 ");
    EXPECT_EQ(card->colour, 3);
}

TEST_F(Pgc, MalformedInputIsLoggedAndHarmless)
{
    fresh();
    cmd("MOVE 32000 -32000 PRMFIL 1 ELIPSE 32767 32767 ELIPSE -5 -5 ELIPSE -30000 10 ");
    cmd("WINDOW -32767 32767 -32767 32767 VWPORT -1 -1 -1 -1 MOVE 0 0 ELIPSE 200 200 ");
    EXPECT_EQ(errors(card), "");
    // Random codes and parameters (lists left out: a list may loop for ever, as on the card).
    cmd("CX ");
    std::vector<uint8_t> junk;
    for (int i = 0; i < 600; i++) {
        const uint8_t b = (uint8_t)(i * 37 + 11);
        if (b < 0x70 || b > 0x75)
            junk.push_back(b);
    }
    send_bytes(card, junk);
    writemembl(COMM + PGC_ERR_ENABLE, 0);
    for (int i = 0; i < 20; i++) {
        drain_ring(card, PGC_ERR_RING);
        drain_ring(card, PGC_OUT_RING);
        ASSERT_TRUE(settle(card));
    }
    // Back in step through a reset request, whatever the thread was reading.
    writemembl(COMM + PGC_RESET_REQUEST, 1);
    send(card, " ");
    EXPECT_EQ(readmembl(COMM + PGC_RESET_REQUEST), 0);
    writemembl(COMM + PGC_ERR_ENABLE, 1);
    cmd("COLOR 6 ");
    EXPECT_EQ(card->colour, 6);
    EXPECT_EQ(errors(card), "");
}

// Closing stops and joins the command thread wherever it waits: here on a full output ring
// with more results to write.
TEST_F(Pgc, ClosesWhileBlockedOnTheOutputRing)
{
    cmd("CX ");
    std::vector<uint8_t> lutrd;
    for (int i = 0; i < 100; i++) {
        lutrd.push_back(0x50);
        lutrd.push_back((uint8_t)i);
    }
    send_bytes(card, lutrd);
    EXPECT_EQ(card->waiting_output_fifo.load(), 1);
    device_close_all();
    card = nullptr;
}

} // namespace
