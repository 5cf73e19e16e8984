#pragma once
// The OPL front end: two chip slots and their save-state blocks.
#include <cstdint>

#define OPL_STATE_SIZE 528

void opl_state_save(int chip, uint8_t *block);
void opl_state_load(int chip, const uint8_t *block);
