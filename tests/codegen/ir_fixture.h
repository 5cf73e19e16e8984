#pragma once
// A block with one arena unit and a fresh IR buffer, for building uops with the
// constructors, compiling them with codegen_ir_compile and running the host code.
#include <cstring>
#include <vector>

#include "codegen/codegen_allocator.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_reg.h"
#include "codegen_fixture.h"

class IrTest : public CodegenTest {
protected:
    codeblock_t *blk = nullptr;
    ir_data_t *ir = nullptr;
    uint8_t *unit = nullptr;

    void SetUp() override
    {
        CodegenTest::SetUp();
        fatal_clear();
        std::memset(cpu_state.regs, 0, sizeof(cpu_state.regs));
        blk = &codeblock[1];
        blk->pc = 0;
        blk->flags = BLOCK_COMPILED | BLOCK_FIXED_TOP;
        blk->ins = 0;
        blk->TOP = 0;
        blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
        ASSERT_NE(blk->head_mem_block, nullptr);
        unit = codeblock_allocator_get_ptr(blk->head_mem_block);
        start_translation();
    }
    // A fresh IR buffer and register state, translating into blk's unit.
    void start_translation()
    {
        blk->data = unit;
        ir = codegen_ir_init();
        ir->block = blk;
        ir_data = ir;
        codegen_reg_reset();
    }
    void TearDown() override
    {
        block_write_data = nullptr;
        fatal_clear();
        CodegenTest::TearDown();
    }

    void compile() { codegen_ir_compile(ir, blk); }
    void run() { reinterpret_cast<void (*)()>(blk->data)(); }
    void compile_and_run()
    {
        compile();
        ASSERT_EQ(tavo_fatal_stopped, 0) << tavo_fatal_message;
        ASSERT_NE(blk->data, nullptr);
        run();
    }

    // Emission straight into the unit, for the allocator and handler byte tests.
    void begin_emit()
    {
        block_write_data = unit;
        block_pos = 0;
    }
    std::vector<uint8_t> emitted() const { return {unit, unit + block_pos}; }
};

using Bytes = std::vector<uint8_t>;
