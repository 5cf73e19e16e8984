// System management mode: SMI latch, entry with the Intel-style state map at SMBASE or
// the Cyrix header below the top of ARR3, and RSM; the descriptor images the Cyrix SMM
// instructions (SVDC, RSDC, ...) share.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// Cyrix address regions and the SMM header address. The configuration registers write
// arr[3] (the SMM region) and clear smhr bit 0 (valid) on every ARR3 write; SMM entry
// recomputes smhr from arr[3] while that bit is clear. Saved raw (136 bytes).
struct cyrix_state_t {
    struct {
        uint32_t base;
        uint64_t size;
    } arr[8];
    uint32_t smhr;
};
static_assert(sizeof(cyrix_state_t) == 136);
extern cyrix_state_t cyrix;

// Latches an SMI (chipset APM and power-management ports).
void x86_smi_trigger();
// Entry; the loops call it after an instruction while smi_pending is set (clearing it first).
void x86_smi_enter();
// RSM; the handler calls it only while cpu_cur_status has CPU_STATUS_SMM.
void x86_smi_leave();

// Other names for the two transitions.
inline void enter_smm() { x86_smi_enter(); }
inline void leave_smm() { x86_smi_leave(); }

// The 12-byte descriptor cache record of the Intel-style map.
void smi_write_descriptor_cache(uint32_t addr, x86seg_t *seg);
void smi_load_descriptor_cache(uint32_t addr, x86seg_t *seg);
// The 8-byte Cyrix descriptor image (selector word read back from addr + 8).
void cyrix_write_seg_descriptor(uint32_t addr, x86seg_t *seg);
void cyrix_load_seg_descriptor(uint32_t addr, x86seg_t *seg);
