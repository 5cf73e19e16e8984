// RetroPad, mouse and POV mapping of the host input.
#include <gtest/gtest.h>

#include "frontend/input.h"

#include <vector>

#include "frontend/libretro.h"
#include "machines/keyboard.h"

namespace {

TEST(HostPov, ComponentsAndDegreesRoundTrip)
{
    struct {
        int pov;
        int degrees;
    } cases[] = {{0, 0},      {4500, 45},   {9000, 90},   {13500, 135}, {18000, 180},
                 {22500, 225}, {27000, 270}, {31500, 315}, {65535, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(lr_pov_degrees(lr_pov_x(c.pov), lr_pov_y(c.pov)), c.degrees) << c.pov;
    EXPECT_EQ(lr_pov_x(65535), 0);
    EXPECT_EQ(lr_pov_y(65535), 0);
    EXPECT_EQ(lr_pov_x(9000), 32767);
    EXPECT_EQ(lr_pov_y(0), -32767);
    EXPECT_EQ(lr_pov_degrees(16383, 0), -1);
    EXPECT_EQ(lr_pov_degrees(16384, 0), 90);
}

TEST(HostMouse, MickeysAreTakenOnce)
{
    lr_mouse_x = 5;
    lr_mouse_y = -3;
    lr_mouse_z = -1;
    int x, y, z;
    EXPECT_EQ(mouse_get_mickeys(&x, &y, &z), -1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, -3);
    EXPECT_EQ(mouse_get_mickeys(&x, &y, &z), 0);
    EXPECT_EQ(x | y | z, 0);
}

TEST(HostJoystick, RetroPadsAreDescribed)
{
    EXPECT_EQ(joystick_init(), 4);
    EXPECT_STREQ(plat_joystick_state[3].name, "RetroPad 4");
    EXPECT_EQ(plat_joystick_state[0].nr_axes, 4);
    EXPECT_EQ(plat_joystick_state[0].nr_buttons, 10);
    EXPECT_STREQ(plat_joystick_state[0].pov[0].name, "D-pad");
}

// A stand-in frontend that takes the keyboard callback and reports no keys by polling.
retro_keyboard_event_t key_cb;
bool take_keyboard_callback(unsigned cmd, void *data)
{
    if (cmd != RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK)
        return false;
    key_cb = static_cast<retro_keyboard_callback *>(data)->callback;
    return true;
}
int16_t no_keys(unsigned, unsigned, unsigned, unsigned) { return 0; }
bool refuse_all(unsigned, void *) { return false; }
int take_once_calls;
bool take_once(unsigned cmd, void *data)
{
    return take_once_calls++ == 0 && take_keyboard_callback(cmd, data);
}

std::vector<uint8_t> kbd_bytes;
void kbd_capture(uint8_t v) { kbd_bytes.push_back(v); }

// Key events come through the callback in order and all reach the keyboard, a press and its
// release within one frame included; nothing is read by polling meanwhile.
TEST(HostKeyboard, CallbackEventsReachTheKeyboardInOrder)
{
    lr_register_keyboard_callback(take_keyboard_callback);
    ASSERT_NE(key_cb, nullptr);
    input_state_cb = no_keys;
    keyboard_init();
    keyboard_send = kbd_capture;
    keyboard_clear_state();
    keyboard_set_paced();
    kbd_bytes.clear();
    key_cb(true, RETROK_LSHIFT, 0, 0);
    key_cb(true, RETROK_a, 'A', RETROKMOD_SHIFT);
    key_cb(false, RETROK_a, 0, RETROKMOD_SHIFT);
    key_cb(false, RETROK_LSHIFT, 0, 0);
    key_cb(true, RETROK_b, 'b', 0);
    key_cb(true, RETROK_LAST + 5, 0, 0); // no such key: ignored
    lr_input_frame();
    for (int poll = 0; poll < 20; poll++)
        keyboard_feed(1000);
    const std::vector<uint8_t> want = {0x2a, 0x1e, 0x9e, 0xaa, 0x30}; // XT codes
    EXPECT_EQ(kbd_bytes, want);
    EXPECT_EQ(tavo_key[0x30], 1);

    // The environment that took the callback refusing it again (RetroArch after loading the
    // content) keeps it in force: a press reaches the keyboard, which polling would not see.
    key_cb(false, RETROK_b, 0, 0);
    lr_input_frame();
    lr_register_keyboard_callback(take_once);
    lr_register_keyboard_callback(take_once);
    key_cb(true, RETROK_b, 'b', 0);
    lr_input_frame();
    EXPECT_EQ(tavo_key[0x30], 1);

    // Without the callback the state is polled as before.
    lr_register_keyboard_callback(refuse_all);
    lr_input_frame();
    EXPECT_EQ(tavo_key[0x30], 0);
    keyboard_clear_state();
    keyboard_send = nullptr;
}

} // namespace
