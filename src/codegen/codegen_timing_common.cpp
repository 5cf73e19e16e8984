// Shared parts of the cycle models: dependency words, register masks and table choice.
#include "codegen/codegen_timing_common.h"

#include <array>

int codegen_block_cycles;

namespace {

using table256 = std::array<uint64_t, 256>;
using deps8_t = std::array<uint64_t, 8>;
// Register forms carry this flag too. It adds nothing there, because codegen_timing_addr_mask
// returns 0 when mod is 3.
constexpr uint64_t MM = DEPS_MODRM_MEM;
constexpr uint64_t RW(int r) { return DEPS_READ(r) | DEPS_WRITE(r); }

// Builds the one-byte opcode table for one operand form. With reg false the rm field names address
// registers, which codegen_timing_addr_mask finds from MM; with reg true it names an operand, so
// READ_RM and WRITE_RM are added as the instruction needs.
constexpr table256 make_deps(bool reg)
{
    // Entries left at zero carry no tracked dependency. The group opcodes 80h-83h, C0h, C1h,
    // D0h-D3h, F6h, F7h and FFh stay zero because codegen_timing_select sends them to their own
    // tables.
    table256 t{};
    // The seven arithmetic rows 00h-30h share one layout: rm,reg in the first two columns, reg,rm
    // in the next two, then accumulator with immediate. The loop stops before 38h because compare
    // writes no register.
    for (int row = 0; row < 0x38; row += 8) {
        t[row + 0] = t[row + 1] = DEPS_READ_REG | MM | (reg ? DEPS_READ_RM | DEPS_WRITE_RM : 0);
        t[row + 2] = t[row + 3] = DEPS_READ_REG | DEPS_WRITE_REG | MM | (reg ? DEPS_READ_RM : 0);
        t[row + 4] = RW(0) | DEPS_IMM8;
        t[row + 5] = RW(0) | DEPS_IMM16_32;
    }
    // Compare reads both operands but writes only flags, so unlike the rows above it sets no write
    // bit.
    for (int op = 0x38; op <= 0x3B; op++)
        t[op] = DEPS_READ_REG | MM | (reg ? DEPS_READ_RM : 0);
    t[0x3C] = DEPS_READ_EAX | DEPS_IMM8;
    t[0x3D] = DEPS_READ_EAX | DEPS_IMM16_32;
    for (int op : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F})
        t[op] = DEPS_STACK;
    for (int op : {0x27, 0x2F, 0x37, 0x3F})
        t[op] = RW(0);
    for (int r = 0; r < 8; r++) {
        t[0x40 + r] = t[0x48 + r] = RW(r);
        t[0x50 + r] = DEPS_STACK | DEPS_READ(r);
        t[0x58 + r] = DEPS_STACK | DEPS_WRITE(r);
        t[0xB8 + r] = DEPS_WRITE(r) | DEPS_IMM16_32;
        // Byte registers 4-7 are the high halves of registers 0-3, so r & 3 charges the write to
        // the full register: B4h loads AH and marks EAX.
        t[0xB0 + r] = DEPS_WRITE(r & 3) | DEPS_IMM8;
    }
    t[0x60] = t[0x61] = DEPS_STACK;
    t[0x68] = DEPS_STACK | DEPS_IMM16_32;
    t[0x6A] = DEPS_STACK | DEPS_IMM8;
    t[0x69] = t[0x6B] = DEPS_WRITE_REG | MM | (reg ? DEPS_READ_RM : 0);
    t[0x84] = t[0x85] = DEPS_READ_REG | MM | (reg ? DEPS_READ_RM : 0);
    t[0x86] = t[0x87] = DEPS_READ_REG | DEPS_WRITE_REG | MM | (reg ? DEPS_READ_RM | DEPS_WRITE_RM : 0);
    // A move to rm overwrites its target, so the register form writes RM without reading it,
    // unlike the arithmetic rows.
    t[0x88] = t[0x89] = DEPS_READ_REG | MM | (reg ? DEPS_WRITE_RM : 0);
    t[0x8A] = t[0x8B] = DEPS_WRITE_REG | MM | (reg ? DEPS_READ_RM : 0);
    t[0x8C] = MM | (reg ? DEPS_WRITE_RM : 0);
    // LEA touches no memory, but MM is still needed so that its base and index registers count as
    // read.
    t[0x8D] = DEPS_WRITE_REG | MM;
    t[0x8E] = MM | (reg ? DEPS_READ_RM : 0);
    t[0x8F] = DEPS_STACK | MM | (reg ? DEPS_WRITE_RM : 0);
    // Starts at 1 because 90h is NOP and must not look like a read and write of EAX.
    for (int r = 1; r < 8; r++)
        t[0x90 + r] = RW(0) | RW(r);
    t[0x98] = RW(0);
    t[0x99] = DEPS_READ_EAX | DEPS_WRITE_EDX;
    t[0x9C] = t[0x9D] = DEPS_STACK;
    t[0x9E] = DEPS_READ_EAX;
    t[0x9F] = DEPS_WRITE_EAX;
    t[0xA0] = t[0xA1] = DEPS_WRITE_EAX;
    t[0xA2] = t[0xA3] = DEPS_READ_EAX;
    t[0xA8] = t[0xA9] = DEPS_READ_EAX;
    t[0xC2] = RW(4);
    t[0xC3] = DEPS_STACK;
    t[0xC4] = t[0xC5] = DEPS_WRITE_REG | MM;
    t[0xC6] = MM | DEPS_IMM8 | (reg ? DEPS_WRITE_RM : 0);
    t[0xC7] = MM | DEPS_IMM16_32 | (reg ? DEPS_WRITE_RM : 0);
    for (int op = 0xC8; op <= 0xCB; op++)
        t[op] = DEPS_STACK;
    t[0xD4] = t[0xD5] = RW(0);
    t[0xD6] = DEPS_READ_EAX;
    t[0xD7] = DEPS_READ_EAX | DEPS_READ_EBX;
    t[0xE0] = t[0xE1] = t[0xE2] = RW(1);
    t[0xE3] = DEPS_READ_ECX;
    t[0xE4] = t[0xE5] = DEPS_WRITE_EAX;
    t[0xE6] = t[0xE7] = DEPS_READ_EAX;
    t[0xE8] = DEPS_STACK;
    t[0xEC] = t[0xED] = DEPS_READ_EDX | DEPS_WRITE_EAX;
    t[0xEE] = t[0xEF] = DEPS_READ_EAX | DEPS_READ_EDX;
    t[0xFE] = MM | (reg ? DEPS_READ_RM | DEPS_WRITE_RM : 0);
    return t;
}

// Builds the 0F-escaped table. It has no form parameter because no entry records READ_RM or
// WRITE_RM, so the memory and register tables come out the same.
constexpr table256 make_deps_0f()
{
    table256 t{};
    // Fills a to b with both ends included, and a later call overwrites an earlier one, so the
    // ranges in the lists below have to stay disjoint.
    auto set = [&](int a, int b, uint64_t v) {
        for (int i = a; i <= b; i++)
            t[i] = v;
    };
    for (auto [a, b] : {std::pair{0x00, 0x03}, {0x0D, 0x0D}, {0x0F, 0x0F}, {0x20, 0x25}, {0x64, 0x67},
                        {0x6E, 0x6F}, {0x74, 0x76}, {0x7E, 0x7F}, {0x90, 0xA5}, {0xA8, 0xA9},
                        {0xAB, 0xAD}, {0xAF, 0xAF}, {0xB0, 0xB7}, {0xBA, 0xBF}, {0xC0, 0xC1},
                        {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xDF}, {0xE8, 0xE9}, {0xEB, 0xED},
                        {0xEF, 0xEF}, {0xF8, 0xFA}, {0xFC, 0xFE}})
        set(a, b, MM);
    // The shift and multiply flags make codegen_timing_written_mask report REGMASK_MMX; plain MM
    // entries do not.
    for (auto [a, b] : {std::pair{0x60, 0x63}, {0x68, 0x6B}, {0x71, 0x73}, {0xD1, 0xD3}, {0xE1, 0xE2},
                        {0xF1, 0xF3}})
        set(a, b, MM | DEPS_MMX_SHIFT);
    for (int op : {0xD5, 0xE5, 0xF5})
        t[op] = MM | DEPS_MMX_MUL;
    return t;
}

// Indexed by the 3DNow suffix byte that follows 0F 0F, not by an ordinary opcode byte.
constexpr table256 make_deps_0f0f()
{
    table256 t{};
    for (int op : {0x0D, 0x1D, 0x90, 0x94, 0x96, 0x97, 0x9A, 0x9E, 0xA0, 0xA4, 0xA6, 0xA7, 0xB0, 0xB4,
                   0xB6, 0xB7, 0xBF})
        t[op] = MM;
    return t;
}


constexpr uint64_t RM_RW = DEPS_READ_RM | DEPS_WRITE_RM;
constexpr uint64_t MULD = MM | DEPS_READ_EAX | DEPS_WRITE_EAX | DEPS_WRITE_EDX;
// Division takes its dividend from EDX:EAX, so it reads EDX on top of what multiplication uses;
// both write the two registers.
constexpr uint64_t DIVD = MULD | DEPS_READ_EDX;
constexpr uint64_t ST0RW = DEPS_FPU_READ_ST0 | DEPS_FPU_WRITE_ST0;
constexpr uint64_t X87A = MM | ST0RW; // arithmetic memory form

// Indexed by the low six bits of the ModRM byte, since the reg field alone cannot separate the D9
// register forms. D9 C9 gives index 09h, an FXCH, and D9 E8 gives 28h, the first of the constant
// loads.
constexpr std::array<uint64_t, 64> make_d9_mod3()
{
    std::array<uint64_t, 64> t{};
    for (int i = 0; i < 8; i++) {
        t[i] = DEPS_FPU_READ_STI | DEPS_FPU_PUSH;
        // An exchange gets a flag of its own instead of ST0 and ST(i) read and write bits, so a
        // model can tell it from ordinary stack arithmetic.
        t[0x08 + i] = DEPS_FXCH;
        t[0x18 + i] = DEPS_FPU_WRITE_STI | DEPS_FPU_READ_ST0 | DEPS_FPU_POP;
    }
    for (int i = 0x28; i <= 0x2E; i++)
        t[i] = DEPS_FPU_PUSH;
    return t;
}

} // namespace


// A constexpr variable at namespace scope has internal linkage by default. The extern declarations
// in the included header give these tables external linkage, so the header must stay included and
// every table shared with the models must be declared there.
constexpr std::array<uint64_t, 256> opcode_deps = make_deps(false), opcode_deps_mod3 = make_deps(true);
constexpr std::array<uint64_t, 256> opcode_deps_0f = make_deps_0f(), opcode_deps_0f_mod3 = make_deps_0f();
constexpr std::array<uint64_t, 256> opcode_deps_0f0f = make_deps_0f0f(),
                                     opcode_deps_0f0f_mod3 = make_deps_0f0f();

// This and the other eight-entry tables for integer groups are indexed by the reg field of ModRM,
// which selects the operation within the group.
constexpr deps8_t opcode_deps_shift = {MM, MM, MM, MM, MM, MM, MM, MM};
constexpr deps8_t opcode_deps_shift_mod3 = {MM | RM_RW, MM | RM_RW, MM | RM_RW, MM | RM_RW,
                                            MM | RM_RW, MM | RM_RW, MM | RM_RW, MM | RM_RW};
constexpr uint64_t CL = DEPS_READ_ECX;
constexpr deps8_t opcode_deps_shift_cl = {MM | CL, MM | CL, MM | CL, MM | CL,
                                          MM | CL, MM | CL, MM | CL, MM | CL};
constexpr deps8_t opcode_deps_shift_cl_mod3 = {
    MM | RM_RW | CL, MM | RM_RW | CL, MM | RM_RW | CL, MM | RM_RW | CL,
    MM | RM_RW | CL, MM | RM_RW | CL, MM | RM_RW | CL, MM | RM_RW | CL};
constexpr deps8_t opcode_deps_f6 = {MM, 0, MM, MM, MULD, MULD, DIVD, DIVD};
// Indexes 2 and 3 are NOT and NEG, which rewrite their operand; index 0 is TEST, which only reads
// it.
constexpr deps8_t opcode_deps_f6_mod3 = {MM | DEPS_READ_RM, 0, MM | RM_RW, MM | RM_RW,
                                         MULD | DEPS_READ_RM, MULD | DEPS_READ_RM,
                                         DIVD | DEPS_READ_RM, DIVD};
constexpr deps8_t opcode_deps_f7 = opcode_deps_f6, opcode_deps_f7_mod3 = opcode_deps_f6_mod3;
constexpr deps8_t opcode_deps_ff = {MM, MM, MM | DEPS_STACK, MM, MM, MM, MM | DEPS_STACK, 0};
constexpr deps8_t opcode_deps_ff_mod3 = {
    MM | RM_RW, MM | RM_RW, MM | DEPS_STACK | DEPS_READ_RM, MM, MM | DEPS_READ_RM, MM,
    MM | DEPS_STACK | DEPS_READ_RM, 0};
constexpr uint64_t I8 = MM | DEPS_IMM8, I32 = MM | DEPS_IMM16_32;
constexpr deps8_t opcode_deps_8x = {I8, I8, I8, I8, I8, I8, I8, I8};
// Index 7 is the compare of the group, so it alone leaves out the RM write.
constexpr deps8_t opcode_deps_8x_mod3 = {I8 | RM_RW, I8 | RM_RW, I8 | RM_RW, I8 | RM_RW,
                                         I8 | RM_RW, I8 | RM_RW, I8 | RM_RW, I8 | DEPS_READ_RM};
constexpr deps8_t opcode_deps_81 = {I32, I32, I32, I32, I32, I32, I32, I32};
constexpr deps8_t opcode_deps_81_mod3 = {I32 | RM_RW, I32 | RM_RW, I32 | RM_RW, I32 | RM_RW,
                                         I32 | RM_RW, I32 | RM_RW, I32 | RM_RW, I32 | DEPS_READ_RM};

constexpr uint64_t R0 = DEPS_FPU_READ_ST0;
// Indexes 2 and 3 are the compares: they read ST0 without writing it, and index 3 also pops.
constexpr deps8_t X87_ARITH_MEM = {X87A, X87A, MM | R0, MM | R0 | DEPS_FPU_POP, X87A, X87A, X87A, X87A};
constexpr deps8_t opcode_deps_d8 = X87_ARITH_MEM, opcode_deps_da = X87_ARITH_MEM,
                  opcode_deps_dc = X87_ARITH_MEM, opcode_deps_de = X87_ARITH_MEM;
constexpr deps8_t opcode_deps_d9 = {MM | DEPS_FPU_PUSH, 0, MM | R0, MM | R0 | DEPS_FPU_POP, MM, MM, MM, MM};
// Indexes 5 and 7 are the 80-bit load and store, hence the push on one and the read and pop on the
// other.
constexpr deps8_t opcode_deps_db = {MM | DEPS_FPU_PUSH, 0, MM | R0, MM | R0 | DEPS_FPU_POP,
                                    0, MM | DEPS_FPU_PUSH, 0, MM | R0 | DEPS_FPU_POP};
constexpr deps8_t opcode_deps_dd = {MM | DEPS_FPU_PUSH, 0, MM | R0, MM | R0 | DEPS_FPU_POP, MM, 0, MM, MM};
constexpr deps8_t opcode_deps_df = {MM | DEPS_FPU_PUSH, 0, MM | R0, MM | R0 | DEPS_FPU_POP,
                                    0, MM | DEPS_FPU_PUSH, MM | R0 | DEPS_FPU_POP,
                                    MM | R0 | DEPS_FPU_POP};
constexpr uint64_t STI_RW0 = DEPS_FPU_READ_STI | ST0RW;
constexpr deps8_t opcode_deps_d8_mod3 = {STI_RW0, STI_RW0, DEPS_FPU_READ_STI | R0,
                                         DEPS_FPU_READ_STI | R0 | DEPS_FPU_POP,
                                         STI_RW0, STI_RW0, STI_RW0, STI_RW0};
constexpr std::array<uint64_t, 64> opcode_deps_d9_mod3 = make_d9_mod3();
constexpr deps8_t opcode_deps_da_mod3 = {0, 0, 0, 0, 0, DEPS_FPU_POP2, 0, 0};
constexpr std::array<uint64_t, 64> opcode_deps_db_mod3 = {};
constexpr uint64_t STI_W1 = DEPS_FPU_READ_STI | DEPS_FPU_WRITE_ST1 | R0;
constexpr deps8_t opcode_deps_dc_mod3 = {STI_W1, STI_W1, 0, 0, STI_W1, STI_W1, STI_W1, STI_W1};
// Indexes 2 and 3 store ST0 into ST(i), while 4 and 5 only compare the two; 3 and 5 pop
// afterwards.
constexpr deps8_t opcode_deps_dd_mod3 = {0, 0, DEPS_FPU_WRITE_STI | R0,
                                         DEPS_FPU_WRITE_STI | R0 | DEPS_FPU_POP,
                                         DEPS_FPU_READ_STI | R0,
                                         DEPS_FPU_READ_STI | R0 | DEPS_FPU_POP, 0, 0};
constexpr uint64_t STI_W1P = STI_W1 | DEPS_FPU_POP;
// Index 3 is the compare that pops both operands, so it names ST1 directly and uses POP2 instead
// of the single pop in STI_W1P.
constexpr deps8_t opcode_deps_de_mod3 = {STI_W1P, STI_W1P, 0,
                                         DEPS_FPU_READ_ST1 | R0 | DEPS_FPU_POP2,
                                         STI_W1P, STI_W1P, STI_W1P, STI_W1P};
constexpr deps8_t opcode_deps_df_mod3 = {};

// Returns the registers that form the memory address, one bit each, or 0 for a register operand or
// an entry without MM. The low byte of fetchdat must be ModRM, with SIB in the byte above it; bit
// 200h of op_32 selects 32-bit addressing.
int codegen_timing_addr_mask(uint64_t deps, uint32_t fetchdat, int op_32)
{
    if (!(deps & DEPS_MODRM_MEM) || (fetchdat & 0xC0) == 0xC0)
        return 0;
    if (!(op_32 & 0x200)) {
        // Mod 0 with rm 6 is a bare 16-bit displacement, not [BP], so no register is used.
        if ((fetchdat & 0xC7) == 0x06)
            return 0;
        // Indexed by rm: entry 0 is BX+SI, bits 3 and 6, giving 48h, and entry 7 is BX alone,
        // giving 08h.
        static constexpr int masks16[8] = {(1 << 3) | (1 << 6), (1 << 3) | (1 << 7),
                                           (1 << 5) | (1 << 6), (1 << 5) | (1 << 7),
                                           1 << 6, 1 << 7, 1 << 5, 1 << 3};
        return masks16[fetchdat & 7];
    }
    if ((fetchdat & 7) == 4) {
        const uint32_t sib = (fetchdat >> 8) & 0xFF;
        if ((sib & 7) == 5)
            return 0;
        // SIB 4Eh has base 6 and index 1, giving 40h | 02h = 42h. An index field of 4 means no
        // index register, so it must not mark ESP.
        int m = 1 << (sib & 7);
        if (((sib >> 3) & 7) != 4)
            m |= 1 << ((sib >> 3) & 7);
        return m;
    }
    if ((fetchdat & 0xC7) == 0x05)
        return 0;
    return 1 << (fetchdat & 7);
}

int codegen_timing_written_mask(uint64_t deps, uint32_t fetchdat, bool byte_op)
{
    // Masking with 3 folds AH, CH, DH and BH onto their full registers: a byte write with reg
    // field 4 marks bit 0, EAX. Writes to AL and AH therefore look alike to a caller.
    const int h = byte_op ? 3 : 7;
    int m = 0;
    if (deps & DEPS_WRITE_REG)
        m |= 1 << ((fetchdat >> 3) & h);
    if (deps & DEPS_WRITE_RM)
        m |= 1 << (fetchdat & h);
    // The fixed-register write bits start at bit 12, so the shift lines them up with mask bits
    // 0-7; DEPS_WRITE(2) becomes 04h.
    m |= (int)((deps >> 12) & 0xFF);
    if (deps & (DEPS_MMX_SHIFT | DEPS_MMX_MUL))
        m |= REGMASK_MMX;
    // Push and pop style instructions also change ESP, so bit 4 is set too and a following [ESP]
    // operand is seen as dependent.
    if (deps & DEPS_STACK)
        m |= REGMASK_STACK | (1 << 4);
    return m;
}

// Combines operand reads, fixed registers and address registers. The result uses bits 0-7 only;
// stack and MMX use has to be taken from the dependency word.
int codegen_timing_read_mask(uint64_t deps, uint32_t fetchdat, bool byte_op, int op_32)
{
    const int h = byte_op ? 3 : 7;
    int m = 0;
    if (deps & DEPS_READ_REG)
        m |= 1 << ((fetchdat >> 3) & h);
    if (deps & DEPS_READ_RM)
        m |= 1 << (fetchdat & h);
    m |= (int)((deps >> 4) & 0xFF);
    // Address registers are full width even for byte instructions, so they are merged without the
    // byte_op folding: a byte load from [EDI] marks 80h.
    return m | codegen_timing_addr_mask(deps, fetchdat, op_32);
}

bool codegen_timing_has_displacement(uint32_t fetchdat, int op_32)
{
    const uint32_t mod = (fetchdat >> 6) & 3, rm = fetchdat & 7;
    if (mod == 3)
        return false;
    if (mod == 1 || mod == 2)
        return true;
    // Only mod 0 gets this far, where a displacement exists just for the special encodings: rm 6
    // in 16-bit mode, rm 5 or a SIB base of 5 in 32-bit mode.
    if (!(op_32 & 0x200))
        return rm == 6;
    if (rm == 5)
        return true;
    return rm == 4 && ((fetchdat >> 8) & 7) == 5;
}

// Counts only the bytes between ModRM and any immediate; ModRM itself is not included. The special
// cases must stay in step with codegen_timing_has_displacement.
int codegen_timing_disp_sib_length(uint32_t fetchdat, int op_32)
{
    const uint32_t mod = (fetchdat >> 6) & 3, rm = fetchdat & 7;
    if (mod == 3)
        return 0;
    if (!(op_32 & 0x200)) {
        if (mod == 1)
            return 1;
        if (mod == 2)
            return 2;
        return rm == 6 ? 2 : 0;
    }
    // The SIB byte is counted here, so mod 1 gives 1 + 1 = 2 and mod 2 gives 1 + 4 = 5. With mod 0
    // the result is 1, or 5 when the SIB base is 5.
    if (rm == 4) {
        if (mod == 1)
            return 2;
        if (mod == 2)
            return 5;
        return 1 + ((((fetchdat >> 8) & 7) == 5) ? 4 : 0);
    }
    if (mod == 1)
        return 1;
    if (mod == 2)
        return 4;
    return rm == 5 ? 4 : 0;
}

// Tests the escapes before the opcode, because the same byte value means something else after 0Fh
// or an x87 escape. For x87 the opcode argument is the ModRM byte, as the index calculation shows.
codegen_timing_sel_t codegen_timing_select(uint8_t last_prefix, uint8_t opcode, uint32_t fetchdat,
                                           bool shift_cl)
{
    codegen_timing_sel_t s{};
    // Computed even when the instruction has no ModRM byte. That does no harm to the dependency
    // lookup, since the entries of such opcodes are the same in both forms.
    s.mod3 = (fetchdat & 0xC0) == 0xC0;
    const bool r = s.mod3;
    if (last_prefix == 0x0F) {
        s.kind = TIMING_0F;
        s.index = opcode;
        s.deps = (r ? opcode_deps_0f_mod3 : opcode_deps_0f).data();
        return s;
    }
    if (last_prefix >= 0xD8 && last_prefix <= 0xDF) {
        s.kind = TIMING_X87;
        s.escape = last_prefix;
        // Only the D9 and DB register tables have 64 entries; the other x87 tables have 8, so a
        // six-bit index would run past their end. D9 E8 gives 28h, while D8 C8 gives 1.
        const bool wide = r && (last_prefix == 0xD9 || last_prefix == 0xDB);
        s.index = wide ? (opcode & 0x3F) : ((opcode >> 3) & 7);
        // Both pointer arrays must stay in D8h-DFh order, because the low three bits of the escape
        // pick the entry.
        static const uint64_t *const mem[8] = {opcode_deps_d8.data(), opcode_deps_d9.data(),
                                               opcode_deps_da.data(), opcode_deps_db.data(),
                                               opcode_deps_dc.data(), opcode_deps_dd.data(),
                                               opcode_deps_de.data(), opcode_deps_df.data()};
        static const uint64_t *const reg[8] = {
            opcode_deps_d8_mod3.data(), opcode_deps_d9_mod3.data(), opcode_deps_da_mod3.data(),
            opcode_deps_db_mod3.data(), opcode_deps_dc_mod3.data(), opcode_deps_dd_mod3.data(),
            opcode_deps_de_mod3.data(), opcode_deps_df_mod3.data()};
        s.deps = (r ? reg : mem)[last_prefix & 7];
        return s;
    }
    s.group_op = opcode;
    // The reg field is the index for every group below; the default case replaces it with the
    // opcode for the 256-entry table.
    s.index = (fetchdat >> 3) & 7;
    switch (opcode) {
    case 0x80:
    case 0x82:
    case 0x83:
        s.kind = TIMING_GRP1;
        s.deps = (r ? opcode_deps_8x_mod3 : opcode_deps_8x).data();
        return s;
    case 0x81:
        s.kind = TIMING_GRP1;
        s.deps = (r ? opcode_deps_81_mod3 : opcode_deps_81).data();
        return s;
    case 0xC0:
    case 0xC1:
    case 0xD0:
    case 0xD1:
        s.kind = TIMING_SHIFT;
        s.deps = (r ? opcode_deps_shift_mod3 : opcode_deps_shift).data();
        return s;
    case 0xD2:
    case 0xD3:
        s.kind = TIMING_SHIFT;
        // The caller decides whether by-CL shifts depend on ECX; without shift_cl they get the
        // same words as the other shifts.
        if (shift_cl)
            s.deps = (r ? opcode_deps_shift_cl_mod3 : opcode_deps_shift_cl).data();
        else
            s.deps = (r ? opcode_deps_shift_mod3 : opcode_deps_shift).data();
        return s;
    case 0xF6:
        s.kind = TIMING_F6;
        s.deps = (r ? opcode_deps_f6_mod3 : opcode_deps_f6).data();
        return s;
    case 0xF7:
        s.kind = TIMING_F7;
        s.deps = (r ? opcode_deps_f7_mod3 : opcode_deps_f7).data();
        return s;
    case 0xFF:
        s.kind = TIMING_FF;
        s.deps = (r ? opcode_deps_ff_mod3 : opcode_deps_ff).data();
        return s;
    default:
        s.kind = TIMING_MAIN;
        s.index = opcode;
        s.deps = (r ? opcode_deps_mod3 : opcode_deps).data();
        return s;
    }
}
