// Oak OTI-037 and OTI-067: the OTI-037's enable port and CRTC aliasing, the extended registers'
// read-back, the 64 KB banks over video memory, the window switch by memory size, the 46E8h
// and board switches, the display extensions and the BIOS probe.
#include "video/vid_oak_oti.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "machines/acer386sx.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/svga_card_ports.h"
#include "video/vga_modes.h"
#include "video/video.h"

using namespace svga_card_test;
namespace fs = std::filesystem;

namespace {

// The fixture machine with one Oak card; the OTI-067's memory option is set before it starts.
class Oak : public tavo_test::MachineTest {
protected:
    // Both pointers are set by start() and cleared by stop(). svga points inside *oti, so it must
    // never be used once the device is closed; a non-null svga also tells stop() that a card is
    // running.
    oti_t *oti = nullptr;
    svga_t *svga = nullptr;

    // The memory option is written before device_add, because the card is created there. ASSERT_NE
    // returns only from this helper, not from the calling test.
    void start(const device_t &d, int memory_kb = 512)
    {
        config_set_int(0, oti067_device.name, "memory", memory_kb);
        device_init();
        video_test::start_capture();
        oti = static_cast<oti_t *>(device_add(&d));
        ASSERT_NE(oti, nullptr);
        svga = &oti->svga;
        device_speed_changed();
    }
    // May be called twice: a test can stop its own machine and TearDown then finds svga null and
    // returns. The memory option goes back to 512 so that a smaller size does not leak into the
    // next test.
    void stop()
    {
        if (!svga)
            return;
        device_close_all();
        video_test::stop_capture();
        config_set_int(0, oti067_device.name, "memory", 512);
        oti = nullptr;
        svga = nullptr;
    }
    void TearDown() override { stop(); }
    static void ext(int reg, uint8_t v) { idx_out(0x3DE, reg, v); }
    static uint8_t ext_read(int reg) { return idx_in(0x3DE, reg); }
};

TEST_F(Oak, Oti037AnswersOnlyOncePort3C3IsSet)
{
    start(oti037_device);
    EXPECT_EQ(inb(0x3C3), 0);
    EXPECT_EQ(inb(0x3CC), 0xFF);
    crtc(0x05, 0x44); // ignored while disabled
    EXPECT_EQ(svga->crtc_regs[5], 0);

    outb(0x3C3, 0x01);
    EXPECT_EQ(inb(0x3C3), 1);
    EXPECT_EQ(inb(0x3CC), svga->misc_out);
    crtc(0x25, 0x44); // 20h-3Fh fold onto 00h-1Fh
    EXPECT_EQ(svga->crtc_regs[5], 0x44);
    EXPECT_EQ(crtc_read(0x05), 0x44);
    EXPECT_EQ(crtc_read(0x25), 0x44);
    EXPECT_EQ(inb(0x3D4), 0x25); // the index keeps all eight bits

    // The OTI-037 returns the index as written, while the OTI-067 test below expects a masked
    // value.
    outb(0x3DE, 0xA3);
    EXPECT_EQ(inb(0x3DE), 0xA3);
    EXPECT_EQ(ext_read(0x00), 8);
    // Register 10h ignores the write and still reads 0x18.
    ext(0x10, 0x55);
    EXPECT_EQ(ext_read(0x10), 0x18);
    ext(0x13, 0x5A);
    EXPECT_EQ(ext_read(0x33), 0x5A); // register numbers keep five bits
}

TEST_F(Oak, Oti037InputStatusReportsTwoOverscanBits)
{
    start(oti037_device);
    outb(0x3C3, 1);
    // Bits 4-5 of attribute register 12h choose which two bits of register 11h appear as status
    // bits 4 and 5. With 0x00 they come from bits 0 and 2, so 0x05 gives 0x30 and 0x01 gives 0x10.
    // With 0x20 they come from bits 1 and 3, so 0x0A gives 0x30 and 0x08 gives 0x20.
    struct Case {
        uint8_t ar12, ar11, bits45;
    } cases[] = {
        {0x00, 0x05, 0x30}, {0x00, 0x01, 0x10}, {0x10, 0x20, 0x20}, {0x10, 0x0F, 0x00},
        {0x20, 0x0A, 0x30}, {0x20, 0x08, 0x20}, {0x30, 0x40, 0x10}, {0x30, 0x3F, 0x00},
    };
    for (const auto &c : cases) {
        attr(0x11, c.ar11);
        attr(0x12, c.ar12);
        // Set to 1 first, so that the 0 checked afterwards can only come from the status read.
        svga->attr_flipflop = 1;
        EXPECT_EQ(inb(0x3DA) & 0x30, c.bits45) << std::hex << (int)c.ar12 << " " << (int)c.ar11;
        EXPECT_EQ(svga->attr_flipflop, 0);
        EXPECT_EQ(svga->input_status & 0x30, c.bits45);
    }
}

TEST_F(Oak, Oti067ExtendedRegistersReadBack)
{
    start(oti067_device);
    // 0xF3 keeps its low five bits, 0x13, and 0x40 is added, giving 0x53.
    outb(0x3DE, 0xF3);
    EXPECT_EQ(inb(0x3DE), 0x53); // five index bits, bit 6 set
    ext(0x10, 0x00);
    EXPECT_EQ(ext_read(0x10), 0x18);
    ext(0x0A, 0xC3);
    EXPECT_EQ(ext_read(0x0A), 0xC3);
    // Unlike the OTI-037, this chip does not fold 25h onto 05h: the write is dropped and the read
    // gives 0xFF.
    crtc(0x25, 0x44);
    EXPECT_EQ(svga->crtc_regs[5], 0);
    EXPECT_EQ(crtc_read(0x25), 0xFF);
}

TEST_F(Oak, Ama932jReportsItsOwnChipId)
{
    start(oti067_ama932j_device);
    EXPECT_EQ(ext_read(0x10), 0x38);
}

TEST_F(Oak, BankRegisterMapsTheWindowInto64KBanks)
{
    start(oti067_device);
    // The low nibble selects the read bank and the high nibble the write bank, in 64 KB steps:
    // 0x21 reads at 1 * 0x10000 and writes at 2 * 0x10000.
    struct Case {
        uint8_t val;
        uint32_t read, write;
    } cases[] = {{0x21, 0x10000, 0x20000}, {0x00, 0, 0}, {0x7F, 0xF0000, 0x70000}, {0x10, 0, 0x10000}};
    for (const auto &c : cases) {
        ext(0x11, c.val);
        EXPECT_EQ(svga->read_bank, c.read) << std::hex << (int)c.val;
        EXPECT_EQ(svga->write_bank, c.write) << std::hex << (int)c.val;
    }

    planar();
    ext(0x11, 0x10); // write bank 1, read bank 0
    mem_writeb_phys(0xA0005, 0x5A);
    // Each planar address covers four bytes of vram, one per plane, hence the factor of 4 on bank
    // base plus offset.
    EXPECT_EQ(svga->vram[(0x10000 + 5) * 4], 0x5A);
    EXPECT_EQ(svga->vram[5 * 4], 0);
    EXPECT_EQ(mem_readb_phys(0xA0005), 0x00);
    ext(0x11, 0x01); // read bank 1
    EXPECT_EQ(mem_readb_phys(0xA0005), 0x5A);
}

TEST_F(Oak, WindowSwitchDependsOnTheMemorySize)
{
    struct Case {
        int kb;
        uint8_t reg0d;
        bool window;
        // With 512 KB, 0x8C widens the mask to 0x7FFFF, but neither 0x80 nor 0x04 does. The value
        // 0x80 closes the window only on the 256 KB card.
        uint32_t display_mask;
    } cases[] = {
        {256, 0x80, false, 0x3FFFF}, {512, 0x80, true, 0x3FFFF}, {512, 0x8C, true, 0x7FFFF},
        {256, 0x00, true, 0x3FFFF},  {512, 0x04, true, 0x3FFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kb << " KB, 0Dh = " << std::hex << (int)c.reg0d);
        // Each case needs a fresh machine because the memory size is fixed when the card starts.
        start(oti067_device, c.kb);
        planar();
        ext(0x0D, c.reg0d);
        mem_writeb_phys(0xA0010, 0x77);
        EXPECT_EQ(mem_readb_phys(0xA0010), c.window ? 0x77 : 0xFF);
        EXPECT_EQ(svga->display_mask, c.display_mask);
        stop();
    }
}

TEST_F(Oak, Port46E8SwitchesThePortsOnceEach)
{
    start(oti067_device);
    outb(0x46E8, 0x08); // turning on what is on must not install the handlers twice
    EXPECT_EQ(inb(0x46E8), 0x08);
    outb(0x3C8, 0);
    // Three writes fill one palette entry. Handlers installed twice would see 10, 10, 20 for entry
    // 0, leaving blue at 20 and the index at 2 after all four writes.
    for (uint8_t v : {10, 20, 30, 40})
        outb(0x3C9, v);
    EXPECT_EQ(svga->dac_palette[0].r, 10);
    EXPECT_EQ(svga->dac_palette[0].b, 30);
    EXPECT_EQ(svga->dac_red, 40); // entry 1 waits for green and blue
    EXPECT_EQ(svga->dac_write_index, 1);

    outb(0x46E8, 0x00);
    EXPECT_EQ(inb(0x3CC), 0xFF);
    outb(0x3C2, 0x23); // not taken
    outb(0x46E8, 0x08);
    EXPECT_EQ(inb(0x3CC), 0x01);
}

TEST_F(Oak, AcerBoardSwitchesTheCardOffAndOn)
{
    start(oti067_acer386_device);
    EXPECT_EQ(acer_oti067, oti);
    planar();
    mem_writeb_phys(0xA0000, 0x12);
    // Bit 2 of port 37Fh turns the card off: its ports and memory window then read 0xFF, but video
    // memory keeps the 0x12 written before.
    acer386sx_io_write(0x37F, 0x04, nullptr);
    EXPECT_EQ(inb(0x3CC), 0xFF);
    EXPECT_EQ(inb(0x46E8), 0xFF);
    EXPECT_EQ(mem_readb_phys(0xA0000), 0xFF);
    acer386sx_io_write(0x37F, 0x00, nullptr);
    acer386sx_io_write(0x37F, 0x00, nullptr); // a second enable claims nothing twice
    EXPECT_EQ(inb(0x3CC), 0x01);
    EXPECT_EQ(mem_readb_phys(0xA0000), 0x12);
    outb(0x3C8, 0);
    // Exactly one entry's worth of writes, so an index of 1 shows that each byte arrived once.
    for (uint8_t v : {1, 2, 3})
        outb(0x3C9, v);
    EXPECT_EQ(svga->dac_write_index, 1);
    device_close_all();
    EXPECT_EQ(acer_oti067, nullptr); // the board keeps no pointer to a closed card
}

TEST_F(Oak, DisplayExtensions)
{
    start(oti067_device);
    vga_test::set_mode(vga_test::mode13);
    // Both baselines are taken after the mode is set, so the checks below measure only what the
    // extended registers add.
    const int base_offset = svga->row_offset;
    const int base_start = svga->start_address;
    // Bit 3 of register 14h supplies bit 16 of the start address and bit 7 turns on interlace;
    // 0x04 in register 0Dh doubles the row offset. The values reach the display fields through
    // svga_recalctimings.
    ext(0x14, 0x08);
    ext(0x0D, 0x04);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->start_address, base_start | 0x10000);
    EXPECT_EQ(svga->row_offset, base_offset * 2);
    EXPECT_EQ(svga->interlaced, 0);
    ext(0x14, 0x80);
    ext(0x0D, 0x00);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->start_address, base_start);
    EXPECT_EQ(svga->row_offset, base_offset);
    EXPECT_NE(svga->interlaced, 0);
}

TEST_F(Oak, MonochromeAddressingLeavesTheExtendedPair)
{
    start(oti067_device);
    // Bit 0 clear moves the CRTC pair from 3D4h/3D5h to 3B4h/3B5h; the 0x67 at the end moves it
    // back.
    outb(0x3C2, 0x66);
    outb(0x3B4, 0x0A);
    outb(0x3B5, 0x0D);
    EXPECT_EQ(svga->crtc_regs[0x0A], 0x0D);
    ext(0x0A, 0x21); // 3DEh/3DFh keep their numbers
    EXPECT_EQ(oti->ext_regs[0x0A], 0x21);
    outb(0x3C2, 0x67);
}

// Needs no running machine: it points the ROM search at an empty temporary directory and adds
// files one at a time.
class OakRoms : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/tavo_oak_rom_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_roms_paths(dir.string().c_str());
    }
    void TearDown() override
    {
        set_roms_paths("");
        fs::remove_all(dir);
    }
    // Writes a 32 KB dummy image. The parent directory is created first because ofstream does not
    // make directories, and the temporary stream closes the file at the end of the statement.
    void put(const std::string &name)
    {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << std::string(0x8000, '\x55');
    }
};

TEST_F(OakRoms, CardsAreAvailableWithTheirBios)
{
    EXPECT_FALSE(device_available(&oti037_device));
    EXPECT_FALSE(device_available(&oti067_device));
    // Adding one image must enable only its own card, so the OTI-067 is checked again before its
    // file exists.
    put("oti037/bios.bin");
    EXPECT_TRUE(device_available(&oti037_device));
    EXPECT_FALSE(device_available(&oti067_device));
    put("oti067/bios.bin");
    EXPECT_TRUE(device_available(&oti067_device));
}

} // namespace
