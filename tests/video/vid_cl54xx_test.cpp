// GD54xx adapters: extended register unlock and read-back, cursor position bits in the index,
// the hidden DAC, the two banks, the linear aperture, the extended write modes, the register
// page, the hardware cursor, PCI and Micro Channel attachment, and the BitBLT engine.
#include "video/vid_cl54xx.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vid_cl54xx_blit.h"
#include "video/vid_svga_render.h"
#include "video/vid_vga.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

void seq(int reg, uint8_t v)
{
    outb(0x3C4, (uint8_t)reg);
    outb(0x3C5, v);
}
uint8_t seq_read(int reg)
{
    outb(0x3C4, (uint8_t)reg);
    return inb(0x3C5);
}
void gc(int reg, uint8_t v)
{
    outb(0x3CE, (uint8_t)reg);
    outb(0x3CF, v);
}
void crtc(int reg, uint8_t v)
{
    outb(0x3D4, (uint8_t)reg);
    outb(0x3D5, v);
}
uint8_t crtc_read(int reg)
{
    outb(0x3D4, (uint8_t)reg);
    return inb(0x3D5);
}

// A scratch ROM folder; files put there make the cards available.
class RomDir {
public:
    RomDir()
    {
        char tmpl[] = "/tmp/tavo_cl54xx_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
    }
    ~RomDir()
    {
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void put(const std::string &name, const std::vector<uint8_t> &data) const
    {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
    fs::path dir;
};

// The fixture machine with one GD54xx card; the bus flags are set per test before the card.
class Cl54xx : public tavo_test::MachineTest {
protected:
    gd5429_t *gd = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        PCI = 0;
        MCA = 0;
        has_vlb = 0;
        device_init();
        video_test::start_capture();
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
        MCA = 0;
        has_vlb = 0;
    }
    // Adds the card, selects colour addressing and unlocks the extensions.
    void add(const device_t &d)
    {
        if (gd)
            device_close_all();
        gd = static_cast<gd5429_t *>(device_add(&d));
        ASSERT_NE(gd, nullptr);
        svga = &gd->svga;
        outb(0x3C2, 0x63);
        seq(6, 0x12);
    }
    // A packed 256-colour layout: chain 4 with SR7 bit 0.
    void packed()
    {
        seq(2, 0x0F);
        seq(4, 0x0E);
        seq(7, 0x01);
        gc(5, 0x40);
        gc(8, 0xFF);
    }
    uint8_t *vram() const { return svga->vram; }
};

// ---------------------------------------------------------------------------------------------
// Registers

TEST_F(Cl54xx, UnlockAndIdentification)
{
    struct Case {
        const device_t *dev;
        uint8_t cr27;
        bool cr28_ff;
    } cases[] = {
        {&avga2_device, 0x18, false},       {&gd5426_ps1_device, 0x90, false}, {&gd5428_device, 0x98, false},
        {&gd5429_device, 0x9C, false},      {&gd5430_device, 0xA0, true},      {&gd5434_device, 0xA8, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev->name);
        add(*c.dev);
        struct {
            uint8_t written, read;
        } sr6[] = {{0x12, 0x12}, {0x32, 0x12}, {0x00, 0x0F}, {0x57, 0x0F}, {0x92, 0x12}};
        for (const auto &s : sr6) {
            seq(6, s.written);
            EXPECT_EQ(seq_read(6), s.read) << "SR6 written " << std::hex << (int)s.written;
        }
        crtc(0x27, 0x00);
        EXPECT_EQ(crtc_read(0x27), c.cr27);
        crtc(0x28, 0x12);
        EXPECT_EQ(crtc_read(0x28), c.cr28_ff ? 0xFF : 0x12);
    }
}

TEST_F(Cl54xx, ExtendedRegistersReadBack)
{
    add(gd5429_device);
    struct Case {
        uint16_t port;
        uint8_t index, value, expect;
    } cases[] = {
        {0x3C4, 0x0E, 0x7E, 0x7E}, {0x3C4, 0x0F, 0x55, 0x55}, {0x3C4, 0x1F, 0x21, 0x21},
        {0x3CE, 0x09, 0x12, 0x12}, {0x3CE, 0x0A, 0x34, 0x34}, {0x3CE, 0x0B, 0x21, 0x21},
        {0x3CE, 0x30, 0x80, 0x80}, {0x3CE, 0x32, 0x0D, 0x0D}, {0x3CE, 0x2F, 0x07, 0x07},
        {0x3D4, 0x1B, 0x02, 0x02}, {0x3D4, 0x1A, 0x00, 0x00},
    };
    for (const auto &c : cases) {
        outb(c.port, c.index);
        outb((uint16_t)(c.port + 1), c.value);
        outb(c.port, c.index);
        EXPECT_EQ(inb((uint16_t)(c.port + 1)), c.expect) << std::hex << c.port << " index " << (int)c.index;
    }
    // The standard registers still reach the VGA core.
    seq(2, 0x0A);
    EXPECT_EQ(svga->map_mask, 0x0A);
    gc(4, 0x02);
    EXPECT_EQ(svga->read_plane, 2);
    // The clock registers start programmed.
    EXPECT_EQ(seq_read(0x0B), 0x66);
    EXPECT_EQ(seq_read(0x1E), 0x33);
}

// CR24 and CR26 read back the attribute controller's flip-flop (bit 7: the next write is data)
// and its index with the video enable bit; a driver realigns the flip-flop by them.
TEST_F(Cl54xx, AttributeControllerReadBack)
{
    add(gd5434_device);
    struct Step {
        bool reset;   // read 3DAh first
        int write;    // a byte to 3C0h, or -1
        uint8_t cr24, cr26;
    } steps[] = {
        {true, -1, 0x00, 0x00},    {false, 0x30, 0x80, 0x30}, {false, 0x01, 0x00, 0x30},
        {false, 0x13, 0x80, 0x13}, {true, -1, 0x00, 0x13},    {false, 0x33, 0x80, 0x33},
        {false, 0x00, 0x00, 0x33},
    };
    for (const auto &st : steps) {
        if (st.reset)
            inb(0x3DA);
        if (st.write >= 0)
            outb(0x3C0, (uint8_t)st.write);
        EXPECT_EQ(crtc_read(0x24), st.cr24) << "after writing " << st.write;
        EXPECT_EQ(crtc_read(0x26), st.cr26) << "after writing " << st.write;
    }

    // A flip-flop left at data: reading it back and writing the register again realigns it,
    // so the mode register and the video enable land where they belong.
    inb(0x3DA);
    outb(0x3C0, 0x10);
    if (crtc_read(0x24) & 0x80)
        outb(0x3C0, inb(0x3C1));
    outb(0x3C0, 0x10);
    outb(0x3C0, 0x41);
    outb(0x3C0, 0x33);
    outb(0x3C0, 0x00);
    EXPECT_EQ(svga->attr_regs[0x10], 0x41);
    EXPECT_EQ(svga->attr_video_on, 0x20);
    EXPECT_EQ(crtc_read(0x24), 0x00);
}

// SR0F starts with the fitted memory in the DRAM width bits 4-3 (and bit 7 for the two banks
// of a 4 MB GD5434), as drivers size the memory from it; it stays writable.
TEST_F(Cl54xx, Sr0fReportsTheMemory)
{
    struct Case {
        const device_t *dev;
        const char *section;
        int mb;
        uint8_t sr0f;
    } cases[] = {
        {&gd5429_device, "Cirrus Logic GD5429", 1, 0x10}, {&gd5429_device, "Cirrus Logic GD5429", 2, 0x18},
        {&gd5430_device, "Cirrus Logic GD5430", 1, 0x10}, {&gd5430_device, "Cirrus Logic GD5430", 2, 0x18},
        {&gd5434_device, "Cirrus Logic GD5434", 2, 0x18}, {&gd5434_device, "Cirrus Logic GD5434", 4, 0x98},
        {&gd5426_ps1_device, "", 1, 0x10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dev->name) + " " + std::to_string(c.mb) + " MB");
        if (*c.section)
            config_set_int(0, c.section, "memory", c.mb);
        add(*c.dev);
        EXPECT_EQ(seq_read(0x0F), c.sr0f);
        seq(0x0F, 0x25);
        EXPECT_EQ(seq_read(0x0F), 0x25);
    }
    config_set_int(0, "Cirrus Logic GD5429", "memory", 2);
    config_set_int(0, "Cirrus Logic GD5430", "memory", 2);
    config_set_int(0, "Cirrus Logic GD5434", "memory", 4);
}

TEST_F(Cl54xx, CursorPositionCarriesLowBitsInTheIndex)
{
    add(gd5429_device);
    outb(0x3C4, 0xB0); // SR10 with bits 7-5 = 101
    outb(0x3C5, 0x20);
    EXPECT_EQ(svga->hwcursor.x, 0x105);
    EXPECT_EQ(inb(0x3C4), 0xB0);
    outb(0x3C4, 0x51); // SR11 with bits 7-5 = 010
    outb(0x3C5, 0x03);
    EXPECT_EQ(svga->hwcursor.y, 0x1A);
    EXPECT_EQ(inb(0x3C4), 0x51);
    outb(0x3C4, 0x12);
    EXPECT_EQ(inb(0x3C4), 0x12);
}

TEST_F(Cl54xx, BusReportedInSr17)
{
    struct Case {
        const device_t *dev;
        int pci, mca, vlb;
        uint8_t expect; // SR17 written as FFh
    } cases[] = {
        {&avga2_device, 0, 0, 0, 0xFF},  {&gd5429_device, 0, 0, 0, 0xFF},  {&gd5429_device, 0, 0, 1, 0xEF},
        {&gd5428_device, 0, 0, 1, 0xF7}, {&gd5428_device, 0, 1, 0, 0xEF},  {&gd5430_device, 1, 0, 1, 0xE7},
        {&gd5434_device, 0, 0, 0, 0xFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dev->name << " pci " << c.pci << " mca " << c.mca << " vlb " << c.vlb);
        gd = nullptr;
        device_close_all();
        PCI = c.pci;
        MCA = c.mca;
        has_vlb = c.vlb;
        if (c.pci) {
            pci_init(1);
            pci_slot(5);
        }
        add(*c.dev);
        seq(0x17, 0xFF);
        EXPECT_EQ(seq_read(0x17), c.expect);
        MCA = 0; // leaves the card's ports alone when it closes
    }
}

TEST_F(Cl54xx, HiddenDacSelectsThePixelFormat)
{
    struct Case {
        const device_t *dev;
        uint8_t dac, sr7;
        int bpp;
        void (*render)(svga_t *);
    } cases[] = {
        {&gd5429_device, 0x00, 0x01, 8, svga_render_8bpp_highres},
        {&gd5429_device, 0x80, 0x01, 15, svga_render_15bpp_highres},
        {&gd5429_device, 0xC0, 0x01, 15, svga_render_15bpp_highres},
        {&gd5429_device, 0xE1, 0x01, 16, svga_render_16bpp_highres},
        {&gd5429_device, 0xC5, 0x01, 24, svga_render_24bpp_highres},
        {&gd5429_device, 0xC5, 0x09, 24, svga_render_24bpp_highres},
        {&gd5434_device, 0xC5, 0x09, 32, svga_render_32bpp_highres},
        {&gd5429_device, 0xC3, 0x01, 8, svga_render_8bpp_highres},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dev->name << " dac " << std::hex << (int)c.dac);
        add(*c.dev);
        seq(7, c.sr7);
        for (int i = 0; i < 4; i++)
            inb(0x3C6);
        outb(0x3C6, c.dac);
        EXPECT_EQ(svga->bpp, c.bpp);
        EXPECT_EQ(svga->render, c.render);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(inb(0x3C6), svga->dac_mask);
        EXPECT_EQ(inb(0x3C6), c.dac); // the fifth read
    }
}

TEST_F(Cl54xx, HiddenDacCountRestartsOnOtherDacPorts)
{
    add(gd5429_device);
    outb(0x3C6, 0xFF);
    for (int i = 0; i < 3; i++)
        inb(0x3C6);
    inb(0x3C8);
    inb(0x3C6);
    outb(0x3C6, 0xE1); // only two reads since 3C8h: the pixel mask
    EXPECT_EQ(svga->dac_mask, 0xE1);
    EXPECT_EQ(gd->hidden_dac, 0);
    EXPECT_EQ(svga->bpp, 8);
}

TEST_F(Cl54xx, TimingExtensions)
{
    add(gd5429_device);
    crtc(0x11, 0x00);
    crtc(0x13, 0x50);
    crtc(0x0C, 0x12);
    crtc(0x0D, 0x34);
    crtc(0x1B, 0x0F); // start bits 16-18, full memory, no offset bit
    EXPECT_EQ(svga->start_address, 0x71234);
    EXPECT_EQ(svga->display_mask, gd->vram_mask);
    EXPECT_EQ(svga->row_offset, 0x50);
    crtc(0x1B, 0x10);
    EXPECT_EQ(svga->row_offset, 0x150);
    EXPECT_EQ(svga->display_mask, 0x3FFFFu);
    crtc(0x1A, 0x01);
    EXPECT_EQ(svga->interlaced, 1);

    // Clock 0 is 25.18 MHz: 102 / 29 x 14.318 MHz / 2; SR7 bits 1-2 = 2 halve it.
    outb(0x3C2, 0x63);
    const double per_dot = (double)cpuclock * 4294967296.0 / 25175000.0;
    EXPECT_NEAR(svga->dot_clock / per_dot, 1.0, 0.001);
    seq(7, 0x02);
    EXPECT_NEAR(svga->dot_clock / per_dot, 2.0, 0.002);
}

// The GD5434 takes start address bit 19 from CR1D bit 7; the earlier chips have no such bit.
TEST_F(Cl54xx, StartAddressBit19)
{
    const struct {
        const device_t *dev;
        int start;
    } cases[] = {{&gd5429_device, 0x71234}, {&gd5434_device, 0xF1234}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev->name);
        add(*c.dev);
        crtc(0x11, 0x00);
        crtc(0x0C, 0x12);
        crtc(0x0D, 0x34);
        crtc(0x1B, 0x0D);
        crtc(0x1D, 0x80);
        EXPECT_EQ(svga->start_address, c.start);
    }
}

// ---------------------------------------------------------------------------------------------
// Memory windows

TEST_F(Cl54xx, TwoBanksInTheCpuWindow)
{
    add(gd5429_device);
    struct Case {
        uint8_t gr9, gra, grb;
        uint32_t bank0, bank1;
    } cases[] = {
        {0x10, 0x00, 0x20, 0x40000, 0x48000}, // 16 KB granularity
        {0x10, 0x00, 0x00, 0x10000, 0x18000}, // 4 KB granularity
        {0x10, 0x30, 0x01, 0x10000, 0x30000}, // dual banking
        {0x04, 0x08, 0x21, 0x10000, 0x20000},
    };
    packed();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "GR9 " << (int)c.gr9 << " GRA " << (int)c.gra << " GRB "
                                        << (int)c.grb);
        gc(0x0B, c.grb);
        gc(0x09, c.gr9);
        gc(0x0A, c.gra);
        EXPECT_EQ(gd->bank[0], c.bank0);
        EXPECT_EQ(gd->bank[1], c.bank1);
        mem_writeb_phys(0xA0010, 0x5A);
        mem_writel_phys(0xA8020, 0x11223344);
        EXPECT_EQ(vram()[c.bank0 + 0x10], 0x5A);
        EXPECT_EQ(vram()[c.bank1 + 0x20], 0x44);
        EXPECT_EQ(vram()[c.bank1 + 0x23], 0x11);
        EXPECT_EQ(mem_readb_phys(0xA0010), 0x5A);
        EXPECT_EQ(mem_readl_phys(0xA8020), 0x11223344u);
    }
}

TEST_F(Cl54xx, WindowPlacementByGr6)
{
    add(gd5429_device);
    packed();
    gc(6, 0x08); // B0000h, 32 KB
    mem_writeb_phys(0xB0004, 0x77);
    EXPECT_EQ(vram()[4], 0x77);
    EXPECT_EQ(mem_readb_phys(0xA0004), 0xFF); // nothing at A0000h any more
    gc(6, 0x0C); // B8000h
    mem_writeb_phys(0xB8005, 0x66);
    EXPECT_EQ(vram()[5], 0x66);
    EXPECT_EQ(gd->window_at_b8000, 1);
    gc(6, 0x04);
    mem_writeb_phys(0xAFFFF, 0x55); // A0000h, 64 KB: upper bank
    EXPECT_EQ(vram()[gd->bank[1] + 0x7FFF], 0x55);
}

TEST_F(Cl54xx, LinearAperture)
{
    struct Case {
        const device_t *dev;
        int vlb;
        uint8_t sr7, grb;
        uint32_t base, size;
    } cases[] = {
        {&gd5429_device, 0, 0x21, 0x00, 0x200000, 0x200000}, // SR7 bits 7-4 in MB, 2 MB
        {&gd5429_device, 0, 0xE1, 0x20, 0xE00000, 0x100000}, // 1 MB with GRB bit 5
        {&gd5434_device, 1, 0x11, 0x00, 0x8000000, 0x400000}, // local bus: 128 MB
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev->name);
        gd = nullptr;
        device_close_all();
        has_vlb = c.vlb;
        add(*c.dev);
        packed();
        gc(0x0B, c.grb);
        seq(7, c.sr7);
        EXPECT_TRUE(gd->linear_mapping.enable);
        EXPECT_EQ(gd->linear_mapping.base, c.base);
        EXPECT_EQ(gd->linear_mapping.size, c.size);
        EXPECT_FALSE(svga->window_mapping.enable);
        mem_writeb_phys(c.base + 0x12345, 0xA7);
        mem_writel_phys(c.base + 0x40, 0xCAFEF00D);
        EXPECT_EQ(vram()[0x12345], 0xA7);
        EXPECT_EQ(mem_readl_phys(c.base + 0x40), 0xCAFEF00Du);
        EXPECT_EQ(vram()[0x43], 0xCA);
        seq(7, 0x01); // back to the window
        EXPECT_FALSE(gd->linear_mapping.enable);
        EXPECT_TRUE(svga->window_mapping.enable);
    }
}

TEST_F(Cl54xx, ExtendedWriteModes)
{
    add(gd5429_device);
    seq(2, 0xFF);
    seq(4, 0x0E);
    gc(0x00, 0x22); // background
    gc(0x01, 0x11); // foreground
    gc(0x10, 0x44);
    gc(0x11, 0x33);
    gc(8, 0xFF);
    struct Case {
        uint8_t grb, gr5, sr2, val;
        uint32_t offset;
        std::vector<uint8_t> expect; // from offset on; EEh = untouched
    } cases[] = {
        // Write mode 4: foreground at set bits only, 8 bytes per CPU byte.
        {0x06, 0x04, 0xFF, 0xA5, 8, {0x11, 0xEE, 0x11, 0xEE, 0xEE, 0x11, 0xEE, 0x11}},
        // Write mode 5: background at clear bits, SR2 selects pixels.
        {0x06, 0x05, 0xFF, 0xA5, 8, {0x11, 0x22, 0x11, 0x22, 0x22, 0x11, 0x22, 0x11}},
        {0x06, 0x05, 0xF0, 0xA5, 8, {0x11, 0x22, 0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE}},
        // 16-bit pixels with GRB bit 4: two bytes per pixel, 16 bytes per CPU byte.
        {0x14, 0x05, 0xFF, 0x80, 16, {0x11, 0x33, 0x22, 0x44, 0x22, 0x44}},
        // Without GRB bit 2 only write modes 0-3 exist: mode 4 becomes 0, where GR1 (11h)
        // enables set/reset of plane 0 from GR0 bit 0.
        {0x02, 0x04, 0xFF, 0x5A, 8, {0x00, 0x5A, 0x5A, 0x5A, 0xEE}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "GRB " << (int)c.grb << " GR5 " << (int)c.gr5);
        memset(vram(), 0xEE, 64);
        gc(0x0B, c.grb);
        gc(5, c.gr5);
        seq(2, c.sr2);
        mem_writeb_phys(0xA0001, c.val);
        for (size_t i = 0; i < c.expect.size(); i++)
            EXPECT_EQ(vram()[c.offset + i], c.expect[i]) << "byte " << i;
    }
}

TEST_F(Cl54xx, EightByteLatchCopy)
{
    add(gd5429_device);
    seq(2, 0xFF);
    seq(4, 0x0E);
    gc(8, 0xFF);
    gc(0x0B, 0x0E); // x8 addressing, extended write mode 1, eight latches
    gc(5, 0x01);
    for (int i = 0; i < 8; i++)
        vram()[0x40 + i] = (uint8_t)(0xA0 + i);
    mem_readb_phys(0xA0008); // loads latches 0-7 from 40h-47h
    EXPECT_EQ(gd->latch_ext[3], 0xA7);
    mem_writeb_phys(0xA0002, 0); // copies them to 10h-17h
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vram()[0x10 + i], 0xA0 + i) << i;
    seq(2, 0x81); // mask bit 7 writes byte 0, bit 0 byte 7
    memset(vram() + 0x18, 0, 8);
    mem_writeb_phys(0xA0003, 0);
    EXPECT_EQ(vram()[0x18], 0xA0);
    EXPECT_EQ(vram()[0x19], 0x00);
    EXPECT_EQ(vram()[0x1F], 0xA7);
}

// ---------------------------------------------------------------------------------------------
// Hardware cursor

TEST_F(Cl54xx, HardwareCursorPlanes)
{
    struct Case {
        uint8_t sr12;
        uint32_t plane1_offset;
    } cases[] = {{0x01, 128}, {0x05, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "SR12 " << (int)c.sr12);
        add(gd5429_device);
        seq(0x13, 0x02);
        seq(0x12, c.sr12);
        const uint32_t expect_addr = (c.sr12 & 4) ? 0x1FC000 : 0x1FC200; // 2 MB: top of memory
        EXPECT_EQ((uint32_t)svga->hwcursor.addr, expect_addr);
        EXPECT_EQ(svga->hwcursor.ysize, (c.sr12 & 4) ? 64 : 32);
        EXPECT_EQ(svga->hwcursor.ena, 1);
        outb(0x3C4, 0x10);
        outb(0x3C5, 2); // x = 16
        vram()[expect_addr] = 0x70;                    // plane 0: pixels 1, 2, 3
        vram()[expect_addr + c.plane1_offset] = 0xC0;  // plane 1: pixels 0, 1
        vram()[expect_addr + 1] = 0x80;                // pixel 8: inverse
        svga->hwcursor_latch = svga->hwcursor;
        uint32_t *line = buffer32->line[10];
        for (int x = 0; x < 100; x++)
            line[x] = 0x123456;
        gd5429_hwcursor_draw(svga, 10);
        EXPECT_EQ(line[32 + 16] & 0xFFFFFF, 0x000000u); // plane bits (1, 0): black
        EXPECT_EQ(line[32 + 17] & 0xFFFFFF, 0xFFFFFFu); // (1, 1): white
        EXPECT_EQ(line[32 + 18] & 0xFFFFFF, 0xEDCBA9u); // (0, 1): inverse
        EXPECT_EQ(line[32 + 19] & 0xFFFFFF, 0xEDCBA9u);
        EXPECT_EQ(line[32 + 20], 0x123456u);             // (0, 0): unchanged
        EXPECT_EQ(line[32 + 24] & 0xFFFFFF, 0xEDCBA9u);
        EXPECT_EQ(line[32 + 15], 0x123456u);
        // The latch moved on to the next line of the pattern.
        EXPECT_EQ((uint32_t)svga->hwcursor_latch.addr, expect_addr + ((c.sr12 & 4) ? 16 : 4));
    }
}

TEST_F(Cl54xx, HardwareCursorDrawnInAFrame)
{
    add(gd5429_device);
    // 640x480 in 256 colours.
    static constexpr uint8_t cr[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x50, 0x00, 0xE7, 0x04, 0xE3, 0xFF};
    outb(0x3C2, 0xE3);
    seq(1, 0x01);
    packed();
    crtc(0x11, 0x00);
    for (int i = 0; i < 25; i++)
        crtc(i, cr[i]);
    inb(0x3DA);
    outb(0x3C0, 0x10);
    outb(0x3C0, 0x01);
    outb(0x3C0, 0x20);
    outb(0x3C8, 0);
    for (int i = 0; i < 3; i++)
        outb(0x3C9, 0x3F); // colour 0 white
    outb(0x3C4, 0x10);
    outb(0x3C5, 4); // x 32
    outb(0x3C4, 0x11);
    outb(0x3C5, 2); // y 16
    seq(0x13, 0);
    seq(0x12, 0x01);
    const uint32_t addr = (uint32_t)svga->hwcursor.addr;
    for (int y = 0; y < 32; y++)
        vram()[addr + 128 + 4 * y] = 0x80; // black first column
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    video_wait_for_blit();
    EXPECT_EQ(buffer32->line[16][32 + 32] & 0xFFFFFF, 0u);
    EXPECT_EQ(buffer32->line[47][32 + 32] & 0xFFFFFF, 0u);
    EXPECT_EQ(buffer32->line[48][32 + 32] & 0xFFFFFF, 0xFCFCFCu);
    EXPECT_EQ(buffer32->line[16][32 + 33] & 0xFFFFFF, 0xFCFCFCu);
    EXPECT_EQ(svga->res_x, 640);
}

// ---------------------------------------------------------------------------------------------
// PCI and Micro Channel

TEST_F(Cl54xx, PciConfigurationSpaceAndBios)
{
    RomDir roms;
    EXPECT_FALSE(gd5430_available());
    std::vector<uint8_t> bios(0x8000);
    for (size_t i = 0; i < bios.size(); i++)
        bios[i] = (uint8_t)(i * 7);
    roms.put("gd5430/pci.bin", bios);
    EXPECT_TRUE(gd5430_available());

    PCI = 1;
    pci_init(1);
    pci_slot(6);
    add(gd5430_device);
    ASSERT_EQ(gd->pci_slot_number, 6);
    ASSERT_EQ(pci_priv[6], gd);
    auto cfg = [](int reg) { return pci_card_read[6](0, reg, pci_priv[6]); };
    auto set = [](int reg, uint8_t v) { pci_card_write[6](0, reg, v, pci_priv[6]); };
    struct {
        int reg;
        uint8_t value;
    } ids[] = {{0x00, 0x13}, {0x01, 0x10}, {0x02, 0xA0}, {0x03, 0x00}, {0x04, 0x07},
               {0x0B, 0x03}, {0x10, 0x08}, {0x3D, 0x01}, {0x20, 0x00}};
    for (const auto &r : ids)
        EXPECT_EQ(cfg(r.reg), r.value) << std::hex << r.reg;
    set(0x00, 0x55); // read-only
    EXPECT_EQ(cfg(0x00), 0x13);
    set(0x3C, 0x0B);
    EXPECT_EQ(cfg(0x3C), 0x0B);
    set(0x04, 0xFF);
    EXPECT_EQ(cfg(0x04), 0x23);

    // The aperture follows the base register.
    set(0x13, 0xE4);
    EXPECT_EQ(cfg(0x13), 0xE4);
    packed();
    seq(7, 0x11);
    EXPECT_EQ(gd->linear_mapping.base, 0xE4000000u);
    mem_writeb_phys(0xE4000010, 0x3C);
    EXPECT_EQ(vram()[0x10], 0x3C);

    // Memory decoding off: nothing answers; ports off: 3C4h is gone.
    set(0x04, 0x01);
    EXPECT_EQ(mem_readb_phys(0xE4000010), 0xFF);
    set(0x04, 0x02);
    EXPECT_EQ(inb(0x3C4), 0xFF);
    set(0x04, 0x03);
    EXPECT_EQ(mem_readb_phys(0xE4000010), 0x3C);

    // The BIOS is at C0000h, and moves with the ROM base register once enabled.
    EXPECT_EQ(mem_readb_phys(0xC0001), 7);
    set(0x32, 0x0D);
    set(0x30, 0x01);
    EXPECT_EQ(cfg(0x30), 0x01);
    EXPECT_EQ(mem_readb_phys(0xD0002), 14);
    set(0x30, 0x00);
    EXPECT_EQ(mem_readb_phys(0xD0002), 0xFF);

    // A closed card leaves its slot empty.
    device_close_all();
    gd = nullptr;
    EXPECT_EQ(pci_card_read[6], nullptr);
    EXPECT_EQ(pci_priv[6], nullptr);
}

// A BIOS image larger than 32 KB (the card decodes 64 KB at its ROM register) is whole at
// C0000h and at the ROM base; a 32 KB one keeps a 32 KB window.
TEST_F(Cl54xx, BiosOver32KbFillsTheRomWindow)
{
    struct Case {
        size_t size;
        uint32_t window;
    } cases[] = {{0x8200, 0x10000}, {0x8000, 0x8000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        RomDir roms;
        std::vector<uint8_t> bios(c.size);
        for (size_t i = 0; i < bios.size(); i++)
            bios[i] = (uint8_t)(i * 5 + (i >> 8));
        roms.put("gd5434.bin", bios);
        PCI = 1;
        pci_init(1);
        pci_slot(4);
        add(gd5434_device);
        EXPECT_EQ((uint32_t)gd->bios_rom.mask + 1, c.window);
        const size_t last = c.size - 1;
        EXPECT_EQ(mem_readb_phys(0xC0000 + (uint32_t)last), bios[last]);
        pci_card_write[4](0, 0x32, 0x0E, pci_priv[4]);
        pci_card_write[4](0, 0x30, 0x01, pci_priv[4]);
        EXPECT_EQ(mem_readb_phys(0xE0000 + (uint32_t)last), bios[last]);
        EXPECT_EQ(mem_readb_phys(0xE0000 + c.window - 1), c.window > c.size ? 0xFF : bios[c.window - 1]);
        EXPECT_EQ(mem_readb_phys(0xE0000 + c.window), 0xFF);
        device_close_all();
        gd = nullptr;
    }
}

TEST_F(Cl54xx, PciApertureUnplacedStaysOff)
{
    PCI = 1;
    pci_init(1);
    pci_slot(2);
    add(gd5434_device);
    packed();
    seq(7, 0x11);
    EXPECT_FALSE(gd->linear_mapping.enable);
    EXPECT_EQ(mem_readb_phys(0x10), 0x00); // RAM at 0 still answers
}

TEST_F(Cl54xx, MicroChannelCardStaysQuietUntilEnabled)
{
    MCA = 1;
    mca_init(8);
    vga_t *board = static_cast<vga_t *>(device_add(&ps1vga_device));
    ASSERT_NE(board, nullptr);
    gd = static_cast<gd5429_t *>(device_add(&ibm_gd5428_device));
    ASSERT_NE(gd, nullptr);
    svga = &gd->svga;
    ASSERT_EQ(mca_priv[0], gd);
    EXPECT_EQ(mca_card_read[0](0x100, gd), 0x7B);
    EXPECT_EQ(mca_card_read[0](0x101, gd), 0x91);
    EXPECT_EQ(svga->override, 1);

    // POS 2 bit 0 alone: only 3C3h answers; no memory.
    mca_card_write[0](0x102, 0x01, gd);
    EXPECT_FALSE(svga->window_mapping.enable);
    EXPECT_EQ(board->svga.override, 0);
    outb(0x3C4, 0x06);
    EXPECT_NE(gd->svga.seq_index, 0x06);

    outb(0x3C3, 0x01); // the card's VGA enable
    EXPECT_EQ(inb(0x3C3), 0x01);
    EXPECT_TRUE(svga->window_mapping.enable);
    EXPECT_EQ(svga->override, 0);
    EXPECT_EQ(board->svga.override, 1);
    outb(0x3C4, 0x06);
    EXPECT_EQ(gd->svga.seq_index, 0x06);

    // A bus reset silences it again.
    mca_card_reset[0](gd);
    EXPECT_EQ(gd->mca_vga_enable, 0);
    EXPECT_FALSE(svga->window_mapping.enable);
    EXPECT_EQ(svga->override, 1);
    EXPECT_EQ(board->svga.override, 0);

    device_close_all();
    gd = nullptr;
    EXPECT_EQ(mca_card_reset[0], nullptr);
    mca_reset(); // no call into the freed card
    MCA = 0;
}

TEST_F(Cl54xx, CardsAvailableOnlyWithTheirBios)
{
    RomDir roms;
    struct Case {
        int (*available)();
        const char *file;
    } cases[] = {
        {avga2_available, "avga2vram.vbi"},    {gd5428_available, "Machspeed_VGA_GUI_2100_VLB.vbi"},
        {ibm_gd5428_available, "SVGA141.ROM"}, {gd5429_available, "5429.vbi"},
        {gd5430_available, "gd5430/pci.bin"},  {gd5434_available, "gd5434.bin"},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(c.available()) << c.file;
    for (const auto &c : cases) {
        roms.put(c.file, std::vector<uint8_t>(0x8000, 0xAA));
        EXPECT_TRUE(c.available()) << c.file;
    }
}

TEST_F(Cl54xx, MemoryOption)
{
    config_set_int(0, "Cirrus Logic GD5429", "memory", 1);
    config_set_int(0, "AVGA2 / Cirrus Logic GD5402", "memory", 256);
    add(gd5429_device);
    EXPECT_EQ(gd->vram_mask, 0xFFFFFu);
    add(avga2_device);
    EXPECT_EQ(gd->vram_mask, 0x3FFFFu);
    EXPECT_EQ(svga->decode_mask, 0x3FFFFu);
    add(gd5434_device); // default 4 MB
    EXPECT_EQ(gd->vram_mask, 0x3FFFFFu);
    add(gd5426_ps1_device);
    EXPECT_EQ(gd->vram_mask, 0xFFFFFu);
    config_set_int(0, "Cirrus Logic GD5429", "memory", 2);
    config_set_int(0, "AVGA2 / Cirrus Logic GD5402", "memory", 512);
}

} // namespace
