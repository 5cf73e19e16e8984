/*
 * Gives each S3 test a machine with dummy ROMs for the whole board table, then lets it add one of
 * those boards with add. The free functions drive the VGA index/data port pairs through emulated
 * I/O, while vram8 and set_vram8 go straight to the card's memory array and need add to have run.
 * A test that wants packed pixels calls packed after add, since the port writes must reach a card.
 */
#pragma once
// Fixture of the S3 Vision864 / Trio tests: a temporary ROM folder with fake BIOS images, the
// board added directly, register helpers and chain-4 video memory access.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vid_s3.h"
#include "video/video.h"

namespace s3_test {

namespace fs = std::filesystem;

struct Board {
    const device_t *device;
    const char *bios;
    int chip;
    uint8_t cr30, cr2e, pci_low;
    const char *name;
};

// SetUp writes a dummy ROM for each row, so a board added here needs no further set-up before a
// test can add it.
inline const Board boards[] = {
    {&s3_bahamas64_device, "bahamas64.bin", S3_VISION864, 0xC0, 0xC0, 0xC0, "Bahamas64"},
    {&s3_9fx_device, "s3_764.bin", S3_TRIO64, 0xE1, 0x11, 0x11, "9FX"},
    {&s3_phoenix_trio32_device, "86c732p.bin", S3_TRIO32, 0xE1, 0x10, 0x11, "Trio32"},
    {&s3_phoenix_trio64_device, "86c764x1.bin", S3_TRIO64, 0xE1, 0x11, 0x11, "Trio64"},
};

inline void seq(int reg, uint8_t v)
{
    outb(0x3C4, (uint8_t)reg);
    outb(0x3C5, v);
}
inline void gc(int reg, uint8_t v)
{
    outb(0x3CE, (uint8_t)reg);
    outb(0x3CF, v);
}
inline void crtc(int reg, uint8_t v)
{
    outb(0x3D4, (uint8_t)reg);
    outb(0x3D5, v);
}
inline uint8_t crtc_read(int reg)
{
    outb(0x3D4, (uint8_t)reg);
    return inb(0x3D5);
}

// Maps a packed CPU address to its place in the memory array. Bits 0-1 stay, bits 2-15 move up to
// 4-17, bits 16-17 drop into 2-3, and higher bits stay. For example 12345h gives 1 + 8D10h + 4 =
// 8D15h. No two addresses share a result.
inline uint32_t chain4(uint32_t a) { return (a & 0xFFFC0003u) | ((a & 0xFFFCu) << 2) | ((a >> 14) & 0x0Cu); }

class RomDir {
public:
    RomDir()
    {
        char tmpl[] = "/tmp/tavo_s3_XXXXXX";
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
    void put(const std::string &name) const
    {
        std::vector<uint8_t> rom(0x8000, 0);
        rom[0] = 0x55;
        rom[1] = 0xAA;
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(rom.data()), (std::streamsize)rom.size());
    }
    fs::path dir;
};

class S3Test : public tavo_test::MachineTest {
protected:
    RomDir roms;
    s3_t *card = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        PCI = 0;
        device_init();
        video_test::start_capture();
        for (const Board &b : boards)
            roms.put(b.bios);
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
    }
    void add(const device_t &dev)
    {
        if (card)
            device_close_all();
        card = static_cast<s3_t *>(device_add(&dev));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        outb(0x3C2, 0x63);
    }
    static void unlock()
    {
        // The S3 extended CRTC registers are locked until these two key values are written.
        crtc(0x38, 0x48);
        crtc(0x39, 0xA0);
    }
    // Packed 256-colour addressing (chain-4) with the extensions unlocked.
    void packed()
    {
        unlock();
        // Chain-4 on, 256-colour shift mode, graphics at A0000h with a 64 KB window, and a bit
        // mask that lets whole bytes through.
        seq(4, 0x0E);
        gc(5, 0x40);
        gc(6, 0x05);
        gc(8, 0xFF);
    }
    uint8_t vram8(uint32_t a) const { return svga->vram[chain4(a) & card->vram_mask]; }
    void set_vram8(uint32_t a, uint8_t v) const { svga->vram[chain4(a) & card->vram_mask] = v; }
};

} // namespace s3_test
