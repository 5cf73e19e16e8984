// The integer uop handlers of the x86-64 back end: calls, moves, arithmetic and logic,
// shifts, guest memory access and the compare-and-jump uops. Each handler emits only the
// operand size combinations the translators produce; any other combination is an internal
// error reported through fatal(), so a wrong uop never turns into silently wrong code.
#include "codegen/codegen_link.h"
#include "codegen/codegen_backend_x86-64_uops.h"

#include <array>
#include <cstring>

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_backend_x86-64_fp_uops.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"
#include "core/log.h"
#include "cpu/cpu.h"

namespace {

constexpr int XMM0 = 0;

// The _real codes carry a size and a host register together; this keeps the size part, and
// HOST_REG_GET yields the register.
int size_of(int code) { return code & IREG_SIZE_MASK; }
bool is_l(int code) { return size_of(code) == IREG_SIZE_L; }
bool is_w(int code) { return size_of(code) == IREG_SIZE_W; }
// Both byte kinds count as bytes, so a handler that has to tell the second byte from the low one
// must test IREG_SIZE_BH itself, as shift_reg does.
bool is_b(int code) { return size_of(code) == IREG_SIZE_B || size_of(code) == IREG_SIZE_BH; }
bool is_q(int code) { return size_of(code) == IREG_SIZE_Q; }
bool is_d(int code) { return size_of(code) == IREG_SIZE_D; }

// Integer widths shared by the handlers: dword, word, byte (low or second).
enum Width { W32, W16, W8, WNONE };
// The 64-bit sizes Q and D come out as WNONE, so a handler with an XMM form has to test for them
// before it asks for an integer width.
Width width(int code)
{
    return is_l(code) ? W32 : is_w(code) ? W16 : is_b(code) ? W8 : WNONE;
}
// WNONE stands both for two different widths and for a pair without an integer width, so callers
// need a single test to refuse either.
Width width2(int c1, int c2) { return width(c1) == width(c2) ? width(c1) : WNONE; }
Width width3(int c1, int c2, int c3)
{
    return width2(c1, c2) == width(c3) ? width(c1) : WNONE;
}

// The host register numbers of a uop's operands, with the sizes dropped. The same number can mean
// an integer or an XMM register, so the handler must decide from the _real codes which emitter
// fits. A field has a meaning only if the uop has that operand.
struct Regs {
    int d, a, b, c;
    explicit Regs(const uop_t *u)
        : d(HOST_REG_GET(u->dest_reg_a_real)), a(HOST_REG_GET(u->src_reg_a_real)),
          b(HOST_REG_GET(u->src_reg_b_real)), c(HOST_REG_GET(u->src_reg_c_real))
    {
    }
};

// Handlers return this result directly, which ends the uop without emitting more. The 0 is also
// what they return on success, so the caller cannot tell the failure from the return value; the
// report made through fatal() is the only sign of it.
int bad(const char *name, const uop_t *u)
{
    fatal("%s - unsupported operands %03x %03x %03x %03x\n", name, u->dest_reg_a_real,
          u->src_reg_a_real, u->src_reg_b_real, u->src_reg_c_real);
    return 0;
}

// Anything but W32 and W16 takes the byte move, so WNONE must be refused before the call. On x86
// the dword move clears the upper half of the 64-bit register, while the word and byte moves leave
// the other bits of d as they were.
void mov_rr(codeblock_t *block, Width w, int d, int s)
{
    if (w == W32)
        host_x86_MOV32_REG_REG(block, d, s);
    else if (w == W16)
        host_x86_MOV16_REG_REG(block, d, s);
    else
        host_x86_MOV8_REG_REG(block, d, s);
}

// d = a before a two-operand instruction computes d op= b. A copy that would overwrite b
// before it is used is refused as an internal error.
bool copy_a_to_d(codeblock_t *block, const uop_t *u, Width w, bool reads_b, const char *name)
{
    // A true result means that d now holds a and the operation may follow. On false the error has
    // been reported and nothing was emitted, so the caller must leave the operation out.
    const Regs r(u);
    if (r.d == r.a)
        return true;
    // With d and b in one register, a - b would become a - a: for a = 9 and b = 4 the result would
    // be 0 instead of 5. Immediate forms pass reads_b as false, since they have no register to
    // lose.
    if (reads_b && r.d == r.b) {
        bad(name, u);
        return false;
    }
    mov_rr(block, w, r.d, r.a);
    return true;
}

// Two-operand integer emitters of the three widths.
struct AluRR {
    // One operation at its three widths. The three pointers have the same type, so a table row
    // with two emitters swapped would still compile and would emit the wrong operand size. A width
    // other than W32 and W16 selects the byte emitter, so WNONE has to be refused beforehand.
    void (*l)(codeblock_t *, int, int);
    void (*w)(codeblock_t *, int, int);
    void (*b)(codeblock_t *, int, int);
    void emit(codeblock_t *block, Width wd, int d, int s) const
    {
        (wd == W32 ? l : wd == W16 ? w : b)(block, d, s);
    }
};
struct AluRI {
    // The immediate's type differs for each width, so here a row in the wrong order does not
    // compile.
    void (*l)(codeblock_t *, int, uint32_t);
    void (*w)(codeblock_t *, int, uint16_t);
    void (*b)(codeblock_t *, int, uint8_t);
    void emit(codeblock_t *block, Width wd, int d, uint32_t i) const
    {
        // The immediate is cut to the operand width: 0x12345 is emitted as 0x2345 for a word and
        // as 0x45 for a byte.
        if (wd == W32)
            l(block, d, i);
        else if (wd == W16)
            w(block, d, uint16_t(i));
        else
            b(block, d, uint8_t(i));
    }
};

constexpr AluRR ADD_RR{host_x86_ADD32_REG_REG, host_x86_ADD16_REG_REG, host_x86_ADD8_REG_REG};
constexpr AluRR AND_RR{host_x86_AND32_REG_REG, host_x86_AND16_REG_REG, host_x86_AND8_REG_REG};
constexpr AluRR OR_RR{host_x86_OR32_REG_REG, host_x86_OR16_REG_REG, host_x86_OR8_REG_REG};
constexpr AluRR SUB_RR{host_x86_SUB32_REG_REG, host_x86_SUB16_REG_REG, host_x86_SUB8_REG_REG};
constexpr AluRR XOR_RR{host_x86_XOR32_REG_REG, host_x86_XOR16_REG_REG, host_x86_XOR8_REG_REG};
constexpr AluRR CMP_RR{host_x86_CMP32_REG_REG, host_x86_CMP16_REG_REG, host_x86_CMP8_REG_REG};
// TEST fits the same shape although it writes no register; it is used with one register as both
// operands to set the flags from its value.
constexpr AluRR TEST_RR{host_x86_TEST32_REG, host_x86_TEST16_REG, host_x86_TEST8_REG};
constexpr AluRI ADD_RI{host_x86_ADD32_REG_IMM, host_x86_ADD16_REG_IMM, host_x86_ADD8_REG_IMM};
constexpr AluRI AND_RI{host_x86_AND32_REG_IMM, host_x86_AND16_REG_IMM, host_x86_AND8_REG_IMM};
constexpr AluRI OR_RI{host_x86_OR32_REG_IMM, host_x86_OR16_REG_IMM, host_x86_OR8_REG_IMM};
constexpr AluRI SUB_RI{host_x86_SUB32_REG_IMM, host_x86_SUB16_REG_IMM, host_x86_SUB8_REG_IMM};
constexpr AluRI XOR_RI{host_x86_XOR32_REG_IMM, host_x86_XOR16_REG_IMM, host_x86_XOR8_REG_IMM};

// d = a, then d op= b.
int alu_copy_rr(codeblock_t *block, uop_t *u, const AluRR &op, const char *name)
{
    const Width w = width3(u->dest_reg_a_real, u->src_reg_a_real, u->src_reg_b_real);
    if (w == WNONE)
        return bad(name, u);
    // When the copy is refused the error is already reported, so the operation is skipped and the
    // usual 0 returned.
    if (copy_a_to_d(block, u, w, true, name))
        op.emit(block, w, Regs(u).d, Regs(u).b);
    return 0;
}

// d = a, then d op= i.
int alu_copy_ri(codeblock_t *block, uop_t *u, const AluRI &op, const char *name)
{
    const Width w = width2(u->dest_reg_a_real, u->src_reg_a_real);
    if (w == WNONE)
        return bad(name, u);
    // b plays no part here, so the copy cannot be refused and the immediate operation always
    // follows.
    if (copy_a_to_d(block, u, w, false, name))
        op.emit(block, w, Regs(u).d, u->imm_data);
    return 0;
}

// d op= b (or i) in place: the destination must be the first source's register.
int alu_inplace_rr(codeblock_t *block, uop_t *u, const AluRR &op,
                   void (*xmm)(codeblock_t *, int, int), const char *name)
{
    // The whole codes are compared, so the size as well as the register must agree.
    const bool same = u->dest_reg_a_real == u->src_reg_a_real;
    // The XMM form has to be tried before the integer widths are worked out, because width() knows
    // no 64-bit size. A null xmm turns this path off.
    if (xmm && same && is_q(u->dest_reg_a_real) && is_q(u->src_reg_b_real)) {
        xmm(block, Regs(u).d, Regs(u).b);
        return 0;
    }
    const Width w = width3(u->dest_reg_a_real, u->src_reg_a_real, u->src_reg_b_real);
    if (w == WNONE || !same)
        return bad(name, u);
    op.emit(block, w, Regs(u).d, Regs(u).b);
    return 0;
}

int alu_inplace_ri(codeblock_t *block, uop_t *u, const AluRI &op, const char *name)
{
    const Width w = width2(u->dest_reg_a_real, u->src_reg_a_real);
    // Here the register numbers are compared instead of the whole codes, as the widths have just
    // been matched. No copy is made, so a uop whose destination lies in another register is an
    // error.
    if (w == WNONE || Regs(u).d != Regs(u).a)
        return bad(name, u);
    op.emit(block, w, Regs(u).d, u->imm_data);
    return 0;
}

// AND and OR: the copying integer forms, or the in-place XMM form on 64-bit operands.
int alu_logic(codeblock_t *block, uop_t *u, const AluRR &op, void (*xmm)(codeblock_t *, int, int),
              const char *name)
{
    // The 64-bit operands live in XMM registers and bypass the integer tables.
    if (is_q(u->dest_reg_a_real) && is_q(u->src_reg_a_real) && is_q(u->src_reg_b_real)) {
        // The XMM instruction has two operands and leaves its result in the first, and this path
        // emits no copy, so d must already be a.
        if (u->dest_reg_a_real != u->src_reg_a_real)
            return bad(name, u);
        xmm(block, Regs(u).d, Regs(u).b);
        return 0;
    }
    return alu_copy_rr(block, u, op, name);
}

// ---------------------------------------------------------------------------
// Calls and arguments

int codegen_LOAD_FUNC_ARG0(codeblock_t *block, uop_t *u)
{
    // EDI holds the first integer argument in the System V calling convention. The zero extension
    // gives the callee a clean dword: a word of 0x8000 arrives as 32768, whatever the upper half
    // of the source register held.
    if (is_w(u->src_reg_a_real))
        host_x86_MOVZX_REG_32_16(block, HOST_REG_EDI, Regs(u).a);
    return 0;
}
int codegen_LOAD_FUNC_ARG_NONE(codeblock_t *, uop_t *) { return 0; }
int codegen_LOAD_FUNC_ARG0_IMM(codeblock_t *block, uop_t *u)
{
    host_x86_MOV32_REG_IMM(block, HOST_REG_EDI, u->imm_data);
    return 0;
}
int codegen_LOAD_FUNC_ARG1_IMM(codeblock_t *block, uop_t *u)
{
    // ESI holds the second integer argument. A 32-bit move also clears the upper half of RSI.
    host_x86_MOV32_REG_IMM(block, HOST_REG_ESI, u->imm_data);
    return 0;
}

// A call whose non-zero result (EAX) leaves the block.
void call_and_exit_on_nonzero(codeblock_t *block, void *fn)
{
    // The result has to be tested straight after the call, while EAX still holds it. On zero the
    // jump is not taken and execution falls through to the code of the next uop.
    host_x86_CALL(block, fn);
    host_x86_TEST32_REG(block, HOST_REG_EAX, HOST_REG_EAX);
    host_x86_JNZ(block, codegen_exit_rout);
}

int codegen_CALL_FUNC(codeblock_t *block, uop_t *u)
{
    // The return value is ignored; the kinds that need it are CALL_FUNC_RESULT, which stores it,
    // and CALL_INSTRUCTION_FUNC, which tests it.
    host_x86_CALL(block, u->p);
    return 0;
}
int codegen_CALL_INSTRUCTION_FUNC(codeblock_t *block, uop_t *u)
{
    // imm_data selects what a non-zero result means. With 0 it leaves through codegen_exit_rout at
    // once; otherwise cpu_state.abrt decides between that exit and going on through a link.
    if (!u->imm_data) {
        call_and_exit_on_nonzero(block, u->p);
        return 0;
    }
    // Nonzero without a fault: the block ends here and the run goes on at the run-time CS:EIP
    // through that block's link entry, which tests all that the loop would.
    host_x86_CALL(block, u->p);
    host_x86_TEST32_REG(block, HOST_REG_EAX, HOST_REG_EAX);
    // Taken when the result is zero, this jump skips the whole exit sequence. Its target is
    // unknown until that sequence has been emitted, so the place of its displacement is kept for
    // later.
    uint32_t *go_on = host_x86_JZ_long(block);
    // abrt is a byte, so it is widened first and the dword test then sees nothing but its value.
    // EAX may be reused because the call's result has already been turned into the jump above.
    host_x86_MOVZX_REG_ABS_32_8(block, HOST_REG_EAX, &cpu_state.abrt);
    host_x86_TEST32_REG(block, HOST_REG_EAX, HOST_REG_EAX);
    host_x86_JNZ(block, codegen_exit_rout);
    // Reached at run time with a non-zero result and abrt clear.
    codegen_link_emit_dynamic_exit(block);
    // The exit sequence is complete, so the jump for a zero result can be pointed at the code that
    // follows it.
    codegen_set_jump_dest(block, go_on);
    return 0;
}
int codegen_STORE_PTR_IMM(codeblock_t *block, uop_t *u)
{
    host_x86_MOV32_ABS_IMM(block, u->p, u->imm_data);
    return 0;
}
int codegen_ADD_PTR_IMM(codeblock_t *block, uop_t *u)
{
    host_x86_ADD32_ABS_IMM(block, u->p, u->imm_data);
    return 0;
}
int codegen_STORE_PTR_IMM_8(codeblock_t *block, uop_t *u)
{
    host_x86_MOV8_ABS_IMM(block, u->p, u->imm_data & 0xFF);
    return 0;
}
int codegen_LOAD_SEG(codeblock_t *block, uop_t *u)
{
    // The selector is copied before RSI is loaded, so it survives even if it sits in that
    // register. The two registers are the first and second arguments of loadseg, whose non-zero
    // result leaves the block.
    host_x86_MOV16_REG_REG(block, HOST_REG_EDI, Regs(u).a);
    host_x86_MOV64_REG_IMM(block, HOST_REG_ESI, reinterpret_cast<uintptr_t>(u->p));
    call_and_exit_on_nonzero(block, reinterpret_cast<void *>(&loadseg));
    return 0;
}
int codegen_JMP(codeblock_t *block, uop_t *u)
{
    // The address of codegen_link_exit_tag is a marker that is compared and not jumped to. It asks
    // for a linked exit, with imm_data handed on to the link code; any other u->p is taken as the
    // host address to jump to.
    if (u->p == &codegen_link_exit_tag) {
        codegen_link_emit_static_exit(block, u->imm_data);
        return 0;
    }
    host_x86_JMP(block, u->p);
    return 0;
}
int codegen_CALL_FUNC_RESULT(codeblock_t *block, uop_t *u)
{
    // The size is checked before the call is emitted, so a refused uop leaves no call behind.
    if (!is_l(u->dest_reg_a_real))
        return bad("codegen_CALL_FUNC_RESULT", u);
    host_x86_CALL(block, u->p);
    // EAX is copied right after the call, before later code can reuse it.
    host_x86_MOV32_REG_REG(block, Regs(u).d, HOST_REG_EAX);
    return 0;
}
int codegen_NOP(codeblock_t *, uop_t *) { return 0; }

// ---------------------------------------------------------------------------
// Moves

int codegen_MOV_PTR(codeblock_t *block, uop_t *u)
{
    // A host address needs the full 64-bit move; a dword move would drop its upper half.
    host_x86_MOV64_REG_IMM(block, Regs(u).d, reinterpret_cast<uintptr_t>(u->p));
    return 0;
}
int codegen_MOV_IMM(codeblock_t *block, uop_t *u)
{
    const int d = Regs(u).d;
    // The word and byte forms change just that part of the host register, so the rest of a partly
    // written register is kept.
    if (is_w(u->dest_reg_a_real))
        host_x86_MOV16_REG_IMM(block, d, u->imm_data & 0xFFFF);
    else if (is_l(u->dest_reg_a_real))
        host_x86_MOV32_REG_IMM(block, d, u->imm_data);
    else if (is_b(u->dest_reg_a_real))
        host_x86_MOV8_REG_IMM(block, d, u->imm_data & 0xFF);
    else // an XMM destination would be written back holding whatever the register held
        return bad("codegen_MOV_IMM", u);
    return 0;
}
int codegen_MOV(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real, ac = u->src_reg_a_real;
    // Both 64-bit kinds use the same XMM move, but they are not mixed: a D with a Q falls through
    // to width2, gets WNONE and is refused.
    if ((is_d(dc) && is_d(ac)) || (is_q(dc) && is_q(ac))) {
        host_x86_MOVQ_XREG_XREG(block, Regs(u).d, Regs(u).a);
        return 0;
    }
    // The low and the second byte share a width, so a move between them is accepted.
    const Width w = width2(dc, ac);
    if (w == WNONE)
        return bad("codegen_MOV", u);
    // A source loaded straight into the destination's register needs no copy.
    if (dc != ac)
        mov_rr(block, w, Regs(u).d, Regs(u).a);
    return 0;
}
int codegen_MOVZX(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real, ac = u->src_reg_a_real;
    const Regs r(u);
    // Between an integer and an XMM register the move is MOVD. Into XMM it clears the bits above
    // the dword, which makes it a zero extension; from XMM it takes the low dword and drops the
    // rest.
    if (is_q(dc) && is_l(ac))
        host_x86_MOVD_XREG_REG(block, r.d, r.a);
    else if (is_l(dc) && is_q(ac))
        host_x86_MOVD_REG_XREG(block, r.d, r.a);
    else if (is_l(dc) && is_w(ac))
        host_x86_MOVZX_REG_32_16(block, r.d, r.a);
    else if (is_l(dc) && is_b(ac))
        host_x86_MOVZX_REG_32_8(block, r.d, r.a);
    else if (is_w(dc) && is_b(ac))
        host_x86_MOVZX_REG_16_8(block, r.d, r.a);
    else
        return bad("codegen_MOVZX", u);
    return 0;
}
int codegen_MOVSX(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real, ac = u->src_reg_a_real;
    const Regs r(u);
    // The sign bit of the source fills the new bits: a byte 0x80 becomes 0xFF80 as a word and
    // 0xFFFFFF80 as a dword. Each form needs a destination wider than the source, so equal widths
    // are refused.
    if (is_l(dc) && is_w(ac))
        host_x86_MOVSX_REG_32_16(block, r.d, r.a);
    else if (is_l(dc) && is_b(ac))
        host_x86_MOVSX_REG_32_8(block, r.d, r.a);
    else if (is_w(dc) && is_b(ac))
        host_x86_MOVSX_REG_16_8(block, r.d, r.a);
    else
        return bad("codegen_MOVSX", u);
    return 0;
}
int codegen_MOV_REG_PTR(codeblock_t *block, uop_t *u)
{
    if (!is_l(u->dest_reg_a_real)) {
        fatal("MOV_REG_PTR %02x\n", u->dest_reg_a_real);
        return 0;
    }
    // The value is read from u->p each time the block runs, whereas MOV_PTR loads the address
    // itself.
    host_x86_MOV32_REG_ABS(block, Regs(u).d, u->p);
    return 0;
}
int codegen_MOVZX_REG_PTR_8(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real;
    // The destination's width picks the extension. A byte destination needs none, so it takes a
    // plain load that leaves the rest of the register alone.
    if (is_w(dc))
        host_x86_MOVZX_REG_ABS_16_8(block, Regs(u).d, u->p);
    else if (is_l(dc))
        host_x86_MOVZX_REG_ABS_32_8(block, Regs(u).d, u->p);
    else if (is_b(dc))
        host_x86_MOV8_REG_ABS(block, Regs(u).d, u->p);
    else
        fatal("MOVZX_REG_PTR_8 %02x\n", dc);
    return 0;
}
int codegen_MOVZX_REG_PTR_16(codeblock_t *block, uop_t *u)
{
    const int dc = u->dest_reg_a_real;
    // For a word destination the value already has the right width, so a plain word load is
    // enough.
    if (is_w(dc))
        host_x86_MOV16_REG_ABS(block, Regs(u).d, u->p);
    else if (is_l(dc))
        host_x86_MOVZX_REG_ABS_32_16(block, Regs(u).d, u->p);
    else
        fatal("MOVZX_REG_PTR_16 %02x\n", dc);
    return 0;
}

// ---------------------------------------------------------------------------
// Integer arithmetic and logic

int codegen_ADD(codeblock_t *block, uop_t *u)
{
    const Width w = width3(u->dest_reg_a_real, u->src_reg_a_real, u->src_reg_b_real);
    // LEA reads both sources before it writes d, so the dword form works even when d is b's
    // register. The word and byte forms go through the copy, which refuses that case.
    if (w == W32) {
        const Regs r(u);
        if (r.d == r.a)
            host_x86_ADD32_REG_REG(block, r.d, r.b);
        else
            host_x86_LEA_REG_REG(block, r.d, r.a, r.b);
        return 0;
    }
    return alu_copy_rr(block, u, ADD_RR, "codegen_ADD");
}
int codegen_ADD_IMM(codeblock_t *block, uop_t *u)
{
    const Width w = width2(u->dest_reg_a_real, u->src_reg_a_real);
    // With different registers LEA does the copy and the addition in one instruction. The dword
    // sum wraps, so an immediate of 0xFFFFFFFF subtracts 1: a = 5 gives 4.
    if (w == W32) {
        const Regs r(u);
        if (r.d == r.a)
            host_x86_ADD32_REG_IMM(block, r.d, u->imm_data);
        else
            host_x86_LEA_REG_IMM(block, r.d, r.a, u->imm_data);
        return 0;
    }
    return alu_copy_ri(block, u, ADD_RI, "codegen_ADD_IMM");
}
int codegen_ADD_LSHIFT(codeblock_t *block, uop_t *u)
{
    const Regs r(u);
    const uint32_t shift = u->imm_data;
    // d = a + (b << shift) fits one LEA because its scale can be 2, 4 or 8. With a = 100, b = 5
    // and shift 2 the result is 100 + 20 = 120.
    if (shift >= 1 && shift <= 3)
        host_x86_LEA_REG_REG_SHIFT(block, r.d, r.a, r.b, int(shift));
    else if (shift == 0 && u->dest_reg_a_real == u->src_reg_a_real)
        host_x86_ADD32_REG_REG(block, r.d, r.b);
    else if (shift == 0)
        host_x86_LEA_REG_REG(block, r.d, r.a, r.b);
    return 0;
}
int codegen_AND(codeblock_t *block, uop_t *u)
{
    return alu_logic(block, u, AND_RR, host_x86_PAND_XREG_XREG, "codegen_AND");
}
int codegen_AND_IMM(codeblock_t *block, uop_t *u)
{
    // AND_IMM may have its destination in another register than its source, while OR_IMM and
    // XOR_IMM work in place and refuse that.
    return alu_copy_ri(block, u, AND_RI, "codegen_AND_IMM");
}
int codegen_OR(codeblock_t *block, uop_t *u)
{
    return alu_logic(block, u, OR_RR, host_x86_POR_XREG_XREG, "codegen_OR");
}
int codegen_OR_IMM(codeblock_t *block, uop_t *u)
{
    return alu_inplace_ri(block, u, OR_RI, "codegen_OR_IMM");
}
int codegen_SUB(codeblock_t *block, uop_t *u)
{
    // Subtraction depends on the order of its operands, so b must still be intact after a has been
    // copied; copy_a_to_d refuses a destination that shares b's register.
    return alu_copy_rr(block, u, SUB_RR, "codegen_SUB");
}
int codegen_SUB_IMM(codeblock_t *block, uop_t *u)
{
    return alu_copy_ri(block, u, SUB_RI, "codegen_SUB_IMM");
}
int codegen_XOR(codeblock_t *block, uop_t *u)
{
    // XOR has no copying form: the destination must be the first source for both the integer and
    // the XMM operands.
    return alu_inplace_rr(block, u, XOR_RR, host_x86_PXOR_XREG_XREG, "codegen_XOR");
}
int codegen_XOR_IMM(codeblock_t *block, uop_t *u)
{
    return alu_inplace_ri(block, u, XOR_RI, "codegen_XOR_IMM");
}
int codegen_ANDN(codeblock_t *block, uop_t *u)
{
    if (!is_q(u->dest_reg_a_real) || !is_q(u->src_reg_b_real) ||
        u->dest_reg_a_real != u->src_reg_a_real)
        return bad("codegen_ANDN", u);
    // PANDN inverts its destination and not its source: d = ~d & b. A byte of 0xF0 in d and 0x3C
    // in b gives 0x0F & 0x3C = 0x0C, so swapping the operands changes the result.
    host_x86_PANDN_XREG_XREG(block, Regs(u).d, Regs(u).b);
    return 0;
}

// ---------------------------------------------------------------------------
// Shifts and rotates

struct ShiftOps {
    // One shift or rotate with its emitters, for a count in CL and for an immediate count. Both
    // arrays are indexed by Width, so their order must follow the enum: dword, word, byte. WNONE
    // would index past the end, which is why the handlers refuse it first. The name is used in
    // error reports.
    const char *name;
    void (*cl[3])(codeblock_t *, int);
    void (*imm[3])(codeblock_t *, int, int);
};
constexpr ShiftOps SAR_OPS{"codegen_SAR",
                           {host_x86_SAR32_CL, host_x86_SAR16_CL, host_x86_SAR8_CL},
                           {host_x86_SAR32_IMM, host_x86_SAR16_IMM, host_x86_SAR8_IMM}};
constexpr ShiftOps SHL_OPS{"codegen_SHL",
                           {host_x86_SHL32_CL, host_x86_SHL16_CL, host_x86_SHL8_CL},
                           {host_x86_SHL32_IMM, host_x86_SHL16_IMM, host_x86_SHL8_IMM}};
constexpr ShiftOps SHR_OPS{"codegen_SHR",
                           {host_x86_SHR32_CL, host_x86_SHR16_CL, host_x86_SHR8_CL},
                           {host_x86_SHR32_IMM, host_x86_SHR16_IMM, host_x86_SHR8_IMM}};
constexpr ShiftOps ROL_OPS{"codegen_ROL",
                           {host_x86_ROL32_CL, host_x86_ROL16_CL, host_x86_ROL8_CL},
                           {host_x86_ROL32_IMM, host_x86_ROL16_IMM, host_x86_ROL8_IMM}};
constexpr ShiftOps ROR_OPS{"codegen_ROR",
                           {host_x86_ROR32_CL, host_x86_ROR16_CL, host_x86_ROR8_CL},
                           {host_x86_ROR32_IMM, host_x86_ROR16_IMM, host_x86_ROR8_IMM}};

// The count goes to ECX first, also when it already is in a register numbered 1, so that
// the copy of a into d can never overwrite it.
int shift_reg(codeblock_t *block, uop_t *u, const ShiftOps &op)
{
    // The destination and the shifted value must have the same width, but the count may have any
    // integer width, since just its low byte matters.
    const Width w = width2(u->dest_reg_a_real, u->src_reg_a_real);
    if (w == WNONE || width(u->src_reg_b_real) == WNONE)
        return bad(op.name, u);
    const Regs r(u);
    // A count in the second byte of a register has to be moved down into CL. For the other sizes a
    // dword move is enough: whatever it brings into the upper bits of ECX is not read by the
    // shift.
    if (size_of(u->src_reg_b_real) == IREG_SIZE_BH)
        host_x86_MOVZX_REG_32_8(block, HOST_REG_ECX, r.b);
    else
        host_x86_MOV32_REG_REG(block, HOST_REG_ECX, r.b);
    // ECX now holds the count, so neither a nor d may live there: a would already be lost, and d
    // would overwrite the count.
    if (r.d != r.a)
        mov_rr(block, w, r.d, r.a);
    // At these widths x86 uses the low five bits of CL, so a count of 33 shifts by 1.
    op.cl[w](block, r.d);
    return 0;
}
int shift_imm(codeblock_t *block, uop_t *u, const ShiftOps &op)
{
    const Width w = width2(u->dest_reg_a_real, u->src_reg_a_real);
    if (w == WNONE)
        return bad(op.name, u);
    const Regs r(u);
    if (r.d != r.a)
        mov_rr(block, w, r.d, r.a);
    // No register holds the count here, so ECX stays untouched and the copy of a cannot destroy
    // anything the shift needs.
    op.imm[w](block, r.d, int(u->imm_data & 0xFF));
    return 0;
}
int codegen_SAR(codeblock_t *block, uop_t *u) { return shift_reg(block, u, SAR_OPS); }
int codegen_SAR_IMM(codeblock_t *block, uop_t *u) { return shift_imm(block, u, SAR_OPS); }
int codegen_SHL(codeblock_t *block, uop_t *u) { return shift_reg(block, u, SHL_OPS); }
int codegen_SHL_IMM(codeblock_t *block, uop_t *u) { return shift_imm(block, u, SHL_OPS); }
int codegen_SHR(codeblock_t *block, uop_t *u) { return shift_reg(block, u, SHR_OPS); }
int codegen_SHR_IMM(codeblock_t *block, uop_t *u) { return shift_imm(block, u, SHR_OPS); }
int codegen_ROL(codeblock_t *block, uop_t *u) { return shift_reg(block, u, ROL_OPS); }
int codegen_ROL_IMM(codeblock_t *block, uop_t *u) { return shift_imm(block, u, ROL_OPS); }
int codegen_ROR(codeblock_t *block, uop_t *u) { return shift_reg(block, u, ROR_OPS); }
int codegen_ROR_IMM(codeblock_t *block, uop_t *u) { return shift_imm(block, u, ROR_OPS); }

// ---------------------------------------------------------------------------
// Guest memory access, in line with the shared routines behind it: address in ESI, data in
// CL/CX/ECX or XMM0; a fault leaves the block.

// An operand the uop was made without (a flat segment's base).
bool present_src(ir_reg_t r) { return !ir_reg_is_invalid(r); }

// Picks the shared routine by the operand's size. Null means that the size has none or that the
// caller does not allow the 64-bit form; the caller has to check for it before it emits anything.
void *load_routine(int code, bool quad)
{
    if (is_b(code))
        return codegen_mem_load_byte;
    if (is_w(code))
        return codegen_mem_load_word;
    if (is_l(code))
        return codegen_mem_load_long;
    if (quad && is_q(code))
        return codegen_mem_load_quad;
    return nullptr;
}
// The same choice for stores, made from the code of the data operand, as a store has no
// destination register.
void *store_routine(int code, bool quad)
{
    if (is_b(code))
        return codegen_mem_store_byte;
    if (is_w(code))
        return codegen_mem_store_word;
    if (is_l(code))
        return codegen_mem_store_long;
    if (quad && is_q(code))
        return codegen_mem_store_quad;
    return nullptr;
}

// Used by the immediate stores, which have already put their value in ECX and so name no data
// register.
void store_access(codeblock_t *block, void *routine) { codegen_backend_mem_access(block, routine); }

// The base of a segment that is neither flat nor wide, added to the address; a flat DS or SS
// (the block keys on it) comes without one.
void address_base_index(codeblock_t *block, const uop_t *u)
{
    // The test looks at the IR register and not at src_reg_a_real, because an absent operand has
    // no host register to decode.
    if (!present_src(u->src_reg_a))
        host_x86_MOV32_REG_REG(block, HOST_REG_ESI, Regs(u).b);
    else
        host_x86_LEA_REG_REG(block, HOST_REG_ESI, Regs(u).a, Regs(u).b);
}
// The loads and the register stores: base + address + the immediate offset.
void address_reg(codeblock_t *block, const uop_t *u)
{
    address_base_index(block, u);
    // A zero offset would change nothing, so the addition is left out.
    if (u->imm_data)
        host_x86_ADD32_REG_IMM(block, HOST_REG_ESI, u->imm_data);
}
void address_abs(codeblock_t *block, const uop_t *u)
{
    // Here imm_data is the address itself, used alone or added to the segment base. No index
    // register is read, which leaves operand b free to carry the data of a store.
    if (!present_src(u->src_reg_a))
        host_x86_MOV32_REG_IMM(block, HOST_REG_ESI, u->imm_data);
    else
        host_x86_LEA_REG_IMM(block, HOST_REG_ESI, Regs(u).a, u->imm_data);
}

// An integer value goes straight between memory and its host register; a 64-bit one through
// XMM0.
void load(codeblock_t *block, const uop_t *u, void *routine)
{
    const int dc = u->dest_reg_a_real;
    if (!is_q(dc)) {
        codegen_backend_mem_access(block, routine, Regs(u).d);
        return;
    }
    // The routine delivers the quadword in XMM0, and the copy to the destination comes after the
    // access. A fault leaves the block before that copy, so the destination register keeps its old
    // value.
    codegen_backend_mem_access(block, routine);
    host_x86_MOVQ_XREG_XREG(block, Regs(u).d, XMM0);
}
// The caller passes the data operand's code and register because its place varies: MEM_STORE_ABS
// keeps it in b and MEM_STORE_REG in c.
void store(codeblock_t *block, void *routine, int code, int reg)
{
    if (!is_q(code)) {
        codegen_backend_mem_access(block, routine, reg);
        return;
    }
    // The routine takes a quadword from XMM0, so the value must be there before the access is
    // emitted.
    host_x86_MOVQ_XREG_XREG(block, XMM0, reg);
    codegen_backend_mem_access(block, routine);
}

// A width without a shared routine would test the address itself for a fault and leave the
// block at random: refused before anything is emitted.
int codegen_MEM_LOAD_ABS(codeblock_t *block, uop_t *u)
{
    // The absolute forms pass false and thereby refuse 64-bit operands, which the register forms
    // accept.
    void *routine = load_routine(u->dest_reg_a_real, false);
    if (!routine)
        return bad("codegen_MEM_LOAD_ABS", u);
    address_abs(block, u);
    load(block, u, routine);
    return 0;
}
int codegen_MEM_LOAD_REG(codeblock_t *block, uop_t *u)
{
    void *routine = load_routine(u->dest_reg_a_real, true);
    if (!routine)
        return bad("codegen_MEM_LOAD_REG", u);
    // The address must be complete in ESI before the access is emitted, as the routine takes it
    // from there.
    address_reg(block, u);
    load(block, u, routine);
    return 0;
}
int codegen_MEM_STORE_ABS(codeblock_t *block, uop_t *u)
{
    void *routine = store_routine(u->src_reg_b_real, false);
    if (!routine)
        return bad("codegen_MEM_STORE_ABS", u);
    // ESI is overwritten before the data register is read, so the data must not be held in ESI.
    address_abs(block, u);
    store(block, routine, u->src_reg_b_real, Regs(u).b);
    return 0;
}
int codegen_MEM_STORE_REG(codeblock_t *block, uop_t *u)
{
    // a and b form the address here, so the data comes from the third source and its size selects
    // the routine.
    void *routine = store_routine(u->src_reg_c_real, true);
    if (!routine)
        return bad("codegen_MEM_STORE_REG", u);
    address_reg(block, u);
    store(block, routine, u->src_reg_c_real, Regs(u).c);
    return 0;
}
int codegen_MEM_STORE_IMM_8(codeblock_t *block, uop_t *u)
{
    // imm_data is the value to store and not an offset, so the address is built from the base and
    // the index alone; address_reg would wrongly add the value to it.
    address_base_index(block, u);
    // ECX is loaded after the address has been formed, so a base or index held in ECX is still
    // read correctly.
    host_x86_MOV8_REG_IMM(block, HOST_REG_ECX, u->imm_data & 0xFF);
    store_access(block, codegen_mem_store_byte);
    return 0;
}
int codegen_MEM_STORE_IMM_16(codeblock_t *block, uop_t *u)
{
    address_base_index(block, u);
    host_x86_MOV16_REG_IMM(block, HOST_REG_ECX, u->imm_data & 0xFFFF);
    store_access(block, codegen_mem_store_word);
    return 0;
}
int codegen_MEM_STORE_IMM_32(codeblock_t *block, uop_t *u)
{
    address_base_index(block, u);
    host_x86_MOV32_REG_IMM(block, HOST_REG_ECX, u->imm_data);
    store_access(block, codegen_mem_store_long);
    return 0;
}

// ---------------------------------------------------------------------------
// Checks that leave through a host address, and jumps to a later uop

// Points a long jump's displacement at target; a target out of 32-bit reach is refused.
void set_long_jump(uint32_t *disp, void *target)
{
    // x86 counts a jump's displacement from the end of its four bytes. With the field at 0x1000
    // and the target at 0x1100 the value is 0x1100 - 0x1004 = 0xFC.
    const int64_t rel = int64_t(reinterpret_cast<uintptr_t>(target)) -
                        int64_t(reinterpret_cast<uintptr_t>(disp) + 4);
    // The displacement is a signed dword, which reaches about 2 GB either way. A larger distance
    // would be cut short and lead to a wrong address, so the field is left unwritten.
    if (rel < INT32_MIN || rel > INT32_MAX) {
        fatal("codegen jump target %p out of reach\n", target);
        return;
    }
    const uint32_t v = uint32_t(int32_t(rel));
    std::memcpy(disp, &v, 4); // the displacement need not be 4-aligned
}

// The checks leave the block through a slow path that stores what they left dirty.
int codegen_CMP_IMM_JZ(codeblock_t *block, uop_t *u)
{
    // The preparation comes before the compare, because code emitted between the compare and the
    // jump could change the flags the jump tests.
    codegen_backend_check_prepare(block);
    if (is_l(u->src_reg_a_real))
        host_x86_CMP32_REG_IMM(block, Regs(u).a, u->imm_data);
    // u->p is the host address to leave to. A null result means that there is no displacement to
    // fill in here.
    uint32_t *disp = codegen_backend_check_jump(block, host_x86_JZ_long, u->p);
    // fatal() can return, so the stop flag is tested as well, and nothing is written through disp
    // after an error.
    if (disp && !tavo_fatal_stopped)
        set_long_jump(disp, u->p);
    return 0;
}
int cmp_jump_host(codeblock_t *block, uop_t *u, uint32_t *(*jcc)(codeblock_t *), const char *name)
{
    // The operands are checked before check_prepare, so a refused uop emits nothing at all.
    if (!is_l(u->src_reg_a_real) || !is_l(u->src_reg_b_real))
        return bad(name, u);
    codegen_backend_check_prepare(block);
    host_x86_CMP32_REG_REG(block, Regs(u).a, Regs(u).b);
    uint32_t *disp = codegen_backend_check_jump(block, jcc, u->p);
    if (disp && !tavo_fatal_stopped)
        set_long_jump(disp, u->p);
    return 0;
}
int codegen_CMP_JB(codeblock_t *block, uop_t *u)
{
    // JB tests for a below b as unsigned numbers, so 0xFFFFFFFF counts as the largest value and
    // not as -1.
    return cmp_jump_host(block, u, host_x86_JB_long, "codegen_CMP_JB");
}
int codegen_CMP_JNBE(codeblock_t *block, uop_t *u)
{
    // The opposite strict test, also unsigned: the jump is taken when a is above b, and equal
    // values stay in the block.
    return cmp_jump_host(block, u, host_x86_JNBE_long, "codegen_CMP_JNBE");
}

int cmp_imm_jump_dest(codeblock_t *block, uop_t *u, uint32_t *(*jcc)(codeblock_t *),
                      const char *name)
{
    // Word and dword operands are supported; a byte is refused. The word form cuts the immediate
    // to 16 bits.
    if (is_w(u->src_reg_a_real))
        host_x86_CMP16_REG_IMM(block, Regs(u).a, u->imm_data & 0xFFFF);
    else if (is_l(u->src_reg_a_real))
        host_x86_CMP32_REG_IMM(block, Regs(u).a, u->imm_data);
    else
        return bad(name, u);
    // Unlike in the checks above, u->p is an output here: it receives the place of the jump's
    // displacement, which can be filled in once the later uop has a host address.
    u->p = jcc(block);
    return 0;
}
int codegen_CMP_IMM_JZ_DEST(codeblock_t *block, uop_t *u)
{
    return cmp_imm_jump_dest(block, u, host_x86_JZ_long, "codegen_CMP_IMM_JZ_DEST");
}
int codegen_CMP_IMM_JNZ_DEST(codeblock_t *block, uop_t *u)
{
    return cmp_imm_jump_dest(block, u, host_x86_JNZ_long, "codegen_CMP_IMM_JNZ_DEST");
}

// Each condition gets its own instance, and the compare is the same for all of them. JB and JBE
// with their negations read it as unsigned, JL and JLE with theirs as signed: for dwords a =
// 0xFFFFFFFF and b = 1, JL is taken because -1 < 1, while JB is not.
template <uint32_t *(*JCC)(codeblock_t *)>
int codegen_CMP_JX_DEST(codeblock_t *block, uop_t *u)
{
    const Width w = width2(u->src_reg_a_real, u->src_reg_b_real);
    if (w == WNONE)
        return bad("codegen_CMP_Jcc_DEST", u);
    CMP_RR.emit(block, w, Regs(u).a, Regs(u).b);
    u->p = JCC(block);
    return 0;
}

// TEST of a register with itself sets the sign flag from the top bit at the operand's width, so a
// byte of 0x80 counts as negative although the same value in a dword does not.
template <uint32_t *(*JCC)(codeblock_t *)>
int codegen_TEST_JX_DEST(codeblock_t *block, uop_t *u)
{
    const Width w = width(u->src_reg_a_real);
    if (w == WNONE)
        return bad("codegen_TEST_Jcc_DEST", u);
    TEST_RR.emit(block, w, Regs(u).a, Regs(u).a);
    u->p = JCC(block);
    return 0;
}

// ---------------------------------------------------------------------------
// Conditions as values, multiplies

// d = cc after CMP a, b (TEST a, a without b), as 0 or 1 in the whole dword.
int codegen_CMP_SETCC(codeblock_t *block, uop_t *u)
{
    // The uop may come without a second source; the register field is then IREG_INVALID, and the
    // flags come from a alone.
    const bool has_b = (u->src_reg_b.reg & 0xFFFF) != IREG_INVALID;
    const Width w = has_b ? width2(u->src_reg_a_real, u->src_reg_b_real) : width(u->src_reg_a_real);
    if (w == WNONE || !is_l(u->dest_reg_a_real))
        return bad("codegen_CMP_SETCC", u);
    const Regs r(u);
    if (has_b)
        CMP_RR.emit(block, w, r.a, r.b);
    else
        TEST_RR.emit(block, w, r.a, r.a);
    // imm_data holds the x86 condition number: 4 means equal, so a = 7 and b = 7 give 1. SETcc
    // writes a single byte, hence the widening after it. Clearing d before the compare instead
    // could destroy a or b, as d may share a register with either.
    host_x86_SETCC8(block, int(u->imm_data & 15), r.d);
    host_x86_MOVZX_REG_32_8(block, r.d, r.d);
    return 0;
}

// d = a * b at the operands' size; the product is commutative, so d may be either source.
bool imul_into_d(codeblock_t *block, const uop_t *u, Width w)
{
    // The product is cut to the operand width: the words 300 and 300 give 90000 - 65536 = 24464,
    // with the overflow flag set.
    const Regs r(u);
    auto imul = [&](int d, int s) {
        if (w == W32)
            host_x86_IMUL32_REG_REG(block, d, s);
        else
            host_x86_IMUL16_REG_REG(block, d, s);
    };
    if (r.d == r.a) {
        imul(r.d, r.b);
    } else if (r.d == r.b) {
        // d already holds b, so it is multiplied by a; copying a into d first would lose b.
        imul(r.d, r.a);
    } else {
        mov_rr(block, w, r.d, r.a); // a word destination keeps its upper half
        imul(r.d, r.b);
    }
    return true;
}
int codegen_IMUL(codeblock_t *block, uop_t *u)
{
    const Width w = width3(u->dest_reg_a_real, u->src_reg_a_real, u->src_reg_b_real);
    // A byte width is refused, because the two-operand IMUL exists for words and dwords but not
    // for bytes.
    if (w != W32 && w != W16)
        return bad("codegen_IMUL", u);
    imul_into_d(block, u, w);
    return 0;
}
int codegen_IMUL_OF(codeblock_t *block, uop_t *u)
{
    // The width comes from the sources alone, since the destination is a dword flag even when
    // words are multiplied.
    const Width w = width2(u->src_reg_a_real, u->src_reg_b_real);
    if ((w != W32 && w != W16) || !is_l(u->dest_reg_a_real))
        return bad("codegen_IMUL_OF", u);
    // The product itself is not kept: d serves as its scratch register and is then overwritten
    // with the overflow flag. The multiply must be the last instruction before SETO, so that the
    // flag is still its own. Words 300 and 300 exceed 32767 and give 1.
    imul_into_d(block, u, w);
    host_x86_SETCC8(block, 0, Regs(u).d); // SETO
    host_x86_MOVZX_REG_32_8(block, Regs(u).d, Regs(u).d);
    return 0;
}

// Builds the dispatch table at compile time. The constinit table below requires this, so
// everything called here, including codegen_set_fp_uop_handlers, must be usable in a constant
// expression.
constexpr std::array<uop_handler_t, UOP_MAX> make_handlers()
{
    // Entries start out null, and a kind that nobody registers stays null.
    std::array<uop_handler_t, UOP_MAX> t{};
    // The index is the type masked with UOP_MASK, so any other bits in a UOP_ constant do not
    // affect its slot. Two kinds with the same masked value would share a slot, and the later call
    // would win.
    auto set = [&t](uint32_t type, uop_handler_t h) { t[type & UOP_MASK] = h; };
    set(UOP_LOAD_FUNC_ARG0, codegen_LOAD_FUNC_ARG0);
    set(UOP_LOAD_FUNC_ARG1, codegen_LOAD_FUNC_ARG_NONE);
    set(UOP_LOAD_FUNC_ARG2, codegen_LOAD_FUNC_ARG_NONE);
    set(UOP_LOAD_FUNC_ARG3, codegen_LOAD_FUNC_ARG_NONE);
    set(UOP_LOAD_FUNC_ARG0_IMM, codegen_LOAD_FUNC_ARG0_IMM);
    set(UOP_LOAD_FUNC_ARG1_IMM, codegen_LOAD_FUNC_ARG1_IMM);
    set(UOP_LOAD_FUNC_ARG2_IMM, codegen_LOAD_FUNC_ARG_NONE);
    set(UOP_LOAD_FUNC_ARG3_IMM, codegen_LOAD_FUNC_ARG_NONE);
    set(UOP_CALL_FUNC, codegen_CALL_FUNC);
    set(UOP_CALL_INSTRUCTION_FUNC, codegen_CALL_INSTRUCTION_FUNC);
    set(UOP_STORE_PTR_IMM, codegen_STORE_PTR_IMM);
    set(UOP_STORE_PTR_IMM_8, codegen_STORE_PTR_IMM_8);
    set(UOP_ADD_PTR_IMM, codegen_ADD_PTR_IMM);
    set(UOP_LOAD_SEG, codegen_LOAD_SEG);
    set(UOP_JMP, codegen_JMP);
    set(UOP_CALL_FUNC_RESULT, codegen_CALL_FUNC_RESULT);
    set(UOP_NOP, codegen_NOP);

    set(UOP_MOV_PTR, codegen_MOV_PTR);
    set(UOP_MOV_IMM, codegen_MOV_IMM);
    set(UOP_MOV, codegen_MOV);
    set(UOP_MOVZX, codegen_MOVZX);
    set(UOP_MOVSX, codegen_MOVSX);
    set(UOP_MOV_REG_PTR, codegen_MOV_REG_PTR);
    set(UOP_MOVZX_REG_PTR_8, codegen_MOVZX_REG_PTR_8);
    set(UOP_MOVZX_REG_PTR_16, codegen_MOVZX_REG_PTR_16);

    set(UOP_ADD, codegen_ADD);
    set(UOP_ADD_IMM, codegen_ADD_IMM);
    set(UOP_AND, codegen_AND);
    set(UOP_AND_IMM, codegen_AND_IMM);
    set(UOP_ADD_LSHIFT, codegen_ADD_LSHIFT);
    set(UOP_OR, codegen_OR);
    set(UOP_OR_IMM, codegen_OR_IMM);
    set(UOP_SUB, codegen_SUB);
    set(UOP_SUB_IMM, codegen_SUB_IMM);
    set(UOP_XOR, codegen_XOR);
    set(UOP_XOR_IMM, codegen_XOR_IMM);
    set(UOP_ANDN, codegen_ANDN);

    set(UOP_MEM_LOAD_ABS, codegen_MEM_LOAD_ABS);
    set(UOP_MEM_LOAD_REG, codegen_MEM_LOAD_REG);
    set(UOP_MEM_STORE_ABS, codegen_MEM_STORE_ABS);
    set(UOP_MEM_STORE_REG, codegen_MEM_STORE_REG);
    set(UOP_MEM_STORE_IMM_8, codegen_MEM_STORE_IMM_8);
    set(UOP_MEM_STORE_IMM_16, codegen_MEM_STORE_IMM_16);
    set(UOP_MEM_STORE_IMM_32, codegen_MEM_STORE_IMM_32);
    set(UOP_CMP_IMM_JZ, codegen_CMP_IMM_JZ);
    set(UOP_CMP_JB, codegen_CMP_JB);
    set(UOP_CMP_JNBE, codegen_CMP_JNBE);

    set(UOP_SAR, codegen_SAR);
    set(UOP_SAR_IMM, codegen_SAR_IMM);
    set(UOP_SHL, codegen_SHL);
    set(UOP_SHL_IMM, codegen_SHL_IMM);
    set(UOP_SHR, codegen_SHR);
    set(UOP_SHR_IMM, codegen_SHR_IMM);
    set(UOP_ROL, codegen_ROL);
    set(UOP_ROL_IMM, codegen_ROL_IMM);
    set(UOP_ROR, codegen_ROR);
    set(UOP_ROR_IMM, codegen_ROR_IMM);
    set(UOP_CMP_SETCC, codegen_CMP_SETCC);
    set(UOP_IMUL, codegen_IMUL);
    set(UOP_IMUL_OF, codegen_IMUL_OF);

    set(UOP_CMP_IMM_JZ_DEST, codegen_CMP_IMM_JZ_DEST);
    set(UOP_CMP_IMM_JNZ_DEST, codegen_CMP_IMM_JNZ_DEST);
    set(UOP_CMP_JB_DEST, codegen_CMP_JX_DEST<host_x86_JB_long>);
    set(UOP_CMP_JNB_DEST, codegen_CMP_JX_DEST<host_x86_JNB_long>);
    set(UOP_CMP_JO_DEST, codegen_CMP_JX_DEST<host_x86_JO_long>);
    set(UOP_CMP_JNO_DEST, codegen_CMP_JX_DEST<host_x86_JNO_long>);
    set(UOP_CMP_JZ_DEST, codegen_CMP_JX_DEST<host_x86_JZ_long>);
    set(UOP_CMP_JNZ_DEST, codegen_CMP_JX_DEST<host_x86_JNZ_long>);
    set(UOP_CMP_JL_DEST, codegen_CMP_JX_DEST<host_x86_JL_long>);
    set(UOP_CMP_JNL_DEST, codegen_CMP_JX_DEST<host_x86_JNL_long>);
    set(UOP_CMP_JBE_DEST, codegen_CMP_JX_DEST<host_x86_JBE_long>);
    set(UOP_CMP_JNBE_DEST, codegen_CMP_JX_DEST<host_x86_JNBE_long>);
    set(UOP_CMP_JLE_DEST, codegen_CMP_JX_DEST<host_x86_JLE_long>);
    set(UOP_CMP_JNLE_DEST, codegen_CMP_JX_DEST<host_x86_JNLE_long>);
    set(UOP_TEST_JNS_DEST, codegen_TEST_JX_DEST<host_x86_JNS_long>);
    set(UOP_TEST_JS_DEST, codegen_TEST_JX_DEST<host_x86_JS_long>);

    // This runs after the integer kinds are entered, so an entry it sets for one of their slots
    // would replace the handler above.
    codegen_set_fp_uop_handlers(t);
    return t;
}

} // namespace

// The conversions, the floating-point memory forms and the x87, MMX and 3DNow! kinds have
// their handlers in codegen_backend_x86-64_fp_uops.cpp.
constinit const std::array<uop_handler_t, UOP_MAX> uop_handlers = make_handlers();
