// SCAMP: top of memory, the bank remap the BIOS uses to size memory, EMS windows and the
// page register auto-increment; mirrored accesses never leave the RAM that exists.
#include "machines/chipset_fixture.h"
#include "machines/m_at_isa.h"
#include "machines/scamp.h"

namespace {

using tavo_test::ChipsetTest;

class Scamp : public ChipsetTest {
protected:
    void cfg(uint8_t index, uint8_t val) { reg(0xEC, index, val); }
    uint8_t in_cfg(uint8_t index)
    {
        outb(0xEC, index);
        return inb(0xED);
    }
};

TEST_F(Scamp, TopOfFittedMemory)
{
    build("cbm_sl386sx25", 4096, at_scamp_init);
    EXPECT_EQ(in_cfg(0), 0xD6);
    cfg(0x02, 0x0C); // 10-15 mean 1 MB
    EXPECT_EQ(state(0x50000), 0x11);
    EXPECT_EQ(state(0x100000), 0x22);
    cfg(0x02, 0x20);
    EXPECT_EQ(state(0x1FC000), 0x11);
    EXPECT_EQ(state(0x200000), 0x22);
    cfg(0x02, 0x08);
    EXPECT_EQ(state(0x7C000), 0x11);
    EXPECT_EQ(state(0x80000), 0x22);
}

TEST_F(Scamp, BankRemap)
{
    build("cbm_sl386sx25", 2048, at_scamp_init);
    EXPECT_EQ(scamp.ram_config, 3);
    mark(0x12345, 0x9A);
    mark(0x150000, 0x9B);
    cfg(0x03, 0x01); // one 1 MB bank programmed: the two fitted banks show as one
    EXPECT_EQ(ram_low_mapping.read_b, ram_mirrored_interleaved_read);
    EXPECT_EQ(mem_readb_phys(0x12345), 0x9A);
    mem_writeb_phys(0x23456, 0x6E);
    EXPECT_EQ(ram[0x23456], 0x6E);
    EXPECT_EQ(mem_readb_phys(0x150000), 0xFF);

    cfg(0x03, 0x03); // the fitted map: plain RAM
    EXPECT_EQ(ram_low_mapping.read_b, mem_read_ram);
    EXPECT_EQ(mem_readb_phys(0x12345), 0x9A);
    EXPECT_EQ(mem_readb_phys(0x150000), 0x9B);
}

TEST_F(Scamp, EmsWindowOverRam)
{
    build("cbm_sl386sx25", 2048, at_scamp_init);
    outb(0xE8, 8);
    outb(0xEA, 0x40);
    outb(0xEB, 0x00);
    EXPECT_EQ(scamp.ems[8], 0x0040);
    cfg(0x0B, 0x81);
    cfg(0x0C, 0x00);
    EXPECT_EQ(scamp.mappings_addr[16], 0x100000u);
    EXPECT_EQ(state(0xE0000), 0x11);
    mark(0x100007, 0x3E);
    EXPECT_EQ(mem_readb_phys(0xE0007), 0x3E);
    cfg(0x0B, 0x00);
    EXPECT_EQ(scamp.mappings_addr[16], 0xE0000u);
}

TEST_F(Scamp, PageRegisterAutoIncrement)
{
    build("cbm_sl386sx25", 2048, at_scamp_init);
    outb(0xE8, 0x40 | 31);
    EXPECT_EQ(inb(0xE8), 0x40 | 31);
    for (int i = 0; i < 5; i++)
        (void)inb(0xEB);
    EXPECT_EQ(scamp.ems_index, 36);
    EXPECT_EQ(inb(0xEA), 0xFF);
    outb(0xEA, 0x12); // ignored above 35
    EXPECT_EQ(inb(0xEB), 0xFF);
    for (int i = 37; i < 64; i++)
        (void)inb(0xEB);
    EXPECT_EQ(scamp.ems_index, 0);
    EXPECT_EQ(inb(0xE9), 0xFF);
    EXPECT_EQ(inb(0xEC), 0xFF);
}

// A programmed module type larger than the fitted RAM: reads give all ones, writes vanish,
// and no execute pointer reaches past the RAM array.
TEST_F(Scamp, MirroringStaysInsideRam)
{
    for (int kb : {512, 1024, 2048, 4096}) {
        for (int code = 0; code < 16; code++) {
            SCOPED_TRACE(std::to_string(kb) + " KB, RAM map " + std::to_string(code));
            build("cbm_sl386sx25", kb, at_scamp_init);
            cfg(0x03, uint8_t(code));
            const uint32_t bytes = uint32_t(mem_size) * 1024;
            for (const mem_mapping_t *m : {&scamp.ram_mappings[0], &scamp.ram_mappings[1], &ram_low_mapping}) {
                if (!m->exec)
                    continue;
                ASSERT_GE(m->exec, ram);
                EXPECT_LE(size_t(m->exec - ram) + m->size, size_t(bytes));
            }
            for (uint32_t a = 0; a < 0x1000000; a += 0x7FF1) {
                (void)mem_readb_phys(a);
                mem_writeb_phys(a, 0);
            }
        }
    }
}

} // namespace
