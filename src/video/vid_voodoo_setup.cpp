// Voodoo 2 triangle setup unit: vertex registers and gradients from three float vertices.
#include "video/vid_voodoo_setup.h"

#include <limits>

#include "core/log.h"
#include "video/vid_voodoo_render.h"
#include "video/vid_voodoo_texture.h"

namespace {
// Float to integer, truncating toward zero; out-of-range guest values saturate, NaN gives 0.
template <class T> T ftoi(float f)
{
    // NaN makes both range tests below false, so it has to leave here, before a cast whose result
    // would be undefined.
    if (f != f)
        return 0;
    const double d = f;
    // The bound is inclusive because the largest int64_t rounds up to 2^63 as a double, and 2^63
    // itself does not fit the type.
    if (d >= (double)std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
    if (d <= (double)std::numeric_limits<T>::min())
        return std::numeric_limits<T>::min();
    return (T)d;
}
} // namespace

void voodoo_triangle_setup(voodoo_t *voodoo)
{
    const vert_t v0 = voodoo->setup_verts[0], v1 = voodoo->setup_verts[1], v2 = voodoo->setup_verts[2];
    const vert_t *A, *B, *C;
    // Sorts by float Y so that A is topmost and C lowest. Only the order of use changes; the
    // copies v0 to v2 keep the submitted order.
    if (v0.sVy < v1.sVy) {
        if (v1.sVy < v2.sVy) {
            A = &v0; B = &v1; C = &v2;
        } else if (v0.sVy < v2.sVy) {
            A = &v0; B = &v2; C = &v1;
        } else {
            A = &v2; B = &v0; C = &v1;
        }
    } else if (v1.sVy < v2.sVy) {
        if (v0.sVy < v2.sVy) {
            A = &v1; B = &v0; C = &v2;
        } else {
            A = &v1; B = &v2; C = &v0;
        }
    } else {
        A = &v2; B = &v1; C = &v0;
    }

    // Twice the signed area in submitted order. Culling needs this winding, since the sort above
    // may flip the sign: (0,0), (4,0), (0,4) gives 16, and with the last two swapped it gives -16.
    const float area0 = (v0.sVx - v1.sVx) * (v1.sVy - v2.sVy) - (v0.sVy - v1.sVy) * (v1.sVx - v2.sVx);
    if (area0 == 0.0f)
        return;
    const uint32_t mode = voodoo->sSetupMode;
    // Bit 17 turns culling on and bit 18 picks the sign to drop. While bit 19 is clear,
    // setup_cull_parity inverts that choice.
    if (mode & (1 << 17)) {
        bool sign = mode & (1 << 18);
        if (!(mode & (1 << 19)) && voodoo->setup_cull_parity)
            sign = !sign;
        if ((area0 < 0.0f) == sign)
            return;
    }

    voodoo_params_t &p = voodoo->params;
    // Twelve integer bits and four fraction bits, wrapped to a signed 16-bit value: 100.5 becomes
    // 1608, while 3000.0 becomes 48000 and wraps to -17536.
    const auto fix = [](float f) { return (int32_t)(int16_t)(uint16_t)ftoi<int32_t>(f * 16.0f); };
    p.vertexAx = fix(A->sVx);
    p.vertexAy = fix(A->sVy);
    p.vertexBx = fix(B->sVx);
    p.vertexBy = fix(B->sVy);
    p.vertexCx = fix(C->sVx);
    p.vertexCy = fix(C->sVy);
    // The 16-bit wrap can undo the float sort: Y of 2000 and 2100 become 32000 and -31936. Such a
    // triangle is dropped, though the vertex registers have already been overwritten.
    if (p.vertexAy > p.vertexBy || p.vertexBy > p.vertexCy) {
        pclog("triangle_setup wrong order %d %d %d\n", p.vertexAy, p.vertexBy, p.vertexCy);
        return;
    }

    const float dxAB = A->sVx - B->sVx, dyAB = A->sVy - B->sVy;
    const float dxBC = B->sVx - C->sVx, dyBC = B->sVy - C->sVy;
    const float area = dxAB * dyBC - dxBC * dyAB;
    const float dyAB_a = dyAB / area, dxBC_a = dxBC / area, dyBC_a = dyBC / area, dxAB_a = dxAB / area;

    // Start and gradients of one vertex attribute.
    struct grad_t {
        float start, dx, dy;
    };
    // Solves the plane through the three vertices, with the start value taken at A. For A (0,0), B
    // (4,0), C (0,4) and an attribute equal to x, area is 16, dx comes out as 1 and dy as 0.
    const auto grad = [&](float vert_t::*f) {
        const float pAB = A->*f - B->*f, pBC = B->*f - C->*f;
        return grad_t{A->*f, pAB * dyBC_a - pBC * dyAB_a, pBC * dxAB_a - pAB * dxBC_a};
    };
    // Twelve fraction bits, so 1.0 is stored as 4096. The start goes through a signed conversion,
    // which keeps negative values in two's complement.
    const auto set12 = [](const grad_t &g, uint32_t &start, int32_t &dx, int32_t &dy) {
        start = (uint32_t)ftoi<int32_t>(g.start * 4096.0f);
        dx = ftoi<int32_t>(g.dx * 4096.0f);
        dy = ftoi<int32_t>(g.dy * 4096.0f);
    };
    const auto set32 = [](const grad_t &g, int64_t &start, int64_t &dx, int64_t &dy) {
        start = ftoi<int64_t>(g.start * 4294967296.0f);
        dx = ftoi<int64_t>(g.dx * 4294967296.0f);
        dy = ftoi<int64_t>(g.dy * 4294967296.0f);
    };
    const auto set_w = [&](voodoo_tmu_params_t &t, const grad_t &g) { set32(g, t.startW, t.dWdX, t.dWdY); };
    const auto set_st = [&](voodoo_tmu_params_t &t, const grad_t &s, const grad_t &tt) {
        set32(s, t.startS, t.dSdX, t.dSdY);
        set32(tt, t.startT, t.dTdX, t.dTdY);
    };

    // Each mode bit enables one attribute group; groups left out keep the values already in
    // params. The order matters from here on, because later, more specific groups overwrite what
    // earlier ones stored.
    if (mode & (1 << 0)) {
        set12(grad(&vert_t::sRed), p.startR, p.dRdX, p.dRdY);
        set12(grad(&vert_t::sGreen), p.startG, p.dGdX, p.dGdY);
        set12(grad(&vert_t::sBlue), p.startB, p.dBdX, p.dBdY);
    }
    if (mode & (1 << 1))
        set12(grad(&vert_t::sAlpha), p.startA, p.dAdX, p.dAdY);
    if (mode & (1 << 2))
        set12(grad(&vert_t::sVz), p.startZ, p.dZdX, p.dZdY);
    // One W feeds the main iterator and both TMUs. Bit 4 then replaces it in both TMUs, and bit 6
    // in TMU 1 alone.
    if (mode & (1 << 3)) {
        const grad_t g = grad(&vert_t::sWb);
        set32(g, p.startW, p.dWdX, p.dWdY);
        set_w(p.tmu[0], g);
        set_w(p.tmu[1], g);
    }
    if (mode & (1 << 4)) {
        const grad_t g = grad(&vert_t::sW0);
        set_w(p.tmu[0], g);
        set_w(p.tmu[1], g);
    }
    if (mode & (1 << 5)) {
        const grad_t s = grad(&vert_t::sS0), t = grad(&vert_t::sT0);
        set_st(p.tmu[0], s, t);
        set_st(p.tmu[1], s, t);
    }
    if (mode & (1 << 6))
        set_w(p.tmu[1], grad(&vert_t::sW1));
    if (mode & (1 << 7))
        set_st(p.tmu[1], grad(&vert_t::sS1), grad(&vert_t::sT1));

    // Taken from the sorted vertices, so it can differ from the sign of area0 used for culling.
    p.triangle_sign = area < 0.0f ? 1 : 0;

    // Pending NCC tables are decoded before queueing, because texel conversion reads ncc_lookup
    // and not the raw registers.
    for (int tmu = 0; tmu < 2; tmu++)
        if (voodoo->ncc_dirty[tmu])
            voodoo_update_ncc(voodoo, tmu);
    voodoo->ncc_dirty[0] = voodoo->ncc_dirty[1] = 0;

    voodoo_queue_triangle(voodoo, &p);
}
