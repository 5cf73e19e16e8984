#pragma once
// IBM Colour Graphics Adapter: 6845 CRT controller, 16 KB of video memory at B8000h, text,
// 320 x 200 and 640 x 200 graphics in RGB, monochrome tints or composite colour. The record
// and its handlers are also driven by the displays that embed a CGA.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"
#include "video/video.h"

struct cga_t {
    mem_mapping_t mapping;

    int32_t crtc_index;
    uint8_t crtc[32];

    uint8_t status;
    uint8_t mode;
    uint8_t colour_select;

    int32_t glyph_base; // added to every character code

    int32_t line_phase; // 0: display part of the line runs, 1: horizontal blanking
    int32_t displine;   // bitmap row of the next line, 0 .. 359
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t blink; // frame counter
    int32_t vsync_left;
    int32_t in_vadjust;

    uint16_t mem_addr;
    uint16_t row_addr;

    int32_t odd_field;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;

    uint8_t *vram; // 16 KB
    uint8_t row_copy[256];

    int32_t composite_type;
    int32_t composite;
    int32_t snow_enabled;
};
static_assert(std::is_standard_layout_v<cga_t>); // saved raw, keep list by offset

constexpr int CGA_VRAM_SIZE = 0x4000;

// Write masks of the 6845's registers R0-R31 on the CGA and the cards and displays built like it.
inline constexpr uint8_t crtcmask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0x7F, 0x7F, 0xF3, 0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF,
    0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};
// Cells of one line that fit the row copy and the 2,048-pixel bitmap row.
constexpr int CGA_MAX_CELLS_80 = 128;
constexpr int CGA_MAX_CELLS_40 = 127;

extern const device_t cga_device;
extern const device_config_t cga_config[];

void *cga_standalone_init(const device_t *info);
void cga_init(cga_t *cga);
void cga_close(void *p);
void cga_speed_changed(void *p);
void cga_recalctimings(cga_t *cga);
void cga_out(uint16_t addr, uint8_t val, void *p);
uint8_t cga_in(uint16_t addr, void *p);
void cga_write(uint32_t addr, uint8_t val, void *p);
uint8_t cga_read(uint32_t addr, void *p);
void cga_poll(void *p);
void cga_state_loaded(void *p);

// The CGA's own line drawing and frame delivery, for the cards that embed a cga_t and walk its
// frame with cga_crtc_poll. cga_draw_line draws row displine of buffer32 (a displayed line, or
// the border) and advances mem_addr over the line's cells; cga_frame_end delivers a finished
// frame; cga_fetch_row copies the next 80-column text row into row_copy.
void cga_draw_line(cga_t *cga, bool displayed);
void cga_frame_end(cga_t *cga);
void cga_fetch_row(cga_t *cga);

// The vertical frame that the CGA's line walk follows: the CRTC's R4-R13 on the CGA and the
// cards built like it, values of their own on chips that time the frame otherwise.
struct cga_vgeom_t {
    int vtotal;                   // last row of the frame (R4)
    int vadjust;                  // scan lines after it (R5)
    int vdisplayed;               // rows shown (R6)
    int vsync;                    // row of the vertical retrace and of the frame end (R7)
    int max_scan;                 // last scan line of a row (R9)
    int cursor_start, cursor_end; // R10 and R11, 5 bits each
    bool cursor_hidden;           // R10's blink mode 1: no cursor
    bool interlaced;              // interlace-video mode
    uint16_t start;               // start address
};

inline cga_vgeom_t cga_crtc_vgeom(const uint8_t *crtc)
{
    cga_vgeom_t g;
    g.vtotal = crtc[4];
    g.vadjust = crtc[5];
    g.vdisplayed = crtc[6];
    g.vsync = crtc[7];
    g.max_scan = crtc[9];
    g.cursor_start = crtc[10] & 31;
    g.cursor_end = crtc[11] & 31;
    g.cursor_hidden = (crtc[10] & 0x60) == 0x20;
    g.interlaced = (crtc[8] & 3) == 3;
    g.start = (uint16_t)((((crtc[12] & 0x3F) << 8) | crtc[13]) & 0x3FFF);
    return g;
}

// What else differs between the cards that walk the frame as the CGA does.
struct cga_walk_t {
    int row_mask;      // the row counter runs modulo row_mask + 1
    int lines;         // bitmap rows before the line counter wraps
    uint8_t vsync_bit; // status bit of the vertical retrace
};
inline constexpr cga_walk_t cga_walk = {127, 360, 8};

// One half of a scan line of a card with cga_t's scan fields (line_phase .. odd_field, the
// line times, timer, first_line, last_line, status). At the end of the display part
// draw_line (displayed) draws row displine of buffer32 and advances mem_addr over the line,
// drawing nothing when buffer32 is null; at the end of blanking the row, cursor and frame
// counters move and frame_end () delivers a frame when row vsync is reached (never when vsync
// is 0). Returns true when a display part begins: the point of a card's row fetch. arm (delay)
// moves the timer on to the next half line (timer_advance_enable unless the caller runs the
// due half lines itself).
template <class Card, class DrawLine, class FrameEnd, class Arm>
inline bool cga_crtc_poll(Card *c, const cga_walk_t &walk, const cga_vgeom_t &g, DrawLine draw_line,
                          FrameEnd frame_end, Arm arm)
{
    if (!c->line_phase) {
        arm(c->dispofftime);
        c->status |= 1;
        c->line_phase = 1;
        const int saved_scan = c->row_scan;
        if (g.interlaced)
            c->row_scan = ((c->row_scan << 1) + c->odd_field) & 7;
        if (c->dispon) {
            if (c->displine < c->first_line) {
                c->first_line = c->displine;
                video_wait_for_buffer();
            }
            c->last_line = c->displine;
        } else if (blit_data.buffer_in_use.load(std::memory_order_acquire)) {
            // Border rows above and below the display belong to the rectangle that the last
            // frame's copy may still be reading.
            video_wait_for_buffer();
        }
        draw_line(c->dispon != 0);
        c->row_scan = saved_scan;
        if (c->row_count == g.vsync && !c->row_scan)
            c->status |= walk.vsync_bit;
        c->displine++;
        if (c->displine >= walk.lines)
            c->displine = 0;
        return false;
    }

    arm(c->dispontime);
    c->line_phase = 0;
    if (c->vsync_left) {
        c->vsync_left--;
        if (!c->vsync_left)
            c->status &= (uint8_t)~walk.vsync_bit;
    }
    if (c->row_scan == g.cursor_end || (g.interlaced && c->row_scan == (g.cursor_end >> 1)))
        c->in_cursor = 0;
    if (g.interlaced && c->row_scan == (g.max_scan >> 1))
        c->row_addr = c->mem_addr;

    if (c->in_vadjust) {
        c->row_scan = (c->row_scan + 1) & 31;
        c->mem_addr = c->row_addr;
        c->in_vadjust--;
        if (!c->in_vadjust) {
            c->dispon = 1;
            c->mem_addr = c->row_addr = g.start;
            c->row_scan = 0;
        }
    } else if (c->row_scan == g.max_scan) {
        c->row_addr = c->mem_addr;
        c->row_scan = 0;
        const int old_count = c->row_count;
        c->row_count = (c->row_count + 1) & walk.row_mask;
        if (c->row_count == g.vdisplayed)
            c->dispon = 0;
        if (old_count == g.vtotal) {
            c->row_count = 0;
            c->in_vadjust = g.vadjust;
            if (!g.vadjust) {
                c->dispon = 1;
                c->mem_addr = c->row_addr = g.start;
            }
            c->blink_on = g.cursor_hidden ? 0 : (c->blink & 8);
        }
        if (c->row_count == g.vsync) {
            c->dispon = 0;
            c->displine = 0;
            c->vsync_left = 16;
            if (g.vsync)
                frame_end();
            c->first_line = 1000;
            c->last_line = 0;
            c->blink++;
            c->odd_field ^= 1;
        }
    } else {
        c->row_scan = (c->row_scan + 1) & 31;
        c->mem_addr = c->row_addr;
    }
    if (c->dispon)
        c->status &= (uint8_t)~1;
    if (c->row_scan == g.cursor_start || (g.interlaced && c->row_scan == (g.cursor_start >> 1)))
        c->in_cursor = 1;
    return true;
}

template <class Card, class DrawLine, class FrameEnd>
inline bool cga_crtc_poll(Card *c, const cga_walk_t &walk, const cga_vgeom_t &g, DrawLine draw_line,
                          FrameEnd frame_end)
{
    return cga_crtc_poll(c, walk, g, draw_line, frame_end,
                         [c](uint64_t delay) { timer_advance_enable(&c->timer, delay); });
}
