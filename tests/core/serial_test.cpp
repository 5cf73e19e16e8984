// The UARTs: register file, interrupt identification and priorities, the OUT2 gate,
// loopback, the receive ring and its pacing timer.
#include "core/io.h"
#include "core/pic.h"
#include "core/serial.h"
#include "support/fixture.h"

#include <vector>

using namespace tavo_test;

namespace {

// The tests name registers by their offset from the base: +0 data, +1 interrupt enable, +2
// interrupt identification when read and FIFO control when written, +3 line control, +4 modem
// control, +5 line status, +6 modem status, +7 scratch. With bit 7 of line control set, +0 and +1
// are the divisor instead.
constexpr uint16_t COM1 = 0x3F8;

// A machine with both ports: serial1 on IRQ 4 without FIFOs, and serial2 on IRQ 3 with them,
// chosen by the last init argument.
class Serial : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        serial1_init(COM1, 4, 0);
        serial2_init(0x2F8, 3, 1);
    }
    // Looks at the request bit in the interrupt controller, so no handler has to run for a test to
    // see the line.
    static bool irq4() { return pic.irr & 0x10; }
};

class SerialPcjr : public Serial {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        o.romset = 2;
        return o;
    }
    void SetUp() override
    {
        Serial::SetUp();
        // Has to come after Serial::SetUp, because serial1_init turns the gate back on, as
        // TheNextBoardGatesTheLineAgain checks.
        serial_set_out2_gate(0); // as the PCjr board build wires it
    }
};

TEST_F(Serial, ReceivedByteRaisesTheLineOnlyWithOut2)
{
    outb(COM1 + 1, 0x01);
    serial_write_fifo(&serial1, 0x55);
    EXPECT_EQ(inb(COM1 + 5) & 1, 1);
    EXPECT_EQ(inb(COM1 + 2), 0x04);
    EXPECT_FALSE(irq4()) << "OUT2 clear gates the IRQ";

    outb(COM1 + 4, 0x08);
    // Works the line out again now that OUT2 is set; the byte received earlier is still pending.
    serial_update_ints(&serial1);
    EXPECT_TRUE(irq4());
    EXPECT_EQ(inb(COM1), 0x55);
    EXPECT_FALSE(irq4()) << "reading the byte withdraws the request";
    EXPECT_EQ(inb(COM1 + 2), 0x01);
}

TEST_F(SerialPcjr, PcjrRaisesTheLineWithoutOut2)
{
    outb(COM1 + 1, 0x01);
    serial_write_fifo(&serial1, 0x55);
    EXPECT_TRUE(pic.irr & 0x10);
}

TEST_F(SerialPcjr, TheNextBoardGatesTheLineAgain)
{
    serial1_remove();
    serial1_init(COM1, 4, 0); // another board's build
    outb(COM1 + 1, 0x01);
    serial_write_fifo(&serial1, 0x55);
    EXPECT_FALSE(pic.irr & 0x10);
}

TEST_F(Serial, InterruptIdentificationPriorities)
{
    struct Case {
        uint8_t ier, int_status, iir;
    };
    // The bits of int_status run in priority order: 0 line status (IIR 06h), 1 received data
    // (04h), 2 transmitter empty (02h), 3 modem status (00h). The enable bits are ordered
    // differently: 0 received data, 1 transmitter empty, 2 line status, 3 modem status. So ier 0Bh
    // with status 01h gives 01h, nothing pending, because line status is the one source not
    // enabled.
    const Case cases[] = {
        {0x0F, 0x0F, 0x06}, {0x0F, 0x0E, 0x04}, {0x0F, 0x0C, 0x02}, {0x0F, 0x08, 0x00},
        {0x0F, 0x00, 0x01}, {0x0B, 0x01, 0x01}, {0x0A, 0x03, 0x01}, {0x01, 0x06, 0x04},
        {0x08, 0x07, 0x01}, {0x08, 0x0F, 0x00},
    };
    outb(COM1 + 4, 0x08);
    for (const auto &c : cases) {
        serial1.ier = c.ier;
        serial1.int_status = c.int_status;
        serial_update_ints(&serial1);
        EXPECT_EQ(serial1.iir, c.iir) << int(c.ier) << " " << int(c.int_status);
        // Only 01h means that nothing is pending; 00h is a modem status interrupt and must raise
        // the line.
        EXPECT_EQ(irq4(), c.iir != 1);
    }
}

TEST_F(Serial, TransmitHoldingEmptyIsClearedByReadingIir)
{
    outb(COM1 + 4, 0x08);
    outb(COM1 + 1, 0x02);
    outb(COM1, 'A');
    EXPECT_TRUE(irq4());
    // The read that reports the empty transmitter also withdraws it, so the same read gives 01h
    // next time.
    EXPECT_EQ(inb(COM1 + 2), 0x02);
    EXPECT_EQ(inb(COM1 + 2), 0x01);
    EXPECT_FALSE(irq4());
}

TEST_F(Serial, LineStatusOutranksReceivedData)
{
    outb(COM1 + 1, 0x05);
    serial_write_fifo(&serial1, 1);
    outb(COM1 + 5, 0x03); // data ready with an overrun error
    EXPECT_EQ(inb(COM1 + 2), 0x06);
    // Read once and kept, because the read itself clears the error bits. 23h is data ready,
    // overrun and transmitter holding empty.
    uint8_t lsr = inb(COM1 + 5);
    EXPECT_EQ(lsr & 0x23, 0x23) << "error returned once, transmitter ready";
    EXPECT_EQ(inb(COM1 + 5) & 0x1E, 0) << "error cleared by the read";
    EXPECT_EQ(inb(COM1 + 5) & 0x01, 1) << "data ready stays";
    EXPECT_EQ(inb(COM1 + 2), 0x04);
}

TEST_F(Serial, LineStatusAlwaysShowsTheTransmitterReady)
{
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(inb(COM1 + 5) & 0x20, 0x20);
    EXPECT_EQ(inb(COM1 + 5) & 0x60, 0x60);
}

TEST_F(Serial, LoopbackReturnsTransmittedBytes)
{
    outb(COM1 + 4, 0x10);
    outb(COM1, 0x41);
    EXPECT_EQ(inb(COM1 + 5) & 1, 1);
    EXPECT_EQ(inb(COM1), 0x41);
    outb(COM1 + 4, 0x00);
    outb(COM1, 0x42);
    EXPECT_EQ(inb(COM1 + 5) & 1, 0) << "without loopback the byte goes nowhere";
}

TEST_F(Serial, LoopbackModemStatusFollowsTheControlLines)
{
    struct Case {
        uint8_t mctrl, msr;
    };
    // The cases build on each other, since a delta compares with the case before. From 13h to 1Fh,
    // OUT1 and OUT2 add RI and DCD to CTS and DSR, giving F0h, and the DCD change adds 08h. A
    // rising RI sets no delta; its fall in the last case does, so B0h becomes B4h.
    const Case cases[] = {
        {0x10, 0x00},
        {0x13, 0x33}, // DTR, RTS: DSR, CTS with their deltas
        {0x1F, 0xF8}, // + OUT1, OUT2: RI, DCD; delta DCD
        {0x1B, 0xB4}, // OUT1 dropped: RI trailing edge
    };
    for (const auto &c : cases) {
        outb(COM1 + 4, c.mctrl);
        EXPECT_EQ(inb(COM1 + 6), c.msr) << int(c.mctrl);
        EXPECT_EQ(inb(COM1 + 6) & 0x0F, 0) << "deltas clear on read";
    }
}

TEST_F(Serial, ModemStatusInterrupt)
{
    outb(COM1 + 4, 0x08);
    outb(COM1 + 1, 0x08);
    // Writes the status register directly: 11h is CTS together with its delta bit, and the delta
    // is what requests the interrupt.
    outb(COM1 + 6, 0x11);
    EXPECT_EQ(inb(COM1 + 2), 0x00);
    EXPECT_TRUE(irq4());
    // Reading the status clears the delta and with it the request.
    inb(COM1 + 6);
    EXPECT_EQ(inb(COM1 + 2), 0x01);
    EXPECT_FALSE(irq4());
}

TEST_F(Serial, FifoControlOnlyOnA16550)
{
    outb(COM1 + 2, 0x01);
    EXPECT_EQ(inb(COM1 + 2) & 0xC0, 0);
    outb(0x2F8 + 2, 0x01);
    EXPECT_EQ(inb(0x2F8 + 2) & 0xC0, 0xC0);
}

TEST_F(Serial, DivisorLatchAndScratch)
{
    // 83h is 8 data bits plus bit 7, which opens the divisor latch; 03h below closes it and keeps
    // the format.
    outb(COM1 + 3, 0x83);
    outb(COM1, 0x0C);
    outb(COM1 + 1, 0x01);
    EXPECT_EQ(inb(COM1), 0x0C);
    EXPECT_EQ(inb(COM1 + 1), 0x01);
    outb(COM1 + 3, 0x03);
    EXPECT_EQ(inb(COM1 + 1), 0x00) << "IER, not the latch";
    EXPECT_EQ(inb(COM1 + 3), 0x03);
    outb(COM1 + 7, 0xA5);
    EXPECT_EQ(inb(COM1 + 7), 0xA5);
}

// State shared with the mouse_rts callback. Nothing resets it between tests, so a test sets both
// before it installs the callback.
std::vector<uint8_t> mouse_bytes;
int rts_calls;
void mouse_rts(serial_t *s, void *)
{
    rts_calls++;
    for (uint8_t b : mouse_bytes)
        serial_write_fifo(s, b);
}

TEST_F(Serial, QueuedBytesArriveOneMillisecondApart)
{
    mouse_bytes = {0x4D, 0x33, 0x40};
    rts_calls = 0;
    serial1.rcr_callback = mouse_rts;
    outb(COM1 + 4, 0x0B); // DTR, RTS, OUT2
    EXPECT_EQ(rts_calls, 1);
    outb(COM1 + 4, 0x0B);
    EXPECT_EQ(rts_calls, 1) << "only a rising RTS";

    EXPECT_EQ(inb(COM1 + 5) & 1, 1);
    EXPECT_EQ(inb(COM1), 0x4D);
    EXPECT_EQ(inb(COM1 + 5) & 1, 0);
    // The first byte was there at once; the next waits for the 1 ms timer, so it is absent after
    // 999 us and present after 1,001.
    fixture_run_usec(999);
    EXPECT_EQ(inb(COM1 + 5) & 1, 0);
    fixture_run_usec(2);
    EXPECT_EQ(inb(COM1 + 5) & 1, 1);
    EXPECT_EQ(inb(COM1), 0x33);
    fixture_run_usec(1001);
    EXPECT_EQ(inb(COM1), 0x40);
    fixture_run_usec(5000);
    EXPECT_EQ(inb(COM1 + 5) & 1, 0);
    EXPECT_EQ(inb(COM1), 0x40) << "an empty ring repeats the last byte";
}

// Runs on serial2, the port that has FIFOs, with its speed set so that character times are known.
class SerialFifo : public Serial {
protected:
    static constexpr uint16_t COM2 = 0x2F8;
    static bool irq3() { return pic.irr & 0x08; }
    // 115200 baud, 8 data bits, no parity, 1 stop bit: four characters take 347 us.
    void SetUp() override
    {
        Serial::SetUp();
        // Divisor 1 gives 115200 baud. A character is 10 bits with start and stop, so four take 40
        // / 115200 s = 347 us.
        outb(COM2 + 3, 0x83);
        outb(COM2, 0x01);
        outb(COM2 + 1, 0x00);
        // The latch must be closed before the next write, or 01h would go into the divisor's high
        // byte instead of the interrupt enable register.
        outb(COM2 + 3, 0x03);
        outb(COM2 + 1, 0x01); // received-data interrupts
        outb(COM2 + 4, 0x08); // OUT2
    }
    // Queues n bytes without letting time pass; byte i is 30h + i, so a reader can check the
    // order.
    void receive(int n)
    {
        for (int i = 0; i < n; i++)
            serial_write_fifo(&serial2, uint8_t(0x30 + i));
    }
};

// The receiver with FIFOs on, as the 8250 driver reads it: data ready stays set while bytes
// remain, the interrupt comes at the trigger level at once and below it after four character
// times (IIR CCh), and reading drains the FIFO in order.
TEST_F(SerialFifo, ReceiveTriggerLevelsAndCharacterTimeout)
{
    struct Case {
        uint8_t fcr;
        int bytes;
        uint8_t iir_at_once; // before any character time passes
    };
    // The top two bits of FCR choose the trigger level: 01h is 1 byte, 41h is 4, 81h is 8 and C1h
    // is 14. C4h means the level is reached, C1h that nothing is pending yet: with C1h, 13 bytes
    // fall short and 16 do not.
    const Case cases[] = {
        {0x01, 1, 0xC4},  {0x41, 3, 0xC1}, {0x41, 4, 0xC4},  {0x81, 7, 0xC1},
        {0x81, 8, 0xC4},  {0xC1, 13, 0xC1}, {0xC1, 16, 0xC4}, {0x81, 1, 0xC1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "FCR " << int(c.fcr) << ", " << c.bytes << " bytes");
        // Bit 1 empties the receive FIFO, so each case starts without bytes from the last.
        outb(COM2 + 2, c.fcr | 0x02);
        receive(c.bytes);
        EXPECT_EQ(inb(COM2 + 2), c.iir_at_once);
        EXPECT_EQ(irq3(), c.iir_at_once == 0xC4);
        // 340 us is just short of the 347 us timeout, and the 10 us that follow pass it.
        fixture_run_usec(340);
        EXPECT_EQ(inb(COM2 + 2), c.iir_at_once) << "four characters have not passed";
        fixture_run_usec(10);
        if (c.iir_at_once == 0xC1) {
            EXPECT_EQ(inb(COM2 + 2), 0xCC) << "the character timeout";
            EXPECT_TRUE(irq3());
        }
        for (int i = 0; i < c.bytes; i++) {
            ASSERT_EQ(inb(COM2 + 5) & 1, 1) << "data ready with byte " << i << " left";
            EXPECT_EQ(inb(COM2), 0x30 + i);
            EXPECT_NE(inb(COM2 + 2), 0xCC) << "reading a byte withdraws the timeout";
        }
        EXPECT_EQ(inb(COM2 + 5) & 1, 0);
        EXPECT_EQ(inb(COM2 + 2), 0xC1);
        EXPECT_FALSE(irq3());
        fixture_run_usec(1000);
        EXPECT_EQ(inb(COM2 + 2), 0xC1) << "no timeout with the FIFO empty";
    }
}

TEST_F(SerialFifo, TimeoutWaitsForTheLastByteAndReads)
{
    outb(COM2 + 2, 0x81);
    receive(2);
    fixture_run_usec(300);
    receive(1);
    // 600 us after the first bytes but only 300 after the last, so the timeout is not due; 50 more
    // make 350.
    fixture_run_usec(300);
    EXPECT_EQ(inb(COM2 + 2), 0xC1) << "a new byte restarts the count";
    fixture_run_usec(50);
    EXPECT_EQ(inb(COM2 + 2), 0xCC);
    inb(COM2);
    EXPECT_EQ(inb(COM2 + 2), 0xC1);
    // Reading a byte restarted the count as well, so the two bytes left need another full 347 us.
    fixture_run_usec(350);
    EXPECT_EQ(inb(COM2 + 2), 0xCC) << "bytes still there time out again";
}

TEST_F(SerialFifo, FifoControlClearsTheReceiver)
{
    outb(COM2 + 2, 0x01);
    receive(5);
    // Keeps the FIFOs on and clears the receiver, so IIR still shows its C0h bits afterwards;
    // after the 00h written below it reads plain 01h.
    outb(COM2 + 2, 0x03);
    EXPECT_EQ(inb(COM2 + 5) & 1, 0);
    EXPECT_EQ(inb(COM2 + 2), 0xC1);
    fixture_run_usec(1000);
    EXPECT_EQ(inb(COM2 + 2), 0xC1);
    receive(3);
    outb(COM2 + 2, 0x00);
    EXPECT_EQ(inb(COM2 + 5) & 1, 0) << "turning the FIFOs off empties them";
    EXPECT_EQ(inb(COM2 + 2), 0x01);
}

TEST_F(SerialFifo, LoopbackBurstsComeBackWhole)
{
    outb(COM2 + 2, 0x87);
    outb(COM2 + 4, 0x18);
    // Each burst fills the 16-byte FIFO exactly, and the 16 bursts together send each byte value
    // from 0 to 255 once.
    for (int burst = 0; burst < 16; burst++) {
        for (int i = 0; i < 16; i++)
            outb(COM2, uint8_t(burst * 16 + i));
        int got = 0;
        while (inb(COM2 + 5) & 1)
            EXPECT_EQ(inb(COM2), burst * 16 + got++);
        EXPECT_EQ(got, 16);
    }
}

int loop_rts_calls;
void count_rts(serial_t *, void *) { loop_rts_calls++; }

TEST_F(Serial, LoopbackCutsTheLineOff)
{
    loop_rts_calls = 0;
    serial1.rcr_callback = count_rts;
    outb(COM1 + 4, 0x12); // RTS with loopback: the pin stays inactive
    EXPECT_EQ(loop_rts_calls, 0);
    serial_write_fifo(&serial1, 0x4D);
    EXPECT_EQ(inb(COM1 + 5) & 1, 0) << "a device's byte does not reach the receiver";
    outb(COM1 + 4, 0x02); // loopback off: the pin rises
    EXPECT_EQ(loop_rts_calls, 1);
    serial1.rcr_callback = nullptr;
}

TEST_F(Serial, PortsMoveAndGo)
{
    serial1_set(0x3E8, 4);
    outb(0x3E8 + 7, 0x12);
    EXPECT_EQ(serial1.scratch, 0x12);
    outb(COM1 + 7, 0x34);
    EXPECT_EQ(serial1.scratch, 0x12) << "the old base is gone";
    serial1_remove();
    // Removing the port leaves the serial1 structure readable, so an unchanged scratch value shows
    // that the write reached nothing.
    outb(0x3E8 + 7, 0x56);
    EXPECT_EQ(serial1.scratch, 0x12);
}

TEST_F(Serial, ResetClearsLineControlAndTheRing)
{
    serial_write_fifo(&serial1, 9);
    outb(COM1 + 3, 0x83);
    outb(COM1 + 1, 0x0F);
    serial_reset();
    EXPECT_EQ(serial1.lcr, 0);
    EXPECT_EQ(serial1.ier, 0);
    // Equal read and write positions mean an empty ring: the byte queued above is gone.
    EXPECT_EQ(serial1.fifo_read, serial1.fifo_write);
}

} // namespace
