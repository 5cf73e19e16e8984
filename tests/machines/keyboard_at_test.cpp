// The AT keyboard controller through its ports, on the fixture machine.
#include <vector>

#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "machines/keyboard.h"
#include "machines/pit_board.h"
#include "support/fixture.h"

namespace {

using B = std::vector<uint8_t>;
using tavo_test::fixture_run_usec;

// Exercises the keyboard controller as a guest does: commands go to port 64h, data to port 60h,
// simulated time runs, and replies are collected by polling. Set-up empties the global queues and
// opens the A20 state afresh, so no test sees bytes or flags of the one before. Key presses enter
// through keyboard_send_scancode, whose second argument is 0 for press and 1 for release. The
// command byte then decides whether their bytes are held, translated or signalled by an interrupt.
class KeyboardAt : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // Equal start and end indices make a queue empty.
        key_ctrl_queue_start = key_ctrl_queue_end = 0;
        key_queue_start = key_queue_end = 0;
        mouse_queue_start = mouse_queue_end = 0;
        mouse_scan = 0;
        pit_board_init();
        keyboard_at_init();
        mem_a20_key = mem_a20_alt = 0;
        // Derives the address mask again from the two flags just cleared.
        mem_a20_recalc();
    }

    // Everything the controller hands over within the time, read as the BIOS would.
    B drain(int usec = 3000)
    {
        B got;
        for (int t = 0; t < usec; t += 50) {
            fixture_run_usec(50);
            if (inb(0x64) & 0x01)
                got.push_back(inb(0x60));
        }
        return got;
    }

    void command(uint8_t c) { outb(0x64, c); }
    void command(uint8_t c, uint8_t data)
    {
        // The command must come first, because it makes the controller take the next byte at port
        // 60h as its parameter and not pass it to the keyboard.
        outb(0x64, c);
        outb(0x60, data);
    }
};

// The board's facts come after the init: the power-on input port follows them (the Xi8088
// inverts the display bit) and keyboard_at_init forgets them.
TEST_F(KeyboardAt, QuirksSetThePowerOnInputPort)
{
    command(0xc0);
    B plain = drain();
    keyboard_at_set_quirks(KBC_XI8088);
    command(0xc0);
    B xi = drain();
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(xi.size(), 1u);
    // Bits 0-1 advance with each C0h read, so an exact 40h difference also needs the quirk call to
    // restart that count.
    EXPECT_EQ(plain[0] ^ xi[0], 0x40);
    outb(0x61, 0x01);
    EXPECT_EQ(inb(0x63), inb(0x61));

    keyboard_at_init();
    EXPECT_EQ(inb(0x63), 0xff);
}

TEST_F(KeyboardAt, ResetState)
{
    EXPECT_EQ(inb(0x64), 0x18);
    // The command byte 11h enables IRQ 1 (bit 0) and disables the keyboard (bit 4).
    command(0x20);
    EXPECT_EQ(drain(), (B{0x11}));
    command(0xd0);
    EXPECT_EQ(drain(), (B{0xcf}));
    EXPECT_EQ(inb(0x62), 0xff);
}

TEST_F(KeyboardAt, ControllerResponses)
{
    struct Case {
        uint8_t cmd;
        B reply;
    } cases[] = {
        {0xaa, {0x55}}, {0xab, {0x00}}, {0xa9, {0x00}}, {0xe0, {0x00}}, {0xca, {0x00}}, {0xc0, {0xb4}},
    };
    // The order matters: AAh runs first, and C0h comes last so that the read after the loop is the
    // second one.
    for (const Case &c : cases) {
        command(c.cmd);
        EXPECT_EQ(drain(), c.reply) << std::hex << int(c.cmd);
    }
    EXPECT_TRUE(inb(0x64) & 0x04) << "self-test sets the system flag";
    command(0xc0);
    EXPECT_EQ(drain(), (B{0xb5})) << "input port bits 0-1 count up per read";
    command(0xd2, 0x5a);
    EXPECT_EQ(drain(), (B{0x5a}));
}

TEST_F(KeyboardAt, A20ThroughOutputPort)
{
    // DDh and DFh differ only in bit 1, the A20 gate. Bit 0 stays high because a low level there
    // resets the CPU.
    command(0xd1, 0xdd);
    EXPECT_EQ(mem_a20_key, 0);
    EXPECT_EQ(rammask & 0x100000u, 0u) << "A20 masked";
    command(0xd0);
    EXPECT_EQ(drain(), (B{0xdd}));
    command(0xd1, 0xdf);
    EXPECT_EQ(mem_a20_key, 2);
    EXPECT_EQ(rammask, 0xFFFFFFFFu);
    command(0xd1, 0xdd);
    command(0xaa);
    drain();
    EXPECT_EQ(mem_a20_key, 2) << "self-test with output port bit 1 clear opens A20";
    command(0xd0);
    EXPECT_EQ(drain(), (B{0xcf}));
}

TEST_F(KeyboardAt, EvenCommandsFromF0ResetTheCpu)
{
    for (int c = 0xf0; c <= 0xff; c++) {
        // The flag is global and stays set, so it is cleared for each command.
        x86_was_reset = 0;
        command(uint8_t(c));
        EXPECT_EQ(x86_was_reset, (c & 1) ? 0 : 1) << std::hex << c;
    }
}

TEST_F(KeyboardAt, TranslationToSet1)
{
    // 45h is translation (bit 6), system flag (bit 2) and IRQ 1 (bit 0), with the keyboard
    // enabled.
    command(0x60, 0x45);
    keyboard_send_scancode(0x9d, 0);
    keyboard_send_scancode(0x9d, 1);
    // Set 2 sends E0 14 and E0 F0 14. Translation turns 14h into 1Dh and folds the F0 prefix into
    // bit 7 of the code after it.
    EXPECT_EQ(drain(), (B{0xe0, 0x1d, 0xe0, 0x9d}));

    outb(0x60, 0xf0);
    outb(0x60, 0x00);
    EXPECT_EQ(drain(), (B{0xfa, 0xfa, 0x41})) << "F0 00 while translating reports set 2 as 41h";
    outb(0x60, 0xf2);
    // The second ID byte, 83h, also passes through translation and becomes 41h.
    EXPECT_EQ(drain(), (B{0xfa, 0xab, 0x41}));
}

TEST_F(KeyboardAt, KeyboardCommands)
{
    command(0x60, 0x01); // IRQ 1, keyboard enabled, no translation
    outb(0x60, 0xf0);
    outb(0x60, 0x03);
    EXPECT_EQ(drain(), (B{0xfa, 0xfa}));
    keyboard_send_scancode(0x9d, 0);
    EXPECT_EQ(drain(), (B{0x58})) << "set 3";
    outb(0x60, 0xf0);
    outb(0x60, 0x07);
    outb(0x60, 0xee);
    outb(0x60, 0x42);
    // FAh acknowledges F0h, FEh refuses set 7, EEh is the echo, and the last FEh refuses the
    // unknown command 42h.
    EXPECT_EQ(drain(), (B{0xfa, 0xfe, 0xee, 0xfe}));
    outb(0x60, 0xf5);
    EXPECT_EQ(keyboard_scan, 0);
    outb(0x60, 0xf4);
    EXPECT_EQ(keyboard_scan, 1);
    // Discards the acknowledgements of F5h and F4h, which would otherwise precede the next reply.
    drain();

    outb(0x60, 0xff);
    keyboard_send_scancode(0x1e, 0); // lost during the keyboard's self-test
    EXPECT_EQ(drain(200), (B{0xfa}));
    EXPECT_TRUE(drain(90000).empty());
    // The three waits add up: silence until 90.2 ms, then a window up to 110.2 ms around the
    // expected 100 ms.
    EXPECT_EQ(drain(20000), (B{0xaa})) << "AAh 1000 polls (100 ms) later";
}

TEST_F(KeyboardAt, KeyBytesWaitForCommandByteAndGuestReads)
{
    keyboard_send_scancode(0x1e, 0);
    EXPECT_TRUE(drain().empty()) << "command byte 11h holds keyboard bytes back";
    // Clearing bit 4 releases the held byte, so 1Ch must come out before the 32h of the next key.
    command(0x60, 0x01);
    keyboard_send_scancode(0x30, 0);
    fixture_run_usec(1000);
    EXPECT_EQ(inb(0x64) & 0x01, 1);
    EXPECT_TRUE(pic.irr & 0x02) << "IRQ 1";
    fixture_run_usec(5000);
    EXPECT_EQ(inb(0x60), 0x1c) << "no second byte is handed over before the first is read";
    EXPECT_EQ(drain(), (B{0x32}));
}

TEST_F(KeyboardAt, ControllerResponseOvertakesWaitingKeyByte)
{
    command(0x60, 0x00);
    keyboard_send_scancode(0x1e, 0);
    fixture_run_usec(50); // the key byte is fetched but not yet handed over
    command(0xaa);
    EXPECT_EQ(drain(), (B{0x55, 0x1c}));
}

TEST_F(KeyboardAt, FullQueueDropsNewBytes)
{
    for (int i = 0; i < 20; i++)
        keyboard_send_scancode(0x02 + (i % 10), 0);
    // The ring has 16 slots and one stays free to tell full from empty, so 15 of the 20 bytes fit.
    EXPECT_EQ((key_queue_end - key_queue_start) & 15, 15);
    command(0x60, 0x00);
    B got = drain(10000);
    ASSERT_EQ(got.size(), 15u);
    // 16h belongs to the first key sent, so the oldest bytes survive.
    EXPECT_EQ(got.front(), 0x16);
}

TEST_F(KeyboardAt, MouseChannel)
{
    keyboard_at_adddata_mouse(0x08);
    EXPECT_TRUE(drain().empty()) << "mouse port disabled: a byte from the mouse is discarded";
    // The port's loop test of drivers (Linux's i8042) runs with the mouse port disabled: D3h
    // still hands its byte over as a mouse byte, with no IRQ 12 while command byte bit 1 is clear.
    command(0xd3, 0x5a);
    fixture_run_usec(300);
    // Bit 0 says a byte is waiting and bit 5 that it came from the mouse.
    EXPECT_EQ(inb(0x64) & 0x21, 0x21);
    EXPECT_FALSE(pic2.irr & 0x10);
    EXPECT_EQ(inb(0x60), 0x5a);
    EXPECT_TRUE(drain().empty());
    command(0xa8);
    // Sets both interrupt enables and leaves both disable bits clear.
    command(0x60, 0x03);
    command(0xd3, 0x77);
    fixture_run_usec(300);
    EXPECT_EQ(inb(0x64) & 0x21, 0x21);
    EXPECT_TRUE(pic2.irr & 0x10) << "IRQ 12";
    EXPECT_EQ(inb(0x60), 0x77);
}

TEST_F(KeyboardAt, Port61)
{
    outb(0x61, 0x03);
    ppispeakon = 1;
    // Bit 5 reflects the speaker state on reads only; the stored latch stays 03h.
    EXPECT_EQ(inb(0x61), 0x23);
    EXPECT_EQ(ppi.pb, 0x03);
}

TEST_F(KeyboardAt, Ps2RefreshToggles)
{
    keyboard_at_init_ps2();
    // Samples fall at 8, 24 and 40 us and must read a, not a, a.
    fixture_run_usec(8);
    uint8_t a = inb(0x61) & 0x10;
    fixture_run_usec(16);
    uint8_t b = inb(0x61) & 0x10;
    fixture_run_usec(16);
    EXPECT_NE(a, b);
    EXPECT_EQ(inb(0x61) & 0x10, a);
}

} // namespace
