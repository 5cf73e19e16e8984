#pragma once
// Banshee / Voodoo 3 2D engine: blits, stretch blits, host blits, rectangle fills, lines and
// polygons into the card's video memory, run on the 3D core's FIFO thread.
#include <cstdint>
#include <type_traits>

#include "video/vid_voodoo_common.h"

constexpr int BANSHEE_HOST_BUFFER = 16384; // bytes of host data one line may take

// One polygon edge: start and end point, the current x, the Bresenham error and steps.
struct banshee_edge_t {
    int x0, y0, x1, y1;
    int cur_x;
    int error, dx, dy, x_dir;
};

// The engine state (plain data, saved raw with the card).
struct voodoo_banshee_2d_t {
    // Registers as written.
    uint32_t clip0Min, clip0Max, clip1Min, clip1Max;
    uint32_t dstBaseAddr, dstFormat;
    uint32_t srcColorkeyMin, srcColorkeyMax, dstColorkeyMin, dstColorkeyMax;
    uint32_t bresError0, bresError1, rop;
    uint32_t srcBaseAddr, commandExtra, lineStipple, lineStyle;
    uint32_t srcFormat, srcSize, srcXY, colorBack, colorFore, dstSize, dstXY, command;
    uint32_t colorPattern[64];

    // Decoded.
    struct {
        int x_min, x_max, y_min, y_max;
    } clip[2];
    int rops[4];
    int patoff_x, patoff_y;
    int dst_x, dst_y, src_x, src_y;
    int lines; // host lines drawn by the current command
    int bres_error_0;

    uint32_t dst_base;
    int dst_tiled, dst_stride, dst_format;
    uint32_t src_base;
    int src_tiled, src_stride, src_format, src_bpp, host_packing;
    int src_stride_src, src_stride_dest; // stretch and normal source strides
    int src_size_x, src_size_y, dst_size_x, dst_size_y;

    uint8_t pattern_8[64];
    uint16_t pattern_16[64];
    uint32_t pattern_24[64];

    int stipple_repeat, stipple_size, stipple_cur_repeat, stipple_pos;

    banshee_edge_t left, right; // polygon edges

    int host_data_count;
    int host_data_size_src, host_data_size_dest; // host line lengths in bytes
    uint8_t host_data[BANSHEE_HOST_BUFFER];
};
static_assert(std::is_trivially_copyable_v<voodoo_banshee_2d_t>);

// One 2D register write (offset & 0x1FC selects the register). FIFO thread.
void voodoo_2d_reg_writel(voodoo_t *voodoo, uint32_t addr, uint32_t val);
// The value last written to a 2D register (the registers the aperture reads back).
uint32_t voodoo_2d_reg_readl(const voodoo_t *voodoo, uint32_t addr, bool *known);
