// Board builds of the PCI machines: bridges at their card numbers, slots, PIRQ routing to the
// interrupt controller, super I/O chips and flash chips.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "machines/model.h"
#include "machines/model_cpu.h"

namespace {

// Reads a configuration dword. Mechanism 1 puts card, function and register into CF8h and reads
// CFCh. Mechanism 2 opens a window at C000h with the card in bits 8 to 11 of the port, so card 2,
// register 0 is port C200h.
uint32_t cfg_read32(int card, int func, int reg, int mech)
{
    if (mech == 1) {
        outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
        return inl(0xcfc);
    }
    outb(0xcf8, uint8_t(0x80 | (func << 1)));
    outb(0xcfa, 0);
    uint32_t v = inl(uint16_t(0xc000 | (card << 8) | (reg & 0xfc)));
    // Closes the window again, so ports from C000h stop acting as configuration space.
    outb(0xcf8, 0);
    return v;
}

void cfg_write(int card, int func, int reg, uint8_t val, int mech)
{
    if (mech == 1) {
        outl(0xcf8, 0x80000000u | (card << 11) | (func << 8) | (reg & 0xfc));
        // CF8h takes a dword-aligned register, so the low two bits move to the data port: register
        // 56h is address 54h with port CFEh.
        outb(uint16_t(0xcfc + (reg & 3)), val);
        return;
    }
    outb(0xcf8, uint8_t(0x80 | (func << 1)));
    outb(0xcfa, 0);
    outb(uint16_t(0xc000 | (card << 8) | reg), val);
    outb(0xcf8, 0);
}

// Goes through the whole device array rather than stopping at the first null, since empty entries
// are skipped.
bool device_named(const char *name)
{
    for (int i = 0; i < DEVICE_MAX; i++)
        if (devices[i] && std::string(devices[i]->name) == name)
            return true;
    return false;
}

// One row per machine. The ids are configuration dwords with the device in the upper half and the
// vendor in the lower, so 122D8086h is device 122Dh of vendor 8086h.
struct Board {
    const char *internal;
    int mech;
    uint32_t host_id;
    int south_card;
    uint32_t south_id;
    int first_slot; // routed to line A
    // -1 marks the board whose steering register packs lines into nibbles; the routing test
    // handles it separately.
    int pirq_reg;   // south bridge register steering line A
    const char *flash;
};

const Board boards[] = {
    {"revenge", 2, 0x04a38086, 2, 0x04848086, 0x0c, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"pb520r", 2, 0x04a38086, 2, 0x04848086, 0x0c, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"endeavor", 1, 0x122d8086, 7, 0x122e8086, 0x0d, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"zappa", 1, 0x122d8086, 7, 0x122e8086, 0x0d, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"infowaym", 1, 0x122d8086, 7, 0x122e8086, 0x0d, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"pb570", 1, 0x122d8086, 7, 0x122e8086, 0x11, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"p55tvp4", 1, 0x70308086, 7, 0x122e8086, 0x0c, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"p55t2p4", 1, 0x12508086, 7, 0x122e8086, 0x0c, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"p55va", 1, 0x70308086, 7, 0x122e8086, 0x08, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"430vx", 1, 0x70308086, 7, 0x122e8086, 0x12, 0x60, "Intel 28F001BXT Flash BIOS"},
    {"fic_va503p", 1, 0x05981106, 7, 0x05861106, 0x08, -1, "SST 39SF010 Flash BIOS"},
    {"vs440fx", 1, 0x12378086, 7, 0x122e8086, 0x0b, 0x60, "Intel 28FB200BX-T Flash BIOS"},
    {"ga686bx", 1, 0x71928086, 7, 0x71108086, 0x08, 0x60, "Intel 28F002BC Flash BIOS"},
    {"sis496", 1, 0x04961039, 5, 0x04961039, 0x0f, 0xc0, nullptr},
};

class PciBoard : public ::testing::TestWithParam<Board> {
protected:
    static void SetUpTestSuite()
    {
        registration_lists_clear();
        model_init_builtin();
        ASSERT_EQ(mem_init(), 0);
    }
    void SetUp() override
    {
        fatal_clear();
        // Devices, timers and port handlers are global. They are emptied before model_init()
        // builds the board, or parts of the previous machine would remain attached.
        device_close_all();
        device_init();
        timer_reset();
        io_init();
        model = model_get_model_from_internal_name(GetParam().internal);
        ASSERT_STREQ(models[model]->internal_name, GetParam().internal);
        romset = models[model]->romset;
        cpu_manufacturer = 0;
        cpu = 0;
        mem_size = 16384;
        // model_cpu_row() takes no arguments and works from the globals, so model, maker and CPU
        // are set first. The memory size is likewise set before mem_alloc().
        cpu_set(model_cpu_row());
        ASSERT_EQ(mem_alloc(), 0);
        setpitclock(14318184.0f);
        model_init();
        // A board build that hit a fatal error ends the test here, before the checks touch a
        // half-built machine.
        ASSERT_EQ(tavo_fatal_stopped, 0);
        pic_reset();
        pic.imr = pic2.imr = 0;
    }
    void TearDown() override
    {
        device_close_all();
        device_init();
        model = 0;
    }
};

TEST_P(PciBoard, BridgesAnswerAtTheirCards)
{
    const Board &b = GetParam();
    EXPECT_EQ(PCI, 1);
    EXPECT_EQ(AT, 1);
    // Card 5 is the sis496 row, where one chip at card 5 serves as both bridges, so there is no
    // host bridge to find at card 0.
    if (b.south_card != 5) {
        EXPECT_EQ(cfg_read32(0, 0, 0, b.mech), b.host_id);
    }
    EXPECT_EQ(cfg_read32(b.south_card, 0, 0, b.mech), b.south_id);
    EXPECT_EQ(pci_irq_routing[b.first_slot], 1);
    // No card answers at 1Fh, and an unanswered configuration read gives all ones.
    EXPECT_EQ(cfg_read32(0x1f, 0, 0, b.mech), 0xffffffffu);
    if (b.flash) {
        EXPECT_TRUE(device_named(b.flash)) << b.flash;
    }
}

// The guest steers line A to IRQ 11 and a card in the first slot raises INTA#.
TEST_P(PciBoard, PirqRoutingReachesThePic)
{
    const Board &b = GetParam();
    if (b.pirq_reg < 0) {
        cfg_write(b.south_card, 0, 0x56, 0xb0, b.mech); // VT82C586B: line 1 in the high nibble
    } else {
        // IRQ 11 is 0Bh. The register at C0h also needs bit 7 set to switch the routing on, hence
        // 8Bh.
        cfg_write(b.south_card, 0, b.pirq_reg, b.pirq_reg == 0xc0 ? 0x8b : 0x0b, b.mech);
    }
    EXPECT_EQ(pci_irqs[0], 11);
    pci_set_irq(b.first_slot, 1);
    // IRQ 11 is input 3 of the second controller, as 11 - 8 = 3.
    EXPECT_TRUE(pic2.irr & (1 << 3)) << "IRQ 11 pending";
    pci_clear_irq(b.first_slot, 1);
}

// The machine name becomes the test name. The 430vx row appears as hot557, so that is the name to
// use in a test filter.
INSTANTIATE_TEST_SUITE_P(Boards, PciBoard, ::testing::ValuesIn(boards),
                         [](const auto &info) { return std::string(info.param.internal) == "430vx" ? std::string("hot557") : std::string(info.param.internal); });

// Empty handlers for a card that just occupies a slot; the slot tests look at the number pci_add()
// returns.
uint8_t dummy_read(int, int, void *) { return 0; }
void dummy_write(int, int, uint8_t, void *) {}

// A board built on its own, with mem_kb of memory.
class PciBoardSlots : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    static void build(const char *internal, int mem_kb)
    {
        registration_lists_clear();
        model_init_builtin();
        ASSERT_EQ(mem_init(), 0);
        fatal_clear();
        device_close_all();
        device_init();
        timer_reset();
        io_init();
        model = model_get_model_from_internal_name(internal);
        romset = models[model]->romset;
        cpu_manufacturer = cpu = 0;
        mem_size = mem_kb;
        cpu_set(model_cpu_row());
        ASSERT_EQ(mem_alloc(), 0);
        model_init();
    }
    void TearDown() override
    {
        device_close_all();
        device_init();
        model = 0;
    }
};

TEST_F(PciBoardSlots, Vs440fxFillsItsSlotsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(build("vs440fx", 16384));
    std::vector<int> got;
    // One card more than the board has slots: four get their numbers in the order registered, and
    // the fifth gets -1.
    for (int i = 0; i < 5; i++)
        got.push_back(pci_add(dummy_read, dummy_write, nullptr));
    EXPECT_EQ(got, (std::vector<int>{0x0b, 0x0f, 0x11, 0x13, -1}));
}

TEST_F(PciBoardSlots, Pb570RoutesCardsThatAreNoSlots)
{
    ASSERT_NO_FATAL_FAILURE(build("pb570", 16384));
    // Routing values count lines from 1, so 3 is line C and 4 is line D. Cards 0Bh and 08h have a
    // route but are not handed out by pci_add() below.
    EXPECT_EQ(pci_irq_routing[0x0b], 3);
    EXPECT_EQ(pci_irq_routing[0x08], 4);
    EXPECT_EQ(pci_add(dummy_read, dummy_write, nullptr), 0x11);
    EXPECT_EQ(pci_add(dummy_read, dummy_write, nullptr), 0x13);
    EXPECT_EQ(pci_add(dummy_read, dummy_write, nullptr), -1);
}

TEST_F(PciBoardSlots, Pc5086TakesItsPortsFromTheUpc)
{
    ASSERT_NO_FATAL_FAILURE(build("pc5086", 640));
    // build() does not check for a fatal stop itself, so it is done here before the ports are
    // examined.
    ASSERT_EQ(tavo_fatal_stopped, 0);
    EXPECT_TRUE(device_named("F82C710 UPC"));
    // The UPC's reset registers: COM1 at 3F8h, LPT1 at 278h, nothing at 378h or 2F8h.
    EXPECT_NE(port_inb[0x3f8][0], nullptr);
    EXPECT_EQ(port_inb[0x2f8][0], nullptr);
    EXPECT_EQ(port_inb[0x378][0], nullptr);
    EXPECT_NE(port_inb[0x278][0], nullptr);
}

} // namespace
