// The recompiler's back end: compiling a block's IR into host code, and running the code.
#include <benchmark/benchmark.h>

#include <cstring>

#include "codegen/codegen.h"
#include "codegen/codegen_allocator.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_reg.h"
#include "core/config.h"
#include "core/mem.h"
#include "cpu/cpu.h"

namespace {

struct CodegenSetup {
    codeblock_t *blk;
    CodegenSetup()
    {
        mem_size = 4096;
        std::memset(&cpu_state, 0, sizeof(cpu_state));
        mem_init();
        mem_alloc();
        rammask = 0xFFFFFFFF;
        resetreadlookup();
        codegen_init();
        take_block();
    }
    // Record 1 with a unit of code memory, written by the compile benchmarks.
    void take_block()
    {
        blk = &codeblock[1];
        blk->flags = BLOCK_FIXED_TOP;
        blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
        blk->data = codeblock_allocator_get_ptr(blk->head_mem_block);
    }
};

CodegenSetup &setup()
{
    static CodegenSetup s;
    return s;
}

// Forty instructions' worth of register arithmetic, flag stores, a memory load and store,
// and a forward jump: the mix a translated block holds.
ir_data_t *build_ir(codeblock_t *blk)
{
    ir_data_t *ir = codegen_ir_init();
    ir->block = blk;
    ir_data = ir;
    codegen_reg_reset();
    for (int i = 0; i < 40; i++) {
        const int d = IREG_EAX + (i & 7), s = IREG_EAX + ((i + 3) & 7);
        uop_MOV(ir, IREG_FLAGS_OP1, d);
        uop_ADD(ir, d, d, s);
        uop_MOV(ir, IREG_FLAGS_RES, d);
        uop_MOV_IMM(ir, IREG_FLAGS_OP, FLAGS_ADD32);
        if ((i & 7) == 7) {
            uop_MEM_LOAD_REG(ir, IREG_TEMP0, IREG_DS_BASE, IREG_ESI);
            uop_MEM_STORE_REG(ir, IREG_DS_BASE, IREG_EDI, IREG_TEMP0);
            const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_ECX, 0);
            uop_SUB_IMM(ir, IREG_ECX, IREG_ECX, 1);
            ir->uops[j].jump_dest_uop = ir->wr_pos;
        }
        uop_MOV_IMM(ir, IREG_PC, 0x1000 + i);
    }
    return ir;
}

void BM_CompileBlock(benchmark::State &st)
{
    CodegenSetup &s = setup();
    for (auto _ : st) {
        ir_data_t *ir = build_ir(s.blk);
        codegen_ir_compile(ir, s.blk);
        benchmark::DoNotOptimize(s.blk->data);
    }
}

void BM_RunCompiledBlock(benchmark::State &st)
{
    CodegenSetup &s = setup();
    codegen_ir_compile(build_ir(s.blk), s.blk);
    cpu_state.regs[6].l = 0x100;
    cpu_state.regs[7].l = 0x200;
    auto code = reinterpret_cast<void (*)()>(s.blk->data);
    for (auto _ : st) {
        cpu_state.regs[1].l = 5;
        code();
    }
}

// Emptying the block cache, as every state save and load does (run-ahead: twice a frame).
void BM_ResetBlockCache(benchmark::State &st)
{
    CodegenSetup &s = setup();
    for (auto _ : st)
        codegen_reset();
    s.take_block();
}

} // namespace

BENCHMARK(BM_CompileBlock);
BENCHMARK(BM_RunCompiledBlock);
BENCHMARK(BM_ResetBlockCache);
