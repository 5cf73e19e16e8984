#pragma once
// Display core: the video card table, the frame bitmap and the blit thread hand-off.
#include <cstdint>

#include "core/device.h"
#include "core/plat.h"

#define VIDEO_ISA 0
#define VIDEO_MCA 1
#define VIDEO_BUS 2

// Video memory access costs of a card, in CPU cycles.
struct video_timings_t {
    int type; // VIDEO_ISA, VIDEO_MCA or VIDEO_BUS
    int write_b, write_w, write_l;
    int read_b, read_w, read_l;
};

#define VIDEO_FLAG_TYPE_CGA 0
#define VIDEO_FLAG_TYPE_MDA 1
#define VIDEO_FLAG_TYPE_SPECIAL 2 // EGA/VGA class

struct video_card_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "gfxcard"
    const device_t *device;
    int legacy_id;
    int flags; // adapter class
    video_timings_t timing;
};

void video_init_builtin();
const char *video_card_getname(int card);
const device_t *video_card_getdevice(int card);
int video_card_has_config(int card);
int video_card_getid(const char *s);
// 1 when the card has no device or its device reports available; -1 (built-in) always.
int video_card_available(int card);
const char *video_get_internal_name(int card);
int video_old_to_new(int card);
int video_new_to_old(int card);
int video_get_video_from_internal_name(const char *s);
int video_is_ega_vga();

// Frame bitmap, colour tables and blit thread (once per content load).
void initvideo();
// Adds the display device of the current machine.
void video_init();
void closevideo();
void video_updatetiming();

extern bitmap_t *buffer32; // 2048 x 2048
// Called by the blit thread with the visible rectangle of buffer32 for each finished frame.
extern void (*video_blit_memtoscreen_func)(int x, int y, int y1, int y2, int w, int h);
void video_blit_memtoscreen(int x, int y, int y1, int y2, int w, int h);
// Blocks until the blit thread is idle.
void video_wait_for_blit();
// The frame-copy callback has read buffer32: the emulation may draw again.
void video_blit_complete();

extern int video_frames, video_refresh_rate;
extern int video_speed; // -1: the card's own timings
extern int changeframecount;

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
