// The translation state of a recompile pass: what a block's translation starts and ends with.
#include "codegen/codegen.h"

#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_link.h"
#include "codegen/codegen_ops.h"
#include "codegen/codegen_reg.h"
#include "codegen/codegen_timing_common.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"

// ---------------------------------------------------------------------------
// Translation state of a recompile pass

void codegen_translate_begin(codeblock_t *block)
{
    cpu_block_end = 0;
    // Cleared before the model's block_start, so the block's total begins at 0.
    codegen_block_cycles = 0;
    codegen_timing_block_start();

    codegen_flags_changed = 0;
    codegen_link_end_known = false;
    codegen_fpu_entered = codegen_mmx_entered = 0;
    for (int &iq : codegen_fpu_loaded_iq)
        iq = 0;
    // The four data segments start as checked when CR0.PE is clear and as unchecked in protected
    // mode.
    const int checked = (cpu_state.CR0 & CR0_PE) ? 0 : 1;
    cpu_state.seg_ds.checked = cpu_state.seg_es.checked = checked;
    cpu_state.seg_fs.checked = cpu_state.seg_gs.checked = checked;
    codegen_flat_ds = !(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    codegen_flat_ss = !(cpu_cur_status & CPU_STATUS_NOTFLATSS);
    codegen_flat_es = !(cpu_cur_status & CPU_STATUS_NOTWIDEES);
    codegen_flat_fs = !(cpu_cur_status & CPU_STATUS_NOTWIDEFS);
    codegen_flat_gs = !(cpu_cur_status & CPU_STATUS_NOTWIDEGS);
    // The block keys on ES, FS and GS only once an access leaves out their checks.
    block->status |= CPU_STATUS_NOTWIDE;

    // The resets below follow the creation of the new IR, so each block starts without register or
    // accumulator state from the last one.
    ir_data = codegen_ir_init();
    ir_data->block = block;
    codegen_reg_reset();
    codegen_accumulate_reset();
    codegen_generate_reset();
}

void codegen_translate_end(codeblock_t *block)
{
    // Comes first because a model may still hold an uncharged instruction, whose cycles are added
    // to the total here.
    codegen_timing_block_end();
    // The total is subtracted from the cycle counter: a block of 12 cycles accumulates -12. The
    // flush must precede the compile so that this update is part of the generated code.
    codegen_accumulate(ACCREG_CYCLES, -codegen_block_cycles);
    codegen_block_cycles = 0;
    codegen_accumulate_flush(ir_data);
    codegen_ir_compile(ir_data, block);
    if (block->flags & BLOCK_COMPILED)
        codegen_stats.blocks_compiled++;
}

// ---------------------------------------------------------------------------
// The block a recompile pass fills

namespace {
uint32_t cs_base() { return cpu_state.seg_cs.base; }
} // namespace

// Prepares an existing block for code generation. It must match the current CS base plus pc and
// not be compiled yet; anything else is fatal.
void codegen_block_start_recompile(codeblock_t *block)
{
    page_t *page = codegen_page(block->phys);
    if (!page->block_head)
        mem_flush_write_page(block->phys, cs_base() + cpu_state.pc);

    block_current = get_block_nr(block);
    if (block->pc != cs_base() + cpu_state.pc || (block->flags & BLOCK_COMPILED)) {
        fatal("Recompile to used block!\n");
        return;
    }

    // Links and code memory from an earlier use are released before new memory is taken.
    codegen_link_forget(block);
    if (block->head_mem_block)
        codegen_allocator_free(block->head_mem_block);
    block->head_mem_block = codegen_allocator_allocate(nullptr, block_current);
    // Without memory the block is left unmarked as compiled and no translation begins.
    if (!block->head_mem_block)
        return;
    block->data = codeblock_allocator_get_ptr(block->head_mem_block);

    block->status = cpu_cur_status;
    block->ins = 0;
    block->page_mask = block->page_mask2 = 0;
    cpu_block_end = 0;
    recomp_page = block->phys & ~0xFFFu;
    block->TOP = uint8_t(cpu_state.TOP & 7);
    block->flags |= BLOCK_COMPILED;

    if (block->flags & BLOCK_BYTE_MASKS) {
        // The page has one mask per 64-byte line, 64 in all. A physical address of 0x12345 has
        // page offset 0x345 and uses mask 13.
        block->dirty_mask = &page->byte_dirty_mask[(block->phys >> 6) & 63];
        block->dirty_mask2 = nullptr;
    }
    codegen_translate_begin(block);
}

// Takes the block off the list it is on, rebuilds its page masks, lists it again and compiles it.
void codegen_block_end_recompile(codeblock_t *block)
{
    // A dirty block is on a different list from the others. If it cannot be removed from there,
    // nothing is compiled.
    if (block->flags & BLOCK_DIRTY) {
        if (!codegen_block_dirty_remove(block))
            return;
    } else {
        remove_from_block_list(block);
    }
    // Old links are cleared between removal and insertion, so the block enters its new lists
    // without stale neighbours.
    block->prev = block->next = block->prev_2 = block->next_2 = 0;
    codegen_block_generate_end_mask_recompile();
    add_to_block_list(block);
    // A block that does not use the x87 stack does not depend on TOP, so it need not be tied to
    // one value.
    if (!(block->flags & BLOCK_USES_FPU_STACK))
        block->flags &= ~BLOCK_FIXED_TOP;
    codegen_translate_end(block);
}
