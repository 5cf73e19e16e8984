// The 386 CPU loop on a compute-bound guest loop (arithmetic, memory operands, a string move,
// jumps), interpreted and through the recompiler: guest instructions per host second.
#include "recompiler_bench.h"

#include "cpu/x86_ops.h"

namespace {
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
    recompiler_bench::machine(guest_loop, sizeof(guest_loop));
    x86_setopcodes(ops_386, ops_386_0f, dynarec_ops_386, dynarec_ops_386_0f);
    recompiler_bench::start_cpu(dynarec);
    recompiler_bench::run(state, dynarec);
}

} // namespace

BENCHMARK(BM_Cpu386GuestLoop)->Arg(0)->Arg(1)->ArgName("recompiler")->Unit(benchmark::kMillisecond);
