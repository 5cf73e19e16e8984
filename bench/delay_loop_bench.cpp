// A delay loop on the time-stamp counter, the shape of the Linux kernel's (a counter in memory
// decremented and incremented around PAUSE, RDTSC, the difference with the first read compared
// with the delay): it runs for a fixed emulated time, so its host cost per emulated second is what
// one pass costs. Through the recompiler with RDTSC and PAUSE compiled inline (1) and left to their
// handler calls (0).
#include "recompiler_bench.h"

#include "codegen/codegen_ops.h"
#include "cpu/x86_ops.h"

namespace {
// CS = 1000h; DS = ES = 3000h; SS = 2000h.
const uint8_t delay_loop[] = {
    0xBD, 0x00, 0x80,                   //       mov bp,8000h
    0x0F, 0x31,                         // start: rdtsc
    0x66, 0x89, 0x46, 0xE0,             //       mov [bp-20h],eax
    0x66, 0x89, 0x56, 0xE4,             //       mov [bp-1Ch],edx
    0xFF, 0x0E, 0x00, 0x01,             // wait: dec word [100h]
    0xF3, 0x90,                         //       pause
    0xFF, 0x06, 0x00, 0x01,             //       inc word [100h]
    0x0F, 0x31,                         //       rdtsc
    0x67, 0x8D, 0x76, 0x00,             //       lea si,[esi+0]
    0x66, 0x89, 0x46, 0xD8,             //       mov [bp-28h],eax
    0x66, 0x89, 0x56, 0xDC,             //       mov [bp-24h],edx
    0x66, 0x2B, 0x46, 0xE0,             //       sub eax,[bp-20h]
    0x66, 0x1B, 0x56, 0xE4,             //       sbb edx,[bp-1Ch]
    0x66, 0x3D, 0x00, 0x00, 0x01, 0x00, //       cmp eax,10000h
    0x72, 0xD8,                         //       jb wait
    0xEB, 0xCC,                         //       jmp start
};
static_assert(sizeof(delay_loop) == 0x37);

void BM_DelayLoopOnTheTimeStampCounter(benchmark::State &state)
{
    const bool inline_ = state.range(0) != 0;
    recompiler_bench::machine(delay_loop, sizeof(delay_loop));
    x86_setopcodes(ops_386, ops_pentium2_0f, dynarec_ops_386, dynarec_ops_pentium2_0f);
    const uint32_t features = cpu_features;
    cpu_features |= CPU_FEATURE_RDTSC;
    for (int slot : {0x031, 0x131})
        recomp_slot_to_handler[1][slot] = !inline_;
    for (int slot : {0x090, 0x190})
        recomp_slot_to_handler[0][slot] = !inline_;
    recompiler_bench::start_cpu(true);
    recompiler_bench::run(state, true);
    for (int slot : {0x031, 0x131})
        recomp_slot_to_handler[1][slot] = false;
    for (int slot : {0x090, 0x190})
        recomp_slot_to_handler[0][slot] = false;
    cpu_features = features;
}

} // namespace

BENCHMARK(BM_DelayLoopOnTheTimeStampCounter)->Arg(0)->Arg(1)->ArgName("inline")->Unit(benchmark::kMillisecond);
