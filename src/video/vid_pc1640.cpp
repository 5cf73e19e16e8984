// Amstrad PC1640 built-in display: an EGA and a CGA on the EGA's memory. Only the active one
// runs its scanline timer and owns the ports and the window; the other keeps its registers.
#include "video/vid_pc1640.h"

#include <cstdlib>

#include "core/io.h"
#include "core/log.h"
#include "core/timer.h"
#include "video/video.h"

namespace {

// Switches between two complete adapters that share one block of video memory. A single pair of
// port handlers covers both and forwards each access to the adapter chosen by cga_enabled. Bit 6
// of port 3DBh changes that choice, and with it the running timer and the visible memory window,
// so these three must always change together. The adapters' own cga_ and ega_ functions do the
// drawing and register work.
constexpr const char *PC1640_ROM = "pc1640/40100";

// The EGA window by the memory map bits of graphics controller register 6.
void place_ega_mapping(pc1640_t *pc)
{
    switch ((pc->ega.gc[6] >> 2) & 3) {
    case 0: mem_mapping_set_addr(&pc->ega_mapping, 0xA0000, 0x20000); break;
    case 1: mem_mapping_set_addr(&pc->ega_mapping, 0xA0000, 0x10000); break;
    case 2: mem_mapping_set_addr(&pc->ega_mapping, 0xB0000, 0x8000); break;
    default: mem_mapping_set_addr(&pc->ega_mapping, 0xB8000, 0x8000); break;
    }
}

} // namespace

const device_t pc1640_device = {
    "Amstrad PC1640 (video)", 0, pc1640_init, pc1640_close, pc1640_available, pc1640_speed_changed, nullptr,
    nullptr, nullptr,
};

// The CGA side needs no ROM, so the EGA BIOS alone decides.
int pc1640_available() { return rom_present(PC1640_ROM); }

void pc1640_recalctimings(pc1640_t *pc1640)
{
    // Both adapters are recalculated, including the idle one, so its timings are current when a
    // switch starts it.
    cga_recalctimings(&pc1640->cga);
    ega_recalctimings(&pc1640->ega);
}

void pc1640_speed_changed(void *p) { pc1640_recalctimings(static_cast<pc1640_t *>(p)); }

void pc1640_out(uint16_t addr, uint8_t val, void *p)
{
    pc1640_t *pc = static_cast<pc1640_t *>(p);
    // Tested before the forwarding, so the switch can be reached from either adapter.
    if (addr == 0x3DB) {
        pclog_limited("3DB write %02X\n", val);
        const int cga = (val & 0x40) ? 1 : 0;
        // Writing the current choice again must not restart the timer in the middle of a scanline.
        if (cga == pc->cga_enabled)
            return;
        pc->cga_enabled = cga;
        if (cga) {
            // The old timer stops before the new one starts with no delay, so only one scanline
            // timer runs.
            timer_disable(&pc->ega.timer);
            timer_set_delay_enable(&pc->cga.timer, 0);
            mem_mapping_enable(&pc->cga_mapping);
            mem_mapping_disable(&pc->ega_mapping);
        } else {
            timer_disable(&pc->cga.timer);
            timer_set_delay_enable(&pc->ega.timer, 0);
            mem_mapping_disable(&pc->cga_mapping);
            // GR6 keeps its value while the CGA is active, and the EGA window is placed from it
            // again.
            place_ega_mapping(pc);
        }
        return;
    }
    if (pc->cga_enabled) {
        cga_out(addr, val, &pc->cga);
        return;
    }
    ega_out(addr, val, &pc->ega);
    // Runs after ega_out, so that gc[6] already holds the new value.
    if (addr == 0x3CF && (pc->ega.gc_index & 0x0F) == 6)
        place_ega_mapping(pc);
}

uint8_t pc1640_in(uint16_t addr, void *p)
{
    pc1640_t *pc = static_cast<pc1640_t *>(p);
    return pc->cga_enabled ? cga_in(addr, &pc->cga) : ega_in(addr, &pc->ega);
}

void *pc1640_init(const device_t *info)
{
    pc1640_t *pc = static_cast<pc1640_t *>(calloc(1, sizeof(pc1640_t)));
    if (!pc)
        return nullptr;
    // A missing ROM is only logged; the display is still created.
    if (rom_init(&pc->bios_rom, PC1640_ROM, 0xC0000, 0x8000, 0x7FFF, 0, 0) != 0)
        pclog("PC1640: EGA BIOS \"%s\" not found\n", PC1640_ROM);
    ega_init(&pc->ega, 9, 0);
    if (!pc->ega.vram) {
        if (pc->bios_rom.rom)
            rom_deinit(&pc->bios_rom);
        free(pc);
        return nullptr;
    }
    // Both adapters work on the EGA's buffer, so its contents survive a switch.
    pc->cga.vram = pc->ega.vram;
    pc->cga_enabled = 1;
    cga_init(&pc->cga);
    // The CGA is active at the start, so the EGA timer must not run.
    timer_disable(&pc->ega.timer);
    mem_mapping_add(&pc->cga_mapping, 0xB8000, 0x8000, cga_read, nullptr, nullptr, cga_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, &pc->cga);
    // Added with no size; place_ega_mapping gives it an address once the EGA is selected.
    mem_mapping_add(&pc->ega_mapping, 0, 0, ega_read, nullptr, nullptr, ega_write, nullptr, nullptr, nullptr,
                    MEM_MAPPING_EXTERNAL, &pc->ega);
    // The range 3A0h-3DFh holds both the monochrome and the colour addresses.
    io_sethandler(0x3A0, 0x40, pc1640_in, nullptr, nullptr, pc1640_out, nullptr, nullptr, pc);
    return pc;
}

void pc1640_close(void *p)
{
    pc1640_t *pc = static_cast<pc1640_t *>(p);
    mem_mapping_remove(&pc->cga_mapping);
    mem_mapping_remove(&pc->ega_mapping);
    io_removehandler(0x3A0, 0x40, pc1640_in, nullptr, nullptr, pc1640_out, nullptr, nullptr, pc);
    if (pc->bios_rom.rom)
        rom_deinit(&pc->bios_rom);
    // Frees the shared buffer once; cga.vram is the same pointer and must not be freed as well.
    free(pc->ega.vram);
    free(pc);
}
