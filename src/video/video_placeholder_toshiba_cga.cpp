// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t compaq_cga_device = placeholder("Compaq CGA");
const device_t incolor_device = placeholder("Hercules InColor");
const device_t colorplus_device = placeholder("Plantronics ColorPlus");
const device_t quadcolor_device = placeholder("Quadram Quadcolor I / I+II");
const device_t t3100e_device = placeholder("Toshiba T3100e");
const device_t t1000_device = placeholder("Toshiba T1000");

void t3100e_display_set(uint8_t) {}
