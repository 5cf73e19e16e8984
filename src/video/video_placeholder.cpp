// Placeholders of the display adapters that later work builds: unavailable devices whose
// init refuses.
#include "video/video_placeholder.h"

#include "core/log.h"
#include "video/voodoo.h"

int video_placeholder_unavailable() { return 0; }

void *video_placeholder_refuse()
{
    pclog("This display adapter is not built yet\n");
    return nullptr;
}

const device_t voodoo_banshee_device = placeholder("3DFX Voodoo Banshee (reference)");
const device_t voodoo_3_2000_device = placeholder("3DFX Voodoo 3 2000");
const device_t voodoo_3_3000_device = placeholder("3DFX Voodoo 3 3000");
const device_t creative_voodoo_banshee_device = placeholder("Creative Labs 3D Blaster Banshee PCI");



