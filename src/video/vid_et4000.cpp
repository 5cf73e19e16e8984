// Tseng Labs ET4000AX cards: segment select banks, extended CRTC registers and clocks, the
// hidden-register RAMDAC, and the Hangul font ports of the Trigem and Kasan cards.
#include "video/vid_et4000.h"

#include <cstdlib>

#include "core/io.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

// Emulates three ET4000AX boards on one SVGA core, the svga member of et4000_t. Port handlers
// serve the registers they know and pass the rest down: the Korean handlers to et4000_out and
// et4000_in, and those to svga_out and svga_in. The recalctimings function given to svga_init adds
// the extended CRTC bits to the core's geometry, and on the Korean boards it can switch 80-column
// text to the KS C 5601 renderer. Glyph access is stateful: software first sets font_code and
// font_index through some ports, then moves glyph bytes through a data port.
constexpr int ET4000_VRAM = 0x100000;

// Writable bits of each CRTC register.
constexpr uint8_t crtc_mask[0x40] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // 00h-0Fh
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 10h-1Fh
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 20h-2Fh
    0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 30h-3Fh
};

constexpr const char *ET4000_BIOS = "et4000.bin";
constexpr const char *TRIGEM_BIOS = "tgkorvga.bin";
constexpr const char *TRIGEM_FONT = "tg_ksc5601.rom";
constexpr const char *KASAN_BIOS = "et4000_kasan16.bin";
constexpr const char *KASAN_FONT = "kasan_ksc5601.rom";

// Offsets into fontdatksc5601_user of the two user areas.
constexpr int USER_AREA1 = 0x000; // lead C9h: (trail - 20h) x 32
// The offset is not reduced by 20h, so trail 21h lands at 800h + 420h = C20h. Area 1 ends at BDFh
// for trail 7Eh (5Eh x 32 + 31), so the two areas stay apart as long as the trail byte is at least
// 20h.
constexpr int USER_AREA2 = 0x800; // lead FEh: trail x 32

// Folds the monochrome CRTC addresses onto the colour ones while bit 0 of the miscellaneous output
// register is clear: 3B4h becomes 3D4h. The XOR also works the other way, so in that state 3D4h
// becomes 3B4h and misses the CRTC cases of the callers.
inline uint16_t translate(const svga_t *svga, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;
    return port;
}

// Takes the full register number: F4h selects element 4. It returns a reference, so the same call
// serves reads and writes.
inline uint8_t &kreg(et4000_t *et, int index) { return et->kasan_regs[index & 0x0F]; }
// F1h holds the low byte and F2h the high byte; the initial 50h and 02h give 250h.
inline uint16_t kasan_configured_base(const et4000_t *et)
{
    return (uint16_t)(et->kasan_regs[1] | (et->kasan_regs[2] << 8));
}

// Stores through the mask, so bits the chip lacks read back as zero. Comparing after masking means
// that a write which changes only such bits causes no recalculation.
void crtc_write(svga_t *svga, uint8_t val)
{
    const int i = svga->crtc_index & 0x3F;
    if (!svga_crtc_writable(svga, i, val))
        return;
    val &= crtc_mask[i];
    const uint8_t old = svga->crtc_regs[i];
    svga->crtc_regs[i] = val;
    // 0Eh and 0Fh hold the cursor address, which software rewrites as the cursor moves. Those two
    // and 10h are stored without the cost of a full redraw and a timing recalculation.
    if (i != 0x0E && i != 0x0F && i != 0x10 && old != val) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
}

// Width lost to the Hangul skew: in characters' pixels in text, in dots in graphics.
int hangul_skew_adjust(const svga_t *svga, int skew)
{
    if ((svga->gc_regs[6] & 1) || (svga->attr_regs[0x10] & 1))
        return skew;
    // Sequencer register 1 gives the character width: bit 0 selects 8 dots instead of 9, and bit 3
    // doubles each dot. With bit 0 clear, bit 3 set and a skew of 2, the loss is 2 x 18 = 36
    // pixels.
    int cw = (svga->seq_regs[1] & 1) ? 8 : 9;
    if (svga->seq_regs[1] & 8)
        cw *= 2;
    return skew * cw;
}

// Removal names the same range, handler pair and record as the installation, so the caller must
// pass the pair that it installed.
void io_main(et4000_t *et, bool set, io_inb_t in, io_outb_t out)
{
    if (set)
        io_sethandler(0x3C0, 0x20, in, nullptr, nullptr, out, nullptr, nullptr, et);
    else
        io_removehandler(0x3C0, 0x20, in, nullptr, nullptr, out, nullptr, nullptr, et);
}

void trigem_ports(et4000_t *et, bool set)
{
    for (uint16_t port : {(uint16_t)0x22CB, (uint16_t)0x22CF, (uint16_t)0x32CB}) {
        if (set)
            io_sethandler(port, 1, et4000k_in, nullptr, nullptr, et4000k_out, nullptr, nullptr, et);
        else
            io_removehandler(port, 1, et4000k_in, nullptr, nullptr, et4000k_out, nullptr, nullptr, et);
    }
}

// Works on the current kasan_base. To move the block, remove it first, then change the base, then
// install it again; otherwise the handlers on the old ports could no longer be named.
void kasan_block_ports(et4000_t *et, bool set)
{
    if (set)
        io_sethandler(et->kasan_base, 8, et4000_kasan_in, nullptr, nullptr, et4000_kasan_out, nullptr, nullptr, et);
    else
        io_removehandler(et->kasan_base, 8, et4000_kasan_in, nullptr, nullptr, et4000_kasan_out, nullptr, nullptr,
                         et);
}

void kasan_index_ports(et4000_t *et, bool set)
{
    if (set)
        io_sethandler(0x258, 2, et4000_kasan_in, nullptr, nullptr, et4000_kasan_out, nullptr, nullptr, et);
    else
        io_removehandler(0x258, 2, et4000_kasan_in, nullptr, nullptr, et4000_kasan_out, nullptr, nullptr, et);
}

et4000_t *et4000_alloc() { return static_cast<et4000_t *>(calloc(1, sizeof(et4000_t))); }

void et4000_finish(et4000_t *et)
{
    et->svga.chain4_packed = 1;
}

int et4000_state_check(void *p)
{
    return svga_state_check(&static_cast<et4000_t *>(p)->svga, ET4000_VRAM);
}

// A byte of the Trigem user glyph at t (trail & 7Fh) for the current lead byte and position;
// null where nothing is stored.
uint8_t *trigem_user_byte(et4000_t *et, int t)
{
    int pos;
    // A glyph has 32 bytes, but the port index has a gap: 0-15 reach bytes 0-15, and 24-39 reach
    // bytes 16-31 (index 24 gives 24 - 8 = 16). Other positions have no storage.
    if (et->font_index >= 0 && et->font_index <= 15)
        pos = et->font_index;
    else if (et->font_index >= 24 && et->font_index <= 39)
        pos = et->font_index - 8;
    else
        return nullptr;
    // The lead byte is held without its top bit, so 49h stands for C9h and 7Eh for FEh. Other lead
    // bytes belong to the ROM font and are not writable here.
    switch ((et->font_code >> 7) & 0x7F) {
    case 0x49: return &fontdatksc5601_user[USER_AREA1 + (t - 0x20) * 32 + pos];
    case 0x7E: return &fontdatksc5601_user[USER_AREA2 + t * 32 + pos];
    default: return nullptr;
    }
}

} // namespace

const device_t et4000_device = {
    "Tseng Labs ET4000AX", 0, et4000_init, et4000_close, et4000_available, et4000_speed_changed,
    et4000_force_redraw, et4000_add_status_info, nullptr, nullptr, et4000_state,
};

const device_t et4000k_device = {
    "Trigem Korean VGA(Tseng Labs ET4000AX)", 0, et4000k_init, et4000_close, et4000k_available,
    et4000_speed_changed, et4000_force_redraw, et4000_add_status_info, nullptr,
};

const device_t et4000_kasan_device = {
    "Kasan Hangulmadang-16(Tseng Labs ET4000AX)", 0, et4000_kasan_init, et4000_close, et4000_kasan_available,
    et4000_speed_changed, et4000_force_redraw, et4000_add_status_info, nullptr,
};

// ---------------------------------------------------------------------------------------------
// Ports

void et4000_out(uint16_t addr, uint8_t val, void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    svga_t *svga = &et->svga;
    addr = translate(svga, addr);
    switch (addr) {
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        unk_ramdac_out(addr, val, &et->ramdac, svga);
        return;
    case 0x3CD:
        // Each nibble picks a 64 KB bank, the low one for writes and the high one for reads: 21h
        // writes at 10000h and reads at 20000h.
        svga->write_bank = (uint32_t)(val & 0x0F) << 16;
        svga->read_bank = (uint32_t)((val >> 4) & 0x0F) << 16;
        et->bank_select = val;
        return;
    case 0x3CF:
        if ((svga->gc_index & 0x0F) == 6) {
            // The old value must be taken before svga_out stores the new one. The wider mask is
            // set after that call, and only when the memory map field changes from non-zero to
            // zero.
            const uint8_t old = svga->gc_regs[6];
            svga_out(addr, val, svga);
            // Memory map 0 opens the whole 128 KB at A0000h.
            if (!(val & 0x0C) && (old & 0x0C))
                svga->window_mask = 0x1FFFF;
            return;
        }
        break;
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5:
        crtc_write(svga, val);
        return;
    default:
        break;
    }
    svga_out(addr, val, svga);
}

uint8_t et4000_in(uint16_t addr, void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    svga_t *svga = &et->svga;
    addr = translate(svga, addr);
    switch (addr) {
    case 0x3C5:
        if ((svga->seq_index & 0x0F) == 7)
            return (uint8_t)(svga->seq_regs[7] | 4);
        break;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        return unk_ramdac_in(addr, &et->ramdac, svga);
    case 0x3CD:
        return et->bank_select;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5:
        return svga->crtc_regs[svga->crtc_index & 0x3F];
    default:
        break;
    }
    return svga_in(addr, svga);
}

// Trigem font access goes in steps: 22CBh chooses what 22CFh means, 22CFh then takes the lead byte
// (mode 1), the trail byte (mode 2) or glyph data (mode 3). 32CBh decides whether the data is a
// user glyph or the ROM font, and also affects the text layout, hence its recalculation.
void et4000k_out(uint16_t addr, uint8_t val, void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    switch (addr) {
    case 0x32CB:
        et->hangul_ctrl = val;
        svga_recalctimings(&et->svga);
        return;
    case 0x22CB:
        // The upper four bits keep their value and only the low four are writable. Entering mode 3
        // rewinds the glyph position, so a transfer starts at byte 0.
        et->font_mode_reg = (uint8_t)((et->font_mode_reg & 0xF0) | (val & 0x0F));
        et->font_mode = val & 7;
        if (et->font_mode == 3)
            et->font_index = 0;
        return;
    case 0x22CF:
        switch (et->font_mode) {
        case 1:
            // Replaces bits 7-13 and keeps the trail byte. For lead C9h, 49h << 7 gives 2480h;
            // trail A1h in mode 2 then makes the code 24A1h.
            et->font_code = (uint16_t)((et->font_code & ~0x3F80) | ((val & 0x7F) << 7));
            break;
        case 2:
            // Keeps the lead byte only. A trail byte without its top bit sets bit 15, which marks
            // the code as outside the font.
            et->font_code = (uint16_t)((et->font_code & 0x3F80) | (val & 0x7F) | ((val & 0x80) ? 0 : 0x8000));
            break;
        case 3:
            if ((et->hangul_ctrl & 0x30) == 0x20) {
                const int t = et->font_code & 0x7F;
                // Trail values below 21h and 7Fh hold no character. Returning here leaves
                // font_index where it was, and it also keeps t - 20h positive for the user area
                // offset.
                if (t < 0x21 || t == 0x7F)
                    return;
                if (uint8_t *b = trigem_user_byte(et, t))
                    *b = val;
                // The position advances even when nothing was stored, so software can stream
                // straight through the gap in the index.
                et->font_index++;
            }
            break;
        default:
            break;
        }
        return;
    default:
        et4000_out(addr, val, p);
        return;
    }
}

uint8_t et4000k_in(uint16_t addr, void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    switch (addr) {
    case 0x32CB:
        return et->hangul_ctrl;
    case 0x22CB:
        return et->font_mode_reg;
    case 0x22CF:
        if (et->font_mode == 4)
            return 0x0F;
        if (et->font_mode == 3 && (et->hangul_ctrl & 0x30) == 0x20) {
            const int t = et->font_code & 0x7F;
            if (t < 0x21 || t == 0x7F)
                return 0;
            const uint8_t *b = trigem_user_byte(et, t);
            const uint8_t v = b ? *b : 0;
            // User glyph reads run through 72 positions before they start over; positions without
            // storage read as zero.
            et->font_index = (et->font_index + 1) % 72;
            return v;
        }
        if (et->font_mode == 3 && (et->hangul_ctrl & 0x30) == 0x30) {
            // Codes with bit 15 (trail byte below 80h) lie outside the ROM font: blank.
            const uint32_t off = (uint32_t)et->font_code * 32 + (uint32_t)et->font_index;
            const uint8_t v = off < sizeof(fontdatksc5601) ? (&fontdatksc5601[0][0])[off] : 0;
            // ROM glyphs are 32 contiguous bytes, so this index wraps at 32 with no gap: after
            // byte 31 the next read returns byte 0 of the same character.
            et->font_index = (et->font_index + 1) & 0x1F;
            return v;
        }
        return 0;
    default:
        return et4000_in(addr, p);
    }
}

// Kasan registers are reached through an index and data pair at 258h and 259h, while the font
// ports sit in a movable block of eight. Ports outside both go on to the plain card's handler.
void et4000_kasan_out(uint16_t addr, uint8_t val, void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    svga_t *svga = &et->svga;
    if (addr == 0x258) {
        et->kasan_index = val;
        return;
    }
    if (addr == 0x259) {
        const int idx = et->kasan_index;
        // Only indexes F0h-FFh exist. Without this check kreg would fold a lower index onto one of
        // the sixteen registers.
        if (idx < 0xF0)
            return;
        bool recalc = true;
        switch (idx) {
        case 0xF0:
            // While bit 3 of F4h is set, the low two bits of F0h are locked. Those bits gate
            // writes to the font block below, so its access rights stay as they were.
            if (kreg(et, 0xF4) & 8)
                val = (uint8_t)((val & ~3) | (kreg(et, 0xF0) & 3));
            kreg(et, idx) = val;
            break;
        case 0xF1:
        case 0xF2:
            kreg(et, idx) = val;
            // The handlers come off the old address before kasan_base changes. Writing F1h and F2h
            // one after the other moves the block twice, passing through an address made of one
            // new and one old byte.
            kasan_block_ports(et, false);
            et->kasan_base = kasan_configured_base(et);
            kasan_block_ports(et, true);
            recalc = false;
            break;
        case 0xF4:
            // Bit 5 of F0h is copied into bit 7 at the time of the write: F0h = 20h shifted left
            // by 2 gives 80h. The read path merges it again, because F0h may have changed since.
            kreg(et, idx) = (uint8_t)(val | ((kreg(et, 0xF0) << 2) & 0x80));
            svga->ksc_swap_mode = (val >> 2) & 1;
            break;
        case 0xF5:
            kreg(et, idx) = val;
            svga->ksc_ascii_font = (uint16_t)(val | 0x100);
            recalc = false;
            break;
        case 0xF6:
        case 0xF7:
            kreg(et, idx) = val;
            svga->ksc_user_area[idx - 0xF6] = val;
            break;
        default: // F3h, F8h-FFh
            kreg(et, idx) = val;
            break;
        }
        if (recalc)
            svga_recalctimings(svga);
        return;
    }
    if (addr >= et->kasan_base && addr < et->kasan_base + 8) {
        const int off = addr - kasan_configured_base(et);
        switch (off) {
        case 0:
            if (kreg(et, 0xF0) & 2) {
                // The byte carries both position and code. For 2Bh, bit 0 supplies position bit 4
                // and bits 1-4 supply 5, so font_index is 15h; bits 5-7 put 1 into the low three
                // bits of font_code.
                et->font_index = ((val & 1) << 4) | ((val >> 1) & 0x0F);
                et->font_code = (uint16_t)((et->font_code & ~7) | (val >> 5));
            }
            break;
        case 1:
            // Font code bits 3-10 come from this port and bits 11-13 from the next, completing a
            // 14-bit code of lead and trail byte.
            if (kreg(et, 0xF0) & 2)
                et->font_code = (uint16_t)((et->font_code & ~0x7F8) | (val << 3));
            break;
        case 2:
            if (kreg(et, 0xF0) & 2)
                et->font_code = (uint16_t)((et->font_code & ~0x3800) | ((val & 7) << 11));
            break;
        case 3:
        case 4:
        case 5:
            if (kreg(et, 0xF0) & 1)
                et->kasan_block[off - 3] = val;
            break;
        case 6:
            et->kasan_block[3] = val;
            break;
        default:
            break;
        }
        return;
    }
    et4000_out(addr, val, p);
}

uint8_t et4000_kasan_in(uint16_t addr, void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    svga_t *svga = &et->svga;
    if (addr == 0x258)
        return et->kasan_index;
    if (addr == 0x259) {
        const int idx = et->kasan_index;
        if (idx < 0xF0)
            return 0xFF;
        if (idx == 0xF4)
            return (uint8_t)(kreg(et, 0xF4) | ((kreg(et, 0xF0) << 2) & 0x80));
        return kreg(et, idx);
    }
    if (addr >= et->kasan_base && addr < et->kasan_base + 8) {
        const int off = addr - kasan_configured_base(et);
        if (off == 2)
            return 0;
        if (off != 5)
            return 0xFF;
        // Only offset 5 returns glyph data. The two user lead bytes are compared first, each
        // taking part only if bit 7 of its register is set; any other code reads the ROM font.
        // Unlike the Trigem port, reading does not advance font_index, so software sets each
        // position itself.
        const int lead = (et->font_code >> 7) & 0x7F;
        const int t = et->font_code & 0x7F;
        const int fi = et->font_index & 0x1F;
        const uint8_t a0 = svga->ksc_user_area[0], a1 = svga->ksc_user_area[1];
        if ((a0 & 0x80) && (a0 & 0x7F) == lead)
            return t >= 0x20 ? fontdatksc5601_user[USER_AREA1 + (t - 0x20) * 32 + fi] : 0; // before the area: blank
        if ((a1 & 0x80) && (a1 & 0x7F) == lead)
            return fontdatksc5601_user[USER_AREA2 + t * 32 + fi];
        return fontdatksc5601[et->font_code & 0x3FFF][fi];
    }
    return et4000_in(addr, p);
}

// ---------------------------------------------------------------------------------------------
// Timings

void et4000_recalctimings(svga_t *svga)
{
    const uint8_t *cr = svga->crtc_regs;
    // The core supplies the low 16 bits of the start address; two more bits reach all of the 1 MB,
    // since 18 bits address four-byte units. The CR35 bits below add 400h, the eleventh bit of
    // each vertical value.
    svga->start_address |= (cr[0x33] & 3) << 16;
    if (cr[0x35] & 0x01)
        svga->blank_start_line += 0x400;
    if (cr[0x35] & 0x02)
        svga->total_lines += 0x400;
    if (cr[0x35] & 0x04)
        svga->display_end_line += 0x400;
    if (cr[0x35] & 0x08)
        svga->vsync_line += 0x400;
    if (cr[0x35] & 0x10)
        svga->split_line += 0x400;
    if (!svga->row_offset)
        svga->row_offset = 256;
    if (cr[0x3F] & 1)
        svga->char_total += 256;
    if (svga->attr_regs[0x16] & 0x20)
        svga->display_width *= 2;

    // The clock number has three bits: miscellaneous output bits 2-3, plus 4 from CR34 bit 1.
    // Numbers 0 and 1 keep the clock the core chose. For example, field value 1 with the CR34 bit
    // set gives 5, which is 65 MHz.
    const int s = ((svga->misc_out >> 2) & 3) + ((cr[0x34] & 2) ? 4 : 0);
    if (s >= 2) {
        double f;
        switch (s) {
        case 3: f = 40000000.0; break;
        case 5: f = 65000000.0; break;
        default: f = 36000000.0; break;
        }
        // CPU clocks per dot, scaled by 2 to the power 32 so that the fraction survives.
        svga->dot_clock = (double)cpuclock * 4294967296.0 / f;
    }

    // The width so far counts bytes per line, and a pixel takes two or three of them: 1280 becomes
    // 640 at 15 or 16 bits.
    if (svga->bpp == 15 || svga->bpp == 16)
        svga->display_width /= 2;
    else if (svga->bpp == 24)
        svga->display_width /= 3;
}

// Runs the common timings first, then changes them only for 80-column text with CR37 bits 1 and 3
// set. The test on svga->render relies on the core having already chosen its renderer.
void et4000k_recalctimings(svga_t *svga)
{
    et4000_t *et = static_cast<et4000_t *>(svga->priv);
    et4000_recalctimings(svga);
    if (svga->render != svga_render_text_80 || (svga->crtc_regs[0x37] & 0x0A) != 0x0A)
        return;
    if (et->hangul_ctrl & 0x80) {
        const int skew = (svga->crtc_regs[5] >> 5) & 3;
        svga->display_width -= hangul_skew_adjust(svga, skew);
        // A skew of 2 is neutral here; a skew of 1 moves the start back by one character. The
        // cursor has its own skew field in CR0B and gets the same offset of 2.
        svga->start_address += skew - 2;
        svga->cursor_adjust = ((svga->crtc_regs[0x0B] >> 5) & 3) - 2;
    }
    // All bits of the mask must be set in 32CBh. When the low two bits of CR37 are 2, bit 2 is
    // required as well.
    const uint8_t want = (svga->crtc_regs[0x37] & 3) == 2 ? 0xB4 : 0xB0;
    if ((et->hangul_ctrl & want) == want)
        svga->render = svga_render_text_80_ksc5601;
}

void et4000_kasan_recalctimings(svga_t *svga)
{
    et4000_t *et = static_cast<et4000_t *>(svga->priv);
    et4000_recalctimings(svga);
    const uint8_t f0 = kreg(et, 0xF0);
    if (svga->render != svga_render_text_80 || !(f0 & 8))
        return;
    const int skew = (svga->crtc_regs[5] >> 5) & 3;
    svga->display_width -= hangul_skew_adjust(svga, skew);
    // For a two-bit skew, the XOR equals 3 - skew: a skew of 1 moves the start back by 2, and a
    // skew of 3 leaves it alone.
    svga->start_address -= skew ^ 3;
    svga->cursor_adjust = ((svga->crtc_regs[0x0B] >> 5) & 3) + (f0 >> 6) - 3;
    svga->ksc_lead_mask = (uint8_t)((f0 << 5) & 0x80);
    // The Hangul renderer needs F0h bit 5 set with its two write-enable bits clear, so text goes
    // back to the ordinary renderer while software has the font ports open.
    if ((f0 & 0x23) == 0x20 && (kreg(et, 0xF4) & 0x80) && (svga->crtc_regs[0x37] & 0x0B) == 0x0A)
        svga->render = svga_render_text_80_ksc5601;
}

// ---------------------------------------------------------------------------------------------
// Device

void *et4000_init(const device_t *info)
{
    et4000_t *et = et4000_alloc();
    if (!et)
        return nullptr;
    rom_init(&et->bios_rom, ET4000_BIOS, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    io_main(et, true, et4000_in, et4000_out);
    svga_init(&et->svga, et, ET4000_VRAM, et4000_recalctimings, et4000_in, et4000_out, nullptr, nullptr);
    et4000_finish(et);
    return et;
}

void *et4000k_init(const device_t *info)
{
    et4000_t *et = et4000_alloc();
    if (!et)
        return nullptr;
    rom_init(&et->bios_rom, TRIGEM_BIOS, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    loadfont(TRIGEM_FONT, 6);
    io_main(et, true, et4000k_in, et4000k_out);
    trigem_ports(et, true);
    et->font_mode_reg = 0x60;
    et->hangul_ctrl = 0;
    svga_init(&et->svga, et, ET4000_VRAM, et4000k_recalctimings, et4000k_in, et4000k_out, nullptr, nullptr);
    svga_t *svga = &et->svga;
    svga->ksc_lead_mask = 0x80;
    svga->ksc_user_area[0] = 0xC9;
    svga->ksc_user_area[1] = 0xFE;
    svga->ksc_swap_mode = 0;
    svga->ksc_ascii_font = 0;
    et4000_finish(et);
    return et;
}

void *et4000_kasan_init(const device_t *info)
{
    et4000_t *et = et4000_alloc();
    if (!et)
        return nullptr;
    rom_init(&et->bios_rom, KASAN_BIOS, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    loadfont(KASAN_FONT, 6);
    io_main(et, true, et4000k_in, et4000k_out);
    static constexpr uint8_t regs[16] = {0x00, 0x50, 0x02, 0x06, 0x78, 0xFF, 0xC9, 0xFE};
    for (int i = 0; i < 16; i++)
        et->kasan_regs[i] = regs[i];
    // kasan_base must hold the configured address before the block is installed below; with the
    // initial registers this is 250h-257h, just under the index pair.
    et->kasan_base = kasan_configured_base(et);
    kasan_index_ports(et, true);
    svga_init(&et->svga, et, ET4000_VRAM, et4000_kasan_recalctimings, et4000_in, et4000_out, nullptr, nullptr);
    kasan_block_ports(et, true);
    svga_t *svga = &et->svga;
    svga->ksc_lead_mask = 0;
    svga->ksc_user_area[0] = 0xC9;
    svga->ksc_user_area[1] = 0xFE;
    svga->ksc_swap_mode = 0;
    svga->ksc_ascii_font = 0x1FF;
    et4000_finish(et);
    return et;
}

// Serves all three boards. Both handler pairs are removed because the record does not say which
// was installed; the recalctimings pointer then identifies the boards with extra ports.
void et4000_close(void *p)
{
    et4000_t *et = static_cast<et4000_t *>(p);
    svga_t *svga = &et->svga;
    // The handlers the card installed, whichever card it is.
    io_main(et, false, et4000_in, et4000_out);
    io_main(et, false, et4000k_in, et4000k_out);
    if (svga->recalctimings_ex == et4000k_recalctimings)
        trigem_ports(et, false);
    if (svga->recalctimings_ex == et4000_kasan_recalctimings) {
        kasan_index_ports(et, false);
        kasan_block_ports(et, false);
    }
    io_removehandler(0x3A0, 0x20, svga->video_in, nullptr, nullptr, svga->video_out, nullptr, nullptr, et);
    if (et->bios_rom.rom)
        rom_deinit(&et->bios_rom);
    // The core and the record go last, since the steps above still use svga's handler pointers and
    // pass et to the port code.
    svga_close(svga);
    free(et);
}

int et4000_available() { return rom_present(ET4000_BIOS); }
int et4000k_available() { return rom_present(TRIGEM_BIOS) && rom_present(TRIGEM_FONT); }
int et4000_kasan_available() { return rom_present(KASAN_BIOS) && rom_present(KASAN_FONT); }

void et4000_speed_changed(void *p) { svga_recalctimings(&static_cast<et4000_t *>(p)->svga); }
void et4000_force_redraw(void *p) { static_cast<et4000_t *>(p)->svga.redraw_count = changeframecount; }
void et4000_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<et4000_t *>(p)->svga);
}

void et4000_state_loaded(void *p) { svga_state_loaded(&static_cast<et4000_t *>(p)->svga); }

void et4000_state(void *p, ss_dev_t *d)
{
    // The record is saved raw, so this list names the members whose values belong to the running
    // process: pointers, callbacks, mappings and the timer. Video memory lies outside the record
    // and is passed as a separate block.
    static const ss_keep_t keep[] = {
        SS_KEEP(et4000_t, svga.window_mapping), SS_KEEP(et4000_t, svga.line_timer),
        SS_KEEP(et4000_t, svga.vram),           SS_KEEP(et4000_t, svga.changed_pages),
        SS_KEEP(et4000_t, svga.render),         SS_KEEP(et4000_t, svga.recalctimings_ex),
        SS_KEEP(et4000_t, svga.video_out),      SS_KEEP(et4000_t, svga.video_in),
        SS_KEEP(et4000_t, svga.hwcursor_draw),  SS_KEEP(et4000_t, svga.overlay_draw),
        SS_KEEP(et4000_t, svga.vblank_start),   SS_KEEP(et4000_t, svga.line_compare),
        SS_KEEP(et4000_t, svga.vsync_callback), SS_KEEP(et4000_t, svga.priv),
        SS_KEEP(et4000_t, svga.remap_addr),     SS_KEEP(et4000_t, bios_rom),
        SS_KEEP_END,
    };
    et4000_t *et = static_cast<et4000_t *>(p);
    d->state = et;
    d->size = sizeof(et4000_t);
    d->keep = keep;
    d->extra[0] = et->svga.vram;
    d->extra_len[0] = et->svga.vram_limit;
    d->check = et4000_state_check;
    d->loaded = et4000_state_loaded;
}
