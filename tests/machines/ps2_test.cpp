// PS/1 and PS/2 boards: setup ports and POS registers, the serial/parallel option selects, the
// planar memory registers and encoding, the memory expansion card and the Model 70 cache.
#include "core/lpt.h"
#include "core/mca.h"
#include "core/pic.h"
#include "core/serial.h"
#include "machines/chipset_fixture.h"
#include "machines/m_at_isa.h"
#include "machines/m_ps1.h"
#include "machines/m_ps2_mca.h"

namespace {

using tavo_test::ChipsetTest;

// Builds PS/2 and PS/1 boards by machine name and memory size, then drives their setup ports and
// checks register values, installed serial and parallel handlers, and what memory reads return. On
// the PS/2 boards ports 94h and 96h decide whether 100h-107h reach the planar, the on-board video
// or an adapter slot, so a test selects a target before using those ports. Every build starts a
// new board, after which the selection is made again. Some checks look directly into the global
// board state.
class Ps2 : public ChipsetTest {};

bool has_in(uint16_t port, io_inb_t fn)
{
    return port_inb[port][0] == fn || port_inb[port][1] == fn;
}

// Shared by all tests through the card_reset callback, so a test zeroes it before counting.
int resets;
// The low three bits of the port come back in the value, which proves that the right register was
// forwarded: 102h gives A2h.
uint8_t card_read(int port, void *) { return uint8_t(0xA0 | (port & 7)); }
void card_write(int, uint8_t, void *) {}
void card_reset(void *) { resets++; }

TEST_F(Ps2, SetupSelectsWhatPosPortsAddress)
{
    build("ibmps2_m50", 2 * 1024, ps2_model_50_init);
    EXPECT_EQ(MCA, 1);
    EXPECT_EQ(nmi_mask, 0x80);
    mca_add(card_read, card_write, card_reset, nullptr);
    struct Case {
        uint8_t setup, adapter;
        uint16_t port;
        uint8_t value;
    };
    // The bits of 94h are active low: 7Fh clears bit 7 for the planar and DFh clears bit 5 for the
    // video. With FFh neither is selected, and 96h takes over, where bit 3 turns adapter setup on
    // and the low bits give the slot.
    const Case cases[] = {
        {0x7F, 0x00, 0x100, 0xFF}, {0x7F, 0x00, 0x101, 0xFB}, // planar
        {0xDF, 0x00, 0x100, 0xFD}, {0xDF, 0x00, 0x101, 0xEF}, // on-board video
        {0xDF, 0x00, 0x103, 0xFF}, {0xFF, 0x08, 0x102, 0xA2}, // slot 0
        {0xFF, 0x08, 0x107, 0xA7}, {0xFF, 0x00, 0x102, 0xFF}, // adapter setup off
        {0xFF, 0x09, 0x102, 0xFF},                            // empty slot 1
    };
    for (const Case &c : cases) {
        outb(0x94, c.setup);
        outb(0x96, c.adapter);
        EXPECT_EQ(inb(c.port), c.value) << std::hex << "setup " << int(c.setup) << " adapter "
                                        << int(c.adapter) << " port " << c.port;
    }
    // The loop last wrote 09h, and bits 4 to 6 read as ones, giving 79h.
    EXPECT_EQ(inb(0x96), 0x79);
    outb(0x94, 0xDF);
    outb(0x102, 0x00);
    EXPECT_EQ(inb(0x102), 0x00);
    outb(0x102, 0x01);
    EXPECT_EQ(inb(0x102), 0x01);
}

TEST_F(Ps2, ChannelResetOnRisingBit7)
{
    build("ibmps2_m50", 2 * 1024, ps2_model_50_init);
    mca_add(card_read, card_write, card_reset, nullptr);
    resets = 0;
    outb(0x96, 0x80);
    // The bit is already high, so this second write does not reset the card again; it must fall to
    // 0 first.
    outb(0x96, 0x80);
    EXPECT_EQ(resets, 1);
    outb(0x96, 0x00);
    outb(0x96, 0x80);
    EXPECT_EQ(resets, 2);
}

TEST_F(Ps2, PlanarSerialParallelSelect)
{
    struct Case {
        uint8_t val;
        uint16_t com;  // serial port 1 base, 0 none
        uint16_t lpt;  // parallel port base, 0 none
    };
    // Bit 2 enables the serial port and bit 3 picks 3F8h over 2F8h. Bit 4 enables the parallel
    // port, with bits 6-5 choosing 3BCh, 378h or 278h; 70h has both of them set and gets no port.
    const Case cases[] = {{0x0C, 0x3F8, 0}, {0x04, 0x2F8, 0}, {0x1C, 0x3F8, 0x3BC}, {0x3C, 0x3F8, 0x378},
                          {0x50, 0, 0x278}, {0x70, 0, 0}, {0x00, 0, 0}};
    for (const char *m : {"ibmps2_m50", "ibmps2_m80"}) {
        build(m, 2 * 1024, m[10] == '5' ? ps2_model_50_init : ps2_model_80_init);
        outb(0x94, 0x7F);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(m) + " 102h=" + std::to_string(c.val));
            outb(0x102, c.val);
            EXPECT_EQ(inb(0x102), c.val);
            // Every possible base is probed, so a handler left behind by the previous case is
            // caught as well.
            for (uint16_t base : {0x3F8, 0x2F8})
                EXPECT_EQ(has_in(base, serial_read), base == c.com) << std::hex << base;
            for (uint16_t base : {0x3BC, 0x378, 0x278})
                EXPECT_EQ(has_in(base, lpt1_read), base == c.lpt) << std::hex << base;
        }
    }
}

TEST_F(Ps2, Model55sxMemoryBanksAndShadow)
{
    build("ibmps2_m55sx", 4 * 1024, ps2_model_55sx_init);
    outb(0x94, 0x7F);
    outb(0x105, 0x11);
    EXPECT_EQ(inb(0x104), 0x51);
    // The low bits of 105h chose bank 1, and a write here replaces only the low nibble, turning
    // 51h into 53h.
    outb(0x104, 0x03);
    EXPECT_EQ(inb(0x104), 0x53);
    EXPECT_EQ(ps2.mem_banks[1], 0x53);
    EXPECT_EQ(state(0xE0000), 0x21);
    // Bank 1 stays selected; clearing bit 4 is what changes the state of the ROM area from 21h to
    // 13h.
    outb(0x105, 0x01);
    EXPECT_EQ(state(0xE0000), 0x13);
    EXPECT_EQ(state(0xFC000), 0x13);

    // Each bank byte encodes a size: 01h is 4 MB, 51h 2 MB, 61h 1 MB and F0h empty. So 5 MB
    // becomes 01h and 61h.
    const struct {
        int mb;
        uint8_t b0, b1;
    } banks[] = {{1, 0x61, 0xF0}, {2, 0x51, 0xF0}, {3, 0x51, 0x61}, {5, 0x01, 0x61}, {8, 0x01, 0x01}};
    for (const auto &b : banks) {
        build("ibmps2_m55sx", b.mb * 1024, ps2_model_55sx_init);
        EXPECT_EQ(ps2.mem_banks[0], b.b0) << b.mb;
        EXPECT_EQ(ps2.mem_banks[1], b.b1) << b.mb;
    }
}

TEST_F(Ps2, PlanarMemoryRegisters)
{
    struct Case {
        const char *machine;
        void (*board)();
        int mb;
        uint8_t r103, r104;
    };
    const Case cases[] = {
        {"ibmps2_m70_type3", ps2_model_70_init, 2, 0xA6, 0x01}, {"ibmps2_m70_type3", ps2_model_70_init, 3, 0xCA, 0x02},
        {"ibmps2_m70_type3", ps2_model_70_init, 4, 0xAA, 0x01}, {"ibmps2_m70_type4", ps2_model_70_init, 6, 0xCA, 0x05},
        {"ibmps2_m70_type4", ps2_model_70_init, 8, 0xCA, 0x06}, {"ibmps2_m80", ps2_model_80_init, 1, 0x0C, 0x00},
        {"ibmps2_m80", ps2_model_80_init, 2, 0x0E, 0x00},       {"ibmps2_m80", ps2_model_80_init, 3, 0x02, 0x00},
        {"ibmps2_m80", ps2_model_80_init, 6, 0x0A, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.mb) + " MB");
        // Cleared before each build so that a value from the previous machine cannot show up in
        // 104h.
        ps2.option_104 = 0;
        build(c.machine, c.mb * 1024, c.board);
        outb(0x94, 0x7F);
        EXPECT_EQ(inb(0x103), c.r103);
        EXPECT_EQ(inb(0x104), c.r104);
        EXPECT_EQ(inb(0xE1), 0x02);
    }
    // Model 80: only bits 7-4 of 103h are written; Model 70: 103h is read only.
    build("ibmps2_m80", 2 * 1024, ps2_model_80_init);
    outb(0x94, 0x7F);
    outb(0x103, 0xFF);
    // The low nibble Eh still reports 2 MB, as in the table above, and the high nibble takes the
    // written Fh.
    EXPECT_EQ(inb(0x103), 0xFE);
    build("ibmps2_m70_type3", 2 * 1024, ps2_model_70_init);
    outb(0x94, 0x7F);
    outb(0x103, 0xFF);
    EXPECT_EQ(inb(0x103), 0xA6);
    EXPECT_EQ(inb(0x101), 0xF9);
}

TEST_F(Ps2, Model80SplitBlock)
{
    build("ibmps2_m80", 6 * 1024, ps2_model_80_init);
    // This RAM lies behind the video and ROM area. The split block makes it visible above the 6 MB
    // of normal memory.
    mark(0xA0005, 0x4B);
    EXPECT_EQ(mem_readb_phys(0x800005), 0xFF);
    outb(0xE1, 0x00);
    // The value counts megabytes, so 08h puts the block at 800000h, and offset 5 of the RAM from
    // A0000h appears at 800005h.
    outb(0xE0, 0x08);
    EXPECT_EQ(ps2.split_addr, 0x800000u);
    EXPECT_EQ(mem_readb_phys(0x800005), 0x4B);
    EXPECT_EQ(state(0xE0000), 0x13);
    outb(0xE1, 0x02);
    EXPECT_EQ(state(0xE0000), 0x21);
    outb(0xE1, 0x08); // bit 3: no split block
    EXPECT_EQ(mem_readb_phys(0x800005), 0xFF);
    EXPECT_EQ(inb(0xE2), 0xFF); // the Model 80 has no cache register
}

TEST_F(Ps2, Model70MemoryExpansionCard)
{
    build("ibmps2_m70_type3", 16 * 1024, ps2_model_70_init);
    // 900000h lies in the part of the 16 MB that sits on the card, so it reads FFh until the card
    // is enabled through bit 0 of 102h. 700000h is on the planar and works at once.
    mark(0x900000, 0x3D);
    EXPECT_EQ(mem_readb_phys(0x900000), 0xFF);
    mark(0x700000, 0x2C);
    EXPECT_EQ(mem_readb_phys(0x700000), 0x2C);
    outb(0x94, 0xFF);
    outb(0x96, 0x08); // slot 0: the card
    EXPECT_EQ(inb(0x100), 0xFF);
    EXPECT_EQ(inb(0x101), 0xFC);
    EXPECT_EQ(inb(0x104), 0xAA);
    outb(0x104, 0x00); // ignored
    EXPECT_EQ(inb(0x104), 0xAA);
    outb(0x102, 0x01);
    EXPECT_EQ(mem_readb_phys(0x900000), 0x3D);
    outb(0x102, 0x00);
    EXPECT_EQ(mem_readb_phys(0x900000), 0xFF);
}

TEST_F(Ps2, Model70CacheController)
{
    build("ibmps2_m70_type3", 4 * 1024, ps2_model_70_init);
    // Put straight into the cache array so that a read returning 77h must have come from the cache
    // and not from board RAM.
    ps2_cache[0x1234] = 0x77;
    outb(0xE1, 0x12);
    outb(0xE2, 0x20);
    EXPECT_EQ(ps2.cache_flag, 1);
    ps2_cache_clean();
    EXPECT_EQ(mem_readb_phys(0x1234), 0x77);
    EXPECT_EQ(inb(0xE2) & 0x80, 0x80);
    // Set by hand to show that the repeated read clears it. Bit 7 of E2h does not follow at once,
    // which is why it still reads 80h here.
    ps2.cache_flag = 1;
    EXPECT_EQ(mem_readb_phys(0x1234), 0x77);
    EXPECT_EQ(inb(0xE2) & 0x80, 0x80);
    EXPECT_EQ(ps2.cache_flag, 0);
    // Writing bit 1 moves the hit flag into bit 7.
    outb(0xE2, 0x22);
    EXPECT_EQ(inb(0xE2) & 0x80, 0x00);
    outb(0xE2, 0x00); // cache off: board RAM again
    mark(0x1234, 0x19);
    EXPECT_EQ(mem_readb_phys(0x1234), 0x19);
}

class Ps1 : public ChipsetTest {};

TEST_F(Ps1, Model2121Ports)
{
    build("ibmps1_2121", 4 * 1024, ps1_m2121_init);
    outb(0x92, 0x01);
    EXPECT_EQ(inb(0x92), 0x00);
    // Bit 1 switches A20 and reads back; bit 0 does not.
    outb(0x92, 0x03);
    EXPECT_EQ(inb(0x92), 0x02);
    EXPECT_NE(mem_a20_alt, 0);
    outb(0x105, 0x00);
    EXPECT_EQ(inb(0x105), 0x80);
    EXPECT_EQ(inb(0xE0), 0xFF);
    outb(0xE0, 0x00);
    // Bit 0 of E1h switches the selected bank. 7C000h is the last 16 KB block below 512 KB, so
    // both ends of the bank are checked.
    outb(0xE1, 0x00);
    EXPECT_EQ(state(0x00000), 0x22);
    EXPECT_EQ(state(0x7C000), 0x22);
    outb(0xE1, 0x01);
    EXPECT_EQ(state(0x00000), 0x11);
    EXPECT_EQ(inb(0xE1), 0x01);
}

TEST_F(Ps1, Model2011OptionSelect)
{
    build("ibmps1es", 1024, ps1_m2011_init);
    // Bit 3 reads as one even though it was written as zero, and the serial port accordingly
    // appears at 3F8h.
    outb(0x102, 0x14);
    EXPECT_EQ(inb(0x102), 0x1C);
    EXPECT_TRUE(has_in(0x3F8, serial_read));
    EXPECT_TRUE(has_in(0x3BC, lpt1_read));
    outb(0x324, 0x10);
    EXPECT_EQ(inb(0x322), 0x14);
}

TEST_F(Ps1, Model2133SerialParallelConfiguration)
{
    build("ibmps1_2133", 4 * 1024, ps1_m2133_init);
    outb(0x398, 1);
    // 398h selects a register and 399h holds its data. 25h is 10 01 01 in binary: from the low
    // pair up, parallel at 3BCh, first serial at 2F8h, second serial at 3E8h.
    outb(0x399, 0x25);
    outb(0x398, 0);
    outb(0x399, 0x07);
    EXPECT_TRUE(has_in(0x3BC, lpt1_read));
    EXPECT_TRUE(has_in(0x2F8, serial_read));
    // The interrupt belongs to the serial port and not to its address: the first keeps IRQ 4 even
    // at 2F8h.
    EXPECT_EQ(serial1.irq, 4);
    EXPECT_TRUE(has_in(0x3E8, serial_read));
    EXPECT_EQ(serial2.irq, 3);
    EXPECT_FALSE(has_in(0x3F8, serial_read));
    outb(0x398, 3);
    // Register 3 ignores the write and reads FFh, and the ports set up before stay in place.
    outb(0x399, 0x00);
    EXPECT_EQ(inb(0x399), 0xFF);
    EXPECT_TRUE(has_in(0x3BC, lpt1_read));
}

} // namespace
