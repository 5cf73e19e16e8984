#pragma once
// The cassette port of the IBM PC and PCjr: the motor relay (port 61h bit 3) and the tape
// signal (port 62h bit 4), played from a PZX tape while the motor runs.
#include <cstdint>

#include "core/device.h"
#include "storage/pzx.h"

#define CASSETTE_FN_MAX 256

struct cassette_t {
    uint8_t motor;       // motor on
    pzx_t pzx;           // the tape player
    int32_t last_cycles; // CPU cycle budget at the previous input read; -1 = restart counting
};

extern const device_t cassette_device;
extern cassette_t *st_cas;                 // the running instance, or null
extern char cassettefn[CASSETTE_FN_MAX];   // path of the loaded tape; empty when none

void *cassette_init(const device_t *info);
void cassette_close(void *p);

// Opens a PZX tape; anything else (or a malformed tape) is logged and left out.
void cassette_load(const char *path);
void cassette_eject();

struct ss_dev_t;
void cassette_state(void *p, ss_dev_t *d);

// Motor relay and data input of the cassette port (the keyboard interfaces' port bits).
// Without a cassette device the relay does nothing and the input reads 0.
void cassette_set_motor(int on);
int cassette_input();
