#pragma once
// Shared by the recompiler benchmarks: a guest loop on a small 386 machine, run interpreted or
// through the recompiler and counted in guest instructions per host second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "codegen/codegen.h"
#include "core/mem.h"
#include "cpu/386.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"
#include "cpu/cpu_vectors.h"
#include "cpu/x86.h"
#include "cpu/x86_regs.h"
#include "cpu/x86seg.h"
#include "support/real_mode_cpu.h"

namespace recompiler_bench {

constexpr uint32_t RAM_BYTES = 0x200000;

// A fresh 2 MB machine (installed each time: another benchmark may have its own) with code at
// 1000:0000; the caller's data goes into the returned RAM before the CPU starts.
inline uint8_t *machine(const uint8_t *code, size_t size)
{
    static std::unique_ptr<uint8_t[]> ram_buf;
    static bool codegen_ready = false;
    if (!ram_buf)
        ram_buf = std::make_unique<uint8_t[]>(RAM_BYTES);
    cpu_vectors_286_machine(ram_buf.get(), RAM_BYTES);
    if (!codegen_ready) {
        codegen_init();
        codegen_ready = true;
    }
    std::memset(ram_buf.get(), 0, RAM_BYTES);
    std::memcpy(&ram_buf[0x10000], code, size);
    return ram_buf.get();
}

// The CPU at the loop's start in real mode, after the caller installed its handler tables:
// CS = 1000h, SS = 2000h, DS = ES = 3000h, SP = FFFEh, the 486 cycle model, an empty block cache.
inline void start_cpu(bool dynarec)
{
    is386 = 1;
    codegen_timing_set(&codegen_timing_486);
    codegen_reset();
    cpu_use_dynarec = dynarec ? 1 : 0;
    cpu_state.CR0 = 0;
    tavo_test::real_mode_start(0x1000, 0x2000, 0x3000, 0x3000, 0xFFFE);
    cycles_main = 0;
    pccache = 0xFFFFFFFF;
}

// Runs 10 ms slices of a 25 MHz 386 per iteration and reports guest MIPS and blocks compiled.
inline void run(benchmark::State &state, bool dynarec)
{
    constexpr int slice = 25000000 / 100;
    int64_t instructions = 0;
    for (auto _ : state) {
        const int ins_before = ins, recomp_before = cpu_state.recomp_ins;
        if (dynarec)
            exec386_dynarec(slice);
        else
            exec386(slice);
        instructions += int64_t(ins - ins_before) + int64_t(cpu_state.recomp_ins - recomp_before);
    }
    benchmark::DoNotOptimize(cpu_state.regs[0].l);
    state.counters["guest_MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
    state.counters["blocks_compiled"] = double(codegen_stats.blocks_compiled);
    cpu_use_dynarec = 0;
}

} // namespace recompiler_bench
