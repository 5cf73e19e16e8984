// What every execution loop shares at reset time: the flag lookup tables, the 16-bit
// addressing tables and the register dump.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cpu/cpu.h"

extern uint8_t znptable8[256];
extern uint16_t znptable16[65536];

// 16-bit effective address by r/m: *mod1add[0][rm] + *mod1add[1][rm] (+ displacement).
extern uint16_t *mod1add[2][8];
extern x86seg_t *mod1seg[8]; // default segment by r/m
extern int slowrm[8];        // the extra EA clock of BX+DI and BP+SI
extern int indump;
// Translation-cache entries created since the last once-per-second tick (register dump).
extern int readlnum, writelnum;

void makeznptable();
void makemod1table();
// CR0, caches, the upper flags and CS:IP shared by both resets.
void x86_reset_common();
// The 8086 core's queue reset for the soft reset; the full reset installs it.
extern void (*x86_soft_reset_queue)();

// Joins folder and name with a "/" (unless the folder ends in one) and opens the file.
FILE *dofopen(const char *folder, const char *name, const char *mode);
