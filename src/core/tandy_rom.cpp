// Tandy 1000 SL/2 banked ROM: 512 KB seen through a 64 KB window at E0000h.
#include "core/tandy_rom.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/rom.h"

uint8_t *tandy_rom;
uint8_t tandy_rom_bank;
int tandy_rom_offset;
mem_mapping_t tandy_rom_mapping;

namespace {

constexpr uint32_t WINDOW_MASK = 0xffff;

// Masking before the bank offset is added keeps every access inside the selected 64 KB.
uint8_t window_byte(uint32_t addr)
{
    return tandy_rom[(addr & WINDOW_MASK) + uint32_t(tandy_rom_offset)];
}

}  // namespace

void *tandy_rom_init(const device_t *info)
{
    uint8_t *image = static_cast<uint8_t *>(malloc(TANDY_ROM_SIZE));
    if (!image)
        return nullptr;
    // Bytes that no ROM file supplies read as FFh.
    memset(image, 0xff, TANDY_ROM_SIZE);
    if (rom_load_interleaved("tandy1000sl2/8079047.hu1", "tandy1000sl2/8079048.hu2", image,
                             TANDY_ROM_SIZE, 0) != 0)
        pclog("Tandy 1000 SL/2 banked ROM missing, the window reads FFh\n");
    tandy_rom = image;
    tandy_rom_offset = 0;
    mem_mapping_add(&tandy_rom_mapping, 0xe0000, 0x10000, tandy_read_rom, tandy_read_romw,
                    tandy_read_roml, nullptr, nullptr, nullptr, tandy_rom, MEM_MAPPING_EXTERNAL,
                    nullptr);
    io_sethandler(0xffe8, 8, tandy_rom_bank_read, nullptr, nullptr, tandy_rom_bank_write, nullptr,
                  nullptr, nullptr);
    return image;
}

void tandy_rom_close(void *p)
{
    // The mapping goes first, as it refers to the image freed below.
    mem_mapping_remove(&tandy_rom_mapping);
    if (tandy_rom == p)
        tandy_rom = nullptr;
    free(p);
}

uint8_t tandy_read_rom(uint32_t addr, void *p)
{
    return window_byte(addr);
}

// Words and dwords that run past the window wrap inside it.
uint16_t tandy_read_romw(uint32_t addr, void *p)
{
    // A word at EFFFFh takes its high byte from the start of the same bank, not from the next one.
    return uint16_t(window_byte(addr) | (window_byte(addr + 1) << 8));
}

uint32_t tandy_read_roml(uint32_t addr, void *p)
{
    return uint32_t(tandy_read_romw(addr, p)) | (uint32_t(tandy_read_romw(addr + 2, p)) << 16);
}

uint8_t tandy_rom_bank_read(uint16_t port, void *p)
{
    // The register reads back with bit 4 inverted: after writing 0x04 the guest sees 0x14.
    if (port == 0xffea)
        return tandy_rom_bank ^ 0x10;
    return 0xff;
}

void tandy_rom_bank_write(uint16_t port, uint8_t val, void *p)
{
    if (port != 0xffea)
        return;
    tandy_rom_bank = val;
    // Bit 2 of the bank number is inverted: 4 selects offset 0, 0 selects 0x40000 and 7 selects
    // 0x30000.
    tandy_rom_offset = ((val & 7) ^ 4) * 0x10000;
    // Reads through the handlers follow tandy_rom_offset by themselves, but the mapping's exec
    // pointer must be moved along with it.
    if (tandy_rom)
        mem_mapping_set_exec(&tandy_rom_mapping, tandy_rom + tandy_rom_offset);
}

const device_t tandy_rom_device = {
    "Tandy 1000SL/2 ROM", 0, tandy_rom_init, tandy_rom_close, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};
