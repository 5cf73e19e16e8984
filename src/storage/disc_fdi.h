#pragma once
// FDI floppy images: each seek decodes the cylinder into cell streams (four density slots,
// two sides), which the poll plays to the controller cell by cell, finding FM or MFM marks,
// assembling ID and data fields and checking their CRCs. The medium is read-only.
#include <cstdint>
#include <cstdio>

#include "storage/fdi2raw.h"

constexpr int FDI_SLOT_WORDS = 131072; // 16-bit words of one density slot

struct fdi_drive_t {
    FILE *file;
    fdi2raw_t *decoder;
    uint16_t cells[2][4][FDI_SLOT_WORDS];
    int sides;
    int cell_len[2][4];
    int index_pos[2][4];
    int track_count;
};

extern fdi_drive_t fdi[2];
// The read channel, shared by both drives.
extern int fdi_drive, fdi_side, fdi_density, fdi_track, fdi_sector, fdi_n;
extern uint8_t fdi_inread, fdi_inwrite, fdi_inreadaddr;
extern int fdi_revs, fdi_pos;
extern int fdi_indextime_blank; // cells until the next index pulse of a track without cells
extern uint16_t fdi_timing[FDI_SLOT_WORDS];

// fdi_init, fdi_load and fdi_close are declared in storage/disc.h.
void fdi_seek(int drive, int track);
void fdi_readsector(int drive, int sector, int track, int side, int rate, int size_code);
void fdi_writesector(int drive, int sector, int track, int side, int rate, int size_code);
void fdi_readaddress(int drive, int track, int side, int rate);
void fdi_format(int drive, int track, int side, int rate, uint8_t fill);
int fdi_hole(int drive);
void fdi_stop(int drive);
void fdi_poll();
void fdi_writeback(int drive);
