#pragma once
// Winbond W83877F and W83877TF super I/O chips, configured through 3F0h-3F1h or 250h-252h
// after their key bytes.
#include <cstddef>
#include <cstdint>

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t w83877f_device;

struct w83877f_t {
    int config_mode;
    uint8_t last_key, prev_key;
    uint8_t key;
    int index;
    uint8_t regs[256];
    int chip; // 0 W83877F, 1 W83877TF
};
extern w83877f_t w83877tf_global;

void w83877f_init(uint16_t port, uint8_t key);
void w83877tf_init(uint16_t port, uint8_t key);
void w83877_common_init(int chip, uint16_t port, uint8_t key);
uint8_t w83877tf_read_3fx(uint16_t port, void *p);
void w83877tf_write_3fx(uint16_t port, uint8_t val, void *p);
uint8_t w83877tf_read_25x(uint16_t port, void *p);
void w83877tf_write_25x(uint16_t port, uint8_t val, void *p);
void *w83877tf_state(size_t *size);
void w83877tf_state_loaded();
