// The recompiler-era loop: the slice in chunks of a two-thousandth, one block at a time,
// events between blocks. Blocks are interpreted while the guest disables the cache
// (CR0.CD) or single-steps, and otherwise handed to the recompiler's block runner.
#pragma once

// exec386_dynarec(int cycles) is declared in cpu/cpu.h.

// One interpreted run: instructions through the interpreter-build tables until a block
// end (taken transfer, page change, fault, pending SMI/NMI, single-step trap, the
// instruction after STI), then the single-step trap of its last instruction.
void x86_interpreted_run();
