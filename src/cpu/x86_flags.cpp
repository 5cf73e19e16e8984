// Lazy-flag entry points for callers outside the handler units.
#include "cpu/x86_flags.h"

void cpu_386_flags_rebuild() { flags_rebuild(); }

// FLAGS was written as a whole: its arithmetic bits are current again.
void cpu_386_flags_extract() { cpu_state.flags_op = FLAGS_STORED; }
