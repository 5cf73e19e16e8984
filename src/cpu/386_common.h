// The frame every handler of the 286-and-later cores stands on: code fetch through the
// code-page cache, ModRM and effective-address decoding, the fast operand pointers, the
// segment and limit checks, operand access, cycle and prefetch charges.
//
// Each handler is written once as a template over the build (B), the operand size and the
// address size:
//   BUILD_INTERP  the interpreter build: decodes the ModRM byte and the effective address
//                 itself, charges cycles and runs the prefetch model;
//   BUILD_DYN     the recompiler-called build: the generated code has stored mod/reg/rm
//                 (and ea_seg/eaaddr for memory forms) and set pc one byte before the end
//                 of the ModRM bytes; it charges no cycles.
// The named handlers (opADD_w_rmw_a16, ...) are the instantiations; the tables of both
// builds are generated from one description (cpu/x86_tables.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/mem.h"
#include "cpu/cpu.h"
#include "cpu/x86_fault.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_regs.h"

enum : int {
    BUILD_INTERP = 0,
    BUILD_DYN = 1,
};

// ---------------------------------------------------------------------------
// Code fetch through the code-page cache (pccache / pccache2)

// Host base of the code page holding linear address a, or null when the lookup faulted
// (abrt set, pccache unchanged).
[[gnu::always_inline]] inline uint8_t *x86_code_page(uint32_t a)
{
    if ((a >> 12) == pccache) [[likely]]
        return pccache2;
    uint8_t *p = getpccache(a);
    if (cpu_state.abrt)
        return nullptr;
    pccache = a >> 12;
    pccache2 = p;
    return p;
}

inline const uint8_t *x86_code_ptr(uint8_t *base, uint32_t a)
{
    return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(base) + a);
}

[[gnu::always_inline]] inline uint8_t fastreadb(uint32_t a)
{
    uint8_t *p = x86_code_page(a);
    return p ? *x86_code_ptr(p, a) : 0;
}

[[gnu::always_inline]] inline uint16_t fastreadw(uint32_t a)
{
    if ((a & 0xFFF) == 0xFFF) {
        const uint8_t lo = fastreadb(a);
        if (cpu_state.abrt)
            return 0;
        return (uint16_t)(lo | (fastreadb(a + 1) << 8));
    }
    uint8_t *p = x86_code_page(a);
    if (!p)
        return 0;
    uint16_t v;
    memcpy(&v, x86_code_ptr(p, a), 2);
    return v;
}

[[gnu::always_inline]] inline uint32_t fastreadl(uint32_t a)
{
    if ((a & 0xFFF) <= 0xFFC) [[likely]] {
        uint8_t *p = x86_code_page(a);
        if (!p)
            return 0;
        uint32_t v;
        memcpy(&v, x86_code_ptr(p, a), 4);
        return v;
    }
    const uint16_t lo = fastreadw(a);
    if (cpu_state.abrt)
        return 0;
    return lo | ((uint32_t)fastreadw(a + 2) << 16);
}

// Immediates and displacements at CS:pc; pc advances by the size first.
[[gnu::always_inline]] inline uint8_t getbyte()
{
    cpu_state.pc++;
    return fastreadb(cpu_state.seg_cs.base + cpu_state.pc - 1);
}
[[gnu::always_inline]] inline uint16_t getword()
{
    cpu_state.pc += 2;
    return fastreadw(cpu_state.seg_cs.base + cpu_state.pc - 2);
}
[[gnu::always_inline]] inline uint32_t getlong()
{
    cpu_state.pc += 4;
    return fastreadl(cpu_state.seg_cs.base + cpu_state.pc - 4);
}

// The cut repeat that continues at CS:pc with its decode restored (pc after its opcode), or
// null: none, or its record belongs to another place or mode. The record is used up either way.
[[gnu::noinline]] inline x86_op_t x86_rep_resume_take()
{
    const x86_rep_resume_t r = x86_rep_resume;
    x86_rep_resume_drop();
    if (r.lin != cpu_state.seg_cs.base + cpu_state.pc || r.status != cpu_cur_status)
        return nullptr;
    cpu_state.op32 = r.op32;
    cpu_state.ea_seg = r.ea_seg;
    cpu_state.ssegs = r.ssegs;
    cpu_state.pc = r.next_pc;
    return r.handler;
}

// ---------------------------------------------------------------------------
// Operand sizes

template <int SZ>
using x86_uint_t = std::conditional_t<SZ == 8, uint8_t, std::conditional_t<SZ == 16, uint16_t, uint32_t>>;

// Index of the size within a lazy-flag triple (FLAGS_ADD8 + x86_size_index<16> = FLAGS_ADD16).
template <int SZ>
inline constexpr uint32_t x86_size_index = SZ == 8 ? 0 : (SZ == 16 ? 1 : 2);

template <int SZ>
inline x86_uint_t<SZ> getr(int n)
{
    if constexpr (SZ == 8)
        return cpu_reg8(n);
    else if constexpr (SZ == 16)
        return cpu_state.regs[n].w;
    else
        return cpu_state.regs[n].l;
}

template <int SZ>
inline void setr(int n, x86_uint_t<SZ> v)
{
    if constexpr (SZ == 8)
        cpu_reg8(n) = v;
    else if constexpr (SZ == 16)
        cpu_state.regs[n].w = v;
    else
        cpu_state.regs[n].l = v;
}

// ---------------------------------------------------------------------------
// Effective addresses

// Host pointer of the current operand through one lookup table (readlookup2 or writelookup2),
// or 0: granted only when four bytes fit in the page. Looked up at the access, so that a pure
// load or store pays for one table only.
[[gnu::always_inline]] inline uintptr_t x86_ea_host(const uintptr_t *table)
{
    if (easeg == 0xFFFFFFFF)
        return 0;
    const uint32_t a = easeg + cpu_state.eaaddr;
    if ((a & 0xFFF) > 0xFFC)
        return 0;
    const uintptr_t b = table[a >> 12];
    return b == LOOKUP_INV ? 0 : b + a;
}

// Both fast pointers of the current operand into eal_r and eal_w (for code that keeps them).
inline void x86_fast_pointers()
{
    eal_r = x86_ea_host(readlookup2);
    eal_w = x86_ea_host(writelookup2);
}

// 16-bit addressing: mod, reg, rm stored, pc past the ModRM byte.
inline void fetch_ea_16_inline(uint32_t fetchdat)
{
    easeg = cpu_state.ea_seg->base;
    if (cpu_state.mod == 0 && cpu_state.rm == 6) {
        cpu_state.eaaddr = getword();
    } else {
        uint32_t disp = 0;
        if (cpu_state.mod == 1) {
            disp = (uint32_t)(int32_t)(int8_t)(fetchdat >> 8);
            cpu_state.pc++;
        } else if (cpu_state.mod == 2) {
            disp = getword();
        }
        uint32_t base;
        bool ss = false;
        switch (cpu_state.rm) {
        case 0: base = (uint32_t)BX + SI; break;
        case 1: base = (uint32_t)BX + DI; break;
        case 2: base = (uint32_t)BP + SI; ss = true; break;
        case 3: base = (uint32_t)BP + DI; ss = true; break;
        case 4: base = SI; break;
        case 5: base = DI; break;
        case 6: base = BP; ss = true; break;
        default: base = BX; break;
        }
        cpu_state.eaaddr = (base + disp) & 0xFFFF;
        if (ss && !cpu_state.ssegs) {
            cpu_state.ea_seg = &cpu_state.seg_ss;
            easeg = cpu_state.seg_ss.base;
        }
    }
}

// 32-bit addressing: SIB byte in fetchdat bits 8-15.
inline void fetch_ea_32_inline(uint32_t fetchdat)
{
    easeg = cpu_state.ea_seg->base;
    bool ss = false;
    if (cpu_state.rm == 4) {
        const uint8_t sib = (uint8_t)(fetchdat >> 8);
        const int base = sib & 7, index = (sib >> 3) & 7, scale = sib >> 6;
        if (cpu_state.mod == 0) {
            cpu_state.eaaddr = cpu_state.regs[base].l;
            cpu_state.pc++;
        } else if (cpu_state.mod == 1) {
            cpu_state.pc++;
            const uint32_t d = (uint32_t)(int32_t)(int8_t)getbyte();
            cpu_state.eaaddr = cpu_state.regs[base].l + d;
        } else {
            cpu_state.pc++;
            cpu_state.eaaddr = cpu_state.regs[base].l + getlong();
        }
        if (base == 5 && cpu_state.mod == 0)
            cpu_state.eaaddr = getlong();
        else if (base == 4 || base == 5)
            ss = true;
        if (index != 4)
            cpu_state.eaaddr += cpu_state.regs[index].l << scale;
    } else {
        cpu_state.eaaddr = cpu_state.regs[cpu_state.rm].l;
        if (cpu_state.mod == 1) {
            cpu_state.eaaddr += (uint32_t)(int32_t)(int8_t)(fetchdat >> 8);
            cpu_state.pc++;
            ss = cpu_state.rm == 5;
        } else if (cpu_state.mod == 2) {
            cpu_state.eaaddr += getlong();
            ss = cpu_state.rm == 5;
        } else if (cpu_state.rm == 5) {
            cpu_state.eaaddr = getlong();
        }
    }
    if (ss && !cpu_state.ssegs) {
        cpu_state.ea_seg = &cpu_state.seg_ss;
        easeg = cpu_state.seg_ss.base;
    }
}

// The out-of-line decoders, for callers outside the handler templates.
void fetch_ea_16_long(uint32_t fetchdat);
void fetch_ea_32_long(uint32_t fetchdat);

// ModRM decode and effective-address step of a handler with address size AS (16 or 32).
// Returns false when a fault is pending (the handler returns 1).
template <int B, int AS>
[[gnu::always_inline]] inline bool x86_modrm(uint32_t fetchdat)
{
    cpu_state.pc++;
    if constexpr (B == BUILD_INTERP) {
        cpu_state.mod = (int8_t)((fetchdat >> 6) & 3);
        cpu_state.reg = (int8_t)((fetchdat >> 3) & 7);
        cpu_state.rm = (int8_t)(fetchdat & 7);
        if (cpu_state.mod != 3) {
            if constexpr (AS == 16)
                fetch_ea_16_inline(fetchdat);
            else
                fetch_ea_32_inline(fetchdat);
            if (cpu_state.abrt)
                return false;
        }
    } else {
        if (cpu_state.mod != 3)
            easeg = cpu_state.ea_seg->base;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Segment checks. A failed check records #GP(0), or #SS(0) for a reference through SS in
// protected mode, and returns false.
//
// Two kinds: the checks every memory operand makes (x86_seg_check_read/write before the
// first access, then the limit in x86_read_ea / x86_write_ea, x86_ea_limit, x86_seg_limit),
// which apply in protected mode only; and the strict x86_limit_check_read/write of the forms
// that also check in real and V86 mode (MOV 88h-8Bh and A0h/A1h, C6h and F6h on a byte with
// 16-bit addresses, CMOVcc, the MMX stores, FSTP m64, REP MOVS/STOS destinations).

inline bool x86_pmode_not_v86() { return (cpu_state.CR0 & CR0_PE) && !(cpu_state.eflags & VM_FLAG); }

// Records the fault of a failed check on segment s; returns false.
[[gnu::cold, gnu::noinline]] bool x86_seg_fault(const x86seg_t *s, const char *msg);
// The rare path of x86_seg_limit: passes a flat segment (the access wraps at 4 GB) and any
// segment outside protected mode, else records the fault.
[[gnu::cold, gnu::noinline]] bool x86_seg_limit_slow(const x86seg_t *s);

// True when size bytes at offset off lie inside the limits of s (x86seg_set_bounds), the
// last byte's offset taken without wrapping; a flat segment takes every offset.
inline bool x86_seg_in_limits(const x86seg_t *s, uint32_t off, uint32_t size)
{
    if ((uint64_t)off + (size - 1) > s->limit_high || off < s->limit_low) [[unlikely]]
        return x86seg_unlimited(*s);
    return true;
}

// Limit check of size bytes at offset off of segment s: two compares on the fast path,
// whatever the segment; the flat test and the mode only on the rare failing offset.
[[gnu::always_inline]] inline bool x86_seg_limit(const x86seg_t *s, uint32_t off, uint32_t size)
{
    if ((uint64_t)off + (size - 1) > s->limit_high || off < s->limit_low) [[unlikely]]
        return x86_seg_limit_slow(s);
    return true;
}

// Type checks: a null selector is unusable; in protected mode reads need a data or readable
// code segment, writes a writable data segment.
[[gnu::always_inline]] inline bool x86_seg_readable(const x86seg_t *s)
{
    if (s->base == 0xFFFFFFFF) [[unlikely]]
        return x86_seg_fault(s, "Segment can't read");
    if ((s->access & 0x0A) == 0x08 && x86_pmode_not_v86()) [[unlikely]]
        return x86_seg_fault(s, "Limit check");
    return true;
}
[[gnu::always_inline]] inline bool x86_seg_writable(const x86seg_t *s)
{
    if (s->base == 0xFFFFFFFF) [[unlikely]]
        return x86_seg_fault(s, "Segment can't write");
    if ((s->access & 0x0A) != 0x02 && x86_pmode_not_v86()) [[unlikely]]
        return x86_seg_fault(s, "Limit check");
    return true;
}

// Type checks of the current memory operand (ea_seg), made before its first access. A
// read-modify-write operand takes the write check.
inline bool x86_seg_check_read() { return x86_seg_readable(cpu_state.ea_seg); }
inline bool x86_seg_check_write() { return x86_seg_writable(cpu_state.ea_seg); }

// Limit check of the current operand over size bytes from eaaddr, for operands accessed in
// parts (far pointers, BOUND pairs, descriptor-table images, FPU images).
[[gnu::always_inline]] inline bool x86_ea_limit(uint32_t size)
{
    return x86_seg_limit(cpu_state.ea_seg, cpu_state.eaaddr, size);
}

// The strict checks of an s-byte read or write of the current operand, in every mode: the
// limits, and the type (execute-only code in protected mode for reads; for writes a
// read-only segment, or a code segment in protected mode).
inline bool x86_limit_check_read(uint32_t size)
{
    const x86seg_t *s = cpu_state.ea_seg;
    if (!x86_seg_in_limits(s, cpu_state.eaaddr, size) || ((s->access & 0x0A) == 0x08 && x86_pmode_not_v86()))
        [[unlikely]]
        return x86_seg_fault(s, "Limit check");
    return true;
}
inline bool x86_limit_check_write(uint32_t size)
{
    const x86seg_t *s = cpu_state.ea_seg;
    if (!x86_seg_in_limits(s, cpu_state.eaaddr, size) || !(s->access & 2) ||
        ((s->access & 8) && x86_pmode_not_v86())) [[unlikely]]
        return x86_seg_fault(s, "Limit check");
    return true;
}

// ---------------------------------------------------------------------------
// Operand access: fast pointer, then the lookup tables and slow paths of the memory code.

// Read and write of SZ bits at a linear address (lookup table, else the slow path).
template <int SZ>
inline x86_uint_t<SZ> x86_readmem(uint32_t a)
{
    if constexpr (SZ == 8)
        return readmembl(a);
    else if constexpr (SZ == 16)
        return readmemwl(a);
    else
        return readmemll(a);
}
template <int SZ>
inline void x86_writemem(uint32_t a, x86_uint_t<SZ> v)
{
    if constexpr (SZ == 8)
        writemembl(a, v);
    else if constexpr (SZ == 16)
        writememwl(a, v);
    else
        writememll(a, v);
}


// Access of the current operand after its checks: the fast pointer, else the memory code.
template <int SZ>
inline x86_uint_t<SZ> x86_read_ea_unchecked()
{
    using T = x86_uint_t<SZ>;
    if (const uintptr_t p = x86_ea_host(readlookup2)) [[likely]] {
        T v;
        memcpy(&v, reinterpret_cast<const void *>(p), sizeof(T));
        return v;
    }
    return x86_readmem<SZ>(easeg + cpu_state.eaaddr);
}

template <int SZ>
inline void x86_write_ea_unchecked(x86_uint_t<SZ> v)
{
    if (const uintptr_t p = x86_ea_host(writelookup2)) [[likely]] {
        memcpy(reinterpret_cast<void *>(p), &v, sizeof(v));
        return;
    }
    x86_writemem<SZ>(easeg + cpu_state.eaaddr, v);
}

// Access of the current operand after its segment check: the limit check, then the access.
// A failed check reads 0 and writes nothing, with the fault pending.
template <int SZ>
inline x86_uint_t<SZ> x86_read_ea()
{
    if (!x86_ea_limit(SZ / 8)) [[unlikely]]
        return 0;
    return x86_read_ea_unchecked<SZ>();
}
template <int SZ>
inline void x86_write_ea(x86_uint_t<SZ> v)
{
    if (!x86_ea_limit(SZ / 8)) [[unlikely]]
        return;
    x86_write_ea_unchecked<SZ>(v);
}

// The r/m operand of SZ bits for reading: the register, or memory after the segment check.
// False with the fault pending.
template <int SZ>
inline bool x86_read_rm(uint32_t &v)
{
    if (cpu_state.mod == 3) {
        v = getr<SZ>(cpu_state.rm);
        return true;
    }
    if (!x86_seg_check_read())
        return false;
    v = x86_read_ea<SZ>();
    return !cpu_state.abrt;
}

// Writes the r/m operand: the register, or memory. False with the fault pending.
template <int SZ>
inline bool x86_write_rm(x86_uint_t<SZ> v)
{
    if (cpu_state.mod == 3) {
        setr<SZ>(cpu_state.rm, v);
        return true;
    }
    x86_write_ea<SZ>(v);
    return !cpu_state.abrt;
}

// ---------------------------------------------------------------------------
// Cycle and prefetch charges (interpreter build only)

template <int B>
inline void x86_charge(int c)
{
    if constexpr (B == BUILD_INTERP)
        cpu_state.cycles -= c;
}

// Bytes after the ModRM byte (displacement and SIB) as the prefetch model counts them.
inline int x86_prefetch_ea_bytes(int modrm, int ea32)
{
    if (modrm == -1)
        return 0;
    const int mod = (modrm >> 6) & 3, rm = modrm & 7;
    if (!ea32) {
        if (mod == 0 && rm == 6)
            return 2;
        return mod == 3 ? 0 : mod;
    }
    if (rm == 4) {
        if (((modrm >> 8) & 7) == 5)
            return 5;
        return mod == 2 ? 5 : (mod == 1 ? 2 : 0);
    }
    if (mod == 0 && rm == 5)
        return 4;
    return mod == 2 ? 4 : (mod == 1 ? 1 : 0);
}

// The prefetch queue model for one instruction; callers test cpu_prefetch_cycles first.
inline void prefetch_run_inline(int instr_cycles, int bytes, int modrm, int reads, int reads_l, int writes,
                                int writes_l, int ea32)
{
    int fill = prefetch_bytes - prefetch_prefixes - bytes - x86_prefetch_ea_bytes(modrm, ea32);
    while (fill < 0) {
        fill += cpu_prefetch_width;
        cpu_state.cycles -= cpu_prefetch_cycles;
    }
    const int mem = reads * cpu_cycles_read + reads_l * cpu_cycles_read_l + writes * cpu_cycles_write +
                    writes_l * cpu_cycles_write_l;
    int free_cycles = instr_cycles - mem;
    if (free_cycles < 0)
        free_cycles = 0;
    while (free_cycles >= cpu_prefetch_cycles) {
        free_cycles -= cpu_prefetch_cycles;
        fill += cpu_prefetch_width;
    }
    prefetch_prefixes = 0;
    prefetch_bytes = fill > 16 ? 16 : fill;
}

void prefetch_run(int instr_cycles, int bytes, int modrm, int reads, int reads_l, int writes, int writes_l,
                  int ea32);

template <int B>
inline void x86_prefetch(int instr_cycles, int bytes, int modrm, int reads, int reads_l, int writes, int writes_l,
                         int ea32)
{
    if constexpr (B == BUILD_INTERP)
        if (cpu_prefetch_cycles) [[unlikely]]
            prefetch_run_inline(instr_cycles, bytes, modrm, reads, reads_l, writes, writes_l, ea32);
}
