// RetroPad, mouse and POV mapping of the host input.
#include <gtest/gtest.h>

#include "frontend/input.h"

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

} // namespace
