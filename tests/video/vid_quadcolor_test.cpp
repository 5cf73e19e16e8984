// Quadram Quadcolor: 32 KB without a mirror, the control register (page, background, second
// character set), and the daughter board's memory and its layer over the picture.
#include "video/vid_quadcolor.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr const char *SECTION = "Quadram Quadcolor I / I+II";
constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_gfx[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};

class Quadcolor : public CardTest<quadcolor_t, quadcolor_device> {
protected:
    void SetUp() override
    {
        configure();
        CardTest::SetUp();
        memset(fontdat, 0, sizeof(fontdat));
    }
    void TearDown() override
    {
        CardTest::TearDown();
        config_set_int(0, SECTION, "has_quadcolor_2", 1);
        config_set_int(0, SECTION, "has_2nd_charset", 0);
    }
    virtual void configure() {}
    static void program(const uint8_t *regs, uint8_t mode, uint8_t colour = 0)
    {
        outb(0x3D8, mode & ~8);
        for (int r = 0; r < 16; r++) {
            outb(0x3D4, (uint8_t)r);
            outb(0x3D5, regs[r]);
        }
        outb(0x3D8, mode);
        outb(0x3D9, colour);
    }
};

TEST_F(Quadcolor, MemoryWindows)
{
    writemembl(0xBC000, 0x42);
    EXPECT_EQ(card->vram[0x4000], 0x42);
    EXPECT_EQ(card->vram[0x0000], 0);
    EXPECT_EQ(readmembl(0xBC000), 0x42);
    int before = cpu_state.cycles;
    readmembl(0xB8000);
    EXPECT_EQ(before - cpu_state.cycles, 4);

    // The daughter board's 64 KB appear twice in 128 KB, at no cost.
    writemembl(0xE0010, 0x99);
    EXPECT_EQ(card->quad2_vram[0x10], 0x99);
    EXPECT_EQ(readmembl(0xD0010), 0x99);
    before = cpu_state.cycles;
    readmembl(0xD0000);
    EXPECT_EQ(before - cpu_state.cycles, 0);

    // CRT controller: the CGA's masks.
    outb(0x3D4, 4);
    outb(0x3D5, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    EXPECT_EQ(inb(0x3DD), 0xFF);
}

TEST_F(Quadcolor, ControlRegisterPageAndBackground)
{
    program(crtc_gfx, 0x1E, 0x0F); // 640 x 200, white ink
    card->vram[0x0000] = 0x80;
    card->vram[0x1000] = 0x40; // the other page
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0xFFFFFFu);
    EXPECT_EQ(b.at(9, 4), 0u);
    EXPECT_EQ(b.at(0, 4), 0u); // black border as on the CGA

    outb(0x3DD, 0x17); // background 7, page 1
    EXPECT_EQ(card->quad_control, 0x17);
    EXPECT_EQ(card->page_offset, 0x1000);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(0, 4), 0xAAAAAAu); // border
    EXPECT_EQ(b.at(8, 4), 0xAAAAAAu); // background
    EXPECT_EQ(b.at(9, 4), 0xFFFFFFu); // the other 4 KB half
    EXPECT_EQ(b.at(0, 0), 0xAAAAAAu); // border rows
}

TEST_F(Quadcolor, SecondCharacterSetNeedsTheOption)
{
    memset(fontdat[256 + 'A'], 0xFF, 8);
    program(crtc_80x25, 0x09);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x07);
    outb(0x3DD, 0x20);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(card->font_offset, 0);
    EXPECT_EQ(last_blit().at(8, 4), 0u);
}

TEST_F(Quadcolor, DaughterBoardLayerIsOredIn)
{
    memset(card->quad2_vram, 0x11, QUADCOLOR_2_VRAM_SIZE);
    program(crtc_80x25, 0x09);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(8, 4), 0u); // layer off after start

    outb(0x3DE, 0x00);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    for (int x = 8; x < 8 + 640; x += 37)
        EXPECT_EQ(b.at(x, 4 + 100), 0x0000AAu) << x; // black shows blue
    EXPECT_EQ(b.at(0, 4), 0u); // not in the border

    // The nibbles are taken in order, high first, one per bitmap pixel.
    memset(card->quad2_vram, 0, QUADCOLOR_2_VRAM_SIZE);
    card->quad2_vram[0] = 0x24;
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0x00AA00u);  // 2
    EXPECT_EQ(b.at(9, 4), 0xAA0000u);  // 4
    EXPECT_EQ(b.at(10, 4), 0u);
    outb(0x3DE, 0x10);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(8, 4), 0u);
}

class QuadcolorI : public Quadcolor {
protected:
    void configure() override
    {
        config_set_int(0, SECTION, "has_quadcolor_2", 0);
        config_set_int(0, SECTION, "has_2nd_charset", 1);
    }
};

TEST_F(QuadcolorI, WithoutTheDaughterBoard)
{
    writemembl(0xD0000, 0x5A);
    EXPECT_EQ(card->quad2_vram[0], 0);
    EXPECT_EQ(readmembl(0xD0000), 0xFF);
    outb(0x3DE, 0x00);
    EXPECT_EQ(card->quad2_enable, 0);

    // The second character set is fitted here.
    memset(fontdat[256 + 'A'], 0xFF, 8);
    program(crtc_80x25, 0x09);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x07);
    outb(0x3DD, 0x20);
    EXPECT_EQ(card->font_offset, 256);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(8, 4), 0xAAAAAAu);
}

} // namespace
