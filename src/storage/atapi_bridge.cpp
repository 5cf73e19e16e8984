// The ATAPI packet bridge: the initiator of an ATAPI unit's private SCSI bus, stepped by the
// IDE channel's timer.
#include "storage/atapi_bridge.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "core/timer.h"
#include "storage/ide.h"
#include "storage/scsi_cdrom.h"
#include "storage/zip.h"

namespace {

// Carries an IDE host's packet commands to a target on a private SCSI bus, one state per timer
// step. atapi_command_start selects the target, the host writes the packet through
// atapi_data_write, and atapi_process_packet takes over: step_next_phase follows the phases the
// target asks for, through data, status and message, until step_end_phase sees the bus free and
// interrupts the host. Data passes through the staging buffer b->data, which the host fills or
// empties by port or by bus mastering. Steps rearm the channel timer themselves, except where the
// host must act or the command is over.
constexpr uint32_t BS_REQ = 0x20, BS_CD = 0x08, BS_IO = 0x04;
// A step reads the bus up to this many times in search of a signal. Silence before the packet is
// sent is a fault; the next-phase, status and message steps keep their state and run again.
constexpr int POLL_READS = 20;
// Bytes the bridge moves in one data-out step before it lets the channel timer run again.
constexpr int WRITE_DATA_IDLE_READS = 20;

uint32_t phase_of(uint32_t s) { return s & SCSI_PHASE_MASK; }

// One handshake: ACK goes up with the byte on the bus and down with the byte still there. Callers
// that read take their byte from the bus value first and pass 0 here.
void ack_pulse(atapi_bridge_t *b, uint8_t byte)
{
    scsi_bus_update(&b->bus, SCSI_SET_DATA(byte) | SCSI_ACK);
    scsi_bus_update(&b->bus, SCSI_SET_DATA(byte));
}

// Replaces the whole status except bit 0, the error bit: 0x48 over 0x81 gives 0x49.
void set_status(atapi_bridge_t *b, uint8_t x) { *b->atastat = uint8_t((*b->atastat & 0x01) | x); }

void next_step(atapi_bridge_t *b, uint64_t usec) { timer_set_delay_enable(&ide_timer[b->board & 1], TIMER_USEC * usec); }

// A broken invariant between the bridge, the bus and the target: the machine stops.
void protocol_fault(atapi_bridge_t *b, const char *msg)
{
    // The state goes idle first, and the steps return right after this call, so a faulted step
    // arms no timer.
    b->state = ATAPI_STATE_IDLE;
    fatal("%s", msg);
}

const scsi_device_t *target(const atapi_bridge_t *b) { return b->bus.devices[0]; }
void *target_data(const atapi_bridge_t *b) { return b->bus.device_data[0]; }

// Begins the bus half of a data-out block by rewinding the read position. data_write_pos must hold
// the number of staged bytes, as step_write_data stops there.
void enter_write_data(atapi_bridge_t *b)
{
    b->data_read_pos = 0;
    b->bus_state = 0;
    b->state = ATAPI_STATE_WRITE_DATA;
}

void step_send_command(atapi_bridge_t *b)
{
    uint32_t s = 0;
    int i;
    for (i = 0; i < POLL_READS; i++) {
        s = scsi_bus_read(&b->bus);
        if (!(s & SCSI_BSY))
            return protocol_fault(b, "SEND_COMMAND - dropped BSY\n");
        if (phase_of(s) != SCSI_PHASE_COMMAND)
            return protocol_fault(b, "SEND_COMMAND - bus phase incorrect\n");
        if (s & SCSI_REQ)
            break;
    }
    if (i == POLL_READS)
        return protocol_fault(b, "SEND_COMMAND timed out\n");

    // The whole packet crosses in this step; bytes after the twelfth are padding.
    int sent = 0;
    // The target decides how many bytes cross: one that asks for 10 gets 10, and the rest of the
    // packet stays unsent. The inner loop waits while the masked lines read 0x08, and 0x28 lets a
    // byte through. Any other value, or 20 fruitless reads, ends the sending without a fault and
    // leaves the new phase to step_next_phase. The guard bounds a target that never stops asking.
    for (int guard = 0; guard < 4 * ATAPI_PACKET_SIZE; guard++) {
        int waits = 0;
        while ((s & 0x3C) == 0x08 && waits < POLL_READS) {
            if (!(s & SCSI_BSY))
                return protocol_fault(b, "SEND_COMMAND - dropped BSY\n");
            s = scsi_bus_read(&b->bus);
            waits++;
        }
        if (waits >= POLL_READS || (s & 0x3C) != 0x28)
            break;
        if (!(s & SCSI_BSY))
            return protocol_fault(b, "SEND_COMMAND - dropped BSY\n");
        ack_pulse(b, sent < ATAPI_PACKET_SIZE ? b->command[sent] : 0);
        sent++;
        s = scsi_bus_read(&b->bus);
    }
    b->state = ATAPI_STATE_NEXT_PHASE;
    next_step(b, 600);
}

// Waits for REQ and picks the next state from the phase that comes with it. Without REQ in 20
// reads the state stays as it is, and the same step runs again after 600 microseconds.
void step_next_phase(atapi_bridge_t *b)
{
    uint32_t s = 0;
    bool req = false;
    for (int i = 0; i < POLL_READS; i++) {
        s = scsi_bus_read(&b->bus);
        if (!(s & SCSI_BSY))
            return protocol_fault(b, "NEXT_PHASE - dropped BSY waiting\n");
        if (s & SCSI_REQ) {
            req = true;
            break;
        }
    }
    if (req) {
        switch (phase_of(s)) {
        case SCSI_PHASE_DATA_OUT: {
            int expected = target(b)->get_bytes_required(target_data(b));
            if (expected < 0)
                expected = 0;
            if (b->use_dma) {
                // A bus-master block never outgrows the staging buffer; the rest follows as
                // further data-out blocks.
                if (expected > ATAPI_DATA_SIZE)
                    expected = ATAPI_DATA_SIZE;
                // Until enter_write_data rewinds it, data_read_pos holds the size of the block,
                // not a position. step_write_dma needs it for its retries, and atapi_data_write as
                // the count the host must supply.
                b->data_read_pos = expected;
                b->data_write_pos = 0;
                // A zero return means the block has been fetched and can go on to the target. A
                // nonzero return, or no bus master hooked in, leaves it to step_write_dma to ask
                // again.
                if (ide_bus_master_write_data &&
                    !ide_bus_master_write_data(b->board, b->data, expected, ide_bus_master_p)) {
                    enter_write_data(b);
                    b->data_write_pos = expected;
                } else {
                    b->state = ATAPI_STATE_WRITE_DMA;
                }
            } else {
                // If the target wants 4,096 bytes and the limit is 2,048, the host is asked for
                // 2,048. A target that then stays in data-out brings this case round again for the
                // next block.
                if (expected > b->max_transfer_len)
                    expected = b->max_transfer_len;
                b->data_read_pos = expected;
                b->data_write_pos = 0;
                b->state = ATAPI_STATE_HOST_WRITE;
                *b->cylinder = expected;
                set_status(b, 0x48);
                b->bus_state = BS_REQ;
                ide_irq_raise(b->ide);
            }
            break;
        }
        case SCSI_PHASE_DATA_IN:
            b->state = ATAPI_STATE_READ_DATA;
            b->data_read_pos = b->data_write_pos = 0;
            break;
        case SCSI_PHASE_STATUS: b->state = ATAPI_STATE_READ_STATUS; break;
        case SCSI_PHASE_MESSAGE_IN: b->state = ATAPI_STATE_READ_MESSAGE; break;
        default:
            b->state = ATAPI_STATE_IDLE;
            fatal("NEXT_PHASE - bus state changed %x\n", s);
            return;
        }
    }
    // This arms the timer after a host-write request too, but atapi_process_packet does nothing in
    // that state; the host's last word arms it anew.
    next_step(b, 600);
}

void step_read_status(atapi_bridge_t *b)
{
    for (int i = 0; i < POLL_READS; i++) {
        uint32_t s = scsi_bus_read(&b->bus);
        if (!(s & SCSI_BSY))
            return protocol_fault(b, "READ_STATUS - dropped BSY waiting\n");
        if (phase_of(s) != SCSI_PHASE_STATUS)
            return protocol_fault(b, "READ_STATUS - changed phase\n");
        if (s & SCSI_REQ) {
            // The status byte is acknowledged unread, because step_end_phase asks the target for
            // the outcome directly.
            ack_pulse(b, 0);
            b->state = ATAPI_STATE_NEXT_PHASE;
            break;
        }
    }
    next_step(b, 600);
}

void step_read_message(atapi_bridge_t *b)
{
    for (int i = 0; i < POLL_READS; i++) {
        uint32_t s = scsi_bus_read(&b->bus);
        if (!(s & SCSI_BSY))
            return protocol_fault(b, "READ_MESSAGE - dropped BSY waiting\n");
        if (phase_of(s) != SCSI_PHASE_MESSAGE_IN) {
            b->state = ATAPI_STATE_NEXT_PHASE;
            break;
        }
        if (s & SCSI_REQ) {
            uint8_t msg = SCSI_GET_DATA(s);
            ack_pulse(b, 0);
            // Message 0 is the SCSI command complete, after which the target is expected to
            // release the bus. Any other message stops the machine.
            if (msg) {
                b->state = ATAPI_STATE_IDLE;
                fatal("READ_MESSAGE - unknown message %02x\n", msg);
                return;
            }
            b->state = ATAPI_STATE_END_PHASE;
            break;
        }
    }
    next_step(b, 600);
}

void step_end_phase(atapi_bridge_t *b)
{
    bool free_bus = false;
    for (int i = 0; i < POLL_READS; i++) {
        uint32_t s = scsi_bus_read(&b->bus);
        if (!(s & SCSI_BSY)) {
            free_bus = true;
            break;
        }
        // After the final message there is nothing left to transfer, so REQ is a fault here. BSY
        // merely held longer leads to another look after 600 microseconds.
        if (s & SCSI_REQ)
            return protocol_fault(b, "END_PHASE - unexpected REQ\n");
    }
    if (!free_bus) {
        next_step(b, 600);
        return;
    }
    b->state = ATAPI_STATE_IDLE;
    *b->atastat = 0x40;
    // The two bits read as 3 in atapi_read_iir, the ATAPI reason for a completed command. With
    // BS_REQ off, no data is requested.
    b->bus_state = BS_CD | BS_IO;
    const scsi_device_t *t = target(b);
    void *dev = target_data(b);
    if (t && dev && t->get_status(dev)) {
        // The sense key fills the upper half of the error register: illegal request, key 5, gives
        // 0x54, and unit attention, key 6, gives 0x6C.
        uint8_t key = t->get_sense_key(dev);
        *b->error = uint8_t((key << 4) | 0x04 | (key == SCSI_SENSE_UNIT_ATTENTION ? 0x08 : 0));
        *b->atastat |= 0x01;
    }
    ide_irq_raise(b->ide);
}

void step_read_data(atapi_bridge_t *b)
{
    bool more = true;
    // Gathers bytes until the limit is reached, the buffer is full or the target pauses. Only a
    // received byte sets more, so a changed phase or 20 reads without REQ ends the block short.
    // With a limit of 2,048 and a buffer at least that large, a steady 5,000-byte answer crosses
    // as 2,048, 2,048 and 904.
    while (more && b->data_write_pos < b->max_transfer_len && b->data_write_pos < ATAPI_DATA_SIZE) {
        more = false;
        for (int i = 0; i < POLL_READS; i++) {
            uint32_t s = scsi_bus_read(&b->bus);
            if (!(s & SCSI_BSY))
                return protocol_fault(b, "READ_DATA - dropped BSY waiting\n");
            if (phase_of(s) != SCSI_PHASE_DATA_IN)
                break;
            if (s & SCSI_REQ) {
                b->data[b->data_write_pos++] = SCSI_GET_DATA(s);
                ack_pulse(b, 0);
                more = true;
                break;
            }
        }
    }
    if (b->use_dma) {
        // A zero return means the bus master has taken the block; otherwise it stays in the buffer
        // for step_read_dma.
        if (ide_bus_master_read_data &&
            !ide_bus_master_read_data(b->board, b->data, b->data_write_pos, ide_bus_master_p))
            b->state = ATAPI_STATE_NEXT_PHASE;
        else
            b->state = ATAPI_STATE_READ_DMA;
        next_step(b, 100);
        return;
    }
    b->state = ATAPI_STATE_HOST_READ;
    set_status(b, 0x48);
    *b->cylinder = b->data_write_pos;
    // Only the host can move things on from here. No timer is armed until atapi_data_read hands
    // out the last byte.
    b->bus_state = BS_REQ | BS_IO;
    ide_irq_raise(b->ide);
}

void step_write_data(atapi_bridge_t *b)
{
    // A bus-master request for zero bytes arrives here empty and must not send the first byte of
    // the buffer.
    if (b->data_write_pos <= 0) {
        b->state = ATAPI_STATE_NEXT_PHASE;
        next_step(b, 100);
        return;
    }
    // The bus raises REQ within a few reads of each byte; a target that stays silent longer
    // is polled again on the next step.
    int idle = 0;
    while (idle < WRITE_DATA_IDLE_READS) {
        uint32_t s = scsi_bus_read(&b->bus);
        if (!(s & SCSI_BSY))
            return protocol_fault(b, "WRITE_DATA - dropped BSY waiting\n");
        if (phase_of(s) != SCSI_PHASE_DATA_OUT) {
            b->state = ATAPI_STATE_NEXT_PHASE;
            break;
        }
        if (!(s & SCSI_REQ)) {
            idle++;
            continue;
        }
        idle = 0;
        // data_read_pos outlives the step, so a transfer interrupted by a slow target resumes at
        // the next byte. If the target changes phase early, the staged bytes left over are
        // abandoned.
        ack_pulse(b, b->data[b->data_read_pos++]);
        if (b->data_read_pos >= b->data_write_pos) {
            b->state = ATAPI_STATE_NEXT_PHASE;
            break;
        }
    }
    next_step(b, 100);
}

// Offers the same block again every 100 microseconds until the bus master takes it. The target's
// bus is left alone meanwhile, so no further data can overwrite the buffer.
void step_read_dma(atapi_bridge_t *b)
{
    if (ide_bus_master_read_data && !ide_bus_master_read_data(b->board, b->data, b->data_write_pos, ide_bus_master_p)) {
        b->state = ATAPI_STATE_NEXT_PHASE;
        next_step(b, 600);
    } else {
        next_step(b, 100);
    }
}

void step_write_dma(atapi_bridge_t *b)
{
    // Copied first, as enter_write_data zeroes data_read_pos, which has held the block size since
    // step_next_phase.
    int expected = b->data_read_pos;
    if (ide_bus_master_write_data && !ide_bus_master_write_data(b->board, b->data, expected, ide_bus_master_p)) {
        enter_write_data(b);
        b->data_write_pos = expected;
        next_step(b, 600);
    } else {
        next_step(b, 100);
    }
}

} // namespace

// BSY must answer the selection and hold once the lines are released, and the target must ask for
// a command within 20 reads. Only then does the state become COMMAND; a failure leaves it idle. No
// timer is armed here, so the caller must arrange the atapi_process_packet call that sets the
// transfer limit and requests the packet.
void atapi_command_start(atapi_bridge_t *b, uint8_t features)
{
    b->use_dma = features & 1;
    b->bus_state = 0;
    // A packet written while another command runs replaces it.
    if (b->state != ATAPI_STATE_IDLE || b->bus.state != SCSI_BUS_STATE_IDLE) {
        pclog_limited("ATAPI: packet command while another is in progress (state %i); the old one is dropped\n",
                      b->state);
        scsi_bus_reset(&b->bus);
    }
    b->state = ATAPI_STATE_IDLE;

    scsi_bus_update(&b->bus, 0x10002);
    if (!(scsi_bus_read(&b->bus) & SCSI_BSY)) {
        fatal("STATE_SCSI_SELECT failed to select target\n");
        return;
    }
    scsi_bus_update(&b->bus, 0);
    if (!(scsi_bus_read(&b->bus) & SCSI_BSY)) {
        fatal("STATE_SCSI_SELECT failed to select target 2\n");
        return;
    }
    bool requested = false;
    for (int i = 0; i < POLL_READS; i++)
        if ((scsi_bus_read(&b->bus) & 0x7C) == 0x68) {
            requested = true;
            break;
        }
    if (!requested) {
        fatal("Device failed to request command\n");
        return;
    }
    b->command_pos = 0;
    b->state = ATAPI_STATE_COMMAND;
}

void atapi_process_packet(atapi_bridge_t *b)
{
    switch (b->state) {
    case ATAPI_STATE_COMMAND: {
        set_status(b, 0x40);
        // The host leaves its byte limit per block in the cylinder register. It is rounded down to
        // an even number, as data moves in words: 0x0801 becomes 0x0800, while 0 and 1 become
        // 0xFFFE, the largest even limit.
        int limit = *b->cylinder & 0xFFFE;
        b->max_transfer_len = limit ? limit : 0xFFFE;
        b->bus_state = BS_REQ | BS_CD;
        return;
    }
    case ATAPI_STATE_SEND_COMMAND: step_send_command(b); return;
    case ATAPI_STATE_NEXT_PHASE: step_next_phase(b); return;
    case ATAPI_STATE_READ_STATUS: step_read_status(b); return;
    case ATAPI_STATE_READ_MESSAGE: step_read_message(b); return;
    case ATAPI_STATE_END_PHASE: step_end_phase(b); return;
    case ATAPI_STATE_READ_DATA: step_read_data(b); return;
    case ATAPI_STATE_WRITE_DATA: step_write_data(b); return;
    case ATAPI_STATE_READ_DMA: step_read_dma(b); return;
    case ATAPI_STATE_WRITE_DMA: step_write_dma(b); return;
    default: return; // idle, or waiting for the host
    }
}

void atapi_data_write(atapi_bridge_t *b, uint16_t val)
{
    switch (b->state) {
    case ATAPI_STATE_COMMAND:
        // The low byte goes first, so six words fill the 12-byte packet. The sixth starts
        // step_send_command 600 microseconds later.
        for (uint8_t byte : {uint8_t(val), uint8_t(val >> 8)})
            if (b->command_pos < ATAPI_PACKET_SIZE)
                b->command[b->command_pos++] = byte;
        if (b->command_pos >= ATAPI_PACKET_SIZE) {
            b->state = ATAPI_STATE_SEND_COMMAND;
            set_status(b, 0x80);
            next_step(b, 600);
        }
        return;
    case ATAPI_STATE_HOST_WRITE:
        // With an odd count such as 13, the seventh word supplies one byte and its high byte is
        // dropped.
        for (uint8_t byte : {uint8_t(val), uint8_t(val >> 8)})
            if (b->data_write_pos < b->data_read_pos && b->data_write_pos < ATAPI_DATA_SIZE)
                b->data[b->data_write_pos++] = byte;
        if (b->data_write_pos >= b->data_read_pos) {
            int staged = b->data_write_pos;
            enter_write_data(b);
            b->data_write_pos = staged;
            set_status(b, 0x80);
            next_step(b, 600);
        }
        return;
    default: return;
    }
}

uint16_t atapi_data_read(atapi_bridge_t *b)
{
    if (b->state != ATAPI_STATE_HOST_READ || b->data_read_pos >= b->data_write_pos)
        return 0xFFFF;
    // The low byte comes first, and an odd count leaves the last high byte 0: the bytes 11, 22 and
    // 33 hex read as 0x2211 and 0x0033.
    uint16_t v = b->data[b->data_read_pos++];
    if (b->data_read_pos < b->data_write_pos)
        v |= uint16_t(b->data[b->data_read_pos++] << 8);
    // Taking the last byte withdraws the data request and returns to step_next_phase, where the
    // target may offer another block or its status.
    if (b->data_read_pos >= b->data_write_pos) {
        b->state = ATAPI_STATE_NEXT_PHASE;
        set_status(b, 0x80);
        b->bus_state = 0;
        next_step(b, 600);
    }
    return v;
}

// Gives the ATAPI interrupt reason: 1 while the packet is awaited, 0 while the host writes data, 2
// while it reads data and 3 when the command is complete.
uint8_t atapi_read_iir(atapi_bridge_t *b)
{
    return uint8_t(((b->bus_state & BS_CD) ? 1 : 0) | ((b->bus_state & BS_IO) ? 2 : 0));
}

int atapi_read_drq(atapi_bridge_t *b) { return (b->bus_state & BS_REQ) ? 1 : 0; }

// Rounds the block limit down to whole units: 65,534 with a granularity of 2,048 becomes 63,488,
// or 31 units. A limit no larger than one unit stays as it is. The COMMAND step sets the limit
// afresh, so a call made before it has no effect.
void atapi_set_transfer_granularity(atapi_bridge_t *b, int granularity)
{
    if (b && granularity > 0 && b->max_transfer_len > granularity)
        b->max_transfer_len -= b->max_transfer_len % granularity;
}

// A timer step still pending finds the idle state and does nothing. The target and the drive's
// register pointers stay attached.
void atapi_reset(atapi_bridge_t *b)
{
    pclog("atapi_reset\n");
    b->command_pos = 0;
    b->state = ATAPI_STATE_IDLE;
    b->data_read_pos = 0;
    b->data_write_pos = 0;
    scsi_bus_reset(&b->bus);
}

atapi_bridge_t *atapi_bridge_attach(ide_t *ide, int unit, int is_zip)
{
    atapi_bridge_t *b = ide->bridge;
    if (b) {
        scsi_bus_close(&b->bus); // the old target goes before its successor claims the drive
    } else {
        b = static_cast<atapi_bridge_t *>(calloc(1, sizeof(atapi_bridge_t)));
        if (!b) {
            pclog("ATAPI: no memory for the packet bridge of unit %i\n", unit);
            return nullptr;
        }
    }
    memset(b, 0, sizeof(*b));
    b->ide = ide;
    b->board = ide->board;
    // These point into the drive's own registers, so the steps change directly what the host
    // reads. The drive must therefore outlive the bridge.
    b->atastat = &ide->atastat;
    b->error = &ide->error;
    b->cylinder = &ide->cylinder;
    scsi_bus_atapi_init(&b->bus, is_zip ? &scsi_zip : &scsi_cd, unit, b);
    if (!b->bus.device_data[0]) {
        pclog("ATAPI: the %s drive of unit %i could not be created\n", is_zip ? "ZIP" : "CD-ROM", unit);
        // On a reattach ide->bridge still points to this memory, so it is cleared along with the
        // free. On success a new bridge is only returned, not stored there; that is left to the
        // caller.
        free(b);
        ide->bridge = nullptr;
        return nullptr;
    }
    return b;
}

void atapi_bridge_close(atapi_bridge_t *b)
{
    if (!b)
        return;
    scsi_bus_close(&b->bus);
    free(b);
}

void atapi_bridge_identify(atapi_bridge_t *b, uint16_t *buffer)
{
    const scsi_device_t *t = target(b);
    // Cleared first, so a target without an identify hook yields 256 zero words.
    memset(buffer, 0, 256 * sizeof(uint16_t));
    if (t && t->atapi_identify && target_data(b))
        t->atapi_identify(buffer, target_data(b));
}

int atapi_bridge_set_feature(atapi_bridge_t *b, uint8_t feature, uint8_t value)
{
    const scsi_device_t *t = target(b);
    // A missing target or hook gives 0, which the caller cannot tell from a 0 returned by the hook
    // itself.
    if (t && t->atapi_set_feature && target_data(b))
        return t->atapi_set_feature(feature, value, target_data(b));
    return 0;
}

