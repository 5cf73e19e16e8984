#pragma once
// The two 8250/16450/16550 UARTs, COM1 (serial1) and COM2 (serial2).
#include <cstdint>

#include "core/timer.h"

// Pending interrupt sources in serial_t::int_status.
enum : uint8_t {
    SERIAL_INT_LSR = 1,
    SERIAL_INT_RECEIVE = 2,
    SERIAL_INT_THRE = 4,
    SERIAL_INT_MODEM = 8,
    SERIAL_INT_TIMEOUT = 0x10, // 16550 FIFO: bytes below the trigger level, no traffic for 4 characters
};

// Saved raw, with rcr_callback, rcr_callback_p and timer kept from the running machine.
struct serial_t {
    uint8_t lsr;  // bit 0 data ready, 1-4 errors, 5 THR empty, 6 transmitter empty
    uint8_t thr;
    uint8_t mctrl; // bit 0 DTR, 1 RTS, 2 OUT1, 3 OUT2, 4 loopback
    uint8_t iir;   // 1 none, 6 line status, 4 received data, 2 THR empty, 0 modem status
    uint8_t ier;
    uint8_t lcr;   // bit 7 divisor latch access
    uint8_t modem_status;
    uint8_t dlab1, dlab2;
    uint8_t dat;   // last byte taken from the ring
    uint8_t int_status; // SERIAL_INT_*
    uint8_t scratch;
    uint8_t fifo_ctrl; // FCR as written: bit 0 FIFOs on, 3 DMA mode, 6-7 receive trigger level
    int irq;
    uint16_t addr;
    void (*rcr_callback)(serial_t *serial, void *p); // the guest raised RTS
    void *rcr_callback_p;
    uint8_t fifo[256]; // receive ring: the 16550's FIFO, or bytes queued for a FIFO-less UART
    int fifo_read, fifo_write;
    int has_fifo;
    timer_entry_t timer; // paces queued bytes without FIFO; the character timeout with it
};

extern serial_t serial1, serial2;

void serial1_init(int base, int irq, int has_fifo);
void serial2_init(int base, int irq, int has_fifo);
void serial1_set(int base, int irq);
void serial2_set(int base, int irq);
void serial1_remove();
void serial2_remove();
void serial1_set_has_fifo(int has_fifo);
void serial2_set_has_fifo(int has_fifo);
void serial_reset();
// The board's wiring of the interrupt: 1 (the default each serial1_init or serial2_init sets
// back) when OUT2 gates the IRQ line, 0 when the line follows the UART alone (the PCjr).
void serial_set_out2_gate(int gates);

// A device delivers one received byte.
void serial_write_fifo(serial_t *serial, uint8_t val);
uint8_t serial_read_fifo(serial_t *serial);
void serial_update_ints(serial_t *serial);

uint8_t serial_read(uint16_t port, void *p);
void serial_write(uint16_t port, uint8_t val, void *p);
void serial_receive_callback(void *p);
