// The machine configuration written from the core options.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "core/device.h"
#include "cpu/cpu.h"
#include "frontend/content.h"
#include "frontend/options.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "sound/sound.h"

namespace {

// Checks how core option values become the text of a machine configuration. The first group
// registers two small test machines and two joystick types, puts option values into a map, and
// searches the text that written() gets back from lr_write_options_to. The later tests register
// the built-in sound cards, and machines where needed, and look at the generated option table or
// the written text. The registration lists and the map are global, so they are cleared or refilled
// before use, and registration has to come before anything that reads the lists.
const fpu_t fpus_387[] = {{"None", "none", FPU_NONE}, {"387", "387", FPU_387}, {nullptr, nullptr, 0}};

cpu_t make_cpu(const char *name, int hz)
{
    cpu_t c{};
    snprintf(c.name, sizeof(c.name), "%s", name);
    c.cpu_type = CPU_386SX;
    c.fpus = fpus_387;
    c.clock_hz = hz;
    return c;
}

// A CPU list carries no length; a row with cpu_type -1 marks its end.
cpu_t end_row()
{
    cpu_t c{};
    c.cpu_type = -1;
    return c;
}

const cpu_t intel_386[] = {make_cpu("386/25", 25000000), make_cpu("386/33", 33333333),
                           make_cpu("386/40", 40000000), end_row()};
// The faster CPU comes first here, unlike in the Intel list, so a pick by position instead of by
// clock shows up.
const cpu_t amd_386[] = {make_cpu("Am386/40", 40000000), make_cpu("Am386/33", 33333333), end_row()};

model_t make_model(const char *name, const char *internal, bool two_makers)
{
    model_t m{};
    snprintf(m.name, sizeof(m.name), "%s", name);
    m.romset = 1;
    snprintf(m.internal_name, sizeof(m.internal_name), "%s", internal);
    snprintf(m.cpu[0].name, 8, "Intel");
    m.cpu[0].cpus = intel_386;
    // With one maker, slot 1 stays zeroed and its name is empty, so a choice of "AMD" finds
    // nothing there.
    if (two_makers) {
        snprintf(m.cpu[1].name, 8, "AMD");
        m.cpu[1].cpus = amd_386;
    }
    // The CD tests below expect an IDE controller because the test machines are AT-class.
    m.flags = MODEL_AT;
    return m;
}

const model_t intel_only = make_model("Test 386", "test386", false);
const model_t two_makers = make_model("Test 386 Two", "test386two", true);

joystick_t make_joystick(const char *name, int count, int axes, int buttons, int povs)
{
    joystick_t j{};
    snprintf(j.name, sizeof(j.name), "%s", name);
    j.max_joysticks = count;
    j.axis_count = axes;
    j.button_count = buttons;
    j.pov_count = povs;
    return j;
}
const joystick_t two_button = make_joystick("Test 2-button joysticks", 2, 2, 2, 0);
const joystick_t hat_stick = make_joystick("Test hat joystick", 1, 4, 12, 1);

std::map<std::string, std::string> values;
// A key missing from the map reads as null, an option without a value, while an empty string is
// passed on as a value. The pointer belongs to the map and is good only until the entry changes.
const char *get(const char *key)
{
    auto it = values.find(key);
    return it == values.end() ? nullptr : it->second.c_str();
}

std::string written(const char *floppy = nullptr, const char *cd = nullptr)
{
    FILE *f = tmpfile();
    lr_write_options_to(f, get, floppy, cd);
    std::string text;
    // A stream must be repositioned between writing and reading, and the reading has to start at
    // the first byte.
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF)
        text += (char)c;
    fclose(f);
    return text;
}

class OptionsConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Types left by other tests would shift the joystick indexes: the old-style value "0" must
        // mean the first type added below and "1" the second.
        registration_lists_clear();
        tavo_add_model(&intel_only);
        tavo_add_model(&two_makers);
        tavo_add_joystick(&two_button);
        tavo_add_joystick(&hat_stick);
    }
    void SetUp() override
    {
        values.clear();
        // The hard disk path is a global that MediaAndHardDisk fills in; without this reset its
        // disk would show up in the tests after it.
        lr_hdd[0] = 0;
    }
    static bool has(const std::string &text, const std::string &line)
    {
        // This is a plain substring search, so the newline in the expected text matters: "cpu = 1"
        // alone would also match "cpu = 10".
        return text.find(line) != std::string::npos;
    }
};

TEST_F(OptionsConfig, CpuSpeedPicksFastestAtMostTheValue)
{
    // Speeds are in kHz and clocks in Hz. "33333" must still admit row 1, although 33,333,000 is a
    // little below its 33,333,333 Hz, while "33000" falls back to the 25 MHz row. "20000" is below
    // every row and gives the slowest.
    struct {
        const char *speed;
        int row;
    } cases[] = {{"33333", 1}, {"33000", 0}, {"39999", 1}, {"100000", 2}, {"20000", 0}, {"default", 0}};
    for (const auto &c : cases) {
        values = {{"tavo_model", "test386"}, {"tavo_cpu_speed", c.speed}};
        std::string t = written();
        EXPECT_TRUE(has(t, "cpu_manufacturer = 0\ncpu = " + std::to_string(c.row) + "\n")) << c.speed << "\n" << t;
    }
    // Slowest by clock when none is at most the value, whatever the row order.
    EXPECT_EQ(lr_pick_cpu(amd_386, 1000), 1);
}

TEST_F(OptionsConfig, MakerSlotNeedsAMatchingSecondSlot)
{
    values = {{"tavo_model", "test386"}, {"tavo_cpu_manu", "AMD"}};
    EXPECT_TRUE(has(written(), "cpu_manufacturer = 0\n"));
    // 40 MHz is row 0 in the AMD list but row 2 in the Intel one, so the row number also proves
    // which list was searched.
    values = {{"tavo_model", "test386two"}, {"tavo_cpu_manu", "AMD"}, {"tavo_cpu_speed", "40000"}};
    EXPECT_TRUE(has(written(), "cpu_manufacturer = 1\ncpu = 0\n"));
    values = {{"tavo_model", "test386two"}, {"tavo_cpu_manu", "Intel"}}; // slot 0 is never compared
    EXPECT_TRUE(has(written(), "cpu_manufacturer = 0\n"));
}

TEST_F(OptionsConfig, PlainKeys)
{
    // Memory is chosen in MB and written in KB: 64 becomes 65536, and values out of range or not
    // numeric give 16 MB, 16384. "installed" is written as the name of the CPU's own coprocessor,
    // here 387 from fpus_387.
    struct {
        const char *key, *value, *line;
    } cases[] = {
        {"tavo_mem", "64", "mem_size = 65536\n"},
        {"tavo_mem", "0", "mem_size = 16384\n"},     // out of range
        {"tavo_mem", "-5", "mem_size = 16384\n"},
        {"tavo_mem", "junk", "mem_size = 16384\n"},
        {"tavo_netcard", "none", "netcard = \n"},
        {"tavo_netcard", "ne2000", "netcard = ne2000\n"},
        {"tavo_dynarec", "disabled", "cpu_use_dynarec = 0\n"},
        {"tavo_gus", "enabled", "gus = 1\n"},
        {"tavo_fpu", "installed", "fpu = 387\n"},
        {"tavo_host_cdrom", "3", "cdrom_drive = 3\n"},
    };
    for (const auto &c : cases) {
        values = {{"tavo_model", "test386"}, {c.key, c.value}};
        std::string t = written();
        EXPECT_TRUE(has(t, c.line)) << c.key << "=" << c.value << "\n" << t;
    }
    values = {};
    std::string t = written();
    EXPECT_FALSE(has(t, "model ="));
    EXPECT_TRUE(has(t, "mem_size = 16384\ncpu_use_dynarec = 1\n"));
    EXPECT_TRUE(has(t, "gus = 0\nvoodoo = 0\ngameblaster = 0\nssi2001 = 0\n"));
}

TEST_F(OptionsConfig, MediaAndHardDisk)
{
    // A host drive is chosen along with a CD image to show that the image wins: its path is
    // written and drive 3 is not.
    values = {{"tavo_model", "test386"}, {"tavo_host_cdrom", "3"}};
    snprintf(lr_hdd, sizeof(lr_hdd), "/d/c.vhd");
    lr_hdd_spt = 63;
    lr_hdd_hpc = 16;
    lr_hdd_cyl = 1024;
    std::string t = written("/f/a.img", "/f/b.iso");
    EXPECT_TRUE(has(t, "hdd_controller = ide\nhdc_fn = /d/c.vhd\nhdc_sectors = 63\nhdc_heads = 16\nhdc_cylinders = 1024\n"));
    EXPECT_TRUE(has(t, "disc_a = /f/a.img\n"));
    EXPECT_TRUE(has(t, "cdrom_drive = 200\ncdrom_path = /f/b.iso\n"));
    EXPECT_FALSE(has(t, "cdrom_drive = 3"));
}

// A CD without a hard disk still gets the IDE channels on an AT-class machine, where the
// CD-ROM drive hangs; an XT-class machine gets no controller for it.
TEST_F(OptionsConfig, CdAloneBringsTheIdeChannels)
{
    values = {{"tavo_model", "test386"}};
    EXPECT_TRUE(has(written(nullptr, "/f/b.cue"), "hdd_controller = ide\n"));
    values = {{"tavo_model", "test386"}, {"tavo_host_cdrom", "1"}};
    EXPECT_TRUE(has(written(nullptr, nullptr), "hdd_controller = ide\n"));
    values = {{"tavo_model", "test386"}, {"tavo_host_cdrom", "none"}};
    EXPECT_FALSE(has(written(nullptr, nullptr), "hdd_controller"));
}

// A type is named by its name; option files of earlier versions hold its index in the list,
// which still reads as that type.
TEST_F(OptionsConfig, JoystickByNameOrOldIndex)
{
    // An index has to be a whole number within the list, so "1x", "-1" and "2" select nothing.
    // Names must match exactly, including case.
    struct {
        const char *value;
        const char *type; // the type written, null for none
    } cases[] = {
        {"Test 2-button joysticks", "Test 2-button joysticks"},
        {"Test hat joystick", "Test hat joystick"},
        {"0", "Test 2-button joysticks"},
        {"1", "Test hat joystick"},
        {"none", nullptr},
        {"2", nullptr},
        {"7", nullptr},
        {"-1", nullptr},
        {"x", nullptr},
        {"1x", nullptr},
        {"test hat joystick", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        values = {{"tavo_joystick", c.value}};
        std::string t = written();
        if (c.type)
            EXPECT_TRUE(has(t, std::string("joystick = ") + c.type + "\n\n[Joysticks]\n")) << c.value << "\n" << t;
        else
            EXPECT_FALSE(has(t, "[Joysticks]")) << c.value << "\n" << t;
    }
}

TEST_F(OptionsConfig, JoystickMapping)
{
    values = {{"tavo_joystick", "Test 2-button joysticks"}};
    std::string t = written();
    // Joysticks count from 0 in the key, but the pad number in the value starts at 1.
    EXPECT_TRUE(has(t, "joystick = Test 2-button joysticks\n\n[Joysticks]\n"
                       "joystick_0_nr = 1\njoystick_0_axis_0 = 0\njoystick_0_axis_1 = 1\n"
                       "joystick_0_button_0 = 0\njoystick_0_button_1 = 1\n"
                       "joystick_1_nr = 2\n"))
        << t;
    EXPECT_FALSE(has(t, "pov"));

    values = {{"tavo_joystick", "Test hat joystick"}};
    t = written();
    // The pad has ten buttons, 0 to 9, so the joystick's button 10 is mapped to button 0. The POV
    // values are single bits printed as signed numbers: bit 31 for x and bit 30 for y.
    EXPECT_TRUE(has(t, "joystick_0_button_9 = 9\njoystick_0_button_10 = 0\n"));
    EXPECT_TRUE(has(t, "joystick_0_pov_0_x = -2147483648\njoystick_0_pov_0_y = 1073741824\n"));
}

} // namespace

// The sound card offered first is the Sound Blaster 2.0 (internal name "sb2.0"), when built.
TEST(OptionsSoundCard, DefaultIsTheSoundBlaster20)
{
    registration_lists_clear();
    sound_init_builtin();
    lr_options_build();
    const retro_core_option_v2_definition *def = nullptr;
    // A slot's key may be null, so it is tested before a string is made from it.
    for (int i = 0; i < LR_NUM_OPTIONS; i++)
        if (lr_option_defs[i].key && std::string(lr_option_defs[i].key) == "tavo_sndcard")
            def = &lr_option_defs[i];
    ASSERT_NE(def, nullptr);
    ASSERT_NE(def->default_value, nullptr);
    EXPECT_STREQ(def->default_value, sound_card_available(sound_card_get_from_internal_name("sb2.0")) ? "sb2.0" : "none");
    registration_lists_clear();
}

// No option offers two values under one label (the AdLib and its MCA version are both "Adlib").
TEST(OptionsLabels, EveryValueOfAnOptionReadsDifferently)
{
    registration_lists_clear();
    sound_init_builtin();
    lr_options_build();
    for (int i = 0; i < LR_NUM_OPTIONS; i++) {
        SCOPED_TRACE(lr_option_defs[i].key);
        std::set<std::string> labels;
        // The values end at the first null one, or at the end of the array if it is full.
        for (int v = 0; v < RETRO_NUM_CORE_OPTION_VALUES_MAX && lr_option_defs[i].values[v].value; v++) {
            const char *label = lr_option_defs[i].values[v].label;
            // An entry without a label is shown by its value, so the value has to differ from the
            // other labels too.
            const std::string shown = label ? label : lr_option_defs[i].values[v].value;
            EXPECT_TRUE(labels.insert(shown).second) << "two values read \"" << shown << "\"";
        }
    }
    registration_lists_clear();
}

// The option lists are the same for every machine: a Micro Channel sound card chosen for a
// machine without that bus is left out (with a message), and kept on one that has it.
TEST(OptionsSoundCard, ACardWhoseBusTheMachineLacksIsLeftOut)
{
    registration_lists_clear();
    // The machines are needed as well as the cards, since the machine's bus decides whether a card
    // is kept.
    model_init_builtin();
    sound_init_builtin();
    const struct {
        const char *model, *card, *line;
    } cases[] = {
        {"ibmpc", "adlib_mca", "sndcard = none\n"},
        {"ibmps2_m80", "adlib_mca", "sndcard = adlib_mca\n"},
        {"ibmpc", "adlib", "sndcard = adlib\n"},
    };
    for (const auto &c : cases) {
        values = {{"tavo_model", c.model}, {"tavo_sndcard", c.card}};
        const std::string t = written();
        EXPECT_NE(t.find(c.line), std::string::npos) << c.model << " " << c.card << "\n" << t;
    }
    values.clear();
    registration_lists_clear();
}
