#pragma once
// Paradise PVGA1A and WD90C11: the VGA core with the extended graphics registers GR9-GRF (two
// 4 KB-granular bank offsets over the four 32 KB quarters of A0000h-BFFFFh) and, on the
// WD90C11, extended sequencer and CRTC registers.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_svga.h"

struct paradise_t {
    svga_t svga;
    rom_t bios_rom;
    int type; // 0 PVGA1A, 1 WD90C11
    uint32_t read_bank[4], write_bank[4];
};
static_assert(std::is_standard_layout_v<paradise_t>);

enum { PARADISE_PVGA1A = 0, PARADISE_WD90C11 = 1 };

extern const device_t paradise_pvga1a_pc2086_device;
extern const device_t paradise_pvga1a_pc3086_device;
extern const device_t paradise_wd90c11_megapc_device;
extern const device_t paradise_pvga1a_oli_go481_device;

// The bare cards, without a BIOS.
void *paradise_pvga1a_init();
void *paradise_wd90c11_init();
void *paradise_pvga1a_pc2086_init(const device_t *info);
void *paradise_pvga1a_pc3086_init(const device_t *info);
void *paradise_wd90c11_megapc_init(const device_t *info);
void *paradise_pvga1a_oli_go481_init(const device_t *info);
int oli_go481_available();
void paradise_close(void *p);
void paradise_speed_changed(void *p);
void paradise_force_redraw(void *p);
void paradise_add_status_info(char *s, int max_len, void *p);

void paradise_out(uint16_t port, uint8_t val, void *p);
uint8_t paradise_in(uint16_t port, void *p);
void paradise_remap(paradise_t *paradise);
void paradise_recalctimings(svga_t *svga);
uint8_t paradise_read(uint32_t addr, void *p);
uint16_t paradise_readw(uint32_t addr, void *p);
void paradise_write(uint32_t addr, uint8_t val, void *p);
void paradise_writew(uint32_t addr, uint16_t val, void *p);
