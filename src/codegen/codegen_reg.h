#pragma once
// The register allocator: while a block is compiled it decides which host register holds
// which IR register version, loads versions from their homes, writes dirty registers back,
// merges partial writes, renames registers for plain copies and stores immediates straight
// into homes. All code it emits goes through the host register homes.
#include <cstdint>

#include "codegen/codegen_ir_defs.h"

struct codeblock_t;

// One allocatable host register: its x86-64 number and whether codegen_reg_flush frees it.
struct host_reg_def_t {
    int reg;
    int flags;
};
constexpr int HOST_REG_FLAG_FLUSH = 1;

// A set of host registers of one class (integer or XMM).
struct host_reg_set_t {
    ir_reg_t *regs; // the version each register holds; invalid_ir_reg = free
    uint8_t *dirty; // 1 = newer than its home
    const host_reg_def_t *reg_list;
    uint16_t locked; // bit c: register c is used by the uop being compiled
    int nr_regs;
};

constexpr int CODEGEN_HOST_REGS = 8;
constexpr int CODEGEN_HOST_FP_REGS = 7;

// RAX, RBX, RDX, R8, R10, R11, R13, R12; and XMM6, XMM7, XMM1 to XMM5, in allocation order.
// RCX, RSI, RDI, R9 and XMM0 are the handlers' and emitters' scratch and argument registers,
// R14 and R15 hold the lookup tables: never allocated. R12 is last: blocks with run-time
// immediates keep ram in it and allocate one register less. Only RAX, RBX and RDX have a
// second byte: a uop with an IREG_SIZE_BH operand gets all its integer operands in them
// (moved there first when they are elsewhere), since an instruction naming AH..BH cannot
// name R8..R15. The memory routines keep R8, R10 and R11 across their host calls; every
// other host call is behind a barrier, which writes back and frees all registers.
extern const host_reg_def_t codegen_host_reg_list[CODEGEN_HOST_REGS];
extern const host_reg_def_t codegen_host_fp_reg_list[CODEGEN_HOST_FP_REGS];
extern host_reg_set_t host_reg_set, host_fp_reg_set;

// Start of a block translation: empty host register sets, every IR register at version 0
// with no reads, empty dead list.
void codegen_reg_reset();
// Before the uops of block get host registers: R12 only where it does not hold ram.
void codegen_reg_set_block(const codeblock_t *block);

// Before a uop's operands get host registers: locks the registers already holding them.
void codegen_reg_alloc_register(ir_reg_t dest, ir_reg_t src_a, ir_reg_t src_b, ir_reg_t src_c);
// One read of reg: its host register code (register | access size), loaded when needed.
int codegen_reg_alloc_read_reg(codeblock_t *block, ir_reg_t reg, int *host_reg_idx);
// The host register code for the new version reg, marked dirty.
int codegen_reg_alloc_write_reg(codeblock_t *block, ir_reg_t reg);
// Stores host register c of set to its IR register's home; invalidate frees it.
void codegen_reg_writeback(host_reg_set_t *set, codeblock_t *block, int c, int invalidate);
// Stores imm straight into reg's home.
void codegen_reg_write_imm(codeblock_t *block, ir_reg_t reg, uint32_t imm);
// EIP and the instruction start (IREG_PC, IREG_OLDPC) are constants while a block is
// translated: an unread immediate of theirs is held here and stored only where cpu_state may be
// read (a flush, a barrier, the slow path of an access, a load of the register). False for
// other registers, which take codegen_reg_write_imm.
bool codegen_reg_hold_imm(ir_reg_t reg, uint32_t imm);
// The held immediates as a record: a forward jump inside the block carries them to its target,
// where the paths that meet keep held what they agree on and store the rest.
struct codegen_reg_held_t {
    uint8_t mask; // bit 0: imm[0] is EIP's, bit 1: imm[1] the instruction start's
    uint32_t imm[2];
};
codegen_reg_held_t codegen_reg_get_held();
void codegen_reg_set_held(const codegen_reg_held_t &h);
// The entries of a that b holds with the same value.
codegen_reg_held_t codegen_reg_held_common(const codegen_reg_held_t &a, const codegen_reg_held_t &b);
// Emits the stores of the entries of h that keep does not hold with the same value.
void codegen_reg_store_held_except(codeblock_t *block, const codegen_reg_held_t &h, const codegen_reg_held_t &keep);
// codegen_reg_flush, the held immediates staying held.
void codegen_reg_flush_keep_held(ir_data_t *ir, codeblock_t *block);
// 1 when a host register holds an older version of reg's IR register.
int codegen_reg_is_loaded(ir_reg_t reg);
// Whether a host register holds some version of reg's IR register.
bool codegen_reg_in_host(ir_reg_t reg);
// A read of a dword IR register that no host register holds (codegen_reg_in_host false before
// the reading uop's destination was given its register), loaded from its home straight into host
// register host (that destination's) and kept in none; false, with nothing emitted, for a
// register of another kind.
bool codegen_reg_load_into(codeblock_t *block, ir_reg_t reg, int host);
// Relabels the host register holding src as holding dest.
void codegen_reg_rename(codeblock_t *block, ir_reg_t src, ir_reg_t dest);
// Writes back every dirty host register; frees the XMM registers.
void codegen_reg_flush(ir_data_t *ir, codeblock_t *block);
// Writes back every dirty host register and frees all.
void codegen_reg_flush_invalidate(ir_data_t *ir, codeblock_t *block);

// The writebacks a guest memory access leaves to its slow path: the block's state must be in
// cpu_state only when the access may fault, which is only on the slow path. The fast path
// keeps the dirty registers dirty in their host registers (the routines keep all of them).
struct codegen_reg_deferred_t {
    int count;
    int host[CODEGEN_HOST_REGS];
    ir_reg_t reg[CODEGEN_HOST_REGS];
    codegen_reg_held_t held; // the held immediates, stored with them
};
// Before a memory uop: writes back and frees the XMM registers as codegen_reg_flush does and
// lists the dirty integer registers and the held immediates into d instead of writing them. False (nothing listed,
// everything written back) when a dirty integer register has a home the list cannot store.
bool codegen_reg_flush_deferred(ir_data_t *ir, codeblock_t *block, codegen_reg_deferred_t *d);
// After the uop's destination got its host register: drops the entries whose host register
// now holds another IR register (evicted, written back and loaded again), whose content is no
// longer the listed value. A register now holding the next version of its IR register keeps
// the listed value until the handler writes it behind the access.
void codegen_reg_deferred_recheck(codegen_reg_deferred_t *d);
// The list of the memory uop being compiled, taken by codegen_backend_mem_access.
extern codegen_reg_deferred_t codegen_reg_pending;
// Emits the stores of a list at the current position; the allocator state is not changed.
void codegen_reg_store_deferred(codeblock_t *block, const codegen_reg_deferred_t &d);
