#pragma once
// The floppy disc controller.
#include <cstddef>

void fdc_init();
void fdc_reset();

struct ss_keep_t;
void *fdc_state(size_t *size, ss_keep_t **keep);
