// PCjr keyboard: each byte goes out as a 42-cell frame, one cell per 220 us, on the NMI line.
#include "machines/keyboard_pcjr.h"

#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "sound/snd_speaker.h"
#include "storage/cassette.h"
#include "machines/keyboard.h"
#include "storage/fdd.h"

// Key bytes wait in a ring until the poll turns one into a serial frame and plays it out cell by
// cell on kbd.line and the nmi flag. The guest samples the line at port 62h bit 6 and reads port
// A0h to release the link for the next frame. Writes to port 61h steer the cassette motor, the
// speaker and the choice of sound source.
keyboard_pcjr_t keyboard_pcjr;
key_ring_t keyboard_pcjr_queue;

namespace {

keyboard_pcjr_t &kbd = keyboard_pcjr;
key_ring_t &queue = keyboard_pcjr_queue;

void key_input(uint8_t val)
{
    if (!queue.put(val))
        pclog_limited("keyboard_pcjr : key queue full, %02X dropped\n", val);
}

// Start bit, eight data bits from bit 0 (each as bit, inverse), odd-count parity pair, 22 idle cells.
void build_frame(uint8_t val)
{
    int n = 0;
    kbd.cells[n++] = 1;
    kbd.cells[n++] = 0;
    int ones = 0;
    for (int b = 0; b < 8; b++) {
        int bit = (val >> b) & 1;
        ones += bit;
        kbd.cells[n++] = bit;
        kbd.cells[n++] = !bit;
    }
    // 01h has one set bit, so the pair is 1, 0; 03h has two, so it is 0, 1.
    kbd.cells[n++] = ones & 1;
    kbd.cells[n++] = !(ones & 1);
    while (n < 42)
        kbd.cells[n++] = 0;
}

void poll(void *)
{
    timer_advance_enable(&kbd.poll_timer, 220 * TIMER_USEC);
    // A new frame needs both the last one fully sent and a read of port A0h since it began. A read
    // in mid-frame does not cut that frame short.
    if (!kbd.cell_index && !kbd.frame_started && !queue.empty()) {
        build_frame(queue.get());
        kbd.frame_started = 1;
        kbd.cell_index = 1;
    }
    if (kbd.cell_index) {
        // Cells are numbered from 1; cell 1 is the first of the frame.
        kbd.line = nmi = kbd.cells[kbd.cell_index - 1];
        // The index runs from 1 to 42 and then returns to 0. The last cell is an idle 0, so the
        // line and nmi stay low between frames; a frame lasts 42 x 220 us, about 9.2 ms.
        if (++kbd.cell_index > 42)
            kbd.cell_index = 0;
    }
}

} // namespace

void keyboard_pcjr_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x60:
        kbd.port_a = val;
        break;
    case 0x61: {
        uint8_t old = kbd.port_b;
        kbd.port_b = val;
        timer_process();
        cassette_set_motor(!(val & 0x08));
        keyboard_xt_speaker(val, old);
        // Source 0 is heard from the speaker and source 3 from the SN76489; 1 and 2 mute both.
        int source = (val >> 5) & 3;
        speaker_mute = source != 0;
        sn76489_mute = source != 3;
        break;
    }
    case 0xa0:
        nmi_mask = val & 0x80;
        pit_set_using_timer(&pit, 1, !(val & 0x20));
        break;
    default:
        break;
    }
}

uint8_t keyboard_pcjr_read(uint16_t port, void *)
{
    switch (port) {
    case 0x60:
        return kbd.port_a;
    case 0x61:
        return kbd.port_b;
    case 0x62: {
        uint8_t v = 0x02;
        if (kbd.frame_started)
            v |= 0x01;
        if (!fdd_get_type(0))
            v |= 0x04;
        // With the motor bit set (motor off), bit 4 repeats the speaker state instead of the
        // cassette input.
        if ((kbd.port_b & 0x08) ? ppispeakon : cassette_input())
            v |= 0x10;
        if (ppispeakon)
            v |= 0x20;
        if (kbd.line)
            v |= 0x40;
        return v;
    }
    case 0xa0:
        // The read matters for this side effect; the value returned is a constant FFh.
        kbd.frame_started = 0;
        return 0xff;
    default:
        pclog_limited("\nBad XT keyboard read %04X\n", port);
        return 0xff;
    }
}

void keyboard_pcjr_init()
{
    io_sethandler(0x60, 4, keyboard_pcjr_read, nullptr, nullptr, keyboard_pcjr_write, nullptr, nullptr, nullptr);
    io_sethandler(0xa0, 8, keyboard_pcjr_read, nullptr, nullptr, keyboard_pcjr_write, nullptr, nullptr, nullptr);
    keyboard_send = key_input;
    timer_add(&kbd.poll_timer, poll, nullptr, 1);
}

void keyboard_pcjr_reset() {}
