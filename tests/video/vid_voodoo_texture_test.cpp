// Voodoo texture units: format conversion through the cache, level layout, downloads through
// the texture window, cache invalidation and reuse, point and bilinear sampling, LOD selection.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "core/log.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_texture.h"

namespace {

constexpr uint32_t TEX_MEM = 2 << 20;

// LOD min and max fields of tLOD (4.2 fixed point) for whole LODs.
constexpr uint32_t lod_range(int min, int max) { return (uint32_t)(min << 2) | (uint32_t)(max << 8); }

// A card with texture memory and cache rows but no threads; registers are set in params.
class VoodooTex : public ::testing::Test {
protected:
    std::unique_ptr<voodoo_t> owner{new voodoo_t()};
    voodoo_t *v = owner.get();
    voodoo_params_t &p = v->params;

    void SetUp() override
    {
        voodoo_make_colour_tables();
        v->type = VOODOO_2;
        v->dual_tmus = 1;
        v->render_threads = 1;
        v->texture_size = 2;
        v->texture_mask = TEX_MEM - 1;
        v->bilinear_enabled = 1;
        for (int t = 0; t < 2; t++) {
            v->tex_mem[t] = (uint8_t *)calloc(TEX_MEM, 1);
            v->tex_mem_w[t] = (uint16_t *)v->tex_mem[t];
            for (auto &e : v->texture_cache[t]) {
                e.base = 0xffffffff;
                e.data = (uint32_t *)calloc(TEX_CACHE_DATA_SIZE, 1);
            }
        }
    }
    void TearDown() override
    {
        for (int t = 0; t < 2; t++) {
            free(v->tex_mem[t]);
            for (auto &e : v->texture_cache[t])
                free(e.data);
        }
        fatal_clear();
    }

    void set_texture(int tmu, uint32_t mode, uint32_t tLOD, uint32_t base = 0)
    {
        p.textureMode[tmu] = mode;
        p.tex_format[tmu] = (mode >> 8) & 15;
        p.tLOD[tmu] = tLOD;
        p.texBaseAddr[tmu] = base;
        voodoo_recalc_tex(v, tmu);
    }
    // Texture-window offset of a download word at level l, row t, byte column s.
    static uint32_t win(int tmu, int l, int t, int s) { return (uint32_t)tmu << 21 | l << 17 | t << 9 | s; }
    const texture_t &entry(int tmu) { return v->texture_cache[tmu][p.tex_cache_entry[tmu]]; }
    uint32_t converted(int tmu, int slot, int x = 0, int y = 0)
    {
        const int g = p.tex_lod_index[tmu][slot];
        return entry(tmu).data[texture_offset[slot] + x + (y << (8 - g))];
    }
    // Pins the current texture and prepares a triangle state with zero gradients.
    voodoo_state_t triangle(int tmu)
    {
        voodoo_use_texture(v, &p, tmu);
        voodoo_state_t st{};
        voodoo_tmu_triangle_setup(v, &p, &st, tmu);
        return st;
    }
    static uint32_t argb(const voodoo_state_t &st, int tmu)
    {
        return (uint32_t)st.tex_a[tmu] << 24 | st.tex_r[tmu] << 16 | st.tex_g[tmu] << 8 | st.tex_b[tmu];
    }
};

// ---- formats ----

struct FormatCase {
    const char *name;
    int format;
    uint32_t texel;
    uint32_t expected;
};

TEST_F(VoodooTex, EachFormatConvertsToArgb)
{
    const FormatCase cases[] = {
        {"RGB332", 0, 0x49, 0xff494955},
        {"A8", 2, 0x80, 0x80808080},
        {"I8", 3, 0x80, 0xff808080},
        {"AI44", 4, 0x5a, 0x55aaaaaa},
        {"P8", 5, 0x10, 0xff123456},
        {"P8 alpha, zero colour", 6, 0x11, 0xff000000},
        {"P8 alpha, all ones", 6, 0x12, 0xffffffff},
        {"ARGB8332", 8, 0x8049, 0x80494955},
        {"AYIQ8422 zero table", 9, 0x8000, 0x80000000},
        {"RGB565", 10, 0x8410, 0xff848284},
        {"ARGB1555", 11, 0x7fff, 0x00ffffff},
        {"ARGB4444", 12, 0x1234, 0x11223344},
        {"AI88", 13, 0x12ab, 0x12ababab},
        {"AP88", 14, 0x7710, 0x77123456},
    };
    v->palette[0][0x10] = 0xff123456;
    v->palette[0][0x11] = 0xfffc0000;
    v->palette[0][0x12] = 0xffffffff;
    v->palette_dirty[0] = 1;
    voodoo_update_ncc(v, 0);
    uint32_t base = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A 1x1 level 8 downloaded through the window, then converted. Each case has its own
        // base: the format is not part of the cache key.
        base += 0x20000;
        set_texture(0, (uint32_t)c.format << 8, lod_range(8, 8), base);
        voodoo_tex_writel(win(0, 8, 0, 0), c.texel, v);
        voodoo_use_texture(v, &p, 0);
        EXPECT_EQ(converted(0, 8), c.expected);
    }
}

TEST_F(VoodooTex, NccTableDecodesAndClamps)
{
    struct NccCase {
        const char *name;
        uint32_t y0, i0, q0;
        int value;
        uint32_t expected;
    } cases[] = {
        {"y only", 0x80, 0, 0, 0x00, 0xff808080},
        {"second Y byte", 0x4080, 0, 0, 0x10, 0xff404040},
        {"I red -1 at y 0 clamps to 0", 0, 0x1ff << 18, 0, 0x00, 0xff000000},
        {"sum above 255 clamps", 0xf0, 0x20 << 18, 0x20 << 9, 0x00, 0xfffffff0},
        {"Q blue -16", 0x80, 0, 0x1f0, 0x00, 0xff808070},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(v->nccTable, 0, sizeof(v->nccTable));
        v->nccTable[0][1][0] = c.y0;
        v->nccTable[0][1][4] = c.i0;
        v->nccTable[0][1][8] = c.q0;
        voodoo_update_ncc(v, 0);
        EXPECT_EQ(v->ncc_lookup[0][1][c.value], c.expected);
        EXPECT_EQ(v->ncc_lookup[0][0][c.value], 0xff000000u); // table 0 untouched
    }
}

TEST_F(VoodooTex, NccFormatUsesSelectedTable)
{
    v->nccTable[0][0][0] = 0x20;
    v->nccTable[0][1][0] = 0x90;
    voodoo_update_ncc(v, 0);
    set_texture(0, 1 << 8 | 1 << 5, lod_range(8, 8)); // YIQ, table 1
    voodoo_tex_writel(win(0, 8, 0, 0), 0, v);
    voodoo_use_texture(v, &p, 0);
    EXPECT_EQ(converted(0, 8), 0xff909090u);
}

// A reserved format is the guest's doing: its texels read as 0 and the machine runs on.
TEST_F(VoodooTex, ReservedFormatReadsAsZeroAndKeepsTheMachineRunning)
{
    for (const int format : {7, 15}) {
        SCOPED_TRACE(format);
        set_texture(0, (uint32_t)format << 8, lod_range(8, 8));
        voodoo_tex_writel(win(0, 8, 0, 0), 0x55, v);
        voodoo_use_texture(v, &p, 0);
        EXPECT_FALSE(tavo_fatal_stopped);
        EXPECT_EQ(converted(0, 8), 0u);
    }
}

// ---- level layout ----

TEST_F(VoodooTex, AspectThreeWideLevels)
{
    set_texture(0, 0, 3 << 21 | 1 << 20, 0x1000);
    const int w[10] = {256, 128, 64, 32, 16, 8, 4, 2, 1, 1};
    const int h[10] = {32, 16, 8, 4, 2, 1, 1, 1, 1, 1};
    uint32_t off = 0x1000;
    for (int l = 0; l < 10; l++) {
        SCOPED_TRACE(l);
        EXPECT_EQ(p.tex_s_mask[0][l], w[l] - 1);
        EXPECT_EQ(p.tex_s_neg_mask[0][l], -w[l]);
        EXPECT_EQ(p.tex_t_mask[0][l], h[l] - 1);
        EXPECT_EQ(1 << p.tex_s_shift[0][l], w[l]);
        EXPECT_EQ((uint32_t)p.tex_lod_base[0][l], off);
        EXPECT_EQ((uint32_t)p.tex_lod_end[0][l], off + w[l] * h[l]);
        off += w[l] * h[l];
    }
    EXPECT_EQ(p.tex_lod0_width[0], 256);
    // 16-bit texels double every size.
    set_texture(0, 10 << 8, 3 << 21 | 1 << 20, 0);
    EXPECT_EQ(p.tex_lod_base[0][1], 256 * 32 * 2);
    // Tall: width narrows instead.
    set_texture(0, 0, 3 << 21, 0);
    EXPECT_EQ(p.tex_s_mask[0][0], 31);
    EXPECT_EQ(p.tex_t_mask[0][0], 255);
    EXPECT_EQ(p.tex_s_shift[0][0], 5);
}

TEST_F(VoodooTex, LevelSequencesOfTrilinearAndOdd)
{
    struct {
        bool trilinear, odd;
        int levels[10];
    } cases[] = {
        {false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {false, true, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {true, false, {0, 2, 2, 4, 4, 6, 6, 8, 8, 10}},
        {true, true, {1, 1, 3, 3, 5, 5, 7, 7, 9, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trilinear * 2 + c.odd);
        set_texture(0, c.trilinear ? 1u << 30 : 0, c.odd ? 1 << 18 : 0);
        for (int l = 0; l < 10; l++)
            EXPECT_EQ(p.tex_lod_index[0][l], c.levels[l]) << "LOD " << l;
    }
}

TEST_F(VoodooTex, SplitAndMultipleBaseAddresses)
{
    // Split, even levels here: level 1 takes no space.
    set_texture(0, 0, 1 << 19);
    EXPECT_EQ(p.tex_lod_base[0][1], p.tex_lod_base[0][2]);
    EXPECT_EQ(p.tex_lod_base[0][2], 256 * 256);
    // Trilinear odd with multiple bases: LOD 0 is level 1 at texBaseAddr1 + offset of level 1.
    p.texBaseAddr1[0] = 0x100000;
    p.texBaseAddr2[0] = 0x140000;
    p.texBaseAddr38[0] = 0x180000;
    set_texture(0, 1u << 30, 1 << 24 | 1 << 18, 0x8000);
    EXPECT_EQ((uint32_t)p.tex_lod_base[0][0], 0x100000u + 256 * 256);
    // Without split/trilinear: level 2 at texBaseAddr2, level 3 at texBaseAddr38.
    set_texture(0, 0, 1 << 24, 0x8000);
    EXPECT_EQ((uint32_t)p.tex_lod_base[0][0], 0x8000u);
    EXPECT_EQ((uint32_t)p.tex_lod_base[0][2], 0x140000u + 256 * 256 + 128 * 128);
    EXPECT_EQ((uint32_t)p.tex_lod_base[0][3], 0x180000u + 256 * 256 + 128 * 128 + 64 * 64);
}

// ---- downloads ----

TEST_F(VoodooTex, DownloadsLandAtLevelAddresses)
{
    struct {
        const char *name;
        uint32_t mode;
        int tmu, level, t, s;
        uint32_t expected; // byte offset from the level's base
    } cases[] = {
        {"8-bit, packed column", 0, 0, 2, 5, 0x18, 0x0c + (5 << 6)},
        {"8-bit sequential", 1u << 31, 0, 2, 5, 0x18, 0x18 + (5 << 6)},
        {"16-bit", 10 << 8, 0, 1, 3, 0x0c, 2 * (0x06 + (3 << 7))},
        {"16-bit on TMU 1", 10 << 8, 1, 0, 7, 0x1fc, 2 * (0xfe + (7 << 8))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(v->tex_mem[c.tmu], 0, TEX_MEM);
        set_texture(c.tmu, c.mode, 0, 0x20000);
        voodoo_tex_writel(win(c.tmu, c.level, c.t, c.s), 0xddccbbaa, v);
        const uint8_t *m = v->tex_mem[c.tmu] + p.tex_lod_base[c.tmu][c.level] + c.expected;
        EXPECT_EQ(m[0], 0xaa);
        EXPECT_EQ(m[1], 0xbb);
        EXPECT_EQ(m[2], 0xcc);
        EXPECT_EQ(m[3], 0xdd);
    }
}

TEST_F(VoodooTex, DroppedDownloads)
{
    set_texture(0, 0, 0);
    voodoo_tex_writel(1 << 22, 0x11111111, v);       // bit 22
    voodoo_tex_writel(win(0, 9, 0, 0), 0x22222222, v); // level above 8
    v->dual_tmus = 0;
    set_texture(1, 0, 0);
    voodoo_tex_writel(win(1, 0, 0, 0), 0x33333333, v); // missing TMU 1
    for (int t = 0; t < 2; t++)
        for (uint32_t a = 0; a < TEX_MEM; a++)
            ASSERT_EQ(v->tex_mem[t][a], 0) << "TMU " << t << " byte " << a;
}

TEST_F(VoodooTex, DownloadsStayInsideTextureMemory)
{
    // A base near the end of memory: the word's addresses are masked into it.
    set_texture(0, 0, 0, TEX_MEM - 2);
    voodoo_tex_writel(win(0, 0, 0, 0), 0x44332211, v);
    EXPECT_EQ(v->tex_mem[0][TEX_MEM - 2], 0x11);
    EXPECT_EQ(v->tex_mem[0][TEX_MEM - 1], 0x22);
    EXPECT_EQ(v->tex_mem[0][0], 0x33);
    EXPECT_EQ(v->tex_mem[0][1], 0x44);
    // A base past the end wraps.
    set_texture(0, 0, 0, 0x7fff8);
    p.texBaseAddr[0] = 0xfffffff0;
    voodoo_recalc_tex(v, 0);
    voodoo_tex_writel(win(0, 0, 0, 0), 0x55, v);
    EXPECT_EQ(v->tex_mem[0][TEX_MEM - 16], 0x55);
}

TEST_F(VoodooTex, BansheeDownloadIsLinearFromLevelZero)
{
    v->type = VOODOO_BANSHEE;
    set_texture(0, 0, 0, 0x4000);
    voodoo_tex_writel(0x1234 | 3, 0x01020304, v);
    EXPECT_EQ(v->tex_mem[0][0x4000 + 0x1234], 0x04);
    EXPECT_EQ(v->tex_mem[0][0x4000 + 0x1237], 0x01);
}

// ---- cache ----

TEST_F(VoodooTex, DownloadRefreshesTheSampledTexel)
{
    set_texture(0, 12 << 8, lod_range(7, 7)); // ARGB4444, 2x2 level 7
    voodoo_tex_writel(win(0, 7, 0, 0), 0xf00f, v);
    auto st = triangle(0);
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(argb(st, 0), 0xff0000ffu);
    const int first = p.tex_cache_entry[0];
    EXPECT_NE(entry(0).base, 0xffffffffu);

    voodoo_tex_writel(win(0, 7, 0, 0), 0x0ff0, v);
    EXPECT_EQ(v->texture_cache[0][first].base, 0xffffffffu);
    st = triangle(0);
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(argb(st, 0), 0x00ffff00u);
}

TEST_F(VoodooTex, UnrelatedDownloadKeepsEntries)
{
    set_texture(0, 0, lod_range(7, 8), 0x10000);
    voodoo_use_texture(v, &p, 0);
    const int a = p.tex_cache_entry[0];
    set_texture(0, 0, lod_range(7, 8), 0x80000);
    voodoo_use_texture(v, &p, 0);
    const int b = p.tex_cache_entry[0];
    ASSERT_NE(a, b);
    // Far from both textures: no flush.
    voodoo_tex_writel(win(0, 0, 0, 0) + 0, 0, v); // level 0 of the second texture is not cached
    EXPECT_NE(v->texture_cache[0][a].base, 0xffffffffu);
    EXPECT_NE(v->texture_cache[0][b].base, 0xffffffffu);
    // Into the second texture's level 8: only that entry goes.
    voodoo_tex_writel(win(0, 8, 0, 0), 0, v);
    EXPECT_NE(v->texture_cache[0][a].base, 0xffffffffu);
    EXPECT_EQ(v->texture_cache[0][b].base, 0xffffffffu);
    // The surviving entry's blocks are still marked.
    EXPECT_TRUE(v->texture_present[0][(p.tex_lod_base[0][7] - 0x80000 + 0x10000) >> 10]);
}

TEST_F(VoodooTex, Voodoo3DownloadFlushesBothTmus)
{
    v->type = VOODOO_3;
    set_texture(1, 0, lod_range(0, 0), 0x2000);
    voodoo_use_texture(v, &p, 1);
    const int e1 = p.tex_cache_entry[1];
    set_texture(0, 0, 0, 0x2000);
    voodoo_tex_writel(0x10, 0, v);
    EXPECT_EQ(v->texture_cache[1][e1].base, 0xffffffffu);
}

TEST_F(VoodooTex, CacheKeyIgnoresFormatButNotPalette)
{
    set_texture(0, 3 << 8, lod_range(8, 8)); // I8
    voodoo_tex_writel(win(0, 8, 0, 0), 0x40, v);
    voodoo_use_texture(v, &p, 0);
    const int first = p.tex_cache_entry[0];
    p.textureMode[0] = 2 << 8; // A8, same base and LOD
    p.tex_format[0] = 2;
    voodoo_use_texture(v, &p, 0);
    EXPECT_EQ(p.tex_cache_entry[0], first);
    EXPECT_EQ(converted(0, 8), 0xff404040u); // still the first conversion
    EXPECT_EQ(v->texture_cache[0][first].refcount.load(), 2);

    // Palette format: a palette change makes a new entry, the old one stays valid.
    v->palette[0][0x40] = 0xff0000ff;
    v->palette_dirty[0] = 1;
    set_texture(0, 5 << 8, lod_range(8, 8));
    voodoo_use_texture(v, &p, 0);
    const int pal1 = p.tex_cache_entry[0];
    EXPECT_NE(pal1, first);
    EXPECT_EQ(converted(0, 8), 0xff0000ffu);
    v->palette[0][0x40] = 0xff00ff00;
    v->palette_dirty[0] = 1;
    voodoo_use_texture(v, &p, 0);
    EXPECT_NE(p.tex_cache_entry[0], pal1);
    EXPECT_EQ(converted(0, 8), 0xff00ff00u);
    EXPECT_NE(v->texture_cache[0][pal1].base, 0xffffffffu);
    // Same XOR as the first palette: the first palette's entry is reused.
    v->palette[0][0x41] = 0x0000ffff; // 0xff00ff00 ^ 0x0000ffff = 0xff0000ff
    v->palette_dirty[0] = 1;
    voodoo_use_texture(v, &p, 0);
    EXPECT_EQ(p.tex_cache_entry[0], pal1);
    EXPECT_EQ(converted(0, 8), 0xff0000ffu);
}

TEST_F(VoodooTex, EmptyLodRangePinsWithoutConverting)
{
    set_texture(0, 0, lod_range(5, 3));
    voodoo_use_texture(v, &p, 0);
    const texture_t &e = entry(0);
    EXPECT_NE(e.base, 0xffffffffu);
    EXPECT_EQ(e.refcount.load(), 1);
    // Only the inverted range (start of LOD 5 above end of LOD 3) is kept, and it marks nothing.
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(e.addr_end[r], 0u);
    EXPECT_GT(e.addr_start[3], e.addr_end[3]);
    for (int b = 0; b < TEX_PRESENT_BLOCKS; b++)
        ASSERT_FALSE(v->texture_present[0][b]) << b;
    for (int i = 0; i < TEX_CACHE_DATA_SIZE / 4; i++)
        ASSERT_EQ(e.data[i], 0u) << i;
}

TEST_F(VoodooTex, PinnedEntriesAreNotReplaced)
{
    // Fill the row with 64 pinned entries, release one, and the next miss takes exactly it.
    for (int i = 0; i < TEX_CACHE_MAX; i++) {
        set_texture(0, 0, lod_range(8, 8), (uint32_t)i << 12);
        voodoo_use_texture(v, &p, 0);
    }
    v->texture_cache[0][17].refcount_r[0].store(1);
    set_texture(0, 0, lod_range(8, 8), 0x100000);
    voodoo_use_texture(v, &p, 0);
    EXPECT_EQ(p.tex_cache_entry[0], 17);
}

// ---- sampling ----

class VoodooTexSample : public VoodooTex {
protected:
    // 2x2 ARGB level 7, texels T00, T10, T01, T11.
    void SetUp() override
    {
        VoodooTex::SetUp();
        set_texture(0, 12 << 8, lod_range(7, 7)); // uses 16-bit layout; data filled directly below
        voodoo_use_texture(v, &p, 0);
        uint32_t *d = v->texture_cache[0][p.tex_cache_entry[0]].data + texture_offset[7];
        d[0] = 0x10203040; // row pitch of level 7 is 2 texels
        d[1] = 0x50607080;
        d[2] = 0x90a0b0c0;
        d[3] = 0xd0e0f0ff;
        st = voodoo_state_t{};
        voodoo_tmu_triangle_setup(v, &p, &st, 0);
    }
    // Affine lookup at level-0 texel coordinates with 4 fraction bits (a level-7 texel is 2048).
    uint32_t at(int32_t s, int32_t t)
    {
        st.tmu_s[0] = (int64_t)s << 28;
        st.tmu_t[0] = (int64_t)t << 28;
        voodoo_tmu_fetch(v, &p, &st, 0);
        return argb(st, 0);
    }
    voodoo_state_t st{};
};

TEST_F(VoodooTexSample, PointSampling)
{
    struct {
        int32_t s, t;
        uint32_t clamp;
        uint32_t expected;
    } cases[] = {
        {0, 0, 0, 0x10203040},
        {2048 + 100, 0, 0, 0x50607080},
        {0, 2048, 0, 0x90a0b0c0},
        {4095, 4095, 0, 0xd0e0f0ff},
        {-1, 0, 0, 0x50607080},           // x = -1 wraps to wmask
        {-1, 0, 1 << 6, 0x10203040},      // clamps to 0
        {6 * 2048, 0, 0, 0x10203040},     // x = 6 wraps to 0
        {6 * 2048, 0, 1 << 6, 0x50607080}, // x = wmask + 5 clamps to wmask
        {0, -1, 1 << 7, 0x10203040},
        {0, -1, 0, 0x90a0b0c0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << "," << c.t << " mode " << c.clamp);
        p.textureMode[0] = 12 << 8 | c.clamp;
        voodoo_tmu_triangle_setup(v, &p, &st, 0);
        EXPECT_EQ(at(c.s, c.t), c.expected);
        EXPECT_EQ(st.lod, 7);
    }
}

TEST_F(VoodooTexSample, MirrorFlipsOddRepetitions)
{
    p.tLOD[0] |= 1 << 28;
    EXPECT_EQ(at(0x1000, 0), 0x50607080u); // NOT 0x1000 = 0xffffefff: x = -3 wraps to 1
    EXPECT_EQ(st.tex_s, (int32_t)0xffffefff);
    EXPECT_EQ(at(0x800, 0), 0x50607080u); // even repetition unchanged
}

TEST_F(VoodooTexSample, BilinearFiltering)
{
    p.textureMode[0] = 12 << 8 | 1 << 1;
    // Texel centres at 1024 + 2048 k; a quarter of the way in s, half in t.
    EXPECT_EQ(at(1024 + 512, 1024 + 1024), 0x6070808fu);
    // At a texel centre the texel comes back exactly.
    EXPECT_EQ(at(1024, 1024), 0x10203040u);
    EXPECT_EQ(at(1024 + 2048, 1024 + 2048), 0xd0e0f0ffu);
    // The option off: point sampling whatever textureMode says.
    v->bilinear_enabled = 0;
    EXPECT_EQ(at(1024 + 512, 1024 + 1024), 0x90a0b0c0u); // texel (0, 1)
}

TEST_F(VoodooTexSample, BilinearClampAtRightEdge)
{
    p.textureMode[0] = 12 << 8 | 1 << 2 | 3 << 6;
    voodoo_tmu_triangle_setup(v, &p, &st, 0);
    // Beyond the right edge x0 = wmask and x1 clamps too: T10 = T00 = texel 1.
    EXPECT_EQ(at(1024 + 2048 + 1024, 1024), 0x50607080u);
    // Wrapping blends the last column with the first.
    p.textureMode[0] = 12 << 8 | 1 << 2;
    voodoo_tmu_triangle_setup(v, &p, &st, 0);
    EXPECT_EQ(at(1024 + 2048 + 1024, 1024), 0x30405060u);
}

TEST_F(VoodooTexSample, EqualTexelsFilterExactly)
{
    uint32_t *d = st.tex[0][7];
    d[0] = d[1] = d[2] = d[3] = 0xfe7f01ff;
    p.textureMode[0] = 12 << 8 | 1 << 1;
    for (int s : {1024 + 1, 1024 + 777, 3000})
        EXPECT_EQ(at(s, s / 3), 0xfe7f01ffu);
}

// ---- LOD ----

TEST_F(VoodooTex, LodFromGradientsBiasAndLimits)
{
    struct {
        const char *name;
        int64_t dsdx, dtdy;
        uint32_t tLOD;
        int lod, frac;
    } cases[] = {
        {"one texel per pixel", 1ll << 32, 0, lod_range(0, 8), 0, 0},
        {"four texels per pixel", 4ll << 32, 0, lod_range(0, 8), 1, 0},
        {"sixteen texels on y", 0, 16ll << 32, lod_range(0, 8), 2, 0},
        {"two texels", 2ll << 32, 0, lod_range(0, 8), 0, 0x80},
        {"bias +1.0", 4ll << 32, 0, lod_range(0, 8) | 4 << 12, 2, 0},
        {"bias -0.25", 4ll << 32, 0, lod_range(0, 8) | 0x3f << 12, 0, 0xc0},
        {"clamped to max", 1ll << 40, 0, lod_range(0, 3), 3, 0},
        {"clamped to min", 1ll << 32, 0, lod_range(2, 8), 2, 0},
        {"zero gradient uses min", 0, 0, lod_range(1, 8), 1, 0},
        {"min 10 above max 8", 1ll << 32, 0, lod_range(10, 8), 10, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_texture(0, 0, c.tLOD);
        p.tmu[0].dSdX = c.dsdx;
        p.tmu[0].dTdY = c.dtdy;
        auto st = triangle(0);
        voodoo_tmu_fetch(v, &p, &st, 0);
        EXPECT_EQ(st.lod, c.lod);
        EXPECT_EQ(st.lod_frac[0], c.frac);
    }
}

TEST_F(VoodooTex, LodSelectsTheSlot)
{
    // Level 1 (128x128) all 0x11, level 2 (64x64) all 0x22, I8.
    set_texture(0, 3 << 8, lod_range(1, 2));
    for (int l = 1; l <= 2; l++) {
        const int w = 256 >> l;
        for (int t = 0; t < w; t++)
            for (int s = 0; s < w; s += 4)
                voodoo_tex_writel(win(0, l, t, s << 1), l * 0x11111111u, v);
    }
    p.tmu[0].dSdX = 16ll << 32; // LOD 2
    auto st = triangle(0);
    st.tmu_s[0] = (int64_t)(200 * 16) << 28;
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(st.lod, 2);
    EXPECT_EQ(st.tex_r[0], 0x22);
    p.tmu[0].dSdX = 1ll << 32; // LOD 0, clamped to 1
    st = triangle(0);
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(st.lod, 1);
    EXPECT_EQ(st.tex_r[0], 0x11);
}

TEST_F(VoodooTex, PerspectiveDivideAndZeroW)
{
    set_texture(0, 1, lod_range(0, 8)); // perspective
    p.tmu[0].dSdX = 1ll << 32;
    auto st = triangle(0);
    // 2^48 / W = 2^18; S = 3 << 32 gives 12 texels (192 in 4 fraction bits).
    st.tmu_w[0] = 1ll << 30;
    st.tmu_s[0] = 3ll << 32;
    st.tmu_t[0] = 0;
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(st.tex_s, 192);
    EXPECT_EQ(st.lod, 0); // base 0 + fastlog(2^18) - 0x1300 = -0x100, clamped to LOD min
    // W = 0: coordinates 0 and the LOD wraps to lod_max (base LOD below 0x1300).
    st.tmu_w[0] = 0;
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(st.tex_s, 0);
    EXPECT_EQ(st.tex_t, 0);
    EXPECT_EQ(st.lod, 8);
    // Affine ignores W.
    p.textureMode[0] = 0;
    voodoo_tmu_fetch(v, &p, &st, 0);
    EXPECT_EQ(st.lod, 0);
    EXPECT_EQ(st.tex_s, 3 << 4);
}

TEST(VoodooLogTable, KnownEntries)
{
    EXPECT_EQ(logtable[0], 0);
    EXPECT_EQ(logtable[1], 1);
    EXPECT_EQ(logtable[2], 2);
    EXPECT_EQ(logtable[3], 4);
    EXPECT_EQ(logtable[128], 149); // 256 * log2(1.5) = 149.75
    EXPECT_EQ(logtable[255], 255);
}

} // namespace
