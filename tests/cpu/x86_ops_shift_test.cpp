// Shift and rotate group (C0h-C1h, D0h-D3h) and the double shifts SHLD/SHRD of the
// 286-and-later cores: results, CF and OF against a bit-at-a-time model for every size,
// operation and the counts around the width boundaries, the five-bit count mask, zero
// counts, faults and cycle charges of both builds.
#include <cstring>
#include <string>

#include "x86_ops_fixture.h"
#include "cpu/x86_ops_shift.h"
#include "cpu/x86_ops_shiftd.h"

using namespace x86_ops_test;

namespace {

class ShiftTest : public OpsTest {};

// ---------------------------------------------------------------------------
// The reference: the operation done one bit position at a time.

struct ref_t {
    uint32_t result;
    bool cf, of;
};

ref_t reference(int op, int n, uint32_t v, bool cf, unsigned count)
{
    const unsigned c = count & 0x1F;
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    const uint32_t top = 1u << (n - 1);
    uint32_t x = v;
    for (unsigned i = 0; i < c; i++) {
        const bool t = x & top, b = x & 1;
        switch (op) {
        case SHIFT_ROL: x = ((x << 1) | t) & mask; cf = t; break;
        case SHIFT_ROR: x = (x >> 1) | (b ? top : 0); cf = b; break;
        case SHIFT_RCL: x = ((x << 1) | cf) & mask; cf = t; break;
        case SHIFT_RCR: x = (x >> 1) | (cf ? top : 0); cf = b; break;
        case SHIFT_SHR: x >>= 1; cf = b; break;
        case SHIFT_SAR: x = (x >> 1) | (x & top); cf = b; break;
        default: x = (x << 1) & mask; cf = t; break; // SHL, SAL
        }
    }
    const bool rt = x & top, r2 = x & (top >> 1);
    bool of = false;
    switch (op) {
    case SHIFT_ROL: of = (x & 1) ^ rt; break;
    case SHIFT_ROR: case SHIFT_RCR: of = rt ^ r2; break;
    case SHIFT_RCL: case SHIFT_SHL: case SHIFT_SAL: of = cf ^ rt; break;
    case SHIFT_SHR: of = c == 1 && (v & top); break;
    default: break; // SAR
    }
    return {x, cf, of};
}

bool parity_even(uint32_t v) { return !(__builtin_popcount(v & 0xFF) & 1); }

const char *const OP_NAMES[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};

// Every operation and size by CL over the counts around the widths, on BL/BX/EBX and on a
// memory operand, with FLAGS all set and all clear before: the result, CF and OF follow the
// model; shifts take SF, ZF and PF from the result and clear AF; rotates keep them.
TEST_F(ShiftTest, EveryOperationSizeAndCountMatchesTheBitModel)
{
    use_386();
    const unsigned counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 0x3F};
    const uint32_t values[] = {0x80000081u, 0x5A5A5A5Au, 0xFFFFFFFFu, 0x00000001u, 0x7FFF7F7Fu};
    for (int size : {8, 16, 32})
        for (int op = 0; op < 8; op++)
            for (unsigned count : counts)
                for (uint32_t value : values)
                    for (bool mem : {false, true})
                        for (uint16_t before : {(uint16_t)2, (uint16_t)(2 | 0x8D5)}) {
                            const uint32_t mask = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
                            const uint32_t v = value & mask;
                            SCOPED_TRACE(std::string(OP_NAMES[op]) + " size " + std::to_string(size) + " count " +
                                         std::to_string(count) + " value " + std::to_string(v) +
                                         (mem ? " mem" : " reg") + " flags " + std::to_string(before));
                            reset_regs();
                            EBX = 0xA5A5A5A5;
                            DI = 0x100;
                            write32(ds_base() + 0x100, 0xC3C3C3C3);
                            if (mem)
                                write32(ds_base() + 0x100, (0xC3C3C3C3u & ~mask) | v);
                            else
                                EBX = (EBX & ~mask) | v;
                            ECX = 0xFFFFFF00u | count;
                            const uint8_t modrm = (uint8_t)((mem ? 0x05 : 0xC3) | op << 3); // [DI] or BL/BX/EBX
                            if (size == 8)
                                code({0xD2, modrm});
                            else if (size == 16)
                                code({0xD3, modrm});
                            else
                                code({0x66, 0xD3, modrm});
                            cpu_state.flags = before;
                            step();
                            const ref_t r = reference(op, size, v, before & C_FLAG, count);
                            const uint32_t got = mem ? read32(ds_base() + 0x100) : EBX;
                            const uint32_t around = mem ? 0xC3C3C3C3u : 0xA5A5A5A5u;
                            EXPECT_EQ(got, (around & ~mask) | r.result);
                            const uint16_t f = cpu_state.flags;
                            if ((count & 0x1F) == 0) {
                                EXPECT_EQ(f, before);
                                continue;
                            }
                            EXPECT_EQ((f & C_FLAG) != 0, r.cf);
                            EXPECT_EQ((f & V_FLAG) != 0, r.of);
                            if (op <= SHIFT_RCR) {
                                EXPECT_EQ(f & (N_FLAG | Z_FLAG | A_FLAG | P_FLAG), before & (N_FLAG | Z_FLAG | A_FLAG | P_FLAG));
                            } else {
                                EXPECT_EQ((f & N_FLAG) != 0, (r.result & (1u << (size - 1))) != 0);
                                EXPECT_EQ((f & Z_FLAG) != 0, r.result == 0);
                                EXPECT_EQ((f & P_FLAG) != 0, parity_even(r.result));
                                EXPECT_FALSE(f & A_FLAG);
                            }
                            if (HasFailure())
                                return;
                        }
}

// The cases written out, independent of the model.
TEST_F(ShiftTest, WrittenOutCases)
{
    use_386();
    struct {
        const char *name;
        std::vector<uint8_t> bytes; // on BL, BX or EBX
        uint32_t ebx;
        uint8_t cl;
        bool cf_in;
        uint32_t result;
        const char *flags; // C, O, Z, S, P among them as set after
    } cases[] = {
        {"ROL 81h,1", {0xD0, 0xC3}, 0x81, 0, false, 0x03, "CO"},
        {"ROL 81h,8", {0xC0, 0xC3, 0x08}, 0x81, 0, false, 0x81, "C"},
        {"ROR 01h,1", {0xD0, 0xCB}, 0x01, 0, false, 0x80, "CO"},
        {"ROR 1234h,16", {0xC1, 0xCB, 0x10}, 0x1234, 0, false, 0x1234, ""},
        {"SHL 81h,1", {0xD0, 0xE3}, 0x81, 0, false, 0x02, "CO"},
        {"SHL 81h,8", {0xD2, 0xE3}, 0x81, 8, false, 0x00, "COZP"},
        {"SHL 81h,9", {0xD2, 0xE3}, 0x81, 9, true, 0x00, "ZP"},
        {"SHR 80h,1", {0xD0, 0xEB}, 0x80, 0, false, 0x40, "O"},
        {"SHR 8000h,16", {0xD3, 0xEB}, 0x8000, 16, false, 0x0000, "CZP"},
        {"SAR 80h,1", {0xD0, 0xFB}, 0x80, 0, false, 0xC0, "SP"},
        {"SAR 80h,9", {0xD2, 0xFB}, 0x80, 9, false, 0xFF, "CSP"},
        {"RCL 80h,1 CF 0", {0xD0, 0xD3}, 0x80, 0, false, 0x00, "CO"},
        {"RCL 81h,9 CF 1", {0xD2, 0xD3}, 0x81, 9, true, 0x81, "C"},
        {"RCL 81h,9 CF 0", {0xD2, 0xD3}, 0x81, 9, false, 0x81, "O"},
        {"RCL dword,CL=33", {0x66, 0xD3, 0xD3}, 0x80000001u, 33, false, 0x00000002u, "CO"},
        {"RCR 0001h,1 CF 1", {0xD1, 0xDB}, 0x0001, 0, true, 0x8000, "CO"},
        {"SAL = SHL 81h,1", {0xD0, 0xF3}, 0x81, 0, false, 0x02, "CO"},
        {"SHL by CL=21h is by 1", {0xD2, 0xE3}, 0x81, 0x21, false, 0x02, "CO"},
        {"SHL by immediate FFh is by 31", {0x66, 0xC1, 0xE3, 0xFF}, 0x00000003u, 0, false, 0x80000000u, "CSP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_regs();
        EBX = c.ebx;
        CL = c.cl;
        code(c.bytes);
        cpu_state.flags = (uint16_t)(2 | (c.cf_in ? C_FLAG : 0));
        step();
        EXPECT_EQ(EBX, c.result);
        std::string f;
        if (cpu_state.flags & C_FLAG) f += 'C';
        if (cpu_state.flags & V_FLAG) f += 'O';
        if (cpu_state.flags & Z_FLAG) f += 'Z';
        if (cpu_state.flags & N_FLAG) f += 'S';
        if (cpu_state.flags & P_FLAG) f += 'P';
        EXPECT_EQ(f, c.flags);
        EXPECT_EQ(cpu_state.pc, (uint32_t)c.bytes.size());
    }
}

// Byte results change only their byte register, word results only the low half.
TEST_F(ShiftTest, NarrowResultsLeaveTheRestOfTheRegister)
{
    use_386();
    EAX = 0x12345681;
    code({0xD0, 0xC4}); // ROL AH,1
    step();
    EXPECT_EQ(EAX, 0x1234AC81u);
    EDX = 0x8765F00F;
    code({0xD1, 0xE2}); // SHL DX,1
    step();
    EXPECT_EQ(EDX, 0x8765E01Eu);
}

// A zero count folds the lazy flags and stops: nothing written, no charge. The lazy state
// of the last instruction stays what it was in value; a kind is recorded otherwise.
TEST_F(ShiftTest, ZeroCountAndRecordedKinds)
{
    use_386();
    // SUB AL,1 from 0 leaves a lazy SUB8 (CF, SF, AF set).
    AL = 0;
    code({0x2C, 0x01});
    x86_exec386_instruction();
    EBX = 0x1234;
    CL = 0x20;
    const int c0 = charge_of(ops_386, 0xD3, {0xE3}); // SHL BX,CL with CL = 20h
    EXPECT_EQ(c0, 0);
    EXPECT_EQ(EBX, 0x1234u);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
    EXPECT_EQ(cpu_state.flags & (C_FLAG | N_FLAG | A_FLAG | Z_FLAG), C_FLAG | N_FLAG | A_FLAG);

    struct {
        uint8_t modrm;
        uint32_t kind;
    } kinds[] = {{0xC3, FLAGS_ROL16}, {0xCB, FLAGS_ROR16}, {0xD3, FLAGS_STORED}, {0xDB, FLAGS_STORED},
                 {0xE3, FLAGS_SHL16}, {0xEB, FLAGS_SHR16}, {0xF3, FLAGS_SHL16}, {0xFB, FLAGS_SAR16}};
    for (const auto &k : kinds) {
        CL = 3;
        charge_of(ops_386, 0xD3, {k.modrm});
        EXPECT_EQ(cpu_state.flags_op, k.kind) << (int)k.modrm;
    }
    charge_of(ops_386, 0x1D3, {0xE3});
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SHL32);
    charge_of(ops_386, 0xD2, {0xFB});
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SAR8);
}

// A zero count on memory still reads the operand (its fault is raised) and still takes
// the null-segment test, but never writes.
TEST_F(ShiftTest, ZeroCountOnMemoryReadsAndChecksTheSegment)
{
    use_386();
    arm_fault_window();
    loadseg(FAULT_SEG, &cpu_state.seg_ds);
    CL = 0;
    code({0xD3, 0x27}); // SHL word [BX],CL
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(fault_reads, 1);
    EXPECT_EQ(fault_writes, 0);

    reset_regs();
    cpu_state.seg_ds.base = 0xFFFFFFFF; // an unusable segment
    CL = 0;
    code({0xD3, 0x27});
    step();
    EXPECT_TRUE(took_interrupt(13));
}

// A write fault leaves the operand and every flag (RCL's CF and OF included) as before.
TEST_F(ShiftTest, WriteFaultRecordsNoFlags)
{
    use_386();
    arm_read_only_window();
    for (uint8_t modrm : {0x27, 0x17}) { // SHL, RCL word [BX]
        SCOPED_TRACE((int)modrm);
        reset_regs();
        loadseg(RO_SEG, &cpu_state.seg_ds);
        write16(RO_BASE, 0x8001);
        CL = 1;
        AL = 0x7F;
        code({0x04, 0x01, 0xD3, modrm}); // ADD AL,1 (OF, SF, AF set), then the shift
        x86_exec386_instruction();
        step();
        EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
        EXPECT_EQ(read16(RO_BASE), 0x8001);
        EXPECT_EQ(cpu_state.flags & 0x8D5, V_FLAG | N_FLAG | A_FLAG);
    }
    EXPECT_EQ(ro_writes, 2);
}

// Fixed charges of the interpreter: 3/7 for shifts and rotates, 9/10 for RCL and RCR plus
// the count on 486-class processors; the fallback build charges only that count.
TEST_F(ShiftTest, CycleCharges)
{
    struct {
        const char *name;
        int slot;
        std::vector<uint8_t> bytes;
        int on386, on486;
    } cases[] = {
        {"ROL BX,1", 0xD1, {0xC3}, 3, 3},
        {"SAR word [BX],1", 0xD1, {0x3F}, 7, 7},
        {"SHL BL,imm 5", 0xC0, {0xE3, 0x05}, 3, 3},
        {"SHR dword [BX],CL", 0x1D3, {0x2F}, 7, 7},
        {"RCL BX,CL=20", 0xD3, {0xD3}, 9, 29},
        {"RCR byte [BX],1", 0xD0, {0x1F}, 10, 11},
        {"RCR dword [EBX+disp8],imm 3", 0x3C1, {0x5B, 0x10, 0x03}, 10, 13},
    };
    for (int level : {386, 486}) {
        if (level == 386)
            use_386();
        else
            use_486();
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(level));
            reset_regs();
            CL = 20;
            EXPECT_EQ(charge_of(ops_386, c.slot, c.bytes), level == 386 ? c.on386 : c.on486);
        }
    }

    // Fallback build: the generated code has stored the ModRM fields, pc is at the ModRM byte.
    for (int level : {386, 486}) {
        is486 = level == 486;
        reset_regs();
        CL = 20;
        BX = 0x1234;
        cpu_state.mod = 3;
        cpu_state.reg = 2;
        cpu_state.rm = 3;
        code({0xD3});
        const int before = cpu_state.cycles;
        dynarec_ops_386[0xD3](0xD3);
        EXPECT_EQ(before - cpu_state.cycles, level == 486 ? 20 : 0);
        EXPECT_EQ(BX, 0x91A0); // 20 steps are 20 mod 17 = 3
    }
}

// On a 286 all four quarters of each opcode hold the 16-bit-address byte and word forms.
TEST_F(ShiftTest, MapSlots)
{
    for (int op : {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3})
        for (int q = 1; q < 4; q++) {
            EXPECT_EQ(ops_286[op | q << 8], ops_286[op]) << op;
            EXPECT_EQ(dynarec_ops_286[op | q << 8], dynarec_ops_286[op]) << op;
        }
    EXPECT_EQ(ops_286[0x1C1], opC1_w_a16<BUILD_INTERP>);
    EXPECT_EQ(dynarec_ops_286[0x3D3], opD3_w_a16<BUILD_DYN>);
    EXPECT_EQ(ops_386[0xC0], opC0_a16<BUILD_INTERP>);
    EXPECT_EQ(ops_386[0x1C0], opC0_a16<BUILD_INTERP>);
    EXPECT_EQ(ops_386[0x2D0], opD0_a32<BUILD_INTERP>);
    EXPECT_EQ(ops_386[0x1D1], opD1_l_a16<BUILD_INTERP>);
    EXPECT_EQ(ops_386[0x3D3], opD3_l_a32<BUILD_INTERP>);
    EXPECT_EQ(dynarec_ops_386[0x2C1], opC1_w_a32<BUILD_DYN>);
    // The double shifts exist from the 386 on.
    EXPECT_EQ(ops_286_0f[0xA4], &ILLEGAL);
    EXPECT_EQ(ops_386_0f[0x1A5], opSHLD_l_CL_a16<BUILD_INTERP>);
    EXPECT_EQ(ops_pentium2_0f[0x2AC], opSHRD_w_i_a32<BUILD_INTERP>);
    EXPECT_EQ(dynarec_ops_c6x86_0f[0x3AD], opSHRD_l_CL_a32<BUILD_DYN>);
}

// ---------------------------------------------------------------------------
// SHLD and SHRD

struct shiftd_case_t {
    bool left;
    int size;
    uint32_t d, s;
    unsigned count;
    uint32_t result;
    bool cf;
};

// On BX (destination) and CX (source); the count by immediate.
TEST_F(ShiftTest, DoubleShiftResultsAndCarry)
{
    use_386();
    const shiftd_case_t cases[] = {
        {true, 16, 0x8001, 0x1234, 1, 0x0002, true},
        {true, 16, 0x8001, 0x1234, 4, 0x0011, false},
        {true, 16, 0x8001, 0x1234, 8, 0x0112, false},
        {true, 16, 0x8001, 0x1234, 16, 0x1234, true},
        {true, 16, 0x8001, 0x1234, 17, 0x2468, false},
        {true, 16, 0x8001, 0x1234, 31, 0x0000, false},
        {true, 16, 0x8001, 0x1234, 0x24, 0x0011, false}, // 36 is 4
        {true, 16, 0xFFFF, 0xFFFF, 17, 0xFFFE, false},   // no carry above 16
        {false, 16, 0x8001, 0x1234, 1, 0x4000, true},
        {false, 16, 0x8001, 0x1234, 4, 0x4800, false},
        {false, 16, 0x8001, 0x1234, 16, 0x1234, true},
        {false, 16, 0x8001, 0x1234, 17, 0x091A, false},
        {false, 16, 0x8001, 0x1234, 20, 0x0123, false},
        {false, 16, 0x8001, 0x1234, 31, 0x0000, false},
        {false, 16, 0xFFFF, 0xFFFF, 17, 0x7FFF, false}, // no carry above 16
        {true, 32, 0x80000001u, 0xC0000000u, 1, 0x00000003u, true},
        {true, 32, 0x80000001u, 0xC0000000u, 31, 0xE0000000u, false},
        {true, 32, 0x00000003u, 0x89ABCDEFu, 8, 0x00000389u, false},
        {false, 32, 0x00000001u, 0x00000001u, 1, 0x80000000u, true},
        {false, 32, 0x80000000u, 0x00000003u, 31, 0x00000007u, false},
        {false, 32, 0x12345678u, 0xFFFFFFFFu, 16, 0xFFFF1234u, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.left ? "SHLD" : "SHRD") + " size " + std::to_string(c.size) + " count " +
                     std::to_string(c.count));
        reset_regs();
        EBX = c.size == 16 ? 0xAAAA0000u | c.d : c.d;
        ECX = c.size == 16 ? 0x55550000u | c.s : c.s; // the upper half never reaches a 16-bit result
        std::vector<uint8_t> b;
        if (c.size == 32)
            b.push_back(0x66);
        for (uint8_t x : {(uint8_t)0x0F, (uint8_t)(c.left ? 0xA4 : 0xAC), (uint8_t)0xCB, (uint8_t)c.count})
            b.push_back(x);
        code(b);
        cpu_state.flags = 2 | V_FLAG | A_FLAG | C_FLAG;
        step();
        EXPECT_EQ(EBX, c.size == 16 ? 0xAAAA0000u | c.result : c.result);
        EXPECT_EQ((cpu_state.flags & C_FLAG) != 0, c.cf);
        EXPECT_FALSE(cpu_state.flags & (V_FLAG | A_FLAG));
        EXPECT_EQ((cpu_state.flags & Z_FLAG) != 0, c.result == 0);
        EXPECT_EQ((cpu_state.flags & N_FLAG) != 0, (c.result >> (c.size - 1)) & 1);
        EXPECT_EQ((cpu_state.flags & P_FLAG) != 0, parity_even(c.result));
        EXPECT_EQ(cpu_state.pc, (uint32_t)b.size());
    }
}

// The CL forms: CL = 32 or 0 still read the operand (its fault is raised, as in the shift
// group) but never write; the lazy state is left alone and the charge of 3 is made anyway;
// CL = 33 shifts by 1. In an unusable segment the zero count still faults.
TEST_F(ShiftTest, DoubleShiftZeroCount)
{
    use_386();
    arm_fault_window();
    for (uint8_t cl : {0, 32}) {
        reset_regs();
        loadseg(FAULT_SEG, &cpu_state.seg_ds);
        CL = cl;
        charge_of(ops_386_0f, 0xA5, {0x0F}); // SHLD [BX],CX,CL
        EXPECT_NE(cpu_state.abrt, 0) << "the operand was not read";

        reset_regs();
        CL = cl;
        write8(ds_base() + BX, 0x5A);
        cpu_state.flags_op = FLAGS_ZN16;
        cpu_state.flags_res = 0;
        EXPECT_EQ(charge_of(ops_386_0f, 0xA5, {0x0F}), 3);
        EXPECT_EQ(cpu_state.abrt, 0);
        EXPECT_EQ(read8(ds_base() + BX), 0x5A);
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ZN16);
        EXPECT_EQ(cpu_state.pc, 1u);
    }
    EXPECT_EQ(fault_reads, 2);
    EXPECT_EQ(fault_writes, 0);

    reset_regs();
    EBX = 0x8001;
    EDX = 0x1234;
    CL = 33;
    code({0x0F, 0xAD, 0xD3}); // SHRD BX,DX,CL
    step();
    EXPECT_EQ(BX, 0x4000);
    EXPECT_TRUE(cpu_state.flags & C_FLAG);

    reset_regs();
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    CL = 0;
    code({0x0F, 0xA5, 0x0F});
    step();
    EXPECT_TRUE(took_interrupt(13));
}

// A write fault leaves the destination and FLAGS; the fallback build computes the same
// result and charges nothing.
TEST_F(ShiftTest, DoubleShiftWriteFaultAndFallbackBuild)
{
    use_386();
    arm_read_only_window();
    loadseg(RO_SEG, &cpu_state.seg_ds);
    write32(RO_BASE, 0x80000001u);
    ECX = 0xC0000000u;
    cpu_state.flags = 2 | N_FLAG;
    code({0x66, 0x0F, 0xA4, 0x0F, 0x01}); // SHLD dword [BX],ECX,1
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(read32(RO_BASE), 0x80000001u);
    EXPECT_EQ(cpu_state.flags & 0x8D5, N_FLAG);

    reset_regs();
    write32(ds_base() + 0x10, 0x80000001u);
    ECX = 0xC0000000u;
    cpu_state.mod = 0;
    cpu_state.reg = 1;
    cpu_state.rm = 7;
    cpu_state.eaaddr = 0x10;
    cpu_state.ea_seg = &cpu_state.seg_ds;
    code({0x0F, 0x01}); // pc at the ModRM byte, the immediate after it
    const int before = cpu_state.cycles;
    EXPECT_EQ(dynarec_ops_386_0f[0x1A4](0x010F), 0);
    EXPECT_EQ(before, cpu_state.cycles);
    EXPECT_EQ(read32(ds_base() + 0x10), 0x00000003u);
    EXPECT_EQ(cpu_state.pc, 2u);
    flags_rebuild();
    EXPECT_TRUE(cpu_state.flags & C_FLAG);
}

} // namespace
