#pragma once
// Voodoo triangle ring and render threads.
#include "video/vid_voodoo_common.h"

// Copies the record into the triangle ring (after pinning its textures) and wakes the render
// threads; blocks while the ring is full. FIFO thread only.
void voodoo_queue_triangle(voodoo_t *voodoo, voodoo_params_t *params);

// Render thread entry points (argument: the card); each returns once render_stop is set and
// its wake_render_thread event fires. While idle a thread has render_thread_busy 0 and its
// params_read_idx equal to params_write_idx, and sets render_not_full_event after each step.
void voodoo_render_thread_1(void *param);
void voodoo_render_thread_2(void *param);
void voodoo_render_thread_3(void *param);
void voodoo_render_thread_4(void *param);
