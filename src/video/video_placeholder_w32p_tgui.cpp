// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t et4000w32p_device = placeholder("Diamond Stealth 32 (Tseng ET4000/w32p)");
const device_t tgui9400cxi_device = placeholder("Trident TGUI9400CXi");
const device_t tgui9440_device = placeholder("Trident TGUI9440");
const device_t tgui9400cxi_elx_device = placeholder("Trident TGUI9400CXi (Elonex PC-425X)");
