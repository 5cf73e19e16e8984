#pragma once
#include <cstdint>

// One step of a 32-bit xorshift: choices that repeat on every host and after a state load.
// The state must not be 0 (the sequence never leaves it).
inline uint32_t xorshift32(uint32_t &state)
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}
