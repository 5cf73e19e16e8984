#pragma once
// Oak OTI-037 and OTI-067: the VGA core with an extended index/data pair at 3DEh/3DFh holding
// the 64 KB read and write banks, the window switch and a few display extensions.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_svga.h"

struct oti_t {
    svga_t svga;
    rom_t bios_rom;
    int ext_index;
    uint8_t ext_regs[32];
    uint8_t enable;   // OTI-037: port 3C3h bit 0; OTI-067: the last value of port 46E8h
    uint8_t chip_id;  // OTI-067: what extended register 10h reads
    int vram_kb;      // OTI-067 only
    uint32_t vram_mask;
};
static_assert(std::is_standard_layout_v<oti_t>);

extern const device_t oti037_device;
extern const device_t oti067_device;
extern const device_t oti067_acer386_device;
extern const device_t oti067_ama932j_device;
extern const device_config_t oti067_config[];

// The Acer 386SX board's on-board OTI-067 while it runs, or null: the board's port 37Fh
// switches it.
extern void *acer_oti067;

// The cards with the given BIOS file and video memory in KB.
void *oti037_common_init(const char *bios, int vram_kb);
void *oti067_common_init(const char *bios, int vram_kb);
void *oti037_init(const device_t *info);
void *oti067_init(const device_t *info);
void *oti067_acer386_init(const device_t *info);
void *oti067_ama932j_init(const device_t *info);
void oti_close(void *p);
int oti037_available();
int oti067_available();
void oti_speed_changed(void *p);
void oti_force_redraw(void *p);
void oti_add_status_info(char *s, int max_len, void *p);

void oti037_out(uint16_t port, uint8_t val, void *p);
uint8_t oti037_in(uint16_t port, void *p);
void oti067_out(uint16_t port, uint8_t val, void *p);
uint8_t oti067_in(uint16_t port, void *p);
void oti067_pos_out(uint16_t port, uint8_t val, void *p);
uint8_t oti067_pos_in(uint16_t port, void *p);
void oti037_recalctimings(svga_t *svga);
void oti067_recalctimings(svga_t *svga);

// The Acer 386SX board's switch: releases the BIOS, the ports and the window, and with enable
// set claims them again.
void oti067_enable_disable(void *p, int enable);
