#pragma once
// The SCSI hard-disk target (scsi_hd): a direct-access disk of 512-byte blocks backed by the
// hard-disk image of the configuration entry numbered like its SCSI id.
#include <cstdint>

#include "core/timer.h"
#include "storage/hdd_image.h"
#include "storage/scsi.h"

#define SCSI_HD_BUFFER_SIZE 262144
#define SCSI_HD_BUFFER_BLOCKS (SCSI_HD_BUFFER_SIZE / HDD_SECTOR_SIZE)

// cmd_state of a READ or WRITE.
#define SCSI_HD_CMD_IDLE 0
#define SCSI_HD_CMD_WAIT 1     // waiting for the timer
#define SCSI_HD_CMD_READ 2     // ready to read
#define SCSI_HD_CMD_TRANSFER 3 // writing: waiting for and storing data

struct scsi_hd_t {
    int32_t cmd_state;
    int32_t next_state; // the cmd_state the timer installs
    int32_t lba;        // next block
    int32_t blocks;     // blocks still to move between the image and the buffers
    int32_t sector_pos;
    uint8_t sector_buf[HDD_SECTOR_SIZE];
    uint8_t status;
    uint8_t data_in[SCSI_HD_BUFFER_SIZE];
    uint8_t data_out[SCSI_HD_BUFFER_SIZE];
    int32_t data_pos;
    int32_t data_len;
    int32_t bytes_received;
    int32_t bytes_required;
    hdd_file_t image;
    int32_t sense_key, asc, ascq;
    int32_t id;
    timer_entry_t timer;
    scsi_bus_t *bus;
    int32_t xfer_error; // a transfer larger than the buffers failed part-way: end it with the sense set
};

void *scsi_hd_init(scsi_bus_t *bus, int id);
void scsi_hd_close(void *p);
void scsi_hd_start_command(void *p);
int scsi_hd_command(uint8_t *cdb, void *p);
uint8_t scsi_hd_get_status(void *p);
uint8_t scsi_hd_get_sense_key(void *p);
int scsi_hd_get_bytes_required(void *p);
uint8_t scsi_hd_read(void *p);
void scsi_hd_write(uint8_t val, void *p);
int scsi_hd_read_complete(void *p);
int scsi_hd_write_complete(void *p);
void scsi_hd_callback(void *p);
