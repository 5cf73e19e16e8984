#pragma once
// Save states: one flat image of the running machine.
#include <cstddef>
#include <cstdint>

// 0 when the running configuration cannot be saved, else the size of a state.
size_t lr_state_size();
int lr_state_save(uint8_t *buf, size_t size); // 1 on success
int lr_state_load(const uint8_t *buf, size_t size); // 1 on success
