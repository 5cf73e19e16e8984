// Image Manager 1024: the 1024 x 800 picture, the input FIFO, and its own commands (lines,
// rectangles, polygons, block moves, read-back, text, panning) in front of the core's.
#include "video/vid_im1024.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "video/frame_capture.h"
#include "video/pgc_host.h"
#include "video/video.h"

using namespace video_test;
using namespace pgc_test;

namespace {

class Im1024 : public CardTest<im1024_t, im1024_device> {
protected:
    pgc_t *pgc = nullptr;
    void SetUp() override
    {
        CardTest::SetUp();
        pgc = &card->pgc;
        ASSERT_TRUE(settle(pgc));
        writemembl(COMM + PGC_ERR_ENABLE, 1);
        cmd("DISPLA 0 COLOR 9 ");
    }
    void cmd(const std::string &s) { send(pgc, s); }
    // The thread is idle: the frame buffer and the drawing state may be set from here.
    void fresh()
    {
        ASSERT_TRUE(pgc_wait_idle(pgc));
        memset(pgc->vram, 0, 1024 * 1024);
        cmd("LINFUN 0 PRMFIL 0 LINPAT -1 COLOR 9 VWPORT 0 1023 0 1023 WINDOW 0 0 0 0 MOVE 0 0 ");
        cmd("AREAPT -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 ");
    }
};

TEST_F(Im1024, PictureIs1024x800At65MHz)
{
    cmd("IMAGEW 1023 0 0 5 IMAGEW 224 1023 1023 6 ");
    ASSERT_TRUE(run_frames(2));
    const Blit b = last_blit();
    EXPECT_EQ(b.w, 1024);
    EXPECT_EQ(b.h, 800);
    EXPECT_EQ(b.at(0, 0), 0x555555u);
    EXPECT_EQ(b.at(1023, 799), 0x666666u); // raster row 224 is picture line 799
    EXPECT_EQ(pgc->dispontime, (uint64_t)((double)cpuclock * 4294967296.0 / 65000000.0 * 1024));
    // The CGA emulation is the same 640 x 400 picture as on the core.
    writemembl(COMM + PGC_CGA_SELECT, 0); // "DISPLA" left the select byte at 1
    writemembl(COMM + PGC_CGA_SELECT, 1);
    EXPECT_EQ(pgc->dispontime, (uint64_t)((double)cpuclock * 4294967296.0 / 25175000.0 * 640));
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().w, 640);
    EXPECT_EQ(last_blit().h, 400);
}

TEST_F(Im1024, FifoTakesEveryWriteInOrderAndGrows)
{
    writemembl(COMM + PGC_FIFO_MODE, 1);
    EXPECT_EQ(readmembl(0xC6331), 0x80);
    auto put = [](uint8_t v) { writemembl(COMM + 0x10, v); };
    const uint8_t ring_byte = readmembl(COMM + 0x10);
    for (char c : std::string("CX "))
        put((uint8_t)c);
    // 2,000 "LUT8" commands with repeated bytes, queued while the thread sleeps.
    for (int k = 0; k < 2000; k++) {
        const uint8_t bytes[5] = {0xE6, (uint8_t)k, (uint8_t)(k >> 3), (uint8_t)(k >> 3), 0x5A};
        for (uint8_t b : bytes)
            put(b);
    }
    EXPECT_EQ(card->fifo_blocks.load(), 3u);
    EXPECT_EQ(readmembl(COMM + 0x10), ring_byte); // nothing reached the input ring
    ASSERT_TRUE(settle(pgc));
    for (int i = 0; i < 256; i++) {
        const int k = i + (i < 208 ? 1792 : 1536);
        const uint32_t v = (uint32_t)((k >> 3) & 0xFF);
        EXPECT_EQ(pgc_lut(pgc, i), (v << 16) | (v << 8) | 0x5A) << i;
    }
    EXPECT_EQ(card->fifo_blocks.load(), 1u);
    EXPECT_EQ(errors(pgc), "");

    // Without FIFO mode the same byte twice is one memory write, and 0xC6331 is plain memory.
    writemembl(COMM + PGC_FIFO_MODE, 0);
    EXPECT_EQ(readmembl(0xC6331), 0);
    writemembl(COMM + 0x10, 0x44);
    EXPECT_EQ(readmembl(COMM + 0x10), 0x44);
    EXPECT_EQ(card->fifo_blocks.load(), 1u);
}

struct DrawCase {
    const char *commands;
    std::vector<std::array<int, 3>> pixels; // raster x, y, value
    int count;
};

TEST_F(Im1024, DrawingCommands)
{
    uint8_t saved[36];
    memcpy(saved, fontdat12x18['A'], 36);
    memset(fontdat12x18['A'], 0, 36);
    fontdat12x18['A'][0] = 0xFF;
    fontdat12x18['A'][1] = 0xF0;
    fontdat12x18['A'][34] = 0x80; // row 17, column 0

    const DrawCase cases[] = {
        {"MOVE 10 10 DRAW 20 10 DRAW 20 15 ", {{10, 10, 9}, {20, 15, 9}, {21, 10, 0}}, 16},
        {"LINPAT -3856 MOVE 0 5 DRAW 15 5 ", {{0, 5, 9}, {3, 5, 9}, {4, 5, 0}, {8, 5, 9}, {12, 5, 0}}, 8},
        {"MOVE 7 8 DOT ", {{7, 8, 9}}, 1},
        {"MOVE 10 10 RECT 13 12 ", {{10, 10, 9}, {13, 12, 9}, {11, 11, 0}}, 10},
        {"LINFUN 2 MOVE 13 12 RECT 10 10 ", {{10, 10, 0}, {13, 10, 0}, {13, 12, 0}, {10, 12, 0}, {11, 10, 9}}, 6},
        {"PRMFIL 1 MOVE 10 10 RECT 13 12 ", {{10, 10, 9}, {11, 11, 9}, {13, 12, 9}}, 12},
        {"AREAPT -21846 -21846 -21846 -21846 -21846 -21846 -21846 -21846 -21846 -21846 -21846 -21846 -21846 "
         "-21846 -21846 -21846 PRMFIL 1 MOVE 0 0 RECT 15 0 ",
         {{0, 0, 9}, {1, 0, 0}, {14, 0, 9}},
         8},
        {"PRMFIL 1 POLY 4 0 0 10 0 10 10 0 10 ", {{5, 5, 9}, {10, 10, 9}, {11, 5, 0}}, 121},
        {"POLY 3 0 0 10 0 0 10 ", {{5, 5, 9}, {2, 2, 0}}, 30},
        {"POLY 3 5 5 5 5 8 5 ", {{5, 5, 9}, {8, 5, 9}}, 4},
        {"PLINE 3 0 0 5 0 5 5 ", {{0, 0, 9}, {5, 5, 9}}, 11},
        {"PLINE 0 COLOR 3 ", {}, 0},
        {"MOVE 100 100 ELIPSE 10 0 ", {{110, 100, 9}, {90, 100, 9}}, 2},
        {"MOVE 100 100 TXT88 2 65 65 ", {{100, 100, 9}, {123, 100, 9}, {100, 83, 9}, {112, 83, 9}}, 26},
        {"TDEFIN 66 10 2 255 192 128 0 MOVE 50 50 TWRITE 2 66 66 ", {{59, 50, 9}, {60, 49, 9}, {70, 50, 0}}, 22},
        {"TDEFIN 67 10 0 MOVE 50 50 TWRITE 2 67 66 ", {{50, 50, 0}, {60, 50, 9}}, 11},
        {"IMAGEW 0 0 3 1 2 3 4 BLKMOV 0 0 3 0 10 20 ", {{10, 20, 1}, {13, 20, 4}, {3, 0, 4}}, 8},
        {"WINDOW 5 0 5 0 MOVE 5 5 DOT ", {{0, 0, 9}}, 1},
        {"VWPORT 0 99 0 99 IMAGEW 500 200 201 5 6 ", {{200, 500, 5}, {201, 500, 6}}, 2},
    };
    for (const auto &c : cases) {
        fresh();
        cmd(c.commands);
        EXPECT_EQ(errors(pgc), "") << c.commands;
        for (const auto &p : c.pixels)
            EXPECT_EQ(pixel(pgc, p[0], p[1]), p[2]) << c.commands << " at " << p[0] << "," << p[1];
        EXPECT_EQ(count_pixels(pgc), c.count) << c.commands;
    }
    memcpy(fontdat12x18['A'], saved, 36);
    // "IMAGEW" opened the viewport only for itself.
    EXPECT_EQ(pgc->vp_x2, 99);
    // The current position stays where "RECT", "PLINE" and the text commands found it.
    fresh();
    cmd("MOVE 3 4 RECT 9 9 PLINE 2 0 0 1 1 TXT88 1 66 ");
    EXPECT_EQ(pgc->x, 3 << 16);
    EXPECT_EQ(pgc->y, 4 << 16);
}

TEST_F(Im1024, BlockMoveOverlapsAndReadBack)
{
    fresh();
    // A 10 x 10 block of distinct values, moved onto itself shifted by 5.
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            pgc->vram[x + 1024 * (1023 - y)] = (uint8_t)(1 + x + 10 * y);
    cmd("BLKMOV 0 0 9 9 5 5 ");
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(pixel(pgc, x + 5, y + 5), 1 + x + 10 * y) << x << "," << y;
    EXPECT_EQ(pixel(pgc, 0, 0), 1);
    cmd("IMAGEX 5 5 7 5 ");
    EXPECT_EQ(results(pgc), "1,2,3");
    cmd("IMAGEX 1023 1023 1024 1023 ");
    EXPECT_EQ(results(pgc), "0,0"); // outside the frame buffer: 0
    cmd("LUT8 3 255 128 1 LUT8RD 3 ");
    EXPECT_EQ(results(pgc), "255,128,1");
    EXPECT_EQ(pgc_lut(pgc, 3), 0xFF8001u);
    // XOR block move.
    cmd("LINFUN 2 BLKMOV 5 5 5 5 6 5 ");
    EXPECT_EQ(pixel(pgc, 6, 5), 1 ^ 2);
}

TEST_F(Im1024, HexCodesAndListContinuedPolygons)
{
    fresh();
    cmd("CX ");
    send_bytes(pgc, {0x37, 2, 0, 0, 0, 0, 3, 0, 0, 0}); // "PL"
    EXPECT_EQ(count_pixels(pgc), 4);
    send_bytes(pgc, {0x36, 2, 0, 0, 5, 0, 3, 0, 5, 0}); // "PLINE"
    EXPECT_EQ(count_pixels(pgc), 8);
    EXPECT_EQ(pixel(pgc, 3, 5), 9);
    send_bytes(pgc, {'C', 'A'});

    // POLY codes that follow in a list add to the same polygon.
    fresh();
    cmd("CLBEG 1 POLY 2 0 0 10 0 POLY 1 10 10 CLEND CLRUN 1 ");
    EXPECT_EQ(count_pixels(pgc), 30);
    EXPECT_EQ(pixel(pgc, 5, 5), 9);
    fresh();
    cmd("POLY 2 0 0 10 0 POLY 1 10 10 "); // from the input: two polygons
    EXPECT_EQ(count_pixels(pgc), 12);
}

TEST_F(Im1024, PanMovesThePicture)
{
    fresh();
    // Frame-buffer row 5 (raster 1018), column 150.
    cmd("IMAGEW 1018 150 150 7 PAN 100 10 ");
    ASSERT_TRUE(run_frames(2));
    const Blit b = last_blit();
    EXPECT_EQ(b.at(50, 25), 0x777777u);
    EXPECT_EQ(b.at(50, 15), 0u); // lines 0-19 show entry 0
    EXPECT_EQ(b.at(1000, 25), 0u); // past the frame buffer's right edge
}

TEST_F(Im1024, MalformedCommandsStayInsideTheFrameBuffer)
{
    fresh();
    cmd("BLKMOV -30000 0 30000 3 0 5 BLKMOV 0 0 1023 1023 -32000 32000 ");
    cmd("PRMFIL 1 POLY 3 -32767 -32767 32767 -32767 0 32767 ");
    EXPECT_EQ(pixel(pgc, 512, 512), 9);
    cmd("IMAGEW -5 -3 -1 1 2 3 ");
    cmd("PLINE 2 -32767 -32767 32767 32767 RECT -32767 32767 ELIPSE 32767 -1 ");
    EXPECT_EQ(errors(pgc), "");
    // A glyph larger than its 128 stored bytes: the rest is read and dropped.
    fresh();
    cmd("CX ");
    std::vector<uint8_t> def = {0x84, 1, 255, 255};
    def.resize(def.size() + 32 * 255, 0xFF);
    def.insert(def.end(), {0x06, 4}); // then "COLOR 4"
    send_bytes(pgc, def);
    EXPECT_EQ(pgc->colour, 4);
    send_bytes(pgc, {0x10, 0, 0, 10, 0, 0x8B, 1, 1});
    EXPECT_EQ(count_pixels(pgc), 4 * 255); // four rows of 32 bytes
    send_bytes(pgc, {'C', 'A'});

    // A read-back of the whole frame blocks on the full output ring; a reset request
    // takes effect at its next result.
    cmd("IMAGEX 0 0 1023 1023 ");
    EXPECT_EQ((uint8_t)(readmembl(COMM + PGC_OUT_WRITE) - readmembl(COMM + PGC_OUT_READ)), 255);
    writemembl(COMM + PGC_RESET_REQUEST, 1);
    drain_ring(pgc, PGC_OUT_RING);
    ASSERT_TRUE(settle(pgc));
    EXPECT_EQ(readmembl(COMM + PGC_RESET_REQUEST), 0);
    EXPECT_EQ(readmembl(COMM + 0x30B), 1);
    writemembl(COMM + PGC_ERR_ENABLE, 1);
    cmd("COLOR 2 ");
    EXPECT_EQ(pgc->colour, 2);
}

// Closing while the thread waits inside a command for its next parameter, with bytes queued in
// the FIFO that it has not been woken for.
TEST_F(Im1024, ClosesInsideACommand)
{
    cmd("MOVE 5 ");
    writemembl(COMM + PGC_FIFO_MODE, 1);
    for (int i = 0; i < 5000; i++)
        writemembl(COMM + 0x20, (uint8_t)'7');
    EXPECT_EQ(card->fifo_blocks.load(), 2u);
    device_close_all();
    card = nullptr;
}

} // namespace
