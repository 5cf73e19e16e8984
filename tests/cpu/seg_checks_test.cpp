// Segment limit and type checks of memory operands in protected mode, through the
// interpreter on a 386DX, a 486DX and a Pentium: the rows of seg_checks_cases.h.
#include "cpu/pmode_fixture.h"
#include "cpu/seg_checks_cases.h"

#include "cpu/386_common.h"
#include "cpu/x86_ops.h"

using namespace pmode_test;
using namespace seg_checks;

namespace {

struct cpu_row_t {
    const char *name;
    const cpu_t *table;
    int row;
    int fpu;
};

const cpu_row_t cpu_rows[] = {
    {"i386DX", cpus_i386DX, 0, FPU_387},
    {"i486DX", cpus_i486, 5, FPU_BUILTIN},
    {"Pentium", cpus_Pentium, 0, FPU_BUILTIN},
};

class SegChecks : public PModeTest, public ::testing::WithParamInterface<cpu_row_t> {
protected:
    void select() override
    {
        select_cpu(GetParam().table, GetParam().row);
        fpu_type = GetParam().fpu;
        cpu_set(model_cpu_row());
    }

    // The machine of row c: the test descriptor at SEL_FREE loaded into its register, the
    // registers, memory and code placed.
    void prepare(const seg_case_t &c)
    {
        build_tables();
        enter_ring(0);
        cpu_state.abrt = 0;
        abrt_error = 0;
        cpu_state.flags = 0x0002;
        cpu_state.flags_op = FLAGS_STORED;
        cpu_state.cycles = 100000;
        x87_reset();
        set_gdt(SEL_FREE, c.base, c.limit, c.access, c.flags);
        x86seg_t *s = c.seg == IN_DS   ? &cpu_state.seg_ds
                      : c.seg == IN_ES ? &cpu_state.seg_es
                      : c.seg == IN_SS ? &cpu_state.seg_ss
                                       : &cpu_state.seg_cs;
        force_seg(s, SEL_FREE);
        if (c.seg == IN_SS)
            stack32 = (c.flags & 0x40) ? 1 : 0;
        if (c.seg == IN_CS)
            use32 = (c.flags & 0x40) ? 0x300 : 0;
        EAX = c.eax;
        EBX = c.ebx;
        ECX = c.ecx;
        EDX = 0;
        ESP = c.esp;
        EBP = c.ebp;
        ESI = c.esi;
        EDI = c.edi;
        if (c.mem_off != NO_MEM)
            w32(c.base + c.mem_off, c.mem_val);
        uint32_t a = CODE_AT;
        for (uint8_t b : c.code)
            w8(a++, b);
        w8(a, 0xF4);
        cpu_state.pc = CODE_AT - cpu_state.seg_cs.base;
        pccache = 0xFFFFFFFF;
    }

    // One instruction dispatched as the loop does, any fault left pending.
    void step()
    {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = (uint32_t)use32;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const uint32_t w = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        cpu_state.pc++;
        x86_opcodes[((w & 0xFF) | cpu_state.op32) & 0x3FF](w >> 8);
    }

    uint32_t checked_value(const seg_case_t &c) const
    {
        switch (c.check) {
        case CHECK_EAX: return EAX;
        case CHECK_MEM: return r32(c.base + c.mem_off);
        case CHECK_ESP: return ESP;
        case CHECK_EDI: return EDI;
        case CHECK_ECX: return ECX;
        default: return 0;
        }
    }
};

TEST_P(SegChecks, EveryMemoryFormChecksLimitAndType)
{
    ASSERT_TRUE(hasfpu);
    for (const seg_case_t &c : seg_cases()) {
        if (c.i486 && !is486)
            continue;
        SCOPED_TRACE(c.name);
        prepare(c);
        step();
        EXPECT_EQ(cpu_state.abrt, c.vector);
        if (c.vector) {
            EXPECT_EQ(abrt_error, c.error);
        } else {
            EXPECT_EQ(cpu_state.pc, CODE_AT - cpu_state.seg_cs.base + c.code.size()) << "did not complete";
        }
        if (c.check != CHECK_NONE) {
            EXPECT_EQ(checked_value(c), c.want) << std::hex;
        }
        cpu_state.abrt = 0;
    }
}

// A segment that shrinks or turns read-only after a flat load: the new cache decides.
TEST_P(SegChecks, ReloadedSegmentIsCheckedAsLoadedNow)
{
    prepare({.name = "flat", .code = {0x89, 0x03}, .flags = F_PAGE, .limit = 0xFFFFF, .ebx = 0x10000});
    step();
    EXPECT_EQ(cpu_state.abrt, 0);
    for (uint8_t access : {A_RW, A_RO}) {
        set_gdt(SEL_FREE + 8, TEST_BASE, access == A_RW ? 0xFFFF : 0xFFFFF, access,
                access == A_RW ? F_BYTE : F_PAGE);
        ASSERT_EQ(loadseg(SEL_FREE + 8, &cpu_state.seg_ds), 0);
        cpu_state.pc = CODE_AT;
        step();
        EXPECT_EQ(cpu_state.abrt, VEC_GP) << std::hex << (int)access;
        cpu_state.abrt = 0;
    }
}

// Outside protected mode the forms that never checked keep running past FFFFh (the MOV forms
// still fault): the real-mode behaviour the recorded vectors hold.
TEST_P(SegChecks, RealModeKeepsItsChecks)
{
    cpu_state.CR0 &= ~CR0_PE;
    cpu_cur_status = 0;
    loadcs(0x4000);
    // Real-mode loads keep the cached limits: give DS and SS the 64 KB of a reset.
    for (x86seg_t *s : {&cpu_state.seg_ds, &cpu_state.seg_ss}) {
        loadseg(0x5000, s);
        s->limit = 0xFFFF;
        x86seg_set_bounds(*s, false, false);
    }
    use32 = 0;
    stack32 = 0;
    struct {
        std::vector<uint8_t> code;
        int vector;
    } rows[] = {
        {{0x8B, 0x07}, VEC_GP},     // MOV AX,[BX]
        {{0x01, 0x07}, 0},        // ADD [BX],AX
        {{0xA3, 0xFF, 0xFF}, 0},  // MOV [FFFF],AX
        {{0xFF, 0x07}, 0},        // INC word [BX]
    };
    for (const auto &r : rows) {
        cpu_state.abrt = 0;
        BX = 0xFFFF;
        uint32_t a = 0x40000;
        for (uint8_t b : r.code)
            w8(a++, b);
        cpu_state.pc = 0;
        pccache = 0xFFFFFFFF;
        step();
        EXPECT_EQ(cpu_state.abrt, r.vector) << std::hex << (int)r.code[0];
    }
    cpu_state.abrt = 0;
}

INSTANTIATE_TEST_SUITE_P(Cpus, SegChecks, ::testing::ValuesIn(cpu_rows),
                         [](const ::testing::TestParamInfo<cpu_row_t> &i) { return std::string(i.param.name); });

} // namespace
