// Voodoo software rendering: triangle walk, pixel stages, linear frame buffer, fast fill,
// blitter, setup unit and render threads, on a card record set up directly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/thread.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_blitter.h"
#include "video/vid_voodoo_dither.h"
#include "video/vid_voodoo_fb.h"
#include "video/vid_voodoo_fifo.h"
#include "video/vid_voodoo_pipeline.h"
#include "video/vid_voodoo_render.h"
#include "video/vid_voodoo_setup.h"
#include "support/voodoo_card.h"

namespace {

constexpr uint32_t AUX = 0x200000;
constexpr int STRIDE = 2048; // bytes per row: 1,024 pixels

// Bits of fbzMode.
constexpr uint32_t CLIP = 1 << 0, CHROMA = 1 << 1, DEPTH = 1 << 4, DITHER = 1 << 8, RGB_WRITE = 1 << 9,
                   DEPTH_WRITE = 1 << 10, DITHER2x2 = 1 << 11;

struct VoodooRender : ::testing::Test {
    std::unique_ptr<voodoo_t> card{new voodoo_t()};
    std::vector<uint8_t> fb = std::vector<uint8_t>(VOODOO_FB_ALLOC);
    voodoo_t *v = card.get();
    voodoo_params_t &p = card->params;

    void SetUp() override
    {
        tavo_test::voodoo_card_setup(v, fb.data(), 4, VOODOO_FB_ALLOC - 1);
        v->row_width = v->aux_row_width = STRIDE;
        p.draw_buffer_offset = 0;
        p.front_buffer_offset = 0x100000;
        p.aux_buffer_offset = AUX;
        p.col_buffer_stride = p.aux_buffer_stride = STRIDE;
        p.fbzMode = RGB_WRITE;
    }
    void TearDown() override
    {
        tavo_test::voodoo_card_release(v);
    }

    uint16_t pix(int x, int y) { return word(y * STRIDE + x * 2); }
    uint16_t aux(int x, int y) { return word(AUX + y * STRIDE + x * 2); }
    uint16_t word(uint32_t a)
    {
        uint16_t w;
        memcpy(&w, &fb[a], 2);
        return w;
    }
    void set_pix(int x, int y, uint16_t w) { memcpy(&fb[y * STRIDE + x * 2], &w, 2); }
    void set_aux(int x, int y, uint16_t w) { memcpy(&fb[AUX + y * STRIDE + x * 2], &w, 2); }

    // Vertices in whole pixels: A on top, B and C on the bottom line (B to the right).
    void tri(int ax, int ay, int bx, int by, int cx, int cy)
    {
        p.vertexAx = ax * 16;
        p.vertexAy = ay * 16;
        p.vertexBx = bx * 16;
        p.vertexBy = by * 16;
        p.vertexCx = cx * 16;
        p.vertexCy = cy * 16;
    }
    void colour(int r, int g, int b, int a = 0)
    {
        p.startR = r << 12;
        p.startG = g << 12;
        p.startB = b << 12;
        p.startA = a << 12;
    }
    void draw() { voodoo_triangle(v, &p, 0); }
};

uint16_t rgb(int r, int g, int b) { return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// The triangle (0,0)-(8,8)-(0,8): pixel centres with x < y are inside; the diagonal is a right
// edge and the bottom line is excluded, the top and left edges are included.
TEST_F(VoodooRender, FlatTriangleFollowsTopLeftRule)
{
    tri(0, 0, 8, 8, 0, 8);
    colour(255, 0, 0);
    draw();
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(pix(x, y), (y < 8 && x < y) ? 0xf800 : 0) << x << "," << y;
    EXPECT_EQ(v->fbiPixelsIn.load(), 28u);
    EXPECT_EQ(v->fbiPixelsOut.load(), 28u);
}

// Subpixel correction with gradients at the limits (float gradients saturate there) steps the
// start values without overflowing (the sanitizer build checks) and still draws the triangle.
TEST_F(VoodooRender, SubpixelCorrectionWithSaturatedGradients)
{
    tri(0, 0, 8, 8, 0, 8);
    p.vertexAx += 3; // off the pixel centre, so that the correction applies
    p.vertexAy += 5;
    colour(255, 0, 0);
    p.fbzColorPath |= 1 << 26;
    p.dRdX = p.dGdX = p.dBdX = p.dAdX = p.dZdX = INT32_MAX;
    p.dRdY = p.dGdY = p.dBdY = p.dAdY = p.dZdY = INT32_MIN;
    for (int i = 0; i < 2; i++) {
        p.tmu[i].dSdX = p.tmu[i].dTdX = p.tmu[i].dWdX = INT64_MAX;
        p.tmu[i].dSdY = p.tmu[i].dTdY = p.tmu[i].dWdY = INT64_MIN;
    }
    p.dWdX = INT64_MAX;
    p.dWdY = INT64_MIN;
    draw();
    EXPECT_GT(v->fbiPixelsIn.load(), 0u);
}

TEST_F(VoodooRender, ClipRectangleLimitsSpanAndLines)
{
    tri(0, 0, 16, 16, 0, 16);
    colour(255, 255, 255);
    p.fbzMode |= CLIP;
    p.clipLeft = 2;
    p.clipRight = 5;
    p.clipLowY = 4;
    p.clipHighY = 7;
    draw();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(pix(x, y), (y >= 4 && y < 7 && x >= 2 && x < 5 && x < y) ? 0xffff : 0) << x << "," << y;
}

TEST_F(VoodooRender, RightToLeftTriangleWithClipping)
{
    // Mirror image: A (16,0), C (16,16) on the right edge, B (0,16) on the left.
    tri(16, 0, 0, 16, 16, 16);
    p.triangle_sign = 1;
    colour(255, 255, 255);
    p.fbzMode |= CLIP;
    p.clipLeft = 10;
    p.clipRight = 14;
    p.clipLowY = 0;
    p.clipHighY = 16;
    draw();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const bool inside = x >= 15 - y && x >= 10 && x < 14; // centre on or right of the diagonal
            EXPECT_EQ(pix(x, y), inside ? 0xffff : 0) << x << "," << y;
        }
}

TEST_F(VoodooRender, GouraudColourSteps)
{
    tri(0, 0, 32, 32, 0, 32);
    colour(0, 0, 0);
    p.dRdX = 8 << 12; // red = 8 x
    p.dGdY = 4 << 12; // green = 4 y
    p.dBdX = 4 << 12;
    p.dBdY = 4 << 12; // blue = 4 (x + y)
    draw();
    for (auto [x, y] : {std::pair{0, 1}, {3, 9}, {20, 30}, {30, 31}})
        EXPECT_EQ(pix(x, y), (x << 11) | (y << 5) | ((x + y) >> 1)) << x << "," << y;
}

TEST_F(VoodooRender, YOriginAtBottomFlipsLines)
{
    tri(0, 0, 8, 8, 0, 8);
    colour(255, 0, 0);
    p.fbzMode |= 1 << 17;
    draw();
    EXPECT_EQ(pix(0, 479 - 1), 0xf800);
    EXPECT_EQ(pix(6, 479 - 7), 0xf800);
    EXPECT_EQ(pix(0, 1), 0);
}

TEST_F(VoodooRender, DepthTestAndDepthWrites)
{
    tri(0, 0, 8, 8, 0, 8);
    colour(0, 255, 0);
    p.startZ = 0x1000 << 12;
    p.fbzMode |= DEPTH | DEPTH_WRITE | (1 << 5); // less than
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            set_aux(x, y, (x & 1) ? 0x0800 : 0x2000);
    draw();
    for (int y = 1; y < 8; y++)
        for (int x = 0; x < y; x++) {
            const bool pass = !(x & 1);
            EXPECT_EQ(pix(x, y), pass ? 0x07e0 : 0) << x << "," << y;
            EXPECT_EQ(aux(x, y), pass ? 0x1000 : 0x0800) << x << "," << y;
        }
    EXPECT_EQ(v->fbiZfuncFail.load(), 12u); // odd columns: 0+0+1+1+2+2+3+3
    EXPECT_EQ(v->fbiPixelsIn.load(), 28u);
    EXPECT_EQ(v->fbiPixelsOut.load(), 16u);
}

TEST_F(VoodooRender, DepthBiasSaturatesAndWBufferDepth)
{
    tri(0, 0, 8, 8, 0, 8);
    p.fbzMode |= DEPTH | DEPTH_WRITE | (7 << 5) | (1 << 16); // always, bias
    p.startZ = 0xfff0 << 12;
    p.zaColor = 0x20;
    draw();
    EXPECT_EQ(aux(0, 1), 0xffff);

    p.fbzMode = RGB_WRITE | DEPTH | DEPTH_WRITE | (7 << 5) | (1 << 3); // W buffer
    for (auto [w, depth] : {std::pair<int64_t, int>{0x100000000ll, 0}, {0x8000, 0xf001}, {0x10000, 0xffff}}) {
        p.startW = w;
        draw();
        EXPECT_EQ(aux(0, 1), depth) << std::hex << w;
    }
}

struct BlendCase {
    uint32_t src_f, dst_f;
    uint16_t dst;
    uint16_t want;
};

TEST_F(VoodooRender, AlphaBlendModes)
{
    // Source colour (200, 100, 50) with alpha 128.
    const BlendCase cases[] = {
        {1, 5, 0xffff, (uint16_t)((28 << 11) | (44 << 5) | 19)}, // translucency: 227, 177, 152
        {4, 0, 0xffff, rgb(200, 100, 50)},                       // source only
        {0, 4, 0x8410, 0x8410},                                  // destination only
        {2, 0, 0x8410, (uint16_t)((12 << 11) | (12 << 5) | 3)},  // source x destination colour
        {4, 4, 0x8410, rgb(255, 230, 182)},                      // additive, red clamped
    };
    tri(0, 0, 2, 2, 0, 2);
    colour(200, 100, 50, 128);
    for (const BlendCase &c : cases) {
        set_pix(0, 1, c.dst);
        p.alphaMode = (1 << 4) | (c.src_f << 8) | (c.dst_f << 12);
        draw();
        EXPECT_EQ(pix(0, 1), c.want) << c.src_f << "/" << c.dst_f;
    }
}

TEST_F(VoodooRender, AlphaPlaneWriteHonoursOnlyFactorOne)
{
    tri(0, 0, 2, 2, 0, 2);
    colour(10, 10, 10, 0x40);
    p.fbzMode |= 1 << 18;
    set_aux(0, 1, 0x1234);
    p.alphaMode = (1 << 4) | (4 << 8) | (4 << 16) | (4 << 20); // alpha = 0x40 + 0x34
    draw();
    EXPECT_EQ(aux(0, 1), 0x74);
    p.alphaMode = (1 << 4) | (4 << 8) | (1 << 16);
    draw();
    EXPECT_EQ(aux(0, 1), 0);
}

TEST_F(VoodooRender, AlphaTestFunctions)
{
    tri(0, 0, 8, 8, 0, 8);
    colour(255, 255, 255, 100);
    p.alphaMode = 1 | (0 << 1) | (100u << 24); // never
    draw();
    EXPECT_EQ(pix(0, 1), 0);
    EXPECT_EQ(v->fbiAfuncFail.load(), 28u);
    p.alphaMode = 1 | (6 << 1) | (100u << 24); // greater or equal
    draw();
    EXPECT_EQ(pix(0, 1), 0xffff);
    EXPECT_EQ(v->fbiAfuncFail.load(), 28u);
}

struct FogCase {
    uint32_t mode;
    int64_t w;
    int entry, fog, dfog;
    uint16_t want;
};

TEST_F(VoodooRender, FogFromTable)
{
    // Colour (200, 0, 0), fog colour blue 255.
    const FogCase cases[] = {
        {1, 0, 60, 128, 0, (uint16_t)((12 << 11) | 16)},       // w_depth 0xF001: entry 60, f = 128
        {1, 0x10000, 63, 100, 200, (uint16_t)((10 << 11) | 18)}, // w_depth 0xFFFF: f = 100 + 49
        {1 | 2 | 4, 0, 60, 128, 0, 0},                          // fog add and mult: black
        {1 | 0x20, 0, 60, 128, 0, (uint16_t)((25 << 11) | 31)},  // constant fog adds the colour
    };
    tri(0, 0, 2, 2, 0, 2);
    colour(200, 0, 0);
    p.fogColor = {255, 0, 0, 0}; // blue, green, red
    for (const FogCase &c : cases) {
        memset(p.fogTable, 0, sizeof(p.fogTable));
        p.fogTable[c.entry] = {(uint8_t)c.fog, (uint8_t)c.dfog};
        p.fogMode = c.mode;
        p.startW = c.w;
        draw();
        EXPECT_EQ(pix(0, 1), c.want) << c.mode << " " << c.w;
    }
}

TEST_F(VoodooRender, ChromaKeyOnTextureColourOnly)
{
    tri(0, 0, 8, 8, 0, 8);
    colour(0, 0, 0);
    p.fbzMode |= CHROMA;
    p.chromaKey_r = p.chromaKey_g = p.chromaKey_b = 0;
    // Texturing off: the key never rejects, even when it equals the iterated colour.
    p.fbzColorPath = 0;
    set_pix(0, 1, 0x1111);
    draw();
    EXPECT_EQ(pix(0, 1), 0);
    EXPECT_EQ(v->fbiChromaFail.load(), 0u);
    // Texturing on with a texel equal to the key: every pixel is rejected.
    p.fbzColorPath = (1 << 27) | 1; // other colour = texture
    set_pix(0, 1, 0x1111);
    draw();
    v->fbiChromaFail.load();
    EXPECT_EQ(pix(0, 1), 0x1111);
    EXPECT_EQ(v->fbiChromaFail.load(), 28u);
    // A key that differs from the texel draws.
    p.chromaKey_b = 0x55;
    draw();
    EXPECT_NE(pix(0, 1), 0x1111);
}

TEST_F(VoodooRender, ColourCombineSelectsConstantsAndFactors)
{
    tri(0, 0, 2, 2, 0, 2);
    colour(100, 100, 100);
    p.color0 = 0x00102030;
    p.color1 = 0x80f08040;
    struct {
        uint32_t fcp;
        uint16_t want;
    } cases[] = {
        {0, rgb(100, 100, 100)},                                   // iterated colour passes through
        {2, rgb(0xf0, 0x80, 0x40)},                                // other = color1
        {2 | (1 << 8) | (1 << 13) | (1 << 14) | (1 << 4), rgb(0x10, 0x20, 0x30)}, // zero x 1 + clocal(color0)
        {2 | (1 << 9), rgb(0xf0 - 100, 0x80 - 100 < 0 ? 0 : 0x80 - 100, 0)},     // other - local, clamped
        {2 | (1 << 16), rgb(0x0f, 0x7f, 0xbf)},                    // inverted output
    };
    for (const auto &c : cases) {
        p.fbzColorPath = c.fcp;
        draw();
        EXPECT_EQ(pix(0, 1), c.want) << std::hex << c.fcp;
    }
}

// Both TMUs with one constant texel each: TMU 0 (0x10, 0x20, 0x30), TMU 1 (0x40, 0x50, 0x60).
TEST_F(VoodooRender, TextureCombineOfTwoTmus)
{
    std::vector<uint32_t> t0(TEX_CACHE_DATA_SIZE / 4, 0xff102030), t1(TEX_CACHE_DATA_SIZE / 4, 0xc0405060);
    v->texture_cache[0][0].data = t0.data();
    v->texture_cache[1][0].data = t1.data();
    tri(0, 0, 2, 2, 0, 2);
    p.fbzColorPath = (1 << 27) | 1; // other colour = texture, passed through
    struct {
        int dual;
        uint32_t tm0, tm1;
        uint32_t trex;
        uint16_t want;
    } cases[] = {
        {0, 0, 0, 0, rgb(0x10, 0x20, 0x30)},                        // one TMU: its texel as fetched
        {1, 0, 0, 0, rgb(0x40, 0x50, 0x60)},                        // TMU 0 combine zero: TMU 1 passes through
        {1, 0x241000, 0, 0, rgb(0x10, 0x20, 0x30)},                 // TMU 0 uses only its own texel
        {1, 1 << 18, 0, 0, rgb(0x50, 0x70, 0x90)},                  // upstream + local
        {1, (1 << 18) | (1 << 20), 0, 0, rgb(0xaf, 0x8f, 0x6f)},    // ... inverted
        {1, (1 << 12) | (1 << 18), 1 << 13, 0, rgb(0x10, 0x20, 0x30)}, // TMU 1 minus itself, TMU 0 local only
        {0, 0, 0, 1 << 18, rgb(0, 0, 5)},                           // configuration read-back
    };
    v->tmu_config = 5;
    for (const auto &c : cases) {
        v->dual_tmus = c.dual;
        p.textureMode[0] = c.tm0;
        p.textureMode[1] = c.tm1;
        v->trexInit1[0] = c.trex;
        draw();
        EXPECT_EQ(pix(0, 1), c.want) << c.dual << " " << std::hex << c.tm0 << " " << c.tm1;
    }
}

TEST(VoodooDither, Tables)
{
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(dither_rb[255][y][x], 31);
            EXPECT_EQ(dither_g[255][y][x], 63);
        }
    int sixteen = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            sixteen += dither_rb[128][y][x] == 16;
    EXPECT_EQ(sixteen, 9);
    EXPECT_EQ(dithersub_rb[3][0][0], 0);
    EXPECT_EQ(dithersub_rb[255][0][0], 255);
    EXPECT_EQ(dithersub_rb[100][1][0], 99);
    EXPECT_EQ(dithersub_g2x2[1][0][0], 0);
    EXPECT_EQ(dithersub_g2x2[100][0][0], 102);
}

TEST_F(VoodooRender, DitheredTriangleWrites)
{
    // Red and blue 128 sit between 15 and 16 in five bits; the matrix cell picks the side.
    struct {
        uint32_t mode;
        int x, y, want;
    } cases[] = {
        {DITHER, 0, 1, 16}, {DITHER, 1, 2, 16}, {DITHER, 0, 4, 15}, {DITHER, 2, 4, 15}, {DITHER, 1, 5, 15},
        {DITHER | DITHER2x2, 0, 1, 16}, {DITHER | DITHER2x2, 1, 2, 16}, {DITHER | DITHER2x2, 0, 2, 15},
        {DITHER | DITHER2x2, 1, 3, 15}, {0, 0, 1, 16}, {0, 1, 3, 16},
    };
    tri(0, 0, 8, 8, 0, 8);
    colour(128, 0, 128);
    for (const auto &c : cases) {
        p.fbzMode = RGB_WRITE | c.mode;
        draw();
        EXPECT_EQ(pix(c.x, c.y), (c.want << 11) | c.want) << c.mode << " " << c.x << "," << c.y;
    }
}

// ---- Linear frame buffer ----

TEST_F(VoodooRender, LfbWritesInFormatsAndReadsBack)
{
    struct {
        uint32_t lfbMode;
        bool wide;
        uint32_t addr, val;
        int x, y;
        uint16_t want;
    } cases[] = {
        {0, false, (2 << 11) | 6, 0x1234, 3, 2, 0x1234},               // RGB565 as is
        {1 << 9, false, 0, 0xf800, 0, 0, 0x001f},                       // BGR lane order swaps red and blue
        {2, false, (1 << 11) | 2, 0x7c00, 1, 1, 0xf800},                 // ARGB1555 red
        {2, false, (1 << 11) | 4, 0x03e0, 2, 1, 0x07e0},                 // ARGB1555 green
        {5, true, ((3 << 11) | 8) * 2, 0x80ff8040, 4, 3, 0xfc08},         // ARGB8888
        {5 | (2 << 9), true, ((3 << 11) | 10) * 2, 0xff8040aa, 5, 3, 0xfc08}, // RGBA: red in bits 24-31
        {4, true, ((4 << 11) | 0) * 2, 0x00ffffff, 0, 4, 0xffff},          // xRGB8888
    };
    for (const auto &c : cases) {
        v->lfbMode = c.lfbMode;
        if (c.wide)
            voodoo_fb_writel(c.addr, c.val, v);
        else
            voodoo_fb_writew(c.addr, (uint16_t)c.val, v);
        EXPECT_EQ(pix(c.x, c.y), c.want) << std::hex << c.lfbMode;
        EXPECT_EQ(voodoo_fb_readw((c.y << 11) | (c.x * 2), v), c.want);
    }
    // A 32-bit RGB565 write stores two pixels, low half first; the read returns both.
    v->lfbMode = 0;
    voodoo_fb_writel(0, 0xabcd1234, v);
    EXPECT_EQ(pix(0, 0), 0x1234);
    EXPECT_EQ(pix(1, 0), 0xabcd);
    EXPECT_EQ(voodoo_fb_readl(0, v), 0xabcd1234u);
}

TEST_F(VoodooRender, LfbDepthFormatsAndYFlip)
{
    v->lfbMode = 15;
    voodoo_fb_writel((2 << 11) | 4, 0x56781234, v);
    EXPECT_EQ(aux(2, 2), 0x1234);
    EXPECT_EQ(aux(3, 2), 0x5678);
    v->lfbMode = 12;
    voodoo_fb_writel((5 << 11) | 2, 0xbeef07e0, v);
    EXPECT_EQ(pix(1, 5), 0x07e0);
    EXPECT_EQ(aux(1, 5), 0xbeef);
    v->lfbMode = 1 << 13; // y origin at the bottom, no pipeline
    voodoo_fb_writew(0, 0xf800, v);
    EXPECT_EQ(pix(0, 479), 0xf800);
    EXPECT_EQ(pix(0, 0), 0);
}

TEST_F(VoodooRender, LfbReadBeyondMemoryReadsOnes)
{
    v->fb_read_offset = 0x3ff000;
    EXPECT_EQ(voodoo_fb_readw(10 << 11, v), 0xffff);
    EXPECT_EQ(voodoo_fb_readl(10 << 11, v), 0xffffffffu);
    // Writes are masked into memory whatever the offsets.
    v->fb_write_offset = 0xfffff000;
    v->lfbMode = 0;
    voodoo_fb_writew(1023 << 11, 0x1234, v);
}

TEST_F(VoodooRender, LfbPipelineChromaKeyAndDepthTest)
{
    v->lfbMode = (1 << 8); // pipeline, RGB565
    p.fbzMode = RGB_WRITE | CHROMA;
    p.chromaKey_r = 0xff;
    p.chromaKey_g = 0;
    p.chromaKey_b = 0;
    voodoo_fb_writew(0, 0xf800, v); // equals the key: dropped
    EXPECT_EQ(pix(0, 0), 0);
    voodoo_fb_writew(2, 0x07e0, v);
    EXPECT_EQ(pix(1, 0), 0x07e0);
    EXPECT_EQ(v->fbiZfuncFail.load() + v->fbiAfuncFail.load(), 0u);

    p.fbzMode = RGB_WRITE | DEPTH | DEPTH_WRITE | (1 << 5); // less than
    p.zaColor = 0x100;
    set_aux(2, 0, 0x80);
    voodoo_fb_writew(4, 0x001f, v);
    EXPECT_EQ(pix(2, 0), 0);
    EXPECT_EQ(v->fbiZfuncFail.load(), 1u);
    set_aux(2, 0, 0x200);
    voodoo_fb_writew(4, 0x001f, v);
    EXPECT_EQ(pix(2, 0), 0x001f);
    EXPECT_EQ(aux(2, 0), 0x100);
}

TEST_F(VoodooRender, LfbSliWriteReachesOnlyItsCard)
{
    v->fbiInit1 = 1 << 23;
    v->initEnable = 1 << 11; // this card draws the odd rows
    v->lfbMode = 0;
    voodoo_fb_writew(4 << 11, 0x1111, v);
    voodoo_fb_writew(5 << 11, 0x2222, v);
    EXPECT_EQ(pix(0, 2), 0x2222);
    EXPECT_EQ(pix(0, 4), 0);
}

// ---- Fast fill and blitter ----

TEST_F(VoodooRender, FastFillClearsClipRectangle)
{
    p.clipLeft = 2;
    p.clipRight = 5;
    p.clipLowY = 1;
    p.clipHighY = 3;
    p.color1 = 0x00ff0000;
    p.zaColor = 0x1234;
    p.fbzMode = RGB_WRITE | DEPTH_WRITE;
    voodoo_fastfill(v, &p);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(pix(x, y), in ? 0xf800 : 0) << x << "," << y;
            EXPECT_EQ(aux(x, y), in ? 0x1234 : 0) << x << "," << y;
        }
    // Flipped: the rows v_disp - high to v_disp - low.
    p.fbzMode = RGB_WRITE | (1 << 17);
    p.color1 = 0x000000ff;
    voodoo_fastfill(v, &p);
    EXPECT_EQ(pix(2, 477), 0x001f);
    EXPECT_EQ(pix(2, 478), 0x001f);
    EXPECT_EQ(pix(2, 476), 0);
    EXPECT_EQ(pix(2, 479), 0);
}

struct Blitter : VoodooRender {
    void fill_source()
    {
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                set_pix(x, y, (uint16_t)(0x100 * y + x + 1));
    }
    void setup_copy(int sx, int sy, int dx, int dy, int w, int h)
    {
        v->bltSrcBaseAddr = 0;
        v->bltDstBaseAddr = 0;
        v->bltSrcXYStride = v->bltDstXYStride = STRIDE;
        v->bltSrcX = sx;
        v->bltSrcY = sy;
        v->bltDstX = dx;
        v->bltDstY = dy;
        v->bltSizeX = w;
        v->bltSizeY = h;
        v->bltRop[0] = v->bltRop[1] = v->bltRop[2] = v->bltRop[3] = 12; // source
        v->bltCommand = 0;
    }
};

TEST_F(Blitter, ScreenToScreenCopy)
{
    fill_source();
    setup_copy(1, 2, 20, 10, 2, 1); // 3 x 2 pixels
    voodoo_v2_blit_start(v);
    for (int y = 9; y < 13; y++)
        for (int x = 19; x < 24; x++) {
            const bool in = x >= 20 && x < 23 && y >= 10 && y < 12;
            EXPECT_EQ(pix(x, y), in ? 0x100 * (y - 8) + (x - 19) + 1 : 0) << x << "," << y;
        }
}

TEST_F(Blitter, SizeZeroCopiesOnePixelAndNegativeSizeRunsLeft)
{
    fill_source();
    setup_copy(3, 3, 30, 30, 0, 0);
    voodoo_v2_blit_start(v);
    EXPECT_EQ(pix(30, 30), 0x304);
    EXPECT_EQ(pix(31, 30), 0);
    EXPECT_EQ(pix(30, 31), 0);

    setup_copy(5, 0, 40, 0, -2, 0); // pixels 5, 4, 3 to 40, 39, 38
    voodoo_v2_blit_start(v);
    EXPECT_EQ(pix(40, 0), 6);
    EXPECT_EQ(pix(39, 0), 5);
    EXPECT_EQ(pix(38, 0), 4);
    EXPECT_EQ(pix(37, 0), 0);
    EXPECT_EQ(pix(41, 0), 0);
}

TEST_F(Blitter, DestinationChromaRangeKeepsPixelsInRange)
{
    fill_source();
    set_pix(21, 0, 0xf800); // red: inside the destination range
    setup_copy(0, 0, 20, 0, 3, 0);
    v->bltCommand = 1 << 12;
    v->bltRop[0] = 12;
    v->bltRop[1] = 10;
    v->bltRop[2] = 12;
    v->bltRop[3] = 10;
    v->bltDstChromaMinR = v->bltDstChromaMaxR = 31;
    v->bltDstChromaMinG = v->bltDstChromaMaxG = 0;
    v->bltDstChromaMinB = v->bltDstChromaMaxB = 0;
    voodoo_v2_blit_start(v);
    EXPECT_EQ(pix(20, 0), 1);
    EXPECT_EQ(pix(21, 0), 0xf800);
    EXPECT_EQ(pix(22, 0), 3);
    EXPECT_EQ(pix(23, 0), 4);
}

TEST_F(Blitter, ClippedRectangleFillAndHostData)
{
    setup_copy(0, 0, 0, 0, 7, 3);
    v->bltCommand = 2 | (1 << 16);
    v->bltColorFg = 0x1234;
    v->bltClipLeft = 2;
    v->bltClipRight = 6;
    v->bltClipLowY = 1;
    v->bltClipHighY = 3;
    voodoo_v2_blit_start(v);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 9; x++)
            EXPECT_EQ(pix(x, y), (x >= 2 && x < 6 && y >= 1 && y < 3) ? 0x1234 : 0) << x << "," << y;

    // Host data, 1 bit per pixel: bit 0 set gives colour 0, the clear bits colour 1.
    setup_copy(0, 0, 0, 10, 3, 1);
    v->bltCommand = 1;
    v->bltColorFg = 0xaaaa;
    v->bltColorBg = 0x5555;
    voodoo_v2_blit_start(v);
    voodoo_v2_blit_data(v, 0x00000001);
    voodoo_v2_blit_data(v, 0x0000000e);
    voodoo_v2_blit_data(v, 0xffffffff); // after the last row: ignored
    const uint16_t want[2][5] = {{0xaaaa, 0x5555, 0x5555, 0x5555, 0}, {0x5555, 0xaaaa, 0xaaaa, 0xaaaa, 0}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(pix(x, 10 + y), want[y][x]) << x << "," << y;
    EXPECT_EQ(pix(0, 12), 0);
}

// The SGRAM fill writes 8-byte units of four pixels in 4 KB rows: the first row from its start
// unit to the row's end, the rows between whole, the last row up to its end unit.
TEST_F(Blitter, SgramFillWritesUnitsOfFourPixelsInFourKilobyteRows)
{
    v->bltCommand = 3;
    v->bltColorFg = 0xBEEF;
    v->bltDstX = 510;
    v->bltDstY = 2;
    v->bltSizeX = 1;
    v->bltSizeY = 2;
    voodoo_v2_blit_start(v);
    EXPECT_EQ(word(2 * 4096 + 510 * 8 - 2), 0);
    for (uint32_t a = 2 * 4096 + 510 * 8; a < 4 * 4096 + 16; a += 2)
        ASSERT_EQ(word(a), 0xBEEF) << a;
    EXPECT_EQ(word(4 * 4096 + 16), 0);
    EXPECT_EQ(word(5 * 4096), 0);
}

TEST_F(Blitter, UnmaskedAddressesStayInMemory)
{
    setup_copy(0, 0, 2000, 2047, 100, 100);
    v->bltDstBaseAddr = 0x3ffff8;
    v->bltCommand = 2;
    v->bltColorFg = 0x7777;
    voodoo_v2_blit_start(v); // must not touch memory outside fb_mem (checked by the sanitizer build)
    SUCCEED();
}

// ---- Setup unit and render threads ----

TEST_F(VoodooRender, SetupDerivesGradientsAndQueues)
{
    vert_t a{}, b{}, c{};
    a.sVx = 0, a.sVy = 0, a.sRed = 0;
    b.sVx = 10, b.sVy = 10, b.sRed = 100;
    c.sVx = 0, c.sVy = 10, c.sRed = 0;
    v->setup_verts[0] = a;
    v->setup_verts[1] = b;
    v->setup_verts[2] = c;
    v->sSetupMode = 1;
    p.startW = 0x1234;
    voodoo_triangle_setup(v);
    ASSERT_EQ(v->params_write_idx.load(), 1);
    const voodoo_params_t &q = v->params_buffer[0];
    EXPECT_EQ(q.vertexAy, 0);
    EXPECT_EQ(q.vertexBx, 0); // equal y: V1 and V2 sort as (V0, V2, V1)
    EXPECT_EQ(q.vertexBy, 160);
    EXPECT_EQ(q.vertexCx, 160);
    EXPECT_EQ(q.dRdX, 10 * 4096);
    EXPECT_EQ(q.dRdY, 0);
    EXPECT_EQ(q.startR, 0u);
    EXPECT_EQ(q.triangle_sign, 1);
    EXPECT_EQ(q.startW, 0x1234); // bit 3 clear: W kept

    // All three on one line: nothing queued.
    v->setup_verts[1].sVx = 5, v->setup_verts[1].sVy = 5;
    v->setup_verts[2].sVx = 10, v->setup_verts[2].sVy = 10;
    voodoo_triangle_setup(v);
    EXPECT_EQ(v->params_write_idx.load(), 1);
}

TEST_F(VoodooRender, SetupCullingFollowsParity)
{
    v->setup_verts[0] = {};
    v->setup_verts[1] = {};
    v->setup_verts[2] = {};
    v->setup_verts[1].sVx = 10, v->setup_verts[1].sVy = 10;
    v->setup_verts[2].sVy = 10; // area0 = (0-10)(10-10) - (0-10)(10-0) = 100 > 0
    v->sSetupMode = 1 << 17;    // cull, sign 0: positive area dropped
    voodoo_triangle_setup(v);
    EXPECT_EQ(v->params_write_idx.load(), 0);
    v->setup_cull_parity = 1; // the strip's next triangle: the other orientation is culled
    voodoo_triangle_setup(v);
    EXPECT_EQ(v->params_write_idx.load(), 1);
    v->sSetupMode |= 1 << 19; // parity correction off
    voodoo_triangle_setup(v);
    EXPECT_EQ(v->params_write_idx.load(), 1);
}

struct RenderThreads : VoodooRender {
    int n = 0;
    void start(int threads)
    {
        n = threads;
        v->render_threads = threads;
        v->thread_line_mask = threads - 1;
        void (*entry[4])(void *) = {voodoo_render_thread_1, voodoo_render_thread_2, voodoo_render_thread_3,
                                    voodoo_render_thread_4};
        for (int i = 0; i < threads; i++)
            v->render_thread_handle[i] = thread_create(entry[i], v);
    }
    void TearDown() override
    {
        v->render_stop.store(1, std::memory_order_release);
        for (int i = 0; i < n; i++)
            thread_set_event(v->wake_render_thread[i]);
        for (int i = 0; i < n; i++)
            thread_wait(v->render_thread_handle[i]);
        VoodooRender::TearDown();
    }
};

TEST_F(RenderThreads, FourThreadsShareTheLines)
{
    start(4);
    tri(0, 0, 16, 16, 0, 16);
    colour(255, 255, 255);
    voodoo_queue_triangle(v, &p);
    voodoo_wait_for_render_thread_idle(v);
    int drawn = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            drawn += pix(x, y) == 0xffff;
    EXPECT_EQ(drawn, 120);
    // Thread i drew lines i, i + 4, i + 8, i + 12: 0+4+8+12 + i*4 pixels.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v->pixel_count[i].load(), 24 + 4 * i) << i;
        EXPECT_EQ(v->params_read_idx[i].load(), 1);
    }
    EXPECT_EQ(v->tri_count.load(), 4);
}

TEST_F(RenderThreads, RingWrapsOverManyTriangles)
{
    start(2);
    tri(0, 0, 2, 2, 0, 2);
    for (int i = 0; i < 3000; i++) {
        colour(i & 0xff, 0, 0);
        voodoo_queue_triangle(v, &p);
    }
    voodoo_wait_for_render_thread_idle(v);
    EXPECT_EQ(v->params_read_idx[0].load(), 3000);
    EXPECT_EQ(v->params_read_idx[1].load(), 3000);
    EXPECT_EQ(pix(0, 1), rgb(2999 & 0xff, 0, 0));
}

} // namespace
