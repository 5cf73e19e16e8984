// The x87 element homes, reached through the run-time TOP.
#include "codegen/codegen_backend_x86-64_homes.h"

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"
#include "cpu/cpu.h"

namespace {

// ECX = (reg_idx + TOP delta) & 7; returns base relative to RBP (= &cpu_state + 128).
int32_t st_index(codeblock_t *block, void *base, int reg_idx)
{
    // The TOP delta is kept in the block's frame, so it is read afresh for each access and
    // replaces whatever ECX held.
    host_x86_MOV32_REG_BASE_OFFSET(block, HOST_REG_ECX, HOST_REG_ESP, BACKEND_TOP_DELTA);
    host_x86_ADD32_REG_IMM(block, HOST_REG_ECX, uint32_t(reg_idx));
    // The wrap keeps the index inside the eight elements: reg_idx 6 with a delta of 3 gives 9 & 7
    // = 1, and reg_idx 0 with a delta of -1 gives 7.
    host_x86_AND32_REG_IMM(block, HOST_REG_ECX, 7);
    // RBP points 128 bytes into cpu_state, so an element 200 bytes from its start gets
    // displacement 72.
    return int32_t(uint32_t(reinterpret_cast<uintptr_t>(base)) -
                   uint32_t(reinterpret_cast<uintptr_t>(&cpu_state)) - 128u);
}

} // namespace

void codegen_direct_read_st_8(codeblock_t *block, int host_reg, void *base, int reg_idx)
{
    const int32_t d = st_index(block, base, reg_idx);
    host_x86_MOV8_REG_ABS_REG_REG_SHIFT(block, host_reg, d, HOST_REG_EBP, HOST_REG_ECX, 0);
}
void codegen_direct_read_st_64(codeblock_t *block, int host_reg, void *base, int reg_idx)
{
    const int32_t d = st_index(block, base, reg_idx);
    host_x86_MOVQ_XREG_ABS_REG_REG_SHIFT(block, host_reg, d, HOST_REG_EBP, HOST_REG_ECX, 3);
}
// The index overwrites ECX before the store, so host_reg must not be ECX.
void codegen_direct_write_st_8(codeblock_t *block, void *base, int reg_idx, int host_reg)
{
    const int32_t d = st_index(block, base, reg_idx);
    host_x86_MOV8_ABS_REG_REG_SHIFT_REG(block, d, HOST_REG_EBP, HOST_REG_ECX, 0, host_reg);
}
void codegen_direct_write_st_64(codeblock_t *block, void *base, int reg_idx, int host_reg)
{
    const int32_t d = st_index(block, base, reg_idx);
    // Shift 3 scales the index by the eight bytes of an element.
    host_x86_MOVQ_ABS_REG_REG_SHIFT_XREG(block, d, HOST_REG_EBP, HOST_REG_ECX, 3, host_reg);
}
