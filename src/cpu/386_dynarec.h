// The recompiler-era loop: the slice in chunks of a two-thousandth, one block at a time,
// events between blocks. Blocks are interpreted while the guest disables the cache
// (CR0.CD) or single-steps, and otherwise handed to the recompiler's block runner.
#pragma once
#include <cstdint>

// exec386_dynarec(int cycles) is declared in cpu/cpu.h.

// One interpreted run: instructions through the interpreter-build tables until a block
// end (taken transfer, page change, fault, pending SMI/NMI, single-step trap, the
// instruction after STI), then the single-step trap of its last instruction.
void x86_interpreted_run();

// The chunk loop's boundary, for compiled code that reaches it inside a run of linked blocks:
// what the loop would do there (the due timers, the slice's count, the next chunk's cycles),
// so that the run goes on without a return to the loop. Called with the budget spent, the
// time-stamp counter current and the events of the block before handled. Returns the cycles
// added to the budget (then the next block runs first, as after the loop's own boundary), or 0
// when the run must end at the boundary: the loop then finds the boundary done as far as it
// went. Outside exec386_dynarec it does nothing and returns 0.
int32_t x86_dynarec_cross_chunk();
// Set by x86_dynarec_cross_chunk; the caller clears it when the run goes on into a block
// (the loop then checks after the run's last block as usual).
extern bool x86_dynarec_crossed;
// Cycles added to the budget by the boundaries crossed inside runs, since start-up.
extern uint32_t x86_dynarec_refill;
