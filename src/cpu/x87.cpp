// The x87 escape tables of the three builds, generated from one description per escape,
// and the coprocessor's shared globals.
#include "cpu/x87.h"

#include "cpu/x87_ops_arith.h"
#include "cpu/x87_ops_load.h"
#include "cpu/x87_ops_misc.h"
#include "cpu/x87_ops_trans.h"

// Builds, at compile time, the dispatch tables that map a ModRM byte to an x87 handler.
// x87_describe fills a 256-slot table for one escape, build and address size, starting from the
// illegal handler and overwriting the assigned encodings. The macros then copy those constexpr
// tables into the plain arrays used for dispatch, shrinking D8h and DCh to 32 slots and wrapping
// each 8086 handler in x87_808x_entry. Slots are template instances, so build and address size are
// settled before run time. The counter below is shared: the entry helpers x87_enter_mem and
// x87_enter_reg increment it.
int fpucount;

// Indexed by the two RC bits of the control word, so the order must stay nearest, down, up, zero.
// x87_add_rounded passes an entry to fesetround and afterwards restores FE_TONEAREST.
const int rounding_modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

// The SSE control word the generated code loads for x87 arithmetic: the host's with RC set.
void codegen_set_rounding_mode(int mode)
{
    // MXCSR keeps its rounding field in bits 13-14 with the same encoding as the x87 RC, so a
    // shift is enough: mode 2 (up) gives 0x4000. Clearing 0x6000 first removes the host's own
    // rounding choice while its other bits carry over. Masking mode with 3 keeps a larger value
    // out of bit 15. This only updates the stored copy; the MXCSR register itself is not loaded
    // here.
    cpu_state.round_mxcsr = (cpu_state.host_mxcsr & ~0x6000u) | (uint32_t(mode & 3) << 13);
}

namespace {

// Unassigned encodings: a no-op that still consumes the operand's address bytes.
template <int B, int AS>
int FPU_ILLEGAL(uint32_t fetchdat)
{
    // The 8086 core has already decoded the operand, so only the time is charged.
    if constexpr (B == BUILD_808X) {
        cpu_state.cycles -= timing_rr;
        return 0;
    } else {
        // Decoding must come first even though the operand is unused: it steps past the ModRM and
        // displacement bytes. Without it the next instruction would start inside this one. A
        // failed decode returns 1 before any cycles are charged.
        if (!x86_modrm<B, AS>(fetchdat))
            return 1;
        // x87_charge_n compiles to nothing in the BUILD_DYN instance, so only the interpreter pays
        // here.
        x87_charge_n<B>(timing_rr);
        x86_prefetch<B>(timing_rr, 2, (int)(fetchdat & 0xFF), 0, 0, 0, 0, 0);
        return 0;
    }
}

// Every escape without a coprocessor: device not available with EM or TS set, else a no-op.
template <int B, int AS>
int op_nofpu(uint32_t fetchdat)
{
    // x87_nm_check has already raised interrupt 7 when it returns false, so returning 1 is all
    // that is left to do.
    if (!x87_nm_check<B>())
        return 1;
    // The operand is decoded only to consume its bytes, after the check above so that a trapped
    // escape does not decode at all. Neither path touches fpucount or charges cycles.
    if constexpr (B != BUILD_808X) {
        if (!x86_modrm<B, AS>(fetchdat))
            return 1;
    }
    return 0;
}

// The 8086 core calls its handlers with the ModRM byte and ignores the result.
template <x86_op_t H>
void x87_808x_entry(uint8_t modrm)
{
    // H is a template argument, so the call is direct and each handler gets its own wrapper of the
    // type the 8086 tables need. The ModRM byte alone is enough as fetchdat because register forms
    // take their stack index from its low three bits.
    H(modrm);
}

// The array sits in a struct because a function cannot return a bare array, and x87_describe has
// to return the table by value in a constant expression.
struct x87_table256_t {
    x86_op_t t[256];
};

// Every memory form (mod 0-2) of reg field reg.
constexpr void x87_set_mem(x87_table256_t &t, int reg, x86_op_t h)
{
    // Stopping at mod 2 covers slots 00h-BFh and leaves C0h-FFh, the register forms, untouched.
    // For example mod 1, reg 5, rm 2 lands in 0x40 | 0x28 | 2 = 6Ah.
    for (int mod = 0; mod < 3; mod++)
        for (int rm = 0; rm < 8; rm++)
            t.t[(mod << 6) | (reg << 3) | rm] = h;
}

// The memory arithmetic of D8h, DAh, DCh and DEh on operand kind K: reg 0-7 are ADD, MUL,
// COM, COMP, SUB, SUBR, DIV, DIVR.
template <int B, int K, int AS>
constexpr void x87_mem_arith(x87_table256_t &t)
{
    // The order of the eight lines is the instruction encoding itself. K selects how
    // x87_read_operand fetches and widens the operand, so the same list serves both real and
    // integer escapes.
    x87_set_mem(t, 0, &opFarith_mem<B, K, X87_ADD, AS>);
    x87_set_mem(t, 1, &opFarith_mem<B, K, X87_MUL, AS>);
    x87_set_mem(t, 2, &opFCOM_mem<B, K, false, AS>);
    x87_set_mem(t, 3, &opFCOM_mem<B, K, true, AS>);
    x87_set_mem(t, 4, &opFarith_mem<B, K, X87_SUB, AS>);
    x87_set_mem(t, 5, &opFarith_mem<B, K, X87_SUBR, AS>);
    x87_set_mem(t, 6, &opFarith_mem<B, K, X87_DIV, AS>);
    x87_set_mem(t, 7, &opFarith_mem<B, K, X87_DIVR, AS>);
}

// The 256 slots of escape ESC (0 = D8h .. 7 = DFh) by ModRM byte; P6 adds FCMOVcc and FCOMI.
template <int B, int AS>
constexpr x87_table256_t x87_describe(int esc, bool p6)
{
    x87_table256_t t{};
    // This default must be laid down before the switch: slots that no case assigns keep it, and
    // none is left null. Later assignments win over earlier ones, which the P6 blocks rely on.
    for (auto &e : t.t)
        e = &FPU_ILLEGAL<B, AS>;
    auto mem = [&](int reg, x86_op_t h) { x87_set_mem(t, reg, h); };
    // Fills the eight slots of one register form, where the low three bits choose ST(i). The base
    // must be a multiple of 8, or the row would spill into the neighbouring form.
    auto row = [&](int base, x86_op_t h) {
        for (int i = 0; i < 8; i++)
            t.t[base + i] = h;
    };
    auto one = [&](int m, x86_op_t h) { t.t[m] = h; };

    switch (esc) {
    case 0:
        x87_mem_arith<B, X87_M32R, AS>(t);
        // The two flags are TO_STI and POP. Here the result goes to ST(0) with x = ST(0) and y =
        // ST(i), so D8 E1 with ST(0) = 5 and ST(1) = 3 computes 5 - 3 and leaves 2 in ST(0).
        row(0xC0, &opFarith_reg<B, X87_ADD, false, false>);
        row(0xC8, &opFarith_reg<B, X87_MUL, false, false>);
        row(0xD0, &opFCOM_reg<B, X87_CMP_FCOM>);
        row(0xD8, &opFCOM_reg<B, X87_CMP_FCOMP>);
        row(0xE0, &opFarith_reg<B, X87_SUB, false, false>);
        row(0xE8, &opFarith_reg<B, X87_SUBR, false, false>);
        row(0xF0, &opFarith_reg<B, X87_DIV, false, false>);
        row(0xF8, &opFarith_reg<B, X87_DIVR, false, false>);
        break;
    case 1:
        mem(0, &opFLD_mem<B, X87_M32R, AS>);
        mem(2, &opFST_mem<B, X87_M32R, false, AS>);
        mem(3, &opFST_mem<B, X87_M32R, true, AS>);
        mem(4, &opFLDENV<B, AS>);
        mem(5, &opFLDCW<B, AS>);
        mem(6, &opFSTENV<B, AS>);
        mem(7, &opFSTCW<B, false, AS>);
        row(0xC0, &opFLD<B>);
        row(0xC8, &opFXCH<B>);
        one(0xD0, &opFNOP<B>);
        // Register stores with a pop are also reachable here, with the same handler as DD D8h-DFh.
        row(0xD8, &opFST_reg<B, true>);
        one(0xE0, &opFtrans1<B, X87_FCHS>);
        one(0xE1, &opFtrans1<B, X87_FABS>);
        one(0xE4, &opFTST<B>);
        one(0xE5, &opFXAM<B>);
        one(0xE8, &opFLD_const<B, X87_CONST_1>);
        one(0xE9, &opFLD_const<B, X87_CONST_L2T>);
        one(0xEA, &opFLD_const<B, X87_CONST_L2E>);
        one(0xEB, &opFLD_const<B, X87_CONST_PI>);
        one(0xEC, &opFLD_const<B, X87_CONST_LG2>);
        one(0xED, &opFLD_const<B, X87_CONST_LN2>);
        one(0xEE, &opFLD_const<B, X87_CONST_Z>);
        one(0xF0, &opFtrans1<B, X87_F2XM1>);
        one(0xF1, &opFYL2X<B, false>);
        one(0xF2, &opFPTAN<B>);
        one(0xF3, &opFPATAN<B>);
        // The flag separates the two remainder instructions: F5h is FPREM1, F8h is FPREM.
        one(0xF5, &opFPREM<B, true>);
        // The argument is the step applied to TOP: F6h is FDECSTP and F7h is FINCSTP.
        one(0xF6, &opFINCDECSTP<B, -1>);
        one(0xF7, &opFINCDECSTP<B, 1>);
        one(0xF8, &opFPREM<B, false>);
        one(0xF9, &opFYL2X<B, true>);
        one(0xFA, &opFtrans1<B, X87_FSQRT>);
        one(0xFB, &opFSINCOS<B>);
        one(0xFC, &opFtrans1<B, X87_FRNDINT>);
        one(0xFD, &opFtrans1<B, X87_FSCALE>);
        one(0xFE, &opFtrans1<B, X87_FSIN>);
        one(0xFF, &opFtrans1<B, X87_FCOS>);
        break;
    case 2:
        x87_mem_arith<B, X87_M32I, AS>(t);
        one(0xE9, &opFCOMPP<B, true>);
        if (p6) {
            // The second argument is the condition CC: 0 below, 1 equal, 2 below or equal, 3
            // unordered. The third is NEG, false here and true in the DBh rows, which hold the
            // inverted conditions.
            row(0xC0, &opFCMOV<B, 0, false>);
            row(0xC8, &opFCMOV<B, 1, false>);
            row(0xD0, &opFCMOV<B, 2, false>);
            row(0xD8, &opFCMOV<B, 3, false>);
        }
        break;
    case 3:
        mem(0, &opFLD_mem<B, X87_M32I, AS>);
        mem(2, &opFST_mem<B, X87_M32I, false, AS>);
        mem(3, &opFST_mem<B, X87_M32I, true, AS>);
        mem(5, &opFLD_mem<B, X87_M80R, AS>);
        // The 80-bit real has only a popping store, so no reg field is given to a plain one.
        mem(7, &opFST_mem<B, X87_M80R, true, AS>);
        one(0xE0, &opFENI_FDISI<B, false>);
        one(0xE1, &opFENI_FDISI<B, true>);
        one(0xE2, &opFCLEX<B>);
        one(0xE3, &opFINIT<B>);
        one(0xE4, &opFNOP<B>);
        one(0xE5, &opFNOP<B>);
        if (p6) {
            row(0xC0, &opFCMOV<B, 0, true>);
            row(0xC8, &opFCMOV<B, 1, true>);
            row(0xD0, &opFCMOV<B, 2, true>);
            row(0xD8, &opFCMOV<B, 3, true>);
            // These two lines replace the FENI and FDISI slots set above, so the block has to stay
            // after them.
            one(0xE0, &FPU_ILLEGAL<B, AS>);
            one(0xE1, &opFNOP<B>);
            row(0xE8, &opFCOMI<B, true, false>);
            row(0xF0, &opFCOMI<B, false, false>);
        }
        break;
    case 4:
        x87_mem_arith<B, X87_M64R, AS>(t);
        row(0xC0, &opFarith_reg<B, X87_ADD, true, false>);
        row(0xC8, &opFarith_reg<B, X87_MUL, true, false>);
        row(0xD0, &opFCOM_reg<B, X87_CMP_FCOM>);
        row(0xD8, &opFCOM_reg<B, X87_CMP_FCOMP>);
        // SUB and SUBR, like DIV and DIVR below, trade places compared with D8h, because TO_STI
        // makes x = ST(i) and y = ST(0). DC E1 with ST(0) = 5 and ST(1) = 3 runs SUBR, y - x = 2,
        // and stores it in ST(1).
        row(0xE0, &opFarith_reg<B, X87_SUBR, true, false>);
        row(0xE8, &opFarith_reg<B, X87_SUB, true, false>);
        row(0xF0, &opFarith_reg<B, X87_DIVR, true, false>);
        row(0xF8, &opFarith_reg<B, X87_DIV, true, false>);
        break;
    case 5:
        mem(0, &opFLD_mem<B, X87_M64R, AS>);
        mem(2, &opFST_mem<B, X87_M64R, false, AS>);
        mem(3, &opFST_mem<B, X87_M64R, true, AS>);
        mem(4, &opFSTOR<B, AS>);
        mem(6, &opFSAVE<B, AS>);
        // The flag tells this status word store apart from the control word store at D9h reg 7.
        mem(7, &opFSTCW<B, true, AS>);
        row(0xC0, &opFFREE<B>);
        row(0xD0, &opFST_reg<B, false>);
        row(0xD8, &opFST_reg<B, true>);
        row(0xE0, &opFCOM_reg<B, X87_CMP_FUCOM>);
        row(0xE8, &opFCOM_reg<B, X87_CMP_FUCOMP>);
        break;
    case 6:
        x87_mem_arith<B, X87_M16I, AS>(t);
        // With POP set the handler writes ST(i) first and pops afterwards, so for i = 1 the result
        // ends up as the new ST(0).
        row(0xC0, &opFarith_reg<B, X87_ADD, true, true>);
        row(0xC8, &opFarith_reg<B, X87_MUL, true, true>);
        one(0xD9, &opFCOMPP<B, false>);
        row(0xE0, &opFarith_reg<B, X87_SUBR, true, true>);
        row(0xE8, &opFarith_reg<B, X87_SUB, true, true>);
        row(0xF0, &opFarith_reg<B, X87_DIVR, true, true>);
        row(0xF8, &opFarith_reg<B, X87_DIV, true, true>);
        break;
    // Reached by escape 7 (DFh), and by any value outside 0-6.
    default:
        mem(0, &opFLD_mem<B, X87_M16I, AS>);
        mem(2, &opFST_mem<B, X87_M16I, false, AS>);
        mem(3, &opFST_mem<B, X87_M16I, true, AS>);
        mem(5, &opFLD_mem<B, X87_M64I, AS>);
        mem(6, &opFST_mem<B, X87_M80BCD, true, AS>);
        mem(7, &opFST_mem<B, X87_M64I, true, AS>);
        one(0xE0, &opFSTSW_AX<B>);
        if (p6) {
            row(0xE8, &opFCOMI<B, true, true>);
            row(0xF0, &opFCOMI<B, false, true>);
        }
        break;
    }
    return t;
}

// Every slot gets the same handler, so one table per build and address size can stand in for all
// eight escapes.
template <int B, int AS>
constexpr x87_table256_t x87_nofpu_table()
{
    x87_table256_t t{};
    for (auto &e : t.t)
        e = &op_nofpu<B, AS>;
    return t;
}

// These macros spell out each index as a constant. The 8086 variants need that, since T.t[i]
// becomes a template argument there and a loop variable could not be one.
#define X87_E4(T, i) T.t[i], T.t[i + 1], T.t[i + 2], T.t[i + 3]
#define X87_E16(T, i) X87_E4(T, i), X87_E4(T, i + 4), X87_E4(T, i + 8), X87_E4(T, i + 12)
#define X87_E64(T, i) X87_E16(T, i), X87_E16(T, i + 16), X87_E16(T, i + 32), X87_E16(T, i + 48)
#define X87_E256(T) X87_E64(T, 0), X87_E64(T, 64), X87_E64(T, 128), X87_E64(T, 192)
// D8h and DCh are indexed by mod and reg: slot j holds the handler of ModRM j << 3.
#define X87_M4(T, j) T.t[(j) << 3], T.t[((j) + 1) << 3], T.t[((j) + 2) << 3], T.t[((j) + 3) << 3]
// Sampling only rm 0 is valid as long as all eight rm values of a mod and reg pair share a
// handler, so D8h and DCh may use mem and row but not one. ModRM E1h gives slot E1h >> 3 = 28,
// which holds the entry of E0h; the handler still finds ST(1) from the byte's low bits.
#define X87_M32(T) \
    X87_M4(T, 0), X87_M4(T, 4), X87_M4(T, 8), X87_M4(T, 12), X87_M4(T, 16), X87_M4(T, 20), X87_M4(T, 24), X87_M4(T, 28)
#define X87_W4(T, i) &x87_808x_entry<T.t[i]>, &x87_808x_entry<T.t[i + 1]>, &x87_808x_entry<T.t[i + 2]>, \
                     &x87_808x_entry<T.t[i + 3]>
#define X87_W16(T, i) X87_W4(T, i), X87_W4(T, i + 4), X87_W4(T, i + 8), X87_W4(T, i + 12)
#define X87_W64(T, i) X87_W16(T, i), X87_W16(T, i + 16), X87_W16(T, i + 32), X87_W16(T, i + 48)
#define X87_W256(T) X87_W64(T, 0), X87_W64(T, 64), X87_W64(T, 128), X87_W64(T, 192)
// Combines the rm 0 sampling of X87_M4 with the 8086 wrapper.
#define X87_WM4(T, j) &x87_808x_entry<T.t[(j) << 3]>, &x87_808x_entry<T.t[((j) + 1) << 3]>, \
                      &x87_808x_entry<T.t[((j) + 2) << 3]>, &x87_808x_entry<T.t[((j) + 3) << 3]>
#define X87_WM32(T)                                                                                       \
    X87_WM4(T, 0), X87_WM4(T, 4), X87_WM4(T, 8), X87_WM4(T, 12), X87_WM4(T, 16), X87_WM4(T, 20), X87_WM4(T, 24), \
        X87_WM4(T, 28)

// Makes the interpreter and compiled-code tables at both address sizes. The i16_ style prefix
// comes before NAME, so names starting with a digit such as 686_da still form valid identifiers.
#define X87_DESC(NAME, ESC, P6)                                                              \
    constexpr x87_table256_t i16_##NAME = x87_describe<BUILD_INTERP, 16>(ESC, P6);            \
    constexpr x87_table256_t i32_##NAME = x87_describe<BUILD_INTERP, 32>(ESC, P6);            \
    constexpr x87_table256_t d16_##NAME = x87_describe<BUILD_DYN, 16>(ESC, P6);               \
    constexpr x87_table256_t d32_##NAME = x87_describe<BUILD_DYN, 32>(ESC, P6);
X87_DESC(d8, 0, false)
X87_DESC(d9, 1, false)
X87_DESC(da, 2, false)
X87_DESC(db, 3, false)
X87_DESC(dc, 4, false)
X87_DESC(dd, 5, false)
X87_DESC(de, 6, false)
X87_DESC(df, 7, false)
X87_DESC(686_da, 2, true)
X87_DESC(686_db, 3, true)
X87_DESC(686_df, 7, true)
#undef X87_DESC

constexpr x87_table256_t i16_nofpu = x87_nofpu_table<BUILD_INTERP, 16>();
constexpr x87_table256_t i32_nofpu = x87_nofpu_table<BUILD_INTERP, 32>();
constexpr x87_table256_t d16_nofpu = x87_nofpu_table<BUILD_DYN, 16>();
constexpr x87_table256_t d32_nofpu = x87_nofpu_table<BUILD_DYN, 32>();

// These must stay constexpr, because their elements become template arguments of x87_808x_entry.
// Only 16-bit addressing and the non-P6 encodings are built for this core.
constexpr x87_table256_t w_d8 = x87_describe<BUILD_808X, 16>(0, false);
constexpr x87_table256_t w_d9 = x87_describe<BUILD_808X, 16>(1, false);
constexpr x87_table256_t w_da = x87_describe<BUILD_808X, 16>(2, false);
constexpr x87_table256_t w_db = x87_describe<BUILD_808X, 16>(3, false);
constexpr x87_table256_t w_dc = x87_describe<BUILD_808X, 16>(4, false);
constexpr x87_table256_t w_dd = x87_describe<BUILD_808X, 16>(5, false);
constexpr x87_table256_t w_de = x87_describe<BUILD_808X, 16>(6, false);
constexpr x87_table256_t w_df = x87_describe<BUILD_808X, 16>(7, false);

} // namespace

// Index with ModRM >> 3; the full byte would run past the 32 entries.
#define X87_TABLES32(NAME)                                                    \
    const x86_op_t ops_fpu_##NAME##_a16[32] = {X87_M32(i16_##NAME)};          \
    const x86_op_t ops_fpu_##NAME##_a32[32] = {X87_M32(i32_##NAME)};          \
    const x86_op_t dynarec_ops_fpu_##NAME##_a16[32] = {X87_M32(d16_##NAME)};  \
    const x86_op_t dynarec_ops_fpu_##NAME##_a32[32] = {X87_M32(d32_##NAME)};
// Indexed by the whole ModRM byte, since these escapes assign single encodings within a register
// row, as FCOMPP at DE D9h.
#define X87_TABLES256(NAME)                                                   \
    const x86_op_t ops_fpu_##NAME##_a16[256] = {X87_E256(i16_##NAME)};        \
    const x86_op_t ops_fpu_##NAME##_a32[256] = {X87_E256(i32_##NAME)};        \
    const x86_op_t dynarec_ops_fpu_##NAME##_a16[256] = {X87_E256(d16_##NAME)}; \
    const x86_op_t dynarec_ops_fpu_##NAME##_a32[256] = {X87_E256(d32_##NAME)};
X87_TABLES32(d8)
X87_TABLES32(dc)
X87_TABLES256(d9)
X87_TABLES256(da)
X87_TABLES256(db)
X87_TABLES256(dd)
X87_TABLES256(de)
X87_TABLES256(df)
X87_TABLES256(686_da)
X87_TABLES256(686_db)
X87_TABLES256(686_df)
#undef X87_TABLES32
#undef X87_TABLES256

const x86_op_t ops_nofpu_a16[256] = {X87_E256(i16_nofpu)};
const x86_op_t ops_nofpu_a32[256] = {X87_E256(i32_nofpu)};
const x86_op_t dynarec_ops_nofpu_a16[256] = {X87_E256(d16_nofpu)};
const x86_op_t dynarec_ops_nofpu_a32[256] = {X87_E256(d32_nofpu)};

// The same split applies to the 8086 arrays: 32 slots by mod and reg for D8h and DCh, 256 by full
// ModRM byte for the rest.
const x808x_fpu_op_t ops_808x_fpu_d8_a16[32] = {X87_WM32(w_d8)};
const x808x_fpu_op_t ops_808x_fpu_dc_a16[32] = {X87_WM32(w_dc)};
const x808x_fpu_op_t ops_808x_fpu_d9_a16[256] = {X87_W256(w_d9)};
const x808x_fpu_op_t ops_808x_fpu_da_a16[256] = {X87_W256(w_da)};
const x808x_fpu_op_t ops_808x_fpu_db_a16[256] = {X87_W256(w_db)};
const x808x_fpu_op_t ops_808x_fpu_dd_a16[256] = {X87_W256(w_dd)};
const x808x_fpu_op_t ops_808x_fpu_de_a16[256] = {X87_W256(w_de)};
const x808x_fpu_op_t ops_808x_fpu_df_a16[256] = {X87_W256(w_df)};
