#pragma once
// The cassette port.

struct ss_dev_t;
void cassette_state(void *p, ss_dev_t *d);

// Motor relay and data input of the cassette port (the keyboard interfaces' port bits).
void cassette_set_motor(int on);
int cassette_input();
