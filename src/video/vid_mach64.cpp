// ATI Mach64 GX and VT2: ports, register blocks, memory windows, native CRTC, clocks, PCI,
// the hardware cursor and the VT2's overlay scaler.
#include "video/vid_mach64.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/io.h"
#include "core/log.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "video/vid_ddc.h"
#include "video/vid_mach64_engine.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

constexpr const char *BIOS_GX = "mach64gx/bios.bin";
constexpr const char *BIOS_VT2 = "atimach64vt2pci.bin";

// Port and register handlers are given the card itself, while the memory windows and the SVGA
// core's callbacks are given the svga_t and find the card through its priv pointer with card_of.
inline mach64_t *card(void *p) { return static_cast<mach64_t *>(p); }
inline mach64_t *card_of(svga_t *svga) { return static_cast<mach64_t *>(svga->priv); }

// The card's port sets, the same records for every install and removal: the VGA ports, the
// sparse extended registers and the block-decoded register file.
io_handler_t vga_io(mach64_t *m)
{
    return {mach64_in, nullptr, nullptr, mach64_out, nullptr, nullptr, m};
}
io_handler_t ext_io(mach64_t *m)
{
    return {mach64_ext_inb, mach64_ext_inw, mach64_ext_inl, mach64_ext_outb, mach64_ext_outw, mach64_ext_outl, m};
}
io_handler_t block_io(mach64_t *m)
{
    return {mach64_block_inb,  mach64_block_inw,  mach64_block_inl,
            mach64_block_outb, mach64_block_outw, mach64_block_outl, m};
}

// While bit 0 of the miscellaneous output register is clear, 3Bxh and 3Dxh trade places (3B4h ^
// 60h = 3D4h), so the port code needs cases for 3D4h and 3D5h alone.
inline uint16_t translate(const svga_t *svga, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;
    return port;
}

// Registers are kept as 32-bit words and changed a byte at a time: lane 2 with value 12h turns
// AABBCCDDh into AA12CCDDh.
inline void set_byte(uint32_t &reg, int lane, uint8_t val)
{
    const int sh = (lane & 3) * 8;
    reg = (reg & ~(0xFFu << sh)) | ((uint32_t)val << sh);
}
inline uint8_t get_byte(uint32_t reg, int lane) { return (uint8_t)(reg >> ((lane & 3) * 8)); }

// Each enable bit sits just below its status bit, at 1 and 2 and at 4 and 5, so shifting left by
// one lines them up. 06h has enable and status set: 0Ch & 06h & 24h = 4, and the interrupt is
// raised.
void update_irq(mach64_t *m)
{
    const uint32_t v = m->crtc_int_cntl;
    // The slot is -1 until pci_add has returned in common_init.
    if (m->pci_slot < 0)
        return;
    if ((v << 1) & v & 0x24)
        pci_set_irq(m->pci_slot, 1);
    else
        pci_clear_irq(m->pci_slot, 1);
}

// Both chips keep their pixel clock here: the GX through its ICS2595, the VT2 because clock_write
// copies the chosen PLL frequency into the same field.
double pixel_clock(const mach64_t *m) { return m->ics.output_clock; }

// Derives the VT2's four clocks from the PLL registers: reference x feedback / (divider x post
// divider), with two bits of register 6 per post divider. Divider 32, feedback 100 and post
// divider 2 give 28636368 x 100 / 64 = 44,744,325 Hz.
void recalc_pll(mach64_t *m)
{
    for (int k = 0; k < 4; k++) {
        const double post = (double)(1 << ((m->pll_regs[6] >> (2 * k)) & 3));
        const uint8_t mdiv = m->pll_regs[2];
        // A reference divider of 0 would divide by zero: that clock stays off.
        const double f = mdiv ? (double)m->pll_regs[7 + k] * 28636368.0 / ((double)mdiv * post) : 0.0;
        m->pll_freq[k] = f;
        pclog("PLLfreq %i = %g  %g m=%02x n=%02x p=%02x\n", k, f, post, mdiv, m->pll_regs[7 + k], m->pll_regs[6]);
        pclog(" %g\n", f);
    }
}

// Acts on a byte that reg_writeb has already stored in clock_cntl, so the clock selection in its
// low two bits is current. A dword write runs through the lanes upwards, which sets the PLL index
// (lane 1) before the PLL data (lane 2).
void clock_write(mach64_t *m, int lane, uint8_t val)
{
    if (m->type == MACH64_GX) {
        if (lane == 0)
            ics2595_write(&m->ics, (val >> 6) & 1, val & 0x0F);
    } else {
        if (lane == 1) {
            m->pll_index = (val >> 2) & 0x0F;
        } else if (lane == 2) {
            m->pll_regs[m->pll_index & 0x0F] = val;
            pclog("pll_write %02x,%02x\n", m->pll_index, val);
            recalc_pll(m);
        }
        // Done for each lane, since lane 0 may select another clock and lane 2 may alter the one
        // in use.
        m->ics.output_clock = m->pll_freq[m->clock_cntl & 3];
    }
    svga_recalctimings(&m->svga);
}

// Bits 5 and 4 say whether the host drives clock and data, bits 2 and 1 give the levels. An
// undriven line is released to 1. The two flags remember which lines the host holds low, for the
// read in reg_readb.
void ddc_write(mach64_t *m, uint8_t val)
{
    m->ddc_clk_low = (val & 0x20) && !(val & 4);
    m->ddc_data_low = (val & 0x10) && !(val & 2);
    ddc_i2c_change((val & 0x20) ? ((val >> 2) & 1) : 1, (val & 0x10) ? ((val >> 1) & 1) : 1);
}

// Decodes the cursor registers into the SVGA core's cursor record. The offset register counts in
// units of 8 bytes, and X and Y share one register, X in the low half.
void cursor_update(mach64_t *m)
{
    svga_hwcursor_t &c = m->svga.hwcursor;
    c.addr = (int)((m->cur_offset << 3) & 0x7FFFF8);
    c.x = (int)(m->cur_horz_vert_posn & 0x7FF);
    c.y = (int)((m->cur_horz_vert_posn >> 16) & 0x7FF);
    c.xoff = (int)(m->cur_horz_vert_off & 0x3F);
    c.yoff = (int)((m->cur_horz_vert_off >> 16) & 0x3F);
    c.ena = (m->gen_test_cntl & 0x80) ? 1 : 0;
    c.xsize = c.ysize = 64;
}

// The GX's RAMDAC has sixteen registers behind four addresses; the low two bits of dac_cntl supply
// the upper half of the number. With those bits at 2, lane 1 selects register 9. The VT2 uses the
// lane alone.
uint8_t dac_reg(const mach64_t *m, int lane)
{
    return (uint8_t)(m->type == MACH64_GX ? (((m->dac_cntl & 3) << 2) | (lane & 3)) : (lane & 3));
}

// One byte of block 0 below 100h.
void reg_writeb(mach64_t *m, uint32_t off, uint8_t val)
{
    // Wider writes arrive here split into bytes, lowest first, so the side effects of a register
    // run once per byte and see the bytes stored so far.
    const int lane = (int)(off & 3);
    switch (off & 0xFC) {
    case 0x00: set_byte(m->crtc_h_total_disp, lane, val); svga_recalctimings(&m->svga); break;
    case 0x08: set_byte(m->crtc_v_total_disp, lane, val); svga_recalctimings(&m->svga); break;
    case 0x0C: set_byte(m->crtc_v_sync_strt_wid, lane, val); svga_recalctimings(&m->svga); break;
    case 0x14:
        set_byte(m->crtc_off_pitch, lane, val);
        svga_recalctimings(&m->svga);
        // Moving the display start or changing the pitch alters the whole picture without touching
        // video memory, so a full redraw has to be requested.
        m->svga.redraw_count = changeframecount;
        break;
    case 0x18:
        if (lane == 0) {
            // Bits 1, 3 and 7 take the written value and the others keep theirs, except that
            // writing 1 to bit 2 clears it. Writing 06h over 06h leaves 02h: the enable survives,
            // the status is acknowledged and update_irq lowers the line.
            uint32_t v = (m->crtc_int_cntl & 0x75) | (val & 0x8A);
            if (val & 4)
                v &= ~4u;
            m->crtc_int_cntl = (m->crtc_int_cntl & ~0xFFu) | (v & 0xFF);
            update_irq(m);
        }
        break;
    case 0x1C:
        set_byte(m->crtc_gen_cntl, lane, val);
        // The same two bits select the native CRTC in mach64_recalctimings.
        m->svga.plain_fb = ((m->crtc_gen_cntl >> 24) & 3) == 3;
        svga_recalctimings(&m->svga);
        break;
    case 0x40: set_byte(m->ovr_clr, lane, val); break;
    case 0x44: set_byte(m->ovr_wid_left_right, lane, val); break;
    case 0x48: set_byte(m->ovr_wid_top_bottom, lane, val); break;
    case 0x60:
        set_byte(m->cursor_clr0, lane, val);
        // The top 24 bits hold the RGB colour. The low byte is a palette index, which
        // mach64_hwcursor_draw uses on the GX at up to 8 bits per pixel.
        m->cursor_rgb0 = m->cursor_clr0 >> 8;
        break;
    case 0x64:
        set_byte(m->cursor_clr1, lane, val);
        m->cursor_rgb1 = m->cursor_clr1 >> 8;
        break;
    case 0x68: set_byte(m->cur_offset, lane, val); cursor_update(m); break;
    case 0x6C: set_byte(m->cur_horz_vert_posn, lane, val); cursor_update(m); break;
    case 0x70: set_byte(m->cur_horz_vert_off, lane, val); cursor_update(m); break;
    case 0x80: set_byte(m->scratch_reg0, lane, val); break;
    case 0x84: set_byte(m->scratch_reg1, lane, val); break;
    case 0x90:
        set_byte(m->clock_cntl, lane, val);
        clock_write(m, lane, val);
        break;
    case 0xB0: set_byte(m->mem_cntl, lane, val); break;
    case 0xB4:
        // Banks count in 32 KB steps, so 3 becomes 18000h. Lanes 1 and 2 both set the second bank;
        // in a dword write lane 2 comes later and decides it, matching the layout that
        // block0_readl returns.
        if (lane == 0)
            m->bank_w[0] = (uint32_t)val << 15;
        else if (lane == 1 || lane == 2)
            m->bank_w[1] = (uint32_t)val << 15;
        break;
    case 0xB8:
        if (lane == 0)
            m->bank_r[0] = (uint32_t)val << 15;
        else if (lane == 1 || lane == 2)
            m->bank_r[1] = (uint32_t)val << 15;
        break;
    case 0xC0: ati68860_ramdac_out(dac_reg(m, lane), val, &m->ramdac, &m->svga); break;
    case 0xC4:
        set_byte(m->dac_cntl, lane, val);
        if (lane == 1) {
            // Bit 8 of the register must reach both the SVGA core and the RAMDAC model, so the two
            // are set together.
            const int type = (m->dac_cntl & 0x100) ? 1 : 0;
            svga_set_ramdac_type(&m->svga, type);
            ati68860_set_ramdac_type(&m->ramdac, type);
        } else if (lane == 3) {
            ddc_write(m, val);
        }
        break;
    case 0xD0:
        set_byte(m->gen_test_cntl, lane, val);
        if (lane == 0) {
            // The low byte drives the EEPROM pins, and the pin read back replaces bit 3 of what
            // was written. Bit 7 of the same byte enables the cursor, hence the cursor_update.
            ati_eeprom_write(&m->eeprom, val & 0x10, val & 2, val & 1);
            m->gen_test_cntl = (m->gen_test_cntl & ~8u) | (ati_eeprom_read(&m->eeprom) ? 8u : 0u);
            cursor_update(m);
        }
        break;
    case 0xDC:
        // The low bits choose the GX's aperture size, so the mappings have to be rebuilt.
        set_byte(m->config_cntl, lane, val);
        mach64_updatemapping(m);
        break;
    case 0xE4:
        if (m->type == MACH64_VT2)
            set_byte(m->config_stat0, lane, val);
        break;
    default: break;
    }
}

// Puts the current aperture base into bits 4-13, in units set by shift: 4 MB for 22, 16 MB for 24.
// Base E0000000h shows as 3800h with shift 22 and as E00h with shift 24.
uint32_t config_cntl_read(const mach64_t *m, int shift)
{
    const uint32_t field = (m->linear_base >> shift) & 0x3FF;
    return (m->config_cntl & ~0x3FF0u) | (field << 4);
}

uint8_t reg_readb(mach64_t *m, uint32_t off)
{
    const int lane = (int)(off & 3);
    switch (off & 0xFC) {
    case 0x00: return get_byte(m->crtc_h_total_disp, lane);
    case 0x08: return get_byte(m->crtc_v_total_disp, lane);
    case 0x0C: return get_byte(m->crtc_v_sync_strt_wid, lane);
    case 0x10:
        // The line counter appears in the upper half of the register, eight bits in lane 2 and
        // three more in lane 3.
        if (lane == 2)
            return (uint8_t)(m->svga.vcount & 0xFF);
        if (lane == 3)
            return (uint8_t)((m->svga.vcount >> 8) & 7);
        return 0;
    case 0x14: return get_byte(m->crtc_off_pitch, lane);
    case 0x18: {
        // Bit 0 is not stored: it reflects bit 3 of the live SVGA input status at the moment of
        // the read.
        uint32_t v = (m->crtc_int_cntl & ~1u) | ((m->svga.input_status & 8) ? 1u : 0u);
        return get_byte(v, lane);
    }
    case 0x1C: return get_byte(m->crtc_gen_cntl, lane);
    case 0x40: return get_byte(m->ovr_clr, lane);
    case 0x44: return get_byte(m->ovr_wid_left_right, lane);
    case 0x48: return get_byte(m->ovr_wid_top_bottom, lane);
    case 0x60: return get_byte(m->cursor_clr0, lane);
    case 0x64: return get_byte(m->cursor_clr1, lane);
    case 0x68: return get_byte(m->cur_offset, lane);
    case 0x6C: return get_byte(m->cur_horz_vert_posn, lane);
    case 0x70: return get_byte(m->cur_horz_vert_off, lane);
    case 0x78: return lane == 1 ? 0x30 : 0;
    case 0x80: return get_byte(m->scratch_reg0, lane);
    case 0x84: return get_byte(m->scratch_reg1, lane);
    case 0x90: return get_byte(m->clock_cntl, lane);
    case 0xB0: return get_byte(m->mem_cntl, lane);
    case 0xC0: return ati68860_ramdac_in(dac_reg(m, lane), &m->ramdac, &m->svga);
    case 0xC4:
        if (lane == 3 && m->type == MACH64_VT2) {
            // Bits 1 and 2 show the real state of the data and clock lines: high only if the host
            // is not pulling the line low and the DDC side reads high too.
            uint8_t v = (uint8_t)(get_byte(m->dac_cntl, 3) & ~6);
            if (!m->ddc_data_low && ddc_read_data())
                v |= 2;
            if (!m->ddc_clk_low && ddc_read_clock())
                v |= 4;
            return v;
        }
        return get_byte(m->dac_cntl, lane);
    case 0xD0: return get_byte(m->gen_test_cntl, lane);
    case 0xDC: return get_byte(config_cntl_read(m, m->type == MACH64_GX ? 22 : 24), lane);
    case 0xE0: return get_byte(m->config_chip_id, lane);
    case 0xE4: return get_byte(m->config_stat0, lane);
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Register block 1: the overlay scaler (VT2).

uint32_t *overlay_reg(mach64_t *m, uint32_t off)
{
    // Maps a block 1 offset to its register word. Null marks an offset with no register:
    // block1_writeb then drops the byte and block1_readb returns FFh.
    switch (off & 0x3FC) {
    case 0x00: return &m->overlay_y_x_start;
    case 0x04: return &m->overlay_y_x_end;
    case 0x08: return &m->overlay_video_key_clr;
    case 0x0C: return &m->overlay_video_key_msk;
    case 0x10: return &m->overlay_graphics_key_clr;
    case 0x14: return &m->overlay_graphics_key_msk;
    case 0x18: return &m->overlay_key_cntl;
    case 0x20: return &m->overlay_scale_inc;
    case 0x24: return &m->overlay_scale_cntl;
    case 0x28: return &m->scaler_height_width;
    case 0x80: return &m->scaler_buf0_offset;
    case 0x8C: return &m->scaler_buf0_pitch;
    case 0x98: return &m->scaler_buf1_offset;
    case 0xA4: return &m->scaler_buf1_pitch;
    default: return nullptr;
    }
}

void block1_writeb(mach64_t *m, uint32_t off, uint8_t val)
{
    off &= 0x3FF;
    // The pixel format is a single byte register with four bits. It has to be caught here because
    // overlay_reg knows no word at 48h.
    if (off == 0x4A) {
        m->scaler_format = val & 0x0F;
        return;
    }
    if (uint32_t *r = overlay_reg(m, off))
        set_byte(*r, (int)(off & 3), val);
}

uint8_t block1_readb(mach64_t *m, uint32_t off)
{
    off &= 0x3FF;
    if (off == 0x4A)
        return (uint8_t)m->scaler_format;
    if (uint32_t *r = overlay_reg(m, off))
        return get_byte(*r, (int)(off & 3));
    return 0xFF;
}

// Block 0 by offset, any engine register included.
void block0_writeb(mach64_t *m, uint32_t off, uint8_t val)
{
    // Registers below 100h act at once on the calling thread. Those above belong to the drawing
    // engine and are queued with their width, so the engine thread applies them in order.
    off &= 0x3FF;
    if (off < 0x100)
        reg_writeb(m, off, val);
    else
        mach64_queue(m, off, val, MACH64_FIFO_WRITE_BYTE);
}

uint8_t block0_readb(mach64_t *m, uint32_t off)
{
    // Reads are not queued: the low registers come from reg_readb, the engine's from
    // mach64_accel_readb.
    off &= 0x3FF;
    return off < 0x100 ? reg_readb(m, off) : mach64_accel_readb(m, off);
}

void block0_writew(mach64_t *m, uint32_t off, uint16_t val)
{
    // Masks the offset down to an even address, so off + 1 stays within the block. block0_writel
    // aligns to four for the same reason.
    off &= 0x3FE;
    if (off < 0x100) {
        reg_writeb(m, off, (uint8_t)val);
        reg_writeb(m, off + 1, (uint8_t)(val >> 8));
    } else {
        mach64_queue(m, off, val, MACH64_FIFO_WRITE_WORD);
    }
}

void block0_writel(mach64_t *m, uint32_t off, uint32_t val)
{
    off &= 0x3FC;
    if (off < 0x100) {
        for (int i = 0; i < 4; i++)
            reg_writeb(m, off + i, (uint8_t)(val >> (8 * i)));
    } else {
        mach64_queue(m, off, val, MACH64_FIFO_WRITE_DWORD);
    }
}

uint16_t block0_readw(mach64_t *m, uint32_t off)
{
    off &= 0x3FE;
    return (uint16_t)(block0_readb(m, off) | (block0_readb(m, off + 1) << 8));
}

uint32_t block0_readl(mach64_t *m, uint32_t off)
{
    off &= 0x3FC;
    // The bank registers have no case in reg_readb and are put together here, second bank in the
    // upper half: banks at 8000h and 18000h read as 00030001h. Register 18h gets its live bit 0
    // just as in the byte read.
    switch (off) {
    case 0x18: return (m->crtc_int_cntl & ~1u) | ((m->svga.input_status & 8) ? 1u : 0u);
    case 0xB4: return ((m->bank_w[1] >> 15) << 16) | (m->bank_w[0] >> 15);
    case 0xB8: return ((m->bank_r[1] >> 15) << 16) | (m->bank_r[0] >> 15);
    default: break;
    }
    return (uint32_t)block0_readw(m, off) | ((uint32_t)block0_readw(m, off + 2) << 16);
}

// ---------------------------------------------------------------------------------------------
// Sparse ports: 02ECh + n * 400h -> block 0 offset (-1: none); read-only groups flagged.

struct sparse_t {
    // Offset of the group's first byte in block 0; the low two port bits are added to it.
    int16_t off;
    uint8_t read_only;
};
// Port bits 10-14 are the index: port 42ECh is entry 16 and reaches register 80h. A read-only
// entry blocks port writes alone, so E4h can still be written through memory on the VT2.
constexpr sparse_t sparse_map[32] = {
    {0x00, 0}, {-1, 0},   {0x08, 0}, {0x0C, 0}, {0x10, 1}, {0x14, 0}, {0x18, 0}, {0x1C, 0},
    {0x40, 0}, {0x44, 0}, {0x48, 0}, {0x60, 0}, {0x64, 0}, {0x68, 0}, {0x6C, 0}, {0x70, 0},
    {0x80, 0}, {0x84, 0}, {0x90, 0}, {-1, 0},   {0xB0, 0}, {0xB4, 0}, {0xB8, 0}, {0xC0, 0},
    {0xC4, 0}, {0xD0, 0}, {0xDC, 0}, {0xE0, 1}, {0xE4, 1}, {-1, 0},   {-1, 0},   {0x00, 0},
};

// Installs or removes the 32 groups of four ports, depending on add. The removal passes the same
// record as the installation.
void sparse_remove_set(mach64_t *m, bool add)
{
    for (int n = 0; n < 32; n++) {
        const uint16_t base = (uint16_t)(0x02EC + n * 0x400);
        if (add)
            io_sethandler(base, 4, ext_io(m));
        else
            io_removehandler(base, 4, ext_io(m));
    }
}

// Charges the CPU for a slow bus read, counts it in the statistics and records the loss in
// cycles_lost. charge_write does the same for writes.
inline void charge_read(int cycles)
{
    egareads++;
    cpu_state.cycles -= cycles;
    cycles_lost += cycles;
}

inline void charge_write(int cycles)
{
    egawrites++;
    cpu_state.cycles -= cycles;
    cycles_lost += cycles;
}

// ---------------------------------------------------------------------------------------------
// Overlay helpers

inline uint8_t clamp255(int v) { return (uint8_t)std::clamp(v, 0, 255); }

// Works in 1/256 units, so 359 stands for about 1.402. Y 128, U 128, V 255 gives red 128 + 178 =
// 306, clamped to 255, green 128 - 90 = 38 and blue 128, or FF2680h.
uint32_t yuv_to_rgb(int y, int u, int v)
{
    u -= 128;
    v -= 128;
    const int r = y + ((359 * v) >> 8);
    const int g = y - ((88 * u + 183 * v) >> 8);
    const int b = y + ((453 * u) >> 8);
    return ((uint32_t)clamp255(r) << 16) | ((uint32_t)clamp255(g) << 8) | clamp255(b);
}

// Bit 2 of fn turns on the comparison and bit 0 picks the sense: 4 is true when the masked colours
// differ, 5 when they are equal. Without bit 2 the answer is simply bit 0. Bit 1 is ignored, as is
// the top byte of the colours.
bool key_test(int fn, uint32_t pix, uint32_t clr, uint32_t msk)
{
    switch (fn & 5) {
    case 0: return false;
    case 1: return true;
    case 4: return (((pix ^ clr) & msk) & 0xFFFFFF) != 0;
    default: return (((pix ^ clr) & msk) & 0xFFFFFF) == 0;
    }
}

// Returns true where the video pixel replaces the graphics pixel. The sixteen codes cover the
// logic functions of the graphics key g and the video key v. Code 1 never shows video, which is
// why mach64_vblank_start switches the overlay off for it.
bool combine(int fn, bool g, bool v)
{
    switch (fn & 15) {
    case 0: return g;
    case 1: return false;
    case 2: return true;
    case 3: return !g;
    case 4: return !v;
    case 5: return g ^ v;
    case 6: return g == v;
    case 7: return v;
    case 8: return !(g && v);
    case 9: return g || !v;
    case 10: return !g || v;
    case 11: return g || v;
    case 12: return g && v;
    case 13: return !g && v;
    case 14: return g && !v;
    default: return !(g || v);
    }
}

void fifo_thread_entry(void *p) { mach64_fifo_thread(static_cast<mach64_t *>(p)); }

// Does the set-up that both chips share; the chip type, IDs and EEPROM are filled in afterwards by
// mach64gx_init and mach64vt2_init.
mach64_t *common_init(const device_t *info)
{
    auto *m = static_cast<mach64_t *>(calloc(1, sizeof(mach64_t)));
    if (!m)
        return nullptr;
    // calloc gives raw zeroed memory, so the atomics are constructed in place before the engine
    // thread can use them.
    new (&m->fifo_read_pos) std::atomic<uint32_t>(0);
    new (&m->fifo_write_pos) std::atomic<uint32_t>(0);
    new (&m->fifo_busy) std::atomic<int>(0);
    new (&m->fifo_busy_time) std::atomic<uint64_t>(0);
    new (&m->fifo_stop) std::atomic<int>(0);
    m->pci_slot = -1;
    m->memory = device_get_config_int(info, "memory");
    // An unexpected setting falls back to 4 MB. The size must be a power of two because vram_mask
    // is used as an address mask: 2 MB gives 1FFFFFh.
    if (m->memory != 1 && m->memory != 2 && m->memory != 4)
        m->memory = 4;
    m->vram_mask = ((uint32_t)m->memory << 20) - 1;

    svga_init(&m->svga, m, m->memory << 20, mach64_recalctimings, mach64_in, mach64_out, mach64_hwcursor_draw,
              mach64_overlay_draw);

    // Registered with no address or size; mach64_updatemapping places it once there is an aperture
    // base. This window is handed the svga_t, the register windows below the card.
    mem_mapping_add(&m->linear_mapping, 0, 0, mach64_read_linear, mach64_readw_linear, mach64_readl_linear,
                    mach64_write_linear, mach64_writew_linear, mach64_writel_linear, nullptr, MEM_MAPPING_EXTERNAL,
                    &m->svga);
    mem_mapping_add(&m->mmio_linear_mapping, 0, 0, mach64_ext_readb, mach64_ext_readw, mach64_ext_readl,
                    mach64_ext_writeb, mach64_ext_writew, mach64_ext_writel, nullptr, MEM_MAPPING_EXTERNAL, m);
    mem_mapping_add(&m->mmio_linear_mapping_2, 0, 0, mach64_ext_readb, mach64_ext_readw, mach64_ext_readl,
                    mach64_ext_writeb, mach64_ext_writew, mach64_ext_writel, nullptr, MEM_MAPPING_EXTERNAL, m);
    mem_mapping_add(&m->mmio_vga_mapping, 0xBC000, 0x4000, mach64_ext_readb, mach64_ext_readw, mach64_ext_readl,
                    mach64_ext_writeb, mach64_ext_writew, mach64_ext_writel, nullptr, MEM_MAPPING_EXTERNAL, m);
    mem_mapping_disable(&m->mmio_vga_mapping);

    mach64_io_set(m);
    m->pci_slot = pci_add(mach64_pci_read, mach64_pci_write, m);
    // I/O and memory decoding start enabled, as bits 0 and 1 of the PCI command register.
    m->pci_regs[0x04] = 3;
    m->pci_regs[0x30] = 0;
    // Together with register 33h this puts the BIOS ROM base at C0000h.
    m->pci_regs[0x32] = 0x0C;
    m->pci_regs[0x33] = 0x00;
    ati68860_ramdac_init(&m->ramdac);
    m->dst_cntl = 3;

    // A failure to start the thread is logged, and the card is returned all the same.
    if (!accel_fifo_start(m, fifo_thread_entry))
        pclog("Mach64: the drawing engine thread could not be started\n");
    ddc_init();
    return m;
}

void load_bios(mach64_t *m, const char *file)
{
    // On a PCI machine a loaded ROM starts hidden and appears when bit 0 of configuration register
    // 30h is written.
    if (rom_init(&m->bios_rom, file, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL) == 0 && PCI)
        mem_mapping_disable(&m->bios_rom.mapping);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Devices

const device_config_t mach64gx_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"1 MB", 1}, {"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"", "", CONFIG_END},
};
const device_config_t mach64vt2_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"", "", CONFIG_END},
};

const device_t mach64gx_device = {
    "ATI Mach64GX",       0, mach64gx_init, mach64_close, mach64gx_available, mach64_speed_changed,
    mach64_force_redraw, mach64_add_status_info, mach64gx_config,
};
const device_t mach64vt2_device = {
    "ATI Mach64VT2",      DEVICE_PCI, mach64vt2_init, mach64_close, mach64vt2_available, mach64_speed_changed,
    mach64_force_redraw,  mach64_add_status_info, mach64vt2_config,
};

void *mach64gx_init(const device_t *info)
{
    mach64_t *m = common_init(info);
    if (!m)
        return nullptr;
    m->type = MACH64_GX;
    m->pci_device_id = 0x4758;
    m->config_chip_id = 0x020000D7;
    m->dac_cntl = 0x50000;
    // Bit 0 of the configuration word tells the guest whether the machine has a PCI bus: clear
    // with PCI, set without.
    m->config_stat0 = PCI ? 0xA18 : 0xA19;
    ati_eeprom_load(&m->eeprom, "mach64.nvr", 1);
    load_bios(m, BIOS_GX);
    return m;
}

void *mach64vt2_init(const device_t *info)
{
    mach64_t *m = common_init(info);
    if (!m)
        return nullptr;
    m->type = MACH64_VT2;
    m->pci_device_id = 0x5654;
    m->config_chip_id = 0x40005654;
    m->dac_cntl = 0x10000;
    m->config_stat0 = 4;
    ati_eeprom_load(&m->eeprom, "mach64vt.nvr", 1);
    load_bios(m, BIOS_VT2);
    // Only the VT2 gets this hook, so vertical-blank status and overlay latching do not happen on
    // the GX.
    m->svga.vblank_start = mach64_vblank_start;
    // common_init has already installed the sparse ports, so this setting takes effect at the next
    // mach64_io_set.
    if (PCI)
        m->block_io_enable = 4;
    return m;
}

int mach64gx_available() { return rom_present(BIOS_GX); }
int mach64vt2_available() { return rom_present(BIOS_VT2); }

void mach64_close(void *p)
{
    mach64_t *m = card(p);
    // The engine thread works on the card's memory, so it is stopped before the ports, mappings
    // and video memory are taken away.
    accel_fifo_shutdown(m);
    mach64_io_remove(m);
    io_removehandler(0x3A0, 0x20, vga_io(m));
    mem_mapping_remove(&m->linear_mapping);
    mem_mapping_remove(&m->mmio_vga_mapping);
    mem_mapping_remove(&m->mmio_linear_mapping);
    mem_mapping_remove(&m->mmio_linear_mapping_2);
    if (m->bios_rom.rom)
        rom_deinit(&m->bios_rom);
    svga_close(&m->svga);
    free(m);
}

void mach64_speed_changed(void *p) { svga_recalctimings(&card(p)->svga); }

void mach64_force_redraw(void *p) { card(p)->svga.redraw_count = changeframecount; }

void mach64_add_status_info(char *s, int max_len, void *p)
{
    mach64_t *m = card(p);
    if (max_len <= 0)
        return;
    // Appends as much of the text as fits and leaves one byte for the terminator that strncat
    // adds.
    auto append = [&](const char *t) {
        const size_t have = strlen(s);
        if (have < (size_t)max_len - 1)
            strncat(s, t, (size_t)max_len - 1 - have);
    };
    char temp[256];
    if (((m->crtc_gen_cntl >> 24) & 3) == 3) {
        int bpp = 4;
        switch ((m->crtc_gen_cntl >> 8) & 7) {
        case 2: bpp = 8; break;
        case 3: bpp = 15; break;
        case 4: bpp = 16; break;
        case 5: bpp = 24; break;
        case 6: bpp = 32; break;
        default: break;
        }
        append("Mach64 in native mode\n");
        snprintf(temp, sizeof(temp), "Mach64 colour depth : %i bpp\n", bpp);
        append(temp);
        snprintf(temp, sizeof(temp), "Mach64 resolution : %i x %i\n", m->svga.display_width,
                 m->svga.display_end_line);
        append(temp);
        snprintf(temp, sizeof(temp), "Mach64 refresh rate : %i Hz\n\n", m->svga.frame_count);
        append(temp);
        // The count was shown as the refresh rate, so it starts again from zero for the next
        // report.
        m->svga.frame_count = 0;
    } else {
        append("Mach64 in SVGA mode\n");
        svga_add_status_info(s, max_len, &m->svga);
    }
    accel_fifo_add_status(s, max_len, m->fifo_busy_time, m->last_status_time);
}

// ---------------------------------------------------------------------------------------------
// VGA ports

void mach64_out(uint16_t addr, uint8_t val, void *p)
{
    // Handles the ports where the card differs from a plain SVGA and passes the others to
    // svga_out. The address is translated first, so a monochrome set-up reaches the same cases.
    mach64_t *m = card(p);
    svga_t *svga = &m->svga;
    addr = translate(svga, addr);
    switch (addr) {
    case 0x1CE: m->ati_index = val; return;
    case 0x1CF:
        m->ati_regs[m->ati_index & 0x3F] = val;
        // Index 36h decides how much memory the VGA modes can display, so the timings are worked
        // out again.
        if ((m->ati_index & 0x3F) == 0x36)
            mach64_recalctimings(svga);
        return;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        // The GX has a separate RAMDAC and takes the palette ports away from the SVGA core; the
        // VT2 falls through to the core's own handling.
        if (m->type == MACH64_GX) {
            ati68860_ramdac_out((uint16_t)(((m->dac_cntl & 3) << 2) | (addr & 3)), val, &m->ramdac, svga);
            return;
        }
        break;
    case 0x3CF:
        if (svga->gc_index == 6) {
            // Bits 2 and 3 choose the memory window. The old value is taken first, and the
            // remapping comes after svga_out because mach64_updatemapping reads the stored
            // register.
            const uint8_t old = svga->gc_regs[6];
            svga_out(addr, val, svga);
            if ((old ^ val) & 0x0C)
                mach64_updatemapping(m);
            return;
        }
        break;
    case 0x3D4: svga->crtc_index = val & 0x3F; return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        if (idx > 0x18)
            return;
        // Bit 7 of register 11h locks registers 0-7, apart from bit 4 of register 7: with 1Fh
        // stored, writing 00h gives 0Fh.
        if ((svga->crtc_regs[0x11] & 0x80) && idx <= 7) {
            if (idx < 7)
                return;
            val = (uint8_t)((svga->crtc_regs[7] & ~0x10) | (val & 0x10));
        }
        const uint8_t old = svga->crtc_regs[idx];
        svga->crtc_regs[idx] = val;
        // Registers 0Eh-10h are stored without a recalculation or a redraw, and so is an unchanged
        // value.
        if (old != val && (idx < 0x0E || idx > 0x10)) {
            svga->redraw_count = changeframecount;
            svga_recalctimings(svga);
        }
        return;
    }
    default: break;
    }
    svga_out(addr, val, svga);
}

uint8_t mach64_in(uint16_t addr, void *p)
{
    mach64_t *m = card(p);
    svga_t *svga = &m->svga;
    addr = translate(svga, addr);
    switch (addr) {
    case 0x1CE: return m->ati_index;
    case 0x1CF: return m->ati_regs[m->ati_index & 0x3F];
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        if (m->type == MACH64_GX)
            return ati68860_ramdac_in((uint16_t)(((m->dac_cntl & 3) << 2) | (addr & 3)), &m->ramdac, svga);
        break;
    case 0x3D4: return svga->crtc_index;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        // Registers above 18h read as FFh, matching the writes that mach64_out ignores.
        return idx > 0x18 ? 0xFF : svga->crtc_regs[idx];
    }
    default: break;
    }
    return svga_in(addr, svga);
}

// In native mode the CRTC registers replace the VGA timings; otherwise just the display mask is
// set here. The registers hold counts less one: a horizontal value of 004F0063h means 100
// characters in total and 80 shown, or 640 pixels.
void mach64_recalctimings(svga_t *svga)
{
    mach64_t *m = card_of(svga);
    if (((m->crtc_gen_cntl >> 24) & 3) == 3) {
        svga->total_lines = (int)(m->crtc_v_total_disp & 0x7FF) + 1;
        svga->display_end_line = (int)((m->crtc_v_total_disp >> 16) & 0x7FF) + 1;
        svga->blank_start_line = svga->display_end_line;
        svga->vsync_line = (int)(m->crtc_v_sync_strt_wid & 0x7FF) + 1;
        svga->split_line = 0xFFFFFF;
        svga->char_total = (int)(m->crtc_h_total_disp & 0xFF) + 1;
        svga->display_chars = (int)((m->crtc_h_total_disp >> 16) & 0xFF) + 1;
        const int pw = (int)((m->crtc_gen_cntl >> 8) & 7);
        svga->display_width = svga->display_chars;
        if (pw >= 1 && pw <= 6)
            svga->display_width = svga->display_chars * 8;
        svga->display_width_base = svga->display_width;
        svga->start_address = (int)((m->crtc_off_pitch * 2) & 0x3FFFFE);
        // The top ten bits are the pitch in units of 8 pixels, scaled below to the depth. A pitch
        // of 80 (640 pixels) gives a row offset of 80 at 8 bits, 160 at 16, 240 at 24 and 320 at
        // 32.
        int ro = (int)(m->crtc_off_pitch >> 22);
        switch (pw) {
        case 2: break;
        case 5: ro *= 3; break;
        case 6: ro *= 4; break;
        default: ro *= 2; break;
        }
        svga->row_offset = ro;
        svga->max_scanline = 0;
        svga->scan_double = m->crtc_gen_cntl & 1;
        svga->pixel_double = 0;
        svga->interlaced = 0;
        svga->char_width = 8;
        const double clk = pixel_clock(m);
        // A stopped clock leaves the previous dot_clock in place and avoids a division by zero.
        // The value is CPU cycles per pixel with 32 fraction bits.
        if (clk > 0.0)
            svga->dot_clock = (double)cpuclock * 4294967296.0 / clk;
        // On the GX the RAMDAC model decides how pixels are drawn; on the VT2 the depth field of
        // the CRTC does.
        if (m->type == MACH64_GX) {
            svga->render = m->ramdac.render;
        } else {
            switch (pw) {
            case 1: svga->render = svga_render_4bpp_highres; svga->bpp = 4; break;
            case 2: svga->render = svga_render_8bpp_highres; svga->bpp = 8; break;
            case 3: svga->render = svga_render_15bpp_highres; svga->bpp = 15; break;
            case 4: svga->render = svga_render_16bpp_highres; svga->bpp = 16; break;
            case 5: svga->render = svga_render_24bpp_highres; svga->bpp = 24; break;
            case 6: svga->render = svga_render_32bpp_highres; svga->bpp = 32; break;
            default: break;
            }
        }
        svga->display_mask = m->vram_mask;
    } else {
        // VGA modes wrap at 256 KB unless bit 0 of extended register 36h opens the whole memory.
        svga->display_mask = (m->ati_regs[0x36] & 1) ? m->vram_mask : 0x3FFFF;
    }
}

// ---------------------------------------------------------------------------------------------
// Register blocks

uint8_t mach64_ext_readb(uint32_t addr, void *p)
{
    // Address bit 10 selects the block: set for block 0 with the CRTC and engine, clear for block
    // 1 with the overlay.
    mach64_t *m = card(p);
    return (addr & 0x400) ? block0_readb(m, addr & 0x3FF) : block1_readb(m, addr & 0x3FF);
}

uint16_t mach64_ext_readw(uint32_t addr, void *p)
{
    mach64_t *m = card(p);
    // Block 1 can be read by bytes only; wider reads return all ones. Wider writes are accepted
    // and split into bytes.
    if (!(addr & 0x400))
        return 0xFFFF;
    return block0_readw(m, addr & 0x3FF);
}

uint32_t mach64_ext_readl(uint32_t addr, void *p)
{
    mach64_t *m = card(p);
    if (!(addr & 0x400))
        return 0xFFFFFFFF;
    return block0_readl(m, addr & 0x3FF);
}

void mach64_ext_writeb(uint32_t addr, uint8_t val, void *p)
{
    mach64_t *m = card(p);
    if (addr & 0x400)
        block0_writeb(m, addr & 0x3FF, val);
    else
        block1_writeb(m, addr & 0x3FF, val);
}

void mach64_ext_writew(uint32_t addr, uint16_t val, void *p)
{
    mach64_t *m = card(p);
    if (addr & 0x400) {
        block0_writew(m, addr & 0x3FF, val);
    } else {
        block1_writeb(m, addr & 0x3FE, (uint8_t)val);
        block1_writeb(m, (addr & 0x3FE) + 1, (uint8_t)(val >> 8));
    }
}

void mach64_ext_writel(uint32_t addr, uint32_t val, void *p)
{
    mach64_t *m = card(p);
    if (addr & 0x400) {
        block0_writel(m, addr & 0x3FF, val);
    } else {
        for (int i = 0; i < 4; i++)
            block1_writeb(m, (addr & 0x3FC) + (uint32_t)i, (uint8_t)(val >> (8 * i)));
    }
}

uint8_t mach64_ext_inb(uint16_t port, void *p)
{
    mach64_t *m = card(p);
    // Bits 10-14 of the port number pick the group, the low two bits the byte within the register.
    const sparse_t &s = sparse_map[(port >> 10) & 31];
    if (s.off < 0)
        return 0;
    const int lane = port & 3;
    // The ports report the aperture base in 4 MB units on both chips, while reg_readb uses 16 MB
    // units on the VT2.
    if (s.off == 0xDC)
        return get_byte(config_cntl_read(m, 22), lane);
    // These go through the dword read because reg_readb would return 0 for the bank registers.
    if (s.off == 0xB4 || s.off == 0xB8)
        return get_byte(block0_readl(m, (uint32_t)s.off), lane);
    return reg_readb(m, (uint32_t)s.off + (uint32_t)lane);
}

uint16_t mach64_ext_inw(uint16_t port, void *p)
{
    return (uint16_t)(mach64_ext_inb(port, p) | (mach64_ext_inb((uint16_t)(port + 1), p) << 8));
}

uint32_t mach64_ext_inl(uint16_t port, void *p)
{
    mach64_t *m = card(p);
    const sparse_t &s = sparse_map[(port >> 10) & 31];
    if (s.off == 0xB4 || s.off == 0xB8)
        return block0_readl(m, (uint32_t)s.off);
    return (uint32_t)mach64_ext_inw(port, p) | ((uint32_t)mach64_ext_inw((uint16_t)(port + 2), p) << 16);
}

void mach64_ext_outb(uint16_t port, uint8_t val, void *p)
{
    mach64_t *m = card(p);
    const sparse_t &s = sparse_map[(port >> 10) & 31];
    // Writes to unassigned or read-only groups are dropped.
    if (s.off < 0 || s.read_only)
        return;
    reg_writeb(m, (uint32_t)s.off + (port & 3u), val);
}

void mach64_ext_outw(uint16_t port, uint16_t val, void *p)
{
    // Low byte first, so registers with side effects see the same order as a write through memory.
    mach64_ext_outb(port, (uint8_t)val, p);
    mach64_ext_outb((uint16_t)(port + 1), (uint8_t)(val >> 8), p);
}

void mach64_ext_outl(uint16_t port, uint32_t val, void *p)
{
    pclog("mach64_ext_outl : port %04X val %08X\n", port, val);
    for (int i = 0; i < 4; i++)
        mach64_ext_outb((uint16_t)(port + i), (uint8_t)(val >> (8 * i)), p);
}

// The block-decoded ports reach block 0 alone, with the low ten bits of the port as the offset.
uint8_t mach64_block_inb(uint16_t port, void *p) { return block0_readb(card(p), port & 0x3FFu); }
uint16_t mach64_block_inw(uint16_t port, void *p) { return block0_readw(card(p), port & 0x3FFu); }
uint32_t mach64_block_inl(uint16_t port, void *p) { return block0_readl(card(p), port & 0x3FFu); }
void mach64_block_outb(uint16_t port, uint8_t val, void *p) { block0_writeb(card(p), port & 0x3FFu, val); }
void mach64_block_outw(uint16_t port, uint16_t val, void *p) { block0_writew(card(p), port & 0x3FFu, val); }
void mach64_block_outl(uint16_t port, uint32_t val, void *p) { block0_writel(card(p), port & 0x3FFu, val); }

// ---------------------------------------------------------------------------------------------
// Memory windows

uint8_t mach64_read(uint32_t addr, void *p)
{
    // The window is two 32 KB halves with a bank each, chosen by address bit 15. With the second
    // read bank at 18000h, A9000h reads video memory at 19000h. Reads and writes have separate
    // banks, so a copy can have source and target in the same window.
    mach64_t *m = card_of(static_cast<svga_t *>(p));
    return svga_read_linear((addr & 0x7FFF) + m->bank_r[(addr >> 15) & 1], p);
}
uint16_t mach64_readw(uint32_t addr, void *p)
{
    mach64_t *m = card_of(static_cast<svga_t *>(p));
    return svga_readw_linear((addr & 0x7FFF) + m->bank_r[(addr >> 15) & 1], p);
}
uint32_t mach64_readl(uint32_t addr, void *p)
{
    mach64_t *m = card_of(static_cast<svga_t *>(p));
    return svga_readl_linear((addr & 0x7FFF) + m->bank_r[(addr >> 15) & 1], p);
}
void mach64_write(uint32_t addr, uint8_t val, void *p)
{
    mach64_t *m = card_of(static_cast<svga_t *>(p));
    svga_write_linear((addr & 0x7FFF) + m->bank_w[(addr >> 15) & 1], val, p);
}
void mach64_writew(uint32_t addr, uint16_t val, void *p)
{
    mach64_t *m = card_of(static_cast<svga_t *>(p));
    svga_writew_linear((addr & 0x7FFF) + m->bank_w[(addr >> 15) & 1], val, p);
}
void mach64_writel(uint32_t addr, uint32_t val, void *p)
{
    mach64_t *m = card_of(static_cast<svga_t *>(p));
    svga_writel_linear((addr & 0x7FFF) + m->bank_w[(addr >> 15) & 1], val, p);
}

namespace {

// Reads the linear aperture, which spans 8 MB whatever memory is fitted. The last byte of the
// access must lie in memory, or all ones come back: with 2 MB, a dword at 1FFFFDh would end at
// 200000h and is refused.
template <typename T> T aperture_read(uint32_t addr, svga_t *svga, int cycles)
{
    mach64_t *m = card_of(svga);
    charge_read(cycles);
    addr &= 0x7FFFFF;
    if (addr + sizeof(T) - 1 > m->vram_mask)
        return (T)~(T)0;
    return vram_load<T>(&svga->vram[addr & m->vram_mask]);
}

// Has the same limit as aperture_read, but drops what does not fit. The page is marked as changed
// so that the display picks up the new data.
template <typename T> void aperture_write(uint32_t addr, T val, svga_t *svga, int cycles)
{
    mach64_t *m = card_of(svga);
    charge_write(cycles);
    addr &= 0x7FFFFF;
    if (addr + sizeof(T) - 1 > m->vram_mask)
        return;
    addr &= m->vram_mask;
    svga_mark_page(svga->changed_pages, addr);
    vram_store<T>(&svga->vram[addr], val);
}

} // namespace

uint8_t mach64_read_linear(uint32_t addr, void *p)
{
    return aperture_read<uint8_t>(addr, static_cast<svga_t *>(p), video_timing_read_b);
}
uint16_t mach64_readw_linear(uint32_t addr, void *p)
{
    return aperture_read<uint16_t>(addr, static_cast<svga_t *>(p), video_timing_read_w);
}
uint32_t mach64_readl_linear(uint32_t addr, void *p)
{
    return aperture_read<uint32_t>(addr, static_cast<svga_t *>(p), video_timing_read_l);
}
void mach64_write_linear(uint32_t addr, uint8_t val, void *p)
{
    aperture_write<uint8_t>(addr, val, static_cast<svga_t *>(p), video_timing_write_b);
}
void mach64_writew_linear(uint32_t addr, uint16_t val, void *p)
{
    aperture_write<uint16_t>(addr, val, static_cast<svga_t *>(p), video_timing_write_w);
}
void mach64_writel_linear(uint32_t addr, uint32_t val, void *p)
{
    aperture_write<uint32_t>(addr, val, static_cast<svga_t *>(p), video_timing_write_l);
}

// Rebuilds the memory windows from the current state: PCI command bit 1, the VGA window selection,
// the aperture base and its size. It must be called after a change to any of them.
void mach64_updatemapping(mach64_t *m)
{
    svga_t *svga = &m->svga;
    if (!(m->pci_regs[0x04] & 2)) {
        pclog("Update mapping - PCI disabled\n");
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&m->linear_mapping);
        mem_mapping_disable(&m->mmio_linear_mapping);
        mem_mapping_disable(&m->mmio_linear_mapping_2);
        mem_mapping_disable(&m->mmio_vga_mapping);
        return;
    }
    // The register window at BC000h lies inside the B8000h text window, so it is turned off here
    // and on again only for the 128 KB mode.
    mem_mapping_disable(&m->mmio_vga_mapping);
    switch ((svga->gc_regs[6] >> 2) & 3) {
    case 0:
        // The two graphics windows at A0000h go through the card's banks; the text windows below
        // use the SVGA core's handlers directly.
        mem_mapping_set_handler(&svga->window_mapping, mach64_read, mach64_readw, mach64_readl, mach64_write,
                                mach64_writew, mach64_writel);
        mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x20000);
        mem_mapping_enable(&m->mmio_vga_mapping);
        svga->window_mask = 0xFFFF;
        break;
    case 1:
        mem_mapping_set_handler(&svga->window_mapping, mach64_read, mach64_readw, mach64_readl, mach64_write,
                                mach64_writew, mach64_writel);
        mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000);
        svga->window_mask = 0xFFFF;
        break;
    case 2:
        mem_mapping_set_handler(&svga->window_mapping, svga_read, svga_readw, svga_readl, svga_write, svga_writew,
                                svga_writel);
        mem_mapping_set_addr(&svga->window_mapping, 0xB0000, 0x8000);
        svga->window_mask = 0x7FFF;
        break;
    default:
        mem_mapping_set_handler(&svga->window_mapping, svga_read, svga_readw, svga_readl, svga_write, svga_writew,
                                svga_writel);
        mem_mapping_set_addr(&svga->window_mapping, 0xB8000, 0x8000);
        svga->window_mask = 0x7FFF;
        break;
    }
    // A base of 0 means that the guest has not placed the aperture, so nothing is mapped there.
    if (m->linear_base) {
        if (m->type == MACH64_VT2) {
            // The registers occupy the last 16 KB of each 8 MB half, so the VT2 shows them twice
            // within its 16 MB.
            mem_mapping_set_addr(&m->linear_mapping, m->linear_base, 0x7FC000);
            mem_mapping_set_addr(&m->mmio_linear_mapping, m->linear_base + 0x7FC000, 0x4000);
            mem_mapping_set_addr(&m->mmio_linear_mapping_2, m->linear_base + 0xFFC000, 0x4000);
        } else {
            // The GX aperture is 8 MB when the size field is 2 and 4 MB otherwise, less the 16 KB
            // at its end that hold the registers.
            const uint32_t size = (m->config_cntl & 3) == 2 ? 0x7FC000 : 0x3FC000;
            mem_mapping_set_addr(&m->linear_mapping, m->linear_base, size);
            mem_mapping_set_addr(&m->mmio_linear_mapping, m->linear_base + size, 0x4000);
            mem_mapping_disable(&m->mmio_linear_mapping_2);
        }
    } else {
        mem_mapping_disable(&m->linear_mapping);
        mem_mapping_disable(&m->mmio_linear_mapping);
        mem_mapping_disable(&m->mmio_linear_mapping_2);
    }
}

// ---------------------------------------------------------------------------------------------
// Ports and PCI

void mach64_io_remove(mach64_t *m)
{
    // Also called on ports that may not be installed, as the first step of mach64_io_set.
    io_removehandler(0x3C0, 0x20, vga_io(m));
    sparse_remove_set(m, false);
    io_removehandler(0x1CE, 2, vga_io(m));
    // The base in use was recorded at installation, so the right range is removed even if
    // block_io_base has changed since. Zero means that no block is installed.
    if (m->block_io_installed) {
        io_removehandler((uint16_t)m->block_io_installed, 0x400, block_io(m));
        m->block_io_installed = 0;
    }
}

void mach64_io_set(mach64_t *m)
{
    // Removing first keeps repeated calls from installing a handler twice.
    mach64_io_remove(m);
    io_sethandler(0x3C0, 0x20, vga_io(m));
    // The sparse ports and the register block are alternatives: enabling the block hides the
    // sparse set.
    if (!m->block_io_enable)
        sparse_remove_set(m, true);
    io_sethandler(0x1CE, 2, vga_io(m));
    // The block must fit below 10000h: a base above FC00h would run past the port space.
    if (m->block_io_enable && m->block_io_base >= 1 && m->block_io_base <= 0xFC00) {
        io_sethandler((uint16_t)m->block_io_base, 0x400, block_io(m));
        m->block_io_installed = m->block_io_base;
    }
}

uint8_t mach64_pci_read(int, int addr, void *p)
{
    mach64_t *m = card(p);
    // Configuration bytes that are not listed read as 0. Bytes 00h and 01h form the vendor ID
    // 1002h.
    switch (addr & 0xFF) {
    case 0x00: return 0x02;
    case 0x01: return 0x10;
    case 0x02: return (uint8_t)m->pci_device_id;
    case 0x03: return (uint8_t)(m->pci_device_id >> 8);
    case 0x04: return m->pci_regs[0x04];
    case 0x07: return 0x02;
    case 0x08: return m->type == MACH64_VT2 ? 0x40 : 0x00;
    case 0x0A: return 0x01;
    case 0x0B: return 0x03;
    case 0x12: return (uint8_t)(m->linear_base >> 16);
    case 0x13: return (uint8_t)(m->linear_base >> 24);
    // Bit 0 marks the VT2's second base address as an I/O range.
    case 0x14: return m->type == MACH64_VT2 ? 0x01 : 0x00;
    case 0x15: return (uint8_t)(m->block_io_base >> 8);
    case 0x16: return (uint8_t)(m->block_io_base >> 16);
    case 0x17: return (uint8_t)(m->block_io_base >> 24);
    case 0x30: return m->pci_regs[0x30] & 1;
    case 0x32: return m->pci_regs[0x32];
    case 0x33: return m->pci_regs[0x33];
    case 0x3C: return m->pci_int_line;
    case 0x3D: return 0x01;
    case 0x40: return (uint8_t)m->block_io_enable;
    default: return 0;
    }
}

void mach64_pci_write(int, int addr, uint8_t val, void *p)
{
    mach64_t *m = card(p);
    const bool vt2 = m->type == MACH64_VT2;
    // Changes a block I/O setting with the ports taken out first, then puts them back if PCI
    // command bit 0 allows I/O.
    auto reinstall = [&](auto change) {
        mach64_io_remove(m);
        change();
        if (m->pci_regs[0x04] & 1)
            mach64_io_set(m);
    };
    switch (addr & 0xFF) {
    case 0x04:
        m->pci_regs[0x04] = val & 0x27;
        // Bit 0 governs the ports and bit 1 the memory windows, so both are brought up to date.
        if (val & 1)
            mach64_io_set(m);
        else
            mach64_io_remove(m);
        mach64_updatemapping(m);
        break;
    case 0x12:
        // The GX takes bit 23 from this byte and so aligns its aperture to 8 MB. The VT2 ignores
        // the byte and is placed by byte 13h alone, on a 16 MB boundary.
        if (!vt2) {
            m->linear_base = (m->linear_base & 0xFF000000u) | ((uint32_t)(val & 0x80) << 16);
            mach64_updatemapping(m);
        }
        break;
    case 0x13:
        m->linear_base = (m->linear_base & 0x00FFFFFFu) | ((uint32_t)val << 24);
        mach64_updatemapping(m);
        break;
    case 0x15:
        // The low two bits are dropped, which aligns the block to its 400h ports.
        if (vt2)
            reinstall([&] { m->block_io_base = (m->block_io_base & 0xFFFF00FFu) | ((uint32_t)(val & 0xFC) << 8); });
        break;
    case 0x16:
        if (vt2)
            reinstall([&] { m->block_io_base = (m->block_io_base & 0xFF00FFFFu) | ((uint32_t)val << 16); });
        break;
    case 0x17:
        if (vt2)
            reinstall([&] { m->block_io_base = (m->block_io_base & 0x00FFFFFFu) | ((uint32_t)val << 24); });
        break;
    case 0x40:
        if (vt2)
            reinstall([&] { m->block_io_enable = val & 4; });
        break;
    case 0x30:
    case 0x32:
    case 0x33:
        // The byte is kept even without a ROM image; with one, the window moves at once. Bytes 00h
        // and 0Ch in 33h and 32h give C0000h.
        m->pci_regs[addr & 0xFF] = val;
        if (!m->bios_rom.rom)
            break;
        if (m->pci_regs[0x30] & 1) {
            const uint32_t base = ((uint32_t)m->pci_regs[0x33] << 24) | ((uint32_t)m->pci_regs[0x32] << 16);
            pclog("Mach64 bios_rom enabled at %08x\n", base);
            mem_mapping_set_addr(&m->bios_rom.mapping, base, 0x8000);
        } else {
            pclog("Mach64 bios_rom disabled\n");
            mem_mapping_disable(&m->bios_rom.mapping);
        }
        break;
    case 0x3C: m->pci_int_line = val; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Hardware cursor and overlay

void mach64_hwcursor_draw(svga_t *svga, int displine)
{
    // Draws one line of the 64 x 64 cursor over the finished scan line, from the latched copy of
    // the settings. A row is 16 bytes, two bits per pixel with the leftmost pixel in the low bits.
    mach64_t *m = card_of(svga);
    svga_hwcursor_t &c = svga->hwcursor_latch;
    uint32_t col[2];
    // The GX at up to 8 bits per pixel takes its cursor colours from the palette; otherwise the
    // RGB values apply directly.
    if (svga->bpp > 8 || m->type == MACH64_VT2) {
        col[0] = m->cursor_rgb0;
        col[1] = m->cursor_rgb1;
    } else {
        col[0] = m->ramdac.palette_lookup[m->cursor_clr0 & 0xFF];
        col[1] = m->ramdac.palette_lookup[m->cursor_clr1 & 0xFF];
    }
    if (c.xoff <= 63 && displine >= 0 && displine < buffer32->h) {
        uint32_t *line = buffer32->line[displine];
        // xoff cuts columns off the left of the image while c.x stays the screen position: with
        // xoff 8 the line starts at byte 2 and is 56 pixels long.
        for (int i = 0; i < 64 - c.xoff; i += 4) {
            const uint8_t dat = vram_load8(&svga->vram[((uint32_t)c.addr + (uint32_t)(c.xoff + i) / 4) & m->vram_mask]);
            for (int k = 0; k < 4; k++) {
                // The picture starts 32 pixels into the buffer, and the overlay adds the same
                // margin. Pixels outside the buffer are skipped.
                const int x = c.x + i + k + 32;
                if (x < 0 || x >= buffer32->w)
                    continue;
                // Value 2 is transparent and falls to the default; value 3 inverts what lies
                // below.
                switch ((dat >> (2 * k)) & 3) {
                case 0: line[x] = col[0]; break;
                case 1: line[x] = col[1]; break;
                case 3: line[x] ^= 0xFFFFFF; break;
                default: break;
                }
            }
        }
    }
    // Advances even when the line was outside the buffer, so the next line still gets its own row.
    c.addr += 16;
}

void mach64_vblank_start(svga_t *svga)
{
    mach64_t *m = card_of(svga);
    // Bit 2 is the status bit that the guest clears by writing 1 to it; update_irq raises the
    // interrupt if bit 1 enables it.
    m->crtc_int_cntl |= 4;
    update_irq(m);
    svga_hwcursor_t &o = svga->overlay;
    // X is in the upper half of the position registers and Y in the lower half.
    const int sx = (int)((m->overlay_y_x_start >> 16) & 0x7FF), sy = (int)(m->overlay_y_x_start & 0x7FF);
    const int ex = (int)((m->overlay_y_x_end >> 16) & 0x7FF), ey = (int)(m->overlay_y_x_end & 0x7FF);
    o.x = sx;
    o.y = sy;
    o.xsize = (ex - sx) & 0x7FF;
    o.ysize = (ey - sy) & 0x7FF;
    o.addr = (int)(m->scaler_buf0_offset & 0x3FFFF8);
    o.pitch = (int)(m->scaler_buf0_pitch & 0xFFF);
    // The overlay shows only if bit 30 of the scale control is set and the combining code is not
    // 1, the one that never selects video.
    o.ena = (((m->overlay_key_cntl >> 8) & 0xF) != 1) && (m->overlay_scale_cntl & (1u << 30));
    m->overlay_v_acc = 0;
    // Makes the first overlay line of the frame fetch its source data, although the accumulator
    // has not moved yet.
    m->overlay_lines_advanced = 1;
}

// Draws one screen line of the overlay in three steps: fetch a source line into overlay_line if a
// new one is due, scale and key it onto the screen, then step the vertical accumulator.
void mach64_overlay_draw(svga_t *svga, int displine)
{
    mach64_t *m = card_of(svga);
    svga_hwcursor_t &o = svga->overlay_latch;
    const int w = std::min(o.xsize, 1024);
    const int fmt = (int)m->scaler_format;
    const uint8_t *vram = svga->vram;
    const uint32_t mask = m->vram_mask;
    auto byte_at = [&](uint32_t a) { return vram_load8(&vram[a & mask]); };

    // When enlarging, several screen lines share one source line, and the converted pixels from
    // the last fetch are used again.
    if (m->overlay_lines_advanced) {
        const uint32_t base = (uint32_t)o.addr;
        for (int i = 0; i < w; i++) {
            uint32_t &d = m->overlay_line[i];
            switch (fmt) {
            case 3: {
                const uint32_t a = base + (uint32_t)i * 2;
                const uint16_t v = (uint16_t)(byte_at(a) | (byte_at(a + 1) << 8));
                const uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
                // Five bits widen to eight by repeating the top bits at the bottom, so 31 becomes
                // 255 and 16 becomes 132.
                d = (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
                break;
            }
            case 4: {
                const uint32_t a = base + (uint32_t)i * 2;
                const uint16_t v = (uint16_t)(byte_at(a) | (byte_at(a + 1) << 8));
                const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                d = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
                break;
            }
            case 6: {
                const uint32_t a = base + (uint32_t)i * 4;
                // The bytes are blue, green and red in memory order; the fourth is unused.
                d = (uint32_t)byte_at(a) | ((uint32_t)byte_at(a + 1) << 8) | ((uint32_t)byte_at(a + 2) << 16);
                break;
            }
            case 11:
            case 12: {
                // Two pixels share four bytes with one U and one V, so the address is rounded down
                // to the pair: pixel 5 reads from base + 8. The two formats differ in whether luma
                // or chroma comes first.
                const uint32_t a = base + (uint32_t)(i & ~1) * 2;
                int y, u, v;
                if (fmt == 11) {
                    y = byte_at(a + ((i & 1) ? 2 : 0));
                    u = byte_at(a + 1);
                    v = byte_at(a + 3);
                } else {
                    u = byte_at(a);
                    y = byte_at(a + ((i & 1) ? 3 : 1));
                    v = byte_at(a + 2);
                }
                d = yuv_to_rgb(y, u, v);
                break;
            }
            default: d = 0xFF00FF; break;
            }
        }
        // Reported once per fetched line rather than for each pixel, with the line itself filled
        // in magenta.
        if (fmt != 3 && fmt != 4 && fmt != 6 && fmt != 11 && fmt != 12)
            pclog_limited("Unknown Mach64 scaler format %x\n", fmt);
    }

    if (displine >= 0 && displine < buffer32->h) {
        uint32_t *line = buffer32->line[displine];
        const int vfn = (int)(m->overlay_key_cntl & 7), gfn = (int)((m->overlay_key_cntl >> 4) & 7);
        const int cfn = (int)((m->overlay_key_cntl >> 8) & 0xF);
        const uint32_t src_w = (m->scaler_height_width >> 16) & 0x3FF;
        // Steps are in 1/4096 of a source pixel: 1000h is actual size, and 800h shows each source
        // pixel twice.
        const uint32_t h_inc = m->overlay_scale_inc >> 16;
        uint32_t pos = 0;
        for (int i = 0; i < w; i++) {
            const int x = o.x + 32 + i;
            uint32_t idx = pos >> 12;
            // overlay_line has been filled for w pixels only, so a larger index would read stale
            // data.
            if (idx >= (uint32_t)w)
                idx = (uint32_t)w - 1;
            if (x >= 0 && x < buffer32->w) {
                const uint32_t s = m->overlay_line[idx];
                // The graphics key looks at the pixel already in the buffer, so the overlay has to
                // be drawn after the graphics of the line.
                const uint32_t dpx = line[x];
                const bool v = key_test(vfn, s, m->overlay_video_key_clr, m->overlay_video_key_msk);
                const bool g = key_test(gfn, dpx, m->overlay_graphics_key_clr, m->overlay_graphics_key_msk);
                if (combine(cfn, g, v))
                    line[x] = s;
            }
            // The position stops at the source width, so the rest of the line does not run on into
            // further source data.
            pos = std::min(pos + h_inc, src_w << 12);
        }
    }

    const uint32_t src_h = m->scaler_height_width & 0x3FF;
    const uint32_t old = m->overlay_v_acc;
    // Vertical scaling uses the same 1/4096 steps. With 800h the accumulator goes 0, 800h, 1000h,
    // so the first step advances 0 lines and the second 1. It stops at the source height.
    m->overlay_v_acc = std::min(src_h << 12, old + (m->overlay_scale_inc & 0xFFFF));
    m->overlay_lines_advanced = (int)((m->overlay_v_acc >> 12) - (old >> 12));
    // The pitch is in pixels, hence the factor of 4 bytes for format 6 and 2 for the others. With
    // 0 lines advanced the address stays and the next call reuses the line.
    o.addr += m->overlay_lines_advanced * o.pitch * (fmt == 6 ? 4 : 2);
}
