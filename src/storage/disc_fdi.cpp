// FDI floppy images: the cylinder under the head decoded into cell streams, played to the
// controller cell by cell.
#include "storage/disc_fdi.h"

#include <cstring>

#include "core/log.h"
#include "storage/disc.h"
#include "storage/fdc.h"

// Turns FDI images into a stream of cells and plays the controller's view of it. fdi_seek decodes
// the cylinder into the density slots of both sides, while the command functions merely record the
// request in the read channel that both drives share. fdi_poll shifts the cells through a 16-cell
// window, recognises marks, collects ID and data fields and reports through the fdc_ callbacks.
// The CRC checks rest on the table that fdi_init fills, so it has to run first. Until a seek has
// filled the slots their lengths are zero and the poll gives only timed index pulses.
fdi_drive_t fdi[2];
uint16_t fdi_timing[FDI_SLOT_WORDS];

int fdi_drive, fdi_side, fdi_density, fdi_track, fdi_sector, fdi_n;
uint8_t fdi_inread, fdi_inwrite, fdi_inreadaddr;
int fdi_revs, fdi_pos;
uint16_t fdi_buffer;
int pollbitsleft, pollbytesleft, ddidbitsleft;
uint8_t readidpoll, readdatapoll, fdi_nextsector;
uint8_t fdi_sectordat[6];
int sectorsize;
uint16_t crc;
int sectorcrc[2];
// Raw 16-cell words, not decoded bytes: [0] is the previous one, [1] the one before it. They delay
// the data by two bytes, which keeps the CRC from being sent as data.
int lastfdidat[2];
uint16_t CRCTable[256];
int fdi_indextime_blank = 50000;

namespace {

constexpr int BLANK_SIDE_CELLS = 10000;

bool valid(int drive) { return drive >= 0 && drive < 2; }

// One CRC step, high bit first: 0xFFFF followed by 0xFB gives 0xFF00 ^ CRCTable[0x04] = 0xFF00 ^
// 0x4084 = 0xBF84.
void crc_byte(uint16_t &c, uint8_t b) { c = (uint16_t)((c << 8) ^ CRCTable[((c >> 8) ^ b) & 0xFF]); }

// The data cells of a 16-cell word: bits 14, 12, ... 0.
uint8_t decode_fdi_format(uint16_t w)
{
    uint8_t b = 0;
    for (int i = 0; i < 8; i++)
        b |= (uint8_t)(((w >> (2 * i)) & 1) << i);
    return b;
}

void select_slot(int rate)
{
    if (rate == 0)
        fdi_density = 2;
    else if (rate == 2)
        fdi_density = 1;
    else if (rate == 3)
        fdi_density = 3;
}

// Arms the poll for the six bytes after an ID mark: C, H, R, N and two CRC bytes. Counting begins
// with the next cell, because fdi_poll counts before it looks for marks.
void start_id()
{
    pollbytesleft = 6;
    pollbitsleft = 16;
    readidpoll = 1;
}

// sectorsize comes from the ID last accepted by check_id and includes the two CRC bytes. mark_crc
// already covers the mark, and clearing lastfdidat keeps words of an earlier field from being
// sent.
void start_data(uint16_t mark_crc)
{
    pollbytesleft = sectorsize;
    pollbitsleft = 16;
    readdatapoll = 1;
    fdi_nextsector = 0;
    crc = mark_crc;
    lastfdidat[0] = lastfdidat[1] = 0;
}

// All six ID bytes are in; true when a CRC mismatch ends the poll call.
bool check_id()
{
    uint8_t c = fdi_sectordat[0], h = fdi_sectordat[1], r = fdi_sectordat[2], n = fdi_sectordat[3];
    bool wanted_r = r == fdi_sector || fdi_sector == -1;
    // An address read takes the first ID whatever it holds; a sector read passes over IDs that
    // differ in C, N or R, where a wanted sector of -1 accepts every R.
    if (!(fdi_inreadaddr || (c == fdi_track && n == fdi_n && wanted_r)))
        return false;
    // In MFM the CRC also covers the three 0xA1 sync bytes before the mark, which take 0xFFFF to
    // 0xCDB4; FM has no such bytes.
    uint16_t id_crc = fdi_density ? 0xCDB4 : 0xFFFF;
    for (uint8_t b : {(uint8_t)0xFE, c, h, r, n})
        crc_byte(id_crc, b);
    if (id_crc != (fdi_sectordat[4] << 8 | fdi_sectordat[5])) {
        if (fdi_inreadaddr) {
            fdc_sectorid(c, h, r, n, fdi_sectordat[4], fdi_sectordat[5]);
            fdi_inreadaddr = 0;
        } else if (fdi_inread) {
            fdc_headercrcerror();
            fdi_inread = 0;
        }
        return true;
    }
    // Size codes above 7 describe no field the controller can take: such an ID is passed over.
    if (c == fdi_track && fdi_inread && !fdi_inreadaddr && wanted_r && n <= 7) {
        fdi_nextsector = 1;
        readidpoll = 0;
        sectorsize = (128 << n) + 2;
    }
    if (fdi_inreadaddr) {
        fdc_sectorid(c, h, r, n, fdi_sectordat[4], fdi_sectordat[5]);
        fdi_inreadaddr = 0;
    }
    return false;
}

void load_slot(fdi_drive_t &fd, int side, int d, int decoder_track)
{
    int index = -1;
    int ret = fdi2raw_loadtrack(fd.decoder, fd.cells[side][d], fdi_timing, decoder_track,
                                &fd.cell_len[side][d], &index, nullptr, d);
    // A track without an index position of its own has its index where the track wraps, so
    // that a search for a missing sector still ends after three turns.
    fd.index_pos[side][d] = index >= 0 ? index : fd.cell_len[side][d];
    // No cells, or a track that cannot be decoded: the slot reads as unformatted.
    if (ret <= 0) {
        int words = (fd.cell_len[side][d] + 15) / 16;
        if (words > FDI_SLOT_WORDS)
            words = FDI_SLOT_WORDS;
        memset(fd.cells[side][d], 0, (size_t)words * 2);
    }
}

} // namespace

void fdi_init()
{
    disc_set_loader("FDI", fdi_load, fdi_close);
    // Closing comes before the memset, which would otherwise lose open files and decoders on a
    // repeated call.
    for (int d = 0; d < 2; d++)
        fdi_close(d);
    memset(fdi, 0, sizeof(fdi));
    for (int i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)(i << 8);
        for (int k = 0; k < 8; k++)
            c = (c & 0x8000) ? (uint16_t)((c << 1) ^ 0x1021) : (uint16_t)(c << 1);
        CRCTable[i] = c;
    }
}

void fdi_load(int drive, const char *fn)
{
    if (!valid(drive))
        return;
    fdi_close(drive);
    writeprot[drive] = fwriteprot[drive] = 1;
    fdi_drive_t &fd = fdi[drive];
    fd.file = fopen(fn, "rb");
    if (!fd.file)
        return;
    fd.decoder = fdi2raw_header(fd.file);
    if (!fd.decoder) {
        pclog("FDI: %s is not an FDI image of version 1.0, 2.0 or 2.1, not loaded\n", fn);
        drives[drive] = disc_drive_t{};
        return;
    }
    fd.track_count = fdi2raw_get_last_track(fd.decoder);
    fd.sides = fdi2raw_get_last_head(fd.decoder) + 1;
    memset(fd.cell_len, 0, sizeof(fd.cell_len));
    memset(fd.index_pos, 0, sizeof(fd.index_pos));
    drives[drive] = disc_drive_t{fdi_seek,    fdi_readsector, fdi_writesector, fdi_readaddress,
                                 fdi_format,  fdi_hole,       fdi_stop,        fdi_poll};
}

void fdi_close(int drive)
{
    if (!valid(drive))
        return;
    fdi_drive_t &fd = fdi[drive];
    if (fd.decoder)
        fdi2raw_header_free(fd.decoder);
    if (fd.file)
        fclose(fd.file);
    fd.decoder = nullptr;
    fd.file = nullptr;
}

void fdi_seek(int drive, int track)
{
    if (!valid(drive) || !fdi[drive].file || !fdi[drive].decoder)
        return;
    fdi_drive_t &fd = fdi[drive];
    if (track < 0)
        track = 0;
    if (track > fd.track_count)
        track = fd.track_count - 1;
    // Decodes all four densities, so a later command can change slot without another seek. The
    // decoder numbers the sides in turn: cylinder 5 of a two-sided image is tracks 10 and 11, of a
    // one-sided image track 5.
    for (int d = 0; d < 4; d++) {
        load_slot(fd, 0, d, track * fd.sides);
        if (fd.sides == 2) {
            load_slot(fd, 1, d, track * 2 + 1);
        } else {
            memset(fd.cells[1][d], 0, sizeof(fd.cells[1][d]));
            fd.cell_len[1][d] = BLANK_SIDE_CELLS;
            fd.index_pos[1][d] = BLANK_SIDE_CELLS;
        }
    }
}

// Arms the read and leaves the position alone; fdi_poll does the rest. Sector -1 takes the next ID
// that matches in C and N, and -2 does the same after waiting for the index.
void fdi_readsector(int drive, int sector, int track, int side, int rate, int size_code)
{
    fdi_revs = 0;
    fdi_sector = sector;
    fdi_track = track;
    fdi_side = side & 1;
    fdi_n = size_code;
    fdi_drive = drive & 1;
    select_slot(rate);
    fdi_inread = 1;
    fdi_inwrite = fdi_inreadaddr = 0;
}

void fdi_writesector(int drive, int sector, int track, int side, int rate, int size_code)
{
    fdi_revs = 0;
    fdi_sector = sector;
    fdi_track = track;
    fdi_side = side & 1;
    fdi_n = size_code;
    fdi_drive = drive & 1;
    select_slot(rate);
    fdi_inwrite = 1;
    fdi_inread = fdi_inreadaddr = 0;
}

void fdi_readaddress(int drive, int track, int side, int rate)
{
    fdi_revs = 0;
    fdi_track = track;
    fdi_side = side & 1;
    fdi_drive = drive & 1;
    select_slot(rate);
    fdi_inreadaddr = 1;
    fdi_inread = fdi_inwrite = 0;
}

void fdi_format(int drive, int track, int side, int rate, uint8_t)
{
    fdi_revs = 0;
    fdi_track = track;
    fdi_side = side & 1;
    fdi_drive = drive & 1;
    select_slot(rate);
    fdi_inwrite = 1;
    fdi_inread = fdi_inreadaddr = 0;
}

int fdi_hole(int drive)
{
    if (!valid(drive) || !fdi[drive].decoder)
        return 0;
    int rate = fdi2raw_get_bit_rate(fdi[drive].decoder);
    return rate == 1000 ? 2 : rate == 500 ? 1 : 0;
}

// The argument is unused because both drives share one read channel. A zero pollbitsleft halts the
// byte count in fdi_poll, and clearing fdi_nextsector makes a data field wait for a newly accepted
// ID.
void fdi_stop(int)
{
    fdi_inread = fdi_inwrite = fdi_inreadaddr = 0;
    pollbitsleft = ddidbitsleft = 0;
    fdi_nextsector = 0;
}

void fdi_poll()
{
    fdi_drive_t &fd = fdi[fdi_drive & 1];
    const int side = fdi_side & 1, dens = fdi_density & 3;
    for (int cell = 0; cell < 16; cell++) {
        const uint16_t *cells = fd.cells[side][dens];
        int len = fd.cell_len[side][dens];
        bool blank_index = false;
        // This also catches a seek to a shorter track, since fdi_pos survives seeks. A slot of
        // length 0 comes here at every cell, and a countdown of 50000 cells, 3125 full calls,
        // stands in for the turn.
        if (fdi_pos >= len) {
            fdi_pos = 0;
            if (len) {
                fdc_indexpulse();
            } else if (--fdi_indextime_blank <= 0) {
                fdi_indextime_blank = 50000;
                fdc_indexpulse();
                blank_index = true;
            }
        }
        int bit = fdi_pos < FDI_SLOT_WORDS * 16 ? (cells[fdi_pos >> 4] >> (15 - (fdi_pos & 15))) & 1 : 0;
        fdi_pos++;
        fdi_buffer = (uint16_t)(fdi_buffer << 1 | bit);

        if (fdi_inwrite) {
            fdi_inwrite = 0;
            fdc_writeprotect();
            return;
        }
        if (!fdi_inread && !fdi_inreadaddr)
            return;
        // On a track without cells the blank index pulses count the turns.
        if (len ? fdi_pos == fd.index_pos[side][dens] : blank_index) {
            if (++fdi_revs == 3) {
                fdc_notfound(1);
                fdi_inread = fdi_inreadaddr = 0;
                return;
            }
            if (fdi_sector == -2)
                fdi_sector = -1;
        }

        if (pollbitsleft && !--pollbitsleft) {
            if (--pollbytesleft)
                pollbitsleft = 16;
            if (readidpoll) {
                int at = 5 - pollbytesleft;
                // A data mark found while an ID is still being collected makes pollbytesleft far
                // larger than 5; the test then keeps the index inside fdi_sectordat.
                if (at >= 0 && at <= 5)
                    fdi_sectordat[at] = decode_fdi_format(fdi_buffer);
                if (!pollbytesleft) {
                    readidpoll = 0;
                    if (check_id())
                        return;
                }
            }
            if (readdatapoll) {
                uint8_t b = decode_fdi_format(fdi_buffer);
                // pollbytesleft is already reduced here. In a 512-byte sector, bytes 1 to 512
                // leave 513 down to 2 and enter the CRC; bytes 513 and 514 leave 1 and 0 and are
                // the stored CRC.
                if (pollbytesleft >= 2)
                    crc_byte(crc, b);
                else
                    sectorcrc[1 - pollbytesleft] = b;
                if (!pollbytesleft) {
                    fdi_inread = 0;
                    // The last data byte is still held back at this point, so it goes out before
                    // the read is finished; the CRC verdict follows both.
                    fdc_data(decode_fdi_format((uint16_t)lastfdidat[1]));
                    fdc_finishread();
                    if (crc != (uint16_t)(sectorcrc[0] << 8 | sectorcrc[1])) {
                        fdc_datacrcerror();
                        readdatapoll = 0;
                        return;
                    }
                } else if (lastfdidat[1]) {
                    fdc_data(decode_fdi_format((uint16_t)lastfdidat[1]));
                }
                lastfdidat[1] = lastfdidat[0];
                lastfdidat[0] = fdi_buffer;
                if (!pollbytesleft)
                    readdatapoll = 0;
            }
        }

        if (dens) {
            if (fdi_buffer == 0x4489) {
                // Each sync word restarts the count, so after a run of them the word that follows
                // is decoded as the mark. The continue keeps the sync's own last cell from being
                // counted.
                ddidbitsleft = 16;
                continue;
            }
        } else if (fdi_buffer == 0xF57E) {
            // FM marks lack some clock bits, so they are matched as raw words: 0xF57E decodes to
            // 0xFE, 0xF56F to 0xFB and 0xF56A to 0xF8.
            start_id();
        } else if ((fdi_buffer == 0xF56F || fdi_buffer == 0xF56A) && fdi_nextsector) {
            start_data(fdi_buffer == 0xF56F ? 0xBF84 : 0x8FE7);
        }
        if (ddidbitsleft && !--ddidbitsleft && !readdatapoll) {
            uint8_t mark = decode_fdi_format(fdi_buffer);
            if (mark == 0xFE)
                start_id();
            else if ((mark == 0xFB || mark == 0xF8) && fdi_nextsector)
                start_data(mark == 0xFB ? 0xE295 : 0xD2F6);
        }
    }
}

void fdi_writeback(int) {}
