#pragma once
// Trident TVGA8900D and TVGA9000B: old and new mode sequencer registers, 64 KB banks,
// extended CRTC registers and a table of sixteen dot clocks.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_svga.h"
#include "video/vid_tkd8001_ramdac.h"

struct tvga_t {
    svga_t svga;
    tkd8001_ramdac_t ramdac; // TVGA8900D only
    rom_t bios_rom;
    uint8_t bank_3d8, bank_3d9; // write and read bank numbers
    int old_mode;               // 1 after a write of SEQ 0Bh, 0 after a read
    uint8_t old_seq_0e, old_seq_0d, new_seq_0d;
    uint32_t vram_size, vram_mask;
    uint8_t chip_id; // 33h TVGA8900D, 23h TVGA9000B
};
static_assert(std::is_standard_layout_v<tvga_t>);

extern const device_t tvga8900d_device;
extern const device_t tvga9000b_device;

void *tvga8900d_init(const device_t *info);
void *tvga9000b_init(const device_t *info);
void tvga_close(void *p);
void tvga_speed_changed(void *p);
void tvga_force_redraw(void *p);
void tvga_add_status_info(char *s, int max_len, void *p);
int tvga8900d_available();
int tvga9000b_available();

void tvga_out(uint16_t addr, uint8_t val, void *p);
uint8_t tvga_in(uint16_t addr, void *p);
void tvga_recalctimings(svga_t *svga);
