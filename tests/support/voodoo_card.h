#pragma once
// A Voodoo 2 card record for the pipeline tests and benchmarks: colour tables built, the frame
// buffer given, one render thread's worth of state (no threads run) and its events made.
#include <cstdint>

#include "core/thread.h"
#include "video/vid_voodoo.h"

namespace tavo_test {

inline void voodoo_card_setup(voodoo_t *v, uint8_t *fb, int fb_size, uint32_t fb_mask)
{
    voodoo_make_colour_tables();
    v->fb_mem = fb;
    v->fb_size = fb_size;
    v->fb_mask = fb_mask;
    v->render_threads = 1;
    v->thread_line_mask = 0;
    v->v_disp = 480;
    v->type = VOODOO_2;
    for (int i = 0; i < 4; i++) {
        v->wake_render_thread[i] = thread_create_event();
        v->render_not_full_event[i] = thread_create_event();
    }
}

// Frees the events voodoo_card_setup made.
inline void voodoo_card_release(voodoo_t *v)
{
    for (int i = 0; i < 4; i++) {
        thread_destroy_event(v->wake_render_thread[i]);
        thread_destroy_event(v->render_not_full_event[i]);
    }
}

} // namespace tavo_test
