#pragma once
// ATI 18800: the VGA Edge-16 and the EGA Wonder 800+ (an EGA-compatible mode with the EGA
// palette and switch sense): the VGA core with the ATI extended registers at 1CEh/1CFh, two
// 64 KB banks and the serial configuration EEPROM.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_ati_eeprom.h"
#include "video/vid_svga.h"

struct ati18800_t {
    svga_t svga;
    ati_eeprom_t eeprom;
    rom_t bios_rom;
    uint8_t regs[256]; // extended registers by index, 80h-FFh in use
    int index;         // port 1CEh
    int ega_mode;      // 1 on the EGA Wonder 800+
    int switches;      // configuration switches sensed through port 3C2h
    int clock_bits;    // miscellaneous output bits 2-3 (EGA Wonder only)
};
static_assert(std::is_standard_layout_v<ati18800_t>);

extern const device_t ati18800_device;
extern const device_t ati_ega_wonder_800_device;

void *ati18800_init(const device_t *info);
void *ega_wonder_800_init(const device_t *info);
void ati18800_close(void *p);
int ati18800_available();
int ega_wonder_800_available();
void ati18800_speed_changed(void *p);
void ati18800_force_redraw(void *p);
void ati18800_add_status_info(char *s, int max_len, void *p);

void ati18800_out(uint16_t port, uint8_t val, void *p);
uint8_t ati18800_in(uint16_t port, void *p);
void ega_wonder_800_recalctimings(svga_t *svga);
