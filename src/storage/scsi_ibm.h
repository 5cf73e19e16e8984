#pragma once
// The IBM SCSI Adapter with Cache: a Micro Channel bus-master SCSI adapter configured through
// its POS registers, driven through a command interface register, an attention register and
// subsystem control blocks (SCBs) in guest memory, reporting on IRQ 14 (level) with an
// interrupt status byte that names the device. Sixteen logical devices map onto SCSI ids and
// logical units; device 15 is the adapter itself.
#include <cstdint>

#include "core/device.h"
#include "core/rom.h"
#include "core/timer.h"
#include "storage/scsi.h"

#define IBM_SCSI_ROM_EVEN "92F2244.U68"
#define IBM_SCSI_ROM_ODD "92F2245.U69"

#define IBM_SCSI_DEVICES 16
#define IBM_SCSI_BUF_SIZE 1536

// Basic status (base+7).
#define IBM_STAT_BUSY 0x01
#define IBM_STAT_IRQ 0x02
#define IBM_STAT_CMD_EMPTY 0x04
#define IBM_STAT_CMD_FULL 0x08

// Basic control (base+5).
#define IBM_BCR_INT_ENABLE 0x01
#define IBM_BCR_RESET 0x80

// Interrupt codes (high nibble of the interrupt status).
#define IBM_CODE_SCB_DONE 1
#define IBM_CODE_IMMEDIATE_DONE 10
#define IBM_CODE_ERROR 12
#define IBM_CODE_ABORT_DONE 14
#define IBM_CODE_RESET_DONE 16

// reset_kind
#define IBM_RESET_NONE 0
#define IBM_RESET_CONTROL 1
#define IBM_RESET_CHANNEL 2

// scb_state
#define IBM_SCB_IDLE 0
#define IBM_SCB_FETCH 1
#define IBM_SCB_WAIT 2
#define IBM_SCB_COMPLETE 3

struct scsi_ibm_dev_map_t {
    int32_t target; // -1 unmapped
    int32_t lun;
};

struct scsi_ibm_t {
    rom_t rom;
    uint8_t pos[8];

    uint8_t bcr;
    uint8_t attention;
    uint8_t last_attention;
    int32_t attention_pending; // ticks until the attention is taken; 0 none
    uint8_t cir[4];
    uint8_t last_cir[4];
    int32_t cir_written; // bit 0 low half, bit 1 high half
    uint8_t isr;
    uint8_t basic_status;

    int32_t reset_kind;
    int32_t abort_pending;
    int32_t delay;
    timer_entry_t timer;

    int32_t scb_state;
    uint32_t scb_addr;
    int32_t device;
    int32_t last_kind;
    uint8_t adapter_param;

    // The SCB as read.
    uint16_t scb_command, scb_enable;
    uint32_t lba, buf_addr, buf_len, tsb_addr, chain_addr;
    uint16_t block_count, block_len;
    uint32_t sg_addr, sg_len; // the rest of a scatter/gather list
    int32_t sg_active;

    scsi_ibm_dev_map_t dev_map[IBM_SCSI_DEVICES];
    int32_t dev_code[IBM_SCSI_DEVICES];

    // The initiator sequence.
    uint8_t cdb[12];
    int32_t cdb_len, send_pos;
    int32_t seq_target;
    uint32_t seg_addr, seg_pos, seg_len;
    uint8_t status_byte;
    uint32_t bytes_moved;
    int32_t scsi_state;
    int32_t sel_failed;
    int32_t seq_done; // the sequence ended (bus free or failed selection) since the SCB started
    scsi_bus_t bus;

    uint8_t adapter_buf[IBM_SCSI_BUF_SIZE];
    uint16_t io_base; // the ports claimed, 0 none
};

extern const device_t scsi_ibm_device;

void *scsi_ibm_init(const device_t *info);
void scsi_ibm_close(void *p);
int scsi_ibm_available();
uint8_t scsi_ibm_mca_read(int port, void *p);
void scsi_ibm_mca_write(int port, uint8_t val, void *p);
void scsi_ibm_reset(void *p);

uint8_t scsi_read(uint16_t port, void *p);
uint16_t scsi_readw(uint16_t port, void *p);
void scsi_write(uint16_t port, uint8_t val, void *p);
void scsi_writew(uint16_t port, uint16_t val, void *p);

void scsi_rethink_irqs(scsi_ibm_t *scsi);
void scsi_callback(void *p);
