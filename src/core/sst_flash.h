// SST 39SF010 flash BIOS of the Xi8088 and the FIC VA-503+.
#pragma once

#include <cstdint>

#include "core/device.h"

struct sst_t {
    int command_state;  // 0 idle, 1 after the first unlock cycle, 2 after the second, 3 program
    int id_mode;
    int erase;  // erase armed
    int dirty;  // changed since load
    char path[1024];
    uint8_t array[131072];
};

// The board's wiring, handed over by its build before device_add: the folder of the flash file
// under the ROM paths (e.g. "xi8088/"; null: no chip), whether only 64 KB are decoded and
// whether the file keeps the upper 64 KB first.
void sst_39sf010_set_board(const char *folder, bool decode_64k, bool high_half_first);
void *sst_39sf010_init(const device_t *info);
void sst_39sf010_close(void *p);
void sst_write(uint32_t addr, uint8_t val, void *p);
uint8_t sst_read_id(uint32_t addr, void *p);

extern const device_t sst_39sf010_device;
