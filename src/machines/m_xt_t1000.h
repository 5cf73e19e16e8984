#pragma once
// The Toshiba T1000 and T1200 boards: system control ports E0h-EFh, EMS board, the T1000's
// CONFIG.SYS memory and ROM drive, the T1200's state memory.
#include <cstdint>

#include "core/mem.h"

struct t1000_t {
    uint8_t *rom;           // 512 KB ROM drive image (T1000), null when the file is missing
    uint8_t rom_ctl;        // port C8h
    uint32_t rom_offset;    // ROM drive bank shown at A0000h
    mem_mapping_t rom_mapping;
    uint8_t sys_ctl[16];    // ports E0h-EFh; sys_ctl[14] selects what EFh reaches
    uint8_t syskey;         // system-key state read at E1h
    uint8_t turbo;          // last turbo bit applied (T1200)
    uint8_t nvram_latch;    // port C0h
    uint32_t nvram_addr;    // CONFIG.SYS memory pointer
    uint8_t nvram_ctl;      // port C3h
    uint8_t ems_page[4];
    mem_mapping_t ems_mapping[4];
    uint32_t ems_addr[4];   // RAM offset shown by each window
    uint8_t ems_port_sel;   // 7 = no EMS ports
    uint16_t ems_port_base; // 0 when none installed
    uint8_t is_640k;
    int ems_start;          // first 64 KB unit of the EMS memory
    int ems_pages;          // 16 KB EMS pages available
};

extern t1000_t t1000;
extern uint8_t t1000_nvram[160];
extern uint8_t t1200_nvram[2048];

void xt_t1000_init();
void xt_t1200_init();

// Keyboard Fn/system key state: ((syskey AND NOT clear) OR set) XOR toggle.
void t1000_syskey(uint8_t andmask, uint8_t ormask, uint8_t xormask);

// The board memories, loaded and saved with the CMOS image.
void t1000_configsys_loadnvr();
void t1200_state_loadnvr();
void t1000_emsboard_loadnvr();
void t1000_configsys_savenvr();
void t1200_state_savenvr();
void t1000_emsboard_savenvr();
// The boards' non-volatile files as a whole: the clock chip, then the board memories.
void t1000_nvr_load();
void t1000_nvr_save();
void t1200_nvr_load();
void t1200_nvr_save();

uint8_t read_t1000_nvram(uint16_t port, void *p);
void write_t1000_nvram(uint16_t port, uint8_t val, void *p);
uint8_t read_t1000_rom_ctl(uint16_t port, void *p);
void write_t1000_rom_ctl(uint16_t port, uint8_t val, void *p);
uint8_t read_t1000_ctl(uint16_t port, void *p);
void write_t1000_ctl(uint16_t port, uint8_t val, void *p);
