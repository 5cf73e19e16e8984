// The CD-ROM target: MMC commands answered from the current CD back end, with seek and
// transfer times waited on the target's own timer.
#include "storage/scsi_cdrom.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "storage/atapi_bridge.h"
#include "storage/cdrom.h"
#include "storage/fdc.h"
#include "storage/ide.h"

// Answers one command descriptor block at a time as a small state machine. scsi_cd_command checks
// a new block, saves it and hands it to run_command, whose handlers fill data_in, ask for a
// parameter list, fail with sense data, or start the timer and stay in the command phase. When the
// wait ends, scsi_cd_callback restores the follow-up state and kicks the bus, and the next
// scsi_cd_command call resumes the same handler from the saved block. scsi_cd_read drains data_in
// and calls the handler itself for further chunks of a long read. scsi_cd_start_command has to
// come before each new command, because it clears the state and counters left by the last one.
const scsi_device_t scsi_cd = {
    scsi_cd_init,          scsi_cd_atapi_init,   scsi_cd_close,         scsi_cd_reset,
    scsi_cd_start_command, scsi_cd_command,      scsi_cd_get_status,    scsi_cd_get_sense_key,
    scsi_cd_get_bytes_required, scsi_cd_atapi_identify, scsi_cd_atapi_set_feature, scsi_cd_read,
    scsi_cd_write,         scsi_cd_read_complete, scsi_cd_write_complete,
};

// The drive created last. The model and speed setters and mode page 2Ah work on this one, and
// closing an older drive leaves the pointer alone.
scsi_cd_data_t *cd_data;
// Shared by all drives rather than kept per drive, so creating a drive also wipes an audio page
// stored through another.
uint8_t mode_pages_in[256][256];
uint8_t page_flags[256];

namespace {

constexpr uint8_t UA = CMD_FLAG_UA_OK, NM = CMD_FLAG_NEEDS_MEDIUM;

// Opcodes not listed get 0: they run without a medium, but are dropped while a unit attention is
// pending. 43h carries both flags, so it passes the attention check and still needs a disc.
constexpr std::array<uint8_t, 256> make_cmd_table()
{
    std::array<uint8_t, 256> t{};
    for (int op : {0x00, 0x08, 0x1E, 0x25, 0x28, 0x2B, 0x42, 0x44, 0x45, 0x47, 0x4B, 0x4E, 0x51, 0xA5, 0xA8, 0xAD,
                   0xBE, 0xBF})
        t[op] = NM;
    for (int op : {0x03, 0x12, 0x4A})
        t[op] = UA;
    t[0x43] = UA | NM;
    return t;
}

constexpr int PAGE_AUDIO = 0x0E;
constexpr int PAGE_STORED = 0x02; // page_flags bit: MODE SELECT stored the page
// At 2,352 bytes a sector a full chunk takes 37,632 bytes, well inside data_in.
constexpr int CHUNK_SECTORS = 16;

uint32_t be16(const uint8_t *b) { return uint32_t(b[0]) << 8 | b[1]; }
uint32_t be24(const uint8_t *b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }
uint32_t be32(const uint8_t *b) { return uint32_t(b[0]) << 24 | be24(b + 1); }
void put_be16(uint8_t *b, uint32_t v)
{
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}

void set_sense(scsi_cd_data_t *cd, int key, int asc, int ascq)
{
    cd->sense_key = key;
    cd->asc = asc;
    cd->ascq = ascq;
}

// Going back to CMD_NEW keeps a failed command from being resumed. The sense stays readable until
// a later command clears or replaces it.
int check_condition(scsi_cd_data_t *cd, int key, int asc, int ascq = 0)
{
    cd->status = SCSI_STATUS_CHECK_CONDITION;
    set_sense(cd, key, asc, ascq);
    cd->cmd_state = CMD_NEW;
    return SCSI_PHASE_STATUS;
}

int illegal(scsi_cd_data_t *cd, int asc) { return check_condition(cd, SCSI_SENSE_ILLEGAL_REQUEST, asc); }

// Leaves the status byte alone; scsi_cd_command set it to OK before the handler ran.
int status_only(scsi_cd_data_t *cd)
{
    cd->cmd_state = CMD_NEW;
    return SCSI_PHASE_STATUS;
}

// An answer of n bytes already in data_in (status only when n is 0).
int data_in(scsi_cd_data_t *cd, int n)
{
    // A negative length from a back end becomes 0 and so ends in the status phase.
    n = std::clamp(n, 0, SCSI_CD_BUFFER_SIZE);
    cd->cmd_state = CMD_NEW;
    cd->in_pos = 0;
    // Equal chunk and total lengths tell scsi_cd_read that no further chunk follows.
    cd->in_len = cd->in_total = n;
    cd->in_done = 0;
    return n ? SCSI_PHASE_DATA_IN : SCSI_PHASE_STATUS;
}

// The first tick lasts first_delay and each later one 1 ms, as scsi_cd_callback rearms the timer.
// A first delay of 0.4 ms with 3 ticks thus waits 2.4 ms.
void arm_ms_ticks(scsi_cd_data_t *cd, uint64_t first_delay, int ticks, int next_state)
{
    cd->cmd_state = CMD_TIMED;
    cd->next_state = next_state;
    cd->ticks_left = ticks;
    timer_set_delay_enable(&cd->timer, first_delay);
}

// A seek from lba to target: true when the target has to wait (the answer is then 08h).
bool timed_seek(scsi_cd_data_t *cd, int target, int next_state)
{
    // Widened to 64 bits so that the difference of two int positions cannot overflow.
    int64_t d = std::abs(int64_t(target) - cd->lba);
    if (d < 2000)
        return false;
    // Grows in a straight line from the base time at 2,000 sectors to base plus span at 333,000,
    // then stays flat. With a base of 100 and a span of 200, a distance of 167,500 gives 100 +
    // 165,500 * 200 / 331,000 = 200 ms.
    int64_t ms = cd->seek_base_ms + (std::min<int64_t>(d, 333000) - 2000) * cd->seek_span_ms / 331000;
    if (ms <= 0)
        return false;
    arm_ms_ticks(cd, TIMER_USEC * 1000, int(ms), next_state);
    return true;
}

// A row number outside the table falls back to row 0, so callers can use the reference unchecked.
const cd_model_t &model_row(const scsi_cd_data_t *cd)
{
    return cd_models[(cd->model >= 0 && cd->model < CD_MODEL_COUNT) ? cd->model : 0];
}

// Fixed-width field: longer text is cut, shorter text is padded with spaces, no terminator is
// written, and a null pointer gives all spaces.
void put_text(uint8_t *b, const char *s, int len)
{
    size_t n = s ? strlen(s) : 0;
    for (int i = 0; i < len; i++)
        b[i] = size_t(i) < n ? uint8_t(s[i]) : ' ';
}

// Also resets the current speed, discarding one chosen earlier with command BBh. The stored speed
// is at least 1, though the table row is looked up with the value as given.
void apply_speed(scsi_cd_data_t *cd, int speed)
{
    int row = cd_speed_row(speed);
    cd->max_speed = cd->cur_speed = speed > 0 ? speed : 1;
    cd->seek_base_ms = cd_speeds[row][1];
    cd->seek_span_ms = cd_speeds[row][2];
}

void *make(scsi_bus_t *bus, int id)
{
    // Zeroed memory matters: it puts the drive in CMD_NEW with no sense, no transfer pending and
    // is_atapi off.
    auto *cd = static_cast<scsi_cd_data_t *>(calloc(1, sizeof(scsi_cd_data_t)));
    if (!cd) {
        pclog("CD-ROM: no memory for the drive record\n");
        return nullptr;
    }
    cd->bus = bus;
    cd->id = id;
    if (!atapi) // a drive always has a back end to ask
        cdrom_null_open(0);
    memset(mode_pages_in[PAGE_AUDIO], 0, sizeof(mode_pages_in[PAGE_AUDIO]));
    page_flags[PAGE_AUDIO] &= uint8_t(~PAGE_STORED);
    timer_add(&cd->timer, scsi_cd_callback, cd, 0);
    cd_data = cd;
    apply_speed(cd, cd_speed);
    cd->model = cd_model_row(cd_model);
    return cd;
}

// Builds all 18 bytes, then cuts them to the allocation length. With no sense pending, the audio
// state is reported in byte 13 instead; this relies on scsi_cd_command having just refreshed
// cur_status and prev_status.
int request_sense(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    uint8_t *b = cd->data_in;
    memset(b, 0, 18);
    b[0] = 0xF0;
    b[7] = 10; // additional sense length: bytes 8-17 follow
    bool audio = cd->cur_status == CD_STATUS_PLAYING || cd->cur_status == CD_STATUS_PAUSED ||
                 cd->cur_status == CD_STATUS_STOPPED;
    auto playing_or_paused = [](int s) { return s == CD_STATUS_PLAYING || s == CD_STATUS_PAUSED; };
    if (cd->sense_key == 0 && audio) {
        b[2] = SCSI_SENSE_ILLEGAL_REQUEST;
        b[13] = cd->cur_status == CD_STATUS_PLAYING ? 0x11 : 0x12;
    } else {
        // Audio was playing or paused at the previous command and is neither now, so the end of
        // play is reported in place of the stored sense.
        if (!playing_or_paused(cd->cur_status) && playing_or_paused(cd->prev_status)) {
            b[2] = SCSI_SENSE_ILLEGAL_REQUEST;
            b[13] = 0x13;
        } else {
            b[2] = uint8_t(cd->sense_key);
            b[12] = uint8_t(cd->asc);
            b[13] = uint8_t(cd->ascq);
        }
        // Reporting a unit attention uses it up. Other sense survives repeated requests, until a
        // command other than 00h or 03h clears it.
        if (cd->sense_key == SCSI_SENSE_UNIT_ATTENTION)
            set_sense(cd, 0, 0, 0);
    }
    return data_in(cd, std::min<int>(cdb[4], 18));
}

int inquiry(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    uint8_t *b = cd->data_in;
    int alloc = cdb[4];
    const cd_model_t &m = model_row(cd);
    int len;
    // Bit 0 of byte 1 asks for a vital product data page, named in byte 2, instead of the standard
    // answer.
    if (!(cdb[1] & 1)) {
        memset(b, 0, 36);
        b[0] = 0x05;
        b[1] = 0x80;
        b[2] = cd->is_atapi ? 0x00 : 0x02;
        b[3] = cd->is_atapi ? 0x21 : 0x02;
        // Counts the bytes after byte 4: 36 - 5 = 31.
        b[4] = 31;
        put_text(b + 8, m.vendor, 8);
        put_text(b + 16, m.product, 16);
        put_text(b + 32, m.revision, 4);
        len = 36;
    } else {
        memset(b, 0, 100);
        b[0] = 0x05;
        b[1] = cdb[2];
        switch (cdb[2]) {
        case 0x00:
            b[4] = 0x00;
            b[5] = 0x83;
            len = 6;
            break;
        case 0x83:
            // The first identifier ends at byte 28, so a shorter allocation is refused rather than
            // cut.
            if (alloc <= 27)
                return illegal(cd, 0x4B);
            b[4] = 0x02;
            b[7] = 0x14;
            put_text(b + 8, "53R141", 20);
            len = 28;
            // The second identifier is added only if it fits whole. Its length 44h is 68 = 8 + 40
            // + 20, which fills bytes 32 to 99.
            if (alloc >= 100) {
                b[28] = 0x02;
                b[29] = 0x01;
                b[31] = 0x44;
                put_text(b + 32, m.vendor, 8);
                put_text(b + 40, m.ident, 40);
                put_text(b + 80, m.serial, 20);
                len = 100;
            }
            break;
        default: return illegal(cd, SCSI_ASC_INVALID_FIELD_IN_CDB);
        }
        // The page length leaves out the 4-byte header: 24 for the short form of page 83h, 96 for
        // the long one.
        b[3] = uint8_t(len - 4);
    }
    return data_in(cd, std::min(len, alloc));
}

int mode_sense(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    bool ten = cdb[0] == 0x5A;
    int alloc = ten ? int(be16(cdb + 7)) : cdb[4];
    // The mask drops the two page-control bits, so current, changeable and default requests get
    // the same values.
    uint8_t page = cdb[2] & 0x3F;
    if (page != 0x01 && page != 0x0D && page != 0x0E && page != 0x2A && page != 0x3F)
        return illegal(cd, SCSI_ASC_INVALID_FIELD_IN_CDB);
    uint8_t *b = cd->data_in;
    // Clears at least 256 bytes, because the pages are built in full before the answer is cut to a
    // possibly smaller allocation.
    memset(b, 0, size_t(std::max(alloc, 256)));
    int pos = ten ? 8 : 4;
    pos = ide_atapi_mode_sense(b, pos, page);
    if (ten) {
        // The length field does not count itself: page 0Eh alone ends at 24 in the ten-byte form
        // and reports 22, and at 20 in the six-byte form, reporting 19.
        put_be16(b, uint32_t(pos - 2));
        b[2] = 0x03;
    } else {
        b[0] = uint8_t(pos - 1);
        b[1] = 0x03;
    }
    return data_in(cd, std::min(pos, alloc));
}

// Runs twice for one command: the first call records the list length and asks for data out, the
// second parses what scsi_cd_write collected.
int mode_select(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    bool ten = cdb[0] == 0x55;
    int len = ten ? int(be16(cdb + 7)) : cdb[4];
    if (cd->cmd_state == CMD_NEW) {
        if (!len)
            return status_only(cd);
        cd->out_total = len;
        cd->out_done = 0;
        // scsi_cd_write uses in_len as its write index, so it must be 0 before the first parameter
        // byte arrives.
        cd->in_len = 0;
        cd->cmd_state = CMD_DATA;
        return SCSI_PHASE_DATA_OUT;
    }
    if (cd->out_done < cd->out_total)
        return SCSI_PHASE_DATA_OUT;
    cd->cmd_state = CMD_NEW;
    const uint8_t *p = cd->data_out;
    int end = std::min(cd->out_total, SCSI_CD_BUFFER_SIZE);
    // The pages follow the header and the block descriptors.
    int pos = ten ? 8 + int(be16(p + 6)) : 4 + p[3];
    while (pos < end) {
        int code = p[pos] & 0x3F;
        // A page cut off before its length byte gets -1, which matches no expected length; unknown
        // pages expect -2, which no length can equal.
        int plen = pos + 1 < end ? p[pos + 1] : -1;
        int want;
        switch (code) {
        case 0x01:
        case 0x0D: want = 6; break;
        case 0x0E: want = 14; break;
        case 0x2A: want = 18; break;
        default: want = -2; break;
        }
        // Checked before the copy so that it stays inside the list. With an 8-byte header and page
        // 0Eh alone, 8 + 2 + 14 = 24 must not pass the end. Pages stored earlier from the same
        // list stay stored if a later one is refused.
        if (plen != want || pos + 2 + plen > end) {
            pclog_limited("CD-ROM: MODE SELECT page %02x of length %i refused\n", code, plen);
            return illegal(cd, SCSI_ASC_INVALID_FIELD_IN_CDB);
        }
        // Only the audio page is kept; the other known pages are checked and then ignored. Copying
        // to index 2 keeps array indexes equal to page byte numbers.
        if (code == PAGE_AUDIO) {
            memcpy(&mode_pages_in[PAGE_AUDIO][2], p + pos + 2, 14);
            page_flags[PAGE_AUDIO] |= PAGE_STORED;
        }
        pos += 2 + plen;
    }
    return SCSI_PHASE_STATUS;
}

int read_toc(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    int format = cdb[2] & 0x0F;
    // A zero format in byte 2 falls back to the older place, the top two bits of byte 9: 40h there
    // selects format 1.
    if (!format)
        format = (cdb[9] >> 6) & 3;
    int alloc = int(be16(cdb + 7));
    int msf = (cdb[1] >> 1) & 1;
    uint8_t *b = cd->data_in;
    int len;
    switch (format) {
    case 0: len = atapi->readtoc(b, cdb[6], msf, alloc, 0); break;
    case 1:
        len = atapi->readtoc_session(b, msf, alloc);
        // 10 bytes follow the length field, making a 12-byte answer.
        put_be16(b, 0x000A);
        break;
    case 2: len = atapi->readtoc_raw(b, alloc); break;
    default: return illegal(cd, SCSI_ASC_LBA_OUT_OF_RANGE);
    }
    return data_in(cd, std::min(len, alloc));
}

int read_subchannel(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    if (cdb[3] != 0x01)
        return illegal(cd, SCSI_ASC_INVALID_COMMAND);
    uint8_t *b = cd->data_in;
    memset(b, 0, 16);
    b[4] = 0x01;
    b[1] = atapi->getcurrentsubchannel(b + 5, (cdb[1] >> 1) & 1);
    // Without the sub-Q bit only the 4-byte header goes back, although the full answer was built.
    int len = (cdb[2] & 0x40) ? 16 : 4;
    return data_in(cd, std::min(len, int(be16(cdb + 7))));
}

int play_audio(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    uint32_t start, len;
    int msf = 0;
    switch (cdb[0]) {
    case 0x45:
        start = be32(cdb + 2);
        len = be16(cdb + 7);
        break;
    case 0x47:
        start = be24(cdb + 3);
        // In the MSF form this is the end address, not a length; the back end tells them apart by
        // msf.
        len = be24(cdb + 6);
        msf = 1;
        break;
    default: // A5h
        start = be24(cdb + 3);
        len = be24(cdb + 7);
        break;
    }
    // Uses the status read for this very command. The back end is asked about the track only after
    // the cheaper checks pass.
    if (cd->cur_status == CD_STATUS_EMPTY || cd->cur_status == CD_STATUS_DATA_ONLY || cdrom_drive <= 0 ||
        !atapi->is_track_audio(start, msf))
        return illegal(cd, 0x64);
    atapi->playaudio(start, len, msf);
    return status_only(cd);
}

int event_status(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    if (!(cdb[1] & 1))
        return illegal(cd, SCSI_ASC_INVALID_COMMAND);
    uint8_t *b = cd->data_in;
    memset(b, 0, 8);
    b[3] = 0x10;
    int len;
    // Bit 4 requests the media class, the one class announced in byte 3. Without it the header
    // alone answers, with its no-event bit set.
    if (cdb[4] & 0x10) {
        atapi->load();
        put_be16(b, 0x0004);
        b[2] = 0x04;
        b[4] = 0x02;
        b[5] = 0x02;
        len = 8;
    } else {
        b[2] = 0x80;
        len = 4;
    }
    return data_in(cd, std::min<int>(len, int(be24(cdb + 7))));
}

// Seek and transfer times, then the sectors in chunks of at most 16.
int data_read(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    // A read passes from CMD_NEW through a timed seek, if the distance calls for one, to
    // CMD_READ_READY, then through the timed transfer to CMD_DATA, which is entered once per
    // chunk.
    if (cd->cmd_state == CMD_NEW) {
        uint32_t lba, count;
        int size = CD_COOKED_SECTOR;
        switch (cdb[0]) {
        case 0x08:
            lba = uint32_t(cdb[1] & 0x1F) << 16 | be16(cdb + 2);
            // In the six-byte form a count of 0 means 256 sectors. In the other forms it means
            // none, and the command ends with status only.
            count = cdb[4] ? cdb[4] : 256;
            break;
        case 0x28:
            lba = be32(cdb + 2);
            count = be16(cdb + 7);
            break;
        case 0xA8:
            lba = be32(cdb + 2);
            count = be32(cdb + 6);
            break;
        default: // BEh READ CD
            lba = be32(cdb + 2);
            count = be24(cdb + 6);
            // All five upper bits ask for the whole 2,352-byte sector, and 10h alone for the user
            // data. Other combinations are refused.
            if ((cdb[9] & 0xF8) == 0xF8)
                size = CD_RAW_SECTOR;
            else if ((cdb[9] & 0xF8) != 0x10)
                return illegal(cd, SCSI_ASC_INVALID_COMMAND);
            break;
        }
        // A request beyond the medium is refused before the drive moves.
        if (count && uint64_t(lba) + count > atapi->size()) {
            pclog_limited("CD-ROM: read of %u sectors from %u passes the medium's end (%u)\n", count, lba,
                          atapi->size());
            return illegal(cd, SCSI_ASC_LBA_OUT_OF_RANGE);
        }
        cd->sector_size = size;
        cd->sectors_left = int(count);
        cd->in_total = int(std::min<uint64_t>(uint64_t(count) * size, 0x7FFFFFFF));
        cd->in_done = 0;
        // Set before the seek: timed_seek replaces it with CMD_TIMED when it waits, and otherwise
        // control falls through to the transfer step below.
        cd->cmd_state = CMD_READ_READY;
        if (cd->is_atapi && cd->ide)
            atapi_set_transfer_granularity(cd->ide, size);
        // Must run before lba is overwritten, since the distance is measured from the old head
        // position.
        bool wait = timed_seek(cd, int(lba), CMD_READ_READY);
        cd->lba = int(lba);
        if (wait)
            return SCSI_PHASE_COMMAND;
    }
    if (cd->cmd_state == CMD_TIMED)
        return SCSI_PHASE_COMMAND;
    if (cd->cmd_state == CMD_READ_READY) {
        if (cd->sectors_left <= 0)
            return status_only(cd);
        // A sector takes 12 ms divided by the speed, and the whole transfer is waited before the
        // first chunk. At speed 8, 3 sectors take 4.5 ms: a first tick of 0.5 ms and 4 more of 1
        // ms.
        uint64_t t = TIMER_USEC * 12000 / uint64_t(cd->cur_speed > 0 ? cd->cur_speed : 1);
        uint64_t total = t * uint64_t(cd->sectors_left);
        uint64_t ms = TIMER_USEC * 1000;
        if (total <= ms)
            arm_ms_ticks(cd, total, 1, CMD_DATA);
        else if (total % ms)
            arm_ms_ticks(cd, total % ms, int(total / ms) + 1, CMD_DATA);
        else
            arm_ms_ticks(cd, ms, int(total / ms), CMD_DATA);
        return SCSI_PHASE_COMMAND;
    }
    // CMD_DATA: the next chunk.
    int n = std::min(cd->sectors_left, CHUNK_SECTORS);
    if (n <= 0)
        return status_only(cd);
    if (cd->sector_size == CD_RAW_SECTOR) {
        for (int i = 0; i < n; i++)
            atapi->readsector_raw(cd->data_in + i * CD_RAW_SECTOR, cd->lba + i);
    } else if (atapi->readsector(cd->data_in, cd->lba, n)) {
        pclog_limited("CD-ROM: sectors %i-%i could not be read\n", cd->lba, cd->lba + n - 1);
        return illegal(cd, SCSI_ASC_LBA_OUT_OF_RANGE);
    }
    cd->lba += n;
    cd->sectors_left -= n;
    readflash |= 1 << (cd->id + 4);
    // Only the chunk position starts over; in_done keeps counting across chunks until it reaches
    // in_total.
    cd->in_pos = 0;
    cd->in_len = n * cd->sector_size;
    // The last chunk is already in the buffer, so the handler is not needed again.
    if (!cd->sectors_left)
        cd->cmd_state = CMD_NEW;
    return SCSI_PHASE_DATA_IN;
}

int seek_command(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    // Tested before the block is decoded; otherwise the finished seek would be started again.
    if (cd->cmd_state == CMD_SEEK_DONE)
        return status_only(cd);
    if (cd->cmd_state == CMD_TIMED)
        return SCSI_PHASE_COMMAND;
    int target;
    switch (cdb[0]) {
    case 0x01: target = 0; break;
    case 0x0B: target = int(uint32_t(cdb[1] & 0x1F) << 16 | be16(cdb + 2)); break;
    default:
        target = int(be24(cdb + 3));
        atapi->seek(uint32_t(target));
        break;
    }
    bool wait = timed_seek(cd, target, CMD_SEEK_DONE);
    cd->lba = target;
    return wait ? SCSI_PHASE_COMMAND : status_only(cd);
}

// Also entered to continue a command, always with the saved block. Of the handlers, data_read,
// mode_select and seek_command look at cmd_state to find their place.
int run_command(scsi_cd_data_t *cd, const uint8_t *cdb)
{
    switch (cdb[0]) {
    case 0x00:
    case 0x1E: return status_only(cd);
    case 0x01:
    case 0x0B:
    case 0x2B: return seek_command(cd, cdb);
    case 0x03: return request_sense(cd, cdb);
    case 0x08:
    case 0x28:
    case 0xA8:
    case 0xBE: return data_read(cd, cdb);
    case 0x12: return inquiry(cd, cdb);
    case 0x15:
    case 0x55: return mode_select(cd, cdb);
    case 0x1A:
    case 0x5A: return mode_sense(cd, cdb);
    case 0x1B:
        switch (cdb[4]) {
        case 3: atapi->load(); break;
        case 2: atapi->eject(); break;
        case 0: atapi->stop(); break;
        // Other values, such as a plain start (1), succeed without any action.
        default: break;
        }
        return status_only(cd);
    case 0x25: {
        uint32_t size = atapi->size();
        pclog_limited("READ_CDROM_CAPACITY %08x\n", size);
        cd_put_be32(cd->data_in, size);
        cd_put_be32(cd->data_in + 4, CD_COOKED_SECTOR);
        return data_in(cd, 8);
    }
    case 0x42: return read_subchannel(cd, cdb);
    case 0x43: return read_toc(cd, cdb);
    case 0x44: {
        if (cdb[1] & 0x02)
            return illegal(cd, SCSI_ASC_INVALID_COMMAND);
        uint8_t *b = cd->data_in;
        memset(b, 0, 8);
        b[0] = 0x01;
        // Echoes the requested block address from the command.
        memcpy(b + 4, cdb + 2, 4);
        return data_in(cd, std::min<int>(8, int(be16(cdb + 7))));
    }
    case 0x45:
    case 0x47:
    case 0xA5: return play_audio(cd, cdb);
    case 0x4A: return event_status(cd, cdb);
    case 0x4B:
        if (cdb[8] & 1)
            atapi->resume();
        else
            atapi->pause();
        return status_only(cd);
    case 0x4E:
        atapi->stop();
        return status_only(cd);
    case 0x51: {
        uint8_t *b = cd->data_in;
        memset(b, 0, 34);
        b[1] = 0x20;
        b[2] = 0x0E;
        b[3] = b[4] = b[5] = b[6] = 0x01;
        b[7] = 0x20;
        return data_in(cd, std::min<int>(34, int(be16(cdb + 7))));
    }
    case 0xBB: {
        // Bytes 2 and 3 hold KB/s: 706 / 176 gives speed 4, and FFFFh gives 372, which is cut to
        // the drive's maximum.
        int speed = int(be16(cdb + 2)) / 176;
        cd->cur_speed = std::clamp(speed, 1, std::max(cd->max_speed, 1));
        return status_only(cd);
    }
    case 0xBD: {
        uint8_t *b = cd->data_in;
        memset(b, 0, 8);
        b[5] = 0x01;
        return data_in(cd, std::min<int>(8, int(be24(cdb + 7))));
    }
    default:
        pclog_limited("CD-ROM: unknown command %02x\n", cdb[0]);
        return illegal(cd, SCSI_ASC_INVALID_COMMAND);
    }
}

} // namespace

const std::array<uint8_t, 256> atapi_cmd_table = make_cmd_table();

void *scsi_cd_init(scsi_bus_t *bus, int id) { return make(bus, id); }

void *scsi_cd_atapi_init(scsi_bus_t *bus, int id, atapi_bridge_t *ide)
{
    auto *cd = static_cast<scsi_cd_data_t *>(make(bus, id));
    if (cd) {
        cd->is_atapi = 1;
        cd->ide = ide;
    }
    return cd;
}

void scsi_cd_close(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    // Stopped before the record is freed, or the callback could run on released memory.
    timer_disable(&cd->timer);
    if (cd_data == cd)
        cd_data = nullptr;
    free(cd);
}

// Abandons the running command only; sense, speed, transfer modes and the stored audio page
// survive.
void scsi_cd_reset(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    timer_disable(&cd->timer);
    cd->cmd_state = CMD_NEW;
}

void scsi_cd_start_command(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    // A new command never continues one the initiator abandoned.
    timer_disable(&cd->timer);
    // With both counters at 0, scsi_cd_write_complete holds at once for commands that take no
    // data.
    cd->out_done = cd->out_total = 0;
    cd->cmd_state = CMD_NEW;
    cd->in_pos = cd->in_len = cd->in_done = cd->in_total = 0;
    memset(cd->data_in, 0, 256);
}

int scsi_cd_command(uint8_t *cdb, void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    // The cdb argument is ignored here; the checks below were made when the command began.
    if (cd->cmd_state != CMD_NEW) // a command continuing after a wait, a chunk or its data
        return run_command(cd, cd->cdb);

    if (!atapi)
        cdrom_null_open(0);
    memcpy(cd->cdb, cdb, SCSI_CDB_MAX);
    uint8_t op = cdb[0];
    // The top three bits of byte 1 are the logical unit, and only unit 0 exists. 03h is exempt, so
    // sense can be fetched whatever they hold.
    if (op != 0x03 && (cdb[1] & 0xE0)) {
        pclog_limited("non-zero LUN\n");
        return check_condition(cd, SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_LUN_NOT_SUPPORTED);
    }
    pclog_limited("New CD command %02X %i\n", op, ins);
    int changed = atapi->medium_changed();
    // Worked out before the sense is cleared below, which would erase the key it tests.
    bool drop = !(atapi_cmd_table[op] & CMD_FLAG_UA_OK) && cd->sense_key == SCSI_SENSE_UNIT_ATTENTION;
    if (op != 0x00 && op != 0x03)
        set_sense(cd, 0, 0, 0);
    // The status byte still holds the CHECK CONDITION of the command that raised the attention, so
    // this command fails too without running.
    if (drop)
        return SCSI_PHASE_STATUS;
    if (atapi_cmd_table[op] & CMD_FLAG_NEEDS_MEDIUM) {
        if (!atapi->ready())
            return check_condition(cd, SCSI_SENSE_NOT_READY, SCSI_ASC_MEDIUM_NOT_PRESENT);
        if (changed == 1) {
            pclog_limited("Medium changed\n");
            return check_condition(cd, SCSI_SENSE_UNIT_ATTENTION, 0x28);
        }
    }
    // Commands stopped by the checks above do not reach this point and leave both statuses as they
    // were.
    cd->prev_status = cd->cur_status;
    cd->cur_status = atapi->status();
    cd->status = SCSI_STATUS_OK;
    return run_command(cd, cd->cdb);
}

uint8_t scsi_cd_get_status(void *p) { return static_cast<scsi_cd_data_t *>(p)->status; }
uint8_t scsi_cd_get_sense_key(void *p) { return uint8_t(static_cast<scsi_cd_data_t *>(p)->sense_key); }
int scsi_cd_get_bytes_required(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    return cd->out_total - cd->out_done;
}

uint8_t scsi_cd_read(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    if (cd->in_pos >= cd->in_len || cd->in_pos >= SCSI_CD_BUFFER_SIZE)
        return 0;
    // Taken out before the next chunk is fetched, because that overwrites data_in and resets
    // in_pos.
    uint8_t v = cd->data_in[cd->in_pos++];
    cd->in_done++;
    if (cd->in_pos == cd->in_len && cd->in_done < cd->in_total) {
        // The next chunk; a failure ends the data phase early with the sense set.
        int phase = run_command(cd, cd->cdb);
        if (phase != int(SCSI_PHASE_DATA_IN) || cd->in_pos >= cd->in_len)
            cd->in_total = cd->in_done;
    }
    return v;
}

void scsi_cd_write(uint8_t val, void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    // in_len is the write position here, as mode_select prepared it.
    if (cd->in_len >= SCSI_CD_BUFFER_SIZE) {
        fatal("Exceeded data_out buffer size\n");
        return;
    }
    cd->data_out[cd->in_len++] = val;
    cd->out_done++;
}

int scsi_cd_read_complete(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    // Also true when the command has no data to send, since both counters are then 0.
    return cd->in_done >= cd->in_total;
}

int scsi_cd_write_complete(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    return cd->out_done >= cd->out_total;
}

void scsi_cd_callback(void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    // A reset or a new command moves the state on, and a tick arriving after that must not touch
    // it.
    if (cd->cmd_state != CMD_TIMED)
        return;
    if (--cd->ticks_left > 0) {
        timer_advance_enable(&cd->timer, TIMER_USEC * 1000);
        return;
    }
    // The state has to change before the kick; a command call made from it would otherwise find
    // CMD_TIMED and go on waiting.
    cd->cmd_state = cd->next_state;
    scsi_bus_kick(cd->bus);
}

// Asking for all pages writes 8 + 8 + 16 + 20 = 52 bytes, and the caller must provide the room. An
// unknown page adds nothing and returns pos unchanged.
int ide_atapi_mode_sense(uint8_t *b, int pos, uint8_t page)
{
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes)
            b[pos++] = v;
    };
    bool all = page == 0x3F;
    if (all || page == 0x01)
        put({0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00});
    if (all || page == 0x0D)
        put({0x0D, 0x06, 0x00, 0x01, 0x00, 0x3C, 0x00, 0x4B});
    if (all || page == 0x0E) {
        put({0x0E, 0x0E});
        if (page_flags[PAGE_AUDIO] & PAGE_STORED) {
            memcpy(b + pos, &mode_pages_in[PAGE_AUDIO][2], 14);
            pos += 14;
        } else {
            put({0x05, 0x04, 0x00, 0x80, 0x00, 0x4B, 0x01, 0xFF, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x00});
        }
    }
    if (all || page == 0x2A) {
        // Speeds are given in KB/s and come from cd_data, or are 0 without a drive: speed 4 is
        // 704, sent as 02h C0h.
        int max = cd_data ? cd_data->max_speed * 176 : 0;
        int cur = cd_data ? cd_data->cur_speed * 176 : 0;
        put({0x2A, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03});
        put({uint8_t(max >> 8), uint8_t(max), 0x01, 0x00, 0x00, 0x00, uint8_t(cur >> 8), uint8_t(cur)});
        put({0x00, 0x00, 0x00, 0x00});
    }
    return pos;
}

void scsi_cd_atapi_identify(uint16_t *w, void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    const cd_model_t &m = model_row(cd);
    memset(w, 0, 256 * sizeof(uint16_t));
    w[0] = 0x85C0;
    ide_padstr(reinterpret_cast<char *>(w + 10), m.atapi_serial, 20);
    ide_padstr(reinterpret_cast<char *>(w + 23), m.atapi_firmware, 8);
    ide_padstr(reinterpret_cast<char *>(w + 27), m.atapi_model, 40);
    w[49] = 0x0300;
    w[51] = w[52] = 0x0078;
    w[53] = 0x0002;
    // The low byte lists DMA modes 0 to 2 as supported, and the high byte marks the active one:
    // mode 2 gives 0407h.
    w[63] = uint16_t((0x0100 << (cd->dma_mode & 7)) | 0x0007);
    // Modes 3 and 4 are the advanced ones listed here: mode 4 gives 0203h, while a mode below 3
    // marks none as active.
    w[64] = cd->pio_mode >= 3 ? uint16_t((0x0100 << ((cd->pio_mode - 3) & 7)) | 0x0003) : 0x0003;
    w[65] = w[66] = w[67] = 0x0078;
    w[126] = 0xFFFE;
}

int scsi_cd_atapi_set_feature(uint8_t feature, uint8_t value, void *p)
{
    auto *cd = static_cast<scsi_cd_data_t *>(p);
    switch (feature) {
    // The value selects the transfer mode: 08h to 0Ch are PIO 0 to 4 and 20h to 22h are DMA 0 to
    // 2, so 0Ch & 7 stores 4. The result shows up in the next identify answer.
    case 0x03:
        if (value <= 0x01)
            cd->pio_mode = 0;
        else if (value >= 0x08 && value <= 0x0C)
            cd->pio_mode = value & 7;
        else if (value >= 0x20 && value <= 0x22)
            cd->dma_mode = value & 7;
        else
            return 0;
        return 1;
    // These features are accepted, but change nothing here.
    case 0x5D:
    case 0x5E:
    case 0x66:
    case 0xCC:
    case 0xDD:
    case 0xDE: return 1;
    default: return 0;
    }
}

void cd_set_model(const char *name)
{
    if (cd_data)
        cd_data->model = cd_model_row(name);
}

// A wait already running keeps its length, since its ticks were worked out when it was armed.
void cd_set_speed(int speed)
{
    if (cd_data)
        apply_speed(cd_data, speed);
}

// Even ports read byte 9 and odd ports byte 11 of the stored audio page. Until one is stored both
// get 255, as in the default page.
int atapi_get_cd_volume(int port)
{
    if (!(page_flags[PAGE_AUDIO] & PAGE_STORED))
        return 255;
    return mode_pages_in[PAGE_AUDIO][(port & 1) ? 11 : 9];
}

// The defaults, 1 for even ports and 2 for odd ones, match bytes 8 and 10 of the default audio
// page.
int atapi_get_cd_channel(int port)
{
    if (!(page_flags[PAGE_AUDIO] & PAGE_STORED))
        return (port & 1) + 1;
    return mode_pages_in[PAGE_AUDIO][(port & 1) ? 10 : 8];
}
