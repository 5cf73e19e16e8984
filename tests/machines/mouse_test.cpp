// Mouse types: serial identification and packets, Mouse Systems packets, PS/2 commands and
// reports through the keyboard controller, the IntelliMouse wheel mode, and the type list.
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/pit.h"
#include "core/serial.h"
#include "machines/keyboard.h"
#include "machines/mouse.h"
#include "machines/mouse_ps2.h"
#include "machines/mouse_serial.h"
#include "machines/pit_board.h"
#include "support/fixture.h"

namespace {

using B = std::vector<uint8_t>;
using tavo_test::fixture_run_usec;

// Takes the waiting bytes out of the port's receive FIFO. The indices are compared by their low
// eight bits, so equality after wrapping still means empty, and the loop relies on
// serial_read_fifo() advancing the read index.
B serial_bytes()
{
    B got;
    while ((serial1.fifo_read & 0xff) != (serial1.fifo_write & 0xff))
        got.push_back(serial_read_fifo(&serial1));
    return got;
}

class SerialMouse : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // COM1 at 3F8h on IRQ 4, with the receive interrupt enabled below. The mouse sends no
        // packets while that interrupt is off, so the tests would see nothing without it.
        serial1_init(0x3f8, 4, 1);
        serial1.ier = 0x01;
    }
};

TEST_F(SerialMouse, IdentifiesWhenTheModemLinesChange)
{
    void *m = mouse_serial_init();
    ASSERT_EQ(serial1.rcr_callback, mouse_serial_rcr);
    // Calls the hook directly, standing in for a guest that changes the modem control lines.
    serial1.rcr_callback(&serial1, serial1.rcr_callback_p);
    // The identification comes 5 ms after the line change: still absent at 4.9 ms, present at 5.1
    // ms.
    fixture_run_usec(4900);
    EXPECT_TRUE(serial_bytes().empty());
    fixture_run_usec(200);
    EXPECT_EQ(serial_bytes(), (B{'M'}));
    fixture_run_usec(10000);
    EXPECT_TRUE(serial_bytes().empty()) << "sent once";
    mouse_serial_close(m);
    EXPECT_EQ(serial1.rcr_callback, nullptr);
}

TEST_F(SerialMouse, Packets)
{
    void *m = mouse_serial_init();
    mouse_serial_poll(200, -1, 0, 1, m);
    // 200 is clamped to 127 (7Fh) and -1 is FFh. The first byte is 40h, plus 20h for the left
    // button, 0Ch for the top two bits of y and 01h for those of x. The other bytes carry the low
    // six bits, 3Fh each.
    EXPECT_EQ(serial_bytes(), (B{0x6d, 0x3f, 0x3f}));
    mouse_serial_poll(0, 0, 0, 1, m);
    EXPECT_TRUE(serial_bytes().empty()) << "no change, no packet";
    mouse_serial_poll(0, 0, 0, 5, m);
    // Buttons 5 means left and middle. The middle button has no bit in this packet, but its change
    // still triggers one.
    EXPECT_EQ(serial_bytes(), (B{0x60, 0x00, 0x00})) << "middle button change: left still down";
    serial1.ier = 0;
    mouse_serial_poll(5, 5, 0, 0, m);
    EXPECT_TRUE(serial_bytes().empty()) << "receive interrupt off";
    serial1.ier = 1;
    serial1.mctrl = 0x10;
    mouse_serial_poll(5, 5, 0, 2, m);
    EXPECT_TRUE(serial_bytes().empty()) << "loopback";
    mouse_serial_close(m);
}

TEST_F(SerialMouse, MouseSystems)
{
    void *m = mouse_msystems_init();
    mouse_msystems_poll(3, 2, 0, 0, m);
    // The low three bits are inverted buttons, so 87h means none pressed. The vertical 2 is
    // negated to FEh, and the second movement pair is zero.
    EXPECT_EQ(serial_bytes(), (B{0x87, 0x03, 0xfe, 0x00, 0x00}));
    mouse_msystems_poll(-500, 0, 0, 7, m);
    // -500 is clamped to -128 (80h), and three pressed buttons clear the low bits, leaving 80h.
    EXPECT_EQ(serial_bytes(), (B{0x80, 0x80, 0x00, 0x00, 0x00}));
    mouse_msystems_close(m);
}

class Ps2Mouse : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // Equal start and end indices mean an empty queue. These are globals, so bytes left by an
        // earlier test would otherwise appear in front of the replies.
        key_ctrl_queue_start = key_ctrl_queue_end = 0;
        key_queue_start = key_queue_end = 0;
        mouse_queue_start = mouse_queue_end = 0;
        pit_board_init();
        keyboard_at_init();
        outb(0x64, 0x60);
        outb(0x60, 0x03); // both interrupts, mouse port enabled
        registration_lists_clear();
        mouse_init_builtin();
    }
    void TearDown() override { registration_lists_clear(); }

    // Replies arrive as emulated time passes, so this runs in 50 us steps and reads port 60h when
    // status bit 0 reports a byte. Reading makes room for the next one. The default 5000 us gives
    // 100 steps, hence at most 100 bytes.
    B drain(int usec = 5000)
    {
        B got;
        for (int t = 0; t < usec; t += 50) {
            fixture_run_usec(50);
            if (inb(0x64) & 0x01)
                got.push_back(inb(0x60));
        }
        return got;
    }
    // D4h directs just the next data byte to the mouse, so the prefix is repeated for each one.
    // Without it the byte would go to the keyboard.
    void to_mouse(uint8_t v)
    {
        outb(0x64, 0xd4);
        outb(0x60, v);
    }
};

TEST_F(Ps2Mouse, ResetThroughD4)
{
    mouse_type = 2;
    void *m = mouse_ps2_init();
    to_mouse(0xff);
    EXPECT_EQ(drain(), (B{0xfa, 0xaa, 0x00}));
    mouse_ps2_poll(5, 0, 0, 0, m);
    EXPECT_TRUE(drain().empty()) << "reporting stays off until F4h";
    to_mouse(0xf4);
    EXPECT_EQ(drain(), (B{0xfa}));
    mouse_ps2_poll(0, 0, 0, 1, m);
    // 09h is the constant 08h plus the left button. The 5 is the movement polled before F4h, which
    // was stored rather than lost.
    EXPECT_EQ(drain(), (B{0x09, 0x05, 0x00})) << "the movement kept while reporting was off";
    to_mouse(0xf2);
    EXPECT_EQ(drain(), (B{0xfa, 0x00}));
    mouse_ps2_close(m);
}

// What the driver's probe sends: every command answers, SET DEFAULTS (F6h, the driver's reset
// without reporting) with an acknowledge alone, an unknown command with a resend request.
TEST_F(Ps2Mouse, CommandReplies)
{
    struct Case {
        const char *name;
        B sent, replies;
    };
    // A status reply is an acknowledge followed by flags, resolution code and rate. In the flags
    // 10h is scaling, 20h reporting and 40h remote mode, so 50h is remote with scaling; 02h and
    // 64h are 4 counts per mm and 100 per second.
    const Case cases[] = {
        {"get id", {0xf2}, {0xfa, 0x00}},
        {"reset", {0xff}, {0xfa, 0xaa, 0x00}},
        {"set defaults", {0xf6}, {0xfa}},
        {"status after reset: 100/s, 4 counts per mm", {0xff, 0xe9}, {0xfa, 0xaa, 0x00, 0xfa, 0x00, 0x02, 0x64}},
        {"set defaults undoes rate, resolution, scaling and reporting",
         {0xf3, 0x28, 0xe8, 0x03, 0xe7, 0xf4, 0xf6, 0xe9},
         {0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0x00, 0x02, 0x64}},
        {"status shows scaling and reporting", {0xe7, 0xf4, 0xe9}, {0xfa, 0xfa, 0xfa, 0x30, 0x02, 0x64}},
        {"remote mode turns reporting off", {0xe7, 0xf4, 0xf0, 0xe9, 0xea, 0xe9},
         {0xfa, 0xfa, 0xfa, 0xfa, 0x50, 0x02, 0x64, 0xfa, 0xfa, 0x10, 0x02, 0x64}},
        {"unknown command", {0xe1}, {0xfe}},
    };
    mouse_type = 2;
    for (const Case &c : cases) {
        // A new mouse for each case keeps the rate, scaling and mode set by one from showing up in
        // the next.
        void *m = mouse_ps2_init();
        for (uint8_t b : c.sent)
            to_mouse(b);
        EXPECT_EQ(drain(), c.replies) << c.name;
        mouse_ps2_close(m);
    }
}

TEST_F(Ps2Mouse, RemoteModeSendsNoPackets)
{
    mouse_type = 2;
    void *m = mouse_ps2_init();
    to_mouse(0xf4);
    to_mouse(0xf0);
    // Discards the acknowledges, so that the next drain shows packets alone.
    drain();
    mouse_ps2_poll(3, 0, 0, 0, m);
    EXPECT_TRUE(drain().empty());
    to_mouse(0xeb);
    EXPECT_EQ(drain(), (B{0xfa, 0x08, 0x03, 0x00})) << "READ DATA gives the movement";
    to_mouse(0xeb);
    EXPECT_EQ(drain(), (B{0xfa, 0x08, 0x00, 0x00})) << "and takes it";
    mouse_ps2_close(m);
}

TEST_F(Ps2Mouse, ClampsAndSigns)
{
    mouse_type = 2;
    void *m = mouse_ps2_init();
    to_mouse(0xf4);
    drain();
    mouse_ps2_poll(300, 0, 0, 0, m);
    // 300 is clamped to 255.
    EXPECT_EQ(drain(), (B{0x08, 0xff, 0x00}));
    mouse_ps2_poll(-300, 2, 0, 4, m);
    // -300 becomes -256: low byte 00h with sign bit 10h. y is sent as -2, FEh with sign bit 20h,
    // so the flags are 08h + 10h + 20h = 38h. The 45 cut off before is dropped; carried over, it
    // would give -255 and a low byte of 01h.
    EXPECT_EQ(drain(), (B{0x38, 0x00, 0xfe})) << "no middle button on the 2-button mouse";
    mouse_ps2_close(m);
}

TEST_F(Ps2Mouse, IntellimouseWheelKnock)
{
    mouse_type = 3;
    void *m = mouse_intellimouse_init();
    // Setting the rates 200, 100 and 80 in this order turns on the wheel: the ID becomes 3 and
    // packets grow to four bytes.
    for (uint8_t b : {0xf3, 0xc8, 0xf3, 0x64, 0xf3, 0x50})
        to_mouse(b);
    EXPECT_EQ(drain(), (B(6, 0xfa)));
    to_mouse(0xf2);
    EXPECT_EQ(drain(), (B{0xfa, 0x03}));
    to_mouse(0xf4);
    drain();
    mouse_ps2_poll(1, 0, 1, 4, m);
    // 0Ch is 08h plus the middle button. The last byte is the wheel movement, negated from 1 to
    // FFh.
    EXPECT_EQ(drain(), (B{0x0c, 0x01, 0x00, 0xff}));
    mouse_ps2_close(m);

    mouse_type = 2;
    m = mouse_ps2_init();
    for (uint8_t b : {0xf3, 0xc8, 0xf3, 0x64, 0xf3, 0x50, 0xf2})
        to_mouse(b);
    // The same sequence on the 2-button mouse is seven plain acknowledges, and the ID stays 0.
    EXPECT_EQ(drain(), (B{0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0xfa, 0x00}));
    mouse_ps2_close(m);
}

TEST_F(Ps2Mouse, MovementWaitsForAFullQueue)
{
    mouse_type = 2;
    void *m = mouse_ps2_init();
    to_mouse(0xf4);
    drain();
    // Thirteen bytes leave too little room for a packet, so the two polls below must keep their
    // movement: 4 + 6 comes out later as 0Ah.
    for (int i = 0; i < 13; i++)
        keyboard_at_adddata_mouse(0x11);
    mouse_ps2_poll(4, 0, 0, 0, m);
    mouse_ps2_poll(6, 0, 0, 0, m);
    EXPECT_EQ(drain(), B(13, 0x11));
    mouse_ps2_poll(0, 0, 0, 1, m);
    EXPECT_EQ(drain(), (B{0x09, 0x0a, 0x00}));
    mouse_ps2_close(m);
}

TEST_F(Ps2Mouse, ListAndCurrentMouse)
{
    EXPECT_STREQ(mouse_get_name(0), "Microsoft 2-button mouse (serial)");
    EXPECT_STREQ(mouse_get_name(3), "Microsoft Intellimouse (PS/2)");
    EXPECT_STREQ(mouse_get_name(5), "Olivetti M24 mouse");
    EXPECT_EQ(mouse_get_name(6), nullptr);
    EXPECT_EQ(mouse_get_name(64), nullptr);
    EXPECT_EQ(mouse_get_from_name("Amstrad mouse"), 4);
    EXPECT_EQ(mouse_get_from_name("No such mouse"), -1);
    EXPECT_EQ(mouse_get_type(1), int(0x80000000u));
    EXPECT_EQ(mouse_get_type(-1), 0);

    // An index that names no type starts the first type instead of reading outside the list.
    for (int bad : {-1, 6, 64, 1000}) {
        mouse_type = bad;
        mouse_emu_init();
        EXPECT_EQ(cur_mouse, &mouse_serial_microsoft) << bad;
        mouse_emu_close();
        EXPECT_EQ(cur_mouse, nullptr);
    }
    mouse_type = 2;
    mouse_emu_init();
    EXPECT_EQ(cur_mouse, &mouse_ps2_2_button);
    to_mouse(0xf4);
    drain();
    // Goes through the current mouse chosen by mouse_emu_init(), not a handle held by the test.
    mouse_poll(1, 1, 0, 0);
    EXPECT_EQ(drain(), (B{0x28, 0x01, 0xff}));
    mouse_emu_close();
    to_mouse(0xff);
    // The controller must drop its link to the mouse on close, otherwise this reset would reach a
    // mouse that has been closed.
    EXPECT_TRUE(drain().empty()) << "a closed PS/2 mouse is detached from the controller";
}

} // namespace
