#pragma once
// Intel 430LX, 430FX, 430HX, 430VX, 440FX and 440BX host bridges: PCI card 0, function 0,
// with PAM shadowing of C0000h-FFFFFh and SMRAM at A0000h-BFFFFh.
#include <cstdint>

// Configuration spaces of function 0 (saved whole).
extern uint8_t card_i430lx[256];
extern uint8_t card_i430fx[256];
extern uint8_t card_i430hx[256];
extern uint8_t card_i430vx[256];
extern uint8_t card_i440fx[256];
extern uint8_t card_i440bx[256];

// 430LX reset control register (port CF9h).
extern uint8_t trc;

// PAM attribute bits (bit 0 read enable, bit 1 write enable) to shadow state.
extern const int intel_pam_states[4];

void i430lx_init();
void i430fx_init();
void i430hx_init();
void i430vx_init();
void i440fx_init();
void i440bx_init();

// North-bridge resets that the south bridge calls on a hard reset through CF9h.
void i430fx_reset();
void i430hx_reset();
void i430vx_reset();
void i440fx_reset();
void i440bx_reset();

uint8_t i430lx_read(int func, int addr, void *priv);
uint8_t i430fx_read(int func, int addr, void *priv);
uint8_t i430hx_read(int func, int addr, void *priv);
uint8_t i430vx_read(int func, int addr, void *priv);
uint8_t i440fx_read(int func, int addr, void *priv);
uint8_t i440bx_read(int func, int addr, void *priv);
void i430lx_write(int func, int addr, uint8_t val, void *priv);
void i430fx_write(int func, int addr, uint8_t val, void *priv);
void i430hx_write(int func, int addr, uint8_t val, void *priv);
void i430vx_write(int func, int addr, uint8_t val, void *priv);
void i440fx_write(int func, int addr, uint8_t val, void *priv);
void i440bx_write(int func, int addr, uint8_t val, void *priv);

// SMM entry and exit hooks.
void i430lx_smram_enable();
void i430lx_smram_disable();
void i430fx_smram_enable();
void i430fx_smram_disable();
void i430hx_smram_enable();
void i430hx_smram_disable();
void i430vx_smram_enable();
void i430vx_smram_disable();
void i440fx_smram_enable();
void i440fx_smram_disable();
void i440bx_smram_enable();
void i440bx_smram_disable();

uint8_t i430lx_trc_read(uint16_t port, void *p);
void i430lx_trc_write(uint16_t port, uint8_t val, void *p);

struct device_t;
// The bridges' devices: each saves its configuration space; the bridge's init adds it.
extern const device_t i430lx_device, i430fx_device, i430hx_device, i430vx_device, i440fx_device,
    i440bx_device;

// Save state: the 256-byte configuration array.
uint8_t *i430fx_state();
uint8_t *i430hx_state();
uint8_t *i430vx_state();
uint8_t *i430lx_state();
uint8_t *i440fx_state();
uint8_t *i440bx_state();
