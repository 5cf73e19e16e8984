// Display adapters: one whole frame through the scanline renderers and the blit hand-off.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/timer.h"
#include "video/vid_cga.h"
#include "video/vid_hercules.h"
#include "video/video.h"
#include "bench_video.h"

namespace {

// Each benchmark replaces the card left by the previous run, programs its mode through the I/O
// ports and fills video memory. One untimed frame then brings the card to a frame boundary, so a
// timed iteration covers the stretch from one delivered frame to the next. The machine underneath
// is started once and shared.
struct Machine {
    Machine() { bench_video::start(); }
};

// The local static starts the machine on the first call only, as the library may call a benchmark
// function several times while settling the iteration count.
void machine() { static Machine m; }

void crtc(uint16_t base, const uint8_t *regs)
{
    // The index must go out first: it selects the register that the write to base + 1 lands in.
    for (int r = 0; r < 16; r++) {
        outb(base, (uint8_t)r);
        outb((uint16_t)(base + 1), regs[r]);
    }
}

// Polls a card's scanline routine until it has delivered a frame.
template <typename Poll> void run_frame(Poll poll)
{
    int target = frames + 1;
    while (frames < target)
        poll();
}

void BM_CgaText80x25(benchmark::State &st)
{
    machine();
    device_close_all();
    cga_t *cga = static_cast<cga_t *>(device_add(&cga_device));
    // 32 rows of 8 scanlines plus 6 adjust lines make 262 lines a frame, 25 * 8 = 200 of them
    // visible.
    const uint8_t regs[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};
    // Video enable (bit 3) stays clear until the CRTC is loaded; 0x29 then sets it.
    outb(0x3D8, 0x21);
    crtc(0x3D4, regs);
    outb(0x3D8, 0x29);
    for (int i = 0; i < 4000; i += 2) {
        cga->vram[i] = (uint8_t)(0x20 + i % 95);
        cga->vram[i + 1] = (uint8_t)(i * 7);
    }
    run_frame([cga] { cga_poll(cga); });
    for (auto _ : st)
        run_frame([cga] { cga_poll(cga); });
    video_wait_for_blit();
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
}

void BM_CgaGraphics640x200(benchmark::State &st)
{
    machine();
    device_close_all();
    cga_t *cga = static_cast<cga_t *>(device_add(&cga_device));
    // 100 rows of 2 scanlines give 200 lines; 40 characters of 2 bytes give 640 one-bit pixels.
    const uint8_t regs[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};
    outb(0x3D8, 0x16);
    crtc(0x3D4, regs);
    outb(0x3D8, 0x1E);
    outb(0x3D9, 0x0F);
    for (int i = 0; i < CGA_VRAM_SIZE; i++)
        cga->vram[i] = (uint8_t)(i * 13);
    run_frame([cga] { cga_poll(cga); });
    for (auto _ : st)
        run_frame([cga] { cga_poll(cga); });
    video_wait_for_blit();
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
}

void BM_HerculesText80x25(benchmark::State &st)
{
    machine();
    device_close_all();
    hercules_t *h = static_cast<hercules_t *>(device_add(&hercules_device));
    const uint8_t regs[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C, 0, 0, 0, 0};
    crtc(0x3B4, regs);
    outb(0x3B8, 0x28);
    for (int i = 0; i < 4000; i += 2) {
        h->vram[i] = (uint8_t)(0x20 + i % 95);
        h->vram[i + 1] = (uint8_t)(i * 7);
    }
    run_frame([h] { hercules_poll(h); });
    for (auto _ : st)
        run_frame([h] { hercules_poll(h); });
    // Waits outside the timed loop, so finishing the last blit is not measured.
    video_wait_for_blit();
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_CgaText80x25)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CgaGraphics640x200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HerculesText80x25)->Unit(benchmark::kMicrosecond)->UseRealTime();
