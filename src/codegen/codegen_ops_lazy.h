#pragma once
// The lazy-flag rules as uops, for the flag consumers among the translators (conditional
// jumps, SETcc, CMOVcc, LOOPE/LOOPNE, ADC and SBB, INC and DEC, PUSHF, IMUL): used where the
// kind the block's code holds when it runs is known at translation, and behind a run-time test
// of the kind met at translation where it is not.
#include "codegen/codegen_ir.h"
#include "codegen/codegen_ops_helpers.h"

namespace codegen_ops {

// The x86 condition codes (the low four bits of Jcc and SETcc).
enum : int {
    COND_O, COND_NO, COND_B, COND_NB, COND_Z, COND_NZ, COND_BE, COND_NBE,
    COND_S, COND_NS, COND_P, COND_NP, COND_L, COND_NL, COND_LE, COND_NLE
};
enum : int { FLAG_C, FLAG_P, FLAG_A, FLAG_Z, FLAG_S, FLAG_O };

// The lazy-flag kind the compiled code holds at this point of the block, or -1 when it is not
// known (no translated instruction of the block recorded flags since the last handler call).
int known_flags_kind();
// 32-bit temporary d = the flag (0 or 1) under the known kind; s is a scratch temporary.
// False, with nothing appended, when the kind is not known.
bool flag_inline(ir_data_t *ir, int flag, int d, int s);
// d = condition cc (0 or 1) under the known kind, with the scratch temporaries s1 and s2;
// false, with nothing appended, when the kind is not known.
bool condition_inline(ir_data_t *ir, int cc, int d, int s1, int s2);
// flags_rebuild under the known kind (t and s are temporaries; acc, where one is free, gathers
// the flags so that FLAGS is written once): FLAGS gets the six arithmetic flags and
// IREG_FLAGS_OP FLAGS_STORED; false when the kind is not known.
bool flags_rebuild_inline(ir_data_t *ir, int t, int s, int acc = -1);
// flags_rebuild inline, or its call where the kind is not known.
void flags_rebuild_compiled(ir_data_t *ir, int t, int s, int acc = -1);
// flags_rebuild_c (CF folded into FLAGS, the lazy state kept) inline where the kind is known,
// else its call; nothing where CF is in FLAGS already.
void carry_fold(ir_data_t *ir, int t, int s);
// t = CF_SET() (0 or 1): inline where the kind is known; where it is not, CF folded into FLAGS
// as carry_fold does (guarded) and read from there; by a call where no kind can be guessed.
void carry_in(ir_data_t *ir, int t, int s);

// Where the block does not know the kind: the kind the machine holds at translation (the one
// the block most often finds when it runs), for a consumer's guarded form; -1 where the kind
// is known or the machine's has no inline rules.
int guess_flags_kind();
// Makes known_flags_kind() answer k (-1: back to the block's own knowledge) while a guarded
// path is emitted, one that runs only where IREG_FLAGS_OP holds k.
void set_guarded_kind(int k);

// A flag consumer's guarded form where the block does not know the kind: emit() under the
// guessed kind when IREG_FLAGS_OP holds it, emit() with the testers otherwise, both paths
// meeting at a barrier (nothing held in host registers). emit() must not change
// IREG_FLAGS_OP. False, with nothing appended, where there is no guess.
template <class F> bool guarded_consumer(ir_data_t *ir, F emit)
{
    const int k = guess_flags_kind();
    if (k < 0)
        return false;
    const int slow = uop_CMP_IMM_JNZ_DEST(ir, IREG_FLAGS_OP, uint32_t(k));
    set_guarded_kind(k);
    emit();
    set_guarded_kind(-1);
    const int done = uop_CMP_IMM_JZ_DEST(ir, IREG_FLAGS_OP, uint32_t(k)); // always taken
    ir->uops[slow].jump_dest_uop = ir->wr_pos;
    emit();
    uop_NOP_BARRIER(ir);
    ir->uops[done].jump_dest_uop = ir->wr_pos;
    return true;
}

// The known kind as each instruction of the pass began (known_flags_kind()), set by the
// dispatcher.
extern int flags_kind_at[CODEGEN_MAX_INSTRUCTIONS];
// Whether a loop back to the instruction at offset target may be unrolled as far as the flags
// go: the code from there on was translated for the kind it holds there, which must then be
// the kind the loop's end leaves (or one not relied on).
bool loop_keeps_flags_kind(codeblock_t *block, uint32_t target);

} // namespace codegen_ops
