// VGA: whole frames through the scanline timer, the renderers and the blit hand-off, each frame
// drawn in full (as when the guest rewrites the screen every frame), and the CPU's byte writes
// into a chained 256-colour window.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/timer.h"
#include "video/vid_vga.h"
#include "video/video.h"
#include "../tests/video/vga_modes.h"
#include "bench_video.h"

namespace {

vga_t *start_vga()
{
    bench_video::start();
    device_close_all();
    return static_cast<vga_t *>(device_add(&vga_device));
}

// Polls the line timer until the card has handed over one more frame.
void run_frame(svga_t *svga)
{
    const int target = svga->frame_count + 1;
    while (svga->frame_count < target)
        svga_poll(svga);
}

void BM_VgaText80x25(benchmark::State &st)
{
    vga_t *vga = start_vga();
    svga_t *svga = &vga->svga;
    vga_test::set_mode(vga_test::mode03);
    for (int g = 0; g < 256; g++)
        for (int r = 0; r < 16; r++)
            svga->vram[g * 128 + 2 + r * 4] = (uint8_t)(g * 7 + r * 13);
    for (int i = 0; i < 2000; i++) {
        svga->vram[i * 8] = (uint8_t)(0x20 + i % 95);
        svga->vram[i * 8 + 1] = (uint8_t)(i * 7);
    }
    run_frame(svga);
    for (auto _ : st) {
        svga->redraw_count = changeframecount;
        run_frame(svga);
    }
    video_wait_for_blit();
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
    device_close_all();
}

void BM_VgaMode13h(benchmark::State &st)
{
    vga_t *vga = start_vga();
    svga_t *svga = &vga->svga;
    vga_test::set_mode(vga_test::mode13);
    for (int i = 0; i < 64000; i++)
        svga_write(0xA0000 + (uint32_t)i, (uint8_t)(i * 3), svga);
    run_frame(svga);
    for (auto _ : st) {
        memset(svga->changed_pages, changeframecount, SVGA_CHANGED_PAGES);
        run_frame(svga);
    }
    video_wait_for_blit();
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
    device_close_all();
}

void BM_VgaMode13hCpuFill(benchmark::State &st)
{
    vga_t *vga = start_vga();
    svga_t *svga = &vga->svga;
    vga_test::set_mode(vga_test::mode13);
    uint8_t v = 0;
    for (auto _ : st) {
        for (uint32_t i = 0; i < 64000; i++)
            svga_write(0xA0000 + i, v, svga);
        v++;
    }
    st.counters["bytes/s"] = benchmark::Counter((double)st.iterations() * 64000, benchmark::Counter::kIsRate);
    device_close_all();
}

} // namespace

BENCHMARK(BM_VgaText80x25)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VgaMode13h)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VgaMode13hCpuFill)->Unit(benchmark::kMicrosecond)->UseRealTime();
