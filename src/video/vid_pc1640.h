#pragma once
// Amstrad PC1640 built-in display: an EGA and a CGA on one board sharing the EGA's memory;
// bit 6 of port 3DBh picks the active one, which gets every other port and the memory window.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "video/vid_cga.h"
#include "video/vid_ega.h"

struct pc1640_t {
    mem_mapping_t cga_mapping; // B8000h, 32 KB
    mem_mapping_t ega_mapping; // placed by graphics controller register 6 while the EGA is active

    cga_t cga; // shows the first 16 KB of the EGA's memory
    ega_t ega; // owns the memory

    rom_t bios_rom; // the EGA BIOS at C0000h

    int cga_enabled; // 1 while the CGA is active
};
static_assert(std::is_standard_layout_v<pc1640_t>);

extern const device_t pc1640_device;

void *pc1640_init(const device_t *info);
void pc1640_close(void *p);
int pc1640_available();
void pc1640_speed_changed(void *p);
void pc1640_recalctimings(pc1640_t *pc1640);
void pc1640_out(uint16_t addr, uint8_t val, void *p);
uint8_t pc1640_in(uint16_t addr, void *p);
