#pragma once
// Raw sector images ("IMG", "IMA", "360", "XDF"): geometry from the boot sector or the file
// size, one track in memory at a time, written back after a write or format.
#include <cstdint>
#include <cstdio>

constexpr int IMG_TRACK_MAX = 25000; // bytes of one side of the largest accepted track

struct img_t {
    FILE *f;
    uint8_t track_data[2][IMG_TRACK_MAX];
    uint8_t file_data[2][IMG_TRACK_MAX]; // the same track as the file holds it
    int32_t sectors, tracks, sides, sector_size;
    int32_t xdf_type; // 0 not XDF, 1-5 layout
    int32_t hole;     // 0 double, 1 high, 2 extended density
    double bitcell_period_300;
    int32_t track;    // image track in the buffers, -1 none
};

extern img_t img[2];

void img_init();
void img_load(int drive, const char *fn);
void img_close(int drive);
void img_seek(int drive, int track);
int img_hole(int drive);
// Writes the buffered track back in one piece; on failure the buffers and (as far as the file
// lets it) the file return to their previous contents and 0 is returned.
int img_writeback(int drive, int track);
