#pragma once
// Core options and the machine configuration written from them.
#include <cstdio>
#include <string>

#include <libretro.h>

constexpr int LR_NUM_OPTIONS = 15;
extern struct retro_core_option_v2_definition lr_option_defs[LR_NUM_OPTIONS + 1];
extern struct retro_core_option_v2_category lr_option_cats[2];

// Fills the value lists from the registration lists and the ROM and video probes (once).
void lr_options_build();
// Declares the options to a frontend of core-options version 2 or later.
void lr_options_declare();
// Writes lr_cfg_path from the current option values; floppy and cd may be null. The values
// are remembered as those the machine is built from.
void lr_write_options_config(const char *floppy, const char *cd);
// All option values as one text, and whether they differ from those the machine was built
// from (false when it was not built from the options).
std::string lr_options_snapshot();
bool lr_options_changed_since_start();
// The writer itself, on an open file and a value source (tests pass their own).
typedef const char *(*lr_option_get_t)(const char *key);
void lr_write_options_to(FILE *f, lr_option_get_t get, const char *floppy, const char *cd);
// CPU row of a maker table for a "tavo_cpu_speed" value in kHz (0 for "default"/unset).
struct cpu_t;
int lr_pick_cpu(const cpu_t *table, int khz);
