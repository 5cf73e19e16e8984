// The rotating track of sector images: sectors pass the head in list order with 40 gap byte
// times between them and an index pulse before the first.
#include "storage/disc_sector.h"

#include <cstring>

#include "storage/disc.h"
#include "storage/fdc.h"
#include "storage/fdd.h"

// Emulates the rotation of a disc known only by its sectors. An image loader fills the list of
// each side through disc_sector_reset and disc_sector_add; a command sets a state through start,
// and each disc_sector_poll call then handles at most one byte time, moving the position with
// advance and reporting through the fdc_ callbacks. Position and command state exist once, shared
// by both drives, and the position outlives a command. Finished writes and formats go to the
// loader's writeback hook, whose result decides between success and a write error.
sector_t disc_sector_data[2][2][DISC_SECTOR_MAX];
int disc_sector_count[2][2];
int disc_sector_state, disc_sector_drive, disc_sector_side, disc_sector_track;
// index_count holds the index pulses since the command began. disc_sector_status is the reason
// given to fdc_notfound: it starts at 0 and becomes 1 when a readable sector of the right rate
// comes up.
int disc_sector_sector, disc_sector_n, disc_sector_status, index_count;
uint8_t disc_sector_fill;
int cur_sector, cur_byte, disc_intersector_delay;
int (*disc_sector_writeback[2])(int drive, int track);

namespace {

enum {
    STATE_IDLE,
    STATE_READ_FIND,
    STATE_READ,
    STATE_READTRACK_FIRST,
    STATE_READTRACK_FIRST_READ,
    STATE_READTRACK_NEXT,
    STATE_READTRACK_NEXT_READ,
    STATE_WRITE_FIND,
    STATE_WRITE,
    STATE_READID_FIND,
    STATE_READID,
    STATE_FORMAT_WAIT,
    STATE_FORMAT,
};

// A side without sectors still turns: one revolution of this many byte times.
constexpr int EMPTY_TRACK_BYTES = 6250;
constexpr int GAP_BYTES = 40;

int req_head;                     // the H that IDs are compared with (the side is H AND 1)
uint8_t write_buf[128 << 7];      // the sector being written, committed when it is complete

// Masking N to 0-7 limits a sector to 16384 bytes, the size of write_buf.
int sector_size(const sector_t &s) { return 128 << (s.n & 7); }

// The fdd_ functions are asked with the drives exchanged when fdd_swap is set; lists, hooks and
// write-protect flags go by the number given.
int logical(int drive) { return fdd_swap ? drive ^ 1 : drive; }

int count() { return disc_sector_count[disc_sector_drive][disc_sector_side]; }

sector_t *current()
{
    return count() ? &disc_sector_data[disc_sector_drive][disc_sector_side][cur_sector] : nullptr;
}

int current_size()
{
    sector_t *s = current();
    return s ? sector_size(*s) : EMPTY_TRACK_BYTES;
}

// The stored period applies to 300 rpm and is scaled to the drive: 4800 at 360 rpm gives 4800 *
// 300 / 360 = 4000, which must equal the controller's value exactly. A missing sector or a speed
// of 0 is no match, so after a match the sector pointer can be used.
bool rate_match(const sector_t *s)
{
    if (!s)
        return false;
    int rpm = fdd_getrpm(logical(disc_sector_drive));
    return rpm && fdc_get_bitcell_period() == (int)((int64_t)s->period * 300 / rpm);
}

bool readable() { return fdd_can_read_medium(logical(disc_sector_drive)) != 0; }

// cur_byte is 0 throughout the gap as well, so the gap counter has to be tested too.
bool at_start() { return !cur_byte && !disc_intersector_delay; }

// The gap runs down before cur_byte moves, so a 512-byte sector takes 552 calls and a side of nine
// such sectors 4968. The index pulse comes at the wrap, ahead of the gap before sector 0; a side
// without sectors has no gap.
void advance()
{
    if (disc_intersector_delay) {
        disc_intersector_delay--;
        return;
    }
    if (++cur_byte < current_size())
        return;
    cur_byte = 0;
    if (count()) {
        disc_intersector_delay = GAP_BYTES;
        if (++cur_sector < count())
            return;
        cur_sector = 0;
    }
    fdc_indexpulse();
    index_count++;
}

void note_rate()
{
    if (!cur_byte && rate_match(current()) && readable())
        disc_sector_status = 1;
}

void not_found(int reason)
{
    disc_sector_state = STATE_IDLE;
    fdc_notfound(reason);
}

// The ID search of READ DATA and WRITE DATA at one byte time: true when the sector under the
// head is the one requested (the caller then transfers its first byte).
bool id_search()
{
    sector_t *s = current();
    if (!at_start() || !rate_match(s) || !readable()) {
        advance();
        return false;
    }
    if (s->c != disc_sector_track) {
        disc_sector_status = disc_sector_track == 0xFF ? 3 : 2;
        advance();
        return false;
    }
    if (s->h != req_head || s->r != disc_sector_sector || s->n != disc_sector_n) {
        advance();
        return false;
    }
    return true;
}

// One byte of a read; ends the sector with fdc_finishread.
void transfer_read()
{
    sector_t *s = current();
    if (!s) {
        disc_sector_state = STATE_IDLE;
        return;
    }
    if (fdc_data(s->data ? s->data[cur_byte] : 0))
        return; // overrun: the controller has ended the command
    // Determined before advance, which resets cur_byte at the end of the sector.
    bool last = cur_byte == sector_size(*s) - 1;
    advance();
    if (last) {
        disc_sector_state = STATE_IDLE;
        fdc_finishread();
    }
}

void transfer_write()
{
    sector_t *s = current();
    if (!s) {
        disc_sector_state = STATE_IDLE;
        return;
    }
    int size = sector_size(*s);
    bool last = cur_byte == size - 1;
    // The argument tells the controller that this is the sector's last byte. On -1 nothing is
    // stored and the position stays.
    int val = fdc_getdata(last);
    if (val == -1)
        return;
    write_buf[cur_byte] = (uint8_t)val;
    advance();
    if (!last)
        return;
    disc_sector_state = STATE_IDLE;
    // The track receives the sector only when it is complete, so a write that breaks off leaves
    // the old data.
    if (s->data)
        memcpy(s->data, write_buf, size);
    int drive = disc_sector_drive;
    if (disc_sector_writeback[drive] && !disc_sector_writeback[drive](drive, disc_sector_track)) {
        fdc_writeerror();
        return;
    }
    fdc_finishread();
}

// Turns are counted afresh for each command, but the position is left alone: a new command finds
// the disc where the last one stopped.
void start(int state, int drive, int side, int track)
{
    disc_sector_state = state;
    disc_sector_drive = drive & 1;
    disc_sector_side = side & 1;
    req_head = side;
    disc_sector_track = track;
    index_count = 0;
    disc_sector_status = 0;
}

} // namespace

void disc_sector_reset(int drive, int side)
{
    disc_sector_count[drive & 1][side & 1] = 0;
}

void disc_sector_add(int drive, int side, uint8_t c, uint8_t h, uint8_t r, uint8_t n, int period,
                     uint8_t *data)
{
    int &cnt = disc_sector_count[drive & 1][side & 1];
    if (cnt >= DISC_SECTOR_MAX)
        return;
    // Stores the pointer, not the bytes: writes and formats go straight into the loader's buffer,
    // which must stay in place while the list is in use.
    disc_sector_data[drive & 1][side & 1][cnt++] = sector_t{c, h, r, n, period, data};
}

void disc_sector_readsector(int drive, int sector, int track, int side, int, int size_code)
{
    // -2 waits for the index and begins with the first matching sector after it, -1 begins with
    // the next one to pass, and other values search for an ID.
    start(sector == -2 ? STATE_READTRACK_FIRST
                       : sector == -1 ? STATE_READTRACK_NEXT : STATE_READ_FIND,
          drive, side, track);
    disc_sector_sector = sector;
    disc_sector_n = size_code;
}

void disc_sector_writesector(int drive, int sector, int track, int side, int, int size_code)
{
    start(STATE_WRITE_FIND, drive, side, track);
    disc_sector_sector = sector;
    disc_sector_n = size_code;
}

void disc_sector_readaddress(int drive, int track, int side, int)
{
    start(STATE_READID_FIND, drive, side, track);
}

void disc_sector_format(int drive, int track, int side, int, uint8_t fill)
{
    start(STATE_FORMAT_WAIT, drive, side, track);
    disc_sector_fill = fill;
}

void disc_sector_stop() { disc_sector_state = STATE_IDLE; }

void disc_sector_poll()
{
    // A seek may have put a shorter list or smaller sectors under the head since the last call.
    if (cur_sector >= count())
        cur_sector = 0;
    if (cur_byte >= current_size())
        cur_byte = 0;
    sector_t *s = current();

    switch (disc_sector_state) {
    case STATE_READ_FIND:
        // Two pulses ensure that one whole turn has passed, wherever the search began.
        if (index_count >= 2) {
            not_found(disc_sector_status);
            break;
        }
        note_rate();
        if (id_search()) {
            disc_sector_state = STATE_READ;
            transfer_read();
        }
        break;

    case STATE_READ:
    case STATE_READTRACK_FIRST_READ:
    case STATE_READTRACK_NEXT_READ:
        transfer_read();
        break;

    case STATE_READTRACK_FIRST:
        if (!readable()) {
            not_found(0);
            break;
        }
        note_rate();
        if (index_count && at_start() && rate_match(s)) {
            disc_sector_state = STATE_READTRACK_FIRST_READ;
            transfer_read();
        } else
            advance();
        break;

    case STATE_READTRACK_NEXT:
        if (!readable()) {
            not_found(0);
            break;
        }
        if (index_count) {
            not_found(disc_sector_status);
            break;
        }
        if (at_start() && rate_match(s)) {
            disc_sector_state = STATE_READTRACK_NEXT_READ;
            transfer_read();
        } else
            advance();
        break;

    case STATE_WRITE_FIND:
        if (!readable()) {
            not_found(0);
            break;
        }
        note_rate();
        if (writeprot[disc_sector_drive]) {
            disc_sector_state = STATE_IDLE;
            fdc_writeprotect();
            break;
        }
        if (index_count >= 2) {
            not_found(disc_sector_status);
            break;
        }
        if (id_search()) {
            disc_sector_state = STATE_WRITE;
            transfer_write();
        }
        break;

    case STATE_WRITE:
        transfer_write();
        break;

    case STATE_READID_FIND:
        if (!readable()) {
            not_found(0);
            break;
        }
        note_rate();
        if (index_count) {
            not_found(disc_sector_status);
            break;
        }
        if (!(at_start() && rate_match(s))) {
            advance();
            break;
        }
        disc_sector_state = STATE_READID;
        [[fallthrough]];
    case STATE_READID:
        s = current();
        disc_sector_state = STATE_IDLE;
        if (!s)
            break;
        fdc_sectorid(s->c, s->h, s->r, s->n, 0, 0);
        // Moves off the start of this sector, so the next address read finds the following one
        // instead of the same again.
        advance();
        break;

    case STATE_FORMAT_WAIT:
        if (writeprot[disc_sector_drive]) {
            disc_sector_state = STATE_IDLE;
            fdc_writeprotect();
            break;
        }
        if (!index_count || !at_start() || !rate_match(s)) {
            advance();
            break;
        }
        if (!readable()) {
            not_found(1);
            break;
        }
        disc_sector_state = STATE_FORMAT;
        [[fallthrough]];
    case STATE_FORMAT:
        s = current();
        // Formatting keeps the sector list with its IDs and fills only the data; gaps and sectors
        // of another rate are passed over.
        if (s && !disc_intersector_delay && rate_match(s) && s->data)
            s->data[cur_byte] = disc_sector_fill;
        advance();
        // The fill began after the first pulse, so the second one ends it, and only then does the
        // track go to the hook.
        if (index_count >= 2) {
            disc_sector_state = STATE_IDLE;
            int drive = disc_sector_drive;
            if (disc_sector_writeback[drive] &&
                !disc_sector_writeback[drive](drive, disc_sector_track)) {
                fdc_writeerror();
                break;
            }
            fdc_finishread();
        }
        break;

    default:
        break;
    }
}

// Hands out the two pieces of command state that are local to this file, req_head first. fn gets
// their addresses, so it can read or replace them in the middle of a command.
void disc_sector_state_extra(void (*fn)(void *user, void *addr, size_t size), void *user)
{
    fn(user, &req_head, sizeof(req_head));
    fn(user, write_buf, sizeof(write_buf));
}
