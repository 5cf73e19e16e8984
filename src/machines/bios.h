#pragma once
// The system BIOS buffer and the loader of every machine's ROM set.
#include <cstdint>

#include "core/mem.h" // rom, biosmask, romext: the images this loader fills
// The first ROM file of the last loadbios that was shorter than its load ("" for none).
extern char bios_short_file[256];

// Loads ROM set romset into rom; 1 when every required file opened, else 0. Sets whose
// machines have no board build yet answer 0 without loading.
int loadbios();
// Loads the files of a ROM set whatever the state of its board (loadbios without the
// board check); same result.
int loadbios_files(int set);
// The size of the image that the loader lays into rom for a ROM set (biosmask + 1 after a
// load), without opening any file; 0 for a set that has no files.
uint32_t bios_image_size(int set);
// The cassette BASIC of the IBM PC and its clones from dir: 1 when complete or absent,
// 0 when incomplete.
int mem_load_basic(const char *dir);
