#pragma once
// The Amstrad PC1512, PC1640, PC2086, PC3086, PPC512/640 and Sinclair PC200 boards: system
// ports, BIOS language option and the Amstrad mouse.
#include <cstdint>

#include "core/device.h"

extern uint8_t amstrad_language; // BIOS language code (port 379h bits 0-2)
extern uint8_t amstrad_dead;     // latch of port DEADh
extern uint8_t mousex, mousey;   // Amstrad mouse counters (ports 78h and 7Ah)
// PC1640: which address lines the last byte read had set (0: bit 7, 2: bit 14, else 1).
extern int amstrad_latch;

// The models whose system ports differ (model_t::board); the PC2086 and PC3086 are 0.
enum { AMS_BOARD_PC1512 = 1, AMS_BOARD_PC200 = 2 /* and the PPC512/640 */, AMS_BOARD_PC1640 = 3 };

void ams_init();
void amstrad_init();
uint8_t amstrad_read(uint16_t port, void *p);
void amstrad_write(uint16_t port, uint8_t val, void *p);
uint8_t amstrad_mouse_read(uint16_t port, void *p);
void amstrad_mouse_write(uint16_t port, uint8_t val, void *p);

// Machine devices carrying the "language" option.
void *ams1512_init(const device_t *info);
extern const device_t ams1512_device;
extern const device_t ams2086_device;
extern const device_t ams3086_device;

// The Amstrad mouse type: counters in ports 78h/7Ah, buttons as key codes.
void *mouse_amstrad_init();
void mouse_amstrad_close(void *p);
uint8_t mouse_amstrad_poll(int x, int y, int z, int b, void *p);
