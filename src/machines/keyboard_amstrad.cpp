// Amstrad PC keyboard: key latch with IRQ 1 on a 1 ms poll, system status latches at 64h/65h.
#include "machines/keyboard_amstrad.h"

#include "core/pit.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "cpu/cpu.h"
#include "machines/keyboard.h"

// Serves ports 60h-65h for the Amstrad PC keyboard: bytes from the scancode layer enter a ring,
// and a 1 ms poll stages one in next_key, then moves it to port_a and raises IRQ 1. The guest
// reads it at 60h and acknowledges through bit 7 of port 61h, which empties port_a for the next
// byte. The latches written at 64h and 65h come back through ports 60h and 62h.
keyboard_amstrad_t keyboard_amstrad;
key_ring_t keyboard_amstrad_queue;
uint8_t amstrad_systemstat_1, amstrad_systemstat_2;

namespace {

keyboard_amstrad_t &kbd = keyboard_amstrad;
key_ring_t &queue = keyboard_amstrad_queue;

void queue_byte(uint8_t val)
{
    if (!queue.put(val)) {
        pclog_limited("keyboard_amstrad : key queue full, %02X dropped\n", val);
        return;
    }
    pclog_limited("keyboard_amstrad : %02X added to key queue at %i\n", val, (queue.end - 1) & 15);
}

// A byte staged here is latched on the next tick, 1 ms later. A nonzero port_a is a key not yet
// acknowledged and holds back further staging here.
void poll(void *)
{
    timer_advance_enable(&kbd.poll_timer, 1000 * TIMER_USEC);
    if (kbd.irq_pending) {
        kbd.irq_pending = 0;
        kbd.port_a = kbd.next_key;
        picint(0x0002);
        pclog_limited("keyboard_amstrad : take IRQ\n");
    }
    if (!queue.empty() && !kbd.port_a) {
        int at = queue.start;
        kbd.next_key = queue.get();
        pclog_limited("Reading %02X from the key queue at %i\n", kbd.next_key, at);
        kbd.irq_pending = 1;
    }
}

} // namespace

void keyboard_amstrad_write(uint16_t port, uint8_t val, void *)
{
    pclog_limited("keyboard_amstrad : write %04X %02X %02X\n", port, val, kbd.port_b);
    switch (port) {
    case 0x61: {
        uint8_t old = kbd.port_b;
        pclog_limited("keyboard_amstrad : pb write %02X %02X  %i %02X %i\n", val, old, !(old & 0x40), old & 0x40,
                      (val & 0x40) ? 1 : 0);
        // Only a rising edge of bit 6 resets the keyboard: 08h then 48h queues AAh, a second 48h
        // does not.
        if (!(old & 0x40) && (val & 0x40)) {
            pclog_limited("keyboard_amstrad : reset keyboard\n");
            queue_byte(0xaa);
        }
        kbd.port_b = val;
        ppi.pb = val;
        timer_process();
        keyboard_xt_speaker(val, old);
        if (val & 0x80)
            kbd.port_a = 0;
        break;
    }
    case 0x63:
        break;
    case 0x64:
        amstrad_systemstat_1 = val;
        break;
    case 0x65:
        amstrad_systemstat_2 = val;
        break;
    default:
        pclog_limited("\nBad XT keyboard write %04X %02X\n", port, val);
        break;
    }
}

uint8_t keyboard_amstrad_read(uint16_t port, void *)
{
    switch (port) {
    case 0x60: {
        // While bit 7 is held, port 60h returns status instead of the key: a latch of 44h reads as
        // 40h | 0Dh = 4Dh.
        if (kbd.port_b & 0x80)
            return (amstrad_systemstat_1 & 0x72) | 0x0d;
        uint8_t v = kbd.port_a;
        if (!queue.empty()) {
            kbd.next_key = queue.get();
            kbd.irq_pending = 1;
        } else
            kbd.irq_pending = 0;
        return v;
    }
    case 0x61:
        return kbd.port_b;
    case 0x62: {
        // Bit 2 of port B picks the nibble: a latch of A5h gives 5 when it is set and Ah when
        // clear.
        uint8_t v = (kbd.port_b & 0x04) ? (amstrad_systemstat_2 & 0x0f) : (amstrad_systemstat_2 >> 4);
        if (ppispeakon)
            v |= 0x20;
        if (nmi)
            v |= 0x40;
        return v;
    }
    default:
        pclog_limited("\nBad XT keyboard read %04X\n", port);
        return 0xff;
    }
}

void keyboard_amstrad_init()
{
    pclog("keyboard_amstrad_init\n");
    io_sethandler(0x60, 6, keyboard_amstrad_read, nullptr, nullptr, keyboard_amstrad_write, nullptr, nullptr,
                  nullptr);
    kbd.irq_pending = 0;
    keyboard_scan = 1;
    // With no call to keyboard_set_paced, keyboard_process pushes one event per slice into this
    // ring.
    keyboard_send = queue_byte;
    timer_add(&kbd.poll_timer, poll, nullptr, 1);
}

void keyboard_amstrad_reset()
{
    // The ring, port_a, port_b and the status latches survive a reset.
    kbd.irq_pending = 0;
    keyboard_scan = 1;
}
