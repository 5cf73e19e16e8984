// System management mode: the Intel-style state map at SMBASE and the Cyrix header below
// the top of ARR3, entry state, RSM, SMBASE relocation, nested SMIs and invalid states.
#include "cpu/pmode_fixture.h"

#include "cpu/x86_smm.h"

using namespace pmode_test;

namespace {

// Calls x86_smi_enter and x86_smi_leave directly and reads guest memory to see what was saved,
// with the Intel-style map first and the Cyrix header after it. The fixtures put recognisable
// values in the registers, so that a slot at the wrong offset shows up. Between entry and leave
// some tests clear live registers or patch the saved image, which shows that the resumed state
// comes from memory. Processor state is global, so the derived SetUp functions run the base one
// first and then change what they need.
class SmmIntel : public PModeTest {
protected:
    void SetUp() override
    {
        PModeTest::SetUp();
        // Register i holds 11110000h times i + 1, so no two are alike: index 0 (EAX) is 11110000h
        // and index 7 (EDI) is 88880000h.
        for (int i = 0; i < 8; i++)
            cpu_state.regs[i].l = 0x11110000u * (uint32_t)(i + 1);
        cpu_state.pc = 0x4321;
        cpu_state.flags = 0x0246;
        cpu_state.eflags = AC_FLAG;
        cr3 = 0x5000;
        cr4 = 0x10;
        dr[6] = 0xFFFF0FF0;
        dr[7] = 0x155;
        set_gdt(SEL_FREE, 0, 0x0FFF, 0x96, 0x40); // expand-down stack
        ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_es), 0);
    }
};

TEST_F(SmmIntel, EntryWritesTheStateMapAndStartsAt3000h8000h)
{
    const uint32_t cr0 = cpu_state.CR0;
    x86_smi_enter();
    const uint32_t b = 0x30000;
    EXPECT_EQ(r32(b + 0xFFFC), cr0);
    EXPECT_EQ(r32(b + 0xFFF8), 0x5000u);
    // The two halves are joined into one dword: eflags (AC) gives 0004h in the upper half and
    // flags gives 0246h in the lower.
    EXPECT_EQ(r32(b + 0xFFF4), 0x00040246u);
    EXPECT_EQ(r32(b + 0xFFF0), 0x4321u);
    // The registers lie in index order, 4 bytes apart: index 7 is at FFD0h + 7 * 4 = FFECh,
    // checked next.
    EXPECT_EQ(r32(b + 0xFFD0), 0x11110000u); // EAX
    EXPECT_EQ(r32(b + 0xFFEC), 0x88880000u); // EDI
    EXPECT_EQ(r32(b + 0xFFC8), 0x155u);
    EXPECT_EQ(r32(b + 0xFFC4), (uint32_t)SEL_TSS_A);
    EXPECT_EQ(r32(b + 0xFFAC), (uint32_t)SEL_CODE0);
    EXPECT_EQ(r32(b + 0xFF3C + 4), 0u);        // CS base
    EXPECT_EQ(r32(b + 0xFF84 + 4), GDT_BASE);  // GDTR base
    EXPECT_EQ(r32(b + 0xFF28), 0x10u);
    EXPECT_EQ(r32(b + 0xFEFC), 0x00020000u);
    EXPECT_EQ(r32(b + 0xFEF8), 0x30000u);

    EXPECT_EQ(cpu_cur_status, CPU_STATUS_SMM);
    // The selector is SMBASE shifted right by 4: 30000h gives 3000h.
    EXPECT_EQ(CS, 0x3000);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x30000u);
    EXPECT_EQ(cpu_state.pc, 0x8000u);
    EXPECT_EQ(cpu_state.flags, 2);
    EXPECT_EQ(cpu_state.eflags, 0);
    EXPECT_EQ(dr[7], 0x400u);
    // Protection and paging are off, yet the data limit below is 4 GB, so 16-bit handler code can
    // still reach high addresses.
    EXPECT_FALSE(cpu_state.CR0 & (CR0_PE | CR0_PG));
    EXPECT_EQ(cpu_state.seg_ds.limit, 0xFFFFFFFFu);
    EXPECT_EQ(use32, 0);
    EXPECT_EQ(stack32, 0);
}

TEST_F(SmmIntel, RsmRestoresTheInterruptedState)
{
    const cpu_state_t before = cpu_state;
    const uint16_t status = cpu_cur_status;
    x86_smi_enter();
    // Zeroed after the save, so values that merely survived in the registers cannot pass for
    // restored ones.
    for (int i = 0; i < 8; i++)
        cpu_state.regs[i].l = 0;
    x86_smi_leave();
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cpu_state.regs[i].l, before.regs[i].l);
    EXPECT_EQ(cpu_state.pc, 0x4321u);
    EXPECT_EQ(cpu_state.flags, 0x0246);
    EXPECT_EQ(cpu_state.eflags, AC_FLAG);
    EXPECT_EQ(cpu_state.CR0, before.CR0);
    EXPECT_EQ(cpu_cur_status, status) << "32-bit code and stack in protected mode";
    EXPECT_EQ(use32, 0x300);
    EXPECT_EQ(stack32, 1);
    EXPECT_EQ(CS, SEL_CODE0);
    EXPECT_EQ(gdt.base, GDT_BASE);
    EXPECT_EQ(tr.seg, SEL_TSS_A);
    EXPECT_EQ(cr3, 0x5000u);
    EXPECT_EQ(dr[7], 0x155u);
    // The expand-down segment keeps its valid range.
    EXPECT_EQ(cpu_state.seg_es.limit_low, before.seg_es.limit_low);
    EXPECT_EQ(cpu_state.seg_es.limit_high, before.seg_es.limit_high);
    EXPECT_EQ(cpu_state.seg_es.limit_low, 0x1000u);
}

TEST_F(SmmIntel, SmbaseRelocation)
{
    x86_smi_enter();
    // SMBASE slot of the current map, 30000h + FEF8h. The new value counts from the RSM on, so the
    // next entry saves at 60000h.
    w32(0x3FEF8, 0x60000);
    x86_smi_leave();
    EXPECT_EQ(cpu_state.smbase, 0x60000u);
    x86_smi_enter();
    EXPECT_EQ(cpu_state.seg_cs.base, 0x60000u);
    EXPECT_EQ(r32(0x60000 + 0xFFF0), 0x4321u);
}

TEST_F(SmmIntel, SmiInsideSmmWaitsForRsm)
{
    x86_smi_enter();
    w32(0x3FFF0, 0x4321);
    // Differs from the saved 4321h: a second save would put 8123h in the EIP slot, and the check
    // below would see it.
    cpu_state.pc = 0x8123;
    x86_smi_enter(); // must not overwrite the saved state
    EXPECT_EQ(r32(0x3FFF0), 0x4321u);
    EXPECT_EQ(cpu_state.pc, 0x8123u);
    x86_smi_leave();
    EXPECT_EQ(cpu_state.pc, 0x4321u);
    EXPECT_EQ(cpu_state.smi_pending, 1) << "the held SMI is taken after RSM";
}

TEST_F(SmmIntel, RsmToAnImpossibleStateResets)
{
    x86_smi_enter();
    // Replaces the whole CR0 slot at 30000h + FFFCh, so PE is clear in the image.
    w32(0x3FFFC, CR0_PG); // paging without protection
    x86_smi_leave();
    EXPECT_EQ(x86_was_reset, 1);
    EXPECT_EQ(CS, 0xF000);
    EXPECT_FALSE(cpu_state.CR0 & CR0_PG);
}

TEST_F(SmmIntel, RealModeResume)
{
    // PE must be clear before loadcs, so that 1000h is taken as a paragraph and gives base 10000h.
    cpu_state.CR0 &= ~CR0_PE;
    loadcs(0x1000);
    x86_smi_enter();
    x86_smi_leave();
    EXPECT_EQ(cpu_cur_status & (CPU_STATUS_PMODE | CPU_STATUS_USE32), 0);
    EXPECT_EQ(use32, 0);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x10000u);
}

class SmmCyrix : public PModeTest {
    void select() override { select_cpu(cpus_Cx486, 3); }

protected:
    void SetUp() override
    {
        PModeTest::SetUp();
        ASSERT_TRUE(cpu_iscyrix);
        // Clears smhr as well, so its valid bit is 0 and the first entry works out the header
        // address from ARR3.
        cyrix = {};
        cyrix.arr[3].base = 0x40000;
        cyrix.arr[3].size = 0x10000;
        cpu_state.pc = 0x1234;
        // Differs from pc so that the two instruction pointers in the header can be told apart:
        // 1230h at -16, 1234h at -20.
        cpu_state.oldpc = 0x1230;
        cpu_state.flags = 0x0202;
        dr[7] = 0x77;
    }
};

TEST_F(SmmCyrix, HeaderBelowTheTopOfArr3)
{
    const uint32_t cr0 = cpu_state.CR0;
    x86_smi_enter();
    // ARR3 base 40000h plus size 10000h is the top of the region; bit 0 marks the address as
    // valid.
    EXPECT_EQ(cyrix.smhr, 0x50000u | 1);
    const uint32_t h = 0x50000;
    EXPECT_EQ(r32(h - 4), 0x77u);
    EXPECT_EQ(r32(h - 8), 0x0202u);
    EXPECT_EQ(r32(h - 12), cr0);
    EXPECT_EQ(r32(h - 16), 0x1230u);
    EXPECT_EQ(r32(h - 20), 0x1234u);
    EXPECT_EQ(r32(h - 24) & 0xFFFF, (uint32_t)SEL_CODE0);
    EXPECT_EQ(r32(h - 32), 0xFFFFu) << "base 0, limit bits 15-0";
    EXPECT_EQ(CS, 0x4000);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x40000u);
    // Execution starts at the ARR3 base itself, not 8000h above it as with the Intel-style map.
    EXPECT_EQ(cpu_state.pc, 0u);
    EXPECT_EQ(cpu_state.seg_ds.seg, SEL_DATA0) << "data segments untouched";

    x86_smi_leave();
    EXPECT_EQ(cpu_state.pc, 0x1234u);
    EXPECT_EQ(CS, SEL_CODE0);
    EXPECT_EQ(cpu_state.seg_cs.limit, 0xFFFFFFFFu);
    EXPECT_EQ(use32, 0x300);
    EXPECT_EQ(dr[7], 0x77u);
    EXPECT_EQ(cpu_state.flags, 0x0202);
}

TEST_F(SmmCyrix, HeaderAddressIsKeptUntilArr3Changes)
{
    x86_smi_enter();
    x86_smi_leave();
    cyrix.arr[3].base = 0x80000; // without clearing the valid bit
    x86_smi_enter();
    EXPECT_EQ(cyrix.smhr, 0x50000u | 1);
    x86_smi_leave();
    cyrix.smhr &= ~1u; // what an ARR3 write does
    x86_smi_enter();
    // With the valid bit clear the address is computed again: 80000h + 10000h.
    EXPECT_EQ(cyrix.smhr, 0x90000u | 1);
    EXPECT_EQ(r32(0x90000 - 20), 0x1234u);
}

} // namespace
