// Near transfer translators. A conditional branch is a compare-and-jump over an exit that
// leaves the block with the taken target in IREG_PC; the fall-through continues in the block.
// A backward branch taken while translating may become the back edge of an unrolled loop:
// the test is inverted so that only the end of the loop leaves the block.
#include "codegen/codegen_ops_jump.h"

#include <vector>

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_ops_lazy.h"
#include "cpu/x86_flags.h"
#include "cpu/x86seg.h"

using namespace codegen_ops;

uint32_t NF_SET_01() { return NF_SET() ? 1 : 0; }
uint32_t VF_SET_01() { return VF_SET() ? 1 : 0; }

namespace {

enum : int { CC_O, CC_NO, CC_B, CC_NB, CC_E, CC_NE, CC_BE, CC_NBE, CC_S, CC_NS, CC_P, CC_NP, CC_L, CC_NL, CC_LE, CC_NLE };

bool kind_logic(int k) { return k >= int(FLAGS_ZN8) && k <= int(FLAGS_ZN32); }
bool kind_sub(int k) { return k >= int(FLAGS_SUB8) && k <= int(FLAGS_SUB32); }
bool kind_dec(int k) { return k >= int(FLAGS_DEC8) && k <= int(FLAGS_DEC32); }
bool kind_rotate(int k) { return k >= int(FLAGS_ROL8) && k <= int(FLAGS_ROR32); }
// Kinds whose sign is the top bit of the result: logic, ADD, SUB, shifts, INC, DEC.
bool kind_result_sign(int k) { return k >= int(FLAGS_ZN8) && k <= int(FLAGS_DEC32) && !kind_rotate(k); }
int kind_size(int k) { return (k - 1) % 3 == 0 ? IREG_SIZE_B : (k - 1) % 3 == 1 ? IREG_SIZE_W : IREG_SIZE_L; }

// The condition on the flags as they are now (translation time, before the branch runs).
bool condition_now(int cc)
{
    const bool cf = CF_SET() != 0, zf = ZF_SET() != 0, sf = NF_SET() != 0, of = VF_SET() != 0;
    bool r = false;
    switch (cc >> 1) {
    case 0: r = of; break;
    case 1: r = cf; break;
    case 2: r = zf; break;
    case 3: r = cf || zf; break;
    case 4: r = sf; break;
    case 5: r = PF_SET() != 0; break;
    case 6: r = sf != of; break;
    default: r = zf || sf != of; break;
    }
    return (cc & 1) ? !r : r;
}

// Appends the test of condition cc: the jumps past the exit (where cc does not hold) go to
// skip, those to the exit to to_exit. kind is the lazy-flag kind the block's code holds at run
// time (FLAGS_STORED when unknown). False where cc never holds under kind (nothing appended).
bool branch_test(ir_data_t *ir, int cc, int kind, std::vector<int> &skip, std::vector<int> &to_exit)
{
    auto call = [&](int reg, int (*fn)()) { uop_CALL_FUNC_RESULT(ir, reg, reinterpret_cast<void *>(fn)); };
    auto call01 = [&](int reg, uint32_t (*fn)()) { uop_CALL_FUNC_RESULT(ir, reg, reinterpret_cast<void *>(fn)); };
    auto jz = [&](int reg) { return uop_CMP_IMM_JZ_DEST(ir, reg, 0); };
    auto jnz = [&](int reg) { return uop_CMP_IMM_JNZ_DEST(ir, reg, 0); };
    auto cmp_ops = [&](uint32_t type) {
        const int sz = kind_size(kind);
        return uop_CMP_JX_DEST(type, ir, IREG_FLAGS_OP1 | sz, IREG_FLAGS_OP2 | sz);
    };
    auto sign_vs_overflow = [&](uint32_t type) {
        call01(IREG_TEMP0, &NF_SET_01);
        call01(IREG_TEMP1, &VF_SET_01);
        return uop_CMP_JX_DEST(type, ir, IREG_TEMP0, IREG_TEMP1);
    };
    const int res = IREG_FLAGS_RES;
    const int res_sized = IREG_FLAGS_RES | kind_size(kind);
    const bool logic = kind_logic(kind), sub = kind_sub(kind), subdec = sub || kind_dec(kind);
    const bool result_zf = kind != FLAGS_STORED && !kind_rotate(kind);
    // Where the kind is known, the tester calls give way to the condition computed inline.
    const bool known = known_flags_kind() >= 0;
    auto inline_test = [&] {
        condition_inline(ir, cc & ~1, IREG_TEMP0, IREG_TEMP1, IREG_TEMP2);
        skip.push_back((cc & 1) ? jnz(IREG_TEMP0) : jz(IREG_TEMP0));
    };

    switch (cc) {
    case CC_O:
    case CC_B:
        if (logic)
            return false; // never taken
        if (cc == CC_O ? subdec : sub)
            skip.push_back(cmp_ops(cc == CC_O ? UOP_CMP_JNO_DEST : UOP_CMP_JNB_DEST));
        else if (known)
            inline_test();
        else
            call(IREG_TEMP0, cc == CC_O ? &VF_SET : &CF_SET), skip.push_back(jz(IREG_TEMP0));
        break;
    case CC_NO:
    case CC_NB:
        if (logic)
            break; // always taken
        if (cc == CC_NO ? subdec : sub)
            skip.push_back(cmp_ops(cc == CC_NO ? UOP_CMP_JO_DEST : UOP_CMP_JB_DEST));
        else if (known)
            inline_test();
        else
            call(IREG_TEMP0, cc == CC_NO ? &VF_SET : &CF_SET), skip.push_back(jnz(IREG_TEMP0));
        break;
    case CC_E:
    case CC_NE:
        if (result_zf)
            skip.push_back(cc == CC_E ? jnz(res) : jz(res));
        else if (known)
            inline_test();
        else
            call(IREG_TEMP0, &ZF_SET), skip.push_back(cc == CC_E ? jz(IREG_TEMP0) : jnz(IREG_TEMP0));
        break;
    case CC_BE:
        if (logic) {
            skip.push_back(jnz(res));
        } else if (sub) {
            skip.push_back(cmp_ops(UOP_CMP_JNBE_DEST));
        } else if (known) {
            inline_test();
        } else {
            call(IREG_TEMP0, &CF_SET);
            to_exit.push_back(jnz(IREG_TEMP0));
            call(IREG_TEMP0, &ZF_SET);
            skip.push_back(jz(IREG_TEMP0));
        }
        break;
    case CC_NBE:
        if (logic) {
            skip.push_back(jz(res));
        } else if (sub) {
            skip.push_back(cmp_ops(UOP_CMP_JBE_DEST));
        } else if (known) {
            inline_test();
        } else {
            call(IREG_TEMP0, &CF_SET);
            skip.push_back(jnz(IREG_TEMP0));
            call(IREG_TEMP0, &ZF_SET);
            skip.push_back(jnz(IREG_TEMP0));
        }
        break;
    case CC_S:
    case CC_NS:
        if (kind_result_sign(kind))
            skip.push_back(cc == CC_S ? uop_TEST_JNS_DEST(ir, res_sized) : uop_TEST_JS_DEST(ir, res_sized));
        else if (known)
            inline_test();
        else
            call(IREG_TEMP0, &NF_SET), skip.push_back(cc == CC_S ? jz(IREG_TEMP0) : jnz(IREG_TEMP0));
        break;
    case CC_P:
    case CC_NP:
        if (known) {
            inline_test();
            break;
        }
        call(IREG_TEMP0, &PF_SET);
        skip.push_back(cc == CC_P ? jz(IREG_TEMP0) : jnz(IREG_TEMP0));
        break;
    case CC_L:
    case CC_NL:
        if (logic)
            skip.push_back(cc == CC_L ? uop_TEST_JNS_DEST(ir, res_sized) : uop_TEST_JS_DEST(ir, res_sized));
        else if (subdec)
            skip.push_back(cmp_ops(cc == CC_L ? UOP_CMP_JNL_DEST : UOP_CMP_JL_DEST));
        else if (known)
            inline_test();
        else
            skip.push_back(sign_vs_overflow(cc == CC_L ? UOP_CMP_JZ_DEST : UOP_CMP_JNZ_DEST));
        break;
    default: // LE, NLE
        if (subdec) {
            skip.push_back(cmp_ops(cc == CC_LE ? UOP_CMP_JNLE_DEST : UOP_CMP_JLE_DEST));
        } else if (known) {
            inline_test();
        } else {
            call(IREG_TEMP0, &ZF_SET);
            (cc == CC_LE ? to_exit : skip).push_back(jnz(IREG_TEMP0));
            skip.push_back(sign_vs_overflow(cc == CC_LE ? UOP_CMP_JZ_DEST : UOP_CMP_JNZ_DEST));
        }
        break;
    }
    return true;
}

// The exit (IREG_PC = exit_pc, leave the block), with the jumps of to_exit landing on it.
void exit_for(ir_data_t *ir, uint32_t exit_pc, std::vector<int> &to_exit)
{
    const int exit_uop = ir->wr_pos;
    uop_EXIT_TO(ir, exit_pc);
    for (int j : to_exit)
        ir->uops[j].jump_dest_uop = exit_uop;
    to_exit.clear();
}

// The test of condition cc that jumps past the exit when cc does not hold, the exit, and the
// jump destinations fixed. Where the block does not know the kind, the test of the kind met at
// translation runs when IREG_FLAGS_OP holds it and the testers' otherwise; both paths leave
// through their own exit and meet after them. The testers' path comes last: it holds nothing
// in host registers but their results, which no later uop reads.
void branch(ir_data_t *ir, int cc, int kind, uint32_t exit_pc, bool guard)
{
    std::vector<int> skip, to_exit;
    const int k = guard ? guess_flags_kind() : -1;
    if (k >= 0) {
        const int slow = uop_CMP_IMM_JNZ_DEST(ir, IREG_FLAGS_OP, uint32_t(k));
        set_guarded_kind(k);
        const bool may_exit = branch_test(ir, cc, k, skip, to_exit);
        set_guarded_kind(-1);
        if (may_exit)
            exit_for(ir, exit_pc, to_exit);
        else
            skip.push_back(uop_CMP_IMM_JZ_DEST(ir, IREG_FLAGS_OP, uint32_t(k))); // always taken
        ir->uops[slow].jump_dest_uop = ir->wr_pos;
    }
    if (branch_test(ir, cc, kind, skip, to_exit))
        exit_for(ir, exit_pc, to_exit);
    for (int j : skip)
        ir->uops[j].jump_dest_uop = ir->wr_pos;
}

// A taken backward branch into this block can be unrolled (offset 0 aside: a translator
// result of 0 would mean "not translated").
bool try_unroll(codeblock_t *block, ir_data_t *ir, bool taken_now, uint32_t target, uint32_t next)
{
    return taken_now && target && target <= next && !(block->flags & BLOCK_BYTE_MASKS) &&
           cpu_state.seg_cs.base + target >= block->pc && loop_keeps_flags_kind(block, target) &&
           codegen_can_unroll_full(block, ir, next, target);
}

uint32_t jcc(codeblock_t *block, ir_data_t *ir, int cc, uint32_t target, uint32_t next)
{
    const int kind = codegen_flags_changed ? int(cpu_state.flags_op) : int(FLAGS_STORED);
    const bool may_unroll = cc != CC_O && cc != CC_NO && cc != CC_P && cc != CC_NP;
    bool unrolled = may_unroll && try_unroll(block, ir, condition_now(cc), target, next);
    // After a logic operation NB is always taken: the plain exit, whatever was recorded.
    if (cc == CC_NB && kind_logic(kind))
        unrolled = false;
    // An unrolled loop keeps the testers where the kind is unknown: a guessed kind under which
    // its end is never taken would leave no exit at all.
    if (unrolled)
        branch(ir, cc ^ 1, kind, next, false);
    else
        branch(ir, cc, kind, target, true);
    return unrolled ? target : next;
}

uint32_t jcc_rel8(codeblock_t *block, ir_data_t *ir, int cc, uint32_t op_32, uint32_t op_pc)
{
    const uint32_t disp = uint32_t(int32_t(int8_t(fetch_b(cpu_state.seg_cs.base + op_pc))));
    const uint32_t next = op_pc + 1;
    uint32_t target = next + disp;
    if (!(op_32 & 0x100))
        target &= 0xFFFF;
    const uint32_t r = jcc(block, ir, cc, target, next);
    mark(block, op_pc, 1);
    return r;
}
uint32_t jcc_rel16(codeblock_t *block, ir_data_t *ir, int cc, uint32_t op_pc)
{
    const uint32_t next = op_pc + 2;
    const uint32_t target = (next + fetch_w(cpu_state.seg_cs.base + op_pc)) & 0xFFFF;
    const uint32_t r = jcc(block, ir, cc, target, next);
    mark(block, op_pc, 2);
    return r;
}
uint32_t jcc_rel32(codeblock_t *block, ir_data_t *ir, int cc, uint32_t op_pc)
{
    const uint32_t next = op_pc + 4;
    const uint32_t target = next + fetch_l(cpu_state.seg_cs.base + op_pc);
    const uint32_t r = jcc(block, ir, cc, target, next);
    mark(block, op_pc, 4);
    return r;
}

// The short target of LOOP, JCXZ and JMP rel8: cut to 16 bits under a 16-bit operand size.
uint32_t short_target(uint32_t op_32, uint32_t op_pc)
{
    const uint32_t disp = uint32_t(int32_t(int8_t(fetch_b(cpu_state.seg_cs.base + op_pc))));
    const uint32_t target = op_pc + 1 + disp;
    return (op_32 & 0x100) ? target : target & 0xFFFF;
}

enum : int { LOOP_NE, LOOP_E, LOOP_ALWAYS };

// The count is CX or ECX by address size; LOOP changes no flags.
uint32_t loop(codeblock_t *block, ir_data_t *ir, int kind, uint32_t op_32, uint32_t op_pc)
{
    const uint32_t target = short_target(op_32, op_pc);
    const uint32_t next = op_pc + 1;
    mark(block, op_pc, 1);
    const bool a32 = (op_32 & 0x200) != 0;
    const int count = a32 ? IREG_32(1) : IREG_16(1);
    const uint32_t count_now = (a32 ? cpu_state.regs[1].l : cpu_state.regs[1].w) - 1;
    const uint32_t left = a32 ? count_now : count_now & 0xFFFF;
    // Decided before the decrement is appended: a LOOP to itself unrolls from its first uop.
    const bool unrolled = kind == LOOP_ALWAYS && try_unroll(block, ir, left != 0, target, next);
    uop_SUB_IMM(ir, count, count, 1);
    if (unrolled) {
        // The loop goes on while the count is nonzero; its end leaves with next.
        const int j = uop_CMP_IMM_JNZ_DEST(ir, count, 0);
        uop_EXIT_TO(ir, next);
        ir->uops[j].jump_dest_uop = ir->wr_pos;
        return target;
    }
    std::vector<int> skip;
    auto tests = [&] {
        // ZF first: a register loaded between the two jumps would be let go at their common
        // target (the first jump leaves without it) and loaded again after it.
        if (kind != LOOP_ALWAYS && !flag_inline(ir, FLAG_Z, IREG_TEMP0, IREG_TEMP1))
            uop_CALL_FUNC_RESULT(ir, IREG_TEMP0, reinterpret_cast<void *>(&ZF_SET));
        skip.push_back(uop_CMP_IMM_JZ_DEST(ir, count, 0));
        if (kind != LOOP_ALWAYS)
            skip.push_back(kind == LOOP_E ? uop_CMP_IMM_JZ_DEST(ir, IREG_TEMP0, 0)
                                          : uop_CMP_IMM_JNZ_DEST(ir, IREG_TEMP0, 0));
        uop_EXIT_TO(ir, target);
    };
    // Where the block does not know the kind, ZF inline under the kind met at translation.
    if (kind == LOOP_ALWAYS || !guarded_consumer(ir, tests))
        tests();
    for (int j : skip)
        ir->uops[j].jump_dest_uop = ir->wr_pos;
    return next;
}

// The result that sends the block on to target; offset 0 would read as "not translated",
// so that one is written to IREG_PC here.
uint32_t go_to(ir_data_t *ir, uint32_t target)
{
    if (target)
        return target;
    uop_MOV_IMM(ir, IREG_PC, 0);
    return 0xFFFFFFFFu;
}

// CALL rel16/rel32: the return offset goes on the stack, then the block goes on at the target.
uint32_t call_rel(codeblock_t *block, ir_data_t *ir, int sz, uint32_t op_pc)
{
    const uint32_t len = uint32_t(sz / 8);
    const uint32_t next = op_pc + len;
    uint32_t target = next + fetch_imm(sz, op_pc);
    if (sz == 16)
        target &= 0xFFFF;
    mark(block, op_pc, len);
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    stack_push(ir, sz, -1, next);
    return go_to(ir, target);
}

uint32_t ret(ir_data_t *ir, int sz, uint32_t extra)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    stack_read(ir, temp(0, sz));
    stack_adjust(ir, uint32_t(sz / 8) + extra);
    widen(ir, IREG_PC, temp(0, sz), sz);
    return 0xFFFFFFFFu;
}

// JMP ptr16:16 / ptr16:32: IREG_PC takes the offset before loadcsjmp, which may replace it
// (a gate, a task switch) and records any fault for the CPU loop.
uint32_t jmp_far(codeblock_t *block, ir_data_t *ir, int sz, uint32_t op_pc)
{
    const uint32_t len = uint32_t(sz / 8);
    const uint32_t off = fetch_imm(sz, op_pc);
    const uint32_t sel = fetch_w(cpu_state.seg_cs.base + op_pc + len);
    mark(block, op_pc, len + 2);
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    uop_MOV_IMM(ir, IREG_PC, off);
    uop_LOAD_FUNC_ARG_IMM(ir, 0, sel);
    uop_LOAD_FUNC_ARG_IMM(ir, 1, op_pc + len + 2);
    uop_CALL_FUNC(ir, reinterpret_cast<void *>(&loadcsjmp));
    return 0xFFFFFFFFu;
}

// RETF in real and virtual-8086 mode (the protected-mode return is the handler's): the offset
// and the selector slot above it (not wrapped at 64 KB), CS by loadcs, then the stack pointer.
uint32_t retf(codeblock_t *block, ir_data_t *ir, int sz, bool imm, uint32_t op_pc)
{
    if ((cpu_state.CR0 & CR0_PE) && !(cpu_state.eflags & VM_FLAG))
        return 0;
    uint32_t extra = 0;
    if (imm) {
        extra = fetch_w(cpu_state.seg_cs.base + op_pc);
        mark(block, op_pc, 2);
    }
    const uint32_t s = uint32_t(sz / 8);
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    int addr = IREG_ESP;
    if (!stack32) {
        uop_MOVZX(ir, IREG_TEMP3, IREG_16(IREG_ESP));
        addr = IREG_TEMP3;
    }
    uop_MEM_LOAD_REG(ir, temp(0, sz), IREG_SS_BASE, addr);
    uop_MEM_LOAD_REG_OFFSET(ir, temp(1, sz), IREG_SS_BASE, addr, s);
    widen(ir, IREG_PC, temp(0, sz), sz);
    uop_LOAD_FUNC_ARG_REG(ir, 0, temp(1, 16));
    uop_CALL_FUNC(ir, reinterpret_cast<void *>(&loadcs));
    stack_adjust(ir, 2 * s + extra);
    return 0xFFFFFFFFu;
}

} // namespace

#define ROP_JCC_DEFS(N, CC)                                                                                           \
    ROP_DECL(rop##N##_8) { return jcc_rel8(block, ir, CC, op_32, op_pc); }                                          \
    ROP_DECL(rop##N##_16) { return jcc_rel16(block, ir, CC, op_pc); }                                               \
    ROP_DECL(rop##N##_32) { return jcc_rel32(block, ir, CC, op_pc); }
ROP_JCC_DEFS(JO, CC_O)
ROP_JCC_DEFS(JNO, CC_NO)
ROP_JCC_DEFS(JB, CC_B)
ROP_JCC_DEFS(JNB, CC_NB)
ROP_JCC_DEFS(JE, CC_E)
ROP_JCC_DEFS(JNE, CC_NE)
ROP_JCC_DEFS(JBE, CC_BE)
ROP_JCC_DEFS(JNBE, CC_NBE)
ROP_JCC_DEFS(JS, CC_S)
ROP_JCC_DEFS(JNS, CC_NS)
ROP_JCC_DEFS(JP, CC_P)
ROP_JCC_DEFS(JNP, CC_NP)
ROP_JCC_DEFS(JL, CC_L)
ROP_JCC_DEFS(JNL, CC_NL)
ROP_JCC_DEFS(JLE, CC_LE)
ROP_JCC_DEFS(JNLE, CC_NLE)
#undef ROP_JCC_DEFS

ROP_DECL(ropLOOPNE) { return loop(block, ir, LOOP_NE, op_32, op_pc); }
ROP_DECL(ropLOOPE) { return loop(block, ir, LOOP_E, op_32, op_pc); }
ROP_DECL(ropLOOP) { return loop(block, ir, LOOP_ALWAYS, op_32, op_pc); }

ROP_DECL(ropJCXZ)
{
    const uint32_t target = short_target(op_32, op_pc);
    mark(block, op_pc, 1);
    const int j = uop_CMP_IMM_JNZ_DEST(ir, (op_32 & 0x200) ? IREG_32(1) : IREG_16(1), 0);
    uop_EXIT_TO(ir, target);
    ir->uops[j].jump_dest_uop = ir->wr_pos;
    return op_pc + 1;
}

// An unconditional jump ends the block: the block goes on at the target.
ROP_DECL(ropJMP_r8)
{
    const uint32_t target = short_target(op_32, op_pc);
    mark(block, op_pc, 1);
    return go_to(ir, target);
}
ROP_DECL(ropJMP_r16)
{
    const uint32_t target = (op_pc + 2 + fetch_w(cpu_state.seg_cs.base + op_pc)) & 0xFFFF;
    mark(block, op_pc, 2);
    return go_to(ir, target);
}
ROP_DECL(ropJMP_r32)
{
    const uint32_t target = op_pc + 4 + fetch_l(cpu_state.seg_cs.base + op_pc);
    mark(block, op_pc, 4);
    return go_to(ir, target);
}
ROP_DECL(ropCALL_r16) { return call_rel(block, ir, 16, op_pc); }
ROP_DECL(ropCALL_r32) { return call_rel(block, ir, 32, op_pc); }
ROP_DECL(ropRET_16) { return ret(ir, 16, 0); }
ROP_DECL(ropRET_32) { return ret(ir, 32, 0); }
ROP_DECL(ropRET_imm_16)
{
    const uint32_t n = fetch_w(cpu_state.seg_cs.base + op_pc);
    mark(block, op_pc, 2);
    return ret(ir, 16, n);
}
ROP_DECL(ropRET_imm_32)
{
    const uint32_t n = fetch_w(cpu_state.seg_cs.base + op_pc);
    mark(block, op_pc, 2);
    return ret(ir, 32, n);
}

ROP_DECL(ropJMP_far_16) { return jmp_far(block, ir, 16, op_pc); }
ROP_DECL(ropJMP_far_32) { return jmp_far(block, ir, 32, op_pc); }
ROP_DECL(ropRETF_16) { return retf(block, ir, 16, false, op_pc); }
ROP_DECL(ropRETF_32) { return retf(block, ir, 32, false, op_pc); }
ROP_DECL(ropRETF_imm_16) { return retf(block, ir, 16, true, op_pc); }
ROP_DECL(ropRETF_imm_32) { return retf(block, ir, 32, true, op_pc); }
