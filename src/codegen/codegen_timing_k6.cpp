// The K6 cycle model: instructions become short lists of internal operations that the
// decoders hand to execution units on a timeline; an instruction costs how far it moves the
// timeline's completion time.
#include "codegen/codegen_timing_k6.h"

#include "core/log.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"

namespace {

// Each value is a bit position in k6_unit_t::uop_mask, so inserting or reordering entries means
// recomputing the hexadecimal masks in k6_units and k6_2_units. K6_UOP_LIMM is 14 and has no bit
// in either table, because decode_flush completes it without a unit.
enum {
    K6_UOP_ALU,
    K6_UOP_ALUX,
    K6_UOP_LOAD,
    K6_UOP_STORE,
    K6_UOP_FLOAD,
    K6_UOP_FSTORE,
    K6_UOP_MLOAD,
    K6_UOP_MSTORE,
    K6_UOP_FLOAT,
    K6_UOP_MEU,
    K6_UOP_MEU_SHIFT,
    K6_UOP_MEU_MUL,
    K6_UOP_3DNOW,
    K6_UOP_BRANCH,
    K6_UOP_LIMM,
};

// One internal operation. throughput is how many cycles the chosen unit stays busy, and
// decode_flush also starts a chained successor that many cycles later. A divide with 40 therefore
// blocks the floating-point unit from start to start + 40.
struct k6_uop_t {
    int type, throughput, latency;
};

// Short instructions can share a decode group with another short one, long ones get a group to
// themselves, and vector ones are split into groups of four operations with an extra decode cycle
// in front.
enum { DECODE_SHORT, DECODE_LONG, DECODE_VECTOR };

// An instruction as an ordered list of operations. Only the first nr_uops entries of uop are
// meaningful. Order matters, because every entry after the first is issued with an earliest start
// of -1 and so waits for its predecessor.
struct k6_op_t {
    int nr_uops;
    int decode_type;
    k6_uop_t uop[10];
};

// Builds an entry from an explicit list. All the users are constexpr objects, so a list longer
// than the ten slots of uop is rejected at compile time instead of overrunning the array.
constexpr k6_op_t op(int decode, std::initializer_list<k6_uop_t> u)
{
    k6_op_t o{};
    o.decode_type = decode;
    for (const k6_uop_t &x : u)
        o.uop[o.nr_uops++] = x;
    return o;
}
// Builds an entry of n identical operations, which still run as a chain; rep(V, 8, STORE) is eight
// stores, issued as two groups of four.
constexpr k6_op_t rep(int decode, int n, k6_uop_t u)
{
    k6_op_t o{};
    o.decode_type = decode;
    for (int i = 0; i < n; i++)
        o.uop[o.nr_uops++] = u;
    return o;
}

constexpr int S = DECODE_SHORT, L = DECODE_LONG, V = DECODE_VECTOR;
constexpr k6_uop_t ALU{K6_UOP_ALU, 1, 1}, ALUX{K6_UOP_ALUX, 1, 1}, LOAD{K6_UOP_LOAD, 1, 2},
    STORE{K6_UOP_STORE, 1, 1}, BRANCH{K6_UOP_BRANCH, 1, 1}, FLOAD{K6_UOP_FLOAD, 1, 2},
    FSTORE{K6_UOP_FSTORE, 1, 1}, FLOAT{K6_UOP_FLOAT, 2, 2};

// Entries for the short and long decoders. A short entry must hold at most two operations, since
// decode_instruction queues just uop[0] and uop[1] for it, and a long entry at most four. The
// zero-throughput ALU step in stos_op needs a unit but does not hold it for any cycles.
constexpr k6_op_t alu_op = op(S, {ALU}), alux_op = op(S, {ALUX}), load_op = op(S, {LOAD}),
                  store_op = op(S, {STORE}), load_alu_op = op(S, {LOAD, ALU}), load_alux_op = op(S, {LOAD, ALUX}),
                  alu_store_op = op(L, {LOAD, ALU, STORE}), alux_store_op = op(L, {LOAD, ALUX, STORE}),
                  pop_reg_op = op(S, {LOAD, ALU}), pop_mem_op = op(L, {LOAD, STORE, ALU}),
                  push_imm_op = op(L, {{K6_UOP_STORE, 1, 2}}), push_mem_op = op(L, {LOAD, STORE}),
                  push_seg_op = op(L, {LOAD, STORE}), mov_reg_seg_op = op(L, {LOAD}),
                  limm_op = op(S, {{K6_UOP_LIMM, 1, 1}}), branch_op = op(S, {BRANCH}),
                  loop_op = op(S, {ALU, BRANCH}), bswap_op = op(L, {ALU}), xchg_op = rep(L, 3, ALU),
                  movs_op = op(L, {LOAD, STORE, ALU, ALU}), stos_op = op(L, {{K6_UOP_ALU, 0, 0}, STORE}),
                  lods_op = op(L, {LOAD, ALU}), leave_op = op(L, {LOAD, ALU, ALU}), test_reg_op = op(L, {ALU}),
                  test_reg_b_op = op(L, {ALUX}), test_mem_imm_op = op(L, {LOAD, ALU}),
                  test_mem_imm_b_op = op(L, {LOAD, ALUX}), mmx_op = op(S, {{K6_UOP_MEU, 1, 1}}),
                  mmx_mul_op = op(S, {{K6_UOP_MEU_MUL, 1, 2}}), pmul_op = mmx_mul_op,
                  mmx_shift_op = op(S, {{K6_UOP_MEU_SHIFT, 1, 1}}), m3dn_op = op(S, {{K6_UOP_3DNOW, 1, 1}}),
                  load_mmx_op = op(S, {LOAD, {K6_UOP_MEU, 1, 1}}),
                  load_mmx_mul_op = op(S, {LOAD, {K6_UOP_MEU_MUL, 1, 2}}), pmul_mem_op = load_mmx_mul_op,
                  load_mmx_shift_op = op(S, {LOAD, {K6_UOP_MEU_SHIFT, 1, 1}}),
                  load_3dn_op = op(S, {LOAD, {K6_UOP_3DNOW, 1, 1}}), mload_op = op(S, {{K6_UOP_MLOAD, 1, 2}}),
                  mstore_op = op(S, {{K6_UOP_MSTORE, 1, 1}}), float_op = op(S, {FLOAT}),
                  fdiv_op = op(S, {{K6_UOP_FLOAT, 40, 40}}), fsin_op = op(S, {{K6_UOP_FLOAT, 62, 62}}),
                  fsqrt_op = op(S, {{K6_UOP_FLOAT, 41, 41}}), load_float_op = op(S, {FLOAD, FLOAT}),
                  fdiv_mem_op = op(S, {FLOAD, {K6_UOP_FLOAT, 40, 40}}), fstore_op = op(S, {FSTORE});

// Entries for the vector decoder. They may exceed four operations, as vector_int_op does with
// five, because decode_instruction flushes after every fourth one.
constexpr k6_op_t vector_alu1_op = op(V, {ALU}), vector_alu2_op = rep(V, 2, ALU), vector_alu3_op = rep(V, 3, ALU),
                  vector_alu6_op = rep(V, 6, ALU), vector_alux1_op = op(V, {ALUX}),
                  vector_alux3_op = rep(V, 3, ALUX), vector_alux6_op = rep(V, 3, ALUX),
                  vector_load_alu_op = op(V, {LOAD, ALU}), vector_load_alux_op = op(V, {LOAD, ALUX}),
                  vector_test_mem_op = op(V, {LOAD, ALU}), vector_test_mem_b_op = op(V, {LOAD, ALUX}),
                  vector_alu_store_op = op(V, {LOAD, ALU, STORE}), vector_alux_store_op = op(V, {LOAD, ALUX, STORE}),
                  vector_mul_op = rep(V, 2, ALUX), vector_mul_mem_op = op(V, {LOAD, ALUX, ALUX}),
                  vector_mul64_op = rep(V, 3, ALUX), vector_mul64_mem_op = op(V, {LOAD, ALUX, ALUX, ALUX}),
                  vector_div16_op = op(V, {{K6_UOP_ALUX, 10, 10}}),
                  vector_div16_mem_op = op(V, {LOAD, {K6_UOP_ALUX, 10, 10}}),
                  vector_div32_op = op(V, {{K6_UOP_ALUX, 18, 18}}),
                  vector_div32_mem_op = op(V, {LOAD, {K6_UOP_ALUX, 18, 18}}),
                  vector_bsx_op = op(V, {{K6_UOP_ALU, 10, 10}}), vector_cmpxchg_op = op(V, {LOAD, ALU, STORE}),
                  vector_cmpxchg_b_op = op(V, {LOAD, ALUX, STORE}), vector_setcc_reg_op = op(V, {ALUX, ALUX, ALU}),
                  vector_setcc_mem_op = op(V, {ALUX, ALUX, FSTORE}),
                  vector_lss_op = op(V, {LOAD, LOAD, {K6_UOP_ALU, 3, 3}}),
                  vector_mov_seg_mem_op = op(V, {LOAD, {K6_UOP_ALU, 3, 3}}),
                  vector_mov_seg_reg_op = op(V, {{K6_UOP_ALU, 3, 3}}), vector_mov_mem_seg_op = op(V, {LOAD, STORE}),
                  vector_push_mem_op = op(V, {STORE}), vector_pushf_op = op(V, {ALUX, STORE}),
                  vector_popf_op = op(V, {LOAD, {K6_UOP_ALUX, 17, 17}}),
                  vector_pusha_op = rep(V, 8, STORE), vector_popa_op = rep(V, 8, {K6_UOP_LOAD, 1, 1}),
                  vector_bound_op = op(V, {LOAD, LOAD, ALU, ALU}), vector_arpl_op = rep(V, 2, {K6_UOP_ALU, 3, 3}),
                  vector_enter_op = op(V, {{K6_UOP_STORE, 1, 2}, {K6_UOP_ALU, 10, 10}}),
                  vector_xlat_op = op(V, {ALU, LOAD}),
                  vector_xchg_mem_op = op(V, {{K6_UOP_LOAD, 1, 1}, STORE, ALU}),
                  vector_cmps_op = op(V, {LOAD, ALU, ALU}), vector_cmpsb_op = op(V, {LOAD, ALUX, ALU}),
                  vector_scas_op = op(V, {LOAD, ALU}), vector_scasb_op = op(V, {LOAD, ALU}),
                  vector_loop_op = op(V, {ALU, BRANCH}), vector_ret_op = op(V, {LOAD, BRANCH}),
                  vector_retf_op = op(V, {LOAD, {K6_UOP_ALU, 3, 3}, BRANCH}),
                  vector_call_far_op = op(V, {{K6_UOP_ALU, 3, 3}, STORE, BRANCH}),
                  vector_jmp_far_op = op(V, {{K6_UOP_ALU, 3, 3}, BRANCH}),
                  vector_int_op = op(V, {{K6_UOP_ALU, 20, 20}, STORE, STORE, STORE, BRANCH}),
                  vector_iret_op = op(V, {LOAD, LOAD, LOAD, {K6_UOP_ALU, 20, 20}, BRANCH}),
                  vector_in_op = op(V, {{K6_UOP_LOAD, 10, 11}}), vector_out_op = op(V, {{K6_UOP_STORE, 10, 10}}),
                  vector_ins_op = op(V, {{K6_UOP_LOAD, 10, 11}, STORE, ALU}),
                  vector_outs_op = op(V, {{K6_UOP_LOAD, 1, 1}, {K6_UOP_STORE, 10, 10}, ALU}),
                  vector_cli_sti_op = op(V, {{K6_UOP_ALU, 7, 7}}), vector_cpuid_op = op(V, {{K6_UOP_ALU, 22, 22}}),
                  vector_invd_op = op(V, {{K6_UOP_ALU, 1000, 1000}}),
                  vector_wbinvd_op = op(V, {{K6_UOP_ALU, 10000, 10000}}),
                  vector_emms_op = op(V, {{K6_UOP_ALU, 25, 25}}), vector_femms_op = op(V, {{K6_UOP_ALU, 6, 6}}),
                  vector_float_op = op(V, {FLOAT}), vector_float_l_op = op(V, {{K6_UOP_FLOAT, 50, 50}}),
                  vector_fldcw_op = op(V, {{K6_UOP_FLOAT, 8, 8}}), vector_flde_op = op(V, {FLOAD, FLOAD}),
                  vector_fste_op = op(V, {FLOAT, FSTORE, FSTORE});

using ptable256 = timing_table_t<const k6_op_t *, 256>;
using ptable8 = timing_table_t<const k6_op_t *, 8>;

// Lookup tables from opcode, 3DNow! suffix or ModRM reg field to an entry. A null pointer means no
// specific timing, and codegen_timing_k6_opcode then substitutes vector_alu1_op with no
// dependencies. x87 is indexed by the low three bits of the escape byte, so D8h is 0 and DFh is 7.
struct k6_tables_t {
    ptable256 main, t0f, t0f0f;
    ptable8 g80, g8x, shift_b, shift, f6, f7, ff;
    ptable8 x87[8];
    std::array<const k6_op_t *, 64> d9_reg, db_reg;
};

// Fills the tables from an all-null start, so whatever is not set here takes the default timing.
// Where set is given two entries, the first is for the memory form and the second for the register
// form. Only pointers are stored, which works because the entries they point to live as long as
// the program.
k6_tables_t make_tables()
{
    k6_tables_t t{};
    ptable256 &m = t.main;
    // Each row base covers six consecutive opcodes: base 28h fills 28h to 2Dh. Even offsets are
    // byte operations and use ALUX, odd ones use ALU. Only the two memory-destination forms write
    // back, which makes them load, operate, store on the long decoder.
    for (int row : {0x00, 0x08, 0x20, 0x28, 0x30}) {
        m.set(row, row, &alux_store_op, &alux_op);
        m.set(row + 1, row + 1, &alu_store_op, &alu_op);
        m.set(row + 2, row + 2, &load_alux_op, &alux_op);
        m.set(row + 3, row + 3, &load_alu_op, &alu_op);
        m.set(row + 4, row + 4, &alux_op);
        m.set(row + 5, row + 5, &alu_op);
    }
    // ADC and SBB have the same six-opcode layout but go through the vector decoder, so even their
    // register forms cannot pair with a neighbour.
    for (int row : {0x10, 0x18}) {
        m.set(row, row, &vector_alux_store_op, &vector_alux1_op);
        m.set(row + 1, row + 1, &vector_alu_store_op, &vector_alu1_op);
        m.set(row + 2, row + 2, &vector_load_alux_op, &vector_alux1_op);
        m.set(row + 3, row + 3, &vector_load_alu_op, &vector_alu1_op);
        m.set(row + 4, row + 4, &vector_alux1_op);
        m.set(row + 5, row + 5, &vector_alu1_op);
    }
    // CMP discards its result, so its memory-destination forms need no STORE and stay short,
    // unlike the rows above.
    m.set(0x38, 0x38, &load_alux_op, &alux_op);
    m.set(0x39, 0x39, &load_alu_op, &alu_op);
    m.set(0x3A, 0x3A, &load_alux_op, &alux_op);
    m.set(0x3B, 0x3B, &load_alu_op, &alu_op);
    m.set(0x3C, 0x3C, &alux_op);
    m.set(0x3D, 0x3D, &alu_op);
    for (int o : {0x06, 0x0E, 0x16, 0x1E})
        m.set(o, o, &push_seg_op);
    for (int o : {0x07, 0x17, 0x1F})
        m.set(o, o, &vector_mov_seg_mem_op);
    m.set(0x27, 0x27, &vector_alux1_op);
    m.set(0x2F, 0x2F, &vector_alux1_op);
    m.set(0x37, 0x37, &vector_alux6_op);
    m.set(0x3F, 0x3F, &vector_alux6_op);
    m.set(0x40, 0x4F, &alu_op);
    m.set(0x50, 0x57, &store_op);
    m.set(0x58, 0x5F, &pop_reg_op);
    m.set(0x60, 0x60, &vector_pusha_op);
    m.set(0x61, 0x61, &vector_popa_op);
    m.set(0x62, 0x62, &vector_bound_op);
    m.set(0x63, 0x63, &vector_arpl_op);
    m.set(0x68, 0x68, &push_imm_op);
    m.set(0x6A, 0x6A, &push_imm_op);
    m.set(0x69, 0x69, &vector_mul_op);
    m.set(0x6B, 0x6B, &vector_mul_op);
    m.set(0x6C, 0x6D, &vector_ins_op);
    m.set(0x6E, 0x6F, &vector_outs_op);
    m.set(0x70, 0x7F, &branch_op);
    m.set(0x84, 0x84, &vector_test_mem_b_op, &vector_alu1_op);
    m.set(0x85, 0x85, &vector_test_mem_op, &vector_alu1_op);
    m.set(0x86, 0x87, &vector_xchg_mem_op, &vector_alu3_op);
    m.set(0x88, 0x89, &store_op);
    m.set(0x8A, 0x8B, &load_op);
    m.set(0x8C, 0x8C, &vector_mov_mem_seg_op, &mov_reg_seg_op);
    // LEA reads no memory, yet it is charged as a STORE operation and so competes for the store
    // unit.
    m.set(0x8D, 0x8D, &store_op);
    m.set(0x8E, 0x8E, &vector_mov_seg_mem_op, &vector_mov_seg_reg_op);
    m.set(0x8F, 0x8F, &pop_mem_op, &pop_reg_op);
    // NOP uses the LIMM entry: it takes a decode position but no execution unit.
    m.set(0x90, 0x90, &limm_op);
    m.set(0x91, 0x97, &xchg_op);
    m.set(0x98, 0x99, &vector_alu1_op);
    m.set(0x9A, 0x9A, &vector_call_far_op);
    m.set(0x9B, 0x9B, &limm_op);
    m.set(0x9C, 0x9C, &vector_pushf_op);
    m.set(0x9D, 0x9D, &vector_popf_op);
    m.set(0x9E, 0x9F, &vector_alux1_op);
    m.set(0xA0, 0xA1, &load_op);
    m.set(0xA2, 0xA3, &store_op);
    m.set(0xA4, 0xA5, &movs_op);
    m.set(0xA6, 0xA6, &vector_cmpsb_op);
    m.set(0xA7, 0xA7, &vector_cmps_op);
    m.set(0xA8, 0xA8, &test_reg_b_op);
    m.set(0xA9, 0xA9, &test_reg_op);
    m.set(0xAA, 0xAB, &stos_op);
    m.set(0xAC, 0xAD, &lods_op);
    m.set(0xAE, 0xAE, &vector_scasb_op);
    m.set(0xAF, 0xAF, &vector_scas_op);
    m.set(0xB0, 0xBF, &limm_op);
    m.set(0xC2, 0xC3, &vector_ret_op);
    m.set(0xC4, 0xC5, &vector_lss_op);
    m.set(0xC6, 0xC7, &store_op);
    m.set(0xC8, 0xC8, &vector_enter_op);
    m.set(0xC9, 0xC9, &leave_op);
    m.set(0xCA, 0xCB, &vector_retf_op);
    m.set(0xCC, 0xCE, &vector_int_op);
    m.set(0xCF, 0xCF, &vector_iret_op);
    m.set(0xD4, 0xD4, &vector_alux6_op);
    m.set(0xD5, 0xD5, &vector_alux3_op);
    m.set(0xD6, 0xD6, &vector_alux1_op);
    m.set(0xD7, 0xD7, &vector_xlat_op);
    m.set(0xE0, 0xE1, &vector_loop_op);
    m.set(0xE3, 0xE3, &vector_loop_op);
    m.set(0xE2, 0xE2, &loop_op);
    m.set(0xE4, 0xE5, &vector_in_op);
    m.set(0xEC, 0xED, &vector_in_op);
    m.set(0xE6, 0xE7, &vector_out_op);
    m.set(0xEE, 0xEF, &vector_out_op);
    m.set(0xE8, 0xE8, &store_op);
    m.set(0xE9, 0xE9, &branch_op);
    m.set(0xEB, 0xEB, &branch_op);
    m.set(0xEA, 0xEA, &vector_jmp_far_op);
    m.set(0xF4, 0xF4, &vector_alux1_op);
    m.set(0xF5, 0xF5, &vector_alu2_op);
    m.set(0xF8, 0xF9, &vector_alu1_op);
    m.set(0xFC, 0xFD, &vector_alu1_op);
    m.set(0xFA, 0xFB, &vector_cli_sti_op);
    m.set(0xFE, 0xFE, &alux_store_op, &vector_alux1_op);

    ptable256 &z = t.t0f;
    // Naming std::pair in the first element is what lets the braced list deduce its type; the
    // remaining pairs convert to it. Both ends of each range are inclusive.
    for (auto [a, b] : {std::pair{0x00, 0x03}, {0x05, 0x06}, {0x20, 0x25}, {0x30, 0x32}})
        z.set(a, b, &vector_alu6_op);
    z.set(0x08, 0x08, &vector_invd_op);
    z.set(0x09, 0x09, &vector_wbinvd_op);
    // The register form is null on purpose of lookup: codegen_timing_k6_opcode gives it the
    // default entry.
    z.set(0x0D, 0x0D, &load_op, nullptr);
    z.set(0x0E, 0x0E, &vector_femms_op);
    z.set(0x0F, 0x0F, &load_3dn_op, &m3dn_op);
    for (auto [a, b] : {std::pair{0x60, 0x6B}, {0x74, 0x76}, {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xE0},
                        {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF}, {0xF8, 0xFA}, {0xFC, 0xFE}})
        z.set(a, b, &load_mmx_op, &mmx_op);
    z.set(0x6E, 0x6F, &mload_op, &mmx_op);
    z.set(0x7E, 0x7F, &mstore_op, &mmx_op);
    for (auto [a, b] : {std::pair{0x71, 0x73}, {0xD1, 0xD3}, {0xE1, 0xE2}, {0xF1, 0xF3}})
        z.set(a, b, &load_mmx_shift_op, &mmx_shift_op);
    z.set(0xD5, 0xD5, &load_mmx_mul_op, &mmx_mul_op);
    z.set(0xE5, 0xE5, &pmul_mem_op, &pmul_op);
    z.set(0xF5, 0xF5, &pmul_mem_op, &pmul_op);
    z.set(0x77, 0x77, &vector_emms_op);
    z.set(0x80, 0x8F, &branch_op);
    z.set(0x90, 0x9F, &vector_setcc_reg_op, &vector_setcc_mem_op);
    z.set(0xA0, 0xA0, &push_seg_op);
    z.set(0xA8, 0xA8, &push_seg_op);
    z.set(0xA1, 0xA1, &vector_mov_seg_mem_op);
    z.set(0xA9, 0xA9, &vector_mov_seg_mem_op);
    z.set(0xA2, 0xA2, &vector_cpuid_op);
    for (int o : {0xA3, 0xAB, 0xB3, 0xBA, 0xBB})
        z.set(o, o, &vector_load_alu_op, &vector_alu1_op);
    for (int o : {0xA4, 0xA5, 0xAC, 0xAD})
        z.set(o, o, &vector_alu_store_op, &vector_alu1_op);
    z.set(0xAF, 0xAF, &vector_mul_op);
    z.set(0xB0, 0xB0, &vector_cmpxchg_b_op);
    z.set(0xB1, 0xB1, &vector_cmpxchg_op);
    z.set(0xB2, 0xB2, &vector_lss_op);
    z.set(0xB4, 0xB5, &vector_lss_op);
    z.set(0xB6, 0xB6, &load_alux_op, &alux_op);
    z.set(0xBE, 0xBE, &load_alux_op, &alux_op);
    z.set(0xB7, 0xB7, &load_alu_op, &alu_op);
    z.set(0xBF, 0xBF, &load_alu_op, &alu_op);
    z.set(0xBC, 0xBD, &vector_bsx_op);
    z.set(0xC0, 0xC0, &vector_alux_store_op, &vector_alux1_op);
    z.set(0xC1, 0xC1, &vector_alu_store_op, &vector_alu1_op);
    z.set(0xC7, 0xC7, &vector_cmpxchg_op, nullptr);
    z.set(0xC8, 0xCF, &bswap_op);

    // Indexed by the 3DNow! suffix byte rather than by an opcode. Suffixes not listed stay null,
    // including 0, which read_3dnow_suffix returns when its fetch faults.
    for (int o : {0x0D, 0x1D, 0x90, 0x94, 0x96, 0x97, 0x9A, 0x9E, 0xA0, 0xA4, 0xAA, 0xAE, 0xB0})
        t.t0f0f.set(o, o, &load_3dn_op, &m3dn_op);
    for (int o : {0xA6, 0xA7, 0xB4, 0xB6, 0xB7})
        t.t0f0f.set(o, o, &load_mmx_mul_op, &mmx_mul_op);
    t.t0f0f.set(0xBF, 0xBF, &load_mmx_op, &mmx_op);

    t.g80.reg = {&alux_op, &alux_op, &alux_store_op, &alux_store_op, &alux_op, &alux_op, &alux_op, &alux_op};
    t.g80.mem = {&alux_store_op, &alux_store_op, &vector_alux_store_op, &vector_alux_store_op,
                 &alux_store_op, &alux_store_op, &alux_store_op, &alux_store_op};
    t.g8x.reg = {&alu_op, &alu_op, &alu_store_op, &alu_store_op, &alu_op, &alu_op, &alu_op, &alu_op};
    t.g8x.mem = {&alu_store_op, &alu_store_op, &vector_alu_store_op, &vector_alu_store_op,
                 &alu_store_op, &alu_store_op, &alu_store_op, &alu_store_op};
    // Indexed by the ModRM reg field. Fields 0 to 3 are the rotates, whose register forms need the
    // vector decoder; fields 4 to 7 are the shifts, whose register forms are short and can pair.
    // Memory forms are vector decoded in both cases.
    for (int i = 0; i < 8; i++) {
        t.shift_b.set(i, i, &vector_alux_store_op, i < 4 ? &vector_alux1_op : &alux_op);
        t.shift.set(i, i, &vector_alu_store_op, i < 4 ? &vector_alu1_op : &alu_op);
    }
    // Fields 4 and 5 are the multiplies, 6 and 7 the divides. The byte divide holds ALUX for 10
    // cycles, against 18 for the F7h group below.
    t.f6.reg = {&test_reg_b_op, nullptr, &alux_op, &alux_op, &vector_mul_op, &vector_mul_op,
                &vector_div16_op, &vector_div16_op};
    t.f6.mem = {&test_mem_imm_b_op, nullptr, &vector_alux_store_op, &vector_alux_store_op,
                &vector_mul_mem_op, &vector_mul_mem_op, &vector_div16_mem_op, &vector_div16_mem_op};
    t.f7.reg = {&test_reg_op, nullptr, &alu_op, &alu_op, &vector_mul64_op, &vector_mul64_op,
                &vector_div32_op, &vector_div32_op};
    t.f7.mem = {&test_mem_imm_op, nullptr, &vector_alu_store_op, &vector_alu_store_op,
                &vector_mul64_mem_op, &vector_mul64_mem_op, &vector_div32_mem_op, &vector_div32_mem_op};
    // Field order is INC, DEC, near CALL, far CALL, near JMP, far JMP, PUSH; field 7 has no entry
    // and falls back to the default.
    t.ff.reg = {&vector_alu1_op, &vector_alu1_op, &store_op, &vector_call_far_op, &branch_op,
                &vector_jmp_far_op, &vector_push_mem_op, nullptr};
    t.ff.mem = {&alu_store_op, &alu_store_op, &store_op, &vector_call_far_op, &branch_op,
                &vector_jmp_far_op, &push_mem_op, nullptr};

    // In the arithmetic escapes, fields 6 and 7 are the divides, which hold the floating-point
    // unit for 40 cycles instead of 2.
    const k6_op_t *fl = &float_op, *fd = &fdiv_op, *lf = &load_float_op, *fdm = &fdiv_mem_op;
    t.x87[0].reg = {fl, fl, fl, fl, fl, fl, fd, fd};
    t.x87[4].reg = {fl, fl, nullptr, nullptr, fl, fl, fd, fd};
    t.x87[6].reg = {fl, fl, nullptr, fl, fl, fl, fd, fd};
    for (int e : {0, 2, 4, 6})
        t.x87[e].mem = {lf, lf, lf, lf, lf, lf, fdm, fdm};
    // Fills lo to hi inclusive in one of the flat 64-entry tables; hi must stay below 64 because
    // the array index is not checked.
    auto set = [](std::array<const k6_op_t *, 64> &a, int lo, int hi, const k6_op_t *v) {
        for (int i = lo; i <= hi; i++)
            a[i] = v;
    };
    // Register forms of D9h need a slot for each ModRM value, since one reg field holds unrelated
    // instructions. The index is ModRM minus C0h: FSQRT is D9 FA, so it sits at 3Ah, next to the
    // sine entries at 3Bh and 3Eh.
    auto &d9 = t.d9_reg;
    for (auto [a, b] : {std::pair{0x00, 0x10}, {0x18, 0x21}, {0x24, 0x25}, {0x28, 0x2E}, {0x36, 0x37},
                        {0x3C, 0x3C}})
        set(d9, a, b, fl);
    for (auto [a, b] : {std::pair{0x30, 0x33}, {0x3B, 0x3B}, {0x3E, 0x3F}})
        set(d9, a, b, &fsin_op);
    set(d9, 0x38, 0x38, fd);
    set(d9, 0x3D, 0x3D, fd);
    set(d9, 0x3A, 0x3A, &fsqrt_op);
    const k6_op_t *fs = &fstore_op, *fll = &vector_float_l_op;
    t.x87[1].mem = {lf, nullptr, fs, fs, fll, &vector_fldcw_op, fll, &vector_float_op};
    t.x87[2].reg = {nullptr, nullptr, nullptr, nullptr, nullptr, fl, nullptr, nullptr};
    t.x87[3].mem = {lf, nullptr, fs, fs, nullptr, &vector_flde_op, nullptr, &vector_fste_op};
    set(t.db_reg, 0x21, 0x25, fl);
    t.x87[5].reg = {fl, nullptr, fl, fl, fl, fl, nullptr, nullptr};
    t.x87[5].mem = {lf, nullptr, fs, fs, fll, nullptr, fll, fll};
    t.x87[7].reg = {nullptr, nullptr, nullptr, nullptr, fl, nullptr, nullptr, nullptr};
    t.x87[7].mem = {lf, nullptr, fs, fs, nullptr, lf, fll, fs};
    return t;
}

// Filled once during static initialisation and read-only afterwards, so lookups need no setup
// call.
const k6_tables_t tables = make_tables();

// An execution unit: the operation types it accepts, one bit per type, and the first cycle at
// which it is free again.
struct k6_unit_t {
    int uop_mask;
    int first_available_cycle;
};

// The K6 has a separate unit for MMX work (E00h covers MEU, MEU_SHIFT and MEU_MUL) and none that
// accepts 3DNow!.
k6_unit_t k6_units[7] = {{0x03, 0}, {0x01, 0}, {0xE00, 0}, {0x100, 0}, {0x54, 0}, {0xA8, 0}, {0x2000, 0}};
// Here both integer units also accept MMX and 3DNow! work: 1E03h is bits 0, 1 and 9 to 12. Two
// such operations can start together unless they need the same shared multiplier, shifter or
// 3DNow! resource. Only the first unit accepts ALUX.
k6_unit_t k6_2_units[6] = {{0x1E03, 0}, {0x1E01, 0}, {0x100, 0}, {0x54, 0}, {0xA8, 0}, {0x2000, 0}};
// units and nr_units must change together, because decode_flush loops over nr_units entries. It
// also compares this pointer with k6_2_units to decide whether the shared resources apply.
k6_unit_t *units = k6_2_units;
int nr_units = 6;

// Positions on the block's timeline, in cycles: when the decoders are next free, when the latest
// group has completed, and when the last issued operation finished. Instruction costs are
// differences of last_complete_timestamp, which rises with every flush.
int decode_timestamp, last_complete_timestamp, last_uop_timestamp;
// Ring of completion times for the last six decode groups. next_opquad is the slot to be
// overwritten next, so once six groups have been issued it holds the oldest one.
int opquad_completion_timestamp[6], next_opquad;
// Cycle at which each general register, and each x87 stack position counted from the top, becomes
// available. Zero means nothing is pending.
int reg_available_timestamp[8], fpu_st_timestamp[8];
// The K6-2 has a single multiplier, shifter and 3DNow! resource behind its two integer units;
// these keep two such operations from overlapping even when both units are free.
int mul_first_available_cycle, shift_first_available_cycle, m3dnow_first_available_cycle;

// An operation waiting for issue. uop points into the static entries. An earliest_start of -1
// means start when the previous operation is done; other values, 0 included, are taken as a cycle
// number.
struct decode_slot_t {
    const k6_uop_t *uop;
    int earliest_start;
};
// The group being assembled. It carries over between calls: a lone short instruction stays here
// until a partner arrives, a long or vector instruction forces it out, or the block ends. Callers
// flush at four operations or fewer, which keeps within the eight slots.
struct {
    int nr_uops;
    decode_slot_t slot[8];
} decode_buffer;

// Count of prefix bytes seen for the current instruction, including a 0Fh escape;
// instruction_length adds it to the size.
int prefixes;
uint8_t last_prefix;

void buffer_add(const k6_uop_t *u, int earliest)
{
    decode_buffer.slot[decode_buffer.nr_uops++] = {u, earliest};
}

// Issues the buffered group to the execution units and moves the timeline on. It must not be
// called with an empty buffer, because each call uses a ring slot and adds at least one cycle. Two
// independent register ADDs at the start of a block take both integer units at cycle 0 and
// complete at 1, so the pair costs one cycle.
void decode_flush()
{
    // At most six groups can be in flight, so decoding waits until the group issued six flushes
    // ago has completed.
    if (decode_timestamp < opquad_completion_timestamp[next_opquad])
        decode_timestamp = opquad_completion_timestamp[next_opquad];
    const int decoder_cycle = decode_timestamp;
    // Chained operations must not begin before their group was decoded. This matters when a vector
    // instruction spans several groups, since the first operation of a later group has no start
    // time of its own and continues from last_uop_timestamp.
    if (last_uop_timestamp < decode_timestamp)
        last_uop_timestamp = decode_timestamp;
    int t = last_uop_timestamp;
    int max = 0;
    const bool k6_2 = units == k6_2_units;
    for (int n = 0; n < decode_buffer.nr_uops; n++) {
        const decode_slot_t &s = decode_buffer.slot[n];
        if (s.earliest_start != -1)
            t = s.earliest_start;
        const k6_uop_t &u = *s.uop;
        int best = -1, best_cycle = 99999;
        if (u.type != K6_UOP_LIMM) {
            // Picks the accepting unit that frees up first. The strict comparison gives ties to
            // the lower index, so an ALU operation takes the first integer unit when both are
            // free.
            for (int i = 0; i < nr_units; i++)
                if ((units[i].uop_mask & (1 << u.type)) && units[i].first_available_cycle < best_cycle) {
                    best = i;
                    best_cycle = units[i].first_available_cycle;
                }
        }
        if (best < 0) {
            // No unit: a LIMM, or a 3DNow! operation on a K6 without that unit; takes no time.
            if (u.type != K6_UOP_LIMM && !(u.type == K6_UOP_3DNOW && !k6_2)) {
                fatal("uop_run: can not find execution unit\n");
                return;
            }
            last_uop_timestamp = t;
            if (t > max)
                max = t;
            continue;
        }
        int e = t;
        int *resource = nullptr;
        // Being free is not enough on the K6-2: the operation also waits for the shared resource
        // behind the unit, and reserves it for the same period below.
        if (k6_2) {
            if (u.type == K6_UOP_MEU_MUL)
                resource = &mul_first_available_cycle;
            else if (u.type == K6_UOP_MEU_SHIFT)
                resource = &shift_first_available_cycle;
            else if (u.type == K6_UOP_3DNOW)
                resource = &m3dnow_first_available_cycle;
            if (resource && *resource > e)
                e = *resource;
        }
        // The start is the later of the unit becoming free and the operation being ready. A LOAD
        // followed by an ALU step from cycle 0 runs 0 to 1 and then 1 to 2, so the group completes
        // at 2.
        const int start = best_cycle > e ? best_cycle : e;
        units[best].first_available_cycle = start + u.throughput;
        if (resource)
            *resource = start + u.throughput;
        t = start + u.throughput;
        last_uop_timestamp = t;
        if (t > max)
            max = t;
    }
    // Completion always moves forward by at least one cycle. With the last completion at 10, a
    // group finishing at 8 is recorded as 11, which keeps every flush from costing zero or less.
    last_complete_timestamp = max > last_complete_timestamp ? max : last_complete_timestamp + 1;
    opquad_completion_timestamp[next_opquad] = last_complete_timestamp;
    next_opquad = (next_opquad + 1) % 6;
    // The decoders take one group per cycle, counted from when this group was accepted and not
    // from when it completed.
    decode_timestamp = decoder_cycle + 1;
    decode_buffer.nr_uops = 0;
}

// Length used only to choose a decoder. Displacement and immediate bytes are counted only for
// instructions with a memory operand. One prefix, opcode, ModRM, a 4-byte displacement and a
// 2-byte immediate give 1 + 2 + 2 + 4 = 9, too long for the short decoder.
int instruction_length(uint64_t d, uint32_t fetchdat, int op_32)
{
    if (!(d & DEPS_MODRM_MEM))
        return prefixes + 1;
    int len = prefixes + 2;
    if (d & DEPS_IMM8)
        len += 1;
    if (d & DEPS_IMM16_32)
        len += (op_32 & 0x100) ? 4 : 2;
    return len + codegen_timing_disp_sib_length(fetchdat, op_32);
}

// Moves the x87 availability times as the instruction moves the register stack. Pops and pushes
// must come before the writes, because the write flags refer to positions after the stack has
// moved. Vacated positions become 0, meaning available.
void fpu_move(int *ts, uint64_t d, uint32_t fetchdat, int when)
{
    if (d & DEPS_FPU_POP) {
        for (int i = 0; i < 7; i++)
            ts[i] = ts[i + 1];
        ts[7] = 0;
    }
    if (d & DEPS_FPU_POP2) {
        for (int i = 0; i < 6; i++)
            ts[i] = ts[i + 2];
        ts[6] = ts[7] = 0;
    }
    if (d & DEPS_FPU_PUSH) {
        for (int i = 7; i > 0; i--)
            ts[i] = ts[i - 1];
        ts[0] = 0;
    }
    if (d & DEPS_FPU_WRITE_ST0)
        ts[0] = when;
    if (d & DEPS_FPU_WRITE_ST1)
        ts[1] = when;
    if (d & DEPS_FPU_WRITE_STI) {
        // The ModRM byte numbers ST(i) before the pop, while ts has already been shifted. FADDP
        // ST(1) therefore stamps index 0, the new top; ST(0) with a pop gives -1, a register that
        // no longer exists, and is dropped.
        const int j = (int)(fetchdat & 7) - ((d & DEPS_FPU_POP) ? 1 : 0);
        if (j >= 0 && !(j == 0 && (d & DEPS_FPU_WRITE_ST0)) && !(j == 1 && (d & DEPS_FPU_WRITE_ST1)))
            ts[j] = when;
    }
}

// Places one instruction on the timeline: finds its start limit, picks a decoder, queues and
// flushes its operations, then records when its results are ready. The cost is not returned;
// codegen_timing_k6_opcode reads it from the change in last_complete_timestamp.
void decode_instruction(const k6_op_t *ins, uint64_t d, uint32_t fetchdat, int op_32, bool byte_op)
{
    const int len = instruction_length(d, fetchdat, op_32);
    const int written = codegen_timing_written_mask(d, fetchdat, byte_op);
    // Both the registers written and those forming the address can hold the instruction back. s
    // stays 0 when none of them is pending beyond the current decode cycle.
    const int m = written | codegen_timing_addr_mask(d, fetchdat, op_32);
    int s = 0;
    for (int r = 0; r < 8; r++)
        if ((m & (1 << r)) && reg_available_timestamp[r] > decode_timestamp)
            s = reg_available_timestamp[r];
    if ((d & (DEPS_FPU_READ_ST0 | DEPS_FPU_WRITE_ST0)) && fpu_st_timestamp[0] > decode_timestamp)
        s = fpu_st_timestamp[0];
    if ((d & (DEPS_FPU_READ_ST1 | DEPS_FPU_WRITE_ST1)) && fpu_st_timestamp[1] > decode_timestamp)
        s = fpu_st_timestamp[1];
    if ((d & (DEPS_FPU_WRITE_ST1 | DEPS_FPU_READ_STI)) && fpu_st_timestamp[fetchdat & 7] > decode_timestamp)
        s = fpu_st_timestamp[fetchdat & 7];

    // Long encodings do not fit the faster decoders: a short instruction of 8 bytes becomes long,
    // and a long one of 12 becomes vector. The else makes this a single step, so a short
    // instruction is never promoted to vector.
    int type = ins->decode_type;
    if (type == DECODE_SHORT && len > 7)
        type = DECODE_LONG;
    else if (type == DECODE_LONG && len > 11)
        type = DECODE_VECTOR;

    // The first short instruction only waits in the buffer and adds no cycles yet. The second
    // completes the pair and flushes both, so it carries the cost of the two.
    if (type == DECODE_SHORT) {
        const bool empty = decode_buffer.nr_uops == 0;
        buffer_add(&ins->uop[0], s);
        if (ins->nr_uops > 1)
            buffer_add(&ins->uop[1], -1);
        if (!empty)
            decode_flush();
    } else if (type == DECODE_LONG) {
        // A waiting short instruction is issued alone first, which preserves program order and
        // keeps it out of this instruction's group.
        if (decode_buffer.nr_uops)
            decode_flush();
        for (int i = 0; i < ins->nr_uops; i++)
            buffer_add(&ins->uop[i], i ? -1 : s);
        decode_flush();
    } else {
        if (decode_buffer.nr_uops)
            decode_flush();
        // Vector decoding costs one decoder cycle before its first group.
        decode_timestamp++;
        for (int i = 0; i < ins->nr_uops; i++) {
            buffer_add(&ins->uop[i], i ? -1 : s);
            if (decode_buffer.nr_uops == 4)
                decode_flush();
        }
        // When the count is a multiple of four, as with the eight stores of PUSHA, the loop has
        // already emptied the buffer; flushing again would charge a cycle for nothing.
        if (decode_buffer.nr_uops)
            decode_flush();
    }

    for (int r = 0; r < 8; r++)
        if (written & (1 << r))
            reg_available_timestamp[r] = last_complete_timestamp;
    fpu_move(fpu_st_timestamp, d, fetchdat, last_complete_timestamp);
}

// The 3DNow! suffix byte follows the ModRM byte and any displacement.
uint8_t read_3dnow_suffix(uint32_t fetchdat, int op_32, uint32_t op_pc)
{
    const uint32_t mod = (fetchdat >> 6) & 3, rm = fetchdat & 7;
    int skip = 0;
    // With 16-bit addressing there is no SIB byte, and mode 0 with rm 6 is a bare 16-bit
    // displacement.
    if (!(op_32 & 0x200)) {
        skip = mod == 1 ? 1 : mod == 2 ? 2 : (mod == 0 && rm == 6) ? 2 : 0;
    } else {
        // With 32-bit addressing, rm 4 adds a SIB byte whose low three bits replace rm as the
        // base. Base 5 in mode 0 means a 4-byte displacement. For mode 1 with rm 4, skip is 2 and
        // the suffix is read at op_pc + 3.
        int base = rm;
        if (rm == 4 && mod != 3) {
            skip = 1;
            base = (fetchdat >> 8) & 7;
        }
        if (mod == 1)
            skip += 1;
        else if (mod == 2)
            skip += 4;
        else if (mod == 0 && base == 5)
            skip += 4;
    }
    const uint8_t suffix = fastreadb(cpu_state.seg_cs.base + op_pc + skip + 1);
    // A faulting fetch leaves cpu_state.abrt set and yields 0, which has no table entry and so
    // selects the default timing.
    return cpu_state.abrt ? 0 : suffix;
}

} // namespace

// Restarts the timeline at cycle 0 for a new block. Both unit tables are cleared, so the result
// does not depend on which CPU is selected. decode_buffer is left alone, which relies on
// codegen_timing_k6_block_end having drained it.
void codegen_timing_k6_block_start()
{
    for (k6_unit_t &u : k6_units)
        u.first_available_cycle = 0;
    for (k6_unit_t &u : k6_2_units)
        u.first_available_cycle = 0;
    mul_first_available_cycle = shift_first_available_cycle = m3dnow_first_available_cycle = 0;
    decode_timestamp = last_complete_timestamp = 0;
    for (int &t : opquad_completion_timestamp)
        t = 0;
    next_opquad = 0;
    for (int i = 0; i < 8; i++)
        reg_available_timestamp[i] = fpu_st_timestamp[i] = 0;
}

// Selects the unit table and clears the prefix state, so it has to run before the prefixes of each
// instruction are reported. A null cpu_s or a type other than CPU_K6 gets the K6-2 units.
void codegen_timing_k6_start()
{
    if (cpu_s && cpu_s->cpu_type == CPU_K6) {
        units = k6_units;
        nr_units = 7;
    } else {
        units = k6_2_units;
        nr_units = 6;
    }
    last_prefix = 0;
    prefixes = 0;
}

// Prefixes delay the decoders by a cycle each, but 0Fh does not, being part of the opcode. Nothing
// is added to codegen_block_cycles here; the delay shows up through later flushes.
void codegen_timing_k6_prefix(uint8_t prefix, uint32_t)
{
    if (prefix != 0x0F)
        decode_timestamp++;
    last_prefix = prefix;
    prefixes++;
}

// Looks up the entry and dependency word, runs the instruction through decode_instruction, and
// charges the block for the movement of the completion time. A short instruction left waiting in
// the buffer is charged 0, and its cycles fall to whichever call flushes it.
void codegen_timing_k6_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc)
{
    const int before = last_complete_timestamp;
    const k6_tables_t &t = tables;
    codegen_timing_sel_t s = codegen_timing_select(last_prefix, opcode, fetchdat, false);
    const k6_op_t *const *tt = nullptr;
    switch (s.kind) {
    case TIMING_MAIN:
        tt = t.main.pick(s.mod3);
        break;
    case TIMING_0F:
        if (opcode == 0x0F) {
            // For 3DNow! the operation is named by the trailing suffix, so both the index and the
            // dependency table from the selection have to be replaced.
            s.index = read_3dnow_suffix(fetchdat, op_32, op_pc);
            s.deps = (s.mod3 ? opcode_deps_0f0f_mod3 : opcode_deps_0f0f).data();
            tt = t.t0f0f.pick(s.mod3);
        } else {
            tt = t.t0f.pick(s.mod3);
        }
        break;
    case TIMING_X87:
        // These two escapes use the flat 64-entry tables for register forms; the others are looked
        // up by escape number.
        if (s.mod3 && s.escape == 0xD9)
            tt = t.d9_reg.data();
        else if (s.mod3 && s.escape == 0xDB)
            tt = t.db_reg.data();
        else
            tt = t.x87[s.escape & 7].pick(s.mod3);
        break;
    case TIMING_GRP1:
        // All of 80h-83h take the byte-immediate dependency words here.
        s.deps = (s.mod3 ? opcode_deps_8x_mod3 : opcode_deps_8x).data();
        // 80h and 82h operate on bytes and 81h and 83h on words or doublewords, which decides
        // between the ALUX and ALU entries.
        tt = (s.group_op == 0x80 || s.group_op == 0x82 ? t.g80 : t.g8x).pick(s.mod3);
        break;
    case TIMING_SHIFT:
        // The low bit of the shift opcode is the operand size: D0h uses the byte table, D1h the
        // wider one.
        tt = ((s.group_op & 1) ? t.shift : t.shift_b).pick(s.mod3);
        break;
    case TIMING_F6:
        tt = t.f6.pick(s.mod3);
        break;
    case TIMING_F7:
        tt = t.f7.pick(s.mod3);
        break;
    case TIMING_FF:
        tt = t.ff.pick(s.mod3);
        break;
    }
    const k6_op_t *ins = tt[s.index];
    uint64_t d = s.deps[s.index];
    // Without an entry the dependency word is dropped too, so the instruction neither waits for
    // nor marks any register through it and is sized as having no memory operand.
    if (!ins) {
        ins = &vector_alu1_op;
        d = 0;
    }
    decode_instruction(ins, d, fetchdat, op_32, !(opcode & 1));
    codegen_block_cycles += last_complete_timestamp - before;
}

// Issues a short instruction still waiting for a partner and charges it to this block. Without
// this its cost would be lost here and it would pair with the first instruction of the next block.
void codegen_timing_k6_block_end()
{
    if (decode_buffer.nr_uops) {
        const int before = last_complete_timestamp;
        decode_flush();
        codegen_block_cycles += last_complete_timestamp - before;
    }
}

// Extra cycles for leaving the block at this point: a waiting instruction would cost at least 1
// when flushed. It only reports that minimum and leaves the buffer untouched, so code after the
// jump can still pair with it.
int codegen_timing_k6_jump_cycles()
{
    return decode_buffer.nr_uops ? 1 : 0;
}

// The initialisers are positional, so their order must follow the fields of codegen_timing_t.
const codegen_timing_t codegen_timing_k6 = {
    codegen_timing_k6_start,       codegen_timing_k6_prefix,    codegen_timing_k6_opcode,
    codegen_timing_k6_block_start, codegen_timing_k6_block_end, codegen_timing_k6_jump_cycles,
};
