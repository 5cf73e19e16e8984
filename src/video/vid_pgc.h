#pragma once
// Professional Graphics Controller core: a 2 KB communication area at C6000h with an input, an
// output and an error ring, a command thread that parses commands (ASCII text or binary codes)
// and draws into a private 8-bit frame buffer seen through a 256-entry colour table, and a
// CGA-compatible emulation at B8000h that can be shown instead. The Image Manager 1024 record
// begins with this one.
//
// Threads: the guest side (windows, ports, timers, refresh) runs on the emulation thread; the
// command loop and all drawing on the card's command thread. They share the communication
// area, the frame buffer, the colour table and the pan through atomics; the thread sleeps on
// one wake event that only the wake timer sets, 500 us of emulated time after a guest write
// that can unblock it. Mappings and line timings change only on the emulation thread: the
// command thread posts its display changes, the line timer applies them.
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/thread.h"
#include "core/timer.h"

struct pgc_t;

// A stored command list: codes and binary parameters.
struct pgc_cl_t {
    uint8_t *bytes;
    uint32_t capacity; // 4,096 at first, doubled as needed
    uint32_t length;
    uint32_t read_pos;
    int32_t repeat;
    pgc_cl_t *link; // the list that was running when this one started
};

// One command of a card's table. A table ends at a mnemonic beginning with '@'; a mnemonic
// beginning with '*' continues the walk in pgc_core_commands.
struct pgc_cmd_t {
    char mnemonic[7];
    uint8_t code;
    void (*handler)(pgc_t *pgc);
    int (*parser)(pgc_t *pgc, pgc_cl_t *cl, int count); // records the parameters, or null
    int count;                                         // the parser's count
};

constexpr int PGC_COMM_SIZE = 0x800;
constexpr int PGC_CGA_SIZE = 0x4000;

// Offsets of the communication area.
enum : int {
    PGC_IN_RING = 0x000,
    PGC_OUT_RING = 0x100,
    PGC_ERR_RING = 0x200,
    PGC_IN_WRITE = 0x300,
    PGC_IN_READ = 0x301,
    PGC_OUT_WRITE = 0x302,
    PGC_OUT_READ = 0x303,
    PGC_ERR_WRITE = 0x304,
    PGC_ERR_READ = 0x305,
    PGC_CLEARED = 0x306,
    PGC_ERR_ENABLE = 0x307,
    PGC_CGA_SELECT = 0x30C,
    PGC_CGA_SELECTED = 0x30D,
    PGC_FIFO_MODE = 0x330, // Image Manager 1024
    PGC_CGA_INDEX = 0x3D0,
    PGC_CGA_MODE = 0x3D8,
    PGC_CGA_COLOUR = 0x3D9,
    PGC_CGA_STATUS = 0x3DA,
    PGC_CGA_CRTC = 0x3E0, // registers 0 .. 17
    PGC_RESET_REQUEST = 0x3FF,
};

struct pgc_t {
    mem_mapping_t mapping;     // communication area, C6000h, 2 KB
    mem_mapping_t cga_mapping; // B8000h, 32 KB, enabled while the CGA display is active

    pgc_cl_t *clist;         // 256 stored lists
    pgc_cl_t *clcur;         // the running list, or null

    uint8_t mapram[PGC_COMM_SIZE]; // the communication area (accessed through atomics)
    uint8_t *cga_vram;             // 16 KB, emulation thread only
    uint8_t *vram;                 // maxw x maxh pixels, row 0 at the top (atomics)

    char asc_command[7]; // mnemonic of the command being executed, blank padded
    uint8_t hex_command;

    uint32_t palette[256]; // 0x00RRGGBB (atomics)
    uint32_t userpal[256]; // saved colour table

    uint32_t maxw, maxh;
    uint32_t visw, vish;
    std::atomic<uint32_t> screenw, screenh; // the picture being shown

    std::atomic<int16_t> pan_x, pan_y;

    int16_t win_x1, win_x2, win_y1, win_y2;
    uint16_t vp_x1, vp_x2, vp_y1, vp_y2;
    uint16_t fill_pattern[16];
    uint16_t line_pattern;
    uint8_t draw_mode; // line function: 1 invert, 2 XOR, 3 AND, else replace
    uint8_t fill_mode;
    uint8_t colour;
    uint8_t tjust_h, tjust_v;
    int32_t tsize;     // 16.16
    int32_t x, y, z;   // current position, 16.16

    const pgc_cmd_t *commands;

    thread_handle_t *thread;
    thread_event_t *wake_event;
    timer_entry_t wake_timer;

    std::atomic<int> waiting_input_fifo, waiting_output_fifo, waiting_error_fifo;

    std::atomic<int> cga_enabled;  // CGA emulation allowed
    std::atomic<int> cga_selected; // CGA display active
    int ascii_mode;
    int result_count;

    // Display scan (emulation thread).
    int displine_phase; // 0: active part of the line runs, 1: inactive part
    int displine;
    int vdispen;
    int blink;
    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    double native_pixel_clock;

    int (*inputbyte)(pgc_t *pgc, uint8_t *out);

    // Meeting points of the two threads.
    std::atomic<int> stop;                // close: the command thread returns
    std::atomic<int> display_pending;     // the command thread changed the display
    std::atomic<uint32_t> wake_count;     // wake events set so far
    std::atomic<uint32_t> idle_mark;      // wake_count seen when the thread last went idle
    thread_event_t *idle_event;           // set by the thread each time it goes idle
    int mapped;                           // windows and ports claimed
};

extern const device_t pgc_device;
extern const device_config_t pgc_config[];

// Set-up and teardown. pgc_core_init builds the core inside a zeroed record; it returns 0
// (having released what it took) when host memory ran out. pgc_core_close stops and joins the
// command thread and releases everything but the record; pgc_close also deletes the record.
int pgc_core_init(pgc_t *pgc, int maxw, int maxh, int visw, int vish,
                  int (*inpbyte)(pgc_t *, uint8_t *), double pixel_clock);
void *pgc_standalone_init(const device_t *info);
void pgc_core_close(pgc_t *pgc);
void pgc_close(void *p);
void pgc_reset(pgc_t *pgc);

// Guest side (emulation thread).
uint8_t pgc_read(uint32_t addr, void *p);
void pgc_write(uint32_t addr, uint8_t val, void *p);
uint8_t pgc_in(uint16_t port, void *p);
void pgc_out(uint16_t port, uint8_t val, void *p);
void pgc_wake(pgc_t *pgc);
void pgc_wake_timer(void *p);

// Waits until the command thread has nothing left to do before its next wake (emulation
// thread). Returns false at once while the wake timer is pending: emulated time must run
// first. Applies the display changes that the thread posted. A guest list that loops for ever
// keeps the thread busy, and this call with it.
bool pgc_wait_idle(pgc_t *pgc);

// Display (emulation thread).
void pgc_speed_changed(void *p);
void pgc_setdisplay(pgc_t *pgc, int cga);
void pgc_recalctimings(pgc_t *pgc);
void pgc_poll(void *p);
void pgc_cga_poll(pgc_t *pgc);
void pgc_cga_text(pgc_t *pgc, int w);
void pgc_cga_gfx40(pgc_t *pgc);
void pgc_cga_gfx80(pgc_t *pgc);
// Applies a display change that the command thread posted.
void pgc_apply_display(pgc_t *pgc);
// The command thread's pgc_setdisplay: the state and size change at once, the window mapping
// and the timings at the emulation thread's next line event.
void pgc_thread_setdisplay(pgc_t *pgc, int cga);

// Command thread.
void pgc_core_thread(pgc_t *pgc);
int pgc_input_byte(pgc_t *pgc, uint8_t *out);
void pgc_sleep(pgc_t *pgc);
int pgc_input_char(pgc_t *pgc, char *out);
int pgc_read_command(pgc_t *pgc);
int pgc_parse_command(pgc_t *pgc, const pgc_cmd_t **pcmd);
int pgc_param_byte(pgc_t *pgc, uint8_t *val);
int pgc_param_word(pgc_t *pgc, int16_t *val);
int pgc_param_coord(pgc_t *pgc, int32_t *val);
int pgc_parse_bytes(pgc_t *pgc, pgc_cl_t *cl, int count);
int pgc_parse_words(pgc_t *pgc, pgc_cl_t *cl, int count);
int pgc_parse_coords(pgc_t *pgc, pgc_cl_t *cl, int count);
int pgc_commandlist_append(pgc_cl_t *list, uint8_t v);
int pgc_clist_byte(pgc_t *pgc, uint8_t *val);
int pgc_result_byte(pgc_t *pgc, uint8_t val);
int pgc_result_word(pgc_t *pgc, int16_t val);
int pgc_output_byte(pgc_t *pgc, uint8_t val);
int pgc_output_string(pgc_t *pgc, const char *s);
int pgc_error(pgc_t *pgc, int err);
int pgc_error_byte(pgc_t *pgc, uint8_t val);
int pgc_error_string(pgc_t *pgc, const char *s);
int err_digit(pgc_t *pgc);
// Waits (command thread) until ready () holds, the thread is stopped (false) or a wake has
// been seen with ready () still false, setting *flag while it sleeps. Used by the input
// functions of the cards.
bool pgc_wait_until(pgc_t *pgc, std::atomic<int> *flag, bool (*ready)(pgc_t *pgc));

extern const char *const pgc_err_msgs[];

// The communication area and the shared pixels.
inline uint8_t pgc_comm(const pgc_t *pgc, int off)
{
    return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(pgc->mapram[off & 0x7FF]))
        .load(std::memory_order_acquire);
}
inline void pgc_comm_set(pgc_t *pgc, int off, uint8_t val)
{
    std::atomic_ref<uint8_t>(pgc->mapram[off & 0x7FF]).store(val, std::memory_order_release);
}
inline uint32_t pgc_lut(const pgc_t *pgc, int i)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(pgc->palette[i & 0xFF]))
        .load(std::memory_order_relaxed);
}
inline void pgc_lut_set(pgc_t *pgc, int i, uint32_t val)
{
    std::atomic_ref<uint32_t>(pgc->palette[i & 0xFF]).store(val, std::memory_order_relaxed);
}
inline uint8_t pgc_vram_get(const uint8_t *p)
{
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t *>(p)).load(std::memory_order_relaxed);
}
inline void pgc_vram_put(uint8_t *p, uint8_t val)
{
    std::atomic_ref<uint8_t>(*p).store(val, std::memory_order_relaxed);
}
