// String instructions: MOVS, CMPS, STOS, LODS, SCAS, INS and OUTS, one element each
// (plain tables) and under a repeat prefix (the F3h and F2h tables), in both builds.
//
// The source is ea_seg:SI (ESI with 32-bit addresses), the destination always ES:DI; each
// element is an addressed access (lookup table, else the slow path), and a repeated MOVS,
// STOS, LODS or SCAS does its elements in cached RAM pages as one host copy, fill or scan per
// page, with the registers, cycles and cut points of the element loop. A repeat form runs
// until its count is spent or a cycle floor is passed, then puts EIP back at its first prefix
// byte and leaves a resume record, so that the next step continues it with the same decode;
// a fault leaves the registers of the last element done, so the instruction, decoded again
// after the fault's handler, resumes at the faulting element.
#pragma once

#include "cpu/x86_ops_io.h"
#include "cpu/x86_ops_mov.h"

enum : int { STR_MOVS, STR_CMPS, STR_STOS, STR_LODS, STR_SCAS, STR_INS, STR_OUTS };
// Repeat conditions of CMPS and SCAS.
enum : int { REP_ANY, REP_E, REP_NE };

// SI, DI and the count CX at the address size (register numbers 6, 7 and 1), and their steps.
template <int AS>
inline uint32_t str_si() { return getr<AS>(6); }
template <int AS>
inline uint32_t str_di() { return getr<AS>(7); }
template <int AS>
inline uint32_t str_count() { return getr<AS>(1); }
template <int AS>
inline void str_count_dec() { setr<AS>(1, (x86_uint_t<AS>)(getr<AS>(1) - 1)); }
template <int SZ>
inline int32_t str_delta()
{
    return (cpu_state.flags & D_FLAG) ? -(SZ / 8) : SZ / 8;
}
template <int SZ, int AS>
inline void str_step_si() { setr<AS>(6, (x86_uint_t<AS>)(getr<AS>(6) + (uint32_t)str_delta<SZ>())); }
template <int SZ, int AS>
inline void str_step_di() { setr<AS>(7, (x86_uint_t<AS>)(getr<AS>(7) + (uint32_t)str_delta<SZ>())); }
template <int AS>
inline uint32_t str_src() { return cpu_state.ea_seg->base + str_si<AS>(); }
template <int AS>
inline uint32_t str_dst() { return cpu_state.seg_es.base + str_di<AS>(); }

// With paging on and no cached write entry, translates the first and last byte for writing;
// false (with the fault pending) when either faults.
template <int SZ>
inline bool str_dst_writable(uint32_t a)
{
    if (!(cpu_state.CR0 & CR0_PG))
        return true;
    const uint32_t last = a + SZ / 8 - 1;
    for (uint32_t p : {a, last}) {
        if (writelookup2[p >> 12] == LOOKUP_INV) {
            mmutranslatereal(p, 1);
            if (cpu_state.abrt)
                return false;
        }
    }
    return true;
}

// Destination limit check of one element of a repeated MOVS or STOS, made in every mode, the
// last byte's offset taken without wrapping.
template <int SZ, int AS>
inline bool str_limit_dst()
{
    if (!x86_seg_in_limits(&cpu_state.seg_es, str_di<AS>(), SZ / 8)) [[unlikely]]
        return x86_seg_fault(&cpu_state.seg_es, "Limit check");
    return true;
}

// Element accesses after the limit check of the source (ea_seg:SI) or the destination
// (ES:DI); the segments' type checks come once before the first element. A failed check
// reads 0 and writes nothing, with the fault pending.
template <int SZ, int AS>
inline x86_uint_t<SZ> str_read_src()
{
    if (!x86_seg_limit(cpu_state.ea_seg, str_si<AS>(), SZ / 8)) [[unlikely]]
        return 0;
    return x86_readmem<SZ>(str_src<AS>());
}
template <int SZ, int AS>
inline x86_uint_t<SZ> str_read_dst()
{
    if (!x86_seg_limit(&cpu_state.seg_es, str_di<AS>(), SZ / 8)) [[unlikely]]
        return 0;
    return x86_readmem<SZ>(str_dst<AS>());
}
template <int SZ, int AS>
inline void str_write_dst(x86_uint_t<SZ> v)
{
    if (!x86_seg_limit(&cpu_state.seg_es, str_di<AS>(), SZ / 8)) [[unlikely]]
        return;
    x86_writemem<SZ>(str_dst<AS>(), v);
}

template <int SZ>
inline void str_flags_sub(uint32_t a, uint32_t b)
{
    cpu_state.flags_op1 = a;
    cpu_state.flags_op2 = b;
    cpu_state.flags_res = (x86_uint_t<SZ>)(a - b);
    cpu_state.flags_op = FLAGS_SUB8 + x86_size_index<SZ>;
}

// ---------------------------------------------------------------------------
// One element

template <int B, int OP, int SZ, int AS>
int op_string(uint32_t)
{
    constexpr int r16 = SZ != 32, r32 = SZ == 32;
    if constexpr (OP == STR_MOVS) {
        if (!x86_seg_readable(cpu_state.ea_seg) ||
            !x86_seg_writable(&cpu_state.seg_es))
            return 1;
        const x86_uint_t<SZ> v = str_read_src<SZ, AS>();
        if (cpu_state.abrt)
            return 1;
        str_write_dst<SZ, AS>(v);
        if (cpu_state.abrt)
            return 1;
        str_step_si<SZ, AS>();
        str_step_di<SZ, AS>();
        x86_charge<B>(7);
        x86_prefetch<B>(7, 1, -1, r16, r32, r16, r32, 0);
    } else if constexpr (OP == STR_CMPS) {
        if (!x86_seg_readable(cpu_state.ea_seg) ||
            !x86_seg_readable(&cpu_state.seg_es))
            return 1;
        const uint32_t a = str_read_src<SZ, AS>();
        if (cpu_state.abrt)
            return 1;
        const uint32_t b = str_read_dst<SZ, AS>();
        if (cpu_state.abrt)
            return 1;
        str_flags_sub<SZ>(a, b);
        str_step_si<SZ, AS>();
        str_step_di<SZ, AS>();
        const int c = is486 ? 8 : 10;
        x86_charge<B>(c);
        x86_prefetch<B>(c, 1, -1, 2 * r16, 2 * r32, 0, 0, 0);
    } else if constexpr (OP == STR_STOS) {
        if (!x86_seg_writable(&cpu_state.seg_es))
            return 1;
        str_write_dst<SZ, AS>(getr<SZ>(0));
        if (cpu_state.abrt)
            return 1;
        str_step_di<SZ, AS>();
        x86_charge<B>(4);
        x86_prefetch<B>(4, 1, -1, 0, 0, r16, r32, 0);
    } else if constexpr (OP == STR_LODS) {
        if (!x86_seg_readable(cpu_state.ea_seg))
            return 1;
        const x86_uint_t<SZ> v = str_read_src<SZ, AS>();
        if (cpu_state.abrt)
            return 1;
        setr<SZ>(0, v);
        str_step_si<SZ, AS>();
        x86_charge<B>(5);
        x86_prefetch<B>(5, 1, -1, r16, r32, 0, 0, 0);
    } else if constexpr (OP == STR_SCAS) {
        if (!x86_seg_readable(&cpu_state.seg_es))
            return 1;
        const uint32_t b = str_read_dst<SZ, AS>();
        if (cpu_state.abrt)
            return 1;
        str_flags_sub<SZ>(getr<SZ>(0), b);
        str_step_di<SZ, AS>();
        x86_charge<B>(7);
        x86_prefetch<B>(7, 1, -1, r16, r32, 0, 0, 0);
    } else if constexpr (OP == STR_INS) {
        if (!x86_seg_writable(&cpu_state.seg_es) || !x86_io_allowed(DX, SZ / 8))
            return 1;
        // The destination must be known writable before the port is read, or a page fault
        // would lose the device's byte.
        if (!x86_seg_limit(&cpu_state.seg_es, str_di<AS>(), SZ / 8) || !str_dst_writable<SZ>(str_dst<AS>()))
            return 1;
        const x86_uint_t<SZ> v = x86_port_in<SZ>(DX);
        str_write_dst<SZ, AS>(v);
        if (cpu_state.abrt)
            return 1;
        str_step_di<SZ, AS>();
        x86_charge<B>(15);
        x86_prefetch<B>(15, 1, -1, r16, r32, r16, r32, 0);
    } else {
        if (!x86_seg_readable(cpu_state.ea_seg))
            return 1;
        const x86_uint_t<SZ> v = str_read_src<SZ, AS>();
        if (cpu_state.abrt || !x86_io_allowed(DX, SZ / 8))
            return 1;
        str_step_si<SZ, AS>();
        x86_port_out<SZ>(DX, v);
        x86_charge<B>(14);
        x86_prefetch<B>(14, 1, -1, r16, r32, r16, r32, 0);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Repeat forms


// The cycle budget of one execution: the loop ends once cycles fall below it.
inline int str_floor()
{
    if (trap)
        return cpu_state.cycles + 1;
    return cpu_state.cycles - ((is386 && cpu_use_dynarec) ? 1000 : 100);
}

// Count left (and, for CMPS and SCAS, the condition holding): EIP back at the first prefix
// byte, where the next step continues this decode (self) unless the instruction is left first;
// with a fault pending it is left, and decoded afresh after the handler's return.
template <int AS>
inline int str_restart(bool cont, x86_op_t self)
{
    if (str_count<AS>() && cont) {
        cpu_block_end = 1;
        if (!cpu_state.abrt)
            x86_rep_resume = {self, cpu_state.ea_seg, cpu_state.op32, cpu_state.seg_cs.base + cpu_state.oldpc,
                              cpu_state.pc, cpu_cur_status, cpu_state.ssegs};
        cpu_state.pc = cpu_state.oldpc;
        return 1;
    }
    return cpu_state.abrt;
}

template <int B>
inline void x86_prefetch_rep(int instr_cycles, int reads, int reads_l, int writes, int writes_l)
{
    x86_prefetch<B>(instr_cycles, 1, -1, reads, reads_l, writes, writes_l, 0);
}

// The host side of str_bulk. len bytes from the lowest of both strings, SZ / 8 at a time,
// upwards or (down) downwards, as the elements would copy them one after the other: the same
// as a block move unless an element reads bytes an earlier one wrote. Going up with the
// destination a whole number of elements above the source, that repeats the first bytes (a
// pattern fill); other such overlaps go element by element.
template <int SZ>
inline void str_copy(uint8_t *d, const uint8_t *s, size_t len, bool down)
{
    constexpr size_t size = SZ / 8;
    const uintptr_t du = reinterpret_cast<uintptr_t>(d), su = reinterpret_cast<uintptr_t>(s);
    if (down ? !(du < su && su < du + len) : !(su < du && du < su + len)) {
        memmove(d, s, len);
        return;
    }
    if (!down && (du - su) % size == 0) {
        size_t done = du - su; // d[i] = s[i mod distance]
        memcpy(d, s, done);
        while (done < len) {
            const size_t part = done < len - done ? done : len - done;
            memcpy(d + done, d, part);
            done += part;
        }
        return;
    }
    x86_uint_t<SZ> v;
    if (down) {
        for (size_t i = len; i; i -= size) {
            memcpy(&v, s + i - size, size);
            memcpy(d + i - size, &v, size);
        }
    } else {
        for (size_t i = 0; i < len; i += size) {
            memcpy(&v, s + i, size);
            memcpy(d + i, &v, size);
        }
    }
}

// len bytes (whole elements) from d filled with the element v.
template <int SZ>
inline void str_fill(uint8_t *d, x86_uint_t<SZ> v, size_t len)
{
    constexpr size_t size = SZ / 8;
    const uint8_t b = (uint8_t)v;
    if (SZ == 8 || v == (x86_uint_t<SZ>)(b * (x86_uint_t<SZ>)0x01010101u)) {
        memset(d, b, len);
        return;
    }
    memcpy(d, &v, size);
    size_t done = size;
    while (done < len) {
        const size_t part = done < len - done ? done : len - done;
        memcpy(d + done, d, part);
        done += part;
    }
}

// Bytes the elements of a run may cover from the current one on, in its direction, before the
// page's edge, the index's wrap or the segment's limit: none when the current one crosses any.
template <int SZ, int AS>
inline uint64_t str_room(bool down, uint32_t linear, uint64_t index, const x86seg_t &s)
{
    constexpr uint64_t size = SZ / 8;
    const uint64_t o = linear & 0xFFF, lo = s.limit_low, hi = s.limit_high;
    if (o + size > 0x1000 || index < lo || index + size - 1 > hi)
        return 0;
    if (down) // to the page's start or the lower limit, whichever is nearer (the wrap lies beyond both)
        return (o < index - lo ? o : index - lo) + size;
    uint64_t r = 0x1000 - o;
    if (hi + 1 - index < r)
        r = hi + 1 - index;
    if (AS == 16 && 0x10000 - index < r)
        r = 0x10000 - index;
    return r;
}

// Elements a run may do before the one after which cycles fall below the floor (each costs
// cost), and whether that one is among them.
inline uint64_t str_to_floor(uint64_t k, int floor, int cost, bool &floored)
{
    const int64_t above = (int64_t)cpu_state.cycles - floor;
    floored = above < (int64_t)k * cost;
    return floored ? (above < 0 ? 1 : (uint64_t)(above / cost) + 1) : k;
}

// The count, cycles and instruction tallies after k elements done in bulk, as the element
// loop leaves them.
template <int AS>
[[gnu::always_inline]] inline void str_account(uint64_t count, uint64_t k, int cost, int c, int &charged, int &n)
{
    setr<AS>(1, (x86_uint_t<AS>)(count - k));
    cpu_state.cycles -= cost * (int)k;
    charged += c * (int)k;
    n += (int)k;
    ins += (int)k;
}

// Elements of a repeated MOVS or STOS that stay in RAM: while source and destination remain
// in one cached page each (no device, no write watch, no page holding compiled code, no fault
// can intervene), the index registers do not wrap and the destination stays inside its limits,
// the elements are one host copy or fill, and the registers, count, cycles and counters move
// once for all of them, as the element loop would move them (misaligned elements with the
// memory code's extra cycles, which are the same for every element outside the Cyrix rule).
// Stops before an element the loop must do itself; true when the cycle floor was passed (the
// loop's break).
template <int OP, int SZ, int AS>
[[gnu::always_inline]] inline bool str_bulk(int floor, int c, int &charged, int &n)
{
    constexpr uint32_t size = SZ / 8;
    const uint32_t dst = str_dst<AS>();
    const uint32_t src = OP == STR_MOVS ? str_src<AS>() : dst;
    const uintptr_t wb = writelookup2[dst >> 12];
    const uintptr_t rb = OP == STR_MOVS ? readlookup2[src >> 12] : 0;
    if (wb == LOOKUP_INV || rb == LOOKUP_INV)
        return false;
    int cost = c;
    if constexpr (size > 1) {
        const int mis = ((dst & (size - 1)) != 0) + (OP == STR_MOVS && (src & (size - 1)) != 0);
        if (mis) {
            if (cpu_cyrix_alignment)
                return false; // the extra cycles depend on each element's place in 8 bytes
            cost += mis * timing_misaligned;
        }
    }
    const bool down = cpu_state.flags & D_FLAG;
    const uint64_t di = str_di<AS>();
    uint64_t bytes = str_room<SZ, AS>(down, dst, di, cpu_state.seg_es);
    if constexpr (OP == STR_MOVS) {
        const uint64_t rs = str_room<SZ, AS>(down, src, str_si<AS>(), *cpu_state.ea_seg);
        bytes = rs < bytes ? rs : bytes;
    }
    const uint64_t count = str_count<AS>();
    uint64_t k = bytes / size;
    k = count < k ? count : k;
    if (!k)
        return false;
    bool floored;
    k = str_to_floor(k, floor, cost, floored);
    const size_t len = k * size;
    const int32_t step = down ? -(int32_t)size : (int32_t)size;
    // The lowest bytes of both strings: the elements run from there up, or down to there.
    uint8_t *d = reinterpret_cast<uint8_t *>(wb + dst) - (down ? len - size : 0);
    if constexpr (OP == STR_MOVS) {
        const uint8_t *sp = reinterpret_cast<const uint8_t *>(rb + src) - (down ? len - size : 0);
        str_copy<SZ>(d, sp, len, down);
        setr<AS>(6, (x86_uint_t<AS>)(str_si<AS>() + (uint32_t)step * (uint32_t)k));
    } else {
        str_fill<SZ>(d, getr<SZ>(0), len);
    }
    setr<AS>(7, (x86_uint_t<AS>)(di + (uint32_t)step * (uint32_t)k));
    str_account<AS>(count, k, cost, c, charged, n);
    return floored;
}

// Elements of a repeated LODS or SCAS read from one cached page, under the same bounds as
// str_bulk: SCAS compares them with the accumulator until the condition fails, and the flags
// and registers are those of the last element done. True when the loop ends (the cycle floor
// passed, or the condition failed with cont cleared).
template <int OP, int SZ, int AS, int COND>
[[gnu::always_inline]] inline bool str_bulk_read(int floor, int c, int &charged, int &n, bool &cont)
{
    constexpr uint32_t size = SZ / 8;
    constexpr bool scas = OP == STR_SCAS;
    const uint32_t lin = scas ? str_dst<AS>() : str_src<AS>();
    const uintptr_t rb = readlookup2[lin >> 12];
    if (rb == LOOKUP_INV)
        return false;
    int cost = c;
    if (size > 1 && (lin & (size - 1))) {
        if (cpu_cyrix_alignment)
            return false;
        cost += timing_misaligned;
    }
    const bool down = cpu_state.flags & D_FLAG;
    const uint64_t index = scas ? str_di<AS>() : str_si<AS>();
    uint64_t k = str_room<SZ, AS>(down, lin, index, scas ? cpu_state.seg_es : *cpu_state.ea_seg) / size;
    const uint64_t count = str_count<AS>();
    k = count < k ? count : k;
    if (!k)
        return false;
    bool floored;
    k = str_to_floor(k, floor, cost, floored);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(rb + lin);
    const intptr_t step = down ? -(intptr_t)size : (intptr_t)size;
    auto element = [p, step](uint64_t i) {
        x86_uint_t<SZ> v;
        memcpy(&v, p + step * (intptr_t)i, size);
        return v;
    };
    uint64_t done = k;
    if constexpr (scas) {
        const x86_uint_t<SZ> a = getr<SZ>(0);
        if (SZ == 8 && COND == REP_NE && !down) {
            if (const void *hit = memchr(p, a, k)) {
                done = (uint64_t)(static_cast<const uint8_t *>(hit) - p) + 1;
                cont = false;
            }
        } else {
            for (uint64_t i = 0; i < k; i++)
                if ((element(i) == a) == (COND == REP_NE)) {
                    done = i + 1;
                    cont = false;
                    break;
                }
        }
        str_flags_sub<SZ>(a, element(done - 1));
        setr<AS>(7, (x86_uint_t<AS>)(index + (uint32_t)step * (uint32_t)done));
    } else {
        setr<SZ>(0, element(k - 1));
        setr<AS>(6, (x86_uint_t<AS>)(index + (uint32_t)step * (uint32_t)k));
    }
    str_account<AS>(count, done, cost, c, charged, n);
    return floored || !cont;
}

template <int B, int OP, int SZ, int AS, int COND>
int op_rep(uint32_t)
{
    constexpr int r16 = SZ != 32, r32 = SZ == 32;
    int charged = 0, n = 0;
    bool cont = true;
    if constexpr (OP == STR_MOVS || OP == STR_STOS || OP == STR_LODS || OP == STR_SCAS) {
        const int floor = str_floor();
        if (str_count<AS>()) {
            if constexpr (OP == STR_MOVS || OP == STR_LODS)
                if (!x86_seg_readable(cpu_state.ea_seg))
                    return 1;
            if constexpr (OP == STR_MOVS || OP == STR_STOS)
                if (!x86_seg_writable(&cpu_state.seg_es))
                    return 1;
            if constexpr (OP == STR_SCAS)
                if (!x86_seg_readable(&cpu_state.seg_es))
                    return 1;
        }
        while (str_count<AS>() && cont) {
            if constexpr (OP == STR_MOVS || OP == STR_STOS) {
                const int bc = OP == STR_MOVS ? (is486 ? 3 : 4) : (is486 ? 4 : 5);
                if (str_bulk<OP, SZ, AS>(floor, bc, charged, n) || !str_count<AS>())
                    break;
            } else {
                const int bc = OP == STR_LODS ? (is486 ? 4 : 5) : (is486 ? 5 : 8);
                if (str_bulk_read<OP, SZ, AS, COND>(floor, bc, charged, n, cont) || !str_count<AS>())
                    break;
            }
            int c;
            if constexpr (OP == STR_MOVS) {
                if (!str_limit_dst<SZ, AS>()) // the destination's limits, checked in every mode
                    break;
                const x86_uint_t<SZ> v = str_read_src<SZ, AS>();
                if (cpu_state.abrt)
                    return 1;
                x86_writemem<SZ>(str_dst<AS>(), v);
                if (cpu_state.abrt)
                    return 1;
                str_step_si<SZ, AS>();
                str_step_di<SZ, AS>();
                c = is486 ? 3 : 4;
            } else if constexpr (OP == STR_STOS) {
                if (!str_limit_dst<SZ, AS>())
                    break;
                x86_writemem<SZ>(str_dst<AS>(), getr<SZ>(0));
                if (cpu_state.abrt)
                    return 1;
                str_step_di<SZ, AS>();
                c = is486 ? 4 : 5;
            } else if constexpr (OP == STR_LODS) {
                const x86_uint_t<SZ> v = str_read_src<SZ, AS>();
                if (cpu_state.abrt)
                    return 1;
                setr<SZ>(0, v);
                str_step_si<SZ, AS>();
                c = is486 ? 4 : 5;
            } else {
                const uint32_t b = str_read_dst<SZ, AS>();
                if (cpu_state.abrt)
                    break; // the condition is taken as holding: restart with the fault pending
                str_flags_sub<SZ>(getr<SZ>(0), b);
                cont = COND == REP_E ? cpu_state.flags_res == 0 : cpu_state.flags_res != 0;
                str_step_di<SZ, AS>();
                c = is486 ? 5 : 8;
            }
            str_count_dec<AS>();
            cpu_state.cycles -= c;
            charged += c;
            n++;
            ins++;
            if (cpu_state.cycles < floor)
                break;
        }
        if constexpr (OP == STR_MOVS || OP == STR_SCAS)
            ins--;
        if constexpr (OP == STR_MOVS)
            x86_prefetch_rep<B>(charged, n, 0, n, 0);
        else if constexpr (OP == STR_STOS)
            x86_prefetch_rep<B>(charged, 0, 0, n * r16, n * r32);
        else
            x86_prefetch_rep<B>(charged, n * r16, n * r32, 0, 0);
    } else if constexpr (OP == STR_CMPS) {
        if (str_count<AS>()) {
            if (!x86_seg_readable(cpu_state.ea_seg) ||
                !x86_seg_readable(&cpu_state.seg_es))
                return 1;
            const uint32_t a = str_read_src<SZ, AS>();
            if (cpu_state.abrt)
                return 1;
            const uint32_t b = str_read_dst<SZ, AS>();
            if (cpu_state.abrt)
                return 1;
            str_step_si<SZ, AS>();
            str_step_di<SZ, AS>();
            str_count_dec<AS>();
            charged = is486 ? 7 : 9;
            cpu_state.cycles -= charged;
            str_flags_sub<SZ>(a, b);
            cont = COND == REP_E ? cpu_state.flags_res == 0 : cpu_state.flags_res != 0;
            n = 1;
        }
        x86_prefetch_rep<B>(charged, 2 * n * r16, 2 * n * r32, 0, 0);
    } else {
        if (str_count<AS>()) {
            if constexpr (OP == STR_INS) {
                if (!x86_seg_writable(&cpu_state.seg_es) || !x86_io_allowed(DX, SZ / 8) ||
                    !x86_seg_limit(&cpu_state.seg_es, str_di<AS>(), SZ / 8) ||
                    !str_dst_writable<SZ>(str_dst<AS>()))
                    return 1;
                const x86_uint_t<SZ> v = x86_port_in<SZ>(DX);
                str_write_dst<SZ, AS>(v);
                if (cpu_state.abrt)
                    return 1;
                str_step_di<SZ, AS>();
                charged = 15;
            } else {
                if (!x86_seg_readable(cpu_state.ea_seg))
                    return 1;
                const x86_uint_t<SZ> v = str_read_src<SZ, AS>();
                if (cpu_state.abrt || !x86_io_allowed(DX, SZ / 8))
                    return 1;
                x86_port_out<SZ>(DX, v);
                str_step_si<SZ, AS>();
                charged = 14;
            }
            str_count_dec<AS>();
            cpu_state.cycles -= charged;
            n = 1;
        }
        x86_prefetch_rep<B>(charged, n * r16, n * r32, n * r16, n * r32);
    }
    return str_restart<AS>(cont, &op_rep<B, OP, SZ, AS, COND>);
}

// ---------------------------------------------------------------------------
// Names

#define X86_STR_NAMES(NAME, OP)                                                                   \
    template <int B> inline constexpr x86_op_t op##NAME##B_a16 = &op_string<B, OP, 8, 16>;        \
    template <int B> inline constexpr x86_op_t op##NAME##W_a16 = &op_string<B, OP, 16, 16>;       \
    template <int B> inline constexpr x86_op_t op##NAME##L_a16 = &op_string<B, OP, 32, 16>;       \
    template <int B> inline constexpr x86_op_t op##NAME##B_a32 = &op_string<B, OP, 8, 32>;        \
    template <int B> inline constexpr x86_op_t op##NAME##W_a32 = &op_string<B, OP, 16, 32>;       \
    template <int B> inline constexpr x86_op_t op##NAME##L_a32 = &op_string<B, OP, 32, 32>;
X86_STR_NAMES(MOVS, STR_MOVS)
X86_STR_NAMES(CMPS, STR_CMPS)
X86_STR_NAMES(STOS, STR_STOS)
X86_STR_NAMES(LODS, STR_LODS)
X86_STR_NAMES(SCAS, STR_SCAS)
X86_STR_NAMES(INS, STR_INS)
X86_STR_NAMES(OUTS, STR_OUTS)
#undef X86_STR_NAMES
#define X86_REP_NAMES(NAME, OP, SUFFIX, COND)                                                               \
    template <int B> inline constexpr x86_op_t opREP_##NAME##B_a16##SUFFIX = &op_rep<B, OP, 8, 16, COND>;  \
    template <int B> inline constexpr x86_op_t opREP_##NAME##W_a16##SUFFIX = &op_rep<B, OP, 16, 16, COND>; \
    template <int B> inline constexpr x86_op_t opREP_##NAME##L_a16##SUFFIX = &op_rep<B, OP, 32, 16, COND>; \
    template <int B> inline constexpr x86_op_t opREP_##NAME##B_a32##SUFFIX = &op_rep<B, OP, 8, 32, COND>;  \
    template <int B> inline constexpr x86_op_t opREP_##NAME##W_a32##SUFFIX = &op_rep<B, OP, 16, 32, COND>; \
    template <int B> inline constexpr x86_op_t opREP_##NAME##L_a32##SUFFIX = &op_rep<B, OP, 32, 32, COND>;
X86_REP_NAMES(MOVS, STR_MOVS, , REP_ANY)
X86_REP_NAMES(STOS, STR_STOS, , REP_ANY)
X86_REP_NAMES(LODS, STR_LODS, , REP_ANY)
X86_REP_NAMES(INS, STR_INS, , REP_ANY)
X86_REP_NAMES(OUTS, STR_OUTS, , REP_ANY)
X86_REP_NAMES(CMPS, STR_CMPS, _E, REP_E)
X86_REP_NAMES(CMPS, STR_CMPS, _NE, REP_NE)
X86_REP_NAMES(SCAS, STR_SCAS, _E, REP_E)
X86_REP_NAMES(SCAS, STR_SCAS, _NE, REP_NE)
#undef X86_REP_NAMES

constexpr void x86_fill_string(x86_desc_table_t &t, x86_map_t map)
{
    struct op_t {
        int opcode, kind;
    };
    constexpr op_t ops[] = {{0x6C, STR_INS},  {0xA4, STR_MOVS}, {0xA6, STR_CMPS}, {0xAA, STR_STOS},
                            {0xAC, STR_LODS}, {0xAE, STR_SCAS}, {0x6E, STR_OUTS}};
    if (map == MAP_286 || map == MAP_386) {
        x86_static_for<7>([&]<int I>() {
            constexpr int OP = ops[I].kind, op = ops[I].opcode;
            if (map == MAP_286) {
                x86_set_all(t, op, X86_BOTH(op_string, OP, 8, 16));
                x86_set_all(t, op + 1, X86_BOTH(op_string, OP, 16, 16));
            } else {
                x86_set4(t, op, X86_BOTH(op_string, OP, 8, 16), X86_BOTH(op_string, OP, 8, 16),
                         X86_BOTH(op_string, OP, 8, 32), X86_BOTH(op_string, OP, 8, 32));
                x86_set4(t, op + 1, X86_BOTH(op_string, OP, 16, 16), X86_BOTH(op_string, OP, 32, 16),
                         X86_BOTH(op_string, OP, 16, 32), X86_BOTH(op_string, OP, 32, 32));
            }
        });
        return;
    }
    if (!x86_map_is_rep(map))
        return;
    const bool e = map == MAP_REPE;
    x86_static_for<7>([&]<int I>() {
        constexpr int OP = ops[I].kind, op = ops[I].opcode;
        constexpr bool cmp = OP == STR_CMPS || OP == STR_SCAS;
        constexpr int CE = cmp ? REP_E : REP_ANY, CN = cmp ? REP_NE : REP_ANY;
        if (e) {
            x86_set4(t, op, X86_BOTH(op_rep, OP, 8, 16, CE), X86_BOTH(op_rep, OP, 8, 16, CE),
                     X86_BOTH(op_rep, OP, 8, 32, CE), X86_BOTH(op_rep, OP, 8, 32, CE));
            x86_set4(t, op + 1, X86_BOTH(op_rep, OP, 16, 16, CE), X86_BOTH(op_rep, OP, 32, 16, CE),
                     X86_BOTH(op_rep, OP, 16, 32, CE), X86_BOTH(op_rep, OP, 32, 32, CE));
        } else {
            x86_set4(t, op, X86_BOTH(op_rep, OP, 8, 16, CN), X86_BOTH(op_rep, OP, 8, 16, CN),
                     X86_BOTH(op_rep, OP, 8, 32, CN), X86_BOTH(op_rep, OP, 8, 32, CN));
            x86_set4(t, op + 1, X86_BOTH(op_rep, OP, 16, 16, CN), X86_BOTH(op_rep, OP, 32, 16, CN),
                     X86_BOTH(op_rep, OP, 16, 32, CN), X86_BOTH(op_rep, OP, 32, 32, CN));
        }
    });
}
