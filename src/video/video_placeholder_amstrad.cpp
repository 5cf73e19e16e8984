// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t m24_device = placeholder("Olivetti M24");
const device_t pc1512_device = placeholder("Amstrad PC1512");
const device_t pc200_device = placeholder("Amstrad PC200");
const device_t ppc512_device = placeholder("Amstrad PPC512");
const device_t pc1640_device = placeholder("Amstrad PC1640");

int pc200_is_mda;
