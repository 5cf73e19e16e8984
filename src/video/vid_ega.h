#pragma once
// IBM Enhanced Graphics Adapter: the plug-in card, and a core that a built-in display embeds
// and drives through the same operations (it adds its own mappings and ports).
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/timer.h"

struct ega_t {
    mem_mapping_t mapping;
    rom_t bios_rom;

    uint8_t crtc_index;
    uint8_t crtc[32];
    uint8_t gc[16];
    int gc_index;
    uint8_t attr[32];
    int attr_index;
    int attr_flipflop;
    uint8_t seq[16];
    int seq_index;
    uint8_t misc_output;
    int clock_select;
    uint8_t latch[4];
    uint8_t status;
    uint8_t colour_compare, colour_dont_care;
    int read_mode, write_mode, read_plane;
    int odd_even_read, odd_even_write;
    uint8_t plane_mask;
    int charset_b, charset_a;
    uint8_t palette_map[16];
    uint32_t *colour_table; // pallook64 or pallook16

    int vertical_total, display_end, vsync_start, split_line, h_display, row_offset;
    int line200;
    uint64_t dispontime, dispofftime;
    timer_entry_t timer;
    uint8_t screen_off;

    int display_on;
    int display_addr;
    int row_start;
    int cursor_addr;
    int line_counter;
    int row_scan;
    int line_phase;
    int retrace_lines;
    int cursor_in_row;
    int cursor_visible;
    int blink_count;
    int pel_pan;
    int first_line, last_line;
    int display_line;

    uint8_t *vram; // EGA_VRAM_SIZE bytes
    int vram_mask;
    int vram_limit;

    int res_x, res_y, bpp, frames;
};
static_assert(std::is_standard_layout_v<ega_t>);

constexpr int EGA_VRAM_SIZE = 0x40000;

extern const device_t ega_device;
extern const device_config_t ega_config[];
extern int egaswitches, egaswitchread;
extern uint32_t pallook16[256], pallook64[256];

// Prepares a zero-filled record: video memory, tables, the scanline timer (no mapping, no ports).
void ega_init(ega_t *ega, int monitor_type, int is_mono);
void *ega_standalone_init(const device_t *info);
int ega_standalone_available();
void ega_out(uint16_t port, uint8_t val, void *p);
uint8_t ega_in(uint16_t port, void *p);
void ega_write(uint32_t addr, uint8_t val, void *p);
uint8_t ega_read(uint32_t addr, void *p);
void ega_recalctimings(ega_t *ega);
void ega_speed_changed(void *p);
void ega_poll(void *p);
void ega_close(void *p);
void ega_add_status_info(char *s, int max_len, void *p);
void ega_state_loaded(void *p);
// ega_state is declared in video/video.h.
