#pragma once
// The LPT DAC and the Stereo LPT DAC: 8-bit DACs on the parallel port's data lines.
#include <cstdint>

#include "core/lpt.h"

extern const lpt_device_t lpt_dac_device;
extern const lpt_device_t lpt_dac_stereo_device;

void *dac_init(const device_t *info);
void *dac_stereo_init(const device_t *info);
void dac_close(void *p);
void dac_write_data(uint8_t val, void *p);
void dac_write_ctrl(uint8_t val, void *p);
uint8_t dac_read_status(void *p);
void dac_get_buffer(int32_t *buffer, int len, void *p);
