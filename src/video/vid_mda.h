#pragma once
// IBM Monochrome Display Adapter: 80 x 25 text in 9-pixel cells, 4 KB of video memory at
// B0000h. The record and its handlers are also driven by the displays that embed an MDA.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct mda_t {
    mem_mapping_t mapping;

    uint8_t crtc[32];
    int32_t crtc_index;

    uint8_t ctrl; // bit 5: blink enable
    uint8_t status;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;
    int32_t line_phase;
    int32_t displine; // 0 .. 499
    int32_t row_count;
    int32_t row_scan;
    uint16_t mem_addr, row_addr;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t dispon;
    int32_t blink;
    int32_t vsync_left, in_vadjust;

    uint8_t *vram; // 4 KB
};
static_assert(std::is_standard_layout_v<mda_t>); // saved raw, keep list by offset

constexpr int MDA_VRAM_SIZE = 0x1000;
constexpr int MDA_MAX_CELLS = 227; // 9-pixel cells of a 2,048-pixel bitmap row

// Attribute colours: [attribute][blink phase][0 background, 1 foreground].
extern uint32_t mdacols[256][2][2];

extern const device_t mda_device;
extern const device_config_t mda_config[];

void *mda_standalone_init();
void mda_init(mda_t *mda);
void mda_setcol(int chr, int blink, int fg, uint8_t cga_ink);
void mda_close(void *p);
void mda_speed_changed(void *p);
void mda_recalctimings(mda_t *mda);
void mda_out(uint16_t addr, uint8_t val, void *p);
uint8_t mda_in(uint16_t addr, void *p);
void mda_write(uint32_t addr, uint8_t val, void *p);
uint8_t mda_read(uint32_t addr, void *p);
void mda_poll(void *p);
void mda_state_loaded(void *p);

// Fills an attribute table from cgapal with the MDA's rules (also used by the Hercules card).
void mda_build_attributes(uint32_t cols[256][2][2]);
// Draws one 9-pixel text cell row into out (9 pixels) with the MDA's rules.
void mda_draw_cell(uint32_t *out, uint8_t chr, uint8_t attr, int row_scan, bool cursor,
                   bool blink_off, const uint32_t cols[256][2][2]);
