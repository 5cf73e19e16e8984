#pragma once
// The plain IBM VGA card and the on-board VGA of the PS/1 and PS/2 machines: the VGA core with
// the CRTC ports and the monochrome/colour port switch.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_svga.h"

struct vga_t {
    svga_t svga;
    rom_t bios_rom; // plain VGA only
};
static_assert(std::is_standard_layout_v<vga_t>);

extern const device_t vga_device;
extern const device_t ps1vga_device;
extern void *mb_vga; // the on-board VGA (a vga_t), or null

void *vga_init(const device_t *info);
void *ps1vga_init(const device_t *info);
void vga_close(void *p);
int vga_available();
void vga_speed_changed(void *p);
void vga_force_redraw(void *p);
void vga_add_status_info(char *s, int max_len, void *p);
void vga_out(uint16_t port, uint8_t val, void *p);
uint8_t vga_in(uint16_t port, void *p);
void vga_enable(void *p);
void vga_disable(void *p);
void vga_state_loaded(void *p);
// vga_state is declared in video/video.h.
