// Save states with a Voodoo Banshee: the card's registers, the 3D core's record, the 2D engine
// and the video memory round-trip through the whole walker; queued ring writes are executed
// before the save; the running card keeps its threads and memory; a record whose 2D host
// buffer count is out of range is refused and leaves the machine as it was.
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "frontend/state_machine.h"
#include "video/vid_voodoo_banshee.h"
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_fifo.h"

using namespace tavo_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t REGS = 0xE0000000, LFB = 0xD0000000;
constexpr uint16_t IO = 0xC000;

class SaveStateBanshee : public StateMachineTest {
protected:
    fs::path dir;
    banshee_t *card = nullptr;

    void SetUp() override
    {
        StateMachineTest::SetUp();
        char tmpl[] = "/tmp/tavo_banshee_state_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
        std::vector<char> rom(0x8000, 0);
        rom[0] = 0x55;
        rom[1] = (char)0xAA;
        std::ofstream(dir / "pci_sg.rom", std::ios::binary).write(rom.data(), (std::streamsize)rom.size());
        PCI = 0;
        config_set_int(0, voodoo_banshee_device.name, "render_threads", 1);
        card = static_cast<banshee_t *>(device_add(&voodoo_banshee_device));
        ASSERT_NE(card, nullptr);
        banshee_pci_write(0, 0x13, REGS >> 24, card);
        banshee_pci_write(0, 0x17, LFB >> 24, card);
        banshee_pci_write(0, 0x19, IO >> 8, card);
        banshee_pci_write(0, 0x04, 0x03, card);
        ASSERT_EQ(lr_state_supported(), 1);
    }
    void TearDown() override
    {
        StateMachineTest::TearDown();
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void w2d(uint32_t reg, uint32_t v) { mem_writel_phys(REGS + 0x100000 + reg, v); }
};

TEST_F(SaveStateBanshee, RoundTripOfCardCoreEngineAndMemory)
{
    voodoo_t *v = card->voodoo;
    EXPECT_GE(lr_state_size_room(), sizeof(banshee_t) + sizeof(voodoo_t) + (16u << 20));
    outl(IO + 0x5C, 0x40001);     // vidProcCfg
    outl(IO + 0x0C, 3u << 13);    // lfbMemoryConfig
    for (int i = 0; i < 3000; i++) // queued: the save waits until the FIFO thread ran them
        w2d(0x64, (uint32_t)i);
    mem_writel_phys(LFB + 0x10, 0x11223344);
    card->svga.vram[(16 << 20) - 1] = 0x22;
    std::vector<uint8_t> st = save();
    EXPECT_EQ(voodoo_fifo_pending(v), 0u);
    EXPECT_EQ(v->banshee_blt->colorFore, 2999u);

    uint8_t *vram = card->svga.vram;
    thread_handle_t *fifo = v->fifo_thread_handle;
    outl(IO + 0x5C, 0);
    outl(IO + 0x0C, 0);
    w2d(0x64, 7);
    voodoo_flush(v);
    mem_writel_phys(LFB + 0x10, 0);
    card->svga.vram[(16 << 20) - 1] = 0;
    banshee_pci_write(0, 0x04, 0x00, card);

    ASSERT_EQ(lr_state_load(st.data(), st.size()), 1);
    EXPECT_EQ(card->vidProcCfg, 0x40001u);
    EXPECT_EQ(v->tile_stride, 8192u);
    EXPECT_EQ(v->banshee_blt->colorFore, 2999u);
    EXPECT_EQ(card->svga.vram, vram) << "the memory pointer is kept";
    EXPECT_EQ(v->fb_mem, vram);
    EXPECT_EQ(v->fifo_thread_handle, fifo) << "the FIFO thread is kept";
    EXPECT_EQ(card->svga.vram[(16 << 20) - 1], 0x22);
    EXPECT_EQ(inl(IO + 0x5C), 0x40001u) << "the I/O block is installed again";
    EXPECT_EQ(mem_readl_phys(LFB + 0x10), 0x11223344u) << "the frame buffer is mapped again";
    // The engine runs after the load.
    w2d(0x64, 0x1234);
    EXPECT_EQ(mem_readl_phys(REGS + 0x100000 + 0x64), 0x1234u);
}

TEST_F(SaveStateBanshee, OutOfRangeEngineRecordIsRefused)
{
    voodoo_t *v = card->voodoo;
    v->banshee_blt->host_data_count = BANSHEE_HOST_BUFFER + 64; // would index past the buffer
    std::vector<uint8_t> st = save();
    v->banshee_blt->host_data_count = 0;
    card->svga.vram[5] = 0x55;
    EXPECT_EQ(lr_state_load(st.data(), st.size()), 0);
    EXPECT_EQ(v->banshee_blt->host_data_count, 0) << "nothing changed";
    EXPECT_EQ(card->svga.vram[5], 0x55);
}

} // namespace
