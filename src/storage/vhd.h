#pragma once
// VHD images: fixed and dynamic disks recognised by their footer; sector reads, writes and
// zeroing (dynamic images allocate blocks as written), geometry, error texts.
#include <cstdint>
#include <cstdio>

// Error codes of vhd_open.
#define MVHD_ERR_MEM -128
#define MVHD_ERR_FILE -127 // a host file operation failed: see mvhd_errno
#define MVHD_ERR_NOT_VHD -126
#define MVHD_ERR_TYPE -125       // differencing or unknown disk type
#define MVHD_ERR_FOOTER_CHECKSUM -124
#define MVHD_ERR_SPARSE_CHECKSUM -123
#define MVHD_ERR_TRUNCATED -122  // the file is shorter than its headers say
#define MVHD_ERR_BAT -121        // a block table entry points outside the file
#define MVHD_ERR_HEADER -120     // a header field is out of range

struct mvhd_t;

extern int mvhd_errno;

// True when the stream ends in (or, for some old images, starts with) a VHD footer.
bool mvhd_file_is_vhd(FILE *f);
// Opens and checks the image; null with *err set on failure.
mvhd_t *mvhd_open(const char *path, int read_only, int *err);
const char *mvhd_strerr(int err);
// Cylinders in bits 0-15, heads in bits 16-23, sectors per track in bits 24-31.
uint32_t mvhd_get_geometry(const mvhd_t *vhd);
// Disk size in sectors (the footer's current size / 512).
int64_t mvhd_get_sectors(const mvhd_t *vhd);
// Transfers: the number of requested sectors past the end (0 when none), negative on failure.
int64_t mvhd_read_sectors(mvhd_t *vhd, int64_t first, int64_t count, void *buffer);
int64_t mvhd_write_sectors(mvhd_t *vhd, int64_t first, int64_t count, const void *buffer);
int64_t mvhd_format_sectors(mvhd_t *vhd, int64_t first, int64_t count);
void mvhd_close(mvhd_t *vhd);
