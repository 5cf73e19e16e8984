// The growable memory stream behind RAM disks.
#include "storage/ramdisk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Keeps a disk image in one heap buffer with file-like read, write and seek on top. capacity is
// what is allocated, size is the logical end and position the cursor, which may lie past both
// after a seek. ramdisk_write cuts its count to the limit, grows the buffer, copies and then moves
// position and size; ramdisk_read goes no further than size. Growth goes through reallocate, which
// may move the buffer, so pointers into it last only until the next growth.
static constexpr uint64_t kMaxPos = RAMDISK_LIMIT - 1; // 7FFFFFFFh

// Multiplies by 207/128, about 1.617, rounded to the nearest integer: 4096 gives 6624, then 10712.
// It grows any count from 1 up but leaves 0 at 0.
uint64_t golden_growth_ceil(uint64_t n) { return (n * 207 + 64) >> 7; }

ramdisk_stream_t *ramdisk_stream_init()
{
    auto *s = static_cast<ramdisk_stream_t *>(calloc(1, sizeof(ramdisk_stream_t)));
    if (!s) {
        errno = ENOMEM;
        return nullptr;
    }
    s->data = static_cast<uint8_t *>(calloc(1, RAMDISK_MIN_CAPACITY));
    if (!s->data) {
        free(s);
        errno = ENOMEM;
        return nullptr;
    }
    s->capacity = RAMDISK_MIN_CAPACITY;
    return s;
}

void ramdisk_stream_free(ramdisk_stream_t *s)
{
    if (!s)
        return;
    free(s->data);
    free(s);
}

// On failure the old buffer and capacity stay valid; setting errno is left to the callers.
static int reallocate(ramdisk_stream_t *s, uint64_t n)
{
    // A request for 0 bytes becomes 1, because realloc with size 0 may free the buffer and return
    // null.
    uint8_t *d = static_cast<uint8_t *>(realloc(s->data, n ? n : 1));
    if (!d)
        return -1;
    // realloc leaves the added bytes undefined; clearing them makes a gap left by a seek past the
    // old capacity read as zeros.
    if (n > s->capacity)
        memset(d + s->capacity, 0, n - s->capacity);
    s->data = d;
    s->capacity = n;
    return 0;
}

// Raises capacity only: size and position stay, and a smaller n is no request to shrink.
int ramdisk_stream_resize(ramdisk_stream_t *s, uint64_t n)
{
    if (n >= RAMDISK_LIMIT) {
        errno = EOVERFLOW;
        return -1;
    }
    if (s->capacity >= n)
        return 0;
    if (reallocate(s, n)) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

// Makes room for n bytes from the cursor, not from the end of the data.
int ramdisk_stream_grow(ramdisk_stream_t *s, uint64_t n)
{
    uint64_t needed = s->position + n;
    if (needed > kMaxPos) {
        errno = EOVERFLOW;
        return -1;
    }
    if (s->capacity >= needed)
        return 0;
    uint64_t cap = s->capacity ? s->capacity : RAMDISK_MIN_CAPACITY;
    // Geometric steps keep a run of small writes from reallocating each time: for 10,000 bytes,
    // 4096 becomes 6624 and then 10712.
    while (cap < needed)
        cap = golden_growth_ceil(cap);
    if (cap > kMaxPos)
        cap = kMaxPos;
    if (!reallocate(s, cap))
        return 0;
    // When memory is too short for the generous size, the exact size may still fit.
    if (needed < cap && !reallocate(s, needed))
        return 0;
    errno = ENOMEM;
    return -1;
}

// Gives the readable bytes from the cursor to size; a cursor exactly at the end succeeds with
// length 0.
int ramdisk_stream_cursor_buf_r(ramdisk_stream_t *s, uint8_t **out, uint64_t *len)
{
    if (s->position > s->size)
        return -1;
    *out = s->data + s->position;
    *len = s->size - s->position;
    return 0;
}

// Counts room up to capacity, so the span may run past size.
int ramdisk_stream_cursor_buf_w(ramdisk_stream_t *s, uint8_t **out, uint64_t *len)
{
    if (s->position > s->capacity)
        return -1;
    *out = s->data + s->position;
    *len = s->capacity - s->position;
    return 0;
}

uint64_t ramdisk_stream_copy_buf(void *dst, uint64_t dst_len, const void *src, uint64_t src_len)
{
    uint64_t n = dst_len < src_len ? dst_len : src_len;
    // With nothing to copy, memcpy is not called, so the pointers need not be valid.
    if (n)
        memcpy(dst, src, n);
    return n;
}

ramdisk_t *ramdisk_init()
{
    auto *rd = static_cast<ramdisk_t *>(calloc(1, sizeof(ramdisk_t)));
    if (!rd) {
        errno = ENOMEM;
        return nullptr;
    }
    rd->stream = ramdisk_stream_init();
    // errno was already set by ramdisk_stream_init.
    if (!rd->stream) {
        free(rd);
        return nullptr;
    }
    return rd;
}

void ramdisk_free(ramdisk_t *rd)
{
    if (!rd)
        return;
    ramdisk_stream_free(rd->stream);
    free(rd);
}

// A smaller n only moves the logical end; buffer and cursor stay as they are.
int ramdisk_set_size(ramdisk_t *rd, uint64_t n)
{
    ramdisk_stream_t *s = rd->stream;
    if (n >= RAMDISK_LIMIT) {
        errno = EOVERFLOW;
        return -1;
    }
    if (s->capacity < n && reallocate(s, n)) {
        errno = ENOMEM;
        return -1;
    }
    s->size = n;
    return 0;
}

// n cut so that position + n stays within the stream's limit.
static uint64_t cut(const ramdisk_stream_t *s, uint64_t n)
{
    // At 7FFFFFF0h a count of 32 is cut to 15, so a transfer near the limit comes up short instead
    // of failing.
    if (s->position >= kMaxPos)
        return 0;
    return n > kMaxPos - s->position ? kMaxPos - s->position : n;
}

int64_t ramdisk_write(ramdisk_t *rd, const void *src, uint64_t n)
{
    ramdisk_stream_t *s = rd->stream;
    n = cut(s, n);
    if (ramdisk_stream_grow(s, n))
        return -1;
    uint8_t *w;
    uint64_t room;
    if (ramdisk_stream_cursor_buf_w(s, &w, &room))
        return 0;
    uint64_t copied = ramdisk_stream_copy_buf(w, room, src, n);
    // size only ever rises here, so overwriting in the middle keeps the end where it was.
    s->position += copied;
    if (s->size < s->position)
        s->size = s->position;
    return int64_t(copied);
}

int64_t ramdisk_read(ramdisk_t *rd, void *dst, uint64_t n)
{
    ramdisk_stream_t *s = rd->stream;
    n = cut(s, n);
    if (!n || s->position >= s->size)
        return 0;
    uint8_t *r;
    uint64_t avail;
    if (ramdisk_stream_cursor_buf_r(s, &r, &avail))
        return 0;
    uint64_t copied = ramdisk_stream_copy_buf(dst, n, r, avail);
    s->position += copied;
    return int64_t(copied);
}

// whence takes 0, 1 and 2 for start, cursor and end. A target past the end is allowed and
// allocates nothing; the next write does the growing.
int64_t ramdisk_seek(ramdisk_t *rd, int64_t offset, int whence)
{
    ramdisk_stream_t *s = rd->stream;
    int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = int64_t(s->position); break;
    case 2: base = int64_t(s->size); break;
    default: errno = EINVAL; return -1;
    }
    // Only the upper side can overflow, since base is never negative.
    if ((offset > 0 && base > INT64_MAX - offset)) {
        errno = EOVERFLOW;
        return -1;
    }
    int64_t pos = base + offset;
    if (pos < 0) {
        errno = EINVAL;
        return -1;
    }
    if (uint64_t(pos) >= RAMDISK_LIMIT) {
        errno = EOVERFLOW;
        return -1;
    }
    s->position = uint64_t(pos);
    return pos;
}

// Bytes stored through this pointer move neither the cursor nor size.
int ramdisk_get_cursor_mem(ramdisk_t *rd, uint8_t **out, uint64_t *avail)
{
    return ramdisk_stream_cursor_buf_w(rd->stream, out, avail);
}

int64_t ramdisk_load_file(ramdisk_t *rd, FILE *f)
{
    ramdisk_stream_t *s = rd->stream;
    if (fseeko(f, 0, SEEK_END))
        return -1;
    off_t len = ftello(f);
    if (len < 0 || fseeko(f, 0, SEEK_SET))
        return -1;
    if (uint64_t(len) > s->capacity) {
        // Needed only in this branch, because capacity itself stays below the limit.
        if (uint64_t(len) >= RAMDISK_LIMIT) {
            errno = EOVERFLOW;
            return -1;
        }
        if (reallocate(s, uint64_t(len))) {
            errno = ENOMEM;
            return -1;
        }
    }
    s->position = 0;
    // Asks for the full capacity, which may exceed the file; fread then stops at the end of the
    // file and got is the true count.
    size_t got = fread(s->data, 1, s->capacity, f);
    if (got > 0)
        s->size = got;
    return int64_t(got);
}
