#pragma once
// Names of the generated code for host profilers: with TAVO_PERF_MAP set, "start size name"
// lines in /tmp/perf-<pid>.map for the shared routines and every compiled block; with
// TAVO_PERF_MAP=2 also each block's host and guest bytes in /tmp/perf-<pid>.jit (see
// bench/jit_dump.py). Off, the only cost is one test per compiled block.
#include <cstdint>

struct codeblock_t;

extern bool codegen_perfmap_on;

// Reads TAVO_PERF_MAP once; names the shared routines in the chain of block 0.
void codegen_perfmap_routines(codeblock_t *block0, const void *const *addrs, const char *const *names,
                              int count);
// Names the units of a block just compiled; last/last_size are the unit and length written last.
void codegen_perfmap_block(const codeblock_t *block, const uint8_t *last, int last_size, uint32_t guest_end);
