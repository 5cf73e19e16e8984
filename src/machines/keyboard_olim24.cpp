// Olivetti M24 keyboard controller with its mouse (buttons and movement as key codes).
#include "machines/keyboard_olim24.h"

#include <algorithm>
#include <cstdlib>

#include "core/pit.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "machines/keyboard.h"

// Host keys and the mouse share one key ring. A poll every 1 ms moves a byte from it to the output
// buffer when the guest has taken the last one, and the poll after that raises IRQ 1. A guest read
// of port 60h returns the buffered byte and refills the buffer from the ring at once. Bytes
// written to port 60h go through a small command parser, which picks the mouse's mode and replaces
// its key codes, and the mouse poll then uses both.
keyboard_olim24_t keyboard_olim24;
key_ring_t keyboard_olim24_queue;
uint8_t mouse_scancodes[7];

namespace {

keyboard_olim24_t &kbd = keyboard_olim24;
key_ring_t &queue = keyboard_olim24_queue;

void queue_byte(uint8_t val)
{
    if (!queue.put(val)) {
        pclog_limited("keyboard_olim24 : key queue full, %02X dropped\n", val);
        return;
    }
    pclog_limited("keyboard_olim24 : %02X added to key queue %02X\n", val, kbd.status);
}

// The pending interrupt is handled before the load, so a byte loaded in this poll gets its IRQ 1
// in the next one, 1 ms later.
void poll(void *)
{
    timer_advance_enable(&kbd.poll_timer, 1000 * TIMER_USEC);
    if (kbd.irq_pending) {
        kbd.irq_pending = 0;
        picint(0x0002);
        pclog_limited("keyboard_olim24 : take IRQ\n");
    }
    // Status bit 0 stays set until port 60h is read, which keeps an unread byte from being
    // overwritten.
    if (!(kbd.status & 0x01) && !queue.empty()) {
        pclog_limited("Reading %02X from the key queue at %i\n", queue.data[queue.start & 15], queue.start);
        kbd.output_buffer = queue.get();
        kbd.status = (kbd.status & ~0x03) | 0x01;
        kbd.irq_pending = 1;
    }
}

void set_defaults()
{
    static const uint8_t codes[7] = {0x1c, 0x53, 0x01, 0x4b, 0x4d, 0x48, 0x50};
    kbd.status = 0x18;
    kbd.irq_pending = 0;
    kbd.param_pos = kbd.param_count = 0;
    kbd.mouse_packets = 0;
    keyboard_scan = 1;
    // Commands 11h and 12h overwrite this table, so a reset has to restore it.
    std::copy(codes, codes + 7, mouse_scancodes);
}

void command_byte(uint8_t val)
{
    // While parameters are due, a byte is stored as one even if it looks like a command. The
    // counts set below are 9 at most, which fits params.
    if (kbd.param_pos < kbd.param_count) {
        kbd.params[kbd.param_pos++] = val;
        if (kbd.param_pos < kbd.param_count)
            return;
        // 12h acts on its fourth byte but uses only the first three, the button codes; the
        // movement codes stay as they were. 11h replaces all seven codes with the first seven of
        // its nine bytes.
        if (kbd.command == 0x12) {
            kbd.mouse_packets = 1;
            std::copy(kbd.params, kbd.params + 3, mouse_scancodes);
        } else if (kbd.command == 0x11) {
            kbd.mouse_packets = 0;
            std::copy(kbd.params, kbd.params + 7, mouse_scancodes);
        } else
            pclog_limited("Bad keyboard command complete %02X\n", kbd.command);
        return;
    }
    kbd.command = val;
    kbd.param_pos = kbd.param_count = 0;
    switch (val) {
    case 0x01:
        break;
    case 0x05:
        // The answer goes through the ring, so it arrives after any keys already waiting.
        queue_byte(0x00);
        break;
    case 0x11:
        kbd.param_count = 9;
        break;
    case 0x12:
        kbd.param_count = 4;
        break;
    default:
        pclog_limited("Bad keyboard command %02X\n", val);
        break;
    }
}

} // namespace

void keyboard_olim24_write(uint16_t port, uint8_t val, void *)
{
    pclog_limited("keyboard_olim24 : write %04X %02X\n", port, val);
    switch (port) {
    case 0x60:
        command_byte(val);
        break;
    case 0x61: {
        uint8_t old = ppi.pb;
        ppi.pb = val;
        timer_process();
        keyboard_xt_speaker(val, old);
        break;
    }
    default:
        break;
    }
}

uint8_t keyboard_olim24_read(uint16_t port, void *)
{
    switch (port) {
    case 0x60: {
        // The old byte is saved before the refill. If another byte was waiting, bit 0 stays set
        // and its interrupt follows at the next poll. If none was, a pending interrupt is
        // cancelled, because the guest has already read the byte it would announce.
        uint8_t v = kbd.output_buffer;
        if (!queue.empty()) {
            kbd.output_buffer = queue.get();
            kbd.status = (kbd.status & ~0x03) | 0x01;
            kbd.irq_pending = 1;
        } else {
            kbd.status &= ~0x01;
            kbd.irq_pending = 0;
        }
        return v;
    }
    case 0x61:
        return ppi.pb;
    case 0x64: {
        uint8_t v = kbd.status;
        kbd.status &= ~0x60;
        return v;
    }
    default:
        pclog_limited("\nBad olim24 keyboard read %04X\n", port);
        return 0xff;
    }
}

void keyboard_olim24_init()
{
    io_sethandler(0x60, 2, keyboard_olim24_read, nullptr, nullptr, keyboard_olim24_write, nullptr, nullptr,
                  nullptr);
    io_sethandler(0x64, 1, keyboard_olim24_read, nullptr, nullptr, keyboard_olim24_write, nullptr, nullptr,
                  nullptr);
    set_defaults();
    keyboard_send = queue_byte;
    timer_add(&kbd.poll_timer, poll, nullptr, 1);
}

void keyboard_olim24_reset()
{
    set_defaults();
}

void *mouse_olim24_init()
{
    return calloc(1, sizeof(mouse_olim24_t));
}

void mouse_olim24_close(void *p)
{
    free(p);
}

uint8_t mouse_olim24_poll(int x, int y, int, int b, void *p)
{
    auto *m = static_cast<mouse_olim24_t *>(p);
    m->dx += x;
    m->dy += y;
    // Buttons: left with code 0, right with code 2, middle with code 1.
    static const struct {
        int bit, code;
    } buttons[3] = {{1, 0}, {2, 2}, {4, 1}};
    for (const auto &btn : buttons) {
        // Leaving before m->buttons changes means the button change is found again at the next
        // poll, and the movement added above is kept too.
        if (queue.full())
            return 0;
        bool now = b & btn.bit, before = m->buttons & btn.bit;
        if (now != before) {
            // A release is the press code plus 80h: 1Ch is released as 9Ch.
            queue_byte(now ? mouse_scancodes[btn.code] : uint8_t(mouse_scancodes[btn.code] + 0x80));
            m->buttons ^= btn.bit;
        }
    }
    if (kbd.mouse_packets) {
        // A packet takes three places and must not be split. With 12 bytes waiting, 3 of the 15
        // are free; with 13 it waits.
        if (queue.count() > 12 || (!m->dx && !m->dy))
            return 0;
        m->dy = -m->dy;
        // Each value must fit a signed byte; -5 goes out as FBh.
        int dx = std::clamp(m->dx, -127, 127), dy = std::clamp(m->dy, -127, 127);
        queue_byte(0xfe);
        queue_byte(uint8_t(dx));
        queue_byte(uint8_t(dy));
        m->dx = m->dy = 0;
        return 0;
    }
    // Each code stands for 4 units, and the rest is kept for later polls: a dx of 10 sends the
    // right code twice and leaves 2. A full ring also just leaves the remainder.
    while (m->dx < -4 && !queue.full()) {
        m->dx += 4;
        queue_byte(mouse_scancodes[3]);
    }
    while (m->dx > 4 && !queue.full()) {
        m->dx -= 4;
        queue_byte(mouse_scancodes[4]);
    }
    while (m->dy < -4 && !queue.full()) {
        m->dy += 4;
        queue_byte(mouse_scancodes[5]);
    }
    while (m->dy > 4 && !queue.full()) {
        m->dy -= 4;
        queue_byte(mouse_scancodes[6]);
    }
    return 0;
}
