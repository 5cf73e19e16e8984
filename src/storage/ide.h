#pragma once
// IDE channels and drives: two channels with a master and a slave each, the ATA task file,
// commands against hard-disk images and the seam to the ATAPI packet devices.
#include <cstddef>
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/hdd_image.h"

#define IDE_FN_MAX 512
extern char ide_fn[HDC_NUM][IDE_FN_MAX];

extern int cdrom_channel; // IDE unit 0-3 or SCSI id; -1 none
extern int zip_channel;

#define IDE_NONE 0
#define IDE_HDD 1
#define IDE_ATAPI 2

#define IDE_NUM 7         // records kept (and saved); units 0-3 exist
#define IDE_UNITS 4
#define IDE_BUFFER_WORDS 65536
#define IDE_MAX_SECTORS 256

struct atapi_bridge_t; // the packet bridge of an ATAPI unit (owned by the ATAPI layer)

// One IDE unit.
struct ide_t {
    int32_t type;  // IDE_NONE, IDE_HDD, IDE_ATAPI
    int32_t board; // channel: 0 primary, 1 secondary
    uint8_t atastat;
    uint8_t error;
    int32_t secount;
    int32_t sector;
    int32_t cylinder; // 16 bits; the signature after a reset
    int32_t head;
    int32_t channel; // unit number 0-3
    int32_t cylprecomp; // features / write precompensation
    uint8_t command;
    uint8_t fdisk; // device control: bit 1 nIEN, bit 2 SRST
    int32_t pos;   // byte position in buffer
    int32_t reset;
    uint16_t buffer[IDE_BUFFER_WORDS];
    int32_t irqstat;
    int32_t service;
    int32_t lba;
    int32_t lba_addr;
    int32_t blocksize;
    int32_t blockcount;
    uint8_t sector_buffer[IDE_MAX_SECTORS * HDD_SECTOR_SIZE];
    int32_t do_initial_read;
    int32_t sector_pos;
    int32_t sector_valid; // sectors of sector_buffer that came from the image
    int32_t read_fault;   // the error for the first sector beyond sector_valid
    hdd_file_t hdd_file;
    atapi_bridge_t *bridge; // null without a packet device
    // 1F2h holds a value of its own (the host's, or the signature after a reset) until the unit's
    // next command; else a packet unit shows its interrupt reason there.
    int32_t secount_latched;
};

extern ide_t ide_drives[IDE_NUM];
extern int cur_ide[2];
extern timer_entry_t ide_timer[2];

// Bus-master hooks (null until a chipset installs them).
typedef int (*ide_bus_master_data_t)(int channel, uint8_t *data, int size, void *p);
typedef void (*ide_bus_master_irq_t)(int channel, void *p);
extern ide_bus_master_data_t ide_bus_master_read_data;  // drive buffer -> guest memory
extern ide_bus_master_data_t ide_bus_master_write_data; // guest memory -> drive buffer
extern ide_bus_master_irq_t ide_bus_master_set_irq;
extern void *ide_bus_master_p;
void ide_set_bus_master(ide_bus_master_data_t read_data, ide_bus_master_data_t write_data,
                        ide_bus_master_irq_t set_irq, void *p);

// A drive the board's firmware knows by name: IDENTIFY reports that name instead of the
// emulator's own for an image of exactly this geometry.
struct ide_named_drive_t {
    const char *model;
    int tracks, hpc, spt;
};
// The board build hands over its firmware's drives (the table outlives the machine); the machine
// build clears them before each board build. Null or a count of 0: none.
void ide_set_named_drives(const ide_named_drive_t *drives, size_t count);

// Port handlers.
uint8_t ide_read_pri(uint16_t port, void *p);
uint8_t ide_read_sec(uint16_t port, void *p);
uint16_t ide_read_pri_w(uint16_t port, void *p);
uint16_t ide_read_sec_w(uint16_t port, void *p);
uint32_t ide_read_pri_l(uint16_t port, void *p);
uint32_t ide_read_sec_l(uint16_t port, void *p);
void ide_write_pri(uint16_t port, uint8_t val, void *p);
void ide_write_sec(uint16_t port, uint8_t val, void *p);
void ide_write_pri_w(uint16_t port, uint16_t val, void *p);
void ide_write_sec_w(uint16_t port, uint16_t val, void *p);
void ide_write_pri_l(uint16_t port, uint32_t val, void *p);
void ide_write_sec_l(uint16_t port, uint32_t val, void *p);

uint8_t readide(int channel, uint16_t port);
void writeide(int channel, uint16_t port, uint8_t val);
uint16_t readidew(int channel);
void writeidew(int channel, uint16_t val);
uint32_t readidel(int channel);
void writeidel(int channel, uint32_t val);
void callbackide(int channel);

void *ide_init(const device_t *info);
void ide_close(void *p);
extern const device_t ide_device;

// Resets the four IDE drives; when the chosen controller is IDE, reopens their images and
// attaches the ATAPI drives.
void resetide();
// Answers whether the chosen hard-disk controller is IDE; the controller list installs it
// (null: none is).
extern int (*ide_controller_chosen)();
void ide_pri_enable();
void ide_pri_disable();
void ide_sec_enable();
void ide_sec_disable();
// Soft reset of both channels (a chipset's reset-control register).
void ide_reset_devices();

void ide_irq_raise(ide_t *ide);
void ide_irq_update(ide_t *ide);
void ide_set_signature(ide_t *ide);
// An ATA string field of len bytes: first character of each pair in the high byte of a word.
void ide_padstr(char *str, const char *src, int len);
uint8_t getstat(ide_t *ide);

struct ss_keep_t;
// The drive records (IDE_NUM records of *size bytes), their keep list and the current-drive
// pair (8 bytes) as the extra block.
void *ide_state(size_t *size, int *count, ss_keep_t **keep, void **cur);
