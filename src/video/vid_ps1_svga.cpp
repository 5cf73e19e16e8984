// The SVGA of the IBM PS/1 Model 2121: a 64 KB bank at 2108h over the VGA core.
#include "video/vid_ps1_svga.h"

#include <cstdlib>

#include "core/io.h"
#include "video/video.h"

namespace {

// Puts the card's own registers in front of the VGA core: both port handlers pass the port through
// this function, deal with the registers they know and leave the rest to svga_out or svga_in.
// While bit 0 of misc_out is clear, the 3Bxh and 3Dxh ranges are swapped, so 3B4h is handled as
// 3D4h and one set of case labels serves both. All state sits in the structure that the init
// function allocates and registers as the handlers' private pointer. The bank register moves the
// window only while control bit 2 is set.
inline uint16_t translate(const ps1_m2121_svga_t *ps1, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(ps1->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// Three bank bits select one of eight 64 KB banks, which covers the 0x80000 bytes given to
// svga_init; bank 3 starts at 0x30000. Reads and writes share the bank.
inline void set_banks(svga_t *svga, uint8_t bank) { svga->read_bank = svga->write_bank = (uint32_t)(bank & 7) << 16; }

} // namespace

const device_t ps1_m2121_svga_device = {
    "PS/1 Model 2121 SVGA", 0, ps1_m2121_svga_init, ps1_m2121_svga_close, nullptr, ps1_m2121_svga_speed_changed,
    ps1_m2121_svga_force_redraw, ps1_m2121_svga_add_status_info, nullptr,
};

void *ps1_m2121_svga_init(const device_t *info)
{
    ps1_m2121_svga_t *ps1 = static_cast<ps1_m2121_svga_t *>(calloc(1, sizeof(ps1_m2121_svga_t)));
    if (!ps1)
        return nullptr;
    svga_init(&ps1->svga, ps1, 0x80000, nullptr, ps1_m2121_svga_in, ps1_m2121_svga_out, nullptr, nullptr);
    io_sethandler(0x100, 2, ps1_m2121_svga_in, nullptr, nullptr, ps1_m2121_svga_out, nullptr, nullptr, ps1);
    io_sethandler(0x3C0, 0x20, ps1_m2121_svga_in, nullptr, nullptr, ps1_m2121_svga_out, nullptr, nullptr, ps1);
    io_sethandler(0x2100, 0x10, ps1_m2121_svga_in, nullptr, nullptr, ps1_m2121_svga_out, nullptr, nullptr, ps1);
    ps1->svga.bpp = 8;
    // Colour addressing must be selected at the start, or translate would turn 3D4h into 3B4h.
    ps1->svga.misc_out = 1;
    return ps1;
}

void ps1_m2121_svga_close(void *p)
{
    ps1_m2121_svga_t *ps1 = static_cast<ps1_m2121_svga_t *>(p);
    io_removehandler(0x100, 2, ps1_m2121_svga_in, nullptr, nullptr, ps1_m2121_svga_out, nullptr, nullptr, ps1);
    io_removehandler(0x3A0, 0x40, ps1_m2121_svga_in, nullptr, nullptr, ps1_m2121_svga_out, nullptr, nullptr, ps1);
    io_removehandler(0x2100, 0x10, ps1_m2121_svga_in, nullptr, nullptr, ps1_m2121_svga_out, nullptr, nullptr, ps1);
    svga_close(&ps1->svga);
    free(ps1);
}

void ps1_m2121_svga_speed_changed(void *p) { svga_recalctimings(&static_cast<ps1_m2121_svga_t *>(p)->svga); }
void ps1_m2121_svga_force_redraw(void *p) { static_cast<ps1_m2121_svga_t *>(p)->svga.redraw_count = changeframecount; }
void ps1_m2121_svga_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<ps1_m2121_svga_t *>(p)->svga);
}

void ps1_m2121_svga_out(uint16_t port, uint8_t val, void *p)
{
    ps1_m2121_svga_t *ps1 = static_cast<ps1_m2121_svga_t *>(p);
    svga_t *svga = &ps1->svga;
    port = translate(ps1, port);
    switch (port) {
    case 0x2100:
        ps1->control = val;
        // The stored bank survives while banking is off: writing 5 to 2108h with control 0 leaves
        // the window at 0, and setting bit 2 later moves it to 0x50000.
        set_banks(svga, (val & 4) ? ps1->bank : 0);
        return;
    case 0x2108:
        if (ps1->control & 4)
            set_banks(svga, val);
        ps1->bank = val;
        return;
    case 0x210A:
        ps1->reg_210a = val;
        return;
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        // Indexes 20h to 3Fh can be selected but have no register behind them: writes are dropped
        // here and reads give FFh.
        if (idx & 0x20)
            return;
        if (!svga_crtc_writable(svga, idx, val))
            return;
        svga_crtc_store(svga, idx, val);
        // Unlike the card's own registers, a stored CRTC value also goes on to svga_out below.
        break;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t ps1_m2121_svga_in(uint16_t port, void *p)
{
    ps1_m2121_svga_t *ps1 = static_cast<ps1_m2121_svga_t *>(p);
    svga_t *svga = &ps1->svga;
    port = translate(ps1, port);
    switch (port) {
    case 0x100:
        return 0xFE; // adapter identification, low byte first
    case 0x101:
        return 0xE8;
    case 0x2108:
        return ps1->bank;
    case 0x210A:
        return ps1->reg_210a;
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
