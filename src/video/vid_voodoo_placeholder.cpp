// Stand-ins for the Voodoo pipeline, display and texture entry points until their components
// exist: triangles are consumed without drawing, the rest does nothing. Each component removes
// its own lines from this file.
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_blitter.h"
#include "video/vid_voodoo_codegen.h"
#include "video/vid_voodoo_fb.h"
#include "video/vid_voodoo_render.h"
#include "video/vid_voodoo_setup.h"
#include "video/vid_voodoo_texture.h"

// Code generator.
void voodoo_codegen_init(voodoo_t *voodoo) { voodoo->codegen_data = nullptr; }
void voodoo_codegen_close(voodoo_t *) {}

// Banshee 2D engine.
void voodoo_2d_reg_writel(voodoo_t *, uint32_t, uint32_t) {}
