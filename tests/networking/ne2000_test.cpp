// The DP8390 model on the NE2000 and RTL8029AS: register pages, remote DMA, PROM, transmit,
// the receive ring and its filter, the PCI function of the RTL8029AS.
#include <algorithm>
#include <cstring>

#include "networking/nic_fixture.h"

using namespace nic_test;

namespace {

class Ne2000 : public NicTest {
protected:
    void SetUp() override
    {
        NicTest::SetUp();
        add_ne2000();
    }
};

// ---------------------------------------------------------------------------------------------
// Reset and register pages

TEST_F(Ne2000, ResetStateAndStationAddress)
{
    EXPECT_EQ(inb(base), 0x21);
    EXPECT_EQ(rd(0, 7), 0x80);
    EXPECT_EQ(rd(2, 0x0E), 0x04);
    EXPECT_EQ(rd(2, 0x0F), 0x00);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(rd(1, 1 + i), kMac[i]) << i;
    // The reset port: a read resets the card and reads 0; a write does nothing.
    outb(base, 0x22);
    wr(0, 0x0F, 0x3F);
    outb(uint16_t(base + 0x1F), 0x55);
    EXPECT_EQ(inb(base) & 0x03, 0x02);
    EXPECT_EQ(inb(uint16_t(base + 0x1F)), 0x00);
    EXPECT_EQ(inb(base), 0x21);
    EXPECT_EQ(rd(2, 0x0F), 0x00);
    EXPECT_EQ(rd(0, 7), 0x80);
}

TEST_F(Ne2000, CommandRegisterFields)
{
    struct Case {
        uint8_t write, read;
    } cases[] = {
        {0x21, 0x21}, // stopped, abort
        {0x22, 0x22}, // started
        {0x02, 0x22}, // no DMA bits: taken as abort
        {0x62, 0x62}, // page 1
        {0xA2, 0xA2}, // page 2
        {0x1A, 0x1A}, // send packet, page 0
        {0x26, 0x22}, // TXP never reads back
    };
    for (const auto &c : cases) {
        outb(base, c.write);
        EXPECT_EQ(inb(base), c.read) << std::hex << int(c.write);
        outb(base, 0x21);
    }
    // STA after STP clears RST; STP sets it again.
    outb(base, 0x22);
    EXPECT_EQ(rd(0, 7) & 0x80, 0);
    outb(base, 0x21);
    EXPECT_EQ(rd(0, 7) & 0x80, 0x80);
}

TEST_F(Ne2000, RegistersReadBackThroughTheirPages)
{
    struct Case {
        int wpage, woff, rpage, roff;
        uint8_t val, expect;
    } cases[] = {
        {0, 0x01, 2, 0x01, 0x46, 0x46}, // PSTART
        {0, 0x02, 2, 0x02, 0x80, 0x80}, // PSTOP
        {0, 0x03, 0, 0x03, 0x4C, 0x4C}, // BNRY
        {0, 0x04, 2, 0x04, 0x40, 0x40}, // TPSR
        {0, 0x0C, 2, 0x0C, 0xFF, 0x3F}, // RCR bits 0-5
        {0, 0x0D, 2, 0x0D, 0x14, 0x14}, // TCR: loopback 2, OFST
        {0, 0x0E, 2, 0x0E, 0xFF, 0x7F}, // DCR bits 0-6
        {0, 0x0F, 2, 0x0F, 0xFF, 0x7F}, // IMR bits 0-6
        {1, 0x07, 1, 0x07, 0x53, 0x53}, // CURR
        {1, 0x01, 1, 0x01, 0x02, 0x02}, // PAR0
        {1, 0x08, 1, 0x08, 0x80, 0x80}, // MAR0
        {1, 0x0F, 1, 0x0F, 0x01, 0x01}, // MAR7
        {2, 0x03, 2, 0x03, 0x61, 0x61}, // RNPP
        {2, 0x05, 2, 0x05, 0x62, 0x62}, // LNPP
        {2, 0x01, 0, 0x01, 0x34, 0x34}, // CLDA0
        {2, 0x02, 0, 0x02, 0x12, 0x12}, // CLDA1
    };
    for (const auto &c : cases) {
        wr(c.wpage, c.woff, c.val);
        EXPECT_EQ(rd(c.rpage, c.roff), c.expect) << c.wpage << ":" << std::hex << c.woff;
    }
    // The remote start address is copied into the current DMA address (CRDA).
    wr(0, 0x08, 0x34);
    wr(0, 0x09, 0x56);
    EXPECT_EQ(rd(0, 0x08), 0x34);
    EXPECT_EQ(rd(0, 0x09), 0x56);
    EXPECT_EQ(rd(0, 0x0A), 0xFF);
    EXPECT_EQ(rd(0, 0x0B), 0xFF);
    // A TCR write with CRC-inhibit keeps OFST; CRC-inhibit itself never reads back.
    wr(0, 0x0D, 0x10);
    wr(0, 0x0D, 0x03);
    EXPECT_EQ(rd(2, 0x0D), 0x12);
    wr(0, 0x0D, 0x01);
    EXPECT_EQ(rd(2, 0x0D), 0x10);
    wr(0, 0x0D, 0x00);
    EXPECT_EQ(rd(2, 0x0D), 0x00);
}

TEST_F(Ne2000, IsrAndImrDriveTheInterruptLine)
{
    outb(base, 0x22);
    wr(0, 0x07, 0x7F);
    pic2.irr = 0;
    // A remote read of 0 bytes started in the same command write completes at once.
    wr(0, 0x0A, 0);
    wr(0, 0x0B, 0);
    outb(base, 0x0A);
    EXPECT_EQ(rd(0, 7) & 0x40, 0x40);
    EXPECT_FALSE(irq_up()); // RDCE off
    wr(0, 0x0F, 0x40);      // enabling it raises the line
    EXPECT_TRUE(irq_up());
    wr(0, 0x0F, 0x00); // disabling lowers it
    EXPECT_FALSE(irq_up());
    wr(0, 0x0F, 0x40);
    EXPECT_TRUE(irq_up());
    // Clearing another flag leaves the line up; clearing RDC lowers it.
    wr(0, 0x07, 0x01);
    EXPECT_TRUE(irq_up());
    wr(0, 0x07, 0xFF);
    EXPECT_FALSE(irq_up());
    EXPECT_EQ(rd(0, 7), 0x00);
    // RST cannot be cleared by a write.
    outb(base, 0x21);
    wr(0, 0x07, 0xFF);
    EXPECT_EQ(rd(0, 7), 0x80);
}

// ---------------------------------------------------------------------------------------------
// Remote DMA and the PROM

TEST_F(Ne2000, PromReadsInByteAndWordMode)
{
    std::vector<uint8_t> expect;
    for (int i = 0; i < 6; i++) {
        expect.push_back(kMac[i]);
        expect.push_back(kMac[i]);
    }
    expect.resize(32, 0x57);
    EXPECT_EQ(dma_read(0, 32), expect);
    EXPECT_EQ(rd(0, 7) & 0x40, 0x40);

    // Word mode: each PROM byte is doubled into a word; the signature reads 'WW'.
    wr(0, 0x0E, 0x49);
    remote(0, 32, 1);
    for (int i = 0; i < 16; i++) {
        uint16_t w = inw(uint16_t(base + 0x10));
        EXPECT_EQ(w, uint16_t(expect[size_t(i * 2)] | expect[size_t(i * 2 + 1)] << 8)) << i;
    }
    EXPECT_EQ(rd(0, 0x08), 0x20);
    // Past the PROM nothing answers; the card does not wrap a 16-bit word into the buffer.
    remote(0x1F, 4, 1);
    EXPECT_EQ(inw(uint16_t(base + 0x10)), 0xFF57);
    EXPECT_EQ(inw(uint16_t(base + 0x10)), 0xFFFF);
}

TEST_F(Ne2000, MacAddressFromTheConfiguration)
{
    device_close_all();
    struct Case {
        const char *text;
        uint8_t mac[6];
    } cases[] = {
        {"02:1a:2b:3c:4d:5e", {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"02:1a:2b:3c:4d", {0xAC, 0xDE, 0x48, 0x88, 0xBB, 0xAA}}, // five fields: the default
        {"garbage", {0xAC, 0xDE, 0x48, 0x88, 0xBB, 0xAA}},
    };
    for (const auto &c : cases) {
        config_set_string(0, nullptr, "macaddr", c.text);
        vlan_reset();
        add_ne2000();
        auto prom = dma_read(0, 12);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(maclocal[i], c.mac[i]) << c.text;
            EXPECT_EQ(rd(1, 1 + i), c.mac[i]) << c.text;
            EXPECT_EQ(prom[size_t(i * 2)], c.mac[i]) << c.text;
            EXPECT_EQ(prom[size_t(i * 2 + 1)], c.mac[i]) << c.text;
        }
        EXPECT_STREQ(config_get_string(0, nullptr, "macaddr", ""), c.text);
        device_close_all();
    }
}

TEST_F(Ne2000, RemoteWriteAndReadOfTheBuffer)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; i++)
        data.push_back(uint8_t(i * 7 + 3));
    dma_write(0x4000, data);
    EXPECT_EQ(rd(0, 7) & 0x40, 0x40);
    EXPECT_EQ(dma_read(0x4000, 100), data);
    EXPECT_EQ(at(0x4000 + 99), data[99]);

    // Writes with the count spent change nothing; reads go on and set RDC again.
    wr(0, 0x07, 0x40);
    outw(uint16_t(base + 0x10), 0xBEEF);
    EXPECT_EQ(at(0x4000 + 100), 0);
    EXPECT_EQ(inb(uint16_t(base + 0x10)), 0x00);
    EXPECT_EQ(rd(0, 7) & 0x40, 0x40);

    // Writes outside the buffer memory are dropped, reads there give all ones.
    dma_write(0x2000, {1, 2, 3, 4});
    dma_write(0xC000, {1, 2, 3, 4});
    EXPECT_EQ(dma_read(0x2000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(dma_read(0xC000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    // A word at the last buffer address stores only the byte inside.
    dma_write(0xBFFF, {0x11, 0x22});
    EXPECT_EQ(at(0xBFFF), 0x11);

    // Byte accesses in byte mode: an odd port stores 0.
    wr(0, 0x0E, 0x48);
    remote(0x4200, 2, 2);
    outb(uint16_t(base + 0x10), 0x5A);
    outb(uint16_t(base + 0x11), 0x5A);
    EXPECT_EQ(at(0x4200), 0x5A);
    EXPECT_EQ(at(0x4201), 0x00);
}

TEST_F(Ne2000, RemoteAddressWrapsAtPstopOnlyOnEquality)
{
    wr(0, 0x01, 0x46);
    wr(0, 0x02, 0x48);
    ne->mem[0x4600 - 0x4000] = 0xA1;
    ne->mem[0x47FF - 0x4000] = 0xB2;
    // Byte steps: 0x47FF, then 0x4800 becomes 0x4600.
    wr(0, 0x0E, 0x48);
    remote(0x47FF, 2, 1);
    EXPECT_EQ(inb(uint16_t(base + 0x10)), 0xB2);
    EXPECT_EQ(inb(uint16_t(base + 0x10)), 0xA1);
    // A word step from 0x47FF jumps over 0x4800 and does not wrap.
    wr(0, 0x0E, 0x49);
    remote(0x47FF, 4, 1);
    inw(uint16_t(base + 0x10));
    EXPECT_EQ(rd(0, 0x08), 0x01);
    EXPECT_EQ(rd(0, 0x09), 0x48);
}

// ---------------------------------------------------------------------------------------------
// Transmit

TEST_F(Ne2000, TransmitHandsTheFrameToTheNetwork)
{
    auto frame = make_frame(kMac, 64, 0x30);
    outb(base, 0x22);
    dma_write(0x4000, frame);
    wr(0, 0x07, 0xFF);
    wr(0, 0x0F, 0x02); // PTXE
    wr(0, 0x04, 0x40);
    wr(0, 0x05, 64);
    wr(0, 0x06, 0);
    pic2.irr = 0;
    outb(base, 0x26);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], frame);
    EXPECT_EQ(rd(0, 7) & 0x02, 0x02);
    EXPECT_EQ(rd(0, 4) & 0x01, 0x01);
    EXPECT_TRUE(irq_up());
    // With ISR PTX still set the next transmission does not raise again.
    pic2.irr = 0;
    outb(base, 0x26);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_FALSE(irq_up());
}

TEST_F(Ne2000, TransmitOutsideTheBufferCompletesWithoutSending)
{
    struct Case {
        uint8_t tpsr;
        uint16_t count;
    } cases[] = {{0x00, 64}, {0xBF, 0x200}, {0xC0, 64}, {0x40, 0x8001}};
    outb(base, 0x22);
    for (const auto &c : cases) {
        wr(0, 0x07, 0xFF);
        wr(0, 0x04, c.tpsr);
        wr(0, 0x05, uint8_t(c.count));
        wr(0, 0x06, uint8_t(c.count >> 8));
        outb(base, 0x26);
        EXPECT_EQ(rd(0, 7) & 0x02, 0x02) << std::hex << int(c.tpsr);
    }
    EXPECT_TRUE(sent().empty());
    // The largest frame that fits is sent whole.
    wr(0, 0x04, 0x40);
    wr(0, 0x05, 0x00);
    wr(0, 0x06, 0x80);
    outb(base, 0x26);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].size(), 0x8000u);
}

TEST_F(Ne2000, LoopbackTransmitArrivesInTheOwnRing)
{
    start_ring(0x46, 0x60, 0x00, 0x03);
    auto frame = make_frame(kMac, 100, 1);
    dma_write(0x4000, frame);
    wr(0, 0x0D, 0x02); // internal loopback
    wr(0, 0x04, 0x40);
    wr(0, 0x05, 100);
    wr(0, 0x06, 0);
    outb(base, 0x26);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rd(0, 7) & 0x03, 0x03);
    EXPECT_EQ(rd(0, 4) & 0x01, 0x00); // TSR untouched
    EXPECT_EQ(at(0x4700), 0x01);
    EXPECT_EQ(at(0x4702) | at(0x4703) << 8, 104);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), &ne->mem[0x4704 - 0x4000]));
    // Modes 2 and 3 do nothing at all.
    wr(0, 0x07, 0xFF);
    wr(0, 0x0D, 0x04);
    outb(base, 0x26);
    EXPECT_EQ(rd(0, 7), 0x00);
}

// ---------------------------------------------------------------------------------------------
// Receive

TEST_F(Ne2000, ReceiveStoresHeaderAndFrame)
{
    start_ring(0x46, 0x60, 0x04, 0x01);
    pic2.irr = 0;
    auto frame = make_frame(kMac, 300, 9);
    deliver(frame);
    // (300 + 263) / 256 = 2 pages from CURR 0x47.
    EXPECT_EQ(at(0x4700), 0x01);
    EXPECT_EQ(at(0x4701), 0x49);
    EXPECT_EQ(at(0x4702) | at(0x4703) << 8, 304);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), &ne->mem[0x4704 - 0x4000]));
    EXPECT_EQ(rd(1, 7), 0x49);
    EXPECT_EQ(rd(0, 7) & 0x01, 0x01);
    EXPECT_EQ(rd(0, 0x0C) & 0x21, 0x01);
    EXPECT_TRUE(irq_up());

    // The driver's way: send-packet at BNRY reads the header and then the frame.
    wr(0, 0x03, 0x47);
    wr(0, 0x0E, 0x48);
    outb(base, 0x1A);
    EXPECT_EQ(rd(0, 0x08), 0x00);
    EXPECT_EQ(rd(0, 0x09), 0x47);
    outb(base, 0x1A);
    std::vector<uint8_t> got;
    for (int i = 0; i < 304; i++)
        got.push_back(inb(uint16_t(base + 0x10)));
    EXPECT_EQ(got[0], 0x01);
    EXPECT_EQ(got[1], 0x49);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin() + 4));
    EXPECT_EQ(rd(0, 7) & 0x40, 0x40);
}

TEST_F(Ne2000, ShortFramesArePaddedRuntsDropped)
{
    struct Case {
        int length;
        uint8_t rcr;
        int stored; // 0: dropped
    } cases[] = {
        {59, 0x00, 60}, {40, 0x00, 60}, {39, 0x00, 0}, {39, 0x02, 60}, {3, 0x12, 60}, {61, 0x00, 61},
    };
    for (const auto &c : cases) {
        start_ring(0x46, 0x60, c.rcr);
        memset(ne->mem, 0xEE, sizeof(ne->mem));
        auto frame = make_frame(kMac, c.length, 5);
        deliver(frame);
        if (!c.stored) {
            EXPECT_EQ(rd(1, 7), 0x47) << c.length;
            EXPECT_EQ(rd(0, 7) & 0x01, 0) << c.length;
            continue;
        }
        EXPECT_EQ(rd(1, 7), 0x48) << c.length;
        EXPECT_EQ(at(0x4702) | at(0x4703) << 8, c.stored + 4) << c.length;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), &ne->mem[0x4704 - 0x4000]));
        for (int i = c.length; i < c.stored; i++)
            EXPECT_EQ(at(uint32_t(0x4704 + i)), 0) << c.length << " pad " << i;
    }
}

TEST_F(Ne2000, ReceiveFilter)
{
    const uint8_t other[6] = {0xAC, 0xDE, 0x48, 0x88, 0xBB, 0xAB};
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t mcast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}; // hash index 31: MAR3 bit 7
    struct Case {
        const char *what;
        const uint8_t *dst;
        uint8_t rcr, mar3;
        bool accepted;
    } cases[] = {
        {"own", kMac, 0x00, 0, true},
        {"other", other, 0x00, 0, false},
        {"other promiscuous", other, 0x10, 0, true},
        {"broadcast without AB", bcast, 0x00, 0, false},
        {"broadcast with AM only", bcast, 0x08, 0xFF, false},
        {"broadcast with AB", bcast, 0x04, 0, true},
        {"multicast, hash bit", mcast, 0x08, 0x80, true},
        {"multicast, other hash bits", mcast, 0x08, 0x7F, false},
        {"multicast without AM", mcast, 0x04, 0x80, false},
        {"multicast promiscuous", mcast, 0x10, 0, true},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 8; i++)
            wr(1, 8 + i, i == 3 ? c.mar3 : 0);
        start_ring(0x46, 0x60, c.rcr);
        deliver(make_frame(c.dst, 64));
        EXPECT_EQ(rd(1, 7), c.accepted ? 0x48 : 0x47) << c.what;
        if (c.accepted) {
            bool group = c.dst[0] & 1;
            EXPECT_EQ(at(0x4700), group ? 0x21 : 0x01) << c.what;
            EXPECT_EQ(rd(0, 0x0C) & 0x20, group ? 0x20 : 0) << c.what;
        }
        outb(uint16_t(base + 0x1F), 0); // clears RSR for the next case
        inb(uint16_t(base + 0x1F));
    }
    EXPECT_EQ(ne2000_mcast_index(mcast), 31);
}

TEST_F(Ne2000, ReceiveWrapsAtPstop)
{
    start_ring(0x46, 0x60, 0x04);
    wr(0, 0x03, 0x50);
    wr(1, 0x07, 0x5E); // two pages left before PSTOP
    auto frame = make_frame(kMac, 1000, 3); // 4 pages
    deliver(frame);
    // Header and the first 2 * 256 - 4 bytes end exactly at PSTOP; the rest starts at PSTART.
    EXPECT_EQ(at(0x5E00), 0x01);
    EXPECT_EQ(at(0x5E01), 0x48);
    EXPECT_EQ(at(0x5E02) | at(0x5E03) << 8, 1004);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 508, &ne->mem[0x5E04 - 0x4000]));
    EXPECT_TRUE(std::equal(frame.begin() + 508, frame.end(), &ne->mem[0x4600 - 0x4000]));
    EXPECT_EQ(rd(1, 7), 0x48);

    // A frame that needs the page before PSTOP and one of room wraps only its spare page:
    // its bytes fit before PSTOP and nothing is written at PSTART.
    start_ring(0x46, 0x60, 0x04);
    wr(0, 0x03, 0x50);
    wr(1, 0x07, 0x5F);
    memset(&ne->mem[0x4600 - 0x4000], 0xEE, 256);
    auto small = make_frame(kMac, 250, 4); // 2 pages
    deliver(small);
    EXPECT_EQ(at(0x5F01), 0x47);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), &ne->mem[0x5F04 - 0x4000]));
    EXPECT_EQ(at(0x4600), 0xEE);
    EXPECT_EQ(rd(1, 7), 0x47);
}

TEST_F(Ne2000, FullRingDropsFrames)
{
    // Pages 0x46-0x4F: 10 pages. Empty ring (CURR = BNRY) has all 10 free.
    start_ring(0x46, 0x50, 0x04);
    wr(1, 0x07, 0x46);
    deliver(make_frame(kMac, 2000)); // (2000 + 263) / 256 = 8 pages < 10
    EXPECT_EQ(rd(1, 7), 0x4E);
    // Now 2 pages are free: a 1-page frame (needs 1 < 2) fits, then nothing more does.
    deliver(make_frame(kMac, 100));
    EXPECT_EQ(rd(1, 7), 0x4F);
    deliver(make_frame(kMac, 100));
    EXPECT_EQ(rd(1, 7), 0x4F);
    // The driver frees pages by moving BNRY.
    wr(0, 0x03, 0x4E);
    deliver(make_frame(kMac, 100));
    EXPECT_EQ(rd(1, 7), 0x46);

    // A frame needing exactly the free pages of an empty ring is dropped.
    start_ring(0x46, 0x4E, 0x04);
    wr(1, 0x07, 0x46);
    deliver(make_frame(kMac, 2000));
    EXPECT_EQ(rd(1, 7), 0x46);
    EXPECT_EQ(rd(0, 7) & 0x01, 0);
}

TEST_F(Ne2000, RingRegistersOutsideTheBufferDropFrames)
{
    struct Case {
        uint8_t pstart, pstop, curr, bnry;
    } cases[] = {
        {0x20, 0x60, 0x21, 0x20}, // below the buffer
        {0x46, 0xFF, 0x47, 0x46}, // PSTOP past it
        {0x60, 0x46, 0x61, 0x60}, // PSTART above PSTOP
        {0x46, 0x60, 0x70, 0x46}, // CURR outside the ring
        {0x46, 0x60, 0x45, 0x46},
        {0xBF, 0xC0, 0xBF, 0xBF}, // one page: no frame fits
        {0xBE, 0xC0, 0xBE, 0xFF}, // BNRY outside: the ring still bounds the frame
    };
    for (const auto &c : cases) {
        start_ring(0x46, 0x60, 0x14);
        wr(0, 0x01, c.pstart);
        wr(0, 0x02, c.pstop);
        wr(0, 0x03, c.bnry);
        wr(1, 0x07, c.curr);
        uint8_t before[NE2000_MEM_SIZE];
        memcpy(before, ne->mem, sizeof(before));
        deliver(make_frame(kMac, 1500));
        EXPECT_EQ(memcmp(before, ne->mem, sizeof(before)), 0) << std::hex << int(c.pstart);
        EXPECT_EQ(rd(1, 7), c.curr);
    }
}

TEST_F(Ne2000, StoppedOrLoopbackCardTakesNothing)
{
    // Stopped card: the frame is consumed and dropped.
    start_ring(0x46, 0x60, 0x04);
    outb(base, 0x21);
    deliver(make_frame(kMac, 64));
    EXPECT_EQ(rd(1, 7), 0x47);
    EXPECT_EQ(QueuePeek(slirpq), 0);

    // DCR LS clear (as after reset): each poll discards exactly one queued frame.
    start_ring(0x46, 0x60, 0x04);
    wr(0, 0x0E, 0x40);
    for (int i = 0; i < 3; i++)
        network_receive(make_frame(kMac, 64).data(), 64);
    ne2000_poller(ne);
    EXPECT_EQ(QueuePeek(slirpq), 2);
    ne2000_poller(ne);
    EXPECT_EQ(QueuePeek(slirpq), 1);
    EXPECT_EQ(rd(1, 7), 0x47);
    // Back to normal operation the rest is delivered.
    wr(0, 0x0E, 0x48);
    ne2000_poller(ne);
    EXPECT_EQ(QueuePeek(slirpq), 0);
    EXPECT_EQ(rd(1, 7), 0x48);
}

TEST_F(Ne2000, QueueOverflowAndOrder)
{
    start_ring(0x40, 0xC0, 0x04);
    for (int i = 0; i < 101; i++) {
        auto f = make_frame(kMac, 64, uint8_t(i));
        f[20] = uint8_t(i);
        network_receive(f.data(), f.size());
    }
    EXPECT_EQ(QueuePeek(slirpq), 100);
    ne2000_poller(ne);
    EXPECT_EQ(QueuePeek(slirpq), 0);
    // 100 one-page frames from page 0x41 on, in arrival order; the 101st was discarded.
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(at(uint32_t(0x4100 + i * 256 + 4 + 20)), i) << i;
    EXPECT_EQ(rd(1, 7), 0xA5);
}

// ---------------------------------------------------------------------------------------------
// Configuration

TEST_F(NicTest, IsaPortAndIrqFromTheOptions)
{
    config_set_int(0, "Novell NE2000", "addr", 0x280);
    config_set_int(0, "Novell NE2000", "irq", 3);
    add_ne2000();
    EXPECT_EQ(ne->irq, 3);
    base = 0x280;
    EXPECT_EQ(inb(0x280), 0x21);
    EXPECT_EQ(inb(0x300), 0xFF);
    pic.irr = 0;
    outb(base, 0x22);
    wr(0, 0x0A, 0);
    wr(0, 0x0B, 0);
    wr(0, 0x0F, 0x40);
    outb(base, 0x0A);
    EXPECT_NE(pic.irr & 0x08, 0);
    // Page-3 writes are ignored on the NE2000 (only the RTL8029AS has them).
    wr(3, 0x05, 0xFF);
    EXPECT_EQ(rd(3, 0x05), 0);
    EXPECT_EQ(rd(3, 0x0E), 0);
}

// ---------------------------------------------------------------------------------------------
// RTL8029AS

class Rtl8029 : public NicTest {
protected:
    int card = -1;
    void SetUp() override
    {
        NicTest::SetUp();
        pci_init(1);
        pci_slot(5);
        pci_set_card_routing(5, 1);
        pci_set_irq_routing(1, 11);
        ne = static_cast<ne2000_t *>(device_add(&rtl8029as_device));
        ASSERT_NE(ne, nullptr);
        card = ne->pci_card;
        ASSERT_EQ(card, 5);
    }
    uint8_t cfg_read(int reg)
    {
        outl(0xCF8, 0x80000000u | uint32_t(card) << 11 | uint32_t(reg & 0xFC));
        return inb(uint16_t(0xCFC + (reg & 3)));
    }
    void cfg_write(int reg, uint8_t v)
    {
        outl(0xCF8, 0x80000000u | uint32_t(card) << 11 | uint32_t(reg & 0xFC));
        outb(uint16_t(0xCFC + (reg & 3)), v);
    }
    void place(uint16_t io)
    {
        cfg_write(0x10, uint8_t(io));
        cfg_write(0x11, uint8_t(io >> 8));
        cfg_write(0x04, 0x01);
        base = io;
    }
};

TEST_F(Rtl8029, ConfigurationSpace)
{
    struct Case {
        int reg;
        uint8_t val;
    } cases[] = {
        {0x00, 0xEC}, {0x01, 0x10}, {0x02, 0x29}, {0x03, 0x80}, {0x07, 0x02}, {0x0B, 0x02},
        {0x10, 0x01}, {0x2C, 0xEC}, {0x2D, 0x10}, {0x2E, 0x29}, {0x2F, 0x80}, {0x3D, 0x01},
        {0x08, 0x00}, {0x30, 0x00},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfg_read(c.reg), c.val) << std::hex << c.reg;
    // Read-only identity, BAR bits 0-4 fixed, interrupt line stored.
    cfg_write(0x00, 0x12);
    cfg_write(0x10, 0xFF);
    cfg_write(0x3C, 0x0B);
    cfg_write(0x04, 0xFF);
    EXPECT_EQ(cfg_read(0x00), 0xEC);
    EXPECT_EQ(cfg_read(0x10), 0xE1);
    EXPECT_EQ(cfg_read(0x3C), 0x0B);
    EXPECT_EQ(cfg_read(0x04), 0x03);
    // Other functions answer 0.
    outl(0xCF8, 0x80000000u | uint32_t(card) << 11 | 1u << 8);
    EXPECT_EQ(inb(0xCFC), 0x00);
}

TEST_F(Rtl8029, PortsFollowTheBarWhileDecoding)
{
    EXPECT_EQ(inb(0x6000), 0xFF); // nothing before I/O decoding is on
    cfg_write(0x10, 0x00);
    cfg_write(0x11, 0x60);
    EXPECT_EQ(inb(0x6000), 0xFF);
    cfg_write(0x04, 0x01);
    EXPECT_EQ(inb(0x6000), 0x21);
    // Moving the BAR while decoding moves the ports.
    cfg_write(0x10, 0x20);
    EXPECT_EQ(inb(0x6000), 0xFF);
    EXPECT_EQ(inb(0x6020), 0x21);
    // The upper BAR bytes do not move them.
    cfg_write(0x12, 0x01);
    EXPECT_EQ(cfg_read(0x12), 0x01);
    EXPECT_EQ(inb(0x6020), 0x21);
    cfg_write(0x04, 0x00);
    EXPECT_EQ(inb(0x6020), 0xFF);
}

TEST_F(Rtl8029, Page3RegistersAndInterruptOnInta)
{
    place(0x6100);
    EXPECT_EQ(rd(3, 0x0E), 0x29);
    EXPECT_EQ(rd(3, 0x0F), 0x08);
    EXPECT_EQ(rd(3, 0x03), 0x00);
    wr(3, 0x01, 0xFF);
    wr(3, 0x05, 0xFF);
    wr(3, 0x06, 0xFF);
    EXPECT_EQ(rd(3, 0x01), 0xFE);
    EXPECT_EQ(rd(3, 0x05), 0xE0);
    EXPECT_EQ(rd(3, 0x06), 0x46);
    wr(3, 0x0A, 0x12); // reserved: ignored
    EXPECT_EQ(rd(3, 0x0A), 0x00);

    // A completed remote DMA interrupts through the routed INTA line (IRQ 11).
    pic2.irr = 0;
    outb(base, 0x22);
    wr(0, 0x0F, 0x40);
    wr(0, 0x0A, 0);
    wr(0, 0x0B, 0);
    outb(base, 0x0A);
    EXPECT_NE(pic2.irr & 0x08, 0);
    EXPECT_EQ(pci_irq_active[card], 1);
    wr(0, 0x07, 0x40);
    EXPECT_EQ(pci_irq_active[card], 0);
}

TEST_F(Rtl8029, ReceivesLikeTheNe2000)
{
    place(0x6200);
    start_ring(0x40, 0x80, 0x04, 0x01);
    auto frame = make_frame(kMac, 128, 2);
    deliver(frame);
    EXPECT_EQ(rd(1, 7), 0x42);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), &ne->mem[0x4104 - 0x4000]));
    EXPECT_EQ(pci_irq_active[card], 1);
}

} // namespace
