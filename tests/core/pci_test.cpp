// PCI configuration mechanisms 1 and 2, slots and interrupt routing.
#include "core/pci.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "machines/model.h"

namespace {

struct Card {
    int number = -1;
    uint8_t regs[8][256];
    std::vector<int> write_funcs;
    Card()
    {
        for (int f = 0; f < 8; f++)
            for (int r = 0; r < 256; r++)
                regs[f][r] = uint8_t(r ^ (f << 5));
    }
};

uint8_t card_read(int func, int addr, void *p)
{
    return static_cast<Card *>(p)->regs[func & 7][addr & 0xff];
}

void card_write(int func, int addr, uint8_t val, void *p)
{
    Card *c = static_cast<Card *>(p);
    c->regs[func & 7][addr & 0xff] = val;
    c->write_funcs.push_back(func);
}

class Pci : public ::testing::Test {
protected:
    Card cards[4];

    void start(int type)
    {
        AT = 1;
        timer_reset();
        io_init();
        setpitclock(33333333.0f);
        pic_init();
        pic2_init();
        pic_reset();
        pci_init(type);
        for (int c = 1; c <= 3; c++)
            pci_slot(c);
        pci_add_specific(0, card_read, card_write, &cards[0]);  // the host bridge
        for (int c = 1; c < 4; c++)
            cards[c].number = pci_add(card_read, card_write, &cards[c]);
    }
    void TearDown() override
    {
        timer_reset();
        AT = 0;
    }
    static uint16_t requests() { return uint16_t(pic.irr | (pic2.irr << 8)); }
};

TEST_F(Pci, SlotsAreTakenLowestFirstAndRunOut)
{
    start(1);
    EXPECT_EQ(cards[1].number, 1);
    EXPECT_EQ(cards[2].number, 2);
    EXPECT_EQ(cards[3].number, 3);
    Card extra;
    EXPECT_EQ(pci_add(card_read, card_write, &extra), -1);
    PCI = 0;
    EXPECT_EQ(pci_add(card_read, card_write, &extra), -1);
    PCI = 1;
}

TEST_F(Pci, Mechanism1)
{
    start(1);
    struct Case {
        uint32_t cf8;
        uint16_t port;
        int card, func, reg;  // card -1: reads FFh
    } cases[] = {
        {0x80000800, 0xcfc, 1, 0, 0x00},
        {0x80000800, 0xcfd, 1, 0, 0x01},
        {0x80000800, 0xcff, 1, 0, 0x03},
        {0x80001108, 0xcfe, 2, 1, 0x0a},
        {0x80000040, 0xcfc, 0, 0, 0x40},
        {0x80000700, 0xcfc, 0, 7, 0x00},
        {0x00000800, 0xcfc, -1, 0, 0},   // configuration disabled
        {0x80010800, 0xcfc, -1, 0, 0},   // bus 1
        {0x80002000, 0xcfc, -1, 0, 0},   // card 4: empty
        {0x8000f800, 0xcfc, -1, 0, 0},   // card 31
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.cf8 << " " << c.port);
        outl(0xcf8, c.cf8);
        uint8_t want = c.card < 0 ? 0xff : cards[c.card].regs[c.func][c.reg];
        EXPECT_EQ(inb(c.port), want);
        outb(c.port, 0x5a);
        if (c.card >= 0) {
            EXPECT_EQ(cards[c.card].regs[c.func][c.reg], 0x5a);
        }
    }
    // CF8h reads back exactly the decoded fields.
    outl(0xcf8, 0x8000f8fc);
    EXPECT_EQ(inl(0xcf8), 0x8000f8fcu);
    outl(0xcf8, 0x7f12fbff);
    EXPECT_EQ(inl(0xcf8), 0x0012fbffu);
    // A dword of configuration space arrives as four byte accesses.
    outl(0xcf8, 0x80000810);
    outl(0xcfc, 0x11223344);
    EXPECT_EQ(inl(0xcfc), 0x11223344u);
    EXPECT_EQ(cards[1].regs[0][0x10], 0x44);
    EXPECT_EQ(cards[1].regs[0][0x13], 0x11);
}

TEST_F(Pci, Mechanism2)
{
    start(2);
    EXPECT_EQ(inb(0xc100), 0xff);  // no window yet
    outb(0xcf8, 0xf0);
    EXPECT_EQ(inb(0xc100), cards[1].regs[0][0]);
    EXPECT_EQ(inb(0xc204), cards[2].regs[0][4]);
    EXPECT_EQ(inb(0xcf8), 0xf0);
    outb(0xcf8, 0xf2);  // function 1, the window stays
    EXPECT_EQ(inb(0xcf8), 0xf2);
    EXPECT_EQ(inb(0xc100), cards[1].regs[1][0]);
    outb(0xc1fe, 0x99);
    EXPECT_EQ(cards[1].regs[1][0xfe], 0x99);
    EXPECT_EQ(pci_card, 1);
    EXPECT_EQ(pci_index, 0xfe);
    outb(0xcfa, 1);  // another bus: nothing answers
    EXPECT_EQ(inb(0xcfa), 1);
    EXPECT_EQ(inb(0xc100), 0xff);
    outb(0xcfa, 0);
    EXPECT_EQ(inb(0xc500), 0xff);  // empty card
    outb(0xcf8, 0x00);
    EXPECT_EQ(inb(0xc100), 0xff);  // window removed
    outb(0xc100, 0x12);
    EXPECT_EQ(cards[1].regs[1][0], uint8_t(0 ^ (1 << 5)));
    // Mapping again after the key went to 0 works, and twice leaves one copy mapped.
    outb(0xcf8, 0x10);
    outb(0xcf8, 0x20);
    EXPECT_EQ(inb(0xc100), cards[1].regs[0][0]);
    outb(0xcf8, 0x00);
    EXPECT_EQ(inb(0xc100), 0xff);
}

TEST_F(Pci, InterruptRouting)
{
    start(1);
    struct Case {
        const char *what;
        int irqs[4];
        int routing;  // card 1's line for INTA
        int pin;
        int irq;  // -1: nothing raised
    } cases[] = {
        {"A on A", {11, -1, 10, 9}, 1, 1, 11},
        {"B not routed", {11, -1, 10, 9}, 1, 2, -1},
        {"C", {11, -1, 10, 9}, 1, 3, 10},
        {"D", {11, -1, 10, 9}, 1, 4, 9},
        {"rotated B+A", {11, 5, 10, 9}, 2, 1, 5},
        {"rotated D+B", {11, 5, 10, 9}, 4, 2, 11},
        {"rotated C+D", {11, 5, 10, 9}, 3, 4, 5},
        {"no interrupts", {11, 5, 10, 9}, 0, 1, -1},
        {"bogus IRQ", {99, 5, 10, 9}, 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pic_reset();
        for (int l = 0; l < 4; l++)
            pci_set_irq_routing(l + 1, c.irqs[l]);
        pci_set_card_routing(1, c.routing);
        pci_irq_active[1] = 0;
        pci_set_irq(1, c.pin);
        uint16_t want = c.irq < 0 ? 0 : uint16_t(1 << c.irq);
        EXPECT_EQ(requests() & ~0x0004, want);  // bit 2: the cascade
        EXPECT_EQ(pci_irq_active[1], c.routing ? 1 : 0);
        pci_clear_irq(1, c.pin);
        EXPECT_EQ(requests() & ~0x0004, 0);
        EXPECT_EQ(pci_irq_active[1], 0);
    }
}

TEST_F(Pci, AssertedInterruptIsRaisedOnce)
{
    start(1);
    pci_set_irq_routing(1, 11);
    pci_set_card_routing(2, 1);
    pci_set_irq(2, 1);
    EXPECT_TRUE(pic2.irr & 0x08);
    pic2.irr = 0;  // acknowledged as an edge
    pci_set_irq(2, 1);
    EXPECT_FALSE(pic2.irr & 0x08);  // already active: not raised again
    pci_clear_irq(2, 1);
    pci_set_irq(2, 1);
    EXPECT_TRUE(pic2.irr & 0x08);
}

// Two cards on one IRQ (the board routes both slots' lines there): the line is wired-OR, so
// one card withdrawing its request leaves the other's standing.
TEST_F(Pci, SharedInterruptStaysUpWhileAnotherCardAssertsIt)
{
    start(1);
    pci_set_irq_routing(1, 10);
    pci_set_irq_routing(2, 10);
    pci_set_card_routing(1, 1);
    pci_set_card_routing(2, 2);
    pic2.elcr = 0x04; // IRQ 10 level-triggered, as the BIOS sets it for PCI interrupts
    pci_set_irq(1, 1);
    pci_set_irq(2, 1);
    pci_clear_irq(1, 1);
    EXPECT_TRUE(pic2.irr & 0x04) << "card 2's request was lost";
    pci_clear_irq(2, 1);
    EXPECT_FALSE(pic2.irr & 0x04);
    // A card on another IRQ does not hold this one up.
    pci_set_irq_routing(2, 11);
    pci_set_irq(1, 1);
    pci_set_irq(2, 1);
    pci_clear_irq(1, 1);
    EXPECT_FALSE(pic2.irr & 0x04);
    EXPECT_TRUE(pic2.irr & 0x08);
}

TEST_F(Pci, WorkerThreadRequestsReachTheControllersOnTheEmulationThread)
{
    start(1);
    pci_set_irq_routing(1, 10);
    pci_set_card_routing(3, 1);
    std::thread([] { pci_set_irq(3, 1); }).join();
    EXPECT_FALSE(pic2.irr & 0x04);  // posted, not applied from the worker
    EXPECT_EQ(pci_irq_active[3], 0);
    tsc += 33333333 / 1000;  // 1 ms of emulated time
    timer_process();
    EXPECT_TRUE(pic2.irr & 0x04);
    EXPECT_EQ(pci_irq_active[3], 1);

    // The latest request of a card wins.
    std::thread([] {
        pci_clear_irq(3, 1);
        pci_set_irq(3, 1);
        pci_clear_irq(3, 1);
    }).join();
    pci_apply_posted_irqs();
    EXPECT_FALSE(pic2.irr & 0x04);
    EXPECT_EQ(pci_irq_active[3], 0);
}

}  // namespace
