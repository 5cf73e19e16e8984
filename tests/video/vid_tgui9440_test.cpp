// TGUI9400CXi and TGUI9440: ROM lookup, old and new mode registers, the three banking schemes,
// the hidden DAC register, window and linear aperture placement with PCI, the 9400CXi's
// extended write modes, the 9440's cursor, and the graphics engine checked against video
// memory.
#include "video/vid_tgui9440.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

// The index write comes first because the data port acts on whichever register was selected last.
// The index stays selected afterwards, so a raw access to 3C5h would hit the same register.
void seq(int reg, uint8_t v)
{
    outb(0x3C4, (uint8_t)reg);
    outb(0x3C5, v);
}
// A read can have side effects: reading register 0Bh returns the chip id and also switches the
// card to its new mode registers, so several tests call this and drop the result.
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
uint8_t gc_read(int reg)
{
    outb(0x3CE, (uint8_t)reg);
    return inb(0x3CF);
}
// Uses the colour address of the CRTC, 3D4h. That address answers because add() sets bit 0 of the
// miscellaneous output register.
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

// A temporary ROM directory that lives as long as one test. As a fixture member it is destroyed
// after TearDown has closed the devices, so the images exist for as long as a card may need them.
class RomDir {
public:
    RomDir()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/tavo_tgui_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
    }
    ~RomDir()
    {
        // The search path is cleared before the directory goes, so that nothing later looks for
        // ROMs in a deleted place.
        set_roms_paths("");
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing, which matters
        // because an exception leaving a destructor ends the program.
        fs::remove_all(dir, ec);
    }
    // Writes a 32 KB image with the 55h AAh signature of an option ROM. Putting the same name
    // again replaces the file. The stream is a temporary, so the file is closed and complete when
    // the call returns.
    void put(const std::string &name, uint8_t first_byte) const
    {
        // Names may contain a subdirectory, as the Elonex images do, and opening an ofstream does
        // not create it.
        fs::create_directories((dir / name).parent_path());
        std::vector<uint8_t> data(0x8000, 0);
        data[0] = 0x55;
        data[1] = 0xAA;
        data[2] = first_byte; // tells the images apart
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
    fs::path dir;
};

// Chain-4 placement of a pixel's byte address.
uint32_t chain4(uint32_t b) { return ((b & 0xFFFC) << 2) | ((b >> 14) & 0x0C) | (b & 0x1C0003); }

// With low digit 4 the base is 4 x 1 MB. The graphics engine tests also send their CPU data to
// this aperture.
constexpr uint32_t LINEAR = 0x400000; // CRTC 21h = 34h: 2 MB at 4 MB, linear mode
// Physical address of the graphics engine registers. They answer when the VGA window is the 64 KB
// one at A0000h, or in linear mode.
constexpr uint32_t GER = 0xBFF00;

// Shared fixture: a machine without PCI, a ROM directory holding both BIOS images and frame
// capture running. No card exists until a test calls add(), so that a test can change ROMs,
// options or the bus first.
class Tgui : public tavo_test::MachineTest {
protected:
    RomDir roms;
    tgui_t *card = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        // PCI is a global that one test sets to 1. It is cleared here and in TearDown so that the
        // order of the tests does not matter.
        PCI = 0;
        device_init();
        video_test::start_capture();
        roms.put("9400CXI.vbi", 1);
        roms.put("9440.vbi", 2);
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
    }
    // Installs a card, closing the one before it, so a test can step through several devices. The
    // old card and svga pointers and all register settings are gone afterwards: chained() and the
    // aperture must be set up again.
    void add(const device_t &d)
    {
        if (card)
            device_close_all();
        card = static_cast<tgui_t *>(device_add(&d));
        // A fatal assertion in a helper returns from the helper alone, here before the null
        // pointer is used to form svga.
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        // Bit 0 puts the CRTC at 3D4h, bit 1 lets the CPU reach video memory, and clock select
        // bits 2-3 are 0. Tests that pick another clock keep the remaining bits, as in 6Bh and
        // 6Fh.
        outb(0x3C2, 0x63);
    }
    // 256-colour chain-4 mode with plain CPU writes.
    static void chained()
    {
        // All four planes are enabled, chain-4 is on, write mode is 0 and the bit mask is FFh, so
        // a CPU byte arrives unchanged. GC 6 is left alone: a test that goes through the banked
        // window places it itself.
        seq(2, 0x0F);
        seq(4, 0x0E);
        gc(5, 0x40);
        gc(8, 0xFF);
    }
    uint8_t *vram() const { return svga->vram; }
    // Reads memory directly, past the CPU windows and their latches. The address is a linear byte
    // number: pixel 12345h is found at 8D15h, since bits 2-15 move up by two and bits 16-17 drop
    // to bits 2-3.
    uint8_t pixel(uint32_t b) const { return svga->vram[chain4(b) & svga->vram_wrap]; }
};

// ---------------------------------------------------------------------------------------------
// Devices

TEST_F(Tgui, AvailableWithTheirRoms)
{
    EXPECT_EQ(tgui9400cxi_device.available(), 1);
    EXPECT_EQ(tgui9400cxi_elx_device.available(), 1);
    EXPECT_EQ(tgui9440_device.available(), 1);
    // Availability is looked up again on each call, so removing a file changes the answer at once.
    // The Elonex device depends on the 9400CXi image here, because no file of its own has been put
    // in place.
    fs::remove(roms.dir / "9440.vbi");
    EXPECT_EQ(tgui9440_device.available(), 0);
    fs::remove(roms.dir / "9400CXI.vbi");
    EXPECT_EQ(tgui9400cxi_device.available(), 0);
    EXPECT_EQ(tgui9400cxi_elx_device.available(), 0);
}

TEST_F(Tgui, ElonexTakesItsBoardRomOrTheVideoBiosFile)
{
    roms.put("elx_pc425x/elx_pc425x_vbios.bin", 0x22);
    add(tgui9400cxi_elx_device);
    EXPECT_EQ(mem_readb_phys(0xC0002), 0x22);
    EXPECT_EQ(card->vram_size, 0x80000u);
    EXPECT_EQ(svga->vram_limit, 0x80000u);
    // Now both Elonex files exist, and the board image is expected to win over the separate video
    // BIOS file. Byte 2 of the image, seen at C0002h, tells which one was loaded.
    roms.put("elx_pc425x/elx_pc425x.bin", 0x11);
    add(tgui9400cxi_elx_device);
    EXPECT_EQ(mem_readb_phys(0xC0002), 0x11);
}

TEST_F(Tgui, MemoryOption)
{
    add(tgui9440_device);
    EXPECT_EQ(svga->vram_limit, 0x200000u);
    EXPECT_EQ(mem_readb_phys(0xC0002), 2);
    // The option has to be set before add(), which is when the card takes it. It is put back to 2
    // right after, as the configuration outlives the card; the limit checked below still shows 1
    // MB.
    config_set_int(0, tgui9400cxi_device.name, "memory", 1);
    add(tgui9400cxi_device);
    config_set_int(0, tgui9400cxi_device.name, "memory", 2);
    EXPECT_EQ(svga->vram_limit, 0x100000u);
}

// ---------------------------------------------------------------------------------------------
// Registers and banks

TEST_F(Tgui, ChipIdSwitchesToNewMode)
{
    // Both chips keep two copies of sequencer registers 0Dh and 0Eh. Writing 0Bh selects the old
    // copy and reading it selects the new one, so the order of accesses decides which copy a write
    // reaches.
    struct Case {
        const device_t *dev;
        uint8_t id;
    } cases[] = {{&tgui9400cxi_device, 0x93}, {&tgui9440_device, 0xE3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev->name);
        add(*c.dev);
        seq(0x0B, 0x00); // old mode
        EXPECT_EQ(card->old_mode, 1);
        seq(0x0D, 0x12);
        seq(0x0E, 0x34);
        EXPECT_EQ(seq_read(0x0D), 0x12);
        EXPECT_EQ(seq_read(0x0E), 0x34);
        EXPECT_EQ(svga->write_bank, 0u); // old mode 0Eh is not the bank
        EXPECT_EQ(seq_read(0x0B), c.id);
        EXPECT_EQ(card->old_mode, 0);
        EXPECT_EQ(seq_read(0x0D), 0x00); // the new mode copy
        seq(0x0D, 0x56);
        EXPECT_EQ(seq_read(0x0D), 0x56);
        // The old copy must survive a write made in new mode.
        EXPECT_EQ(card->old_seq_0d, 0x12);
    }
}

// Goes through the bank sources in turn: one sequencer register for both directions, a separate
// read bank, then ports 3D8h and 3D9h. GC 0Fh chooses between them, bit 0 splitting read from
// write and bit 2 selecting the ports.
TEST_F(Tgui, BankingSchemes)
{
    add(tgui9440_device);
    seq_read(0x0B); // new mode
    // Bit 1 is inverted on the way in: 06h is stored as 04h, and in units of 64 KB that is bank
    // 40000h. In the same way 0Bh below gives 90000h, and 07h in GC 0Eh gives 50000h.
    seq(0x0E, 0x06);
    EXPECT_EQ(svga->write_bank, 0x40000u);
    EXPECT_EQ(svga->read_bank, 0x40000u);
    EXPECT_EQ(svga->seq_regs[0x0E], 0x04);

    gc(0x0F, 0x01); // separate read bank from GC 0Eh
    gc(0x0E, 0x07);
    EXPECT_EQ(svga->read_bank, 0x50000u);
    EXPECT_EQ(svga->write_bank, 0x40000u);
    seq(0x0E, 0x0B);
    EXPECT_EQ(svga->write_bank, 0x90000u);
    EXPECT_EQ(svga->read_bank, 0x50000u);

    gc(0x0F, 0x05); // banks from 3D8h and 3D9h
    // The port values are taken without the inversion: 13h x 64 KB = 130000h.
    outb(0x3D8, 0x13);
    outb(0x3D9, 0x02);
    EXPECT_EQ(svga->write_bank, 0x130000u);
    EXPECT_EQ(svga->read_bank, 0x20000u);
    EXPECT_EQ(inb(0x3D8), 0x13);
    EXPECT_EQ(inb(0x3D9), 0x02);
    gc(0x0F, 0x04); // one bank for both
    outb(0x3D8, 0x0A);
    EXPECT_EQ(svga->write_bank, 0xA0000u);
    EXPECT_EQ(svga->read_bank, 0xA0000u);

    // A banked write lands at the bank.
    chained();
    gc(6, 0x05);
    // The two A0000h here are different things: in this address it is the CPU window, while in the
    // check below it is the bank in video memory. Offset 11h is the part they share.
    mem_writeb_phys(0xA0000 + 0x11, 0x77);
    EXPECT_EQ(vram()[chain4(0xA0000 + 0x11)], 0x77);
}

TEST_F(Tgui, CxiExtendedGraphicsRegistersStayOutOfTheCore)
{
    add(tgui9400cxi_device);
    // Index 10h cut to four bits would land on register 0. Writing 05h there first and reading it
    // back afterwards shows that the extended registers have storage of their own.
    gc(0x00, 0x05);
    gc(0x10, 0x02);
    gc(0x14, 0x0F);
    EXPECT_EQ(gc_read(0x10), 0x02);
    EXPECT_EQ(gc_read(0x14), 0x0F);
    EXPECT_EQ(gc_read(0x00), 0x05);
    EXPECT_EQ(svga->gc_regs[0], 0x05);
    EXPECT_EQ(card->ext_gc[0], 0x02);
}

// Port 3C6h is the pixel mask until it has been read four times in a row. The next access then
// reaches the command register, whose value picks the colour depth; F0h falls back to 8 bits.
TEST_F(Tgui, HiddenDacRegisterOfThe9440)
{
    struct Case {
        uint8_t cmd;
        int bpp;
    } cases[] = {{0xD0, 24}, {0x30, 16}, {0x10, 15}, {0x00, 8}, {0xF0, 8}};
    add(tgui9440_device);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.cmd);
        // Sets the mask to a known FFh. This works because the count is at zero here, on later
        // rounds thanks to the 3C8h read that ends the loop.
        outb(0x3C6, 0xFF);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(inb(0x3C6), 0xFF);
        outb(0x3C6, c.cmd);
        EXPECT_EQ(svga->bpp, c.bpp);
        EXPECT_EQ(svga->dac_mask, 0xFF); // not the pixel mask
        for (int i = 0; i < 4; i++)
            inb(0x3C6);
        EXPECT_EQ(inb(0x3C6), c.cmd);
        inb(0x3C8); // any other DAC port restarts the count
    }
    // Three reads before 3C7h and one after would add up to four if that port did not restart the
    // count, and 30h would then select 16 bits per pixel instead of changing the mask.
    for (int i = 0; i < 3; i++)
        inb(0x3C6);
    inb(0x3C7);
    inb(0x3C6);
    outb(0x3C6, 0x30); // only two reads since the reset: the pixel mask
    EXPECT_EQ(svga->dac_mask, 0x30);
}

TEST_F(Tgui, CxiUsesTheTkd8001Dac)
{
    add(tgui9400cxi_device);
    outb(0x3C6, 0xFF); // the pixel mask
    for (int i = 0; i < 4; i++)
        inb(0x3C6);
    outb(0x3C6, 0xE0); // bits 7-5 = 111: 16 bits per pixel
    EXPECT_EQ(svga->bpp, 16);
    // After the command the port is the pixel mask again: it reads FFh, not the E0h just written.
    EXPECT_EQ(inb(0x3C6), 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Windows and apertures

TEST_F(Tgui, WindowPlacementByGc6)
{
    struct Case {
        uint8_t gc6;
        uint32_t base, size, mask;
        bool ger;
    } cases[] = {
        {0x01, 0xA0000, 0x20000, 0xFFFF, false},
        {0x05, 0xA0000, 0x10000, 0xFFFF, true},
        {0x09, 0xB0000, 0x8000, 0x7FFF, false},
        {0x0D, 0xB8000, 0x8000, 0x7FFF, false},
    };
    add(tgui9440_device);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.gc6);
        gc(6, c.gc6);
        EXPECT_EQ(svga->gc_regs[6], c.gc6);
        EXPECT_EQ(svga->window_mapping.enable, 1);
        EXPECT_EQ(svga->window_mapping.base, c.base);
        EXPECT_EQ(svga->window_mapping.size, c.size);
        EXPECT_EQ(svga->window_mask, c.mask);
        EXPECT_EQ(card->accel_mapping.enable, c.ger ? 1 : 0);
        EXPECT_EQ(card->linear_mapping.enable, 0);
    }
}

TEST_F(Tgui, LinearApertureWithoutPci)
{
    struct Case {
        const device_t *dev;
        // The low four bits count megabytes and bits 6-7 count 16 MB steps: E3h gives 3 + 3 x 16 =
        // 51 MB, which is 3300000h. Bit 4 is set in 34h, which maps 2 MB, and clear in E3h, which
        // maps 1 MB.
        uint8_t cr21;
        uint32_t base, size;
        bool window;
    } cases[] = {
        {&tgui9440_device, 0x34, 0x400000, 0x200000, false},
        {&tgui9440_device, 0xE3, 0x3300000, 0x100000, false},
        {&tgui9400cxi_device, 0x34, 0x400000, 0x200000, true}, // the 9400CXi keeps its window
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dev->name << " " << std::hex << (int)c.cr21);
        add(*c.dev);
        chained();
        gc(6, 0x05);
        crtc(0x21, c.cr21);
        EXPECT_EQ(crtc_read(0x21), c.cr21);
        EXPECT_EQ(card->linear_base, c.base);
        EXPECT_EQ(card->linear_size, c.size);
        EXPECT_EQ(card->linear_mapping.enable, 1);
        EXPECT_EQ(card->linear_mapping.base, c.base);
        EXPECT_EQ(svga->window_mapping.enable, c.window ? 1 : 0);
        EXPECT_EQ(card->accel_mapping.enable, 1);
        // The offset lies above 64 KB, so the write also shows that the aperture ignores the banks
        // and still applies the chain-4 placement.
        mem_writeb_phys(c.base + 0x12345, 0x5C);
        EXPECT_EQ(vram()[chain4(0x12345)], 0x5C);
        EXPECT_EQ(mem_readb_phys(c.base + 0x12345), 0x5C);
        crtc(0x21, 0x00);
        EXPECT_EQ(card->linear_mapping.enable, 0);
        EXPECT_EQ(svga->window_mapping.enable, 1);
    }
}

TEST_F(Tgui, PciSpaceOfThe9440)
{
    PCI = 1;
    // The bus and the current slot must be ready before the card is added, since the card
    // registers its configuration handlers during add().
    pci_init(1);
    pci_slot(7);
    add(tgui9440_device);
    auto cfg = [](int reg) { return pci_card_read[7](0, reg, pci_priv[7]); };
    auto cfg_write = [](int reg, uint8_t v) { pci_card_write[7](0, reg, v, pci_priv[7]); };
    // Vendor 1023h and device 9440h, each stored low byte first.
    const uint8_t id[4] = {0x23, 0x10, 0x40, 0x94};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(cfg(i), id[i]);
    EXPECT_EQ(cfg(0x0B), 0x03);
    EXPECT_EQ(cfg(0x30), 0x01);
    EXPECT_EQ(cfg(0x44), 0x00);
    cfg_write(0x13, 0xE1);
    cfg_write(0x12, 0xA0);
    EXPECT_EQ(card->linear_base, 0xE1A00000u);
    EXPECT_EQ(cfg(0x12), 0xA0);
    EXPECT_EQ(cfg(0x13), 0xE1);
    // E1h gives 01 for the top two bits and A0h gives Ah for the low four, hence 4Ah.
    EXPECT_EQ(svga->crtc_regs[0x21], 0x4A); // bits 6-7 from 13h, bits 0-3 from 12h
    EXPECT_EQ(card->linear_size, 0x200000u);
    // Taken as on a machine without PCI, 6Ah would mean 10 + 16 = 26 MB, so an unchanged E1A00000h
    // shows that the register is not used for the base here.
    crtc(0x21, 0x6A); // linear mode; on PCI the base stays the configured one
    EXPECT_EQ(card->linear_base, 0xE1A00000u);
    EXPECT_EQ(card->linear_mapping.base, 0xE1A00000u);
    EXPECT_EQ(card->linear_mapping.enable, 1);
}

// ---------------------------------------------------------------------------------------------
// 9400CXi extended write modes

class TguiCxi : public Tgui {
protected:
    // Every test in this class starts with a 2 MB linear aperture at LINEAR and chain-4 writes.
    // The chip keeps its banked window open as well, so both paths can be compared.
    void SetUp() override
    {
        Tgui::SetUp();
        add(tgui9400cxi_device);
        chained();
        crtc(0x21, 0x34);
    }
};

// One CPU byte becomes eight pixels, highest bit first, in the group of eight that holds the
// address: a write to 13h covers 10h-17h. A5h is 10100101, so with foreground 0Fh and background
// 00h the result is 0F 00 0F 00 00 0F 00 0F.
TEST_F(TguiCxi, ColourExpansionModes)
{
    struct Case {
        const char *name;
        uint8_t mode;
        uint8_t mask;
        std::vector<uint8_t> want; // pixels 10h-17h, which start as EEh
    } cases[] = {
        {"8-bit expansion", 0x02, 0xFF, {0x0F, 0x00, 0x0F, 0x00, 0x00, 0x0F, 0x00, 0x0F}},
        {"masked", 0x02, 0xF0, {0x0F, 0x00, 0x0F, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"16-bit expansion", 0x03, 0xFF, {0x0F, 0x01, 0x0F, 0x01, 0x00, 0x1F, 0x00, 0x1F}},
        {"8-bit transparent", 0x06, 0xFF, {0x0F, 0xEE, 0x0F, 0xEE, 0xEE, 0x0F, 0xEE, 0x0F}},
        {"16-bit transparent", 0x07, 0xFF, {0x0F, 0xEE, 0x0F, 0xEE, 0xEE, 0x1F, 0xEE, 0x1F}},
        {"plain write without bits 1 and 3", 0x04, 0xFF, {0xEE, 0xEE, 0xEE, 0xA5, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t p = 0; p < 0x40; p++)
            vram()[chain4(p)] = 0xEE;
        // Bit 1 turns expansion on, bit 0 selects 16-bit colours and bit 2 leaves clear bits
        // undrawn. Bit 2 alone, as in 04h, has no effect and the byte is stored at 13h itself.
        gc(0x10, c.mode);
        gc(0x11, 0x00); // background 0100h
        gc(0x12, 0x01);
        gc(0x14, 0x0F); // foreground 1F0Fh
        gc(0x15, 0x1F);
        gc(0x17, c.mask);
        mem_writeb_phys(LINEAR + 0x13, 0xA5);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(pixel(0x10 + (uint32_t)i), c.want[(size_t)i]) << "pixel " << i;
        // The neighbours on both sides must keep EEh, which shows that the group does not spill
        // over its borders.
        EXPECT_EQ(pixel(0x0F), 0xEE);
        EXPECT_EQ(pixel(0x18), 0xEE);
    }
}

TEST_F(TguiCxi, WordWriteExpandsSixteenPixels)
{
    for (uint32_t p = 0; p < 0x40; p++)
        vram()[chain4(p)] = 0xEE;
    gc(0x10, 0x02);
    gc(0x11, 0x00);
    gc(0x14, 0x0F);
    gc(0x17, 0xFF);
    gc(0x18, 0x0F);
    // The group is now 16 pixels wide, so address 2Ah is rounded down to 20h. GC 17h masks the
    // first eight pixels and GC 18h the second eight, where 0Fh protects pixels 28h-2Bh.
    mem_writew_phys(LINEAR + 0x2A, 0x0FF0); // first byte F0h, then 0Fh (mask 0Fh)
    const uint8_t want[16] = {0x0F, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0x0F, 0x0F, 0x0F, 0x0F};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(pixel(0x20 + (uint32_t)i), want[i]) << "pixel " << i;
}

TEST_F(TguiCxi, ReadLatchesAGroupThatBlockWriteCopies)
{
    for (uint32_t p = 0; p < 16; p++)
        vram()[chain4(0x40 + p)] = (uint8_t)(0xA0 + p);
    // Sixteen chained pixels occupy 64 bytes of memory, from 100h to 13Fh. The byte at 140h is the
    // placement of pixel 50h, the first one after the group.
    vram()[chain4(0x40) + 64] = 0x5E;
    gc(0x10, 0x0A); // extended reads, block writes
    EXPECT_EQ(mem_readb_phys(LINEAR + 0x47), 0x5E); // the byte past the latched group
    // The address is rounded down to 100h and the CPU's 00h is ignored, as the data comes from the
    // latch.
    mem_writeb_phys(LINEAR + 0x105, 0x00);
    for (uint32_t p = 0; p < 16; p++)
        EXPECT_EQ(pixel(0x100 + p), 0xA0 + p) << p;
    // The banked window reads and writes the same way.
    gc(6, 0x05);
    // Nothing has been read through a window since the first latch, so this write repeats the same
    // sixteen bytes, now at 200h.
    mem_writeb_phys(0xA0000 + 0x203, 0x00);
    for (uint32_t p = 0; p < 16; p++)
        EXPECT_EQ(pixel(0x200 + p), 0xA0 + p) << p;
}

TEST_F(TguiCxi, ExtendedWritesBeyondMemoryAreDropped)
{
    config_set_int(0, tgui9400cxi_device.name, "memory", 1);
    // Replaces the 2 MB card from SetUp, which is why the mode and the aperture are programmed
    // again. The aperture still spans 2 MB while memory ends at 1 MB, so the upper half has
    // nothing behind it.
    add(tgui9400cxi_device);
    config_set_int(0, tgui9400cxi_device.name, "memory", 2);
    chained();
    crtc(0x21, 0x34);
    gc(0x10, 0x0A);
    for (uint32_t p = 0; p < 16; p++)
        vram()[chain4(0x40 + p)] = (uint8_t)(0xA0 + p);
    mem_readb_phys(LINEAR + 0x40); // latches A0h-AFh
    EXPECT_EQ(mem_readb_phys(LINEAR + 0x100010), 0xFF);
    mem_writeb_phys(LINEAR + 0x100010, 0x00); // no memory there: the latch is not written
    // Had the address wrapped at 1 MB, A0h-AFh would have appeared here at pixels 10h-1Fh.
    for (uint32_t p = 0; p < 16; p++)
        EXPECT_EQ(pixel(0x10 + p), 0x00);
}

// ---------------------------------------------------------------------------------------------
// 9440 cursor

TEST_F(Tgui, CursorRegistersAndPixels)
{
    add(tgui9440_device);
    crtc(0x40, 0x34);
    crtc(0x41, 0x01);
    crtc(0x42, 0x20);
    crtc(0x43, 0x02);
    crtc(0x44, 0x04); // 1000h
    crtc(0x45, 0x00);
    crtc(0x46, 0x00);
    crtc(0x47, 0x02);
    crtc(0x50, 0x81);
    EXPECT_EQ(svga->hwcursor.x, 0x134);
    EXPECT_EQ(svga->hwcursor.y, 0x220);
    EXPECT_EQ(svga->hwcursor.yoff, 2);
    // The address register counts 1 KB units, so 04h is 1000h. The row offset of 2 then skips two
    // rows of 8 bytes each, 4 of AND mask and 4 of XOR mask.
    EXPECT_EQ(svga->hwcursor.addr, 0x1000 + 16);
    EXPECT_EQ(svga->hwcursor.ena, 0x80);
    EXPECT_EQ(svga->hwcursor.ysize, 64);
    crtc(0x50, 0x80);
    EXPECT_EQ(svga->hwcursor.ysize, 32);

    // AND mask and XOR mask, big-endian, through the chain-4 placement.
    auto put = [&](uint32_t addr, uint32_t v) {
        for (int i = 0; i < 4; i++)
            vram()[chain4(addr + (uint32_t)i)] = (uint8_t)(v >> (24 - 8 * i));
    };
    struct Case {
        int xoff;
    } cases[] = {{0}, {2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xoff);
        put(0x2000, 0x3FFFFFFF); // pixels 0, 1 drawn
        put(0x2004, 0x60000000); // pixel 0: AND 0 XOR 0 black, 1: AND 0 XOR 1 white, 2: invert
        // The drawing function works from the latched copy, so the test fills that copy directly
        // and needs no frame to run.
        svga->hwcursor_latch = svga->hwcursor;
        svga->hwcursor_latch.x = 20;
        svga->hwcursor_latch.xoff = c.xoff;
        svga->hwcursor_latch.addr = 0x2000;
        uint32_t *line = buffer32->line[9];
        for (int x = 0; x < 200; x++)
            line[x] = 0x123456;
        tgui_hwcursor_draw(svga, 9);
        const int col0 = 32 + 20 - c.xoff; // column of cursor pixel 0
        auto at = [&](int i) { return line[col0 + i] & 0xFFFFFF; };
        if (c.xoff == 0) {
            EXPECT_EQ(at(0), 0x000000u);
            EXPECT_EQ(at(1), 0xFFFFFFu);
        } else {
            EXPECT_EQ(at(0), 0x123456u); // left of x: cut off
            EXPECT_EQ(at(1), 0x123456u);
        }
        // AND 1 with XOR 1 inverts the background: 123456h becomes EDCBA9h. Pixel 3 has AND 1 with
        // XOR 0 and stays as it was.
        EXPECT_EQ(at(2), 0xEDCBA9u);
        EXPECT_EQ(at(3), 0x123456u);
        EXPECT_EQ(at(31), 0x123456u);
        // Each drawn line moves the latched address on by one row, 8 bytes, ready for the next
        // call.
        EXPECT_EQ(svga->hwcursor_latch.addr, 0x2008);
    }
}

TEST_F(Tgui, CursorShowsInTheFrame)
{
    add(tgui9440_device);
    vga_test::set_mode(vga_test::mode13);
    vga_test::set_dac(0, 0x10, 0x10, 0x10);
    for (uint32_t a = 0; a < 64 * 8; a += 8) {
        for (int i = 0; i < 4; i++) {
            vram()[chain4(0x4000 + a + (uint32_t)i)] = 0x00;     // AND: draw every pixel
            vram()[chain4(0x4000 + a + 4 + (uint32_t)i)] = 0xFF; // XOR: white
        }
    }
    crtc(0x40, 50);
    crtc(0x42, 10);
    crtc(0x44, 0x10); // 4000h
    crtc(0x50, 0x80);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    // The frame must be finished before buffer32 is read. The 32 added to each column is the left
    // border; colour 0 was set to 10h in each 6-bit channel, which shows as 40h.
    video_wait_for_blit();
    EXPECT_EQ(buffer32->line[10][32 + 50] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(buffer32->line[10 + 31][32 + 50 + 31] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(buffer32->line[10 + 32][32 + 50] & 0xFFFFFF, 0x404040u); // a 32-line cursor
    EXPECT_EQ(buffer32->line[10][32 + 50 + 32] & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(buffer32->line[9][32 + 50] & 0xFFFFFF, 0x404040u);
}

TEST_F(Tgui, ClocksOfThe9440)
{
    add(tgui9440_device);
    outb(0x43C8, 0x80 | 42); // m = 42, n bit 0
    outb(0x43C9, 0x13);      // n bits 1-4 = 3, k = 1
    EXPECT_EQ(card->clock_m, 42);
    EXPECT_EQ(card->clock_n, 7);
    EXPECT_EQ(card->clock_k, 1);
    outb(0x3C2, 0x6B); // clock select from the synthesiser
    // The frequency is (m + 8) x 14.31818 MHz / ((n + 2) << k), so 50 / 18 of the crystal, about
    // 39.77 MHz. The dot clock is a period, CPU cycles per dot with 32 fraction bits, so the
    // frequency is the divisor.
    const double hz = 50 * 14318180.0 / ((7 + 2) << 1);
    EXPECT_NEAR(svga->dot_clock, (double)cpuclock * 4294967296.0 / hz, 1.0);
    // Bit 3 halves the frequency, which doubles the stored period; the tolerance doubles with it.
    gc(0x0F, 0x08);
    svga_recalctimings(svga);
    EXPECT_NEAR(svga->dot_clock, 2 * (double)cpuclock * 4294967296.0 / hz, 2.0);
}

// ---------------------------------------------------------------------------------------------
// Graphics engine

class TguiGer : public Tgui {
protected:
    void SetUp() override
    {
        Tgui::SetUp();
        add(tgui9440_device);
        chained();
        crtc(0x21, 0x34); // linear mode: the GER registers and CPU data
    }
    static void w8(int off, uint8_t v) { mem_writeb_phys(GER + (uint32_t)off, v); }
    static void w16(int off, uint16_t v) { mem_writew_phys(GER + (uint32_t)off, v); }
    // Reads a register; the read waits until the queue has drained.
    static uint8_t drain() { return mem_readb_phys(GER + 0x22); }
    // Defaults describe a one-pixel source copy, so a test names just the fields it needs. Flag
    // 0004h takes the source from video memory, and without it the source is CPU data; 0040h makes
    // the source monochrome.
    struct Blt {
        uint16_t flags = 0, fg = 0, bg = 0;
        uint8_t rop = 0xCC, format = 0, offset = 0, command = 1;
        uint16_t src_x = 0, src_y = 0, dst_x = 0, dst_y = 0, w = 1, h = 1;
    };
    // Writes each field, defaults included, so nothing carries over from an earlier transfer. The
    // command goes last because it starts the work with the values present at that moment.
    static void start(const Blt &b)
    {
        w8(0x22, b.format);
        w8(0x27, b.rop);
        w16(0x28, b.flags);
        w8(0x2B, b.offset);
        w16(0x2C, b.fg);
        w16(0x30, b.bg);
        w16(0x38, b.dst_x);
        w16(0x3A, b.dst_y);
        w16(0x3C, b.src_x);
        w16(0x3E, b.src_y);
        // The size registers hold the count minus one, so w and h must be at least 1: a 0 would
        // wrap to FFFFh.
        w16(0x40, (uint16_t)(b.w - 1));
        w16(0x42, (uint16_t)(b.h - 1));
        w8(0x24, b.command);
    }
    // 8-bit pixel (x, y) at pitch 512.
    uint8_t px(int x, int y) const { return pixel((uint32_t)(y * 512 + x)); }
    void set_px(int x, int y, uint8_t v) { vram()[chain4((uint32_t)(y * 512 + x))] = v; }
};

TEST_F(TguiGer, RegistersReadBackAfterTheQueueDrains)
{
    w16(0x38, 0x1234);
    w8(0x2B, 0xFF);
    w8(0x90, 0x5A);
    EXPECT_EQ(mem_readw_phys(GER + 0x38), 0x1234);
    // Register 2Bh keeps three bits, enough for an offset of 0-7 within a byte.
    EXPECT_EQ(mem_readb_phys(GER + 0x2B), 0x07);
    EXPECT_EQ(mem_readb_phys(GER + 0x90), 0x5A);
    EXPECT_EQ(mem_readb_phys(GER + 0x26), 0xFF);
    EXPECT_EQ(mem_readb_phys(GER + 0x20), 0x00); // idle
    EXPECT_EQ(mem_readb_phys(0xBFE00), 0xFF);    // below the registers
    // Offset 38h in the block below must not alias onto the destination register, whose low byte
    // is still 34h from the first write.
    mem_writeb_phys(0xBFE38, 0x99);
    EXPECT_EQ(mem_readb_phys(GER + 0x38), 0x34);
}

// Block transfers from video memory and fills, against a model of each destination pixel.
TEST_F(TguiGer, BlockTransfers)
{
    // The three formulas serve both to fill memory and to predict results. They take absolute
    // coordinates, which is why the expectations add SX, SY or DX, DY; for the pattern this also
    // fixes its 8 x 8 tile to the screen and not to the rectangle.
    auto src = [](int x, int y) { return (uint8_t)(0x40 + x * 3 + y * 17); };
    auto dst = [](int x, int y) { return (uint8_t)(0xC3 ^ (x + 2 * y)); };
    auto pat = [](int x, int y) { return (uint8_t)(0x10 * (y & 7) + (x & 7)); };
    constexpr int SX = 4, SY = 2, DX = 100, DY = 30, W = 20, H = 6;
    struct Case {
        const char *name;
        Blt b;
        std::function<uint8_t(int, int)> expect; // at (x, y) of the destination rectangle
    } cases[] = {
        {"solid fill", [] { Blt b; b.flags = 0x4000, b.rop = 0xF0, b.fg = 0x1234, b.dst_x = DX, b.dst_y = DY, b.w = W, b.h = H; return b; }(),
         [](int, int) { return (uint8_t)0x34; }},
        {"copy", [] { Blt b; b.flags = 0x0004, b.src_x = SX, b.src_y = SY, b.dst_x = DX, b.dst_y = DY, b.w = W, b.h = H; return b; }(),
         [&](int x, int y) { return src(SX + x, SY + y); }},
        {"copy backwards", [] {
             Blt b; // from the bottom right corner
             // Bits 0300h reverse both directions, so the coordinates name the last pixel and not
             // the first.
             b.flags = 0x0304, b.src_x = SX + W - 1, b.src_y = SY + H - 1, b.dst_x = DX + W - 1, b.dst_y = DY + H - 1;
             b.w = W, b.h = H;
             return b;
         }(),
         [&](int x, int y) { return src(SX + x, SY + y); }},
        {"source XOR destination", [] { Blt b; b.flags = 0x0004, b.rop = 0x66, b.src_x = SX, b.src_y = SY, b.dst_x = DX, b.dst_y = DY, b.w = W, b.h = H; return b; }(),
         [&](int x, int y) { return (uint8_t)(src(SX + x, SY + y) ^ dst(DX + x, DY + y)); }},
        {"colour pattern XOR destination", [] { Blt b; b.flags = 0x0004, b.rop = 0x5A, b.dst_x = DX, b.dst_y = DY, b.w = W, b.h = H; return b; }(),
         [&](int x, int y) { return (uint8_t)(pat(DX + x, DY + y) ^ dst(DX + x, DY + y)); }},
        {"monochrome pattern", [] { Blt b; b.flags = 0x0024, b.rop = 0xF0, b.fg = 0x77, b.bg = 0x11, b.dst_x = DX, b.dst_y = DY, b.w = W, b.h = H; return b; }(),
         // Pattern byte r (rows 0-7) holds r: bit (column) of the row's byte picks the colour.
         [&](int x, int y) { return (uint8_t)(((((DY + y) & 7) >> ((DX + x) & 7)) & 1) ? 0x77 : 0x11); }},
        {"transparent source", [] {
             Blt b; // source pixels of the background colour leave the destination alone
             // The background is 40h + 12 + 34 = 6Eh, the source value at (4, 2). Across the
             // rectangle the sum grows by at most 142, so no other source pixel has that value and
             // exactly one stays transparent.
             b.flags = 0x1004, b.bg = 0x40 + SX * 3 + SY * 17, b.src_x = SX, b.src_y = SY, b.dst_x = DX, b.dst_y = DY;
             b.w = W, b.h = H;
             return b;
         }(),
         [&](int x, int y) { return (x == 0 && y == 0) ? dst(DX, DY) : src(SX + x, SY + y); }},
        {"other command", [] { Blt b; b.flags = 0x4000, b.rop = 0xF0, b.fg = 0x99, b.command = 2, b.dst_x = DX, b.dst_y = DY, b.w = W, b.h = H; return b; }(),
         [&](int x, int y) { return dst(DX + x, DY + y); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 160; x++) {
                set_px(x, y, (x < 60 && y < 20) ? src(x, y) : dst(x, y));
            }
        // Loads the pattern registers 80h-BFh row by row. The first eight bytes come out as 0-7,
        // and these are the rows the monochrome case uses.
        for (int i = 0; i < 64; i++)
            w8(0x80 + i, pat(i & 7, i >> 3));
        start(c.b);
        drain();
        int bad = 0;
        // The scan goes one pixel beyond the rectangle on each side, so drawing outside it is
        // caught as well.
        for (int y = DY - 1; y <= DY + H; y++)
            for (int x = DX - 1; x <= DX + W; x++) {
                const bool in = x >= DX && x < DX + W && y >= DY && y < DY + H;
                const uint8_t want = in ? c.expect(x - DX, y - DY) : dst(x, y);
                // All mismatches are counted, but the text is printed for the first five.
                if (px(x, y) != want && bad++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << (int)px(x, y) << " want "
                                  << (int)want;
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(TguiGer, SixteenBitFill)
{
    Blt b;
    b.format = 0x01, b.flags = 0x4000, b.rop = 0xF0, b.fg = 0xBEEF, b.dst_x = 3, b.dst_y = 2, b.w = 5, b.h = 2;
    start(b);
    drain();
    // 16 bits per pixel: pitch 256 pixels, two adjacent bytes each.
    for (int y = 1; y <= 4; y++)
        for (int x = 2; x <= 8; x++) {
            const bool in = x >= 3 && x < 8 && y >= 2 && y < 4;
            // 256 pixels of two bytes make the same 512-byte rows as the 8-bit cases, and BEEFh is
            // stored with EFh first.
            const uint32_t b0 = (uint32_t)(y * 256 + x) * 2;
            EXPECT_EQ(pixel(b0), in ? 0xEF : 0) << x << "," << y;
            EXPECT_EQ(pixel(b0 + 1), in ? 0xBE : 0) << x << "," << y;
        }
}

TEST_F(TguiGer, MonochromeCpuDataSkipsTheOffsetOfEveryRow)
{
    Blt b; // 10 x 2, rop CCh uses the source: waits for data
    b.flags = 0x0040, b.fg = 0x0F, b.bg = 0x01, b.offset = 3, b.dst_x = 8, b.dst_y = 4, b.w = 10, b.h = 2;
    start(b);
    // Checked without a drain, so the flag must already be up when the command write returns.
    // Otherwise the next aperture write could go to memory instead of the engine.
    EXPECT_EQ(card->cpu_data_wait.load(), 1);
    // A row needs 3 skipped bits plus 10 pixels, 13 in all, and is padded to a 16-bit word. The
    // next row starts with fresh data and skips its first three bits again. Both words go to the
    // same address, as their order is what counts.
    mem_writew_phys(LINEAR, 0x70F6); // bytes F6h 70h: 111, then 1011001110, the rest dropped
    mem_writew_phys(LINEAR, 0xC0E7); // bytes E7h C0h: 111, then 0011111000
    drain();
    EXPECT_EQ(card->cpu_data_wait.load(), 0);
    const char *rows[2] = {"1011001110", "0011111000"};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(px(8 + x, 4 + y), rows[y][x] == '1' ? 0x0F : 0x01) << x << "," << y;
    EXPECT_EQ(px(18, 4), 0x00);
    // The aperture writes go to memory again.
    mem_writeb_phys(LINEAR + 0x33, 0x44);
    EXPECT_EQ(pixel(0x33), 0x44);
}

TEST_F(TguiGer, ColourCpuData)
{
    Blt b; // 6 x 2 pixels, 8 bits: dword writes
    b.flags = 0x0000, b.dst_x = 0, b.dst_y = 10, b.w = 6, b.h = 2;
    start(b);
    EXPECT_EQ(card->cpu_data_wait.load(), 1);
    mem_writel_phys(LINEAR, 0x04030201);
    // Colour rows are not padded: bytes 05h and 06h finish the first row, and 07h from the same
    // dword begins the second.
    mem_writel_phys(LINEAR, 0x08070605);
    mem_writel_phys(LINEAR, 0x0C0B0A09);
    drain();
    EXPECT_EQ(card->cpu_data_wait.load(), 0);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(px(i % 6, 10 + i / 6), i + 1) << i;
}

// The flags ask for CPU data, but operation F0h uses the pattern alone. The engine must not wait,
// or the next ordinary aperture write would be swallowed as source data.
TEST_F(TguiGer, CpuSourceCommandWithoutSourceRopDrawsAtOnce)
{
    Blt b;
    b.flags = 0x0000, b.rop = 0xF0, b.dst_x = 5, b.dst_y = 5, b.w = 4, b.h = 3;
    for (int i = 0; i < 64; i++)
        w8(0x80 + i, 0xAB);
    start(b);
    drain();
    EXPECT_EQ(card->cpu_data_wait.load(), 0);
    for (int y = 5; y < 8; y++)
        for (int x = 5; x < 9; x++)
            EXPECT_EQ(px(x, y), 0xAB);
    mem_writeb_phys(LINEAR + 1, 0x66); // an ordinary write
    EXPECT_EQ(pixel(1), 0x66);
}

} // namespace

namespace {

TEST_F(Tgui, ExtendedTimingRegisters)
{
    struct Case {
        const char *name;
        const device_t *dev;
        // Each case changes a few registers on top of mode 13h, and check compares the timing
        // before and after. Differences are tested instead of fixed numbers, except for the two
        // clock cases.
        std::function<void()> program;
        std::function<void(const svga_t &base, const svga_t &now)> check;
    } cases[] = {
        {"row offset overflow", &tgui9440_device, [] { crtc(0x29, 0x10); },
         [](const svga_t &b, const svga_t &s) { EXPECT_EQ(s.row_offset, b.row_offset + 256); }},
        {"start address bits 16-18", &tgui9440_device,
         [] {
             crtc(0x1E, 0xA0);
             crtc(0x27, 0x03);
         },
         [](const svga_t &b, const svga_t &s) { EXPECT_EQ(s.start_address, b.start_address | 0x70000); }},
        {"high-resolution 256 colours", &tgui9440_device, [] { crtc(0x2A, 0x40); },
         [](const svga_t &b, const svga_t &s) {
             EXPECT_EQ(s.start_address, b.start_address * 2);
             EXPECT_EQ(s.pixel_double, 0);
             EXPECT_EQ(s.render, svga_render_8bpp_highres);
         }},
        {"interlace halves the 9400CXi's row offset", &tgui9400cxi_device, [] { crtc(0x1E, 0x04); },
         [](const svga_t &b, const svga_t &s) {
             EXPECT_NE(s.interlaced, 0);
             EXPECT_EQ(s.row_offset, b.row_offset / 2);
         }},
        {"9400CXi clock 3: 36 MHz", &tgui9400cxi_device, [] { outb(0x3C2, 0x6F); },
         [](const svga_t &, const svga_t &s) {
             EXPECT_NEAR(s.dot_clock, (double)cpuclock * 4294967296.0 / 36e6, 1.0);
         }},
        {"9400CXi clock 7: 40 MHz", &tgui9400cxi_device,
         [] {
             // Reading 0Bh selects the new copy of register 0Dh. Its bit 0 then extends the two
             // clock select bits: 4 + 3 = clock 7.
             seq_read(0x0B);
             seq(0x0D, 0x01);
             outb(0x3C2, 0x6F);
         },
         [](const svga_t &, const svga_t &s) {
             EXPECT_NEAR(s.dot_clock, (double)cpuclock * 4294967296.0 / 40e6, 1.0);
         }},
        {"9400CXi doubled character clock", &tgui9400cxi_device, [] { gc(0x0F, 0x08); },
         [](const svga_t &b, const svga_t &s) {
             EXPECT_EQ(s.char_total, b.char_total * 2);
             EXPECT_EQ(s.display_width, b.display_width * 2);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        add(*c.dev);
        vga_test::set_mode(vga_test::mode13);
        svga_recalctimings(svga);
        // A full copy, because the live structure is about to be recalculated. It serves for
        // comparing values and is never used as a device.
        const svga_t base = *svga;
        c.program();
        svga_recalctimings(svga);
        c.check(base, *svga);
    }
}

TEST_F(Tgui, TrueColourWidthOfThe9440)
{
    add(tgui9440_device);
    vga_test::set_mode(vga_test::mode13);
    // Sets the depth directly instead of going through the hidden DAC register, as the width
    // calculation is what is under test.
    svga->bpp = 24;
    svga_recalctimings(svga);
    // Register 1 holds the number of characters minus one; the usual 4Fh of mode 13h gives 80 x 8
    // = 640.
    EXPECT_EQ(svga->display_width, (svga->crtc_regs[1] + 1) * 8);
}

} // namespace

namespace {

// More CPU data than the queue holds: the producer waits for the worker and nothing is lost.
TEST_F(TguiGer, CpuDataBeyondTheQueueSize)
{
    // 70000 pixels, each sent as a write of its own. The width stays below the 512-pixel pitch, so
    // rows do not overlap.
    constexpr int W = 500, H = 140;
    Blt b;
    b.flags = 0x0000, b.dst_x = 0, b.dst_y = 0, b.w = W, b.h = H;
    start(b);
    for (int i = 0; i < W * H; i++)
        mem_writeb_phys(LINEAR, (uint8_t)(i * 7 + i / 251));
    drain();
    EXPECT_EQ(card->cpu_data_wait.load(), 0);
    int bad = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int i = y * W + x;
            bad += px(x, y) != (uint8_t)(i * 7 + i / 251);
        }
    EXPECT_EQ(bad, 0);
}

} // namespace
