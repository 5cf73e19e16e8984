// Stand-ins for the Voodoo parts still to come: the pixel-pipeline code generator (the software
// pipeline draws every triangle) and the Banshee 2D engine.
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_codegen.h"

// Code generator.
void voodoo_codegen_init(voodoo_t *voodoo) { voodoo->codegen_data = nullptr; }
void voodoo_codegen_close(voodoo_t *) {}

// Banshee 2D engine.
void voodoo_2d_reg_writel(voodoo_t *, uint32_t, uint32_t) {}
