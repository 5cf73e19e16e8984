// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

// Each device is a constant built by the placeholder helper, so it carries only its display name,
// an init that logs a message and returns null, and an availability check that returns 0; the
// remaining callbacks are null and no adapter state is ever allocated.
const device_t avga2_device = placeholder("Acumos AVGA2 / Cirrus Logic CL-GD5402");
const device_t gd5428_device = placeholder("Cirrus Logic CL-GD5428");
const device_t gd5429_device = placeholder("Cirrus Logic CL-GD5429");
const device_t gd5430_device = placeholder("Cirrus Logic CL-GD5430");
const device_t gd5434_device = placeholder("Cirrus Logic CL-GD5434");
const device_t ibm_gd5428_device = placeholder("IBM 1MB SVGA Adapter/A (CL GD5428)");
const device_t gd5430_pb570_device = placeholder("Cirrus Logic CL-GD5430 (Packard Bell PB570)");
const device_t gd5434_pb520r_device = placeholder("Cirrus Logic CL-GD5434 (Packard Bell PB520R)");
const device_t avga2_cbm_sl386sx_device = placeholder("Acumos AVGA2 (Commodore SL386SX-25)");
const device_t gd5426_ps1_device = placeholder("Cirrus Logic CL-GD5426 (PS/1 Model 2133)");
