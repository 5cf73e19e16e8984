#pragma once
// Floppy drive mechanisms of drives A and B: type, head position, density select, spindle speed.
#include <cstdint>

struct fdd_t {
    int32_t type;   // row of drive_types, 0 = no drive
    int32_t track;  // head position
    int32_t densel; // density-select input as last driven by the controller
};

// Flags of drive_types rows.
#define FDD_FLAG_RPM_300 0x01
#define FDD_FLAG_RPM_360 0x02
#define FDD_FLAG_525 0x04
#define FDD_FLAG_DD 0x08
#define FDD_FLAG_HD 0x10
#define FDD_FLAG_ED 0x20
#define FDD_FLAG_DOUBLE_STEP 0x40

struct fdd_type_t {
    int32_t max_track;
    int32_t flags;
};

constexpr int FDD_NUM_TYPES = 8;
extern const fdd_type_t drive_types[FDD_NUM_TYPES];
extern fdd_t fdd[2];
extern int fdd_swap; // 1: drives A and B exchanged
// Told of every head step of a drive (after the swap); the controller installs it.
extern void (*fdd_seek_hook)(int drive);

// Functions marked "swap" exchange the drive number through fdd_swap first.
uint64_t fdd_seek(int drive, int delta);  // swap; returns the head-movement delay (32.32 ticks)
void fdd_disc_changed(int drive);         // swap; re-announces the head to the media layer
int fdd_track0(int drive);                // swap
void fdd_set_densel(int densel);
int fdd_getrpm(int drive);                // swap
void fdd_setswap(int flag);
int fdd_can_read_medium(int drive);       // swap
int fdd_doublestep_40(int drive);
void fdd_set_type(int drive, int type);
int fdd_get_type(int drive);
int fdd_is_525(int drive);
int fdd_is_ed(int drive);
