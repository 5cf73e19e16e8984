// SCAT and SCATsx: register reset values, EMS page registers and windows, the 384 KB remap of
// configuration 3, and execute pointers that stay inside the RAM that exists.
#include "machines/chipset_fixture.h"
#include "machines/scat.h"

namespace {

using tavo_test::ChipsetTest;

class Scat : public ChipsetTest {};

uint8_t scat_in(uint8_t index)
{
    outb(0x22, index);
    return inb(0x23);
}

TEST_F(Scat, ResetValues)
{
    build("award286", 1024);
    EXPECT_EQ(scat_regs[0x40], 0x01);
    EXPECT_EQ(scat_in(0x4D), cpu_waitstates == 1 ? 0x02 : 0x12);
    EXPECT_EQ(scat_in(0x4E), 0x00);
    EXPECT_EQ(inb(0x22), 0xFF);

    build("gw286ct", 1024); // later revision
    EXPECT_EQ(scat_regs[0x40], 0x04);
    build("kmxc02", 1024);
    EXPECT_EQ(scat_regs[0x40], 0x13);
    EXPECT_EQ(scat_in(0x63), 0x08);
}

TEST_F(Scat, Register4EhForcedBitsByRevision)
{
    build("gw286ct", 1024);
    reg(0x22, 0x4E, 0x00);
    EXPECT_EQ(scat_regs[0x4E] & 0x80, 0x80);
    build("award286", 1024);
    reg(0x22, 0x4E, 0x40);
    EXPECT_EQ(scat_regs[0x4E] & 0x40, 0x00);
}

TEST_F(Scat, UnimplementedRegistersAreNotStored)
{
    build("award286", 1024);
    for (int i = 0; i < 3; i++)
        reg(0x22, 0x50, 0x12);
    EXPECT_EQ(scat_regs[0x50], 0xFF);
    reg(0x22, 0x61, 0x34); // a SCATsx register
    EXPECT_EQ(scat_regs[0x61], 0xFF);
    build("kmxc02", 1024);
    reg(0x22, 0x61, 0x34);
    EXPECT_EQ(scat_regs[0x61], 0x34);
    reg(0x22, 0x60, 0xFF); // bit 3 is read-only
    EXPECT_EQ(scat_regs[0x60], 0xF7);
}

TEST_F(Scat, EmsPageWindow)
{
    build("award286", 2048);
    mark(0x54010, 0x5A);
    mark(0x100010, 0xA5);
    EXPECT_EQ(mem_readb_phys(0x54010), 0x5A);

    reg(0x22, 0x4F, 0xC0); // EMS on, ports 208h-20Ah
    outb(0x20A, 0x05);
    outb(0x208, 0x40); // page 40h: 100000h
    outb(0x209, 0x80);
    EXPECT_EQ(scat_stat[5].regs_2x8, 0x40);
    EXPECT_EQ(inb(0x209), 0x80);
    EXPECT_EQ(mem_readb_phys(0x54010), 0xA5);
    mem_writeb_phys(0x54011, 0x3C);
    EXPECT_EQ(ram[0x100011], 0x3C);

    outb(0x209, 0x00);
    EXPECT_EQ(mem_readb_phys(0x54010), 0x5A);

    // Port 218h-21Ah do not answer while bit 0 of 4Fh is clear.
    EXPECT_EQ(inb(0x21A), 0xFF);
    reg(0x22, 0x4F, 0xC1);
    EXPECT_EQ(inb(0x20A), 0xFF);
    EXPECT_EQ(inb(0x21A), 0x05);
}

TEST_F(Scat, EmsAutoIncrement)
{
    build("award286", 1024);
    reg(0x22, 0x4F, 0x40);
    outb(0x20A, 0x9F); // register 31, auto-increment
    outb(0x209, 0x01);
    EXPECT_EQ(inb(0x20A), 0x80); // wraps within bits 0-4
    EXPECT_EQ(scat_stat[31].regs_2x9, 0x01);

    build("kmxc02", 1024);
    reg(0x22, 0x4F, 0x40);
    outb(0x20A, 0xFF);
    EXPECT_EQ(inb(0x20A), 0xC3);
    outb(0x20A, 0x83); // register 27, auto-increment
    outb(0x209, 0x02);
    EXPECT_EQ(scat_stat[27].regs_2x9, 0x02);
    EXPECT_EQ(inb(0x20A), 0x80); // wraps within four registers
}

TEST_F(Scat, Configuration3RemapsTheTopOfTheFirstMegabyte)
{
    build("award286", 2048);
    reg(0x22, 0x4D, 0x03);
    const struct {
        uint32_t cpu, ram;
    } cases[] = {
        {0x100000, 0xF0000}, {0x110000, 0xE0000}, {0x120000, 0xD0000},
        {0x130000, 0xC0000}, {0x140000, 0xB0000}, {0x150000, 0xA0000},
        {0x123456, 0xD3456},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_scat_addr(c.cpu, nullptr), c.ram) << std::hex << c.cpu;
    mark(0xF0005, 0x77);
    EXPECT_EQ(mem_readb_phys(0x100005), 0x77);
}

// Whatever the configuration, no execute pointer reaches past the RAM that exists.
TEST_F(Scat, ExecutePointersStayInsideRam)
{
    struct Case {
        const char *machine;
        int kb;
    };
    const Case cases[] = {{"award286", 512}, {"award286", 1024}, {"gw286ct", 640}, {"kmxc02", 512}, {"kmxc02", 2048}};
    for (const Case &c : cases) {
        for (int conf = 0; conf < 32; conf++) {
            SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.kb) + " KB, configuration " +
                         std::to_string(conf));
            build(c.machine, c.kb);
            reg(0x22, 0x4F, 0xC0);
            for (int e = 0; e < 32; e++) { // every page at the top of the 16 MB space
                outb(0x20A, uint8_t(e));
                outb(0x208, 0xFF);
                outb(0x209, 0x83);
            }
            reg(0x22, 0x4E, uint8_t(conf & 0x40 ? 0x40 : 0));
            reg(0x22, 0x4D, uint8_t(conf));
            const uint32_t bytes = uint32_t(mem_size) * 1024;
            auto check = [&](const mem_mapping_t &m) {
                if (!m.exec)
                    return;
                ASSERT_GE(m.exec, ram) << "mapping at " << std::hex << m.base;
                const size_t off = size_t(m.exec - ram);
                EXPECT_LT(off, size_t(bytes)) << "mapping at " << std::hex << m.base;
                EXPECT_LE(off + m.size, size_t(ram_size)) << "mapping at " << std::hex << m.base;
            };
            for (const mem_mapping_t &m : scat_low_mapping)
                check(m);
            for (const mem_mapping_t &m : scat_ems_mapping)
                check(m);
            for (const mem_mapping_t &m : scat_4000_EFFF_mapping)
                check(m);
            // Every window reads without leaving the RAM array (checked under the sanitizers).
            for (uint32_t a = 0x40000; a < 0xF0000; a += 0x4000)
                (void)mem_readl_phys(a + 0x3FFC);
        }
    }
}

} // namespace
