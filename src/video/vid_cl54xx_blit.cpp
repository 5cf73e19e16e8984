// GD54xx BitBLT engine, memory-mapped register page and hardware cursor. A blit runs to its end
// inside the register write that starts it, or, with a system-memory source, piece by piece
// inside the CPU's writes to the video window.
#include "video/vid_cl54xx_blit.h"

#include "video/video.h"

namespace {

// A code not in the list leaves the destination as it was. For example 0x59 with source F0h and
// destination 3Ch gives CCh. The caller applies it byte by byte, whatever the pixel depth.
inline uint8_t rop(uint8_t code, uint8_t s, uint8_t d)
{
    switch (code) {
    case 0x00: return 0;
    case 0x05: return s & d;
    case 0x09: return s & (uint8_t)~d;
    case 0x0B: return (uint8_t)~d;
    case 0x0D: return s;
    case 0x0E: return 0xFF;
    case 0x50: return d & (uint8_t)~s;
    case 0x59: return s ^ d;
    case 0x6D: return s | d;
    case 0x90: return (uint8_t)~(s | d);
    case 0x95: return (uint8_t)~(s ^ d);
    case 0xAD: return s | (uint8_t)~d;
    case 0xD0: return (uint8_t)~s;
    case 0xD6: return (uint8_t)~s | d;
    case 0xDA: return (uint8_t)~(s & d);
    default: return d;
    }
}

// Bytes per expansion bit and expansion row length by depth (24 bits: no expansion).
constexpr int exp_bytes[4] = {1, 2, 1, 4};
// A row is eight pixels, so its length is 8 times exp_bytes. The 0 for 24 bits can never match,
// because x_count is compared only after it was incremented; there it runs on to the end of the
// line.
constexpr int exp_row[4] = {8, 16, 0, 32};

// SR7 of 10h or more puts the CPU's data path on the linear aperture, below that on the banked
// window. The choice is made when the blit starts, not on each write.
inline mem_mapping_t *source_window(gd5429_t *gd)
{
    return gd->svga.seq_regs[7] >= 0x10 ? &gd->linear_mapping : &gd->svga.window_mapping;
}

// The colour byte of an expanded pixel at the current byte of the pixel.
inline uint8_t expand_colour(const gd5429_blt_t &b, bool set)
{
    // The colour goes out low byte first, with x_count selecting the byte inside the pixel. At 16
    // bits and a foreground of 1234h, an even x_count gives 34h and an odd one 12h.
    const uint32_t col = set ? b.fg_col : b.bg_col;
    switch (b.depth) {
    case 0: return (uint8_t)col;
    case 1: return (uint8_t)(col >> (8 * (b.x_count & 1)));
    case 3: return (uint8_t)(col >> (8 * (b.x_count & 3)));
    default: return 0;
    }
}

// Turns the byte position in the expansion row into a pixel number, which is also the number of
// the source bit counted from the left. At 32 bits, x_count 13 is pixel 3, tested with mask 10h.
inline int expand_bit(const gd5429_blt_t &b)
{
    switch (b.depth) {
    case 0: return b.x_count;
    case 1: return b.x_count >> 1;
    default: return b.x_count >> 2;
    }
}

} // namespace

// The same loop serves both kinds of call. A start from video memory runs until the last line is
// done, while a start from system memory only swaps the write handlers and returns. Later calls
// then feed data and leave when it runs out or a line ends, with all progress kept in gd->blt
// between calls.
void gd5429_start_blit(uint32_t data, int count, gd5429_t *gd)
{
    svga_t *svga = &gd->svga;
    gd5429_blt_t &b = gd->blt;

    // The address registers themselves move during the blit, so the line starts are kept apart.
    // They are not put back at the end: a second start without new addresses goes on from where
    // the first one stopped.
    if (count == -1) {
        b.dst_addr_backup = b.dst_addr;
        b.src_addr_backup = b.src_addr;
        b.width_backup = b.width;
        b.height_internal = b.height;
        b.x_count = 0;
        // With pattern and expansion together, the low three bits of the source address name the
        // first pattern row, and the fetch below replaces them with y_count. A source address
        // ending in 5 begins with row 5, then 6, 7, 0.
        b.y_count = (b.mode >= 0xC0) ? (int)(b.src_addr & 7) : 0;
        // A word left over from an earlier blit must not pair with this one's data.
        b.half_word = 0;
        if (b.mode & 4) {
            // Both windows are restored before one is taken over, since SR7 may have changed since
            // an earlier blit that was never fed to its end. Otherwise that blit's handlers would
            // stay on the other window.
            gd5429_set_normal_handlers(gd);
            mem_mapping_set_handler(source_window(gd), nullptr, nullptr, nullptr, gd5429_blt_write_b,
                                    gd5429_blt_write_w, gd5429_blt_write_l);
            gd5429_recalc_mapping(gd);
            return;
        }
        gd5429_set_normal_handlers(gd);
        gd5429_recalc_mapping(gd);
    } else if (b.height_internal == 0xFFFF || count == 0) {
        // Data that arrives when no blit is waiting has nowhere to go and is ignored. This also
        // covers the remaining bytes of a dword whose first bytes completed the blit.
        return;
    }

    const bool unlimited = count == -1;
    // Addresses are masked at each access and not in the registers, so a blit that runs past the
    // end of video memory carries on at its beginning.
    const uint32_t wrap = svga->vram_wrap;
    const bool sysmem = b.mode & 4;
    const bool backwards = b.mode & 1;
    const bool transparent = b.mode & 8;
    const int kind = b.mode >> 6; // 0 copy, 1 pattern, 2 colour expansion, 3 both
    const int depth = b.depth & 3;
    // The low three mask bits count pixels to leave untouched at the start of each line, here
    // turned into bytes. A mask of 3 at 32 bits skips 12 bytes.
    const int skip = (b.mask & 7) * exp_bytes[depth];
    const int row = exp_row[depth];
    const bool key_transparency = gd->type == CL_TYPE_GD5426 || gd->type == CL_TYPE_GD5428;

    while (unlimited || count > 0) {
        uint8_t src = 0;
        bool w = true;
        if (sysmem) {
            if (b.mode & 0x80) {
                w = data & 0x80;
                src = expand_colour(b, w);
                // A source bit is used up only with the last byte of its pixel. One source byte
                // therefore yields 8 destination bytes at 8 bits per pixel, 16 at 16 bits and 32
                // at 32 bits.
                const bool next = depth == 0 || (depth == 1 && (b.x_count & 1)) ||
                                  (depth == 3 && (b.x_count & 3) == 3);
                if (next) {
                    data <<= 1;
                    count--;
                }
            } else {
                // Plain data is taken low byte first, the order in which the CPU would have stored
                // it.
                src = (uint8_t)data;
                data >>= 8;
                count -= 8;
            }
        } else {
            switch (kind) {
            case 0:
                src = svga->vram[b.src_addr & wrap];
                b.src_addr += backwards ? -1 : 1;
                break;
            // The pattern is 8 x 8 pixels, with rows of 8, 16 or 32 bytes. x_count and y_count
            // wrap inside it while src_addr stays put. At 16 bits, source 1000h with y_count 3 and
            // x_count 5 reads 1035h.
            case 1: {
                uint32_t a;
                switch (depth) {
                case 0: a = ((b.src_addr & ~7u) + (uint32_t)b.y_count * 8) | (uint32_t)(b.x_count & 7); break;
                case 1: a = (b.src_addr & ~3u) + (uint32_t)b.y_count * 16 + (uint32_t)(b.x_count & 15); break;
                case 3: a = (b.src_addr & ~3u) + (uint32_t)b.y_count * 32 + (uint32_t)(b.x_count & 31); break;
                default: a = 0xFFFFFFFFu; break;
                }
                src = depth == 2 ? 0 : svga->vram[a & wrap];
                break;
            }
            default:
                if (depth == 2) {
                    src = 0;
                    w = false;
                } else {
                    // Plain expansion reads a running bit stream, and src_addr moves on once per
                    // eight pixels. The pattern form stays within eight bytes, one for each row.
                    const uint32_t a = kind == 2 ? b.src_addr : ((b.src_addr & ~7u) | (uint32_t)b.y_count);
                    w = svga->vram[a & wrap] & (0x80 >> (expand_bit(b) & 7));
                    src = expand_colour(b, w);
                }
                break;
            }
        }

        const uint32_t dst = b.dst_addr & wrap;
        const uint8_t d = svga->vram[dst];
        // The page is marked before it is known whether the byte will be written, so a masked or
        // transparent byte marks it too.
        svga_mark_page(svga->changed_pages, dst);
        const uint8_t r = rop(b.rop, src, d);

        // width counts down, so its distance from the starting value is the byte position in the
        // line.
        const int x = b.width_backup - b.width;
        bool write = x >= skip;
        if (write && transparent) {
            // The GD5426 and GD5428 compare the result of the raster operation with a key colour.
            // From the GD5429 on, it is the expansion bit that decides, and as w stays true for
            // copies and plain patterns, the transparency bit has no effect on those.
            if (key_transparency)
                write = (r & b.trans_mask) != b.trans_col;
            else if (gd->type >= CL_TYPE_GD5429)
                write = w;
        }
        if (write)
            svga->vram[dst] = r;

        b.dst_addr += backwards ? -1 : 1;
        b.x_count++;
        // Eight pixels are done: patterns begin their row again, and plain expansion goes to its
        // next source byte.
        if (b.x_count == row) {
            b.x_count = 0;
            if (kind == 2)
                b.src_addr++;
        }

        b.width--;
        // The register holds the byte count less one, so the line is over when the counter passes
        // zero. A width of 3 writes at 3, 2, 1 and 0, then wraps to FFFFh.
        if (b.width != 0xFFFF)
            continue;

        // End of the line.
        b.dst_addr_backup += backwards ? -(uint32_t)b.dst_pitch : (uint32_t)b.dst_pitch;
        b.dst_addr = b.dst_addr_backup;
        b.width = b.width_backup;
        // Each expanded line begins on a fresh source byte. With 12 pixels at 8 bits, x_count is 4
        // here and the half-used second byte is skipped. With 16 pixels it is 0, as the row wrap
        // has already moved the address.
        if (kind == 2 && b.x_count)
            b.src_addr++;
        if (kind == 0) {
            b.src_addr_backup += backwards ? -(uint32_t)b.src_pitch : (uint32_t)b.src_pitch;
            b.src_addr = b.src_addr_backup;
        }
        b.x_count = 0;
        // Adding 7 modulo 8 is a step back by one, so a backward blit goes up through the pattern
        // rows.
        b.y_count = (b.y_count + (backwards ? 7 : 1)) & 7;

        b.height_internal--;
        // Like the width, the height is stored less one. The wrapped value FFFFh doubles as the
        // idle mark that the status and reset functions test.
        if (b.height_internal == 0xFFFF) {
            if (sysmem) {
                gd5429_set_normal_handlers(gd);
                gd5429_recalc_mapping(gd);
            }
            return;
        }
        if (sysmem)
            return; // the rest of this CPU write is dropped: every source line starts a new one
    }
}

uint8_t gd5429_blt_status(const gd5429_t *gd)
{
    return (gd->blt.height_internal != 0xFFFF && (gd->blt.mode & 4)) ? 0x0B : 0x00;
}

void gd5429_blt_reset(gd5429_t *gd)
{
    if (gd->blt.height_internal == 0xFFFF)
        return;
    gd->blt.height_internal = 0xFFFF;
    gd->blt.half_word = 0;
    gd5429_set_normal_handlers(gd);
    gd5429_recalc_mapping(gd);
}

// The address is not used: data is consumed in the order written, wherever in the window it lands.
void gd5429_blt_write_b(uint32_t, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if ((gd->blt.mode & 0x84) == 0x84)
        gd5429_start_blit(val, 8, gd);
}

void gd5429_blt_write_l(uint32_t, uint32_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    gd->blt.half_word = 0;
    // Expansion tests bit 7 and shifts left within a single byte, so a dword has to be fed as four
    // bytes, lowest first. A line end then drops only the rest of its own byte: with 12-pixel
    // lines, one dword serves two lines.
    if ((gd->blt.mode & 0x84) == 0x84) {
        for (int i = 0; i < 4; i++)
            gd5429_start_blit((val >> (8 * i)) & 0xFF, 8, gd);
    } else {
        // For plain data the whole dword is one feed, and a line end drops what is left of it.
        // Lines of 5 bytes take two dwords each, with three bytes of the second unused.
        gd5429_start_blit(val, 32, gd);
    }
}

void gd5429_blt_write_w(uint32_t addr, uint16_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // Words are joined in pairs, the first as the low half, so that the engine sees whole dwords.
    // The first word draws nothing until its partner arrives; the dword handler then clears the
    // flag.
    if (!gd->blt.half_word) {
        gd->blt.saved_word = val;
        gd->blt.half_word = 1;
        return;
    }
    gd5429_blt_write_l(addr, (uint32_t)gd->blt.saved_word | ((uint32_t)val << 16), p);
}

// ---------------------------------------------------------------------------------------------
// Register page

namespace {

constexpr uint32_t MMIO_BASE = 0xB8000;

// The subtraction is unsigned, so an address below the page wraps to a huge value and one
// comparison checks both ends.
inline bool in_page(uint32_t addr) { return addr - MMIO_BASE < 0x100; }

// Only the GD5434 has 32-bit colours. On the other types bytes 2 and 3 are ignored, and writing
// byte 0 or 1 also clears the upper half.
void set_colour(gd5429_t *gd, uint32_t &col, int n, uint8_t val)
{
    if (gd->type == CL_TYPE_GD5434) {
        col = (col & ~(0xFFu << (8 * n))) | ((uint32_t)val << (8 * n));
    } else if (n == 0) {
        col = (col & 0xFF00) | val;
    } else if (n == 1) {
        col = (col & 0x00FF) | ((uint32_t)val << 8);
    }
}

} // namespace

void gd5429_mmio_reg_write(int offset, uint8_t val, gd5429_t *gd)
{
    gd5429_blt_t &b = gd->blt;
    const bool is5434 = gd->type == CL_TYPE_GD5434;
    const uint32_t addr_mask = is5434 ? 0x3FFFFF : 0x1FFFFF;
    switch (offset) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03: set_colour(gd, b.bg_col, offset, val); break;
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: set_colour(gd, b.fg_col, offset - 4, val); break;
    // The mask follows each byte write, which limits the width to 8192 bytes on the GD5434 and
    // 2048 on the others. FFh written to the high byte of a GD5429 leaves 7 there.
    case 0x08: b.width = (uint16_t)(((b.width & 0xFF00) | val) & (is5434 ? 0x1FFF : 0x7FF)); break;
    case 0x09: b.width = (uint16_t)(((b.width & 0x00FF) | (val << 8)) & (is5434 ? 0x1FFF : 0x7FF)); break;
    case 0x0A: b.height = (uint16_t)((b.height & 0x0300) | val); break;
    case 0x0B: b.height = (uint16_t)((b.height & 0x00FF) | ((val & 3) << 8)); break;
    case 0x0C: b.dst_pitch = (uint16_t)((b.dst_pitch & 0xFF00) | val); break;
    case 0x0D: b.dst_pitch = (uint16_t)((b.dst_pitch & 0x00FF) | (val << 8)); break;
    case 0x0E: b.src_pitch = (uint16_t)((b.src_pitch & 0xFF00) | val); break;
    case 0x0F: b.src_pitch = (uint16_t)((b.src_pitch & 0x00FF) | (val << 8)); break;
    case 0x10: b.dst_addr = (b.dst_addr & 0xFFFF00) | val; break;
    case 0x11: b.dst_addr = (b.dst_addr & 0xFF00FF) | ((uint32_t)val << 8); break;
    // Only the top byte can exceed the address range, so the mask for 4 MB or 2 MB is needed here
    // alone.
    case 0x12: b.dst_addr = ((b.dst_addr & 0x00FFFF) | ((uint32_t)val << 16)) & addr_mask; break;
    case 0x14: b.src_addr = (b.src_addr & 0xFFFF00) | val; break;
    case 0x15: b.src_addr = (b.src_addr & 0xFF00FF) | ((uint32_t)val << 8); break;
    case 0x16: b.src_addr = ((b.src_addr & 0x00FFFF) | ((uint32_t)val << 16)) & addr_mask; break;
    case 0x17: b.mask = val; break;
    case 0x18:
        b.mode = val;
        // Types other than the GD5434 decode one depth bit and so know just 8 and 16 bits. Mode
        // B0h means 32 bits on a GD5434 and 16 bits on a GD5429.
        b.depth = is5434 ? (val >> 4) & 3 : (val >> 4) & 1;
        break;
    case 0x1A: b.rop = val; break;
    case 0x40:
        // Reset comes before start, so a value with both bits set ends the waiting blit and then
        // begins the new one.
        if (val & 4)
            gd5429_blt_reset(gd);
        if (val & 2)
            gd5429_start_blit(0, -1, gd);
        break;
    default: break;
    }
}

void gd5429_mmio_write(uint32_t addr, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if (in_page(addr))
        gd5429_mmio_reg_write((int)(addr - MMIO_BASE), val, gd);
    else if (gd->window_at_b8000)
        gd5429_write(addr, val, gd);
}

void gd5429_mmio_writew(uint32_t addr, uint16_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // Each byte is decoded again on its own. A word at offset FFh therefore puts its second byte
    // outside the page, where it goes to the video window or is dropped.
    if (in_page(addr)) {
        gd5429_mmio_write(addr, (uint8_t)val, p);
        gd5429_mmio_write(addr + 1, (uint8_t)(val >> 8), p);
    } else if (gd->window_at_b8000) {
        gd5429_writew(addr, val, gd);
    }
}

void gd5429_mmio_writel(uint32_t addr, uint32_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if (in_page(addr)) {
        for (int i = 0; i < 4; i++)
            gd5429_mmio_write(addr + (uint32_t)i, (uint8_t)(val >> (8 * i)), p);
    } else if (gd->window_at_b8000) {
        gd5429_writel(addr, val, gd);
    }
}

uint8_t gd5429_mmio_read(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // Of the registers only the status at offset 40h can be read back; the others give FFh.
    if (in_page(addr))
        return (addr - MMIO_BASE == 0x40) ? gd5429_blt_status(gd) : 0xFF;
    if (gd->window_at_b8000)
        return gd5429_read(addr, gd);
    return 0xFF;
}

uint16_t gd5429_mmio_readw(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if (in_page(addr))
        return (uint16_t)(gd5429_mmio_read(addr, p) | (gd5429_mmio_read(addr + 1, p) << 8));
    if (gd->window_at_b8000)
        return gd5429_readw(addr, gd);
    return 0xFFFF;
}

uint32_t gd5429_mmio_readl(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if (in_page(addr)) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)gd5429_mmio_read(addr + (uint32_t)i, p) << (8 * i);
        return v;
    }
    if (gd->window_at_b8000)
        return gd5429_readl(addr, gd);
    return 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------------
// Hardware cursor

void gd5429_hwcursor_draw(svga_t *svga, int displine)
{
    // The large cursor has 64 pixels a line, with 8 bytes of plane 0 followed by 8 of plane 1. The
    // small one has 32 pixels, with 4 bytes a line and plane 1 128 bytes further on.
    const bool big = svga->seq_regs[0x12] & 4;
    const int step = big ? 16 : 4;
    const int groups = big ? 8 : 4;
    const uint32_t plane1 = big ? 8 : 128;
    svga_hwcursor_t &c = svga->hwcursor_latch;

    // A field shows every second cursor line. The odd field skips a line before drawing and the
    // even field after it, so both move two lines per call.
    if (svga->interlaced && svga->hwcursor_odd)
        c.addr += step;

    uint32_t *line = nullptr;
    if (buffer32 && displine >= 0 && displine < buffer32->h)
        line = buffer32->line[displine];
    const int width = buffer32 ? buffer32->w : 0;

    // Drawing starts xoff pixels to the left of the cursor position, and the pixels before c.x are
    // passed over in the loop. This cuts off the left part of the shape without changing the
    // address steps.
    int x = c.x - c.xoff;
    for (int g = 0; g < groups; g++) {
        uint8_t d0 = svga->vram[(uint32_t)c.addr & svga->vram_wrap];
        uint8_t d1 = svga->vram[((uint32_t)c.addr + plane1) & svga->vram_wrap];
        for (int i = 0; i < 8; i++, x++, d0 <<= 1, d1 <<= 1) {
            if (x < c.x || !line || x + 32 < 0 || x + 32 >= width)
                continue;
            uint32_t &px = line[x + 32];
            // Plane 1 set makes the pixel solid, black or white by plane 0. With plane 1 clear,
            // plane 0 inverts the picture below, and two zero bits leave it alone.
            if (d1 & 0x80) {
                px = 0;
                if (d0 & 0x80)
                    px ^= 0xFFFFFF;
            } else if (d0 & 0x80) {
                px ^= 0xFFFFFF;
            }
        }
        c.addr++;
    }
    // The loop advanced over plane 0 only, so the 8 bytes of plane 1 are still to be passed.
    if (big)
        c.addr += 8;

    if (svga->interlaced && !svga->hwcursor_odd)
        c.addr += step;
}
