// The IBM SCSI Adapter with Cache: POS registers, the command interface and attention ports,
// the SCB processor and the adapter's initiator sequence on its SCSI bus.
#include "storage/scsi_ibm.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"

// Turns port writes from the guest into SCSI commands and reports their results through the TSB
// and an interrupt code. A write to the attention port only marks work as pending; scsi_callback,
// run every 10 microseconds, takes it up and drives two linked state machines. scb_run moves
// scb_state through fetching, waiting and completing an SCB, while scsi_step moves scsi_state
// through the bus phases of the CDB that scb_fetch built. They meet in IBM_SCB_WAIT, where scb_run
// judges the finished sequence by scsi_state and status_byte. Resets, aborts and SCB starts share
// the one delay counter, and set_code posts the outcomes that scsi_rethink_irqs presents one at a
// time.
#define IBM_IRQ (1u << 14)
#define IBM_IO_BASE 0x3540
// The delays below count ticks of this length: 40 ticks are 400 microseconds and 1000 are 10
// milliseconds. Fifty bytes per tick cap a transfer at 5 MB per second.
#define IBM_TICK_USEC 10
#define IBM_BYTES_PER_TICK 50
#define IBM_POLLS 20
#define IBM_SCB_DELAY 40
#define IBM_CHANNEL_RESET_DELAY 1000
#define IBM_CONTROL_RESET_DELAY 40
// SCB steps per tick; a longer chain goes on at the next tick.
#define IBM_SCB_STEPS_PER_TICK 16

// TSB words at 0Eh and 10h.
#define IBM_TSB_STATUS 0x0E
#define IBM_TSB_ERROR 0x10

// The values of scsi_state. SEQ_IDLE and SEQ_SELECT_FAILED are resting states that scsi_step
// leaves alone; the first also means that a command ran to its end, the second waits for scb_run
// to turn it into an error.
enum {
    SEQ_IDLE = 0,
    SEQ_SELECT,
    SEQ_SELECT_FAILED,
    SEQ_SEND_COMMAND,
    SEQ_NEXT_PHASE,
    SEQ_END,
    SEQ_READ_DATA,
    SEQ_WRITE_DATA,
    SEQ_READ_STATUS,
    SEQ_READ_MESSAGE,
};

// --- interrupts -----------------------------------------------------------------------------

void scsi_rethink_irqs(scsi_ibm_t *scsi)
{
    // A nonzero isr is the code being presented and is not replaced until an end-of-interrupt
    // attention or a reset clears it. Otherwise the lowest device number with a code wins: error
    // code 12 on device 2 is presented as C2h.
    if (scsi->isr == 0) {
        int d = 0;
        while (d < IBM_SCSI_DEVICES && !scsi->dev_code[d])
            d++;
        if (d < IBM_SCSI_DEVICES) {
            scsi->isr = uint8_t((scsi->dev_code[d] << 4) | d);
            scsi->basic_status |= IBM_STAT_IRQ;
        } else {
            // Nothing left to present, with interrupts on or polled.
            scsi->basic_status &= ~IBM_STAT_IRQ;
        }
    }
    // The line follows both the presented code and the enable bit, so this function must also run
    // after each change of bcr. With interrupts off the code stays visible to a polling guest.
    if ((scsi->basic_status & IBM_STAT_IRQ) && (scsi->bcr & IBM_BCR_INT_ENABLE))
        picintlevel(IBM_IRQ);
    else
        picintc(IBM_IRQ);
}

// Posts a completion code for a device. A second code for the same device overwrites the first,
// and code 0 means that nothing is posted.
static void set_code(scsi_ibm_t *scsi, int device, int code)
{
    scsi->dev_code[device & 15] = code;
    scsi_rethink_irqs(scsi);
}

static void write_tsb(scsi_ibm_t *scsi, uint16_t status, uint16_t error)
{
    mem_writew_phys(scsi->tsb_addr + IBM_TSB_STATUS, status);
    mem_writew_phys(scsi->tsb_addr + IBM_TSB_ERROR, error);
}

// An SCB that ends in error: code 12 and the TSB words.
static void scb_fail(scsi_ibm_t *scsi, uint16_t status, uint16_t error)
{
    // The TSB is filled before the code is posted, so the words are in memory when the interrupt
    // is raised.
    write_tsb(scsi, status, error);
    set_code(scsi, scsi->device, IBM_CODE_ERROR);
    scsi->scb_state = IBM_SCB_IDLE;
}

// --- the initiator sequence -------------------------------------------------------------------

static uint32_t poll_req(scsi_bus_t *bus, bool *dropped)
{
    // Returns the last bus sample. Without REQ after 20 reads the caller keeps its state and tries
    // again on the next tick, so a slow target only costs time; a lost BSY is reported apart,
    // because the command can't go on.
    uint32_t s = 0;
    *dropped = false;
    for (int i = 0; i < IBM_POLLS; i++) {
        s = scsi_bus_read(bus);
        if (!(s & SCSI_BSY)) {
            *dropped = true;
            return s;
        }
        if (s & SCSI_REQ)
            return s;
    }
    return s;
}

// Completes one REQ/ACK handshake. The data lines keep the byte while ACK falls; for bytes coming
// in, callers pass 0.
static void ack_pulse(scsi_bus_t *bus, uint8_t byte)
{
    scsi_bus_update(bus, SCSI_SET_DATA(byte) | SCSI_ACK);
    scsi_bus_update(bus, SCSI_SET_DATA(byte));
}

// Selects the target and ends in SEQ_SEND_COMMAND or SEQ_SELECT_FAILED within the same tick.
static void seq_select(scsi_ibm_t *scsi)
{
    scsi_bus_t *bus = &scsi->bus;
    // Cleared so that scb_run can't judge this command by the status of the one before.
    scsi->status_byte = 0;
    int id = scsi->seq_target;
    // Only ids 0 to 6 can be selected. Device 15 is mapped to id 7, so an SCB for it that needs
    // the bus fails here.
    if (id < 0 || id >= 7) {
        scsi->scsi_state = SEQ_SELECT_FAILED;
        return;
    }
    // The target is addressed by its bit on the data lines, id 3 as 08h. BSY has to be sampled
    // before SEL is released on the next line but one.
    scsi_bus_update(bus, SCSI_SEL | SCSI_SET_DATA(1u << id));
    bool bsy = scsi_bus_read(bus) & SCSI_BSY;
    scsi_bus_update(bus, 0);
    if (!bsy) {
        scsi->scsi_state = SEQ_SELECT_FAILED;
        return;
    }
    // Answering with BSY isn't enough: selection counts only when the target requests a byte in
    // the command phase, which SEQ_SEND_COMMAND relies on.
    const uint32_t want = SCSI_BSY | SCSI_REQ | SCSI_CD;
    for (int i = 0; i < IBM_POLLS; i++) {
        uint32_t s = scsi_bus_read(bus);
        if (!(s & SCSI_BSY))
            break;
        if ((s & (SCSI_BSY | SCSI_REQ | SCSI_PHASE_MASK)) == want) {
            scsi->scsi_state = SEQ_SEND_COMMAND;
            return;
        }
    }
    scsi->scsi_state = SEQ_SELECT_FAILED;
}

// Loads the next scatter/gather entry, a 32-bit address followed by a 32-bit length. sg_len counts
// the bytes of the list, so a list of 20 bytes gives two segments and its last 4 bytes are
// ignored.
static bool next_sg_segment(scsi_ibm_t *scsi)
{
    if (!scsi->sg_active || scsi->sg_len < 8)
        return false;
    scsi->seg_addr = mem_readl_phys(scsi->sg_addr);
    scsi->seg_len = mem_readl_phys(scsi->sg_addr + 4);
    scsi->seg_pos = 0;
    scsi->sg_addr += 8;
    scsi->sg_len -= 8;
    return true;
}

// Moves up to 50 bytes of a data phase; a 512-byte block therefore takes at least 11 ticks. The
// position is kept in the segment fields, so the next tick goes on where this one stopped.
static void seq_data(scsi_ibm_t *scsi, bool in)
{
    scsi_bus_t *bus = &scsi->bus;
    const uint32_t phase = in ? SCSI_PHASE_DATA_IN : SCSI_PHASE_DATA_OUT;
    for (int n = 0; n < IBM_BYTES_PER_TICK; n++) {
        // The next segment is fetched before the bus is polled, so no byte is taken as beyond the
        // buffer while the list has entries left. Each fetch uses up one turn of the loop, which
        // also bounds a list of empty segments.
        if (scsi->seg_pos >= scsi->seg_len && next_sg_segment(scsi))
            continue;
        bool dropped;
        uint32_t s = poll_req(bus, &dropped);
        if (dropped) {
            fatal(in ? "READ_DATA - dropped BSY waiting\n" : "WRITE_DATA - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        // The byte of the new phase isn't acknowledged here; it stays on the bus for the state
        // that SEQ_NEXT_PHASE picks.
        if ((s & SCSI_PHASE_MASK) != phase) {
            scsi->scsi_state = SEQ_NEXT_PHASE;
            return;
        }
        // Bytes beyond the buffer are dropped on reads and sent as FFh on writes.
        bool inside = scsi->seg_pos < scsi->seg_len;
        uint32_t a = scsi->seg_addr + scsi->seg_pos;
        uint8_t v = 0;
        if (in) {
            if (inside)
                mem_writeb_phys(a, SCSI_GET_DATA(s));
        } else {
            v = inside ? mem_readb_phys(a) : 0xFF;
        }
        if (inside)
            scsi->seg_pos++;
        scsi->bytes_moved++;
        ack_pulse(bus, v);
    }
}

// Runs one state per call, so each change of phase costs a tick. The target chooses the phases;
// this side follows them through SEQ_NEXT_PHASE and goes back there whenever the phase isn't the
// one expected.
static void scsi_step(scsi_ibm_t *scsi)
{
    scsi_bus_t *bus = &scsi->bus;
    bool dropped;
    uint32_t s;
    switch (scsi->scsi_state) {
    case SEQ_IDLE:
    case SEQ_SELECT_FAILED: break;
    case SEQ_SELECT: seq_select(scsi); break;
    case SEQ_SEND_COMMAND:
        // send_pos survives a return for want of REQ, so the CDB is continued and not sent again.
        for (int n = 0; n < IBM_BYTES_PER_TICK && scsi->send_pos < scsi->cdb_len; n++) {
            s = poll_req(bus, &dropped);
            if (dropped) {
                fatal("SEND_COMMAND - dropped BSY\n");
                return;
            }
            if (!(s & SCSI_REQ))
                return;
            if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_COMMAND) {
                pclog_limited("IBM SCSI: CDB longer than the target's command\n");
                scsi->scsi_state = SEQ_NEXT_PHASE;
                return;
            }
            ack_pulse(bus, scsi->cdb[scsi->send_pos++]);
        }
        if (scsi->send_pos >= scsi->cdb_len)
            scsi->scsi_state = SEQ_NEXT_PHASE;
        break;
    case SEQ_NEXT_PHASE:
        s = poll_req(bus, &dropped);
        if (dropped) {
            fatal("NEXT_PHASE - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        switch (s & SCSI_PHASE_MASK) {
        case SCSI_PHASE_DATA_OUT: scsi->scsi_state = SEQ_WRITE_DATA; break;
        case SCSI_PHASE_DATA_IN: scsi->scsi_state = SEQ_READ_DATA; break;
        case SCSI_PHASE_STATUS: scsi->scsi_state = SEQ_READ_STATUS; break;
        case SCSI_PHASE_MESSAGE_IN: scsi->scsi_state = SEQ_READ_MESSAGE; break;
        // The target wants more command bytes than cdb_len gave it, so it is fed zeros, one per
        // tick, until it changes phase.
        case SCSI_PHASE_COMMAND: ack_pulse(bus, 0); break;
        default: fatal(" Bad new phase %x\n", s & SCSI_PHASE_MASK); return;
        }
        break;
    // After the completion message the target must free the bus. Only the fall of BSY makes the
    // sequence idle, which is what scb_run takes as the end of the command.
    case SEQ_END:
        for (int i = 0; i < IBM_POLLS; i++) {
            s = scsi_bus_read(bus);
            if (!(s & SCSI_BSY)) {
                scsi->scsi_state = SEQ_IDLE;
                return;
            }
            if (s & SCSI_REQ) {
                fatal("END_PHASE - unexpected REQ\n");
                return;
            }
        }
        break;
    case SEQ_READ_DATA: seq_data(scsi, true); break;
    case SEQ_WRITE_DATA: seq_data(scsi, false); break;
    case SEQ_READ_STATUS:
        s = poll_req(bus, &dropped);
        if (dropped) {
            fatal("READ_STATUS - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_STATUS) {
            scsi->scsi_state = SEQ_NEXT_PHASE;
            return;
        }
        // The status is taken from the sample before the acknowledge, after which the target may
        // change the data lines.
        scsi->status_byte = SCSI_GET_DATA(s);
        ack_pulse(bus, 0);
        scsi->scsi_state = SEQ_NEXT_PHASE;
        break;
    case SEQ_READ_MESSAGE:
        s = poll_req(bus, &dropped);
        if (dropped) {
            fatal("READ_MESSAGE - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_MESSAGE_IN) {
            scsi->scsi_state = SEQ_NEXT_PHASE;
            return;
        }
        // 00h, Command Complete, is the one message handled.
        if (SCSI_GET_DATA(s) != 0x00) {
            fatal("READ_MESSAGE - unknown message %02x\n", SCSI_GET_DATA(s));
            return;
        }
        ack_pulse(bus, 0);
        scsi->scsi_state = SEQ_END;
        break;
    default: fatal("Unknown SCSI_state %d\n", scsi->scsi_state); break;
    }
}

// --- the SCB processor ------------------------------------------------------------------------

static void put_words(uint32_t addr, uint32_t len, const uint16_t *w, int n)
{
    // Stops before a word that would not fit whole: a length of 5 stores two words and leaves the
    // fifth byte untouched.
    for (int i = 0; i < n && uint32_t(i) * 2 + 2 <= len; i++)
        mem_writew_phys(addr + uint32_t(i) * 2, w[i]);
}

// Builds a 10-byte CDB from the SCB fields. SCSI wants the high byte first, so block 12345h
// becomes 00 01 23 45; the LUN goes into the top three bits of byte 1.
static void rw_cdb(scsi_ibm_t *scsi, uint8_t op, int lun)
{
    uint8_t c[10] = {op,
                     uint8_t(lun << 5),
                     uint8_t(scsi->lba >> 24),
                     uint8_t(scsi->lba >> 16),
                     uint8_t(scsi->lba >> 8),
                     uint8_t(scsi->lba),
                     0,
                     uint8_t(scsi->block_count >> 8),
                     uint8_t(scsi->block_count),
                     0};
    memcpy(scsi->cdb, c, 10);
    scsi->cdb_len = 10;
}

// Reads the SCB at scb_addr and either answers it from the adapter itself, starts a bus sequence
// for it, or ends it in error. It runs once for each SCB of a chain.
static void scb_fetch(scsi_ibm_t *scsi)
{
    uint32_t a = scsi->scb_addr;
    // Bits 6 and 7 of the command word are ignored, so 1C41h is handled as 1C01h.
    scsi->scb_command = mem_readw_phys(a) & 0xFF3F;
    scsi->scb_enable = mem_readw_phys(a + 2);
    scsi->lba = mem_readl_phys(a + 4);
    scsi->buf_addr = mem_readl_phys(a + 8);
    scsi->buf_len = mem_readl_phys(a + 12);
    // Must be loaded before the checks that follow, since scb_fail writes to the TSB at this
    // address.
    scsi->tsb_addr = mem_readl_phys(a + 16);
    scsi->chain_addr = mem_readl_phys(a + 20);
    scsi->block_count = mem_readw_phys(a + 24);
    scsi->block_len = mem_readw_phys(a + 26);

    const scsi_ibm_dev_map_t &map = scsi->dev_map[scsi->device & 15];
    // A device number without a target ends here, before the bus is touched.
    if (map.target < 0) {
        scb_fail(scsi, 0x0E00, 0x0A00);
        return;
    }
    scsi->sg_active = 0;
    scsi->seg_pos = 0;
    // With this bit set the buffer fields describe a scatter/gather list instead of the data.
    // seg_len starts at 0 so that a list too short for one entry leaves no buffer, not the segment
    // of an earlier SCB.
    if (scsi->scb_enable & 0x1000) {
        scsi->sg_active = 1;
        scsi->sg_addr = scsi->buf_addr;
        scsi->sg_len = scsi->buf_len;
        scsi->seg_len = 0;
        next_sg_segment(scsi);
    } else {
        scsi->seg_addr = scsi->buf_addr;
        scsi->seg_len = scsi->buf_len;
    }
    int lun = map.lun & 7;
    bool to_bus = true;
    switch (scsi->scb_command) {
    case 0x1C01: rw_cdb(scsi, 0x28, lun); break;
    case 0x1C02: rw_cdb(scsi, 0x2A, lun); break;
    case 0x1C03:
        rw_cdb(scsi, 0x2F, lun);
        // A verify moves no data to the guest, so the buffer set up above is withdrawn.
        scsi->sg_active = 0;
        scsi->seg_len = 0;
        break;
    // Answered from the adapter's own state. The last two words give the address of this SCB, low
    // word first, and put_words cuts the reply to the guest's buffer.
    case 0x1C07: {
        const uint16_t w[11] = {0x0201, 0, 0, 0, 0, 0, 0x000C, uint16_t(scsi->last_kind << 8), 0, 0, 0};
        uint16_t all[13];
        memcpy(all, w, sizeof(w));
        all[11] = uint16_t(scsi->scb_addr);
        all[12] = uint16_t(scsi->scb_addr >> 16);
        put_words(scsi->buf_addr, scsi->buf_len, all, 13);
        to_bus = false;
        break;
    }
    // REQUEST SENSE takes its allocation length from the low byte of the block count, whereas the
    // INQUIRY below takes it from the buffer length.
    case 0x1C08: {
        uint8_t c[6] = {0x03, uint8_t(lun << 5), 0, 0, uint8_t(scsi->block_count), 0};
        memcpy(scsi->cdb, c, 6);
        scsi->cdb_len = 6;
        break;
    }
    case 0x1C09: {
        uint8_t c[10] = {0x25, uint8_t(lun << 5)};
        memcpy(scsi->cdb, c, 10);
        scsi->cdb_len = 10;
        break;
    }
    case 0x1C0A: {
        // The first word is the adapter id, equal to pos[0] and pos[1] as scsi_ibm_init sets them;
        // adapter_param comes from immediate command 040Dh.
        const uint16_t w[9] = {0x8EFF, uint16_t((scsi->pos[2] << 8) | scsi->pos[3]), uint16_t((scsi->pos[4] << 8) | 0x0E),
                               0x1000, 0x0708, uint16_t(0x1000 | scsi->adapter_param), 0x1E01, 0, 0};
        put_words(scsi->buf_addr, scsi->buf_len, w, 9);
        to_bus = false;
        break;
    }
    case 0x1C0B: {
        uint8_t c[6] = {0x12, uint8_t(lun << 5), 0, 0, uint8_t(scsi->buf_len), 0};
        memcpy(scsi->cdb, c, 6);
        scsi->cdb_len = 6;
        break;
    }
    case 0x1C10:
    case 0x1C11: {
        // The guest chooses buf_len, so it is limited to the size of adapter_buf, which one
        // command fills and the other copies back.
        uint32_t n = scsi->buf_len < IBM_SCSI_BUF_SIZE ? scsi->buf_len : IBM_SCSI_BUF_SIZE;
        for (uint32_t i = 0; i < n; i++) {
            if (scsi->scb_command == 0x1C10)
                scsi->adapter_buf[i] = mem_readb_phys(scsi->buf_addr + i);
            else
                mem_writeb_phys(scsi->buf_addr + i, scsi->adapter_buf[i]);
        }
        to_bus = false;
        break;
    }
    // Passes on a CDB supplied by the guest. The low byte of the lba field is its length, with 0
    // meaning 6, and the CDB lies at offset 24, where other commands keep the block counts.
    case 0x241F: {
        int len = scsi->lba & 0xFF;
        if (!len)
            len = 6;
        if (len > int(sizeof(scsi->cdb))) {
            pclog_limited("IBM SCSI: SCB with a %i-byte CDB\n", len);
            scb_fail(scsi, 0x0E00, 0x0100);
            return;
        }
        for (int i = 0; i < 12; i++)
            scsi->cdb[i] = mem_readb_phys(a + 24 + uint32_t(i));
        // The LUN bits are replaced by the LUN assigned to the device, whatever the guest put
        // there.
        scsi->cdb[1] = uint8_t((scsi->cdb[1] & 0x1F) | (lun << 5));
        scsi->cdb_len = len;
        break;
    }
    default:
        pclog_limited("IBM SCSI: unknown SCB command %04x\n", scsi->scb_command);
        scb_fail(scsi, 0x0E00, 0x0100);
        return;
    }
    // Commands answered by the adapter skip the wait, because no bus sequence would ever finish
    // it.
    if (!to_bus) {
        scsi->scb_state = IBM_SCB_COMPLETE;
        return;
    }
    // scsi_callback calls scsi_step after scb_run, so the selection happens in this same tick.
    scsi->seq_target = map.target;
    scsi->send_pos = 0;
    scsi->bytes_moved = 0;
    scsi->scsi_state = SEQ_SELECT;
    scsi->scb_state = IBM_SCB_WAIT;
}

// Advances the SCB until it has to wait for the bus or is finished. An SCB answered locally takes
// two steps, fetch and complete, so up to 8 of them run per tick; without the limit a chain that
// points back to itself would never leave the loop.
static void scb_run(scsi_ibm_t *scsi)
{
    for (int steps = 0; steps < IBM_SCB_STEPS_PER_TICK; steps++) {
        int old = scsi->scb_state;
        switch (scsi->scb_state) {
        case IBM_SCB_IDLE: return;
        case IBM_SCB_FETCH: scb_fetch(scsi); break;
        case IBM_SCB_WAIT:
            if (scsi->scsi_state == SEQ_SELECT_FAILED) {
                // The failure is consumed here, which leaves the sequence ready for the next SCB.
                scsi->scsi_state = SEQ_IDLE;
                scb_fail(scsi, 0x0C02, 0x0010);
            } else if (scsi->scsi_state == SEQ_IDLE) {
                if (scsi->status_byte == SCSI_STATUS_OK) {
                    scsi->scb_state = IBM_SCB_COMPLETE;
                } else {
                    // A bad target status also records which SCB of the chain failed, low word
                    // first.
                    mem_writew_phys(scsi->tsb_addr + 0x16, uint16_t(scsi->scb_addr));
                    mem_writew_phys(scsi->tsb_addr + 0x18, uint16_t(scsi->scb_addr >> 16));
                    scb_fail(scsi, 0x0C02, 0x0020);
                }
            }
            break;
        case IBM_SCB_COMPLETE:
            // Bit 0 of the enable word chains to another SCB without an interrupt, so only the
            // last one posts the done code. An SCB that fails goes idle through scb_fail and so
            // ends its chain.
            if (scsi->scb_enable & 1) {
                scsi->scb_addr = scsi->chain_addr;
                scsi->scb_state = IBM_SCB_FETCH;
            } else {
                set_code(scsi, scsi->device, IBM_CODE_SCB_DONE);
                scsi->scb_state = IBM_SCB_IDLE;
            }
            break;
        default: fatal("SCB_STATE_WAIT other %i\n", scsi->scb_state); return;
        }
        // No change of state means that the bus sequence is still running; scsi_callback sets
        // delay when it ends, which brings control back here.
        if (scsi->scb_state == old)
            return;
    }
    // A long chain: the rest runs from the next tick.
    if (scsi->scb_state != IBM_SCB_IDLE && scsi->scb_state != IBM_SCB_WAIT && !scsi->delay)
        scsi->delay = 1;
}

// --- attentions -------------------------------------------------------------------------------

static void immediate_command(scsi_ibm_t *scsi, int device)
{
    // Works on last_cir, the copy made by take_attention, as the command registers are open to the
    // guest again.
    uint16_t cmd = uint16_t((scsi->last_cir[0] | (scsi->last_cir[1] << 8)) & 0xFF3F);
    uint8_t b2 = scsi->last_cir[2];
    switch (cmd) {
    case 0x0400:
        // Only device 15, the adapter, resets the bus; the sequence and the SCB state are dropped
        // along with it.
        if (device == 15) {
            scsi_bus_reset(&scsi->bus);
            scsi->scsi_state = SEQ_IDLE;
            scsi->scb_state = IBM_SCB_IDLE;
        }
        set_code(scsi, device, IBM_CODE_IMMEDIATE_DONE);
        break;
    case 0x040C:
    case 0x0412: set_code(scsi, device, IBM_CODE_IMMEDIATE_DONE); break;
    case 0x040D:
        scsi->adapter_param = b2;
        set_code(scsi, device, IBM_CODE_IMMEDIATE_DONE);
        break;
    case 0x040E: {
        // Seven set bits mean no assignment at all and succeed without a change. The test has to
        // come before the one for device 15, which would answer the same byte with an error.
        if ((b2 & 0x7F) == 0x7F) {
            set_code(scsi, device, IBM_CODE_IMMEDIATE_DONE);
            break;
        }
        // The low four bits name the device, bits 4 to 6 the target, and bit 7 removes the
        // assignment: 23h maps device 3 to target 2. Device 15 can't be remapped and id 7 is not
        // accepted as a target.
        int d = b2 & 0x0F;
        if (d == 15) {
            set_code(scsi, device, IBM_CODE_ERROR);
            break;
        }
        if (b2 & 0x80) {
            scsi->dev_map[d].target = -1;
            set_code(scsi, device, IBM_CODE_IMMEDIATE_DONE);
            break;
        }
        int target = (b2 >> 4) & 7;
        if (target == 7) {
            set_code(scsi, device, IBM_CODE_ERROR);
            break;
        }
        scsi->dev_map[d].target = target;
        scsi->dev_map[d].lun = scsi->last_cir[3] & 7;
        set_code(scsi, device, IBM_CODE_IMMEDIATE_DONE);
        break;
    }
    default:
        pclog_limited("IBM SCSI: unknown immediate command %04x\n", cmd);
        set_code(scsi, device, IBM_CODE_ERROR);
        break;
    }
}

// Splits the attention byte into a request in the high half and a device in the low half, so 34h
// starts an SCB for device 4.
static void take_attention(scsi_ibm_t *scsi)
{
    scsi->last_attention = scsi->attention;
    // Copied before BUSY is dropped, because from then on the guest may write the next command
    // over cir.
    memcpy(scsi->last_cir, scsi->cir, 4);
    scsi->basic_status &= ~IBM_STAT_BUSY;
    scsi->cir_written = 0;
    int device = scsi->attention & 0x0F;
    switch (scsi->attention >> 4) {
    case 0x1:
        scsi->last_kind = IBM_CODE_IMMEDIATE_DONE;
        immediate_command(scsi, device);
        break;
    case 0x3:
    case 0x4:
    case 0xF:
        scsi->last_kind = IBM_CODE_SCB_DONE;
        // The command registers hold the SCB address, low byte first: 00 10 02 00 gives 00021000h.
        // Nothing is read from it until the delay has run out.
        scsi->scb_addr = uint32_t(scsi->cir[0]) | (uint32_t(scsi->cir[1]) << 8) | (uint32_t(scsi->cir[2]) << 16) |
                         (uint32_t(scsi->cir[3]) << 24);
        scsi->scb_state = IBM_SCB_FETCH;
        scsi->device = device;
        scsi->delay = IBM_SCB_DELAY;
        break;
    case 0x5:
    case 0xA:
        scsi->abort_pending = 1;
        scsi->delay = IBM_SCB_DELAY;
        break;
    case 0xE:
        // End of interrupt. Both the presented code and the device's own are cleared before the
        // rethink, which would otherwise present the same code again; a code waiting for another
        // device comes up at once.
        scsi->isr = 0;
        scsi->dev_code[device] = 0;
        scsi_rethink_irqs(scsi);
        break;
    default:
        pclog_limited("IBM SCSI: unknown attention %02x\n", scsi->attention);
        set_code(scsi, device, IBM_CODE_ERROR);
        break;
    }
}

// The adapter's clock. Each tick first handles an expired delay, then a pending attention, then
// one step of the bus sequence.
void scsi_callback(void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    timer_advance_enable(&scsi->timer, IBM_TICK_USEC * TIMER_USEC);

    // What an expired delay means depends on the flags: a reset comes first, then an abort, and
    // otherwise the SCB processor runs.
    if (scsi->delay && !--scsi->delay) {
        if (scsi->reset_kind) {
            scsi->basic_status &= ~(IBM_STAT_BUSY | IBM_STAT_IRQ);
            scsi->isr = 0;
            memset(scsi->dev_code, 0, sizeof(scsi->dev_code));
            // A reset through the control register ends with interrupts enabled, so its completion
            // code raises the line. After a channel reset bcr is left as it stands.
            if (scsi->reset_kind == IBM_RESET_CONTROL)
                scsi->bcr |= IBM_BCR_INT_ENABLE;
            // Devices 0 to 6 get the targets of the same number and 7 to 14 none. Device 15 keeps
            // the mapping made in scsi_ibm_init.
            for (int d = 0; d < 15; d++) {
                scsi->dev_map[d].target = d < 7 ? d : -1;
                scsi->dev_map[d].lun = 0;
            }
            scsi->reset_kind = IBM_RESET_NONE;
            set_code(scsi, 15, IBM_CODE_RESET_DONE);
        } else if (scsi->abort_pending) {
            scsi->abort_pending = 0;
            set_code(scsi, scsi->last_attention & 0x0F, IBM_CODE_ABORT_DONE);
        } else {
            scb_run(scsi);
        }
    }

    // Attentions wait for a reset to finish, and (but end of interrupt) for the SCB processor.
    if (scsi->attention_pending && !scsi->reset_kind &&
        (scsi->scb_state == IBM_SCB_IDLE || (scsi->attention >> 4) == 0xE) && !--scsi->attention_pending)
        take_attention(scsi);

    // Detects a sequence that came to rest during this tick and has scb_run look at it on the next
    // one. Without this an SCB would stay in IBM_SCB_WAIT, as scb_run is called only when a delay
    // expires.
    int before = scsi->scsi_state;
    scsi_step(scsi);
    if (before != SEQ_IDLE && before != SEQ_SELECT_FAILED &&
        (scsi->scsi_state == SEQ_IDLE || scsi->scsi_state == SEQ_SELECT_FAILED) && !scsi->delay)
        scsi->delay = 1;
}

// --- ports ------------------------------------------------------------------------------------

uint8_t scsi_read(uint16_t port, void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    switch (port & 7) {
    case 0:
    case 1:
    case 2:
    case 3: return scsi->cir[port & 3];
    case 4: return scsi->attention;
    case 5: return scsi->bcr;
    // Reading the code doesn't acknowledge it; that takes an Eh attention.
    case 6: return scsi->isr;
    default: {
        uint8_t v = scsi->basic_status & (IBM_STAT_BUSY | IBM_STAT_IRQ);
        // The interface reports itself empty only once the adapter is ready for a command.
        if (!scsi->cir_written && !(v & IBM_STAT_BUSY))
            v |= IBM_STAT_CMD_EMPTY;
        // Bit 0 of cir_written stands for the lower two command bytes and bit 1 for the upper two,
        // so 3 means that both halves have been written.
        if (scsi->cir_written == 3)
            v |= IBM_STAT_CMD_FULL;
        return v;
    }
    }
}

uint16_t scsi_readw(uint16_t port, void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    switch (port & 7) {
    case 0: return uint16_t(scsi->cir[0] | (scsi->cir[1] << 8));
    case 2: return uint16_t(scsi->cir[2] | (scsi->cir[3] << 8));
    default: return 0xFFFF;
    }
}

// The adapter's own reset: everything in flight is dropped, and the bus is freed if a
// command was on it.
static void start_reset(scsi_ibm_t *scsi, int kind, int delay)
{
    // Must look at scsi_state before the next line makes it idle.
    if (scsi->scsi_state != SEQ_IDLE)
        scsi_bus_reset(&scsi->bus);
    scsi->scsi_state = SEQ_IDLE;
    scsi->scb_state = IBM_SCB_IDLE;
    scsi->abort_pending = 0;
    scsi->attention_pending = 0;
    scsi->reset_kind = kind;
    scsi->delay = delay;
    // BUSY stays on until scsi_callback finishes the reset; the posted codes are cleared only
    // then.
    scsi->basic_status |= IBM_STAT_BUSY;
}

void scsi_write(uint16_t port, uint8_t val, void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    switch (port & 7) {
    case 0:
    case 1:
    case 2:
    case 3:
        scsi->cir[port & 3] = val;
        scsi->cir_written |= (port & 2) ? 2 : 1;
        break;
    case 4:
        scsi->attention = val;
        // Counted down by scsi_callback only on ticks when the attention could be taken, so it is
        // acted on at the second such tick.
        scsi->attention_pending = 2;
        scsi->basic_status |= IBM_STAT_BUSY;
        break;
    case 5: {
        uint8_t old = scsi->bcr;
        scsi->bcr = val;
        // The reset starts when the guest clears the reset bit after having set it, not when it
        // sets it.
        if ((old & IBM_BCR_RESET) && !(val & IBM_BCR_RESET))
            start_reset(scsi, IBM_RESET_CONTROL, IBM_CONTROL_RESET_DELAY);
        scsi_rethink_irqs(scsi);
        break;
    }
    default: break;
    }
}

void scsi_writew(uint16_t port, uint16_t val, void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    switch (port & 7) {
    case 0:
    case 2: {
        int i = port & 2;
        scsi->cir[i] = uint8_t(val);
        scsi->cir[i + 1] = uint8_t(val >> 8);
        scsi->cir_written |= i ? 2 : 1;
        break;
    }
    // Other words are split into two byte writes, low byte first: a word at offset 4 writes the
    // attention register and then the control register.
    default:
        scsi_write(port, uint8_t(val), p);
        scsi_write(uint16_t(port + 1), uint8_t(val >> 8), p);
        break;
    }
}

// --- POS and the device -----------------------------------------------------------------------

static void ports(scsi_ibm_t *scsi, uint16_t base)
{
    // An io_base of 0 means that no handler is installed. The old range is removed first, so
    // calling this with 0 just takes the ports away.
    if (scsi->io_base)
        io_removehandler(scsi->io_base, 8, scsi_read, scsi_readw, nullptr, scsi_write, scsi_writew, nullptr, scsi);
    scsi->io_base = base;
    if (base)
        io_sethandler(base, 8, scsi_read, scsi_readw, nullptr, scsi_write, scsi_writew, nullptr, scsi);
}

uint8_t scsi_ibm_mca_read(int port, void *p) { return static_cast<scsi_ibm_t *>(p)->pos[port & 7]; }

void scsi_ibm_mca_write(int port, uint8_t val, void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    // The two id bytes below 102h are read-only.
    if (port < 0x102)
        return;
    // Ports and ROM are withdrawn on each write and set up again from pos[2], so a cleared enable
    // bit leaves the adapter invisible.
    ports(scsi, 0);
    mem_mapping_disable(&scsi->rom.mapping);
    scsi->pos[port & 7] = val;
    uint8_t pos2 = scsi->pos[2];
    if (!(pos2 & 1))
        return;
    // Bits 1 to 3 choose the port range and the high four bits the ROM address: 43h gives ports
    // from 3548h and the ROM at C8000h. A high half of Fh leaves the ROM unmapped.
    ports(scsi, uint16_t(IBM_IO_BASE + 8 * ((pos2 >> 1) & 7)));
    if (pos2 < 0xF0) {
        mem_mapping_set_addr(&scsi->rom.mapping, 0xC0000 + 0x2000u * (pos2 >> 4), 0x8000);
        mem_mapping_enable(&scsi->rom.mapping);
    }
}

void scsi_ibm_reset(void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    start_reset(scsi, IBM_RESET_CHANNEL, IBM_CHANNEL_RESET_DELAY);
    scsi->bcr = 0;
    // start_reset resets the bus only if a sequence was active; a channel reset does it in any
    // case. With bcr at 0 the rethink then lowers the interrupt line.
    scsi_bus_reset(&scsi->bus);
    scsi_rethink_irqs(scsi);
}

// Returns null if memory or the BIOS images are lacking. The zeroed allocation starts the sequence
// in SEQ_IDLE with interrupts off.
void *scsi_ibm_init(const device_t *info)
{
    auto *scsi = static_cast<scsi_ibm_t *>(calloc(1, sizeof(scsi_ibm_t)));
    if (!scsi)
        return nullptr;
    if (rom_init_interleaved(&scsi->rom, IBM_SCSI_ROM_EVEN, IBM_SCSI_ROM_ODD, 0xC8000, 0x8000, 0x7FFF, 0x4000,
                             MEM_MAPPING_EXTERNAL)) {
        pclog("IBM SCSI: BIOS images '%s' and '%s' not found\n", IBM_SCSI_ROM_EVEN, IBM_SCSI_ROM_ODD);
        free(scsi);
        return nullptr;
    }
    // The ROM stays hidden until a POS write enables the adapter.
    mem_mapping_disable(&scsi->rom.mapping);
    timer_add(&scsi->timer, scsi_callback, scsi, 1);
    mca_add(scsi_ibm_mca_read, scsi_ibm_mca_write, scsi_ibm_reset, scsi);
    scsi->pos[0] = 0xFF;
    scsi->pos[1] = 0x8E;
    // Power-on is treated as a channel reset: the adapter reports BUSY for 1000 ticks, and no
    // device but 15 is mapped until scsi_callback ends it.
    scsi->reset_kind = IBM_RESET_CHANNEL;
    scsi->delay = IBM_CHANNEL_RESET_DELAY;
    scsi->basic_status = IBM_STAT_BUSY;
    scsi_bus_init(&scsi->bus);
    for (int d = 0; d < 15; d++)
        scsi->dev_map[d].target = -1;
    // Device 15 is the adapter itself. A target that isn't negative lets scb_fetch accept SCBs for
    // it that are answered without the bus.
    scsi->dev_map[15].target = 7;
    return scsi;
}

void scsi_ibm_close(void *p)
{
    auto *scsi = static_cast<scsi_ibm_t *>(p);
    if (!scsi)
        return;
    // The timer and the port handlers hold this pointer, so both are removed before the memory is
    // freed.
    timer_disable(&scsi->timer);
    scsi_bus_close(&scsi->bus);
    ports(scsi, 0);
    rom_deinit(&scsi->rom);
    free(scsi);
}

// Both images are needed, as they are the even and odd bytes of one ROM.
int scsi_ibm_available() { return rom_present(IBM_SCSI_ROM_EVEN) && rom_present(IBM_SCSI_ROM_ODD); }

const device_t scsi_ibm_device = {
    "IBM SCSI Adapter with Cache (MCA)", DEVICE_MCA, scsi_ibm_init, scsi_ibm_close, scsi_ibm_available,
    nullptr, nullptr, nullptr, nullptr,
};
