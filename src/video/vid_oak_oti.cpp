// Oak OTI-037 and OTI-067: extended registers at 3DEh/3DFh over the VGA core.
#include "video/vid_oak_oti.h"

#include <cstdlib>

#include "core/io.h"
#include "video/video.h"

// Puts two VGA-derived cards between the I/O bus and the SVGA core. The port handlers first map
// monochrome and colour port numbers onto each other, then apply CRTC data and extended registers
// and forward what is left to the core. Bank and window writes change the core at once, while the
// display bits wait in ext_regs until the core calls the timing hook. An init function allocates
// the state, starts the core and then claims the ports; oti_close releases the ports first and
// frees the state last.
void *acer_oti067;

namespace {

constexpr int OTI037_BANK_REG = 0x11;

// Monochrome addressing swaps 3Bxh and 3Dxh, except 3DEh/3DFh, which keep their numbers.
inline uint16_t translate(const oti_t *oti, uint16_t port)
{
    // The test takes 3B0h-3BFh and 3D0h-3DDh, and flipping bits 5 and 6 turns one range into the
    // other. With misc_out bit 0 clear, a write to 3B4h arrives as 3D4h, so the handlers need
    // cases for the colour numbers only.
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && port < 0x3DE && !(oti->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// The CRTC write rule shared by both chips: CR0-CR6 protected by CR11 bit 7 (CR7 then only
// takes bit 4); a changed timing register redraws and recomputes.
void crtc_write(svga_t *svga, int idx, uint8_t val)
{
    if (svga_crtc_writable(svga, idx, val))
        svga_crtc_store(svga, idx, val);
}

void set_banks(svga_t *svga, uint8_t val)
{
    // Both nibbles count 64 KB steps; the high one already sits four bits up and so needs a shift
    // of only 12. 0x21 gives a read bank of 0x10000 and a write bank of 0x20000.
    svga->read_bank = (uint32_t)(val & 0x0F) << 16;
    svga->write_bank = (uint32_t)(val & 0xF0) << 12;
}

// Claims the standard ports once, whatever was claimed before (the colour/mono switch of the
// core adds 3A0h-3BFh while monochrome addressing is selected).
template <uint8_t (*In)(uint16_t, void *), void (*Out)(uint16_t, uint8_t, void *)>
void claim_ports(oti_t *oti, bool on)
{
    // The removal spans 3A0h-3DFh, which covers both blocks below, so a repeated claim does not
    // register a handler twice and a release works in either addressing mode.
    io_removehandler(0x3A0, 0x40, In, nullptr, nullptr, Out, nullptr, nullptr, oti);
    if (!on)
        return;
    io_sethandler(0x3C0, 0x20, In, nullptr, nullptr, Out, nullptr, nullptr, oti);
    if (!(oti->svga.misc_out & 1))
        io_sethandler(0x3A0, 0x20, In, nullptr, nullptr, Out, nullptr, nullptr, oti);
}

oti_t *oti_alloc(const char *bios, int vram_kb)
{
    // The zeroed block matters: without a BIOS file bios_rom.rom stays null, which oti_close tests
    // before it releases the ROM, and enable starts at 0.
    oti_t *oti = static_cast<oti_t *>(calloc(1, sizeof(oti_t)));
    if (!oti)
        return nullptr;
    if (bios)
        rom_init(&oti->bios_rom, bios, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    oti->vram_kb = vram_kb;
    // This works as a mask because the size is a power of two: 512 KB gives 0x7FFFF and 256 KB
    // gives 0x3FFFF.
    oti->vram_mask = (uint32_t)vram_kb * 1024 - 1;
    return oti;
}

} // namespace

const device_config_t oti067_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 512, {{"256 kB", 256}, {"512 kB", 512}, {"", 0}}},
    {"", "", CONFIG_END, "", 0, {}},
};

const device_t oti037_device = {
    "Oak OTI-037", 0, oti037_init, oti_close, oti037_available, oti_speed_changed, oti_force_redraw,
    oti_add_status_info, nullptr,
};
const device_t oti067_device = {
    "Oak OTI-067", 0, oti067_init, oti_close, oti067_available, oti_speed_changed, oti_force_redraw,
    oti_add_status_info, oti067_config,
};
const device_t oti067_acer386_device = {
    "Oak OTI-067 (Acermate 386SX/25N)", 0, oti067_acer386_init, oti_close, nullptr, oti_speed_changed,
    oti_force_redraw, oti_add_status_info, nullptr,
};
const device_t oti067_ama932j_device = {
    "Oak OTI-067 (AMA-932J)", 0, oti067_ama932j_init, oti_close, nullptr, oti_speed_changed, oti_force_redraw,
    oti_add_status_info, nullptr,
};

// ---------------------------------------------------------------------------------------------
// Construction

void *oti037_common_init(const char *bios, int vram_kb)
{
    oti_t *oti = oti_alloc(bios, vram_kb);
    if (!oti)
        return nullptr;
    svga_init(&oti->svga, oti, vram_kb * 1024, oti037_recalctimings, oti037_in, oti037_out, nullptr, nullptr);
    // enable is still zero here, so the card ignores writes and reads 0xFF on its other ports
    // until the guest sets bit 0 of port 3C3h.
    io_sethandler(0x3C0, 0x20, oti037_in, nullptr, nullptr, oti037_out, nullptr, nullptr, oti);
    oti->ext_regs[0] = 8;
    oti->svga.misc_out = 1;
    return oti;
}

void *oti067_common_init(const char *bios, int vram_kb)
{
    oti_t *oti = oti_alloc(bios, vram_kb);
    if (!oti)
        return nullptr;
    svga_init(&oti->svga, oti, vram_kb * 1024, oti067_recalctimings, oti067_in, oti067_out, nullptr, nullptr);
    io_sethandler(0x3C0, 0x20, oti067_in, nullptr, nullptr, oti067_out, nullptr, nullptr, oti);
    // Port 46E8h is claimed apart from the standard ports, so a guest that has released those
    // through oti067_pos_out can still reach it to claim them again.
    io_sethandler(0x46E8, 1, oti067_pos_in, nullptr, nullptr, oti067_pos_out, nullptr, nullptr, oti);
    // This is the default identity; oti067_ama932j_init replaces it once this function has
    // returned.
    oti->chip_id = 0x18;
    oti->svga.misc_out = 1;
    return oti;
}

void *oti037_init(const device_t *info) { return oti037_common_init("oti037/bios.bin", 256); }

void *oti067_init(const device_t *info)
{
    // A configured value other than 256 becomes 512, so an odd setting cannot produce a size that
    // breaks vram_mask.
    const int kb = device_get_config_int(info, "memory") == 256 ? 256 : 512;
    return oti067_common_init("oti067/bios.bin", kb);
}

void *oti067_acer386_init(const device_t *info)
{
    void *oti = oti067_common_init("acer386/oti067.bin", 512);
    if (oti)
        acer_oti067 = oti;
    return oti;
}

void *oti067_ama932j_init(const device_t *info)
{
    oti_t *oti = static_cast<oti_t *>(oti067_common_init("ama932j/oti067.bin", 512));
    if (oti)
        oti->chip_id = 0x38;
    return oti;
}

void oti_close(void *p)
{
    oti_t *oti = static_cast<oti_t *>(p);
    if (acer_oti067 == oti)
        acer_oti067 = nullptr; // the board must not switch a card that is gone
    // Both chips share this function, so it removes the handler pairs of both. The handlers carry
    // oti as their context and must be gone before it is freed.
    io_removehandler(0x3A0, 0x40, oti037_in, nullptr, nullptr, oti037_out, nullptr, nullptr, oti);
    io_removehandler(0x3A0, 0x40, oti067_in, nullptr, nullptr, oti067_out, nullptr, nullptr, oti);
    io_removehandler(0x46E8, 1, oti067_pos_in, nullptr, nullptr, oti067_pos_out, nullptr, nullptr, oti);
    if (oti->bios_rom.rom)
        rom_deinit(&oti->bios_rom);
    svga_close(&oti->svga);
    free(oti);
}

int oti037_available() { return rom_present("oti037/bios.bin"); }
int oti067_available() { return rom_present("oti067/bios.bin"); }

void oti_speed_changed(void *p) { svga_recalctimings(&static_cast<oti_t *>(p)->svga); }
void oti_force_redraw(void *p) { static_cast<oti_t *>(p)->svga.redraw_count = changeframecount; }
void oti_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<oti_t *>(p)->svga);
}

void oti067_enable_disable(void *p, int enable)
{
    oti_t *oti = static_cast<oti_t *>(p);
    // Everything is released first, even when enabling, so repeated calls with enable set leave a
    // single registration of each handler.
    mem_mapping_disable(&oti->bios_rom.mapping);
    claim_ports<oti067_in, oti067_out>(oti, false);
    io_removehandler(0x46E8, 1, oti067_pos_in, nullptr, nullptr, oti067_pos_out, nullptr, nullptr, oti);
    mem_mapping_disable(&oti->svga.window_mapping);
    if (!enable)
        return;
    if (oti->bios_rom.rom)
        mem_mapping_enable(&oti->bios_rom.mapping);
    claim_ports<oti067_in, oti067_out>(oti, true);
    io_sethandler(0x46E8, 1, oti067_pos_in, nullptr, nullptr, oti067_pos_out, nullptr, nullptr, oti);
    mem_mapping_enable(&oti->svga.window_mapping);
}

// ---------------------------------------------------------------------------------------------
// OTI-037

void oti037_out(uint16_t port, uint8_t val, void *p)
{
    oti_t *oti = static_cast<oti_t *>(p);
    svga_t *svga = &oti->svga;
    // Handled before the enable check, because this port is what switches a disabled card back on.
    if (port == 0x3C3) {
        oti->enable = val & 1;
        return;
    }
    if (!(oti->enable & 1))
        return;
    port = translate(oti, port);
    switch (port) {
    case 0x3D4:
        svga->crtc_index = val;
        return;
    case 0x3D5:
        crtc_write(svga, svga->crtc_index & 0x1F, val);
        break;
    case 0x3DE:
        oti->ext_index = val;
        return;
    case 0x3DF: {
        const int idx = oti->ext_index & 0x1F;
        // Stored whatever the index, so that bits without an immediate effect, such as those in
        // 0x0D and 0x14, are there when oti037_recalctimings looks for them.
        oti->ext_regs[idx] = val;
        if (idx == OTI037_BANK_REG)
            set_banks(svga, val);
        else if (idx == 0x0D) {
            if (val & 0x80)
                mem_mapping_disable(&svga->window_mapping);
            else
                mem_mapping_enable(&svga->window_mapping);
        }
        return;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t oti037_in(uint16_t port, void *p)
{
    oti_t *oti = static_cast<oti_t *>(p);
    svga_t *svga = &oti->svga;
    if (port == 0x3C3)
        return oti->enable;
    if (!(oti->enable & 1))
        return 0xFF;
    port = translate(oti, port);
    switch (port) {
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5:
        return svga->crtc_regs[svga->crtc_index & 0x1F];
    case 0x3DA: {
        // Bits 4-5 report two colour bits of the overscan register, picked by AR12h bits 4-5.
        static constexpr uint8_t pick[4][2] = {{0x01, 0x04}, {0x10, 0x20}, {0x02, 0x08}, {0x40, 0x80}};
        // Reading this port also resets the attribute controller's flip-flop, so the next write to
        // 3C0h counts as an index.
        svga->attr_flipflop = 0;
        const uint8_t overscan = svga->attr_regs[0x11];
        // With AR12h at 0x10 the second pair applies: overscan bits 4 and 5 go to status bits 4
        // and 5, so an overscan value of 0x20 sets status bit 5 alone.
        const auto &bits = pick[(svga->attr_regs[0x12] >> 4) & 3];
        uint8_t v = svga->input_status & ~0x30;
        if (overscan & bits[0])
            v |= 0x10;
        if (overscan & bits[1])
            v |= 0x20;
        svga->input_status = v;
        return v;
    }
    case 0x3DE:
        return (uint8_t)oti->ext_index;
    case 0x3DF: {
        const int idx = oti->ext_index & 0x1F;
        return idx == 0x10 ? 0x18 : oti->ext_regs[idx];
    }
    default:
        return svga_in(port, svga);
    }
}

// ---------------------------------------------------------------------------------------------
// OTI-067

void oti067_out(uint16_t port, uint8_t val, void *p)
{
    oti_t *oti = static_cast<oti_t *>(p);
    svga_t *svga = &oti->svga;
    port = translate(oti, port);
    switch (port) {
    case 0x3D4:
        // Six bits are kept so that indexes 0x20-0x3F stay distinct: they bypass crtc_write and
        // read 0xFF instead of aliasing to registers 0x00-0x1F.
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        if (!(idx & 0x20))
            crtc_write(svga, idx, val);
        break;
    }
    case 0x3DE:
        oti->ext_index = val & 0x1F;
        return;
    case 0x3DF: {
        const int idx = oti->ext_index & 0x1F;
        oti->ext_regs[idx] = val;
        if (idx == 0x11)
            set_banks(svga, val);
        else if (idx == 0x0D) {
            if (!(val & 0x80)) {
                svga->display_mask = 0x3FFFF;
                mem_mapping_enable(&svga->window_mapping);
            } else {
                // On a 512 KB card 0x8C lets the display reach all of 0x7FFFF, while 0x80 holds it
                // to the first 256 KB; the window stays mapped in both cases. On a 256 KB card bit
                // 7 unmaps the window.
                svga->display_mask = (val & 0x0C) ? oti->vram_mask : 0x3FFFF;
                if (oti->vram_kb == 256)
                    mem_mapping_disable(&svga->window_mapping);
                else
                    mem_mapping_enable(&svga->window_mapping);
            }
        }
        return;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t oti067_in(uint16_t port, void *p)
{
    oti_t *oti = static_cast<oti_t *>(p);
    svga_t *svga = &oti->svga;
    port = translate(oti, port);
    switch (port) {
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        return (idx & 0x20) ? 0xFF : svga->crtc_regs[idx];
    }
    case 0x3DE:
        return (uint8_t)(oti->ext_index | 0x40);
    case 0x3DF: {
        const int idx = oti->ext_index & 0x1F;
        // Index 0x10 bypasses the stored byte, so a guest write there does not change the identity
        // it reads back.
        return idx == 0x10 ? oti->chip_id : oti->ext_regs[idx];
    }
    default:
        return svga_in(port, svga);
    }
}

void oti067_pos_out(uint16_t, uint8_t val, void *p)
{
    oti_t *oti = static_cast<oti_t *>(p);
    // Only a change of bit 3 touches the ports. The init function claims them while enable is
    // zero, so the first write with bit 3 set claims them again, and the removal inside
    // claim_ports prevents a double registration.
    if ((val ^ oti->enable) & 0x08)
        claim_ports<oti067_in, oti067_out>(oti, val & 0x08);
    oti->enable = val;
}

uint8_t oti067_pos_in(uint16_t, void *p) { return static_cast<oti_t *>(p)->enable; }

// ---------------------------------------------------------------------------------------------
// Timing

void oti037_recalctimings(svga_t *svga)
{
    const oti_t *oti = static_cast<const oti_t *>(svga->priv);
    // Bit 3 supplies address bit 16, one more than the two 8-bit CRTC start address registers can
    // hold.
    if (oti->ext_regs[0x14] & 0x08)
        svga->start_address |= 0x10000;
    // The shift works in place, so the hook expects a freshly derived row_offset: run twice on the
    // same value, 40 would become 80 and then 160.
    if (oti->ext_regs[0x0D] & 0x0C)
        svga->row_offset <<= 1;
    svga->interlaced = oti->ext_regs[0x14] & 0x80;
}

void oti067_recalctimings(svga_t *svga) { oti037_recalctimings(svga); }
