#pragma once
// ATI 28800: the VGA Charger and the Korean VGA cards (a KS C 5601 Hangul text mode and a
// user glyph area reached through ports 3DDh/3DEh): the VGA core with the ATI extended
// registers at 1CEh/1CFh, two 64 KB banks, a clock table and the configuration EEPROM.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_ati_eeprom.h"
#include "video/vid_svga.h"

struct ati28800_t {
    svga_t svga;
    ati_eeprom_t eeprom;
    rom_t bios_rom;
    uint8_t regs[256]; // extended registers by index, 80h-FFh in use
    int index;         // port 1CEh

    // Korean glyph access through ports 3DDh/3DEh.
    uint8_t font_cmd;  // the last value written to 3DDh
    uint8_t font_ctrl; // bit 1 arms the access, bit 2 selects the second user area
    uint8_t font_page; // 2: user glyphs, 4: the KS C 5601 font
    int font_armed;
    int font_access;   // glyph bytes flow through 3DEh
    int font_pos;      // byte within the 32-byte glyph
    uint16_t font_code; // 14-bit glyph code
    int ksc5601_mode;  // extended register BFh bit 5
};
static_assert(std::is_standard_layout_v<ati28800_t>);

extern const device_t ati28800_device;
extern const device_t ati28800k_device;
extern const device_t ati28800k_spc4620p_device;
extern const device_t ati28800k_spc6033p_device;

void *ati28800_init(const device_t *info);
void *ati28800k_init(const device_t *info);
void *ati28800k_spc4620p_init(const device_t *info);
void *ati28800k_spc6033p_init(const device_t *info);
void ati28800_close(void *p);
int ati28800_available();
int ati28800k_available();
void ati28800_speed_changed(void *p);
void ati28800_force_redraw(void *p);
void ati28800_add_status_info(char *s, int max_len, void *p);
void ati28800k_add_status_info(char *s, int max_len, void *p);

void ati28800_out(uint16_t port, uint8_t val, void *p);
uint8_t ati28800_in(uint16_t port, void *p);
void ati28800k_out(uint16_t port, uint8_t val, void *p);
uint8_t ati28800k_in(uint16_t port, void *p);
void ati28800_recalctimings(svga_t *svga);
void ati28800k_recalctimings(svga_t *svga);
