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
