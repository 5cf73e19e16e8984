/*
 * Declares emitters that each turn one uop into host code at the block's write position, and a
 * function that hangs them in the table through which they are reached by uop number. An emitter
 * takes its host registers from the uop's allocated operands and its constants from imm_data, and
 * calls fatal on operand sizes it checks and does not support. The guest operation itself happens
 * later, when the block runs.
 */
#pragma once
// The floating-point and MMX uop handlers (the x87 and MMX entries, the conversions, the
// floating-point memory forms, x87, MMX and 3DNow! arithmetic) and their table entries.
#include <array>

#include "codegen/codegen_backend_x86-64_uops.h"

// The source's size picks the path: a word is sign-extended in ECX first, a long converts
// directly, a quadword goes through RCX as a 64-bit integer.
int codegen_MOV_DOUBLE_INT(codeblock_t *block, uop_t *u);
// Rounds to 64 bits and keeps the low part, without saturating: 65537.0 into a word gives 1.
int codegen_MOV_INT_DOUBLE(codeblock_t *block, uop_t *u);
// Source c is the tag: with bit 80h set the quadword in b is taken unchanged, else the double in a
// is rounded. The result gathers in XMM0, so the destination is written only after the sources are
// read.
int codegen_MOV_INT_DOUBLE_64(codeblock_t *block, uop_t *u);
// The destination is written after the access, so a fault, which leaves the block, does not change
// it.
int codegen_MEM_LOAD_SINGLE(codeblock_t *block, uop_t *u);
int codegen_MEM_LOAD_DOUBLE(codeblock_t *block, uop_t *u);
int codegen_MEM_STORE_SINGLE(codeblock_t *block, uop_t *u);
int codegen_MEM_STORE_DOUBLE(codeblock_t *block, uop_t *u);
// imm_data is the guest address put in oldpc before interrupt 7 is raised, when CR0 has EM or TS
// set.
int codegen_FP_ENTER(codeblock_t *block, uop_t *u);
int codegen_FADD(codeblock_t *block, uop_t *u);
int codegen_FSUB(codeblock_t *block, uop_t *u);
int codegen_FMUL(codeblock_t *block, uop_t *u);
int codegen_FDIV(codeblock_t *block, uop_t *u);
// The word result is 0 for a > b, 0100h for a < b, 4000h for equal and 4500h when either is a NaN.
int codegen_FCOM(codeblock_t *block, uop_t *u);
int codegen_FABS(codeblock_t *block, uop_t *u);
int codegen_FCHS(codeblock_t *block, uop_t *u);
int codegen_FTST(codeblock_t *block, uop_t *u);
int codegen_FSQRT(codeblock_t *block, uop_t *u);
// The tags, TOP and ismmx are written after the CR0 test, so a block left through interrupt 7 has
// not touched them.
int codegen_MMX_ENTER(codeblock_t *block, uop_t *u);
int codegen_PADDB(codeblock_t *block, uop_t *u);
int codegen_PADDW(codeblock_t *block, uop_t *u);
int codegen_PADDD(codeblock_t *block, uop_t *u);
int codegen_PADDSB(codeblock_t *block, uop_t *u);
int codegen_PADDSW(codeblock_t *block, uop_t *u);
int codegen_PADDUSB(codeblock_t *block, uop_t *u);
int codegen_PADDUSW(codeblock_t *block, uop_t *u);
int codegen_PSUBB(codeblock_t *block, uop_t *u);
int codegen_PSUBW(codeblock_t *block, uop_t *u);
int codegen_PSUBD(codeblock_t *block, uop_t *u);
int codegen_PSUBSB(codeblock_t *block, uop_t *u);
int codegen_PSUBSW(codeblock_t *block, uop_t *u);
int codegen_PSUBUSB(codeblock_t *block, uop_t *u);
int codegen_PSUBUSW(codeblock_t *block, uop_t *u);
int codegen_PCMPEQB(codeblock_t *block, uop_t *u);
int codegen_PCMPEQW(codeblock_t *block, uop_t *u);
int codegen_PCMPEQD(codeblock_t *block, uop_t *u);
int codegen_PCMPGTB(codeblock_t *block, uop_t *u);
int codegen_PCMPGTW(codeblock_t *block, uop_t *u);
int codegen_PCMPGTD(codeblock_t *block, uop_t *u);
int codegen_PUNPCKLBW(codeblock_t *block, uop_t *u);
int codegen_PUNPCKLWD(codeblock_t *block, uop_t *u);
int codegen_PUNPCKLDQ(codeblock_t *block, uop_t *u);
int codegen_PUNPCKHBW(codeblock_t *block, uop_t *u);
int codegen_PUNPCKHWD(codeblock_t *block, uop_t *u);
int codegen_PUNPCKHDQ(codeblock_t *block, uop_t *u);
int codegen_PACKSSWB(codeblock_t *block, uop_t *u);
int codegen_PACKSSDW(codeblock_t *block, uop_t *u);
int codegen_PACKUSWB(codeblock_t *block, uop_t *u);
int codegen_PMULLW(codeblock_t *block, uop_t *u);
int codegen_PMULHW(codeblock_t *block, uop_t *u);
int codegen_PMADDWD(codeblock_t *block, uop_t *u);
int codegen_PSLLW_IMM(codeblock_t *block, uop_t *u);
int codegen_PSLLD_IMM(codeblock_t *block, uop_t *u);
int codegen_PSLLQ_IMM(codeblock_t *block, uop_t *u);
int codegen_PSRAW_IMM(codeblock_t *block, uop_t *u);
int codegen_PSRAD_IMM(codeblock_t *block, uop_t *u);
int codegen_PSRAQ_IMM(codeblock_t *block, uop_t *u);
int codegen_PSRLW_IMM(codeblock_t *block, uop_t *u);
int codegen_PSRLD_IMM(codeblock_t *block, uop_t *u);
int codegen_PSRLQ_IMM(codeblock_t *block, uop_t *u);
int codegen_PFADD(codeblock_t *block, uop_t *u);
int codegen_PFSUB(codeblock_t *block, uop_t *u);
int codegen_PFMUL(codeblock_t *block, uop_t *u);
// With a NaN in either operand, or two zeros, a lane takes a, because MAXPS and MINPS then return
// their second operand.
int codegen_PFMAX(codeblock_t *block, uop_t *u);
int codegen_PFMIN(codeblock_t *block, uop_t *u);
int codegen_PFCMPEQ(codeblock_t *block, uop_t *u);
int codegen_PFCMPGE(codeblock_t *block, uop_t *u);
int codegen_PFCMPGT(codeblock_t *block, uop_t *u);
int codegen_PF2ID(codeblock_t *block, uop_t *u);
int codegen_PI2FD(codeblock_t *block, uop_t *u);
int codegen_PFRCP(codeblock_t *block, uop_t *u);
int codegen_PFRSQRT(codeblock_t *block, uop_t *u);

// imm_data of a UOP_FADD that rounds by the guest's RC (round_mxcsr) instead of the host's
// round-to-nearest: the memory forms of FADD.
constexpr uint32_t UOP_FADD_ROUND_BY_RC = 1;

// Fills the floating-point and MMX slots of the handler table.
constexpr void codegen_set_fp_uop_handlers(std::array<uop_handler_t, UOP_MAX> &t)
{
// The mask reduces the uop constant to its table index; the pasted names require handler and uop
// to share one suffix. Slots not listed here keep what the caller put in them.
#define FP_SET(N) t[UOP_##N & UOP_MASK] = codegen_##N
    FP_SET(MOV_DOUBLE_INT);
    FP_SET(MOV_INT_DOUBLE);
    FP_SET(MOV_INT_DOUBLE_64);
    FP_SET(MEM_LOAD_SINGLE);
    FP_SET(MEM_LOAD_DOUBLE);
    FP_SET(MEM_STORE_SINGLE);
    FP_SET(MEM_STORE_DOUBLE);
    FP_SET(FP_ENTER);
    FP_SET(FADD);
    FP_SET(FSUB);
    FP_SET(FMUL);
    FP_SET(FDIV);
    FP_SET(FCOM);
    FP_SET(FABS);
    FP_SET(FCHS);
    FP_SET(FTST);
    FP_SET(FSQRT);
    FP_SET(MMX_ENTER);
    FP_SET(PADDB);
    FP_SET(PADDW);
    FP_SET(PADDD);
    FP_SET(PADDSB);
    FP_SET(PADDSW);
    FP_SET(PADDUSB);
    FP_SET(PADDUSW);
    FP_SET(PSUBB);
    FP_SET(PSUBW);
    FP_SET(PSUBD);
    FP_SET(PSUBSB);
    FP_SET(PSUBSW);
    FP_SET(PSUBUSB);
    FP_SET(PSUBUSW);
    FP_SET(PCMPEQB);
    FP_SET(PCMPEQW);
    FP_SET(PCMPEQD);
    FP_SET(PCMPGTB);
    FP_SET(PCMPGTW);
    FP_SET(PCMPGTD);
    FP_SET(PUNPCKLBW);
    FP_SET(PUNPCKLWD);
    FP_SET(PUNPCKLDQ);
    FP_SET(PUNPCKHBW);
    FP_SET(PUNPCKHWD);
    FP_SET(PUNPCKHDQ);
    FP_SET(PACKSSWB);
    FP_SET(PACKSSDW);
    FP_SET(PACKUSWB);
    FP_SET(PMULLW);
    FP_SET(PMULHW);
    FP_SET(PMADDWD);
    FP_SET(PSLLW_IMM);
    FP_SET(PSLLD_IMM);
    FP_SET(PSLLQ_IMM);
    FP_SET(PSRAW_IMM);
    FP_SET(PSRAD_IMM);
    FP_SET(PSRAQ_IMM);
    FP_SET(PSRLW_IMM);
    FP_SET(PSRLD_IMM);
    FP_SET(PSRLQ_IMM);
    FP_SET(PFADD);
    FP_SET(PFSUB);
    FP_SET(PFMUL);
    FP_SET(PFMAX);
    FP_SET(PFMIN);
    FP_SET(PFCMPEQ);
    FP_SET(PFCMPGE);
    FP_SET(PFCMPGT);
    FP_SET(PF2ID);
    FP_SET(PI2FD);
    FP_SET(PFRCP);
    FP_SET(PFRSQRT);
#undef FP_SET
}
