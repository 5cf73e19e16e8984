// Microsoft and Mouse Systems serial mice: packets into COM1's receive FIFO.
#include "machines/mouse_serial.h"

#include <algorithm>
#include <cstdlib>

#include "core/pit.h"
#include "machines/mouse.h"

// Turns each host poll directly into bytes for COM1, three for the Microsoft mouse and five for
// the Mouse Systems mouse, without saving up motion between polls. The Microsoft mouse also hooks
// serial1's rcr_callback: that call arms a timer, and its expiry sends the identification byte.
// Both types use the same port and hook, and the Mouse Systems init clears the hook.
const mouse_t mouse_serial_microsoft = {"Microsoft 2-button mouse (serial)", mouse_serial_init, mouse_serial_close,
                                        mouse_serial_poll, MOUSE_TYPE_SERIAL};
const mouse_t mouse_serial_msystems = {"Mouse Systems 3-button mouse (serial)", mouse_msystems_init,
                                       mouse_msystems_close, mouse_msystems_poll,
                                       MOUSE_TYPE_SERIAL | MOUSE_TYPE_3BUTTON};

namespace {

void mousecallback(void *p)
{
    auto *m = static_cast<mouse_serial_t *>(p);
    // Leaving state -1 ties one "M" to one request.
    if (m->state == -1) {
        m->state = 0;
        serial_write_fifo(m->port, 'M');
    }
}

void remove_callback()
{
    serial1.rcr_callback = nullptr;
    serial1.rcr_callback_p = nullptr;
}

} // namespace

void mouse_serial_rcr(serial_t *, void *p)
{
    auto *m = static_cast<mouse_serial_t *>(p);
    // The state marks the byte as due and the timer delivers it 5 ms later.
    m->state = -1;
    timer_set_delay_enable(&m->id_timer, 5000 * TIMER_USEC);
}

// The one serial mouse lives in static storage: the timer registry keeps a pointer to its timer
// until the next machine build, so the memory must outlive the instance.
static mouse_serial_t serial_mouse;

void *mouse_serial_init()
{
    mouse_serial_t *m = &serial_mouse;
    // The static entry may still be armed from an earlier run, so it is stopped before the
    // assignment below wipes it.
    timer_disable(&m->id_timer);
    *m = {};
    m->port = &serial1;
    serial1.rcr_callback = mouse_serial_rcr;
    serial1.rcr_callback_p = m;
    timer_add(&m->id_timer, mousecallback, m, 0);
    return m;
}

void mouse_serial_close(void *p)
{
    auto *m = static_cast<mouse_serial_t *>(p);
    if (m)
        timer_disable(&m->id_timer);
    remove_callback();
}

uint8_t mouse_serial_poll(int x, int y, int, int b, void *p)
{
    auto *m = static_cast<mouse_serial_t *>(p);
    // While the receive interrupt is disabled nothing is sent, and last_buttons keeps its old
    // value, so a button change is still noticed later.
    if (!m || !(m->port->ier & 0x01))
        return 0;
    if (!x && !y && b == m->last_buttons)
        return 0;
    m->last_buttons = b;
    x = std::clamp(x, -128, 127);
    y = std::clamp(y, -128, 127);
    // Bit 4 of the modem control register is loopback, which cuts the port off from the line.
    if (m->port->mctrl & 0x10)
        return 0;
    // The first byte, marked by bit 6, takes the top two bits of both deltas. Left button, x = -3
    // and y = 70 give 67h, 3Dh, 06h.
    serial_write_fifo(m->port, uint8_t(0x40 | ((b & 1) ? 0x20 : 0) | ((b & 2) ? 0x10 : 0) | ((y >> 4) & 0x0c) |
                                       ((x >> 6) & 0x03)));
    serial_write_fifo(m->port, uint8_t(x & 0x3f));
    serial_write_fifo(m->port, uint8_t(y & 0x3f));
    return 0;
}

void *mouse_msystems_init()
{
    // This instance has no timer, so it can live on the heap and be freed on close.
    auto *m = static_cast<mouse_msystems_t *>(calloc(1, sizeof(mouse_msystems_t)));
    if (!m)
        return nullptr;
    m->port = &serial1;
    remove_callback();
    return m;
}

void mouse_msystems_close(void *p)
{
    free(p);
    remove_callback();
}

uint8_t mouse_msystems_poll(int x, int y, int, int b, void *p)
{
    auto *m = static_cast<mouse_msystems_t *>(p);
    if (!m || (!x && !y && b == m->last_buttons))
        return 0;
    m->last_buttons = b;
    // y is negated before clamping, so -128 becomes 128 and is then limited to 127.
    int mx = std::clamp(x, -128, 127), my = std::clamp(-y, -128, 127);
    if (m->port->mctrl & 0x10)
        return 0;
    // A pressed button clears its bit: 87h means none, 83h left only.
    serial_write_fifo(m->port, uint8_t(0x80 | ((b & 1) ? 0 : 0x04) | ((b & 4) ? 0 : 0x02) | ((b & 2) ? 0 : 0x01)));
    serial_write_fifo(m->port, uint8_t(mx));
    serial_write_fifo(m->port, uint8_t(my));
    // The packet has room for a second pair of deltas; the whole motion went into the first.
    serial_write_fifo(m->port, 0);
    serial_write_fifo(m->port, 0);
    return 0;
}

void *(*mouse_serial_state_init())()
{
    return mouse_serial_init;
}

size_t mouse_serial_state()
{
    return sizeof(mouse_serial_t);
}
