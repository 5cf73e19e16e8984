// Paradise PVGA1A and WD90C11: the GR9-GRE lock, the bank offsets of the four window quarters
// and their memory mapping, the window placement by GR6, the WD90C11's sequencer and CRTC
// extensions and identification, its high-resolution 256-colour switch, the Olivetti board's
// 46E8h switch and the BIOS probe.
#include "video/vid_paradise.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/svga_card_ports.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

using namespace svga_card_test;
namespace fs = std::filesystem;

namespace {

// Brings up one Paradise card per test and drives it as a guest would, through the port helpers
// and physical memory. The card is chosen by each test, so nothing is added in a set-up step:
// start() has to run before pd, svga or a register helper is used. Results are then read from the
// card's own state, from register reads or from the rendered frame.
class Paradise : public tavo_test::MachineTest {
protected:
    paradise_t *pd = nullptr;
    svga_t *svga = nullptr;

    // svga points into the paradise_t that device_add returned, so both pointers stand or fall
    // together.
    void start(const device_t &d)
    {
        device_init();
        video_test::start_capture();
        pd = static_cast<paradise_t *>(device_add(&d));
        ASSERT_NE(pd, nullptr);
        svga = &pd->svga;
        device_speed_changed();
    }
    void TearDown() override
    {
        // svga stays null when a test ends before start(), as the BIOS test can at its early
        // assertions, and the closing calls are then skipped.
        if (!svga)
            return;
        device_close_all();
        video_test::stop_capture();
    }
    static void unlock() { gc(0x0F, 0x05); }
    // Waits for the pending blit before reading the buffer. Column 0 of the picture is buffer
    // column 32, and the mask leaves the 24 colour bits.
    static uint32_t pixel(int x, int y)
    {
        video_wait_for_blit();
        return buffer32->line[y][32 + x] & 0xFFFFFF;
    }
};

TEST_F(Paradise, BankRegistersNeedTheUnlockValue)
{
    start(paradise_pvga1a_pc2086_device);
    gc(6, 0x04); // 64 KB window at A0000h
    gc(9, 0x10);
    EXPECT_EQ(pd->read_bank[0], 0u);
    EXPECT_EQ(gc_read(9), 0x00);
    // The same write of 10h was dropped while locked. Now it counts in 4 KB steps: 10h << 12 =
    // 10000h, and quarter 1 lies 8000h further at 18000h.
    unlock();
    gc(9, 0x10);
    EXPECT_EQ(pd->read_bank[0], 0x10000u);
    EXPECT_EQ(pd->read_bank[1], 0x18000u);
    EXPECT_EQ(pd->write_bank[1], 0x18000u);
    EXPECT_EQ(gc_read(9), 0x10);
    gc(0x0F, 0x15); // read-protected
    EXPECT_EQ(gc_read(9), 0xFF);
    EXPECT_EQ(gc_read(0x0F), 0x15);
}

// Each quarter is 32 KB and takes bank A (GR9) or bank B (GRA). GRB = 08h brings in B: with GR6 =
// 00h it serves quarters 0 and 1, with 04h quarters 0 and 2. With GR6 = 08h the quarters served by
// A lose their 8000h step. SR11 = 80h splits by direction instead, reads through A and writes
// through B.
TEST_F(Paradise, QuarterOffsets)
{
    start(paradise_wd90c11_megapc_device);
    unlock();
    // Opens the extended sequencer registers, without which the SR11 writes below would be
    // ignored.
    seq(6, 0x48);
    struct Case {
        uint8_t gr6, grb, sr11;
        uint32_t read[4], write[4];
    } cases[] = {
        // A = 10000h, B = 30000h
        {0x00, 0x00, 0x00, {0x10000, 0x18000, 0x10000, 0x18000}, {0x10000, 0x18000, 0x10000, 0x18000}},
        {0x00, 0x08, 0x00, {0x30000, 0x38000, 0x10000, 0x18000}, {0x30000, 0x38000, 0x10000, 0x18000}},
        {0x04, 0x08, 0x00, {0x30000, 0x18000, 0x30000, 0x18000}, {0x30000, 0x18000, 0x30000, 0x18000}},
        {0x08, 0x08, 0x00, {0x30000, 0x10000, 0x30000, 0x10000}, {0x30000, 0x10000, 0x30000, 0x10000}},
        {0x00, 0x08, 0x80, {0x10000, 0x18000, 0x10000, 0x18000}, {0x30000, 0x38000, 0x30000, 0x38000}},
    };
    for (const auto &c : cases) {
        gc(6, c.gr6);
        gc(0x0B, c.grb);
        seq(0x11, c.sr11);
        // The banks are written last, so the offsets checked are computed with this case's GR6,
        // GRB and SR11 in place.
        gc(9, 0x10);
        gc(0x0A, 0x30);
        for (int q = 0; q < 4; q++) {
            EXPECT_EQ(pd->read_bank[q], c.read[q]) << "GR6 " << (int)c.gr6 << " GRB " << (int)c.grb << " q" << q;
            EXPECT_EQ(pd->write_bank[q], c.write[q]) << "GR6 " << (int)c.gr6 << " GRB " << (int)c.grb << " q" << q;
        }
    }
    gc(6, 0x00);
    gc(0x0B, 0x00);
    seq(0x11, 0x00);
    // 7F000h + 8000h = 87000h, which the 512 KB mask turns into 7000h.
    gc(9, 0x7F); // quarter 1 wraps inside 512 KB
    EXPECT_EQ(pd->read_bank[1], (0x7F000u + 0x8000u) & 0x7FFFFu);
}

TEST_F(Paradise, WindowAccessesReachTheBankedOffset)
{
    start(paradise_wd90c11_megapc_device);
    unlock();
    planar();
    gc(9, 0x02); // A = 2000h
    mem_writeb_phys(0xA0005, 0x11);
    mem_writeb_phys(0xA8005, 0x22);
    // The bank is added to the window offset before the planar step of four bytes per address.
    // A8005h is in quarter 1, so its offset is 2000h + 8000h + 5.
    EXPECT_EQ(svga->vram[(0x2000 + 5) * 4], 0x11);
    EXPECT_EQ(svga->vram[(0xA000 + 5) * 4], 0x22);
    EXPECT_EQ(mem_readb_phys(0xA8005), 0x22);
    // With bank 0 the byte stored through A0005h shows up at A2005h, its true offset 2005h.
    gc(9, 0x00);
    EXPECT_EQ(mem_readb_phys(0xA0005), 0x00);
    EXPECT_EQ(mem_readb_phys(0xA2005), 0x11);

    gc(6, 0x0C); // 32 KB at B8000h
    EXPECT_EQ(mem_readb_phys(0xA2005), 0xFF);
    // BA005h is 2005h into the window at B8000h, so it reaches the same byte again.
    EXPECT_EQ(mem_readb_phys(0xBA005), 0x11);
    EXPECT_EQ(svga->window_mask, 0x7FFFu);
}

TEST_F(Paradise, Wd90c11ExtensionsAndIdentification)
{
    start(paradise_wd90c11_megapc_device);
    const char id[] = "WD90C11";
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(crtc_read(0x31 + i), (uint8_t)id[i]);
    // The low bits 5 open the extended registers for writing and bit 7 makes them readable, so 85h
    // does both. The later 05h still allows writes but hides the contents, and 80h shows them but
    // drops writes.
    crtc(0x29, 0x85);
    crtc(0x31, 0x00); // never writable
    EXPECT_EQ(crtc_read(0x31), 'W');
    crtc(0x2A, 0x5A);
    EXPECT_EQ(crtc_read(0x2A), 0x5A);
    crtc(0x29, 0x05); // readable only with bits 7 and 3 = 1, 0
    EXPECT_EQ(crtc_read(0x2A), 0xFF);
    crtc(0x29, 0x80);
    crtc(0x2A, 0x11); // locked
    EXPECT_EQ(crtc_read(0x2A), 0x5A);

    EXPECT_EQ(seq_read(0x10), 0xFF);
    seq(0x10, 0x33);
    seq(6, 0x48);
    // Reading 00h shows that the 33h written before the unlock was dropped, not merely hidden.
    EXPECT_EQ(seq_read(0x10), 0x00);
    seq(0x10, 0x33);
    EXPECT_EQ(seq_read(0x10), 0x33);
    EXPECT_EQ(seq_read(0x13), 0xFF);
    EXPECT_EQ(inb(0x3C2), 0x10);
}

// Repeats the unlock writes that work on the WD90C11; here every register tried still reads FFh.
TEST_F(Paradise, Pvga1aHasNoExtendedCrtcOrSequencer)
{
    start(paradise_pvga1a_pc3086_device);
    for (int i = 0x31; i <= 0x37; i++)
        EXPECT_EQ(crtc_read(i), 0xFF);
    crtc(0x29, 0x85);
    EXPECT_EQ(crtc_read(0x29), 0xFF);
    seq(6, 0x48);
    seq(0x10, 0x33);
    EXPECT_EQ(seq_read(0x10), 0xFF);
}

TEST_F(Paradise, Wd90c11HighResolutionColourSwitch)
{
    start(paradise_wd90c11_megapc_device);
    vga_test::set_mode(vga_test::mode13);
    vga_test::set_dac(1, 63, 0, 0);
    vga_test::set_dac(2, 0, 63, 0);
    // Bytes alternate between colour 1, red, and colour 2, green, so the pixel where green first
    // appears tells how wide a byte is drawn. DAC level 63 comes out as FCh.
    for (uint32_t x = 0; x < 8; x++)
        mem_writeb_phys(0xA0000 + x, (uint8_t)(1 + (x & 1)));
    EXPECT_EQ(svga->render, svga_render_8bpp_lowres);
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    EXPECT_EQ(pixel(0, 0), 0xFC0000u);
    EXPECT_EQ(pixel(1, 0), 0xFC0000u); // each byte twice
    EXPECT_EQ(pixel(2, 0), 0x00FC00u);

    unlock();
    gc(0x0E, 0x01);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->render, svga_render_8bpp_highres);
    // Video memory has not changed since the last frames, so a full redraw is requested before the
    // pixels are compared under the new renderer.
    svga->redraw_count = changeframecount;
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    EXPECT_EQ(pixel(0, 0), 0xFC0000u);
    EXPECT_EQ(pixel(1, 0), 0x00FC00u); // one byte per pixel
    EXPECT_EQ(video_test::last_blit().w, 640);
}

// The unlock and GRE write that switch the WD90C11 to the high-resolution renderer leave this chip
// on the low-resolution one.
TEST_F(Paradise, Pvga1aKeepsTheCoreRenderer)
{
    start(paradise_pvga1a_pc2086_device);
    vga_test::set_mode(vga_test::mode13);
    unlock();
    gc(0x0E, 0x01);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->render, svga_render_8bpp_lowres);
}

TEST_F(Paradise, OlivettiPort46E8SwitchesTheCard)
{
    start(paradise_pvga1a_oli_go481_device);
    planar();
    mem_writeb_phys(0xA0001, 0x42);
    // With bit 3 clear both the ports and the window read FFh, yet video memory keeps its
    // contents: 42h is back after the card is enabled.
    outb(0x46E8, 0x00);
    EXPECT_EQ(inb(0x3CC), 0xFF);
    EXPECT_EQ(mem_readb_phys(0xA0001), 0xFF);
    outb(0x46E8, 0x08);
    // Enabling an enabled card must not register its port handlers a second time. Three DAC writes
    // make one colour and move the index from 0 to 1; handled twice, they would count as six and
    // move it to 2.
    outb(0x46E8, 0x08);
    EXPECT_EQ(inb(0x3CC), 0x01);
    EXPECT_EQ(mem_readb_phys(0xA0001), 0x42);
    outb(0x3C8, 0);
    for (uint8_t v : {1, 2, 3})
        outb(0x3C9, v);
    EXPECT_EQ(svga->dac_write_index, 1); // handled once per write
}

// The probe must fail with no file and with the low half alone. Different fill bytes then show the
// order of the halves: low at even addresses, high at odd ones.
TEST_F(Paradise, OlivettiBoardNeedsBothBiosHalves)
{
    char tmpl[] = "/tmp/tavo_paradise_rom_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    set_roms_paths(dir.string().c_str());
    EXPECT_FALSE(device_available(&paradise_pvga1a_oli_go481_device));
    std::ofstream(dir / "oli_go481_lo.bin", std::ios::binary) << std::string(0x4000, '\x01');
    EXPECT_FALSE(device_available(&paradise_pvga1a_oli_go481_device));
    std::ofstream(dir / "oli_go481_hi.bin", std::ios::binary) << std::string(0x4000, '\x02');
    EXPECT_TRUE(device_available(&paradise_pvga1a_oli_go481_device));

    start(paradise_pvga1a_oli_go481_device); // the two halves interleave at C0000h
    EXPECT_EQ(mem_readb_phys(0xC0000), 0x01);
    EXPECT_EQ(mem_readb_phys(0xC0001), 0x02);
    set_roms_paths("");
    fs::remove_all(dir);
}

} // namespace
