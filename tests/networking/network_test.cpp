// The network glue: card list, the 12 kHz poll, the frame queue between threads, the
// descriptor bookkeeping for the stack's select, and a stack that is not there.
#include <atomic>
#include <cstring>
#include <thread>

#include <slirp/libslirp.h>

#include "core/pit.h"
#include "networking/nic_fixture.h"

using namespace nic_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Card list

TEST_F(NicTest, CardListAndNames)
{
    // The count of 3 and the fixed indices below are checked against a list rebuilt from empty, so
    // cards registered earlier cannot shift them.
    registration_lists_clear();
    network_card_init_builtin();
    ASSERT_EQ(network_card_count(), 3);
    struct Case {
        int index;
        const char *name, *internal;
        const device_t *device;
        int has_config;
    } cases[] = {
        {0, "None", "", nullptr, 0},
        {1, "Novell NE2000", "ne2000", &ne2000_device, 1},
        {2, "Realtek RTL8029AS", "rtl8029as", &rtl8029as_device, 0},
        {3, "", "", nullptr, 0}, // empty slot
    };
    // Index 3 is one past the last registered card. It answers with empty strings and null, not a
    // failure, yet still counts as available.
    for (const auto &c : cases) {
        EXPECT_STREQ(network_card_getname(c.index), c.name) << c.index;
        EXPECT_STREQ(network_card_get_internal_name(c.index), c.internal) << c.index;
        EXPECT_EQ(network_card_getdevice(c.index), c.device) << c.index;
        EXPECT_EQ(network_card_has_config(c.index), c.has_config) << c.index;
        EXPECT_EQ(network_card_available(c.index), 1) << c.index;
    }
    EXPECT_EQ(network_card_get_from_internal_name("rtl8029as"), 2);
    EXPECT_EQ(network_card_get_from_internal_name("ne2000"), 1);
    // Index 0 doubles as the answer for a failed lookup: the empty name belongs to "None" itself,
    // while an unknown name and a null pointer fall back to it. A caller cannot tell these cases
    // apart by the result.
    EXPECT_EQ(network_card_get_from_internal_name(""), 0);
    EXPECT_EQ(network_card_get_from_internal_name("3c509"), 0);
    EXPECT_EQ(network_card_get_from_internal_name(nullptr), 0);
    EXPECT_STREQ(ne2000_device.name, "Novell NE2000");
    EXPECT_EQ(rtl8029as_device.flags, uint32_t(DEVICE_PCI));
}

TEST_F(NicTest, CardInitFitsTheConfiguredCard)
{
    registration_lists_clear();
    network_card_init_builtin();
    network_card_current = 0;
    // "None" returns its own table entry and fits no device, while an index with no card, such as
    // 200, returns null.
    EXPECT_EQ(network_card_init(), network_cards[0]);
    EXPECT_EQ(devices[0], nullptr);
    network_card_current = 200;
    EXPECT_EQ(network_card_init(), nullptr);
    network_card_current = 1;
    void *card = network_card_init();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(devices[0], &ne2000_device);
    // The result of a successful init is the device's private state, the same pointer the device
    // table holds, and fitting the card registers one poll handler.
    EXPECT_EQ(device_priv[0], card);
    EXPECT_EQ(vlan_handlers_num, 1);
    // The selection is a global that the fixture's TearDown does not restore.
    network_card_current = 0;
}

// ---------------------------------------------------------------------------------------------
// Network poll

std::vector<int> poll_calls;
// p points at the handler's number in the caller's array, so poll_calls records the order of the
// calls. That array must outlive the registration.
void poll_a(void *p) { poll_calls.push_back(*static_cast<int *>(p)); }

TEST_F(NicTest, PollRunsTwelveThousandTimesPerSecondInOrder)
{
    int ids[VLAN_HANDLERS_MAX + 1];
    for (int i = 0; i <= VLAN_HANDLERS_MAX; i++) {
        ids[i] = i;
        vlan_handler(poll_a, &ids[i]);
    }
    EXPECT_EQ(vlan_handlers_num, VLAN_HANDLERS_MAX); // the ninth is refused
    poll_calls.clear();
    tavo_test::fixture_run_usec(1000000);
    // Each poll adds one entry per handler: with 8 handlers, 12000 polls leave 96000 entries. The
    // tolerance is two whole polls.
    size_t polls = poll_calls.size() / VLAN_HANDLERS_MAX;
    EXPECT_NEAR(double(polls), 12000.0, 2.0);
    // No remainder means no round stopped partway, which lets the loop below derive the handler
    // from the position: entry 17 must come from handler 17 % 8 = 1.
    ASSERT_EQ(poll_calls.size() % VLAN_HANDLERS_MAX, 0u);
    for (size_t i = 0; i < poll_calls.size(); i++)
        ASSERT_EQ(poll_calls[i], int(i % VLAN_HANDLERS_MAX)) << i;
    // A reset empties the table.
    vlan_reset();
    poll_calls.clear();
    tavo_test::fixture_run_usec(1000);
    EXPECT_TRUE(poll_calls.empty());
}

TEST_F(NicTest, StackPolledOnEvery1201stCardPoll)
{
    add_ne2000();
    // The counter is a global, so it is zeroed by hand. The poller is then called directly,
    // without running machine time: 1200 calls leave it at 1200 and the next one wraps it to 0. At
    // 12 kHz that is about ten wraps a second.
    fizz = 0;
    for (int i = 0; i < 1200; i++)
        ne2000_poller(ne);
    EXPECT_EQ(fizz, 1200);
    ne2000_poller(ne);
    EXPECT_EQ(fizz, 0);
}

// ---------------------------------------------------------------------------------------------
// Frame queue

slirp_packet_t *packet(int tag)
{
    // Only the length is set, and it serves as the sequence tag. The data is not filled in, so
    // these packets suit order checks alone. Whoever takes one out of the queue deletes it.
    auto *p = new slirp_packet_t;
    p->length = tag;
    return p;
}

TEST(Queue, HoldsHundredFramesInOrderAcrossTheWrap)
{
    queue_t *q = QueueCreate();
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(QueueIsEmpty(q));
    EXPECT_EQ(QueueDelete(q), nullptr);
    int next_in = 0, next_out = 0;
    // Putting 70 in and taking 60 out leaves 10 frames and moves the read position well into the
    // storage. Filling up again adds 90 more, tags 70 to 159, which have to run past the end and
    // continue at the start.
    for (int i = 0; i < 70; i++)
        ASSERT_EQ(QueueEnter(q, packet(next_in++)), 1);
    for (int i = 0; i < 60; i++) {
        slirp_packet_t *p = QueueDelete(q);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->length, next_out++);
        delete p;
    }
    while (!QueueIsFull(q))
        ASSERT_EQ(QueueEnter(q, packet(next_in++)), 1);
    EXPECT_EQ(QueuePeek(q), QUEUE_MAX);
    slirp_packet_t *extra = packet(-1);
    // A refused frame stays with the caller, hence the delete that follows.
    EXPECT_EQ(QueueEnter(q, extra), 0);
    delete extra;
    for (int i = 0; i < 50; i++) {
        slirp_packet_t *p = QueueDelete(q);
        EXPECT_EQ(p->length, next_out++);
        delete p;
    }
    QueueDestroy(q); // frees the 50 still held
}

TEST_F(NicTest, ReceivedFramesAreCutAndDroppedWhenNoQueue)
{
    std::vector<uint8_t> big(3000, 0x5A);
    EXPECT_EQ(network_receive(big.data(), big.size()), 3000); // no stack: dropped
    network_slirp_start();
    ASSERT_NE(slirpq, nullptr);
    // The return value is the full 3000 even though the stored frame is cut to SLIRP_PACKET_MAX,
    // so the sender sees no sign of the cut.
    EXPECT_EQ(network_receive(big.data(), big.size()), 3000);
    slirp_packet_t *p = QueueDelete(slirpq);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->length, SLIRP_PACKET_MAX);
    EXPECT_EQ(p->data[SLIRP_PACKET_MAX - 1], 0x5A);
    delete p;
    // The slirp callback is the same entry.
    EXPECT_EQ(tavo_slirp_send_packet(big.data(), 10, nullptr), 10);
    EXPECT_EQ(QueuePeek(slirpq), 1);
    // One frame is already waiting, so 121 are offered in total. Those beyond QUEUE_MAX are
    // dropped without blocking the caller.
    for (int i = 0; i < 120; i++)
        network_receive(big.data(), 64);
    EXPECT_EQ(QueuePeek(slirpq), QUEUE_MAX);
    network_slirp_close();
    EXPECT_EQ(slirpq, nullptr);
}

TEST_F(NicTest, FramesFromAnotherThreadArriveWholeAndInOrder)
{
    network_slirp_start();
    ASSERT_NE(slirpq, nullptr);
    constexpr int kFrames = 5000;
    std::atomic<bool> go{false};
    std::thread producer([&] {
        while (!go.load())
            std::this_thread::yield();
        uint8_t buf[1500];
        for (int i = 0; i < kFrames; i++) {
            int len = 60 + i % 1400;
            // The fill comes first because the sequence number then overwrites the first four
            // bytes. The shortest frame is 60 bytes, so its last byte still holds the fill: frame
            // 300 is 360 bytes long and ends in 44.
            memset(buf, uint8_t(i), sizeof(buf));
            memcpy(buf, &i, sizeof(i));
            // network_receive drops frames when the queue is full, which would leave a gap in the
            // sequence. With a single producer, room seen here cannot vanish before the frame goes
            // in.
            while (QueueIsFull(slirpq))
                std::this_thread::yield();
            network_receive(buf, size_t(len));
        }
    });
    go = true;
    int expect = 0;
    bool ok = true;
    while (expect < kFrames && ok) {
        slirp_packet_t *p = QueueDelete(slirpq);
        if (!p) {
            std::this_thread::yield();
            continue;
        }
        int seq;
        memcpy(&seq, p->data, sizeof(seq));
        ok = seq == expect && p->length == 60 + expect % 1400 &&
             p->data[p->length - 1] == uint8_t(expect);
        delete p;
        // This advances after a mismatch too, so the failure message below subtracts one to name
        // the bad frame.
        expect++;
    }
    // The producer uses slirpq until its last frame, so it must have ended before the stack is
    // closed.
    producer.join();
    EXPECT_TRUE(ok) << "frame " << expect - 1;
    EXPECT_EQ(expect, kFrames);
    network_slirp_close();
}

// ---------------------------------------------------------------------------------------------
// Descriptors for the stack's select

TEST(PollFds, RecordsDescriptorsAndAnswersFromTheSets)
{
    FD_ZERO(&slirp_rfds);
    FD_ZERO(&slirp_wfds);
    FD_ZERO(&slirp_xfds);
    slirp_nfds = 0;
    poll_fd_count = 0;
    // The returned index is what tavo_get_revents takes later. No fixture runs here, so the sets
    // and counters were cleared by hand above.
    EXPECT_EQ(tavo_add_poll(5, SLIRP_POLL_IN, nullptr), 0);
    EXPECT_EQ(tavo_add_poll(9, SLIRP_POLL_OUT, nullptr), 1);
    EXPECT_EQ(tavo_add_poll(1500, SLIRP_POLL_IN | SLIRP_POLL_OUT, nullptr), 2);
    // Descriptor 1500 is recorded in the list but does not raise the limit, which stays at 9 + 1,
    // and it later reports no events.
    EXPECT_EQ(slirp_nfds, 10);
    EXPECT_TRUE(FD_ISSET(5, &slirp_rfds));
    EXPECT_FALSE(FD_ISSET(5, &slirp_wfds));
    EXPECT_TRUE(FD_ISSET(9, &slirp_wfds));
    EXPECT_TRUE(FD_ISSET(9, &slirp_xfds));
    EXPECT_EQ(poll_fds[2].fd, 1500);
    // select is never called, so the sets still hold each requested bit and read as if everything
    // were ready. PRI comes along because the descriptors are also in the exception set.
    EXPECT_EQ(tavo_get_revents(0, nullptr), SLIRP_POLL_IN | SLIRP_POLL_PRI);
    EXPECT_EQ(tavo_get_revents(1, nullptr), SLIRP_POLL_OUT | SLIRP_POLL_PRI);
    EXPECT_EQ(tavo_get_revents(2, nullptr), 0);
    // -1 and 3 lie just outside the three recorded entries and give no events.
    EXPECT_EQ(tavo_get_revents(-1, nullptr), 0);
    EXPECT_EQ(tavo_get_revents(3, nullptr), 0);
    // Full: -1 and nothing recorded.
    while (poll_fd_count < SLIRP_POLL_FDS_MAX)
        tavo_add_poll(3, SLIRP_POLL_IN, nullptr);
    FD_CLR(3, &slirp_rfds);
    EXPECT_EQ(tavo_add_poll(7, SLIRP_POLL_IN, nullptr), -1);
    EXPECT_FALSE(FD_ISSET(7, &slirp_rfds));
    EXPECT_EQ(slirp_nfds, 10);
    EXPECT_EQ(poll_fd_count, SLIRP_POLL_FDS_MAX);
}

// ---------------------------------------------------------------------------------------------
// Link state

TEST_F(NicTest, WithoutAStackTransmitsCompleteAndNothingArrives)
{
    add_ne2000();
    EXPECT_EQ(network_link_up(), 1);
    start_ring(0x46, 0x60, 0x04);
    // This frame is queued while the link is still up, so the later check also covers frames
    // already waiting when the link goes away.
    network_receive(make_frame(kMac, 64).data(), 64);
    // What a failed stack start leaves: the card keeps working without a link.
    net_is_slirp = 0;
    EXPECT_EQ(network_link_up(), 0);
    wr(0, 0x04, 0x40);
    wr(0, 0x05, 64);
    wr(0, 0x06, 0);
    outb(base, 0x26);
    EXPECT_TRUE(sent().empty());
    // The transmit-complete bit is set although no frame left, so a guest driver waiting for it
    // does not hang.
    EXPECT_EQ(rd(0, 7) & 0x02, 0x02);
    tavo_test::fixture_run_usec(1000);
    // CURR is still pstart + 1 after about 12 polls, so nothing was stored in the ring.
    EXPECT_EQ(rd(1, 7), 0x47);
    // The next card init starts a stack again.
    device_close_all();
    // Emptying the poll table keeps the closed card's handler from being polled beside the new
    // one.
    vlan_reset();
    add_ne2000();
    EXPECT_EQ(net_is_slirp, 1);
    EXPECT_EQ(network_link_up(), 1);
}

TEST_F(NicTest, CloseStopsTheStack)
{
    add_ne2000();
    EXPECT_EQ(net_slirp_inited, 1);
    device_close_all();
    ne = nullptr;
    EXPECT_EQ(net_slirp_inited, 0);
    EXPECT_EQ(slirpq, nullptr);
    EXPECT_EQ(network_link_up(), 0);
    uint8_t frame[64] = {};
    // The fake back end is still installed here, so an empty sent() shows that the closed stack
    // alone stops the frame. Receiving still reports the full length.
    network_transmit(frame, 64);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(network_receive(frame, 64), 64);
}

} // namespace
