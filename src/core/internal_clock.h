// The emulated wall clock and its conversion to and from the MC146818 time registers.
#pragma once

#include <cstdint>

// Runs on emulated time: one second per 100 ticks of a 10 ms event timer.
struct internal_clock_t {
    int sec;   // 0-59
    int min;   // 0-59
    int hour;  // 0-23
    int mday;  // 1-31
    int mon;   // 1-12
    int year;  // full year
};
static_assert(sizeof(internal_clock_t) == 24, "internal_clock_t is saved raw");

extern internal_clock_t internal_clock;

// Days in month mon (1-12) of year; a month outside 1-12 counts 31 days.
int rtc_days_in_month(int mon, int year);
int rtc_is_leap(int year);
// Day of the week of a date, 0 = Sunday.
int rtc_day_of_week(int mday, int mon, int year);

// Advances internal_clock by one second.
void rtc_tick();

// regs is the 128-byte MC146818 register file (nvrram).
void time_update(uint8_t *regs, int index);   // the guest wrote register index
void time_internal_set_nvrram(uint8_t *regs);  // whole clock from the registers
void time_internal_sync(uint8_t *regs);       // clock from host local time, then into the registers
void time_get(uint8_t *regs);                 // clock into the registers

// Broken-down time as time_set_nvrram encodes it: month 0-11, years since 1900, wday 0 = Sunday.
struct rtc_tm_t {
    int sec, min, hour, mday, mon, year, wday;
};
void time_set_nvrram(uint8_t *regs, const rtc_tm_t &tm);
// Host local time (the only place the host clock is read).
rtc_tm_t rtc_host_localtime();
