/*
 * Declares the interface between the port registers, the configuration's device list and the
 * device attached to LPT1.
 */
#pragma once
// The parallel ports LPT1 and LPT2 and the device plugged into LPT1.
#include <cstdint>

#include "core/device.h"

// The three callbacks may each be null, in which case a write is just latched and status reads 0.
// Each gets the instance that device.init returned.
struct lpt_device_t {
    device_t device;
    void (*write_data)(uint8_t val, void *p);
    void (*write_ctrl)(uint8_t val, void *p);
    uint8_t (*read_status)(void *p);
};

struct lpt_device_entry_t {
    char name[64];          // display name
    char internal_name[16]; // the configuration value of "lpt1_device"
    const lpt_device_t *device; // null for "None"
};

extern const lpt_device_t *lpt1_device;
extern void *lpt1_device_p;
extern char lpt1_device_name[16];
extern int lpt1_current;
extern uint8_t lpt1_dat, lpt1_ctrl, lpt2_dat, lpt2_ctrl;

void lpt_init();
void lpt1_init(uint16_t base);
void lpt2_init(uint16_t base);
void lpt1_remove();
void lpt2_remove();
void lpt2_remove_ams();
// Reads lpt1_device_name, which must be set before the call. A device already attached is closed
// first.
void lpt1_device_init();
void lpt1_device_close();

int lpt_device_get_from_internal_name(const char *s);
const char *lpt_device_get_name(int id);
const char *lpt_device_get_internal_name(int id);
int lpt_device_has_config(int id);
const lpt_device_t *lpt_get_device(int id);

uint8_t lpt1_read(uint16_t port, void *p);
void lpt1_write(uint16_t port, uint8_t val, void *p);
uint8_t lpt2_read(uint16_t port, void *p);
void lpt2_write(uint16_t port, uint8_t val, void *p);
