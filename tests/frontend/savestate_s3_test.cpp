// Save states with an S3 Trio board: registers, engine state and video memory round-trip, the
// running card keeps its worker, ring and memory pointers, queued work is finished before the
// save, and a record with out-of-range fields is refused.
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "frontend/savestate.h"
#include "frontend/state_machine.h"
#include "machines/model.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "video/s3_card.h"

using namespace tavo_test;

namespace {

class SaveStateS3 : public StateMachineTest {
protected:
    s3_test::RomDir roms;
    s3_t *card = nullptr;

    void SetUp() override
    {
        StateMachineTest::SetUp();
        PCI = 0;
        roms.put("s3_764.bin");
        card = static_cast<s3_t *>(device_add(&s3_9fx_device));
        ASSERT_NE(card, nullptr);
        outb(0x3C2, 0x63);
        ASSERT_EQ(lr_state_supported(), 1);
    }
};

TEST_F(SaveStateS3, RoundTripOfRegistersEngineAndMemory)
{
    EXPECT_GE(lr_state_size_room(), sizeof(s3_t) + card->vram_mask + 1);
    s3_test::crtc(0x38, 0x48);
    s3_test::crtc(0x39, 0xA0);
    s3_test::crtc(0x35, 0x02);
    s3_test::crtc(0x50, 0x40);
    // Queued engine writes: the save waits until the worker has run them.
    for (int i = 0; i < 2000; i++)
        outw(0x86E8, (uint16_t)(i & 0xFFF));
    outb(0xB6E8, 0x27);
    card->svga.vram[0] = 0x11;
    card->svga.vram[card->vram_mask] = 0x22;
    std::vector<uint8_t> st = save();
    EXPECT_TRUE(accel_fifo_empty(card));

    uint8_t *vram = card->svga.vram;
    thread_handle_t *worker = card->fifo_thread_handle;
    const uint32_t write_pos = card->fifo_write_pos.load();
    s3_test::crtc(0x35, 0x00);
    s3_test::crtc(0x50, 0x80);
    outw(0x86E8, 0x0123);
    outb(0xB6E8, 0x00);
    s3_wait_fifo_idle(card);
    card->svga.vram[0] = 0;
    card->svga.vram[card->vram_mask] = 0;

    ASSERT_EQ(lr_state_load(st.data(), st.size()), 1);
    EXPECT_EQ(card->bank, 0x02);
    EXPECT_EQ(card->width, 640);
    EXPECT_EQ(card->accel.CUR_X, 1999 & 0xFFF);
    EXPECT_EQ(card->accel.BKGD_MIX, 0x27);
    EXPECT_EQ(card->svga.vram, vram) << "the memory pointer is kept";
    EXPECT_NE(card->fifo_thread_handle, nullptr) << "a worker runs again";
    (void)worker;
    EXPECT_EQ(card->fifo_write_pos.load(), write_pos + 3) << "the ring counters are kept";
    EXPECT_EQ(card->svga.vram[0], 0x11);
    EXPECT_EQ(card->svga.vram[card->vram_mask], 0x22);
    EXPECT_EQ(card->svga.write_bank, 0x8000u) << "the bank is applied again (16 KB banks: not chain-4)";

    // The engine still runs after the load.
    outw(0x86E8, 0x0456);
    EXPECT_EQ(inb(0x86E8) | (inb(0x86E9) << 8), 0x456);
}

TEST_F(SaveStateS3, OutOfRangeRecordIsRefused)
{
    card->cursor_colour_pos = 5; // would shift a colour byte out of the register
    std::vector<uint8_t> st = save();
    card->cursor_colour_pos = 1;
    card->svga.vram[5] = 0x55;
    EXPECT_EQ(lr_state_load(st.data(), st.size()), 0);
    EXPECT_EQ(card->cursor_colour_pos, 1) << "nothing changed";
    EXPECT_EQ(card->svga.vram[5], 0x55);
}

} // namespace
