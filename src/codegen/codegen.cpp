// The recompiler's block loop.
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
#include "core/pending.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/386_common.h"
#include "cpu/386_dynarec.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"

uint32_t get_phys_virt, get_phys_phys;
int inrecomp;
int cpu_new_blocks, cpu_recomp_blocks;

// ---------------------------------------------------------------------------
// Life cycle

void codegen_init()
{
    codegen_stats = {};
    codegen_random_reset();
    mem_codegen_flush = codegen_flush;
    codegen_allocator_evict = codegen_delete_block;
    codegen_allocator_init();
    codegen_block_clear_cache();
    codegen_backend_init();
    cpu_recompiler_run = codegen_available ? exec_recompiler : nullptr;
    cpu_recompiler_reset = codegen_reset;
    cpu_recompiler_set_timing = codegen_timing_select;
}

// ---------------------------------------------------------------------------
// The block loop

namespace {

// Physical address of the block start lin, from the current translation tables: the pair
// get_phys_virt/get_phys_phys is only a record of the last result, never reused on its own,
// so a page-table change, a CR3 load or an A20 change can never send a lookup to the old page.
uint32_t get_phys(uint32_t lin)
{
    get_phys_virt = lin;
    if (!(cpu_state.CR0 & CR0_PG)) {
        get_phys_phys = lin & rammask & ~0xFFFu;
    } else if (readlookup2[lin >> 12] != LOOKUP_INV) {
        get_phys_phys = uint32_t(readlookup2[lin >> 12] + (lin & ~0xFFFu) - reinterpret_cast<uintptr_t>(ram));
    } else {
        get_phys_phys = mmutranslatereal(lin, 0) & rammask & ~0xFFFu;
        if (cpu_state.abrt) {
            get_phys_virt = get_phys_phys = 0;
            return 0;
        }
        if (mem_addr_is_ram(get_phys_phys))
            addreadlookup(get_phys_virt, get_phys_phys);
    }
    const uint32_t phys = (lin & 0xFFF) | get_phys_phys;
    // The code-fetch cache outlives a CR3 load of a task switch and an INVLPG; a block must be
    // fetched from the page it is keyed on.
    if ((lin >> 12) == pccache && phys < ram_size &&
        reinterpret_cast<uintptr_t>(pccache2) + lin != reinterpret_cast<uintptr_t>(ram) + phys)
        pccache = 0xFFFFFFFFu;
    return phys;
}

bool code_at(page_t *page, uint32_t phys)
{
    const uint32_t line = (phys >> 6) & 63;
    return ((page->code_present_mask >> line) & 1) || ((page->byte_code_present_mask[line] >> (phys & 63)) & 1);
}

uint32_t block_limit(const codeblock_t *block, uint32_t lin)
{
    return (block->flags & BLOCK_BYTE_MASKS) ? 103 - (lin & 63) : 1000;
}

// The instructions of one interpreted pass; with recompile each is translated first.
template <bool RECOMPILE> void run_pass(uint32_t lin, uint32_t limit)
{
    do {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = uint32_t(use32);
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        if constexpr (!RECOMPILE)
            codegen_endpc = cpu_state.seg_cs.base + cpu_state.pc + 8;
        const uint32_t fetchdat = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        rmdat = int(fetchdat);
        if (!cpu_state.abrt) {
            const uint8_t opcode = uint8_t(fetchdat);
            rmdat = int(fetchdat >> 8);
            cpu_state.pc++;
            if constexpr (RECOMPILE) {
                codegen_generate_call(opcode, fetchdat >> 8, cpu_state.pc, cpu_state.pc - 1);
                if (tavo_fatal_stopped)
                    return;
            }
            x86_opcodes[(opcode | cpu_state.op32) & 0x3FF](fetchdat >> 8);
            if (x86_was_reset)
                return;
        }
        if (cpu_state.seg_cs.base + cpu_state.pc - lin >= limit)
            cpu_block_end = 1;
        if (cpu_state.flags & T_FLAG)
            cpu_block_end = 1;
        if (cpu_state.smi_pending)
            cpu_block_end = 1;
        if (nmi && nmi_enable && nmi_mask)
            cpu_block_end = 1;
        if (cpu_end_block_after_ins && !--cpu_end_block_after_ins)
            cpu_block_end = 1;
        if (cpu_state.abrt) {
            if (!(cpu_state.abrt & 0x80))
                codegen_block_remove();
            cpu_block_end = 1;
        }
        ins++;
        insc++;
    } while (!cpu_block_end && !tavo_fatal_stopped);
}

bool pass_finished() { return (!cpu_state.abrt || (cpu_state.abrt & 0x80)) && !x86_was_reset; }

// A pass that a fatal() cut short leaves no half-built block behind.
void drop_unfinished(codeblock_t *block)
{
    if (block->pc != BLOCK_PC_INVALID && get_block_nr(block) == block_current)
        delete_block(block);
    recomp_page = 0xFFFFFFFFu;
}

void marking_pass(uint32_t phys, uint32_t lin, const codeblock_t *candidate)
{
    const uint32_t limit = block_limit(candidate, lin);
    cpu_block_end = 0;
    x86_was_reset = 0;
    codegen_block_init(phys);
    if (tavo_fatal_stopped)
        return;
    codeblock_t *block = &codeblock[block_current];
    if (!cpu_block_end)
        run_pass<false>(lin, limit);
    cpu_end_block_after_ins = 0;
    if (tavo_fatal_stopped) {
        drop_unfinished(block);
        return;
    }
    if (pass_finished())
        codegen_block_end();
    if (x86_was_reset)
        codegen_reset();
}

void recompile_pass(codeblock_t *block, uint32_t lin)
{
    const uint32_t limit = block_limit(block, lin);
    cpu_block_end = 0;
    x86_was_reset = 0;
    cpu_new_blocks++;
    codegen_stats.recompile_passes++;
    codegen_block_start_recompile(block);
    if (tavo_fatal_stopped) {
        drop_unfinished(block);
        return;
    }
    codegen_in_recompile = 1;
    if (!cpu_block_end)
        run_pass<true>(lin, limit);
    cpu_end_block_after_ins = 0;
    if (tavo_fatal_stopped) {
        drop_unfinished(block);
    } else {
        if (pass_finished())
            codegen_block_end_recompile(block);
        if (x86_was_reset)
            codegen_reset();
    }
    codegen_in_recompile = 0;
}

// The dirty check of one of a block's pages. False when the check deleted the block.
bool check_dirty(codeblock_t *block, const uint64_t *dirty, uint64_t mask, uint32_t phys)
{
    if (!dirty || !(*dirty & mask))
        return true;
    codegen_check_flush(codegen_page(phys));
    if (block->pc == BLOCK_PC_INVALID)
        return false;
    if (block->flags & BLOCK_DIRTY)
        block->flags &= ~BLOCK_COMPILED;
    return true;
}

} // namespace

void exec_recompiler()
{
    if (tavo_fatal_stopped)
        return; // the machine is stopped: no block is built or run
    const uint32_t cs = cpu_state.seg_cs.base;
    const uint32_t lin = cs + cpu_state.pc;
    const uint32_t phys = get_phys(lin);
    if (cpu_state.abrt) {
        cpu_state.oldpc = cpu_state.pc;
        return;
    }

    const uint32_t slot = phys & HASH_MASK;
    codeblock_t *candidate = &codeblock[codeblock_hash[slot]];
    codeblock_t *block = nullptr;
    if (candidate->pc == lin && candidate->cs == cs && candidate->phys == phys &&
        codegen_block_status_accepted(candidate->status)) {
        block = candidate;
        // A block that would be compiled now may have a twin with code for this status (the
        // hash names the last block made at the address, maybe under another status).
        if (!codegen_block_has_code(block)) {
            codeblock_t *twin = codeblock_tree_find(phys, cs, lin);
            if (twin && twin != block && codegen_block_has_code(twin)) {
                block = twin;
                codegen_link_set_hash(slot, get_block_nr(block));
            }
        }
    } else if (code_at(codegen_page(phys), phys)) {
        block = codeblock_tree_find(phys, cs, lin);
        if (block)
            codegen_link_set_hash(slot, get_block_nr(block));
    }

    if (block) {
        if (!check_dirty(block, block->dirty_mask, block->page_mask, phys)) {
            candidate = block;
            block = nullptr;
        }
    }
    if (block && block->page_mask2) {
        const uint32_t phys_2 =
            codegen_translate_noabrt(block->pc + ((block->flags & BLOCK_BYTE_MASKS) ? 64 : 1024));
        if ((phys_2 ^ block->phys_2) > 0xFFF || !check_dirty(block, block->dirty_mask2, block->page_mask2, phys_2)) {
            candidate = block;
            block = nullptr;
        }
    }

    if (!block) {
        if (cpu_state.abrt) {
            cpu_state.oldpc = cpu_state.pc;
            return;
        }
        marking_pass(phys, lin, candidate);
        return;
    }

    if (block->flags & BLOCK_DIRTY) {
        block->flags &= ~BLOCK_COMPILED;
        block->flags |= (block->flags & BLOCK_BYTE_MASKS) ? BLOCK_RUNTIME_IMMEDIATES : BLOCK_BYTE_MASKS;
    }
    if ((block->flags & (BLOCK_COMPILED | BLOCK_FIXED_TOP)) == (BLOCK_COMPILED | BLOCK_FIXED_TOP) &&
        (cpu_state.TOP & 7) != block->TOP)
        block->flags &= ~(BLOCK_COMPILED | BLOCK_FIXED_TOP);

    if (block->flags & BLOCK_COMPILED) {
        void (*code)() = reinterpret_cast<void (*)()>(block->data);
        codegen_link_insert(block);
        // The loop has just handled what the word stands for; its request bit follows the PIC.
        cpu_pending_work = (cpu_pending_work & ~PENDING_IRQ) | (pic_intpending ? PENDING_IRQ : 0u);
        const int32_t start = cpu_state.cycles;
        const uint32_t refill = x86_dynarec_refill;
        codegen_link_tsc_mark = start;
        // The loop tested this block's pages its own way: the blocks it reaches test theirs.
        mem_lookup_changed = 1;
        inrecomp = 1;
        code();
        inrecomp = 0;
        // The blocks entered through their links added their cycles to the counter as they
        // began, and counted their runs; the CPU loop adds the cycles of the whole run (with
        // those the chunk boundaries crossed in it added to the budget).
        tsc -= uint64_t(int64_t(start) + int32_t(x86_dynarec_refill - refill) - codegen_link_tsc_mark);
        cpu_recomp_blocks++;
        codegen_stats.block_runs++;
        codegen_stats.ins_run += block->ins;
        codegen_stats.calls_run += block->calls;
        return;
    }
    // Not run as compiled code: no exit may enter the block until it is compiled again.
    codegen_link_forget(block);
    if (cpu_state.abrt) {
        cpu_state.oldpc = cpu_state.pc;
        return;
    }
    recompile_pass(block, lin);
}
