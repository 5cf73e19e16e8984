// PS/2 mouse and IntelliMouse: command replies and movement packets through the mouse queue.
#include "machines/mouse_ps2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "machines/f82c710_upc.h"
#include "machines/keyboard_at.h"
#include "machines/mouse.h"

// Plays the mouse's end of the PS/2 channel. create hands mouse_ps2_write to the controller as the
// receiver of command bytes, and both answers and movement packets leave through reply.
// mouse_ps2_poll gathers motion in the accumulators and sends it by itself only while reporting is
// on and remote mode is off; otherwise it waits there for READ DATA (EBh). Both mouse types share
// this code and differ in wheel_capable and the third-button flag.
const mouse_t mouse_ps2_2_button = {"2-button mouse (PS/2)", mouse_ps2_init, mouse_ps2_close, mouse_ps2_poll,
                                    MOUSE_TYPE_PS2};
const mouse_t mouse_intellimouse = {"Microsoft Intellimouse (PS/2)", mouse_intellimouse_init, mouse_ps2_close,
                                    mouse_ps2_poll, MOUSE_TYPE_PS2 | MOUSE_TYPE_3BUTTON};

// Host buttons as the frontend last reported them.

namespace {

bool has_third_button()
{
    return mouse_get_type(mouse_type) & MOUSE_TYPE_3BUTTON;
}

void reply(uint8_t val)
{
    keyboard_at_adddata_mouse(val);
}

// What reset and SET DEFAULTS restore: 100 reports a second, 4 counts per mm, scaling 1:1,
// stream mode with reporting off.
void set_defaults(mouse_ps2_t *m)
{
    m->mode_bits = 0;
    m->rate_setting = 100;
    m->res_setting = 2;
}

// The mask keeps the count right after the indices wrap at 16: start 14 and end 2 give 4.
int mouse_queue_count()
{
    return (mouse_queue_end - mouse_queue_start) & 15;
}

void *create(int wheel_capable)
{
    auto *m = static_cast<mouse_ps2_t *>(calloc(1, sizeof(mouse_ps2_t)));
    if (!m)
        return nullptr;
    m->wheel_capable = wheel_capable;
    set_defaults(m);
    // The instance goes along with the handler and comes back as p in mouse_ps2_write.
    if (upc_running())
        upc_set_mouse(mouse_ps2_write, m);
    else
        keyboard_at_set_mouse(mouse_ps2_write, m);
    return m;
}

} // namespace

void mouse_ps2_write(uint8_t val, void *p)
{
    auto *m = static_cast<mouse_ps2_t *>(p);
    // The byte after E8h or F3h is that command's value, not a command; last_command tells which
    // setting receives it.
    if (m->expect_param) {
        m->expect_param = 0;
        if (m->last_command == 0xf3)
            m->rate_setting = val;
        else if (m->last_command == 0xe8)
            m->res_setting = val;
        reply(0xfa);
    } else {
        m->last_command = val;
        switch (val) {
        case 0xe6:
            m->mode_bits &= ~0x10;
            reply(0xfa);
            break;
        case 0xe7:
            m->mode_bits |= 0x10;
            reply(0xfa);
            break;
        case 0xe8:
        case 0xf3:
            m->expect_param = 1;
            reply(0xfa);
            break;
        case 0xe9:
            reply(0xfa);
            // mode_bits already has the status byte's layout, so only the buttons are merged in.
            // With reporting on, the left button held and default settings, the answer is FAh,
            // 21h, 02h, 64h.
            reply((mouse_buttons & 4) ? (m->mode_bits | 0x03) : (m->mode_bits | (mouse_buttons & 0x03)));
            reply(m->res_setting);
            reply(m->rate_setting);
            break;
        case 0xeb: {
            // Bits 4 and 5 carry the signs of the movement bytes: dx_acc = -5 sets 10h here and
            // sends FBh below.
            uint8_t b = 0x08 | (m->dx_acc < 0 ? 0x10 : 0) | (m->dy_acc < 0 ? 0x20 : 0) | (mouse_buttons & 0x03);
            if ((mouse_buttons & 4) && has_third_button())
                b |= 0x04;
            reply(0xfa);
            reply(b);
            reply(uint8_t(m->dx_acc));
            reply(uint8_t(m->dy_acc));
            if (m->wheel)
                reply(uint8_t(m->dz_acc));
            m->dx_acc = m->dy_acc = m->dz_acc = 0;
            break;
        }
        case 0xf2:
            reply(0xfa);
            // This ID is how a driver learns that its knock switched the wheel on and that packets
            // now have four bytes.
            reply(m->wheel ? 0x03 : 0x00);
            break;
        case 0xf4:
            m->mode_bits |= 0x20;
            reply(0xfa);
            break;
        case 0xf5:
            m->mode_bits &= ~0x20;
            reply(0xfa);
            break;
        case 0xea: // stream mode
        case 0xec: // leave wrap mode
            // Reporting stays as it was. Since F0h also cleared bit 5, packets resume only after
            // an F4h.
            m->mode_bits &= ~0x40;
            reply(0xfa);
            break;
        case 0xf0: // remote mode: packets only on READ DATA
            m->mode_bits = (m->mode_bits & ~0x20) | 0x40;
            reply(0xfa);
            break;
        case 0xf6: // SET DEFAULTS, which drivers use as a reset that keeps reporting off
            set_defaults(m);
            reply(0xfa);
            break;
        case 0xff:
            set_defaults(m);
            m->wheel = 0;
            // Unread bytes are dropped first, so the driver finds the acknowledgement, AAh and the
            // ID 00h at the head of the queue.
            mouse_queue_start = mouse_queue_end = 0;
            reply(0xfa);
            reply(0xaa);
            reply(0x00);
            break;
        default: // a command the mouse does not know asks for a resend
            reply(0xfe);
            break;
        }
    }
    // Commands and parameters alike pass through the history, so the knock is three F3h commands
    // in a row with rates 200, 100 and 80. The check runs after the byte was answered, so the
    // wheel counts from the next command on, until a reset turns it off.
    if (m->wheel_capable) {
        static const uint8_t knock[6] = {0xf3, 0xc8, 0xf3, 0x64, 0xf3, 0x50};
        memmove(m->history, m->history + 1, 5);
        m->history[5] = val;
        if (!memcmp(m->history, knock, 6))
            m->wheel = 1;
    }
}

uint8_t mouse_ps2_poll(int x, int y, int z, int b, void *p)
{
    auto *m = static_cast<mouse_ps2_t *>(p);
    // Motion that arrives while mouse_scan is zero is dropped, not accumulated.
    if (!m || (!x && !y && !z && b == m->last_buttons) || !mouse_scan)
        return 0;
    m->dx_acc += x;
    // Host y grows downward and the packet's y upward, so a host y of 3 adds -3.
    m->dy_acc -= y;
    m->dz_acc -= z;
    // Motion held back here stays in the accumulators for a later packet. last_buttons is not
    // updated yet, so a button change still counts as new on the next poll.
    if ((m->mode_bits & 0x60) != 0x20 || mouse_queue_count() > 12)
        return 0;
    m->last_buttons = b;
    // The sign bit in the head and the low byte together form nine bits: -300 becomes -256, sent
    // as sign set and byte 00h. The excess is lost, because the accumulators are zeroed after
    // sending.
    m->dx_acc = std::clamp(m->dx_acc, -256, 255);
    m->dy_acc = std::clamp(m->dy_acc, -256, 255);
    m->dz_acc = std::clamp(m->dz_acc, -8, 7);
    uint8_t head = 0x08 | (m->dx_acc < 0 ? 0x10 : 0) | (m->dy_acc < 0 ? 0x20 : 0) | (b & 0x03);
    if ((b & 4) && has_third_button())
        head |= 0x04;
    reply(head);
    reply(uint8_t(m->dx_acc));
    reply(uint8_t(m->dy_acc));
    if (m->wheel)
        reply(uint8_t(m->dz_acc));
    m->dx_acc = m->dy_acc = m->dz_acc = 0;
    return 0;
}

void *mouse_ps2_init()
{
    return create(0);
}

void *mouse_intellimouse_init()
{
    return create(1);
}

void mouse_ps2_close(void *p)
{
    // The controller forgets the mouse with its instance.
    if (keyboard_at.mouse_instance == p)
        keyboard_at_set_mouse(nullptr, nullptr);
    free(p);
}

void *(*mouse_ps2_state_init(int intellimouse))()
{
    return intellimouse ? mouse_intellimouse_init : mouse_ps2_init;
}

size_t mouse_ps2_state()
{
    return sizeof(mouse_ps2_t);
}
