#pragma once
// The Microsoft SideWinder gamepad: up to four pads answering with a digital bit stream.
#include <cstdint>

#include "core/timer.h"

struct sw_data_t {
    timer_entry_t bit_timer; // the bit clock
    int clocks_left;         // clock periods left
    int clock_line;
    uint64_t shift_bits;     // bits still to send, lowest first
    int three_bit;           // 0: one data bit per clock, 1: three
    timer_entry_t trigger_timer; // 10 ms stopwatch started when axis 0's one-shot ends
    int next_three_bit;      // mode of the next data packet
};

void sw_timer_over(void *p);
// The 15-bit word of pad n: direction and button bits (1 = released) with odd parity in bit 14.
uint16_t sw_pad_word(int n);
