#pragma once
// Real-mode registers for tests and benchmarks that run a guest program from CS:0000.
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/x86_regs.h"

namespace tavo_test {

// General registers 0, the segments loaded, IP = 0, FLAGS = 0002h (interrupts off), no cycles
// owed. With CR0 = 0 on a 386-class CPU.
inline void real_mode_start(uint16_t cs, uint16_t ss, uint16_t ds, uint16_t es, uint16_t sp)
{
    for (auto &r : cpu_state.regs)
        r.l = 0;
    loadcs(cs);
    loadseg(ss, &cpu_state.seg_ss);
    loadseg(ds, &cpu_state.seg_ds);
    loadseg(es, &cpu_state.seg_es);
    SP = sp;
    cpu_state.pc = 0;
    cpu_state.flags = 2;
    cpu_state.cycles = 0;
}

} // namespace tavo_test
