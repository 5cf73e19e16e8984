// The recompiler-era execution loop.
#include "cpu/386_dynarec.h"

#include "core/log.h"
#include "core/pending.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/386.h"
#include "cpu/386_common.h"
#include "cpu/x86seg.h"

void x86_interpreted_run()
{
    cpu_block_end = 0;
    x86_was_reset = 0;
    do {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = (uint32_t)use32;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const uint32_t word = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        if (!cpu_state.abrt) {
            rmdat = (int)(word >> 8);
            trap = cpu_state.flags & T_FLAG;
            cpu_state.pc++;
            x86_opcodes[((word & 0xFF) | cpu_state.op32) & 0x3FF](word >> 8);
        }
        if (((cpu_state.seg_cs.base + cpu_state.pc) >> 12) != pccache || cpu_state.abrt || cpu_state.smi_pending ||
            trap || (nmi && nmi_enable && nmi_mask))
            cpu_block_end = 1;
        if (cpu_end_block_after_ins && !--cpu_end_block_after_ins)
            cpu_block_end = 1;
        ins++;
        insc++;
    } while (!cpu_block_end);
    if (!cpu_state.abrt && trap) {
        trap = 0;
        cpu_state.oldpc = cpu_state.pc;
        x86_int(1);
    }
    cpu_end_block_after_ins = 0;
}

namespace {

// The step that continues a repeat cut by its cycle budget, with the decode it started with:
// a block would be translated from its bytes again.
void rep_resume_run()
{
    cpu_block_end = 0;
    x86_was_reset = 0;
    cpu_state.oldpc = cpu_state.pc;
    const x86_op_t resumed = x86_rep_resume_take();
    if (!resumed)
        return;
    trap = cpu_state.flags & T_FLAG;
    resumed(0);
    ins++;
    insc++;
    if (!cpu_state.abrt && trap) {
        trap = 0;
        cpu_state.oldpc = cpu_state.pc;
        x86_int(1);
    }
    cpu_end_block_after_ins = 0;
}

} // namespace

namespace {

// The state of the running slice, shared with the boundaries crossed in compiled code.
int chunk_cycles, chunk_start;
bool in_slice;

// The boundary's timers and the slice's count; false when the slice ends here (the count is
// then left to the caller).
bool next_chunk()
{
    timer_ran_tsc = tsc;
    if (timer_is_due())
        timer_process();
    if (tavo_fatal_stopped || cycles_main - (chunk_start - cpu_state.cycles) <= 0)
        return false;
    cycles_main -= chunk_start - cpu_state.cycles;
    cpu_state.cycles += chunk_cycles;
    chunk_start = cpu_state.cycles;
    return true;
}

} // namespace

uint32_t x86_dynarec_refill;
bool x86_dynarec_crossed;

int32_t x86_dynarec_cross_chunk()
{
    if (!in_slice || cpu_state.cycles > 0)
        return 0;
    x86_dynarec_crossed = true;
    const int32_t before = cpu_state.cycles;
    // A block that spent more than a chunk meets several boundaries at once, as in the loop.
    do {
        if (!next_chunk()) {
            x86_dynarec_refill += uint32_t(cpu_state.cycles - before);
            return 0;
        }
    } while (cpu_state.cycles <= 0);
    // The loop sets the request bit afresh before it runs the next block.
    cpu_pending_work = (cpu_pending_work & ~PENDING_IRQ) | (pic_intpending ? PENDING_IRQ : 0u);
    const int32_t added = cpu_state.cycles - before;
    x86_dynarec_refill += uint32_t(added);
    return added;
}

void exec386_dynarec(int cycles)
{
    cycles_main += cycles;
    if (cycles_main <= 0)
        return;
    // A slice below 2,000 cycles would give empty chunks and never end.
    chunk_cycles = cycles / 2000;
    if (chunk_cycles < 1)
        chunk_cycles = cycles > 0 ? cycles : 1;
    in_slice = true;
    // The timers run only between chunks: where they stand for devices run lazily.
    struct chunked_t {
        chunked_t() { timer_chunked = 1, timer_ran_tsc = tsc; }
        ~chunked_t()
        {
            timer_chunked = 0;
            if (timer_unchunked_hook)
                timer_unchunked_hook();
        }
    } chunked;
    while (!tavo_fatal_stopped) {
        cpu_state.cycles += chunk_cycles;
        chunk_start = cpu_state.cycles;
        // A fatal() stops the machine at the next block: the blocks run nothing any more.
        while (cpu_state.cycles > 0 && !tavo_fatal_stopped) {
            const int block_start = cpu_state.cycles;
            const uint32_t refill = x86_dynarec_refill;
            // With the cache disabled or single-stepping the block is interpreted, so that
            // the trap follows every instruction, and so is every block when the host gave
            // no executable memory (no recompiler installed); otherwise the recompiler runs it.
            if (x86_rep_resume.handler) [[unlikely]]
                rep_resume_run();
            else if ((cpu_state.CR0 & CR0_CD) || (cpu_state.flags & T_FLAG) || !cpu_recompiler_run)
                x86_interpreted_run();
            else
                cpu_recompiler_run();
            if (x86_dynarec_crossed) {
                // The run ended at a chunk boundary that compiled code crossed: the checks
                // after the block before it were made there, and its timers have run.
                x86_dynarec_crossed = false;
            } else {
                if (cpu_state.abrt)
                    x86_deliver_abrt();
                if (cpu_state.smi_pending) {
                    cpu_state.smi_pending = 0;
                    x86_smi_enter();
                } else if (nmi && nmi_enable && nmi_mask) {
                    x86_take_nmi();
                } else if ((cpu_state.flags & I_FLAG) && pic_intpending) {
                    const uint8_t vector = picinterrupt();
                    if (vector != 0xFF) {
                        cpu_state.oldpc = cpu_state.pc;
                        x86_int(vector);
                    }
                }
            }
            tsc += (uint64_t)((int64_t)block_start + (int32_t)(x86_dynarec_refill - refill) - cpu_state.cycles);
        }
        timer_ran_tsc = tsc;
        if (timer_is_due())
            timer_process();
        cycles_main -= chunk_start - cpu_state.cycles;
        if (cycles_main <= 0)
            break;
    }
    in_slice = false;
}
