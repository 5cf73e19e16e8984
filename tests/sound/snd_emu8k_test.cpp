// EMU8000: register access through the three port groups, the detection reads, sound memory
// through the stream address registers, voice playback (pitch, loop, volume ramp, envelopes),
// the sample counter, and the reverb and chorus taps after the effect program is written.
#include "sound/snd_emu8k.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/log.h"
#include "core/paths.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t BASE = 0x620;
constexpr uint16_t P0 = BASE, P0H = BASE + 2, P1 = BASE + 0x400, P2 = BASE + 0x402, P3 = BASE + 0x800,
                   INDEX = BASE + 0x802;

// A recognisable ROM: word k holds k ^ 5A5Ah.
std::vector<uint8_t> rom_image(size_t bytes, bool header = false)
{
    std::vector<uint8_t> img(bytes);
    for (size_t k = 0; k + 1 < bytes; k += 2) {
        const uint16_t w = uint16_t((k / 2) ^ 0x5A5A);
        img[k] = uint8_t(w);
        img[k + 1] = uint8_t(w >> 8);
    }
    if (header && bytes >= 10) {
        img[6] = 0x4D;
        img[7] = 0x31;
        img[8] = 0x4D;
        img[9] = 0x47;
    }
    return img;
}

class Emu8k : public MachineTest {
protected:
    fs::path root;
    emu8k_t *e = nullptr;

    void SetUp() override
    {
        MachineTest::SetUp();
        char tmpl[] = "/tmp/tavo_emu8k_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        set_roms_paths(root.string().c_str());
        sound_pos_global = 0;
        dmareadbit = dmawritebit = 0;
        e = static_cast<emu8k_t *>(calloc(1, sizeof(emu8k_t)));
        ASSERT_NE(e, nullptr);
    }
    void TearDown() override
    {
        if (e) {
            emu8k_close(e);
            free(e);
        }
        sound_pos_global = 0;
        set_roms_paths("");
        fatal_clear();
        fs::remove_all(root);
    }

    void put_rom(const std::vector<uint8_t> &img)
    {
        FILE *f = fopen((root / "awe32.raw").string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(img.data(), 1, img.size(), f);
        fclose(f);
    }
    void start(int ram_kb = 512, const std::vector<uint8_t> &img = rom_image(0x100000))
    {
        put_rom(img);
        emu8k_init(e, BASE, ram_kb);
        ASSERT_NE(e->rom, nullptr);
    }

    // Closes the chip, takes its ports off the bus and zeroes the record for another start.
    void reset_chip()
    {
        emu8k_close(e);
        for (uint16_t b : {BASE, uint16_t(BASE + 0x400), uint16_t(BASE + 0x800)})
            io_removehandler(b, 4, emu8k_inb, emu8k_inw, nullptr, emu8k_outb, emu8k_outw, nullptr, e);
        memset(e, 0, sizeof(*e));
        sound_pos_global = 0;
    }

    static void wr(uint16_t port, int reg, int voice, uint16_t val)
    {
        outw(INDEX, uint16_t((reg << 5) | voice));
        outw(port, val);
    }
    static uint16_t rd(uint16_t port, int reg, int voice)
    {
        outw(INDEX, uint16_t((reg << 5) | voice));
        return inw(port);
    }
    // 32-bit P0 register, high word first.
    static void wr32(int reg, int voice, uint32_t val)
    {
        wr(P0H, reg, voice, uint16_t(val >> 16));
        wr(P0, reg, voice, uint16_t(val));
    }
    static void set_stream(int voice, uint32_t addr)
    {
        wr(P1, 1, voice, uint16_t(addr));
        wr(P2, 1, voice, uint16_t(addr >> 16));
    }
    static void upload(uint32_t addr, const std::vector<int16_t> &words)
    {
        set_stream(22, addr);
        for (int16_t w : words)
            wr(P1, 1, 26, uint16_t(w));
    }
    // Reads n words from addr through the left read stream (the first read is stale).
    static std::vector<uint16_t> download(uint32_t addr, int n)
    {
        set_stream(20, addr);
        rd(P1, 1, 26);
        std::vector<uint16_t> out;
        for (int i = 0; i < n; i++)
            out.push_back(rd(P1, 1, 26));
        return out;
    }
    // Renders the chip up to `samples` 44.1 kHz samples into the current block.
    void render_to(int samples)
    {
        sound_pos_global = int((int64_t(samples) * 48000 + 44099) / 44100);
        emu8k_update(e);
        ASSERT_EQ(e->pos, samples);
    }
    int32_t L(int j) const { return e->buffer[j * 2]; }
    int32_t R(int j) const { return e->buffer[j * 2 + 1]; }

    // Voice 0 plays words [start, loop_end) in a loop with the envelope engine off, pan byte
    // 80h, volume target FFFFh, the filter open, at the given pitch register value.
    void play_voice0(uint32_t start_addr, uint32_t loop_start, uint32_t loop_end, uint16_t pitch)
    {
        wr(P1, 5, 0, 0x0080);                     // envelope engine off
        wr(P1, 1, 31, 0x0004);                    // chip output on
        wr(P3, 0, 0, pitch);                      // pitch target
        wr32(0, 0, uint32_t(e->voice[0].pitch_target) << 16);
        wr32(6, 0, 0x80000000u | loop_start);
        wr32(7, 0, loop_end);
        wr(P2, 0, 0, uint16_t(start_addr >> 16)); // Q 0, not muted
        wr(P1, 0, 0, uint16_t(start_addr));
        wr32(2, 0, 0x0000FFFF);                   // cutoff open, volume 0 (it ramps)
        wr32(3, 0, 0xFFFFFFFF);                   // volume and cutoff targets
    }
};

// ---------------------------------------------------------------------------------------------
// Ports and registers

TEST_F(Emu8k, DetectionReadsAndIdentity)
{
    start();
    // Configuration words after power-up, as a driver probes them.
    EXPECT_EQ(rd(P1, 1, 29), 0x0058);
    EXPECT_EQ(rd(P1, 1, 30), 0x0003);
    EXPECT_EQ(rd(P1, 1, 31), 0x0000);
    wr(P1, 1, 31, 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010);
    EXPECT_EQ(rd(P1, 1, 29), 0x0059);
    EXPECT_EQ(rd(P1, 1, 30), 0x00F3);

    EXPECT_EQ(rd(P3, 6, 5), 0xFFFF);
    EXPECT_EQ(rd(P3, 7, 0), 0x001C);
    wr(P3, 7, 0, 0x0001);
    EXPECT_EQ(rd(P3, 7, 3), 0x001C);
    wr(P3, 7, 0, 0x0002);
    EXPECT_EQ(rd(P3, 7, 3), 0xFF1E);

    // The index port: bit 15, a counter one apart per read, the selected register and voice.
    outw(INDEX, (5 << 5) | 17);
    const uint16_t a = inw(INDEX), b = inw(INDEX);
    EXPECT_EQ(a & 0x8000, 0x8000);
    EXPECT_EQ(a & 0xFF, (5 << 5) | 17);
    EXPECT_EQ(b & 0xFF, (5 << 5) | 17);
    EXPECT_EQ((b >> 8) & 0x1F, (((a >> 8) & 0x1F) + 1) & 0x1F);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(inw(INDEX) & 0xE000, 0x8000);

    // Unknown combinations read FFFFh and writes leave the chip alone.
    EXPECT_EQ(rd(P2, 1, 29), 0xFFFF);
    EXPECT_EQ(rd(P1, 1, 27), 0xFFFF);
    wr(P2, 1, 30, 0x1234);
    EXPECT_EQ(rd(P1, 1, 31), 0x0000);
}

TEST_F(Emu8k, RegisterReadBack)
{
    start();
    struct Case {
        uint16_t port;
        int reg, voice;
        uint16_t val;
    };
    const Case cases[] = {
        {P0, 0, 3, 0x1234},  {P0H, 0, 3, 0x4567}, {P0, 1, 4, 0xA55A},  {P0H, 1, 4, 0x2000},
        {P0, 2, 5, 0x00FF},  {P0H, 2, 5, 0x0010}, {P0, 3, 6, 0xBEEF},  {P0H, 3, 6, 0x8001},
        {P0, 4, 7, 0x1111},  {P0H, 4, 7, 0x2222}, {P0, 5, 8, 0x3333},  {P0H, 5, 8, 0x4444},
        {P0, 6, 9, 0x5678},  {P0H, 6, 9, 0x40AB}, {P0, 7, 10, 0x9ABC}, {P0H, 7, 10, 0x10CD},
        {P1, 0, 11, 0x2468}, {P2, 0, 11, 0x0421}, {P1, 4, 12, 0x8123}, {P1, 6, 12, 0x7FFF},
        {P2, 4, 13, 0x8F7F}, {P2, 5, 13, 0x1000}, {P2, 6, 13, 0x807F}, {P2, 7, 13, 0x8000},
        {P1, 7, 14, 0x0F0F}, {P3, 0, 15, 0xE000}, {P3, 1, 15, 0x80FF}, {P3, 2, 15, 0x7F81},
        {P3, 3, 16, 0x1020}, {P3, 4, 16, 0x3040}, {P3, 5, 16, 0x5060}, {P1, 1, 13, 0xABCD},
        {P2, 1, 13, 0xDCBA}, {P1, 1, 14, 0x1357}, {P2, 1, 14, 0x7531}, {P1, 1, 9, 0x0100},
        {P1, 1, 10, 0x0200}, {P1, 2, 17, 0x0123}, {P2, 2, 18, 0x0456}, {P1, 3, 19, 0x0789},
        {P2, 3, 20, 0x0ABC},
    };
    for (const Case &c : cases)
        wr(c.port, c.reg, c.voice, c.val);
    for (const Case &c : cases)
        EXPECT_EQ(rd(c.port, c.reg, c.voice), c.val)
            << "port " << std::hex << c.port << " reg " << c.reg << " voice " << std::dec << c.voice;

    // The halves of a 32-bit register are independent; P0 reg 6 gives loop start and pan.
    EXPECT_EQ(e->voice[9].loop_start, 0xAB5678u);
    EXPECT_EQ(e->voice[9].pan_left, 0x40);
    EXPECT_EQ(e->voice[9].pan_right, 0xBF);
    EXPECT_EQ(e->voice[10].loop_end, uint64_t(0xCD9ABC) << 32);
    EXPECT_EQ(e->voice[11].position >> 32, 0x212468u);
    EXPECT_EQ(e->voice[11].filter_q, 0);
    EXPECT_EQ(e->hwcf6, 0xDCBAABCDu);
    EXPECT_EQ(e->hwcf7, 0x75311357u);

    // Byte writes replace the whole word: an odd port writes the value into the high byte.
    wr(P0, 4, 1, 0xFFFF);
    outw(INDEX, (4 << 5) | 1);
    outb(P0 + 1, 0x12);
    EXPECT_EQ(inw(P0), 0x1200);
    EXPECT_EQ(inb(P0 + 1), 0x12);
    outb(P0, 0x34);
    EXPECT_EQ(inw(P0), 0x0034);
    EXPECT_EQ(inb(P0), 0x34);
}

TEST_F(Emu8k, InitialCutoffAndAttenuation)
{
    start();
    // An idle, unprogrammed voice ignores a zero word (a stored one would set the volume
    // target to full); a voice whose envelope word was never written takes it.
    wr(P1, 5, 2, 0x0080);
    wr(P3, 1, 2, 0x0000);
    EXPECT_EQ(rd(P0H, 3, 2), 0);
    EXPECT_EQ(rd(P0, 3, 2), 0);
    wr(P3, 1, 4, 0x0000);
    EXPECT_EQ(rd(P0H, 3, 4), 65535);

    // Otherwise: attenuation byte to the volume target, cutoff byte to the cutoff target.
    wr(P3, 1, 3, 0xFF00);
    EXPECT_EQ(rd(P3, 1, 3), 0xFF00);
    EXPECT_EQ(rd(P0H, 3, 3), 65535);
    EXPECT_EQ(rd(P0, 3, 3), 0xFFFF);
    wr(P3, 1, 3, 0x8010); // 16 x 0.375 dB = 6 dB
    EXPECT_EQ(e->voice[3].init_atten, 16 * 0x200000 / 255);
    EXPECT_NEAR(rd(P0H, 3, 3), 65535 / 2.0, 65535 * 0.01);
    EXPECT_EQ(rd(P0, 3, 3), (0x80 * 0x200000 / 255) >> 5);
    wr(P3, 1, 3, 0x00FF);
    EXPECT_EQ(rd(P0H, 3, 3), 0);
}

// ---------------------------------------------------------------------------------------------
// Sound memory

TEST_F(Emu8k, RamUploadAndReadThroughStreams)
{
    start(512);
    const std::vector<int16_t> words = {0x1111, -2, 0x7FFF, -32768, 0x0042};
    upload(0x200010, words);
    EXPECT_EQ(rd(P1, 1, 22), 0x0015); // write address advanced
    EXPECT_EQ(rd(P2, 1, 22), 0x0020);

    // The first read after setting an address returns the stale prefetch.
    set_stream(20, 0x200010);
    EXPECT_EQ(rd(P1, 1, 26), 0x0000);
    for (int16_t w : words)
        EXPECT_EQ(rd(P1, 1, 26), uint16_t(w));
    EXPECT_EQ(rd(P1, 1, 20), 0x0016); // read address one past the prefetched word

    // The right streams go through P2.
    set_stream(23, 0x200100);
    wr(P2, 1, 26, 0xCAFE);
    wr(P2, 1, 26, 0xF00D);
    set_stream(21, 0x200100);
    rd(P2, 1, 26);
    EXPECT_EQ(rd(P2, 1, 26), 0xCAFE);
    EXPECT_EQ(rd(P2, 1, 26), 0xF00D);

    // ROM reads through the same path; sound memory reads as zero between ROM and RAM.
    EXPECT_EQ(download(0x000123, 2), (std::vector<uint16_t>{0x123 ^ 0x5A5A, 0x124 ^ 0x5A5A}));
    EXPECT_EQ(download(0x07FFFF, 1), (std::vector<uint16_t>{uint16_t(0x7FFFF ^ 0x5A5A)}));
    EXPECT_EQ(download(0x100000, 1), (std::vector<uint16_t>{0}));

    // ROM is read-only.
    upload(0x000123, {0x7777});
    EXPECT_EQ(download(0x000123, 1), (std::vector<uint16_t>{0x123 ^ 0x5A5A}));
}

TEST_F(Emu8k, RamFoldsPastItsSizeAndDmaFlags)
{
    start(512);
    // 512 KB: a word written at 240000h lands at 200000h; 240000h itself reads zero.
    upload(0x240000, {0x4321});
    EXPECT_EQ(download(0x200000, 1), (std::vector<uint16_t>{0x4321}));
    EXPECT_EQ(download(0x240000, 1), (std::vector<uint16_t>{0}));
    upload(0x23FFFF, {0x0101, 0x0202}); // last word, then folds to the first
    EXPECT_EQ(download(0x23FFFF, 1), (std::vector<uint16_t>{0x0101}));
    EXPECT_EQ(download(0x200000, 1), (std::vector<uint16_t>{0x0202}));

    // The read-stream flag shows once after a high-word write.
    wr(P2, 1, 20, 0x0020);
    EXPECT_EQ(rd(P2, 1, 20), 0x8020);
    EXPECT_EQ(rd(P2, 1, 20), 0x0020);
    // The write-stream flag is set by a right-stream data write.
    EXPECT_EQ(rd(P2, 1, 23) & 0x8000, 0);
    wr(P2, 1, 26, 0x0000);
    EXPECT_EQ(rd(P2, 1, 22) & 0x8000, 0x8000);
    EXPECT_EQ(rd(P2, 1, 22) & 0x8000, 0);
}

TEST_F(Emu8k, NoRamDropsWritesButAdvances)
{
    start(0);
    EXPECT_EQ(e->ram, nullptr);
    EXPECT_EQ(e->ram_end_addr, 0x200000u);
    upload(0x200000, {0x1234, 0x5678});
    EXPECT_EQ(rd(P1, 1, 22), 0x0002);
    EXPECT_EQ(download(0x200000, 2), (std::vector<uint16_t>{0, 0}));
    // An absurd RAM size is held at the largest board.
    reset_chip();
    emu8k_init(e, BASE, 1 << 30);
    EXPECT_EQ(e->ram_end_addr, 0x200000u + 28672u * 512u);
    upload(0xFFFFDF, {0x0077});
    EXPECT_EQ(download(0xFFFFDF, 1), (std::vector<uint16_t>{0x0077}));
}

TEST_F(Emu8k, RomImageVariants)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> img;
        uint32_t addr;
        uint16_t expect;
    };
    const Case cases[] = {
        {"plain image", rom_image(0x100000), 0x10, 0x10 ^ 0x5A5A},
        {"image with a leading word", rom_image(0x100000, true), 0x10, 0x11 ^ 0x5A5A},
        {"image with a leading word, last word", rom_image(0x100000, true), 0x7FFFF, 0},
        {"short image, inside", rom_image(0x100), 0x7F, 0x7F ^ 0x5A5A},
        {"short image, past its end", rom_image(0x100), 0x80, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_chip();
        start(0, c.img);
        EXPECT_EQ(download(c.addr, 1), (std::vector<uint16_t>{c.expect}));
    }
}

TEST_F(Emu8k, MissingRomStopsTheMachine)
{
    emu8k_init(e, BASE, 512);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "AWE32.RAW not found\n");
    EXPECT_EQ(e->rom, nullptr);
    EXPECT_EQ(inw(INDEX), 0xFFFF); // no ports installed
    sound_pos_global = 480;
    emu8k_update(e);               // renders silence without touching sound memory
    EXPECT_EQ(L(100), 0);
}

// ---------------------------------------------------------------------------------------------
// Voices

// A 32-word looping saw at 200000h, with the words past the loop end copied from its start
// (the interpolator reads ahead).
std::vector<int16_t> saw32()
{
    std::vector<int16_t> w;
    for (int i = 0; i < 32 + 4; i++)
        w.push_back(int16_t((i % 32) * 2000 - 31000));
    return w;
}

TEST_F(Emu8k, VoicePlaysLoopAtPitch)
{
    struct Case {
        uint16_t pitch;
        int period; // output samples per loop
    };
    const Case cases[] = {{0xE000, 32}, {0xF000, 16}, {0xD000, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pitch);
        reset_chip();
        start(512);
        upload(0x200000, saw32());
        play_voice0(0x200000, 0x200000, 0x200020, c.pitch);
        render_to(4000);
        for (int j = 200; j < 200 + 3 * c.period; j++) {
            EXPECT_EQ(L(j), L(j + c.period)) << j;
            EXPECT_EQ(R(j), R(j + c.period)) << j;
        }
        // One falling edge (downward zero crossing) per period.
        int edges = 0;
        for (int j = 200; j < 200 + 4 * c.period; j++)
            edges += L(j) > 0 && L(j + 1) <= 0;
        EXPECT_EQ(edges, 4);
    }
}

TEST_F(Emu8k, VoiceOutputValuesAndRamp)
{
    start(512);
    const auto saw = saw32();
    upload(0x200000, saw);
    play_voice0(0x200000, 0x200000, 0x200020, 0xE000);
    // The volume ramps 1,024 per sample from 0.
    render_to(10);
    EXPECT_EQ(rd(P0H, 2, 0), 10240);
    EXPECT_EQ(L(0), 0);
    render_to(63);
    EXPECT_EQ(rd(P0H, 2, 0), 64512);
    render_to(64);
    EXPECT_EQ(rd(P0H, 2, 0), 65535);
    render_to(200);
    EXPECT_EQ(rd(P1, 0, 0), 200 % 32); // current address in the loop
    // At full volume, unity pitch and a zero fraction the output is the word after the
    // current address, scaled by the volume and the pan bytes (80h left, 7Fh right).
    for (int j = 64; j < 200; j++) {
        const int s = saw[(j % 32) + 1];
        const int m = (s * 65535) >> 16;
        EXPECT_EQ(L(j), (m * 128) >> 8) << j;
        EXPECT_EQ(R(j), (m * 127) >> 8) << j;
    }
    // During the ramp the volume in use scales the output.
    EXPECT_EQ(L(5), (((saw[6] * 5120) >> 16) * 128) >> 8);

    // Pitch 0 holds the position; the mute bit and a chip without output enable are silent.
    wr(P3, 0, 0, 0x0000);
    render_to(300);
    const uint16_t held = rd(P1, 0, 0);
    render_to(400);
    EXPECT_EQ(rd(P1, 0, 0), held);
    EXPECT_EQ(L(350), L(399));
    EXPECT_NE(L(399), 0);
    wr(P2, 0, 0, 0x0420);
    render_to(500);
    EXPECT_EQ(L(450), 0);
    wr(P2, 0, 0, 0x0020);
    wr(P1, 1, 31, 0x0000);
    render_to(600);
    EXPECT_EQ(L(550), 0);
}

TEST_F(Emu8k, FilterCutoffDampsHighTones)
{
    // A tone at 11 kHz (four words per period) through the open filter and with the cutoff
    // near its bottom (about 125 Hz): the low-passed tone is far quieter.
    std::vector<int16_t> tone;
    for (int i = 0; i < 16 + 4; i++)
        tone.push_back(int16_t((i & 2) ? -20000 : 20000));
    const auto peak = [&](uint16_t cutoff) {
        reset_chip();
        start(512);
        upload(0x200000, tone);
        play_voice0(0x200000, 0x200000, 0x200010, 0xE000);
        wr32(2, 0, cutoff);
        wr32(3, 0, 0xFFFF0000u | cutoff);
        render_to(2000);
        int32_t p = 0;
        for (int j = 1000; j < 2000; j++)
            p = std::max(p, std::abs(L(j)));
        return p;
    };
    const int32_t open = peak(0xFFFF), closed = peak(0x0100);
    EXPECT_GT(open, 9000);
    EXPECT_LT(closed * 20, open);
}

TEST_F(Emu8k, LoopWrapKeepsOvershoot)
{
    start(512);
    upload(0x200000, saw32());
    // Two words per sample over a 31-word loop: sample 16 takes the position to 200020h,
    // one past the loop end, so it continues one past the loop start.
    play_voice0(0x200000, 0x200000, 0x20001F, 0xF000);
    render_to(15);
    EXPECT_EQ(rd(P1, 0, 0), 0x001E);
    render_to(16);
    EXPECT_EQ(rd(P1, 0, 0), 0x0001);
    EXPECT_EQ(rd(P2, 0, 0), 0x0020);
    EXPECT_EQ(rd(P0, 0, 0), 0); // fraction
}

TEST_F(Emu8k, VolumeEnvelopeAttackAndRelease)
{
    start(512);
    upload(0x200000, saw32());
    play_voice0(0x200000, 0x200000, 0x200020, 0xE000);
    wr(P3, 1, 0, 0xFF00);   // no initial attenuation, filter open
    wr(P1, 4, 0, 0x8000);   // no delay
    wr(P2, 4, 0, 0x7F7F);   // shortest attack (259 samples), no hold
    wr(P1, 5, 0, 0x7F00);   // key-on: sustain at full level
    EXPECT_EQ(e->hwcf3, 4);
    const int attack = 259;
    for (int k : {50, 100, 200}) {
        render_to(k);
        EXPECT_NEAR(rd(P0H, 3, 0), 65535.0 * k / attack, 65535 * 0.01) << k;
    }
    render_to(attack + 5);
    EXPECT_EQ(rd(P0H, 3, 0), 65535);
    EXPECT_EQ(e->voice[0].venv_state, 5);

    // Release at the fastest decay (2,162 per sample on the 21-bit scale) to silence.
    wr(P1, 5, 0, 0x807F);
    const int r0 = e->pos;
    for (int k : {10, 100, 500}) {
        render_to(r0 + k);
        const int att = std::min(2162 * k, 0x1FFFFF);
        const double expect = std::trunc(65535.0 / std::pow(1.0001692397, att >> 5));
        EXPECT_NEAR(rd(P0H, 3, 0), expect, 1.0) << k;
    }
    render_to(r0 + 1000);
    EXPECT_EQ(rd(P0H, 3, 0), 0);
    render_to(r0 + 1100);
    EXPECT_EQ(rd(P0H, 2, 0), 0);
    EXPECT_EQ(L(r0 + 1099), 0);
}

TEST_F(Emu8k, EnvelopeAndPitchScales)
{
    start();
    // Attack times: 11,878 ms at the slowest setting, 360 ms at 32, about 5.9 ms at the fastest.
    EXPECT_EQ(env_attack_to_samples[1], 523819);
    EXPECT_EQ(env_attack_to_samples[32], 15876);
    EXPECT_EQ(env_attack_to_samples[127], 259);
    // Pitch: E000h is unity, 4,096 steps an octave.
    EXPECT_EQ(freqtable[0xE000] >> 18, 0x4000u);
    EXPECT_EQ(freqtable[0xF000] >> 18, 0x8000u);
    EXPECT_EQ(freqtable[0xD000] >> 18, 0x2000u);
    EXPECT_EQ(freqtable[0], 0u);
    // The LFO triangle.
    EXPECT_EQ(lfotable[0], 0);
    EXPECT_EQ(lfotable[0x4000], 32768);
    EXPECT_EQ(lfotable[0xC000], -32768);
}

TEST_F(Emu8k, SampleCounterCountsRenderedSamples)
{
    start();
    EXPECT_EQ(rd(P2, 1, 27), 0);
    render_to(441);
    EXPECT_EQ(rd(P2, 1, 27), 441);
    e->pos = 0; // the card ends its block
    render_to(4410);
    EXPECT_EQ(rd(P2, 1, 27), 441 + 4410);
    // Writes render first, so the counter also moves to the write's moment.
    e->pos = 0;
    sound_pos_global = 100;
    wr(P0, 4, 0, 0);
    EXPECT_EQ(rd(P2, 1, 27), 441 + 4410 + 91);
    for (int i = 0; i < 14; i++) {
        e->pos = 0;
        render_to(4410);
    }
    EXPECT_EQ(rd(P2, 1, 27), uint16_t(441 + 4410 + 91 + 14 * 4410));
}

// ---------------------------------------------------------------------------------------------
// Reverb and chorus

TEST_F(Emu8k, EffectProgramDecoding)
{
    start();
    emu8k_reverb_t &r = e->reverb;
    EXPECT_EQ(r.comb[0].length, 484);
    EXPECT_EQ(r.comb[5].length, 6292);
    EXPECT_EQ(r.diffuser[1].length, 1023);
    EXPECT_FLOAT_EQ(r.diffuser[2].feedback, 0.5f);

    struct Case {
        uint16_t word;
        int comb5, left, right;
    };
    const Case lengths[] = {
        {0x0000, 4356, 4598, 4598}, {0x0D00, 7502, 7744, 7744}, {0x0F00, 7744, 7744, 7744}};
    for (const Case &c : lengths) {
        wr(P2, 2, 20, c.word);
        EXPECT_EQ(r.comb[5].length, c.comb5);
        EXPECT_EQ(r.tail_left.length, c.left);
        EXPECT_EQ(r.tail_right.length, c.right);
    }
    // Split mode: the right tail follows its own word.
    wr(P1, 2, 7, 0x8474);
    EXPECT_EQ(r.split, 1);
    wr(P2, 2, 20, 0x0100);
    EXPECT_EQ(r.tail_left.length, 4840);
    EXPECT_EQ(r.tail_right.length, 7744);
    wr(P2, 2, 22, 0x0200);
    EXPECT_EQ(r.tail_right.length, 5082);

    wr(P1, 2, 9, 0x000F);
    wr(P1, 2, 15, 0x0050);
    EXPECT_FLOAT_EQ(r.comb[0].feedback, 1.0f);
    EXPECT_FLOAT_EQ(r.comb[0].gain, 5.0f / 15.0f);
    wr(P2, 2, 29, 0x0033);
    EXPECT_FLOAT_EQ(r.damper.damp1, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(r.comb[4].damp2, (255 - 0x33) / 255.0f);

    // The chorus depth takes the delay in force when its word is written.
    wr(P1, 3, 12, 0x0100);
    wr(P2, 3, 3, 0x0080);
    EXPECT_EQ(e->chorus.depth, 128.0);
    wr(P1, 3, 12, 0x0200);
    EXPECT_EQ(e->chorus.depth, 128.0);
    // hwcf5 is the chorus rate in millihertz: 1,000 gives one LFO turn per 44,100 samples.
    wr(P1, 1, 10, 1000);
    wr(P2, 1, 10, 0);
    EXPECT_NEAR(double(e->chorus.speed) * 44100.0 / std::ldexp(1.0, 48), 1.0, 1e-6);

    // While init1[0] holds 3FFh nothing decodes; the words still read back.
    wr(P1, 2, 0, 0x03FF);
    wr(P1, 2, 3, 0x0077);
    wr(P1, 3, 12, 0x0123);
    wr(P1, 1, 9, 0x1000);
    wr(P2, 1, 9, 0x0000);
    EXPECT_EQ(r.output_level, 0);
    EXPECT_EQ(e->chorus.delay, 0x200);
    EXPECT_EQ(e->chorus.extra_delay, 0.0);
    EXPECT_EQ(rd(P1, 2, 3), 0x0077);
    EXPECT_EQ(rd(P1, 3, 12), 0x0123);
    wr(P1, 2, 0, 0x0000);
    wr(P1, 2, 3, 0x0077);
    EXPECT_EQ(r.output_level, 0x77);
}

class Emu8kEffects : public Emu8k {
protected:
    std::vector<int32_t> bus, out;
    void SetUp() override
    {
        Emu8k::SetUp();
        start();
        bus.assign(20000, 0);
        out.assign(40000, 0);
        bus[0] = 10000;
        // Levels full, no damping, all comb gains and feedbacks 0.
        wr(P1, 2, 3, 0x00FF);
        wr(P1, 3, 1, 0x00FF);
        wr(P2, 2, 29, 0x0000);
    }
};

TEST_F(Emu8kEffects, ReverbCombTaps)
{
    struct Case {
        uint16_t split_word;
        bool left, right;
    };
    for (const Case c : {Case{0x0000, true, true}, Case{0x8474, false, true}}) {
        SCOPED_TRACE(c.split_word);
        emu8k_reverb_t &r = e->reverb;
        memset(&r, 0, sizeof(r));
        emu8k_reverb_defaults(&r);
        wr(P1, 2, 3, 0x00FF);
        wr(P1, 3, 1, 0x00FF);
        wr(P2, 2, 29, 0x0000);
        wr(P1, 2, 7, c.split_word);
        wr(P1, 2, 9, 0x000F);  // comb 0: full negative feedback
        wr(P1, 2, 15, 0x00F0); // comb 0: full gain
        std::fill(out.begin(), out.end(), 0);
        emu8k_work_reverb(bus.data(), out.data(), &r, 2000);
        // Comb 0 (484 samples): (255 x 10000) >> 8 is stored, returned 484 samples later and
        // fed back inverted.
        const int first = (255 * 9960) >> 8, second = (255 * -9960) >> 8;
        EXPECT_EQ(out[484 * 2], c.left ? first : 0);
        EXPECT_EQ(out[484 * 2 + 1], c.right ? first : 0);
        EXPECT_EQ(out[968 * 2], c.left ? second : 0);
        EXPECT_EQ(out[968 * 2 + 1], c.right ? second : 0);
        for (int i = 0; i < 2000; i++)
            if (i != 484 && i != 968 && i != 1452 && i != 1936) {
                EXPECT_EQ(out[i * 2], 0) << i;
                EXPECT_EQ(out[i * 2 + 1], 0) << i;
            }
    }
}

TEST_F(Emu8kEffects, ReverbTailThroughDiffusers)
{
    wr(P2, 2, 20, 0x0000);  // tails of 4,598 samples
    wr(P2, 3, 31, 0x00FF);  // tail level
    emu8k_work_reverb(bus.data(), out.data(), &e->reverb, 6000);
    for (int i = 0; i < 4598; i++)
        ASSERT_EQ(out[i * 2], 0) << i;
    // Through diffuser 0 (gain 1/2) and diffuser 1 (1/2): 2,500, then both levels.
    EXPECT_EQ(out[4598 * 2], 2480);
    EXPECT_EQ(out[4598 * 2 + 1], 2480);
    // Diffuser 1's stored -5,000 returns after its 1,023 samples.
    EXPECT_EQ(out[(4598 + 1023) * 2], -3722);
    EXPECT_EQ(out[(4598 + 1023) * 2 + 1], -3722);
}

TEST_F(Emu8kEffects, ChorusTaps)
{
    wr(P1, 3, 12, 100);     // delay
    wr(P1, 3, 9, 0x0080);   // feedback 1/2
    wr(P1, 1, 9, 50 * 256); // right tap 50 samples later
    wr(P2, 1, 9, 0x0000);
    emu8k_work_chorus(bus.data(), out.data(), &e->chorus, 1000);
    for (int i = 0; i < 1000; i++) {
        // Each pass through a tap halves the impulse.
        const int32_t l = i && i % 100 == 0 ? 10000 >> (i / 100 - 1) : 0;
        const int32_t r = i && i % 150 == 0 ? 10000 >> (i / 150 - 1) : 0;
        EXPECT_EQ(out[i * 2], l) << i;
        EXPECT_EQ(out[i * 2 + 1], r) << i;
    }
}

TEST_F(Emu8kEffects, ChorusUnprogrammedDelaysByItsBuffer)
{
    emu8k_work_chorus(bus.data(), out.data(), &e->chorus, 16385);
    for (int i = 0; i < 16384; i++)
        ASSERT_EQ(out[i * 2], 0) << i;
    EXPECT_EQ(out[16384 * 2], 10000);
    EXPECT_EQ(out[16384 * 2 + 1], 10000);
}

TEST_F(Emu8kEffects, ChorusExtremeTapsStayInside)
{
    wr(P1, 3, 12, 0x1FFF);
    wr(P2, 3, 3, 0x00FF);
    wr(P1, 1, 9, 0xFFFF);
    wr(P2, 1, 9, 0x001F);
    wr(P1, 1, 10, 0xFFFF);
    wr(P2, 1, 10, 0xFFFF);
    emu8k_work_chorus(bus.data(), out.data(), &e->chorus, 20000);
    SUCCEED();
}

TEST_F(Emu8k, VoiceSendsReachTheEffects)
{
    start(512);
    upload(0x200000, saw32());
    play_voice0(0x200000, 0x200000, 0x200020, 0xE000);
    wr(P1, 3, 12, 1000);           // chorus delay 1,000 samples
    wr32(7, 0, 0x40200020);        // chorus send 40h, same loop end
    render_to(4000);
    const auto dry_l = [&](int j) { return ((((saw32()[(j % 32) + 1] * 65535) >> 16) * 128) >> 8); };
    // From sample 1,064 on: dry signal plus the send delayed by 1,000 samples.
    for (int j = 1100; j < 1200; j++) {
        const int m = (saw32()[((j - 1000) % 32) + 1] * 65535) >> 16;
        EXPECT_EQ(L(j), dry_l(j) + ((m * 0x40) >> 8)) << j;
    }
}

} // namespace
