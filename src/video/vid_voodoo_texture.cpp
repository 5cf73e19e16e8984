// Voodoo texture units: level layout, texture downloads, the converted-texture cache with its
// invalidation, format conversion into ARGB8888, NCC decoding, and the per-pixel texel fetch.
#include "video/vid_voodoo_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "video/vid_voodoo_fifo.h"

namespace {

// The cache stores converted texels of four bytes each, so the byte size is divided by 4.
constexpr uint32_t TEX_CACHE_TEXELS = TEX_CACHE_DATA_SIZE / 4;

// Zero texels for a TMU without a cache row, so its slot pointers always point into memory.
uint32_t no_texture[TEX_CACHE_TEXELS];

// An entry is idle when the counter of each running render thread has caught up with refcount,
// which voodoo_use_texture raises once per pin. Counters of threads that are not running are
// skipped, as they would never catch up. The acquire loads keep a later rewrite of the entry from
// moving ahead of this check.
inline bool tex_entry_idle(const voodoo_t *voodoo, const texture_t &e)
{
    const int rc = e.refcount.load(std::memory_order_relaxed);
    if (e.refcount_r[0].load(std::memory_order_acquire) != rc)
        return false;
    if (voodoo->render_threads >= 2 && e.refcount_r[1].load(std::memory_order_acquire) != rc)
        return false;
    if (voodoo->render_threads == 4 &&
        (e.refcount_r[2].load(std::memory_order_acquire) != rc ||
         e.refcount_r[3].load(std::memory_order_acquire) != rc))
        return false;
    return true;
}

// Marks the 1 KB blocks from the one holding start to the one holding end.
inline void mark_present(voodoo_t *voodoo, int tmu, uint32_t start, uint32_t end)
{
    const uint32_t mask = voodoo->texture_mask;
    // Capped so that a huge range visits each flag at most once. A range from 0x3f0 to 0x810 marks
    // blocks 0, 1 and 2; addresses past the end of memory wrap through the mask.
    const uint32_t n = std::min<uint32_t>((end >> 10) - (start >> 10), TEX_PRESENT_BLOCKS - 1);
    const uint32_t first = start & ~0x3ffu;
    for (uint32_t i = 0; i <= n; i++)
        voodoo->texture_present[tmu][(((first + (i << 10)) & mask) >> 10) & (TEX_PRESENT_BLOCKS - 1)] = 1;
}

// Clears the top byte so that the caller can put its own alpha there.
inline uint32_t b_g_r(uint32_t c) { return c & 0x00ffffff; }

// Splits a 24-bit palette entry into four 6-bit fields, alpha on top, and widens each to eight
// bits by repeating its high bits.
inline uint32_t pal6(uint32_t p)
{
    const auto x = [](uint32_t v) { return (v << 2) | (v >> 4); };
    return (x((p >> 18) & 0x3f) << 24) | (x((p >> 12) & 0x3f) << 16) | (x((p >> 6) & 0x3f) << 8) |
           x(p & 0x3f);
}

// Recomputes the XOR of the palette only after a change. The result is part of the cache key, so a
// texture converted with a different checksum is not reused.
void update_palette_checksum(voodoo_t *voodoo, int tmu)
{
    if (!voodoo->palette_dirty[tmu])
        return;
    uint32_t sum = 0;
    for (uint32_t p : voodoo->palette[tmu])
        sum ^= p;
    voodoo->palette_checksum[tmu] = sum;
    voodoo->palette_dirty[tmu] = 0;
}

} // namespace

// Used by fastlog for the fraction of a logarithm, indexed by the eight bits that follow the
// leading one.
const uint8_t logtable[256] = {
    0, 1, 2, 4, 5, 7, 8, 9, 11, 12, 14, 15, 16, 18, 19, 21,
    22, 23, 25, 26, 27, 29, 30, 31, 33, 34, 35, 37, 38, 39, 40, 42,
    43, 44, 46, 47, 48, 49, 51, 52, 53, 54, 56, 57, 58, 59, 61, 62,
    63, 64, 65, 67, 68, 69, 70, 71, 73, 74, 75, 76, 77, 78, 80, 81,
    82, 83, 84, 85, 87, 88, 89, 90, 91, 92, 93, 94, 96, 97, 98, 99,
    100, 101, 102, 103, 104, 105, 106, 108, 109, 110, 111, 112, 113, 114, 115, 116,
    117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 131, 132, 133,
    134, 135, 136, 137, 138, 139, 140, 140, 141, 142, 143, 144, 145, 146, 147, 148,
    149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 162, 163,
    164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 173, 174, 175, 176, 177, 178,
    179, 180, 181, 181, 182, 183, 184, 185, 186, 187, 188, 188, 189, 190, 191, 192,
    193, 194, 194, 195, 196, 197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 205,
    206, 207, 208, 209, 209, 210, 211, 212, 213, 214, 214, 215, 216, 217, 218, 218,
    219, 220, 221, 222, 222, 223, 224, 225, 225, 226, 227, 228, 229, 229, 230, 231,
    232, 232, 233, 234, 235, 235, 236, 237, 238, 239, 239, 240, 241, 242, 242, 243,
    244, 245, 245, 246, 247, 247, 248, 249, 250, 250, 251, 252, 253, 253, 254, 255,
};

// Converts one texel of the given format into ARGB8888 (tmu for the palette and NCC tables).
static inline uint32_t voodoo_tex_convert(const voodoo_t *voodoo, int tmu, int format, uint32_t t)
{
    // Bit 5 of textureMode picks which of the TMU's two NCC tables formats 1 and 9 use.
    const int sel = (voodoo->params.textureMode[tmu] >> 5) & 1;
    const uint32_t tl = t & 0xff, th = (t >> 8) & 0xff;
    switch (format) {
    case 0: return rgb332[tl] | 0xff000000;
    case 1: return b_g_r(voodoo->ncc_lookup[tmu][sel][tl]) | 0xff000000;
    // Formats below 8 are one byte wide. The multiplication copies the byte into all four
    // channels: 0x80 becomes 0x80808080.
    case 2: return tl * 0x01010101u;
    case 3: return tl * 0x010101u | 0xff000000;
    // High nibble is alpha and low nibble is intensity: 0xa5 becomes 0xaa555555.
    case 4: return ((tl >> 4) * 0x11u << 24) | ((tl & 15) * 0x111111u);
    case 5: return b_g_r(voodoo->palette[tmu][tl]) | 0xff000000;
    case 6: return pal6(voodoo->palette[tmu][tl]);
    // Formats from 8 up take 16-bit texels; in this one and in 9, 13 and 14 the high byte is the
    // alpha.
    case 8: return (th << 24) | b_g_r(rgb332[tl]);
    case 9: return (th << 24) | b_g_r(voodoo->ncc_lookup[tmu][sel][tl]);
    case 10: return rgb565[t & 0xffff] | 0xff000000;
    case 11: return argb1555[t & 0xffff];
    case 12: return argb4444[t & 0xffff];
    case 13: return (th << 24) | tl * 0x010101u;
    case 14: return (th << 24) | b_g_r(voodoo->palette[tmu][tl]);
    default: return 0;
    }
}

// Converts LOD slot l of the TMU's texture (levels from params) into data.
static void voodoo_tex_convert_level(voodoo_t *voodoo, const voodoo_params_t *params, int tmu, int l,
                                     uint32_t *data)
{
    const int format = params->tex_format[tmu] & 15;
    // Formats 7 and 15 are reserved: a guest that selects one gets transparent black texels.
    if (format == 7 || format == 15)
        pclog_limited("Voodoo: reserved texture format %i, texels read as 0\n", format);
    const uint8_t *mem = voodoo->tex_mem[tmu];
    if (!mem)
        return;
    const uint32_t mask = voodoo->texture_mask;
    const int g = params->tex_lod_index[tmu][l];
    // Cache rows are 256 >> g texels apart even when the texture is narrower, so level 3 uses 32.
    // voodoo_tmu_fetch computes the same distance as row_shift, and the two must stay in step.
    const uint32_t pitch = g >= 8 ? 1u : 1u << (8 - g);
    const uint32_t wmask = (uint32_t)params->tex_s_mask[tmu][l] & 0xff;
    const uint32_t hmask = (uint32_t)params->tex_t_mask[tmu][l] & 0xff;
    const uint32_t shift = (uint32_t)params->tex_s_shift[tmu][l] & 15;
    // The level tables keep every level inside the buffer; refuse one that would not fit.
    if (texture_offset[l] + hmask * pitch + wmask >= TEX_CACHE_TEXELS) {
        pclog("Voodoo: texture level %i does not fit the cache entry\n", l);
        return;
    }
    uint32_t *dst = data + texture_offset[l];
    const uint32_t bpp = (format & 8) ? 2 : 1;
    uint32_t src = (uint32_t)params->tex_lod_base[tmu][l] & mask;
    for (uint32_t y = 0; y <= hmask; y++) {
        uint32_t *row = dst + y * pitch;
        if (bpp == 2) {
            for (uint32_t x = 0; x <= wmask; x++) {
                const uint32_t a = (src + x * 2) & mask;
                // Both byte addresses are masked separately, so a texel that straddles the end of
                // memory continues at the start. The low byte comes first.
                const uint32_t t = vram_load8(&mem[a]) | (uint32_t)vram_load8(&mem[(a + 1) & mask]) << 8;
                row[x] = voodoo_tex_convert(voodoo, tmu, format, t);
            }
        } else {
            for (uint32_t x = 0; x <= wmask; x++)
                row[x] = voodoo_tex_convert(voodoo, tmu, format, vram_load8(&mem[(src + x) & mask]));
        }
        // The guest row distance comes from the level's own width through shift, unlike the fixed
        // pitch of the destination.
        src += bpp << shift;
    }
}

// Rebuilds the level tables in two passes: first the size and offset of every mip level g, then
// the level that each of the ten LOD slots uses. The result depends on tLOD, textureMode,
// tex_format and the base addresses, so a change to one of them calls for a new run before the
// tables are used again.
void voodoo_recalc_tex(voodoo_t *voodoo, int tmu)
{
    voodoo_params_t *p = &voodoo->params;
    const uint32_t tLOD = p->tLOD[tmu];
    const int aspect = (tLOD >> 21) & 3;
    // Bit 20 says that width is the longer side. An aspect of 2 gives 256x64 with the bit set and
    // 64x256 without it.
    const int w0 = (tLOD & (1 << 20)) ? 256 : 256 >> aspect;
    const int h0 = (tLOD & (1 << 20)) ? 256 >> aspect : 256;
    const int shift0 = w0 == 256 ? 8 : 8 - aspect;
    const uint32_t bpp = (p->tex_format[tmu] & 8) ? 2 : 1;
    const bool split = tLOD & (1 << 19), odd = tLOD & (1 << 18);
    const bool trilinear = p->textureMode[tmu] & (1u << 30);

    // Eleven entries, because trilinear stepping can reach level 10 at slot 9.
    int width[11], height[11], shift[11];
    uint32_t offset[11];
    uint32_t total = 0;
    for (int g = 0; g <= 10; g++) {
        width[g] = std::max(1, w0 >> g);
        height[g] = std::max(1, h0 >> g);
        shift[g] = std::max(0, shift0 - g);
        offset[g] = total;
        // In a split texture, levels of the other parity take no space. With 8-bit 256x256 even
        // levels, level 0 fills 65536 bytes, and levels 1 and 2 both get offset 65536.
        if (!(split && odd != (bool)(g & 1)))
            total += width[g] * height[g] * bpp;
    }

    int g = (odd && trilinear) ? 1 : 0;
    for (int l = 0; l <= 9; l++) {
        uint32_t base = p->texBaseAddr[tmu];
        // With bit 24 set, levels 0, 1 and 2 have base addresses of their own and level 3 onwards
        // shares the fourth. The running offset is still added.
        if (tLOD & (1 << 24))
            base = g == 0 ? p->texBaseAddr[tmu] : g == 1 ? p->texBaseAddr1[tmu]
                 : g == 2 ? p->texBaseAddr2[tmu] : p->texBaseAddr38[tmu];
        p->tex_lod_base[tmu][l] = (int32_t)(base + offset[g]);
        // The end is exclusive: one past the last byte of the level.
        p->tex_lod_end[tmu][l] = (int32_t)(base + offset[g] + width[g] * height[g] * bpp);
        p->tex_s_mask[tmu][l] = width[g] - 1;
        p->tex_s_neg_mask[tmu][l] = -width[g];
        p->tex_t_mask[tmu][l] = height[g] - 1;
        p->tex_s_shift[tmu][l] = shift[g];
        p->tex_lod_index[tmu][l] = g;
        // Without trilinear the level follows the slot, except that with bit 18 set slots 0 and 1
        // both use level 0.
        if (!trilinear) {
            if (!(l == 0 && odd))
                g++;
        } else if ((l & 1) == (odd ? 1 : 0)) {
            // With trilinear only one parity is used, two slots sharing a level: slots 0 to 3 map
            // to levels 0, 2, 2, 4 when even and 1, 1, 3, 3 when odd.
            g += 2;
        }
    }
    p->tex_lod0_width[tmu] = w0;
}

// Turns a download address into a texture memory address, drops cached conversions that cover it,
// then stores the word. Writes with bit 22 set, or to TMU 1 on a card without dual TMUs, are
// ignored.
void voodoo_tex_writel(uint32_t addr, uint32_t val, voodoo_t *voodoo)
{
    if (addr & (1 << 22))
        return;
    const int tmu = (addr >> 21) & 1;
    if (tmu && !voodoo->dual_tmus)
        return;
    const voodoo_params_t *p = &voodoo->params;
    uint32_t a;
    if (voodoo->type > VOODOO_2) {
        // Later types address texture memory linearly from slot 0's base; the branch below unpacks
        // LOD, row and column from the address instead.
        a = (addr & 0x1ffffc) + (uint32_t)p->tex_lod_base[tmu][0];
    } else {
        const int lod = (addr >> 17) & 15;
        if (lod > 8)
            return;
        const uint32_t t = (addr >> 9) & 0xff;
        uint32_t s;
        if (p->tex_format[tmu] & 8) {
            // One word holds two 16-bit texels, so address 4 means column 2, and doubling the
            // texel index gives back byte 4.
            s = (addr >> 1) & 0xfe;
            a = (uint32_t)p->tex_lod_base[tmu][lod] + 2 * (s + (t << p->tex_s_shift[tmu][lod]));
        } else {
            // Four 8-bit texels per word. With bit 31 of textureMode set, columns follow the
            // address directly; otherwise they are spaced twice as far apart, so address 8 means
            // column 4.
            s = (p->textureMode[tmu] & (1u << 31)) ? addr & 0xfc : (addr >> 1) & 0xfc;
            a = (uint32_t)p->tex_lod_base[tmu][lod] + s + (t << p->tex_s_shift[tmu][lod]);
        }
    }
    const uint32_t mask = voodoo->texture_mask;
    const uint32_t m = a & mask;
    const uint32_t block = (m >> 10) & (TEX_PRESENT_BLOCKS - 1);
    // Must come before the store: the flush may wait for render threads that still use a matching
    // entry. The flag spares downloads to uncached blocks a scan of the whole cache.
    if (voodoo->texture_present[tmu][block])
        flush_texture_cache(voodoo, m, tmu);
    // On this type a write also drops the other TMU's entries at the same address.
    if (voodoo->type == VOODOO_3 && voodoo->texture_present[tmu ^ 1][block])
        flush_texture_cache(voodoo, m, tmu ^ 1);
    uint8_t *mem = voodoo->tex_mem[tmu];
    if (!mem)
        return;
    // The last address at which all four bytes still fit.
    if (m <= mask - 3) {
        vram_store32(mem + m, val); // little-endian host
    } else {
        // The last bytes of memory: the rest of the word wraps to the start.
        for (uint32_t i = 0; i < 4; i++)
            mem[(m + i) & mask] = (uint8_t)(val >> (8 * i));
    }
}

// Drops every entry of the TMU with a range covering dirty_addr, and rebuilds the presence flags
// from the ranges it passes over. A base of 0xffffffff marks a dropped entry, which no longer
// matches by its old key. The address must already be masked.
void flush_texture_cache(voodoo_t *voodoo, uint32_t dirty_addr, int tmu)
{
    tmu &= 1;
    std::memset(voodoo->texture_present[tmu], 0, sizeof(voodoo->texture_present[tmu]));
    const uint32_t mask = voodoo->texture_mask;
    bool wait = false;
    for (texture_t &e : voodoo->texture_cache[tmu]) {
        if (e.base == 0xffffffff)
            continue;
        for (int r = 0; r < 4; r++) {
            // An end of 0 marks an unused range.
            if (!e.addr_end[r])
                continue;
            // Rounds outwards to whole 1 KB blocks, the grain of the presence flags: 0x1200 to
            // 0x1900 is tested as 0x1000 to 0x1c00.
            const uint32_t lo = e.addr_start[r] & mask & ~0x3ffu;
            uint32_t hi = ((e.addr_end[r] & mask) + 0x3ff) & ~0x3ffu;
            // A range that ends exactly at the top of memory masks to 0; its upper bound becomes
            // the memory size.
            if (hi < lo)
                hi = mask + 1;
            if (dirty_addr >= lo && dirty_addr < hi) {
                if (!tex_entry_idle(voodoo, e))
                    wait = true;
                e.base = 0xffffffff;
            } else if (e.addr_start[r] <= e.addr_end[r]) {
                // Other ranges of an entry just dropped may be marked too. A surplus flag costs no
                // more than another scan.
                mark_present(voodoo, tmu, e.addr_start[r], e.addr_end[r]);
            }
        }
    }
    // One wait after the loop serves all dropped entries that were still in use.
    if (wait)
        voodoo_wait_for_render_thread_idle(voodoo);
}

// Finds or builds the converted copy of the TMU's texture, stores its index in params and pins it
// by raising refcount. Each call adds one pin, and the entry cannot be reused until every running
// render thread has counted it off. The level tables in params must be current, since conversion
// and address ranges come from them.
void voodoo_use_texture(voodoo_t *voodoo, voodoo_params_t *params, int tmu)
{
    tmu &= 1;
    const int format = params->tex_format[tmu];
    uint32_t checksum = 0;
    // Only these formats read the palette; for the others the checksum stays 0, so palette changes
    // do not cause needless conversions.
    if (format == 5 || format == 6 || format == 14) {
        update_palette_checksum(voodoo, tmu);
        checksum = voodoo->palette_checksum[tmu];
    }
    const uint32_t tLOD = params->tLOD[tmu];
    // With bits 24, 19 and 18 all set, the texture holds odd levels with separate bases, so its
    // first stored level is level 1 and texBaseAddr1 identifies it.
    const uint32_t key_base =
        (tLOD & 0x10c0000) == 0x10c0000 ? params->texBaseAddr1[tmu] : params->texBaseAddr[tmu];
    // Keeps the LOD limits and the shape bits. The LOD bias is left out because it does not alter
    // the converted texels.
    const uint32_t key_lod = tLOD & 0xf00fff;

    texture_t *row = voodoo->texture_cache[tmu];
    for (int c = 0; c < TEX_CACHE_MAX; c++) {
        if (row[c].base == key_base && row[c].tLOD == key_lod && row[c].palette_checksum == checksum) {
            params->tex_cache_entry[tmu] = c;
            row[c].refcount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }

    int c;
    // Looks for a victim round robin, starting after the last one replaced. If a full turn finds
    // each entry pinned, it waits for the render threads and tries again. The index mask requires
    // TEX_CACHE_MAX to be a power of two.
    for (;;) {
        bool found = false;
        for (int probe = 0; probe < TEX_CACHE_MAX; probe++) {
            voodoo->texture_last_removed = (voodoo->texture_last_removed + 1) & (TEX_CACHE_MAX - 1);
            if (tex_entry_idle(voodoo, row[voodoo->texture_last_removed])) {
                found = true;
                break;
            }
        }
        if (found)
            break;
        voodoo_wait_for_render_thread_idle(voodoo);
    }
    c = voodoo->texture_last_removed;
    texture_t &e = row[c];
    e.base = key_base;
    e.tLOD = key_lod;
    // The minimum has two fraction bits, which are dropped: 10, meaning 2.5, starts at slot 2.
    // Both limits stop at 8, the smallest level.
    const int lod_min = std::min<int>((tLOD >> 2) & 15, 8);
    const int lod_max = std::min<int>((tLOD >> 8) & 15, 8);
    // Only slots within the limits are converted; voodoo_tmu_fetch clamps its LOD to the same
    // limits.
    if (e.data)
        for (int l = lod_min; l <= lod_max; l++)
            voodoo_tex_convert_level(voodoo, params, tmu, l, e.data);
    e.is16 = format & 8;
    e.palette_checksum = checksum;

    const auto B = [&](int l) { return (uint32_t)params->tex_lod_base[tmu][l]; };
    const auto E = [&](int l) { return (uint32_t)params->tex_lod_end[tmu][l]; };
    // Slots 0, 1 and 2 get a range each because their bases can be unrelated. Range 3 covers all
    // the smaller levels, so limits of 5 and 7 give it the start of slot 5 and the end of slot 7.
    for (int r = 0; r < 4; r++)
        e.addr_start[r] = e.addr_end[r] = 0;
    if (lod_min == 0) {
        e.addr_start[0] = B(0);
        e.addr_end[0] = E(0);
    }
    if (lod_min <= 1 && lod_max >= 1) {
        e.addr_start[1] = B(1);
        e.addr_end[1] = E(1);
    }
    if (lod_min <= 2 && lod_max >= 2) {
        e.addr_start[2] = B(2);
        e.addr_end[2] = E(2);
    }
    if (lod_max >= 3) {
        e.addr_start[3] = B(std::max(lod_min, 3));
        e.addr_end[3] = E(lod_max);
    }
    // Flags the source blocks so that later downloads into them reach flush_texture_cache.
    for (int r = 0; r < 4; r++)
        if (e.addr_end[r] && e.addr_start[r] <= e.addr_end[r])
            mark_present(voodoo, tmu, e.addr_start[r], e.addr_end[r]);

    params->tex_cache_entry[tmu] = c;
    e.refcount.fetch_add(1, std::memory_order_relaxed);
}

void voodoo_update_ncc(voodoo_t *voodoo, int tmu)
{
    tmu &= 1;
    // Sign-extends a 9-bit field: 0x1ff becomes -1 and 0x0ff stays 255.
    const auto s9 = [](uint32_t v) { return (int)((v & 0x1ff) ^ 0x100) - 0x100; };
    const auto clamp = [](int v) { return (uint32_t)std::clamp(v, 0, 255); };
    for (int k = 0; k < 2; k++) {
        const uint32_t *reg = voodoo->nccTable[tmu][k];
        for (int i = 0; i < 256; i++) {
            const int y = (reg[i >> 6] >> (8 * ((i >> 4) & 3))) & 0xff;
            const uint32_t I = reg[4 + ((i >> 2) & 3)], Q = reg[8 + (i & 3)];
            const uint32_t r = clamp(y + s9(I >> 18) + s9(Q >> 18));
            const uint32_t g = clamp(y + s9(I >> 9) + s9(Q >> 9));
            const uint32_t b = clamp(y + s9(I) + s9(Q));
            voodoo->ncc_lookup[tmu][k][i] = 0xff000000 | (r << 16) | (g << 8) | b;
        }
    }
}

// Prepares the per-triangle state that voodoo_tmu_fetch reads for each pixel. It stores pointers
// into params and the cache entry, so params must outlive the state and the entry must stay pinned
// meanwhile.
void voodoo_tmu_triangle_setup(voodoo_t *voodoo, const voodoo_params_t *params, voodoo_state_t *state,
                               int tmu)
{
    tmu &= 1;
    const voodoo_tmu_params_t &tp = params->tmu[tmu];
    // Drops 14 of the 32 fraction bits, so the squares below carry 36, which the scaling by 2^-36
    // removes. A gradient of 1.0 in S alone gives L = 2^36, a logarithm of 0 and a LOD equal to
    // the bias.
    const int64_t dsx = tp.dSdX >> 14, dtx = tp.dTdX >> 14, dsy = tp.dSdY >> 14, dty = tp.dTdY >> 14;
    // Products and sums modulo 2^64.
    const uint64_t lx = (uint64_t)dsx * (uint64_t)dsx + (uint64_t)dtx * (uint64_t)dtx;
    const uint64_t ly = (uint64_t)dsy * (uint64_t)dsy + (uint64_t)dty * (uint64_t)dty;
    const uint64_t L = std::max(lx, ly);
    const uint32_t tLOD = params->tLOD[tmu];
    // A signed 6-bit value in quarter levels: 0x3f means -1, which adds -64 where 256 is one
    // level.
    const int bias = (int)((tLOD >> 12) & 0x3f) - ((tLOD & (1 << 17)) ? 64 : 0);
    if (L == 0) {
        state->tmu_lod[tmu] = INT32_MIN >> 2; // below every LOD min
    } else {
        const int t = (int)(256.0 * std::log2((double)L * std::ldexp(1.0, -36)));
        state->tmu_lod[tmu] = (t >> 2) + 64 * bias;
    }
    // Both limits end up with eight fraction bits. A minimum of 0x0a (2.5) becomes 0x280; the
    // maximum already sits in the right position and is capped at 8.0.
    state->lod_min[tmu] = (int)((tLOD & 0x3f) << 6);
    state->lod_max[tmu] = std::min<int>((int)(tLOD & 0xfc0), 0x800);
    state->clamp_s[tmu] = (params->textureMode[tmu] >> 6) & 1;
    state->clamp_t[tmu] = (params->textureMode[tmu] >> 7) & 1;
    uint32_t *data = voodoo->texture_cache[tmu][params->tex_cache_entry[tmu] & (TEX_CACHE_MAX - 1)].data;
    if (!data)
        data = no_texture;
    for (int l = 0; l < 9; l++)
        state->tex[tmu][l] = data + texture_offset[l];
    state->s_mask_row[tmu] = const_cast<int32_t *>(params->tex_s_mask[tmu]);
    state->t_mask_row[tmu] = const_cast<int32_t *>(params->tex_t_mask[tmu]);
    state->s_shift_row[tmu] = const_cast<int32_t *>(params->tex_s_shift[tmu]);
    state->lod_index_row[tmu] = const_cast<int32_t *>(params->tex_lod_index[tmu]);
    state->tformat = params->tex_format[0];
}

// Base-2 logarithm with eight fraction bits: the position of the leading one is the whole part and
// the table supplies the rest. Zero must be caught first, because the leading-zero count is
// undefined for it.
static inline int32_t fastlog(uint64_t v)
{
    if (!v || (v & (1ull << 63)))
        return (int32_t)0x80000000u;
    const int e = 63 - __builtin_clzll(v);
    // Small values shift up to fill the index: 3 has e = 1 and gives index 0x80, the same as
    // 0x180.
    const uint32_t f = e >= 8 ? (uint32_t)(v >> (e - 8)) & 0xff : (uint32_t)(v << (8 - e)) & 0xff;
    return (e << 8) | logtable[f];
}

// Brings a texel coordinate into 0..m, where m is a power of two minus 1. With m = 63 and
// wrapping, 70 becomes 6 and -1 becomes 63; with clamping they become 63 and 0.
static inline int32_t tex_fix(int32_t c, int32_t m, int32_t clamp)
{
    if (!(c & ~m))
        return c;
    if (clamp)
        return c < 0 ? 0 : m;
    return c & m;
}

// Fetches one texel, or a blend of four, for the current pixel and leaves the channels in tex_r,
// tex_g, tex_b and tex_a. It needs voodoo_tmu_triangle_setup to have run for this TMU and the
// iterators in state to be up to date.
void voodoo_tmu_fetch(voodoo_t *voodoo, const voodoo_params_t *params, voodoo_state_t *state, int tmu)
{
    const uint32_t mode = params->textureMode[tmu];
    int32_t L;
    if (mode & 1) {
        const uint64_t w = (uint64_t)state->tmu_w[tmu];
        // W has 32 fraction bits, so its reciprocal has 16. With w = 1.0 and s = 5.0, oow is 2^16,
        // s is 5 * 2^18, and the product shifted by 30 is 80, or 5.0 with four fraction bits. A
        // zero W gives 0 instead of a division by zero.
        const uint64_t oow = w ? (1ull << 48) / w : 0;
        // Guest iterators: the rounding add wraps instead of overflowing.
        const int64_t s = (int64_t)((uint64_t)state->tmu_s[tmu] + 0x2000) >> 14;
        const int64_t t = (int64_t)((uint64_t)state->tmu_t[tmu] + 0x2000) >> 14;
        state->tex_s = (int32_t)((oow * (uint64_t)s + 0x20000000) >> 30);
        state->tex_t = (int32_t)((oow * (uint64_t)t + 0x20000000) >> 30);
        // Halving W doubles oow and raises the LOD by 256, one level.
        L = (int32_t)((uint32_t)state->tmu_lod[tmu] + (uint32_t)fastlog(oow) - 0x1300u);
    } else {
        // Without perspective the shift alone leaves the same four fraction bits.
        state->tex_s = (int32_t)(state->tmu_s[tmu] >> 28);
        state->tex_t = (int32_t)(state->tmu_t[tmu] >> 28);
        L = state->tmu_lod[tmu];
    }
    if (L < state->lod_min[tmu])
        L = state->lod_min[tmu];
    else if (L > state->lod_max[tmu])
        L = state->lod_max[tmu];
    state->lod_frac[tmu] = L & 0xff;
    state->lod = L >> 8;
    const int lod = std::clamp(state->lod, 0, 8);

    // Slot and mip level can differ, as voodoo_recalc_tex maps them. Coordinates count level 0
    // texels, so they must be scaled by g, not by lod.
    const int g = params->tex_lod_index[tmu][lod];
    const int32_t wmask = params->tex_s_mask[tmu][lod], hmask = params->tex_t_mask[tmu][lod];
    const int row_shift = g >= 8 ? 0 : 8 - g;
    const uint32_t *tex = state->tex[tmu][lod];

    const uint32_t tLOD = params->tLOD[tmu];
    // Mirrors every second run of 256 texels, 0x1000 being 256 with four fraction bits. When
    // wrapped at level 0, column 256 reads 255 and 257 reads 254.
    if ((tLOD & (1 << 28)) && (state->tex_s & 0x1000))
        state->tex_s = ~state->tex_s;
    if ((tLOD & (1 << 29)) && (state->tex_t & 0x1000))
        state->tex_t = ~state->tex_t;

    const int cs = state->clamp_s[tmu], ct = state->clamp_t[tmu];
    if (voodoo->bilinear_enabled && (mode & 6)) {
        // Moves back half a texel of level g, so that the fractions measure the distance between
        // texel centres. The unsigned arithmetic lets extreme coordinates wrap.
        state->tex_s = (int32_t)((uint32_t)state->tex_s - (1u << (g + 3)));
        state->tex_t = (int32_t)((uint32_t)state->tex_t - (1u << (g + 3)));
        const int32_t s = state->tex_s >> g, t = state->tex_t >> g;
        const int fs = s & 15, ft = t & 15;
        // Each neighbour is wrapped or clamped separately, so at the right edge x1 becomes column
        // 0 or repeats the last one.
        const int32_t x0 = tex_fix(s >> 4, wmask, cs), x1 = tex_fix((s >> 4) + 1, wmask, cs);
        const int32_t y0 = tex_fix(t >> 4, hmask, ct), y1 = tex_fix((t >> 4) + 1, hmask, ct);
        const uint32_t t00 = tex[x0 + (y0 << row_shift)], t10 = tex[x1 + (y0 << row_shift)];
        const uint32_t t01 = tex[x0 + (y1 << row_shift)], t11 = tex[x1 + (y1 << row_shift)];
        // The weights add up to 256, which the shift by 8 removes: fractions 4 and 8 give 96, 32,
        // 96 and 32.
        const int w00 = (16 - fs) * (16 - ft), w10 = fs * (16 - ft), w01 = (16 - fs) * ft, w11 = fs * ft;
        const auto ch = [&](int sh) {
            return (int32_t)((((t00 >> sh) & 0xff) * w00 + ((t10 >> sh) & 0xff) * w10 +
                              ((t01 >> sh) & 0xff) * w01 + ((t11 >> sh) & 0xff) * w11) >> 8);
        };
        state->tex_b[tmu] = ch(0);
        state->tex_g[tmu] = ch(8);
        state->tex_r[tmu] = ch(16);
        state->tex_a[tmu] = ch(24);
    } else {
        // Point sampling drops the four fraction bits together with the level scale in one shift.
        const int32_t x = tex_fix(state->tex_s >> (g + 4), wmask, cs);
        const int32_t y = tex_fix(state->tex_t >> (g + 4), hmask, ct);
        const uint32_t d = tex[x + (y << row_shift)];
        state->tex_b[tmu] = d & 0xff;
        state->tex_g[tmu] = (d >> 8) & 0xff;
        state->tex_r[tmu] = (d >> 16) & 0xff;
        state->tex_a[tmu] = d >> 24;
    }
}
