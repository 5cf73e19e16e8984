// VHD images. A fixed image is the raw disk followed by a 512-byte footer; a dynamic image
// has a footer copy at the start, a sparse header, a block allocation table (BAT) and blocks
// of a sector bitmap plus data, appended before the footer as the guest writes them. All
// header fields are big-endian. Every offset taken from the file is checked against the file
// size when the image opens, so no later access reaches outside it.
#include "storage/vhd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"

// Opens VHD disk images, checks their structures once, and then moves sectors between caller
// buffers and the image file. mvhd_open fills an mvhd_t from the footer, and open_dynamic adds the
// block table for dynamic images. Reads, writes and zeroing all meet in transfer, which clips the
// range to the disk and then either addresses a fixed image directly or splits the range into runs
// for dynamic_run. That function calls allocate_block when a write hits an absent block. Failed
// transfers leave an errno value in mvhd_errno, which all open images share.
int mvhd_errno;

namespace {

constexpr int kSector = 512;
constexpr uint32_t kBatUnused = 0xFFFFFFFFu;
constexpr uint32_t kTypeFixed = 2, kTypeDynamic = 3; // 4, differencing, is refused
constexpr uint32_t kMaxBlockSize = 256u << 20;

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One's complement of the byte sum, the checksum field itself counted as zero.
uint32_t checksum(const uint8_t *p, int len, int field)
{
    uint32_t sum = 0;
    for (int i = 0; i < len; i++)
        if (i < field || i >= field + 4)
            sum += p[i];
    return ~sum;
}

bool is_footer(const uint8_t *p) { return !memcmp(p, "conectix", 8); }

} // namespace

// Everything known about one open image. mvhd_open hands it out only when all checks have passed,
// so the transfer code relies on its offsets and sizes without testing them again. No destructor
// closes fd, so whoever deletes the record must close the descriptor first.
struct mvhd_t {
    int fd = -1;
    bool read_only = false;
    uint32_t type = 0;
    uint8_t footer[kSector] = {};
    int64_t sectors = 0;       // disk size in sectors
    uint32_t geometry = 0;     // packed as mvhd_get_geometry answers
    int64_t footer_offset = 0; // where the footer lies (the end of the data)
    // Dynamic images.
    uint32_t block_size = 0;   // bytes per block
    uint32_t bitmap_size = 0;  // bytes of a block's sector bitmap (whole sectors)
    int64_t bat_offset = 0;
    std::vector<uint32_t> bat; // sector offsets, kBatUnused for none
};

// Repeats a positioned transfer (pread or pwrite) until all of len is done; an error or an
// end of file sets mvhd_errno.
template <class Byte, class Xfer> static bool xfer_all(Xfer xfer, int fd, Byte *p, size_t len, int64_t off)
{
    // pread and pwrite may move fewer bytes than asked, so pointer, length and offset advance
    // together: after 512 of 1024 bytes the next call asks for the remaining 512 at off + 512.
    while (len) {
        ssize_t n = xfer(fd, p, len, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            mvhd_errno = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        len -= size_t(n);
        off += n;
    }
    return true;
}

static bool pread_all(int fd, void *buf, size_t len, int64_t off)
{
    return xfer_all(pread, fd, static_cast<uint8_t *>(buf), len, off);
}

static bool pwrite_all(int fd, const void *buf, size_t len, int64_t off)
{
    return xfer_all(pwrite, fd, static_cast<const uint8_t *>(buf), len, off);
}

bool mvhd_file_is_vhd(FILE *f)
{
    if (!f)
        return false;
    uint8_t buf[kSector];
    bool found = false;
    if (fseeko(f, 0, SEEK_END) == 0) {
        off_t size = ftello(f);
        // A footer at the end (512 bytes, or 511 in some old images) or its copy at the start.
        for (int len : {kSector, kSector - 1}) {
            if (!found && size >= len && fseeko(f, size - len, SEEK_SET) == 0 && fread(buf, 1, 8, f) == 8)
                found = is_footer(buf);
        }
        if (!found && size >= kSector && fseeko(f, 0, SEEK_SET) == 0 && fread(buf, 1, 8, f) == 8)
            found = is_footer(buf);
    }
    // The stream goes back to its start whatever was found, so a caller can read the image from
    // byte 0.
    fseeko(f, 0, SEEK_SET);
    return found;
}

const char *mvhd_strerr(int err)
{
    switch (err) {
    case MVHD_ERR_MEM: return "out of memory";
    case MVHD_ERR_FILE: return "file error";
    case MVHD_ERR_NOT_VHD: return "not a VHD image (no footer at the end of the file)";
    case MVHD_ERR_TYPE: return "unsupported VHD disk type (only fixed and dynamic disks are supported)";
    case MVHD_ERR_FOOTER_CHECKSUM: return "bad footer checksum";
    case MVHD_ERR_SPARSE_CHECKSUM: return "bad dynamic disk header checksum";
    case MVHD_ERR_TRUNCATED: return "the file is truncated";
    case MVHD_ERR_BAT: return "the block table points outside the file";
    case MVHD_ERR_HEADER: return "invalid dynamic disk header";
    default: return "unknown error";
    }
}

// Reads the sparse header and block table of a dynamic image into v. It needs footer,
// footer_offset and sectors set already, and answers 0 or an MVHD_ERR code; closing the file on
// failure is left to mvhd_open.
static int open_dynamic(mvhd_t *v, int64_t file_size)
{
    uint64_t hdr_off = be64(v->footer + 16);
    // The test against footer_offset comes before the subtraction, so the difference cannot be
    // negative; the last test demands room for the whole 1024-byte header before the footer.
    if (hdr_off % kSector || hdr_off > uint64_t(v->footer_offset) || v->footer_offset - int64_t(hdr_off) < 1024)
        return MVHD_ERR_TRUNCATED;
    uint8_t hdr[1024];
    if (!pread_all(v->fd, hdr, sizeof(hdr), int64_t(hdr_off)))
        return MVHD_ERR_FILE;
    if (memcmp(hdr, "cxsparse", 8))
        return MVHD_ERR_HEADER;
    if (be32(hdr + 36) != checksum(hdr, sizeof(hdr), 36))
        return MVHD_ERR_SPARSE_CHECKSUM;
    uint64_t bat_off = be64(hdr + 16);
    uint32_t entries = be32(hdr + 28);
    uint32_t block = be32(hdr + 32);
    if (block < uint32_t(kSector) || block > kMaxBlockSize || (block & (block - 1)))
        return MVHD_ERR_HEADER;
    // Rounds up to whole blocks: with 2 MiB blocks, 20480 sectors need 5 entries and 20481 need 6.
    // The product cannot overflow because mvhd_open bounds the sector count.
    uint64_t needed = (uint64_t(v->sectors) * kSector + block - 1) / block;
    if (entries < needed)
        return MVHD_ERR_HEADER;
    // Compares against the space left instead of adding to bat_off, since a sum with a huge
    // bat_off could wrap. The table's size is thereby limited by the file, which also bounds the
    // allocations below.
    if (bat_off > uint64_t(v->footer_offset) || uint64_t(entries) * 4 > uint64_t(v->footer_offset) - bat_off)
        return MVHD_ERR_TRUNCATED;
    v->block_size = block;
    uint32_t bitmap_bytes = (block / kSector + 7) / 8;
    // The bitmap has one bit per sector and is padded to whole sectors: a 2 MiB block has 4096
    // sectors and so 512 bytes, while a 512-byte block needs 1 byte but still takes 512.
    v->bitmap_size = (bitmap_bytes + kSector - 1) / kSector * kSector;
    v->bat_offset = int64_t(bat_off);
    try {
        v->bat.resize(size_t(needed));
    } catch (const std::bad_alloc &) {
        return MVHD_ERR_MEM;
    }
    std::vector<uint8_t> raw(size_t(needed) * 4);
    if (needed && !pread_all(v->fd, raw.data(), raw.size(), v->bat_offset))
        return MVHD_ERR_FILE;
    uint64_t span = uint64_t(v->bitmap_size) + block;
    for (uint64_t i = 0; i < needed; i++) {
        uint32_t e = be32(&raw[size_t(i) * 4]);
        if (e != kBatUnused) {
            uint64_t start = uint64_t(e) * kSector;
            if (start > uint64_t(v->footer_offset) || span > uint64_t(v->footer_offset) - start) {
                pclog("VHD: block %llu at sector %u lies outside the file (%lld bytes)\n",
                      (unsigned long long)i, e, (long long)file_size);
                return MVHD_ERR_BAT;
            }
        }
        v->bat[size_t(i)] = e;
    }
    return 0;
}

// Runs the checks as a chain in which rc keeps the first failure and later steps are skipped. On
// success the caller owns the result and releases it with mvhd_close; on failure nothing stays
// open and err, if given, holds the code.
mvhd_t *mvhd_open(const char *path, int read_only, int *err)
{
    int dummy;
    if (!err)
        err = &dummy;
    std::unique_ptr<mvhd_t> v(new (std::nothrow) mvhd_t);
    if (!v) {
        *err = MVHD_ERR_MEM;
        return nullptr;
    }
    v->read_only = read_only != 0;
    v->fd = open(path, read_only ? O_RDONLY : O_RDWR);
    if (v->fd < 0) {
        mvhd_errno = errno;
        *err = MVHD_ERR_FILE;
        return nullptr;
    }
    int rc = 0;
    struct stat st;
    if (fstat(v->fd, &st)) {
        mvhd_errno = errno;
        rc = MVHD_ERR_FILE;
    }
    int64_t size = rc ? 0 : int64_t(st.st_size);
    if (!rc && size < kSector)
        rc = MVHD_ERR_NOT_VHD;
    if (!rc) {
        v->footer_offset = size - kSector;
        if (!pread_all(v->fd, v->footer, kSector, v->footer_offset))
            rc = MVHD_ERR_FILE;
    }
    if (!rc && !is_footer(v->footer)) {
        // A dynamic image whose end is gone still shows its footer copy at the start.
        uint8_t head[8];
        rc = pread_all(v->fd, head, 8, 0) && is_footer(head) ? MVHD_ERR_TRUNCATED : MVHD_ERR_NOT_VHD;
    }
    if (!rc && be32(v->footer + 64) != checksum(v->footer, kSector, 64))
        rc = MVHD_ERR_FOOTER_CHECKSUM;
    if (!rc) {
        v->type = be32(v->footer + 60);
        uint64_t cur = be64(v->footer + 48);
        // Guarantees that a sector number within the disk times 512 fits an int64_t, which the
        // later offset arithmetic needs.
        if (cur / kSector > uint64_t(INT64_MAX / kSector))
            rc = MVHD_ERR_HEADER;
        v->sectors = int64_t(cur / kSector);
        const uint8_t *g = v->footer + 56;
        // Cylinders are big-endian in the file, heads and sectors single bytes: 03 FF 10 3F
        // becomes 0x3F1003FF, that is 1023 cylinders, 16 heads, 63 sectors.
        v->geometry = uint32_t(be16(g)) | uint32_t(g[2]) << 16 | uint32_t(g[3]) << 24;
    }
    if (!rc) {
        if (v->type == kTypeFixed) {
            if (uint64_t(v->sectors) * kSector > uint64_t(v->footer_offset))
                rc = MVHD_ERR_TRUNCATED;
        } else if (v->type == kTypeDynamic) {
            rc = open_dynamic(v.get(), size);
        } else {
            rc = MVHD_ERR_TYPE;
        }
    }
    if (rc) {
        close(v->fd);
        *err = rc;
        return nullptr;
    }
    *err = 0;
    return v.release();
}

uint32_t mvhd_get_geometry(const mvhd_t *v) { return v ? v->geometry : 0; }
int64_t mvhd_get_sectors(const mvhd_t *v) { return v ? v->sectors : 0; }

void mvhd_close(mvhd_t *v)
{
    if (!v)
        return;
    if (v->fd >= 0)
        close(v->fd);
    delete v;
}

// Appends a block (bitmap all ones, data zero) where the footer stood and moves the footer
// behind it; the table entry is written last.
static bool allocate_block(mvhd_t *v, size_t index)
{
    int64_t at = v->footer_offset;
    if (at % kSector) // keep blocks sector-aligned
        at += kSector - at % kSector;
    // The sector number must stay below 0xFFFFFFFF, which in the table means no block.
    if (at / kSector >= int64_t(kBatUnused)) {
        mvhd_errno = EFBIG;
        return false;
    }
    std::vector<uint8_t> buf;
    try {
        buf.assign(size_t(v->bitmap_size) + v->block_size, 0);
    } catch (const std::bad_alloc &) {
        mvhd_errno = ENOMEM;
        return false;
    }
    // With all bits set the fresh block's zero data counts as present, so the write that follows
    // needs to change no bitmap bit.
    memset(buf.data(), 0xFF, v->bitmap_size);
    if (!pwrite_all(v->fd, buf.data(), buf.size(), at))
        return false;
    int64_t new_footer = at + int64_t(buf.size());
    if (!pwrite_all(v->fd, v->footer, kSector, new_footer))
        return false;
    // The footer offset moves before the table is written. If the table write fails, the entry in
    // memory stays unused, and a later attempt appends another block after this one.
    v->footer_offset = new_footer;
    uint8_t e[4];
    put_be32(e, uint32_t(at / kSector));
    if (!pwrite_all(v->fd, e, 4, v->bat_offset + int64_t(index) * 4))
        return false;
    v->bat[index] = uint32_t(at / kSector);
    return true;
}

enum class Op { Read, Write, Zero };

// One run of sectors inside one block of a dynamic image.
static bool dynamic_run(mvhd_t *v, Op op, int64_t sector, int64_t n, uint8_t *buf)
{
    // The caller guarantees that sector to sector + n - 1 stays in one block and inside the disk,
    // with n above 0; index is then within the table.
    const int64_t per_block = v->block_size / kSector;
    size_t index = size_t(sector / per_block);
    int64_t in_block = sector % per_block;
    if (v->bat[index] == kBatUnused) {
        if (op == Op::Read) {
            memset(buf, 0, size_t(n) * kSector);
            return true;
        }
        if (op == Op::Zero) // an absent block reads as zeros already
            return true;
        if (!allocate_block(v, index))
            return false;
    }
    int64_t block_at = int64_t(v->bat[index]) * kSector;
    int64_t data_at = block_at + v->bitmap_size + in_block * kSector;
    // Only the bitmap bytes covering the run are read: sectors 6 to 9 of a block touch bytes 0 and
    // 1.
    int64_t first_byte = in_block / 8, last_byte = (in_block + n - 1) / 8;
    int64_t bm_len = last_byte - first_byte + 1; // at most 512 bytes per 4096 sectors
    std::vector<uint8_t> bm(static_cast<size_t>(bm_len));
    if (!pread_all(v->fd, bm.data(), bm.size(), block_at + first_byte))
        return false;
    // Bit 7 of each byte is the lowest sector, so sector 10 is byte 1, bit 5 (0x20). Indexes into
    // bm start at first_byte.
    auto present = [&](int64_t s) { return (bm[size_t(s / 8 - first_byte)] >> (7 - s % 8)) & 1; };
    if (op == Op::Read) {
        if (!pread_all(v->fd, buf, size_t(n) * kSector, data_at))
            return false;
        for (int64_t i = 0; i < n; i++) // sectors never written read as zeros
            if (!present(in_block + i))
                memset(buf + i * kSector, 0, kSector);
        return true;
    }
    // Data goes out before the bitmap, so a sector is not newly marked present when its data write
    // has failed.
    if (op == Op::Write) {
        if (!pwrite_all(v->fd, buf, size_t(n) * kSector, data_at))
            return false;
    } else {
        std::vector<uint8_t> zero(size_t(n) * kSector, 0);
        if (!pwrite_all(v->fd, zero.data(), zero.size(), data_at))
            return false;
    }
    bool changed = false;
    for (int64_t i = 0; i < n; i++) {
        int64_t s = in_block + i;
        uint8_t &b = bm[size_t(s / 8 - first_byte)];
        if (!((b >> (7 - s % 8)) & 1)) {
            b |= uint8_t(0x80 >> (s % 8));
            changed = true;
        }
    }
    return !changed || pwrite_all(v->fd, bm.data(), bm.size(), block_at + first_byte);
}

static int64_t transfer(mvhd_t *v, Op op, int64_t first, int64_t count, uint8_t *buf)
{
    if (!v || first < 0 || count < 0) {
        mvhd_errno = EINVAL;
        return -1;
    }
    if (op != Op::Read && v->read_only) {
        mvhd_errno = EROFS;
        return -1;
    }
    // Clips with a subtraction so that first + count cannot overflow. On a 1000-sector disk, first
    // 990 and count 20 give n = 10 and past = 10; a start at or past the end gives n = 0 and the
    // whole count as past.
    int64_t n = first >= v->sectors ? 0 : (count < v->sectors - first ? count : v->sectors - first);
    int64_t past = count - n;
    if (!n)
        return past;
    if (v->type == kTypeFixed) {
        int64_t off = first * kSector;
        size_t len = size_t(n) * kSector;
        bool ok;
        if (op == Op::Read)
            ok = pread_all(v->fd, buf, len, off);
        else if (op == Op::Write)
            ok = pwrite_all(v->fd, buf, len, off);
        else {
            std::vector<uint8_t> zero(len, 0);
            ok = pwrite_all(v->fd, zero.data(), len, off);
        }
        return ok ? past : -1;
    }
    const int64_t per_block = v->block_size / kSector;
    int64_t s = first, left = n;
    while (left > 0) {
        // Runs end at block boundaries: with 4096 sectors per block, 10 sectors from 4090 go as 6
        // and then 4. If a later run fails, the earlier ones remain done.
        int64_t run = per_block - s % per_block;
        if (run > left)
            run = left;
        if (!dynamic_run(v, op, s, run, buf ? buf + (s - first) * kSector : nullptr))
            return -1;
        s += run;
        left -= run;
    }
    return past;
}

int64_t mvhd_read_sectors(mvhd_t *v, int64_t first, int64_t count, void *buffer)
{
    return transfer(v, Op::Read, first, count, static_cast<uint8_t *>(buffer));
}

int64_t mvhd_write_sectors(mvhd_t *v, int64_t first, int64_t count, const void *buffer)
{
    return transfer(v, Op::Write, first, count, const_cast<uint8_t *>(static_cast<const uint8_t *>(buffer)));
}

int64_t mvhd_format_sectors(mvhd_t *v, int64_t first, int64_t count)
{
    return transfer(v, Op::Zero, first, count, nullptr);
}
