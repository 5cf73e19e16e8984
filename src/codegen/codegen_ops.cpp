// The instruction dispatcher: prefixes, cycle charges, translators, and the call of the
// interpreter handler for every instruction without a translator.
#include "codegen/codegen_ops.h"

#include <array>

#include "codegen/codegen.h"
#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_link.h"
#include "codegen/codegen_ops_arith.h"
#include "codegen/codegen_ops_jump.h"
#include "codegen/codegen_ops_lazy.h"
#include "codegen/codegen_ops_more.h"
#include "codegen/codegen_ops_mov.h"
#include "codegen/codegen_ops_stack.h"
#include "codegen/codegen_ops_fpu_common.h"
#include "codegen/codegen_ops_mmx.h"
#include "codegen/codegen_timing_common.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"
#include "cpu/x86_ops_prefix.h"

// ---------------------------------------------------------------------------
// Translator tables: slot = opcode for 16-bit operand size, 0x100 | opcode for 32-bit. An
// empty slot leaves the instruction to a call of its interpreter handler.

namespace {

using recomp_table_t = std::array<recomp_op_t, 512>;

// Slots are picked later by (op_32 | opcode) & 0x1FF, so bit 8, the operand size, is what
// separates the two entries: op 89h fills 089h for 16-bit and 189h for 32-bit operands.
constexpr void set2(recomp_table_t &t, int op, recomp_op_t f16, recomp_op_t f32)
{
    t[size_t(op)] = f16;
    t[size_t(op | 0x100)] = f32;
}
// For opcodes where one translator serves both operand sizes. It still receives op_32, so it can
// tell the sizes apart itself.
constexpr void set(recomp_table_t &t, int op, recomp_op_t f) { set2(t, op, f, f); }

// --- Integer arithmetic and logic -------------------------------------------
constexpr void fill_arith(recomp_table_t &t)
{
// The six regular encodings of one ALU operation, at BASE + 0 to BASE + 5. For SUB, BASE 28h fills
// 28h to 2Dh. BASE + 6 and BASE + 7 are not touched, for they belong to other instructions such as
// the segment pushes and pops.
#define ALU_ROW(N, BASE)                                                                                              \
    set(t, BASE + 0, rop##N##_b_rmw);                                                                                 \
    set2(t, BASE + 1, rop##N##_w_rmw, rop##N##_l_rmw);                                                                \
    set(t, BASE + 2, rop##N##_b_rm);                                                                                  \
    set2(t, BASE + 3, rop##N##_w_rm, rop##N##_l_rm);                                                                  \
    set(t, BASE + 4, rop##N##_AL_imm);                                                                                \
    set2(t, BASE + 5, rop##N##_AX_imm, rop##N##_EAX_imm)
    ALU_ROW(ADD, 0x00);
    ALU_ROW(OR, 0x08);
    ALU_ROW(ADC, 0x10);
    ALU_ROW(SBB, 0x18);
    ALU_ROW(AND, 0x20);
    ALU_ROW(SUB, 0x28);
    ALU_ROW(XOR, 0x30);
    ALU_ROW(CMP, 0x38);
#undef ALU_ROW
    set(t, 0x80, rop80);
    set2(t, 0x81, rop81_w, rop81_l);
    set(t, 0x82, rop80);
    set2(t, 0x83, rop83_w, rop83_l);
    // The register number is the low three bits of the opcode, so one translator serves all eight
    // and takes the register from its opcode argument.
    for (int r = 0; r < 8; r++) {
        set2(t, 0x40 + r, ropINC_r16, ropINC_r32);
        set2(t, 0x48 + r, ropDEC_r16, ropDEC_r32);
    }
    set(t, 0xFE, ropINCDEC);
    set(t, 0x84, ropTEST_b_rm);
    set2(t, 0x85, ropTEST_w_rm, ropTEST_l_rm);
    set(t, 0xA8, ropTEST_AL_imm);
    set2(t, 0xA9, ropTEST_AX_imm, ropTEST_EAX_imm);
}

// --- Near transfers ---------------------------------------------------------
constexpr recomp_op_t jcc_8[16] = {ropJO_8, ropJNO_8, ropJB_8, ropJNB_8, ropJE_8, ropJNE_8, ropJBE_8, ropJNBE_8,
                                   ropJS_8, ropJNS_8, ropJP_8, ropJNP_8, ropJL_8, ropJNL_8, ropJLE_8, ropJNLE_8};
constexpr recomp_op_t jcc_16[16] = {ropJO_16, ropJNO_16, ropJB_16, ropJNB_16, ropJE_16, ropJNE_16,
                                    ropJBE_16, ropJNBE_16, ropJS_16, ropJNS_16, ropJP_16, ropJNP_16,
                                    ropJL_16, ropJNL_16, ropJLE_16, ropJNLE_16};
constexpr recomp_op_t jcc_32[16] = {ropJO_32, ropJNO_32, ropJB_32, ropJNB_32, ropJE_32, ropJNE_32,
                                    ropJBE_32, ropJNBE_32, ropJS_32, ropJNS_32, ropJP_32, ropJNP_32,
                                    ropJL_32, ropJNL_32, ropJLE_32, ropJNLE_32};
constexpr void fill_jump(recomp_table_t &t, recomp_table_t &t0f)
{
    // The condition is the low four bits in both maps: c = 4 (JE) fills 74h in the main table and
    // 84h in the 0Fh table.
    for (int c = 0; c < 16; c++) {
        set(t, 0x70 + c, jcc_8[c]);
        set2(t0f, 0x80 + c, jcc_16[c], jcc_32[c]);
    }
    set(t, 0xE0, ropLOOPNE);
    set(t, 0xE1, ropLOOPE);
    set(t, 0xE2, ropLOOP);
    set(t, 0xE3, ropJCXZ);
    set(t, 0xEB, ropJMP_r8);
    set2(t, 0xE9, ropJMP_r16, ropJMP_r32);
    set2(t, 0xE8, ropCALL_r16, ropCALL_r32);
    set2(t, 0xC3, ropRET_16, ropRET_32);
    set2(t, 0xC2, ropRET_imm_16, ropRET_imm_32);
    set2(t, 0xEA, ropJMP_far_16, ropJMP_far_32);
    set2(t, 0xCB, ropRETF_16, ropRETF_32);
    set2(t, 0xCA, ropRETF_imm_16, ropRETF_imm_32);
}

// --- Data moves -------------------------------------------------------------
constexpr void fill_mov(recomp_table_t &t, recomp_table_t &t0f)
{
    for (int r = 0; r < 8; r++) {
        set(t, 0xB0 + r, ropMOV_rb_imm);
        set2(t, 0xB8 + r, ropMOV_rw_imm, ropMOV_rl_imm);
    }
    set(t, 0x88, ropMOV_b_r);
    set2(t, 0x89, ropMOV_w_r, ropMOV_l_r);
    set(t, 0x8A, ropMOV_r_b);
    set2(t, 0x8B, ropMOV_r_w, ropMOV_r_l);
    set(t, 0xA0, ropMOV_AL_abs);
    set2(t, 0xA1, ropMOV_AX_abs, ropMOV_EAX_abs);
    set(t, 0xA2, ropMOV_abs_AL);
    set2(t, 0xA3, ropMOV_abs_AX, ropMOV_abs_EAX);
    set(t, 0xC6, ropMOV_b_imm);
    set2(t, 0xC7, ropMOV_w_imm, ropMOV_l_imm);
    set2(t, 0x8C, ropMOV_w_seg, ropMOV_l_seg);
    set(t, 0x8E, ropMOV_seg_w);
    set2(t0f, 0xB6, ropMOVZX_16_8, ropMOVZX_32_8);
    // The 16-bit slot stays null, so this form goes to its interpreter handler. The same holds for
    // BFh below.
    set2(t0f, 0xB7, nullptr, ropMOVZX_32_16);
    set2(t0f, 0xBE, ropMOVSX_16_8, ropMOVSX_32_8);
    set2(t0f, 0xBF, nullptr, ropMOVSX_32_16);
    set(t, 0x86, ropXCHG_8);
    set2(t, 0x87, ropXCHG_16, ropXCHG_32);
    // Starts at 1 because 90h, the exchange of AX with itself, is NOP and gets its own translator
    // in fill_misc.
    for (int r = 1; r < 8; r++)
        set2(t, 0x90 + r, ropXCHG_AX, ropXCHG_EAX);
    set(t, 0xD7, ropXLAT);
    set(t, 0xA4, ropMOVSB);
    set2(t, 0xA5, ropMOVSW, ropMOVSD);
    set(t, 0xAA, ropSTOSB);
    set2(t, 0xAB, ropSTOSW, ropSTOSD);
    set(t, 0xAC, ropLODSB);
    set2(t, 0xAD, ropLODSW, ropLODSD);
}

// --- Stack ------------------------------------------------------------------
constexpr void fill_stack(recomp_table_t &t)
{
    for (int r = 0; r < 8; r++) {
        set2(t, 0x50 + r, ropPUSH_r16, ropPUSH_r32);
        set2(t, 0x58 + r, ropPOP_r16, ropPOP_r32);
    }
    set2(t, 0x68, ropPUSH_imm_16, ropPUSH_imm_32);
    set2(t, 0x6A, ropPUSH_imm_16_8, ropPUSH_imm_32_8);
    set2(t, 0x8F, ropPOP_W, ropPOP_L);
}

// --- Shifts and rotates -----------------------------------------------------
constexpr void fill_shift(recomp_table_t &t, recomp_table_t &t0f)
{
    set(t, 0xC0, ropC0);
    set2(t, 0xC1, ropC1_w, ropC1_l);
    set(t, 0xD0, ropD0);
    set2(t, 0xD1, ropD1_w, ropD1_l);
    set(t, 0xD2, ropD2);
    set2(t, 0xD3, ropD3_w, ropD3_l);
    set2(t0f, 0xA4, ropSHLD_16_imm, ropSHLD_32_imm);
    set2(t0f, 0xAC, ropSHRD_16_imm, ropSHRD_32_imm);
}

// --- LEA, NOP, sign extensions, groups F6h, F7h and FFh, RDTSC ---------------
constexpr void fill_misc(recomp_table_t &t, recomp_table_t &t0f)
{
    set2(t0f, 0x31, ropRDTSC, ropRDTSC);
    set2(t, 0x8D, ropLEA_16, ropLEA_32);
    set(t, 0x90, ropNOP);
    set2(t, 0x98, ropCBW, ropCWDE);
    set2(t, 0x99, ropCWD, ropCDQ);
    set(t, 0xF6, ropF6);
    set2(t, 0xF7, ropF7_16, ropF7_32);
    set2(t, 0xFF, ropFF_16, ropFF_32);
}

// --- SETcc, CMOVcc and IMUL with a register destination ----------------------
constexpr void fill_cond(recomp_table_t &t, recomp_table_t &t0f)
{
    // One translator stands in all 16 slots of a group, so the condition has to come from the
    // opcode it is passed.
    for (int c = 0; c < 16; c++) {
        set(t0f, 0x90 + c, ropSETcc);
        set2(t0f, 0x40 + c, ropCMOV_w, ropCMOV_l); // left to the handler on CPUs without CMOVcc
    }
    set2(t0f, 0xAF, ropIMUL_w_rm, ropIMUL_l_rm);
    set2(t, 0x69, ropIMUL_w_iw, ropIMUL_l_il);
    set2(t, 0x6B, ropIMUL_w_ib, ropIMUL_l_ib);
}

// --- Flag instructions --------------------------------------------------------
constexpr void fill_flag(recomp_table_t &t)
{
    set(t, 0xF5, ropCMC);
    set(t, 0xF8, ropCLC);
    set(t, 0xF9, ropSTC);
    set(t, 0xFA, ropCLI);
    set(t, 0xFB, ropSTI);
    set(t, 0xFC, ropCLD);
    set(t, 0xFD, ropSTD);
}

// --- Segment-register pushes and loads, PUSHA, POPA, LEAVE, PUSHF -------------
constexpr void fill_seg_stack(recomp_table_t &t, recomp_table_t &t0f)
{
    set2(t, 0x06, ropPUSH_ES_16, ropPUSH_ES_32);
    set2(t, 0x0E, ropPUSH_CS_16, ropPUSH_CS_32);
    set2(t, 0x16, ropPUSH_SS_16, ropPUSH_SS_32);
    set2(t, 0x1E, ropPUSH_DS_16, ropPUSH_DS_32);
    set2(t0f, 0xA0, ropPUSH_FS_16, ropPUSH_FS_32);
    set2(t0f, 0xA8, ropPUSH_GS_16, ropPUSH_GS_32);
    // 17h (POP SS) gets no slot, so it reaches the handler fallback of codegen_generate_call,
    // which has a special call for loads of SS.
    set2(t, 0x07, ropPOP_ES_16, ropPOP_ES_32);
    set2(t, 0x1F, ropPOP_DS_16, ropPOP_DS_32);
    set2(t0f, 0xA1, ropPOP_FS_16, ropPOP_FS_32);
    set2(t0f, 0xA9, ropPOP_GS_16, ropPOP_GS_32);
    set2(t, 0xC4, ropLES_16, ropLES_32);
    set2(t, 0xC5, ropLDS_16, ropLDS_32);
    set2(t0f, 0xB2, ropLSS_16, ropLSS_32);
    set2(t0f, 0xB4, ropLFS_16, ropLFS_32);
    set2(t0f, 0xB5, ropLGS_16, ropLGS_32);
    set2(t, 0x60, ropPUSHA_16, ropPUSHA_32);
    set2(t, 0x61, ropPOPA_16, ropPOPA_32);
    set2(t, 0xC9, ropLEAVE_16, ropLEAVE_32);
    // Only the push has a slot. POPF (9Dh) goes through the handler fallback, where it also ends
    // the block.
    set2(t, 0x9C, ropPUSHF, ropPUSHFD);
}

// Both tables start out all null, so an opcode that no fill function names is left to its handler.
struct recomp_tables_t {
    recomp_table_t main{}, ext{};
};
// Runs during compilation, so the tables need no start-up initialisation and the fill functions
// must stay constexpr. A slot set twice keeps the later translator, which makes the order of the
// calls matter if two groups ever overlap.
constexpr recomp_tables_t recomp_tables = [] {
    recomp_tables_t t;
    fill_arith(t.main);
    fill_jump(t.main, t.ext);
    fill_mov(t.main, t.ext);
    fill_stack(t.main);
    fill_shift(t.main, t.ext);
    fill_misc(t.main, t.ext);
    fill_cond(t.main, t.ext);
    fill_flag(t.main);
    fill_seg_stack(t.main, t.ext);
    codegen_fill_mmx_slots(t.ext);
    return t;
}();

} // namespace

// Copied into a plain array, as the header declares it. The dispatcher compares pointers with
// recomp_opcodes and recomp_opcodes_0f to learn which map it is in, so each map must remain a
// single object.
const recomp_op_t recomp_opcodes[512] = {ROP_TABLE_512(recomp_tables.main)};
const recomp_op_t recomp_opcodes_0f[512] = {ROP_TABLE_512(recomp_tables.ext)};
// The x87 tables (recomp_opcodes_d8 .. df) are in codegen_ops_fpu.cpp and the 3DNow! table
// in codegen_ops_3dnow.cpp.

namespace {

// Both ends are included: {0x69, 0x69} is one opcode.
struct byte_range {
    int first, last;
};

// Turns the ranges into one byte per opcode, 1 inside a range and 0 elsewhere. An end above FFh
// would index past the array, which stops compilation when the result is constexpr.
template <std::size_t N> constexpr std::array<uint8_t, 256> modrm_table(const byte_range (&ranges)[N])
{
    std::array<uint8_t, 256> t{};
    for (const byte_range &r : ranges)
        for (int i = r.first; i <= r.last; i++)
            t[i] = 1;
    return t;
}

// Opcodes of the main map that are followed by a ModRM byte. The fallback forms an effective
// address only for opcodes marked here, so a wrong entry would make it read an immediate or the
// next instruction as ModRM.
constexpr byte_range modrm_ranges[] = {
    {0x00, 0x03}, {0x08, 0x0B}, {0x10, 0x13}, {0x18, 0x1B}, {0x20, 0x23}, {0x28, 0x2B}, {0x30, 0x33},
    {0x38, 0x3B}, {0x62, 0x63}, {0x69, 0x69}, {0x6B, 0x6B}, {0x80, 0x8F}, {0xC0, 0xC1}, {0xC4, 0xC7},
    {0xD0, 0xD3}, {0xD8, 0xDF}, {0xF6, 0xF7}, {0xFE, 0xFF},
};
// The same for the second byte of 0Fh opcodes.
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
// One translator table per escape byte, used for both address sizes, unlike the handler tables
// above. The translator sees the address size in op_32.
const recomp_op_t *const x87_recomp_tables[8] = {
    recomp_opcodes_d8, recomp_opcodes_d9, recomp_opcodes_da, recomp_opcodes_db,
    recomp_opcodes_dc, recomp_opcodes_dd, recomp_opcodes_de, recomp_opcodes_df,
};

// Bytes of ModRM, SIB and displacement from the ModRM byte in fetchdat bits 0-7.
int modrm_length(uint32_t fetchdat, uint32_t op_32)
{
    // Only the fields that decide the length are needed; reg has no influence on it.
    const int mod = (fetchdat >> 6) & 3, rm = fetchdat & 7;
    if (mod == 3)
        return 1;
    // Bit 9 of op_32 selects 32-bit addressing. With 16-bit addressing there is no SIB byte, and
    // mod 0 with rm 6 means a bare 16-bit displacement: 1 + 2 = 3 bytes.
    if (!(op_32 & 0x200)) {
        if (mod == 0)
            return rm == 6 ? 3 : 1;
        return mod == 1 ? 2 : 3;
    }
    // Without a SIB byte, mod 0 with rm 5 is a bare 32-bit displacement: 1 + 4 = 5 bytes.
    if (rm != 4) {
        if (mod == 0)
            return rm == 5 ? 5 : 1;
        return mod == 1 ? 2 : 5;
    }
    // rm 4 brings a SIB byte, which sits in bits 8-15 of fetchdat. With mod 0, a SIB base of 5
    // means a 32-bit displacement in place of the base: 1 + 1 + 4 = 6 bytes, otherwise 2.
    if (mod == 0)
        return ((fetchdat >> 8) & 7) == 5 ? 6 : 2;
    return mod == 1 ? 3 : 6;
}

// Picks the instructions before which the accumulated counts are flushed. The table is matched by
// pointer because the same byte means different things in each map; an opcode still in a REP table
// is never a branch here. FFh counts only for reg 2 to 5, its call and jump forms.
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

// Called once for each instruction that was translated or turned into a handler call, after its
// uops are written, so block->ins is the index of the current instruction until then. Reaching the
// limit ends the block.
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
// R16 is still defined from the table above. It takes the new R because a macro body is expanded
// where it is used, which is why R16 is undefined only after this table.
const uint8_t opcode_0f_modrm[256] = {
#define R(i) modrm_0f_data[i]
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R
#undef R16
};

// These values match no real decode state (op_ssegs is 0 or 1, op_ea_seg points at a segment), so
// the first handler call of a block stores all three registers instead of relying on what an
// earlier block left.
void codegen_generate_reset()
{
    last_op_32 = -1;
    last_op_ea_seg = nullptr;
    last_op_ssegs = -1;
}

// Works in stages: consume prefixes, record the instruction, charge its cycles, try a translator,
// and otherwise emit a call of the interpreter handler. The charges come before the translator,
// since its uops may leave the block.
void codegen_generate_call(uint8_t opcode, uint32_t fetchdat, uint32_t new_pc, uint32_t old_pc)
{
    codeblock_t *block = &codeblock[block_current];
    ir_data_t *ir = codegen_get_ir_data();
    const uint32_t cs = cpu_state.seg_cs.base;
    const x86_op_t *op_table = x86_dynarec_opcodes;
    const recomp_op_t *recomp_table = recomp_opcodes;
    uint32_t op_32 = uint32_t(use32);
    // Handler tables are indexed with both size bits (8 and 9), translator tables with the operand
    // size alone. With op_32 = 300h and opcode 89h, the handler slot is 389h and the translator
    // slot 189h.
    uint32_t opcode_mask = 0x3FF, recomp_mask = 0x1FF;
    int opcode_shift = 0;
    bool test_modrm = true;
    int pc_off = 0; // -1 after an x87 escape, where op_pc has moved past the ModRM byte
    uint32_t next_pc_3dnow = 0;
    uint32_t op_pc = new_pc;
    uint8_t b = opcode;
    bool lock = false;

    // DS is the default segment. op_ssegs = 0 says that no override was given, so the address
    // generators can tell an explicit DS prefix from the default.
    op_ea_seg = &cpu_state.seg_ds;
    op_ssegs = 0;
    if (!block->ins)
        block->calls = 0;
    codegen_timing_start();

    // Each round handles the byte in b and then loads the next one. A byte that is neither prefix
    // nor escape jumps out with op_pc just past it; 0Fh and the x87 escapes load one more byte and
    // stop, since that byte is an opcode whatever its value.
    for (;;) {
        bool ends_run = false, escape = false;
        switch (b) {
        case 0x26: op_ea_seg = &cpu_state.seg_es; op_ssegs = 1; break;
        case 0x2E: op_ea_seg = &cpu_state.seg_cs; op_ssegs = 1; break;
        case 0x36: op_ea_seg = &cpu_state.seg_ss; op_ssegs = 1; break;
        case 0x3E: op_ea_seg = &cpu_state.seg_ds; op_ssegs = 1; break;
        case 0x64: op_ea_seg = &cpu_state.seg_fs; op_ssegs = 1; break;
        case 0x65: op_ea_seg = &cpu_state.seg_gs; op_ssegs = 1; break;
        // Toggles against use32, not against op_32, so a repeated prefix counts once. With use32 =
        // 300h, 66h gives 200h, and a second 66h gives 200h again. The address-size bit is carried
        // over from op_32, so 66h and 67h combine in either order.
        case 0x66: op_32 = ((uint32_t(use32) & 0x100) | (op_32 & 0x200)) ^ 0x100; break;
        case 0x67: op_32 = ((uint32_t(use32) & 0x200) | (op_32 & 0x100)) ^ 0x200; break;
        case 0xF0: lock = true; break;
        // A REP prefix switches to its own handler table and drops the translators. A 0Fh or x87
        // escape after it replaces both tables again, so those instructions can still be
        // translated.
        case 0xF2: op_table = x86_dynarec_opcodes_REPNE; recomp_table = nullptr; break;
        case 0xF3: op_table = x86_dynarec_opcodes_REPE; recomp_table = nullptr; break;
        case 0x0F:
            op_table = x86_dynarec_opcodes_0f;
            recomp_table = recomp_opcodes_0f;
            ends_run = true;
            break;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            // The address size is settled here by the choice of table, so the masks below leave
            // bit 9 out of the index.
            op_table = *x87_tables[b - 0xD8][(op_32 & 0x200) ? 1 : 0];
            recomp_table = x87_recomp_tables[b - 0xD8];
            block->flags |= BLOCK_USES_FPU_STACK;
            pc_off = -1;
            test_modrm = false;
            // After the escape, b is the ModRM byte. D8h and DCh index their handlers by mod and
            // reg only: ModRM C1h becomes C1h >> 3 = 18h. The other escapes use the whole byte.
            opcode_mask = (b == 0xD8 || b == 0xDC) ? 0x1F : 0xFF;
            opcode_shift = (b == 0xD8 || b == 0xDC) ? 3 : 0;
            ends_run = escape = true;
            break;
        default:
            goto opcode_found;
        }
        const uint32_t f = codegen_fetch_l(cs + op_pc);
        codegen_timing_prefix(b, f);
        // The fetch leaves a page fault pending in abrt. Translation stops before the instruction
        // is recorded or counted.
        if (cpu_state.abrt)
            return;
        // Translators and the address code expect the ModRM byte in bits 0-7. After a normal
        // opcode that is the byte behind b; after an x87 escape it is b itself, so the word stays
        // unshifted.
        fetchdat = escape ? f : f >> 8;
        b = uint8_t(f);
        op_pc++;
        if (ends_run)
            break;
    }
opcode_found:
    // LOCK before an instruction that cannot take it (an x87 escape included) leaves it to the
    // invalid-opcode handler.
    const bool lock_invalid =
        lock && (pc_off != 0 || !x86_lock_allowed(op_table == x86_dynarec_opcodes_0f, b, uint8_t(fetchdat)));
    if (lock_invalid)
        recomp_table = nullptr;

    // Records the state before this instruction adds anything: wr_pos is where its uops begin, and
    // the last_op values are those left by earlier handler calls. The test keeps the index inside
    // the arrays.
    if (block->ins < CODEGEN_MAX_INSTRUCTIONS) {
        codegen_instructions[block->ins] = {cpu_state.oldpc, last_op_ssegs, last_op_ea_seg, uint32_t(last_op_32),
                                            ir->wr_pos, cpu_state.TOP};
        codegen_ops::flags_kind_at[block->ins] = codegen_ops::known_flags_kind();
    }

    codegen_timing_opcode(b, fetchdat, int(op_32), op_pc);
    codegen_accumulate(ACCREG_INS, 1);
    // Cycles are charged as a negative amount because the counter runs down. The sum is cleared at
    // once so that the next instruction does not charge it again.
    codegen_accumulate(ACCREG_CYCLES, -codegen_block_cycles);
    codegen_block_cycles = 0;

    if (is_branch(op_table, b, fetchdat)) {
        // With j = 3, the 3 extra cycles are charged and flushed, then 3 are put back as a pending
        // amount. Only a later flush writes the refund, so a path that leaves the block before it
        // keeps the charge.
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
        // A 3DNow! instruction carries its real opcode as a suffix behind ModRM, SIB and
        // displacement. With op_pc at the ModRM byte and a register operand, len is 1, the suffix
        // is at op_pc + 1 and the next instruction at op_pc + 2.
        const uint32_t len = uint32_t(modrm_length(fetchdat, op_32));
        const uint8_t suffix = uint8_t(codegen_fetch_l(cs + op_pc + len));
        // Without 3DNow! the escape's own handler raises #UD: its suffix handlers are not called.
        if (recomp_opcodes_3DNOW[suffix] && (cpu_features & CPU_FEATURE_3DNOW)) {
            op_table = x86_dynarec_opcodes_3DNOW;
            // The suffix alone selects the entry, so both masks cut off the size bits.
            opcode_mask = 0xFF;
            b = suffix;
            recomp_table = recomp_opcodes_3DNOW;
            recomp_mask = 0xFF;
            next_pc_3dnow = op_pc + len + 1;
        }
    }

    codegen_mark_code_present_multibyte(block, cs + old_pc, op_pc - old_pc - uint32_t(pc_off));

    // PAUSE (F3h 90h) and F2h 90h: the prefix has no form of its own there, the handler called
    // would be the NOP's.
    const bool rep = op_table == x86_dynarec_opcodes_REPE || op_table == x86_dynarec_opcodes_REPNE;
    if (rep && b == 0x90 && !lock && pc_off == 0 && !op_table[(op_32 | b) & 0x3FF] &&
        !recomp_slot_to_handler[0][(op_32 | b) & 0x1FF]) {
        // Finishes like a translated instruction: the offset is stored, noted as the block's known
        // end and counted.
        const uint32_t r = ropPAUSE(block, ir, b, fetchdat, op_32, op_pc);
        uop_MOV_IMM(ir, IREG_PC, r);
        codegen_link_end_known = true;
        codegen_link_end_pc = r;
        count_instruction(block);
        return;
    }

    if (recomp_table) {
        const recomp_op_t translator = recomp_table[(op_32 | b) & recomp_mask];
        // Only the main and 0Fh maps can be switched to their handlers; x87 and 3DNow! translators
        // are always tried.
        const bool to_handler = (recomp_table == recomp_opcodes || recomp_table == recomp_opcodes_0f) &&
                                recomp_slot_to_handler[recomp_table == recomp_opcodes_0f][(op_32 | b) & 0x1FF];
        if (translator && !to_handler) {
            const uint32_t r = translator(block, ir, b, fetchdat, op_32, op_pc);
            // A result of 0 means the translator declined, and control falls through to the
            // handler call below.
            if (r) {
                if (recomp_table == recomp_opcodes || recomp_table == recomp_opcodes_0f)
                    recomp_slot_translations[recomp_table == recomp_opcodes_0f][(op_32 | b) & 0x1FF]++;
                if (r != 0xFFFFFFFFu)
                    uop_MOV_IMM(ir, IREG_PC, r);
                // After FFFFFFFFh the translator has written IREG_PC itself, so the end is not a
                // known offset and codegen_link_end_pc must not be used.
                codegen_link_end_known = r != 0xFFFFFFFFu;
                codegen_link_end_pc = r;
                count_instruction(block);
                return;
            }
        }
    }

    // Interpreter-call fallback: where the block goes on is the handler's business.
    codegen_link_end_known = false;
    // Where the REP table has no entry, the prefix has no effect on the instruction and the plain
    // handler is called.
    if ((op_table == x86_dynarec_opcodes_REPNE || op_table == x86_dynarec_opcodes_REPE) &&
        !op_table[(op_32 | b) & 0x3FF])
        op_table = x86_dynarec_opcodes;
    const x86_op_t handler =
        lock_invalid ? &ILLEGAL : op_table[((uint32_t(b) >> opcode_shift) | op_32) & opcode_mask];

    // x87 opcodes count as having a ModRM byte because b is that byte. An opcode that kept its REP
    // table, or one refused for LOCK, gets no address here.
    const bool has_modrm = !lock_invalid && (!test_modrm || (op_table == x86_dynarec_opcodes && opcode_modrm[b]) ||
                                             (op_table == x86_dynarec_opcodes_0f && opcode_0f_modrm[b]) ||
                                             op_table == x86_dynarec_opcodes_3DNOW);
    if (has_modrm) {
        // POP r/m with an ESP-based address: the handler adds its own increment of ESP to the
        // address formed here, so the address is formed from ESP before the pop (offset 0).
        const int stack_offset = 0;
        cpu_state.mod = int8_t((fetchdat >> 6) & 3);
        cpu_state.reg = int8_t((fetchdat >> 3) & 7);
        cpu_state.rm = int8_t(fetchdat & 7);
        // Packs the three fields into one store: ModRM 4Eh (mod 1, reg 1, rm 6) gives 00010106h.
        uop_MOV_IMM(ir, IREG_RM_MOD_REG,
                    uint32_t(cpu_state.rm) | uint32_t(cpu_state.mod) << 8 | uint32_t(cpu_state.reg) << 16);
        // The address generators need op_pc at the ModRM byte, which an x87 escape has already
        // passed. The step back is undone after them, because the store of IREG_PC applies pc_off
        // again.
        op_pc += uint32_t(pc_off);
        if (cpu_state.mod != 3) {
            if (op_32 & 0x200)
                op_ea_seg = codegen_generate_ea_32_long(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc, stack_offset);
            else
                op_ea_seg = codegen_generate_ea_16_long(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc);
        }
        op_pc -= uint32_t(pc_off);
    }

    // Writes the pending counts out before the call, so the handler runs with this instruction
    // already charged.
    codegen_accumulate_flush(ir);
    // Handlers start from the same place in both cases. For D9h C1h at offset 100h, op_pc is 102h
    // and 101h is stored, the ModRM byte's offset, just as for a plain opcode with a register
    // operand.
    uop_MOV_IMM(ir, IREG_PC, op_table == x86_dynarec_opcodes_3DNOW ? next_pc_3dnow : op_pc + uint32_t(pc_off));
    uop_MOV_IMM(ir, IREG_OLDPC, old_pc);
    // These three stores are skipped when an earlier handler call in the block left the same
    // value. That holds only while the last_op variables are updated after each call and reset for
    // each block.
    if (int(op_32) != last_op_32)
        uop_MOV_IMM(ir, IREG_OP32, op_32);
    if (op_ea_seg != last_op_ea_seg)
        uop_MOV_PTR(ir, IREG_EA_SEG, op_ea_seg);
    if (op_ssegs != last_op_ssegs)
        uop_MOV_IMM(ir, IREG_SSEGS | IREG_SIZE_B, uint32_t(op_ssegs));
    uop_LOAD_FUNC_ARG_IMM(ir, 0, fetchdat);
    // MOV SS and POP SS run the instruction they shadow and return nonzero to end the block.
    const bool ss_load = !lock_invalid && op_table == x86_dynarec_opcodes &&
                         (b == 0x17 || (b == 0x8E && ((fetchdat >> 3) & 7) == 2));
    if (ss_load)
        uop_CALL_INSTRUCTION_FUNC_LINKED(ir, reinterpret_cast<void *>(handler));
    else
        uop_CALL_INSTRUCTION_FUNC(ir, reinterpret_cast<void *>(handler));
    // Marks the same 8 bytes from cpu_state.pc that count_instruction uses for codegen_endpc.
    codegen_mark_code_present_multibyte(block, cs + cpu_state.pc, 8);

    last_op_32 = int(op_32);
    last_op_ea_seg = op_ea_seg;
    last_op_ssegs = op_ssegs;
    // Whether a handler writes the lazy flags can depend on its operands (a shift count of 0,
    // a string count of 0): the flag kind seen now need not be the one the block meets later.
    codegen_flags_changed = 0;
    block->calls++;
    count_instruction(block);
    // POPF may set the trap flag when the block runs: it ends its block, so that the CPU loop
    // sees the flag after it as the interpreter does.
    if (op_table == x86_dynarec_opcodes && b == 0x9D)
        cpu_block_end = 1;
}
