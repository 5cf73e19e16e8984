// Stand-ins for the Voodoo pipeline, display and texture entry points until their components
// exist: triangles are consumed without drawing, the rest does nothing. Each component removes
// its own lines from this file.
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_blitter.h"
#include "video/vid_voodoo_codegen.h"
#include "video/vid_voodoo_display.h"
#include "video/vid_voodoo_fb.h"
#include "video/vid_voodoo_render.h"
#include "video/vid_voodoo_setup.h"
#include "video/vid_voodoo_texture.h"

// Render side.
void voodoo_queue_triangle(voodoo_t *voodoo, voodoo_params_t *params)
{
    for (;;) {
        bool full = false;
        for (int i = 0; i < voodoo->render_threads; i++)
            if (voodoo->params_write_idx.load(std::memory_order_acquire) -
                    voodoo->params_read_idx[i].load(std::memory_order_acquire) >= PARAM_SIZE)
                full = true;
        if (!full)
            break;
        for (int i = 0; i < voodoo->render_threads; i++) {
            thread_set_event(voodoo->wake_render_thread[i]);
            thread_wait_event(voodoo->render_not_full_event[i], 1);
        }
    }
    const int w = voodoo->params_write_idx.load(std::memory_order_relaxed);
    voodoo->params_buffer[w & PARAM_MASK] = *params;
    voodoo->params_write_idx.store(w + 1, std::memory_order_release);
    for (int i = 0; i < voodoo->render_threads; i++)
        thread_set_event(voodoo->wake_render_thread[i]);
}
static void placeholder_render_thread(voodoo_t *voodoo, int n)
{
    for (;;) {
        voodoo->render_thread_busy[n].store(0, std::memory_order_release);
        thread_set_event(voodoo->render_not_full_event[n]);
        thread_wait_event(voodoo->wake_render_thread[n], -1);
        thread_reset_event(voodoo->wake_render_thread[n]);
        if (voodoo->render_stop.load(std::memory_order_acquire))
            return;
        voodoo->render_thread_busy[n].store(1, std::memory_order_release);
        while (voodoo->params_read_idx[n].load(std::memory_order_relaxed) !=
               voodoo->params_write_idx.load(std::memory_order_acquire))
            voodoo->params_read_idx[n].fetch_add(1, std::memory_order_release);
    }
}
void voodoo_render_thread_1(void *param) { placeholder_render_thread((voodoo_t *)param, 0); }
void voodoo_render_thread_2(void *param) { placeholder_render_thread((voodoo_t *)param, 1); }
void voodoo_render_thread_3(void *param) { placeholder_render_thread((voodoo_t *)param, 2); }
void voodoo_render_thread_4(void *param) { placeholder_render_thread((voodoo_t *)param, 3); }

void voodoo_triangle_setup(voodoo_t *) {}

// Linear frame buffer.
uint16_t voodoo_fb_readw(uint32_t, voodoo_t *) { return 0xffff; }
uint32_t voodoo_fb_readl(uint32_t, voodoo_t *) { return 0xffffffff; }
void voodoo_fb_writew(uint32_t, uint16_t, voodoo_t *) {}
void voodoo_fb_writel(uint32_t, uint32_t, voodoo_t *) {}

// Fast fill and blitter.
void voodoo_fastfill(voodoo_t *, voodoo_params_t *) {}
void voodoo_v2_blit_start(voodoo_t *) {}
void voodoo_v2_blit_data(voodoo_t *, uint32_t) {}

// Display.
void voodoo_callback(void *) {}
void voodoo_pixelclock_update(voodoo_t *) {}
void voodoo_threshold_check(voodoo_t *) {}
void voodoo_generate_filter_v1(voodoo_t *) {}
void voodoo_generate_filter_v2(voodoo_t *) {}

// Code generator.
void voodoo_codegen_init(voodoo_t *voodoo) { voodoo->codegen_data = nullptr; }
void voodoo_codegen_close(voodoo_t *) {}

// Banshee 2D engine.
void voodoo_2d_reg_writel(voodoo_t *, uint32_t, uint32_t) {}
