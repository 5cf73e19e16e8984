#pragma once
// The line walk of the monochrome cards with a fixed raster (the CRTC only places text): two
// events a line, `height` lines shown, vertical blank (CGA status bit 3) up to `lines`, and the
// whole frame handed over when the last shown line ends.
#include <cstdint>

#include "core/plat.h"
#include "core/timer.h"
#include "video/video.h"

// draw_line() paints buffer32 row c->displine; frame_bpp() gives the reported pixel kind.
template <class Card, class DrawLine, class FrameBpp>
void fixed_raster_poll(Card *c, int width, int height, int lines, DrawLine draw_line, FrameBpp frame_bpp)
{
    if (!c->line_phase) {
        timer_advance_enable(&c->timer, c->dispofftime);
        c->mda_status |= 1;
        c->cga_status |= 1;
        c->line_phase = 1;
        if (c->dispon && buffer32) {
            if (c->displine == 0)
                video_wait_for_buffer();
            draw_line();
        }
        const int line = c->displine++;
        if (line == lines - 1) {
            c->displine = 0;
            c->cga_status &= ~8;
            c->dispon = 1;
        } else if (line == height - 1) {
            c->cga_status |= 8;
            c->dispon = 0;
        }
        return;
    }

    if (c->dispon) {
        c->mda_status &= ~1;
        c->cga_status &= ~1;
    }
    timer_advance_enable(&c->timer, c->dispontime);
    c->line_phase = 0;
    if (c->displine == height) {
        if (xsize != width || ysize != height) {
            xsize = width;
            ysize = height;
        }
        video_blit_memtoscreen(0, 0, 0, height, width, height);
        frames++;
        video_res_x = width;
        video_res_y = height;
        video_bpp = frame_bpp();
        c->blink++;
    }
}
