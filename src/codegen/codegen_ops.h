#pragma once
// The instruction dispatcher of the recompile pass: the translator tables, the decode state
// the translators read, the effective-address generators and the null-segment checks.
#include <cstdint>

#include "codegen/codegen_ir_defs.h"

struct codeblock_t;
struct x86seg_t;

// A translator: appends the uops of one instruction. Returns the offset of the next
// instruction, 0 to decline (the interpreter-call fallback follows) or 0xFFFFFFFF when it
// has written IREG_PC itself.
typedef uint32_t (*recomp_op_t)(codeblock_t *block, ir_data_t *ir, uint8_t opcode, uint32_t fetchdat,
                                uint32_t op_32, uint32_t op_pc);

// Translator tables, index (op_32 | opcode) & 0x1FF (the 3DNow! table: the suffix byte).
// A null slot has no translator: the instruction becomes a call of its interpreter handler.
extern const recomp_op_t recomp_opcodes[512];
extern const recomp_op_t recomp_opcodes_0f[512];
extern const recomp_op_t recomp_opcodes_3DNOW[256];
extern const recomp_op_t recomp_opcodes_d8[512], recomp_opcodes_d9[512], recomp_opcodes_da[512],
    recomp_opcodes_db[512], recomp_opcodes_dc[512], recomp_opcodes_dd[512], recomp_opcodes_de[512],
    recomp_opcodes_df[512];

// Instructions translated inline since start-up, per slot of recomp_opcodes (0) and
// recomp_opcodes_0f (1): what the differential test checks its coverage against.
extern uint64_t recomp_slot_translations[2][512];
// Slots of the same two maps whose instructions are left to their handler calls although they
// have translators (PAUSE goes with the NOP's slot): the tests run code both ways.
extern bool recomp_slot_to_handler[2][512];

// 1 for the opcodes that have a ModRM byte.
extern const uint8_t opcode_modrm[256];
extern const uint8_t opcode_0f_modrm[256];

// Decode state of the instruction being translated.
extern x86seg_t *op_ea_seg;
extern int op_ssegs;
// What the generated code of this block last stored into IREG_OP32, IREG_EA_SEG and
// IREG_SSEGS (-1 / null while nothing has been stored).
extern int last_op_32;
extern x86seg_t *last_op_ea_seg;
extern int last_op_ssegs;

// Translates the instruction at old_pc (cpu_state.oldpc; pc = old_pc + 1 = new_pc) whose
// first byte is opcode and fetchdat the four bytes after it.
void codegen_generate_call(uint8_t opcode, uint32_t fetchdat, uint32_t new_pc, uint32_t old_pc);
void codegen_generate_reset();

// The 32 bits at linear address a through the code-fetch cache; a piece whose page cannot be
// translated reads as 0 with the fault left pending in cpu_state.abrt.
uint32_t codegen_fetch_l(uint32_t a);

// Effective address of a ModRM memory operand into IREG_EAADDR; returns its segment record
// (null for mod 3). op_pc points at the ModRM byte's offset and is advanced past the SIB and
// displacement bytes.
x86seg_t *codegen_generate_ea(ir_data_t *ir, x86seg_t *seg, uint32_t fetchdat, int op_ssegs, uint32_t *op_pc,
                              uint32_t op_32, int stack_offset);
x86seg_t *codegen_generate_ea_16_long(ir_data_t *ir, x86seg_t *seg, uint32_t fetchdat, int op_ssegs,
                                      uint32_t *op_pc);
x86seg_t *codegen_generate_ea_32_long(ir_data_t *ir, x86seg_t *seg, uint32_t fetchdat, int op_ssegs,
                                      uint32_t *op_pc, int stack_offset);
// The protected-mode null-selector test of seg, once per segment register and block.
void codegen_check_seg_read(codeblock_t *block, ir_data_t *ir, x86seg_t *seg);
void codegen_check_seg_write(codeblock_t *block, ir_data_t *ir, x86seg_t *seg);
// Run-time test of seg's access byte as the interpreter's limit tests make it (#GP(0) when
// refused): a write needs a writable data segment, a read in protected mode refuses
// execute-only code. The byte is read when the block runs, for a later segment load changes it
// without a new translation. Uses IREG_TEMP2 and IREG_TEMP3.
void codegen_check_seg_access(ir_data_t *ir, const x86seg_t *seg, bool write);
