// The accelerators' write FIFO on a small card record: order of execution, full and empty
// status with a producer that blocks on a full ring, counters across the 32-bit wrap, unknown
// entry types, the draining and idle waits, and the busy-time status text.
#include "video/vid_accel_fifo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "core/timer.h"

namespace {

struct TestCard {
    fifo_entry_t fifo_ring[ACCEL_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read_pos, fifo_write_pos;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *fifo_wake_event;
    thread_event_t *fifo_not_full_event;
    std::atomic<int> fifo_busy;
    std::atomic<uint64_t> fifo_busy_time;
    uint64_t last_status_time;
    std::atomic<int> fifo_stop;

    // Test side: what the worker executed, and a gate the first entry waits on.
    std::vector<uint32_t> seen;
    thread_event_t *gate = nullptr;
    bool hold_first = false;
    std::atomic<int> drains{0};
};

void worker_entry(void *p)
{
    auto *c = static_cast<TestCard *>(p);
    accel_fifo_worker(
        c,
        [](TestCard *card, fifo_entry_t &e) {
            if (card->hold_first && card->seen.empty())
                thread_wait_event(card->gate, -1);
            const uint32_t type = e.addr_type >> 24;
            if (type == 1)
                card->seen.push_back(e.value);
            // other types: consumed without effect
        },
        [](TestCard *card) { card->drains++; });
}

class AccelFifo : public ::testing::Test {
protected:
    std::unique_ptr<TestCard> card = std::make_unique<TestCard>();

    void SetUp() override
    {
        card->gate = thread_create_event();
        card->seen.reserve(ACCEL_FIFO_SIZE + 16);
    }
    void start() { ASSERT_TRUE(accel_fifo_start(card.get(), worker_entry)); }
    void TearDown() override
    {
        thread_set_event(card->gate);
        accel_fifo_shutdown(card.get());
        EXPECT_EQ(card->fifo_thread_handle, nullptr);
        thread_destroy_event(card->gate);
    }
};

TEST_F(AccelFifo, EntriesRunInOrderAndTheRingDrains)
{
    start();
    for (uint32_t i = 0; i < 1000; i++)
        accel_fifo_queue(card.get(), i, i * 3, 1);
    accel_fifo_wait_idle(card.get());
    EXPECT_TRUE(accel_fifo_empty(card.get()));
    EXPECT_EQ(card->fifo_busy.load(), 0);
    ASSERT_EQ(card->seen.size(), 1000u);
    for (uint32_t i = 0; i < 1000; i++)
        ASSERT_EQ(card->seen[i], i * 3) << i;
    EXPECT_GE(card->drains.load(), 1);
    // Consumed slots are marked empty.
    EXPECT_EQ(card->fifo_ring[999].addr_type, 0u);
}

TEST_F(AccelFifo, FullRingBlocksTheProducerUntilTheWorkerMakesRoom)
{
    card->hold_first = true;
    start();
    // The worker takes entry 0 and waits on the gate: nothing is consumed meanwhile.
    for (uint32_t i = 0; i < ACCEL_FIFO_SIZE; i++)
        accel_fifo_queue(card.get(), 0, i, 1);
    EXPECT_EQ(accel_fifo_pending(card.get()), ACCEL_FIFO_SIZE);
    EXPECT_TRUE(accel_fifo_full(card.get()));
    EXPECT_FALSE(accel_fifo_empty(card.get()));
    // Released, the worker makes room; entry 65,537 waits for it and overwrites nothing.
    thread_set_event(card->gate);
    accel_fifo_queue(card.get(), 0, ACCEL_FIFO_SIZE, 1);
    accel_fifo_wait_drained(card.get());
    EXPECT_FALSE(accel_fifo_full(card.get()));
    ASSERT_EQ(card->seen.size(), (size_t)ACCEL_FIFO_SIZE + 1);
    for (uint32_t i = 0; i <= ACCEL_FIFO_SIZE; i++)
        ASSERT_EQ(card->seen[i], i) << i;
}

TEST_F(AccelFifo, CountersWrapAtTwoToThe32)
{
    card->fifo_read_pos = card->fifo_write_pos = 0xFFFFFFF0u;
    start();
    for (uint32_t i = 0; i < 64; i++)
        accel_fifo_queue(card.get(), 0, i, 1);
    accel_fifo_wait_drained(card.get());
    EXPECT_EQ(card->fifo_write_pos.load(), 0x30u);
    EXPECT_EQ(card->fifo_read_pos.load(), 0x30u);
    ASSERT_EQ(card->seen.size(), 64u);
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(card->seen[i], i);
}

TEST_F(AccelFifo, UnknownTypesAreConsumedWithoutEffect)
{
    start();
    accel_fifo_queue(card.get(), 0, 1, 1);
    accel_fifo_queue(card.get(), 0, 2, 0x7F);
    accel_fifo_queue(card.get(), 0, 3, 1);
    accel_fifo_wait_drained(card.get());
    EXPECT_EQ(card->seen, (std::vector<uint32_t>{1, 3}));
}

TEST_F(AccelFifo, ParkedWorkerDrainsFirstAndResumes)
{
    start();
    for (uint32_t i = 0; i < 300; i++)
        accel_fifo_queue(card.get(), 0, i, 1);
    accel_fifo_park(card.get());
    EXPECT_EQ(card->fifo_thread_handle, nullptr);
    EXPECT_EQ(card->seen.size(), 300u);
    ASSERT_TRUE(accel_fifo_resume(card.get(), worker_entry));
    accel_fifo_queue(card.get(), 0, 300, 1);
    accel_fifo_wait_drained(card.get());
    ASSERT_EQ(card->seen.size(), 301u);
    EXPECT_EQ(card->seen.back(), 300u);
}

TEST_F(AccelFifo, EntryLayoutAndAddressMask)
{
    static_assert(sizeof(fifo_entry_t) == 8);
    card->fifo_thread_handle = nullptr;
    card->fifo_wake_event = thread_create_event();
    card->fifo_not_full_event = thread_create_event();
    accel_fifo_queue(card.get(), 0x12345678, 0xCAFE, 5); // address keeps 24 bits
    EXPECT_EQ(card->fifo_ring[0].addr_type, 0x05345678u);
    EXPECT_EQ(card->fifo_ring[0].value, 0xCAFEu);
    EXPECT_EQ(card->fifo_ring[0].val, 0xCAFEu);
    EXPECT_EQ(accel_fifo_pending(card.get()), 1u);
    card->fifo_read_pos = 1; // pretend consumed; no worker runs in this test
}

TEST_F(AccelFifo, StatusTextDividesByOneWhenNoTimePassed)
{
    const uint64_t saved_freq = timer_freq;
    timer_freq = 1000000;
    std::atomic<uint64_t> busy{50000};
    uint64_t last = lr_time_us;
    char text[256] = "";
    accel_fifo_add_status(text, sizeof(text), busy, last);
    // 50 ms of busy time in no elapsed time: 5% of a second, and 5,000,000% of the 1 us floor.
    EXPECT_NE(std::string(text).find("5.000000% CPU\n5000000.000000% CPU (real)\n\n"), std::string::npos) << text;
    EXPECT_EQ(busy.load(), 0u);
    char again[256] = "";
    accel_fifo_add_status(again, sizeof(again), busy, last);
    EXPECT_EQ(std::string(again), "0.000000% CPU\n0.000000% CPU (real)\n\n");
    timer_freq = saved_freq;
}

} // namespace
