#pragma once
// The ZIP 100 drive: a removable direct-access SCSI target (scsi_zip) of 512-byte blocks on a
// host adapter's bus or behind an IDE unit's packet bridge. The disk is a raw image of exactly
// 100,663,296 bytes; the drive starts empty.
#include <array>
#include <cstdint>

#include "core/timer.h"
#include "storage/hdd_image.h"
#include "storage/scsi.h"

#define ZIP_BUFFER_SIZE 262144
#define ZIP_BLOCKS 196608
#define ZIP_IMAGE_SIZE 100663296

struct atapi_bridge_t;

struct scsi_zip_data_t {
    int cmd_state;  // 0 idle, 1 waiting for the timer, 2 reading, 3 transferring
    int next_state; // installed by the timer
    int lba;
    int blocks;
    int sector_pos;
    uint8_t sector_buf[512];
    uint8_t status;
    uint8_t data_in[ZIP_BUFFER_SIZE];
    uint8_t data_out[ZIP_BUFFER_SIZE];
    int in_pos; // read position in data_in; while a WRITE stores its data, in data_out
    int in_len; // bytes in data_in; while data arrives, the write position in data_out
    int out_done;
    int out_total;
    hdd_file_t image;
    int loaded;
    int changed; // inserted since the last medium command
    int sense_key, asc, ascq;
    int id;
    timer_entry_t timer;
    scsi_bus_t *bus;
    int is_atapi;
    atapi_bridge_t *ide;
    int pio_mode, dma_mode;
    int read_only;
};

extern const scsi_device_t scsi_zip;
extern scsi_zip_data_t *zip_data;
extern const std::array<uint8_t, 256> scsi_zip_cmd_flags;

void *scsi_zip_init(scsi_bus_t *bus, int id);
void *scsi_zip_atapi_init(scsi_bus_t *bus, int id, atapi_bridge_t *ide);
void scsi_zip_close(void *p);
void scsi_zip_reset(void *p);
void scsi_zip_start_command(void *p);
int scsi_zip_command(uint8_t *cdb, void *p);
uint8_t scsi_zip_get_status(void *p);
uint8_t scsi_zip_get_sense_key(void *p);
int scsi_zip_get_bytes_required(void *p);
void scsi_zip_atapi_identify(uint16_t *buffer, void *p);
int scsi_zip_atapi_set_feature(uint8_t feature, uint8_t value, void *p);
uint8_t scsi_zip_read(void *p);
void scsi_zip_write(uint8_t val, void *p);
int scsi_zip_read_complete(void *p);
int scsi_zip_write_complete(void *p);
void scsi_zip_callback(void *p);

// Inserts the disk image at path (nothing without a ZIP target; wrong sizes are refused).
void zip_load(const char *path);
// Removes the disk, closing its image.
void zip_eject();
int zip_loaded();
