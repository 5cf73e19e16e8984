// The cassette port: motor relay and signal bit through the XT keyboard interface, the PZX
// player's pulse stream, and malformed tapes. Tapes are written byte by byte here.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "machines/keyboard.h"
#include "machines/pit_board.h"
#include "storage/cassette.h"
#include "storage/hdd_support.h"
#include "storage/pzx.h"
#include "support/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hdd_test::ScratchDir;

// Appends the low byte first whatever the host's byte order, so 0x8003 becomes 03 80. Tape builds
// its multi-byte fields with this and put32, which lets the tests give values as plain numbers.
void put16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The low half goes first, so the whole value is little-endian: 100 becomes 64 00 00 00.
void put32(Bytes &b, uint32_t v)
{
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}

// A PZX tape assembled block by block.
struct Tape {
    // The file image so far. Nothing here checks it, so a tape may stop at any point or hold
    // blocks that the player must refuse.
    Bytes bytes;
    // Writes the tag and the size, 8 bytes together, and then the body. The size counts the body
    // alone: a PULS block of one word has size 2 and takes 10 bytes. tag must point to at least
    // four characters. The returned reference lets calls be chained in file order.
    Tape &block(const char *tag, const Bytes &body)
    {
        bytes.insert(bytes.end(), tag, tag + 4);
        put32(bytes, uint32_t(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    Tape &header(int major = 1, int minor = 0) { return block("PZXT", {uint8_t(major), uint8_t(minor)}); }
    // Takes the encoded words and not durations, so a test picks the encoding itself: 0x8003,
    // 0x0100 is a count of 3 and a duration of 256. The list may also end in the middle of an
    // entry.
    Tape &puls(const std::vector<uint16_t> &words)
    {
        Bytes b;
        for (uint16_t w : words)
            put16(b, w);
        return block("PULS", b);
    }
    // The level shares a 32-bit word with the duration: bit 31 is the level and the low 31 bits
    // are the ticks, so level 1 for 300 ticks is 0x8000012C. ticks must stay below 2^31, or it
    // would set the level bit.
    Tape &paus(int level, uint32_t ticks)
    {
        Bytes b;
        put32(b, (uint32_t(level) << 31) | ticks);
        return block("PAUS", b);
    }
    // The order is level and bit count, tail, the two sequence lengths, the pulses of a 0 bit, the
    // pulses of a 1 bit, and the payload. bits is stored as given and not derived from the
    // payload, so a test can claim 100 bits with one byte present. A sequence length is one byte,
    // which limits a sequence to 255 pulses.
    Tape &data(int level, uint32_t bits, uint16_t tail, const std::vector<uint16_t> &s0,
               const std::vector<uint16_t> &s1, const Bytes &payload)
    {
        Bytes b;
        put32(b, (uint32_t(level) << 31) | bits);
        put16(b, tail);
        b.push_back(uint8_t(s0.size()));
        b.push_back(uint8_t(s1.size()));
        for (uint16_t d : s0)
            put16(b, d);
        for (uint16_t d : s1)
            put16(b, d);
        b.insert(b.end(), payload.begin(), payload.end());
        return block("DATA", b);
    }
    // Appends bytes with no tag or size of their own, for block heads that are cut short or state
    // a false size.
    Tape &raw(const Bytes &b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Replaces a file of the same name and closes it before returning, so the bytes are flushed by the
// time a caller opens the path.
std::string write_file(const std::string &path, const Bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    return path;
}

// The player on a tape file.
class Player : public ::testing::Test {
protected:
    // Must come before any pzx_close: the tests that loop over tapes close the player at the top
    // of each pass, the first time with nothing opened.
    void SetUp() override { pzx_init(&pzx); }
    void TearDown() override { pzx_close(&pzx); }

    // pzx_open returns null on success and otherwise the reason as text. The handle is not closed
    // here; the player keeps it until pzx_close. A failed ASSERT leaves only this helper, so the
    // calling test still goes on.
    void open(const Tape &t)
    {
        FILE *f = fopen(write_file(dir / "t.pzx", t.bytes).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        const char *msg = pzx_open(&pzx, f);
        ASSERT_EQ(msg, nullptr) << msg;
    }
    // Ticks between the first n changes of the level, advancing one tick at a time.
    std::vector<int> flips(size_t n, int max_ticks = 400000)
    {
        std::vector<int> out;
        // The level at the call is the reference, so the first entry runs from the call and lacks
        // any ticks of that pulse already played. max_ticks bounds the search: a level that stops
        // changing gives a short vector and a failed comparison, not a hang.
        int level = pzx.level, last = 0;
        for (int t = 1; t <= max_ticks && out.size() < n; t++) {
            int l = pzx_advance(&pzx, 1);
            if (l != level) {
                out.push_back(t - last);
                last = t;
                level = l;
            }
        }
        return out;
    }

    ScratchDir dir;
    pzx_t pzx;
};

// A first word above 0x8000 is a repeat count. A duration word with bit 15 set holds the high bits
// of a longer duration, and the next word the low 16: 0x8001, 0x8001, 0x0000 is one pulse of
// 0x10000 = 65536 ticks. 0x8000 as a first word is no count, so with 0x0005 it is a single pulse
// of 5.
TEST_F(Player, PulseEntries)
{
    struct Case {
        std::vector<uint16_t> words;
        std::vector<int> pulses;
    } cases[] = {
        {{0x8003, 0x0100}, {256, 256, 256}},
        {{0x8001, 0x8001, 0x0000}, {65536}},
        {{0x8000, 0x0005}, {5}},
        {{0x0064, 0x8002, 0x0032, 0x0007}, {100, 50, 50, 7}},
        {{0x8002, 0x8000, 0x0009, 0x0003}, {9, 9, 3}}, // a repeated pulse with a long duration word
    };
    for (const Case &c : cases) {
        pzx_close(&pzx);
        open(Tape().header().puls(c.words));
        EXPECT_EQ(pzx.level, 0);
        EXPECT_EQ(flips(c.pulses.size()), c.pulses) << std::hex << c.words[0];
    }
}

TEST_F(Player, ZeroTicksAndZeroLengthPulses)
{
    open(Tape().header().puls({0x0000, 0x000A}));
    EXPECT_EQ(pzx_advance(&pzx, 0), 0);
    EXPECT_EQ(pzx.state, PZX_NEXT_BLOCK); // nothing happens without ticks
    // The pulse of length 0 inverts the level at once; the 10-tick pulse inverts it back.
    EXPECT_EQ(pzx_advance(&pzx, 9), 1);
    EXPECT_EQ(pzx_advance(&pzx, 1), 0);
}

TEST_F(Player, DataBlockPlaysTheBitSequences)
{
    open(Tape().header().data(0, 8, 50, {10, 20}, {30, 40}, {0x80}).paus(1, 1000));
    // 80h is a 1 followed by seven 0s, so {30, 40} comes once before seven times {10, 20}. The 16
    // pulses are an even number and bring the level back to 0.
    std::vector<int> expect = {30, 40};
    for (int i = 0; i < 7; i++) {
        expect.push_back(10);
        expect.push_back(20);
    }
    EXPECT_EQ(flips(expect.size()), expect);
    EXPECT_EQ(pzx.level, 0);
    // Then the tail: 50 ticks at the same level, and the next block.
    EXPECT_EQ(pzx_advance(&pzx, 49), 0);
    EXPECT_EQ(pzx.state, PZX_DATA);
    EXPECT_EQ(pzx_advance(&pzx, 1), 0);
    // A block ends with its last tick, but the next one is entered only when another tick is
    // played. One tick later the pause therefore has 999 of its 1000 left.
    EXPECT_EQ(pzx.state, PZX_NEXT_BLOCK);
    EXPECT_EQ(pzx_advance(&pzx, 1), 1);
    EXPECT_EQ(pzx.state, PZX_PAUS);
    EXPECT_EQ(pzx.paus_remaining, 999);
}

TEST_F(Player, DataBlockBitsAcrossBytesAndStartLevel)
{
    // 10 bits of A5h 80h: 1 0 1 0 0 1 0 1 1 0; one pulse per bit.
    open(Tape().header().data(1, 10, 0, {3}, {7}, {0xA5, 0x80}));
    // The first tick enters the block and sets its start level of 1, so that flips() does not
    // count this as a change. It also uses up one of the first bit's 7 ticks, hence the 6 below.
    EXPECT_EQ(pzx_advance(&pzx, 1), 1);
    EXPECT_EQ(flips(9), (std::vector<int>{6, 3, 7, 3, 3, 7, 3, 7, 7}));
}

TEST_F(Player, BitWithoutPulsesInvertsTheLevel)
{
    // 40h has 0 and 1 as its top two bits. The tail of 1000 ticks keeps the player in this block,
    // so no following block can set the level during the checks.
    open(Tape().header().data(0, 2, 1000, {}, {5}, {0x40}));
    // A 0 bit (no pulses) inverts the level at once, the 1 bit is one pulse of 5 ticks.
    EXPECT_EQ(pzx_advance(&pzx, 4), 1);
    EXPECT_EQ(pzx_advance(&pzx, 1), 0);
}

TEST_F(Player, PauseHoldsItsLevel)
{
    open(Tape().header().paus(1, 300).puls({0x0010}));
    EXPECT_EQ(pzx_advance(&pzx, 299), 1);
    EXPECT_EQ(pzx.state, PZX_PAUS);
    EXPECT_EQ(pzx_advance(&pzx, 1), 1);
    EXPECT_EQ(pzx.state, PZX_NEXT_BLOCK);
    // A PULS block starts at level 0 whatever came before, so the high level of the pause drops on
    // the first tick of the 16-tick pulse.
    EXPECT_EQ(pzx_advance(&pzx, 1), 0);
    EXPECT_EQ(pzx.state, PZX_PULS);
}

TEST_F(Player, TapeRepeatsFromItsFirstPlayableBlock)
{
    open(Tape().header().block("BRWS", {'x', 0}).puls({100}).puls({300}));
    EXPECT_EQ(pzx_advance(&pzx, 100), 1);
    // The end of the 100-tick pulse had raised the level; entering the second PULS block sets it
    // to 0 again.
    EXPECT_EQ(pzx_advance(&pzx, 1), 0);
    EXPECT_EQ(pzx.puls_remaining, 299);
    EXPECT_EQ(pzx_advance(&pzx, 299), 1);
    EXPECT_EQ(pzx_advance(&pzx, 1), 0);
    EXPECT_EQ(pzx.state, PZX_PULS);
    // 401 ticks have been played: 400 for both blocks and one of the second pass. BRWS takes no
    // time.
    EXPECT_EQ(pzx.puls_remaining, 99);
    EXPECT_EQ(pzx.rewinds, 1);
}

// Since a tape repeats at its end, one that uses no ticks would be read round and round inside a
// single pzx_advance. The player has to notice this, drop the file and stay at level 0 for later
// calls.
TEST_F(Player, TapesWithoutPlayingTimeStop)
{
    struct Case {
        const char *what;
        Tape tape;
    } cases[] = {
        {"only a header", Tape().header()},
        {"no playable block", Tape().header().block("BRWS", {'a'}).block("STOP", {0, 0})},
        {"blocks of no duration", Tape().header().puls({0x0000}).paus(0, 0).data(0, 0, 0, {}, {}, {})},
        {"empty blocks", Tape().header().puls({}).data(0, 0, 0, {}, {}, {})},
    };
    for (const Case &c : cases) {
        pzx_close(&pzx);
        open(c.tape);
        EXPECT_EQ(pzx_advance(&pzx, 1000), 0) << c.what;
        EXPECT_EQ(pzx.state, PZX_STOPPED) << c.what;
        EXPECT_EQ(pzx.file, nullptr) << c.what;
        EXPECT_EQ(pzx_advance(&pzx, 1000), 0) << c.what;
    }
}

TEST_F(Player, FileCutShortWhilePlayingStopsCleanly)
{
    // The header and the first PULS block take 10 bytes each, the second 8 of head and 4 of
    // contents. Cutting the file to 30 bytes leaves that head with half of what it announces.
    std::string path = write_file(dir / "cut.pzx", Tape().header().puls({100}).puls({0x8010, 200}).bytes);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_EQ(pzx_open(&pzx, f), nullptr);
    // The file loses its last block's contents after it was checked.
    ASSERT_EQ(truncate(path.c_str(), 10 + 10 + 8 + 2), 0);
    EXPECT_EQ(pzx_advance(&pzx, 100), 1);
    // The damaged block is passed over; the tape goes on with the block before it.
    for (int i = 0; i < 10; i++) {
        // 1000 ticks are ten rounds of the 100-tick block and end between blocks. Adding i makes
        // later calls end inside a pulse, where the state is PZX_PULS and the block can be
        // checked.
        pzx_advance(&pzx, 1000 + i);
        ASSERT_NE(pzx.state, PZX_STOPPED) << i;
        if (pzx.state == PZX_PULS) {
            // 8 bytes of head and one word: the first PULS block, never the damaged one.
            EXPECT_EQ(pzx.block_size, 10) << i;
        }
    }
}

// The size returned covers the head as well, so two words give 12. The last case states 0xFFFFFFF0
// bytes, which is negative as a signed 32-bit number and must not slip past the check against the
// file's length.
TEST(PzxBlocks, LoadBlockRefusesIncompleteBlocks)
{
    ScratchDir dir;
    struct Case {
        Bytes bytes;
        bool ok;
    } cases[] = {
        {Tape().puls({1, 2}).bytes, true},
        {Tape().block("ABCD", {}).bytes, true},
        {Bytes{'P', 'U', 'L', 'S', 4, 0, 0}, false},
        {Bytes{'P', 'U', 'L', 'S', 5, 0, 0, 0, 1, 2, 3, 4}, false},
        {Bytes{'P', 'U', 'L', 'S', 0xF0, 0xFF, 0xFF, 0xFF, 1}, false},
    };
    for (const Case &c : cases) {
        FILE *f = fopen(write_file(dir / "b", c.bytes).c_str(), "rb");
        int32_t size = -1;
        uint8_t *b = pzx_load_block(f, &size);
        EXPECT_EQ(b != nullptr, c.ok) << c.bytes.size();
        if (b) {
            EXPECT_EQ(size, int32_t(c.bytes.size()));
        }
        // The block belongs to the caller. After a refusal b is null, which free accepts.
        free(b);
        fclose(f);
    }
}

// The port through the XT keyboard interface of the IBM PC (ROM set 0).
class Cassette : public tavo_test::MachineTest {
protected:
    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.at = false;
        return o;
    }
    // The keyboard state is global and outlives a test, so it is cleared before the keyboard is
    // set up. The CPU speed is fixed because the tape's ticks are worked out from cycles, and the
    // tests below expect exact tick counts.
    void SetUp() override
    {
        MachineTest::SetUp();
        pit_board_init();
        keyboard_xt = {};
        keyboard_xt_queue.clear();
        keyboard_xt_init(KBD_XT_SWITCH_BANK | KBD_XT_IBM_PC);
        saved_turbo = cpu_turbo;
        saved_speed = cpu_turbo_speed;
        cpu_turbo = 1;
        cpu_turbo_speed = 4772728;
        cpu_state.cycles = 40000;
        cas = static_cast<cassette_t *>(cassette_device.init(&cassette_device));
        ASSERT_NE(cas, nullptr);
        pclog_limited_flush();
    }
    void TearDown() override
    {
        // TearDown also runs when the ASSERT in SetUp has failed, and then there is no device to
        // close.
        if (cas)
            cassette_device.close(cas);
        cpu_turbo = saved_turbo;
        cpu_turbo_speed = saved_speed;
    }

    // Bit 3 of port 61h is active low: a 0 starts the motor. The write sets the other bits of the
    // port to 0 too.
    static void motor(bool on) { outb(0x61, on ? 0x00 : 0x08); }
    static int signal() { return (inb(0x62) >> 4) & 1; }
    // CPU time passes: the cycle budget counts down.
    static void spend(int cycles) { cpu_state.cycles -= cycles; }
    // Each call writes the same file name anew. GoogleTest allows one capture of stdout at a time,
    // so this must not be called while a test is capturing.
    std::string load(const Bytes &b)
    {
        std::string path = write_file(dir / "tape.pzx", b);
        testing::internal::CaptureStdout();
        cassette_load(path.c_str());
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir;
    cassette_t *cas = nullptr;
    int saved_turbo = 0, saved_speed = 0;
};

TEST_F(Cassette, MotorFollowsPortBBit3)
{
    EXPECT_EQ(st_cas, cas);
    testing::internal::CaptureStdout();
    motor(true);
    EXPECT_EQ(cas->motor, 1);
    // -1 means that no count has begun; the first read of the signal begins it.
    EXPECT_EQ(cas->last_cycles, -1);
    motor(true);
    motor(false);
    EXPECT_EQ(cas->motor, 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Start cassette motor"), std::string::npos) << log;
    EXPECT_NE(log.find("Stop cassette motor"), std::string::npos) << log;
    EXPECT_EQ(log.find("Start cassette motor"), log.rfind("Start cassette motor")); // on a change only
}

TEST_F(Cassette, MotorOffInputFollowsTheSpeaker)
{
    // The tape is high throughout, so a 0 read with the motor off cannot come from it.
    load(Tape().header().paus(1, 100000).bytes);
    ASSERT_NE(cas->pzx.file, nullptr);
    motor(false);
    for (int level : {0, 1, 0}) {
        ppispeakon = level;
        EXPECT_EQ(cassette_input(), level);
        EXPECT_EQ(signal(), level);
    }
}

TEST_F(Cassette, MotorOnWithoutTapeReadsLow)
{
    motor(true);
    // With the motor on the speaker no longer feeds the input, even when no tape is there to
    // replace it.
    ppispeakon = 1;
    EXPECT_EQ(signal(), 0);
    spend(10000);
    EXPECT_EQ(signal(), 0);
}

TEST_F(Cassette, TapeSignalFollowsCpuTime)
{
    // Pulses of 3,500 ticks: one millisecond, 4,772.728 cycles of the 4.77 MHz count.
    std::string log = load(Tape().header().puls({0x8064, 3500}).bytes);
    EXPECT_STREQ(cassettefn, (dir / "tape.pzx").c_str());
    EXPECT_NE(log.find("PZX version 1.0"), std::string::npos) << log;
    motor(true);
    EXPECT_EQ(signal(), 0); // starts counting
    spend(4000);           // 2,933 ticks
    EXPECT_EQ(signal(), 0);
    spend(1000); // 3,666
    EXPECT_EQ(signal(), 1);
    // A new slice refills the budget: the count goes on across the refill (to 8,666 ticks).
    int32_t last = cas->last_cycles;
    // The count now stands higher than at the last read, which can only mean a refill. A slice is
    // 47,727 cycles, a hundredth of a second, so 6,818 have passed. The 11,818 cycles so far make
    // 8,666 ticks only if fractions are carried from read to read; rounding each read down would
    // give 8,665.
    cpu_state.cycles = last + 47727 - 6818;
    EXPECT_EQ(signal(), 0);
    // The third pulse runs from tick 7,000 to 10,500.
    EXPECT_EQ(cas->pzx.puls_remaining, 10500 - 8666);
}

TEST_F(Cassette, RestartingTheMotorRestartsTheCount)
{
    load(Tape().header().puls({0x8064, 3500}).bytes);
    motor(true);
    signal();
    spend(4000);
    signal();
    motor(false);
    spend(100000); // time with the motor off is not tape time
    motor(true);
    // The first read after a restart only notes the cycle count, so the 100,000 cycles are not
    // played and the pulse still has 567 ticks left.
    signal();
    EXPECT_EQ(cas->pzx.puls_remaining, 3500 - 2933);
}

TEST_F(Cassette, MalformedTapesAreRefused)
{
    struct Case {
        const char *what;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"truncated header", Tape().header().raw({'P', 'U', 'L'}).bytes, "truncated block header"},
        {"contents past the end", Tape().header().raw({'P', 'U', 'L', 'S', 100, 0, 0, 0, 1, 2}).bytes,
         "runs past the end"},
        {"absurd size", Tape().header().raw({'P', 'U', 'L', 'S', 0xF0, 0xFF, 0xFF, 0xFF}).bytes, "larger than"},
        {"PULS entry cut", Tape().header().puls({0x8003}).bytes, "ends inside a pulse entry"},
        {"PULS long duration cut", Tape().header().puls({0x0010, 0x8001}).bytes, "ends inside a pulse entry"},
        {"DATA too short", Tape().header().block("DATA", {8, 0, 0, 0, 0, 0}).bytes, "DATA block too short"},
        {"DATA sequences past the block", Tape().header().block("DATA", {8, 0, 0, 0, 0, 0, 200, 200}).bytes,
         "DATA block too short"},
        {"DATA bits past the bytes", Tape().header().data(0, 100, 0, {1}, {2}, {0xFF}).bytes, "fewer data bytes"},
        {"PAUS too short", Tape().header().block("PAUS", {1, 0}).bytes, "PAUS block too short"},
        {"PZXT too short", Tape().block("PZXT", {1}).bytes, "PZXT block too short"},
        {"version 2.0", Tape().header(2, 0).puls({5}).bytes, "Unsupported PZX version 2.0"},
    };
    // Loading checks the whole tape before any of it plays, so a bad block is reported by
    // cassette_load. The file name must be empty afterwards, and the port must read as if no tape
    // were in.
    for (const Case &c : cases) {
        std::string log = load(c.bytes);
        EXPECT_NE(log.find("Failed to open " + (dir / "tape.pzx") + " as PZX: "), std::string::npos)
            << c.what << ": " << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(cassettefn[0], 0) << c.what;
        EXPECT_EQ(cas->pzx.file, nullptr) << c.what;
        motor(true);
        EXPECT_EQ(signal(), 0) << c.what;
        motor(false);
    }
}

TEST_F(Cassette, OtherFilesAreLeftOut)
{
    std::string log = load(Bytes{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A});
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
    EXPECT_EQ(cassettefn[0], 0);
    EXPECT_EQ(cas->pzx.file, nullptr);
    // load() would create the file, so the missing one is captured by hand.
    testing::internal::CaptureStdout();
    cassette_load((dir / "missing.pzx").c_str());
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to open cassette input"), std::string::npos) << log;
}

TEST_F(Cassette, UnknownBlocksArePassedOver)
{
    std::string log = load(Tape().header().block("BRWS", {'h', 'i', 0}).block("\x01\x02zz", {}).paus(1, 10).bytes);
    EXPECT_NE(log.find("passed over"), std::string::npos) << log;
    ASSERT_NE(cas->pzx.file, nullptr);
    // Advances the player directly, so neither the motor nor CPU time plays a part.
    EXPECT_EQ(pzx_advance(&cas->pzx, 1), 1);
    EXPECT_EQ(cas->pzx.state, PZX_PAUS);
}

TEST_F(Cassette, EjectAndStateBlocks)
{
    load(Tape().header().puls({5}).bytes);
    EXPECT_NE(cassettefn[0], 0);
    cassette_eject();
    EXPECT_EQ(cassettefn[0], 0);
    EXPECT_EQ(cas->pzx.file, nullptr);
    // The state blocks point at the live fields and hold no copies, so they are good only as long
    // as the device is.
    ss_dev_t d{};
    cassette_state(cas, &d);
    EXPECT_EQ(d.extra[0], &cas->motor);
    EXPECT_EQ(d.extra_len[0], 1u);
    EXPECT_EQ(d.extra[1], &cas->last_cycles);
    EXPECT_EQ(d.extra_len[1], 4u);
}

// Needs every earlier test to have closed its device, as st_cas is global. The calls without an
// expectation pass by returning at all.
TEST(CassetteAbsent, PortWithoutDeviceReadsLow)
{
    ASSERT_EQ(st_cas, nullptr);
    cassette_set_motor(1);
    EXPECT_EQ(cassette_input(), 0);
    cassette_load("/nonexistent.pzx");
    cassette_eject();
}

} // namespace
