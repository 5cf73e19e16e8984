#pragma once
// The NCR 5380 SCSI protocol chip and the 53C400 block-transfer logic of three 8-bit cards:
// the Longshine LCS-6821N and Rancho RT1000B (registers in a 16 KB memory window) and the
// Trantor T130B (registers on ports 350h-35Fh). No interrupt line, no ISA DMA: the guest
// polls, and the 53C400 engine moves 128-byte blocks on a 1-microsecond timer.
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/timer.h"
#include "storage/scsi.h"

// icr (register 1)
#define NCR_ICR_DBP 0x01 // assert data bus
#define NCR_ICR_ATN 0x02
#define NCR_ICR_SEL 0x04
#define NCR_ICR_BSY 0x08
#define NCR_ICR_ACK 0x10
#define NCR_ICR_LOST_ARB 0x20
#define NCR_ICR_ARB_IN_PROGRESS 0x40

// mode (register 2)
#define NCR_MODE_ARBITRATE 0x01
#define NCR_MODE_DMA 0x02
#define NCR_MODE_MONITOR_BUSY 0x04
#define NCR_MODE_ENA_EOP_INT 0x08

// tcr (register 3)
#define NCR_TCR_IO 0x01
#define NCR_TCR_CD 0x02
#define NCR_TCR_MSG 0x04
#define NCR_TCR_REQ 0x08
#define NCR_TCR_LAST_BYTE_SENT 0x80

// bus and status (register 5)
#define NCR_STATUS_ACK 0x01
#define NCR_STATUS_ATN 0x02
#define NCR_STATUS_BUSY_ERROR 0x04
#define NCR_STATUS_PHASE_MATCH 0x08
#define NCR_STATUS_INT 0x10
#define NCR_STATUS_DMA_REQ 0x40
#define NCR_STATUS_END_OF_DMA 0x80

// dma_mode
#define NCR_DMA_NONE 0
#define NCR_DMA_SEND 1
#define NCR_DMA_INITIATOR_RECEIVE 3

// 53C400 control/status
#define NCR53C400_CTRL_BUF_READY 0x04 // the engine may fill (read) or empty (write) the buffer
#define NCR53C400_CTRL_DIR_READ 0x40  // 1 from SCSI to host
#define NCR53C400_STATUS_NOT_BUSY 0x80

#define NCR53C400_BUFFER_SIZE 128

struct ncr5380_t {
    uint8_t output_data;
    uint8_t icr;
    uint8_t mode;
    uint8_t tcr;
    uint8_t select_enable;
    uint8_t bus_status; // stored bits: end of DMA, interrupt request
    int32_t dma_mode;
    void (*dma_changed)(ncr5380_t *chip, int dma_mode, int dma_enabled);
    void *priv;
    scsi_bus_t bus;
};

struct ncr53c400_t {
    rom_t rom;
    mem_mapping_t mapping; // the card's 16 KB window
    uint8_t block_count;
    int32_t count_loaded;
    uint8_t ctrl;
    uint8_t buffer[NCR53C400_BUFFER_SIZE];
    int32_t buf_pos;    // the guest's position
    int32_t engine_pos; // the block engine's position
    uint8_t scratch[64];
    uint8_t ram[1536];
    ncr5380_t chip;
    int32_t dma_enabled;
    timer_entry_t dma_timer;
    int32_t busy; // the guest filled the buffer and the engine has not sent it yet
};

extern const device_t scsi_lcs6821n_device;
extern const device_t scsi_rt1000b_device;
extern const device_t scsi_t130b_device;

void *scsi_lcs6821n_init(const device_t *info);
void *scsi_rt1000b_init(const device_t *info);
void *scsi_t130b_init(const device_t *info);
void scsi_53c400_close(void *p);
int scsi_lcs6821n_available();
int scsi_rt1000b_available();
int scsi_t130b_available();

void ncr5380_write(uint32_t addr, uint8_t val, ncr5380_t *chip);
uint8_t ncr5380_read(uint32_t addr, ncr5380_t *chip);
void ncr5380_reset(ncr5380_t *chip);

uint8_t lcs6821n_read(uint32_t addr, void *p);
void lcs6821n_write(uint32_t addr, uint8_t val, void *p);
uint8_t t130b_read(uint32_t addr, void *p);
void t130b_write(uint32_t addr, uint8_t val, void *p);
uint8_t t130b_in(uint16_t port, void *p);
void t130b_out(uint16_t port, uint8_t val, void *p);

void ncr53c400_dma_changed(ncr5380_t *chip, int dma_mode, int dma_enabled);
void ncr53c400_dma_callback(void *p);
