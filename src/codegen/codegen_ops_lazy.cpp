// The lazy-flag rules compiled inline. Once a translated instruction of the block has
// recorded the flags, the kind the compiled code holds is the one in cpu_state now, so a flag
// is computed from IREG_FLAGS_RES, IREG_FLAGS_OP1 and IREG_FLAGS_OP2 by that kind's rule (the
// interpreter's, x86_flags.h) instead of a call of the evaluator behind a barrier.
#include "codegen/codegen_ops_lazy.h"

#include "codegen/codegen_ops_more.h"

using namespace codegen_ops;

namespace {

constexpr int R = IREG_FLAGS_RES, O1 = IREG_FLAGS_OP1, O2 = IREG_FLAGS_OP2;

enum family_t { F_STORED, F_ZN, F_ADD, F_SUB, F_SHL, F_SHR, F_SAR, F_ROL, F_ROR, F_INC, F_DEC, F_ADC, F_SBC, F_NONE };

family_t family(int k)
{
    if (k == FLAGS_STORED)
        return F_STORED;
    if (k < int(FLAGS_ZN8) || k > int(FLAGS_SBC32))
        return F_NONE;
    static constexpr family_t f[] = {F_ZN, F_ADD, F_SUB, F_SHL, F_SHR, F_SAR, F_ROL, F_ROR, F_INC, F_DEC, F_ADC, F_SBC};
    return f[(k - 1) / 3];
}
int width_bits(int k) { return k ? 8 << ((k - 1) % 3) : 32; }
int size_of_kind(int k) { return size_bits(width_bits(k)); }
bool keeps_znp(family_t f) { return f == F_STORED || f == F_ROL || f == F_ROR; }

// dest = bit n of FLAGS.
void flags_bit(ir_data_t *ir, int dest, int n)
{
    uop_MOVZX(ir, dest, IREG_FLAGS | IREG_SIZE_W);
    if (n)
        uop_SHR_IMM(ir, dest, dest, uint32_t(n));
    uop_AND_IMM(ir, dest, dest, 1);
}
// dest = a ^ b (the back end's XOR works in place).
void xor_into(ir_data_t *ir, int dest, int a, int b)
{
    uop_MOV(ir, dest, a);
    uop_XOR(ir, dest, dest, b);
}
// dest = the shift count minus one, as the rules take it.
void count_less_one(ir_data_t *ir, int dest) { uop_SUB_IMM(ir, dest, O2, 1); }
// dest = a < b, or a = b with z non-zero: the 32-bit carry of ADC and SBC (tmp is clobbered).
void below_or_equal_and_nonzero(ir_data_t *ir, int dest, int tmp, int a, int b, int z)
{
    uop_CMP_SETCC(ir, dest, a, b, COND_Z);
    uop_TEST_SETCC(ir, tmp, z, COND_NZ);
    uop_AND(ir, dest, dest, tmp);
    uop_CMP_SETCC(ir, tmp, a, b, COND_B);
    uop_OR(ir, dest, dest, tmp);
}

bool carry(ir_data_t *ir, int k, int d, int s)
{
    const int w = width_bits(k);
    switch (family(k)) {
    case F_STORED: case F_INC: case F_DEC:
        flags_bit(ir, d, 0);
        return true;
    case F_ZN:
        uop_MOV_IMM(ir, d, 0);
        return true;
    case F_ADD:
        if (w == 32) {
            uop_CMP_SETCC(ir, d, R, O1, COND_B);
        } else {
            uop_ADD(ir, d, O1, O2);
            uop_SHR_IMM(ir, d, d, uint32_t(w));
        }
        return true;
    case F_SUB:
        uop_CMP_SETCC(ir, d, O1, O2, COND_B);
        return true;
    case F_SHL: // the last bit shifted out: bit w-1 of op1 << (count - 1)
        count_less_one(ir, d);
        uop_SHL(ir, d, O1, d);
        uop_SHR_IMM(ir, d, d, uint32_t(w - 1));
        uop_AND_IMM(ir, d, d, 1);
        return true;
    case F_SHR:
    case F_SAR: // bit 0 of op1 (sign-extended for SAR) >> (count - 1)
        count_less_one(ir, d);
        if (family(k) == F_SAR && w != 32) {
            uop_MOVSX(ir, s, O1 | size_of_kind(k));
            uop_SAR(ir, d, s, d);
        } else {
            uop_SHR(ir, d, O1, d);
        }
        uop_AND_IMM(ir, d, d, 1);
        return true;
    case F_ROL:
        uop_AND_IMM(ir, d, R, 1);
        return true;
    case F_ROR:
        uop_SHR_IMM(ir, d, R, uint32_t(w - 1));
        return true;
    case F_ADC:
        if (w != 32) {
            // res = op1 + op2 + c, so op1 + op2 + 1 - res is 1 - c without a carry and
            // (1 << w) + 1 - c with one.
            uop_ADD(ir, d, O1, O2);
            uop_SUB(ir, d, d, R);
            uop_ADD_IMM(ir, d, d, 1);
            uop_SHR_IMM(ir, d, d, uint32_t(w));
        } else {
            // res < op1, or res = op1 with op2 all ones (op2 = 0 leaves res = op1 without one).
            below_or_equal_and_nonzero(ir, d, s, R, O1, O2);
        }
        return true;
    case F_SBC:
        if (w != 32) {
            // op1 - op2 - res is c without a borrow and c - (1 << w) with one.
            uop_SUB(ir, d, O1, O2);
            uop_SUB(ir, d, d, R);
            uop_SHR_IMM(ir, d, d, 31);
        } else {
            below_or_equal_and_nonzero(ir, d, s, O1, O2, R);
        }
        return true;
    default:
        return false;
    }
}

bool overflow(ir_data_t *ir, int k, int d, int s)
{
    const int w = width_bits(k);
    switch (family(k)) {
    case F_STORED:
        flags_bit(ir, d, 11);
        return true;
    case F_ZN: case F_SAR:
        uop_MOV_IMM(ir, d, 0);
        return true;
    case F_ADD: case F_INC: case F_ADC: // the result's sign differs from both operands'
        xor_into(ir, d, O1, R);
        xor_into(ir, s, O2, R);
        uop_AND(ir, d, d, s);
        uop_SHR_IMM(ir, d, d, uint32_t(w - 1));
        return true;
    case F_SUB: case F_DEC: case F_SBC:
        xor_into(ir, d, O1, R);
        xor_into(ir, s, O1, O2);
        uop_AND(ir, d, d, s);
        uop_SHR_IMM(ir, d, d, uint32_t(w - 1));
        return true;
    case F_SHL: // top bit of (op1 << count) ^ (op1 << (count - 1))
        uop_SHL(ir, d, O1, O2);
        count_less_one(ir, s);
        uop_SHL(ir, s, O1, s);
        uop_XOR(ir, d, d, s);
        uop_SHR_IMM(ir, d, d, uint32_t(w - 1));
        uop_AND_IMM(ir, d, d, 1);
        return true;
    case F_SHR: // the top bit of op1 for a count of 1
        count_less_one(ir, s);
        uop_TEST_SETCC(ir, d, s, COND_Z);
        uop_SHR_IMM(ir, s, O1, uint32_t(w - 1));
        uop_AND(ir, d, d, s);
        return true;
    case F_ROL:
        uop_SHR_IMM(ir, d, R, uint32_t(w - 1));
        uop_AND_IMM(ir, s, R, 1);
        uop_XOR(ir, d, d, s);
        return true;
    case F_ROR: // the top two bits of the result differ
        uop_SHR_IMM(ir, s, R, 1);
        xor_into(ir, d, R, s);
        uop_SHR_IMM(ir, d, d, uint32_t(w - 2));
        uop_AND_IMM(ir, d, d, 1);
        return true;
    default:
        return false;
    }
}

bool aux(ir_data_t *ir, int k, int d)
{
    switch (family(k)) {
    case F_STORED: case F_ROL: case F_ROR:
        flags_bit(ir, d, 4);
        return true;
    case F_ZN: case F_SHL: case F_SHR: case F_SAR:
        uop_MOV_IMM(ir, d, 0);
        return true;
    case F_ADD: case F_SUB: case F_INC: case F_DEC: case F_ADC: case F_SBC:
        // The carry or borrow into bit 4, whatever the carry in was.
        xor_into(ir, d, O1, O2);
        uop_XOR(ir, d, d, R);
        uop_SHR_IMM(ir, d, d, 4);
        uop_AND_IMM(ir, d, d, 1);
        return true;
    default:
        return false;
    }
}

// The kind the inline rules are emitted for while a guarded path is built (-1: none).
int guarded_kind = -1;

// Where the block's code does not know the kind, the one the machine holds now, at
// translation: the block most often finds the same one when it runs (its predecessor is
// the same code). -1 when that kind has no inline rules.
int speculated_kind()
{
    const int k = int(cpu_state.flags_op);
    return family(k) == F_NONE ? -1 : k;
}

bool kind_holds_carry(int k) { return k == int(FLAGS_STORED) || (k >= int(FLAGS_INC8) && k <= int(FLAGS_DEC32)); }

// The guarded form of a flag fold the block cannot make inline: when IREG_FLAGS_OP holds the
// speculated kind k, emit_inline's uops (the fold under k, which leaves IREG_FLAGS_OP equal to
// after, the only value it can then hold), else the call of fn. nothing: the fold is empty
// under k, so the guard only skips the call.
template <class F> void guarded_fold(ir_data_t *ir, int k, bool nothing, uint32_t after, void (*fn)(), F emit_inline)
{
    if (nothing) {
        const int done = uop_CMP_IMM_JZ_DEST(ir, IREG_FLAGS_OP, uint32_t(k));
        uop_CALL_FUNC(ir, host_fn(fn));
        ir->uops[done].jump_dest_uop = ir->wr_pos;
        return;
    }
    const int slow = uop_CMP_IMM_JNZ_DEST(ir, IREG_FLAGS_OP, uint32_t(k));
    guarded_kind = k;
    emit_inline();
    guarded_kind = -1;
    const int done = uop_CMP_IMM_JZ_DEST(ir, IREG_FLAGS_OP, after); // always taken
    ir->uops[slow].jump_dest_uop = ir->wr_pos;
    uop_CALL_FUNC(ir, host_fn(fn));
    ir->uops[done].jump_dest_uop = ir->wr_pos;
}

} // namespace

int codegen_ops::known_flags_kind()
{
    if (guarded_kind >= 0)
        return guarded_kind;
    if (!codegen_flags_changed)
        return -1;
    return family(int(cpu_state.flags_op)) == F_NONE ? -1 : int(cpu_state.flags_op);
}

bool codegen_ops::flag_inline(ir_data_t *ir, int flag, int d, int s)
{
    const int k = known_flags_kind();
    if (k < 0)
        return false;
    const family_t f = family(k);
    switch (flag) {
    case FLAG_C: return carry(ir, k, d, s);
    case FLAG_O: return overflow(ir, k, d, s);
    case FLAG_A: return aux(ir, k, d);
    case FLAG_Z:
        if (keeps_znp(f))
            flags_bit(ir, d, 6);
        else
            uop_TEST_SETCC(ir, d, R, COND_Z);
        return true;
    case FLAG_S:
        if (keeps_znp(f))
            flags_bit(ir, d, 7);
        else
            uop_SHR_IMM(ir, d, R, uint32_t(width_bits(k) - 1));
        return true;
    case FLAG_P:
        if (keeps_znp(f))
            flags_bit(ir, d, 2);
        else
            uop_TEST_SETCC(ir, d, R, COND_P); // PF is the low byte's parity
        return true;
    default:
        return false;
    }
}

bool codegen_ops::condition_inline(ir_data_t *ir, int cc, int d, int s1, int s2)
{
    const int k = known_flags_kind();
    if (k < 0)
        return false;
    const family_t f = family(k);
    if (f == F_SUB) {
        // A compare of the operands at the kind's width sets every flag the subtraction did.
        const int sz = size_of_kind(k);
        uop_CMP_SETCC(ir, d, O1 | sz, O2 | sz, uint32_t(cc));
        return true;
    }
    if (f == F_ZN) {
        // TEST of the result clears CF and OF as the logic operations do.
        uop_TEST_SETCC(ir, d, R | size_of_kind(k), uint32_t(cc));
        return true;
    }
    auto two = [&](int fa, int fb, bool sign_vs_overflow) {
        if (!flag_inline(ir, fa, d, s2))
            return false;
        if (!flag_inline(ir, fb, s1, s2))
            return false;
        if (sign_vs_overflow)
            uop_XOR(ir, d, d, s1);
        else
            uop_OR(ir, d, d, s1);
        return true;
    };
    bool ok;
    switch (cc >> 1) {
    case 0: ok = flag_inline(ir, FLAG_O, d, s1); break;
    case 1: ok = flag_inline(ir, FLAG_C, d, s1); break;
    case 2: ok = flag_inline(ir, FLAG_Z, d, s1); break;
    case 3: ok = two(FLAG_C, FLAG_Z, false); break;
    case 4: ok = flag_inline(ir, FLAG_S, d, s1); break;
    case 5: ok = flag_inline(ir, FLAG_P, d, s1); break;
    case 6: ok = two(FLAG_S, FLAG_O, true); break;
    default:
        // ZF, or SF differing from OF.
        ok = two(FLAG_S, FLAG_O, true);
        if (ok) {
            if (!flag_inline(ir, FLAG_Z, s1, s2))
                return false;
            uop_OR(ir, d, d, s1);
        }
        break;
    }
    if (ok && (cc & 1))
        uop_XOR_IMM(ir, d, d, 1);
    return ok;
}

bool codegen_ops::flags_rebuild_inline(ir_data_t *ir, int t, int s, int acc)
{
    const int k = known_flags_kind();
    if (k < 0)
        return false;
    if (k == FLAGS_STORED)
        return true;
    const int flags = IREG_FLAGS | IREG_SIZE_W;
    // The rotates change only CF and OF. CF comes first: after INC and DEC it is FLAGS' own.
    const bool rotate = keeps_znp(family(k));
    static constexpr int all[] = {FLAG_C, FLAG_P, FLAG_A, FLAG_Z, FLAG_S, FLAG_O};
    static constexpr int rot[] = {FLAG_C, FLAG_O};
    static constexpr int bit[] = {0, 2, 4, 6, 7, 11};
    const uint32_t kept = rotate ? ~uint32_t(C_FLAG | V_FLAG) : ~uint32_t(0x8D5);
    const int *list = rotate ? rot : all;
    const int n = rotate ? 2 : 6;
    for (int i = 0; i < n; i++) {
        const int flag = list[i];
        flag_inline(ir, flag, t, s); // every known kind has all six rules
        if (bit[flag])
            uop_SHL_IMM(ir, t, t, uint32_t(bit[flag]));
        if (acc >= 0) {
            // The bits gathered in acc, FLAGS changed once at the end (the rules read FLAGS
            // as it was).
            if (i == 0)
                uop_MOV(ir, acc, t);
            else
                uop_OR(ir, acc, acc, t);
            continue;
        }
        if (i == 0)
            uop_AND_IMM(ir, flags, flags, kept & 0xFFFF);
        uop_OR(ir, flags, flags, t | IREG_SIZE_W);
    }
    if (acc >= 0) {
        uop_AND_IMM(ir, flags, flags, kept & 0xFFFF);
        uop_OR(ir, flags, flags, acc | IREG_SIZE_W);
    }
    uop_MOV_IMM(ir, IREG_FLAGS_OP, FLAGS_STORED);
    return true;
}

void codegen_ops::flags_rebuild_compiled(ir_data_t *ir, int t, int s, int acc)
{
    if (flags_rebuild_inline(ir, t, s, acc))
        return;
    const int k = speculated_kind();
    if (k < 0) {
        uop_CALL_FUNC(ir, host_fn(flags_rebuild));
        return;
    }
    guarded_fold(ir, k, k == int(FLAGS_STORED), FLAGS_STORED, flags_rebuild,
                 [&] { flags_rebuild_inline(ir, t, s, acc); });
}

namespace {

void fold_carry_inline(ir_data_t *ir, int t, int s)
{
    flag_inline(ir, FLAG_C, t, s);
    uop_AND_IMM(ir, IREG_FLAGS | IREG_SIZE_W, IREG_FLAGS | IREG_SIZE_W, ~uint32_t(C_FLAG) & 0xFFFF);
    uop_OR(ir, IREG_FLAGS | IREG_SIZE_W, IREG_FLAGS | IREG_SIZE_W, t | IREG_SIZE_W);
}

} // namespace

void codegen_ops::carry_fold(ir_data_t *ir, int t, int s)
{
    const int k = known_flags_kind();
    // Nothing to fold after FLAGS_STORED or an INC or DEC kind: CF is in FLAGS already.
    if (k >= 0 && kind_holds_carry(k))
        return;
    if (k >= 0) {
        fold_carry_inline(ir, t, s);
        return;
    }
    const int ks = speculated_kind();
    if (ks < 0) {
        uop_CALL_FUNC(ir, host_fn(flags_rebuild_c));
        return;
    }
    // The fold keeps the lazy state: IREG_FLAGS_OP still holds ks after it.
    guarded_fold(ir, ks, kind_holds_carry(ks), uint32_t(ks), flags_rebuild_c, [&] { fold_carry_inline(ir, t, s); });
}

void codegen_ops::carry_in(ir_data_t *ir, int t, int s)
{
    if (flag_inline(ir, FLAG_C, t, s))
        return;
    if (speculated_kind() < 0) {
        uop_CALL_FUNC_RESULT(ir, t, reinterpret_cast<void *>(&CF_SET));
        return;
    }
    // Both paths of the guarded fold leave CF in FLAGS (a register with a home, where a
    // temporary computed on one path only would not survive the meeting point).
    carry_fold(ir, t, s);
    flags_bit(ir, t, 0);
}

int codegen_ops::guess_flags_kind() { return known_flags_kind() >= 0 ? -1 : speculated_kind(); }

void codegen_ops::set_guarded_kind(int k) { guarded_kind = k; }

int codegen_ops::flags_kind_at[CODEGEN_MAX_INSTRUCTIONS];

bool codegen_ops::loop_keeps_flags_kind(codeblock_t *block, uint32_t target)
{
    int instruction = 0, top = 0;
    if (codegen_get_instruction_uop(block, target, &instruction, &top) == -1 || instruction < 0 ||
        instruction >= CODEGEN_MAX_INSTRUCTIONS)
        return true; // the loop to the branch itself, or none that can be unrolled
    const int at_head = flags_kind_at[instruction];
    return at_head < 0 || at_head == known_flags_kind();
}
