// The floating-point and MMX uop handlers of the x86-64 back end: the x87 and MMX entries,
// scalar double arithmetic and compares for the x87 registers, the integer conversions, the
// floating-point memory forms, and the SSE2 lane operations for MMX and 3DNow! values held
// in the low quadword of XMM registers. Results match the interpreter's host-double model
// bit for bit; a conversion that needs the guest rounding loads round_mxcsr and restores
// host_mxcsr right after, so compiled code never leaves another control word behind.
#include "codegen/codegen_backend_x86-64_fp_uops.h"

#include <cstddef>

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"
#include "core/log.h"
#include "cpu/cpu.h"

namespace {

constexpr int XMM0 = 0;

int size_of(int code) { return code & IREG_SIZE_MASK; }
bool is_l(int code) { return size_of(code) == IREG_SIZE_L; }
bool is_w(int code) { return size_of(code) == IREG_SIZE_W; }
bool is_q(int code) { return size_of(code) == IREG_SIZE_Q; }
bool is_d(int code) { return size_of(code) == IREG_SIZE_D; }
bool is_x(int code) { return is_q(code) || is_d(code); } // held in an XMM register

int reg(int code) { return HOST_REG_GET(code); }

int bad(const char *name, const uop_t *u)
{
    fatal("%s - unsupported operands %03x %03x %03x %03x\n", name, u->dest_reg_a_real,
          u->src_reg_a_real, u->src_reg_b_real, u->src_reg_c_real);
    return 0;
}

using xx_emitter = void (*)(codeblock_t *, int, int);

// d = a op b for a two-operand SSE instruction (d op= b). When d is b but not a, the
// operation runs in XMM0 so that b is read before d is written.
int xmm_op(codeblock_t *block, uop_t *u, xx_emitter op, bool dbl, const char *name)
{
    const int dc = u->dest_reg_a_real, ac = u->src_reg_a_real, bc = u->src_reg_b_real;
    const bool ok = dbl ? (is_d(dc) && is_d(ac) && is_d(bc)) : (is_q(dc) && is_q(ac) && is_q(bc));
    if (!ok)
        return bad(name, u);
    const int d = reg(dc), a = reg(ac), b = reg(bc);
    if (d == a) {
        op(block, d, b);
    } else if (d == b) {
        host_x86_MOVQ_XREG_XREG(block, XMM0, a);
        op(block, XMM0, b);
        host_x86_MOVQ_XREG_XREG(block, d, XMM0);
    } else {
        host_x86_MOVQ_XREG_XREG(block, d, a);
        op(block, d, b);
    }
    return 0;
}

// d = b op a (the operand order of the interpreter's 3DNow! minimum, maximum and compares).
int xmm_op_swapped(codeblock_t *block, uop_t *u, xx_emitter op, const char *name)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_a_real) || !is_q(u->src_reg_b_real))
        return bad(name, u);
    const int d = reg(u->dest_reg_a_real), a = reg(u->src_reg_a_real), b = reg(u->src_reg_b_real);
    host_x86_MOVQ_XREG_XREG(block, XMM0, b);
    op(block, XMM0, a);
    host_x86_MOVQ_XREG_XREG(block, d, XMM0);
    return 0;
}

// d = a, in XMM registers.
void copy_x(codeblock_t *block, int d, int a)
{
    if (d != a)
        host_x86_MOVQ_XREG_XREG(block, d, a);
}

// XMM0 = the 64-bit constant v.
void xmm0_const(codeblock_t *block, uint64_t v)
{
    host_x86_MOV64_REG_IMM(block, HOST_REG_ECX, v);
    host_x86_MOVQ_XREG_REG(block, XMM0, HOST_REG_ECX);
}

// The CR0.EM/TS test of both entries: #NM at the instruction in imm_data, leaving the block.
// Returns the jump taken when neither bit is set.
uint32_t *device_not_available_test(codeblock_t *block, const uop_t *u)
{
    host_x86_MOV32_REG_ABS(block, HOST_REG_ECX, &cpu_state.CR0);
    host_x86_TEST32_REG_IMM(block, HOST_REG_ECX, CR0_EM | CR0_TS);
    uint32_t *skip = host_x86_JZ_long(block);
    host_x86_MOV32_ABS_IMM(block, &cpu_state.oldpc, u->imm_data);
    host_x86_MOV32_REG_IMM(block, HOST_REG_EDI, 7);
    host_x86_CALL(block, reinterpret_cast<void *>(x86_int));
    host_x86_JMP(block, codegen_exit_rout);
    return skip;
}

// word d = the x87 condition value of the flags of a UCOMISD: LAHF puts CF, PF and ZF in
// bits 8, 10 and 14 of AX, which are C0, C2 and C3. EAX may hold an IR value: kept in ECX.
void condition_from_flags(codeblock_t *block, int d)
{
    if (d == HOST_REG_EAX) {
        host_x86_LAHF(block);
    } else {
        host_x86_MOV32_REG_REG(block, HOST_REG_ECX, HOST_REG_EAX);
        host_x86_LAHF(block);
        host_x86_MOV32_REG_REG(block, d, HOST_REG_EAX);
        host_x86_MOV32_REG_REG(block, HOST_REG_EAX, HOST_REG_ECX);
    }
    host_x86_AND16_REG_IMM(block, d, 0x4500);
}

// Guest memory through the shared routines: address in ESI, data in XMM0.
void address_esi(codeblock_t *block, const uop_t *u)
{
    // A flat DS or SS comes without its base.
    if (ir_reg_is_invalid(u->src_reg_a))
        host_x86_MOV32_REG_REG(block, HOST_REG_ESI, reg(u->src_reg_b_real));
    else
        host_x86_LEA_REG_REG(block, HOST_REG_ESI, reg(u->src_reg_a_real), reg(u->src_reg_b_real));
    if (u->imm_data)
        host_x86_ADD32_REG_IMM(block, HOST_REG_ESI, u->imm_data);
}
} // namespace

// ---------------------------------------------------------------------------

int codegen_FP_ENTER(codeblock_t *block, uop_t *u)
{
    codegen_set_jump_dest(block, device_not_available_test(block, u));
    return 0;
}

// MMX use of the register file: every tag valid, TOP 0.
int codegen_MMX_ENTER(codeblock_t *block, uop_t *u)
{
    codegen_set_jump_dest(block, device_not_available_test(block, u));
    static_assert(sizeof(cpu_state.tag) == 8);
    host_x86_MOV64_REG_IMM(block, HOST_REG_ECX, 0x0101010101010101ull);
    host_x86_MOV64_ABS_REG(block, cpu_state.tag, HOST_REG_ECX);
    host_x86_MOV32_ABS_IMM(block, &cpu_state.TOP, 0);
    host_x86_MOV8_ABS_IMM(block, &cpu_state.ismmx, 1);
    return 0;
}

int codegen_FADD(codeblock_t *block, uop_t *u)
{
    const bool by_rc = u->imm_data & UOP_FADD_ROUND_BY_RC;
    if (by_rc)
        host_x86_LDMXCSR(block, &cpu_state.round_mxcsr);
    xmm_op(block, u, host_x86_ADDSD_XREG_XREG, true, "codegen_FADD");
    if (by_rc)
        host_x86_LDMXCSR(block, &cpu_state.host_mxcsr);
    return 0;
}
int codegen_FSUB(codeblock_t *block, uop_t *u) { return xmm_op(block, u, host_x86_SUBSD_XREG_XREG, true, "codegen_FSUB"); }
int codegen_FMUL(codeblock_t *block, uop_t *u) { return xmm_op(block, u, host_x86_MULSD_XREG_XREG, true, "codegen_FMUL"); }
int codegen_FDIV(codeblock_t *block, uop_t *u) { return xmm_op(block, u, host_x86_DIVSD_XREG_XREG, true, "codegen_FDIV"); }

int codegen_FCOM(codeblock_t *block, uop_t *u)
{
    if (!is_w(u->dest_reg_a_real) || !is_d(u->src_reg_a_real) || !is_d(u->src_reg_b_real))
        return bad("codegen_FCOM", u);
    host_x86_COMISD_XREG_XREG(block, reg(u->src_reg_a_real), reg(u->src_reg_b_real));
    condition_from_flags(block, reg(u->dest_reg_a_real));
    return 0;
}
int codegen_FTST(codeblock_t *block, uop_t *u)
{
    if (!is_w(u->dest_reg_a_real) || !is_d(u->src_reg_a_real))
        return bad("codegen_FTST", u);
    host_x86_PXOR_XREG_XREG(block, XMM0, XMM0);
    host_x86_COMISD_XREG_XREG(block, reg(u->src_reg_a_real), XMM0);
    condition_from_flags(block, reg(u->dest_reg_a_real));
    return 0;
}

// FABS and FCHS work on the sign bit, as the interpreter does (FCHS of +0.0 gives -0.0).
namespace {
int sign_op(codeblock_t *block, uop_t *u, uint64_t mask, xx_emitter op, const char *name)
{
    if (!is_d(u->dest_reg_a_real) || !is_d(u->src_reg_a_real))
        return bad(name, u);
    xmm0_const(block, mask);
    copy_x(block, reg(u->dest_reg_a_real), reg(u->src_reg_a_real));
    op(block, reg(u->dest_reg_a_real), XMM0);
    return 0;
}
} // namespace
int codegen_FABS(codeblock_t *block, uop_t *u)
{
    return sign_op(block, u, 0x7FFFFFFFFFFFFFFFull, host_x86_PAND_XREG_XREG, "codegen_FABS");
}
int codegen_FCHS(codeblock_t *block, uop_t *u)
{
    return sign_op(block, u, 0x8000000000000000ull, host_x86_PXOR_XREG_XREG, "codegen_FCHS");
}
int codegen_FSQRT(codeblock_t *block, uop_t *u)
{
    if (!is_d(u->dest_reg_a_real) || !is_d(u->src_reg_a_real))
        return bad("codegen_FSQRT", u);
    host_x86_SQRTSD_XREG_XREG(block, reg(u->dest_reg_a_real), reg(u->src_reg_a_real));
    return 0;
}

// ---------------------------------------------------------------------------
// Conversions

int codegen_MOV_DOUBLE_INT(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real, ac = u->src_reg_a_real;
    if (!is_d(dc))
        return bad("codegen_MOV_DOUBLE_INT", u);
    const int d = reg(dc), a = reg(ac);
    if (is_w(ac)) {
        host_x86_MOVSX_REG_32_16(block, HOST_REG_ECX, a);
        host_x86_CVTSI2SD_XREG_REG(block, d, HOST_REG_ECX);
    } else if (is_l(ac)) {
        host_x86_CVTSI2SD_XREG_REG(block, d, a);
    } else if (is_q(ac)) {
        host_x86_MOVQ_REG_XREG(block, HOST_REG_ECX, a);
        host_x86_CVTSI2SD_XREG_REG64(block, d, HOST_REG_ECX);
    } else {
        return bad("codegen_MOV_DOUBLE_INT", u);
    }
    return 0;
}

namespace {
// RCX = the double in XMM a rounded to a 64-bit integer by the guest rounding control
// (8000000000000000h for NaNs and values out of range).
void round_to_rcx(codeblock_t *block, int a)
{
    host_x86_LDMXCSR(block, &cpu_state.round_mxcsr);
    host_x86_CVTSD2SI_REG64_XREG(block, HOST_REG_ECX, a);
    host_x86_LDMXCSR(block, &cpu_state.host_mxcsr);
}
} // namespace

// FIST m16/m32: the low bits of the 64-bit rounding, as the interpreter stores them.
int codegen_MOV_INT_DOUBLE(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real;
    if (!is_d(u->src_reg_a_real) || !(is_l(dc) || is_w(dc)))
        return bad("codegen_MOV_INT_DOUBLE", u);
    round_to_rcx(block, reg(u->src_reg_a_real));
    if (is_l(dc))
        host_x86_MOV32_REG_REG(block, reg(dc), HOST_REG_ECX);
    else
        host_x86_MOV16_REG_REG(block, reg(dc), HOST_REG_ECX);
    return 0;
}

// FISTP m64: the exact image when the tag says it is valid, else the rounded double.
int codegen_MOV_INT_DOUBLE_64(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real, ac = u->src_reg_a_real, bc = u->src_reg_b_real,
              cc = u->src_reg_c_real;
    if (!is_q(dc) || !is_d(ac) || !is_q(bc) || is_x(cc))
        return bad("codegen_MOV_INT_DOUBLE_64", u);
    host_x86_MOVQ_XREG_XREG(block, XMM0, reg(bc));
    host_x86_TEST32_REG_IMM(block, reg(cc), 0x80);
    uint32_t *exact = host_x86_JNZ_long(block);
    round_to_rcx(block, reg(ac));
    host_x86_MOVQ_XREG_REG(block, XMM0, HOST_REG_ECX);
    codegen_set_jump_dest(block, exact);
    host_x86_MOVQ_XREG_XREG(block, reg(dc), XMM0);
    return 0;
}

// ---------------------------------------------------------------------------
// Floating-point memory forms

int codegen_MEM_LOAD_SINGLE(codeblock_t *block, uop_t *u)
{
    if (!is_d(u->dest_reg_a_real))
        return bad("codegen_MEM_LOAD_SINGLE", u);
    address_esi(block, u);
    codegen_backend_mem_access(block, codegen_mem_load_single);
    host_x86_MOVQ_XREG_XREG(block, reg(u->dest_reg_a_real), XMM0);
    return 0;
}
int codegen_MEM_LOAD_DOUBLE(codeblock_t *block, uop_t *u)
{
    if (!is_d(u->dest_reg_a_real))
        return bad("codegen_MEM_LOAD_DOUBLE", u);
    address_esi(block, u);
    codegen_backend_mem_access(block, codegen_mem_load_double);
    host_x86_MOVQ_XREG_XREG(block, reg(u->dest_reg_a_real), XMM0);
    return 0;
}
// The narrowing runs under host_mxcsr (round to nearest), as the interpreter's does.
int codegen_MEM_STORE_SINGLE(codeblock_t *block, uop_t *u)
{
    if (!is_d(u->src_reg_c_real))
        return bad("codegen_MEM_STORE_SINGLE", u);
    address_esi(block, u);
    host_x86_CVTSD2SS_XREG_XREG(block, XMM0, reg(u->src_reg_c_real));
    codegen_backend_mem_access(block, codegen_mem_store_single);
    return 0;
}
int codegen_MEM_STORE_DOUBLE(codeblock_t *block, uop_t *u)
{
    if (!is_d(u->src_reg_c_real))
        return bad("codegen_MEM_STORE_DOUBLE", u);
    address_esi(block, u);
    host_x86_MOVQ_XREG_XREG(block, XMM0, reg(u->src_reg_c_real));
    codegen_backend_mem_access(block, codegen_mem_store_double);
    return 0;
}

// ---------------------------------------------------------------------------
// MMX

namespace {
using shift_emitter = void (*)(codeblock_t *, int, uint8_t);
int mmx_shift(codeblock_t *block, uop_t *u, shift_emitter op, const char *name)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_a_real))
        return bad(name, u);
    copy_x(block, reg(u->dest_reg_a_real), reg(u->src_reg_a_real));
    op(block, reg(u->dest_reg_a_real), uint8_t(u->imm_data));
    return 0;
}
template <uint8_t PRED>
void cmpps(codeblock_t *block, int d, int s) { host_x86_CMPPS_XREG_XREG(block, d, s, PRED); }
} // namespace

#define MMX_OP(N)                                                                                  \
    int codegen_##N(codeblock_t *block, uop_t *u)                                                  \
    {                                                                                              \
        return xmm_op(block, u, host_x86_##N##_XREG_XREG, false, "codegen_" #N);                   \
    }
#define MMX_SHIFT(N)                                                                               \
    int codegen_##N##_IMM(codeblock_t *block, uop_t *u)                                            \
    {                                                                                              \
        return mmx_shift(block, u, host_x86_##N##_XREG_IMM, "codegen_" #N "_IMM");                 \
    }
MMX_OP(PADDB)
MMX_OP(PADDW)
MMX_OP(PADDD)
MMX_OP(PADDSB)
MMX_OP(PADDSW)
MMX_OP(PADDUSB)
MMX_OP(PADDUSW)
MMX_OP(PSUBB)
MMX_OP(PSUBW)
MMX_OP(PSUBD)
MMX_OP(PSUBSB)
MMX_OP(PSUBSW)
MMX_OP(PSUBUSB)
MMX_OP(PSUBUSW)
MMX_OP(PCMPEQB)
MMX_OP(PCMPEQW)
MMX_OP(PCMPEQD)
MMX_OP(PCMPGTB)
MMX_OP(PCMPGTW)
MMX_OP(PCMPGTD)
MMX_OP(PUNPCKLBW)
MMX_OP(PUNPCKLWD)
MMX_OP(PUNPCKLDQ)
MMX_OP(PUNPCKHBW)
MMX_OP(PUNPCKHWD)
MMX_OP(PUNPCKHDQ)
MMX_OP(PACKSSWB)
MMX_OP(PACKSSDW)
MMX_OP(PACKUSWB)
MMX_OP(PMULLW)
MMX_OP(PMULHW)
MMX_OP(PMADDWD)
MMX_SHIFT(PSLLW)
MMX_SHIFT(PSLLD)
MMX_SHIFT(PSLLQ)
MMX_SHIFT(PSRAW)
MMX_SHIFT(PSRAD)
MMX_SHIFT(PSRAQ)
MMX_SHIFT(PSRLW)
MMX_SHIFT(PSRLD)
MMX_SHIFT(PSRLQ)
#undef MMX_OP
#undef MMX_SHIFT

// ---------------------------------------------------------------------------
// 3DNow!: two singles in the low quadword. The upper lanes of the XMM registers hold
// whatever they held; with every exception masked they only compute garbage nobody reads.

int codegen_PFADD(codeblock_t *block, uop_t *u) { return xmm_op(block, u, host_x86_ADDPS_XREG_XREG, false, "codegen_PFADD"); }
int codegen_PFSUB(codeblock_t *block, uop_t *u) { return xmm_op(block, u, host_x86_SUBPS_XREG_XREG, false, "codegen_PFSUB"); }
int codegen_PFMUL(codeblock_t *block, uop_t *u) { return xmm_op(block, u, host_x86_MULPS_XREG_XREG, false, "codegen_PFMUL"); }
// The interpreter's b > a ? b : a and a > b ? b : a: MAXPS and MINPS of (b, a).
int codegen_PFMAX(codeblock_t *block, uop_t *u) { return xmm_op_swapped(block, u, host_x86_MAXPS_XREG_XREG, "codegen_PFMAX"); }
int codegen_PFMIN(codeblock_t *block, uop_t *u) { return xmm_op_swapped(block, u, host_x86_MINPS_XREG_XREG, "codegen_PFMIN"); }
int codegen_PFCMPEQ(codeblock_t *block, uop_t *u) { return xmm_op(block, u, cmpps<0>, false, "codegen_PFCMPEQ"); }
// a >= b is b <= a and a > b is b < a: both false for a NaN lane, as in the interpreter.
int codegen_PFCMPGE(codeblock_t *block, uop_t *u) { return xmm_op_swapped(block, u, cmpps<2>, "codegen_PFCMPGE"); }
int codegen_PFCMPGT(codeblock_t *block, uop_t *u) { return xmm_op_swapped(block, u, cmpps<1>, "codegen_PFCMPGT"); }

int codegen_PF2ID(codeblock_t *block, uop_t *u)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_a_real))
        return bad("codegen_PF2ID", u);
    host_x86_LDMXCSR(block, &cpu_state.trunc_mxcsr);
    host_x86_CVTPS2DQ_XREG_XREG(block, reg(u->dest_reg_a_real), reg(u->src_reg_a_real));
    host_x86_LDMXCSR(block, &cpu_state.host_mxcsr);
    return 0;
}
int codegen_PI2FD(codeblock_t *block, uop_t *u)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_a_real))
        return bad("codegen_PI2FD", u);
    host_x86_CVTDQ2PS_XREG_XREG(block, reg(u->dest_reg_a_real), reg(u->src_reg_a_real));
    return 0;
}
// Both lanes = 1.0f / the low lane, a single-precision division.
int codegen_PFRCP(codeblock_t *block, uop_t *u)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_a_real))
        return bad("codegen_PFRCP", u);
    xmm0_const(block, 0x3F800000u);
    host_x86_DIVSS_XREG_XREG(block, XMM0, reg(u->src_reg_a_real));
    host_x86_UNPCKLPS_XREG_XREG(block, XMM0, XMM0);
    host_x86_MOVQ_XREG_XREG(block, reg(u->dest_reg_a_real), XMM0);
    return 0;
}
// Both lanes = 1.0 / sqrt(low lane) in double precision, narrowed, as the interpreter does.
int codegen_PFRSQRT(codeblock_t *block, uop_t *u)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_a_real))
        return bad("codegen_PFRSQRT", u);
    const int d = reg(u->dest_reg_a_real);
    host_x86_CVTSS2SD_XREG_XREG(block, XMM0, reg(u->src_reg_a_real));
    host_x86_SQRTSD_XREG_XREG(block, XMM0, XMM0);
    host_x86_MOV64_REG_IMM(block, HOST_REG_ECX, 0x3FF0000000000000ull);
    host_x86_MOVQ_XREG_REG(block, d, HOST_REG_ECX);
    host_x86_DIVSD_XREG_XREG(block, d, XMM0);
    host_x86_CVTSD2SS_XREG_XREG(block, d, d);
    host_x86_UNPCKLPS_XREG_XREG(block, d, d);
    return 0;
}

