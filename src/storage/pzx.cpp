// The PZX tape player. Blocks are read from the open file one at a time and every offset
// into a block is checked against that block's own size, so a file that changes under the
// player can end a block early but never make it read outside it. pzx_open checks the
// whole tape first and refuses a malformed one.
#include "storage/pzx.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// Plays a PZX tape as a stream of timed level changes. pzx_open walks the whole file once, refuses
// it if check_block finds an unplayable block, and otherwise takes ownership of the file.
// pzx_advance then runs the state machine: PZX_NEXT_BLOCK has pzx_next_block load a block and
// start_block set up its cursors, the playing states spend ticks, and block_done returns to
// PZX_NEXT_BLOCK. At the end of the file the tape wraps to its start, and rewinds and idle_mark
// together stop one that uses no time. pzx_init must come before pzx_open, which looks at the old
// file and block.
constexpr int HEADER = 8;

uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
// Byte 3 is made unsigned before the shift, because a value of 80h or more would otherwise reach
// the sign bit of an int.
uint32_t rd32(const uint8_t *p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }

bool tag_is(const uint8_t *block, const char *tag) { return !memcmp(block, tag, 4); }

// end means that not one header byte was left, while 1 to 7 bytes give truncated_header. pzx_open
// turns each failure into its own message; the player only logs it and rewinds.
enum class Read { ok, end, truncated_header, too_large, truncated_contents, no_memory };

// One block from the file's position: header and contents in one allocation.
Read read_block(FILE *file, uint8_t **out, int32_t *out_size)
{
    *out = nullptr;
    uint8_t header[HEADER];
    size_t got = fread(header, 1, HEADER, file);
    if (got == 0)
        return Read::end;
    if (got < HEADER)
        return Read::truncated_header;
    uint32_t size = rd32(header + 4);
    // Checked before the allocation, so a damaged size field cannot ask for gigabytes. The limit
    // also keeps HEADER + size within int32_t.
    if (size > PZX_BLOCK_MAX)
        return Read::too_large;
    auto *block = static_cast<uint8_t *>(malloc(HEADER + size_t(size)));
    if (!block)
        return Read::no_memory;
    memcpy(block, header, HEADER);
    if (fread(block + HEADER, 1, size, file) != size) {
        free(block);
        return Read::truncated_contents;
    }
    *out = block;
    *out_size = int32_t(HEADER + size);
    return Read::ok;
}

// The tag as printable text, for log lines.
const char *tag_text(const uint8_t *block, char *buf)
{
    // buf needs five bytes, four for the tag and one for the terminator.
    for (int i = 0; i < 4; i++)
        buf[i] = block[i] >= 0x20 && block[i] < 0x7F ? char(block[i]) : '?';
    buf[4] = 0;
    return buf;
}

// One PULS entry at *pos (below end): false when the entry runs past the block.
bool puls_entry(const uint8_t *block, int32_t *pos, int32_t end, int32_t *count, int32_t *duration)
{
    // Decoding works on a copy of the position, so *pos, *count and *duration stay untouched when
    // the entry is cut short.
    int32_t p = *pos;
    if (p + 2 > end)
        return false;
    uint32_t w = rd16(block + p);
    p += 2;
    int32_t n = 1;
    // Above 8000h the word is a repeat count and the duration follows: 8003h, 0345h gives three
    // pulses of 837 ticks. Exactly 8000h is not a count and falls through to the long form below
    // with a high part of 0.
    if (w > 0x8000) {
        n = int32_t(w & 0x7FFF);
        if (p + 2 > end)
            return false;
        w = rd16(block + p);
        p += 2;
    }
    // The top bit marks a long duration, high 15 bits here and low 16 in the next word: after a
    // count word, 8001h, 0000h is 65,536 ticks. The result has at most 31 bits, so it stays
    // positive as int32_t.
    if (w & 0x8000) {
        if (p + 2 > end)
            return false;
        w = ((w & 0x7FFF) << 16) | rd16(block + p);
        p += 2;
    }
    *pos = p;
    *count = n ? n : 1;
    *duration = int32_t(w);
    return true;
}

// DATA block fields and checks: the pulse sequences must fit, and the data bits are cut to
// the bytes present. False when the block cannot be played at all.
struct DataLayout {
    int32_t bits;
    int32_t data_ptr;
    bool cut;
};

bool data_layout(const uint8_t *block, int32_t size, DataLayout *l)
{
    // The fixed part is 8 bytes: bit count with the start level on top (4), tail (2), p0 (1) and
    // p1 (1).
    if (size < HEADER + 8)
        return false;
    const uint8_t *c = block + HEADER;
    // The p0 + p1 pulse durations, two bytes each, lie between the fixed part and the data. With
    // p0 = p1 = 2 the data starts at 8 + 8 + 8 = 24.
    l->data_ptr = HEADER + 8 + 2 * (c[6] + c[7]);
    if (l->data_ptr > size)
        return false;
    int64_t bits = rd32(c) & 0x7FFFFFFF;
    int64_t avail = int64_t(size - l->data_ptr) * 8;
    // With the data at 24 in a 26-byte block, 16 bits are present, so a count of 20 is cut to 16.
    l->cut = bits > avail;
    l->bits = int32_t(l->cut ? avail : bits);
    return true;
}

// Checks the contents of one block; null when it can be played, else why not.
const char *check_block(const uint8_t *block, int32_t size)
{
    // Uses the decoder that playback uses, so both agree on where an entry ends. A PULS block with
    // no entries passes.
    if (tag_is(block, "PULS")) {
        int32_t pos = HEADER, count, duration;
        while (pos < size)
            if (!puls_entry(block, &pos, size, &count, &duration))
                return "PULS block ends inside a pulse entry";
        return nullptr;
    }
    if (tag_is(block, "DATA")) {
        DataLayout l;
        if (!data_layout(block, size, &l))
            return "DATA block too short for its pulse sequences";
        // Refused here, but start_block plays the shortened data if the file has changed since it
        // was checked.
        if (l.cut)
            return "DATA block holds fewer data bytes than its bit count";
        return nullptr;
    }
    if (tag_is(block, "PAUS"))
        return size < HEADER + 4 ? "PAUS block too short" : nullptr;
    // pzx_open reads both version bytes without a further check, so they must be present.
    if (tag_is(block, "PZXT"))
        return size < HEADER + 2 ? "PZXT block too short" : nullptr;
    // Other tags are no error: pzx_open logs them and start_block skips them.
    return nullptr;
}

// Leaves a null pointer behind, so calling it again is harmless.
void free_block(pzx_t *pzx)
{
    free(pzx->block);
    pzx->block = nullptr;
    pzx->block_size = 0;
}

// Closes the file as well, because the player has owned it since pzx_open accepted it. Playing
// again needs a new pzx_open.
void stop(pzx_t *pzx)
{
    if (pzx->file)
        fclose(pzx->file);
    pzx->file = nullptr;
    free_block(pzx);
    pzx->state = PZX_STOPPED;
}

// Pointers into the block are dead after this, so pzx_advance leaves its switch at once and
// fetches pzx->block again.
void block_done(pzx_t *pzx)
{
    free_block(pzx);
    pzx->state = PZX_NEXT_BLOCK;
}

// Sets up a playable block: 1 when it is one, 0 to read on.
int start_block(pzx_t *pzx)
{
    const uint8_t *b = pzx->block;
    const uint8_t *c = b + HEADER;
    int32_t size = pzx->block_size;
    char tag[5];
    if (tag_is(b, "PULS")) {
        pzx->state = PZX_PULS;
        pzx->puls_pos = HEADER;
        pzx->puls_end = size;
        // A count of 0 makes pzx_advance decode the first entry.
        pzx->puls_count = 0;
        pzx->puls_duration = 0;
        pzx->puls_remaining = 0;
        // The first pulse is low whatever level the last block left. A first pulse of duration 0
        // flips the level at once and so starts the block high.
        pzx->level = 0;
        pclog_limited("Beginning PULS block\n");
        return 1;
    }
    if (tag_is(b, "PAUS")) {
        if (size < HEADER + 4) {
            pclog_limited("PZX: %s block too short, passed over\n", tag_text(b, tag));
            return 0;
        }
        uint32_t v = rd32(c);
        pzx->state = PZX_PAUS;
        // The top bit is the level and the rest the duration: 80000DACh holds level 1 for 3,500
        // ticks, which is 1 ms.
        pzx->level = int32_t(v >> 31);
        pzx->paus_remaining = int32_t(v & 0x7FFFFFFF);
        pclog_limited("Beginning PAUS block, duration=%d\n", pzx->paus_remaining);
        return 1;
    }
    if (tag_is(b, "DATA")) {
        DataLayout l;
        if (!data_layout(b, size, &l)) {
            pclog_limited("PZX: %s block too short, passed over\n", tag_text(b, tag));
            return 0;
        }
        if (l.cut)
            pclog_limited("PZX: DATA block cut to its %d bits present\n", l.bits);
        pzx->state = PZX_DATA;
        pzx->level = int32_t(rd32(c) >> 31);
        pzx->data_bits = l.bits;
        pzx->tail = rd16(c + 4);
        pzx->p0 = c[6];
        pzx->p1 = c[7];
        // With no pulse pending, pzx_advance begins by taking the first data bit.
        pzx->pulses_left = 0;
        pzx->seq_ptr = HEADER + 8;
        pzx->pulse_remaining = 0;
        pzx->data_ptr = l.data_ptr;
        pzx->data_mask = 0x80;
        pclog_limited("Beginning DATA block, length=%d p0=%d p1=%d data_ptr=%d\n", pzx->data_bits, pzx->p0, pzx->p1,
              pzx->data_ptr);
        return 1;
    }
    // The skipped block stays allocated until the next pass of pzx_next_block frees it.
    return 0;
}

} // namespace

// Zero is PZX_STOPPED with no file and no block. Nothing is released, so a player that holds a
// tape must be closed first.
void pzx_init(pzx_t *pzx) { memset(pzx, 0, sizeof(*pzx)); }

// The caller releases the result with free. On failure *size is left as it was.
uint8_t *pzx_load_block(FILE *file, int32_t *size)
{
    uint8_t *block;
    int32_t n = 0;
    if (read_block(file, &block, &n) != Read::ok)
        return nullptr;
    if (size)
        *size = n;
    return block;
}

// The player's fields change only after the loop has accepted the whole tape, so a refusal leaves
// them as they were.
const char *pzx_open(pzx_t *pzx, FILE *file)
{
    // Shared by all calls: the next refusal overwrites the text, so a caller that keeps it must
    // copy it.
    static char message[80];
    if (!file)
        return "no file";
    rewind(file);
    for (long offset = 0;; offset = ftell(file)) {
        uint8_t *block;
        int32_t size;
        Read r = read_block(file, &block, &size);
        if (r == Read::end)
            break;
        const char *bad = nullptr;
        switch (r) {
        case Read::truncated_header: bad = "truncated block header"; break;
        case Read::too_large: bad = "block larger than the player holds"; break;
        case Read::truncated_contents: bad = "block runs past the end of the file"; break;
        case Read::no_memory: bad = "out of memory"; break;
        default: break;
        }
        // Only a block that was read whole is checked; after a failed read the pointer is null,
        // which the free below accepts.
        if (!bad)
            bad = check_block(block, size);
        if (bad) {
            snprintf(message, sizeof(message), "%s at offset %ld", bad, offset);
            free(block);
            return message;
        }
        if (tag_is(block, "PZXT")) {
            int major = block[HEADER], minor = block[HEADER + 1];
            pclog("PZX version %d.%d\n", major, minor);
            if (major != 1) {
                snprintf(message, sizeof(message), "Unsupported PZX version %d.%d\n", major, minor);
                free(block);
                return message;
            }
        } else if (!tag_is(block, "PULS") && !tag_is(block, "DATA") && !tag_is(block, "PAUS")) {
            char tag[5];
            pclog("PZX: block %s at offset %ld is passed over\n", tag_text(block, tag), offset);
        }
        free(block);
    }
    rewind(file);
    // Reopening the file that is already loaded must not close it, since the player goes on using
    // it.
    if (pzx->file != file)
        pzx_close(pzx);
    free_block(pzx);
    pzx->file = file;
    pzx->state = PZX_NEXT_BLOCK;
    pzx->level = 0;
    return nullptr;
}

void pzx_close(pzx_t *pzx) { stop(pzx); }

// Does nothing while a block is still playing and then just reports that the tape runs. Otherwise
// it reads on until start_block accepts a block, wrapping to the start at most once.
int pzx_next_block(pzx_t *pzx)
{
    if (pzx->state != PZX_NEXT_BLOCK || !pzx->file)
        return pzx->state != PZX_STOPPED;
    long start = ftell(pzx->file);
    bool wrapped = false;
    for (;;) {
        // Releases the block that start_block declined on the last pass, before read_block
        // overwrites the pointer.
        free_block(pzx);
        Read r = read_block(pzx->file, &pzx->block, &pzx->block_size);
        if (r != Read::ok) {
            if (r != Read::end)
                pclog_limited("PZX: damaged block at offset %ld, tape rewound\n", ftell(pzx->file));
            // A second end of tape in one search: nothing on it can be played.
            if (wrapped) {
                stop(pzx);
                return 0;
            }
            wrapped = true;
            pzx->rewinds++;
            rewind(pzx->file);
            r = read_block(pzx->file, &pzx->block, &pzx->block_size);
            // Ending at start again means the search began right after the first block and found
            // nothing playable behind it. The tape then stops, so a tape of one block plays once.
            if (r != Read::ok || ftell(pzx->file) == start) {
                stop(pzx);
                return 0;
            }
        }
        if (start_block(pzx))
            return 1;
    }
}

// Spends the ticks pulse by pulse and may cross several blocks in one call. With pulses of 100
// ticks, 250 ticks flip the level twice and leave 50 ticks of the third pulse.
int pzx_advance(pzx_t *pzx, int ticks)
{
    if (pzx->state == PZX_STOPPED)
        return 0;
    if (ticks <= 0)
        return pzx->level;
    // Playback may begin in mid-tape, so one wrap does not prove that the whole tape was tried; a
    // second wrap without a tick spent does. Each place that spends ticks moves the mark up again.
    pzx->idle_mark = pzx->rewinds;
    while (ticks > 0) {
        // A tape whose blocks all pass in no time would never use up the ticks.
        if (pzx->rewinds - pzx->idle_mark >= 2) {
            pclog_limited("PZX: tape holds no playing time, stopped\n");
            stop(pzx);
            return 0;
        }
        // Fetched anew on each pass, because the cases below free and replace the block.
        const uint8_t *b = pzx->block;
        switch (pzx->state) {
        case PZX_NEXT_BLOCK:
            if (!pzx_next_block(pzx))
                return 0;
            break;
        case PZX_PULS:
            if (pzx->puls_count == 0) {
                // Reached with nothing left only by a PULS block that has no entries; others are
                // finished below, with their last pulse.
                if (pzx->puls_pos >= pzx->puls_end) {
                    block_done(pzx);
                    break;
                }
                if (!puls_entry(b, &pzx->puls_pos, pzx->puls_end, &pzx->puls_count, &pzx->puls_duration)) {
                    pclog_limited("PZX: PULS block ends inside a pulse entry\n");
                    block_done(pzx);
                    break;
                }
                pzx->puls_remaining = pzx->puls_duration;
            }
            // Strictly less: a pulse that ends exactly on the last tick has already flipped the
            // level that is returned.
            if (ticks < pzx->puls_remaining) {
                pzx->puls_remaining -= ticks;
                return pzx->level;
            }
            if (pzx->puls_remaining > 0) {
                ticks -= pzx->puls_remaining;
                pzx->idle_mark = pzx->rewinds;
            }
            // The level flips at the end of a pulse, so a pulse of duration 0 costs no ticks but
            // still flips it.
            pzx->level ^= 1;
            if (--pzx->puls_count)
                pzx->puls_remaining = pzx->puls_duration;
            else if (pzx->puls_pos >= pzx->puls_end)
                block_done(pzx);
            break;
        case PZX_DATA:
            // Both counters at 0 mean that the last bit is complete, or that the block has just
            // begun.
            if (pzx->pulse_remaining == 0 && pzx->pulses_left == 0) {
                if (pzx->data_bits == 0) {
                    // The tail holds the final level and is counted down over as many calls as it
                    // takes; no flip follows it.
                    if (ticks < pzx->tail) {
                        pzx->tail = uint16_t(pzx->tail - ticks);
                        return pzx->level;
                    }
                    if (pzx->tail) {
                        ticks -= pzx->tail;
                        pzx->idle_mark = pzx->rewinds;
                    }
                    block_done(pzx);
                    break;
                }
                if (pzx->data_ptr >= pzx->block_size) { // the bit count was cut to the bytes present
                    block_done(pzx);
                    break;
                }
                // Bits are taken from the top down; once the mask has shifted out, the next byte
                // starts at 80h again.
                bool one = b[pzx->data_ptr] & pzx->data_mask;
                pzx->data_mask >>= 1;
                if (!pzx->data_mask) {
                    pzx->data_mask = 0x80;
                    pzx->data_ptr++;
                }
                pzx->data_bits--;
                pzx->pulses_left = one ? pzx->p1 : pzx->p0;
                // The sequence for a 1 bit follows that for a 0 bit: with p0 = 2 they start at 16
                // and 20.
                pzx->seq_ptr = HEADER + 8 + (one ? 2 * pzx->p0 : 0);
                if (pzx->pulses_left == 0) {
                    pzx->level ^= 1;
                    break;
                }
            }
            // Skipped when a call resumes inside a pulse, whose remaining ticks were kept.
            if (pzx->pulse_remaining == 0) {
                if (pzx->seq_ptr + 2 > pzx->block_size) {
                    block_done(pzx);
                    break;
                }
                pzx->pulse_remaining = rd16(b + pzx->seq_ptr);
                pzx->seq_ptr += 2;
                pzx->pulses_left--;
            }
            if (ticks < pzx->pulse_remaining) {
                pzx->pulse_remaining -= ticks;
                return pzx->level;
            }
            if (pzx->pulse_remaining > 0) {
                ticks -= pzx->pulse_remaining;
                pzx->idle_mark = pzx->rewinds;
            }
            pzx->pulse_remaining = 0;
            pzx->level ^= 1;
            break;
        case PZX_PAUS:
            if (ticks < pzx->paus_remaining) {
                pzx->paus_remaining -= ticks;
                return pzx->level;
            }
            if (pzx->paus_remaining > 0) {
                ticks -= pzx->paus_remaining;
                pzx->idle_mark = pzx->rewinds;
            }
            // The pause ends without a flip; the next block sets its own level.
            block_done(pzx);
            break;
        default:
            stop(pzx);
            return 0;
        }
    }
    return pzx->level;
}
