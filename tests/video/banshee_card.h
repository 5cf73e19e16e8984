/*
 * Drives the card the way guest software does: configuration writes place its windows, then port
 * and physical memory accesses reach its registers. SetUp prepares ROMs, settings and capture but
 * no card, so a test calls add before anything that uses card, svga or v. Engine writes are queued
 * for another thread; call idle before reading their results through vram, px16 or px32.
 */
#pragma once
// The Banshee / Voodoo 3 fixture: an AT machine with a PCI bus, the card's ROM images in a
// temporary folder, the card added with its register aperture, linear frame buffer and I/O
// block placed, and frames captured.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vid_voodoo_banshee.h"
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_fifo.h"
#include "video/video.h"

namespace banshee_test {

namespace fs = std::filesystem;

constexpr uint32_t REGS = 0xE0000000; // memBaseAddr0
constexpr uint32_t LFB = 0xD0000000;  // memBaseAddr1
constexpr uint16_t IO = 0xC000;       // ioBaseAddr
// Both engine blocks are offsets into the register aperture, E0100000h and E0200000h, so they
// follow REGS if it changes.
constexpr uint32_t R2D = REGS + 0x100000;
constexpr uint32_t R3D = REGS + 0x200000;

inline const char *const kRoms[] = {"pci_sg.rom", "blasterpci.rom", "voodoo3_2000/2k11sd.rom",
                                    "voodoo3_3000/3k12sd.rom"};

class Banshee : public tavo_test::MachineTest {
protected:
    fs::path dir, old_cwd;
    banshee_t *card = nullptr;
    svga_t *svga = nullptr;
    voodoo_t *v = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        char tmpl[] = "/tmp/tavo_banshee_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
        old_cwd = fs::current_path();
        fs::current_path(dir);
        for (const char *r : kRoms)
            put_rom(r);
        device_init();
        video_test::start_capture();
        for (const device_t *d : {&voodoo_banshee_device, &creative_voodoo_banshee_device, &voodoo_3_2000_device,
                                  &voodoo_3_3000_device})
            config_free_section(0, d->name);
        // Has to come after the loop, which would otherwise drop the setting along with the
        // section. Only the plain Banshee gets it.
        config_set_int(0, voodoo_banshee_device.name, "render_threads", 1);
    }
    void TearDown() override
    {
        // Devices are closed while video is still up, since stop_capture shuts video down.
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
        set_roms_paths("");
        std::error_code ec;
        // Leaves the folder before it is deleted. The error_code forms keep a failed clean-up from
        // throwing.
        fs::current_path(old_cwd, ec);
        fs::remove_all(dir, ec);
    }
    void put_rom(const std::string &name) const
    {
        // Some names contain a subfolder, such as voodoo3_2000, which must exist before the file
        // can be opened.
        fs::create_directories((dir / name).parent_path());
        std::vector<char> rom(0x10000, 0);
        // 55h AAh is the signature that marks an expansion ROM; the rest of the 64 KB stays zero.
        rom[0] = 0x55;
        rom[1] = (char)0xAA;
        std::ofstream(dir / name, std::ios::binary).write(rom.data(), (std::streamsize)rom.size());
    }
    // Adds a board on a fresh bus; with place, the BARs are set and I/O and memory decoding on.
    void add(const device_t &d = voodoo_banshee_device, bool place = true)
    {
        // A second add in one test replaces the first board, and pointers taken from the old one
        // are then stale.
        if (card)
            device_close_all();
        PCI = 1;
        pci_init(1);
        pci_slot(6);
        card = static_cast<banshee_t *>(device_add(&d));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        v = card->voodoo;
        if (place) {
            // One byte per BAR is enough: E0h at 13h is the top byte of the register at 10h, D0h
            // at 17h that of 14h, and C0h at 19h is bits 8 to 15 of 18h. The command byte goes
            // last, so decoding starts with the addresses in place.
            cfg_write(0x13, REGS >> 24);
            cfg_write(0x17, LFB >> 24);
            cfg_write(0x19, IO >> 8);
            cfg_write(0x04, 0x03);
        }
    }
    uint8_t cfg(int reg) const { return banshee_pci_read(0, reg, card); }
    void cfg_write(int reg, uint8_t val) const { banshee_pci_write(0, reg, val, card); }
    static void io_w(int off, uint32_t val) { outl((uint16_t)(IO + off), val); }
    static uint32_t io_r(int off) { return inl((uint16_t)(IO + off)); }
    static void w32(uint32_t a, uint32_t val) { mem_writel_phys(a, val); }
    static uint32_t r32(uint32_t a) { return mem_readl_phys(a); }
    void idle() const { voodoo_flush(v); }

    // Engine registers through the aperture (queued, executed on the FIFO thread).
    void w2d(uint32_t reg, uint32_t val) const { w32(R2D + reg, val); }
    uint8_t *vram() const { return svga->vram; }
    uint32_t px32(uint32_t a) const
    {
        uint32_t r;
        // memcpy allows an offset that is not a multiple of 4. The offset is not masked, so it
        // must lie inside the card's memory.
        memcpy(&r, vram() + a, 4);
        return r;
    }
    uint16_t px16(uint32_t a) const
    {
        uint16_t r;
        memcpy(&r, vram() + a, 2);
        return r;
    }
};

} // namespace banshee_test
