#pragma once
// The SCSI bus: one initiator and eight target slots, a phase machine driven entirely by the
// initiator's updates and reads, and the operation table every target type implements.
//
// Targets: a target type is a constant scsi_device_t. scsi_bus_init fills ids 0-6 of a host
// adapter's bus (scsi_cd at cdrom_channel, scsi_zip at zip_channel, scsi_hd elsewhere); an
// ATAPI unit's bus holds one packet target in slot 0 (scsi_bus_atapi_init).
//
// Initiators: select with scsi_bus_update (SEL + the target's data bit), release SEL, then
// poll scsi_bus_read until REQ and acknowledge each byte with one update carrying ACK and one
// without. Every scsi_bus_read is one tick of the bus: REQ and phase changes appear a fixed
// number of reads after the event that caused them.
#include <cstdint>

// The bus signal word (initiator side given to scsi_bus_update, target side returned by
// scsi_bus_read). The low byte has the layout of the 5380's current bus status register.
#define SCSI_DBP 0x01u
#define SCSI_SEL 0x02u
#define SCSI_IO 0x04u
#define SCSI_CD 0x08u
#define SCSI_MSG 0x10u
#define SCSI_REQ 0x20u
#define SCSI_BSY 0x40u
#define SCSI_ACK 0x200u
#define SCSI_ARB 0x8000u
#define SCSI_BUS_FREE 0x80000000u // only in new_state
#define SCSI_DATA_MASK 0x00FF0000u
#define SCSI_SET_DATA(v) ((uint32_t)(uint8_t)(v) << 16)
#define SCSI_GET_DATA(s) ((uint8_t)((s) >> 16))

// Phases: the I/O, C/D and MSG bits of a signal word. A target's command answers one of
// DATA_OUT, DATA_IN or STATUS, or COMMAND when it is not ready and will kick the bus.
#define SCSI_PHASE_MASK 0x1Cu
#define SCSI_PHASE_DATA_OUT 0x00u
#define SCSI_PHASE_DATA_IN 0x04u
#define SCSI_PHASE_COMMAND 0x08u
#define SCSI_PHASE_STATUS 0x0Cu
#define SCSI_PHASE_MESSAGE_IN 0x1Cu

// Bus states (scsi_bus_t::state).
#define SCSI_BUS_STATE_IDLE 0
#define SCSI_BUS_STATE_COMMAND 1
#define SCSI_BUS_STATE_COMMAND_WAIT 2
#define SCSI_BUS_STATE_DATA_IN 3
#define SCSI_BUS_STATE_DATA_OUT 4
#define SCSI_BUS_STATE_STATUS 5
#define SCSI_BUS_STATE_MESSAGE_IN 6
#define SCSI_BUS_STATE_SELECTED 7

// Status bytes.
#define SCSI_STATUS_OK 0x00
#define SCSI_STATUS_CHECK_CONDITION 0x02

// Sense keys and the additional sense codes the targets use.
#define SCSI_SENSE_NONE 0x00
#define SCSI_SENSE_NOT_READY 0x02
#define SCSI_SENSE_MEDIUM_ERROR 0x03
#define SCSI_SENSE_HARDWARE_ERROR 0x04
#define SCSI_SENSE_ILLEGAL_REQUEST 0x05
#define SCSI_SENSE_UNIT_ATTENTION 0x06
#define SCSI_SENSE_DATA_PROTECT 0x07

#define SCSI_ASC_WRITE_ERROR 0x0C
#define SCSI_ASC_UNRECOVERED_READ_ERROR 0x11
#define SCSI_ASC_INVALID_COMMAND 0x20
#define SCSI_ASC_LBA_OUT_OF_RANGE 0x21
#define SCSI_ASC_INVALID_FIELD_IN_CDB 0x24
#define SCSI_ASC_LUN_NOT_SUPPORTED 0x25
#define SCSI_ASC_WRITE_PROTECTED 0x27
#define SCSI_ASC_MEDIUM_NOT_PRESENT 0x3A

#define SCSI_BUS_SLOTS 8
#define SCSI_CDB_MAX 20

struct scsi_bus_t;
struct atapi_bridge_t;

// The operations of one target type; "dev" is the instance its init returned.
struct scsi_device_t {
    void *(*init)(scsi_bus_t *bus, int id);                             // null: no target at id
    void *(*atapi_init)(scsi_bus_t *bus, int id, atapi_bridge_t *ide); // null: no device
    void (*close)(void *dev);
    void (*reset)(void *dev); // may be null
    void (*start_command)(void *dev);
    int (*command)(uint8_t *cdb, void *dev); // answers a phase word (see SCSI_PHASE_*)
    uint8_t (*get_status)(void *dev);
    uint8_t (*get_sense_key)(void *dev);
    int (*get_bytes_required)(void *dev); // data-out bytes still expected
    void (*atapi_identify)(uint16_t *buffer, void *dev);                // may be null
    int (*atapi_set_feature)(uint8_t feature, uint8_t value, void *dev); // may be null
    uint8_t (*read)(void *dev);
    void (*write)(uint8_t val, void *dev);
    int (*read_complete)(void *dev);
    int (*write_complete)(void *dev);
};

struct scsi_bus_t {
    int32_t state;
    int32_t new_state;  // the phase word the next phase change applies; SCSI_BUS_FREE for bus free
    int32_t clear_req;  // reads until the phase bits of new_state and REQ are applied
    uint32_t bus_in;    // the initiator's last signals (for the rising edge of ACK)
    uint32_t bus_out;   // the target side's signals
    int32_t dev_id;     // selected slot, -1 none
    int32_t command_pos;
    uint8_t command[SCSI_CDB_MAX];
    const scsi_device_t *devices[SCSI_BUS_SLOTS];
    void *device_data[SCSI_BUS_SLOTS];
    int32_t change_state_delay; // reads until the next phase change
    int32_t new_req_delay;      // reads until a delayed REQ
    int32_t is_atapi;           // commands are always 12 bytes
};

// Command length by group (operation code bits 5-7).
extern const int32_t cmd_len[8];

// The three target types.
extern const scsi_device_t scsi_cd;
extern const scsi_device_t scsi_zip;
extern const scsi_device_t scsi_hd;

// Fills ids 0-6 of a host adapter's bus; id 7 is the host's. The rest of the record must be
// zero (adapters zero their records).
void scsi_bus_init(scsi_bus_t *bus);
// One packet target in slot 0 of an ATAPI unit's bus.
void scsi_bus_atapi_init(scsi_bus_t *bus, const scsi_device_t *type, int id, atapi_bridge_t *ide);
// Presents the initiator's signals; returns them OR the target side.
uint32_t scsi_bus_update(scsi_bus_t *bus, uint32_t signals);
// One tick of the bus; returns the target side's signals.
uint32_t scsi_bus_read(scsi_bus_t *bus);
// 1 when the phase bits of signals equal the bus's.
int scsi_bus_match(scsi_bus_t *bus, uint32_t signals);
// A target whose wait has ended: continue the command (or a pending selection).
void scsi_bus_kick(scsi_bus_t *bus);
void scsi_bus_reset(scsi_bus_t *bus);
void scsi_bus_close(scsi_bus_t *bus);

// The selected target's type and instance, null when none (for initiators asking
// get_bytes_required, get_status or get_sense_key).
const scsi_device_t *scsi_bus_selected_device(const scsi_bus_t *bus);
void *scsi_bus_selected_data(const scsi_bus_t *bus);
