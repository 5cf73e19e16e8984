#pragma once
// The IBM PC Fixed Disk Adapter (Xebec) and the DTC 5150X: 8-bit XT hard-disk controllers at
// 320h with a six-byte command block, byte-wide data or DMA channel 3, IRQ 5.
#include <cstdint>

#include "core/device.h"
#include "core/rom.h"
#include "core/timer.h"
#include "storage/hdd_image.h"

#define XEBEC_STATE_IDLE 0
#define XEBEC_STATE_START_COMMAND 1
#define XEBEC_STATE_RECEIVED_COMMAND 2
#define XEBEC_STATE_RECEIVE_DATA 3
#define XEBEC_STATE_RECEIVED_DATA 4
#define XEBEC_STATE_SEND_DATA 5
#define XEBEC_STATE_SENT_DATA 6
#define XEBEC_STATE_COMPLETION_BYTE 7

struct xebec_drive_t {
    int32_t cfg_heads;
    int32_t cfg_cylinders;
    int32_t current_cylinder;
    hdd_file_t hdd_file;
};

struct xebec_t {
    rom_t bios_rom;
    timer_entry_t callback_timer;
    int32_t state;
    uint8_t status; // 01h REQ, 02h I/O, 04h C/D, 08h BSY, 20h interrupt
    uint8_t command[6];
    int32_t command_pos;
    uint8_t data[512];
    int32_t data_pos, data_len;
    uint8_t sector_buf[512];
    uint8_t irq_dma_mask; // bit 0 DMA, bit 1 interrupt
    uint8_t completion;
    uint8_t error; // sense code
    int32_t drive_sel;
    xebec_drive_t drives[2];
    int32_t sector, head, cylinder;
    int32_t count;
    uint8_t switches;
};

extern const device_t mfm_xebec_device;
extern const device_t dtc_5150x_device;

uint8_t xebec_read(uint16_t port, void *p);
void xebec_write(uint16_t port, uint8_t val, void *p);
void xebec_callback(void *p);
int xebec_get_sector(xebec_t *xebec, int64_t *addr);
