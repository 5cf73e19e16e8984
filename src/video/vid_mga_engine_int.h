#pragma once
// Helpers shared by the Matrox drawing engine's sources (vid_mga_engine*.cpp, vid_mga_iload.cpp).
#include <cstdint>

#include "video/vid_mga.h"

namespace mga {

enum {
    OP_LINE_OPEN = 0,
    OP_AUTOLINE_OPEN = 1,
    OP_LINE_CLOSE = 2,
    OP_AUTOLINE_CLOSE = 3,
    OP_TRAP = 4,
    OP_TEXTURE_TRAP = 6,
    OP_ILOAD_HIGH = 7,
    OP_BITBLT = 8,
    OP_ILOAD = 9,
    OP_IDUMP = 10,
    OP_FBITBLT = 12,
    OP_ILOAD_SCALE = 13,
    OP_ILOAD_HIGHV = 14
};
enum { ATYPE_RPL = 0, ATYPE_RSTR = 1, ATYPE_ZI = 3, ATYPE_BLK = 4, ATYPE_I = 7 };
enum {
    BLTMOD_BMONOLEF = 0,
    BLTMOD_BFCOL = 2,
    BLTMOD_BMONOWF = 4,
    BLTMOD_BU32RGB = 7,
    BLTMOD_BUYUV = 14,
    BLTMOD_BU24RGB = 15
};
enum { PW_8 = 0, PW_16 = 1, PW_32 = 2, PW_24 = 3 };

constexpr uint32_t DWG_LINEAR = 1u << 7;
constexpr uint32_t DWG_SOLID = 1u << 11;
constexpr uint32_t DWG_ARZERO = 1u << 12;
constexpr uint32_t DWG_SGNZERO = 1u << 13;
constexpr uint32_t DWG_SHFTZERO = 1u << 14;
constexpr uint32_t DWG_PATTERN = 1u << 29;
constexpr uint32_t DWG_TRANSC = 1u << 30;

inline uint32_t width_mask(int pw)
{
    static constexpr uint32_t masks[4] = {0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFF};
    return masks[pw & 3];
}

// Clip rectangle test of column x on the current line.
inline bool clip_pass(const mystique_t *m, int x)
{
    return x >= (int)m->cxleft && x <= (int)m->cxright && m->ydst_lin >= m->ytop &&
           m->ydst_lin <= m->ybot;
}
bool trans_pass(const mystique_t *m, int x);

// Pixel p (linear pixel address) at pixel width pw; all addresses are masked to VRAM.
uint32_t pix_read(const mystique_t *m, uint32_t p, int pw);
void pix_write(mystique_t *m, uint32_t p, int pw, uint32_t val);
void mark_page(mystique_t *m, uint32_t byte_addr);
uint32_t rop(int bop, uint32_t s, uint32_t d);

// One edge-step of both trapezoid edges (flat or shaded variant).
void edge_step(mystique_t *m, bool shaded);
void edge_walk(int32_t &err, int32_t inc, uint16_t &x, int dir);
// ydst, ydst_lin and sellin move to the next trapezoid line.
void line_advance(mystique_t *m);
void command_done(mystique_t *m);

// Major step, then the error-term test with its minor step, of a line at column x; returns true
// when the minor axis stepped.
inline bool major_minor_step(mystique_t *m, int &x)
{
    auto row_step = [m] {
        if (m->sdy)
            m->ydst_lin -= m->pitch & 0x7E0;
        else
            m->ydst_lin += m->pitch & 0x7E0;
    };
    auto x_step = [m, &x] { x = (int16_t)(m->sdxl ? x - 1 : x + 1); };
    if (m->sdydxl)
        x_step();
    else
        row_step();
    if (m->ar[1] < 0) {
        m->ar[1] = (int32_t)((uint32_t)m->ar[1] + (uint32_t)m->ar[0]);
        return false;
    }
    m->ar[1] = (int32_t)((uint32_t)m->ar[1] + (uint32_t)m->ar[2]);
    if (m->sdydxl)
        row_step();
    else
        x_step();
    return true;
}

inline void set_tlut565(mystique_t *m, int entry, uint32_t w)
{
    m->tlut[entry & 0xFF][0] = (uint8_t)((w >> 8) & 0xF8);
    m->tlut[entry & 0xFF][1] = (uint8_t)((w >> 3) & 0xFC);
    m->tlut[entry & 0xFF][2] = (uint8_t)((w << 3) & 0xFF);
}

// Shaded, depth-tested and textured drawing (vid_mga_engine_3d.cpp).
void line_shaded(mystique_t *m);
void trap_shaded(mystique_t *m);
void blit_texture_trap(mystique_t *m);
uint16_t encode16(const mystique_t *m, int r, int g, int b, int x);

} // namespace mga
