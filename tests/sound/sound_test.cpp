// The sound core: block length, the 48 kHz poll and the mixer that hands blocks to the frontend
// layer, the card list, the CD-audio volume stage and the CD ring the mixer takes from.
#include "sound/sound.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/pit.h"
#include "core/thread.h"
#include "core/timer.h"
#include "frontend/libretro.h"
#include "storage/cdrom.h"
#include "storage/cdrom_image.h"
#include "storage/cdrom_null.h"
#include "storage/cdrom_support.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// What the handlers saw, in call order.
std::vector<std::string> calls;
std::vector<int> lengths;

struct Source {
    const char *name;
    int32_t left, right; // added to every frame
};

void source_get_buffer(int32_t *buffer, int len, void *priv)
{
    auto *s = static_cast<Source *>(priv);
    calls.push_back(s->name);
    lengths.push_back(len);
    for (int i = 0; i < len; i++) {
        buffer[i * 2] += s->left;
        buffer[i * 2 + 1] += s->right;
    }
}

class SoundCore : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        if (!lr_sound_mutex)
            lr_sound_mutex = thread_create_mutex();
        lr_audio_clear();
        sound_set_sink(givealbuffer); // as the frontend installs it
        sound_buf_len = SOUND_BUF_LEN_DEFAULT;
        sound_update_buf_length();
        sound_pos_global = 0;
        cd_pos = 0;
        sound_reset();
        sound_init();
        calls.clear();
        lengths.clear();
    }
    void TearDown() override
    {
        sound_close();
        sound_handlers_num = 0;
    }

    // Runs emulated time until exactly n more 48 kHz ticks have fired.
    static void polls(int n)
    {
        for (int i = 0; i < n; i++)
            fixture_run_ticks((uint32_t)(sound_poll_timer.ts_integer - (uint32_t)tsc));
    }

    // The frames that reached the frontend's output ring so far.
    std::vector<int16_t> drained()
    {
        std::vector<int16_t> out;
        static int16_t buf[LR_RING_FRAMES][2];
        uint32_t n = lr_audio_drain(buf);
        for (uint32_t i = 0; i < n; i++) {
            out.push_back(buf[i][0]);
            out.push_back(buf[i][1]);
        }
        return out;
    }
};

TEST(SoundBlockLength, FollowsTheConfiguredMilliseconds)
{
    const struct {
        int ms, frames;
    } cases[] = {{200, 2400}, {1, 12}, {100, 1200}, {250, 3000}, {300, 4000},
                 {334, 4800}, {500, 4800}, {1000, 4800}};
    for (const auto &c : cases) {
        sound_buf_len = c.ms;
        sound_update_buf_length();
        EXPECT_EQ(sound_buf_len_al, c.frames) << c.ms << " ms";
    }
    sound_buf_len = SOUND_BUF_LEN_DEFAULT;
    sound_update_buf_length();
}

TEST_F(SoundCore, PollPeriodIsOne48kHzFrame)
{
    EXPECT_EQ(sound_poll_latch, (uint64_t)((double)TIMER_USEC * 20.833333333333332));
    // 14.318 MHz / 48 kHz = 298.3 ticks.
    EXPECT_EQ(sound_poll_latch >> 32, 298u);
}

TEST_F(SoundCore, FirstTickRunsAtOnceAfterReset)
{
    sound_pos_global = 0;
    fixture_run_ticks(0);
    EXPECT_EQ(sound_pos_global, 1);
    polls(9);
    EXPECT_EQ(sound_pos_global, 10);
}

TEST_F(SoundCore, HandlersAddInRegistrationOrderAndTheSumClips)
{
    Source a{"a", 30000, -30000}, b{"b", 10000, -10000}, c{"c", -5000, 5000};
    sound_add_handler(source_get_buffer, &a);
    sound_add_handler(source_get_buffer, &b);
    sound_add_handler(source_get_buffer, &c);
    polls(2400);

    ASSERT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lengths, (std::vector<int>{2400, 2400, 2400}));
    EXPECT_EQ(sound_pos_global, 0);
    std::vector<int16_t> out = drained();
    ASSERT_EQ(out.size(), 2400u * 2);
    // 35,000 and -35,000 clamp at the 16-bit limits.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2 * 2399], 32767);
}

TEST_F(SoundCore, TwentyBlocksPerSecondAndZerosWithoutHandlers)
{
    polls(48000);
    std::vector<int16_t> out = drained();
    EXPECT_EQ(out.size(), 48000u * 2);
    for (int16_t v : out)
        ASSERT_EQ(v, 0);

    Source a{"a", 1, 1};
    sound_add_handler(source_get_buffer, &a);
    polls(48000); // one emulated second
    EXPECT_EQ(calls.size(), 20u);
    for (int len : lengths)
        EXPECT_EQ(len, 2400);
}

TEST_F(SoundCore, ShortBlocksReachTheFrontendToo)
{
    sound_buf_len = 1;
    sound_update_buf_length();
    Source a{"a", 7, -7};
    sound_add_handler(source_get_buffer, &a);
    polls(12 * 3);
    EXPECT_EQ(lengths, (std::vector<int>{12, 12, 12}));
    std::vector<int16_t> out = drained();
    ASSERT_EQ(out.size(), 36u * 2);
    EXPECT_EQ(out[70], 7);
    EXPECT_EQ(out[71], -7);
}

TEST_F(SoundCore, WithoutSinksTheBlocksStillRunAndGoNowhere)
{
    sound_set_sink(nullptr);
    Source a{"a", 7, -7};
    sound_add_handler(source_get_buffer, &a);
    polls(48000 / 10); // two blocks and a CD-audio wake-up
    EXPECT_EQ(lengths, (std::vector<int>{2400, 2400}));
    EXPECT_TRUE(drained().empty());
}

TEST_F(SoundCore, NinthHandlerIsDropped)
{
    Source s[9] = {};
    for (auto &x : s) {
        x.name = "s";
        sound_add_handler(source_get_buffer, &x);
    }
    EXPECT_EQ(sound_handlers_num, SOUND_HANDLERS_MAX);
    polls(2400);
    EXPECT_EQ(calls.size(), 8u);
}

TEST_F(SoundCore, ResetEmptiesTheHandlersAndKeepsThePosition)
{
    Source a{"a", 1, 1};
    sound_add_handler(source_get_buffer, &a);
    polls(100);
    int pos = sound_pos_global;
    EXPECT_GT(pos, 0);
    sound_reset();
    EXPECT_EQ(sound_handlers_num, 0);
    EXPECT_EQ(sound_pos_global, pos);
    EXPECT_EQ(cd_vol_l.load(), 65535);
}

TEST_F(SoundCore, ShortenedBlockEndsAtTheNextTick)
{
    Source a{"a", 1, 1};
    sound_add_handler(source_get_buffer, &a);
    polls(2000);
    sound_buf_len = 100; // 1,200 frames, below the running position
    sound_update_buf_length();
    polls(1);
    EXPECT_EQ(sound_pos_global, 0);
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0], 1200);
}

TEST_F(SoundCore, ElapsedTimeSinceTheLastTick)
{
    polls(5); // just after a tick
    uint64_t half = sound_poll_latch / 2;
    tsc += half >> 32;
    uint64_t e = get_sound_poll_timer_remaining();
    EXPECT_NEAR((double)e, (double)half, (double)(3ull << 32));
    timer_disable(&sound_poll_timer);
    EXPECT_EQ(get_sound_poll_timer_remaining(), sound_poll_latch);
}

TEST(SoundCards, ListAndLookups)
{
    registration_lists_clear();
    sound_init_builtin();
    EXPECT_EQ(sound_count(), 20);
    EXPECT_STREQ(sound_card_getname(0), "None");
    EXPECT_EQ(sound_card_getdevice(0), nullptr);
    EXPECT_EQ(sound_card_get_from_internal_name("sb16"), 10);
    EXPECT_EQ(sound_card_get_from_internal_name("sbpci128"), 18);
    EXPECT_EQ(sound_card_get_from_internal_name("SB16"), 0);
    EXPECT_EQ(sound_card_get_from_internal_name("nosuchcard"), 0);
    EXPECT_STREQ(sound_card_get_internal_name(20), "");
    EXPECT_STREQ(sound_card_getname(20), "");
    EXPECT_EQ(sound_card_available(0), 1);
    EXPECT_EQ(sound_card_available(20), 1);
    EXPECT_EQ(sound_card_has_config(0), 0);
    EXPECT_EQ(sound_card_getdevice(17), sound_card_getdevice(18));
    EXPECT_STREQ(sound_card_getname(1), "Adlib");
    EXPECT_STREQ(sound_card_getname(2), "Adlib");
    registration_lists_clear();
}

int card_inits;
void *count_init(const device_t *info)
{
    card_inits++;
    static int instance;
    return &instance;
}
int unavailable()
{
    return 0;
}

TEST_F(SoundCore, CardInitAddsTheConfiguredCardOnlyWhenAvailable)
{
    static const device_t fits = {"Fits", 0, count_init};
    static const device_t missing = {"Missing", 0, count_init, nullptr, unavailable};
    static const sound_card_t none = {"None", "none", nullptr}, a = {"A", "a", &fits},
                              b = {"B", "b", &missing};
    registration_lists_clear();
    tavo_add_sound(&none);
    tavo_add_sound(&a);
    tavo_add_sound(&b);
    device_init();
    card_inits = 0;
    const struct {
        const char *name;
        int inits;
    } cases[] = {{"none", 0}, {"a", 1}, {"b", 0}, {"nosuchcard", 0}};
    for (const auto &c : cases) {
        sound_card_current = sound_card_get_from_internal_name(c.name);
        sound_card_init();
        EXPECT_EQ(card_inits, c.inits) << c.name;
        EXPECT_EQ(sound_card_available(sound_card_current), sound_card_current != 2) << c.name;
        device_close_all();
        card_inits = 0;
    }
    sound_card_current = 0;
    registration_lists_clear();
}

TEST(SoundCd, VolumesRoutingAndSaturation)
{
    const struct {
        const char *what;
        int16_t l, r;
        int v0, v1, c0, c1, vol_l, vol_r;
        int16_t out_l, out_r;
    } cases[] = {
        {"defaults pass unchanged", 1234, -4321, 255, 255, 1, 2, 65535, 65535, 1234, -4321},
        {"port volumes", 1000, 1000, 128, 51, 1, 2, 65535, 65535, 501, 200},
        {"card volume", 30000, -30000, 255, 255, 1, 2, 32767, 65535, 14999, -30000},
        {"swapped routing", 100, 200, 255, 255, 2, 1, 65535, 65535, 200, 100},
        {"both to both saturate high", 30000, 30000, 255, 255, 3, 3, 65535, 65535, 32767, 32767},
        {"both to both saturate low", -30000, -30000, 255, 255, 3, 3, 65535, 65535, -32768, -32768},
        {"unrouted port is silent", 500, 500, 255, 255, 0, 2, 65535, 65535, 0, 500},
    };
    for (const auto &c : cases) {
        int16_t buf[4] = {c.l, c.r, c.l, c.r};
        sound_cd_mix(buf, 2, c.v0, c.v1, c.c0, c.c1, c.vol_l, c.vol_r);
        EXPECT_EQ(buf[0], c.out_l) << c.what;
        EXPECT_EQ(buf[1], c.out_r) << c.what;
        EXPECT_EQ(buf[2], c.out_l) << c.what;
    }
}

TEST_F(SoundCore, CdVolumeIsStoredAndReset)
{
    sound_set_cd_volume(1000, 70000);
    EXPECT_EQ(cd_vol_l.load(), 1000);
    EXPECT_EQ(cd_vol_r.load(), 65535);
    sound_reset();
    EXPECT_EQ(cd_vol_l.load(), 65535);
}

// A CD block whose left channel counts the frames and whose right channel is 7.
std::vector<int16_t> counting_cd_block()
{
    std::vector<int16_t> cd(2 * SOUND_CD_FRAMES);
    for (int i = 0; i < SOUND_CD_FRAMES; i++) {
        cd[2 * i] = (int16_t)i;
        cd[2 * i + 1] = 7;
    }
    return cd;
}

TEST(SoundCdRing, ResampledByHold)
{
    sound_cd_clear();
    sound_cd_push(counting_cd_block().data());
    std::vector<int32_t> mix(2 * 4800, 0);
    sound_cd_add(mix.data(), 4800);
    // 4,800 steps of 0.91875 stay just below 4,410: the last CD frame is still current.
    EXPECT_EQ(sound_cd_read_count(), 4409u);
    EXPECT_EQ(sound_cd_pending(), 1u);
    EXPECT_EQ(mix[0], 0);
    EXPECT_EQ(mix[1], 7);
    EXPECT_EQ(mix[2 * 1], 0); // 0.91875: still frame 0
    EXPECT_EQ(mix[2 * 2], 1); // 1.8375: frame 1
    EXPECT_EQ(mix[2 * 4799], 4409);

    // The last frame is added once more onto what the sources put there, then the ring is empty.
    std::vector<int32_t> more(2 * 3, 100);
    sound_cd_add(more.data(), 3);
    EXPECT_EQ(more[0], 100 + 4409);
    EXPECT_EQ(more[2], 100);
    EXPECT_EQ(sound_cd_pending(), 0u);

    // An empty ring keeps the position: 0.91875 is left over, so the next block's frame 1
    // follows on the second output frame (a fresh position would hold frame 0 there).
    std::vector<int32_t> idle(2 * 10, 0);
    sound_cd_add(idle.data(), 10);
    for (int32_t v : idle)
        EXPECT_EQ(v, 0);
    sound_cd_push(counting_cd_block().data());
    std::vector<int32_t> next(2 * 2, 0);
    sound_cd_add(next.data(), 2);
    EXPECT_EQ(next[0], 0);
    EXPECT_EQ(next[2], 1);
    sound_cd_clear();
}

TEST(SoundCdRing, KeepsTheNewestFrames)
{
    sound_cd_clear();
    std::vector<int16_t> cd(2 * SOUND_CD_FRAMES);
    for (int block = 0; block < 25; block++) { // 110,250 frames
        for (int i = 0; i < SOUND_CD_FRAMES; i++)
            cd[2 * i] = cd[2 * i + 1] = (int16_t)block;
        sound_cd_push(cd.data());
    }
    EXPECT_EQ(sound_cd_pending(), (uint32_t)SOUND_CD_RING_FRAMES);
    int32_t mix[2] = {0, 0};
    sound_cd_add(mix, 1);
    // The oldest kept frame is 110,250 - 96,000 = 14,250, in block 3.
    EXPECT_EQ(mix[0], 3);
    sound_cd_clear();
}

// The CD audio reaches the frontend inside the mixed blocks, on top of the sources, at the level
// the volume stage set, and clipped with them.
TEST_F(SoundCore, CdAudioIsMixedIntoTheOutputBlocks)
{
    // Drive ports at full volume, left to left and right to right; the card at half volume.
    std::vector<int16_t> cd(2 * SOUND_CD_FRAMES);
    for (int i = 0; i < SOUND_CD_FRAMES; i++) {
        cd[2 * i] = 1000;
        cd[2 * i + 1] = -2000;
    }
    sound_cd_mix(cd.data(), SOUND_CD_FRAMES, 255, 255, 1, 2, 32768, 32768);
    EXPECT_EQ(cd[0], 500);
    EXPECT_EQ(cd[1], -1000);

    const struct {
        const char *what;
        int32_t src_l, src_r;
        int16_t out_l, out_r;
    } cases[] = {
        {"added to the source", 7, -7, 507, -1007},
        {"clipped with the source", 32500, -32000, 32767, -32768},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The CD thread is stopped in between: its block of the last case lands before the next.
        sound_close();
        sound_reset();
        sound_init();
        cd_pos = 0;
        drained();
        sound_cd_push(cd.data());
        Source a{"a", c.src_l, c.src_r};
        sound_add_handler(source_get_buffer, &a);
        polls(2400);
        // 2,400 steps of 0.91875 stay just below 2,205 frames, as 4,800 stay below 4,410.
        EXPECT_EQ(sound_cd_pending(), (uint32_t)(SOUND_CD_FRAMES - 2204));
        polls(2400); // the second block holds the rest, as the CD thread is woken
        std::vector<int16_t> out = drained();
        ASSERT_EQ(out.size(), 4800u * 2);
        for (int i : {0, 1, 2399, 2400, 4799}) {
            EXPECT_EQ(out[2 * i], c.out_l) << i;
            EXPECT_EQ(out[2 * i + 1], c.out_r) << i;
        }
    }
}

// An audio track played from an image: the CD-audio thread's block, through the volume stage,
// reaches the frontend inside the next mixed block.
TEST_F(SoundCore, ImageTrackPlaysIntoTheMixedOutput)
{
    cd_test::ScratchDir dir;
    cd_test::make_track_file(dir / "data.bin", 0, 10, 2352);
    cd_test::make_track_file(dir / "audio.bin", 1, 30, 2352);
    const std::string cue =
        cd_test::write_text(dir / "mixed.cue", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                               "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    image_close();
    cdrom_drive = CDROM_IMAGE;
    ASSERT_EQ(image_open(cue.c_str()), 0);
    atapi->playaudio(10, 30, 0);
    sound_set_cd_volume(32768, 65535); // the card's mixer: left at half

    // The thread is woken in the middle of the second block and its block is waited for, so it
    // lands before that block ends.
    cd_pos = 1200;
    polls(3600);
    for (int i = 0; i < 5000 && sound_cd_pending() < SOUND_CD_FRAMES; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sound_cd_pending(), (uint32_t)SOUND_CD_FRAMES) << "the CD-audio thread gave no block";
    polls(1200);

    std::vector<int16_t> out = drained();
    ASSERT_EQ(out.size(), 4800u * 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2 * 2399 + 1], 0);
    // Output frame j of the second block holds CD frame j x 0.91875.
    auto sample = [](int s) {
        const int sector = s / 1176, i = (s % 1176) * 2;
        return int16_t(cd_test::stored_byte(1, sector, i) | cd_test::stored_byte(1, sector, i + 1) << 8);
    };
    for (const auto &[j, frame] : {std::pair{0, 0}, {1, 0}, {2, 1}, {1000, 918}, {2399, 2204}}) {
        EXPECT_EQ(out[2 * (2400 + j)], int16_t(sample(2 * frame) * 32768 / 65535)) << j;
        EXPECT_EQ(out[2 * (2400 + j) + 1], sample(2 * frame + 1)) << j;
    }
    image_close();
    cdrom_null_open(0);
}

TEST_F(SoundCore, ResetDropsTheWaitingCdAudio)
{
    sound_cd_push(counting_cd_block().data());
    sound_reset();
    EXPECT_EQ(sound_cd_pending(), 0u);
}

TEST_F(SoundCore, CdPacingWrapsEvery4800Ticks)
{
    cd_pos = 0;
    polls(4799);
    EXPECT_EQ(cd_pos, 4799);
    polls(1);
    EXPECT_EQ(cd_pos, 0);
}

} // namespace
