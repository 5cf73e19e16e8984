#pragma once
// The FDI image decoder: reads the header and track table of an FDI file (versions 1.0, 2.0,
// 2.1) and turns any track into the stream of recorded cells a read head would deliver:
// fixed layouts and sector-described tracks through the MFM generators, raw cell tracks as
// stored, and pulse-stream tracks through the flux-pulse decoder.
#include <cstdint>
#include <cstdio>
#include <vector>

constexpr int FDI_MAX_TRACKS = 166;
constexpr int FDI_CELLS_MAX = 320000;        // output cells of one track
constexpr int FDI_CLOCKS_MAX = 60000;        // recorded MFM clock positions
constexpr int FDI_SRC_MAX = 4 * 1024 * 1024; // bytes of one track's data
constexpr uint32_t FDI_PULSES_MAX = 400000;  // pulses of one pulse-stream track

// Unpacked pulse streams of one track, kept for the life of the handle.
struct fdi_pulse_cache_t {
    std::vector<uint32_t> avg, min, max;
    std::vector<uint8_t> idx;
    uint32_t total_avg;
    int pulses;
    int max_idx;
    int index_pulse;
    int weak_count;
    int loaded;
};

struct fdi2raw_t {
    std::vector<uint8_t> src_buffer;   // the current track's data
    int src;                           // read position in src_buffer
    int src_len;                       // bytes of the current track's data
    std::vector<uint8_t> cells;        // output cells, first in bit 7 of byte 0
    std::vector<uint16_t> cell_timing; // per-cell timing of a pulse-stream turn
    int64_t file_size;
    uint8_t size_byte;
    uint8_t type_byte;                 // track type, then the current element type
    int track_no;
    int track_count;
    int last_head;
    int rpm;
    int bit_rate;                      // kbit/s of the last track loaded
    int disk_type;
    int write_protect;
    int error;                         // a generator failed: the load gives 0
    uint8_t header[2048];
    int64_t track_offset[FDI_MAX_TRACKS + 1];
    FILE *file;
    int cell_count;
    int clock_count;
    std::vector<int> clock_positions;
    int index_offset;
    int encoding;
    int drop_state;
    fdi_pulse_cache_t pulse_cache[FDI_MAX_TRACKS];
};

// Reads and checks the header; nullptr when the file is not an FDI image it can read.
fdi2raw_t *fdi2raw_header(FILE *f);
int fdi2raw_header_free(fdi2raw_t *h);
// Decodes track into cell_words (cell n in bit 15 - n % 16 of word n / 16; the caller
// provides FDI_CELLS_MAX / 16 words and FDI_CELLS_MAX / 8 + 2 timing entries). Returns 0 when
// the track has no cells or failed to generate, -1 when it cannot be decoded, else positive;
// the length is written for positive results, the index and multi-revolution flag for
// pulse-stream tracks only. Any output pointer may be null.
int fdi2raw_loadtrack(fdi2raw_t *h, uint16_t *cell_words, uint16_t *timing, int track, int *length,
                      int *index, int *multirev, int density);
int fdi2raw_loadrevolution(fdi2raw_t *h, uint16_t *cell_words, uint16_t *timing, int track,
                           int *length, int density);
int fdi2raw_loadrevolution_2(fdi2raw_t *h, uint16_t *cell_words, uint16_t *timing, int track,
                             int *length, int *index, int *multirev, int density);
int fdi2raw_get_last_track(fdi2raw_t *h);
int fdi2raw_get_last_head(fdi2raw_t *h);
int fdi2raw_get_rotation(fdi2raw_t *h);
int fdi2raw_get_bit_rate(fdi2raw_t *h);
int fdi2raw_get_type(fdi2raw_t *h);
int fdi2raw_get_write_protect(fdi2raw_t *h);
int fdi2raw_get_num_sector(fdi2raw_t *h);
