// The SCSI bus phase machine: selection, command, data in or out, status, message in, bus free.
#include "storage/scsi.h"

#include <cstring>

#include "core/log.h"

// Models the target side of a SCSI bus for up to SCSI_BUS_SLOTS devices, called through their
// scsi_device_t functions. The host drives its signals in through scsi_bus_update, which reacts to
// selection and to rising ACK edges, and polls with scsi_bus_read, whose calls run down the delays
// that raise REQ and enter the next phase. The two meet in new_state and the countdowns: update
// sets them, read acts on them, so a host that stops reading stays in its phase. A target that
// needs time answers with the command phase and is asked again from the wait state.
const int32_t cmd_len[8] = {6, 10, 10, 6, 16, 12, 6, 6};

// The three signals that together name a phase. Data out has none of them set, so it looks the
// same as bus free under this mask.
#define SCSI_PHASE_BITS (SCSI_IO | SCSI_CD | SCSI_MSG)

// Guards each use of dev_id, which is -1 when a selection named no one. A slot counts only with
// both its type and its instance set.
static bool present(const scsi_bus_t *bus, int id)
{
    return id >= 0 && id < SCSI_BUS_SLOTS && bus->devices[id] && bus->device_data[id];
}

const scsi_device_t *scsi_bus_selected_device(const scsi_bus_t *bus)
{
    return present(bus, bus->dev_id) ? bus->devices[bus->dev_id] : nullptr;
}

void *scsi_bus_selected_data(const scsi_bus_t *bus)
{
    return present(bus, bus->dev_id) ? bus->device_data[bus->dev_id] : nullptr;
}

// The device goes into slot 0 whatever id it is given, and the slots are emptied without calling
// close on what they held. If its init fails, the bus is left with no target.
void scsi_bus_atapi_init(scsi_bus_t *bus, const scsi_device_t *type, int id, atapi_bridge_t *ide)
{
    for (int i = 0; i < SCSI_BUS_SLOTS; i++) {
        bus->devices[i] = nullptr;
        bus->device_data[i] = nullptr;
    }
    void *dev = type && type->atapi_init ? type->atapi_init(bus, id, ide) : nullptr;
    if (dev) {
        bus->devices[0] = type;
        bus->device_data[0] = dev;
    }
    bus->is_atapi = 1;
}

// A command answer that the bus can enter at once. An empty data-in phase (nothing to send)
// goes straight to status, and a data-out phase that expects nothing asks the target again,
// so neither hangs the bus.
static int settle_answer(scsi_bus_t *bus, int phase)
{
    const scsi_device_t *d = bus->devices[bus->dev_id];
    void *dev = bus->device_data[bus->dev_id];
    // The limit keeps a target that repeats the same empty data-out request from looping here
    // forever.
    for (int tries = 0; tries < 4; tries++) {
        if (phase == int(SCSI_PHASE_DATA_IN) && d->read_complete(dev))
            return SCSI_PHASE_STATUS;
        if (phase != int(SCSI_PHASE_DATA_OUT) || !d->write_complete(dev))
            return phase;
        phase = d->command(bus->command, dev);
    }
    // Still data out after four repeats: finish with status.
    return phase == int(SCSI_PHASE_DATA_OUT) ? int(SCSI_PHASE_STATUS) : phase;
}

// ATAPI packets are a fixed 12 bytes. Otherwise the top three bits of the opcode choose the
// length, so the first byte must already be stored: 28h is group 1 and takes 10 bytes, 12h is
// group 0 and takes 6.
static int command_length(const scsi_bus_t *bus)
{
    return bus->is_atapi ? 12 : cmd_len[(bus->command[0] >> 5) & 7];
}

// Serves the first request as well as the repeats after a wait or after data out. The caller must
// know that the target is present. A command-phase answer means the target is still busy and is
// passed on as it is.
static int call_command(scsi_bus_t *bus)
{
    const scsi_device_t *d = bus->devices[bus->dev_id];
    int phase = d->command(bus->command, bus->device_data[bus->dev_id]);
    if (phase == int(SCSI_PHASE_COMMAND))
        return phase;
    return settle_answer(bus, phase);
}

// Command wait: ask the target again; a final answer starts the phase change. Once it has
// answered, the target is not asked again while the change is pending (it would take the
// repeat for a new command).
static void command_wait_step(scsi_bus_t *bus)
{
    if (bus->change_state_delay)
        return;
    if (!present(bus, bus->dev_id)) {
        bus->state = SCSI_BUS_STATE_IDLE;
        bus->bus_out = 0;
        return;
    }
    int phase = call_command(bus);
    if (phase != int(SCSI_PHASE_COMMAND)) {
        bus->new_state = phase;
        // Both countdowns end on the same read, which raises REQ with the new phase bits and then
        // enters the phase.
        bus->change_state_delay = 4;
        bus->clear_req = 4;
    }
}

// SEL released (or a pending selection kicked): command phase, or idle without a target.
static void selection_done(scsi_bus_t *bus)
{
    if (present(bus, bus->dev_id)) {
        bus->state = SCSI_BUS_STATE_COMMAND;
        bus->command_pos = 0;
        bus->bus_out = SCSI_BSY | SCSI_REQ | SCSI_CD;
    } else {
        bus->state = SCSI_BUS_STATE_IDLE;
        bus->bus_out = 0;
    }
}

// Takes the host's signals and returns them combined with the target's, as on shared bus lines.
uint32_t scsi_bus_update(scsi_bus_t *bus, uint32_t s)
{
    // Only the rise of ACK counts, so a host that holds it over several calls transfers one byte.
    bool ack_edge = (s & SCSI_ACK) && !(bus->bus_in & SCSI_ACK);

    // Arbitration starts a new bus cycle, so an unfinished one is dropped.
    if (s & SCSI_ARB)
        bus->state = SCSI_BUS_STATE_IDLE;

    switch (bus->state) {
    case SCSI_BUS_STATE_IDLE:
        bus->clear_req = bus->change_state_delay = bus->new_req_delay = 0;
        if ((s & SCSI_SEL) && !(s & SCSI_BSY)) {
            uint8_t ids = SCSI_GET_DATA(s);
            int id = -1;
            // The data lines carry the initiator's own ID as well as the target's. The host is
            // usually 7, so the lowest of 0 to 6 wins and 7 is taken only when it stands alone:
            // 84h selects 2.
            for (int i = 0; i < 7; i++)
                if (ids & (1 << i)) {
                    id = i;
                    break;
                }
            if (id < 0 && (ids & 0x80))
                id = 7;
            bus->dev_id = id;
            // Without a target BSY stays low, which tells the host that no one answered.
            if (present(bus, id)) {
                bus->bus_out |= SCSI_BSY;
                bus->state = SCSI_BUS_STATE_SELECTED;
            }
        }
        break;

    case SCSI_BUS_STATE_SELECTED:
        // Waits until the host has let go of both signals before the command phase begins.
        if (!(s & SCSI_SEL) && !(s & SCSI_ACK))
            selection_done(bus);
        break;

    case SCSI_BUS_STATE_COMMAND:
        if (ack_edge && present(bus, bus->dev_id)) {
            // Bytes beyond the command (acknowledged while the phase change is pending) are dropped.
            if (bus->command_pos && bus->command_pos >= command_length(bus))
                break;
            bus->command[bus->command_pos++] = SCSI_GET_DATA(s);
            int len = command_length(bus);
            bus->clear_req = 3;
            // Keeps the present phase bits, so that the third read from now raises REQ again for
            // the next byte without changing phase. The last byte replaces this with the target's
            // answer.
            bus->new_state = int32_t(bus->bus_out & SCSI_PHASE_BITS);
            bus->bus_out &= ~SCSI_REQ;
            if (bus->command_pos == len) {
                const scsi_device_t *d = bus->devices[bus->dev_id];
                // Called once for each command, before the first request; later repeats go
                // straight to command.
                d->start_command(bus->device_data[bus->dev_id]);
                int phase = call_command(bus);
                if (phase == int(SCSI_PHASE_COMMAND)) {
                    bus->state = SCSI_BUS_STATE_COMMAND_WAIT;
                    // Cancels the pending REQ, or the host would be asked for another byte while
                    // the target works.
                    bus->clear_req = 0;
                } else {
                    bus->new_state = phase;
                    bus->change_state_delay = 4;
                }
            }
        }
        break;

    case SCSI_BUS_STATE_COMMAND_WAIT:
        command_wait_step(bus);
        break;

    case SCSI_BUS_STATE_DATA_IN:
        if (ack_edge && present(bus, bus->dev_id)) {
            const scsi_device_t *d = bus->devices[bus->dev_id];
            void *dev = bus->device_data[bus->dev_id];
            // This ACK was for the last byte, so the change to status starts here: the fourth read
            // enters it and the eighth raises REQ.
            if (d->read_complete(dev)) {
                bus->bus_out &= ~SCSI_REQ;
                bus->new_state = SCSI_PHASE_STATUS;
                bus->change_state_delay = 4;
                bus->new_req_delay = 8;
            } else {
                uint8_t v = d->read(dev);
                // Puts the next byte on the bus with REQ low; the host may take it once REQ
                // returns on the third read.
                bus->bus_out = (bus->bus_out & ~(SCSI_DATA_MASK | SCSI_REQ)) | SCSI_SET_DATA(v) | SCSI_DBP;
                bus->new_state = SCSI_PHASE_DATA_IN;
                bus->clear_req = 3;
            }
        }
        break;

    case SCSI_BUS_STATE_DATA_OUT:
        // Bytes acknowledged while the phase change is pending are not the target's.
        if (ack_edge && present(bus, bus->dev_id) && !bus->change_state_delay) {
            const scsi_device_t *d = bus->devices[bus->dev_id];
            void *dev = bus->device_data[bus->dev_id];
            d->write(SCSI_GET_DATA(s), dev);
            // All the data has arrived, so the target is asked about the same command again and
            // names the next phase.
            if (d->write_complete(dev)) {
                bus->bus_out &= ~SCSI_REQ;
                int phase = call_command(bus);
                if (phase == int(SCSI_PHASE_COMMAND)) {
                    // The target works on the data first and kicks the bus when it is done.
                    bus->state = SCSI_BUS_STATE_COMMAND_WAIT;
                } else {
                    bus->new_state = phase;
                    bus->change_state_delay = 4;
                    bus->new_req_delay = 8;
                }
            } else {
                // REQ simply stays up, so data out takes the next byte without waiting for a
                // countdown.
                bus->bus_out |= SCSI_REQ;
            }
        }
        break;

    case SCSI_BUS_STATE_STATUS:
        if (ack_edge) {
            bus->bus_out &= ~SCSI_REQ;
            bus->new_state = SCSI_PHASE_MESSAGE_IN;
            bus->change_state_delay = 4;
            bus->new_req_delay = 8;
        }
        break;

    case SCSI_BUS_STATE_MESSAGE_IN:
        if (ack_edge) {
            bus->bus_out &= ~SCSI_REQ;
            // No REQ delay is set, since nothing is transferred after the message.
            bus->new_state = int32_t(SCSI_BUS_FREE);
            bus->change_state_delay = 4;
        }
        break;
    }

    bus->bus_in = s;
    return s | bus->bus_out;
}

// Each call is one step of the countdowns, which act when they go from 1 to 0 and then rest at 0.
// The order matters: REQ and phase bits first, then entry into the phase, then the delayed REQ.
uint32_t scsi_bus_read(scsi_bus_t *bus)
{
    if (bus->clear_req && !--bus->clear_req) {
        bus->bus_out &= ~(SCSI_PHASE_BITS | SCSI_REQ);
        bus->bus_out |= (uint32_t(bus->new_state) & SCSI_PHASE_BITS) | SCSI_REQ;
    }

    if (bus->change_state_delay && !--bus->change_state_delay) {
        bus->bus_out &= ~SCSI_PHASE_BITS;
        bus->bus_out |= uint32_t(bus->new_state) & SCSI_PHASE_BITS;
        uint32_t phase = uint32_t(bus->new_state) & SCSI_PHASE_BITS;
        const scsi_device_t *d = present(bus, bus->dev_id) ? bus->devices[bus->dev_id] : nullptr;
        void *dev = d ? bus->device_data[bus->dev_id] : nullptr;
        // Going to bus free needs no target, so only the other phases are abandoned here.
        if (!d && !(uint32_t(bus->new_state) & SCSI_BUS_FREE)) {
            // The target went away (bus closed or reset) in the middle of a command.
            bus->state = SCSI_BUS_STATE_IDLE;
            bus->bus_out = 0;
            return bus->bus_out;
        }
        switch (phase) {
        case SCSI_PHASE_DATA_OUT:
            // Bus free has no phase bits and so lands in this case; its own flag tells it from a
            // real data-out phase.
            if (uint32_t(bus->new_state) & SCSI_BUS_FREE) {
                bus->state = SCSI_BUS_STATE_IDLE;
                bus->bus_out &= ~SCSI_BSY;
            } else {
                bus->state = SCSI_BUS_STATE_DATA_OUT;
            }
            break;
        case SCSI_PHASE_DATA_IN:
            bus->state = SCSI_BUS_STATE_DATA_IN;
            // The first byte must be on the bus on entry, because the ACK handler fetches only the
            // ones after it.
            bus->bus_out = (bus->bus_out & ~SCSI_DATA_MASK) | SCSI_SET_DATA(d->read(dev)) | SCSI_DBP;
            break;
        case SCSI_PHASE_STATUS:
            bus->state = SCSI_BUS_STATE_STATUS;
            bus->bus_out = (bus->bus_out & ~SCSI_DATA_MASK) | SCSI_SET_DATA(d->get_status(dev)) | SCSI_DBP;
            break;
        case SCSI_PHASE_MESSAGE_IN:
            bus->state = SCSI_BUS_STATE_MESSAGE_IN;
            // The cleared data lines are the message itself: 00h, command complete.
            bus->bus_out = (bus->bus_out & ~SCSI_DATA_MASK) | SCSI_DBP;
            break;
        default:
            fatal("change_state_delay bad state %x\n", bus->bus_out);
            bus->state = SCSI_BUS_STATE_IDLE;
            bus->bus_out = 0;
            return 0;
        }
    }

    if (bus->new_req_delay && !--bus->new_req_delay)
        bus->bus_out |= SCSI_REQ;

    return bus->bus_out;
}

// Compares only the phase signals, so REQ, BSY and data in the argument make no difference.
int scsi_bus_match(scsi_bus_t *bus, uint32_t signals)
{
    return (signals & SCSI_PHASE_BITS) == (bus->bus_out & SCSI_PHASE_BITS);
}

// Moves on a bus that waits for its target, without new signals from the host. States with a
// transfer or phase change under way are left alone.
void scsi_bus_kick(scsi_bus_t *bus)
{
    switch (bus->state) {
    case SCSI_BUS_STATE_SELECTED: selection_done(bus); break;
    case SCSI_BUS_STATE_COMMAND_WAIT: command_wait_step(bus); break;
    case SCSI_BUS_STATE_IDLE: bus->clear_req = bus->change_state_delay = bus->new_req_delay = 0; break;
    default: break;
    }
    // Forgets the last ACK, so one that is still held counts as a new edge in the next update.
    bus->bus_in = 0;
}

// Devices stay attached. The bus is idle before their reset functions run, and reset, like close,
// may be null in a device type, unlike the transfer functions.
void scsi_bus_reset(scsi_bus_t *bus)
{
    bus->state = SCSI_BUS_STATE_IDLE;
    bus->clear_req = bus->change_state_delay = bus->new_req_delay = 0;
    bus->bus_in = bus->bus_out = 0;
    bus->command_pos = 0;
    for (int i = 0; i < SCSI_BUS_SLOTS; i++)
        if (bus->devices[i] && bus->device_data[i] && bus->devices[i]->reset)
            bus->devices[i]->reset(bus->device_data[i]);
}

void scsi_bus_close(scsi_bus_t *bus)
{
    for (int i = 0; i < SCSI_BUS_SLOTS; i++)
        if (bus->devices[i] && bus->device_data[i] && bus->devices[i]->close)
            bus->devices[i]->close(bus->device_data[i]);
    // Cleared only after the close calls, which need both pointers; from here on present finds no
    // target.
    for (int i = 0; i < SCSI_BUS_SLOTS; i++) {
        bus->devices[i] = nullptr;
        bus->device_data[i] = nullptr;
    }
    bus->state = SCSI_BUS_STATE_IDLE;
    bus->bus_out = 0;
    bus->clear_req = bus->change_state_delay = bus->new_req_delay = 0;
}
