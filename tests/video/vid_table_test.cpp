// Video card table: registration, lookups, the built-in displays and video memory costs.
#include "video/vid_table.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_cga.h"
#include "video/vid_hercules.h"
#include "video/vid_mda.h"

namespace {

// Fixture for the card table tests. It rebuilds the table for each case and puts back the global
// settings that the lookups and timing code read, so a case may overwrite them freely.
class CardTable : public ::testing::Test {
protected:
    const builtin_display_t *saved_display = nullptr;
    int saved_gfxcard = 0, saved_speed = 0, saved_isa = 0, saved_16 = 0;
    float saved_bus = 0;
    void SetUp() override
    {
        // Clearing comes before registration so that entries left by an earlier test cannot add to
        // the count or shift the indices checked below.
        registration_lists_clear();
        video_init_builtin();
        saved_display = video_builtin, saved_gfxcard = gfxcard, saved_speed = video_speed;
        saved_isa = isa_cycles, saved_bus = bus_timing, saved_16 = cpu_16bitbus;
    }
    void TearDown() override
    {
        // These globals outlive the case. The display goes back through its setter, the others by
        // plain assignment.
        video_set_builtin(saved_display), gfxcard = saved_gfxcard, video_speed = saved_speed;
        isa_cycles = saved_isa, bus_timing = saved_bus, cpu_16bitbus = saved_16;
        registration_lists_clear();
    }
};

// Pins table positions. Index 49 is one past the end and gives an empty name, while -1 stands for
// the built-in display.
TEST_F(CardTable, FortyNineRecordsInOrder)
{
    EXPECT_EQ(video_count(), 49);
    EXPECT_STREQ(video_card_getname(0), "3DFX Voodoo Banshee (reference)");
    EXPECT_STREQ(video_card_getname(10), "CGA");
    EXPECT_STREQ(video_card_getname(20), "Hercules");
    EXPECT_STREQ(video_card_getname(27), "MDA");
    EXPECT_STREQ(video_card_getname(48), "Yamaha V6355D");
    EXPECT_STREQ(video_card_getname(49), "");
    EXPECT_STREQ(video_card_getname(-1), "Built-in video");
    // Legacy numbers are unique, 35 is unused.
    bool seen[64] = {};
    for (int i = 0; i < 49; i++) {
        int l = video_new_to_old(i);
        // The assertion must stop the test here, because l indexes seen[] on the next lines.
        ASSERT_TRUE(l >= 0 && l < 64);
        EXPECT_FALSE(seen[l]) << l;
        seen[l] = true;
    }
    EXPECT_FALSE(seen[35]);
}

// Without any ROM files: the cards that need none are offered, those that need a BIOS or a
// font are not, and cards still to be built are never offered.
TEST_F(CardTable, AvailabilityFollowsRomsAndBuiltDevices)
{
    const struct {
        const char *internal;
        bool available;
    } cases[] = {
        {"cga", true},          {"mda", true},         {"hercules", true},    {"incolor", true},
        {"plantronics", true},  {"compaq_cga", true},  {"quadcolor", true},   {"wy700", true},
        {"vga", false},         {"ega", false},        {"et4000ax", false},   {"genius", false},
        {"cl_gd5428", false},   {"oti067", false},     {"stealth3d_2000", false}, {"v3_3000", false},
    };
    for (const auto &c : cases) {
        // Goes from internal name to legacy number to table index, since video_card_available
        // takes an index. An unknown name gives legacy 0, the same as "cga", so a misspelt row
        // would test the CGA instead.
        const int card = video_old_to_new(video_get_video_from_internal_name(c.internal));
        EXPECT_EQ(video_card_available(card) != 0, c.available) << c.internal;
    }
    EXPECT_TRUE(video_card_available(-1));
    EXPECT_FALSE(video_card_available(200));
}

TEST_F(CardTable, NameLookups)
{
    struct {
        const char *internal;
        int legacy;
    } names[] = {{"cga", 0}, {"mda", 1}, {"hercules", 2}, {"vga", 13}, {"v6355d", 49},
                 {"compaq_cga", 33}, {"builtin", -1}, {"nosuchcard", 0}};
    for (const auto &n : names)
        EXPECT_EQ(video_get_video_from_internal_name(n.internal), n.legacy) << n.internal;
    EXPECT_STREQ(video_get_internal_name(video_old_to_new(2)), "hercules");
    EXPECT_STREQ(video_get_internal_name(-1), "builtin");
    EXPECT_EQ(video_old_to_new(-1), -1);
    // An unused legacy number falls back to table index 0, the first record, which is not the CGA
    // at index 10.
    EXPECT_EQ(video_old_to_new(35), 0);
    EXPECT_EQ(video_card_getid("Built-in video"), -1);
    EXPECT_EQ(video_card_getid("Hercules"), 20);
    // An unknown display name also gives 0, so the result alone does not tell a miss from the
    // first record.
    EXPECT_EQ(video_card_getid("No Such Card"), 0);
    EXPECT_EQ(video_card_getdevice(10, nullptr), &cga_device);
    EXPECT_TRUE(video_card_has_config(20, nullptr));
}

struct ClassCase {
    const builtin_display_t *display;
    // A legacy number, not a table index: 0 is the CGA here, although its index is 10.
    int gfxcard;
    // Compared for equality, so the predicates must return exactly 0 or 1. The classes are not
    // exclusive: the PC1640 with an MDA reports both MDA and EGA/VGA.
    int mda, cga, ega;
};

TEST_F(CardTable, DisplayClassByMachineAndCard)
{
    const ClassCase cases[] = {
        {nullptr, 0, 0, 1, 0},          // generic XT, CGA
        {nullptr, 1, 1, 0, 0},          // generic XT, MDA
        {nullptr, 2, 1, 0, 0},          // generic XT, Hercules
        {nullptr, 13, 0, 0, 1},         // generic XT, VGA
        {&display_pcjr, 1, 0, 1, 0},    // PCjr ignores the card
        {&display_pc1640, -1, 0, 0, 1}, // PC1640 built-in
        {&display_pc1640, 1, 1, 0, 1},  // PC1640 with an MDA: card lookup, and still EGA/VGA
        {&display_ps1, 0, 0, 0, 1},     // PS/1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << (c.display ? c.display->device->name : "none")
                                        << " gfxcard " << c.gfxcard);
        video_set_builtin(c.display);
        gfxcard = c.gfxcard;
        EXPECT_EQ(video_is_mda(), c.mda);
        EXPECT_EQ(video_is_cga(), c.cga);
        EXPECT_EQ(video_is_ega_vga(), c.ega);
    }
}

// Inputs to the timing calculation, then the expected write and read costs for byte, word and
// long. A speed of -1 takes the timing of the card or built-in display; 0 and up choose a fixed
// setting.
struct TimingCase {
    const char *what;
    const builtin_display_t *display;
    int gfxcard, speed, isa;
    float bus;
    int bus16;
    int wb, ww, wl, rb, rw, rl;
};

TEST_F(CardTable, VideoMemoryCosts)
{
    // ISA costs scale with the multiplier: the CGA's 8, 16, 32 at x1 match the 32, 64, 128 of
    // speed 0 at x4. Bus costs drop fractions: a ViRGE long write of 3 clocks at 2.5 is 7.5,
    // stored as 7. On a 16-bit bus a long costs two words, so speed 5 gives 6 + 6 = 12 instead of
    // 8.
    const TimingCase cases[] = {
        {"speed 6 is free", nullptr, 0, 6, 4, 2.0f, 0, 0, 0, 0, 0, 0, 0},
        {"speed 0, ISA x4", nullptr, 0, 0, 4, 2.0f, 0, 32, 64, 128, 32, 64, 128},
        {"speed 5, bus 2.0", nullptr, 0, 5, 4, 2.0f, 0, 6, 6, 8, 6, 6, 8},
        {"speed 5, 16-bit bus", nullptr, 0, 5, 4, 2.0f, 1, 6, 6, 12, 6, 6, 12},
        {"ViRGE, bus 2.5", nullptr, 11, -1, 4, 2.5f, 0, 5, 5, 7, 70, 70, 112},
        {"CGA card, ISA x1", nullptr, 0, -1, 1, 1.0f, 0, 8, 16, 32, 8, 16, 32},
        {"PCjr machine timing", &display_pcjr, 0, -1, 4, 3.0f, 0, 0, 0, 0, 0, 0, 0},
        {"AMA-932J with a card: the card's", &display_ama932j, 11, -1, 4, 2.5f, 0, 5, 5, 7, 70, 70, 112},
        {"AMA-932J built-in", &display_ama932j, -1, -1, 2, 2.5f, 0, 12, 16, 32, 12, 16, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        video_set_builtin(c.display);
        gfxcard = c.gfxcard;
        video_speed = c.speed;
        isa_cycles = c.isa;
        bus_timing = c.bus;
        cpu_16bitbus = c.bus16;
        // The costs are computed from the settings above, so this call must follow all of them.
        // Each row sets every input, leaving nothing over from the row before.
        video_updatetiming();
        EXPECT_EQ(video_timing_write_b, c.wb);
        EXPECT_EQ(video_timing_write_w, c.ww);
        EXPECT_EQ(video_timing_write_l, c.wl);
        EXPECT_EQ(video_timing_read_b, c.rb);
        EXPECT_EQ(video_timing_read_w, c.rw);
        EXPECT_EQ(video_timing_read_l, c.rl);
    }
}

} // namespace
