// The 8237 pair: page registers, address and count programming, terminal count and
// auto-initialise, the transfer result convention, masks and the PS/2 extended functions.
#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "machines/model.h"
#include "support/fixture.h"

#include <cstring>
#include <vector>

using namespace tavo_test;

namespace {

class Dma : public MachineTest {
protected:
    // The PS/2 flag, command and status are globals shared between tests, so they are set by hand
    // as well as running the init and reset calls.
    void SetUp() override
    {
        MachineTest::SetUp();
        dma_ps2.is_ps2 = 0;
        dma_init();
        dma16_init();
        dma_reset();
        dma_command = 0;
        dma_stat = dma_stat_rq = 0;
    }

    // Channel 0-3: byte address (bits 0-15), page, count, mode.
    static void program8(int c, uint32_t addr, uint16_t count, uint8_t mode)
    {
        // Page ports do not follow channel order, so they are looked up.
        static const int page_port[4] = {0x87, 0x83, 0x81, 0x82};
        // Resets the byte flip-flop so the next write is taken as a low byte. Address and count
        // each take two writes, which leaves it at low again. For program8(2, 0x51234, 3, 0x44)
        // the bytes are 34h and 12h to port 4, 05h to 81h, 03h and 00h to port 5, then mode 46h.
        outb(0x0C, 0);
        outb(c * 2, addr & 0xFF);
        outb(c * 2, (addr >> 8) & 0xFF);
        outb(page_port[c], (addr >> 16) & 0xFF);
        outb(c * 2 + 1, count & 0xFF);
        outb(c * 2 + 1, count >> 8);
        outb(0x0B, mode | c);
        outb(0x0A, c); // unmask
    }
};

// Same setup on a machine that is not AT class, where page registers are narrower.
class DmaXt : public Dma {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        return o;
    }
};

TEST_F(Dma, PageRegistersSetTheirChannelsPages)
{
    struct Case {
        uint16_t port;
        uint8_t val;
        int channel;
        uint32_t page_bits; // expected ab AND the channel's page mask
    };
    // Channels 5 to 7 address words within 128 KB, so bit 0 of their page is dropped: 03h written
    // to 8Bh gives 020000h, and FFh to 8Ah gives FE0000h.
    const Case cases[] = {
        {0x87, 0xF3, 0, 0xF30000}, {0x83, 0x12, 1, 0x120000}, {0x81, 0x05, 2, 0x050000},
        {0x82, 0x0A, 3, 0x0A0000}, {0x8B, 0x03, 5, 0x020000}, {0x89, 0x04, 6, 0x040000},
        {0x8A, 0xFF, 7, 0xFE0000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        // All offset bits start set, so a page write that disturbs them shows up. For the 16-bit
        // channels bit 16 belongs to the offset.
        dma[c.channel].ab = dma[c.channel].ac = 0x1FFFF;
        outb(c.port, c.val);
        uint32_t mask = c.channel < 4 ? 0xFF0000 : 0xFE0000;
        EXPECT_EQ(dma[c.channel].ab & mask, c.page_bits);
        EXPECT_EQ(dma[c.channel].ac & mask, c.page_bits);
        EXPECT_EQ(dma[c.channel].ab & ~mask, c.channel < 4 ? 0xFFFFu : 0x1FFFFu)
            << "offset bits kept";
        EXPECT_EQ(inb(c.port), c.val) << "page ports read back what was written";
    }
    // Storage-only page ports.
    for (uint16_t port : {0x80, 0x84, 0x85, 0x86, 0x88, 0x8C, 0x8F}) {
        // The XOR gives each port its own value, so ports sharing storage would be noticed.
        outb(port, port ^ 0x5A);
        EXPECT_EQ(inb(port), (port ^ 0x5A) & 0xFF);
    }
}

TEST_F(DmaXt, PageRegisterKeepsFourBitsOnXtMachines)
{
    // Only the low nibble of F3h survives, giving page 3.
    outb(0x81, 0xF3);
    EXPECT_EQ(dma[2].page, 0x03);
    EXPECT_EQ(dma[2].ab >> 16, 0x03u);
}

TEST_F(Dma, WriteTransfersFillMemoryAndReportTerminalCountOnce)
{
    program8(2, 0x51234, 3, 0x44); // single, write to memory
    std::vector<int> results;
    for (int i = 0; i < 5; i++)
        results.push_back(dma_channel_write(2, 0xA0 + i));
    // A count of 3 moves four bytes. The fourth returns 0x10000 for terminal count, which also
    // masks the channel, so the fifth is refused with -1.
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0x10000, -1}));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mem_readb_phys(0x51234 + i), 0xA0 + i);
    EXPECT_EQ(mem_readb_phys(0x51238), 0x00) << "the refused transfer moved nothing";
    EXPECT_TRUE(dma_m & 4) << "terminal count masked the channel";
    EXPECT_EQ(dma_stat & 4, 4);
    EXPECT_EQ(inb(0x08), 0x04);
    EXPECT_EQ(dma_stat, 0) << "status read clears the bits";
}

TEST_F(Dma, ReadTransfersReturnDataWithBit16AtTerminalCount)
{
    for (int i = 0; i < 3; i++)
        mem_writeb_phys(0x23000 + i, 0x11 * (i + 1));
    // Count 2 covers the three bytes just stored; the last one comes back as 0x33 with bit 16 set.
    program8(1, 0x23000, 2, 0x48); // read from memory
    EXPECT_EQ(dma_channel_read(1), 0x11);
    EXPECT_EQ(dma_channel_read(1), 0x22);
    EXPECT_EQ(dma_channel_read(1), 0x33 | 0x10000);
    EXPECT_EQ(dma_channel_read(1), -1);
}

TEST_F(Dma, CountZeroMovesOneByte)
{
    program8(3, 0x10000, 0, 0x44);
    EXPECT_EQ(dma_channel_write(3, 0x77), 0x10000);
    EXPECT_EQ(mem_readb_phys(0x10000), 0x77);
}

TEST_F(Dma, AutoInitialiseRestartsAndStaysUnmasked)
{
    // Mode 54h is 44h plus the auto-initialise bit 10h. After two bytes, current address and count
    // reload from their base values, so the third write lands on 0x30000 again and replaces the 1
    // with 3.
    program8(2, 0x30000, 1, 0x54); // write, auto-init
    EXPECT_EQ(dma_channel_write(2, 1), 0);
    EXPECT_EQ(dma_channel_write(2, 2), 0) << "a write at terminal count with auto-init reports 0";
    EXPECT_FALSE(dma_m & 4);
    EXPECT_EQ(dma[2].ac, 0x30000u);
    EXPECT_EQ(dma[2].cc, 1);
    EXPECT_EQ(dma_stat & 4, 4);
    EXPECT_EQ(dma_channel_write(2, 3), 0);
    EXPECT_EQ(mem_readb_phys(0x30000), 3);

    program8(2, 0x30000, 1, 0x58); // read, auto-init
    // Memory now holds 3 and 2, and the third read starts over at 3.
    EXPECT_EQ(dma_channel_read(2), 3);
    EXPECT_EQ(dma_channel_read(2), 2 | 0x10000) << "a read at terminal count reports bit 16";
    EXPECT_EQ(dma_channel_read(2), 3);
}

TEST_F(Dma, AddressWrapsWithinThePage)
{
    struct Case {
        const char *name;
        int channel;
        uint32_t start;
        uint8_t mode;
        uint32_t next;
    };
    // Mode 64h is 44h with the decrement bit 20h. The 16-bit channel steps by 2, so 0x3FFFE goes
    // up to 0x20000 and 0x20000 goes down to 0x3FFFE, with the page bits unchanged.
    const Case cases[] = {
        {"8-bit up wraps the offset, keeps the page", 1, 0x1FFFF, 0x44, 0x10000},
        {"8-bit down", 1, 0x20000, 0x64, 0x2FFFF},
        {"16-bit up wraps within 128 KB", 5, 0x3FFFE, 0x44, 0x20000},
        {"16-bit down", 5, 0x20000, 0x64, 0x3FFFE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dma_reset();
        dma[c.channel].ab = dma[c.channel].ac = c.start;
        // Large enough that one transfer does not reach terminal count, which would change the
        // channel's state.
        dma[c.channel].cb = dma[c.channel].cc = 5;
        dma[c.channel].mode = c.mode;
        EXPECT_EQ(dma_channel_write(c.channel, 0x1234), 0);
        EXPECT_EQ(dma[c.channel].ac, c.next);
    }
}

TEST_F(Dma, SixteenBitChannelUsesWordAddresses)
{
    outb(0xD8, 0);     // second controller flip-flop
    outb(0xC4, 0x00);  // channel 5 word address 8000h
    outb(0xC4, 0x80);
    outb(0x8B, 0x02);  // page: bits 17-23
    outb(0xC6, 0x01);  // count 1: two words
    outb(0xC6, 0x00);
    outb(0xD6, 0x45);  // mode: write, channel 5
    outb(0xD4, 0x01);  // unmask channel 5
    // Word address 8000h doubles to 10000h, and page 02h adds 20000h.
    EXPECT_EQ(dma[5].ac, 0x30000u);
    EXPECT_EQ(dma_channel_write(5, 0xBEEF), 0);
    EXPECT_EQ(dma_channel_write(5, 0xCAFE), 0x10000);
    // Words are stored low byte first.
    EXPECT_EQ(mem_readb_phys(0x30000), 0xEF);
    EXPECT_EQ(mem_readb_phys(0x30001), 0xBE);
    EXPECT_EQ(mem_readb_phys(0x30002), 0xFE);
    EXPECT_EQ(mem_readb_phys(0x30003), 0xCA);
    // The address reads back as a word address.
    outb(0xD8, 0);
    // Two words moved the word address from 8000h to 8002h, read back as 02h then 80h after the
    // flip-flop reset.
    EXPECT_EQ(inb(0xC4), 0x02);
    EXPECT_EQ(inb(0xC4), 0x80);
    EXPECT_EQ(inb(0xD0) & 0x02, 0x02) << "channel 5 is bit 1 of the second status";
}

TEST_F(Dma, StatusReadClearsOnlyItsController)
{
    dma_stat = 0xFF;
    // Each controller reports terminal counts in its own low nibble: the first reads bits 0-3 of
    // dma_stat, the second bits 4-7.
    EXPECT_EQ(inb(0x08), 0x0F);
    EXPECT_EQ(dma_stat, 0xF0);
    EXPECT_EQ(inb(0xD0), 0x0F);
    EXPECT_EQ(dma_stat, 0x00);
}

TEST_F(Dma, MasterClearMasksWithoutTouchingAddressOrCount)
{
    program8(1, 0x12345, 0x99, 0x44);
    // Starts unmasked with all status bits set, so what follows can only come from the master
    // clear.
    dma_m = 0;
    dma_stat = 0xFF;
    outb(0x0D, 0);
    EXPECT_EQ(dma_m, 0x0F);
    EXPECT_EQ(dma[1].ac, 0x12345u);
    EXPECT_EQ(dma[1].cc, 0x99);
    EXPECT_EQ(inb(0x08), 0x00) << "a terminal count from before the master clear";
    EXPECT_EQ(dma_stat, 0xF0) << "the second controller's status is its own";
    outb(0xDA, 0);
    EXPECT_EQ(dma_m, 0xFF);
    EXPECT_EQ(dma_stat, 0x00);
}

// A BIOS that checks the refresh channel's terminal count after a reset must not see one
// that the refresh reached before the reset.
TEST_F(DmaXt, ResetForgetsTerminalCounts)
{
    // With a count of zero the first read already reaches terminal count, leaving a status bit for
    // the reset to drop.
    program8(0, 0, 0, 0x58); // the refresh channel, one-byte count
    EXPECT_EQ(dma_channel_read(0) & 0x10000, 0x10000);
    ASSERT_EQ(dma_stat & 1, 1);
    dma_reset();
    EXPECT_EQ(inb(0x08), 0x00);
}

TEST_F(Dma, MaskRegisters)
{
    struct Case {
        uint16_t port;
        uint8_t val;
        uint8_t before, after;
    };
    // Ports 0Ah and D4h change one channel: bits 0-1 select it, bit 2 is the new state, so 06h
    // masks channel 2. Ports 0Fh and DEh replace four bits at once: 03h to DEh turns 0Fh into 3Fh,
    // leaving the first controller's half alone.
    const Case cases[] = {
        {0x0A, 0x06, 0x00, 0x04}, {0x0A, 0x02, 0x04, 0x00}, {0x0F, 0x0B, 0xF0, 0xFB},
        {0xD4, 0x05, 0x00, 0x20}, {0xD4, 0x01, 0x20, 0x00}, {0xDE, 0x03, 0x0F, 0x3F},
    };
    for (const auto &c : cases) {
        dma_m = c.before;
        outb(c.port, c.val);
        EXPECT_EQ(dma_m, c.after) << std::hex << c.port << " " << int(c.val);
    }
}

TEST_F(Dma, RefusedTransfers)
{
    program8(2, 0x40000, 10, 0x44);
    EXPECT_EQ(dma_channel_read(2), -1) << "wrong direction";
    // Transfer type zero is neither read nor write, so both directions are refused.
    outb(0x0B, 0x42); // verify
    EXPECT_EQ(dma_channel_write(2, 1), -1);
    EXPECT_EQ(dma_channel_read(2), -1);
    // Back to write mode, so the next refusal is due to the mask alone.
    outb(0x0B, 0x46);
    outb(0x0A, 0x06);
    EXPECT_EQ(dma_channel_write(2, 1), -1) << "masked";
    outb(0x0A, 0x02);
    outb(0x08, 0x04); // controller disable
    EXPECT_EQ(dma_channel_write(2, 1), -1);
    // None of the refused calls used up count; the transfer after re-enabling succeeds.
    EXPECT_EQ(dma[2].cc, 10) << "nothing changed";
    dma[5].mode = 0x44;
    EXPECT_NE(dma_channel_write(5, 1), -1) << "the disable bit is the first controller's";
    outb(0x08, 0x00);
    EXPECT_EQ(dma_channel_write(2, 1), 0);
    // Channel numbers outside 0-7 are refused instead of indexing the table.
    EXPECT_EQ(dma_channel_write(-1, 0), -1);
    EXPECT_EQ(dma_channel_read(8), -1);
}

TEST_F(Dma, FlipFlopReadsOfAddressAndCount)
{
    program8(0, 0x0ABCD, 0x1234, 0x44);
    // The reads share the flip-flop with the writes, so it must be reset for the low byte to come
    // first.
    outb(0x0C, 0);
    EXPECT_EQ(inb(0x00), 0xCD);
    EXPECT_EQ(inb(0x00), 0xAB);
    EXPECT_EQ(inb(0x01), 0x34);
    EXPECT_EQ(inb(0x01), 0x12);
    outb(0x0B, 0x99);
    EXPECT_EQ(inb(0x0B), 0x99) << "registers 9-12, 14 and 15 read back the last write";
    EXPECT_EQ(inb(0x0D), 0x00);
}

TEST_F(Dma, ResetKeepsPagesAndMakesUpperChannelsWide)
{
    // The page port keeps its value through the reset while the channel's current address drops to
    // 0.
    outb(0x81, 0x44);
    dma_reset();
    EXPECT_EQ(inb(0x81), 0x44);
    EXPECT_EQ(dma[2].ac, 0u);
    EXPECT_EQ(dma[3].size, 0);
    EXPECT_EQ(dma[4].size, 1);
    EXPECT_EQ(dma_m, 0);
}

uint8_t ps2_port_value = 0x40;
uint8_t ps2_in(uint16_t, void *)
{
    // Returns a rising sequence from 40h, so the order of the moved bytes can be checked in
    // memory. The counter is not reset between transfers.
    return ps2_port_value++;
}
std::vector<uint8_t> ps2_out_bytes;
void ps2_out(uint16_t, uint8_t v, void *)
{
    ps2_out_bytes.push_back(v);
}

TEST_F(Dma, Ps2TransferNowMovesTheWholeBlock)
{
    ps2_dma_init();
    io_sethandler(0x300, 1, ps2_in, nullptr, nullptr, ps2_out, nullptr, nullptr, nullptr);
    // Packs the command into the high nibble and the channel into the low one; the bytes that
    // follow go through port 1Ah, low byte first.
    auto fn = [](int cmd, int ch) { outb(0x18, (cmd << 4) | ch); };
    fn(0, 3);
    outb(0x1A, 0x00);
    outb(0x1A, 0x03); // I/O address 300h
    fn(2, 3);
    outb(0x1A, 0x00);
    outb(0x1A, 0x50);
    outb(0x1A, 0x04); // memory 45000h
    fn(4, 3);
    // Here 4 means four bytes, not five as on the 8237 ports; the check of 0x45004 below confirms
    // it.
    outb(0x1A, 4);
    outb(0x1A, 0); // count 4
    fn(7, 3);
    outb(0x1A, 0x0C); // I/O to memory, 8-bit
    EXPECT_EQ(dma[3].mode & 0x0C, 0x04) << "mirrored as an 8237 write";
    // This command runs the whole block at once, so the checks can follow directly without any
    // stepping.
    fn(0xB, 3);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mem_readb_phys(0x45000 + i), 0x40 + i);
    EXPECT_EQ(mem_readb_phys(0x45004), 0);
    EXPECT_EQ(dma_stat & 8, 8);

    fn(2, 3);
    // The address now reads 045004h, four past the start, low byte first.
    EXPECT_EQ(inb(0x1A), 0x04);
    EXPECT_EQ(inb(0x1A), 0x50);
    EXPECT_EQ(inb(0x1A), 0x04);
    fn(6, 3);
    EXPECT_EQ(inb(0x1A), 0x88) << "terminal count and request bits of channel 3";
    EXPECT_EQ(inb(0x1A), 0x00);

    // Memory to I/O.
    fn(2, 3);
    outb(0x1A, 0x00);
    outb(0x1A, 0x50);
    outb(0x1A, 0x04);
    fn(4, 3);
    outb(0x1A, 2);
    outb(0x1A, 0);
    fn(7, 3);
    outb(0x1A, 0x04);
    // No bytes have to reach the port before this run, so the vector then holds exactly the two
    // read from 45000h.
    ps2_out_bytes.clear();
    fn(0xB, 3);
    EXPECT_EQ(ps2_out_bytes, (std::vector<uint8_t>{0x40, 0x41}));
}

TEST_F(Dma, Ps2BadCommandsAreLoggedAndIgnored)
{
    ps2_dma_init();
    outb(0x18, 0x31); // command 3 on channel 1
    // A snapshot of the whole channel, to show that data sent after an unknown command changes no
    // field.
    dma_channel_t before = dma[1];
    outb(0x1A, 0x55);
    EXPECT_EQ(std::memcmp(&before, &dma[1], sizeof(before)), 0);
    outb(0x18, 0x01);
    EXPECT_EQ(inb(0x1A), 0xFF);
    EXPECT_EQ(inb(0x18), 0xFF);
    outb(0x18, 0xF1);
    EXPECT_EQ(inb(0x1A), 0xFF);
    // The PS/2 mode mirrors 8237 mode writes.
    outb(0x0B, 0x65); // write, decrement, channel 1
    EXPECT_EQ(dma[1].ps2_mode & 0x1C, 0x1C);
}

} // namespace
