#pragma once
// Voodoo pixel-pipeline code generator: the per-card executable code area.
#include "video/vid_voodoo_common.h"

// Maps the code area into codegen_data (every card set-up); codegen_data stays null when the
// host refuses the mapping.
void voodoo_codegen_init(voodoo_t *voodoo);
void voodoo_codegen_close(voodoo_t *voodoo);
