#pragma once
// ViRGE streams processor: the registers at 8180h-81FFh of the register space, the display
// timing it takes over while CR67 selects streams mode, and the overlay it draws.
#include <cstdint>

struct virge_t;
struct svga_t;

struct streams_regs_t {
    uint32_t regs[32]; // 8180h-81FCh
};

uint32_t s3_virge_streams_read(virge_t *virge, uint32_t addr);
void s3_virge_streams_write(virge_t *virge, uint32_t addr, uint32_t val);
// Display timing in streams mode; returns 1 when it set the timing, 0 to fall back to the
// normal path.
int s3_virge_streams_recalctimings(virge_t *virge, svga_t *svga);
void s3_virge_overlay_draw(svga_t *svga, int displine);
