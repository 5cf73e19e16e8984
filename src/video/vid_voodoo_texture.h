#pragma once
// Voodoo texture memory, texture cache and colour tables (FIFO thread).
#include <cstdint>

#include "video/vid_voodoo_common.h"

// One texture download word; addr is the write's offset in the texture space.
void voodoo_tex_writel(uint32_t addr, uint32_t val, voodoo_t *voodoo);
// Recomputes the TMU's level tables in params.
void voodoo_recalc_tex(voodoo_t *voodoo, int tmu);
// Finds or builds the cache entry of the TMU's texture and pins it (tex_cache_entry).
void voodoo_use_texture(voodoo_t *voodoo, voodoo_params_t *params, int tmu);
// Invalidates the TMU's cache entries that cover the masked byte address.
void flush_texture_cache(voodoo_t *voodoo, uint32_t dirty_addr, int tmu);
// Rebuilds both ncc_lookup tables of the TMU from nccTable.
void voodoo_update_ncc(voodoo_t *voodoo, int tmu);

// First texel of each LOD slot (0-8) in a cache entry's data: the square levels 256x256 to 1x1.
inline constexpr uint32_t texture_offset[9] = {0, 0x10000, 0x14000, 0x15000, 0x15400,
                                               0x15500, 0x15540, 0x15550, 0x15554};
// logtable[i] = floor(256 * log2(1 + i / 256)).
extern const uint8_t logtable[256];

// Per-triangle texture set-up of one TMU in the render thread's state: base LOD from the
// gradients, LOD limits, clamp flags, slot pointers into the pinned entry, level-table rows.
void voodoo_tmu_triangle_setup(voodoo_t *voodoo, const voodoo_params_t *params, voodoo_state_t *state,
                               int tmu);
// Looks up one filtered texel of the TMU at the current pixel (tmu_s/t/w of the state); the
// result is in tex_r/g/b/a[tmu], with tex_s, tex_t, lod and lod_frac[tmu] of the lookup.
void voodoo_tmu_fetch(voodoo_t *voodoo, const voodoo_params_t *params, voodoo_state_t *state, int tmu);
