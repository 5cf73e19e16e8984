#pragma once
// Voodoo software pixel pipeline: the triangle walk and the pixel stages it shares with the
// linear frame buffer writes (colour combine, fog, alpha test, blending).
#include <cstdint>

#include "video/vid_voodoo_common.h"

// Draws render thread `odd_even`'s lines of one queued triangle.
void voodoo_triangle(voodoo_t *voodoo, voodoo_params_t *params, int odd_even);
// Body of render thread `index`; returns once render_stop is set at a wake-up.
void render_thread(voodoo_t *voodoo, int index);

inline int voodoo_clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int voodoo_clamp12(int v) { return v < 0 ? 0 : v > 0xfffff ? 255 : v >> 12; }

// Inputs of the colour and alpha combine; colours are red, green, blue.
struct voodoo_combine_in_t {
    int clocal[3], cother[3];
    int alocal, aother;
    int tex[3], tex_a;
};
// Colour and alpha combine under fbzColorPath; out = red, green, blue, alpha (0-255).
void voodoo_colour_combine(uint32_t fbzColorPath, const voodoo_combine_in_t &in, int out[4]);

// Fog of the colour (red, green, blue) with factor f; constant fog ignores f.
void voodoo_fog(const voodoo_params_t *params, int c[3], int f);
// Table fog factor at a W depth.
int voodoo_fog_table_factor(const voodoo_params_t *params, int w_depth);
// Alpha test; true when the pixel passes.
bool voodoo_alpha_test(uint32_t alphaMode, int a);
// Alpha blend of c (red, green, blue, alpha) with the destination colour dst (red, green,
// blue) and alpha dst_a; pre_fog is the colour before fog. Returns the alpha for the aux write.
int voodoo_alpha_blend(uint32_t alphaMode, int c[3], int a, const int dst[3], int dst_a, const int pre_fog[3]);
// Compares new and old depth with the function 0-7.
inline bool voodoo_depth_test(int func, uint16_t n, uint16_t o)
{
    switch (func & 7) {
    case 0: return false;
    case 1: return n < o;
    case 2: return n == o;
    case 3: return n <= o;
    case 4: return n > o;
    case 5: return n != o;
    case 6: return n >= o;
    default: return true;
    }
}
