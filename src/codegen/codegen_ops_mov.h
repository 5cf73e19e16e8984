#pragma once
// Inline translators of the data moves: MOV in its integer forms, MOV r/m16 from a segment
// register and into ES, DS, FS and GS, MOVZX and MOVSX, XCHG, XLAT, and MOVS, STOS and LODS
// without a repeat prefix. None changes the flags.
#include "codegen/codegen_ops_helpers.h"

ROP_DECL(ropMOV_rb_imm);
ROP_DECL(ropMOV_rw_imm);
ROP_DECL(ropMOV_rl_imm);
ROP_DECL(ropMOV_b_r);
ROP_DECL(ropMOV_w_r);
ROP_DECL(ropMOV_l_r);
ROP_DECL(ropMOV_r_b);
ROP_DECL(ropMOV_r_w);
ROP_DECL(ropMOV_r_l);
ROP_DECL(ropMOV_AL_abs);
ROP_DECL(ropMOV_AX_abs);
ROP_DECL(ropMOV_EAX_abs);
ROP_DECL(ropMOV_abs_AL);
ROP_DECL(ropMOV_abs_AX);
ROP_DECL(ropMOV_abs_EAX);
ROP_DECL(ropMOV_b_imm);
ROP_DECL(ropMOV_w_imm);
ROP_DECL(ropMOV_l_imm);

ROP_DECL(ropMOV_w_seg);
ROP_DECL(ropMOV_l_seg);
ROP_DECL(ropMOV_seg_w); // 8Eh
ROP_DECL(ropMOVZX_16_8);
ROP_DECL(ropMOVZX_32_8);
ROP_DECL(ropMOVZX_32_16);
ROP_DECL(ropMOVSX_16_8);
ROP_DECL(ropMOVSX_32_8);
ROP_DECL(ropMOVSX_32_16);

ROP_DECL(ropXCHG_8);
ROP_DECL(ropXCHG_16);
ROP_DECL(ropXCHG_32);
ROP_DECL(ropXCHG_AX);  // 91h-97h, 16-bit
ROP_DECL(ropXCHG_EAX); // 91h-97h, 32-bit
ROP_DECL(ropXLAT);
ROP_DECL(ropMOVSB); // A4h
ROP_DECL(ropMOVSW); // A5h, 16-bit
ROP_DECL(ropMOVSD); // A5h, 32-bit
ROP_DECL(ropSTOSB); // AAh
ROP_DECL(ropSTOSW); // ABh, 16-bit
ROP_DECL(ropSTOSD); // ABh, 32-bit
ROP_DECL(ropLODSB); // ACh
ROP_DECL(ropLODSW); // ADh, 16-bit
ROP_DECL(ropLODSD); // ADh, 32-bit
