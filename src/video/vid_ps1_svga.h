#pragma once
// The SVGA of the IBM PS/1 Model 2121: the VGA core with a 64 KB bank register at 2108h,
// enabled through the control register at 2100h.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "video/vid_svga.h"

struct ps1_m2121_svga_t {
    svga_t svga;
    uint8_t bank;     // port 2108h
    uint8_t control;  // port 2100h
    uint8_t reg_210a; // port 210Ah
};
static_assert(std::is_standard_layout_v<ps1_m2121_svga_t>);

extern const device_t ps1_m2121_svga_device;

void *ps1_m2121_svga_init(const device_t *info);
void ps1_m2121_svga_close(void *p);
void ps1_m2121_svga_speed_changed(void *p);
void ps1_m2121_svga_force_redraw(void *p);
void ps1_m2121_svga_add_status_info(char *s, int max_len, void *p);
void ps1_m2121_svga_out(uint16_t port, uint8_t val, void *p);
uint8_t ps1_m2121_svga_in(uint16_t port, void *p);
