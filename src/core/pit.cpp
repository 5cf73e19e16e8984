/*
 * Keeps a running channel as the expiry of an event timer on the tsc time line and turns it back
 * into a count only when one is needed. Port writes assemble a reload value and hand it to
 * pit_load, which arms the timer, and each expiry enters pit_over, which moves the output and
 * rearms. Output levels leave through set_out to the board's callbacks, which raise interrupts or
 * drive another channel. A channel taken off its timer is stepped by pit_clock instead and shares
 * the same expiry code. Periods are multiples of PITCONST, which setpitclock derives from the CPU
 * clock.
 */
#include "core/pit.h"

#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"

#include <cstring>

pit_t pit, pit2;

namespace {

constexpr double TWO32 = 4294967296.0;
constexpr double DEFAULT_CLOCK = 14318184.0;

constexpr uint64_t tick_constant(double clock, double of)
{
    // The quotient becomes 32.32 fixed point: 14,318,184 / 1,193,182 is exactly 12, so PITCONST
    // starts as 12 << 32.
    return (uint64_t)(clock / of * TWO32);
}

} // namespace

// Until setpitclock runs, the constants describe the 14.318 MHz XT time base, so no timer is
// ever armed with a zero period.
uint64_t PITCONST = tick_constant(DEFAULT_CLOCK, 1193182.0);
uint64_t CGACONST = tick_constant(DEFAULT_CLOCK, 1789773.0);
uint64_t MDACONST = tick_constant(DEFAULT_CLOCK, 2032125.0);
uint64_t VGACONST1 = tick_constant(DEFAULT_CLOCK, 25175000.0);
uint64_t VGACONST2 = tick_constant(DEFAULT_CLOCK, 28322000.0);
// 3.0517578125e-05 is 1/32768, so this is one period of a 32,768 Hz clock, about 437 ticks at the
// default clock.
uint64_t RTCCONST = (uint64_t)(3.0517578125e-05 * DEFAULT_CLOCK * TWO32);
uint64_t xt_cpu_multi = (uint64_t)1 << 32;
float cpuclock = (float)DEFAULT_CLOCK;
float isa_timing = (float)(DEFAULT_CLOCK / 8000000.0);
float bus_timing = 1.0f;
int speakon;
int ppispeakon;
void (*pit_video_timing_hook)();

namespace {

int cpu_speed_hz; // the CPU's clock and bus clock as the CPU layer last reported them
int cpu_bus_hz;

inline int reload_count(const pit_t *p, int c)
{
    return p->reload[c] ? p->reload[c] : 0x10000;
}

// The level is stored before the callback runs, so a callback that re-enters the timer sees the
// new one. The callback also runs when nothing changed, which is why the handlers compare both
// levels to find an edge.
void set_out(pit_t *p, int c, int out)
{
    int old = p->out[c];
    p->out[c] = out;
    if (p->set_out_func[c])
        p->set_out_func[c](out, old);
}

// The remaining count without the mode 2 adjustment of reads (doubled in mode 3).
int raw_count(const pit_t *p, int c)
{
    if (p->using_timer[c] && p->timer[c].enabled && !(p->mode[c] == 3 && !p->gate[c])) {
        // The expiry is 32.32, so tsc is shifted to match. The signed difference lets an overdue
        // expiry come out negative and count as 0.
        int64_t remaining =
            (int64_t)(timer_get_ts(&p->timer[c]) - ((uint64_t)tsc << 32));
        if (remaining < 0)
            remaining = 0;
        uint64_t n = PITCONST ? (uint64_t)remaining / PITCONST : 0;
        if (n > 0x10000)
            n = 0x10000;
        // In mode 3 the timer spans half a period while the count falls by two per clock: reload
        // 1000 arms 500 clocks, and 500 remaining clocks give 1000.
        if (p->mode[c] == 3)
            n *= 2;
        return (int)n;
    }
    return p->count[c];
}

// Mode 2 is first armed one clock short of the reload value, and reads add that clock back: reload
// 1000 arms 999 and reads 1000 right after the load.
int live_count(const pit_t *p, int c)
{
    return raw_count(p, c) + (p->mode[c] == 2 ? 1 : 0);
}

// A negative count becomes 0 here, since its conversion to unsigned would give an enormous delay.
inline uint64_t clocks(int n)
{
    return (uint64_t)(n < 0 ? 0 : n) * PITCONST;
}

// Starts the channel's timer n input clocks from now.
void arm(pit_t *p, int c, int n)
{
    if (!p->using_timer[c])
        return;
    timer_set_delay(&p->timer[c], clocks(n));
    timer_enable(&p->timer[c]);
}

// From an expiry: n input clocks after the previous one, so periods do not drift.
void rearm(pit_t *p, int c, int n)
{
    if (!p->using_timer[c])
        return;
    timer_advance(&p->timer[c], clocks(n));
    timer_enable(&p->timer[c]);
}

// Ends each load, gate change and expiry by bringing running, count and the timer in line with
// enabled.
void tail(pit_t *p, int c)
{
    if (p->enabled[c]) {
        p->running[c] = p->using_timer[c] && !p->waiting_load[c];
        return;
    }
    p->running[c] = 0;
    // The count is saved before the timer is disabled, because raw_count derives it from the
    // expiry only while the timer is enabled.
    if (p->using_timer[c] && p->timer[c].enabled) {
        if (!(p->mode[c] == 3 && !p->gate[c]))
            p->count[c] = raw_count(p, c);
        timer_disable(&p->timer[c]);
    }
}

void pit_load(pit_t *p, int c)
{
    int n = reload_count(p, c);
    p->reload_at_tc[c] = 0;
    p->waiting_load[c] = 0;
    switch (p->mode[c]) {
    // Modes 1 and 5 arm nothing here; their count starts with a rising gate in pit_set_gate.
    case 1:
    case 5:
        p->enabled[c] = 1;
        p->first_load[c] = 0;
        tail(p, c);
        return;
    case 2:
        // Only the first load after a control word restarts modes 2 and 3. A later one leaves the
        // current period alone, and pit_over takes the new reload value at the next expiry.
        if (p->first_load[c]) {
            p->count[c] = n - 1;
            arm(p, c, n - 1);
            set_out(p, c, 1);
            p->tc_reached[c] = 0;
        }
        break;
    case 3:
        if (p->first_load[c]) {
            p->count[c] = n;
            arm(p, c, (n + 1) >> 1);
            set_out(p, c, 1);
            p->tc_reached[c] = 0;
        }
        break;
    case 4: // a count written while counting is loaded on the next clock, as in mode 0
    case 0:
    default:
        p->count[c] = n;
        arm(p, c, n);
        set_out(p, c, 0);
        p->tc_reached[c] = 0;
        break;
    }
    // With the gate low the channel ends up disabled, and tail stops the timer that was just
    // armed.
    p->enabled[c] = p->gate[c];
    p->first_load[c] = 0;
    tail(p, c);
}

// Reached from a timer expiry or from pit_clock. Periods are added to count rather than assigned,
// so a stepped channel keeps any remainder.
void pit_over(pit_t *p, int c)
{
    int n = reload_count(p, c);
    // A control word has been written but its count has not arrived: the channel keeps cycling
    // without touching its output.
    if (p->waiting_load[c]) {
        p->count[c] += 0xFFFF;
        rearm(p, c, 0xFFFF);
        return;
    }
    switch (p->mode[c]) {
    case 0:
    case 1:
        // The output rises once. The channel then goes on in rounds of 65,535 clocks, so the count
        // still moves for a guest that reads it.
        if (!p->tc_reached[c])
            set_out(p, c, 1);
        p->tc_reached[c] = 1;
        p->count[c] += 0xFFFF;
        rearm(p, c, 0xFFFF);
        break;
    case 2:
        p->count[c] += n;
        rearm(p, c, n);
        // The low pulse has no length in emulated time. Both edges are delivered back to back, so
        // an interrupt handler clears its request and raises it again.
        set_out(p, c, 0);
        set_out(p, c, 1);
        break;
    case 3: {
        int half;
        // An odd reload value gives its extra clock to the high half: 5 stays high for 3 clocks
        // and low for 2.
        if (p->out[c]) {
            set_out(p, c, 0);
            half = n >> 1;
        } else {
            set_out(p, c, 1);
            half = (n + 1) >> 1;
        }
        p->count[c] += half;
        rearm(p, c, half);
        break;
    }
    case 4:
        if (!p->tc_reached[c]) {
            set_out(p, c, 0);
            set_out(p, c, 1);
        }
        if (p->reload_at_tc[c]) {
            p->reload_at_tc[c] = 0;
            p->count[c] += n;
            rearm(p, c, n);
        } else {
            p->tc_reached[c] = 1;
            p->count[c] += 0xFFFF;
            rearm(p, c, 0xFFFF);
        }
        break;
    case 5:
        if (!p->tc_reached[c]) {
            set_out(p, c, 0);
            set_out(p, c, 1);
        }
        p->tc_reached[c] = 1;
        p->count[c] += 0xFFFF;
        rearm(p, c, 0xFFFF);
        break;
    }
    tail(p, c);
}

// Reset values; the event timers, their arguments and the output callbacks survive.
void pit_reset_keep(pit_t *p)
{
    timer_entry_t timers[3];
    pit_out_func_t funcs[3];
    // The timers are stopped before they are copied, so the entries put back after the memset are
    // stopped ones.
    for (int c = 0; c < 3; c++)
        timer_disable(&p->timer[c]);
    memcpy(timers, p->timer, sizeof(timers));
    memcpy(funcs, p->set_out_func, sizeof(funcs));
    memset(p, 0, sizeof(*p));
    memcpy(p->timer, timers, sizeof(timers));
    memcpy(p->set_out_func, funcs, sizeof(funcs));
    for (int c = 0; c < 3; c++) {
        p->reload[c] = 0xFFFF;
        p->using_timer[c] = 1;
        // The memset cleared the callback arguments too; with a null pit, pit_timer_over would
        // drop every expiry.
        p->timer_arg[c].channel = c;
        p->timer_arg[c].pit = p;
    }
    p->tc_reached[0] = 1;
    p->gate[0] = p->gate[1] = 1;
}

} // namespace

// Disconnects the outputs as well, so callbacks have to be wired after this call.
void pit_reset(pit_t *p)
{
    pit_reset_keep(p);
    for (int c = 0; c < 3; c++)
        p->set_out_func[c] = pit_null_timer;
}

void pit_timer_over(void *arg)
{
    auto *a = static_cast<pit_timer_arg_t *>(arg);
    if (a && a->pit && a->channel >= 0 && a->channel < 3)
        pit_over(a->pit, a->channel);
}

void pit_write(uint16_t port, uint8_t val, void *priv)
{
    auto *p = static_cast<pit_t *>(priv);
    // The low two bits select the register for both chips: 44h gives channel 0 and 47h the control
    // register, as 40h and 43h do.
    int off = port & 3;
    if (off == 3) {
        if ((val & 0xC0) == 0xC0) { // read-back
            for (int c = 0; c < 3; c++) {
                // Bits 1 to 3 select channels 0 to 2, and bits 5 and 4 ask for count and status
                // when clear: E2h latches only the status of channel 0.
                if (!(val & (2 << c)))
                    continue;
                if (!(val & 0x20))
                    p->latch_value[c] = (uint16_t)live_count(p, c);
                if (!(val & 0x10)) {
                    p->status[c] = (p->ctrls[c] & 0x3F) | (p->out[c] ? 0x80 : 0);
                    p->status_latched[c] = 1;
                }
            }
            return;
        }
        int c = val >> 6;
        p->ctrl = val;
        if (!(val & 0x30)) { // counter latch
            p->latch_value[c] = (uint16_t)live_count(p, c);
            p->ctrl = val | 0x30;
            // With resample off and latched on, pit_read cannot replace the latched count before
            // both of its bytes have been read.
            p->resample[c] = 0;
            p->read_state[c] = 3;
            p->latched[c] = 1;
            return;
        }
        p->ctrls[c] = val;
        // For example, 36h selects channel 0, low byte then high byte, mode 3.
        p->read_state[c] = p->write_state[c] = (val >> 4) & 3;
        int mode = (val >> 1) & 7;
        // Modes 6 and 7 are aliases of 2 and 3.
        p->mode[c] = mode >= 6 ? mode - 4 : mode;
        p->resample[c] = 1;
        p->first_load[c] = 1;
        set_out(p, c, p->mode[c] == 0 ? 0 : 1);
        p->waiting_load[c] = 1;
        p->tc_reached[c] = 0;
        return;
    }
    int c = off;
    // In two-byte access the low byte only updates reload, and the high byte starts the load: A9h
    // then 04h loads 04A9h, 1193 clocks or about 1000 Hz.
    switch (p->write_state[c]) {
    case 3:
        p->reload[c] = (p->reload[c] & 0xFF00) | val;
        p->write_state[c] = 0;
        break;
    case 0:
        p->reload[c] = (p->reload[c] & 0xFF) | (val << 8);
        pit_load(p, c);
        p->write_state[c] = 3;
        break;
    case 1:
        p->reload[c] = val;
        pit_load(p, c);
        break;
    case 2:
        p->reload[c] = val << 8;
        pit_load(p, c);
        break;
    }
}

uint8_t pit_read(uint16_t port, void *priv)
{
    auto *p = static_cast<pit_t *>(priv);
    int c = port & 3;
    if (c == 3)
        return p->ctrl;
    if (p->status_latched[c]) {
        p->status_latched[c] = 0;
        return p->status[c];
    }
    // Both bytes of a pair come from one sample. Otherwise a count passing from 0100h to 00FFh
    // between the reads could come out as 0000h.
    if (p->resample[c] && !p->latched[c]) {
        p->resample[c] = 0;
        p->latch_value[c] = (uint16_t)live_count(p, c);
    }
    uint8_t ret;
    switch (p->read_state[c]) {
    case 3:
        p->read_state[c] = 0;
        return p->latch_value[c] & 0xFF;
    case 0:
        ret = p->latch_value[c] >> 8;
        p->read_state[c] = 3;
        break;
    case 1:
        ret = p->latch_value[c] & 0xFF;
        break;
    case 2:
        ret = p->latch_value[c] >> 8;
        break;
    default:
        return 0xFF;
    }
    // Reached after the last byte of a value, so the next read samples the live count again. The
    // low byte of a pair returns earlier and leaves these flags alone.
    p->latched[c] = 0;
    p->resample[c] = 1;
    return ret;
}

void pit_set_out_func(pit_t *p, int channel, pit_out_func_t func)
{
    if (channel >= 0 && channel < 3)
        p->set_out_func[channel] = func;
}

void pit_set_gate(pit_t *p, int c, int gate)
{
    if (c < 0 || c > 2)
        return;
    // Without a count there is nothing to start; the level is only recorded, and pit_load applies
    // it.
    if (p->waiting_load[c]) {
        p->gate[c] = gate;
        return;
    }
    int n = reload_count(p, c);
    bool rising = gate && !p->gate[c];
    switch (p->mode[c]) {
    case 0:
    case 4:
        if (p->using_timer[c] && !p->running[c])
            arm(p, c, n);
        p->enabled[c] = gate;
        break;
    case 1:
    case 5:
        // The gate is only a trigger in modes 1 and 5: a rise restarts the full count, and a fall
        // leaves enabled set, so counting goes on.
        if (rising) {
            p->count[c] = n;
            arm(p, c, n);
            set_out(p, c, 0);
            p->tc_reached[c] = 0;
            p->enabled[c] = 1;
        }
        break;
    case 2:
        if (rising) {
            p->count[c] = n - 1;
            arm(p, c, n - 1);
            set_out(p, c, 1);
            p->tc_reached[c] = 0;
        }
        p->enabled[c] = gate;
        break;
    case 3:
        if (rising) {
            p->count[c] = n;
            arm(p, c, (n + 1) >> 1);
            set_out(p, c, 1);
            p->tc_reached[c] = 0;
        }
        p->enabled[c] = gate;
        break;
    }
    // Stored before tail, because the mode 3 tests there and in raw_count read the gate.
    p->gate[c] = gate;
    tail(p, c);
}

void pit_set_using_timer(pit_t *p, int c, int using_timer)
{
    if (c < 0 || c > 2)
        return;
    timer_process();
    // The live count is taken while the timer is still enabled, so that pit_clock can continue
    // from it.
    if (p->using_timer[c] && !using_timer)
        p->count[c] = raw_count(p, c);
    if (using_timer && p->enabled[c]) {
        p->running[c] = !p->waiting_load[c];
        // The stepped count becomes the delay to the next expiry. A channel already on its timer
        // keeps the expiry it has.
        if (!p->using_timer[c] && !p->waiting_load[c]) {
            timer_set_delay(&p->timer[c], clocks(p->count[c]));
            timer_enable(&p->timer[c]);
        } else if (p->waiting_load[c]) {
            timer_disable(&p->timer[c]);
        }
    } else {
        p->running[c] = 0;
        timer_disable(&p->timer[c]);
    }
    p->using_timer[c] = using_timer;
}

void pit_clock(pit_t *p, int c)
{
    if (c < 0 || c > 2)
        return;
    // A one-shot that has reached its end ignores further steps. Mode 2 leaves tc_reached clear
    // and repeats: after its first expiry, a reload value of 4 expires on every fourth step.
    if (p->tc_reached[c] || !p->enabled[c] || p->using_timer[c])
        return;
    p->count[c] -= p->mode[c] == 3 ? 2 : 1;
    if (p->count[c] <= 0)
        pit_over(p, c);
}

float pit_timer0_freq()
{
    if (pit.reload[0])
        return 1193182.0f / (float)pit.reload[0];
    // A reload value of 0 stands for 65,536 clocks, and 1,193,182 / 65,536 is this rate.
    return 18.206512451171875f;
}

void pit_init()
{
    pit_reset(&pit);
    io_sethandler(0x40, 4, pit_read, nullptr, nullptr, pit_write, nullptr, nullptr, &pit);
    for (int c = 0; c < 3; c++)
        timer_add(&pit.timer[c], pit_timer_over, &pit.timer_arg[c], 0);
}

void pit_ps2_init()
{
    pit_reset(&pit2);
    io_sethandler(0x44, 1, pit_read, nullptr, nullptr, pit_write, nullptr, nullptr, &pit2);
    io_sethandler(0x47, 1, pit_read, nullptr, nullptr, pit_write, nullptr, nullptr, &pit2);
    // The channel starts with its gate low and off its timer, so that pit_irq0_ps2 can open the
    // gate and supply the steps.
    pit2.gate[0] = 0;
    pit2.using_timer[0] = 0;
    pit2.waiting_load[0] = 1;
    timer_add(&pit2.timer[0], pit_timer_over, &pit2.timer_arg[0], 0);
    // Has to follow pit_init, whose reset would disconnect this callback again.
    pit.set_out_func[0] = pit_irq0_ps2;
}

void pit_irq0_timer(int new_out, int old_out)
{
    if (new_out && !old_out)
        picint(1);
    if (!new_out)
        picintc(1);
}

void pit_irq0_timer_pcjr(int new_out, int old_out)
{
    if (new_out && !old_out) {
        picint(1);
        // Has an effect only once pit_set_using_timer has taken channel 1 off its own timer.
        pit_clock(&pit, 1);
    }
    if (!new_out)
        picintc(1);
}

void pit_irq0_ps2(int new_out, int old_out)
{
    if (new_out && !old_out) {
        picint(1);
        pit_set_gate(&pit2, 0, 1);
    }
    if (!new_out)
        picintc(1);
    if (!new_out && old_out)
        pit_clock(&pit2, 0);
}

void pit_refresh_timer_xt(int new_out, int old_out)
{
    if (new_out && !old_out)
        dma_channel_read(0);
}

void pit_null_timer(int, int) {}

void pit_set_cpu_speed(int speed, int busspeed)
{
    // Only stored here, so the report has to come before the setpitclock call that should use it.
    cpu_speed_hz = speed;
    cpu_bus_hz = busspeed;
}

void setpitclock(float clock)
{
    // Written as a negation so that a NaN is refused too.
    if (!(clock > 0.0f)) { // a zero period would make every channel fire forever
        pclog("setpitclock: ignoring clock %f\n", (double)clock);
        return;
    }
    cpuclock = clock;
    double d = clock;
    PITCONST = (uint64_t)(d / 1193182.0 * TWO32);
    CGACONST = (uint64_t)(d / 1789773.0 * TWO32);
    MDACONST = (uint64_t)(d / 2032125.0 * TWO32);
    VGACONST1 = (uint64_t)(d / 25175000.0 * TWO32);
    VGACONST2 = (uint64_t)(d / 28322000.0 * TWO32);
    isa_timing = cpuclock / 8000000.0f;
    if (cpu_bus_hz > 0)
        bus_timing = (float)(d / (double)cpu_bus_hz);
    // Runs once isa_timing and bus_timing are new, but xt_cpu_multi, RTCCONST and TIMER_USEC still
    // hold their previous values at this point.
    if (pit_video_timing_hook)
        pit_video_timing_hook();
    // The numerator is 14,318,184 in 32.32 form, so a reported 4,772,728 Hz gives 3 << 32.
    if (cpu_speed_hz > 0)
        xt_cpu_multi = (uint64_t)(6.149613201811046e16 / (double)cpu_speed_hz);
    RTCCONST = (uint64_t)(3.0517578125e-05 * d * TWO32);
    TIMER_USEC = (uint64_t)(d / 1000000.0 * TWO32);
    // Comes last, so that devices recompute their timings from a complete set of constants.
    device_speed_changed();
}
