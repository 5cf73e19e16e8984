#pragma once
// The x86-64 back end's frame: the prologue and epilogue of every compiled block, the shared
// guest memory routines that compiled code calls, the two shared exits, and the SSE control
// words that compiled conversions load.
//
// Register contract inside a compiled block: RBP = &cpu_state + 128 throughout; RAX, RBX,
// RDX, R8, R10, R11, R13, R12 and XMM1..XMM7 hold IR values; RCX, RSI, RDI and XMM0 carry
// the memory routines' arguments and results; R9 is the emitters' scratch; R12 = ram in
// blocks with run-time immediates (no IR value there); R14 = readlookup2 and
// R15 = writelookup2 throughout, for the inline accesses.
//
// Memory routines (called from compiled code only: R14 and R15 hold the tables): in ESI =
// guest linear address; stores take CL/CX/ECX or XMM0 (low
// quadword; single already converted). Out: ESI = 0 when done, else the pending abrt byte;
// loads return ECX (zero-extended) or XMM0 (single loads converted to double). RAX, RBX,
// RDX, RBP, R8 and R10..R15 are preserved.
#include <cstdint>

#include "codegen/codegen_block.h"
#include "codegen/codegen_reg.h"

extern void *codegen_mem_load_byte, *codegen_mem_load_word, *codegen_mem_load_long,
    *codegen_mem_load_quad, *codegen_mem_load_single, *codegen_mem_load_double;
extern void *codegen_mem_store_byte, *codegen_mem_store_word, *codegen_mem_store_long,
    *codegen_mem_store_quad, *codegen_mem_store_single, *codegen_mem_store_double;
// The access of a memory routine at ESI, in line when the page is in the lookup table and the
// address aligned, else (and for every fault) through the routine, called from a slow path that
// the epilogue places after the block's exit; a fault leaves the block through the exit
// routine. Values as for the routine; RDI is changed. data names the host register of an
// integer value instead of RCX (a byte's 4..7: AH..BH): a load's result lands there, the
// byte and word forms keeping its other bits; a store's value is taken from there.
// Code written into a unit of its own in the chain of the back end's unit (owner 0, never
// freed) while it lives; the write position of the block being built is put back at its end.
// start is null when no unit was free; fitted() says whether everything went into the one unit.
struct routine_unit_t {
    explicit routine_unit_t(codeblock_t *block0);
    ~routine_unit_t();
    routine_unit_t(const routine_unit_t &) = delete;
    routine_unit_t &operator=(const routine_unit_t &) = delete;
    bool fitted() const;
    uint8_t *start = nullptr;

private:
    uint8_t *saved_data;
    int saved_pos;
};
void codegen_backend_mem_access(codeblock_t *block, void *routine, int data = -1);
// A check that leaves the block (to a fault or the exit routine) when jcc's condition holds:
// prepare before its compare, jump after it. The writebacks it left to its slow path
// (codegen_reg_pending) are stored on a path the epilogue places after the block's exit, which
// goes on to target, or in line by prepare when there is no room for one. The jump's
// displacement when the caller must point it at target itself, else null.
void codegen_backend_check_prepare(codeblock_t *block);
// Lands the jump whose displacement is at disp here, after the stores of d on its way: on a path
// the epilogue places after the block's exit, or in line behind a jump over them.
void codegen_backend_land_with_stores(codeblock_t *block, uint32_t *disp, const codegen_reg_deferred_t &d);
uint32_t *codegen_backend_check_jump(codeblock_t *block, uint32_t *(*jcc)(codeblock_t *), void *target);

// Raise #GP(0) (#SS(0)) and leave the block; entered by a jump from a block's body.
extern void *codegen_gpf_rout;
extern void *codegen_ss_rout;
// Leaves the block exactly as the epilogue does; entered by a jump from a block's body.
extern void *codegen_exit_rout;

// The compiled block's host frame, offsets above RSP in its body.
constexpr int BACKEND_FRAME_SIZE = 56;
constexpr int BACKEND_TEMP0 = 0x10; // four 32-bit temporaries at 0x10, 0x14, 0x18, 0x1C
constexpr int BACKEND_TOP_DELTA = 0x20; // cpu_state.TOP at entry minus the block's TOP
constexpr int BACKEND_TEMP0_D = 0x28;   // two double temporaries at 0x28 and 0x30

void codegen_backend_prologue(codeblock_t *block);
void codegen_backend_epilogue(codeblock_t *block);

// Rewrites host_mxcsr, trunc_mxcsr and round_mxcsr of cpu_state from the host's control word
// read at start-up and the current x87 rounding mode: after a CPU reset and a state load,
// whose cpu_state may carry another host's words.
void codegen_backend_reset_mxcsr();
