// Voodoo Graphics / Voodoo 2 card: PCI configuration, aperture decode and costs, direct and
// queued registers, the command FIFO and CMDFIFO packets, the status register.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/savestate_types.h"
#include "core/pci.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_fifo.h"
#include "video/vid_voodoo_reg.h"
#include "video/vid_voodoo_regs.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t BASE = 0xE0000000;
constexpr const char *SECTION = "3DFX Voodoo Graphics";

float f32(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}
uint32_t bits(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

class Voodoo : public tavo_test::MachineTest {
protected:
    fs::path roms;
    voodoo_set_t *set = nullptr;
    voodoo_t *v = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        char tmpl[] = "/tmp/tavo_voodoo_XXXXXX";
        if (mkdtemp(tmpl))
            roms = tmpl;
        set_roms_paths(roms.string().c_str());
        PCI = 1;
        device_init();
        config_free_section(0, SECTION);
    }
    void TearDown() override
    {
        device_close_all();
        config_free_section(0, SECTION);
        PCI = 0;
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(roms, ec);
    }
    // Adds the device with the given options and places card 0 at BASE with decoding on.
    void add(int type, int sli = 0, int threads = 1)
    {
        config_set_int(0, SECTION, "type", type);
        config_set_int(0, SECTION, "sli", sli);
        config_set_int(0, SECTION, "render_threads", threads);
        pci_init(1);
        pci_slot(5);
        pci_slot(6);
        set = static_cast<voodoo_set_t *>(device_add(&voodoo_device));
        ASSERT_NE(set, nullptr);
        v = set->cards[0];
        pciw(v, 0x13, BASE >> 24);
        pciw(v, 0x04, 0x02);
    }
    static void pciw(voodoo_t *c, int reg, uint8_t val) { voodoo_pci_write(0, reg, val, c); }
    static uint8_t pci(voodoo_t *c, int reg) { return voodoo_pci_read(0, reg, c); }
    static void w(uint32_t off, uint32_t val) { mem_writel_phys(BASE + off, val); }
    static uint32_t r(uint32_t off) { return mem_readl_phys(BASE + off); }
    void init_enable(uint32_t bitsval)
    {
        for (int i = 0; i < 4; i++)
            pciw(v, 0x40 + i, (uint8_t)(bitsval >> (8 * i)));
    }
    void idle() { voodoo_flush(v); }

    // CMDFIFO mode with the area at 1 MB and the read pointer at its start.
    void cmdfifo_start()
    {
        init_enable(1);
        w(SST_fbiInit7, FBIINIT7_CMDFIFO_ENABLE);
        w(SST_cmdFifoBaseAddr, 0x01ff0100);
        w(SST_cmdFifoRdPtr, 0x100000);
        w(SST_cmdFifoDepth, 0);
    }
    // Words through the CMDFIFO window, from word offset `at`.
    void cmdfifo_put(const std::vector<uint32_t> &words, uint32_t at = 0)
    {
        for (uint32_t i = 0; i < words.size(); i++)
            w(VOODOO_ALT_BIT | ((at + i) * 4), words[i]);
    }
    // Until every counted CMDFIFO word and every ring entry has been executed.
    void cmdfifo_idle()
    {
        while (v->cmdfifo_depth_rd.load() != v->cmdfifo_depth_wr.load() || v->fifo_busy.load() ||
               voodoo_fifo_pending(v)) {
            voodoo_wake_fifo_thread_now(v);
            thread_wait_event(v->fifo_not_full_event, 1);
        }
        voodoo_wait_for_render_thread_idle(v);
    }
};

// --- PCI configuration -----------------------------------------------------------------

TEST_F(Voodoo, PciIdentityPerType)
{
    struct Case {
        int type;
        uint8_t device, reg41_high;
        int tmus;
    };
    for (const Case c : {Case{VOODOO_1, 0x01, 0x00, 1}, Case{VOODOO_SB50, 0x01, 0x00, 2}, Case{VOODOO_2, 0x02, 0x50, 2}}) {
        SCOPED_TRACE(c.type);
        add(c.type);
        EXPECT_EQ(pci(v, 0x00), 0x1a);
        EXPECT_EQ(pci(v, 0x01), 0x12);
        EXPECT_EQ(pci(v, 0x02), c.device);
        EXPECT_EQ(pci(v, 0x03), 0x00);
        EXPECT_EQ(pci(v, 0x08), 2);
        EXPECT_EQ(pci(v, 0x0b), 0x04);
        EXPECT_EQ(pci(v, 0x0a), 0x00);
        EXPECT_EQ(pci(v, 0x13), 0xe0);
        EXPECT_EQ(pci(v, 0x10), 0x00);
        EXPECT_EQ(pci(v, 0x04), 0x02);
        pciw(v, 0x41, 0xa3);
        EXPECT_EQ(pci(v, 0x41), c.reg41_high | 0x03);
        EXPECT_EQ(v->initEnable, 0xa300u);
        EXPECT_EQ(voodoo_pci_read(1, 0x00, v), 0); // other functions are absent
        EXPECT_EQ(v->tex_mem[1] != nullptr, c.tmus == 2);
        device_close_all();
    }
}

TEST_F(Voodoo, ApertureFollowsCommandAndBase)
{
    add(VOODOO_1);
    EXPECT_TRUE(v->mapping.enable);
    EXPECT_EQ(v->mapping.base, BASE);
    EXPECT_EQ(v->mapping.size, 0x1000000u);
    EXPECT_EQ(r(SST_status) & 0x3f, 0x3fu);

    pciw(v, 0x04, 0);
    EXPECT_FALSE(v->mapping.enable);
    EXPECT_EQ(r(SST_status), 0xffffffffu); // nothing decodes there now
    pciw(v, 0x04, 2);
    pciw(v, 0x13, 0xd0);
    EXPECT_EQ(v->mapping.base, 0xd0000000u);
    pciw(v, 0x13, 0);
    EXPECT_FALSE(v->mapping.enable);
}

TEST_F(Voodoo, InitEnableBytesAndWhichOnesReplace)
{
    add(VOODOO_1);
    pciw(v, 0x04, 0);
    pciw(v, 0x40, 0x01); // byte 0x40 does not re-place
    EXPECT_FALSE(v->mapping.enable);
    v->pci_enable = 2;
    pciw(v, 0x40, 0x01);
    EXPECT_FALSE(v->mapping.enable);
    pciw(v, 0x42, 0x00); // byte 0x42 does
    EXPECT_TRUE(v->mapping.enable);
}

TEST_F(Voodoo, InitRegistersNeedInitEnable)
{
    add(VOODOO_2);
    const uint32_t regs[] = {SST_fbiInit0, SST_fbiInit1, SST_fbiInit2, SST_fbiInit3, SST_fbiInit4,
                             SST_fbiInit5, SST_fbiInit6, SST_fbiInit7};
    for (uint32_t reg : regs)
        w(reg, 0x12345600);
    w(SST_maxRgbDelta, 0x123);
    EXPECT_EQ(r(SST_fbiInit0), 0u);
    EXPECT_EQ(r(SST_fbiInit1), 0u);
    EXPECT_EQ(r(SST_fbiInit3), 0x600u);
    EXPECT_EQ(r(SST_fbiInit6), 0u);
    EXPECT_EQ(r(SST_fbiInit7), 0u);
    EXPECT_EQ(v->screen_filter_threshold, 0);
    // The video registers act regardless.
    w(SST_hSync, 0x00100020);
    w(SST_vSync, 0x00030004);
    w(SST_videoDimensions, 0x01e0027f);
    EXPECT_EQ(v->h_total, 0x30);
    EXPECT_EQ(v->v_total, 7);
    EXPECT_EQ(v->h_disp, 0x280);
    EXPECT_EQ(v->v_disp, 0x1e0);

    init_enable(1);
    w(SST_fbiInit0, 0x00000004);
    w(SST_fbiInit1, 0x00000015); // bits 0 and 2 keep their value
    w(SST_fbiInit3, 0x00000001);
    w(SST_fbiInit4, 0x00000001);
    w(SST_fbiInit5, 0xffffffff); // bits 1, 2, 5-8 and 14 keep theirs
    w(SST_fbiInit6, 0x40000000);
    w(SST_fbiInit7, 0x000001ff);
    w(SST_maxRgbDelta, 0x123);
    EXPECT_EQ(r(SST_fbiInit0), 4u);
    EXPECT_EQ(r(SST_fbiInit1), 0x10u);
    EXPECT_EQ(r(SST_fbiInit3), 0x601u);
    EXPECT_EQ(r(SST_fbiInit4), 1u);
    EXPECT_EQ(v->fbiInit5, 0xffffffffu & ~0x41e6u);
    EXPECT_EQ(r(SST_fbiInit5), 0xffffffffu & ~0x41e6u & ~0x1ffu);
    EXPECT_EQ(r(SST_fbiInit6), 0x40000000u);
    EXPECT_EQ(r(SST_fbiInit7), 0x100u);
    EXPECT_EQ(v->cmdfifo_enabled.load(), 1);
    EXPECT_EQ(v->screen_filter_threshold, 0x123);
    EXPECT_EQ(v->screen_filter_enabled, 1);
}

TEST_F(Voodoo, DacReadThroughFbiInit2)
{
    add(VOODOO_1);
    init_enable(1);
    w(SST_fbiInit2, 0x00000010);
    w(SST_dacData, 0x0701); // register 7 = 0x01
    w(SST_dacData, 0x0c00); // read request of register 4 answers register 7
    EXPECT_EQ(r(SST_fbiInit2), 0x10u);
    init_enable(5);
    EXPECT_EQ(r(SST_fbiInit2), 0x01u);
    w(SST_dacData, 0x0d00); // register 5 with register 7 = 0x01: 0x55
    EXPECT_EQ(r(SST_fbiInit2), 0x55u);
    w(SST_dacData, 0x0707);
    w(SST_dacData, 0x0d00);
    EXPECT_EQ(r(SST_fbiInit2), 0x71u);
    // PLL data pairs fill the register that dac_data[4] names, then move on.
    w(SST_dacData, 0x0402);
    w(SST_dacData, 0x0534);
    w(SST_dacData, 0x0512);
    EXPECT_EQ(v->dac_pll_regs[2], 0x1234);
    EXPECT_EQ(v->dac_data[4], 3);
}

TEST_F(Voodoo, DirectRegisterReadBack)
{
    add(VOODOO_2);
    w(SST_cmdFifoBaseAddr, 0x00ff0010);
    EXPECT_EQ(r(SST_cmdFifoBaseAddr), 0x00ff0010u);
    w(SST_cmdFifoBaseAddr, 0xffffffff);
    EXPECT_EQ(r(SST_cmdFifoBaseAddr), 0x03ff03ffu);
    w(SST_cmdFifoRdPtr, 0x12344);
    EXPECT_EQ(r(SST_cmdFifoRdPtr), 0x12344u);
    w(SST_cmdFifoAMin, 7);
    w(SST_cmdFifoAMax, 9);
    EXPECT_EQ(r(SST_cmdFifoAMin), 7u);
    EXPECT_EQ(r(SST_cmdFifoAMax), 9u);
    w(SST_cmdFifoDepth, 0x12345);
    EXPECT_EQ(r(SST_cmdFifoDepth), 0x2345u);

    w(SST_clutData, 0x20ffffff & ~0x00ffffffu); // entry 32, bit 29: white
    EXPECT_EQ(v->clutData[32].r, 0xff);
    EXPECT_EQ(v->clutData[32].b, 0xff);
    w(SST_clutData, 0x05102030);
    EXPECT_EQ(v->clutData[5].r, 0x10);
    EXPECT_EQ(v->clutData[5].g, 0x20);
    EXPECT_EQ(v->clutData[5].b, 0x30);
    const uint8_t entry31 = v->clutData[0x3f & 31].r;
    w(SST_clutData, 0x3f102030); // no entry 63: ignored
    EXPECT_EQ(v->clutData[0x3f & 31].r, entry31); // nothing else was touched
    v->line = 0x2345;
    EXPECT_EQ(r(SST_vRetrace), 0x0345u);
    EXPECT_EQ(r(SST_hvRetrace) & 0x1fff, 0x0345u);

    EXPECT_EQ(r(0x0a0), 0xffffffffu); // write-only register
    EXPECT_EQ(r(0x3fc), 0xffffffffu);
}

TEST_F(Voodoo, VideoResetAndGraphicsReset)
{
    add(VOODOO_1);
    init_enable(1);
    w(SST_fbiInit1, FBIINIT1_VIDEO_RESET);
    v->line = 100;
    v->swap_count = 3;
    v->retrace_count = 2;
    w(SST_fbiInit1, 0);
    EXPECT_EQ(v->line, 0);
    EXPECT_EQ(v->swap_count, 0);
    EXPECT_EQ(v->retrace_count, 0);

    v->disp_buffer = 2;
    v->draw_buffer = 0;
    w(SST_fbiInit2, 0x10 << 11); // buffers 64 KB apart
    w(SST_fbiInit0, FBIINIT0_GRAPHICS_RESET);
    EXPECT_EQ(v->disp_buffer, 0);
    EXPECT_EQ(v->draw_buffer, 1);
    EXPECT_EQ(v->display_offset, 0u);
    EXPECT_EQ(v->back_offset, 0x10000u);
    EXPECT_EQ(v->params.aux_buffer_offset, 0x20000u);
}

TEST_F(Voodoo, StatusOfAnIdleCard)
{
    add(VOODOO_1);
    EXPECT_EQ(r(SST_status), 0x0ffff07fu);
    v->v_retrace = 1;
    EXPECT_EQ(r(SST_status), 0x0ffff03fu);
}

TEST_F(Voodoo, StatusFreeCountsAndWakeTimer)
{
    add(VOODOO_1);
    w(SST_color0, 0);
    EXPECT_TRUE(v->wake_timer.enabled); // armed by the first write, not only near a full ring
    for (int i = 1; i <= 0xe000; i++)
        w(SST_color0, i);
    EXPECT_EQ(voodoo_fifo_pending(v), 0xe001u); // nothing runs before the timer
    const uint32_t s = r(SST_status);
    EXPECT_EQ(s & 0x3f, 0x3fu);
    EXPECT_EQ((s >> 12) & 0xffff, 0xffffu - 0xe001u);
    EXPECT_EQ(s & 0x380, 0u); // register writes are not commands

    tavo_test::fixture_run_usec(100); // the wake timer starts the thread
    idle();
    EXPECT_EQ(v->params.color0, 0xe000u);
    EXPECT_EQ(r(SST_status), 0x0ffff07fu);
}

// A few writes that nothing follows (no command, no read, no status poll) are still executed
// once the timer's 100 us have passed: frame-buffer pixels land in memory, a register changes.
TEST_F(Voodoo, LoneWritesDrainWithoutAnotherAccess)
{
    struct Case {
        const char *what;
        uint32_t off, val;
    };
    for (const Case c : {Case{"frame buffer", VOODOO_LFB_BIT + 5 * 2048 + 8, 0x1234abcd},
                         Case{"register", SST_color0, 0x00c0ffee}}) {
        SCOPED_TRACE(c.what);
        add(VOODOO_2);
        init_enable(1);
        w(SST_fbiInit1, 2u << 4); // rows of 256 bytes
        w(SST_lfbMode, 0);        // 565 pixels into the front buffer
        w(c.off, c.val);
        tavo_test::fixture_run_usec(100);
        // Up to 2 s for the thread, waiting on the event it sets when it goes back to sleep.
        for (int i = 0; i < 2000; i++) {
            thread_reset_event(v->fifo_not_full_event);
            if (!voodoo_fifo_pending(v) && !v->fifo_busy.load())
                break;
            thread_wait_event(v->fifo_not_full_event, 1);
        }
        EXPECT_EQ(voodoo_fifo_pending(v), 0u);
        if (c.off & VOODOO_LFB_BIT) {
            uint32_t got;
            memcpy(&got, v->fb_mem + 5 * v->row_width + 8, 4);
            EXPECT_EQ(got, c.val);
        } else {
            EXPECT_EQ(v->params.color0, c.val);
        }
        device_close_all();
        device_init();
    }
}

TEST_F(Voodoo, StatusBusyAndSwapsPending)
{
    add(VOODOO_2);
    cmdfifo_start();
    // Directly written commands: triangles are ignored in CMDFIFO mode, a swap is counted.
    w(SST_triangleCMD, 0);
    EXPECT_EQ(v->cmd_written.load(), 0);
    w(SST_swapbufferCMD, 0);
    w(SST_swapbufferCMD, 0);
    EXPECT_EQ(v->cmd_written.load(), 2);
    EXPECT_EQ(voodoo_fifo_pending(v), 0u);
    const uint32_t s = r(SST_status);
    EXPECT_EQ(s & 0x380, 0x380u);
    EXPECT_EQ((s >> 28) & 7, 2u);
    // Other registers are dropped in CMDFIFO mode.
    w(SST_color0, 0x1234);
    EXPECT_EQ(voodoo_fifo_pending(v), 0u);
}

// --- Aperture decode and costs ---------------------------------------------------------------

TEST_F(Voodoo, RegisterSpaceDecode)
{
    add(VOODOO_2);
    w(0x100000 | SST_color0, 0x11); // bits 14-20 are not decoded
    idle();
    EXPECT_EQ(v->params.color0, 0x11u);
    EXPECT_EQ(r(SST_color0), 0x11u);
    EXPECT_EQ(r(0x104000 | SST_color0), 0x11u);

    // Chip select: bit 11 is TMU 0 alone, 0 is every chip.
    w(0x800 | SST_startS, 1);
    idle();
    EXPECT_EQ(v->params.tmu[0].startS, 0x4000);
    EXPECT_EQ(v->params.tmu[1].startS, 0);
    w(0x1000 | SST_startS, 2);
    w(SST_startT, 3);
    w(0x400 | SST_startW, 5); // the FBI's W only
    idle();
    EXPECT_EQ(v->params.tmu[0].startS, 0x4000);
    EXPECT_EQ(v->params.tmu[1].startS, 0x8000);
    EXPECT_EQ(v->params.tmu[0].startT, 0xc000);
    EXPECT_EQ(v->params.tmu[1].startT, 0xc000);
    EXPECT_EQ(v->params.startW, 20);
    EXPECT_EQ(v->params.tmu[0].startW, 0);

    // Alternate map with fbiInit3 bit 0.
    w(0x200000 | 0x024, 0x100);
    idle();
    EXPECT_EQ(v->params.startG, 0x100u);
    init_enable(1);
    w(SST_fbiInit3, 1);
    w(0x200000 | 0x024, 0x200);
    idle();
    EXPECT_EQ(v->params.dRdX, 0x200);
    EXPECT_EQ(v->params.startG, 0x100u);
    w(0x200000 | 0x0a4, bits(1.0f)); // fdRdX
    idle();
    EXPECT_EQ(v->params.dRdX, 0x1000);
}

TEST_F(Voodoo, RegisterConversions)
{
    add(VOODOO_1);
    w(SST_startR, 0xff123456);
    w(SST_dRdX, 0x00800000);
    w(SST_startZ, 0xfedcba98);
    w(SST_dZdX, 0x80000001);
    w(SST_vertexAx, 0xffff8010);
    w(SST_fvertexBx, bits(2.5f));
    w(SST_fstartS, bits(1.0f));
    w(SST_fstartA, bits(-0.5f));
    w(SST_fdWdY, bits(1e30f)); // does not fit: saturates
    w(SST_dWdX, 0xffffffff);
    w(SST_clipLeftRight, 0x0fff0fff);
    w(SST_fogColor, 0x00102030);
    w(SST_chromaKey, 0xff112233);
    w(SST_fogTable00 + 4, 0x44332211);
    idle();
    const voodoo_params_t &p = v->params;
    EXPECT_EQ(p.startR, 0x00123456u);
    EXPECT_EQ(p.dRdX, (int32_t)0xff800000);
    EXPECT_EQ(p.startZ, 0xfedcba98u);
    EXPECT_EQ(p.dZdX, (int32_t)0x80000001);
    EXPECT_EQ(p.vertexAx, 0x8010);
    EXPECT_EQ(p.vertexBx, 40);
    EXPECT_EQ(p.tmu[0].startS, 0x100000000LL);
    EXPECT_EQ(p.startA, (uint32_t)-2048);
    EXPECT_EQ(p.dWdY, INT64_MAX);
    EXPECT_EQ(p.dWdX, -4);
    EXPECT_EQ(p.clipLeft, 0x3ff);
    EXPECT_EQ(p.clipRight, 0x3ff);
    EXPECT_EQ(p.fogColor.r, 0x10);
    EXPECT_EQ(p.fogColor.b, 0x30);
    EXPECT_EQ(p.chromaKey, 0x112233u);
    EXPECT_EQ(p.chromaKey_r, 0x11);
    EXPECT_EQ(p.fogTable[2].fog, 0x22);
    EXPECT_EQ(p.fogTable[2].dfog, 0x11);
    EXPECT_EQ(p.fogTable[3].fog, 0x44);
    EXPECT_EQ(p.fogTable[3].dfog, 0x33);
    EXPECT_EQ(f32(bits(2.5f)), 2.5f);
}

TEST_F(Voodoo, ClipWidthsOnVoodoo2)
{
    add(VOODOO_2);
    w(SST_clipLeftRight, 0x0fff0fff);
    w(SST_clipLowYHighY, 0x01230456);
    idle();
    EXPECT_EQ(r(SST_clipLeftRight), 0x0fff0fffu);
    EXPECT_EQ(r(SST_clipLowYHighY), 0x01230456u);
}

TEST_F(Voodoo, PaletteAndNccWrites)
{
    add(VOODOO_2);
    w(SST_nccTable0_I0, 0x85123456);
    w(SST_nccTable0_I1, 0x85123456);
    w(0x800 | SST_nccTable0_Q2, 0x00000077); // bit 31 clear: a table word, TMU 0 only
    w(SST_nccTable1_Y1, 0x99);
    idle();
    EXPECT_EQ(v->palette[0][10], 0xff123456u);
    EXPECT_EQ(v->palette[1][10], 0xff123456u);
    EXPECT_EQ(v->palette[0][11], 0xff123456u);
    EXPECT_EQ(v->nccTable[0][0][4], 0u);
    EXPECT_EQ(v->nccTable[0][0][10], 0x77u);
    EXPECT_EQ(v->nccTable[1][0][10], 0u);
    EXPECT_EQ(v->nccTable[1][1][1], 0x99u);
    EXPECT_EQ(v->palette_dirty[0], 1);
}

TEST_F(Voodoo, ShortAccessesAndTextureSpace)
{
    add(VOODOO_1);
    mem_writew_phys(BASE + SST_color0, 0x1234); // 16-bit register writes do nothing
    idle();
    EXPECT_EQ(v->params.color0, 0u);
    EXPECT_EQ(mem_readw_phys(BASE + SST_status), 0xffffu);
    EXPECT_EQ(r(0x800000), 0u); // texture memory is not readable
    // Each write stays queued while the FIFO thread sleeps with no wake-up pending (the wake
    // timer does not run here), so the entry can be looked at.
    voodoo_core_state_idle(v);
    const int tex = v->tex_count;
    w(0x800000, 0x1234);
    EXPECT_EQ(v->tex_count, tex + 1);
    EXPECT_EQ(voodoo_fifo_pending(v), 1u);
    EXPECT_EQ(v->fifo_ring[v->fifo_read_pos & VOODOO_FIFO_MASK].addr_type, FIFO_WRITEL_TEX | 0x800000);
    voodoo_core_state_idle(v);
    w(0x400010, 0x1);
    EXPECT_EQ(v->fifo_ring[v->fifo_read_pos & VOODOO_FIFO_MASK].addr_type, FIFO_WRITEL_FB | 0x400010);
    voodoo_core_state_idle(v);
    mem_writew_phys(BASE + 0x400012, 0x1);
    EXPECT_EQ(v->fifo_ring[v->fifo_read_pos & VOODOO_FIFO_MASK].addr_type, FIFO_WRITEW_FB | 0x400012);
    idle();
}

TEST_F(Voodoo, WriteCostsAndBursts)
{
    add(VOODOO_1);
    pci_nonburst_time = 10;
    pci_burst_time = 3;
    voodoo_update_pci_costs(v);
    EXPECT_EQ(v->write_time, 10);
    EXPECT_EQ(v->burst_time, 3);
    EXPECT_EQ(v->read_time, 13);
    cpu_state.cycles = 1000;
    w(0x400000, 0);
    EXPECT_EQ(cpu_state.cycles, 990);
    w(0x400004, 0);
    EXPECT_EQ(cpu_state.cycles, 987);
    mem_writew_phys(BASE + 0x400100, 0); // 16-bit writes cost write_time and keep the address
    EXPECT_EQ(cpu_state.cycles, 977);
    w(0x400008, 0);
    EXPECT_EQ(cpu_state.cycles, 974);
    r(SST_status);
    EXPECT_EQ(cpu_state.cycles, 961);
    init_enable(1);
    w(SST_fbiInit1, 2); // burst mode
    EXPECT_EQ(v->write_time, 13);
    EXPECT_EQ(v->burst_time, 6);
    idle();
}

TEST_F(Voodoo, CmdfifoWindowWrapsInsideTheFrameBuffer)
{
    add(VOODOO_2);
    init_enable(1);
    w(SST_cmdFifoBaseAddr, 0x000001ff); // area at 0x1FF000, fb_mask 2 MB - 1
    w(SST_fbiInit7, 0); // not in CMDFIFO mode: the window is the alternate register map
    w(SST_fbiInit7, FBIINIT7_CMDFIFO_ENABLE);
    // Stop the thread from consuming: the depth counts what the CPU wrote.
    w(VOODOO_ALT_BIT | 0x3fffc, 0xdeadbeef); // offset 0x3FFFC + 0x1FF000 wraps at 2 MB
    uint32_t word;
    memcpy(&word, &v->fb_mem[(0x3fffc + 0x1ff000) & 0x1fffff], 4);
    EXPECT_EQ(word, 0xdeadbeefu);
    init_enable(1);
    w(SST_fbiInit7, 0);
    idle();
}

// --- Queued writes through the FIFO ------------------------------------------------------

TEST_F(Voodoo, QueuedWritesRunInOrder)
{
    add(VOODOO_1, 0, 2);
    for (uint32_t i = 0; i < 5000; i++) {
        w(SST_color0, i);
        w(SST_color1, i * 2);
    }
    w(SST_fbzMode, 0x4000); // draw into the back buffer
    w(SST_color0, 77);
    EXPECT_EQ(r(SST_color0), 77u); // a read of a mode register flushes first
    EXPECT_EQ(r(SST_color1), 9998u);
    EXPECT_EQ(r(SST_fbzMode), 0x4000u);
    EXPECT_EQ(v->params.draw_buffer_offset, v->back_offset);

    for (int i = 0; i < 3; i++)
        w(SST_triangleCMD, i ? 0 : 0x80000000);
    w(SST_nopCMD, 0);
    w(SST_fastfillCMD, 0);
    EXPECT_EQ(v->cmd_written.load(), 5);
    EXPECT_NE(r(SST_status) & 0x380, 0u);
    idle();
    EXPECT_EQ(v->cmd_read.load(), 5);
    EXPECT_EQ(v->params_write_idx.load(), 3);
    EXPECT_EQ(v->params_read_idx[0].load(), 3);
    EXPECT_EQ(v->params_read_idx[1].load(), 3);
    EXPECT_EQ(v->params_buffer[0].triangle_sign, (int32_t)0x80000000);
    EXPECT_EQ(r(SST_status), 0x0ffff07fu);
}

TEST_F(Voodoo, SwapWithoutRetraceSwapsBuffers)
{
    add(VOODOO_1);
    init_enable(1);
    w(SST_fbiInit2, 0x10 << 11);
    w(SST_fbiInit0, FBIINIT0_GRAPHICS_RESET);
    w(SST_swapbufferCMD, 0);
    EXPECT_EQ((r(SST_status) >> 28) & 7, 1u);
    idle();
    EXPECT_EQ(v->disp_buffer, 1);
    EXPECT_EQ(v->draw_buffer, 0);
    EXPECT_EQ(v->display_offset, 0x10000u);
    EXPECT_EQ(r(SST_status), 0x0ffff07fu);
}

TEST_F(Voodoo, RetraceSwapIsForcedByAFlush)
{
    add(VOODOO_1);
    init_enable(1);
    w(SST_fbiInit2, 0x10 << 11);
    w(SST_swapbufferCMD, 1); // wait for retrace; the display never gets there here
    idle();                  // a CPU wait on the FIFO completes it at once
    EXPECT_EQ(v->swap_pending.load(), 0);
    EXPECT_EQ(v->display_offset, 0x10000u);
    EXPECT_EQ(v->cmd_read.load(), 1);
    EXPECT_EQ(v->swap_count, 0);
}

TEST_F(Voodoo, SetupStripReplacesTheOldestVertex)
{
    add(VOODOO_2);
    auto vertex = [&](float x, uint32_t cmd) {
        w(SST_sVx, bits(x));
        w(SST_sVy, bits(x + 1));
        w(cmd, 0);
    };
    w(SST_sSetupMode, 0);
    vertex(1, SST_sBeginTriCMD);
    vertex(2, SST_sDrawTriCMD);
    vertex(3, SST_sDrawTriCMD); // first triangle
    vertex(4, SST_sDrawTriCMD); // second: replaces vertex 1
    idle();
    EXPECT_EQ(v->setup_verts[0].sVx, 4.0f);
    EXPECT_EQ(v->setup_verts[1].sVx, 2.0f);
    EXPECT_EQ(v->setup_verts[2].sVx, 3.0f);
    EXPECT_EQ(v->num_vertices, 2);
    EXPECT_EQ(v->setup_cull_parity, 0);
    EXPECT_EQ(v->strip_open, 1);

    w(SST_sSetupMode, 1u << 16); // fan: the first and the newest stay
    vertex(10, SST_sBeginTriCMD);
    vertex(11, SST_sDrawTriCMD);
    vertex(12, SST_sDrawTriCMD);
    vertex(13, SST_sDrawTriCMD);
    idle();
    EXPECT_EQ(v->setup_verts[0].sVx, 10.0f);
    EXPECT_EQ(v->setup_verts[1].sVx, 13.0f);
    EXPECT_EQ(v->setup_verts[2].sVx, 12.0f);
    w(SST_sARGB, 0x80ff4020);
    idle();
    EXPECT_EQ(v->setup_cur_vert.sRed, 255.0f);
    EXPECT_EQ(v->setup_cur_vert.sAlpha, 128.0f);
}

// --- CMDFIFO packets -----------------------------------------------------------------------

TEST_F(Voodoo, CmdfifoRegisterPackets)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        uint32_t color0, color1;
        int commands;
    };
    auto p1 = [](uint32_t reg, int count, bool inc) {
        return 1u | ((reg >> 2) << 3) | (inc ? 0x8000u : 0) | ((uint32_t)count << 16);
    };
    auto p4 = [](uint32_t reg, uint32_t mask, int pad) {
        return 4u | ((reg >> 2) << 3) | (mask << 15) | ((uint32_t)pad << 29);
    };
    const Case cases[] = {
        {"type 1 incrementing", {p1(SST_color0, 2, true), 0x11, 0x22}, 0x11, 0x22, 0},
        {"type 1 one register", {p1(SST_color0, 2, false), 0x11, 0x22}, 0x22, 0, 0},
        {"type 1 count 0", {p1(SST_color0, 0, true), p1(SST_color1, 1, false), 0x33}, 0, 0x33, 0},
        {"type 1 command counted", {p1(SST_nopCMD, 1, false), 0, p1(SST_color0, 1, false), 5}, 5, 0, 1},
        {"type 4 mask with a gap", {p4(SST_color0, 0x5, 0), 0x44, 0x55}, 0x44, 0, 0},
        {"type 4 padding", {p4(SST_color1, 0x1, 2), 0x66, 0xaa, 0xbb, p1(SST_color0, 1, false), 7}, 7, 0x66, 0},
        {"type 0 nop", {0u, p1(SST_color0, 1, false), 9}, 9, 0, 0},
        {"type 0 jump", {(3u << 3) | ((0x100000u + 4 * 4) << 4), 0xffffffff, 0xffffffff, 0xffffffff,
                          p1(SST_color1, 1, false), 0x77},
         0, 0x77, 0},
        {"type 6 skipped", {6u, p1(SST_color0, 1, false), 0x88}, 0x88, 0, 0},
        {"type 0 bad operation", {0u | (5u << 3), p1(SST_color0, 1, false), 0x99}, 0x99, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        add(VOODOO_2);
        cmdfifo_start();
        cmdfifo_put(c.words);
        cmdfifo_idle();
        EXPECT_EQ(v->params.color0, c.color0);
        EXPECT_EQ(v->params.color1, c.color1);
        EXPECT_EQ(v->cmd_written_fifo.load(), c.commands);
        EXPECT_EQ(v->cmd_read.load(), c.commands);
        EXPECT_EQ(r(SST_status) & 0x380, 0u);
        device_close_all();
    }
}

TEST_F(Voodoo, UnfinishedPacketDoesNotHoldUpTheRing)
{
    add(VOODOO_2);
    cmdfifo_start();
    cmdfifo_put({3u | (1u << 6), bits(1.0f)}); // one vertex: x arrives, y does not yet
    while (v->cmdfifo_depth_rd.load() != v->cmdfifo_depth_wr.load()) {
        voodoo_wake_fifo_thread_now(v);
        thread_wait_event(v->fifo_not_full_event, 1);
    }
    // The thread now waits inside the packet; a frame-buffer write queues behind it.
    w(0x400000, 0x12345678);
    voodoo_flush(v);                           // returns although the packet is unfinished
    EXPECT_EQ(voodoo_fifo_pending(v), 0u);
    cmdfifo_put({bits(2.0f)}, 2);
    cmdfifo_idle();
    EXPECT_EQ(v->setup_cur_vert.sVx, 1.0f);
    EXPECT_EQ(v->setup_cur_vert.sVy, 2.0f);
    EXPECT_EQ(v->num_vertices, 1); // the vertex began a triangle
}

TEST_F(Voodoo, CmdfifoSubroutineIsNotCounted)
{
    add(VOODOO_2);
    cmdfifo_start();
    // Subroutine at 0x101000: set color1, return. Written straight into memory.
    const uint32_t sub[] = {1u | ((SST_color1 >> 2) << 3) | (1u << 16), 0x5a, 0u | (2u << 3)};
    memcpy(&v->fb_mem[0x101000], sub, sizeof(sub));
    cmdfifo_put({0u | (1u << 3) | (0x101000u << 4), 1u | ((SST_color0 >> 2) << 3) | (1u << 16), 0x6b});
    cmdfifo_idle();
    EXPECT_EQ(v->params.color1, 0x5au);
    EXPECT_EQ(v->params.color0, 0x6bu);
    EXPECT_EQ(v->cmdfifo_depth_rd.load(), 3);
    EXPECT_EQ(v->cmdfifo_in_sub, 0);
    EXPECT_EQ(v->cmdfifo_rp, 0x10000cu);
    EXPECT_EQ(r(SST_cmdFifoDepth), 0u);
}

TEST_F(Voodoo, CmdfifoMemoryPackets)
{
    add(VOODOO_2);
    cmdfifo_start();
    cmdfifo_put({5u, 0x000800, 0xcafef00d}); // count 0 means one word, space 0
    cmdfifo_put({5u | (2u << 3), 0x1ffffc, 0x11111111, 0x22222222}, 3); // the second word lies outside
    cmdfifo_idle();
    uint32_t word;
    memcpy(&word, &v->fb_mem[0x800], 4);
    EXPECT_EQ(word, 0xcafef00du);
    memcpy(&word, &v->fb_mem[0x804], 4);
    EXPECT_EQ(word, 0u);
    memcpy(&word, &v->fb_mem[0x1ffffc], 4);
    EXPECT_EQ(word, 0x11111111u);
    memcpy(&word, &v->fb_mem[0x200000], 4); // beyond the 2 MB frame buffer: not written
    EXPECT_EQ(word, 0u);
}

// A rectangle fill of 1024 x 512 pixels launched by the last word of a CMDFIFO packet: once the
// status reads idle the whole rectangle is in the frame buffer, and a frame-buffer read made as
// soon as the words are fetched waits for the packet to end.
TEST_F(Voodoo, CmdfifoBlitIsOverBeforeIdleAndFrameBufferReads)
{
    add(VOODOO_2);
    const uint32_t base = v->fb_read_offset & 0x3ffff8; // the buffer frame-buffer reads see
    auto reg = [](uint32_t r) { return 1u | ((r >> 2) << 3) | (1u << 16); };
    uint16_t colour = 0x1234;
    for (bool poll_status : {true, false}) {
        SCOPED_TRACE(poll_status ? "status polled" : "read at once");
        colour = (uint16_t)(colour * 3 + 1);
        cmdfifo_start();
        // Rows 511 down to 0, so that row 0 is written last; 2 KB apart, below the CMDFIFO at 1 MB.
        cmdfifo_put({reg(SST_bltDstBaseAddr), base, reg(SST_bltXYStrides), (2048u << 16) | 2048u,
                     reg(SST_bltRop), 0xcccc, reg(SST_bltColor), colour, reg(SST_bltCommand), 2,
                     reg(SST_bltDstXY), 511u << 16, reg(SST_bltSize), 0x80000000u | (0xe01u << 16) | 1023u});
        voodoo_wake_fifo_thread_now(v);
        uint16_t last;
        if (poll_status) {
            while (r(SST_status) & 0x380)
                voodoo_wake_fifo_thread_now(v);
            memcpy(&last, &v->fb_mem[base + 2046], 2);
        } else {
            while (v->cmdfifo_depth_rd.load() != v->cmdfifo_depth_wr.load())
                std::this_thread::yield();
            last = (uint16_t)mem_readw_phys(BASE + 0x400000 + 2046); // row 0, the last pixel
        }
        EXPECT_EQ(last, colour);
        cmdfifo_idle();
    }
}

TEST_F(Voodoo, CmdfifoSetupVertexPackets)
{
    struct Case {
        int mode;
        int parity; // after six vertices
        int num_vertices;
    };
    for (const Case c : {Case{0, 1, 2}, Case{1, 0, 2}}) {
        SCOPED_TRACE(c.mode);
        add(VOODOO_2);
        cmdfifo_start();
        std::vector<uint32_t> words = {3u | ((uint32_t)c.mode << 3) | (6u << 6) | (1u << 10) | (1u << 28)};
        for (int i = 0; i < 6; i++) {
            words.push_back(bits((float)i));
            words.push_back(bits((float)i * 2));
            words.push_back(0xff000000u | (uint32_t)i);
        }
        cmdfifo_put(words);
        cmdfifo_idle();
        EXPECT_EQ(v->setup_cull_parity, c.parity);
        EXPECT_EQ(v->num_vertices, c.num_vertices);
        EXPECT_EQ(v->setup_cur_vert.sVx, 5.0f);
        EXPECT_EQ(v->setup_cur_vert.sVy, 10.0f);
        EXPECT_EQ(v->setup_cur_vert.sBlue, 5.0f);
        EXPECT_EQ(v->setup_cur_vert.sAlpha, 255.0f);
        EXPECT_EQ(v->sSetupMode, 1u << 0); // header bit 10 became its bit 0
        device_close_all();
    }
}

// --- SLI ---------------------------------------------------------------------------------

TEST_F(Voodoo, SliPairsShareOneAperture)
{
    struct Case {
        int type;
        int config;
    };
    for (const Case c : {Case{VOODOO_1, 0x19}, Case{VOODOO_2, 0xc1}}) {
        SCOPED_TRACE(c.type);
        add(c.type, 1);
        ASSERT_EQ(set->nr_cards, 2);
        voodoo_t *v1 = set->cards[1];
        EXPECT_EQ(v->tmu_config, c.config);
        EXPECT_EQ(v1->tmu_config, c.config);
        if (c.type == VOODOO_2) {
            EXPECT_TRUE(v1->fbiInit5 & FBIINIT5_MULTI_CVG);
        } else {
            EXPECT_TRUE(v1->fbiInit1 & FBIINIT1_MULTI_SST);
        }
        pciw(v1, 0x13, BASE >> 24);
        pciw(v1, 0x04, 2);
        EXPECT_FALSE(v->mapping.enable);
        EXPECT_FALSE(v1->mapping.enable);
        EXPECT_TRUE(set->snoop_mapping.enable);
        w(SST_color0, 0x42);
        voodoo_flush(v);
        voodoo_flush(v1);
        EXPECT_EQ(v->params.color0, 0x42u);
        EXPECT_EQ(v1->params.color0, 0x42u);
        pciw(v1, 0x13, 0xd0);
        EXPECT_TRUE(v->mapping.enable);
        EXPECT_TRUE(v1->mapping.enable);
        EXPECT_FALSE(set->snoop_mapping.enable);
        device_close_all();
    }
}

TEST_F(Voodoo, StatusTextAndTextureDumps)
{
    add(VOODOO_2);
    char text[2048] = "";
    voodoo_add_status_info(text, sizeof(text), set);
    EXPECT_NE(strstr(text, "Mpixels/sec"), nullptr);
    EXPECT_NE(strstr(text, "frames/sec"), nullptr);
    device_close_all();
    EXPECT_FALSE(fs::exists(roms / "texram.dmp")) << "a dump nobody asked for";

    // Asked for by the global setting, the dumps go to the logs folder.
    const fs::path logs = roms / "logs";
    fs::create_directories(logs);
    set_logs_path((logs.string() + "/").c_str());
    config_set_int(1, nullptr, "debug_dumps", 1);
    add(VOODOO_2);
    v->tex_mem[0][0] = 0xab;
    device_close_all();
    config_set_int(1, nullptr, "debug_dumps", 0);
    set_logs_path("");
    EXPECT_FALSE(fs::exists(roms / "texram.dmp"));
    EXPECT_EQ(fs::file_size(logs / "texram.dmp"), 2u * 1048576);
    EXPECT_EQ(fs::file_size(logs / "texram2.dmp"), 2u * 1048576);
}

} // namespace

namespace {

TEST_F(Voodoo, SaveStateDescriptorIdlesAndRestores)
{
    add(VOODOO_2, 1);
    ss_dev_t d{};
    voodoo_state(set, &d);
    EXPECT_EQ(d.state, v);
    EXPECT_EQ(d.size, sizeof(voodoo_t));
    EXPECT_EQ(d.extra[0], v->fb_mem);
    EXPECT_EQ(d.extra_len[0], 4u * 1048576);
    EXPECT_EQ(d.extra_len[1], 2u * 1048576);
    EXPECT_EQ(d.extra[2], v->tex_mem[1]);
    ASSERT_NE(d.next, nullptr);
    EXPECT_EQ(d.next->state, set->cards[1]);
    EXPECT_EQ(d.next->prepare, nullptr);

    for (int i = 0; i < 100; i++)
        w(SST_color0, i);
    ASSERT_NE(d.prepare, nullptr);
    d.prepare(d.state); // brings both cards to rest
    EXPECT_EQ(voodoo_fifo_pending(v), 0u);
    EXPECT_EQ(v->params.color0, 99u);

    v->dac_reg = 0x7fffffff; // as a corrupt image could bring back
    v->texture_cache[0][3].base = 0x1234;
    // The redraw and table marks are loaded as saved: the state holds the frame bitmap.
    v->ncc_dirty[1] = 0;
    v->dirty_line[5] = 0;
    v->dirty_line[6] = 1;
    d.loaded(d.state);
    EXPECT_LT(v->dac_reg, 8);
    EXPECT_EQ(v->texture_cache[0][3].base, 0xffffffffu);
    EXPECT_EQ(v->ncc_dirty[1], 0);
    EXPECT_EQ(v->dirty_line[5], 0);
    EXPECT_EQ(v->dirty_line[6], 1);
    EXPECT_TRUE(set->snoop_mapping.enable || v->mapping.enable);
}

} // namespace

namespace {

// The card's own render threads draw the same triangles with the recompiler option on and
// off: the frame buffer (colour and depth) is the same. Rows of 640 bytes and buffers 128 KB
// apart: with the reset's stride of 0 every line is the same bytes, which the two threads
// would draw at once in an order of their own.
TEST_F(Voodoo, RecompilerAndSoftwareDrawTheSameFrame)
{
    add(VOODOO_2, 0, 2);
    ASSERT_NE(v->codegen_data, nullptr);
    init_enable(1);
    w(SST_fbiInit1, 5 << 4);
    w(SST_fbiInit2, 0x20 << 11);
    ASSERT_EQ(v->row_width, 640);
    const uint32_t fb_bytes = v->fb_mask + 1;
    auto draw = [&](int recompiler) {
        v->use_recompiler = recompiler;
        memset(v->fb_mem, 0, fb_bytes);
        w(SST_fbzMode, 0x0200 | 0x0100 | 0x0010 | 4 << 5 | 0x0400); // RGB, dither, depth >, depth write
        w(SST_fbzColorPath, 0);
        for (int i = 0; i < 4; i++) {
            w(SST_vertexAx, (uint32_t)(20 + 30 * i) << 4);
            w(SST_vertexAy, (uint32_t)(5 + 3 * i) << 4);
            w(SST_vertexBx, (uint32_t)(90 + 20 * i) << 4);
            w(SST_vertexBy, (uint32_t)(70 + i) << 4);
            w(SST_vertexCx, (uint32_t)(10 + 5 * i) << 4);
            w(SST_vertexCy, (uint32_t)(90 + 2 * i) << 4);
            w(SST_startR, 0x40000 + 0x10000 * i);
            w(SST_startG, 0x80000);
            w(SST_startB, 0x20000);
            w(SST_startZ, 0x8000000 - 0x1000000 * i);
            w(SST_dRdX, 0x800);
            w(SST_dGdY, 0x400);
            w(SST_dZdX, 0x10000);
            w(SST_triangleCMD, 0);
        }
        idle();
        return std::vector<uint8_t>(v->fb_mem, v->fb_mem + fb_bytes);
    };
    const int before = voodoo_recomp.load();
    const std::vector<uint8_t> gen = draw(1);
    EXPECT_GT(voodoo_recomp.load(), before); // the routines were built
    const std::vector<uint8_t> sw = draw(0);
    EXPECT_TRUE(gen == sw);
    EXPECT_NE(std::count(sw.begin(), sw.end(), 0), (long)sw.size()); // something was drawn
}

// The later chips reuse the command FIFO and init offsets for their buffer layout and second
// clip rectangle: on the earlier chips queued writes there must leave that layout alone.
TEST(VoodooRegisterGroups, BufferLayoutOffsetsBelongToTheLaterChipsOnly)
{
    const struct {
        int type;
        bool later;
    } chips[] = {{VOODOO_1, false}, {VOODOO_2, false}, {VOODOO_BANSHEE, true}, {VOODOO_3, true}};
    for (const auto &chip : chips) {
        SCOPED_TRACE(chip.type);
        auto v = std::make_unique<voodoo_t>();
        v->type = chip.type;
        voodoo_reg_writel(SST_colBufferAddr, 0x123450, v.get());
        voodoo_reg_writel(SST_auxBufferAddr, 0x234560, v.get());
        voodoo_reg_writel(SST_colBufferStride, 0x800, v.get());
        voodoo_reg_writel(SST_clipLeftRight1, (10u << 16) | 20, v.get());
        voodoo_reg_writel(SST_leftOverlayBuf, 0x456000, v.get());
        EXPECT_EQ(v->params.draw_buffer_offset, chip.later ? 0x123450u : 0u);
        EXPECT_EQ(v->params.aux_buffer_offset, chip.later ? 0x234560u : 0u);
        EXPECT_EQ(v->row_width, chip.later ? 0x800 : 0);
        EXPECT_EQ(v->params.clipLeft1, chip.later ? 10 : 0);
        EXPECT_EQ(v->params.clipRight1, chip.later ? 20 : 0);
        EXPECT_EQ(v->leftOverlayBuf, 0x456000u); // one register on every chip
    }
}

} // namespace
