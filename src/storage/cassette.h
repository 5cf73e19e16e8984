#pragma once
// The cassette port.

struct ss_dev_t;
void cassette_state(void *p, ss_dev_t *d);
