#pragma once
// The 8253/8254 interval timers (pit at 40h-43h, the PS/2 second timer pit2 at 44h/47h) and
// the 32.32 tick constants of the emulated time base.
#include <cstdint>
#include <type_traits>

#include "core/timer.h"

struct pit_t;

// Argument of a channel's event timer callback.
struct pit_timer_arg_t {
    int32_t channel;
    pit_t *pit;
};

// Output callback: new level, previous level (may be equal).
typedef void (*pit_out_func_t)(int new_out, int old_out);

// The channels as the guest sees them: no host pointers, so a save state copies it raw.
struct pit_regs_t {
    int32_t reload[3]; // count as written (0 = 65,536)
    uint8_t mode[3];
    uint8_t ctrl;      // last control byte (a latch command with bits 4-5 set)
    uint8_t ctrls[3];  // last mode-setting control word per channel
    int32_t read_state[3];  // 3 low of two, 0 high of two, 1 low only, 2 high only
    int32_t write_state[3];
    uint16_t latch_value[3];
    int32_t tc_reached[3];
    int32_t resample[3];
    int32_t gate[3];
    int32_t out[3];
    int32_t running[3];
    int32_t enabled[3];
    int32_t reload_at_tc[3];
    int32_t count[3];
    int32_t using_timer[3];
    int32_t first_load[3];
    int32_t latched[3];
    int32_t waiting_load[3];
    uint8_t status[3];
    int32_t status_latched[3];
};
static_assert(std::is_trivially_copyable_v<pit_regs_t>, "pit_regs_t is saved raw");

// The registers and, beside them, what belongs to the running machine: the channels' event
// timers (their expiries are saved with the timer list) and the board's output callbacks.
struct pit_t : pit_regs_t {
    timer_entry_t timer[3];
    pit_timer_arg_t timer_arg[3];
    pit_out_func_t set_out_func[3];
};

extern pit_t pit, pit2;

// Emulated CPU ticks per tick of the named clock, 32.32 fixed point.
extern uint64_t PITCONST, CGACONST, MDACONST, VGACONST1, VGACONST2, RTCCONST;
// 32.32 tsc ticks per 8086/8088 clock.
extern uint64_t xt_cpu_multi;
extern float cpuclock;   // the clock tsc counts, Hz
extern float isa_timing; // cpuclock / 8 MHz
extern float bus_timing; // cpuclock / cpu_busspeed
extern int speakon;      // PIT channel 2 output as the PC speaker sees it
extern int ppispeakon;   // PIT channel 2 output as PPI port C bit 5 reads it

// Sets the constants from the CPU clock, then the video hook and device_speed_changed().
void setpitclock(float clock);
// The CPU layer reports its clock and bus clock (Hz) wherever they change; setpitclock
// derives bus_timing and xt_cpu_multi from the last report (0: left as they are).
void pit_set_cpu_speed(int speed, int busspeed);
// Installed by the video layer at its init: recomputes its memory timings after the bus
// constants change (null: nothing to update).
extern void (*pit_video_timing_hook)();

// The timer at 40h-43h with its outputs unconnected.
void pit_init();
// The PS/2 second timer at 44h/47h (its output unconnected), counting channel 0's falling edges.
void pit_ps2_init();
void pit_reset(pit_t *pit);
void pit_set_out_func(pit_t *pit, int channel, pit_out_func_t func);
void pit_set_gate(pit_t *pit, int channel, int gate);
void pit_set_using_timer(pit_t *pit, int channel, int using_timer);
void pit_clock(pit_t *pit, int channel);
float pit_timer0_freq();

uint8_t pit_read(uint16_t port, void *p);
void pit_write(uint16_t port, uint8_t val, void *p);
void pit_timer_over(void *p);

// Output callbacks the board builds wire to the channels (pit_init leaves every output
// unconnected; the rest of the board's wiring is in machines/pit_board.h).
void pit_irq0_timer(int new_out, int old_out);
void pit_irq0_timer_pcjr(int new_out, int old_out);
void pit_irq0_ps2(int new_out, int old_out);
void pit_refresh_timer_xt(int new_out, int old_out);
void pit_null_timer(int new_out, int old_out);
