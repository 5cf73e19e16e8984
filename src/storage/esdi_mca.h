#pragma once
// The IBM ESDI Fixed Disk Adapter of the Micro Channel machines: attention and basic control
// registers, command and status blocks at 3510h-3517h, 16-bit DMA on channel 5, IRQ 14;
// ports and BIOS appear where the POS registers put them.
#include <cstdint>

#include "core/device.h"
#include "core/rom.h"
#include "core/timer.h"
#include "storage/hdd_image.h"

#define ESDI_STATUS_MAX 9
#define ESDI_SECTOR_BUFFER 256

struct esdi_mca_t {
    rom_t bios_rom;
    uint8_t basic_ctrl; // bit 0 interrupt enable, bit 1 DMA enable, bit 7 reset
    uint8_t status;     // bit 0 interrupt, 1 transfer request, 3 status waiting, 4 busy, 5 transfer
    uint8_t irq_status; // device in bits 5-7, completion code in bits 0-3
    int32_t irq_in_progress;
    int32_t cmd_req_in_progress;
    int32_t cmd_pos;
    uint16_t cmd_data[4];
    int32_t cmd_dev; // 00h, 20h or E0h
    int32_t status_pos, status_len;
    uint16_t status_data[ESDI_STATUS_MAX];
    int32_t data_pos; // words moved within the current sector
    uint16_t data[256];
    uint8_t sector_buffer[ESDI_SECTOR_BUFFER][512];
    int32_t sector_pos, sector_count;
    int32_t command;
    int32_t cmd_state; // 0 start, 1 transferring, 2 finishing
    int32_t in_reset;
    timer_entry_t timer;
    int32_t rba;
    hdd_file_t drives[2];
    uint8_t pos_regs[8];
};

extern const device_t hdd_esdi_device;

void *esdi_init(const device_t *info);
void esdi_close(void *p);
int esdi_available();
uint8_t esdi_mca_read(int port, void *p);
void esdi_mca_write(int port, uint8_t val, void *p);
