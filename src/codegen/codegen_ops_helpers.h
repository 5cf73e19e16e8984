#pragma once
// What every inline translator shares: code-byte fetches and marks at translation time, the
// run-time load of an immediate, guest register references, the memory-operand sequence and
// the lazy-flag record. The translators only append uops; the interpreter runs the
// instruction right after, so cpu_state is the state just before it.
#include <cstdint>

#include "codegen/codegen.h"
#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir_defs.h"
#include "codegen/codegen_ops.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"

// The signature every translator has.
#define ROP_ARGS                                                                                                      \
    codeblock_t *block, ir_data_t *ir, uint8_t opcode, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc
#define ROP_DECL(name) uint32_t name(ROP_ARGS)

namespace codegen_ops {

// Code bytes at linear address a, through the code-fetch cache; a page that cannot be
// fetched reads as 0 and leaves its fault for the interpretation that follows.
inline uint8_t fetch_b(uint32_t a) { return fastreadb(a); }
inline uint16_t fetch_w(uint32_t a) { return fastreadw(a); }
inline uint32_t fetch_l(uint32_t a) { return fastreadl(a); }
// The immediate of sz bits at offset off of the code segment.
inline uint32_t fetch_imm(int sz, uint32_t off)
{
    const uint32_t a = cpu_state.seg_cs.base + off;
    return sz == 8 ? fetch_b(a) : sz == 16 ? fetch_w(a) : fetch_l(a);
}

inline void mark(codeblock_t *block, uint32_t off, uint32_t len)
{
    codegen_mark_code_present_multibyte(block, cpu_state.seg_cs.base + off, len);
}

inline bool runtime_immediates(const codeblock_t *block) { return (block->flags & BLOCK_RUNTIME_IMMEDIATES) != 0; }

// dest = the code dword (sz 32) or word (sz 16) at offset off, read each time the block runs.
inline void load_imm_runtime(codeblock_t *block, ir_data_t *ir, int dest, int sz, uint32_t off)
{
    const uint32_t a = cpu_state.seg_cs.base + off;
    const bool straddles = sz == 16 ? (a & 0xFFF) == 0xFFF : (a & 0xFFF) > 0xFFC;
    if (straddles) {
        if (sz == 16)
            LOAD_IMMEDIATE_FROM_RAM_16_unaligned(block, ir, dest, a);
        else
            LOAD_IMMEDIATE_FROM_RAM_32_unaligned(block, ir, dest, a);
        return;
    }
    uint8_t *base = (a >> 12) == pccache ? pccache2 : getpccache(a);
    void *p = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(base) + a);
    if (sz == 16)
        uop_MOVZX_REG_PTR_16(ir, dest, p);
    else
        uop_MOV_REG_PTR(ir, dest, p);
}

constexpr int size_bits(int sz) { return sz == 8 ? IREG_SIZE_B : sz == 16 ? IREG_SIZE_W : IREG_SIZE_L; }
// General register n (a ModRM field or an opcode's low bits) at operand size sz.
constexpr int greg(int sz, int n) { return sz == 8 ? IREG_8(n) : sz == 16 ? IREG_16(n) : IREG_32(n); }
constexpr int temp(int n, int sz) { return (IREG_TEMP0 + n) | size_bits(sz); }
constexpr int size_index(int sz) { return sz == 8 ? 0 : sz == 16 ? 1 : 2; }
inline bool is_reg_form(uint32_t fetchdat) { return (fetchdat & 0xC0) == 0xC0; }

// dest (a 32-bit IR register) = src zero-extended.
inline void widen(ir_data_t *ir, int dest, int src, int sz)
{
    if (sz == 32)
        uop_MOV(ir, dest, src);
    else
        uop_MOVZX(ir, dest, src);
}

// True when seg is a DS or SS known flat (base 0, 4 GB, writable data), or an ES, FS or GS
// known wide (4 GB writable data at any base), for the block being translated: the block key
// keeps it from running once the segment is reloaded otherwise. Accesses through it need no
// null, type or limit check.
bool seg_flat_now(const x86seg_t *seg);

// Run-time test of the offset range [addr, addr + last] against the segment's limits as
// loaded when the block runs: #SS(0) for SS in protected mode, else #GP(0). a32: the end may
// run past FFFFFFFFh (32-bit offsets), which only a 4 GB expand-up segment allows. Made in
// protected mode, and outside it for the strict forms (the MOV forms 88h-8Bh, A0h, A1h, the
// byte forms of C6h and F6h with 16-bit addresses, the MMX and 8-byte x87 stores), as the
// interpreter makes them. Uses IREG_TEMP3 (IREG_TEMP2 when addr is IREG_TEMP3); left out for
// a flat or wide segment (seg_flat_now).
void check_seg_limits(ir_data_t *ir, x86seg_t *seg, uint32_t last, bool a32 = false, int addr = IREG_EAADDR,
                      bool strict = false);

// The checks of a bytes-wide access at IREG_EAADDR, ahead of it: the limits, then the type
// (a write or read-modify-write needs writable data, a read no execute-only code segment:
// one can reach a data register through a state restore). Uses IREG_TEMP2 and IREG_TEMP3.
inline void check_mem(ir_data_t *ir, x86seg_t *seg, uint32_t bytes, bool write, uint32_t op_32, bool strict = false)
{
    if (seg_flat_now(seg) || (!strict && !x86_pmode_not_v86()))
        return;
    check_seg_limits(ir, seg, bytes - 1, (op_32 & 0x200) != 0, IREG_EAADDR, strict);
    codegen_check_seg_access(ir, seg, write);
}

// The memory-operand sequence up to the access: IREG_OLDPC, the address into IREG_EAADDR,
// the null-selector check and check_mem for a bytes-wide access (write: a write or a
// read-modify-write). Returns the segment; *op_pc moves past SIB and displacement.
inline x86seg_t *mem_operand(codeblock_t *block, ir_data_t *ir, uint32_t fetchdat, uint32_t op_32, uint32_t *op_pc,
                             bool write, uint32_t bytes, bool strict = false)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    x86seg_t *seg = codegen_generate_ea(ir, op_ea_seg, fetchdat, op_ssegs, op_pc, op_32, 0);
    if (write)
        codegen_check_seg_write(block, ir, seg);
    else
        codegen_check_seg_read(block, ir, seg);
    check_mem(ir, seg, bytes, write, op_32, strict);
    return seg;
}

} // namespace codegen_ops

// The flag testers that return exactly 0 or 1.
uint32_t NF_SET_01();
uint32_t VF_SET_01();

namespace codegen_ops {

// Stack accesses at SS base + SP (16-bit stack, the offset wrapping at 64 KB) or + ESP, the
// stack size fixed at translation. The access comes before the stack pointer moves, so a
// faulting access leaves SP as it was.
// Stores value (a register reference of sz bits; or imm when value < 0) below the stack
// pointer and moves it down.
void stack_push(ir_data_t *ir, int sz, int value, uint32_t imm = 0);
// dest = the sz-bit value at the stack pointer + offset (the stack pointer unchanged).
void stack_read(ir_data_t *ir, int dest, uint32_t offset = 0);
// SP or ESP += n.
void stack_adjust(ir_data_t *ir, uint32_t n);

} // namespace codegen_ops
