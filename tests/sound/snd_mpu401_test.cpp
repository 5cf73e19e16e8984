// MPU-401 UART: status after init and commands, the acknowledge byte, interrupts of the two
// variants, MIDI output only in UART mode, MIDI input through the receive ring, the registry.
#include "sound/snd_mpu401.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/io.h"
#include "core/pic.h"
#include "frontend/input.h"
#include "frontend/libretro.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// Collects what reaches the frontend. It is global because the MIDI interface takes plain function
// pointers, which cannot carry the fixture.
std::vector<uint8_t> midi_out;
bool midi_output_enabled() { return true; }
bool midi_input_enabled() { return true; }
// Stands at the end of the output path: a data port write goes through midi_write to this
// callback. Returning true reports the byte as taken.
bool midi_take(uint8_t byte, uint32_t) { midi_out.push_back(byte); return true; }

// Replaces the frontend's MIDI interface with the callbacks above and restores it afterwards. The
// UART registry and the output function are global too, so SetUp empties the one and sets the
// other before a test creates its UARTs.
class Mpu401 : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        mpu401_uart_forget_all();
        midi_out.clear();
        saved_midi = lr_midi;
        saved_ok = lr_midi_ok;
        lr_midi = {};
        lr_midi.output_enabled = midi_output_enabled;
        lr_midi.input_enabled = midi_input_enabled;
        lr_midi.write = midi_take;
        lr_midi_ok = 1;
        mpu401_set_midi_out(midi_write);
    }
    void TearDown() override
    {
        mpu401_uart_forget_all();
        lr_midi = saved_midi;
        lr_midi_ok = saved_ok;
    }

    // The parentheses in the new expression zero the UART before init, which the first test relies
    // on when it reads 00h from the data port.
    mpu401_uart_t *make(uint16_t addr, int irq, int flag)
    {
        uarts.emplace_back(new mpu401_uart_t());
        mpu401_uart_init(uarts.back().get(), addr, irq, flag);
        return uarts.back().get();
    }

    // Owns the UARTs. Holding them by pointer keeps their addresses fixed while the vector grows,
    // and TearDown clears the registry before they are destroyed.
    std::vector<std::unique_ptr<mpu401_uart_t>> uarts;
    retro_midi_interface saved_midi{};
    int saved_ok = 0;
};

TEST_F(Mpu401, AfterInitNothingToReadAndTheZeroedDataByte)
{
    make(0x330, -1, 0);
    // Bit 7 set means that no byte waits. Reading the data port in this state returns the old byte
    // and leaves the status as it was.
    EXPECT_EQ(inb(0x331), 0x80);
    EXPECT_EQ(inb(0x330), 0x00);
    EXPECT_EQ(inb(0x331), 0x80);
}

TEST_F(Mpu401, CommandsOfBothVariants)
{
    struct Case {
        int flag;
        uint8_t cmd;
        uint8_t status;
        bool irq;
        int mode;
    } cases[] = {
        {0, 0x3F, 0x00, false, 1}, // Sound Blaster 16: UART mode, no interrupt
        {0, 0xFF, 0x00, true, 0},  // its reset interrupts
        {1, 0x3F, 0x40, true, 1},  // Aztech: entering UART mode interrupts
        {1, 0xFF, 0x40, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << " command " << int(c.cmd));
        mpu401_uart_forget_all();
        // Takes the previous case's UART off ports 330h and 331h; it still exists in the fixture's
        // list and would answer as well.
        io_init();
        pic.irr = 0;
        mpu401_uart_t *u = make(0x330, 9, c.flag);
        outb(0x331, c.cmd);
        // The status must be read before the data port, since taking the acknowledge sets bit 7
        // again.
        EXPECT_EQ(inb(0x331), c.status);
        EXPECT_EQ(u->uart_mode, c.mode);
        EXPECT_EQ((pic2.irr & 0x02) != 0, c.irq); // IRQ 9 on the slave's line 1
        EXPECT_EQ(inb(0x330), 0xFE);
        EXPECT_EQ(inb(0x331), 0x80);
        pic2.irr = 0;
        outb(0x331, 0x12); // another command changes nothing
        EXPECT_EQ(inb(0x331), 0x80);
        EXPECT_EQ(pic2.irr & 0x02, 0);
    }
}

TEST_F(Mpu401, NoInterruptLineRaisesNothing)
{
    make(0x330, -1, 0);
    // With flag 0 this command would interrupt on a real line, so it is the one that tests the
    // missing line.
    outb(0x331, 0xFF);
    EXPECT_EQ(pic.irr, 0);
    EXPECT_EQ(pic2.irr, 0);
}

TEST_F(Mpu401, DataBytesReachMidiOutOnlyInUartMode)
{
    make(0x330, -1, 0);
    // The byte is discarded, not held back: it does not show up once UART mode is on.
    outb(0x330, 0x90);
    EXPECT_TRUE(midi_out.empty());
    outb(0x331, 0x3F);
    for (uint8_t b : {0x90, 0x3C, 0x7F})
        outb(0x330, b);
    EXPECT_EQ(midi_out, (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
    // Reset leaves UART mode, so the 80h that follows adds nothing to the three bytes.
    outb(0x331, 0xFF);
    outb(0x330, 0x80);
    EXPECT_EQ(midi_out.size(), 3u);
}

TEST_F(Mpu401, WithoutAMidiOutputUartBytesAreDropped)
{
    mpu401_set_midi_out(nullptr);
    mpu401_uart_t *u = make(0x330, -1, 0);
    outb(0x331, 0x3F);
    outb(0x330, 0x90);
    EXPECT_TRUE(midi_out.empty());
    EXPECT_EQ(u->uart_mode, 1);
    // The output function is looked up at each write, so a UART that was set up without one starts
    // sending at once.
    mpu401_set_midi_out(midi_write);
    outb(0x330, 0x90);
    EXPECT_EQ(midi_out, std::vector<uint8_t>{0x90});
}

TEST_F(Mpu401, MidiInputQueuesOneBytePerRead)
{
    mpu401_uart_t *u = make(0x300, 5, 1);
    mpu401_uart_receive(0x90); // outside UART mode: ignored
    EXPECT_EQ(inb(0x301), 0x80);

    outb(0x301, 0x3F);
    // Taking the acknowledge empties the data byte, so the first input byte can go there directly.
    // The request raised by entering UART mode is then cleared to make the next one visible.
    EXPECT_EQ(inb(0x300), 0xFE);
    pic.irr = 0;
    for (uint8_t b : {0x90, 0x40, 0x64})
        mpu401_uart_receive(b);
    EXPECT_EQ(inb(0x301) & 0x80, 0);
    EXPECT_NE(pic.irr & 0x20, 0); // the first byte is readable at once
    // A read returns the current byte and moves the next one up from the ring, which interrupts
    // again. After 64h nothing is left, so no request is expected.
    for (uint8_t b : {0x90, 0x40, 0x64}) {
        pic.irr = 0;
        EXPECT_EQ(inb(0x300), b);
        if (b != 0x64)
            EXPECT_NE(pic.irr & 0x20, 0) << "each read that brings a byte interrupts again";
    }
    EXPECT_EQ(inb(0x301), 0x80);
    // Equal indexes mean an empty ring.
    EXPECT_EQ(u->rx_read, u->rx_write);
}

TEST_F(Mpu401, RingHolds255BytesAndDropsTheNext)
{
    make(0x330, -1, 0);
    outb(0x331, 0x3F); // data holds FEh, status 00h: input goes to the ring
    // The acknowledge is left unread, so none of these bytes can pass straight to the data byte.
    // Values 0 to 254 queue behind it and 255 finds the ring full.
    for (int i = 0; i < 256; i++)
        mpu401_uart_receive(uint8_t(i));
    EXPECT_EQ(inb(0x330), 0xFE);
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(inb(0x330), uint8_t(i)) << i;
    EXPECT_EQ(inb(0x331), 0x80); // byte 255 was dropped
}

TEST_F(Mpu401, OnlyFourUartsAreRegistered)
{
    for (int i = 0; i < 5; i++)
        make(uint16_t(0x300 + 0x10 * i), -1, 0);
    EXPECT_EQ(mpu401_uart_count, 4);
    for (int i = 0; i < 5; i++)
        outb(uint16_t(0x301 + 0x10 * i), 0x3F);
    // With the acknowledge gone, the input byte below is readable at once in each registered UART.
    for (int i = 0; i < 5; i++)
        inb(uint16_t(0x300 + 0x10 * i)); // take the acknowledge
    mpu401_uart_receive(0x55);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(inb(uint16_t(0x300 + 0x10 * i)), 0x55) << i;
    // The fifth UART still owns its ports and answers with its empty status; it is just left out
    // when input is handed round.
    EXPECT_EQ(inb(0x341), 0x80) << "the fifth UART receives no input";
    mpu401_uart_forget_all();
    EXPECT_EQ(mpu401_uart_count, 0);
}

TEST_F(Mpu401, MovedPortsAndNoPortsAtZero)
{
    mpu401_uart_t *u = make(0x330, -1, 1);
    mpu401_uart_update_addr(u, 0x300);
    EXPECT_EQ(inb(0x301), 0x80);
    // Moving must remove the old handlers, or the UART would answer at both addresses. Address 0
    // means no ports, not ports at 0.
    EXPECT_EQ(port_inb[0x331][0], nullptr);
    mpu401_uart_update_addr(u, 0);
    EXPECT_EQ(port_inb[0x301][0], nullptr);
    EXPECT_EQ(port_inb[0x000][0], nullptr);
}

} // namespace
