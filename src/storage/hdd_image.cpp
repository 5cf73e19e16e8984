// Hard-disk images: raw files, VHD images and RAM-disk copies, moved in 512-byte sectors.
#include "storage/hdd_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "storage/hdd.h"
#include "storage/ramdisk.h"
#include "storage/vhd.h"

// Opens a disk image from its path, fixes its size in sectors, and moves whole sectors between it
// and a caller's buffer. Loading tells a VHD from a raw file by its contents, while the path's
// ending alone decides whether the image is then copied into memory. The open handle, its kind and
// its size live in the caller's record, and the kind tells transfers and closing how to cast the
// handle. Read, write and format requests meet in one routine, which cuts each to the image's size
// before touching storage.
int is_ramdisk_file(const char *path)
{
    if (!path)
        return 0;
    size_t len = strlen(path);
    if (len < 6)
        return 0;
    return !strcmp(path + len - 6, ".rdimg") || !strcmp(path + len - 6, ".rdvhd");
}

// Negative geometry becomes 0, which makes the product of the three values, and so the raw image's
// size, 0 sectors.
static int32_t non_negative(int v) { return v > 0 ? v : 0; }

// Swaps an opened image for a copy in memory. The record changes only after the copy has
// succeeded, so each early return frees the new RAM disk and leaves the image on its source file.
static void load_ramdisk(hdd_file_t *image, const char *path, int caller_read_only)
{
    ramdisk_t *rd = ramdisk_init();
    if (!rd) {
        pclog("Cannot initialize ramdisk '%s' : %s\n", path, strerror(errno));
        return;
    }
    uint64_t bytes = uint64_t(image->sectors) * HDD_SECTOR_SIZE + 1;
    if (ramdisk_set_size(rd, bytes)) {
        pclog("Cannot set ramdisk '%s' size to %lld: %s\n", path, (long long)bytes, strerror(errno));
        ramdisk_free(rd);
        return;
    }
    if (image->img_type == HDD_IMAGE_VHD) {
        uint8_t *mem;
        uint64_t avail;
        // The VHD is read straight into the RAM disk's memory, so the room there must cover every
        // sector before the read starts.
        if (ramdisk_get_cursor_mem(rd, &mem, &avail) || avail < uint64_t(image->sectors) * HDD_SECTOR_SIZE) {
            pclog("Unable to get ramdisk cursor memory pointer '%s'\n", path);
            ramdisk_free(rd);
            return;
        }
        auto *vhd = static_cast<mvhd_t *>(image->file);
        if (mvhd_read_sectors(vhd, 0, image->sectors, mem) < 0) {
            pclog("Unable to read VHD image sectors to ramdisk '%s'\n", path);
            ramdisk_free(rd);
            return;
        }
        // The source is closed only once its data is copied. From here the RAM disk is the one
        // handle that hdd_close has to release.
        mvhd_close(vhd);
    } else if (image->img_type == HDD_IMAGE_RAW) {
        auto *f = static_cast<FILE *>(image->file);
        if (ramdisk_load_file(rd, f) < 0) {
            pclog("Cannot load ramdisk from file '%s' : %s\n", path, strerror(errno));
            ramdisk_free(rd);
            return;
        }
        fclose(f);
    } else {
        pclog("Unsupported HDD image type for ramdisk '%s'\n", path);
        ramdisk_free(rd);
        return;
    }
    image->file = rd;
    image->img_type = HDD_IMAGE_RAMDISK;
    // The source was opened read-only, but writes now go to the copy, so the caller's own choice
    // applies again.
    image->read_only = caller_read_only;
}

void hdd_load_ext(hdd_file_t *image, const char *path, int spt, int hpc, int tracks, int read_only)
{
    // No path configured: no drive (and nothing to report).
    if (!image || !path || !path[0])
        return;
    int ramdisk = is_ramdisk_file(path);
    // A RAM-disk source is only read from, so it is opened read-only whatever the caller asked
    // for.
    int ro = ramdisk ? 1 : read_only;
    // A record that already holds a handle is not reopened; its geometry and size are still worked
    // out again below.
    if (!image->file) {
        FILE *f = fopen(path, ro ? "rb" : "rb+");
        if (f) {
            image->img_type = HDD_IMAGE_RAW;
            if (mvhd_file_is_vhd(f)) {
                // The VHD layer opens the path itself, so this handle served only for the check
                // and must be closed here.
                fclose(f);
                int err = 0;
                mvhd_t *vhd = mvhd_open(path, ro, &err);
                if (!vhd) {
                    pclog("Cannot open VHD file '%s' : %s\n", path,
                          err == MVHD_ERR_FILE ? strerror(mvhd_errno) : mvhd_strerr(err));
                    image->file = nullptr;
                    return;
                }
                image->file = vhd;
                image->img_type = HDD_IMAGE_VHD;
            } else {
                image->file = f;
            }
        } else {
            // A path that does not open is never created: a mistyped name must not leave an
            // empty image behind.
            pclog("Cannot open file '%s': %s\n", path, strerror(errno));
            return;
        }
    }
    if (image->img_type == HDD_IMAGE_RAW) {
        image->spt = non_negative(spt);
        image->hpc = non_negative(hpc);
        image->tracks = non_negative(tracks);
    } else if (image->img_type == HDD_IMAGE_VHD) {
        // The geometry comes packed as sectors, heads and cylinders from the top byte down:
        // 0x3F103FFF gives 63, 16 and 16383.
        uint32_t g = mvhd_get_geometry(static_cast<mvhd_t *>(image->file));
        image->spt = int32_t(g >> 24);
        image->hpc = int32_t((g >> 16) & 0xFF);
        image->tracks = int32_t(g & 0xFFFF);
    }
    // The cast makes the product 64-bit. 63 x 16 x 16383 gives 16514064 sectors.
    image->sectors = int64_t(image->spt) * image->hpc * image->tracks;
    image->read_only = ro;
    if (image->img_type == HDD_IMAGE_VHD) {
        // Never beyond the data the image holds.
        int64_t have = mvhd_get_sectors(static_cast<mvhd_t *>(image->file));
        if (image->sectors > have)
            image->sectors = have;
    }
    // This comes last because the copy is sized from image->sectors and chosen by img_type, both
    // of which must be final.
    if (ramdisk)
        load_ramdisk(image, path, read_only);
}

// The configured values are unsigned 64-bit. Clamping keeps a huge one from turning negative in
// the conversion and then being taken as 0.
static int32_t geometry_value(uint64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(v); }

void hdd_load(hdd_file_t *image, int unit, const char *path)
{
    if (unit < 0 || unit >= HDC_NUM)
        return;
    hdd_load_ext(image, path, geometry_value(hdc[unit].spt), geometry_value(hdc[unit].hpc),
                 geometry_value(hdc[unit].tracks), 0);
}

void hdd_close(hdd_file_t *image)
{
    if (!image)
        return;
    // With a null handle there is nothing to release, so closing twice does no harm. The geometry
    // fields keep their values, but transfers refuse a record without a handle.
    if (image->file) {
        switch (image->img_type) {
        case HDD_IMAGE_RAW: fclose(static_cast<FILE *>(image->file)); break;
        case HDD_IMAGE_VHD: mvhd_close(static_cast<mvhd_t *>(image->file)); break;
        case HDD_IMAGE_RAMDISK: ramdisk_free(static_cast<ramdisk_t *>(image->file)); break;
        default: break;
        }
    }
    image->img_type = 0;
    image->file = nullptr;
}

int64_t hdd_sectors_inside(const hdd_file_t *image, int64_t first, int64_t count)
{
    if (!image || first < 0 || count <= 0 || first >= image->sectors)
        return 0;
    // Comparing against the remaining sectors avoids computing first + count, which could overflow
    // for a huge count.
    return count < image->sectors - first ? count : image->sectors - first;
}

enum class Op { Read, Write, Format };

// Shared body of the three public calls; buf is unused for Format. With 1000 sectors, a request
// for 20 from sector 990 moves 10 (5120 bytes at offset 506880) and returns HDD_ERR_REFUSED,
// because n is less than count. A count of 0 at a non-negative first sector returns HDD_OK without
// touching storage.
static int transfer(hdd_file_t *image, Op op, int64_t first, int64_t count, uint8_t *buf)
{
    if (!image || !image->file || count < 0)
        return HDD_ERR_REFUSED;
    if (image->img_type == HDD_IMAGE_VHD) {
        if (first < 0)
            return HDD_ERR_REFUSED;
        auto *vhd = static_cast<mvhd_t *>(image->file);
        // The image's size may be cut to its geometry: nothing beyond it moves.
        int64_t n = hdd_sectors_inside(image, first, count);
        int64_t r = 0;
        if (n)
            r = op == Op::Read    ? mvhd_read_sectors(vhd, first, n, buf)
                : op == Op::Write ? mvhd_write_sectors(vhd, first, n, buf)
                                  : mvhd_format_sectors(vhd, first, n);
        if (r < 0)
            return HDD_ERR_IO;
        // A positive r also counts as an incomplete request, as does one that was cut at the
        // image's end.
        return r > 0 || n < count ? HDD_ERR_REFUSED : HDD_OK;
    }
    if (image->img_type != HDD_IMAGE_RAW && image->img_type != HDD_IMAGE_RAMDISK)
        return HDD_ERR_REFUSED;
    if (op != Op::Read && image->read_only)
        return HDD_ERR_REFUSED;
    if (first < 0)
        return HDD_ERR_REFUSED;
    int64_t n = hdd_sectors_inside(image, first, count);
    int result = n < count ? HDD_ERR_REFUSED : HDD_OK;
    if (!n)
        return result;
    static const uint8_t zero[HDD_SECTOR_SIZE] = {};
    uint64_t off = uint64_t(first) * HDD_SECTOR_SIZE;
    uint64_t len = uint64_t(n) * HDD_SECTOR_SIZE;
    if (image->img_type == HDD_IMAGE_RAW) {
        auto *f = static_cast<FILE *>(image->file);
        // Seeking before every transfer also meets the C rule that a stream open for update needs
        // repositioning when it switches from reading to writing.
        if (fseeko(f, off_t(off), SEEK_SET))
            return HDD_ERR_IO;
        if (op == Op::Read) {
            size_t got = fread(buf, 1, len, f);
            if (got < len) {
                // A short read is either a host error or the end of the file, and only the first
                // fails the request. The stream's flags are cleared both ways so that they cannot
                // colour the next request.
                if (ferror(f)) {
                    clearerr(f);
                    return HDD_ERR_IO;
                }
                clearerr(f);
                memset(buf + got, 0, len - got); // beyond a short file
            }
        } else if (op == Op::Write) {
            // Flushing before success is reported brings a host failure on buffered data out in
            // this request instead of a later one.
            if (fwrite(buf, 1, len, f) != len || fflush(f)) {
                clearerr(f);
                return HDD_ERR_IO;
            }
        } else {
            // Formatting a raw image means writing one zeroed sector n times, so no buffer of the
            // full length is needed.
            for (int64_t i = 0; i < n; i++)
                if (fwrite(zero, 1, HDD_SECTOR_SIZE, f) != HDD_SECTOR_SIZE) {
                    clearerr(f);
                    return HDD_ERR_IO;
                }
            if (fflush(f))
                return HDD_ERR_IO;
        }
        return result;
    }
    auto *rd = static_cast<ramdisk_t *>(image->file);
    if (ramdisk_seek(rd, int64_t(off), 0) < 0)
        return HDD_ERR_IO;
    if (op == Op::Read) {
        int64_t got = ramdisk_read(rd, buf, len);
        if (got < 0)
            return HDD_ERR_IO;
        if (uint64_t(got) < len)
            memset(buf + got, 0, len - uint64_t(got));
    } else if (op == Op::Write) {
        if (ramdisk_write(rd, buf, len) != int64_t(len))
            return HDD_ERR_IO;
    } else {
        for (int64_t i = 0; i < n; i++)
            if (ramdisk_write(rd, zero, HDD_SECTOR_SIZE) != HDD_SECTOR_SIZE)
                return HDD_ERR_IO;
    }
    return result;
}

int hdd_read_sectors(hdd_file_t *image, int64_t first, int64_t count, void *buffer)
{
    return transfer(image, Op::Read, first, count, static_cast<uint8_t *>(buffer));
}

int hdd_write_sectors(hdd_file_t *image, int64_t first, int64_t count, const void *buffer)
{
    // The const is cast away only to share one signature; the Write paths pass the buffer on as
    // data to be stored.
    return transfer(image, Op::Write, first, count, const_cast<uint8_t *>(static_cast<const uint8_t *>(buffer)));
}

int hdd_format_sectors(hdd_file_t *image, int64_t first, int64_t count)
{
    return transfer(image, Op::Format, first, count, nullptr);
}
