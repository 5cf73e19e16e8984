#pragma once
// The code emission buffer: the write position inside the arena unit being filled, chaining
// to a new unit when an instruction would not fit, and the x86-64 operand encodings.
//
// A memory operand given as a host address takes the shortest form that reaches it: RBP +
// disp8 or disp32 for cpu_state (RBP = &cpu_state + 128), R12 + disp32 for guest RAM in blocks
// with run-time immediates, a 32-bit absolute address below 2 GB, else the address loaded
// into R9 (so R9 is clobbered by such operands and by far calls and jumps). An 8-bit operand
// AH..BH cannot take the R12 or R9 forms (a REX prefix would make it SPL..DIL).
// Registers are 0..15 (8..15 take a REX prefix); as 8-bit operands 0..3 are AL..BL, 4..7
// AH..BH and 8..15 R8B..R15B, so an instruction cannot name AH..BH and R8..R15 together.
// Misuse (a register the form cannot encode, an offset out of range) is reported by fatal(),
// which stops the machine; the emitter then writes nothing.
#include <cstddef>
#include <cstdint>

#include "codegen/codegen_block.h"

extern uint8_t *block_write_data; // unit being written, null outside code generation
extern int block_pos;             // offset of the next byte in it

constexpr int BLOCK_MAX = 955; // last instruction end; the five bytes beyond chain the unit

// Host register numbers.
enum {
    HOST_REG_EAX = 0, HOST_REG_ECX, HOST_REG_EDX, HOST_REG_EBX,
    HOST_REG_ESP, HOST_REG_EBP, HOST_REG_ESI, HOST_REG_EDI,
    HOST_REG_R8, HOST_REG_R9, HOST_REG_R10, HOST_REG_R11,
    HOST_REG_R12, HOST_REG_R13, HOST_REG_R14, HOST_REG_R15,
    HOST_REG_AH = 4, HOST_REG_CH, HOST_REG_DH, HOST_REG_BH,
};
// Condition codes of the conditional jumps.
enum { CC_O = 0, CC_NO, CC_B, CC_NB, CC_Z, CC_NZ, CC_BE, CC_NBE, CC_S, CC_NS,
       CC_L = 0xC, CC_NL, CC_LE, CC_NLE };

void codegen_alloc_bytes(codeblock_t *block, int n);
// Reports a write of the routine who past the unit (msg takes the write position).
void codegen_emit_over(const char *msg);
// Appends n bytes inside the unit, or reports msg and writes nothing.
inline void codegen_addbytes(const void *b, int n, const char *msg)
{
    if (!block_write_data || block_pos < 0 || block_pos + n > int(MEM_BLOCK_SIZE)) [[unlikely]] {
        codegen_emit_over(msg);
        return;
    }
    __builtin_memcpy(block_write_data + block_pos, b, size_t(n));
    block_pos += n;
}
inline void codegen_addbyte(codeblock_t *, uint8_t b) { codegen_addbytes(&b, 1, "codegen_addbyte over! %i\n"); }
inline void codegen_addbyte2(codeblock_t *, uint8_t b1, uint8_t b2)
{
    const uint8_t b[] = {b1, b2};
    codegen_addbytes(b, 2, "codegen_addbyte2 over! %i\n");
}
inline void codegen_addbyte3(codeblock_t *, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t b[] = {b1, b2, b3};
    codegen_addbytes(b, 3, "codegen_addbyte3 over! %i\n");
}
inline void codegen_addbyte4(codeblock_t *, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
{
    const uint8_t b[] = {b1, b2, b3, b4};
    codegen_addbytes(b, 4, "codegen_addbyte4 over! %i\n");
}
inline void codegen_addword(codeblock_t *, uint16_t w) { codegen_addbytes(&w, 2, "codegen_addword over! %i\n"); }
inline void codegen_addlong(codeblock_t *, uint32_t l) { codegen_addbytes(&l, 4, "codegen_addlong over! %i\n"); }
inline void codegen_addquad(codeblock_t *, uint64_t q) { codegen_addbytes(&q, 8, "codegen_addquad over! %i\n"); }
void codegen_set_jump_dest(codeblock_t *block, void *p);

// Moves through a host address.
void host_x86_MOV8_REG_ABS(codeblock_t *block, int dst, void *p);
void host_x86_MOV16_REG_ABS(codeblock_t *block, int dst, void *p);
void host_x86_MOV32_REG_ABS(codeblock_t *block, int dst, void *p);
void host_x86_MOV64_REG_ABS(codeblock_t *block, int dst, void *p);
void host_x86_MOVZX_REG_ABS_16_8(codeblock_t *block, int dst, void *p);
void host_x86_MOVZX_REG_ABS_32_8(codeblock_t *block, int dst, void *p);
void host_x86_MOVZX_REG_ABS_32_16(codeblock_t *block, int dst, void *p);
void host_x86_MOV8_ABS_REG(codeblock_t *block, void *p, int src);
void host_x86_MOV16_ABS_REG(codeblock_t *block, void *p, int src);
void host_x86_MOV32_ABS_REG(codeblock_t *block, void *p, int src);
void host_x86_MOV64_ABS_REG(codeblock_t *block, void *p, int src);
void host_x86_MOV8_ABS_IMM(codeblock_t *block, void *p, uint32_t imm);
void host_x86_MOV16_ABS_IMM(codeblock_t *block, void *p, uint32_t imm);
void host_x86_MOV32_ABS_IMM(codeblock_t *block, void *p, uint32_t imm);
// add dword [p], imm (the short immediate when it fits).
void host_x86_ADD32_ABS_IMM(codeblock_t *block, void *p, uint32_t imm);

// Two-register arithmetic, logic, comparison and test: dst = dst op src, or the flags only.
void host_x86_ADD8_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_ADD16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_ADD32_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_AND8_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_AND16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_AND32_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_OR8_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_OR16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_OR32_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_SUB8_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_SUB16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_SUB32_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_XOR8_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_XOR16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_XOR32_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_CMP8_REG_REG(codeblock_t *block, int src_a, int src_b);
void host_x86_CMP16_REG_REG(codeblock_t *block, int src_a, int src_b);
void host_x86_CMP32_REG_REG(codeblock_t *block, int src_a, int src_b);
void host_x86_TEST8_REG(codeblock_t *block, int src_a, int src_b);
void host_x86_TEST16_REG(codeblock_t *block, int src_a, int src_b);
void host_x86_TEST32_REG(codeblock_t *block, int src_a, int src_b);
// SETcc on the low byte of reg (0-3, 8-15) for x86 condition code cc; IMUL dst, src.
void host_x86_SETCC8(codeblock_t *block, int cc, int reg);
void host_x86_IMUL16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_IMUL32_REG_REG(codeblock_t *block, int dst, int src);

// Register and immediate arithmetic.
void host_x86_ADD8_REG_IMM(codeblock_t *block, int dst, uint8_t imm);
void host_x86_ADD16_REG_IMM(codeblock_t *block, int dst, uint16_t imm);
void host_x86_ADD32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_ADD64_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_SUB64_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_AND8_REG_IMM(codeblock_t *block, int dst, uint8_t imm);
void host_x86_AND16_REG_IMM(codeblock_t *block, int dst, uint16_t imm);
void host_x86_AND32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_OR8_REG_IMM(codeblock_t *block, int dst, uint8_t imm);
void host_x86_OR16_REG_IMM(codeblock_t *block, int dst, uint16_t imm);
void host_x86_OR32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_SUB8_REG_IMM(codeblock_t *block, int dst, uint8_t imm);
void host_x86_SUB16_REG_IMM(codeblock_t *block, int dst, uint16_t imm);
void host_x86_SUB32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_XOR8_REG_IMM(codeblock_t *block, int dst, uint8_t imm);
void host_x86_XOR16_REG_IMM(codeblock_t *block, int dst, uint16_t imm);
void host_x86_XOR32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_TEST32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_CMP16_REG_IMM(codeblock_t *block, int dst, uint16_t imm);
void host_x86_CMP32_REG_IMM(codeblock_t *block, int dst, uint32_t imm);
void host_x86_CMP64_REG_IMM(codeblock_t *block, int dst, uint32_t imm);

// Shifts and rotates of a register by CL or by a count.
void host_x86_ROL8_CL(codeblock_t *block, int reg);
void host_x86_ROL8_IMM(codeblock_t *block, int reg, int count);
void host_x86_ROR8_CL(codeblock_t *block, int reg);
void host_x86_ROR8_IMM(codeblock_t *block, int reg, int count);
void host_x86_SHL8_CL(codeblock_t *block, int reg);
void host_x86_SHL8_IMM(codeblock_t *block, int reg, int count);
void host_x86_SHR8_CL(codeblock_t *block, int reg);
void host_x86_SHR8_IMM(codeblock_t *block, int reg, int count);
void host_x86_SAR8_CL(codeblock_t *block, int reg);
void host_x86_SAR8_IMM(codeblock_t *block, int reg, int count);
void host_x86_ROL16_CL(codeblock_t *block, int reg);
void host_x86_ROL16_IMM(codeblock_t *block, int reg, int count);
void host_x86_ROR16_CL(codeblock_t *block, int reg);
void host_x86_ROR16_IMM(codeblock_t *block, int reg, int count);
void host_x86_SHL16_CL(codeblock_t *block, int reg);
void host_x86_SHL16_IMM(codeblock_t *block, int reg, int count);
void host_x86_SHR16_CL(codeblock_t *block, int reg);
void host_x86_SHR16_IMM(codeblock_t *block, int reg, int count);
void host_x86_SAR16_CL(codeblock_t *block, int reg);
void host_x86_SAR16_IMM(codeblock_t *block, int reg, int count);
void host_x86_ROL32_CL(codeblock_t *block, int reg);
void host_x86_ROL32_IMM(codeblock_t *block, int reg, int count);
void host_x86_ROR32_CL(codeblock_t *block, int reg);
void host_x86_ROR32_IMM(codeblock_t *block, int reg, int count);
void host_x86_SHL32_CL(codeblock_t *block, int reg);
void host_x86_SHL32_IMM(codeblock_t *block, int reg, int count);
void host_x86_SHR32_CL(codeblock_t *block, int reg);
void host_x86_SHR32_IMM(codeblock_t *block, int reg, int count);
void host_x86_SAR32_CL(codeblock_t *block, int reg);
void host_x86_SAR32_IMM(codeblock_t *block, int reg, int count);

// Register moves and extensions.
void host_x86_MOV8_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_MOV16_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_MOV32_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_MOV64_REG_REG(codeblock_t *block, int dst, int src);
void host_x86_XCHG64_REG_REG(codeblock_t *block, int a, int b);
void host_x86_MOVSX_REG_16_8(codeblock_t *block, int dst, int src);
void host_x86_MOVSX_REG_32_8(codeblock_t *block, int dst, int src);
void host_x86_MOVSX_REG_32_16(codeblock_t *block, int dst, int src);
void host_x86_MOVZX_REG_16_8(codeblock_t *block, int dst, int src);
void host_x86_MOVZX_REG_32_8(codeblock_t *block, int dst, int src);
void host_x86_MOVZX_REG_32_16(codeblock_t *block, int dst, int src);

// Memory through a base and an index register (base never RBP/R13, index never RSP).
void host_x86_MOV8_BASE_INDEX_REG(codeblock_t *block, int base, int index, int src);
void host_x86_MOV16_BASE_INDEX_REG(codeblock_t *block, int base, int index, int src);
void host_x86_MOV32_BASE_INDEX_REG(codeblock_t *block, int base, int index, int src);
// The byte and word loads keep the rest of dst (dst 4..7 of the byte form: AH..BH).
void host_x86_MOV8_REG_BASE_INDEX(codeblock_t *block, int dst, int base, int index);
void host_x86_MOV16_REG_BASE_INDEX(codeblock_t *block, int dst, int base, int index);
void host_x86_MOV32_REG_BASE_INDEX(codeblock_t *block, int dst, int base, int index);
void host_x86_MOVZX_BASE_INDEX_32_8(codeblock_t *block, int dst, int base, int index);
void host_x86_MOVZX_BASE_INDEX_32_16(codeblock_t *block, int dst, int base, int index);
void host_x86_MOV64_REG_BASE_INDEX_SHIFT(codeblock_t *block, int dst, int base, int index,
                                         int shift);
// A byte through base + (index << shift) + disp.
void host_x86_MOV8_ABS_REG_REG_SHIFT_REG(codeblock_t *block, int32_t disp, int base, int index,
                                         int shift, int src);
void host_x86_MOV8_REG_ABS_REG_REG_SHIFT(codeblock_t *block, int dst, int32_t disp, int base,
                                         int index, int shift);

// Memory through a base register and an offset of -128..126.
void host_x86_MOV16_REG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset);
void host_x86_MOV32_REG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset);
void host_x86_MOV64_REG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset);
void host_x86_MOV32_BASE_OFFSET_REG(codeblock_t *block, int base, int offset, int src);
void host_x86_MOV64_BASE_OFFSET_REG(codeblock_t *block, int base, int offset, int src);
void host_x86_MOV32_BASE_OFFSET_IMM(codeblock_t *block, int base, int offset, uint32_t imm);
void host_x86_MOV32_STACK_IMM(codeblock_t *block, int32_t offset, uint32_t imm);

// Immediate loads and address arithmetic.
void host_x86_MOV8_REG_IMM(codeblock_t *block, int reg, uint8_t imm);
void host_x86_MOV16_REG_IMM(codeblock_t *block, int reg, uint16_t imm);
void host_x86_MOV32_REG_IMM(codeblock_t *block, int reg, uint32_t imm);
void host_x86_MOV64_REG_IMM(codeblock_t *block, int reg, uint64_t imm);
void host_x86_LEA_REG_IMM(codeblock_t *block, int dst, int src, uint32_t imm);
void host_x86_LEA_REG_REG(codeblock_t *block, int dst, int src_a, int src_b);
void host_x86_LEA_REG_REG_SHIFT(codeblock_t *block, int dst, int src_a, int src_b, int shift);

// Control transfer and stack.
void host_x86_CALL(codeblock_t *block, void *dest);
void host_x86_JMP(codeblock_t *block, void *dest);
void host_x86_JZ(codeblock_t *block, void *dest);
void host_x86_JNZ(codeblock_t *block, void *dest);
uint32_t *host_x86_JO_long(codeblock_t *block);
uint32_t *host_x86_JNO_long(codeblock_t *block);
uint32_t *host_x86_JB_long(codeblock_t *block);
uint32_t *host_x86_JNB_long(codeblock_t *block);
uint32_t *host_x86_JZ_long(codeblock_t *block);
uint32_t *host_x86_JNZ_long(codeblock_t *block);
uint32_t *host_x86_JBE_long(codeblock_t *block);
uint32_t *host_x86_JNBE_long(codeblock_t *block);
uint32_t *host_x86_JS_long(codeblock_t *block);
uint32_t *host_x86_JNS_long(codeblock_t *block);
uint32_t *host_x86_JL_long(codeblock_t *block);
uint32_t *host_x86_JNL_long(codeblock_t *block);
uint32_t *host_x86_JLE_long(codeblock_t *block);
uint32_t *host_x86_JNLE_long(codeblock_t *block);
uint8_t *host_x86_JZ_short(codeblock_t *block);
uint8_t *host_x86_JNZ_short(codeblock_t *block);
uint8_t *host_x86_JS_short(codeblock_t *block);
void host_x86_RET(codeblock_t *block);
void host_x86_PUSH(codeblock_t *block, int reg);
void host_x86_POP(codeblock_t *block, int reg);
void host_x86_LAHF(codeblock_t *block);
void host_x86_NOP(codeblock_t *block);
