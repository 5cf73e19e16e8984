// SideWinder gamepad: identification and data packets clocked out on the button lines.
#include "machines/joystick_sw_pad.h"

#include <cstdlib>

#include "core/pit.h"
#include "machines/joystick.h"

namespace {

// Plays a serial gamepad protocol over the button lines. A port write makes sw_write choose an
// identification or data packet, load shift_bits and clocks_left and start bit_timer.
// sw_timer_over then toggles the clock and shifts, while sw_read shows the current bits. The time
// since axis 0's one-shot ended, kept by trigger_timer, selects the packet kind.
bool pad_present(int n)
{
    return joystick_state[n].plat_joystick_nr != 0;
}

// One pad set behind the one game port, in static storage: the timer registry keeps pointers to
// its timers until the next machine build, past a change of joystick type.
sw_data_t sw_pad;

void *sw_init()
{
    sw_data_t *sw = &sw_pad;
    // Both timers must stop before the wipe, which would otherwise clear entries that are still
    // running.
    timer_disable(&sw->bit_timer);
    timer_disable(&sw->trigger_timer);
    *sw = {};
    timer_add(&sw->bit_timer, sw_timer_over, sw, 0);
    timer_add(&sw->trigger_timer, [](void *) {}, sw, 0);
    return sw;
}

void sw_close(void *p)
{
    auto *sw = static_cast<sw_data_t *>(p);
    if (sw) {
        timer_disable(&sw->bit_timer);
        timer_disable(&sw->trigger_timer);
    }
}

uint8_t sw_read(void *p)
{
    auto *sw = static_cast<sw_data_t *>(p);
    if (!sw || !pad_present(0))
        return 0xff;
    if (!sw->bit_timer.enabled)
        return 0xf0;
    uint8_t v = sw->clock_line ? 0x10 : 0;
    if (sw->three_bit)
        v |= uint8_t((sw->shift_bits & 7) << 5);
    else {
        v |= uint8_t((sw->shift_bits & 1) << 5) | 0x40 | 0x80;
        // Bit 7 drops on even counts above 31. In the 49-clock packet it is low at 48, 46 and so
        // on down to 32, then stays high.
        if (!(sw->clocks_left & 1) && sw->clocks_left > 31)
            v &= ~0x80;
    }
    return v;
}

void sw_write(void *p)
{
    auto *sw = static_cast<sw_data_t *>(p);
    if (!sw)
        return;
    // The trigger timer runs for 10000 us, so t from 0 to 38 means the write came about 61 to 99
    // us after the one-shot ended. At 80 us, 9920 are left and t is 19. A stopped timer leaves t
    // at -9901, outside the window.
    int64_t t = -9901;
    if (sw->trigger_timer.enabled) {
        int32_t ahead = int32_t(sw->trigger_timer.ts_integer - uint32_t(tsc));
        if (ahead > 0)
            t = ((int64_t(ahead) << 32) / int64_t(TIMER_USEC)) - 9901;
    }
    if (!pad_present(0))
        return;
    // A write during a packet does not restart it; it only cancels the trigger timing.
    if (sw->clocks_left) {
        timer_disable(&sw->trigger_timer);
        return;
    }
    sw->clock_line = 1;
    timer_set_delay_enable(&sw->bit_timer, 40 * TIMER_USEC);
    if (t >= 0 && t <= 38) {
        sw->three_bit = 0;
        sw->clocks_left = 49;
        sw->shift_bits = 0x66C0C182400ull;
    } else {
        // Data packets alternate between one and three bits per clock, beginning with one after
        // sw_init.
        sw->three_bit = sw->next_three_bit;
        sw->next_three_bit = !sw->next_three_bit;
        sw->clocks_left = 1;
        sw->shift_bits = sw->three_bit ? 7 : 1;
        // Stops at the first absent pad, so a gap hides the pads after it. Each word takes 15
        // clocks or 5: two pads need 31 or 11 with the start clock. Four pads fill at most 63 bits
        // of shift_bits.
        for (int n = 0; n < 4 && pad_present(n); n++) {
            uint64_t word = sw_pad_word(n);
            sw->shift_bits |= word << (15 * n + (sw->three_bit ? 3 : 1));
            sw->clocks_left += sw->three_bit ? 5 : 15;
        }
    }
    timer_disable(&sw->trigger_timer);
}

int sw_read_axis(void *, int)
{
    return pad_present(0) ? 0 : JOYSTICK_AXIS_ABSENT;
}

void sw_a0_over(void *p)
{
    auto *sw = static_cast<sw_data_t *>(p);
    if (sw)
        timer_set_delay_enable(&sw->trigger_timer, 10000 * TIMER_USEC);
}

} // namespace

uint16_t sw_pad_word(int n)
{
    const joystick_state_t &j = joystick_state[n];
    uint16_t w = 0;
    // Directions and buttons are active low, and an axis counts as pushed beyond about half its
    // travel.
    if (!(j.axis[1] < -16383))
        w |= 0x01;
    if (!(j.axis[1] > 16383))
        w |= 0x02;
    if (!(j.axis[0] > 16383))
        w |= 0x04;
    if (!(j.axis[0] < -16383))
        w |= 0x08;
    for (int b = 0; b < 10; b++)
        if (!j.button[b])
            w |= uint16_t(0x10 << b);
    // Bit 14 keeps the number of ones even: an idle pad gives 3FFFh, and button A alone gives
    // 7FEFh.
    if (__builtin_popcount(w) & 1)
        w |= 0x4000;
    return w;
}

void sw_timer_over(void *p)
{
    auto *sw = static_cast<sw_data_t *>(p);
    int was = sw->clock_line;
    sw->clock_line = !was;
    // Data advances on the rising clock edge. When the last clock is used up the timer is not
    // rearmed, which ends the packet.
    if (!was) {
        sw->shift_bits >>= sw->three_bit ? 3 : 1;
        sw->clocks_left--;
        if (!sw->clocks_left)
            return;
    } else if (!sw->clocks_left)
        return;
    // The low phase before the final rising edge lasts 160 us instead of 5.
    if (sw->clocks_left == 1 && was)
        timer_advance_enable(&sw->bit_timer, 160 * TIMER_USEC);
    else
        timer_set_delay_enable(&sw->bit_timer, 5 * TIMER_USEC);
}

const joystick_t joystick_sw_pad = {
    "Microsoft SideWinder Pad", sw_init, sw_close, sw_read, sw_write, sw_read_axis, sw_a0_over, 2, 10, 0, 4,
    {"X axis", "Y axis"}, {"A", "B", "C", "X", "Y", "Z", "L", "R", "Start", "M"}, {},
};
