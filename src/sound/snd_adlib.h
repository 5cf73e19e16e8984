#pragma once
// AdLib.

struct ss_dev_t;
void adlib_state(void *p, ss_dev_t *d);
