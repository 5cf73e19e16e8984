// The 286-and-later interpreter loop: one slice of instructions dispatched through the
// interpreter-build handler tables, faults delivered after the instruction, then at most
// one event (SMI, single-step trap, NMI, maskable interrupt), time kept in tsc.
#pragma once

#include <cstdint>

// exec386(int cycles) is declared in cpu/cpu.h.

// One instruction with its fault delivery, event check and time accounting, as the loop
// runs it. Returns false when the instruction reset the CPU (nothing else was done then).
bool x86_exec386_instruction();

// The loop's own real-mode entry of a trap or hardware interrupt: 16-bit SP whatever
// stack32 says, no IDT limit check, no cycles.
void x86_loop_rm_int(int num);

// The NMI as both loops take it between instructions: through vector 2, with further NMIs
// held off (nmi_enable) and a one-shot request (nmi_auto_clear) dropped.
void x86_take_nmi();
