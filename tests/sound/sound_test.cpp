// The sound core: block length, the 48 kHz poll and the mixer that hands blocks to the frontend
// layer, the card list and the CD-audio volume stage.
#include "sound/sound.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/pit.h"
#include "core/thread.h"
#include "core/timer.h"
#include "frontend/libretro.h"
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
        sound_set_sinks(givealbuffer, givealbuffer_cd); // as the frontend installs them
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
    sound_set_sinks(nullptr, nullptr);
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

TEST_F(SoundCore, CdPacingWrapsEvery4800Ticks)
{
    cd_pos = 0;
    polls(4799);
    EXPECT_EQ(cd_pos, 4799);
    polls(1);
    EXPECT_EQ(cd_pos, 0);
}

} // namespace
