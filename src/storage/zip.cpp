// The ZIP 100 target: 512-byte blocks of a raw image, reads and writes after a 500-microsecond
// delay, and the Iomega vendor commands a ZIP driver asks.
#include "storage/zip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "storage/atapi_bridge.h"
#include "storage/fdc.h"
#include "storage/ide.h"

// Emulates the drive as a target that a SCSI bus or an ATAPI bridge drives through this table of
// functions. scsi_zip_start_command clears the byte counters, scsi_zip_command checks the medium
// and dispatches through run, and the answer is a bus phase. Data then pass one byte at a time
// through scsi_zip_read or scsi_zip_write. Block reads and writes are entered several times: arm
// starts the timer, scsi_zip_callback advances cmd_state and kicks the bus, and the next call does
// the work. zip_load and zip_eject change the disk through zip_data.
const scsi_device_t scsi_zip = {
    scsi_zip_init,          scsi_zip_atapi_init,   scsi_zip_close,         scsi_zip_reset,
    scsi_zip_start_command, scsi_zip_command,      scsi_zip_get_status,    scsi_zip_get_sense_key,
    scsi_zip_get_bytes_required, scsi_zip_atapi_identify, scsi_zip_atapi_set_feature, scsi_zip_read,
    scsi_zip_write,         scsi_zip_read_complete, scsi_zip_write_complete,
};

// The drive made last; zip_load, zip_eject and zip_loaded act on this one and accept that it is
// null.
scsi_zip_data_t *zip_data;

namespace {

constexpr uint8_t NEEDS_MEDIUM = 0x02;
constexpr int BLOCK = 512;
// The most blocks one READ or WRITE can move through the 262,144-byte buffers.
constexpr int MAX_BLOCKS = ZIP_BUFFER_SIZE / BLOCK;

// Built at compile time. Opcodes missing from the list, such as 0x03, 0x12 and 0x23, run without a
// disk and do not use up the disc-changed notice.
constexpr std::array<uint8_t, 256> make_flags()
{
    std::array<uint8_t, 256> t{};
    for (int op : {0x00, 0x01, 0x04, 0x08, 0x0A, 0x0B, 0x1E, 0x25, 0x28, 0x2A, 0x2B, 0x2E, 0x2F})
        t[op] = NEEDS_MEDIUM;
    return t;
}

uint32_t be16(const uint8_t *b) { return uint32_t(b[0]) << 8 | b[1]; }
uint32_t be32(const uint8_t *b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | be16(b + 2); }

// Returns the status phase so that handlers can return its result directly. The sense values stay
// in the record until request_sense fetches them or another error replaces them; a later
// successful command does not clear them.
int check_condition(scsi_zip_data_t *z, int key, int asc)
{
    z->status = SCSI_STATUS_CHECK_CONDITION;
    z->sense_key = key;
    z->asc = asc;
    z->ascq = 0;
    return SCSI_PHASE_STATUS;
}

int bad_request(scsi_zip_data_t *z, int asc = SCSI_ASC_LUN_NOT_SUPPORTED)
{
    return check_condition(z, SCSI_SENSE_ILLEGAL_REQUEST, asc);
}

int data_in(scsi_zip_data_t *z, int n)
{
    z->in_pos = 0;
    z->in_len = std::clamp(n, 0, ZIP_BUFFER_SIZE);
    return z->in_len ? SCSI_PHASE_DATA_IN : SCSI_PHASE_STATUS;
}

bool write_protected(const scsi_zip_data_t *z) { return z->read_only || z->image.read_only; }

// Sets one bit per drive id in readflash: id 0 gives 0x10, id 3 gives 0x80.
void activity(const scsi_zip_data_t *z) { readflash |= 1 << (z->id + 4); }

// Starts the wait of a block command. cmd_state is 0 when idle, 1 while the timer runs, then
// next_state: 2 for a read ready to fill data_in, 3 for a write collecting or storing its data.
void arm(scsi_zip_data_t *z, int next_state)
{
    activity(z);
    z->cmd_state = 1;
    z->next_state = next_state;
    z->sector_pos = 0;
    timer_set_delay_enable(&z->timer, TIMER_USEC * 500);
    if (z->is_atapi && z->ide)
        atapi_set_transfer_granularity(z->ide, BLOCK);
}

void decode_rw(const uint8_t *cdb, uint32_t *lba, uint32_t *blocks)
{
    // The 6-byte forms carry a 21-bit address, and a count of 0 means 256: 08 01 02 03 00 reads
    // 256 blocks from 10203h. In the 10-byte forms a count of 0 is 0 blocks.
    if (cdb[0] == 0x08 || cdb[0] == 0x0A) {
        *lba = uint32_t(cdb[1] & 0x1F) << 16 | be16(cdb + 2);
        *blocks = cdb[4] ? cdb[4] : 256;
    } else {
        *lba = be32(cdb + 2);
        *blocks = be16(cdb + 7);
    }
}

// A transfer must lie on the disk and fit the buffers.
bool transfer_refused(scsi_zip_data_t *z, uint8_t op, uint32_t lba, uint32_t blocks)
{
    if (blocks > uint32_t(MAX_BLOCKS)) {
        pclog_limited("ZIP: command %02x of %u blocks is larger than the drive's buffer\n", op, blocks);
        bad_request(z, SCSI_ASC_INVALID_FIELD_IN_CDB);
        return true;
    }
    // The sum is formed in 64 bits, because a 32-bit one would wrap: block FFFFFFFFh plus 1 would
    // become 0 and pass.
    if (uint64_t(lba) + blocks > ZIP_BLOCKS) {
        pclog_limited("ZIP: command %02x addresses blocks %u+%u beyond the disk\n", op, lba, blocks);
        bad_request(z, SCSI_ASC_LBA_OUT_OF_RANGE);
        return true;
    }
    return false;
}

int delayed_read(scsi_zip_data_t *z, const uint8_t *cdb)
{
    // The first entry checks the range, remembers it and waits. Later entries work from z->lba and
    // z->blocks and do not decode the CDB again.
    if (z->cmd_state == 0) {
        uint32_t lba, blocks;
        decode_rw(cdb, &lba, &blocks);
        if (transfer_refused(z, cdb[0], lba, blocks))
            return SCSI_PHASE_STATUS;
        z->lba = int(lba);
        z->blocks = int(blocks);
        arm(z, 2);
        return SCSI_PHASE_COMMAND;
    }
    if (z->cmd_state == 1)
        return SCSI_PHASE_COMMAND;
    z->cmd_state = 0;
    int n = 0;
    while (z->blocks > 0 && n + BLOCK <= ZIP_BUFFER_SIZE) {
        hdd_read_sectors(&z->image, z->lba, 1, z->sector_buf);
        activity(z);
        memcpy(z->data_in + n, z->sector_buf, BLOCK);
        n += BLOCK;
        z->lba++;
        z->blocks--;
    }
    z->in_pos = 0;
    z->in_len = n;
    return SCSI_PHASE_DATA_IN;
}

int delayed_write(scsi_zip_data_t *z, const uint8_t *cdb)
{
    if (z->cmd_state == 0) {
        if (write_protected(z)) {
            pclog_limited("zip read only\n");
            return check_condition(z, SCSI_SENSE_DATA_PROTECT, SCSI_ASC_WRITE_PROTECTED);
        }
        uint32_t lba, blocks;
        decode_rw(cdb, &lba, &blocks);
        if (transfer_refused(z, cdb[0], lba, blocks))
            return SCSI_PHASE_STATUS;
        z->lba = int(lba);
        z->blocks = int(blocks);
        z->out_total = int(blocks) * BLOCK;
        arm(z, 3);
        return SCSI_PHASE_COMMAND;
    }
    if (z->cmd_state == 1)
        return SCSI_PHASE_COMMAND;
    // State 3 is entered first to ask for the data, and again, once out_done has reached
    // out_total, to store it. For a write of 0 blocks both are 0 and the command finishes at once.
    if (z->out_done < z->out_total)
        return SCSI_PHASE_DATA_OUT;
    z->in_pos = 0;
    while (z->blocks > 0) {
        if (z->in_pos + BLOCK > ZIP_BUFFER_SIZE) {
            fatal("scsi_get_data beyond buffer limits\n");
            break;
        }
        memcpy(z->sector_buf, z->data_out + z->in_pos, BLOCK);
        z->in_pos += BLOCK;
        hdd_write_sectors(&z->image, z->lba, 1, z->sector_buf);
        activity(z);
        z->lba++;
        z->blocks--;
    }
    z->cmd_state = 0;
    return SCSI_PHASE_STATUS;
}

int request_sense(scsi_zip_data_t *z, const uint8_t *cdb)
{
    uint8_t *b = z->data_in;
    int len;
    if (cdb[1] & 1) {
        memset(b, 0, 8);
        b[0] = 0x72;
        b[1] = uint8_t(z->sense_key);
        b[2] = uint8_t(z->asc);
        b[3] = uint8_t(z->ascq);
        len = 8;
    } else {
        memset(b, 0, 18);
        b[0] = 0x70;
        b[2] = uint8_t(z->sense_key);
        b[7] = 10; // additional sense length: bytes 8-17 follow
        b[12] = uint8_t(z->asc);
        b[13] = uint8_t(z->ascq);
        len = 18;
    }
    // Cleared only after the copy, so the same error is reported once. This happens even when
    // cdb[4] is 0 and no byte is returned.
    z->sense_key = z->asc = z->ascq = 0;
    return data_in(z, std::min<int>(len, cdb[4]));
}

int inquiry(scsi_zip_data_t *z, const uint8_t *cdb)
{
    uint8_t *b = z->data_in;
    memset(b, 0, 96);
    b[1] = 0x80;
    b[2] = z->is_atapi ? 0x00 : 0x02;
    b[3] = z->is_atapi ? 0x21 : 0x02;
    b[7] = 0x02;
    memcpy(b + 8, "IOMEGA  ", 8);
    memcpy(b + 16, "ZIP 100         ", 16);
    memcpy(b + 32, "E.08", 4);
    return data_in(z, std::min<int>(96, int(be16(cdb + 3))));
}

int iomega_sense(scsi_zip_data_t *z, const uint8_t *cdb)
{
    int alloc = cdb[4];
    uint8_t *b = z->data_in;
    // The allocation length comes from one byte and is at most 255, so clearing 256 bytes keeps
    // leftovers of an earlier command out of the answer.
    memset(b, 0, 256);
    switch (cdb[2]) {
    case 0x02:
        pclog_limited("SCSI_IOMEGA_SENSE 2 %02x\n", alloc);
        b[0] = 0x3D;
        if (write_protected(z))
            b[21] = 0x02;
        break;
    case 0x01:
        pclog_limited("SCSI_IOMEGA_SENSE 1 %02x\n", alloc);
        b[0] = 0x58;
        memset(b + 2, 0xFF, 86);
        break;
    default:
        pclog_limited("IOMEGA_SENSE %02x %02x\n", cdb[2], alloc);
        return bad_request(z);
    }
    return data_in(z, alloc);
}

int mode_sense(scsi_zip_data_t *z, const uint8_t *cdb)
{
    bool ten = cdb[0] == 0x5A;
    int alloc = ten ? int(be16(cdb + 7)) : cdb[4];
    pclog_limited("MODE_SENSE_6 %02x %02x\n", cdb[2], cdb[4]);
    int page = cdb[2] & 0x3F;
    if (page != 0x01 && page != 0x02 && page != 0x2F && page != 0x3F) {
        pclog_limited("Invalid MODE_SENSE\n");
        return bad_request(z, SCSI_ASC_INVALID_FIELD_IN_CDB);
    }
    uint8_t *b = z->data_in;
    int n = 0;
    // Bytes are dropped once alloc is reached, so a short allocation cuts the answer in the middle
    // without writing further.
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes)
            if (n < alloc)
                b[n++] = v;
    };
    uint8_t wp = write_protected(z) ? 0x80 : 0x00;
    if (ten)
        put({0x00, 0x00, 0x00, wp, 0x00, 0x00, 0x00, 0x08});
    else
        put({0x00, 0x00, wp, 0x08});
    // Block descriptor: 30000h (196,608) blocks of 200h (512) bytes.
    put({0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
    bool all = page == 0x3F;
    if (all || page == 0x01)
        put({0x01, 0x0A, 0xC8, 0x16, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x50, 0x20});
    if (all || page == 0x02)
        put({0x02, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (all || page == 0x2F)
        put({0x2F, 0x04, 0x5C, 0x0F, 0xFF, 0x0F});
    // The answer is padded to alloc and the length is filled in last, counting the bytes after the
    // length field: 12 bytes give 11 in the 6-byte form and 10 in the 10-byte form.
    while (n < alloc)
        b[n++] = 0;
    if (ten && n >= 2) {
        b[0] = uint8_t((n - 2) >> 8);
        b[1] = uint8_t(n - 2);
    } else if (!ten && n >= 1) {
        b[0] = uint8_t(n - 1);
    }
    return data_in(z, n);
}

int read_format_capacities(scsi_zip_data_t *z)
{
    if (!z->is_atapi)
        return bad_request(z);
    static const uint8_t answer[20] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                                       0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    memcpy(z->data_in, answer, sizeof(answer));
    // The descriptor type says formatted medium (2) or no medium (3); opcode 0x23 needs no disk,
    // so both can occur.
    z->data_in[8] = z->loaded ? 0x02 : 0x03;
    return data_in(z, 20);
}

int run(scsi_zip_data_t *z, const uint8_t *cdb)
{
    switch (cdb[0]) {
    case 0x00:
    case 0x01:
    case 0x0B:
    case 0x16:
    case 0x17:
    case 0x1E:
    case 0x2B:
    case 0x2F: return SCSI_PHASE_STATUS;
    case 0x03: return request_sense(z, cdb);
    case 0x04:
        if (write_protected(z))
            return check_condition(z, SCSI_SENSE_DATA_PROTECT, SCSI_ASC_WRITE_PROTECTED);
        activity(z);
        hdd_format_sectors(&z->image, 0, ZIP_BLOCKS);
        return SCSI_PHASE_STATUS;
    case 0x06: return iomega_sense(z, cdb);
    case 0x08:
    case 0x28: return delayed_read(z, cdb);
    case 0x0A:
    case 0x2A:
    case 0x2E: return delayed_write(z, cdb);
    case 0x0D:
        if (!z->is_atapi)
            return bad_request(z);
        zip_eject();
        return SCSI_PHASE_STATUS;
    case 0x12: return inquiry(z, cdb);
    case 0x15:
        // On the first entry this asks for the parameter bytes; on the second, out_done is above 0
        // and the command ends. The bytes received are not evaluated.
        if (!z->out_done && cdb[4]) {
            z->out_total = cdb[4];
            z->in_len = 0;
            return SCSI_PHASE_DATA_OUT;
        }
        return SCSI_PHASE_STATUS;
    case 0x1A:
    case 0x5A: return mode_sense(z, cdb);
    case 0x1B:
        if (!(cdb[4] & 0x03))
            zip_eject();
        return SCSI_PHASE_STATUS;
    case 0x1D:
        if (cdb[1] & 0x04)
            return SCSI_PHASE_STATUS;
        return bad_request(z);
    case 0x23: return read_format_capacities(z);
    case 0x25: {
        static const uint8_t cap[8] = {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
        memcpy(z->data_in, cap, sizeof(cap));
        return data_in(z, 8);
    }
    default:
        pclog_limited("Bad SCSI ZIP command %02x\n", cdb[0]);
        return bad_request(z);
    }
}

scsi_zip_data_t *make(scsi_bus_t *bus, int id)
{
    auto *z = static_cast<scsi_zip_data_t *>(calloc(1, sizeof(scsi_zip_data_t)));
    if (!z) {
        pclog("ZIP: no memory for the drive record\n");
        return nullptr;
    }
    z->id = id;
    z->bus = bus;
    timer_add(&z->timer, scsi_zip_callback, z, 0);
    zip_data = z;
    return z;
}

} // namespace

const std::array<uint8_t, 256> scsi_zip_cmd_flags = make_flags();

void *scsi_zip_init(scsi_bus_t *bus, int id) { return make(bus, id); }

void *scsi_zip_atapi_init(scsi_bus_t *bus, int id, atapi_bridge_t *ide)
{
    scsi_zip_data_t *z = make(bus, id);
    if (z) {
        z->is_atapi = 1;
        z->ide = ide;
    }
    return z;
}

void scsi_zip_close(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    // The timer holds a pointer to this record and must be stopped before free.
    timer_disable(&z->timer);
    if (z->loaded)
        hdd_close(&z->image);
    if (zip_data == z)
        zip_data = nullptr;
    free(z);
}

// Abandons a waiting command but keeps the disk, the sense values and the transfer modes.
void scsi_zip_reset(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    timer_disable(&z->timer);
    z->cmd_state = 0;
}

void scsi_zip_start_command(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    z->in_pos = z->in_len = 0;
    z->out_done = z->out_total = 0;
    // A new command never continues one the initiator abandoned.
    if (z->cmd_state) {
        timer_disable(&z->timer);
        z->cmd_state = 0;
    }
}

int scsi_zip_command(uint8_t *cdb, void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    if (!z->cmd_state)
        pclog_limited("SCSI ZIP command %02x %i %p\n", cdb[0], z->loaded, p);
    z->status = SCSI_STATUS_OK;
    // A write's data stay in data_out (in_len is their write position) until they are stored.
    if (z->cmd_state != 3) {
        z->in_pos = 0;
        z->in_len = 0;
    }
    // The top three bits of byte 1 are the LUN in older commands. REQUEST SENSE is exempt, so the
    // reason for the refusal can still be fetched.
    if (cdb[0] != 0x03 && (cdb[1] & 0xE0)) {
        pclog_limited("non-zero LUN\n");
        return bad_request(z);
    }
    // Tested at each entry, so a disk that is ejected during the delay makes the command fail with
    // not-ready instead of reading a closed image.
    if (scsi_zip_cmd_flags[cdb[0]] & NEEDS_MEDIUM) {
        if (!z->loaded) {
            pclog_limited("Disc not loaded\n");
            return check_condition(z, SCSI_SENSE_NOT_READY, SCSI_ASC_MEDIUM_NOT_PRESENT);
        }
        if (z->changed) {
            pclog_limited("Disc changed\n");
            // Cleared before reporting, so after a load just one command fails with unit attention
            // (28h) and its repetition runs.
            z->changed = 0;
            return check_condition(z, SCSI_SENSE_UNIT_ATTENTION, 0x28);
        }
    }
    return run(z, cdb);
}

uint8_t scsi_zip_get_status(void *p) { return static_cast<scsi_zip_data_t *>(p)->status; }
uint8_t scsi_zip_get_sense_key(void *p) { return uint8_t(static_cast<scsi_zip_data_t *>(p)->sense_key); }
int scsi_zip_get_bytes_required(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    return z->out_total - z->out_done;
}

uint8_t scsi_zip_read(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    if (z->in_pos >= z->in_len)
        return 0;
    return z->data_in[z->in_pos++];
}

void scsi_zip_write(uint8_t val, void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    if (z->in_len >= ZIP_BUFFER_SIZE) {
        fatal("Exceeded data_out buffer size\n");
        return;
    }
    // in_len is the write position, while out_done is what delayed_write and case 0x15 test; both
    // rise together.
    z->data_out[z->in_len++] = val;
    z->out_done++;
}

int scsi_zip_read_complete(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    return z->in_pos >= z->in_len;
}

int scsi_zip_write_complete(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    return z->out_done >= z->out_total;
}

void scsi_zip_callback(void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    if (z->cmd_state == 1) {
        z->cmd_state = z->next_state;
        scsi_bus_kick(z->bus);
    }
}

void scsi_zip_atapi_identify(uint16_t *w, void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    memset(w, 0, 256 * sizeof(uint16_t));
    w[0] = 0x80C0;
    ide_padstr(reinterpret_cast<char *>(w + 10), "", 20);
    ide_padstr(reinterpret_cast<char *>(w + 23), "E.08", 8);
    ide_padstr(reinterpret_cast<char *>(w + 27), "IOMEGA ZIP 100 ATAPI", 40);
    w[49] = 0x0300;
    w[51] = w[52] = 0x0078;
    w[53] = 0x0002;
    // The upper byte marks the selected mode and the lower bits the supported ones: dma_mode 1
    // gives 0203h. In word 64, pio_mode 3 gives 0101h, and lower modes set no selection bit.
    w[63] = uint16_t((0x0100 << (z->dma_mode & 7)) | 0x0003);
    w[64] = z->pio_mode >= 3 ? uint16_t((0x0100 << ((z->pio_mode - 3) & 7)) | 0x0001) : 0x0001;
    w[65] = w[66] = w[67] = 0x0078;
    w[126] = 0xFFFE;
}

int scsi_zip_atapi_set_feature(uint8_t feature, uint8_t value, void *p)
{
    auto *z = static_cast<scsi_zip_data_t *>(p);
    switch (feature) {
    case 0x03:
        // The value holds the mode in its low bits: 0Bh selects PIO mode 3 and 21h DMA mode 1.
        // Other values answer 0, and both modes stay as they were. The choice shows up in the
        // identify data.
        if (value <= 0x01)
            z->pio_mode = 0;
        else if (value >= 0x08 && value <= 0x0B)
            z->pio_mode = value & 7;
        else if (value >= 0x20 && value <= 0x21)
            z->dma_mode = value & 7;
        else
            return 0;
        return 1;
    case 0x5D:
    case 0x5E:
    case 0x66:
    case 0xCC:
    case 0xDD:
    case 0xDE: return 1;
    default: return 0;
    }
}

void zip_load(const char *path)
{
    scsi_zip_data_t *z = zip_data;
    if (!z || !path || !path[0])
        return;
    int read_only = 0;
    // Tries read and write access first and falls back to a read-only disk. This stream serves
    // only to test access and size, and is closed again before hdd_load_ext gets the path.
    FILE *f = fopen(path, "rb+");
    if (!f) {
        f = fopen(path, "rb");
        read_only = 1;
    }
    if (!f)
        return;
    fseeko(f, 0, SEEK_END);
    off_t size = ftello(f);
    fclose(f);
    // The size is checked while the old disk is still in, so a wrong file leaves the drive as it
    // was.
    if (size != off_t(ZIP_IMAGE_SIZE)) {
        warning("File is incorrect size for Zip image\nMust be exactly %i bytes\n", ZIP_IMAGE_SIZE);
        return;
    }
    if (z->loaded) {
        hdd_close(&z->image);
        z->loaded = 0;
    }
    hdd_load_ext(&z->image, path, 2048, 1, 96, read_only);
    // The drive counts as loaded only if the image has a file. Otherwise it stays empty, the
    // former disk being closed already.
    if (z->image.file) {
        z->loaded = 1;
        z->changed = 1;
        z->read_only = read_only;
    }
}

void zip_eject()
{
    scsi_zip_data_t *z = zip_data;
    if (z && z->loaded) {
        hdd_close(&z->image);
        z->loaded = 0;
    }
}

int zip_loaded() { return zip_data ? zip_data->loaded : 0; }
