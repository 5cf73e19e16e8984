// The 8088 loop at 4.77 MHz on a compute-bound guest loop (arithmetic, memory operands, a
// string move, jumps) with the bus and prefetch model on: emulated MHz per host second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"
#include "cpu/x86_regs.h"
#include "support/real_mode_cpu.h"

namespace {

// CS = 1000h; DS = ES = 3000h.
const uint8_t guest_loop[] = {
    0xB9, 0x64, 0x00, //       mov cx,100
    0xBE, 0x00, 0x00, //       mov si,0
    0x03, 0x04,       // inner: add ax,[si]
    0x13, 0x5C, 0x02, //       adc bx,[si+2]
    0x31, 0xC2,       //       xor dx,ax
    0x83, 0xC6, 0x02, //       add si,2
    0x89, 0x45, 0x04, //       mov [di+4],ax
    0xD1, 0xE2,       //       shl dx,1
    0xE2, 0xEF,       //       loop inner
    0xBE, 0x00, 0x00, //       mov si,0
    0xBF, 0x00, 0x02, //       mov di,200h
    0xB9, 0x20, 0x00, //       mov cx,32
    0xFC,             //       cld
    0xF3, 0xA5,       //       rep movsw
    0x33, 0xFF,       //       xor di,di
    0xEB, 0xD9,       //       jmp start
};

timer_entry_t pit_like_timer;
constexpr uint64_t PIT_PERIOD = (uint64_t)(65536 * 12) << 32; // 18.2 Hz in 14.318 MHz ticks

void pit_like_tick(void *)
{
    timer_advance_enable(&pit_like_timer, PIT_PERIOD);
}

void BM_Cpu808xGuestLoop(benchmark::State &state)
{
    auto ram_buf = std::make_unique<uint8_t[]>(0x100000);
    if (!readlookup2 || !writelookup2)
        mem_init();
    for (uint32_t page = 0; page < 0x100; page++)
        readlookup2[page] = writelookup2[page] = (uintptr_t)ram_buf.get();
    memcpy(&ram_buf[0x10000], guest_loop, sizeof(guest_loop));
    makeznptable();
    makemod1table();
    is8086 = 0;
    hasfpu = 0;
    memset(&pic, 0, sizeof(pic));
    pic.imr = 0xFF;
    xt_cpu_multi = 3ull << 32; // 14.318 MHz / 4.77 MHz
    timer_add(&pit_like_timer, pit_like_tick, nullptr, 0);
    timer_set_delay_enable(&pit_like_timer, PIT_PERIOD);

    tavo_test::real_mode_start(0x1000, 0x2000, 0x3000, 0x3000, 0xFFFE);
    x808x_reset_queue();

    constexpr int slice = 4772728 / 100; // one 10 ms slice
    int64_t emulated = 0;
    for (auto _ : state) {
        const int before = cpu_state.cycles;
        execx86(slice);
        emulated += slice + before - cpu_state.cycles;
    }
    benchmark::DoNotOptimize(AX);
    state.counters["emulated_MHz"] = benchmark::Counter((double)emulated / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter((double)emulated / 4772728.0, benchmark::Counter::kIsRate);
    timer_disable(&pit_like_timer);
    for (uint32_t page = 0; page < 0x100; page++)
        readlookup2[page] = writelookup2[page] = LOOKUP_INV;
}

} // namespace

BENCHMARK(BM_Cpu808xGuestLoop)->Unit(benchmark::kMillisecond);
