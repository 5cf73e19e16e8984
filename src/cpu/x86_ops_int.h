// Software interrupts (INT 3, INT n, INTO, INT 1), the three IRET forms and BOUND, in both
// builds. Delivery is the fault code's (x86_int_sw, x86_int_sw_rm, x86_int, pmodeint);
// the protected-mode return is pmodeiret.
#pragma once

#include "cpu/x86_ops_call.h"
#include "core/pending.h"

// Virtual-8086 mode below IOPL 3: the IOPL-sensitive case.
inline bool xctl_v86_sensitive() { return xctl_pe() && xctl_vm() && xctl_iopl() != 3; }

// INT 3 and INT 1 (both IOPL-sensitive in V86 mode).
template <int B, int VEC>
int op_int_fixed(uint32_t)
{
    if (xctl_v86_sensitive()) {
        x86gpf(nullptr, 0);
        return 1;
    }
    // The cycle counter runs down, so start minus its later value is what delivery and the charge
    // together consumed.
    const int start = cpu_state.cycles;
    x86_int_sw(VEC);
    x86_charge<B>(is486 ? 44 : 59);
    x86_prefetch<B>(start - cpu_state.cycles, 1, -1, 0, 0, 0, 0, 0);
    return 1;
}

template <int B>
int opINT_h(uint32_t fetchdat)
{
    const int start = cpu_state.cycles;
    // Steps over the vector byte before delivery, so that pc already addresses the next
    // instruction when the interrupt is taken.
    cpu_state.pc++;
    const int n = fetchdat & 0xFF;
    if (!xctl_v86_sensitive()) {
        x86_int_sw(n);
    } else {
        // CR4 bit 0 is VME. Without it, INT n in this mode goes to the monitor as #GP(0).
        if (!(cr4 & 1)) {
            x86gpf_expected(nullptr, 0);
            return 1;
        }
        // VME: the redirection bitmap sits in the 32 bytes below the I/O map base.
        cpl_override = 1;
        // Offset 102 (66h) of a 32-bit TSS holds the I/O map base. cpl_override is raised just for
        // the TSS read and dropped before the abort test, so the fault path cannot leave it set.
        const uint16_t map = readmemwl(tr.base + 102);
        cpl_override = 0;
        if (cpu_state.abrt)
            return 1;
        // One bit per vector: with map = 136 and n = 21h, off = 136 - 32 + 4 = 108 and the bit
        // tested is 1. A map below 32 wraps to a high offset, which the limit test refuses unless
        // the TSS reaches that far.
        const uint16_t off = (uint16_t)(map - 32 + (n >> 3));
        if (off > tr.limit) {
            x86gpf_expected(nullptr, 0);
            return 1;
        }
        cpl_override = 1;
        const uint8_t bits = readmembl(tr.base + off);
        cpl_override = 0;
        if (cpu_state.abrt)
            return 1;
        // A set bit sends the interrupt to the monitor as #GP(0); a clear bit lets x86_int_sw_rm
        // deliver it inside the V86 task.
        if (bits & (1 << (n & 7))) {
            x86gpf_expected(nullptr, 0);
            return 1;
        }
        x86_int_sw_rm(n);
    }
    x86_prefetch<B>(start - cpu_state.cycles, 2, -1, 0, 0, 0, 0, 0);
    return 1;
}

template <int B>
int opINTO_h(uint32_t)
{
    if (xctl_v86_sensitive()) {
        x86gpf(nullptr, 0);
        return 1;
    }
    if (!VF_SET()) {
        x86_charge<B>(3);
        x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
        return 0;
    }
    const int start = cpu_state.cycles;
    // oldpc otherwise marks the start of the current instruction, as BOUND relies on when it
    // rewinds; here it is moved past INTO before delivery.
    cpu_state.oldpc = cpu_state.pc;
    x86_int_sw(4);
    x86_prefetch<B>(start - cpu_state.cycles, 1, -1, 0, 0, 0, 0, 0);
    return 1;
}

// The end every IRET form reaches, a faulted protected-mode return included.
template <int B, bool IS32>
inline int xctl_iret_tail(int start)
{
    // The returned flags were written straight into cpu_state.flags, so the lazy record must be
    // dropped or a stale result would override them.
    cpu_state.flags_op = FLAGS_STORED;
    nmi_enable = 1;
    cpu_pending_note(); // the returned TF and IF, the NMI enable
    cpu_block_end = 1;
    x86_prefetch<B>(start - cpu_state.cycles, 1, -1, IS32 ? 0 : 2, IS32 ? 2 : 0, 0, 0, 0);
    x86_flush_queue<B>();
    // Hands back the abort state, so a fault inside pmodeiret is still reported to the caller
    // after the common cleanup.
    return cpu_state.abrt;
}

template <int B, bool IS32>
inline int xctl_iret_pmode(int start)
{
    optype = 3;
    pmodeiret(IS32 ? 1 : 0);
    optype = 0;
    return xctl_iret_tail<B, IS32>(start);
}

// Real-mode IP, CS, FLAGS of a 16-bit IRET; false when a read faulted.
inline bool xctl_iret_pop16(uint16_t &ip, uint16_t &cs, uint16_t &fl)
{
    // The three reads share one abort test at the end; on false the outputs must not be used. The
    // stack pointer is untouched, so the instruction can be restarted.
    ip = readmemwl(x86_stack_addr(0));
    cs = readmemwl(x86_stack_addr(2));
    fl = readmemwl(x86_stack_addr(4));
    return !cpu_state.abrt;
}

// KIND 0: the 286 form; 1: the 16-bit form of the 386 and later.
template <int B, int KIND>
int op_iret16(uint32_t)
{
    const int start = cpu_state.cycles;
    if (xctl_pe()) {
        if (xctl_vm() && xctl_iopl() != 3) {
            if (KIND == 0) {
                x86gpf(nullptr, 0);
                return 1;
            }
            if (!(cr4 & 1)) {
                x86gpf_expected(nullptr, 0);
                return 1;
            }
            // VME: IOPL, IF and TF stay; IF of the image goes to VIF.
            const uint32_t ss = cpu_state.seg_ss.base;
            // Offsets wrap within 64K: with SP = FFFEh, IP comes from FFFEh, CS from 0000h and
            // FLAGS from 0002h.
            const uint16_t ip = readmemwl(ss + SP);
            const uint16_t cs = readmemwl(ss + ((SP + 2) & 0xFFFF));
            const uint16_t img = readmemwl(ss + ((SP + 4) & 0xFFFF));
            if (cpu_state.abrt)
                return 1;
            // Refused when the image would set TF, or would enable interrupts while VIP says one
            // is waiting. This precedes the SP update, so the monitor sees the original stack.
            if ((img & T_FLAG) || ((cpu_state.eflags & VIP_FLAG) && (img & I_FLAG))) {
                x86gpf(nullptr, 0);
                return 1;
            }
            SP += 6;
            if (img & I_FLAG)
                cpu_state.eflags |= VIF_FLAG;
            else
                cpu_state.eflags &= ~VIF_FLAG;
            // 4CD5h takes NT, OF, DF, SF, ZF, AF, PF and CF from the image; 3300h keeps the
            // current IOPL, IF and TF. An image of 0202h thus sets VIF but leaves the real IF as
            // it was. Bit 1 is forced on.
            cpu_state.flags = (uint16_t)((img & 0x4CD5) | (cpu_state.flags & 0x3300) | 2);
            loadcs(cs);
            cpu_state.pc = ip;
            cpu_state.cycles -= timing_iret_rm;
            return xctl_iret_tail<B, false>(start);
        }
        return xctl_iret_pmode<B, false>(start);
    }
    uint16_t ip, cs, fl;
    if (!xctl_iret_pop16(ip, cs, fl))
        return 1;
    cpu_state.pc = ip;
    if constexpr (KIND == 0) {
        // NT and IOPL survive from the current flags. With a 16-bit stack the image's top four
        // bits are dropped: F246h contributes only 0246h.
        const uint16_t keep = cpu_state.flags & 0x7000;
        cpu_state.flags = (uint16_t)(keep | (fl & (stack32 ? 0xFFD5 : 0x0FD5)) | 2);
    } else {
        cpu_state.flags = (uint16_t)((fl & 0xFFD5) | 2);
    }
    x86_sp_add(6);
    loadcs(cs);
    cpu_state.cycles -= timing_iret_rm;
    return xctl_iret_tail<B, false>(start);
}

template <int B>
int opIRETD_h(uint32_t)
{
    const int start = cpu_state.cycles;
    if (xctl_pe()) {
        // Unlike the 16-bit form, this one has no VME path: it faults here whatever CR4 holds.
        if (xctl_vm() && xctl_iopl() != 3) {
            x86gpf_expected(nullptr, 0);
            return 1;
        }
        return xctl_iret_pmode<B, true>(start);
    }
    // The frame is three doublewords. CS uses only the low word of its slot, and the flags image
    // is read as two halves: 00040246h gives fl = 0246h and efl = 0004h.
    const uint32_t ip = readmemll(x86_stack_addr(0));
    const uint16_t cs = readmemwl(x86_stack_addr(4));
    const uint16_t fl = readmemwl(x86_stack_addr(8));
    const uint16_t efl = readmemwl(x86_stack_addr(10));
    if (cpu_state.abrt)
        return 1;
    cpu_state.pc = ip;
    cpu_state.flags = (uint16_t)((fl & 0xFFD5) | 2);
    cpu_state.eflags = efl;
    x86_sp_add(12);
    loadcs(cs);
    cpu_state.cycles -= timing_iret_rm;
    return xctl_iret_tail<B, true>(start);
}

template <int B, int SZ, int AS>
int op_bound(uint32_t fetchdat)
{
    if constexpr (B == BUILD_INTERP) {
        // The register form is refused before any displacement is read.
        if (((fetchdat >> 6) & 3) == 3) {
            cpu_state.pc = cpu_state.oldpc;
            x86illegal();
            return 0;
        }
    } else if (cpu_state.mod == 3) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 0;
    }
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // The limit test spans both bounds, 4 bytes for words and 8 for doublewords, before either is
    // read.
    if (!x86_seg_check_read() || !x86_ea_limit(2 * (SZ / 8)))
        return 1;
    using S = std::conditional_t<SZ == 16, int16_t, int32_t>;
    const S lo = (S)x86_read_ea<SZ>();
    const S hi = (S)x86_readmem<SZ>(easeg + cpu_state.eaaddr + SZ / 8);
    if (cpu_state.abrt)
        return 1;
    const S v = (S)getr<SZ>(cpu_state.reg);
    // Both bounds are inclusive and signed: with lo = 0 and hi = 9, an index of 9 passes, while 10
    // and FFFFh (-1 as a word) raise interrupt 5.
    if (v < lo || v > hi) {
        x86_int(5);
        return 1;
    }
    x86_charge<B>(is486 ? 7 : 10);
    x86_prefetch<B>(is486 ? 7 : 10, 2, (int)fetchdat, SZ == 16 ? 2 : 1, SZ == 16 ? 0 : 1, 0, 0, AS == 32);
    return 0;
}

template <int B> inline constexpr x86_op_t opINT3 = &op_int_fixed<B, 3>;
template <int B> inline constexpr x86_op_t opINT1 = &op_int_fixed<B, 1>;
template <int B> inline constexpr x86_op_t opINT = &opINT_h<B>;
template <int B> inline constexpr x86_op_t opINTO = &opINTO_h<B>;
template <int B> inline constexpr x86_op_t opIRET_286 = &op_iret16<B, 0>;
template <int B> inline constexpr x86_op_t opIRET = &op_iret16<B, 1>;
template <int B> inline constexpr x86_op_t opIRETD = &opIRETD_h<B>;
template <int B> inline constexpr x86_op_t opBOUND_w_a16 = &op_bound<B, 16, 16>;
template <int B> inline constexpr x86_op_t opBOUND_l_a16 = &op_bound<B, 32, 16>;
template <int B> inline constexpr x86_op_t opBOUND_w_a32 = &op_bound<B, 16, 32>;
template <int B> inline constexpr x86_op_t opBOUND_l_a32 = &op_bound<B, 32, 32>;

constexpr void x86_fill_int(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_set_all(t, 0xCC, X86_BOTH(op_int_fixed, 3));
    x86_set_all(t, 0xCD, X86_BOTH(opINT_h));
    x86_set_all(t, 0xCE, X86_BOTH(opINTO_h));
    if (map == MAP_286) {
        x86_set_all(t, 0xCF, X86_BOTH(op_iret16, 0));
        x86_set_all(t, 0x62, X86_BOTH_MODRM(op_bound, 16, 16));
        return;
    }
    x86_set_all(t, 0xF1, X86_BOTH(op_int_fixed, 1));
    // Only operand size selects the IRET form, so the pair repeats for both address sizes.
    x86_set4(t, 0xCF, X86_BOTH(op_iret16, 1), X86_BOTH(opIRETD_h), X86_BOTH(op_iret16, 1), X86_BOTH(opIRETD_h));
    x86_set4(t, 0x62, X86_BOTH_MODRM(op_bound, 16, 16), X86_BOTH_MODRM(op_bound, 32, 16),
             X86_BOTH_MODRM(op_bound, 16, 32), X86_BOTH_MODRM(op_bound, 32, 32));
}
