#pragma once
// The Schneider EuroPC board and its JIM register block (ports 250h-25Fh).
#include <cstdint>

extern uint8_t europcdat[16];  // last values written to 250h-25Fh
extern uint8_t europc_rtc[16]; // clock and configuration memory, two BCD nibbles a byte

void europc_init();
void jim_init();
uint8_t readjim(uint16_t port, void *p);
void writejim(uint16_t port, uint8_t val, void *p);
