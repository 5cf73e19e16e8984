#pragma once
// S3 Vision864, Trio32 and Trio64 boards: the VGA core with the chips' extended CRTC and
// sequencer registers, banked window and linear aperture, SDAC or Trio PLL pixel clock, a
// 64 x 64 two-colour hardware cursor, PCI configuration space, the engine interrupt, and the
// 8514-style drawing engine (vid_s3_accel.cpp) that a worker thread runs from the write FIFO.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/thread.h"
#include "video/vid_accel_fifo.h"
#include "video/vid_sdac_ramdac.h"
#include "video/vid_svga.h"

struct ss_dev_t;

enum : int { S3_VISION864 = 0, S3_TRIO32 = 1, S3_TRIO64 = 2 };

// FIFO entry types.
enum : uint32_t {
    S3_FIFO_WRITE_BYTE = 1, // accelerator window writes (offset in the 64 KB window)
    S3_FIFO_WRITE_WORD = 2,
    S3_FIFO_WRITE_DWORD = 3,
    S3_FIFO_OUT_BYTE = 4, // engine port writes (port number)
    S3_FIFO_OUT_WORD = 5,
    S3_FIFO_OUT_DWORD = 6,
};

struct s3_t {
    mem_mapping_t linear_mapping;
    mem_mapping_t mmio_mapping;
    rom_t bios_rom;
    svga_t svga;
    sdac_ramdac_t ramdac;

    uint8_t bank;           // bits 0-3 CR35, bits 4-5 CR51 bits 2-3, whole from CR6A
    uint8_t start_addr_ext; // display start bits 16-20
    int width;              // engine row pitch in pixels (CR50)
    int bpp_mode;           // CR50 bits 4-5: 0 8-bit, 1 16-bit, 3 32-bit
    int chip;
    uint16_t chip_id; // low byte CR30, high byte CR2E
    uint8_t pci_device_low;
    uint8_t pci_int_line;
    int packed_mmio;
    uint32_t linear_base, linear_size;
    uint8_t pci_regs[256];
    int pci_slot;
    uint32_t vram_mask;
    float (*getclock)(int clock, void *p);
    void *getclock_priv;

    // Drawing engine registers
    struct {
        uint8_t setup_md; // port 46E8h byte
        uint8_t ADVFUNC_CNTL;
        uint16_t CUR_Y, CUR_Y2;
        uint16_t CUR_X, CUR_X2;
        int16_t DESTY_AXSTP, DESTY_AXSTP2;
        uint16_t DESTX_DIASTP, DESTX_DIASTP2;
        int16_t ERR_TERM, ERR_TERM2;
        int16_t MAJ_AXIS_PCNT, MAJ_AXIS_PCNT2;
        uint16_t CMD;
        uint16_t SHORT_STROKE;
        uint32_t BKGD_COLOR, FRGD_COLOR;
        uint32_t WRT_MASK, RD_MASK;
        uint32_t COLOR_CMP;
        uint8_t BKGD_MIX, FRGD_MIX;
        uint16_t MULTIFUNC_CNTL;
        uint16_t MULTIFUNC[16];
        uint8_t PIX_TRANS[4];

        // Working state
        int cx, cy;
        int sx, sy;
        int dx, dy;
        uint32_t src_addr, dest_addr;
        int pattern_origin;
        int poly_cy, poly_cy2;
        int32_t poly_x1, poly_x2;
        int32_t poly_dx1, poly_dx2;
        int edge1_dirty, edge2_dirty;
        int poly_x;
        uint32_t half_pixel;
        int half_pixel_valid;
        int poly_started; // a CPU-fed polygon fill's current line has begun
        int poly_px;      // its current x on that line
    } accel;

    fifo_entry_t fifo_ring[ACCEL_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read_pos, fifo_write_pos;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *fifo_wake_event;
    thread_event_t *fifo_not_full_event;
    std::atomic<int> fifo_busy;
    std::atomic<uint64_t> fifo_busy_time;
    uint64_t last_status_time;
    int fifo_no_worker; // the worker could not be started: the engine runs on the caller
    std::atomic<int> fifo_stop;

    uint8_t subsys_cntl;
    uint8_t subsys_stat;
    uint32_t cursor_fg, cursor_bg;
    int cursor_colour_pos;
    std::atomic<int> engine_touched;
    // Set by the worker when it has drained the ring; the emulation thread folds it into
    // subsys_stat bit 3 (and the interrupt) at its next status access or vertical blank.
    std::atomic<int> idle_pending;
};
static_assert(std::is_standard_layout_v<s3_t>); // saved raw, keep lists by offset

// The registers reached through MULTIFUNC_CNTL.
enum : int {
    S3_MIN_AXIS_PCNT = 0,
    S3_SCISSORS_T = 1,
    S3_SCISSORS_L = 2,
    S3_SCISSORS_B = 3,
    S3_SCISSORS_R = 4,
    S3_PIX_CNTL = 0xA,
    S3_MULT_MISC2 = 0xD,
    S3_MULT_MISC = 0xE,
    S3_READ_SEL = 0xF,
};

extern const device_t s3_bahamas64_device;
extern const device_t s3_9fx_device;
extern const device_t s3_phoenix_trio32_device;
extern const device_t s3_phoenix_trio64_device;

void *s3_init(const device_t *info, const char *bios_fn, int chip);
void *s3_bahamas64_init(const device_t *info);
void *s3_9fx_init(const device_t *info);
void *s3_phoenix_trio32_init(const device_t *info);
void *s3_phoenix_trio64_init(const device_t *info);
int s3_bahamas64_available();
int s3_9fx_available();
int s3_phoenix_trio32_available();
int s3_phoenix_trio64_available();
void s3_close(void *p);
void s3_speed_changed(void *p);
void s3_force_redraw(void *p);
void s3_add_status_info(char *s, int max_len, void *p);

void s3_out(uint16_t port, uint8_t val, void *p);
uint8_t s3_in(uint16_t port, void *p);
void s3_io_set(s3_t *s3);
void s3_io_remove(s3_t *s3);
void s3_recalctimings(svga_t *svga);
void s3_hwcursor_draw(svga_t *svga, int displine);
void s3_vblank_start(svga_t *svga);
uint8_t s3_pci_read(int func, int addr, void *p);
void s3_pci_write(int func, int addr, uint8_t val, void *p);
void s3_updatemapping(s3_t *s3);
float s3_trio64_getclock(int clock, void *p);
// Raises or lowers the PCI interrupt from subsys_stat & subsys_cntl & 0Fh.
void s3_update_irqs(s3_t *s3);
// Emulation thread: takes the worker's drained mark into subsys_stat bit 3 and the interrupt.
void s3_sync_idle(s3_t *s3);

// Save state (s3_state itself is declared in video/video.h).
void s3_state(void *p, ss_dev_t *d);
void s3_state_idle(void *p);
void s3_state_loaded(void *p);

// Drawing engine (vid_s3_accel.cpp). The queueing handlers run on the emulation thread, the
// *_fifo functions and s3_accel_start on the worker.
void s3_accel_out(uint16_t port, uint8_t val, void *p);
void s3_accel_out_w(uint16_t port, uint16_t val, void *p);
void s3_accel_out_l(uint16_t port, uint32_t val, void *p);
uint8_t s3_accel_in(uint16_t port, void *p);
void s3_accel_write(uint32_t addr, uint8_t val, void *p);
void s3_accel_write_w(uint32_t addr, uint16_t val, void *p);
void s3_accel_write_l(uint32_t addr, uint32_t val, void *p);
uint8_t s3_accel_read(uint32_t addr, void *p);
void s3_accel_write_fifo(s3_t *s3, uint32_t addr, uint8_t val);
void s3_accel_out_fifo(s3_t *s3, uint16_t port, uint8_t val);
void s3_accel_start(int count, int cpu_input, uint32_t mix_dat, uint32_t cpu_dat, s3_t *s3);
// Executes one FIFO entry (the worker's dispatch).
void s3_fifo_dispatch(s3_t *s3, const fifo_entry_t &e);
// The worker: drains the ring, then sets the engine-idle status bit and the interrupt.
void fifo_thread(s3_t *s3);
// Blocks until every queued engine write has been executed.
void s3_wait_fifo_idle(s3_t *s3);
// Starts the worker when it is parked (after a save state); false when none runs.
bool s3_fifo_resume(s3_t *s3);
