/*
 * Checks how create_bitmap lays out its rows and which pixels hline sets when the range is empty,
 * reversed or partly outside the bitmap.
 */
#include <gtest/gtest.h>

#include "core/plat.h"

namespace {

TEST(Bitmap, RowsFollowEachOtherInOneBlock)
{
    bitmap_t *b = create_bitmap(3, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->w, 3);
    EXPECT_EQ(b->h, 2);
    EXPECT_EQ(b->line[0], b->dat);
    EXPECT_EQ(b->line[1], b->line[0] + 3);
    destroy_bitmap(b);
    // Destroying a null pointer must be accepted.
    destroy_bitmap(nullptr);
}

TEST(Bitmap, HlineStaysInsideTheBitmap)
{
    bitmap_t *b = create_bitmap(8, 4);
    // x2 is exclusive: x1 = 2 and x2 = 5 set columns 2, 3 and 4.
    struct Case {
        int x1, y, x2;
        const char *row; // row y afterwards, '#' = set
    } cases[] = {
        {2, 1, 5, "..###..."},
        {3, 1, 3, "........"},  // empty range
        {5, 1, 2, "........"},  // reversed range
        {-4, 1, 2, "##......"}, // clipped at the left
        {6, 1, 99, "......##"}, // clipped at the right
        {0, -1, 8, nullptr},    // rows outside: nothing
        {0, 4, 8, nullptr},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 8 * 4; i++)
            b->dat[i] = 0;
        hline(b, c.x1, c.y, c.x2, 1);
        std::string want = c.row ? c.row : "........";
        for (int y = 0; y < 4; y++) {
            std::string got;
            for (int x = 0; x < 8; x++)
                got += b->line[y][x] ? '#' : '.';
            // Rows other than y must stay clear; for y = -1 or 4 no row matches, so all four are
            // expected empty.
            EXPECT_EQ(got, y == c.y ? want : std::string("........")) << c.x1 << "," << c.y << "," << c.x2;
        }
    }
    destroy_bitmap(b);
}

} // namespace
