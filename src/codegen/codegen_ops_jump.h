#pragma once
// Inline translators of the transfers: Jcc (short and near), LOOP, LOOPE, LOOPNE, JCXZ, JMP
// rel, CALL rel, RET and RET imm16, JMP far and (outside protected mode) RETF. A taken branch
// ends the block while it is translated, so what follows a branch in a block is always its
// fall-through path.
#include "codegen/codegen_ops_helpers.h"

#define ROP_JCC_DECLS(N)                                                                                              \
    ROP_DECL(rop##N##_8);                                                                                             \
    ROP_DECL(rop##N##_16);                                                                                            \
    ROP_DECL(rop##N##_32)
ROP_JCC_DECLS(JO);
ROP_JCC_DECLS(JNO);
ROP_JCC_DECLS(JB);
ROP_JCC_DECLS(JNB);
ROP_JCC_DECLS(JE);
ROP_JCC_DECLS(JNE);
ROP_JCC_DECLS(JBE);
ROP_JCC_DECLS(JNBE);
ROP_JCC_DECLS(JS);
ROP_JCC_DECLS(JNS);
ROP_JCC_DECLS(JP);
ROP_JCC_DECLS(JNP);
ROP_JCC_DECLS(JL);
ROP_JCC_DECLS(JNL);
ROP_JCC_DECLS(JLE);
ROP_JCC_DECLS(JNLE);
#undef ROP_JCC_DECLS

ROP_DECL(ropLOOPNE);
ROP_DECL(ropLOOPE);
ROP_DECL(ropLOOP);
ROP_DECL(ropJCXZ);

ROP_DECL(ropJMP_r8);
ROP_DECL(ropJMP_r16);
ROP_DECL(ropJMP_r32);
ROP_DECL(ropCALL_r16);
ROP_DECL(ropCALL_r32);
ROP_DECL(ropRET_16);
ROP_DECL(ropRET_32);
ROP_DECL(ropRET_imm_16);
ROP_DECL(ropRET_imm_32);
ROP_DECL(ropJMP_far_16);
ROP_DECL(ropJMP_far_32);
ROP_DECL(ropRETF_16);
ROP_DECL(ropRETF_32);
ROP_DECL(ropRETF_imm_16);
ROP_DECL(ropRETF_imm_32);
