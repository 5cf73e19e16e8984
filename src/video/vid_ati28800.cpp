// ATI 28800: the VGA Charger and the Korean VGA cards over the VGA core, with the ATI extended
// registers at 1CEh/1CFh, the clock table, the configuration EEPROM and, on the Korean cards,
// the KS C 5601 text mode and glyph access through 3DDh/3DEh.
#include "video/vid_ati28800.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

constexpr int ATI28800_VRAM = 512 * 1024;

// While misc_out bit 0 is clear the 3Bxh and 3Dxh ports trade places, so the Korean glyph port
// 3DDh answers at 3BDh and 3DEh at 3BEh.
inline uint16_t translate(const ati28800_t *ati, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(ati->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// With B2h = 24h writes go to 20000h. Reads follow them while bit 3 of BEh is clear and otherwise
// take bits 5-7, here 10000h. Both B2h and BEh writes must therefore end up here.
void set_banks(ati28800_t *ati)
{
    svga_t *svga = &ati->svga;
    const uint32_t b = (uint32_t)((ati->regs[0xB2] >> 1) & 7) << 16;
    svga->write_bank = b;
    svga->read_bank = (ati->regs[0xBE] & 8) ? (uint32_t)((ati->regs[0xB2] >> 5) & 7) << 16 : b;
}

// The ports after the monochrome/colour exchange.
void out_decoded(ati28800_t *ati, uint16_t port, uint8_t val)
{
    svga_t *svga = &ati->svga;
    switch (port) {
    case 0x1CE:
        ati->index = val;
        break;
    case 0x1CF: {
        const int idx = ati->index & 0xFF;
        // The old value lets the cases below recalculate timings only when a bit that
        // ati28800_recalctimings uses has flipped.
        const uint8_t old = ati->regs[idx];
        // The store has to come first: set_banks and the timing callback read regs, not val.
        ati->regs[idx] = val;
        switch (idx) {
        case 0xB2:
            set_banks(ati);
            break;
        case 0xBE:
            set_banks(ati);
            // BEh serves two purposes: bit 3 separates the read bank, and bit 4 is the top bit of
            // the clock selection.
            if ((old ^ val) & 0x10)
                svga_recalctimings(svga);
            break;
        case 0xB3:
            // The guest clocks the EEPROM by hand through these three bits and samples its output
            // in bit 3 of B7h.
            ati_eeprom_write(&ati->eeprom, val & 8, val & 2, val & 1);
            break;
        case 0xB6:
            if ((old ^ val) & 0x10)
                svga_recalctimings(svga);
            break;
        case 0xB8:
            if ((old ^ val) & 0x40)
                svga_recalctimings(svga);
            break;
        case 0xB9:
            if ((old ^ val) & 0x02)
                svga_recalctimings(svga);
            break;
        default:
            break;
        }
        break;
    }
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        // A refused write stops here and reaches neither the register store nor the core.
        if (!svga_crtc_writable(svga, idx, val))
            return;
        svga_crtc_store(svga, idx, val);
        break;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t in_decoded(ati28800_t *ati, uint16_t port)
{
    svga_t *svga = &ati->svga;
    switch (port) {
    case 0x1CE:
        return (uint8_t)ati->index;
    case 0x1CF: {
        uint8_t v = ati->regs[ati->index & 0xFF];
        // The stored bit 3 is masked out and replaced by the EEPROM's current output; the other
        // seven bits read as written.
        if ((ati->index & 0xFF) == 0xB7)
            v = (uint8_t)((v & ~8) | (ati_eeprom_read(&ati->eeprom) ? 8 : 0));
        return v;
    }
    case 0x3C2: {
        // Monitor sense: a dark DAC entry 0 reads as a colour monitor's load.
        const svga_dac_entry_t &e = svga->dac_palette[0];
        // The three components are summed: 20 + 20 + 20 = 60 reads as 10h, while 27 + 27 + 27 = 81
        // reads as 00h.
        return (e.r + e.g + e.b) < 80 ? 0x10 : 0x00;
    }
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5:
        return svga->crtc_regs[svga->crtc_index & 0x3F];
    default:
        return svga_in(port, svga);
    }
}

// Offset of a user glyph byte: the code's low seven bits pick the glyph (21h-7Eh), font
// control bit 2 the second area; -1 outside the areas.
int user_glyph_offset(const ati28800_t *ati)
{
    const int c = ati->font_code & 0x7F;
    if (c < 0x21 || c > 0x7E)
        return -1;
    // Glyphs take 32 bytes, and the second area starts 96 glyphs (3072 bytes) in. Code 21h with
    // control bit 2 set and font_pos 5 gives (1 + 96) * 32 + 5 = 3109.
    return ((c - 32) + ((ati->font_ctrl & 4) ? 96 : 0)) * 32 + ati->font_pos;
}

using in_t = uint8_t (*)(uint16_t, void *);
using out_t = void (*)(uint16_t, uint8_t, void *);

// Builds every variant: a second ROM name selects an interleaved BIOS, and korean selects the
// handler pair and timing callback. Returns null only when the record can't be allocated.
ati28800_t *common_init(const char *bios_even, const char *bios_odd, const char *nvr, bool korean)
{
    ati28800_t *ati = static_cast<ati28800_t *>(calloc(1, sizeof(ati28800_t)));
    if (!ati)
        return nullptr;
    if (bios_odd)
        rom_init_interleaved(&ati->bios_rom, bios_even, bios_odd, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    else
        rom_init(&ati->bios_rom, bios_even, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    // The same pair goes to the SVGA core and to the port table, so accesses by either route meet
    // the Korean glyph ports.
    const in_t in = korean ? ati28800k_in : ati28800_in;
    const out_t out = korean ? ati28800k_out : ati28800_out;
    svga_t *svga = &ati->svga;
    // The record passed here as the owner is what the timing callbacks fetch again through
    // svga->priv.
    svga_init(svga, ati, ATI28800_VRAM, korean ? ati28800k_recalctimings : ati28800_recalctimings, in, out, nullptr,
              nullptr);
    io_sethandler(0x1CE, 2, in, nullptr, nullptr, out, nullptr, nullptr, ati);
    io_sethandler(0x3C0, 0x20, in, nullptr, nullptr, out, nullptr, nullptr, ati);
    // Bit 0 selects the colour addresses, so translate changes nothing at power-on.
    svga->misc_out = 1;
    svga->chain4_packed = 1;
    if (korean) {
        svga->ksc_lead_mask = 0;
        svga->ksc_user_area[0] = 0xC9;
        svga->ksc_user_area[1] = 0xFE;
        svga->ksc_swap_mode = 0;
        svga->ksc_ascii_font = 0;
    }
    ati_eeprom_load(&ati->eeprom, nvr, 0);
    return ati;
}

} // namespace

const device_t ati28800_device = {
    "ATI-28800", 0, ati28800_init, ati28800_close, ati28800_available, ati28800_speed_changed,
    ati28800_force_redraw, ati28800_add_status_info, nullptr,
};
const device_t ati28800k_device = {
    "ATI Korean VGA", 0, ati28800k_init, ati28800_close, ati28800k_available, ati28800_speed_changed,
    ati28800_force_redraw, ati28800k_add_status_info, nullptr,
};
// This entry and the next show the same name and differ in their init function, which selects the
// BIOS, font and NVR files. Neither supplies an availability callback.
const device_t ati28800k_spc4620p_device = {
    "SVB-6120A", 0, ati28800k_spc4620p_init, ati28800_close, nullptr, ati28800_speed_changed,
    ati28800_force_redraw, ati28800k_add_status_info, nullptr,
};
const device_t ati28800k_spc6033p_device = {
    "SVB-6120A", 0, ati28800k_spc6033p_init, ati28800_close, nullptr, ati28800_speed_changed,
    ati28800_force_redraw, ati28800k_add_status_info, nullptr,
};

void *ati28800_init(const device_t *info) { return common_init("bios.bin", nullptr, "ati28800.nvr", false); }

void *ati28800k_init(const device_t *info)
{
    ati28800_t *ati = common_init("atikorvga.bin", nullptr, "atikorvga.nvr", true);
    // The font is loaded only once the card exists; after a failed allocation null is passed on
    // and the font data stays untouched.
    if (ati)
        loadfont("ati_ksc5601.rom", 6);
    return ati;
}

void *ati28800k_spc4620p_init(const device_t *info)
{
    // Two BIOS names make common_init interleave the pair, even bytes from the first and odd bytes
    // from the second.
    ati28800_t *ati = common_init("spc4620p/31005h.u8", "spc4620p/31005h.u10", "svb6120a.nvr", true);
    if (ati)
        loadfont("spc4620p/svb6120a_font.rom", 6);
    return ati;
}

void *ati28800k_spc6033p_init(const device_t *info)
{
    ati28800_t *ati = common_init("spc6033p/phoenix.bin", nullptr, "svb6120a_spc6033p.nvr", true);
    if (ati)
        loadfont("spc6033p/svb6120a_font.rom", 6);
    return ati;
}

void ati28800_close(void *p)
{
    ati28800_t *ati = static_cast<ati28800_t *>(p);
    // The record doesn't note which handler pair was installed, so both are removed, over
    // 3A0h-3DFh to take in the monochrome addresses too. This must precede the free, since
    // handlers hold the record's pointer.
    for (int k = 0; k < 2; k++) {
        const in_t in = k ? ati28800k_in : ati28800_in;
        const out_t out = k ? ati28800k_out : ati28800_out;
        io_removehandler(0x1CE, 2, in, nullptr, nullptr, out, nullptr, nullptr, ati);
        io_removehandler(0x3A0, 0x40, in, nullptr, nullptr, out, nullptr, nullptr, ati);
    }
    if (ati->bios_rom.rom)
        rom_deinit(&ati->bios_rom);
    svga_close(&ati->svga);
    free(ati);
}

int ati28800_available() { return rom_present("bios.bin"); }
int ati28800k_available() { return rom_present("atikorvga.bin") && rom_present("ati_ksc5601.rom"); }

void ati28800_speed_changed(void *p) { svga_recalctimings(&static_cast<ati28800_t *>(p)->svga); }
void ati28800_force_redraw(void *p) { static_cast<ati28800_t *>(p)->svga.redraw_count = changeframecount; }
void ati28800_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<ati28800_t *>(p)->svga);
}

void ati28800k_add_status_info(char *s, int max_len, void *p)
{
    ati28800_t *ati = static_cast<ati28800_t *>(p);
    svga_add_status_info(s, max_len, &ati->svga);
    char line[64];
    snprintf(line, sizeof(line), "Korean SVGA mode enabled : %s\n\n", ati->ksc5601_mode ? "Yes" : "No");
    const size_t have = strlen(s);
    // One byte is kept for the terminator that strncat adds: with max_len 256 and 250 characters
    // present, at most 5 more are copied. The test on max_len also keeps the subtraction from
    // wrapping.
    if (max_len > 0 && have < (size_t)max_len - 1)
        strncat(s, line, (size_t)max_len - 1 - have);
}

void ati28800_out(uint16_t port, uint8_t val, void *p)
{
    ati28800_t *ati = static_cast<ati28800_t *>(p);
    out_decoded(ati, translate(ati, port), val);
}

uint8_t ati28800_in(uint16_t port, void *p)
{
    ati28800_t *ati = static_cast<ati28800_t *>(p);
    return in_decoded(ati, translate(ati, port));
}

// Uploading a glyph takes this order: 8 to 3DDh and the low code to 3DEh, 10h and the high code
// likewise, 1 to 3DDh and a control byte with bit 1 set to 3DEh, then the page to 3DDh. The next
// 32 writes to 3DEh are glyph bytes. Other ports go on to out_decoded.
void ati28800k_out(uint16_t port, uint8_t val, void *p)
{
    ati28800_t *ati = static_cast<ati28800_t *>(p);
    port = translate(ati, port);
    switch (port) {
    case 0x1CF:
        // regs still holds the old BFh here, because out_decoded stores val afterwards.
        // ksc5601_mode must change before the recalculation, which picks the text renderer by it.
        if ((ati->index & 0xFF) == 0xBF && ((ati->regs[0xBF] ^ val) & 0x20)) {
            ati->ksc5601_mode = (val >> 5) & 1;
            svga_recalctimings(&ati->svga);
        }
        break;
    case 0x3DD:
        ati->font_cmd = val;
        // Command 1 ends glyph access, so the following 3DEh write is a control byte again and not
        // glyph data.
        if (val == 1)
            ati->font_access = 0;
        // The write right after arming is taken as the page number and opens access at byte 0 of
        // the glyph.
        if (ati->font_armed) {
            ati->font_page = val;
            ati->font_pos = 0;
            ati->font_armed = 0;
            ati->font_access = 1;
        }
        return;
    case 0x3DE:
        // Any 3DEh write disarms first, and only a control byte with bit 1 set arms again below.
        ati->font_armed = 0;
        if (ati->font_access) {
            // Writes land in the user area whatever the page. A code outside 21h-7Eh drops the
            // byte, yet the position still advances and wraps after 32.
            const int off = user_glyph_offset(ati);
            if (off >= 0)
                fontdatksc5601_user[off] = val;
            ati->font_pos = (ati->font_pos + 1) & 31;
            return;
        }
        switch (ati->font_cmd) {
        case 1:
            ati->font_ctrl = val;
            if (val & 2)
                ati->font_armed = 1;
            break;
        case 8:
            ati->font_code = (uint16_t)((ati->font_code & ~0x7F) | (val & 0x7F));
            break;
        case 0x10:
            // The code is built from two 7-bit halves, each write keeping the other half: low 21h
            // and high 49h make 24A1h.
            ati->font_code = (uint16_t)((ati->font_code & 0x7F) | ((val & 0x7F) << 7));
            break;
        default:
            break;
        }
        return;
    default:
        break;
    }
    out_decoded(ati, port, val);
}

uint8_t ati28800k_in(uint16_t port, void *p)
{
    ati28800_t *ati = static_cast<ati28800_t *>(p);
    port = translate(ati, port);
    if (port != 0x3DE)
        return in_decoded(ati, port);
    // With access closed there is no glyph byte to give, and the position stays put.
    if (!ati->font_access)
        return 0xFF;
    uint8_t v;
    if (ati->font_page == 2) {
        const int off = user_glyph_offset(ati);
        v = off >= 0 ? fontdatksc5601_user[off] : 0xFF;
    } else if (ati->font_page == 4) {
        v = fontdatksc5601[ati->font_code & 0x3FFF][ati->font_pos & 31];
    } else {
        // An unknown page returns without advancing; pages 2 and 4 share the position counter with
        // writes.
        return 0xFF;
    }
    ati->font_pos = (ati->font_pos + 1) & 31;
    return v;
}

// The changes to width, totals and offsets double values in place, so they rely on the core having
// computed fresh ones before each call.
void ati28800_recalctimings(svga_t *svga)
{
    const ati28800_t *ati = static_cast<const ati28800_t *>(svga->priv);
    const uint8_t *r = ati->regs;
    static constexpr double clocks[16] = {42954000.0, 48771000.0, 42954000.0, 36000000.0, 50350000.0, 56640000.0,
                                          42954000.0, 44900000.0, 30240000.0, 32000000.0, 37500000.0, 39000000.0,
                                          50350000.0, 56644000.0, 75000000.0, 65000000.0};
    // BEh bit 4 weighs 8, B9h bit 1 weighs 4, and misc_out bits 2-3 form the low part: both set
    // with a low part of 1 gives 13, or 56.644 MHz.
    const int n = (((r[0xBE] >> 4) & 1) << 3) | (((r[0xB9] >> 1) & 1) << 2) | ((svga->misc_out >> 2) & 3);
    // The mask has bits 2 and 6 clear: for those two selections the dot clock already in svga
    // stays in force and the table entry goes unused.
    if (0xFFBB & (1 << n))
        svga->dot_clock = (double)cpuclock * 4294967296.0 / clocks[n];
    // dot_clock is a duration, CPU clocks per dot scaled by 2^32, so doubling it halves the pixel
    // rate.
    if (r[0xB8] & 0x40)
        svga->dot_clock *= 2;
    if (r[0xB6] & 0x10) {
        svga->display_width <<= 1;
        svga->char_total <<= 1;
        svga->row_offset <<= 1;
    }
    if (!svga->screen_off && (r[0xB0] & 0x20)) {
        svga->render = svga_render_8bpp_highres;
        // This adds to the doubling for B6h: with both bits set, a row offset of 40 becomes 160.
        svga->row_offset <<= 1;
        svga->mem_addr <<= 1;
    }
}

void ati28800k_recalctimings(svga_t *svga)
{
    const ati28800_t *ati = static_cast<const ati28800_t *>(svga->priv);
    // Runs first because it may choose the 8bpp renderer; the Hangul renderer then replaces only
    // the 80-column text one and leaves graphics modes alone.
    ati28800_recalctimings(svga);
    if (ati->ksc5601_mode && svga->render == svga_render_text_80)
        svga->render = svga_render_text_80_ksc5601;
}
