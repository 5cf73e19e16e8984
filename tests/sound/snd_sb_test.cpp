// Sound Blaster cards: the DSP's reset handshake, versions and command set, 8-bit, 16-bit and
// ADPCM DMA playback with their interrupts and acknowledges, rates and pauses, the sample-and-
// hold output in the 48 kHz mix, the three mixers' registers and gains, the SB16's interrupt
// and DMA selection, the Micro Channel POS set-up and the status text.
#include "sound/snd_sb.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// Interleaved stereo frames gathered from the mix by capture(). It is shared between tests, so
// SetUp empties it.
std::vector<int32_t> captured;
void capture(int32_t *buffer, int len, void *)
{
    // len counts stereo frames, so twice as many values are copied.
    captured.insert(captured.end(), buffer, buffer + 2 * len);
}

// Fixture for one card at a time. make() adds the card and records its base port, and the helpers
// below reach it through guest ports as a driver would. A test that goes through several cards
// calls TearDown and SetUp itself between them, because the cards share ports, lines and global
// sound state.
class Sb : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        config_free(0);
        GAMEBLASTER = 0;
        dma_init();
        dma16_init();
        dma_reset();
        mpu401_uart_forget_all();
        sound_reset();
        timer_disable(&sound_poll_timer); // tests that want the 48 kHz poll start it
        // Render position in the 48 kHz buffer, in frames. Tests move it by hand to say how far
        // the card has to have rendered.
        sound_pos_global = 0;
        captured.clear();
    }
    void TearDown() override
    {
        device_close_all();
        mpu401_uart_forget_all();
        sound_pos_global = 0;
        config_free(0);
    }

    // Stores the options in the section named after the device before adding it, so they are in
    // place when the card initialises. A card that gets its address later, such as a Micro Channel
    // one, leaves base at 0 and the test has to set it.
    sb_t *make(const device_t *d, std::initializer_list<std::pair<const char *, int>> opts = {})
    {
        for (auto &o : opts)
            config_set_int(0, d->name, o.first, o.second);
        sb = static_cast<sb_t *>(device_add(d));
        // A new card starts its own sample clock, so ticks_l() must move to mid-period again.
        mid_period = false;
        base = sb ? sb->dsp.addr : 0;
        return sb;
    }

    // Sends command and parameter bytes to the same write port without polling for readiness. The
    // list holds int so that loop variables can be passed without a narrowing error.
    void cmd(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            outb(uint16_t(base + 0x0C), uint8_t(b));
    }
    uint8_t rd() { return inb(uint16_t(base + 0x0A)); }
    // Both writes are needed: the reset is the change from 1 to 0, after which AAh waits in the
    // FIFO.
    void reset_dsp()
    {
        outb(uint16_t(base + 6), 1);
        outb(uint16_t(base + 6), 0);
    }
    // Compares the FIFO's positions to find its end, because an empty FIFO repeats its last byte
    // and the value read cannot tell.
    std::vector<uint8_t> drain()
    {
        std::vector<uint8_t> v;
        while (sb->dsp.read_rd != sb->dsp.read_wr)
            v.push_back(rd());
        return v;
    }
    void mixer(uint8_t reg, uint8_t val)
    {
        outb(uint16_t(base + 4), reg);
        outb(uint16_t(base + 5), val);
    }
    uint8_t mixer_rd(uint8_t reg)
    {
        outb(uint16_t(base + 4), reg);
        return inb(uint16_t(base + 5));
    }

    // An 8-bit channel reading guest RAM at addr (the DSP's side of the transfer).
    static void dma8_setup(int ch, uint32_t addr, const std::vector<uint8_t> &data, bool autoinit)
    {
        // Page register ports indexed by channel; they do not follow channel order.
        static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
        std::memcpy(ram + addr, data.data(), data.size());
        // The controller takes the count less one. Data must not be empty, since -1 would be
        // programmed as FFFFh, a 65,536 byte transfer.
        const int n = int(data.size()) - 1;
        // The channel is masked while it is being programmed, so a request cannot run on a
        // half-written address or count.
        outb(0x0A, uint8_t(4 | ch));
        // Clears the low/high byte flip-flop, so the next address write is taken as the low byte.
        outb(0x0C, 0);
        // Single transfers from memory to the device; 10h makes the controller reload address and
        // count at the end of the block.
        outb(0x0B, uint8_t(0x48 | (autoinit ? 0x10 : 0) | ch));
        outb(uint16_t(ch * 2), uint8_t(addr));
        outb(uint16_t(ch * 2), uint8_t(addr >> 8));
        outb(uint16_t(ch * 2 + 1), uint8_t(n));
        outb(uint16_t(ch * 2 + 1), uint8_t(n >> 8));
        outb(page_port[ch], uint8_t(addr >> 16));
        outb(0x0A, uint8_t(ch));
    }
    // A 16-bit channel (5-7) reading words at addr.
    static void dma16_setup(int ch, uint32_t addr, const std::vector<uint16_t> &data, bool autoinit)
    {
        static const uint16_t page_port[4] = {0x8F, 0x8B, 0x89, 0x8A};
        std::memcpy(ram + addr, data.data(), data.size() * 2);
        const int c = ch & 3, n = int(data.size()) - 1;
        // The 16-bit controller counts in words, so it gets the address halved: 6000h is
        // programmed as 3000h. The page register still takes bits 16 and up of the byte address.
        const uint32_t w = addr >> 1;
        outb(0xD4, uint8_t(4 | c));
        outb(0xD8, 0);
        outb(0xD6, uint8_t(0x48 | (autoinit ? 0x10 : 0) | c));
        outb(uint16_t(0xC0 + c * 4), uint8_t(w));
        outb(uint16_t(0xC0 + c * 4), uint8_t(w >> 8));
        outb(uint16_t(0xC2 + c * 4), uint8_t(n));
        outb(uint16_t(0xC2 + c * 4), uint8_t(n >> 8));
        outb(page_port[c], uint8_t(addr >> 16));
        outb(0xD4, uint8_t(c));
    }

    // Runs the output timer tick by tick (period p us), recording out_l after each.
    std::vector<int16_t> ticks_l(int n, int period_us)
    {
        // The first call on a card moves on by half a period, so with 100 us the outputs are read
        // at 150, 250, 350 us after the start, each between two ticks. With n = 0 only that half
        // period passes.
        std::vector<int16_t> v;
        if (!mid_period) { // sample between ticks, not on them
            fixture_run_usec(uint64_t(period_us / 2));
            mid_period = true;
        }
        for (int i = 0; i < n; i++) {
            fixture_run_usec(uint64_t(period_us));
            v.push_back(sb->dsp.out_l);
        }
        return v;
    }

    static bool irq_line(int irq)
    {
        return irq < 8 ? (pic.irr & (1 << irq)) != 0 : (pic2.irr & (1 << (irq - 8))) != 0;
    }

    sb_t *sb = nullptr;
    uint16_t base = 0;
    bool mid_period = false;
};

// One model with its DSP type number and the two bytes it answers to E1h. Types 7 and up are the
// SB16 family, which the tests use to choose the expected behaviour.
struct CardCase {
    const device_t *device;
    int type;
    uint8_t major, minor;
};
const CardCase isa_cards[] = {
    {&sb_1_device, 2, 0x01, 0x05},      {&sb_15_device, 3, 0x02, 0x00},
    {&sb_2_device, 4, 0x02, 0x01},      {&sb_pro_v1_device, 5, 0x03, 0x00},
    {&sb_pro_v2_device, 6, 0x03, 0x02}, {&sb_16_device, 7, 0x04, 0x05},
    {&sb_awe32_device, 8, 0x04, 0x0D},
};

TEST_F(Sb, ResetHandshakeVersionAndCopyrightOfEveryModel)
{
    for (const CardCase &c : isa_cards) {
        SCOPED_TRACE(c.device->name);
        ASSERT_NE(make(c.device), nullptr);
        EXPECT_EQ(base, 0x220);
        EXPECT_EQ(sb->dsp.type, c.type);

        outb(base + 6, 0); // 0 alone does not reset
        EXPECT_EQ(sb->dsp.read_rd, sb->dsp.read_wr);
        reset_dsp();
        EXPECT_EQ(rd(), 0xAA);
        EXPECT_EQ(rd(), 0xAA) << "an empty FIFO repeats the last byte";

        cmd({0xE1});
        // Major version first, then minor.
        EXPECT_EQ(drain(), (std::vector<uint8_t>{c.major, c.minor}));

        cmd({0xE3});
        std::vector<uint8_t> text = drain();
        if (c.type >= 7) {
            std::string expect = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";
            // The extra byte is the terminating zero, which the card sends as part of the answer.
            ASSERT_EQ(text.size(), expect.size() + 1);
            EXPECT_EQ(std::string(text.begin(), text.end() - 1), expect);
            EXPECT_EQ(text.back(), 0);
        } else {
            EXPECT_TRUE(text.empty());
        }
        // The next model uses the same base 220h, so this one has to be closed first.
        TearDown();
        SetUp();
    }
}

TEST_F(Sb, SmallCommandsAnswer)
{
    make(&sb_pro_v2_device);
    cmd({0xE0, 0x5A});
    // E0h answers with the complement of its parameter: 5Ah gives A5h.
    EXPECT_EQ(drain(), std::vector<uint8_t>{0xA5});
    cmd({0xE4, 0x3C, 0xE8});
    // E4h stores a test byte and E8h reads it back.
    EXPECT_EQ(drain(), std::vector<uint8_t>{0x3C});
    cmd({0xD1, 0xD8, 0xD3, 0xD8});
    // D8h reports the speaker state: FFh after D1h, 00h after D3h.
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0xFF, 0x00}));
    cmd({0x03, 0xF8});
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0x00, 0x00}));
    // C0h is not a Pro command but still swallows its three parameter bytes.
    cmd({0xC0, 0xE1, 0xE1, 0xE1, 0xE1});
    // Three of the four E1h bytes were taken as parameters, so a single version answer comes from
    // the fourth.
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0x03, 0x02}));
    // The 16-bit commands answer only on the SB16.
    cmd({0xF9, 0x37, 0x08, 0x00});
    EXPECT_TRUE(drain().empty());

    TearDown();
    SetUp();
    make(&sb_16_device);
    cmd({0xF9, 0x37, 0xF9, 0x0F, 0xF9, 0x0E, 0xF9, 0x01, 0x08, 0x00, 0xF8});
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0x38, 0x07, 0xFF, 0x00, 0x18}));
    // 0Eh writes a register and 0Fh reads one. Registers 05h and 09h answer with values nobody
    // wrote here, while 20h must return the 77h just stored.
    cmd({0x0F, 0x05, 0x0E, 0x20, 0x77, 0x0F, 0x20, 0x0F, 0x09});
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0x01, 0x77, 0xF8}));
}

TEST_F(Sb, AspCommandSwallowsTheNextBytesOnTheSb16)
{
    make(&sb_16_device);
    // The length 0003h is low byte first and means four bytes to swallow. The next three E1h bytes
    // therefore give nothing, the fourth ends the block and queues 00h, and the fifth is a command
    // again and returns the version.
    cmd({0x01, 0x03, 0x00});
    EXPECT_EQ(drain(), std::vector<uint8_t>{0x00}); // queued on receipt of 01h
    cmd({0xE1, 0xE1, 0xE1});
    EXPECT_TRUE(drain().empty());
    cmd({0xE1});
    EXPECT_EQ(drain(), std::vector<uint8_t>{0x00});
    cmd({0xE1});
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0x04, 0x05}));
}

TEST_F(Sb, DirectOutputIsHeldInThe48kHzBufferAndMutingByType)
{
    struct Case {
        const device_t *device;
        // Whether D3h silences the output. Of the three cards tried, only the Pro does.
        bool d3_mutes;
    } cases[] = {{&sb_1_device, false}, {&sb_pro_v2_device, true}, {&sb_16_device, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device->name);
        make(c.device);
        // Each write to 10h first renders up to sound_pos_global with the old level, then takes
        // the new one. A byte b becomes (b << 8) ^ 8000h: 40h gives C000h for frames 0-9, C0h
        // gives 4000h for 10-19 and E0h gives 6000h for 20-29.
        cmd({0x10, 0x40});
        sound_pos_global = 10;
        cmd({0x10, 0xC0});
        sound_pos_global = 20;
        cmd({0xD3});
        cmd({0x10, 0xE0});
        sound_pos_global = 30;
        sb_dsp_update(&sb->dsp);
        // The buffer is interleaved, so frame f sits at 2f and 2f + 1; index 19 is the right side
        // of frame 9.
        EXPECT_EQ(sb->dsp.buffer[0], int16_t(0xC000));
        EXPECT_EQ(sb->dsp.buffer[19], int16_t(0xC000));
        // Muting silences what is rendered from then on, from the last rendered frame.
        EXPECT_EQ(sb->dsp.buffer[20], c.d3_mutes ? 0 : 0x4000);
        EXPECT_EQ(sb->dsp.buffer[39], c.d3_mutes ? 0 : 0x4000);
        EXPECT_EQ(sb->dsp.buffer[40], c.d3_mutes ? 0 : 0x6000);
        EXPECT_EQ(sb->dsp.buffer[59], c.d3_mutes ? 0 : 0x6000);
        EXPECT_EQ(sb->dsp.pos, 30);
        TearDown();
        SetUp();
    }
}

TEST_F(Sb, TimeConstantAndSampleRate)
{
    make(&sb_16_device);
    cmd({0x40, 0xA6});
    // The time constant gives a period of 256 - A6h = 90 us, and 1,000,000 / 90 truncates to
    // 11,111 Hz.
    EXPECT_EQ(sb->dsp.rate_hz, 11111);
    EXPECT_EQ(sb->dsp.out_period, 90 * TIMER_USEC);
    EXPECT_EQ(sb->dsp.in_period, 90 * TIMER_USEC);
    // The rate comes high byte first: 5622h is 22,050 Hz.
    cmd({0x41, 0x56, 0x22});
    EXPECT_EQ(sb->dsp.rate_hz, 22050);
    // A rate is stored with 256 added, which keeps it apart from the one-byte time constants below
    // 256.
    EXPECT_EQ(sb->dsp.out_rate_code, 0x5622 + 256);
    // The comparison is exact, so the expected value is worked out in single precision and
    // truncated; the same sum in double could land on a neighbouring integer.
    EXPECT_EQ(sb->dsp.out_period, uint64_t((1000000.0f / 22050.0f) * float(TIMER_USEC)));

    // The SB16 output filter follows the rate: unity gain at DC, cut-off at half the rate.
    float sum = 0;
    for (float c : low_fir_sb16_coef)
        sum += c;
    // The sum of the coefficients is the filter's gain at DC.
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    float at_rate = low_fir_sb16_coef[24];
    cmd({0x41, 0x1F, 0x40}); // 8,000 Hz: a narrower filter
    EXPECT_NE(low_fir_sb16_coef[24], at_rate);

    // A rate of 0 leaves no period and a usable filter.
    cmd({0x41, 0x00, 0x00});
    EXPECT_EQ(sb->dsp.out_period, 0u);
    for (float c : low_fir_sb16_coef)
        EXPECT_TRUE(std::isfinite(c));
    // Recomputing the periods must cope with the zero rate as well, and not divide by it.
    sb_dsp_speed_changed(&sb->dsp);
    EXPECT_EQ(sb->dsp.out_period, 0u);
    cmd({0xC0, 0x00, 0x03, 0x00}); // a transfer at 0 Hz does not tick
    fixture_run_usec(1000);
    EXPECT_FALSE(sb->dsp.out_timer.enabled);
    // The count is still the length as given, one less than the four samples, so nothing was
    // fetched.
    EXPECT_EQ(sb->dsp.dma8_count, 3);
}

TEST_F(Sb, SpeedChangeRecomputesThePeriodsFromTheRateCodes)
{
    make(&sb_pro_v2_device);
    cmd({0x40, 0x9C});
    // The clock changes after the rate was set. The period must still come to 256 - 9Ch = 100 us
    // once it has been recomputed.
    setpitclock(33333333.0f);
    device_speed_changed();
    EXPECT_EQ(sb->dsp.out_period, 100 * TIMER_USEC);
    EXPECT_EQ(sb->dsp.in_period, 100 * TIMER_USEC);
}

TEST_F(Sb, SingleCycle8BitTransferEndsWithItsInterrupt)
{
    make(&sb_pro_v2_device);
    // The fifth byte lies past the block; if the DSP fetched it, 1100h ^ 8000h would show up in
    // out_l.
    dma8_setup(1, 0x10000, {0x00, 0x40, 0x80, 0xFF, 0x11}, false);
    cmd({0x40, 0x9C, 0x14, 0x03, 0x00}); // 10 kHz, 4 bytes
    EXPECT_TRUE(sb->dsp.out_timer.enabled);
    std::vector<int16_t> got = ticks_l(3, 100);
    // Unsigned bytes are centred on 80h: 00h gives 8000h, 40h gives C000h and 80h gives silence.
    EXPECT_EQ(got, (std::vector<int16_t>{int16_t(0x8000), int16_t(0xC000), 0x0000}));
    // Three of the four samples are out, so the block must not have ended yet.
    EXPECT_FALSE(irq_line(7));
    got = ticks_l(1, 100);
    EXPECT_EQ(got[0], 0x7F00);
    EXPECT_TRUE(irq_line(7));
    EXPECT_EQ(sb->dsp.irq8_pending, 1);
    EXPECT_EQ(sb->dsp.dma8_active, 0);
    EXPECT_FALSE(sb->dsp.out_timer.enabled);
    ticks_l(3, 100);
    EXPECT_EQ(sb->dsp.out_l, 0x7F00) << "the output holds after the block";

    // Reading this port acknowledges the 8-bit interrupt. Bit 7 clear in the value says that no
    // answer byte is waiting.
    EXPECT_EQ(inb(base + 0x0E), 0x7F);
    EXPECT_FALSE(irq_line(7));
    EXPECT_EQ(sb->dsp.irq8_pending, 0);
}

TEST_F(Sb, AutoInitRepeatsEveryBlockUntilDAh)
{
    make(&sb_15_device);
    dma8_setup(1, 0x2000, {0x10, 0x20, 0x30, 0x40}, true);
    // 48h sets the block length, less one, and 1Ch starts the repeating transfer with it. The DMA
    // channel is set to reload too, so both sides wrap after four bytes.
    cmd({0x40, 0x9C, 0x48, 0x03, 0x00, 0x1C});
    for (int block = 0; block < 3; block++) {
        ticks_l(3, 100);
        EXPECT_FALSE(irq_line(7)) << block;
        ticks_l(1, 100);
        EXPECT_TRUE(irq_line(7)) << block;
        EXPECT_EQ(sb->dsp.dma8_active, 1);
        // Without this acknowledge the line would stay up and the check at the start of the next
        // block would fail.
        inb(base + 0x0E);
    }
    // DAh lets the running block finish: the four remaining samples still play and raise a last
    // interrupt before the timer stops.
    cmd({0xDA});
    ticks_l(4, 100);
    EXPECT_TRUE(irq_line(7));
    EXPECT_EQ(sb->dsp.dma8_active, 0);
    EXPECT_FALSE(sb->dsp.out_timer.enabled);

    // 1Ch is not a command of the first DSP.
    TearDown();
    SetUp();
    make(&sb_1_device);
    dma8_setup(1, 0x2000, {0x10, 0x20, 0x30, 0x40}, true);
    cmd({0x40, 0x9C, 0x48, 0x03, 0x00, 0x1C});
    EXPECT_EQ(sb->dsp.dma8_active, 0);
}

TEST_F(Sb, PauseGivesNPlusOneSilentTicksThenTheInterrupt)
{
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        make(&sb_pro_v2_device);
        cmd({0x40, 0x9C, 0x80, n, 0x00});
        // For n = 0 this only moves to mid-period, so the single silent tick is still to come.
        ticks_l(n, 100);
        EXPECT_FALSE(irq_line(7));
        ticks_l(1, 100);
        EXPECT_TRUE(irq_line(7));
        EXPECT_FALSE(sb->dsp.out_timer.enabled);
        TearDown();
        SetUp();
    }
}

TEST_F(Sb, PausedAndContinuedTransfer)
{
    make(&sb_pro_v2_device);
    dma8_setup(1, 0x3000, {0x90, 0xA0, 0xB0, 0xC0}, false);
    cmd({0x40, 0x9C, 0x14, 0x03, 0x00});
    ticks_l(1, 100);
    // One sample has played and the count has gone from 3 to 2. The pause must hold both the
    // output and the count while time passes.
    cmd({0xD0});
    ticks_l(5, 100);
    EXPECT_EQ(sb->dsp.out_l, 0x1000);
    EXPECT_EQ(sb->dsp.dma8_count, 2);
    cmd({0xD4});
    // D4h goes on with the next byte; nothing is lost or repeated, so A0h, B0h and C0h follow.
    EXPECT_EQ(ticks_l(3, 100), (std::vector<int16_t>{0x2000, 0x3000, 0x4000}));
    EXPECT_TRUE(irq_line(7));
}

TEST_F(Sb, Sb16SixteenBitTransferAndItsAcknowledge)
{
    make(&sb_16_device);
    dma16_setup(5, 0x20000, {0x1234, 0x8000, 0x7FFF}, false);
    // 2710h is 10,000 Hz. The length 0002h counts words less one.
    cmd({0x41, 0x27, 0x10, 0xB0, 0x10, 0x02, 0x00}); // 10 kHz, signed mono, 3 samples
    EXPECT_EQ(ticks_l(2, 100), (std::vector<int16_t>{0x1234, int16_t(0x8000)}));
    EXPECT_FALSE(irq_line(7));
    ticks_l(1, 100);
    EXPECT_EQ(sb->dsp.out_l, 0x7FFF);
    // A mono sample goes to both outputs.
    EXPECT_EQ(sb->dsp.out_r, 0x7FFF);
    EXPECT_TRUE(irq_line(7));
    EXPECT_EQ(sb->dsp.irq16_pending, 1);
    // Register 82h shows what is pending: bit 0 for the 8-bit side, bit 1 for the 16-bit side.
    // Both share one interrupt line.
    EXPECT_EQ(mixer_rd(0x82), 0x02);

    // 2xFh withdraws the line only when no 8-bit interrupt waits.
    cmd({0xF2});
    EXPECT_EQ(mixer_rd(0x82), 0x03);
    // Acknowledges the 16-bit side alone. F2h had raised the 8-bit side, so bit 0 stays set and
    // the line stays up until 2xEh is read.
    EXPECT_EQ(inb(base + 0x0F), 0xFF);
    EXPECT_EQ(mixer_rd(0x82), 0x01);
    EXPECT_TRUE(irq_line(7));
    inb(base + 0x0E);
    EXPECT_FALSE(irq_line(7));
    cmd({0xF3});
    EXPECT_TRUE(irq_line(7));
    inb(base + 0x0F);
    EXPECT_FALSE(irq_line(7));
    EXPECT_EQ(mixer_rd(0x82), 0x00);
}

TEST_F(Sb, Sb16UnsignedStereoWordsAndAutoInitEndedByD9h)
{
    make(&sb_16_device);
    dma16_setup(5, 0x20000, {0x8000, 0xC000, 0x0000, 0xFFFF}, true);
    // The length counts words, not frames: four words make two stereo frames, left first. Unsigned
    // words are centred on 8000h, so C000h becomes 4000h and 0000h becomes 8000h.
    cmd({0x41, 0x27, 0x10, 0xB6, 0x20, 0x03, 0x00}); // unsigned stereo, auto-init, 4 words
    ticks_l(1, 100);
    EXPECT_EQ(sb->dsp.out_l, 0x0000);
    EXPECT_EQ(sb->dsp.out_r, 0x4000);
    ticks_l(1, 100);
    EXPECT_EQ(sb->dsp.out_l, int16_t(0x8000));
    EXPECT_EQ(sb->dsp.out_r, 0x7FFF);
    EXPECT_TRUE(irq_line(7));
    inb(base + 0x0F);
    // As with DAh for 8-bit transfers, the current block plays out: two more frames, then the last
    // interrupt.
    cmd({0xD9});
    ticks_l(2, 100);
    EXPECT_TRUE(irq_line(7));
    EXPECT_EQ(sb->dsp.dma16_active, 0);
}

TEST_F(Sb, Sb16InterruptAndDmaSelection)
{
    make(&sb_16_device);
    EXPECT_EQ(mixer_rd(0x80), 0x04); // IRQ 7
    EXPECT_EQ(mixer_rd(0x81), 0x22); // DMA 1 and 5
    // Bits 1 and 2 ask for IRQ 5 and IRQ 7 together.
    mixer(0x80, 0x06);
    EXPECT_EQ(sb->dsp.irq, 7) << "the highest set bit wins";
    mixer(0x80, 0x02);
    // Bit 3 selects DMA 3 and bit 6 selects DMA 6, so one write sets both channels.
    mixer(0x81, 0x48);
    EXPECT_EQ(sb->dsp.irq, 5);
    EXPECT_EQ(sb->dsp.dma8, 3);
    EXPECT_EQ(sb->dsp.dma16, 6);
    EXPECT_EQ(mixer_rd(0x80), 0x02);
    EXPECT_EQ(mixer_rd(0x81), 0x48);
    mixer(0x80, 0x00);
    EXPECT_EQ(sb->dsp.irq, 5) << "no bit leaves the interrupt";

    // The selected channels and line carry the transfers.
    dma8_setup(3, 0x4000, {0x55, 0x66}, false);
    dma16_setup(6, 0x6000, {0x0102}, false);
    cmd({0x40, 0x9C, 0x14, 0x01, 0x00});
    ticks_l(2, 100);
    // The second byte, 66h, centred: 6600h ^ 8000h = E600h.
    EXPECT_EQ(sb->dsp.out_l, int16_t(0xE600));
    EXPECT_TRUE(irq_line(5));
    EXPECT_FALSE(irq_line(7));
    inb(base + 0x0E);
    cmd({0xB0, 0x10, 0x00, 0x00});
    ticks_l(1, 100);
    EXPECT_EQ(sb->dsp.out_l, 0x0102);
    EXPECT_TRUE(irq_line(5));
}

TEST_F(Sb, AdpcmDecodingOfTheThreeFormats)
{
    // A command, one data byte and what it decodes to from a reference of 80h. The byte holds two
    // 4-bit fields for 75h, three fields for 77h and four 2-bit fields for 17h.
    struct Case {
        uint8_t command;
        uint8_t data;
        std::vector<int16_t> samples;
        uint8_t ref_after;
        int8_t step_after;
    } cases[] = {
        {0x75, 0x75, {0x0700, 0x1200}, 146, 32},
        {0x77, 0xE5, {int16_t(0xFD00), 0x0000, 0x0500}, 133, 8},
        {0x17, 0x1B, {0x0000, 0x0100, 0x0000, int16_t(0xFF00)}, 127, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.command));
        make(&sb_pro_v2_device);
        // Reference byte, one data byte, then the byte fetched after the last field.
        dma8_setup(1, 0x5000, {0x80, c.data, 0x00, 0x00}, false);
        cmd({0x40, 0x9C, c.command, 0x02, 0x00});
        EXPECT_EQ(sb->dsp.dma8_count, 0) << "the reference and first data byte are counted";
        // One sample per tick. The tick of the last field also fetches the following byte, which
        // is the one that ends the block.
        EXPECT_EQ(ticks_l(int(c.samples.size()), 100), c.samples);
        EXPECT_EQ(sb->dsp.adpcm_ref, c.ref_after);
        EXPECT_EQ(sb->dsp.adpcm_step, c.step_after);
        EXPECT_TRUE(irq_line(7)) << "the block ends once the next byte is fetched";
        EXPECT_EQ(sb->dsp.dma8_active, 0);
        TearDown();
        SetUp();
    }
}

TEST_F(Sb, WriteBufferStatusCycle)
{
    make(&sb_pro_v2_device);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(inb(base + 0x0C), 0x7F);
    cmd({0xD1});
    EXPECT_EQ(inb(base + 0x0C), 0x7F) << "idle, the cycle says ready";

    // 64 bytes at 10 kHz last 6.4 ms, so the transfer is still running for all the reads below.
    dma8_setup(1, 0x2000, std::vector<uint8_t>(64, 0x80), false);
    cmd({0x40, 0x9C, 0x14, 0x3F, 0x00});
    fixture_run_usec(2);
    inb(base + 0x0C); // clears the write-buffer busy state
    // The pattern depends on how many reads went before, so the phase is set to a known start.
    sb->dsp.busy_phase = 0;
    std::vector<uint8_t> got;
    for (int i = 0; i < 8; i++)
        got.push_back(inb(base + 0x0C));
    // The cycle is four reads long during a transfer: ready, busy, busy, ready.
    EXPECT_EQ(got, (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0x7F, 0x7F, 0xFF, 0xFF, 0x7F}));
}

TEST_F(Sb, ProStereoStartsOnTheRightChannel)
{
    make(&sb_pro_v2_device);
    mixer(0x0E, 0x02);
    EXPECT_EQ(sb->dsp.stereo, 2);
    dma8_setup(1, 0x2000, {0x90, 0xA0, 0xB0, 0xC0}, false);
    cmd({0x40, 0x9C, 0x14, 0x03, 0x00});
    ticks_l(1, 100);
    // The first byte, 90h, goes to the right, and the left waits for the second tick. Bytes
    // alternate, so each side gets half the sample rate.
    EXPECT_EQ(sb->dsp.out_r, 0x1000);
    EXPECT_EQ(sb->dsp.out_l, 0x0000);
    ticks_l(1, 100);
    EXPECT_EQ(sb->dsp.out_l, 0x2000);
    mixer(0x00, 0x00);
    EXPECT_EQ(sb->dsp.stereo, 0) << "the mixer reset leaves stereo";
}

// The DSP's samples reach the 48 kHz mix held for each sample period; on a Pro card with the
// output filter off each frame is (sample x voice / 3) scaled by the master volume.
TEST_F(Sb, PlaybackInThe48kHzMixIsHeldPerSample)
{
    make(&sb_pro_v2_device);
    // Without this the filter would smear the steps and the frames could not be compared exactly.
    mixer(0x0E, 0x20); // output filter off
    sound_add_handler(capture, nullptr);
    sound_buf_len = 20;
    sound_update_buf_length();
    ASSERT_EQ(sound_buf_len_al, 240);

    // The values run from 10h to D3h in steps of 0Dh. Neighbours differ, also across the wrap, and
    // none is 80h, so every sample shows up as its own run and cannot pass for silence.
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 16; i++)
        ramp.push_back(uint8_t(0x10 + i * 0x0D));
    dma8_setup(1, 0x8000, ramp, true);
    // SetUp left the poll stopped; it has to run before the command so that the capture covers the
    // start of playback.
    timer_set_delay_enable(&sound_poll_timer, sound_poll_latch);
    cmd({0x40, 0x9C, 0x48, 0x0F, 0x00, 0x1C}); // 10 kHz auto-init
    // 40 ms is 1,920 frames at 48 kHz, the amount required below.
    fixture_run_usec(40000);
    // The buffer length is global, so it is put back before an assertion can leave the test.
    sound_buf_len = SOUND_BUF_LEN_DEFAULT;
    ASSERT_GE(captured.size(), 2u * 1920);

    // Repeats the mixer's integer steps, rounding included. For 10h, d is -28672; a third of it at
    // full voice volume shifts down to -9558, and the master step leaves -9558. Floating point
    // would miss by one on some samples.
    auto mixed = [](uint8_t b) {
        int d = int(int16_t(uint16_t(b << 8) ^ 0x8000));
        return (((d * 32767) / 3 >> 15) * 32767) >> 15;
    };
    // Runs of equal frames after the first sample.
    std::vector<std::pair<int32_t, int>> runs;
    for (size_t f = 0; f < captured.size() / 2; f++) {
        EXPECT_EQ(captured[2 * f], captured[2 * f + 1]);
        if (runs.empty() || runs.back().first != captured[2 * f])
            runs.push_back({captured[2 * f], 0});
        runs.back().second++;
    }
    ASSERT_GT(runs.size(), 40u);
    size_t first = 1; // runs[0] is the silence before the first tick
    int total = 0;
    // The last run is left out because the capture may cut it short. The silence and that run are
    // the two subtracted in the average below.
    for (size_t r = first; r + 1 < runs.size(); r++) {
        EXPECT_EQ(runs[r].first, mixed(ramp[(r - first) % 16])) << r;
        // 4.8 frames per sample cannot be held evenly, so runs are 4 or 5 frames long.
        EXPECT_TRUE(runs[r].second == 4 || runs[r].second == 5) << r << ": " << runs[r].second;
        total += runs[r].second;
    }
    const double per_sample = double(total) / double(runs.size() - 2);
    EXPECT_NEAR(per_sample, 4.8, 0.05); // 48,000 / 10,000
}

TEST_F(Sb, Ct1345RegistersAndGains)
{
    make(&sb_pro_v2_device);
    EXPECT_EQ(mixer_rd(0x22), 0xEE);
    EXPECT_EQ(mixer_rd(0x04), 0xEE);
    EXPECT_EQ(mixer_rd(0x0E), 0x00);
    EXPECT_EQ(sb->mixer_sbpro.output_filter, 1);
    // The old master register sets both sides: 6 ends up in both halves of 22h.
    mixer(0x02, 0x06);
    EXPECT_EQ(mixer_rd(0x22), 0x66);
    mixer(0x22, 0x9A);
    // The old register reads back the low half of 22h, the right side.
    EXPECT_EQ(mixer_rd(0x02), 0x0A);
    EXPECT_EQ(sb->mixer_sbpro.master_l, 8230);  // bits 7-5 = 4
    EXPECT_EQ(sb->mixer_sbpro.master_r, 13045); // bits 3-1 = 5
    // A write to 32h changes 22h as well. 22h shows EEh without the lowest bit of each half, while
    // 32h keeps the full FFh.
    mixer(0x32, 0xFF);
    EXPECT_EQ(mixer_rd(0x22), 0xEE);
    EXPECT_EQ(mixer_rd(0x32), 0xFF);
    // Left at full, right at 0. Step 0 still has a gain of 164, so the right CD volume is small
    // but not zero.
    mixer(0x28, 0xE0);
    EXPECT_EQ(cd_vol_l.load(), 32767 * 32767 / 65535);
    EXPECT_EQ(cd_vol_r.load(), 32767 * 164 / 65535);
    mixer(0x0E, 0x20);
    EXPECT_EQ(sb->mixer_sbpro.output_filter, 0);
    mixer(0x44, 0x12); // unknown: stored, read as FFh
    EXPECT_EQ(sb->mixer_sbpro.regs[0x44], 0x12);
    EXPECT_EQ(mixer_rd(0x44), 0xFF);
    outb(base + 4, 0x33);
    EXPECT_EQ(inb(base + 4), 0x33);
}

TEST_F(Sb, Ct1745RegistersAndCdSwitches)
{
    make(&sb_16_device);
    struct Reset {
        uint8_t reg, val;
    } resets[] = {{0x30, 0xF8}, {0x35, 0xF8}, {0x36, 0x00}, {0x3C, 0x1F}, {0x3D, 0x55},
                  {0x3E, 0x2B}, {0x41, 0x00}, {0x44, 0x80}, {0x47, 0x80}};
    for (const Reset &r : resets)
        EXPECT_EQ(mixer_rd(r.reg), r.val) << int(r.reg);
    // An old 4-bit level moves to the top of the new register with bit 3 set: Ch becomes C8h on
    // the left and 4 becomes 48h on the right. Reading 22h puts the two halves together again.
    mixer(0x22, 0xC4);
    EXPECT_EQ(mixer_rd(0x30), 0xC8);
    EXPECT_EQ(mixer_rd(0x31), 0x48);
    EXPECT_EQ(mixer_rd(0x22), 0xC4);
    mixer(0x0A, 0x05);
    EXPECT_EQ(mixer_rd(0x3A), 0x19);
    EXPECT_EQ(mixer_rd(0x0A), 0x05);
    // The output gain is in bits 7-6, so C0h is step 3.
    mixer(0x41, 0xC0);
    EXPECT_EQ(sb->mixer_sb16.output_gain_l, 3);
    mixer(0x46, 0x30);
    EXPECT_EQ(sb->mixer_sb16.bass_l, 3);

    mixer(0x36, 0xF8);
    mixer(0x37, 0xF8);
    EXPECT_GT(cd_vol_l.load(), 0);
    // The switches in 3Ch act on top of the volumes: both CD levels are high here, yet the result
    // is 0. Bit 2 alone brings back the left side.
    mixer(0x3C, 0x00);
    EXPECT_EQ(cd_vol_l.load(), 0);
    EXPECT_EQ(cd_vol_r.load(), 0);
    mixer(0x3C, 0x04);
    EXPECT_GT(cd_vol_l.load(), 0);
    EXPECT_EQ(cd_vol_r.load(), 0);
    EXPECT_EQ(mixer_rd(0x90), 0xFF);
}

TEST_F(Sb, Ct1335ResetGainsAndMixerAddress)
{
    make(&sb_2_device);
    EXPECT_EQ(sb->mixer_sb2.master, 8230);
    EXPECT_EQ(sb->mixer_sb2.fm, 8230);
    EXPECT_EQ(sb->mixer_sb2.cd, 164);
    EXPECT_EQ(sb->mixer_sb2.voice, 32767);
    EXPECT_EQ(port_inb[0x254][0], nullptr) << "no mixer address: no mixer ports";
    // The card added its handler last, so it is the final entry in the list.
    EXPECT_EQ(sound_handlers[sound_handlers_num - 1].get_buffer, sb_get_buffer_sb2);
    EXPECT_EQ(port_inb[0x220][0], opl2_read);
    TearDown();
    SetUp();

    // The flag is read while the card is added, so it is set just around make().
    GAMEBLASTER = 1;
    make(&sb_2_device, {{"mixaddr", 0x250}});
    GAMEBLASTER = 0;
    EXPECT_EQ(port_inb[0x220][0], nullptr) << "the Game Blaster keeps base .. base + 1";
    EXPECT_EQ(port_inb[0x228][0], opl2_read);
    EXPECT_EQ(sound_handlers[sound_handlers_num - 1].get_buffer, sb_get_buffer_sb2_mixer);
    // The mixer sits at the option's address plus 4 and 5.
    outb(0x254, 0x0A);
    outb(0x255, 0x02);
    EXPECT_EQ(inb(0x255), 0x02);
    EXPECT_EQ(sb->mixer_sb2.voice, 6537);
    outb(0x254, 0x20);
    EXPECT_EQ(inb(0x255), 0xFF);
}

TEST_F(Sb, VolumeScalesTheDspInTheMix)
{
    struct Case {
        const device_t *device;
        uint8_t filter_reg, filter_val; // the Pro output filter switch, or none
        double fraction;                // of a full-scale sample at full volume
    } cases[] = {
        {&sb_pro_v2_device, 0x0E, 0x20, 1.0 / 3},
        {&sb_pro_v2_device, 0x0E, 0x00, 1.0 / 3.9},
        {&sb_16_device, 0, 0, 1.0 / 3},
    };
    for (const Case &c : cases) {
        make(c.device);
        if (c.filter_reg)
            mixer(c.filter_reg, c.filter_val);
        if (sb->dsp.type >= 7)
            mixer(0x32, 0xFF), mixer(0x33, 0xFF), mixer(0x30, 0xFF), mixer(0x31, 0xFF);
        cmd({0x10, 0xFF}); // 7F00h, held
        std::vector<int32_t> mix(2 * 2400);
        // Renders 2,400 frames through the card's own handler and returns the last left value,
        // where the held level has had time to get through the filters.
        auto level = [&]() {
            std::fill(mix.begin(), mix.end(), 0);
            sound_pos_global = 2400;
            sound_handlers[sound_handlers_num - 1].get_buffer(mix.data(), 2400,
                                                              sound_handlers[sound_handlers_num - 1].priv);
            sound_pos_global = 0;
            return mix[2 * 2399];
        };
        // The first pass is thrown away; it carries the filters' start-up.
        level();
        double full = level();
        EXPECT_NEAR(full / 0x7F00, c.fraction, 0.01) << c.device->name;
        // Master down: the 16's 30h/31h at 2 dB steps, the Pro's 22h at 4 dB steps.
        if (sb->dsp.type >= 7)
            mixer(0x30, 0xC0), mixer(0x31, 0xC0);
        else
            mixer(0x22, 0x88);
        double low = level();
        // C0h is level 24 of 31, 7 steps of 2 dB down, or -14 dB: 6537 / 32767. 88h is level 4 of
        // 7, 3 steps of 4 dB down, or -12 dB: 8230 / 32767.
        double expect = sb->dsp.type >= 7 ? 6537.0 / 32767 : 8230.0 / 32767;
        EXPECT_NEAR(low / full, expect, 0.01) << c.device->name;
        EXPECT_EQ(mix[2 * 2399], mix[2 * 2399 + 1]);
        TearDown();
        SetUp();
    }
}

TEST_F(Sb, ToneControlFlatAndBassCut)
{
    sb_ct1745_tone_reset();
    // Level 8 is flat for bass and treble and must return the sample unchanged, without rounding
    // error.
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(sb_ct1745_tone(0, i * 37 - 1000, 8, 8), i * 37 - 1000);

    // Plays one second of a sine through fresh filter state and takes the peak of the second half,
    // so the settling at the start does not count. At 30 Hz that half still holds 15 cycles.
    auto amplitude = [](double hz, int bass) {
        sb_ct1745_tone_reset();
        double peak = 0;
        for (int i = 0; i < 48000; i++) {
            int s = int(10000 * std::sin(2 * M_PI * hz * i / 48000.0));
            int y = sb_ct1745_tone(0, s, bass, 8);
            if (i > 24000)
                peak = std::max(peak, std::fabs(double(y)));
        }
        return peak / 10000;
    };
    EXPECT_NEAR(amplitude(30, 0), 0.2, 0.03);
    EXPECT_NEAR(amplitude(2000, 0), 1.0, 0.05);
    EXPECT_GT(amplitude(30, 15), 3.0) << "bass boost";
}

TEST_F(Sb, McvAnswersOnlyAfterItsPosSetup)
{
    make(&sb_mcv_device);
    EXPECT_EQ(sb->dsp.addr, 0);
    // The two ID bytes come low byte first, making 5084h.
    EXPECT_EQ(sb_mcv_read(0x100, sb), 0x84);
    EXPECT_EQ(sb_mcv_read(0x101, sb), 0x50);
    // Setting another register must not map the ports; that waits for bit 0 of 102h.
    sb_mcv_write(0x104, 0x02, sb);
    EXPECT_EQ(port_inb[0x22A][0], nullptr);
    sb_mcv_write(0x102, 0x01, sb);
    EXPECT_EQ(sb->dsp.addr, 0x220);
    EXPECT_EQ(port_inb[0x228][0], opl2_read);
    EXPECT_EQ(port_inb[0x388][0], opl2_read);
    // make() recorded 0 because the card had no address yet.
    base = 0x220;
    reset_dsp();
    EXPECT_EQ(rd(), 0xAA);
    sb_mcv_write(0x102, 0x00, sb);
    EXPECT_EQ(port_inb[0x22A][0], nullptr);
    EXPECT_EQ(port_inb[0x228][0], nullptr);
    sb_mcv_write(0x100, 0x12, sb);
    EXPECT_EQ(sb->pos_regs[0], 0x84) << "the ID registers ignore writes";
}

TEST_F(Sb, ProMcvBaseAndInterruptFromPos)
{
    make(&sb_pro_mcv_device);
    EXPECT_EQ(sb_pro_mcv_read(0x100, sb), 0x03);
    EXPECT_EQ(sb_pro_mcv_read(0x101, sb), 0x51);
    // Bit 0 enables the card and bit 5 picks the base: set gives 220h, clear gives 240h.
    sb_pro_mcv_write(0x102, 0x21, sb);
    EXPECT_EQ(sb->dsp.addr, 0x220);
    EXPECT_EQ(port_inb[0x224][0], sb_ct1345_mixer_read);
    sb_pro_mcv_write(0x102, 0x01, sb);
    EXPECT_EQ(sb->dsp.addr, 0x240);
    // Moving the base has to take the old ports away as well.
    EXPECT_EQ(port_inb[0x224][0], nullptr);
    EXPECT_EQ(port_inb[0x240][0], opl3_read);
    struct Case {
        uint8_t pos5;
        int irq;
    } cases[] = {{0x00, 7}, {0x10, 5}, {0x20, 3}, {0x30, 3}};
    for (const Case &c : cases) {
        sb_pro_mcv_write(0x105, c.pos5, sb);
        EXPECT_EQ(sb->dsp.irq, c.irq) << int(c.pos5);
    }
    sb_pro_mcv_write(0x104, 0x03, sb);
    EXPECT_EQ(sb->dsp.dma8, 3);
}

TEST_F(Sb, StatusText)
{
    make(&sb_pro_v2_device);
    char s[256] = "";
    sb_add_status_info(s, sizeof s, sb);
    EXPECT_STREQ(s, "SB playback stopped\n\n");
    dma8_setup(1, 0x2000, std::vector<uint8_t>(64, 0x80), false);
    cmd({0x40, 0x9C, 0x14, 0x3F, 0x00});
    // Emptied so that the comparison sees the text of this call alone.
    s[0] = 0;
    sb_add_status_info(s, sizeof s, sb);
    EXPECT_STREQ(s, "SB playback format : 8-bit mono\nSB playback frequency : 10000Hz\n\n");
    char small[16] = "";
    sb_add_status_info(small, sizeof small, sb);
    // The text does not fit in 16 bytes; it must be cut and still end in a zero.
    EXPECT_LT(std::strlen(small), sizeof small);
}

TEST_F(Sb, Awe32NeedsItsSoundRomAndSb16FitsTheUart)
{
    EXPECT_EQ(sb_awe32_available(), 0);
    make(&sb_16_device);
    EXPECT_EQ(mpu401_uart_count, 1);
    EXPECT_EQ(inb(0x331), 0x80);
    // 3Fh puts the MPU-401 into UART mode, which it acknowledges with FEh on the data port.
    outb(0x331, 0x3F);
    EXPECT_EQ(inb(0x330), 0xFE);
}

// Recording delivers silence: 80h bytes unsigned, 0000h words signed; the E2h check byte goes
// to the 8-bit channel too.
TEST_F(Sb, RecordingAndIdentificationWriteThroughDma)
{
    make(&sb_16_device);
    auto dma8_write_setup = [](uint32_t addr, int n) {
        // Fills four bytes beyond the block too, so that a write past its end would show.
        std::memset(ram + addr, 0x33, size_t(n) + 4);
        outb(0x0A, 5);
        outb(0x0C, 0);
        outb(0x0B, 0x45); // single, write to memory, channel 1
        outb(0x02, uint8_t(addr));
        outb(0x02, uint8_t(addr >> 8));
        outb(0x03, uint8_t(n - 1));
        // The high count byte is fixed at 0, so n may be at most 256.
        outb(0x03, 0);
        outb(0x83, uint8_t(addr >> 16));
        outb(0x0A, 1);
    };
    dma8_write_setup(0x7000, 4);
    cmd({0x40, 0x9C, 0x24, 0x03, 0x00});
    EXPECT_TRUE(sb->dsp.in_timer.enabled);
    // Four samples at 100 us and half a period more.
    fixture_run_usec(450);
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x7000, ram + 0x7006),
              (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x33, 0x33}));
    EXPECT_TRUE(irq_line(7));
    EXPECT_FALSE(sb->dsp.in_timer.enabled);
    inb(base + 0x0E);

    cmd({0x20});
    EXPECT_EQ(drain(), std::vector<uint8_t>{0x80});
    EXPECT_TRUE(sb->dsp.in_timer.enabled) << "direct input starts the input clock";

    dma8_write_setup(0x7100, 1);
    cmd({0xE2, 0x00});
    // AAh is 170, and 170 - 106 leaves 40h.
    EXPECT_EQ(ram[0x7100], uint8_t(0xAA - 106));
}

TEST_F(Sb, CardListOffersTheBuiltCards)
{
    // Starts from empty lists, so only what sound_init_builtin() registers can be found.
    registration_lists_clear();
    sound_init_builtin();
    for (const char *name : {"sb", "sb1.5", "sb2.0", "sbprov1", "sbprov2", "sb16", "sbmcv"}) {
        int n = sound_card_get_from_internal_name(name);
        ASSERT_GT(n, 0) << name;
        EXPECT_EQ(sound_card_available(n), 1) << name;
    }
    EXPECT_EQ(sound_card_available(sound_card_get_from_internal_name("sbawe32")), 0)
        << "no awe32.raw";
}

} // namespace

// An FM note on the OPL3 of the Pro 2 and the 16 after a driver's probe and set-up (mixer reset,
// timer check, OPL3 mode): channel 0 routed to both outputs sounds in the card's mix, and on the
// 16 the mixer's synth level scales it.
TEST_F(Sb, Opl3NoteInOpl3ModeReachesTheMix)
{
    for (const device_t *d : {&sb_pro_v2_device, &sb_16_device}) {
        make(d);
        // The second register bank has its own index and data ports, two above the first.
        auto opl = [](int bank, uint8_t reg, uint8_t val) {
            outb(bank ? 0x38A : 0x388, reg);
            outb(bank ? 0x38B : 0x389, val);
        };
        mixer(0x00, 0x00);
        for (auto [r, v] : {std::pair{4, 0x60}, {4, 0x80}, {2, 0xFF}, {4, 0x21}, {4, 0x60}, {4, 0x80}, {1, 0x20}, {0xBD, 0}})
            opl(0, uint8_t(r), uint8_t(v));
        // OPL3 mode is switched on before the channel is set up, because the output bits in C0h
        // count only in that mode.
        opl(1, 0x05, 0x01);
        opl(1, 0x04, 0x00);
        // The first operator is fully attenuated, so the second gives a plain sine. Both have the
        // sustain flag set, which keeps the note sounding for the second measurement. B0h comes
        // last because its bit 5 starts the note: F-number 244h in block 4, about 440 Hz.
        const uint8_t regs[][2] = {{0x20, 0x21}, {0x40, 0x3F}, {0x60, 0xF0}, {0x80, 0x07}, {0x23, 0x21}, {0x43, 0x00},
                                   {0x63, 0xF0}, {0x83, 0x07}, {0xC0, 0x30}, {0xA0, 0x44}, {0xB0, 0x32}};
        for (const auto &r : regs)
            opl(0, r[0], r[1]);
        auto peaks = [this]() {
            // 4,800 frames are 100 ms, some 44 cycles of the note, so the peak is sure to be in
            // there.
            std::vector<int32_t> mix(2 * 4800);
            sound_pos_global = 4800;
            sound_handlers[sound_handlers_num - 1].get_buffer(mix.data(), 4800,
                                                              sound_handlers[sound_handlers_num - 1].priv);
            sound_pos_global = 0;
            std::pair<int32_t, int32_t> p{0, 0};
            for (size_t i = 0; i + 1 < mix.size(); i += 2) {
                p.first = std::max(p.first, std::abs(mix[i]));
                p.second = std::max(p.second, std::abs(mix[i + 1]));
            }
            return p;
        };
        const auto [peak_l, peak_r] = peaks();
        EXPECT_GT(peak_l, 1000) << d->name;
        EXPECT_GT(peak_r, 1000) << d->name;
        if (sb->dsp.type >= 7) {
            // The synth level at zero, as a driver's mixer init leaves it: 62 dB down.
            mixer(0x34, 0x00), mixer(0x35, 0x00);
            const auto [low_l, low_r] = peaks();
            // A hundredth is 40 dB, well short of the full drop, so the check does not hang on the
            // exact level.
            EXPECT_LT(low_l, peak_l / 100) << d->name;
            EXPECT_LT(low_r, peak_r / 100) << d->name;
        }
        TearDown();
        SetUp();
    }
}
