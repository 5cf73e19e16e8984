#pragma once
// The AT Fixed Disk Adapter: the task-file MFM controller of AT-class machines (1F0h-1F7h,
// 3F6h, IRQ 14), cylinder/head/sector addressing on two drives.
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"
#include "storage/hdd_image.h"

struct mfm_drive_t {
    int32_t cfg_spt; // set by SET PARAMETERS; 0 until then
    int32_t cfg_hpc;
    int32_t current_cylinder;
    hdd_file_t hdd_file;
};

struct mfm_t {
    uint8_t status;
    uint8_t error;
    int32_t secount;
    int32_t sector;
    int32_t cylinder;
    int32_t head;
    int32_t cylprecomp;
    uint8_t command;
    uint8_t fdisk;
    int32_t pos;
    int32_t drive_sel;
    int32_t reset;
    uint16_t buffer[256];
    int32_t irqstat;
    timer_entry_t callback_timer;
    mfm_drive_t drives[2];
};

extern const device_t mfm_at_device;

void *mfm_init(const device_t *info);
void mfm_close(void *p);
uint8_t mfm_read(uint16_t port, void *p);
uint16_t mfm_readw(uint16_t port, void *p);
void mfm_write(uint16_t port, uint8_t val, void *p);
void mfm_writew(uint16_t port, uint16_t val, void *p);
void mfm_callback(void *p);
int mfm_get_sector(mfm_t *mfm, int64_t *addr);
void mfm_irq_update(mfm_t *mfm);
