// Save states on a small XT-class machine: round trip, header and size checks, damaged states
// refused with the machine unchanged, keep ranges across a load, timers re-sorted by expiry.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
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
#include "machines/keyboard_at.h"
#include "machines/keyboard_xt.h"
#include "machines/model.h"
#include "storage/fdc.h"
#include "storage/hdd.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

int fired_a, fired_b, out_changes;
void on_a(void *) { fired_a++; }
void on_b(void *) { fired_b++; }
void count_out(int, int) { out_changes++; }

class SaveState : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        o.romset = 0; // IBM PC: an XT-class board
        o.ram_kb = 640;
        return o;
    }

    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        registration_lists_clear();
        model_init_builtin();
        model = model_getmodel(0);
        gfxcard = 0;
        sound_card_current = 0;
        cpu_manufacturer = 0;
        cpu = 0;
        fpu_type = 0;
        GAMEBLASTER = SSI2001 = 0;
        hdd_controller_name[0] = 0;
        dma_init();
        dma_reset();
        pit_init();
        serial1_init(0x3F8, 4, 1);
        serial2_init(0x2F8, 3, 1);
        ASSERT_NE(device_add(&nvr_device), nullptr);
        memset(&cpu_state, 0, sizeof(cpu_state));
        cpu_state.ea_seg = &cpu_state.seg_ds;
        prefetchw = 0;
        nvraddr = 0;

        // Something of every section that differs from a fresh machine.
        for (uint32_t i = 0; i < 640 * 1024; i++)
            ram[i] = uint8_t(i * 7 + (i >> 12));
        cpu_state.regs[0].l = 0x1234;
        cpu_state.pc = 0x100;
        outb(0x21, 0x5A);          // PIC mask
        outb(0x43, 0x34);          // PIT channel 0, mode 2
        outb(0x40, 0x00);
        outb(0x40, 0x10);
        outb(0x0A, 0x02);          // DMA channel 2 unmasked
        outb(0x70, 0x0E);
        outb(0x71, 0x77);          // CMOS setup byte
        serial_write_fifo(&serial1, 0x41);
        ASSERT_EQ(lr_state_supported(), 1);
    }

    void TearDown() override { device_close_all(); }

    // A fresh machine inside one test (cases of a table).
    void rebuild()
    {
        TearDown();
        SetUp();
    }

    std::vector<uint8_t> save()
    {
        size_t n = lr_state_size();
        EXPECT_GT(n, SS_HEADER_SIZE);
        std::vector<uint8_t> v(n);
        EXPECT_EQ(lr_state_save(v.data(), v.size()), 1);
        return v;
    }
};

TEST_F(SaveState, SaveLoadSaveGivesTheSameBytesAndRestoresTheMachine)
{
    std::vector<uint8_t> a = save();
    EXPECT_EQ(memcmp(a.data(), SS_MAGIC, 8), 0);
    EXPECT_EQ(a.size(), lr_state_size()); // counting equals what a save writes

    // Change the machine in every section, then go back.
    ram[0x5000] ^= 0xFF;
    cpu_state.regs[0].l = 0xDEAD;
    outb(0x21, 0x00);
    outb(0x43, 0x36);
    outb(0x40, 0x34);
    outb(0x40, 0x12);
    outb(0x70, 0x0E);
    outb(0x71, 0x11);
    outb(0x0A, 0x06);
    fixture_run_pit_clocks(12345);

    ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
    EXPECT_EQ(ram[0x5000], uint8_t(0x5000 * 7 + 5));
    EXPECT_EQ(cpu_state.regs[0].l, 0x1234u);
    EXPECT_EQ(pic.imr, 0x5A);
    EXPECT_EQ(pit.mode[0], 2);
    EXPECT_EQ(pit.reload[0], 0x1000);
    EXPECT_EQ(nvrram[0x0E], 0x77);
    EXPECT_EQ(dma_m & 4, 0);
    EXPECT_EQ(cpu_state.ea_seg, &cpu_state.seg_ds);
    EXPECT_EQ(save(), a);
}

TEST_F(SaveState, KeptRangesCarryNoHostPointers)
{
    cpu_state.ea_seg = &cpu_state.seg_es;
    std::vector<uint8_t> a = save();
    cpu_state.ea_seg = &cpu_state.seg_ss;
    EXPECT_EQ(save(), a);
}

TEST_F(SaveState, HeaderMismatchIsRefusedWithNothingChanged)
{
    struct Case {
        const char *what;
        std::function<void()> change; // makes the running machine differ from the state
    };
    timer_entry_t extra{};
    const Case cases[] = {
        {"ROM set", [] { romset = 1; }},
        {"memory size", [] { mem_size = 512; }},
        {"video card", [] { gfxcard = 1; }},
        {"sound card", [] { sound_card_current = 2; }},
        {"CPU maker", [] { cpu_manufacturer = 1; }},
        {"CPU", [] { cpu = 1; }},
        {"FPU", [] { fpu_type = 1; }},
        {"timers", [&extra] { timer_add(&extra, on_a, nullptr, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        std::vector<uint8_t> state = save();
        c.change();
        ram[0x100] = 0xAB; // something a load would overwrite
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(state.data(), state.size()), 0);
        EXPECT_EQ(ram[0x100], 0xAB);
        EXPECT_EQ(save(), before);
    }

    // Magic and version in the state itself.
    for (size_t off : {size_t(0), size_t(4), size_t(8)}) {
        SCOPED_TRACE(off);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        std::vector<uint8_t> state = save();
        state[off] ^= 0x01;
        ram[0x100] = 0xAB;
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(state.data(), state.size()), 0);
        EXPECT_EQ(save(), before);
    }
}

TEST_F(SaveState, BufferOneByteShort)
{
    std::vector<uint8_t> state = save();
    std::vector<uint8_t> small(state.size() - 1, 0xEE);
    EXPECT_EQ(lr_state_save(small.data(), small.size()), 0);

    ram[0x100] = 0xAB;
    std::vector<uint8_t> before = save();
    EXPECT_EQ(lr_state_load(state.data(), state.size() - 1), 0);
    EXPECT_EQ(save(), before);
}

TEST_F(SaveState, DamagedOrTruncatedStateIsRefusedWithTheMachineUnchanged)
{
    std::vector<uint8_t> state = save();
    // A tag's place: the "CPU" tag follows the header.
    const size_t cpu_tag = SS_HEADER_SIZE;
    const size_t cases[] = {
        cpu_tag,                     // section tag
        cpu_tag + 4 + 0x44,          // cpu_state.pc
        cpu_tag + 4 + 0x28,          // a kept range (zero in the state)
        state.size() / 2,            // guest RAM
        state.size() - 30,           // timers
        state.size() - 9,            // the END tag
        state.size() - 1,            // the checksum
    };
    ram[0x100] = 0xAB;
    cpu_state.regs[1].l = 0x4321;
    std::vector<uint8_t> before = save();
    for (size_t off : cases) {
        for (int bit : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "offset " << off << " bit " << bit);
            std::vector<uint8_t> bad = state;
            bad[off] ^= uint8_t(1 << bit);
            EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
            EXPECT_EQ(save(), before);
        }
    }
    for (size_t len : {size_t(0), size_t(10), SS_HEADER_SIZE, state.size() / 2, state.size() - 8}) {
        SCOPED_TRACE(testing::Message() << "length " << len);
        EXPECT_EQ(lr_state_load(state.data(), len), 0);
        EXPECT_EQ(save(), before);
    }
    // A buffer larger than the state is fine.
    std::vector<uint8_t> longer = state;
    longer.resize(state.size() + 100, 0x55);
    EXPECT_EQ(lr_state_load(longer.data(), longer.size()), 1);
    EXPECT_EQ(save(), state);
}

TEST_F(SaveState, FieldsThatIndexHostMemoryAreCheckedAndTheLoadUndone)
{
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::function<void()> repair;
    };
    const Case cases[] = {
        {"x87 stack top", [] { cpu_state.TOP = 9; }, [] { cpu_state.TOP = 0; }},
        {"CMOS index", [] { nvraddr = 300; }, [] { nvraddr = 0; }},
        {"COM1 ring", [] { serial1.fifo_read = -5; }, [] { serial1.fifo_read = 0; }},
        {"COM2 ring", [] { serial2.fifo_write = 256; }, [] { serial2.fifo_write = 0; }},
        {"XT key queue", [] { keyboard_xt_queue.start = 16; }, [] { keyboard_xt_queue.start = 0; }},
        {"AT key queue", [] { key_queue_end = -1; }, [] { key_queue_end = 0; }},
        {"AT mouse queue", [] { mouse_queue_start = 99; }, [] { mouse_queue_start = 0; }},
        {"floppy drive", [] { fdc.drive = 7; }, [] { fdc.drive = 0; }},
        {"floppy FIFO", [] { fdc.fifo_pos = 40; }, [] { fdc.fifo_pos = 0; }},
        {"floppy parameters", [] { fdc.param_count = -3; }, [] { fdc.param_count = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        std::vector<uint8_t> bad = save(); // a consistent state holding the bad field
        c.repair();
        ram[0x200] = 0x5C;
        outb(0x21, 0x33);
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(save(), before);
        EXPECT_EQ(ram[0x200], 0x5C);
        EXPECT_EQ(pic.imr, 0x33);
    }
}

TEST_F(SaveState, PitCallbacksAndTimerLinksStayThoseOfTheRunningMachine)
{
    std::vector<uint8_t> state = save();
    timer_entry_t *t0 = &pit.timer[0];
    void (*cb)(void *) = t0->callback;
    void *arg = t0->p;

    // The running machine's channel 0 now reports to another callback and counts differently.
    pit_set_out_func(&pit, 0, count_out);
    outb(0x43, 0x30);
    outb(0x40, 0x20);
    outb(0x40, 0x00);

    ASSERT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(pit.set_out_func[0], count_out);
    EXPECT_EQ(pit.set_out_func[2], pit_speaker_timer);
    EXPECT_EQ(t0->callback, cb);
    EXPECT_EQ(t0->p, arg);
    EXPECT_EQ(pit.timer_arg[0].pit, &pit);
    EXPECT_EQ(pit.timer_arg[0].channel, 0);
    EXPECT_EQ(t0->magic, TIMER_MAGIC);
    // Counts and modes come from the state.
    EXPECT_EQ(pit.mode[0], 2);
    EXPECT_EQ(pit.reload[0], 0x1000);
    // The active list is well formed and holds the enabled timers in expiry order.
    int listed = 0;
    for (timer_entry_t *t = timer_head; t; t = t->next, listed++) {
        ASSERT_EQ(t->magic, TIMER_MAGIC);
        ASSERT_TRUE(t->enabled);
        if (t->next) {
            EXPECT_EQ(t->next->prev, t);
            EXPECT_LE(int32_t(t->ts_integer - t->next->ts_integer), 0);
        }
    }
    int enabled = 0;
    for (int i = 0; i < timer_state_count(); i++)
        enabled += timer_state_get(i)->enabled ? 1 : 0;
    EXPECT_EQ(listed, enabled);
    // And the channel runs on with the running machine's callback.
    out_changes = 0;
    fixture_run_pit_clocks(0x1001);
    EXPECT_GT(out_changes, 0);
}

TEST_F(SaveState, TimersAreReSortedByTheirStoredExpiry)
{
    static timer_entry_t a, b, c;
    timer_add(&a, on_a, nullptr, 0);
    timer_add(&b, on_b, nullptr, 0);
    timer_add(&c, on_b, nullptr, 0);
    timer_set_delay_enable(&a, uint64_t(1000) << 32);
    timer_set_delay_enable(&b, uint64_t(2000) << 32);
    timer_disable(&c);
    std::vector<uint8_t> state = save();
    uint32_t a_at = a.ts_integer, b_at = b.ts_integer;

    // Now b before a, and c enabled.
    timer_disable(&a);
    timer_set_delay_enable(&a, uint64_t(5000) << 32);
    timer_disable(&b);
    timer_set_delay_enable(&b, uint64_t(10) << 32);
    timer_set_delay_enable(&c, uint64_t(20) << 32);

    ASSERT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(a.ts_integer, a_at);
    EXPECT_EQ(b.ts_integer, b_at);
    EXPECT_TRUE(a.enabled);
    EXPECT_TRUE(b.enabled);
    EXPECT_FALSE(c.enabled);
    std::vector<timer_entry_t *> order;
    for (timer_entry_t *t = timer_head; t; t = t->next)
        order.push_back(t);
    auto pos = [&](timer_entry_t *t) {
        for (size_t i = 0; i < order.size(); i++)
            if (order[i] == t)
                return int(i);
        return -1;
    };
    ASSERT_GE(pos(&a), 0);
    ASSERT_GE(pos(&b), 0);
    EXPECT_EQ(pos(&c), -1);
    EXPECT_LT(pos(&a), pos(&b));

    fired_a = fired_b = 0;
    fixture_run_ticks(1500);
    EXPECT_EQ(fired_a, 1);
    EXPECT_EQ(fired_b, 0);
    fixture_run_ticks(1000);
    EXPECT_EQ(fired_b, 1);
}

TEST_F(SaveState, ConfigurationsThatCannotBeSaved)
{
    struct Case {
        const char *what;
        std::function<void()> set;
        int supported;
    };
    const Case cases[] = {
        {"plain XT", [] {}, 1},
        {"Game Blaster", [] { GAMEBLASTER = 1; }, 0},
        {"SSI-2001", [] { SSI2001 = 1; }, 0},
        {"IDE controller", [] { strcpy(hdd_controller_name, "ide"); }, 1},
        {"no controller", [] { strcpy(hdd_controller_name, "none"); }, 1},
        {"XT IDE controller", [] { strcpy(hdd_controller_name, "xtide"); }, 0},
        {"MFM controller", [] { strcpy(hdd_controller_name, "mfm_xt"); }, 0},
        {"board of kind 0 (PCjr)", [] { romset = 2; }, 0},
        {"ROM set beyond the table", [] { romset = 100; }, 0},
        {"no machine record", [] { model = 255; }, 0},
        {"a device without a state entry", [] { device_add(&ps2_nvr_device); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        c.set();
        EXPECT_EQ(lr_state_supported(), c.supported);
        if (!c.supported) {
            EXPECT_EQ(lr_state_size(), 0u);
            std::vector<uint8_t> buf(4 << 20);
            EXPECT_EQ(lr_state_save(buf.data(), buf.size()), 0);
            EXPECT_EQ(lr_state_load(buf.data(), buf.size()), 0);
        }
    }
}

TEST_F(SaveState, BoardKinds)
{
    const struct {
        int romset, kind;
    } cases[] = {{0, 1}, {3, 1}, {97, 1}, {25, 2}, {89, 2}, {2, 0}, {8, 0}, {82, 0}, {-1, 0}, {100, 0}};
    for (auto c : cases) {
        romset = c.romset;
        EXPECT_EQ(lr_state_board(), c.kind) << "ROM set " << c.romset;
    }
    romset = 0;
}

TEST(SaveStateHelpers, CompareInts)
{
    int v[] = {5, 3, 9, 1};
    qsort(v, 4, sizeof(int), [](const void *a, const void *b) {
        return lr_cmp_int(static_cast<const int *>(a), static_cast<const int *>(b));
    });
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], 9);
}

} // namespace
