// The AHA-1542C and BT-545S: the host command port, the BIOS operations, the AHA-1542C's ROM
// window and EEPROM, and the CCB processor with its initiator sequence on the card's bus.
#include "storage/scsi_aha154x.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"

// The mapping in scsi_aha1542c_init has this size, and aha1542c_read and aha1542c_write mask
// addresses with 0x3FFF to match. The ROM image is twice as large and is shown one 16 KB bank at a
// time.
#define AHA_WINDOW_SIZE 0x4000
// The callback re-arms itself at this interval. Together with the limit of 50 bytes per tick it
// caps a data phase at 5 bytes per microsecond, about 5 MB/s.
#define AHA_TICK_USEC 10
#define AHA_BYTES_PER_TICK 50
// Bus reads spent on one wait. Running out is no error outside selection: the step returns with
// its state unchanged and the next tick polls again.
#define AHA_POLLS 20

// --- guest memory helpers -------------------------------------------------------------------

static uint32_t read_be24(uint32_t addr)
{
    // The 24-bit mailboxes, CCBs and scatter/gather entries store their addresses and lengths high
    // byte first, the reverse of the processor's order, so they are put together byte by byte.
    return (uint32_t(mem_readb_phys(addr)) << 16) | (uint32_t(mem_readb_phys(addr + 1)) << 8) |
           mem_readb_phys(addr + 2);
}

static void write_be24(uint32_t addr, uint32_t v)
{
    mem_writeb_phys(addr, uint8_t(v >> 16));
    mem_writeb_phys(addr + 1, uint8_t(v >> 8));
    mem_writeb_phys(addr + 2, uint8_t(v));
}

// The same high-byte-first form for command parameters: 01h, 23h, 45h starting at "first" give
// 012345h.
static uint32_t param24(const aha154x_t *card, int first)
{
    return (uint32_t(card->params[first]) << 16) | (uint32_t(card->params[first + 1]) << 8) |
           card->params[first + 2];
}

// --- interrupts -----------------------------------------------------------------------------

static uint16_t irq_mask(const aha154x_t *card)
{
    // An IRQ number outside 0-15 gives an empty mask. raise_irq then still latches its flags for a
    // polling host but leaves the interrupt controller alone.
    return card->irq >= 0 && card->irq <= 15 ? uint16_t(1u << card->irq) : 0;
}

// Causes accumulate in intr until clear_irq, so a mailbox interrupt that arrives before the host
// has acknowledged a command interrupt is added to it and does not replace it.
static void raise_irq(aha154x_t *card, uint8_t flags)
{
    card->intr |= flags;
    if (uint16_t m = irq_mask(card))
        picint(m);
}

// Drops all latched causes together and lowers the line. A host has to read the interrupt register
// before it acknowledges.
static void clear_irq(aha154x_t *card)
{
    card->intr = 0;
    if (uint16_t m = irq_mask(card))
        picintc(m);
}

// --- EEPROM ---------------------------------------------------------------------------------

static void eeprom_derive(aha154x_t *card)
{
    // Byte 0 holds the host id in bits 0-2. Byte 1 holds the DMA channel in bits 4-6 and the IRQ
    // less 9 in bits 0-2, so 52h means DMA 5 and IRQ 11. An IRQ field of 7 gives 16, which
    // irq_mask turns into no line at all.
    card->host_id = card->eeprom[0] & 7;
    card->dma = (card->eeprom[1] >> 4) & 7;
    card->irq = (card->eeprom[1] & 7) + 9;
}

// Needs nvr_name to be set. With no file, or with one that cannot be read whole, the contents are
// all zeros and not a partial copy. The derived settings are then host id 0, DMA 0 and IRQ 9.
static void eeprom_load(aha154x_t *card)
{
    memset(card->eeprom, 0, sizeof(card->eeprom));
    if (FILE *f = nvrfopen_sized(card->nvr_name, AHA1542C_NVR_SIZE)) {
        if (fread(card->eeprom, 1, AHA1542C_NVR_SIZE, f) != AHA1542C_NVR_SIZE) {
            pclog("AHA154x: %s could not be read whole\n", card->nvr_name);
            memset(card->eeprom, 0, sizeof(card->eeprom));
        }
        fclose(f);
    }
    eeprom_derive(card);
}

// A failed write is only logged. The contents in memory, and the settings derived from them, stay
// in force for this session.
static void eeprom_save(aha154x_t *card)
{
    FILE *f = nvrfopen(card->nvr_name, "wb");
    if (!f) {
        pclog("AHA154x: %s could not be written\n", card->nvr_name);
        return;
    }
    if (fwrite(card->eeprom, 1, AHA1542C_NVR_SIZE, f) != AHA1542C_NVR_SIZE)
        pclog("AHA154x: %s could not be written whole\n", card->nvr_name);
    fclose(f);
}

// --- the command port -----------------------------------------------------------------------

// Parameter bytes of each host command, per card; -1 an invalid command.
static int command_params(const aha154x_t *card, uint8_t cmd)
{
    // The third column of the table tells which card knows the command.
    enum { BOTH, AHA, BT };
    struct Row {
        uint8_t code;
        int8_t params;
        uint8_t card;
    };
    static constexpr Row table[] = {
        {0x00, 0, BOTH},  {0x01, 4, BOTH}, {0x02, 0, BOTH}, {0x03, 10, BOTH}, {0x04, 0, BOTH},
        {0x05, 1, BOTH},  {0x06, 4, BOTH}, {0x07, 1, BOTH}, {0x08, 1, BOTH},  {0x09, 1, BOTH},
        {0x0A, 0, BOTH},  {0x0B, 0, BOTH}, {0x0D, 1, BOTH}, {0x1A, 3, BOTH},  {0x1B, 3, BOTH},
        {0x1F, 1, BOTH},  {0x22, 35, AHA}, {0x23, 3, AHA},  {0x24, 1, AHA},   {0x25, 4, AHA},
        {0x26, 0, AHA},   {0x27, 0, AHA},  {0x28, 0, AHA},  {0x29, 2, AHA},   {0x81, 5, BT},
        {0x82, 0, AHA},   {0x84, 0, BT},   {0x85, 0, BT},   {0x8B, 1, BT},    {0x8C, 1, BT},
        {0x8D, 1, BT},    {0x8F, 1, BT},   {0x96, 1, BT},
    };
    for (const Row &r : table) {
        if (r.code != cmd)
            continue;
        // With two card types, a row limited to one card fits when "the row is for the AHA" and
        // "the card is an AHA" are both true or both false. The search ends at the first row with
        // the code, so each code may have just one row.
        if (r.card == BOTH || (r.card == AHA) == (card->type == AHA_TYPE_1542C))
            return r.params;
        return -1;
    }
    return -1;
}

// The common end of a command: the host gets the command-complete interrupt and the port accepts a
// new command. Commands 02h and 82h go idle without it, because starting a mailbox scan raises no
// interrupt of its own.
static void command_complete(aha154x_t *card)
{
    raise_irq(card, AHA_INTR_ANY | AHA_INTR_HACC);
    card->command_state = AHA_CMD_IDLE;
}

// A BIOS operation has ended: its status byte (00h good) waits in the data-in register.
static void bios_complete(aha154x_t *card, uint8_t status)
{
    // The status goes straight into the register without passing through the reply state, so the
    // command is already complete while the byte still waits to be read.
    card->bios_state = 0;
    card->data_in_reg = status;
    card->status_reg |= AHA_STAT_DF;
    command_complete(card);
}

// Copies the bytes, so callers may pass local arrays, and leaves the sending to the reply state of
// process_cmd, which hands out one byte at a time and completes the command after the last. A
// length of 0 completes with no data.
static void set_reply(aha154x_t *card, const uint8_t *bytes, int len)
{
    if (len > int(sizeof(card->reply)))
        len = sizeof(card->reply);
    memcpy(card->reply, bytes, size_t(len));
    card->reply_len = len;
    card->reply_pos = 0;
    card->command_state = AHA_CMD_REPLY;
}

// A reply of n bytes: the table as far as it reaches, then zeros.
static void set_reply_padded(aha154x_t *card, const uint8_t *table, int table_len, int n)
{
    // n comes from a one-byte parameter in all callers, so it is at most 255 and fits the buffer.
    // With a 5-byte table, n = 2 returns its first two bytes and n = 8 returns all five and three
    // zeros.
    uint8_t buf[256] = {};
    if (table)
        memcpy(buf, table, size_t(table_len < n ? table_len : n));
    set_reply(card, buf, n);
}

// The card's own command: fields of the current CCB, run by the CCB processor.
static void own_command(aha154x_t *card, int target, const uint8_t *cdb, int cdb_len, uint32_t data_ptr,
                        uint32_t data_len, bool internal, int sense_len)
{
    // With ccb_in_memory at 0, ccb_complete only frees the processor: no CCB, mailbox or interrupt
    // is touched, and bios_command collects the outcome from target_status, sel_failed and the
    // internal buffer. A command whose data goes to that buffer must pass a sense_len of 1, since
    // sense data would be stored over the data there.
    card->ccb_in_memory = 0;
    card->ccb_opcode = AHA_CCB_INITIATOR;
    card->residual_wanted = 0;
    card->target = target;
    card->lun = 0;
    memcpy(card->cdb, cdb, size_t(cdb_len));
    card->cdb_len = cdb_len;
    card->data_ptr = data_ptr;
    card->data_len = data_len;
    card->total_len = data_len;
    card->data_internal = internal ? 1 : 0;
    card->sense_len = sense_len;
    card->target_status = 0;
    card->host_status = 0;
    card->ccb_state = 1;
}

// The status byte of a failed BIOS operation, from the automatic sense where there is one.
static uint8_t bios_error(const aha154x_t *card, bool have_sense)
{
    // Checked before the sense key, since a target that was not selected has delivered no sense
    // data for this command.
    if (card->sel_failed)
        return 0x80; // time-out: nothing answered
    if (!have_sense)
        return 0xBB;
    // The low four bits of byte 2 of fixed-format sense data are the sense key. ccb_step has
    // stored that data in the internal buffer when the command asked for sense.
    switch (card->internal[2] & 0x0F) {
    case SCSI_SENSE_NOT_READY: return 0xAA;
    case SCSI_SENSE_MEDIUM_ERROR: return 0x10;
    case SCSI_SENSE_ILLEGAL_REQUEST: return 0x04;
    case SCSI_SENSE_DATA_PROTECT: return 0x03;
    default: return 0xBB;
    }
}

// Both tests are needed: after a failed selection target_status is still the 0 that own_command
// put there, which alone would look like success.
static bool bios_ok(const aha154x_t *card) { return !card->sel_failed && card->target_status == 0; }

// The values other than BIOS_START name the own command whose result bios_command is waiting for
// when it is called again.
enum { BIOS_START = 0, BIOS_RW, BIOS_CAPACITY, BIOS_INQUIRY };

// Reads 8 bytes into the internal buffer: the last block address and then the block length, both
// high byte first. Operation 08h starts here directly and operation 15h arrives here after its
// inquiry.
static void bios_read_capacity(aha154x_t *card)
{
    static const uint8_t cdb[10] = {0x25};
    own_command(card, card->params[1] & 7, cdb, 10, 0, 8, true, 1);
    card->bios_state = BIOS_CAPACITY;
}

// Command 03h, run step by step from the command port's Execute state.
static void bios_command(aha154x_t *card)
{
    const uint8_t *p = card->params;
    // execute calls this on each tick while the command is in its Execute state. Returning here is
    // how a step waits, both for a mailbox CCB that was running before the operation and for the
    // command the operation started itself.
    if (card->ccb_state != 0 || card->scsi_state != 0)
        return; // a CCB is active (or the BIOS operation's own one is still running)
    uint32_t buf = param24(card, 7);
    switch (card->bios_state) {
    case BIOS_START: break;
    case BIOS_RW:
        if (bios_ok(card))
            bios_complete(card, 0);
        else
            bios_complete(card, bios_error(card, true));
        return;
    case BIOS_CAPACITY:
        if (!bios_ok(card)) {
            bios_complete(card, bios_error(card, false));
            return;
        }
        pclog_limited("Got size %06x %02x%02x%02x%02x\n", buf, card->internal[0], card->internal[1],
                      card->internal[2], card->internal[3]);
        // Only the last block address is passed on, in the byte order the target sent it. The
        // block length in bytes 4-7 stays in the card.
        for (int i = 0; i < 4; i++)
            mem_writeb_phys(buf + uint32_t(i), card->internal[i]);
        bios_complete(card, 0);
        return;
    case BIOS_INQUIRY:
        if (!bios_ok(card)) {
            bios_complete(card, bios_error(card, false));
            return;
        }
        // The low five bits of the first inquiry byte are the device type, 0 for a direct-access
        // device. A CD-ROM drive reports 5 and ends the operation here with status 01h.
        if ((card->internal[0] & 0x1F) != 0) {
            bios_complete(card, 0x01); // not a direct-access device: no disk here
            return;
        }
        // Starts a second own command within the same host command. The state moves to
        // BIOS_CAPACITY, so the next pass after it finishes writes the capacity to the host's
        // buffer.
        bios_read_capacity(card);
        return;
    default: fatal("Unknown state %d\n", card->bios_state); return;
    }

    if (!card->bios_logged) {
        pclog_limited("Start BIOS command %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", p[0], p[1], p[2],
                      p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
        card->bios_logged = 1;
    }
    card->sel_failed = 0;
    int target = p[1] & 7;
    switch (p[0]) {
    case 0x00:
    case 0x01: bios_complete(card, 0); return;
    case 0x02:
    case 0x03:
    case 0x04: {
        // Equals (cylinder * 64 + head) * 32 + sector, with the fields spread over the parameters
        // as the log lines below unpack them. For p[2..5] = 0, 5, 2, 3 the cylinder is 1, the head
        // 18 and the block 2560 + 64 + 3 = 2627. The largest result is 2097375, so three address
        // bytes are enough and CDB byte 2 stays 0.
        uint32_t block = uint32_t(p[2] & 0x0F) * 131072 + uint32_t(p[3]) * 512 + uint32_t(p[4] & 0x0F) * 32 + p[5];
        // READ(10), WRITE(10) and VERIFY(10), picked by operation 02h, 03h or 04h.
        static const uint8_t ops[3] = {0x28, 0x2A, 0x2F};
        uint8_t cdb[10] = {ops[p[0] - 2], 0, 0, uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block), 0, 0, p[6], 0};
        if (p[0] == 0x02) {
            pclog_limited("Cylinder=%i head=%i sector=%i\n", ((p[2] & 0x0F) << 6) + (p[3] >> 2),
                          ((p[3] & 3) << 4) + (p[4] & 0x0F), p[5]);
            pclog_limited("Read sector %08x %06x\n", block, buf);
        } else if (p[0] == 0x03) {
            pclog_limited("Write sector %08x %06x\n", block, buf);
        } else {
            pclog_limited("Verify sector %08x %06x\n", block, buf);
        }
        // The length is the block count times 512. Fourteen bytes of sense are requested so that
        // bios_error has a sense key to translate.
        own_command(card, target, cdb, 10, buf, uint32_t(p[6]) * 512, false, 14);
        card->bios_state = BIOS_RW;
        return;
    }
    case 0x08: bios_read_capacity(card); return;
    case 0x15: {
        // The allocation length 24h in the CDB and the 36 bytes passed below are the same number
        // and have to change together.
        static const uint8_t cdb[6] = {0x12, 0, 0, 0, 0x24, 0};
        own_command(card, target, cdb, 6, 0, 36, true, 1);
        card->bios_state = BIOS_INQUIRY;
        return;
    }
    // These operations are accepted and report good status without doing anything on the bus.
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x14:
        pclog_limited("Unimplemented AHA1542 BIOS command - 0x%02x\n", p[0]);
        bios_complete(card, 0);
        return;
    default:
        // Unlike the other endings this one goes around bios_complete: the host sees the
        // invalid-command bit and the interrupt, but no status byte is waiting.
        card->status_reg |= AHA_STAT_INVDCMD;
        card->bios_state = 0;
        command_complete(card);
        return;
    }
}

static void setup_data(aha154x_t *card)
{
    // Bytes not assigned below stay zero. The host chooses the reply length: with 17 on a BT-545S
    // it gets bytes 0-16 and not the three at 17-19, and with more than the table holds it gets
    // zeros after it.
    uint8_t t[44] = {};
    int len;
    t[1] = card->transfer_speed;
    t[2] = card->bus_on_time;
    t[3] = card->bus_off_time;
    t[4] = uint8_t(card->mbx_count);
    t[5] = uint8_t(card->mbo_addr >> 16);
    t[6] = uint8_t(card->mbo_addr >> 8);
    t[7] = uint8_t(card->mbo_addr);
    if (card->type == AHA_TYPE_545S) {
        t[17] = 0x42;
        t[18] = 0x44;
        t[19] = 0x41;
        len = 20;
    } else {
        t[39] = 0xA3;
        t[40] = 0xC2;
        t[41] = uint8_t(card->bios_mbx_addr >> 16);
        t[42] = uint8_t(card->bios_mbx_addr >> 8);
        t[43] = uint8_t(card->bios_mbx_addr);
        len = 44;
    }
    pclog_limited("Return setup data %i  %02x %06x\n", card->params[0], card->mbx_count, card->mbo_addr);
    set_reply_padded(card, t, len, card->params[0]);
}

// A command without parameters runs inside the host's port write, one with parameters on the next
// call of process_cmd. Each case has to leave the Execute state, by completing, replying or going
// idle, or it would run again on the next tick. Only 03h relies on that repetition.
static void execute(aha154x_t *card)
{
    const uint8_t *p = card->params;
    switch (card->cur_command) {
    case 0x00: command_complete(card); break;
    case 0x01:
        // The incoming mailboxes follow the outgoing ones directly, at four bytes each: 16
        // mailboxes at 10000h put the first incoming one at 10040h. Clearing the INIT bit is what
        // lets ccb_scan look at them.
        card->mbx_count = p[0];
        card->mbo_addr = param24(card, 1);
        card->mbi_addr = card->mbo_addr + 4u * uint32_t(card->mbx_count);
        card->wide = 0;
        card->mbo_slot = 0;
        card->mbi_index = 0;
        card->status_reg &= ~AHA_STAT_INIT;
        pclog_limited("Mailbox init: MBC=%02x MBC=%06x\n", card->mbx_count, card->mbo_addr);
        command_complete(card);
        break;
    case 0x02:
        // Only counted here. ccb_scan takes one count off for each mailbox it acts on, so several
        // starts written in a row are not lost while a CCB is running.
        card->pending_starts++;
        pclog_limited("START_SCSI_COMMAND %i %i\n", card->pending_starts, card->mbx_count);
        card->command_state = AHA_CMD_IDLE;
        break;
    case 0x03: bios_command(card); break;
    case 0x04: {
        static const uint8_t aha[4] = {0x44, 0x30, 0x30, 0x31};
        static const uint8_t bt[4] = {0x41, 0x41, 0x33, 0x33};
        set_reply(card, card->type == AHA_TYPE_545S ? bt : aha, 4);
        break;
    }
    case 0x05:
        card->mboa_irq_enable = p[0] != 0;
        command_complete(card);
        break;
    case 0x06:
        card->sel_timeout_on = p[0];
        card->sel_timeout = uint16_t((p[1] << 8) + p[2]);
        command_complete(card);
        break;
    case 0x07:
        card->bus_on_time = p[0];
        command_complete(card);
        break;
    case 0x08:
        card->bus_off_time = p[0];
        command_complete(card);
        break;
    case 0x09:
        card->transfer_speed = p[0];
        command_complete(card);
        break;
    case 0x0A: {
        uint8_t r[8];
        // An id is reported as present only when its slot has both a target type and an instance,
        // because a type's init may answer that there is no target.
        for (int id = 0; id < 8; id++)
            r[id] = card->bus.devices[id] && card->bus.device_data[id] ? 1 : 0;
        set_reply(card, r, 8);
        break;
    }
    case 0x0B: {
        // DMA and IRQ are returned as single bits, the IRQ counted from 9: DMA 5 and IRQ 11 give
        // 20h and 04h.
        uint8_t r[3] = {uint8_t(1u << (card->dma & 7)), uint8_t(1u << ((card->irq - 9) & 7)), uint8_t(card->host_id)};
        set_reply(card, r, 3);
        break;
    }
    case 0x0D: setup_data(card); break;
    // Copies 64 bytes from guest memory into the card, and 1Bh below copies them back out. Both
    // are done in one go, so the buffer is complete when the interrupt comes.
    case 0x1A: {
        uint32_t a = param24(card, 0);
        for (int i = 0; i < 64; i++)
            card->ch2_buf[i] = mem_readb_phys(a + uint32_t(i));
        pclog_limited("WRITE_CHANNEL_2_BUF %06x\n", a);
        pclog_limited("Command complete\n");
        command_complete(card);
        break;
    }
    case 0x1B: {
        uint32_t a = param24(card, 0);
        for (int i = 0; i < 64; i++)
            mem_writeb_phys(a + uint32_t(i), card->ch2_buf[i]);
        pclog_limited("READ_CHANNEL_2_BUF %06x\n", a);
        command_complete(card);
        break;
    }
    case 0x1F:
        pclog_limited("ECHO\n");
        set_reply(card, p, 1);
        break;
    case 0x22: {
        // 32 data bytes follow the three header bytes; a longer count stops at them.
        int n = p[1] < 32 ? p[1] : 32;
        for (int i = 0; i < n; i++) {
            // The address wraps within 256 bytes: a start of FEh with a count of 4 writes FEh,
            // FFh, 00h and 01h.
            card->eeprom[(p[2] + i) & 0xFF] = p[3 + i];
            pclog_limited("EEPROM %02x = %02x\n", (p[2] + i) & 0xFF, p[3 + i]);
        }
        // The new settings apply at once and before command_complete, so the interrupt for this
        // command already uses the newly programmed IRQ.
        eeprom_derive(card);
        pclog_limited("Program EEPROM: IRQ=%i DMA=%i host_id=%i\n", card->irq, card->dma, card->host_id);
        eeprom_save(card);
        command_complete(card);
        break;
    }
    case 0x23: {
        uint8_t r[256];
        pclog_limited("Return EEPROM data %02x %02x %02x\n", p[0], p[1], p[2]);
        // A count byte is at most 255, which fits the array, and only the bytes filled here are
        // passed on. The address wraps as in command 22h.
        for (int i = 0; i < p[1]; i++) {
            r[i] = card->eeprom[(p[2] + i) & 0xFF];
            pclog_limited("  EEPROM data %02x %02x\n", (p[2] + i) & 0xFF, r[i]);
        }
        set_reply(card, r, p[1]);
        break;
    }
    case 0x24:
        card->shadow_ctrl = p[0];
        pclog_limited("Set shadow params %02x\n", p[0]);
        command_complete(card);
        break;
    case 0x25:
        // BIOS mailboxes have a ready flag of their own, so they work while the INIT bit still
        // blocks the normal ones.
        card->bios_mbx_count = p[0];
        card->bios_mbx_addr = param24(card, 1);
        card->bios_mbx_ready = 1;
        pclog_limited("BIOS mailbox init: MBC=%02x MBC=%06x\n", card->bios_mbx_count, card->bios_mbx_addr);
        command_complete(card);
        break;
    case 0x26:
    case 0x27:
        // Command 27h shows the upper 16 KB of the ROM and 26h the lower. The offset serves
        // aha1542c_read and the exec pointer serves the mapping, so both must change together or
        // the two would refer to different banks.
        card->bank_offset = card->cur_command == 0x27 ? 0x4000 : 0;
        mem_mapping_set_exec(&card->mapping, card->rom.rom + card->bank_offset);
        command_complete(card);
        break;
    case 0x28: {
        uint8_t r[2] = {0x00, card->lock_code};
        set_reply(card, r, 2);
        break;
    }
    case 0x29:
        card->lock_param = p[0];
        card->lock_code = p[1];
        command_complete(card);
        break;
    case 0x81:
        // The 32-bit form: the address comes low byte first and each mailbox takes 8 bytes, so 16
        // mailboxes at 20000h put the first incoming one at 20080h. Setting "wide" also switches
        // the CCB and scatter/gather layouts until command 01h or a reset clears it.
        card->mbx_count = p[0];
        card->mbo_addr = uint32_t(p[1]) | (uint32_t(p[2]) << 8) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 24);
        card->mbi_addr = card->mbo_addr + 8u * uint32_t(card->mbx_count);
        card->wide = 1;
        card->mbo_slot = 0;
        card->mbi_index = 0;
        card->status_reg &= ~AHA_STAT_INIT;
        pclog_limited("Mailbox init: MBC=%02x MBC=%08x\n", card->mbx_count, card->mbo_addr);
        command_complete(card);
        break;
    case 0x82:
        // Counted apart from the normal starts. The host-command interrupt for it comes from
        // ccb_scan, when the scan takes up a BIOS mailbox.
        card->bios_pending_starts++;
        pclog_limited("START_BIOS_SCSI_COMMAND %02x %08x %i\n", card->bios_mbx_count, card->bios_mbx_addr,
                      card->bios_pending_starts);
        card->command_state = AHA_CMD_IDLE;
        break;
    case 0x84: {
        static const uint8_t r = 0x31;
        set_reply(card, &r, 1);
        break;
    }
    case 0x85: {
        static const uint8_t r = 0x20;
        set_reply(card, &r, 1);
        break;
    }
    case 0x8B: {
        static const uint8_t model[5] = {'5', '4', '2', 'B', 'H'};
        set_reply_padded(card, model, 5, p[0]);
        break;
    }
    case 0x8C: set_reply_padded(card, nullptr, 0, p[0]); break;
    case 0x8D: {
        // Byte 1 is the BIOS address in units of 4 KB: DC000h gives DCh.
        uint8_t t[12] = {0x41, uint8_t(card->bios_addr >> 12), 0x00, 0x20, 0, 0, 0, 0, 0x00, 0x33, 0x33, 0x31};
        pclog_limited("Extended setup info %i\n", p[0]);
        set_reply_padded(card, t, 12, p[0]);
        break;
    }
    case 0x8F:
    case 0x96: command_complete(card); break;
    default: // the table admitted it: nothing else reaches here
        card->status_reg |= AHA_STAT_INVDCMD;
        command_complete(card);
        break;
    }
}

// Does one step of the command port per call. Both the timer and each accepted write to the
// command port call it, so a step must not assume that a tick has passed since the last.
void process_cmd(aha154x_t *card)
{
    switch (card->command_state) {
    case AHA_CMD_RESET:
        // A hard reset ends here, at the first call after it. The whole status register is
        // replaced, so a command byte written in between loses its CDF bit and is dropped.
        card->status_reg = AHA_STAT_INIT;
        card->command_state = AHA_CMD_IDLE;
        pclog_limited("AHA154x reset complete\n");
        break;
    case AHA_CMD_IDLE: {
        if (!(card->status_reg & AHA_STAT_CDF))
            break;
        // Clearing CDF takes the byte and tells the host it may write the next one, since
        // aha154x_out ignores writes while the bit is set.
        card->status_reg &= ~AHA_STAT_CDF;
        card->cur_command = card->cmd_byte;
        pclog_limited("New command %02x\n", card->cur_command);
        if (card->type == AHA_TYPE_545S && card->cur_command == 0x22)
            pclog_limited("Get 22\n");
        int n = command_params(card, card->cur_command);
        if (n < 0) {
            card->status_reg |= AHA_STAT_INVDCMD;
            command_complete(card);
        } else if (n > 0) {
            card->params_needed = n;
            card->params_got = 0;
            card->command_state = AHA_CMD_PARAMS;
        } else {
            card->command_state = AHA_CMD_EXECUTE;
            card->bios_state = 0;
            card->bios_logged = 0;
            execute(card);
        }
        break;
    }
    case AHA_CMD_PARAMS:
        if (!(card->status_reg & AHA_STAT_CDF))
            break;
        card->status_reg &= ~AHA_STAT_CDF;
        // The count goes on even when a byte has no room, so the command still reaches its Execute
        // state after the expected number of bytes.
        if (card->params_got < int(sizeof(card->params)))
            card->params[card->params_got] = card->cmd_byte;
        card->params_got++;
        if (card->params_got >= card->params_needed) {
            // The command is not run here but on the next call. The BIOS step is cleared so that a
            // new 03h begins at BIOS_START and not where an earlier one stopped.
            card->command_state = AHA_CMD_EXECUTE;
            card->bios_state = 0;
            card->bios_logged = 0;
        }
        break;
    case AHA_CMD_EXECUTE: execute(card); break;
    case AHA_CMD_REPLY:
        // The host has not read the last byte yet. Its read of the data port clears DF and
        // releases the next byte, so the completion interrupt comes only after the final byte has
        // been taken.
        if (card->status_reg & AHA_STAT_DF)
            break;
        if (card->reply_pos >= card->reply_len) {
            command_complete(card);
            pclog_limited("Command complete\n");
        } else {
            card->data_in_reg = card->reply[card->reply_pos++];
            card->status_reg |= AHA_STAT_DF;
            pclog_limited("Return data %02x  %i %i\n", card->data_in_reg, card->reply_pos, card->reply_len);
        }
        break;
    default: fatal("Unknown state %d\n", card->command_state); break;
    }
}

// --- the initiator sequence -------------------------------------------------------------------

enum {
    // SEQ_IDLE and SEQ_SELECT_FAILED are the resting states: scsi_step does nothing in them and
    // ccb_step reads them as the result. ccb_step starts a command by storing SEQ_SELECT, and the
    // other states are left by scsi_step itself or by stop_sequence.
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

// Polls for REQ; the last signals read. *dropped tells that BSY went away.
static uint32_t poll_req(scsi_bus_t *bus, bool *dropped)
{
    // Has three outcomes: BSY dropped, REQ present, or neither after all polls. Callers must test
    // for the drop first and then for REQ, because the phase bits are used only together with REQ.
    // The reads also move the bus forward.
    uint32_t s = 0;
    *dropped = false;
    for (int i = 0; i < AHA_POLLS; i++) {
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

// The bus acts on the rising edge of ACK. The second update takes ACK away, without which the next
// byte would bring no new edge and not be noticed.
static void ack_pulse(scsi_bus_t *bus, uint8_t byte)
{
    scsi_bus_update(bus, SCSI_SET_DATA(byte) | SCSI_ACK);
    scsi_bus_update(bus, SCSI_SET_DATA(byte));
}

static void seq_select(aha154x_t *card)
{
    scsi_bus_t *bus = &card->bus;
    // Cleared so that the status of an earlier command cannot be taken for this one's.
    card->status_byte = 0;
    int id = card->target;
    // The target of a 32-bit CCB is a whole byte, so the range is checked before the id is used as
    // a shift count.
    if (id < 0 || id > 7) {
        pclog_limited("STATE_SCSI_SELECT failed to select target %i\n", id);
        card->scsi_state = SEQ_SELECT_FAILED;
        return;
    }
    scsi_bus_update(bus, SCSI_SEL | SCSI_SET_DATA(1u << id));
    uint32_t s = scsi_bus_read(bus);
    // Id 7 belongs to the host on this bus and fails even if BSY was seen. The signals are
    // released first, so SEL does not stay on the bus after the failure.
    if (!(s & SCSI_BSY) || id >= 7) {
        scsi_bus_update(bus, 0);
        pclog_limited("STATE_SCSI_SELECT failed to select target %i\n", id);
        card->scsi_state = SEQ_SELECT_FAILED;
        return;
    }
    scsi_bus_update(bus, 0);
    s = scsi_bus_read(bus);
    if (!(s & SCSI_BSY)) {
        pclog_limited("STATE_SCSI_SELECT failed to select target %i 2\n", id);
        card->scsi_state = SEQ_SELECT_FAILED;
        return;
    }
    // Of the phase bits only C/D may be set, which is the COMMAND phase with the target asking for
    // its first byte. Unlike the later steps, this wait is not continued on the next tick: a
    // target that has not asked after these polls counts as a failed selection.
    const uint32_t want = SCSI_BSY | SCSI_REQ | SCSI_CD;
    for (int i = 0; i < AHA_POLLS; i++) {
        if ((s & (SCSI_BSY | SCSI_REQ | SCSI_PHASE_MASK)) == want) {
            card->scsi_state = SEQ_SEND_COMMAND;
            return;
        }
        s = scsi_bus_read(bus);
    }
    pclog_limited("Device failed to request command\n");
    card->scsi_state = SEQ_SELECT_FAILED;
}

// The next data segment of a scatter/gather walk; false when the list is used up.
static bool next_sg_segment(aha154x_t *card)
{
    // An entry is a length followed by an address, 4 + 4 bytes in the 32-bit form and 3 + 3
    // otherwise. An incomplete entry at the end is ignored: a 20-byte list of 6-byte entries has
    // three. The offset is compared before the subtraction, which is unsigned and would wrap.
    uint32_t entry = card->wide ? 8 : 6;
    if (!card->sg_active || card->sg_offset >= card->sg_list_len || card->sg_list_len - card->sg_offset < entry)
        return false;
    uint32_t a = card->sg_list + card->sg_offset;
    if (card->wide) {
        card->seg_len = mem_readl_phys(a);
        card->seg_addr = mem_readl_phys(a + 4);
    } else {
        card->seg_len = read_be24(a);
        card->seg_addr = read_be24(a + 3);
    }
    card->seg_pos = 0;
    card->sg_offset += entry;
    pclog_limited("Got scatter gather %08x %08x\n", uint32_t(card->seg_addr), card->seg_len);
    return true;
}

// One data phase step in either direction.
static void seq_data(aha154x_t *card, bool in)
{
    scsi_bus_t *bus = &card->bus;
    const uint32_t phase = in ? SCSI_PHASE_DATA_IN : SCSI_PHASE_DATA_OUT;
    // Loading a list entry or dropping a byte uses up a turn of this budget too, so a list of
    // empty segments cannot hold up a tick without end.
    for (int n = 0; n < AHA_BYTES_PER_TICK; n++) {
        bool spill = false;
        if (card->seg_pos >= card->seg_len) {
            // The new segment is checked from the top of the loop, so one of length 0 leads
            // straight on to the next. The first segment of a list is also loaded here, because
            // ccb_step starts with a length of 0.
            if (next_sg_segment(card))
                continue;
            spill = true; // the buffer is full: what the target still moves is dropped
        }
        bool dropped;
        // The bus is polled even when the buffer is full, because only the next REQ tells whether
        // the target goes on to its status or wants to move more data.
        uint32_t s = poll_req(bus, &dropped);
        if (dropped) {
            fatal(in ? "READ_DATA - dropped BSY waiting\n" : "WRITE_DATA - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        // The target decides when the data ends. Before the buffer is used up this is a short
        // transfer, which is only logged and shows in bytes_moved.
        if ((s & SCSI_PHASE_MASK) != phase) {
            if (!spill)
                pclog_limited(in ? "READ_DATA - changed phase\n" : "WRITE_DATA - changed phase\n");
            card->scsi_state = SEQ_NEXT_PHASE;
            return;
        }
        if (spill) {
            // Surplus bytes are acknowledged so that the target can finish: incoming ones are
            // discarded and outgoing ones are sent as 0. They are not added to bytes_moved, and
            // ccb_complete reports them as an overrun.
            if (!card->overrun)
                pclog_limited("AHA154x: target moves more data than the CCB holds\n");
            card->overrun = 1;
            ack_pulse(bus, 0);
            continue;
        }
        uint32_t pos = card->seg_pos;
        if (in) {
            // The byte was sampled with the REQ in s, before the ACK that lets the target move to
            // its next byte.
            uint8_t v = SCSI_GET_DATA(s);
            // A negative segment address stands for the card's internal buffer. Positions past its
            // end are dropped here and read as 0 in the other direction.
            if (card->seg_addr < 0) {
                if (pos < AHA_INTERNAL_SIZE)
                    card->internal[pos] = v;
            } else {
                mem_writeb_phys(uint32_t(card->seg_addr) + pos, v);
            }
            card->seg_pos++;
            card->bytes_moved++;
            ack_pulse(bus, 0);
        } else {
            uint8_t v;
            if (card->seg_addr < 0)
                v = pos < AHA_INTERNAL_SIZE ? card->internal[pos] : 0;
            else
                v = mem_readb_phys(uint32_t(card->seg_addr) + pos);
            card->seg_pos++;
            card->bytes_moved++;
            ack_pulse(bus, v);
        }
    }
}

// Does one state's work per tick. A wait that runs out returns with the state unchanged, and
// send_pos, seg_pos and the segment fields carry the position over to the next tick.
static void scsi_step(aha154x_t *card)
{
    scsi_bus_t *bus = &card->bus;
    bool dropped;
    uint32_t s;
    switch (card->scsi_state) {
    case SEQ_IDLE:
    case SEQ_SELECT_FAILED: break;
    case SEQ_SELECT: seq_select(card); break;
    case SEQ_SEND_COMMAND:
        for (int n = 0; n < AHA_BYTES_PER_TICK && card->send_pos < card->send_len; n++) {
            s = poll_req(bus, &dropped);
            if (dropped) {
                fatal("SEND_COMMAND - dropped BSY\n");
                return;
            }
            if (!(s & SCSI_REQ)) {
                pclog_limited("SEND_COMMAND timed out\n");
                return;
            }
            if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_COMMAND) {
                // The target took fewer bytes than the CCB gives: the rest is not sent.
                pclog_limited("AHA154x: CDB longer than the target's command\n");
                card->scsi_state = SEQ_NEXT_PHASE;
                return;
            }
            ack_pulse(bus, card->send_buf[card->send_pos++]);
        }
        if (card->send_pos >= card->send_len)
            card->scsi_state = SEQ_NEXT_PHASE;
        break;
    // The target chooses what follows, so each phase is looked up here. The transfer states come
    // back here when they are done or when they find a different phase.
    case SEQ_NEXT_PHASE:
        s = poll_req(bus, &dropped);
        if (dropped) {
            fatal("NEXT_PHASE - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        switch (s & SCSI_PHASE_MASK) {
        case SCSI_PHASE_DATA_OUT: card->scsi_state = SEQ_WRITE_DATA; break;
        case SCSI_PHASE_DATA_IN: card->scsi_state = SEQ_READ_DATA; break;
        case SCSI_PHASE_STATUS: card->scsi_state = SEQ_READ_STATUS; break;
        case SCSI_PHASE_MESSAGE_IN: card->scsi_state = SEQ_READ_MESSAGE; break;
        // The target still wants command bytes after the CCB's have all been sent. It gets zeros,
        // one per tick, with the state unchanged until it moves to another phase.
        case SCSI_PHASE_COMMAND: ack_pulse(bus, 0); break;
        default: fatal(" Bad new phase %x\n", s & SCSI_PHASE_MASK); return;
        }
        break;
    case SEQ_END:
        // After the final message the target must release BSY, and only then is the sequence idle
        // and a new selection possible. While BSY is held the state stays, and the next tick polls
        // again.
        for (int i = 0; i < AHA_POLLS; i++) {
            s = scsi_bus_read(bus);
            if (!(s & SCSI_BSY)) {
                pclog_limited("END_PHASE - dropped BSY waiting\n");
                card->scsi_state = SEQ_IDLE;
                return;
            }
            if (s & SCSI_REQ) {
                fatal("END_PHASE - unexpected REQ\n");
                return;
            }
        }
        break;
    case SEQ_READ_DATA: seq_data(card, true); break;
    case SEQ_WRITE_DATA: seq_data(card, false); break;
    case SEQ_READ_STATUS:
        s = poll_req(bus, &dropped);
        if (dropped) {
            fatal("READ_STATUS - dropped BSY waiting\n");
            return;
        }
        if (!(s & SCSI_REQ))
            return;
        if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_STATUS) {
            pclog_limited("READ_STATUS - changed phase\n");
            card->scsi_state = SEQ_NEXT_PHASE;
            return;
        }
        card->status_byte = SCSI_GET_DATA(s);
        // The request for sense passes through here too and overwrites this byte with its own
        // status. ccb_complete later writes the saved status of the original command over it.
        if (card->ccb_in_memory)
            mem_writeb_phys(card->ccb_addr + 15, card->status_byte);
        ack_pulse(bus, 0);
        card->scsi_state = SEQ_NEXT_PHASE;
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
            pclog_limited("READ_MESSAGE - changed phase\n");
            card->scsi_state = SEQ_NEXT_PHASE;
            return;
        }
        // Only COMMAND COMPLETE (00h) is understood.
        if (SCSI_GET_DATA(s) != 0x00) {
            fatal("READ_MESSAGE - unknown message %02x\n", SCSI_GET_DATA(s));
            return;
        }
        ack_pulse(bus, 0);
        card->scsi_state = SEQ_END;
        break;
    default: fatal("Unknown SCSI_state %d\n", card->scsi_state); break;
    }
}

// --- the CCB processor --------------------------------------------------------------------------

static uint32_t mbo_entry(const aha154x_t *card, int slot)
{
    // The action byte that the host sets and the card frees is the first byte of a 4-byte entry
    // and the last, at offset 7, of an 8-byte one. Callers add that offset themselves.
    return card->mbo_addr + uint32_t(slot) * (card->wide ? 8u : 4u);
}

static uint32_t mbi_entry(const aha154x_t *card, int index)
{
    return card->mbi_addr + uint32_t(index) * (card->wide ? 8u : 4u);
}

// The CCB address fills the first four bytes of a wide entry. In the short form it is the three
// bytes after the action byte.
static uint32_t mbo_ccb(const aha154x_t *card, uint32_t entry)
{
    return card->wide ? mem_readl_phys(entry) : read_be24(entry + 1);
}

// Incoming mailboxes are filled in a ring: with 4 of them the index runs 0, 1, 2, 3, 0, whichever
// outgoing slot the CCB came from.
static void mbi_advance(aha154x_t *card)
{
    card->mbi_index++;
    if (card->mbx_count <= 0 || card->mbi_index >= card->mbx_count)
        card->mbi_index = 0;
}

// Only the 32-bit entry has room for the two status bytes. In the short form they are ignored, and
// the host finds them in the CCB.
static void post_mbi(aha154x_t *card, uint32_t ccb, uint8_t host_status, uint8_t target_status, uint8_t code)
{
    uint32_t mbi = mbi_entry(card, card->mbi_index);
    if (card->wide) {
        mem_writel_phys(mbi, ccb);
        mem_writeb_phys(mbi + 4, host_status);
        mem_writeb_phys(mbi + 5, target_status);
        mem_writeb_phys(mbi + 6, 0);
        mem_writeb_phys(mbi + 7, code);
    } else {
        mem_writeb_phys(mbi, code);
        write_be24(mbi + 1, ccb);
    }
    mbi_advance(card);
}

static void ccb_complete(aha154x_t *card)
{
    // Freeing the processor is all that happens for the card's own commands. For a CCB in memory,
    // results are written first, then the mailboxes, and the interrupt is raised last, so its
    // handler finds everything in place.
    card->ccb_state = 0;
    if (!card->ccb_in_memory)
        return;
    uint32_t ccb = card->ccb_addr;
    // An overrun is reported only when no other host error is set, so it cannot hide a more
    // specific one.
    if (card->overrun && card->host_status == AHA_HOST_OK)
        card->host_status = AHA_HOST_DATA_OVERRUN;
    mem_writeb_phys(ccb + 14, card->host_status);
    mem_writeb_phys(ccb + 15, card->target_status);
    if (card->residual_wanted) {
        // A request for 4096 bytes that moved 36 leaves 4060, written over the CCB's data length
        // field. When the target moved as much as was asked for or more, the result is held at 0.
        uint32_t residual = card->total_len > card->transferred ? card->total_len - card->transferred : 0;
        if (card->wide)
            mem_writel_phys(ccb + 4, residual);
        else
            write_be24(ccb + 4, residual);
    }
    uint8_t code = card->target_status == 0 && card->host_status == AHA_HOST_OK ? AHA_MBI_COMPLETED : AHA_MBI_ERROR;
    // A BIOS mailbox has no incoming counterpart: the completion code goes into byte 13 of the
    // CCB, and an interrupt is raised only if command 05h enabled it.
    if (card->from_bios_mbx) {
        mem_writeb_phys(card->bios_mbx_addr + uint32_t(card->mbo_slot) * 4, AHA_MBO_FREE);
        mem_writeb_phys(ccb + 13, code);
        if (card->mboa_irq_enable)
            raise_irq(card, AHA_INTR_ANY | AHA_INTR_MBOA);
        return;
    }
    uint32_t mbo = mbo_entry(card, card->mbo_slot);
    mem_writeb_phys(card->wide ? mbo + 7 : mbo, AHA_MBO_FREE);
    post_mbi(card, ccb, card->wide ? card->host_status : 0, card->target_status, code);
    raise_irq(card, AHA_INTR_ANY | AHA_INTR_MBIF | (card->mboa_irq_enable ? AHA_INTR_MBOA : 0));
}

// A CCB the card will not run: completed at once with an error host status.
static void ccb_refuse(aha154x_t *card, uint8_t host_status)
{
    // Takes the normal completion path, so the host still gets its mailbox and interrupt. With
    // residual_wanted cleared the CCB's length field is left as the host wrote it. ccb_step also
    // uses this for a selection time-out.
    card->host_status = host_status;
    card->target_status = 0;
    card->transferred = 0;
    card->residual_wanted = 0;
    ccb_complete(card);
}

// Copies the CCB's fields into the card once, and the later steps work from the copy. "wide" must
// already suit the CCB's form, as ccb_scan arranges. On return ccb_state is 1 when the CCB is to
// run and 0 when it was refused and has already been completed.
void process_cdb(aha154x_t *card)
{
    uint32_t a = card->ccb_addr;
    uint8_t op = mem_readb_phys(a);
    uint8_t b1 = mem_readb_phys(a + 1);
    card->ccb_opcode = op;
    card->direction = (b1 >> 3) & 3;
    if (card->wide) {
        card->data_len = mem_readl_phys(a + 4);
        card->data_ptr = mem_readl_phys(a + 8);
        card->target = mem_readb_phys(a + 16);
        card->lun = mem_readb_phys(a + 17) & 0x1F;
    } else {
        // The short form packs three fields into byte 1: 4Ah means target 2, direction 1 and LUN
        // 2.
        card->target = b1 >> 5;
        card->lun = b1 & 7;
        card->data_len = read_be24(a + 4);
        card->data_ptr = read_be24(a + 7);
        card->link_ptr = read_be24(a + 10);
        card->link_id = mem_readb_phys(a + 13);
    }
    card->cdb_len = mem_readb_phys(a + 2);
    card->sense_len = mem_readb_phys(a + 3);
    for (int i = 0; i < card->cdb_len; i++)
        card->cdb[i] = mem_readb_phys(a + AHA_CCB_CDB + uint32_t(i));
    card->target_status = 0;
    card->host_status = AHA_HOST_OK;
    card->ccb_in_memory = 1;
    card->data_internal = 0;
    card->overrun = 0;
    card->transferred = 0;
    card->residual_wanted = op == AHA_CCB_INITIATOR_RESIDUAL || op == AHA_CCB_SG_RESIDUAL;
    card->total_len = card->data_len;

    if (op == AHA_CCB_TARGET || op > AHA_CCB_SG_RESIDUAL) {
        pclog_limited("AHA154x: CCB operation %02x is not supported\n", op);
        ccb_refuse(card, AHA_HOST_BAD_OPCODE);
        return;
    }
    if (op == AHA_CCB_INITIATOR_SG || op == AHA_CCB_SG_RESIDUAL) {
        uint32_t entry = card->wide ? 8 : 6;
        // For these operations the CCB's pointer and length describe the segment list and not the
        // data. A list without a single whole entry, or with more than the limit, is refused
        // before the bus is touched.
        card->sg_ptr = card->data_ptr;
        card->sg_len = card->data_len;
        if (card->sg_len < entry) {
            pclog_limited(card->wide ? "Scatter gather table < 8 bytes\n" : "Scatter gather table < 6 bytes\n");
            ccb_refuse(card, AHA_HOST_BAD_PARAM);
            return;
        }
        if (card->sg_len / entry > AHA_SG_MAX_ENTRIES) {
            pclog_limited("AHA154x: scatter gather table of %u bytes is too long\n", card->sg_len);
            ccb_refuse(card, AHA_HOST_BAD_PARAM);
            return;
        }
        if (op == AHA_CCB_SG_RESIDUAL) {
            // The residual is counted from the sum of all segment lengths. It is added up in 64
            // bits and held at FFFFFFFFh, since 32-bit lengths could wrap. The loop ignores an
            // incomplete last entry just as next_sg_segment does.
            uint64_t sum = 0;
            for (uint32_t off = 0; off + entry <= card->sg_len; off += entry)
                sum += card->wide ? mem_readl_phys(card->sg_ptr + off) : read_be24(card->sg_ptr + off);
            card->total_len = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
        }
    }
    card->ccb_state = 1;
    pclog_limited("Start CCB at %06x\n", card->ccb_addr);
}

static void ccb_scan(aha154x_t *card)
{
    // If a start is pending but no mailbox holds an action, the count stays and the scan is
    // repeated on each tick. Slots are tried from 0 up, and at most one is acted on per scan.
    if (!(card->status_reg & AHA_STAT_INIT) && card->pending_starts && card->mbx_count > 0) {
        for (int slot = 0; slot < card->mbx_count; slot++) {
            uint32_t mbo = mbo_entry(card, slot);
            uint8_t action = mem_readb_phys(card->wide ? mbo + 7 : mbo);
            // Scans run only while no CCB is active, so nothing has to be stopped on the bus: the
            // mailbox is freed and the CCB is reported back as aborted.
            if (action == AHA_MBO_ABORT) {
                card->pending_starts--;
                uint32_t ccb = mbo_ccb(card, mbo);
                mem_writeb_phys(card->wide ? mbo + 7 : mbo, AHA_MBO_FREE);
                post_mbi(card, ccb, 0, 0, AHA_MBI_ABORTED);
                raise_irq(card, AHA_INTR_ANY | AHA_INTR_MBIF | (card->mboa_irq_enable ? AHA_INTR_MBOA : 0));
                break;
            }
            if (action == AHA_MBO_START) {
                card->ccb_addr = mbo_ccb(card, mbo);
                pclog_limited("Start CCB %08x %i\n", card->ccb_addr, slot);
                // ccb_complete uses the slot and the mailbox kind to free the right entry. Both
                // are set before process_cdb, which may complete the CCB at once by refusing it.
                card->mbo_slot = slot;
                card->from_bios_mbx = 0;
                card->pending_starts--;
                process_cdb(card);
                break;
            }
        }
    }
    // One CCB at a time: a BIOS mailbox waits while a normal one has just started.
    if (card->ccb_state == 0 && card->bios_mbx_ready && card->bios_pending_starts && card->bios_mbx_count > 0) {
        for (int slot = 0; slot < card->bios_mbx_count; slot++) {
            uint32_t mbo = card->bios_mbx_addr + uint32_t(slot) * 4;
            if (mem_readb_phys(mbo) != AHA_MBO_START)
                continue;
            card->ccb_addr = read_be24(mbo + 1);
            pclog_limited("Start BIOS CCB %08x %i\n", card->ccb_addr, slot);
            card->mbo_slot = slot;
            card->from_bios_mbx = 1;
            card->bios_pending_starts--;
            int wide = card->wide;
            card->wide = 0; // BIOS mailboxes and their CCBs are always of the 24-bit form
            process_cdb(card);
            card->wide = wide;
            // Tells the host that its command 82h has been taken up.
            raise_irq(card, AHA_INTR_ANY | AHA_INTR_HACC);
            break;
        }
    }
}

static void ccb_step(aha154x_t *card)
{
    // State 0 looks for work, 1 prepares the CCB's command, 2 waits for it, 3 decides on automatic
    // sense and 4 waits for that. It talks to scsi_step only through scsi_state and the send and
    // segment fields.
    switch (card->ccb_state) {
    case 0: ccb_scan(card); break;
    case 1:
        if (card->scsi_state != SEQ_IDLE)
            break;
        memcpy(card->send_buf, card->cdb, size_t(card->cdb_len));
        card->send_len = card->cdb_len;
        card->send_pos = 0;
        card->seg_pos = 0;
        card->overrun = 0;
        if (card->ccb_in_memory &&
            (card->ccb_opcode == AHA_CCB_INITIATOR_SG || card->ccb_opcode == AHA_CCB_SG_RESIDUAL)) {
            card->sg_list = card->sg_ptr;
            card->sg_list_len = card->sg_len;
            card->sg_offset = 0;
            card->sg_active = 1;
            card->seg_len = 0;
            card->seg_addr = 0;
        } else {
            card->sg_active = 0;
            card->seg_len = card->data_len;
            // The address is held in 64 bits with a sign, so that -1 can mean the internal buffer
            // while all 32-bit guest addresses stay positive or zero.
            card->seg_addr = card->data_internal ? -1 : int64_t(card->data_ptr);
        }
        card->bytes_moved = 0;
        card->sel_failed = 0;
        card->ccb_state = 2;
        card->scsi_state = SEQ_SELECT;
        break;
    case 2:
        // The failure is collected and the sequence made idle again, so that the next CCB can
        // start. A CCB in memory is completed with a time-out status, while an own command leaves
        // only sel_failed for bios_command.
        if (card->scsi_state == SEQ_SELECT_FAILED) {
            pclog_limited("Command select has failed\n");
            card->sel_failed = 1;
            card->scsi_state = SEQ_IDLE;
            if (card->ccb_in_memory)
                ccb_refuse(card, AHA_HOST_SEL_TIMEOUT);
            card->ccb_state = 0;
            break;
        }
        if (card->scsi_state != SEQ_IDLE)
            break;
        // Saved now because a request for sense runs through the same sequence and changes
        // status_byte and bytes_moved.
        card->target_status = card->status_byte;
        card->transferred = card->bytes_moved;
        card->ccb_state = 3;
        break;
    case 3: {
        // A sense length of 1 asks for no automatic sense and 0 stands for 14 bytes. Other values
        // are used as they are.
        if (card->sense_len == 1) {
            ccb_complete(card);
            break;
        }
        int n = card->sense_len ? card->sense_len : 14;
        // REQUEST SENSE with the LUN in the top three bits of byte 1 and the length in byte 4.
        uint8_t rs[6] = {0x03, uint8_t(card->lun << 5), 0x00, 0x00, uint8_t(n), 0x0E};
        memcpy(card->send_buf, rs, 6);
        card->send_len = 6;
        card->send_pos = 0;
        card->sg_active = 0;
        card->seg_pos = 0;
        card->seg_len = uint32_t(n);
        // In a CCB the sense data goes directly behind the CDB, so its place depends on the CDB's
        // length. An own command gets it in the internal buffer, where bios_error reads it.
        card->seg_addr = card->ccb_in_memory ? int64_t(card->ccb_addr + AHA_CCB_CDB + uint32_t(card->cdb_len)) : -1;
        card->ccb_state = 4;
        card->scsi_state = SEQ_SELECT;
        break;
    }
    case 4:
        if (card->scsi_state == SEQ_SELECT_FAILED)
            card->scsi_state = SEQ_IDLE; // the target went away: complete without sense
        if (card->scsi_state == SEQ_IDLE)
            ccb_complete(card);
        break;
    default: fatal("Unknown CCB_state %d\n", card->ccb_state); break;
    }
}

void aha154x_callback(void *p)
{
    auto *card = static_cast<aha154x_t *>(p);
    // The order of the steps below matters. process_cmd comes first so that bios_command reads the
    // result of its own command before ccb_step can start a mailbox CCB over the same fields.
    // scsi_step comes last so that a selection requested by ccb_step begins in the same tick.
    timer_advance_enable(&card->timer, AHA_TICK_USEC * TIMER_USEC);
    process_cmd(card);
    ccb_step(card);
    scsi_step(card);
}

// --- ports ------------------------------------------------------------------------------------

static bool card_idle(const aha154x_t *card)
{
    // Worked out at each status read and not kept in status_reg, so it follows all three state
    // machines without any of them having to update it.
    return card->command_state == AHA_CMD_IDLE && card->ccb_state == 0 && card->scsi_state == SEQ_IDLE;
}

uint8_t aha154x_in(uint16_t port, void *p)
{
    auto *card = static_cast<aha154x_t *>(p);
    // The bases on offer are all multiples of 4, so the low two bits of the port select the
    // register.
    switch (port & 3) {
    case 0: return uint8_t(card->status_reg | (card_idle(card) ? AHA_STAT_IDLE : 0));
    case 1:
        // This is the handshake for replies: process_cmd supplies no further byte until DF is
        // clear.
        card->status_reg &= ~AHA_STAT_DF;
        return card->data_in_reg;
    case 2: return card->type == AHA_TYPE_545S ? card->intr : uint8_t(card->intr & 0x8F);
    default:
        if (card->type == AHA_TYPE_545S)
            return 0x29;
        // Successive reads run through the four letters and start over, with a counter that begins
        // at 0 when the card is created.
        return uint8_t("DAPA"[card->sig_count++ & 3]);
    }
}

// The CCB processor and the bus sequence stop; a command left half-way on the bus is
// abandoned by resetting the bus, so that the next selection finds it free.
static void stop_sequence(aha154x_t *card)
{
    if (card->scsi_state != SEQ_IDLE || card->ccb_state != 0)
        scsi_bus_reset(&card->bus);
    card->ccb_state = 0;
    card->scsi_state = SEQ_IDLE;
}

static void control_reset(aha154x_t *card, bool hard)
{
    // Interrupts are dropped before the state is rebuilt. A hard reset shows only the self-test
    // bit until the next process_cmd replaces it with INIT, while a soft reset shows INIT at once.
    // INIT then keeps ccb_scan off the normal mailboxes until they are set up again.
    clear_irq(card);
    card->status_reg = hard ? AHA_STAT_STST : AHA_STAT_INIT;
    if (hard)
        pclog_limited("hardware reset\n");
    card->command_state = hard ? AHA_CMD_RESET : AHA_CMD_IDLE;
    card->bios_state = 0;
    stop_sequence(card);
    card->wide = 0;
    card->mbi_index = 0;
    card->mboa_irq_enable = 0;
}

void aha154x_out(uint16_t port, uint8_t val, void *p)
{
    auto *card = static_cast<aha154x_t *>(p);
    switch (port & 3) {
    case 0:
        // The bits are handled in this order and may be combined. With both reset bits set the
        // soft reset runs second, and its state is the one that stays.
        if (val & AHA_CTRL_HRST)
            control_reset(card, true);
        if (val & AHA_CTRL_SRST)
            control_reset(card, false);
        // The two cards forget an invalid command at different times: the AHA-1542C with the
        // interrupt acknowledge, the BT-545S when the next command byte arrives.
        if (val & AHA_CTRL_IRST) {
            clear_irq(card);
            if (card->type == AHA_TYPE_1542C)
                card->status_reg &= ~AHA_STAT_INVDCMD;
        }
        if (val & AHA_CTRL_SCRST)
            stop_sequence(card);
        break;
    case 1:
        // A byte written before the card has taken the previous one is dropped, so the host has to
        // wait for CDF to clear.
        if (card->status_reg & AHA_STAT_CDF)
            break;
        if (card->type == AHA_TYPE_545S)
            card->status_reg &= ~AHA_STAT_INVDCMD;
        card->status_reg |= AHA_STAT_CDF;
        card->cmd_byte = val;
        // Run at once and not at the next tick, so a command without parameters can be carried out
        // before the port write returns.
        process_cmd(card);
        break;
    case 2:
        // Replaces the latched causes with the written value. The interrupt line is not changed by
        // it.
        if (card->type == AHA_TYPE_545S)
            card->intr = val;
        break;
    default: break;
    }
}

// --- the AHA-1542C's window -------------------------------------------------------------------

uint8_t aha1542c_read(uint32_t addr, void *p)
{
    auto *card = static_cast<aha154x_t *>(p);
    // The last 130 bytes of the window are special: the port code at 3F7Eh, its negative at 3F7Fh,
    // so that code 1 reads as 01h and FFh and the pair adds up to 0, and 128 bytes of shadow RAM
    // from 3F80h.
    uint32_t off = addr & 0x3FFF;
    if (off == 0x3F7E)
        return card->port_code;
    if (off == 0x3F7F)
        return uint8_t(-card->port_code);
    // Bit 1 of the shadow control enables reading the RAM and bit 0 in aha1542c_write enables
    // writing it, each on its own. With reading off, the ROM bank shows through.
    if (off >= 0x3F80 && (card->shadow_ctrl & 2))
        return card->shadow_ram[off - 0x3F80];
    return card->rom.rom[card->bank_offset + off];
}

void aha1542c_write(uint32_t addr, uint8_t val, void *p)
{
    auto *card = static_cast<aha154x_t *>(p);
    uint32_t off = addr & 0x3FFF;
    if (off >= 0x3F80 && (card->shadow_ctrl & 1))
        card->shadow_ram[off - 0x3F80] = val;
}

// --- devices ----------------------------------------------------------------------------------

// An option's configured value, or its default when the configuration holds a value the
// option does not offer.
static int option_value(const device_t *info, const device_config_t *table, const char *name)
{
    // The list of choices ends at an empty description, and a value found in it is returned as it
    // is. A name that the table does not contain is returned without a check.
    int v = device_get_config_int(info, name);
    for (const device_config_t *c = table; c->type != CONFIG_END; c++) {
        if (strcmp(c->name, name))
            continue;
        for (const device_config_selection_t *s = c->selection; s->description && s->description[0]; s++)
            if (s->value == v)
                return v;
        pclog("SCSI adapter: option %s = %i is not offered, using %i\n", name, v, c->default_int);
        return c->default_int;
    }
    return v;
}

// The code that aha1542c_read shows to the BIOS. An address added to ADDR_SELECTION needs a case
// here, or it is reported as 6.
static uint8_t port_code_of(uint16_t base)
{
    switch (base) {
    case 0x330: return 0;
    case 0x334: return 1;
    case 0x230: return 2;
    case 0x234: return 3;
    case 0x130: return 4;
    case 0x134: return 5;
    default: return 6;
    }
}

// The part shared by both cards. The record must come zeroed, as scsi_bus_init requires, and with
// its type set. INIT is not set here, but the mailbox count of 0 keeps ccb_scan from reading
// memory before the host has set up mailboxes.
static void card_start(aha154x_t *card, const device_t *info, const device_config_t *config)
{
    card->status_reg = 0;
    card->command_state = AHA_CMD_IDLE;
    card->scsi_state = SEQ_IDLE;
    timer_add(&card->timer, aha154x_callback, card, 1);
    card->base = uint16_t(option_value(info, config, "addr"));
    io_sethandler(card->base, 4, aha154x_in, nullptr, nullptr, aha154x_out, nullptr, nullptr, card);
    card->port_code = port_code_of(card->base);
    scsi_bus_init(&card->bus);
}

void *scsi_aha1542c_init(const device_t *info)
{
    auto *card = static_cast<aha154x_t *>(calloc(1, sizeof(aha154x_t)));
    if (!card)
        return nullptr;
    if (rom_init(&card->rom, AHA1542C_ROM, 0xD8000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL)) {
        pclog("AHA-1542C: BIOS image '%s' not found\n", AHA1542C_ROM);
        free(card);
        return nullptr;
    }
    // The 32 KB image is loaded only for its contents. Its own mapping is switched off, because
    // the card's 16 KB window with the bank switch and shadow RAM takes its place.
    mem_mapping_disable(&card->rom.mapping);
    card->bios_addr = uint32_t(option_value(info, aha1542c_config, "bios_addr"));
    mem_mapping_add(&card->mapping, card->bios_addr, AHA_WINDOW_SIZE, aha1542c_read, nullptr, nullptr, aha1542c_write,
                    nullptr, nullptr, card->rom.rom, MEM_MAPPING_EXTERNAL, card);
    card->type = AHA_TYPE_1542C;
    card_start(card, info, aha1542c_config);
    card->nvr_name = AHA1542C_NVR;
    // On this card the IRQ, DMA channel and host id come from the EEPROM, so its configuration
    // table offers only the two addresses. The file name has to be set first.
    eeprom_load(card);
    pclog("Init IRQ=%i DMA=%i ID=%i\n", card->irq, card->dma, card->host_id);
    return card;
}

void *scsi_bt545s_init(const device_t *info)
{
    auto *card = static_cast<aha154x_t *>(calloc(1, sizeof(aha154x_t)));
    if (!card)
        return nullptr;
    // Read before rom_init, which maps the 16 KB image directly at this address. This card has no
    // window handlers, and its IRQ, DMA channel and host id come from the configuration.
    card->bios_addr = uint32_t(option_value(info, bt545s_config, "bios_addr"));
    if (rom_init(&card->rom, BT545S_ROM, card->bios_addr, 0x4000, 0x3FFF, 0, MEM_MAPPING_EXTERNAL)) {
        pclog("BT-545S: BIOS image '%s' not found\n", BT545S_ROM);
        free(card);
        return nullptr;
    }
    card->type = AHA_TYPE_545S;
    card_start(card, info, bt545s_config);
    card->host_id = option_value(info, bt545s_config, "host_id");
    card->dma = option_value(info, bt545s_config, "dma");
    card->irq = option_value(info, bt545s_config, "irq");
    pclog("Init IRQ=%i DMA=%i ID=%i\n", card->irq, card->dma, card->host_id);
    return card;
}

// Serves both cards and accepts null. The timer is stopped first so that the callback cannot run
// on a closed bus, and the record is freed last because the port handler and the mapping refer to
// it.
void scsi_aha1542c_close(void *p)
{
    auto *card = static_cast<aha154x_t *>(p);
    if (!card)
        return;
    timer_disable(&card->timer);
    scsi_bus_close(&card->bus);
    io_removehandler(card->base, 4, aha154x_in, nullptr, nullptr, aha154x_out, nullptr, nullptr, card);
    mem_mapping_remove(&card->mapping);
    rom_deinit(&card->rom);
    free(card);
}

int scsi_aha1542c_available() { return rom_present(AHA1542C_ROM); }
int scsi_bt545s_available() { return rom_present(BT545S_ROM); }

// The entry with the empty description ends the list for option_value, so new addresses go before
// it.
#define ADDR_SELECTION                                                                                           \
    {"130", 0x130}, {"134", 0x134}, {"230", 0x230}, {"234", 0x234}, {"330", 0x330}, {"334", 0x334}, { "", 0 }

const device_config_t aha1542c_config[] = {
    {"addr", "Address", CONFIG_SELECTION, "", 0x334, {ADDR_SELECTION}},
    {"bios_addr",
     "BIOS address",
     CONFIG_SELECTION,
     "",
     0xDC000,
     {{"C8000", 0xC8000}, {"CC000", 0xCC000}, {"D0000", 0xD0000}, {"D4000", 0xD4000}, {"D8000", 0xD8000},
      {"DC000", 0xDC000}, {""}}},
    {"", "", CONFIG_END, "", 0, {{""}}},
};

// The IRQs on offer all lie between 9 and 15, the range that command 0Bh can report as one bit
// counted from 9.
const device_config_t bt545s_config[] = {
    {"addr", "Address", CONFIG_SELECTION, "", 0x334, {ADDR_SELECTION}},
    {"bios_addr", "BIOS address", CONFIG_SELECTION, "", 0xDC000,
     {{"C8000", 0xC8000}, {"D8000", 0xD8000}, {"DC000", 0xDC000}, {""}}},
    {"irq", "IRQ", CONFIG_SELECTION, "", 10,
     {{"IRQ 9", 9}, {"IRQ 10", 10}, {"IRQ 11", 11}, {"IRQ 12", 12}, {"IRQ 14", 14}, {"IRQ 15", 15}, {""}}},
    {"dma", "DMA", CONFIG_SELECTION, "", 7, {{"DMA 5", 5}, {"DMA 6", 6}, {"DMA 7", 7}, {""}}},
    {"host_id", "Host ID", CONFIG_SELECTION, "", 7,
     {{"ID 0", 0}, {"ID 1", 1}, {"ID 2", 2}, {"ID 3", 3}, {"ID 4", 4}, {"ID 5", 5}, {"ID 6", 6}, {"ID 7", 7}, {""}}},
    {"", "", CONFIG_END, "", 0, {{""}}},
};

const device_t scsi_aha1542c_device = {
    "Adaptec AHA-1542C (SCSI)", DEVICE_AT, scsi_aha1542c_init, scsi_aha1542c_close, scsi_aha1542c_available,
    nullptr, nullptr, nullptr, aha1542c_config,
};

// The table named here has to be the one scsi_bt545s_init passes to option_value, or values would
// be checked against choices the user was not offered.
const device_t scsi_bt545s_device = {
    "BusLogic BT-545S (SCSI)", DEVICE_AT, scsi_bt545s_init, scsi_aha1542c_close, scsi_bt545s_available,
    nullptr, nullptr, nullptr, bt545s_config,
};
