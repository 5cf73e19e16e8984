// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t pcjr_video_device = placeholder("IBM PCjr");
const device_t tandy_device = placeholder("Tandy 1000");
const device_t tandysl_device = placeholder("Tandy 1000SL2");
