#pragma once
// Shared parts of the recompiler's cycle models: the installed model, the per-opcode
// dependency words, register masks and the choice of timing table for an instruction.
#include <array>
#include <cstddef>
#include <cstdint>

#include "codegen/codegen.h"

// Dependency word bits.
constexpr uint64_t DEPS_READ_REG = 1ull << 0;
constexpr uint64_t DEPS_READ_RM = 1ull << 1;
constexpr uint64_t DEPS_WRITE_REG = 1ull << 2;
constexpr uint64_t DEPS_WRITE_RM = 1ull << 3;
constexpr uint64_t DEPS_READ(int r) { return 1ull << (4 + r); }
constexpr uint64_t DEPS_WRITE(int r) { return 1ull << (12 + r); }
constexpr uint64_t DEPS_READ_EAX = DEPS_READ(0), DEPS_READ_ECX = DEPS_READ(1),
                   DEPS_READ_EDX = DEPS_READ(2), DEPS_READ_EBX = DEPS_READ(3),
                   DEPS_READ_ESP = DEPS_READ(4), DEPS_READ_EBP = DEPS_READ(5),
                   DEPS_READ_ESI = DEPS_READ(6), DEPS_READ_EDI = DEPS_READ(7);
constexpr uint64_t DEPS_WRITE_EAX = DEPS_WRITE(0), DEPS_WRITE_ECX = DEPS_WRITE(1),
                   DEPS_WRITE_EDX = DEPS_WRITE(2), DEPS_WRITE_EBX = DEPS_WRITE(3),
                   DEPS_WRITE_ESP = DEPS_WRITE(4), DEPS_WRITE_EBP = DEPS_WRITE(5),
                   DEPS_WRITE_ESI = DEPS_WRITE(6), DEPS_WRITE_EDI = DEPS_WRITE(7);
constexpr uint64_t DEPS_MODRM_MEM = 1ull << 20;
constexpr uint64_t DEPS_STACK = 1ull << 21;
constexpr uint64_t DEPS_MMX_SHIFT = 1ull << 22;
constexpr uint64_t DEPS_MMX_MUL = 1ull << 23;
constexpr uint64_t DEPS_FPU_POP = 1ull << 24;
constexpr uint64_t DEPS_FPU_POP2 = 1ull << 25;
constexpr uint64_t DEPS_FPU_PUSH = 1ull << 26;
constexpr uint64_t DEPS_FPU_WRITE_ST0 = 1ull << 27;
constexpr uint64_t DEPS_FPU_READ_ST0 = 1ull << 28;
constexpr uint64_t DEPS_FPU_READ_ST1 = 1ull << 29;
constexpr uint64_t DEPS_FPU_WRITE_ST1 = 1ull << 30;
constexpr uint64_t DEPS_FPU_READ_STI = 1ull << 31;
constexpr uint64_t DEPS_FPU_WRITE_STI = 1ull << 32;
constexpr uint64_t DEPS_FXCH = 1ull << 33;
constexpr uint64_t DEPS_IMM8 = 1ull << 34;
constexpr uint64_t DEPS_IMM16_32 = 1ull << 35;

// Register mask bits beyond EAX..EDI (bits 0-7).
constexpr int REGMASK_STACK = 0x100;
constexpr int REGMASK_MMX = 0x200;

extern const std::array<uint64_t, 256> opcode_deps;
extern const std::array<uint64_t, 256> opcode_deps_mod3;
extern const std::array<uint64_t, 256> opcode_deps_0f;
extern const std::array<uint64_t, 256> opcode_deps_0f_mod3;
extern const std::array<uint64_t, 256> opcode_deps_0f0f;
extern const std::array<uint64_t, 256> opcode_deps_0f0f_mod3;
extern const std::array<uint64_t, 8> opcode_deps_shift;
extern const std::array<uint64_t, 8> opcode_deps_shift_mod3;
extern const std::array<uint64_t, 8> opcode_deps_shift_cl;
extern const std::array<uint64_t, 8> opcode_deps_shift_cl_mod3;
extern const std::array<uint64_t, 8> opcode_deps_f6;
extern const std::array<uint64_t, 8> opcode_deps_f6_mod3;
extern const std::array<uint64_t, 8> opcode_deps_f7;
extern const std::array<uint64_t, 8> opcode_deps_f7_mod3;
extern const std::array<uint64_t, 8> opcode_deps_ff;
extern const std::array<uint64_t, 8> opcode_deps_ff_mod3;
extern const std::array<uint64_t, 8> opcode_deps_81;
extern const std::array<uint64_t, 8> opcode_deps_81_mod3;
extern const std::array<uint64_t, 8> opcode_deps_8x;
extern const std::array<uint64_t, 8> opcode_deps_8x_mod3;
extern const std::array<uint64_t, 8> opcode_deps_d8;
extern const std::array<uint64_t, 8> opcode_deps_d8_mod3;
extern const std::array<uint64_t, 8> opcode_deps_d9;
extern const std::array<uint64_t, 64> opcode_deps_d9_mod3;
extern const std::array<uint64_t, 8> opcode_deps_da;
extern const std::array<uint64_t, 8> opcode_deps_da_mod3;
extern const std::array<uint64_t, 8> opcode_deps_db;
extern const std::array<uint64_t, 64> opcode_deps_db_mod3;
extern const std::array<uint64_t, 8> opcode_deps_dc;
extern const std::array<uint64_t, 8> opcode_deps_dc_mod3;
extern const std::array<uint64_t, 8> opcode_deps_dd;
extern const std::array<uint64_t, 8> opcode_deps_dd_mod3;
extern const std::array<uint64_t, 8> opcode_deps_de;
extern const std::array<uint64_t, 8> opcode_deps_de_mod3;
extern const std::array<uint64_t, 8> opcode_deps_df;
extern const std::array<uint64_t, 8> opcode_deps_df_mod3;

// Cycles charged by the model and not yet handed to the cycle accumulator.
extern int codegen_block_cycles;

// The installed model's operations.
extern void (*codegen_timing_start)();
extern void (*codegen_timing_prefix)(uint8_t prefix, uint32_t fetchdat);
extern void (*codegen_timing_opcode)(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
extern void (*codegen_timing_block_start)();
extern void (*codegen_timing_block_end)();
extern int (*codegen_timing_jump_cycles)();

// Register masks of an instruction (bit r for register r, 100h stack, 200h MMX unit).
// byte_op: the opcode byte is even, so register fields name byte registers.
int codegen_timing_written_mask(uint64_t deps, uint32_t fetchdat, bool byte_op);
int codegen_timing_read_mask(uint64_t deps, uint32_t fetchdat, bool byte_op, int op_32);
int codegen_timing_addr_mask(uint64_t deps, uint32_t fetchdat, int op_32);
// 1 when a ModRM memory operand has a displacement.
bool codegen_timing_has_displacement(uint32_t fetchdat, int op_32);
// Bytes of displacement and SIB of a ModRM memory operand.
int codegen_timing_disp_sib_length(uint32_t fetchdat, int op_32);

// Which of a model's timing tables an instruction uses.
enum codegen_timing_kind_t {
    TIMING_MAIN,  // one-byte opcodes
    TIMING_0F,    // 0F-escaped opcodes
    TIMING_X87,   // x87 escapes; escape holds D8h-DFh
    TIMING_GRP1,  // 80h-83h; group_op holds the opcode
    TIMING_SHIFT, // C0h, C1h, D0h-D3h
    TIMING_F6,
    TIMING_F7,
    TIMING_FF,
};

struct codegen_timing_sel_t {
    codegen_timing_kind_t kind;
    uint8_t escape;   // D8h-DFh for TIMING_X87
    uint8_t group_op; // opcode of a group instruction
    bool mod3;        // register form
    int index;
    const uint64_t *deps; // dependency table of the form
};

// Chooses the tables of an instruction. shift_cl: D2h and D3h use the by-CL dependencies.
codegen_timing_sel_t codegen_timing_select(uint8_t last_prefix, uint8_t opcode, uint32_t fetchdat,
                                           bool shift_cl);

// A model's timing table in its memory-form and register-form halves, built at compile time.
template <typename T, std::size_t N> struct timing_table_t {
    std::array<T, N> mem{}, reg{};
    constexpr void set(int a, int b, T v) { set(a, b, v, v); }
    constexpr void set(int a, int b, T m, T r)
    {
        for (int i = a; i <= b; i++) {
            mem[i] = m;
            reg[i] = r;
        }
    }
    constexpr const T *pick(bool mod3) const { return mod3 ? reg.data() : mem.data(); }
};

// The 486 and WinChip models share one algorithm on their own tables and state.
// Entry: up to 10000 a count; TIMING_SIZE_PAIR(16-bit, 32-bit); or one of the CPU's timing_* values.
constexpr uint64_t TIMING_SIZE_PAIR(int w, int d)
{
    return 0xFFFFFFFFFFFF0000ull | (uint64_t)(w & 0xFF) | ((uint64_t)(d & 0xFF) << 8);
}
enum : uint64_t {
    TIMING_RR = 0x100000000ull,
    TIMING_RM,
    TIMING_MR,
    TIMING_MM,
    TIMING_BNT,
    TIMING_INT,
};

struct codegen_timing_486_tables_t {
    timing_table_t<uint64_t, 256> main, t0f;
    std::array<uint64_t, 8> grp1;
    timing_table_t<uint64_t, 8> shift, f6, f7, ff;
    timing_table_t<uint64_t, 8> x87[8];
    std::array<uint64_t, 64> d9_reg, db_reg;
};

struct codegen_timing_486_state_t {
    int timing_count;
    uint8_t last_prefix;
    int regmask_modified;
};

int codegen_timing_486_decode(uint64_t entry, int op_32);
void codegen_timing_486_family_prefix(codegen_timing_486_state_t &st, const codegen_timing_486_tables_t &t,
                                      uint8_t prefix);
void codegen_timing_486_family_opcode(codegen_timing_486_state_t &st, const codegen_timing_486_tables_t &t,
                                      uint8_t opcode, uint32_t fetchdat, int op_32);
