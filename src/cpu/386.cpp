// The 286-and-later interpreter loop.
#include "cpu/386.h"

#include "core/log.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/386_common.h"
#include "cpu/x86seg.h"

namespace {

void trace_line(uint8_t opcode)
{
    pclog("%04X(%06X):%04X : %08X %08X %08X %08X %04X %04X %04X(%08X) %04X %04X %04X(%08X) %08X %08X %08X "
          "SP=%04X:%08X %02X %04X %i %08X  %08X %i %i %02X %02X %02X   %02X %02X\n",
          CS, cpu_state.seg_cs.base, cpu_state.pc, EAX, EBX, ECX, EDX, CS, DS, ES, cpu_state.seg_es.base, FS, GS,
          SS, cpu_state.seg_ss.base, EDI, ESI, EBP, SS, ESP, opcode, cpu_state.flags, ins, 0, ldt.base,
          (cpu_state.seg_cs.access >> 5) & 3, stack32, pic.irr, pic.imr, pic.mask2, pic2.irr, pic2.imr);
}

} // namespace

void x86_loop_rm_int(int num)
{
    x86_rep_resume_drop();
    const uint32_t ss = cpu_state.seg_ss.base;
    writememwl(ss + ((SP - 2) & 0xFFFF), cpu_state.flags);
    writememwl(ss + ((SP - 4) & 0xFFFF), CS);
    writememwl(ss + ((SP - 6) & 0xFFFF), (uint16_t)cpu_state.pc);
    SP -= 6;
    cpu_state.flags &= ~(I_FLAG | T_FLAG);
    const uint32_t v = idt.base + ((uint32_t)(num & 0xFF) << 2);
    cpu_state.pc = readmemwl(v);
    loadcs(readmemwl(v + 2));
}

void x86_take_nmi()
{
    cpu_state.oldpc = cpu_state.pc;
    x86_int(2);
    nmi_enable = 0;
    if (nmi_auto_clear) {
        nmi_auto_clear = 0;
        nmi = 0;
    }
}

namespace {

// The events that the boundary after an instruction delivers, in order of priority.
[[gnu::noinline]] void boundary_events(bool delivered)
{
    if (cpu_state.smi_pending) [[unlikely]] {
        cpu_state.smi_pending = 0;
        x86_smi_enter();
    } else if (trap && !delivered) [[unlikely]] {
        trap = 0;
        flags_rebuild();
        if (cpu_state.CR0 & CR0_PE)
            pmodeint(1, 0);
        else
            x86_loop_rm_int(1);
    } else if (nmi && nmi_enable && nmi_mask) [[unlikely]] {
        x86_take_nmi();
    } else if ((cpu_state.flags & I_FLAG) && pic_intpending) {
        const uint8_t vector = picinterrupt();
        if (vector != 0xFF) {
            flags_rebuild();
            if (cpu_state.CR0 & CR0_PE)
                pmodeint(vector, 0);
            else
                x86_loop_rm_int(vector);
        }
    }
}

// One instruction and its boundary; false when the instruction reset the CPU.
[[gnu::always_inline]] inline bool exec_one()
{
    const int start = cpu_state.cycles;
    bool delivered = false;
    // A fault left by the previous boundary's event delivery is delivered before anything runs.
    if (!cpu_state.abrt) [[likely]] {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = (uint32_t)use32;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        // A repeat cut at the last step goes on with its decode; nothing is fetched.
        const x86_op_t resumed = x86_rep_resume.handler ? x86_rep_resume_take() : nullptr;
        if (resumed) [[unlikely]] {
            trap = cpu_state.flags & T_FLAG;
            resumed(0);
            if (x86_was_reset) [[unlikely]]
                return false;
        } else {
            const uint32_t word = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
            if (!cpu_state.abrt) [[likely]] {
                const uint8_t opcode = (uint8_t)word;
                rmdat = (int)(word >> 8);
                trap = cpu_state.flags & T_FLAG;
                if (output == 3) [[unlikely]]
                    trace_line(opcode);
                cpu_state.pc++;
                x86_opcodes[(opcode | cpu_state.op32) & 0x3FF](word >> 8);
                if (x86_was_reset) [[unlikely]]
                    return false;
            }
        }
    }
    if (cpu_state.abrt) [[unlikely]] {
        x86_deliver_abrt();
        delivered = true;
    }

    // One test for all of them; the order among them is boundary_events's.
    if (cpu_state.smi_pending | trap | nmi | ((cpu_state.flags & I_FLAG) && pic_intpending)) [[unlikely]]
        boundary_events(delivered);

    ins++;
    insc++;
    tsc += (uint64_t)(int64_t)(start - cpu_state.cycles);
    return true;
}

} // namespace

bool x86_exec386_instruction() { return exec_one(); }

void exec386(int cycles)
{
    cpu_state.cycles += cycles;
    if (cpu_state.cycles <= 0)
        return;
    bool timers_run = false;
    while (!tavo_fatal_stopped) {
        int64_t period = (int64_t)(int32_t)(timer_target - (uint32_t)tsc) + 1;
        // Nothing armed ahead even after the timers ran: the rest of the budget is one
        // period, instead of spinning on an expired target.
        if (period <= 0 && timers_run)
            period = cpu_state.cycles;
        x86_was_reset = 0;
        const int period_start = cpu_state.cycles;
        if (period > 0) {
            while ((int64_t)period_start - cpu_state.cycles < period) {
                if (!exec_one())
                    break;
            }
        }
        timers_run = timer_is_due();
        if (timers_run)
            timer_process();
        if (cpu_state.cycles <= 0)
            return;
    }
}
