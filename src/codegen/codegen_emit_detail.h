#pragma once
// Encoding helpers shared by the integer and SSE emitters (not for other callers).
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codegen/codegen_emit.h"

namespace emit_detail {

// An instruction under construction, written to the buffer in one reservation.
struct Ins {
    uint8_t b[32];
    int n = 0;
    Ins &u8(uint8_t v) { b[n++] = v; return *this; }
    Ins &u16(uint16_t v) { std::memcpy(b + n, &v, 2); n += 2; return *this; }
    Ins &u32(uint32_t v) { std::memcpy(b + n, &v, 4); n += 4; return *this; }
    Ins &u64(uint64_t v) { std::memcpy(b + n, &v, 8); n += 8; return *this; }
};

// codegen_alloc_bytes; false when the unit could not be chained (the machine is stopped).
bool alloc_bytes(codeblock_t *block, int n);
// Reserves and writes one instruction (or fixed sequence) kept together.
void emit(codeblock_t *block, const uint8_t *b, int n);
inline void emit(codeblock_t *block, const Ins &ins) { emit(block, ins.b, ins.n); }
inline void emit(codeblock_t *block, std::initializer_list<uint8_t> b)
{
    emit(block, b.begin(), int(b.size()));
}

// Reports name + suffix and returns false when a register is outside 0..max.
bool regs_ok(const char *name, const char *suffix, std::initializer_list<int> regs, int max = 7);

// Operands of head() that are 8-bit registers: 0..3 are AL..BL, 4..7 AH..BH (which no REX
// prefix allows: with one they would name SPL..DIL) and 8..15 R8B..R15B (which need one).
constexpr int BYTE_REG = 1, BYTE_RM = 2;
// Appends op to ins with the REX prefix that registers 8..15 in reg (ModRM.reg), index
// (SIB.index) and rm (ModRM.rm, SIB.base or the opcode's register) need: after the legacy
// prefixes 66/F2/F3 that op starts with, merged with a REX byte (REX.W) op may carry.
// Pass 0 for an unused field and for an opcode extension. False, after a report, when an
// AH..BH operand meets a REX prefix.
bool head(Ins &ins, const char *name, std::initializer_list<uint8_t> op, int reg, int index,
          int rm, int bytes = 0);

// Forms of a memory operand given as a host address.
enum class Form { FrameShort, FrameLong, RamRel, Absolute, Indirect, None };
// The first form of order that reaches p; with no_rex the forms that need a REX prefix are
// skipped (an 8-bit AH..BH operand would turn into SPL..DIL under one).
Form pick(const codeblock_t *block, const void *p, std::initializer_list<Form> order,
          bool no_rex = false);

// Writes [prefix] [rex] opcode ModRM/SIB/displacement for register field r (0..15: REX.R
// for 8..15), then imm bytes. The RAM-relative and indirect forms add REX.B (41) after the
// prefix; the indirect form first loads p into R9.
void emit_abs(codeblock_t *block, Form f, uint8_t prefix, uint8_t rex,
              std::initializer_list<uint8_t> op, int r, const void *p, uint64_t imm = 0,
              int imm_bytes = 0);

// Register to register (0..15): opcode bytes, then ModRM C0 + 8 * reg + rm.
void rr(codeblock_t *block, const char *name, const char *suffix, std::initializer_list<uint8_t> op,
        int reg, int rm, int bytes = 0);
// [base + index], scale 1, no displacement; a base of RBP/R13 and an index of RSP are refused.
void base_index(codeblock_t *block, const char *name, const char *suffix,
                std::initializer_list<uint8_t> op, int r, int base, int index, int bytes = 0);
// [base + offset] with a one-byte offset of -128..126 (offset_msg reports others), then
// imm_bytes (0 or 4) of immediate; a base of RSP/R12 takes a SIB byte.
void base_offset(codeblock_t *block, const char *name, const char *offset_msg,
                 std::initializer_list<uint8_t> op, int r, int base, int offset, uint32_t imm = 0,
                 int imm_bytes = 0);
// [base + (index << shift) + disp], one displacement byte for -128..127, else four.
void sib_disp(codeblock_t *block, const char *name, const char *suffix,
              std::initializer_list<uint8_t> op, int r, int32_t disp, int base, int index, int shift,
              int bytes = 0);

} // namespace emit_detail
