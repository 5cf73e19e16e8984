// Motorola MC146818 CMOS clock at ports 70h-71h, the CMOS files and the PS/2 secondary NVRAM.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/device.h"
#include "core/timer.h"

// The MC146818 device instance.
struct nvr_t {
    timer_entry_t rtc_timer;         // periodic interrupt
    timer_entry_t onesec_timer;      // 10 ms tick
    timer_entry_t update_end_timer;  // end of the update cycle
    int onesec_cnt;                  // 10 ms ticks since the last second
};

// The CMOS: time registers 0-9, registers A-D at 0Ah-0Dh, setup RAM from 0Eh.
extern uint8_t nvrram[128];
extern int nvraddr;            // index latched by port 70h
extern int nvrmask;            // index mask, 3Fh or 7Fh by board
extern int nvr_update_status;  // 80h while an update cycle runs
extern int nvr_not_own;        // the machine's own file did not open
extern int nvr_dosave;         // the guest changed the CMOS since the last save

// Register bits.
constexpr uint8_t NVR_REGA_UIP = 0x80;
constexpr uint8_t NVR_REGB_SET = 0x80;
constexpr uint8_t NVR_REGB_PIE = 0x40;
constexpr uint8_t NVR_REGB_AIE = 0x20;
constexpr uint8_t NVR_REGB_UIE = 0x10;
constexpr uint8_t NVR_REGB_DM = 0x04;
constexpr uint8_t NVR_REGB_2412 = 0x02;
constexpr uint8_t NVR_REGC_IRQF = 0x80;
constexpr uint8_t NVR_REGC_PF = 0x40;
constexpr uint8_t NVR_REGC_AF = 0x20;
constexpr uint8_t NVR_REGC_UF = 0x10;
constexpr uint8_t NVR_REGD_VRT = 0x80;

// Opens nvr_path + config_name + "." + name; a read falls back to nvr_default_path + name
// (setting nvr_not_own).
FILE *nvrfopen(const char *name, const char *mode);
// The same lookup for reading a file that must hold exactly size bytes: a file of another
// size is logged and treated as missing (own file, then the default). Null when none fits.
FILE *nvrfopen_sized(const char *name, long size);

// The board's non-volatile files, handed over by the machine build from its record.
struct nvr_layout_t {
    const char *file;     // the CMOS file ("at.nvr"), or null when the board keeps none
    int mask_7f;          // 1: the index register decodes 7 bits
    const char *ps2_file; // the PS/2 secondary NVRAM file, or null
    void (*load)();       // a board whose settings live elsewhere loads and saves them itself
    void (*save)();
};
extern const nvr_layout_t *nvr_layout;
void nvr_set_layout(const nvr_layout_t *layout); // null: the board keeps no files

// Loads the files of the layout in force (its load handler when it has one) and keeps that
// layout: savenvr writes to it, whatever layout was set since.
void loadnvr();
void savenvr();

void *nvr_init(const device_t *info);
void nvr_close(void *p);
void nvr_speed_changed(void *p);
uint8_t readnvr(uint16_t port, void *p);
void writenvr(uint16_t port, uint8_t val, void *p);

extern const device_t nvr_device;

// Save state of an nvr_device instance: its record, timers kept (the TMR section holds them).
struct ss_dev_t;
void nvr_state(void *p, ss_dev_t *d);

// PS/2 Models 70 and 80 secondary NVRAM at ports 74h-76h.
struct ps2_nvr_t {
    int addr;  // 13 bits used
    uint8_t data[8192];
};

void *ps2_nvr_init(const device_t *info);
void ps2_nvr_close(void *p);
uint8_t ps2_nvr_read(uint16_t port, void *p);
void ps2_nvr_write(uint16_t port, uint8_t val, void *p);

extern const device_t ps2_nvr_device;
