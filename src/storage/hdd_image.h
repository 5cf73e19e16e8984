#pragma once
// Open hard-disk images (raw files, VHD images, RAM-disk copies) and whole-sector transfers.
#include <cstdint>

#define HDD_IMAGE_RAW 0
#define HDD_IMAGE_VHD 1
#define HDD_IMAGE_RAMDISK 2

#define HDD_SECTOR_SIZE 512

// One open image, embedded in a controller's record; all zero = no image.
struct hdd_file_t {
    void *file;      // FILE *, vhd_t * or ramdisk_t *; null when no image is open
    int32_t spt;     // sectors per track
    int32_t hpc;     // heads
    int32_t tracks;  // cylinders
    int64_t sectors; // size in sectors: spt x hpc x tracks
    int32_t read_only;
    int32_t img_type; // HDD_IMAGE_*
};

// Transfer results: 0 when the whole request lay inside the image and moved.
#define HDD_OK 0
#define HDD_ERR_REFUSED 1 // negative first sector, past the end, or a write to a read-only image
#define HDD_ERR_IO 2      // the host file or the VHD layer failed

// Opens path (creating a missing writable file); on failure file stays null and the log
// says why. spt, hpc and tracks are used for raw images only.
void hdd_load_ext(hdd_file_t *image, const char *path, int spt, int hpc, int tracks, int read_only);
// hdd_load_ext with the geometry of configured unit `unit` (hdc), writable.
void hdd_load(hdd_file_t *image, int unit, const char *path);
void hdd_close(hdd_file_t *image);

// Whole 512-byte sectors from linear sector `first`. Sectors inside the image move even when
// the request runs past its end; the result then is HDD_ERR_REFUSED. Sectors of a raw image
// that lie beyond a short file read as zeros.
int hdd_read_sectors(hdd_file_t *image, int64_t first, int64_t count, void *buffer);
int hdd_write_sectors(hdd_file_t *image, int64_t first, int64_t count, const void *buffer);
int hdd_format_sectors(hdd_file_t *image, int64_t first, int64_t count);

// 1 when path ends in ".rdimg" or ".rdvhd" (case-sensitive).
int is_ramdisk_file(const char *path);

// Sectors of a request inside the image: min(count, sectors - first), 0 for a negative first.
int64_t hdd_sectors_inside(const hdd_file_t *image, int64_t first, int64_t count);
