#pragma once
// The machine the display benchmarks draw on: ports, 640 KB of RAM, timers and the video
// layer, with the blit hand-off copying each frame as the frontend layer does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/timer.h"
#include "video/video.h"

namespace bench_video {

inline std::vector<uint32_t> frame(2048 * 1536);

// As the frontend layer's copy: rows into a packed frame, then the bitmap is free.
inline void copy_frame(int x, int y, int y1, int y2, int w, int h)
{
    for (int i = y1; i < y2 && i < h; i++)
        if (y + i >= 0 && y + i < buffer32->h)
            memcpy(&frame[(size_t)i * w], buffer32->line[y + i] + x, (size_t)w * 4);
    video_blit_complete();
}

// Builds the machine afresh (no card yet).
inline void start()
{
    timer_reset();
    io_init();
    mem_size = 640;
    mem_init();
    mem_alloc();
    initvideo(); // installs the video timing update that setpitclock runs
    setpitclock(14318184.0f);
    device_init();
    video_blit_memtoscreen_func = copy_frame;
}

} // namespace bench_video
