// What the processor answers about itself: CPUID leaves, the model-specific registers
// behind RDMSR/WRMSR, and the Cyrix configuration registers behind ports 22h/23h, all by
// the class of the selected CPU row. (cyrix_read/cyrix_write are declared in cpu/cpu.h.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"

// Leaf in EAX; results in EAX, EBX, ECX, EDX (registers a leaf does not name are kept).
void cpu_CPUID();
// MSR number in ECX; EDX:EAX the value. Nothing faults; unknown MSRs read 0 (the 6x86
// family leaves EDX:EAX unchanged) and ignore writes.
void cpu_RDMSR();
void cpu_WRMSR();

// Save-state hooks: the 32-byte MSR block, and the seven configuration registers with the
// index latch.
void *cpu_state_msr(size_t *size_out);
void cpu_state_cyrix(uint8_t ***regs_out, int **addr_out);
