// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t et4000_kasan_device = placeholder("Kasan Hangulmadang-16 (Tseng ET4000AX)");
const device_t tvga8900d_device = placeholder("Trident TVGA8900D");
const device_t tvga9000b_device = placeholder("Trident TVGA9000B");
const device_t et4000k_device = placeholder("Trigem Korean VGA (Tseng ET4000AX)");
const device_t et4000_device = placeholder("Tseng ET4000AX");
