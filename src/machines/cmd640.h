#pragma once
// CMD640B PCI IDE controller: both legacy channels switched together by the command register.
#include <cstdint>

extern uint8_t card_cmd640[256];

void cmd640b_init(int card);
uint8_t cmd640_read(int func, int addr, void *priv);
void cmd640_write(int func, int addr, uint8_t val, void *priv);
