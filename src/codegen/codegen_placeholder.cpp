// Placeholder of the recompiler: no code arena and no blocks, the cycle models without
// operations. The recompiler issue replaces this file.
#include "codegen/codegen.h"

int codegen_in_recompile;
int codegen_flags_changed;
uint32_t recomp_page = 0xffffffffu;
int codegen_flat_ds, codegen_flat_ss;

const codegen_timing_t codegen_timing_486{}, codegen_timing_winchip{}, codegen_timing_winchip2{},
    codegen_timing_pentium{}, codegen_timing_686{}, codegen_timing_k6{}, codegen_timing_p6{},
    codegen_timing_cyrixiii{};

namespace {
const codegen_timing_t *codegen_timing_current;
}

void codegen_timing_set(const codegen_timing_t *timing)
{
    codegen_timing_current = timing;
}

void codegen_init() {}
void codegen_close() {}
void codegen_flush() {}
void codegen_reset() {}

void codegen_set_rounding_mode(int) {}
