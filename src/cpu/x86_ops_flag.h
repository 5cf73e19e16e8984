// Flag instructions (CMC, CLC, STC, CLD, STD, CLI, STI, SAHF, LAHF), PUSHF/PUSHFD, the
// three POPF forms and HLT, in both builds, with the IOPL, VME and PVI rules.
#pragma once

#include "core/pic.h"
#include "core/pending.h"
#include "cpu/x86_ops_call.h"

// Works on two words of state: cpu_state.flags holds the low 16 bits of EFLAGS and
// cpu_state.eflags the upper 16. Arithmetic flags may still be pending in the lazy record, so
// handlers that read or partly change them call flags_rebuild first, while the POPF forms replace
// them all and mark the record as stored in xctl_popf_done. CLI, STI and the PUSHF and POPF forms
// compare IOPL with the privilege level or test for V86 mode, then act on the real flag, on its
// virtual copy, or raise a general protection fault. x86_fill_flag enters the handlers in the
// one-byte maps.
enum : int { FLAGOP_CMC, FLAGOP_CLC, FLAGOP_STC, FLAGOP_CLD, FLAGOP_STD };

template <int B, int OP>
int op_flag_simple(uint32_t)
{
    // The direction flag is no arithmetic result and is not kept in the lazy record, so CLD and
    // STD can skip the rebuild that the carry operations need.
    if constexpr (OP == FLAGOP_CLD) {
        cpu_state.flags &= ~D_FLAG;
    } else if constexpr (OP == FLAGOP_STD) {
        cpu_state.flags |= D_FLAG;
    } else {
        flags_rebuild();
        if constexpr (OP == FLAGOP_CMC)
            cpu_state.flags ^= C_FLAG;
        else if constexpr (OP == FLAGOP_CLC)
            cpu_state.flags &= ~C_FLAG;
        else
            cpu_state.flags |= C_FLAG;
    }
    x86_charge<B>(2);
    x86_prefetch<B>(2, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// PE set and IOPL below CPL: the virtual interrupt flag instead, when the mode allows it.
inline bool xctl_if_sensitive() { return xctl_pe() && xctl_iopl() < xctl_cpl(); }
// CR4 bit 0 (VME) enables the virtual interrupt flag in V86 mode, bit 1 (PVI) in ordinary
// protected mode.
inline bool xctl_vif_allowed() { return xctl_vm() ? (cr4 & 1) != 0 : (cr4 & 2) != 0; }

template <int B>
int opCLI_h(uint32_t)
{
    if (!xctl_if_sensitive()) {
        cpu_state.flags &= ~I_FLAG;
    } else if (xctl_vif_allowed()) {
        cpu_state.eflags &= ~VIF_FLAG;
    } else {
        x86gpf(nullptr, 0);
        return 1;
    }
    x86_charge<B>(3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B>
int opSTI_h(uint32_t)
{
    if (!xctl_if_sensitive()) {
        // STI has a condition CLI lacks: with VIP set, an interrupt is already waiting for the
        // virtual flag to come on, so the code below faults to let the monitor deliver it.
        cpu_state.flags |= I_FLAG;
    } else if (xctl_vif_allowed() && !(cpu_state.eflags & VIP_FLAG)) {
        cpu_state.eflags |= VIF_FLAG;
    } else {
        x86gpf(nullptr, 0);
        return 1;
    }
    // The block end is deferred by a count instead of being set at once, because x86 recognises
    // interrupts only after the instruction that follows STI.
    cpu_end_block_after_ins = 2;
    x86_charge<B>(2);
    x86_prefetch<B>(2, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B>
int opSAHF_h(uint32_t)
{
    flags_rebuild();
    // 0xD5 picks SF, ZF, AF, PF and CF from AH, and bit 1 always reads as 1: AH = 0xFF gives a low
    // byte of 0xD7, AH = 0 gives 0x02. OF lies in the kept upper byte, so the rebuild has to come
    // first.
    cpu_state.flags = (uint16_t)((cpu_state.flags & 0xFF00) | (AH & 0xD5) | 2);
    codegen_flags_changed = 0; // the flags were replaced wholesale
    x86_charge<B>(3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B>
int opLAHF_h(uint32_t)
{
    flags_rebuild();
    AH = (uint8_t)cpu_state.flags;
    x86_charge<B>(3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B>
int opPUSHF_h(uint32_t)
{
    uint16_t img;
    if (xctl_vm() && xctl_iopl() != 3) {
        if (!(cr4 & 1)) {
            x86gpf(nullptr, 0);
            return 1;
        }
        flags_rebuild();
        // The V86 program is shown IOPL 3 and its virtual interrupt flag in the IF position.
        // 0x3200 sets both fields, while 0xCDFF clears them before 0x3000 puts IOPL back. Flags of
        // 0x0202 push as 0x3202 with VIF set and as 0x3002 with it clear.
        img = (cpu_state.eflags & VIF_FLAG) ? (uint16_t)(cpu_state.flags | 0x3200)
                                            : (uint16_t)((cpu_state.flags & 0xCDFF) | 0x3000);
    } else {
        flags_rebuild();
        img = cpu_state.flags;
    }
    x86_push<16>(img);
    x86_charge<B>(4);
    x86_prefetch<B>(4, 1, -1, 0, 0, 1, 0, 0);
    return cpu_state.abrt;
}

template <int B>
int opPUSHFD_h(uint32_t)
{
    if (xctl_vm() && xctl_iopl() != 3) {
        x86gpf(nullptr, 0);
        return 1;
    }
    flags_rebuild();
    // The mask selects the upper flags that may be shown: 0x04 is AC, 0x24 adds ID and 0x3C adds
    // VIF and VIP. RF and VM, bits 0 and 1, are in none of them, so the pushed image has both
    // clear.
    const uint16_t m = (cpu_CR4_mask & 1) ? 0x3C : (CPUID ? 0x24 : 0x04);
    x86_push<32>(((uint32_t)(cpu_state.eflags & m) << 16) | cpu_state.flags);
    x86_charge<B>(4);
    x86_prefetch<B>(4, 1, -1, 0, 0, 0, 1, 0);
    return cpu_state.abrt;
}

// The FLAGS word a POPF leaves in protected mode at CPL above 0.
inline uint16_t xctl_popf_user(uint16_t p)
{
    // Outside privilege level 0 IOPL always comes from the old flags, and IF does too when IOPL is
    // below CPL; no fault is raised for the attempt. At CPL 3 and IOPL 0, popping 0x3000 over
    // 0x0202 returns 0x0200: IF survives and IOPL stays 0.
    const uint16_t old = cpu_state.flags;
    if (xctl_iopl() < xctl_cpl())
        return (uint16_t)((p & 0x4DD5) | (old & 0x3200));
    return (uint16_t)((p & 0x4FD5) | (old & 0x3000));
}

template <int B>
inline int xctl_popf_done(int reads, int reads_l)
{
    // The popped value replaces the arithmetic flags outright. Without this mark a later rebuild
    // would overwrite them from the old lazy record, so callers must store cpu_state.flags before
    // coming here.
    cpu_state.flags_op = FLAGS_STORED;
    codegen_flags_changed = 0; // the flags were replaced wholesale
    cpu_pending_note();        // TF and IF may have come on
    x86_charge<B>(5);
    x86_prefetch<B>(5, 1, -1, reads, reads_l, 0, 0, 0);
    return 0;
}

template <int B>
int opPOPF_286_h(uint32_t)
{
    if (xctl_vm() && xctl_iopl() != 3) {
        x86gpf(nullptr, 0);
        return 1;
    }
    const uint16_t p = xctl_pop<16>();
    if (cpu_state.abrt)
        return 1;
    uint16_t f;
    if (xctl_pe())
        f = xctl_cpl() == 0 ? (uint16_t)(p & 0x7FD5) : xctl_popf_user(p);
    else
        f = (uint16_t)((p & 0x0FD5) | (cpu_state.flags & 0x7000));
    cpu_state.flags = (uint16_t)(f | 2);
    return xctl_popf_done<B>(1, 0);
}

template <int B>
int opPOPF_h(uint32_t)
{
    if (xctl_vm() && xctl_iopl() != 3) {
        if (!(cr4 & 1)) {
            x86gpf(nullptr, 0);
            return 1;
        }
        // The image can be judged only once it is popped, so ESP is saved to make the instruction
        // restartable if it then faults.
        const uint32_t old_esp = ESP;
        const uint16_t p = xctl_pop<16>();
        if (cpu_state.abrt) {
            ESP = old_esp;
            return 1;
        }
        // Two images need the monitor: one that sets TF, and one that enables interrupts while VIP
        // says one is waiting. ESP goes back before the fault is raised.
        if ((p & T_FLAG) || ((cpu_state.eflags & VIP_FLAG) && (p & I_FLAG))) {
            ESP = old_esp;
            x86gpf(nullptr, 0);
            return 1;
        }
        // The popped IF goes to VIF only. The real IF and IOPL are kept by the 0x3200 mask below.
        if (p & I_FLAG)
            cpu_state.eflags |= VIF_FLAG;
        else
            cpu_state.eflags &= ~VIF_FLAG;
        cpu_state.flags = (uint16_t)((p & 0x4DD5) | (cpu_state.flags & 0x3200) | 2);
        return xctl_popf_done<B>(1, 0);
    }
    const uint16_t p = xctl_pop<16>();
    if (cpu_state.abrt)
        return 1;
    // Real mode uses the same full mask as privilege level 0, so IOPL and NT can be loaded there,
    // unlike in the 286 form.
    const uint16_t f = (xctl_pe() && xctl_cpl() > 0) ? xctl_popf_user(p) : (uint16_t)(p & 0x7FD5);
    cpu_state.flags = (uint16_t)(f | 2);
    return xctl_popf_done<B>(1, 0);
}

template <int B>
int opPOPFD_h(uint32_t)
{
    if (xctl_vm() && xctl_iopl() != 3) {
        x86gpf(nullptr, 0);
        return 1;
    }
    const uint32_t p = xctl_pop<32>();
    if (cpu_state.abrt)
        return 1;
    const uint16_t lo = (uint16_t)p;
    const uint16_t f = (xctl_pe() && xctl_cpl() > 0) ? xctl_popf_user(lo) : (uint16_t)(lo & 0x7FD5);
    cpu_state.flags = (uint16_t)(f | 2);
    // RF and VM are carried over from the current state and never taken from the image, so POPFD
    // cannot enter or leave V86 mode. Before the 486 no other upper flag is loaded.
    uint16_t q = (uint16_t)(is486 ? (p >> 16) & 0x3C : 0) | (cpu_state.eflags & (RF_FLAG | VM_FLAG));
    // Without VME support 0x27 strips VIF and VIP, and without CPUID 0x07 strips ID as well.
    if (!(cpu_CR4_mask & 1))
        q &= CPUID ? 0x27 : 0x07;
    cpu_state.eflags = q;
    return xctl_popf_done<B>(0, 1);
}

template <int B>
int opHLT_h(uint32_t)
{
    // HLT is privileged: in protected mode it needs CPL 0, and V86 mode is refused outright.
    if (xctl_pe() && (xctl_cpl() != 0 || xctl_vm())) {
        x86gpf(nullptr, 0);
        return 1;
    }
    if ((cpu_state.flags & I_FLAG) && pic_intpending) {
        x86_charge<B>(5);
    } else {
        // Wait: run the HLT again until an interrupt is pending.
        cpu_state.pc--;
        // Time must still pass while halted, so the cycles are subtracted directly and in both
        // builds. Stepping pc back over the one-byte opcode makes the same HLT run next.
        cpu_state.cycles -= 100;
    }
    x86_prefetch<B>(100, 1, -1, 0, 0, 0, 0, 0);
    cpu_block_end = 1;
    return 0;
}

template <int B> inline constexpr x86_op_t opCMC = &op_flag_simple<B, FLAGOP_CMC>;
template <int B> inline constexpr x86_op_t opCLC = &op_flag_simple<B, FLAGOP_CLC>;
template <int B> inline constexpr x86_op_t opSTC = &op_flag_simple<B, FLAGOP_STC>;
template <int B> inline constexpr x86_op_t opCLD = &op_flag_simple<B, FLAGOP_CLD>;
template <int B> inline constexpr x86_op_t opSTD = &op_flag_simple<B, FLAGOP_STD>;
template <int B> inline constexpr x86_op_t opCLI = &opCLI_h<B>;
template <int B> inline constexpr x86_op_t opSTI = &opSTI_h<B>;
template <int B> inline constexpr x86_op_t opSAHF = &opSAHF_h<B>;
template <int B> inline constexpr x86_op_t opLAHF = &opLAHF_h<B>;
template <int B> inline constexpr x86_op_t opPUSHF = &opPUSHF_h<B>;
template <int B> inline constexpr x86_op_t opPUSHFD = &opPUSHFD_h<B>;
template <int B> inline constexpr x86_op_t opPOPF_286 = &opPOPF_286_h<B>;
template <int B> inline constexpr x86_op_t opPOPF = &opPOPF_h<B>;
template <int B> inline constexpr x86_op_t opPOPFD = &opPOPFD_h<B>;
template <int B> inline constexpr x86_op_t opHLT = &opHLT_h<B>;

constexpr void x86_fill_flag(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_set_all(t, 0xF5, X86_BOTH(op_flag_simple, FLAGOP_CMC));
    x86_set_all(t, 0xF8, X86_BOTH(op_flag_simple, FLAGOP_CLC));
    x86_set_all(t, 0xF9, X86_BOTH(op_flag_simple, FLAGOP_STC));
    x86_set_all(t, 0xFC, X86_BOTH(op_flag_simple, FLAGOP_CLD));
    x86_set_all(t, 0xFD, X86_BOTH(op_flag_simple, FLAGOP_STD));
    x86_set_all(t, 0xFA, X86_BOTH(opCLI_h));
    x86_set_all(t, 0xFB, X86_BOTH(opSTI_h));
    x86_set_all(t, 0x9E, X86_BOTH(opSAHF_h));
    x86_set_all(t, 0x9F, X86_BOTH(opLAHF_h));
    x86_set_all(t, 0xF4, X86_BOTH(opHLT_h));
    // The 286 map has only the 16-bit PUSHF and its own POPF, which treats IOPL and NT differently
    // in real mode.
    if (map == MAP_286) {
        x86_set_all(t, 0x9C, X86_BOTH(opPUSHF_h));
        x86_set_all(t, 0x9D, X86_BOTH(opPOPF_286_h));
        return;
    }
    // Operand size picks the word or dword form; the pair repeats because address size has no
    // effect on a stack operation without a ModRM operand.
    x86_set4(t, 0x9C, X86_BOTH(opPUSHF_h), X86_BOTH(opPUSHFD_h), X86_BOTH(opPUSHF_h), X86_BOTH(opPUSHFD_h));
    x86_set4(t, 0x9D, X86_BOTH(opPOPF_h), X86_BOTH(opPOPFD_h), X86_BOTH(opPOPF_h), X86_BOTH(opPOPFD_h));
}
