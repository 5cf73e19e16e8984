// MMX: the gate every MMX instruction passes (feature bit, CR0.EM/TS), the switch of the
// x87 register file into MMX mode, operand access, MOVD, MOVQ, the Cyrix form of 0F 7E and
// EMMS, in the interpreter and recompiler-called builds.
#pragma once

#include <type_traits>

#include "cpu/x86_tables.h"

using mmx_reg_t = std::remove_reference_t<decltype(cpu_state.MM[0])>;

// Steps 1-2 of the gate: invalid opcode without the MMX feature, device not available
// with EM or TS set. False when the handler must stop.
inline bool mmx_gate()
{
    if (!(cpu_features & CPU_FEATURE_MMX)) [[unlikely]] {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return false;
    }
    if (cpu_state.CR0 & (CR0_EM | CR0_TS)) [[unlikely]] {
        x86_int(7);
        return false;
    }
    return true;
}

// MMX mode: TOP 0, every register valid.
inline void mmx_enter()
{
    cpu_state.TOP = 0;
    for (auto &t : cpu_state.tag)
        t = TAG_VALID;
    cpu_state.ismmx = 1;
}

// Gate, MMX entry, ModRM and address decode of a handler with a ModRM operand.
template <int B, int AS>
inline bool mmx_start(uint32_t fetchdat)
{
    if (!mmx_gate())
        return false;
    mmx_enter();
    return x86_modrm<B, AS>(fetchdat);
}

// Reads BITS (8, 32 or 64) of the memory operand at offset off; false on a fault.
template <int BITS>
inline bool mmx_read_mem(uint64_t &v, uint32_t off = 0)
{
    if (!x86_seg_check_read() || !x86_ea_limit(off + BITS / 8))
        return false;
    const uint32_t a = easeg + cpu_state.eaaddr + off;
    const uintptr_t b = readlookup2[a >> 12];
    if constexpr (BITS == 8) {
        v = b != LOOKUP_INV ? *reinterpret_cast<const uint8_t *>(b + a) : readmembl(a);
    } else if constexpr (BITS == 32) {
        uint32_t l;
        if (!(a & 3) && b != LOOKUP_INV)
            memcpy(&l, reinterpret_cast<const void *>(b + a), 4);
        else
            l = readmemll(a);
        v = l;
    } else {
        if (!(a & 7) && b != LOOKUP_INV)
            memcpy(&v, reinterpret_cast<const void *>(b + a), 8);
        else
            v = readmemql(a);
    }
    return !cpu_state.abrt;
}

// Writes BITS (32 or 64) to the memory operand after the segment and limit checks.
template <int BITS>
inline bool mmx_write_mem(uint64_t v)
{
    if (!x86_seg_check_write() || !x86_limit_check_write(BITS / 8))
        return false;
    const uint32_t a = easeg + cpu_state.eaaddr;
    const uintptr_t b = writelookup2[a >> 12];
    if constexpr (BITS == 32) {
        const uint32_t l = (uint32_t)v;
        if (!(a & 3) && b != LOOKUP_INV)
            memcpy(reinterpret_cast<void *>(b + a), &l, 4);
        else
            writememll(a, l);
    } else {
        if (!(a & 7) && b != LOOKUP_INV)
            memcpy(reinterpret_cast<void *>(b + a), &v, 8);
        else
            writememql(a, v);
    }
    return !cpu_state.abrt;
}

// The source operand of an mm, mm/m64 form (BITS of memory); false on a fault.
template <int BITS = 64>
inline bool mmx_source(uint64_t &s)
{
    if (cpu_state.mod == 3) {
        s = cpu_state.MM[cpu_state.rm].q;
        return true;
    }
    return mmx_read_mem<BITS>(s);
}

// The source of the forms that read their m64 as two dwords, both read before the fault
// test; false on a fault.
inline bool mmx_source_dwords(uint64_t &s)
{
    if (cpu_state.mod == 3) {
        s = cpu_state.MM[cpu_state.rm].q;
        return true;
    }
    uint64_t lo = 0, hi = 0;
    if (!x86_seg_check_read())
        return false;
    mmx_read_mem<32>(lo);
    mmx_read_mem<32>(hi, 4);
    if (cpu_state.abrt)
        return false;
    s = lo | (hi << 32);
    return true;
}

template <int B>
inline void mmx_charge() { x86_charge<B>(cpu_state.mod == 3 ? 1 : 2); }

// MOVD mm, r/m32 (0F 6E).
template <int B, int AS>
int opMOVD_l_mm(uint32_t fetchdat)
{
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    uint64_t v;
    if (cpu_state.mod == 3)
        v = cpu_state.regs[cpu_state.rm].l;
    else if (!mmx_read_mem<32>(v))
        return 1;
    cpu_state.MM[cpu_state.reg].q = v;
    mmx_charge<B>();
    return 0;
}

// MOVQ mm, mm/m64 (0F 6F).
template <int B, int AS>
int opMOVQ_q_mm(uint32_t fetchdat)
{
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    uint64_t v;
    if (!mmx_source(v))
        return 1;
    cpu_state.MM[cpu_state.reg].q = v;
    mmx_charge<B>();
    return 0;
}

// MOVD r/m32, mm (0F 7E).
template <int B, int AS>
int opMOVD_mm_l(uint32_t fetchdat)
{
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    const uint32_t v = cpu_state.MM[cpu_state.reg].l[0];
    if (cpu_state.mod == 3)
        cpu_state.regs[cpu_state.rm].l = v;
    else if (!mmx_write_mem<32>(v))
        return 1;
    mmx_charge<B>();
    return 0;
}

// MOVQ mm/m64, mm (0F 7F).
template <int B, int AS>
int opMOVQ_mm_q(uint32_t fetchdat)
{
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    const uint64_t v = cpu_state.MM[cpu_state.reg].q;
    if (cpu_state.mod == 3)
        cpu_state.MM[cpu_state.rm].q = v;
    else if (!mmx_write_mem<64>(v))
        return 1;
    mmx_charge<B>();
    return 0;
}

// 0F 7E of the 6x86MX: SMINT inside system management mode, where it is refused as an
// invalid opcode; MOVD r/m32, mm elsewhere.
template <int B, int AS>
int opMOVD_mm_l_cx(uint32_t fetchdat)
{
    if (cpu_cur_status & CPU_STATUS_SMM) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    return opMOVD_mm_l<B, AS>(fetchdat);
}

// EMMS (0F 77): every register empty, x87 mode.
template <int B>
int opEMMS_t(uint32_t)
{
    if (!mmx_gate())
        return 1;
    for (auto &t : cpu_state.tag)
        t = TAG_EMPTY;
    cpu_state.ismmx = 0;
    x86_charge<B>(100);
    return 0;
}

template <int B> inline constexpr x86_op_t opEMMS = &opEMMS_t<B>;
template <int B> inline constexpr x86_op_t opMOVD_l_mm_a16 = &opMOVD_l_mm<B, 16>;
template <int B> inline constexpr x86_op_t opMOVD_l_mm_a32 = &opMOVD_l_mm<B, 32>;
template <int B> inline constexpr x86_op_t opMOVD_mm_l_a16 = &opMOVD_mm_l<B, 16>;
template <int B> inline constexpr x86_op_t opMOVD_mm_l_a32 = &opMOVD_mm_l<B, 32>;
template <int B> inline constexpr x86_op_t opMOVQ_q_mm_a16 = &opMOVQ_q_mm<B, 16>;
template <int B> inline constexpr x86_op_t opMOVQ_q_mm_a32 = &opMOVQ_q_mm<B, 32>;
template <int B> inline constexpr x86_op_t opMOVQ_mm_q_a16 = &opMOVQ_mm_q<B, 16>;
template <int B> inline constexpr x86_op_t opMOVQ_mm_q_a32 = &opMOVQ_mm_q<B, 32>;

// The 0F maps that carry MMX.
constexpr bool x86_map_has_mmx(x86_map_t m)
{
    return m == MAP_PENTIUMMMX_0F || m == MAP_PENTIUM2_0F || m == MAP_WINCHIP_0F || m == MAP_WINCHIP2_0F ||
           m == MAP_C6X86MX_0F;
}

// An MMX opcode in all four quarters: the _a16 handler with 16-bit addressing, _a32 with 32-bit.
#define MMX_SET(t, op, h, ...) \
    x86_set4(t, op, X86_BOTH_MODRM(h, __VA_ARGS__ __VA_OPT__(, ) 16), X86_BOTH_MODRM(h, __VA_ARGS__ __VA_OPT__(, ) 16), \
             X86_BOTH_MODRM(h, __VA_ARGS__ __VA_OPT__(, ) 32), X86_BOTH_MODRM(h, __VA_ARGS__ __VA_OPT__(, ) 32))

constexpr void x86_fill_mmx(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_has_mmx(map))
        return;
    MMX_SET(t, 0x6E, opMOVD_l_mm);
    MMX_SET(t, 0x6F, opMOVQ_q_mm);
    if (map == MAP_C6X86MX_0F)
        MMX_SET(t, 0x7E, opMOVD_mm_l_cx);
    else
        MMX_SET(t, 0x7E, opMOVD_mm_l);
    MMX_SET(t, 0x7F, opMOVQ_mm_q);
    x86_set_all(t, 0x77, X86_BOTH(opEMMS_t));
}
