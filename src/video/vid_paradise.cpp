// Paradise PVGA1A and WD90C11: banked access to the 128 KB window through GR9-GRB over the VGA
// core, with the WD90C11's extended sequencer and CRTC registers.
#include "video/vid_paradise.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

// Puts two banked graphics cards on top of the shared VGA core. Port accesses arrive in
// paradise_out and paradise_in, which fold the monochrome port range onto the colour one, handle
// the extended and locked registers themselves and hand the rest to svga_out and svga_in. Writes
// to the registers that steer banking call paradise_remap, which refills read_bank and write_bank.
// The four memory handlers then only add a table entry to the low 15 address bits, so the tables
// must be rebuilt whenever GR6, GR9 to GRB or sequencer register 11h changes.
inline uint16_t translate(const paradise_t *pd, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(pd->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// GR9 to GR0E accept writes only while the low three bits of GR0F hold 5. GR0F itself is outside
// the check, or the lock could not be opened.
inline bool gr_unlocked(const svga_t *svga) { return (svga->gc_regs[0x0F] & 7) == 5; }

void claim_ports(paradise_t *pd, bool on)
{
    // The whole range 3A0h-3DFh is released first, so enabling twice does not register the
    // handlers twice.
    io_removehandler(0x3A0, 0x40, paradise_in, nullptr, nullptr, paradise_out, nullptr, nullptr, pd);
    if (!on)
        return;
    // 3A0h-3BFh is claimed only while bit 0 of misc_out is clear, the state in which translate
    // maps 3B4h to 3D4h.
    io_sethandler(0x3C0, 0x20, paradise_in, nullptr, nullptr, paradise_out, nullptr, nullptr, pd);
    if (!(pd->svga.misc_out & 1))
        io_sethandler(0x3A0, 0x20, paradise_in, nullptr, nullptr, paradise_out, nullptr, nullptr, pd);
}

void paradise_pos_out(uint16_t, uint8_t val, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    // Bit 3 switches ports and memory window together: 08h turns both on, 00h turns both off.
    claim_ports(pd, val & 8);
    if (val & 8)
        mem_mapping_enable(&pd->svga.window_mapping);
    else
        mem_mapping_disable(&pd->svga.window_mapping);
}

uint8_t paradise_pos_in(uint16_t, void *) { return 0xFF; }

paradise_t *paradise_common(int type, int vram_kb)
{
    // The zeroed structure matters later: paradise_close tests bios_rom.rom to learn whether a ROM
    // was loaded.
    paradise_t *pd = static_cast<paradise_t *>(calloc(1, sizeof(paradise_t)));
    if (!pd)
        return nullptr;
    pd->type = type;
    svga_t *svga = &pd->svga;
    svga_init(svga, pd, vram_kb * 1024, type == PARADISE_WD90C11 ? paradise_recalctimings : nullptr, paradise_in,
              paradise_out, nullptr, nullptr);
    io_sethandler(0x3C0, 0x20, paradise_in, nullptr, nullptr, paradise_out, nullptr, nullptr, pd);
    mem_mapping_set_handler(&svga->window_mapping, paradise_read, paradise_readw, nullptr, paradise_write,
                            paradise_writew, nullptr);
    // An identification text sits in the CRTC registers from 31h on; the seven letters of the
    // WD90C11 fill 31h-37h, which paradise_out refuses to overwrite.
    memcpy(&svga->crtc_regs[0x31], type == PARADISE_WD90C11 ? "WD90C11" : "WD90C", type == PARADISE_WD90C11 ? 7 : 5);
    svga->bpp = 8;
    svga->misc_out = 1;
    paradise_remap(pd);
    return pd;
}

// A null card passes straight through, so the init functions can nest the calls. With a second
// file name the 32 KB image is put together from two interleaved halves.
void *with_bios(paradise_t *pd, const char *even, const char *odd)
{
    if (!pd)
        return nullptr;
    if (odd)
        rom_init_interleaved(&pd->bios_rom, even, odd, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    else
        rom_init(&pd->bios_rom, even, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    return pd;
}

// GR6 bits 3-2: base, size and offset mask of the CPU window.
void place_window(svga_t *svga, uint8_t gr6)
{
    static constexpr struct {
        uint32_t base, size, mask;
    } maps[4] = {{0xA0000, 0x20000, 0xFFFF}, {0xA0000, 0x10000, 0xFFFF}, {0xB0000, 0x8000, 0x7FFF}, {0xB8000, 0x8000, 0x7FFF}};
    // A GR6 value of 05h gives index 1: 64 KB at A0000h.
    const auto &m = maps[(gr6 >> 2) & 3];
    mem_mapping_set_addr(&svga->window_mapping, m.base, m.size);
    svga->window_mask = m.mask;
}

} // namespace

const device_t paradise_pvga1a_pc2086_device = {
    "Paradise PVGA1A (Amstrad PC2086)", 0, paradise_pvga1a_pc2086_init, paradise_close, nullptr,
    paradise_speed_changed, paradise_force_redraw, paradise_add_status_info, nullptr,
};
const device_t paradise_pvga1a_pc3086_device = {
    "Paradise PVGA1A (Amstrad PC3086)", 0, paradise_pvga1a_pc3086_init, paradise_close, nullptr,
    paradise_speed_changed, paradise_force_redraw, paradise_add_status_info, nullptr,
};
const device_t paradise_wd90c11_megapc_device = {
    "Paradise WD90C11 (Amstrad MegaPC)", 0, paradise_wd90c11_megapc_init, paradise_close, nullptr,
    paradise_speed_changed, paradise_force_redraw, paradise_add_status_info, nullptr,
};
// This is the one device here with an availability check.
const device_t paradise_pvga1a_oli_go481_device = {
    "Paradise PVGA1A (Olivetti GO481)", 0, paradise_pvga1a_oli_go481_init, paradise_close, oli_go481_available,
    paradise_speed_changed, paradise_force_redraw, paradise_add_status_info, nullptr,
};

void *paradise_pvga1a_init() { return paradise_common(PARADISE_PVGA1A, 256); }
void *paradise_wd90c11_init() { return paradise_common(PARADISE_WD90C11, 512); }

void *paradise_pvga1a_pc2086_init(const device_t *info)
{
    return with_bios(paradise_common(PARADISE_PVGA1A, 256), "pc2086/40186.ic171", nullptr);
}

void *paradise_pvga1a_pc3086_init(const device_t *info)
{
    return with_bios(paradise_common(PARADISE_PVGA1A, 256), "pc3086/c000.bin", nullptr);
}

void *paradise_wd90c11_megapc_init(const device_t *info)
{
    return with_bios(paradise_common(PARADISE_WD90C11, 512), "megapc/41651-bios lo.u18", "megapc/211253-bios hi.u19");
}

void *paradise_pvga1a_oli_go481_init(const device_t *info)
{
    paradise_t *pd = static_cast<paradise_t *>(
        with_bios(paradise_common(PARADISE_PVGA1A, 256), "oli_go481_lo.bin", "oli_go481_hi.bin"));
    // Port 46E8h is registered for this board alone; the other cards have their ports and window
    // on from the start.
    if (pd)
        io_sethandler(0x46E8, 1, paradise_pos_in, nullptr, nullptr, paradise_pos_out, nullptr, nullptr, pd);
    return pd;
}

// Both halves are needed, since either one holds only every other byte of the BIOS.
int oli_go481_available() { return rom_present("oli_go481_lo.bin") && rom_present("oli_go481_hi.bin"); }

void paradise_close(void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    // Handlers go before the memory is freed, because they carry pd as their context pointer. The
    // 46E8h removal runs for each card, also for those that never registered it.
    claim_ports(pd, false);
    io_removehandler(0x46E8, 1, paradise_pos_in, nullptr, nullptr, paradise_pos_out, nullptr, nullptr, pd);
    if (pd->bios_rom.rom)
        rom_deinit(&pd->bios_rom);
    svga_close(&pd->svga);
    free(pd);
}

void paradise_speed_changed(void *p) { svga_recalctimings(&static_cast<paradise_t *>(p)->svga); }
void paradise_force_redraw(void *p) { static_cast<paradise_t *>(p)->svga.redraw_count = changeframecount; }
void paradise_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<paradise_t *>(p)->svga);
}

// ---------------------------------------------------------------------------------------------
// Ports

void paradise_out(uint16_t port, uint8_t val, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    svga_t *svga = &pd->svga;
    port = translate(pd, port);
    switch (port) {
    case 0x3C5:
        // Sequencer indexes above 7 never reach the core. They are stored only on a WD90C11 whose
        // register 6 holds 48h; otherwise the write is dropped.
        if (svga->seq_index > 7) {
            if (pd->type == PARADISE_WD90C11 && svga->seq_regs[6] == 0x48) {
                svga->seq_regs[svga->seq_index & 0x1F] = val;
                // Bit 7 of register 11h separates read and write banks, so the tables must follow
                // at once.
                if ((svga->seq_index & 0x1F) == 0x11)
                    paradise_remap(pd);
            }
            return;
        }
        break;
    case 0x3CF: {
        const int idx = svga->gc_index & 15; // the core decodes four index bits too
        if (idx >= 9 && idx <= 0x0E && !gr_unlocked(svga))
            return;
        if (idx >= 9 && idx <= 0x0B) {
            svga->gc_regs[idx] = val;
            paradise_remap(pd);
            return;
        }
        if (idx == 6) {
            // The window moves only when map bits 2-3 differ from the old value, so the comparison
            // has to come before the store. The remap is unconditional, as the bank layout depends
            // on the same bits.
            if ((svga->gc_regs[6] ^ val) & 0x0C)
                place_window(svga, val);
            svga->gc_regs[6] = val;
            paradise_remap(pd);
            return;
        }
        break;
    }
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        // The PVGA1A ignores CRTC indexes 20h and up. On the WD90C11, 2Ah and up need the value 5
        // in the low three bits of register 29h, and 31h-37h stay read-only even then.
        if (pd->type == PARADISE_PVGA1A) {
            if (idx & 0x20)
                return;
        } else if (idx >= 0x2A && ((svga->crtc_regs[0x29] & 7) != 5 || (idx >= 0x31 && idx <= 0x37))) {
            return;
        }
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

uint8_t paradise_in(uint16_t port, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    svga_t *svga = &pd->svga;
    port = translate(pd, port);
    switch (port) {
    case 0x3C2:
        return 0x10;
    case 0x3C5:
        // Reads stop at index 12h although writes are accepted up to 1Fh; a locked or higher
        // register reads as FFh.
        if (svga->seq_index > 7) {
            if (pd->type == PARADISE_WD90C11 && svga->seq_regs[6] == 0x48 && svga->seq_index <= 0x12)
                return svga->seq_regs[svga->seq_index];
            return 0xFF;
        }
        break;
    case 0x3CF:
        // Reading has its own lock, bit 4 of GR0F, independent of the write lock: with 15h in
        // GR0F, GR9 to GR0E can be written but read as FFh.
        if ((svga->gc_index & 15) >= 9 && (svga->gc_index & 15) <= 0x0E && (svga->gc_regs[0x0F] & 0x10))
            return 0xFF;
        break;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        if (pd->type == PARADISE_PVGA1A && (idx & 0x20))
            return 0xFF;
        // Registers 2Ah-2Fh are readable only with bit 7 of register 29h set and bit 3 clear. The
        // identification text above them is not covered by this lock.
        if (pd->type == PARADISE_WD90C11 && idx >= 0x2A && idx <= 0x2F && (svga->crtc_regs[0x29] & 0x88) != 0x80)
            return 0xFF;
        return svga->crtc_regs[idx];
    }
    default:
        break;
    }
    return svga_in(port, svga);
}

// ---------------------------------------------------------------------------------------------
// Banks and memory

void paradise_remap(paradise_t *pd)
{
    // Each table entry serves one 32 KB quarter, picked by address bits 15-16. With GR9 at 10h, a
    // is 10000h; if GR6 bit 3, GRB bit 3 and bit 7 of sequencer register 11h are clear, a read at
    // A8123h falls in quarter 1 and reaches 18000h + 0123h = 18123h.
    const svga_t *svga = &pd->svga;
    const uint8_t *gc = svga->gc_regs;
    const uint32_t a = (uint32_t)(gc[9] & 0x7F) << 12;
    const uint32_t b = (uint32_t)(gc[0x0A] & 0x7F) << 12;
    // With GR6 bit 3 set the window is a single quarter at B0000h or B8000h. The latter is quarter
    // 3, which must then start at the bank itself and not 32 KB into it.
    const uint32_t h = (gc[6] & 0x08) ? 0 : 0x8000;
    uint32_t *rd = pd->read_bank, *wr = pd->write_bank;
    // Split by direction: GR9 serves reads and GRA serves writes, which lets a copy run between
    // two banks without switching.
    if (svga->seq_regs[0x11] & 0x80) {
        rd[0] = rd[2] = a;
        rd[1] = rd[3] = a + h;
        wr[0] = wr[2] = b;
        wr[1] = wr[3] = b + h;
    } else if (gc[0x0B] & 0x08) {
        // Split by address: in the smaller windows GRA serves the even quarters and GR9 the odd
        // ones, while the 128 KB window gives GRA its first 64 KB and GR9 its second.
        if (gc[6] & 0x0C) {
            rd[0] = rd[2] = b;
            rd[1] = rd[3] = a + h;
        } else {
            rd[0] = b;
            rd[1] = b + h;
            rd[2] = a;
            rd[3] = a + h;
        }
        memcpy(wr, rd, sizeof(pd->write_bank));
    } else {
        // Without a split GR9 serves reads and writes alike, and GRA has no effect.
        rd[0] = rd[2] = a;
        rd[1] = rd[3] = a + h;
        memcpy(wr, rd, sizeof(pd->write_bank));
    }
    rd[1] &= 0x7FFFF;
    wr[1] &= 0x7FFFF;
}

uint8_t paradise_read(uint32_t addr, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    return svga_read_linear((addr & 0x7FFF) + pd->read_bank[(addr >> 15) & 3], &pd->svga);
}

uint16_t paradise_readw(uint32_t addr, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    return svga_readw_linear((addr & 0x7FFF) + pd->read_bank[(addr >> 15) & 3], &pd->svga);
}

void paradise_write(uint32_t addr, uint8_t val, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    // Uses write_bank, which differs from read_bank only while the split by direction is on.
    svga_write_linear((addr & 0x7FFF) + pd->write_bank[(addr >> 15) & 3], val, &pd->svga);
}

void paradise_writew(uint32_t addr, uint16_t val, void *p)
{
    paradise_t *pd = static_cast<paradise_t *>(p);
    svga_writew_linear((addr & 0x7FFF) + pd->write_bank[(addr >> 15) & 3], val, &pd->svga);
}

void paradise_recalctimings(svga_t *svga)
{
    // GR0E bit 0 turns pixel doubling off and, at 8 bits per pixel, selects the high-resolution
    // renderer. Only the WD90C11 passes this hook to svga_init, so the PVGA1A does not react to
    // the bit.
    svga->pixel_double = !(svga->gc_regs[0x0E] & 1);
    if ((svga->gc_regs[0x0E] & 1) && svga->bpp == 8)
        svga->render = svga_render_8bpp_highres;
}
