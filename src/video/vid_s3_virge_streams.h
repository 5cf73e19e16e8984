#pragma once
// ViRGE streams processor: the registers at 8180h-81FFh of the register space, the display
// timing it takes over while CR67 selects streams mode, and the overlay it draws.
#include <cstdint>
#include <type_traits>

struct virge_t;
struct svga_t;

// The streams register file. Values are kept as written (masked where the chip masks them);
// the vertical scale constants and accumulator start are kept sign-extended.
struct streams_regs_t {
    uint32_t pri_ctrl;           // 8180h: bits 24-26 primary format
    uint32_t chroma_ctrl;        // 8184h
    uint32_t sec_ctrl;           // 8190h: bits 0-11 horizontal accumulator start, 24-26 format
    uint32_t chroma_upper_bound; // 8194h
    uint32_t sec_filter;         // 8198h: K1 horizontal bits 0-10, K2 horizontal bits 16-26
    uint32_t blend_ctrl;         // 81A0h
    uint32_t pri_fb0, pri_fb1;   // 81C0h, 81C4h
    uint32_t pri_stride;         // 81C8h
    uint32_t buffer_ctrl;        // 81CCh: bit 0 primary address 1, bit 1 secondary address 1
    uint32_t sec_fb0, sec_fb1;   // 81D0h, 81D4h
    uint32_t sec_stride;         // 81D8h
    uint32_t overlay_ctrl;       // 81DCh
    int32_t k1_vert_scale;       // 81E0h
    int32_t k2_vert_scale;       // 81E4h
    int32_t dda_vert_accumulator; // 81E8h
    uint32_t fifo_ctrl;          // 81ECh
    uint32_t pri_start;          // 81F0h: x bits 16-26, y bits 0-10
    uint32_t pri_size;           // 81F4h: width bits 16-26, height bits 0-10
    uint32_t sec_start;          // 81F8h
    uint32_t sec_size;           // 81FCh
};
static_assert(std::is_standard_layout_v<streams_regs_t>);

// Dword access at 8180h-81FCh; offsets without a register read FFFFFFFFh and ignore writes.
uint32_t s3_virge_streams_read(virge_t *virge, uint32_t addr);
void s3_virge_streams_write(virge_t *virge, uint32_t addr, uint32_t val);
// Display timing in streams mode; returns 1 when it set the timing, 0 to fall back to the
// normal path.
int s3_virge_streams_recalctimings(virge_t *virge, svga_t *svga);
// Draws one line of the secondary stream over the rendered line displine of buffer32.
void s3_virge_overlay_draw(svga_t *svga, int displine);
