#pragma once
// The CD-ROM drive: a SCSI target (scsi_cd) answering the MMC command set, on a host
// adapter's bus or behind an IDE unit's packet bridge. Every medium question goes to the
// current CD back end (`atapi`); identity and speed come from the drive model tables.
#include <array>
#include <cstdint>

#include "core/timer.h"
#include "storage/scsi.h"

#define SCSI_CD_BUFFER_SIZE 262144

// cmd_state values.
#define CMD_NEW 0
#define CMD_TIMED 1      // waiting on the timer
#define CMD_READ_READY 2 // positioned; the transfer time is still to be waited
#define CMD_DATA 3       // transferring data, or a MODE SELECT waiting for its parameter list
#define CMD_SEEK_DONE 4  // a timed seek ended

// Bits of atapi_cmd_table.
#define CMD_FLAG_UA_OK 0x01        // runs while a unit attention is pending
#define CMD_FLAG_NEEDS_MEDIUM 0x02 // requires a ready medium

struct atapi_bridge_t;

struct scsi_cd_data_t {
    uint8_t data_in[SCSI_CD_BUFFER_SIZE];
    uint8_t data_out[SCSI_CD_BUFFER_SIZE];
    int cmd_state;
    int next_state;
    timer_entry_t timer;
    int ticks_left;
    scsi_bus_t *bus;
    uint8_t status;
    int in_pos;
    int in_len; // bytes of the current data-in chunk; during data out, the write position
    int in_done;
    int in_total;
    int sectors_left;
    int lba; // next sector, and the head position for seek times
    int out_done;
    int out_total;
    int sense_key, asc, ascq;
    int id;
    uint8_t cdb[SCSI_CDB_MAX];
    int prev_status, cur_status; // CD_STATUS_ codes of the previous and the current command
    int is_atapi;
    atapi_bridge_t *ide;
    int pio_mode, dma_mode;
    int seek_base_ms, seek_span_ms;
    int max_speed, cur_speed; // multiples of 176 KB/s
    int model;                // row of cd_models
    int sector_size;          // bytes per sector of the current read (2,048 or 2,352)
};

extern const scsi_device_t scsi_cd;
extern scsi_cd_data_t *cd_data;
extern const std::array<uint8_t, 256> atapi_cmd_table;
// Mode pages as MODE SELECT stored them (row 0Eh: the audio-control page, indexed by page
// byte) and their flags (bit 1: the page was stored).
extern uint8_t mode_pages_in[256][256];
extern uint8_t page_flags[256];

void *scsi_cd_init(scsi_bus_t *bus, int id);
void *scsi_cd_atapi_init(scsi_bus_t *bus, int id, atapi_bridge_t *ide);
void scsi_cd_close(void *p);
void scsi_cd_reset(void *p);
void scsi_cd_start_command(void *p);
int scsi_cd_command(uint8_t *cdb, void *p);
uint8_t scsi_cd_get_status(void *p);
uint8_t scsi_cd_get_sense_key(void *p);
int scsi_cd_get_bytes_required(void *p);
void scsi_cd_atapi_identify(uint16_t *buffer, void *p);
int scsi_cd_atapi_set_feature(uint8_t feature, uint8_t value, void *p);
uint8_t scsi_cd_read(void *p);
void scsi_cd_write(uint8_t val, void *p);
int scsi_cd_read_complete(void *p);
int scsi_cd_write_complete(void *p);
void scsi_cd_callback(void *p);

// Appends the mode pages of `page` (3Fh: all) at buffer[pos]; returns the new position.
int ide_atapi_mode_sense(uint8_t *buffer, int pos, uint8_t page);
