// Save states: the walker that visits the running machine in a fixed order and, for each item,
// counts its size, copies it out or copies it in; the header, the framed parts (the machine's
// own and one per running device) and the load that leaves the running machine as it was when
// a state does not fit.
#include "frontend/savestate.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "codegen/codegen.h"
#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/internal_clock.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "cpu/x86_smm.h"
#include "cpu/x86seg.h"
#include "frontend/input.h"
#include "frontend/libretro.h"
#include "machines/keyboard.h"
#include "machines/keyboard_at.h"
#include "machines/keyboard_xt.h"
#include "machines/model.h"
#include "machines/mouse.h"
#include "machines/mouse_ps2.h"
#include "machines/mouse_serial.h"
#include "sound/snd_opl.h"
#include "sound/snd_speaker.h"
#include "sound/sound.h"
#include "storage/disc.h"
#include "storage/fdc.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/ide_sff8038i.h"
#include "system/pc.h"
#include "video/vid_table.h"
#include "video/video.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Components join the walk as they are built: each flag tells that the named state functions
// exist. Code behind a false flag is compiled against the headers but never linked.

constexpr bool have_opl = true; // opl_state_save, opl_state_load

// Set while a load is checked against the buffer before anything is copied: steps then only
// compare the parts' frames, header and checksum and advance the position.
bool dry_run;

// ---------------------------------------------------------------------------------------------
// Step helpers

template <typename T> void ss_val(ss_stream_t *s, T &v)
{
    ss_raw_cb(s, &v, sizeof(T));
}

// Set when a step found the buffer too short: a load then says the state is incomplete.
bool ran_out;

bool buffer_has(const ss_stream_t *s, size_t n)
{
    const bool has = n <= s->capacity && s->pos <= s->capacity - n;
    ran_out |= !has;
    return has;
}

void ss_tag(ss_stream_t *s, const char *name)
{
    if (!s->ok)
        return;
    uint8_t tag[4] = {};
    memcpy(tag, name, strnlen(name, 4));
    if (!s->buf) {
        s->pos += 4;
        return;
    }
    if (!buffer_has(s, 4)) {
        s->ok = 0;
        return;
    }
    if (s->loading) {
        if (memcmp(s->buf + s->pos, tag, 4))
            s->ok = 0;
    } else {
        memcpy(s->buf + s->pos, tag, 4);
    }
    if (s->ok)
        s->pos += 4;
}

// Every part of a state is framed: its name (at most PART_NAME_MAX bytes and a zero), its layout
// version (u32) and the length of the bytes that follow (u64). A load compares name and version
// with the running machine's part and confines the part's steps to its stored length, so a part
// that changed is refused by its name and never reads its neighbour's bytes.
constexpr size_t PART_NAME_MAX = 63;
constexpr size_t PART_HEAD_FIXED = 1 + 4 + 8; // the zero, the version and the length

// Why the last load was refused, naming the part (empty: no framed part was at fault), and
// whether the part is another build's (name, version or length) rather than damaged.
std::string refusal;
bool refusal_mismatch;

void refuse_part(bool mismatch, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void refuse_part(bool mismatch, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    pclog("Save state: %s\n", text);
    if (refusal.empty()) {
        refusal = text;
        refusal_mismatch = mismatch;
    }
}

struct part_t {
    const char *name;
    bool open;       // the head was stepped over: part_end has work to do
    size_t body;     // where the part's bytes start
    size_t end;      // where they end (a load)
    size_t capacity; // the stream's capacity outside the part (a load)
    bool ran_out;    // ran_out outside the part (a load)
};

size_t part_name_len(const char *name)
{
    return strnlen(name, PART_NAME_MAX);
}

part_t part_begin(ss_stream_t *s, const char *name, uint32_t version)
{
    part_t f{name, false, 0, 0, 0, false};
    if (!s->ok)
        return f;
    const size_t n = part_name_len(name), head = n + PART_HEAD_FIXED;
    if (!s->buf) {
        s->pos += head;
        return f;
    }
    if (!buffer_has(s, head)) {
        s->ok = 0;
        return f;
    }
    uint8_t *p = s->buf + s->pos;
    if (!s->loading) {
        memcpy(p, name, n);
        p[n] = 0;
        memcpy(p + n + 1, &version, 4);
        memset(p + n + 5, 0, 8); // the length, once the part is written
        s->pos += head;
        f.open = true;
        f.body = s->pos;
        return f;
    }
    if (memcmp(p, name, n) || p[n]) {
        // The stored name, printable and bounded, for the message.
        char stored[PART_NAME_MAX + 1] = {};
        const size_t avail = std::min(PART_NAME_MAX, s->capacity - s->pos);
        for (size_t i = 0; i < avail && p[i]; i++)
            stored[i] = (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
        refuse_part(true, "the state has the part \"%s\" where this machine has \"%s\"", stored, name);
        s->ok = 0;
        return f;
    }
    uint32_t stored_version;
    uint64_t len;
    memcpy(&stored_version, p + n + 1, 4);
    memcpy(&len, p + n + 5, 8);
    if (stored_version != version) {
        refuse_part(true, "the part \"%s\" is of version %u in the state, this build has version %u",
                    name, stored_version, version);
        s->ok = 0;
        return f;
    }
    if (len > s->capacity - s->pos - head) {
        ran_out = true;
        pclog("Save state: the part \"%s\" runs past the end of the state\n", name);
        s->ok = 0;
        return f;
    }
    s->pos += head;
    f.open = true;
    f.body = s->pos;
    f.end = s->pos + size_t(len);
    f.capacity = s->capacity;
    f.ran_out = ran_out;
    s->capacity = f.end;
    ran_out = false;
    return f;
}

void part_end(ss_stream_t *s, const part_t &f)
{
    if (!f.open)
        return;
    if (!s->loading) {
        if (s->ok) {
            const uint64_t len = s->pos - f.body;
            memcpy(s->buf + f.body - 8, &len, 8);
        }
        return;
    }
    // A step that found the part too short, or bytes left over: the part's length differs.
    const bool short_part = ran_out;
    s->capacity = f.capacity;
    ran_out = f.ran_out;
    if (short_part || (s->ok && s->pos != f.end)) {
        refuse_part(true, "the part \"%s\" has %zu bytes in the state, which this build does not read "
                    "as its own", f.name, f.end - f.body);
        s->ok = 0;
    } else if (!s->ok) {
        refuse_part(false, "in its part \"%s\"", f.name);
    }
}

// Steps a part's body between its frame.
template <typename F> void part(ss_stream_t *s, const char *name, uint32_t version, F body)
{
    const part_t f = part_begin(s, name, version);
    if (!s->ok)
        return;
    body(s);
    part_end(s, f);
}

// A 64-bit checksum of the state before the END section's own field. Every step is a
// bijection of the running value, so any change confined to one 8-byte word is always seen.
uint64_t state_checksum(const uint8_t *p, size_t n)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    memcpy(&w, p + i, n - i);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
    return h;
}

// A running device that has a state function: its name and the chain it describes.
struct dev_state_t {
    const char *name;
    ss_dev_t head;
};

// The running devices that have a state function, in slot order: the board's chips first (the
// board build adds them), then the machine's own device and the cards.
std::vector<dev_state_t> collect_devices()
{
    std::vector<dev_state_t> out;
    for (int i = 0; i < DEVICE_MAX; i++) {
        if (!devices[i] || !devices[i]->state)
            continue;
        dev_state_t d{devices[i]->name ? devices[i]->name : "", {}};
        devices[i]->state(device_priv[i], &d.head);
        out.push_back(d);
    }
    return out;
}

template <typename F> void for_each_dev(std::vector<dev_state_t> &devs, F f)
{
    for (dev_state_t &dev : devs)
        for (ss_dev_t *d = &dev.head; d; d = d->next)
            f(d);
}

// ---------------------------------------------------------------------------------------------
// Sections

void section_cpu(ss_stream_t *s)
{
    // The SSE control words belong to this host's recompiler, not to the guest: a state
    // carries zeros there and a load keeps them (the reset after it derives them again).
    static const ss_keep_t cpu_keep[] = {SS_KEEP(cpu_state_t, ea_seg),
                                         SS_KEEP(cpu_state_t, host_mxcsr),
                                         SS_KEEP(cpu_state_t, round_mxcsr),
                                         SS_KEEP(cpu_state_t, trunc_mxcsr), SS_KEEP_END};
    ss_struct(s, &cpu_state, sizeof(cpu_state), cpu_keep);
    // The segment of the current memory operand, as its register's number: a slice can end
    // inside a repeated string instruction with a segment override.
    x86seg_t *const segs[6] = {&cpu_state.seg_es, &cpu_state.seg_cs, &cpu_state.seg_ss,
                               &cpu_state.seg_ds, &cpu_state.seg_fs, &cpu_state.seg_gs};
    // None (-1) on the 8088, which does not use it.
    int32_t ea = cpu_state.ea_seg ? 3 : -1;
    for (int i = 0; i < 6; i++)
        if (cpu_state.ea_seg == segs[i])
            ea = i;
    ss_val(s, ea);
    if (s->ok && s->loading && s->buf && !dry_run)
        cpu_state.ea_seg = ea == -1 ? nullptr : segs[ea >= 0 && ea < 6 ? ea : 3];
    ss_val(s, gdt);
    ss_val(s, ldt);
    ss_val(s, idt);
    ss_val(s, tr);
    ss_val(s, cr2);
    ss_val(s, cr3);
    ss_val(s, cr4);
    ss_val(s, dr);
    ss_val(s, sysenter_cs);
    ss_val(s, sysenter_eip);
    ss_val(s, sysenter_esp);
    ss_val(s, cpu_cur_status);
    // The ES, FS and GS bits follow from the caches loaded above (a state may predate them).
    if (s->ok && s->loading && s->buf && !dry_run && is386)
        x86seg_update_wide();
    ss_val(s, use32);
    ss_val(s, stack32);
    ss_val(s, optype);
    ss_val(s, trap);
    ss_val(s, nmi_enable);
    ss_val(s, cpl_override);
    ss_val(s, abrt_error);
    ss_val(s, cgate16);
    ss_val(s, cgate32);
    ss_val(s, intgatesize);
    ss_val(s, oldcpl);
    ss_val(s, oldss);
    ss_val(s, x86_was_reset);
    ss_val(s, x87_pc_off);
    ss_val(s, x87_op_off);
    ss_val(s, x87_pc_seg);
    ss_val(s, x87_op_seg);
    ss_val(s, cpu_cache_int_enabled);
    ss_val(s, cpu_cache_ext_enabled);
    ss_val(s, cyrix);
    ss_val(s, tsc);
    ss_val(s, tsc_read_offset);
    ss_val(s, msr);
    ss_val(s, ccr0);
    ss_val(s, ccr1);
    ss_val(s, ccr2);
    ss_val(s, ccr3);
    ss_val(s, ccr4);
    ss_val(s, ccr5);
    ss_val(s, ccr6);
    ss_val(s, cyrix_addr);
    // The memory access costs: with the internal cache on they keep the values of the last
    // change, so they follow from the machine's history and not from its registers.
    ss_val(s, cpu_prefetch_width);
    ss_val(s, cpu_prefetch_cycles);
    ss_val(s, cpu_cycles_read);
    ss_val(s, cpu_cycles_write);
    ss_val(s, cpu_cycles_read_l);
    ss_val(s, cpu_cycles_write_l);
    ss_val(s, cpu_mem_prefetch_cycles);
    ss_val(s, cpu_rom_prefetch_cycles);
    ss_val(s, cpu_waitstates);
    cpu_808x_state(ss_raw_cb, s);
    cpu_386_state(ss_raw_cb, s, s->loading && s->buf && !dry_run);
    // The slice counter that clears the recompiler's per-second counts (recomp_ins above).
    ss_val(s, framecountx);
    // What the recompiled loop ran beyond its last slice: the next slice is that much shorter.
    ss_val(s, cycles_main);
}

// Guest RAM is stored as its length (u64: the bytes of this part that follow), a bitmap of the
// 4 KB pages that hold a non-zero byte, those pages in address order, and zero bytes up to the
// length (none in the states this build writes). Pages of zeros cost one bit.
constexpr size_t RAM_PAGE = 4096;

// The bitmap of the running RAM, and whether it still describes it (one save scans it once).
std::vector<uint8_t> ram_map;
size_t ram_map_pages;
bool ram_map_ready;
// Set while the walk counts the largest state this configuration can give: every page stored.
bool count_max;

size_t ram_pages()
{
    const size_t bytes = size_t(mem_size > 0 ? mem_size : 0) * 1024;
    return (bytes + RAM_PAGE - 1) / RAM_PAGE;
}

// The pages the CPU can address: an 8088 reaches 1 MB, a 24-bit bus 16 MB, whatever the
// configuration asks for. Pages beyond stay zero, so the largest state leaves them out.
size_t ram_reach_pages()
{
    const uint64_t reach = rammask == 0xFFFFF ? (1u << 20) : uint64_t(rammask | 0x100000) + 1;
    return std::min<size_t>(ram_pages(), size_t(reach / RAM_PAGE));
}

// Word-at-a-time zero tests, 256 bytes between exits: the compiler keeps them in vector
// registers. Untouched guest pages all read the host's one zero page, so they stay in cache.
using zero_vec_t = uint64_t __attribute__((vector_size(16)));

bool block256_zero(const uint8_t *p)
{
    zero_vec_t acc = {0, 0};
    for (size_t j = 0; j < 256; j += 16) {
        zero_vec_t w;
        memcpy(&w, p + j, sizeof(w));
        acc |= w;
    }
    return !(acc[0] | acc[1]);
}

bool page_zero(const uint8_t *p)
{
    for (size_t i = 0; i < RAM_PAGE; i += 256)
        if (!block256_zero(p + i))
            return false;
    return true;
}

// Host pages that read as zero without being read: in a private anonymous mapping, a page that
// is neither present nor swapped out was never written (or was given back) and reads as zero
// (Linux: /proc/self/maps and /proc/self/pagemap). Looking at such a page would map it, so the
// scans skip them and untouched guest memory and frontend room cost nothing.
constexpr uintptr_t HOST_PAGE = 4096;

struct host_vma_t {
    uintptr_t start, end;
};
// The private anonymous mappings, read once per save or load (host_vmas_ready).
std::vector<host_vma_t> host_vmas;
bool host_vmas_ready;

void host_vmas_read()
{
    host_vmas.clear();
    host_vmas_ready = true;
    if (sysconf(_SC_PAGESIZE) != long(HOST_PAGE))
        return;
    FILE *f = std::fopen("/proc/self/maps", "r");
    if (!f)
        return;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long start, end, inode;
        char perms[8], dev[16];
        int name = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*x %15s %lu %n", &start, &end, perms, dev, &inode, &name) < 5)
            continue;
        // A line longer than the buffer goes on in the next read: skip its rest.
        const bool whole = std::strchr(line, '\n') != nullptr;
        const char *path = name > 0 ? line + name : "";
        const bool anon = !inode && (!*path || *path == '\n' || !std::strncmp(path, "[heap]", 6) ||
                                     !std::strncmp(path, "[anon:", 6));
        if (anon && !std::strcmp(perms, "rw-p") && start < end)
            host_vmas.push_back({uintptr_t(start), uintptr_t(end)});
        while (!whole && std::fgets(line, sizeof line, f) && !std::strchr(line, '\n')) {
        }
    }
    std::fclose(f);
}

// The mappings are read once per save, load or count: this marks one.
struct host_vmas_scope_t {
    host_vmas_scope_t() { host_vmas_ready = false; }
    ~host_vmas_scope_t() { host_vmas_ready = false; }
};

// One byte per host page of a range: 1 where the page reads as zero unread.
struct host_absent_t {
    uintptr_t first = 0;
    std::vector<uint8_t> absent;

    // Whether every host page under [p, p + n) reads as zero unread.
    bool covers(const uint8_t *p, size_t n) const
    {
        const uintptr_t a = uintptr_t(p), b = a + n;
        if (absent.empty() || a < first || !n)
            return false;
        const size_t i0 = (a - first) / HOST_PAGE, i1 = (b - 1 - first) / HOST_PAGE;
        if (i1 >= absent.size())
            return false;
        for (size_t i = i0; i <= i1; i++)
            if (!absent[i])
                return false;
        return true;
    }
};

void host_absent_scan(host_absent_t &h, const uint8_t *p, size_t len)
{
    h.absent.clear();
    if (!host_vmas_ready)
        host_vmas_read();
    if (!len || host_vmas.empty())
        return;
    const uintptr_t a = uintptr_t(p) & ~(HOST_PAGE - 1);
    const uintptr_t b = (uintptr_t(p) + len + HOST_PAGE - 1) & ~(HOST_PAGE - 1);
    h.first = a;
    h.absent.assign((b - a) / HOST_PAGE, 0);
    bool any = false;
    for (const host_vma_t &v : host_vmas) {
        const uintptr_t lo = std::max(a, v.start), hi = std::min(b, v.end);
        for (uintptr_t q = lo; q < hi; q += HOST_PAGE)
            h.absent[(q - a) / HOST_PAGE] = any = true;
    }
    if (!any) {
        h.absent.clear();
        return;
    }
    static int fd = -2;
    if (fd == -2)
        fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        h.absent.clear();
        return;
    }
    // Bit 63: present; bit 62: swapped out.
    std::vector<uint64_t> entries(4096);
    for (size_t i = 0; i < h.absent.size();) {
        const size_t n = std::min(entries.size(), h.absent.size() - i);
        const off_t at = off_t((a / HOST_PAGE + i) * sizeof(uint64_t));
        const ssize_t got = pread(fd, entries.data(), n * sizeof(uint64_t), at);
        if (got != ssize_t(n * sizeof(uint64_t))) {
            h.absent.clear();
            return;
        }
        for (size_t k = 0; k < n; k++)
            if (entries[k] >> 62)
                h.absent[i + k] = 0;
        i += n;
    }
}

// Clears a page a load leaves empty. Writing zeros over zeros would give every untouched
// page of guest memory its own host page, and cost a fault each.
void page_clear(uint8_t *p, size_t n, const host_absent_t &h)
{
    if (h.covers(p, n))
        return;
    if (n == RAM_PAGE ? !page_zero(p) : std::any_of(p, p + n, [](uint8_t b) { return b != 0; }))
        memset(p, 0, n);
}

// Bulk memory (guest RAM and the device buffers of 64 KB or more) while a load goes on:
// normal, left out of the walk (the fallback copy of the running machine, which a failed load
// walks back), or copied only once the whole state was found to fit.
enum { BULK_NORMAL, BULK_SKIP, BULK_DEFER } bulk_mode = BULK_NORMAL;
struct bulk_copy_t {
    uint8_t *dst;
    size_t len;
    const uint8_t *map; // page bitmap; the stored pages follow it
};
std::vector<bulk_copy_t> bulk_pending;

// Writes one bulk buffer from its stored form: the marked pages in order, zeros elsewhere.
void bulk_apply(const bulk_copy_t &c)
{
    const size_t pages = (c.len + RAM_PAGE - 1) / RAM_PAGE;
    const uint8_t *in = c.map + (pages + 7) / 8;
    static host_absent_t h;
    host_absent_scan(h, c.dst, c.len);
    for (size_t i = 0; i < pages; i++) {
        const size_t n = std::min(RAM_PAGE, c.len - i * RAM_PAGE);
        uint8_t *dst = c.dst + i * RAM_PAGE;
        if (c.map[i >> 3] & (1u << (i & 7))) {
            memcpy(dst, in, n);
            in += n;
        } else {
            page_clear(dst, n, h);
        }
    }
}

// Copies a bulk buffer in now or queues it for the end of a deferred load.
void bulk_load(uint8_t *dst, size_t len, const uint8_t *map)
{
    const bulk_copy_t c{dst, len, map};
    if (bulk_mode == BULK_DEFER)
        bulk_pending.push_back(c);
    else
        bulk_apply(c);
}

// Fills ram_map from the running RAM; returns the number of pages stored.
size_t ram_scan()
{
    const size_t n = ram_pages();
    ram_map.assign((n + 7) / 8, 0);
    ram_map_pages = 0;
    static host_absent_t h;
    host_absent_scan(h, ram, n * RAM_PAGE);
    for (size_t i = 0; i < n; i++)
        if (!h.covers(ram + i * RAM_PAGE, RAM_PAGE) && !page_zero(ram + i * RAM_PAGE)) {
            ram_map[i >> 3] |= uint8_t(1u << (i & 7));
            ram_map_pages++;
        }
    return ram_map_pages;
}

bool ram_refuse(ss_stream_t *s, const char *what)
{
    pclog("Save state: guest RAM %s\n", what);
    s->ok = 0;
    return false;
}

// Checks a stored RAM part against the buffer and the running RAM's page count; on success
// *len is its length after the length field and *bitmap points at its bitmap.
bool ram_part_fits(ss_stream_t *s, uint64_t *len, const uint8_t **bitmap)
{
    const size_t n = ram_pages(), map_bytes = (n + 7) / 8;
    if (!buffer_has(s, 8))
        return ram_refuse(s, "length missing");
    memcpy(len, s->buf + s->pos, 8);
    if (*len < map_bytes || *len > s->capacity - s->pos - 8)
        return ran_out = true, ram_refuse(s, "length beyond the state");
    const uint8_t *map = s->buf + s->pos + 8;
    size_t stored = 0;
    for (size_t i = 0; i < map_bytes; i++)
        stored += size_t(__builtin_popcount(map[i]));
    if ((n & 7) && (map[map_bytes - 1] >> (n & 7)))
        return ram_refuse(s, "bitmap marks pages beyond the RAM");
    if (stored > (*len - map_bytes) / RAM_PAGE)
        return ram_refuse(s, "bitmap marks more pages than the state holds");
    const uint8_t *pad = map + map_bytes + stored * RAM_PAGE, *end = map + *len;
    for (const uint8_t *p = pad; p < end; p++)
        if (*p)
            return ram_refuse(s, "padding is not zero");
    *bitmap = map;
    return true;
}

void section_ram(ss_stream_t *s)
{
    if (!s->ok)
        return;
    const size_t n = ram_pages(), map_bytes = (n + 7) / 8;
    if (!ram || n * RAM_PAGE > ram_size) {
        s->ok = 0; // RAM must back the whole configured size
        return;
    }
    if (bulk_mode == BULK_SKIP)
        return;
    if (s->loading && s->buf) {
        uint64_t len;
        const uint8_t *map;
        if (!ram_part_fits(s, &len, &map))
            return;
        if (!dry_run)
            bulk_load(ram, n * RAM_PAGE, map);
        s->pos += 8 + size_t(len);
        return;
    }
    if (!s->buf && count_max) {
        s->pos += 8 + map_bytes + ram_reach_pages() * RAM_PAGE;
        return;
    }
    if (!ram_map_ready || ram_map.size() != map_bytes)
        ram_scan();
    const uint64_t len = map_bytes + ram_map_pages * RAM_PAGE;
    if (!s->buf) {
        s->pos += 8 + size_t(len);
        return;
    }
    if (!buffer_has(s, 8 + size_t(len))) {
        s->ok = 0;
        return;
    }
    uint8_t *out = s->buf + s->pos;
    memcpy(out, &len, 8);
    memcpy(out + 8, ram_map.data(), map_bytes);
    out += 8 + map_bytes;
    for (size_t i = 0; i < n; i++)
        if (ram_map[i >> 3] & (1u << (i & 7))) {
            memcpy(out, ram + i * RAM_PAGE, RAM_PAGE);
            out += RAM_PAGE;
        }
    s->pos += 8 + size_t(len);
}

// Large buffers (video memory, disk buffers, records that hold them) are stored as a bitmap
// of their 4 KB pages that hold a non-zero byte, then those pages (the last one may be short).
// Their length is the running machine's, which the header ties to the configuration.
constexpr size_t SPARSE_MIN = 64 * 1024;

bool bytes_zero(const uint8_t *p, size_t n)
{
    for (; n >= 256; p += 256, n -= 256)
        if (!block256_zero(p))
            return false;
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

// Zeros a frontend's room after a state. A buffer it reuses is zero there already: only what
// is not gets written, so the room costs a read, and its untouched pages stay unmapped.
void room_clear(uint8_t *p, size_t n)
{
    static host_absent_t h;
    host_absent_scan(h, p, n);
    for (; n >= 256; p += 256, n -= 256)
        if (!h.covers(p, 256) && !block256_zero(p))
            memset(p, 0, 256);
    if (n && !h.covers(p, n))
        memset(p, 0, n);
}

// Whether a frontend's room after a state is all zeros.
bool room_zero(const uint8_t *p, size_t n)
{
    static host_absent_t h;
    host_absent_scan(h, p, n);
    for (; n >= RAM_PAGE; p += RAM_PAGE, n -= RAM_PAGE)
        if (!h.covers(p, RAM_PAGE) && !bytes_zero(p, RAM_PAGE))
            return false;
    return h.covers(p, n) || bytes_zero(p, n);
}

// A record's keep list (ended by a zero length) sorted by offset into out; false (with a log
// line) for more ranges than out holds.
using keep_list_t = std::array<ss_keep_t, 64>;
bool sorted_keeps(const ss_keep_t *keep, keep_list_t &out, size_t &n)
{
    n = 0;
    for (const ss_keep_t *k = keep; k && k->length; k++) {
        if (n == out.size()) {
            pclog("Save state: more than %zu keep ranges in a record\n", out.size());
            return false;
        }
        out[n++] = *k;
    }
    std::sort(out.begin(), out.begin() + n, [](const ss_keep_t &a, const ss_keep_t &b) { return a.offset < b.offset; });
    return true;
}

// A large record seen page by page with its kept ranges reading as zero; pages that hold none
// of them are the record's own bytes, the others go through a page-sized copy.
struct rec_view_t {
    uint8_t *r;
    size_t size;
    keep_list_t kept; // sorted, merged
    size_t n;
};

bool rec_view_make(rec_view_t &v, uint8_t *r, size_t size, const ss_keep_t *keep)
{
    v.r = r;
    v.size = size;
    v.n = 0;
    keep_list_t k;
    size_t count;
    if (!sorted_keeps(keep, k, count))
        return false;
    for (size_t i = 0; i < count; i++) {
        if (v.n && k[i].offset <= v.kept[v.n - 1].offset + v.kept[v.n - 1].length) {
            ss_keep_t &last = v.kept[v.n - 1];
            last.length = std::max(last.offset + last.length, k[i].offset + k[i].length) - last.offset;
        } else {
            v.kept[v.n++] = k[i];
        }
    }
    return true;
}

// Calls fn(offset, length) for the kept stretches inside [at, at + n).
template <typename FN> void rec_view_kept_in(const rec_view_t &v, size_t at, size_t n, FN fn)
{
    for (size_t i = 0; i < v.n; i++) {
        const size_t lo = std::max(at, v.kept[i].offset), hi = std::min(at + n, v.kept[i].offset + v.kept[i].length);
        if (lo < hi)
            fn(lo, hi - lo);
    }
}

// Page i of the record as the state holds it.
const uint8_t *rec_view_page(const rec_view_t &v, size_t i, uint8_t *tmp)
{
    const size_t at = i * RAM_PAGE, n = std::min(RAM_PAGE, v.size - at);
    bool copied = false;
    rec_view_kept_in(v, at, n, [&](size_t lo, size_t len) {
        if (!copied)
            memcpy(tmp, v.r + at, n);
        copied = true;
        memset(tmp + (lo - at), 0, len);
    });
    return copied ? tmp : v.r + at;
}

// Writes page i of the record from its stored bytes (zeros when null), its kept ranges left.
void rec_view_load(const rec_view_t &v, size_t i, const uint8_t *in)
{
    const size_t at = i * RAM_PAGE, n = std::min(RAM_PAGE, v.size - at);
    size_t from = at;
    auto put = [&](size_t lo, size_t len) {
        if (in)
            memcpy(v.r + lo, in + (lo - at), len);
        else
            memset(v.r + lo, 0, len);
    };
    rec_view_kept_in(v, at, n, [&](size_t lo, size_t len) {
        if (lo > from)
            put(from, lo - from);
        from = lo + len;
    });
    if (at + n > from)
        put(from, at + n - from);
}

// One buffer's bitmap and the bytes of its stored pages. A save scans each buffer once: the
// count before it records the scans in walk order, the write replays them.
struct sparse_scan_t {
    const void *key;
    size_t len;
    std::vector<uint8_t> map;
    size_t stored;
};
std::vector<sparse_scan_t> scans;
size_t scan_next;
enum { SCAN_FRESH, SCAN_RECORD, SCAN_REPLAY } scan_mode = SCAN_FRESH;

void scan_block(sparse_scan_t &sc, const uint8_t *p, size_t len, const void *key, const rec_view_t *view)
{
    const size_t pages = (len + RAM_PAGE - 1) / RAM_PAGE;
    sc.key = key;
    sc.len = len;
    sc.map.assign((pages + 7) / 8, 0);
    sc.stored = 0;
    static host_absent_t h;
    if (view)
        h.absent.clear();
    else
        host_absent_scan(h, p, len);
    alignas(16) static uint8_t tmp[RAM_PAGE];
    for (size_t i = 0; i < pages; i++) {
        const size_t n = std::min(RAM_PAGE, len - i * RAM_PAGE);
        const uint8_t *page = view ? rec_view_page(*view, i, tmp) : p + i * RAM_PAGE;
        if (!h.covers(page, n) && !bytes_zero(page, n)) {
            sc.map[i >> 3] |= uint8_t(1u << (i & 7));
            sc.stored += n;
        }
    }
}

const sparse_scan_t &block_scan(const uint8_t *p, size_t len, const void *key, const rec_view_t *view)
{
    static sparse_scan_t fresh;
    if (scan_mode == SCAN_REPLAY && scan_next < scans.size() && scans[scan_next].key == key &&
        scans[scan_next].len == len)
        return scans[scan_next++];
    if (scan_mode == SCAN_RECORD) {
        scans.emplace_back();
        scan_block(scans.back(), p, len, key, view);
        return scans.back();
    }
    scan_block(fresh, p, len, key, view);
    return fresh;
}

// Counts, saves or loads a large buffer page by page; key names it across the passes of a save.
// A record (view) goes through every walk, its kept ranges untouched, and is loaded at once.
void ss_sparse(ss_stream_t *s, uint8_t *p, size_t len, const void *key, const rec_view_t *view = nullptr)
{
    if (!s->ok || (bulk_mode == BULK_SKIP && !view))
        return;
    const size_t pages = (len + RAM_PAGE - 1) / RAM_PAGE, map_bytes = (pages + 7) / 8;
    if (!s->buf) {
        s->pos += map_bytes + (count_max ? len : block_scan(p, len, key, view).stored);
        return;
    }
    if (!buffer_has(s, map_bytes)) {
        s->ok = 0;
        return;
    }
    if (s->loading) {
        const uint8_t *map = s->buf + s->pos;
        if ((pages & 7) && (map[map_bytes - 1] >> (pages & 7))) {
            pclog("Save state: a page bitmap marks pages beyond its buffer\n");
            s->ok = 0;
            return;
        }
        size_t stored = 0;
        for (size_t i = 0; i < pages; i++)
            if (map[i >> 3] & (1u << (i & 7)))
                stored += std::min(RAM_PAGE, len - i * RAM_PAGE);
        if (!buffer_has(s, map_bytes + stored)) {
            s->ok = 0;
            return;
        }
        if (!dry_run && view) {
            const uint8_t *in = map + map_bytes;
            for (size_t i = 0; i < pages; i++) {
                const bool has = map[i >> 3] & (1u << (i & 7));
                rec_view_load(*view, i, has ? in : nullptr);
                if (has)
                    in += std::min(RAM_PAGE, len - i * RAM_PAGE);
            }
        } else if (!dry_run) {
            bulk_load(p, len, map);
        }
        s->pos += map_bytes + stored;
        return;
    }
    const sparse_scan_t &sc = block_scan(p, len, key, view);
    if (!buffer_has(s, map_bytes + sc.stored)) {
        s->ok = 0;
        return;
    }
    uint8_t *out = s->buf + s->pos;
    memcpy(out, sc.map.data(), map_bytes);
    out += map_bytes;
    for (size_t i = 0; i < pages; i++)
        if (sc.map[i >> 3] & (1u << (i & 7))) {
            const size_t n = std::min(RAM_PAGE, len - i * RAM_PAGE);
            const uint8_t *page = view ? rec_view_page(*view, i, out) : p + i * RAM_PAGE;
            if (page != out)
                memcpy(out, page, n);
            out += n;
        }
    s->pos += map_bytes + sc.stored;
}

void section_mem(ss_stream_t *s)
{
    size_t n = 0;
    uint8_t *map = mem_state_pages(&n);
    // A page state that is none would stop the machine at its next memory map rebuild.
    if (s->ok && s->buf && s->loading && buffer_has(s, n)) {
        const uint8_t *in = s->buf + s->pos;
        for (size_t i = 0; i < n; i++)
            if (!mem_state_valid(in[i])) {
                pclog("Save state: memory page state %02Xh at %08Xh is not a state\n", in[i],
                      uint32_t(i << MEM_BLOCK_SHIFT));
                s->ok = 0;
                return;
            }
    }
    ss_raw_cb(s, map, n);
    section_ram(s);
    ss_val(s, mem_a20_key);
    ss_val(s, mem_a20_alt);
    ss_val(s, *mem_state_a20());
    ss_val(s, rammask);
    // The linear caches: filling an entry costs cycles.
    mem_lookup_state(ss_raw_cb, s, s->loading);
}

void section_pic(ss_stream_t *s)
{
    ss_val(s, pic);
    ss_val(s, pic2);
    ss_val(s, pic_intpending);
}

void section_pit(ss_stream_t *s)
{
    ss_raw_cb(s, static_cast<pit_regs_t *>(&pit), sizeof(pit_regs_t));
}

void section_dma(ss_stream_t *s)
{
    ss_val(s, dma);
    uint8_t *regs, *regs16, *pages, *m, *stat, *stat_rq;
    dma_state_regs(&regs, &regs16, &pages, &m, &stat, &stat_rq);
    ss_raw_cb(s, regs, 16);
    ss_raw_cb(s, regs16, 16);
    ss_raw_cb(s, pages, 16);
    ss_raw_cb(s, m, 1);
    ss_raw_cb(s, stat, 1);
    ss_raw_cb(s, stat_rq, 1);
}

void section_kbd(ss_stream_t *s)
{
    static const ss_keep_t xt_keep[] = {SS_KEEP(keyboard_xt_t, poll_timer), SS_KEEP_END};
    static const ss_keep_t at_keep[] = {SS_KEEP_RANGE(keyboard_at_t, mouse_write_fn, refresh_timer),
                                        SS_KEEP(keyboard_at_t, poll_timer), SS_KEEP_END};
    size_t n = 0;
    key_ring_t *q = nullptr;
    ss_dev_t xt{};
    xt.state = keyboard_xt_state(&n, &q);
    xt.size = n;
    xt.keep = xt_keep;
    xt.extra[0] = q->data;
    xt.extra_len[0] = sizeof(q->data);
    xt.extra[1] = &q->start;
    xt.extra_len[1] = sizeof(q->start);
    xt.extra[2] = &q->end;
    xt.extra_len[2] = sizeof(q->end);
    ss_dev(s, &xt);
    ss_val(s, nmi_mask);
    void *at = keyboard_at_state(&n);
    ss_struct(s, at, n, at_keep);
    uint8_t *ctrl_q, *key_q;
    int *ctrl_start, *ctrl_end, *key_start, *key_end;
    keyboard_at_state_queues(&ctrl_q, &ctrl_start, &ctrl_end, &key_q, &key_start, &key_end);
    ss_raw_cb(s, ctrl_q, KEY_QUEUE_SIZE);
    ss_val(s, *ctrl_start);
    ss_val(s, *ctrl_end);
    ss_raw_cb(s, key_q, KEY_QUEUE_SIZE);
    ss_val(s, *key_start);
    ss_val(s, *key_end);
    ss_val(s, mouse_queue);
    ss_val(s, mouse_queue_start);
    ss_val(s, mouse_queue_end);
    ss_raw_cb(s, &ppi, 8);
    ss_val(s, speakon);
    ss_val(s, ppispeakon);
    ss_val(s, speaker_enable);
    keyboard_state(ss_raw_cb, s);
}

void section_nvr(ss_stream_t *s)
{
    ss_val(s, nvrram);
    ss_val(s, nvraddr);
    ss_val(s, internal_clock);
}

void section_ser(ss_stream_t *s)
{
    static const ss_keep_t serial_keep[] = {SS_KEEP_RANGE(serial_t, rcr_callback, rcr_callback_p),
                                            SS_KEEP(serial_t, timer), SS_KEEP_END};
    ss_struct(s, &serial1, sizeof(serial1), serial_keep);
    ss_struct(s, &serial2, sizeof(serial2), serial_keep);
    void *mouse = nullptr;
    ss_keep_t *keep = nullptr;
    size_t n = lr_state_mouse(&mouse, &keep);
    if (n && n != SIZE_MAX && mouse)
        ss_struct(s, mouse, n, keep);
    // The movement not yet handed to the emulated mouse and the place of its next poll.
    ss_val(s, lr_mouse_x);
    ss_val(s, lr_mouse_y);
    ss_val(s, lr_mouse_z);
    ss_val(s, pollmouse_delay);
}

void section_fdc(ss_stream_t *s)
{
    size_t n = 0;
    ss_keep_t *keep = nullptr;
    void *rec = fdc_state(&n, &keep);
    ss_struct(s, rec, n, keep);
    // The controller's pending operation lives beside its record.
    ss_raw_cb(s, &discint, sizeof discint);
    disc_state(ss_raw_cb, s);
}

// Each running device with a state is one part, named by its descriptor.
void section_dev(ss_stream_t *s, std::vector<dev_state_t> &devs)
{
    for (dev_state_t &d : devs)
        part(s, d.name, d.head.version, [&d](ss_stream_t *st) { ss_dev(st, &d.head); });
}

// The frame bitmap as far as the next frame handed over can show it: the columns and rows of the
// last hand-over and of the current output size. The picture in progress at the save point is
// partly drawn there, and a card redraws only the lines that changed; without them the first
// frame after a load would show what the machine drew before the load.
struct frame_head_t {
    int32_t xsize, ysize; // the output size
    int32_t w, h;         // the columns and rows of buffer32 stored, from its top left corner
    video_handoff_t handoff;
};

void frame_region(int32_t *w, int32_t *h)
{
    *w = *h = 0;
    if (!buffer32)
        return;
    if (count_max) {
        *w = std::min(buffer32->w, VIDEO_FRAME_MAX_W);
        *h = std::min(buffer32->h, VIDEO_FRAME_MAX_H);
        return;
    }
    const video_handoff_t &v = video_handoff;
    // The VGA cards draw from column 32 on; every card's rows start at the top.
    const int64_t right = std::max<int64_t>(int64_t(v.x) + v.w, int64_t(xsize) + 32);
    const int64_t bottom = std::max<int64_t>(int64_t(v.y) + v.y2, int64_t(ysize) + 8);
    *w = int32_t(std::clamp<int64_t>(right, 0, std::min(buffer32->w, VIDEO_FRAME_MAX_W)));
    *h = int32_t(std::clamp<int64_t>(bottom, 0, std::min(buffer32->h, VIDEO_FRAME_MAX_H)));
}

void section_frame(ss_stream_t *s)
{
    if (!s->ok)
        return;
    frame_head_t head{};
    if (!s->loading) {
        head.xsize = xsize;
        head.ysize = ysize;
        frame_region(&head.w, &head.h);
        head.handoff = video_handoff;
        ss_val(s, head);
    } else {
        if (!buffer_has(s, sizeof head)) {
            s->ok = 0;
            return;
        }
        memcpy(&head, s->buf + s->pos, sizeof head);
        const int32_t max_w = buffer32 ? std::min(buffer32->w, VIDEO_FRAME_MAX_W) : 0;
        const int32_t max_h = buffer32 ? std::min(buffer32->h, VIDEO_FRAME_MAX_H) : 0;
        if (head.xsize < 1 || head.xsize > 2048 || head.ysize < 1 || head.ysize > 2048 || head.w < 0 ||
            head.w > max_w || head.h < 0 || head.h > max_h) {
            pclog("Save state: a frame of %dx%d, %dx%d stored, does not fit\n", head.xsize, head.ysize,
                  head.w, head.h);
            s->ok = 0;
            return;
        }
        s->pos += sizeof head;
        if (!dry_run) {
            // The blit thread may still copy the last frame out of buffer32.
            video_wait_for_buffer();
            xsize = head.xsize;
            ysize = head.ysize;
            video_handoff = head.handoff;
            video_owe_whole_frame();
        }
    }
    for (int32_t y = 0; y < head.h && s->ok; y++)
        ss_raw_cb(s, buffer32->line[y], size_t(head.w) * 4);
}

void section_ide(ss_stream_t *s)
{
    size_t n = 0;
    int count = 0;
    ss_keep_t *keep = nullptr;
    void *cur = nullptr;
    uint8_t *drives = static_cast<uint8_t *>(ide_state(&n, &count, &keep, &cur));
    for (int i = 0; i < count; i++)
        ss_struct(s, drives + size_t(i) * n, n, keep);
    ss_raw_cb(s, cur, 8);
}

// Where the mixer's block and the PC speaker stand: a loaded machine plays on from the same
// sample. The sound cards save themselves as devices.
void section_snd(ss_stream_t *s)
{
    ss_val(s, sound_pos_global);
    ss_val(s, cd_pos);
    speaker_state(ss_raw_cb, s);
}

void section_tmr(ss_stream_t *s)
{
    int n = timer_state_count();
    // Each timer's expiry and its place on the active list (0: not armed). Timers due in the
    // same tick run in list order, so a load rebuilds that order, not only the expiries.
    std::vector<uint32_t> place(size_t(n > 0 ? n : 0), 0);
    if (!s->loading) {
        uint32_t rank = 0;
        for (timer_entry_t *t = timer_head; t && rank < uint32_t(TIMER_MAX); t = t->next) {
            rank++;
            for (int i = 0; i < n; i++)
                if (timer_state_get(i) == t)
                    place[size_t(i)] = rank;
        }
    }
    std::vector<std::array<uint32_t, 3>> loaded;
    for (int i = 0; i < n && s->ok; i++) {
        timer_entry_t *t = timer_state_get(i);
        uint32_t v[3] = {t->ts_integer, t->ts_frac, t->enabled ? place[size_t(i)] : 0};
        ss_raw_cb(s, v, sizeof(v));
        if (s->loading)
            loaded.push_back({v[0], v[1], v[2]});
    }
    if (s->ok && s->loading && !dry_run && s->buf) {
        for (int i = 0; i < n; i++)
            timer_disable(timer_state_get(i));
        // Armed from the last place to the first: a timer goes before those due in its tick.
        std::vector<int> order;
        for (int i = 0; i < n; i++) {
            timer_entry_t *t = timer_state_get(i);
            t->ts_integer = loaded[size_t(i)][0];
            t->ts_frac = loaded[size_t(i)][1];
            if (loaded[size_t(i)][2])
                order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(), [&loaded](int a, int b) {
            return loaded[size_t(a)][2] > loaded[size_t(b)][2];
        });
        for (int i : order)
            timer_enable(timer_state_get(i));
    }
    // The emulated clock that timer_read reports, and where the frame pacing stands between
    // slices: a loaded machine runs its slices at the same frames as the saved one did.
    ss_val(s, lr_time_us);
    ss_val(s, lr_ms_acc);
    ss_val(s, lr_runs);
}

void section_end(ss_stream_t *s)
{
    ss_tag(s, "END");
    if (!s->ok)
        return;
    if (!s->buf) {
        s->pos += 8;
        return;
    }
    if (!buffer_has(s, 8)) {
        s->ok = 0;
        return;
    }
    uint64_t sum = state_checksum(s->buf, s->pos);
    if (s->loading) {
        uint64_t stored;
        memcpy(&stored, s->buf + s->pos, 8);
        if (stored != sum)
            s->ok = 0;
    } else {
        memcpy(s->buf + s->pos, &sum, 8);
    }
    if (s->ok)
        s->pos += 8;
}

// The layout versions of the machine's own parts; raise one whenever its bytes change meaning.
int walk(ss_stream_t *s, std::vector<dev_state_t> &devs)
{
    ss_header(s);
    part(s, "CPU", 1, section_cpu);
    part(s, "MEM", 1, section_mem);
    part(s, "PIC", 1, section_pic);
    part(s, "PIT", 1, section_pit);
    part(s, "DMA", 1, section_dma);
    part(s, "KBD", 1, section_kbd);
    part(s, "NVR", 1, section_nvr);
    part(s, "SER", 1, section_ser);
    part(s, "FDC", 1, section_fdc);
    section_dev(s, devs);
    part(s, "FRM", 1, section_frame);
    part(s, "IDE", 1, section_ide);
    part(s, "SND", 1, section_snd);
    part(s, "TMR", 1, section_tmr);
    section_end(s);
    return s->ok;
}

// ---------------------------------------------------------------------------------------------
// Checks of loaded fields that index host memory or size a copy

// What the configuration decides in the IDE records: a state may not fit a drive into an empty
// place or take one away.
using ide_types_t = std::array<int32_t, IDE_NUM>;
ide_types_t ide_types()
{
    ide_types_t t{};
    for (int i = 0; i < IDE_NUM; i++)
        t[size_t(i)] = ide_drives[i].type;
    return t;
}

bool loaded_fields_fit(std::vector<dev_state_t> &devs, const ide_types_t &running_ide)
{
    bool fit = true;
    auto require = [&fit](bool cond, const char *what) {
        if (!cond) {
            pclog("Save state: %s out of range\n", what);
            fit = false;
        }
    };
    require(cpu_state.TOP >= 0 && cpu_state.TOP < 8, "x87 stack top");
    require(prefetchw >= 0 && prefetchw <= 6, "prefetch queue count");
    require(nvraddr >= 0 && nvraddr < 128, "CMOS index");
    for (int c = 0; c < 3; c++)
        require(pit.mode[c] <= 5 && pit.read_state[c] >= 0 && pit.read_state[c] <= 3 &&
                    pit.write_state[c] >= 0 && pit.write_state[c] <= 3,
                "PIT channel mode or access state");
    require(pic.icw >= 0 && pic.icw <= 3 && pic2.icw >= 0 && pic2.icw <= 3,
            "PIC initialisation step");
    require(ide_types() == running_ide, "IDE drive kind");
    require(serial1.fifo_read >= 0 && serial1.fifo_read < 256 && serial1.fifo_write >= 0 &&
                serial1.fifo_write < 256,
            "COM1 receive ring");
    require(serial2.fifo_read >= 0 && serial2.fifo_read < 256 && serial2.fifo_write >= 0 &&
                serial2.fifo_write < 256,
            "COM2 receive ring");
    auto ring = [](int i) { return i >= 0 && i < KEY_QUEUE_SIZE; };
    require(ring(keyboard_xt_queue.start) && ring(keyboard_xt_queue.end), "XT key queue");
    require(ring(key_ctrl_queue_start) && ring(key_ctrl_queue_end) && ring(key_queue_start) &&
                ring(key_queue_end) && ring(mouse_queue_start) && ring(mouse_queue_end),
            "keyboard controller queues");
    require(keyboard_state_fits(), "keyboard event queue");
    require(disc_state_fits(), "floppy drive or sector position");
    require(sound_pos_global >= 0 && sound_pos_global <= sound_buf_len_al && cd_pos >= 0 &&
                cd_pos < SOUNDBUFLEN,
            "sound block position");
    require(fdc.drive >= 0 && fdc.drive < 4 && fdc.rate >= 0 && fdc.rate < 4, "floppy drive");
    require(fdc.param_count >= 0 && fdc.param_count <= int(sizeof(fdc.params)) &&
                fdc.data_pos >= 0 && fdc.data_pos <= int(sizeof(fdc.format_data)),
            "floppy command position");
    require(fdc.fifo_threshold >= 0 && fdc.fifo_threshold <= int(sizeof(fdc.fifo_buf)) &&
                fdc.fifo_pos >= 0 && fdc.fifo_pos < int(sizeof(fdc.fifo_buf)),
            "floppy FIFO");
    auto run_checks = [&](ss_dev_t *d) {
        if (d->check && !d->check(d->state))
            require(false, "device record");
    };
    for_each_dev(devs, run_checks);
    return fit;
}

// Calls fn(offset, length) for each stretch of a record outside its kept ranges, in order. Only
// those bytes are read or written: a kept field (a worker's event, handle or atomic index) may
// be in use by that worker while the state moves. False (with a log line) for too many ranges.
template <typename FN> bool for_each_unkept(size_t size, const ss_keep_t *keep, FN fn)
{
    keep_list_t kept;
    size_t n;
    if (!sorted_keeps(keep, kept, n))
        return false;
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        if (kept[i].offset > at)
            fn(at, kept[i].offset - at);
        at = std::max(at, kept[i].offset + kept[i].length);
    }
    if (size > at)
        fn(at, size - at);
    return true;
}

// A large record goes page by page, its kept ranges read as zero; a load writes only the
// bytes outside them.
void struct_sparse(ss_stream_t *s, void *record, size_t size, const ss_keep_t *keep)
{
    rec_view_t view;
    if (!rec_view_make(view, static_cast<uint8_t *>(record), size, keep)) {
        s->ok = 0;
        return;
    }
    ss_sparse(s, view.r, size, record, &view);
}

// Steps 7 to 9 of a load: pointers, mappings and caches from the loaded registers.
void after_load(std::vector<dev_state_t> &devs)
{
    mem_state_loaded();
    disc_state_loaded();
    for_each_dev(devs, [](ss_dev_t *d) {
        if (d->loaded)
            d->loaded(d->state);
    });
    mem_a20_recalc();
    pic_updatepending();
    flushmmucache();
    codegen_reset();
    // Last: the flushes above would drop them again.
    mem_lookup_loaded();
}

// The message of the last refused load; a frontend may keep the pointer it is handed.
std::string last_refusal;

void refuse(const char *text)
{
    last_refusal = text;
    lr_message(last_refusal.c_str(), 300);
}

size_t count_state()
{
    std::vector<dev_state_t> devs = collect_devices();
    ss_stream_t s{nullptr, 0, 0, 0, 1};
    return walk(&s, devs) ? s.pos : 0;
}

// Saves into a buffer at least as large as the state; the room beyond it is filled with zeros,
// which a load accepts after the END section.
// Lets the devices finish what their worker threads still have queued (engine FIFOs), so that
// the state counted is the state written.
void prepare_devices(std::vector<dev_state_t> &devs)
{
    for_each_dev(devs, [](ss_dev_t *d) {
        if (d->prepare)
            d->prepare(d->state);
    });
}

int save_into(uint8_t *buf, size_t size)
{
    host_vmas_scope_t vmas;
    std::vector<dev_state_t> devs = collect_devices();
    prepare_devices(devs);
    ram_scan();
    ram_map_ready = true;
    scans.clear();
    scan_mode = SCAN_RECORD;
    const size_t need = count_state();
    scan_mode = SCAN_REPLAY;
    scan_next = 0;
    int ok = 0;
    if (need && need <= size) {
        ss_stream_t s{buf, need, 0, 0, 1};
        ok = walk(&s, devs) && s.pos == need;
        if (ok)
            room_clear(buf + need, size - need);
    }
    scan_mode = SCAN_FRESH;
    ram_map_ready = false;
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Step primitives

void ss_raw_cb(void *sp, void *ptr, size_t size)
{
    ss_stream_t *s = static_cast<ss_stream_t *>(sp);
    if (!s->ok)
        return;
    if (!s->buf) {
        s->pos += size;
        return;
    }
    if (!buffer_has(s, size)) {
        s->ok = 0;
        return;
    }
    if (!dry_run && size) {
        if (s->loading)
            memcpy(ptr, s->buf + s->pos, size);
        else
            memcpy(s->buf + s->pos, ptr, size);
    }
    s->pos += size;
}

void ss_header(ss_stream_t *s)
{
    int32_t values[8] = {romset,  mem_size, gfxcard,  sound_card_current, cpu_manufacturer,
                         cpu,     fpu_type, timer_state_count()};
    uint8_t h[SS_HEADER_SIZE];
    memcpy(h, SS_MAGIC, 8);
    memcpy(h + 8, &SS_VERSION, 4);
    memcpy(h + 12, values, sizeof(values));
    static_assert(12 + sizeof(values) == SS_HEADER_SIZE);
    if (!s->ok)
        return;
    if (!s->buf) {
        s->pos += SS_HEADER_SIZE;
        return;
    }
    if (!buffer_has(s, SS_HEADER_SIZE)) {
        s->ok = 0;
        return;
    }
    if (s->loading) {
        if (memcmp(s->buf + s->pos, h, SS_HEADER_SIZE))
            s->ok = 0;
    } else {
        memcpy(s->buf + s->pos, h, SS_HEADER_SIZE);
    }
    if (s->ok)
        s->pos += SS_HEADER_SIZE;
}

void ss_struct(ss_stream_t *s, void *record, size_t size, const ss_keep_t *keep)
{
    if (!s->ok)
        return;
    for (const ss_keep_t *k = keep; k && k->length; k++) {
        if (k->offset > size || k->length > size - k->offset) {
            pclog("Save state: keep range %zu+%zu outside a record of %zu bytes\n", k->offset,
                  k->length, size);
            s->ok = 0;
            return;
        }
    }
    if (size >= SPARSE_MIN) {
        struct_sparse(s, record, size, keep);
        return;
    }
    if (!s->buf || dry_run || !keep || !keep->length) {
        ss_raw_cb(s, record, size);
        return;
    }
    if (!buffer_has(s, size)) {
        s->ok = 0;
        return;
    }
    uint8_t *r = static_cast<uint8_t *>(record);
    uint8_t *state = s->buf + s->pos;
    if (!s->loading)
        memset(state, 0, size); // the state carries zeros in the kept ranges
    if (!for_each_unkept(size, keep, [&](size_t at, size_t n) {
            if (s->loading)
                memcpy(r + at, state + at, n);
            else
                memcpy(state + at, r + at, n);
        })) {
        s->ok = 0;
        return;
    }
    s->pos += size;
}

void ss_dev(ss_stream_t *s, ss_dev_t *head)
{
    for (ss_dev_t *d = head; d && s->ok; d = d->next) {
        if (d->state)
            ss_struct(s, d->state, d->size, d->keep);
        for (int i = 0; i < SS_EXTRA_MAX; i++) {
            if (!d->extra[i])
                continue;
            if (d->extra_len[i] >= SPARSE_MIN)
                ss_sparse(s, static_cast<uint8_t *>(d->extra[i]), d->extra_len[i], d->extra[i]);
            else
                ss_raw_cb(s, d->extra[i], d->extra_len[i]);
        }
        int chips = d->opl_count < 0 ? 0 : d->opl_count > SS_OPL_MAX ? SS_OPL_MAX : d->opl_count;
        for (int c = 0; c < chips && s->ok; c++) {
            uint8_t block[528] = {};
            bool live = s->buf && !dry_run;
            if constexpr (have_opl) {
                if (live && !s->loading)
                    opl_state_save(d->opl[c], block);
            } else if (live) {
                s->ok = 0; // no OPL front end to take the chip's state from
                return;
            }
            ss_raw_cb(s, block, sizeof(block));
            if constexpr (have_opl) {
                if (live && s->loading && s->ok)
                    opl_state_load(d->opl[c], block);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Queries and wrappers

size_t lr_state_mouse(void **record, ss_keep_t **keep)
{
    static ss_keep_t serial_keep[] = {SS_KEEP(mouse_serial_t, id_timer), SS_KEEP(mouse_serial_t, port),
                                      SS_KEEP_END};
    *record = nullptr;
    *keep = nullptr;
    void *(*init_fn)() = nullptr;
    void *m = mouse_state(&init_fn);
    if (!m || !init_fn)
        return 0;
    *record = m;
    if (init_fn == mouse_serial_state_init()) {
        *keep = serial_keep;
        return mouse_serial_state();
    }
    if (init_fn == mouse_ps2_state_init(0) || init_fn == mouse_ps2_state_init(1))
        return mouse_ps2_state();
    *record = nullptr;
    return SIZE_MAX;
}

int lr_state_supported()
{
    if (model < 0 || model >= model_count() || !models[model])
        return 0;
    if (models[model]->chip_without_state)
        return 0;
    for (int i = 0; i < DEVICE_MAX; i++)
        if (devices[i] && !devices[i]->state && !(devices[i]->flags & DEVICE_STATE_ELSEWHERE)) {
            pclog_limited("Save state: the device %s cannot be saved\n", devices[i]->name);
            return 0;
        }
    void *m;
    ss_keep_t *k;
    if (lr_state_mouse(&m, &k) == SIZE_MAX)
        return 0;
    if (GAMEBLASTER || SSI2001)
        return 0;
    const char *hdc = hdd_controller_name;
    if (hdc[0] && strcmp(hdc, "none") && strcmp(hdc, "ide"))
        return 0;
    return 1;
}

int lr_state_run(ss_stream_t *s)
{
    std::vector<dev_state_t> devs = collect_devices();
    return walk(s, devs);
}

size_t lr_state_size()
{
    if (!lr_state_supported())
        return 0;
    std::vector<dev_state_t> devs = collect_devices();
    prepare_devices(devs);
    host_vmas_scope_t vmas;
    return count_state();
}

size_t lr_state_size_room()
{
    if (!lr_state_supported())
        return 0;
    count_max = true;
    const size_t size = count_state();
    count_max = false;
    return size;
}

int lr_state_save(uint8_t *buf, size_t size)
{
    if (!buf || !lr_state_supported())
        return 0;
    const int ok = save_into(buf, size);
    // The recompiler's blocks count cycles their own way: a machine that goes on with the
    // blocks it had would not run as one loaded from this state, which starts without any.
    if (ok)
        codegen_reset();
    return ok;
}

const char *lr_state_refusal()
{
    return last_refusal.c_str();
}

int lr_state_load(const uint8_t *cbuf, size_t size)
{
    last_refusal.clear();
    if (!lr_state_supported()) {
        refuse("Tavo: this machine configuration has no save states");
        return 0;
    }
    if (!cbuf || size < SS_HEADER_SIZE) {
        refuse("Tavo: that save state is incomplete");
        return 0;
    }
    // The stream type serves both directions; a load never writes through it.
    uint8_t *buf = const_cast<uint8_t *>(cbuf);
    host_vmas_scope_t vmas;

    // Everything that can be checked against the buffer is checked before anything changes.
    dry_run = true;
    ss_stream_t h{buf, size, 0, 1, 1};
    ss_header(&h);
    dry_run = false;
    if (!h.ok) {
        refuse("Tavo: that save state belongs to another machine configuration");
        return 0;
    }
    // The devices' workers finish first: the checks and the copy below read the records.
    std::vector<dev_state_t> devs = collect_devices();
    prepare_devices(devs);
    dry_run = true;
    ran_out = false;
    refusal.clear();
    ss_stream_t check{buf, size, 0, 1, 1};
    int sound = walk(&check, devs);
    dry_run = false;
    if (!sound) {
        if (ran_out)
            refuse("Tavo: that save state is incomplete");
        else if (refusal.empty())
            refuse("Tavo: that save state is damaged");
        else if (refusal_mismatch)
            refuse(("Tavo: that save state does not fit this build: " + refusal).c_str());
        else
            refuse(("Tavo: that save state is damaged " + refusal).c_str());
        return 0;
    }
    // A frontend's buffer holds the state and zeros after it.
    if (!room_zero(buf + check.pos, size - check.pos)) {
        pclog("Save state: %zu bytes after the end of a state of %zu are not zero\n",
              size - check.pos, check.pos);
        refuse("Tavo: that save state is damaged");
        return 0;
    }

    // The running machine without its bulk memory, to go back to when the loaded fields do
    // not fit: the bulk memory is written only after everything else was loaded and checked.
    static std::vector<uint8_t> back_copy;
    bulk_mode = BULK_SKIP;
    const size_t back_need = count_state();
    bool have_back = back_need > 0;
    if (have_back) {
        back_copy.resize(back_need);
        ss_stream_t b{back_copy.data(), back_need, 0, 0, 1};
        have_back = walk(&b, devs) && b.pos == back_need;
    }
    bulk_mode = BULK_NORMAL;
    if (!have_back) {
        refuse("Tavo: that save state is incomplete");
        return 0;
    }

    devs = collect_devices();
    prepare_devices(devs);
    for_each_dev(devs, [](ss_dev_t *d) {
        if (d->preload)
            d->preload(d->state);
    });

    const ide_types_t running_ide = ide_types();
    bulk_pending.clear();
    bulk_mode = BULK_DEFER;
    ss_stream_t s{buf, size, 0, 1, 1};
    bool loaded = walk(&s, devs) && loaded_fields_fit(devs, running_ide);
    bulk_mode = BULK_NORMAL;
    if (!loaded) {
        bulk_pending.clear();
        bulk_mode = BULK_SKIP;
        ss_stream_t back{back_copy.data(), back_need, 0, 1, 1};
        if (!walk(&back, devs))
            pclog("Save state: the running machine could not be restored\n");
        bulk_mode = BULK_NORMAL;
        after_load(devs);
        refuse("Tavo: that save state does not fit this machine");
        return 0;
    }
    for (const bulk_copy_t &c : bulk_pending)
        bulk_apply(c);
    bulk_pending.clear();
    after_load(devs);
    return 1;
}

int lr_cmp_int(const int *a, const int *b)
{
    return *a - *b;
}
