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
