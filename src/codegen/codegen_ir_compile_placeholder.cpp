// Placeholder of the IR compiler and the register allocator until the back end exists. A
// translated block's host code is a stub that calls codegen_placeholder_run, which runs the
// block's instructions through the interpreter's handlers, so the block loop, the cache and
// the write detection work end to end meanwhile.
#include <cstring>

#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "core/log.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"

int codegen_unroll_count, codegen_unroll_start, codegen_unroll_first_instruction;
void *codegen_gpf_rout;

void codegen_reg_reset()
{
    for (int r = 0; r < IREG_COUNT; r++) {
        reg_last_version[r] = 0;
        reg_version[r][0].refcount = 0;
    }
    reg_dead_list = 0;
    max_version_refcount = 0;
}

namespace {

void codegen_placeholder_run(int nr)
{
    const codeblock_t *b = &codeblock[nr & BLOCK_MASK];
    cpu_block_end = 0;
    for (int i = 0; i < b->ins && !cpu_block_end; i++) {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = uint32_t(use32);
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const uint32_t fetchdat = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        if (cpu_state.abrt)
            break;
        rmdat = int(fetchdat >> 8);
        cpu_state.pc++;
        if (x86_opcodes[((fetchdat & 0xFF) | cpu_state.op32) & 0x3FF](fetchdat >> 8) || cpu_state.abrt)
            break;
        cpu_state.recomp_ins++;
    }
    cpu_block_end = 0;
}

} // namespace

void codegen_ir_compile(ir_data_t *, codeblock_t *block)
{
    // mov edi, nr; mov rax, codegen_placeholder_run; jmp rax
    uint8_t stub[17] = {0xBF, 0, 0, 0, 0, 0x48, 0xB8};
    const uint32_t nr = get_block_nr(block);
    const uint64_t fn = reinterpret_cast<uintptr_t>(&codegen_placeholder_run);
    std::memcpy(stub + 1, &nr, 4);
    std::memcpy(stub + 7, &fn, 8);
    stub[15] = 0xFF;
    stub[16] = 0xE0;
    if (block->data)
        std::memcpy(block->data, stub, sizeof(stub));
    else
        block->flags &= ~BLOCK_COMPILED;
}
