/*
 * Tests the PC layer end to end: start-up, machine rebuilds, the 10 ms slice of runpc and the
 * once-a-second counter. The suite sets up one emulator in a temporary data folder, and the tests
 * share it and its globals. A test picks a machine with build, runs slices and compares globals
 * such as tsc, framecount and lr_mouse_x before and after. State a test changes therefore has to
 * be put back, or set again by the next build.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "frontend/input.h"
#include "frontend/libretro.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "machines/pit_board.h"
#include "networking/network.h"
#include "sound/lpt_devices.h"
#include "sound/snd_gus.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "support/builtin_lists.h"
#include "system/machine_config.h"
#include "system/pc.h"
#include "video/vid_cga.h"
#include "video/video.h"
#include "video/voodoo.h"

namespace {

void test_at_init()
{
    AT = 1;
    pic_init();
    pit_board_init();
    mem_add_bios();
}

void test_xt_init()
{
    pic_init();
    pit_board_init();
    mem_add_bios();
}

const model_t test_at_model = {
    .name = "[286] Test AT", .internal_name = "test_at", .romset = 0,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_FLAG_AT,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = test_at_init,
};
// Its RAM limit lies 64 KB above the 640 KB line, so the RAM can reach into the window at A0000h.
const model_t test_xt704_model = {
    .name = "[8088] Test XT 704", .internal_name = "test_xt704", .romset = 0,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 704, .ram_granularity = 16,
    .init = test_xt_init,
};
// The same with a built-in display of the EGA class that no card replaces (a CGA device
// stands in for it).
const builtin_display_t test_ega_display = {
    &cga_device, display_use_t::Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_pc1512, false,
};
const model_t test_xt704_ega_model = {
    .name = "[8088] Test XT 704 EGA", .internal_name = "test_xt704_ega", .romset = 0,
    .cpu = {{"", cpus_8088}},
    .flags = MODEL_VIDEO,
    .min_ram = 64, .max_ram = 704, .ram_granularity = 16,
    .init = test_xt_init,
    .display = &test_ega_display,
};

// The model indexes are static because SetUpTestSuite fills them once for the whole suite, while
// TearDown runs after each test.
struct PcFixture : ::testing::Test {
    static std::string dir;
    static int xt, at, xt704, xt704_ega;

    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/tavo_pc_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        for (const char *sub : {"roms", "roms/ibmpc", "nvr", "nvr/default", "configs", "logs"})
            ASSERT_TRUE(tavo_create_directory((dir + sub).c_str()));
        // An 8 KB BIOS whose reset vector at FFFF0h jumps to itself.
        std::vector<char> bios(0x2000, char(0x90));
        // The 8 KB image ends at FFFFFh and so starts at FE000h; offset 1FF0h is then FFFF0h. EB
        // FE is a short jump by -2, back to its own first byte.
        bios[0x1ff0] = char(0xeb);
        bios[0x1ff1] = char(0xfe);
        std::ofstream(dir + "roms/ibmpc/pc102782.bin", std::ios::binary).write(bios.data(), bios.size());
        std::ofstream(dir + "configs/test.cfg") << "model = ibmpc\nmem_size = 640\n";

        // runpc reads the frontend's pads.
        input_state_cb = [](unsigned, unsigned, unsigned, unsigned) -> int16_t { return 0; };
        lr_install_hooks();
        paths_init(dir.c_str());
        // This clears the lists, so the test models have to be added afterwards. Each add appends
        // one model, whose index is then model_count() - 1.
        tavo_test::register_builtin_lists();
        xt = model_get_model_from_internal_name("ibmpc");
        tavo_add_model(&test_at_model);
        at = model_count() - 1;
        tavo_add_model(&test_xt704_model);
        xt704 = model_count() - 1;
        tavo_add_model(&test_xt704_ega_model);
        xt704_ega = model_count() - 1;

        std::string cfg = dir + "configs/test.cfg";
        char *argv[] = {(char *)"tavo", (char *)"--config", cfg.data()};
        initpc(3, argv);
    }
    static void TearDownTestSuite()
    {
        device_close_all();
        closevideo();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    // Selects model m through the globals, then loads its ROMs and rebuilds the machine; the
    // globals must be set before both calls. A failed ASSERT here returns from build only, and the
    // calling test carries on.
    void build(int m, int kb)
    {
        model = m;
        romset = models[m]->romset;
        cpu_manufacturer = 0;
        cpu = 0;
        mem_size = kb;
        ASSERT_EQ(loadbios(), 1);
        resetpchard();
    }
    void TearDown() override
    {
        // Clears the extra cards so that the next test's build does not add them again.
        GUS = voodoo_enabled = 0;
    }
};
std::string PcFixture::dir;
int PcFixture::xt, PcFixture::at, PcFixture::xt704, PcFixture::xt704_ega;

// Checks what initpc left behind in SetUpTestSuite: configs/test.cfg gives the name "test",
// without folder or extension.
TEST_F(PcFixture, InitpcTakesTheConfigurationName)
{
    EXPECT_STREQ(config_name, "test");
    EXPECT_EQ(std::string(config_file_default), dir + "configs/test.cfg");
    EXPECT_EQ(atfullspeed, 1);
}

// The XT's clock argument is the 14,318,184 Hz crystal, the AT's the clock of the first 286 in the
// list, which build selects with cpu = 0.
TEST_F(PcFixture, PitClockFollowsTheMachineClass)
{
    build(xt, 640);
    ASSERT_EQ(pc_machine_ready, 1);
    EXPECT_EQ(cpuclock, 14318184.0f);

    build(at, 1);
    ASSERT_EQ(pc_machine_ready, 1);
    EXPECT_EQ(AT, 1);
    EXPECT_EQ(cpuclock, float(cpus_286[0].clock_hz));
}

TEST_F(PcFixture, XtWithRoomAbove640KbGetsRamAtA0000)
{
    build(xt704, 704);
    ASSERT_EQ(pc_machine_ready, 1);
    // 704 KB end at B0000h, so the RAM covers the whole 64 KB from A0000h. The 640 KB build that
    // follows shows that the mapping shrinks again.
    EXPECT_EQ(ram_low_mapping.size, 704u * 1024);
    build(xt, 640);
    EXPECT_EQ(ram_low_mapping.size, 640u * 1024);
}

// The machine's own display, not the configured card nor the last machine's display, decides
// the window at A0000h, before the board build runs: an EGA-class one needs it.
TEST_F(PcFixture, BuiltInDisplayDecidesTheRamAtA0000)
{
    // Built first so that the state left by a machine without this display is there to be
    // replaced.
    build(xt, 640);
    build(xt704_ega, 704);
    ASSERT_EQ(pc_machine_ready, 1);
    EXPECT_EQ(video_builtin, &test_ega_display);
    // 704 KB are configured but only 640 KB are mapped, which leaves A0000h to the display.
    EXPECT_EQ(ram_low_mapping.size, 640u * 1024);
    build(xt704, 704);
    EXPECT_EQ(video_builtin, nullptr);
    EXPECT_EQ(ram_low_mapping.size, 704u * 1024);
}

TEST_F(PcFixture, ExtraCardsAreAddedInOrder)
{
    GUS = voodoo_enabled = 1;
    build(xt, 640);
    // Starting at -1 makes a missing card fail: a missing GUS fails the ASSERT, and a missing
    // Voodoo cannot exceed a slot of 0 or more.
    int gus_slot = -1, voodoo_slot = -1;
    for (int c = 0; c < DEVICE_MAX; c++) {
        if (devices[c] == &gus_device)
            gus_slot = c;
        if (devices[c] == &voodoo_device)
            voodoo_slot = c;
    }
    ASSERT_GE(gus_slot, 0);
    EXPECT_GT(voodoo_slot, gus_slot);
}

TEST_F(PcFixture, SliceRunsTenMillisecondsOfCpuTime)
{
    build(xt, 640);
    ASSERT_EQ(pc_machine_ready, 1);
    // 47,727 CPU clocks at three crystal ticks each make 143,181 ticks, within the tolerance used
    // below.
    int budget = cpu_get_speed() / 100;
    EXPECT_EQ(budget, 47727);
    uint64_t before = tsc;
    runpc();
    // The XT time base counts the 14.318 MHz crystal: 10 ms are 143,182 ticks (the last
    // instruction may run past the budget).
    EXPECT_NEAR(double(tsc - before), 143182.0, 64.0);
}

TEST_F(PcFixture, MouseIsPolledEverySecondSlice)
{
    build(xt, 640);
    int polled = 0;
    for (int slice = 0; slice < 4; slice++) {
        lr_mouse_x = 5;
        runpc();
        // A poll consumes the movement and leaves 0, so the 5 set before each slice shows whether
        // that slice polled. Four slices must give two polls.
        polled += lr_mouse_x == 0;
    }
    EXPECT_EQ(polled, 2);
}

TEST_F(PcFixture, WithoutInputHooksTheSliceRunsAndPollsNothing)
{
    build(xt, 640);
    pc_set_input_hooks({});
    lr_mouse_x = 5;
    uint64_t before = tsc;
    // Two slices are run because the mouse is polled in every second one; a single slice could
    // miss the poll even with hooks installed.
    runpc();
    runpc();
    EXPECT_GT(tsc, before);
    EXPECT_EQ(lr_mouse_x, 5);
    // Puts the hooks back for the later tests as well, and the next two slices prove that polling
    // resumes.
    lr_install_hooks();
    runpc();
    runpc();
    EXPECT_EQ(lr_mouse_x, 0);
}

TEST_F(PcFixture, NothingRunsWithoutAMachineOrAfterAFatalStop)
{
    build(xt, 640);
    fatal("test stop\n");
    uint64_t before = tsc;
    int frames = framecount;
    runpc();
    EXPECT_EQ(tsc, before);
    EXPECT_EQ(framecount, frames);

    // A rebuild clears the stop.
    build(xt, 640);
    EXPECT_EQ(tavo_fatal_stopped, 0);
    runpc();
    EXPECT_GT(tsc, before);

    // With the fatal stop already cleared, this shows that the ready flag alone also keeps time
    // from advancing.
    pc_machine_ready = 0;
    before = tsc;
    runpc();
    EXPECT_EQ(tsc, before);
}

TEST_F(PcFixture, OnesecLatchesTheSliceCount)
{
    build(xt, 640);
    // Slices run by earlier tests may still be counted, so the count starts from 0 to make the
    // expected 3 exact.
    framecount = 0;
    for (int c = 0; c < 3; c++)
        runpc();
    onesec();
    EXPECT_EQ(fps, 3);
    EXPECT_EQ(framecount, 0);
}

} // namespace
