// Gravis UltraSound: GF1 register file, DRAM access, voice playback and ramps, wave/ramp
// interrupts, AdLib-style timers, DRAM DMA, the IRQ/DMA latches, MIDI UART loopback, traps and
// the save-state hook.
#include "sound/snd_gus.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

class Gus : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        dma_init();
        dma_reset();
        sound_reset();
        timer_disable(&sound_poll_timer); // the tests move the block position themselves
        sound_pos_global = 0;
        nmi = 0;
        gus = static_cast<gus_card_t *>(gus_init(nullptr));
        ASSERT_NE(gus, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all();
        gus_close(gus);
        io_init();
        sound_pos_global = 0;
        nmi = 0;
    }

    void voice(int v) { outb(0x342, (uint8_t)v); }
    void reg8(uint8_t reg, uint8_t val) // through the high data port
    {
        outb(0x343, reg);
        outb(0x345, val);
    }
    void reg_lo(uint8_t reg, uint8_t val)
    {
        outb(0x343, reg);
        outb(0x344, val);
    }
    void reg16(uint8_t reg, uint16_t val)
    {
        outb(0x343, reg);
        outb(0x344, (uint8_t)val);
        outb(0x345, (uint8_t)(val >> 8));
    }
    uint8_t read_hi(uint8_t reg)
    {
        outb(0x343, reg);
        return inb(0x345);
    }
    uint8_t read_lo(uint8_t reg)
    {
        outb(0x343, reg);
        return inb(0x344);
    }
    // A 20-bit address with a 1/512 fraction into a high/low register pair.
    void address(uint8_t reg_high, uint32_t addr, uint32_t frac = 0)
    {
        uint32_t image = (addr << 9) | frac;
        outb(0x343, reg_high);
        outb(0x344, (uint8_t)(image >> 16));
        outb(0x345, (uint8_t)((image >> 24) & 0x1F));
        outb(0x343, reg_high + 1);
        outb(0x344, (uint8_t)image);
        outb(0x345, (uint8_t)(image >> 8));
    }
    void poke(uint32_t addr, uint8_t val)
    {
        reg16(0x43, (uint16_t)addr);
        reg8(0x44, (uint8_t)(addr >> 16));
        outb(0x347, val);
    }
    uint8_t peek(uint32_t addr)
    {
        reg16(0x43, (uint16_t)addr);
        reg8(0x44, (uint8_t)(addr >> 16));
        return inb(0x347);
    }
    // Voice v at full volume, playing from start to end (addresses), with control ctrl.
    void setup_voice(int v, uint32_t start, uint32_t end, uint16_t rate, uint8_t ctrl, uint8_t pan = 0)
    {
        voice(v);
        address(0x02, start);
        address(0x04, end);
        address(0x0A, start);
        reg16(0x01, rate);
        reg16(0x09, 0xFFF0);
        reg8(0x0C, pan);
        reg8(0x00, ctrl);
    }
    void latch_irq(uint8_t val)
    {
        outb(0x240, 0x40);
        outb(0x24B, val);
    }
    void latch_dma(uint8_t val)
    {
        outb(0x240, 0x00);
        outb(0x24B, val);
    }
    // One synthesiser tick outside the event timer.
    void tick() { gus_poll_wave(gus); }

    gus_card_t *gus = nullptr;
};

TEST_F(Gus, RegisterFileReadsBackPerVoice)
{
    voice(5);
    EXPECT_EQ(inb(0x342), 5);
    outb(0x342, 0x25); // five bits
    EXPECT_EQ(inb(0x342), 5);
    outb(0x343, 0x8A);
    EXPECT_EQ(inb(0x343), 0x8A);

    address(0x02, 0xABCDE, 0x1F0);
    address(0x0A, 0x12345, 0x005);
    reg16(0x09, 0xABC0);
    reg8(0x0C, 0x0B);
    reg8(0x0D, 0x28);
    reg8(0x00, 0x18);
    const uint32_t start = (0xABCDEu << 9) | 0x1F0, cur = (0x12345u << 9) | 0x005;
    EXPECT_EQ(read_lo(0x82), (uint8_t)(start >> 16));
    EXPECT_EQ(read_hi(0x82), (uint8_t)(start >> 24));
    EXPECT_EQ(read_lo(0x83), (uint8_t)start);
    EXPECT_EQ(read_hi(0x83), (uint8_t)(start >> 8));
    EXPECT_EQ(read_lo(0x8A), (uint8_t)(cur >> 16));
    EXPECT_EQ(read_hi(0x8A), (uint8_t)(cur >> 24));
    EXPECT_EQ(read_lo(0x8B), (uint8_t)cur);
    EXPECT_EQ(read_hi(0x8B), (uint8_t)(cur >> 8));
    EXPECT_EQ(read_hi(0x89), 0xAB);
    EXPECT_EQ(read_lo(0x89), 0xC0);
    EXPECT_EQ(read_hi(0x8C), 0x0B);
    EXPECT_EQ(gus->pan_left[5], 4);
    EXPECT_EQ(read_hi(0x8D), 0x28);
    EXPECT_EQ(read_hi(0x80), 0x18);
    EXPECT_EQ(read_hi(0x49), 0x00);
    EXPECT_EQ(read_hi(0x99), 0xFF) << "unknown registers read FFh";

    voice(6); // the other voices are untouched: stopped, as at start
    EXPECT_EQ(read_hi(0x80), 0x01);
    EXPECT_EQ(read_hi(0x8D), 0x01);
    EXPECT_EQ(read_hi(0x8C), 0x00);
}

// The probe a driver runs before it takes the card: register 4Ch written 0 (reset) and then 1,
// each read back, selected with or without the read bit; the DMA and sampling controls and the
// voice registers read at index + 80h.
TEST_F(Gus, GlobalRegistersReadBackAsDriversSelectThem)
{
    const struct {
        uint8_t write_reg, write_val, read_reg;
        bool high;
        uint8_t expect;
    } cases[] = {
        {0x4C, 0x00, 0x4C, true, 0x00}, {0x4C, 0x00, 0xCC, true, 0x00}, {0x4C, 0x01, 0x4C, true, 0x01},
        {0x4C, 0x01, 0xCC, true, 0x01}, {0x4C, 0x07, 0xCC, true, 0x07}, {0x4C, 0xFF, 0x4C, true, 0x07},
        {0x4C, 0x03, 0x4C, false, 0xFF}, // the reset register is the data-high port's only
        {0x45, 0x0C, 0xC5, true, 0x0C},  {0x49, 0x00, 0xC9, true, 0x00},
    };
    for (const auto &c : cases) {
        reg8(c.write_reg, c.write_val);
        EXPECT_EQ(c.high ? read_hi(c.read_reg) : read_lo(c.read_reg), c.expect)
            << std::hex << "write " << int(c.write_reg) << "=" << int(c.write_val) << ", read " << int(c.read_reg);
    }
    gus->dma_control = 0x21;
    gus->irq_flags = 0x80;
    EXPECT_EQ(read_hi(0xC1), 0x61) << "terminal count seen at C1h as at 41h";
    EXPECT_EQ(gus->irq_flags & 0x80, 0);
    EXPECT_EQ(read_hi(0xC1), 0x21);
}

TEST_F(Gus, VoiceRegistersReadBackAtTheReadIndex)
{
    voice(9);
    reg16(0x01, 0x1234);
    address(0x04, 0x54321, 0x0AA);
    reg8(0x07, 0x1F);
    reg8(0x08, 0xE0);
    reg8(0x0E, 0x1F);
    const uint32_t end = (0x54321u << 9) | 0x0AA;
    const struct {
        uint8_t reg;
        bool high;
        uint8_t expect;
    } cases[] = {
        {0x81, false, 0x34},
        {0x81, true, 0x12},
        {0x84, false, (uint8_t)(end >> 16)},
        {0x84, true, (uint8_t)(end >> 24)},
        {0x85, false, (uint8_t)end},
        {0x85, true, (uint8_t)(end >> 8)},
        {0x87, true, 0x1F},
        {0x88, true, 0xE0},
        {0x8E, true, 0xDF}, // 32 voices, the top bits read set
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.high ? read_hi(c.reg) : read_lo(c.reg), c.expect) << std::hex << int(c.reg) << (c.high ? " high" : " low");
    voice(10);
    EXPECT_EQ(read_hi(0x81), 0x00) << "another voice keeps its own";
}

TEST_F(Gus, RampRateAndRampLimits)
{
    const struct {
        bool high;
        uint8_t val;
        uint16_t rate;
    } cases[] = {{true, 0x3F, 0x3F << 10}, {false, 0x3F, 0x3F << 9}, {true, 0x41, (1 << 10) / 8},
                 {true, 0xC5, (5 << 10) / 512}, {false, 0x81, (1 << 9) / 64}};
    voice(2);
    for (const auto &c : cases) {
        if (c.high)
            reg8(0x06, c.val);
        else
            reg_lo(0x06, c.val);
        EXPECT_EQ(gus->ramp_rate[2], c.rate) << std::hex << (int)c.val;
    }
    reg8(0x07, 0x12);
    reg8(0x08, 0xE0);
    EXPECT_EQ(gus->ramp_start[2], 0x12 << 14);
    EXPECT_EQ(gus->ramp_end[2], 0xE0 << 14);
}

TEST_F(Gus, ActiveVoicesSetTheOutputRate)
{
    const struct {
        uint8_t val;
        int voices, rate;
    } cases[] = {{0x00, 14, 44100}, {0x0D, 14, 44100}, {0x0E, 15, 41160}, {0x1F, 32, 19293}, {0x3F, 32, 19293},
                 {0xDF, 32, 19293}};
    for (const auto &c : cases) {
        reg8(0x0E, c.val);
        EXPECT_EQ(gus->active_voices, c.voices) << std::hex << (int)c.val;
        EXPECT_EQ(gus->sample_period, (uint64_t)((double)TIMER_USEC * 1000000.0 / c.rate));
        char text[256] = "";
        gus_add_status_info(text, sizeof(text), gus);
        char want[128];
        snprintf(want, sizeof(want), "GUS max voices : %i\nGUS playback frequency : %iHz\n\n", c.voices, c.rate);
        EXPECT_STREQ(text, want);
    }
    char small[10] = "";
    gus_add_status_info(small, sizeof(small), gus);
    EXPECT_EQ(strlen(small), 9u) << "the text is cut at max_len";
}

TEST_F(Gus, DramPeekAndPokeThroughTheIoPorts)
{
    const uint32_t addrs[] = {0x00000, 0x00001, 0x12345, 0x80000, 0xFFFFF};
    for (uint32_t a : addrs)
        poke(a, (uint8_t)(a ^ 0x5A));
    for (uint32_t a : addrs) {
        EXPECT_EQ(peek(a), (uint8_t)(a ^ 0x5A)) << std::hex << a;
        EXPECT_EQ(gus->ram[a], (uint8_t)(a ^ 0x5A));
    }
    // 347h does not step the address; register 44h keeps four bits.
    reg16(0x43, 0x0010);
    reg8(0x44, 0xF1);
    EXPECT_EQ(gus->dram_addr, 0x10010);
    outb(0x347, 1);
    outb(0x347, 2);
    EXPECT_EQ(gus->ram[0x10010], 2);
    EXPECT_EQ(gus->ram[0x10011], 0);
}

// The fetch, scale and pan of one tick, against the sample memory.
TEST_F(Gus, VoiceFetchInterpolatesScalesAndPans)
{
    gus->ram[0x100] = 0x40;
    gus->ram[0x101] = 0x20;
    gus->ram[0x00003] = 0x50; // high bytes of the 16-bit samples at word 0x20001 and 0x20002
    gus->ram[0x00005] = 0x10;
    gus->ram[0x20001] = 0x7F; // what a plain byte fetch at 0x20001 would read
    const int full = (int)vol16bit[4095];
    ASSERT_EQ(full, 1);
    const struct {
        const char *what;
        uint32_t addr, frac;
        uint16_t rate;
        uint8_t ctrl, pan;
        uint16_t vol;
        int left, right;
    } cases[] = {
        {"8-bit, no interpolation above rate 3FFh", 0x100, 0x100, 0x400, 0x00, 0, 0xFFF0, 64 * 24 * 15 / 7, 0},
        {"8-bit, interpolated", 0x100, 0x100, 0x200, 0x00, 0, 0xFFF0,
         ((64 * 255 + 32 * 256) >> 9) * 24 * 15 / 7, 0},
        {"pan right", 0x100, 0, 0x400, 0x00, 15, 0xFFF0, 0, 64 * 24 * 15 / 7},
        {"pan centre-ish", 0x100, 0, 0x400, 0x00, 7, 0xFFF0, 64 * 24 * 8 / 7, 64 * 24 * 7 / 7},
        {"16-bit keeps bank bits and doubles the rest", 0x20001, 0, 0x400, 0x04, 0, 0xFFF0, 0x50 * 24 * 15 / 7, 0},
        {"quieter volume", 0x100, 0, 0x400, 0x00, 0, 0x8000,
         (int)(int16_t)(int)(64 * 24.0 * vol16bit[0x800]) * 15 / 7, 0},
    };
    reg8(0x4C, 0x03);
    for (const auto &c : cases) {
        voice(0);
        address(0x02, 0);
        address(0x04, 0xF0000);
        address(0x0A, c.addr, c.frac);
        reg16(0x01, c.rate);
        reg16(0x09, c.vol);
        reg8(0x0C, c.pan);
        reg8(0x00, c.ctrl);
        tick();
        EXPECT_EQ(gus->mix_left, c.left) << c.what;
        EXPECT_EQ(gus->mix_right, c.right) << c.what;
        reg8(0x00, 0x01);
    }
}

// Voice 0 plays a looping 16-byte square wave of +-100 at one sample per tick: the 48 kHz output
// holds +-(100 x 24 x 15 / 7) with a period of 16 GF1 samples at 44.1 kHz.
TEST_F(Gus, LoopingVoicePlaysItsPeriodAtTheGf1Rate)
{
    for (int i = 0; i < 16; i++)
        gus->ram[0x1000 + i] = (uint8_t)(i < 8 ? 100 : -100);
    setup_voice(0, 0x1000, 0x1010, 0x400, 0x08, 0);
    reg8(0x4C, 0x03);

    const int frames = 2400; // 50 ms
    const double ticks_per_frame = (double)TIMER_USEC / 4294967296.0 * 1e6 / 48000.0;
    uint64_t t0 = tsc;
    for (int f = 1; f <= frames; f++) {
        fixture_run_ticks((uint64_t)(t0 + f * ticks_per_frame) - tsc);
        sound_pos_global = f;
    }
    std::vector<int32_t> mix(2 * frames, 0);
    gus_get_buffer(mix.data(), frames, gus);
    EXPECT_EQ(gus->pos, 0);

    const int level = 100 * 24 * 15 / 7;
    int rising = 0;
    for (int f = 4; f < frames; f++) {
        EXPECT_TRUE(mix[2 * f] == level || mix[2 * f] == -level) << "frame " << f << ": " << mix[2 * f];
        EXPECT_EQ(mix[2 * f + 1], 0);
        if (mix[2 * f] > 0 && mix[2 * f - 2] < 0)
            rising++;
    }
    // 50 ms x 44,100 / 16 = 137.8 periods.
    EXPECT_GE(rising, 136);
    EXPECT_LE(rising, 138);
}

TEST_F(Gus, WithoutResetBitsTheCardIsSilentAndVoicesStand)
{
    gus->ram[0x1000] = 100;
    setup_voice(0, 0x1000, 0x1010, 0x400, 0x08, 0);
    const uint32_t before = gus->wave_pos[0];
    reg8(0x4C, 0x01);
    reg8(0x46, 0xFE);
    for (int i = 0; i < 50; i++)
        tick();
    EXPECT_EQ(gus->mix_left, 0);
    EXPECT_EQ(gus->wave_pos[0], before);
    fixture_run_usec(400);
    EXPECT_NE(gus->emu_flags & 0x40, 0) << "the timers still run";
}

TEST_F(Gus, VoiceBoundaries)
{
    // Addresses in 1/512 units: start 0x100 (address 0.5), end 0x1000, step 0x300.
    const struct {
        const char *what;
        uint8_t ctrl, ramp_ctrl;
        uint32_t pos;
        uint32_t want_pos;
        bool stopped, down;
    } cases[] = {
        {"forward, no loop: stops at its start", 0x00, 0x01, 0xF00, 0x100, true, false},
        {"forward loop wraps with the overshoot", 0x08, 0x01, 0xF00, 0x100 + 0x200, false, false},
        {"bidirectional reflects at the end", 0x18, 0x01, 0xF00, 0x1000 - 0x200, false, true},
        {"roll-over runs past the end", 0x00, 0x05, 0xF00, 0x1200, false, false},
        {"backward loop wraps to the end", 0x48, 0x01, 0x350, 0x1000 - 0xB0, false, true},
        {"backward bidirectional reflects at the start", 0x58, 0x01, 0x350, 0x100 + 0xB0, false, false},
        {"backward, no loop: stops at its end", 0x40, 0x01, 0x350, 0x1000, true, true},
    };
    reg8(0x4C, 0x03);
    for (const auto &c : cases) {
        gus->wave_start[3] = 0x100;
        gus->wave_end[3] = 0x1000;
        gus->wave_pos[3] = c.pos;
        gus->rate[3] = 0x600;
        gus->ramp_ctrl[3] = c.ramp_ctrl;
        voice(3);
        reg8(0x00, c.ctrl);
        tick();
        EXPECT_EQ(gus->wave_pos[3], c.want_pos) << c.what;
        EXPECT_EQ((gus->voice_ctrl[3] & 1) != 0, c.stopped) << c.what;
        EXPECT_EQ((gus->voice_ctrl[3] & 0x40) != 0, c.down) << c.what;
    }
}

TEST_F(Gus, VolumeRampStepsAndTurns)
{
    const struct {
        const char *what;
        uint8_t ctrl;
        int32_t volume;
        int32_t want;
        bool stopped, down;
    } cases[] = {
        {"up, no loop: clamps at the end", 0x00, (0xC0 << 14) - 100, 0xC0 << 14, true, false},
        {"up, loop: wraps to start + overshoot", 0x08, (0xC0 << 14) - 100, (0x40 << 14) + 0x400 - 100, false, false},
        {"up, bidirectional: reflects", 0x18, (0xC0 << 14) - 100, (0xC0 << 14) - 0x400 + 100, false, true},
        {"down, no loop: clamps at the start", 0x40, (0x40 << 14) + 100, 0x40 << 14, true, true},
        {"down, bidirectional: reflects", 0x58, (0x40 << 14) + 100, (0x40 << 14) + 0x400 - 100, false, false},
        {"up, in the middle: one step", 0x00, 0x80 << 14, (0x80 << 14) + 0x400, false, false},
    };
    reg8(0x4C, 0x03);
    voice(1);
    reg8(0x07, 0x40);
    reg8(0x08, 0xC0);
    reg8(0x06, 0x01); // 400h per tick
    for (const auto &c : cases) {
        gus->volume[1] = c.volume;
        reg8(0x0D, c.ctrl);
        tick(); // a stopped voice still ramps
        EXPECT_EQ(gus->volume[1], c.want) << c.what;
        EXPECT_EQ((gus->ramp_ctrl[1] & 1) != 0, c.stopped) << c.what;
        EXPECT_EQ((gus->ramp_ctrl[1] & 0x40) != 0, c.down) << c.what;
    }
}

// A looping ramp whose start lies above its end (a guest's choice) keeps its volume within the
// 12-bit range however long it runs, instead of growing by its overshoot every step.
TEST_F(Gus, LoopingRampWithStartAboveEndStaysInRange)
{
    reg8(0x4C, 0x03);
    voice(1);
    reg8(0x07, 0xF0);
    reg8(0x08, 0x10);
    reg8(0x06, 0x3F); // the largest step
    gus->volume[1] = 0x20 << 14;
    reg8(0x0D, 0x08); // up, looping
    for (int i = 0; i < 100000; i++) {
        tick();
        ASSERT_GE(gus->volume[1], 0) << "step " << i;
        ASSERT_LE(gus->volume[1], GUS_VOLUME_MAX) << "step " << i;
    }
}

// A voice fading in: the output grows tick by tick with the ramp, until the ramp ends.
TEST_F(Gus, RampRaisesThePlayingVoiceVolume)
{
    for (int i = 0; i < 16; i++)
        gus->ram[0x2000 + i] = 100;
    setup_voice(0, 0x2000, 0x2010, 0x400, 0x08, 0);
    reg16(0x09, 0x0000);
    reg8(0x07, 0x00);
    reg8(0x08, 0xFF);
    reg8(0x06, 0x3F); // 0xFC00 per tick: about 1/64 of the range
    reg8(0x0D, 0x00);
    reg8(0x4C, 0x03);
    int last = -1;
    for (int i = 0; i < 70; i++) {
        tick();
        EXPECT_GE(gus->mix_left, last) << "tick " << i;
        last = gus->mix_left;
    }
    EXPECT_EQ(gus->volume[0], 0xFF << 14);
    EXPECT_EQ(gus->ramp_ctrl[0] & 1, 1);
    EXPECT_EQ(last, (int)(int16_t)(int)(100 * 24.0 * vol16bit[0xFF0]) * 15 / 7);
}

TEST_F(Gus, WaveAndRampInterruptsReportInTheIrqSourceRegister)
{
    latch_irq(0x03); // GF1 on IRQ 3
    ASSERT_EQ(gus->gf1_irq, 3);
    reg8(0x4C, 0x03);
    gus->wave_start[4] = 0;
    gus->wave_end[4] = 0x1000;
    gus->wave_pos[4] = 0xF00;
    gus->rate[4] = 0x400;
    voice(4);
    reg8(0x00, 0x20); // forward, interrupt enable
    EXPECT_EQ(inb(0x246) & 0x60, 0);
    tick();
    EXPECT_EQ(gus->voice_ctrl[4] & 1, 1);
    EXPECT_EQ(inb(0x246) & 0x60, 0x20);
    EXPECT_TRUE(pic.irr & 0x08);
    EXPECT_EQ(read_hi(0x80) & 0x80, 0x80);
    EXPECT_EQ(read_lo(0x8F), 0x64);
    EXPECT_EQ(inb(0x246) & 0x60, 0) << "reading 8Fh clears the voice's interrupts";
    EXPECT_FALSE(pic.irr & 0x08);

    // Ramp interrupt alone, then both on one voice, then a lower voice first.
    voice(9);
    gus->volume[9] = 0x3FFF00;
    reg8(0x08, 0xFF);
    reg8(0x0D, 0x20);
    tick();
    EXPECT_EQ(inb(0x246) & 0x60, 0x40);
    EXPECT_EQ(read_hi(0x8D) & 0x80, 0x80);
    EXPECT_EQ(read_hi(0x8F), 0xA9);

    voice(7);
    reg8(0x00, 0xA0); // pending bit with enable sets the wave interrupt directly
    reg8(0x0D, 0xA0);
    EXPECT_EQ(inb(0x246) & 0x60, 0x20);
    voice(2);
    reg8(0x0D, 0xA0);
    EXPECT_EQ(read_lo(0x8F), 0xA2) << "the lowest voice is reported first";
    EXPECT_EQ(read_lo(0x8F), 0xE7) << "wave and ramp on one voice";
    EXPECT_EQ(gus->wave_irq[7] | gus->ramp_irq[7], 0);
    EXPECT_EQ(read_lo(0x8F), 0xE0);
    EXPECT_FALSE(pic.irr & 0x08);
}

TEST_F(Gus, AdlibTimersCountUpFromTheirReload)
{
    reg8(0x46, 0xF0); // 16 ticks of 80 us
    EXPECT_EQ(inb(0x388), 0x00);
    fixture_run_usec(1150);
    EXPECT_EQ(inb(0x388), 0x00);
    fixture_run_usec(100);
    EXPECT_EQ(inb(0x388), 0xC0) << "timer 1 flag and the summary bit";
    EXPECT_EQ(inb(0x248), 0xC0);
    EXPECT_EQ(inb(0x246) & 0x04, 0) << "no interrupt without the enable bit";

    outb(0x388, 4);
    outb(0x389, 0x80); // reset the flags only
    EXPECT_EQ(inb(0x388), 0x00);
    EXPECT_EQ(gus->emu_timer_ctrl, 0);
    outb(0x389, 0x40); // mask timer 1
    fixture_run_usec(1300);
    EXPECT_EQ(inb(0x388), 0x00);
    EXPECT_NE(gus->emu_flags & 0x40, 0);
    outb(0x389, 0x80);

    // Timer 2 in 320 us ticks.
    reg8(0x47, 0xFC);
    fixture_run_usec(5 * 320);
    EXPECT_EQ(inb(0x388) & 0xA0, 0xA0);
}

TEST_F(Gus, TimerInterruptThroughTheTimerControlRegister)
{
    latch_irq(0x02); // IRQ 5
    reg_lo(0x45, 0x04);
    reg8(0x46, 0xFF);
    fixture_run_usec(200);
    EXPECT_EQ(inb(0x246) & 0x04, 0x04);
    EXPECT_TRUE(pic.irr & 0x20);
    EXPECT_NE(gus->emu_flags & 0x04, 0);
    reg8(0x45, 0x00); // enable off clears the flag and the line
    EXPECT_EQ(inb(0x246) & 0x04, 0);
    EXPECT_FALSE(pic.irr & 0x20);
    EXPECT_EQ(read_hi(0x45), 0x00);
}

TEST_F(Gus, AdlibStartAndReloadThroughPort389)
{
    outb(0x388, 4);
    outb(0x389, 0x01);
    EXPECT_EQ(gus->timer1_running, 1);
    EXPECT_EQ(gus->timer2_running, 0);
    EXPECT_EQ(gus->timer2_count, 0xFF) << "a clear bit reloads";
    fixture_run_usec(60);
    EXPECT_EQ(gus->timer1_count, 1);
    outb(0x389, 0x00);
    EXPECT_EQ(gus->timer1_count, 0xFF);
    EXPECT_EQ(gus->timer1_running, 1) << "clearing the start bit does not stop the timer";

    // Another index is a trapped data byte.
    outb(0x388, 2);
    outb(0x389, 0x5A);
    EXPECT_EQ(gus->emu_data, 0x5A);
    EXPECT_EQ(inb(0x389), 0x5A);
    EXPECT_EQ(inb(0x246) & 0x10, 0x10);
    EXPECT_EQ(inb(0x249), 0x5A);
    EXPECT_EQ(gus->emu_flags & 1, 0);
    EXPECT_EQ(inb(0x246) & 0x10, 0);
}

TEST_F(Gus, TrapsRaiseTheIrqOrTheNmi)
{
    latch_irq(0x02); // IRQ 5
    reg8(0x45, 0x22); // trap 2X6/2XC and 389h data
    outb(0x388, 0x20);
    outb(0x389, 0x11);
    EXPECT_TRUE(pic.irr & 0x20);
    EXPECT_EQ(nmi, 0);
    picintc(0x20);

    latch_irq(0x82); // NMI instead
    outb(0x389, 0x12);
    EXPECT_EQ(nmi, 1);
    EXPECT_FALSE(pic.irr & 0x20);
    inb(0x249);
    EXPECT_EQ(nmi, 0) << "reading 249h clears the NMI latch";

    outb(0x24C, 0x9A);
    EXPECT_EQ(nmi, 1);
    EXPECT_EQ(inb(0x246) & 0x10, 0x10);
    reg8(0x45, 0x02); // bit 5 clear: 2X6/2XC flags and NMI cleared
    EXPECT_EQ(nmi, 0);
    EXPECT_EQ(gus->emu_flags & 0x18, 0);
    EXPECT_EQ(inb(0x24C), 0x9A);
    outb(0x24F, 0x20);
    EXPECT_EQ(inb(0x24C), 0x9A);
    EXPECT_EQ(inb(0x24C), 0x80) << "board select bit 5 keeps only bit 7 after a read";
}

TEST_F(Gus, IrqAndDmaLatches)
{
    const struct {
        uint8_t val;
        int gf1, uart;
        bool nmi;
    } irqs[] = {{0x41, 2, 2}, {0x08, -1, 2}, {0x02, 5, -1}, {0x3D, 11, 15}, {0x4A, 5, 5}, {0x48, 2, 2},
                {0x40, -1, -1}, {0x87, 15, -1, true}};
    for (const auto &c : irqs) {
        latch_irq(c.val);
        EXPECT_EQ(gus->gf1_irq, c.gf1) << std::hex << (int)c.val;
        EXPECT_EQ(gus->uart_irq, c.uart) << std::hex << (int)c.val;
        EXPECT_EQ(gus->emu_nmi != 0, c.nmi) << std::hex << (int)c.val;
    }
    const int dmas[8] = {-1, 1, 3, 5, 6, 7, -1, -1};
    for (int code = 0; code < 8; code++) {
        latch_dma((uint8_t)(code | 0xF8));
        EXPECT_EQ(gus->gf1_dma, dmas[code]) << code;
    }
    // Any other port between 2X0h and 2XBh cancels the latch write; one write per arming.
    outb(0x240, 0x40);
    outb(0x246, 0);
    outb(0x24B, 0x02);
    EXPECT_EQ(gus->gf1_irq, 15);
    outb(0x240, 0x40);
    outb(0x24B, 0x02);
    outb(0x24B, 0x05);
    EXPECT_EQ(gus->gf1_irq, 5);

    // Other board selections store the general-purpose registers.
    const struct {
        uint8_t sel, val;
    } gp[] = {{1, 0x11}, {2, 0x22}, {3, 0x33}, {4, 0x44}};
    for (const auto &c : gp) {
        outb(0x24F, c.sel);
        outb(0x24B, c.val);
    }
    for (const auto &c : gp) {
        outb(0x24F, c.sel);
        EXPECT_EQ(inb(0x24B), c.val);
    }
    outb(0x24F, 5);
    EXPECT_EQ(inb(0x24B), 0xFF);
    EXPECT_EQ(gus->gf1_irq, 5) << "no latch write with a board selection";
    EXPECT_EQ(inb(0x24F), 0);
    EXPECT_EQ(inb(0x240), 0);
}

class GusDma : public Gus {
protected:
    // Channel 1, len bytes at phys, mode 48h (read, to the device) or 44h (write, to memory).
    void program(uint32_t phys, int len, uint8_t mode)
    {
        outb(0x0C, 0);
        outb(0x02, (uint8_t)phys);
        outb(0x02, (uint8_t)(phys >> 8));
        outb(0x83, (uint8_t)(phys >> 16));
        outb(0x03, (uint8_t)(len - 1));
        outb(0x03, (uint8_t)((len - 1) >> 8));
        outb(0x0B, mode | 1);
        outb(0x0A, 1);
    }
    void dma_addr(uint32_t card) // a multiple of 16
    {
        reg_lo(0x42, (uint8_t)(card >> 4));
        reg8(0x42, (uint8_t)(card >> 12));
    }
};

TEST_F(GusDma, UploadToDramFlagsTerminalCount)
{
    const struct {
        uint8_t ctrl;
        uint8_t flip;
    } cases[] = {{0x01, 0x00}, {0x81, 0x80}};
    for (const auto &c : cases) {
        for (int i = 0; i < 8; i++)
            mem_writeb_phys(0x30000 + i, (uint8_t)(0x10 * i + 3));
        latch_dma(0x01);
        program(0x30000, 8, 0x48);
        dma_addr(0x4560);
        EXPECT_EQ(gus->dma_start, 0x4560);
        reg8(0x41, c.ctrl);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(gus->ram[0x4560 + i], (uint8_t)((0x10 * i + 3) ^ c.flip)) << i;
        EXPECT_EQ(gus->ram[0x4568], 0) << "the transfer ends at terminal count";
        EXPECT_EQ(gus->dma_start, 0x4568);
        EXPECT_EQ(gus->dma_tc_pending, 1);
        EXPECT_EQ(inb(0x246) & 0x80, 0) << "flagged on the next timer tick";
        fixture_run_usec(100);
        EXPECT_EQ(inb(0x246) & 0x80, 0x80);
        EXPECT_EQ(read_hi(0x41), (c.ctrl & 0xBF) | 0x40);
        EXPECT_EQ(inb(0x246) & 0x80, 0) << "reading 41h clears the flag";
        EXPECT_EQ(read_hi(0x41), c.ctrl & 0xBF);
    }
}

TEST_F(GusDma, DownloadToSystemMemoryAndTheDmaInterrupt)
{
    latch_irq(0x02); // IRQ 5
    latch_dma(0x01);
    for (int i = 0; i < 4; i++)
        gus->ram[0x8000 + i] = (uint8_t)(0xA0 + i);
    program(0x40000, 4, 0x44);
    dma_addr(0x8000);
    reg8(0x41, 0x23); // to system memory, interrupt enable
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mem_readb_phys(0x40000 + i), 0xA0 + i);
    EXPECT_FALSE(pic.irr & 0x20);
    fixture_run_usec(100);
    EXPECT_TRUE(pic.irr & 0x20);
    read_hi(0x41);
    fixture_run_usec(100);
    EXPECT_FALSE(pic.irr & 0x20);
}

// A driver's DMA handler acknowledges the end by reading 41h and starts the next transfer at
// once, before the card's next tick: the line has to fall at the read for the PIC to see the
// next end as a new request.
TEST_F(GusDma, EachTransferEndIsANewInterrupt)
{
    latch_irq(0x02); // IRQ 5
    latch_dma(0x01);
    for (int block = 0; block < 3; block++) {
        program(0x30000, 16, 0x48);
        dma_addr(0x1000 + 0x10 * block);
        reg8(0x41, 0xA1); // to the card, interrupt enable, signs flipped
        fixture_run_usec(100);
        ASSERT_TRUE(pic.irr & 0x20) << "block " << block;
        pic.irr &= ~0x20; // the interrupt is taken
        EXPECT_EQ(read_hi(0x41) & 0x40, 0x40) << "block " << block;
        EXPECT_EQ(pic_current[5], 0) << "the read lowers the line, block " << block;
    }
}

TEST_F(GusDma, SixteenBitUnitsUseTheDoubledAddress)
{
    mem_writeb_phys(0x30000, 0x12);
    latch_dma(0x01);
    program(0x30000, 1, 0x48);
    gus->dma_start = 0x20001;
    reg8(0x41, 0x85); // 16-bit data, flipped signs; an 8-bit channel gives one byte per unit
    EXPECT_EQ(gus->ram[0x00002], 0x12 ^ 0x80);
    EXPECT_EQ(gus->ram[0x00003], 0x80);
    EXPECT_EQ(gus->dma_start, 0x20002);
}

TEST_F(GusDma, NoChannelOrARefusedChannel)
{
    reg8(0x41, 0x01); // no DMA latch yet: nothing at all
    EXPECT_EQ(gus->dma_tc_pending, 0);
    EXPECT_EQ(gus->dma_control, 0);
    latch_dma(0x01); // channel 1 masked: ends at once, completion still flagged
    gus->dma_start = 0x100;
    reg8(0x41, 0x01);
    EXPECT_EQ(gus->dma_start, 0x100);
    EXPECT_EQ(gus->dma_tc_pending, 1);
    EXPECT_EQ(gus->dma_control, 0x01);
    reg8(0x41, 0x00); // bit 0 clear: ignored
    EXPECT_EQ(gus->dma_control, 0x01);
}

TEST_F(Gus, MidiUartLoopback)
{
    outb(0x340, 0x03); // master reset
    EXPECT_EQ(inb(0x340), 0x00);
    outb(0x340, 0x00);
    EXPECT_EQ(inb(0x340), 0x02) << "transmitter empty after reset";
    outb(0x341, 0x99);
    EXPECT_EQ(inb(0x340) & 0x01, 0) << "without loopback the byte goes nowhere";

    latch_irq(0x10); // UART on IRQ 5, GF1 none
    outb(0x240, 0x20); // loopback
    outb(0x340, 0x80); // receive interrupt enable
    outb(0x341, 0x5A);
    EXPECT_EQ(inb(0x340) & 0x01, 0x01);
    EXPECT_EQ(inb(0x246) & 0x02, 0) << "a data write changes no flag by itself";
    fixture_run_usec(100); // timer 1 recomputes the UART flags
    EXPECT_EQ(inb(0x246) & 0x02, 0x02);
    EXPECT_EQ(inb(0x340) & 0x80, 0x80);
    EXPECT_TRUE(pic.irr & 0x20);
    EXPECT_EQ(inb(0x341), 0x5A);
    EXPECT_EQ(inb(0x340) & 0x81, 0);
    EXPECT_EQ(inb(0x246) & 0x02, 0);
    EXPECT_FALSE(pic.irr & 0x20);

    outb(0x340, 0x20); // transmit interrupt enable
    EXPECT_EQ(inb(0x246) & 0x01, 0x01);
    EXPECT_TRUE(pic.irr & 0x20);
}

TEST_F(Gus, PortDecodeOfTheUnusedPorts)
{
    const uint16_t ff[] = {0x241, 0x245, 0x247, 0x24D, 0x346, 0x348, 0x34A, 0x34F, 0x746};
    for (uint16_t p : ff)
        EXPECT_EQ(inb(p), 0xFF) << std::hex << p;
    EXPECT_EQ(inb(0x349), 0x00);
    EXPECT_EQ(inb(0x250), 0xFF);
    outb(0x24A, 0x77);
    EXPECT_EQ(gus->emu_status_byte, 0x77);
    outb(0x248, 0x33);
    EXPECT_EQ(inb(0x24A), 0x33);
    outb(0x24E, 0x44);
    EXPECT_EQ(inb(0x24E), 0x44);
    reg_lo(0x45, 0x01); // AdLib status port answers the stored status byte
    EXPECT_EQ(inb(0x388), 0x77);
}

TEST_F(Gus, StateHookDescribesTheRecordAndMemory)
{
    ss_dev_t d{};
    gus_state(gus, &d);
    EXPECT_EQ(d.state, gus);
    EXPECT_EQ(d.size, sizeof(gus_card_t));
    EXPECT_EQ(d.extra[0], gus->ram);
    EXPECT_EQ(d.extra_len[0], (size_t)GUS_RAM_SIZE);
    ASSERT_NE(d.check, nullptr);
    ASSERT_NE(d.keep, nullptr);
    size_t kept = 0;
    for (const ss_keep_t *k = d.keep; k->length; k++)
        kept += k->length;
    EXPECT_EQ(kept, 3 * sizeof(timer_entry_t) + sizeof(uint8_t *));
    EXPECT_EQ(d.check(gus), 1);

    // Loaded fields that would index host memory are refused.
    const struct {
        void (*spoil)(gus_card_t *);
    } bad[] = {{[](gus_card_t *g) { g->voice_index = 32; }},
               {[](gus_card_t *g) { g->active_voices = 40; }},
               {[](gus_card_t *g) { g->pos = SOUNDBUFLEN + 1; }},
               {[](gus_card_t *g) { g->gf1_irq = 16; }},
               {[](gus_card_t *g) { g->gf1_dma = 9; }},
               {[](gus_card_t *g) { g->sample_period = 1; }}};
    for (const auto &b : bad) {
        gus_card_t copy;
        memcpy(&copy, gus, sizeof(copy));
        b.spoil(&copy);
        EXPECT_EQ(d.check(&copy), 0);
    }
}

} // namespace
