#pragma once
// Inline translators of PUSH and POP of general registers and PUSH of immediates.
#include "codegen/codegen_ops_helpers.h"

ROP_DECL(ropPUSH_r16);
ROP_DECL(ropPUSH_r32);
ROP_DECL(ropPOP_r16);
ROP_DECL(ropPOP_r32);
ROP_DECL(ropPUSH_imm_16);  // 68h
ROP_DECL(ropPUSH_imm_32);
ROP_DECL(ropPUSH_imm_16_8); // 6Ah
ROP_DECL(ropPUSH_imm_32_8);
ROP_DECL(ropPOP_W); // 8Fh
ROP_DECL(ropPOP_L);
