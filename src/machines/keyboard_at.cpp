// The AT/PS/2 keyboard controller: commands, the three byte queues and their 100 us hand-over.
#include "machines/keyboard_at.h"

#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "machines/m_at_t3100e.h"
#include "machines/m_xt_xi8088.h"
#include "sound/snd_speaker.h"
#include "video/vid_table.h"
#include "video/vid_t3100e.h"
#include "machines/keyboard.h"

// Emulates the AT and PS/2 keyboard controller between the scancode layer, the mouse and the
// guest's ports 60h-64h. Keyboard, mouse and controller bytes wait in separate rings; a 100 us
// poll picks one into next_byte and on a later tick puts it into the output buffer, raising IRQ 1
// or 12 if the command byte allows. The guest's read of port 60h frees the buffer for the next
// byte. Writes to 64h are controller commands, while a write to 60h is either the data such a
// command waits for or a byte for the keyboard. keyboard_at_init clears the whole record and the
// quirks, so the PS/2, mouse and quirk setup has to follow it.
keyboard_at_t keyboard_at;

// In all three rings start is the next byte to take and end the next free place; equal indices
// mean empty.
uint8_t key_ctrl_queue[KEY_QUEUE_SIZE];
int key_ctrl_queue_start, key_ctrl_queue_end;
uint8_t key_queue[KEY_QUEUE_SIZE];
int key_queue_start, key_queue_end;
uint8_t mouse_queue[KEY_QUEUE_SIZE];
int mouse_queue_start, mouse_queue_end;

// Nonzero while the mouse port is enabled. Commands 60h, A7h, A8h and D4h set it together with bit
// 5 of the command byte, which has the opposite sense.
int mouse_scan;

// clang-format off
const uint8_t at_translation[256] = {
    0xff, 0x43, 0x41, 0x3f, 0x3d, 0x3b, 0x3c, 0x58, 0x64, 0x44, 0x42, 0x40, 0x3e, 0x0f, 0x29, 0x59,
    0x65, 0x38, 0x2a, 0x70, 0x1d, 0x10, 0x02, 0x5a, 0x66, 0x71, 0x2c, 0x1f, 0x1e, 0x11, 0x03, 0x5b,
    0x67, 0x2e, 0x2d, 0x20, 0x12, 0x05, 0x04, 0x5c, 0x68, 0x39, 0x2f, 0x21, 0x14, 0x13, 0x06, 0x5d,
    0x69, 0x31, 0x30, 0x23, 0x22, 0x15, 0x07, 0x5e, 0x6a, 0x72, 0x32, 0x24, 0x16, 0x08, 0x09, 0x5f,
    0x6b, 0x33, 0x25, 0x17, 0x18, 0x0b, 0x0a, 0x60, 0x6c, 0x34, 0x35, 0x26, 0x27, 0x19, 0x0c, 0x61,
    0x6d, 0x73, 0x28, 0x74, 0x1a, 0x0d, 0x62, 0x6e, 0x3a, 0x36, 0x1c, 0x1b, 0x75, 0x2b, 0x63, 0x76,
    0x55, 0x56, 0x77, 0x78, 0x79, 0x7a, 0x0e, 0x7b, 0x7c, 0x4f, 0x7d, 0x4b, 0x47, 0x7e, 0x7f, 0x6f,
    0x52, 0x53, 0x50, 0x4c, 0x4d, 0x48, 0x01, 0x45, 0x57, 0x4e, 0x51, 0x4a, 0x37, 0x49, 0x46, 0x54,
    0x80, 0x81, 0x82, 0x41, 0x54, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,
    0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf,
    0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf,
    0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff,
};
// clang-format on

namespace {

keyboard_at_t &kbd = keyboard_at;

// KBC_* facts of the board (kept out of the saved record: the board build sets them again).
uint32_t quirks;
bool has(uint32_t q) { return quirks & q; }

// The marks lie above the low eight bits, so next_byte and held_byte carry a byte with its source
// and a cast to uint8_t strips it. The empty value -1 has every mark set, so test for it before
// testing a mark.
constexpr int MARK_MOUSE = 0x100;
constexpr int MARK_CTRL = 0x200;
constexpr int MARK_ECHO = 0x400; // with MARK_MOUSE: written by command D3h, not sent by the mouse

// Which mouse queue places hold a D3h byte: the controller puts those into its output buffer
// as mouse bytes even while the mouse port is disabled (the disable only stops the mouse's
// clock), and drivers test the port that way before they enable it.
bool mouse_queue_echo[KEY_QUEUE_SIZE];

// A ring of 16 with 15 usable places: a byte arriving at a full ring is dropped.
void ring_put(uint8_t *q, int &start, int &end, uint8_t val, const char *which)
{
    // With start 3 and end 2 the ring is full: storing would move end to 3, which reads as empty.
    if (((end + 1) & 0xf) == (start & 0xf)) {
        pclog_limited("keyboard_at : %s queue full, byte %02X dropped\n", which, val);
        return;
    }
    q[end & 0xf] = val;
    end = (end + 1) & 0xf;
}

bool ring_empty(int start, int end)
{
    return (start & 0xf) == (end & 0xf);
}

uint8_t ring_get(const uint8_t *q, int &start)
{
    uint8_t v = q[start & 0xf];
    start = (start + 1) & 0xf;
    return v;
}

// A controller reply overtakes a keyboard or mouse byte already picked for delivery. That byte
// moves to held_byte, which poll takes up again once the controller ring is empty. held_byte is
// free at this point, because poll picks a keyboard or mouse byte only after emptying it.
void add_ctrl(uint8_t val)
{
    ring_put(key_ctrl_queue, key_ctrl_queue_start, key_ctrl_queue_end, val, "controller");
    if (kbd.next_byte != -1 && !(kbd.next_byte & MARK_CTRL)) {
        kbd.held_byte = kbd.next_byte;
        kbd.next_byte = -1;
    }
}

void add_mouse(uint8_t val, bool echo)
{
    const int slot = mouse_queue_end & 0xf;
    ring_put(mouse_queue, mouse_queue_start, mouse_queue_end, val, "mouse");
    // A moved end shows that the byte was accepted, so a dropped byte leaves the echo flags alone.
    if ((mouse_queue_end & 0xf) != slot)
        mouse_queue_echo[slot] = echo;
}

void add_key(uint8_t val)
{
    ring_put(key_queue, key_queue_start, key_queue_end, val, "keyboard");
}

// A keyboard response: only outside the keyboard's self-test, and it ends a pending release prefix.
void kbd_respond(uint8_t val)
{
    if (kbd.bat_countdown)
        return;
    if (kbd.translating)
        kbd.release_prefix = 0;
    // Responses go straight into the ring and skip the translation in key_input, so callers choose
    // the translated form themselves.
    add_key(val);
}

void update_a20(int on)
{
    mem_a20_key = on ? 2 : 0;
    mem_a20_recalc();
    flushmmucache();
}

// The host's right Ctrl (9Dh) or right Alt (B8h) acts as the Fn key.
bool fn_held()
{
    return tavo_key[0x9d] || tavo_key[0xb8];
}

// ram[0] is the command byte: bit 0 enables the keyboard interrupt, bit 1 the mouse interrupt, bit
// 4 disables the keyboard, bit 5 disables the mouse and bit 6 turns on translation.
bool cmd_byte_irq_key() { return kbd.ram[0] & 0x01; }
bool cmd_byte_irq_mouse() { return kbd.ram[0] & 0x02; }

// Delivery comes before picking, so a byte picked on this tick reaches the output buffer on the
// next one at the earliest, 100 us later.
void poll(void *)
{
    timer_advance_enable(&kbd.poll_timer, 100 * TIMER_USEC);

    // raised_irq is set even when the command byte masks the interrupt. It therefore also keeps
    // the buffer from being overwritten for a guest that polls the status port, until port 60h is
    // read.
    if (kbd.next_byte != -1 && !kbd.raised_irq) {
        int b = kbd.next_byte;
        if (b & MARK_MOUSE) {
            // A mouse byte that comes up while the port is disabled is discarded, since next_byte
            // is cleared below either way.
            if (mouse_scan || (b & MARK_ECHO)) {
                if (cmd_byte_irq_mouse())
                    picint(0x1000);
                kbd.output_buffer = uint8_t(b);
                // Bit 0 says the buffer is full and bit 5 that the byte is the mouse's. Clearing
                // bit 1 also ends the busy state that the self-test may have set.
                kbd.status = (kbd.status & ~0x23) | 0x21;
                kbd.raised_irq = 0x1000;
            }
        } else {
            if (cmd_byte_irq_key())
                picint(0x0002);
            kbd.output_buffer = uint8_t(b);
            kbd.status = (kbd.status & ~0x23) | 0x01;
            kbd.raised_irq = 0x0002;
        }
        kbd.next_byte = -1;
    }

    // The keyboard sends its next key only once the controller has handed everything over.
    if (kbd.next_byte == -1 && kbd.held_byte == -1 && !(kbd.status & 0x01) && !kbd.bat_countdown &&
        !(kbd.ram[0] & 0x10) && ring_empty(key_queue_start, key_queue_end))
        keyboard_feed(100);

    // The order of the branches is the priority: controller replies, the held byte, the mouse,
    // then the keyboard. Disabling the keyboard holds back its ring alone.
    if (kbd.next_byte == -1 && !(kbd.status & 0x01)) {
        if (!ring_empty(key_ctrl_queue_start, key_ctrl_queue_end))
            kbd.next_byte = ring_get(key_ctrl_queue, key_ctrl_queue_start) | MARK_CTRL;
        else if (kbd.held_byte != -1) {
            kbd.next_byte = kbd.held_byte;
            kbd.held_byte = -1;
        } else if (!ring_empty(mouse_queue_start, mouse_queue_end)) {
            // The flag has to be read before ring_get moves start past its slot.
            const int echo = mouse_queue_echo[mouse_queue_start & 0xf] ? MARK_ECHO : 0;
            kbd.next_byte = ring_get(mouse_queue, mouse_queue_start) | MARK_MOUSE | echo;
        } else if (!(kbd.ram[0] & 0x10) && !ring_empty(key_queue_start, key_queue_end))
            kbd.next_byte = ring_get(key_queue, key_queue_start);
    }

    // Counts 100 us ticks, so the 1000 set by keyboard command FFh gives 100 ms before the
    // self-test result AAh.
    if (kbd.bat_countdown && !--kbd.bat_countdown) {
        if (kbd.translating)
            kbd.release_prefix = 0;
        add_key(0xaa);
    }
}

// Flips the level every 16 us; port 61h shows it in bit 4 on PS/2 boards.
void refresh_poll(void *)
{
    timer_advance_enable(&kbd.refresh_timer, 16 * TIMER_USEC);
    kbd.refresh_level ^= 1;
}

// Bytes from the scancode layer.
void key_input(uint8_t val)
{
    if (kbd.bat_countdown)
        return;
    // The range applies to the untranslated code, so this check must come before the translation.
    // The byte still goes on to the guest.
    if (has(KBC_T3100E) && fn_held() && val >= 0x45 && val <= 0x54 && val != 0x4e) {
        static const uint8_t notify[16] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6};
        t3100e_notify_set(notify[val - 0x45]);
    }
    // Turns the set 2 release prefix into bit 7 of the translated code: F0h 1Ch stores nothing for
    // F0h, then 1Ch becomes 1Eh and is queued as 9Eh.
    if (kbd.translating) {
        if (val == 0xf0) {
            kbd.release_prefix = 1;
            return;
        }
        val = at_translation[val];
        if (kbd.release_prefix)
            val |= 0x80;
        kbd.release_prefix = 0;
    }
    add_key(val);
}

// The two values differ in bit 6, the display type, which the Xi8088 reads the other way round.
uint8_t input_port_reset_value()
{
    bool mono = video_is_mda();
    if (has(KBC_XI8088))
        mono = !mono;
    return mono ? 0xf0 : 0xb0;
}

void write_port61(uint8_t val)
{
    // speaker_update runs while the old port value, speaker enable and timer gate are still in
    // place, so the order of these steps matters.
    if ((val ^ ppi.pb) & 0x03)
        speaker_update();
    ppi.pb = val;
    speaker_enable = (val >> 1) & 1;
    pit_set_gate(&pit, 2, val & 1);
    if (has(KBC_XI8088))
        xi8088_turbo_set((val >> 2) & 1);
}

uint8_t read_port61()
{
    uint8_t v = (ppi.pb & 0x1f) | (ppispeakon ? 0x20 : 0);
    // On PS/2 boards the refresh level replaces the stored bit 4.
    if (kbd.ps2_refresh)
        v = (v & ~0x10) | (kbd.refresh_level ? 0x10 : 0);
    if (has(KBC_XI8088))
        v = (v & ~0x04) | (xi8088_turbo_get() ? 0x04 : 0);
    return v;
}

// Data byte of a controller command that awaited one.
void controller_data(uint8_t val)
{
    uint8_t cmd = kbd.ctrl_command;
    // The low five bits select the RAM byte. Byte 0 also drives the port states: 47h has bit 5
    // clear and bit 6 set, so the mouse is enabled and translation is on.
    if (cmd >= 0x60 && cmd <= 0x7f) {
        kbd.ram[cmd & 0x1f] = val;
        if (cmd == 0x60) {
            mouse_scan = !(val & 0x20);
            kbd.translating = (val >> 6) & 1;
        }
        return;
    }
    switch (cmd) {
    case 0xb6:
        if (has(KBC_T3100E))
            t3100e_mono_set(val);
        break;
    // The byte is consumed without effect; otherwise it would reach the keyboard as a command.
    case 0xcb:
    case 0xcf:
        break;
    case 0xd1:
        // A20 is touched only when bit 1 changes: writing CDh over CFh turns it off, writing CFh
        // again does nothing.
        if ((val ^ kbd.output_port) & 0x02)
            update_a20(val & 0x02);
        kbd.output_port = val;
        break;
    case 0xd2:
        // Reaches the guest as a keyboard byte, with IRQ 1 and status bit 5 clear.
        add_ctrl(val);
        break;
    case 0xd3:
        add_mouse(val, true);
        break;
    case 0xd4:
        // Sending to the mouse also enables its port, so its answers can pass poll. Without a
        // mouse handler the byte vanishes and the port state stays.
        if (kbd.mouse_write_fn) {
            kbd.mouse_write_fn(val, kbd.mouse_instance);
            mouse_scan = 1;
            kbd.ram[0] &= ~0x20;
        }
        break;
    default:
        break;
    }
}

void controller_command(uint8_t val)
{
    // A new command cancels the wait for an earlier command's data byte.
    kbd.data_pending = 0;
    kbd.ctrl_command = val;

    if (val >= 0x20 && val <= 0x3f) {
        add_ctrl(kbd.ram[val & 0x1f]);
        return;
    }
    if (val >= 0x60 && val <= 0x7f) {
        kbd.data_pending = 1;
        return;
    }
    // Even codes from F0h, such as FEh, have bit 0 low, which pulses the CPU reset line.
    if (val >= 0xf0 && !(val & 1)) {
        softresetx86();
        cpu_set_edx();
        return;
    }
    // These codes belong to the T3100e and are silently ignored on other boards. BAh is left out
    // because PS/2 boards answer it below.
    if (val >= 0xb0 && val <= 0xbc && val != 0xb7 && val != 0xb8 && val != 0xb9 && val != 0xba) {
        if (!has(KBC_T3100E))
            return;
        switch (val) {
        case 0xb0: t3100e_turbo_set(1); break;
        case 0xb1: t3100e_turbo_set(0); break;
        case 0xb2: t3100e_display_set(0); break;
        case 0xb3: t3100e_display_set(1); break;
        case 0xb4: add_ctrl(t3100e_config_get()); break;
        case 0xb5: add_ctrl(t3100e_mono_get()); break;
        case 0xb6: kbd.data_pending = 1; break;
        case 0xbb: add_ctrl(fn_held() ? 0x04 : 0x00); break;
        case 0xbc: t3100e_notify_set(0); break;
        }
        return;
    }
    bool ps2_board = has(KBC_PS2_INPUT);
    switch (val) {
    case 0xa1:
    case 0xc9:
    case 0xef:
    case 0xff:
        break;
    case 0xa7:
        mouse_scan = 0;
        kbd.ram[0] |= 0x20;
        break;
    case 0xa8:
        mouse_scan = 1;
        kbd.ram[0] &= ~0x20;
        break;
    case 0xa9:
    case 0xab:
    case 0xe0:
        add_ctrl(0x00);
        break;
    case 0xaa:
        // The first self-test after a reset discards old replies and the buffer-full flag, so that
        // 55h is the next controller reply.
        if (!kbd.self_tested) {
            kbd.self_tested = 1;
            key_ctrl_queue_start = key_ctrl_queue_end = 0;
            kbd.status &= ~0x01;
        }
        kbd.status |= 0x04;
        if (has(KBC_SELF_TEST_IBF))
            kbd.status |= 0x02;
        kbd.ram[0] |= 0x04;
        add_ctrl(0x55);
        // Tests the old output port, so it must come before the port is set to CFh.
        if (!(kbd.output_port & 0x02))
            update_a20(1);
        kbd.output_port = 0xcf;
        break;
    case 0xad:
        kbd.ram[0] |= 0x10;
        break;
    case 0xae:
        kbd.ram[0] &= ~0x10;
        break;
    case 0xba:
        if (ps2_board)
            add_ctrl(0x00);
        break;
    case 0xc0:
        if (has(KBC_T3100E))
            kbd.input_port = uint8_t((t3100e_mono_get() << 6) | 0xbf);
        add_ctrl(kbd.input_port | (ps2_board ? 0x44 : 0x04));
        // The low two bits count up on each read: from B0h, a board without PS/2 input and other
        // quirks replies B4h, B5h, B6h, B7h and then B4h again.
        kbd.input_port = (kbd.input_port & ~0x03) | ((kbd.input_port + 1) & 0x03);
        break;
    case 0xca:
        add_ctrl(has(KBC_PS2_MODE) ? 0x01 : 0x00);
        break;
    case 0xcb:
    case 0xcf:
    case 0xd1:
    case 0xd2:
    case 0xd3:
    case 0xd4:
        // The next write to port 60h now goes to controller_data.
        kbd.data_pending = 1;
        break;
    case 0xd0:
        add_ctrl(kbd.output_port);
        break;
    case 0x09:
        if (has(KBC_ACCEPTS_09))
            break;
        [[fallthrough]];
    default:
        pclog_limited("Bad AT keyboard controller command %02X\n", val);
        break;
    }
}

// A byte for the keyboard itself.
void keyboard_command(uint8_t val)
{
    // Any byte for the keyboard enables it again; with bit 4 set, poll would leave the response in
    // the ring.
    kbd.ram[0] &= ~0x10;
    // The byte after EDh, F0h or F3h is a parameter whatever its value, so even FFh does not reset
    // the keyboard here.
    if (kbd.kbd_param_pending) {
        kbd.kbd_param_pending = 0;
        switch (kbd.kbd_command) {
        case 0xed:
            kbd_respond(0xfa);
            break;
        case 0xf3:
            keyboard_set_typematic(val);
            kbd_respond(0xfa);
            break;
        case 0xf0:
            if (val == 0) {
                static const uint8_t plain[3] = {1, 2, 3}, translated[3] = {0x43, 0x41, 0x3f};
                // key_set counts from 0, so set 2 is stored as 1, which is also the fallback for
                // an invalid value. The translated replies equal at_translation of 1, 2 and 3.
                int set = kbd.key_set >= 0 && kbd.key_set < 3 ? kbd.key_set : 1;
                kbd_respond(0xfa);
                kbd_respond(kbd.translating ? translated[set] : plain[set]);
            } else if (val <= 3) {
                kbd.key_set = val - 1;
                keyboard_set_scancode_set(val - 1);
                kbd_respond(0xfa);
            } else
                kbd_respond(0xfe);
            break;
        }
        return;
    }
    kbd.kbd_command = val;
    switch (val) {
    case 0xed:
    case 0xf0:
    case 0xf3:
        kbd.kbd_param_pending = 1;
        kbd_respond(0xfa);
        break;
    case 0xee:
        kbd_respond(0xee);
        break;
    case 0xf2:
        kbd_respond(0xfa);
        kbd_respond(0xab);
        // The second ID byte 83h translates to 41h.
        kbd_respond(kbd.translating ? 0x41 : 0x83);
        break;
    case 0xf4:
        keyboard_scan = 1;
        kbd_respond(0xfa);
        break;
    case 0xf5:
        // Stops keyboard_feed; events already queued in the scancode layer wait until F4h.
        keyboard_scan = 0;
        kbd_respond(0xfa);
        break;
    case 0xff:
        key_queue_start = key_queue_end = 0;
        keyboard_set_typematic(0x2b);
        // The acknowledge must be queued before the countdown starts, because kbd_respond drops
        // everything while it runs.
        kbd_respond(0xfa);
        kbd.bat_countdown = 1000;
        break;
    case 0x05:
        kbd_respond(0xfe);
        break;
    default:
        pclog_limited("Bad AT keyboard command %02X\n", val);
        kbd_respond(0xfe);
        break;
    }
}

} // namespace

void keyboard_at_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x60:
        if (kbd.data_pending) {
            kbd.data_pending = 0;
            controller_data(val);
        } else
            keyboard_command(val);
        break;
    case 0x61:
        write_port61(val);
        break;
    case 0x63:
        if (has(KBC_XI8088))
            write_port61(val);
        break;
    case 0x64:
        controller_command(val);
        break;
    default:
        break;
    }
}

uint8_t keyboard_at_read(uint16_t port, void *)
{
    // Boards without KBC_NO_WAIT pay eight ISA cycles for each read.
    if (!has(KBC_NO_WAIT))
        cpu_state.cycles -= 8 * isa_cycles;
    switch (port) {
    case 0x60:
        // Frees the buffer and withdraws the interrupt, which lets poll deliver again. The byte
        // itself stays, so a second read before the next delivery returns it once more.
        kbd.status &= ~0x01;
        if (kbd.raised_irq)
            picintc(uint16_t(kbd.raised_irq));
        kbd.raised_irq = 0;
        return kbd.output_buffer;
    case 0x61:
        return read_port61();
    case 0x63:
        return has(KBC_XI8088) ? read_port61() : 0xff;
    case 0x64:
        // The system flag, bit 2, is read from the command byte rather than from status.
        return (kbd.status & ~0x04) | (kbd.ram[0] & 0x04);
    default:
        return 0xff;
    }
}

// The rings, the translating flag and mouse_scan are left as they are.
void keyboard_at_reset()
{
    kbd.self_tested = 0;
    kbd.status = 0x18;
    // Keyboard interrupt on and keyboard disabled, until the guest enables it or sends it a byte.
    kbd.ram[0] = 0x11;
    kbd.output_port = 0xcf;
    kbd.input_port = input_port_reset_value();
    kbd.next_byte = kbd.held_byte = -1;
    kbd.kbd_param_pending = 0;
    kbd.raised_irq = 0;
    keyboard_scan = 1;
}

void keyboard_at_init()
{
    memset(&kbd, 0, sizeof(kbd));
    quirks = 0;
    io_sethandler(0x60, 5, keyboard_at_read, nullptr, nullptr, keyboard_at_write, nullptr, nullptr, nullptr);
    keyboard_at_reset();
    keyboard_send = key_input;
    // Copies keyboard_send, so it must follow the assignment above; otherwise keyboard_feed would
    // refuse to run.
    keyboard_set_paced();
    keyboard_set_typematic(0x2b);
    keyboard_set_scancode_set(1);
    kbd.key_set = 1;
    timer_add(&kbd.poll_timer, poll, nullptr, 1);
}

void keyboard_at_set_quirks(uint32_t q)
{
    quirks = q;
    // Computed again because the Xi8088 quirk inverts the display bit.
    kbd.input_port = input_port_reset_value();
}

// True while the scancode layer feeds this controller, which makes it use the AT scancode set even
// on boards without the AT flag.
bool keyboard_at_is_sink()
{
    return keyboard_send == key_input;
}

void keyboard_at_init_ps2()
{
    timer_add(&kbd.refresh_timer, refresh_poll, nullptr, 1);
    kbd.ps2_refresh = 1;
}

void keyboard_at_set_mouse(void (*mouse_write)(uint8_t val, void *p), void *p)
{
    kbd.mouse_write_fn = mouse_write;
    kbd.mouse_instance = p;
}

void keyboard_at_adddata_mouse(uint8_t val)
{
    add_mouse(val, false);
}

void keyboard_at_adddata(uint8_t val)
{
    add_ctrl(val);
}

// Returns the live record, so writes through the pointer change the running controller. size may
// be null.
keyboard_at_t *keyboard_at_state(size_t *size)
{
    if (size)
        *size = sizeof(kbd);
    return &kbd;
}

// Gives access to the live controller and keyboard rings; the mouse ring is not among them.
void keyboard_at_state_queues(uint8_t **queue, int **start, int **end, uint8_t **kqueue, int **kstart,
                              int **kend)
{
    *queue = key_ctrl_queue;
    *start = &key_ctrl_queue_start;
    *end = &key_ctrl_queue_end;
    *kqueue = key_queue;
    *kstart = &key_queue_start;
    *kend = &key_queue_end;
}
