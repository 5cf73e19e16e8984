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
    codegen_block_cycles = 0;
    codegen_timing_block_start();

    codegen_flags_changed = 0;
    codegen_link_end_known = false;
    codegen_fpu_entered = codegen_mmx_entered = 0;
    for (int &iq : codegen_fpu_loaded_iq)
        iq = 0;
    const int checked = (cpu_state.CR0 & CR0_PE) ? 0 : 1;
    cpu_state.seg_ds.checked = cpu_state.seg_es.checked = checked;
    cpu_state.seg_fs.checked = cpu_state.seg_gs.checked = checked;
    codegen_flat_ds = !(cpu_cur_status & 0x100);
    codegen_flat_ss = !(cpu_cur_status & 0x200);

    ir_data = codegen_ir_init();
    ir_data->block = block;
    codegen_reg_reset();
    codegen_accumulate_reset();
    codegen_generate_reset();
}

void codegen_translate_end(codeblock_t *block)
{
    codegen_timing_block_end();
    codegen_accumulate(ACCREG_CYCLES, -codegen_block_cycles);
    codegen_block_cycles = 0;
    codegen_accumulate_flush(ir_data);
    codegen_ir_compile(ir_data, block);
    if (block->flags & BLOCK_COMPILED)
        codegen_stats.blocks_compiled++;
}
