#pragma once
// The video card table, the built-in displays of the machines and the cost of a CPU access
// to video memory.
#include <cstdint>

#include "core/device.h"

// video_timings_t::bus_type
#define VIDEO_ISA 0 // costs count ISA cycles (times isa_cycles)
#define VIDEO_BUS 1 // costs count bus clocks (times bus_timing)

struct video_timings_t {
    int bus_type;
    int write_b, write_w, write_l;
    int read_b, read_w, read_l;
};

// video_card_t::kind, bits 0-1
#define VIDEO_FLAG_TYPE_CGA 0
#define VIDEO_FLAG_TYPE_MDA 1
#define VIDEO_FLAG_TYPE_SPECIAL 2 // EGA/VGA class
#define VIDEO_FLAG_TYPE_MASK 3

struct video_card_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "gfxcard"
    const device_t *device;
    int legacy_id; // gfxcard holds this number (-1: the machine's built-in display)
    int kind;
    video_timings_t timing;
};

// How video_init treats a machine's built-in display.
enum class display_use_t : uint8_t {
    Always,         // the built-in display alone; a configured card is ignored
    OnlyBuiltin,    // the built-in display when gfxcard is -1, else the configured card alone
    AlwaysOverride, // the built-in display, and a configured card beside it that overrides it
    AlwaysPlus,     // the built-in display, and a configured card beside it
};

// A display class answer (video_is_mda and friends): a fixed value, or (when gfxcard is -1) a
// value and otherwise the card's.
enum display_answer_t : int8_t {
    DISPLAY_NO,            // 0
    DISPLAY_YES,           // 1
    DISPLAY_BUILTIN_NO,    // built-in: 0, else the card
    DISPLAY_PC200_MDA,     // built-in: pc200_is_mda, else the card
    DISPLAY_PC200_NOT_MDA, // built-in: not pc200_is_mda, else the card
};

// A machine's built-in display; the machine record points at one.
struct builtin_display_t {
    const device_t *device;
    display_use_t use;
    display_answer_t mda, cga, ega;
    const video_timings_t *timing;
    bool timing_only_builtin; // the machine timing only while gfxcard is -1
};

// The built-in displays.
extern const builtin_display_t display_pcjr, display_m24, display_tandy, display_pc1512,
    display_tandysl, display_pc200, display_ppc512, display_pc1640, display_pc2086, display_pc3086,
    display_spc4620p, display_spc6033p, display_megapc, display_acer386, display_ama932j,
    display_ps1, display_ps2, display_ps1_2121, display_t3100e, display_t1000, display_elx,
    display_pb570, display_pb520r, display_pb410a, display_sl386sx, display_ps1_2133;

// The current machine's built-in display, or null; the machine build sets it.
extern const builtin_display_t *video_builtin;
void video_set_builtin(const builtin_display_t *display);

// Registers the 49 cards in table order (once at start-up).
void video_init_builtin();
// Display name; "Built-in video" for -1; the empty string past the end of the list.
const char *video_card_getname(int card);
// The device that video_init adds for this card on a machine with that built-in display (or
// none).
const device_t *video_card_getdevice(int card, const builtin_display_t *display);
int video_card_has_config(int card, const builtin_display_t *display);
int video_card_getid(const char *s);
extern int gfxcard; // legacy number of the configured video card, -1 built-in
// 1 for -1 and for a card without device; else whether its device is available.
int video_card_available(int card);
// 1 when there is no built-in display (null) or its display device is built.
int video_builtin_available(const builtin_display_t *display);
const char *video_get_internal_name(int card);
int video_old_to_new(int card);
int video_new_to_old(int card);
int video_get_video_from_internal_name(const char *s);
int video_is_mda();
int video_is_cga();
int video_is_ega_vga();

// Adds the display device(s) of the current machine (every hard reset).
void video_init();
// Hands the configured card's memory costs to video_set_bus_costs (every CPU clock change).
void video_updatetiming();

extern int video_speed; // -1: the card's own costs; 0 to 6: a row of video_timing
extern const int video_timing[7][4]; // bus type, byte, word, dword

extern const video_timings_t timing_pc1512, timing_t1000, timing_ps1_svga, timing_spc4620p,
    timing_avga2, timing_pb410a, timing_pb520r;

// The records, in table order.
extern const video_card_t v_banshee, v_v3_2000, v_v3_3000, v_avga2, v_mach64gx, v_mach64vt2,
    v_egawonder800, v_ati28800k, v_ati28800, v_ati18800, v_cga, v_cl_gd5428, v_cl_gd5429,
    v_cl_gd5430, v_cl_gd5434, v_compaq_cga_device, v_cl_banshee, v_stealth32, v_stealth3d_2000,
    v_ega, v_hercules, v_incolor, v_ibm1mbsvga, v_im1024, v_kasan16, v_mystique, v_millennium,
    v_mda, v_genius, v_n9_9fx, v_oti037, v_oti067, v_olivetti_go481, v_bahamas64, v_px_trio32,
    v_px_trio64, v_plantronics, v_quadcolor, v_virge375, v_sigma400, v_tvga8900d, v_tvga9000b,
    v_tgui9400cxi, v_tgui9440, v_tgkorvga, v_et4000ax, v_vga, v_wy700, v_v6355;

// Appends a record to its registration list (core/device.h).
void tavo_add_video(const video_card_t *v);
