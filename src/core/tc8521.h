// Toshiba TC8521 clock chip of the T1000 and T1200 at ports 2C0h-2CFh.
#pragma once

#include <cstdint>

#include "core/timer.h"

extern timer_entry_t nvr_onesec_timer;
extern int nvr_onesec_cnt;

void nvr_tc8521_init();
uint8_t read_tc8521(uint16_t port, void *p);
void write_tc8521(uint16_t port, uint8_t val, void *p);
void tc8521_onesec(void *p);
void tc8521_tick();
// The board's clock file (64 bytes), named by the board.
void tc8521_loadnvr(const char *file);
void tc8521_savenvr(const char *file);
void tc8521_internal_sync(uint8_t *regs);
void tc8521_internal_set_nvrram(uint8_t *regs);
