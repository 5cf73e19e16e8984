// Intel 430/440 host bridges: identification, write rules, PAM shadowing, SMRAM, resets, and
// the Intel board ports.
#include <gtest/gtest.h>

#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "machines/intel_4x0.h"
#include "machines/intel_board.h"
#include "machines/model.h"
#include "support/fixture.h"

namespace {

// Drives emulated Intel host bridges through their PCI configuration ports, then compares the
// register bytes that read back and the memory state of the ranges those registers govern. The
// host bridge checks run once for each row of a chipset table, and the device ID picks out the
// chips that behave differently. SMRAM and board port checks initialise their own hardware. The
// four constants are the memory states that PAM field values 0, 1, 2 and 3 select, in that order.
// Much of the state is global, so tests preset what they depend on.
constexpr int BUS = 0x22, ROMRD = 0x12, COPY = 0x21, RAM = 0x11;

// State is kept per block, so all addresses inside one block share an entry.
int state_at(uint32_t addr)
{
    return _mem_state[addr >> MEM_BLOCK_SHIFT];
}

// Configuration mechanism 1 through the ports, as a BIOS does it.
uint8_t cfg_read(int card, int func, int reg)
{
    // The address register takes a dword-aligned offset, and the low two bits of reg choose the
    // data port instead. Register 59h of card 0 is address 80000058h read at port CFDh.
    outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
    return inb(uint16_t(0xcfc + (reg & 3)));
}

void cfg_write(int card, int func, int reg, uint8_t val)
{
    outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
    outb(uint16_t(0xcfc + (reg & 3)), val);
}

uint32_t cfg_read32(int card, int func, int reg)
{
    // The low two bits of reg are dropped here, so callers pass a multiple of four.
    outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
    return inl(0xcfc);
}

// Expected values hold directly after init, before any configuration write.
struct Bridge {
    const char *name;
    void (*init)();
    void (*reset)(); // null for the 430LX, which resets through its own CF9h
    // Doubles as the key by which tests recognise a chipset with rules of its own.
    uint16_t device;
    // Low byte is register 06h and high byte 07h, so 8200h reads back as 82h at 07h.
    uint16_t status;
    uint8_t revision;
    uint8_t pam[7]; // 59h-5Fh after init
    uint8_t smram;  // 72h after init
};

// The 44h bytes of the 430HX set only bit 2 of each field. Bits 1:0 stay zero, which still means
// BUS.
const Bridge bridges[] = {
    {"430LX", i430lx_init, nullptr, 0x04a3, 0x0200, 0x03, {0, 0, 0, 0, 0, 0, 0}, 0x00},
    {"430FX", i430fx_init, i430fx_reset, 0x122d, 0x8200, 0x00, {0, 0, 0, 0, 0, 0, 0}, 0x02},
    {"430HX", i430hx_init, i430hx_reset, 0x1250, 0x0200, 0x00, {0x40, 0x44, 0x44, 0x44, 0x44, 0x44, 0x02}, 0x02},
    {"430VX", i430vx_init, i430vx_reset, 0x7030, 0x0200, 0x00, {0, 0, 0, 0, 0, 0, 0}, 0x02},
    {"440FX", i440fx_init, i440fx_reset, 0x1237, 0x0280, 0x00, {0, 0, 0, 0, 0, 0, 0}, 0x02},
    {"440BX", i440bx_init, i440bx_reset, 0x7192, 0x0200, 0x02, {0, 0, 0, 0, 0, 0, 0}, 0x02},
};

// Every TEST_P of this fixture gets a newly initialised bridge from its table row.
class HostBridge : public tavo_test::MachineTest, public ::testing::WithParamInterface<Bridge> {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        pci_init(1);
        GetParam().init();
    }
};

TEST_P(HostBridge, IdentificationAndResetValues)
{
    const Bridge &b = GetParam();
    // Vendor ID is the low half, so the 430FX reads 122D8086h.
    EXPECT_EQ(cfg_read32(0, 0, 0x00), 0x8086u | (uint32_t(b.device) << 16));
    // Command 0006h has memory space and bus mastering on; status fills the upper half.
    EXPECT_EQ(cfg_read32(0, 0, 0x04), 0x0006u | (uint32_t(b.status) << 16));
    // Class 06h, subclass 00h is a host bridge; the revision sits in the lowest byte.
    EXPECT_EQ(cfg_read32(0, 0, 0x08), 0x06000000u | b.revision);
    for (int r = 0; r < 7; r++)
        EXPECT_EQ(cfg_read(0, 0, 0x59 + r), b.pam[r]) << "PAM" << r;
    EXPECT_EQ(cfg_read(0, 0, 0x72), b.smram);
    // Other functions of card 0 are absent.
    EXPECT_EQ(cfg_read32(0, 1, 0x00), 0xffffffffu);
    // Init leaves the shadow states that memory set-up gave.
    EXPECT_EQ(state_at(0xc0000), BUS);
    EXPECT_EQ(state_at(0xf0000), BUS);
}

TEST_P(HostBridge, ReadOnlyRegistersKeepTheirValues)
{
    for (int r : {0x00, 0x01, 0x02, 0x03, 0x08, 0x0b, 0x10, 0x2c, 0x4e}) {
        uint8_t before = cfg_read(0, 0, r);
        // Writing the complement means that even one writable bit would change the value and fail
        // the check.
        cfg_write(0, 0, r, uint8_t(~before));
        EXPECT_EQ(cfg_read(0, 0, r), before) << std::hex << r;
    }
    // The 440FX starts with 80h here, from its status 0280h, and must also read zero after this
    // write.
    cfg_write(0, 0, 0x06, 0xff);
    EXPECT_EQ(cfg_read(0, 0, 0x06), 0x00);
    // Plain storage.
    cfg_write(0, 0, 0x4f, 0x5a);
    EXPECT_EQ(cfg_read(0, 0, 0x4f), 0x5a);
}

TEST_P(HostBridge, CommandRegisterRules)
{
    // The 430LX keeps two more command bits than the others: bit 6 of 04h and bit 0 of 05h.
    const bool lx = GetParam().device == 0x04a3;
    cfg_write(0, 0, 0x04, 0xff);
    EXPECT_EQ(cfg_read(0, 0, 0x04), lx ? 0x46 : 0x06);
    cfg_write(0, 0, 0x05, 0xff);
    EXPECT_EQ(cfg_read(0, 0, 0x05), lx ? 0x01 : 0x00);
    cfg_write(0, 0, 0x07, 0xff);
    const bool hx_vx = GetParam().device == 0x1250 || GetParam().device == 0x7030;
    // The outcome does not follow from the initial value: the 430FX starts at 82h and drops to
    // 02h, while the 430HX and 430VX start at 02h and gain bit 7.
    EXPECT_EQ(cfg_read(0, 0, 0x07), hx_vx ? 0x82 : 0x02);
}

// Each PAM field value maps to its shadow state, for a low and a high range of every register.
TEST_P(HostBridge, PamStates)
{
    struct Case {
        int reg;
        uint32_t low, high;
    };
    // Each register governs two adjacent 16 KB ranges, the low nibble the lower one and the high
    // nibble the upper one.
    const Case regs[] = {{0x5a, 0xc0000, 0xc4000}, {0x5b, 0xc8000, 0xcc000}, {0x5c, 0xd0000, 0xd4000},
                         {0x5d, 0xd8000, 0xdc000}, {0x5e, 0xe0000, 0xe4000}, {0x5f, 0xe8000, 0xec000}};
    const int states[4] = {BUS, ROMRD, COPY, RAM};
    for (const Case &c : regs) {
        // Start from a known value so every nibble change applies.
        cfg_write(0, 0, c.reg, 0x00);
        for (int lo = 0; lo < 4; lo++) {
            // 3 - lo never equals lo, so swapped nibbles would show. With lo = 1 the byte is 21h,
            // giving ROMRD below and COPY above.
            int hi = 3 - lo;
            cfg_write(0, 0, c.reg, uint8_t((hi << 4) | lo));
            EXPECT_EQ(state_at(c.low), states[lo]) << std::hex << c.reg << " " << lo;
            // The last byte of the 16 KB range shows that the state reaches its end.
            EXPECT_EQ(state_at(c.low + 0x3fff), states[lo]);
            EXPECT_EQ(state_at(c.high), states[hi]) << std::hex << c.reg << " " << hi;
        }
    }
    for (int v = 0; v < 4; v++) {
        // The high nibble of PAM0 governs all 64 KB from F0000h, hence the walk over four 16 KB
        // steps.
        cfg_write(0, 0, 0x59, uint8_t(v << 4));
        for (uint32_t a = 0xf0000; a < 0x100000; a += 0x4000)
            EXPECT_EQ(state_at(a), states[v]) << std::hex << a;
    }
}

TEST_P(HostBridge, PamChangeTest)
{
    // The low nibble of PAM0 governs nothing.
    cfg_write(0, 0, 0x59, 0x30);
    EXPECT_EQ(state_at(0xf0000), RAM);
    cfg_write(0, 0, 0x59, 0x33);
    EXPECT_EQ(state_at(0xf0000), RAM);
    cfg_write(0, 0, 0x59, 0x00);
    EXPECT_EQ(state_at(0xf0000), BUS);
    // A change of bit 2 re-applies the state that bits 1:0 give.
    cfg_write(0, 0, 0x5a, 0x00);
    cfg_write(0, 0, 0x5a, 0x11);
    EXPECT_EQ(state_at(0xc0000), ROMRD);
    EXPECT_EQ(state_at(0xc4000), ROMRD);
    // Changes the state behind the bridge's back, so that a range the next write re-applies can be
    // told from one it leaves alone.
    mem_set_mem_state(0xc0000, 0x8000, BUS);
    // From 11h to 15h only bit 2 of the low nibble differs.
    cfg_write(0, 0, 0x5a, 0x15);
    EXPECT_EQ(state_at(0xc0000), ROMRD);
    EXPECT_EQ(state_at(0xc4000), BUS); // the high nibble did not change
    EXPECT_EQ(cfg_read(0, 0, 0x5a), 0x15);
}

TEST_P(HostBridge, ResetReturnsTheBiosToRom)
{
    const Bridge &b = GetParam();
    // The null pointer must not be called; I430lxResetControlActsOnARisingBit2 covers this chip.
    if (!b.reset)
        GTEST_SKIP() << "the 430LX resets through CF9h";
    // Puts the BIOS range in RAM first, otherwise the return to BUS after reset would prove
    // nothing.
    cfg_write(0, 0, 0x59, 0x30);
    cfg_write(0, 0, 0x5a, 0x00);
    cfg_write(0, 0, 0x5a, 0x33);
    b.reset();
    // The high nibble of 0Fh is zero, which selects BUS for F0000h; the low nibble has no effect.
    EXPECT_EQ(cfg_read(0, 0, 0x59), 0x0f);
    EXPECT_EQ(state_at(0xf0000), BUS);
    // The 440BX also clears 5Ah on reset, while the other chips keep C0000h shadowed in RAM.
    const bool bx = b.device == 0x7192;
    EXPECT_EQ(cfg_read(0, 0, 0x5a), bx ? 0x00 : 0x33);
    EXPECT_EQ(state_at(0xc0000), bx ? BUS : RAM);
}

// The suffix is built from the row's name, giving for example Intel/HostBridge.PamStates/i430LX.
INSTANTIATE_TEST_SUITE_P(Intel, HostBridge, ::testing::ValuesIn(bridges),
                         [](const auto &info) { return std::string("i") + info.param.name; });

// No bridge is initialised here, because the layout of register 72h differs between chipsets and
// each test picks its own.
class Smram : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        pci_init(1);
    }
};

TEST_F(Smram, OpenCloseAndLock)
{
    i430fx_init();
    // Bit 6 opens SMRAM on this chip. Bit 1 reads back set although it was written as zero, hence
    // 42h.
    cfg_write(0, 0, 0x72, 0x40);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x42);
    EXPECT_EQ(state_at(0xa0000), RAM);
    // BC000h lies in the last 16 KB of the window, so the whole of A0000h-BFFFFh is expected to
    // open.
    EXPECT_EQ(state_at(0xbc000), RAM);
    // Bit 4 locks, and since bit 6 is clear the same write also closes the window.
    cfg_write(0, 0, 0x72, 0x10);
    EXPECT_EQ(state_at(0xa0000), BUS);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x12);
    // Locked: open is refused.
    cfg_write(0, 0, 0x72, 0x40);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x12);
    EXPECT_EQ(state_at(0xa0000), BUS);
    // A new board build clears the lock.
    i430fx_init();
    cfg_write(0, 0, 0x72, 0x40);
    EXPECT_EQ(state_at(0xa0000), RAM);
}

TEST_F(Smram, LockKeepsTheGlobalEnable)
{
    i440bx_init();
    cfg_write(0, 0, 0x72, 0x08);
    // This write has bit 3 clear, yet the lock retains it: 10h + 08h + 02h = 1Ah.
    cfg_write(0, 0, 0x72, 0x10);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x1a);
}

TEST_F(Smram, SmmHooksFollowTheGlobalEnable)
{
    i430fx_init();
    // ASSERT rather than EXPECT, since the next line calls through this pointer.
    ASSERT_EQ(smram_enable, i430fx_smram_enable);
    // Bit 3 of 72h is still clear, so the hook has to leave the window on BUS.
    smram_enable();
    EXPECT_EQ(state_at(0xa0000), BUS);
    cfg_write(0, 0, 0x72, 0x0a);
    smram_enable();
    EXPECT_EQ(state_at(0xa0000), RAM);
    smram_disable();
    EXPECT_EQ(state_at(0xa0000), BUS);
}

TEST_F(Smram, I430lxOpenBitAndHooks)
{
    i430lx_init();
    // The bits sit elsewhere on the 430LX: open is bit 5 and lock is bit 3, the bit that is the
    // global enable on the 430FX.
    cfg_write(0, 0, 0x72, 0x20);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x22);
    EXPECT_EQ(state_at(0xa0000), RAM);
    cfg_write(0, 0, 0x72, 0x08); // lock, and close
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x0a);
    EXPECT_EQ(state_at(0xa0000), BUS);
    cfg_write(0, 0, 0x72, 0x20);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x0a);
    // The 430LX hooks act without an enable bit.
    smram_enable();
    EXPECT_EQ(state_at(0xa0000), RAM);
    smram_disable();
    EXPECT_EQ(state_at(0xa0000), BUS);
}

TEST_F(Smram, I430lxResetControlActsOnARisingBit2)
{
    i430lx_init();
    // Clears the global left by earlier tests, so that the first 06h is a rising edge of bit 2.
    trc = 0;
    cfg_write(0, 0, 0x72, 0x08);
    cfg_write(0, 0, 0x59, 0x30);
    outb(0xcf9, 0x06);
    EXPECT_EQ(inb(0xcf9), 0x06);
    EXPECT_EQ(cfg_read(0, 0, 0x72), 0x00); // the hard reset also drops the lock
    EXPECT_EQ(cfg_read(0, 0, 0x59), 0x0f);
    EXPECT_EQ(state_at(0xf0000), BUS);
    // Bit 2 still set: a second write does nothing.
    cfg_write(0, 0, 0x59, 0x30);
    outb(0xcf9, 0x06);
    EXPECT_EQ(cfg_read(0, 0, 0x59), 0x30);
    // Clearing bit 2 re-arms the edge, so the next 06h resets again.
    outb(0xcf9, 0x00);
    outb(0xcf9, 0x06);
    EXPECT_EQ(cfg_read(0, 0, 0x59), 0x0f);
}

class IntelBoard : public tavo_test::MachineTest {};

TEST_F(IntelBoard, BatmanPortsAndTimer)
{
    intel_batman_init();
    EXPECT_EQ(inb(0x73), 0xff);
    EXPECT_EQ(inb(0x75), 0xdf);
    EXPECT_EQ(inb(0x92), 0x00);
    // The count is written low byte first at 78h, high byte at 79h: 2710h = 10000.
    outb(0x78, 0x10);
    outb(0x79, 0x27);
    EXPECT_EQ(batman_timer_latch, 10000);
    EXPECT_EQ(inb(0x79), 0x27);
    // One microsecond more than the count, enough for it to run down to zero.
    tavo_test::fixture_run_usec(10001);
    EXPECT_EQ(inb(0x78), 0x00);
    EXPECT_EQ(inb(0x79), 0x00);
}

TEST_F(IntelBoard, BatmanPort92A20)
{
    intel_batman_init();
    mem_a20_alt = 0;
    outb(0x92, 0x02);
    // The flag holds the value of bit 1 itself, so it is 2 and not 1.
    EXPECT_EQ(mem_a20_alt, 2);
    EXPECT_EQ(inb(0x92), 0x02);
    outb(0x92, 0x00);
    EXPECT_EQ(mem_a20_alt, 0);
}

TEST_F(IntelBoard, SpeedStrapFollowsTheCpuRow)
{
    // Rebuilds the model list from empty, so the lookup by internal name sees just the built-in
    // models.
    registration_lists_clear();
    model_init_builtin();
    model = model_get_model_from_internal_name("endeavor");
    cpu_manufacturer = 0;
    intel_endeavor_init();
    const cpu_t *table = models[model]->cpu[0].cpus;
    int found = 0;
    // The loop counter is the global CPU selection, so each port read sees the row under test
    // although the board was initialised once, before the loop. A negative cpu_type ends the
    // table.
    for (cpu = 0; table[cpu].cpu_type >= 0; cpu++) {
        const cpu_t &r = table[cpu];
        // F0h is the value for any row whose clock pair is not listed. Both clocks count: 100 MHz
        // gives F1h with 33 MHz PCI but E0h with 25 MHz.
        uint8_t want = 0xf0;
        if (r.clock_hz == 75000000 && r.pci_clock_hz == 25000000)
            want = 0xe1;
        else if (r.clock_hz == 90000000 && r.pci_clock_hz == 30000000)
            want = 0xe9;
        else if (r.clock_hz == 100000000 && r.pci_clock_hz == 33333333)
            want = 0xf1;
        else if (r.clock_hz == 100000000 && r.pci_clock_hz == 25000000)
            want = 0xe0;
        else if (r.clock_hz == 120000000 && r.pci_clock_hz == 30000000)
            want = 0xe8;
        found += want != 0xf0;
        EXPECT_EQ(inb(0x79), want) << r.name;
    }
    // Without a listed pair in the table the loop would only have tested the default.
    EXPECT_GT(found, 0);
    // Later tests share these globals.
    cpu = 0;
    model = 0;
}

} // namespace
