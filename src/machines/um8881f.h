#pragma once
// UMC UM8881F host bridge (PCI card 16) and UM8886F ISA bridge (card 18): registers only.
#include <cstdint>

extern uint8_t card_16[256];
extern uint8_t card_18[256];

void um8881f_init();
uint8_t um8881f_read(int func, int addr, void *priv);
void um8881f_write(int func, int addr, uint8_t val, void *priv);
uint8_t um8886f_read(int func, int addr, void *priv);
void um8886f_write(int func, int addr, uint8_t val, void *priv);
