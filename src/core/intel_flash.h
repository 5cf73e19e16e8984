// Intel boot-block flash BIOS chips (28F001BX, 28FB200BX, 28F002BC).
#pragma once

#include <cstdint>

#include "core/device.h"
#include "core/mem.h"

// Variant bits of intel_flash_init.
constexpr int FLASH_INVERT = 1;  // the two 64 KB halves of every 128 KB are swapped
constexpr int FLASH_BOTTOM = 2;  // boot block at the bottom
constexpr int FLASH_256K = 4;    // 256 KB chip

enum { BLOCK_MAIN1, BLOCK_DATA1, BLOCK_DATA2, BLOCK_BOOT, BLOCK_MAIN2, BLOCKS_NUM };

struct flash_t {
    uint8_t command;  // FFh read array, 90h identifier, 70h status, 40h program, 20h erase
    uint8_t status;
    uint8_t flash_id;
    uint8_t flags;
    int invert_high_pin;
    mem_mapping_t mapping[8];     // E0000h-FFFFFh
    mem_mapping_t mapping_h[10];  // top of the address space
    uint32_t block_start[BLOCKS_NUM], block_end[BLOCKS_NUM], block_len[BLOCKS_NUM];
    uint8_t array[262144];
    uint32_t flash_mask;  // 1FFFFh or 3FFFFh
};

// Folder of the flash file under the ROM paths, the one the board handed over.
extern char flash_path[1024];

// The board's folder for the flash file under the ROM paths (e.g. "p55va/"; null: no chip),
// handed over by its build before device_add.
void intel_flash_set_folder(const char *folder);
// Creates a chip over the BIOS image; null (and the machine stopped) when the board handed no
// folder over.
void *intel_flash_init(int bits, uint8_t identifier);
void *intel_flash_bxt_ami_init(const device_t *info);
void *intel_flash_bxt_init(const device_t *info);
void *intel_flash_bxb_init(const device_t *info);
void *intel_flash_28fb200bxt_init(const device_t *info);
void *intel_flash_28f002bc_init(const device_t *info);
void intel_flash_close(void *p);

uint8_t flash_read(uint32_t addr, void *p);
uint16_t flash_readw(uint32_t addr, void *p);
uint32_t flash_readl(uint32_t addr, void *p);
void flash_write(uint32_t addr, uint8_t val, void *p);

extern const device_t intel_flash_bxt_ami_device;
extern const device_t intel_flash_bxt_device;
extern const device_t intel_flash_bxb_device;
extern const device_t intel_flash_28fb200bxt_device;
extern const device_t intel_flash_28f002bc_device;

// Save state of a chip instance: command, status and the array; the variant's layout and the
// mappings stay those of the running chip.
struct ss_dev_t;
void intel_flash_state(void *p, ss_dev_t *d);
