#pragma once
// The Adaptec AHA-1542C and BusLogic BT-545S: ISA bus-mastering SCSI host adapters with four
// ports (status/control, command/data, interrupt flags, signature), a host command set, CCBs
// and mailboxes in guest memory, and an initiator that drives the card's SCSI bus byte by
// byte from a 10-microsecond timer. Guest memory is reached through the physical accessors;
// the DMA channel is only reported.
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/timer.h"
#include "storage/scsi.h"

#define AHA1542C_ROM "adaptec_aha1542c_bios_534201-00.bin"
#define BT545S_ROM "BusLogic_BT-545S_U15_27128_5002026-4.50.bin"
#define AHA1542C_NVR "aha1542c.nvr"
#define AHA1542C_NVR_SIZE 32

#define AHA_TYPE_1542C 0
#define AHA_TYPE_545S 1

// Status register (base+0 read).
#define AHA_STAT_STST 0x80    // self test in progress
#define AHA_STAT_INIT 0x20    // mailbox initialisation required
#define AHA_STAT_IDLE 0x10    // never stored: computed on read
#define AHA_STAT_CDF 0x08     // command/parameter byte waiting
#define AHA_STAT_DF 0x04      // data-in byte ready
#define AHA_STAT_INVDCMD 0x01 // invalid command

// Control register (base+0 write).
#define AHA_CTRL_HRST 0x80
#define AHA_CTRL_SRST 0x40
#define AHA_CTRL_IRST 0x20
#define AHA_CTRL_SCRST 0x10

// Interrupt flags (base+2).
#define AHA_INTR_ANY 0x80
#define AHA_INTR_HACC 0x04 // host adapter command complete
#define AHA_INTR_MBOA 0x02 // outgoing mailbox available
#define AHA_INTR_MBIF 0x01 // incoming mailbox full

// command_state
#define AHA_CMD_RESET 0
#define AHA_CMD_IDLE 1
#define AHA_CMD_PARAMS 2
#define AHA_CMD_EXECUTE 3
#define AHA_CMD_REPLY 4

// Mailbox action and completion codes.
#define AHA_MBO_FREE 0x00
#define AHA_MBO_START 0x01
#define AHA_MBO_ABORT 0x02
#define AHA_MBI_COMPLETED 0x01
#define AHA_MBI_ABORTED 0x02
#define AHA_MBI_ERROR 0x04

// CCB operation codes.
#define AHA_CCB_INITIATOR 0x00
#define AHA_CCB_TARGET 0x01
#define AHA_CCB_INITIATOR_SG 0x02
#define AHA_CCB_INITIATOR_RESIDUAL 0x03
#define AHA_CCB_SG_RESIDUAL 0x04

// Host status written to CCB byte 14.
#define AHA_HOST_OK 0x00
#define AHA_HOST_SEL_TIMEOUT 0x11
#define AHA_HOST_DATA_OVERRUN 0x12 // the target moved more than the CCB's buffer holds
#define AHA_HOST_BAD_OPCODE 0x16   // CCB operation the card does not run
#define AHA_HOST_BAD_PARAM 0x1A    // CCB or scatter/gather list parameters out of range

// The longest scatter/gather list a CCB may give.
#define AHA_SG_MAX_ENTRIES 8192

// Byte offsets of the CCB fields.
#define AHA_CCB_CDB 18

#define AHA_INTERNAL_SIZE 512

struct aha154x_t {
    rom_t rom;
    mem_mapping_t mapping; // AHA-1542C: the card's 16 KB window
    uint32_t bank_offset;  // 0 or 4000h: the half of the 32 KB ROM the window shows
    uint8_t shadow_ctrl;   // bit 0 window RAM writable, bit 1 readable
    uint8_t shadow_ram[128];
    uint8_t eeprom[256];
    const char *nvr_name;
    int32_t type;
    scsi_bus_t bus;

    uint8_t intr;
    uint8_t status_reg;
    uint8_t cmd_byte;
    uint8_t data_in_reg;
    uint8_t cur_command;
    int32_t params_needed;
    int32_t params_got;
    uint8_t params[72];

    uint8_t reply[256];
    int32_t reply_pos, reply_len;
    uint8_t ch2_buf[64];
    uint8_t bus_on_time, bus_off_time, transfer_speed;
    uint8_t sel_timeout_on;
    uint16_t sel_timeout;

    // Mailboxes.
    int32_t mbx_count;
    uint32_t mbo_addr, mbi_addr;
    int32_t pending_starts;
    int32_t wide; // 0 24-bit, 1 32-bit
    int32_t bios_mbx_count;
    uint32_t bios_mbx_addr;
    int32_t bios_pending_starts;
    int32_t bios_mbx_ready;
    int32_t mbo_slot;
    int32_t from_bios_mbx;
    int32_t mbi_index;
    int32_t mboa_irq_enable;
    uint8_t lock_code, lock_param;

    // States.
    int32_t command_state;
    int32_t ccb_state;
    int32_t scsi_state;
    int32_t bios_state;
    int32_t bios_logged; // the BIOS operation's start line is written
    timer_entry_t timer;

    // The current CCB.
    uint32_t ccb_addr;
    uint8_t ccb_opcode;
    int32_t target;
    int32_t direction;
    int32_t lun;
    int32_t cdb_len;
    int32_t sense_len;
    uint32_t data_len;
    uint32_t data_ptr;
    uint32_t link_ptr;
    uint8_t link_id;
    uint8_t cdb[256];
    uint8_t target_status;
    uint8_t host_status; // a host status the completion writes instead of 00h
    int32_t ccb_in_memory;
    uint32_t sg_ptr, sg_len;
    int32_t residual_wanted;
    uint32_t transferred;
    uint32_t total_len;
    int32_t data_internal; // card's own command: its data go to and from internal

    // The initiator sequence.
    uint8_t send_buf[256];
    int32_t send_pos, send_len;
    uint32_t seg_pos, seg_len;
    int64_t seg_addr; // -1: the internal buffer
    uint8_t status_byte;
    uint32_t sg_list, sg_list_len, sg_offset;
    int32_t sg_active;
    uint32_t bytes_moved;
    int32_t sel_failed;  // the last selection failed
    int32_t overrun;     // the target moved bytes beyond the CCB's buffer
    uint8_t internal[AHA_INTERNAL_SIZE];

    uint8_t port_code;
    int32_t irq, dma, host_id;
    uint32_t sig_count;
    uint16_t base;
    uint32_t bios_addr;
};

extern const device_t scsi_aha1542c_device;
extern const device_t scsi_bt545s_device;
extern const device_config_t aha1542c_config[];
extern const device_config_t bt545s_config[];

void *scsi_aha1542c_init(const device_t *info);
void *scsi_bt545s_init(const device_t *info);
void scsi_aha1542c_close(void *p);
int scsi_aha1542c_available();
int scsi_bt545s_available();

uint8_t aha1542c_read(uint32_t addr, void *p);
void aha1542c_write(uint32_t addr, uint8_t val, void *p);
uint8_t aha154x_in(uint16_t port, void *p);
void aha154x_out(uint16_t port, uint8_t val, void *p);

// The 10-microsecond tick: the command port, one CCB processor step, one bus sequence step.
void aha154x_callback(void *p);
// The command port.
void process_cmd(aha154x_t *card);
// Reads the CCB at ccb_addr into the record and starts it.
void process_cdb(aha154x_t *card);
