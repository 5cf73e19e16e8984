// Segment loading and the protected-mode transfers built on it: far JMP/CALL/RETF,
// interrupt entry, IRET, hardware task switches, SYSENTER/SYSEXIT and the stack
// primitives. Every descriptor-table and TSS access is a guest memory access made with
// supervisor rights (cpl_override); selectors are range-checked against their table before
// any descriptor is read.
#include "cpu/x86seg.h"
#include "core/pending.h"

#include "core/board.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_regs.h"

// Diagnostic lines written only while the trace switch is on.
#define TRACE(...)                                                                                                     \
    do {                                                                                                               \
        if (output)                                                                                                    \
            pclog(__VA_ARGS__);                                                                                        \
    } while (0)

namespace {

// Descriptor word 2 fields.
constexpr uint16_t D_PRESENT = 0x8000;
constexpr uint16_t D_S = 0x1000;        // code or data
constexpr uint16_t D_CODE = 0x0800;     // with D_S: code segment; without: 386 system type
// The one bit has two meanings, so a test of D_CONFORM says nothing until the type is known. The
// transfer checks below test it early and still refuse data segments, because a D_CODE or is_code
// test follows on every path that loads CS.
constexpr uint16_t D_CONFORM = 0x0400;  // code: conforming; data: expand-down
constexpr uint16_t D_BUSY = 0x0200;     // TSS busy bit
// Descriptor word 3 fields.
constexpr uint16_t D_BIG = 0x0040; // D/B
constexpr uint16_t D_GRAN = 0x0080;

// The current privilege level has no variable of its own: it is the DPL field of the cached CS
// access byte. Each load of CS must therefore write the running level there, which is what
// access_at is for. An access byte of 0x62 reads as level 3, and 2 as level 0.
inline int CPL() { return (cpu_state.seg_cs.access >> 5) & 3; }
inline bool pmode() { return cpu_state.CR0 & CR0_PE; }
// eflags holds the upper half of the 32-bit flags image, so the VM bit, 0x20000 in an image on the
// stack, is tested here after a shift right by 16.
inline bool v86() { return pmode() && (cpu_state.eflags & VM_FLAG); }
inline int IOPL() { return (cpu_state.flags >> 12) & 3; }
inline int DPL(const uint16_t *d) { return (d[2] >> 13) & 3; }
inline bool is_code(const uint16_t *d) { return (d[2] & (D_S | D_CODE)) == (D_S | D_CODE); }

// Only records the fault; nothing is delivered here. Callers must stop and return after it,
// because a second call overwrites the vector and error code of the first.
inline void fault(int vector, uint32_t error)
{
    cpu_state.abrt = (uint8_t)vector;
    abrt_error = error;
    cpu_pending_note();
}
inline void gpf(uint32_t e) { fault(13, e); }
inline void npf(uint32_t e) { fault(11, e); }
inline void ssf(uint32_t e) { fault(12, e); }
inline void tsf(uint32_t e) { fault(10, e); }

// Bit 2 of a selector picks the table: 0x000C names entry 1 of the LDT, 0x0008 entry 1 of the GDT.
inline const x86seg_t &table_of(uint16_t sel) { return (sel & 4) ? ldt : gdt; }

// Linear address of the descriptor that sel names, or false when its offset is not below
// the table's limit.
bool desc_addr(uint16_t sel, uint32_t *addr)
{
    const x86seg_t &t = table_of(sel);
    // The low three bits are the table bit and the RPL, not part of the offset: selectors 0x08 and
    // 0x0B both give offset 8.
    const uint32_t off = sel & ~7u;
    if (off >= t.limit)
        return false;
    *addr = t.base + off;
    return true;
}

// The four words of a descriptor, with supervisor rights. False when a read faulted.
bool read_desc(uint32_t addr, uint16_t *d)
{
    // The override is set to 0 afterwards, not put back to its earlier value. A caller that set it
    // for its own accesses has lost it after this call, so taskswitch286 does all its TSS reads
    // and writes before its first descriptor read.
    cpl_override = 1;
    d[0] = readmemwl(addr);
    d[1] = readmemwl(addr + 2);
    d[2] = readmemwl(addr + 4);
    d[3] = readmemwl(addr + 6);
    cpl_override = 0;
    return !cpu_state.abrt;
}

// Sets bit 0 of the access byte, which is bit 8 of descriptor word 2, from the copy the caller
// read earlier. The write goes to guest memory and can fault, in which case abrt is set and the
// caller has to look at it.
void set_accessed(uint32_t addr, const uint16_t *d)
{
    cpl_override = 1;
    writememwl(addr + 4, d[2] | 0x100);
    cpl_override = 0;
}

void log_range(const char *gdt_fmt, const char *ldt_fmt, uint16_t sel)
{
    if (sel & 4)
        pclog_limited(ldt_fmt, sel, ldt.limit);
    else
        pclog_limited(gdt_fmt, sel, gdt.limit);
}

// The descriptor that a CS selector names, read with supervisor rights: #GP(0) for a null
// selector, #GP(selector) past the table's limit. False when it faulted.
bool read_cs_desc(uint16_t sel, uint32_t *addr, uint16_t *d, const char *null_msg, const char *gdt_fmt,
                  const char *ldt_fmt)
{
    // Selectors 0 to 3 are all null, since the RPL bits do not count. The test must come before
    // the range check, because offset 0 lies inside any table with a limit above zero and would be
    // read as a descriptor.
    if (!(sel & 0xFFFC)) {
        pclog_limited(null_msg);
        gpf(0);
        return false;
    }
    if (!desc_addr(sel, addr)) {
        log_range(gdt_fmt, ldt_fmt, sel);
        gpf(sel & 0xFFFC);
        return false;
    }
    return read_desc(*addr, d);
}

// Base 0, 4 GB and writable data: compiled code makes no segment checks for such a DS or SS.
bool is_flat(const x86seg_t &s)
{
    // The mask 0x0A picks the code and writable bits of the access byte. 0x93 gives 0x02 and
    // passes, 0x91 (read-only data) gives 0 and 0x9B (code) gives 0x0A, so both fail. Expand-down
    // or limited segments fail on the bounds.
    return !s.base && !s.limit_low && s.limit_high == 0xFFFFFFFF && (s.access & 0x0A) == 0x02;
}

// The status bits are worded in the negative, so a segment that is flat or wide clears its bit and
// any other sets it.
void set_status_bit(uint16_t bit, bool clear)
{
    if (clear)
        cpu_cur_status &= ~bit;
    else
        cpu_cur_status |= bit;
}

// The flat or wide bit of the segment; a block being translated makes the checks of an ES,
// FS or GS access again from here on.
void update_flat(const x86seg_t *s)
{
    // The register is recognised by its address. A descriptor loaded into a local x86seg_t, as the
    // stack checks for call gates and interrupts do, matches no branch and leaves the status word
    // alone. CS has no such bit either.
    if (s == &cpu_state.seg_ds) {
        set_status_bit(CPU_STATUS_NOTFLATDS, is_flat(*s));
    } else if (s == &cpu_state.seg_ss) {
        set_status_bit(CPU_STATUS_NOTFLATSS, is_flat(*s));
    } else if (s == &cpu_state.seg_es) {
        codegen_flat_es = 0;
        set_status_bit(CPU_STATUS_NOTWIDEES, x86seg_is_wide(*s));
    } else if (s == &cpu_state.seg_fs) {
        codegen_flat_fs = 0;
        set_status_bit(CPU_STATUS_NOTWIDEFS, x86seg_is_wide(*s));
    } else if (s == &cpu_state.seg_gs) {
        codegen_flat_gs = 0;
        set_status_bit(CPU_STATUS_NOTWIDEGS, x86seg_is_wide(*s));
    }
}

// The operand size is held twice, in use32 and in the status word, and both must change together.
// Code that sets use32 directly, such as the return to V86 mode, has to update the status bit
// itself.
void set_use32(bool on)
{
    use32 = on ? 0x300 : 0;
    if (on)
        cpu_cur_status |= CPU_STATUS_USE32;
    else
        cpu_cur_status &= ~CPU_STATUS_USE32;
}

// Like the code size, the stack size is kept in a variable and in a status bit. The stack
// primitives follow stack32, so it must be right before the first push or pop on a newly loaded
// stack.
void set_stack32(bool on)
{
    stack32 = on ? 1 : 0;
    if (on)
        cpu_cur_status |= CPU_STATUS_STACK32;
    else
        cpu_cur_status &= ~CPU_STATUS_STACK32;
}

// Records the privilege of a CS load; entering ring 3 drops the supervisor translations.
void set_cpl(int new_cpl)
{
    // Translations made with supervisor rights must not serve ring 3 code. Moves between inner
    // levels, or from ring 3 to ring 3, need no flush, so the old level is compared first.
    if (new_cpl == 3 && oldcpl != 3)
        flushmmucache_cr3();
    oldcpl = new_cpl;
}

// CS from a code descriptor: selector and access byte as given, size from D.
void load_cs_desc(uint16_t sel, const uint16_t *d, uint8_t access)
{
    x86seg_t &cs = cpu_state.seg_cs;
    // do_seg_load writes the raw access byte of the descriptor, so the caller's value has to be
    // stored after it. In the other order a conforming segment would run at its own DPL instead of
    // the caller's level.
    do_seg_load(&cs, d);
    cs.seg = sel;
    cs.access = access;
    set_use32(d[3] & D_BIG);
    set_cpl((access >> 5) & 3);
}

// Access byte of a code descriptor with its DPL field replaced by the given privilege.
inline uint8_t access_at(const uint16_t *d, int pl) { return (uint8_t)(((d[2] >> 8) & 0x9F) | (pl << 5)); }

// SS from a stack descriptor, with the new stack pointer (only SP for a 16-bit stack).
void load_ss_desc(uint16_t sel, const uint16_t *d, uint32_t new_esp)
{
    x86seg_t &ss = cpu_state.seg_ss;
    do_seg_load(&ss, d);
    ss.seg = sel;
    ss.checked = 0;
    // The stack size has to be set before the pointer is written: with a 16-bit stack only SP
    // changes and the upper half of ESP keeps its old value.
    set_stack32(d[3] & D_BIG);
    if (stack32)
        ESP = new_esp;
    else
        SP = (uint16_t)new_esp;
    codegen_flat_ss = 0;
    update_flat(&ss);
}

// CS the real-mode way (real and V86 mode).
void load_cs_real(uint16_t sel)
{
    x86seg_t &cs = cpu_state.seg_cs;
    cs.base = (uint32_t)sel << 4;
    cs.limit = 0xFFFF;
    cs.limit_low = 0;
    cs.limit_high = 0xFFFF;
    cs.seg = sel;
    const int new_cpl = v86() ? 3 : 0;
    // The access byte decides what CPL() answers: 0x62 has 3 in its DPL field for V86 mode, 2 has
    // 0 there for real mode.
    cs.access = v86() ? 0x62 : 2;
    set_cpl(new_cpl);
}

// An access byte of 0 gives a type that validate_data_segs does not keep, and the base 0xFFFFFFFF
// is the mark by which x86seg_is_wide refuses the segment. The limits stay as they were, so they
// cannot be used to tell a null segment. Selectors 1 to 3 are stored as 0 as well.
void null_seg(x86seg_t *s)
{
    s->seg = 0;
    s->access = 0;
    s->base = 0xFFFFFFFF;
    if (s == &cpu_state.seg_ds)
        codegen_flat_ds = 0;
    update_flat(s);
}

// The CPU state a failed inner-level transfer puts back, so that the fault is delivered
// from the state the instruction started in.
struct transfer_snapshot_t {
    x86seg_t segs[6];
    uint32_t esp;
    int use32_, stack32_, oldcpl_;
    uint16_t status;

    static x86seg_t *seg_ptr(int i)
    {
        x86seg_t *all[6] = {&cpu_state.seg_cs, &cpu_state.seg_ds, &cpu_state.seg_es,
                            &cpu_state.seg_ss, &cpu_state.seg_fs, &cpu_state.seg_gs};
        return all[i];
    }
    void take()
    {
        for (int i = 0; i < 6; i++)
            segs[i] = *seg_ptr(i);
        esp = ESP;
        use32_ = use32;
        stack32_ = stack32;
        oldcpl_ = oldcpl;
        status = cpu_cur_status;
    }
    void restore() const
    {
        for (int i = 0; i < 6; i++)
            *seg_ptr(i) = segs[i];
        // The whole ESP is put back, not only SP, because the failed transfer may have loaded a
        // 32-bit stack pointer over it.
        ESP = esp;
        use32 = use32_;
        stack32 = stack32_;
        oldcpl = oldcpl_;
        cpu_cur_status = status;
    }
};

// Data segment registers that an outer privilege level may not use become null (outer
// RETF and IRET).
void validate_data_segs()
{
    x86seg_t *segs[4] = {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs};
    const int cpl = CPL();
    for (x86seg_t *s : segs) {
        const int type = s->access & 0x1F;
        const int dpl = (s->access >> 5) & 3;
        bool keep;
        // Types 0x10 to 0x17 are data and 0x1A and 0x1B readable non-conforming code; these are
        // kept only if both the RPL and the new CPL are no greater than the DPL. Readable
        // conforming code, 0x1E and 0x1F, has no privilege test. Everything else, including an
        // already null register, is nulled.
        if ((type >= 0x10 && type <= 0x17) || type == 0x1A || type == 0x1B)
            keep = (s->seg & 3) <= dpl && cpl <= dpl;
        else
            keep = type == 0x1E || type == 0x1F;
        // A cached segment whose selector now lies outside its table is dropped too, as the table
        // may have shrunk since the load.
        if (keep)
            keep = (uint32_t)(s->seg & ~7u) < table_of(s->seg).limit;
        if (!keep)
            null_seg(s);
    }
}

// The stack of privilege level n from the current TSS. False with #TS recorded when the
// fields lie beyond the TSS limit, false with the fault pending when a read faulted.
bool tss_stack(int n, uint16_t *new_ss, uint32_t *new_esp)
{
    const bool tss32 = tr.access & 8;
    // Offset of the last byte of the SS field for level n. In a 32-bit TSS level 1 has ESP at 12
    // and SS at 16, so the end is 8 + 8 + 1 = 17; in a 16-bit TSS it has SP at 6 and SS at 8, so
    // the end is 4 + 4 + 1 = 9.
    const uint32_t end = tss32 ? 8u + 8u * n + 1 : 4u + 4u * n + 1;
    if (end > tr.limit) {
        pclog_limited("TSS limit %04X too small for the ring %i stack\n", tr.limit, n);
        tsf(tr.seg & 0xFFFC);
        return false;
    }
    cpl_override = 1;
    if (tss32) {
        *new_esp = readmemll(tr.base + 4 + 8 * n);
        *new_ss = readmemwl(tr.base + 8 + 8 * n);
    } else {
        *new_esp = readmemwl(tr.base + 2 + 4 * n);
        *new_ss = readmemwl(tr.base + 4 + 4 * n);
    }
    cpl_override = 0;
    return !cpu_state.abrt;
}

// True when count slots of size bytes lie inside the limits of stack segment s: the slots
// below offset top (pushes) or from it upwards (pops); on a 16-bit stack each slot's offset
// wraps at 64 KB.
bool stack_fits(const x86seg_t &s, bool big, uint32_t top, int count, uint32_t size, bool below)
{
    if (x86seg_unlimited(s))
        return true;
    for (int i = 0; i < count; i++) {
        // Pushes end below top: with top 2, size 2 and a 16-bit stack the slots are 0x0000 and
        // then 0xFFFE after the wrap. Pops start at top itself and go upwards.
        uint32_t off = below ? top - (uint32_t)(i + 1) * size : top + (uint32_t)i * size;
        if (!big)
            off &= 0xFFFF;
        // The sum is made in 64 bits. A 4-byte slot at 0xFFFFFFFE ends at 0x100000001, which a
        // 32-bit sum would turn into 1 and accept. The lower bound matters for expand-down
        // segments, whose valid offsets start above their limit.
        if ((uint64_t)off + (size - 1) > s.limit_high || off < s.limit_low)
            return false;
    }
    return true;
}

// The same for pushes on the current stack.
bool cur_stack_fits(int count, uint32_t size)
{
    return stack_fits(cpu_state.seg_ss, stack32, stack32 ? ESP : SP, count, size, true);
}

// Limit check of one stack slot of the stack primitives: #SS(0) in protected mode.
bool ss_slot_ok(uint32_t off, uint32_t size)
{
    const x86seg_t &s = cpu_state.seg_ss;
    if (((uint64_t)off + (size - 1) > s.limit_high || off < s.limit_low) && !x86seg_unlimited(s) && pmode() &&
        !v86()) [[unlikely]] {
        ssf(0);
        return false;
    }
    return true;
}

// The code segment a far return or IRET goes back to: a conforming one at or below the
// selector's level, any other exactly at it, present. False with the fault raised.
bool return_cs_ok(const char *op, uint16_t seg, const uint16_t *d, int rpl)
{
    const int dpl = DPL(d);
    // For a data descriptor this bit means expand-down, and the message may then name a conforming
    // segment; the result is the same #GP as from the type test that follows.
    if ((d[2] & D_CONFORM) && rpl < dpl) {
        pclog_limited("%s conforming CS: RPL %i < DPL %i\n", op, rpl, dpl);
        gpf(seg & 0xFFFC);
        return false;
    }
    if (!is_code(d)) {
        pclog_limited("%s CS not code segment\n", op);
        gpf(seg & 0xFFFC);
        return false;
    }
    if (!(d[2] & D_CONFORM) && rpl != dpl) {
        pclog_limited("%s non-conforming CS: RPL %i != DPL %i  %04X  %04X %04X %04X %04X\n", op, rpl, dpl, seg,
                      d[0], d[1], d[2], d[3]);
        gpf(seg & 0xFFFC);
        return false;
    }
    if (!(d[2] & D_PRESENT)) {
        pclog_limited("%s CS not present %i  %04X %04X %04X\n", op, ins, d[0], d[1], d[2]);
        npf(seg & 0xFFFC);
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Segment loading

void x86seg_reset()
{
    x86seg_t *segs[] = {&cpu_state.seg_cs, &cpu_state.seg_ds, &cpu_state.seg_es,
                        &cpu_state.seg_ss, &cpu_state.seg_fs, &cpu_state.seg_gs};
    for (x86seg_t *s : segs) {
        s->access = 2;
        s->access_high = 0;
        s->limit = 0xFFFF;
        s->limit_low = 0;
        s->limit_high = 0xFFFF;
        s->base = 0;
        s->seg = 0;
    }
    // The base is the selector times 16 in both cases: 0xF000 gives 0xF0000 and 0xFFFF gives
    // 0xFFFF0.
    if (AT) {
        cpu_state.seg_cs.base = 0xF0000;
        cpu_state.seg_cs.seg = 0xF000;
    } else {
        cpu_state.seg_cs.base = 0xFFFF0;
        cpu_state.seg_cs.seg = 0xFFFF;
    }
    x86seg_update_flat_all(); // 64 KB limits: none is flat
}

// Unlike is_flat it allows a base other than 0. The base 0xFFFFFFFF has to be excluded by name,
// because null_seg leaves the limits of the earlier segment in place and they may still look
// unlimited.
bool x86seg_is_wide(const x86seg_t &s)
{
    return s.base != 0xFFFFFFFF && x86seg_unlimited(s) && (s.access & 0x0A) == 0x02;
}

// Needed after limits are changed behind loadseg's back, as on the return to V86 mode, since
// loadseg judged the segment by the limits it had at that time.
void x86seg_update_wide()
{
    update_flat(&cpu_state.seg_es);
    update_flat(&cpu_state.seg_fs);
    update_flat(&cpu_state.seg_gs);
}

// Clearing the two codegen flags as well makes a block in translation check DS and SS again from
// this point.
void x86seg_update_flat_all()
{
    codegen_flat_ds = codegen_flat_ss = 0;
    update_flat(&cpu_state.seg_ds);
    update_flat(&cpu_state.seg_ss);
    x86seg_update_wide();
}

// Decodes the descriptor words into the cache and checks nothing; type, privilege and presence are
// the caller's task. The selector field is left alone, so the caller must store it too.
void do_seg_load(x86seg_t *s, const uint16_t *d)
{
    // The limit has 20 bits in two pieces. With d[0] = 0xFFFF and d[3] = 0x00CF it is 0xFFFFF, and
    // the granularity bit in 0xCF then turns it into (0xFFFFF << 12) | 0xFFF = 0xFFFFFFFF, that is
    // 4 GB. limit_raw keeps the value before scaling.
    s->limit_raw = s->limit = d[0] | ((uint32_t)(d[3] & 0xF) << 16);
    if (d[3] & D_GRAN)
        s->limit = (s->limit << 12) | 0xFFF;
    s->base = d[1] | ((uint32_t)(d[2] & 0xFF) << 16);
    // Before the 386 the base has only 24 bits, so the upper byte of word 3 is not used as an
    // address there.
    if (is386)
        s->base |= (uint32_t)(d[3] >> 8) << 24;
    s->access = (uint8_t)(d[2] >> 8);
    s->access_high = (uint8_t)(d[3] & 0xF0);
    // The mask 0x1C00 with the value 0x1400 means code or data, not code, and expand-down. Only
    // then do the valid offsets lie above the limit, and the D/B bit decides how far up they
    // reach.
    x86seg_set_bounds(*s, (d[2] & 0x1C00) == 0x1400, d[3] & D_BIG);
    update_flat(s);
}

// Loads a data or stack segment register and returns 0, or returns 1 with the fault recorded. The
// checks run first and the register changes only after all have passed, so a refused selector
// leaves the old segment usable. The jumps, calls and returns load CS through load_cs_desc
// instead.
int loadseg(uint16_t seg, x86seg_t *s)
{
    const bool is_ss = s == &cpu_state.seg_ss;

    if (!pmode() || v86()) {
        // The limits are deliberately not touched: as on the real processor, limits loaded in
        // protected mode stay in force after a switch back to real mode. Code that needs 64 KB
        // limits, such as the return to V86 mode, sets them itself after the call.
        s->access = 0x62;
        s->access_high = 0;
        s->base = (uint32_t)seg << 4;
        s->seg = seg;
        s->checked = 1;
        if (s == &cpu_state.seg_ds)
            codegen_flat_ds = 0;
        if (is_ss) {
            codegen_flat_ss = 0;
            // Real mode keeps the stack size it had, while V86 mode forces a 16-bit stack.
            if (v86())
                set_stack32(false);
        }
        update_flat(s);
        return 0;
    }

    // A null selector is legal in DS, ES, FS and GS, where only a later use matters, but SS must
    // name a real stack at all times, so there it is #GP(0).
    if (!(seg & 0xFFFC)) {
        if (is_ss) {
            pclog_limited("SS selector = NULL!\n");
            gpf(0);
            return 1;
        }
        null_seg(s);
        return 0;
    }

    uint32_t addr;
    if (!desc_addr(seg, &addr)) {
        if (seg & 4)
            pclog_limited("Bigger than LDT limit %04X %04X %02X\n", seg, ldt.limit, 0);
        else
            pclog_limited("Bigger than GDT limit %04X %04X 1\n", seg, gdt.limit);
        gpf(seg & 0xFFFC);
        return 1;
    }
    uint16_t d[4];
    if (!read_desc(addr, d))
        return 1;

    const int dpl = DPL(d), rpl = seg & 3, cpl = CPL();
    const int type = (d[2] >> 8) & 0x1F;
    if (is_ss) {
        // A stack must match the current level exactly, in both selector and descriptor. At CPL 3
        // only an RPL of 3 with a DPL of 3 passes; more privilege is refused as well as less.
        // CPL() has to be up to date, so a task switch loads CS before SS.
        if (rpl != cpl || dpl != cpl) {
            pclog_limited("Invalid SS permiss\n");
            gpf(seg & 0xFFFC);
            return 1;
        }
        // The four types are writable data, growing up (0x12, 0x13) or expand-down (0x16, 0x17),
        // the odd ones with the accessed bit set.
        if (type != 0x12 && type != 0x13 && type != 0x16 && type != 0x17) {
            pclog_limited("Invalid SS type\n");
            gpf(seg & 0xFFFC);
            return 1;
        }
        // An absent stack segment raises #SS, not #NP, so it is tested here ahead of the general
        // presence test below.
        if (!(d[2] & D_PRESENT)) {
            pclog_limited("Load SS not present!\n");
            ssf(seg & 0xFFFC);
            return 1;
        }
        set_stack32(d[3] & D_BIG);
    } else if (s != &cpu_state.seg_cs) {
        TRACE("Seg data %04X %04X %04X %04X\n", d[0], d[1], d[2], d[3]);
        TRACE("Seg type %03X\n", d[2] & 0x1F00);
        // Data and readable non-conforming code need a DPL no smaller than both RPL and CPL: ring
        // 3 code, or a selector with RPL 3, cannot load a DPL 0 segment. Readable conforming code,
        // 0x1E and 0x1F, passes from any level, and execute-only code and system types are
        // refused.
        if ((type >= 0x10 && type <= 0x17) || type == 0x1A || type == 0x1B) {
            if (dpl < rpl || dpl < cpl) {
                pclog_limited("Data seg fail - %04X:%08X %04X %i %04X\n", CS, cpu_state.pc, seg, dpl, d[2]);
                gpf(seg & 0xFFFC);
                return 1;
            }
        } else if (type != 0x1E && type != 0x1F) {
            pclog_limited("Invalid segment type for %04X! %04X\n", seg & 0xFFFC, d[2]);
            gpf(seg & 0xFFFC);
            return 1;
        }
    }
    if (!(d[2] & D_PRESENT)) {
        npf(seg & 0xFFFC);
        return 1;
    }

    s->seg = seg;
    do_seg_load(s, d);
    // The accessed bit is written last, so a refused load does not mark the descriptor. This write
    // may itself fault, which is why the result is taken from abrt at the end.
    set_accessed(addr, d);
    s->checked = 0;
    if (s == &cpu_state.seg_ds)
        codegen_flat_ds = 0;
    if (is_ss)
        codegen_flat_ss = 0;
    return cpu_state.abrt ? 1 : 0;
}

// Loads CS for a transfer that stays at the current level and goes to a code segment only; gates
// and TSS descriptors are refused. The instruction pointer is not touched. Failure shows only as a
// pending abrt, as there is no return value.
void loadcs(uint16_t seg)
{
    x86_rep_resume_drop(); // a new CS: whatever repeat was cut is left
    TRACE("Load CS %04X\n", seg);
    if (!pmode() || v86()) {
        load_cs_real(seg);
        return;
    }
    uint32_t addr;
    uint16_t d[4];
    if (!read_cs_desc(seg, &addr, d, "Trying to load CS with NULL selector! lcs\n",
                      "Bigger than GDT limit %04X %04X CS\n",
                      "Bigger than LDT limit %04X %04X CS\n"))
        return;
    if (optype == 1)
        pclog_limited("Code seg - %04X - %04X %04X %04X %04X\n", seg, d[0], d[1], d[2], d[3]);

    const int cpl = CPL(), dpl = DPL(d);
    // A system descriptor cannot be executed here. Presence decides the vector: a present one
    // gives #GP, an absent one #NP.
    if (!(d[2] & D_S)) {
        if (d[2] & D_PRESENT) {
            pclog_limited("Bad CS %02X %i special descriptor %03X %04X\n", 0, optype, d[2] & 0xF00, seg);
            gpf(seg & 0xFFFC);
        } else {
            npf(seg & 0xFFFC);
        }
        return;
    }
    // A non-conforming segment demands DPL equal to CPL and an RPL no greater. A conforming one
    // skips this and needs only the test below, DPL no greater than CPL, so ring 3 may enter a
    // conforming DPL 0 segment and stay in ring 3.
    if (!(d[2] & D_CONFORM)) {
        if ((seg & 3) > cpl) {
            gpf(seg & 0xFFFC);
            pclog_limited("loadcs RPL > CPL %04X %04X %i\n", d[2], seg, cpl);
            return;
        }
        if (dpl != cpl) {
            gpf(seg & 0xFFFC);
            return;
        }
    }
    if (dpl > cpl || !(d[2] & D_CODE)) {
        gpf(seg & 0xFFFC);
        return;
    }
    if (!(d[2] & D_PRESENT)) {
        npf(seg & 0xFFFC);
        return;
    }
    // A conforming segment runs at the caller's privilege.
    load_cs_desc((seg & 0xFFFC) | cpl, d, access_at(d, cpl));
    set_accessed(addr, d);
}

// ---------------------------------------------------------------------------
// Far JMP and CALL

namespace {

// A far JMP or CALL (optype 1 or 2) to a TSS descriptor or a task gate whose privilege has
// been checked: a task gate names an available TSS in the GDT. resume_pc is saved as the
// outgoing task's EIP.
void far_task_switch(uint16_t seg, const uint16_t *d, uint32_t resume_pc)
{
    uint16_t tss_sel = seg;
    uint16_t tss[4] = {d[0], d[1], d[2], d[3]};
    if (!(d[2] & D_PRESENT)) {
        npf(seg & 0xFFFC);
        return;
    }
    // A TSS descriptor named directly needs no further type test, since both callers let only
    // 0x100 and 0x900 through. For a gate the second descriptor is new and has to pass its own
    // checks.
    if ((d[2] & 0xF00) == 0x500) {
        tss_sel = d[1];
        uint32_t addr;
        if ((tss_sel & 4) || !desc_addr(tss_sel, &addr)) {
            pclog_limited("Task gate %04X: TSS selector %04X not in the GDT\n", seg, tss_sel);
            gpf(tss_sel & 0xFFFC);
            return;
        }
        if (!read_desc(addr, tss))
            return;
        const int t = tss[2] & 0x1F00;
        // Only available TSS types are accepted. A task that is running or waiting further down a
        // chain of nested tasks has the busy bit set (0x300 or 0xB00) and cannot be entered again.
        if (t != 0x100 && t != 0x900) {
            pclog_limited("Task gate %04X to a busy or non-TSS descriptor %04X %04X\n", seg, tss_sel, tss[2]);
            gpf(tss_sel & 0xFFFC);
            return;
        }
        if (!(tss[2] & D_PRESENT)) {
            npf(tss_sel & 0xFFFC);
            return;
        }
    }
    // taskswitch286 saves cpu_state.pc into the outgoing TSS, so the resume address has to be
    // stored first. It is done after all checks here, so that a refused switch leaves the
    // instruction pointer alone.
    cpu_state.pc = resume_pc;
    cpl_override = 1;
    // Bit 0x800 of word 2 selects the 32-bit TSS layout. The override covers the reads and writes
    // of both task images, which the guest's own level may not reach.
    taskswitch286(tss_sel, tss, tss[2] & 0x800);
    cpl_override = 0;
}

} // namespace

// A direct jump changes CS only and leaves the offset to the caller; a jump through a call gate
// sets cpu_state.pc from the gate, and a task switch from the new TSS. old_pc matters only for the
// task switch, as the place where the old task resumes.
void loadcsjmp(uint16_t seg, uint32_t old_pc)
{
    if (!pmode() || v86()) {
        load_cs_real(seg);
        cpu_state.cycles -= timing_jmp_rm;
        return;
    }
    uint32_t addr;
    uint16_t d[4];
    if (!read_cs_desc(seg, &addr, d, "Trying to load CS with NULL selector! lcsjmp\n",
                      "Bigger than GDT limit %04X %04X CS\n",
                      "Bigger than LDT limit %04X %04X CS\n"))
        return;
    TRACE("%04X %04X %04X %04X\n", d[0], d[1], d[2], d[3]);

    const int cpl = CPL(), dpl = DPL(d);
    if (d[2] & D_S) {
        if (!(d[2] & D_CONFORM) && ((seg & 3) > cpl || dpl != cpl)) {
            gpf(seg & 0xFFFC);
            return;
        }
        if (dpl > cpl || !(d[2] & D_CODE)) {
            gpf(seg & 0xFFFC);
            return;
        }
        if (!(d[2] & D_PRESENT)) {
            npf(seg & 0xFFFC);
            return;
        }
        // The accessed bit is written before CS is loaded, so a fault on that write leaves the old
        // code segment in force.
        set_accessed(addr, d);
        if (cpu_state.abrt)
            return;
        load_cs_desc((seg & 0xFFFC) | cpl, d, access_at(d, cpl));
        cpu_state.cycles -= timing_jmp_pm;
        return;
    }

    // System descriptors: the gate or TSS privilege comes first, then the type, then presence.
    const int type = d[2] & 0xF00;
    // A gate or TSS must be reachable from both levels. A gate with DPL 0 used from ring 3 fails,
    // and so does one with DPL 2 used from ring 0 through a selector with RPL 3.
    if (dpl < cpl || dpl < (seg & 3)) {
        gpf(seg & 0xFFFC);
        return;
    }
    switch (type) {
    case 0x100:
    case 0x900:
    case 0x500:
        // Marks the switch as a jump for taskswitch286: the outgoing task loses its busy bit and
        // no back link is written, so the new task has nothing to return to.
        optype = 1;
        far_task_switch(seg, d, old_pc);
        return;
    case 0x400:
    case 0xC00: {
        cgate32 = d[2] & 0x800;
        cgate16 = cgate32 ? 0 : 1;
        if (!(d[2] & D_PRESENT)) {
            npf(seg & 0xFFFC);
            return;
        }
        const uint16_t target = d[1];
        // The offset in the instruction is ignored with a gate. The entry point comes from words 0
        // and 3; a 16-bit gate has only word 0, so the upper half is 0.
        const uint32_t new_pc = d[0] | (cgate32 ? (uint32_t)d[3] << 16 : 0);
        uint32_t addr2;
        uint16_t d2[4];
        if (!read_cs_desc(target, &addr2, d2, "Trying to load CS with NULL selector! lcsjmpcg\n",
                          "Bigger than GDT limit %04X %04X CSJ\n",
                          "Bigger than LDT limit %04X %04X CSJ\n"))
            return;
        const int dpl2 = DPL(d2);
        if (dpl2 > cpl) {
            gpf(target & 0xFFFC);
            return;
        }
        if (!(d2[2] & D_PRESENT)) {
            npf(target & 0xFFFC);
            return;
        }
        if (!is_code(d2)) {
            pclog_limited("JMP Call gate bad segment type\n");
            gpf(target & 0xFFFC);
            return;
        }
        // A JMP never changes privilege: non-conforming targets must be at the CPL.
        if (!(d2[2] & D_CONFORM) && dpl2 != cpl) {
            pclog_limited("JMP Call gate to another privilege level\n");
            gpf(target & 0xFFFC);
            return;
        }
        // The RPL in the target selector of the gate is replaced by the CPL, so the visible CS
        // selector shows the level at which the code runs.
        load_cs_desc((target & 0xFFFC) | cpl, d2, access_at(d2, cpl));
        cpu_state.pc = new_pc;
        set_accessed(addr2, d2);
        cpu_state.cycles -= timing_jmp_pm_gate;
        return;
    }
    default:
        pclog_limited("Bad JMP CS %02X %i special descriptor %03X %04X\n", 0, optype, type, seg);
        gpf(seg & 0xFFFC);
        return;
    }
}

// Handles everything of a far call except the push of the return CS and offset, which this
// function never does; it only makes sure there is room. o32 gives the slot size for a direct
// call. Through a gate the size comes from the gate and is left in cgate32 and cgate16.
void loadcscall(uint16_t seg, uint32_t old_pc, bool o32)
{
    if (!pmode() || v86()) {
        load_cs_real(seg);
        return;
    }
    // The base of the caller's stack is saved now because the copy of the gate parameters happens
    // after SS has been replaced.
    const uint32_t old_ss_base = cpu_state.seg_ss.base;
    TRACE("Protected mode CS load! %04X\n", seg);
    uint32_t addr;
    uint16_t d[4];
    if (!read_cs_desc(seg, &addr, d, "Trying to load CS with NULL selector! lcscall\n",
                      "Bigger than GDT limit %04X %04X CSC\n",
                      "Bigger than LDT limit %04X %04X CSC\n"))
        return;
    TRACE("Code seg call - %04X - %04X %04X %04X\n", seg, d[0], d[1], d[2]);

    const int cpl = CPL(), dpl = DPL(d);
    if (d[2] & D_S) {
        if (d[2] & D_CONFORM) {
            if (dpl > cpl) {
                TRACE("CPL < DPL\n");
                gpf(seg & 0xFFFC);
                return;
            }
        } else {
            if ((seg & 3) > cpl) {
                TRACE("Not conforming, RPL > CPL\n");
                gpf(seg & 0xFFFC);
                return;
            }
            if (dpl != cpl) {
                TRACE("Not conforming, CPL != DPL (%i %i)\n", cpl, dpl);
                gpf(seg & 0xFFFC);
                return;
            }
        }
        if (dpl > cpl || !(d[2] & D_CODE)) {
            gpf(seg & 0xFFFC);
            return;
        }
        if (!(d[2] & D_PRESENT)) {
            TRACE("Not present\n");
            npf(seg & 0xFFFC);
            return;
        }
        // The return address must fit the stack before CS changes.
        if (!cur_stack_fits(2, o32 ? 4 : 2)) {
            pclog_limited("CALL return address beyond the stack limit\n");
            ssf(0);
            return;
        }
        load_cs_desc((seg & 0xFFFC) | cpl, d, access_at(d, cpl));
        set_accessed(addr, d);
        TRACE("Complete\n");
        cpu_state.cycles -= timing_call_pm;
        return;
    }

    const int type = d[2] & 0xF00;
    TRACE("Type %03X\n", type);
    if (type != 0x100 && type != 0x900 && type != 0x500 && type != 0x400 && type != 0xC00) {
        pclog_limited("Bad CALL special descriptor %03X\n", type);
        gpf(seg & 0xFFFC);
        return;
    }
    // This comes before the presence test of each kind, so a gate the caller may not use gives #GP
    // even if it is absent.
    if (dpl < (seg & 3) || dpl < cpl) {
        gpf(seg & 0xFFFC);
        return;
    }
    if (type == 0x100 || type == 0x900 || type == 0x500) {
        // optype is not set here, unlike in loadcsjmp. It must already be 2 for taskswitch286 to
        // write the back link and set NT in the new task.
        far_task_switch(seg, d, old_pc);
        return;
    }

    // Call gate.
    TRACE("Callgate %08X\n", cpu_state.pc);
    cgate32 = d[2] & 0x800;
    cgate16 = cgate32 ? 0 : 1;
    if (!(d[2] & D_PRESENT)) {
        TRACE("Call gate not present %04X\n", seg);
        npf(seg & 0xFFFC);
        return;
    }
    const uint32_t new_pc = d[0] | (cgate32 ? (uint32_t)d[3] << 16 : 0);
    const uint16_t target = d[1];
    // The count is in slots of the gate's size, not in bytes: 3 means 12 bytes with a 32-bit gate
    // and 6 with a 16-bit one. Five bits allow at most 31.
    const int count = d[2] & 0x1F;
    TRACE("New address : %04X:%08X\n", target, new_pc);
    uint32_t addr2;
    uint16_t d2[4];
    if (!read_cs_desc(target, &addr2, d2, "Trying to load CS with NULL selector! lcscallcg\n",
                      "Bigger than GDT limit %04X %04X CSC\n",
                      "Bigger than LDT limit %04X %04X CSC\n"))
        return;
    TRACE("Code seg2 call - %04X - %04X %04X %04X\n", target, d2[0], d2[1], d2[2]);
    const int dpl2 = DPL(d2);
    if (dpl2 > cpl) {
        gpf(target & 0xFFFC);
        return;
    }
    if (!(d2[2] & D_PRESENT)) {
        TRACE("Call gate CS not present %04X\n", target);
        npf(target & 0xFFFC);
        return;
    }
    if (!is_code(d2)) {
        pclog_limited("Call gate bad segment type\n");
        gpf(target & 0xFFFC);
        return;
    }

    // A conforming target does not raise the privilege even if its DPL is smaller, so there is no
    // stack switch and no parameter copy; the parameters stay where the caller pushed them.
    if ((d2[2] & D_CONFORM) || dpl2 == cpl) {
        // Same privilege: a conforming target runs at the caller's level.
        if (!cur_stack_fits(2, cgate32 ? 4 : 2)) {
            pclog_limited("Call gate return address beyond the stack limit\n");
            ssf(0);
            return;
        }
        load_cs_desc((target & 0xFFFC) | cpl, d2, access_at(d2, cpl));
        cpu_state.pc = new_pc;
        set_accessed(addr2, d2);
        cpu_state.cycles -= timing_call_pm_gate;
        return;
    }

    // Inner privilege: switch to the stack of level n from the TSS and copy the parameters.
    const int n = dpl2;
    const uint16_t old_ss = SS;
    const uint32_t old_esp = ESP;
    // The offset at which the parameters start, cut to 16 bits for a 16-bit stack. old_esp keeps
    // the whole register because that is what goes on the new stack.
    const uint32_t old_off = stack32 ? ESP : SP;
    uint16_t new_ss;
    uint32_t new_esp;
    if (!tss_stack(n, &new_ss, &new_esp))
        return;
    TRACE("New stack %04X:%08X\n", new_ss, new_esp);
    if (!(new_ss & 0xFFFC)) {
        pclog_limited("Call gate loading null SS\n");
        tsf(0);
        return;
    }
    uint32_t addr3;
    if (!desc_addr(new_ss, &addr3)) {
        if (new_ss & 4)
            pclog_limited("Bigger than LDT limit %04X %08X %04X CSC SS\n", new_ss, ldt.limit, 0);
        else
            pclog_limited("Bigger than GDT limit %04X %04X CSC\n", new_ss, gdt.limit);
        tsf(new_ss & 0xFFFC);
        return;
    }
    uint16_t d3[4];
    TRACE("Read stack seg\n");
    if (!read_desc(addr3, d3))
        return;
    TRACE("Read stack seg done!\n");
    // The stack must belong exactly to level n, in selector and descriptor. Because the selector
    // comes from the TSS and not from the program, a mismatch is #TS rather than #GP.
    if ((new_ss & 3) != n || DPL(d3) != n) {
        pclog_limited("Call gate loading SS with wrong permissions  %04X %04X  %i %i   %04X %04X\n", new_ss,
                      target, n, DPL(d3), d2[2], d3[2]);
        tsf(new_ss & 0xFFFC);
        return;
    }
    // The mask 0x1A00 keeps the S, code and writable bits, so 0x1200 means writable data; the
    // expand-down and accessed bits may have either value.
    if ((d3[2] & 0x1A00) != 0x1200) {
        pclog_limited("Call gate loading SS wrong type\n");
        tsf(new_ss & 0xFFFC);
        return;
    }
    if (!(d3[2] & D_PRESENT)) {
        pclog_limited("Call gate loading SS not present\n");
        ssf(new_ss & 0xFFFC);
        return;
    }
    // The new stack takes SS, ESP, the parameters and CS:EIP; the parameters are read from
    // the caller's stack. Both are checked before anything is loaded.
    {
        x86seg_t ns{};
        // The new stack is decoded into a local cache to learn its bounds without touching the
        // live SS.
        do_seg_load(&ns, d3);
        const uint32_t slot = cgate32 ? 4 : 2;
        // The four extra slots are SS, ESP, CS and EIP. With a 32-bit gate, 3 parameters and a new
        // ESP of 0x1000 the frame has 7 slots, 28 bytes, and reaches down to 0xFE4. The pushes
        // below stop at 0xFEC and the return address takes the last 8 bytes.
        if (!stack_fits(ns, d3[3] & D_BIG, new_esp, 4 + count, slot, true)) {
            pclog_limited("Call gate frame beyond the new stack's limit\n");
            ssf(new_ss & 0xFFFC);
            return;
        }
        if (!stack_fits(cpu_state.seg_ss, stack32, old_off, count, slot, false)) {
            pclog_limited("Call gate parameters beyond the caller's stack limit\n");
            ssf(0);
            return;
        }
    }

    transfer_snapshot_t before;
    before.take();
    // SS is loaded before CS, and both before the pushes, so the new frame is written with the
    // rights of level n. From here until the pushes are done a fault has to go through
    // before.restore().
    load_ss_desc(new_ss, d3, new_esp);
    set_accessed(addr3, d3);
    TRACE("Set access 1\n");
    load_cs_desc((target & 0xFFFC) | n, d2, access_at(d2, n));
    cpu_state.pc = new_pc;
    set_accessed(addr2, d2);
    TRACE("Set access 2\n");

    const char *what = nullptr;
    if (!cpu_state.abrt) {
        if (cgate32) {
            PUSHL(old_ss);
            // PUSHL does not look at an abrt already pending and would still write to memory, so
            // each further push is guarded here.
            if (!cpu_state.abrt)
                PUSHL(old_esp);
            if (cpu_state.abrt)
                what = "ABRT PUSHL\n";
            // The last parameter is copied first. As each push goes downwards, they end up in the
            // same order as on the caller's stack, with parameter 0 at the lowest address.
            for (int i = count - 1; i >= 0 && !what; i--) {
                const uint32_t v = readmemll(old_ss_base + old_off + 4 * i);
                if (!cpu_state.abrt)
                    PUSHL(v);
                if (cpu_state.abrt)
                    what = "ABRT COPYL\n";
            }
        } else {
            TRACE("Stack %04X\n", SP);
            PUSHW(old_ss);
            if (!cpu_state.abrt)
                PUSHW((uint16_t)old_esp);
            if (cpu_state.abrt)
                what = "ABRT PUSHW\n";
            for (int i = count - 1; i >= 0 && !what; i--) {
                const uint16_t v = readmemwl(old_ss_base + old_off + 2 * i);
                TRACE("PUSH %04X\n", v);
                if (!cpu_state.abrt)
                    PUSHW(v);
                if (cpu_state.abrt)
                    what = "ABRT COPYW\n";
            }
        }
    }
    if (cpu_state.abrt) {
        if (what)
            pclog_limited("%s", what);
        // The fault is delivered from the caller's state.
        before.restore();
        return;
    }
    cpu_state.cycles -= timing_call_pm_gate_inner;
}

// ---------------------------------------------------------------------------
// Far return

void pmoderetf(int is32, uint16_t off)
{
    const uint32_t old_esp = ESP;
    TRACE("RETF %i %04X:%04X  %08X %04X\n", is32, CS, cpu_state.pc, cpu_state.CR0, cpu_state.eflags);
    uint32_t new_pc;
    uint16_t seg;
    if (is32) {
        new_pc = POPL();
        seg = (uint16_t)POPL();
    } else {
        new_pc = POPW();
        seg = POPW();
    }
    auto fail = [&] { ESP = old_esp; };
    // One test is enough for both pops: with abrt set, a pop returns 0 and does not move the stack
    // pointer. The values must not be used before this test.
    if (cpu_state.abrt)
        return fail();
    TRACE("Return to %04X:%08X\n", seg, new_pc);

    const int cpl = CPL(), rpl = seg & 3;
    // A return can keep the level or go outwards to a greater number, but cannot gain privilege.
    if (rpl < cpl) {
        pclog_limited("RETF RPL<CPL %04X %i %i %04X:%08X\n", seg, cpl, ins, CS, cpu_state.pc);
        gpf(seg & 0xFFFC);
        return fail();
    }
    if (!(seg & 0xFFFC)) {
        pclog_limited("Trying to load CS with NULL selector! retf\n");
        gpf(0);
        return fail();
    }
    uint32_t addr;
    if (!desc_addr(seg, &addr)) {
        log_range("Bigger than GDT limit %04X %04X RETF\n", "Bigger than LDT limit %04X %04X RETF\n", seg);
        gpf(seg & 0xFFFC);
        return fail();
    }
    uint16_t d[4];
    if (!read_desc(addr, d))
        return fail();
    const int dpl = DPL(d);
    TRACE("CPL %i RPL %i %i\n", cpl, rpl, dpl);

    // The parameters lie between the return address and the outer stack pointer. With 32-bit slots
    // and off = 8, EIP and CS take bytes 0 to 7, the parameters 8 to 15, and the outer ESP and SS
    // follow at 16 and 20, matching the frame built by loadcscall.
    if (stack32)
        ESP += off;
    else
        SP += off;

    if (!return_cs_ok("RETF", seg, d, rpl))
        return fail();

    if (rpl == cpl) {
        TRACE("RETF CPL = RPL  %04X\n", seg);
        set_accessed(addr, d);
        cpu_state.pc = new_pc;
        // For a non-conforming segment return_cs_ok has proved that DPL equals the RPL, so the raw
        // access byte already holds the right level. Only a conforming one needs the field
        // replaced.
        load_cs_desc(seg, d, (d[2] & D_CONFORM) ? access_at(d, rpl) : (uint8_t)(d[2] >> 8));
        cpu_state.cycles -= timing_retf_pm;
        return;
    }

    // Return to an outer level.
    TRACE((d[2] & D_CONFORM) ? "RETF conforming, %i %i\n" : "RETF non-conforming, %i %i\n", rpl, dpl);

    uint32_t new_esp;
    uint16_t new_ss;
    if (is32) {
        new_esp = POPL();
        new_ss = (uint16_t)POPL();
    } else {
        new_esp = POPW();
        new_ss = POPW();
    }
    if (cpu_state.abrt)
        return fail();
    TRACE("Read new stack : %04X:%04X (%08X)\n", new_ss, new_esp, new_esp);
    if (!(new_ss & 0xFFFC)) {
        pclog_limited("RETF loading null SS\n");
        gpf(0);
        return fail();
    }
    uint32_t addr2;
    if (!desc_addr(new_ss, &addr2)) {
        log_range("Bigger than GDT limit %04X %04X RETF SS\n", "Bigger than LDT limit %04X %04X RETF SS\n", new_ss);
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    uint16_t d2[4];
    if (!read_desc(addr2, d2))
        return fail();
    TRACE("Segment data %04X %04X %04X %04X\n", d2[0], d2[1], d2[2], d2[3]);
    // The RPL of the return CS is the level returned to, and the outer stack must match it in both
    // selector and descriptor.
    if ((new_ss & 3) != rpl) {
        pclog_limited("RETF loading SS with wrong permissions %i %i  %04X %04X\n", new_ss & 3, rpl, new_ss, seg);
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    if ((d2[2] & 0x1A00) != 0x1200) {
        pclog_limited("RETF loading SS wrong type\n");
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    if (!(d2[2] & D_PRESENT)) {
        pclog_limited("RETF loading SS not present\n");
        npf(new_ss & 0xFFFC);
        return fail();
    }
    if (DPL(d2) != rpl) {
        pclog_limited("RETF loading SS with wrong permissions2 %i %i  %04X %04X\n", DPL(d2), rpl, new_ss, seg);
        gpf(new_ss & 0xFFFC);
        return fail();
    }

    load_ss_desc(new_ss, d2, new_esp);
    set_accessed(addr2, d2);
    set_accessed(addr, d);
    cpu_state.pc = new_pc;
    load_cs_desc(seg, d, (d[2] & D_CONFORM) ? access_at(d, rpl) : (uint8_t)(d[2] >> 8));
    // Released a second time, now on the outer stack, where the caller's own copy of the
    // parameters lies. stack32 belongs to the new SS by now and decides whether ESP or only SP
    // moves.
    if (stack32)
        ESP += off;
    else
        SP += off;
    validate_data_segs();
    cpu_state.cycles -= timing_retf_pm_outer;
}

// ---------------------------------------------------------------------------
// Interrupt entry

void pmodeint(int num, int soft, bool error_code)
{
    x86_rep_resume_drop(); // a cut repeat is fetched afresh after the handler's return
    const int cpl = CPL();
    // In V86 mode INT n needs IOPL 3. Otherwise it becomes #GP(0), which gives the ring 0 monitor
    // the chance to emulate it. Hardware interrupts and exceptions are not held back.
    if (v86() && soft && IOPL() != 3) {
        TRACE("V86 banned int\n");
        pclog_limited("V86 banned int!\n");
        gpf(0);
        return;
    }
    // The error code is the offset into the IDT with bit 1 set to say that it is one. Vector 0x21
    // gives 0x108 | 2 = 0x10A, and with the EXT bit 0x10B.
    const uint32_t gate_err = ((uint32_t)(num << 3) & 0xFFF8) | 2;
    // Faults of a delivery not caused by the program carry the EXT bit.
    const uint32_t ext = soft ? 0 : 1;
    if ((uint32_t)(num << 3) >= idt.limit) {
        // A vector beyond the table escalates. With an IDT limit of 0x3F, vector 13 at offset 0x68
        // turns into vector 8 at 0x40, which is outside as well and resets the processor. Without
        // this step a missing #GP gate would raise #GP for ever.
        if (num == 13) {
            pclog_limited("Double fault!\n");
            pmodeint(8, 0);
        } else if (num == 8) {
            pclog_limited("Triple fault!\n");
            softresetx86();
            cpu_set_edx();
        } else {
            pclog_limited("INT out of range\n");
            gpf((uint32_t)(num << 3) + 2 + (soft ? 0 : 1));
        }
        TRACE("addr >= IDT.limit\n");
        return;
    }
    const uint32_t gate_addr = idt.base + (uint32_t)(num << 3);
    uint16_t d[4];
    if (!read_desc(gate_addr, d)) {
        pclog_limited("Abrt reading from %08X\n", gate_addr);
        return;
    }
    TRACE("Addr %08X seg %04X %04X %04X %04X\n", gate_addr, d[0], d[1], d[2], d[3]);
    const int type = d[2] & 0x1F00;
    if (!type) {
        fault(v86() ? 0x8D : 13, (uint32_t)(num << 3) + 2);
        return;
    }
    // Only interrupts requested by the program are held to the gate's DPL. A ring 3 INT to a DPL 0
    // gate is refused, while a hardware interrupt through the same gate is delivered.
    if (soft && DPL(d) < cpl) {
        gpf(gate_err);
        return;
    }

    if (type == 0x500) {
        if (!(d[2] & D_PRESENT)) {
            pclog_limited("Int task gate not present\n");
            npf(gate_err | ext);
            return;
        }
        const uint16_t sel = d[1];
        if (sel & 4) {
            pclog_limited("Int task gate to a TSS selector in the LDT %04X\n", sel);
            gpf((sel & 0xFFFC) | ext);
            return;
        }
        uint32_t addr;
        if (!desc_addr(sel, &addr)) {
            if (sel & 4)
                pclog_limited("Bigger than LDT limit %04X %04X INT\n", sel, ldt.limit);
            else
                pclog_limited("Bigger than GDT limit %04X %04X INT %i\n", sel, gdt.limit, ins);
            gpf(sel & 0xFFFC);
            return;
        }
        uint16_t d2[4];
        if (!read_desc(addr, d2))
            return;
        const int tss_type = d2[2] & 0x1F00;
        if (tss_type != 0x100 && tss_type != 0x900) {
            pclog_limited("Int task gate to a busy or non-TSS descriptor %04X %04X\n", sel, d2[2]);
            gpf(sel & 0xFFFC);
            return;
        }
        if (!(d2[2] & D_PRESENT)) {
            pclog_limited("Int task gate TSS not present\n");
            npf(sel & 0xFFFC);
            return;
        }
        // taskswitch286 treats 4 like a call: the interrupted task stays busy, its selector goes
        // into the back link of the new TSS, and NT is set so that IRET switches back.
        optype = 4;
        cpl_override = 1;
        taskswitch286(sel, d2, d2[2] & 0x800);
        cpl_override = 0;
        return;
    }
    if (type != 0x600 && type != 0x700 && type != 0xE00 && type != 0xF00) {
        pclog_limited("Bad int gate type %04X   %04X %04X %04X %04X\n", type, d[0], d[1], d[2], d[3]);
        gpf(0);
        return;
    }

    const bool gate32 = type & 0x800;
    // The slot size of the frame follows the gate, not the interrupted code: a 16-bit gate saves
    // only the low halves of the pointer and flags even if 32-bit code was running.
    intgatesize = gate32 ? 32 : 16;
    if (!(d[2] & D_PRESENT)) {
        pclog_limited("Int gate not present\n");
        npf(gate_err);
        return;
    }
    const uint16_t sel = d[1];
    uint32_t addr;
    if (!desc_addr(sel, &addr)) {
        if (sel & 4)
            pclog_limited("Bigger than LDT limit %04X %04X INT\n", sel, ldt.limit);
        else
            pclog_limited("Bigger than GDT limit %04X %04X INT %i\n", sel, gdt.limit, ins);
        gpf(sel & 0xFFFC);
        return;
    }
    uint16_t d2[4];
    if (!read_desc(addr, d2))
        return;
    const int dpl2 = DPL(d2);
    // A handler may not be less privileged than the code it interrupts. A DPL 3 handler cannot be
    // entered from ring 0.
    if (dpl2 > cpl) {
        pclog_limited("INT to higher level 2\n");
        gpf(sel & 0xFFFC);
        return;
    }
    if (!is_code(d2)) {
        pclog_limited("Int gate CS not code segment - %04X %04X %04X %04X\n", d2[0], d2[1], d2[2], d2[3]);
        gpf(sel & 0xFFFC);
        return;
    }

    // Taken before anything changes: the VM bit is cleared further down, yet the frame must show
    // the flags of the interrupted code and the pushes depend on where it came from.
    const bool from_v86 = v86();
    const uint32_t eflags32 = cpu_state.flags | ((uint32_t)cpu_state.eflags << 16);
    int new_cpl;
    transfer_snapshot_t before;
    before.take();
    // The handler runs at the current level on the current stack. The frame is flags, CS and
    // instruction pointer, with no stack pointer, and pmodeiret tells the two frames apart by
    // comparing the saved CS's RPL with the CPL.
    if ((d2[2] & D_CONFORM) || dpl2 == cpl) {
        if (!(d2[2] & D_PRESENT)) {
            pclog_limited("Int gate CS not present\n");
            npf(sel & 0xFFFC);
            return;
        }
        // From V86 mode only a ring 0 handler on its own stack can be entered.
        if (from_v86) {
            pclog_limited("Int gate V86 mode DPL2<CPL\n");
            gpf(sel & 0xFFFC);
            return;
        }
        // error_code adds one slot to the three: a 32-bit gate with an error code needs 16 bytes.
        if (!cur_stack_fits(3 + error_code, gate32 ? 4 : 2)) {
            pclog_limited("Int frame beyond the stack limit\n");
            ssf(ext);
            return;
        }
        if (gate32) {
            PUSHL(eflags32);
            if (!cpu_state.abrt)
                PUSHL(CS);
            if (!cpu_state.abrt)
                PUSHL(cpu_state.pc);
        } else {
            PUSHW(cpu_state.flags);
            if (!cpu_state.abrt)
                PUSHW(CS);
            if (!cpu_state.abrt)
                PUSHW((uint16_t)cpu_state.pc);
        }
        if (cpu_state.abrt) {
            before.restore();
            return;
        }
        new_cpl = cpl;
    } else {
        const int n = dpl2;
        if (!(d2[2] & D_PRESENT)) {
            pclog_limited("Int gate CS not present\n");
            npf(sel & 0xFFFC);
            return;
        }
        if (from_v86 && n != 0) {
            pclog_limited("V86 calling int gate, DPL != 0\n");
            gpf(sel & 0xFFFC);
            return;
        }
        const uint16_t old_ss = SS;
        const uint32_t old_esp = ESP;
        uint16_t new_ss;
        uint32_t new_esp;
        if (!tss_stack(n, &new_ss, &new_esp))
            return;
        // A bad stack selector in the TSS is the TSS's fault (#TS); a valid one not
        // present, or too small for the frame, faults the stack (#SS).
        if (!(new_ss & 0xFFFC)) {
            pclog_limited("Int gate loading null SS\n");
            tsf(ext);
            return;
        }
        uint32_t addr3;
        if (!desc_addr(new_ss, &addr3)) {
            log_range("Bigger than GDT limit %04X %04X CSC\n", "Bigger than LDT limit %04X %04X PMODEINT SS\n",
                      new_ss);
            tsf((new_ss & 0xFFFC) | ext);
            return;
        }
        uint16_t d3[4];
        if (!read_desc(addr3, d3))
            return;
        if ((new_ss & 3) != n || DPL(d3) != n) {
            pclog_limited("Int gate loading SS with wrong permissions\n");
            tsf((new_ss & 0xFFFC) | ext);
            return;
        }
        if ((d3[2] & 0x1A00) != 0x1200) {
            pclog_limited("Int gate loading SS wrong type\n");
            tsf((new_ss & 0xFFFC) | ext);
            return;
        }
        if (!(d3[2] & D_PRESENT)) {
            pclog_limited("Int gate loading SS not present\n");
            ssf((new_ss & 0xFFFC) | ext);
            return;
        }
        {
            x86seg_t ns{};
            do_seg_load(&ns, d3);
            // SS, ESP, flags, CS and EIP make five slots, and the four data segments are added
            // when coming from V86 mode. The largest frame has 10 slots: with a 32-bit gate and an
            // ESP of 0x2000 it takes 40 bytes down to 0x1FD8.
            const int slots = 5 + (from_v86 ? 4 : 0) + error_code;
            if (!stack_fits(ns, d3[3] & D_BIG, new_esp, slots, gate32 ? 4 : 2, true)) {
                pclog_limited("Int frame beyond the new stack's limit\n");
                ssf((new_ss & 0xFFFC) | ext);
                return;
            }
        }
        load_ss_desc(new_ss, d3, new_esp);
        set_accessed(addr3, d3);
        TRACE("New stack %04X:%08X\n", SS, ESP);

        // The handler's stack is written before CS changes privilege.
        // From V86 mode the data segments go on the frame first and become null; a 286
        // gate pushes the same frame in words.
        cpl_override = 1;
        // Once a push has faulted the rest do nothing, so a single test of abrt after the frame is
        // enough.
        auto push = [gate32](uint32_t v) {
            if (cpu_state.abrt)
                return;
            if (gate32)
                PUSHL(v);
            else
                PUSHW((uint16_t)v);
        };
        if (from_v86) {
            // The order is the mirror of the pops in pmodeiret, which takes ES, DS, FS and GS
            // after SS. Changing one side without the other would mix up the segments of V86
            // tasks.
            push(GS);
            push(FS);
            push(DS);
            push(ES);
            if (!cpu_state.abrt) {
                x86seg_t *segs[4] = {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs};
                for (x86seg_t *s : segs) {
                    s->seg = 0;
                    s->base = 0;
                    s->access = 0x62;
                    s->checked = 1;
                }
                x86seg_update_flat_all();
            }
        }
        push(old_ss);
        push(old_esp);
        push(gate32 ? eflags32 : cpu_state.flags);
        push(CS);
        push(cpu_state.pc);
        // Cleared before the test for a fault, so that neither exit leaves supervisor rights on
        // for the handler. The override was needed because CS still holds the outer level during
        // the pushes.
        cpl_override = 0;
        if (cpu_state.abrt) {
            before.restore();
            return;
        }
        // timing_int_pm is charged at the end for every path, so only the difference is taken here
        // and the sum comes to timing_int_pm_outer.
        cpu_state.cycles -= timing_int_pm_outer - timing_int_pm;
        new_cpl = n;
    }

    load_cs_desc((uint16_t)((sel & ~3) | new_cpl), d2, access_at(d2, new_cpl));
    cpu_state.pc = d[0] | (gate32 ? (uint32_t)d[3] << 16 : 0);
    set_accessed(addr, d2);
    cpu_state.eflags &= ~VM_FLAG;
    cpu_cur_status &= ~CPU_STATUS_V86;
    // Bit 0x100 separates the gate types: interrupt gates (0x600, 0xE00) enter with interrupts
    // disabled, trap gates (0x700, 0xF00) leave IF as it was.
    if (!(d[2] & 0x100))
        cpu_state.flags &= ~I_FLAG;
    // Done after the flags have been pushed, so the interrupted code gets its own TF and NT back.
    // With NT left set, the handler's IRET would try to switch tasks.
    cpu_state.flags &= ~(T_FLAG | NT_FLAG);
    cpu_state.cycles -= timing_int_pm;
}

// ---------------------------------------------------------------------------
// IRET

void pmodeiret(int is32)
{
    const uint32_t old_esp = ESP;
    auto fail = [&] { ESP = old_esp; };

    if (v86()) {
        if (IOPL() != 3) {
            pclog_limited("V86 IRET! IOPL!=3\n");
            gpf(0);
            return;
        }
        uint32_t new_pc, new_flags;
        uint16_t seg;
        if (is32) {
            new_pc = POPL();
            seg = (uint16_t)POPL();
            new_flags = POPL();
        } else {
            new_pc = POPW();
            seg = POPW();
            new_flags = POPW();
        }
        if (cpu_state.abrt)
            return fail();
        cpu_state.pc = new_pc;
        x86seg_t &cs = cpu_state.seg_cs;
        cs.base = (uint32_t)seg << 4;
        cs.limit = 0xFFFF;
        cs.limit_low = 0;
        cs.limit_high = 0xFFFF;
        cs.seg = seg;
        // The mask 0xCFD5 leaves out the IOPL bits, which are kept from the current flags so that
        // V86 code cannot change them, and the fixed bits 1, 3 and 5. Bit 1 always reads as set,
        // hence the final 2.
        cpu_state.flags = (uint16_t)((new_flags & 0xCFD5) | (cpu_state.flags & IOPL_FLAG) | 2);
        cpu_386_flags_extract();
        cpu_state.cycles -= timing_iret_rm;
        return;
    }

    // The flag says that the current task was entered by a call or an interrupt. The stack is not
    // used at all; the selector to go back to is the back link in the first word of the current
    // TSS.
    if (cpu_state.flags & NT_FLAG) {
        cpl_override = 1;
        const uint16_t link = readmemwl(tr.base);
        cpl_override = 0;
        if (cpu_state.abrt)
            return;
        // A TSS can only be named through the GDT, so a link with the table bit set is invalid.
        if (link & 4) {
            pclog_limited("TS LDT %04X %04X IRET\n", link, gdt.limit);
            tsf(link & ~3);
            return;
        }
        if ((uint32_t)(link & ~7) >= gdt.limit) {
            pclog_limited("TS Bigger than GDT limit %04X %04X IRET\n", link, gdt.limit);
            tsf(link & ~3);
            return;
        }
        uint16_t d[4];
        if (!read_desc(gdt.base + (link & ~7), d))
            return;
        // The task returned to must be a busy TSS.
        if ((d[2] & 0x1700) != 0x0300) {
            pclog_limited("TS IRET back link %04X is not a busy TSS %04X\n", link, d[2]);
            tsf(link & ~3);
            return;
        }
        if (!(d[2] & D_PRESENT)) {
            npf(link & ~3);
            return;
        }
        cpl_override = 1;
        // optype is not set here and must already be 3. Only then does taskswitch286 clear NT,
        // leave the new descriptor's busy bit alone and release the outgoing task.
        taskswitch286(link, d, d[2] & 0x800);
        cpl_override = 0;
        return;
    }

    const int cpl = CPL();
    // Bits missing from the mask keep their current value. Above ring 0 the IOPL bits are left
    // out, and IF too when IOPL is less than CPL: ring 3 with IOPL 0 gets 0xCFFF without 0x200,
    // that is 0xCDFF. It is worked out from the old CPL, before CS is loaded.
    uint32_t mask = cpl ? 0xCFFF : 0xFFFF;
    if (IOPL() < cpl)
        mask &= ~I_FLAG;

    uint32_t new_pc, new_flags;
    uint16_t seg;
    if (is32) {
        new_pc = POPL();
        seg = (uint16_t)POPL();
        new_flags = POPL();
    } else {
        new_pc = POPW();
        seg = POPW();
        new_flags = POPW();
    }
    if (cpu_state.abrt)
        return fail();

    // Only ring 0 can return to V86 mode; elsewhere the VM bit of the image is ignored.
    if (is32 && is386 && (new_flags & 0x20000) && cpl == 0) {
        // All six values come off the ring 0 stack before any state changes, so a fault in the
        // middle only needs ESP put back.
        const uint32_t new_esp = POPL();
        const uint16_t new_ss = (uint16_t)POPL();
        const uint16_t new_es = (uint16_t)POPL();
        const uint16_t new_ds = (uint16_t)POPL();
        const uint16_t new_fs = (uint16_t)POPL();
        const uint16_t new_gs = (uint16_t)POPL();
        if (cpu_state.abrt)
            return fail();
        // The VM bit must be in place before the loadseg calls, because it sends them down the
        // real-mode path, which reads no descriptor and cannot fail. That is why their results are
        // not looked at.
        cpu_state.eflags = (uint16_t)(new_flags >> 16);
        cpu_cur_status |= CPU_STATUS_V86;
        auto v86_limits = [](x86seg_t &s) {
            s.access = 0x62;
            s.limit = 0xFFFF;
            s.limit_low = 0;
            s.limit_high = 0xFFFF;
        };
        loadseg(new_es, &cpu_state.seg_es);
        // loadseg leaves the limits of the earlier protected-mode segment alone, so the 64 KB
        // limit has to be set after each call.
        v86_limits(cpu_state.seg_es);
        loadseg(new_ds, &cpu_state.seg_ds);
        v86_limits(cpu_state.seg_ds);
        loadseg(new_fs, &cpu_state.seg_fs);
        v86_limits(cpu_state.seg_fs);
        loadseg(new_gs, &cpu_state.seg_gs);
        v86_limits(cpu_state.seg_gs);
        // Set by force, because loadseg judged DS by its old limits. With a base of 0 and a 4 GB
        // limit left from ring 0 it would have been marked flat, and compiled code would skip the
        // checks. SS gets the same treatment below.
        cpu_cur_status |= CPU_STATUS_NOTFLATDS;
        cpu_state.pc = new_pc & 0xFFFF;
        x86seg_t &cs = cpu_state.seg_cs;
        cs.base = (uint32_t)seg << 4;
        cs.limit = 0xFFFF;
        cs.limit_low = 0;
        cs.limit_high = 0xFFFF;
        cs.seg = seg;
        cs.access = 0x62;
        set_cpl(3);
        ESP = new_esp;
        loadseg(new_ss, &cpu_state.seg_ss);
        v86_limits(cpu_state.seg_ss);
        use32 = 0;
        cpu_cur_status &= ~CPU_STATUS_USE32;
        cpu_cur_status |= CPU_STATUS_NOTFLATSS;
        x86seg_update_wide(); // the 64 KB limits set after the loads
        cpu_state.flags = (uint16_t)((new_flags & 0xFFD5) | 2);
        cpu_386_flags_extract();
        cpu_state.cycles -= timing_iret_v86;
        return;
    }

    if (!(seg & 0xFFFC)) {
        pclog_limited("IRET CS=0\n");
        gpf(0);
        return fail();
    }
    uint32_t addr;
    if (!desc_addr(seg, &addr)) {
        log_range("Bigger than GDT limit %04X %04X IRET\n", "Bigger than LDT limit %04X %04X IRET\n", seg);
        gpf(seg & 0xFFFC);
        return fail();
    }
    const int rpl = seg & 3;
    if (rpl < cpl) {
        pclog_limited("IRET to lower level\n");
        gpf(seg & 0xFFFC);
        return fail();
    }
    uint16_t d[4];
    if (!read_desc(addr, d))
        return fail();
    if (!return_cs_ok("IRET", seg, d, rpl))
        return fail();

    auto finish = [&] {
        // Shared by the returns to the same and to an outer level, and run after CS has been
        // loaded. It relies on the mask captured earlier, since by then the CPL and perhaps its
        // rights over IF and IOPL have changed.
        cpu_state.flags = (uint16_t)((cpu_state.flags & ~mask) | (new_flags & mask & 0xFFD5) | 2);
        cpu_386_flags_extract();
        cpu_state.pc = new_pc;
        // A 16-bit return has no upper flags half on its stack, so eflags stays as it is.
        if (is32)
            cpu_state.eflags = (uint16_t)((new_flags >> 16) & ~VM_FLAG);
    };

    if (rpl == cpl) {
        load_cs_desc(seg, d, access_at(d, rpl));
        set_accessed(addr, d);
        cpu_state.cycles -= timing_iret_pm;
        finish();
        return;
    }

    TRACE("Outer level\n");
    uint32_t new_esp;
    uint16_t new_ss;
    // Only a return to an outer level has a stack pointer in its frame, which is why these two
    // pops wait until the levels have been compared.
    if (is32) {
        new_esp = POPL();
        new_ss = (uint16_t)POPL();
    } else {
        new_esp = POPW();
        new_ss = POPW();
    }
    if (cpu_state.abrt)
        return fail();
    TRACE("IRET load stack %04X:%04X\n", new_ss, new_esp);
    if (!(new_ss & 0xFFFC)) {
        pclog_limited("IRET loading null SS\n");
        gpf(0);
        return fail();
    }
    uint32_t addr2;
    if (!desc_addr(new_ss, &addr2)) {
        log_range("Bigger than GDT limit %04X %04X PMODEIRET\n", "Bigger than LDT limit %04X %04X PMODEIRET SS\n",
                  new_ss);
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    uint16_t d2[4];
    if (!read_desc(addr2, d2))
        return fail();
    if ((new_ss & 3) != rpl) {
        pclog_limited("IRET loading SS with wrong permissions  %04X %04X\n", new_ss, seg);
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    if ((d2[2] & 0x1A00) != 0x1200) {
        pclog_limited("IRET loading SS wrong type\n");
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    if (DPL(d2) != rpl) {
        pclog_limited("IRET loading SS with wrong permissions2 %i %i  %04X %04X\n", DPL(d2), rpl, new_ss, seg);
        gpf(new_ss & 0xFFFC);
        return fail();
    }
    if (!(d2[2] & D_PRESENT)) {
        pclog_limited("IRET loading SS not present\n");
        npf(new_ss & 0xFFFC);
        return fail();
    }
    load_ss_desc(new_ss, d2, new_esp);
    set_accessed(addr2, d2);
    set_accessed(addr, d);
    // CS follows SS, and validate_data_segs must come after both, as it judges the data segments
    // by the new level.
    load_cs_desc(seg, d, access_at(d, rpl));
    validate_data_segs();
    cpu_state.cycles -= timing_iret_pm_outer;
    finish();
}

// ---------------------------------------------------------------------------
// Task switch

void taskswitch286(uint16_t seg, const uint16_t *segdat, int is32)
{
    const uint32_t base = segdat[1] | ((uint32_t)(segdat[2] & 0xFF) << 16) |
                          (is386 ? (uint32_t)(segdat[3] >> 8) << 24 : 0);
    const uint32_t limit = segdat[0] | (is386 ? (uint32_t)(segdat[3] & 0xF) << 16 : 0);

    // 103 is the offset of the last byte of the 104-byte 32-bit TSS. In the 16-bit format the LDT
    // selector at 0x2A is the last field, ending at byte 43. Checking it here means no field read
    // below lies beyond the limit.
    if (is32 && limit < 103) {
        pclog_limited("32-bit TSS %04X limit less than 103.\n", seg);
        tsf(seg);
        return;
    }
    if (!is32 && limit < 43) {
        pclog_limited("16-bit TSS %04X limit less than 43.\n", seg);
        tsf(seg);
        return;
    }

    // The outgoing task's descriptor, checked before it is written.
    uint32_t old_desc = 0;
    const bool old_desc_ok = (tr.seg & 0xFFFC) && desc_addr(tr.seg, &old_desc);

    // A task being returned to is still busy from before, so only the other kinds of switch mark
    // the new descriptor. For a return NT is cleared instead, before the flags are saved, so the
    // task that ends does not keep a stale nesting flag in its image.
    if (optype != 3) {
        // The new TSS's descriptor lives where its selector says (the caller read it there).
        uint32_t new_desc;
        if (desc_addr(seg, &new_desc)) {
            const uint16_t w = readmemwl(new_desc + 4);
            if (!cpu_state.abrt)
                writememwl(new_desc + 4, w | D_BUSY);
            if (cpu_state.abrt)
                return;
        }
    } else {
        cpu_state.flags &= ~NT_FLAG;
    }
    // Brings the arithmetic flags up to date in cpu_state.flags, which is stored in the outgoing
    // TSS just below.
    cpu_386_flags_rebuild();

    // Save the outgoing task in the format of its own TSS.
    const uint32_t ob = tr.base;
    // The old and the new task may use different formats. is32 describes only the incoming one, so
    // the layout for saving comes from the task register.
    if (tr.access & 8) {
        writememll(ob + 0x1C, cr3);
        writememll(ob + 0x20, cpu_state.pc);
        writememll(ob + 0x24, cpu_state.flags | ((uint32_t)cpu_state.eflags << 16));
        for (int i = 0; i < 8; i++)
            writememll(ob + 0x28 + 4 * i, cpu_state.regs[i].l);
        writememll(ob + 0x48, ES);
        writememll(ob + 0x4C, CS);
        writememll(ob + 0x50, SS);
        writememll(ob + 0x54, DS);
        writememll(ob + 0x58, FS);
        writememll(ob + 0x5C, GS);
    } else {
        writememwl(ob + 0x0E, (uint16_t)cpu_state.pc);
        writememwl(ob + 0x10, cpu_state.flags);
        for (int i = 0; i < 8; i++)
            writememwl(ob + 0x12 + 2 * i, cpu_state.regs[i].w);
        writememwl(ob + 0x22, ES);
        writememwl(ob + 0x24, CS);
        writememwl(ob + 0x26, SS);
        writememwl(ob + 0x28, DS);
    }
    if (cpu_state.abrt)
        return;

    // After a jump or return the old task is finished with and becomes available again. After a
    // call or interrupt it stays busy, and its selector goes into the first field of the new TSS,
    // where pmodeiret looks for it.
    if (optype == 1 || optype == 3) {
        if (old_desc_ok) {
            const uint16_t w = readmemwl(old_desc + 4);
            if (!cpu_state.abrt)
                writememwl(old_desc + 4, w & ~D_BUSY);
        }
    } else {
        if (is32)
            writememll(base, tr.seg);
        else
            writememwl(base, tr.seg);
    }
    if (cpu_state.abrt)
        return;

    // Read the incoming task.
    uint32_t new_cr3 = 0, new_pc, new_flags, regs[8];
    uint16_t new_es, new_cs, new_ss, new_ds, new_fs = 0, new_gs = 0, new_ldt;
    if (is32) {
        new_cr3 = readmemll(base + 0x1C);
        new_pc = readmemll(base + 0x20);
        new_flags = readmemll(base + 0x24);
        for (int i = 0; i < 8; i++)
            regs[i] = readmemll(base + 0x28 + 4 * i);
        new_es = readmemwl(base + 0x48);
        new_cs = readmemwl(base + 0x4C);
        new_ss = readmemwl(base + 0x50);
        new_ds = readmemwl(base + 0x54);
        new_fs = readmemwl(base + 0x58);
        new_gs = readmemwl(base + 0x5C);
        new_ldt = readmemwl(base + 0x60);
    } else {
        new_pc = readmemwl(base + 0x0E);
        new_flags = readmemwl(base + 0x10);
        for (int i = 0; i < 8; i++)
            regs[i] = 0xFFFF0000u | readmemwl(base + 0x12 + 2 * i);
        new_es = readmemwl(base + 0x22);
        new_cs = readmemwl(base + 0x24);
        new_ss = readmemwl(base + 0x26);
        new_ds = readmemwl(base + 0x28);
        new_ldt = readmemwl(base + 0x2A);
    }
    if (cpu_state.abrt)
        return;
    // With NT set, the new task's IRET follows the back link instead of popping its stack.
    if (optype == 2 || optype == 4)
        new_flags |= NT_FLAG;

    // Makes the next coprocessor instruction trap, so that the system can swap the floating-point
    // state only when a task really uses it.
    cpu_state.CR0 |= CR0_TS;
    if (is32) {
        cr3 = new_cr3;
        flushmmucache();
    }
    cpu_state.pc = new_pc;
    cpu_state.flags = (uint16_t)new_flags;
    if (is32)
        cpu_state.eflags = (uint16_t)(new_flags >> 16);
    cpu_386_flags_extract();
    cpu_pending_note(); // the new task's TF and IF
    for (int i = 0; i < 8; i++)
        cpu_state.regs[i].l = regs[i];

    // From here on the switch is committed: the task register names the new task and any
    // fault below is delivered in it.
    tr.seg = seg;
    tr.base = base;
    tr.limit = limit;
    tr.access = (uint8_t)(segdat[2] >> 8);

    // LDT, from the GDT whatever its TI bit; a null selector leaves an empty LDT and one
    // beyond the GDT is refused.
    uint8_t first_abrt = 0;
    uint32_t first_err = 0;
    // Keeps the first fault and clears abrt, because a pending one would make the following
    // descriptor reads look failed. If SS gives #TS and DS then #NP, the #TS is what is reported
    // at the end.
    auto keep_first = [&] {
        if (cpu_state.abrt && !first_abrt) {
            first_abrt = cpu_state.abrt;
            first_err = abrt_error;
        }
        cpu_state.abrt = 0;
    };
    // The LDT has to be in place before CS and the data segments, whose selectors may refer to it.
    ldt.seg = new_ldt;
    if (!(new_ldt & 0xFFF8)) {
        ldt.base = 0;
        ldt.limit = 0;
    } else if ((uint32_t)(new_ldt & 0xFFF8) >= gdt.limit) {
        pclog_limited("TS LDT %04X beyond the GDT limit %04X\n", new_ldt, gdt.limit);
        ldt.base = 0;
        ldt.limit = 0;
        tsf(new_ldt & 0xFFFC);
        keep_first();
    } else {
        uint16_t d[4];
        if (read_desc(gdt.base + (new_ldt & 0xFFF8), d)) {
            ldt.limit = d[0];
            ldt.base = d[1] | ((uint32_t)(d[2] & 0xFF) << 16);
            if (is32 || is386) {
                if (d[3] & D_GRAN)
                    ldt.limit = (ldt.limit << 12) | 0xFFF;
                ldt.base |= (uint32_t)(d[3] >> 8) << 24;
            }
        }
        keep_first();
    }

    if (is32 && (new_flags & 0x20000)) {
        // eflags was set from the new TSS above, so loadcs sees V86 mode and takes CS the
        // real-mode way at level 3. The code size is not touched by that path and is set to 16
        // bits here.
        loadcs(new_cs);
        set_use32(false);
        cpu_cur_status |= CPU_STATUS_V86;
    } else {
        uint32_t addr;
        uint16_t d[4];
        bool ok = false;
        if (!(new_cs & 0xFFFC)) {
            pclog_limited("TS loading null CS\n");
            tsf(0);
        } else if (!desc_addr(new_cs, &addr)) {
            if (new_cs & 4)
                pclog_limited("Bigger than LDT limit %04X %04X %04X TS\n", new_cs, ldt.limit, ldt.seg);
            else
                pclog_limited("Bigger than GDT limit %04X %04X TS\n", new_cs, gdt.limit);
            tsf(new_cs);
        } else if (read_desc(addr, d)) {
            const int dpl = DPL(d), rpl = new_cs & 3;
            if (!(d[2] & D_PRESENT)) {
                pclog_limited("TS loading CS not present\n");
                npf(new_cs & 0xFFFC);
            } else if ((d[2] & D_CONFORM) && rpl < dpl) {
                pclog_limited("TS load CS non-conforming RPL < DPL");
                tsf(new_cs & 0xFFFC);
            } else if (!is_code(d)) {
                pclog_limited("TS load CS not code segment\n");
                tsf(new_cs & 0xFFFC);
            } else if (!(d[2] & D_CONFORM) && rpl != dpl) {
                pclog_limited("TS load CS non-conforming RPL != DPL");
                tsf(new_cs & 0xFFFC);
            } else {
                ok = true;
            }
        }
        // Without a valid CS there is no privilege level to check the other segments against, so
        // they are not loaded. The first fault is put back, which may be one from the LDT rather
        // than this one.
        if (!ok) {
            keep_first();
            cpu_state.abrt = first_abrt;
            abrt_error = first_err;
            cpu_pending_note();
            return;
        }
        // The new task runs at the privilege its CS selector asks for, with the code size
        // of its CS descriptor whatever the TSS format (a 286 has no D bit).
        load_cs_desc(new_cs, d, access_at(d, new_cs & 3));
        if (is32)
            cpu_cur_status &= ~CPU_STATUS_V86;
        else if (!is386)
            set_use32(false);
    }

    // The incoming task's segment registers, SS first: an invalid selector is the new TSS's
    // fault (#TS with the selector, #TS(0) for a null SS); a valid one not present gives #NP,
    // or #SS for SS.
    auto load = [&](uint16_t sel, x86seg_t *s) {
        // loadseg reports a bad selector as #GP, and during a task switch the same mistake is #TS.
        // Only the vector is changed; abrt_error already holds the selector. #NP and #SS pass
        // through unchanged.
        if (loadseg(sel, s) && cpu_state.abrt == 13)
            cpu_state.abrt = 10;
        keep_first();
    };
    TRACE("Load SS %04X\n", new_ss);
    load(new_ss, &cpu_state.seg_ss);
    TRACE("Load DS %04X\n", new_ds);
    load(new_ds, &cpu_state.seg_ds);
    TRACE("Load ES %04X\n", new_es);
    load(new_es, &cpu_state.seg_es);
    if (is32) {
        TRACE("Load FS %04X\n", new_fs);
        load(new_fs, &cpu_state.seg_fs);
        TRACE("Load GS %04X\n", new_gs);
        load(new_gs, &cpu_state.seg_gs);
    } else if (is386) {
        null_seg(&cpu_state.seg_fs);
        null_seg(&cpu_state.seg_gs);
    }
    TRACE("Resuming at %04X:%08X\n", CS, cpu_state.pc);
    // abrt_error is left alone without a new fault: it may be the code of the fault whose
    // delivery brought us here.
    if (first_abrt) {
        // The fault is raised again only after every segment has been tried, so the handler finds
        // the new task as complete as it could be made.
        cpu_state.abrt = first_abrt;
        abrt_error = first_err;
        cpu_pending_note();
    }
}

// ---------------------------------------------------------------------------
// SYSENTER / SYSEXIT

namespace {
// Fills the cache with fixed values and reads no descriptor: SYSENTER and SYSEXIT take the layout
// of the segments for granted and use only the selector numbers.
void flat_seg(x86seg_t &s, uint16_t sel, uint8_t access)
{
    s.seg = sel;
    s.base = 0;
    s.limit = 0xFFFFFFFF;
    s.limit_low = 0;
    s.limit_high = 0xFFFFFFFF;
    s.checked = 1;
    s.access = access;
}
} // namespace

void sysenter()
{
    cpu_state.eflags &= ~VM_FLAG;
    cpu_state.flags &= ~I_FLAG;
    ESP = sysenter_esp;
    cpu_state.pc = sysenter_eip;
    // Both selectors derive from one register: a sysenter_cs of 0x08 gives CS 0x08 and SS 0x10.
    // The access bytes 0x1B and 0x13 have 0 in the DPL field, which is what makes CPL() read 0.
    flat_seg(cpu_state.seg_cs, sysenter_cs & 0xFFFC, 0x1B);
    oldcpl = 0;
    flat_seg(cpu_state.seg_ss, (sysenter_cs + 8) & 0xFFFC, 0x13);
    cpu_cur_status = (uint16_t)((cpu_cur_status & 0xFDF0) | 7);
    use32 = 0x300;
    stack32 = 1;
}

void sysexit()
{
    // The return point is passed in registers, the stack pointer in ECX and the instruction
    // pointer in EDX. Nothing is read from the stack.
    ESP = ECX;
    cpu_state.pc = EDX;
    // The selectors continue the same row with RPL 3: for a sysenter_cs of 0x08 they are 0x0B + 16
    // = 0x1B for CS and 0x0B + 24 = 0x23 for SS. The access bytes 0x7B and 0x73 carry level 3.
    flat_seg(cpu_state.seg_cs, (uint16_t)((sysenter_cs | 3) + 16), 0x7B);
    oldcpl = 3;
    flat_seg(cpu_state.seg_ss, (uint16_t)((sysenter_cs | 3) + 24), 0x73);
    cpu_cur_status = (uint16_t)((cpu_cur_status & 0xFDF0) | 7);
    // CS is loaded here without set_cpl, so the supervisor translations have to be dropped
    // explicitly on the way to ring 3.
    flushmmucache_cr3();
    use32 = 0x300;
    stack32 = 1;
}

// ---------------------------------------------------------------------------
// Stack primitives

void PUSHW(uint16_t v)
{
    if (!ss_slot_ok(stack32 ? ESP - 2 : (uint16_t)(SP - 2), 2))
        return;
    if (stack32) {
        writememwl(cpu_state.seg_ss.base + ESP - 2, v);
        if (!cpu_state.abrt)
            ESP -= 2;
    } else {
        writememwl(cpu_state.seg_ss.base + ((SP - 2) & 0xFFFF), v);
        if (!cpu_state.abrt)
            SP -= 2;
    }
}

void PUSHL(uint32_t v)
{
    // The slot is tested at the address it will occupy, below the current pointer, and the cast
    // gives the same 16-bit wrap that the write uses.
    if (!ss_slot_ok(stack32 ? ESP - 4 : (uint16_t)(SP - 4), 4))
        return;
    if (stack32) {
        writememll(cpu_state.seg_ss.base + ESP - 4, v);
        if (!cpu_state.abrt)
            ESP -= 4;
    } else {
        writememll(cpu_state.seg_ss.base + ((SP - 4) & 0xFFFF), v);
        if (!cpu_state.abrt)
            SP -= 4;
    }
}

// A result of 0 can be a real value or a failure, and only abrt tells them apart. With abrt
// already pending the pointer does not move, so callers may do several pops and test once.
uint16_t POPW()
{
    if (!ss_slot_ok(stack32 ? ESP : SP, 2))
        return 0;
    const uint16_t v = readmemwl(cpu_state.seg_ss.base + (stack32 ? ESP : SP));
    if (cpu_state.abrt)
        return 0;
    if (stack32)
        ESP += 2;
    else
        SP += 2;
    return v;
}

uint32_t POPL()
{
    if (!ss_slot_ok(stack32 ? ESP : SP, 4))
        return 0;
    const uint32_t v = readmemll(cpu_state.seg_ss.base + (stack32 ? ESP : SP));
    if (cpu_state.abrt)
        return 0;
    // Only SP moves on a 16-bit stack, so the upper half of ESP survives: an ESP of 0x0001FFFC
    // becomes 0x00010000.
    if (stack32)
        ESP += 4;
    else
        SP += 4;
    return v;
}
