// Descriptor-table instructions: the 0F 00 group (SLDT, STR, LLDT, LTR, VERR, VERW), the
// 0F 01 group (SGDT, SIDT, LGDT, LIDT, SMSW, LMSW, INVLPG), LAR, LSL and ARPL, in both
// builds. Refused privileged loads are logged through the rate-limited guest log.
#pragma once

#include "core/log.h"
#include "cpu/x86_ops_call.h"

// 0F 00, LAR, LSL and ARPL exist only in protected mode outside V86 mode.
inline bool xctl_pm_only()
{
    // Callers make this test before they decode the ModRM byte, so outside protected mode no
    // operand is touched. On false the exception has been raised and the handler has only to
    // return 1.
    if (xctl_pe() && !xctl_vm())
        return true;
    // Vector 6 is the invalid-opcode exception.
    x86_int(6);
    return false;
}

// PE set and (CPL above 0 or V86 mode): the privileged loads refuse with #GP(0) and a
// line in the rate-limited guest log (the format is its key, so each text is a literal).
#define XCTL_PRIV_REFUSED(msg) \
    (xctl_pe() && (xctl_cpl() != 0 || xctl_vm()) ? (pclog_limited(msg), x86gpf(nullptr, 0), true) : false)

// For forms that turn out invalid after decoding. The pc is put back first because x86_modrm may
// have moved it past a displacement; the result can be returned directly from a handler.
inline int xctl_invalid()
{
    cpu_state.pc = cpu_state.oldpc;
    x86illegal();
    return 1;
}

// CR0 as MOV from CR0 and SMSW read it: ET (bit 4) is fixed on a 486 or later.
inline uint32_t xctl_cr0_read() { return cpu_state.CR0 | (is486 ? 0x10 : 0); }

// The 16-bit r/m operand (register low word or memory word); false on a fault.
inline bool xctl_rm16_read(uint16_t &v)
{
    // x86_read_rm delivers into a 32-bit variable, so the word passes through a temporary, and v
    // stays unassigned on a fault.
    uint32_t w;
    if (!x86_read_rm<16>(w))
        return false;
    v = (uint16_t)w;
    return true;
}
// Counterpart of xctl_rm16_read. A register destination keeps its upper half and cannot fault; a
// memory destination gives false if the segment test or the store faults.
inline bool xctl_rm16_write(uint16_t v)
{
    if (cpu_state.mod == 3) {
        cpu_state.regs[cpu_state.rm].w = v;
        return true;
    }
    if (!x86_seg_check_write())
        return false;
    x86_write_ea<16>(v);
    return !cpu_state.abrt;
}

// Changes ZF alone in cpu_state.flags. The caller must have run flags_rebuild before, so that the
// other flags there are current.
inline void xctl_set_zf(bool z)
{
    if (z)
        cpu_state.flags |= Z_FLAG;
    else
        cpu_state.flags &= ~Z_FLAG;
}

// ---------------------------------------------------------------------------
// 0F 00

template <int B>
int op0F00_common(uint32_t fetchdat, int ea32)
{
    // Also serves as the count of operand memory accesses in the prefetch accounting.
    const int m = cpu_state.mod != 3;
    const int reg = (fetchdat >> 3) & 7;
    switch (reg) {
    case 0:
    case 1:
        // SLDT (0) and STR (1) store only the visible selector and need no privilege.
        if (!xctl_rm16_write(reg ? tr.seg : ldt.seg))
            return 1;
        x86_charge<B>(4);
        x86_prefetch<B>(4, 2, (int)fetchdat, 0, 0, m, 0, ea32);
        return 0;
    case 2:
    case 3: {
        // LLDT (2) and LTR (3) are refused before the operand is read, so an unprivileged guest
        // gets #GP(0) and not a fault from the operand.
        if (reg == 2 ? XCTL_PRIV_REFUSED("Invalid LLDT!\n") : XCTL_PRIV_REFUSED("Invalid LTR!\n"))
            return 1;
        uint16_t sel;
        if (!xctl_rm16_read(sel))
            return 1;
        // Always the GDT entry: TI, null selector, limit, type and presence are not examined.
        const uint32_t d = gdt.base + (sel & 0xFFF8);
        // The eight descriptor bytes are gathered in locals: limit in bytes 0 and 1, base in 2 to
        // 4 and 7, access rights in 5, and the upper limit bits with the flags in 6.
        const uint16_t w0 = readmemwl(d);
        (void)readmembl(d + 6);
        const uint16_t w2 = readmemwl(d + 2);
        const uint8_t b4 = readmembl(d + 4);
        const uint8_t b7 = readmembl(d + 7);
        uint8_t b5 = readmembl(d + 5);
        const uint8_t b6 = readmembl(d + 6);
        // One test covers all the reads, and it comes before ldt or tr changes, so a fault leaves
        // the old register in force.
        if (cpu_state.abrt)
            return 1;
        x86seg_t *s = reg == 2 ? &ldt : &tr;
        // LTR marks the task busy in guest memory before tr is loaded: access byte 89h becomes
        // 8Bh. If that write faults, tr still holds the previous task.
        if (reg == 3) {
            b5 |= 2; // busy
            writemembl(d + 5, b5);
            if (cpu_state.abrt)
                return 1;
        }
        s->seg = sel;
        // The 20-bit limit is kept unscaled in limit_raw, while limit is scaled below when the
        // granularity bit is set. With b6 = 8Fh and w0 = FFFFh, limit_raw is FFFFFh and limit
        // becomes FFFFFFFFh.
        s->limit_raw = s->limit = ((uint32_t)(b6 & 0x0F) << 16) | w0;
        s->access = b5;
        s->access_high = b6;
        if (b6 & 0x80)
            s->limit = (s->limit << 12) | 0xFFF;
        // The base is scattered over the descriptor: w2 = 5678h, b4 = 34h and b7 = 12h make
        // 12345678h.
        s->base = w2 | ((uint32_t)b4 << 16) | ((uint32_t)b7 << 24);
        x86_charge<B>(20);
        x86_prefetch<B>(20, 2, (int)fetchdat, m, 2, 0, 0, ea32);
        return 0;
    }
    case 4:
    case 5: {
        uint16_t sel;
        if (!xctl_rm16_read(sel))
            return 1;
        // The rebuild must come first, or a later one could overwrite the cleared ZF.
        flags_rebuild();
        cpu_state.flags &= ~Z_FLAG;
        // The mask drops the two RPL bits, so selectors 0 to 3 are null and end with ZF clear.
        // Selector 4 is not null: it names entry 0 of the LDT.
        if (!(sel & 0xFFFC))
            return 0;
        // Bit 2 of the selector (TI) chooses the table.
        const x86seg_t &tab = (sel & 4) ? ldt : gdt;
        // The override covers just the read of the table and is taken back before the abort test,
        // so the early return cannot leave it set.
        cpl_override = 1;
        const uint16_t w = readmemwl(tab.base + (sel & 0xFFF8) + 4);
        cpl_override = 0;
        if (cpu_state.abrt)
            return 1;
        const bool in_limit = (uint32_t)(sel & 0xFFF8) < tab.limit;
        // The word at offset 4 has the access byte in its upper half, which puts DPL in bits 13
        // and 14 and the code-or-data bit at 1000h.
        const int dpl = (w >> 13) & 3, rpl = sel & 3, cpl = xctl_cpl();
        bool ok;
        // VERR turns down system descriptors and execute-only code (0800h without 0200h), and
        // conforming code (0C00h) skips the DPL comparison. With w = FA00h the segment is
        // readable, nonconforming code of DPL 3, so it passes at any CPL and RPL. VERW wants
        // writable data, 0200h without 0800h, and always compares DPL.
        if (reg == 4)
            ok = in_limit && (w & 0x1000) && (w & 0x0A00) != 0x0800 &&
                 ((w & 0x0C00) == 0x0C00 || (dpl >= cpl && dpl >= rpl));
        else
            ok = (w & 0x0A00) == 0x0200 && in_limit && (w & 0x1000) && dpl >= rpl && dpl >= cpl;
        xctl_set_zf(ok);
        x86_charge<B>(20);
        // The descriptor word is one read, and a memory operand adds another.
        x86_prefetch<B>(20, 2, (int)fetchdat, 1 + m, 0, 0, 0, ea32);
        return 0;
    }
    default:
        pclog_limited("Bad 0F 00 opcode %02X\n", fetchdat & 0x38);
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return cpu_state.abrt;
    }
}

// The mode test precedes the decode, so in real or V86 mode the group is an invalid opcode
// whatever its operand. The address size matters only for the decode and the prefetch accounting.
template <int B, int AS>
int op0F00(uint32_t fetchdat)
{
    if (!xctl_pm_only())
        return 1;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    return op0F00_common<B>(fetchdat, AS == 32);
}

// ---------------------------------------------------------------------------
// 0F 01

template <int B>
int op0F01_common(uint32_t fetchdat, int is32, int is286, int ea32)
{
    const int m = cpu_state.mod != 3;
    const int reg = (fetchdat >> 3) & 7;
    switch (reg) {
    case 0:
    case 1: {
        // The register forms have no table address: invalid opcode rather than a stale one.
        if (!m)
            return xctl_invalid();
        // The operand is a 2-byte limit followed by a 4-byte base, and all 6 bytes are tested
        // against the segment limit before the first is written.
        if (!x86_seg_check_write() || !x86_ea_limit(6))
            return 1;
        const x86seg_t &tab = reg ? idt : gdt;
        x86_write_ea<16>((uint16_t)tab.limit);
        // The 286 form stores the unused top byte as ones: base 012345h is written as FF012345h.
        writememll(easeg + cpu_state.eaaddr + 2, is286 ? (tab.base | 0xFF000000) : tab.base);
        if (cpu_state.abrt)
            return 1;
        x86_charge<B>(7);
        x86_prefetch<B>(7, 2, (int)fetchdat, 0, 0, 1, 1, ea32);
        return 0;
    }
    case 2:
    case 3: {
        // Privilege is tested ahead of the operand form, so an unprivileged register form gives
        // #GP(0) and not an invalid opcode.
        if (reg == 2 ? XCTL_PRIV_REFUSED("Invalid LGDT!\n") : XCTL_PRIV_REFUSED("Invalid LIDT!\n"))
            return 1;
        if (!m)
            return xctl_invalid();
        if (!x86_seg_check_read() || !x86_ea_limit(6))
            return 1;
        // Limit and base are both read before the table register changes. A fault on the second
        // read therefore cannot leave a new limit beside an old base.
        const uint16_t lim = x86_read_ea<16>();
        const uint32_t base = readmemll(easeg + cpu_state.eaaddr + 2);
        if (cpu_state.abrt)
            return 1;
        x86seg_t &tab = reg == 2 ? gdt : idt;
        tab.limit = lim;
        // With a 16-bit operand size only 24 base bits are loaded: 12345678h becomes 345678h.
        tab.base = is32 ? base : base & 0xFFFFFF;
        x86_charge<B>(11);
        x86_prefetch<B>(11, 2, (int)fetchdat, 1, 1, 0, 0, ea32);
        return 0;
    }
    case 4: {
        // The low word of CR0 as MOV reads it (the 286 reads its unused MSW bits as ones); a
        // 32-bit register destination takes all of CR0.
        const uint32_t cr0 = is386 ? xctl_cr0_read() : (cpu_state.CR0 | 0xFFF0);
        // A memory destination gets a word even with a 32-bit operand size.
        if (is32 && !m)
            cpu_state.regs[cpu_state.rm].l = cr0;
        else if (!xctl_rm16_write((uint16_t)cr0))
            return 1;
        x86_charge<B>(2);
        x86_prefetch<B>(2, 2, (int)fetchdat, 0, 0, m, 0, ea32);
        return 0;
    }
    case 6: {
        if (XCTL_PRIV_REFUSED("LMSW - ring not zero!\n"))
            return 1;
        uint16_t v;
        if (!xctl_rm16_read(v))
            return 1;
        v |= (uint16_t)(cpu_state.CR0 & CR0_PE); // LMSW never clears PE
        // From the 386 on, the upper half and ET (bit 4) are kept and the rest of the low word is
        // replaced: CR0 = 11h with operand 8 gives v = 9 and then CR0 = 19h. On the 286 only the
        // four low bits of the operand count.
        if (is386)
            cpu_state.CR0 = (cpu_state.CR0 & 0xFFFF0010) | (v & ~0x10u);
        else
            cpu_state.CR0 = (cpu_state.CR0 & 0xFFFF0000) | (v & 0x000F);
        // LMSW can switch on protected mode, so the status bit has to follow PE here as it does
        // after a MOV to CR0.
        if (cpu_state.CR0 & CR0_PE)
            cpu_cur_status |= CPU_STATUS_PMODE;
        else
            cpu_cur_status &= ~CPU_STATUS_PMODE;
        x86_prefetch<B>(2, 2, (int)fetchdat, 0, 0, m, 0, ea32);
        return 0;
    }
    case 7:
        // INVLPG exists from the 486 on; on older CPUs the case falls through to the invalid
        // opcode.
        if (is486) {
            if (XCTL_PRIV_REFUSED("Invalid INVLPG!\n"))
                return 1;
            if (!m)
                return xctl_invalid();
            if (!x86_seg_check_read())
                return 1;
            // The operand is only an address: its segment base plus offset is handed to the MMU,
            // and no guest data is read.
            mmu_invalidate(easeg + cpu_state.eaaddr);
            x86_charge<B>(12);
            x86_prefetch<B>(12, 2, (int)fetchdat, 0, 0, 0, 0, ea32);
            return 0;
        }
        [[fallthrough]];
    default:
        pclog_limited("Bad 0F 01 opcode %02X\n", fetchdat & 0x38);
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return cpu_state.abrt;
    }
}

// SZ, AS and IS286 become run-time arguments, so one common body serves all variants. IS286
// matters only for the base that SGDT and SIDT store.
template <int B, int SZ, int AS, bool IS286>
int op0F01(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    return op0F01_common<B>(fetchdat, SZ == 32, IS286, AS == 32);
}

// ---------------------------------------------------------------------------
// LAR, LSL

template <bool LSL>
constexpr bool xctl_lar_lsl_type_ok(int type)
{
    // System types only; code and data segments never get here. LSL takes types that have a limit,
    // such as the LDT (2) and the TSS types 1, 3, 9 and Bh. Gates have none, so a call gate of
    // type Ch passes for LAR but not for LSL.
    if (LSL)
        return type == 1 || type == 2 || type == 3 || type == 8 || type == 9 || type == 0xB;
    return !(type == 0 || type == 8 || type == 0xA || type == 0xD);
}

template <int B, bool LSL, int SZ, int AS>
int op_lar_lsl(uint32_t fetchdat)
{
    if (!xctl_pm_only())
        return 1;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // The destination number is taken from the ModRM byte again in this build, as setr at the end
    // depends on it.
    if constexpr (B == BUILD_DYN)
        cpu_state.reg = (int8_t)((fetchdat >> 3) & 7);
    uint16_t sel;
    if (!xctl_rm16_read(sel))
        return 1;
    flags_rebuild();
    // ZF is cleared before any selector test, so each path that rejects the selector reports
    // failure by simply not setting it.
    cpu_state.flags &= ~Z_FLAG;
    if (!(sel & 0xFFFC))
        return 0;
    const x86seg_t &tab = (sel & 4) ? ldt : gdt;
    const uint32_t d = tab.base + (sel & 0xFFF8);
    uint16_t w = 0;
    bool ok = false;
    // A selector beyond the table is not read at all: ok stays false, ZF stays clear and the
    // destination keeps its value.
    if ((uint32_t)(sel & 0xFFF8) < tab.limit) {
        cpl_override = 1;
        w = readmemwl(d + 4);
        cpl_override = 0;
        if (cpu_state.abrt)
            return 1;
        // Code and data descriptors (bit 1000h) qualify at once; system ones depend on their type.
        ok = (w & 0x1000) || xctl_lar_lsl_type_ok<LSL>((w >> 8) & 0xF);
        // Conforming code is open to every privilege level, so it skips the comparison. Access
        // byte 9Eh gives 1C00h and is exempt; 9Ah gives 1800h, so with DPL 0 it is refused at CPL
        // 3.
        if ((w & 0x1C00) != 0x1C00) {
            const int dpl = (w >> 13) & 3;
            ok = ok && dpl >= (sel & 3) && dpl >= xctl_cpl();
        }
    }
    if (ok) {
        cpu_state.flags |= Z_FLAG;
        cpl_override = 1;
        uint32_t r;
        if constexpr (!LSL) {
            // LAR returns the rights in their descriptor position: a word gets just the access
            // byte in its upper half, a doubleword also gets byte 6 in bits 16 to 23.
            r = SZ == 16 ? (uint32_t)(readmemwl(d + 4) & 0xFF00) : (readmemll(d + 4) & 0x00FFFF00);
        } else if constexpr (SZ == 16) {
            r = readmemwl(d);
        } else {
            const uint8_t b6 = readmembl(d + 6);
            r = readmemwl(d) | ((uint32_t)(b6 & 0x0F) << 16);
            // Page granularity turns the limit into bytes: b6 = C0h with a low word of 1 gives
            // 1FFFh.
            if (b6 & 0x80)
                r = (r << 12) | 0xFFF;
        }
        cpl_override = 0;
        setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)r);
    }
    // A rejected selector costs the same as an accepted one, apart from the null selector, which
    // has already returned.
    x86_charge<B>(LSL ? 10 : 11);
    x86_prefetch<B>(LSL ? 10 : 11, 2, (int)fetchdat, LSL ? 4 : 2, 0, 0, 0, AS == 32);
    return 0;
}

// ---------------------------------------------------------------------------
// ARPL

template <int B, int AS>
int op_arpl(uint32_t fetchdat)
{
    if (!xctl_pm_only())
        return 1;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if constexpr (B == BUILD_DYN)
        cpu_state.reg = (int8_t)((fetchdat >> 3) & 7);
    // Writability is tested before the comparison, so a read-only destination faults even when its
    // RPL would need no change.
    if (cpu_state.mod != 3 && !x86_seg_check_write())
        return 1;
    if constexpr (AS == 16)
        pclog_limited("ARPL_a16\n");
    else
        pclog_limited("ARPL_a32\n");
    uint16_t d;
    if (!xctl_rm16_read(d))
        return 1;
    // Must precede both ZF updates below, which alter cpu_state.flags in place.
    flags_rebuild();
    const uint16_t s = cpu_state.regs[cpu_state.reg].w;
    // RPL is only ever raised, to that of the source: d = 0010h with s = 001Bh gives 0013h and
    // sets ZF. If d already has an equal or higher RPL it is not written.
    if ((d & 3) < (s & 3)) {
        // A faulting store leaves before ZF is changed.
        if (!xctl_rm16_write((uint16_t)((d & 0xFFFC) | (s & 3))))
            return 1;
        cpu_state.flags |= Z_FLAG;
    } else {
        cpu_state.flags &= ~Z_FLAG;
    }
    x86_charge<B>(is486 ? 9 : 20);
    x86_prefetch<B>(is486 ? 9 : 20, 2, (int)fetchdat, 1, 0, 1, 0, AS == 32);
    return 0;
}

template <int B> inline constexpr x86_op_t op0F00_a16 = &op0F00<B, 16>;
template <int B> inline constexpr x86_op_t op0F00_a32 = &op0F00<B, 32>;
// In this group w and l are the operand size, which decides the base width of LGDT and LIDT and
// the register width of SMSW.
template <int B> inline constexpr x86_op_t op0F01_286 = &op0F01<B, 16, 16, true>;
template <int B> inline constexpr x86_op_t op0F01_w_a16 = &op0F01<B, 16, 16, false>;
template <int B> inline constexpr x86_op_t op0F01_l_a16 = &op0F01<B, 32, 16, false>;
template <int B> inline constexpr x86_op_t op0F01_w_a32 = &op0F01<B, 16, 32, false>;
template <int B> inline constexpr x86_op_t op0F01_l_a32 = &op0F01<B, 32, 32, false>;
template <int B> inline constexpr x86_op_t opLAR_w_a16 = &op_lar_lsl<B, false, 16, 16>;
template <int B> inline constexpr x86_op_t opLAR_l_a16 = &op_lar_lsl<B, false, 32, 16>;
template <int B> inline constexpr x86_op_t opLAR_w_a32 = &op_lar_lsl<B, false, 16, 32>;
template <int B> inline constexpr x86_op_t opLAR_l_a32 = &op_lar_lsl<B, false, 32, 32>;
template <int B> inline constexpr x86_op_t opLSL_w_a16 = &op_lar_lsl<B, true, 16, 16>;
template <int B> inline constexpr x86_op_t opLSL_l_a16 = &op_lar_lsl<B, true, 32, 16>;
template <int B> inline constexpr x86_op_t opLSL_w_a32 = &op_lar_lsl<B, true, 16, 32>;
template <int B> inline constexpr x86_op_t opLSL_l_a32 = &op_lar_lsl<B, true, 32, 32>;
template <int B> inline constexpr x86_op_t opARPL_a16 = &op_arpl<B, 16>;
template <int B> inline constexpr x86_op_t opARPL_a32 = &op_arpl<B, 32>;

constexpr void x86_fill_pmode(x86_desc_table_t &t, x86_map_t map)
{
    // ARPL is the one instruction here with a one-byte opcode, so the one-byte maps get 63h and
    // nothing else.
    if (map == MAP_286) {
        x86_set_all(t, 0x63, X86_BOTH_MODRM(op_arpl, 16));
        return;
    }
    if (map == MAP_386) {
        // ARPL works on words at any operand size, so only the address size picks the handler.
        x86_set4(t, 0x63, X86_BOTH_MODRM(op_arpl, 16), X86_BOTH_MODRM(op_arpl, 16), X86_BOTH_MODRM(op_arpl, 32),
                 X86_BOTH_MODRM(op_arpl, 32));
        return;
    }
    // The 286 has a single size, and its 0F 01 variant is the one with IS286 set.
    if (map == MAP_286_0F) {
        x86_set_all(t, 0x00, X86_BOTH_MODRM(op0F00, 16));
        x86_set_all(t, 0x01, X86_BOTH_MODRM(op0F01, 16, 16, true));
        x86_set_all(t, 0x02, X86_BOTH_MODRM(op_lar_lsl, false, 16, 16));
        x86_set_all(t, 0x03, X86_BOTH_MODRM(op_lar_lsl, true, 16, 16));
        return;
    }
    if (!x86_map_is_0f(map))
        return;
    // The 0F 00 group ignores the operand size, unlike 0F 01 below, which has a separate handler
    // in each slot.
    x86_set4(t, 0x00, X86_BOTH_MODRM(op0F00, 16), X86_BOTH_MODRM(op0F00, 16), X86_BOTH_MODRM(op0F00, 32),
             X86_BOTH_MODRM(op0F00, 32));
    x86_set4(t, 0x01, X86_BOTH_MODRM(op0F01, 16, 16, false), X86_BOTH_MODRM(op0F01, 32, 16, false),
             X86_BOTH_MODRM(op0F01, 16, 32, false), X86_BOTH_MODRM(op0F01, 32, 32, false));
    // L is both the opcode offset and the LSL flag: 0 puts LAR at 02h and 1 puts LSL at 03h.
    x86_static_for<2>([&]<int L>() {
        x86_set4(t, 0x02 + L, X86_BOTH_MODRM(op_lar_lsl, (bool)L, 16, 16), X86_BOTH_MODRM(op_lar_lsl, (bool)L, 32, 16),
                 X86_BOTH_MODRM(op_lar_lsl, (bool)L, 16, 32), X86_BOTH_MODRM(op_lar_lsl, (bool)L, 32, 32));
    });
}
