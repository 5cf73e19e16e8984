// The SCSI hard-disk target: a small SCSI-2 command set answered from two in-memory buffers;
// reads and writes wait 500 microseconds of emulated time before any data moves.
#include "storage/scsi_disk.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "storage/fdc.h"
#include "storage/ide.h"

const scsi_device_t scsi_hd = {
    scsi_hd_init,
    nullptr, // never an ATAPI device
    scsi_hd_close,
    nullptr, // a bus reset leaves the target as it is
    scsi_hd_start_command,
    scsi_hd_command,
    scsi_hd_get_status,
    scsi_hd_get_sense_key,
    scsi_hd_get_bytes_required,
    nullptr,
    nullptr,
    scsi_hd_read,
    scsi_hd_write,
    scsi_hd_read_complete,
    scsi_hd_write_complete,
};

void *scsi_hd_init(scsi_bus_t *bus, int id)
{
    if (id < 0 || id >= HDC_NUM || !ide_fn[id][0])
        return nullptr;
    auto *hd = static_cast<scsi_hd_t *>(calloc(1, sizeof(scsi_hd_t)));
    if (!hd)
        return nullptr;
    hdd_load(&hd->image, id, ide_fn[id]);
    if (!hd->image.file) {
        free(hd);
        return nullptr;
    }
    if (hd->image.sectors <= 0)
        pclog("SCSI HD %i: the image '%s' has no blocks (geometry %i/%i/%i)\n", id, ide_fn[id],
              hd->image.tracks, hd->image.hpc, hd->image.spt);
    hd->id = id;
    hd->bus = bus;
    timer_add(&hd->timer, scsi_hd_callback, hd, 0);
    return hd;
}

void scsi_hd_close(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    timer_disable(&hd->timer);
    hdd_close(&hd->image);
    free(hd);
}

void scsi_hd_start_command(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    hd->data_pos = hd->data_len = 0;
    hd->bytes_received = hd->bytes_required = 0;
    // A new command never continues one the initiator abandoned (a bus reset mid-transfer).
    if (hd->cmd_state != SCSI_HD_CMD_IDLE) {
        timer_disable(&hd->timer);
        hd->cmd_state = SCSI_HD_CMD_IDLE;
    }
    hd->blocks = 0;
    hd->xfer_error = 0;
}

uint8_t scsi_hd_get_status(void *p) { return static_cast<scsi_hd_t *>(p)->status; }
uint8_t scsi_hd_get_sense_key(void *p) { return uint8_t(static_cast<scsi_hd_t *>(p)->sense_key); }

int scsi_hd_get_bytes_required(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    return hd->bytes_required - hd->bytes_received;
}

static void set_sense(scsi_hd_t *hd, int key, int asc, int ascq)
{
    hd->sense_key = key;
    hd->asc = asc;
    hd->ascq = ascq;
}

static int check_condition(scsi_hd_t *hd, int key, int asc)
{
    hd->status = SCSI_STATUS_CHECK_CONDITION;
    set_sense(hd, key, asc, 0);
    return SCSI_PHASE_STATUS;
}

// The blocks a command may address: the image's size, within the 32-bit block numbers.
static int64_t capacity(const scsi_hd_t *hd)
{
    return hd->image.sectors < 0 ? 0 : hd->image.sectors > 0x7FFFFFFF ? 0x7FFFFFFF : hd->image.sectors;
}

// Fills data_in with the next run of blocks (at most a buffer's worth). False on an image error.
static bool read_chunk(scsi_hd_t *hd)
{
    int n = hd->blocks < SCSI_HD_BUFFER_BLOCKS ? hd->blocks : SCSI_HD_BUFFER_BLOCKS;
    hd->data_pos = 0;
    hd->data_len = 0;
    for (int i = 0; i < n; i++) {
        if (hdd_read_sectors(&hd->image, hd->lba, 1, hd->sector_buf) != HDD_OK) {
            pclog_limited("SCSI HD %i: read of block %i failed\n", hd->id, hd->lba);
            hd->status = SCSI_STATUS_CHECK_CONDITION;
            set_sense(hd, SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_UNRECOVERED_READ_ERROR, 0);
            hd->xfer_error = 1;
            return false;
        }
        readflash |= 1 << (4 + hd->id);
        memcpy(hd->data_in + hd->data_len, hd->sector_buf, HDD_SECTOR_SIZE);
        hd->data_len += HDD_SECTOR_SIZE;
        hd->lba++;
        hd->blocks--;
    }
    return true;
}

// Writes n blocks from the start of data_out; the sense is set on the first failure and the
// rest of the transfer is dropped.
static void write_blocks(scsi_hd_t *hd, int n)
{
    for (int i = 0; i < n && hd->blocks > 0; i++) {
        if (!hd->xfer_error) {
            memcpy(hd->sector_buf, hd->data_out + i * HDD_SECTOR_SIZE, HDD_SECTOR_SIZE);
            if (hdd_write_sectors(&hd->image, hd->lba, 1, hd->sector_buf) != HDD_OK) {
                pclog_limited("SCSI HD %i: write of block %i failed\n", hd->id, hd->lba);
                set_sense(hd, SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_WRITE_ERROR, 0);
                hd->xfer_error = 1;
            }
            readflash |= 1 << (4 + hd->id);
        }
        hd->lba++;
        hd->blocks--;
    }
}

uint8_t scsi_hd_read(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    if (hd->data_pos >= hd->data_len)
        return 0;
    return hd->data_in[hd->data_pos++];
}

void scsi_hd_write(uint8_t val, void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    if (hd->bytes_received >= hd->bytes_required)
        return;
    if (hd->data_len >= SCSI_HD_BUFFER_SIZE) {
        // A write larger than the buffer goes to the image a buffer at a time.
        if (hd->cmd_state != SCSI_HD_CMD_TRANSFER)
            return;
        write_blocks(hd, SCSI_HD_BUFFER_BLOCKS);
        hd->data_len = 0;
    }
    hd->data_out[hd->data_len++] = val;
    hd->bytes_received++;
}

int scsi_hd_read_complete(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    if (hd->data_pos == hd->data_len && hd->blocks > 0 && !hd->xfer_error &&
        hd->cmd_state == SCSI_HD_CMD_IDLE && hd->data_len == SCSI_HD_BUFFER_SIZE)
        read_chunk(hd); // the next part of a read larger than the buffer
    return hd->data_pos >= hd->data_len;
}

int scsi_hd_write_complete(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    return hd->bytes_received >= hd->bytes_required;
}

void scsi_hd_callback(void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    if (hd->cmd_state == SCSI_HD_CMD_WAIT) {
        hd->cmd_state = hd->next_state;
        scsi_bus_kick(hd->bus);
    }
}

// Bytes of a reply are stored only below the allocation length.
struct reply_t {
    uint8_t *buf;
    int alloc;
    int pos = 0;
    int stored = 0;
    void put(uint8_t v)
    {
        if (pos < alloc && pos < SCSI_HD_BUFFER_SIZE) {
            buf[pos] = v;
            stored = pos + 1;
        }
        pos++;
    }
    void put32(uint32_t v)
    {
        put(uint8_t(v >> 24));
        put(uint8_t(v >> 16));
        put(uint8_t(v >> 8));
        put(uint8_t(v));
    }
    void put_text(const char *s)
    {
        while (*s)
            put(uint8_t(*s++));
    }
};

static int data_in_reply(scsi_hd_t *hd, int len)
{
    hd->data_pos = 0;
    hd->data_len = len;
    return len ? SCSI_PHASE_DATA_IN : SCSI_PHASE_STATUS;
}

static int request_sense(scsi_hd_t *hd, const uint8_t *cdb)
{
    reply_t r{hd->data_in, cdb[4]};
    if (cdb[1] & 1) {
        r.put(0x72);
        r.put(uint8_t(hd->sense_key));
        r.put(uint8_t(hd->asc));
        r.put(uint8_t(hd->ascq));
        for (int i = 0; i < 4; i++)
            r.put(0);
    } else {
        r.put(0x70);
        r.put(0);
        r.put(uint8_t(hd->sense_key));
        for (int i = 3; i < 12; i++)
            r.put(i == 7 ? 10 : 0); // additional sense length: bytes 8-17 follow
        r.put(uint8_t(hd->asc));
        r.put(uint8_t(hd->ascq));
        for (int i = 0; i < 4; i++)
            r.put(0);
    }
    set_sense(hd, 0, 0, 0);
    return data_in_reply(hd, r.stored);
}

static int inquiry(scsi_hd_t *hd, const uint8_t *cdb)
{
    reply_t r{hd->data_in, (cdb[3] << 8) | cdb[4]};
    static const uint8_t head[8] = {0x00, 0x00, 0x00, 0x02, 96 - 5, 0x00, 0x00, 0x02};
    for (uint8_t b : head)
        r.put(b);
    r.put_text("Tavo    ");
    r.put_text("SCSI_HD         ");
    for (int i = 32; i < 96; i++)
        r.put(0);
    return data_in_reply(hd, r.stored);
}

static int mode_sense(scsi_hd_t *hd, const uint8_t *cdb)
{
    reply_t r{hd->data_in, cdb[4]};
    int page = cdb[2] & 0x3F;
    r.put(0);
    r.put(0);
    r.put(0);
    r.put(8);
    r.put32(uint32_t(capacity(hd)));
    r.put32(HDD_SECTOR_SIZE);
    if (page == 0x03 || page == 0x3F) {
        static const uint8_t p3[14] = {0x03, 0x16, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00};
        for (uint8_t b : p3)
            r.put(b);
        for (int i = 0; i < 10; i++)
            r.put(0);
    }
    if (page == 0x04 || page == 0x3F) {
        static const uint8_t p4[6] = {0x04, 0x16, 0x00, 0x10, 0x00, 0x40};
        for (uint8_t b : p4)
            r.put(b);
        for (int i = 0; i < 14; i++)
            r.put(0);
        r.put32(0x10000000);
    }
    if (page == 0x30 || page == 0x3F) {
        r.put(0xB0);
        r.put(0x16);
        r.put_text("TAVO");
        for (int i = 0; i < 18; i++)
            r.put(0x20);
    }
    if (r.pos < r.alloc)
        for (int i = 0, n = (r.alloc - r.pos + 1) / 2; i < n; i++)
            r.put(0);
    if (r.stored)
        hd->data_in[0] = uint8_t(r.stored - 1);
    return data_in_reply(hd, r.stored);
}

// Checks a transfer's block range against the image; a CHECK CONDITION answer when it is out.
static bool range_bad(scsi_hd_t *hd, uint8_t op, int64_t lba, int64_t blocks)
{
    if (lba + blocks <= capacity(hd))
        return false;
    pclog_limited("SCSI HD %i: command %02x addresses blocks %lld+%lld beyond the image's %lld\n", hd->id, op,
                  (long long)lba, (long long)blocks, (long long)capacity(hd));
    check_condition(hd, SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_LBA_OUT_OF_RANGE);
    return true;
}

static void arm(scsi_hd_t *hd, int next_state)
{
    readflash |= 1 << (4 + hd->id);
    hd->cmd_state = SCSI_HD_CMD_WAIT;
    hd->next_state = next_state;
    hd->sector_pos = 0;
    timer_set_delay_enable(&hd->timer, TIMER_USEC * 500);
}

static void decode_rw(const uint8_t *cdb, int64_t *lba, int64_t *blocks)
{
    if (cdb[0] == 0x08 || cdb[0] == 0x0A) {
        *lba = ((cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3];
        *blocks = cdb[4] ? cdb[4] : 256;
    } else {
        *lba = (uint32_t(cdb[2]) << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
        *blocks = (cdb[7] << 8) | cdb[8];
    }
}

static int delayed_read(scsi_hd_t *hd, const uint8_t *cdb)
{
    switch (hd->cmd_state) {
    case SCSI_HD_CMD_IDLE: {
        int64_t lba, blocks;
        decode_rw(cdb, &lba, &blocks);
        if (range_bad(hd, cdb[0], lba, blocks))
            return SCSI_PHASE_STATUS;
        hd->lba = int32_t(lba);
        hd->blocks = int32_t(blocks);
        arm(hd, SCSI_HD_CMD_READ);
        return SCSI_PHASE_COMMAND;
    }
    case SCSI_HD_CMD_WAIT: return SCSI_PHASE_COMMAND;
    default:
        hd->cmd_state = SCSI_HD_CMD_IDLE;
        if (!hd->blocks)
            return SCSI_PHASE_STATUS; // nothing to send
        // The whole transfer (or its first buffer's worth) is in data_in before the first byte goes.
        if (!read_chunk(hd))
            return SCSI_PHASE_STATUS;
        return SCSI_PHASE_DATA_IN;
    }
}

static int delayed_write(scsi_hd_t *hd, const uint8_t *cdb)
{
    switch (hd->cmd_state) {
    case SCSI_HD_CMD_IDLE: {
        int64_t lba, blocks;
        decode_rw(cdb, &lba, &blocks);
        if (range_bad(hd, cdb[0], lba, blocks))
            return SCSI_PHASE_STATUS;
        if (hd->image.read_only) {
            pclog_limited("SCSI HD %i: write to a read-only image\n", hd->id);
            return check_condition(hd, SCSI_SENSE_DATA_PROTECT, SCSI_ASC_WRITE_PROTECTED);
        }
        hd->lba = int32_t(lba);
        hd->blocks = int32_t(blocks);
        hd->bytes_required = int32_t(blocks * HDD_SECTOR_SIZE);
        arm(hd, SCSI_HD_CMD_TRANSFER);
        return SCSI_PHASE_COMMAND;
    }
    case SCSI_HD_CMD_WAIT: return SCSI_PHASE_COMMAND;
    case SCSI_HD_CMD_TRANSFER:
        if (hd->bytes_received < hd->bytes_required)
            return SCSI_PHASE_DATA_OUT;
        [[fallthrough]];
    default:
        // What is left of the data starts at the beginning of data_out.
        write_blocks(hd, hd->blocks);
        hd->cmd_state = SCSI_HD_CMD_IDLE;
        if (hd->xfer_error)
            hd->status = SCSI_STATUS_CHECK_CONDITION;
        return SCSI_PHASE_STATUS;
    }
}

int scsi_hd_command(uint8_t *cdb, void *p)
{
    auto *hd = static_cast<scsi_hd_t *>(p);
    hd->status = SCSI_STATUS_OK;
    // A write's data stay in data_out for the call that stores them.
    if (hd->cmd_state != SCSI_HD_CMD_TRANSFER) {
        hd->data_pos = 0;
        hd->data_len = 0;
    }

    if (cdb[0] == 0x03)
        return request_sense(hd, cdb);
    if (cdb[1] >= 0x20)
        return check_condition(hd, SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_LUN_NOT_SUPPORTED);

    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
    case 0x01: // REZERO UNIT
    case 0x04: // FORMAT UNIT
    case 0x0B: // SEEK(6)
    case 0x16: // RESERVE
    case 0x17: // RELEASE
    case 0x1B: // START STOP UNIT
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
    case 0x2B: // SEEK(10)
        return SCSI_PHASE_STATUS;
    case 0x08:
    case 0x28: return delayed_read(hd, cdb);
    case 0x0A:
    case 0x2A: return delayed_write(hd, cdb);
    case 0x12: return inquiry(hd, cdb);
    case 0x15: // MODE SELECT(6): the parameters are taken and ignored
        if (!hd->bytes_received && cdb[4]) {
            hd->bytes_required = cdb[4];
            return SCSI_PHASE_DATA_OUT;
        }
        return SCSI_PHASE_STATUS;
    case 0x1A: return mode_sense(hd, cdb);
    case 0x1D: // SEND DIAGNOSTIC: only the self test
        if (cdb[1] & 0x04)
            return SCSI_PHASE_STATUS;
        return check_condition(hd, SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_LUN_NOT_SUPPORTED);
    case 0x25: { // READ CAPACITY: last block address and block length
        int64_t cap = capacity(hd);
        reply_t r{hd->data_in, 8};
        r.put32(uint32_t(cap ? cap - 1 : 0));
        r.put32(HDD_SECTOR_SIZE);
        return data_in_reply(hd, r.stored);
    }
    case 0x2F: { // VERIFY(10): nothing is read, but the range must lie on the disk
        int64_t lba = (uint32_t(cdb[2]) << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
        if (range_bad(hd, cdb[0], lba, (cdb[7] << 8) | cdb[8]))
            return SCSI_PHASE_STATUS;
        return SCSI_PHASE_STATUS;
    }
    default:
        pclog_limited("Bad SCSI HD command %02x\n", cdb[0]);
        return check_condition(hd, SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_LUN_NOT_SUPPORTED);
    }
}
