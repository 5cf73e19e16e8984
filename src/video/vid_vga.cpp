// The plain IBM VGA card and the on-board VGA of the PS/1 and PS/2 machines: the VGA core, the
// CRTC ports and the monochrome/colour port switch.
#include "video/vid_vga.h"

#include <cstdlib>

#include "core/io.h"
#include "core/savestate_types.h"
#include "video/video.h"

// Two device records share one SVGA core and differ in start-up: vga_init loads a BIOS ROM, while
// ps1vga_init loads none and publishes the instance in mb_vga. Port accesses first pass through
// translate, so the handlers need to decode only the colour CRTC addresses. They answer the CRTC
// ports from the core's own fields and pass other ports to the core. vga_disable and vga_enable
// take the card off the bus and put it back without touching its registers or memory.
void *mb_vga;

namespace {

// The card's port set, the same record for every install and removal.
io_handler_t vga_io(vga_t *vga)
{
    return {vga_in, nullptr, nullptr, vga_out, nullptr, nullptr, vga};
}

// While the miscellaneous output register selects monochrome addressing, 3Bxh and 3Dxh swap.
inline uint16_t translate(const vga_t *vga, uint16_t port)
{
    // With bit 0 of misc_out clear, 3B4h becomes 3D4h and reaches the CRTC cases, while 3D4h
    // becomes 3B4h and misses them. With the bit set, ports pass unchanged.
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(vga->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

vga_t *vga_common_init()
{
    // Zeroed memory matters here: a card that loads no ROM keeps bios_rom.rom null, which
    // vga_close tests.
    vga_t *vga = static_cast<vga_t *>(calloc(1, sizeof(vga_t)));
    if (!vga)
        return nullptr;
    return vga;
}

void vga_common_start(vga_t *vga)
{
    svga_init(&vga->svga, vga, 0x40000, nullptr, vga_in, vga_out, nullptr, nullptr);
    io_sethandler(0x3C0, 0x20, vga_io(vga));
    vga->svga.bpp = 8;
    // Colour addressing is the starting state and matches the ports just installed, 3C0h to 3DFh.
    // The 3A0h to 3BFh block is left out until monochrome is selected.
    vga->svga.misc_out = 1;
}

int vga_state_check(void *p)
{
    // The size must equal the one given to svga_init in vga_common_start.
    return svga_state_check(&static_cast<vga_t *>(p)->svga, 0x40000);
}

} // namespace

const device_t vga_device = {
    "VGA", 0, vga_init, vga_close, vga_available, vga_speed_changed, vga_force_redraw, vga_add_status_info, nullptr,
    nullptr, vga_state,
};

const device_t ps1vga_device = {
    "PS/1 VGA", 0, ps1vga_init, vga_close, vga_available, vga_speed_changed, vga_force_redraw, vga_add_status_info,
    nullptr,
};

void *vga_init(const device_t *info)
{
    vga_t *vga = vga_common_init();
    if (!vga)
        return nullptr;
    rom_init(&vga->bios_rom, "ibm_vga.bin", 0xC0000, 0x8000, 0x7FFF, 0x2000, MEM_MAPPING_EXTERNAL);
    vga_common_start(vga);
    return vga;
}

void *ps1vga_init(const device_t *info)
{
    vga_t *vga = vga_common_init();
    if (!vga)
        return nullptr;
    vga_common_start(vga);
    mb_vga = vga;
    return vga;
}

void vga_close(void *p)
{
    vga_t *vga = static_cast<vga_t *>(p);
    // Closing some other VGA must leave the on-board pointer alone.
    if (mb_vga == vga)
        mb_vga = nullptr;
    // The 40h ports from 3A0h cover both the monochrome and the colour block, so the removal need
    // not know which are installed.
    io_removehandler(0x3A0, 0x40, vga_io(vga));
    if (vga->bios_rom.rom)
        rom_deinit(&vga->bios_rom);
    svga_close(&vga->svga);
    free(vga);
}

int vga_available() { return rom_present("ibm_vga.bin"); }

void vga_speed_changed(void *p) { svga_recalctimings(&static_cast<vga_t *>(p)->svga); }

void vga_force_redraw(void *p) { static_cast<vga_t *>(p)->svga.redraw_count = changeframecount; }

void vga_add_status_info(char *s, int max_len, void *p) { svga_add_status_info(s, max_len, &static_cast<vga_t *>(p)->svga); }

void vga_out(uint16_t port, uint8_t val, void *p)
{
    vga_t *vga = static_cast<vga_t *>(p);
    svga_t *svga = &vga->svga;
    port = translate(vga, port);
    switch (port) {
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        // Indexes 20h to 3Fh have no entry here, and svga_crtc_writable may refuse others. Stored
        // or not, the data write still goes on to svga_out, unlike an index write, which ends
        // above.
        if (idx & 0x20)
            break;
        if (!svga_crtc_writable(svga, idx, val))
            break;
        svga_crtc_store(svga, idx, val);
        break;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t vga_in(uint16_t port, void *p)
{
    vga_t *vga = static_cast<vga_t *>(p);
    svga_t *svga = &vga->svga;
    port = translate(vga, port);
    switch (port) {
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        return (idx & 0x20) ? 0xFF : svga->crtc_regs[idx];
    }
    default:
        return svga_in(port, svga);
    }
}

void vga_disable(void *p)
{
    vga_t *vga = static_cast<vga_t *>(p);
    io_removehandler(0x3A0, 0x40, vga_io(vga));
    mem_mapping_disable(&vga->svga.window_mapping);
}

void vga_enable(void *p)
{
    vga_t *vga = static_cast<vga_t *>(p);
    // Removing first keeps a second enable from installing the set twice.
    io_removehandler(0x3A0, 0x40, vga_io(vga));
    io_sethandler(0x3C0, 0x20, vga_io(vga));
    // The lower block is needed only while misc_out selects monochrome, the same bit that
    // translate tests.
    if (!(vga->svga.misc_out & 1))
        io_sethandler(0x3A0, 0x20, vga_io(vga));
    mem_mapping_enable(&vga->svga.window_mapping);
}

void vga_state_loaded(void *p) { svga_state_loaded(&static_cast<vga_t *>(p)->svga); }

void vga_state(void *p, ss_dev_t *d)
{
    static const ss_keep_t keep[] = {
        SS_KEEP(vga_t, svga.window_mapping), SS_KEEP(vga_t, svga.line_timer),
        SS_KEEP(vga_t, svga.vram),           SS_KEEP(vga_t, svga.changed_pages),
        SS_KEEP(vga_t, svga.render),         SS_KEEP(vga_t, svga.recalctimings_ex),
        SS_KEEP(vga_t, svga.video_out),      SS_KEEP(vga_t, svga.video_in),
        SS_KEEP(vga_t, svga.hwcursor_draw),  SS_KEEP(vga_t, svga.overlay_draw),
        SS_KEEP(vga_t, svga.vblank_start),   SS_KEEP(vga_t, svga.line_compare),
        SS_KEEP(vga_t, svga.vsync_callback), SS_KEEP(vga_t, svga.priv),
        SS_KEEP(vga_t, svga.remap_addr),     SS_KEEP(vga_t, bios_rom),
        SS_KEEP_END,
    };
    vga_t *vga = static_cast<vga_t *>(p);
    d->state = vga;
    d->size = sizeof(vga_t);
    d->keep = keep;
    // Video memory lies outside vga_t, so it is handed over as a separate block with its own
    // length.
    d->extra[0] = vga->svga.vram;
    d->extra_len[0] = vga->svga.vram_limit;
    d->check = vga_state_check;
    d->loaded = vga_state_loaded;
}
