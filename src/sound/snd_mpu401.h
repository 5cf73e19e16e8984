#pragma once
// MPU-401 in UART mode, shared by several cards.
#include <cstdint>

// One MIDI input byte to every registered MPU-401 in UART mode.
void mpu401_uart_receive(uint8_t val);
// Forgets every registered MPU-401 (the cards are about to go).
void mpu401_uart_forget_all();
