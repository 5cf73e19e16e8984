// Guest faults of the 286-and-later core: recording (abrt / abrt_error), delivery by the
// loops with escalation to double fault and CPU reset, interrupts delivered at once, and
// the I/O permission bitmap test.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// Recording: vector into cpu_state.abrt (bit 7 = routine fault), error code into
// abrt_error. The message is not used.
void x86gpf(const char *s, uint16_t error);          // 13
void x86gpf_expected(const char *s, uint16_t error); // 0x8D: #GP a V86 monitor relies on
void x86ss(const char *s, uint16_t error);           // 12
void x86ts(const char *s, uint16_t error);           // 10
void x86np(const char *s, uint16_t error);           // 11

// Delivers the recorded fault (vector without bit 7): pc back to oldpc, through the vector
// table in real mode, through pmodeint with the error code pushed in protected mode.
void x86_doabrt(int x86_abrt);

// The loops' delivery step when cpu_state.abrt is set after an instruction or block: folds
// the flags, clears abrt and delivers it; a fault during delivery becomes a double fault
// (vector 8, no error code), a fault during that resets the CPU with
// "Triple fault - reset\n".
void x86_deliver_abrt();

// Delivered at once: exceptions and external interrupts (x86_int), software INT n / INT3 /
// INTO / INT1 (x86_int_sw), an INT n in V86 mode redirected to the task's own vector table
// (x86_int_sw_rm: 0 done, 1 fault pending), invalid opcode (x86illegal).
void x86_int(int num);
void x86_int_sw(int num);
int x86_int_sw_rm(int num);
void x86illegal();

// I/O permission bitmap of the current 386 task: 0 when the port is allowed.
int checkio(int port);
