#pragma once
// The ATAPI packet bridge: an IDE unit whose drive is a SCSI target (the CD-ROM or the ZIP
// drive) on a private bus. The bridge is that bus's initiator: it takes the 12-byte packet
// from the data port, hands it to the target, moves the data between the bus and the data
// port (in blocks no larger than the guest's byte-count limit) or the bus master, and ends
// the command with an interrupt, a CHECK CONDITION becoming the ATAPI error register.
// Every step runs on the IDE channel's completion timer.
#include <cstddef>
#include <cstdint>

#include "storage/scsi.h"

struct ide_t;

// Bridge states.
#define ATAPI_STATE_IDLE 0
#define ATAPI_STATE_COMMAND 1       // target selected; the packet is wanted from the host
#define ATAPI_STATE_SEND_COMMAND 2  // the packet goes to the target
#define ATAPI_STATE_NEXT_PHASE 3    // waiting for the target's next phase
#define ATAPI_STATE_READ_STATUS 4
#define ATAPI_STATE_READ_MESSAGE 5
#define ATAPI_STATE_END_PHASE 6     // waiting for bus free, then completing
#define ATAPI_STATE_READ_DATA 7     // gathering data-in bytes from the target
#define ATAPI_STATE_HOST_READ 8     // the host reads the gathered block
#define ATAPI_STATE_WRITE_DATA 9    // the staged bytes go to the target
#define ATAPI_STATE_HOST_WRITE 10   // the host writes a block
#define ATAPI_STATE_READ_DMA 11     // the bus master is to take the gathered block
#define ATAPI_STATE_WRITE_DMA 12    // the bus master is to fill the block

#define ATAPI_PACKET_SIZE 12
#define ATAPI_DATA_SIZE 65536

// One per ATAPI unit; a pointer to the bridge is also a pointer to its bus.
struct atapi_bridge_t {
    scsi_bus_t bus;
    uint8_t command[ATAPI_PACKET_SIZE];
    int32_t command_pos;      // packet bytes received
    int32_t state;            // ATAPI_STATE_*
    int32_t max_transfer_len; // byte-count limit of one data block
    uint8_t data[ATAPI_DATA_SIZE];
    int32_t data_read_pos;  // next byte taken out of data; while the host writes, the bytes expected
    int32_t data_write_pos; // next byte put into data: the bytes staged
    int32_t bus_state;      // 20h request (DRQ), 08h C/D, 04h I/O
    ide_t *ide;
    int32_t board; // the unit's channel
    uint8_t *atastat;
    uint8_t *error;
    int32_t *cylinder;
    int32_t use_dma; // the data phase goes through the bus master
};
static_assert(offsetof(atapi_bridge_t, bus) == 0, "the bridge begins with its bus");

void atapi_command_start(atapi_bridge_t *bridge, uint8_t features);
void atapi_process_packet(atapi_bridge_t *bridge);
void atapi_data_write(atapi_bridge_t *bridge, uint16_t val);
uint16_t atapi_data_read(atapi_bridge_t *bridge);
// Interrupt reason: bit 0 C/D, bit 1 I/O.
uint8_t atapi_read_iir(atapi_bridge_t *bridge);
int atapi_read_drq(atapi_bridge_t *bridge);
// Rounds the byte-count limit down to whole units of granularity when it is larger.
void atapi_set_transfer_granularity(atapi_bridge_t *bridge, int granularity);
void atapi_reset(atapi_bridge_t *bridge);

// Puts the CD-ROM (is_zip 0) or ZIP target behind unit `unit` of ide, reusing the unit's
// previous bridge; null when the target cannot be created.
atapi_bridge_t *atapi_bridge_attach(ide_t *ide, int unit, int is_zip);
// Closes the target and frees the bridge.
void atapi_bridge_close(atapi_bridge_t *bridge);
// IDENTIFY PACKET DEVICE data of the target (256 words, zeros without one) and its SET FEATURES.
void atapi_bridge_identify(atapi_bridge_t *bridge, uint16_t *buffer);
int atapi_bridge_set_feature(atapi_bridge_t *bridge, uint8_t feature, uint8_t value);

