#pragma once
// Voodoo display unit: scan-out into buffer32, pixel clock, screen filter.
#include "video/vid_voodoo_common.h"

// The display_timer callback (argument: the card): one scan line per call, re-arms itself.
void voodoo_callback(void *p);
// Recomputes pixel_clock and line_time from the DAC PLL and hSync.
void voodoo_pixelclock_update(voodoo_t *voodoo);
// Loads the gamma table's power-on contents, a straight ramp (5-bit entry c as (c << 3) | (c >> 2),
// entry 32 white), and builds the output tables from it: a driver that never writes clutData
// (Linux's frame-buffer driver) sees its pixels' own colours.
void voodoo_clut_reset(voodoo_t *voodoo);
// Rebuilds the filter tables when screen_filter_threshold changed.
void voodoo_threshold_check(voodoo_t *voodoo);
void voodoo_generate_filter_v1(voodoo_t *voodoo);
void voodoo_generate_filter_v2(voodoo_t *voodoo);
// Red, green and blue screen-filter thresholds the tables were built from.
extern int FILTCAP, FILTCAPG, FILTCAPB;
