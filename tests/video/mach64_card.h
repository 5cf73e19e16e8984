/*
 * Puts one Mach64 card into an emulated machine whose ROMs are 32 KB dummy images in a scratch
 * folder. SetUp prepares the machine, the frame capture and the ROM files but adds no card; a test
 * must call add before it uses card, svga or a register helper. The helpers call the card's memory
 * handlers directly, so the guest's address decoding plays no part.
 */
#pragma once
// Fixture of the Mach64 tests: a machine with a fake BIOS in a scratch ROM folder, an NVR
// folder for the EEPROM, and helpers that reach the register blocks directly.
#include <cstdlib>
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
#include "support/nvr_dir.h"
#include "video/frame_capture.h"
#include "video/vid_mach64.h"
#include "video/vid_mach64_engine.h"
#include "video/video.h"

namespace mach64_test {

namespace fs = std::filesystem;

class RomDir {
public:
    RomDir()
    {
        char tmpl[] = "/tmp/tavo_mach64_XXXXXX";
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
        // A name may carry a subfolder, as mach64gx/bios.bin does, and the stream can't create the
        // file until that folder exists.
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(rom.data()), (std::streamsize)rom.size());
    }
    fs::path dir;
};

class Mach64 : public tavo_test::MachineTest {
protected:
    RomDir roms;
    fs::path nvr;
    mach64_t *card = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        PCI = 0;
        device_init();
        video_test::start_capture();
        nvr = tavo_test::nvr_dir_make("tavo_mach64_nvr");
        roms.put("mach64gx/bios.bin");
        roms.put("atimach64vt2pci.bin");
    }
    void TearDown() override
    {
        // Devices close while the NVR folder still exists. The ROM folder outlives both, because
        // roms is a member and is destroyed with the fixture.
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
        std::error_code ec;
        if (!nvr.empty())
            fs::remove_all(nvr, ec);
    }
    void add(const device_t &d)
    {
        if (card)
            device_close_all();
        card = static_cast<mach64_t *>(device_add(&d));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        outb(0x3C2, 0x63);
    }
    // Block 0 register access through the memory handlers.
    void w8(uint32_t off, uint8_t v) { mach64_ext_writeb(0x400 | off, v, card); }
    // Bit 10 of the handler address picks the block: offset 10h goes out as 410h here, while o32
    // sends it as plain 10h.
    void w32(uint32_t off, uint32_t v) { mach64_ext_writel(0x400 | off, v, card); }
    uint8_t r8(uint32_t off) { return mach64_ext_readb(0x400 | off, card); }
    uint32_t r32(uint32_t off) { return mach64_ext_readl(0x400 | off, card); }
    // Block 1 (overlay).
    void o8(uint32_t off, uint8_t v) { mach64_ext_writeb(off, v, card); }
    void o32(uint32_t off, uint32_t v) { mach64_ext_writel(off, v, card); }
    uint8_t or8(uint32_t off) { return mach64_ext_readb(off, card); }
    void idle() { mach64_wait_fifo_idle(card); }
    uint8_t *vram() const { return svga->vram; }
};

} // namespace mach64_test
