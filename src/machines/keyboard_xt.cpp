// The XT and Tandy 1000 keyboard interface: scancode latch, port B control bits and the
// configuration switches of port 62h.
#include "machines/keyboard_xt.h"

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/tandy_eeprom.h"
#include "cpu/cpu.h"
#include "machines/m_xt_t1000.h"
#include "sound/snd_speaker.h"
#include "storage/cassette.h"
#include "video/vid_table.h"
#include "machines/keyboard.h"

// A byte from the host enters the ring, is picked up by the 1 ms poll, and is latched in port A
// with IRQ 1 one poll later. Nothing more is picked up until the guest sets port 61h bit 7 to
// acknowledge it. When the ring runs dry, the poll asks the shared keyboard code for more. The
// board's KBD_XT_* facts, stored first by the init, decide what ports 60h to 62h show and what the
// other bits of port 61h switch.
keyboard_xt_t keyboard_xt;
key_ring_t keyboard_xt_queue;

namespace {

keyboard_xt_t &kbd = keyboard_xt;
key_ring_t &queue = keyboard_xt_queue;

// KBD_XT_* facts of the board (kept out of the saved record: the board build sets them again).
uint32_t quirks;
bool has(uint32_t q) { return quirks & q; }

bool fn_held()
{
    return tavo_key[0x9d] || tavo_key[0xb8];
}

void queue_byte(uint8_t val)
{
    if (!queue.put(val)) {
        pclog_limited("keyboard_xt : key queue full, %02X dropped\n", val);
        return;
    }
    pclog_limited("keyboard_xt : %02X added to key queue at %i\n", val, (queue.end - 1) & 15);
}

void t1000_fn_state()
{
    if (fn_held())
        t1000_syskey(0x00, 0x04, 0x00);
    else
        t1000_syskey(0x04, 0x00, 0x00);
}

void key_input(uint8_t val)
{
    if (has(KBD_XT_T1000_FN)) {
        // The Fn state is reported with every key byte, ahead of the system key that depends on
        // it.
        t1000_fn_state();
        if (fn_held()) {
            struct fn_key_t {
                uint8_t code, andmask, ormask, xormask;
            };
            static const fn_key_t fn_keys[] = {
                {0x45, 0, 0, 0x10}, {0x47, 0x40, 0, 0}, {0x49, 0x80, 0, 0}, {0x4d, 0, 0, 0x20},
                {0x4f, 0, 0x40, 0}, {0x51, 0, 0x80, 0}, {0x54, 0, 0, 0x08},
            };
            // The table holds press codes only, so releases (bit 7 set) change nothing here. The
            // byte is still queued below and reaches the guest as well.
            for (const fn_key_t &k : fn_keys)
                if (k.code == val)
                    t1000_syskey(k.andmask, k.ormask, k.xormask);
        }
    }
    queue_byte(val);
}

void poll(void *)
{
    timer_advance_enable(&kbd.poll_timer, 1000 * TIMER_USEC);
    // With the keyboard clock held low, even a byte already picked up waits. The timer was
    // re-armed above, so polling goes on.
    if (!(kbd.port_b & 0x40) && !has(KBD_XT_FREE_CLOCK))
        return;
    if (queue.empty() && !kbd.irq_pending && !kbd.awaiting_ack)
        keyboard_feed(1000);
    // Setting awaiting_ack here also blocks the pick-up below in the same poll, so next_key is not
    // replaced before the guest acknowledges the latched byte.
    if (kbd.irq_pending) {
        kbd.irq_pending = 0;
        kbd.port_a = kbd.next_key;
        kbd.awaiting_ack = 1;
        picint(0x0002);
        pclog_limited("keyboard_xt : take IRQ\n");
    }
    if (!queue.empty() && !kbd.awaiting_ack) {
        int at = queue.start;
        kbd.next_key = queue.get();
        pclog_limited("Reading %02X from the key queue at %i\n", kbd.next_key, at);
        kbd.irq_pending = 1;
    }
}

// The first switch bank (IBM PC, Leading Edge Model M): display type and FPU.
uint8_t switch_bank()
{
    // The display type shows in bits 4-5: 0 for EGA/VGA, 2 for others, 3 for MDA. An FPU adds bit
    // 1, turning 6Dh into 6Fh.
    uint8_t v = video_is_ega_vga() ? 0x4d : video_is_mda() ? 0x7d : 0x6d;
    return hasfpu ? v | 0x02 : v;
}

void init_common(uint32_t q)
{
    // This must come first, since has() reads it below and in keyboard_xt_init.
    quirks = q;
    io_sethandler(0x60, 4, keyboard_xt_read, nullptr, nullptr, keyboard_xt_write, nullptr, nullptr, nullptr);
    kbd.irq_pending = 0;
    keyboard_scan = 1;
    keyboard_send = key_input;
    keyboard_set_paced();
    keyboard_set_typematic(0x2b); // the XT keyboard's own fixed repeat
    kbd.tandy_eeprom = has(KBD_XT_TANDY_EEPROM);
    kbd.turbo_bit = has(KBD_XT_TURBO);
    timer_add(&kbd.poll_timer, poll, nullptr, 1);
}

} // namespace

void keyboard_xt_speaker(uint8_t val, uint8_t old_pb)
{
    if ((val ^ old_pb) & 0x03)
        speaker_update();
    speaker_enable = (val >> 1) & 1;
    pit_set_gate(&pit, 2, val & 1);
}

void keyboard_xt_write(uint16_t port, uint8_t val, void *)
{
    if (port != 0x61)
        return;
    uint8_t old = kbd.port_b;
    // Only a rise of bit 6 resets the keyboard: 00h to 40h does, 40h to C0h does not. The ring is
    // emptied before AAh, the self-test result, is queued, so AAh is the first byte the guest
    // gets.
    if (!(old & 0x40) && (val & 0x40)) {
        pclog_limited("keyboard_xt : reset keyboard\n");
        queue.clear();
        kbd.irq_pending = 0;
        kbd.awaiting_ack = 0;
        if (has(KBD_XT_T1000_FN))
            t1000_fn_state();
        queue_byte(0xaa);
    }
    kbd.port_b = val;
    ppi.pb = val;
    timer_process();
    // The cassette motor takes precedence: a board with KBD_XT_IBM_PC does not switch its speed
    // here, even with the turbo bit.
    if (has(KBD_XT_IBM_PC))
        cassette_set_motor(!(val & 0x08));
    else if (kbd.turbo_bit)
        cpu_set_turbo(!(val & 0x04));
    keyboard_xt_speaker(val, old);
    // The acknowledge empties the latch, drops IRQ 1 and lets the poll pick up the next byte.
    if (val & 0x80) {
        kbd.port_a = 0;
        kbd.awaiting_ack = 0;
        picintc(0x0002);
    }
}

uint8_t keyboard_xt_read(uint16_t port, void *)
{
    switch (port) {
    case 0x60:
        if (has(KBD_XT_SWITCH_BANK) && (kbd.port_b & 0x80))
            return switch_bank();
        if (has(KBD_XT_ATARI) && (kbd.port_b & 0x80))
            return 0x7f;
        return kbd.port_a;
    case 0x61:
        return kbd.port_b;
    case 0x62: {
        uint8_t v;
        // Memory above 64 KB in 32 KB steps: 640 KB gives 18, or 12h. The IBM PC then shows 2 with
        // port 61h bit 2 set and 1 with it clear.
        int d = (mem_size - 64) / 32;
        if (has(KBD_XT_LEDGE))
            v = d & 0x0f;
        else if (has(KBD_XT_IBM_PC)) {
            v = (kbd.port_b & 0x04) ? (d & 0x0f) : ((d >> 4) & 0x0f);
            if (cassette_input())
                v |= 0x10;
        } else if (has(KBD_XT_ATARI))
            v = (kbd.port_b & 0x04) ? 0x0f : 0x04;
        else if (kbd.port_b & 0x08)
            v = video_is_ega_vga() ? 0x04 : video_is_mda() ? 0x07 : 0x06;
        else
            v = hasfpu ? 0x0f : 0x0d;
        // Bit 5 is the speaker state on every board, whatever the branches above chose.
        v = (v & ~0x20) | (ppispeakon ? 0x20 : 0);
        if (kbd.tandy_eeprom)
            v = (v & ~0x10) | (tandy_eeprom_read() ? 0x10 : 0);
        return v;
    }
    default:
        pclog_limited("\nBad XT keyboard read %04X\n", port);
        return 0xff;
    }
}

uint8_t ledge_modelm_read(uint16_t, void *)
{
    // This is the part of the count that the four bits of port 62h cannot hold: 640 KB gives 18,
    // so bit 6 is set.
    return ((mem_size - 64) / 32) > 15 ? 0x40 : 0x00;
}

void keyboard_xt_init(uint32_t q)
{
    init_common(q);
    if (has(KBD_XT_LEDGE))
        io_sethandler(0xa0, 1, ledge_modelm_read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void keyboard_tandy_init(uint32_t q)
{
    init_common(q);
}

void keyboard_xt_reset()
{
    kbd.irq_pending = 0;
    keyboard_scan = 1;
}

keyboard_xt_t *keyboard_xt_state(size_t *size, key_ring_t **q)
{
    // Either pointer may be null. The caller gets the live record and ring, not copies.
    if (size)
        *size = sizeof(kbd);
    if (q)
        *q = &queue;
    return &kbd;
}
