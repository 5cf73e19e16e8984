// Placeholder of the parts of the recompiler still to come: the translation state of a
// recompile pass.
#include "codegen/codegen.h"

#include "codegen/codegen_block.h"
#include "cpu/cpu.h"

int codegen_in_recompile;
int codegen_flags_changed;
int codegen_flat_ds, codegen_flat_ss;

void codegen_translate_begin(codeblock_t *)
{
    codegen_flags_changed = 0;
    const int checked = (cpu_state.CR0 & 1) ? 0 : 1;
    cpu_state.seg_ds.checked = cpu_state.seg_es.checked = checked;
    cpu_state.seg_fs.checked = cpu_state.seg_gs.checked = checked;
    codegen_flat_ds = !(cpu_cur_status & 0x100);
    codegen_flat_ss = !(cpu_cur_status & 0x200);
}

void codegen_translate_end(codeblock_t *) {}
