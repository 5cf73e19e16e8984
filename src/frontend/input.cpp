// Host input: frontend keyboard, mouse and RetroPads into the state the emulated keyboard
// controller, mice and game port read; MIDI between the frontend and the MPU-401s.
#include "frontend/input.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "frontend/libretro.h"
#include "machines/joystick.h"
#include "machines/keyboard.h"
#include "machines/mouse.h"
#include "sound/snd_mpu401.h"
#include "sound/sound.h"
#include "system/pc.h"

// Input crosses from the frontend to the machine at two rates. Once per frame, lr_input_frame
// passes on MIDI bytes, applies key events or polls keys, and adds mouse motion to shared
// counters. The hooks set by lr_install_hooks run at the machine's own pace: pollmouse empties
// those counters, and joystick_poll reads the pads into plat_joystick_state, then maps them onto
// joystick_state. Key events may arrive between frames, so they wait in a queue guarded by a
// mutex. MIDI works only after midi_init has found a usable interface, which lr_midi_ok records.
int lr_mouse_x, lr_mouse_y, lr_mouse_z;
int pollmouse_delay = 2;
plat_joystick_t plat_joystick_state[LR_MAX_PADS];
int joysticks_present;
struct retro_midi_interface lr_midi;
int lr_midi_ok;

// Rows run in order of host key number. A key with an E0h prefix has 80h added to its make code,
// so right Ctrl is 0x1d + 0x80 = 0x9d. LR_KEYMAP_ROWS must match the rows listed: a larger count
// would leave zeroed rows that map key code 0 to host key 0, and a smaller one does not compile.
const lr_key_t lr_keymap[LR_KEYMAP_ROWS] = {
    {RETROK_ESCAPE, 0x01}, {RETROK_1, 0x02}, {RETROK_2, 0x03}, {RETROK_3, 0x04},
    {RETROK_4, 0x05}, {RETROK_5, 0x06}, {RETROK_6, 0x07}, {RETROK_7, 0x08},
    {RETROK_8, 0x09}, {RETROK_9, 0x0a}, {RETROK_0, 0x0b}, {RETROK_MINUS, 0x0c},
    {RETROK_EQUALS, 0x0d}, {RETROK_BACKSPACE, 0x0e}, {RETROK_TAB, 0x0f}, {RETROK_q, 0x10},
    {RETROK_w, 0x11}, {RETROK_e, 0x12}, {RETROK_r, 0x13}, {RETROK_t, 0x14},
    {RETROK_y, 0x15}, {RETROK_u, 0x16}, {RETROK_i, 0x17}, {RETROK_o, 0x18},
    {RETROK_p, 0x19}, {RETROK_LEFTBRACKET, 0x1a}, {RETROK_RIGHTBRACKET, 0x1b},
    {RETROK_RETURN, 0x1c}, {RETROK_LCTRL, 0x1d}, {RETROK_a, 0x1e}, {RETROK_s, 0x1f},
    {RETROK_d, 0x20}, {RETROK_f, 0x21}, {RETROK_g, 0x22}, {RETROK_h, 0x23},
    {RETROK_j, 0x24}, {RETROK_k, 0x25}, {RETROK_l, 0x26}, {RETROK_SEMICOLON, 0x27},
    {RETROK_QUOTE, 0x28}, {RETROK_BACKQUOTE, 0x29}, {RETROK_LSHIFT, 0x2a},
    {RETROK_BACKSLASH, 0x2b}, {RETROK_z, 0x2c}, {RETROK_x, 0x2d}, {RETROK_c, 0x2e},
    {RETROK_v, 0x2f}, {RETROK_b, 0x30}, {RETROK_n, 0x31}, {RETROK_m, 0x32},
    {RETROK_COMMA, 0x33}, {RETROK_PERIOD, 0x34}, {RETROK_SLASH, 0x35},
    {RETROK_RSHIFT, 0x36}, {RETROK_KP_MULTIPLY, 0x37}, {RETROK_LALT, 0x38},
    {RETROK_SPACE, 0x39}, {RETROK_CAPSLOCK, 0x3a}, {RETROK_F1, 0x3b}, {RETROK_F2, 0x3c},
    {RETROK_F3, 0x3d}, {RETROK_F4, 0x3e}, {RETROK_F5, 0x3f}, {RETROK_F6, 0x40},
    {RETROK_F7, 0x41}, {RETROK_F8, 0x42}, {RETROK_F9, 0x43}, {RETROK_F10, 0x44},
    {RETROK_NUMLOCK, 0x45}, {RETROK_SCROLLOCK, 0x46}, {RETROK_KP7, 0x47},
    {RETROK_KP8, 0x48}, {RETROK_KP9, 0x49}, {RETROK_KP_MINUS, 0x4a}, {RETROK_KP4, 0x4b},
    {RETROK_KP5, 0x4c}, {RETROK_KP6, 0x4d}, {RETROK_KP_PLUS, 0x4e}, {RETROK_KP1, 0x4f},
    {RETROK_KP2, 0x50}, {RETROK_KP3, 0x51}, {RETROK_KP0, 0x52}, {RETROK_KP_PERIOD, 0x53},
    {RETROK_LESS, 0x56}, {RETROK_F11, 0x57}, {RETROK_F12, 0x58}, {RETROK_KP_ENTER, 0x9c},
    {RETROK_RCTRL, 0x9d}, {RETROK_KP_DIVIDE, 0xb5}, {RETROK_PRINT, 0xb7},
    {RETROK_RALT, 0xb8}, {RETROK_HOME, 0xc7}, {RETROK_UP, 0xc8}, {RETROK_PAGEUP, 0xc9},
    {RETROK_LEFT, 0xcb}, {RETROK_RIGHT, 0xcd}, {RETROK_END, 0xcf}, {RETROK_DOWN, 0xd0},
    {RETROK_PAGEDOWN, 0xd1}, {RETROK_INSERT, 0xd2}, {RETROK_DELETE, 0xd3},
    {RETROK_LSUPER, 0xdb}, {RETROK_RSUPER, 0xdc}, {RETROK_MENU, 0xdd},
};

// ---------------------------------------------------------------------------------------------
// Keyboard and mouse

void keyboard_init() { memset(tavo_key, 0, sizeof(tavo_key)); }
void keyboard_close() {}
void keyboard_poll_host() {}

void mouse_init() {}
void mouse_close() {}
void mouse_poll_host() {}

// Hands over the motion and clears it, so each movement is delivered once. The return value is the
// wheel motion alone; a move in X or Y without the wheel returns 0.
int mouse_get_mickeys(int *x, int *y, int *z)
{
    *x = lr_mouse_x;
    *y = lr_mouse_y;
    *z = lr_mouse_z;
    lr_mouse_x = lr_mouse_y = lr_mouse_z = 0;
    return *z;
}

void pollmouse()
{
    // The counter starts at 2: the first call lowers it to 1 and returns, the second reaches 0,
    // reloads it and delivers. Motion from the skipped call is not lost, as it stays in the
    // accumulators.
    if (--pollmouse_delay > 0)
        return;
    pollmouse_delay = 2;
    int x, y, z;
    mouse_get_mickeys(&x, &y, &z);
    mouse_poll(x, y, z, mouse_buttons);
}

static void midi_input_frame()
{
    // midi_init insists only on the write function, so the read side is checked here before use.
    if (!lr_midi_ok || !lr_midi.read || !lr_midi.input_enabled || !lr_midi.input_enabled())
        return;
    // The bound keeps a steady stream of input from holding up the frame; bytes beyond 1024 are
    // left for the next frame's reads.
    for (int i = 0; i < 1024; i++) {
        uint8_t byte;
        if (!lr_midi.read(&byte))
            break;
        mpu401_uart_receive(byte);
    }
}

namespace {

// Key events from the frontend's keyboard callback, oldest first, handed to the emulated
// keyboard at the next frame, which queues them and sends them at the controller's pace.
struct key_event_t {
    uint16_t key;
    bool down;
};
std::mutex host_events_mutex;
std::deque<key_event_t> host_events;
bool key_callback_on; // the frontend took the callback: events replace the per-frame poll

constexpr size_t HOST_EVENTS_MAX = 256; // a frontend that floods the queue loses its oldest keys

// Linear search of lr_keymap; -1 marks a key the emulated keyboard has no number for, which
// key_callback drops.
int host_key_of(unsigned code)
{
    for (const auto &row : lr_keymap)
        if (row.code == code)
            return row.key;
    return -1;
}

void RETRO_CALLCONV key_callback(bool down, unsigned keycode, uint32_t, uint16_t)
{
    const int key = host_key_of(keycode);
    if (key < 0)
        return;
    // The queue is shared with apply_key_events, and the frontend is free to call from another
    // thread, so each access takes the lock.
    std::lock_guard<std::mutex> lock(host_events_mutex);
    if (host_events.size() >= HOST_EVENTS_MAX)
        host_events.pop_front();
    host_events.push_back({(uint16_t)key, down});
}

void apply_key_events()
{
    // The lock is held for the whole replay. keyboard_host_event must therefore never lead back
    // into key_callback, since std::mutex is not recursive and the thread would block on itself.
    std::lock_guard<std::mutex> lock(host_events_mutex);
    for (const key_event_t &ev : host_events)
        keyboard_host_event(ev.key, ev.down);
    host_events.clear();
}

} // namespace

void lr_register_keyboard_callback(retro_environment_t cb)
{
    static const retro_keyboard_callback kcb = {key_callback};
    // RetroArch sets the environment again after the content loads and then refuses a second
    // registration of the callback it keeps calling: a refusal by the environment that took
    // the callback leaves it in force; another environment's refusal means polling.
    static retro_environment_t taken_by;
    if (cb(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, (void *)&kcb)) {
        key_callback_on = true;
        taken_by = cb;
    } else {
        // taken_by is null until some environment accepts, so a refusal on the very first call
        // selects polling.
        key_callback_on = cb == taken_by;
    }
    // Events queued before this registration are dropped, so that old key presses do not reach the
    // machine at the next frame.
    std::lock_guard<std::mutex> lock(host_events_mutex);
    host_events.clear();
}

void lr_input_frame()
{
    midi_input_frame();
    if (key_callback_on)
        apply_key_events();
    else
        for (const auto &row : lr_keymap)
            tavo_key[row.key] = input_state_cb(0, RETRO_DEVICE_KEYBOARD, 0, row.code) ? 1 : 0;

    // Motion is added, not assigned, because pollmouse may not have collected the previous frame's
    // share yet. Buttons below are a level, so they are simply replaced.
    lr_mouse_x += input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X);
    lr_mouse_y += input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y);
    if (input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_WHEELUP))
        lr_mouse_z -= 1;
    if (input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_WHEELDOWN))
        lr_mouse_z += 1;
    int b = 0;
    if (input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT))
        b |= 1;
    if (input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_RIGHT))
        b |= 2;
    if (input_state_cb(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_MIDDLE))
        b |= 4;
    mouse_buttons = b;
}

// ---------------------------------------------------------------------------------------------
// Joysticks

int joystick_init()
{
    // All four pads are reported whether or not one is plugged in; an absent pad just reads as
    // idle. The ids set below are identity mappings, and mapped_axis looks axes up through them.
    joysticks_present = LR_MAX_PADS;
    memset(plat_joystick_state, 0, sizeof(plat_joystick_state));
    for (int n = 0; n < LR_MAX_PADS; n++) {
        plat_joystick_t &js = plat_joystick_state[n];
        snprintf(js.name, sizeof(js.name), "RetroPad %d", n + 1);
        js.nr_axes = 4;
        for (int i = 0; i < 4; i++) {
            snprintf(js.axis[i].name, sizeof(js.axis[i].name), "Axis %d", i);
            js.axis[i].id = i;
        }
        js.nr_buttons = 10;
        for (int i = 0; i < 10; i++) {
            snprintf(js.button[i].name, sizeof(js.button[i].name), "Button %d", i);
            js.button[i].id = i;
        }
        js.nr_povs = 1;
        snprintf(js.pov[0].name, sizeof(js.pov[0].name), "D-pad");
        js.pov[0].id = 0;
    }
    return joysticks_present;
}

void joystick_close() {}

// The sine of the angle gives X with right positive: 9000 gives 32767, and 4500 gives 23169 after
// truncation. A centred POV, 65535 or -1, has 0xffff in its low 16 bits and yields 0.
int lr_pov_x(int32_t pov)
{
    if ((pov & 0xffff) == 0xffff)
        return 0;
    return (int)(sin(pov * 2.0 * M_PI / 36000.0) * 32767.0);
}

// The cosine is negated so that up is negative, as on the stick axes: 0 (up) gives -32767 and
// 18000 (down) gives 32767.
int lr_pov_y(int32_t pov)
{
    if ((pov & 0xffff) == 0xffff)
        return 0;
    return (int)(cos(pov * 2.0 * M_PI / 36000.0) * -32767.0);
}

int lr_pov_degrees(int x, int y)
{
    // Inside half of full deflection the direction counts as centred. This also catches 0, 0,
    // which is what a centred POV yields from lr_pov_x and lr_pov_y.
    if (sqrt((double)x * x + (double)y * y) < 16384.0)
        return -1;
    // atan2 measures from the right, with down positive, so 90 is added to measure from up, and
    // another 360 keeps the sum positive before the modulo. Up (0, -32767) is -90 + 450 = 360,
    // giving 0; left is 180 + 450 = 630, giving 270.
    return ((int)(atan2((double)y, (double)x) * 360.0 / (2.0 * M_PI)) + 450) % 360;
}

// Mapping values from configuration files are bounded here: a host axis outside 0-7 or a POV
// component outside POVs 0-3 reads as axis 0 / POV 0.
static int mapped_axis(const plat_joystick_t &js, int32_t m)
{
    // LR_POV_X is the sign bit, so every negative mapping is taken as a POV X component and this
    // test must come before the axis range check. The low two bits select the POV.
    if (m & LR_POV_X)
        return lr_pov_x(js.p[m & 3]);
    if (m & LR_POV_Y)
        return lr_pov_y(js.p[m & 3]);
    if (m < 0 || m > 7)
        m = 0;
    // The axis is reached through its id. joystick_init names only axes 0-3, so the ids of 4-7
    // stay 0 and a mapping to axis 5 reads a[0].
    int id = js.axis[m].id;
    if (id < 0 || id > 7)
        id = 0;
    return js.a[id];
}

static void read_pad(int n)
{
    plat_joystick_t &js = plat_joystick_state[n];
    int ax = input_state_cb(n, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X);
    int ay = input_state_cb(n, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y);
    bool up = input_state_cb(n, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP);
    bool down = input_state_cb(n, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN);
    bool left = input_state_cb(n, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT);
    bool right = input_state_cb(n, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT);
    // The D-pad overrides the left stick at full deflection, so games that read only the stick
    // axes can be played with it. Left wins over right, and up over down, if both are held.
    js.a[0] = left ? -32768 : right ? 32767 : ax;
    js.a[1] = up ? -32768 : down ? 32767 : ay;
    js.a[2] = input_state_cb(n, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X);
    js.a[3] = input_state_cb(n, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y);
    // The position in this table is the host button number that button_mapping refers to. Keep it
    // in step with the labels in lr_set_input_descriptors, where B, button 0 here, is shown as
    // "Button 1".
    static const unsigned ids[10] = {
        RETRO_DEVICE_ID_JOYPAD_B, RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_Y,
        RETRO_DEVICE_ID_JOYPAD_X, RETRO_DEVICE_ID_JOYPAD_L, RETRO_DEVICE_ID_JOYPAD_R,
        RETRO_DEVICE_ID_JOYPAD_L2, RETRO_DEVICE_ID_JOYPAD_R2, RETRO_DEVICE_ID_JOYPAD_SELECT,
        RETRO_DEVICE_ID_JOYPAD_START};
    for (int i = 0; i < 10; i++)
        js.b[i] = input_state_cb(n, RETRO_DEVICE_JOYPAD, 0, ids[i]) ? 128 : 0;
    int pov = 65535;
    // Diagonals are tested first; otherwise up with right would stop at plain up. With nothing
    // held, the value stays 65535, centred.
    if (up && right)
        pov = 4500;
    else if (down && right)
        pov = 13500;
    else if (down && left)
        pov = 22500;
    else if (up && left)
        pov = 31500;
    else if (up)
        pov = 0;
    else if (right)
        pov = 9000;
    else if (down)
        pov = 18000;
    else if (left)
        pov = 27000;
    js.p[0] = pov;
}

void joystick_map_host()
{
    int count = joystick_get_max_joysticks(joystick_type);
    if (count > 4)
        count = 4;
    int axes = joystick_get_axis_count(joystick_type);
    int buttons = joystick_get_button_count(joystick_type);
    int povs = joystick_get_pov_count(joystick_type);
    // The counts come from the emulated joystick type, and these limits keep the loops below
    // within 8 axes, 32 buttons and 4 POVs.
    if (axes > 8)
        axes = 8;
    if (buttons > 32)
        buttons = 32;
    if (povs > 4)
        povs = 4;
    for (int j = 0; j < count; j++) {
        auto &js = joystick_state[j];
        int nr = js.plat_joystick_nr;
        // Pad numbers are 1-based, with 0 meaning no pad. An unassigned joystick is set to rest on
        // each pass, so no old values remain after its pad is taken away.
        if (nr <= 0 || nr > LR_MAX_PADS) {
            for (int i = 0; i < axes; i++)
                js.axis[i] = 0;
            for (int i = 0; i < buttons; i++)
                js.button[i] = 0;
            for (int i = 0; i < povs; i++)
                js.pov[i] = -1;
            continue;
        }
        const plat_joystick_t &host = plat_joystick_state[nr - 1];
        for (int i = 0; i < axes; i++)
            js.axis[i] = mapped_axis(host, js.axis_mapping[i]);
        for (int i = 0; i < buttons; i++) {
            int m = js.button_mapping[i];
            js.button[i] = (m >= 0 && m < 32) ? host.b[m] : 0;
        }
        for (int i = 0; i < povs; i++) {
            // A POV is rebuilt from two mapped components, so it can come from a host POV or from
            // a pair of axes. For host POV 9000, x is 32767 and y truncates to 0, which
            // lr_pov_degrees turns back into 90.
            int x = mapped_axis(host, js.pov_mapping[i][0]);
            int y = mapped_axis(host, js.pov_mapping[i][1]);
            js.pov[i] = lr_pov_degrees(x, y);
        }
    }
}

void joystick_poll()
{
    // All pads are read before any mapping, because joystick_map_host may assign any host pad to
    // any emulated joystick.
    for (int n = 0; n < LR_MAX_PADS; n++)
        read_pad(n);
    joystick_map_host();
}

// ---------------------------------------------------------------------------------------------
// MIDI

void midi_init()
{
    // Clearing first leaves null function pointers if the frontend offers no interface. Without a
    // write function the interface counts as absent, so midi_write can call it unchecked.
    memset(&lr_midi, 0, sizeof(lr_midi));
    lr_midi_ok = 0;
    if (environ_cb && environ_cb(RETRO_ENVIRONMENT_GET_MIDI_INTERFACE, &lr_midi) && lr_midi.write)
        lr_midi_ok = 1;
}

// Runs at the end of each started frame from retro_run, and on midi_close so that the last bytes
// written are sent.
void lr_midi_flush()
{
    if (lr_midi_ok && lr_midi.flush)
        lr_midi.flush();
}

void midi_close() { lr_midi_flush(); }

void midi_write(uint8_t val)
{
    // The second argument is the delay since the previous byte; 0 sends each byte without added
    // spacing.
    if (lr_midi_ok && lr_midi.output_enabled && lr_midi.output_enabled())
        lr_midi.write(val, 0);
}

int midi_get_num_devs() { return 1; }

void lr_install_hooks()
{
    // The keyboard hook is an empty function, because lr_input_frame has already delivered the
    // keys for the frame.
    pc_set_input_hooks({keyboard_poll_host, pollmouse, joystick_poll});
    sound_set_sink(givealbuffer);
    mpu401_set_midi_out(midi_write);
}

// The device number is ignored, as there is just one device. The caller's buffer must hold 15
// bytes, including the terminator.
void midi_get_dev_name(int num, char *s) { strcpy(s, "RetroArch MIDI"); }

// ---------------------------------------------------------------------------------------------
// Input descriptors

void lr_set_input_descriptors()
{
    // Four pads with 18 entries each, plus the terminator, make 73 elements. Adding an entry to
    // the pad table means raising the 18 in both places.
    static retro_input_descriptor desc[LR_MAX_PADS * 18 + 1];
    struct entry {
        unsigned device, index, id;
        const char *text;
    };
    static const entry pad[18] = {
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Down"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Left"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Right"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Button 1"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Button 2"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_Y, "Button 3"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, "Button 4"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L, "Button 5"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R, "Button 6"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L2, "Button 7"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R2, "Button 8"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Button 9"},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Button 10"},
        {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, "X Axis"},
        {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, "Y Axis"},
        {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, "Axis 3"},
        {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "Axis 4"},
    };
    int k = 0;
    for (unsigned port = 0; port < LR_MAX_PADS; port++)
        for (const auto &e : pad)
            desc[k++] = {port, e.device, e.index, e.id, e.text};
    // After the loops k is 72, the last element; the null description marks the end of the list
    // for the frontend.
    desc[k] = {0, 0, 0, 0, nullptr};
    if (environ_cb)
        environ_cb(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, desc);
}
