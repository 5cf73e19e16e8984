// The small AT chipsets and the Headland controller: register effects on the shadow states of
// the upper memory blocks, address translation, EMS page registers and register locks.
#include "machines/acc2036.h"
#include "machines/ali1429.h"
#include "machines/chipset_fixture.h"
#include "machines/headland.h"
#include "machines/m_at_isa.h"
#include "machines/neat.h"
#include "machines/opti495.h"
#include "machines/wd76c10.h"

namespace {

using tavo_test::ChipsetTest;

class Chipsets : public ChipsetTest {};

// A data_port of 0 stands for the port after the index port; chips that keep their data elsewhere
// pass it, as with 22h and 24h for the OPTi or 1EDh and 1EFh for the Headland.
uint8_t in_reg(uint16_t index_port, uint8_t index, uint16_t data_port = 0)
{
    outb(index_port, index);
    return inb(data_port ? data_port : uint16_t(index_port + 1));
}

TEST_F(Chipsets, Ali1429Shadowing)
{
    build("ami486", 4096);
    ali1429_reset();
    struct Case {
        uint8_t r13, r14;
        uint32_t addr;
        uint8_t state;
    };
    // Bit n of 13h covers the 32 KB block at C0000h + n * 8000h: 81h picks bits 0 and 7, so C0000h
    // and F8000h, while 10h picks bit 4, E0000h. In the expected state the high nibble is the read
    // side and the low nibble the write side, 1 when shadowed and 2 when not. 14h bit 0 sets the
    // read side and bit 1 the write side, hence 01h gives 12h and 02h gives 21h.
    const Case cases[] = {
        {0x81, 0x03, 0xC0000, 0x11}, {0x81, 0x03, 0xC4000, 0x11}, {0x81, 0x03, 0xC8000, 0x22},
        {0x81, 0x03, 0xF8000, 0x11}, {0x81, 0x01, 0xF8000, 0x12}, {0x81, 0x02, 0xF8000, 0x21},
        {0x81, 0x00, 0xF8000, 0x22}, {0x10, 0x03, 0xE0000, 0x11}, {0x10, 0x03, 0xF0000, 0x22},
    };
    for (const Case &c : cases) {
        reg(0x22, 0x13, c.r13);
        reg(0x22, 0x14, c.r14);
        EXPECT_EQ(state(c.addr), c.state) << std::hex << c.addr << " 13h=" << int(c.r13) << " 14h=" << int(c.r14);
    }
    // The last row left 10h in the register, so the FFh after the second reset can only come from
    // the reset.
    EXPECT_EQ(in_reg(0x22, 0x13), 0x10);
    ali1429_reset();
    EXPECT_EQ(in_reg(0x22, 0x13), 0xFF);
}

TEST_F(Chipsets, Ali1429LeavesCyrixRegistersToTheCpu)
{
    build("ami486", 4096, nullptr, 2); // Cyrix
    // Without a Cyrix CPU the loop would not be testing the shared indexes, so a wrong CPU pick
    // stops the test here.
    ASSERT_TRUE(cpu_iscyrix);
    // The CPU's own handler set shares 22h/23h; the chipset's answer is checked directly.
    for (int idx : {0x20, 0xC0, 0xFE, 0xBF}) {
        // Index BFh stores 12h and gives it back; 20h, C0h and FEh read FFh in spite of the same
        // write.
        ali1429_write(0x22, uint8_t(idx), nullptr);
        ali1429_write(0x23, 0x12, nullptr);
        EXPECT_EQ(ali1429_read(0x23, nullptr), idx == 0xBF ? 0x12 : 0xFF) << std::hex << idx;
    }
}

TEST_F(Chipsets, Opti495BiosShadowAndCache)
{
    build("ami386dx", 4096);
    EXPECT_EQ(in_reg(0x22, 0x22, 0x24), 0x80);
    reg(0x22, 0x22, 0); // index then data at 24h
    // Data for this chip goes through 24h, which reg() does not reach because it writes to the
    // index port plus one. The index stays selected, so later writes to 24h need no new index.
    outb(0x22, 0x22);
    outb(0x24, 0x80);
    // Bit 7 of 22h set leaves RAM taking writes while reads go elsewhere (21h); clearing it turns
    // the block into write-protected shadow (13h).
    EXPECT_EQ(state(0xF0000), 0x21);
    EXPECT_EQ(state(0xFC000), 0x21);
    outb(0x24, 0x00);
    EXPECT_EQ(state(0xF0000), 0x13);
    outb(0x22, 0x21);
    outb(0x24, 0x10);
    EXPECT_EQ(cpu_cache_ext_enabled, 1);
    outb(0x24, 0x00);
    EXPECT_EQ(cpu_cache_ext_enabled, 0);
    EXPECT_EQ(inb(0x22), 0xFF);
    EXPECT_EQ(in_reg(0x22, 0x2D, 0x24), 0xFF);
    EXPECT_EQ(in_reg(0x22, 0x1F, 0x24), 0xFF);
}

TEST_F(Chipsets, NeatEmsPageRegisters)
{
    build("ami286", 1024);
    // Zeroed so that the low bits of pages 0 and 2, which get no port write below, are known when
    // the values are compared.
    for (uint16_t &p : neat_emspage)
        p = 0;
    outb(0x4208, 0xFF); // page 1, bits 0-6
    // The two bits for each page land in bits 7-8 of its register: page 0 gets 3 << 7 = 180h, and
    // page 1 gets 2 << 7 = 100h on top of the 7Fh already there.
    reg(0x22, 0x6E, 0xE4); // pages 0..3 high bits: 3, 2, 1, 0
    EXPECT_EQ(neat_emspage[0], 0x180);
    EXPECT_EQ(neat_emspage[1], 0x17F);
    EXPECT_EQ(neat_emspage[2], 0x080);
    EXPECT_EQ(neat_emspage[3], 0x000);
    // Address bits 14-15 pick the page, so C209h is page 3. Bit 7 of the data is dropped: 85h
    // stores 005h.
    outb(0xC209, 0x85);
    EXPECT_EQ(neat_emspage[3], 0x005);
    EXPECT_EQ(inb(0x208), 0xFF);
    EXPECT_EQ(in_reg(0x22, 0x6E), 0xE4);
    // The page registers are only stored: nothing changes in the EMS frame.
    EXPECT_EQ(state(0xD0000), 0x22);
}

TEST_F(Chipsets, HeadlandHoleAndShadow)
{
    build("ami386", 2048);
    outb(0x1ED, 0);
    outb(0x1EF, 0x00); // CR0 bit 2 clear: extended memory starts behind the hole
    // Addresses from 1 MB up are moved down by 60000h, the 384 KB between A0000h and FFFFFh, so
    // 160000h lands on RAM offset 100000h.
    EXPECT_EQ(get_headland_addr(0x100000, nullptr), 0xA0000u);
    EXPECT_EQ(get_headland_addr(0x160000, nullptr), 0x100000u);
    // The two marks differ, so a read of 100000h that skipped the translation would return 22h
    // instead of 11h.
    mark(0xA0000, 0x11);
    mark(0x100000, 0x22);
    EXPECT_EQ(mem_readb_phys(0x100000), 0x11);
    EXPECT_EQ(mem_readb_phys(0x160000), 0x22);
    EXPECT_EQ(state(0xE0000), 0x23);
    outb(0x1EF, 0x18); // E and F segments as write-protected shadow
    EXPECT_EQ(state(0xE0000), 0x13);
    EXPECT_EQ(state(0xF0000), 0x13);
    // Memory-configuration bits of CR0 follow the RAM size (2048 KB: 60h).
    EXPECT_EQ(in_reg(0x1ED, 0, 0x1EF), 0x78);

    // With bit 4 of 82h set, F0000h keeps the state CR0 gave it; with the bit clear it takes
    // writes to RAM but no longer reads from it.
    reg(0x22, 0x82, 0x10);
    EXPECT_EQ(state(0xF0000), 0x13);
    reg(0x22, 0x82, 0x00);
    EXPECT_EQ(state(0xF0000), 0x21);
}

TEST_F(Chipsets, HeadlandEmsByteWrite)
{
    build("ami386", 2048);
    outb(0x1ED, 0);
    outb(0x1EF, 0x06); // EMS on, page set 0
    // Bit 7 of the index asks for auto-increment: the write to 1ECh goes to page register 0, and
    // the index then reads 81h.
    outb(0x1EE, 0x80);
    outb(0x1EC, 0x05);
    // A byte write fills the upper half with ones, so bit 9 ends up set and the page is mapped.
    EXPECT_EQ(headland_ems_mr[0], 0xFF05);
    EXPECT_EQ(inb(0x1EE), 0x81);
    const uint32_t off = get_headland_addr(0x40000, &headland_ems_mr[0]);
    // The offset is used directly as an index into ram by mark(), so it must lie inside the 2048
    // KB built above.
    ASSERT_LT(off, 2048u * 1024);
    mark(off + 3, 0x5C);
    EXPECT_EQ(mem_readb_phys(0x40003), 0x5C);
    // A word write with bit 9 clear returns the plain window.
    outb(0x1EE, 0x00);
    outw(0x1EC, 0x0005);
    mark(0x40003, 0x6D);
    EXPECT_EQ(mem_readb_phys(0x40003), 0x6D);
}

TEST_F(Chipsets, HeadlandCr6NeedsCr4Bit7)
{
    build("ami386", 2048);
    outb(0x1ED, 6);
    outb(0x1EF, 0xFE);
    EXPECT_EQ(inb(0x1EF), 0x00);
    EXPECT_EQ(headland_regs_cr[6], 0x00);
    outb(0x1ED, 4);
    outb(0x1EF, 0x01); // bits 0-3 only: CR4 bit 7 stays clear
    EXPECT_EQ(inb(0x1EF), 0x01);
    // Port writes reach just bits 0-3 of CR4, so the unlocked state is set up in the register
    // array itself.
    headland_regs_cr[4] |= 0x80;
    outb(0x1ED, 6);
    outb(0x1EF, 0xFE);
    EXPECT_EQ(inb(0x1EF), 0xFE);
}

TEST_F(Chipsets, Acc2036)
{
    build("pb_l300sx", 4096);
    reg(0xF2, 0x22, 0x03);
    reg(0xF2, 0x2C, 0x08);
    EXPECT_EQ(state(0xF0000), 0x11);
    EXPECT_EQ(state(0xE0000), 0x22);
    // BCh does not hold the value written and reads FFh, whereas BBh answers with 00h.
    reg(0xF2, 0xBC, 0x12);
    EXPECT_EQ(in_reg(0xF2, 0xBC), 0xFF);
    EXPECT_EQ(in_reg(0xF2, 0xBB), 0x00);
}

TEST_F(Chipsets, AcerUnlockSequence)
{
    build("acer386", 4096, at_acer386sx_init);
    reg(0x22, 0x0B, 0x30); // locked: ignored
    EXPECT_EQ(inb(0x23), 0xFF);
    EXPECT_EQ(state(0xF0000), 0x22);
    // The unlock is two data writes in a row to index 0, 14h and then 09h. After it, the same
    // write to 0Bh that was ignored above takes effect.
    reg(0x22, 0x00, 0x14);
    outb(0x23, 0x09);
    reg(0x22, 0x0B, 0x30);
    EXPECT_EQ(state(0xF0000), 0x11);
    EXPECT_EQ(in_reg(0x22, 0x0B), 0x30);
    reg(0x22, 0xFF, 0xFF); // locks again
    EXPECT_EQ(inb(0x23), 0xFF);
}

TEST_F(Chipsets, Wd76c10ByteWritesMergeIntoTheWord)
{
    build("megapc", 4096, at_wd76c10_init);
    outw(0x92, 0x0002);
    const int a20 = mem_a20_alt;
    EXPECT_NE(a20, 0);
    // A byte write to the odd port replaces just the upper half of the word. The 02h in the lower
    // half survives, so the alternate A20 gate must not move.
    outb(0x93, 0x5A);
    EXPECT_EQ(inw(0x92), 0x5A02);
    EXPECT_EQ(mem_a20_alt, a20);
    EXPECT_EQ(inb(0x93), 0x5A);
}

TEST_F(Chipsets, ShadowFieldsOfTheOtherChips)
{
    struct Case {
        const char *machine;
        void (*board)();
        uint16_t index_port;
        uint8_t index, value;
        uint32_t addr;
        uint8_t state;
    };
    // The SL82C460 rows use two bits per 16 KB, lowest pair first, the upper bit for reads and the
    // lower for writes. 1Bh is 00 01 10 11, so C0000h gets 11 (state 11h), C4000h gets 10 (12h)
    // and C8000h gets 01 (21h).
    const Case cases[] = {
        {"ecs_386_32", nullptr, 0x22, 0x0A, 0xFF, 0x40000, 0x22},
        {"ecs_386_32", nullptr, 0x22, 0x0A, 0xFF, 0x5C000, 0x22},
        {"ecs_386_32", nullptr, 0x22, 0x0A, 0xFF, 0x60000, 0x11},
        {"ecs_386_32", nullptr, 0x22, 0x09, 0x88, 0xC0000, 0x22}, // R and W of segment C
        {"ecs_386_32", nullptr, 0x22, 0x09, 0x80, 0xC0000, 0x12},
        {"elx_pc425x", at_sl82c460_init, 0xA8, 0x18, 0x1B, 0xC0000, 0x11},
        {"elx_pc425x", at_sl82c460_init, 0xA8, 0x18, 0x1B, 0xC4000, 0x12},
        {"elx_pc425x", at_sl82c460_init, 0xA8, 0x18, 0x1B, 0xC8000, 0x21},
        {"elx_pc425x", at_sl82c460_init, 0xA8, 0x1B, 0x20, 0xE0000, 0x12},
        {"ibmps1_2133", ps1_m2133_init, 0xEC, 0x12, 0x03, 0xF0000, 0x11},
        {"ibmps1_2133", ps1_m2133_init, 0xEC, 0x12, 0x03, 0xF4000, 0x22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " register " + std::to_string(c.index));
        // Each row gets a fresh board, so register values from the row before cannot affect its
        // result.
        build(c.machine, 4096, c.board);
        reg(c.index_port, c.index, c.value);
        EXPECT_EQ(state(c.addr), c.state) << std::hex << c.addr;
    }
}

TEST_F(Chipsets, DellLowRamSize)
{
    build("dells200", 2048);
    mark(0x50000, 0x42);
    EXPECT_EQ(mem_readb_phys(0x50000), 0x42);
    // This changes the mapping and not the RAM: the address reads FFh while bit 0 is set, and the
    // old 42h is back once it is cleared.
    outb(0xA5, 0x01);
    EXPECT_EQ(mem_readb_phys(0x50000), 0xFF);
    outb(0xA5, 0x00);
    EXPECT_EQ(mem_readb_phys(0x50000), 0x42);
    EXPECT_EQ(inb(0xA5), 0x00);
}

} // namespace
