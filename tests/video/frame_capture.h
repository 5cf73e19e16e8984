#pragma once
// A frame-copy function for display tests: records what the blit thread hands over and the
// pixels of the rectangle, then frees buffer32 as the frontend layer does. Also the fixture of
// the cards tested on their own.
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/device.h"
#include "support/fixture.h"
#include "video/video.h"

namespace video_test {

struct Blit {
    int x = 0, y = 0, y1 = 0, y2 = 0, w = 0, h = 0;
    // w x h as the frontend frame shows it: rows outside y1 .. y2 - 1 are those of the last
    // frame of the same size (cards hand over only the rows they drew), 0 without one.
    std::vector<uint32_t> pixels;
    // A pixel; 0xDEADBEEF outside the frame (no frame yet).
    uint32_t at(int px, int py) const
    {
        if (px < 0 || py < 0 || px >= w || py >= h)
            return 0xDEADBEEF;
        return pixels[(size_t)py * w + px];
    }
};

inline std::mutex capture_mutex;
inline std::vector<Blit> captured;

inline void capture_blit(int x, int y, int y1, int y2, int w, int h)
{
    {
        std::lock_guard<std::mutex> lock(capture_mutex);
        Blit b{x, y, y1, y2, w, h, std::vector<uint32_t>((size_t)w * (h > 0 ? h : 0))};
        if (!captured.empty() && captured.back().w == w && captured.back().h == h)
            b.pixels = captured.back().pixels;
        for (int i = y1; i < y2 && i < h; i++) {
            int row = y + i;
            if (row < 0 || row >= buffer32->h)
                continue;
            for (int c = 0; c < w && x + c < buffer32->w; c++)
                b.pixels[(size_t)i * w + c] = buffer32->line[row][x + c] & 0xFFFFFF;
        }
        captured.push_back(std::move(b));
    }
    video_blit_complete();
}

// The last frame handed over, after the blit thread has finished with it.
inline Blit last_blit()
{
    video_wait_for_blit();
    std::lock_guard<std::mutex> lock(capture_mutex);
    return captured.empty() ? Blit{} : captured.back();
}

inline size_t blit_count()
{
    video_wait_for_blit();
    std::lock_guard<std::mutex> lock(capture_mutex);
    return captured.size();
}

inline void start_capture()
{
    initvideo();
    video_blit_memtoscreen_func = capture_blit;
    std::lock_guard<std::mutex> lock(capture_mutex);
    captured.clear();
}

inline void stop_capture()
{
    closevideo();
    video_blit_memtoscreen_func = nullptr;
}

// Runs emulated time in 500 us slices, at most max_slices of them, until counter (frames:
// drawn, or video_frames: handed over) has grown by n.
inline bool run_frames_on(const int &counter, int n, int max_slices)
{
    const int target = counter + n;
    for (int i = 0; i < max_slices && counter < target; i++)
        tavo_test::fixture_run_usec(500);
    return counter >= target;
}

// The fixture machine, XT-class, with the card of Device added and its frames captured.
template <class Card, const device_t &Device> class CardTest : public tavo_test::MachineTest {
protected:
    Card *card = nullptr;

    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.at = false;
        return o;
    }
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        device_init();
        start_capture();
        card = static_cast<Card *>(device_add(&Device));
        ASSERT_NE(card, nullptr);
        device_speed_changed();
    }
    void TearDown() override
    {
        device_close_all();
        stop_capture();
    }
    // Runs emulated time until n more frames have been drawn.
    static bool run_frames(int n) { return run_frames_on(frames, n, 5000); }
};

} // namespace video_test
