// AudioPCI (ES1371): PCI configuration and the I/O window, codec and rate-converter register
// access, bus-master playback from a frame buffer in guest RAM, the sample-count interrupt,
// the UART byte, the status text and the legacy-port capture.
#include "sound/snd_audiopci.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

constexpr uint16_t IO = 0xE000;
constexpr int IRQ = 10;

class Es1371 : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.ram_kb = 4096;
        return o;
    }
    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        config_free(0);
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
        pci_init(1);
        for (int c = 1; c < 8; c++)
            pci_slot(c);
        pci_set_irq_routing(1, IRQ);
        nmi = 0;
        es = static_cast<es1371_t *>(device_add(&es1371_device));
        ASSERT_NE(es, nullptr);
        ASSERT_GE(es->card, 0);
        pci_set_card_routing(es->card, 1);
        t0 = tsc;
        polls_done = 0;
    }
    void TearDown() override
    {
        device_close_all();
        sound_pos_global = 0;
        nmi = 0;
        config_free(0);
    }

    uint8_t cfg_read(int reg)
    {
        outl(0xCF8, 0x80000000u | (uint32_t(es->card) << 11) | uint32_t(reg & 0xFC));
        return inb(uint16_t(0xCFC + (reg & 3)));
    }
    void cfg_write(int reg, uint8_t v)
    {
        outl(0xCF8, 0x80000000u | (uint32_t(es->card) << 11) | uint32_t(reg & 0xFC));
        outb(uint16_t(0xCFC + (reg & 3)), v);
    }
    void map_io()
    {
        cfg_write(0x10, 0x00);
        cfg_write(0x11, IO >> 8);
        cfg_write(0x04, 0x05);
    }
    void src_write(int addr, uint16_t v) { outl(IO + 0x10, (1u << 24) | (uint32_t(addr) << 25) | v); }
    void codec_write(int reg, uint16_t v) { outl(IO + 0x14, (uint32_t(reg) << 16) | v); }
    uint16_t codec_read(int reg)
    {
        outl(IO + 0x14, (1u << 23) | (uint32_t(reg) << 16));
        return uint16_t(inl(IO + 0x14));
    }
    // DAC2 at one source sample per output sample, unity volumes, full master volume.
    void dac2_setup(uint32_t addr, uint16_t frame_size, int format, uint16_t samp_ct)
    {
        src_write(0x75, 0x4000); // vf bits 15-20 = 10h: 48 kHz
        src_write(0x76, 0);
        src_write(0x77, 0);
        src_write(0x7E, 4096);
        src_write(0x7F, 4096);
        codec_write(0x02, 0x0000);
        outb(IO + 0x20, uint8_t(format << 2));
        outw(IO + 0x28, samp_ct);
        outb(IO + 0x0C, 0x0C);
        outl(IO + 0x38, addr);
        outl(IO + 0x3C, frame_size);
    }
    // Runs until half a period after the n-th next poll (the first is due at creation).
    void run_polls(int n)
    {
        polls_done += uint64_t(n);
        const uint64_t latch = es->dac[1].latch;
        const uint64_t target = t0 + (((polls_done - 1) * latch + latch / 2) >> 32);
        fixture_run_ticks(target - tsc);
    }
    bool line_up() const { return (pic2.irr & (1 << (IRQ - 8))) != 0; }

    es1371_t *es = nullptr;
    uint64_t t0 = 0, polls_done = 0;
};

TEST_F(Es1371, PciConfigurationSpace)
{
    struct Case {
        int reg;
        uint8_t value;
    };
    const Case ids[] = {{0x00, 0x74}, {0x01, 0x12}, {0x02, 0x71}, {0x03, 0x13}, {0x2C, 0x74},
                        {0x2D, 0x12}, {0x2E, 0x71}, {0x2F, 0x13}, {0x06, 0x10}, {0x08, 0x02},
                        {0x0A, 0x01}, {0x0B, 0x04}, {0x10, 0x01}, {0x34, 0xDC}, {0x3D, 0x01},
                        {0x3E, 0x0C}, {0x3F, 0x80}, {0xDC, 0x01}, {0xDE, 0x31}, {0xDF, 0x6C}};
    for (const Case &c : ids) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(cfg_read(c.reg), c.value);
        cfg_write(c.reg == 0x10 ? 0x00 : c.reg, 0xFF); // read-only bytes ignore writes
        if (c.reg != 0x10) {
            EXPECT_EQ(cfg_read(c.reg), c.value);
        }
    }
    cfg_write(0x10, 0xFF);
    EXPECT_EQ(cfg_read(0x10), 0xC1) << "only bits 6-7 of the low byte are writable";
    cfg_write(0x04, 0xFF);
    EXPECT_EQ(cfg_read(0x04), 0x05);
    cfg_write(0x05, 0xFF);
    EXPECT_EQ(cfg_read(0x05), 0x01);
    cfg_write(0xE0, 0xFF);
    cfg_write(0xE1, 0xFF);
    EXPECT_EQ(cfg_read(0xE0), 0x03);
    EXPECT_EQ(cfg_read(0xE1), 0x01);
    cfg_write(0x3C, 0x0A);
    EXPECT_EQ(cfg_read(0x3C), 0x0A);
    // Other functions read 0.
    outl(0xCF8, 0x80000000u | (uint32_t(es->card) << 11) | (1u << 8));
    EXPECT_EQ(inb(0xCFC), 0x00);
}

TEST_F(Es1371, IoWindowFollowsTheBarAndTheCommandBit)
{
    cfg_write(0x11, IO >> 8);
    outb(IO + 0x09, 0x55);
    EXPECT_EQ(es->uart_ctrl, 0) << "no ports before I/O space is enabled";
    cfg_write(0x04, 0x01);
    outb(IO + 0x09, 0x55);
    EXPECT_EQ(es->uart_ctrl, 0x55);
    EXPECT_EQ(inb(IO + 0x09), 0x00) << "the UART status reads 0";
    cfg_write(0x10, 0x40); // move to E040h
    outb(IO + 0x09, 0x11);
    EXPECT_EQ(es->uart_ctrl, 0x55) << "the old window is gone";
    outb(IO + 0x40 + 0x09, 0x22);
    EXPECT_EQ(es->uart_ctrl, 0x22);
    cfg_write(0x04, 0x00);
    outb(IO + 0x40 + 0x09, 0x33);
    EXPECT_EQ(es->uart_ctrl, 0x22);
}

TEST_F(Es1371, CodecRegistersThroughTheCodecPort)
{
    map_io();
    codec_write(0x02, 0x0000);
    EXPECT_EQ(es->master_l, 32767);
    EXPECT_EQ(es->master_r, 32767);
    codec_write(0x02, 0x0103);
    EXPECT_EQ(es->master_l, codec_attn[30]);
    EXPECT_EQ(es->master_r, codec_attn[28]);
    codec_write(0x02, 0x2020);
    EXPECT_EQ(es->master_l, 25);
    EXPECT_EQ(es->master_r, 25);
    codec_write(0x02, 0x8000);
    EXPECT_EQ(es->master_l, 0);
    EXPECT_EQ(es->master_r, 0);

    codec_write(0x18, 0x0808);
    EXPECT_EQ(codec_read(0x18), 0x0808);
    const uint32_t v = inl(IO + 0x14);
    EXPECT_EQ(v, 0x80000000u | (1u << 23) | (0x18u << 16) | 0x0808u)
        << "bit 31 and the address bits of the request";
    // A read request does not write.
    outl(IO + 0x14, (1u << 23) | (0x18u << 16) | 0x1234);
    EXPECT_EQ(es->codec_regs[0x18], 0x0808);

    // The codec's identity and ready bits, which drivers check before they use it; the vendor
    // registers at 40h-7Eh do not alias the mixer registers 00h-3Eh.
    EXPECT_EQ(codec_read(0x7C), 0x414B);
    EXPECT_EQ(codec_read(0x7E), 0x4D00);
    codec_write(0x26, 0x0000);
    EXPECT_EQ(codec_read(0x26) & 0x000F, 0x000F);
    codec_write(0x5C, 0x1234);
    EXPECT_EQ(codec_read(0x1C), 0x0000);
    EXPECT_EQ(codec_read(0x5C), 0x0000);
    codec_write(0x1C, 0x8A06);
    EXPECT_EQ(codec_read(0x1C), 0x8A06);

    codec_write(0x12, 0x0000);
    EXPECT_EQ(cd_vol_l.load(), 2 * 32767);
    EXPECT_EQ(cd_vol_r.load(), 2 * 32767);
    codec_write(0x12, 0x8000);
    EXPECT_EQ(cd_vol_l.load(), 0);
    EXPECT_EQ(cd_vol_r.load(), 0);
}

TEST_F(Es1371, SampleRateConverterRam)
{
    map_io();
    src_write(0x10, 0xBEEF);
    src_write(0x7F, 0x1234);
    outl(IO + 0x10, 0x10u << 25); // address only
    EXPECT_EQ(inl(IO + 0x10), (0x10u << 25) | 0xBEEF);
    outl(IO + 0x10, 0x7Fu << 25);
    EXPECT_EQ(inl(IO + 0x10) & 0xFFFF, 0x1234u);
    EXPECT_EQ(es->dac[1].vol_r, 0x1234);
    src_write(0x7C, 0xF000);
    EXPECT_EQ(es->dac[0].vol_l, -4096) << "volumes are signed";

    // Rate: 22050 Hz on DAC1 in 5.15 fixed point of 16ths.
    const uint32_t vf = uint32_t(22050.0 * 524288.0 / 48000.0);
    src_write(0x71, uint16_t(((vf >> 15) & 0x3F) << 10));
    src_write(0x73, uint16_t(vf & 0x7FFF));
    EXPECT_EQ(es->dac[0].vf, vf);
    src_write(0x75, 0x4000);
    EXPECT_EQ(es->dac[1].vf, 0x80000u);

    outb(IO + 0x20, 0x0D); // DAC1 8-bit stereo, DAC2 16-bit stereo
    es->int_ctrl = 0x60;
    char text[512] = "";
    es1371_add_status_info(text, sizeof(text), es);
    EXPECT_EQ(std::string(text), "DAC1 (MIDI) format : 8-bit stereo\n"
                                 "Playback frequency : 22049 Hz\n"
                                 "DAC2 (Wave) format : 16-bit stereo\n"
                                 "Playback frequency : 48000 Hz\n");
    es->int_ctrl = 0;
    text[0] = 0;
    es1371_add_status_info(text, 16, es);
    EXPECT_LT(std::strlen(text), 16u) << "the text stays within max_len";
    EXPECT_EQ(std::string("DAC1 (MIDI) stopped\n").rfind(text, 0), 0u);
    text[0] = 0;
    es1371_add_status_info(text, sizeof(text), es);
    EXPECT_EQ(std::string(text), "DAC1 (MIDI) stopped\nDAC2 (Wave) stopped\n");
}

TEST_F(Es1371, FetchConvertsEveryFormatFromGuestRam)
{
    map_io();
    const uint8_t bytes[16] = {0x00, 0x80, 0xFF, 0xC0, 0x34, 0x12, 0xCC, 0xED,
                               0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x10, 0x20};
    std::memcpy(ram + 0x40000, bytes, sizeof(bytes));
    struct Case {
        int format;
        std::vector<int16_t> l, r;
    };
    const Case cases[] = {
        {0, {-32768, 0, 32512, 16384}, {-32768, 0, 32512, 16384}},
        {1, {-32768, 32512, -19456, 19456}, {0, 16384, -28160, 27904}},
        {2, {int16_t(0x8000), int16_t(0xC0FF), 0x1234, int16_t(0xEDCC)},
         {int16_t(0x8000), int16_t(0xC0FF), 0x1234, int16_t(0xEDCC)}},
        {3, {int16_t(0x8000), 0x1234, 1, int16_t(0x8000)}, {int16_t(0xC0FF), int16_t(0xEDCC), 0x7FFF, 0x2010}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        outb(IO + 0x00, 0);
        dac2_setup(0x40000, 3, c.format, 0);
        outb(IO + 0x00, 0x20); // start DAC2: one fetch at once
        const es1371_dac_t &d = es->dac[1];
        ASSERT_GE(d.buffer_end, int(c.l.size()));
        for (size_t i = 0; i < c.l.size(); i++) {
            EXPECT_EQ(d.buffer_l[i], c.l[i]) << i;
            EXPECT_EQ(d.buffer_r[i], c.r[i]) << i;
        }
    }
    // 16-bit stereo with frame_size 3 reads 4 dwords, then loops back to the start.
    const es1371_dac_t &d = es->dac[1];
    EXPECT_EQ(d.buffer_end, 4);
    EXPECT_EQ(d.frame_count, 0);
    EXPECT_EQ(d.curr_addr, 0x40000u);
}

TEST_F(Es1371, PlaybackFromAFrameBufferWithTheSampleCountInterrupt)
{
    map_io();
    // 16 frames of constant stereo: left +16000, right -8000.
    for (int i = 0; i < 16; i++) {
        const int16_t lr[2] = {16000, -8000};
        std::memcpy(ram + 0x80000 + 4 * i, lr, 4);
    }
    dac2_setup(0x80000, 15, 3, 3);
    outb(IO + 0x21, 0x02); // DAC2 interrupt enable
    outb(IO + 0x00, 0x20);

    // Power-on count 0: the first filtered step interrupts at once.
    run_polls(1);
    EXPECT_EQ(es->int_status & 0x80000002u, 0x80000002u);
    EXPECT_TRUE(line_up());
    EXPECT_EQ(es->dac[1].curr_samp_ct, 3);
    // Acknowledge: disable and re-enable the DAC2 interrupt.
    outb(IO + 0x21, 0x00);
    EXPECT_EQ(es->int_status & 0x80000002u, 0u);
    pic2.irr = 0;
    pic_updatepending();
    outb(IO + 0x21, 0x02);
    // Then every samp_ct + 1 = 4 source samples (one per poll at 48 kHz).
    run_polls(3);
    EXPECT_EQ(es->int_status & 0x02, 0u);
    run_polls(1);
    EXPECT_EQ(es->int_status & 0x02, 0x02u);
    EXPECT_TRUE(line_up());

    // After the filter settles, the output is the constant scaled by the filter gain (0.65).
    run_polls(40);
    EXPECT_NEAR(es->dac[1].out_l, 0.65 * 16000, 0.03 * 16000);
    EXPECT_NEAR(es->dac[1].out_r, 0.65 * -8000, 0.03 * 8000);
    EXPECT_GE(es->dac[1].curr_addr, 0x80000u);
    EXPECT_LT(es->dac[1].curr_addr, 0x80000u + 64) << "the buffer loops within its frame size";

    // Mix: both DACs averaged, master volume applied, halved into the block.
    const int16_t ol = es->dac[1].out_l;
    timer_disable(&es->dac[1].timer);
    es->pos = 0;
    sound_pos_global = 8;
    std::vector<int32_t> mix(16, 0);
    es1371_get_buffer(mix.data(), 8, es);
    const int32_t expect_l = int32_t((int64_t(ol >> 1) * 32767) >> 15) / 2;
    EXPECT_NEAR(mix[14], expect_l, 1);
    EXPECT_LT(mix[15], 0);
    EXPECT_EQ(es->pos, 0);

    // A stopped DAC keeps its last output in the mix.
    outb(IO + 0x00, 0x00);
    es->pos = 0;
    std::vector<int32_t> mix2(16, 0);
    es1371_get_buffer(mix2.data(), 8, es);
    EXPECT_EQ(mix2[14], mix[14]);
}

TEST_F(Es1371, SourceSamplesConsumedFollowTheRate)
{
    map_io();
    std::memset(ram + 0x90000, 0, 256);
    struct Case {
        uint16_t hi, lo; // converter words of addresses 75h and 77h
        int per_96_polls;
    };
    const Case cases[] = {
        {0x4000, 0x0000, 96}, // 48 kHz
        {0x2000, 0x0000, 48}, // 24 kHz
        {0x0800, 0x0000, 12}, // 6 kHz
        {0x1000, 0x4000, 27}, // 13.5 kHz: vf = 24000h, a fraction of a half per poll
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hi);
        outb(IO + 0x00, 0x00);
        dac2_setup(0x90000, 63, 3, 0xFFFF);
        src_write(0x75, c.hi);
        src_write(0x76, 0);
        src_write(0x77, c.lo);
        es->dac[1].acc = 0;
        outb(IO + 0x00, 0x20);
        es->dac[1].curr_samp_ct = 1000;
        const int before = es->dac[1].curr_samp_ct;
        run_polls(96);
        EXPECT_NEAR(before - es->dac[1].curr_samp_ct, c.per_96_polls, 1);
    }
}

TEST_F(Es1371, PendingWithoutEnableDoesNotRaiseTheLine)
{
    map_io();
    std::memset(ram + 0x90000, 0, 64);
    dac2_setup(0x90000, 15, 3, 0);
    outb(IO + 0x00, 0x20);
    run_polls(2);
    EXPECT_EQ(es->int_status & 0x02, 0x02u);
    EXPECT_EQ(es->int_status & 0x80000000u, 0u);
    EXPECT_FALSE(line_up());
}

// Drivers write the control and serial interface registers whole, as dwords.
TEST_F(Es1371, ControlAndSerialRegistersTakeWordAndDwordWrites)
{
    map_io();
    dac2_setup(0x90000, 3, 0, 0);
    outl(IO + 0x20, 0x0000020C); // DAC2 16-bit stereo, its interrupt enabled
    EXPECT_EQ(es->si_ctrl & 0xFFFFu, 0x020Cu);
    outl(IO + 0x00, 0x00000020); // DAC2 on
    EXPECT_EQ(es->int_ctrl, 0x20u);
    EXPECT_GT(es->dac[1].buffer_end, 0) << "the DAC starts with a fetch";
    outw(IO + 0x00, 0x0000);
    EXPECT_EQ(es->int_ctrl, 0u);
    outw(IO + 0x20, 0x0008);
    EXPECT_EQ(es->si_ctrl & 0xFFFFu, 0x0008u);
    outl(IO + 0x18, 0); // the legacy register: capture bits cleared, nothing else
    EXPECT_EQ(es->legacy_ctrl >> 16, 0u);
}

TEST_F(Es1371, RejectedAccessWidths)
{
    map_io();
    dac2_setup(0x90000, 3, 3, 0);
    outb(IO + 0x04, 0xFF);
    EXPECT_EQ(es->int_status, 0u);
    EXPECT_EQ(inb(IO + 0x22), 0x80);
    EXPECT_EQ(inb(IO + 0x23), 0xFF);
    // Paged registers on a page without them.
    outb(IO + 0x0C, 0x0E);
    outl(IO + 0x38, 0x12345678);
    EXPECT_EQ(es->dac[1].frame_addr, 0x90000u);
    EXPECT_EQ(inw(IO + 0x3E), 0);
}

TEST_F(Es1371, ConverterWriteWithHighAccBitsStaysInTheRing)
{
    map_io();
    std::memset(ram + 0x90000, 0, 64);
    dac2_setup(0x90000, 15, 3, 0);
    src_write(0x75, 0x40FF); // acc bits 15-22 = FFh: above the 20-bit position
    outb(IO + 0x00, 0x20);
    run_polls(4);
    EXPECT_LE(es->dac[1].acc, 0xFFFFFu);
}

TEST_F(Es1371, LegacyCaptureOfTheInterruptController)
{
    map_io();
    outb(IO + 0x1A, 0x10); // capture the master interrupt controller
    outb(0x21, 0xFB);
    EXPECT_EQ(pic.imr, 0xFB) << "the write still reaches the controller";
    EXPECT_EQ(nmi, 1);
    EXPECT_EQ(es->legacy_ctrl & 0x7FDu, (1u << 3) | 4u | (4u << 8));
    EXPECT_EQ(inb(0x21), 0xFB) << "a captured read leaves the other device's value";
    EXPECT_EQ(es->legacy_ctrl & 0x7FDu, (1u << 3) | (4u << 8));
    outb(IO + 0x18, 0); // acknowledge
    EXPECT_EQ(nmi, 0);
    EXPECT_EQ(es->legacy_ctrl & 1u, 1u);
    outb(IO + 0x1A, 0x00); // capture off
    outb(0x21, 0x00);
    EXPECT_EQ(nmi, 0);
    EXPECT_EQ(pic.imr, 0x00);

    // Closing the card takes its captures and its window off the ports.
    outb(IO + 0x1A, 0x10);
    device_close_all();
    es = nullptr;
    outb(0x21, 0x00);
    EXPECT_EQ(nmi, 0);
    EXPECT_EQ(inb(IO + 0x09), 0xFF);
}

} // namespace
