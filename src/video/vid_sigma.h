#pragma once
// Sigma Color 400: 16 colours from 128 KB in four planes, 400-line text and graphics, its own
// 6845 at 2D0h-2DFh, a 16-entry palette and an 8 KB BIOS with 2 KB of RAM. Writes to the CGA
// ports are trapped (and may raise an NMI) so that the card's BIOS can translate them.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/timer.h"

struct sigma_t {
    mem_mapping_t mapping;      // video memory window at B8000h
    mem_mapping_t bios_mapping; // BIOS RAM window at C1800h
    rom_t bios_rom;

    uint8_t lastport;   // low 4 bits of the last CGA port written; bit 7: it raised an NMI
    uint8_t lastval;    // the value written
    uint8_t sigma_ctl;  // control register (2D9h)
    uint8_t enable_nmi; // option "enable_nmi"
    uint8_t rom_paged;  // 80h: the BIOS RAM window shows ROM, 0: RAM
    uint8_t crtc_value; // last value written to 3D1h

    int32_t crtc_index;
    uint8_t crtc[32];

    uint8_t sigmamode; // mode register (2D8h)
    uint8_t status;    // bit 0 horizontal retrace, bit 2 NMI enabled, bit 4 vertical retrace

    // The CGA's scan state.
    int32_t line_phase;
    int32_t displine; // 0 .. 559
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t blink;
    int32_t vsync_left;
    int32_t in_vadjust;
    uint16_t mem_addr;
    uint16_t row_addr;
    int32_t odd_field;
    int32_t first_line, last_line;
    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    uint8_t bram[2048];
    uint8_t *vram;       // 128 KB: planes 0 to 3 at 0, 8000h, 10000h, 18000h
    uint8_t palette[16]; // colour numbers of cgapal
    int32_t plane;       // plane shown in the B8000h window

    uint8_t *bios_exec; // 16 KB code view of C0000h-C3FFFh: ROM, RAM or ROM at 1800h, FFh above
};
static_assert(std::is_standard_layout_v<sigma_t>);

constexpr int SIGMA_VRAM_SIZE = 0x20000;
constexpr int SIGMA_LINES = 560;

extern const device_t sigma_device;
extern const device_config_t sigma_config[];

void *sigma_init(const device_t *info);
void sigma_close(void *p);
int sigma_available();
void sigma_speed_changed(void *p);
void sigma_recalctimings(sigma_t *sigma);
void sigma_out(uint16_t addr, uint8_t val, void *p);
uint8_t sigma_in(uint16_t addr, void *p);
void sigma_write(uint32_t addr, uint8_t val, void *p);
uint8_t sigma_read(uint32_t addr, void *p);
void sigma_bwrite(uint32_t addr, uint8_t val, void *p);
uint8_t sigma_bread(uint32_t addr, void *p);
void sigma_poll(void *p);

// Line renderers: colour numbers of the active part into line (from x = 8), mem_addr advanced.
void sigma_text80(sigma_t *sigma, uint8_t *line);
void sigma_text40(sigma_t *sigma, uint8_t *line);
void sigma_gfx400(sigma_t *sigma, uint8_t *line);
void sigma_gfx200(sigma_t *sigma, uint8_t *line);
void sigma_gfx4col(sigma_t *sigma, uint8_t *line);
