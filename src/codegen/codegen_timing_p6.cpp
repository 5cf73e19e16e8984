// The P6 cycle model: 4-1-1 decoding from a 16-byte fetch window, a renaming stage of three
// operations per cycle and execution units behind five issue ports.
#include "codegen/codegen_timing_p6.h"

#include "core/log.h"
#include "cpu/cpu.h"

// Estimates how many cycles a translated block takes by replaying its instructions as lists of
// micro-operations. Constant lists are built at compile time, and static tables map opcodes to
// them. The opcode handler picks a list, works out when its registers allow a start and puts it in
// a shared decode buffer. A flush hands that buffer to the execution units and moves clocks kept
// in file-level variables; growth of the completion clock is added to codegen_block_cycles. Calls
// must come as block start, then start, prefixes and opcode per instruction, then block end, which
// charges what is still buffered.
const int nr_units = 9;
// port_last_timestamps and its reset loop in codegen_timing_p6_block_start use the literal 5, so a
// change here must be made there too.
const int nr_ports = 5;

namespace {

// The values are bit positions in p6_unit_t::uop_mask, so inserting or reordering entries changes
// which unit takes which type. P6_UOP_ALU01 is 2, for example, so mask bit 0x4 admits it, and
// P6_UOP_ALU0_SEG is 8, which is bit 0x100.
enum {
    P6_UOP_ALU0,
    P6_UOP_ALU1,
    P6_UOP_ALU01,
    P6_UOP_BRANCH,
    P6_UOP_LOAD,
    P6_UOP_STA,
    P6_UOP_STD,
    P6_UOP_FPU,
    P6_UOP_ALU0_SEG,
};

// throughput is the number of cycles a uop keeps its unit busy. decode_flush also uses it as the
// distance from a uop's start to the earliest start of the uop chained after it.
struct p6_uop_t {
    int type, throughput, latency;
};

// Uops are stored in issue order. The longest list is pusha_op with 8 * 2 + 2 = 18 entries, which
// fits the 24 slots.
struct p6_op_t {
    int nr_uops;
    p6_uop_t uop[24];
};

// Compile-time builder for the lists; n is both the count and the next free slot. Because the
// lists below are constexpr, going past 24 entries stops the compilation instead of overwriting
// memory.
struct uops_t {
    int n = 0;
    p6_uop_t u[24]{};
};
// The left operand is a copy that grows, so named pieces such as LOAD stay unchanged and can be
// reused. Order matters: the uops of b are issued after those of a.
constexpr uops_t operator+(uops_t a, const uops_t &b)
{
    for (int i = 0; i < b.n; i++)
        a.u[a.n++] = b.u[i];
    return a;
}
constexpr uops_t U(int type, int thr = 1, int lat = 1)
{
    uops_t r;
    r.u[r.n++] = {type, thr, lat};
    return r;
}
// Repeats the whole sequence, not each uop within it: N(4, ALU01 + ALU0) alternates the two types
// over eight uops. A count of zero gives an empty list.
constexpr uops_t N(int n, uops_t x)
{
    uops_t r;
    for (int i = 0; i < n; i++)
        r = r + x;
    return r;
}
constexpr p6_op_t op(uops_t x)
{
    p6_op_t o{};
    o.nr_uops = x.n;
    for (int i = 0; i < x.n; i++)
        o.uop[i] = x.u[i];
    return o;
}

// A store is two uops because address and data leave through different ports, so ST counts twice
// in the totals of the lists below.
constexpr uops_t ALU0 = U(P6_UOP_ALU0), ALU1 = U(P6_UOP_ALU1), ALU01 = U(P6_UOP_ALU01),
                 LOAD = U(P6_UOP_LOAD, 1, 2), LOAD1 = U(P6_UOP_LOAD), STA = U(P6_UOP_STA), STD = U(P6_UOP_STD),
                 FPU = U(P6_UOP_FPU), ST = STA + STD;

// The length of a list decides how decode_instruction treats it. alu_store_op has 1 + 1 + 2 = 4
// uops and still goes through the first decoder in one group, while aluc_store_op has 1 + 3 + 2 =
// 6 and is split into groups of its own. fxch_op is empty and takes no decode slot.
constexpr p6_op_t alu_op = op(ALU01), alu0_op = op(ALU0), alu1_op = op(ALU1), alu01_op = op(ALU0),
                  alu4_op = op(N(4, ALU01)), alu6_op = op(N(6, ALU01)), aluc_op = op(N(2, ALU01)),
                  load_op = op(LOAD), store_op = op(ST), load_alu_op = op(LOAD + ALU01),
                  load_aluc_op = op(LOAD + N(2, ALU01)), alu_store_op = op(LOAD + ALU01 + ST),
                  aluc_store_op = op(LOAD + N(3, ALU01) + ST), alu0_store_op = op(LOAD + ALU0 + ST),
                  rcx_op = op(N(4, ALU01 + ALU0)), rcx_store_op = op(LOAD + N(4, ALU01 + ALU0) + ST),
                  mul_op = op(U(P6_UOP_ALU0, 1, 4)), mul_mem_op = op(LOAD + U(P6_UOP_ALU0, 1, 4)),
                  div16_op = op(U(P6_UOP_ALU0, 21, 21) + ALU0 + ALU01),
                  div16_mem_op = op(LOAD + U(P6_UOP_ALU0, 21, 21) + ALU0 + ALU01),
                  div32_op = op(U(P6_UOP_ALU0, 35, 35) + ALU0 + ALU01),
                  div32_mem_op = op(LOAD + U(P6_UOP_ALU0, 35, 35) + ALU0 + ALU01), bsx_op = op(ALU01 + ALU1),
                  load_bsx_op = op(LOAD + ALU01 + ALU1), bswap_op = op(ALU0 + ALU01), xchg_op = op(N(3, ALU01)),
                  xchg_mem_op = op(LOAD1 + N(3, ALU01) + ST + ALU01), push_imm_op = op(ALU01 + ST),
                  push_mem_op = op(LOAD + ALU01 + ST), push_seg_op = op(N(2, ALU01) + ST),
                  pop_reg_op = op(LOAD + ALU01), pop_mem_op = op(LOAD + N(4, ALU01) + ST + ALU01),
                  pusha_op = op(N(8, ST) + N(2, ALU01)), popa_op = op(N(8, LOAD1) + N(2, ALU01)),
                  pushf_op = op(N(7, ALU01 + ALU0) + ST), popf_op = op(LOAD + N(8, ALU01 + ALU0)),
                  movs_op = op(LOAD + N(2, LOAD1) + ST + ALU01), cmps_op = op(N(2, LOAD) + N(4, ALU01)),
                  stos_op = op(LOAD1 + ST), lods_op = op(LOAD + LOAD1), scas_op = op(N(2, LOAD) + ALU01),
                  ret_op = op(LOAD + N(2, ALU01) + ALU1), reti_op = op(LOAD + N(3, ALU01) + ALU1),
                  retf_op = op(N(3, LOAD) + U(P6_UOP_ALU0, 23, 23)), enter_op = op(N(11, ALU01) + ST + ALU01),
                  leave_op = op(LOAD + N(2, ALU01)), int_op = op(U(P6_UOP_ALU0, 20, 20) + N(3, ST)),
                  iret_op = op(N(3, LOAD) + U(P6_UOP_ALU01, 20, 20)),
                  call_far_op = op(LOAD + N(2, ST) + U(P6_UOP_ALU0_SEG, 28, 28)),
                  load_call_far_op = op(N(2, LOAD) + N(2, ST) + U(P6_UOP_ALU0_SEG, 28, 28)),
                  jmp_far_op = op(LOAD + U(P6_UOP_ALU0_SEG, 21, 21)),
                  load_jmp_far_op = op(N(2, LOAD) + U(P6_UOP_ALU0_SEG, 21, 21)),
                  mov_seg_mem_op = op(LOAD + U(P6_UOP_ALU0_SEG) + N(7, ALU0)),
                  mov_seg_reg_op = op(ALU0 + U(P6_UOP_ALU0_SEG) + N(6, ALU0)),
                  lss_op = op(N(3, LOAD) + U(P6_UOP_ALU0_SEG) + N(7, ALU01)), branch_op = op(U(P6_UOP_BRANCH)),
                  loop_op = op(N(2, ALU0) + ALU1 + N(8, ALU01)), io_op = op(U(P6_UOP_LOAD, 18, 18)),
                  ins_op = op(U(P6_UOP_ALU0, 18, 18) + ST + ALU01),
                  outs_op = op(LOAD1 + U(P6_UOP_ALU0, 18, 18) + ALU01),
                  bound_op = op(N(2, LOAD) + U(P6_UOP_ALU0, 7, 7) + U(P6_UOP_ALU01, 6, 6)),
                  arpl_op = op(N(2, U(P6_UOP_ALU01, 3, 3))),
                  aam_op = op(ALU01 + U(P6_UOP_ALU0, 1, 4) + U(P6_UOP_ALU1, 1, 9)),
                  aad_op = op(ALU01 + U(P6_UOP_ALU0, 1, 4) + ALU01), xlat_op = op(ALU01 + LOAD),
                  cli_op = op(U(P6_UOP_ALU01, 9, 9)), sti_op = op(U(P6_UOP_ALU01, 17, 17)),
                  cpuid_op = op(U(P6_UOP_ALU0, 48, 48)), cmpxchg_op = op(LOAD + ALU01 + ST),
                  invd_op = op(U(P6_UOP_ALU01, 1000, 1000)), wbinvd_op = op(U(P6_UOP_ALU0, 10000, 10000)),
                  mmx_op = op(ALU01), mmx_shift_op = op(ALU1), mmx_mul_op = op(U(P6_UOP_ALU0, 1, 3)),
                  load_mmx_op = op(LOAD + ALU01), load_mmx_shift_op = op(LOAD + ALU1),
                  load_mmx_mul_op = op(LOAD + ALU0), emms_op = op(N(11, ALU0)), float_op = op(FPU),
                  faddsub_op = op(U(P6_UOP_FPU, 1, 3)), fmul_op = op(U(P6_UOP_FPU, 1, 5)), fcom_op = op(FPU),
                  fcompp_op = op(FPU), fdiv_op = op(U(P6_UOP_FPU, 37, 38)), fsin_op = op(U(P6_UOP_FPU, 62, 62)),
                  fsqrt_op = op(U(P6_UOP_FPU, 69, 69)), load_faddsub_op = op(LOAD + U(P6_UOP_FPU, 1, 3)),
                  load_fmul_op = op(LOAD + U(P6_UOP_FPU, 1, 5)), load_fcom_op = op(LOAD + FPU),
                  fdiv_mem_op = op(LOAD + U(P6_UOP_FPU, 37, 38)), fxch_op = op(uops_t{}),
                  flde_op = op(N(2, LOAD) + N(2, FPU)), fldcw_op = op(LOAD + ALU01 + U(P6_UOP_FPU, 7, 7)),
                  fste_op = op(N(2, FPU) + N(2, ST)), fstsw_mem_op = op(FPU + ST), fstsw_ax_op = op(FPU + N(2, ALU0)),
                  load_fi_op = op(LOAD + N(6, FPU)), fild_op = op(LOAD + N(3, FPU)),
                  fist_op = op(U(P6_UOP_FPU, 1, 2) + FPU + ST), frstor_op = op(U(P6_UOP_FPU, 72, 72)),
                  fsave_op = op(U(P6_UOP_FPU, 141, 141)), fbstp_op = op(U(P6_UOP_FPU, 165, 165) + N(2, ST));

using ptable256 = timing_table_t<const p6_op_t *, 256>;
using ptable8 = timing_table_t<const p6_op_t *, 8>;

// Entries point at the constexpr lists above, so nothing is owned here. A null entry means no
// timing was given, and codegen_timing_p6_opcode puts alu01_op in its place.
struct p6_tables_t {
    ptable256 main, t0f;
    ptable8 g8x, shift, f6, f7, ff;
    ptable8 x87[8];
    std::array<const p6_op_t *, 64> d9_reg, db_reg;
};

// Starts from all-null tables and fills opcode ranges with both ends included. Where set receives
// two lists, the first serves the memory form and the second the register form.
p6_tables_t make_tables()
{
    p6_tables_t t{};
    ptable256 &m = t.main;
    // ADD, OR, AND, SUB and XOR: the first two opcodes of a row write their r/m operand, so the
    // memory form loads and stores, while the next two write a register and only load.
    for (int row : {0x00, 0x08, 0x20, 0x28, 0x30}) {
        m.set(row, row + 1, &alu_store_op, &alu_op);
        m.set(row + 2, row + 3, &load_alu_op, &alu_op);
        m.set(row + 4, row + 5, &alu_op);
    }
    // ADC and SBB also consume the carry flag, which costs a second ALU uop in the register form.
    for (int row : {0x10, 0x18}) {
        m.set(row, row + 1, &aluc_store_op, &aluc_op);
        m.set(row + 2, row + 3, &load_aluc_op, &aluc_op);
        m.set(row + 4, row + 5, &aluc_op);
    }
    // CMP keeps no result, so even the opcodes with an r/m destination load without storing.
    m.set(0x38, 0x3B, &load_alu_op, &alu_op);
    m.set(0x3C, 0x3D, &alu_op);
    for (int o : {0x06, 0x0E, 0x16, 0x1E})
        m.set(o, o, &push_seg_op);
    for (int o : {0x07, 0x17, 0x1F})
        m.set(o, o, &mov_seg_mem_op);
    for (int o : {0x27, 0x2F, 0x37, 0x3F})
        m.set(o, o, &alu1_op);
    m.set(0x40, 0x4F, &alu_op);
    m.set(0x50, 0x57, &store_op);
    m.set(0x58, 0x5F, &pop_reg_op);
    m.set(0x60, 0x60, &pusha_op);
    m.set(0x61, 0x61, &popa_op);
    m.set(0x62, 0x62, &bound_op);
    m.set(0x63, 0x63, &arpl_op);
    m.set(0x68, 0x68, &push_imm_op);
    m.set(0x6A, 0x6A, &push_imm_op);
    m.set(0x69, 0x69, &mul_op);
    m.set(0x6B, 0x6B, &mul_op);
    m.set(0x6C, 0x6D, &ins_op);
    m.set(0x6E, 0x6F, &outs_op);
    m.set(0x70, 0x7F, &branch_op);
    m.set(0x84, 0x85, &load_alu_op, &alu_op);
    m.set(0x86, 0x87, &xchg_mem_op, &xchg_op);
    m.set(0x88, 0x89, &store_op);
    m.set(0x8A, 0x8B, &load_op);
    m.set(0x8C, 0x8C, &store_op, &alu_op);
    m.set(0x8D, 0x8D, &alu0_op);
    m.set(0x8E, 0x8E, &mov_seg_mem_op, &mov_seg_reg_op);
    m.set(0x8F, 0x8F, &pop_mem_op, &pop_reg_op);
    m.set(0x90, 0x90, &alu_op);
    m.set(0x91, 0x97, &xchg_op);
    m.set(0x98, 0x98, &alu_op);
    m.set(0x99, 0x99, &alu0_op);
    m.set(0x9A, 0x9A, &call_far_op);
    m.set(0x9B, 0x9B, &alu_op);
    m.set(0x9C, 0x9C, &pushf_op);
    m.set(0x9D, 0x9D, &popf_op);
    m.set(0x9E, 0x9F, &alu_op);
    m.set(0xA0, 0xA1, &load_op);
    m.set(0xA2, 0xA3, &store_op);
    m.set(0xA4, 0xA5, &movs_op);
    m.set(0xA6, 0xA7, &cmps_op);
    m.set(0xA8, 0xA9, &load_alu_op, &alu_op);
    m.set(0xAA, 0xAB, &stos_op);
    m.set(0xAC, 0xAD, &lods_op);
    m.set(0xAE, 0xAF, &scas_op);
    m.set(0xB0, 0xBF, &alu_op);
    m.set(0xC2, 0xC2, &reti_op);
    m.set(0xC3, 0xC3, &ret_op);
    m.set(0xC4, 0xC5, &lss_op);
    m.set(0xC6, 0xC7, &store_op);
    m.set(0xC8, 0xC8, &enter_op);
    m.set(0xC9, 0xC9, &leave_op);
    m.set(0xCA, 0xCB, &retf_op);
    m.set(0xCC, 0xCE, &int_op);
    m.set(0xCF, 0xCF, &iret_op);
    m.set(0xD4, 0xD4, &aam_op);
    m.set(0xD5, 0xD5, &aad_op);
    m.set(0xD6, 0xD6, &alu_op);
    m.set(0xD7, 0xD7, &xlat_op);
    m.set(0xE0, 0xE3, &loop_op);
    m.set(0xE4, 0xE7, &io_op);
    m.set(0xEC, 0xEF, &io_op);
    m.set(0xE8, 0xE8, &store_op);
    m.set(0xE9, 0xE9, &branch_op);
    m.set(0xEB, 0xEB, &branch_op);
    m.set(0xEA, 0xEA, &jmp_far_op);
    m.set(0xF4, 0xF4, &alu4_op);
    m.set(0xFC, 0xFD, &alu4_op);
    m.set(0xF5, 0xF5, &alu_op);
    m.set(0xF8, 0xF9, &alu_op);
    m.set(0xFA, 0xFA, &cli_op);
    m.set(0xFB, 0xFB, &sti_op);
    m.set(0xFE, 0xFE, &store_op, &alu_op);

    ptable256 &z = t.t0f;
    for (auto [a, b] : {std::pair{0x00, 0x03}, {0x05, 0x06}, {0x20, 0x25}, {0x30, 0x32}})
        z.set(a, b, &alu6_op);
    z.set(0x08, 0x08, &invd_op);
    z.set(0x09, 0x09, &wbinvd_op);
    // The register form stays null here and therefore ends up on the one-uop fallback.
    z.set(0x0D, 0x0D, &load_op, nullptr);
    for (auto [a, b] : {std::pair{0x60, 0x6B}, {0x74, 0x76}, {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xE0},
                        {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF}, {0xF8, 0xFA}, {0xFC, 0xFE}})
        z.set(a, b, &load_mmx_op, &mmx_op);
    z.set(0x6E, 0x6F, &load_op, &mmx_op);
    z.set(0x7E, 0x7F, &store_op, &mmx_op);
    for (auto [a, b] : {std::pair{0x71, 0x73}, {0xD1, 0xD3}, {0xE1, 0xE2}, {0xF1, 0xF3}})
        z.set(a, b, &load_mmx_shift_op, &mmx_shift_op);
    for (int o : {0xD5, 0xE5, 0xF5})
        z.set(o, o, &load_mmx_mul_op, &mmx_mul_op);
    z.set(0x77, 0x77, &emms_op);
    z.set(0x80, 0x8F, &branch_op);
    z.set(0x90, 0x9F, &alu_op);
    z.set(0xA0, 0xA0, &push_seg_op);
    z.set(0xA8, 0xA8, &push_seg_op);
    z.set(0xA1, 0xA1, &mov_seg_mem_op);
    z.set(0xA9, 0xA9, &mov_seg_mem_op);
    z.set(0xA2, 0xA2, &cpuid_op);
    for (int o : {0xA3, 0xAB, 0xB3, 0xB6, 0xB7, 0xBA, 0xBB, 0xBE, 0xBF})
        z.set(o, o, &load_alu_op, &alu_op);
    for (int o : {0xA4, 0xA5, 0xAC, 0xAD, 0xC0, 0xC1})
        z.set(o, o, &alu_store_op, &alu_op);
    z.set(0xAF, 0xAF, &mul_op);
    z.set(0xB0, 0xB1, &cmpxchg_op);
    z.set(0xB2, 0xB2, &lss_op);
    z.set(0xB4, 0xB5, &lss_op);
    z.set(0xBC, 0xBD, &load_bsx_op, &bsx_op);
    z.set(0xC7, 0xC7, &cmpxchg_op, nullptr);
    z.set(0xC8, 0xCF, &bswap_op);

    // The group tables are indexed by the reg field of the ModRM byte, so 2 and 3 are ADC and SBB
    // and match the rows 0x10 and 0x18 of the main table.
    t.g8x.reg = {&alu_op, &alu_op, &aluc_op, &aluc_op, &alu_op, &alu_op, &alu_op, &alu_op};
    t.g8x.mem = {&alu_store_op, &alu_store_op, &aluc_store_op, &aluc_store_op,
                 &alu_store_op, &alu_store_op, &alu_store_op, &alu_store_op};
    // Fields 2 and 3 rotate through the carry flag: eight uops in the register form and 1 + 8 + 2
    // = 11 in the memory form, against one and four for the other shifts.
    t.shift.reg = {&alu0_op, &alu0_op, &rcx_op, &rcx_op, &alu0_op, &alu0_op, &alu0_op, &alu0_op};
    t.shift.mem = {&alu0_store_op, &alu0_store_op, &rcx_store_op, &rcx_store_op,
                   &alu0_store_op, &alu0_store_op, &alu0_store_op, &alu0_store_op};
    t.f6.reg = {&alu_op, nullptr, &alu_op, &alu_op, &mul_op, &mul_op, &div16_op, &div16_op};
    t.f6.mem = {&load_alu_op, nullptr, &alu_store_op, &alu_store_op,
                &mul_mem_op, &mul_mem_op, &div16_mem_op, &div16_mem_op};
    t.f7.reg = {&alu_op, nullptr, &alu_op, &alu_op, &mul_op, &mul_op, &div32_op, &div32_op};
    t.f7.mem = {&load_alu_op, nullptr, &alu_store_op, &alu_store_op,
                &mul_mem_op, &mul_mem_op, &div32_mem_op, &div32_mem_op};
    t.ff.reg = {&alu_op, &alu_op, &store_op, &call_far_op, &branch_op, &load_jmp_far_op, &push_mem_op, nullptr};
    t.ff.mem = {&alu_store_op, &alu_store_op, &store_op, &load_call_far_op,
                &branch_op, &load_jmp_far_op, &push_mem_op, nullptr};

    const p6_op_t *fa = &faddsub_op, *fm = &fmul_op, *fc = &fcom_op, *fd = &fdiv_op;
    const p6_op_t *lfa = &load_faddsub_op, *lfm = &load_fmul_op, *lfc = &load_fcom_op, *fdm = &fdiv_mem_op;
    // The x87 slot is the escape byte & 7, so slot 0 is D8, 4 is DC and 6 is DE.
    t.x87[0].reg = {fa, fm, fc, fc, fa, fa, fd, fd};
    t.x87[0].mem = {lfa, lfm, fc, lfc, lfa, lfa, fdm, fdm};
    t.x87[4].reg = {fa, fm, nullptr, nullptr, fa, fa, fd, fd};
    t.x87[4].mem = {lfa, lfm, lfc, lfc, lfa, lfa, fdm, fdm};
    t.x87[6].reg = {fa, fm, nullptr, &fcompp_op, fa, fa, fd, fd};
    const p6_op_t *lfi = &load_fi_op;
    t.x87[6].mem = {lfi, lfi, lfc, lfc, lfi, lfi, lfi, lfi};
    auto set = [](std::array<const p6_op_t *, 64> &a, int lo, int hi, const p6_op_t *v) {
        for (int i = lo; i <= hi; i++)
            a[i] = v;
    };
    // Register forms of D9 need one entry per encoding, placed by the low six bits of the second
    // opcode byte. D9 FA, the square root, lands at 0xFA & 0x3F = 0x3A.
    auto &d9 = t.d9_reg;
    set(d9, 0x00, 0x07, &float_op);
    set(d9, 0x08, 0x0F, &fxch_op);
    for (auto [a, b] : {std::pair{0x10, 0x10}, {0x18, 0x21}, {0x24, 0x25}, {0x28, 0x2E}, {0x36, 0x37},
                        {0x3C, 0x3C}})
        set(d9, a, b, &float_op);
    for (auto [a, b] : {std::pair{0x30, 0x33}, {0x3B, 0x3B}, {0x3E, 0x3F}})
        set(d9, a, b, &fsin_op);
    set(d9, 0x38, 0x38, fd);
    set(d9, 0x3D, 0x3D, fd);
    set(d9, 0x3A, 0x3A, &fsqrt_op);
    t.x87[1].mem = {&load_op, nullptr, &store_op, &store_op, &flde_op, &fldcw_op, &fste_op, &fstsw_mem_op};
    t.x87[2].reg = {nullptr, nullptr, nullptr, nullptr, nullptr, &fcompp_op, nullptr, nullptr};
    t.x87[3].mem = {&fild_op, nullptr, &fist_op, &fist_op, nullptr, &flde_op, nullptr, &fste_op};
    set(t.db_reg, 0x21, 0x25, &float_op);
    t.x87[5].reg = {&float_op, nullptr, &float_op, &float_op, &float_op, &float_op, nullptr, nullptr};
    t.x87[5].mem = {&load_op, nullptr, &store_op, &store_op, &frstor_op, nullptr, &fsave_op, &fstsw_mem_op};
    t.x87[7].reg = {nullptr, nullptr, nullptr, nullptr, &fstsw_ax_op, nullptr, nullptr, nullptr};
    t.x87[7].mem = {&fild_op, nullptr, &fist_op, &fist_op, nullptr, &fild_op, &fbstp_op, &fist_op};
    return t;
}

const p6_tables_t tables = make_tables();

// first_available_cycle is an absolute cycle on the block's clock. The port is tracked separately
// in port_last_timestamps, because several units can share one.
struct p6_unit_t {
    int uop_mask;
    int port;
    int first_available_cycle;
};

// Row order breaks ties, since decode_flush keeps the first unit with the earliest cycle. Mask
// 0x105 is bits 0, 2 and 8, so ALU0, ALU01 and ALU0_SEG go to port 0; 0x6 is ALU1 and ALU01 on
// port 1. Rows with a zero mask never receive a uop. The number of rows must equal nr_units.
p6_unit_t units[] = {{0x105, 0, 0}, {0x6, 1, 0},  {0x80, 0, 0},  {0, 1, 0},   {0, 0, 0},
                     {0x8, 1, 0},   {0x10, 2, 0}, {0x20, 3, 0}, {0x40, 4, 0}};

// All but rat_uops are absolute cycles. decode_timestamp is the cycle of the group being decoded,
// last_complete_timestamp the finish of the latest flushed group, and rat_timestamp the renaming
// cycle being filled, with rat_uops (0 to 2) counting the uops already placed in it.
int decode_timestamp, last_complete_timestamp, last_uop_timestamp, rat_timestamp, rat_uops;
int port_last_timestamps[5];
// Cycle from which a register's value can be used; zero means ready. The x87 array is indexed
// relative to the top of the stack, so fpu_move has to shift it on pushes and pops.
int reg_available_timestamp[8], fpu_st_timestamp[8];
int ifetch_length;
// An earliest_start of -1 chains the uop to the one before it, so it cannot start until that one's
// throughput has passed.
struct decode_slot_t {
    const p6_uop_t *uop;
    int earliest_start;
};
// Six slots are exactly enough for one instruction of up to four uops followed by two of one uop
// each: 4 + 1 + 1. The two counts must be cleared together, as decode_flush does.
struct {
    int nr_instructions, nr_uops;
    decode_slot_t slot[6];
} decode_buffer;
int prefixes;
uint8_t last_prefix;
bool has_66_prefix, has_67_prefix;

// Issues the buffered uops in order, giving each the unit that can take it soonest, and then
// closes the decode group. Only here does last_complete_timestamp move forward, so an
// instruction's cost shows up when its group is flushed, not when it is buffered.
void decode_flush()
{
    // A chained uop continues from the last issued uop, but never from before the current decode
    // cycle.
    int t = decode_timestamp;
    if (last_uop_timestamp < t)
        last_uop_timestamp = t;
    t = last_uop_timestamp;
    int max = 0;
    const bool pentium_pro = cpu_s && cpu_s->cpu_type == CPU_PENTIUM_PRO;
    for (int n = 0; n < decode_buffer.nr_uops; n++) {
        const decode_slot_t &s = decode_buffer.slot[n];
        if (s.earliest_start != -1)
            t = s.earliest_start;
        // Renaming runs in order: a uop that is ready early waits for the cycle being filled, and
        // one that is ready late opens a new cycle with an empty count.
        if (rat_timestamp > t) {
            t = rat_timestamp;
        } else if (rat_timestamp < t) {
            rat_timestamp = t;
            rat_uops = 0;
        }
        // Three uops fill a renaming cycle. With rat_timestamp at 5, a fourth uop that is ready at
        // 5 finds the clock at 6 and waits until then.
        if (++rat_uops == 3) {
            rat_timestamp++;
            rat_uops = 0;
        }
        const p6_uop_t &u = *s.uop;
        if (pentium_pro && u.type == P6_UOP_ALU0_SEG) {
            // Segment loads serialise the Pentium Pro's execution units.
            int latest = 0;
            // The segment uop waits as well: if the busiest unit is free at cycle 12, all units,
            // including the one about to take this uop, open at 13.
            for (const p6_unit_t &x : units)
                if (x.first_available_cycle > latest)
                    latest = x.first_available_cycle;
            for (p6_unit_t &x : units)
                x.first_available_cycle = latest + 1;
        }
        // Unit and port must both be free, so the later of the two cycles counts. The strict
        // comparison keeps the lowest index on a tie, which sends P6_UOP_ALU01 to unit 0 before
        // unit 1.
        int best = -1, best_cycle = 99999;
        for (int i = 0; i < nr_units; i++) {
            if (!(units[i].uop_mask & (1 << u.type)))
                continue;
            int avail = units[i].first_available_cycle;
            if (port_last_timestamps[units[i].port] > avail)
                avail = port_last_timestamps[units[i].port];
            if (avail < best_cycle) {
                best = i;
                best_cycle = avail;
            }
        }
        // A uop type whose bit is in no unit mask ends here.
        if (best < 0) {
            fatal("uop_run: can not find execution unit  %x\n", u.type);
            return;
        }
        const int start = t > best_cycle ? t : best_cycle;
        // The unit stays busy for the full throughput, the port for the issue cycle alone. A
        // 35-cycle divide that starts at 10 holds unit 0 until 45 but frees port 0 at 11, so an
        // FPU uop can go out through the same port at 11.
        units[best].first_available_cycle = start + u.throughput;
        port_last_timestamps[units[best].port] = start + 1;
        t = start + u.throughput;
        last_uop_timestamp = t;
        if (t > max)
            max = t;
    }
    // A flush costs at least one cycle even when its uops end before older ones: with the clock at
    // 20 and a group ending at 18, the result is 21.
    last_complete_timestamp = max > last_complete_timestamp ? max : last_complete_timestamp + 1;
    // A group takes one decode cycle, and the next one starts with an empty fetch window.
    decode_timestamp++;
    decode_buffer.nr_instructions = 0;
    decode_buffer.nr_uops = 0;
    ifetch_length = 0;
}

// There is no bounds check, so callers must flush before a seventh uop could arrive. u is kept as
// a pointer and has to outlive the flush.
void buffer_add(const p6_uop_t *u, int earliest)
{
    decode_buffer.slot[decode_buffer.nr_uops++] = {u, earliest};
}

// Keeps fpu_st_timestamp in line with the x87 stack after an instruction. Pops and pushes come
// first, so the writes below use the numbering that the next instruction will see. Positions that
// are newly exposed or pushed start as ready.
void fpu_move(uint64_t d, uint32_t fetchdat, int when)
{
    int *ts = fpu_st_timestamp;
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
        // A pop renumbers the destination: a result written to ST(3) by a popping instruction is
        // ST(2) afterwards. With ST(0) as destination j becomes -1, since the result has left the
        // stack, and nothing is recorded.
        const int j = (int)(fetchdat & 7) - ((d & DEPS_FPU_POP) ? 1 : 0);
        if (j >= 0 && !(j == 0 && (d & DEPS_FPU_WRITE_ST0)) && !(j == 1 && (d & DEPS_FPU_WRITE_ST1)))
            ts[j] = when;
    }
}

// Charges prefix stalls, finds the start cycle from the registers involved, and places the uops in
// the decode buffer by the 4-1-1 rule. The steps depend on order: stalls must move
// decode_timestamp before the start cycle is derived from it, and ready times are recorded only
// after any flush.
void decode_instruction(const p6_op_t *ins, uint64_t d, uint32_t fetchdat, int op_32, bool byte_op)
{
    // An estimate in bytes. A memory form without prefixes, with a 32-bit immediate and a
    // four-byte displacement, counts 2 + 4 + 4 = 10, which is over the 8-byte limit below and
    // sends even a one-uop instruction to the first decoder.
    int len = prefixes + 1;
    if (d & DEPS_MODRM_MEM) {
        len = prefixes + 2 + ((d & DEPS_IMM8) ? 1 : 0) + ((d & DEPS_IMM16_32) ? ((op_32 & 0x100) ? 4 : 2) : 0) +
              codegen_timing_disp_sib_length(fetchdat, op_32);
    }
    // These prefixes change the length of the immediate or the address bytes, which stalls the
    // length decoder; 0x66 without such an immediate costs nothing here.
    if ((d & DEPS_IMM16_32) && has_66_prefix)
        decode_timestamp += 2;
    if ((d & DEPS_MODRM_MEM) && has_67_prefix)
        decode_timestamp += 4;

    // Destination registers are waited for together with the address registers.
    const int written = codegen_timing_written_mask(d, fetchdat, byte_op);
    const int m = written | codegen_timing_addr_mask(d, fetchdat, op_32);
    int s = decode_timestamp;
    for (int r = 0; r < 8; r++)
        if ((m & (1 << r)) && reg_available_timestamp[r] > decode_timestamp)
            s = reg_available_timestamp[r];
    if ((d & (DEPS_FPU_READ_ST0 | DEPS_FPU_WRITE_ST0)) && fpu_st_timestamp[0] > decode_timestamp)
        s = fpu_st_timestamp[0];
    if ((d & (DEPS_FPU_READ_ST1 | DEPS_FPU_WRITE_ST1)) && fpu_st_timestamp[1] > decode_timestamp)
        s = fpu_st_timestamp[1];
    if ((d & (DEPS_FPU_WRITE_ST1 | DEPS_FPU_READ_STI)) && fpu_st_timestamp[fetchdat & 7] > decode_timestamp)
        s = fpu_st_timestamp[fetchdat & 7];

    // The window holds 16 bytes: with 12 used, a 4-byte instruction still fits, while a 5-byte one
    // makes 17 and closes the group.
    if (ifetch_length + len >= 17)
        decode_flush();
    else
        ifetch_length += len;

    const int n = ins->nr_uops;
    // Long lists do not share a group with other instructions. They go out four uops at a time, so
    // six uops make a group of four and a group of two and take two decode cycles. Only the first
    // uop carries the start cycle; the others are chained.
    if (n >= 5) {
        if (decode_buffer.nr_instructions)
            decode_flush();
        for (int i = 0; i < n; i++) {
            buffer_add(&ins->uop[i], i ? -1 : s);
            if (decode_buffer.nr_uops == 4)
                decode_flush();
        }
        // With a multiple of four nothing is left over, and an extra flush would still add a
        // cycle.
        if (decode_buffer.nr_uops)
            decode_flush();
    } else if (n == 0) {
        // FXCH: renamed away, nothing to decode
    } else if (n >= 2 || len > 8) {
        // Only the first decoder takes such an instruction, so a started group has to go out
        // first. Setting the count to 1 leaves room for two one-uop instructions behind it.
        if (decode_buffer.nr_instructions)
            decode_flush();
        for (int i = 0; i < n; i++)
            buffer_add(&ins->uop[i], i ? -1 : s);
        decode_buffer.nr_instructions = 1;
    } else {
        buffer_add(&ins->uop[0], s);
        // The third instruction fills the last decoder, which closes the group.
        if (++decode_buffer.nr_instructions == 3)
            decode_flush();
    }

    // If the instruction is still in the buffer, the value recorded is the completion of the
    // latest flush.
    for (int r = 0; r < 8; r++)
        if (written & (1 << r))
            reg_available_timestamp[r] = last_complete_timestamp;
    fpu_move(d, fetchdat, last_complete_timestamp);
}

} // namespace

// Puts the unit, port and register clocks back to zero, so that timestamps count from the
// beginning of the block. The decode buffer is not touched and must have been drained by
// codegen_timing_p6_block_end.
void codegen_timing_p6_block_start()
{
    for (p6_unit_t &u : units)
        u.first_available_cycle = 0;
    decode_timestamp = last_complete_timestamp = rat_timestamp = rat_uops = ifetch_length = 0;
    for (int i = 0; i < 5; i++)
        port_last_timestamps[i] = 0;
    for (int i = 0; i < 8; i++)
        reg_available_timestamp[i] = fpu_st_timestamp[i] = 0;
}

// Must run before the prefixes of each instruction; otherwise their count and the 0x66 and 0x67
// flags would leak from the previous one into its length and stalls.
void codegen_timing_p6_start()
{
    last_prefix = 0;
    prefixes = 0;
    has_66_prefix = has_67_prefix = false;
}

void codegen_timing_p6_prefix(uint8_t prefix, uint32_t)
{
    // The first prefix decodes for free and each further one costs a cycle, so 66 67 0F adds two.
    if (last_prefix)
        decode_timestamp++;
    if (prefix == 0x66)
        has_66_prefix = true;
    if (prefix == 0x67)
        has_67_prefix = true;
    last_prefix = prefix;
    prefixes++;
}

// Looks up the uop list and dependency flags for the opcode, runs them through decode_instruction
// and charges the movement of the completion clock. That movement is zero while the instruction
// merely waits in the buffer; a later flush then pays for it.
void codegen_timing_p6_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    const int before = last_complete_timestamp;
    const codegen_timing_sel_t s = codegen_timing_select(last_prefix, opcode, fetchdat, false);
    const p6_tables_t &t = tables;
    const p6_op_t *const *tt = nullptr;
    switch (s.kind) {
    case TIMING_MAIN:
        tt = t.main.pick(s.mod3);
        break;
    case TIMING_0F:
        tt = t.t0f.pick(s.mod3);
        break;
    case TIMING_X87:
        // Register forms of D9 and DB have 64 separate entries; the other escapes are indexed
        // through the eight-entry tables.
        if (s.mod3 && s.escape == 0xD9)
            tt = t.d9_reg.data();
        else if (s.mod3 && s.escape == 0xDB)
            tt = t.db_reg.data();
        else
            tt = t.x87[s.escape & 7].pick(s.mod3);
        break;
    case TIMING_GRP1:
        tt = t.g8x.pick(s.mod3);
        break;
    case TIMING_SHIFT:
        tt = t.shift.pick(s.mod3);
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
    const p6_op_t *ins = tt[s.index];
    uint64_t d = s.deps[s.index];
    // Dependencies are cleared along with the fallback, so an opcode without timing neither waits
    // for registers nor shifts the x87 stack.
    if (!ins) {
        ins = &alu01_op;
        d = 0;
    }
    // The low opcode bit distinguishes byte operands (0) from word or dword operands (1).
    decode_instruction(ins, d, fetchdat, op_32, !(opcode & 1));
    codegen_block_cycles += last_complete_timestamp - before;
}

// Charges the last, partly filled group, which no later instruction would push out. An empty
// buffer is skipped, because a flush would add a cycle for nothing.
void codegen_timing_p6_block_end()
{
    if (decode_buffer.nr_instructions) {
        const int before = last_complete_timestamp;
        decode_flush();
        codegen_block_cycles += last_complete_timestamp - before;
    }
}

// Uops still in the buffer need another flush, and a flush moves the clock by at least one cycle.
int codegen_timing_p6_jump_cycles()
{
    return decode_buffer.nr_uops ? 1 : 0;
}

// The initialiser is positional, so the functions must stay in the member order of
// codegen_timing_t.
const codegen_timing_t codegen_timing_p6 = {
    codegen_timing_p6_start,       codegen_timing_p6_prefix,    codegen_timing_p6_opcode,
    codegen_timing_p6_block_start, codegen_timing_p6_block_end, codegen_timing_p6_jump_cycles,
};
