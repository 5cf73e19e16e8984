// ET4000/W32p: availability and the BIOS kind, extended registers and banks, window placement
// with the MMU and linear apertures, PCI space, the hardware cursor, and the accelerator fed
// through the MMU aperture (fills, copies in both directions, ROPs, mixes, CPU data, read-back,
// 24-bit wraps and lines), checked against video memory.
#include "video/vid_et4000w32.h"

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
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

void seq(int reg, uint8_t v)
{
    outb(0x3C4, (uint8_t)reg);
    outb(0x3C5, v);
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
// The index goes to base and the data to base + 1. The base is a parameter because several port
// pairs reach the same registers.
void ext(int reg, uint8_t v, uint16_t base = 0x217A)
{
    outb(base, (uint8_t)reg);
    outb((uint16_t)(base + 1), v);
}
uint8_t ext_read(int reg, uint16_t base = 0x217A)
{
    outb(base, (uint8_t)reg);
    return inb((uint16_t)(base + 1));
}

class RomDir {
public:
    // Points the global ROM path at a fresh temporary folder, so the tests see the images they put
    // there and none from the machine they run on.
    RomDir()
    {
        char tmpl[] = "/tmp/tavo_w32p_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
    }
    ~RomDir()
    {
        // Reset before the folder is removed, so the global path doesn't name a deleted directory.
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void put(const std::string &name, const std::vector<uint8_t> &data) const
    {
        // Creates parent folders as well, so a name may contain a subdirectory. put replaces an
        // existing file, which lets a test swap the BIOS between cards.
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
    // Public, so that a test can delete a ROM file itself.
    fs::path dir;
};

// A 32 KB BIOS image whose PCI data structure names device 3206h (PCI) or another device.
std::vector<uint8_t> bios_image(bool pci, uint32_t pcir = 0x40)
{
    std::vector<uint8_t> rom(0x8000, 0);
    // 55h AAh is the signature of an option ROM. The first byte also serves the tests as a sign
    // that the BIOS is visible at an address.
    rom[0] = 0x55;
    rom[1] = 0xAA;
    // Bytes 18h-19h hold the little-endian pointer to the PCI data structure.
    rom[0x18] = (uint8_t)pcir;
    rom[0x19] = (uint8_t)(pcir >> 8);
    // With pcir = 7FFCh the structure would end at 8003h, past the 8000h bytes of the image. It is
    // then left out, but the pointer stays, which gives an image with a dangling pointer.
    if (pcir + 7 < rom.size()) {
        memcpy(&rom[pcir], "PCIR", 4);
        // The vendor and device numbers are little-endian: 0Ch 10h is 100Ch, and 06h 32h is 3206h;
        // the other kind ends in 31h and reads 3106h.
        rom[pcir + 4] = 0x0C;
        rom[pcir + 5] = 0x10;
        rom[pcir + 6] = 0x06;
        rom[pcir + 7] = pci ? 0x32 : 0x31;
    }
    return rom;
}

constexpr uint32_t MMU = 0xB8000; // the MMU aperture with CRTC 36h = 28h and GC 6 = 04h
// The accelerator registers sit at the top of the aperture, at B8000h + 7F80h = BFF80h.
constexpr uint32_t ACL = MMU + 0x7F80;

class W32p : public tavo_test::MachineTest {
protected:
    RomDir roms;
    // Both pointers are borrowed and null until a test calls add(). They go stale when the devices
    // are closed.
    et4000w32p_t *card = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        // SetUp stops short of adding the card. A test can first change PCI, the memory size or
        // the BIOS image, all of which matter when the device is created, and then call add().
        PCI = 0;
        device_init();
        video_test::start_capture();
        roms.put("et4000w32.bin", bios_image(true));
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        // PCI is a global, so it is put back for the tests that follow.
        PCI = 0;
    }
    void add()
    {
        // Calling add() again first closes the card already there, so two of them never claim the
        // same ports.
        if (card)
            device_close_all();
        card = static_cast<et4000w32p_t *>(device_add(&et4000w32p_device));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        // Colour addressing puts the CRTC at 3D4h, where the crtc helpers expect it.
        outb(0x3C2, 0x63);
    }
    // 256-colour packed mode with the 64 KB window at A0000h and the MMU aperture at B8000h.
    void packed_with_mmu()
    {
        // 0Eh turns on chain-4, and the bit mask FFh further down lets every CPU bit through.
        // Together they make a write to the window store exactly that byte in video memory.
        seq(4, 0x0E);
        gc(5, 0x40);
        gc(8, 0xFF);
        crtc(0x36, 0x28);
        gc(6, 0x05);
    }
    static void acl8(uint32_t off, uint8_t v) { mem_writeb_phys(MMU + off, v); }
    // Wider values go out as single bytes, lowest first. The order counts for the destination
    // address, whose top byte starts the accelerator and so has to come last.
    static void acl16(uint32_t off, uint16_t v)
    {
        acl8(off, (uint8_t)v);
        acl8(off + 1, (uint8_t)(v >> 8));
    }
    static void acl32(uint32_t off, uint32_t v)
    {
        acl16(off, (uint16_t)v);
        acl16(off + 2, (uint16_t)(v >> 16));
    }
    // Reads an accelerator register; the read waits until the queue has drained.
    static uint8_t drain() { return mem_readb_phys(ACL); }
    uint8_t *vram() const { return svga->vram; }
};

// ---------------------------------------------------------------------------------------------
// Device, registers, banks

TEST_F(W32p, AvailableOnlyWithItsBios)
{
    EXPECT_EQ(et4000w32p_device.available(), 1);
    // Availability is worked out from the folder at each call, so removing the file is enough to
    // change the answer.
    fs::remove(roms.dir / "et4000w32.bin");
    EXPECT_EQ(et4000w32p_device.available(), 0);
}

// The image kind decides whether the card takes the PCI slot, what bits 5-7 of register EFh read,
// and whether the ROM shows at C0000h before anyone enables it.
TEST_F(W32p, BiosKindDecidesThePciSpace)
{
    struct Case {
        std::vector<uint8_t> image;
        int pci_card;
    } cases[] = {
        {bios_image(true), 1},
        {bios_image(false), 0},
        {bios_image(true, 0x7FFC), 0}, // pointer past the end of the image: not a PCI image
    };
    for (const auto &c : cases) {
        // The bus and its slot are set up before add(), because the card registers its
        // configuration handlers while it is being created.
        PCI = 1;
        pci_init(1);
        pci_slot(4);
        roms.put("et4000w32.bin", c.image);
        add();
        EXPECT_EQ(card->pci_card, c.pci_card);
        EXPECT_EQ(pci_card_read[4] != nullptr, c.pci_card == 1);
        EXPECT_EQ(ext_read(0xEF) & 0xE0, c.pci_card ? 0xE0 : 0x60);
        // A PCI image keeps its ROM hidden until the ROM base register enables it.
        EXPECT_EQ(mem_readb_phys(0xC0000), c.pci_card ? 0xFF : 0x55);
        device_close_all();
        // Cleared after the close so that the next add() doesn't close the devices a second time.
        card = nullptr;
    }
}

TEST_F(W32p, ExtendedRegistersReadBack)
{
    add();
    outb(0x3CD, 0x23);
    // 3CBh adds the upper bank bits with the same split of nibbles: write bank 13h gives 130000h
    // and read bank 12h gives 120000h.
    outb(0x3CB, 0x11);
    EXPECT_EQ(svga->write_bank, 0x130000u);
    EXPECT_EQ(svga->read_bank, 0x120000u);
    EXPECT_EQ(inb(0x3CD), 0x23);
    EXPECT_EQ(inb(0x3CB), 0x11);
    outb(0x3CD, 0x45); // the high bank bits stay
    EXPECT_EQ(svga->write_bank, 0x150000u);
    EXPECT_EQ(svga->read_bank, 0x140000u);

    crtc(0x33, 0x05);
    crtc(0x3F, 0x81);
    EXPECT_EQ(crtc_read(0x33), 0x05);
    EXPECT_EQ(crtc_read(0x3F), 0x81);
    // 73h & 3Fh = 33h.
    outb(0x3D4, 0x73); // six index bits
    EXPECT_EQ(inb(0x3D4), 0x33);

    seq(7, 0x10);
    outb(0x3C4, 7);
    EXPECT_EQ(inb(0x3C5), 0x14);

    // Every one of the eight register pairs reaches the same file.
    ext(0xE0, 0x12, 0x210A);
    EXPECT_EQ(ext_read(0xE0, 0x217A), 0x12);
    // Bits 4 and 7 don't read back as written: FFh returns 6Fh.
    ext(0xEC, 0xFF, 0x213A);
    EXPECT_EQ(ext_read(0xEC), 0x6F);
    EXPECT_EQ(ext_read(0xEF), 0x60); // not on a PCI machine

    crtc(0x11, 0x80); // CRTC 0-6 protected, 7 takes only bit 4
    // The register is still 0 from the new card, so reading 00h shows that the write was refused.
    crtc(0x02, 0x55);
    EXPECT_EQ(crtc_read(0x02), 0x00);
    crtc(0x07, 0xFF);
    EXPECT_EQ(crtc_read(0x07), 0x10);
}

TEST_F(W32p, InputStatusReportsRetraceHistory)
{
    add();
    // The state is set by hand so that the result doesn't depend on where the beam happens to be.
    svga->input_status = 0x08;
    svga->line_active = 1;
    svga->attr_flipflop = 1;
    // 08h for the retrace bit, 30h for the toggled bits 4-5 and 02h while the line is active add
    // up to 3Ah. The same read resets the attribute flip-flop.
    EXPECT_EQ(inb(0x3DA), 0x3A); // bits 4-5 toggled, display enable while a line is drawn
    EXPECT_EQ(svga->attr_flipflop, 0);
    // Zeroing the field also clears bits 4-5, so the next read toggles them on again: 30h plus bit
    // 7 is B0h.
    svga->input_status = 0;
    svga->line_active = 0;
    EXPECT_EQ(inb(0x3DA), 0xB0); // bit 7 while vertical retrace had been clear
}

TEST_F(W32p, MonochromeAddressingMovesTheCrtc)
{
    add();
    outb(0x3C2, 0x62);
    // Register 36h is used because the card adds it to the standard set, so the monochrome address
    // has to reach the extended registers too.
    outb(0x3B4, 0x36);
    outb(0x3B5, 0x10);
    EXPECT_EQ(svga->crtc_regs[0x36], 0x10);
    outb(0x3C2, 0x63);
    EXPECT_EQ(crtc_read(0x36), 0x10);
}

// ---------------------------------------------------------------------------------------------
// Windows and apertures

TEST_F(W32p, WindowPlacement)
{
    // An mmu of 0 means the aperture is off. In the 128 KB rows the window covers A0000h-BFFFFh,
    // which includes both places the aperture can take, and the aperture stays off even with CRTC
    // 36h = 20h.
    struct Case {
        uint8_t cr36, gc6;
        uint32_t window, window_size, mask, mmu;
    } cases[] = {
        {0x00, 0x01, 0xA0000, 0x20000, 0x1FFFF, 0},       {0x00, 0x05, 0xA0000, 0x10000, 0xFFFF, 0},
        {0x00, 0x09, 0xB0000, 0x8000, 0x7FFF, 0},         {0x00, 0x0D, 0xB8000, 0x8000, 0x7FFF, 0},
        {0x20, 0x01, 0xA0000, 0x20000, 0x1FFFF, 0},       {0x28, 0x05, 0xA0000, 0x10000, 0xFFFF, 0xB8000},
        {0x08, 0x09, 0xB0000, 0x8000, 0x7FFF, 0xA8000},   {0x20, 0x0D, 0xB8000, 0x8000, 0x7FFF, 0xA8000},
    };
    add();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "CRTC 36h " << std::hex << (int)c.cr36 << " GC 6 " << (int)c.gc6);
        crtc(0x36, c.cr36);
        gc(6, c.gc6);
        EXPECT_EQ(svga->window_mapping.enable, 1);
        EXPECT_EQ(svga->window_mapping.base, c.window);
        EXPECT_EQ(svga->window_mapping.size, c.window_size);
        EXPECT_EQ(svga->window_mask, c.mask);
        EXPECT_EQ(card->mmu_mapping.enable, c.mmu ? 1 : 0);
        // The base is compared just when the aperture is on, as the table has no base for a
        // disabled one.
        if (c.mmu) {
            EXPECT_EQ(card->mmu_mapping.base, c.mmu);
        }
        EXPECT_EQ(card->linear_mapping.enable, 0);
        EXPECT_EQ(svga->gc_regs[6], c.gc6);
    }
}

TEST_F(W32p, BankedWritesLandAtTheBank)
{
    add();
    packed_with_mmu();
    outb(0x3CD, 0x13); // write bank 3, read bank 1
    mem_writeb_phys(0xA0010, 0x5A);
    // Write bank 3 plus offset 10h is 30010h. The read below uses bank 1, so the same CPU address
    // reaches two different bytes.
    EXPECT_EQ(vram()[0x30010], 0x5A);
    vram()[0x10010] = 0x77;
    EXPECT_EQ(mem_readb_phys(0xA0010), 0x77);
}

TEST_F(W32p, LinearApertureAndItsBase)
{
    add();
    packed_with_mmu();
    // The register counts in steps of 4 MB: 3 x 400000h = C00000h.
    crtc(0x30, 0x03); // 12 MB
    // This value turns the linear aperture on and, as the checks show, takes both the banked
    // window and the MMU aperture away.
    crtc(0x36, 0x10);
    EXPECT_EQ(card->linear_mapping.enable, 1);
    EXPECT_EQ(card->linear_mapping.base, 0xC00000u);
    EXPECT_EQ(svga->window_mapping.enable, 0);
    EXPECT_EQ(card->mmu_mapping.enable, 0);
    // The offset in the aperture is the video memory address itself, with no bank added. 1ABCDEh
    // lies beyond the first megabyte, so a 64 KB or 1 MB limit would show.
    mem_writeb_phys(0xC00000 + 0x1ABCDE, 0x3C);
    EXPECT_EQ(vram()[0x1ABCDE], 0x3C);
    EXPECT_EQ(mem_readb_phys(0xC00000 + 0x1ABCDE), 0x3C);
}

TEST_F(W32p, OneMegabyteCardDropsTheWindowWithCrtc32Bit7)
{
    // The size is configured before add(), since the card takes it over when it is created.
    config_set_int(0, et4000w32p_device.name, "memory", 1);
    add();
    // The configuration is global, so 2 MB is put back at once; the card already built keeps its 1
    // MB.
    config_set_int(0, et4000w32p_device.name, "memory", 2);
    EXPECT_EQ(svga->vram_limit, 0x100000u);
    gc(6, 0x05);
    EXPECT_EQ(svga->window_mapping.enable, 1);
    crtc(0x32, 0x80);
    EXPECT_EQ(svga->window_mapping.enable, 0);
}

TEST_F(W32p, MmuWindowsReachVideoMemoryByTheirBases)
{
    add();
    packed_with_mmu();
    // The three windows start 2000h apart in the aperture, at 0, 2000h and 4000h, and each adds
    // its own base to the offset within it.
    acl32(0x7F00, 0x10000);  // window 0
    acl32(0x7F04, 0x0FF000); // window 1
    acl32(0x7F08, 0x1FFFF0); // window 2: its end lies beyond a 2 MB memory
    // The base 0FF000h is stored low byte first as 00h F0h 0Fh 00h, so its second byte is F0h.
    EXPECT_EQ(mem_readb_phys(MMU + 0x7F05), 0xF0);
    mem_writeb_phys(MMU + 0x0003, 0x11);
    mem_writeb_phys(MMU + 0x2004, 0x22);
    mem_writeb_phys(MMU + 0x4020, 0x33); // 1FFFF0h + 20h: dropped
    EXPECT_EQ(vram()[0x10003], 0x11);
    EXPECT_EQ(vram()[0x0FF004], 0x22);
    EXPECT_EQ(mem_readb_phys(MMU + 0x0003), 0x11);
    // 1FFFF0h + 20h = 200010h is past the 200000h bytes of memory, so the read gives FFh and
    // doesn't wrap to the start.
    EXPECT_EQ(mem_readb_phys(MMU + 0x4020), 0xFF);
    EXPECT_EQ(mem_readb_phys(MMU + 0x7F40), 0xFF); // nothing there
}

TEST_F(W32p, PciConfigurationSpace)
{
    PCI = 1;
    pci_init(1);
    pci_slot(3);
    add();
    // The lambdas go through the handlers the card registered for slot 3, with its private
    // pointer, just as a bus access would. Adding the card to an empty slot table would leave them
    // null.
    auto cfg = [](int reg) { return pci_card_read[3](0, reg, pci_priv[3]); };
    auto cfg_write = [](int reg, uint8_t v) { pci_card_write[3](0, reg, v, pci_priv[3]); };
    EXPECT_EQ(cfg(0), 0x0C);
    EXPECT_EQ(cfg(1), 0x10);
    EXPECT_EQ(cfg(2), 0x06);
    EXPECT_EQ(cfg(3), 0x32);
    EXPECT_EQ(cfg(4), 0x07);
    EXPECT_EQ(cfg(0x0B), 0x03);
    EXPECT_EQ(cfg(0x32), 0x0C);
    EXPECT_EQ(cfg(0x40), 0x00);

    // Just the top byte of the base address is programmed: E0h gives E0000000h, and CRTC 36h then
    // turns the aperture on there.
    cfg_write(0x13, 0xE0);
    crtc(0x36, 0x10);
    EXPECT_EQ(card->linear_mapping.base, 0xE0000000u);
    EXPECT_EQ(cfg(0x13), 0xE0);

    // Clearing the command register removes the memory apertures and the ports, so 3CDh reads FFh
    // like an empty port.
    cfg_write(4, 0x00); // memory and ports off
    EXPECT_EQ(cfg(4), 0x00);
    EXPECT_EQ(card->linear_mapping.enable, 0);
    EXPECT_EQ(svga->window_mapping.enable, 0);
    EXPECT_EQ(inb(0x3CD), 0xFF);
    // The writable bits are 27h, so FFh reads back as 27h. The apertures return without the CRTC
    // being written again.
    cfg_write(4, 0xFF);
    EXPECT_EQ(cfg(4), 0x27);
    EXPECT_EQ(card->linear_mapping.enable, 1);

    // Bytes 32h and 33h give the ROM base 000D0000h; bit 0 of byte 30h is the enable, so it is
    // written last.
    cfg_write(0x32, 0x0D);
    cfg_write(0x33, 0x00);
    cfg_write(0x30, 0x01); // the BIOS appears at D0000h
    EXPECT_EQ(mem_readb_phys(0xD0000), 0x55);
    EXPECT_EQ(cfg(0x30), 0x01);
    cfg_write(0x30, 0x00);
    EXPECT_EQ(mem_readb_phys(0xD0000), 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Hardware cursor

TEST_F(W32p, CursorRegistersAndPixels)
{
    add();
    ext(0xE0, 0x34);
    ext(0xE1, 0x01); // x = 134h
    ext(0xE4, 0x20);
    ext(0xE5, 0x02); // y = 220h
    ext(0xE2, 0x00);
    ext(0xE6, 0x00);
    ext(0xE8, 0x00);
    // E8h-EAh hold the image address in doublewords: 000400h x 4 = 1000h.
    ext(0xE9, 0x04);
    ext(0xEA, 0x00); // image at 1000h
    ext(0xF7, 0x80);
    EXPECT_EQ(svga->hwcursor.x, 0x134);
    EXPECT_EQ(svga->hwcursor.y, 0x220);
    EXPECT_EQ(svga->hwcursor.addr, 0x1000);
    EXPECT_EQ(svga->hwcursor.ena, 0x80);
    // One image line is 64 pixels of 2 bits, or 16 bytes, so cutting off two lines moves the
    // address by 20h.
    ext(0xE6, 0x02); // 2 lines cut off: the image starts 2 lines in
    EXPECT_EQ(svga->hwcursor.addr, 0x1020);
    EXPECT_EQ(svga->hwcursor.yoff, 2);

    struct Case {
        int xoff;
        int first_col; // column of the first drawn pixel relative to x
    } cases[] = {{0, 0}, {4, 0}, {6, 0}}; // the byte holding pixel xoff starts at x
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "xoff " << c.xoff);
        memset(vram() + 0x2000, 0xAA, 16); // transparent
        // Two bits per pixel, lowest pair first: E4h is 0, 1, 2, 3, for black, white, transparent
        // and inverted. Offsets 4 and 6 both fall in byte 1, since drawing starts at a whole byte.
        vram()[0x2000 + c.xoff / 4] = 0xE4;  // black, white, transparent, inverted
        // The draw routine works from the latched copy, so the test fills that in and calls the
        // routine directly, without running a frame.
        svga->hwcursor_latch = svga->hwcursor;
        svga->hwcursor_latch.x = 10;
        svga->hwcursor_latch.xoff = c.xoff;
        svga->hwcursor_latch.addr = 0x2000;
        uint32_t *line = buffer32->line[7];
        // The known background shows which pixels were left alone and gives the inverted one its
        // value: FFFFFFh - 123456h = EDCBA9h.
        for (int x = 0; x < 200; x++)
            line[x] = 0x123456;
        et4000w32p_hwcursor_draw(svga, 7);
        const int col = 32 + 10 + c.first_col;
        EXPECT_EQ(line[col] & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(line[col + 1] & 0xFFFFFF, 0xFFFFFFu);
        // Compared without the mask: a transparent pixel must not be written at all, so the top
        // byte has to be unchanged too.
        EXPECT_EQ(line[col + 2], 0x123456u);
        EXPECT_EQ(line[col + 3] & 0xFFFFFF, 0xEDCBA9u);
        EXPECT_EQ(line[col + 4], 0x123456u);
        EXPECT_EQ(svga->hwcursor_latch.addr, 0x2010); // next line of the image
    }
}

TEST_F(W32p, CursorNeverDrawsPastTheFrameBitmap)
{
    add();
    memset(vram(), 0x00, 16); // all black
    svga->hwcursor_latch = svga->hwcursor;
    // With the 32-column margin the cursor starts at w - 8, so just 8 of its 64 pixels fit in the
    // bitmap.
    svga->hwcursor_latch.x = buffer32->w - 40;
    svga->hwcursor_latch.addr = 0;
    // A marker in the last column proves that drawing reaches the edge; without it the check could
    // pass on a pixel that was black before.
    buffer32->line[3][buffer32->w - 1] = 0x123456;
    et4000w32p_hwcursor_draw(svga, 3);
    EXPECT_EQ(buffer32->line[3][buffer32->w - 1] & 0xFFFFFF, 0u);
    EXPECT_EQ(buffer32->line[3][buffer32->w - 8] & 0xFFFFFF, 0u);
}

TEST_F(W32p, CursorShowsInTheFrame)
{
    add();
    vga_test::set_mode(vga_test::mode13);
    // The six-bit level 10h shows as 10h << 2 = 40h in each channel, so the background is 404040h.
    vga_test::set_dac(0, 0x10, 0x10, 0x10);
    // 55h is four pixels of code 1, and 16 bytes by 64 lines fill the whole image.
    memset(vram() + 0x4000, 0x55, 16 * 64); // white everywhere
    ext(0xE0, 40);
    ext(0xE4, 12);
    ext(0xE9, 0x10); // 4000h
    ext(0xF7, 0x80);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    EXPECT_EQ(buffer32->line[12][32 + 40] & 0xFFFFFF, 0xFFFFFFu);
    // Opposite corners of the 64 x 64 cursor are checked, then one pixel to the left and one
    // above, which must still be background.
    EXPECT_EQ(buffer32->line[12 + 63][32 + 40 + 63] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(buffer32->line[12][32 + 39] & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(buffer32->line[11][32 + 40] & 0xFFFFFF, 0x404040u);
}

// ---------------------------------------------------------------------------------------------
// Accelerator

struct AclOp {
    // Register values for one operation. Pitches and counts are stored less one, so count_x = 63
    // means 64 bytes, and mix is a bit address. Untouched, the defaults describe a plain copy.
    uint32_t pattern = 0, source = 0, dest = 0, mix = 0;
    uint16_t pattern_off = 0, source_off = 0, dest_off = 0, mix_off = 0;
    // In a wrap code the low nibble is for x and the high one for y, as powers of two: 33h repeats
    // every 8 bytes and 8 rows. The default 77h leaves the 64 x 8 blocks here unwrapped.
    uint8_t depth = 0, xy_dir = 0, pattern_wrap = 0x77, source_wrap = 0x77;
    uint16_t count_x = 0, count_y = 0;
    // Both ROPs default to CCh, which is the source. When the two are equal the mix bits make no
    // difference.
    uint8_t routing = 0, rop_fg = 0xCC, rop_bg = 0xCC;
    uint16_t error_term = 0, delta_minor = 0, delta_major = 0;
};

class W32pAcl : public W32p {
protected:
    void SetUp() override
    {
        W32p::SetUp();
        add();
        packed_with_mmu();
    }
    // Writes every field of AclOp, including the zero ones, so nothing from an earlier operation
    // leaks in. The destination comes last because it starts the engine with whatever is set by
    // then.
    void program(const AclOp &op)
    {
        acl32(0x7F80, op.pattern);
        acl32(0x7F84, op.source);
        acl16(0x7F88, op.pattern_off);
        acl16(0x7F8A, op.source_off);
        acl16(0x7F8C, op.dest_off);
        acl8(0x7F8E, op.depth);
        acl8(0x7F8F, op.xy_dir);
        acl8(0x7F90, op.pattern_wrap);
        acl8(0x7F92, op.source_wrap);
        acl16(0x7F98, op.count_x);
        acl16(0x7F9A, op.count_y);
        acl8(0x7F9C, op.routing);
        acl8(0x7F9E, op.rop_bg);
        acl8(0x7F9F, op.rop_fg);
        acl32(0x7FA4, op.mix);
        acl16(0x7FA8, op.mix_off);
        acl16(0x7FAA, op.error_term);
        acl16(0x7FAC, op.delta_minor);
        acl16(0x7FAE, op.delta_major);
        acl32(0x7FA0, op.dest); // the top byte starts it
    }
    // Bit 2 is set while an operation runs. The tests that expect it to have ended call drain()
    // first, so that queued work is finished.
    uint8_t status() const { return mem_readb_phys(MMU + 0x7F36); }
    // Window 0 in accelerator mode: CPU data for the running operation.
    void accel_window()
    {
        // In this mode bytes written to the window become data for the operation and no longer go
        // to video memory. The tests call it after program(), while the operation is waiting for
        // that data.
        acl32(0x7F00, 0);
        acl8(0x7F13, 0x01);
    }
};

TEST_F(W32pAcl, RegistersReadBackFromTheInternalSet)
{
    AclOp op;
    op.pattern = 0x123456;
    op.source = 0x0ABCDE;
    op.dest = 0x100000;
    op.count_x = 0; // one byte
    op.routing = 0x01; // waits for CPU data, so the registers stay as started
    op.depth = 0x20;
    program(op);
    // Written after the start, so it stays pending: the read of ACL + 1Dh below still returns the
    // value the operation began with.
    acl8(0x7F9D, 0x5A);
    EXPECT_EQ(drain(), 0x56); // pattern address low byte
    EXPECT_EQ(mem_readb_phys(ACL + 1), 0x34);
    EXPECT_EQ(mem_readb_phys(ACL + 0x07), 0x00);
    EXPECT_EQ(mem_readb_phys(ACL + 0x0E), 0x20);
    // Depth 20h stands for 3 bytes per pixel, so a count of 0 becomes 0 + 3 - 1 = 2.
    EXPECT_EQ(mem_readb_phys(ACL + 0x18), 0x02); // count_x grows by bytes per pixel - 1
    EXPECT_EQ(mem_readb_phys(ACL + 0x1C), 0x01);
    // The destination 100000h is stored low byte first, so its third byte is 10h.
    EXPECT_EQ(mem_readb_phys(ACL + 0x22), 0x10);
    EXPECT_EQ(mem_readb_phys(ACL + 0x23), 0x00);
    EXPECT_EQ(mem_readb_phys(ACL + 0x1D), 0x00); // reload reaches the internal set at the next start
    EXPECT_EQ(mem_readb_phys(ACL + 0x28), 0xFF); // beyond the internal set
    EXPECT_EQ(status() & 0x0C, 0x04);            // running, fed from the CPU
}

// Rectangle operations without CPU data, against a model of each destination byte.
TEST_F(W32pAcl, RectangleOperations)
{
    constexpr uint32_t PAT = 0x1000, SRC = 0x20000, DST = 0x40000, MIX = 0x60000;
    auto pat_byte = [](int x, int y) { return (uint8_t)(0x10 * y + x); };
    auto src_byte = [](int x, int y) { return (uint8_t)(0x81 + 7 * x + 13 * y); };
    auto dst_byte = [](int x, int y) { return (uint8_t)(0x3C ^ (x * 5 + y)); };
    // A ROP is a truth table: pattern, source and destination bits form the index 4p + 2s + d of
    // the result bit. With BAh, p = 1, s = 0, d = 0 gives index 4, which is set, and s = 1 with d
    // = 0 gives a clear bit.
    auto rop = [](uint8_t r, uint8_t p, uint8_t s, uint8_t d) {
        uint8_t out = 0;
        for (int i = 0; i < 8; i++) {
            const int idx = (((p >> i) & 1) << 2) | (((s >> i) & 1) << 1) | ((d >> i) & 1);
            out |= (uint8_t)(((r >> idx) & 1) << i);
        }
        return out;
    };
    // The pitch is wider than the block, so bytes to the right of it stay visible as untouched
    // memory.
    constexpr int W = 64, H = 8, PITCH = 256;
    struct Case {
        const char *name;
        AclOp op;
        // Expected byte at (x, y) of the destination block.
        std::function<uint8_t(int, int)> expect;
        bool block_source = false; // the source is a wrapped block of 4 x 2 bytes at SRC
    } cases[] = {
        {"8x8 pattern fill",
         [] {
             AclOp o;
             // Pattern rows are 8 bytes apart, hence the offset 7, and wrap 33h repeats the block
             // every 8 bytes and 8 rows.
             o.pattern = PAT, o.dest = DST, o.pattern_wrap = 0x33, o.pattern_off = 7, o.dest_off = PITCH - 1;
             o.count_x = W - 1, o.count_y = H - 1, o.rop_fg = o.rop_bg = 0xF0;
             return o;
         }(),
         [&](int x, int y) { return pat_byte(x % 8, y % 8); }},
        {"copy", [] {
             AclOp o;
             o.source = SRC, o.dest = DST, o.source_off = PITCH - 1, o.dest_off = PITCH - 1;
             o.count_x = W - 1, o.count_y = H - 1;
             return o;
         }(),
         [&](int x, int y) { return src_byte(x, y); }},
        {"copy backwards", [] {
             AclOp o; // from the last byte of the block, x and y decreasing
             // The start is the block's last byte, 7 x 256 + 63 = 1855 bytes past its first. Both
             // addresses then run down, and the result must equal the forward copy.
             o.source = SRC + (H - 1) * PITCH + W - 1, o.dest = DST + (H - 1) * PITCH + W - 1;
             o.source_off = PITCH - 1, o.dest_off = PITCH - 1, o.xy_dir = 3;
             o.count_x = W - 1, o.count_y = H - 1;
             return o;
         }(),
         [&](int x, int y) { return src_byte(x, y); }},
        {"source XOR destination", [] {
             AclOp o;
             o.source = SRC, o.dest = DST, o.source_off = PITCH - 1, o.dest_off = PITCH - 1;
             o.count_x = W - 1, o.count_y = H - 1, o.rop_fg = o.rop_bg = 0x66;
             return o;
         }(),
         [&](int x, int y) { return (uint8_t)(src_byte(x, y) ^ dst_byte(x, y)); }},
        {"ROP BAh: destination or pattern and not source", [] {
             AclOp o;
             o.pattern = PAT, o.source = SRC, o.dest = DST, o.pattern_wrap = 0x33, o.pattern_off = 7;
             o.source_off = PITCH - 1, o.dest_off = PITCH - 1, o.count_x = W - 1, o.count_y = H - 1;
             o.rop_fg = o.rop_bg = 0xBA;
             return o;
         }(),
         [&](int x, int y) { return rop(0xBA, pat_byte(x % 8, y % 8), src_byte(x, y), dst_byte(x, y)); }},
        {"mix from video memory", [] {
             AclOp o; // mix bit 1: source; 0: inverted destination
             // Mix addresses count bits, so the start is MIX x 8 and the row step 256 x 8 bits,
             // stored less one.
             o.source = SRC, o.dest = DST, o.mix = MIX * 8, o.source_off = PITCH - 1, o.dest_off = PITCH - 1;
             o.mix_off = PITCH * 8 - 1, o.count_x = W - 1, o.count_y = H - 1, o.routing = 0x08;
             // 55h is the inverted destination, used where the mix bit is 0; CCh takes the source
             // where it is 1.
             o.rop_fg = 0xCC, o.rop_bg = 0x55;
             return o;
         }(),
         [&](int x, int y) {
             // Mix bits advance with each byte from bit 0 of MIX + y * pitch.
             const bool bit = ((0xC5 >> (x & 7)) & 1) != 0;
             return bit ? src_byte(x, y) : (uint8_t)~dst_byte(x, y);
         }},
        {"4-byte source block repeats across and down", [] {
             AclOp o; // source wrap: x code 2 (4 bytes), y code 1 (2 rows)
             // Wrap 12h means 4 bytes across and 2 rows down. The rows are 4 bytes apart, so the
             // block lies in the 8 bytes from SRC on.
             o.source = SRC, o.dest = DST, o.source_wrap = 0x12, o.source_off = 3, o.dest_off = PITCH - 1;
             o.count_x = W - 1, o.count_y = H - 1;
             return o;
         }(),
         [&](int x, int y) { return (uint8_t)(0x90 + (y % 2) * 4 + x % 4); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen pattern rows are laid down although the operations use eight, so a pattern that
        // fails to wrap picks up different bytes. All areas are rebuilt for each case, since the
        // one before changed the destination.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 8; x++)
                vram()[PAT + y * 8 + x] = pat_byte(x, y);
        for (int y = 0; y < H + 2; y++)
            for (int x = 0; x < PITCH; x++) {
                vram()[SRC + y * PITCH + x] = src_byte(x, y);
                vram()[DST + y * PITCH + x] = dst_byte(x, y);
                vram()[MIX + y * PITCH + x] = 0xC5;
            }
        if (c.block_source)
            for (int x = 0; x < 8; x++)
                vram()[SRC + x] = (uint8_t)(0x90 + x);
        program(c.op);
        // Drawing is done by a worker, so video memory is compared after the queue has emptied.
        drain();
        EXPECT_EQ(status() & 0x04, 0) << "still running";
        int bad = 0;
        // The loops go one row and one column past the block, where the old destination byte must
        // still be found.
        for (int y = 0; y < H + 1; y++)
            for (int x = 0; x < W + 1; x++) {
                const uint8_t want = (x < W && y < H) ? c.expect(x, y) : dst_byte(x, y);
                const uint8_t got = vram()[DST + y * PITCH + x];
                // Counts every wrong byte but prints the first five, so a broken operation doesn't
                // flood the log.
                if (got != want && bad++ < 5)
                    ADD_FAILURE() << "byte (" << x << ", " << y << "): " << std::hex << (int)got << " want "
                                  << (int)want;
            }
        EXPECT_EQ(bad, 0);
    }
}

// The CPU reads and writes the window while the worker fills the same bytes (what it reads is
// the guest's race); the last fill, once drained, covers the block.
TEST_F(W32pAcl, CpuUsesTheWindowWhileTheEngineFills)
{
    constexpr uint32_t PAT = 0x8000; // nine 8 x 8 patterns of one colour each, below the block
    constexpr int W = 256, H = 32;
    // Pattern k is 64 bytes of the value k + 1, except the last, which is 33h. The final colour
    // therefore differs from both the earlier fills and the CPU's 77h.
    for (uint32_t i = 0; i < 9 * 64; i++)
        vram()[PAT + i] = (uint8_t)(i / 64 == 8 ? 0x33 : 1 + i / 64);
    auto fill = [&](int k) {
        AclOp o;
        o.pattern = PAT + 64 * (uint32_t)k, o.pattern_wrap = 0x33, o.pattern_off = 7;
        // An offset of W - 1 puts the rows end to end, so the fill covers bytes 0-1FFFh and stops
        // short of the patterns at 8000h.
        o.dest = 0, o.dest_off = W - 1, o.count_x = W - 1, o.count_y = H - 1, o.rop_fg = o.rop_bg = 0xF0;
        program(o);
    };
    for (int k = 0; k < 8; k++) {
        // There is no drain between the fills on purpose: the CPU accesses are meant to overlap
        // with the worker.
        fill(k);
        for (uint32_t off = 0; off < W * H; off += 256) {
            (void)mem_readl_phys(0xA0000 + off);
            mem_writeb_phys(0xA0000 + off + 3, 0x77);
        }
    }
    // Started after the last CPU write, so this fill has to replace every 77h left behind.
    fill(8);
    drain();
    int bad = 0;
    for (int i = 0; i < W * H; i++)
        bad += vram()[i] != 0x33;
    EXPECT_EQ(bad, 0);
}

TEST_F(W32pAcl, CpuSourceBytesFeedOneLineAtATime)
{
    AclOp op;
    // Two lines of 4 bytes, 100 bytes apart. Routing 01h takes the source from the CPU, so the
    // operation advances just as far as the bytes supplied.
    op.dest = 0x8000, op.dest_off = 99, op.count_x = 3, op.count_y = 1, op.routing = 0x01;
    program(op);
    accel_window();
    for (int i = 0; i < 4; i++)
        mem_writeb_phys(MMU + i, (uint8_t)(0xA0 + i));
    drain();
    // The first line is complete but the operation is not, so the running bit must stay set
    // between lines.
    EXPECT_EQ(status() & 0x04, 0x04); // one line to go
    for (int i = 0; i < 4; i++)
        mem_writeb_phys(MMU + 0x100 + i, (uint8_t)(0xB0 + i)); // any address of the window
    drain();
    EXPECT_EQ(status() & 0x04, 0x00);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(vram()[0x8000 + i], 0xA0 + i);
        EXPECT_EQ(vram()[0x8000 + 100 + i], 0xB0 + i);
    }
    mem_writeb_phys(MMU, 0xEE); // after the end: ignored
    drain();
    EXPECT_EQ(vram()[0x8000], 0xA0);
}

TEST_F(W32pAcl, CpuMixBitsStartAtTheMixAddressBit)
{
    AclOp op; // mix 1: white (rop FF), mix 0: black (rop 00), 11 bytes on one line
    // The mix address 5 leaves three usable bits in the first CPU byte. Those 3 and the 8 of the
    // second byte make up the 11 pixels.
    op.dest = 0x9000, op.mix = 5, op.count_x = 10, op.routing = 0x02, op.rop_fg = 0xFF, op.rop_bg = 0x00;
    // Marks the line before the start, so bytes not yet reached can be told from those written as
    // 00h.
    memset(vram() + 0x9000, 0x77, 16);
    program(op);
    accel_window();
    mem_writeb_phys(MMU, 0xA0); // bits 5-7: 1, 0, 1 for the first three bytes
    drain();
    EXPECT_EQ(vram()[0x9000], 0xFF);
    EXPECT_EQ(vram()[0x9001], 0x00);
    EXPECT_EQ(vram()[0x9002], 0xFF);
    // No mix bit has come for the fourth byte yet, so it must still hold the marker.
    EXPECT_EQ(vram()[0x9003], 0x77);
    mem_writeb_phys(MMU, 0x0F); // now eight bits from bit 0
    drain();
    // Bits are used from the lowest up, so 0Fh gives four white bytes and then four black ones.
    const uint8_t want[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vram()[0x9003 + i], want[i]) << i;
    EXPECT_EQ(vram()[0x900B], 0x77);
}

TEST_F(W32pAcl, ResultsReadBackThroughTheWindow)
{
    AclOp op; // 6 bytes per line, 2 lines, results to the CPU
    op.source = 0xA000, op.source_off = 5, op.dest = 0xB000, op.dest_off = 5, op.count_x = 5, op.count_y = 1;
    // This routing sends the result to the CPU, and the destination must keep its 99h.
    op.routing = 0x40;
    for (int i = 0; i < 12; i++) {
        vram()[0xA000 + i] = (uint8_t)(0x40 + i);
        vram()[0xB000 + i] = 0x99;
    }
    program(op);
    accel_window();
    std::vector<int> got;
    // Sixteen reads cover the first line with its two filler bytes (8), the second line (6) and
    // two reads after the end, which give FFh and not zeros.
    for (int i = 0; i < 16; i++)
        got.push_back(mem_readb_phys(MMU));
    // A line ends on a multiple of 4 bytes (zeros fill it up); after the last byte the
    // register is empty.
    const std::vector<int> want = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0,    0,
                                   0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0xFF, 0xFF};
    EXPECT_EQ(got, want);
    EXPECT_EQ(mem_readb_phys(MMU), 0xFF);
    EXPECT_EQ(vram()[0xB000], 0x99); // nothing written
}

TEST_F(W32pAcl, ThreeBytePixelsWrapAFourBytePatternAfterThree)
{
    AclOp op;
    // Wrap code 2 means 4 bytes, but with depth 20h the pattern restarts after 3. The fourth byte,
    // 44h, is there to show up if it doesn't.
    op.pattern = 0xC000, op.pattern_wrap = 0x02, op.dest = 0xD000, op.count_x = 8, op.depth = 0x20;
    op.rop_fg = op.rop_bg = 0xF0;
    for (int i = 0; i < 4; i++)
        vram()[0xC000 + i] = (uint8_t)(0x11 * (i + 1));
    program(op);
    drain();
    // count_x grows by 2: 11 bytes of 11 22 33 repeated.
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(vram()[0xD000 + i], 0x11 * (i % 3 + 1)) << i;
    EXPECT_EQ(vram()[0xD000 + 11], 0x00);
}

TEST_F(W32pAcl, Lines)
{
    // In these cases 84h steps along x and 80h along y, while the low bits turn the directions:
    // 83h goes up and left. Equal minor and major deltas move the other axis at every pixel, so
    // down right adds 100 + 1 = 101.
    struct Case {
        const char *name;
        uint8_t xy_dir, depth;
        // The count of the major axis ends the line: count_x = 4 gives 5 pixels. The other count
        // is set to 20 so that it isn't reached.
        uint16_t count_x, count_y, minor, major;
        std::vector<uint32_t> pixels; // byte offsets from the start, 1 byte per pixel byte
    } cases[] = {
        {"x major right", 0x84, 0x00, 4, 20, 0, 10, {0, 1, 2, 3, 4}},
        {"diagonal down right", 0x84, 0x00, 3, 20, 10, 10, {0, 101, 202, 303}},
        {"y major down", 0x80, 0x00, 20, 2, 0, 10, {0, 100, 200}},
        {"y major up, x shifts left every pixel", 0x83, 0x00, 20, 2, 10, 10, {298, 399, 500}},
        {"x major, two-byte pixels", 0x84, 0x10, 4, 20, 0, 10, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memset(vram() + 0x10000, 0, 0x1000);
        vram()[0x20000] = 0x5A;
        AclOp op;
        // Lines going up start 500 bytes in, five rows of 100, so they stay inside the cleared
        // area. The three pixels land at 500, 399 and 298.
        op.pattern = 0x20000, op.pattern_wrap = 0x00, op.dest = 0x10000 + (c.xy_dir & 2 ? 500 : 0);
        op.dest_off = 99, op.xy_dir = c.xy_dir, op.depth = c.depth, op.count_x = c.count_x, op.count_y = c.count_y;
        // ROP FFh writes ones whatever the pattern holds, so each drawn byte is non-zero and can
        // be found by the scan.
        op.delta_minor = c.minor, op.delta_major = c.major, op.rop_fg = op.rop_bg = 0xFF;
        program(op);
        drain();
        EXPECT_EQ(status() & 0x04, 0);
        std::vector<uint32_t> drawn;
        // Scans by rising address, so the expected lists are in memory order and not in drawing
        // order.
        for (uint32_t i = 0; i < 0x1000; i++)
            if (vram()[0x10000 + i])
                drawn.push_back(i);
        EXPECT_EQ(drawn, c.pixels);
    }
}

} // namespace

namespace {

TEST_F(W32p, ExtendedTimingRegisters)
{
    add();
    vga_test::set_mode(vga_test::mode13);
    // Recalculates first, so the saved copy below holds the values that belong to the mode just
    // set.
    svga_recalctimings(svga);
    // A copy of the whole record serves as the baseline; only its numbers are used, since its
    // pointers still refer to the live card.
    const svga_t base = *svga;
    crtc(0x33, 0x05);
    crtc(0x35, 0x1F);
    // The two bits set in 81h account for the 256 added to row_offset and the 256 added to
    // char_total.
    crtc(0x3F, 0x81);
    // Resets the attribute flip-flop so that 16h is taken as an index. The last write to 3C0h sets
    // bit 5 again, which hands the palette back to the display.
    inb(0x3DA);
    outb(0x3C0, 0x16);
    outb(0x3C0, 0x20); // doubled width
    outb(0x3C0, 0x20);
    EXPECT_EQ(svga->start_address, base.start_address | 0x50000);
    EXPECT_EQ(svga->blank_start_line, base.blank_start_line + 0x400);
    EXPECT_EQ(svga->total_lines, base.total_lines + 0x400);
    EXPECT_EQ(svga->vsync_line, base.vsync_line + 0x400);
    EXPECT_EQ(svga->split_line, base.split_line + 0x400);
    EXPECT_EQ(svga->row_offset, base.row_offset + 256);
    EXPECT_EQ(svga->char_total, base.char_total + 256);
    EXPECT_EQ(svga->display_width, base.display_width * 2);
    // The doubled width is counted in bytes: two-byte pixels bring it back to the base width, and
    // three-byte pixels leave two thirds of it.
    struct Case {
        int bpp, width;
    } cases[] = {{15, base.display_width}, {16, base.display_width}, {24, base.display_width * 2 / 3}};
    for (const auto &c : cases) {
        // The depth is set directly in the record, so the width rule is tested without going
        // through the RAMDAC.
        svga->bpp = c.bpp;
        svga_recalctimings(svga);
        EXPECT_EQ(svga->display_width, c.width) << c.bpp;
    }
}

TEST_F(W32p, UnprogrammedSynthesiserKeepsTheLineTiming)
{
    add();
    vga_test::set_mode(vga_test::mode13);
    const double vga_clock = svga->dot_clock;
    // 6Bh has misc bits 2-3 at 2. A clock of 0 Hz has no usable period, so the earlier dot clock
    // must stay.
    outb(0x3C2, 0x6B); // clock from ICD2061 register 2, still 0 Hz
    EXPECT_EQ(svga->dot_clock, vga_clock);
    EXPECT_GT(svga->display_on_time, 0u);
    // A finished frame shows that the line timing still moves forward with that clock selected.
    EXPECT_TRUE(video_test::run_frames_on(frames, 1, 5000));
}

} // namespace

namespace {

// More CPU data than the queue holds: the producer waits for the worker and nothing is lost.
TEST_F(W32pAcl, CpuDataBeyondTheQueueSize)
{
    constexpr int W = 1000, H = 70;
    AclOp op;
    // The pitch equals the width, so the lines are contiguous and CPU byte i has to arrive at
    // 20000h + i, for 70000 bytes in all.
    op.dest = 0x20000, op.dest_off = W - 1, op.count_x = W - 1, op.count_y = H - 1, op.routing = 0x01;
    program(op);
    accel_window();
    // The address cycles through the 2000h bytes of window 0, because window 1 begins right after.
    // The i / 251 term shifts the 256-byte cycle of i x 7, so a dropped or repeated byte throws
    // off the rest.
    for (int i = 0; i < W * H; i++)
        mem_writeb_phys(MMU + (uint32_t)(i & 0x1FFF), (uint8_t)(i * 7 + i / 251));
    drain();
    EXPECT_EQ(status() & 0x04, 0);
    // Mismatches are added up and checked once, which keeps a failure to a single message.
    int bad = 0;
    for (int i = 0; i < W * H; i++)
        bad += vram()[0x20000 + i] != (uint8_t)(i * 7 + i / 251);
    EXPECT_EQ(bad, 0);
}

} // namespace
