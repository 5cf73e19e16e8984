// S3 Vision864 / Trio boards: availability, register locks and chip identification, banks, the
// enhanced memory mapping, the linear aperture and the accelerator window, the SDAC and Trio
// clocks with the colour depth, the hardware cursor, PCI space and ports, the engine interrupt and
// the save-state hooks.
#include "video/s3_card.h"

#include "core/config.h"
#include "core/savestate_types.h"
#include "core/pit.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"

using namespace s3_test;

TEST_F(S3Test, EachBoardIsAvailableOnlyWithItsBios)
{
    for (const Board &b : boards) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.device->available(), 1);
        fs::remove(roms.dir / b.bios);
        EXPECT_EQ(b.device->available(), 0);
        roms.put(b.bios);
    }
}

TEST_F(S3Test, ChipIdentificationAndLocksPerBoard)
{
    for (const Board &b : boards) {
        SCOPED_TRACE(b.name);
        add(*b.device);
        EXPECT_EQ(card->chip, b.chip);
        EXPECT_EQ(crtc_read(0x30), b.cr30);
        EXPECT_EQ(crtc_read(0x2E), b.cr2e);
        EXPECT_EQ(crtc_read(0x2D), 0x88);
        EXPECT_EQ(crtc_read(0x2F), 0x00);
        EXPECT_EQ(crtc_read(0x37), 0xE1);

        // Locked: neither CR31 nor CR50 takes a write.
        crtc(0x31, 0x08);
        crtc(0x50, 0x40);
        EXPECT_EQ(crtc_read(0x31) & 0x08, 0);
        EXPECT_EQ(crtc_read(0x50), 0x00);
        // CR39 = A0h alone opens CR40-CR6D only.
        crtc(0x39, 0xA0);
        crtc(0x31, 0x08);
        crtc(0x50, 0x40);
        EXPECT_EQ(crtc_read(0x31) & 0x08, 0);
        EXPECT_EQ(crtc_read(0x50), 0x40);
        EXPECT_EQ(card->width, 640);
        // CR38 = 48h opens CR20 and above.
        crtc(0x39, 0x00);
        crtc(0x38, 0x48);
        crtc(0x31, 0x08);
        EXPECT_EQ(crtc_read(0x31) & 0x08, 0x08);
        crtc(0x38, 0x00);
    }
}

TEST_F(S3Test, ProtectedTimingRegisters)
{
    add(s3_9fx_device);
    crtc(0x11, 0x00);
    crtc(0x07, 0x00);
    crtc(0x01, 0x4F);
    crtc(0x11, 0x80);
    crtc(0x01, 0x3F); // dropped
    crtc(0x07, 0xFF); // only bit 4 taken
    EXPECT_EQ(crtc_read(0x01), 0x4F);
    EXPECT_EQ(crtc_read(0x07), 0x10);
}

TEST_F(S3Test, ConfigurationRegisterByMemorySize)
{
    struct Case {
        const device_t *dev;
        int mb;
        uint8_t cr36;
        uint32_t limit;
    } cases[] = {
        {&s3_phoenix_trio32_device, 0, (7 << 5) + 0x1D, 0x200000},
        {&s3_phoenix_trio64_device, 1, (6 << 5) + 0x1D, 0x100000},
        {&s3_9fx_device, 1, (6 << 5) + 0x1D, 0x200000},
        {&s3_9fx_device, 2, (4 << 5) + 0x1D, 0x200000},
        {&s3_phoenix_trio64_device, 4, 0x1D, 0x400000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dev->name << " " << c.mb);
        config_set_int(0, c.dev->name, "memory", c.mb);
        add(*c.dev);
        EXPECT_EQ(crtc_read(0x36), c.cr36);
        EXPECT_EQ(card->vram_mask, (c.mb ? (uint32_t)c.mb << 20 : 0x80000u) - 1);
        EXPECT_EQ(svga->vram_wrap, card->vram_mask);
        EXPECT_EQ(svga->vram_limit, c.limit);
        EXPECT_EQ(svga->decode_mask, 0x3FFFFFu);
    }
}

TEST_F(S3Test, BankRegistersMoveTheWindow)
{
    add(s3_9fx_device);
    packed();
    crtc(0x35, 0x03);
    EXPECT_EQ(svga->write_bank, 0x30000u);
    EXPECT_EQ(svga->read_bank, 0x30000u);
    crtc(0x51, 0x04); // bank bit 4
    EXPECT_EQ(card->bank, 0x13);
    EXPECT_EQ(svga->write_bank, 0x130000u);
    EXPECT_EQ(crtc_read(0x35) & 0x0F, 0x03);
    EXPECT_EQ(crtc_read(0x51) & 0x0C, 0x04);
    seq(4, 0x06); // planar: 16 KB banks
    EXPECT_EQ(svga->write_bank, 0x13u << 14);
    seq(4, 0x0E);
    crtc(0x6A, 0x05);
    EXPECT_EQ(crtc_read(0x6A), 0x05);
    EXPECT_EQ(svga->write_bank, 0x50000u);

    // A byte through the window at A0000h lands at bank offset + address.
    mem_writeb_phys(0xA0010, 0x5A);
    EXPECT_EQ(vram8(0x50010), 0x5A);
    EXPECT_EQ(mem_readb_phys(0xA0010), 0x5A);
}

// A driver that starts from the planar VGA state (SR4 without chain-4, CR14 and CR17 in byte
// mode) and sets only CR31 bit 3 gets a flat frame buffer: each aperture byte is one byte of the
// picture at 8, 16 and 32 bits per pixel, and reads back as written.
TEST_F(S3Test, EnhancedMappingMakesTheApertureAFlatPicture)
{
    struct Case {
        const device_t *dev;
        int bytes;            // per pixel
        uint8_t cr67, cr50;   // colour mode, engine pixel size
        uint8_t cr13, cr51;   // row offset (8-byte units) and its bits 8-9 in CR51 bits 4-5
        bool doubled;         // horizontal timings in two clocks per pixel
    } cases[] = {
        {&s3_phoenix_trio64_device, 1, 0x00, 0x00, 0x50, 0x00, false},
        {&s3_phoenix_trio64_device, 2, 0x50, 0x10, 0xA0, 0x00, true},
        {&s3_phoenix_trio64_device, 4, 0xD0, 0x30, 0x40, 0x10, false},
        {&s3_phoenix_trio32_device, 1, 0x00, 0x00, 0x50, 0x00, false},
        {&s3_phoenix_trio32_device, 2, 0x30, 0x10, 0xA0, 0x00, true},
        {&s3_phoenix_trio32_device, 4, 0xD0, 0x30, 0x40, 0x10, false},
    };
    constexpr int W = 640, H = 480;
    const uint32_t aperture = 0x400000;
    // Bar i of eight: red when bit 2 is set, green bit 1, blue bit 0.
    auto pixel = [](int bar, int bytes, bool fifteen) -> uint32_t {
        const bool r = bar & 4, g = bar & 2, b = bar & 1;
        if (bytes == 1)
            return (uint32_t)bar;
        if (bytes == 4)
            return (r ? 0xFF0000u : 0) | (g ? 0xFF00u : 0) | (b ? 0xFFu : 0);
        if (fifteen)
            return (r ? 0x7C00u : 0) | (g ? 0x03E0u : 0) | (b ? 0x001Fu : 0);
        return (r ? 0xF800u : 0) | (g ? 0x07E0u : 0) | (b ? 0x001Fu : 0);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dev->name) + ", " + std::to_string(c.bytes * 8) + " bits");
        config_set_int(0, c.dev->name, "memory", 2);
        add(*c.dev);
        vga_test::set_mode(vga_test::mode12);
        unlock();
        crtc(0x31, 0x08);
        crtc(0x3A, 0x15);
        crtc(0x13, c.cr13);
        crtc(0x51, c.cr51);
        crtc(0x50, c.cr50);
        crtc(0x67, c.cr67);
        if (c.doubled) {
            crtc(0x11, 0x0C); // timing registers writable
            const uint8_t h[6] = {0xC3, 0x9F, 0xA0, 0x82, 0xA8, 0x80};
            for (int i = 0; i < 6; i++)
                crtc(i, h[i]);
        }
        crtc(0x59, 0x00);
        crtc(0x5A, 0x40);
        crtc(0x58, 0x12);
        outb(0x3C6, 0xFF);
        outb(0x3C8, 0);
        for (int i = 0; i < 8; i++)
            for (int bit : {4, 2, 1})
                outb(0x3C9, (i & bit) ? 63 : 0);
        const bool fifteen = c.cr67 == 0x30;
        const uint32_t pitch = (uint32_t)W * (uint32_t)c.bytes;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint32_t p = pixel(x * 8 / W, c.bytes, fifteen);
                for (int k = 0; k < c.bytes; k++)
                    mem_writeb_phys(aperture + (uint32_t)y * pitch + (uint32_t)(x * c.bytes + k), (uint8_t)(p >> (8 * k)));
            }
        int bad = 0;
        for (int y = 0; y < H; y += 7)
            for (int x = 0; x < W; x += 3) {
                const uint32_t p = pixel(x * 8 / W, c.bytes, fifteen);
                for (int k = 0; k < c.bytes; k++)
                    bad += mem_readb_phys(aperture + (uint32_t)y * pitch + (uint32_t)(x * c.bytes + k)) != (uint8_t)(p >> (8 * k));
            }
        EXPECT_EQ(bad, 0);

        ASSERT_TRUE(video_test::run_frames_on(frames, 2, 20000));
        const video_test::Blit b = video_test::last_blit();
        ASSERT_EQ(b.w, W);
        ASSERT_EQ(b.h, H);
        for (int y : {0, H / 2, H - 1})
            for (int bar = 0; bar < 8; bar++) {
                const uint32_t got = (uint32_t)b.at(bar * W / 8 + W / 16, y);
                bool ok = true;
                for (int ch = 0; ch < 3; ch++) {
                    const uint32_t v = (got >> (8 * ch)) & 0xFF;
                    ok = ok && ((bar >> ch) & 1 ? v >= 0xF0 : v == 0);
                }
                EXPECT_TRUE(ok) << "bar " << bar << " row " << y << ": " << std::hex << got;
            }
    }
}

// Bit 3 of CR31 also makes the bank register count 64 KB, and clearing it gives the planar VGA
// mapping back (a byte goes to every enabled plane).
TEST_F(S3Test, EnhancedMappingBanksAndBackToPlanar)
{
    add(s3_9fx_device);
    unlock();
    gc(6, 0x05);
    gc(8, 0xFF);
    seq(2, 0x0F);
    seq(4, 0x06);
    crtc(0x35, 0x02);
    EXPECT_EQ(svga->write_bank, 0x2u << 14);
    crtc(0x31, 0x08);
    EXPECT_EQ(svga->write_bank, 0x20000u);
    mem_writeb_phys(0xA0005, 0x77);
    EXPECT_EQ(vram8(0x20005), 0x77);
    EXPECT_EQ(mem_readb_phys(0xA0005), 0x77);
    crtc(0x31, 0x00);
    crtc(0x35, 0x00);
    EXPECT_EQ(svga->write_bank, 0u);
    mem_writeb_phys(0xA0010, 0x3C);
    for (int plane = 0; plane < 4; plane++)
        EXPECT_EQ(svga->vram[0x40 + plane], 0x3C) << plane;
}

TEST_F(S3Test, DisplayStartExtension)
{
    add(s3_9fx_device);
    unlock();
    crtc(0x31, 0x30);
    EXPECT_EQ(card->start_addr_ext, 0x03);
    crtc(0x51, 0x01);
    EXPECT_EQ(card->start_addr_ext, 0x07);
    EXPECT_EQ(crtc_read(0x69), 0x07);
    crtc(0x69, 0x1A);
    EXPECT_EQ(crtc_read(0x31) & 0x30, 0x20);
    EXPECT_EQ(crtc_read(0x51) & 0x03, 0x02);
    EXPECT_EQ(svga->start_address >> 16, 0x1A);
}

TEST_F(S3Test, LinearApertureAndWindows)
{
    add(s3_phoenix_trio64_device);
    packed();
    crtc(0x59, 0x00);
    crtc(0x5A, 0x48); // 48xxxxh, cut to the 1 MB size
    crtc(0x58, 0x11);
    EXPECT_EQ(card->linear_base, 0x400000u);
    EXPECT_EQ(card->linear_size, 0x100000u);
    EXPECT_TRUE(card->linear_mapping.enable);
    EXPECT_FALSE(svga->window_mapping.enable);
    mem_writeb_phys(0x400123, 0xC3);
    EXPECT_EQ(vram8(0x123), 0xC3);
    EXPECT_EQ(mem_readb_phys(0x400123), 0xC3);

    // An aperture at A0000h turns itself off and brings back the 64 KB window.
    crtc(0x59, 0x00);
    crtc(0x5A, 0x0A);
    crtc(0x58, 0x10);
    EXPECT_FALSE(card->linear_mapping.enable);
    EXPECT_TRUE(svga->window_mapping.enable);
    EXPECT_EQ(svga->window_mapping.base, 0xA0000u);
    EXPECT_EQ(svga->window_mapping.size, 0x10000u);
    EXPECT_EQ(svga->window_mask, 0xFFFFu);

    // The accelerator window replaces the banked window.
    crtc(0x58, 0x00);
    crtc(0x53, 0x10);
    EXPECT_TRUE(card->mmio_mapping.enable);
    EXPECT_FALSE(svga->window_mapping.enable);
    crtc(0x53, 0x00);
    EXPECT_FALSE(card->mmio_mapping.enable);
    EXPECT_TRUE(svga->window_mapping.enable);

    struct Win {
        uint8_t gc6;
        uint32_t base, size, mask;
    } wins[] = {{0x00, 0xA0000, 0x20000, 0xFFFF}, {0x04, 0xA0000, 0x10000, 0xFFFF},
                {0x08, 0xB0000, 0x8000, 0x7FFF}, {0x0C, 0xB8000, 0x8000, 0x7FFF}};
    for (const Win &w : wins) {
        gc(6, w.gc6);
        crtc(0x5A, 0x0B); // any mapping register recomputes the windows
        EXPECT_EQ(svga->window_mapping.base, w.base);
        EXPECT_EQ(svga->window_mapping.size, w.size);
        EXPECT_EQ(svga->window_mask, w.mask);
    }
}

TEST_F(S3Test, ApertureSizeForEachCode)
{
    struct Case {
        const device_t *dev;
        uint8_t cr58;
        uint32_t size;
    } cases[] = {{&s3_9fx_device, 0x10, 0x10000},          {&s3_9fx_device, 0x12, 0x200000},
                 {&s3_9fx_device, 0x13, 0x400000},         {&s3_phoenix_trio32_device, 0x13, 0x800000},
                 {&s3_bahamas64_device, 0x13, 0x800000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev->name);
        add(*c.dev);
        unlock();
        crtc(0x59, 0x12);
        crtc(0x5A, 0x34);
        crtc(0x58, c.cr58);
        EXPECT_EQ(card->linear_size, c.size);
        EXPECT_EQ(card->linear_base, 0x12340000u & ~(c.size - 1));
    }
}

TEST_F(S3Test, TrioPllClockAndColourDepth)
{
    add(s3_9fx_device);
    unlock();
    EXPECT_FLOAT_EQ(s3_trio64_getclock(0, card), 25175000.0f);
    EXPECT_FLOAT_EQ(s3_trio64_getclock(1, card), 28322000.0f);
    seq(0x12, 0x23); // N = 3 + 2, R = 1
    seq(0x13, 0x2E); // M = 46 + 2
    const float f = (float)(48.0 / 5.0 * 14318184.0 / 2.0);
    EXPECT_FLOAT_EQ(s3_trio64_getclock(2, card), f);
    EXPECT_FLOAT_EQ(s3_trio64_getclock(3, card), f); // every select above 1
    seq(0x12, 0x23);
    EXPECT_EQ(inb(0x3C5), 0x23);

    outb(0x3C2, 0x6B); // clock select 2
    const double want = (double)(float)(((float)cpuclock * 4294967296.0f) / f);
    EXPECT_DOUBLE_EQ(svga->dot_clock, want);

    // CR67 picks the depth; in 15/16-bit the pixel period halves, the renderer follows CR3A.
    struct Depth {
        uint8_t cr67;
        int bpp;
        void (*render)(svga_t *);
        bool halved;
    } depths[] = {{0x30, 15, svga_render_15bpp_highres, true},
                  {0x50, 16, svga_render_16bpp_highres, true},
                  {0x70, 24, svga_render_24bpp_highres, true},
                  {0xD0, 32, svga_render_32bpp_highres, false},
                  {0x00, 8, svga_render_8bpp_highres, false}};
    seq(4, 0x0E);
    gc(5, 0x40);
    crtc(0x3A, 0x10);
    for (const Depth &d : depths) {
        SCOPED_TRACE(d.bpp);
        crtc(0x67, d.cr67);
        EXPECT_EQ(svga->bpp, d.bpp);
        EXPECT_EQ(svga->render, d.render);
        EXPECT_DOUBLE_EQ(svga->dot_clock, d.halved ? want / 2.0 : want);
    }
}

TEST_F(S3Test, Vision864TakesItsClockAndDepthFromTheSdac)
{
    add(s3_bahamas64_device);
    unlock();
    // Through CR55 bit 0 the DAC ports reach the SDAC's PLL and command registers.
    crtc(0x55, 0x01);
    outb(0x3C8, 0x02);          // PLL write index 2
    outb(0x3C9, 0x30);          // M = 48 + 2
    outb(0x3C9, (1 << 5) | 3);  // N = 5, R = 1
    outb(0x3C6, 0x50);          // command: 16-bit colour
    crtc(0x55, 0x00);
    EXPECT_EQ(svga->bpp, 16);
    EXPECT_EQ(card->ramdac.pll[2], 0x2330);
    // CR67 does not set the Vision864's depth.
    crtc(0x67, 0x30);
    EXPECT_EQ(svga->bpp, 16);
    crtc(0x67, 0x00);

    const float f = sdac_getclock(2, &card->ramdac);
    EXPECT_FLOAT_EQ(f, (float)(50.0 / 5.0 * 14318184.0 / 2.0));
    outb(0x3C2, 0x6B); // select 2
    const double want = (double)(float)(((float)cpuclock * 4294967296.0f) / f);
    EXPECT_DOUBLE_EQ(svga->dot_clock, want);
    // Select 3 takes the index from CR42.
    crtc(0x42, 0x02);
    outb(0x3C2, 0x6F);
    EXPECT_DOUBLE_EQ(svga->dot_clock, want);
    crtc(0x42, 0x01);
    EXPECT_DOUBLE_EQ(svga->dot_clock, (double)(float)(((float)cpuclock * 4294967296.0f) / 28322000.0f));

    // The Trio boards keep the plain DAC on those ports.
    add(s3_9fx_device);
    unlock();
    crtc(0x55, 0x01);
    outb(0x3C8, 0x02);
    EXPECT_EQ(inb(0x3C8), 0x02);
}

TEST_F(S3Test, TimingExtensions)
{
    add(s3_9fx_device);
    unlock();
    crtc(0x13, 0x50);
    crtc(0x15, 0xFF); // blanking late: the display end is not cut
    svga_recalctimings(svga);
    const int total = svga->total_lines, disp = svga->display_end_line, width = svga->display_width;
    const int row = svga->row_offset;
    crtc(0x5E, 0x07); // total, display end and blank start
    EXPECT_EQ(svga->total_lines, total + 1024);
    EXPECT_EQ(svga->display_end_line, disp + 1024);
    crtc(0x5D, 0x02);
    EXPECT_EQ(svga->display_width, width + 2048);
    crtc(0x51, 0x10);
    EXPECT_EQ(svga->row_offset, row + 0x100);
    crtc(0x42, 0x20);
    EXPECT_TRUE(svga->interlaced);
}

TEST_F(S3Test, CursorRegisters)
{
    add(s3_9fx_device);
    unlock();
    crtc(0x46, 0x01);
    crtc(0x47, 0x23);
    EXPECT_EQ(svga->hwcursor.x, 0); // waits for CR48
    crtc(0x49, 0x45);
    crtc(0x4C, 0x00);
    crtc(0x4D, 0x03);
    crtc(0x4E, 0x05);
    crtc(0x4F, 0x02);
    crtc(0x48, 0x00);
    EXPECT_EQ(svga->hwcursor.x, 0x123);
    EXPECT_EQ(svga->hwcursor.y, 0x045);
    EXPECT_EQ(svga->hwcursor.xoff, 5);
    EXPECT_EQ(svga->hwcursor.yoff, 2);
    EXPECT_EQ(svga->hwcursor.addr, (3 << 10) + 2 * 16);
    crtc(0x45, 0x01);
    EXPECT_TRUE(svga->hwcursor.ena);

    // Colours a byte at a time; reading CR45 starts again at the low byte.
    crtc(0x4A, 0x11);
    crtc(0x4A, 0x22);
    crtc(0x4A, 0x33);
    EXPECT_EQ(card->cursor_fg, 0x332211u);
    crtc(0x4B, 0x44);
    (void)crtc_read(0x45);
    crtc(0x4B, 0x55);
    crtc(0x4B, 0x66);
    EXPECT_EQ(card->cursor_bg, 0x006655u) << std::hex << card->cursor_bg;
}

TEST_F(S3Test, CursorInThirtyTwoBitColourDropsTheLowBitOnTheTrio)
{
    struct Case {
        const device_t *dev;
        int x;
    } cases[] = {{&s3_bahamas64_device, 0x91}, {&s3_9fx_device, 0x122}};
    for (const Case &c : cases) {
        add(*c.dev);
        unlock();
        svga->bpp = 32;
        crtc(0x46, 0x01);
        crtc(0x47, 0x23);
        crtc(0x48, 0x00);
        EXPECT_EQ(svga->hwcursor.x, c.x) << c.dev->name;
    }
}

TEST_F(S3Test, CursorPixels)
{
    add(s3_9fx_device);
    unlock();
    svga->bpp = 24;
    card->cursor_fg = 0xFF0000;
    card->cursor_bg = 0x0000FF;
    // First group: AND 0000h, XOR 4000h -> pixel 0 background, pixel 1 foreground;
    // second group: AND C000h, XOR 8000h -> pixel 16 inverted, 17 unchanged.
    const uint32_t base = 0x4000;
    const uint8_t img[16] = {0x00, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x80, 0x00,
                             0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    for (int i = 0; i < 16; i++)
        set_vram8(base + (uint32_t)i, img[i]);
    svga->hwcursor_latch = svga->hwcursor;
    svga->hwcursor_latch.x = 20;
    svga->hwcursor_latch.xoff = 0;
    svga->hwcursor_latch.addr = (int)base;
    uint32_t *line = buffer32->line[5];
    for (int x = 0; x < 200; x++)
        line[x] = 0x123456;
    s3_hwcursor_draw(svga, 5);
    const int c0 = 32 + 20;
    EXPECT_EQ(line[c0], 0x0000FFu);
    EXPECT_EQ(line[c0 + 1], 0xFF0000u);
    EXPECT_EQ(line[c0 + 16], 0x123456u ^ 0xFFFFFFu);
    EXPECT_EQ(line[c0 + 17], 0x123456u);
    EXPECT_EQ(line[c0 - 1], 0x123456u);
    EXPECT_EQ(svga->hwcursor_latch.addr, (int)base + 16);

    // With an x offset the image starts further in, nothing drawn left of the cursor x.
    svga->hwcursor_latch.addr = (int)base;
    svga->hwcursor_latch.xoff = 1;
    for (int x = 0; x < 200; x++)
        line[x] = 0x123456;
    s3_hwcursor_draw(svga, 5);
    EXPECT_EQ(line[c0], 0xFF0000u); // pixel 1 of the image
    EXPECT_EQ(line[c0 - 1], 0x123456u);
}

TEST_F(S3Test, PciSpaceAndPorts)
{
    PCI = 1;
    for (const Board &b : boards) {
        SCOPED_TRACE(b.name);
        // A fresh bus per board: the machine's PCI slots outlive no card.
        device_close_all();
        card = nullptr;
        pci_init(1);
        pci_slot(3);
        add(*b.device);
        auto cfg = [](int reg) { return pci_card_read[3](0, reg, pci_priv[3]); };
        auto cfg_write = [](int reg, uint8_t v) { pci_card_write[3](0, reg, v, pci_priv[3]); };
        EXPECT_EQ(cfg(0), 0x33);
        EXPECT_EQ(cfg(1), 0x53);
        EXPECT_EQ(cfg(2), b.pci_low);
        EXPECT_EQ(cfg(3), 0x88);
        EXPECT_EQ(cfg(4), 0x07);
        EXPECT_EQ(cfg(0x0B), 0x03);
        EXPECT_EQ(cfg(0x3D), 0x01);
        EXPECT_EQ(crtc_read(0x36) & 3, 0x02); // PCI bus

        // The BIOS stays hidden until the ROM base enables it.
        EXPECT_EQ(mem_readb_phys(0xC0000), 0xFF);
        cfg_write(0x32, 0x0D);
        cfg_write(0x30, 0x01);
        EXPECT_EQ(mem_readb_phys(0xD0000), 0x55);
        cfg_write(0x30, 0x00);
        EXPECT_EQ(mem_readb_phys(0xD0000), 0xFF);

        cfg_write(0x13, 0xE0);
        EXPECT_EQ(cfg(0x13), 0xE0);
        EXPECT_EQ(svga->crtc_regs[0x59], 0xE0);

        outb(0x42E9, 0x05);
        EXPECT_EQ(inb(0x42E9), 0x05);
        cfg_write(4, 0x00);
        EXPECT_EQ(cfg(4), 0x00);
        EXPECT_EQ(inb(0x42E9), 0xFF); // no port answers
        EXPECT_FALSE(svga->window_mapping.enable);
        cfg_write(4, 0xFF);
        EXPECT_EQ(cfg(4), 0x23);
        EXPECT_EQ(inb(0x42E9), 0x05);
        // Installed once: one removal silences the port again.
        s3_io_remove(card);
        EXPECT_EQ(inb(0x42E9), 0xFF);
        s3_io_set(card);
    }
}

TEST_F(S3Test, EngineInterruptFollowsStatusAndEnables)
{
    PCI = 1;
    pci_init(1);
    pci_slot(3);
    pci_set_irq_routing(1, 11);
    pci_set_card_routing(3, 1);
    add(s3_9fx_device);
    ASSERT_GE(card->pci_slot, 0);
    s3_vblank_start(svga);
    EXPECT_EQ(inb(0x42E8) & 1, 1);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);
    outb(0x42E9, 0x01);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    outb(0x42E8, 0x01);
    EXPECT_EQ(inb(0x42E8) & 1, 0);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);

    // The engine going idle after its queue drains sets bit 3.
    outb(0x42E9, 0x08);
    outw(0xB6E8, 0x0027); // a queued write
    s3_wait_fifo_idle(card);
    accel_fifo_wait_idle(card);
    EXPECT_EQ(inb(0x42E8) & 8, 8);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
}

TEST_F(S3Test, SaveStateHooks)
{
    add(s3_phoenix_trio32_device);
    ss_dev_t d{};
    s3_state(card, &d);
    EXPECT_EQ(d.state, card);
    EXPECT_EQ(d.size, sizeof(s3_t));
    EXPECT_EQ(d.extra[0], svga->vram);
    EXPECT_EQ(d.extra_len[0], (size_t)card->vram_mask + 1);
    ASSERT_NE(d.prepare, nullptr);
    ASSERT_NE(d.check, nullptr);
    ASSERT_NE(d.loaded, nullptr);

    // The prepare step leaves the ring empty and the worker idle.
    unlock();
    for (int i = 0; i < 100; i++)
        outb(0xB6E8, (uint8_t)i);
    d.prepare(card);
    EXPECT_TRUE(accel_fifo_empty(card));
    EXPECT_EQ(card->fifo_busy.load(), 0);
    EXPECT_EQ(card->accel.BKGD_MIX, 99);
    EXPECT_EQ(card->fifo_thread_handle, nullptr) << "parked while the record is walked";
    // The next engine write starts the worker again.
    outb(0xB6E8, 0x42);
    EXPECT_NE(card->fifo_thread_handle, nullptr);
    EXPECT_EQ(inb(0xB6E8), 0x42);
    d.prepare(card);

    EXPECT_EQ(d.check(card), 1);
    card->cursor_colour_pos = 7;
    EXPECT_EQ(d.check(card), 0);
    card->cursor_colour_pos = 0;

    // The keep list covers the ring and the thread handle.
    bool ring = false, thread = false;
    for (const ss_keep_t *k = d.keep; k->length; k++) {
        ring |= k->offset <= offsetof(s3_t, fifo_ring) && k->offset + k->length > offsetof(s3_t, fifo_ring);
        thread |= k->offset <= offsetof(s3_t, fifo_thread_handle) &&
                  k->offset + k->length > offsetof(s3_t, fifo_thread_handle);
    }
    EXPECT_TRUE(ring);
    EXPECT_TRUE(thread);

    // After a load the windows and ports are reapplied.
    svga->crtc_regs[0x53] = 0x10;
    d.loaded(card);
    EXPECT_TRUE(card->mmio_mapping.enable);
    EXPECT_NE(card->fifo_thread_handle, nullptr) << "a load ends with the worker running";
}
