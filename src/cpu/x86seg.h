// Segment registers and protected-mode transfers of the 286-and-later core: descriptor
// loading, far JMP/CALL/RETF, interrupt entry through the IDT, IRET, task switches,
// SYSENTER/SYSEXIT and the stack primitives those use. Faults are recorded in
// cpu_state.abrt / abrt_error (cpu/x86_fault.h); SMM entry and RSM are in cpu/x86_smm.h.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// ---------------------------------------------------------------------------
// Segment loading

// Reset values of the six segment caches (CS F000h:F0000h on AT-class machines,
// FFFFh:FFFF0h otherwise).
void x86seg_reset();
// Fills a cache from the four words of a descriptor already read; no checks. Keeps the flat
// and wide bits of cpu_cur_status current.
void do_seg_load(x86seg_t *s, const uint16_t *segdat);
// 4 GB expand-up writable data at any base (not the null marker): compiled code makes no
// limit, type or null check for such an ES, FS or GS.
bool x86seg_is_wide(const x86seg_t &s);
// The ES, FS and GS bits of cpu_cur_status (CPU_STATUS_NOTWIDE) from their caches; with the
// DS and SS flat bits too. Every change of a segment cache outside the loads calls one.
void x86seg_update_wide();
void x86seg_update_flat_all();
// DS, ES, FS, GS or SS (the cache passed tells which). 0 on success, nonzero when a fault
// is pending in cpu_state.abrt.
int loadseg(uint16_t seg, x86seg_t *s);
// CS for real-mode transfers, interrupt vectors and V86 task switches; checked in
// protected mode. Failure only through cpu_state.abrt.
void loadcs(uint16_t seg);

// ---------------------------------------------------------------------------
// Far transfers (protected mode; real and V86 mode load CS the real-mode way)

// Far JMP: the handler has set pc to the new offset; old_pc is the next instruction's
// offset (the resume point a task switch saves).
void loadcsjmp(uint16_t seg, uint32_t old_pc);
// Far CALL: the handler has set pc, optype = 2 and cgate16 = cgate32 = 0; old_pc is the
// return offset. Afterwards the handler pushes CS and the return offset (32-bit when
// cgate32, 16-bit when cgate16, else by operand size: o32).
void loadcscall(uint16_t seg, uint32_t old_pc, bool o32);
// RETF / RETF imm16 in protected mode outside V86 mode.
void pmoderetf(int is32, uint16_t off);
// Interrupt or exception entry through the IDT (protected and V86 mode); soft = 1 for INT n.
// error_code: the delivery pushes an error code after the frame (x86_doabrt), which the
// stack must have room for.
void pmodeint(int num, int soft, bool error_code = false);
// IRET / IRETD in protected and V86 mode (optype = 3 set by the handler).
void pmodeiret(int is32);
// Hardware task switch to the TSS seg whose descriptor words the caller read; is32 =
// word 2 & 0x800. Called with cpl_override = 1; optype tells JMP (1), CALL (2), IRET (3)
// or task gate (4).
void taskswitch286(uint16_t seg, const uint16_t *segdat, int is32);

// ---------------------------------------------------------------------------
// SYSENTER / SYSEXIT (the handlers test the preconditions)

void sysenter();
void sysexit();

// ---------------------------------------------------------------------------
// Stack primitives of the far-transfer and interrupt code. A push lowers the stack pointer
// only when the write left no fault pending; a pop that faults returns 0 and leaves it.

void PUSHW(uint16_t v);
void PUSHL(uint32_t v);
uint16_t POPW();
uint32_t POPL();

// Fault recording and delivery, immediate interrupts and the I/O permission test.
#include "cpu/x86_fault.h"
// System management mode.
#include "cpu/x86_smm.h"
