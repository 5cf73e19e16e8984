#pragma once
// The VGA core that every VGA-class adapter embeds: the standard register set (attribute
// controller, sequencer, graphics controller, DAC, miscellaneous output, input status), the
// display geometry and line timing derived from them and the CRTC, planar video memory with
// its CPU access paths, and the scanline timer with its renderers (video/vid_svga_render.h).
// A chip handles its own ports first and passes the standard ones to svga_out / svga_in; the
// CRTC index and data ports always belong to the chip.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/mem.h"
#include "core/timer.h"
#include "video/vid_vram.h"

// A rectangle a chip draws over the picture (hardware cursor or video overlay).
struct svga_hwcursor_t {
    int ena;        // nonzero: shown
    int x, y;       // screen position of its top left pixel
    int xoff, yoff; // pixels and lines cut off at its left and top
    int xsize, ysize;
    int addr;  // video memory byte address of its first line
    int pitch; // bytes per line
    int v_acc, h_acc;
};
static_assert(std::is_standard_layout_v<svga_hwcursor_t>);

struct svga_dac_entry_t {
    uint8_t r, g, b;
};

struct svga_t {
    // Registers
    mem_mapping_t window_mapping; // the legacy window (A0000h, moved by GR6)
    uint8_t crtc_index;
    uint8_t crtc_regs[128];
    uint8_t gc_regs[64];
    int gc_index;
    uint8_t attr_regs[32];
    int attr_index; // 0 .. 31
    int attr_flipflop;
    int attr_video_on; // 0 or 0x20
    uint8_t seq_regs[64];
    int seq_index;
    uint8_t misc_out;
    int clock_select;
    uint32_t decode_mask; // applied to every video memory byte address
    uint32_t vram_limit;  // bytes that answer; masked addresses at or above read FFh
    uint32_t vram_wrap;   // video memory size - 1
    uint8_t latch[4];
    uint8_t dac_mask;
    uint8_t dac_status;
    int dac_read_index, dac_write_index;
    int dac_phase;
    int dac_red, dac_green;
    uint8_t input_status;
    uint8_t plane_enable;
    int plain_fb;  // set by a chip: byte accesses bypass the planar logic
    int fast_path; // derived: 16/32-bit accesses go straight to video memory
    uint8_t colour_compare;
    uint8_t colour_dont_care;
    int read_mode;
    int write_mode;
    int read_plane;
    int chain4;
    int odd_even_write;
    int odd_even_read;
    uint8_t map_mask;
    uint32_t font_a_base, font_b_base; // plane-2 byte offsets of character maps A and B
    int ignore_set_reset;
    uint8_t ega_palette[16];
    uint32_t palette_lookup[256];
    svga_dac_entry_t dac_palette[256];
    int ramdac_type; // 0: 6-bit DAC values, 1: 8-bit

    // Derived timing
    int total_lines;
    int display_end_line;
    int vsync_line;
    int split_line;
    int blank_start_line;
    int display_width;
    int display_width_base;
    int char_total;
    int display_chars;
    int row_offset;
    int pixel_double;
    int interlaced;
    int scan_double;
    int max_scanline;
    double dot_clock; // 32.32 timer ticks per dot, as a real number
    int start_address;
    int cursor_adjust;
    int bpp;
    uint64_t display_on_time;
    uint64_t display_off_time;
    timer_entry_t line_timer;
    uint8_t screen_off;

    // Scan state
    int display_active;
    int line_active;
    uint32_t mem_addr;
    uint32_t row_addr;
    uint32_t cursor_addr;
    int vcount;
    int row_scan; // 0 .. 31
    int line_phase;
    int lines_since_vsync;
    int scan_double_phase;
    int odd_field;
    int cursor_scan_on;
    int cursor_blink_on;
    int blink_count;
    int pel_pan;
    int char_width;
    int first_line, last_line;
    int first_drawn_line, last_drawn_line;
    int display_line; // 0 .. 1500

    // Memory and output
    uint8_t *vram;
    uint8_t *changed_pages; // 4,096 counters, one per 4 KB
    uint32_t display_mask;
    uint32_t window_mask;
    uint32_t write_bank, read_bank;
    int redraw_count;
    int res_x, res_y, res_bpp;
    int res_fixed;
    int frame_count;
    svga_hwcursor_t hwcursor, hwcursor_latch;
    svga_hwcursor_t overlay, overlay_latch;
    int hwcursor_lines, overlay_lines;
    int hwcursor_odd, overlay_odd;

    // Hooks and chip state
    void (*render)(svga_t *svga);
    void (*recalctimings_ex)(svga_t *svga);
    void (*video_out)(uint16_t port, uint8_t val, void *p);
    uint8_t (*video_in)(uint16_t port, void *p);
    void (*hwcursor_draw)(svga_t *svga, int displine);
    void (*overlay_draw)(svga_t *svga, int displine);
    void (*vblank_start)(svga_t *svga);
    int (*line_compare)(svga_t *svga);
    void (*vsync_callback)(svga_t *svga);
    int override;
    void *priv;
    uint8_t ksc_lead_mask;
    uint8_t ksc_user_area[2];
    int ksc_swap_mode;
    uint16_t ksc_ascii_font;
    int double_height;
    int count_toggle;
    int chain4_packed;
    int remap_active;
    uint32_t (*remap_addr)(svga_t *svga, uint32_t addr);
    int force_dword; // set by a chip: the display fetch addresses doublewords whatever CR14 says
};
static_assert(std::is_standard_layout_v<svga_t>); // saved raw, keep lists by offset

// Bytes allocated past the end of video memory (zero), so that a renderer's 32-bit fetch at
// the last masked address never reads beyond the allocation.
constexpr uint32_t SVGA_VRAM_SLACK = 16;
// Number of 4 KB page counters.
constexpr int SVGA_CHANGED_PAGES = 4096;

// The page counters are set by the CPU thread's video memory writes and by the accelerators'
// worker threads, and read and counted down by the scan-out on the emulation thread: relaxed
// byte atomics, plain moves on x86. The reload value is read the same way (the scan-out sets it).
extern int changeframecount;
inline void svga_mark_page(uint8_t *pages, uint32_t addr)
{
    const int reload = std::atomic_ref<int>(changeframecount).load(std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(pages[(addr >> 12) & (SVGA_CHANGED_PAGES - 1)])
        .store((uint8_t)reload, std::memory_order_relaxed);
}
inline void svga_set_page(uint8_t *pages, uint32_t page, uint8_t count)
{
    std::atomic_ref<uint8_t>(pages[page & (SVGA_CHANGED_PAGES - 1)]).store(count, std::memory_order_relaxed);
}
inline uint8_t svga_page_count(uint8_t *pages, uint32_t page)
{
    return std::atomic_ref<uint8_t>(pages[page & (SVGA_CHANGED_PAGES - 1)]).load(std::memory_order_relaxed);
}
// Counts the first n pages down by one; a page marked again meanwhile keeps its new count.
inline void svga_age_pages(uint8_t *pages, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        std::atomic_ref<uint8_t> page(pages[i]);
        uint8_t c = page.load(std::memory_order_relaxed);
        if (c)
            page.compare_exchange_strong(c, (uint8_t)(c - 1), std::memory_order_relaxed);
    }
}

extern svga_t *svga_pri;
extern uint8_t svga_rotate[8][256];

int svga_init(svga_t *svga, void *p, int memsize, void (*recalctimings_ex)(svga_t *svga),
              uint8_t (*video_in)(uint16_t port, void *p),
              void (*video_out)(uint16_t port, uint8_t val, void *p),
              void (*hwcursor_draw)(svga_t *svga, int displine),
              void (*overlay_draw)(svga_t *svga, int displine));
void svga_out(uint16_t port, uint8_t val, svga_t *svga);
uint8_t svga_in(uint16_t port, svga_t *svga);
void svga_recalctimings(svga_t *svga);

// The CRTC write protect (R11 bit 7) of a 3D5h write: R0-R6 refuse it (false), R7 keeps all but
// its line-compare bit 4 (val becomes the value to store).
inline bool svga_crtc_writable(const svga_t *svga, int idx, uint8_t &val)
{
    if (svga->crtc_regs[0x11] & 0x80) {
        if (idx < 7)
            return false;
        if (idx == 7)
            val = (uint8_t)((svga->crtc_regs[7] & ~0x10) | (val & 0x10));
    }
    return true;
}

// Stores a CRTC register; a change outside the start and cursor registers (0Eh-10h) redraws the
// screen and recomputes the timings.
void svga_crtc_store(svga_t *svga, int idx, uint8_t val);
// Places the legacy window where GR6 bits 3-2 put it, with its offset mask.
void svga_place_window(svga_t *svga);
void svga_set_ramdac_type(svga_t *svga, int type);
void svga_set_override(svga_t *svga, int val);
svga_t *svga_get_pri();
// Disables the line timer, removes the window and frees the video memory.
void svga_close(svga_t *svga);
void svga_add_status_info(char *s, int max_len, svga_t *svga);
void svga_state_loaded(svga_t *svga);
// 1 when every index, counter and mask of a loaded record stays inside the arrays it selects
// and inside video memory of vram_size bytes.
int svga_state_check(const svga_t *svga, uint32_t vram_size);

// Video memory: the legacy window (full physical addresses) ...
uint8_t svga_read(uint32_t addr, void *p);
uint16_t svga_readw(uint32_t addr, void *p);
uint32_t svga_readl(uint32_t addr, void *p);
void svga_write(uint32_t addr, uint8_t val, void *p);
void svga_writew(uint32_t addr, uint16_t val, void *p);
void svga_writel(uint32_t addr, uint32_t val, void *p);
// ... and a chip's linear window (offsets into video memory).
uint8_t svga_read_linear(uint32_t addr, void *p);
uint16_t svga_readw_linear(uint32_t addr, void *p);
uint32_t svga_readl_linear(uint32_t addr, void *p);
void svga_write_linear(uint32_t addr, uint8_t val, void *p);
void svga_writew_linear(uint32_t addr, uint16_t val, void *p);
void svga_writel_linear(uint32_t addr, uint32_t val, void *p);

// Scanline timer and frame hand-off (vid_svga_render.cpp).
void svga_poll(void *p);
void svga_doblit(int y1, int y2, int wx, int wy, svga_t *svga);
void svga_recalc_remap_func(svga_t *svga);
