// Stand-in for the Voodoo part still to come: the pixel-pipeline code generator (the software
// pipeline draws every triangle).
#include "video/vid_voodoo_codegen.h"

void voodoo_codegen_init(voodoo_t *voodoo) { voodoo->codegen_data = nullptr; }
void voodoo_codegen_close(voodoo_t *) {}
