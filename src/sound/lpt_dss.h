#pragma once
// The Disney Sound Source: a 16-byte FIFO on the parallel port played at 7 kHz.
#include <cstdint>

#include "core/lpt.h"

extern const lpt_device_t dss_device;

void *dss_init(const device_t *info);
void dss_close(void *p);
void dss_write_data(uint8_t val, void *p);
void dss_write_ctrl(uint8_t val, void *p);
uint8_t dss_read_status(void *p);
void dss_get_buffer(int32_t *buffer, int len, void *p);
