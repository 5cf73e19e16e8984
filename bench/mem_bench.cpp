// Guest memory and port dispatch: cached accesses, a cache refill, a handled port.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/cpu.h"

namespace {

// A machine with 16 MB of RAM, paging off, caches warmed over a 4 KB window.
struct MemSetup {
    MemSetup() {
        mem_size = 16384;
        std::memset(&cpu_state, 0, sizeof(cpu_state));
        mem_init();
        mem_alloc();
        rammask = 0xFFFFFFFF;
        resetreadlookup();
        // One read and one write, since the two directions are looked up separately; both land in
        // the 4 KB page that the hit benchmarks stay inside.
        readmembl(0x100000);
        writemembl(0x100000, 0);
    }
};

// The static local builds the machine on the first call only, so later benchmarks share its RAM
// and lookup state.
void setup() { static MemSetup s; }

constexpr uint32_t BASE = 0x100000;

// The step of 7 is odd, so the masked offset visits all 4096 bytes of the page before it repeats.
void BM_ReadByte(benchmark::State &st) {
    setup();
    uint32_t a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(readmembl(BASE + (a & 0xFFF)));
        a += 7;
    }
}
void BM_ReadWord(benchmark::State &st) {
    setup();
    uint32_t a = 0;
    for (auto _ : st) {
        // Offsets stay even and end at 0xFFE, so no word crosses the page: after 0xFFC, a becomes
        // 0x1002 and wraps to offset 2.
        benchmark::DoNotOptimize(readmemwl(BASE + (a & 0xFFE)));
        a += 6;
    }
}
void BM_ReadDword(benchmark::State &st) {
    setup();
    uint32_t a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(readmemll(BASE + (a & 0xFFC)));
        a += 12;
    }
}
void BM_WriteByte(benchmark::State &st) {
    setup();
    uint32_t a = 0;
    for (auto _ : st) {
        writemembl(BASE + (a & 0xFFF), uint8_t(a));
        a += 7;
    }
    benchmark::ClobberMemory();
}
void BM_WriteWord(benchmark::State &st) {
    setup();
    uint32_t a = 0;
    for (auto _ : st) {
        writememwl(BASE + (a & 0xFFE), uint16_t(a));
        a += 6;
    }
    benchmark::ClobberMemory();
}
void BM_WriteDword(benchmark::State &st) {
    setup();
    uint32_t a = 0;
    for (auto _ : st) {
        writememll(BASE + (a & 0xFFC), a);
        a += 12;
    }
    benchmark::ClobberMemory();
}
// Each read touches a new page of 512 in turn, so the 256-entry ring always misses:
// slow path, claim lookup, RAM handler, ring slot refill.
void BM_ReadMissRefill(benchmark::State &st) {
    setup();
    uint32_t pg = 0;
    for (auto _ : st) {
        // Pages run from 0x100000 to 0x2FF000, inside the 16 MB; pg = 512 starts again at the
        // first.
        benchmark::DoNotOptimize(readmembl(BASE + ((pg & 511) << 12)));
        pg++;
        // Refilled every pass so that cycles charged by the slow path cannot add up over a long
        // run.
        cpu_state.cycles = 1 << 30;
    }
}
void BM_WriteMissRefill(benchmark::State &st) {
    setup();
    uint32_t pg = 0;
    for (auto _ : st) {
        writemembl(BASE + ((pg & 511) << 12), uint8_t(pg));
        pg++;
        cpu_state.cycles = 1 << 30;
    }
}

uint8_t reg;
uint8_t dev_inb(uint16_t, void *p) { return *static_cast<uint8_t *>(p); }
void dev_outb(uint16_t, uint8_t v, void *p) { *static_cast<uint8_t *>(p) = v; }

void BM_PortInOut(benchmark::State &st) {
    io_init();
    io_sethandler(0x3C8, 1, dev_inb, nullptr, nullptr, dev_outb, nullptr, nullptr, &reg);
    uint8_t v = 0;
    for (auto _ : st) {
        // Each write sends the value just read plus one, so the two calls form a dependent chain;
        // v wraps from 255 to 0.
        outb(0x3C8, v);
        v = uint8_t(inb(0x3C8) + 1);
    }
    benchmark::DoNotOptimize(v);
}

} // namespace

BENCHMARK(BM_ReadByte);
BENCHMARK(BM_ReadWord);
BENCHMARK(BM_ReadDword);
BENCHMARK(BM_WriteByte);
BENCHMARK(BM_WriteWord);
BENCHMARK(BM_WriteDword);
// Registered after the hit benchmarks because these replace the slots warmed once in the setup.
BENCHMARK(BM_ReadMissRefill);
BENCHMARK(BM_WriteMissRefill);
BENCHMARK(BM_PortInOut);
