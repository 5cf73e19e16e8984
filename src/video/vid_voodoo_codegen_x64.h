/*
 * Turns calls named after instructions into machine code bytes in a buffer the caller owns. The
 * instruction methods mostly go through op_m or op_r, which emit prefixes, opcode and operand
 * bytes in the order the CPU expects, and every new byte passes through b(), which also advances
 * the position. A jump to an unbound label leaves a four-byte gap that bind() fills in later, so
 * each label used must be bound before the code runs. Errors are not reported as they happen: the
 * caller tests over() once at the end and must discard the code if it is true.
 */
#pragma once
// A small x86-64 emitter for the Voodoo span routines: general registers, memory operands with
// base, index and displacement, forward labels. Bytes past the capacity are counted, never
// written; nothing allocates or throws.
#include <cstdint>
#include <initializer_list>

namespace vcg {

// The order is the CPU's register numbering: the low three bits go into the operand or opcode
// byte, bit 3 into the REX prefix.
enum Reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
// Each value is the CPU's condition number, added to 0x80 for jumps and 0x40 for cmov; CE is 4, so
// jcc emits 0x0f 0x84.
enum Cond { CO, CNO, CB, CAE, CE, CNE, CBE, CA, CS, CNS, CP, CNP, CL, CGE, CLE, CG };

// [base + index * scale + disp]
struct Mem {
    // An index of -1 means none. RSP cannot serve as index, because its number encodes "no index".
    int base, index = -1, scale = 1;
    int32_t disp = 0;
};
inline Mem at(int base, int32_t disp) { return Mem{base, -1, 1, disp}; }
inline Mem at(int base, int index, int scale, int32_t disp) { return Mem{base, index, scale, disp}; }
inline Mem operator+(Mem m, int32_t d)
{
    m.disp += d;
    return m;
}

// ALU operations: the /digit of the 0x81 immediate form; the register forms are digit * 8 + 1 / + 3.
enum Alu { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
enum Shift { SHL = 4, SHR = 5, SAR = 7 };

// While pos is -1 the label is unbound and jumps to it queue in uses; once bound, ref() computes
// the distance at once.
struct Label {
    int pos = -1;
    int uses[16]; // positions of rel32 fields still to patch
    int n_uses = 0;
};

struct Asm {
    uint8_t *buf;
    int cap;
    int pos = 0;

    Asm(uint8_t *b, int c) : buf(b), cap(c) {}
    // A position equal to cap means the code filled the buffer exactly and is still complete.
    bool over() const { return pos > cap; }

    void b(uint8_t v)
    {
        if (pos < cap)
            buf[pos] = v;
        pos++;
    }
    void d32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b((uint8_t)(v >> (8 * i)));
    }
    void d64(uint64_t v)
    {
        d32((uint32_t)v);
        d32((uint32_t)(v >> 32));
    }
    // Emits nothing when no bit is needed, unless force is set. With w, reg R9 and base RAX the
    // byte is 0x4c.
    void rex(bool w, int reg, int index, int base, bool force = false)
    {
        const uint8_t r = (uint8_t)(0x40 | (w << 3) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1));
        if (r != 0x40 || force)
            b(r);
    }
    void modrm_mem(int reg, const Mem &m)
    {
        // A displacement is emitted even when zero, because the form without one has another
        // meaning for RBP and R13 as base. 127 takes one byte, 128 takes four.
        const bool d8 = m.disp >= -128 && m.disp <= 127;
        const int mod = d8 ? 1 : 2;
        // RSP and R12 share the low bits that announce a SIB byte, so as bases they need the
        // longer form even without an index.
        if (m.index < 0 && (m.base & 7) != RSP) {
            b((uint8_t)(mod << 6 | (reg & 7) << 3 | (m.base & 7)));
        } else {
            const int ss = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
            b((uint8_t)(mod << 6 | (reg & 7) << 3 | RSP));
            b((uint8_t)(ss << 6 | ((m.index < 0 ? RSP : m.index) & 7) << 3 | (m.base & 7)));
        }
        if (d8)
            b((uint8_t)m.disp);
        else
            d32((uint32_t)m.disp);
    }
    // opcode with a register and a memory operand.
    void op_m(std::initializer_list<uint8_t> opc, bool w, int reg, const Mem &m, bool p66 = false)
    {
        // The 0x66 prefix has to come before REX, which must stand directly before the opcode.
        if (p66)
            b(0x66);
        // The missing index is passed as 0, since bit 3 of -1 is set and would turn on the index
        // extension.
        rex(w, reg, m.index < 0 ? 0 : m.index, m.base);
        for (uint8_t o : opc)
            b(o);
        modrm_mem(reg, m);
    }
    // opcode with two registers (reg field, rm field).
    void op_r(std::initializer_list<uint8_t> opc, bool w, int reg, int rm)
    {
        rex(w, reg, 0, rm);
        for (uint8_t o : opc)
            b(o);
        b((uint8_t)(0xc0 | (reg & 7) << 3 | (rm & 7)));
    }

    // Moves.
    void mov(int d, const Mem &m) { op_m({0x8b}, false, d, m); }
    void mov64(int d, const Mem &m) { op_m({0x8b}, true, d, m); }
    void mov(const Mem &m, int s) { op_m({0x89}, false, s, m); }
    void mov64(const Mem &m, int s) { op_m({0x89}, true, s, m); }
    void mov16(const Mem &m, int s) { op_m({0x89}, false, s, m, true); }
    void movzx8(int d, const Mem &m) { op_m({0x0f, 0xb6}, false, d, m); }
    void movzx16(int d, const Mem &m) { op_m({0x0f, 0xb7}, false, d, m); }
    void movsx16(int d, const Mem &m) { op_m({0x0f, 0xbf}, false, d, m); }
    void mov(int d, int s) { op_r({0x8b}, false, d, s); }
    void mov64(int d, int s) { op_r({0x8b}, true, d, s); }
    // Zero is loaded by xor, which changes the flags; between a compare and its jump or cmov use
    // movi_keep.
    void movi(int d, uint32_t imm)
    {
        if (!imm) {
            alu(XOR, d, d);
            return;
        }
        rex(false, 0, 0, d);
        b((uint8_t)(0xb8 + (d & 7)));
        d32(imm);
    }
    // mov without touching the flags.
    void movi_keep(int d, uint32_t imm)
    {
        rex(false, 0, 0, d);
        b((uint8_t)(0xb8 + (d & 7)));
        d32(imm);
    }
    void movi64(int d, uint64_t imm)
    {
        rex(true, 0, 0, d);
        b((uint8_t)(0xb8 + (d & 7)));
        d64(imm);
    }
    void movi(const Mem &m, uint32_t imm)
    {
        op_m({0xc7}, false, 0, m);
        d32(imm);
    }
    void lea(int d, const Mem &m) { op_m({0x8d}, false, d, m); }
    // The CPU sign-extends the 32-bit immediate, so -1 stores 64 one bits.
    void mov64i(const Mem &m, int32_t imm)
    {
        op_m({0xc7}, true, 0, m);
        d32((uint32_t)imm);
    }

    // Arithmetic.
    void alu(Alu op, int d, int s, bool w = false) { op_r({(uint8_t)(op * 8 + 3)}, w, d, s); }
    void alu(Alu op, int d, const Mem &m, bool w = false) { op_m({(uint8_t)(op * 8 + 3)}, w, d, m); }
    void alu(Alu op, const Mem &m, int s, bool w = false) { op_m({(uint8_t)(op * 8 + 1)}, w, s, m); }
    // op_r's reg field carries the operation number here, not a register.
    void alui(Alu op, int d, int32_t imm, bool w = false)
    {
        op_r({0x81}, w, op, d);
        d32((uint32_t)imm);
    }
    void alui(Alu op, const Mem &m, int32_t imm)
    {
        op_m({0x81}, false, op, m);
        d32((uint32_t)imm);
    }
    void shift(Shift op, int d, int n, bool w = false)
    {
        op_r({0xc1}, w, op, d);
        b((uint8_t)n);
    }
    // The count comes from CL, so RCX must be loaded first and cannot hold another live value.
    void shift_cl(Shift op, int d, bool w = false) { op_r({0xd3}, w, op, d); }
    void imul(int d, int s, bool w = false) { op_r({0x0f, 0xaf}, w, d, s); }
    void imul(int d, const Mem &m) { op_m({0x0f, 0xaf}, false, d, m); }
    void imuli(int d, int s, int32_t imm)
    {
        op_r({0x69}, false, d, s);
        d32((uint32_t)imm);
    }
    void neg(int d) { op_r({0xf7}, false, 3, d); }
    void notr(int d) { op_r({0xf7}, false, 2, d); }
    void test(int a, int c) { op_r({0x85}, false, c, a); }
    void testi(const Mem &m, uint32_t imm)
    {
        op_m({0xf7}, false, 0, m);
        d32(imm);
    }
    void testi(int d, uint32_t imm)
    {
        op_r({0xf7}, false, 0, d);
        d32(imm);
    }
    void cmov(Cond c, int d, int s) { op_r({0x0f, (uint8_t)(0x40 + c)}, false, d, s); }
    // A zero source sets the zero flag and gives no usable index, so it has to be handled
    // separately.
    void bsr(int d, int s, bool w = false) { op_r({0x0f, 0xbd}, w, d, s); }
    void inc(const Mem &m) { op_m({0xff}, false, 0, m); }
    // Unsigned division of RDX:RAX by s, quotient in RAX and remainder in RDX. RDX must be set
    // beforehand; a zero divisor or a quotient over 64 bits faults.
    void div64(int s) { op_r({0xf7}, true, 6, s); }

    // Stack and control.
    void push(int r)
    {
        rex(false, 0, 0, r);
        b((uint8_t)(0x50 + (r & 7)));
    }
    void pop(int r)
    {
        rex(false, 0, 0, r);
        b((uint8_t)(0x58 + (r & 7)));
    }
    void ret() { b(0xc3); }
    void call(int r) { op_r({0xff}, false, 2, r); }
    void jcc(Cond c, Label &l)
    {
        b(0x0f);
        b((uint8_t)(0x80 + c));
        ref(l);
    }
    void jmp(Label &l)
    {
        b(0xe9);
        ref(l);
    }
    void ref(Label &l)
    {
        if (l.pos >= 0) {
            // Distances count from the end of the field: label at 100, field at 150 gives 100 -
            // 154 = -54.
            d32((uint32_t)(l.pos - (pos + 4)));
        } else {
            if (l.n_uses < 16)
                l.uses[l.n_uses++] = pos;
            else
                pos = cap + 1; // more forward jumps than a routine makes: refuse the routine
            d32(0);
        }
    }
    void bind(Label &l)
    {
        l.pos = pos;
        for (int k = 0; k < l.n_uses; k++) {
            const int u = l.uses[k];
            // A field that did not fit entirely in the buffer is skipped, so patching never writes
            // past cap.
            if (u + 4 <= cap) {
                const uint32_t rel = (uint32_t)(pos - (u + 4));
                for (int i = 0; i < 4; i++)
                    buf[u + i] = (uint8_t)(rel >> (8 * i));
            }
        }
        l.n_uses = 0;
    }
};

} // namespace vcg
