#pragma once
// The pending-work word: nonzero while something may call for the CPU loop between two
// compiled blocks. Linked blocks test it beside the cycle budget instead of every condition
// the loop tests; its events routine tests them all when the word asks for it, and clears the
// CPU and stop bits once none holds. The request bit follows pic_intpending and sits where IF
// sits in FLAGS, so that an entry counts it only while IF is set (a compiled STI needs no
// writer); the block loop sets it afresh before each run.
#include <cstdint>

enum : uint32_t {
    PENDING_CPU = 1u,    // a fault, SMI, TF, IF, CR0, NMI enable or reset changed inside a run
    PENDING_STOP = 2u,   // the machine was stopped (fatal)
    PENDING_IRQ = 0x200u, // an interrupt request waits (pic_intpending nonzero); IF's bit
};

extern uint32_t cpu_pending_work; // defined in core/log.cpp

// Called by every writer of a condition the CPU loop tests between blocks.
inline void cpu_pending_note() { cpu_pending_work |= PENDING_CPU; }
