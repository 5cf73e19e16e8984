#pragma once
// Voodoo pixel-pipeline code generator: the per-card executable code area, its blocks of
// generated span routines and their keys.
#include <cstdint>

#include "video/vid_voodoo_common.h"

// One span handed to a generated routine: where it draws, and the counts it returns.
struct voodoo_span_t {
    voodoo_t *voodoo;
    uint8_t *fb_mem;
    uint32_t fb_mask;          // the card's fb_mask with bit 0 clear: every access is masked
    uint32_t col_row, aux_row; // byte offsets of the span's rows
    int32_t x, x2, line;       // first and last column, screen line (dither row)
    int32_t tmu_config;
    uint32_t n_out, n_zfail, n_afail, n_chroma;
    // Per-pixel scratch of the routine.
    uint32_t col_a, aux_a;
    int32_t pre_fog[3], dst[3], dst_a;
    int32_t up[4]; // TMU 1's combined texel: red, green, blue, alpha
};
static_assert(std::is_standard_layout_v<voodoo_span_t>);

// A generated routine: draws the pixels x to x2 of one span with the state's iterators.
using voodoo_span_fn = void (*)(voodoo_state_t *state, const voodoo_params_t *params, voodoo_span_t *span);

// Code area layout: 32 blocks (slot k of render thread t is block t + 4k), each the routine
// followed by its key.
constexpr int VOODOO_CODE_BLOCK = BLOCK_SIZE + 11 * 4;
constexpr int VOODOO_CODE_AREA = 32 * VOODOO_CODE_BLOCK;

// Maps the code area into codegen_data (every card set-up); codegen_data stays null when the
// host refuses the mapping, and the software pipeline then draws.
void voodoo_codegen_init(voodoo_t *voodoo);
void voodoo_codegen_close(voodoo_t *voodoo);
// The routine for this triangle on render thread t, generated on a miss; null when the
// software pipeline must draw it (no code area, or a state the generator does not compile).
voodoo_span_fn voodoo_codegen_lookup(voodoo_t *voodoo, const voodoo_params_t *params, const voodoo_state_t *state,
                                     int t, bool col_tiled, bool aux_tiled);
// Writes the routine for the triangle's modes into the first BLOCK_SIZE bytes of block; returns
// false (the block then holds a lone return) when the modes are not compiled.
bool voodoo_generate(uint8_t *block, voodoo_t *voodoo, const voodoo_params_t *params, const voodoo_state_t *state,
                     int depth_op, bool col_tiled, bool aux_tiled);
