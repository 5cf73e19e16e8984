#pragma once
// A growable memory stream: the in-memory copy of a hard-disk image. Every count, position
// and size stays below 2^31; failures answer -1 with errno set.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#define RAMDISK_LIMIT 0x80000000ull
#define RAMDISK_MIN_CAPACITY 4096

struct ramdisk_stream_t {
    uint8_t *data;
    uint64_t capacity; // bytes allocated at data
    uint64_t size;     // logical end
    uint64_t position; // cursor
};

struct ramdisk_t {
    ramdisk_stream_t *stream;
};

ramdisk_t *ramdisk_init();
void ramdisk_free(ramdisk_t *rd);
int ramdisk_set_size(ramdisk_t *rd, uint64_t n);
int64_t ramdisk_write(ramdisk_t *rd, const void *src, uint64_t n);
int64_t ramdisk_read(ramdisk_t *rd, void *dst, uint64_t n);
int64_t ramdisk_seek(ramdisk_t *rd, int64_t offset, int whence);
int ramdisk_get_cursor_mem(ramdisk_t *rd, uint8_t **out, uint64_t *avail);
int64_t ramdisk_load_file(ramdisk_t *rd, FILE *f);

ramdisk_stream_t *ramdisk_stream_init();
void ramdisk_stream_free(ramdisk_stream_t *s);
uint64_t golden_growth_ceil(uint64_t n);
int ramdisk_stream_grow(ramdisk_stream_t *s, uint64_t n);
int ramdisk_stream_resize(ramdisk_stream_t *s, uint64_t n);
int ramdisk_stream_cursor_buf_r(ramdisk_stream_t *s, uint8_t **out, uint64_t *len);
int ramdisk_stream_cursor_buf_w(ramdisk_stream_t *s, uint8_t **out, uint64_t *len);
uint64_t ramdisk_stream_copy_buf(void *dst, uint64_t dst_len, const void *src, uint64_t src_len);
