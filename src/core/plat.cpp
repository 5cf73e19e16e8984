/*
 * Allocates bitmaps whose rows are reached through a pointer table, and fills clipped horizontal
 * spans through that table.
 */
#include "core/plat.h"

#include <cstdlib>

bitmap_t *create_bitmap(int w, int h)
{
    if (w <= 0 || h <= 0)
        return nullptr;
    // The record and its row pointers in one allocation, the pixels in another.
    bitmap_t *b = static_cast<bitmap_t *>(malloc(sizeof(bitmap_t) + (size_t)h * sizeof(uint32_t *)));
    if (!b)
        return nullptr;
    // The product is formed in size_t, since two large int dimensions could overflow. The pixels
    // start uninitialised.
    b->dat = static_cast<uint32_t *>(malloc((size_t)w * (size_t)h * sizeof(uint32_t)));
    if (!b->dat) {
        free(b);
        return nullptr;
    }
    b->w = w;
    b->h = h;
    // The row table begins right behind the record, so freeing the record releases it too.
    b->line = reinterpret_cast<uint32_t **>(b + 1);
    for (int y = 0; y < h; y++)
        b->line[y] = b->dat + (size_t)y * (size_t)w;
    return b;
}

void destroy_bitmap(bitmap_t *bitmap)
{
    if (!bitmap)
        return;
    free(bitmap->dat);
    free(bitmap);
}

void hline(bitmap_t *bitmap, int x1, int y, int x2, uint32_t colour)
{
    if (!bitmap || y < 0 || y >= bitmap->h)
        return;
    if (x1 < 0)
        x1 = 0;
    if (x2 > bitmap->w)
        x2 = bitmap->w;
    uint32_t *row = bitmap->line[y];
    for (int x = x1; x < x2; x++)
        row[x] = colour;
}
