// Voodoo display unit: scan-out of the front buffer into buffer32, swaps completed at
// vertical retrace, the pixel clock from the DAC PLL.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

#include "core/config.h"
#include "core/device.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "core/pit.h"
#include "frame_capture.h"
#include "support/fixture.h"
#include "video/vid_svga.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_display.h"
#include "video/vid_voodoo_fifo.h"
#include "video/vid_voodoo_regs.h"

namespace {

namespace fs = std::filesystem;
constexpr const char *SECTION = "3DFX Voodoo Graphics";
constexpr int W = 80, H = 40, TOTAL = 44;

// A PCI machine with an empty ROM folder of its own and the frames captured; the card's
// configuration section is cleared at the end.
class VoodooCardTest : public tavo_test::MachineTest {
protected:
    fs::path roms;
    std::unique_ptr<svga_t> pri = std::make_unique<svga_t>();
    voodoo_t *v = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        char tmpl[] = "/tmp/tavo_voodoo_XXXXXX";
        if (mkdtemp(tmpl))
            roms = tmpl;
        set_roms_paths(roms.string().c_str());
        PCI = 1;
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        config_free_section(0, SECTION);
        PCI = 0;
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(roms, ec);
    }
};

class VoodooDisplay : public VoodooCardTest {
protected:
    voodoo_set_t *set = nullptr;

    void SetUp() override
    {
        VoodooCardTest::SetUp();
        device_init();
        video_test::start_capture();
        config_free_section(0, SECTION);
        config_set_int(0, SECTION, "type", VOODOO_1);
        config_set_int(0, SECTION, "render_threads", 1);
        pci_init(1);
        pci_slot(5);
        set = static_cast<voodoo_set_t *>(device_add(&voodoo_device));
        ASSERT_NE(set, nullptr);
        v = set->cards[0];
        // A small 80 x 40 mode, 44 lines per frame, rows 2 KB apart, identity gamma.
        v->svga = pri.get();
        v->fbiInit0 |= 1;
        v->h_disp = W;
        v->v_disp = H;
        v->v_total = TOTAL;
        v->row_width = 2048;
        v->display_offset = 0;
        v->line = 0;
        v->screen_filter = 0;
        for (int c = 0; c < 32; c++)
            v->clutData[c] = rgbvoodoo_t{(uint8_t)(8 * c), (uint8_t)(8 * c), (uint8_t)(8 * c), 0};
        v->clutData[32] = rgbvoodoo_t{255, 255, 255, 0};
        v->clutData_dirty = 1;
        run_frame(); // builds the colour tables
    }
    // One whole frame of display-timer calls from line 0.
    void run_frame()
    {
        for (int i = 0; i < TOTAL; i++)
            voodoo_callback(v);
    }
    // Fills the 565 buffer at `offset` with a pattern of x, y and `blue`; all channels stay
    // on multiples of 8 so the identity gamma maps them to themselves.
    void fill(uint32_t offset, int blue)
    {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W + 1; x++) {
                const uint16_t p = (uint16_t)(((x & 31) << 11) | ((y & 31) << 6) | (blue & 31));
                uint8_t *q = v->fb_mem + offset + y * 2048 + x * 2;
                q[0] = (uint8_t)p;
                q[1] = (uint8_t)(p >> 8);
            }
    }
    static uint32_t expected(int x, int y, int blue)
    {
        return (uint32_t)((x & 31) << 19 | (y & 31) << 11 | (blue & 31) << 3);
    }
    void expect_frame(int blue)
    {
        const video_test::Blit b = video_test::last_blit();
        ASSERT_EQ(b.w, W);
        ASSERT_EQ(b.h, H);
        EXPECT_EQ(b.x, 32);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(b.at(x, y), expected(x, y, blue)) << "x " << x << " y " << y;
    }
};

TEST_F(VoodooDisplay, ScansOutFrontBufferThroughGamma)
{
    fill(0, 5);
    std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
    const size_t before = video_test::blit_count();
    run_frame();
    EXPECT_EQ(video_test::blit_count(), before + 1);
    expect_frame(5);
    EXPECT_EQ(v->line, 0);
    EXPECT_EQ(v->v_retrace, 0);
    // Clean lines are not drawn again and no frame is handed over.
    run_frame();
    EXPECT_EQ(video_test::blit_count(), before + 1);
}

TEST_F(VoodooDisplay, GammaTableInterpolatesClutEntries)
{
    for (int i = 0; i < 248; i++)
        ASSERT_EQ(v->clut_lookup[i].r, i);
    EXPECT_EQ(v->clut_lookup[255].g, 254);
    EXPECT_EQ(v->clut_16to32[0xFFFF], 0xF8FBF8u); // green 252 sits between 248 and 255
}

TEST_F(VoodooDisplay, PendingSwapCompletesAtRetraceAfterInterval)
{
    const uint32_t back = 0x100000;
    fill(0, 1);
    fill(back, 9);
    std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
    run_frame();
    expect_frame(1);

    v->swap_offset = back;
    v->swap_interval = 1;
    v->swap_count = 1;
    v->retrace_count = 0;
    v->swap_pending = 1;
    const int frames_before = v->frame_count;
    run_frame(); // first retrace: not yet past the interval
    EXPECT_EQ(v->swap_pending.load(), 1);
    EXPECT_EQ(v->display_offset, 0u);
    run_frame(); // second retrace completes it; the new front buffer is drawn next frame
    EXPECT_EQ(v->swap_pending.load(), 0);
    EXPECT_EQ(v->display_offset, back);
    EXPECT_EQ(v->swap_count, 0);
    EXPECT_EQ(v->retrace_count, 0);
    EXPECT_EQ(v->frame_count.load(), frames_before + 1);
    run_frame();
    expect_frame(9);
}

TEST_F(VoodooDisplay, FrontBufferReadsStayInsideFrameBufferMemory)
{
    // A display offset past the memory wraps instead of reading outside it.
    fill(0, 3);
    v->display_offset = v->fb_mask + 1;
    std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
    run_frame();
    expect_frame(3);
}

TEST_F(VoodooDisplay, ScreenFilterWithZeroThresholds)
{
    // With all thresholds 0 the filter taps change nothing; the first variant still lifts
    // red and blue by 4 on odd lines (but for pixel 0, whose last tap reads the unlifted copy).
    fill(0, 5);
    v->screen_filter = 1;
    v->screen_filter_enabled = 1;
    FILTCAP = FILTCAPG = FILTCAPB = 0;
    voodoo_generate_filter_v1(v);
    std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
    run_frame();
    const video_test::Blit b = video_test::last_blit();
    ASSERT_EQ(b.w, W);
    ASSERT_EQ(b.h, H);
    auto lift = [](uint32_t c) { return c == 248 ? 251u : c + 4; }; // 252 through the gamma table
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t want = expected(x, y, 5);
            if ((y & 1) && x > 0)
                want = lift(want >> 16) << 16 | (want & 0xFF00) | lift(want & 0xFF);
            ASSERT_EQ(b.at(x, y), want) << "x " << x << " y " << y;
        }

    v->type = VOODOO_2;
    voodoo_generate_filter_v2(v);
    std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
    run_frame();
    expect_frame(5);
}

TEST_F(VoodooDisplay, PixelClockFromPll)
{
    struct Case {
        uint16_t pll;
        uint8_t dac6;
        double hz;
    };
    for (const Case c : {Case{0x0000, 0x00, 14318184.0}, Case{0x0000, 0x20, 7159092.0},
                         Case{0x0000, 0x50, 14318184.0},
                         Case{(1 << 13) | (3 << 8) | 0x35, 0x00, 55.0 / 5.0 * 14318184.0 / 2}}) {
        SCOPED_TRACE(c.pll);
        v->dac_pll_regs[0] = c.pll;
        v->dac_data[6] = c.dac6;
        v->hSync = (100u << 16) | 20u;
        voodoo_pixelclock_update(v);
        EXPECT_NEAR(v->pixel_clock, c.hz, c.hz * 1e-6);
        const double line = 120.0 * (double)cpuclock / c.hz * 4294967296.0;
        EXPECT_NEAR((double)v->line_time, line, line * 1e-5);
    }
}

TEST_F(VoodooDisplay, ZeroThresholdFilterLeavesValues)
{
    v->screen_filter_enabled = 1;
    v->screen_filter_threshold = 0x010203;
    v->screen_filter_threshold_old = 0;
    voodoo_threshold_check(v);
    EXPECT_EQ(FILTCAP, 1);
    EXPECT_EQ(FILTCAPG, 2);
    EXPECT_EQ(FILTCAPB, 3);
    FILTCAP = FILTCAPG = FILTCAPB = 0;
    for (auto gen : {voodoo_generate_filter_v1, voodoo_generate_filter_v2}) {
        gen(v);
        for (int i = 0; i < 256; i += 17)
            for (int j = 0; j < 256; j += 5)
                ASSERT_EQ(v->filter_g[i][j], i);
    }
    EXPECT_EQ(v->odd_line_boost[10][0], 14);
    EXPECT_EQ(v->odd_line_boost[252][2], 255);
}

// A card set up through its registers as Linux's frame-buffer driver does it: init registers
// opened through PCI, the pass-through bit, the video timing, a 565 front buffer written
// through the linear frame buffer, and no gamma table writes at all.
class VoodooOutput : public VoodooCardTest {
protected:
    static constexpr uint32_t BASE = 0xE0000000;

    void SetUp() override
    {
        VoodooCardTest::SetUp();
        video_test::start_capture();
    }
    void add(int type)
    {
        device_close_all();
        device_init();
        config_free_section(0, SECTION);
        config_set_int(0, SECTION, "type", type);
        config_set_int(0, SECTION, "render_threads", 1);
        pci_init(1);
        pci_slot(5);
        auto *set = static_cast<voodoo_set_t *>(device_add(&voodoo_device));
        ASSERT_NE(set, nullptr);
        v = set->cards[0];
        v->svga = pri.get();
        pri->override = 0;
        voodoo_pci_write(0, 0x13, BASE >> 24, v);
        voodoo_pci_write(0, 0x04, 0x02, v);
        voodoo_pci_write(0, 0x40, 0x01, v); // init registers writable
    }
    static void w(uint32_t off, uint32_t val) { mem_writel_phys(BASE + off, val); }
    // The driver's mode set: video held in reset while the timing is loaded, 2 tiles of
    // 64 bytes per row, output on with a graphics reset, then video running.
    void mode_set()
    {
        w(SST_fbiInit1, FBIINIT1_VIDEO_RESET | (2u << 4));
        w(SST_fbiInit0, FBIINIT0_VGA_PASS | FBIINIT0_GRAPHICS_RESET);
        w(SST_fbiInit2, 0x40u << 11); // buffers 256 KB apart
        w(SST_backPorch, (2u << 16) | 4u);
        w(SST_videoDimensions, ((uint32_t)H << 16) | (W - 1));
        w(SST_hSync, (100u << 16) | 10u);
        w(SST_vSync, ((uint32_t)(TOTAL - 2) << 16) | 2u);
        w(SST_fbiInit1, 2u << 4);
        w(SST_fbiInit0, FBIINIT0_VGA_PASS);
        w(SST_lfbMode, 0); // RGB565, front buffer
    }
    void run_frame()
    {
        for (int i = 0; i < TOTAL; i++)
            voodoo_callback(v);
    }
};

TEST_F(VoodooOutput, DriverModeSetShowsTheFrameBufferAndHandsTheScreenBack)
{
    // 565 pixels and the colours a monitor shows for them through the power-on gamma ramp: full
    // channels reach 255, an even green level takes the 5-bit entry it shares (32 shows 0x84),
    // an odd one the mean of two entries.
    struct Colour {
        uint16_t p;
        uint32_t rgb;
    };
    const Colour bars[] = {{0xFFFF, 0xFFFFFF}, {0xFFE0, 0xFFFF00}, {0x07FF, 0x00FFFF}, {0x07E0, 0x00FF00},
                           {0xF81F, 0xFF00FF}, {0xF800, 0xFF0000}, {0x001F, 0x0000FF}, {0x0000, 0x000000},
                           {0x8410, 0x848484}, {0x0821, 0x080408}};
    constexpr int bar_w = W / 10;
    for (int type : {VOODOO_1, VOODOO_2}) {
        SCOPED_TRACE(type);
        add(type);
        mode_set();
        EXPECT_EQ(pri->override, 1);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x += 2) {
                const uint32_t p = bars[x / bar_w].p;
                w(VOODOO_LFB_BIT + (uint32_t)y * 2048 + (uint32_t)x * 2, p | (p << 16));
            }
        voodoo_flush(v);
        const size_t before = video_test::blit_count();
        run_frame();
        ASSERT_EQ(video_test::blit_count(), before + 1);
        const video_test::Blit b = video_test::last_blit();
        ASSERT_EQ(b.w, W);
        ASSERT_EQ(b.h, H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(b.at(x, y), bars[x / bar_w].rgb) << "x " << x << " y " << y;

        // Output off: the VGA's picture again, and the card hands over no more frames.
        w(SST_fbiInit0, 0);
        EXPECT_EQ(pri->override, 0);
        std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
        run_frame();
        EXPECT_EQ(video_test::blit_count(), before + 1);
    }
}

} // namespace
