#pragma once
// Voodoo fast fill and the Voodoo 2 blitter (FIFO thread).
#include <cstdint>

#include "video/vid_voodoo_common.h"

void voodoo_fastfill(voodoo_t *voodoo, voodoo_params_t *params);
void voodoo_v2_blit_start(voodoo_t *voodoo);
void voodoo_v2_blit_data(voodoo_t *voodoo, uint32_t data);
