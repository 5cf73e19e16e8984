// VGA core: the standard registers, the timing derived from them and the CPU's way into the
// planar video memory (four planes interleaved: plane p of plane address a is byte 4a + p).
#include "video/vid_svga.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

// Keeps the VGA register state, derives frame geometry, line timing and the line renderer from it,
// and turns CPU accesses into plane bytes. Port writes store the raw registers beside decoded
// copies such as map_mask, write_mode and fast_path, which the memory handlers consult.
// svga_recalctimings has to follow a change in the registers it reads, and the chip's hook can
// then adjust its results. Memory writes mark changed_pages, while redraw_count asks for redrawing
// regardless of those marks. svga_init must run first, since it allocates the memory and fills the
// rotate table.
svga_t *svga_pri;
// Entry [r][v] is v rotated right by r bits, so [1][01h] is 80h. The table is shared by all
// instances and filled in svga_init.
uint8_t svga_rotate[8][256];

namespace {

// Takes the access cost from the cycles the CPU has left, so video memory slows the guest down.
// The count n is in bytes, not accesses.
inline void charge_read(int cost, int n)
{
    egareads += n;
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}

inline void charge_write(int cost, int n)
{
    egawrites += n;
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}

inline void mark_page(svga_t *svga, uint32_t b)
{
    svga_mark_page(svga->changed_pages, b);
}

// Caches whether word and dword accesses may use read_direct and write_direct. Those apply no bit
// mask, logical function or set/reset, so the registers must hold the neutral values FFh, 0 and 0,
// and the layout must be packed or plain. Code that changes one of these inputs has to call this
// again.
inline void update_fast_path(svga_t *svga)
{
    svga->fast_path = svga->gc_regs[8] == 0xFF && !(svga->gc_regs[3] & 0x18) && !svga->gc_regs[1] &&
                      ((svga->chain4 && svga->chain4_packed) || svga->plain_fb);
}

inline uint32_t palette_entry(const svga_t *svga, const svga_dac_entry_t &e)
{
    // Type 1 uses the components as full 8-bit values. Otherwise they are 6-bit and move up by
    // two, so 3Fh becomes FCh.
    if (svga->ramdac_type == 1)
        return ((uint32_t)e.r << 16) | ((uint32_t)e.g << 8) | e.b;
    return ((uint32_t)(e.r & 0x3F) << 18) | ((uint32_t)(e.g & 0x3F) << 10) | ((uint32_t)(e.b & 0x3F) << 2);
}

void rebuild_ega_palette(svga_t *svga)
{
    for (int i = 0; i < 16; i++) {
        // With bit 7 of attribute register 10h set, the colour select register supplies bits 7-4,
        // otherwise just bits 7-6. A palette value of 2Ah with colour select 05h gives 5Ah in the
        // first case and 6Ah in the second.
        if (svga->attr_regs[0x10] & 0x80)
            svga->ega_palette[i] = (uint8_t)((svga->attr_regs[i] & 0x0F) | ((svga->attr_regs[0x14] & 0x0F) << 4));
        else
            svga->ega_palette[i] = (uint8_t)((svga->attr_regs[i] & 0x3F) | ((svga->attr_regs[0x14] & 0x0C) << 4));
    }
}

// GR6 bits 3-2: where the legacy window sits.
void place_window(svga_t *svga, uint8_t gr6, bool set_mask)
{
    static constexpr struct {
        uint32_t base, size, mask;
    } maps[4] = {{0xA0000, 0x20000, 0xFFFF}, {0xA0000, 0x10000, 0xFFFF}, {0xB0000, 0x8000, 0x7FFF}, {0xB8000, 0x8000, 0x7FFF}};
    // A GR6 of 05h has 1 in bits 3-2 and selects 64 KB at A0000h. The 128 KB window of entry 0
    // keeps a 64 KB mask, so its upper half reaches the same offsets as its lower half.
    const auto &m = maps[(gr6 >> 2) & 3];
    mem_mapping_set_addr(&svga->window_mapping, m.base, m.size);
    if (set_mask)
        svga->window_mask = m.mask;
}

// Bits outside mask keep the latch value in all four functions. AND needs ones there to be
// neutral, hence the OR with ~mask; OR and XOR need zeros. With AND, src F0h, mask 3Ch and latch
// AAh give F3h & AAh = A2h.
inline uint8_t combine(int func, uint8_t src, uint8_t mask, uint8_t latch)
{
    switch (func) {
    case 0: return (uint8_t)((src & mask) | (latch & ~mask));
    case 1: return (uint8_t)((src | ~mask) & latch);
    case 2: return (uint8_t)((src & mask) | latch);
    default: return (uint8_t)((src & mask) ^ latch);
    }
}

// Standard chain-4 layout as a byte offset in the interleaved memory. Address bits 15-2 move up by
// two, bits 17-16 fill the gap at bits 3-2, and the callers use bits 1-0 as the plane number. For
// example, 10004h becomes 10h + 4h = 14h.
inline uint32_t chain4_addr(uint32_t a) { return (a & 0xFFFC0000u) | ((a >> 14) & 0x0C) | ((a & 0xFFFC) << 2); }

// One CPU byte write at offset a (window mask and bank already applied for the legacy window).
void write_common(svga_t *svga, uint32_t a, uint8_t val)
{
    charge_write(video_timing_write_b, 1);
    // GR6 bit 0 clear means text mode, where the written byte may belong to a font and change
    // characters in many places. Page marks cannot express that, so a redraw is requested.
    if (!(svga->gc_regs[6] & 1))
        svga->redraw_count = 2;

    // The branches below reduce the layouts to one form: b is the byte offset of a group of four
    // plane bytes, and planes has a bit for each byte of it to be written.
    uint32_t b;
    unsigned planes;
    if ((svga->chain4 && svga->chain4_packed) || svga->plain_fb) {
        // The plane byte is the address itself here and the map mask has no say: a = 5 gives group
        // 4 and plane 1, which is byte 5.
        b = a & ~3u;
        planes = 1u << (a & 3);
    } else if (svga->chain4) {
        b = chain4_addr(a);
        planes = 1u << (a & 3);
    } else if (svga->odd_even_write) {
        // An even address and the odd one after it share a group, and address bit 0 moves the
        // plane choice from 0 and 2 to 1 and 3. With map mask 3, offset 0 writes plane 0 and
        // offset 1 writes plane 1 of group 0, the character and its attribute.
        b = (a << 2) & ~7u;
        planes = (unsigned)(svga->map_mask & 5) << (a & 1);
    } else {
        b = a << 2;
        planes = svga->map_mask;
    }
    // The limit is tested before vram_wrap is applied; otherwise a write past the installed memory
    // would land at its start instead of being dropped.
    if ((b & svga->decode_mask) >= svga->vram_limit)
        return;
    b &= svga->decode_mask & svga->vram_wrap;
    mark_page(svga, b);
    uint8_t *dst = &svga->vram[b & ~3u];

    const uint8_t *gc = svga->gc_regs;
    const int func = (gc[3] >> 3) & 3;
    switch (svga->write_mode & 3) {
    case 0: {
        uint8_t v = svga_rotate[gc[3] & 7][val];
        // With the replace function and a full bit mask the latches drop out of the result, so the
        // rotated value can be stored without combining.
        if (func == 0 && gc[8] == 0xFF && (!gc[1] || svga->ignore_set_reset)) {
            for (int i = 0; i < 4; i++)
                if (planes & (1u << i))
                    vram_store8(dst + i, v);
            return;
        }
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i)) {
                // A plane enabled in GR1 ignores the CPU data and takes its GR0 bit, widened to
                // FFh or 00h.
                uint8_t src = (gc[1] & (1 << i)) ? ((gc[0] & (1 << i)) ? 0xFF : 0x00) : v;
                vram_store8(dst + i, combine(func, src, gc[8], svga->latch[i]));
            }
        break;
    }
    // Write mode 1 ignores the CPU value and copies the latches, so one read and one write move up
    // to four plane bytes.
    case 1:
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                vram_store8(dst + i, svga->latch[i]);
        break;
    // Write mode 2 treats the low four bits of the value as a colour: bit i fills plane i for the
    // pixels that GR8 lets through.
    case 2:
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                vram_store8(dst + i, combine(func, (val & (1 << i)) ? 0xFF : 0x00, gc[8], svga->latch[i]));
        break;
    case 3: {
        // Write mode 3 uses the CPU data as a mask and takes the colour from GR0, without asking
        // GR1. Unrotated data F0h with a GR8 of 3Ch changes the pixels in 30h.
        uint8_t mask = svga_rotate[gc[3] & 7][val] & gc[8];
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                vram_store8(dst + i, combine(func, (gc[0] & (1 << i)) ? 0xFF : 0x00, mask, svga->latch[i]));
        break;
    }
    }
}

inline void load_latches(svga_t *svga, uint32_t b)
{
    // Rounding down to a multiple of four puts plane p into latch[p], whichever plane the CPU
    // asked for. The memcpy keeps the bytes in memory order.
    const uint8_t *src = &svga->vram[b & svga->vram_wrap & ~3u];
    const uint32_t v = vram_load32(src);
    memcpy(svga->latch, &v, 4);
}

uint8_t read_common(svga_t *svga, uint32_t a, bool linear)
{
    charge_read(video_timing_read_b, 1);
    if ((svga->chain4 && svga->chain4_packed) || svga->plain_fb) {
        if ((a & svga->decode_mask) >= svga->vram_limit)
            return 0xFF;
        uint32_t b = a & svga->decode_mask & svga->vram_wrap;
        // A linear read of packed memory leaves the latches as they were; a byte read through the
        // window reloads them.
        if (!linear)
            load_latches(svga, b);
        return vram_load8(&svga->vram[b]);
    }

    uint32_t d, latch_addr;
    int plane;
    if (svga->chain4) {
        d = chain4_addr(a);
        latch_addr = linear ? ((a << 2) & svga->decode_mask) : d;
        plane = a & 3;
    } else {
        latch_addr = (a << 2) & svga->decode_mask;
        d = a << 2;
        if (svga->odd_even_read) {
            // Address bit 0 replaces the low bit of the read plane, so bit 2 of the byte offset is
            // dropped to bring the pair into one group. Offset 3 reads group 8, plane 1 or 3.
            d &= ~4u;
            plane = (int)(a & 1) | (svga->read_plane & 2);
        } else {
            plane = svga->read_plane & 3;
        }
    }
    // The latches are refilled before the data address is checked and in both read modes, because
    // later writes and the colour compare below use them. Past the installed memory they become
    // FFh.
    if (latch_addr < svga->vram_limit)
        load_latches(svga, latch_addr);
    else
        memset(svga->latch, 0xFF, 4);
    if ((d & svga->decode_mask) >= svga->vram_limit)
        return 0xFF;

    // Read mode 1 returns a 1 for a pixel whose planes match colour_compare. A set bit in
    // colour_dont_care makes that plane take part, so with the register at 0 the result is FFh.
    if (svga->read_mode) {
        uint8_t temp = 0;
        for (int i = 0; i < 4; i++)
            if (svga->colour_dont_care & (1 << i))
                temp |= svga->latch[i] ^ ((svga->colour_compare & (1 << i)) ? 0xFF : 0x00);
        return (uint8_t)~temp;
    }
    return vram_load8(&svga->vram[((d & svga->decode_mask & svga->vram_wrap) & ~3u) | (uint32_t)plane]);
}

// Direct 16/32-bit accesses of the packed modes; each byte wraps inside video memory.
template <int N> void write_direct(svga_t *svga, uint32_t b, uint32_t val)
{
    b &= svga->decode_mask;
    if (b >= svga->vram_limit)
        return;
    const uint32_t wrap = svga->vram_wrap;
    b &= wrap;
    mark_page(svga, b);
    // An access that runs over the end of memory is split into bytes. With a wrap of FFFFFh, a
    // dword at FFFFEh goes to FFFFEh, FFFFFh, 0 and 1, and the page at the start has to be marked
    // as well.
    if (b + (N - 1) <= wrap) {
        if (N == 2)
            vram_store16(&svga->vram[b], (uint16_t)val);
        else
            vram_store32(&svga->vram[b], val);
    } else {
        for (int i = 0; i < N; i++)
            vram_store8(&svga->vram[(b + (uint32_t)i) & wrap], (uint8_t)(val >> (8 * i)));
        mark_page(svga, (b + N - 1) & wrap);
    }
}

template <int N> uint32_t read_direct(svga_t *svga, uint32_t b)
{
    b &= svga->decode_mask;
    // Past the installed memory the bus reads as ones at the width of the access, as in the byte
    // path.
    if (b >= svga->vram_limit)
        return N == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t wrap = svga->vram_wrap;
    b &= wrap;
    uint32_t v = 0;
    if (b + (N - 1) <= wrap) {
        v = N == 2 ? vram_load16(&svga->vram[b]) : vram_load32(&svga->vram[b]);
    } else {
        for (int i = 0; i < N; i++)
            v |= (uint32_t)vram_load8(&svga->vram[(b + (uint32_t)i) & wrap]) << (8 * i);
    }
    return v;
}

} // namespace

// Puts the mapping and window_mask back to what the stored GR6 asks for, after the window has been
// placed differently.
void svga_place_window(svga_t *svga) { place_window(svga, svga->gc_regs[6], true); }

// ---------------------------------------------------------------------------------------------
// Set-up

int svga_init(svga_t *svga, void *p, int memsize, void (*recalctimings_ex)(svga_t *svga),
              uint8_t (*video_in)(uint16_t port, void *p),
              void (*video_out)(uint16_t port, uint8_t val, void *p),
              void (*hwcursor_draw)(svga_t *svga, int displine),
              void (*overlay_draw)(svga_t *svga, int displine))
{
    // Fields not assigned below, such as chain4 and the two banks, keep the caller's values, so
    // the structure has to arrive zeroed.
    svga->priv = p;
    for (int r = 0; r < 8; r++)
        for (int v = 0; v < 256; v++)
            svga_rotate[r][v] = (uint8_t)((v >> r) | (v << (8 - r)));

    svga->read_mode = 0;
    svga->crtc_regs[0] = 63;
    svga->crtc_regs[6] = 255;
    // Gives the line timer a usable period until svga_recalctimings has worked out a real one.
    svga->display_on_time = svga->display_off_time = (uint64_t)1000 << 32;
    svga->bpp = 8;

    // The slack lies beyond vram_limit and vram_wrap, so the access handlers here do not reach it.
    svga->vram = static_cast<uint8_t *>(calloc(1, (size_t)memsize + SVGA_VRAM_SLACK));
    svga->changed_pages = static_cast<uint8_t *>(calloc(1, SVGA_CHANGED_PAGES));
    svga->vram_limit = (uint32_t)memsize;
    // memsize has to be a power of two, since memsize - 1 serves as an address mask: 1 MB gives
    // FFFFFh.
    svga->display_mask = svga->vram_wrap = (uint32_t)memsize - 1;
    // Addresses repeat at 8 MB, not at the memory size. With 1 MB fitted, 100000h is rejected by
    // the limit test, while 800000h comes back to 0.
    svga->decode_mask = 0x7FFFFF;
    svga->window_mask = 0xFFFF;

    svga->recalctimings_ex = recalctimings_ex;
    svga->video_in = video_in;
    svga->video_out = video_out;
    svga->hwcursor_draw = hwcursor_draw;
    svga->overlay_draw = overlay_draw;
    svga->hwcursor.ysize = 64;
    svga->ksc_ascii_font = 0;

    svga->render = svga_render_blank;
    svga->remap_addr = address_remap_func_0;
    svga->first_line = svga->first_drawn_line = 2000;
    svga->char_width = 9;

    mem_mapping_add(&svga->window_mapping, 0xA0000, 0x20000, svga_read, svga_readw, svga_readl, svga_write,
                    svga_writew, svga_writel, nullptr, MEM_MAPPING_EXTERNAL, svga);
    timer_add(&svga->line_timer, svga_poll, svga, 1);

    // The adapter initialised last becomes the primary one.
    svga_pri = svga;
    svga->ramdac_type = 0;
    return 0;
}

void svga_close(svga_t *svga)
{
    // The timer and the mapping go first, because their callbacks work on the memory that is freed
    // below.
    timer_disable(&svga->line_timer);
    mem_mapping_remove(&svga->window_mapping);
    free(svga->changed_pages);
    free(svga->vram);
    svga->changed_pages = nullptr;
    svga->vram = nullptr;
    // Another adapter may have become primary since, and its pointer must survive.
    if (svga_pri == svga)
        svga_pri = nullptr;
}

svga_t *svga_get_pri() { return svga_pri; }

void svga_set_override(svga_t *svga, int val)
{
    // When the override ends, unchanged pages may still need drawing, and their marks would not
    // show that.
    if (!val && svga->override)
        svga->redraw_count = changeframecount;
    svga->override = val;
}

void svga_set_ramdac_type(svga_t *svga, int type)
{
    if (type == svga->ramdac_type)
        return;
    // The new type must be stored before the loop, because palette_entry reads it. dac_palette
    // holds the values as written, so the conversion works in both directions.
    svga->ramdac_type = type;
    for (int i = 0; i < 256; i++)
        svga->palette_lookup[i] = palette_entry(svga, svga->dac_palette[i]);
}

// ---------------------------------------------------------------------------------------------
// Ports

void svga_out(uint16_t port, uint8_t val, svga_t *svga)
{
    switch (port) {
    case 0x3C0:
        // Port 3C0h takes an index and a data byte in turn, and a read of 3DAh returns it to the
        // index phase. Bit 5 of the index byte switches the video on; svga_recalctimings selects
        // the blank renderer while it is clear.
        if (!svga->attr_flipflop) {
            svga->attr_index = val & 0x1F;
            if ((val & 0x20) != svga->attr_video_on) {
                svga->redraw_count = 3;
                svga->attr_video_on = val & 0x20;
                svga_recalctimings(svga);
            }
        } else {
            const int idx = svga->attr_index & 0x1F;
            if (idx == 0x13 && val != svga->attr_regs[0x13])
                svga->redraw_count = changeframecount;
            // The register is stored before the calls below, since both the palette rebuild and
            // svga_recalctimings read it back.
            svga->attr_regs[idx] = val;
            if (idx < 16)
                svga->redraw_count = changeframecount;
            if (idx < 16 || idx == 0x10 || idx == 0x14)
                rebuild_ega_palette(svga);
            if (idx == 0x10)
                svga_recalctimings(svga);
            if (idx == 0x12) {
                if ((val & 0x0F) != svga->plane_enable)
                    svga->redraw_count = changeframecount;
                svga->plane_enable = val & 0x0F;
            }
        }
        svga->attr_flipflop ^= 1;
        break;
    case 0x3C2:
        svga->misc_out = val;
        svga->clock_select = val & 4;
        if (svga->video_in || svga->video_out) {
            // Misc output bit 0 clear opens the monochrome port range at 3A0h-3BFh. The handlers
            // are removed first in either case, so that repeated writes do not register them
            // twice.
            io_removehandler(0x3A0, 0x20, svga->video_in, nullptr, nullptr, svga->video_out, nullptr, nullptr,
                             svga->priv);
            if (!(val & 1))
                io_sethandler(0x3A0, 0x20, svga->video_in, nullptr, nullptr, svga->video_out, nullptr, nullptr,
                              svga->priv);
        }
        svga_recalctimings(svga);
        break;
    case 0x3C4:
        svga->seq_index = val;
        break;
    case 0x3C5: {
        // Higher indexes would alias onto the standard registers through the mask below, so such
        // writes are dropped.
        if (svga->seq_index > 15)
            break;
        const int i = svga->seq_index & 15;
        const uint8_t old = svga->seq_regs[i];
        svga->seq_regs[i] = val;
        if (i == 1 && old != val)
            svga_recalctimings(svga);
        switch (i) {
        case 1:
            if (!(val & 0x20) && svga->screen_off)
                svga->redraw_count = 3;
            // screen_off must be current before the recalculation, which selects the renderer from
            // it.
            svga->screen_off = val & 0x20;
            svga_recalctimings(svga);
            break;
        case 2:
            svga->map_mask = val & 0x0F;
            break;
        case 3:
            // The font lies in plane 2, hence the + 2 in interleaved memory, where 10000h bytes
            // are 16 KB per plane. A value of 05h puts both fonts at 10002h: bits 1-0 give 1 for
            // font A and bits 3-2 give 1 for font B.
            svga->font_a_base = ((uint32_t)(val & 3) << 16) + ((val & 0x10) ? 0x8000 : 0) + 2;
            svga->font_b_base = ((uint32_t)(val & 0x0C) << 14) + ((val & 0x20) ? 0x8000 : 0) + 2;
            break;
        case 4:
            // Bit 2 is inverted, as a set bit turns odd/even addressing off. chain4 is an input of
            // the fast path, so that is worked out again.
            svga->odd_even_write = !(val & 4);
            svga->chain4 = val & 8;
            update_fast_path(svga);
            break;
        default:
            break;
        }
        break;
    }
    case 0x3C6:
        svga->dac_mask = val;
        break;
    case 0x3C7:
        svga->dac_read_index = val;
        // Starting at phase 0 discards a half-finished colour, so the next component is red again.
        svga->dac_phase = 0;
        break;
    case 0x3C8:
        svga->dac_write_index = val;
        svga->dac_read_index = (val - 1) & 0xFF;
        svga->dac_phase = 0;
        break;
    case 0x3C9:
        svga->dac_status = 0;
        svga->redraw_count = changeframecount;
        // Red and green are held back until blue arrives; an incomplete triple leaves the palette
        // entry as it was. After entry 255 the write index wraps to 0.
        switch (svga->dac_phase) {
        case 0:
            svga->dac_red = val;
            svga->dac_phase = 1;
            break;
        case 1:
            svga->dac_green = val;
            svga->dac_phase = 2;
            break;
        default: {
            const int idx = svga->dac_write_index & 0xFF;
            svga->dac_palette[idx] = {(uint8_t)svga->dac_red, (uint8_t)svga->dac_green, val};
            svga->palette_lookup[idx] = palette_entry(svga, svga->dac_palette[idx]);
            svga->dac_phase = 0;
            svga->dac_write_index = (idx + 1) & 0xFF;
            break;
        }
        }
        break;
    case 0x3CE:
        svga->gc_index = val;
        break;
    case 0x3CF: {
        const int i = svga->gc_index & 15;
        const uint8_t old = svga->gc_regs[i];
        switch (i) {
        case 2:
            svga->colour_compare = val;
            break;
        case 4:
            svga->read_plane = val & 3;
            break;
        case 5:
            svga->write_mode = val & 3;
            svga->read_mode = val & 8;
            svga->odd_even_read = val & 0x10;
            break;
        case 6:
            // gc_regs still holds the old GR6 at this point, so the new value is passed in
            // directly.
            if ((old ^ val) & 0x0C)
                place_window(svga, val, true);
            break;
        case 7:
            svga->colour_dont_care = val;
            break;
        default:
            break;
        }
        svga->gc_regs[i] = val;
        update_fast_path(svga);
        // GR6 bit 0 decides between text and graphics and GR5 bits 6-5 select the pixel format, so
        // the renderer has to be chosen again. The register is already stored by now, as the
        // recalculation needs.
        if ((i == 6 && ((old ^ val) & 1)) || (i == 5 && ((old ^ val) & 0x70)))
            svga_recalctimings(svga);
        break;
    }
    default:
        break;
    }
}

uint8_t svga_in(uint16_t port, svga_t *svga)
{
    switch (port) {
    case 0x3C0:
        return (uint8_t)((svga->attr_index & 0x1F) | svga->attr_video_on);
    case 0x3C1:
        return svga->attr_regs[svga->attr_index & 0x1F];
    case 0x3C2: {
        const svga_dac_entry_t &e = svga->dac_palette[0];
        // Imitates the sense comparator that programs use to detect a monitor: palette entry 0 at
        // 20, 20, 20 sums to 60 and sets bit 4, while 30, 30, 30 gives 90 and clears it.
        return (e.r + e.g + e.b) < 80 ? 0x10 : 0x00;
    }
    case 0x3C4:
        return (uint8_t)svga->seq_index;
    case 0x3C5:
        return svga->seq_regs[svga->seq_index & 15];
    case 0x3C6:
        return svga->dac_mask;
    case 0x3C7:
        return svga->dac_status;
    case 0x3C8:
        return (uint8_t)svga->dac_write_index;
    case 0x3C9: {
        svga->dac_status = 3;
        const svga_dac_entry_t &e = svga->dac_palette[svga->dac_read_index & 0xFF];
        uint8_t v;
        switch (svga->dac_phase) {
        case 0:
            v = e.r;
            svga->dac_phase = 1;
            break;
        case 1:
            v = e.g;
            svga->dac_phase = 2;
            break;
        default:
            v = e.b;
            svga->dac_phase = 0;
            svga->dac_read_index = (svga->dac_read_index + 1) & 0xFF;
            break;
        }
        // The 6-bit DAC drops the top two bits on reading, although dac_palette keeps the byte as
        // written.
        return svga->ramdac_type == 1 ? v : (uint8_t)(v & 0x3F);
    }
    case 0x3CC:
        return svga->misc_out;
    case 0x3CE:
        return (uint8_t)svga->gc_index;
    case 0x3CF:
        return svga->gc_regs[svga->gc_index & 15];
    case 0x3DA:
        // The read puts port 3C0h back to expecting an index. Bits 5-4 flip on successive reads
        // while bit 0 is clear, so a program that waits for them to change gets on.
        svga->attr_flipflop = 0;
        if (!(svga->input_status & 1))
            svga->input_status ^= 0x30;
        else
            svga->input_status &= ~0x30;
        return svga->input_status;
    default:
        return 0xFF;
    }
}

// ---------------------------------------------------------------------------------------------
// Timing

void svga_recalctimings(svga_t *svga)
{
    const uint8_t *cr = svga->crtc_regs;
    const double prev_clock = svga->dot_clock;

    // The vertical values are ten bits wide, with the upper bits spread over CR7 and CR9. CR6 =
    // BFh and CR7 = 1Fh give 1BFh + 2 = 449 lines; CR12 = 8Fh then gives 18Fh + 1 = 400 displayed
    // lines.
    svga->total_lines = (cr[6] | ((cr[7] & 1) << 8) | ((cr[7] & 0x20) << 4)) + 2;
    svga->display_end_line = (cr[0x12] | ((cr[7] & 2) << 7) | ((cr[7] & 0x40) << 3)) + 1;
    svga->vsync_line = (cr[0x10] | ((cr[7] & 4) << 6) | ((cr[7] & 0x80) << 2)) + 1;
    svga->split_line = (cr[0x18] | ((cr[7] & 0x10) << 4) | ((cr[9] & 0x40) << 3)) + 1;
    svga->blank_start_line = (cr[0x15] | ((cr[7] & 8) << 5) | ((cr[9] & 0x20) << 4)) + 1;

    svga->display_width = svga->display_chars = cr[1] + 1;
    svga->char_total = cr[0] + 6;
    svga->row_offset = cr[0x13];

    svga->dot_clock = (double)(svga->clock_select ? VGACONST2 : VGACONST1);

    svga->pixel_double = svga->attr_regs[0x10] & 0x40;
    svga->interlaced = 0;
    // CR8 bits 6-5 shift the start by a further 0 to 3.
    svga->start_address = ((cr[0x0C] << 8) | cr[0x0D]) + ((cr[8] & 0x60) >> 5);
    svga->cursor_adjust = 0;
    svga->max_scanline = cr[9] & 0x1F;
    svga->scan_double = cr[9] & 0x80;

    // Blank stays selected when the screen or the attribute video is off, or when bpp has a value
    // not listed below.
    svga->render = svga_render_blank;
    const uint8_t sr1 = svga->seq_regs[1];
    if (!svga->screen_off && svga->attr_video_on) {
        if ((svga->attr_regs[0x10] | svga->gc_regs[6]) & 1) {
            svga->display_width = svga->display_width_base = (cr[1] + 1) * ((sr1 & 8) ? 16 : 8);
            // GR5 bits 6-5 choose the format: 2 and 3 use the depth in bpp, 1 the 2 bpp renderers
            // and 0 the 4 bpp ones.
            switch ((svga->gc_regs[5] >> 5) & 3) {
            case 2:
            case 3: {
                const bool low = svga->pixel_double;
                switch (svga->bpp) {
                case 8: svga->render = low ? svga_render_8bpp_lowres : svga_render_8bpp_highres; break;
                case 15: svga->render = low ? svga_render_15bpp_lowres : svga_render_15bpp_highres; break;
                case 16: svga->render = low ? svga_render_16bpp_lowres : svga_render_16bpp_highres; break;
                case 24: svga->render = low ? svga_render_24bpp_lowres : svga_render_24bpp_highres; break;
                case 32: svga->render = low ? svga_render_32bpp_lowres : svga_render_32bpp_highres; break;
                default: break;
                }
                break;
            }
            case 1:
                svga->render = (sr1 & 8) ? svga_render_2bpp_lowres : svga_render_2bpp_highres;
                break;
            default:
                svga->render = (sr1 & 8) ? svga_render_4bpp_lowres : svga_render_4bpp_highres;
                break;
            }
        } else {
            if (sr1 & 8) {
                svga->render = svga_render_text_40;
                svga->display_width = (cr[1] + 1) * ((sr1 & 1) ? 16 : 18);
            } else {
                // SR1 bit 0 selects 8-dot instead of 9-dot characters: 80 columns are 640 or 720
                // pixels wide. SR1 bit 3 doubles the width in the branch above.
                svga->render = svga_render_text_80;
                svga->display_width = (cr[1] + 1) * ((sr1 & 1) ? 8 : 9);
            }
            svga->display_width_base = svga->display_width;
        }
    }
    svga->char_width = (sr1 & 1) ? 8 : 9;

    // The hook runs after the standard values so that it can replace them, and before the blanking
    // limit and the time conversion so that these use its results.
    if (svga->recalctimings_ex)
        svga->recalctimings_ex(svga);

    if (svga->blank_start_line < svga->display_end_line)
        svga->display_end_line = svga->blank_start_line;

    if (!std::isfinite(svga->dot_clock) || svga->dot_clock <= 0.0) {
        // A clock the guest cannot have meant: the line keeps its previous timing.
        pclog_limited("SVGA: dot clock %f ignored, line timing kept\n", svga->dot_clock);
        if (std::isfinite(prev_clock) && prev_clock > 0.0)
            svga->dot_clock = prev_clock;
    } else {
        // dot_clock serves as the duration of a dot, not a frequency, so k is the time of one
        // character. With SR1 bit 3 set a dot lasts twice as long. A line of 80 displayed
        // characters out of 100 splits into 80k on and 20k off.
        const double k = svga->char_width * svga->dot_clock;
        double d = svga->display_chars, t = svga->char_total;
        if (sr1 & 8) {
            d *= 2;
            t *= 2;
        }
        auto ticks = [](double v) -> uint64_t {
            // The negated test also catches NaN and a negative off time, which arises when more
            // characters are displayed than the line has. The upper bound keeps the cast within 64
            // bits.
            if (!(v >= (double)TIMER_USEC))
                return TIMER_USEC;
            if (v >= 0x1p62)
                return (uint64_t)1 << 62;
            return (uint64_t)v;
        };
        svga->display_on_time = ticks(d * k);
        svga->display_off_time = ticks((t - d) * k);
    }

    // Done after the hook, which may have changed fields that the fast path depends on.
    update_fast_path(svga);
    svga_recalc_remap_func(svga);
}

// ---------------------------------------------------------------------------------------------
// Video memory

uint8_t svga_read(uint32_t addr, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    // The bank is added after masking, so it can reach beyond the window size. With the B8000h
    // window and bank 0, B8123h becomes offset 123h.
    return read_common(svga, (addr & svga->window_mask) + svga->read_bank, false);
}

uint8_t svga_read_linear(uint32_t addr, void *p) { return read_common(static_cast<svga_t *>(p), addr, true); }

void svga_write(uint32_t addr, uint8_t val, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    write_common(svga, (addr & svga->window_mask) + svga->write_bank, val);
}

void svga_write_linear(uint32_t addr, uint8_t val, void *p) { write_common(static_cast<svga_t *>(p), addr, val); }

uint16_t svga_readw(uint32_t addr, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    // Outside the fast path the bytes go one by one, lower address first, so that latches, planes
    // and read modes apply to each. The latches end up with the group of the last byte.
    if (!svga->fast_path)
        return (uint16_t)(svga_read(addr, p) | (svga_read(addr + 1, p) << 8));
    charge_read(video_timing_read_w, 2);
    return (uint16_t)read_direct<2>(svga, (addr & svga->window_mask) + svga->read_bank);
}

uint32_t svga_readl(uint32_t addr, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    if (!svga->fast_path)
        return (uint32_t)svga_read(addr, p) | ((uint32_t)svga_read(addr + 1, p) << 8) |
               ((uint32_t)svga_read(addr + 2, p) << 16) | ((uint32_t)svga_read(addr + 3, p) << 24);
    // Charged as a single dword access rather than four byte accesses, so the chosen path also
    // affects guest speed.
    charge_read(video_timing_read_l, 4);
    return read_direct<4>(svga, (addr & svga->window_mask) + svga->read_bank);
}

void svga_writew(uint32_t addr, uint16_t val, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    // Split low byte first, since the latches, masks and write modes work on single bytes.
    if (!svga->fast_path) {
        svga_write(addr, (uint8_t)val, p);
        svga_write(addr + 1, (uint8_t)(val >> 8), p);
        return;
    }
    charge_write(video_timing_write_w, 2);
    write_direct<2>(svga, (addr & svga->window_mask) + svga->write_bank, val);
}

void svga_writel(uint32_t addr, uint32_t val, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    if (!svga->fast_path) {
        for (int i = 0; i < 4; i++)
            svga_write(addr + (uint32_t)i, (uint8_t)(val >> (8 * i)), p);
        return;
    }
    charge_write(video_timing_write_l, 4);
    write_direct<4>(svga, (addr & svga->window_mask) + svga->write_bank, val);
}

uint16_t svga_readw_linear(uint32_t addr, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    // As in the window version, but addr is already an offset into video memory, without window
    // mask or bank.
    if (!svga->fast_path)
        return (uint16_t)(svga_read_linear(addr, p) | (svga_read_linear(addr + 1, p) << 8));
    charge_read(video_timing_read_w, 2);
    return (uint16_t)read_direct<2>(svga, addr);
}

uint32_t svga_readl_linear(uint32_t addr, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    if (!svga->fast_path)
        return (uint32_t)svga_read_linear(addr, p) | ((uint32_t)svga_read_linear(addr + 1, p) << 8) |
               ((uint32_t)svga_read_linear(addr + 2, p) << 16) | ((uint32_t)svga_read_linear(addr + 3, p) << 24);
    charge_read(video_timing_read_l, 4);
    return read_direct<4>(svga, addr);
}

void svga_writew_linear(uint32_t addr, uint16_t val, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    if (!svga->fast_path) {
        svga_write_linear(addr, (uint8_t)val, p);
        svga_write_linear(addr + 1, (uint8_t)(val >> 8), p);
        return;
    }
    charge_write(video_timing_write_w, 2);
    write_direct<2>(svga, addr, val);
}

void svga_writel_linear(uint32_t addr, uint32_t val, void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    // The four bytes are charged separately here, while the direct path below is charged once.
    if (!svga->fast_path) {
        for (int i = 0; i < 4; i++)
            svga_write_linear(addr + (uint32_t)i, (uint8_t)(val >> (8 * i)), p);
        return;
    }
    charge_write(video_timing_write_l, 4);
    write_direct<4>(svga, addr, val);
}

// ---------------------------------------------------------------------------------------------
// Status and save states

void svga_add_status_info(char *s, int max_len, svga_t *svga)
{
    char temp[128];
    auto add = [&](const char *line) {
        size_t have = strlen(s);
        // max_len covers the whole buffer with its terminator, not the space left. With max_len
        // 256 and 200 characters present, at most 55 are added and a longer line is cut. s must
        // already hold a terminated string.
        if (max_len > 0 && have < (size_t)max_len - 1)
            strncat(s, line, (size_t)max_len - 1 - have);
    };
    add(svga->chain4 ? "SVGA chained (possibly mode 13h)\n" : "SVGA unchained (possibly mode-X)\n");
    if (svga->res_bpp)
        snprintf(temp, sizeof(temp), "SVGA colour depth : %i bpp\n", svga->res_bpp);
    else
        snprintf(temp, sizeof(temp), "SVGA in text mode\n");
    add(temp);
    snprintf(temp, sizeof(temp), "SVGA resolution : %i x %i\n", svga->res_x, svga->res_y);
    add(temp);
    snprintf(temp, sizeof(temp), "SVGA refresh rate : %i Hz\n\n", svga->frame_count);
    add(temp);
    // The count starts again at each call, so it is a rate in Hz if the caller asks once a second.
    svga->frame_count = 0;
}

void svga_state_loaded(svga_t *svga)
{
    // The window mask stays as loaded; just the mapping, which lives outside the plain register
    // state, is set up again.
    place_window(svga, svga->gc_regs[6], false);
    svga_recalctimings(svga);
    // Which pages changed since the last drawn frame is not saved: every line is drawn again,
    // from the loaded memory, over the saved frame. The redraw count stays as saved.
    for (uint32_t i = 0; i < SVGA_CHANGED_PAGES; i++)
        svga_set_page(svga->changed_pages, i, 0xFF);
}

int svga_state_check(const svga_t *svga, uint32_t vram_size)
{
    // Checks loaded values before they are used as indexes or address masks: attr_index selects
    // one of 32 registers, and a wrap or display mask larger than the memory would lead past the
    // allocation. The result is non-zero when the state is usable.
    return svga->attr_index >= 0 && svga->attr_index < 32 && svga->display_line >= 0 && svga->display_line <= 1501 &&
           svga->row_scan >= 0 && svga->row_scan < 32 && svga->dac_phase >= 0 && svga->dac_phase <= 2 &&
           svga->vram_wrap == vram_size - 1 && svga->display_mask <= svga->vram_wrap &&
           svga->vram_limit <= vram_size;
}

void svga_crtc_store(svga_t *svga, int idx, uint8_t val)
{
    const uint8_t old = svga->crtc_regs[idx];
    svga->crtc_regs[idx] = val;
    // The cursor position (0Eh, 0Fh) and register 10h are stored without a redraw or
    // recalculation; a new 10h reaches vsync_line at the next svga_recalctimings. Rewriting the
    // same value costs nothing. The caller has to keep idx within crtc_regs.
    if (old != val && idx != 0x0E && idx != 0x0F && idx != 0x10) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
}
