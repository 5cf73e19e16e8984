// The 8086/8088 core as a target of the CPU test runner: flat RAM seen through the
// translation caches, one instruction per step.
#include "core/mem.h"
#include "cpu/808x.h"
#include "cpu/cpu_vectors.h"
#include "cpu/x86.h"
#include "cpu/x86_regs.h"

// Runs the 8086/8088 core one instruction at a time from recorded registers. Preparation points
// every page's read and write lookup at one flat RAM buffer and builds the flag and addressing
// tables. Loading then fills the registers and prefetch queue, a step executes, and storing reads
// the registers back. Preparation has to come before loading, because it sets is8086, which
// decides how many queue bytes are kept. The 286 target also uses the two register copies here.
void cpu_vectors_load_regs(const vec_regs_t &r)
{
    AX = r.ax;
    BX = r.bx;
    CX = r.cx;
    DX = r.dx;
    SP = r.sp;
    BP = r.bp;
    SI = r.si;
    DI = r.di;
    loadcs(r.cs);
    loadseg(r.ss, &cpu_state.seg_ss);
    loadseg(r.ds, &cpu_state.seg_ds);
    loadseg(r.es, &cpu_state.seg_es);
    cpu_state.pc = r.ip;
}

void cpu_vectors_store_regs(vec_regs_t &r)
{
    r.ax = AX;
    r.bx = BX;
    r.cx = CX;
    r.dx = DX;
    r.sp = SP;
    r.bp = BP;
    r.si = SI;
    r.di = DI;
    r.cs = CS;
    r.ss = SS;
    r.ds = DS;
    r.es = ES;
    r.ip = (uint16_t)cpu_state.pc;
}

namespace {

void prepare_808x(uint8_t *ram_buf, uint32_t size)
{
    if (!readlookup2 || !writelookup2)
        mem_init();
    // Every page gets the same unshifted base, so an entry is added to the full address and not to
    // the offset within its page.
    for (uint32_t page = 0; page < size >> 12; page++) {
        readlookup2[page] = (uintptr_t)ram_buf;
        writelookup2[page] = (uintptr_t)ram_buf;
    }
    makeznptable();
    makemod1table();
    hasfpu = 0;
}

void load_808x(const vec_regs_t &r, const uint8_t *queue, int queue_len)
{
    cpu_vectors_load_regs(r);
    cpu_state.flags = r.flags & 0x0FFF;
    cpu_state.ssegs = 0;
    cpu_state.cycles = 1000000;
    const int max = is8086 ? 6 : 4;
    if (queue_len > max)
        queue_len = max;
    for (int i = 0; i < queue_len; i++)
        prefetchqueue[i] = queue[i];
    prefetchw = queue_len;
    // The queued bytes start at IP, so fetching goes on behind them and wraps within 64 KB: IP
    // FFFE with 4 bytes queued continues at 0002.
    prefetchpc = (uint16_t)(r.ip + queue_len);
    fetchcycles = 0;
    memcycs = 0;
    nextcyc = 0;
    noint = 0;
    takeint = 0;
    inhlt = 0;
}

void step_808x()
{
    cpu_state.cycles = 1000000;
    execx86_instruction();
}

void store_808x(vec_regs_t &r)
{
    cpu_vectors_store_regs(r);
    r.flags = cpu_state.flags | 0xF000; // bits 12-15 read as 1 on the 8086
}

bool target_is_8086;

void prepare_8086(uint8_t *ram_buf, uint32_t size)
{
    prepare_808x(ram_buf, size);
    is8086 = 1;
}
void prepare_8088(uint8_t *ram_buf, uint32_t size)
{
    prepare_808x(ram_buf, size);
    is8086 = 0;
}

} // namespace

vec_target_t cpu_vectors_808x_target(bool is_8086)
{
    target_is_8086 = is_8086;
    return {is_8086 ? "8086" : "8088", 0x100000, is_8086 ? prepare_8086 : prepare_8088, load_808x, step_808x,
            store_808x};
}
