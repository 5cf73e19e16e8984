// AD1848-family codec and the Windows Sound System card: index and data registers with the
// MCE/TRD bits, mode 2 of the CS4231, the clock and format register's rates, playback start
// and stop, DMA samples with their attenuation held at 48 kHz in the card's mix, the sample
// counter's interrupt and its acknowledge, the CS4231's CD gains, and the WSS configuration
// port.
#include "sound/snd_ad1848.h"

#include <cstring>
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
#include "sound/snd_wss.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

std::vector<int32_t> captured;
void capture(int32_t *buffer, int len, void *)
{
    captured.insert(captured.end(), buffer, buffer + 2 * len);
}

class Codec : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        config_free(0);
        dma_init();
        dma16_init();
        dma_reset();
        sound_reset();
        timer_disable(&sound_poll_timer); // tests that want the 48 kHz poll start it
        sound_pos_global = 0;
        captured.clear();
        std::memset(&ad, 0, sizeof(ad));
    }
    void TearDown() override
    {
        device_close_all();
        timer_reset();
        sound_pos_global = 0;
        sound_buf_len = SOUND_BUF_LEN_DEFAULT;
        sound_update_buf_length();
        config_free(0);
    }

    // A bare codec on the card's usual ports 534h-537h.
    void make(int type, int irq = 7, int dma = 3)
    {
        ad1848_init(&ad, type);
        ad1848_setirq(&ad, irq);
        ad1848_setdma(&ad, dma);
        io_sethandler(0x534, 4, ad1848_read, nullptr, nullptr, ad1848_write, nullptr, nullptr, &ad);
    }
    static void reg(int index, uint8_t val)
    {
        outb(0x534, uint8_t(index));
        outb(0x535, val);
    }
    static uint8_t reg_rd(int index)
    {
        outb(0x534, uint8_t(index));
        return inb(0x535);
    }
    // An 8-bit channel reading guest RAM at addr in auto-init mode.
    static void dma8_setup(int ch, uint32_t addr, const std::vector<uint8_t> &data)
    {
        static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
        std::memcpy(ram + addr, data.data(), data.size());
        const int n = int(data.size()) - 1;
        outb(0x0A, uint8_t(4 | ch));
        outb(0x0C, 0);
        outb(0x0B, uint8_t(0x58 | ch));
        outb(uint16_t(ch * 2), uint8_t(addr));
        outb(uint16_t(ch * 2), uint8_t(addr >> 8));
        outb(uint16_t(ch * 2 + 1), uint8_t(n));
        outb(uint16_t(ch * 2 + 1), uint8_t(n >> 8));
        outb(page_port[ch], uint8_t(addr >> 16));
        outb(0x0A, uint8_t(ch));
    }
    // Runs `samples` sample periods of the codec by hand, returning the IRQ deliveries seen
    // (the sample numbers, from 1, after which an interrupt was pending at the PIC).
    std::vector<int> run_samples(int samples, bool acknowledge = false)
    {
        std::vector<int> irqs;
        for (int i = 1; i <= samples; i++) {
            ad1848_poll(&ad);
            if (fixture_ack_eoi() >= 0) {
                irqs.push_back(i);
                if (acknowledge)
                    outb(0x536, 0x00);
            }
        }
        return irqs;
    }

    ad1848_t ad;
};

TEST_F(Codec, ResetStateOfEachModel)
{
    struct Case {
        int type;
        uint8_t r12;
    } cases[] = {{AD1848_TYPE_DEFAULT, 0x0A}, {AD1848_TYPE_CS4248, 0x8A}, {AD1848_TYPE_CS4231, 0x8A}};
    for (const Case &c : cases) {
        std::memset(&ad, 0, sizeof(ad));
        make(c.type);
        EXPECT_EQ(inb(0x534), 0x40) << "MCE is set after reset";
        EXPECT_EQ(inb(0x536), 0xCC);
        EXPECT_EQ(inb(0x537), 0xFF);
        const uint8_t expect[16] = {0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                    0, 0x08, 0, 0, c.r12, 0, 0, 0};
        for (int r = 0; r < 16; r++)
            EXPECT_EQ(ad.regs[r], expect[r]) << "type " << c.type << " reg " << r;
        EXPECT_EQ(ad.regs[18], c.type == AD1848_TYPE_CS4231 ? 0x80 : 0x00);
        EXPECT_EQ(ad.regs[26], c.type == AD1848_TYPE_CS4231 ? 0x80 : 0x00);
        EXPECT_FALSE(ad.timer.enabled);
    }
    EXPECT_EQ(ad1848_vols_6bits[0], 65536);
    EXPECT_EQ(ad1848_vols_6bits[1], 46395);
    EXPECT_EQ(ad1848_vols_6bits[32], 1);
    EXPECT_EQ(ad1848_vols_6bits[33], 0);
    EXPECT_EQ(ad1848_vols_5bits_aux_gain[0], 1038675);
    EXPECT_EQ(ad1848_vols_5bits_aux_gain[8], 65536);
    EXPECT_EQ(ad1848_vols_5bits_aux_gain[31], 23);
}

TEST_F(Codec, IndexRegisterWithMceAndTrd)
{
    make(AD1848_TYPE_CS4231);
    struct Case {
        uint8_t write, read;
        int index;
    } cases[] = {{0x4C, 0x4C, 12}, {0x3F, 0x2F, 15}, {0x7F, 0x6F, 15}, {0x00, 0x00, 0}, {0x15, 0x05, 5}};
    for (const Case &c : cases) {
        outb(0x534, c.write);
        EXPECT_EQ(inb(0x534), c.read) << std::hex << int(c.write);
        EXPECT_EQ(ad.index, c.index);
    }
    // Data port reads and writes the selected register.
    reg(0, 0x5A);
    reg(3, 0x11);
    EXPECT_EQ(reg_rd(0), 0x5A);
    EXPECT_EQ(reg_rd(3), 0x11);

    // Mode 2 widens the index to five bits.
    reg(12, 0x40);
    EXPECT_EQ(reg_rd(12), 0xCA);
    outb(0x534, 0x3F);
    EXPECT_EQ(inb(0x534), 0x3F);
    EXPECT_EQ(ad.index, 31);
    outb(0x535, 0x77);
    EXPECT_EQ(ad.regs[31], 0x77);
    EXPECT_EQ(ad.regs[15], 0x00);
}

TEST_F(Codec, MiscRegisterKeepsTheIdentity)
{
    for (int type : {AD1848_TYPE_DEFAULT, AD1848_TYPE_CS4248}) {
        std::memset(&ad, 0, sizeof(ad));
        make(type);
        reg(12, 0x00);
        EXPECT_EQ(reg_rd(12), 0x8A);
        reg(12, 0xFF);
        EXPECT_EQ(reg_rd(12), 0xFA);
        reg(12, 0x40); // no mode 2 on these models
        outb(0x534, 0x3F);
        EXPECT_EQ(inb(0x534), 0x2F);
        EXPECT_EQ(ad.index, 15);
    }
}

TEST_F(Codec, ClockAndFormatRegisterSetsTheRate)
{
    make(AD1848_TYPE_DEFAULT);
    const int rates[2][8] = {{8000, 16000, 27428, 32000, 54857, 64000, 48000, 9600},
                             {5512, 11025, 18900, 22050, 37800, 44100, 33075, 6615}};
    for (int xtal = 0; xtal < 2; xtal++)
        for (int div = 0; div < 8; div++) {
            const uint8_t v = uint8_t(0x50 | (div << 1) | xtal);
            reg(8, v);
            EXPECT_EQ(ad.freq, rates[xtal][div]) << std::hex << int(v);
            EXPECT_EQ(ad.timer_latch,
                      uint64_t(double(TIMER_USEC) * 1000000.0 / double(rates[xtal][div])));
            EXPECT_EQ(reg_rd(8), v);
        }
}

TEST_F(Codec, InterfaceRegisterStartsAndStopsPlayback)
{
    make(AD1848_TYPE_DEFAULT);
    reg(8, 0x00); // 8 kHz
    reg(9, 0x41); // bit 6 set: not playing
    EXPECT_EQ(ad.enable, 0);
    EXPECT_FALSE(ad.timer.enabled);
    reg(9, 0x01);
    EXPECT_EQ(ad.enable, 1);
    EXPECT_TRUE(ad.timer.enabled);
    const uint64_t expiry = timer_get_ts(&ad.timer);
    EXPECT_EQ(expiry, (uint64_t(uint32_t(tsc)) << 32) + ad.timer_latch);
    reg(9, 0x01); // a repeated start does not re-arm
    EXPECT_EQ(timer_get_ts(&ad.timer), expiry);

    ad.out_l = 1234;
    ad.out_r = -1234;
    reg(9, 0x00);
    EXPECT_EQ(ad.enable, 0);
    EXPECT_FALSE(ad.timer.enabled);
    EXPECT_EQ(ad.out_l, 0);
    EXPECT_EQ(ad.out_r, 0);
    EXPECT_EQ(reg_rd(9), 0x00);

    // Without a rate the first period is one microsecond, later ones a millisecond.
    std::memset(&ad, 0, sizeof(ad));
    make(AD1848_TYPE_DEFAULT);
    reg(9, 0x01);
    EXPECT_EQ(timer_get_ts(&ad.timer), (uint64_t(uint32_t(tsc)) << 32) + TIMER_USEC);
    const uint64_t first = timer_get_ts(&ad.timer);
    fixture_run_usec(2);
    EXPECT_EQ(timer_get_ts(&ad.timer), first + TIMER_USEC * 1000);
    const uint64_t next = timer_get_ts(&ad.timer);
    fixture_run_usec(1000);
    EXPECT_EQ(timer_get_ts(&ad.timer), next + TIMER_USEC * 1000);
}

TEST_F(Codec, SamplesByFormatAndAttenuation)
{
    make(AD1848_TYPE_DEFAULT, 7, 1);
    struct Case {
        uint8_t fmt; // register 8 bits 4-6
        uint8_t r6, r7;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<int, int>> pairs;
    } cases[] = {
        // Muted after reset: silence whatever the data.
        {0x00, 0x80, 0x80, {0x00, 0xFF}, {{0, 0}, {0, 0}}},
        {0x00, 0x00, 0x00, {0x80, 0x00, 0xFF}, {{0, 0}, {-32768, -32768}, {32512, 32512}}},
        {0x10, 0x00, 0x00, {0x00, 0xFF, 0xC0, 0x40}, {{-32768, 32512}, {16384, -16384}}},
        {0x40, 0x00, 0x00, {0x34, 0x12, 0x00, 0x80}, {{0x1234, 0x1234}, {-32768, -32768}}},
        {0x50, 0x00, 0x00, {0x34, 0x12, 0xCC, 0xED}, {{0x1234, -0x1234}}},
        // Left attenuated by 1.5 dB, right muted.
        {0x50, 0x01, 0x80, {0x00, 0x40, 0x00, 0x40}, {{(0x4000 * 46395) >> 16, 0}}},
        {0x50, 0x3F, 0x21, {0x00, 0x40, 0x00, 0x40}, {{0, 0}}},
    };
    for (const Case &c : cases) {
        dma8_setup(1, 0x9000, c.bytes);
        reg(8, c.fmt);
        reg(6, c.r6);
        reg(7, c.r7);
        for (size_t i = 0; i < c.pairs.size(); i++) {
            ad1848_poll(&ad);
            EXPECT_EQ(ad.out_l, c.pairs[i].first) << std::hex << int(c.fmt) << " #" << i;
            EXPECT_EQ(ad.out_r, c.pairs[i].second) << std::hex << int(c.fmt) << " #" << i;
        }
    }
    // Formats without a fetch hold (and scale again) the last pair.
    dma8_setup(1, 0x9000, {0x00, 0x40});
    reg(8, 0x40);
    reg(6, 0x01);
    reg(7, 0x00);
    ad1848_poll(&ad);
    reg(8, 0x20);
    ad1848_poll(&ad);
    EXPECT_EQ(ad.out_l, (((0x4000 * 46395) >> 16) * 46395) >> 16);
    EXPECT_EQ(ad.out_r, 0x4000);
}

TEST_F(Codec, SampleCounterInterruptAndAcknowledge)
{
    make(AD1848_TYPE_DEFAULT, 7, 1);
    reg(10, 0x02); // interrupt line on
    reg(15, 0x00);
    reg(14, 0x03); // base count 300h: every 769 samples
    EXPECT_EQ(ad.count, 0x300);
    std::vector<int> seen;
    for (int i = 1; i <= 3 * 769 + 1; i++) {
        ad1848_poll(&ad);
        if (fixture_ack_eoi() >= 0) {
            seen.push_back(i);
            EXPECT_EQ(inb(0x536) & 1, 1);
            outb(0x536, 0x00); // acknowledge
            EXPECT_EQ(inb(0x536) & 1, 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{770, 770 + 769, 770 + 2 * 769}));

    // Unacknowledged: the later underflows raise nothing.
    EXPECT_EQ(run_samples(769), std::vector<int>{769});
    EXPECT_EQ(run_samples(3 * 769), std::vector<int>{});
    outb(0x536, 0xFF);
    EXPECT_EQ(run_samples(769), std::vector<int>{769});

    // With the line off the status bit is still set, but no IRQ.
    outb(0x536, 0x00);
    reg(10, 0x00);
    EXPECT_EQ(run_samples(769), std::vector<int>{});
    EXPECT_EQ(inb(0x536) & 1, 1);

    // Register 15 alone is used only at the next reload.
    outb(0x536, 0x00);
    reg(10, 0x02);
    reg(15, 0x01);
    reg(14, 0x00); // count = 1 now, base 1
    EXPECT_EQ(run_samples(8, true), (std::vector<int>{3, 5, 7}));
}

TEST_F(Codec, Cs4231DrivesTheCdGains)
{
    make(AD1848_TYPE_CS4231);
    reg(12, 0x40); // mode 2 reaches registers 16-31
    sound_set_cd_volume(1000, 2000);
    outb(0x534, 18); // index writes leave the gains alone
    EXPECT_EQ(cd_vol_l.load(), 1000);
    EXPECT_EQ(cd_vol_r.load(), 2000);
    reg(18, 0x08);
    reg(19, 0x88);
    EXPECT_EQ(cd_vol_l.load(), 65535);
    EXPECT_EQ(cd_vol_r.load(), 0);
    reg(19, 0x1F);
    EXPECT_EQ(cd_vol_r.load(), 23);
    reg(18, 0x10);
    EXPECT_EQ(cd_vol_l.load(), ad1848_vols_5bits_aux_gain[16]);

    // Other models do not touch them.
    std::memset(&ad, 0, sizeof(ad));
    make(AD1848_TYPE_CS4248);
    sound_set_cd_volume(1000, 2000);
    reg(2, 0x00);
    EXPECT_EQ(cd_vol_l.load(), 1000);
}

class Wss : public Codec {
protected:
    wss_t *make_wss()
    {
        wss = static_cast<wss_t *>(device_add(&wss_device));
        return wss;
    }
    wss_t *wss = nullptr;
};

TEST_F(Wss, ConfigurationPortSelectsIrqAndDma)
{
    ASSERT_NE(make_wss(), nullptr);
    EXPECT_EQ(wss->ad1848.irq, 7);
    EXPECT_EQ(wss->ad1848.dma, 3);
    EXPECT_EQ(wss->ad1848.type, AD1848_TYPE_DEFAULT);
    for (uint16_t port = 0x530; port < 0x534; port++)
        EXPECT_EQ(inb(port), 0x04) << "version";
    outb(0x530, 0xFF);
    for (uint16_t port = 0x530; port < 0x534; port++)
        EXPECT_EQ(inb(port), 0x44);
    outb(0x533, 0x00);
    EXPECT_EQ(inb(0x531), 0x04);

    const int irqs[8] = {5, 7, 9, 10, 11, 12, 14, 15};
    const int dmas[4] = {0, 0, 1, 3};
    for (int i = 0; i < 8; i++)
        for (int d = 0; d < 4; d++) {
            outb(0x530, uint8_t((i << 3) | d));
            EXPECT_EQ(wss->ad1848.irq, irqs[i]);
            EXPECT_EQ(wss->ad1848.dma, dmas[d]);
        }
    EXPECT_EQ(port_inb[0x534][0], ad1848_read);
    EXPECT_EQ(port_priv[0x537][0], &wss->ad1848);
    EXPECT_EQ(port_inb[0x388][0], opl3_read);
}

TEST_F(Wss, DmaPlaybackIsHeldAt48kHz)
{
    ASSERT_NE(make_wss(), nullptr);
    sound_add_handler(capture, nullptr);
    sound_buf_len = 20;
    sound_update_buf_length();

    std::vector<uint8_t> ramp;
    for (int i = 0; i < 16; i++)
        ramp.push_back(uint8_t(0x08 + i * 0x0F));
    outb(0x530, 0x0A); // IRQ 7, DMA 1
    dma8_setup(1, 0x8000, ramp);
    reg(6, 0x00);
    reg(7, 0x00);
    reg(8, 0x00); // 8 kHz, 8-bit unsigned mono
    timer_set_delay_enable(&sound_poll_timer, sound_poll_latch);
    reg(9, 0x01);
    fixture_run_usec(40000);
    ASSERT_GE(captured.size(), 2u * 1800);

    std::vector<std::pair<int32_t, int>> runs;
    for (size_t f = 0; f < captured.size() / 2; f++) {
        EXPECT_EQ(captured[2 * f], captured[2 * f + 1]);
        if (runs.empty() || runs.back().first != captured[2 * f])
            runs.push_back({captured[2 * f], 0});
        runs.back().second++;
    }
    ASSERT_GT(runs.size(), 100u);
    // runs[0] is the silence before the first sample; the last run may be cut off.
    for (size_t r = 1; r + 1 < runs.size(); r++) {
        const int sample = int16_t(uint16_t(ramp[(r - 1) % 16] << 8) ^ 0x8000);
        EXPECT_EQ(runs[r].first, sample / 2) << r;
        EXPECT_EQ(runs[r].second, 6) << r; // 48,000 / 8,000
    }

    // Stopping silences the output from that frame on.
    captured.clear();
    reg(9, 0x00);
    fixture_run_usec(25000);
    ASSERT_GE(captured.size(), 2u * 960);
    for (size_t i = captured.size() - 2 * 960; i < captured.size(); i++)
        ASSERT_EQ(captured[i], 0);
}

TEST_F(Wss, BlockInterruptsOnTheSelectedLine)
{
    ASSERT_NE(make_wss(), nullptr);
    outb(0x530, 0x19); // IRQ 10, DMA 0
    dma8_setup(0, 0x8000, std::vector<uint8_t>(64, 0x80));
    reg(10, 0x02);
    reg(15, 47);
    reg(14, 0); // 48 samples per block
    reg(8, 0x0C); // 48 kHz: one block per millisecond
    reg(9, 0x01);
    std::vector<uint64_t> at; // microseconds of each interrupt
    for (uint64_t us = 0; us < 10000; us += 50) {
        fixture_run_usec(50);
        const int vector = fixture_ack_eoi();
        if (vector >= 0) {
            EXPECT_EQ(vector, 0x72); // IRQ 10 on the second controller
            at.push_back(us);
            outb(0x536, 0x00);
        }
    }
    ASSERT_GE(at.size(), 9u);
    ASSERT_LE(at.size(), 10u);
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_NEAR(double(at[i] - at[i - 1]), 1000.0, 50.0) << i;
}

TEST_F(Wss, ClosingTakesTheCardOffTheBus)
{
    ASSERT_NE(make_wss(), nullptr);
    device_close_all();
    for (uint16_t port : {0x388, 0x38B, 0x530, 0x533, 0x534, 0x537})
        EXPECT_EQ(port_inb[port][0], nullptr) << std::hex << port;
}

} // namespace
