// Voodoo generated span routines against the software pipeline: every rendering state of a
// table (and of a seeded random sweep) draws the same triangles once with the recompiler
// option off and once on; frame buffer, depth buffer and statistics must match exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/voodoo_card.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_codegen.h"
#include "video/vid_voodoo_pipeline.h"
#include "video/vid_voodoo_texture.h"

namespace {

// Only these first 1 MiB are refilled before a draw and compared after it, although fb itself
// holds VOODOO_FB_ALLOC bytes. Being a power of two, the size gives a full mask as FB_BYTES - 1 =
// 0xfffff.
constexpr uint32_t FB_BYTES = 1 << 20;
constexpr uint32_t AUX = 0x80000;
constexpr int STRIDE = 2048;

// Coordinates count sixteenths of a pixel, so 80 * 16 + 5 is x = 80 5/16. place() copies an entry
// into the card's parameters.
struct Tri {
    int ax, ay, bx, by, cx, cy; // 12.4 vertices
    bool right_to_left;
};

// Triangles: plain, right to left, clipped, reaching off the buffer's left edge, three pixels.
constexpr Tri TRIS[] = {
    {40 * 16, 2 * 16, 90 * 16, 60 * 16, 10 * 16, 70 * 16, false},
    {80 * 16 + 5, 5 * 16 + 3, 20 * 16 + 9, 50 * 16 + 7, 100 * 16 + 1, 64 * 16 + 11, true},
    {-30 * 16, 0, 40 * 16, 30 * 16, -10 * 16, 40 * 16, false},
    {5 * 16, 5 * 16, 8 * 16, 8 * 16, 5 * 16, 8 * 16, false},
};

// One card with random buffer contents that each draw starts from. A test fills p with
// base_params(), sets its mode words, and then lets same_both_ways() place and draw the triangles.
// The member order matters: v and p are initialised from card, so card has to be declared before
// them. Writing through p changes the card's own parameter block.
struct VoodooCodegen : ::testing::Test {
    std::unique_ptr<voodoo_t> card{new voodoo_t()};
    voodoo_t *v = card.get();
    voodoo_params_t &p = card->params;
    std::vector<uint8_t> fb = std::vector<uint8_t>(VOODOO_FB_ALLOC);
    // Random rather than cleared, so that depth tests and blending meet varied destination values
    // and a write to a wrong address is likely to show up as a difference.
    std::vector<uint8_t> initial = std::vector<uint8_t>(FB_BYTES);
    std::vector<uint32_t> tex[2];

    void SetUp() override
    {
        tavo_test::voodoo_card_setup(v, fb.data(), 1, FB_BYTES - 1);
        v->dual_tmus = 1;
        v->bilinear_enabled = 1;
        v->dithersub_enabled = 1;
        v->tmu_config = 0x4d9;
        std::mt19937 rng(1234);
        for (auto &b : initial)
            b = (uint8_t)rng();
        // Each TMU gets random texels in its cache entry 0. The card keeps a raw pointer into the
        // vector, so tex must not be resized after this.
        for (int t = 0; t < 2; t++) {
            tex[t].resize(TEX_CACHE_DATA_SIZE / 4);
            for (auto &w : tex[t])
                w = rng();
            v->texture_cache[t][0].data = tex[t].data();
        }
        // Without the assertion a failed initialisation could go unnoticed: a card without a code
        // area draws in software, and the comparisons would then match software against software.
        voodoo_codegen_init(v);
        ASSERT_NE(v->codegen_data, nullptr);
    }
    void TearDown() override
    {
        // Runs a second time for the test that has already closed the generator itself, so closing
        // must tolerate being repeated.
        voodoo_codegen_close(v);
        tavo_test::voodoo_card_release(v);
    }

    // Buffers, texture levels (256x256 down to 1x1, one slot per level) and gradients.
    void base_params(std::mt19937 &rng)
    {
        // Clears everything left from the previous state, the mode words and vertices included, so
        // modes and place() have to come after this call. Fields of the card outside p, such as
        // trexInit1, are not reset here.
        p = voodoo_params_t{};
        p.draw_buffer_offset = 0;
        p.front_buffer_offset = 0xc0000;
        p.aux_buffer_offset = AUX;
        p.col_buffer_stride = p.aux_buffer_stride = STRIDE;
        // Gives a signed value of the stated width: r32(16) lies in -32768..32767. The largest
        // width used is 24; 32 would make the shift by bits undefined.
        auto r32 = [&](int bits) { return (int32_t)(rng() & ((1u << bits) - 1)) - (1 << (bits - 1)); };
        p.startR = 0x40000 + (rng() & 0xfffff);
        p.startG = rng() & 0xfffff;
        p.startB = rng() & 0x1fffff;
        p.startA = rng() & 0xfffff;
        p.startZ = rng() & 0x0fffffff;
        p.dRdX = r32(16);
        p.dGdX = r32(14);
        p.dBdX = r32(15);
        p.dAdX = r32(15);
        p.dZdX = r32(24);
        p.dRdY = r32(15);
        p.dGdY = r32(16);
        p.dBdY = r32(14);
        p.dAdY = r32(14);
        p.dZdY = r32(24);
        // W below 2^16 (the smallest depth), beyond 2^32 (depth 0) or in between.
        switch (rng() % 4) {
        case 0:
            p.startW = rng() & 0xffff;
            p.dWdX = r32(10);
            p.dWdY = r32(10);
            break;
        case 1:
            // Whole multiples of 2^32, zero included. The steps below reach 2^19 * 4096 = 2^31 in
            // size, hence the 64-bit factor.
            p.startW = (int64_t)(rng() & 0xff) << 32;
            p.dWdX = r32(20) * 4096ll;
            p.dWdY = r32(20) * 4096ll;
            break;
        default:
            // At most 0xffffff00, just under 2^32, so a positive step can carry W over that limit
            // in the middle of a span.
            p.startW = (int64_t)(rng() & 0xffffff) << 8;
            p.dWdX = r32(20) * 64ll;
            p.dWdY = r32(20) * 64ll;
            break;
        }
        for (int t = 0; t < 2; t++) {
            auto &tp = p.tmu[t];
            // Puts 20 random low bits under a signed value, so that rounding differences in the
            // low bits get a chance to show. frac(24) spans -2^43 to 2^43 - 1.
            auto frac = [&](int bits) { return ((int64_t)r32(bits) << 20) + (rng() & 0xfffff); };
            tp.startS = frac(24);
            tp.startT = frac(24);
            // Mostly W near 1.0; sometimes small, where 1/W magnifies the coordinates' low bits.
            const bool small_w = rng() % 3 == 0;
            // The small start is 2^18 plus at most 65535; the other lies between 2^30, which is
            // 1.0, and about 1.25 times that.
            tp.startW = small_w ? (1ll << 18) + (rng() & 0xffff) : (1ll << 30) + ((int64_t)(rng() & 0xfffff) << 8);
            tp.dSdX = frac(16);
            tp.dTdX = frac(16);
            tp.dWdX = small_w ? r32(8) : r32(20) * 16ll;
            tp.dSdY = frac(16);
            tp.dTdY = frac(16);
            // Not reduced for a small W: a step of up to 2^23 in size can take a start near 2^18
            // out of its range, or below zero, within one line.
            tp.dWdY = r32(20) * 16ll;
            for (int l = 0; l < 10; l++) {
                // The tenth entry repeats level 8. Level 3 gives 256 >> 3 = 32 and mask 31, level
                // 8 gives mask 0; an unclamped level 9 would give 0 - 1, a mask with every bit
                // set.
                const int lv = l > 8 ? 8 : l;
                p.tex_s_mask[t][l] = (256 >> lv) - 1;
                p.tex_t_mask[t][l] = (256 >> lv) - 1;
                p.tex_lod_index[t][l] = lv;
            }
            // Mostly LOD min 0, max 8 and no bias, so that the lookups spread over the levels.
            p.tLOD[t] = (rng() & 0x30000000) | 0x800;
            // The maximum of 8 is stored as 0x800 >> 6 = 32 quarter steps, while these six bits go
            // up to 63, so some cases have a minimum above the maximum.
            if (rng() % 4 == 0)
                p.tLOD[t] |= rng() & 0x3f;
            if (rng() % 4 == 0)
                p.tLOD[t] |= rng() & 0x3f000;
            p.tex_detail_bias[t] = (int)(rng() & 0x3f);
            p.tex_detail_scale[t] = (int)(rng() & 7);
            p.tex_detail_max[t] = (int)(rng() & 0xff);
        }
        p.color0 = rng();
        p.color1 = rng();
        p.zaColor = rng();
        p.fogColor = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), 0};
        for (auto &e : p.fogTable)
            e = {(uint8_t)(rng() & 0x7f), (uint8_t)rng()};
        p.chromaKey = rng() & 0xffffff;
        // The window is smaller than the triangles. The first one spans x 10 to 90 and y 2 to 70
        // and crosses the right, top and bottom limits; the third starts at x = -30 and crosses
        // the left one.
        p.clipLeft = 12;
        p.clipRight = 70;
        p.clipLowY = 6;
        p.clipHighY = 50;
    }
    void place(const Tri &t)
    {
        // Keeps the low 16 bits, as a vertex register would hold them: x = -30 is -480 in
        // sixteenths and becomes 0xfe20.
        p.vertexAx = t.ax & 0xffff;
        p.vertexAy = t.ay & 0xffff;
        p.vertexBx = t.bx & 0xffff;
        p.vertexBy = t.by & 0xffff;
        p.vertexCx = t.cx & 0xffff;
        p.vertexCy = t.cy & 0xffff;
        p.triangle_sign = t.right_to_left;
    }

    // Snapshot of one draw. The pixels are copied because the next draw overwrites fb, and the
    // counters are read out because it sets them back to zero.
    struct Result {
        std::vector<uint8_t> fb;
        uint32_t in, out, zfail, afail, chroma;
    };
    uint32_t chroma_fails = 0; // chroma-key failures of the generated draws, summed by same_both_ways
    Result draw(bool recompiler)
    {
        // Both draws must start from the same pixels and from zeroed counters; otherwise the
        // second would blend and depth-test against the output of the first.
        memcpy(fb.data(), initial.data(), FB_BYTES);
        v->fbiPixelsIn = v->fbiPixelsOut = v->fbiZfuncFail = v->fbiAfuncFail = v->fbiChromaFail = 0;
        v->use_recompiler = recompiler;
        // The triangle is drawn from a copy, so anything the pipeline changes in its parameters
        // cannot reach the second draw of the pair.
        voodoo_params_t copy = p;
        voodoo_triangle(v, &copy, 0);
        return Result{std::vector<uint8_t>(fb.begin(), fb.begin() + FB_BYTES), v->fbiPixelsIn.load(),
                      v->fbiPixelsOut.load(), v->fbiZfuncFail.load(), v->fbiAfuncFail.load(), v->fbiChromaFail.load()};
    }
    // Draws every triangle both ways; returns false after reporting the first difference.
    bool same_both_ways(const std::string &what, bool small = false)
    {
        for (const Tri &t : TRIS) {
            // Picks the three-pixel triangle by its address in TRIS, so it has to stay at index 3.
            if (small && &t != &TRIS[3])
                continue;
            place(t);
            const Result sw = draw(false), gen = draw(true);
            // When the buffers match, the condition fails at once and no byte is visited.
            // Otherwise the loop walks to the first differing byte, reports only that one and
            // gives up on this state.
            for (uint32_t i = 0; sw.fb != gen.fb && i < FB_BYTES; i++)
                if (sw.fb[i] != gen.fb[i]) {
                    ADD_FAILURE() << what << " triangle " << (&t - TRIS) << ": byte " << std::hex << i << " software "
                                  << (int)sw.fb[i] << " generated " << (int)gen.fb[i] << (i >= AUX ? " (aux)" : "");
                    return false;
                }
            const bool stats = sw.in == gen.in && sw.out == gen.out && sw.zfail == gen.zfail &&
                               sw.afail == gen.afail && sw.chroma == gen.chroma;
            EXPECT_TRUE(stats) << what << " triangle " << (&t - TRIS) << ": in " << sw.in << "/" << gen.in << " out "
                               << sw.out << "/" << gen.out << " zfail " << sw.zfail << "/" << gen.zfail << " afail "
                               << sw.afail << "/" << gen.afail << " chroma " << sw.chroma << "/" << gen.chroma;
            // EXPECT_TRUE records the failure but does not leave the function, so the caller has
            // to be told to stop.
            if (!stats)
                return false;
            chroma_fails += gen.chroma;
        }
        return true;
    }
};

// fbzMode bits.
constexpr uint32_t CLIP = 1 << 0, CHROMA = 1 << 1, WBUF = 1 << 3, DEPTH = 1 << 4, DITHER = 1 << 8,
                   RGB_WRITE = 1 << 9, DEPTH_WRITE = 1 << 10, DITHER2x2 = 1 << 11, ZBIAS = 1 << 16,
                   ALPHA_PLANES = 1 << 18, DITHERSUB = 1 << 19, ZACOLOR = 1 << 20;
// Also sets the enable bit, so the function takes effect: depth_fn(3) is 0x10 | 3 << 5 = 0x70. f
// must be 0 to 7 to stay within bits 5 to 7.
constexpr uint32_t depth_fn(int f) { return DEPTH | (uint32_t)f << 5; }
// Belongs to fbzColorPath, unlike the fbzMode bits above.
constexpr uint32_t TEX_ON = 1 << 27;
// alphaMode: blending with colour factors src, dst and alpha factors asrc, adst.
constexpr uint32_t blend(int src, int dst, int asrc = 4, int adst = 0)
{
    // blend(1, 5) gives 0x10 | 0x100 | 0x5000 | 0x40000 = 0x45110. Factors must be 0 to 15, or
    // they spill into the next field.
    return 1 << 4 | (uint32_t)src << 8 | (uint32_t)dst << 12 | (uint32_t)asrc << 16 | (uint32_t)adst << 20;
}
// Bit 0 enables the test, so alpha_test(1, 0x80) is 0x80000003. It uses bits 0 to 3 and 24 to 31,
// which blend() leaves clear, so the two can be ORed together.
constexpr uint32_t alpha_test(int f, int ref) { return 1 | (uint32_t)f << 1 | (uint32_t)ref << 24; }

// One row of mode words, copied unchanged into the parameters. The last two members have defaults
// so that most rows can leave them out; name appears in the failure message.
struct StateCase {
    const char *name;
    uint32_t fbzMode, fbzColorPath, alphaMode, fogMode, textureMode0, textureMode1;
    int tiled; // bit 0 colour buffer, bit 1 aux buffer
    uint32_t trexInit1 = 0;
    bool small = false; // only the small triangle: the software pipeline logs each pixel
};

// Values are positional, in the order fbzMode, fbzColorPath, alphaMode, fogMode, textureMode0,
// textureMode1, tiled. A zero left out shifts the following words into the wrong registers without
// a compile error.
const StateCase STATES[] = {
    {"flat iterated", RGB_WRITE, 0, 0, 0, 0, 0, 0},
    {"colour0 local, minus local", RGB_WRITE, 0x10 | 1 << 9 | 1 << 14, 0, 0, 0, 0, 0},
    {"colour1 other, factor local alpha", RGB_WRITE, 2 | 3 << 10 | 1 << 5, 0, 0, 0, 0, 0},
    {"factor other alpha reversed, add alpha", RGB_WRITE, 2 << 10 | 1 << 13 | 2 << 14 | 2 << 2, 0, 0, 0, 0, 0},
    {"zero other, invert", RGB_WRITE, 1 << 8 | 1 << 14 | 1 << 16, 0, 0, 0, 0, 0},
    {"local override by texture alpha", RGB_WRITE, TEX_ON | 1 | 1 << 7 | 1 << 10 | 1 << 14, 0, 0, 0x1000, 0, 0},
    {"bad selects give zero", RGB_WRITE, 3 | 6 << 10 | 3 << 2 | 3 << 5 | 5 << 19, blend(4, 0), 0, 0, 0, 0, 0, true},
    {"depth less, write", RGB_WRITE | depth_fn(1) | DEPTH_WRITE, 0, 0, 0, 0, 0, 0},
    {"depth each function", RGB_WRITE | depth_fn(3) | DEPTH_WRITE, 0, 0, 0, 0, 0, 0},
    {"depth never", RGB_WRITE | depth_fn(0) | DEPTH_WRITE, 0, 0, 0, 0, 0, 0},
    {"depth greater-equal, zaColor compare", RGB_WRITE | depth_fn(6) | ZACOLOR, 0, 0, 0, 0, 0, 0},
    {"depth bias", RGB_WRITE | depth_fn(4) | DEPTH_WRITE | ZBIAS, 0, 0, 0, 0, 0, 0},
    {"W buffer", RGB_WRITE | WBUF | depth_fn(5) | DEPTH_WRITE, 0, 0, 0, 0, 0, 0},
    {"W buffer always, bias", RGB_WRITE | WBUF | depth_fn(7) | DEPTH_WRITE | ZBIAS, 0, 0, 0, 0, 0, 0},
    {"dither 4x4", RGB_WRITE | DITHER, 0, 0, 0, 0, 0, 0},
    {"dither 2x2", RGB_WRITE | DITHER | DITHER2x2, 0, 0, 0, 0, 0, 0},
    {"fog table", RGB_WRITE, 0, 0, 1, 0, 0, 0},
    {"fog alpha, add", RGB_WRITE, 0, 0, 1 | 2 | 1 << 3, 0, 0, 0},
    {"fog z, mult", RGB_WRITE, 0, 0, 1 | 4 | 2 << 3, 0, 0, 0},
    {"fog w, add and mult", RGB_WRITE, 0, 0, 1 | 2 | 4 | 3 << 3, 0, 0, 0},
    {"fog constant", RGB_WRITE, 0, 0, 1 | 0x20, 0, 0, 0},
    {"alpha test each function", RGB_WRITE, 0, alpha_test(1, 0x80), 0, 0, 0, 0},
    {"alpha test equal", RGB_WRITE, 2 << 2, alpha_test(2, 0x33), 0, 0, 0, 0},
    {"alpha test never", RGB_WRITE, 0, alpha_test(0, 0x80), 0, 0, 0, 0},
    {"alpha test greater-equal", RGB_WRITE, 0, alpha_test(6, 0x40), 0, 0, 0, 0},
    {"translucency", RGB_WRITE, 0, blend(1, 5), 0, 0, 0, 0},
    {"blend dst colour, 1 - src colour", RGB_WRITE, 0, blend(2, 6), 0, 0, 0, 0},
    {"blend dst alpha", RGB_WRITE | ALPHA_PLANES, 0, blend(3, 7, 4, 4), 0, 0, 0, 0},
    {"blend 1 - dst colour, src colour", RGB_WRITE, 0, blend(6, 2), 0, 0, 0, 0},
    {"blend alpha saturate", RGB_WRITE | ALPHA_PLANES, 0, blend(15, 4), 0, 0, 0, 0},
    {"blend pre-fog colour", RGB_WRITE, 0, blend(1, 15), 1 | 2 << 3, 0, 0, 0},
    {"blend one, one, dither subtract", RGB_WRITE | DITHER | DITHERSUB, 0, blend(4, 4), 0, 0, 0, 0},
    {"blend dither subtract 2x2", RGB_WRITE | DITHER | DITHER2x2 | DITHERSUB, 0, blend(5, 1), 0, 0, 0, 0},
    {"blend factors 8-14", RGB_WRITE, 0, blend(9, 12), 0, 0, 0, 0},
    {"alpha planes without blend, depth", RGB_WRITE | ALPHA_PLANES | depth_fn(7) | DEPTH_WRITE, 0, 0, 0, 0, 0, 0},
    {"tiled buffers", RGB_WRITE | depth_fn(1) | DEPTH_WRITE, 0, 0, 0, 0, 0, 3},
    {"tiled colour, linear aux", RGB_WRITE | ALPHA_PLANES, 0, blend(1, 5), 0, 0, 0, 1},
    {"texture point, TMU 0", RGB_WRITE, TEX_ON | 1, 0, 0, 0x241000, 0, 0},
    {"texture bilinear perspective", RGB_WRITE, TEX_ON | 1, 0, 0, 0x241000 | 1 | 6, 0, 0},
    {"texture clamp, modulate", RGB_WRITE, TEX_ON | 1 | 1 << 10 | 1 << 13, 0, 0, 0x241000 | 0xc0, 0, 0},
    {"two TMUs, TMU 0 passes TMU 1", RGB_WRITE, TEX_ON | 1, 0, 0, 0, 0x241000, 0},
    {"two TMUs blended", RGB_WRITE, TEX_ON | 1 | 4 << 2, alpha_test(4, 0x20), 0, 0x1000 | 3 << 14 | 1 << 18, 0x241001, 0},
    {"two TMUs, detail and trilinear", RGB_WRITE, TEX_ON | 1, 0, 0, 0x40000000 | 4 << 14 | 5 << 23 | 1, 0x2000 | 1 << 22, 0},
    {"chroma key on texture", RGB_WRITE | CHROMA, TEX_ON | 1, 0, 0, 0x241000, 0, 0},
    {"texture off, texture other colour", RGB_WRITE, 1, 0, 0, 0x241000, 0, 0},
    {"TMU config read back", RGB_WRITE, TEX_ON | 1, 0, 0, 0x241000, 0, 0, 1 << 18},
    {"everything", RGB_WRITE | DITHER | depth_fn(3) | DEPTH_WRITE | ALPHA_PLANES | ZBIAS | CLIP,
     TEX_ON | 1 | 1 << 10 | 1 << 14 | 1 << 4 | 1 << 19 | 1 << 23, alpha_test(5, 0) | blend(1, 5, 4, 4),
     1 | 1 << 3, 0x241000 | 6, 0, 0},
};

TEST_F(VoodooCodegen, TableOfStatesMatchesSoftware)
{
    // One generator runs through the whole table, so a row's gradients depend on its position.
    // Inserting a row changes the values drawn for the rows after it.
    std::mt19937 rng(99);
    for (const StateCase &c : STATES) {
        base_params(rng);
        p.fbzMode = c.fbzMode;
        p.fbzColorPath = c.fbzColorPath;
        p.alphaMode = c.alphaMode;
        p.fogMode = c.fogMode;
        p.textureMode[0] = c.textureMode0;
        p.textureMode[1] = c.textureMode1;
        p.col_buffer_tiled = c.tiled & 1;
        p.aux_buffer_tiled = (c.tiled >> 1) & 1;
        // Written for each row, zero included, because base_params() does not touch it and a set
        // bit would carry over to the next state.
        v->trexInit1[0] = c.trexInit1;
        if (c.fbzMode & CHROMA) {
            // One texel per pixel along x at LOD 0; the key is the texel of column 3.
            p.tmu[0] = voodoo_tmu_params_t{};
            p.tmu[0].dSdX = 16ll << 28;
            p.tLOD[0] = 0;
            // The top byte of the texel is dropped, leaving the three colour channels. The
            // separate channel fields below must be kept equal to this word.
            p.chromaKey = tex[0][3] & 0xffffff;
            p.chromaKey_r = (p.chromaKey >> 16) & 0xff;
            p.chromaKey_g = (p.chromaKey >> 8) & 0xff;
            p.chromaKey_b = p.chromaKey & 0xff;
        }
        chroma_fails = 0;
        if (!same_both_ways(c.name, c.small))
            return;
        if (c.fbzMode & CHROMA) {
            // Matching pictures alone would not show that keying took place: if no pixel hit the
            // key, both draws would agree without exercising it.
            EXPECT_GT(chroma_fails, 0u) << "the key matched no pixel";
        }
    }
}

// Random mode words (seeded; VOODOO_CODEGEN_CASES sets how many, 200 by default).
TEST_F(VoodooCodegen, RandomStatesMatchSoftware)
{
    // Text that is not a number makes atoi return 0, and then no case runs.
    const char *env = getenv("VOODOO_CODEGEN_CASES");
    const int cases = env ? atoi(env) : 200;
    for (int i = 0; i < cases; i++) {
        // Each case has its own seed, so case 37 always uses 7037 and draws the same state however
        // many cases run before it.
        std::mt19937 rng(7000 + i);
        base_params(rng);
        p.fbzMode = (rng() & 0x1f0f1a) | RGB_WRITE | (rng() & CLIP);
        uint32_t fcp = rng() & 0x0bffffff;
        // Keep to the documented selects: the software pipeline logs the others per pixel.
        if (((fcp >> 10) & 7) > 5)
            fcp &= ~(4u << 10);
        // Clearing the top bit of a three-bit select folds 5, 6 and 7 to 1, 2 and 3. In the
        // two-bit selects below, clearing the low bit turns 3 into 2.
        if (((fcp >> 19) & 7) > 4)
            fcp &= ~(4u << 19);
        if (((fcp >> 2) & 3) == 3)
            fcp &= ~(1u << 2);
        if (((fcp >> 5) & 3) == 3)
            fcp &= ~(1u << 5);
        if (((fcp >> 14) & 3) == 3)
            fcp &= ~(1u << 14);
        p.fbzColorPath = fcp;
        p.alphaMode = rng() & 0xffffff1f;
        p.fogMode = rng() & 0x3f;
        for (int t = 0; t < 2; t++) {
            uint32_t tm = rng() & 0x7ffff0c7;
            // Same folding as above: selects 6 and 7 become 2 and 3, while 0 to 5 stay as drawn.
            if (((tm >> 14) & 7) > 5)
                tm &= ~(4u << 14);
            if (((tm >> 23) & 7) > 5)
                tm &= ~(4u << 23);
            p.textureMode[t] = tm;
        }
        // In about half of the cases TMU 0 gets the combine bits 0x241000 used by the
        // single-texture rows of STATES; its other random bits are kept.
        if (rng() & 1)
            p.textureMode[0] = (p.textureMode[0] & ~0x643000u) | 0x241000;
        p.col_buffer_tiled = rng() & 1;
        p.aux_buffer_tiled = rng() & 1;
        // The rarer card settings come up in about one case in eight. All three are assigned in
        // each case, so none is left over from the case before.
        v->trexInit1[0] = (rng() & 7) ? 0 : 1 << 18;
        v->fbiInit1 = (rng() & 7) ? 0 : 1 << 23; // one card of an SLI pair: every other line, no tiling
        v->initEnable = (rng() & 1) << 11;
        if (!same_both_ways("random case " + std::to_string(i)))
            return;
    }
}

// The W depth's three ranges: below 2^16, between, from 2^32 on; as depth and as fog index.
TEST_F(VoodooCodegen, WDepthRangesMatchSoftware)
{
    // The pairs sit inside a range or cross a limit. 0xffff0000 + 0x100000 passes 2^32 on the
    // first step, while 0x8000 falling by 0x200 reaches zero after 64 pixels.
    const struct {
        int64_t w, dwdx;
    } ws[] = {{0x8000, 0x40}, {0x8000, -0x200}, {0x12345678, 0x123456}, {0xffff0000, 0x100000}, {0x300000000, 0x1000000}, {0x100000000000, 0x1000000}};
    for (const auto &c : ws)
        for (uint32_t fog : {0u, 1u}) {
            // The same seed for each run leaves W and the fog bit as the only differences between
            // them.
            std::mt19937 rng(11);
            base_params(rng);
            p.fbzMode = RGB_WRITE | WBUF | depth_fn(7) | DEPTH_WRITE;
            p.fogMode = fog;
            p.startW = c.w;
            p.dWdX = c.dwdx;
            // With no vertical step, W depends only on the distance along x, so each line covers
            // the same range.
            p.dWdY = 0;
            if (!same_both_ways("W " + std::to_string(c.w) + (fog ? " fog" : "")))
                return;
        }
}

TEST_F(VoodooCodegen, BlocksAreKeyedAndReplacedRoundRobin)
{
    std::mt19937 rng(5);
    base_params(rng);
    place(TRIS[0]);
    v->use_recompiler = 1;
    // The counter is global and keeps counting across tests, so only its growth from here is
    // meaningful.
    const int before = voodoo_recomp.load();
    voodoo_triangle(v, &p, 0);
    voodoo_triangle(v, &p, 0);
    EXPECT_EQ(voodoo_recomp.load() - before, 1); // the second triangle reuses the block
    // Nine other states on thread 0 evict the first one from its eight slots.
    for (int i = 1; i <= 9; i++) {
        // Gives 2, 4 up to 18, with bit 0 clear throughout; the nine further blocks expected below
        // show that the other fogMode bits are part of the key too.
        p.fogMode = (uint32_t)i << 1;
        voodoo_triangle(v, &p, 0);
    }
    EXPECT_EQ(voodoo_recomp.load() - before, 10);
    p.fogMode = 0;
    voodoo_triangle(v, &p, 0);
    // State 0 was the oldest when the eight slots ran out, so going back to it has to generate an
    // eleventh block.
    EXPECT_EQ(voodoo_recomp.load() - before, 11);
    // Thread 1 has blocks of its own.
    p.fogMode = 9 << 1;
    // Thread 0 still holds this state, being the last but one it generated. A twelfth block
    // therefore shows that thread 1 does not look in thread 0's slots.
    voodoo_triangle(v, &p, 1);
    EXPECT_EQ(voodoo_recomp.load() - before, 12);
}

TEST_F(VoodooCodegen, OptionOffOrNoCodeAreaDrawsInSoftware)
{
    std::mt19937 rng(6);
    base_params(rng);
    place(TRIS[0]);
    const int before = voodoo_recomp.load();
    v->use_recompiler = 0;
    voodoo_triangle(v, &p, 0);
    EXPECT_EQ(voodoo_recomp.load(), before);
    // A card whose mapping was refused keeps drawing with the option on.
    voodoo_codegen_close(v);
    v->use_recompiler = 1;
    // draw() sets the option itself. With the code area gone, the second call must take the
    // software path too, giving the same pixels and no new block.
    const Result sw = draw(false), none = draw(true);
    EXPECT_EQ(voodoo_recomp.load(), before);
    EXPECT_TRUE(sw.fb == none.fb);
    // Two untouched buffers would also compare equal, so this makes sure that pixels were really
    // written.
    EXPECT_GT(none.out, 0u);
}

} // namespace
