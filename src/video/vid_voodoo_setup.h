#pragma once
// Voodoo 2 triangle setup unit: params from the three setup vertices.
#include "video/vid_voodoo_common.h"

// Derives params from setup_verts and sSetupMode and queues the triangle. FIFO thread only.
void voodoo_triangle_setup(voodoo_t *voodoo);
