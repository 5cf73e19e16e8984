#pragma once
// Compaq CGA: a CGA that also shows text in 14-line cells from the MDA character set, with
// MDA attributes on request (mode register bit 7).
#include <cstdint>

#include "core/device.h"
#include "video/vid_cga.h"

extern const device_t compaq_cga_device;

void *compaq_cga_init(const device_t *info);
void compaq_cga_close(void *p);
void compaq_cga_speed_changed(void *p);
void compaq_cga_recalctimings(cga_t *cga);
void compaq_cga_poll(void *p);
