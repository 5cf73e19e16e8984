// XT-class keyboard interfaces: XT/Tandy, PCjr serial link, Amstrad and Olivetti M24 (with its mouse).
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"
#include "machines/m_amstrad.h"
#include "machines/model.h"
#include "machines/pit_board.h"
#include "sound/snd_speaker.h"
#include "machines/keyboard.h"
#include "machines/keyboard_amstrad.h"
#include "machines/keyboard_olim24.h"
#include "machines/keyboard_pcjr.h"
#include "support/fixture.h"

namespace {

using B = std::vector<uint8_t>;
using tavo_test::fixture_run_usec;

// The ring is passed by value, so the loop empties a copy and the live queue keeps its bytes for
// the steps that follow.
B contents(key_ring_t q)
{
    B v;
    while (!q.empty())
        v.push_back(q.get());
    return v;
}

class XtKeyboard : public tavo_test::MachineTest {
protected:
    // Turns the AT option off, so the base fixture prepares an XT-class machine for these tests.
    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.at = false;
        return o;
    }
    void SetUp() override
    {
        MachineTest::SetUp();
        pit_board_init();
        // The keyboard state and its queue are globals, so leftovers from an earlier test are
        // cleared before a test calls its own init.
        keyboard_xt = {};
        keyboard_xt_queue.clear();
    }
};

TEST_F(XtKeyboard, ClockLineHoldsBytesAndResetSendsAA)
{
    romset = 1;
    keyboard_xt_init();
    keyboard_send(0x1e);
    fixture_run_usec(5000);
    // Bit 6 of port 61h has not been raised yet, so 5 ms pass and 1Eh stays queued instead of
    // reaching port 60h.
    EXPECT_EQ(inb(0x60), 0x00);
    EXPECT_EQ(keyboard_xt_queue.count(), 1);
    outb(0x61, 0x40);
    // Raising bit 6 resets the keyboard: the waiting 1Eh is discarded and the self-test answer AAh
    // is the sole byte left.
    EXPECT_EQ(contents(keyboard_xt_queue), (B{0xaa}));
    fixture_run_usec(2500);
    EXPECT_EQ(inb(0x60), 0xaa);
    EXPECT_TRUE(pic.irr & 0x02);
}

TEST_F(XtKeyboard, NextByteWaitsForAcknowledge)
{
    romset = 1;
    keyboard_xt_init();
    outb(0x61, 0x40);
    fixture_run_usec(3000);
    EXPECT_EQ(inb(0x60), 0xaa);
    // Bit 7 acknowledges the byte. Bit 6 stays set through C0h and 40h, so there is no new rising
    // edge and no second AAh.
    outb(0x61, 0xc0);
    outb(0x61, 0x40);
    keyboard_send(0x1e);
    keyboard_send(0x30);
    fixture_run_usec(5000);
    EXPECT_EQ(inb(0x60), 0x1e);
    // 5 ms is time enough for two bytes, yet 30h stays queued because 1Eh has not been
    // acknowledged.
    EXPECT_EQ(contents(keyboard_xt_queue), (B{0x30}));
    outb(0x61, 0xc0);
    EXPECT_EQ(inb(0x60), 0x00);
    outb(0x61, 0x40);
    fixture_run_usec(3000);
    EXPECT_EQ(inb(0x60), 0x30);
}

TEST_F(XtKeyboard, SwitchesOfPort62)
{
    mem_size = 640;
    ppispeakon = 0;
    keyboard_xt_init(KBD_XT_SWITCH_BANK | KBD_XT_IBM_PC);
    outb(0x61, 0x44);
    // Bit 2 of port 61h selects which half of the switches is read. The halves 2 and 1 form 12h =
    // 18, which equals (640 - 64) / 32.
    EXPECT_EQ(inb(0x62) & 0x1f, 0x02);
    outb(0x61, 0x40);
    EXPECT_EQ(inb(0x62) & 0x1f, 0x01);

    io_init();
    mem_size = 704;
    keyboard_xt_init(KBD_XT_SWITCH_BANK | KBD_XT_LEDGE);
    EXPECT_EQ(inb(0x62) & 0x0f, 0x04);
    EXPECT_EQ(inb(0xa0), 0x40);
    EXPECT_EQ(inb(0x63), 0xff);
}

TEST_F(XtKeyboard, PcjrFrame)
{
    romset = 4;
    keyboard_pcjr = {};
    keyboard_pcjr_queue.clear();
    keyboard_pcjr_init();
    keyboard_send(0x1e);
    std::vector<int> cells;
    // Cells last 220 us, so starting at 110 us samples the middle of each one.
    fixture_run_usec(110);
    for (int i = 0; i < 42; i++) {
        cells.push_back((inb(0x62) >> 6) & 1);
        fixture_run_usec(220);
    }
    // Cells come in pairs, 1,0 for a one and 0,1 for a zero: a start pair, then 1Eh from its
    // lowest bit (0,1,1,1,1,0,0,0), then a closing zero. The line stays low afterwards.
    std::vector<int> want = {1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1};
    want.resize(42, 0);
    EXPECT_EQ(cells, want);
    EXPECT_EQ(inb(0x62) & 0x01, 1) << "frame started";
    inb(0xa0);
    EXPECT_EQ(inb(0x62) & 0x01, 0);

    outb(0x61, 0x40);
    EXPECT_EQ(speaker_mute, 1);
    EXPECT_EQ(sn76489_mute, 1);
    outb(0x61, 0x00);
    EXPECT_EQ(speaker_mute, 0);
    EXPECT_EQ(sn76489_mute, 1);
}

TEST_F(XtKeyboard, AmstradStatusLatch)
{
    romset = 5;
    keyboard_amstrad = {};
    keyboard_amstrad_queue.clear();
    keyboard_amstrad_init();
    outb(0x64, 0xff);
    outb(0x61, 0x80);
    keyboard_send(0x1e);
    // With bit 7 of port 61h set, port 60h returns the latch written through 64h without its top
    // bit, so FFh reads as 7Fh.
    EXPECT_EQ(inb(0x60), 0x7f);
    EXPECT_EQ(keyboard_amstrad_queue.count(), 1) << "the latch read does not advance the queue";
}

TEST_F(XtKeyboard, Olim24Mouse)
{
    romset = 6;
    keyboard_olim24_queue.clear();
    keyboard_olim24_init();
    void *m = mouse_olim24_init();
    mouse_olim24_poll(9, 0, 0, 0, m);
    // One key code stands for four units of movement: 9 gives two codes and leaves 1.
    EXPECT_EQ(contents(keyboard_olim24_queue), (B{0x4d, 0x4d}));
    keyboard_olim24_queue.clear();
    mouse_olim24_poll(0, 0, 0, 1, m);
    mouse_olim24_poll(0, 0, 0, 0, m);
    EXPECT_EQ(contents(keyboard_olim24_queue), (B{0x1c, 0x9c}));
    keyboard_olim24_queue.clear();

    // Command 12h with four parameters switches to movement packets.
    for (uint8_t b : {0x12, 0x01, 0x02, 0x03, 0x00})
        outb(0x60, b);
    mouse_olim24_poll(199, 3, 0, 0, m); // 1 left over from before
    // 199 plus the leftover 1 is 200, clamped to 127 (7Fh). The vertical 3 is sent negated, as
    // FDh.
    EXPECT_EQ(contents(keyboard_olim24_queue), (B{0xfe, 0x7f, 0xfd}));
    mouse_olim24_close(m);
}

TEST_F(XtKeyboard, FullQueueKeepsWaitingBytes)
{
    romset = 1;
    keyboard_xt_init();
    for (int i = 0; i < 20; i++)
        keyboard_send(uint8_t(i + 1));
    B got = contents(keyboard_xt_queue);
    // The clock line was never raised, so nothing leaves the ring. It holds 15 bytes, and sends 16
    // to 20 are dropped rather than overwriting older ones.
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got.front(), 1);
    EXPECT_EQ(got.back(), 15);
}

} // namespace
