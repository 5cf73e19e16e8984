#pragma once
// Trident TGUI9400CXi (also built into the Elonex PC-425X) and TGUI9440: the VGA core with
// Trident's old and new mode registers, three banking schemes, a linear aperture, extended
// CRTC registers, clocks, the TKD8001 RAMDAC (9400CXi) or the 9440's own DAC register, the
// 9400CXi's colour-expansion and block write modes, the 9440's cursor and PCI space, and the
// graphics engine (GER) that a worker thread runs from a queue of register and CPU data writes.
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/thread.h"
#include "video/vid_accel_fifo.h"
#include "video/vid_svga.h"
#include "video/vid_tkd8001_ramdac.h"

constexpr int TGUI_FIFO_SIZE = 65536;
constexpr uint32_t TGUI_FIFO_MASK = TGUI_FIFO_SIZE - 1;
enum : uint32_t {
    TGUI_FIFO_NONE = 0,
    TGUI_FIFO_GER_REG = 1,  // GER register byte (address BFF00h-BFFFFh)
    TGUI_FIFO_CPU_BYTE = 4, // CPU data for the GER through the linear aperture
    TGUI_FIFO_CPU_WORD = 5,
    TGUI_FIFO_CPU_DWORD = 6,
};

enum { TGUI_9400CXI = 0, TGUI_9440 = 1 };

struct tgui_t {
    mem_mapping_t linear_mapping;
    mem_mapping_t accel_mapping; // BC000h-BFFFFh, the GER registers at BFF00h-BFFFFh
    rom_t bios_rom;
    svga_t svga;
    tkd8001_ramdac_t ramdac;
    int type;

    // GER registers
    uint16_t ger_src_x, ger_src_y, ger_dst_x, ger_dst_y, ger_size_x, ger_size_y;
    uint16_t ger_fg, ger_bg;
    uint8_t ger_rop;
    uint16_t ger_flags;
    uint8_t ger_pattern[128];
    int ger_command;
    int ger_offset;
    int ger_format;
    // GER state
    int ger_pos_x, ger_pos_y;
    int ger_src_cur, ger_dst_cur, ger_src_row, ger_dst_row;
    int ger_pat_x, ger_pat_y;
    int ger_rop_uses_src;
    int ger_pitch;
    int ger_16bpp;
    uint16_t ger_pattern_table[64];
    int ger_cpu_running; // a command with a CPU source takes data

    uint8_t ext_gc[16];
    uint8_t ext_latch[16];
    uint8_t bank_3d8, bank_3d9;
    int old_mode;
    uint8_t old_seq_0e, old_seq_0d, new_seq_0d;
    uint32_t linear_base, linear_size;
    int dac_count;
    uint8_t dac_command;
    int clock_n, clock_m, clock_k;
    uint32_t vram_size;

    fifo_entry_t fifo[TGUI_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read, fifo_write;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *wake_event;
    thread_event_t *not_full_event;
    std::atomic<int> busy;
    std::atomic<uint64_t> busy_time;
    uint64_t status_time;
    std::atomic<int> stop; // close: the worker returns at its next wake-up
    std::atomic<int> cpu_data_wait;
};

extern const device_t tgui9400cxi_device;
extern const device_t tgui9400cxi_elx_device;
extern const device_t tgui9440_device;
extern const device_config_t tgui9440_config[];

void *tgui_init(const device_t *info, const char *rom_file, int type, uint32_t memory);
void *tgui9400cxi_init(const device_t *info);
void *tgui9400cxi_elx_init(const device_t *info);
void *tgui9440_init(const device_t *info);
int tgui9400cxi_available();
int tgui9440_available();
void tgui_close(void *p);
void tgui_speed_changed(void *p);
void tgui_force_redraw(void *p);
void tgui_add_status_info(char *s, int max_len, void *p);

void tgui_out(uint16_t addr, uint8_t val, void *p);
uint8_t tgui_in(uint16_t addr, void *p);
void tgui_recalcmapping(tgui_t *tgui);
void tgui_recalctimings(svga_t *svga);
void tgui_hwcursor_draw(svga_t *svga, int displine);

// The 9400CXi's extended memory modes: linear addresses, and the banked window.
uint8_t tgui_ext_linear_read(uint32_t addr, void *p);
void tgui_ext_linear_write(uint32_t addr, uint8_t val, void *p);
void tgui_ext_linear_writew(uint32_t addr, uint16_t val, void *p);
void tgui_ext_linear_writel(uint32_t addr, uint32_t val, void *p);
uint8_t tgui_ext_read(uint32_t addr, void *p);
void tgui_ext_write(uint32_t addr, uint8_t val, void *p);
void tgui_ext_writew(uint32_t addr, uint16_t val, void *p);
void tgui_ext_writel(uint32_t addr, uint32_t val, void *p);

uint8_t tgui_pci_read(int func, int addr, void *p);
void tgui_pci_write(int func, int addr, uint8_t val, void *p);

// GER registers (private pointer: the card) and the linear aperture's writes, which carry CPU
// data for the GER while it waits for it (private pointer: the VGA core).
uint8_t tgui_accel_read(uint32_t addr, void *p);
uint16_t tgui_accel_read_w(uint32_t addr, void *p);
uint32_t tgui_accel_read_l(uint32_t addr, void *p);
void tgui_accel_write(uint32_t addr, uint8_t val, void *p);
void tgui_accel_write_w(uint32_t addr, uint16_t val, void *p);
void tgui_accel_write_l(uint32_t addr, uint32_t val, void *p);
void tgui_accel_write_fb_b(uint32_t addr, uint8_t val, void *p);
void tgui_accel_write_fb_w(uint32_t addr, uint16_t val, void *p);
void tgui_accel_write_fb_l(uint32_t addr, uint32_t val, void *p);

// The worker: drains the queue into the GER.
void fifo_thread(tgui_t *tgui);

// GER, run by the worker: a register byte (offset 24h starts the command) and a run of
// CPU data of count bits, left-aligned in cpu_dat (first byte in bits 24-31).
void tgui_accel_write_reg(tgui_t *tgui, uint32_t offset, uint8_t val);
void tgui_accel_command(tgui_t *tgui, int count, uint32_t cpu_dat, bool start);
