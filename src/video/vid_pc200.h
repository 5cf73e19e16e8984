#pragma once
// Amstrad PC200 and PPC512 built-in display: a CGA and an MDA sharing 16 KB behind an
// emulation controller that picks the monitor (CGA, MDA, television, or the PPC512's LCD in
// CGA or MDA style) and can trap CRTC and mode writes with an NMI for the BIOS to translate.
#include <array>
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"
#include "video/vid_cga.h"
#include "video/vid_mda.h"

struct pc200_t {
    mem_mapping_t cga_mapping; // B8000h, 32 KB
    mem_mapping_t mda_mapping; // B0000h, 32 KB

    cga_t cga;
    mda_t mda;

    timer_entry_t timer; // the LCD's scanline timer

    uint8_t emulation;     // 0 CGA, 1 MDA, 2 television, 3 LCD as CGA, 4 LCD as MDA
    uint8_t switches;      // bits 3-5 of port 3DEh reads
    uint8_t nmi_status;    // port 3DDh: cause of the last trap
    uint8_t control;       // port 3DEh: bit 7 NMI enable, bit 6 no CRTC traps, bits 0-1 display
    uint8_t trapped_value; // port 3DFh: data of the last trapped CRTC write
    uint8_t lcd;           // 1 on the PPC512: port 3DEh selects its LCD instead of a television
};
static_assert(std::is_standard_layout_v<pc200_t>);

constexpr int PC200_VRAM_SIZE = 0x4000;

// LCD colours.
constexpr uint32_t PC200_LCD_DARK = 0x0F213F;
constexpr uint32_t PC200_LCD_LIGHT = 0x1C7131;

extern const device_t pc200_device;
extern const device_t ppc512_device;
extern const device_config_t pc200_config[];
extern const device_config_t ppc512_config[];

// 1 when the configured emulation is an MDA one (set at init only).
extern int pc200_is_mda;

// LCD colours: [attribute][blink phase: 1 blinked off][glyph bit].
extern uint32_t lcdcols[256][2][2];
// Attribute classes 0-3 of the two LCD colour mappings.
extern const std::array<uint8_t, 256> mapping1;
extern const std::array<uint8_t, 256> mapping2;

void *pc200_init(const device_t *info);
void *ppc512_init(const device_t *info);
void pc200_close(void *p);
void pc200_speed_changed(void *p);
void pc200_poll(void *p);
void pc200_out(uint16_t addr, uint8_t val, void *p);
uint8_t pc200_in(uint16_t addr, void *p);
void lcdc_poll(void *p);
void lcdm_poll(void *p);
// One glyph row of a text cell (8 pixels, or 16 for the 40-column one).
void lcd_draw_char_80(const pc200_t *pc200, uint32_t *out, uint8_t chr, uint8_t attr, int cursor, int blink,
                      int row_scan, uint8_t mode, int attr_bitmap);
void lcd_draw_char_40(const pc200_t *pc200, uint32_t *out, uint8_t chr, uint8_t attr, int cursor, int blink,
                      int row_scan, uint8_t mode);
