#pragma once
// The WD1007V-SE1: an AT-bus ESDI controller with the AT task file (1F0h-1F7h, 3F6h, IRQ 14),
// a one-sector buffer and its own BIOS, serving two drives.
#include <cstdint>

#include "core/device.h"
#include "core/rom.h"
#include "core/timer.h"
#include "storage/hdd_image.h"

struct esdi_at_drive_t {
    int32_t cfg_spt; // the geometry the guest works with (SET PARAMETERS)
    int32_t cfg_hpc;
    hdd_file_t hdd;
};

struct esdi_at_t {
    uint8_t status; // 80h BSY, 40h DRDY, 10h DSC, 08h DRQ, 01h ERR
    uint8_t error;  // 01h after reset and diagnose, 04h ABRT, 10h IDNF
    int32_t secount;
    int32_t sector;
    int32_t cylinder;
    int32_t head;
    int32_t cylprecomp;
    uint8_t command;
    uint8_t fdisk; // last 3F6h value: bit 1 nIEN, bit 2 SRST
    int32_t pos;   // byte position in buffer
    int32_t drive;
    int32_t reset;
    uint16_t buffer[256];
    int32_t irqstat; // an interrupt is waiting for the host
    timer_entry_t callback_timer;
    esdi_at_drive_t drives[2];
    rom_t bios_rom;
};

extern const device_t wd1007vse1_device;

void *wd1007vse1_init(const device_t *info);
void wd1007vse1_close(void *p);
int wd1007vse1_available();

// The ROM's last 256 bytes are RAM.
void esdi_rom_write(uint32_t addr, uint8_t val, void *p);
// The image sector for the task file's address: 0 with *addr set, 1 (logged) when none.
int esdi_get_sector(esdi_at_t *esdi, int64_t *addr);
