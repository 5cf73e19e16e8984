// The other PCI chipset functions: Intel SIO, SiS 496/497, VIA MVP3 and VT82C586B, CMD640B.
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/plat.h"
#include "cpu/cpu.h"
#include "machines/cmd640.h"
#include "machines/intel_sio.h"
#include "machines/sis496.h"
#include "machines/via_mvp3.h"
#include "machines/vt82c586b.h"
#include "storage/ide.h"
#include "storage/ide_sff8038i.h"
#include "support/fixture.h"

namespace {

// Exercises PCI chipset functions through the configuration ports CF8h and CFCh, then checks what
// the writes do elsewhere: memory block states, I/O handler tables, PCI interrupt lines and
// pending SMIs. The fixture starts a new PCI bus for each test, and the test adds the devices it
// needs before touching their registers. Within a test the writes build on one another, so their
// order matters.
uint8_t cfg_read(int card, int func, int reg)
{
    outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
    return inb(uint16_t(0xcfc + (reg & 3)));
}

uint32_t cfg_read32(int card, int func, int reg)
{
    outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
    return inl(0xcfc);
}

void cfg_write(int card, int func, int reg, uint8_t val)
{
    outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
    outb(uint16_t(0xcfc + (reg & 3)), val);
}

int state_at(uint32_t addr)
{
    return _mem_state[addr >> MEM_BLOCK_SHIFT];
}

// A port has two handler slots, so a match in either one counts as installed.
bool has_inb(uint16_t port, io_inb_t fn)
{
    return port_inb[port][0] == fn || port_inb[port][1] == fn;
}

class Chipset : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        pci_init(1);
        // Cleared so that an SMI left pending by an earlier test cannot satisfy a later check.
        cpu_state.smi_pending = 0;
    }
    void TearDown() override
    {
        device_close_all();
        device_init();
    }
};

TEST_F(Chipset, Identification)
{
    sio_init(2, 0x0c, 0x0e, 0x06, 0);
    mvp3_init();
    vt82c586b_init(7, 0x08, 0x09, 0x0a, 0);
    cmd640b_init(1);
    device_add(&sis496_device);
    struct Case {
        int card, func;
        uint32_t id;
    };
    // Each dword holds the device ID above the vendor ID: 04848086h is device 0484h of vendor
    // 8086h.
    const Case cases[] = {{2, 0, 0x04848086u}, {0, 0, 0x05981106u}, {0, 1, 0x85981106u},
                          {7, 0, 0x05861106u}, {7, 1, 0x05711106u}, {7, 2, 0x30381106u},
                          {7, 3, 0x30401106u}, {1, 0, 0x06401095u}, {5, 0, 0x04961039u}};
    for (const Case &c : cases)
        EXPECT_EQ(cfg_read32(c.card, c.func, 0), c.id) << c.card << "." << c.func;
    // A function that does not exist reads as all ones.
    EXPECT_EQ(cfg_read32(2, 1, 0), 0xffffffffu);
    EXPECT_EQ(cfg_read32(0, 2, 0), 0xffffffffu);
    EXPECT_EQ(cfg_read32(1, 1, 0), 0xffffffffu);
    // The slot's place in the argument list sets its routing: 0Ch came first and gives 1, 06h came
    // third and gives 3.
    EXPECT_EQ(pci_irq_routing[0x0c], 1);
    EXPECT_EQ(pci_irq_routing[0x06], 3);
    EXPECT_EQ(pci_irq_routing[0x0f], 1); // SiS board routing
    EXPECT_EQ(pci_irq_routing[0x0d], 4);
}

TEST_F(Chipset, SioSteeringOrderAndApm)
{
    sio_init(2, 0x0c, 0x0e, 0x06, 0);
    struct Case {
        int reg;
        uint8_t val;
        int line, irq;
    };
    const Case cases[] = {{0x60, 0x05, 0, 5}, {0x61, 0x0a, 2, 10}, {0x62, 0x0b, 1, 11}, {0x63, 0x89, 3, -1}};
    for (const Case &c : cases) {
        cfg_write(2, 0, c.reg, c.val);
        EXPECT_EQ(pci_irqs[c.line], c.irq) << std::hex << c.reg;
    }
    cfg_write(2, 0, 0x04, 0xff);
    EXPECT_EQ(cfg_read(2, 0, 0x04), 0x0f);
    outb(0xb2, 1);
    EXPECT_EQ(cpu_state.smi_pending, 0);
    // Bit 7 of A2h lets a write to port B2h raise an SMI; the write before it left none pending.
    cfg_write(2, 0, 0xa2, 0x80);
    outb(0xb2, 2);
    EXPECT_EQ(cpu_state.smi_pending, 1); // no gate bit on the SIO
    EXPECT_EQ(cfg_read(2, 0, 0xaa) & 0x80, 0x80);
}

TEST_F(Chipset, Sis496ShadowAndSteering)
{
    device_add(&sis496_device);
    cfg_write(5, 0, 0x45, 0x02);
    // Each bit of 44h covers 32 KB from C0000h up: 81h sets bit 0 for C0000h-C7FFFh and bit 7 for
    // F8000h-FFFFFh.
    cfg_write(5, 0, 0x44, 0x81);
    for (uint32_t a = 0xc0000; a < 0x100000; a += 0x4000) {
        bool on = a < 0xc8000 || a >= 0xf8000;
        EXPECT_EQ(state_at(a), on ? 0x11 : 0x22) << std::hex << a;
    }
    cfg_write(5, 0, 0x45, 0x03);
    EXPECT_EQ(state_at(0xc0000), 0x12);
    // Bit 7 works the opposite way to the Intel parts: it must be set for the line to be routed.
    cfg_write(5, 0, 0xc0, 0x05);
    EXPECT_EQ(pci_irqs[0], -1);
    cfg_write(5, 0, 0xc0, 0x85);
    EXPECT_EQ(pci_irqs[0], 5);
    uint8_t before = cfg_read(5, 0, 0x08);
    cfg_write(5, 0, 0x08, 0xff);
    EXPECT_EQ(cfg_read(5, 0, 0x08), before);
}

TEST_F(Chipset, Mvp3ShadowAndSmram)
{
    mvp3_init();
    cfg_write(0, 0, 0x63, 0x30);
    EXPECT_EQ(state_at(0xf0000), 0x11);
    EXPECT_EQ(state_at(0xfc000), 0x11);
    EXPECT_EQ(state_at(0xa0000), 0x22);
    cfg_write(0, 0, 0x63, 0x31);
    EXPECT_EQ(state_at(0xf0000), 0x11);
    EXPECT_EQ(state_at(0xa0000), 0x11);
    // 1Bh is 00 01 10 11 in binary, and the lowest pair belongs to C0000h, so the four 16 KB
    // blocks get 3, 2, 1 and 0 in rising order.
    cfg_write(0, 0, 0x61, 0x1b); // fields 3, 2, 1, 0
    EXPECT_EQ(state_at(0xc0000), 0x11);
    EXPECT_EQ(state_at(0xc4000), 0x12);
    EXPECT_EQ(state_at(0xc8000), 0x21);
    EXPECT_EQ(state_at(0xcc000), 0x22);
    cfg_write(0, 0, 0x07, 0xff);
    EXPECT_EQ(cfg_read(0, 0, 0x07), 0x02);
    // SMM: state 3 maps only inside SMM.
    cfg_write(0, 0, 0x63, 0x33);
    EXPECT_EQ(state_at(0xa0000), 0x22);
    smram_enable();
    EXPECT_EQ(state_at(0xa0000), 0x11);
    smram_disable();
    EXPECT_EQ(state_at(0xa0000), 0x22);
}

TEST_F(Chipset, Vt82c586bSteeringResetAndPm)
{
    vt82c586b_init(7, 0x08, 0x09, 0x0a, 0);
    cfg_write(7, 0, 0x56, 0x9a);
    EXPECT_EQ(pci_irqs[0], 9);
    EXPECT_EQ(pci_irqs[1], 10);
    cfg_write(7, 0, 0x55, 0x05);
    EXPECT_EQ(pci_irqs[3], -1);
    cfg_write(7, 0, 0x57, 0xb0);
    EXPECT_EQ(pci_irqs[2], 11);
    cfg_write(7, 0, 0x47, 0x81);
    EXPECT_EQ(cfg_read(7, 0, 0x47), 0x80);

    cfg_write(7, 3, 0x41, 0x80);
    // This is the high byte of the port base, so 40h puts the 256-port block at 4000h-40FFh.
    cfg_write(7, 3, 0x49, 0x40);
    EXPECT_TRUE(has_inb(0x4000, vt82c586b_pm_read));
    EXPECT_TRUE(has_inb(0x40ff, vt82c586b_pm_read));
    // A positive cycle budget makes the drop below zero visible.
    cpu_state.cycles = 1000;
    outb(0x4005, 0x20);
    EXPECT_LT(cpu_state.cycles, 0); // the slice ends: "Power off"
    // Bit 6 has to be enabled here before the write to 402Fh, or that write would raise no SMI.
    outb(0x402a, 0x40);
    outb(0x402f, 0x5a);
    EXPECT_EQ(cpu_state.smi_pending, 1);
    EXPECT_EQ(cfg_read(7, 3, 0x47), 0x5a);
    EXPECT_EQ(inb(0x4028) & 0x40, 0x40);
    cfg_write(7, 3, 0x49, 0x50);
    EXPECT_FALSE(has_inb(0x4000, vt82c586b_pm_read));
    EXPECT_TRUE(has_inb(0x5000, vt82c586b_pm_read));
}

TEST_F(Chipset, Vt82c586bIde)
{
    vt82c586b_init(7, 0x08, 0x09, 0x0a, 0);
    // Bit 1 enables the primary channel alone; its ports also need I/O decode, bit 0 of the
    // command register.
    cfg_write(7, 1, 0x40, 0x02);
    cfg_write(7, 1, 0x04, 0x01);
    EXPECT_TRUE(has_inb(0x1f0, ide_read_pri));
    EXPECT_FALSE(has_inb(0x170, ide_read_sec));
    EXPECT_TRUE(has_inb(0xcc00, sff_bus_master_read));
    cfg_write(7, 1, 0x09, 0x00);
    EXPECT_EQ(cfg_read(7, 1, 0x09), 0x8a);
    cfg_write(7, 1, 0x04, 0x00);
    EXPECT_FALSE(has_inb(0xcc00, sff_bus_master_read));
    EXPECT_FALSE(has_inb(0x1f0, ide_read_pri));
}

TEST_F(Chipset, Cmd640bChannels)
{
    cmd640b_init(1);
    cfg_write(1, 0, 0x04, 0x01);
    EXPECT_TRUE(has_inb(0x1f0, ide_read_pri));
    EXPECT_TRUE(has_inb(0x170, ide_read_sec));
    // Bit 0 is clear, so both channels go away, while bit 6 is still stored.
    cfg_write(1, 0, 0x04, 0x40);
    EXPECT_FALSE(has_inb(0x1f0, ide_read_pri));
    EXPECT_FALSE(has_inb(0x170, ide_read_sec));
    EXPECT_EQ(cfg_read(1, 0, 0x04), 0x40);
    cfg_write(1, 0, 0x50, 0x00);
    EXPECT_EQ(cfg_read(1, 0, 0x50), 0x02);
}

} // namespace
