// Micro Channel slot table and POS register dispatch.
#include "core/mca.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each test passes a Card as the private pointer to mca_add, so the handlers below record into the
// card they were called for.
struct Card {
    int id;
    std::vector<int> reads, writes;
    std::vector<uint8_t> written;
    int resets = 0;
};

// Shared by all cards, because per-card counters cannot show the order between cards. It survives
// from test to test, so clear it before a measured reset.
std::vector<int> reset_order;

uint8_t card_read(int port, void *p)
{
    Card *c = static_cast<Card *>(p);
    c->reads.push_back(port);
    // The id fills the high nibble and the low three port bits the low one: card 2 at port 0x102
    // answers 0x22.
    return uint8_t(0x10 * c->id + (port & 7));
}

void card_write(int port, uint8_t val, void *p)
{
    Card *c = static_cast<Card *>(p);
    c->writes.push_back(port);
    c->written.push_back(val);
}

void card_reset(void *p)
{
    Card *c = static_cast<Card *>(p);
    c->resets++;
    reset_order.push_back(c->id);
}

TEST(Mca, CardsTakeTheLowestFreeUsableSlot)
{
    Card cards[4] = {{1}, {2}, {3}, {4}};
    mca_init(3);
    for (Card &c : cards)
        mca_add(card_read, card_write, card_reset, &c);
    EXPECT_EQ(mca_priv[0], &cards[0]);
    EXPECT_EQ(mca_priv[1], &cards[1]);
    EXPECT_EQ(mca_priv[2], &cards[2]);
    for (int s = 3; s < MCA_CARDS; s++)
        EXPECT_EQ(mca_card_read[s], nullptr) << s;  // the fourth card got no slot

    struct Case {
        int slot;
        uint8_t want;
    } cases[] = {{0, 0x12}, {1, 0x22}, {2, 0x32}, {3, 0xff}, {5, 0xff}, {7, 0xff}};
    for (const Case &c : cases) {
        mca_set_index(c.slot);
        EXPECT_EQ(mca_read(0x102), c.want) << c.slot;
        // Empty slots are written too; the checks below then show that each seated card saw only
        // its own access.
        mca_write(0x102, 0xa5);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(cards[i].reads, std::vector<int>{0x102});
        EXPECT_EQ(cards[i].written, std::vector<uint8_t>{0xa5});
    }
    EXPECT_TRUE(cards[3].reads.empty());
    EXPECT_TRUE(cards[3].writes.empty());
}

TEST(Mca, ReadOnlyOrWriteOnlyCardsAndEmptySlots)
{
    Card a{1}, b{2};
    mca_init(4);
    mca_add(card_read, nullptr, nullptr, &a);
    mca_add(nullptr, card_write, nullptr, &b);
    mca_set_index(0);
    mca_write(0x100, 1);  // no write handler: ignored
    EXPECT_EQ(mca_read(0x100), 0x10);
    mca_set_index(1);
    EXPECT_EQ(mca_read(0x100), 0xff);  // no read handler
    mca_write(0x104, 7);
    EXPECT_EQ(b.written, std::vector<uint8_t>{7});
    mca_set_index(2);
    EXPECT_EQ(mca_read(0x100), 0xff);
    // A negative index selects no card: the read floats to 0xff and the write is dropped.
    mca_set_index(-1);
    EXPECT_EQ(mca_read(0x100), 0xff);
    mca_write(0x100, 1);
}

TEST(Mca, ResetCallsTheHooksInSlotOrder)
{
    Card a{1}, b{2}, c{3};
    mca_init(3);
    mca_add(card_read, card_write, card_reset, &a);
    mca_add(card_read, card_write, nullptr, &b);
    mca_add(card_read, card_write, card_reset, &c);
    reset_order.clear();
    mca_reset();
    // Card 2 has a null reset hook and is skipped without stopping the walk, so the ids are 1 and
    // 3.
    EXPECT_EQ(reset_order, (std::vector<int>{1, 3}));
    EXPECT_EQ(b.resets, 0);

    // A new machine build empties the table.
    mca_init(2);
    reset_order.clear();
    // The cards of the earlier build are still alive here, so a leftover table entry would push
    // its id.
    mca_reset();
    EXPECT_TRUE(reset_order.empty());
    EXPECT_EQ(MCA, 1);
    EXPECT_EQ(mca_index, 0);
}

}  // namespace
