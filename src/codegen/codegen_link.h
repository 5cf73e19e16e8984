#pragma once
// Block linking: a compiled block goes on into the next compiled block without returning to
// the block loop. Every compiled block has a link entry that repeats, in host code, what the
// CPU loop and the block loop would test before running it (the events that end a run of
// blocks, the cycle budget, the lookup key, the page mapping, the dirty marks, the x87 TOP)
// and leaves to the loop when any of them asks for it; so running linked changes host speed,
// never what the guest sees.
//
// Exits find their successor through a small cache keyed by the linear start address: an
// exit whose target is known at translation time (a taken or fallen-through branch, a direct
// jump or call, the end of the block) reads a fixed slot; any other block end (returns,
// indirect jumps, handler calls) hashes the run-time CS:EIP. The block loop fills the slot of
// every compiled block it runs; a block's slot is emptied when its code goes away, and an
// empty slot holds the exit routine.
#include <cstdint>

#include "codegen/codegen_block.h"

constexpr int LINK_CACHE_SIZE = 4096;
constexpr uint32_t LINK_CACHE_MASK = LINK_CACHE_SIZE - 1;

struct codegen_link_slot_t {
    uint32_t pc;   // linear start of the block, FFFFFFFFh when empty
    uint32_t nr;   // its number, 0 when empty
    void *entry;   // its link entry; the exit routine when empty
};
static_assert(sizeof(codegen_link_slot_t) == 16);

extern codegen_link_slot_t codegen_link_cache[LINK_CACHE_SIZE];
// Link entry of each compiled block; null while the block has no code.
extern uint8_t *codegen_link_entry[BLOCK_SIZE];
// cpu_state.cycles when the cycles of the run so far were last added to the time-stamp
// counter: the loop adds them after each run, a link entry at each block it enters.
extern int32_t codegen_link_tsc_mark;
// Runs of compiled blocks entered through their link entry (statistics; each block counts its
// own, added here and to codegen_stats by codegen_stats_fold).
extern uint64_t codegen_link_runs;
// Off: the cache stays empty and every block returns to the loop (for comparisons).
extern bool codegen_link_enabled;
// Off: static exits always go through the cache slot, none is patched (for comparisons).
extern bool codegen_link_patch_enabled;
// Off: an entry that finds the cycle budget spent leaves to the loop, which takes the chunk
// boundary itself (for comparisons; read when a block is compiled).
extern bool codegen_link_cross_enabled;
// Static exits patched to jump straight to the block they reach (statistics).
extern uint64_t codegen_link_patches;
// Of those, the ones patched to the lean entry, past the page tests (statistics).
extern uint64_t codegen_link_lean_patches;

struct ir_data_t;
// Notes from the block's uops whether its code may change the CPU status, the translation or
// the fetch cache (before it is compiled): a block that may not reaches a successor on its own
// pages past the successor's tests of them.
void codegen_link_note_calls(codeblock_t *block, const ir_data_t *ir);

inline uint32_t codegen_link_slot(uint32_t pc) { return (pc ^ (pc >> 12)) & LINK_CACHE_MASK; }

// Empties the cache; the entries of all blocks are forgotten (their code goes with them).
void codegen_link_reset();
// Makes block reachable from the exits of compiled code (the loop is about to run it).
void codegen_link_insert(const codeblock_t *block);
// The block's code is about to be freed or rewritten: no exit may reach it any more, and the
// jumps patched into it and out of it go back to their slow paths.
void codegen_link_forget(const codeblock_t *block);
// Names block nr in the lookup hash's slot: the jumps patched into the block it replaces go
// back to their slow paths (a patched jump skips the hash test of the entry).
void codegen_link_set_hash(uint32_t slot, uint16_t nr);
// The slow path of the static exit site id: patches it to the fast entry of the block it
// reaches when that can be done (to its lean entry, past the page tests too, when the exiting
// block cannot change what they test), and returns where the exit goes on.
void *codegen_link_resolve(uint32_t id);

// Back end. The shared routines go into the back end's own unit at initialisation; the exits
// and the entry are written into a block while it is compiled.
void codegen_link_build_routines(codeblock_t *block0);
// An exit to the block at CS base + pc (registers written back, cpu_state.pc stored): it
// jumps to the entry in that address's slot of the cache, which leaves through the exit
// routine when the slot is empty or holds another block; nothing follows it. Its first
// instruction is a jmp rel32 that is patched to the fast (or lean) entry of that block, past the
// EIP, CS and hash tests, once the exit has reached it.
void codegen_link_emit_static_exit(codeblock_t *block, uint32_t pc);
// The same for the run-time CS:EIP.
void codegen_link_emit_dynamic_exit(codeblock_t *block);
// The block's link entry, written after its epilogue; body is where its prologue ended.
void codegen_link_emit_entry(codeblock_t *block, uint8_t *body);

// The uop target of a static exit: UOP_JMP with this pointer and the offset in imm_data.
extern uint8_t codegen_link_exit_tag;
// The offset the block goes on at after its last instruction, when translation knows it.
extern bool codegen_link_end_known;
extern uint32_t codegen_link_end_pc;
