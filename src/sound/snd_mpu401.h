#pragma once
// MPU-401 in UART mode, shared by several cards: a data port (base) and a status/command port
// (base + 1). Bytes written in UART mode go to the installed MIDI output; MIDI input from the
// frontend reaches every registered UART in UART mode through a 255-byte receive ring.
#include <cstdint>

struct mpu401_uart_t {
    uint8_t status;  // bit 7: nothing to read; bit 6: busy
    uint8_t data;    // what the next data-port read returns
    int uart_mode;   // 1 after command 3Fh, 0 after init and command FFh
    uint16_t addr;   // data port; status and command at addr + 1
    int irq;         // raised when a byte becomes readable; -1 for none
    int flag;        // 1: Aztech variant, 0: Sound Blaster 16 / AWE32
    uint8_t rx_buffer[256];
    int rx_write, rx_read; // empty when equal, full at 255 bytes
};

#define MPU401_UARTS_MAX 4

// The UARTs that receive MIDI input (a fifth one works on its ports but gets no input).
extern mpu401_uart_t *mpu401_uarts[MPU401_UARTS_MAX];
extern int mpu401_uart_count;

// Status 80h, outside UART mode, empty ring; registers the UART and installs its two ports.
void mpu401_uart_init(mpu401_uart_t *uart, uint16_t addr, int irq, int flag);
// Moves the ports (no ports when the low 16 bits of addr are 0).
void mpu401_uart_update_addr(mpu401_uart_t *uart, int addr);
void mpu401_uart_update_irq(mpu401_uart_t *uart, int irq);

uint8_t mpu401_uart_read(uint16_t port, void *p);
void mpu401_uart_write(uint16_t port, uint8_t val, void *p);

// One MIDI input byte to every registered MPU-401 in UART mode.
void mpu401_uart_receive(uint8_t val);
// Where bytes written in UART mode go, installed by the frontend; null (the default) drops them.
void mpu401_set_midi_out(void (*write)(uint8_t val));
// Forgets every registered MPU-401 (the cards are about to go).
void mpu401_uart_forget_all();
