// LOADALL (0F 05, 286) and LOADALL386 (0F 07, 386 and 486 class): the processor state,
// hidden descriptor caches included, loaded raw from a table in guest memory.
#pragma once

#include "cpu/x86_ops_call.h"
#include "core/pending.h"

// The flat-segment bit of cpu_cur_status for DS (bit 8) or SS (bit 9): base 0, 4 GB,
// writable data.
inline void xctl_update_flat(const x86seg_t &s, uint16_t bit)
{
    // The bit has negative sense: it is set as soon as one test fails. Access 92h (writable data)
    // passes the last test, 9Ah (code) does not.
    if (s.base != 0 || s.limit_low != 0 || s.limit_high != 0xFFFFFFFF || (s.access & 0x0A) != 0x02)
        cpu_cur_status |= bit;
    else
        cpu_cur_status &= ~bit;
}

// One 6-byte cache entry of the 286 table: base 24 bits, access, limit 16 bits.
inline void xctl_loadall_cache(uint32_t a, x86seg_t &s, bool table_reg)
{
    // The low word and the third byte are joined: 0x3456 and 0x12 give 0x123456.
    s.base = readmemwl(a) | ((uint32_t)readmembl(a + 2) << 16);
    // GDT and IDT have no access rights, so byte 3 of their entries is skipped.
    if (!table_reg)
        s.access = readmembl(a + 3);
    s.limit = readmemwl(a + 4);
}

template <int B>
int opLOADALL_h(uint32_t)
{
    // Real mode passes, protected mode needs CPL 0. The test precedes every load, so a refused
    // instruction leaves the state as it was.
    if (xctl_cpl() != 0 && xctl_pe()) {
        x86gpf(nullptr, 0);
        return 1;
    }
    // Only the low word is replaced, and the old PE bit is ORed back in: the table can enter
    // protected mode but not leave it. With PE set, a table word of 0xFFF0 gives 0xFFF1.
    cpu_state.CR0 = (cpu_state.CR0 & 0xFFFF0000) | readmemwl(0x806) | (cpu_state.CR0 & CR0_PE);
    // Bits 3 and 5 are forced to 0 and bit 1 to 1, so 0xFFFF is stored as 0xFFD7.
    cpu_state.flags = (uint16_t)((readmemwl(0x818) & 0xFFD5) | 2);
    // Marks the flags word itself as current. Otherwise later conditions would still be worked out
    // from the operation before this one.
    cpu_state.flags_op = FLAGS_STORED;
    cpu_pending_note();
    // Selectors are stored as plain numbers, with no descriptor lookup. The matching caches come
    // from the table entries further down, and the two need not agree.
    tr.seg = readmemwl(0x816);
    cpu_state.pc = readmemwl(0x81A);
    ldt.seg = readmemwl(0x81C);
    DS = readmemwl(0x81E);
    SS = readmemwl(0x820);
    CS = readmemwl(0x822);
    ES = readmemwl(0x824);
    DI = readmemwl(0x826);
    SI = readmemwl(0x828);
    BP = readmemwl(0x82A);
    SP = readmemwl(0x82C);
    BX = readmemwl(0x82E);
    DX = readmemwl(0x830);
    CX = readmemwl(0x832);
    AX = readmemwl(0x834);
    // The entries follow each other in 6-byte steps from 0x836 to 0x860, so the order of these
    // calls mirrors the table.
    xctl_loadall_cache(0x836, cpu_state.seg_es, false);
    xctl_loadall_cache(0x83C, cpu_state.seg_cs, false);
    xctl_loadall_cache(0x842, cpu_state.seg_ss, false);
    // Has to follow the load of the same cache, since it judges the new base and access byte.
    xctl_update_flat(cpu_state.seg_ss, CPU_STATUS_NOTFLATSS);
    xctl_loadall_cache(0x848, cpu_state.seg_ds, false);
    xctl_update_flat(cpu_state.seg_ds, CPU_STATUS_NOTFLATDS);
    xctl_loadall_cache(0x84E, gdt, true);
    xctl_loadall_cache(0x854, ldt, false);
    xctl_loadall_cache(0x85A, idt, true);
    xctl_loadall_cache(0x860, tr, false);
    x86seg_update_wide();
    x86_charge<B>(195);
    x86_prefetch<B>(195, 1, -1, 51, 0, 0, 0, 0);
    return 0;
}

// One 12-byte cache entry of the LOADALL386 table: access rights, base, limit.
inline void loadall_load_segment(uint32_t a, x86seg_t *s)
{
    // The access byte sits in bits 8-15 and the size bit in bit 22: 0x00409300 gives access 93h
    // and big = 1.
    const uint32_t ar = readmemll(a);
    s->access = (uint8_t)(ar >> 8);
    s->base = readmemll(a + 4);
    // Taken as a ready byte limit; no granularity scaling is applied.
    s->limit = readmemll(a + 8);
    const bool big = (ar >> 22) & 1;
    // The entry is recognised by its address. The size bit sets the default code size for CS and
    // the stack width for SS.
    if (s == &cpu_state.seg_cs)
        use32 = big ? 0x300 : 0;
    if (s == &cpu_state.seg_ss)
        stack32 = big ? 1 : 0;
    // Rebuilt from use32 and stack32 at each entry; for segments other than CS and SS this
    // rewrites the current values.
    cpu_cur_status &= ~(CPU_STATUS_USE32 | CPU_STATUS_STACK32);
    if (use32)
        cpu_cur_status |= CPU_STATUS_USE32;
    if (stack32)
        cpu_cur_status |= CPU_STATUS_STACK32;
    // The second argument is true for expand-down data: 96h & 1Ch is 14h, while 92h gives 10h. The
    // call comes before the flat tests, which read the segment's limits.
    x86seg_set_bounds(*s, (s->access & 0x1C) == 0x14, big);
    if (s == &cpu_state.seg_ds)
        xctl_update_flat(*s, CPU_STATUS_NOTFLATDS);
    if (s == &cpu_state.seg_ss)
        xctl_update_flat(*s, CPU_STATUS_NOTFLATSS);
    x86seg_update_wide();
}

template <int B>
int opLOADALL386_h(uint32_t)
{
    // Computed once, before EDI and the ES base are overwritten by the table's own values; the
    // address must not move during the load.
    const uint32_t t = cpu_state.seg_es.base + EDI;
    // Replaced whole, so unlike the 286 form this one can also clear PE.
    cpu_state.CR0 = readmemll(t);
    cpu_state.flags = readmemwl(t + 4);
    cpu_state.eflags = readmemwl(t + 6);
    cpu_state.flags_op = FLAGS_STORED;
    cpu_pending_note();
    cpu_state.pc = readmemll(t + 8);
    // The table runs opposite to the register numbers: +0x0C goes to regs[7] (EDI), +0x28 to
    // regs[0] (EAX).
    for (int r = 0; r < 8; r++) // EDI, ESI, EBP, ESP, EBX, EDX, ECX, EAX
        cpu_state.regs[7 - r].l = readmemll(t + 0x0C + 4 * r);
    dr[6] = readmemll(t + 0x2C);
    dr[7] = readmemll(t + 0x30);
    tr.seg = readmemwl(t + 0x34);
    ldt.seg = readmemwl(t + 0x38);
    GS = readmemwl(t + 0x3C);
    FS = readmemwl(t + 0x40);
    DS = readmemwl(t + 0x44);
    SS = readmemwl(t + 0x48);
    CS = readmemwl(t + 0x4C);
    ES = readmemwl(t + 0x50);
    // Listed in table order, which the loop relies on: entry i lies at 0x54 + 12 * i, so CS, at
    // index 8, is read from 0xB4.
    x86seg_t *const segs[10] = {&tr, &idt, &gdt, &ldt, &cpu_state.seg_gs, &cpu_state.seg_fs,
                                &cpu_state.seg_ds, &cpu_state.seg_ss, &cpu_state.seg_cs, &cpu_state.seg_es};
    for (int i = 0; i < 10; i++)
        loadall_load_segment(t + 0x54 + 12 * (uint32_t)i, segs[i]);
    // The new privilege level comes from the cached CS rights, not from the selector: FBh gives 3,
    // 9Bh gives 0.
    const int dpl = (cpu_state.seg_cs.access >> 5) & 3;
    // On entering ring 3 the cached translations are dropped, so that those made at a more
    // privileged level are not reused. The comparison needs the old level, so oldcpl is updated
    // afterwards.
    if (dpl == 3 && oldcpl != 3)
        flushmmucache_cr3();
    oldcpl = dpl;
    x86_charge<B>(350);
    return 0;
}

template <int B> inline constexpr x86_op_t opLOADALL = &opLOADALL_h<B>;
template <int B> inline constexpr x86_op_t opLOADALL386 = &opLOADALL386_h<B>;

// Each form goes into a single map; for the others the table is left untouched.
constexpr void x86_fill_loadall(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286_0F)
        x86_set_all(t, 0x05, X86_BOTH(opLOADALL_h));
    else if (map == MAP_386_0F)
        x86_set_all(t, 0x07, X86_BOTH(opLOADALL386_h));
}
