#pragma once
// Inline translators of PUSH and POP of general registers, immediates and segment selectors.
#include "codegen/codegen_ops_helpers.h"

ROP_DECL(ropPUSH_r16);
ROP_DECL(ropPUSH_r32);
ROP_DECL(ropPOP_r16);
ROP_DECL(ropPOP_r32);
ROP_DECL(ropPUSH_imm_16);  // 68h
ROP_DECL(ropPUSH_imm_32);
ROP_DECL(ropPUSH_imm_b16); // 6Ah
ROP_DECL(ropPUSH_imm_b32);
ROP_DECL(ropPUSH_seg_16);  // 06h, 0Eh, 16h, 1Eh; 0Fh A0h, A8h
ROP_DECL(ropPUSH_seg_32);
