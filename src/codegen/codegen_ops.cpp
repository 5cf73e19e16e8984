// The instruction dispatcher: prefixes, cycle charges, translators, and the call of the
// interpreter handler for every instruction without a translator.
#include "codegen/codegen_ops.h"

#include <array>

#include "codegen/codegen.h"
#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_ops_fpu_common.h"
#include "codegen/codegen_ops_mmx.h"
#include "codegen/codegen_timing_common.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"

// The translators are still to come: every slot is empty, so every instruction runs as a
// call of its interpreter handler.
const recomp_op_t recomp_opcodes[512] = {};
// The x87, MMX and 3DNow! translators.
constexpr std::array<recomp_op_t, 512> fp_0f_slots()
{
    std::array<recomp_op_t, 512> t{};
    codegen_fill_mmx_slots(t);
    return t;
}
constexpr std::array<recomp_op_t, 512> recomp_0f_slots = fp_0f_slots();
const recomp_op_t recomp_opcodes_0f[512] = {ROP_TABLE_512(recomp_0f_slots)};
// The x87 tables (recomp_opcodes_d8 .. df) are in codegen_ops_fpu.cpp and the 3DNow! table
// in codegen_ops_3dnow.cpp.

namespace {

struct byte_range {
    int first, last;
};

template <std::size_t N> constexpr std::array<uint8_t, 256> modrm_table(const byte_range (&ranges)[N])
{
    std::array<uint8_t, 256> t{};
    for (const byte_range &r : ranges)
        for (int i = r.first; i <= r.last; i++)
            t[i] = 1;
    return t;
}

constexpr byte_range modrm_ranges[] = {
    {0x00, 0x03}, {0x08, 0x0B}, {0x10, 0x13}, {0x18, 0x1B}, {0x20, 0x23}, {0x28, 0x2B}, {0x30, 0x33},
    {0x38, 0x3B}, {0x62, 0x63}, {0x69, 0x69}, {0x6B, 0x6B}, {0x80, 0x8F}, {0xC0, 0xC1}, {0xC4, 0xC7},
    {0xD0, 0xD3}, {0xD8, 0xDF}, {0xF6, 0xF7}, {0xFE, 0xFF},
};
constexpr byte_range modrm_0f_ranges[] = {
    {0x00, 0x03}, {0x0D, 0x0D}, {0x0F, 0x0F}, {0x18, 0x25}, {0x40, 0x4F}, {0x60, 0x6B}, {0x6E, 0x6F},
    {0x71, 0x76}, {0x7E, 0x7F}, {0x90, 0x9F}, {0xA3, 0xA5}, {0xAB, 0xAD}, {0xAF, 0xB7}, {0xBA, 0xC1},
    {0xC7, 0xC7}, {0xD1, 0xD3}, {0xD5, 0xD5}, {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xDF}, {0xE1, 0xE2},
    {0xE5, 0xE5}, {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF}, {0xF1, 0xF3}, {0xF5, 0xF5}, {0xF8, 0xFA},
    {0xFC, 0xFE},
};
constexpr std::array<uint8_t, 256> modrm_data = modrm_table(modrm_ranges);
constexpr std::array<uint8_t, 256> modrm_0f_data = modrm_table(modrm_0f_ranges);

// Escape tables by escape byte - D8h, for 16-bit and 32-bit addressing.
const x86_op_t *const *const x87_tables[8][2] = {
    {&x86_dynarec_opcodes_d8_a16, &x86_dynarec_opcodes_d8_a32}, {&x86_dynarec_opcodes_d9_a16, &x86_dynarec_opcodes_d9_a32},
    {&x86_dynarec_opcodes_da_a16, &x86_dynarec_opcodes_da_a32}, {&x86_dynarec_opcodes_db_a16, &x86_dynarec_opcodes_db_a32},
    {&x86_dynarec_opcodes_dc_a16, &x86_dynarec_opcodes_dc_a32}, {&x86_dynarec_opcodes_dd_a16, &x86_dynarec_opcodes_dd_a32},
    {&x86_dynarec_opcodes_de_a16, &x86_dynarec_opcodes_de_a32}, {&x86_dynarec_opcodes_df_a16, &x86_dynarec_opcodes_df_a32},
};
const recomp_op_t *const x87_recomp_tables[8] = {
    recomp_opcodes_d8, recomp_opcodes_d9, recomp_opcodes_da, recomp_opcodes_db,
    recomp_opcodes_dc, recomp_opcodes_dd, recomp_opcodes_de, recomp_opcodes_df,
};

// Bytes of ModRM, SIB and displacement from the ModRM byte in fetchdat bits 0-7.
int modrm_length(uint32_t fetchdat, uint32_t op_32)
{
    const int mod = (fetchdat >> 6) & 3, rm = fetchdat & 7;
    if (mod == 3)
        return 1;
    if (!(op_32 & 0x200)) {
        if (mod == 0)
            return rm == 6 ? 3 : 1;
        return mod == 1 ? 2 : 3;
    }
    if (rm != 4) {
        if (mod == 0)
            return rm == 5 ? 5 : 1;
        return mod == 1 ? 2 : 5;
    }
    if (mod == 0)
        return ((fetchdat >> 8) & 7) == 5 ? 6 : 2;
    return mod == 1 ? 3 : 6;
}

bool is_branch(const x86_op_t *table, uint8_t b, uint32_t fetchdat)
{
    if (table == x86_dynarec_opcodes) {
        if ((b >= 0x70 && b <= 0x7F) || (b >= 0xE0 && b <= 0xE3) || (b >= 0xE8 && b <= 0xEB) ||
            (b >= 0xCC && b <= 0xCF) || b == 0xCA || b == 0xCB || b == 0xC2)
            return true;
        const int reg = (fetchdat >> 3) & 7;
        return b == 0xFF && reg >= 2 && reg <= 5;
    }
    return table == x86_dynarec_opcodes_0f && b >= 0x80 && b <= 0x8F;
}

void count_instruction(codeblock_t *block)
{
    codegen_endpc = cpu_state.seg_cs.base + cpu_state.pc + 8;
    if (++block->ins >= CODEGEN_MAX_INSTRUCTIONS)
        cpu_block_end = 1;
}

} // namespace

const uint8_t opcode_modrm[256] = {
#define R(i) modrm_data[i]
#define R16(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7), R(i + 8), R(i + 9), \
    R(i + 10), R(i + 11), R(i + 12), R(i + 13), R(i + 14), R(i + 15)
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R
};
const uint8_t opcode_0f_modrm[256] = {
#define R(i) modrm_0f_data[i]
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R
#undef R16
};

x86seg_t *op_ea_seg;
int op_ssegs;
int last_op_32 = -1;
x86seg_t *last_op_ea_seg;
int last_op_ssegs = -1;
codegen_instruction_t codegen_instructions[CODEGEN_MAX_INSTRUCTIONS];

uint32_t codegen_fetch_l(uint32_t a) { return fastreadl(a); }

void codegen_generate_reset()
{
    last_op_32 = -1;
    last_op_ea_seg = nullptr;
    last_op_ssegs = -1;
}

void codegen_generate_call(uint8_t opcode, uint32_t fetchdat, uint32_t new_pc, uint32_t old_pc)
{
    codeblock_t *block = &codeblock[block_current];
    ir_data_t *ir = codegen_get_ir_data();
    const uint32_t cs = cpu_state.seg_cs.base;
    const x86_op_t *op_table = x86_dynarec_opcodes;
    const recomp_op_t *recomp_table = recomp_opcodes;
    uint32_t op_32 = uint32_t(use32);
    uint32_t opcode_mask = 0x3FF, recomp_mask = 0x1FF;
    int opcode_shift = 0;
    bool test_modrm = true;
    int pc_off = 0; // -1 after an x87 escape, where op_pc has moved past the ModRM byte
    uint32_t next_pc_3dnow = 0;
    uint32_t op_pc = new_pc;
    uint8_t b = opcode;

    op_ea_seg = &cpu_state.seg_ds;
    op_ssegs = 0;
    codegen_timing_start();

    for (;;) {
        bool ends_run = false, escape = false;
        switch (b) {
        case 0x26: op_ea_seg = &cpu_state.seg_es; op_ssegs = 1; break;
        case 0x2E: op_ea_seg = &cpu_state.seg_cs; op_ssegs = 1; break;
        case 0x36: op_ea_seg = &cpu_state.seg_ss; op_ssegs = 1; break;
        case 0x3E: op_ea_seg = &cpu_state.seg_ds; op_ssegs = 1; break;
        case 0x64: op_ea_seg = &cpu_state.seg_fs; op_ssegs = 1; break;
        case 0x65: op_ea_seg = &cpu_state.seg_gs; op_ssegs = 1; break;
        case 0x66: op_32 = ((uint32_t(use32) & 0x100) | (op_32 & 0x200)) ^ 0x100; break;
        case 0x67: op_32 = ((uint32_t(use32) & 0x200) | (op_32 & 0x100)) ^ 0x200; break;
        case 0xF0: break;
        case 0xF2: op_table = x86_dynarec_opcodes_REPNE; recomp_table = nullptr; break;
        case 0xF3: op_table = x86_dynarec_opcodes_REPE; recomp_table = nullptr; break;
        case 0x0F:
            op_table = x86_dynarec_opcodes_0f;
            recomp_table = recomp_opcodes_0f;
            ends_run = true;
            break;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            op_table = *x87_tables[b - 0xD8][(op_32 & 0x200) ? 1 : 0];
            recomp_table = x87_recomp_tables[b - 0xD8];
            block->flags |= BLOCK_USES_FPU_STACK;
            pc_off = -1;
            test_modrm = false;
            opcode_mask = (b == 0xD8 || b == 0xDC) ? 0x1F : 0xFF;
            opcode_shift = (b == 0xD8 || b == 0xDC) ? 3 : 0;
            ends_run = escape = true;
            break;
        default:
            goto opcode_found;
        }
        const uint32_t f = codegen_fetch_l(cs + op_pc);
        codegen_timing_prefix(b, f);
        if (cpu_state.abrt)
            return;
        fetchdat = escape ? f : f >> 8;
        b = uint8_t(f);
        op_pc++;
        if (ends_run)
            break;
    }
opcode_found:

    if (block->ins < CODEGEN_MAX_INSTRUCTIONS)
        codegen_instructions[block->ins] = {cpu_state.oldpc, last_op_ssegs, last_op_ea_seg, uint32_t(last_op_32),
                                            ir->wr_pos, cpu_state.TOP};

    codegen_timing_opcode(b, fetchdat, int(op_32), op_pc);
    codegen_accumulate(ACCREG_INS, 1);
    codegen_accumulate(ACCREG_CYCLES, -codegen_block_cycles);
    codegen_block_cycles = 0;

    if (is_branch(op_table, b, fetchdat)) {
        const int j = codegen_timing_jump_cycles();
        if (j) {
            codegen_accumulate(ACCREG_CYCLES, -j);
            codegen_accumulate_flush(ir);
            codegen_accumulate(ACCREG_CYCLES, j);
        } else {
            codegen_accumulate_flush(ir);
        }
    }

    if (b == 0x0F && op_table == x86_dynarec_opcodes_0f) {
        const uint32_t len = uint32_t(modrm_length(fetchdat, op_32));
        const uint8_t suffix = uint8_t(codegen_fetch_l(cs + op_pc + len));
        // Without 3DNow! the escape's own handler raises #UD: its suffix handlers are not called.
        if (recomp_opcodes_3DNOW[suffix] && (cpu_features & CPU_FEATURE_3DNOW)) {
            op_table = x86_dynarec_opcodes_3DNOW;
            opcode_mask = 0xFF;
            b = suffix;
            recomp_table = recomp_opcodes_3DNOW;
            recomp_mask = 0xFF;
            next_pc_3dnow = op_pc + len + 1;
        }
    }

    codegen_mark_code_present_multibyte(block, cs + old_pc, op_pc - old_pc - uint32_t(pc_off));

    if (recomp_table) {
        const recomp_op_t translator = recomp_table[(op_32 | b) & recomp_mask];
        if (translator) {
            const uint32_t r = translator(block, ir, b, fetchdat, op_32, op_pc);
            if (r) {
                if (r != 0xFFFFFFFFu)
                    uop_MOV_IMM(ir, IREG_PC, r);
                count_instruction(block);
                return;
            }
        }
    }

    // Interpreter-call fallback.
    if ((op_table == x86_dynarec_opcodes_REPNE || op_table == x86_dynarec_opcodes_REPE) &&
        !op_table[(op_32 | b) & 0x3FF])
        op_table = x86_dynarec_opcodes;
    const x86_op_t handler = op_table[((uint32_t(b) >> opcode_shift) | op_32) & opcode_mask];

    const bool has_modrm = !test_modrm || (op_table == x86_dynarec_opcodes && opcode_modrm[b]) ||
                           (op_table == x86_dynarec_opcodes_0f && opcode_0f_modrm[b]) ||
                           op_table == x86_dynarec_opcodes_3DNOW;
    if (has_modrm) {
        // POP r/m with an ESP-based address: the handler adds its own increment of ESP to the
        // address formed here, so the address is formed from ESP before the pop (offset 0).
        const int stack_offset = 0;
        cpu_state.mod = int8_t((fetchdat >> 6) & 3);
        cpu_state.reg = int8_t((fetchdat >> 3) & 7);
        cpu_state.rm = int8_t(fetchdat & 7);
        uop_MOV_IMM(ir, IREG_RM_MOD_REG,
                    uint32_t(cpu_state.rm) | uint32_t(cpu_state.mod) << 8 | uint32_t(cpu_state.reg) << 16);
        op_pc += uint32_t(pc_off);
        if (cpu_state.mod != 3) {
            if (op_32 & 0x200)
                op_ea_seg = codegen_generate_ea_32_long(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc, stack_offset);
            else
                op_ea_seg = codegen_generate_ea_16_long(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc);
        }
        op_pc -= uint32_t(pc_off);
    }

    codegen_accumulate_flush(ir);
    uop_MOV_IMM(ir, IREG_PC, op_table == x86_dynarec_opcodes_3DNOW ? next_pc_3dnow : op_pc + uint32_t(pc_off));
    uop_MOV_IMM(ir, IREG_OLDPC, old_pc);
    if (int(op_32) != last_op_32)
        uop_MOV_IMM(ir, IREG_OP32, op_32);
    if (op_ea_seg != last_op_ea_seg)
        uop_MOV_PTR(ir, IREG_EA_SEG, op_ea_seg);
    if (op_ssegs != last_op_ssegs)
        uop_MOV_IMM(ir, IREG_SSEGS | IREG_SIZE_B, uint32_t(op_ssegs));
    uop_LOAD_FUNC_ARG_IMM(ir, 0, fetchdat);
    uop_CALL_INSTRUCTION_FUNC(ir, reinterpret_cast<void *>(handler));
    codegen_mark_code_present_multibyte(block, cs + cpu_state.pc, 8);

    last_op_32 = int(op_32);
    last_op_ea_seg = op_ea_seg;
    last_op_ssegs = op_ssegs;
    count_instruction(block);
    // POPF may set the trap flag when the block runs: it ends its block, so that the CPU loop
    // sees the flag after it as the interpreter does.
    if (op_table == x86_dynarec_opcodes && b == 0x9D)
        cpu_block_end = 1;
}
