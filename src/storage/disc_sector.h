#pragma once
// A rotating track for images that store only sector contents: per drive and side a list of
// the current track's sectors, and one position that advances a byte per media-layer poll.
#include <cstddef>
#include <cstdint>

struct sector_t {
    uint8_t c, h, r, n; // ID field; the sector holds 128 << n bytes
    int32_t period;     // bit-cell period of the medium at 300 rpm
    uint8_t *data;      // the sector's bytes in the image driver's track buffer
};

constexpr int DISC_SECTOR_MAX = 256;

extern sector_t disc_sector_data[2][2][DISC_SECTOR_MAX];
extern int disc_sector_count[2][2];
extern int disc_sector_state, disc_sector_drive, disc_sector_side, disc_sector_track;
extern int disc_sector_sector, disc_sector_n, disc_sector_status, index_count;
extern uint8_t disc_sector_fill;
extern int cur_sector, cur_byte, disc_intersector_delay;
// The head number IDs are compared with and the sector being written, for a save state
// (through fn, which copies each out or in).
void disc_sector_state_extra(void (*fn)(void *user, void *addr, size_t size), void *user);
// Per drive: writes the track back to the file; returns 0 when the file did not take it
// (the track buffers are then as they were before the write).
extern int (*disc_sector_writeback[2])(int drive, int track);

void disc_sector_reset(int drive, int side);
void disc_sector_add(int drive, int side, uint8_t c, uint8_t h, uint8_t r, uint8_t n, int period,
                     uint8_t *data);
void disc_sector_readsector(int drive, int sector, int track, int side, int rate, int size_code);
void disc_sector_writesector(int drive, int sector, int track, int side, int rate, int size_code);
void disc_sector_readaddress(int drive, int track, int side, int rate);
void disc_sector_format(int drive, int track, int side, int rate, uint8_t fill);
void disc_sector_poll();
void disc_sector_stop();
