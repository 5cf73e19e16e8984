// PS/1 Model 2121 SVGA: the adapter identification, the bank register and its enable, the
// plain register at 210Ah and the CRTC limits.
#include "video/vid_ps1_svga.h"

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "video/frame_capture.h"
#include "video/svga_card_ports.h"

using namespace svga_card_test;

namespace {

using Ps1Svga = video_test::CardTest<ps1_m2121_svga_t, ps1_m2121_svga_device>;

TEST_F(Ps1Svga, IdentifiesItself)
{
    EXPECT_EQ(inb(0x100), 0xFE);
    EXPECT_EQ(inb(0x101), 0xE8);
    outb(0x210A, 0x5C);
    EXPECT_EQ(inb(0x210A), 0x5C);
    EXPECT_EQ(inb(0x2104), 0xFF);
    crtc(0x25, 0x12);
    EXPECT_EQ(crtc_read(0x25), 0xFF);
    EXPECT_EQ(card->svga.crtc_regs[5], 0);
}

TEST_F(Ps1Svga, BankAppliesOnlyWhileEnabled)
{
    svga_t *svga = &card->svga;
    outb(0x2108, 3);
    EXPECT_EQ(inb(0x2108), 3);
    EXPECT_EQ(svga->read_bank, 0u);
    EXPECT_EQ(svga->write_bank, 0u);
    outb(0x2100, 0x04);
    EXPECT_EQ(svga->read_bank, 0x30000u);
    EXPECT_EQ(svga->write_bank, 0x30000u);
    outb(0x2108, 0x0D); // three bits count
    EXPECT_EQ(svga->write_bank, 0x50000u);
    outb(0x2100, 0x00);
    EXPECT_EQ(svga->read_bank, 0u);
    EXPECT_EQ(inb(0x2108), 0x0D);

    // Chain 4: byte offsets, so the bank selects the 64 KB block of video memory.
    seq(4, 0x0E);
    gc(5, 0x40);
    gc(8, 0xFF);
    seq(2, 0x0F);
    gc(6, 0x05);
    outb(0x2108, 1);
    outb(0x2100, 0x04);
    mem_writeb_phys(0xA0000, 0x99);
    outb(0x2108, 0);
    EXPECT_NE(mem_readb_phys(0xA0000), 0x99);
    outb(0x2108, 1);
    EXPECT_EQ(mem_readb_phys(0xA0000), 0x99);
}

} // namespace
