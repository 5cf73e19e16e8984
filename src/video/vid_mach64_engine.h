#pragma once
// The Mach64 drawing engine: fills and blits with source, pattern and host data, Bresenham
// lines, polygon outlines, colour compare, mixes, scissors, 24-bit colour rotation and context
// loads. Register writes (block 0 offsets 100h-3FFh) are queued and run by the card's worker.
#include <cstdint>

struct mach64_t;
struct fifo_entry_t;

// Emulation thread: queue one engine register write of 1, 2 or 4 bytes at block 0 offset addr.
void mach64_queue(mach64_t *mach64, uint32_t addr, uint32_t val, uint32_t type);
// Emulation thread: an engine register byte read (drains the queue first except for FIFO_STAT
// and GUI_STAT).
uint8_t mach64_accel_readb(mach64_t *mach64, uint32_t addr);
// Emulation thread: blocks until every queued write has been executed.
void mach64_wait_fifo_idle(mach64_t *mach64);

// Worker side.
void mach64_fifo_thread(mach64_t *mach64);
void mach64_process_entry(mach64_t *mach64, const fifo_entry_t &e);
void mach64_accel_write_fifo(mach64_t *mach64, uint32_t addr, uint8_t val);
void mach64_start_fill(mach64_t *mach64);
void mach64_start_line(mach64_t *mach64);
// Runs the current operation on count bits of host data (count -1: no host data, to the end).
void mach64_blit(uint32_t cpu_dat, int count, mach64_t *mach64);
void mach64_load_context(mach64_t *mach64);
