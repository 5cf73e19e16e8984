// The 8086/8088 processor of the XT-class machines: one switch hands each opcode to its
// instruction group, with the bus interface unit's prefetch queue and bus timing.
#include "cpu/808x.h"

#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/x86.h"
#include "cpu/x86_ops.h"
#include "cpu/x86_regs.h"

// The clock bookkeeping of one instruction. cycdiff is the budget at its start, so cycdiff -
// cycles is the clocks used so far; nextcyc is charged when the next instruction starts. memcycs
// counts clocks of data bus cycles and fetchclocks those spent waiting for code bytes, and what is
// left over is idle bus time for the prefetch. The low two bits of fetchcycles are the phase
// inside the current four-clock prefetch cycle.
int cycdiff, nextcyc, memcycs, fetchcycles, fetchclocks;
// Eight bytes although at most six are queued: queue_get and queue_set move the whole array as one
// 64-bit value. The oldest byte is at index 0 and prefetchw is the number of valid bytes.
alignas(8) uint8_t prefetchqueue[8];
// Offset in CS of the next byte to prefetch, ahead of pc by the bytes queued. Being 16 bits wide,
// it wraps inside the segment.
uint16_t prefetchpc;
int prefetchw;
// The part of cycdiff - cycles that advance_tsc has already turned into ticks for the running
// instruction.
int current_diff;
uint64_t tsc_frac;
// takeint is a request latched at one boundary and served at the next; noint holds off the
// single-step trap and maskable interrupts for one boundary; inhlt says that the instruction just
// run was HLT.
int takeint, noint, inhlt;
// The real DS base while an override has replaced it; meaningful only while cpu_state.ssegs is
// set. oldss does the same for SS.
uint32_t oldds;
uint8_t skipnextprint;
int firstrepcycle = 1;

namespace {

constexpr uint32_t ADDR_MASK = 0xFFFFF; // 20 address lines

// These names are replaced everywhere below, so the code has to write pc and not cpu_state.pc,
// which would expand to cpu_state.cpu_state.pc. They come after the includes so that the headers
// are not rewritten.
#define cycles cpu_state.cycles
#define pc cpu_state.pc
#define flags cpu_state.flags

// The budget counts down: charging clocks makes cycles smaller, and it may go below zero within an
// instruction.
inline void CYC(int n) { cycles -= n; }

// ---------------------------------------------------------------------------
// Memory

inline uint8_t mem_rb(uint32_t a) { return readmembl(a & ADDR_MASK); }
inline void mem_wb(uint32_t a, uint8_t v) { writemembl(a & ADDR_MASK, v); }

// A word inside one 4 KB page is read through the host pointer table, whose entry is added to the
// full guest address and not to the page offset. A word at the last byte of a page, or in a page
// without an entry, is read as two bytes, since the next page may map elsewhere. At FFFFFh the
// second byte comes from address 0.
inline uint16_t mem_rw(uint32_t a)
{
    a &= ADDR_MASK;
    if ((a & 0xFFF) != 0xFFF) {
        uintptr_t b = readlookup2[a >> 12];
        if (b != LOOKUP_INV) [[likely]] {
            uint16_t v;
            memcpy(&v, reinterpret_cast<const void *>(b + a), 2);
            return v;
        }
    }
    return readmembl(a) | (readmembl((a + 1) & ADDR_MASK) << 8);
}

// The same split as mem_rw, with the write table. On the slow path the low byte goes out first,
// which a device mapped there can observe.
inline void mem_ww(uint32_t a, uint16_t v)
{
    a &= ADDR_MASK;
    if ((a & 0xFFF) != 0xFFF) {
        uintptr_t b = writelookup2[a >> 12];
        if (b != LOOKUP_INV) [[likely]] {
            memcpy(reinterpret_cast<void *>(b + a), &v, 2);
            return;
        }
    }
    writemembl(a, (uint8_t)v);
    writemembl((a + 1) & ADDR_MASK, (uint8_t)(v >> 8));
}

// A word takes one four-clock bus cycle on the 16-bit bus of the 8086 and two on the 8-bit bus of
// the 8088.
inline int word_bus() { return is8086 ? 4 : 8; }

// Data accesses charge bus clocks; a read of the next code byte's address is not charged.
inline uint8_t readmemb(uint32_t a)
{
    if (((a ^ (cpu_state.seg_cs.base + pc)) & ADDR_MASK) != 0)
        memcycs += 4;
    return mem_rb(a);
}
inline uint16_t readmemw(uint32_t a)
{
    if (((a ^ (cpu_state.seg_cs.base + pc)) & ADDR_MASK) != 0)
        memcycs += word_bus();
    return mem_rw(a);
}
inline void writememb(uint32_t a, uint8_t v)
{
    memcycs += 4;
    mem_wb(a, v);
}
inline void writememw(uint32_t a, uint16_t v)
{
    memcycs += word_bus();
    mem_ww(a, v);
}

// ---------------------------------------------------------------------------
// Bus interface unit

inline int queue_size() { return is8086 ? 6 : 4; }
// The queue can take another bus cycle (an 8086 bus cycle may bring two bytes).
inline bool queue_can_fetch() { return prefetchw <= (is8086 ? 4 : 3); }

// Index 0 lands in the low byte on a little-endian host, so shifting the value right by 8 removes
// the oldest byte and moves the others down one place.
inline uint64_t queue_get()
{
    uint64_t q;
    memcpy(&q, prefetchqueue, 8);
    return q;
}
inline void queue_set(uint64_t q) { memcpy(prefetchqueue, &q, 8); }

// There is no bounds check here: callers test queue_can_fetch before they start a bus cycle.
inline void queue_push(uint8_t b)
{
    prefetchqueue[prefetchw++] = b;
    prefetchpc++;
}

// One bus cycle of code prefetch.
inline void queue_bus_cycle()
{
    const uint32_t csb = cpu_state.seg_cs.base;
    if (is8086) {
        // A word-wide bus fetches aligned pairs. From an even offset both bytes are pushed; from
        // an odd offset, as after a jump to an odd address, this push is skipped and the cycle
        // brings one byte, after which the fetches are aligned.
        if (!(prefetchpc & 1))
            queue_push(mem_rb(csb + prefetchpc));
        // Entered with at most four bytes queued, the pair ends at six, the size of the 8086
        // queue.
        if (prefetchw <= 5)
            queue_push(mem_rb(csb + prefetchpc));
    } else {
        queue_push(mem_rb(csb + prefetchpc));
    }
}

// c clocks in which the execution unit leaves the bus idle.
inline void queue_idle_fill(int c)
{
    // With no room the clocks are dropped and not saved up, so the phase in fetchcycles stays
    // where it was.
    if (!queue_can_fetch())
        return;
    // The started cycle's phase plus c, divided by four, gives the bus cycles completed; the extra
    // 4 in n makes the loop stop at the right count. With phase 2 and c = 7 the sum is 9 and n is
    // 13: one cycle leaves 9, a second leaves 5, and the loop ends after two. It ends sooner when
    // the queue fills.
    if ((fetchcycles & 3) + c >= 4) {
        int n = (fetchcycles & 3) + c + 4;
        do {
            queue_bus_cycle();
            n -= 4;
        } while (n >= 8 && queue_can_fetch());
    }
    // The remainder stays as the phase of the next cycle. The cap keeps a long idle stretch from
    // piling up credit, and as 16 is a multiple of four it also puts the phase at zero.
    fetchcycles += c;
    if (fetchcycles > 16)
        fetchcycles = 16;
}

inline uint8_t FETCH()
{
    // A queued byte costs no clocks here. Taking 4 from fetchcycles keeps its low two bits, so the
    // phase of a running prefetch survives. pc is not wrapped on this path; end_instruction and
    // flush_queue mask it.
    if (prefetchw) [[likely]] {
        uint64_t q = queue_get();
        uint8_t b = (uint8_t)q;
        queue_set(q >> 8);
        prefetchw--;
        fetchcycles -= 4;
        pc++;
        return b;
    }
    // With an empty queue the processor waits for the rest of the bus cycle: phase 0 costs 4
    // clocks, phase 3 costs 1. The wait goes into fetchclocks too, so that end_instruction does
    // not take it for idle bus time and prefetch in it again.
    const int k = 4 - (fetchcycles & 3);
    CYC(k);
    fetchclocks += k;
    fetchcycles = 4;
    const uint32_t csb = cpu_state.seg_cs.base;
    uint8_t b = mem_rb(csb + (uint16_t)pc);
    pc = (uint16_t)(pc + 1);
    prefetchpc = (uint16_t)pc;
    // An odd pc after the step means that the byte came from an even address, so the same
    // word-wide cycle also brought its neighbour. That byte becomes the first one in the empty
    // queue.
    if (is8086 && (pc & 1)) {
        prefetchqueue[0] = mem_rb(csb + prefetchpc);
        prefetchpc++;
        prefetchw = 1;
    }
    return b;
}

// Two separate statements fix the order of the fetches: the low byte comes first in the code
// stream.
inline uint16_t FETCHW()
{
    uint16_t lo = FETCH();
    return lo | (FETCH() << 8);
}

// A control transfer: the queue restarts at the new IP; cycles charged so far count as bus time.
inline void flush_queue()
{
    pc &= 0xFFFF;
    prefetchpc = (uint16_t)pc;
    prefetchw = 0;
    // Once memcycs equals the clocks used so far, end_instruction sees only clocks charged after
    // the flush as idle. This is why jumps split their cost around this call: the part charged
    // afterwards is what refills the queue from the new address.
    memcycs = cycdiff - cycles;
    fetchclocks = 0;
}

// ---------------------------------------------------------------------------
// Decoding

inline void fetcheal()
{
    // The 16-bit type wraps the offset at 64 KB, as the address sum of the processor does.
    uint16_t addr;
    int c;
    const int rm = cpu_state.rm;
    switch (cpu_state.mod) {
    case 0:
        // Mode 0 with rm 6 is the exception in the table: a plain 16-bit address in DS takes the
        // place of [BP].
        if (rm == 6) {
            addr = FETCHW();
            easeg = cpu_state.seg_ds.base;
            c = 6;
        } else {
            addr = *mod1add[0][rm] + *mod1add[1][rm];
            // The base is read through the segment at this moment, so an override, which has
            // replaced the DS and SS bases by then, applies without a special case.
            easeg = mod1seg[rm]->base;
            c = rm < 4 ? 7 + slowrm[rm] : 5;
        }
        break;
    case 1:
        addr = *mod1add[0][rm] + *mod1add[1][rm] + (int8_t)FETCH();
        easeg = mod1seg[rm]->base;
        c = rm < 4 ? 11 + slowrm[rm] : 9;
        break;
    // This is mod 2; fetch_modrm does not call here for mod 3.
    default:
        addr = *mod1add[0][rm] + *mod1add[1][rm] + FETCHW();
        easeg = mod1seg[rm]->base;
        c = rm < 4 ? 11 + slowrm[rm] : 9;
        break;
    }
    // The clocks of the address calculation are passed to the prefetch as idle bus time and are
    // not taken from cycles here.
    cpu_state.eaaddr = addr;
    queue_idle_fill(c);
}

// Reads the ModRM byte and the displacement that belongs to it, so it has to run once, before any
// immediate is fetched. In register form easeg and eaaddr keep the values of the last memory
// operand.
inline void fetch_modrm()
{
    rmdat = FETCH();
    cpu_state.mod = (int8_t)(rmdat >> 6);
    cpu_state.reg = (int8_t)((rmdat >> 3) & 7);
    cpu_state.rm = (int8_t)(rmdat & 7);
    if (cpu_state.mod != 3)
        fetcheal();
}

inline uint32_t ea_lin() { return easeg + cpu_state.eaaddr; }
inline bool ea_reg() { return cpu_state.mod == 3; }

// The operand helpers depend on the last fetch_modrm and do not change the address, so a get
// followed by a set works on the same place. In memory form each of the two charges its own bus
// cycle, which is how a read-modify-write pays for both.
inline uint8_t geteab() { return ea_reg() ? cpu_reg8(cpu_state.rm) : readmemb(ea_lin()); }
inline uint16_t geteaw() { return ea_reg() ? cpu_state.regs[cpu_state.rm].w : readmemw(ea_lin()); }
inline void seteab(uint8_t v)
{
    if (ea_reg())
        cpu_reg8(cpu_state.rm) = v;
    else
        writememb(ea_lin(), v);
}
inline void seteaw(uint16_t v)
{
    if (ea_reg())
        cpu_state.regs[cpu_state.rm].w = v;
    else
        writememw(ea_lin(), v);
}

// The stack always uses SS, even under a segment override.
inline uint32_t ss_base() { return cpu_state.ssegs ? oldss : cpu_state.seg_ss.base; }

// SP moves first and the word is written at the new top. SP is 16 bits wide, so a push at SP = 0
// writes at offset FFFEh.
inline void push(uint16_t v)
{
    SP -= 2;
    writememw(ss_base() + SP, v);
}
inline uint16_t pop()
{
    uint16_t v = readmemw(ss_base() + SP);
    SP += 2;
    return v;
}

// Segment register n of a ModRM reg field: ES, CS, SS, DS.
inline x86seg_t &sreg(int n)
{
    // The mask lets callers pass an opcode shifted right by 3: 1Eh gives 3 for DS, and 26h gives
    // 4, which the mask turns into 0 for ES.
    switch (n & 3) {
    case 0: return cpu_state.seg_es;
    case 1: return cpu_state.seg_cs;
    case 2: return cpu_state.seg_ss;
    default: return cpu_state.seg_ds;
    }
}

// Loads DS or SS; under an override the saved copy takes the new base too.
inline void load_data_seg(x86seg_t &s, uint16_t sel)
{
    loadseg(sel, &s);
    // end_instruction puts oldds and oldss back after an override. Without this update it would
    // undo the load and leave the new selector with the old base.
    if (cpu_state.ssegs) {
        if (&s == &cpu_state.seg_ds)
            oldds = s.base;
        else if (&s == &cpu_state.seg_ss)
            oldss = s.base;
    }
}

// ---------------------------------------------------------------------------
// Flags

constexpr uint16_t ARITH = C_FLAG | P_FLAG | A_FLAG | Z_FLAG | N_FLAG | V_FLAG;

// A word loaded into FLAGS: bits 12-15 are stored as 0, bit 1 is always set and the
// reserved bits 3 and 5 stay clear.
inline uint16_t flags_from_word(uint16_t v) { return (uint16_t)((v & 0x0FD5) | 2); }

// f may hold several flags, such as C_FLAG | V_FLAG; they all get the same value.
inline void set_flag(uint16_t f, bool on) { flags = on ? (flags | f) : (flags & ~f); }

// The tables hold the zero, sign and parity bits ready for each result, so the index must be cut
// to the operand width. Carry, auxiliary carry and overflow are left alone.
template <bool W> inline void set_znp(uint32_t v)
{
    flags &= ~(Z_FLAG | N_FLAG | P_FLAG);
    if constexpr (W)
        flags |= znptable16[v & 0xFFFF];
    else
        flags |= znptable8[v & 0xFF];
}

template <bool W> constexpr uint32_t top_bit() { return W ? 0x8000u : 0x80u; }
template <bool W> constexpr uint32_t mask_w() { return W ? 0xFFFFu : 0xFFu; }

// The sum is made in 32 bits so that the carry out of a byte or word is still visible above the
// mask. For bytes, 7Fh + 01h gives 80h: no carry, but auxiliary carry, sign and overflow are set.
template <bool W> inline uint32_t do_add(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t r = a + b + c;
    flags &= ~ARITH;
    if (r > mask_w<W>())
        flags |= C_FLAG;
    // a ^ b ^ r leaves the carries that went into each bit; bit 4 is the carry out of the low
    // nibble.
    if ((a ^ b ^ r) & 0x10)
        flags |= A_FLAG;
    // Overflow means that both operands have the same sign and the result has the other one.
    if (~(a ^ b) & (a ^ r) & top_bit<W>())
        flags |= V_FLAG;
    r &= mask_w<W>();
    set_znp<W>(r);
    return r;
}

// Computes a - b - c. The operands are unsigned, so a borrow wraps the 32-bit result and sets the
// bits above the operand width.
template <bool W> inline uint32_t do_sub(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t r = a - b - c;
    flags &= ~ARITH;
    // The bit just above the operand shows the borrow. For bytes, 00h - FFh - 1 gives FFFFFF00h,
    // whose bit 8 is set, so the borrow is found even though the low byte is zero.
    if (r & (mask_w<W>() + 1))
        flags |= C_FLAG;
    if ((a ^ b ^ r) & 0x10)
        flags |= A_FLAG;
    // A subtraction overflows when the operands differ in sign and the result's sign differs from
    // a's.
    if ((a ^ b) & (a ^ r) & top_bit<W>())
        flags |= V_FLAG;
    r &= mask_w<W>();
    set_znp<W>(r);
    return r;
}

// Clears carry, auxiliary carry and overflow. The value is returned unmasked, so callers pass one
// that already fits the width.
template <bool W> inline uint32_t do_logic(uint32_t r)
{
    flags &= ~ARITH;
    set_znp<W>(r);
    return r;
}

// The eight operations of the arithmetic group: ADD OR ADC SBB AND SUB XOR CMP.
template <bool W> inline uint32_t alu(int op, uint32_t a, uint32_t b)
{
    switch (op & 7) {
    case 0: return do_add<W>(a, b, 0);
    case 1: return do_logic<W>(a | b);
    // tempc is the carry that execx86_instruction saved before the opcode ran.
    case 2: return do_add<W>(a, b, tempc);
    case 3: return do_sub<W>(a, b, tempc);
    case 4: return do_logic<W>(a & b);
    case 5: return do_sub<W>(a, b, 0);
    case 6: return do_logic<W>(a ^ b);
    // CMP sets the flags of a subtraction and returns the first operand unchanged. The callers
    // also skip the write for operation 7, so a memory operand sees no write cycle.
    default: do_sub<W>(a, b, 0); return a;
    }
}

// Unlike an addition of 1, INC leaves the carry alone, so loops can count between multi-word
// additions. Overflow is the step from 7Fh to 80h (7FFFh to 8000h for words), and a low nibble
// that became zero had a carry out of it.
template <bool W> inline uint32_t do_inc(uint32_t a)
{
    uint32_t r = (a + 1) & mask_w<W>();
    flags &= ~(P_FLAG | A_FLAG | Z_FLAG | N_FLAG | V_FLAG);
    if (r == top_bit<W>())
        flags |= V_FLAG;
    if (!(r & 0xF))
        flags |= A_FLAG;
    set_znp<W>(r);
    return r;
}

// The mirror of do_inc, again with the carry kept: overflow is the step from 80h to 7Fh, and a low
// nibble that became Fh had to borrow.
template <bool W> inline uint32_t do_dec(uint32_t a)
{
    uint32_t r = (a - 1) & mask_w<W>();
    flags &= ~(P_FLAG | A_FLAG | Z_FLAG | N_FLAG | V_FLAG);
    if (r == top_bit<W>() - 1)
        flags |= V_FLAG;
    if ((r & 0xF) == 0xF)
        flags |= A_FLAG;
    set_znp<W>(r);
    return r;
}

// ---------------------------------------------------------------------------
// Interrupts

void x808x_interrupt(int vector)
{
    const uint32_t ss = ss_base();
    // FLAGS is pushed before the interrupt and trap flags are cleared, so IRET brings them back.
    // Bits 12-15, stored as 0, are pushed as ones. The casts wrap each stack offset inside the
    // segment.
    writememw(ss + (uint16_t)(SP - 2), flags | 0xF000);
    writememw(ss + (uint16_t)(SP - 4), CS);
    writememw(ss + (uint16_t)(SP - 6), (uint16_t)pc);
    SP -= 6;
    // With the trap flag clear the handler is not single-stepped, and with the interrupt flag
    // clear it is not interrupted by maskable requests until it allows them.
    flags &= ~(I_FLAG | T_FLAG);
    // Each vector is four bytes from address 0, the offset first: vector 8 has its IP at 20h and
    // its CS at 22h. The reads use mem_rw, which adds nothing to memcycs. No clocks are charged in
    // this function; the instructions that call it charge their own.
    const uint32_t v = (uint32_t)(vector & 0xFF) << 2;
    uint16_t new_ip = mem_rw(v);
    uint16_t new_cs = mem_rw(v + 2);
    loadcs(new_cs);
    pc = new_ip;
    flush_queue();
}

// Divide error: vector 0 with the return address after the instruction. A zero divisor is
// logged (rate-limited: the guest can repeat it at will).
enum divide_kind_t { DIVIDE_OVERFLOW, DIVB_ZERO, IDIVB_ZERO, DIVW_ZERO, IDIVW_ZERO, AAM_ZERO };

void divide_error(divide_kind_t kind)
{
    // The place is taken before the interrupt is entered, since that replaces CS and pc. An
    // overflowing quotient reaches the same vector without a log line.
    const unsigned seg = cpu_state.seg_cs.base >> 4, ip = (uint16_t)pc;
    switch (kind) {
    case DIVB_ZERO: pclog_limited("DIVb BY 0 %04X:%04X\n", seg, ip); break;
    case IDIVB_ZERO: pclog_limited("IDIVb BY 0 %04X:%04X\n", seg, ip); break;
    case DIVW_ZERO: pclog_limited("DIVw BY 0 %04X:%04X\n", seg, ip); break;
    case IDIVW_ZERO: pclog_limited("IDIVw BY 0 %04X:%04X\n", seg, ip); break;
    case AAM_ZERO: pclog_limited("AAM BY 0 %04X:%04X\n", seg, ip); break;
    default: break;
    }
    x808x_interrupt(0);
}

// Looks only at requests and mask. Whether a vector is really delivered is settled by picinterrupt
// at the boundary, where FFh means none.
inline bool pic_request_pending() { return (pic.irr & ~pic.imr) != 0; }

// ---------------------------------------------------------------------------
// Time

// Turns the cycles used since the last call into tsc ticks and runs the timers that fell due.
// A timer callback may take bus cycles from the CPU (a DMA transfer's refresh cycle): those
// are time as well, so they are turned into ticks before the instruction ends, and the timers
// they make due run too.
inline void advance_tsc()
{
    for (;;) {
        // Only the clocks since the last call are new. This lets rep call here after each element
        // and end_instruction once more without counting any clock twice.
        const int used = cycdiff - cycles;
        const int delta = used - current_diff;
        current_diff = used;
        // xt_cpu_multi is ticks per clock with 32 fraction bits. At 2.5 ticks per clock, 3 clocks
        // make 7.5: tsc grows by 7 and the half stays in tsc_frac for the next call, so rounding
        // does not add up to drift.
        const uint64_t x = (uint64_t)(int64_t)delta * xt_cpu_multi + tsc_frac;
        tsc += x >> 32;
        tsc_frac = x & 0xFFFFFFFFu;
        if (!timer_is_due())
            return;
        timer_process();
        // No further clocks were used by the callbacks, so there is nothing left to convert.
        if (cycdiff - cycles == current_diff)
            return;
    }
}

// ---------------------------------------------------------------------------
// Group 2: shifts and rotates, one bit at a time.

template <bool W> uint32_t shift_rotate(int op, uint32_t v, int count, bool by_cl)
{
    constexpr uint32_t top = top_bit<W>();
    constexpr uint32_t mask = mask_w<W>();
    // Starts as the incoming carry, because the rotates through carry shift it into the operand on
    // their first step.
    uint32_t cf = flags & C_FLAG;
    const uint32_t orig = v;
    switch (op) {
    case 0: // ROL
        for (int i = 0; i < count; i++) {
            cf = (v & top) ? 1 : 0;
            v = ((v << 1) | cf) & mask;
        }
        set_flag(C_FLAG, cf);
        // After a left rotate, overflow is the top bit of the result against the carry, whatever
        // the count was.
        set_flag(V_FLAG, ((v & top) ? 1 : 0) ^ cf);
        return v;
    case 1: // ROR
        for (int i = 0; i < count; i++) {
            cf = v & 1;
            v = (v >> 1) | (cf ? top : 0);
        }
        set_flag(C_FLAG, cf);
        // After a right rotate, overflow is set when the two highest bits of the result differ: v
        // << 1 brings the second highest up to the top position.
        set_flag(V_FLAG, ((v ^ (v << 1)) & top) != 0);
        return v;
    case 2: // RCL
        for (int i = 0; i < count; i++) {
            // The bit leaving must be kept aside, as the old carry is still needed for the bit
            // entering. The byte 80h with carry 1 becomes 01h with carry 1, and overflow is set
            // because the top bit is now 0.
            uint32_t out = (v & top) ? 1 : 0;
            v = ((v << 1) | cf) & mask;
            cf = out;
        }
        set_flag(C_FLAG, cf);
        set_flag(V_FLAG, ((v & top) ? 1 : 0) ^ cf);
        return v;
    case 3: // RCR
        for (int i = 0; i < count; i++) {
            uint32_t out = v & 1;
            v = (v >> 1) | (cf ? top : 0);
            cf = out;
        }
        set_flag(C_FLAG, cf);
        set_flag(V_FLAG, ((v ^ (v << 1)) & top) != 0);
        return v;
    case 4: // SHL
    case 6: // SHL (alias)
        for (int i = 0; i < count; i++) {
            cf = (v & top) ? 1 : 0;
            v = (v << 1) & mask;
        }
        // The shifts write overflow only in the by-1 forms; with a count in CL the flag keeps its
        // earlier value. The rotates above set it for both.
        if (!by_cl)
            set_flag(V_FLAG, ((v & top) ? 1 : 0) ^ cf);
        break;
    case 5: // SHR
        for (int i = 0; i < count; i++) {
            cf = v & 1;
            v >>= 1;
        }
        // Shifting right by one always clears the top bit, so the sign changed exactly when the
        // original top bit was set.
        if (!by_cl)
            set_flag(V_FLAG, (orig & top) != 0);
        break;
    default: // SAR
        for (int i = 0; i < count; i++) {
            cf = v & 1;
            // Putting the top bit back copies the sign: 84h becomes C2h, then E1h. The sign cannot
            // change, so the by-1 form clears overflow.
            v = (v >> 1) | (v & top);
        }
        if (!by_cl)
            flags &= ~V_FLAG;
        break;
    }
    // Only the shifts get here. The rotates have returned, so they leave the zero, sign, parity
    // and auxiliary flags alone.
    set_flag(C_FLAG, cf);
    flags |= A_FLAG;
    set_znp<W>(v);
    return v;
}

// ---------------------------------------------------------------------------
// Group 3: TEST NOT NEG MUL IMUL DIV IDIV

void group3_byte()
{
    // A copy of the operand is taken first, so results written to AX cannot disturb it when the
    // operand is AL or AH itself. For TEST the immediate comes after the displacement, which
    // fetch_modrm has already consumed.
    const uint8_t src = geteab();
    switch (cpu_state.reg) {
    case 0:
    case 1: {
        uint8_t imm = FETCH();
        do_logic<false>(src & imm);
        CYC(ea_reg() ? 5 : 11);
        break;
    }
    case 2:
        // NOT changes no flags.
        seteab((uint8_t)~src);
        CYC(ea_reg() ? 3 : 24);
        break;
    case 3:
        // NEG is a subtraction from zero, so carry is set for any operand but 0, and 80h stays 80h
        // with overflow set.
        seteab((uint8_t)do_sub<false>(0, src, 0));
        CYC(ea_reg() ? 3 : 24);
        break;
    case 4: { // MUL
        const uint8_t al = AL;
        AX = (uint16_t)(al * src);
        // Sign and parity are taken from the multiplicand that was in AL, and the zero flag from
        // the whole product. Carry and overflow report a used upper half: 10h * 10h = 0100h sets
        // both.
        set_znp<false>(al);
        set_flag(Z_FLAG, AX == 0);
        set_flag(C_FLAG | V_FLAG, AH != 0);
        CYC(70);
        break;
    }
    case 5: { // IMUL
        const uint8_t al = AL;
        AX = (uint16_t)(int16_t)((int8_t)al * (int8_t)src);
        set_znp<false>(al);
        set_flag(Z_FLAG, AX == 0);
        // Carry and overflow are set when AX is more than the sign extension of AL. 40h * 02h
        // gives 0080h, which does not fit a signed byte, so they are set; FFh * 01h gives FFFFh,
        // which is -1 in both widths, so they are clear.
        set_flag(C_FLAG | V_FLAG, (int16_t)AX != (int8_t)AL);
        CYC(80);
        break;
    }
    case 6: { // DIV
        if (!src) {
            divide_error(DIVB_ZERO);
            CYC(80);
            break;
        }
        const uint32_t q = AX / src, r = AX % src;
        // The quotient has to fit AL: 0200h / 02h gives 100h and raises the divide error. AX is
        // written only after this test, so the handler finds the dividend intact.
        if (q > 0xFF) {
            divide_error(DIVIDE_OVERFLOW);
            CYC(80);
            break;
        }
        AL = (uint8_t)q;
        AH = (uint8_t)r;
        CYC(80);
        break;
    }
    default: { // IDIV
        if (!src) {
            divide_error(IDIVB_ZERO);
            CYC(101);
            break;
        }
        // In 32 bits even -32768 / -1 has a quotient that can be represented, so the range test
        // below can refuse it. The remainder takes the sign of the dividend: -7 / 2 gives -3 and
        // -1.
        const int32_t a = (int16_t)AX, d = (int8_t)src;
        const int32_t q = a / d, r = a % d;
        // The accepted range is symmetric: a quotient of -128 is refused as well, so -256 / 2
        // raises the divide error.
        if (q > 127 || q < -127) {
            divide_error(DIVIDE_OVERFLOW);
            CYC(101);
            break;
        }
        AL = (uint8_t)q;
        AH = (uint8_t)r;
        CYC(101);
        break;
    }
    }
}

// The word forms follow group3_byte with DX:AX as the double-width register.
void group3_word()
{
    const uint16_t src = geteaw();
    switch (cpu_state.reg) {
    case 0:
    case 1: {
        uint16_t imm = FETCHW();
        do_logic<true>(src & imm);
        CYC(ea_reg() ? 5 : 11);
        break;
    }
    case 2:
        seteaw((uint16_t)~src);
        CYC(ea_reg() ? 3 : 24);
        break;
    case 3:
        seteaw((uint16_t)do_sub<true>(0, src, 0));
        CYC(ea_reg() ? 3 : 24);
        break;
    case 4: { // MUL
        // AX is overwritten with the low half of the product before the sign and parity are taken
        // from the old value.
        const uint16_t ax = AX;
        const uint32_t p = (uint32_t)ax * src;
        AX = (uint16_t)p;
        DX = (uint16_t)(p >> 16);
        set_znp<true>(ax);
        set_flag(Z_FLAG, p == 0);
        set_flag(C_FLAG | V_FLAG, DX != 0);
        CYC(118);
        break;
    }
    case 5: { // IMUL
        const uint16_t ax = AX;
        const int32_t p = (int32_t)(int16_t)ax * (int16_t)src;
        AX = (uint16_t)p;
        DX = (uint16_t)((uint32_t)p >> 16);
        set_znp<true>(ax);
        set_flag(Z_FLAG, p == 0);
        set_flag(C_FLAG | V_FLAG, p != (int16_t)p);
        CYC(128);
        break;
    }
    case 6: { // DIV
        if (!src) {
            divide_error(DIVW_ZERO);
            CYC(144);
            break;
        }
        const uint32_t a = ((uint32_t)DX << 16) | AX;
        const uint32_t q = a / src, r = a % src;
        // This holds exactly when DX is not below the divisor, for example DX:AX = 0001:0000h
        // divided by 1.
        if (q > 0xFFFF) {
            divide_error(DIVIDE_OVERFLOW);
            CYC(144);
            break;
        }
        AX = (uint16_t)q;
        DX = (uint16_t)r;
        CYC(144);
        break;
    }
    default: { // IDIV, in 64-bit arithmetic so that no dividend/divisor pair traps on the host
        if (!src) {
            divide_error(IDIVW_ZERO);
            CYC(165);
            break;
        }
        const int64_t a = (int32_t)(((uint32_t)DX << 16) | AX), d = (int16_t)src;
        const int64_t q = a / d, r = a % d;
        if (q > 32767 || q < -32767) {
            divide_error(DIVIDE_OVERFLOW);
            CYC(165);
            break;
        }
        AX = (uint16_t)q;
        DX = (uint16_t)r;
        CYC(165);
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// String instructions

inline int str_step(int w) { return (flags & D_FLAG) ? -w : w; }

// One REP-prefixed string instruction.
void rep(int repe)
{
    // The base to restore at the end. It may already be that of an override placed before the REP;
    // end_instruction undoes that one.
    const uint32_t ds_entry = cpu_state.seg_ds.base;
    uint16_t c = CX;
    uint8_t op;
    for (;;) {
        op = FETCH();
        // Overrides between the REP and the string opcode are handled here, since the main switch
        // does not see these bytes. They replace only the DS base: the destination is always in
        // ES.
        if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E) {
            cpu_state.seg_ds.base = sreg((op >> 3) & 3).base;
            CYC(2);
            continue;
        }
        break;
    }

    // The same condition under which an interrupt could be taken after this instruction. It is a
    // function because the answer can change while timers run between elements.
    auto stopped_by_irq = [&]() { return (flags & I_FLAG) && !noint && pic_request_pending(); };

    switch (op) {
    case 0xA4:
    case 0xA5:
    case 0xAA:
    case 0xAB:
    case 0xA6:
    case 0xA7: {
        const bool word = op & 1;
        const int step = str_step(word ? 2 : 1);
        const int count = (op >= 0xAA) ? 10 : (op >= 0xA6 ? 30 : 17);
        const bool cmps = op == 0xA6 || op == 0xA7;
        // The loop tests the zero flag before each element, so it is preset to let the first
        // compare run: set for REPE, clear for REPNE.
        if (cmps)
            set_flag(Z_FLAG, repe);
        while (c > 0) {
            if (cmps && ((flags & Z_FLAG) ? 1 : 0) != repe)
                break;
            // Going back to the first prefix makes the remaining elements run after the interrupt
            // returns, because CX, SI and DI then describe just what is left. takeint is set at
            // the end of this function for the same request, and x808x_interrupt pushes this pc
            // and flushes the queue.
            if (stopped_by_irq()) {
                pc = cpu_state.oldpc;
                break;
            }
            // Bus time is counted for each element by itself, so that it can be set against the
            // element's own clocks below. A byte MOVS, for example, uses 8 of its 17 clocks on the
            // bus and leaves 9 to the prefetch.
            memcycs = 0;
            if (op <= 0xA5) {
                if (word)
                    writememw(cpu_state.seg_es.base + DI, readmemw(cpu_state.seg_ds.base + SI));
                else
                    writememb(cpu_state.seg_es.base + DI, readmemb(cpu_state.seg_ds.base + SI));
                SI += step;
                DI += step;
            } else if (op >= 0xAA) {
                if (word)
                    writememw(cpu_state.seg_es.base + DI, AX);
                else
                    writememb(cpu_state.seg_es.base + DI, AL);
                DI += step;
            } else {
                if (word) {
                    uint16_t a = readmemw(cpu_state.seg_ds.base + SI);
                    uint16_t b = readmemw(cpu_state.seg_es.base + DI);
                    // The flags are those of the DS:SI element minus the ES:DI element, as in the
                    // unrepeated form.
                    do_sub<true>(a, b, 0);
                } else {
                    uint8_t a = readmemb(cpu_state.seg_ds.base + SI);
                    uint8_t b = readmemb(cpu_state.seg_es.base + DI);
                    do_sub<false>(a, b, 0);
                }
                SI += step;
                DI += step;
            }
            CYC(count);
            // Time moves on with each element. Without this a repeat of 65,535 elements would pass
            // as one instant, and the timers and the requests that stopped_by_irq looks for would
            // come only after it.
            advance_tsc();
            if (memcycs <= count)
                queue_idle_fill(count - memcycs);
            c--;
        }
        if (c == 0 || pc != cpu_state.oldpc)
            firstrepcycle = 1;
        break;
    }
    // These run one element per call and then start the instruction again, so interrupts between
    // elements are handled by the ordinary boundary code.
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
    case 0x6E: {
        const bool word = op & 1 && op != 0x6E;
        const int step = str_step(word ? 2 : 1);
        const bool scas = op == 0xAE || op == 0xAF;
        if (scas)
            set_flag(Z_FLAG, repe);
        // CX is zero: no element is touched and execution goes on after the instruction.
        if (c == 0)
            break;
        int count;
        if (scas) {
            if (word)
                do_sub<true>(AX, readmemw(cpu_state.seg_es.base + DI), 0);
            else
                do_sub<false>(AL, readmemb(cpu_state.seg_es.base + DI), 0);
            DI += step;
            count = 15;
        } else if (op == 0x6E) {
            outb(DX, readmemb(cpu_state.seg_ds.base + SI));
            SI += step;
            count = 5;
        } else {
            if (word)
                AX = readmemw(cpu_state.seg_ds.base + SI);
            else
                AL = readmemb(cpu_state.seg_ds.base + SI);
            SI += step;
            count = 4;
        }
        c--;
        CYC(count);
        // Elements remain and, for SCAS, the zero flag still matches the prefix. REPNE SCASB with
        // CX = 3 and a match on the second byte restarts once with CX = 2, then stops with CX = 1
        // and pc after the instruction.
        if (c && (!scas || ((flags & Z_FLAG) ? 1 : 0) == repe)) {
            pc = cpu_state.oldpc;
            firstrepcycle = 0;
            // The queue holds bytes from after the instruction, so it must be refilled from the
            // restored pc.
            flush_queue();
        } else {
            firstrepcycle = 1;
        }
        break;
    }
    case 0x08:
        pc = cpu_state.oldpc + 1;
        CYC(2);
        flush_queue();
        break;
    default:
        // The byte is not a repeatable opcode: execution goes on at the byte after the
        // instruction's first one, and CX keeps its value. F3h 90h thus runs the 90h next as an
        // instruction of its own.
        pc = cpu_state.oldpc + 1;
        CYC(20);
        flush_queue();
        break;
    }
    // The count lives in c during the loop and reaches CX only here, so each way out of the switch
    // must come through this point.
    CX = c;
    cpu_state.seg_ds.base = ds_entry;
    // Latched here so that the boundary right after this instruction can take the interrupt; its
    // own latch is renewed only after it has tested takeint.
    if ((flags & I_FLAG) && !noint && pic_request_pending())
        takeint = 1;
}

// ---------------------------------------------------------------------------
// Decimal adjusts

// The second adjustment tests the AL and CF from before the instruction, as documented
// for DAA and DAS (AL > 99h or CF).
void op_daa()
{
    // 55h + 45h leaves 9Ah. The low nibble is above 9, so 6 is added, giving A0h; the old value is
    // above 99h, so 60h is added, giving 00h with carry: decimal 100. Testing the new value in the
    // second step could give other results.
    const uint8_t old_al = AL;
    const bool old_cf = flags & C_FLAG;
    uint8_t al = old_al;
    if ((flags & A_FLAG) || (al & 0x0F) > 9) {
        uint16_t t = al + 6;
        al = (uint8_t)t;
        flags |= A_FLAG;
        if (t & 0x100)
            flags |= C_FLAG;
    }
    if (old_cf || old_al > 0x99) {
        al += 0x60;
        flags |= C_FLAG;
    }
    AL = al;
    set_znp<false>(al);
}

void op_das()
{
    // 00h - 01h leaves FFh with carry and auxiliary carry set. Subtracting 6 gives F9h, and the
    // old carry makes it 99h with the borrow kept.
    const uint8_t old_al = AL;
    const bool old_cf = flags & C_FLAG;
    uint8_t al = old_al;
    if ((flags & A_FLAG) || (al & 0x0F) > 9) {
        uint16_t t = al - 6;
        al = (uint8_t)t;
        flags |= A_FLAG;
        // t is unsigned and 16 bits wide, so a borrow, possible when AL is below 6, shows in bit 8
        // too.
        if (t & 0x100)
            flags |= C_FLAG;
    }
    if (old_cf || old_al > 0x99) {
        al -= 0x60;
        flags |= C_FLAG;
    }
    AL = al;
    set_znp<false>(al);
}

void op_aaa(bool sub)
{
    if ((flags & A_FLAG) || (AL & 0x0F) > 9) {
        // AL and AH are adjusted as separate bytes. For AAA, AX = 000Bh gives 11h in AL and 1 in
        // AH, and the final mask leaves 0101h.
        AL = sub ? AL - 6 : AL + 6;
        AH = sub ? AH - 1 : AH + 1;
        flags |= C_FLAG | A_FLAG;
    } else {
        flags &= ~(C_FLAG | A_FLAG);
    }
    // Done on both paths: even without an adjustment the upper nibble of AL is cleared.
    AL &= 0x0F;
}

// ---------------------------------------------------------------------------
// Condition codes of Jcc 70h-7Fh

inline bool condition(int cc)
{
    const uint16_t f = flags;
    bool r;
    // Conditions come in pairs: bits 1-3 choose the test and bit 0 inverts it. For 75h, cc is 5:
    // case 2 tests the zero flag and the odd number turns JZ into JNZ.
    switch ((cc >> 1) & 7) {
    case 0: r = f & V_FLAG; break;
    case 1: r = f & C_FLAG; break;
    case 2: r = f & Z_FLAG; break;
    case 3: r = f & (C_FLAG | Z_FLAG); break;
    case 4: r = f & N_FLAG; break;
    case 5: r = f & P_FLAG; break;
    // Signed less: after a compare the sign flag is right unless the subtraction overflowed, so
    // the two flags differ exactly when a was below b.
    case 6: r = ((f & N_FLAG) != 0) != ((f & V_FLAG) != 0); break;
    default: r = (f & Z_FLAG) || (((f & N_FLAG) != 0) != ((f & V_FLAG) != 0)); break;
    }
    return (cc & 1) ? !r : r;
}

inline void jump_short(bool taken)
{
    // The displacement is consumed even when the jump is not taken, so pc is already at the next
    // instruction, which the distance is counted from: FEh, which is -2, jumps back to the jump
    // itself.
    const int8_t d = (int8_t)FETCH();
    if (taken) {
        // Clocks before the flush count as bus time; the 4 after it are idle and let one bus cycle
        // fetch from the target.
        CYC(12);
        pc = (uint16_t)(pc + d);
        flush_queue();
        CYC(4);
    } else {
        CYC(4);
    }
}

// As jump_short, with the final cost given by the caller and charged on both paths. The flags are
// not touched.
inline void loop_jump(bool taken, int cost)
{
    const int8_t d = (int8_t)FETCH();
    if (taken) {
        CYC(12);
        pc = (uint16_t)(pc + d);
        flush_queue();
        CYC(cost);
    } else {
        CYC(cost);
    }
}

void trace_line(uint8_t opcode)
{
    // pc has already moved past the opcode, hence the step back by one in the printed address.
    pclog("%04X:%04X : %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %02X %04X  %i %02X\n",
          cpu_state.seg_cs.base, (uint16_t)(pc - 1), AX, BX, CX, DX, CS, DS, ES, SS, DI, SI, BP, SP, opcode, flags,
          ins, ram ? ram[0x1A925] : 0);
}

// The end-of-instruction timing and time keeping.
inline void end_instruction()
{
    // Queue hits in FETCH step pc without wrapping, so it is brought back to 16 bits before the
    // next instruction uses it.
    pc &= 0xFFFF;
    if (cpu_state.ssegs) {
        cpu_state.seg_ds.base = oldds;
        cpu_state.seg_ss.base = oldss;
        cpu_state.ssegs = 0;
    }
    // Clocks spent neither on data nor on waiting for code left the bus free. With 13 used, 4 on
    // data and 4 waiting, 5 go to the prefetch.
    int used = cycdiff - cycles;
    const int idle = used - memcycs - fetchclocks;
    if (idle >= 0)
        queue_idle_fill(idle);
    // An instruction cannot end before its bus cycles do. If it charged 11 clocks but its data
    // needed 16, the other 5 are charged here.
    if (used < memcycs)
        cycles -= memcycs - used;
    insc++;
    // Comes after the last charge above, so that the instruction's whole time reaches the timers
    // before the boundary looks for interrupts.
    advance_tsc();
    memcycs = 0;
}


// The instruction groups. Each runs the opcodes execx86_instruction hands it; they are
// inlined into its one switch so the dispatch stays a single jump.
#define GROUP [[gnu::always_inline]] inline

// The two-operand arithmetic and logic forms 00h-3Dh: r/m,reg / reg,r/m / acc,imm, byte and word.
GROUP void alu_form(uint8_t opcode)
{
    // The operation is in bits 3-5 of the opcode: 2Bh gives 5, SUB. The low three bits choose the
    // operand form.
    const int op = opcode >> 3;
    switch (opcode & 7) {
    case 0: {
        fetch_modrm();
        uint8_t r = (uint8_t)alu<false>(op, geteab(), cpu_reg8(cpu_state.reg));
        // Operation 7 is CMP, which writes nothing back.
        if (op != 7)
            seteab(r);
        CYC(ea_reg() ? 3 : (op == 7 ? 13 : 24));
        break;
    }
    case 1: {
        fetch_modrm();
        uint16_t r = (uint16_t)alu<true>(op, geteaw(), cpu_state.regs[cpu_state.reg].w);
        if (op != 7)
            seteaw(r);
        CYC(ea_reg() ? 3 : (op == 7 ? 13 : 24));
        break;
    }
    case 2: {
        fetch_modrm();
        // The operand order matters for the subtractions: here the register is the first operand,
        // in the forms above it is the r/m operand.
        uint8_t r = (uint8_t)alu<false>(op, cpu_reg8(cpu_state.reg), geteab());
        if (op != 7)
            cpu_reg8(cpu_state.reg) = r;
        CYC(ea_reg() ? 3 : 13);
        break;
    }
    case 3: {
        fetch_modrm();
        uint16_t r = (uint16_t)alu<true>(op, cpu_state.regs[cpu_state.reg].w, geteaw());
        if (op != 7)
            cpu_state.regs[cpu_state.reg].w = r;
        CYC(ea_reg() ? 3 : 13);
        break;
    }
    case 4: {
        uint8_t r = (uint8_t)alu<false>(op, AL, FETCH());
        if (op != 7)
            AL = r;
        CYC(4);
        break;
    }
    default: {
        uint16_t r = (uint16_t)alu<true>(op, AX, FETCHW());
        if (op != 7)
            AX = r;
        CYC(4);
        break;
    }
    }
}

// Group 1 (80h-83h: r/m,imm with the operation in ModRM reg) and TEST (84h, 85h, A8h, A9h).
GROUP void alu_immediate(uint8_t opcode)
{
    switch (opcode) {
    case 0x80: case 0x82: {
        fetch_modrm();
        const uint8_t dst = geteab();
        const int op = cpu_state.reg;
        uint8_t r = (uint8_t)alu<false>(op, dst, FETCH());
        if (op != 7)
            seteab(r);
        CYC(ea_reg() ? 4 : (op == 7 ? 14 : 23));
        break;
    }
    case 0x81: case 0x83: {
        fetch_modrm();
        const uint16_t dst = geteaw();
        const int op = cpu_state.reg;
        // 83h has a byte immediate that is sign-extended: FFh becomes FFFFh, so an ADD with it
        // subtracts 1.
        uint16_t imm = (opcode == 0x81) ? FETCHW() : (uint16_t)(int16_t)(int8_t)FETCH();
        uint16_t r = (uint16_t)alu<true>(op, dst, imm);
        if (op != 7)
            seteaw(r);
        CYC(ea_reg() ? 4 : (op == 7 ? 14 : 23));
        break;
    }
    case 0x84:
        fetch_modrm();
        do_logic<false>(geteab() & cpu_reg8(cpu_state.reg));
        CYC(ea_reg() ? 3 : 13);
        break;
    case 0x85:
        fetch_modrm();
        do_logic<true>(geteaw() & cpu_state.regs[cpu_state.reg].w);
        CYC(ea_reg() ? 3 : 13);
        break;
    case 0xA8:
        do_logic<false>(AL & FETCH());
        CYC(5);
        break;
    default: // A9
        do_logic<true>(AX & FETCHW());
        CYC(5);
        break;
    }
}

// INC and DEC of a word register (40h-4Fh).
GROUP void inc_dec_reg(uint8_t opcode)
{
    uint16_t &r = cpu_state.regs[opcode & 7].w;
    r = (opcode & 8) ? (uint16_t)do_dec<true>(r) : (uint16_t)do_inc<true>(r);
    CYC(3);
}

// The decimal and ASCII adjustments: DAA, DAS, AAA, AAS, AAM, AAD.
GROUP void decimal_adjust(uint8_t opcode)
{
    switch (opcode) {
    case 0x27: op_daa(); CYC(4); break;
    case 0x2F: op_das(); CYC(4); break;
    case 0x37: op_aaa(false); CYC(8); break;
    case 0x3F: op_aaa(true); CYC(8); break;
    case 0xD4: { // AAM; an immediate of 0 raises the divide error like DIV
        // The immediate is the number base, normally 10: AL = 63 gives AH = 6 and AL = 3. The test
        // comes first because the host would fault on the division.
        const uint8_t imm = FETCH();
        if (!imm) {
            divide_error(AAM_ZERO);
            CYC(83);
            break;
        }
        const uint8_t al = AL;
        AH = al / imm;
        AL = al % imm;
        set_znp<false>(AL); // ZF, SF and PF of the result in AL
        CYC(83);
        break;
    }
    default: { // D5 AAD
        const uint8_t imm = FETCH();
        // The inverse of AAM: AH = 6 and AL = 3 with base 10 give 63. A larger sum is cut to eight
        // bits.
        AL = (uint8_t)(AL + AH * imm);
        AH = 0;
        set_znp<false>(AL); // ZF, SF and PF of the result in AL
        CYC(60);
        break;
    }
    }
}

// PUSH and POP of segment registers, word registers, r/m and FLAGS.
GROUP void stack_op(uint8_t opcode)
{
    switch (opcode) {
    case 0x06: case 0x0E: case 0x16: case 0x1E: // PUSH sreg
        // The selector is pushed, not the base, so an override does not change the value.
        push(sreg(opcode >> 3).seg);
        CYC(14);
        break;
    case 0x07: // POP ES
        loadseg(pop(), &cpu_state.seg_es);
        CYC(12);
        break;
    case 0x0F: // POP CS: no flush, the queued bytes still come from the old CS
        loadseg(pop(), &cpu_state.seg_cs);
        CYC(12);
        break;
    case 0x17: // POP SS
        load_data_seg(cpu_state.seg_ss, pop());
        // Holds off the trap and maskable interrupts for one boundary, so that the next
        // instruction can load SP before anything is pushed on a half-changed stack.
        noint = 1;
        CYC(12);
        break;
    case 0x1F: // POP DS
        load_data_seg(cpu_state.seg_ds, pop());
        CYC(12);
        break;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
        SP -= 2; // PUSH SP pushes the decremented value
        writememw(ss_base() + SP, cpu_state.regs[opcode & 7].w);
        CYC(15);
        break;
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: {
        // The register is written after pop has moved SP, so POP SP ends with the popped value and
        // not with that value plus 2.
        uint16_t v = pop();
        cpu_state.regs[opcode & 7].w = v;
        CYC(12);
        break;
    }
    case 0x8F: { // POP r/m16: the address is formed before SP moves
        fetch_modrm();
        uint16_t v = pop();
        seteaw(v);
        CYC(25);
        break;
    }
    case 0x9C:
        push(flags | 0xF000);
        CYC(14);
        break;
    default: // 9D POPF
        flags = flags_from_word(pop());
        CYC(12);
        break;
    }
}

// Data moves: MOV in all its forms, XCHG, LEA, LES/LDS, CBW/CWD, SAHF/LAHF, XLAT.
GROUP void move(uint8_t opcode)
{
    switch (opcode) {
    case 0x86: {
        fetch_modrm();
        // The old memory value is kept aside, since the register must be written to memory before
        // it is replaced.
        uint8_t t = geteab();
        seteab(cpu_reg8(cpu_state.reg));
        cpu_reg8(cpu_state.reg) = t;
        CYC(ea_reg() ? 4 : 25);
        break;
    }
    case 0x87: {
        fetch_modrm();
        uint16_t t = geteaw();
        seteaw(cpu_state.regs[cpu_state.reg].w);
        cpu_state.regs[cpu_state.reg].w = t;
        CYC(ea_reg() ? 4 : 25);
        break;
    }
    case 0x88:
        fetch_modrm();
        seteab(cpu_reg8(cpu_state.reg));
        CYC(ea_reg() ? 2 : 13);
        break;
    case 0x89:
        fetch_modrm();
        seteaw(cpu_state.regs[cpu_state.reg].w);
        CYC(ea_reg() ? 2 : 13);
        break;
    case 0x8A:
        fetch_modrm();
        cpu_reg8(cpu_state.reg) = geteab();
        CYC(ea_reg() ? 2 : 12);
        break;
    case 0x8B:
        fetch_modrm();
        cpu_state.regs[cpu_state.reg].w = geteaw();
        CYC(ea_reg() ? 2 : 12);
        break;
    case 0x8C: // MOV r/m, Sreg
        fetch_modrm();
        // Only four segment registers exist; the higher numbers write nothing.
        if (cpu_state.reg < 4)
            seteaw(sreg(cpu_state.reg).seg);
        CYC(ea_reg() ? 2 : 13);
        break;
    case 0x8D: // LEA; a register operand takes the last memory operand's offset
        fetch_modrm();
        // eaaddr is the offset alone, without the segment base, and memory is not read.
        cpu_state.regs[cpu_state.reg].w = (uint16_t)cpu_state.eaaddr;
        CYC(2);
        break;
    case 0x8E: { // MOV Sreg, r/m
        fetch_modrm();
        const uint16_t v = geteaw();
        switch (cpu_state.reg) {
        case 0: loadseg(v, &cpu_state.seg_es); break;
        case 1: loadseg(v, &cpu_state.seg_cs); break;
        case 2: load_data_seg(cpu_state.seg_ss, v); break;
        case 3: load_data_seg(cpu_state.seg_ds, v); break;
        default: break;
        }
        // Set for each segment register, not just SS: the next instruction runs before a trap or
        // maskable interrupt.
        noint = 1;
        skipnextprint = 1;
        CYC(ea_reg() ? 2 : 12);
        break;
    }
    case 0x90:
        CYC(3);
        break;
    case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: {
        uint16_t t = AX;
        AX = cpu_state.regs[opcode & 7].w;
        cpu_state.regs[opcode & 7].w = t;
        CYC(3);
        break;
    }
    case 0x98:
        AX = (uint16_t)(int16_t)(int8_t)AL;
        CYC(2);
        break;
    case 0x99:
        DX = (AX & 0x8000) ? 0xFFFF : 0;
        CYC(5);
        break;
    case 0x9E:
        // SAHF replaces only the low byte; the upper flags pass through, and the reserved bits are
        // normalised as for a popped word.
        flags = flags_from_word((uint16_t)((flags & 0xFF00) | AH));
        CYC(4);
        break;
    case 0x9F:
        AH = (uint8_t)flags;
        CYC(4);
        break;
    case 0xA0:
        AL = readmemb(cpu_state.seg_ds.base + FETCHW());
        CYC(14);
        break;
    case 0xA1:
        AX = readmemw(cpu_state.seg_ds.base + FETCHW());
        CYC(14);
        break;
    case 0xA2:
        writememb(cpu_state.seg_ds.base + FETCHW(), AL);
        CYC(14);
        break;
    case 0xA3:
        writememw(cpu_state.seg_ds.base + FETCHW(), AX);
        CYC(14);
        break;
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
        cpu_reg8(opcode & 7) = FETCH();
        CYC(4);
        break;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
        cpu_state.regs[opcode & 7].w = FETCHW();
        CYC(4);
        break;
    case 0xC4: case 0xC5: { // LES, LDS; a register operand uses the last memory operand
        fetch_modrm();
        // The address is fixed before any register is written, and both words are read before the
        // loads, so LES BX,[BX] and a pointer stored in DS itself work.
        const uint32_t a = ea_lin();
        const uint16_t off = readmemw(a);
        const uint16_t seg = readmemw(a + 2);
        cpu_state.regs[cpu_state.reg].w = off;
        if (opcode == 0xC4)
            loadseg(seg, &cpu_state.seg_es);
        else
            load_data_seg(cpu_state.seg_ds, seg);
        CYC(24);
        break;
    }
    case 0xC6:
        fetch_modrm();
        seteab(FETCH());
        CYC(ea_reg() ? 4 : 14);
        break;
    case 0xC7:
        fetch_modrm();
        seteaw(FETCHW());
        CYC(ea_reg() ? 4 : 14);
        break;
    default: // D7 XLAT
        // The sum of BX and AL wraps at 16 bits before the base is added.
        AL = readmemb(cpu_state.seg_ds.base + (uint16_t)(BX + AL));
        CYC(11);
        break;
    }
}

// One unrepeated string instruction: MOVS, CMPS, STOS, LODS, SCAS (REP goes through rep()).
GROUP void string_op(uint8_t opcode)
{
    switch (opcode) {
    case 0xA4:
        // The source follows an override through the replaced DS base, and the destination is
        // always in ES.
        writememb(cpu_state.seg_es.base + DI, readmemb(cpu_state.seg_ds.base + SI));
        SI += str_step(1);
        DI += str_step(1);
        CYC(18);
        break;
    case 0xA5:
        writememw(cpu_state.seg_es.base + DI, readmemw(cpu_state.seg_ds.base + SI));
        SI += str_step(2);
        DI += str_step(2);
        CYC(18);
        break;
    case 0xA6: {
        uint8_t a = readmemb(cpu_state.seg_ds.base + SI);
        uint8_t b = readmemb(cpu_state.seg_es.base + DI);
        do_sub<false>(a, b, 0);
        SI += str_step(1);
        DI += str_step(1);
        CYC(30);
        break;
    }
    case 0xA7: {
        uint16_t a = readmemw(cpu_state.seg_ds.base + SI);
        uint16_t b = readmemw(cpu_state.seg_es.base + DI);
        do_sub<true>(a, b, 0);
        SI += str_step(2);
        DI += str_step(2);
        CYC(30);
        break;
    }
    case 0xAA:
        writememb(cpu_state.seg_es.base + DI, AL);
        DI += str_step(1);
        CYC(11);
        break;
    case 0xAB:
        writememw(cpu_state.seg_es.base + DI, AX);
        DI += str_step(2);
        CYC(11);
        break;
    case 0xAC:
        AL = readmemb(cpu_state.seg_ds.base + SI);
        SI += str_step(1);
        CYC(16);
        break;
    case 0xAD:
        AX = readmemw(cpu_state.seg_ds.base + SI);
        SI += str_step(2);
        CYC(16);
        break;
    case 0xAE:
        do_sub<false>(AL, readmemb(cpu_state.seg_es.base + DI), 0);
        DI += str_step(1);
        CYC(19);
        break;
    default: // AF
        do_sub<true>(AX, readmemw(cpu_state.seg_es.base + DI), 0);
        DI += str_step(2);
        CYC(19);
        break;
    }
}

// Control transfer: conditional jumps, LOOP/JCXZ, JMP, CALL, RET, RETF and the interrupts.
GROUP void control_transfer(uint8_t opcode)
{
    switch (opcode) {
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
        jump_short(condition(opcode & 0xF)); // 60h-6Fh alias the Jcc of 70h-7Fh
        break;
    case 0x9A: { // CALL far
        // Both words of the target are fetched before anything is pushed, so the pc pushed is the
        // address after the whole instruction.
        const uint16_t off = FETCHW();
        const uint16_t seg = FETCHW();
        push(CS);
        push((uint16_t)pc);
        loadcs(seg);
        pc = off;
        CYC(36);
        flush_queue();
        break;
    }
    case 0xC0: case 0xC2: { // RET imm16
        const uint16_t imm = FETCHW();
        pc = pop();
        // The immediate releases the caller's arguments, so it is added after the return address
        // has been popped.
        SP += imm;
        CYC(24);
        flush_queue();
        break;
    }
    case 0xC1: case 0xC3: // RET
        pc = pop();
        CYC(20);
        flush_queue();
        break;
    case 0xC8: case 0xCA: { // RETF imm16
        const uint16_t imm = FETCHW();
        const uint16_t ip = pop();
        const uint16_t cs = pop();
        loadcs(cs);
        pc = ip;
        SP += imm;
        CYC(33);
        flush_queue();
        break;
    }
    case 0xC9: case 0xCB: { // RETF
        const uint16_t ip = pop();
        const uint16_t cs = pop();
        loadcs(cs);
        pc = ip;
        CYC(34);
        flush_queue();
        break;
    }
    case 0xCC:
        x808x_interrupt(3);
        CYC(72);
        break;
    case 0xCD: {
        const uint8_t v = FETCH();
        x808x_interrupt(v);
        CYC(71);
        break;
    }
    case 0xCE: // INTO
        if (flags & V_FLAG) {
            x808x_interrupt(4);
            CYC(53);
        } else {
            CYC(4);
        }
        break;
    case 0xCF: { // IRET
        const uint16_t ip = pop();
        const uint16_t cs = pop();
        const uint16_t f = pop();
        loadcs(cs);
        pc = ip;
        flags = flags_from_word(f);
        // Allows NMI again: execx86_boundary switches it off on entry to an NMI, so a second one
        // cannot come in before the handler's IRET.
        nmi_enable = 1;
        CYC(44);
        flush_queue();
        break;
    }
    case 0xE0: // LOOPNE
        // CX is counted down before the test and the flags stay as they were, so the zero flag is
        // that of an earlier instruction. Starting from 0, CX becomes FFFFh and the loop runs
        // 65,536 times.
        CX--;
        loop_jump(CX && !(flags & Z_FLAG), 6);
        break;
    case 0xE1: // LOOPE
        CX--;
        loop_jump(CX && (flags & Z_FLAG), 6);
        break;
    case 0xE2: // LOOP
        CX--;
        loop_jump(CX != 0, 5);
        break;
    case 0xE3: // JCXZ
        loop_jump(CX == 0, 6);
        break;
    case 0xE8: { // CALL rel16
        const uint16_t d = FETCHW();
        // pc is past the displacement here, so it is both the return address and the base of the
        // jump.
        push((uint16_t)pc);
        pc = (uint16_t)(pc + d);
        CYC(23);
        flush_queue();
        break;
    }
    case 0xE9: {
        const uint16_t d = FETCHW();
        pc = (uint16_t)(pc + d);
        CYC(15);
        flush_queue();
        break;
    }
    case 0xEA: {
        const uint16_t off = FETCHW();
        const uint16_t seg = FETCHW();
        loadcs(seg);
        pc = off;
        CYC(15);
        flush_queue();
        break;
    }
    default: { // EB
        const int8_t d = (int8_t)FETCH();
        pc = (uint16_t)(pc + d);
        CYC(15);
        flush_queue();
        break;
    }
    }
}

// The shift and rotate group D0h-D3h: by 1 or by CL, byte or word.
GROUP void shift_group(uint8_t opcode)
{
    const bool by_cl = opcode & 2;
    int count = 1;
    fetch_modrm();
    if (by_cl) {
        count = CL;
        // With CL = 0 neither the operand nor a flag is written. This also keeps shift_rotate from
        // setting flags for a shift that did not happen.
        if (!count)
            return;
    }
    if (opcode & 1)
        seteaw((uint16_t)shift_rotate<true>(cpu_state.reg, geteaw(), count, by_cl));
    else
        seteab((uint8_t)shift_rotate<false>(cpu_state.reg, geteab(), count, by_cl));
    if (by_cl)
        CYC((ea_reg() ? 8 : 28) + 4 * count);
    else
        CYC(ea_reg() ? 2 : 23);
}

// IN and OUT, to a fixed port (E4h-E7h) or the port in DX (ECh-EFh); a word is two byte cycles.
GROUP void port_io(uint8_t opcode)
{
    // Bit 3 of the opcode selects DX, bit 1 the direction and bit 0 the word size: EFh is OUT
    // DX,AX.
    const bool fixed = !(opcode & 8);
    const uint16_t port = fixed ? FETCH() : DX;
    const int cost = fixed ? 14 : 12;
    if (opcode & 2) {
        outb(port, AL);
        if (opcode & 1)
            outb((uint16_t)(port + 1), AH);
    } else {
        AL = inb(port);
        if (opcode & 1)
            AH = inb((uint16_t)(port + 1));
    }
    CYC(cost);
}

// The group opcodes F6h/F7h (TEST/NOT/NEG/MUL/IMUL/DIV/IDIV), FEh (INC/DEC byte) and FFh
// (INC/DEC/CALL/JMP/PUSH word), the operation in ModRM reg.
GROUP void group_opcode(uint8_t opcode)
{
    // Decoded once for the whole group; group3_byte and group3_word use the operand found here and
    // must not decode again.
    fetch_modrm();
    switch (opcode) {
    case 0xF6: group3_byte(); return;
    case 0xF7: group3_word(); return;
    case 0xFE:
        if (cpu_state.reg == 0)
            seteab((uint8_t)do_inc<false>(geteab()));
        else
            seteab((uint8_t)do_dec<false>(geteab()));
        CYC(ea_reg() ? 3 : 23);
        return;
    default: break;
    }
    switch (cpu_state.reg) {
    case 0:
        seteaw((uint16_t)do_inc<true>(geteaw()));
        CYC(ea_reg() ? 3 : 23);
        break;
    case 1:
        seteaw((uint16_t)do_dec<true>(geteaw()));
        CYC(ea_reg() ? 3 : 23);
        break;
    case 2: { // CALL near r/m: the target is read before IP is pushed
        const uint16_t target = geteaw();
        push((uint16_t)pc);
        pc = target;
        CYC(ea_reg() ? 20 : 29);
        flush_queue();
        break;
    }
    case 3: { // CALL far m16:16
        // The pointer is read completely before the pushes, which could otherwise overwrite it
        // when it lies just below the stack top.
        const uint32_t a = ea_lin();
        const uint16_t off = readmemw(a);
        const uint16_t seg = readmemw(a + 2);
        push(CS);
        push((uint16_t)pc);
        loadcs(seg);
        pc = off;
        CYC(53);
        flush_queue();
        break;
    }
    case 4:
        pc = geteaw();
        CYC(ea_reg() ? 11 : 18);
        flush_queue();
        break;
    case 5: {
        const uint32_t a = ea_lin();
        const uint16_t off = readmemw(a);
        const uint16_t seg = readmemw(a + 2);
        loadcs(seg);
        pc = off;
        CYC(24);
        flush_queue();
        break;
    }
    case 6: { // PUSH r/m: the value is read before SP moves
        const uint16_t v = geteaw();
        push(v);
        CYC(ea_reg() ? 15 : 24);
        break;
    }
    default:
        break;
    }
}

// The coprocessor escapes D8h-DFh: the operand's address is always formed; the coprocessor,
// when fitted, runs the operation.
GROUP void escape(uint8_t opcode)
{
    fetch_modrm();
    // Decoding has already moved pc past the operand bytes, so without a coprocessor the escape
    // has no other effect.
    if (!hasfpu)
        return;
    // Restored after the handler, so execution goes on after the escape whatever the handler
    // leaves in pc.
    const uint32_t saved_pc = pc;
    const uint8_t m = (uint8_t)rmdat;
    x808x_fpu_op_t h;
    switch (opcode) {
    // The tables for D8h and DCh are indexed by the mod and reg fields alone, the others by the
    // whole ModRM byte. An empty entry runs nothing.
    case 0xD8: h = ops_808x_fpu_d8_a16[m >> 3]; break;
    case 0xD9: h = ops_808x_fpu_d9_a16[m]; break;
    case 0xDA: h = ops_808x_fpu_da_a16[m]; break;
    case 0xDB: h = ops_808x_fpu_db_a16[m]; break;
    case 0xDC: h = ops_808x_fpu_dc_a16[m >> 3]; break;
    case 0xDD: h = ops_808x_fpu_dd_a16[m]; break;
    case 0xDE: h = ops_808x_fpu_de_a16[m]; break;
    default: h = ops_808x_fpu_df_a16[m]; break;
    }
    if (h)
        h(m);
    pc = saved_pc;
}

// Processor control: the flag instructions, SALC, HLT, WAIT and LOCK.
GROUP void processor_control(uint8_t opcode)
{
    switch (opcode) {
    case 0x9B: case 0xF0: case 0xF1: // WAIT, LOCK
        CYC(4);
        break;
    case 0xD6: // SALC
        AL = (flags & C_FLAG) ? 0xFF : 0x00;
        CYC(4);
        break;
    case 0xF4: // HLT: IP stays on the HLT until an interrupt is taken
        // With pc back on the HLT, each pass of execx86 runs it again for a few clocks, so time
        // and timers go on. execx86_boundary steps over it when a maskable interrupt is taken.
        inhlt = 1;
        pc = (uint16_t)(pc - 1);
        flush_queue();
        CYC(2);
        break;
    case 0xF5: flags ^= C_FLAG; CYC(2); break;
    case 0xF8: flags &= ~C_FLAG; CYC(2); break;
    case 0xF9: flags |= C_FLAG; CYC(2); break;
    case 0xFA: flags &= ~I_FLAG; CYC(3); break;
    // The boundary after STI still sees the latch computed while interrupts were off; it then
    // latches a waiting request, which is taken after the next instruction. A sequence such as
    // STI, RET can thus leave its handler first.
    case 0xFB: flags |= I_FLAG; CYC(2); break;
    case 0xFC: flags &= ~D_FLAG; CYC(2); break;
    default: flags |= D_FLAG; CYC(2); break; // FD
    }
}

// A segment override prefix (26h, 2Eh, 36h, 3Eh): DS and SS bases are replaced until the
// end of the instruction; the caller then reads the next byte.
GROUP void segment_override(uint8_t opcode)
{
    // Saved only for the first override of an instruction; a second one would save the replaced
    // bases and lose the real ones.
    if (!cpu_state.ssegs) {
        oldds = cpu_state.seg_ds.base;
        oldss = cpu_state.seg_ss.base;
    }
    const uint32_t b = sreg((opcode >> 3) & 3).base;
    // An earlier override in the same instruction has already replaced the bases.
    const uint32_t base = (opcode == 0x3E) ? (cpu_state.ssegs ? oldds : b)
                        : (opcode == 0x36) ? (cpu_state.ssegs ? oldss : b)
                                           : b;
    // Both bases change because operands addressed through BP use SS by default. Stack operations
    // are not misled: ss_base takes oldss while ssegs is set.
    cpu_state.seg_ds.base = base;
    cpu_state.seg_ss.base = base;
    cpu_state.ssegs = 1;
    CYC(4);
}

#undef GROUP


// The group each opcode belongs to.
enum op_group : uint8_t {
    G_ALU_FORM,
    G_ALU_IMMEDIATE,
    G_INC_DEC_REG,
    G_DECIMAL,
    G_STACK,
    G_MOVE,
    G_STRING,
    G_CONTROL,
    G_SHIFT,
    G_PORT_IO,
    G_GROUP_OPCODE,
    G_ESCAPE,
    G_CONTROL_FLAGS,
    G_SEGMENT_PREFIX,
    G_REP_PREFIX,
};

// Evaluated while compiling, for the constant tests in run_opcode. The default stands for the two
// REP prefixes, so an opcode missing from the cases would run as one.
constexpr op_group group_of(uint8_t opcode)
{
    switch (opcode) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05:
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15:
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35:
    case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
        return G_ALU_FORM;
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0xA8: case 0xA9:
        return G_ALU_IMMEDIATE;
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
        return G_INC_DEC_REG;
    case 0x27: case 0x2F: case 0x37: case 0x3F: case 0xD4: case 0xD5:
        return G_DECIMAL;

    case 0x06: case 0x07: case 0x0E: case 0x0F: case 0x16: case 0x17: case 0x1E: case 0x1F:
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
    case 0x8F: case 0x9C: case 0x9D:
        return G_STACK;

    case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D:
    case 0x8E: case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96:
    case 0x97: case 0x98: case 0x99: case 0x9E: case 0x9F: case 0xA0: case 0xA1: case 0xA2:
    case 0xA3: case 0xC4: case 0xC5: case 0xC6: case 0xC7: case 0xD7:
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
        return G_MOVE;

    case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAA: case 0xAB: case 0xAC: case 0xAD:
    case 0xAE: case 0xAF:
        return G_STRING;

    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
    case 0x9A: case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC8: case 0xC9: case 0xCA:
    case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF: case 0xE0: case 0xE1: case 0xE2:
    case 0xE3: case 0xE8: case 0xE9: case 0xEA: case 0xEB:
        return G_CONTROL;

    case 0xD0: case 0xD1: case 0xD2: case 0xD3:
        return G_SHIFT;
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xEC: case 0xED: case 0xEE: case 0xEF:
        return G_PORT_IO;
    case 0xF6: case 0xF7: case 0xFE: case 0xFF:
        return G_GROUP_OPCODE;
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
        return G_ESCAPE;
    case 0x9B: case 0xD6: case 0xF0: case 0xF1: case 0xF4: case 0xF5: case 0xF8: case 0xF9:
    case 0xFA: case 0xFB: case 0xFC: case 0xFD:
        return G_CONTROL_FLAGS;

    // The prefixes.
    case 0x26: case 0x2E: case 0x36: case 0x3E:
        return G_SEGMENT_PREFIX;
    default: return G_REP_PREFIX; // F2, F3
    }
}

// One opcode, its group known when compiled so the group's own switch folds away; true for
// a segment override, whose instruction goes on with the next byte.
template <uint8_t OP> [[gnu::always_inline]] inline bool run_opcode()
{
    constexpr op_group g = group_of(OP);
    if constexpr (g == G_ALU_FORM) alu_form(OP);
    else if constexpr (g == G_ALU_IMMEDIATE) alu_immediate(OP);
    else if constexpr (g == G_INC_DEC_REG) inc_dec_reg(OP);
    else if constexpr (g == G_DECIMAL) decimal_adjust(OP);
    else if constexpr (g == G_STACK) stack_op(OP);
    else if constexpr (g == G_MOVE) move(OP);
    else if constexpr (g == G_STRING) string_op(OP);
    else if constexpr (g == G_CONTROL) control_transfer(OP);
    else if constexpr (g == G_SHIFT) shift_group(OP);
    else if constexpr (g == G_PORT_IO) port_io(OP);
    else if constexpr (g == G_GROUP_OPCODE) group_opcode(OP);
    else if constexpr (g == G_ESCAPE) escape(OP);
    else if constexpr (g == G_CONTROL_FLAGS) processor_control(OP);
    else if constexpr (g == G_SEGMENT_PREFIX) {
        // The caller fetches the next byte without starting a new instruction, so the clocks used
        // and oldpc stay those of the first prefix.
        segment_override(OP);
        return true;
    } else
        rep(OP & 1);
    return false;
}
} // namespace

// ---------------------------------------------------------------------------

void x808x_reset_queue()
{
    // Drops the queued bytes and sets the prefetch to pc, with the clocks used so far counted as
    // bus time, for callers outside the instruction code.
    prefetchpc = (uint16_t)pc;
    prefetchw = 0;
    memcycs = cycdiff - cycles;
    fetchclocks = 0;
}

void refreshread()
{
    // A refresh must wait for a prefetch cycle already under way. With fetchcycles = 6 the cycle
    // needs 2 more clocks: they are charged, the bytes are queued and fetchcycles becomes 8.
    if ((fetchcycles & 3) && queue_can_fetch()) {
        const int k = 4 - (fetchcycles & 3);
        // With nothing queued the processor was waiting for this cycle, so the clocks are also
        // left for execx86_instruction to charge at the start of the next instruction.
        if (!prefetchw)
            nextcyc = k;
        cycles -= k;
        fetchclocks += k;
        queue_bus_cycle();
        fetchcycles = (fetchcycles & ~3) + 4;
    }
    // The refresh itself occupies the bus for four clocks, which are then not available as idle
    // time.
    memcycs += 4;
}

void cpu_808x_state(cpu_808x_state_fn fn, void *user)
{
    // The order and sizes of these calls are the layout of the state: changing, adding or moving
    // one shifts whatever follows it.
    fn(user, &noint, 4);
    fn(user, &oldds, 4);
    fn(user, &nextcyc, 4);
    fn(user, &memcycs, 4);
    fn(user, &cycdiff, 4);
    fn(user, &fetchcycles, 4);
    fn(user, &fetchclocks, 4);
    // Six bytes cover the largest queue; the last two array bytes only pad the 64-bit access.
    fn(user, prefetchqueue, 6);
    fn(user, &prefetchpc, 2);
    fn(user, &prefetchw, 4);
    fn(user, &tsc_frac, 8);
    fn(user, &takeint, 4);
    fn(user, &firstrepcycle, 4);
    fn(user, &inhlt, 4);
    fn(user, &nmi, 4);
    fn(user, &nmi_auto_clear, 4);
    fn(user, &current_diff, 4);
    if (prefetchw < 0 || prefetchw > 6)
        prefetchw = 0; // a corrupt state must not index past the queue
}

void execx86_instruction()
{
    // Taken before nextcyc is charged, so that the clocks carried over count as used by this
    // instruction and reach tsc.
    cycdiff = cycles;
    current_diff = 0;
    cycles -= nextcyc;
    nextcyc = 0;
    fetchclocks = 0;
    // The start of the instruction including its prefixes: rep returns here to run it again.
    cpu_state.oldpc = pc;

    uint8_t opcode;
next_byte:
    opcode = FETCH();
    // Carry and trap flag are sampled before the opcode runs. ADC and SBB use this carry, and a
    // POPF that sets the trap flag is therefore not trapped itself; the instruction after it is.
    tempc = flags & C_FLAG;
    trap = flags & T_FLAG;
    if (output) [[unlikely]] {
        if (!skipnextprint)
            trace_line(opcode);
        skipnextprint = 0;
    }
    // Cleared for each opcode, so it is set at the boundary only when that opcode was HLT.
    inhlt = 0;

    switch (opcode) {
// One case for each opcode value, with the group's code expanded inside it. A segment override
// returns true and the byte after it is dispatched in the same instruction.
#define OPCODE(n) case n: if (run_opcode<n>()) goto next_byte; break;
#define OPCODES16(h) OPCODE(h + 0x0) OPCODE(h + 0x1) OPCODE(h + 0x2) OPCODE(h + 0x3) OPCODE(h + 0x4) \
    OPCODE(h + 0x5) OPCODE(h + 0x6) OPCODE(h + 0x7) OPCODE(h + 0x8) OPCODE(h + 0x9) OPCODE(h + 0xA) \
    OPCODE(h + 0xB) OPCODE(h + 0xC) OPCODE(h + 0xD) OPCODE(h + 0xE) OPCODE(h + 0xF)
        OPCODES16(0x00) OPCODES16(0x10) OPCODES16(0x20) OPCODES16(0x30)
        OPCODES16(0x40) OPCODES16(0x50) OPCODES16(0x60) OPCODES16(0x70)
        OPCODES16(0x80) OPCODES16(0x90) OPCODES16(0xA0) OPCODES16(0xB0)
        OPCODES16(0xC0) OPCODES16(0xD0) OPCODES16(0xE0) OPCODES16(0xF0)
#undef OPCODES16
#undef OPCODE
    }

    end_instruction();
}

void execx86_boundary()
{
    // At most one event is entered here, in the order trap, NMI, maskable interrupt. The trap
    // needs the flag both before the instruction and after it, so an instruction that clears it is
    // not trapped.
    if (trap && (flags & T_FLAG) && !noint) {
        x808x_interrupt(1);
    } else if (nmi && nmi_enable && nmi_mask) {
        x808x_interrupt(2);
        // Blocks further NMIs until an IRET sets it again.
        nmi_enable = 0;
        if (nmi_auto_clear) {
            nmi_auto_clear = 0;
            nmi = 0;
        }
    } else if (takeint && !noint) {
        // FFh means that the controller gave no vector; nothing is entered then.
        const uint8_t v = picinterrupt();
        if (v != 0xFF) {
            // The saved pc must be past the HLT, or the handler would return into it and the
            // processor would halt again.
            if (inhlt)
                pc = (uint16_t)(pc + 1);
            x808x_interrupt(v);
        }
    }
    // Computed after the test above, so a request is taken one boundary after it is latched. After
    // an interrupt was entered the interrupt flag is clear, and so is the latch.
    takeint = (flags & I_FLAG) && pic_request_pending();
    // The hold lasts for this one boundary; a pending request that it delayed stays latched
    // through the line above.
    noint = 0;
    ins++;
}

void execx86(int cyc)
{
    // Added, not assigned: the last instruction of a call may overrun the budget, and the debt
    // shortens the next slice. Ending at -5 and given 100, the next call has 95 clocks.
    cycles += cyc;
    while (cycles > 0 && !tavo_fatal_stopped) {
        execx86_instruction();
        execx86_boundary();
    }
}
