// Matrox drawing engine: register file, command start, flat lines, trapezoids, copies and the
// texture-palette loads. Shaded / textured drawing is in vid_mga_engine_3d.cpp, the image load
// and dump data paths in vid_mga_iload.cpp.
#include "video/vid_mga_engine.h"

#include "core/log.h"
#include "core/timer.h"
#include "video/vid_mga.h"
#include "video/vid_mga_engine_int.h"
#include "video/video.h"

namespace mga {

namespace {

// Passing x & 3 positions (bit n = x & 3 == n passes) per trans value and sellin & 3.
constexpr uint8_t trans_rows[16][4] = {
    {0xF, 0xF, 0xF, 0xF}, {0x5, 0xA, 0x5, 0xA}, {0xA, 0x5, 0xA, 0x5}, {0x5, 0x0, 0x5, 0x0},
    {0xA, 0x0, 0xA, 0x0}, {0x0, 0x5, 0x0, 0x5}, {0x0, 0xA, 0x0, 0xA}, {0x1, 0x0, 0x4, 0x0},
    {0x0, 0x2, 0x0, 0x8}, {0x8, 0x0, 0x2, 0x0}, {0x0, 0x4, 0x0, 0x1}, {0x0, 0x1, 0x0, 0x4},
    {0x2, 0x0, 0x8, 0x0}, {0x0, 0x8, 0x0, 0x2}, {0x4, 0x0, 0x1, 0x0}, {0x0, 0x0, 0x0, 0x0},
};

} // namespace

// Bits 20-23 of the running command pick a table row, the low two bits of sellin pick the mask in
// it, and x & 3 picks the bit. With value 1, an even sellin gives 0x5 (x = 0, 2 pass) and an odd
// one gives 0xA (x = 1, 3 pass), which makes a checkerboard. Value 0 passes every pixel and value
// 15 passes none.
bool trans_pass(const mystique_t *m, int x)
{
    int trans = (m->dwgctl_run >> 20) & 15;
    return (trans_rows[trans][m->sellin & 3] >> (x & 3)) & 1;
}

// p counts pixels of the given width, not bytes; the scaling to a byte address happens here.
// Addresses beyond video memory wrap through the masks instead of being rejected, so callers may
// pass any 32-bit value, including one that went below zero.
uint32_t pix_read(const mystique_t *m, uint32_t p, int pw)
{
    const uint8_t *v = m->svga.vram;
    switch (pw) {
    case PW_8: return vram_load8(&v[p & m->vram_mask]);
    case PW_16: return vram_load16(&v[(p & m->vram_mask_w) << 1]);
    case PW_32: return vram_load32(&v[(p & m->vram_mask_l) << 2]);
    default: {
        // Three-byte pixels can straddle the end of video memory, so each byte address is masked
        // separately. Pixel 5 occupies bytes 15, 16 and 17, lowest byte first.
        uint32_t a = p * 3;
        return vram_load8(&v[a & m->vram_mask]) | (uint32_t)vram_load8(&v[(a + 1) & m->vram_mask]) << 8 |
               (uint32_t)vram_load8(&v[(a + 2) & m->vram_mask]) << 16;
    }
    }
}

// Takes the same pixel index as pix_read and stores only the low bits that fit the width. The byte
// address is kept in a, because the page marking at the end works on bytes and not on pixels.
void pix_write(mystique_t *m, uint32_t p, int pw, uint32_t val)
{
    uint8_t *v = m->svga.vram;
    uint32_t a;
    switch (pw) {
    case PW_8:
        a = p & m->vram_mask;
        vram_store8(&v[a], (uint8_t)val);
        break;
    case PW_16:
        a = (p & m->vram_mask_w) << 1;
        vram_store16(&v[a], (uint16_t)val);
        break;
    case PW_32:
        a = (p & m->vram_mask_l) << 2;
        vram_store32(&v[a], val);
        break;
    default:
        a = (p * 3) & m->vram_mask;
        vram_store8(&v[a], (uint8_t)val);
        vram_store8(&v[(a + 1) & m->vram_mask], (uint8_t)(val >> 8));
        vram_store8(&v[(a + 2) & m->vram_mask], (uint8_t)(val >> 16));
        break;
    }
    mark_page(m, a);
}

void mark_page(mystique_t *m, uint32_t byte_addr)
{
    svga_mark_page(m->svga.changed_pages, byte_addr);
}

// The operation number is its own truth table: bit (2 * s + d) is the result for source bit s and
// destination bit d. For example 12 is binary 1100, set where s is 1, so it copies the source; 6
// is 0110, which is XOR. Inverting operations set bits above the pixel width, so callers mask the
// result.
uint32_t rop(int bop, uint32_t s, uint32_t d)
{
    switch (bop & 15) {
    case 0: return 0;
    case 1: return ~(s | d);
    case 2: return ~s & d;
    case 3: return ~s;
    case 4: return s & ~d;
    case 5: return ~d;
    case 6: return s ^ d;
    case 7: return ~(s & d);
    case 8: return s & d;
    case 9: return ~(s ^ d);
    case 10: return d;
    case 11: return ~s | d;
    case 12: return s;
    case 13: return s | ~d;
    case 14: return s | d;
    default: return 0xFFFFFFFF;
    }
}

// Moves an edge by its error term; the walk of a negative error term is done in closed form, so
// an increment of any size (also a negative one, which ends only when the term wraps) costs O(1).
void edge_walk(int32_t &err, int32_t inc, uint16_t &x, int dir)
{
    // A term that is already non-negative needs no movement. A zero increment could never bring a
    // negative term up, and would divide by zero below.
    if (err >= 0 || inc == 0)
        return;
    int64_t e = err;
    int64_t n;
    if (inc > 0) {
        // Rounds up to the number of increments that first brings the term to zero or above. For
        // err = -5 and inc = 3, n is (5 + 3 - 1) / 3 = 2, which leaves err = 1 and moves x by two.
        n = (-e + inc - 1) / inc;
        e += n * inc;
    } else {
        // Counts the steps until the term falls below -2^31, then adds 2^32 to reproduce the
        // 32-bit wrap to a non-negative value. With err = -2^31 + 5 and inc = -3, n is 5 / 3 + 1 =
        // 2, and the term ends at 2^31 - 1.
        n = (e + 0x80000000LL) / -(int64_t)inc + 1;
        e += n * inc + 0x100000000LL;
    }
    err = (int32_t)e;
    // x is a 16-bit coordinate that wraps, so only the move count modulo 65536 matters.
    uint16_t moves = (uint16_t)n;
    x = dir ? (uint16_t)(x - moves) : (uint16_t)(x + moves);
}

// Moves both trapezoid edges to the next line. AR1, AR0 and AR2 serve the left edge as error,
// increment and decrement; AR4, AR6 and AR5 serve the right one. The entries hold references, so
// the loop updates the registers and FXLEFT/FXRIGHT directly.
void edge_step(mystique_t *m, bool shaded)
{
    struct edge {
        int32_t &err;
        int32_t inc, dec;
        uint16_t &x;
        int dir;
    } edges[2] = {{m->ar[1], m->ar[0], m->ar[2], m->fxleft, m->sdxl},
                  {m->ar[4], m->ar[6], m->ar[5], m->fxright, m->sdxr}};
    for (auto &e : edges) {
        // The two modes differ: shaded drawing walks the edge and then adds the decrement on every
        // line, while flat drawing does one or the other depending on the sign of the error. The
        // additions go through uint32_t because guest values may overflow, which is undefined for
        // signed integers.
        if (shaded) {
            edge_walk(e.err, e.inc, e.x, e.dir);
            e.err = (int32_t)((uint32_t)e.err + (uint32_t)e.dec);
        } else if (e.err >= 0) {
            e.err = (int32_t)((uint32_t)e.err + (uint32_t)e.dec);
        } else {
            edge_walk(e.err, e.inc, e.x, e.dir);
        }
    }
}

// Keeps three views of the current line in step: ydst, which selects the pattern row, ydst_lin,
// the pixel index of the line's x = 0, and sellin, which selects the transparency row. The pitch
// counts pixels in multiples of 32, hence the 0x7E0 mask.
void line_advance(mystique_t *m)
{
    m->ydst = (m->ydst + 1) & 0x7FFFFF;
    m->ydst_lin += m->pitch & 0x7E0;
    m->sellin = (m->sellin + 1) & 7;
}

// Each started command must be counted here or in an equivalent increment once, since done_count
// is what tells that queued GO writes have finished. mystique_start_blit calls this for commands
// that end within the start; transfers that wait for data are counted later.
void command_done(mystique_t *m) { m->done_count++; }

namespace {

void recompute_ydst_lin(mystique_t *m)
{
    if (m->pitch & 0x8000)
        m->ydst_lin = m->ydst * 32 + m->ydstorg;
    else
        m->ydst_lin = (m->pitch & 0x7E0) * (uint32_t)(int32_t)(int16_t)m->ydst + m->ydstorg;
}

inline void merge_byte(uint32_t &reg, uint32_t addr, uint8_t val)
{
    int sh = (addr & 3) * 8;
    reg = (reg & ~(0xFFu << sh)) | (uint32_t)val << sh;
}
inline void merge_byte16(uint16_t &reg, uint32_t addr, uint8_t val)
{
    int sh = (addr & 1) * 8;
    reg = (uint16_t)((reg & ~(0xFF << sh)) | val << sh);
}
// Re-extends the sign after every byte, so a 16-bit value is right only once both halves are in:
// from 0, writing 0xFF to the low byte gives 255, and 0xFF to the high byte then gives -1.
inline int32_t merge_sext16(int32_t reg, uint32_t addr, uint8_t val)
{
    int sh = (addr & 1) * 8;
    uint32_t v = ((uint32_t)reg & 0xFFFF & ~(0xFFu << sh)) | (uint32_t)val << sh;
    return (int16_t)v;
}

// ---- flat LINE and AUTOLINE ----

void line_flat(mystique_t *m)
{
    int pw = m->maccess_run & 3;
    int bop = (m->dwgctl_run >> 16) & 15;
    int x = (int16_t)m->xdst;
    for (; m->len > 0; m->len--) {
        // A clipped pixel is skipped but still takes its step, so the error term and the remaining
        // length stay the same as for an unclipped line.
        if (clip_pass(m, x)) {
            uint32_t p = m->ydst_lin + (uint32_t)x;
            pix_write(m, p, pw, rop(bop, m->fcol, pix_read(m, p, pw)) & width_mask(pw));
        }
        major_minor_step(m, x);
    }
}

void blit_line(mystique_t *m)
{
    int atype = (m->dwgctl_run >> 4) & 7;
    if (atype == ATYPE_RPL || atype == ATYPE_RSTR)
        line_flat(m);
    else if (atype == ATYPE_ZI || atype == ATYPE_I)
        line_shaded(m);
    else
        pclog_limited("Unknown atype %03x %08x LINE\n", atype << 4, m->dwgctl_run);
}

// Works out the line parameters from two end points, AR5/AR6 being the start and AR0/AR2 the end,
// and then runs the ordinary line code. From (0,0) to (10,4) it sets AR0 = 8, AR1 = -2, AR2 = -12
// and LEN = 10, with x as the major axis.
void blit_autoline(mystique_t *m)
{
    // AR0-AR6 hold whatever the guest stored: the differences and error terms are worked out
    // in 64 bits and kept as the registers' low 32 bits.
    const int64_t x0 = m->ar[5], y0 = m->ar[6], x1 = m->ar[0], y1 = m->ar[2];
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int64_t mn = dx < dy ? dx : dy, mx = dx < dy ? dy : dx;
    m->sdydxl = dy < dx;
    m->ar[0] = (int32_t)(uint32_t)(2 * mn);
    m->ar[1] = (int32_t)(uint32_t)(2 * mn - mx - (y1 < y0 ? 1 : 0));
    m->ar[2] = (int32_t)(uint32_t)(2 * mn - 2 * mx);
    // LEN is the major distance, not that plus one, so the end point itself is left undrawn.
    m->len = (uint16_t)mx;
    m->sdxl = x1 < x0;
    m->sdy = y1 < y0;
    blit_line(m);
    // The end point becomes the new start, so a connected line needs only its next end point
    // written before the following GO.
    m->ar[5] = (int32_t)x1;
    m->xdst = (uint32_t)x1 & 0xFFFF;
    m->ar[6] = (int32_t)y1;
    m->ydst = (uint32_t)y1 & 0x3FFFFF;
    m->ydst_lin = (m->pitch & 0x7E0) * (uint32_t)(int32_t)(int16_t)y1 + m->ydstorg;
}

// ---- flat TRAP ----

void trap_flat(mystique_t *m)
{
    int pw = m->maccess_run & 3;
    int atype = (m->dwgctl_run >> 4) & 7;
    int bop = (m->dwgctl_run >> 16) & 15;
    uint32_t wm = width_mask(pw);
    int pixels = 0;
    for (; m->len > 0; m->len--) {
        const int *prow = m->pattern[(m->ydst + m->y_off) & 7];
        // The right edge is exclusive, so equal edges draw nothing. The comparison is for equality
        // on 16-bit values, which lets a span cross zero: from 0xFFFE (-2) to 3 it covers five
        // columns.
        for (uint16_t x = m->fxleft; x != m->fxright; x++) {
            pixels++;
            int sx = (int16_t)x;
            if (!clip_pass(m, sx) || !trans_pass(m, x))
                continue;
            // The 8x8 pattern chooses between foreground and background colour; both offsets shift
            // it relative to the screen, since row and column come from absolute coordinates.
            uint32_t s = prow[(x + m->x_off) & 7] ? m->fcol : m->bcol;
            uint32_t p = m->ydst_lin + (uint32_t)sx;
            // Only RSTR combines with the destination; the other two access types store the colour
            // directly and save the read.
            if (atype == ATYPE_RSTR)
                s = rop(bop, s, pix_read(m, p, pw));
            pix_write(m, p, pw, s & wm);
        }
        edge_step(m, false);
        line_advance(m);
    }
    // The total, which includes clipped and transparent columns, is added once per trapezoid, so
    // the shared atomic is not touched for every pixel.
    m->pixel_count += pixels;
}

void blit_trap(mystique_t *m)
{
    int atype = (m->dwgctl_run >> 4) & 7;
    m->trap_count++;
    if (atype == ATYPE_RPL || atype == ATYPE_BLK || atype == ATYPE_RSTR)
        trap_flat(m);
    else if (atype == ATYPE_ZI || atype == ATYPE_I)
        trap_shaded(m);
    else
        pclog_limited("Unknown atype %03x %08x TRAP\n", atype << 4, m->dwgctl_run);
}

// ---- BITBLT, FBITBLT and the palette load from VRAM ----

void palette_load_vram(mystique_t *m)
{
    const uint8_t *v = m->svga.vram;
    uint32_t a = (uint32_t)m->ar[3];
    int entry = m->ydst & 0xFF;
    for (; m->len > 0; m->len--) {
        uint32_t e = (a & m->vram_mask_w) << 1;
        uint16_t w = vram_load16(&v[e]);
        set_tlut565(m, entry, w);
        entry = (entry + 1) & 0xFF;
        a++;
    }
}

// First sorts out whether the source is one bit per pixel (mono) or full colour, and leaves
// without drawing for combinations it doesn't handle. mystique_start_blit still counts those
// commands as completed. AR3 is the current source address, AR0 the last address of the source
// line and AR5 the distance between source lines.
void blit_bitblt(mystique_t *m)
{
    uint32_t d = m->dwgctl_run;
    int atype = (d >> 4) & 7;
    int bltmod = (d >> 25) & 15;
    int pw = m->maccess_run & 3;
    uint32_t wm = width_mask(pw);
    int bop = (d >> 16) & 15;
    bool transc = d & DWG_TRANSC;
    bool patterned = d & DWG_PATTERN;

    // Access type RPL with MACCESS bit 29 set turns the copy into a palette load, so this test
    // must come before the source-format checks.
    if (atype == ATYPE_RPL && (m->maccess_run & (1u << 29))) {
        palette_load_vram(m);
        return;
    }
    bool mono;
    if (atype == ATYPE_RPL || atype == ATYPE_RSTR) {
        if (bltmod == BLTMOD_BMONOLEF) {
            if (patterned) {
                pclog_limited("BITBLT RPL/RSTR BMONOLEF with pattern\n");
                return;
            }
            mono = true;
        } else if (bltmod == BLTMOD_BFCOL || bltmod == BLTMOD_BU32RGB) {
            mono = false;
        } else {
            pclog_limited("BITBLT DWGCTRL_ATYPE_RPL unknown BLTMOD %08x %08x\n", bltmod << 25, d);
            return;
        }
    } else if (atype == ATYPE_BLK) {
        if (bltmod != BLTMOD_BMONOLEF) {
            pclog_limited("BITBLT BLK %08x\n", d);
            return;
        }
        mono = true;
    } else {
        pclog_limited("Unknown BITBLT atype %03x %08x\n", atype << 4, d);
        return;
    }

    // The scan direction swaps the start and end columns as well as the step, so that overlapping
    // copies can read a pixel before it is overwritten. Both end columns are drawn, unlike in a
    // trapezoid.
    int step = m->scanleft ? -1 : 1;
    uint16_t x_start = m->scanleft ? m->fxright : m->fxleft;
    uint16_t x_end = m->scanleft ? m->fxleft : m->fxright;
    uint32_t a = (uint32_t)m->ar[3];
    uint32_t line_addr = a; // 8x8 pattern source: the line's first address
    const uint8_t *v = m->svga.vram;

    for (; m->len > 0; m->len--) {
        if (patterned && !mono)
            a = line_addr;
        for (uint16_t x = x_start;; x = (uint16_t)(x + step)) {
            int sx = (int16_t)x;
            uint32_t p = m->ydst_lin + (uint32_t)sx;
            if (mono) {
                // For mono sources the address counts bits, least significant first: a = 13 reads
                // bit 5 of byte 1.
                int bit = (vram_load8(&v[(a >> 3) & m->vram_mask]) >> (a & 7)) & 1;
                bool draw = clip_pass(m, sx) && (bit || !transc);
                // Block mode ignores both the raster operation and the transparency pattern. Zero
                // bits paint the background colour unless DWG_TRANSC makes them transparent.
                if (draw && atype == ATYPE_BLK) {
                    pix_write(m, p, pw, (bit ? m->fcol : m->bcol) & wm);
                } else if (draw && trans_pass(m, x)) {
                    uint32_t s = bit ? m->fcol : m->bcol;
                    pix_write(m, p, pw, rop(bop, s, pix_read(m, p, pw)) & wm);
                }
            } else if (clip_pass(m, sx) && trans_pass(m, x)) {
                uint32_t s = pix_read(m, a, pw);
                pix_write(m, p, pw, rop(bop, s, pix_read(m, p, pw)) & wm);
            }
            if (patterned && !mono) {
                // A colour pattern is eight pixels wide, so only the low three address bits move
                // and the read wraps inside the row: going right, ...7 is followed by ...0.
                a = (a & ~7u) | ((a + (uint32_t)step) & 7);
            } else if (a == (uint32_t)m->ar[0]) {
                m->ar[0] += m->ar[5];
                m->ar[3] += m->ar[5];
                a = (uint32_t)m->ar[3];
            } else {
                a += (uint32_t)step;
            }
            if (x == x_end)
                break;
        }
        if (patterned && !mono) {
            // Pattern rows lie 32 pixels apart, with the row number in address bits 5-7. Adding
            // 224 modulo 256 goes back one row, and masking with 0xE0 wraps row 7 to row 0 without
            // touching the other bits.
            uint32_t add = m->sdy ? 224 : 32;
            line_addr = (line_addr & ~0xE0u) | ((line_addr + add) & 0xE0);
        }
        if (m->sdy)
            m->ydst_lin -= m->pitch & 0x7E0;
        else
            m->ydst_lin += m->pitch & 0x7E0;
    }
}

// A plain copy: clipping applies, but no raster operation, transparency or access-type check. If
// the destination line ends before the source address meets AR0, the next line continues from the
// following source pixel.
void blit_fbitblt(mystique_t *m)
{
    int pw = m->maccess_run & 3;
    int step = m->scanleft ? -1 : 1;
    uint16_t x_start = m->scanleft ? m->fxright : m->fxleft;
    uint16_t x_end = m->scanleft ? m->fxleft : m->fxright;
    uint32_t a = (uint32_t)m->ar[3];
    for (; m->len > 0; m->len--) {
        for (uint16_t x = x_start;; x = (uint16_t)(x + step)) {
            int sx = (int16_t)x;
            if (clip_pass(m, sx))
                pix_write(m, m->ydst_lin + (uint32_t)sx, pw, pix_read(m, a, pw));
            if (a == (uint32_t)m->ar[0]) {
                m->ar[0] += m->ar[5];
                m->ar[3] += m->ar[5];
                a = (uint32_t)m->ar[3];
                break; // the rest of this destination line is skipped
            }
            a += (uint32_t)step;
            if (x == x_end)
                break;
        }
        if (m->sdy)
            m->ydst_lin -= m->pitch & 0x7E0;
        else
            m->ydst_lin += m->pitch & 0x7E0;
    }
}

// ---- transfer setup ----

void transfer_setup(mystique_t *m)
{
    m->iload_lines = m->len;
    m->xdst = m->fxleft;
    m->bit_count = 0;
    m->bit_carry = 0;
    m->busy = 1;
}

bool check_yuv_rpl(mystique_t *m, const char *name)
{
    uint32_t d = m->dwgctl_run;
    int atype = (d >> 4) & 7;
    int bltmod = (d >> 25) & 15;
    if (atype != ATYPE_RPL) {
        pclog_limited("Unknown %s atype %03x %08x\n", name, atype << 4, d);
        return false;
    }
    if (bltmod != BLTMOD_BUYUV) {
        pclog_limited("%s DWGCTRL_ATYPE_RPL %08x %08x\n", name, bltmod << 25, d);
        return false;
    }
    return true;
}

// Returns true when the command waits for data (it then ends in the data path).
bool start_transfer(mystique_t *m, int opcode)
{
    uint32_t d = m->dwgctl_run;
    int atype = (d >> 4) & 7;
    int bltmod = (d >> 25) & 15;
    switch (opcode) {
    case OP_ILOAD:
        if (atype != ATYPE_RPL && atype != ATYPE_RSTR && atype != ATYPE_BLK) {
            pclog_limited("Unknown ILOAD atype %03x %08x\n", atype << 4, d);
            return false;
        }
        // A palette load (RPL with MACCESS bit 29) is accepted whatever its source format field
        // says; all other loads need one of the listed formats.
        if (!(atype == ATYPE_RPL && (m->maccess_run & (1u << 29))) && bltmod != BLTMOD_BMONOLEF &&
            bltmod != BLTMOD_BFCOL && bltmod != BLTMOD_BMONOWF && bltmod != BLTMOD_BU32RGB &&
            bltmod != BLTMOD_BU24RGB) {
            pclog_limited("ILOAD DWGCTRL_ATYPE_RPL %08x %08x\n", bltmod << 25, d);
            return false;
        }
        break;
    case OP_ILOAD_HIGH:
        if (!check_yuv_rpl(m, "ILOAD_HIGH"))
            return false;
        break;
    case OP_ILOAD_SCALE:
        if (!check_yuv_rpl(m, "ILOAD_SCALE"))
            return false;
        break;
    case OP_ILOAD_HIGHV:
        if (!check_yuv_rpl(m, "ILOAD_HIGHV"))
            return false;
        // Clears the previous source pixel and the half-finished pair, so nothing carries over
        // from an earlier transfer.
        m->hv_prev[0] = m->hv_prev[1] = m->hv_prev[2] = 0;
        m->hv_pair_flag = 0;
        break;
    case OP_IDUMP:
        if (atype != ATYPE_RPL) {
            pclog_limited("Unknown IDUMP atype %03x %08x\n", atype << 4, d);
            return false;
        }
        m->idump_addr = (uint32_t)m->ar[3];
        m->carry_pending = 0;
        break;
    }
    transfer_setup(m);
    return true;
}

} // namespace

} // namespace mga

using namespace mga;

// Runs on the worker thread. Drawing finishes before this returns, whereas an accepted load or
// dump only gets set up and stays busy until its data path ends it.
void mystique_start_blit(mystique_t *m)
{
    uint64_t t0 = timer_read();
    // The command works on these copies, so registers written for the next command while a
    // transfer still waits for data do not change the one in progress.
    m->dwgctl_run = m->dwgctl;
    m->maccess_run = m->maccess;
    if (m->busy) {
        // A transfer still waits for data: the new command replaces it.
        pclog_limited("mystique_start_blit: mystique->busy!\n");
        // The replaced transfer will not reach its normal end, so it is counted as completed here;
        // otherwise done_count would stay behind the number of GO writes.
        m->busy = 0;
        m->done_count++;
    }
    int opcode = m->dwgctl_run & 15;
    bool waits = false;
    switch (opcode) {
    case OP_LINE_OPEN:
    case OP_LINE_CLOSE: blit_line(m); break;
    case OP_AUTOLINE_OPEN:
    case OP_AUTOLINE_CLOSE: blit_autoline(m); break;
    case OP_TRAP: blit_trap(m); break;
    case OP_TEXTURE_TRAP: blit_texture_trap(m); break;
    case OP_BITBLT: blit_bitblt(m); break;
    case OP_FBITBLT: blit_fbitblt(m); break;
    case OP_ILOAD_HIGH:
    case OP_ILOAD:
    case OP_IDUMP:
    case OP_ILOAD_SCALE:
    case OP_ILOAD_HIGHV: waits = start_transfer(m, opcode); break;
    default: pclog_limited("mystique_start_blit: unknown blit %08x\n", m->dwgctl_run); break;
    }
    if (!waits)
        command_done(m);
    m->fifo_busy_time += timer_read() - t0;
}

// Writes one byte into the register file. Offsets whose bits 8-9 equal 01 are a second view of the
// registers 0x100 below, and starting a command is their extra effect: 0x1D44 stores to 0x1C44 and
// then draws. The start comes last so that the command sees the new byte.
void mystique_accel_ctrl_write_b(uint32_t addr, uint8_t val, mystique_t *m)
{
    bool go = (addr & 0x300) == 0x100;
    if (go)
        addr -= 0x100;
    switch (addr) {
    case 0x1C04: case 0x1C05: case 0x1C06: case 0x1C07:
        merge_byte(m->maccess, addr, val);
        m->dither_mode = (int)(m->maccess >> 30);
        break;
    case 0x1C08: case 0x1C09: case 0x1C0A: case 0x1C0B: merge_byte(m->mctlwtst, addr, val); break;
    case 0x1C10: case 0x1C11: case 0x1C12: case 0x1C13:
    case 0x1C14: case 0x1C15: case 0x1C16: case 0x1C17:
        // Each byte is one pattern row, selected by the low three address bits, and its top bit is
        // column 0: 0x80 sets only the leftmost pixel.
        for (int c = 0; c < 8; c++)
            m->pattern[addr & 7][c] = (val >> (7 - c)) & 1;
        break;
    case 0x1C40: case 0x1C41:
        // The start x goes both to AR5, sign-extended for the AUTOLINE arithmetic, and to xdst,
        // which holds 16 unsigned bits that line_flat sign-extends when it starts.
        m->ar[5] = merge_sext16(m->ar[5], addr, val);
        m->xdst = (int)(uint16_t)(((uint32_t)m->xdst & 0xFFFF & ~(0xFFu << ((addr & 1) * 8))) |
                                  (uint32_t)val << ((addr & 1) * 8));
        break;
    case 0x1C42: case 0x1C43: {
        m->ar[6] = merge_sext16(m->ar[6], addr, val);
        int sh = (addr & 1) * 8;
        m->ydst = (m->ydst & ~(0xFFu << sh)) | (uint32_t)val << sh;
        m->ydst_lin = (m->pitch & 0x7E0) * (uint32_t)(int32_t)(int16_t)m->ydst + m->ydstorg;
        break;
    }
    case 0x1C44: case 0x1C45: m->ar[0] = merge_sext16(m->ar[0], addr, val); break;
    case 0x1C46: case 0x1C47: m->ar[2] = merge_sext16(m->ar[2], addr, val); break;
    case 0x1C58:
        // Bit 0 has two meanings, major axis for lines and scan direction for copies, so both
        // fields take it.
        m->sdydxl = m->scanleft = val & 1;
        m->sdxl = (val >> 1) & 1;
        m->sdy = (val >> 2) & 1;
        m->sdxr = (val >> 5) & 1;
        break;
    case 0x1C5C: case 0x1C5D: merge_byte16(m->len, addr, val); break;
    // The length sits in the upper four bits, and zero stands for 16: 0x35 gives 3, 0x05 gives 16.
    case 0x1C5F: m->len_beta = (val >> 4) ? (val >> 4) : 16; break;
    // The clip and edge registers exist as a packed pair and as separate dwords, and both forms
    // store to the same fields.
    case 0x1C80: case 0x1C81: case 0x1CA0: case 0x1CA1: merge_byte16(m->cxleft, addr, val); break;
    case 0x1C82: case 0x1C83: case 0x1CA4: case 0x1CA5: merge_byte16(m->cxright, addr, val); break;
    case 0x1C84: case 0x1C85: case 0x1CA8: case 0x1CA9: merge_byte16(m->fxleft, addr, val); break;
    case 0x1C86: case 0x1C87: case 0x1CAC: case 0x1CAD: merge_byte16(m->fxright, addr, val); break;
    case 0x1C88: case 0x1C89: merge_byte16(m->len, addr, val); break;
    case 0x1C8A:
        m->ydst = (m->ydst & ~0xFFu) | val;
        recompute_ydst_lin(m);
        // In linear mode the low bits of ydst are an address and not a line number, so sellin
        // keeps its value.
        if (!(m->pitch & 0x8000))
            m->sellin = val & 7;
        break;
    case 0x1C8B:
        m->ydst = (uint32_t)val << 8 | (m->ydst & 0xFF);
        recompute_ydst_lin(m);
        break;
    // A new origin does not move ydst_lin by itself; it takes effect when ydst or the pitch is
    // next written.
    case 0x1C94: case 0x1C95: case 0x1C96: case 0x1C97: merge_byte(m->ydstorg, addr, val); break;
    case 0x1C98: case 0x1C99: case 0x1C9A: case 0x1C9B: merge_byte(m->ytop, addr, val); break;
    case 0x1C9C: case 0x1C9D: case 0x1C9E: case 0x1C9F: merge_byte(m->ybot, addr, val); break;
    case 0x1CB0: case 0x1CB1: {
        int sh = (addr & 1) * 8;
        m->xdst = (int)((((uint32_t)m->xdst & 0xFFFF) & ~(0xFFu << sh)) | (uint32_t)val << sh);
        break;
    }
    case 0x1E54: mystique_dma_opmode_write(m, val); break;
    case 0x2C24: case 0x2C25: case 0x2C26: case 0x2C27: merge_byte(m->texorg, addr, val); break;
    case 0x2C28: case 0x2C29: case 0x2C2A: case 0x2C2B: merge_byte(m->texwidth, addr, val); break;
    case 0x2C2C: case 0x2C2D: case 0x2C2E: case 0x2C2F: merge_byte(m->texheight, addr, val); break;
    case 0x2C30: case 0x2C31: case 0x2C32: case 0x2C33:
        merge_byte(m->texctl, addr, val);
        m->tex_akey = (m->texctl >> 25) & 1;
        m->tex_amask = (m->texctl >> 26) & 1;
        break;
    case 0x2C34: case 0x2C35: case 0x2C36: case 0x2C37: merge_byte(m->textrans, addr, val); break;
    case 0x2C40: case 0x2C41: case 0x2C42: case 0x2C43:
        mystique_dma_secaddress_write_b(m, addr, val);
        break;
    default:
        if (addr >= 0x2C00 && addr <= 0x2C23) {
            uint32_t r = (uint32_t)m->tmr[(addr - 0x2C00) >> 2];
            merge_byte(r, addr, val);
            m->tmr[(addr - 0x2C00) >> 2] = (int32_t)r;
        } else if ((addr >= 0x1C18 && addr <= 0x1C1B) || (addr >= 0x1C28 && addr <= 0x1C2F) ||
                   (addr >= 0x1C59 && addr <= 0x1C5B) || addr == 0x1C5E ||
                   addr == 0x1CA2 || addr == 0x1CA3 || addr == 0x1CA6 || addr == 0x1CA7 ||
                   addr == 0x1CAA || addr == 0x1CAB || addr == 0x1CAE || addr == 0x1CAF ||
                   addr == 0x1CB2 || addr == 0x1CB3 || (addr >= 0x1CC4 && addr <= 0x1CC7) ||
                   (addr >= 0x1CD4 && addr <= 0x1CD7) || (addr >= 0x1CE4 && addr <= 0x1CE7) ||
                   (addr >= 0x1CF4 && addr <= 0x1CF7) || (addr >= 0x2C4C && addr <= 0x2CFF)) {
            // no register there
        } else {
            pclog_limited("Write MGA accel control %08x %02x\n", addr, val);
        }
        break;
    }
    if (go)
        mystique_start_blit(m);
}

void mystique_accel_ctrl_write_l(uint32_t addr, uint32_t val, mystique_t *m)
{
    addr &= ~3u;
    bool go = (addr & 0x300) == 0x100;
    // The split into bytes below uses this plain offset, not the GO one; otherwise each of the
    // four bytes would start its own command.
    uint32_t reg = go ? addr - 0x100 : addr;
    switch (reg) {
    case 0x1C00:
        m->dwgctl = val;
        // These flag bits preset other registers at the moment of the write, not when the command
        // starts, so values written afterwards still take effect.
        if (val & DWG_SOLID) {
            for (auto &row : m->pattern)
                for (int &c : row)
                    c = 1;
            for (uint32_t &s : m->src)
                s = 0xFFFFFFFF;
        }
        if (val & DWG_ARZERO) {
            // AR3, the source address of copies, is left as it is.
            m->ar[0] = m->ar[1] = m->ar[2] = m->ar[4] = m->ar[5] = m->ar[6] = 0;
        }
        if (val & DWG_SGNZERO)
            m->sdydxl = m->scanleft = m->sdxl = m->sdy = m->sdxr = 0;
        if (val & DWG_SHFTZERO) {
            m->funcnt = m->stylelen = 0;
            m->x_off = m->y_off = 0;
        }
        break;
    case 0x1C0C: m->zorg = val; break;
    case 0x1C1C: m->plnwt = val; break;
    case 0x1C20: m->bcol = val; break;
    case 0x1C24: m->fcol = val; break;
    case 0x1C30: case 0x1C34: case 0x1C38: case 0x1C3C:
        m->src[(reg - 0x1C30) >> 2] = val;
        // While an ILOAD waits, a SRC write also counts as a word of its data.
        if (m->busy && (m->dwgctl_run & 15) == OP_ILOAD)
            blit_iload_write(m, val);
        break;
    case 0x1C50:
        m->funcnt = (uint8_t)val;
        // The offsets overlap the low byte: 0x00250013 gives funcnt 0x13, x_off 3, y_off 1 and
        // stylelen 0x25.
        m->x_off = val & 7;
        m->y_off = (val >> 4) & 7;
        m->stylelen = (uint8_t)(val >> 16);
        break;
    case 0x1C54:
        if (m->busy && (m->dwgctl_run & 15) == OP_ILOAD)
            blit_iload_write(m, val);
        break;
    case 0x1C60: case 0x1C64: case 0x1C68: case 0x1C6C: case 0x1C70: case 0x1C74: case 0x1C78:
        m->ar[(reg - 0x1C60) >> 2] = (int32_t)val;
        break;
    case 0x1C8C:
        m->pitch = val & 0xFFFF;
        // Recomputing here lets the guest write pitch and ydst in either order.
        recompute_ydst_lin(m);
        break;
    case 0x1C90:
        m->ydst = val & 0x3FFFFF;
        if (m->pitch & 0x8000) {
            m->ydst_lin = m->ydst * 32 + m->ydstorg;
            // In linear mode the address occupies the low bits, so the transparency row comes from
            // bits 29-31 instead.
            m->sellin = (int)(val >> 29);
        } else {
            m->ydst_lin = (m->pitch & 0x7E0) * (uint32_t)(int32_t)(int16_t)val + m->ydstorg;
            m->sellin = val & 7;
        }
        break;
    // Indexes 1, 5, 9 and 13 are absent from this list; writes to them end up in the byte handler,
    // which ignores them.
    case 0x1CC0: case 0x1CC8: case 0x1CCC: case 0x1CD0: case 0x1CD8: case 0x1CDC: case 0x1CE0:
    case 0x1CE8: case 0x1CEC: case 0x1CF0: case 0x1CF8: case 0x1CFC:
        m->dr[(reg - 0x1CC0) >> 2] = (int32_t)val;
        break;
    case 0x2C44: mystique_dma_secend_write(m, val); break;
    case 0x2C48: mystique_dma_softrap_write(m, val); break;
    default:
        for (int i = 0; i < 4; i++)
            mystique_accel_ctrl_write_b(reg + i, (uint8_t)(val >> (8 * i)), m);
        break;
    }
    if (go)
        mystique_start_blit(m);
}
