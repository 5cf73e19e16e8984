#pragma once
// Display core: the frame bitmap and its hand-off to the blit thread, the colour tables and
// character fonts that the renderers share, and the counters every adapter updates. The video
// card table is in video/vid_table.h.
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/plat.h"
#include "core/thread.h"
#include "video/vid_table.h"

// ---------------------------------------------------------------------------------------------
// Video memory costs in CPU cycles per access, which every card charges

extern int video_timing_write_b, video_timing_write_w, video_timing_write_l;
extern int video_timing_read_b, video_timing_read_w, video_timing_read_l;
// Sets the six costs from a card's timing record at the current CPU and bus clocks.
void video_set_bus_costs(const video_timings_t &t);

// ---------------------------------------------------------------------------------------------
// Frame bitmap and blit thread

extern bitmap_t *buffer32; // 2048 x 2048 XRGB8888, one line pointer per row

// The one hand-off record between the emulation thread and the blit thread. The six values
// are written only while busy is clear and read by the side that claims the copy; busy and
// buffer_in_use are atomics, so either side may poll them. A frame handed over but not yet
// taken by the blit thread is copied by the emulation thread itself when it would otherwise
// wait: it waits only for a copy in progress, never for the blit thread to wake up.
enum : uint8_t { BLIT_IDLE, BLIT_PENDING, BLIT_COPYING };
struct blit_data_t {
    int x, y, y1, y2, w, h;
    std::atomic<uint8_t> busy;          // BLIT_PENDING from the hand-over, BLIT_COPYING while copied
    std::atomic<uint8_t> buffer_in_use; // hand-over until video_blit_complete
    std::atomic<uint8_t> stop;          // closevideo: the thread returns at its next wake-up
    thread_handle_t *thread;
    thread_event_t *wake_event;
    thread_event_t *done_event;
    thread_event_t *buffer_free_event;
};
extern blit_data_t blit_data;

// The last frame handed over, as clipped, and when: the next hand-over within 2 ms is dropped.
// Part of a save state, with the rows and columns of buffer32 it and the current size cover.
struct video_handoff_t {
    int x, y, y1, y2, w, h;
    uint64_t tsc;
};
extern video_handoff_t video_handoff;

// Called by the blit thread (or by the emulation thread, for a frame the blit thread has not
// taken yet) with the visible rectangle of buffer32 for each finished frame; it must call
// video_blit_complete once it no longer reads buffer32.
extern void (*video_blit_memtoscreen_func)(int x, int y, int y1, int y2, int w, int h);

// Creates buffer32, the colour tables, the standard cgapal, the events and the blit thread
// (again only after closevideo).
void initvideo();
// Waits for a running copy, stops and joins the blit thread, frees what initvideo made.
void closevideo();
// Hands a frame to the blit thread: rows y1 .. y2-1 of the w x h frame come from buffer32
// rows y + y1 .. y + y2 - 1, columns x .. x + w - 1. The rectangle is clipped to buffer32 and
// to the largest frontend frame first. h <= 0 only counts the frame.
void video_blit_memtoscreen(int x, int y, int y1, int y2, int w, int h);
void video_blit_complete();
// The frontend frame no longer shows buffer32 (a state was loaded into it): the next hand-over
// copies every row of its frame, not only those the card drew.
void video_owe_whole_frame();
// Returns when no copy is pending or running.
void video_wait_for_blit();
// Returns when buffer32 may be overwritten.
void video_wait_for_buffer();

// Largest frame that the frontend takes.
constexpr int VIDEO_FRAME_MAX_W = 2048;
constexpr int VIDEO_FRAME_MAX_H = 1536;

// ---------------------------------------------------------------------------------------------
// Counters and sizes shared by the adapters

// Display settings of the global configuration.
extern int vid_resize, video_force_aspect_ration, vid_disc_indicator, vid_api;
extern int video_fullscreen_scale, video_fullscreen_first;
extern int window_w, window_h, window_x, window_y, window_remember;

extern int video_frames, video_refresh_rate; // frames offered this second / last second
extern int frames;                           // frames drawn since the last second
extern int xsize, ysize;                     // current output size (start at 1)
extern int video_res_x, video_res_y, video_bpp; // guest mode: size and kind (0 text)
extern int fullchange, changeframecount;     // full-redraw countdown and its reload value
extern int egareads, egawrites, cycles_lost; // video memory statistics of this second

// ---------------------------------------------------------------------------------------------
// Colour tables and fonts

extern uint32_t *video_15to32; // 65,536 entries
extern uint32_t *video_16to32; // 65,536 entries
extern uint8_t edatlookup[4][4];
extern uint32_t cgapal[16];

// Reloads cgapal: display types 3, 4, 5 are green, amber and white monochrome (two contrast
// variants); 2 is RGB without brown; anything else the standard 16 colours.
void cgapal_rebuild(int display_type, int contrast);

// Glyph tables, one byte per glyph row (two for 12- and 16-pixel fonts), bit 7 leftmost.
extern uint8_t fontdat[2048][8];
extern uint8_t fontdatm[2048][16];
extern uint8_t fontdatw[512][32];
extern uint8_t fontdat8x12[256][16];
extern uint8_t fontdatksc5601[16384][32];
extern uint8_t fontdat12x18[256][36];

// Fills glyph tables from a character ROM under the ROM folders (layouts 0 to 8); a missing
// file changes nothing.
void loadfont(const char *s, int format);

// ---------------------------------------------------------------------------------------------
// Save-state views of the cards (filled by the save-state walker's record).

struct ss_dev_t;
void vga_state(void *p, ss_dev_t *d);
void ega_state(void *p, ss_dev_t *d);
void et4000_state(void *p, ss_dev_t *d);
void gd5429_state(void *p, ss_dev_t *d);
void cga_state(void *p, ss_dev_t *d);
void mda_state(void *p, ss_dev_t *d);
void hercules_state(void *p, ss_dev_t *d);
void s3_state(void *p, ss_dev_t *d);
void s3_virge_state(void *p, ss_dev_t *d);
