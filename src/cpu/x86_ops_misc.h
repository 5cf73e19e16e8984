// CPUID, RDTSC, RDMSR, WRMSR, RDPMC, SYSENTER, SYSEXIT and the P6 hint NOPs (0F map), in
// both builds. What the processor answers is cpu/x86_msr.h's; the handlers decide whether
// the instruction exists and is allowed.
#pragma once

#include "core/timer.h"
#include "cpu/x86_msr.h"
#include "cpu/x86_ops_call.h"

// Runs the instructions that identify the processor, reach its model-specific registers and
// counters, and make fast system calls. The handlers first test whether the instruction exists or
// is permitted, raise an invalid opcode or a general protection fault and return 1 if not, and
// otherwise do the work or pass it to a helper and return 0. Existence is settled in two places:
// x86_fill_misc leaves opcodes out of the maps that lack them, and some handlers also test a
// feature at run time, since models sharing a map can differ.
template <int B>
int opCPUID_h(uint32_t)
{
    if (!CPUID) {
        // Back to the start of the instruction, so that the invalid-opcode exception reports its
        // address and not that of the next one.
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    cpu_CPUID();
    x86_charge<B>(9);
    return 0;
}

// RDMSR and WRMSR share the feature test and the cost; WRITE selects the helper.
template <int B, bool WRITE>
int op_msr(uint32_t)
{
    if (!(cpu_features & CPU_FEATURE_MSR)) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    if (WRITE)
        cpu_WRMSR();
    else
        cpu_RDMSR();
    x86_charge<B>(9);
    return 0;
}

template <int B>
int opRDTSC_h(uint32_t)
{
    if (!(cpu_features & CPU_FEATURE_RDTSC)) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    // Bit 2 of CR4 (TSD) reserves the counter for CPL 0; while it is clear, any level may read it.
    if ((cr4 & 4) && xctl_cpl() != 0) {
        x86gpf("RDTSC when TSD set and CPL != 0", 0);
        return 1;
    }
    // Added in 64 bits before the split, so a carry reaches EDX: 0xFFFFFFFF + 1 gives EAX 0 and
    // EDX 1.
    const uint64_t v = tsc + tsc_read_offset;
    EAX = (uint32_t)v;
    EDX = (uint32_t)(v >> 32);
    x86_charge<B>(1);
    return 0;
}

template <int B>
int opRDPMC_h(uint32_t)
{
    // A counter index above 1 faults at every level. With a valid index, CR4 bit 8 (PCE), real
    // mode or CPL 0 is enough to pass.
    if (ECX > 1 || (!(cr4 & 0x100) && xctl_pe() && xctl_cpl() != 0)) {
        x86gpf("RDPMC not allowed", 0);
        return 1;
    }
    // Both counters read as zero; no events are counted here.
    EAX = EDX = 0;
    x86_charge<B>(1);
    return 0;
}

template <int B>
int opSYSENTER_h(uint32_t)
{
    // Selectors 0-3 are null, so a value above 3 means that a code segment has been set up. Real
    // mode faults as well.
    if (xctl_pe() && sysenter_cs > 3) {
        sysenter();
        // Execution continues at another address, so the current block must not run on.
        cpu_block_end = 1;
        return 0;
    }
    x86gpf(nullptr, 0);
    return 1;
}

template <int B>
int opSYSEXIT_h(uint32_t)
{
    // The same conditions as SYSENTER, written the other way round, plus CPL 0: only the kernel
    // may return this way.
    if (!xctl_pe() || sysenter_cs < 4 || xctl_cpl() != 0) {
        x86gpf(nullptr, 0);
        return 1;
    }
    sysexit();
    cpu_block_end = 1;
    return 0;
}

// The operand is decoded (its displacement consumed) but never touched.
template <int B, int AS>
int op_hintnop(uint32_t fetchdat)
{
    // The decode still matters, as it moves pc past the operand; a failed decode ends the handler
    // with 1.
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    return 0;
}

template <int B> inline constexpr x86_op_t opCPUID = &opCPUID_h<B>;
template <int B> inline constexpr x86_op_t opRDMSR = &op_msr<B, false>;
template <int B> inline constexpr x86_op_t opWRMSR = &op_msr<B, true>;
template <int B> inline constexpr x86_op_t opRDTSC = &opRDTSC_h<B>;
template <int B> inline constexpr x86_op_t opRDPMC = &opRDPMC_h<B>;
template <int B> inline constexpr x86_op_t opSYSENTER = &opSYSENTER_h<B>;
template <int B> inline constexpr x86_op_t opSYSEXIT = &opSYSEXIT_h<B>;
template <int B> inline constexpr x86_op_t opHINTNOP_a16 = &op_hintnop<B, 16>;
template <int B> inline constexpr x86_op_t opHINTNOP_a32 = &op_hintnop<B, 32>;

// Fills the four slots of op with the _a16 handler at the 16-bit-address slots and the
// _a32 handler at the others.
constexpr void x86_set_by_as(x86_desc_table_t &t, int op, x86_op_desc_t a16, x86_op_desc_t a32)
{
    x86_set4(t, op, a16, a16, a32, a32);
}

constexpr void x86_fill_misc(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    x86_set_all(t, 0xA2, X86_BOTH(opCPUID_h));
    // CPUID alone is placed in the 386 map, where opCPUID_h decides at run time; the rest needs a
    // later map.
    if (map == MAP_386_0F)
        return;
    x86_set_all(t, 0x30, X86_BOTH(op_msr, true));
    x86_set_all(t, 0x31, X86_BOTH(opRDTSC_h));
    x86_set_all(t, 0x32, X86_BOTH(op_msr, false));
    if (map == MAP_PENTIUMMMX_0F || map == MAP_C6X86MX_0F || map == MAP_PENTIUM2_0F)
        x86_set_all(t, 0x33, X86_BOTH(opRDPMC_h));
    if (map == MAP_PENTIUMPRO_0F || map == MAP_PENTIUM2_0F) {
        x86_set_all(t, 0x34, X86_BOTH(opSYSENTER_h));
        x86_set_all(t, 0x35, X86_BOTH(opSYSEXIT_h));
        for (int op = 0x18; op <= 0x1F; op++)
            x86_set_by_as(t, op, X86_BOTH_MODRM(op_hintnop, 16), X86_BOTH_MODRM(op_hintnop, 32));
    }
}
