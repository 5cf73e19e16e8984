// Save states: the walker that visits the running machine in a fixed order and, for each item,
// counts its size, copies it out or copies it in; the header, the tagged sections and the load
// that leaves the running machine as it was when a state does not fit.
#include "frontend/savestate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codegen/codegen.h"
#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/internal_clock.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pci.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "cpu/x86_smm.h"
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
#include "sound/snd_sb.h"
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
// compare tags, header and checksum and advance the position.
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

// The chains of the running devices that have a state function, in slot order.
std::vector<ss_dev_t> collect_devices()
{
    std::vector<ss_dev_t> out;
    for (int i = 0; i < DEVICE_MAX; i++) {
        if (!devices[i] || !devices[i]->state)
            continue;
        ss_dev_t d{};
        devices[i]->state(device_priv[i], &d);
        out.push_back(d);
    }
    return out;
}

template <typename F> void for_each_dev(std::vector<ss_dev_t> &devs, F f)
{
    for (ss_dev_t &head : devs)
        for (ss_dev_t *d = &head; d; d = d->next)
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
    ss_tag(s, "CPU");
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

bool page_zero(const uint8_t *p)
{
    uint64_t acc = 0;
    for (size_t i = 0; i < RAM_PAGE; i += 64) {
        uint64_t w[8];
        memcpy(w, p + i, sizeof(w));
        acc |= w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7];
        if (acc)
            return false;
    }
    return true;
}

// Fills ram_map from the running RAM; returns the number of pages stored.
size_t ram_scan()
{
    const size_t n = ram_pages();
    ram_map.assign((n + 7) / 8, 0);
    ram_map_pages = 0;
    for (size_t i = 0; i < n; i++)
        if (!page_zero(ram + i * RAM_PAGE)) {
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
    if (s->loading && s->buf) {
        uint64_t len;
        const uint8_t *map;
        if (!ram_part_fits(s, &len, &map))
            return;
        if (!dry_run) {
            const uint8_t *page = map + map_bytes;
            for (size_t i = 0; i < n; i++) {
                uint8_t *dst = ram + i * RAM_PAGE;
                if (map[i >> 3] & (1u << (i & 7))) {
                    memcpy(dst, page, RAM_PAGE);
                    page += RAM_PAGE;
                } else {
                    memset(dst, 0, RAM_PAGE);
                }
            }
        }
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
    for (; n >= RAM_PAGE; p += RAM_PAGE, n -= RAM_PAGE)
        if (!page_zero(p))
            return false;
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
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

void scan_block(sparse_scan_t &sc, const uint8_t *p, size_t len, const void *key)
{
    const size_t pages = (len + RAM_PAGE - 1) / RAM_PAGE;
    sc.key = key;
    sc.len = len;
    sc.map.assign((pages + 7) / 8, 0);
    sc.stored = 0;
    for (size_t i = 0; i < pages; i++) {
        const size_t n = std::min(RAM_PAGE, len - i * RAM_PAGE);
        if (!bytes_zero(p + i * RAM_PAGE, n)) {
            sc.map[i >> 3] |= uint8_t(1u << (i & 7));
            sc.stored += n;
        }
    }
}

const sparse_scan_t &block_scan(const uint8_t *p, size_t len, const void *key)
{
    static sparse_scan_t fresh;
    if (scan_mode == SCAN_REPLAY && scan_next < scans.size() && scans[scan_next].key == key &&
        scans[scan_next].len == len)
        return scans[scan_next++];
    if (scan_mode == SCAN_RECORD) {
        scans.emplace_back();
        scan_block(scans.back(), p, len, key);
        return scans.back();
    }
    scan_block(fresh, p, len, key);
    return fresh;
}

// Counts, saves or loads a large buffer page by page; key names it across the passes of a save.
void ss_sparse(ss_stream_t *s, uint8_t *p, size_t len, const void *key)
{
    if (!s->ok)
        return;
    const size_t pages = (len + RAM_PAGE - 1) / RAM_PAGE, map_bytes = (pages + 7) / 8;
    if (!s->buf) {
        s->pos += map_bytes + (count_max ? len : block_scan(p, len, key).stored);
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
        if (!dry_run) {
            const uint8_t *in = map + map_bytes;
            for (size_t i = 0; i < pages; i++) {
                const size_t n = std::min(RAM_PAGE, len - i * RAM_PAGE);
                if (map[i >> 3] & (1u << (i & 7))) {
                    memcpy(p + i * RAM_PAGE, in, n);
                    in += n;
                } else {
                    memset(p + i * RAM_PAGE, 0, n);
                }
            }
        }
        s->pos += map_bytes + stored;
        return;
    }
    const sparse_scan_t &sc = block_scan(p, len, key);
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
            memcpy(out, p + i * RAM_PAGE, n);
            out += n;
        }
    s->pos += map_bytes + sc.stored;
}

void section_mem(ss_stream_t *s)
{
    ss_tag(s, "MEM");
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
    ss_tag(s, "PIC");
    ss_val(s, pic);
    ss_val(s, pic2);
    ss_val(s, pic_intpending);
}

void section_pit(ss_stream_t *s)
{
    static const ss_keep_t pit_keep[] = {SS_KEEP(pit_t, timer), SS_KEEP(pit_t, timer_arg),
                                         SS_KEEP(pit_t, set_out_func), SS_KEEP_END};
    ss_tag(s, "PIT");
    ss_struct(s, &pit, sizeof(pit), pit_keep);
}

void section_dma(ss_stream_t *s)
{
    ss_tag(s, "DMA");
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
    ss_tag(s, "KBD");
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
    ss_tag(s, "NVR");
    ss_val(s, nvrram);
    ss_val(s, nvraddr);
    ss_val(s, internal_clock);
}

// The device chains of the chipsets and super I/O chips, in the order the CHIP section walks
// them. Every board's state holds them all, whichever chips it has.
constexpr void (*chip_chain_fns[])(ss_dev_t *) = {neat_state,     opti495_state,  pc87306_state,
                                                  pc87307_state,  um8669f_state,  w83977tf_state,
                                                  fdc37c93x_state};
constexpr size_t CHIP_CHAINS = sizeof(chip_chain_fns) / sizeof(chip_chain_fns[0]);
using chip_chains_t = std::array<ss_dev_t, CHIP_CHAINS>;

chip_chains_t collect_chip_chains()
{
    chip_chains_t c{};
    for (size_t i = 0; i < CHIP_CHAINS; i++)
        chip_chain_fns[i](&c[i]);
    return c;
}

void section_chip(ss_stream_t *s)
{
    static constexpr size_t BRIDGE_CONFIG = 256;
    ss_tag(s, "CHIP");
    uint8_t *ali_regs = nullptr;
    int *ali_index = nullptr;
    ali1429_state(&ali_regs, &ali_index);
    ss_raw_cb(s, ali_regs, 256);
    ss_val(s, *ali_index);
    for (uint8_t *(*bridge)() :
         {i430fx_state, i430hx_state, i430vx_state, i430lx_state, i440fx_state, i440bx_state})
        ss_raw_cb(s, bridge(), BRIDGE_CONFIG);
    chip_chains_t chains = collect_chip_chains();
    for (ss_dev_t &d : chains)
        ss_dev(s, &d);

    void *rec = nullptr, *busmaster = nullptr;
    uint8_t *func0 = nullptr, *func1 = nullptr, *reset_ctrl = nullptr;
    size_t rec_size = 0;
    ss_keep_t *keep = nullptr;
    piix_state(&rec, &func0, &func1, &busmaster, &reset_ctrl, &rec_size, &keep);
    ss_struct(s, rec, rec_size, keep);
    ss_raw_cb(s, func0, 256);
    ss_raw_cb(s, func1, 256);
    ss_raw_cb(s, busmaster, 2 * sizeof(sff_bus_master_t));
    ss_raw_cb(s, reset_ctrl, 1);

    pci_state_items_t p{};
    pci_state(&p);
    ss_raw_cb(s, p.irq_routing, PCI_CARDS * sizeof(int));
    ss_raw_cb(s, p.irq_active, PCI_CARDS * sizeof(int));
    ss_raw_cb(s, p.irqs, 4 * sizeof(int));
    for (int *v : p.addr)
        ss_raw_cb(s, v, sizeof(int));

    size_t w83877_size = 0;
    void *w83877 = w83877tf_state(&w83877_size);
    ss_raw_cb(s, w83877, w83877_size);
}

void section_ser(ss_stream_t *s)
{
    static const ss_keep_t serial_keep[] = {SS_KEEP_RANGE(serial_t, rcr_callback, rcr_callback_p),
                                            SS_KEEP(serial_t, timer), SS_KEEP_END};
    ss_tag(s, "SER");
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
    ss_tag(s, "FDC");
    size_t n = 0;
    ss_keep_t *keep = nullptr;
    void *rec = fdc_state(&n, &keep);
    ss_struct(s, rec, n, keep);
    // The controller's pending operation lives beside its record.
    ss_raw_cb(s, &discint, sizeof discint);
    disc_state(ss_raw_cb, s);
}

void section_dev(ss_stream_t *s, std::vector<ss_dev_t> &devs)
{
    ss_tag(s, "DEV");
    for (ss_dev_t &d : devs)
        ss_dev(s, &d);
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
    ss_tag(s, "FRM");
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
        }
    }
    for (int32_t y = 0; y < head.h && s->ok; y++)
        ss_raw_cb(s, buffer32->line[y], size_t(head.w) * 4);
}

void section_ide(ss_stream_t *s)
{
    ss_tag(s, "IDE");
    size_t n = 0;
    int count = 0;
    ss_keep_t *keep = nullptr;
    void *cur = nullptr;
    uint8_t *drives = static_cast<uint8_t *>(ide_state(&n, &count, &keep, &cur));
    for (int i = 0; i < count; i++)
        ss_struct(s, drives + size_t(i) * n, n, keep);
    ss_raw_cb(s, cur, 8);
}

// The first running Sound Blaster: its record, its sample RAM (length taken from the running
// card, which keeps its own) and the OPL chips 0 and 1. Loaded fields are checked here, so a
// record that does not fit fails the walk and the load is undone.
void section_snd(ss_stream_t *s)
{
    ss_tag(s, "SND");
    // Where the mixer's block and the PC speaker stand: a loaded machine plays on from the
    // same sample.
    ss_val(s, sound_pos_global);
    ss_val(s, cd_pos);
    speaker_state(ss_raw_cb, s);
    sb_t *sb = sb_state_find();
    if (!sb)
        return;
    ss_dev_t d{};
    sb_state(sb, &d);
    ss_dev(s, &d);
    if (!s->ok || !s->buf || !s->loading || dry_run)
        return;
    if (d.check && !d.check(d.state)) {
        pclog("Save state: Sound Blaster record out of range\n");
        s->ok = 0;
        return;
    }
    if (d.loaded)
        d.loaded(d.state);
}

void section_tmr(ss_stream_t *s)
{
    ss_tag(s, "TMR");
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

int walk(ss_stream_t *s, std::vector<ss_dev_t> &devs)
{
    ss_header(s);
    section_cpu(s);
    section_mem(s);
    section_pic(s);
    section_pit(s);
    section_dma(s);
    section_kbd(s);
    section_nvr(s);
    section_chip(s);
    section_ser(s);
    section_fdc(s);
    section_dev(s, devs);
    section_frame(s);
    section_ide(s);
    section_snd(s);
    section_tmr(s);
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

bool loaded_fields_fit(std::vector<ss_dev_t> &devs, const ide_types_t &running_ide)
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
    // The chipset index registers, as the guest can set them: the ALi 1429 indexes its register
    // file with it unmasked, the PCI address goes to the bus's cards as it stands.
    uint8_t *ali_regs;
    int *ali_index;
    ali1429_state(&ali_regs, &ali_index);
    require(*ali_index >= 0 && *ali_index < 256, "ALi 1429 index");
    pci_state_items_t p{};
    pci_state(&p);
    const int index = *p.addr[0], func = *p.addr[1], card = *p.addr[2], bus = *p.addr[3];
    require(index >= 0 && index < 256 && func >= 0 && func < 8 && card >= 0 && card < 32 &&
                bus >= 0 && bus < 256,
            "PCI configuration address");
    auto run_checks = [&](ss_dev_t *d) {
        if (d->check && !d->check(d->state))
            require(false, "device record");
    };
    for_each_dev(devs, run_checks);
    chip_chains_t chains = collect_chip_chains();
    for (ss_dev_t &head : chains)
        for (ss_dev_t *d = &head; d; d = d->next)
            run_checks(d);
    return fit;
}

// Calls fn(offset, length) for each stretch of a record outside its kept ranges, in order. Only
// those bytes are read or written: a kept field (a worker's event, handle or atomic index) may
// be in use by that worker while the state moves. False (with a log line) for too many ranges.
template <typename FN> bool for_each_unkept(size_t size, const ss_keep_t *keep, FN fn)
{
    std::array<ss_keep_t, 64> kept;
    size_t n = 0;
    for (const ss_keep_t *k = keep; k && k->length; k++) {
        if (n == kept.size()) {
            pclog("Save state: more than %zu keep ranges in a record\n", kept.size());
            return false;
        }
        kept[n++] = *k;
    }
    std::sort(kept.begin(), kept.begin() + n, [](const ss_keep_t &a, const ss_keep_t &b) { return a.offset < b.offset; });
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

// A large record goes page by page, through a copy whose kept ranges are zero; a load writes
// back only the bytes outside them.
void struct_sparse(ss_stream_t *s, void *record, size_t size, const ss_keep_t *keep)
{
    uint8_t *r = static_cast<uint8_t *>(record);
    if ((s->buf && s->loading && dry_run) || (!s->buf && count_max)) {
        ss_sparse(s, r, size, record); // reads nothing from the record, writes nothing to it
        return;
    }
    static std::vector<uint8_t> copy;
    copy.assign(size, 0);
    const bool loading = s->buf && s->loading;
    if (!loading && !for_each_unkept(size, keep, [&](size_t at, size_t n) { memcpy(copy.data() + at, r + at, n); })) {
        s->ok = 0;
        return;
    }
    ss_sparse(s, copy.data(), size, record);
    if (loading && s->ok && !for_each_unkept(size, keep, [&](size_t at, size_t n) { memcpy(r + at, copy.data() + at, n); }))
        s->ok = 0;
}

// ---------------------------------------------------------------------------------------------
// Load fix-ups by board kind

void board_preload(int kind)
{
    if (kind >= 6) {
        // The super I/O chip installs the serial ports again from its loaded registers.
        serial1_remove();
        serial2_remove();
        piix_state_preload();
    }
    if (kind == 6) {
        ss_dev_t d{};
        pc87306_state(&d);
        if (d.preload)
            d.preload(d.state);
    }
}

template <void (*State)(ss_dev_t *)> void run_loaded()
{
    ss_dev_t d{};
    State(&d);
    if (d.loaded)
        d.loaded(d.state);
}

void board_loaded(int kind)
{
    if (kind >= 6)
        piix_state_loaded();
    switch (kind) {
    case 5:
        ali1429_state_loaded();
        break;
    case 6:
        run_loaded<pc87306_state>();
        break;
    case 7:
        w83877tf_state_loaded();
        break;
    case 8:
        run_loaded<fdc37c93x_state>();
        break;
    case 9:
        run_loaded<um8669f_state>();
        break;
    case 10:
        run_loaded<pc87307_state>();
        break;
    case 11:
        run_loaded<w83977tf_state>();
        break;
    default:
        break;
    }
}

// Steps 7 to 9 of a load: pointers, mappings and caches from the loaded registers.
void after_load(int kind, std::vector<ss_dev_t> &devs)
{
    mem_state_loaded();
    disc_state_loaded();
    board_loaded(kind);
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

void refuse(const char *text)
{
    lr_message(text, 300);
}

size_t count_state()
{
    std::vector<ss_dev_t> devs = collect_devices();
    ss_stream_t s{nullptr, 0, 0, 0, 1};
    return walk(&s, devs) ? s.pos : 0;
}

// Saves into a buffer at least as large as the state; the room beyond it is filled with zeros,
// which a load accepts after the END section.
// Lets the devices finish what their worker threads still have queued (engine FIFOs), so that
// the state counted is the state written.
void prepare_devices(std::vector<ss_dev_t> &devs)
{
    for_each_dev(devs, [](ss_dev_t *d) {
        if (d->prepare)
            d->prepare(d->state);
    });
}

int save_into(uint8_t *buf, size_t size)
{
    std::vector<ss_dev_t> devs = collect_devices();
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
            memset(buf + need, 0, size - need);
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

int lr_state_board()
{
    const model_t *m = model_current();
    return m ? m->state_kind : SS_BOARD_NONE;
}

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
    if (!lr_state_board())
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
    std::vector<ss_dev_t> devs = collect_devices();
    return walk(s, devs);
}

size_t lr_state_size()
{
    if (!lr_state_supported())
        return 0;
    std::vector<ss_dev_t> devs = collect_devices();
    prepare_devices(devs);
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

int lr_state_load(const uint8_t *cbuf, size_t size)
{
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

    // Everything that can be checked against the buffer is checked before anything changes.
    dry_run = true;
    ss_stream_t h{buf, size, 0, 1, 1};
    ss_header(&h);
    dry_run = false;
    if (!h.ok) {
        refuse("Tavo: that save state belongs to another machine configuration");
        return 0;
    }
    // The running machine's size, for the copy to go back to; the state's own size follows
    // from its RAM part. The devices' workers finish first: counting reads the records.
    std::vector<ss_dev_t> devs = collect_devices();
    prepare_devices(devs);
    size_t need = count_state();
    if (!need) {
        refuse("Tavo: that save state is incomplete");
        return 0;
    }
    dry_run = true;
    ran_out = false;
    ss_stream_t check{buf, size, 0, 1, 1};
    int sound = walk(&check, devs);
    dry_run = false;
    if (!sound) {
        refuse(ran_out ? "Tavo: that save state is incomplete" : "Tavo: that save state is damaged");
        return 0;
    }
    // A frontend's buffer holds the state and zeros after it.
    if (!bytes_zero(buf + check.pos, size - check.pos)) {
        pclog("Save state: %zu bytes after the end of a state of %zu are not zero\n",
              size - check.pos, check.pos);
        refuse("Tavo: that save state is damaged");
        return 0;
    }

    // The running machine, to go back to when the loaded state does not fit.
    std::unique_ptr<uint8_t[]> snapshot(new (std::nothrow) uint8_t[need]);
    if (!snapshot || !save_into(snapshot.get(), need)) {
        refuse("Tavo: not enough memory to load a save state");
        return 0;
    }

    int kind = lr_state_board();
    devs = collect_devices();
    for_each_dev(devs, [](ss_dev_t *d) {
        if (d->prepare)
            d->prepare(d->state);
    });
    board_preload(kind);
    for_each_dev(devs, [](ss_dev_t *d) {
        if (d->preload)
            d->preload(d->state);
    });

    const ide_types_t running_ide = ide_types();
    ss_stream_t s{buf, size, 0, 1, 1};
    bool loaded = walk(&s, devs) && loaded_fields_fit(devs, running_ide);
    if (!loaded) {
        ss_stream_t back{snapshot.get(), need, 0, 1, 1};
        if (!walk(&back, devs))
            pclog("Save state: the running machine could not be restored\n");
        after_load(kind, devs);
        refuse("Tavo: that save state does not fit this machine");
        return 0;
    }
    after_load(kind, devs);
    return 1;
}

int lr_cmp_int(const int *a, const int *b)
{
    return *a - *b;
}
