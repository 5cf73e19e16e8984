#pragma once
// Intel SIO PCI-to-ISA bridge of the 430LX boards: PCI interrupt steering and the APM ports.
#include <cstdint>

extern uint8_t card_sio[256];
extern uint8_t sio[2]; // APM control (B2h), APM status (B3h)

void sio_init(int card, int slot1, int slot2, int slot3, int slot4);
uint8_t sio_read(int func, int addr, void *priv);
void sio_write(int func, int addr, uint8_t val, void *priv);
uint8_t sio_apm_read(uint16_t port, void *p);
void sio_apm_write(uint16_t port, uint8_t val, void *p);
