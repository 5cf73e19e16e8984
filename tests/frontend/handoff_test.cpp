// Audio rings and frame copy of the frontend hand-off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/nvr.h"
#include "core/plat.h"
#include "core/timer.h"
#include "frontend/libretro.h"
#include "sound/sound.h"
#include "video/video.h"

namespace {

// Checks what the frontend passes to the host: sound blocks queued in a ring and drained as 16-bit
// stereo, rectangles copied from the emulated screen into the frame buffer, and the number of 10
// ms slices run per video frame. The code under test works through globals such as lr_ring_w,
// lr_ring_r, lr_frame and buffer32, so the audio and blit fixtures call retro_init and then put
// the ones they rely on into a known state. The slice test has no fixture and sets its own
// counters.
class AudioRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        retro_init(); // creates the mutexes
        lr_audio_clear();
    }
    // One output block of n frames, all with the same left/right samples.
    void give(int n, int32_t l, int32_t r)
    {
        std::vector<int32_t> buf(2 * n);
        for (int i = 0; i < n; i++) {
            buf[2 * i] = l;
            buf[2 * i + 1] = r;
        }
        // givealbuffer gets only a pointer, so the block length travels in this global; it counts
        // stereo frames, half the number of samples.
        sound_buf_len_al = n;
        givealbuffer(buf.data());
    }
    std::vector<int16_t> drain_buf = std::vector<int16_t>(2 * LR_RING_FRAMES);
    uint32_t drain() { return lr_audio_drain(reinterpret_cast<int16_t(*)[2]>(drain_buf.data())); }
};

TEST_F(AudioRing, ClampsToSixteenBits)
{
    struct {
        int32_t in;
        int16_t out;
    } cases[] = {{0, 0},          {1234, 1234},     {-1234, -1234}, {32767, 32767}, {32768, 32767},
                 {40000, 32767},  {-32768, -32768}, {-32769, -32768}, {-40000, -32768}};
    for (const auto &c : cases) {
        give(1, c.in, -c.in);
        ASSERT_EQ(drain(), 1u);
        EXPECT_EQ(drain_buf[0], c.out) << c.in;
        // The negation is done in int, so -(-32768) is 32768 and has to be clamped to 32767; a
        // bare cast to int16_t would give -32768.
        int16_t neg = -c.in >= 32767 ? 32767 : -c.in <= -32768 ? -32768 : (int16_t)-c.in;
        EXPECT_EQ(drain_buf[1], neg) << -c.in;
    }
}

TEST_F(AudioRing, OverflowDropsOldestFrames)
{
    // 100,000 frames numbered 0..99,999 in the left channel (as 16-bit values).
    sound_buf_len_al = 1000;
    std::vector<int32_t> buf(2000);
    for (int block = 0; block < 100; block++) {
        for (int i = 0; i < 1000; i++) {
            buf[2 * i] = (int16_t)(block * 1000 + i);
            buf[2 * i + 1] = 0;
        }
        givealbuffer(buf.data());
    }
    EXPECT_EQ(lr_ring_w - lr_ring_r, LR_RING_FRAMES);
    ASSERT_EQ(drain(), LR_RING_FRAMES);
    // The ring keeps the newest 96,000 of 100,000 frames, so the first one left is number 4000; a
    // change of LR_RING_FRAMES moves that number. Frame numbers wrap alike on both sides: 99,999
    // is stored as -31,073.
    for (uint32_t i = 0; i < LR_RING_FRAMES; i += 997)
        EXPECT_EQ(drain_buf[2 * i], (int16_t)(4000 + i)) << i;
    EXPECT_EQ(drain_buf[2 * (LR_RING_FRAMES - 1)], (int16_t)99999);
    EXPECT_EQ(drain(), 0u);
}

class Blit : public ::testing::Test {
protected:
    void SetUp() override
    {
        retro_init();
        saved = buffer32;
        src = create_bitmap(64, 32);
        // Each pixel holds its own position, row in the high half and column in the low, so a copy
        // shows where it came from: row 3, column 5 is 0x00030005.
        for (int y = 0; y < src->h; y++)
            for (int x = 0; x < src->w; x++)
                src->line[y][x] = (uint32_t)(y << 16 | x);
        buffer32 = src;
        lr_frame_w = 640;
        lr_frame_h = 480;
        lr_frame_new = 0;
        std::fill(lr_frame, lr_frame + 64 * 64, 0xdeadbeefu);
    }
    void TearDown() override
    {
        // The global is put back before the bitmap is destroyed, so buffer32 is not left pointing
        // at freed memory.
        buffer32 = saved;
        destroy_bitmap(src);
    }
    uint32_t at(int row, int col, int w) const { return lr_frame[row * w + col]; }
    bitmap_t *saved = nullptr;
    bitmap_t *src = nullptr;
};

TEST_F(Blit, RejectsSizesOutOfRange)
{
    struct {
        int w, h;
    } cases[] = {{0, 10}, {-1, 10}, {2049, 10}, {10, 0}, {10, 1537}};
    for (const auto &c : cases) {
        lr_blit_memtoscreen(0, 0, 0, c.h, c.w, c.h);
        EXPECT_EQ(lr_frame_w, 640);
        EXPECT_EQ(lr_frame_h, 480);
        EXPECT_EQ(lr_frame_new, 0);
        EXPECT_EQ(lr_frame[0], 0xdeadbeefu);
    }
}

TEST_F(Blit, CopiesOnlyRowsInsideTheSource)
{
    struct {
        const char *what;
        int x, y, y1, y2, w, h;
        int first_row, last_row; // destination rows expected to be copied (inclusive)
    } cases[] = {
        {"whole", 0, 0, 0, 16, 16, 16, 0, 15},
        {"negative y1", 0, 0, -3, 8, 16, 8, 0, 7},
        {"y2 beyond h", 0, 0, 0, 40, 16, 8, 0, 7},
        {"display starting at row 3", 0, 3, 0, 8, 16, 8, 0, 7},
        {"source rows below buffer", 0, 28, 0, 8, 16, 8, 0, 3},
        {"source rows above buffer", 0, -2, 0, 8, 16, 8, 2, 7},
    };
    for (const auto &c : cases) {
        std::fill(lr_frame, lr_frame + 64 * 64, 0xdeadbeefu);
        lr_blit_memtoscreen(c.x, c.y, c.y1, c.y2, c.w, c.h);
        EXPECT_EQ(lr_frame_w, c.w) << c.what;
        EXPECT_EQ(lr_frame_h, c.h) << c.what;
        EXPECT_EQ(lr_frame_new, 1) << c.what;
        for (int row = 0; row < c.h; row++) {
            bool copied = row >= c.first_row && row <= c.last_row;
            // Destination row r comes from source row y + r. With y = 28 only source rows 28 to 31
            // exist, so rows 0 to 3 are copied; with y = -2 the copy starts at row 2. Other rows
            // keep the filler.
            uint32_t expect = copied ? (uint32_t)((c.y + row) << 16 | (c.x + 5)) : 0xdeadbeefu;
            EXPECT_EQ(at(row, 5, c.w), expect) << c.what << " row " << row;
        }
    }
}

TEST_F(Blit, ColumnsBeyondTheSourceRowAreNotRead)
{
    // The source is 64 pixels wide: columns 60.. of a 16-wide rectangle at x = 56 lie outside.
    lr_blit_memtoscreen(56, 0, 0, 2, 16, 2);
    EXPECT_EQ(at(0, 0, 16), 56u);
    EXPECT_EQ(at(0, 7, 16), 63u);
    EXPECT_EQ(at(0, 8, 16), 0xdeadbeefu);
    EXPECT_EQ(at(1, 7, 16), (1u << 16) | 63u);
}

// The slice scheduler; runpc itself runs nothing here (no machine is built).
TEST(FrameLoop, SlicesPerFrameAndStops)
{
    lr_machine_ok = 1;
    lr_ms_acc = 0;
    lr_runs = 0;
    nvr_dosave = 0;
    fatal_clear();
    uint64_t t0 = lr_time_us;
    // A 60th of a second is about 16.7 ms and only whole slices run: 16.7 gives one, the 6.7 left
    // over makes 23.3 and gives two, then 20 gives two. Three frames make 5 slices, so 60 make
    // 100.
    const uint64_t pattern[] = {1, 2, 2, 1, 2, 2};
    for (uint64_t slices : pattern) {
        uint64_t before = lr_time_us;
        lr_run_slices();
        EXPECT_EQ(lr_time_us - before, slices * 10000);
    }
    for (int f = 6; f < 60; f++)
        lr_run_slices();
    EXPECT_EQ(lr_time_us - t0, 1000000u);
    EXPECT_EQ(lr_runs, 0); // the 100th slice ran the once-a-second step

    // No machine, or a machine stopped by fatal(): emulated time stands still.
    uint64_t t1 = lr_time_us;
    lr_machine_ok = 0;
    lr_run_slices();
    EXPECT_EQ(lr_time_us, t1);
    lr_machine_ok = 1;
    tavo_fatal_stopped = 1;
    lr_run_slices();
    EXPECT_EQ(lr_time_us, t1);
    fatal_clear();
    // With no remainder carried over, the next frame runs one slice, as the first of the pattern
    // did.
    lr_ms_acc = 0;
    lr_run_slices();
    EXPECT_EQ(lr_time_us, t1 + 10000);
    lr_machine_ok = 0;
}

} // namespace
