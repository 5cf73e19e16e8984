// Stand-in for the Voodoo part still to come: the Banshee 2D engine.
#include "video/vid_voodoo_banshee_blitter.h"

void voodoo_2d_reg_writel(voodoo_t *, uint32_t, uint32_t) {}
