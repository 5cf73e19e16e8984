// Voodoo pixel pipeline: the same triangle set drawn by the software pipeline (argument 0) and
// by the generated span routines (argument 1); the counter "pixels" is pixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/thread.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_codegen.h"
#include "video/vid_voodoo_pipeline.h"
#include "support/voodoo_card.h"

namespace {

// Owns a bare card with its frame buffer, one random texture and 24 prepared triangles, which the
// benchmark draws by index without further setup. The card keeps raw pointers into fb and tex, so
// neither vector may be resized while it lives. The constructor sets up the card before its code
// generator, and the destructor undoes both while the buffers still exist.
struct Card {
    std::unique_ptr<voodoo_t> owner{new voodoo_t()};
    voodoo_t *v = owner.get();
    std::vector<uint8_t> fb = std::vector<uint8_t>(VOODOO_FB_ALLOC);
    std::vector<uint32_t> tex = std::vector<uint32_t>(TEX_CACHE_DATA_SIZE / 4);
    std::vector<voodoo_params_t> tris;

    Card()
    {
        tavo_test::voodoo_card_setup(v, fb.data(), 4, VOODOO_FB_ALLOC - 1);
        v->bilinear_enabled = 1;
        v->dithersub_enabled = 1;
        // A fixed seed gives each Card the same texture and fog tables, so the runs for both
        // pipelines draw identical input.
        std::mt19937 rng(3);
        for (auto &w : tex)
            w = rng();
        v->texture_cache[0][0].data = v->texture_cache[1][0].data = tex.data();
        voodoo_codegen_init(v);

        // Typical game states: Gouraud with depth and dither; a point-sampled texture
        // modulated by the iterated colour; a bilinear perspective texture blended with fog.
        const struct {
            uint32_t fbz, fcp, am, fm, tm;
        } states[] = {
            {0x0200 | 0x0100 | 0x0010 | 0x0060 | 0x0400, 0, 0, 0, 0},
            {0x0200 | 0x0100 | 0x0010 | 0x0060 | 0x0400, 1 << 27 | 1 | 1 << 10 | 1 << 13, 0, 0, 0x241000},
            {0x0200 | 0x0100 | 0x0010 | 0x0060, 1 << 27 | 1 | 1 << 10 | 1 << 13, 1 << 4 | 1 << 8 | 5 << 12, 1 | 1 << 3,
             0x241000 | 7},
        };
        // Eight triangles per state, stored in state order: state s occupies tris[s * 8] to tris[s
        // * 8 + 7], which BM_VoodooPipeline relies on.
        for (const auto &s : states)
            for (int k = 0; k < 8; k++) {
                voodoo_params_t p{};
                p.col_buffer_stride = p.aux_buffer_stride = 2048;
                p.aux_buffer_offset = 0x200000;
                p.front_buffer_offset = 0x100000;
                // A is the top vertex, B the middle and C the bottom, each triangle covering about
                // 15,000 pixels. For k = 0, C lies at x = -20, left of the screen edge.
                const int x0 = 20 + 60 * k, y0 = 10 + 5 * k;
                // Vertices carry four fraction bits, so x0 = 20 is stored as 320.
                p.vertexAx = x0 * 16;
                p.vertexAy = y0 * 16;
                p.vertexBx = (x0 + 120) * 16;
                p.vertexBy = (y0 + 150) * 16;
                p.vertexCx = (x0 - 40) * 16;
                p.vertexCy = (y0 + 200) * 16;
                // Colours carry 12 fraction bits: red starts at 128 and gains half a step per
                // pixel, reaching 188 at B, within the 0 to 255 range.
                p.startR = 0x80000;
                p.startG = 0x40000;
                p.startB = 0xc0000;
                p.startA = 0xa0000;
                p.startZ = 0x400000;
                p.dRdX = 0x800;
                p.dGdY = 0x600;
                p.dZdX = 0x100;
                p.startW = 1ll << 30;
                p.tmu[0].startW = 1ll << 30;
                p.tmu[0].dSdX = 1ll << 32;
                p.tmu[0].dTdY = 1ll << 32;
                p.tmu[0].dWdX = 1 << 12;
                p.tLOD[0] = 0x800;
                for (int l = 0; l < 10; l++) {
                    // Level 8 is already 1 texel wide (mask 0). Without the clamp, l = 9 would
                    // give 256 >> 9 = 0 and a mask of -1, all bits set.
                    const int lv = l > 8 ? 8 : l;
                    p.tex_s_mask[0][l] = p.tex_t_mask[0][l] = (256 >> lv) - 1;
                    p.tex_lod_index[0][l] = lv;
                }
                p.fbzMode = s.fbz;
                p.fbzColorPath = s.fcp;
                p.alphaMode = s.am;
                p.fogMode = s.fm;
                p.textureMode[0] = s.tm;
                for (auto &e : p.fogTable)
                    e = {(uint8_t)(rng() & 0x7f), (uint8_t)rng()};
                tris.push_back(p);
            }
    }
    ~Card()
    {
        voodoo_codegen_close(v);
        tavo_test::voodoo_card_release(v);
    }
};

// range(0): the recompiler option; range(1): one state's triangles (0-2) or all of them (3).
void BM_VoodooPipeline(benchmark::State &state)
{
    Card card;
    card.v->use_recompiler = (int)state.range(0);
    // An argument of 1 selects triangles 8 to 15; 3 selects all 24.
    const size_t first = state.range(1) == 3 ? 0 : (size_t)state.range(1) * 8;
    const size_t last = state.range(1) == 3 ? card.tris.size() : first + 8;
    uint64_t pixels = 0;
    for (auto _ : state) {
        // Unsigned subtraction keeps the difference right even if the 32-bit counter wraps during
        // an iteration; the sum is kept in 64 bits.
        const uint32_t before = card.v->fbiPixelsIn.load();
        // Nothing clears the frame buffer between iterations, so later passes draw over the colour
        // and depth left by earlier ones.
        for (size_t i = first; i < last; i++)
            voodoo_triangle(card.v, &card.tris[i], 0);
        pixels += card.v->fbiPixelsIn.load() - before;
    }
    state.counters["pixels"] = benchmark::Counter((double)pixels, benchmark::Counter::kIsRate);
}

} // namespace

// The product gives eight runs: each triangle selection with both pipelines.
BENCHMARK(BM_VoodooPipeline)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();
