#pragma once
// Inline translators of the integer arithmetic and logic instructions: ADD, OR, ADC, SBB, AND,
// SUB, XOR and CMP in every form, the immediate groups 80h-83h, INC and DEC, and TEST.
#include "codegen/codegen_ops_helpers.h"

#define ROP_ALU_DECLS(N)                                                                                              \
    ROP_DECL(rop##N##_b_rmw);                                                                                         \
    ROP_DECL(rop##N##_w_rmw);                                                                                         \
    ROP_DECL(rop##N##_l_rmw);                                                                                         \
    ROP_DECL(rop##N##_b_rm);                                                                                          \
    ROP_DECL(rop##N##_w_rm);                                                                                          \
    ROP_DECL(rop##N##_l_rm);                                                                                          \
    ROP_DECL(rop##N##_AL_imm);                                                                                        \
    ROP_DECL(rop##N##_AX_imm);                                                                                        \
    ROP_DECL(rop##N##_EAX_imm)
ROP_ALU_DECLS(ADD);
ROP_ALU_DECLS(OR);
ROP_ALU_DECLS(ADC);
ROP_ALU_DECLS(SBB);
ROP_ALU_DECLS(AND);
ROP_ALU_DECLS(SUB);
ROP_ALU_DECLS(XOR);
ROP_ALU_DECLS(CMP);
#undef ROP_ALU_DECLS

// 80h (and its alias 82h), 81h, 83h.
ROP_DECL(rop80);
ROP_DECL(rop81_w);
ROP_DECL(rop81_l);
ROP_DECL(rop83_w);
ROP_DECL(rop83_l);

ROP_DECL(ropINC_r16);
ROP_DECL(ropINC_r32);
ROP_DECL(ropDEC_r16);
ROP_DECL(ropDEC_r32);
ROP_DECL(ropINCDEC); // FEh

ROP_DECL(ropTEST_b_rm);
ROP_DECL(ropTEST_w_rm);
ROP_DECL(ropTEST_l_rm);
ROP_DECL(ropTEST_AL_imm);
ROP_DECL(ropTEST_AX_imm);
ROP_DECL(ropTEST_EAX_imm);
