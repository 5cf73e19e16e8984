// The game port: a write fires the axis one-shots, a read returns their outputs and the buttons.
#include "machines/gameport.h"

#include <cstdlib>

#include "core/pit.h"
#include "core/io.h"
#include "cpu/cpu.h"
#include "machines/joystick.h"

// Times joystick axes with four one-shot timers. A port write raises all four comparator bits and
// starts a timer per present axis; each timer's end clears its bit, so a program measures position
// by polling reads until the bit drops. The joystick type supplies axis positions and buttons
// through optional callbacks, and can be swapped while the port stays installed.
gameport_t *gameport_global;

namespace {

void axis_over(void *p)
{
    auto *a = static_cast<gameport_axis_t *>(p);
    gameport_t *g = a->gameport;
    g->comparators &= ~(1 << a->axis_nr);
    // The end of axis 0 is also passed to the joystick type, if it asks for it.
    if (a->axis_nr == 0 && g->joystick && g->joystick->a0_over)
        g->joystick->a0_over(g->joystick_instance);
}

void start_joystick(gameport_t *g)
{
    g->joystick = joystick_get_type(joystick_type);
    g->joystick_instance = (g->joystick && g->joystick->init) ? g->joystick->init() : nullptr;
}

void stop_joystick(gameport_t *g)
{
    if (g->joystick && g->joystick->close)
        g->joystick->close(g->joystick_instance);
    g->joystick = nullptr;
    g->joystick_instance = nullptr;
}

gameport_t *create(uint16_t base, int count)
{
    auto *g = static_cast<gameport_t *>(calloc(1, sizeof(gameport_t)));
    if (!g)
        return nullptr;
    for (int n = 0; n < 4; n++) {
        g->axis[n].axis_nr = n;
        g->axis[n].gameport = g;
        timer_add(&g->axis[n].timer, axis_over, &g->axis[n], 0);
    }
    start_joystick(g);
    gameport_global = g;
    g->io_base = base;
    g->io_count = count;
    io_sethandler(base, count, gameport_read, nullptr, nullptr, gameport_write, nullptr, nullptr, g);
    return g;
}

} // namespace

// Maps position to pulse length in microseconds: -32768 gives 24, 0 gives 578 and 32767 gives
// 1133.
int gameport_time_us(int position)
{
    return 24 + (((position * 100 + 3276800) / 65) * 11) / 1000;
}

void gameport_write(uint16_t, uint8_t, void *p)
{
    auto *g = static_cast<gameport_t *>(p);
    cpu_state.cycles -= 8 * isa_cycles;
    g->comparators |= 0x0f;
    for (int n = 0; n < 4; n++) {
        int pos = (g->joystick && g->joystick->read_axis) ? g->joystick->read_axis(g->joystick_instance, n)
                                                          : JOYSTICK_AXIS_ABSENT;
        if (pos == JOYSTICK_AXIS_ABSENT) {
            // With no timer running, the bit of an absent axis stays at 1.
            timer_disable(&g->axis[n].timer);
            continue;
        }
        timer_disable(&g->axis[n].timer);
        timer_set_delay_enable(&g->axis[n].timer, uint64_t(gameport_time_us(pos)) * TIMER_USEC);
    }
    if (g->joystick && g->joystick->write)
        g->joystick->write(g->joystick_instance);
}

uint8_t gameport_read(uint16_t, void *p)
{
    auto *g = static_cast<gameport_t *>(p);
    cpu_state.cycles -= 8 * isa_cycles;
    // Without a button callback the upper four bits read as 1, and the comparators fill the lower
    // four.
    uint8_t buttons = (g->joystick && g->joystick->read) ? g->joystick->read(g->joystick_instance) : 0xf0;
    return g->comparators | buttons;
}

void *gameport_init(const device_t *info)
{
    return create(0x200, 8);
}

void *gameport_201_init(const device_t *info)
{
    return create(0x201, 1);
}

// Accepts null. The handler must be removed with the same range and pointer that create used.
void gameport_close(void *p)
{
    auto *g = static_cast<gameport_t *>(p);
    if (!g)
        return;
    io_removehandler(g->io_base, g->io_count, gameport_read, nullptr, nullptr, gameport_write, nullptr, nullptr, g);
    stop_joystick(g);
    // The timers sit inside the block about to be freed, so they have to stop first.
    for (auto &a : g->axis)
        timer_disable(&a.timer);
    // Cleared only if it still names this port, since a later create may have replaced it.
    if (gameport_global == g)
        gameport_global = nullptr;
    free(g);
}

// Closes the old joystick instance before opening one of the current type; ports and timers are
// left alone.
void gameport_update_joystick_type()
{
    if (!gameport_global)
        return;
    stop_joystick(gameport_global);
    start_joystick(gameport_global);
}

const device_t gameport_device = {
    "Game port", DEVICE_STATE_ELSEWHERE, gameport_init, gameport_close, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const device_t gameport_201_device = {
    "Game port (port 201h only)", DEVICE_STATE_ELSEWHERE, gameport_201_init, gameport_close, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};
