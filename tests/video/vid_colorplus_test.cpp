// Plantronics ColorPlus: the plane register, the memory offsets of its modes, and the 16- and
// 4-colour graphics drawn from both planes; outside them the card is a CGA.
#include "video/vid_colorplus.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_gfx[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};

class ColorPlus : public CardTest<colorplus_t, colorplus_device> {
protected:
    static void program(const uint8_t *regs, uint8_t mode, uint8_t colour, uint8_t planes)
    {
        outb(0x3D8, mode & ~8);
        for (int r = 0; r < 16; r++) {
            outb(0x3D4, (uint8_t)r);
            outb(0x3D5, regs[r]);
        }
        outb(0x3D8, mode);
        outb(0x3D9, colour);
        outb(0x3DD, planes);
    }
};

TEST_F(ColorPlus, PlaneRegisterAndMemoryOffsets)
{
    outb(0x3DD, 0xFF);
    EXPECT_EQ(card->plane_control, 0x70);
    EXPECT_EQ(inb(0x3DD), 0xFF);

    struct {
        const char *what;
        uint8_t planes, mode;
        uint32_t addr, offset;
    } cases[] = {
        {"CGA: 16 KB mirror", 0x00, 0x0A, 0xBC000, 0x0000},
        {"16 colours: both planes in the window", 0x10, 0x0A, 0xBC000, 0x4000},
        {"swap in graphics", 0x50, 0x0A, 0xB8000, 0x4000},
        {"swap needs graphics", 0x50, 0x08, 0xB8000, 0x0000},
        {"swap needs a ColorPlus mode", 0x40, 0x0A, 0xB8000, 0x0000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(card->cga.vram, 0, COLORPLUS_VRAM_SIZE);
        outb(0x3DD, c.planes);
        outb(0x3D8, c.mode);
        writemembl(c.addr, 0x5A);
        EXPECT_EQ(card->cga.vram[c.offset], 0x5A);
        EXPECT_EQ(readmembl(c.addr), 0x5A);
    }
    int before = cpu_state.cycles;
    readmembl(0xB8000);
    EXPECT_EQ(before - cpu_state.cycles, 4);
}

TEST_F(ColorPlus, SixteenColours)
{
    program(crtc_gfx, 0x0A, 0x01, 0x10);
    card->cga.vram[0x0000] = 0xC0; // pixel 0: plane 0 = 11
    card->cga.vram[0x4000] = 0xC0; //          plane 1 = 11 -> colour 15
    card->cga.vram[0x4001] = 0x40; // pixel 4 (top bits of byte 1): plane 1 = 01, plane 0 = 00 -> colour 8
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 656);
    EXPECT_EQ(b.at(0, 4), cgapal[1]); // border from the colour register
    EXPECT_EQ(b.at(8, 4), 0xFFFFFFu);
    EXPECT_EQ(b.at(9, 4), 0xFFFFFFu); // two bitmap pixels each
    EXPECT_EQ(b.at(8 + 8, 4), 0x555555u);
    EXPECT_EQ(b.at(8 + 2, 4), 0x000000u);
    EXPECT_EQ(b.at(0, 0), cgapal[1]); // border rows too
}

TEST_F(ColorPlus, FourColoursAndCgaText)
{
    program(crtc_gfx, 0x0A, 0x20, 0x20); // palette 1, black background
    card->cga.vram[0x0000] = 0xA0; // plane 0: pixels 0 and 2
    card->cga.vram[0x4000] = 0x60; // plane 1: pixels 1 and 2
    card->cga.vram[0x2000 + 0x4000] = 0x80; // odd line from the second bank of plane 1
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0x00AAAAu);  // 1: cyan
    EXPECT_EQ(b.at(9, 4), 0xAA00AAu);  // 2: magenta
    EXPECT_EQ(b.at(10, 4), 0xAAAAAAu); // 3: white
    EXPECT_EQ(b.at(11, 4), 0u);
    EXPECT_EQ(b.at(8, 5), 0xAA00AAu);

    // Bit 5 with CGA text: a plain CGA text line.
    memset(fontdat['A'], 0xF0, 8);
    program(crtc_80x25, 0x09, 0x00, 0x20);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x1E);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0xFFFF55u);
    EXPECT_EQ(b.at(12, 4), 0x0000AAu);
    EXPECT_EQ(video_res_x, 80);
}

} // namespace
