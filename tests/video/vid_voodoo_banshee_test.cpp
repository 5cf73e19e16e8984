// Voodoo Banshee and Voodoo 3 card: the boards and their ROMs, PCI configuration and decoding,
// the I/O register block and status word, the linear frame buffer's tiled region and CMDFIFO
// counting, the register aperture, the desktop modes, tiled desktop, overlay and hardware
// cursor, swaps at vsync, the status text, save state and close/reopen.
#include <gtest/gtest.h>

#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "frontend/savestate.h"
#include "video/banshee_card.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_regs.h"

using namespace banshee_test;

namespace {

constexpr uint32_t VIDPROC_ON = 1, OVERLAY_ON = 1u << 8, BYPASS = 1u << 11, V_SCALE = 1u << 15,
                   DESKTOP_TILED = 1u << 24, CURSOR_ON = 1u << 27, CURSOR_X11 = 1u << 1, HALF = 1u << 4;
constexpr uint32_t desktop(int fmt) { return (uint32_t)fmt << 18; }
constexpr uint32_t overlay_fmt(int fmt) { return (uint32_t)fmt << 21; }
enum : int {
    STATUS = 0x00, PCIINIT0 = 0x04, LFBMEMCFG = 0x0C, MISCINIT0 = 0x10, VGAINIT0 = 0x28, VGAINIT1 = 0x2C,
    STRAP = 0x38, PLLCTRL0 = 0x40, DACADDR = 0x50, DACDATA = 0x54, VIDPROCCFG = 0x5C, HWCURPATADDR = 0x60,
    HWCURLOC = 0x64, HWCURC0 = 0x68, HWCURC1 = 0x6C, SERIAL = 0x78, SCREENSIZE = 0x98, OVLSTART = 0x9C,
    OVLEND = 0xA0, OVLDUDX = 0xA4, OVLWIDTH = 0xA8, OVLDVDY = 0xAC, DESKSTART = 0xE4, DESKSTRIDE = 0xE8,
};

// --- Boards and PCI ----------------------------------------------------------------------

TEST_F(Banshee, EachBoardIsOfferedOnlyWithItsRom)
{
    const device_t *devs[] = {&voodoo_banshee_device, &creative_voodoo_banshee_device, &voodoo_3_2000_device,
                              &voodoo_3_3000_device};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(kRoms[i]);
        EXPECT_EQ(devs[i]->available(), 1);
        fs::remove(dir / kRoms[i]);
        EXPECT_EQ(devs[i]->available(), 0);
        EXPECT_EQ(devs[(i + 1) % 4]->available(), i == 3 ? 0 : 1);
    }
}

TEST_F(Banshee, PciIdentityPerBoard)
{
    struct Case {
        const device_t *dev;
        uint16_t device;
        uint8_t rev;
        uint16_t sub_vendor, sub_id;
        int core;
        uint32_t dram0, dram1;
    } cases[] = {
        {&voodoo_banshee_device, 3, 3, 0x121A, 0x0004, VOODOO_BANSHEE, 0x0C000000, 0},
        {&creative_voodoo_banshee_device, 3, 3, 0x1102, 0x1017, VOODOO_BANSHEE, 0x08000000, 0x40000000},
        {&voodoo_3_2000_device, 5, 1, 0x121A, 0x0030, VOODOO_3, 0x08000000, 0x40000000},
        {&voodoo_3_3000_device, 5, 1, 0x121A, 0x003A, VOODOO_3, 0x08000000, 0x40000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev->name);
        add(*c.dev);
        EXPECT_EQ(cfg(0x00) | cfg(0x01) << 8, 0x121A);
        EXPECT_EQ(cfg(0x02) | cfg(0x03) << 8, c.device);
        EXPECT_EQ(cfg(0x08), c.rev);
        EXPECT_EQ(cfg(0x0B), 3);
        EXPECT_EQ(cfg(0x2C) | cfg(0x2D) << 8, c.sub_vendor);
        EXPECT_EQ(cfg(0x2E) | cfg(0x2F) << 8, c.sub_id);
        EXPECT_EQ(cfg(0x3D), 1);
        EXPECT_EQ(cfg(0x3E), 4);
        EXPECT_EQ(cfg(0x3F), 0xFF);
        EXPECT_EQ(banshee_pci_read(1, 0, card), 0xFF); // function 1 does not exist
        EXPECT_EQ(v->type, c.core);
        EXPECT_EQ(v->dual_tmus, c.core == VOODOO_3);
        EXPECT_EQ(card->dramInit0, c.dram0);
        EXPECT_EQ(card->dramInit1, c.dram1);
        EXPECT_EQ(card->vram_size, 16 << 20);
        EXPECT_EQ(v->fb_mem, svga->vram);
        EXPECT_EQ(v->tex_mem[1], svga->vram);
        EXPECT_EQ(io_r(0x18) >> 24, c.dram0 >> 24);
    }
}

TEST_F(Banshee, ReferenceBoardMemoryOption)
{
    config_set_int(0, voodoo_banshee_device.name, "memory", 8);
    add();
    EXPECT_EQ(card->vram_size, 8 << 20);
    EXPECT_EQ(card->dramInit0, 0x08000000u);
    EXPECT_EQ(v->fb_mask, (8u << 20) - 1);
    EXPECT_EQ(r32(LFB + (8 << 20)), 0xFFFFFFFFu); // past the memory
    w32(LFB + (8 << 20), 0);
    EXPECT_EQ(r32(LFB), 0u);
}

TEST_F(Banshee, NothingAnswersBeforeThePciCommand)
{
    add(voodoo_banshee_device, false);
    EXPECT_EQ(inb(0x3D4), 0xFF);
    cfg_write(0x13, REGS >> 24);
    cfg_write(0x17, LFB >> 24);
    cfg_write(0x19, IO >> 8);
    EXPECT_EQ(io_r(STRAP), 0xFFFFFFFFu);
    EXPECT_FALSE(card->linear_mapping.enable);
    EXPECT_FALSE(card->reg_mapping_low.enable);
    EXPECT_FALSE(svga->window_mapping.enable);

    cfg_write(0x04, 0x01); // I/O only
    EXPECT_EQ(io_r(STRAP), 0x40u);
    outb(0x3D4, 0x11);
    EXPECT_EQ(inb(0x3D4), 0x11);
    EXPECT_FALSE(card->linear_mapping.enable);

    cfg_write(0x04, 0x03);
    EXPECT_EQ(cfg(0x04), 0x03);
    EXPECT_TRUE(card->linear_mapping.enable);
    EXPECT_EQ(card->linear_mapping.base, LFB);
    EXPECT_EQ(card->reg_mapping_low.base, REGS);
    EXPECT_EQ(card->reg_mapping_high.base, REGS + (12u << 20));
    EXPECT_EQ(svga->window_mapping.base, 0xA0000u);
    EXPECT_EQ(r32(REGS + STRAP), 0x40u); // the I/O block through the aperture

    // Moving the I/O block, and BAR sizing reads.
    cfg_write(0x19, 0xB8);
    EXPECT_EQ(io_r(STRAP), 0xFFFFFFFFu);
    EXPECT_EQ(inl(0xB838), 0x40u);
    cfg_write(0x13, 0xFF);
    EXPECT_EQ(cfg(0x13), 0xFE); // 32 MB
    EXPECT_EQ(cfg(0x18), 0x01);
    cfg_write(0x13, REGS >> 24);

    // The ROM appears only through its PCI register.
    EXPECT_NE(mem_readb_phys(0xC0000), 0x55);
    cfg_write(0x32, 0x0C);
    cfg_write(0x33, 0x00);
    cfg_write(0x30, 0x01);
    EXPECT_EQ(mem_readb_phys(0xC0000), 0x55);
    EXPECT_EQ(mem_readb_phys(0xC0001), 0xAA);
    cfg_write(0x30, 0x00);
    EXPECT_NE(mem_readb_phys(0xC0000), 0x55);
}

// --- I/O block, status, aperture ------------------------------------------------------

TEST_F(Banshee, IoBlockRegistersAndBadOffsets)
{
    add();
    const uint32_t before = io_r(STATUS);
    io_w(STATUS, 0x5C); // read-only
    EXPECT_EQ(io_r(STATUS) & ~0x40u, before & ~0x40u);
    EXPECT_EQ(inl(IO + 2), 0xFFFFFFFFu);  // not a multiple of 4
    EXPECT_EQ(io_r(0xF0), 0xFFFFFFFFu);   // no register there
    EXPECT_EQ(inb(IO + 0x70), 0xFF);      // bytes outside status and the VGA ports
    EXPECT_EQ(inb(IO + 0), before & 0xFF);
    EXPECT_EQ(before & 0x3F, 0x3Fu);      // 31 free entries and the not-full bit

    io_w(DACADDR, 0x3FF);
    EXPECT_EQ(io_r(DACADDR), 0x1FFu);
    io_w(DACDATA, 0xAB123456);
    EXPECT_EQ(io_r(DACDATA), 0x123456u);
    io_w(DACADDR, 0x10);
    io_w(DACDATA, 0x00FF00);
    EXPECT_EQ(svga->palette_lookup[0x10], 0x00FF00u);

    io_w(SCREENSIZE, 0x1E027F);
    EXPECT_EQ(v->h_disp, 640);
    EXPECT_EQ(v->v_disp, 480);
    io_w(MISCINIT0, 479u << 18);
    EXPECT_EQ(v->y_origin_swap, 479);
    io_w(PCIINIT0, 0x300);
    EXPECT_EQ(v->burst_time, pci_burst_time);
    EXPECT_EQ(v->read_time, pci_nonburst_time + 2 * pci_burst_time);

    // VGA ports through the block (0xB0-0xDF are 0x3B0-0x3DF).
    outb(IO + 0xD4, 0x13);
    outb(IO + 0xD5, 0x28);
    EXPECT_EQ(svga->crtc_regs[0x13], 0x28);
    EXPECT_EQ(inb(IO + 0xD5), 0x28);

    // DDC lines: driven low, read back low; released, read back high.
    io_w(SERIAL, 0x00180000);
    EXPECT_EQ((io_r(SERIAL) >> 21) & 3, 3u);
    io_w(SERIAL, 0x03000000);
    EXPECT_EQ((io_r(SERIAL) >> 26) & 3, 3u);
}

TEST_F(Banshee, SwapPendingCountsAtOnceAndTheRingKeepsOrder)
{
    add();
    for (int i = 0; i < 3; i++)
        w32(R3D + SST_swapPending, 0);
    EXPECT_EQ((io_r(STATUS) >> 28) & 7, 3u);
    w32(R3D + SST_intrCtrl, 0xFFFFFFFF);
    EXPECT_EQ(r32(R3D + SST_intrCtrl), 0x30003Fu);

    // Queued 3D register writes, read back after the ring drains.
    w32(R3D + SST_color0, 0x11223344);
    w32(R3D + SST_fbzMode, 0x1234);
    EXPECT_EQ(r32(R3D + SST_color0), 0x11223344u);
    EXPECT_EQ(r32(R3D + SST_fbzMode), 0x1234u);
    w32(R3D + SST_clipLeftRight1, (10u << 16) | 20);
    idle();
    EXPECT_EQ(r32(R3D + SST_clipLeftRight1), (10u << 16) | 20u);
    EXPECT_EQ(r32(R3D + 0x3F0), 0xFFFFFFFFu); // unknown 3D register
    EXPECT_EQ(r32(REGS + 0x600000), 0xFFFFFFFFu);
    EXPECT_EQ(mem_readw_phys(R3D + SST_color0 + 2), 0x1122);
    EXPECT_EQ(mem_readb_phys(R3D + SST_color0 + 1), 0x33);

    // 2D registers through the ring; a read waits for them.
    w32(R2D + 0x64, 0xFEEDBEEF);
    EXPECT_EQ(r32(R2D + 0x64), 0xFEEDBEEFu);
    EXPECT_EQ(r32(R2D + 0x18), 0xFFFFFFFFu); // not readable
}

TEST_F(Banshee, FrameBufferWritesThroughTheAperture)
{
    add();
    // A 16-bit LFB write of the 3D core: colour buffer at 0x100000, 2048 bytes per line.
    w32(R3D + SST_colBufferAddr, 0x100000);
    w32(R3D + SST_colBufferStride, 2048);
    w32(R3D + SST_lfbMode, 0);
    mem_writew_phys(REGS + 0x1000000 + 4, 0xBEEF); // x = 2, y = 0
    idle();
    EXPECT_EQ(px16(0x100000 + 4), 0xBEEF);
    // Byte writes to the aperture are ignored; texture downloads count.
    const int tex = v->tex_count;
    mem_writeb_phys(REGS + 0x1000000, 0x12);
    w32(REGS + 0x600000, 0);
    EXPECT_EQ(v->tex_count, tex + 1);
}

TEST_F(Banshee, CommandRegistersAndCmdfifoCountingThroughTheFrameBuffer)
{
    add();
    const uint32_t CMD = REGS + 0x80000;
    w32(CMD + 0x20, 0x200); // base 2 MB
    EXPECT_EQ(v->cmdfifo_base, 0x200000u);
    w32(CMD + 0x24, 0x0F); // 16 pages, not enabled yet
    EXPECT_EQ(v->cmdfifo_end, 0x200000u + 15 * 4096 + 4096);
    EXPECT_EQ(r32(CMD + 0x20), 0x200u);
    w32(CMD + 0x44, 0);
    w32(CMD + 0x3C, 0x200000 - 4); // amax
    w32(CMD + 0x34, 0x200000 - 4); // amin
    // Enabled now; the FIFO thread is never woken here (no emulated time runs).
    w32(CMD + 0x24, 0x10F);
    ASSERT_EQ(v->cmdfifo_enabled.load(), 1);

    for (int i = 0; i < 3; i++)
        w32(LFB + 0x200000 + 4 * (uint32_t)i, 0);
    EXPECT_EQ(v->cmdfifo_depth_wr.load(), 3);
    // Two dwords ahead of amax + 4: one hole; the write that fills it counts both.
    w32(LFB + 0x200000 + 16, 0);
    EXPECT_EQ(v->cmdfifo_depth_wr.load(), 3);
    EXPECT_EQ(v->cmdfifo_holecount, 1);
    w32(LFB + 0x200000 + 12, 0);
    EXPECT_EQ(v->cmdfifo_depth_wr.load(), 5);
    EXPECT_EQ(r32(CMD + 0x44), 5u - (uint32_t)v->cmdfifo_depth_rd.load());
    w32(CMD + 0x24, 0x00F);
    EXPECT_EQ(v->cmdfifo_enabled.load(), 0);
    w32(CMD + 0x100, 1); // unknown: logged, ignored
    EXPECT_EQ(r32(CMD + 0x108), 0xFFFFFFFFu);
}

// CMDFIFO packets written through the frame buffer reach the 2D engine (packet 2) and the 3D
// core (packet 1) on the FIFO thread.
TEST_F(Banshee, CmdfifoPacketsDriveTheTwoDAndThreeDEngines)
{
    add();
    const uint32_t CMD = REGS + 0x80000, AREA = 0x200000;
    w32(CMD + 0x20, AREA >> 12);
    w32(CMD + 0x2C, AREA); // read pointer
    w32(CMD + 0x3C, AREA - 4);
    w32(CMD + 0x34, AREA - 4);
    w32(CMD + 0x44, 0);
    w32(CMD + 0x24, 0x100 | 0x0F);
    // Packet 2: registers 8 + 4i for the set bits 3 + i, in order.
    struct Reg {
        int i;
        uint32_t val;
    } regs[] = {
        {0, 0},                         // clip0Min
        {1, 0x0FFF0FFF},                // clip0Max
        {2, 0x300000},                  // dstBaseAddr
        {3, (1u << 16) | 256},          // dstFormat: 8 bits, 256 bytes per line
        {23, 0x5D},                     // colorFore
        {24, (3u << 16) | 4},           // dstSize 4 x 3
        {25, (1u << 16) | 2},           // dstXY (2, 1)
        {26, (0xCCu << 24) | 0x100 | 5} // command: rectangle fill, initiate
    };
    uint32_t header = 2;
    for (const Reg &r : regs)
        header |= 1u << (3 + r.i);
    std::vector<uint32_t> words = {header};
    for (const Reg &r : regs)
        words.push_back(r.val);
    // Packet 1: one word to color1 of the 3D core.
    words.push_back((1u << 16) | (SST_color1 << 1) | 1);
    words.push_back(0x00ABCDEF);
    for (size_t i = 0; i < words.size(); i++)
        w32(LFB + AREA + 4 * (uint32_t)i, words[i]);
    EXPECT_EQ(v->cmdfifo_depth_wr.load(), (int)words.size());
    voodoo_core_state_idle(v); // until the FIFO thread has run every word and sleeps
    ASSERT_EQ(v->cmdfifo_depth_rd.load(), v->cmdfifo_depth_wr.load());
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(vram()[0x300000 + y * 256 + x], (x >= 2 && x < 6 && y >= 1 && y < 4) ? 0x5D : 0) << x << "," << y;
    w32(CMD + 0x24, 0x0F); // off again: the thread leaves the CMDFIFO
    EXPECT_EQ(r32(R3D + SST_color1), 0x00ABCDEFu);
}

// The 3D core draws into the card's own memory: a fast fill of the colour buffer.
TEST_F(Banshee, ThreeDFastFillLandsInVideoMemory)
{
    add();
    w32(R3D + SST_colBufferAddr, 0x100000);
    w32(R3D + SST_colBufferStride, 1024);
    w32(R3D + SST_clipLeftRight, (2u << 16) | 6);
    w32(R3D + SST_clipLowYHighY, (1u << 16) | 3);
    w32(R3D + SST_color1, 0xFF0000);
    w32(R3D + SST_fbzMode, 1u << 9); // RGB writes
    w32(R3D + SST_fastfillCMD, 0);
    voodoo_core_state_idle(v); // the FIFO thread asleep again, so the status reads idle
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(px16(0x100000 + (uint32_t)y * 1024 + 2 * (uint32_t)x),
                      (x >= 2 && x < 6 && y >= 1 && y < 3) ? 0xF800 : 0)
                << x << "," << y;
    EXPECT_EQ((io_r(STATUS) >> 7) & 0xF, 0u); // idle again
}

TEST_F(Banshee, TiledRegionOfTheLinearFrameBuffer)
{
    add();
    // Tile base 0x400000, stride code 3 (8 KB lines), tile rows 10 tiles wide.
    io_w(LFBMEMCFG, (0x400000 >> 12) | (3u << 13) | (10u << 16));
    EXPECT_EQ(v->tile_stride, 8192u);
    EXPECT_EQ(v->tile_row_stride, 10 * 128 * 32);
    w32(LFB + 0x400000 + 8192 + 200, 0xA5A5A5A5);
    EXPECT_EQ(px32(0x400000 + 72 + 4096 + 128), 0xA5A5A5A5u);
    EXPECT_EQ(r32(LFB + 0x400000 + 8192 + 200), 0xA5A5A5A5u);
    // Below the tile base the aperture is linear; unaligned accesses split.
    w32(LFB + 0x1001, 0x44332211);
    EXPECT_EQ(px32(0x1000), 0x33221100u | (px32(0x1000) & 0xFF));
    EXPECT_EQ(r32(LFB + 0x1001), 0x44332211u);
    EXPECT_EQ(mem_readw_phys(LFB + 0x1003), 0x4433);
    EXPECT_NE(svga->changed_pages[1], 0);
}

// --- Display ---------------------------------------------------------------------------

class BansheeDisplay : public Banshee {
protected:
    void SetUp() override
    {
        Banshee::SetUp();
        add();
    }
    // 640 x 480 through the video processor, in format fmt, stride bytes per line.
    void desktop_mode(int fmt, uint32_t stride, uint32_t extra = 0)
    {
        vga_test::set_mode(vga_test::mode12);
        io_w(DESKSTART, 0);
        io_w(DESKSTRIDE, stride);
        io_w(VIDPROCCFG, VIDPROC_ON | desktop(fmt) | extra);
        io_w(VGAINIT0, 1u << 12);
    }
    uint32_t frame_px(int x, int line) const { return buffer32->line[line][32 + x] & 0xFFFFFF; }
};

TEST_F(BansheeDisplay, DesktopFormatsPickTheirRenderers)
{
    struct Case {
        int fmt;
        void (*render)(svga_t *);
        int bpp;
        uint32_t stride;
        int row_offset;
    } cases[] = {
        {0, svga_render_8bpp_highres, 8, 640, 80},
        {1, svga_render_16bpp_highres, 16, 1280, 160},
        {2, svga_render_24bpp_highres, 24, 1920, 240},
        {3, svga_render_32bpp_highres, 32, 2560, 320},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        desktop_mode(c.fmt, c.stride);
        EXPECT_EQ(svga->render, c.render);
        EXPECT_EQ(svga->bpp, c.bpp);
        EXPECT_EQ(svga->row_offset, c.row_offset);
        EXPECT_EQ(svga->display_width, 640);
        EXPECT_EQ(svga->display_end_line, 480);
        EXPECT_EQ(svga->chain4_packed, 1);
        EXPECT_EQ(video_res_x, 640);
        EXPECT_EQ(video_res_y, 480);
        EXPECT_EQ(video_bpp, c.bpp);
    }
    desktop_mode(1, 16, DESKTOP_TILED);
    EXPECT_EQ(svga->render, banshee_render_16bpp_tiled);
    EXPECT_EQ(card->desktop_stride_tiled, 16u * 4096);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(6)); // undefined format: blank, no stop
    EXPECT_EQ(svga->render, svga_render_blank);
    io_w(VGAINIT0, 0); // back to plain VGA
    EXPECT_EQ(svga->bpp, 8);
    EXPECT_EQ(svga->res_fixed, 0);
}

TEST_F(BansheeDisplay, A16BitDesktopReachesTheFrame)
{
    desktop_mode(1, 1280);
    for (int x = 0; x < 640; x++)
        mem_writew_phys(LFB + 1280 * 10 + 2 * (uint32_t)x, 0xF800); // line 10 red
    mem_writew_phys(LFB + 1280 * 479 + 2 * 639, 0x001F);     // last pixel blue
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    EXPECT_EQ(frame_px(0, 10), video_16to32[0xF800] & 0xFFFFFF);
    EXPECT_EQ(frame_px(639, 10), video_16to32[0xF800] & 0xFFFFFF);
    EXPECT_EQ(frame_px(639, 479), video_16to32[0x001F] & 0xFFFFFF);
    EXPECT_EQ(frame_px(0, 11), 0u);
    const video_test::Blit b = video_test::last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 480);
}

// The 3D core fast-fills the desktop on the FIFO thread while the emulation thread scans it out
// and the CPU reads and writes it through the frame buffer aperture; the screen then shows the
// last fill.
TEST_F(BansheeDisplay, FastFillsOfTheDesktopWhileItIsScannedOut)
{
    desktop_mode(1, 1280);
    w32(R3D + SST_colBufferAddr, 0);
    w32(R3D + SST_colBufferStride, 1280);
    w32(R3D + SST_clipLeftRight, 640);
    w32(R3D + SST_clipLowYHighY, 480);
    w32(R3D + SST_fbzMode, 1u << 9); // RGB writes
    uint32_t seen = 0;
    for (uint32_t colour : {0x00FF00u, 0x0000FFu, 0xFFFFFFu, 0x00FF00u}) {
        w32(R3D + SST_color1, colour);
        w32(R3D + SST_fastfillCMD, 0);
        for (uint32_t off = 0; off < 1280 * 480; off += 4096) {
            seen |= r32(LFB + off);
            mem_writew_phys(LFB + off + 64, 0x1234);
        }
        ASSERT_TRUE(video_test::run_frames_on(frames, 1, 5000)); // scan-out while the fill runs
    }
    EXPECT_NE(seen, 0u);
    w32(R3D + SST_color1, 0xFF0000);
    w32(R3D + SST_fastfillCMD, 0);
    voodoo_core_state_idle(v);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    for (int y : {0, 240, 479})
        for (int x : {0, 32, 320, 639})
            EXPECT_EQ(frame_px(x, y), video_16to32[0xF800] & 0xFFFFFF) << x << "," << y;
}

TEST_F(BansheeDisplay, TiledDesktopAndLineDoubling)
{
    desktop_mode(1, 1, DESKTOP_TILED); // one tile (128 bytes, 64 pixels) per tile row
    // Pixel 3 of desktop line 33 (tile row 1, line 1 of the tile): 4096 * 1 + 128 * 1 + 6.
    const uint16_t red = 0xF800, green = 0x07E0;
    memcpy(vram() + 4096 + 128 + 6, &red, 2);
    memcpy(vram() + 64 * 2 + 0, &green, 2); // the next tile column starts 4096 bytes on
    svga->redraw_count = 2;
    card->desktop_addr = 0;
    card->desktop_y = 33;
    svga->display_line = 33;
    banshee_render_16bpp_tiled(svga);
    EXPECT_EQ(frame_px(3, 33), video_16to32[red] & 0xFFFFFF);
    EXPECT_EQ(card->desktop_y, 34);

    // Line doubling: desktop lines 2k and 2k + 1 read the same tiled line.
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | DESKTOP_TILED | HALF);
    for (int t : {66, 67}) {
        card->desktop_y = t;
        svga->display_line = t;
        svga->redraw_count = 2;
        banshee_render_16bpp_tiled(svga);
        EXPECT_EQ(frame_px(3, t), video_16to32[red] & 0xFFFFFF) << t;
    }
}

TEST_F(BansheeDisplay, HardwareCursorPositionAndPlanes)
{
    desktop_mode(3, 2560);
    io_w(HWCURPATADDR, 0x10000);
    io_w(HWCURLOC, (40u << 16) | 100);
    EXPECT_EQ(svga->hwcursor.y, 0);
    EXPECT_EQ(svga->hwcursor.yoff, 24);
    EXPECT_EQ(svga->hwcursor.addr, 0x10000 + 384);
    EXPECT_EQ(svga->hwcursor.x, 68);
    io_w(HWCURLOC, (100u << 16) | 100);
    EXPECT_EQ(svga->hwcursor.y, 36);
    EXPECT_EQ(svga->hwcursor.yoff, 0);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(3) | CURSOR_ON);
    EXPECT_EQ(svga->hwcursor.ena, 1);

    // One cursor line: group 0 has plane 0 = 0x0F, plane 1 = 0x33.
    uint8_t line[16] = {};
    line[0] = 0x0F;
    line[8] = 0x33;
    memcpy(vram() + 0x20000, line, 16);
    io_w(HWCURC0, 0x0000FF);
    io_w(HWCURC1, 0xFF0000);
    auto draw = [&](uint32_t cfg) {
        io_w(VIDPROCCFG, VIDPROC_ON | desktop(3) | CURSOR_ON | cfg);
        for (int c = 0; c < 200; c++)
            buffer32->line[5][c] = 0x123456;
        svga->hwcursor_latch = svga->hwcursor;
        svga->hwcursor_latch.x = 40;
        svga->hwcursor_latch.addr = 0x20000;
        banshee_hwcursor_draw(svga, 5);
        EXPECT_EQ(svga->hwcursor_latch.addr, 0x20010);
    };
    // Windows: plane 0 clear shows a colour by plane 1; both set inverts; 0 set 1 clear shows through.
    draw(0);
    const uint32_t win[8] = {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0x123456, 0x123456, 0x123456 ^ 0xFFFFFF,
                             0x123456 ^ 0xFFFFFF};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(buffer32->line[5][40 + i] & 0xFFFFFF, win[i]) << i;
    // X11: plane 0 set shows C1 or C0 by plane 1; clear is transparent.
    draw(CURSOR_X11);
    const uint32_t x11[8] = {0x123456, 0x123456, 0x123456, 0x123456, 0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(buffer32->line[5][40 + i] & 0xFFFFFF, x11[i]) << i;

    // hwCurLoc x = 10: latched x -22; only the groups at columns 26 and 34 are drawn.
    io_w(HWCURLOC, (100u << 16) | 10);
    EXPECT_EQ(svga->hwcursor.x, -22);
    memset(line, 0, 16); // plane 0 clear, plane 1 clear: C0 everywhere (Windows mode)
    memcpy(vram() + 0x20000, line, 16);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(3) | CURSOR_ON);
    for (int c = 0; c < 100; c++)
        buffer32->line[6][c] = 0x123456;
    svga->hwcursor_latch = svga->hwcursor;
    svga->hwcursor_latch.addr = 0x20000;
    banshee_hwcursor_draw(svga, 6);
    for (int c = 0; c < 50; c++)
        EXPECT_EQ(buffer32->line[6][c] & 0xFFFFFF, c >= 26 && c < 42 ? 0x0000FFu : 0x123456u) << c;
}

TEST_F(BansheeDisplay, OverlayRgb565DirectPathAndScaling)
{
    desktop_mode(1, 1280 | (1024u << 16)); // overlay lines 1024 bytes apart
    v->vidOverlayStartCoords = 0;
    io_w(OVLSTART, (10u << 12) | 8);       // x 8, y 10
    io_w(OVLEND, (19u << 12) | 15);        // to 15, 19: 8 x 10
    io_w(OVLWIDTH, 16u << 19);             // 16 bytes of source per line
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | BYPASS | overlay_fmt(1));
    EXPECT_EQ(svga->overlay.ena, 1);
    EXPECT_EQ(svga->overlay.xsize, 8);
    EXPECT_EQ(svga->overlay.ysize, 10);
    EXPECT_EQ(svga->overlay.pitch, 1024);
    EXPECT_EQ(svga->render, svga_render_16bpp_highres); // not full screen: the desktop stays

    const uint32_t base = 0x300000;
    for (int l = 0; l < 4; l++)
        for (int x = 0; x < 8; x++) {
            const uint16_t c = l == 0 ? 0xF800 : (uint16_t)(0x0001 * (l + 1));
            memcpy(vram() + base + (uint32_t)l * 1024 + 2 * (uint32_t)x, &c, 2);
        }
    svga->overlay_latch = svga->overlay;
    svga->overlay_latch.addr = (int)base;
    v->overlay_src_y = 0;
    banshee_overlay_draw(svga, 10);
    EXPECT_EQ(frame_px(8, 10), 0xF80000u);
    EXPECT_EQ(frame_px(15, 10), 0xF80000u);
    EXPECT_EQ(v->overlay_src_y, 1 << 20);

    // Vertical scaling by one half: each source line twice.
    io_w(OVLDVDY, 0x80000);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | BYPASS | V_SCALE | overlay_fmt(1));
    v->overlay_src_y = 0;
    uint32_t seen[4];
    for (int i = 0; i < 4; i++) {
        banshee_overlay_draw(svga, 20 + i);
        seen[i] = frame_px(8, 20 + i);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[2], seen[3]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(seen[0], 0xF80000u);

    // Through the palette (second half with bit 13): red = byte 2 of entry r5 * 8.
    io_w(DACADDR, 256 + 31 * 8);
    io_w(DACDATA, 0x440000);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | (1u << 13) | overlay_fmt(1));
    v->overlay_src_y = 0;
    banshee_overlay_draw(svga, 30);
    EXPECT_EQ(frame_px(8, 30), 0x440000u);
}

TEST_F(BansheeDisplay, OverlayYuvAndFilters)
{
    desktop_mode(1, 1280 | (1024u << 16));
    io_w(OVLSTART, 0);
    io_w(OVLEND, (1u << 12) | 3); // 4 x 2
    io_w(OVLWIDTH, 8u << 19);     // 8 bytes: two pairs
    const uint8_t yuy2[8] = {0x80, 0x80, 0x80, 0x80, 0xFF, 0x80, 0xFF, 0x80};
    memcpy(vram() + 0x300000, yuy2, 8);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | overlay_fmt(5));
    svga->overlay_latch = svga->overlay;
    svga->overlay_latch.addr = 0x300000;
    v->overlay_src_y = 0;
    banshee_overlay_draw(svga, 2);
    EXPECT_EQ(frame_px(0, 2), 0x808080u); // no chroma: grey
    EXPECT_EQ(frame_px(3, 2), 0xFFFFFFu);
    // Red chroma in UYVY order.
    const uint8_t uyvy[4] = {0x80, 0x50, 0xFF, 0x50};
    memcpy(vram() + 0x300000, uyvy, 4);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | overlay_fmt(6));
    v->overlay_src_y = 0;
    banshee_overlay_draw(svga, 3);
    const uint32_t p = frame_px(0, 3);
    EXPECT_GT((p >> 16) & 0xFF, (p >> 8) & 0xFF);
    EXPECT_GT((p >> 16) & 0xFF, p & 0xFF);

    // Every filter and scaling path with extreme steps stays inside the line buffers.
    io_w(OVLDUDX, 0xFFFFFF);
    io_w(OVLEND, (1u << 12) | 2000); // 2001 pixels wide
    io_w(OVLWIDTH, 0x1FFFu << 19);
    io_w(0x58, 0x102010); // screen filter threshold (option off: the filter stays off)
    v->screen_filter = 1;
    io_w(0x58, 0x102010);
    for (uint32_t f = 0; f < 4; f++)
        for (uint32_t scale : {0u, 1u << 14}) {
            io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | (f << 16) | scale | overlay_fmt(1));
            svga->overlay_latch = svga->overlay;
            svga->overlay_latch.addr = 0xFFF000;
            v->overlay_src_y = 0x7FF00000;
            banshee_overlay_draw(svga, 4);
        }
    char text[4096] = "";
    voodoo_banshee_device.add_status_info(text, sizeof(text), card);
    EXPECT_NE(strstr(text, "Overlay mode: Bilinear filtered\nH scaled \n"), nullptr) << text;
    EXPECT_NE(strstr(text, "Mpixels/sec"), nullptr);
}

TEST_F(BansheeDisplay, BilinearOverlayBlendsTwoSourceLines)
{
    desktop_mode(1, 1280 | (1024u << 16));
    io_w(OVLSTART, 0);
    io_w(OVLEND, (1u << 12) | 3);
    io_w(OVLWIDTH, 8u << 19);
    const uint16_t red = 0xF800, blue = 0x001F;
    for (int x = 0; x < 4; x++) {
        memcpy(vram() + 0x300000 + 2 * x, &red, 2);
        memcpy(vram() + 0x300000 + 1024 + 2 * x, &blue, 2);
    }
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | BYPASS | (3u << 16) | overlay_fmt(1));
    svga->overlay_latch = svga->overlay;
    svga->overlay_latch.addr = 0x300000;
    v->overlay_src_y = 0x80000; // half way to the next source line
    banshee_overlay_draw(svga, 2);
    EXPECT_EQ(frame_px(0, 2), 0x7C007Cu);
    EXPECT_EQ(frame_px(3, 2), 0x7C007Cu);
    v->overlay_src_y = 0;
    banshee_overlay_draw(svga, 3);
    EXPECT_EQ(frame_px(0, 3), 0xF80000u);
}

TEST_F(BansheeDisplay, FullScreenOverlayReplacesTheDesktopAndSkipsCleanLines)
{
    desktop_mode(1, 1280 | (1280u << 16));
    io_w(OVLSTART, 0);
    io_w(OVLEND, (479u << 12) | 639);
    io_w(OVLWIDTH, 1280u << 19);
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | OVERLAY_ON | BYPASS | overlay_fmt(1));
    EXPECT_EQ(svga->render, svga_render_null);
    EXPECT_EQ(svga->bpp, 0);
    svga->overlay_latch = svga->overlay;
    svga->overlay_latch.addr = 0x200000;
    memset(svga->changed_pages, 0, SVGA_CHANGED_PAGES);
    memset(v->dirty_line, 0, sizeof(v->dirty_line));
    svga->redraw_count = 0;
    buffer32->line[7][32] = 0x00ABCDEF;
    v->overlay_src_y = 5 << 20;
    banshee_overlay_draw(svga, 7);
    EXPECT_EQ(buffer32->line[7][32], 0x00ABCDEFu); // skipped
    EXPECT_EQ(v->overlay_src_y, 6 << 20);          // but the source line moved on
    v->dirty_line[6] = 1;
    banshee_overlay_draw(svga, 7);
    EXPECT_EQ(buffer32->line[7][32] & 0xFFFFFF, 0u); // drawn from the (zero) source
    EXPECT_EQ(v->dirty_line[6], 0);
}

TEST_F(BansheeDisplay, VsyncCompletesAPendingSwap)
{
    desktop_mode(1, 1280);
    io_w(DESKSTART, 0x1000);
    v->leftOverlayBuf = 0x12345678;
    thread_lock_mutex(v->swap_mutex);
    v->swap_pending = 1;
    v->swap_interval = 1;
    v->swap_count = 2;
    v->retrace_count = 0;
    thread_unlock_mutex(v->swap_mutex);
    banshee_vsync_callback(svga);
    EXPECT_EQ(v->swap_pending.load(), 1); // retrace count 1 is not above the interval
    banshee_vsync_callback(svga);
    EXPECT_EQ(v->swap_pending.load(), 0);
    EXPECT_EQ(v->swap_count, 1);
    EXPECT_EQ(svga->overlay.addr, 0x02345678);
    EXPECT_EQ(card->desktop_addr, 0x1000u);
    EXPECT_EQ(card->desktop_y, 0);
    EXPECT_EQ(v->overlay_src_y, 0);

    // A swap that shows at once, through the ring.
    v->leftOverlayBuf = 0;
    w32(R3D + SST_leftOverlayBuf, 0x00456000);
    w32(R3D + SST_swapPending, 0);
    w32(R3D + SST_swapbufferCMD, 0);
    idle();
    EXPECT_EQ(svga->overlay.addr, 0x456000);
    EXPECT_EQ(v->swap_count, 1);
}

TEST_F(BansheeDisplay, PixelClockFromPllCtrl0)
{
    desktop_mode(1, 1280);
    // N = 0x3A, M = 6, K = 1: 14.318 MHz * 60 / (8 * 2) = 53.69 MHz.
    io_w(PLLCTRL0, (0x3Au << 8) | (6u << 2) | 1);
    outb(0x3C2, 0xEF); // clock select 3
    const double f = 14318184.0 * 60 / 16;
    EXPECT_NEAR(svga->dot_clock, (double)cpuclock * 4294967296.0 / f, 1.0);
    // 2X mode doubles the horizontal display width.
    io_w(VIDPROCCFG, VIDPROC_ON | desktop(1) | (1u << 26));
    EXPECT_EQ(svga->display_width, 1280);
}

TEST_F(BansheeDisplay, VgaPortsOfTheCard)
{
    outb(0x3C2, 0x00); // monochrome addressing: 3D4 answers at 3B4
    outb(0x3B4, 0x13);
    EXPECT_EQ(inb(0x3B4), 0x13);
    outb(0x3C2, 0x01);
    outb(0x3D4, 0x51); // index masked to 64 registers
    EXPECT_EQ(inb(0x3D4), 0x11);
    outb(0x3D5, 0x80); // protect on
    outb(0x3D4, 0x01);
    outb(0x3D5, 0x55);
    EXPECT_NE(svga->crtc_regs[1], 0x55);
    outb(0x3D4, 0x11);
    outb(0x3D5, 0x00);
    outb(0x3D4, 0x1A); // extension: horizontal total + 0x100
    const int total = svga->char_total;
    outb(0x3D5, 0x01);
    EXPECT_EQ(svga->char_total, total + 0x100);
    // 3C2 read: sense from DAC entry 0.
    vga_test::set_dac(0, 0, 0, 0);
    EXPECT_EQ(inb(0x3C2), 0x10);
    vga_test::set_dac(0, 0x3F, 0x3F, 0x3F);
    EXPECT_EQ(inb(0x3C2), 0x00);
    // VGA banks from vgaInit1.
    io_w(VGAINIT1, 0x21);
    EXPECT_EQ(svga->write_bank, (0x21u << 15) & 0x1FF8000);
    EXPECT_EQ(svga->read_bank, (0x21u << 5) & 0x1FF8000);
}

// --- Save state and close/reopen ------------------------------------------------------

std::vector<uint8_t> walk(ss_dev_t &d, bool loading, std::vector<uint8_t> buf = {})
{
    ss_stream_t s{};
    if (!loading) {
        s.ok = 1;
        ss_dev(&s, &d); // count
        buf.assign(s.pos, 0);
        s = ss_stream_t{};
    }
    s.buf = buf.data();
    s.capacity = buf.size();
    s.ok = 1;
    s.loading = loading;
    ss_dev(&s, &d);
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.pos, buf.size());
    return buf;
}

TEST_F(Banshee, SaveStateRoundTripOfEveryBoard)
{
    for (const device_t *dev : {&voodoo_banshee_device, &creative_voodoo_banshee_device, &voodoo_3_2000_device,
                                &voodoo_3_3000_device}) {
        SCOPED_TRACE(dev->name);
        add(*dev);
        io_w(VIDPROCCFG, VIDPROC_ON | desktop(1));
        io_w(VGAINIT0, 1u << 12);
        io_w(HWCURC1, 0xABCDEF);
        w32(R2D + 0x64, 0x13572468);
        w32(LFB + 0x100, 0xDEADBEEF);
        w32(R3D + SST_color1, 0x55AA55AA);
        idle();

        ss_dev_t d{};
        banshee_state(card, &d);
        ASSERT_NE(d.next, nullptr);
        EXPECT_EQ(d.next->state, v);
        EXPECT_EQ(d.extra[0], svga->vram);
        EXPECT_EQ(d.extra_len[0], 16u << 20);
        d.prepare(d.state);
        std::vector<uint8_t> image = walk(d, false);

        // Change everything, then load.
        io_w(VIDPROCCFG, 0);
        io_w(VGAINIT0, 0);
        io_w(HWCURC1, 0);
        w32(R2D + 0x64, 0);
        w32(LFB + 0x100, 0);
        w32(R3D + SST_color1, 0);
        cfg_write(0x04, 0x00);
        idle();
        d.prepare(d.state);
        walk(d, true, image);
        ASSERT_EQ(d.check(d.state), 1);
        d.loaded(d.state);

        EXPECT_EQ(card->vidProcCfg, VIDPROC_ON | desktop(1));
        EXPECT_EQ(io_r(HWCURC1), 0xABCDEFu); // the ports and mappings are back
        EXPECT_EQ(r32(LFB + 0x100), 0xDEADBEEFu);
        EXPECT_EQ(r32(R2D + 0x64), 0x13572468u);
        EXPECT_EQ(r32(R3D + SST_color1), 0x55AA55AAu);
        EXPECT_EQ(svga->render, svga_render_16bpp_highres);
        // The engine and the ring still work after the load.
        w32(R2D + 0x64, 0x2468);
        EXPECT_EQ(r32(R2D + 0x64), 0x2468u);

        // A corrupt image's host buffer count is refused; decoded tiling is rebuilt from
        // the register.
        v->banshee_blt->host_data_count = BANSHEE_HOST_BUFFER + 4;
        EXPECT_EQ(d.check(d.state), 0);
        v->banshee_blt->host_data_count = 0;
        io_w(LFBMEMCFG, 3u << 13);
        v->tile_stride_shift = 77;
        d.loaded(d.state);
        EXPECT_EQ(v->tile_stride_shift, 13);
    }
}

TEST_F(Banshee, CloseAndReopenEveryBoard)
{
    for (int round = 0; round < 2; round++)
        for (const device_t *dev : {&voodoo_banshee_device, &creative_voodoo_banshee_device, &voodoo_3_2000_device,
                                    &voodoo_3_3000_device}) {
            SCOPED_TRACE(dev->name);
            add(*dev);
            w32(R2D + 0x10, 0);
            w32(R2D + 0x14, (1u << 16) | 256);
            w32(R2D + 0x08, 0);
            w32(R2D + 0x0C, 0x0FFF0FFF);
            w32(R2D + 0x64, 0x42);
            w32(R2D + 0x6C, 0);
            w32(R2D + 0x68, (2u << 16) | 2);
            w32(R2D + 0x70, (0xCCu << 24) | (1u << 8) | 5);
            idle();
            EXPECT_EQ(vram()[257], 0x42);
            device_close_all();
            card = nullptr;
            EXPECT_EQ(inb(0x3D4), 0xFF);
        }
}

} // namespace
