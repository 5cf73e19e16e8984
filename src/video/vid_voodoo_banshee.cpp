// Voodoo Banshee and Voodoo 3 card: boards, PCI configuration, VGA ports, the I/O register
// block, the linear frame buffer with its tiled region and CMDFIFO counting, the register
// aperture feeding the 3D core's ring, the video processor (desktop formats, tiled desktop,
// overlay with its filters, hardware cursor, swaps at vsync), set-up, close and save state.
#include "video/vid_voodoo_banshee.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/io.h"
#include "core/log.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "video/vid_ddc.h"
#include "video/vid_svga_render.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_display.h"
#include "video/vid_voodoo_fifo.h"
#include "video/vid_voodoo_regs.h"
#include "video/video.h"

namespace {

// Per-board identity.
struct board_t {
    // The two identity halves travel different routes: banshee_pci_read takes the device ID and
    // revision from here on each read, while banshee_init_common copies the subsystem pair into
    // pci_regs.
    uint16_t device_id;
    uint8_t revision;
    uint16_t sub_vendor, sub_id;
};
// Indexed by board_type, so the row order must match the numbers that the four init functions pass
// to banshee_init_common.
constexpr board_t boards[4] = {
    {0x0003, 3, 0x121A, 0x0004}, // reference Banshee (type 0, SGRAM)
    {0x0003, 3, 0x1102, 0x1017}, // Creative 3D Blaster Banshee
    {0x0005, 1, 0x121A, 0x0030}, // Voodoo 3 2000
    {0x0005, 1, 0x121A, 0x003A}, // Voodoo 3 3000
};

// Single-bit flags of vidProcCfg. Its wider fields have no names here and are cut out by shifts
// where used: bits 16-17 the overlay filter, 18-20 the desktop pixel format, 21-23 the overlay
// pixel format.
enum {
    VIDPROC_ON = 1 << 0,
    VIDPROC_CURSOR_X11 = 1 << 1,
    VIDPROC_HALF_MODE = 1 << 4,
    VIDPROC_OVERLAY_ON = 1 << 8,
    VIDPROC_CLUT_BYPASS = 1 << 11,
    VIDPROC_CLUT_SEL = 1 << 13,
    VIDPROC_H_SCALE = 1 << 14,
    VIDPROC_V_SCALE = 1 << 15,
    VIDPROC_DESKTOP_TILED = 1 << 24,
    VIDPROC_OVERLAY_TILED = 1 << 25,
    VIDPROC_2X_MODE = 1 << 26,
    VIDPROC_CURSOR_ON = 1 << 27,
};
// Values of bits 16-17 of vidProcCfg. banshee_add_status_info indexes its name table with the same
// two bits, so both must keep one order.
enum { FILTER_POINT = 0, FILTER_BOX = 1, FILTER_TAP = 2, FILTER_BILINEAR = 3 };

inline banshee_t *card_of(svga_t *svga) { return static_cast<banshee_t *>(svga->priv); }
// Bills a bus access to the guest by taking its cost off the remaining CPU cycle count.
inline void charge(int t) { cpu_state.cycles -= t; }
// Renderers repaint only pages marked as changed, so a register write that alters the picture
// without touching video memory has to force a repaint through redraw_count.
inline void full_redraw(banshee_t *b) { b->svga.redraw_count = changeframecount; }

// 512 palette entries: the VGA core's 256 and the card's second table.
inline uint32_t pal_entry(banshee_t *b, uint32_t i)
{
    // The mask keeps the index inside the two 256-entry halves. Callers may therefore add 256 to
    // select the second table: 256 + 63 * 4 = 508 still fits.
    i &= 0x1FF;
    return i < 256 ? b->svga.palette_lookup[i] : b->palette_hi[i - 256];
}

// ---------------------------------------------------------------------------------------------
// VGA ports

uint16_t remap_port(const banshee_t *b, uint16_t addr)
{
    // With bit 0 of misc_out clear the 3Bx and 3Dx port groups trade places, since 0x3B4 ^ 0x60 =
    // 0x3D4 and the reverse. The handlers below then need case labels for the 3Dx addresses only.
    if (((addr & 0xFFF0) == 0x3D0 || (addr & 0xFFF0) == 0x3B0) && !(b->svga.misc_out & 1))
        addr ^= 0x60;
    return addr;
}

// Handles the CRTC index and data ports itself and passes the rest to the VGA core. The same code
// serves the real ports and their aliases in the I/O register block.
void banshee_out(uint16_t addr, uint8_t val, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    svga_t *svga = &b->svga;
    addr = remap_port(b, addr);
    switch (addr) {
    // Six index bits are kept, which leaves the extension registers 0x1A and 0x1B reachable;
    // banshee_recalctimings reads its overflow bits from them.
    case 0x3D4: svga->crtc_index = val & 0x3F; return;
    case 0x3D5: {
        const int idx = svga->crtc_index;
        // A write that the core's check refuses is dropped entirely. An accepted one is stored and
        // then, through the break, still continues to svga_out.
        if (!svga_crtc_writable(svga, idx, val))
            return;
        svga_crtc_store(svga, idx, val);
        break;
    }
    }
    svga_out(addr, val, svga);
}

uint8_t banshee_in(uint16_t addr, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    svga_t *svga = &b->svga;
    addr = remap_port(b, addr);
    switch (addr) {
    case 0x3C2: {
        // Monitor sense for VGA input status 0: the bit depends on the brightness of palette entry
        // 0. Channels of 0x15 each add up to 63, below 0x40, and return 0x10; channels of 0x16 add
        // up to 66 and return 0.
        const svga_dac_entry_t &e = svga->dac_palette[0];
        return (e.r + e.g + e.b) < 0x40 ? 0x10 : 0;
    }
    case 0x3D4: return svga->crtc_index;
    case 0x3D5: return svga->crtc_regs[svga->crtc_index & 0x3F];
    }
    return svga_in(addr, svga);
}

void io_ports(banshee_t *b, bool on)
{
    // The old handlers are removed first, so repeated calls with the same state never stack two
    // sets. The arguments must match those of io_sethandler exactly. ports_installed records what
    // is registered in this process, which is why the save state leaves it alone.
    if (b->ports_installed)
        io_removehandler(0x3C0, 0x20, banshee_in, nullptr, nullptr, banshee_out, nullptr, nullptr, b);
    b->ports_installed = 0;
    if (on) {
        io_sethandler(0x3C0, 0x20, banshee_in, nullptr, nullptr, banshee_out, nullptr, nullptr, b);
        b->ports_installed = 1;
    }
}

void io_block(banshee_t *b, bool on, uint32_t base)
{
    // Removal uses the base remembered from the last installation, not the new one, because the
    // guest may have moved the block in between. Overwriting io_block_base before this step would
    // leave the old ports claimed.
    if (b->io_block_installed)
        io_removehandler((uint16_t)b->io_block_base, 0x100, banshee_ext_in, nullptr, banshee_ext_inl, banshee_ext_out,
                         nullptr, banshee_ext_outl, b);
    b->io_block_installed = 0;
    // Base 0 counts as not placed yet and installs nothing. Otherwise the block covers 256 ports:
    // a base of 0xD000 claims 0xD000 to 0xD0FF.
    if (on && base) {
        b->io_block_base = base & 0xFF00;
        io_sethandler((uint16_t)b->io_block_base, 0x100, banshee_ext_in, nullptr, banshee_ext_inl, banshee_ext_out,
                      nullptr, banshee_ext_outl, b);
        b->io_block_installed = 1;
    }
}

void place_rom(banshee_t *b)
{
    // A card whose ROM image is not loaded has no mapping to move.
    if (!b->bios_rom.rom)
        return;
    // Bit 0 of register 0x30 is the PCI expansion ROM enable. The address comes from the two top
    // bytes, so 0x33 = 0x00 and 0x32 = 0x0C place the 64 KB ROM at 0x000C0000. Each write to one
    // of the three registers runs this again, so the ROM follows a half-written address until the
    // last byte arrives.
    if (b->pci_regs[0x30] & 1) {
        const uint32_t addr = ((uint32_t)b->pci_regs[0x33] << 24) | ((uint32_t)b->pci_regs[0x32] << 16);
        pclog("Banshee bios_rom enabled at %08x\n", addr);
        mem_mapping_set_addr(&b->bios_rom.mapping, addr, 0x10000);
        mem_mapping_enable(&b->bios_rom.mapping);
    } else {
        pclog("Banshee bios_rom disabled\n");
        mem_mapping_disable(&b->bios_rom.mapping);
    }
}

// Brings the memory mappings in line with the PCI registers. It must run after any change to the
// command register or a base address, and after a state load.
void banshee_updatemapping(banshee_t *b)
{
    svga_t *svga = &b->svga;
    // Bit 1 of the PCI command register is memory decoding. While it is clear, the VGA window, the
    // linear frame buffer and both register ranges vanish together.
    if (!(b->pci_regs[4] & 2)) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&b->linear_mapping);
        mem_mapping_disable(&b->reg_mapping_low);
        mem_mapping_disable(&b->reg_mapping_high);
        return;
    }
    pclog("Update mapping - bank %02X ", svga->gc_regs[6] & 0x0C);
    svga_place_window(svga);
    // A BAR the guest has not placed yet (0) maps nothing rather than covering low memory.
    pclog("Linear framebuffer %08X  ", b->memBaseAddr1);
    if (b->memBaseAddr1)
        mem_mapping_set_addr(&b->linear_mapping, b->memBaseAddr1, 32 << 20);
    else
        mem_mapping_disable(&b->linear_mapping);
    pclog("registers %08X\n", b->memBaseAddr0);
    if (b->memBaseAddr0) {
        // The 32 MB register aperture is mapped in two pieces, offsets 0-8 MB and 12-32 MB; the 4
        // MB between them are left unclaimed. Both pieces use the same handlers, which work out
        // the offset from memBaseAddr0.
        mem_mapping_set_addr(&b->reg_mapping_low, b->memBaseAddr0, 8 << 20);
        mem_mapping_set_addr(&b->reg_mapping_high, b->memBaseAddr0 + (12 << 20), 20 << 20);
    } else {
        mem_mapping_disable(&b->reg_mapping_low);
        mem_mapping_disable(&b->reg_mapping_high);
    }
}

// ---------------------------------------------------------------------------------------------
// Status and the I/O register block

uint32_t banshee_status(banshee_t *b)
{
    // Builds the status word from the live counters of the 3D core at each call, without waiting
    // for it. Flushing here would make a guest that polls for idle block on its first read.
    voodoo_t *v = b->voodoo;
    const uint32_t pending = voodoo_fifo_pending(v);
    // Free ring entries are counted down from 0xFFFF, and the low five bits saturate at 31 with
    // bit 5 as a "has room" flag. With 0xFFF0 pending, 15 are free and the field reads 0x2F; with
    // none pending it reads 0x3F.
    const uint32_t free_entries = pending >= 0xFFFF ? 0 : 0xFFFF - pending;
    uint32_t r = std::min<uint32_t>(free_entries, 31);
    if (free_entries)
        r |= 0x20;
    // Bit 3 of the VGA input status marks vertical retrace, so bit 6 here has the opposite sense:
    // it is set while the display is outside retrace.
    if (!(b->svga.input_status & 8))
        r |= 0x40;
    // The write depth grows in cmdfifo_count as command words land in video memory. A difference
    // from the read depth means there are words still to be consumed.
    const bool cmdfifo_busy = v->cmdfifo_depth_rd.load(std::memory_order_acquire) !=
                              v->cmdfifo_depth_wr.load(std::memory_order_acquire);
    // Work can sit in several places: commands counted but not yet read, the command FIFO, the
    // FIFO thread itself and the four render threads. Leaving one out would let the guest see an
    // idle card while pixels are still being written.
    bool busy = v->cmd_written + v->cmd_written_fifo != v->cmd_read || cmdfifo_busy ||
                v->fifo_busy.load(std::memory_order_acquire);
    for (int i = 0; i < 4; i++)
        busy = busy || v->render_thread_busy[i].load(std::memory_order_acquire);
    // Bits 7 to 10 are raised together; the card does not report separately which unit is busy.
    if (busy)
        r |= 0x780;
    if (cmdfifo_busy)
        r |= 0x800;
    // Bits 28-30 hold the outstanding swaps and saturate at 7, so nine waiting swaps read as 7
    // instead of spilling into bit 31.
    const int swaps = v->swap_count;
    r |= (uint32_t)std::clamp(swaps, 0, 7) << 28;
    // A guest spinning on the status register may be waiting for work that the FIFO thread has not
    // begun, so an idle thread is woken.
    if (!v->fifo_busy.load(std::memory_order_acquire))
        voodoo_wake_fifo_thread(v);
    return r;
}

// Offsets 0xB0-0xDF of the I/O block stand for ports 0x3B0-0x3DF, so OR-ing in 0x300 rebuilds the
// VGA port number.
uint8_t vga_block_in(banshee_t *b, uint16_t offset) { return banshee_in((uint16_t)(0x300 | offset), b); }

void write_ovl_coords(voodoo_t *v)
{
    // Each register packs x into bits 0-11 and y into bits 12-23. The end corner is inclusive,
    // hence the +1: start 0 and end 639 give a width of 640. An end left of or above the start
    // gives zero or a negative size, which banshee_recalctimings answers by turning the overlay
    // off.
    v->overlay_start_x = (int)(v->vidOverlayStartCoords & 0xFFF);
    v->overlay_start_y = (int)((v->vidOverlayStartCoords >> 12) & 0xFFF);
    v->overlay_end_x = (int)(v->vidOverlayEndScreenCoord & 0xFFF);
    v->overlay_end_y = (int)((v->vidOverlayEndScreenCoord >> 12) & 0xFFF);
    v->overlay_size_x = v->overlay_end_x - v->overlay_start_x + 1;
    v->overlay_size_y = v->overlay_end_y - v->overlay_start_y + 1;
}

// CPU access costs from pciInit0 (wait states, burst) and the PCI bus timings.
void pci_costs(banshee_t *b)
{
    voodoo_t *v = b->voodoo;
    // Bit 8 of pciInit0 adds one more burst period to a read.
    v->read_time = pci_nonburst_time + pci_burst_time * ((b->pciInit0 & 0x100) ? 2 : 1);
    // With bit 9 clear a burst write costs nothing beyond the per-size video timing, and an
    // isolated write pays the non-burst time alone.
    v->burst_time = (b->pciInit0 & 0x200) ? pci_burst_time : 0;
    v->write_time = pci_nonburst_time + v->burst_time;
}

// The tiled region of the linear frame buffer from lfbMemoryConfig.
void set_tiling(voodoo_t *v, uint32_t val)
{
    // Worked example for 0x54100: code 2 gives a stride of 4096 and a shift of 12, the base is
    // 0x100000, and a tile count of 5 gives 640 bytes per line, or 20480 bytes per row of 32-line
    // tiles. The stride is at least 1024 after this call, so a zero tile_stride can stand for
    // "never configured".
    const int code = (val >> 13) & 7;
    v->tile_base = (val << 12) & 0x1FFF000;
    v->tile_stride = 1024u << code;
    v->tile_stride_shift = 10 + code;
    v->tile_x = (int)((val >> 16) & 0x7F) * 128;
    v->tile_row_stride = v->tile_x * 32;
}

// The register gives the cursor's lower right edge, so 64 is taken off both axes; x gets 32 back
// because frame rows begin with a 32-pixel border. A register x of 64 becomes column 32, the first
// visible one.
void hwcursor_place(banshee_t *b)
{
    svga_hwcursor_t &c = b->svga.hwcursor;
    const int ry = (int)((b->hwCurLoc >> 16) & 0x7FF);
    c.x = (int)(b->hwCurLoc & 0x7FF) - 32;
    if (ry < 64) {
        c.yoff = 64 - ry;
        c.y = 0;
    } else {
        c.yoff = 0;
        c.y = ry - 64;
    }
    c.addr = (int)((b->hwCurPatAddr & 0xFFFFF0) + (uint32_t)c.yoff * 16);
    c.xsize = c.ysize = 64;
}

} // namespace

// Byte access covers just the status register and the VGA aliases. Each of the four status bytes
// comes from a fresh banshee_status call, so bytes read one after another can belong to different
// moments.
uint8_t banshee_ext_in(uint16_t addr, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    const uint16_t off = addr & 0xFF;
    if (off < 4)
        return (uint8_t)(banshee_status(b) >> (8 * off));
    if (off >= 0xB0 && off <= 0xDF)
        return vga_block_in(b, off);
    pclog_limited("bad banshee_ext_in: addr=%04x\n", addr);
    return 0xFF;
}

void banshee_ext_out(uint16_t addr, uint8_t val, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    const uint16_t off = addr & 0xFF;
    if (off >= 0xB0 && off <= 0xDF) {
        banshee_out((uint16_t)(0x300 | off), val, b);
        return;
    }
    pclog_limited("bad banshee_ext_out: addr=%04x val=%02x\n", addr, val);
}

// Serves dword reads from the I/O block and also from the low half of the register aperture's
// first megabyte. A misaligned or unknown offset reads as all ones.
uint32_t banshee_ext_inl(uint16_t addr, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    const uint16_t off = addr & 0xFF;
    charge(v->read_time);
    if (off & 3)
        return 0xFFFFFFFF;
    switch (off) {
    case 0x00: return banshee_status(b);
    case 0x04: return b->pciInit0;
    case 0x0C: return b->lfbMemoryConfig;
    case 0x10: return b->miscInit0;
    case 0x14: return b->miscInit1;
    case 0x18: return b->dramInit0;
    case 0x1C: return b->dramInit1;
    case 0x20: return b->agpInit;
    case 0x28: return b->vgaInit0;
    case 0x2C: return b->vgaInit1;
    case 0x30: return b->dramCommand;
    case 0x34: return b->dramData;
    case 0x38: return 0x40; // strapInfo
    case 0x40: return b->pllCtrl0;
    case 0x44: return b->pllCtrl1;
    case 0x48: return b->pllCtrl2;
    case 0x4C: return b->dacMode;
    case 0x50: return b->dacAddr;
    case 0x54: return pal_entry(b, b->dacAddr);
    case 0x58: return 0xFFFFFFFF; // rgbMaxDelta
    case 0x5C: return b->vidProcCfg;
    case 0x60: return b->hwCurPatAddr;
    case 0x64: return b->hwCurLoc;
    case 0x68: return b->hwCurC0;
    case 0x6C: return b->hwCurC1;
    case 0x78: {
        // Input bits are stripped from the stored value and rebuilt from the lines. Clock (bit 21)
        // and data (bit 22) are sampled only while their enables, bits 19 and 20, are set;
        // otherwise they read 0. Bits 24-25 are echoed in 26-27, so a stored bit 24 comes back as
        // bit 26 too.
        uint32_t r = b->vidSerialParallelPort & ~((1u << 21) | (1u << 22) | (3u << 26));
        if (b->vidSerialParallelPort & (1u << 19))
            r |= (uint32_t)(ddc_read_clock() & 1) << 21;
        if (b->vidSerialParallelPort & (1u << 20))
            r |= (uint32_t)(ddc_read_data() & 1) << 22;
        r |= ((b->vidSerialParallelPort >> 24) & 3) << 26;
        return r;
    }
    case 0x98: return b->vidScreenSize;
    case 0x9C: return v->vidOverlayStartCoords;
    case 0xA0: return v->vidOverlayEndScreenCoord;
    case 0xA4: return v->vidOverlayDudx;
    case 0xA8: return v->vidOverlayDudxOffsetSrcWidth;
    case 0xAC: return v->vidOverlayDvdy;
    case 0xE0: return v->vidOverlayDvdyOffset;
    case 0xE4: return b->vidDesktopStartAddr;
    case 0xE8: return b->vidDesktopOverlayStride;
    }
    pclog_limited("bad banshee_ext_inl: addr=%04x\n", addr);
    return 0xFFFFFFFF;
}

// Register writes here take effect at once on the CPU side and do not pass through the 3D core's
// ring, so they are not ordered against drawing commands still queued. Fields that other code
// needs decoded are worked out here at write time.
void banshee_ext_outl(uint16_t addr, uint32_t val, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    svga_t *svga = &b->svga;
    const uint16_t off = addr & 0xFF;
    if (off & 3)
        return;
    switch (off) {
    case 0x04:
        b->pciInit0 = val;
        pci_costs(b);
        break;
    case 0x0C:
        b->lfbMemoryConfig = val;
        set_tiling(v, val);
        break;
    case 0x10:
        b->miscInit0 = val;
        v->y_origin_swap = (int)((val >> 18) & 0xFFF);
        break;
    case 0x14: b->miscInit1 = val; break;
    case 0x18: b->dramInit0 = val; break;
    case 0x1C: b->dramInit1 = val; break;
    case 0x20: b->agpInit = val; break;
    case 0x28: b->vgaInit0 = val; svga_recalctimings(svga); break;
    case 0x2C:
        b->vgaInit1 = val;
        // Both banks are ten-bit counts of 32 KB, write in bits 0-9 and read in bits 10-19. The
        // value 0x0C02 selects write bank 2 at 0x10000 and read bank 3 at 0x18000.
        svga->write_bank = (val << 15) & 0x1FF8000;
        svga->read_bank = (val << 5) & 0x1FF8000;
        break;
    case 0x30: b->dramCommand = val; break;
    case 0x34: b->dramData = val; break;
    case 0x40: b->pllCtrl0 = val; break;
    case 0x44: b->pllCtrl1 = val; break;
    case 0x48: b->pllCtrl2 = val; break;
    case 0x4C: b->dacMode = val; break;
    case 0x50: b->dacAddr = val & 0x1FF; break;
    case 0x54: {
        // Data goes to the entry last chosen through dacAddr, which does not advance by itself.
        // The upper 256 entries live in the card, not in the VGA core.
        const uint32_t i = b->dacAddr & 0x1FF;
        if (i < 256)
            svga->palette_lookup[i] = val & 0xFFFFFF;
        else
            b->palette_hi[i - 256] = val & 0xFFFFFF;
        full_redraw(b);
        break;
    }
    case 0x58:
        v->screen_filter_threshold = (int)val;
        // A threshold of zero switches the screen filter off; banshee_overlay_draw also requires
        // screen_filter before it uses the filter tables.
        v->screen_filter_enabled = val != 0;
        voodoo_threshold_check(v);
        pclog("Banshee Filter: %06x\n", val);
        break;
    case 0x5C:
        b->vidProcCfg = val;
        // The overlay format is decoded once here for overlay_convert. The renderer depends on
        // several bits of this register, so the timings are recalculated as well.
        b->overlay_pix_fmt = (val >> 21) & 7;
        svga->hwcursor.ena = (val & VIDPROC_CURSOR_ON) ? 1 : 0;
        full_redraw(b);
        svga_recalctimings(svga);
        break;
    case 0x60:
        b->hwCurPatAddr = val;
        hwcursor_place(b);
        break;
    case 0x64:
        b->hwCurLoc = val;
        hwcursor_place(b);
        break;
    case 0x68: b->hwCurC0 = val; break;
    case 0x6C: b->hwCurC1 = val; break;
    case 0x78:
        b->vidSerialParallelPort = val;
        // Bit 19 drives the DDC clock and bit 20 the data line, the same bits that enable sampling
        // them on a read.
        ddc_i2c_change((val >> 19) & 1, (val >> 20) & 1);
        break;
    case 0x98:
        b->vidScreenSize = val;
        v->h_disp = (int)(val & 0xFFF) + 1;
        v->v_disp = (int)((val >> 12) & 0xFFF);
        break;
    case 0x9C:
        v->vidOverlayStartCoords = val;
        // Sizes have to be derived before svga_recalctimings, because banshee_recalctimings copies
        // them into the VGA core's overlay record.
        write_ovl_coords(v);
        svga_recalctimings(svga);
        break;
    case 0xA0:
        v->vidOverlayEndScreenCoord = val;
        write_ovl_coords(v);
        svga_recalctimings(svga);
        break;
    // A step in units of 1/2^20 source pixel per output pixel: 0x80000 advances half a pixel and
    // so doubles the width. The 24 bits kept limit a step to just under 16 pixels.
    case 0xA4: v->vidOverlayDudx = val & 0xFFFFFF; break;
    case 0xA8:
        v->vidOverlayDudxOffsetSrcWidth = val;
        // The width is in bytes, not pixels; overlay_convert divides it by the format's size. The
        // shift leaves 13 bits, so a 16-bit line has at most 8191 / 2 = 4095 pixels.
        v->overlay_src_width = (int)(val >> 19);
        break;
    case 0xAC: v->vidOverlayDvdy = val & 0xFFFFFF; break;
    case 0xE0: v->vidOverlayDvdyOffset = val; break;
    case 0xE4:
        b->vidDesktopStartAddr = val & 0xFFFFFF;
        full_redraw(b);
        svga_recalctimings(svga);
        break;
    case 0xE8:
        // The low half carries the desktop stride and the high half the overlay stride;
        // banshee_recalctimings separates them and scales them by the tile bits.
        b->vidDesktopOverlayStride = val;
        full_redraw(b);
        svga_recalctimings(svga);
        break;
    default: pclog_limited("bad banshee_ext_outl: addr=%04x val=%08x\n", addr, val); break;
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Linear frame buffer

uint32_t lfb_translate(const voodoo_t *v, uint32_t addr)
{
    // Turns a linear aperture address into the place where a tiled surface stores it. Tiles are
    // 128 bytes by 32 lines, 4096 bytes in all.
    addr &= 0x1FFFFFF;
    // Until lfbMemoryConfig is written there is no tiled region: the aperture is linear.
    if (v->tile_stride && addr >= v->tile_base) {
        const uint32_t o = addr - v->tile_base;
        const uint32_t x = o & (v->tile_stride - 1);
        const uint32_t y = o >> v->tile_stride_shift;
        addr = v->tile_base + (x & 0x7F) + (x & ~0x7Fu) * 32 + (y & 31) * 128 + (y >> 5) * (uint32_t)v->tile_row_stride;
    }
    return addr;
}

inline void lfb_page(banshee_t *b, uint32_t a)
{
    svga_mark_page(b->svga.changed_pages, a);
}

// Tracks how many command words have arrived without gaps, since the guest may store them out of
// order. The depth is raised only when the words up to cmdfifo_amax are taken as complete, which
// keeps the FIFO thread from running into a hole. The release order makes the words already stored
// visible to a thread that acquires the new depth.
void cmdfifo_count(voodoo_t *v, uint32_t addr)
{
    // While a hole is open each write counts toward filling it. When the count reaches zero the
    // whole stretch after cmdfifo_amin is released at once, including the word whose early arrival
    // opened the hole.
    if (v->cmdfifo_holecount) {
        if (--v->cmdfifo_holecount == 0) {
            v->cmdfifo_depth_wr.fetch_add((int)((v->cmdfifo_amax - v->cmdfifo_amin) / 4), std::memory_order_release);
            v->cmdfifo_amin = v->cmdfifo_amax;
            voodoo_wake_fifo_thread(v);
        }
        return;
    }
    // A word at the base or directly after the highest one is in sequence and is released on its
    // own.
    if (addr == v->cmdfifo_base || addr == v->cmdfifo_amax + 4) {
        v->cmdfifo_amin = v->cmdfifo_amax = addr;
        v->cmdfifo_depth_wr.fetch_add(1, std::memory_order_release);
        voodoo_wake_fifo_thread(v);
        return;
    }
    // A jump opens a hole. After a word at 0x1000, a write to 0x100C sets the count to 12 / 4 - 1
    // = 2; the writes to 0x1004 and 0x1008 close it and add three words. An address below
    // cmdfifo_amin means the guest wrapped around, so counting restarts one word before the base.
    if (addr < v->cmdfifo_amin)
        v->cmdfifo_amin = v->cmdfifo_base - 4;
    v->cmdfifo_amax = addr;
    v->cmdfifo_holecount = (int)((addr - v->cmdfifo_amin) / 4) - 1;
}

// A misaligned access splits into its two halves.
template <typename T> using lfb_half = std::conditional_t<sizeof(T) == 4, uint16_t, uint8_t>;

// Reads one naturally aligned unit of the linear frame buffer. The cost is charged before the
// range check, so reads beyond video memory are not free.
template <typename T> T lfb_read(uint32_t addr, void *p)
{
    if constexpr (sizeof(T) > 1) {
        using H = lfb_half<T>;
        // Halves are joined low part first and may split again, so a dword at offset 1 ends up as
        // four byte reads. Each piece is translated by itself, which matters where the access
        // crosses into another tile and the bytes are no longer neighbours.
        if (addr & (sizeof(T) - 1))
            return (T)((T)lfb_read<H>(addr, p) | ((T)lfb_read<H>(addr + sizeof(H), p) << (8 * sizeof(H))));
    }
    banshee_t *b = static_cast<banshee_t *>(p);
    charge(b->voodoo->read_time);
    addr = lfb_translate(b->voodoo, addr);
    // The aperture is 32 MB while the memory is 8 or 16 MB. Reads above it return all ones, and
    // writes there are dropped.
    if (addr >= (uint32_t)b->vram_size)
        return (T)~(T)0;
    egareads++;
    charge(sizeof(T) == 1 ? video_timing_read_b : sizeof(T) == 2 ? video_timing_read_w : video_timing_read_l);
    // Aligned (a misaligned access was split above); the FIFO thread's blits access it too.
    return std::atomic_ref<T>(*reinterpret_cast<T *>(&b->svga.vram[addr])).load(std::memory_order_relaxed);
}

// Same splitting and translation as lfb_read, with three extra duties: burst pricing, marking the
// page as changed for the renderers and counting words for the command FIFO.
template <typename T> void lfb_write(uint32_t addr, T val, void *p)
{
    constexpr bool dword = sizeof(T) == 4;
    if constexpr (sizeof(T) > 1) {
        using H = lfb_half<T>;
        if (addr & (sizeof(T) - 1)) {
            lfb_write<H>(addr, (H)val, p);
            lfb_write<H>(addr + sizeof(H), (H)(val >> (8 * sizeof(H))), p);
            return;
        }
    }
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    if constexpr (dword) {
        // A dword that directly follows the previous one pays the burst price. The comparison uses
        // the address before translation, because tiling would break up a run that is sequential
        // on the bus.
        charge(addr == v->last_write_addr + 4 ? v->burst_time : v->write_time);
        v->last_write_addr = addr;
    } else {
        charge(v->write_time);
    }
    addr = lfb_translate(v, addr);
    if (addr >= (uint32_t)b->vram_size)
        return;
    egawrites += dword ? 4 : 1;
    charge(sizeof(T) == 1 ? video_timing_write_b : sizeof(T) == 2 ? video_timing_write_w : video_timing_write_l);
    lfb_page(b, addr);
    std::atomic_ref<T>(*reinterpret_cast<T *>(&b->svga.vram[addr])).store(val, std::memory_order_relaxed);
    // This has to follow the store, since cmdfifo_count may publish the word to the FIFO thread.
    // Only dword writes count, as the FIFO is measured in 4-byte words, and the address compared
    // is the translated one.
    if constexpr (dword)
        if (v->cmdfifo_enabled.load(std::memory_order_acquire) && addr >= v->cmdfifo_base && addr < v->cmdfifo_end)
            cmdfifo_count(v, addr);
}

// Plain functions around the templates, one for each width, to hand to mem_mapping_add.
uint8_t banshee_read_linear(uint32_t addr, void *p) { return lfb_read<uint8_t>(addr, p); }
uint16_t banshee_read_linear_w(uint32_t addr, void *p) { return lfb_read<uint16_t>(addr, p); }
uint32_t banshee_read_linear_l(uint32_t addr, void *p) { return lfb_read<uint32_t>(addr, p); }
void banshee_write_linear(uint32_t addr, uint8_t val, void *p) { lfb_write<uint8_t>(addr, val, p); }
void banshee_write_linear_w(uint32_t addr, uint16_t val, void *p) { lfb_write<uint16_t>(addr, val, p); }
void banshee_write_linear_l(uint32_t addr, uint32_t val, void *p) { lfb_write<uint32_t>(addr, val, p); }

// ---------------------------------------------------------------------------------------------
// Register aperture

uint32_t cmd_read(banshee_t *b, uint32_t reg)
{
    voodoo_t *v = b->voodoo;
    switch (reg) {
    case 0x20: return v->cmdfifo_base >> 12;
    case 0x24: return b->cmdBaseSize0;
    case 0x2C: return voodoo_cmdfifo_rp(v);
    case 0x34: return v->cmdfifo_amin;
    case 0x3C: return v->cmdfifo_amax;
    case 0x44: return (uint32_t)(v->cmdfifo_depth_wr - v->cmdfifo_depth_rd);
    case 0x108: return 0xFFFFFFFF;
    }
    pclog_limited("Unknown banshee_cmd_read %08x\n", reg);
    return 0xFFFFFFFF;
}

// Writes to most 3D registers wait in the ring, so the flushing cases first let the core catch up;
// without that the guest could read back a value older than its own last write. Status skips the
// flush so that polling never blocks, and the clip and pixel counter cases return the core's
// present values directly.
uint32_t reg_3d_read(banshee_t *b, uint32_t reg)
{
    voodoo_t *v = b->voodoo;
    const voodoo_params_t &pr = v->params;
    switch (reg) {
    case SST_status: return banshee_status(b);
    case SST_intrCtrl: return b->intrCtrl & 0x30003F;
    case SST_fbzColorPath: voodoo_flush(v); return pr.fbzColorPath;
    case SST_fogMode: voodoo_flush(v); return pr.fogMode;
    case SST_alphaMode: voodoo_flush(v); return pr.alphaMode;
    case SST_fbzMode: voodoo_flush(v); return pr.fbzMode;
    case SST_lfbMode: voodoo_flush(v); return v->lfbMode;
    // The clip registers are stored as separate bounds and packed again here, with the left or low
    // edge in the upper half.
    case SST_clipLeftRight: return ((uint32_t)pr.clipLeft << 16) | (uint32_t)pr.clipRight;
    case SST_clipLowYHighY: return ((uint32_t)pr.clipLowY << 16) | (uint32_t)pr.clipHighY;
    case SST_stipple: voodoo_flush(v); return pr.stipple;
    case SST_color0: voodoo_flush(v); return pr.color0;
    case SST_color1: voodoo_flush(v); return pr.color1;
    case SST_fbiPixelsIn: return v->fbiPixelsIn & 0xFFFFFF;
    case SST_fbiChromaFail: return v->fbiChromaFail & 0xFFFFFF;
    case SST_fbiZfuncFail: return v->fbiZfuncFail & 0xFFFFFF;
    case SST_fbiAfuncFail: return v->fbiAfuncFail & 0xFFFFFF;
    case SST_fbiPixelsOut: return v->fbiPixelsOut & 0xFFFFFF;
    case SST_clipLeftRight1: return ((uint32_t)pr.clipLeft1 << 16) | (uint32_t)pr.clipRight1;
    case SST_clipTopBottom1: return ((uint32_t)pr.clipLowY1 << 16) | (uint32_t)pr.clipHighY1;
    }
    pclog_limited("banshee_reg_readl: 3D addr=%08x\n", reg);
    return 0xFFFFFFFF;
}

// Takes effect at once instead of going through the ring.
void cmd_write(banshee_t *b, uint32_t addr, uint32_t val)
{
    voodoo_t *v = b->voodoo;
    // The size field holds pages minus one: 0x0F means 16 pages, or 64 KB. Base and size may be
    // written in either order, so both cases recompute the end.
    auto set_end = [&] { v->cmdfifo_end = v->cmdfifo_base + (b->cmdBaseSize0 & 0xFF) * 4096 + 4096; };
    switch (addr & 0x1FC) {
    case 0x20:
        v->cmdfifo_base = (val << 12) & 0xFFF000;
        set_end();
        return;
    case 0x24:
        b->cmdBaseSize0 = val;
        set_end();
        // Enabling comes after the bounds are set and uses release order, so a thread that
        // acquires the flag also sees the matching base and end. Disabling clears the in-sub state
        // as well.
        v->cmdfifo_enabled.store((val >> 8) & 1, std::memory_order_release);
        if (!(val & 0x100))
            voodoo_set_cmdfifo_in_sub(v, 0);
        return;
    case 0x2C: voodoo_set_cmdfifo_rp(v, val); return;
    case 0x34: v->cmdfifo_amin = val; return;
    case 0x3C: v->cmdfifo_amax = val; return;
    case 0x44:
        // Setting the read count to 0 and the write count to the value makes their difference
        // equal to the depth the guest asked for; writing 0 declares the FIFO empty.
        v->cmdfifo_depth_rd.store(0, std::memory_order_release);
        v->cmdfifo_depth_wr.store((int)(val & 0xFFFF), std::memory_order_release);
        return;
    }
    pclog_limited("Unknown banshee_cmd_write: addr=%08x val=%08x\n", addr, val);
}

// Sends 3D register writes to the ring so that state changes and drawing commands keep the guest's
// order. The exceptions are handled on the spot.
void reg_3d_write(banshee_t *b, uint32_t offset, uint32_t val)
{
    voodoo_t *v = b->voodoo;
    const uint32_t reg = offset & 0x3FC;
    switch (reg) {
    case SST_intrCtrl: b->intrCtrl = val & 0x30003F; return;
    case SST_triangleCMD:
    case SST_ftriangleCMD:
    case SST_nopCMD:
    case SST_fastfillCMD:
    case SST_swapbufferCMD:
        // The command is counted before it is queued, so banshee_status cannot report idle in the
        // gap between the two steps. It stays busy until the read count catches up.
        v->cmd_written.fetch_add(1, std::memory_order_release);
        voodoo_queue_command(v, FIFO_WRITEL_REG | reg, val);
        if (!v->fifo_busy.load(std::memory_order_acquire))
            voodoo_wake_fifo_thread(v);
        return;
    case SST_userIntrCMD: pclog_limited("userIntrCMD write %08x\n", val); return;
    // The swap is announced immediately, ahead of the queued swap command, and
    // banshee_vsync_callback takes it back when the swap completes. Both change the count under
    // swap_mutex.
    case SST_swapPending:
        thread_lock_mutex(v->swap_mutex);
        v->swap_count++;
        thread_unlock_mutex(v->swap_mutex);
        return;
    }
    // The full offset is passed on, not just the register number, because the address bits above
    // it would otherwise be lost to the consumer.
    voodoo_queue_command(v, FIFO_WRITEL_REG | (offset & 0x3FFFFC), val);
}

// Offset within the 32 MB aperture. The handlers split it by megabyte, so the shift by 20 gives
// regions 0 to 31.
inline uint32_t aperture_offset(const banshee_t *b, uint32_t addr) { return (addr - b->memBaseAddr0) & 0x1FFFFFF; }

uint32_t banshee_reg_readl(uint32_t addr, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    const uint32_t off = aperture_offset(b, addr);
    charge(v->read_time);
    v->rd_count++;
    switch (off >> 20) {
    case 0:
        // Bit 19 halves the first megabyte: the upper half holds the command FIFO registers, the
        // lower half repeats the I/O register block every 256 bytes.
        if (off & 0x80000)
            return cmd_read(b, off & 0x1FC);
        return banshee_ext_inl((uint16_t)(off & 0xFF), b);
    case 1: {
        // 2D registers are also written through the ring, so queued writes must land before one is
        // read back.
        voodoo_flush(v);
        bool known;
        const uint32_t r = voodoo_2d_reg_readl(v, off, &known);
        if (!known)
            pclog_limited("banshee_reg_readl: addr=%08x\n", addr);
        return r;
    }
    case 2:
    case 3:
    case 4:
    case 5: return reg_3d_read(b, off & 0x3FC);
    }
    return 0xFFFFFFFF;
}

// Narrow reads fetch the enclosing dword and shift out the wanted part, so they cost as much as a
// dword read and have the same flushes. Byte 2 of a register is shifted down by 16.
uint8_t banshee_reg_read(uint32_t addr, void *p)
{
    return (uint8_t)(banshee_reg_readl(addr & ~3u, p) >> (8 * (addr & 3)));
}

uint16_t banshee_reg_readw(uint32_t addr, void *p)
{
    return (uint16_t)(banshee_reg_readl(addr & ~3u, p) >> (8 * (addr & 2)));
}

// Byte writes to the register aperture are ignored and nothing is charged.
void banshee_reg_write(uint32_t, uint8_t, void *) {}

// Word writes count only in regions 16 and above, the frame buffer part; elsewhere they cost bus
// time and change nothing.
void banshee_reg_writew(uint32_t addr, uint16_t val, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    const uint32_t off = aperture_offset(b, addr);
    charge(v->write_time);
    if ((off >> 20) >= 16) {
        v->wr_count++;
        voodoo_queue_command(v, (off & 0xFFFFFF) | FIFO_WRITEW_FB, val);
    }
}

// Sorts dword writes by megabyte. Region 0 acts immediately, while 2D, 3D, texture and frame
// buffer writes share one ring, so they reach the core in the order the guest made them. Regions 8
// to 15 are accepted and dropped.
void banshee_reg_writel(uint32_t addr, uint32_t val, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    const uint32_t off = aperture_offset(b, addr);
    // The burst test uses the aperture offset, and the last address is updated for all regions,
    // including dropped ones.
    charge(off == v->last_write_addr + 4 ? v->burst_time : v->write_time);
    v->last_write_addr = off;
    v->wr_count++;
    const uint32_t region = off >> 20;
    if (region == 0) {
        if (off & 0x80000)
            cmd_write(b, off, val);
        else
            banshee_ext_outl((uint16_t)(off & 0xFF), val, b);
    } else if (region == 1) {
        voodoo_queue_command(v, FIFO_WRITEL_2DREG | (off & 0x1FC), val);
    } else if (region <= 5) {
        reg_3d_write(b, off, val);
    } else if (region <= 7) {
        v->tex_count++;
        voodoo_queue_command(v, FIFO_WRITEL_TEX | (off & 0x1FFFFC), val);
    } else if (region >= 16) {
        voodoo_queue_command(v, FIFO_WRITEL_FB | (off & 0xFFFFFC), val);
    }
}

// ---------------------------------------------------------------------------------------------
// Display: tiled desktop, cursor, overlay

inline uint32_t *frame_line(int line)
{
    // Null means there is no frame or the line lies outside it. Callers skip the drawing then, but
    // must still move their own line counters on.
    if (!buffer32 || line < 0 || line >= buffer32->h)
        return nullptr;
    return buffer32->line[line];
}
// Upper bound for a column index. Visible pixels begin at column 32, so clipping checks have to
// include that border.
constexpr int kFrameWidth = 2048;

// The wrap mask is applied to each byte, so a word that starts on the last byte of video memory
// takes its second half from address 0.
inline uint8_t vram_byte(const banshee_t *b, uint32_t a) { return vram_load8(&b->svga.vram[a & b->svga.vram_wrap]); }
inline uint16_t vram_word(const banshee_t *b, uint32_t a)
{
    return (uint16_t)(vram_byte(b, a) | (vram_byte(b, a + 1) << 8));
}

inline uint32_t ch(uint32_t c, int s) { return (c >> s) & 0xFF; }
inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t bl) { return (r << 16) | (g << 8) | bl; }
inline uint32_t clamp8(int v) { return (uint32_t)std::clamp(v, 0, 255); }

// One overlay source line converted to XRGB; returns the number of pixels.
int overlay_convert(banshee_t *b, uint32_t line_addr, uint32_t *out)
{
    voodoo_t *v = b->voodoo;
    const bool tiled = b->vidProcCfg & VIDPROC_OVERLAY_TILED;
    int n = 0;
    switch (b->overlay_pix_fmt) {
    case 1:
    case 7: {
        // Converts 16-bit 5:6:5 pixels, whose number follows from the source width in bytes.
        const int count = std::min(v->overlay_src_width / 2, 4096);
        const uint32_t sel = (b->vidProcCfg & VIDPROC_CLUT_SEL) ? 256 : 0;
        for (int x = 0; x < count; x++) {
            const uint32_t o = (uint32_t)x * 2;
            // A tiled line continues 4096 bytes further on after each 128 bytes. Pixel 65 lies at
            // byte 130: 130 & 0x7E is 2 and 130 * 32 rounded down to 4096 is 4096, so it is read
            // from line_addr + 4098.
            const uint32_t a = tiled ? line_addr + (o & 0x7E) + ((o * 32) & ~0xFFFu) : line_addr + o;
            const uint16_t c = vram_word(b, a);
            const uint32_t r5 = c >> 11, g6 = (c >> 5) & 0x3F, b5 = c & 0x1F;
            // With the table bypassed each channel moves to the top of its byte and 0xFFFF becomes
            // 0xF8FCF8. Otherwise the widened channel values index the palette, in the half that
            // VIDPROC_CLUT_SEL picks.
            if (b->vidProcCfg & VIDPROC_CLUT_BYPASS)
                out[x] = (r5 << 19) | (g6 << 10) | (b5 << 3);
            else
                out[x] = rgb(ch(pal_entry(b, sel + r5 * 8), 16), ch(pal_entry(b, sel + g6 * 4), 8),
                             ch(pal_entry(b, sel + b5 * 8), 0));
        }
        n = count;
        break;
    }
    case 5:
    case 6: {
        // Packed 4:2:2 video: four bytes hold two brightness values and one colour pair shared by
        // both pixels. Format 6 has the colour bytes first, format 5 the brightness bytes.
        const int pairs = std::min(v->overlay_src_width / 4, 2048);
        const bool uyvy = b->overlay_pix_fmt == 6;
        for (int x = 0; x < pairs; x++) {
            const uint32_t a = line_addr + (uint32_t)x * 4;
            const int b0 = vram_byte(b, a), b1 = vram_byte(b, a + 1);
            const int b2 = vram_byte(b, a + 2), b3 = vram_byte(b, a + 3);
            const int y0 = uyvy ? b1 : b0, y1 = uyvy ? b3 : b2;
            const int cb = (uyvy ? b0 : b1) - 128, cr = (uyvy ? b2 : b3) - 128;
            // Colour conversion in 1/256 steps, 359 / 256 being about 1.402. With brightness 128,
            // cb 0 and cr 127, red is 128 + 178 = 306 and is clamped to 255, green is 128 - 90 =
            // 38, and blue stays 128.
            const int dr = (359 * cr) >> 8, dg = (88 * cb + 183 * cr) >> 8, db = (453 * cb) >> 8;
            out[x * 2] = rgb(clamp8(y0 + dr), clamp8(y0 - dg), clamp8(y0 + db));
            out[x * 2 + 1] = rgb(clamp8(y1 + dr), clamp8(y1 - dg), clamp8(y1 + db));
        }
        n = pairs * 2;
        break;
    }
    }
    // A format with no case above leaves the output untouched and returns 0.
    return n;
}

// Three channels through a pair of filter tables (red/blue and green).
inline uint32_t filt(const uint8_t (*rb)[256], const uint8_t (*g)[256], uint32_t a, uint32_t c)
{
    // The tables are indexed by the pixel's own channel value first and its neighbour's second, so
    // swapping the arguments can change the result.
    return rgb(rb[ch(a, 16)][ch(c, 16)], g[ch(a, 8)][ch(c, 8)], rb[ch(a, 0)][ch(c, 0)]);
}

} // namespace

// Draws one screen line of the overlay. The source line comes from overlay_src_y, a 12.20 counter
// that banshee_vsync_callback resets for each frame. The line, and for some filters the one below
// it, is converted to XRGB, filtered and written to the frame row. All ways out call advance(); a
// missed call would shift the rest of the picture.
void banshee_overlay_draw(svga_t *svga, int displine)
{
    banshee_t *b = card_of(svga);
    voodoo_t *v = b->voodoo;
    const uint32_t cfg = b->vidProcCfg;
    const int s = v->overlay_src_y;
    const int n = s >> 20;
    const int pitch = svga->overlay_latch.pitch;
    // Source line addresses wrap in 32 bits and are masked into video memory.
    auto line_of = [&](int l) -> uint32_t {
        const uint32_t base = (uint32_t)svga->overlay_latch.addr;
        if (cfg & VIDPROC_OVERLAY_TILED)
            return base + (uint32_t)(l >> 5) * (uint32_t)pitch + (uint32_t)(l & 31) * 128;
        return base + (uint32_t)l * (uint32_t)pitch;
    };
    const uint32_t src = line_of(n) & svga->vram_wrap, next = line_of(n + 1) & svga->vram_wrap;
    const bool v_scale = cfg & VIDPROC_V_SCALE;
    // Guards the index into dirty_line.
    const bool dirty_ok = n >= 0 && n < 2048;
    // A large step over many lines saturates rather than overflowing the 12.20 line counter.
    auto advance = [&] {
        // Without vertical scaling the counter moves one whole line, 1 << 20. A step of 0x80000
        // shows each source line twice.
        const int64_t next = (int64_t)v->overlay_src_y + (v_scale ? (int64_t)v->vidOverlayDvdy : (1 << 20));
        v->overlay_src_y = (int)std::min<int64_t>(next, INT32_MAX);
    };

    // An unchanged line may be skipped only when the overlay fills the screen, shown by the null
    // renderer; otherwise the desktop may have been repainted beneath it. Neither source line may
    // lie in a changed page, and no redraw, vertical scaling or dirty flag may be pending.
    if (svga->render == svga_render_null && !svga_page_count(svga->changed_pages, src >> 12) &&
        !svga_page_count(svga->changed_pages, next >> 12) && s >= 0 && !svga->redraw_count && !v_scale &&
        dirty_ok && !v->dirty_line[n]) {
        advance();
        return;
    }
    if (s >= 0 && dirty_ok)
        v->dirty_line[n] = 0;

    uint32_t *row = frame_line(displine);
    const int col = 32 + svga->overlay_latch.x;
    if (!row || col < 0 || col >= kFrameWidth) {
        advance();
        return;
    }
    uint32_t *out = row + col;
    const int room = kFrameWidth - col;
    // Limited by the room left in the row and by 4096, which leaves the scratch arrays one spare
    // element for the tap filter.
    const int w = std::clamp(svga->overlay_latch.xsize, 0, std::min(room, 4096));

    const int filter = (int)((cfg >> 16) & 3);
    const bool h_scale = cfg & VIDPROC_H_SCALE;
    const bool screen_filter = v->screen_filter && v->screen_filter_enabled;
    // Box and tap filters need the screen filter. With it off, those modes count as unfiltered
    // unless horizontal scaling still calls for resampling.
    const bool filtered = screen_filter ? (filter != FILTER_POINT || h_scale) : (h_scale || filter == FILTER_BILINEAR);

    uint32_t *cur = b->overlay_buffer[0], *nxt = b->overlay_buffer[1];
    if (!filtered) {
        const int count = overlay_convert(b, src, cur);
        std::copy(cur, cur + std::min(count, room), out);
        advance();
        return;
    }
    const int count = overlay_convert(b, src, cur);
    // The line below is converted only for the filters that blend vertically, which saves half the
    // work in the other modes.
    const bool need_next = (filter == FILTER_BOX && screen_filter) || filter == FILTER_BILINEAR;
    int count_next = 0;
    if (need_next)
        count_next = overlay_convert(b, next, nxt);
    // Highest valid indices, never below 0 even when nothing was converted. Clamping to them
    // repeats the last pixel at the right edge instead of reading past it.
    const int last = std::max(count, 1) - 1;             // highest index of the converted line
    const int last_n = std::max(need_next ? count_next : count, 1) - 1;
    const uint32_t dudx = v->vidOverlayDudx;
    auto src_index = [&](uint32_t a) { return std::min<int>((int)(a >> 20), last); };
    // Static scratch lines shared by all calls, so two overlay lines must not be drawn at the same
    // time.
    static uint32_t f[4097], g[4097];

    if (filter == FILTER_BILINEAR) {
        const uint32_t fy = ((uint32_t)s >> 4) & 0xFFFF;
        uint32_t a = 0;
        for (int x = 0; x < w; x++) {
            uint32_t p00, p10, p01, p11, fx;
            if (h_scale) {
                const int i = src_index(a);
                const int i1 = std::min(i + 1, last), j = std::min(i, last_n), j1 = std::min(i + 1, last_n);
                p00 = cur[i], p10 = cur[i1], p01 = nxt[j], p11 = nxt[j1];
                fx = (a >> 4) & 0xFFFF;
                a += dudx;
            } else {
                // Without horizontal scaling both columns are the same pixel and fx is 0, which
                // leaves a purely vertical blend.
                const int i = std::min(x, last), j = std::min(x, last_n);
                p00 = p10 = cur[i], p01 = p11 = nxt[j];
                fx = 0;
            }
            // The four weights add up to at most 0x10000; at fx = fy = 0x8000 each is 0x4000. A
            // product can reach 2^32, hence the 64-bit arithmetic.
            const uint64_t w00 = ((uint64_t)(0x10000 - fx) * (0x10000 - fy)) >> 16;
            const uint64_t w10 = ((uint64_t)fx * (0x10000 - fy)) >> 16;
            const uint64_t w01 = ((uint64_t)(0x10000 - fx) * fy) >> 16;
            const uint64_t w11 = ((uint64_t)fx * fy) >> 16;
            uint32_t r = 0;
            for (int sh = 0; sh <= 16; sh += 8) {
                const uint64_t c =
                    (ch(p00, sh) * w00 + ch(p10, sh) * w10 + ch(p01, sh) * w01 + ch(p11, sh) * w11) >> 16;
                r |= (uint32_t)std::min<uint64_t>(c, 255) << sh;
            }
            out[x] = r;
        }
    } else if (filter == FILTER_BOX && screen_filter) {
        for (int x = 0; x < w; x++) {
            // Neighbouring pixels are merged on both lines, then the two results are merged
            // vertically.
            const int i = std::min(x, last), i1 = std::min(x + 1, last);
            const int j = std::min(x, last_n), j1 = std::min(x + 1, last_n);
            const uint32_t hc = filt(v->vb_filter_bx_rb, v->vb_filter_bx_g, cur[i], cur[i1]);
            const uint32_t hn = filt(v->vb_filter_bx_rb, v->vb_filter_bx_g, nxt[j], nxt[j1]);
            f[x] = filt(v->vb_filter_v1_rb, v->vb_filter_v1_g, hc, hn);
        }
        uint32_t a = 0;
        for (int x = 0; x < w; x++) {
            // Scaling picks from the already filtered line, so the index is limited by the output
            // width.
            out[x] = h_scale ? f[std::min((int)(a >> 20), std::max(w - 1, 0))] : f[x];
            a += dudx;
        }
    } else if (filter == FILTER_TAP && screen_filter) {
        uint32_t a = 0;
        for (int x = 0; x < w; x++) {
            // This mode scales first and filters afterwards, the reverse of the box branch.
            f[x] = h_scale ? cur[src_index(a)] : cur[std::min(x, last)];
            a += dudx;
        }
        f[w] = w ? f[w - 1] : 0; // the pass below reads one past the line
        // Bit 20 is the lowest bit of the source line number, so even lines have their red and
        // blue adjusted through the tint table before filtering.
        if (!(s & (1 << 20)))
            for (int x = 0; x <= w; x++)
                f[x] = rgb(v->even_line_tint[ch(f[x], 16)][2], ch(f[x], 8), v->even_line_tint[ch(f[x], 0)][0]);
        // The passes below start at x = 1 and the last one reads g[w], so the copy supplies the
        // first and the extra element that no pass writes.
        std::copy(f, f + w + 1, g);
        const auto *vrb = v->vb_filter_v1_rb, *vg = v->vb_filter_v1_g;
        if (w >= 2) {
            // Three passes blend each pixel with its left neighbour, alternating between the two
            // arrays so that a pass never reads its own output. The final pass uses the right
            // neighbour.
            for (int x = 1; x < w; x++)
                g[x] = filt(vrb, vg, f[x], f[x - 1]);
            for (int x = 1; x < w; x++)
                f[x] = filt(vrb, vg, f[x], g[x - 1]);
            for (int x = 1; x < w; x++)
                g[x] = filt(vrb, vg, f[x], f[x - 1]);
        }
        for (int x = 0; x < w; x++)
            out[x] = f[x] = filt(vrb, vg, f[x], g[x + 1]);
    } else {
        uint32_t a = 0;
        for (int x = 0; x < w; x++) {
            // Nearest pixel: reached for point sampling, and for box or tap when only horizontal
            // scaling applies.
            out[x] = h_scale ? cur[src_index(a)] : cur[std::min(x, last)];
            a += dudx;
        }
    }
    advance();
}

void banshee_hwcursor_draw(svga_t *svga, int displine)
{
    banshee_t *b = card_of(svga);
    uint32_t *row = frame_line(displine);
    // The pattern address moves on before the row is checked, so lines outside the frame still use
    // up their 16 bytes and the shape stays aligned.
    const uint32_t addr = (uint32_t)svga->hwcursor_latch.addr;
    svga->hwcursor_latch.addr += 16;
    if (!row)
        return;
    const bool x11 = b->vidProcCfg & VIDPROC_CURSOR_X11;
    const int x0 = svga->hwcursor_latch.x;
    for (int grp = 0; grp < 8; grp++) {
        const int first = x0 + grp * 8;
        // A group of eight starting at column 24 ends at 31, entirely inside the left border. This
        // test also keeps negative columns from a cursor at the left edge out of the row.
        if (first <= 24)
            continue;
        // A pattern row is two 8-byte planes, the second 8 bytes after the first, with the
        // leftmost pixel in bit 7.
        const uint8_t p0 = vram_byte(b, addr + (uint32_t)grp), p1 = vram_byte(b, addr + 8 + (uint32_t)grp);
        for (int i = 0; i < 8; i++) {
            const int c = first + i;
            // Groups run left to right, so nothing further can be visible once the right limit is
            // reached.
            if (c >= kFrameWidth)
                return;
            const bool a = p0 & (0x80 >> i), d = p1 & (0x80 >> i);
            // In X11 mode the first plane is a mask and the second picks the colour. In the other
            // mode a clear first bit draws a colour, both bits set invert the screen, and the
            // first bit alone leaves the pixel unchanged.
            if (x11) {
                if (a)
                    row[c] = d ? b->hwCurC1 : b->hwCurC0;
            } else if (!a) {
                row[c] = d ? b->hwCurC1 : b->hwCurC0;
            } else if (d) {
                row[c] ^= 0xFFFFFF;
            }
        }
    }
}

// Draws one line of a tiled 16-bit desktop, keeping its own line counter because the VGA core's
// linear addressing does not fit tiles.
void banshee_render_16bpp_tiled(svga_t *svga)
{
    banshee_t *b = card_of(svga);
    const bool half = svga->scan_double || (b->vidProcCfg & VIDPROC_HALF_MODE);
    const int t = b->desktop_y;
    const int line_in_tile = half ? (t >> 1) & 31 : t & 31;
    const int tile_row = half ? t >> 6 : t >> 5;
    uint32_t addr = b->desktop_addr + (uint32_t)line_in_tile * 128 + (uint32_t)tile_row * b->desktop_stride_tiled;
    uint32_t *row = frame_line(svga->display_line);
    bool drawn = false;
    if (svga->display_width >= 0 && row) {
        // One tile line is 128 bytes, or 64 pixels, and the next tile to the right starts 4096
        // bytes later.
        for (int x = 0; x <= svga->display_width; x += 64) {
            const uint32_t a = addr & svga->vram_wrap;
            // Cursor and overlay paint over the frame row, so the page beneath them is marked as
            // changed to restore the desktop pixels first.
            if (svga->hwcursor_lines || svga->overlay_lines)
                svga_set_page(svga->changed_pages, a >> 12, 2);
            if (svga_page_count(svga->changed_pages, a >> 12) || svga->redraw_count) {
                for (int i = 0; i < 64 && 32 + x + i < kFrameWidth; i++)
                    row[32 + x + i] = video_16to32[vram_word(b, a + (uint32_t)i * 2)];
                drawn = true;
            }
            addr += 4096;
        }
    }
    if (drawn) {
        // 2000 stands for "no line drawn yet in this frame".
        if (svga->first_drawn_line == 2000)
            svga->first_drawn_line = svga->display_line;
        svga->last_drawn_line = svga->display_line;
    }
    // Counts even when nothing was drawn, so later lines still find their tile.
    b->desktop_y++;
}

// Completes buffer swaps at the start of vertical sync and rewinds the per-frame counters.
void banshee_vsync_callback(svga_t *svga)
{
    banshee_t *b = card_of(svga);
    voodoo_t *v = b->voodoo;
    v->retrace_count++;
    thread_lock_mutex(v->swap_mutex);
    // The retrace was counted just above, so an interval of 0 swaps at the first vsync after the
    // last swap and an interval of 1 at the second.
    if (v->swap_pending && v->retrace_count > v->swap_interval) {
        if (v->swap_count > 0)
            v->swap_count--;
        v->swap_pending.store(0, std::memory_order_release);
        thread_unlock_mutex(v->swap_mutex);
        // A new buffer can differ on any line without its pages being marked, so all lines are
        // flagged to defeat the skip test in banshee_overlay_draw.
        memset(v->dirty_line, 1, sizeof(v->dirty_line));
        v->retrace_count = 0;
        // The latch is written as well because banshee_overlay_draw reads its address from there.
        svga->overlay.addr = svga->overlay_latch.addr = (int)(v->leftOverlayBuf & 0x0FFFFFFF);
        // The event is set after swap_pending is cleared, so a thread woken by it finds the swap
        // done.
        thread_set_event(v->fifo_wake_event);
        v->frame_count++;
    } else {
        thread_unlock_mutex(v->swap_mutex);
    }
    v->overlay_src_y = 0;
    // The tiled desktop takes its start address once per frame; a change in mid-frame shows from
    // the next one on and does not tear the picture.
    b->desktop_addr = b->vidDesktopStartAddr;
    b->desktop_y = 0;
}

void banshee_recalctimings(svga_t *svga)
{
    banshee_t *b = card_of(svga);
    voodoo_t *v = b->voodoo;
    const uint8_t *cr = svga->crtc_regs;
    // CRTC registers 0x1A and 0x1B carry overflow bits, worth 0x100 characters horizontally and
    // 0x400 lines vertically, which are added to the values the VGA core has already worked out.
    if (cr[0x1A] & 1)
        svga->char_total += 0x100;
    if (cr[0x1A] & 4) {
        svga->display_chars += 0x100;
        svga->display_width += 0x100 * 8;
    }
    if (cr[0x1B] & 1)
        svga->total_lines += 0x400;
    if (cr[0x1B] & 4)
        svga->display_end_line += 0x400;
    if (cr[0x1B] & 0x10)
        svga->blank_start_line += 0x400;
    if (cr[0x1B] & 0x40)
        svga->vsync_line += 0x400;

    const uint32_t cfg = b->vidProcCfg;
    // Bit 12 of vgaInit0 hands the picture to the video processor. While it is clear, the renderer
    // picked by the VGA core stays in place.
    if (b->vgaInit0 & (1 << 12)) {
        switch ((cfg >> 18) & 7) {
        case 0: svga->render = svga_render_8bpp_highres; svga->bpp = 8; break;
        case 1:
            svga->render = (cfg & VIDPROC_DESKTOP_TILED) ? banshee_render_16bpp_tiled : svga_render_16bpp_highres;
            svga->bpp = 16;
            break;
        case 2: svga->render = svga_render_24bpp_highres; svga->bpp = 24; break;
        case 3: svga->render = svga_render_32bpp_highres; svga->bpp = 32; break;
        default:
            pclog_limited("Unknown pixel format %08x\n", b->vgaInit0);
            svga->render = svga_render_blank;
            svga->bpp = 8;
            break;
        }
        const uint32_t stride = b->vidDesktopOverlayStride & 0x3FFF;
        svga->max_scanline = 0;
        // The tiled renderer repeats lines itself in half mode, so doubling by the VGA core is
        // turned off for it.
        svga->scan_double = (cfg & VIDPROC_HALF_MODE) && !(cfg & VIDPROC_DESKTOP_TILED);
        svga->row_offset = (cfg & VIDPROC_DESKTOP_TILED) ? (int)(stride << 4) : (int)(stride >> 3);
        svga->start_address = (int)(b->vidDesktopStartAddr >> 2);
        // In tiled mode the stride counts tiles: 10 tiles are 640 pixels of 16 bits, and one row
        // of tiles takes 10 * 4096 = 40960 bytes.
        b->desktop_stride_tiled = stride * 4096;
        svga->char_width = 8;
        // Far beyond the last line, so the split screen never starts.
        svga->split_line = 99999;
        svga->display_width = svga->display_chars * 8;
        if (cfg & VIDPROC_2X_MODE) {
            svga->display_width *= 2;
            svga->display_chars *= 2;
            svga->char_total *= 2;
        }

        svga_hwcursor_t &o = svga->overlay;
        o.ena = (cfg & VIDPROC_OVERLAY_ON) ? 1 : 0;
        o.x = v->overlay_start_x;
        o.y = v->overlay_start_y;
        o.xsize = v->overlay_size_x;
        o.ysize = v->overlay_size_y;
        o.pitch = (int)((b->vidDesktopOverlayStride >> 16) & 0x7FFF) * ((cfg & VIDPROC_OVERLAY_TILED) ? 4096 : 1);
        // Reversed or empty coordinates give a size of zero or less and disable the overlay.
        if (o.xsize <= 0 || o.ysize <= 0)
            o.ena = 0;
        // An overlay covering the whole desktop makes drawing the desktop pointless. The
        // comparison has to come after the 2X doubling, because it uses the final width.
        if (o.ena && !o.x && !o.y && o.xsize == svga->display_width && o.ysize == svga->display_end_line) {
            svga->render = svga_render_null;
            svga->bpp = 0;
        }
        svga->res_fixed = 1;
        svga->res_x = svga->display_width;
        svga->res_y = svga->display_end_line;
        svga->res_bpp = svga->bpp;
        video_res_x = svga->res_x;
        video_res_y = svga->res_y;
        video_bpp = svga->res_bpp;
    } else {
        svga->bpp = 8;
        svga->res_fixed = 0;
        svga->overlay.ena = 0;
    }
    svga->chain4_packed = (cfg & VIDPROC_ON) ? 1 : 0;

    // Clock select 3 takes the pixel clock from pllCtrl0. With n = 26, m = 2 and k = 1 the factor
    // is 28 / (4 * 2) = 3.5, about 50.1 MHz. dot_clock then holds CPU clocks per pixel, scaled by
    // 2^32.
    if ((svga->misc_out & 0x0C) == 0x0C) {
        const uint32_t pll = b->pllCtrl0;
        const double n = (double)((pll >> 8) & 0xFF), m = (double)((pll >> 2) & 0x3F), k = (double)(pll & 3);
        const double f = 14318184.0 * (n + 2.0) / ((m + 2.0) * std::pow(2.0, k));
        svga->dot_clock = (double)cpuclock * 4294967296.0 / f;
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Device

void banshee_close(void *p)
{
    // Also cleans up after a failed set-up, when the voodoo pointer is null.
    banshee_t *b = static_cast<banshee_t *>(p);
    if (!b)
        return;
    if (b->voodoo) {
        // The 2D state's pointer is fetched while the core's record still exists, and the state is
        // deleted only after the core has been closed. The core also goes before svga_close
        // because it draws into the VGA core's memory.
        voodoo_banshee_2d_t *blt = b->voodoo->banshee_blt;
        voodoo_card_close(b->voodoo);
        delete blt;
    }
    // The handlers carry the card as their private pointer, so they must be gone before it is
    // freed.
    io_ports(b, false);
    io_block(b, false, 0);
    mem_mapping_remove(&b->linear_mapping);
    mem_mapping_remove(&b->reg_mapping_low);
    mem_mapping_remove(&b->reg_mapping_high);
    rom_deinit(&b->bios_rom);
    svga_close(&b->svga);
    free(b);
}

// Builds a card in dependency order: ROM and VGA core first, then the mappings, then the 3D core
// that borrows the VGA core's memory, and PCI registration last.
void *banshee_init_common(const device_t *info, const char *rom, bool sgram, int board_type, int core_type)
{
    // Zeroed memory is relied on: base addresses of 0 mean "not placed", and the installed flags
    // start clear. It comes from calloc, so banshee_close returns it with free.
    banshee_t *b = static_cast<banshee_t *>(calloc(1, sizeof(banshee_t)));
    if (!b)
        return nullptr;
    b->board_type = board_type;
    rom_init(&b->bios_rom, rom, 0xC0000, 0x10000, 0xFFFF, 0, MEM_MAPPING_EXTERNAL);
    if (b->bios_rom.rom)
        mem_mapping_disable(&b->bios_rom.mapping);

    // Only the SGRAM board has a size option; a setting other than 8 means 16 MB.
    const int mem_mb = sgram ? (device_get_config_int(info, "memory") == 8 ? 8 : 16) : 16;
    b->vram_size = mem_mb << 20;
    svga_t *svga = &b->svga;
    svga_init(svga, b, b->vram_size, banshee_recalctimings, banshee_in, banshee_out, banshee_hwcursor_draw,
              banshee_overlay_draw);
    svga->vsync_callback = banshee_vsync_callback;

    mem_mapping_add(&b->linear_mapping, 0, 0, banshee_read_linear, banshee_read_linear_w, banshee_read_linear_l,
                    banshee_write_linear, banshee_write_linear_w, banshee_write_linear_l, nullptr, MEM_MAPPING_EXTERNAL,
                    b);
    mem_mapping_add(&b->reg_mapping_low, 0, 0, banshee_reg_read, banshee_reg_readw, banshee_reg_readl,
                    banshee_reg_write, banshee_reg_writew, banshee_reg_writel, nullptr, MEM_MAPPING_EXTERNAL, b);
    mem_mapping_add(&b->reg_mapping_high, 0, 0, banshee_reg_read, banshee_reg_readw, banshee_reg_readl,
                    banshee_reg_write, banshee_reg_writew, banshee_reg_writel, nullptr, MEM_MAPPING_EXTERNAL, b);
    // Nothing answers on the memory bus until the guest sets up PCI and banshee_updatemapping
    // places the ranges.
    mem_mapping_disable(&b->linear_mapping);
    mem_mapping_disable(&b->reg_mapping_low);
    mem_mapping_disable(&b->reg_mapping_high);
    mem_mapping_disable(&svga->window_mapping);

    svga->bpp = 8;
    // Bit 0 selects the colour port group, so remap_port leaves 3Dx addresses unchanged from the
    // start.
    svga->misc_out = 1;
    b->dramInit0 = (board_type == 0 && mem_mb == 16) ? 0x0C000000 : 0x08000000;
    b->dramInit1 = board_type == 0 ? 0 : 0x40000000;
    svga->decode_mask = 0x1FFFFFF;

    voodoo_t *v = voodoo_2d3d_card_init(info, core_type);
    voodoo_banshee_2d_t *blt = new (std::nothrow) voodoo_banshee_2d_t();
    // Both allocations are checked together. The parts are released here and the pointer is set to
    // null so that banshee_close does not close the core a second time.
    if (!v || !blt) {
        pclog("Banshee: 3D core set-up failed\n");
        voodoo_card_close(v);
        delete blt;
        b->voodoo = nullptr;
        banshee_close(b);
        return nullptr;
    }
    b->voodoo = v;
    // The core draws through the card's memory; its own display timer stays off (the VGA core
    // scans out and this card completes swaps at vsync).
    timer_disable(&v->display_timer);
    v->banshee = b;
    v->banshee_blt = blt;
    v->svga = svga;
    // Frame buffer and both texture memories are the same video memory, so a texture can be read
    // from an area just drawn. The wrap mask below keeps the core's addresses inside it.
    v->banshee_vram = v->fb_mem = v->tex_mem[0] = v->tex_mem[1] = svga->vram;
    v->tex_mem_w[0] = v->tex_mem_w[1] = (uint16_t *)svga->vram;
    v->banshee_changed_pages = svga->changed_pages;
    v->fb_mask = v->texture_mask = svga->vram_wrap;
    v->fb_size = v->texture_size = mem_mb;
    // The filter tables are built before the first overlay line can look anything up in them.
    voodoo_generate_filter_v1(v);
    voodoo_generate_vb_filters(v, 0, 0);
    // Needs b->voodoo, as the costs are stored in the core.
    pci_costs(b);

    // Bits 19 and 20 set: both DDC lines start high, the idle state of an I2C bus.
    b->vidSerialParallelPort = 0x180000;
    ddc_init();
    const board_t &id = boards[board_type & 3];
    // Stored low byte first, as PCI expects: 0x1102 puts 0x02 in register 0x2C and 0x11 in 0x2D.
    b->pci_regs[0x2C] = (uint8_t)id.sub_vendor;
    b->pci_regs[0x2D] = (uint8_t)(id.sub_vendor >> 8);
    b->pci_regs[0x2E] = (uint8_t)id.sub_id;
    b->pci_regs[0x2F] = (uint8_t)(id.sub_id >> 8);
    pci_add(banshee_pci_read, banshee_pci_write, b);
    return b;
}

// The fourth argument selects the row in boards and the fifth the kind of 3D core; a ROM path must
// agree with the one tested by the matching availability function.
void *banshee_init(const device_t *info) { return banshee_init_common(info, "pci_sg.rom", true, 0, VOODOO_BANSHEE); }
void *creative_banshee_init(const device_t *info) { return banshee_init_common(info, "blasterpci.rom", false, 1, VOODOO_BANSHEE); }
void *v3_2000_init(const device_t *info) { return banshee_init_common(info, "voodoo3_2000/2k11sd.rom", false, 2, VOODOO_3); }
void *v3_3000_init(const device_t *info) { return banshee_init_common(info, "voodoo3_3000/3k12sd.rom", false, 3, VOODOO_3); }

int banshee_available() { return rom_present("pci_sg.rom"); }
int creative_banshee_available() { return rom_present("blasterpci.rom"); }
int v3_2000_available() { return rom_present("voodoo3_2000/2k11sd.rom"); }
int v3_3000_available() { return rom_present("voodoo3_3000/3k12sd.rom"); }

// Bus costs and dot_clock are both measured in CPU clocks, so a new CPU speed invalidates them.
void banshee_speed_changed(void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    pci_costs(b);
    svga_recalctimings(&b->svga);
}

void banshee_force_redraw(void *p) { full_redraw(static_cast<banshee_t *>(p)); }

void banshee_add_status_info(char *s, int max_len, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    svga_add_status_info(s, max_len, &b->svga);
    voodoo_core_add_status_info(s, max_len, b->voodoo);
    static const char *const filters[4] = {"Nearest neighbor\n", "2x2 box filter\n", "4x1 tap filter\n",
                                           "Bilinear filtered\n"};
    char line[160];
    snprintf(line, sizeof(line), "Overlay mode: %s%s%s%s\n", filters[(b->vidProcCfg >> 16) & 3],
             (b->vidProcCfg & VIDPROC_H_SCALE) ? "H scaled \n" : "",
             (b->vidProcCfg & VIDPROC_V_SCALE) ? "V scaled \n" : "",
             (b->vidProcCfg & VIDPROC_2X_MODE) ? "2X mode\n" : "");
    // Appends to the text already in the buffer. The limit subtracts one for the terminating zero,
    // and a buffer that is already full is left alone.
    const size_t used = strlen(s);
    if (max_len > 0 && used < (size_t)max_len)
        strncat(s, line, (size_t)max_len - used - 1);
}

// The memory entry has to stay first, because the SDRAM list is this array starting at its second
// element.
const device_config_t banshee_sgram_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 16, {{"8 MB", 8}, {"16 MB", 16}, {""}}},
    {"bilinear", "Bilinear filtering", CONFIG_BINARY, "", 1, {}},
    {"dithersub", "Dither subtraction", CONFIG_BINARY, "", 1, {}},
    {"dacfilter", "Screen Filter", CONFIG_BINARY, "", 0, {}},
    {"render_threads", "Render threads", CONFIG_SELECTION, "", 2, {{"1", 1}, {"2", 2}, {"4", 4}, {""}}},
    {"recompiler", "Recompiler", CONFIG_BINARY, "", 1, {}},
    {"", "", CONFIG_END, "", 0, {}},
};

// The SDRAM boards have a fixed memory size: the same options but the first.
constexpr const device_config_t *banshee_sdram_config = &banshee_sgram_config[1];

} // namespace

// ---------------------------------------------------------------------------------------------
// PCI configuration space

uint8_t banshee_pci_read(int func, int addr, void *p)
{
    // The card has a single function; others read 0xFF like an empty slot. Registers without a
    // case read 0.
    banshee_t *b = static_cast<banshee_t *>(p);
    if (func)
        return 0xFF;
    const board_t &id = boards[b->board_type & 3];
    switch (addr) {
    case 0x00: return 0x1A;
    case 0x01: return 0x12;
    case 0x02: return (uint8_t)id.device_id;
    case 0x03: return (uint8_t)(id.device_id >> 8);
    case 0x04: return b->pci_regs[0x04] & 0x27;
    case 0x07: return b->pci_regs[0x07] & 0x36;
    case 0x08: return id.revision;
    case 0x0B: return 0x03;
    case 0x0D: return b->pci_regs[0x0D] & 0xF8;
    // Just the top byte of each memory base is kept, with its lowest bit forced to 0. A guest that
    // writes all ones to size the range reads back 0xFE000000, which means 32 MB.
    case 0x13: return (uint8_t)(b->memBaseAddr0 >> 24);
    case 0x17: return (uint8_t)(b->memBaseAddr1 >> 24);
    // Bit 0 marks this base as an I/O range. The rest of the byte reads 0, which gives a block of
    // 256 ports.
    case 0x18: return 0x01;
    case 0x19: return (uint8_t)(b->ioBaseAddr >> 8);
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x2F: return b->pci_regs[addr];
    case 0x30: return b->pci_regs[0x30] & 1;
    case 0x32: return b->pci_regs[0x32];
    case 0x33: return b->pci_regs[0x33];
    case 0x3C: return b->pci_regs[0x3C];
    case 0x3D: return 0x01;
    case 0x3E: return 0x04;
    case 0x3F: return 0xFF;
    }
    return 0;
}

void banshee_pci_write(int func, int addr, uint8_t val, void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    if (func)
        return;
    switch (addr) {
    case 0x04:
        // The new command bits are applied at once: bit 0 installs or removes the VGA ports and
        // the I/O block, bit 1 controls the memory ranges.
        b->pci_regs[0x04] = val & 0x27;
        io_ports(b, val & 1);
        io_block(b, (val & 1) != 0, b->ioBaseAddr);
        banshee_updatemapping(b);
        return;
    case 0x07: b->pci_regs[0x07] = val & 0x3E; return;
    case 0x0D: b->pci_regs[0x0D] = val & 0xF8; return;
    case 0x13:
        b->memBaseAddr0 = (uint32_t)(val & 0xFE) << 24;
        banshee_updatemapping(b);
        return;
    case 0x17:
        b->memBaseAddr1 = (uint32_t)(val & 0xFE) << 24;
        banshee_updatemapping(b);
        return;
    case 0x19:
        b->ioBaseAddr = (uint32_t)val << 8;
        pclog("Banshee ioBaseAddr=%08x\n", b->ioBaseAddr);
        // With I/O decoding off the base is only remembered; setting bit 0 of the command register
        // later installs the block there.
        if (b->pci_regs[0x04] & 1)
            io_block(b, true, b->ioBaseAddr);
        return;
    case 0x30:
    case 0x32:
    case 0x33:
        b->pci_regs[addr] = val;
        place_rom(b);
        return;
    case 0x3C: b->pci_regs[0x3C] = val; return;
    }
}

// ---------------------------------------------------------------------------------------------
// Save state

namespace {

// Lets the 3D core finish first, since its threads write to the memory that is about to be saved.
void banshee_state_idle(void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_core_state_idle(b->voodoo);
}

// Besides the VGA core's own check, the fill count of the 2D host data buffer must lie inside that
// buffer, because it comes from the image.
int banshee_state_check(void *p)
{
    const banshee_t *b = static_cast<const banshee_t *>(p);
    const voodoo_banshee_2d_t *blt = b->voodoo->banshee_blt;
    return svga_state_check(&b->svga, (uint32_t)b->vram_size) && blt->host_data_count >= 0 &&
           blt->host_data_count <= BANSHEE_HOST_BUFFER;
}

// Rebuilds what the image cannot carry: port handlers, mappings, the renderer and other derived
// values, all from the loaded registers.
void banshee_state_loaded(void *p)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    svga_t *svga = &b->svga;
    voodoo_t *v = b->voodoo;
    svga_state_loaded(svga);
    voodoo_core_state_loaded(v);
    // The decoded tiling fields come back from the register, not from the image.
    if (v->tile_stride)
        set_tiling(v, b->lfbMemoryConfig);
    // Bits the normal write paths would have masked off are removed here too.
    b->dacAddr &= 0x1FF;
    b->pci_regs[0x04] &= 0x27;
    // The installed flags and the old block base were kept from the running card, so these calls
    // remove the handlers that really exist before adding those the image asks for.
    io_ports(b, b->pci_regs[0x04] & 1);
    io_block(b, (b->pci_regs[0x04] & 1) != 0, b->ioBaseAddr);
    banshee_updatemapping(b);
    place_rom(b);
    svga_recalctimings(svga);
    full_redraw(b);
}

} // namespace

void banshee_state(void *p, ss_dev_t *d)
{
    // Members that a load must leave alone: pointers, callbacks, timers and mappings that are
    // valid only in this process, flags describing handlers now registered, and the size and board
    // type fixed at set-up.
    static const ss_keep_t keep[] = {
        SS_KEEP(banshee_t, svga.window_mapping), SS_KEEP(banshee_t, svga.line_timer),
        SS_KEEP(banshee_t, svga.vram),           SS_KEEP(banshee_t, svga.changed_pages),
        SS_KEEP(banshee_t, svga.render),         SS_KEEP(banshee_t, svga.recalctimings_ex),
        SS_KEEP(banshee_t, svga.video_out),      SS_KEEP(banshee_t, svga.video_in),
        SS_KEEP(banshee_t, svga.hwcursor_draw),  SS_KEEP(banshee_t, svga.overlay_draw),
        SS_KEEP(banshee_t, svga.vblank_start),   SS_KEEP(banshee_t, svga.line_compare),
        SS_KEEP(banshee_t, svga.vsync_callback), SS_KEEP(banshee_t, svga.priv),
        SS_KEEP(banshee_t, svga.remap_addr),     SS_KEEP(banshee_t, bios_rom),
        SS_KEEP(banshee_t, linear_mapping),      SS_KEEP(banshee_t, reg_mapping_low),
        SS_KEEP(banshee_t, reg_mapping_high),    SS_KEEP(banshee_t, voodoo),
        SS_KEEP(banshee_t, ports_installed),     SS_KEEP(banshee_t, io_block_installed),
        SS_KEEP(banshee_t, io_block_base),       SS_KEEP(banshee_t, vram_size),
        SS_KEEP(banshee_t, board_type),          SS_KEEP_END,
    };
    // Static because d->next still points to it after the return. A second call reuses the record,
    // so one card's description must be consumed before another is asked for.
    static ss_dev_t core;
    banshee_t *b = static_cast<banshee_t *>(p);
    d->state = b;
    d->size = sizeof(banshee_t);
    d->keep = keep;
    // Video memory sits outside the card's record and is saved as an extra block; the 2D state is
    // attached to the core's record in the same way.
    d->extra[0] = b->svga.vram;
    d->extra_len[0] = (size_t)b->vram_size;
    d->prepare = banshee_state_idle;
    d->check = banshee_state_check;
    d->loaded = banshee_state_loaded;
    // Cleared first so that nothing from an earlier call survives in fields that voodoo_core_state
    // does not fill.
    core = ss_dev_t{};
    voodoo_core_state(b->voodoo, &core);
    core.extra[0] = b->voodoo->banshee_blt;
    core.extra_len[0] = sizeof(voodoo_banshee_2d_t);
    d->next = &core;
}

// The four devices share their callbacks apart from init and availability; this one also has the
// option list that includes the memory size.
const device_t voodoo_banshee_device = {"Voodoo Banshee PCI (reference)", DEVICE_PCI, banshee_init, banshee_close,
                                        banshee_available, banshee_speed_changed, banshee_force_redraw,
                                        banshee_add_status_info, banshee_sgram_config,
                                        nullptr, banshee_state};
const device_t creative_voodoo_banshee_device = {"Creative Labs 3D Blaster Banshee PCI", DEVICE_PCI,
                                                 creative_banshee_init, banshee_close, creative_banshee_available,
                                                 banshee_speed_changed, banshee_force_redraw,
                                                 banshee_add_status_info, banshee_sdram_config, nullptr,
                                       banshee_state};
const device_t voodoo_3_2000_device = {"Voodoo 3 2000 PCI", DEVICE_PCI, v3_2000_init, banshee_close,
                                       v3_2000_available, banshee_speed_changed, banshee_force_redraw,
                                       banshee_add_status_info, banshee_sdram_config, nullptr,
                                       banshee_state};
const device_t voodoo_3_3000_device = {"Voodoo 3 3000 PCI", DEVICE_PCI, v3_3000_init, banshee_close,
                                       v3_3000_available, banshee_speed_changed, banshee_force_redraw,
                                       banshee_add_status_info, banshee_sdram_config, nullptr,
                                       banshee_state};
