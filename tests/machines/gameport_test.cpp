// The game port's one-shot timing and the joystick types behind it.
#include <cstring>

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/pit.h"
#include "core/timer.h"
#include "machines/gameport.h"
#include "machines/joystick.h"
#include "machines/joystick_sw_pad.h"
#include "support/fixture.h"

namespace {

using tavo_test::fixture_run_usec;

class GamePort : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        registration_lists_clear();
        joystick_init_builtin();
        memset(joystick_state, 0, sizeof(joystick_state));
        // After the memset a hat would read 0, which is a real direction (up); -1 is the centred
        // position.
        for (auto &j : joystick_state)
            for (int &p : j.pov)
                p = -1;
    }
    // As the device table closes devices: timers forgotten first.
    static void close_port(void *p)
    {
        timer_invalidate_all();
        gameport_close(p);
    }
    void TearDown() override
    {
        // The port is null when a test opened and closed its own, so there is nothing to close
        // here.
        if (port)
            close_port(port);
        registration_lists_clear();
        memset(joystick_state, 0, sizeof(joystick_state));
    }
    void start(int type)
    {
        // The type has to be set before gameport_init(), which picks the joystick from it.
        joystick_type = type;
        port = gameport_init(nullptr);
        ASSERT_NE(port, nullptr);
    }
    // Whole microseconds from a write until the axis bit falls (polled in steps of just under
    // 1 us), -1 when it never does.
    int fall_time(int axis, int limit = 2000)
    {
        outb(0x201, 0);
        uint64_t start = tsc;
        for (int t = 0; t <= limit; t++) {
            // The time comes from tsc and not from the loop count, since a step is slightly
            // shorter than 1 us. TIMER_USEC carries 32 fraction bits, so the cycle count is
            // shifted to match and the division drops the fraction.
            if (!(inb(0x201) & (1 << axis)))
                return int(((tsc - start) << 32) / TIMER_USEC);
            fixture_run_usec(1);
        }
        return -1;
    }
    void *port = nullptr;
};

TEST(GamePortTiming, Formula)
{
    // The lowest position takes 24 us and the full travel adds 1109 us; the centre lies 554 us up,
    // half of that rounded down.
    EXPECT_EQ(gameport_time_us(-32768), 24);
    EXPECT_EQ(gameport_time_us(0), 578);
    EXPECT_EQ(gameport_time_us(32767), 1133);
}

TEST_F(GamePort, AxesFallAfterTheirTime)
{
    start(0);
    // Bits 4-7 are buttons, high when released, and bits 0-3 are the axis one-shots, low until a
    // write starts them.
    EXPECT_EQ(inb(0x201), 0xf0) << "no write yet, no host pad";
    outb(0x201, 0);
    EXPECT_EQ(inb(0x201), 0xff) << "absent axes never fall";
    fixture_run_usec(3000);
    EXPECT_EQ(inb(0x201), 0xff);

    // A nonzero number attaches a host pad. It counts from the next write, which fall_time() makes
    // itself.
    joystick_state[0].plat_joystick_nr = 1;
    joystick_state[0].axis[0] = 0;
    joystick_state[0].axis[1] = 32767;
    EXPECT_EQ(fall_time(0), 578);
    // Axis 1 was still running from the previous call's write; getting the full 1133 us shows that
    // a new write restarts it.
    EXPECT_EQ(fall_time(1), 1133);
    EXPECT_EQ(fall_time(2, 1500), -1) << "joystick 2 has no host pad";
    joystick_state[0].axis[0] = -32768;
    EXPECT_EQ(fall_time(0), 24);
}

// One row: the host pad input for a joystick type and what its read functions must return. In
// read, a pressed button clears its bit, so button 0 alone gives e0h.
struct TypeCase {
    int type;
    int buttons_pressed; // bit n = button n
    int pov;
    uint8_t read;        // bits 4-7
    int axis2, axis3;
};

class JoystickTypes : public GamePort, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(JoystickTypes, ButtonsAndExtraAxes)
{
    const TypeCase &c = GetParam();
    start(c.type);
    joystick_state[0].plat_joystick_nr = 1;
    joystick_state[0].axis[2] = 1000; // throttle on the Flightstick Pro
    joystick_state[0].pov[0] = c.pov;
    for (int b = 0; b < 8; b++)
        joystick_state[0].button[b] = (c.buttons_pressed >> b) & 1;
    // The functions are called straight from the type list with a null instance, so a row may only
    // name a type that works without one.
    const joystick_t *j = joystick_list[c.type];
    EXPECT_EQ(j->read(nullptr) & 0xf0, c.read) << j->name;
    EXPECT_EQ(j->read_axis(nullptr, 2), c.axis2) << j->name;
    EXPECT_EQ(j->read_axis(nullptr, 3), c.axis3) << j->name;
}

// Types 2 and 3 report buttons from 4 up as axis extremes, leaving read at f0h. Type 4 codes the
// hat in bits 4-7 (90 degrees gives 40h, 315 counts as up and gives 00h) and passes the throttle's
// 1000 on as axis 3. Type 6 turns the hat into an axis 3 level: up is -32768, each further 90
// degrees adds 16384, and centred is 32767.
INSTANTIATE_TEST_SUITE_P(
    Types, JoystickTypes,
    ::testing::Values(TypeCase{1, 0x01, -1, 0xe0, 0, 0}, TypeCase{1, 0x0f, -1, 0x00, 0, 0},
                      TypeCase{2, 0x10, -1, 0xf0, -32767, 32768}, TypeCase{2, 0x20, -1, 0xf0, 32768, -32767},
                      TypeCase{3, 0x40, -1, 0xf0, 32768, 0}, TypeCase{3, 0x90, -1, 0xf0, -32767, 32768},
                      TypeCase{3, 0x00, -1, 0xf0, 0, 0},
                      TypeCase{4, 0x00, 315, 0x00, 0, 1000}, TypeCase{4, 0x00, 90, 0x40, 0, 1000},
                      TypeCase{4, 0x00, 180, 0x80, 0, 1000}, TypeCase{4, 0x00, 270, 0xc0, 0, 1000},
                      TypeCase{4, 0x02, -1, 0xd0, 0, 1000},
                      TypeCase{6, 0x00, 180, 0xf0, 0, 0}, TypeCase{6, 0x00, -1, 0xf0, 0, 32767},
                      TypeCase{6, 0x00, 0, 0xf0, 0, -32768}, TypeCase{6, 0x00, 90, 0xf0, 0, -16384},
                      TypeCase{6, 0x00, 270, 0xf0, 0, 16384}, TypeCase{6, 0x08, -1, 0x70, 0, 32767}));

TEST_F(GamePort, TwoButtonJoysticksShareThePort)
{
    start(0);
    joystick_state[1].plat_joystick_nr = 2;
    joystick_state[1].button[1] = 1;
    joystick_state[0].button[0] = 1; // no host pad: ignored
    // The second stick owns bits 6-7 for its buttons and bits 2-3 for its axes, so its button 1
    // clears bit 7 and its first axis is timed as axis 2.
    EXPECT_EQ(inb(0x201) & 0xf0, 0x70);
    joystick_state[1].axis[0] = 0;
    EXPECT_EQ(fall_time(2), 578);
}

TEST_F(GamePort, TypeIndexThatNamesNoTypeUsesTheFirst)
{
    // The port is kept in a local and closed in each pass; the member stays null, so TearDown()
    // does not close it a second time.
    for (int bad : {-1, 7, 64, 999}) {
        joystick_type = bad;
        void *p = gameport_init(nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<gameport_t *>(p)->joystick, &joystick_standard) << bad;
        close_port(p);
    }
    EXPECT_EQ(gameport_global, nullptr);
    // A query by an unknown index also falls back to the first type, but a failed name search
    // gives -1 and the name of an unknown index is null.
    EXPECT_EQ(joystick_get_max_joysticks(99), 2);
    EXPECT_EQ(joystick_get_button_count(5), 10);
    EXPECT_STREQ(joystick_get_button_name(5, 8), "Start");
    EXPECT_EQ(joystick_get_from_name("CH Flightstick Pro"), 4);
    EXPECT_EQ(joystick_get_from_name("nothing"), -1);
    EXPECT_EQ(joystick_get_name(7), nullptr);
}

TEST_F(GamePort, JoystickTypeChangesOnARunningPort)
{
    start(5);
    joystick_state[0].plat_joystick_nr = 1;
    outb(0x201, 0); // the pad's bit clock runs
    joystick_type = 4;
    gameport_update_joystick_type();
    EXPECT_EQ(static_cast<gameport_t *>(port)->joystick, &joystick_ch_flightstick_pro);
    // 2000 us is longer than the slowest one-shot (1133 us), so the axis bits are low again, and
    // with no button or hat held the upper half reads fh.
    fixture_run_usec(2000); // the old pad's timers are stopped, not left on the list
    EXPECT_EQ(inb(0x201), 0xf0);
}

TEST(SideWinderWord, IdleAndButtonA)
{
    // This test has no fixture, so it clears the shared joystick state itself, both here and at
    // the end.
    memset(joystick_state, 0, sizeof(joystick_state));
    EXPECT_EQ(sw_pad_word(0), 0x3fff);
    joystick_state[0].button[0] = 1;
    // Button 0 clears bit 4 and bit 14 comes on, so the word still has 14 ones, as when idle.
    EXPECT_EQ(sw_pad_word(0), 0x3fef | 0x4000);
    joystick_state[0].button[0] = 0;
    joystick_state[0].axis[0] = 20000;
    EXPECT_EQ(sw_pad_word(0), 0x3ffb | 0x4000) << "right pressed";
    memset(joystick_state, 0, sizeof(joystick_state));
}

TEST_F(GamePort, SideWinderPackets)
{
    start(5);
    // With no pad attached this type reads ffh even before a write, unlike the standard joystick,
    // which reads f0h.
    EXPECT_EQ(inb(0x201), 0xff) << "no pad";
    joystick_state[0].plat_joystick_nr = 1;
    EXPECT_EQ(inb(0x201) & 0xf0, 0xf0) << "idle";

    // A write 80 us after axis 0's one-shot ended asks for the identification.
    outb(0x201, 0);
    fixture_run_usec(578 + 80);
    auto *sw = static_cast<sw_data_t *>(static_cast<gameport_t *>(port)->joystick_instance);
    // The data packet from the first write is still clocking out; let it end.
    fixture_run_usec(5000);
    EXPECT_EQ(sw->clocks_left, 0);
    outb(0x201, 0);
    // Axis 0 is at 0, so its one-shot lasts 578 us, and the next write falls 80 us after its end.
    fixture_run_usec(578 + 80);
    outb(0x201, 0);
    EXPECT_EQ(sw->clocks_left, 49);
    EXPECT_EQ(sw->three_bit, 0);
    fixture_run_usec(20000);
    EXPECT_EQ(sw->clocks_left, 0);

    // Writes at other times give data packets, alternately one-bit and three-bit.
    int modes[2];
    for (int &m : modes) {
        // The wait keeps the write clear of the identification timing and of any packet still
        // running. Which mode comes first is not checked, only that the two differ: 16 clocks for
        // a one-bit packet, 6 for a three-bit one.
        fixture_run_usec(20000);
        outb(0x201, 0);
        m = sw->three_bit;
        EXPECT_EQ(sw->clocks_left, m ? 6 : 16);
        fixture_run_usec(20000);
    }
    EXPECT_NE(modes[0], modes[1]);
}

} // namespace
