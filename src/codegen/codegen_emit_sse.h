#pragma once
// SSE and SSE2 emitters: moves of 32- and 64-bit values between XMM registers, general
// registers and memory, the single-to-double conversion, and the SSE control word load.
// XMM arguments are 0 to 7 (no REX byte is written for them).
#include <cstdint>

#include "codegen/codegen_block.h"

void host_x86_CVTSS2SD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MOVQ_XREG_XREG(codeblock_t *block, int dst, int src);
// 64-bit logic of the MMX forms of AND, OR, XOR and ANDN: dst = dst op src.
void host_x86_PAND_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PANDN_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_POR_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PXOR_XREG_XREG(codeblock_t *block, int dst, int src);

// Register to register, dst op= src (the conversions: dst = conversion of src).
void host_x86_ADDPS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_CVTDQ2PS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MAXPS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MINPS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MULPS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_SUBPS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_UNPCKLPS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_CVTPS2DQ_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_COMISD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDSB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDSW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDUSB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PADDUSW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PCMPEQB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PCMPEQW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PCMPEQD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PCMPGTB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PCMPGTW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PCMPGTD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PMADDWD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PMULHW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PMULLW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBSB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBSW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBUSB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PSUBUSW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PUNPCKLBW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PUNPCKLWD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PUNPCKLDQ_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_ADDSD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_CVTSD2SS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_DIVSD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MAXSD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MULSD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_SQRTSD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_SUBSD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_DIVSS_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_SQRTSS_XREG_XREG(codeblock_t *block, int dst, int src);

// The pack and high-unpack forms for MMX values kept in the low quadword: the 128-bit pack or
// low interleave, then a PSHUFD of dst that brings the wanted 64 bits down.
void host_x86_PACKSSWB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PACKSSDW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PACKUSWB_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PUNPCKHBW_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PUNPCKHWD_XREG_XREG(codeblock_t *block, int dst, int src);
void host_x86_PUNPCKHDQ_XREG_XREG(codeblock_t *block, int dst, int src);
// Packed-single compare with predicate pred (0 equal, 5 not less than, 6 not less or equal).
void host_x86_CMPPS_XREG_XREG(codeblock_t *block, int dst, int src, uint8_t pred);

// Conversions and moves between XMM and general registers (round by the MXCSR in force).
void host_x86_CVTSD2SI_REG_XREG(codeblock_t *block, int dst, int src);
void host_x86_CVTSD2SI_REG64_XREG(codeblock_t *block, int dst, int src);
void host_x86_CVTSI2SD_XREG_REG(codeblock_t *block, int dst, int src);
void host_x86_CVTSI2SS_XREG_REG(codeblock_t *block, int dst, int src);
void host_x86_CVTSI2SD_XREG_REG64(codeblock_t *block, int dst, int src);

// Shifts of each lane by an unmasked count byte. PSRAQ (no SSE2 instruction) goes through
// RCX: the low quadword shifted right arithmetically by min(count, 63).
void host_x86_PSLLW_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSLLD_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSLLQ_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSRAW_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSRAD_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSRAQ_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSRLW_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSRLD_XREG_IMM(codeblock_t *block, int x, uint8_t count);
void host_x86_PSRLQ_XREG_IMM(codeblock_t *block, int x, uint8_t count);

void host_x86_MOVD_REG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MOVD_XREG_REG(codeblock_t *block, int dst, int src);
void host_x86_MOVQ_REG_XREG(codeblock_t *block, int dst, int src);
void host_x86_MOVQ_XREG_REG(codeblock_t *block, int dst, int src);

// [base + index], scale 1: base is never RBP, index never RSP.
void host_x86_CVTSS2SD_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index);
void host_x86_MOVD_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index);
void host_x86_MOVD_BASE_INDEX_XREG(codeblock_t *block, int base, int index, int src);
void host_x86_MOVQ_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index);
void host_x86_MOVQ_BASE_INDEX_XREG(codeblock_t *block, int base, int index, int src);

// [base + offset], offset -128..126.
void host_x86_MOVQ_XREG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset);
void host_x86_MOVQ_BASE_OFFSET_XREG(codeblock_t *block, int base, int offset, int src);

// A host address.
void host_x86_MOVQ_XREG_ABS(codeblock_t *block, int dst, void *p);
void host_x86_MOVQ_ABS_XREG(codeblock_t *block, void *p, int src);

// [base + (index << shift) + disp].
void host_x86_MOVQ_XREG_ABS_REG_REG_SHIFT(codeblock_t *block, int dst, int32_t disp, int base,
                                          int index, int shift);
void host_x86_MOVQ_ABS_REG_REG_SHIFT_XREG(codeblock_t *block, int32_t disp, int base, int index,
                                          int shift, int src);

// Loads MXCSR from the 32-bit word at p (a field of cpu_state).
void host_x86_LDMXCSR(codeblock_t *block, void *p);
