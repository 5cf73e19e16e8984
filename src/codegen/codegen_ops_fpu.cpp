// The x87 translators: arithmetic on registers and memory operands, compares, loads, stores,
// constants, register moves and the status and control word stores. Forms whose result
// depends on more than host double arithmetic (the transcendental functions, 80-bit and BCD
// operands, control word loads, environment images) are left to the interpreter's handlers.
#include <array>

#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_backend_x86-64.h"
#include "cpu/x87.h"

#include "codegen/codegen_backend_x86-64_fp_uops.h"
#include "codegen/codegen_ops_fpu_common.h"

using namespace rop_fp;

namespace {

enum class fop { add, mul, sub, subr };

void arith(ir_data_t *ir, fop op, int dst, int x, int y)
{
    switch (op) {
    case fop::add: uop_gen_reg_dst_src2(UOP_FADD, ir, dst, x, y); break;
    case fop::mul: uop_gen_reg_dst_src2(UOP_FMUL, ir, dst, x, y); break;
    case fop::sub: uop_gen_reg_dst_src2(UOP_FSUB, ir, dst, x, y); break;
    case fop::subr: uop_gen_reg_dst_src2(UOP_FSUB, ir, dst, y, x); break;
    }
}

// Register forms: TO_STI puts the result in ST(i) (x = ST(i), y = ST(0)), else in ST(0)
// (x = ST(0), y = ST(i)); POP pops afterwards.
template <fop OP, bool TO_STI, bool POP>
uint32_t ropFarith_reg(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const int i = int(fetchdat & 7);
    const int dst = TO_STI ? i : 0, src = TO_STI ? 0 : i;
    const int d = st(dst);
    // FADD and FMUL compute in place: the destination is the first source.
    arith(ir, OP, d, st(dst), st(src));
    uop_MOV_IMM(ir, tag(dst), TAG_VALID_BYTE);
    if (POP)
        pop(block, ir);
    return op_pc;
}

// The memory operand of an arithmetic or compare form into TEMP0_D.
enum class mkind { m32r, m64r, m16i, m32i };
constexpr uint32_t mbytes(mkind k) { return k == mkind::m64r ? 8 : k == mkind::m16i ? 2 : 4; }
template <mkind K>
void load_value(ir_data_t *ir, int base)
{
    if constexpr (K == mkind::m32r) {
        uop_MEM_LOAD_SINGLE(ir, TEMP0_D, base, IREG_EAADDR);
    } else if constexpr (K == mkind::m64r) {
        uop_MEM_LOAD_DOUBLE(ir, TEMP0_D, base, IREG_EAADDR);
    } else {
        const int t = K == mkind::m16i ? TEMP0_W : TEMP0_L;
        uop_MEM_LOAD_REG(ir, t, base, IREG_EAADDR);
        uop_MOV_DOUBLE_INT(ir, TEMP0_D, t);
    }
}
template <mkind K>
mem_op_t load_operand(codeblock_t *block, ir_data_t *ir, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc - 1, false, mbytes(K));
    load_value<K>(ir, m.base);
    return m;
}

// An unmasked zero divide: the interpreter's log line and the FPU interrupt.
void zero_divide_raise()
{
    pclog_limited("FPU : divide by zero\n");
    picint(0x2000);
}

// The zero-divide rule of the interpreter's divides, tested when the block runs: a zero
// divisor (either sign) sets ZE; unmasked, it raises the FPU interrupt and leaves the block
// after the instruction with nothing else changed. A masked or nonzero divisor goes on to
// the IEEE quotient, which is the interpreter's result. The join is a barrier, so values in
// the volatile temporaries do not survive it: reload (if set) loads a memory operand again.
template <typename RELOAD>
void zero_divide_test(ir_data_t *ir, int divisor, uint32_t next, RELOAD reload)
{
    codegen_accumulate_flush(ir);
    uop_gen_reg_dst_src1(UOP_FTST, ir, TEMP1_W, divisor);
    const int nonzero = uop_CMP_IMM_JNZ_DEST(ir, TEMP1_W, 0x4000); // FTST's "equal"
    uop_OR_IMM(ir, IREG_X87_SW | IREG_SIZE_W, IREG_X87_SW | IREG_SIZE_W, X87_SW_ZE);
    uop_AND_IMM(ir, TEMP1_W, IREG_X87_CW | IREG_SIZE_W, X87_CW_ZM);
    const int masked = uop_CMP_IMM_JNZ_DEST(ir, TEMP1_W, 0);
    uop_MOV_IMM(ir, IREG_PC, next);
    uop_CALL_FUNC(ir, reinterpret_cast<void *>(&zero_divide_raise));
    uop_JMP(ir, codegen_exit_rout);
    uop_NOP_BARRIER(ir);
    ir->uops[nonzero].jump_dest_uop = ir->uops[masked].jump_dest_uop = ir->wr_pos;
    reload();
}

// FDIV and FDIVR register forms, with the same operands as ropFarith_reg.
template <bool REVERSED, bool TO_STI, bool POP>
uint32_t ropFDIV_reg(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const int i = int(fetchdat & 7);
    const int dst = TO_STI ? i : 0, src = TO_STI ? 0 : i;
    const int x = REVERSED ? st(src) : st(dst), y = REVERSED ? st(dst) : st(src);
    zero_divide_test(ir, y, op_pc, [] {});
    uop_gen_reg_dst_src2(UOP_FDIV, ir, st(dst), x, y);
    uop_MOV_IMM(ir, tag(dst), TAG_VALID_BYTE);
    if (POP) {
        pop(block, ir);
        // Whether the pop happens is decided at run time (an unmasked zero divide leaves the
        // block without it), while the registers of later instructions are found through the
        // TOP of translation time: the block ends here.
        cpu_end_block_after_ins = 1;
    }
    return op_pc;
}

// FDIV, FDIVR, FIDIV, FIDIVR with a memory operand: ST(0) = ST(0) / m or m / ST(0).
template <mkind K, bool REVERSED>
uint32_t ropFDIV_mem(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = load_operand<K>(block, ir, fetchdat, op_32, op_pc);
    zero_divide_test(ir, REVERSED ? st(0) : TEMP0_D, m.next, [&] { load_value<K>(ir, m.base); });
    if (REVERSED)
        uop_gen_reg_dst_src2(UOP_FDIV, ir, st(0), TEMP0_D, st(0));
    else
        uop_gen_reg_dst_src2(UOP_FDIV, ir, st(0), st(0), TEMP0_D);
    uop_MOV_IMM(ir, tag(0), TAG_VALID_BYTE);
    return m.next;
}

template <mkind K, fop OP>
uint32_t ropFarith_mem(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = load_operand<K>(block, ir, fetchdat, op_32, op_pc);
    if (OP == fop::add) // the memory FADD forms round by the control word's RC, as the interpreter's
        uop_gen_reg_dst_src2_imm(UOP_FADD, ir, st(0), st(0), TEMP0_D, UOP_FADD_ROUND_BY_RC);
    else
        arith(ir, OP, st(0), st(0), TEMP0_D);
    uop_MOV_IMM(ir, tag(0), TAG_VALID_BYTE);
    return m.next;
}

// Condition value cond (word) into C0, C2 and C3 of the status word.
void merge_condition(ir_data_t *ir, int cond)
{
    uop_AND_IMM(ir, IREG_X87_SW | IREG_SIZE_W, IREG_X87_SW | IREG_SIZE_W, 0xFFFFBAFF);
    uop_OR(ir, IREG_X87_SW | IREG_SIZE_W, IREG_X87_SW | IREG_SIZE_W, cond);
}
// The three-way compares (FCOM ST(i), FTST) read an unordered pair as greater: the value
// 4500h (the only one with C2) becomes 0. mask = (cond & C2) >> 10, minus 1.
void unordered_as_greater(ir_data_t *ir, int cond, int scratch)
{
    uop_AND_IMM(ir, scratch, cond, 0x0400);
    uop_SHR_IMM(ir, scratch, scratch, 10);
    uop_SUB_IMM(ir, scratch, scratch, 1);
    uop_AND(ir, cond, cond, scratch);
}

// FCOMPP's signed-zero rule: -0.0 against +0.0 is "less" (C0), where the compare says
// "equal". Of two equal operands only that pair has 1/ST(0) < 1/ST(1) (-inf < +inf), so
// cond = 4000h with C0 of that second compare turns into 0100h. Branch-free:
// eq = ((cond ^ 4000h) - 1) >> 16 (FFFFh when equal, else 0), flip = C0' & eq,
// cond ^= flip | flip << 6 (0100h | 4000h).
void signed_zero_rule(ir_data_t *ir)
{
    uop_MOV_IMM(ir, TEMP2_L, 1);
    uop_MOV_DOUBLE_INT(ir, IREG_TEMP1_D | IREG_SIZE_D, TEMP2_L);
    uop_gen_reg_dst_src2(UOP_FDIV, ir, TEMP0_D, IREG_TEMP1_D | IREG_SIZE_D, st(0));
    uop_gen_reg_dst_src2(UOP_FDIV, ir, IREG_TEMP1_D | IREG_SIZE_D, IREG_TEMP1_D | IREG_SIZE_D, st(1));
    uop_gen_reg_dst_src2(UOP_FCOM, ir, TEMP1_W, TEMP0_D, IREG_TEMP1_D | IREG_SIZE_D);
    uop_MOVZX(ir, TEMP2_L, TEMP0_W);
    uop_XOR_IMM(ir, TEMP2_L, TEMP2_L, 0x4000);
    uop_SUB_IMM(ir, TEMP2_L, TEMP2_L, 1);
    uop_SHR_IMM(ir, TEMP2_L, TEMP2_L, 16);
    uop_MOVZX(ir, TEMP3_L, TEMP1_W);
    uop_AND_IMM(ir, TEMP3_L, TEMP3_L, 0x0100);
    uop_AND(ir, TEMP3_L, TEMP3_L, TEMP2_L);
    uop_SHL_IMM(ir, TEMP2_L, TEMP3_L, 6);
    uop_OR(ir, TEMP3_L, TEMP3_L, TEMP2_L);
    uop_XOR(ir, TEMP0_W, TEMP0_W, IREG_TEMP3 | IREG_SIZE_W);
}

// FCOM (three-way), FCOMP, FUCOM, FUCOMP of ST(i); FCOMPP (with its signed-zero rule) and
// FUCOMPP of ST(1) with two pops.
template <bool THREE_WAY, int POPS, bool ST1, bool SIGNED_ZERO = false>
uint32_t ropFCOM_reg(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const int i = ST1 ? 1 : int(fetchdat & 7);
    uop_gen_reg_dst_src2(UOP_FCOM, ir, TEMP0_W, st(0), st(i));
    if (THREE_WAY)
        unordered_as_greater(ir, TEMP0_W, TEMP1_W);
    if (SIGNED_ZERO)
        signed_zero_rule(ir);
    merge_condition(ir, TEMP0_W);
    if (POPS)
        pop(block, ir, POPS);
    return op_pc;
}

template <mkind K, bool POP>
uint32_t ropFCOM_mem(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = load_operand<K>(block, ir, fetchdat, op_32, op_pc);
    uop_gen_reg_dst_src2(UOP_FCOM, ir, TEMP1_W, st(0), TEMP0_D);
    merge_condition(ir, TEMP1_W);
    if (POP)
        pop(block, ir);
    return m.next;
}

uint32_t ropFTST(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    uop_gen_reg_dst_src1(UOP_FTST, ir, TEMP0_W, st(0));
    unordered_as_greater(ir, TEMP0_W, TEMP1_W);
    merge_condition(ir, TEMP0_W);
    return op_pc;
}

// FCHS, FABS, FSQRT of ST(0).
template <uint32_t TYPE>
uint32_t ropFunary(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    uop_gen_reg_dst_src1(TYPE, ir, st(0), st(0));
    uop_MOV_IMM(ir, tag(0), TAG_VALID_BYTE);
    return op_pc;
}

// ---------------------------------------------------------------------------
// Loads and constants

template <mkind K>
uint32_t ropFLD_mem(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc - 1, false, mbytes(K));
    if constexpr (K == mkind::m32r) {
        uop_MEM_LOAD_SINGLE(ir, st(-1), m.base, IREG_EAADDR);
    } else if constexpr (K == mkind::m64r) {
        uop_MEM_LOAD_DOUBLE(ir, st(-1), m.base, IREG_EAADDR);
    } else {
        const int t = K == mkind::m16i ? TEMP0_W : TEMP0_L;
        uop_MEM_LOAD_REG(ir, t, m.base, IREG_EAADDR);
        uop_MOV_DOUBLE_INT(ir, st(-1), t);
    }
    uop_MOV_IMM(ir, tag(-1), TAG_VALID_BYTE);
    push(block, ir);
    return m.next;
}

// FILD m64: the exact integer beside its double.
uint32_t ropFILDq(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc - 1, false, 8);
    uop_MEM_LOAD_REG(ir, st_i64(-1), m.base, IREG_EAADDR);
    uop_MOV_DOUBLE_INT(ir, st(-1), st_i64(-1));
    uop_MOV_IMM(ir, tag(-1), TAG_VALID_INT64);
    push(block, ir);
    return m.next;
}

// FLD1 and FLDZ: the integer converted.
template <uint32_t V>
uint32_t ropFLD_const(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    uop_MOV_IMM(ir, TEMP0_L, V);
    uop_MOV_DOUBLE_INT(ir, st(-1), TEMP0_L);
    uop_MOV_IMM(ir, tag(-1), TAG_VALID_BYTE);
    push(block, ir);
    return op_pc;
}

// ---------------------------------------------------------------------------
// Stores

template <mkind K, bool POP>
uint32_t ropFST_mem(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    // FSTP m64 is checked outside protected mode too.
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc - 1, true, mbytes(K), K == mkind::m64r && POP);
    if constexpr (K == mkind::m32r) {
        uop_MEM_STORE_SINGLE(ir, m.base, IREG_EAADDR, st(0));
    } else if constexpr (K == mkind::m64r) {
        uop_MEM_STORE_DOUBLE(ir, m.base, IREG_EAADDR, st(0));
    } else {
        const int t = K == mkind::m16i ? TEMP0_W : TEMP0_L;
        uop_MOV_INT_DOUBLE(ir, t, st(0));
        uop_MEM_STORE_REG(ir, m.base, IREG_EAADDR, t);
    }
    if (POP)
        pop(block, ir);
    return m.next;
}

// FISTP m64: the exact image while the tag says it is valid.
uint32_t ropFISTPq(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc - 1, true, 8);
    uop_MOV_INT_DOUBLE_64(ir, TEMP0_Q, st(0), st_i64(0), tag(0));
    uop_MEM_STORE_REG(ir, m.base, IREG_EAADDR, TEMP0_Q);
    pop(block, ir);
    return m.next;
}

// FSTCW m16 and FSTSW m16 (the stored word with the current TOP in bits 11-13).
template <bool SW>
uint32_t ropFSTCW(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc - 1, true, 2);
    if (!SW) {
        uop_MEM_STORE_REG(ir, m.base, IREG_EAADDR, IREG_X87_CW | IREG_SIZE_W);
        return m.next;
    }
    uop_AND_IMM(ir, TEMP0_W, IREG_X87_SW | IREG_SIZE_W, 0xC7FF);
    if (block->flags & BLOCK_FIXED_TOP) {
        uop_OR_IMM(ir, TEMP0_W, TEMP0_W, uint32_t(cpu_state.TOP & 7) << 11);
    } else {
        uop_AND_IMM(ir, TEMP1_L, IREG_TOP, 7);
        uop_SHL_IMM(ir, TEMP1_L, TEMP1_L, 11);
        uop_OR(ir, TEMP0_W, TEMP0_W, TEMP1_W);
    }
    uop_MEM_STORE_REG(ir, m.base, IREG_EAADDR, TEMP0_W);
    return m.next;
}

// FSTSW AX: the status word as last stored, TOP field not merged.
uint32_t ropFSTSW_AX(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    uop_MOV(ir, IREG_EAX | IREG_SIZE_W, IREG_X87_SW | IREG_SIZE_W);
    return op_pc;
}

// ---------------------------------------------------------------------------
// Register moves: the tag and the integer image travel with the double.

void copy_reg(ir_data_t *ir, int to, int from)
{
    uop_MOV(ir, st(to), st(from));
    uop_MOV(ir, tag(to), tag(from));
    uop_MOV(ir, st_i64(to), st_i64(from));
}

uint32_t ropFLD(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    copy_reg(ir, -1, int(fetchdat & 7));
    push(block, ir);
    return op_pc;
}

template <bool POP>
uint32_t ropFST(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    copy_reg(ir, int(fetchdat & 7), 0);
    if (POP)
        pop(block, ir);
    return op_pc;
}

uint32_t ropFXCH(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    const int i = int(fetchdat & 7);
    uop_MOV(ir, TEMP0_D, st(0));
    uop_MOV(ir, TEMP0_L, tag(0));
    uop_MOV(ir, TEMP1_Q, st_i64(0));
    copy_reg(ir, 0, i);
    uop_MOV(ir, st(i), TEMP0_D);
    uop_MOV(ir, tag(i), TEMP0_L);
    uop_MOV(ir, st_i64(i), TEMP1_Q);
    return op_pc;
}

uint32_t ropFFREE(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    uop_MOV_IMM(ir, tag(int(fetchdat & 7)), TAG_EMPTY_BYTE);
    return op_pc;
}

uint32_t ropFNOP(ROP_FP_ARGS)
{
    if (!fpu_enter(block, ir))
        return 0;
    return op_pc;
}

// Every other x87 form runs as an interpreter call. It may move TOP or change tags, so the
// next MMX instruction of the block must enter MMX use again.
uint32_t ropFinterpreted(ROP_FP_ARGS)
{
    (void)block, (void)ir, (void)opcode, (void)fetchdat, (void)op_32, (void)op_pc;
    codegen_mmx_entered = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// The tables, by operand-size bit 0x100 | ModRM byte.

using table_t = std::array<recomp_op_t, 512>;

// Every slot starts as an interpreter call.
struct builder {
    table_t t;
    constexpr builder()
    {
        for (recomp_op_t &f : t)
            f = ropFinterpreted;
    }
    constexpr void one(int modrm, recomp_op_t f) { t[modrm] = t[modrm | 0x100] = f; }
    constexpr void row(int base, recomp_op_t f)
    {
        for (int i = 0; i < 8; i++)
            one(base + i, f);
    }
    constexpr void mem(int reg, recomp_op_t f)
    {
        for (int mod = 0; mod < 3; mod++)
            for (int rm = 0; rm < 8; rm++)
                one(mod << 6 | reg << 3 | rm, f);
    }
};

template <mkind K>
constexpr void mem_arith(builder &b)
{
    b.mem(0, ropFarith_mem<K, fop::add>);
    b.mem(1, ropFarith_mem<K, fop::mul>);
    b.mem(2, ropFCOM_mem<K, false>);
    b.mem(3, ropFCOM_mem<K, true>);
    b.mem(4, ropFarith_mem<K, fop::sub>);
    b.mem(5, ropFarith_mem<K, fop::subr>);
    b.mem(6, ropFDIV_mem<K, false>);
    b.mem(7, ropFDIV_mem<K, true>);
}

constexpr table_t make(int esc)
{
    builder b;
    switch (esc) {
    case 0:
        mem_arith<mkind::m32r>(b);
        b.row(0xC0, ropFarith_reg<fop::add, false, false>);
        b.row(0xC8, ropFarith_reg<fop::mul, false, false>);
        b.row(0xD0, ropFCOM_reg<true, 0, false>);
        b.row(0xD8, ropFCOM_reg<false, 1, false>);
        b.row(0xE0, ropFarith_reg<fop::sub, false, false>);
        b.row(0xE8, ropFarith_reg<fop::subr, false, false>);
        b.row(0xF0, ropFDIV_reg<false, false, false>);
        b.row(0xF8, ropFDIV_reg<true, false, false>);
        break;
    case 1:
        b.mem(0, ropFLD_mem<mkind::m32r>);
        b.mem(2, ropFST_mem<mkind::m32r, false>);
        b.mem(3, ropFST_mem<mkind::m32r, true>);
        b.mem(7, ropFSTCW<false>);
        b.row(0xC0, ropFLD);
        b.row(0xC8, ropFXCH);
        b.one(0xD0, ropFNOP);
        b.row(0xD8, ropFST<true>);
        b.one(0xE0, ropFunary<UOP_FCHS>);
        b.one(0xE1, ropFunary<UOP_FABS>);
        b.one(0xE4, ropFTST);
        b.one(0xE8, ropFLD_const<1>);
        b.one(0xEE, ropFLD_const<0>);
        b.one(0xFA, ropFunary<UOP_FSQRT>);
        break;
    case 2:
        mem_arith<mkind::m32i>(b);
        b.one(0xE9, ropFCOM_reg<false, 2, true>);
        break;
    case 3:
        b.mem(0, ropFLD_mem<mkind::m32i>);
        b.mem(2, ropFST_mem<mkind::m32i, false>);
        b.mem(3, ropFST_mem<mkind::m32i, true>);
        break;
    case 4:
        mem_arith<mkind::m64r>(b);
        b.row(0xC0, ropFarith_reg<fop::add, true, false>);
        b.row(0xC8, ropFarith_reg<fop::mul, true, false>);
        b.row(0xD0, ropFCOM_reg<true, 0, false>);
        b.row(0xD8, ropFCOM_reg<false, 1, false>);
        b.row(0xE0, ropFarith_reg<fop::subr, true, false>);
        b.row(0xE8, ropFarith_reg<fop::sub, true, false>);
        b.row(0xF0, ropFDIV_reg<true, true, false>);
        b.row(0xF8, ropFDIV_reg<false, true, false>);
        break;
    case 5:
        b.mem(0, ropFLD_mem<mkind::m64r>);
        b.mem(2, ropFST_mem<mkind::m64r, false>);
        b.mem(3, ropFST_mem<mkind::m64r, true>);
        b.mem(7, ropFSTCW<true>);
        b.row(0xC0, ropFFREE);
        b.row(0xD0, ropFST<false>);
        b.row(0xD8, ropFST<true>);
        b.row(0xE0, ropFCOM_reg<false, 0, false>);
        b.row(0xE8, ropFCOM_reg<false, 1, false>);
        break;
    case 6:
        mem_arith<mkind::m16i>(b);
        b.row(0xC0, ropFarith_reg<fop::add, true, true>);
        b.row(0xC8, ropFarith_reg<fop::mul, true, true>);
        b.one(0xD9, ropFCOM_reg<false, 2, true, true>);
        b.row(0xE0, ropFarith_reg<fop::subr, true, true>);
        b.row(0xE8, ropFarith_reg<fop::sub, true, true>);
        b.row(0xF0, ropFDIV_reg<true, true, true>);
        b.row(0xF8, ropFDIV_reg<false, true, true>);
        break;
    default:
        b.mem(0, ropFLD_mem<mkind::m16i>);
        b.mem(2, ropFST_mem<mkind::m16i, false>);
        b.mem(3, ropFST_mem<mkind::m16i, true>);
        b.mem(5, ropFILDq);
        b.mem(7, ropFISTPq);
        b.one(0xE0, ropFSTSW_AX);
        break;
    }
    return b.t;
}

constexpr table_t d8 = make(0), d9 = make(1), da = make(2), db = make(3), dc = make(4), dd = make(5),
                  de = make(6), df = make(7);

} // namespace

const recomp_op_t recomp_opcodes_d8[512] = {ROP_TABLE_512(d8)}, recomp_opcodes_d9[512] = {ROP_TABLE_512(d9)},
                  recomp_opcodes_da[512] = {ROP_TABLE_512(da)}, recomp_opcodes_db[512] = {ROP_TABLE_512(db)},
                  recomp_opcodes_dc[512] = {ROP_TABLE_512(dc)}, recomp_opcodes_dd[512] = {ROP_TABLE_512(dd)},
                  recomp_opcodes_de[512] = {ROP_TABLE_512(de)}, recomp_opcodes_df[512] = {ROP_TABLE_512(df)};
