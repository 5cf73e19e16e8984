// Serial EEPROM of the Tandy 1000 HX and SL/2, clocked through port 37Ch.
#pragma once

#include <cstdint>

#include "core/device.h"

struct tandy_eeprom_t {
    int state;  // 0 wait for start, 1 command, 2 read, 3 write
    int count;
    int addr;
    int clock;
    uint16_t data;
    uint16_t store[64];
    const char *file; // the board's file, or null
};

extern int eeprom_data_out;  // 8000h or 0

// The board build names the file (128 bytes) of the instances it adds next; null: none.
void tandy_eeprom_set_file(const char *name);
void *tandy_eeprom_init(const device_t *info);
void tandy_eeprom_close(void *p);
void tandy_eeprom_write(uint16_t port, uint8_t val, void *p);
int tandy_eeprom_read();

extern const device_t tandy_eeprom_device;
