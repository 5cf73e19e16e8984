#pragma once
// The host side of the graphics controller's communication area, as a guest driver uses it:
// commands into the input ring, results and errors out of the output and error rings, and
// emulated time run until the command thread has nothing left to do.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "support/fixture.h"
#include "video/vid_pgc.h"

namespace pgc_test {

constexpr uint32_t COMM = 0xC6000;

// Runs emulated time in 600 us steps until the command thread is idle.
inline bool settle(pgc_t *pgc, int max_steps = 200)
{
    for (int i = 0; i < max_steps; i++) {
        tavo_test::fixture_run_usec(600);
        if (pgc_wait_idle(pgc))
            return true;
    }
    return false;
}

// Bytes into the input ring, published in chunks that leave the ring one short of full.
inline void send_bytes(pgc_t *pgc, const std::vector<uint8_t> &bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t wp = readmembl(COMM + PGC_IN_WRITE);
        int room = 0;
        while (i < bytes.size() && (uint8_t)(wp + 1) != readmembl(COMM + PGC_IN_READ) && room < 200) {
            writemembl(COMM + PGC_IN_RING + wp, bytes[i++]);
            wp++;
            room++;
        }
        if (room)
            writemembl(COMM + PGC_IN_WRITE, wp);
        ASSERT_TRUE(settle(pgc));
    }
}

inline void send(pgc_t *pgc, const std::string &text)
{
    send_bytes(pgc, std::vector<uint8_t>(text.begin(), text.end()));
}

// Everything in a ring (output: 0x100, error: 0x200), emptying it.
inline std::vector<uint8_t> drain_ring(pgc_t *pgc, int ring)
{
    const int wr = 0x300 + (ring >> 7), rd = wr + 1;
    std::vector<uint8_t> out;
    uint8_t rp = readmembl(COMM + rd);
    const uint8_t wp = readmembl(COMM + wr);
    while (rp != wp)
        out.push_back(readmembl(COMM + ring + rp++));
    writemembl(COMM + rd, rp);
    return out;
}

inline std::string results(pgc_t *pgc)
{
    auto v = drain_ring(pgc, PGC_OUT_RING);
    return std::string(v.begin(), v.end());
}

inline std::string errors(pgc_t *pgc)
{
    auto v = drain_ring(pgc, PGC_ERR_RING);
    return std::string(v.begin(), v.end());
}

// A frame-buffer pixel in raster coordinates (y from the bottom).
inline uint8_t pixel(const pgc_t *pgc, int x, int y) { return pgc->vram[x + pgc->maxw * (pgc->maxh - 1 - y)]; }

inline int count_pixels(const pgc_t *pgc)
{
    int n = 0;
    for (uint32_t i = 0; i < pgc->maxw * pgc->maxh; i++)
        n += pgc->vram[i] != 0;
    return n;
}

} // namespace pgc_test
