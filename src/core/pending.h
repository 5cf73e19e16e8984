#pragma once
// The pending-work word: nonzero while something may call for the CPU loop between two
// compiled blocks. Linked blocks test it beside the cycle budget instead of every condition
// the loop tests; its events routine tests them all when the word is set, and clears the CPU
// and stop bits once none holds. Bit 0 follows pic_intpending (the routine then tests IF).
// The block loop sets it afresh before each run, as the conditions it just handled are clear.
#include <cstdint>

enum : uint32_t {
    PENDING_IRQ = 1u,  // an interrupt request waits (pic_intpending nonzero)
    PENDING_CPU = 2u,  // a fault, SMI, TF, IF, CR0, NMI enable or reset changed inside a run
    PENDING_STOP = 4u, // the machine was stopped (fatal)
};

extern uint32_t cpu_pending_work;

// Called by every writer of a condition the CPU loop tests between blocks.
inline void cpu_pending_note() { cpu_pending_work |= PENDING_CPU; }
