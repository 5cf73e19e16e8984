// Fault recording and delivery of the 286-and-later core, the interrupts delivered at once
// and the I/O permission bitmap test.
#include "cpu/x86_fault.h"
#include "core/pending.h"

#include "core/log.h"
#include "core/mem.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_regs.h"
#include "cpu/x86seg.h"

namespace {

// Records guest faults and delivers them, along with interrupts, through the real-mode vector
// table or pmodeint. The x86gpf family only notes a vector and error code; x86_deliver_abrt later
// delivers them and escalates if delivery itself faults. The x86_int functions deliver at once.
// Lazy flags are folded before delivery because FLAGS goes onto the stack, and abrt doubles as the
// signal that a memory access on the way has failed.
inline void record(int vector, uint16_t error)
{
    cpu_state.abrt = (uint8_t)vector;
    abrt_error = error;
    cpu_pending_note();
}

// FLAGS, CS and IP on the stack the real-mode way, then CS:IP from the vector table.
void rm_deliver(int num)
{
    const uint32_t ss = cpu_state.seg_ss.base;
    if (stack32) {
        writememwl(ss + ESP - 2, cpu_state.flags);
        writememwl(ss + ESP - 4, CS);
        writememwl(ss + ESP - 6, (uint16_t)cpu_state.pc);
        ESP -= 6;
    } else {
        // Each offset wraps on its own within 64 KB. With SP = 2, FLAGS goes to 0000, CS to FFFE
        // and IP to FFFC, where SP ends up.
        writememwl(ss + ((SP - 2) & 0xFFFF), cpu_state.flags);
        writememwl(ss + ((SP - 4) & 0xFFFF), CS);
        writememwl(ss + ((SP - 6) & 0xFFFF), (uint16_t)cpu_state.pc);
        SP -= 6;
    }
    // Done after the push, so the saved FLAGS still holds the old interrupt and trap bits for the
    // handler's return.
    cpu_state.flags &= ~(I_FLAG | T_FLAG);
    // Each vector is an offset word followed by a segment word: 21h reads IP at idt.base + 84h and
    // CS at 86h.
    const uint32_t v = idt.base + ((uint32_t)(num & 0xFF) << 2);
    cpu_state.pc = readmemwl(v);
    loadcs(readmemwl(v + 2));
}

} // namespace

void x86gpf(const char *, uint16_t error) { record(13, error); }
void x86gpf_expected(const char *, uint16_t error) { record(13 | 0x80, error); }
void x86ss(const char *, uint16_t error) { record(12, error); }
void x86ts(const char *, uint16_t error) { record(10, error); }
void x86np(const char *, uint16_t error) { record(11, error); }

void x86_doabrt(int x86_abrt)
{
    cpu_state.pc = cpu_state.oldpc;
    // Places the old privilege level in bits 5 and 6 of the access byte (level 3 gives 60h),
    // undoing a change made by the faulting instruction.
    cpu_state.seg_cs.access = (uint8_t)(oldcpl << 5);

    if (!(cpu_state.CR0 & CR0_PE)) {
        rm_deliver(x86_abrt);
        return;
    }

    // A reset on the way (triple fault inside pmodeint) ends the delivery.
    const int was_reset = x86_was_reset;
    // Cleared so that a reset inside pmodeint can be told from an earlier one; the earlier value
    // is merged back afterwards.
    x86_was_reset = 0;
    pmodeint(x86_abrt, 0, true);
    const int reset = x86_was_reset;
    x86_was_reset |= was_reset;
    if (cpu_state.abrt || reset)
        return;

    // The error code; the stack pointer moves even when this write faults.
    const uint32_t ss = cpu_state.seg_ss.base;
    if (intgatesize == 16) {
        if (stack32) {
            writememwl(ss + ESP - 2, (uint16_t)abrt_error);
            ESP -= 2;
        } else {
            writememwl(ss + ((SP - 2) & 0xFFFF), (uint16_t)abrt_error);
            SP -= 2;
        }
    } else {
        if (stack32) {
            writememll(ss + ESP - 4, abrt_error);
            ESP -= 4;
        } else {
            writememll(ss + ((SP - 4) & 0xFFFF), abrt_error);
            SP -= 4;
        }
    }
}

void x86_deliver_abrt()
{
    x86_rep_resume_drop();
    flags_rebuild();
    const int vector = cpu_state.abrt & 0x7F;
    // Must be zero before delivery, since a nonzero value afterwards is taken as a new fault.
    cpu_state.abrt = 0;
    x86_doabrt(vector);
    if (!cpu_state.abrt)
        return;

    cpu_state.abrt = 0;
    cpu_state.pc = cpu_state.oldpc;
    pclog_limited("Double fault %i\n", ins);
    pmodeint(8, 0);
    if (!cpu_state.abrt)
        return;

    cpu_state.abrt = 0;
    softresetx86();
    cpu_set_edx();
    pclog_limited("Triple fault - reset\n");
}

void x86_int(int num)
{
    x86_rep_resume_drop(); // a cut repeat is fetched afresh after the handler's return
    flags_rebuild();
    cpu_state.pc = cpu_state.oldpc;
    if (cpu_state.CR0 & CR0_PE) {
        pmodeint(num, 0);
    } else if ((uint32_t)num * 4 + 3 <= idt.limit) {
        rm_deliver(num);
    } else if (idt.limit >= 35) {
        // Vector 8 ends at byte 35 (8 * 4 + 3), so the nested call finds it within the limit and
        // cannot recurse again.
        x86_int(8);
    } else {
        cpu_state.abrt = 0;
        softresetx86();
        cpu_set_edx();
        pclog_limited("Triple fault in real mode - reset\n");
    }
    cpu_state.cycles -= 70;
    cpu_block_end = 1;
}

void x86_int_sw(int num)
{
    flags_rebuild();
    cpu_state.cycles -= timing_int;
    if (cpu_state.CR0 & CR0_PE) {
        pmodeint(num, 1);
    } else if ((uint32_t)num * 4 + 3 > idt.limit) {
        // x86_int moves pc back to oldpc, so this fault returns to the INT itself, while a
        // delivered software interrupt pushes the current pc.
        x86_int(13);
    } else {
        rm_deliver(num);
        cpu_state.cycles -= timing_int_rm;
    }
    trap = 0;
    cpu_block_end = 1;
}

int x86_int_sw_rm(int num)
{
    flags_rebuild();
    cpu_state.cycles -= timing_int;
    // The table is read from linear address 0, not from idt.base.
    const uint32_t v = (uint32_t)(num & 0xFF) << 2;
    const uint16_t new_pc = readmemwl(v);
    const uint16_t new_cs = readmemwl(v + 2);
    if (cpu_state.abrt)
        return 1;
    const uint32_t ss = cpu_state.seg_ss.base;
    writememwl(ss + ((SP - 2) & 0xFFFF), cpu_state.flags);
    if (cpu_state.abrt) {
        pclog_limited("abrt5\n");
        return 1;
    }
    writememwl(ss + ((SP - 4) & 0xFFFF), CS);
    writememwl(ss + ((SP - 6) & 0xFFFF), (uint16_t)cpu_state.pc);
    if (cpu_state.abrt) {
        pclog_limited("abrt6\n");
        return 1;
    }
    // SP, CS and IP change only once all pushes have succeeded, so a fault leaves them as they
    // were.
    SP -= 6;
    cpu_state.eflags &= ~VIF_FLAG;
    cpu_state.flags &= ~T_FLAG;
    cpu_state.pc = new_pc;
    loadcs(new_cs);
    cpu_state.cycles -= timing_int_rm;
    trap = 0;
    cpu_block_end = 1;
    return 0;
}

void x86illegal()
{
    pclog_limited("Illegal opcode at %04X:%04X\n", CS, cpu_state.oldpc);
    x86_int(6);
}

int checkio(int port)
{
    // A TSS too short to hold the map base has no bitmap: every port is denied.
    if (tr.limit < 0x67)
        return 1;
    cpl_override = 1;
    const uint16_t map = readmemwl(tr.base + 0x66);
    // Dropped before the fault test, so the override does not outlast a failed read.
    cpl_override = 0;
    // Zero here does not grant access: the caller has to look at abrt as well.
    if (cpu_state.abrt)
        return 0;
    // One bit per port: 3F8h is bit 0 of map byte 7Fh. A set bit, or a byte past the TSS limit,
    // denies the port.
    const uint32_t off = (uint32_t)map + ((uint32_t)port >> 3);
    if (off > tr.limit)
        return 1;
    cpl_override = 1;
    const uint8_t bits = readmembl(tr.base + off);
    cpl_override = 0;
    return bits & (1 << (port & 7));
}
