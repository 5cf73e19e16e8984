#pragma once
// S3 ViRGE and ViRGE/DX PCI cards: the VGA core with the S3 extended CRTC and sequencer
// registers, banked, linear and memory-mapped register windows, the hardware cursor, PCI
// configuration space, the 64 KB register space with its interrupt status, and the 2D engine.
// Engine writes go through the accelerator write FIFO to the card's worker thread.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/thread.h"
#include "video/vid_accel_fifo.h"
#include "video/vid_s3_virge_3d.h"
#include "video/vid_s3_virge_streams.h"
#include "video/vid_svga.h"

struct ss_dev_t;

// The 2D engine's register file and working state.
struct s3d_regs_t {
    uint32_t src_base, dest_base;
    int clip_l, clip_r, clip_t, clip_b;
    int dest_str, src_str;
    uint32_t mono_pat_0, mono_pat_1;
    uint32_t pat_bg_clr, pat_fg_clr, src_bg_clr, src_fg_clr;
    uint32_t cmd_set;
    int r_width, r_height;
    int rsrc_x, rsrc_y, rdest_x, rdest_y;
    int lxend0, lxend1;
    int32_t ldx, lxstart;
    int lystart, lycnt, line_dir;
    // working state
    int src_x, src_y, dest_x, dest_y;
    int w, h;
    uint8_t rop;
    uint32_t data_left;
    int data_left_count;
    int colour_pattern_8bpp[64], colour_pattern_16bpp[64], colour_pattern_24bpp[64];
    int32_t prdx, prxstart, pldx, plxstart;
    int pystart;
    uint32_t pycnt;
    int32_t pl_x, pr_x;
};
static_assert(std::is_standard_layout_v<s3d_regs_t>);

struct virge_t {
    mem_mapping_t linear_mapping;
    mem_mapping_t mmio_mapping;
    mem_mapping_t new_mmio_mapping;
    rom_t bios_rom;
    svga_t svga;

    uint8_t bank;
    uint8_t display_start_ext;
    uint8_t chip_id, device_id_hi, device_id_lo, chip_rev;
    uint32_t linear_base, linear_size;
    uint8_t pci_regs[256];
    int pci_slot;
    int is_375;
    int bilinear_enabled, dithering_enabled, vram_size_mb;
    int pixel_count, tri_count;
    int ports_installed; // 1 while 3C0h-3DFh are claimed

    uint32_t cursor_fg, cursor_bg;
    int cursor_colour_pos;

    s3d_regs_t s3d;
    s3d_tri_t tri_regs;
    std::atomic<int> render_busy;
    streams_regs_t streams;

    fifo_entry_t fifo_ring[ACCEL_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read_pos, fifo_write_pos;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *fifo_wake_event;
    thread_event_t *fifo_not_full_event;
    std::atomic<int> fifo_busy;
    std::atomic<uint64_t> fifo_busy_time; // folded into virge_time by the status text
    std::atomic<int> fifo_stop;

    std::atomic<uint8_t> int_status;
    uint8_t int_enable;
    uint8_t serial_port;
};
static_assert(std::is_standard_layout_v<virge_t>); // saved raw, keep list by offset

extern const device_t s3_virge_device;
extern const device_t s3_virge_375_device;
extern const device_config_t s3_virge_config[];

// Statistics since the last status text.
extern std::atomic<uint64_t> virge_time;
extern std::atomic<int> reg_reads, reg_writes;
extern uint64_t status_time;

void *s3_virge_init(const device_t *info);
void *s3_virge_375_init(const device_t *info);
void s3_virge_close(void *p);
int s3_virge_available();
int s3_virge_375_available();
void s3_virge_speed_changed(void *p);
void s3_virge_force_redraw(void *p);
void s3_virge_add_status_info(char *s, int max_len, void *p);

void s3_virge_out(uint16_t addr, uint8_t val, void *p);
uint8_t s3_virge_in(uint16_t addr, void *p);
void s3_virge_recalctimings(svga_t *svga);
void s3_virge_updatemapping(virge_t *virge);
void s3_virge_hwcursor_draw(svga_t *svga, int displine);
void s3_virge_vblank_start(svga_t *svga);

uint8_t s3_virge_pci_read(int func, int addr, void *p);
void s3_virge_pci_write(int func, int addr, uint8_t val, void *p);

// The 64 KB register space (both register windows; low 16 bits of the address).
uint8_t s3_virge_mmio_read(uint32_t addr, void *p);
uint16_t s3_virge_mmio_read_w(uint32_t addr, void *p);
uint32_t s3_virge_mmio_read_l(uint32_t addr, void *p);
void s3_virge_mmio_write(uint32_t addr, uint8_t val, void *p);
void s3_virge_mmio_write_w(uint32_t addr, uint16_t val, void *p);
void s3_virge_mmio_write_l(uint32_t addr, uint32_t val, void *p);

// Queues an engine write (type 1 byte, 2 word, 3 dword; low 24 bits of the address).
void s3_virge_queue(virge_t *virge, uint32_t addr, uint32_t val, uint32_t type);
// Executes one queued entry (worker thread).
void s3_virge_fifo_dispatch(virge_t *virge, const fifo_entry_t &e);
// The FIFO worker: drains the ring, then raises the FIFO-empty status bits.
void fifo_thread(virge_t *virge);
// Raises or clears the card's interrupt from int_status, int_enable and CR32 bit 4.
void s3_virge_update_irq(virge_t *virge);

// The 2D engine: count -1 starts the command in CMD_SET; 8, 16 or 32 feeds host data bits.
void s3_virge_bitblt(virge_t *virge, int count, uint32_t cpu_dat);
// A dword write to the 2D register sets or the colour pattern (offset & FFFCh).
void s3_virge_2d_write(virge_t *virge, uint32_t addr, uint32_t val);

void s3_virge_state(void *p, ss_dev_t *d);
void s3_virge_state_idle(void *p);
void s3_virge_state_loaded(void *p);
