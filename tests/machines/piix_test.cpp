// PIIX and PIIX4 south bridges: identification, PIRQ steering, IDE decode and bus-master
// ports, APM SMIs, reset control, power management and the device-13 trap.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "machines/intel_4x0.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "machines/piix.h"
#include "storage/ide.h"
#include "storage/ide_sff8038i.h"
#include "support/fixture.h"

namespace {

// Tests a south bridge placed as card 7 on a new PCI bus, driving it through configuration space
// and its I/O ports and watching handler tables, interrupt lines, memory states and pending SMIs.
// The parameterised suite runs the same checks on the PIIX and the PIIX4 behind an i430FX host
// bridge; the second suite pairs the PIIX4 with an i440BX and covers power management, the SMBus
// block and state loading. A block of ports appears once its base is programmed and its function's
// I/O decode bit is set, so most tests begin with those writes. The timer tests also change the
// global clock and machine selection, and put them back at the end.
constexpr int CARD = 7;

// CF8h takes a dword-aligned address and the low two register bits pick the data port. Function 3,
// register 41h becomes address 80003B40h and port CFDh.
uint8_t cfg_read(int func, int reg)
{
    outl(0xcf8, 0x80000000u | (CARD << 11) | (func << 8) | (reg & 0xfc));
    return inb(uint16_t(0xcfc + (reg & 3)));
}

uint32_t cfg_read32(int func, int reg)
{
    outl(0xcf8, 0x80000000u | (CARD << 11) | (func << 8) | (reg & 0xfc));
    return inl(0xcfc);
}

void cfg_write(int func, int reg, uint8_t val)
{
    outl(0xcf8, 0x80000000u | (CARD << 11) | (func << 8) | (reg & 0xfc));
    outb(uint16_t(0xcfc + (reg & 3)), val);
}

bool has_inb(uint16_t port, io_inb_t fn)
{
    return port_inb[port][0] == fn || port_inb[port][1] == fn;
}

class SouthBridge : public tavo_test::MachineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        pci_init(1);
        // The host bridge is set up as well because its reset function is handed to the south
        // bridge, which calls it on a hard reset.
        i430fx_init();
        if (GetParam() == 2)
            piix4_init(CARD, 0x0d, 0x0e, 0x0f, 0x10, i430fx_reset);
        else
            piix_init(CARD, 0x0d, 0x0e, 0x0f, 0x10, i430fx_reset);
        cpu_state.smi_pending = 0;
    }
};

TEST_P(SouthBridge, Identification)
{
    const bool p4 = GetParam() == 2;
    EXPECT_EQ(cfg_read32(0, 0x00), p4 ? 0x71108086u : 0x122e8086u);
    // The upper half is the status word 0280h, the lower half the command word 0007h.
    EXPECT_EQ(cfg_read32(0, 0x04), 0x02800007u);
    EXPECT_EQ(cfg_read32(0, 0x08), 0x06010000u);
    EXPECT_EQ(cfg_read(0, 0x0e), 0x80);
    EXPECT_EQ(cfg_read32(1, 0x00), p4 ? 0x71118086u : 0x12308086u);
    EXPECT_EQ(cfg_read32(1, 0x08), 0x01018000u);
    // Bit 0 marks an I/O base register; the base itself is still zero.
    EXPECT_EQ(cfg_read32(1, 0x20), 0x00000001u);
    // Bit 7 set means that no line is steered after init.
    for (int r = 0x60; r <= 0x63; r++)
        EXPECT_EQ(cfg_read(0, r), 0x80);
    EXPECT_EQ(cfg_read32(2, 0x00), 0xffffffffu);
    EXPECT_EQ(cfg_read32(4, 0x00), 0xffffffffu);
    if (p4) {
        EXPECT_EQ(cfg_read32(3, 0x00), 0x71138086u);
        EXPECT_EQ(cfg_read32(3, 0x08), 0x06800000u);
        EXPECT_EQ(cfg_read(3, 0x40), 0x01);
        EXPECT_EQ(cfg_read(3, 0x90), 0x01);
    } else {
        EXPECT_EQ(cfg_read32(3, 0x00), 0xffffffffu);
    }
    // Slot routings of the build.
    EXPECT_EQ(pci_irq_routing[0x0d], 1);
    // 10h was the fourth slot argument, hence routing 4; slot 0 was never passed and has none.
    EXPECT_EQ(pci_irq_routing[0x10], 4);
    EXPECT_EQ(pci_irq_routing[0], 0);
}

TEST_P(SouthBridge, PirqSteering)
{
    struct Case {
        int reg;
        uint8_t val;
        int line, irq;
    };
    const Case cases[] = {{0x60, 0x0b, 0, 11}, {0x60, 0x8b, 0, -1}, {0x61, 0x05, 1, 5},
                          {0x62, 0x0f, 2, 15}, {0x63, 0x09, 3, 9},  {0x63, 0x80, 3, -1}};
    for (const Case &c : cases) {
        cfg_write(0, c.reg, c.val);
        EXPECT_EQ(pci_irqs[c.line], c.irq) << std::hex << c.reg << " " << int(c.val);
        EXPECT_EQ(cfg_read(0, c.reg), c.val);
    }
}

TEST_P(SouthBridge, ReadOnlyIsaBridgeRegisters)
{
    for (int r : {0x00, 0x02, 0x08, 0x0b, 0x0e, 0x20, 0x4b}) {
        uint8_t before = cfg_read(0, r);
        // The complement differs from the old value in every bit, so a single writable bit would
        // show.
        cfg_write(0, r, uint8_t(~before));
        EXPECT_EQ(cfg_read(0, r), before) << std::hex << r;
    }
}

TEST_P(SouthBridge, IdeDecodeAndBusMasterPorts)
{
    // Bit 7 of 41h enables the primary channel and bit 7 of 43h the secondary one. Neither has
    // ports until the command register turns on I/O decode.
    cfg_write(1, 0x41, 0x80);
    cfg_write(1, 0x43, 0x00);
    // Bits 0 and 2 are written, and bit 1 reads back set regardless.
    cfg_write(1, 0x04, 0x05);
    EXPECT_EQ(cfg_read(1, 0x04), 0x07);
    EXPECT_TRUE(has_inb(0x1f0, ide_read_pri));
    EXPECT_FALSE(has_inb(0x170, ide_read_sec));
    // The two bytes form FFE1h; without the I/O marker in bit 0 the base is FFE0h, and the 16
    // ports end at FFEFh.
    cfg_write(1, 0x20, 0xe1);
    cfg_write(1, 0x21, 0xff);
    EXPECT_EQ(cfg_read(1, 0x20), 0xe1);
    for (int p = 0xffe0; p <= 0xffef; p++)
        EXPECT_TRUE(has_inb(uint16_t(p), sff_bus_master_read)) << std::hex << p;
    EXPECT_FALSE(has_inb(0xffdf, sff_bus_master_read));
    EXPECT_FALSE(has_inb(0xfff0, sff_bus_master_read));
    // Moving the base leaves nothing at the old one.
    cfg_write(1, 0x20, 0x01);
    cfg_write(1, 0x21, 0x10);
    EXPECT_TRUE(has_inb(0x1000, sff_bus_master_read));
    EXPECT_FALSE(has_inb(0xffe0, sff_bus_master_read));
    // I/O decode off removes the ports and both channels.
    cfg_write(1, 0x04, 0x04);
    EXPECT_FALSE(has_inb(0x1000, sff_bus_master_read));
    EXPECT_FALSE(has_inb(0x1f0, ide_read_pri));
}

TEST_P(SouthBridge, BusMasterBlockAtTheTopEndsAtFFFF)
{
    // With the base at FFF0h the 16 ports end exactly at FFFFh. The end address, 10000h, does not
    // fit in 16 bits, which is why port 0 is checked too.
    cfg_write(1, 0x20, 0xf1);
    cfg_write(1, 0x21, 0xff);
    cfg_write(1, 0x04, 0x01);
    EXPECT_TRUE(has_inb(0xfff0, sff_bus_master_read));
    EXPECT_TRUE(has_inb(0xffff, sff_bus_master_read));
    EXPECT_FALSE(has_inb(0x0000, sff_bus_master_read)); // no wrap to port 0
}

TEST_P(SouthBridge, ApmSmiGate)
{
    // Two registers are involved: bit 7 of A2h enables the APM event and bit 0 of A0h gates all
    // SMIs. With the gate shut, the write to B2h still sets status bit 7 in AAh but leaves no SMI
    // pending.
    cfg_write(0, 0xa2, 0x80);
    cfg_write(0, 0xa0, 0x00);
    outb(0xb2, 0x55);
    EXPECT_EQ(inb(0xb2), 0x55);
    EXPECT_EQ(cfg_read(0, 0xaa) & 0x80, 0x80);
    EXPECT_EQ(cpu_state.smi_pending, 0);
    cfg_write(0, 0xa0, 0x01);
    outb(0xb2, 0x01);
    EXPECT_EQ(cpu_state.smi_pending, 1);
    outb(0xb3, 0x3c);
    EXPECT_EQ(inb(0xb3), 0x3c);
    // Status bit 7 is set at this point. The PIIX keeps only what is set in both the old and the
    // new value, 80h and 7Fh, which is 0; the PIIX4 reads back what was written.
    cfg_write(0, 0xaa, 0x7f);
    if (GetParam() == 1)
        EXPECT_EQ(cfg_read(0, 0xaa), 0x00); // the PIIX clears by writing 0
    else
        EXPECT_EQ(cfg_read(0, 0xaa), 0x7f);
}

TEST_P(SouthBridge, ResetControlHardResetsOnEveryWriteWithBit2)
{
    // The host bridge's BIOS shadow goes back to ROM through the reset function.
    outl(0xcf8, 0x80000000u | 0x58);
    // CFDh addresses register 59h of the host bridge at card 0. The assertion after it makes sure
    // the shadow is on, as the later return to 22h would otherwise prove nothing.
    outb(0xcfd, 0x30);
    ASSERT_EQ(_mem_state[0xf0000 >> MEM_BLOCK_SHIFT], 0x11);
    outb(0xb2, 0x12);
    // Bit 1 alone only selects the kind of reset; nothing happens until bit 2 is written.
    outb(0xcf9, 0x02);
    EXPECT_EQ(_mem_state[0xf0000 >> MEM_BLOCK_SHIFT], 0x11);
    outb(0xcf9, 0x06);
    EXPECT_EQ(_mem_state[0xf0000 >> MEM_BLOCK_SHIFT], 0x22);
    EXPECT_EQ(card_i430fx[0x59], 0x0f);
    // Bit 2 does not stay set, so 06h reads back as 02h. The value 12h left in port B2h is gone as
    // well.
    EXPECT_EQ(inb(0xcf9), 0x02);
    EXPECT_EQ(inb(0xb2), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Piix, SouthBridge, ::testing::Values(1, 2),
                         [](const auto &info) { return info.param == 1 ? "PIIX" : "PIIX4"; });

class Piix4 : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        pci_init(1);
        i440bx_init();
        piix4_init(CARD, 0x08, 0x09, 0x0a, 0x0b, i440bx_reset);
        cpu_state.smi_pending = 0;
    }
    // Programs the power management base as low byte 40h and high byte 10h, then installs the
    // ports through the I/O decode bit.
    void pm_at_1040()
    {
        cfg_write(3, 0x40, 0x40);
        cfg_write(3, 0x41, 0x10);
        cfg_write(3, 0x04, 0x01);
    }
    // The PM block at 1040h on the board's first CPU, whose clock the timer counts against;
    // returns that clock in Hz.
    int pm_timer_on_board_cpu()
    {
        pm_at_1040();
        // The machine list is emptied before it is registered again, so that no entry appears
        // twice. The model must be chosen before cpu_set, which takes its row from the current
        // model, manufacturer and CPU, and the speed is valid only after that.
        registration_lists_clear();
        model_init_builtin();
        model = model_get_model_from_internal_name("ga686bx");
        cpu_manufacturer = 0;
        cpu = 0;
        cpu_set(model_cpu_row());
        return cpu_get_speed();
    }
};

TEST_F(Piix4, PmBlockBaseAndEnable)
{
    cfg_write(3, 0x40, 0x40);
    cfg_write(3, 0x41, 0x10);
    // A base without I/O decode installs nothing.
    EXPECT_FALSE(has_inb(0x1040, piix_pm_read));
    cfg_write(3, 0x04, 0x01);
    EXPECT_TRUE(has_inb(0x1040, piix_pm_read));
    // The block is 64 ports long, 1040h to 107Fh.
    EXPECT_TRUE(has_inb(0x107f, piix_pm_read));
    EXPECT_FALSE(has_inb(0x1080, piix_pm_read));
    EXPECT_EQ(cfg_read(3, 0x40), 0x41);
    EXPECT_EQ(cfg_read(3, 0x41), 0x10);
    cfg_write(3, 0x41, 0x20);
    EXPECT_FALSE(has_inb(0x1040, piix_pm_read));
    EXPECT_TRUE(has_inb(0x2040, piix_pm_read));
    cfg_write(3, 0x04, 0x00);
    EXPECT_FALSE(has_inb(0x2040, piix_pm_read));
}

TEST_F(Piix4, ApmSmiThroughGlobalStatus)
{
    pm_at_1040();
    // Bit 1 of 5Bh makes the APM write raise an SMI and set bit 5 of the global status at 1058h.
    // Writing a one to that bit clears it.
    cfg_write(3, 0x5b, 0x02);
    outb(0xb2, 0x00);
    EXPECT_EQ(cpu_state.smi_pending, 1);
    EXPECT_EQ(inb(0x1058) & 0x20, 0x20);
    outb(0x1058, 0x20);
    EXPECT_EQ(inb(0x1058) & 0x20, 0x00);
}

TEST_F(Piix4, PmTimerCounts)
{
    const int speed = pm_timer_on_board_cpu();
    ASSERT_GT(speed, 0);
    const uint64_t start = tsc;
    // Elapsed time is the clock minus this start, so moving the clock on by one second's worth of
    // cycles must give exactly 3579545 counts.
    piix.pm_timer_start = start;
    tsc = start + uint64_t(speed); // one second
    uint32_t count = inb(0x1048) | (inb(0x1049) << 8) | (inb(0x104a) << 16) | (uint32_t(inb(0x104b)) << 24);
    EXPECT_EQ(count, 3579545u);
    EXPECT_EQ(inl(0x1048), count); // one instant: the same count as four byte reads
    // The count follows the clock and a restart of the timer at the same instant.
    tsc = start + uint64_t(speed) * 2;
    EXPECT_EQ(inl(0x1048), 2 * 3579545u);
    piix.pm_timer_start = tsc;
    EXPECT_EQ(inl(0x1048), 0u);
    // The clock and the model are globals that outlive the test.
    tsc = start;
    model = 0;
}

// The count at chosen instants against the 3.579545 MHz rule worked in 128 bits: within the
// first hours, across the point where the 64-bit product would overflow, after 32-bit wraps
// of the count; the dword read, the four byte reads and the two word reads agree at each.
TEST_F(Piix4, PmTimerValueAtChosenInstants)
{
    const uint64_t speed = uint64_t(pm_timer_on_board_cpu());
    ASSERT_GT(speed, 0u);
    const uint64_t saved = tsc;
    const uint64_t limit = UINT64_MAX / 3579545u; // the last elapsed count whose product fits
    const struct {
        uint64_t start, elapsed;
    } instants[] = {
        {0, 0},
        {1000, 1},
        {5, speed - 1},
        {123456789, speed * 3600 + 77},
        {0, limit - 1},
        {0, limit},
        {0, limit + 1},
        {987654321, limit + speed / 3},
        {1ull << 40, 1ull << 45},
        {~uint64_t(0) - 10, 1ull << 50}, // a start just below the counter's wrap
    };
    for (const auto &c : instants) {
        piix.pm_timer_start = c.start;
        // The sum may wrap. In the last row the start is 2^64 - 11 and the clock becomes 2^50 -
        // 11, yet the unsigned difference is still 2^50.
        tsc = c.start + c.elapsed;
        // The product is taken in full, divided, and only then cut to 32 bits. One hour gives
        // 12886362000 counts, which is three wraps of 2^32 plus 1460112.
        const uint32_t want = uint32_t(uint64_t((unsigned __int128)c.elapsed * 3579545u / speed));
        const uint32_t bytes =
            inb(0x1048) | (inb(0x1049) << 8) | (inb(0x104a) << 16) | (uint32_t(inb(0x104b)) << 24);
        const uint32_t words = inw(0x1048) | (uint32_t(inw(0x104a)) << 16);
        EXPECT_EQ(inl(0x1048), want) << c.start << " + " << c.elapsed;
        EXPECT_EQ(bytes, want) << c.start << " + " << c.elapsed;
        EXPECT_EQ(words, want) << c.start << " + " << c.elapsed;
    }
    tsc = saved;
    model = 0;
}

// Every dword read of the block, aligned or not, on the timer or not, is its byte reads put
// together.
TEST_F(Piix4, PmDwordReadsAreTheirBytes)
{
    pm_at_1040();
    outb(0x1042, 0x21); // PM enable
    outb(0x1044, 0x01); // PM control
    outb(0x1068, 0x05); // global control
    outb(0x1069, 0xa5);
    // The last three start ports reach past the end of the block, up to 1082h, so the dword read
    // must also combine bytes from outside it.
    for (uint16_t port = 0x1040; port < 0x1080; port++) { // the clock stands still meanwhile
        const uint32_t bytes = inb(port) | (inb(uint16_t(port + 1)) << 8) | (inb(uint16_t(port + 2)) << 16) |
                               (uint32_t(inb(uint16_t(port + 3))) << 24);
        EXPECT_EQ(inl(port), bytes) << std::hex << port;
    }
    EXPECT_EQ(inl(0x1040) >> 16, 0x21u);
    EXPECT_EQ(inl(0x1068), 0xa505u);
}

TEST_F(Piix4, PmRegisterMasks)
{
    pm_at_1040();
    struct Case {
        int off;
        uint8_t write, read;
    };
    // Writing FFh shows which bits are implemented: offsets 02h and 03h keep 0521h of the 16-bit
    // enable register. Offsets 06h and 3Fh read FFh even after a write of 0.
    const Case cases[] = {{0x02, 0xff, 0x21}, {0x03, 0xff, 0x05}, {0x04, 0xff, 0x03}, {0x0e, 0xff, 0x01},
                          {0x0f, 0xff, 0x0f}, {0x10, 0xff, 0x1e}, {0x11, 0xff, 0x3e}, {0x20, 0xff, 0x01},
                          {0x21, 0xff, 0x0f}, {0x28, 0xff, 0x05}, {0x29, 0xa5, 0xa5}, {0x2b, 0xff, 0x07},
                          {0x2f, 0xff, 0x0f}, {0x34, 0x12, 0x12}, {0x14, 0xff, 0x00}, {0x06, 0x00, 0xff},
                          {0x3f, 0x00, 0xff}};
    for (const Case &c : cases) {
        outb(uint16_t(0x1040 + c.off), c.write);
        EXPECT_EQ(inb(uint16_t(0x1040 + c.off)), c.read) << std::hex << c.off;
    }
    // 1077h is the top byte of the dword at 1074h, and the loop above does not write it.
    EXPECT_EQ(inb(0x1077), 0x7f); // gp_out after init: 7FFFBFFFh
}

TEST_F(Piix4, SmbusControlBit6Sticks)
{
    cfg_write(3, 0x90, 0x10);
    cfg_write(3, 0x91, 0x50);
    cfg_write(3, 0x04, 0x01);
    EXPECT_EQ(cfg_read(3, 0x90), 0x11);
    outb(0x5012, 0x7f);
    EXPECT_EQ(inb(0x5012), 0x5f);
    // Bit 6 was set by the write before and survives this zero, while the low five bits clear.
    outb(0x5012, 0x00);
    EXPECT_EQ(inb(0x5012), 0x40);
    EXPECT_EQ(inb(0x5010), 0x00);
    EXPECT_EQ(inb(0x5011), 0xff);
}

TEST_F(Piix4, Device13TrapAndClippedRange)
{
    pm_at_1040();
    outb(0x106f, 0x02); // dev_ctl byte 3 bit 1: trap enabled
    cfg_write(3, 0x70, 0xf8);
    cfg_write(3, 0x71, 0xff);
    // The low nibble is the size mask, Fh for 16 ports, and bit 4 enables the range. Only FFF8h to
    // FFFFh remain after clipping, so the size is 8.
    cfg_write(3, 0x72, 0x1f); // 16 ports from FFF8h: clipped at FFFFh
    EXPECT_EQ(piix.dev13_size, 8);
    EXPECT_TRUE(has_inb(0xffff, dev13_read));
    EXPECT_FALSE(has_inb(0x0000, dev13_read));
    // This read springs the trap: it returns FFh, leaves an SMI pending and sets status bit 29, so
    // it has to come before the two checks below.
    EXPECT_EQ(inb(0xfffa), 0xff);
    EXPECT_EQ(cpu_state.smi_pending, 1);
    EXPECT_EQ(piix.dev_sts & (1u << 29), 1u << 29);
    cfg_write(3, 0x72, 0x0f); // disabled
    EXPECT_FALSE(has_inb(0xfff8, dev13_read));
}

TEST_F(Piix4, Port92)
{
    mem_a20_alt = 0;
    outb(0x92, 0x02);
    EXPECT_EQ(mem_a20_alt, 2);
    EXPECT_EQ(inb(0x92), 0x02);
}

TEST_F(Piix4, StateLoadedReinstallsBlocks)
{
    pm_at_1040();
    cfg_write(1, 0x20, 0x01);
    cfg_write(1, 0x21, 0xc0);
    cfg_write(1, 0x04, 0x01);
    cfg_write(0, 0x60, 0x0a);
    // Takes the port handlers out before a state is loaded; the configuration registers keep their
    // values, and piix_state_loaded works from them.
    piix_state_preload();
    EXPECT_FALSE(has_inb(0x1040, piix_pm_read));
    // Spoiled on purpose, so that the 10 expected below can only come from register 60h being
    // applied again.
    pci_irqs[0] = -1;
    piix_state_loaded();
    EXPECT_TRUE(has_inb(0x1040, piix_pm_read));
    EXPECT_TRUE(has_inb(0xc000, sff_bus_master_read));
    EXPECT_EQ(pci_irqs[0], 10);
}

} // namespace
