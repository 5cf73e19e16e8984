#pragma once
// Tseng Labs ET4000/W32p: the VGA core with ET4000 extended CRTC and bank registers, a linear
// aperture, the memory-mapped (MMU) aperture with three windows and the accelerator's registers,
// a 64 x 64 hardware cursor, the STG RAMDAC and ICD2061 clock, PCI configuration space, and the
// accelerator (ACL) that a worker thread runs from a queue of register and CPU data writes.
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/thread.h"
#include "video/vid_accel_fifo.h" // fifo_entry_t
#include "video/vid_icd2061.h"
#include "video/vid_stg_ramdac.h"
#include "video/vid_svga.h"

constexpr int ET4000W32P_FIFO_SIZE = 65536;
constexpr uint32_t ET4000W32P_FIFO_MASK = ET4000W32P_FIFO_SIZE - 1;
enum : uint32_t {
    ET4000W32P_FIFO_NONE = 0,
    ET4000W32P_FIFO_ACL_REG = 1, // accelerator register byte (offset 7F80h-7FAFh)
    ET4000W32P_FIFO_CPU_DATA = 2, // CPU data byte for the running operation
};

// The accelerator's register file, queued or internal (48 bytes, MMU offsets in comments).
struct et4000w32p_acl_regs_t {
    uint32_t pattern_addr; // 7F80h
    uint32_t source_addr;  // 7F84h
    uint32_t dest_addr;    // 7FA0h, its top byte starts the operation
    uint32_t mix_addr;     // 7FA4h, a bit address
    uint16_t pattern_off;  // 7F88h
    uint16_t source_off;   // 7F8Ah
    uint16_t dest_off;     // 7F8Ch
    uint16_t mix_off;      // 7FA8h
    uint8_t pixel_depth;   // 7F8Eh
    uint8_t xy_dir;        // 7F8Fh
    uint8_t pattern_wrap;  // 7F90h
    uint8_t source_wrap;   // 7F92h
    uint16_t count_x;      // 7F98h
    uint16_t count_y;      // 7F9Ah
    uint8_t routing;       // 7F9Ch
    uint8_t reload;        // 7F9Dh
    uint8_t rop_fg;        // 7F9Fh
    uint8_t rop_bg;        // 7F9Eh
    uint16_t pos_x, pos_y; // running byte and line counters (internal set)
    uint16_t error_term;   // 7FAAh
    uint16_t delta_minor;  // 7FACh
    uint16_t delta_major;  // 7FAEh
    uint8_t spare[2];
};
static_assert(sizeof(et4000w32p_acl_regs_t) == 48);

struct et4000w32p_t {
    mem_mapping_t linear_mapping;
    mem_mapping_t mmu_mapping;
    rom_t bios_rom;
    svga_t svga;
    stg_ramdac_t ramdac;
    icd2061_t icd2061;

    int ext_index;
    uint8_t ext_regs[256]; // 217Ah/217Bh
    uint32_t linear_base;
    uint8_t bank_high;   // 3CBh
    uint8_t bank_select; // 3CDh
    uint8_t pci_regs[256];
    int two_mb;

    // Accelerator
    et4000w32p_acl_regs_t queued, internal;
    uint32_t pattern_cur, source_cur, dest_cur, mix_cur;
    uint32_t pattern_back, source_back, dest_back, mix_back;
    int pattern_x, source_x;
    int pattern_x_start, source_x_start;
    int pattern_y, source_y;
    int max_x_2; // the width of x wrap code 2: 3 with three bytes per pixel, else 4
    std::atomic<uint8_t> acl_status; // bit 2 running, bit 3 waiting for the CPU
    uint64_t cpu_dat;
    int cpu_dat_pos;
    int pixel_byte;

    uint32_t mmu_base[3];
    uint8_t mmu_ctrl;

    fifo_entry_t fifo[ET4000W32P_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read, fifo_write;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *wake_event;
    thread_event_t *not_full_event;
    std::atomic<int> busy;
    std::atomic<uint64_t> busy_time;
    uint64_t status_time;
    std::atomic<int> stop; // close: the worker returns at its next wake-up

    int pci_card;
};

extern const device_t et4000w32p_device;
extern const device_config_t et4000w32p_config[];

// Wrap codes of the pattern and source blocks: x masks, x widths and row counts.
extern const uint32_t et4000w32_wrap_x[8];
extern const int et4000w32_max_x[8];
extern const int et4000w32_wrap_y[8];

void *et4000w32p_init(const device_t *info);
void et4000w32p_close(void *p);
int et4000w32p_available();
void et4000w32p_speed_changed(void *p);
void et4000w32p_force_redraw(void *p);
void et4000w32p_add_status_info(char *s, int max_len, void *p);

void et4000w32p_out(uint16_t addr, uint8_t val, void *p);
uint8_t et4000w32p_in(uint16_t addr, void *p);
void et4000w32p_io_set(et4000w32p_t *et4000);
void et4000w32p_io_remove(et4000w32p_t *et4000);
void et4000w32p_recalcmapping(et4000w32p_t *et4000);
void et4000w32p_recalctimings(svga_t *svga);
void et4000w32p_hwcursor_draw(svga_t *svga, int displine);

uint8_t et4000w32p_pci_read(int func, int addr, void *p);
void et4000w32p_pci_write(int func, int addr, uint8_t val, void *p);

uint8_t et4000w32p_mmu_read(uint32_t addr, void *p);
void et4000w32p_mmu_write(uint32_t addr, uint8_t val, void *p);

// The worker: drains the queue into the accelerator.
void fifo_thread(et4000w32p_t *et4000);

// Accelerator, run by the worker: a queued register byte (a write
// of 7FA3h starts the operation), a CPU data byte, and the CPU read-back register.
void et4000w32p_acl_write(et4000w32p_t *et4000, uint32_t offset, uint8_t val);
uint8_t et4000w32p_acl_read(et4000w32p_t *et4000, uint32_t offset);
void et4000w32p_acl_cpu_data(et4000w32p_t *et4000, uint8_t val);
uint8_t et4000w32p_acl_readback(et4000w32p_t *et4000);
void et4000w32p_blit(et4000w32p_t *et4000, int count, uint32_t mix, uint32_t sdat, int cpu_input);
