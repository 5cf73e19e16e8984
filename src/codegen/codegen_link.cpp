// Block linking: the successor cache, the link entry of every compiled block and the exits
// that reach it.
#include "codegen/codegen_link.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <climits>
#include <iterator>

#include "codegen/codegen.h"
#include "codegen/codegen_allocator.h"
#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_ir_defs.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pending.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/386_dynarec.h"
#include "cpu/cpu.h"
#include "cpu/x86_flags.h"

codegen_link_slot_t codegen_link_cache[LINK_CACHE_SIZE];
uint8_t *codegen_link_entry[BLOCK_SIZE];
int32_t codegen_link_tsc_mark;
uint64_t codegen_link_runs;
bool codegen_link_enabled = true;
bool codegen_link_patch_enabled = true;
bool codegen_link_cross_enabled = true;
uint64_t codegen_link_patches;
uint64_t codegen_link_lean_patches;
uint8_t codegen_link_exit_tag;
bool codegen_link_end_known;
uint32_t codegen_link_end_pc;

namespace {

// The shared routines of the entries and exits (in the back end's unit).
void *events_rout, *events_fail, *resolve_rout, *boundary_rout;

void empty_slot(codegen_link_slot_t &s)
{
    s.pc = 0xFFFFFFFFu;
    s.nr = 0;
    s.entry = codegen_exit_rout;
}

// The patchable exits: a static exit starts with a jmp rel32 that goes on to its own slow
// path (zero displacement) until it is patched to the fast entry of the block it reaches.
// Site k of block n is record n * SITES_PER_BLOCK + k; a patched site is on the incoming list
// of its target, so that the patch can be undone when either block's code goes.
constexpr int SITES_PER_BLOCK = 8;
constexpr uint32_t NO_SITE = 0xFFFFFFFFu;
struct exit_site_t {
    uint8_t *at;   // the jmp rel32
    uint32_t lin;  // linear address the exit goes on at
    uint16_t to;   // the block it is patched to, 0 when not patched
    uint32_t prev, next; // incoming list of that block
};
exit_site_t sites[BLOCK_SIZE * SITES_PER_BLOCK];
uint8_t site_count[BLOCK_SIZE];
uint32_t incoming[BLOCK_SIZE];
// Where a patched jump lands: the entry past the EIP, CS and hash tests. A static exit of a
// block with the same CS base passes the first two by construction; a patch into a block is
// undone when the block leaves its hash slot. Null while the block has no code.
uint8_t *fast_entry[BLOCK_SIZE];
// Past the status, translation and fetch-cache tests too, while mem_lookup_changed is clear:
// the entry of a successor on the exiting block's pages, reached from a block that cannot
// change the status (see lean_link). Null while the block has no code.
uint8_t *lean_entry[BLOCK_SIZE];
// The block's code calls nothing that may change the CPU status, the translation or the
// fetch cache (no handler, no segment or CS load, no C call but the flag folds).
bool keeps_state[BLOCK_SIZE];
// Runs of each block entered through its link entry, not yet added to the totals.
uint64_t link_runs[BLOCK_SIZE];

// Adds the linked runs of block nr to the totals (before its code or record changes).
void fold_runs(uint16_t nr)
{
    const uint64_t n = link_runs[nr];
    if (!n)
        return;
    link_runs[nr] = 0;
    const codeblock_t &b = codeblock[nr];
    codegen_stats.block_runs += n;
    codegen_stats.ins_run += n * b.ins;
    codegen_stats.calls_run += n * b.calls;
    codegen_link_runs += n;
}

void write_rel32(uint8_t *jmp, const void *target)
{
    const int64_t rel = int64_t(reinterpret_cast<uintptr_t>(target)) - int64_t(reinterpret_cast<uintptr_t>(jmp + 5));
    const uint32_t r = uint32_t(rel);
    std::memcpy(jmp + 1, &r, 4);
}

// Back to the slow path: a zero displacement.
void unpatch(uint32_t id)
{
    exit_site_t &e = sites[id];
    const uint32_t zero = 0;
    std::memcpy(e.at + 1, &zero, 4);
    if (e.prev != NO_SITE)
        sites[e.prev].next = e.next;
    else
        incoming[e.to] = e.next;
    if (e.next != NO_SITE)
        sites[e.next].prev = e.prev;
    e.to = 0;
    e.prev = e.next = NO_SITE;
}

void reset_sites()
{
    std::memset(site_count, 0, sizeof(site_count));
    std::memset(incoming, 0xFF, sizeof(incoming));
    std::memset(fast_entry, 0, sizeof(fast_entry));
    std::memset(lean_entry, 0, sizeof(lean_entry));
}

// A small assembler for the fixed sequences below: bytes in a buffer, short jumps resolved
// inside it, rel32 operands resolved when the buffer is copied into the block's code.
struct Asm {
    uint8_t b[512];
    int n = 0;
    struct Fix {
        int at;
        const void *target;
    } fix[16];
    int nfix = 0;
    bool bad = false;

    Asm &u8(uint8_t v)
    {
        if (n < int(sizeof(b)))
            b[n++] = v;
        else
            bad = true;
        return *this;
    }
    Asm &bytes(std::initializer_list<uint8_t> l)
    {
        for (uint8_t v : l)
            u8(v);
        return *this;
    }
    Asm &u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Asm &u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Asm &u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    Asm &rel32(const void *target)
    {
        if (nfix < int(std::size(fix)))
            fix[nfix++] = {n, target};
        else
            bad = true;
        return u32(0);
    }
    // mov r64, imm64 (registers 0 to 7).
    Asm &movabs(int reg, const void *p) { return u8(0x48).u8(uint8_t(0xB8 + reg)).u64(reinterpret_cast<uintptr_t>(p)); }
    Asm &movabs(int reg, uint64_t v) { return u8(0x48).u8(uint8_t(0xB8 + reg)).u64(v); }
    Asm &jcc(uint8_t cc, const void *target) { return u8(0x0F).u8(uint8_t(0x80 | cc)).rel32(target); }
    Asm &jmp(const void *target) { return u8(0xE9).rel32(target); }
    Asm &call(const void *target) { return u8(0xE8).rel32(target); }
    // An instruction on the memory operand at p, with reg in the ModRM reg field (a register
    // other than RCX, or an opcode extension): [RBP + disp32] when p lies within 2 GB of RBP
    // (cpu_state + 128: the globals of this image), else through RCX loaded with p.
    Asm &mem(std::initializer_list<uint8_t> op, int reg, const void *p);
    // A short forward jump; land() fixes its distance.
    int jcc_short(uint8_t cc)
    {
        u8(uint8_t(0x70 | cc)).u8(0);
        return n - 1;
    }
    int jmp_short()
    {
        u8(0xEB).u8(0);
        return n - 1;
    }
    // A forward jump with a 32-bit distance; land32() fixes it.
    int jcc_long(uint8_t cc)
    {
        u8(0x0F).u8(uint8_t(0x80 | cc)).u32(0);
        return n - 4;
    }
    void land32(int at)
    {
        const uint32_t d = uint32_t(n - (at + 4));
        std::memcpy(b + at, &d, 4);
    }
    // A conditional jump back to offset to of the sequence.
    void jcc_back(uint8_t cc, int to)
    {
        const int short_rel = to - (n + 2), long_rel = to - (n + 6);
        if (short_rel >= -128) {
            u8(uint8_t(0x70 | cc));
            u8(uint8_t(int8_t(short_rel)));
            return;
        }
        u8(0x0F).u8(uint8_t(0x80 | cc));
        u32(uint32_t(long_rel));
    }
    // A jump back to offset to of the sequence.
    void jmp_back(int to)
    {
        const int short_rel = to - (n + 2), long_rel = to - (n + 5);
        if (short_rel >= -128) {
            u8(0xEB);
            u8(uint8_t(int8_t(short_rel)));
            return;
        }
        u8(0xE9);
        u32(uint32_t(long_rel));
    }
    void land(int at)
    {
        const int d = n - (at + 1);
        if (d > 127)
            bad = true;
        b[at] = uint8_t(d);
    }
    // Copies the sequence into the block's code in one piece; returns its address.
    uint8_t *put(codeblock_t *block)
    {
        if (bad) {
            fatal("codegen_link: sequence too long\n");
            return nullptr;
        }
        codegen_alloc_bytes(block, n);
        if (tavo_fatal_stopped || !block_write_data)
            return nullptr;
        uint8_t *at = block_write_data + block_pos;
        for (int i = 0; i < nfix; i++) {
            const int64_t rel = int64_t(reinterpret_cast<uintptr_t>(fix[i].target)) -
                                int64_t(reinterpret_cast<uintptr_t>(at + fix[i].at + 4));
            if (rel < -0x80000000ll || rel > 0x7FFFFFFFll) {
                fatal("codegen_link: jump out of range\n");
                return nullptr;
            }
            const uint32_t r = uint32_t(rel);
            std::memcpy(b + fix[i].at, &r, 4);
        }
        for (int i = 0; i < n; i++)
            codegen_addbyte(block, b[i]);
        return at;
    }
};

constexpr int RAX = 0, RCX = 1, RDX = 2, RSI = 6, RDI = 7;
enum : uint8_t { JCC_E = 4, JCC_NE = 5, JCC_LE = 0xE };

// Displacement of a cpu_state field from RBP (= &cpu_state + 128).
int32_t frame(const void *field)
{
    return int32_t(reinterpret_cast<const uint8_t *>(field) - (reinterpret_cast<const uint8_t *>(&cpu_state) + 128));
}
int8_t frame8(const void *field) { return int8_t(frame(field)); }

Asm &Asm::mem(std::initializer_list<uint8_t> op, int reg, const void *p)
{
    const int64_t d = int64_t(reinterpret_cast<uintptr_t>(p)) -
                      int64_t(reinterpret_cast<uintptr_t>(&cpu_state) + 128);
    if (d >= INT32_MIN && d <= INT32_MAX) {
        bytes(op).u8(uint8_t(0x85 | reg << 3)); // [rbp + disp32]
        return u32(uint32_t(int32_t(d)));
    }
    movabs(RCX, p);
    return bytes(op).u8(uint8_t(0x01 | reg << 3)); // [rcx]
}

static_assert(offsetof(cpu_state_t, abrt) + 1 == offsetof(cpu_state_t, smi_pending));

// tsc += mark - cycles; mark = cycles: the time-stamp counter as the CPU loop keeps it.
void tsc_update(Asm &a)
{
    a.mem({0x8B}, RAX, &codegen_link_tsc_mark);                // mov eax, [mark]
    a.bytes({0x8B, 0x55, uint8_t(frame8(&cpu_state.cycles))}); // mov edx, [rbp+cycles]
    a.mem({0x89}, RDX, &codegen_link_tsc_mark);                // mov [mark], edx
    a.bytes({0x29, 0xD0, 0x48, 0x98});                         // sub eax, edx; cdqe
    a.mem({0x48, 0x01}, RAX, &tsc);                            // add [tsc], rax
}

// The pending-work word against FLAGS: the request bit counts only with IF set (test word,
// flags | ~IF). Leaves ZF clear when the word asks for the events routine.
void pending_test(Asm &a)
{
    static_assert(uint32_t(PENDING_IRQ) == uint32_t(I_FLAG) && !((PENDING_CPU | PENDING_STOP) & I_FLAG));
    a.bytes({0x0F, 0xB7, 0x85}).u32(uint32_t(frame(&cpu_state.flags))); // movzx eax, word flags
    a.u8(0x0D).u32(~uint32_t(I_FLAG));                                  // or eax, ~IF
    a.mem({0x85}, RAX, &cpu_pending_work);                               // test [cpu_pending_work], eax
}

} // namespace

namespace {

// True when the block loop would translate the linear page lin to the physical page phys now:
// through the read cache with paging (an entry must be present), the A20 mask without.
bool page_maps(uint32_t lin, uint32_t phys)
{
    // The same test as translation_check's code.
    if (!(cpu_state.CR0 & CR0_PG))
        return (lin & rammask) == phys;
    return readlookup2 && readlookup2[lin >> 12] == uintptr_t(ram) + phys - lin;
}

// The linear address whose page the block's second page mask covers.
uint32_t second_page(const codeblock_t &b) { return b.pc + ((b.flags & BLOCK_BYTE_MASKS) ? 64 : 1024); }

} // namespace

void codegen_stats_fold()
{
    for (int nr = 0; nr < BLOCK_SIZE; nr++)
        fold_runs(uint16_t(nr));
}

void codegen_link_reset()
{
    codegen_stats_fold();
    for (auto &s : codegen_link_cache)
        empty_slot(s);
    reset_sites();
    std::memset(codegen_link_entry, 0, sizeof(codegen_link_entry));
}

void codegen_link_insert(const codeblock_t *block)
{
    if (!codegen_link_enabled)
        return;
    uint8_t *entry = codegen_link_entry[get_block_nr(block)];
    if (!entry)
        return;
    const uint16_t nr = get_block_nr(block);
    codegen_link_slot_t &s = codegen_link_cache[codegen_link_slot(block->pc)];
    s.pc = block->pc;
    s.nr = nr;
    s.entry = entry;
}

void codegen_link_forget(const codeblock_t *block)
{
    const uint16_t nr = get_block_nr(block);
    // The jumps patched into this block go back to their slow paths, and so do its own: its
    // code may stay in memory until it is compiled again.
    while (incoming[nr] != NO_SITE)
        unpatch(incoming[nr]);
    for (int k = 0; k < site_count[nr]; k++)
        if (sites[nr * SITES_PER_BLOCK + k].to)
            unpatch(nr * SITES_PER_BLOCK + k);
    site_count[nr] = 0;
    fast_entry[nr] = lean_entry[nr] = nullptr;
    fold_runs(nr);
    uint8_t *entry = codegen_link_entry[nr];
    if (!entry)
        return;
    codegen_link_slot_t &s = codegen_link_cache[codegen_link_slot(block->pc)];
    if (s.entry == entry)
        empty_slot(s);
    codegen_link_entry[nr] = nullptr;
}

void codegen_link_set_hash(uint32_t slot, uint16_t nr)
{
    const uint16_t old = codeblock_hash[slot & HASH_MASK];
    if (old != nr)
        while (incoming[old] != NO_SITE)
            unpatch(incoming[old]);
    codeblock_hash[slot & HASH_MASK] = nr;
}

namespace {

// The block the lookup hash names for linear lin under CS base cs, when lin's page is in the
// read cache (or paging is off) and the block starts there; 0 otherwise.
uint16_t hashed_block(uint32_t lin, uint32_t cs)
{
    uint32_t phys;
    if (!(cpu_state.CR0 & CR0_PG))
        phys = lin & rammask;
    else if (readlookup2 && readlookup2[lin >> 12] != LOOKUP_INV)
        phys = uint32_t(readlookup2[lin >> 12] + lin - reinterpret_cast<uintptr_t>(ram));
    else
        return 0;
    const uint16_t nr = codeblock_hash[phys & HASH_MASK];
    const codeblock_t &b = codeblock[nr];
    return nr && b.pc == lin && b.cs == cs && b.phys == phys ? nr : 0;
}

// The status test of a block: the bits of cpu_cur_status that must equal the block's.
uint32_t status_test(uint16_t status) { return 0xFFu | (~uint32_t(status) & 0xFF00u); }

// True when block to may be entered from block from past its status, translation and
// fetch-cache tests (its lean entry). They hold when from's entry passed them unless something
// changed since: from calls nothing that may change the status, its status test implies to's,
// to's pages are among those from's entry tested (its first page the first, whose fetch cache
// was tested too), and the events that can change a translation inside from (an evicted read
// entry, a flush, a mapping change) set mem_lookup_changed, which the lean entry tests.
bool lean_link(uint16_t from, uint16_t to)
{
    if (!lean_entry[to] || !keeps_state[from])
        return false;
    const codeblock_t &f = codeblock[from], &t = codeblock[to];
    const uint32_t ft = status_test(f.status), tt = status_test(t.status);
    if ((tt & ~ft) || ((f.status ^ t.status) & tt))
        return false;
    if ((f.pc ^ t.pc) >> 12 || (f.phys ^ t.phys) >> 12)
        return false;
    if (!t.page_mask2)
        return true;
    const uint32_t lin2 = second_page(t) >> 12, phys2 = t.phys_2 >> 12;
    if (lin2 == f.pc >> 12 && phys2 == f.phys >> 12)
        return true;
    return f.page_mask2 && lin2 == second_page(f) >> 12 && phys2 == f.phys_2 >> 12;
}

} // namespace

void codegen_link_note_calls(codeblock_t *block, const ir_data_t *ir)
{
    bool keeps = true;
    for (int i = 0; i < ir->wr_pos && i < UOP_NR_MAX && keeps; i++) {
        const uop_t &u = ir->uops[i];
        switch (u.type & UOP_MASK) {
        case UOP_CALL_FUNC & UOP_MASK:
            keeps = u.p == reinterpret_cast<void *>(&flags_rebuild) || u.p == reinterpret_cast<void *>(&flags_rebuild_c);
            break;
        case UOP_CALL_FUNC_RESULT & UOP_MASK: // the flag testers: they only read
            break;
        case UOP_CALL_INSTRUCTION_FUNC & UOP_MASK:
        case UOP_LOAD_SEG & UOP_MASK:
            keeps = false;
            break;
        default:
            break;
        }
    }
    keeps_state[get_block_nr(block)] = keeps && !block->calls;
}

// The slow path of a patchable static exit: where the site goes on now. The block in the
// cache slot of the site's address (or, when the slot holds another, the block the hash names
// there) gets the site patched to its fast or lean entry when its CS base is the exiting block's
// (a static exit keeps CS) and patching is on; otherwise the slot's entry (which tests
// everything, or leaves) is used as before.
void *codegen_link_resolve(uint32_t id)
{
    if (id >= uint32_t(BLOCK_SIZE * SITES_PER_BLOCK) || id % SITES_PER_BLOCK >= site_count[id / SITES_PER_BLOCK])
        return codegen_exit_rout; // a site of code that has been forgotten
    exit_site_t &e = sites[id];
    const codegen_link_slot_t &s = codegen_link_cache[codegen_link_slot(e.lin)];
    const uint16_t from = uint16_t(id / SITES_PER_BLOCK);
    // The slot may hold another block of the same slot: the one the hash names at the address's
    // physical page, when it starts there, does as well (its fast entry tests the rest).
    const uint16_t to = s.pc == e.lin ? s.nr : codegen_link_enabled ? hashed_block(e.lin, codeblock[from].cs) : 0;
    if (!codegen_link_patch_enabled || !to || !fast_entry[to] || e.to || codeblock[to].cs != codeblock[from].cs ||
        codeblock[to].pc != e.lin || codeblock_hash[codeblock[to].phys & HASH_MASK] != to)
        return s.entry;
    const bool lean = lean_link(from, to);
    uint8_t *const target = lean ? lean_entry[to] : fast_entry[to];
    write_rel32(e.at, target);
    e.to = to;
    e.prev = NO_SITE;
    e.next = incoming[to];
    if (e.next != NO_SITE)
        sites[e.next].prev = id;
    incoming[to] = id;
    codegen_link_patches++;
    codegen_link_lean_patches += lean;
    return target;
}

namespace {

// What the entry of block nr tests before it runs, from its record: the same conditions as
// codegen_link_emit_entry's code (a change to one is a change to both).
bool entry_holds(uint32_t nr)
{
    if (nr >= uint32_t(BLOCK_SIZE) || !codegen_link_entry[nr])
        return false;
    const codeblock_t &b = codeblock[nr];
    if (!(b.flags & BLOCK_COMPILED) || cpu_state.pc != b.pc - b.cs || cpu_state.seg_cs.base != b.cs ||
        codeblock_hash[b.phys & HASH_MASK] != nr)
        return false;
    if (((uint32_t(uint16_t(cpu_cur_status)) ^ uint32_t(b.status)) & status_test(b.status)) != 0)
        return false;
    if (!page_maps(b.pc & ~0xFFFu, b.phys & ~0xFFFu))
        return false;
    if (b.page_mask2 && !page_maps(second_page(b) & ~0xFFFu, b.phys_2 & ~0xFFFu))
        return false;
    const uint32_t lin = b.pc & ~0xFFFu, phys = b.phys & ~0xFFFu;
    if (phys < ram_size && pccache == lin >> 12 &&
        reinterpret_cast<uintptr_t>(pccache2) != reinterpret_cast<uintptr_t>(ram) + phys - lin)
        return false;
    if (!b.dirty_mask || (*b.dirty_mask & b.page_mask))
        return false;
    if (b.page_mask2 && b.dirty_mask2 && (*b.dirty_mask2 & b.page_mask2))
        return false;
    if ((b.flags & BLOCK_FIXED_TOP) && (cpu_state.TOP & 7) != b.TOP)
        return false;
    return cpu_state.cycles > 0;
}

// The boundary routine's call: the CPU loop's chunk boundary, then the lookup of block nr
// again (the timers may have changed what it depends on). True when block nr runs on.
bool cross_boundary(uint32_t nr)
{
    const int32_t added = x86_dynarec_cross_chunk();
    if (!added)
        return false;
    codegen_link_tsc_mark += added;
    if (!entry_holds(nr))
        return false;
    x86_dynarec_crossed = false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared routines

void codegen_link_build_routines(codeblock_t *block0)
{
    events_rout = resolve_rout = boundary_rout = nullptr;
    codegen_link_reset();
    const routine_unit_t unit(block0);
    if (!unit.start)
        return;
    static_assert(sizeof(nmi) == 4 && sizeof(nmi_enable) == 4 && sizeof(nmi_mask) == 4);
    static_assert(sizeof(pic_intpending) == 4 && sizeof(tavo_fatal_stopped) == 4);
    static_assert(sizeof(x86_rep_resume.handler) == 8 && sizeof(cpu_pending_work) == 4);
    // Called by an entry when the pending-work word is set: what the CPU loop tests after a
    // block and before the next (a fault to deliver, SMI, NMI, a maskable interrupt, the
    // cache-disable and trap rules, a stopped machine, a cut repeat). Returns when the next
    // block may run, with the word's CPU and stop bits cleared (none of theirs holds);
    // otherwise leaves the block through the exit.
    {
        Asm f;
        f.bytes({0x48, 0x83, 0xC4, 0x08}).jmp(codegen_exit_rout); // drop the return address, leave
        events_fail = f.put(block0);
    }
    {
        Asm a;
        a.bytes({0x66, 0x83, 0x7D, uint8_t(frame8(&cpu_state.abrt)), 0x00}); // abrt, smi_pending
        a.jcc(JCC_NE, events_fail);
        a.bytes({0x0F, 0xB7, 0x85}).u32(uint32_t(frame(&cpu_state.flags))); // movzx eax, word flags
        a.bytes({0xF6, 0xC4, 0x01});                                         // test ah, T_FLAG >> 8
        a.jcc(JCC_NE, events_fail);
        a.bytes({0xF6, 0xC4, 0x02}); // test ah, I_FLAG >> 8
        const int no_irq = a.jcc_short(JCC_E);
        a.movabs(RCX, &pic_intpending).bytes({0x83, 0x39, 0x00});
        a.jcc(JCC_NE, events_fail);
        a.land(no_irq);
        a.bytes({0xF7, 0x85}).u32(uint32_t(frame(&cpu_state.CR0))).u32(CR0_CD);
        a.jcc(JCC_NE, events_fail);
        a.movabs(RCX, &nmi).bytes({0x83, 0x39, 0x00});
        const int no_nmi1 = a.jcc_short(JCC_E);
        a.movabs(RCX, &nmi_enable).bytes({0x83, 0x39, 0x00});
        const int no_nmi2 = a.jcc_short(JCC_E);
        a.movabs(RCX, &nmi_mask).bytes({0x83, 0x39, 0x00});
        a.jcc(JCC_NE, events_fail);
        a.land(no_nmi1);
        a.land(no_nmi2);
        a.movabs(RCX, &tavo_fatal_stopped).bytes({0x83, 0x39, 0x00});
        a.jcc(JCC_NE, events_fail);
        // A repeat cut by the budget goes on through the loop, with its decode kept.
        a.movabs(RCX, &x86_rep_resume.handler).bytes({0x48, 0x83, 0x39, 0x00}); // cmp qword [rcx], 0
        a.jcc(JCC_NE, events_fail);
        a.movabs(RCX, &cpu_pending_work);
        a.bytes({0x83, 0x21, uint8_t(~(PENDING_CPU | PENDING_STOP))}); // and dword [rcx], ~(cpu | stop)
        a.u8(0xC3);
        events_rout = a.put(block0);
    }
    // Called by an entry whose block finds the cycle budget spent (EDI = the block's number): a
    // chunk boundary of the CPU loop. The events of the block before come first: when the word
    // asks for any, the loop takes the boundary. Otherwise the time-stamp counter is brought up
    // to date and the loop's boundary is crossed here; returns when the block may run first.
    {
        Asm b;
        pending_test(b);
        const int pending = b.jcc_short(JCC_NE);
        tsc_update(b);
        b.bytes({0x48, 0x83, 0xEC, 0x08}); // sub rsp, 8: aligned for the call
        b.movabs(RAX, reinterpret_cast<void *>(&cross_boundary));
        b.bytes({0xFF, 0xD0});             // call rax
        b.bytes({0x48, 0x83, 0xC4, 0x08}); // add rsp, 8
        b.bytes({0x84, 0xC0});             // test al, al
        const int leave = b.jcc_short(JCC_E);
        b.u8(0xC3);
        b.land(pending);
        b.land(leave);
        b.bytes({0x48, 0x83, 0xC4, 0x08}).jmp(codegen_exit_rout); // drop the return address, leave
        boundary_rout = b.put(block0);
    }
    // The slow path of a patchable exit (EDI = its site): where to go on, from the resolver.
    {
        Asm r;
        r.movabs(RAX, reinterpret_cast<void *>(&codegen_link_resolve));
        r.bytes({0xFF, 0xD0, 0xFF, 0xE0}); // call rax; jmp rax
        resolve_rout = r.put(block0);
    }
    if (!unit.fitted()) {
        pclog("codegen: the link routines could not be built; blocks are not linked\n");
        events_rout = resolve_rout = boundary_rout = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Exits and entries

namespace {

// Leaves through out when the code-fetch cache holds the linear page lin for another host page
// than ram + phys (the block loop would drop it before the block runs).
void fetch_cache_check(Asm &a, uint32_t lin, uint32_t phys, void *out)
{
    if (phys >= ram_size)
        return;
    a.mem({0x81}, 7, &pccache).u32(lin >> 12); // cmp dword [pccache], page
    const int other = a.jcc_short(JCC_NE);
    a.movabs(RDX, uint64_t(reinterpret_cast<uintptr_t>(ram)) + phys - lin);
    a.mem({0x48, 0x3B}, RDX, &pccache2); // cmp rdx, [pccache2]
    a.jcc(JCC_NE, out);
    a.land(other);
}

// Leaves through out unless the block's pages translate as when it was compiled: the read
// cache's entries with paging (an entry missing leaves too: the loop would walk the tables),
// the A20 mask without (page_maps in code).
void translation_check(Asm &a, const codeblock_t *block, void *out)
{
    uint32_t lins[2] = {block->pc & ~0xFFFu, 0}, physs[2] = {block->phys & ~0xFFFu, 0};
    int pages = 1;
    if (block->page_mask2) {
        lins[1] = second_page(*block) & ~0xFFFu;
        physs[1] = block->phys_2 & ~0xFFFu;
        pages = 2;
    }
    static_assert(CR0_PG == 0x80000000u);
    a.bytes({0xF7, 0x85}).u32(uint32_t(frame(&cpu_state.CR0))).u32(CR0_PG); // test dword CR0, PG
    const int no_paging = a.jcc_short(JCC_E);
    a.mem({0x48, 0x8B}, RDX, &readlookup2); // mov rdx, [readlookup2]
    for (int i = 0; i < pages; i++) {
        a.bytes({0x48, 0x8B, 0x82}).u32((lins[i] >> 12) * 8); // mov rax, [rdx + page * 8]
        a.movabs(RCX, uint64_t(reinterpret_cast<uintptr_t>(ram)) + physs[i] - lins[i]);
        a.bytes({0x48, 0x39, 0xC8}); // cmp rax, rcx
        a.jcc(JCC_NE, out);
    }
    const int done = a.jmp_short();
    a.land(no_paging);
    for (int i = 0; i < pages; i++) {
        a.mem({0x8B}, RAX, &rammask);       // mov eax, [rammask]
        a.u8(0x25).u32(lins[i]);            // and eax, lin
        a.u8(0x3D).u32(physs[i]);           // cmp eax, phys
        a.jcc(JCC_NE, out);
    }
    a.land(done);
}

// Leaves through out when the dirty marks at dirty meet mask: one dword test when the mask's
// lines lie in one half.
void dirty_check(Asm &a, const uint64_t *dirty, uint64_t mask, void *out)
{
    a.movabs(RCX, dirty);
    if (!(mask >> 32))
        a.bytes({0xF7, 0x01}).u32(uint32_t(mask)); // test dword [rcx], imm32
    else if (!uint32_t(mask))
        a.bytes({0xF7, 0x41, 0x04}).u32(uint32_t(mask >> 32)); // test dword [rcx+4], imm32
    else
        a.movabs(RAX, mask).bytes({0x48, 0x85, 0x01}); // test [rcx], rax
    a.jcc(JCC_NE, out);
}

} // namespace

void codegen_link_emit_static_exit(codeblock_t *block, uint32_t pc)
{
    const uint16_t nr = get_block_nr(block);
    const int k = site_count[nr];
    if (k < SITES_PER_BLOCK && resolve_rout) {
        // jmp rel32 (zero until patched); mov edi, site; jmp to the resolver
        const uint32_t id = uint32_t(nr) * SITES_PER_BLOCK + uint32_t(k);
        Asm a;
        a.u8(0xE9).u32(0);
        a.u8(0xBF).u32(id);
        a.jmp(resolve_rout);
        uint8_t *at = a.put(block);
        if (!at)
            return;
        sites[id] = {at, block->cs + pc, 0, NO_SITE, NO_SITE};
        site_count[nr] = uint8_t(k + 1);
        return;
    }
    // The entry tests EIP and CS itself: an empty or foreign slot only costs its tests.
    Asm a;
    a.movabs(RCX, &codegen_link_cache[codegen_link_slot(block->cs + pc)].entry);
    a.bytes({0xFF, 0x21}); // jmp [rcx]
    a.put(block);
}

void codegen_link_emit_dynamic_exit(codeblock_t *block)
{
    Asm a;
    a.bytes({0x8B, 0x45, uint8_t(frame8(&cpu_state.pc))});                   // mov eax, [rbp+pc]
    a.bytes({0x03, 0x85}).u32(uint32_t(frame(&cpu_state.seg_cs.base)));     // add eax, cs base
    a.bytes({0x89, 0xC2, 0xC1, 0xEA, 0x0C, 0x31, 0xC2});                     // edx = eax ^ (eax >> 12)
    a.bytes({0x81, 0xE2}).u32(LINK_CACHE_MASK);                              // and edx, mask
    a.bytes({0xC1, 0xE2, 0x04});                                             // shl edx, 4
    a.movabs(RCX, &codegen_link_cache[0]);
    a.bytes({0x48, 0x01, 0xD1, 0xFF, 0x61, 0x08});                           // add rcx, rdx; jmp [rcx+8]
    a.put(block);
}

void codegen_link_emit_entry(codeblock_t *block, uint8_t *body)
{
    const uint16_t nr = get_block_nr(block);
    codegen_link_entry[nr] = nullptr;
    fast_entry[nr] = lean_entry[nr] = nullptr;
    fold_runs(nr);
    if (!events_rout || !body)
        return;
    void *out = codegen_exit_rout;
    Asm a;
    // The lookup of the block loop: EIP and CS base (a patched jump comes in after them), the
    // hash slot naming this block, the status.
    a.bytes({0x81, 0x7D, uint8_t(frame8(&cpu_state.pc))}).u32(block->pc - block->cs);
    a.jcc(JCC_NE, out);
    a.bytes({0x81, 0xBD}).u32(uint32_t(frame(&cpu_state.seg_cs.base))).u32(block->cs);
    a.jcc(JCC_NE, out);
    a.mem({0x66, 0x81}, 7, &codeblock_hash[block->phys & HASH_MASK]).u16(nr); // cmp word [hash slot], nr
    a.jcc(JCC_NE, out);
    const int fast_at = a.n;
    a.mem({0x0F, 0xB7}, RAX, &cpu_cur_status);                          // movzx eax, word [cpu_cur_status]
    a.u8(0x35).u32(block->status).u8(0xA9).u32(status_test(block->status)); // xor eax, status; test eax, mask
    a.jcc(JCC_NE, out);
    // The physical pages of the start and of the second page or line, as the block loop would
    // find them: through the read cache with paging, through the A20 mask without.
    translation_check(a, block, out);
    fetch_cache_check(a, block->pc & ~0xFFFu, block->phys & ~0xFFFu, out);
    // The pages of this block have been tested since the last change.
    a.mem({0xC6}, 0, &mem_lookup_changed).u8(0); // mov byte [mem_lookup_changed], 0
    const int tested = a.jmp_short();
    // The lean entry: the tests above hold unless a translation may have changed since the
    // block before tested them (see lean_link).
    const int lean_at = a.n;
    a.mem({0x80}, 7, &mem_lookup_changed).u8(0); // cmp byte [mem_lookup_changed], 0
    a.jcc_back(JCC_NE, fast_at);
    a.land(tested);
    // The dirty marks: a write of the block before may have reached this block's code.
    dirty_check(a, block->dirty_mask, block->page_mask, out);
    if (block->page_mask2 && block->dirty_mask2)
        dirty_check(a, block->dirty_mask2, block->page_mask2, out);
    if (block->flags & BLOCK_FIXED_TOP) {
        a.bytes({0x8B, 0x45, uint8_t(frame8(&cpu_state.TOP)), 0x83, 0xE0, 0x07, 0x83, 0xF8, block->TOP});
        a.jcc(JCC_NE, out);
    }
    // The cycle budget, then the pending-work word: the events routine only when it is set.
    // A spent budget is a chunk boundary of the CPU loop: the boundary routine crosses it.
    a.bytes({0x83, 0x7D, uint8_t(frame8(&cpu_state.cycles)), 0x00}); // cmp dword [rbp+cycles], 0
    const int spent = boundary_rout && codegen_link_cross_enabled ? a.jcc_long(JCC_LE) : -1;
    if (spent < 0)
        a.jcc(JCC_LE, out);
    pending_test(a);
    const int idle = a.jcc_short(JCC_E);
    a.call(events_rout);
    a.land(idle);
    const int go = a.n;
    tsc_update(a);
    // The statistics: one more linked run of this block (codegen_stats_fold adds its
    // instructions and handler calls to the totals).
    a.mem({0x48, 0x83}, 0, &link_runs[nr]).u8(1); // add qword [runs of nr], 1
    a.jmp(body);
    if (spent >= 0) {
        // Back here once crossed, with the lookup tested again; the events wait for the block.
        a.land32(spent);
        a.u8(0xBF).u32(nr); // mov edi, nr
        a.call(boundary_rout);
        a.jmp_back(go);
    }
    uint8_t *entry = a.put(block);
    if (!tavo_fatal_stopped && entry) {
        codegen_link_entry[nr] = entry;
        fast_entry[nr] = entry + fast_at;
        lean_entry[nr] = entry + lean_at;
    }
}
