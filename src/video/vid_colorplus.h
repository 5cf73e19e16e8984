#pragma once
// Plantronics ColorPlus: a CGA with 32 KB in two planes and two more graphics modes,
// 320 x 200 in 16 colours and 640 x 200 in 4 colours.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "video/vid_cga.h"

struct colorplus_t {
    cga_t cga;
    uint8_t plane_control; // port 3DDh: bit 4 16 colours, bit 5 4 colours, bit 6 swap planes
};
static_assert(std::is_standard_layout_v<colorplus_t>);

constexpr int COLORPLUS_VRAM_SIZE = 0x8000;

extern const device_t colorplus_device;
extern const device_config_t colorplus_config[];

void *colorplus_init(const device_t *info);
void colorplus_close(void *p);
void colorplus_speed_changed(void *p);
void colorplus_recalctimings(colorplus_t *colorplus);
void colorplus_out(uint16_t addr, uint8_t val, void *p);
uint8_t colorplus_in(uint16_t addr, void *p);
void colorplus_write(uint32_t addr, uint8_t val, void *p);
uint8_t colorplus_read(uint32_t addr, void *p);
void colorplus_poll(void *p);
