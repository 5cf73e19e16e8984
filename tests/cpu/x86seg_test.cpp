// Segment loads and protected-mode transfers: descriptor checks, call gates, conforming
// segments, far returns, IRET, interrupt entry and SYSENTER/SYSEXIT.
#include "cpu/pmode_fixture.h"

using namespace pmode_test;

namespace {

// Builds descriptors, gates, task state and stack frames in guest memory, calls the segment-load
// and transfer functions directly, and compares selectors, cached bases, privilege level, stack
// and error code with the expected result. A fault is not thrown: it is left in cpu_state.abrt and
// abrt_error, so abrt has to be 0 before a call whose outcome is read from it. The table-driven
// tests rebuild the tables for each row, set the caller's ring and then make one call, because
// descriptors and registers are global and would leak from row to row. Fault cases also check that
// the caller's state is unchanged.
enum reg_t { R_DS, R_ES, R_SS };
// Turns the register named in a table row into the cache that loadseg fills; a value other than
// R_DS or R_ES gives SS.
x86seg_t *reg_ptr(reg_t r)
{
    return r == R_DS ? &cpu_state.seg_ds : r == R_ES ? &cpu_state.seg_es : &cpu_state.seg_ss;
}

struct load_case_t {
    const char *name;
    int cpl;
    reg_t reg;
    uint8_t access; // descriptor at SEL_FREE (0 = leave the slot empty)
    uint16_t sel;
    int vector;     // 0 = the load succeeds
    uint32_t error;
};

// Error codes carry the selector without its RPL: SEL_FREE | 3 is reported as SEL_FREE, and the
// null selector 3 as 0. A segment that is not present gives 11 for DS but 12 for SS. Bit 2 of a
// selector picks the LDT, so 0Ch is LDT entry 1 and 104h is the LDT descriptor at offset 100h.
const load_case_t load_cases[] = {
    {"DS data DPL0 at CPL0", 0, R_DS, ACC_DATA, SEL_FREE, 0, 0},
    {"DS data DPL0 at CPL3", 3, R_DS, ACC_DATA, SEL_FREE | 3, 13, SEL_FREE},
    {"DS data DPL3 at CPL3", 3, R_DS, ACC_DATA | dpl(3), SEL_FREE | 3, 0, 0},
    {"DS data DPL0 with RPL3 at CPL0", 0, R_DS, ACC_DATA, SEL_FREE | 3, 13, SEL_FREE},
    {"DS read-only data", 0, R_DS, 0x90, SEL_FREE, 0, 0},
    {"DS readable code DPL0 at CPL3", 3, R_DS, ACC_CODE, SEL_FREE | 3, 13, SEL_FREE},
    {"DS readable conforming DPL0 at CPL3", 3, R_DS, ACC_CONF, SEL_FREE | 3, 0, 0},
    {"DS execute-only code", 0, R_DS, 0x98, SEL_FREE, 13, SEL_FREE},
    {"DS LDT descriptor", 0, R_DS, ACC_LDT, SEL_FREE, 13, SEL_FREE},
    {"DS call gate", 0, R_DS, ACC_CALLGATE386, SEL_FREE, 13, SEL_FREE},
    {"DS not present", 0, R_DS, 0x12, SEL_FREE, 11, SEL_FREE},
    {"ES beyond the GDT", 0, R_ES, 0, 0x400, 13, 0x400},
    {"ES in the LDT", 0, R_ES, 0, 0x0C, 0, 0},
    {"ES beyond the LDT", 0, R_ES, 0, 0x104, 13, 0x104},
    {"SS writable data DPL0", 0, R_SS, ACC_DATA, SEL_FREE, 0, 0},
    {"SS expand-down writable", 0, R_SS, 0x96, SEL_FREE, 0, 0},
    {"SS read-only data", 0, R_SS, 0x90, SEL_FREE, 13, SEL_FREE},
    {"SS code", 0, R_SS, ACC_CODE, SEL_FREE, 13, SEL_FREE},
    {"SS DPL3 at CPL0", 0, R_SS, ACC_DATA | dpl(3), SEL_FREE, 13, SEL_FREE},
    {"SS RPL3 at CPL0", 0, R_SS, ACC_DATA, SEL_FREE | 3, 13, SEL_FREE},
    {"SS DPL0 at CPL3", 3, R_SS, ACC_DATA, SEL_FREE | 3, 13, SEL_FREE},
    {"SS not present", 0, R_SS, 0x12, SEL_FREE, 12, SEL_FREE},
    {"SS null", 0, R_SS, 0, 0, 13, 0},
    {"SS null with RPL", 3, R_SS, 0, 3, 13, 0},
};

class SegLoad : public PModeTest {};

TEST_F(SegLoad, DescriptorTypesPrivilegeAndPresence)
{
    for (const auto &c : load_cases) {
        SCOPED_TRACE(c.name);
        // Needed for each row: the row before may have filled SEL_FREE, and rows with access 0
        // expect it empty.
        build_tables();
        // LDT entry 1, for the row that loads 0Ch. Its base is 5000h, not the 123000h of the
        // SEL_FREE descriptor.
        set_desc(LDT_BASE, 0x0C, 0x5000, 0xFFF, ACC_DATA, 0);
        if (c.access)
            set_gdt(SEL_FREE, 0x123000, 0xFFF, c.access, 0x40);
        // Set before the load, because loadseg judges the selector's RPL and the descriptor's DPL
        // against the current level.
        enter_ring(c.cpl);
        cpu_state.abrt = 0;
        x86seg_t *s = reg_ptr(c.reg);
        // Copied just before the call, so a failing load can be shown to leave the old selector
        // and base in the cache.
        const x86seg_t before = *s;
        const int r = loadseg(c.sel, s);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        // The return value and abrt must agree: nonzero exactly when a fault was raised.
        EXPECT_EQ(r != 0, c.vector != 0);
        if (c.vector) {
            EXPECT_EQ(abrt_error, c.error);
            EXPECT_EQ(s->seg, before.seg) << "cache changed by a failing load";
            EXPECT_EQ(s->base, before.base);
        } else {
            EXPECT_EQ(s->seg, c.sel);
            // The row that loads from the LDT has no descriptor at SEL_FREE, so this base does not
            // apply to it.
            if (c.access) {
                EXPECT_EQ(s->base, 0x123000u);
            }
            EXPECT_EQ(s->checked, 0);
        }
    }
}

TEST_F(SegLoad, NullDataSelectorsLoadUnusable)
{
    // Cleared first, so that finding the bit set afterwards proves the null load set it.
    cpu_cur_status &= ~CPU_STATUS_NOTFLATDS;
    EXPECT_EQ(loadseg(0, &cpu_state.seg_ds), 0);
    EXPECT_EQ(cpu_state.abrt, 0);
    // This base marks the cache as unusable, which also means that DS no longer counts as flat.
    EXPECT_EQ(cpu_state.seg_ds.base, 0xFFFFFFFFu);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    // Selectors 0 to 3 are all null. The RPL is dropped, so seg reads 0 and not 3.
    EXPECT_EQ(loadseg(3, &cpu_state.seg_es), 0);
    EXPECT_EQ(cpu_state.seg_es.seg, 0);
    EXPECT_EQ(cpu_state.seg_es.base, 0xFFFFFFFFu);
}

TEST_F(SegLoad, GdtLimitIsCheckedBeforeTheRead)
{
    // The limit is the offset of the last valid byte. Descriptor 20h ends at 27h and fits exactly;
    // 28h would need bytes up to 2Fh.
    gdt.limit = 0x27;
    EXPECT_EQ(loadseg(0x20, &cpu_state.seg_ds), 0);
    EXPECT_EQ(loadseg(0x28, &cpu_state.seg_ds), 1);
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, 0x28u);
}

TEST_F(SegLoad, AccessedBitWrittenOnEveryLoad)
{
    // The accessed bit is bit 0 of the access byte. It starts clear here, and the load has to
    // write it back to the descriptor in guest memory, not just to the cache.
    set_gdt(SEL_FREE, 0, 0xFFFF, ACC_DATA & ~1, 0);
    ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_es), 0);
    EXPECT_EQ(gdt_access(SEL_FREE), ACC_DATA | 1);
}

TEST_F(SegLoad, FlatBitsFollowDsAndSs)
{
    // Base 1000h and a 64 KB limit keep DS from being flat; loading SEL_DATA0 afterwards must
    // clear the bit again.
    set_gdt(SEL_FREE, 0x1000, 0xFFFF, ACC_DATA, 0x40);
    ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_ds), 0);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    ASSERT_EQ(loadseg(SEL_DATA0, &cpu_state.seg_ds), 0);
    EXPECT_FALSE(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    set_gdt(SEL_FREE + 8, 0, 0xFFFF, ACC_DATA, 0); // 16-bit stack
    // The B bit of the descriptor decides the stack width, so stack32 and the STACK32 status bit
    // have to change together. The 64 KB limit makes SS not flat even at base 0.
    ASSERT_EQ(loadseg(SEL_FREE + 8, &cpu_state.seg_ss), 0);
    EXPECT_EQ(stack32, 0);
    EXPECT_FALSE(cpu_cur_status & CPU_STATUS_STACK32);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_NOTFLATSS);
}

// ES, FS and GS are wide (compiled accesses through them make no checks) while they are
// 4 GB expand-up writable data at any base; every load and a reset keep the bits current.
TEST_F(SegLoad, WideBitsFollowEsFsAndGs)
{
    struct Case {
        const char *name;
        uint32_t base, limit;
        uint8_t access, flags;
        bool wide;
    };
    // Limits have 20 bits and flags C0h makes them page granular: FFFFFh reaches FFFFFFFFh, while
    // FFFFEh ends at FFFFEFFFh, one page short. An expand-down segment with limit 0 excludes its
    // first page, so it is not wide either.
    const Case cases[] = {
        {"4 GB writable at base 1000h", 0x1000, 0xFFFFF, ACC_DATA, 0xC0, true},
        {"4 GB writable at base 0", 0, 0xFFFFF, ACC_DATA, 0xC0, true},
        {"64 KB writable", 0, 0xFFFF, ACC_DATA, 0x40, false},
        {"4 GB less a page", 0, 0xFFFFE, ACC_DATA, 0xC0, false},
        {"4 GB read-only", 0, 0xFFFFF, 0x91, 0xC0, false},
        {"4 GB readable code", 0, 0xFFFFF, ACC_CODE, 0xC0, false},
        {"expand-down, limit 0", 0, 0, 0x97, 0xC0, false},
    };
    // Pairs each cache with its own status bit, so the loop can also check that a load leaves the
    // other two alone.
    const struct {
        x86seg_t *seg;
        uint16_t bit;
    } regs[] = {{&cpu_state.seg_es, CPU_STATUS_NOTWIDEES}, {&cpu_state.seg_fs, CPU_STATUS_NOTWIDEFS},
                {&cpu_state.seg_gs, CPU_STATUS_NOTWIDEGS}};
    for (const auto &r : regs)
        for (const Case &c : cases) {
            set_gdt(SEL_FREE, c.base, c.limit, c.access, c.flags);
            cpu_cur_status ^= r.bit; // the load sets or clears it whatever it was
            // Taken after the flip and without the tested bit, so the last comparison covers just
            // the bits this load must not touch.
            const uint16_t others = cpu_cur_status & ~r.bit;
            ASSERT_EQ(loadseg(SEL_FREE, r.seg), 0) << c.name;
            EXPECT_EQ(!(cpu_cur_status & r.bit), c.wide) << c.name;
            EXPECT_EQ(cpu_cur_status & ~r.bit, others) << c.name << ": another segment's bit moved";
        }
    set_gdt(SEL_FREE, 0, 0xFFFFF, ACC_DATA, 0xC0);
    // Makes FS wide first; otherwise the null load below would have no cleared bit to set.
    ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_fs), 0);
    ASSERT_FALSE(cpu_cur_status & CPU_STATUS_NOTWIDEFS);
    EXPECT_EQ(loadseg(0, &cpu_state.seg_fs), 0); // null: unusable, so checked
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_NOTWIDEFS);
    // A reset leaves 64 KB limits: no segment is flat or wide.
    cpu_cur_status = 0;
    // The status word was zeroed just before, so the bits found set afterwards come from the
    // reset.
    x86seg_reset();
    EXPECT_EQ(cpu_cur_status & (CPU_STATUS_NOTFLATDS | CPU_STATUS_NOTFLATSS | CPU_STATUS_NOTWIDE),
              CPU_STATUS_NOTFLATDS | CPU_STATUS_NOTFLATSS | CPU_STATUS_NOTWIDE);
}

TEST_F(SegLoad, ExpandDownLimits)
{
    // For expand-down data the limit is the last invalid offset: 0FFFh makes 1000h the lowest
    // valid one. B set puts the top at FFFFFFFFh.
    set_gdt(SEL_FREE, 0, 0x0FFF, 0x96, 0x40); // expand-down, B set
    ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_es), 0);
    EXPECT_EQ(cpu_state.seg_es.limit_low, 0x1000u);
    EXPECT_EQ(cpu_state.seg_es.limit_high, 0xFFFFFFFFu);
    // The same descriptor with B clear; only the upper end moves, down to FFFFh.
    set_gdt(SEL_FREE, 0, 0x0FFF, 0x96, 0x00);
    ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_es), 0);
    EXPECT_EQ(cpu_state.seg_es.limit_high, 0xFFFFu);
}

TEST_F(SegLoad, RealModeKeepsProtectedModeLimits)
{
    // Gives DS a 4 GB limit in protected mode. The real-mode load below replaces the selector and
    // base (1234h * 16 = 12340h) but must keep that limit, which programs rely on to reach high
    // memory from real mode.
    ASSERT_EQ(loadseg(SEL_DATA0, &cpu_state.seg_ds), 0);
    ASSERT_EQ(cpu_state.seg_ds.limit, 0xFFFFFFFFu);
    cpu_state.CR0 &= ~CR0_PE;
    ASSERT_EQ(loadseg(0x1234, &cpu_state.seg_ds), 0);
    EXPECT_EQ(cpu_state.seg_ds.base, 0x12340u);
    EXPECT_EQ(cpu_state.seg_ds.limit, 0xFFFFFFFFu);
    EXPECT_EQ(cpu_state.seg_ds.access, 0x62);
    EXPECT_EQ(cpu_state.seg_ds.checked, 1);
    // A real-mode SS load keeps the stack size; a V86 one makes it 16-bit.
    stack32 = 1;
    loadseg(0x2000, &cpu_state.seg_ss);
    EXPECT_EQ(stack32, 1);
    // PE together with VM makes this V86 mode, where the same selector load has to reset the stack
    // to 16 bits.
    cpu_state.CR0 |= CR0_PE;
    cpu_state.eflags |= VM_FLAG;
    loadseg(0x2000, &cpu_state.seg_ss);
    EXPECT_EQ(stack32, 0);
}

// Runs the same fixture on a 286, by overriding the processor choice.
class Seg286 : public PModeTest {
    void select() override { select_cpu(cpus_286, 0); }
};

TEST_F(Seg286, BaseHasNoHighByteButGranularityScales)
{
    // Bits 31-24 of the base are ignored on this processor: AB123456h becomes 123456h. The
    // granularity bit still works, so limit 1 becomes 1 * 1000h + FFFh = 1FFFh.
    set_gdt(SEL_FREE, 0xAB123456, 0x1, ACC_DATA, 0x80);
    ASSERT_EQ(loadseg(SEL_FREE, &cpu_state.seg_es), 0);
    EXPECT_EQ(cpu_state.seg_es.base, 0x123456u);
    EXPECT_EQ(cpu_state.seg_es.limit, 0x1FFFu);
}

TEST_F(SegLoad, LoadcsInV86IsRing3)
{
    // With VM set, loadcs takes the selector as a paragraph and puts both cpl() and oldcpl at 3.
    cpu_state.eflags |= VM_FLAG;
    loadcs(0x1234);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x12340u);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(oldcpl, 3);
    cpu_state.eflags = 0;
    // With VM and PE both clear it is a real-mode load, and the level must drop back to 0.
    cpu_state.CR0 &= ~CR0_PE;
    loadcs(0xF000);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(cpu_state.seg_cs.limit_high, 0xFFFFu);
}

// ---------------------------------------------------------------------------
// Far JMP

struct jmp_case_t {
    const char *name;
    int cpl;
    uint8_t access; // target at SEL_FREE
    uint8_t flags;
    uint16_t sel;
    int vector;
    uint32_t error;
    // Level expected after the jump; for a faulting row it equals the starting level.
    int new_cpl;
};

// The rows also fix the order of the checks. A call gate with DPL 0 used from CPL 3 gives 13
// although it is not present, so privilege comes before presence. An LDT descriptor that is not
// present gives 13 and not 11, so the type comes first too.
const jmp_case_t jmp_cases[] = {
    {"code DPL0 at CPL0", 0, ACC_CODE, G_32, SEL_FREE, 0, 0, 0},
    {"code DPL0 at CPL3", 3, ACC_CODE, G_32, SEL_FREE | 3, 13, SEL_FREE, 3},
    {"code DPL3 RPL0 at CPL3", 3, ACC_CODE | dpl(3), G_32, SEL_FREE, 0, 0, 3},
    {"code DPL3 at CPL0", 0, ACC_CODE | dpl(3), G_32, SEL_FREE | 3, 13, SEL_FREE, 0},
    {"conforming DPL0 at CPL3 keeps CPL3", 3, ACC_CONF, G_32, SEL_FREE | 3, 0, 0, 3},
    {"conforming DPL3 at CPL0", 0, ACC_CONF | dpl(3), G_32, SEL_FREE, 13, SEL_FREE, 0},
    {"code not present", 0, ACC_CODE & 0x7F, G_32, SEL_FREE, 11, SEL_FREE, 0},
    {"data segment", 0, ACC_DATA, G_32, SEL_FREE, 13, SEL_FREE, 0},
    {"null selector", 0, 0, 0, 0, 13, 0, 0},
    // Word 1 of these descriptors (the base, 4000h) is a task gate's TSS selector.
    {"task gate to a selector beyond the GDT", 0, ACC_TASKGATE, 0, SEL_FREE, 13, 0x4000, 0},
    {"busy TSS", 0, ACC_TSS386 | 2, 0, SEL_FREE, 13, SEL_FREE, 0},
    {"interrupt gate", 0, ACC_INTGATE386, 0, SEL_FREE, 13, SEL_FREE, 0},
    {"LDT descriptor", 0, ACC_LDT, 0, SEL_FREE, 13, SEL_FREE, 0},
    {"LDT descriptor not present", 0, ACC_LDT & 0x7F, 0, SEL_FREE, 13, SEL_FREE, 0},
    {"call gate DPL0 at CPL3, not present", 3, ACC_CALLGATE386 & 0x7F, 0, SEL_FREE | 3, 13, SEL_FREE, 3},
    {"call gate not present", 0, ACC_CALLGATE386 & 0x7F, 0, SEL_FREE, 11, SEL_FREE, 0},
};

class FarJmp : public PModeTest {};

TEST_F(FarJmp, TargetChecks)
{
    for (const auto &c : jmp_cases) {
        SCOPED_TRACE(c.name);
        build_tables();
        if (c.access)
            set_gdt(SEL_FREE, 0x4000, 0xFFFFF, c.access, c.flags);
        enter_ring(c.cpl);
        cpu_state.abrt = 0;
        // A direct jump expects the target offset in pc already and leaves it there; the check
        // below relies on this.
        cpu_state.pc = 0x1234;
        loadcsjmp(c.sel, 0x99);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        if (c.vector) {
            EXPECT_EQ(abrt_error, c.error);
        } else {
            EXPECT_EQ(cpu_state.seg_cs.base, 0x4000u);
            // The low two bits of CS take the current level, not the RPL used: SEL_FREE with RPL 0
            // at CPL 3 is stored as SEL_FREE | 3.
            EXPECT_EQ(CS, (c.sel & 0xFFFC) | c.new_cpl);
            EXPECT_EQ(cpu_state.pc, 0x1234u);
            EXPECT_EQ(use32, 0x300);
        }
        EXPECT_EQ(cpl(), c.new_cpl);
    }
}

TEST_F(FarJmp, CallGateKeepsPrivilege)
{
    // Gate DPL3 to a ring 3 target: taken, the gate's offset replaces pc.
    set_gdt(SEL_FREE, 0x4000, 0xFFFFF, ACC_CODE | dpl(3), G_32);
    // The gate takes the slot after its target. Its offset is a full 32 bits, so a truncated pc
    // would be noticed.
    set_gate(GDT_BASE + SEL_FREE + 8, SEL_FREE | 3, 0x12345678, ACC_CALLGATE386 | dpl(3));
    enter_ring(3);
    // Adding 3 sets RPL 3; a selector's low three bits are 0 here, so this equals an OR.
    loadcsjmp(SEL_FREE + 8 + 3, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpu_state.pc, 0x12345678u);
    EXPECT_EQ(CS, SEL_FREE | 3);
    EXPECT_TRUE(cgate32);

    // A JMP through a gate never raises privilege: a ring 0 non-conforming target faults.
    build_tables();
    set_gdt(SEL_FREE, 0x4000, 0xFFFFF, ACC_CODE, G_32);
    set_gate(GDT_BASE + SEL_FREE + 8, SEL_FREE, 0x100, ACC_CALLGATE386 | dpl(3));
    enter_ring(3);
    loadcsjmp(SEL_FREE + 8 + 3, 0);
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, (uint32_t)SEL_FREE);
    EXPECT_EQ(cpl(), 3);
}

TEST_F(FarJmp, RealModeJmp)
{
    // Without PE the selector is a paragraph: 2000h * 16 = 20000h, and no descriptor is read.
    cpu_state.CR0 &= ~CR0_PE;
    loadcsjmp(0x2000, 0);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x20000u);
    EXPECT_EQ(CS, 0x2000);
}

// ---------------------------------------------------------------------------
// Far CALL

class FarCall : public PModeTest {
protected:
    // A call gate at SEL_FREE + 8 to a code segment at SEL_FREE.
    void gate(uint8_t code_access, uint8_t gate_access, int count = 0)
    {
        // Target and gate are neighbours, so faults can be told apart by error code: SEL_FREE for
        // the code segment, SEL_FREE + 8 for the gate.
        set_gdt(SEL_FREE, 0x4000, 0xFFFFF, code_access, G_32);
        set_gate(GDT_BASE + SEL_FREE + 8, SEL_FREE, 0x500, gate_access, (uint8_t)count);
    }
    void call(uint16_t sel)
    {
        // The globals are cleared before the call, so that cgate16 or cgate32 found set afterwards
        // comes from this gate. optype marks a CALL in progress and goes back to 0 for later
        // calls.
        cpu_state.abrt = 0;
        optype = 2;
        cgate16 = cgate32 = 0;
        loadcscall(sel, 0x77, true);
        optype = 0;
    }
};

TEST_F(FarCall, InnerGateSwitchesStackAndCopiesParameters)
{
    gate(ACC_CODE, ACC_CALLGATE386 | dpl(3), 3);
    enter_ring(3);
    // Makes room for three dword parameters; the value stays below as the caller's ESP that the
    // new stack has to record.
    ESP = STACK3_TOP - 12;
    w32(STACK3_TOP - 12, 0x11111111);
    w32(STACK3_TOP - 8, 0x22222222);
    w32(STACK3_TOP - 4, 0x33333333);
    call(SEL_FREE + 8 + 3);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(CS, SEL_FREE);
    EXPECT_EQ(SS, SEL_DATA0);
    EXPECT_EQ(cpu_state.pc, 0x500u);
    EXPECT_TRUE(cgate32);
    // Three parameters, the old ESP and the old SS make five dwords, 20 bytes. The return address
    // is not part of what loadcscall has pushed at this point.
    ASSERT_EQ(ESP, STACK0_TOP - 20);
    // The parameters keep their order: the one at the caller's stack top is again the lowest.
    EXPECT_EQ(r32(ESP), 0x11111111u);
    EXPECT_EQ(r32(ESP + 4), 0x22222222u);
    EXPECT_EQ(r32(ESP + 8), 0x33333333u);
    EXPECT_EQ(r32(ESP + 12), STACK3_TOP - 12);
    EXPECT_EQ(r32(ESP + 16), (uint32_t)(SEL_DATA3 | 3));
}

TEST_F(FarCall, Inner286GatePushesWords)
{
    // The count is in units of the gate size, so 2 means two words here. With the old SP and SS
    // that makes 4 words, 8 bytes.
    gate(ACC_CODE, ACC_CALLGATE286 | dpl(3), 2);
    enter_ring(3);
    ESP = STACK3_TOP - 4;
    w16(STACK3_TOP - 4, 0xAAAA);
    w16(STACK3_TOP - 2, 0xBBBB);
    call(SEL_FREE + 8 + 3);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_TRUE(cgate16);
    ASSERT_EQ(ESP, STACK0_TOP - 8);
    EXPECT_EQ(r16(ESP), 0xAAAA);
    EXPECT_EQ(r16(ESP + 2), 0xBBBB);
    // A 286 gate saves just the low 16 bits of the old stack pointer.
    EXPECT_EQ(r16(ESP + 4), (uint16_t)(STACK3_TOP - 4));
    EXPECT_EQ(r16(ESP + 6), SEL_DATA3 | 3);
}

struct call_fault_t {
    const char *name;
    uint8_t code_access, gate_access;
    uint16_t ss0;     // ring 0 stack selector in the TSS
    uint8_t ss_access; // its descriptor at SEL_FREE + 0x10 (0 = the standard one)
    int vector;
    uint32_t error;
};

// Faults of the stack taken from the TSS give 10 with the stack selector, except for a segment
// that is not present, which gives 12. Gate and target faults give 13 or 11 with their own
// selectors.
const call_fault_t call_faults[] = {
    {"gate DPL0 from CPL3", ACC_CODE, ACC_CALLGATE386, SEL_DATA0, 0, 13, SEL_FREE + 8},
    {"gate not present", ACC_CODE, (ACC_CALLGATE386 | dpl(3)) & 0x7F, SEL_DATA0, 0, 11, SEL_FREE + 8},
    {"target not present", ACC_CODE & 0x7F, ACC_CALLGATE386 | dpl(3), SEL_DATA0, 0, 11, SEL_FREE},
    {"target is data", ACC_DATA, ACC_CALLGATE386 | dpl(3), SEL_DATA0, 0, 13, SEL_FREE},
    {"null ring 0 stack", ACC_CODE, ACC_CALLGATE386 | dpl(3), 0, 0, 10, 0},
    {"ring 0 stack beyond the GDT", ACC_CODE, ACC_CALLGATE386 | dpl(3), 0x800, 0, 10, 0x800},
    {"ring 0 stack not present", ACC_CODE, ACC_CALLGATE386 | dpl(3), SEL_FREE + 0x10, 0x12, 12, SEL_FREE + 0x10},
    {"ring 0 stack read-only", ACC_CODE, ACC_CALLGATE386 | dpl(3), SEL_FREE + 0x10, 0x90, 10, SEL_FREE + 0x10},
    {"ring 0 stack DPL3", ACC_CODE, ACC_CALLGATE386 | dpl(3), SEL_FREE + 0x10, ACC_DATA | dpl(3), 10,
     SEL_FREE + 0x10},
};

TEST_F(FarCall, GateAndStackFaults)
{
    for (const auto &c : call_faults) {
        SCOPED_TRACE(c.name);
        build_tables();
        gate(c.code_access, c.gate_access);
        // Offset 8 of the 386 TSS is SS0. It is written after build_tables, which would put the
        // standard stack back.
        w16(TSS_A + 8, c.ss0);
        if (c.ss_access)
            set_gdt(SEL_FREE + 0x10, 0, 0xFFFFF, c.ss_access, G_32);
        enter_ring(3);
        // Read after enter_ring, since the fault must leave exactly this stack pointer in place.
        const uint32_t esp = ESP;
        call(SEL_FREE + 8 + 3);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        EXPECT_EQ(abrt_error, c.error);
        EXPECT_EQ(cpl(), 3);
        EXPECT_EQ(ESP, esp);
        EXPECT_EQ(SS, SEL_DATA3 | 3);
    }
}

TEST_F(FarCall, FaultOnTheNewStackLeavesTheCallersState)
{
    gate(ACC_CODE, ACC_CALLGATE386 | dpl(3), 1);
    // The frame goes just below STACK0_TOP and so falls in this page: the gate, target and stack
    // selector pass, and the first push faults.
    enable_paging(STACK0_TOP - 0x1000); // the ring 0 stack page is absent
    enter_ring(3);
    const uint32_t esp = ESP;
    call(SEL_FREE + 8 + 3);
    EXPECT_EQ(cpu_state.abrt, 14);
    // The new stack had already been chosen when the page fault came, so selector, base, width,
    // ESP and both copies of the level must be the caller's again.
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(oldcpl, 3);
    EXPECT_EQ(CS, SEL_CODE3 | 3);
    EXPECT_EQ(SS, SEL_DATA3 | 3);
    EXPECT_EQ(ESP, esp);
    EXPECT_EQ(cpu_state.seg_ss.base, 0u);
    EXPECT_EQ(stack32, 1);
}

TEST_F(FarCall, ConformingTargetsKeepThePrivilege)
{
    // Direct CALL and CALL through a gate to a ring 0 conforming segment from ring 3.
    enter_ring(3);
    call(SEL_CONF0 | 3);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(CS, SEL_CONF0 | 3);

    // The call above changed CS; the second half starts again with fresh tables and a gate.
    build_tables();
    gate(ACC_CONF, ACC_CALLGATE386 | dpl(3));
    enter_ring(3);
    call(SEL_FREE + 8 + 3);
    ASSERT_EQ(cpu_state.abrt, 0);
    // A conforming target runs at the caller's level even through a gate, so the TSS stack is not
    // used.
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(SS, SEL_DATA3 | 3) << "no stack switch";
    EXPECT_EQ(cpu_state.pc, 0x500u);
}

// ---------------------------------------------------------------------------
// Far return

class FarRet : public PModeTest {
protected:
    // Writes at ESP as a linear address, so it is correct just while SS has base 0.
    void push32(uint32_t v)
    {
        ESP -= 4;
        w32(ESP, v);
    }
};

TEST_F(FarRet, OuterLevelReleasesOnBothStacksAndValidatesDataSegments)
{
    set_desc(LDT_BASE, 0x04, 0, 0xFFFFF, ACC_DATA | dpl(3), G_32); // LDT entry 0
    enter_ring(0);
    force_seg(&cpu_state.seg_ds, SEL_DATA0);            // DPL0 data: nulled
    force_seg(&cpu_state.seg_es, SEL_CONF0);            // readable conforming: kept
    force_seg(&cpu_state.seg_fs, SEL_DATA3 | 3);        // DPL3 data: kept
    force_seg(&cpu_state.seg_gs, 0x04 | 4 | 3);         // LDT entry 0
    // Only the selector is changed: the cache still describes DPL 3 data. Index 63 lies outside
    // the LDT, so the return has to look at the table limit and not just at the cached access
    // byte.
    cpu_state.seg_gs.seg = 0x1FC | 4 | 3;               // selector beyond the LDT limit: nulled
    push32(SEL_DATA3 | 3);                              // SS
    push32(STACK3_TOP - 0x100);                         // ESP
    // From the top of the stack down to higher addresses, the frame is EIP, CS, 8 bytes of
    // parameters, ESP, SS.
    ESP -= 8;                                           // 8 bytes of parameters
    push32(SEL_CODE3 | 3);                              // CS
    push32(0xCAFE);                                     // EIP
    // The first argument asks for a 32-bit frame, the second is the number of parameter bytes to
    // release.
    pmoderetf(1, 8);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(cpu_state.pc, 0xCAFEu);
    EXPECT_EQ(SS, SEL_DATA3 | 3);
    // The 8 bytes are also added to the outer ESP taken from the frame, because the caller's copy
    // of the parameters lies there.
    EXPECT_EQ(ESP, STACK3_TOP - 0x100 + 8);
    EXPECT_EQ(DS, 0);
    EXPECT_EQ(cpu_state.seg_ds.base, 0xFFFFFFFFu);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    EXPECT_EQ(ES, SEL_CONF0);
    EXPECT_EQ(FS, SEL_DATA3 | 3);
    EXPECT_EQ(GS, 0);
}

TEST_F(FarRet, NullSelectorRestoresTheStackPointer)
{
    // The selector goes first, so that the offset is on top when the return pops.
    push32(0);
    push32(0x1000);
    // The return pops before it can see the null selector; ESP has to come back to this value so
    // the instruction can be restarted.
    const uint32_t esp = ESP;
    pmoderetf(1, 0);
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, 0u);
    EXPECT_EQ(ESP, esp);
}

TEST_F(FarRet, SameLevelConformingKeepsTheCpl)
{
    enter_ring(3);
    // RPL 3 equals the current level, so this is a same-level return even though the segment has
    // DPL 0.
    push32(SEL_CONF0 | 3);
    push32(0x42);
    pmoderetf(1, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(cpu_state.pc, 0x42u);
}

TEST_F(FarRet, ReturnToAnInnerLevelFaults)
{
    enter_ring(3);
    // RPL 0 is below CPL 3. A far return may only stay or go outwards, so the selector itself is
    // the fault.
    push32(SEL_CODE0);
    push32(0x42);
    const uint32_t esp = ESP;
    pmoderetf(1, 0);
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, (uint32_t)SEL_CODE0);
    EXPECT_EQ(ESP, esp);
}

// ---------------------------------------------------------------------------
// IRET

class Iret : public PModeTest {
protected:
    // Like the far-return helper it stores at linear ESP and needs a stack with base 0.
    void push32(uint32_t v)
    {
        ESP -= 4;
        w32(ESP, v);
    }
    // optype tells the transfer code that an IRET is running; it is reset afterwards so that the
    // next call is not taken for one.
    void iret32()
    {
        optype = 3;
        pmodeiret(1);
        optype = 0;
    }
};

TEST_F(Iret, PrivilegeGuardsIfAndIopl)
{
    struct {
        int cpl;
        uint16_t iopl_before;
        uint16_t expect;
    } cases[] = {
        {3, 0x0000, 0x0002},         // neither IF nor IOPL changes
        {3, 0x3000, 0x3202},         // IOPL 3: IF may change, IOPL may not
        {0, 0x0000, 0x3202},         // ring 0 changes both
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpl);
        enter_ring(c.cpl);
        // The frame asks for 3202h (IF and IOPL 3). From CPL 3 with IOPL 0 neither may change, so
        // 0002h stays; ring 0 takes both.
        cpu_state.flags = (uint16_t)(0x0002 | c.iopl_before);
        push32(0x3202);
        push32(c.cpl ? (SEL_CODE3 | 3) : SEL_CODE0);
        push32(0x10);
        iret32();
        ASSERT_EQ(cpu_state.abrt, 0);
        EXPECT_EQ(cpu_state.flags & 0x3202, c.expect);
    }
}

TEST_F(Iret, SameLevelRestoresTheHighFlags)
{
    push32(0x00240202); // ID and AC
    push32(SEL_CODE0);
    push32(0x10);
    iret32();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpu_state.eflags, 0x0024);
}

TEST_F(Iret, ToV86Mode)
{
    // Listed from the top of the stack: EIP, CS, EFLAGS with VM (bit 17), ESP, SS, ES, DS, FS, GS.
    // The loop pushes it backwards so that EIP ends on top.
    const uint32_t frame[] = {0x1234, 0x2000, 0x00023202, 0x0FFE, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    for (int i = 8; i >= 0; i--)
        push32(frame[i]);
    iret32();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_TRUE(cpu_state.eflags & VM_FLAG);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(cpu_state.pc, 0x1234u);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x20000u);
    EXPECT_EQ(cpu_state.seg_ss.base, 0x30000u);
    EXPECT_EQ(cpu_state.seg_es.base, 0x40000u);
    EXPECT_EQ(cpu_state.seg_ds.base, 0x50000u);
    EXPECT_EQ(cpu_state.seg_fs.base, 0x60000u);
    EXPECT_EQ(cpu_state.seg_gs.base, 0x70000u);
    EXPECT_EQ(ESP, 0x0FFEu);
    EXPECT_EQ(use32, 0);
    EXPECT_EQ(stack32, 0);
    EXPECT_EQ(cpu_state.flags & 0x3000, 0x3000);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_V86);
    EXPECT_FALSE(cpu_cur_status & CPU_STATUS_USE32);
}

TEST_F(Iret, VmBitIgnoredOutsideRing0)
{
    enter_ring(3);
    push32(0x00020202);
    push32(SEL_CODE3 | 3);
    push32(0x10);
    iret32();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_FALSE(cpu_state.eflags & VM_FLAG);
    EXPECT_EQ(cpu_state.pc, 0x10u);
}

TEST_F(Iret, InV86ModeIoplIsKept)
{
    cpu_state.eflags = VM_FLAG;
    cpu_state.flags = 0x3002;
    stack32 = 0;
    // The 16-bit stack starts at 8000h + 100h = 8100h, where the three words of the frame are
    // written.
    cpu_state.seg_ss.base = 0x8000;
    ESP = 0x100;
    w16(0x8100, 0x55);     // IP
    w16(0x8102, 0x1000);   // CS
    w16(0x8104, 0x0202);   // FLAGS with IOPL 0
    optype = 3;
    pmodeiret(0);
    optype = 0;
    ASSERT_EQ(cpu_state.abrt, 0);
    // IF comes from the popped 0202h, but IOPL stays 3 although the popped value has 0.
    EXPECT_EQ(cpu_state.flags, 0x3202);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x10000u);
    EXPECT_EQ(cpu_state.pc, 0x55u);

    cpu_state.flags = 0x0002; // IOPL 0: the monitor must emulate it
    pmodeiret(0);
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, 0u);
}

TEST_F(Iret, NestedTaskBackLinkInTheLdtFaults)
{
    // With NT set, IRET returns to the task named by the back link at offset 0 of the current TSS
    // instead of popping a frame.
    cpu_state.flags |= NT_FLAG;
    w16(TSS_A, 0x44 | 4);
    iret32();
    EXPECT_EQ(cpu_state.abrt, 10);
    EXPECT_EQ(abrt_error, 0x44u | 4);
}

TEST_F(Iret, OuterLevelNullsDataSegments)
{
    force_seg(&cpu_state.seg_ds, SEL_DATA0);
    push32(SEL_DATA3 | 3);
    push32(0x2FF00);
    push32(0x0202);
    push32(SEL_CODE3 | 3);
    push32(0x10);
    iret32();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(ESP, 0x2FF00u);
    EXPECT_EQ(DS, 0);
    EXPECT_EQ(cpu_state.seg_ds.base, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Interrupt entry

class IntEntry : public PModeTest {
protected:
    // V86 mode at IOPL 3 with DS 1000h, ES 2000h, FS 3000h, GS 4000h, SS 5000h, CS:IP 6000:0102.
    void enter_v86(uint32_t esp)
    {
        // VM is set before the loads, so that the selectors are taken as paragraphs and no
        // descriptors are read.
        cpu_state.eflags = VM_FLAG;
        cpu_state.flags = 0x3202;
        loadseg(0x1000, &cpu_state.seg_ds);
        loadseg(0x2000, &cpu_state.seg_es);
        loadseg(0x3000, &cpu_state.seg_fs);
        loadseg(0x4000, &cpu_state.seg_gs);
        loadseg(0x5000, &cpu_state.seg_ss);
        loadcs(0x6000);
        ESP = esp;
        cpu_state.pc = 0x0102;
    }
};

TEST_F(IntEntry, V86SoftwareInterruptToRing0)
{
    set_idt(0x21, SEL_CODE0, 0x8000, ACC_INTGATE386 | dpl(3));
    cpu_state.CR0 |= CR0_PE;
    enter_v86(0xFFF0);
    pmodeint(0x21, 1);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_FALSE(cpu_state.eflags & VM_FLAG);
    EXPECT_FALSE(cpu_state.flags & I_FLAG);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(CS, SEL_CODE0);
    EXPECT_EQ(cpu_state.pc, 0x8000u);
    ASSERT_EQ(ESP, STACK0_TOP - 36);
    // Lowest address first: IP, CS, EFLAGS, ESP, SS, then ES, DS, FS, GS. Nine dwords make the 36
    // bytes above.
    const uint32_t expect[] = {0x0102, 0x6000, 0x00023202, 0xFFF0, 0x5000, 0x2000, 0x1000, 0x3000, 0x4000};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(r32(ESP + 4 * i), expect[i]) << "frame slot " << i;
    for (x86seg_t *s : {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs}) {
        EXPECT_EQ(s->seg, 0);
        // The base is 0 here, unlike the FFFFFFFFh left by loading a null selector in protected
        // mode.
        EXPECT_EQ(s->base, 0u);
    }
    EXPECT_FALSE(cpu_cur_status & CPU_STATUS_V86);
}

TEST_F(IntEntry, InnerRingFrameFromProtectedMode)
{
    set_idt(0x30, SEL_CODE0, 0x12345678, ACC_INTGATE386 | dpl(3));
    enter_ring(3);
    cpu_state.flags = 0x0202;
    cpu_state.pc = 0x40;
    pmodeint(0x30, 1);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(cpu_state.pc, 0x12345678u);
    ASSERT_EQ(ESP, STACK0_TOP - 20);
    EXPECT_EQ(r32(ESP), 0x40u);
    EXPECT_EQ(r32(ESP + 4), (uint32_t)(SEL_CODE3 | 3));
    EXPECT_EQ(r32(ESP + 8), 0x0202u);
    EXPECT_EQ(r32(ESP + 12), STACK3_TOP);
    EXPECT_EQ(r32(ESP + 16), (uint32_t)(SEL_DATA3 | 3));
    EXPECT_EQ(intgatesize, 32);
}

TEST_F(IntEntry, GateFaults)
{
    struct {
        const char *name;
        bool v86;
        int cpl;
        int vector;
        uint8_t gate; // 0 = empty entry
        int soft;
        int expect;
        uint32_t error;
    } cases[] = {
        {"empty entry from V86", true, 3, 0x0D, 0, 0, 0x8D, 0x0D * 8 + 2},
        {"empty entry", false, 0, 0x40, 0, 0, 13, 0x40 * 8 + 2},
        {"software INT through DPL0 gate at CPL3", false, 3, 0x31, ACC_INTGATE386, 1, 13, 0x31 * 8 + 2},
        {"gate not present", false, 0, 0x32, ACC_INTGATE386 & 0x7F, 0, 11, 0x32 * 8 + 2},
        {"V86 INT with IOPL 0", true, 3, 0x21, ACC_INTGATE386 | dpl(3), 1, 13, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build_tables();
        enter_ring(c.cpl);
        if (c.gate)
            set_idt(c.vector, SEL_CODE0, 0x100, c.gate);
        if (c.v86) {
            cpu_state.eflags = VM_FLAG;
            cpu_state.flags = 0x0002;
        }
        // Error codes for an IDT entry are vector * 8 + 2: vector 40h gives 202h. The V86 row with
        // IOPL 0 faults with 0 instead, before its gate matters.
        cpu_state.abrt = 0;
        pmodeint(c.vector, c.soft);
        EXPECT_EQ(cpu_state.abrt, c.expect);
        EXPECT_EQ(abrt_error, c.error);
    }
}

TEST_F(IntEntry, VectorBeyondTheIdtLimit)
{
    idt.limit = 0x100; // 32 entries
    pmodeint(0x40, 0);
    EXPECT_EQ(cpu_state.abrt, 13);
    // Bit 0 is added for an event that is not an INT n: 200h + 3 here, 200h + 2 for the software
    // form below.
    EXPECT_EQ(abrt_error, 0x40u * 8 + 3);
    cpu_state.abrt = 0;
    pmodeint(0x40, 1);
    EXPECT_EQ(abrt_error, 0x40u * 8 + 2);
}

TEST_F(IntEntry, TrapGateKeepsIf)
{
    set_idt(0x50, SEL_CODE0, 0x100, ACC_TRAPGATE386);
    set_idt(0x51, SEL_CODE0, 0x200, ACC_INTGATE386);
    // Both IF and TF are set. The trap gate clears just TF, so IF is still set when the interrupt
    // gate is tried next.
    cpu_state.flags = 0x0302;
    pmodeint(0x50, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_TRUE(cpu_state.flags & I_FLAG);
    EXPECT_FALSE(cpu_state.flags & T_FLAG);
    EXPECT_EQ(ESP, STACK0_TOP - 12) << "same level: no stack switch";
    pmodeint(0x51, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_FALSE(cpu_state.flags & I_FLAG);
}

TEST_F(IntEntry, Gate286PushesWords)
{
    set_idt(0x52, SEL_CODE16, 0x300, ACC_INTGATE286);
    cpu_state.flags = 0x0202;
    cpu_state.pc = 0x1234;
    pmodeint(0x52, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(intgatesize, 16);
    EXPECT_EQ(use32, 0);
    ASSERT_EQ(ESP, STACK0_TOP - 6);
    EXPECT_EQ(r16(ESP), 0x1234);
    EXPECT_EQ(r16(ESP + 2), SEL_CODE0);
    EXPECT_EQ(r16(ESP + 4), 0x0202);
}

TEST_F(IntEntry, V86ThroughA286GatePushesTheDataSegmentsInWords)
{
    set_idt(0x21, SEL_CODE16, 0x8000, ACC_INTGATE286 | dpl(3));
    // The upper half of ESP is nonzero to show that the word frame keeps just FFF0h.
    enter_v86(0x1234FFF0);
    pmodeint(0x21, 1);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_FALSE(cpu_state.eflags & VM_FLAG);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(use32, 0);
    EXPECT_EQ(cpu_state.pc, 0x8000u);
    ASSERT_EQ(ESP, STACK0_TOP - 18);
    const uint16_t expect[] = {0x0102, 0x6000, 0x3202, 0xFFF0, 0x5000, 0x2000, 0x1000, 0x3000, 0x4000};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(r16(ESP + 2 * i), expect[i]) << "frame slot " << i;
    for (x86seg_t *s : {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs}) {
        EXPECT_EQ(s->seg, 0);
        EXPECT_EQ(s->base, 0u);
    }
}

TEST_F(IntEntry, V86FrameFaultLeavesTheDataSegments)
{
    // The ring 0 stack holds the four data segments, then runs into an absent page.
    enable_paging(0x1E000);
    // Four words fill 1F000h-1F007h; the fifth goes to 1EFFEh, in the absent page. DS must still
    // be loaded then, so it cannot be nulled while the frame is being pushed.
    w32(TSS_A + 4, 0x1F008);
    set_idt(0x21, SEL_CODE16, 0x8000, ACC_INTGATE286 | dpl(3));
    cpu_state.eflags = VM_FLAG;
    cpu_state.flags = 0x3202;
    loadseg(0x1000, &cpu_state.seg_ds);
    loadseg(0x5000, &cpu_state.seg_ss);
    loadcs(0x6000);
    ESP = 0xFFF0;
    pmodeint(0x21, 1);
    EXPECT_EQ(cpu_state.abrt, 14);
    EXPECT_EQ(DS, 0x1000);
    EXPECT_EQ(cpu_state.seg_ds.base, 0x10000u);
    EXPECT_EQ(SS, 0x5000);
    EXPECT_TRUE(cpu_state.eflags & VM_FLAG);
}

// ---------------------------------------------------------------------------
// SYSENTER / SYSEXIT and the stack primitives

TEST_F(PModeTest, SysenterAndSysexit)
{
    // The other selectors derive from this one: SS is 10h + 8 = 18h, and SYSEXIT uses 10h + 10h
    // with RPL 3 = 23h for CS and 10h + 18h with RPL 3 = 2Bh for SS.
    sysenter_cs = 0x10;
    sysenter_esp = 0x9000;
    sysenter_eip = 0x80001000;
    enter_ring(3);
    cpu_state.eflags = VM_FLAG;
    cpu_state.flags = 0x0202;
    sysenter();
    EXPECT_EQ(CS, 0x10);
    EXPECT_EQ(SS, 0x18);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(ESP, 0x9000u);
    EXPECT_EQ(cpu_state.pc, 0x80001000u);
    EXPECT_FALSE(cpu_state.eflags & VM_FLAG);
    EXPECT_FALSE(cpu_state.flags & I_FLAG);
    EXPECT_EQ(cpu_cur_status & 0x0F, 0x07);
    // SYSEXIT takes the new stack pointer from ECX and the new instruction pointer from EDX.
    ECX = 0x7000;
    EDX = 0x401000;
    sysexit();
    EXPECT_EQ(CS, 0x23);
    EXPECT_EQ(SS, 0x2B);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(ESP, 0x7000u);
    EXPECT_EQ(cpu_state.pc, 0x401000u);
}

TEST_F(PModeTest, SixteenBitPushWraps)
{
    stack32 = 0;
    cpu_state.seg_ss.base = 0x40000;
    // Only SP wraps, from 0000h to FFFEh; the upper half ABCDh must survive both the push and the
    // pop.
    ESP = 0xABCD0000;
    PUSHW(0x1234);
    EXPECT_EQ(ESP, 0xABCDFFFEu);
    EXPECT_EQ(r16(0x4FFFE), 0x1234);
    EXPECT_EQ(POPW(), 0x1234);
    EXPECT_EQ(ESP, 0xABCD0000u);
}

// ---------------------------------------------------------------------------
// Stack limits of the far transfers: every frame is checked against the SS limit before
// anything changes.

constexpr uint16_t SEL_STK = SEL_FREE + 0x18;  // the limited stack, DPL 0
constexpr uint16_t SEL_STK3 = SEL_FREE + 0x20; // the same at DPL 3
constexpr uint32_t STK_BASE = 0x40000;
constexpr uint8_t ACC_DATA_DOWN = 0x96; // writable expand-down data
constexpr uint8_t B_32 = 0x40;          // B bit, byte granular

enum stack_op_t {
    SO_CALL,        // direct far CALL at CPL 0 on the limited stack
    SO_CALL_GATE,   // same-level call gate
    SO_CALL_INNER,  // call gate from CPL 3, the limited stack is the ring 0 stack (1 parameter)
    SO_CALL_PARAMS, // call gate from CPL 3 on the limited stack: 2 parameters read from it
    SO_RETF,        // same-level far return
    SO_RETF_OUTER,  // return to CPL 3: the outer SS:ESP pair lies past the limit
    SO_IRET,        // same-level IRET
    SO_IRET_OUTER,  // IRET to CPL 3
    SO_INT_SOFT,    // INT n at CPL 0 on the limited stack
    SO_INT_FAULT,   // exception delivery (error code pushed, EXT)
    SO_INT_INNER,   // INT n from CPL 3, the limited stack is the ring 0 stack
    SO_EXC_INNER,   // exception from CPL 3 onto it
};

struct stack_case_t {
    const char *name;
    stack_op_t op;
    bool o32; // operand size (CALL, RETF, IRET) or gate size
    uint32_t limit;
    uint8_t access, flags; // of the limited stack
    uint32_t esp;          // its stack pointer (ESP0 for the inner forms)
    int vector;            // 0: no fault
    uint32_t error;
};

// The pointers sit on the edge of what fits. A 32-bit INT frame takes 12 bytes, so 00Ch fits and
// 008h wraps; an error code adds 4. An inner INT needs 20 bytes (14h), an inner exception 24
// (18h). Faults on the current stack report 0, those on the new ring 0 stack its selector, and
// exceptions add bit 0.
const stack_case_t stack_cases[] = {
    // Byte-granular expand-up, limit FFFh.
    {"CALL fits", SO_CALL, true, 0xFFF, ACC_DATA, B_32, 0x1000, 0, 0},
    {"CALL return address past the limit", SO_CALL, true, 0xFFF, ACC_DATA, B_32, 0x1004, 12, 0},
    {"CALL16 wraps below 0", SO_CALL, false, 0xFFF, ACC_DATA, B_32, 0x0002, 12, 0},
    {"CALL16 fits at the bottom", SO_CALL, false, 0xFFF, ACC_DATA, B_32, 0x0004, 0, 0},
    {"same-level gate", SO_CALL_GATE, true, 0xFFF, ACC_DATA, B_32, 0x1004, 12, 0},
    {"RETF fits", SO_RETF, true, 0xFFF, ACC_DATA, B_32, 0xFF8, 0, 0},
    {"RETF selector past the limit", SO_RETF, true, 0xFFF, ACC_DATA, B_32, 0xFFC, 12, 0},
    {"RETF outer stack pointer past the limit", SO_RETF_OUTER, true, 0xFFF, ACC_DATA, B_32, 0xFF8, 12, 0},
    {"IRET flags past the limit", SO_IRET, true, 0xFFF, ACC_DATA, B_32, 0xFF8, 12, 0},
    {"IRET16 flags past the limit", SO_IRET, false, 0xFFF, ACC_DATA, B_32, 0xFFC, 12, 0},
    {"IRET outer stack pointer past the limit", SO_IRET_OUTER, true, 0xFFF, ACC_DATA, B_32, 0xFF4, 12, 0},
    {"INT frame fits", SO_INT_SOFT, true, 0xFFF, ACC_DATA, B_32, 0x00C, 0, 0},
    {"INT frame wraps below 0", SO_INT_SOFT, true, 0xFFF, ACC_DATA, B_32, 0x008, 12, 0},
    {"exception frame and error code", SO_INT_FAULT, true, 0xFFF, ACC_DATA, B_32, 0x00C, 12, 1},
    {"exception through a 286 gate", SO_INT_FAULT, false, 0xFFF, ACC_DATA, B_32, 0x006, 12, 1},
    {"exception through a 286 gate fits", SO_INT_FAULT, false, 0xFFF, ACC_DATA, B_32, 0x008, 0, 0},
    // The new ring 0 stack: #SS with its selector.
    {"inner CALL frame fits", SO_CALL_INNER, true, 0xFFF, ACC_DATA, B_32, 0x014, 0, 0},
    {"inner CALL frame past the new stack", SO_CALL_INNER, true, 0xFFF, ACC_DATA, B_32, 0x010, 12, SEL_STK},
    {"inner CALL parameters past the caller's stack", SO_CALL_PARAMS, true, 0xFFF, ACC_DATA | dpl(3), B_32,
     0xFFC, 12, 0},
    {"inner INT frame fits", SO_INT_INNER, true, 0xFFF, ACC_DATA, B_32, 0x014, 0, 0},
    {"inner INT frame past the new stack", SO_INT_INNER, true, 0xFFF, ACC_DATA, B_32, 0x010, 12, SEL_STK},
    {"inner exception and error code", SO_EXC_INNER, true, 0xFFF, ACC_DATA, B_32, 0x014, 12, SEL_STK | 1},
    {"inner exception fits", SO_EXC_INNER, true, 0xFFF, ACC_DATA, B_32, 0x018, 0, 0},
    // Page granular: limit 1FFFh.
    {"page-granular CALL", SO_CALL, true, 0x1, ACC_DATA, G_32, 0x2004, 12, 0},
    {"page-granular CALL fits", SO_CALL, true, 0x1, ACC_DATA, G_32, 0x2000, 0, 0},
    // Expand-down, limit FFFh: offsets 1000h-FFFFFFFFh (B=1) or 1000h-FFFFh (B=0).
    {"expand-down CALL crosses the limit", SO_CALL, true, 0xFFF, ACC_DATA_DOWN, B_32, 0x1004, 12, 0},
    {"expand-down CALL fits", SO_CALL, true, 0xFFF, ACC_DATA_DOWN, B_32, 0x1008, 0, 0},
    {"expand-down inner INT", SO_INT_INNER, true, 0xFFF, ACC_DATA_DOWN, B_32, 0x1010, 12, SEL_STK},
    {"expand-down 16-bit RETF wraps to 0", SO_RETF, false, 0xFFF, ACC_DATA_DOWN, G_16, 0xFFFE, 12, 0},
    {"expand-down 16-bit RETF fits", SO_RETF, false, 0xFFF, ACC_DATA_DOWN, G_16, 0xFFFC, 0, 0},
};

class StackLimits : public PModeTest {
protected:
    // The first switch prepares stack, gate and frame, then the caller's state is recorded, and
    // the second switch makes the one call under test.
    void run(const stack_case_t &c)
    {
        const uint8_t stk_acc = c.access;
        set_gdt(SEL_STK, STK_BASE, c.limit, stk_acc, c.flags);
        // SS needs a DPL equal to the current level, so the rows that use the limited stack from
        // ring 3 take this copy.
        set_gdt(SEL_STK3, STK_BASE, c.limit, stk_acc | dpl(3), c.flags);
        const bool big = c.flags & 0x40;
        auto limited = [&](uint16_t sel) {
            force_seg(&cpu_state.seg_ss, sel);
            stack32 = big;
            ESP = c.esp;
        };
        // A 286 or 386 gate to ring 0 code.
        const uint8_t gate_hi = c.o32 ? 0x08 : 0x00;
        switch (c.op) {
        case SO_CALL:
        case SO_CALL_GATE:
            limited(SEL_STK);
            // Adding 08h to a 286 gate type gives the 386 one, so o32 selects the gate size.
            set_gate(GDT_BASE + SEL_FREE, SEL_CODE0, 0x500, (ACC_CALLGATE286 | gate_hi));
            break;
        case SO_CALL_INNER:
        case SO_CALL_PARAMS:
            set_gate(GDT_BASE + SEL_FREE, SEL_CODE0, 0x500, (ACC_CALLGATE286 | gate_hi) | dpl(3),
                     c.op == SO_CALL_INNER ? 1 : 2);
            enter_ring(3);
            // In the first form the limited stack is the new one, named by SS0 and ESP0 in the
            // TSS. In the other it is the caller's, and reading two dwords at FFCh runs past FFFh.
            if (c.op == SO_CALL_INNER) {
                w16(TSS_A + 8, SEL_STK);
                w32(TSS_A + 4, c.esp);
            } else {
                limited(SEL_STK3 | 3);
            }
            break;
        case SO_RETF:
        case SO_IRET:
        case SO_RETF_OUTER:
        case SO_IRET_OUTER: {
            limited(SEL_STK);
            const uint32_t slot = c.o32 ? 4 : 2;
            const bool outer = c.op == SO_RETF_OUTER || c.op == SO_IRET_OUTER;
            const uint32_t frame[] = {0x42, outer ? (uint32_t)(SEL_CODE3 | 3) : (uint32_t)SEL_CODE0, 0x0202};
            for (int i = 0; i < 3; i++) {
                // A 16-bit stack wraps at 64 KB: FFFEh + 2 becomes 0, which is outside an
                // expand-down segment.
                const uint32_t off = (c.esp + i * slot) & (big ? 0xFFFFFFFF : 0xFFFF);
                if (c.o32)
                    w32(STK_BASE + off, frame[i]);
                else
                    w16(STK_BASE + off, (uint16_t)frame[i]);
            }
            break;
        }
        case SO_INT_SOFT:
        case SO_INT_FAULT:
            limited(SEL_STK);
            set_idt(0x0D, SEL_CODE0, 0x600, (c.o32 ? ACC_INTGATE386 : ACC_INTGATE286) | dpl(3));
            break;
        case SO_INT_INNER:
        case SO_EXC_INNER:
            set_idt(0x0D, SEL_CODE0, 0x600, (c.o32 ? ACC_INTGATE386 : ACC_INTGATE286) | dpl(3));
            enter_ring(3);
            w16(TSS_A + 8, SEL_STK);
            w32(TSS_A + 4, c.esp);
            break;
        }
        // Recorded after the setup, which itself changes SS, ESP and the level, and before the
        // call.
        const uint32_t esp = ESP, pc = cpu_state.pc = 0x1234;
        const uint16_t cs = CS, ss = SS;
        const int cpl0 = cpl();
        cpu_state.abrt = 0;
        switch (c.op) {
        case SO_CALL:
            optype = 2;
            loadcscall(SEL_CODE0, pc, c.o32);
            break;
        case SO_CALL_GATE:
        case SO_CALL_INNER:
        case SO_CALL_PARAMS:
            optype = 2;
            loadcscall(c.op == SO_CALL_GATE ? SEL_FREE : SEL_FREE | 3, pc, c.o32);
            break;
        case SO_RETF:
        case SO_RETF_OUTER:
            pmoderetf(c.o32, 0);
            break;
        case SO_IRET:
        case SO_IRET_OUTER:
            optype = 3;
            pmodeiret(c.o32);
            break;
        case SO_INT_SOFT:
        case SO_INT_INNER:
            pmodeint(0x0D, 1);
            break;
        case SO_INT_FAULT:
        case SO_EXC_INNER:
            // Not a software interrupt, and with an error code to push, which makes the frame one
            // slot larger.
            pmodeint(0x0D, 0, true);
            break;
        }
        optype = 0;
        cgate16 = cgate32 = 0;
        EXPECT_EQ(cpu_state.abrt, c.vector);
        if (!c.vector)
            return;
        EXPECT_EQ(abrt_error, c.error);
        EXPECT_EQ(ESP, esp);
        EXPECT_EQ(CS, cs);
        EXPECT_EQ(SS, ss);
        EXPECT_EQ(cpl(), cpl0);
        EXPECT_EQ(cpu_state.pc, pc);
        // The inner forms start on the ordinary ring 3 stack with base 0; the others must still be
        // on the limited one.
        EXPECT_EQ(cpu_state.seg_ss.base, ss == SEL_DATA3 + 3 ? 0u : STK_BASE);
    }
};

TEST_F(StackLimits, FramesAreCheckedBeforeAnythingChanges)
{
    for (int row : {0, 1}) {
        select_cpu(row ? cpus_i486 : cpus_i386DX, 0);
        // The reset follows the processor change, and the tables are built after both for each
        // row.
        resetx86();
        for (const auto &c : stack_cases) {
            SCOPED_TRACE(c.name);
            build_tables();
            enter_ring(0);
            // NT is clear, so the IRET rows pop a frame instead of following the back link.
            cpu_state.flags = 0x0002;
            run(c);
        }
    }
}

TEST_F(StackLimits, RingStackSelectorFaultsOfInterruptEntry)
{
    struct {
        const char *name;
        uint16_t ss0;
        uint8_t access; // of the descriptor at SEL_FREE (0: none written)
        int soft;
        int vector;
        uint32_t error;
    } cases[] = {
        {"null, INT n", 0, 0, 1, 10, 0},
        {"null, exception", 0, 0, 0, 10, 1},
        {"beyond the GDT", 0x800, 0, 1, 10, 0x800},
        {"RPL 3", SEL_FREE | 3, ACC_DATA, 1, 10, SEL_FREE},
        {"DPL 3", SEL_FREE, ACC_DATA | dpl(3), 0, 10, SEL_FREE | 1},
        {"read-only", SEL_FREE, 0x90, 1, 10, SEL_FREE},
        {"code", SEL_FREE, ACC_CODE, 1, 10, SEL_FREE},
        {"not present", SEL_FREE, ACC_DATA & 0x7F, 1, 12, SEL_FREE},
        {"not present, exception", SEL_FREE, ACC_DATA & 0x7F, 0, 12, SEL_FREE | 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build_tables();
        set_idt(0x0D, SEL_CODE0, 0x600, ACC_INTGATE386 | dpl(3));
        if (c.access)
            set_gdt(SEL_FREE, 0, 0xFFFFF, c.access, G_32);
        w16(TSS_A + 8, c.ss0);
        enter_ring(3);
        const uint32_t esp = ESP;
        cpu_state.abrt = 0;
        // Rows that are not INT n are delivered as exceptions with an error code; their expected
        // errors have bit 0 set, so a null stack selector gives 1.
        pmodeint(0x0D, c.soft, !c.soft);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        EXPECT_EQ(abrt_error, c.error);
        EXPECT_EQ(cpl(), 3);
        EXPECT_EQ(SS, SEL_DATA3 | 3);
        EXPECT_EQ(ESP, esp);
    }
}

TEST_F(IntEntry, TaskGateFaults)
{
    struct {
        const char *name;
        uint8_t gate;
        uint16_t tss;
        int soft;
        int vector;
        uint32_t error;
    } cases[] = {
        {"gate not present, INT n", ACC_TASKGATE & 0x7F, SEL_TSS_B, 1, 11, 0x40 * 8 + 2},
        {"gate not present, exception", ACC_TASKGATE & 0x7F, SEL_TSS_B, 0, 11, 0x40 * 8 + 3},
        {"TSS selector in the LDT", ACC_TASKGATE, SEL_TSS_B | 4, 1, 13, SEL_TSS_B | 4},
        {"TSS selector in the LDT, exception", ACC_TASKGATE, SEL_TSS_B | 4, 0, 13, SEL_TSS_B | 5},
        {"busy TSS", ACC_TASKGATE, SEL_TSS_A, 1, 13, SEL_TSS_A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build_tables();
        enter_ring(0);
        // In a task gate the selector field names the TSS and the offset is unused. SEL_TSS_A is
        // the running task, hence busy.
        set_idt(0x40, c.tss, 0, c.gate);
        cpu_state.abrt = 0;
        pmodeint(0x40, c.soft, !c.soft);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        EXPECT_EQ(abrt_error, c.error);
        // Task register and CS are unchanged, so the fault came before any task switch.
        EXPECT_EQ(tr.seg, SEL_TSS_A);
        EXPECT_EQ(CS, SEL_CODE0);
    }
}

} // namespace
