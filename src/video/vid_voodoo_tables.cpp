// The Voodoo colour-format tables the pixel paths read, and the triangle and recompiled-block
// counters of the status line.
#include "video/vid_voodoo.h"

#include <atomic>
#include <cstdint>

// Indexed by the raw guest value, each entry being ARGB8888. They hold zeros until
// voodoo_make_colour_tables has run.
uint32_t rgb332[0x100], rgb565[0x10000], bgr565[0x10000], argb1555[0x10000], abgr1555[0x10000],
    rgba1555[0x10000], bgra1555[0x10000], argb4444[0x10000];
std::atomic<int> tris;
std::atomic<int> voodoo_recomp;

// Repeats the top bits at the bottom so that full scale stays full scale: 31 gives 255 and 16
// gives 132.
static inline uint32_t x5(uint32_t f) { return (f << 3) | (f >> 2); }
static inline uint32_t x6(uint32_t f) { return (f << 2) | (f >> 4); }
static inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

void voodoo_make_colour_tables()
{
    // Set only after every table is filled; later calls return at once.
    static bool made;
    if (made)
        return;
    for (uint32_t c = 0; c < 0x100; c++) {
        const uint32_t r = (c >> 5) & 7, g = (c >> 2) & 7, b = c & 3;
        // Scales three bits to eight: 7 gives 252 + 3 = 255 and 4 gives 146. Two-bit blue times 85
        // also ends at 255.
        rgb332[c] = argb(0xff, r * 36 + (r >> 1), g * 36 + (g >> 1), b * 85);
    }
    for (uint32_t c = 0; c < 0x10000; c++) {
        rgb565[c] = argb(0xff, x5(c >> 11), x6((c >> 5) & 0x3f), x5(c & 0x1f));
        bgr565[c] = argb(0xff, x5(c & 0x1f), x6((c >> 5) & 0x3f), x5(c >> 11));
        const uint32_t a1 = (c & 0x8000) ? 0xff : 0;
        argb1555[c] = argb(a1, x5((c >> 10) & 0x1f), x5((c >> 5) & 0x1f), x5(c & 0x1f));
        abgr1555[c] = argb(a1, x5(c & 0x1f), x5((c >> 5) & 0x1f), x5((c >> 10) & 0x1f));
        // Here alpha sits in bit 0, which moves the colour fields up by one bit.
        const uint32_t a0 = (c & 1) ? 0xff : 0;
        rgba1555[c] = argb(a0, x5(c >> 11), x5((c >> 6) & 0x1f), x5((c >> 1) & 0x1f));
        bgra1555[c] = argb(a0, x5((c >> 1) & 0x1f), x5((c >> 6) & 0x1f), x5(c >> 11));
        // Multiplying by 17 repeats the nibble, so 8 gives 136 and 15 gives 255.
        argb4444[c] = argb(((c >> 12) & 0xf) * 17, ((c >> 8) & 0xf) * 17, ((c >> 4) & 0xf) * 17, (c & 0xf) * 17);
    }
    made = true;
}
