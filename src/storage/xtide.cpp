// XTIDE adapters: the IDE channels plus the adapter's option ROM at C8000h. The 8-bit XT card
// reaches the primary channel through sixteen byte-wide ports at 300h, with a latch for the
// high byte of the data word.
#include "storage/xtide.h"

#include <cstdlib>

#include "core/io.h"
#include "storage/ide.h"

namespace {

// Adds the IDE controller device together with an option ROM, and gives the XT variant a byte-wide
// path to the drive registers. The three init functions share new_xtide and differ in the ROM
// file; the XT one also installs xtide_read and xtide_write, which translate its ports and pass
// data words through the data_high latch.
xtide_t *new_xtide(const char *rom_name)
{
    auto *xtide = static_cast<xtide_t *>(calloc(1, sizeof(xtide_t)));
    if (!xtide)
        return nullptr;
    rom_init(&xtide->bios_rom, rom_name, 0xC8000, 0x4000, 0x3FFF, 0, MEM_MAPPING_EXTERNAL);
    device_add(&ide_device);
    return xtide;
}

void *xtide_init(const device_t *info)
{
    xtide_t *xtide = new_xtide("ide_xt.bin");
    if (!xtide)
        return nullptr;
    // The channels are disabled after new_xtide has added ide_device, and only byte handlers are
    // installed below: the other handler slots stay null.
    ide_pri_disable();
    ide_sec_disable();
    io_sethandler(0x300, 16, xtide_read, nullptr, nullptr, xtide_write, nullptr, nullptr, xtide);
    return xtide;
}

void *xtide_at_init(const device_t *info) { return new_xtide("ide_at.bin"); }
void *xtide_ps1_init(const device_t *info) { return new_xtide("ide_at_1_1_5.bin"); }

// The ROM's claim lives in the record, so it goes with it.
void xtide_close(void *p)
{
    auto *xtide = static_cast<xtide_t *>(p);
    if (!xtide)
        return;
    rom_deinit(&xtide->bios_rom);
    free(xtide);
}

int xtide_available() { return rom_present("ide_xt.bin"); }
int xtide_at_available() { return rom_present("ide_at.bin"); }
int xtide_ps1_available() { return rom_present("ide_at_1_1_5.bin"); }

} // namespace

uint8_t xtide_read(uint16_t port, void *p)
{
    auto *xtide = static_cast<xtide_t *>(p);
    switch (port & 0xF) {
    case 0x0: {
        // One access to the data port moves a whole word. For 1234h this returns 34h and latches
        // 12h, so the high byte must be fetched from port 8 afterwards.
        uint16_t w = readidew(0);
        xtide->data_high = uint8_t(w >> 8);
        return uint8_t(w);
    }
    case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
        return readide(0, uint16_t(0x1F0 + (port & 7)));
    case 0x8:
        return xtide->data_high;
    case 0xE:
        return readide(0, 0x3F6);
    default:
        return 0xFF;
    }
}

void xtide_write(uint16_t port, uint8_t val, void *p)
{
    auto *xtide = static_cast<xtide_t *>(p);
    switch (port & 0xF) {
    case 0x0:
        // The word leaves when the low byte arrives, so the high byte must be in the latch first:
        // 12h to port 8, then 34h to port 0, writes 1234h. Reads use the same latch and overwrite
        // it.
        writeidew(0, uint16_t(xtide->data_high << 8 | val));
        return;
    case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
        writeide(0, uint16_t(0x1F0 + (port & 7)), val);
        return;
    case 0x8:
        xtide->data_high = val;
        return;
    case 0xE:
        writeide(0, 0x3F6, val);
        return;
    default:
        return;
    }
}

const device_t xtide_device = {
    "XTIDE", 0, xtide_init, xtide_close, xtide_available, nullptr, nullptr, nullptr, nullptr,
};
const device_t xtide_at_device = {
    "XTIDE (AT)", DEVICE_AT, xtide_at_init, xtide_close, xtide_at_available, nullptr, nullptr, nullptr, nullptr,
};
const device_t xtide_ps1_device = {
    "XTIDE (PS/1)", DEVICE_PS1, xtide_ps1_init, xtide_close, xtide_ps1_available, nullptr, nullptr, nullptr, nullptr,
};
