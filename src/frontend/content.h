#pragma once
// Content: what the frontend hands over (a machine configuration or media), the machine
// configuration in use, and the CMOS of a fresh AT-class machine.
#include <cstdint>

constexpr int LR_PATH_MAX = 700;

extern int lr_from_options;          // 1: machine from the core options; 0: a .cfg content
extern char lr_cfg_path[LR_PATH_MAX]; // machine configuration in use
extern char *lr_argv[3];             // "tavo", "--config", lr_cfg_path
extern char lr_hdd[LR_PATH_MAX];     // hard-disk image given as content, or empty
extern int lr_hdd_spt, lr_hdd_hpc, lr_hdd_cyl;

// Extension after the last '.' of the path's file name, or "" (never null).
const char *lr_path_extension(const char *path);
bool lr_ext_is(const char *path, const char *ext); // case-insensitive
// Appends the images an m3u playlist names to the disk control list; returns how many.
int lr_parse_m3u(const char *path);
// Geometry of a hard-disk image (VHD footer or the MBR's first usable partition).
void lr_hdd_geometry(const char *path, int *spt, int *hpc, int *cyl);
// Writes the drive types, memory sizes and checksum into the CMOS of a fresh AT-class machine.
void lr_fill_cmos();
// The floppy drive types (10h) and the equipment byte (14h: drives, coprocessor, display 0
// EGA/VGA, 2 CGA, 3 MDA) for drive A and B of the given drive-type rows (0 = none).
void lr_fill_cmos_equipment(uint8_t *cmos, int type_a, int type_b, bool fpu, int display);
// The CMOS part of lr_fill_cmos on a given image (no clock copy, no machine checks).
void lr_fill_cmos_image(uint8_t *cmos, uint32_t mem_kb, const char *controller,
                        const char *hd0_fn, int hd0_spt, int hd0_hpc, int hd0_cyl,
                        const char *hd1_fn, int hd1_spt, int hd1_hpc, int hd1_cyl);
// The 16-bit sum of bytes 10h-2Dh, stored big-endian at 2Eh-2Fh.
void lr_cmos_checksum(uint8_t *cmos);
