// System management mode: the state save at SMI, RSM, and the descriptor images both use.
// SMRAM is reached through the guest memory functions with supervisor rights.
#include "cpu/x86_smm.h"
#include "core/pending.h"

#include "core/log.h"
#include "core/mem.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_regs.h"
#include "cpu/x86seg.h"

// Moves the processor into and out of system management mode. x86_smi_trigger only marks an SMI as
// pending; x86_smi_enter writes the state to SMRAM in one of two layouts, chosen by cpu_iscyrix,
// and then loads the entry state. x86_smi_leave reads the state back from the same offsets and
// rebuilds the mode bits from it, so a change to an offset has to be made on both sides. Both
// transfers run with cpl_override set and drop any abort they cause. smi_latched holds an SMI that
// arrives during SMM until x86_smi_leave.
cyrix_state_t cyrix;

namespace {

// An SMI raised while in SMM waits for RSM instead of overwriting the saved state.
int smi_latched;

inline void wl(uint32_t addr, uint32_t v) { writememll(addr, v); }
inline uint32_t rl(uint32_t addr) { return readmemll(addr); }

void update_flat_bits() { x86seg_update_flat_all(); }

// Makes a data segment at base 0 whose bounds run from 0 to FFFFFFFFh, so no offset falls outside.
// Access 62h has privilege level 3 in bits 5-6 and the writable data type.
void flat_data(x86seg_t &s)
{
    s.seg = 0;
    s.base = 0;
    s.limit = 0xFFFFFFFF;
    s.limit_low = 0;
    s.limit_high = 0xFFFFFFFF;
    s.access = 0x62;
    s.access_high = 0;
}

// Intel-style map: offsets from SMBASE of the segment selectors and caches.
struct map_seg_t {
    x86seg_t *seg;
    uint32_t sel_off, cache_off;
};

const map_seg_t *map_segs()
{
    // The cache records are 12 bytes apart. The gaps at FF84h and FF90h, between LDT and TR,
    // belong to GDT and IDT, which have no selector and are handled outside this table.
    static const map_seg_t m[8] = {
        {&tr, 0xFFC4, 0xFF9C},
        {&ldt, 0xFFC0, 0xFF78},
        {&cpu_state.seg_gs, 0xFFBC, 0xFF6C},
        {&cpu_state.seg_fs, 0xFFB8, 0xFF60},
        {&cpu_state.seg_ds, 0xFFB4, 0xFF54},
        {&cpu_state.seg_ss, 0xFFB0, 0xFF48},
        {&cpu_state.seg_cs, 0xFFAC, 0xFF3C},
        {&cpu_state.seg_es, 0xFFA8, 0xFF30},
    };
    return m;
}

} // namespace

void smi_write_descriptor_cache(uint32_t addr, x86seg_t *seg)
{
    // Selector 0008h with access 9Bh and access_high C0h is stored as C09B0008h.
    wl(addr + 8, seg->seg | ((uint32_t)seg->access << 16) | ((uint32_t)seg->access_high << 24));
    wl(addr + 4, seg->base);
    wl(addr, seg->limit);
}

void smi_load_descriptor_cache(uint32_t addr, x86seg_t *seg)
{
    const uint32_t attr = rl(addr + 8);
    seg->limit = rl(addr);
    seg->base = rl(addr + 4);
    seg->seg = (uint16_t)attr;
    seg->access = (uint8_t)(attr >> 16);
    seg->access_high = (uint8_t)(attr >> 24);
    // The first test picks out expand-down data segments, from the type bits of the access byte:
    // 96h & 1Ch is 14h and matches, 92h & 1Ch is 10h and does not. The second argument is the
    // 32-bit size bit.
    x86seg_set_bounds(*seg, (attr & 0x1C0000) == 0x140000, seg->access_high & 0x40);
}

void cyrix_write_seg_descriptor(uint32_t addr, x86seg_t *seg)
{
    // Packs the fields in the layout of a descriptor table entry. Base 12345678h, limit_raw
    // FFFFFh, access 9Bh and access_high C0h give 5678FFFFh and then 12CF9B34h. The selector is
    // not part of the image, so the caller stores it.
    wl(addr, (seg->base << 16) | (seg->limit_raw & 0xFFFF));
    wl(addr + 4, (seg->base & 0xFF000000) | ((seg->base >> 16) & 0xFF) | ((uint32_t)seg->access << 8) |
                     (seg->limit_raw & 0xF0000) | ((uint32_t)seg->access_high << 16));
}

void cyrix_load_seg_descriptor(uint32_t addr, x86seg_t *seg)
{
    uint16_t d[4];
    for (int i = 0; i < 4; i++)
        d[i] = readmemwl(addr + 2 * i);
    const uint16_t sel = readmemwl(addr + 8);
    // A fault in any of the five reads leaves the segment register as it was.
    if (cpu_state.abrt)
        return;
    do_seg_load(seg, d);
    seg->seg = sel;
    seg->checked = 0;
    if (seg == &cpu_state.seg_ds)
        codegen_flat_ds = 0;
    if (seg == &cpu_state.seg_ss) {
        codegen_flat_ss = 0;
        // Bit 6 of the last descriptor word is the size bit. stack32 and the status bit are
        // changed together so that they agree.
        stack32 = (d[3] & 0x40) ? 1 : 0;
        if (stack32)
            cpu_cur_status |= CPU_STATUS_STACK32;
        else
            cpu_cur_status &= ~CPU_STATUS_STACK32;
    }
}

void x86_smi_trigger()
{
    cpu_state.smi_pending = 1;
    cpu_pending_note();
}

void x86_smi_enter()
{
    x86_rep_resume_drop();
    if (cpu_cur_status & CPU_STATUS_SMM) {
        // A flag and not a count: several SMIs during one stay in SMM lead to a single new entry.
        smi_latched = 1;
        return;
    }
    const uint32_t old_cr0 = cpu_state.CR0;
    if (smram_enable)
        smram_enable();
    // SMRAM must be mapped before the state is written, and translations cached under the former
    // mapping must not be used for those writes.
    flushmmucache();
    cpu_386_flags_rebuild();
    cpl_override = 1;
    // Turns paging off so that the save addresses are physical. The original value was kept above
    // because the saved image needs it.
    cpu_state.CR0 = 0;

    const uint32_t eflags32 = cpu_state.flags | ((uint32_t)cpu_state.eflags << 16);
    if (!cpu_iscyrix) {
        const uint32_t b = cpu_state.smbase;
        wl(b + 0xFFFC, old_cr0);
        wl(b + 0xFFF8, cr3);
        wl(b + 0xFFF4, eflags32);
        wl(b + 0xFFF0, cpu_state.pc);
        // EDI at FFECh down to EAX at FFD0h.
        for (int i = 0; i < 8; i++)
            wl(b + 0xFFD0 + 4 * i, cpu_state.regs[i].l);
        wl(b + 0xFFCC, dr[6]);
        wl(b + 0xFFC8, dr[7]);
        const map_seg_t *m = map_segs();
        for (int i = 0; i < 8; i++)
            wl(b + m[i].sel_off, m[i].seg->seg);
        for (int i = 0; i < 8; i++)
            smi_write_descriptor_cache(b + m[i].cache_off, m[i].seg);
        smi_write_descriptor_cache(b + 0xFF90, &idt);
        smi_write_descriptor_cache(b + 0xFF84, &gdt);
        wl(b + 0xFF28, cr4);
        wl(b + 0xFEFC, 0x00020000);
        // The handler can change this slot to move SMBASE: x86_smi_leave loads it back, and the
        // next entry uses the new base.
        wl(b + 0xFEF8, cpu_state.smbase);
    } else {
        // The header address is the end of the ARR3 region, with bit 0 as its valid mark. Base
        // A0000h and size 10000h give B0001h, so h is B0000h and pc is saved at AFFECh.
        if (!(cyrix.smhr & 1))
            cyrix.smhr = (uint32_t)(cyrix.arr[3].base + cyrix.arr[3].size) | 1;
        const uint32_t h = cyrix.smhr & ~3u;
        wl(h - 4, dr[7]);
        wl(h - 8, eflags32);
        wl(h - 12, old_cr0);
        wl(h - 16, cpu_state.oldpc);
        wl(h - 20, cpu_state.pc);
        // This dword directly follows the 8-byte CS image at h - 32, so cyrix_load_seg_descriptor
        // finds the selector in its low word. The privilege bits of CS go to bits 21-22.
        wl(h - 24, CS | ((uint32_t)(cpu_state.seg_cs.access & 0x60) << 16));
        cyrix_write_seg_descriptor(h - 32, &cpu_state.seg_cs);
        wl(h - 36, 0);
    }
    cpl_override = 0;
    // SMM entry saves into SMRAM whatever happens; a fault there has nowhere to go.
    cpu_state.abrt = 0;

    // Assigned, not ORed: the protected mode, V86 and 32-bit marks of the interrupted code must
    // not survive into the handler.
    cpu_cur_status = CPU_STATUS_SMM;
    cpu_state.flags = 2;
    cpu_state.eflags = 0;
    cpu_386_flags_extract();
    // Clears PG, TS, EM and PE and keeps the rest: 80000011h becomes 10h.
    cpu_state.CR0 = old_cr0 & 0x7FFFFFF2;
    dr[7] = 0x400;

    x86seg_t &cs = cpu_state.seg_cs;
    if (!cpu_iscyrix) {
        cpu_state.pc = 0x8000;
        flat_data(cpu_state.seg_ds);
        flat_data(cpu_state.seg_es);
        flat_data(cpu_state.seg_fs);
        flat_data(cpu_state.seg_gs);
        flat_data(cpu_state.seg_ss);
        // The selector is fixed while the base follows SMBASE, so base equals selector times 16
        // only when SMBASE is 30000h.
        cs.seg = 0x3000;
        cs.base = cpu_state.smbase;
    } else {
        cpu_state.pc = 0;
        cs.seg = (uint16_t)(cyrix.arr[3].base >> 4);
        cs.base = cyrix.arr[3].base;
    }
    cs.limit = 0xFFFFFFFF;
    cs.limit_low = 0;
    cs.limit_high = 0xFFFFFFFF;
    // The privilege bits are 0 here, in agreement with oldcpl below.
    cs.access = 2;
    use32 = 0;
    stack32 = 0;
    oldcpl = 0;
    // The Cyrix entry keeps the data segments: their flat bits must still describe them.
    update_flat_bits();
}

void x86_smi_leave()
{
    uint32_t new_cr0, new_eflags;
    // The Cyrix header has no CR4 field, so that path keeps the current value.
    uint32_t new_cr4 = cr4;
    cpl_override = 1;
    if (cpu_iscyrix) {
        const uint32_t h = cyrix.smhr & ~3u;
        dr[7] = rl(h - 4);
        new_eflags = rl(h - 8);
        new_cr0 = rl(h - 12);
        cpu_state.pc = rl(h - 20);
        cyrix_load_seg_descriptor(h - 32, &cpu_state.seg_cs);
    } else {
        const uint32_t b = cpu_state.smbase;
        new_cr0 = rl(b + 0xFFFC);
        cr3 = rl(b + 0xFFF8);
        new_eflags = rl(b + 0xFFF4);
        cpu_state.pc = rl(b + 0xFFF0);
        for (int i = 0; i < 8; i++)
            cpu_state.regs[i].l = rl(b + 0xFFD0 + 4 * i);
        dr[6] = rl(b + 0xFFCC);
        dr[7] = rl(b + 0xFFC8);
        const map_seg_t *m = map_segs();
        for (int i = 0; i < 8; i++)
            m[i].seg->seg = (uint16_t)rl(b + m[i].sel_off);
        // Each record carries a selector too, and it replaces the one just read from the selector
        // slot.
        for (int i = 0; i < 8; i++)
            smi_load_descriptor_cache(b + m[i].cache_off, m[i].seg);
        smi_load_descriptor_cache(b + 0xFF90, &idt);
        smi_load_descriptor_cache(b + 0xFF84, &gdt);
        new_cr4 = rl(b + 0xFF28);
        cpu_state.smbase = rl(b + 0xFEF8);
    }
    cpl_override = 0;
    cpu_state.abrt = 0;

    // A state no processor can run in (paging or V86 mode without protection) shuts the
    // processor down: it is reset instead of resumed.
    const bool bad = ((new_cr0 & CR0_PG) && !(new_cr0 & CR0_PE)) || ((new_eflags & 0x20000) && !(new_cr0 & CR0_PE));
    // CR0 80000000h, paging without protection, ends here; 80000001h goes on.
    if (bad) {
        pclog_limited("RSM to an invalid state (CR0 %08X EFLAGS %08X) - reset\n", new_cr0, new_eflags);
        if (smram_disable)
            smram_disable();
        smi_latched = 0;
        softresetx86();
        cpu_set_edx();
        return;
    }

    cr4 = new_cr4;
    cpu_state.CR0 = new_cr0;
    cpu_state.flags = (uint16_t)new_eflags;
    cpu_state.eflags = (uint16_t)(new_eflags >> 16);
    cpu_386_flags_extract();
    cpu_pending_note();

    // The mode bits are rebuilt from nothing. Real mode and V86 mode keep the 16-bit defaults,
    // whatever the size bits in the descriptors say.
    cpu_cur_status = 0;
    stack32 = 0;
    use32 = 0;
    if (cpu_state.CR0 & CR0_PE) {
        cpu_cur_status |= CPU_STATUS_PMODE;
        if (cpu_state.eflags & VM_FLAG) {
            cpu_cur_status |= CPU_STATUS_V86;
        } else {
            if (cpu_state.seg_cs.access_high & 0x40) {
                // Both size bits of the opcode map index: 32-bit operands and 32-bit addresses.
                use32 = 0x300;
                cpu_cur_status |= CPU_STATUS_USE32;
            }
            if (cpu_state.seg_ss.access_high & 0x40) {
                stack32 = 1;
                cpu_cur_status |= CPU_STATUS_STACK32;
            }
        }
    }
    update_flat_bits();

    // SMRAM can be unmapped only after the whole state has been read from it; the flush then drops
    // translations made while it was visible.
    if (smram_disable)
        smram_disable();
    flushmmucache();
    // The privilege level comes from the restored CS access byte: FBh gives 3, 9Bh gives 0.
    oldcpl = (cpu_state.seg_cs.access >> 5) & 3;

    // Raised again only now, because the next entry saves the state that has just been restored.
    if (smi_latched) {
        smi_latched = 0;
        cpu_state.smi_pending = 1;
        cpu_pending_note();
    }
}
