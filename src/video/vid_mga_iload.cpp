// Matrox drawing engine: the data paths of the image loads (monochrome, frame format, 32- and
// 24-bit RGB, YUV with scaling and filtering, palette) and of the image dump.
#include "core/log.h"
#include "video/vid_mga.h"
#include "video/vid_mga_engine.h"
#include "video/vid_mga_engine_int.h"

namespace mga {

namespace {

// Pixel of a load at the current x: clip, then the raster operation against VRAM.
void load_pixel(mystique_t *m, int pw, uint32_t s)
{
    // xdst is read as signed, so 0xFFFF is column -1 and can be clipped on the left. A clipped
    // pixel is simply not stored; the callers still step x and consume its data.
    int x = (int16_t)m->xdst;
    if (!clip_pass(m, x))
        return;
    uint32_t p = m->ydst_lin + (uint32_t)x;
    int bop = (m->dwgctl_run >> 16) & 15;
    // The raster operation works on 32 bits, so its result is cut to the pixel width before
    // storing.
    pix_write(m, p, pw, rop(bop, s, pix_read(m, p, pw)) & width_mask(pw));
}

// fxright is the last column drawn when this is tested before next_x, as most loads do.
// blit_iload_iload_scale tests after stepping, which makes the edge exclusive there.
inline bool at_line_end(const mystique_t *m) { return (uint16_t)m->xdst == m->fxright; }
inline void next_x(mystique_t *m) { m->xdst = (uint16_t)(m->xdst + 1); }

// The common line end; returns true when the transfer ended with it.
bool load_line_end(mystique_t *m)
{
    // Rewinds x and moves down one pitch. Clearing busy on the last line makes blit_iload_write
    // drop further words. Callers must reset their own per-line state, such as carried bits or
    // scaling accumulators.
    m->xdst = m->fxleft;
    m->ydst_lin += m->pitch & 0x7E0;
    if (--m->iload_lines <= 0) {
        m->busy = 0;
        command_done(m);
        return true;
    }
    return false;
}

// For transparent loads bcol serves as the compare mask and fcol as the key, both cut to the pixel
// width. The key itself is not masked by bcol, so a key bit outside the mask prevents a match.
void key_of(const mystique_t *m, int pw, uint32_t &kmask, uint32_t &kkey)
{
    uint32_t cut = pw == PW_8 ? 0xFF : pw == PW_16 ? 0xFFFF : 0xFFFFFFFF;
    kmask = m->bcol & cut;
    kkey = m->fcol & cut;
}

// A word carries two 5:6:5 palette entries, the low half first, and iload_lines counts entries
// rather than lines. With one entry left the high half is ignored. The index wraps, so entry 0
// follows 255.
void iload_palette(mystique_t *m, uint32_t w)
{
    set_tlut565(m, m->ydst & 0xFF, w & 0xFFFF);
    int filled = 1;
    if (m->iload_lines >= 2) {
        int e = (m->ydst + 1) & 0xFF;
        m->tlut[e][0] = (uint8_t)((w >> 24) & 0xF8);
        m->tlut[e][1] = (uint8_t)((w >> 19) & 0xFC);
        m->tlut[e][2] = (uint8_t)((w >> 13) & 0xF8);
        filled = 2;
    }
    m->ydst = (m->ydst + (uint32_t)filled) & 0x3FFFFF;
    m->iload_lines -= filled;
    if (m->iload_lines <= 0) {
        m->busy = 0;
        command_done(m);
    }
}

void iload_mono(mystique_t *m, uint32_t w, bool msb_first)
{
    int pw = m->maccess_run & 3;
    bool transc = m->dwgctl_run & DWG_TRANSC;
    bool linear = m->dwgctl_run & DWG_LINEAR;
    // Swapping the bytes and then reading from bit 31 takes the lowest byte first, with its top
    // bit leftmost: 0x00000080 sets the first pixel of the word.
    if (msb_first)
        w = __builtin_bswap32(w);
    for (int i = 0; i < 32; i++) {
        int bit = msb_first ? (w >> (31 - i)) & 1 : (w >> i) & 1;
        if ((bit || !transc) && trans_pass(m, m->xdst))
            load_pixel(m, pw, bit ? m->fcol : m->bcol);
        if (at_line_end(m)) {
            // A line normally starts on a fresh word, so a 10-pixel line discards bits 10-31. In
            // linear mode bit 10 becomes the first pixel of the next line, unless the transfer has
            // ended.
            if (load_line_end(m) || !linear)
                return;
        } else {
            next_x(m);
        }
    }
}

void iload_frame(mystique_t *m, uint32_t w)
{
    int pw = m->maccess_run & 3;
    bool transc = m->dwgctl_run & DWG_TRANSC;
    if (pw == PW_24) {
        // Bits left over from the previous word sit below the new one. Three words carry four
        // pixels: the leftovers are 8, then 16, then 0 bits, so the 64-bit buffer has ample room.
        uint64_t buf = m->bit_carry | (uint64_t)w << m->bit_count;
        int count = m->bit_count + 32;
        while (count >= 24) {
            load_pixel(m, pw, (uint32_t)buf & 0xFFFFFF);
            buf >>= 24;
            count -= 24;
            if (at_line_end(m)) {
                // The next line starts on a new word, so leftover bits are dropped; keeping them
                // would shift its pixels.
                m->bit_count = 0;
                m->bit_carry = 0;
                m->sellin = (m->sellin + 1) & 7;
                load_line_end(m);
                return;
            }
            next_x(m);
        }
        m->bit_carry = (uint32_t)buf;
        m->bit_count = count;
        return;
    }
    static constexpr int bits_of[3] = {8, 16, 32};
    int bits = bits_of[pw];
    uint32_t kmask, kkey;
    key_of(m, pw, kmask, kkey);
    for (int used = 0; used < 32; used += bits) {
        uint32_t rest = used ? w >> used : w;
        uint32_t pix = rest & width_mask(pw);
        // The mask is already cut to the pixel width, so the following pixels still present in
        // rest do not disturb the key comparison.
        if (trans_pass(m, m->xdst) && (!transc || (rest & kmask) != kkey))
            load_pixel(m, pw, pix);
        if (at_line_end(m)) {
            m->sellin = (m->sellin + 1) & 7;
            load_line_end(m);
            return;
        }
        next_x(m);
    }
}

void iload_rgb32(mystique_t *m, uint32_t w)
{
    int pw = m->maccess_run & 3;
    uint32_t kmask, kkey;
    key_of(m, pw, kmask, kkey);
    // A keyed pixel is not stored but still advances x below, since one word stands for one pixel.
    // pw matters here just for the width of the key.
    bool keyed = (m->dwgctl_run & DWG_TRANSC) && (w & kmask) == kkey;
    if (trans_pass(m, m->xdst) && !keyed)
        load_pixel(m, PW_32, w);
    if (at_line_end(m)) {
        m->sellin = (m->sellin + 1) & 7;
        load_line_end(m);
    } else {
        next_x(m);
    }
}

void iload_rgb24(mystique_t *m, uint32_t w)
{
    int pw = m->maccess_run & 3;
    uint64_t buf = m->bit_carry | (uint64_t)w << m->bit_count;
    int count = m->bit_count + 32;
    while (count >= 24) {
        // Other widths store nothing, yet the stream is still consumed and the lines counted, so
        // the transfer ends after its normal amount of data.
        if (pw == PW_32)
            load_pixel(m, PW_32, (uint32_t)buf & 0xFFFFFF);
        else
            pclog_limited("ILOAD RSTR/RPL BU24RGB pwidth %08x\n", (unsigned)pw);
        buf >>= 24;
        count -= 24;
        if (at_line_end(m)) {
            m->bit_count = 0;
            m->bit_carry = 0;
            load_line_end(m);
            return;
        }
        next_x(m);
    }
    m->bit_carry = (uint32_t)buf;
    m->bit_count = count;
}

void blit_iload_iload(mystique_t *m, uint32_t w)
{
    int atype = (m->dwgctl_run >> 4) & 7;
    // The palette load is recognised before the format switch, so bltmod has no influence on it.
    if (atype == ATYPE_RPL && (m->maccess_run & (1u << 29))) {
        iload_palette(m, w);
        return;
    }
    if (atype != ATYPE_RPL && atype != ATYPE_RSTR && atype != ATYPE_BLK) {
        pclog_limited("Unknown ILOAD iload atype %03x %08x\n", atype << 4, m->dwgctl_run);
        return;
    }
    switch ((m->dwgctl_run >> 25) & 15) {
    case BLTMOD_BMONOLEF: iload_mono(m, w, false); break;
    case BLTMOD_BMONOWF: iload_mono(m, w, true); break;
    case BLTMOD_BFCOL: iload_frame(m, w); break;
    case BLTMOD_BU32RGB: iload_rgb32(m, w); break;
    case BLTMOD_BU24RGB: iload_rgb24(m, w); break;
    // An unsupported format drops the word without advancing x or the line count, so the load
    // remains busy.
    default: pclog_limited("ILOAD DWGCTRL_ATYPE_RPL\n"); break;
    }
}

} // namespace

// Fixed-point conversion with coefficients scaled by 256; 4768 is 298 times 16, so luma 16 maps to
// 0. With u and v at 128 the result is grey: y = 235 gives 254 in all three components. Clamping
// catches chroma that pushes a component out of range.
void yuv_to_rgb(int y, int u, int v, int &r, int &g, int &b)
{
    auto clamp = [](int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); };
    int cy = (298 * y - 4768) >> 8;
    r = clamp(cy + ((409 * (v - 128)) >> 8));
    g = clamp(cy - ((100 * (u - 128) + 208 * (v - 128)) >> 8));
    b = clamp(cy + ((516 * (u - 128)) >> 8));
}

namespace {

// Bytes from low to high are y0, u, y1, v; both pixels share one chroma pair.
void yuv_pair(uint32_t w, int (&rgb)[2][3])
{
    int y0 = w & 0xFF, u = (w >> 8) & 0xFF, y1 = (w >> 16) & 0xFF, v = w >> 24;
    yuv_to_rgb(y0, u, v, rgb[0][0], rgb[0][1], rgb[0][2]);
    yuv_to_rgb(y1, u, v, rgb[1][0], rgb[1][1], rgb[1][2]);
}

void blit_iload_iload_scale(mystique_t *m, uint32_t w)
{
    int bltmod = (m->dwgctl_run >> 25) & 15;
    if (bltmod != BLTMOD_BUYUV) {
        pclog_limited("blit_iload_iload_scale bltmod %08x\n", (unsigned)bltmod << 25);
        return;
    }
    int pw = m->maccess_run & 3;
    int rgb[2][3];
    yuv_pair(w, rgb);
    uint32_t pix[2];
    if (pw == PW_16) {
        for (int i = 0; i < 2; i++)
            pix[i] = (uint32_t)(rgb[i][2] >> 3 | (rgb[i][1] >> 2) << 5 | (rgb[i][0] >> 3) << 11);
    } else if (pw == PW_32) {
        pix[0] = pix[1] = (uint32_t)(rgb[0][0] << 16 | rgb[0][1] << 8 | rgb[0][2]);
    } else {
        pclog_limited("blit_iload_iload_scale BUYUV pwidth %i\n", pw);
        pclog_limited("ILOAD_SCALE pwidth %08x\n", (unsigned)pw);
        return;
    }
    // back is minus the target width, and ar[6] decides when to move to the next source pixel.
    // With ar[2] = 2, a width of 4 and ar[6] starting at -2, the four columns take source pixels
    // 0, 1, 1 and 2.
    int32_t back = (int32_t)m->fxleft - (int32_t)m->fxright;
    for (int idx = 0; idx < 2;) {
        load_pixel(m, pw, pix[idx]);
        m->ar[6] += m->ar[2];
        if (m->ar[6] >= 0) {
            m->ar[6] += back;
            idx++;
        }
        next_x(m);
        if (at_line_end(m)) {
            m->ar[0] += m->ar[5];
            m->ar[3] += m->ar[5];
            // The accumulator restarts for the new line, and the source pixels left in this word
            // are discarded.
            m->ar[6] = m->ar[2] + back;
            load_line_end(m);
            return;
        }
    }
}

void blit_iload_iload_high(mystique_t *m, uint32_t w)
{
    int bltmod = (m->dwgctl_run >> 25) & 15;
    if (bltmod != BLTMOD_BUYUV) {
        pclog_limited("blit_iload_iload_high bltmod %08x\n", (unsigned)bltmod << 25);
        return;
    }
    int pw = m->maccess_run & 3;
    if (pw != PW_16 && pw != PW_32) {
        pclog_limited("ILOAD_SCALE_HIGH RSTR/RPL BUYUV pwidth %08x\n", (unsigned)pw);
        return;
    }
    int rgb[2][3];
    yuv_pair(w, rgb);
    for (int idx = 0; idx < 2;) {
        // The top four fraction bits of ar[6] weight the current source pixel against the previous
        // one: -0x8000 gives 8, an even mix. The weights add up to 16, so c is 16 times the
        // colour; shifting by 4 gives 8 bits, by 6 six and by 7 five.
        int f = (m->ar[6] >> 12) & 0xF;
        uint32_t c[3];
        for (int k = 0; k < 3; k++)
            c[k] = m->hv_prev[k] * (uint32_t)(16 - f) + (uint32_t)rgb[idx][k] * (uint32_t)f;
        if (pw == PW_32)
            load_pixel(m, pw, (c[0] >> 4) << 16 | (c[1] >> 4) << 8 | (c[2] >> 4));
        else
            load_pixel(m, pw, (c[0] >> 7) << 11 | (c[1] >> 6) << 5 | (c[2] >> 7));
        m->ar[6] += m->ar[2];
        if (m->ar[6] >= 0) {
            // The source advances once the accumulator reaches zero. hv_prev must be replaced
            // after the blend above, which still needs the older pixel.
            m->ar[6] -= 0x10000;
            for (int k = 0; k < 3; k++)
                m->hv_prev[k] = (uint32_t)rgb[idx][k];
            idx++;
        }
        if (at_line_end(m)) {
            m->ar[6] = m->ar[2] + (int32_t)m->fxleft - (int32_t)m->fxright;
            // The first source pixel of a line blends against black, not against the end of the
            // previous line.
            m->hv_prev[0] = m->hv_prev[1] = m->hv_prev[2] = 0;
            load_line_end(m);
            return;
        }
        next_x(m);
    }
}

void blit_iload_iload_highv(mystique_t *m, uint32_t w)
{
    int bltmod = (m->dwgctl_run >> 25) & 15;
    if (bltmod != BLTMOD_BUYUV) {
        pclog_limited("blit_iload_iload_highv bltmod %08x\n", (unsigned)bltmod << 25);
        return;
    }
    // Two words, one from each of two source lines, make one output word. The first is parked and
    // draws nothing, and the flag carries this state across calls.
    if (!m->hv_pair_flag) {
        m->hv_pair_word = w;
        m->hv_pair_flag = 1;
        return;
    }
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        uint32_t first = (m->hv_pair_word >> i) & 0xFF, second = (w >> i) & 0xFF;
        // len_beta is the first word's weight in sixteenths: at 4, bytes 80 and 160 mix to 140.
        // The mix happens on the YUV bytes, before conversion, and relies on a weight of 0 to 16.
        uint32_t mixed = (((uint32_t)m->len_beta * first + (16 - (uint32_t)m->len_beta) * second) >> 4);
        out |= (mixed & 0xFF) << i;
    }
    m->hv_pair_flag = 0;
    blit_iload_iload_high(m, out);
}

// IDUMP: the next source pixel; moves the source address and x, and tells a line end.
uint32_t idump_pixel(mystique_t *m, int pw, bool &line_end)
{
    uint32_t v = pix_read(m, m->idump_addr, pw);
    // ar[0] is the address of the source line's last pixel and ar[3] that of its first. Both move
    // by ar[5] after that pixel is read, so the comparison must precede the increment.
    if (m->idump_addr == (uint32_t)m->ar[0]) {
        m->ar[0] += m->ar[5];
        m->ar[3] += m->ar[5];
        m->idump_addr = (uint32_t)m->ar[3];
    } else {
        m->idump_addr++;
    }
    // The line end is judged by x, independently of the source address. x stays on the last
    // column, and the callers reset it to fxleft.
    line_end = at_line_end(m);
    if (!line_end)
        next_x(m);
    return v;
}

// Returns true when the transfer ended.
bool idump_line_end(mystique_t *m)
{
    m->xdst = m->fxleft;
    if (--m->iload_lines <= 0) {
        m->busy = 0;
        command_done(m);
        return true;
    }
    return false;
}

} // namespace

} // namespace mga

using namespace mga;

void blit_iload_write(mystique_t *m, uint32_t data)
{
    if (!m->busy)
        return;
    switch (m->dwgctl_run & 15) {
    case OP_ILOAD_HIGH: blit_iload_iload_high(m, data); break;
    case OP_ILOAD: blit_iload_iload(m, data); break;
    case OP_ILOAD_SCALE: blit_iload_iload_scale(m, data); break;
    case OP_ILOAD_HIGHV: blit_iload_iload_highv(m, data); break;
    default:
        // A dump is running: the word has nowhere to go and is dropped.
        pclog_limited("blit_iload_write: bad opcode %08x\n", m->dwgctl_run);
        break;
    }
}

uint32_t blit_idump_read(mystique_t *m)
{
    if (!m->busy)
        return 0xFFFFFFFF;
    uint32_t d = m->dwgctl_run;
    int bltmod = (d >> 25) & 15;
    if ((d & 15) != OP_IDUMP) {
        // A load is running: it keeps its state, the read gets all ones.
        pclog_limited("blit_idump_read: bad opcode %08x\n", d);
        return 0xFFFFFFFF;
    }
    if (((d >> 4) & 7) != ATYPE_RPL || (bltmod != BLTMOD_BFCOL && bltmod != BLTMOD_BU32RGB)) {
        if (((d >> 4) & 7) != ATYPE_RPL)
            pclog_limited("Unknown IDUMP atype %03x %08x\n", d & 0x70, d);
        else
            pclog_limited("IDUMP DWGCTRL_ATYPE_RPL %08x %08x\n", (unsigned)bltmod << 25, d);
        // A dump of a format that is not modelled ends at once.
        m->busy = 0;
        command_done(m);
        return 0xFFFFFFFF;
    }
    int pw = m->maccess_run & 3;
    bool line_end = false;
    if (pw == PW_24) {
        bool linear = d & DWG_LINEAR;
        uint64_t buf = m->bit_carry;
        int count = m->bit_count;
        // When the last line spills over, busy stays set until this read delivers the remainder;
        // ending sooner would lose those bits.
        if (m->carry_pending) {
            // The spill of the previous line's last word.
            m->carry_pending = 0;
            m->bit_carry = 0;
            m->bit_count = 0;
            if (m->iload_lines <= 0) {
                m->busy = 0;
                command_done(m);
            }
            return (uint32_t)buf;
        }
        while (count < 32) {
            buf |= (uint64_t)idump_pixel(m, pw, line_end) << count;
            count += 24;
            if (line_end) {
                bool ended = --m->iload_lines <= 0;
                m->xdst = m->fxleft;
                // Without linear mode a line is padded to whole words. Three pixels make 72 bits,
                // read as two full words and a spill of 8 bits; four pixels fill three words
                // exactly and leave nothing pending. In linear mode the next line's pixels
                // continue in the same word.
                if (!linear || ended) {
                    if (count > 32) {
                        m->carry_pending = 1;
                        m->bit_carry = (uint32_t)(buf >> 32);
                        m->bit_count = count - 32;
                    } else {
                        m->bit_carry = 0;
                        m->bit_count = 0;
                        if (ended) {
                            m->busy = 0;
                            command_done(m);
                        }
                    }
                    return (uint32_t)buf;
                }
            }
        }
        // At least 32 bits have been gathered by now; those above go into the next word.
        m->bit_carry = (uint32_t)(buf >> 32);
        m->bit_count = count - 32;
        return (uint32_t)buf;
    }
    static constexpr int per_word[3] = {4, 2, 1};
    static constexpr int bits[3] = {8, 16, 32};
    uint32_t word = 0;
    for (int i = 0; i < per_word[pw]; i++) {
        uint32_t v = idump_pixel(m, pw, line_end);
        // Pixels fill the word from the low end. A line of five 8-bit pixels takes two words, the
        // second holding one pixel with zeros above it.
        word |= bits[pw] == 32 ? v : v << (bits[pw] * i);
        if (line_end) {
            idump_line_end(m);
            break;
        }
    }
    return word;
}
