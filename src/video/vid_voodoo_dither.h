/*
 * Reduces 8-bit colour to RGB565 through lookup tables. make_dither and make_sub fill them at
 * compile time by running rb, g and sub over each value and matrix cell, so a pixel costs three
 * lookups at run time. voodoo_dither565 picks the table set by its flags and packs the result; red
 * and blue share the 5-bit tables and green has its own 6-bit ones.
 */
#pragma once
// Ordered-dither tables for reducing 8-bit channels to RGB565, and the tables that undo the
// dither of a destination pixel before blending. Indexed [value][y][x].
#include <array>
#include <cstdint>

namespace voodoo_dither_detail {
inline constexpr int m4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
inline constexpr int m2[2][2] = {{2, 10}, {14, 6}};
inline constexpr int sub_rb4[4][4] = {{5, 1, 4, 0}, {-1, 3, -2, 2}, {3, -1, 4, 0}, {-3, 1, -2, 2}};
inline constexpr int sub_g4[4][4] = {{3, 1, 2, 0}, {0, 2, -1, 1}, {2, 0, 2, 0}, {-1, 1, -1, 1}};
inline constexpr int sub_rb2[2][2] = {{4, 0}, {-2, 2}};
inline constexpr int sub_g2[2][2] = {{2, 0}, {-1, 1}};

// The shifts scale 255 to 496, so adding d (0 to 15) still ends at 31 and fits five bits, and 0
// stays 0 in each cell. For v = 4 the sum is 8 + d: cells with d of 8 or more give 1, the others
// 0.
constexpr uint8_t rb(int v, int d) { return (uint8_t)(((((v << 1) - (v >> 4) + (v >> 7) + d) >> 1) >> 3)); }
constexpr uint8_t g(int v, int d) { return (uint8_t)(((((v << 2) - (v >> 4) + (v >> 6) + d) >> 2) >> 2)); }
// lim exceeds the size of the most negative offset (-3 against 4, -1 against 2), so the cast never
// gets a negative sum.
constexpr uint8_t sub(int v, int o, int lim) { return v < lim ? 0 : (uint8_t)(v + o > 255 ? 255 : v + o); }

template <int N, bool green> constexpr auto make_dither()
{
    std::array<std::array<std::array<uint8_t, N>, N>, 256> t{};
    for (int v = 0; v < 256; v++)
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++) {
                const int d = N == 4 ? m4[y][x] : m2[y][x];
                t[v][y][x] = green ? g(v, d) : rb(v, d);
            }
    return t;
}
template <int N, bool green> constexpr auto make_sub()
{
    std::array<std::array<std::array<uint8_t, N>, N>, 256> t{};
    for (int v = 0; v < 256; v++)
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++) {
                const int o = N == 4 ? (green ? sub_g4[y][x] : sub_rb4[y][x]) : (green ? sub_g2[y][x] : sub_rb2[y][x]);
                t[v][y][x] = sub(v, o, green ? 2 : 4);
            }
    return t;
}
} // namespace voodoo_dither_detail

inline constexpr auto dither_rb = voodoo_dither_detail::make_dither<4, false>();
inline constexpr auto dither_g = voodoo_dither_detail::make_dither<4, true>();
inline constexpr auto dither_rb2x2 = voodoo_dither_detail::make_dither<2, false>();
inline constexpr auto dither_g2x2 = voodoo_dither_detail::make_dither<2, true>();
inline constexpr auto dithersub_rb = voodoo_dither_detail::make_sub<4, false>();
inline constexpr auto dithersub_g = voodoo_dither_detail::make_sub<4, true>();
inline constexpr auto dithersub_rb2x2 = voodoo_dither_detail::make_sub<2, false>();
inline constexpr auto dithersub_g2x2 = voodoo_dither_detail::make_sub<2, true>();

// 8-bit colour to RGB565 at pixel (x, y): 4x4 or 2x2 ordered dither, or plain truncation.
inline uint16_t voodoo_dither565(int r, int g, int b, int x, int y, bool dither, bool two_by_two)
{
    if (!dither)
        return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    // The channels index 256-entry tables unchecked, so they must be 0 to 255; x and y are masked
    // and may be any value.
    if (two_by_two)
        return (uint16_t)((dither_rb2x2[r][y & 1][x & 1] << 11) | (dither_g2x2[g][y & 1][x & 1] << 5) |
                          dither_rb2x2[b][y & 1][x & 1]);
    return (uint16_t)((dither_rb[r][y & 3][x & 3] << 11) | (dither_g[g][y & 3][x & 3] << 5) |
                      dither_rb[b][y & 3][x & 3]);
}
