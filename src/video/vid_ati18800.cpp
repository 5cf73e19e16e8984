// ATI 18800: the VGA Edge-16 and the EGA Wonder 800+ over the VGA core, with the ATI extended
// registers at 1CEh/1CFh and the configuration EEPROM.
#include "video/vid_ati18800.h"

#include <cstdlib>

#include "core/io.h"
#include "core/pit.h"
#include "video/video.h"

namespace {

constexpr int ATI18800_VRAM = 512 * 1024;
constexpr int EGA_WONDER_VRAM = 256 * 1024;

// The exclusive-or with 60h swaps 3B0h-3BFh and 3D0h-3DFh while bit 0 of misc_out is clear: 3B4h
// is then handled as 3D4h, and 3D4h as 3B4h. The switches below therefore need only the colour
// addresses.
inline uint16_t translate(const ati18800_t *ati, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(ati->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// Bits 1-3 of B2h give the 64 KB bank for writes. Reads use the same bank unless bit 3 of BEh is
// set, when bits 5-7 apply: B2h = 46h then writes at 30000h and reads at 20000h.
void set_banks(ati18800_t *ati)
{
    svga_t *svga = &ati->svga;
    const uint32_t b = (uint32_t)((ati->regs[0xB2] >> 1) & 7) << 16;
    svga->write_bank = b;
    svga->read_bank = (ati->regs[0xBE] & 8) ? (uint32_t)((ati->regs[0xB2] >> 5) & 7) << 16 : b;
}

// The EGA colours: 64 with bit 7 of the miscellaneous output set, else the 16 of a
// 200-line monitor (brown in place of dark yellow) on a double-height window.
void ega_palette(svga_t *svga, bool sixty_four)
{
    for (int i = 0; i < 256; i++) {
        uint32_t c;
        if (sixty_four) {
            // Each channel adds AAh from its strong bit and 55h from its weak one: red from bits 2
            // and 5, green from 1 and 4, blue from 0 and 3. Index 14h gives AA5500h; indices from
            // 64 up repeat the first 64.
            c = ((i & 1) ? 0xAAu : 0) + ((i & 8) ? 0x55u : 0) + ((i & 2) ? 0xAA00u : 0) + ((i & 0x10) ? 0x5500u : 0) +
                ((i & 4) ? 0xAA0000u : 0) + ((i & 0x20) ? 0x550000u : 0);
        } else if ((i & 0x17) == 6) {
            // The mask ignores bits 3 and 5-7, so index 0Eh turns brown as well as 06h, while 16h
            // keeps its intensity bit and becomes bright yellow, FFFF55h.
            c = 0xAA5500;
        } else {
            c = ((i & 0x10) ? 0x555555u : 0) + ((i & 4) ? 0xAA0000u : 0) + ((i & 2) ? 0xAA00u : 0) + ((i & 1) ? 0xAAu : 0);
        }
        svga->palette_lookup[i] = c;
    }
    svga->double_height = sixty_four ? 0 : 1;
}

// Removal covers 3A0h-3DFh, wider than either layout claimed below, so a repeated call starts from
// a clean slate and a call with on = false only releases.
void claim_ports(ati18800_t *ati, bool on)
{
    io_removehandler(0x3A0, 0x40, ati18800_in, nullptr, nullptr, ati18800_out, nullptr, nullptr, ati);
    if (!on)
        return;
    if (ati->ega_mode) {
        // The two EGA ranges are 3C0h-3C5h and 3CAh-3DFh, which leaves the VGA DAC ports 3C6h-3C9h
        // unclaimed.
        io_sethandler(0x3C0, 6, ati18800_in, nullptr, nullptr, ati18800_out, nullptr, nullptr, ati);
        io_sethandler(0x3CA, 0x16, ati18800_in, nullptr, nullptr, ati18800_out, nullptr, nullptr, ati);
    } else {
        io_sethandler(0x3C0, 0x20, ati18800_in, nullptr, nullptr, ati18800_out, nullptr, nullptr, ati);
    }
}

ati18800_t *common_init(const char *bios, const char *nvr, int vram, bool ega)
{
    ati18800_t *ati = static_cast<ati18800_t *>(calloc(1, sizeof(ati18800_t)));
    if (!ati)
        return nullptr;
    rom_init(&ati->bios_rom, bios, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    svga_init(&ati->svga, ati, vram, ega ? ega_wonder_800_recalctimings : nullptr, ati18800_in, ati18800_out, nullptr,
              nullptr);
    io_sethandler(0x1CE, 2, ati18800_in, nullptr, nullptr, ati18800_out, nullptr, nullptr, ati);
    // Must be set before claim_ports, which chooses its port ranges by it.
    ati->ega_mode = ega ? 1 : 0;
    claim_ports(ati, true);
    if (ega) {
        ega_palette(&ati->svga, true);
        // Binary 1001: the sense read at 3C2h returns 10h for clock selections 0 and 3 and 00h for
        // 1 and 2.
        ati->switches = 9;
    }
    // Bit 0 set starts the card at the colour addresses, so translate leaves ports unchanged until
    // the guest writes another value.
    ati->svga.misc_out = 1;
    ati_eeprom_load(&ati->eeprom, nvr, 0);
    return ati;
}

} // namespace

const device_t ati18800_device = {
    "ATI-18800", 0, ati18800_init, ati18800_close, ati18800_available, ati18800_speed_changed,
    ati18800_force_redraw, ati18800_add_status_info, nullptr,
};
const device_t ati_ega_wonder_800_device = {
    "ATI EGA Wonder 800+", 0, ega_wonder_800_init, ati18800_close, ega_wonder_800_available, ati18800_speed_changed,
    ati18800_force_redraw, ati18800_add_status_info, nullptr,
};

void *ati18800_init(const device_t *info) { return common_init("vgaedge16.vbi", "ati18800.nvr", ATI18800_VRAM, false); }

void *ega_wonder_800_init(const device_t *info)
{
    return common_init("ATI EGA Wonder 800+ N1.00.BIN", "egawonder800.nvr", EGA_WONDER_VRAM, true);
}

// The port handlers carry the record's pointer, so they are removed before the record is freed;
// the embedded SVGA state must also be closed before that.
void ati18800_close(void *p)
{
    ati18800_t *ati = static_cast<ati18800_t *>(p);
    claim_ports(ati, false);
    io_removehandler(0x1CE, 2, ati18800_in, nullptr, nullptr, ati18800_out, nullptr, nullptr, ati);
    if (ati->bios_rom.rom)
        rom_deinit(&ati->bios_rom);
    svga_close(&ati->svga);
    free(ati);
}

int ati18800_available() { return rom_present("vgaedge16.vbi"); }
int ega_wonder_800_available() { return rom_present("ATI EGA Wonder 800+ N1.00.BIN"); }

void ati18800_speed_changed(void *p) { svga_recalctimings(&static_cast<ati18800_t *>(p)->svga); }
void ati18800_force_redraw(void *p) { static_cast<ati18800_t *>(p)->svga.redraw_count = changeframecount; }
void ati18800_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<ati18800_t *>(p)->svga);
}

// A case that breaks still passes its byte on to svga_out. Only the CRTC index and a refused CRTC
// data write return early.
void ati18800_out(uint16_t port, uint8_t val, void *p)
{
    ati18800_t *ati = static_cast<ati18800_t *>(p);
    svga_t *svga = &ati->svga;
    port = translate(ati, port);
    switch (port) {
    case 0x1CE:
        ati->index = val;
        break;
    case 0x1CF:
        // Stored before the inner switch because set_banks reads the new value from regs.
        ati->regs[ati->index & 0xFF] = val;
        switch (ati->index & 0xFF) {
        case 0xB2:
        case 0xBE:
            set_banks(ati);
            break;
        case 0xB3:
            // Bits 3, 1 and 0 of B3h drive the serial EEPROM; its answer is read back in bit 3 of
            // B7h.
            ati_eeprom_write(&ati->eeprom, val & 8, val & 2, val & 1);
            break;
        default:
            break;
        }
        break;
    case 0x3C2:
        if (ati->ega_mode) {
            // misc_out still holds the previous value here, since svga_out runs only at the end,
            // so the palette is rebuilt just when bit 7 changes.
            if ((val ^ svga->misc_out) & 0x80) {
                ega_palette(svga, val & 0x80);
                svga->redraw_count = changeframecount;
            }
            ati->clock_bits = val & 0x0C;
        }
        break;
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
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

uint8_t ati18800_in(uint16_t port, void *p)
{
    ati18800_t *ati = static_cast<ati18800_t *>(p);
    svga_t *svga = &ati->svga;
    port = translate(ati, port);
    switch (port) {
    case 0x1CE:
        return (uint8_t)ati->index;
    case 0x1CF: {
        uint8_t v = ati->regs[ati->index & 0xFF];
        // Bit 3 is the live EEPROM output and replaces whatever was stored there: a stored FFh
        // reads as F7h while the output is low.
        if ((ati->index & 0xFF) == 0xB7)
            v = (uint8_t)((v & ~8) | (ati_eeprom_read(&ati->eeprom) ? 8 : 0));
        return v;
    }
    case 0x3C2:
        if (!ati->ega_mode)
            return 0xFF;
        // The clock selection also picks the switch to sense, highest bit first: clock_bits = 4
        // shifts by 2 and tests bit 2 of switches.
        return ((ati->switches >> (3 - (ati->clock_bits >> 2))) & 1) ? 0x10 : 0x00;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5:
        return svga->crtc_regs[svga->crtc_index & 0x3F];
    default:
        return svga_in(port, svga);
    }
}

void ega_wonder_800_recalctimings(svga_t *svga)
{
    const ati18800_t *ati = static_cast<const ati18800_t *>(svga->priv);
    static constexpr double clocks[6] = {25175000.0, 28322000.0, 36000000.0, 36000000.0, 14318181.0, 16257000.0};
    // Bit 4 of BEh supplies bit 2 of the selection and misc_out bits 2-3 the rest, so n reaches 7
    // though the table holds six entries; 6 and 7 use 36 MHz.
    const int n = (((ati->regs[0xBE] >> 4) & 1) << 2) | ((svga->misc_out >> 2) & 3);
    const double clock = n > 5 ? 36000000.0 : clocks[n];
    // The result is CPU clocks per dot, scaled by 2^32: a CPU clock of twice the dot clock gives 2
    // * 2^32.
    svga->dot_clock = (double)cpuclock * 4294967296.0 / clock;
}
