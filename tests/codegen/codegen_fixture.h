#pragma once
// A machine with RAM and a fresh block cache and code arena, real mode, CS base 0.
#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "support/fixture.h"

// Arena units the back end holds for its shared routines from codegen_init on: the memory
// routines and exits, the routines of the link entries, and the dword store to a page that
// holds code.
constexpr int BACKEND_UNITS = 3;

class CodegenTest : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        cpu_state.CR0 = 0;
        cpu_state.seg_cs.base = 0;
        cpu_state.pc = 0;
        cpu_state.TOP = 0;
        cpu_cur_status = 0;
        codegen_init();
        ASSERT_NE(mem_block_alloc, nullptr);
    }
    void TearDown() override { codegen_close(); }

    // A block created by a marking pass at phys (CS base 0, pc = phys) that ends at end
    // (the linear address of its last instruction's first byte).
    codeblock_t *mark_block(uint32_t phys, uint32_t end)
    {
        cpu_state.pc = phys;
        codegen_block_init(phys);
        codegen_endpc = end + 8;
        codegen_block_end();
        return &codeblock[block_current];
    }
    // Runs a recompile pass over the block that marks [start, start + len) as its code.
    void recompile(codeblock_t *b, uint32_t start, uint32_t len)
    {
        cpu_state.pc = b->pc;
        codegen_block_start_recompile(b);
        codegen_mark_code_present_multibyte(b, start, len);
        codegen_endpc = start + len + 8;
        codegen_block_end_recompile(b);
    }
    static page_t *page(uint32_t phys) { return &pages[phys >> 12]; }
    static bool block_dirty_hit(const codeblock_t *b)
    {
        return (*b->dirty_mask & b->page_mask) ||
               (b->page_mask2 && b->dirty_mask2 && (*b->dirty_mask2 & b->page_mask2));
    }
};
