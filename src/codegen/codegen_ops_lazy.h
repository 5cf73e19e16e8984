#pragma once
// The lazy-flag rules as uops, for the flag consumers among the translators (conditional
// jumps, SETcc, ADC and SBB, INC and DEC, PUSHF, IMUL): used where the kind the block's code
// holds when it runs is known at translation.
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
// flags_rebuild under the known kind (t and s are temporaries): FLAGS gets the six arithmetic
// flags and IREG_FLAGS_OP FLAGS_STORED; false when the kind is not known.
bool flags_rebuild_inline(ir_data_t *ir, int t, int s);
// flags_rebuild inline, or its call where the kind is not known.
void flags_rebuild_compiled(ir_data_t *ir, int t, int s);
// flags_rebuild_c (CF folded into FLAGS, the lazy state kept) inline where the kind is known,
// else its call; nothing where CF is in FLAGS already.
void carry_fold(ir_data_t *ir, int t, int s);
// t = CF_SET() (0 or 1), inline where the kind is known, else by a call.
void carry_in(ir_data_t *ir, int t, int s);

// The known kind as each instruction of the pass began (known_flags_kind()), set by the
// dispatcher.
extern int flags_kind_at[CODEGEN_MAX_INSTRUCTIONS];
// Whether a loop back to the instruction at offset target may be unrolled as far as the flags
// go: the code from there on was translated for the kind it holds there, which must then be
// the kind the loop's end leaves (or one not relied on).
bool loop_keeps_flags_kind(codeblock_t *block, uint32_t target);

} // namespace codegen_ops
