#pragma once
// Chips and Technologies F82C710 UPC: serial and parallel port, floppy and IDE enables and a
// PS/2 mouse port, configured after an entry sequence on 2FAh/3FAh.
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"

struct upc_t {
    int step;
    int config_mode;
    uint8_t check;
    uint16_t config_index_port, config_data_port;
    uint8_t index;
    uint8_t cr[15];
    int serial_irq, parallel_irq, mouse_irq;
    uint16_t mouse_data_port, mouse_status_port;
    uint8_t mouse_status, mouse_data;
    void (*mouse_write)(uint8_t val, void *p);
    void *mouse_instance;
    timer_entry_t mouse_timer;
};
extern upc_t upc;

extern const device_t f82c710_upc_device;

void *upc_init(const device_t *info);
// The board's wiring of the mouse interrupt, taken by the next upc_init (IRQ 12 unless the
// board build says otherwise before the UPC starts).
void upc_set_mouse_irq(int irq);
// True while the UPC runs: its mouse interface is then the board's PS/2 mouse port.
bool upc_running();
void upc_set_mouse(void (*mouse_write)(uint8_t val, void *p), void *p);
void upc_mouse_enable();
void upc_mouse_disable();
void upc_mouse_poll(void *p);
void upc_config_write(uint16_t port, uint8_t val, void *p);
uint8_t upc_config_read(uint16_t port, void *p);
