// The 386 CPU loop on a compute-bound guest loop (arithmetic, memory operands, a string move,
// jumps), interpreted and through the recompiler: guest instructions per host second.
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
#include "cpu/x86_ops.h"
#include "cpu/x86_regs.h"
#include "cpu/x86seg.h"

namespace {

constexpr uint32_t RAM_BYTES = 0x200000;

// CS = 1000h; DS = ES = 3000h; SS = 2000h.
const uint8_t guest_loop[] = {
    0x66, 0xB9, 0x64, 0x00, 0x00, 0x00, //       mov ecx,100
    0xBE, 0x00, 0x00,                   //       mov si,0
    0x66, 0x03, 0x04,                   // inner: add eax,[si]
    0x13, 0x5C, 0x04,                   //       adc bx,[si+4]
    0x66, 0x31, 0xC2,                   //       xor edx,eax
    0x83, 0xC6, 0x02,                   //       add si,2
    0x89, 0x45, 0x04,                   //       mov [di+4],ax
    0x66, 0xD1, 0xE2,                   //       shl edx,1
    0x67, 0xE2, 0xEB,                   //       loop inner (ECX)
    0xBE, 0x00, 0x00,                   //       mov si,0
    0xBF, 0x00, 0x02,                   //       mov di,200h
    0xB9, 0x20, 0x00,                   //       mov cx,32
    0xFC,                               //       cld
    0xF3, 0xA5,                         //       rep movsw
    0x33, 0xFF,                         //       xor di,di
    0xEB, 0xD2,                         //       jmp start
};
static_assert(sizeof(guest_loop) == 46);

void BM_Cpu386GuestLoop(benchmark::State &state)
{
    const bool dynarec = state.range(0) != 0;
    static std::unique_ptr<uint8_t[]> ram_buf;
    if (!ram_buf) {
        ram_buf = std::make_unique<uint8_t[]>(RAM_BYTES);
        cpu_vectors_286_machine(ram_buf.get(), RAM_BYTES);
        codegen_init();
    }
    std::memset(ram_buf.get(), 0, RAM_BYTES);
    std::memcpy(&ram_buf[0x10000], guest_loop, sizeof(guest_loop));
    x86_setopcodes(ops_386, ops_386_0f, dynarec_ops_386, dynarec_ops_386_0f);
    is386 = 1;
    codegen_timing_set(&codegen_timing_486);
    codegen_reset();
    cpu_use_dynarec = dynarec ? 1 : 0;

    for (auto &r : cpu_state.regs)
        r.l = 0;
    loadcs(0x1000);
    loadseg(0x2000, &cpu_state.seg_ss);
    loadseg(0x3000, &cpu_state.seg_ds);
    loadseg(0x3000, &cpu_state.seg_es);
    SP = 0xFFFE;
    cpu_state.pc = 0;
    cpu_state.flags = 2;
    cpu_state.cycles = 0;
    cycles_main = 0;
    pccache = 0xFFFFFFFF;

    constexpr int slice = 25000000 / 100; // one 10 ms slice of a 25 MHz 386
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

} // namespace

BENCHMARK(BM_Cpu386GuestLoop)->Arg(0)->Arg(1)->ArgName("recompiler")->Unit(benchmark::kMillisecond);
