// The 8086/8088 core: execution loop, bus interface unit with its prefetch queue,
// REP string instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"

// Core state (saved by cpu_808x_state).
extern int cycdiff;       // cycles at the start of the current instruction
extern int nextcyc;       // stall carried into the next instruction
extern int memcycs;       // bus clocks of the current instruction's data accesses
extern int fetchcycles;   // bus clocks of code prefetch (low 2 bits: position in the bus cycle)
extern int fetchclocks;   // clocks the current instruction stalled on an empty queue
extern uint8_t prefetchqueue[8]; // queued code bytes, oldest first (6 used)
extern uint16_t prefetchpc;      // IP of the next byte the queue fetches
extern int prefetchw;            // queued bytes
extern int current_diff;         // used cycles already turned into tsc ticks
extern uint64_t tsc_frac;        // fraction of the cycle-to-tick conversion
extern int takeint;              // a maskable interrupt was pending at the last boundary
extern int noint;                // interrupt shadow after MOV Sreg / POP SS
extern int inhlt;                // the current instruction is HLT
extern uint32_t oldds;           // DS base saved by a segment override (SS: oldss)
extern uint8_t skipnextprint;
extern int firstrepcycle;

// Runs one instruction (its prefixes included) up to and including the end-of-instruction
// timing; the interrupt checks of an instruction boundary are left to the caller.
void execx86_instruction();
// The checks of an instruction boundary after execx86_instruction: single-step trap, NMI,
// maskable interrupt, then the next interrupt sample.
void execx86_boundary();

// Empties the queue at the current IP (CPU resets).
void x808x_reset_queue();

// One DMA bus cycle on the XT bus.
void refreshread();

// Save-state walk of the core's globals.
typedef void (*cpu_808x_state_fn)(void *user, void *addr, size_t size);
void cpu_808x_state(cpu_808x_state_fn fn, void *user);
