/*
 * Tests the configuration text format, its typed getters and its saving, some file name helpers,
 * and the loading and saving of a whole machine setup. Each test works in its own temporary
 * directory, with the parsed text held in numbered trees: 0 for the machine's file and 1 for the
 * global tavo.cfg. The machine tests write both files first, call loadconfig, and then look at the
 * program's global variables, which outlive a test; each test therefore sets up the values it
 * checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/config.h"
#include "core/device.h"
#include "core/lpt.h"
#include "core/paths.h"
#include "cpu/cpu.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "machines/mouse.h"
#include "networking/network.h"
#include "sound/lpt_devices.h"
#include "sound/sound.h"
#include "storage/cdrom.h"
#include "storage/disc.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "support/builtin_lists.h"
#include "system/machine_config.h"

namespace {

struct ConfigFixture : ::testing::Test {
    std::string dir; // with a trailing '/'

    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/tavo_config_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
    }
    void TearDown() override
    {
        // The trees are global, so both are emptied lest the next test find old keys.
        config_free(0);
        config_free(1);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir + name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned. Binary mode keeps \r\n as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string get(const char *section, const char *key)
    {
        const char *v = config_get_string(0, section, key, nullptr);
        // Makes an absent key comparable as text and keeps a null pointer out of std::string.
        return v ? v : "<missing>";
    }
};

TEST_F(ConfigFixture, LineParsing)
{
    // The rules pinned here: leading blanks are skipped, trailing ones in a value are kept, and
    // the line end is dropped. Any run of '=' and blanks separates key from value, and a key
    // without a value is not stored. '#' starts a comment in the first column. A header lacking
    // its ']' opens no section, so its keys stay in the unnamed one, and of two equal keys the
    // first is found.
    struct Case {
        const char *text;
        const char *section;
        const char *key;
        const char *value;
    } cases[] = {
        {"  mem_size=8192\n", nullptr, "mem_size", "8192"},
        {"model ==  = ibmpc\n", nullptr, "model", "ibmpc"},
        {"name = two words  \r\n", nullptr, "name", "two words  "},
        {"keyalone\n", nullptr, "keyalone", "<missing>"},
        {"empty = \n", nullptr, "empty", "<missing>"},
        {"# mem_size = 1\n", nullptr, "mem_size", "<missing>"},
        {"   # mem_size = 1\n", nullptr, "# mem_size", "<missing>"},
        {"= value\n", nullptr, "", "<missing>"},
        {"mem_size = 2048", nullptr, "mem_size", "2048"},
        {"[Sound Blaster 16]\naddr = 0x220\n", "Sound Blaster 16", "addr", "0x220"},
        {"[Broken\naddr = 1\n", nullptr, "addr", "1"},
        {"a = 1\na = 2\n", nullptr, "a", "1"},
        {"\x01\x02\xff garbage\n\n\t\nx = y\n", nullptr, "x", "y"},
    };
    for (const Case &c : cases) {
        // A load replaces the previous tree: mem_size from the first case must be gone when the
        // commented-out one is looked up.
        config_load(0, write("t.cfg", c.text).c_str());
        EXPECT_EQ(get(c.section, c.key), c.value) << c.text;
    }
}

TEST_F(ConfigFixture, LongLinesAreCutIntoPieces)
{
    // 300 characters: a 254-character line, then a 46-character one of its own.
    std::string line = "k" + std::string(253, 'a') + "b = " + std::string(42, 'v') + "\n";
    config_load(0, write("t.cfg", line).c_str());
    // Finds the cut exactly: one character earlier the second piece's key would be "ab", one later
    // the 'b' would be lost.
    EXPECT_EQ(get(nullptr, "b"), std::string(42, 'v'));

    // Names and values keep at most 255 characters.
    config_set_string(0, "S", std::string(300, 'k').c_str(), std::string(300, 'v').c_str());
    EXPECT_EQ(get("S", std::string(255, 'k').c_str()), std::string(255, 'v'));
}

TEST_F(ConfigFixture, NumbersAndDefaults)
{
    config_load(0, write("t.cfg", "hex = 0x1F\noct = 010\nneg = -5\ntext = abc\nf = 2.5\n"
                                  "big = 99999999999\n")
                       .c_str());
    // The prefix chooses the base: 0x1F is 16 + 15 = 31, and 010 is octal 8.
    EXPECT_EQ(config_get_int(0, nullptr, "hex", 7), 31);
    EXPECT_EQ(config_get_int(0, nullptr, "oct", 7), 8);
    EXPECT_EQ(config_get_int(0, nullptr, "neg", 7), -5);
    // Text that is no number gives 0. The default stands in for a missing key or section, not for
    // a bad value.
    EXPECT_EQ(config_get_int(0, nullptr, "text", 7), 0);
    EXPECT_EQ(config_get_int(0, nullptr, "missing", 7), 7);
    EXPECT_EQ(config_get_int(0, "No section", "hex", 7), 7);
    // Too large a number is clamped to the int maximum; keeping its low 32 bits would give
    // 1215752191.
    EXPECT_EQ(config_get_int(0, nullptr, "big", 7), 2147483647);
    EXPECT_FLOAT_EQ(config_get_float(0, nullptr, "f", 1.0f), 2.5f);
    EXPECT_FLOAT_EQ(config_get_float(0, nullptr, "text", 1.0f), 0.0f);
    // Loading a file that does not exist still discards the old tree, so hex falls back to its
    // default.
    config_load(0, (dir + "absent.cfg").c_str());
    EXPECT_EQ(config_get_int(0, nullptr, "hex", 7), 7);
}

TEST_F(ConfigFixture, SaveWritesTheWholeTreeBack)
{
    config_load(0, write("in.cfg", "# comment\nmodel = ibmpc\n[Sound Blaster 16]\nirq = 5\n"
                                   "unknown_key = kept\n")
                       .c_str());
    config_set_int(0, nullptr, "mem_size", 640);
    config_set_string(0, "Joysticks", "joystick_0_nr", "1");
    config_set_int(0, "Sound Blaster 16", "irq", 7);
    std::string out = dir + "out.cfg";
    config_save(0, out.c_str());
    // Comments are lost, while unknown keys stay. A changed key keeps its place, a new one goes to
    // the end of its section, and a blank line precedes each named section.
    EXPECT_EQ(read(out), "model = ibmpc\nmem_size = 640\n"
                         "\n[Sound Blaster 16]\nirq = 7\nunknown_key = kept\n"
                         "\n[Joysticks]\njoystick_0_nr = 1\n");
    config_load(0, out.c_str());
    EXPECT_EQ(get("Sound Blaster 16", "unknown_key"), "kept");
    // Returns 1 when a section was removed and 0 when there was none by that name.
    EXPECT_EQ(config_free_section(0, "Sound Blaster 16"), 1);
    EXPECT_EQ(get("Sound Blaster 16", "irq"), "<missing>");
    EXPECT_EQ(config_free_section(0, "Sound Blaster 16"), 0);
}

TEST_F(ConfigFixture, FileNames)
{
    char a[] = "/a/b/c.cfg", b[] = "noext", c[] = ".hidden", d[] = "x", e[] = "dir\\f.img";
    EXPECT_STREQ(get_filename(a), "c.cfg");
    EXPECT_STREQ(get_filename(e), "f.img");
    EXPECT_STREQ(get_filename(d), "x");
    EXPECT_STREQ(get_extension(a), "cfg");
    EXPECT_STREQ(get_extension(b), "");
    // A dot at the very start does not begin an extension.
    EXPECT_STREQ(get_extension(c), "");
    // A one-character name comes back as its own extension. Both sides are char pointers, so this
    // compares addresses, not text.
    EXPECT_EQ(get_extension(d), d);

    char s[8] = "abc";
    append_slash(s, sizeof(s));
    EXPECT_STREQ(s, "abc/");
    char full[6] = "abcde"; // no room: the last character becomes '/'
    append_slash(full, sizeof(full));
    EXPECT_STREQ(full, "abcd/");
    char dest[8];
    // Eight bytes hold seven characters and the terminator, so the ten of "abcd" + "efghij" lose
    // their last three.
    append_filename(dest, "abcd", "efghij", sizeof(dest));
    EXPECT_STREQ(dest, "abcdefg");
}

// loadconfig and saveconfig against the built-in registration lists.
struct MachineConfigFixture : ConfigFixture {
    static void SetUpTestSuite()
    {
        // Run once for the suite, before its first test, as the lists are shared by the tests.
        tavo_test::register_builtin_lists();
    }
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // loadconfig finds tavo.cfg through tavo_path, so the global settings also come from the
        // test's directory.
        snprintf(tavo_path, sizeof(tavo_path), "%s", dir.c_str());
    }
    void TearDown() override
    {
        // Cleared so that later code does not use a directory that is about to be deleted.
        tavo_path[0] = 0;
        ConfigFixture::TearDown();
    }
};

TEST_F(MachineConfigFixture, RoundTrip)
{
    std::string cfg = write("m.cfg", "model = ibmpc\nmem_size = 512\ncpu_manufacturer = 0\ncpu = 0\n"
                                     "disc_a = /tmp/a.img\ncdrom_drive = 200\ncdrom_path = /x.iso\n"
                                     "hdc_fn = /d.vhd\nhdc_sectors = 63\nhdc_heads = 16\n"
                                     "hdc_cylinders = 1024\ngus = 1\nenable_sync = 0\n"
                                     "joystick = Standard 2-button joystick(s)\n"
                                     "[Joysticks]\njoystick_0_nr = 1\njoystick_0_axis_1 = 0\n"
                                     "joystick_0_button_0 = 1\njoystick_1_nr = 0\n"
                                     "[Some Device]\noption = 3\n");
    write("tavo.cfg", "sound_buf_len = 100\nwindow_w = 800\n");
    loadconfig(cfg.c_str());
    EXPECT_EQ(std::string(model_get_internal_name()), "ibmpc");
    EXPECT_EQ(romset, 0);
    EXPECT_EQ(mem_size, 512);
    EXPECT_STREQ(discfns[0], "/tmp/a.img");
    EXPECT_EQ(cdrom_drive, 200);
    EXPECT_STREQ(image_path, "/x.iso");
    EXPECT_STREQ(ide_fn[0], "/d.vhd");
    EXPECT_EQ(hdc[0].tracks, 1024u);
    EXPECT_EQ(GUS, 1);
    EXPECT_EQ(enable_sync, 0);
    EXPECT_EQ(sound_buf_len, 100);
    EXPECT_EQ(joystick_type, 0);
    EXPECT_EQ(joystick_state[0].plat_joystick_nr, 1);
    EXPECT_EQ(joystick_state[0].axis_mapping[1], 0);
    EXPECT_EQ(joystick_state[0].button_mapping[0], 1);

    std::string out = dir + "out.cfg";
    saveconfig(out.c_str());
    // Reading the written file gives the same values, and unknown sections survive.
    mem_size = 0;
    discfns[0][0] = 0;
    GUS = 0;
    joystick_state[0].button_mapping[0] = 0;
    loadconfig(out.c_str());
    EXPECT_EQ(mem_size, 512);
    EXPECT_STREQ(discfns[0], "/tmp/a.img");
    EXPECT_EQ(GUS, 1);
    EXPECT_EQ(joystick_state[0].button_mapping[0], 1);
    // No device claims this section; it survives because saving writes the tree back, not just the
    // known settings.
    EXPECT_EQ(get("Some Device", "option"), "3");
    EXPECT_EQ(config_get_int(1, nullptr, "window_w", 0), 800);
    std::string text = read(out);
    // The joystick type is stored by name, not by its index 0.
    EXPECT_NE(text.find("joystick = Standard 2-button joystick(s)\n"), std::string::npos);
    EXPECT_NE(text.find("joystick_1_nr = 0\n"), std::string::npos);
    // For a stick whose number is 0 the number is written but no axis mapping.
    EXPECT_EQ(text.find("joystick_1_axis_0"), std::string::npos);
}

TEST_F(MachineConfigFixture, OutOfRangeValuesAreBounded)
{
    // Zero, negative or unreadable buffer lengths become 200, and 5000 is cut to 1000. Memory is
    // held between 64 and 1048576, with 4096 when the key is absent. A manufacturer, joystick,
    // axis or button out of range becomes 0, yet the axis value -2147483648 passes unchanged.
    struct Case {
        const char *global;
        const char *machine;
        int sound_buf_len, mem_size, cpu_manufacturer, joy_nr, joy_axis, joy_button;
    } cases[] = {
        {"sound_buf_len = 0\n", "mem_size = 16\n", 200, 64, 0, 0, 0, 0},
        {"sound_buf_len = -5\n", "mem_size = -1\ncpu_manufacturer = 7\n", 200, 64, 0, 0, 0, 0},
        {"sound_buf_len = 5000\n", "mem_size = 999999999\ncpu_manufacturer = -2\n", 1000,
         1024 * 1024, 0, 0, 0, 0},
        {"sound_buf_len = garbage\n", "cpu_manufacturer = 3\n[Joysticks]\njoystick_0_nr = 9\n", 200,
         4096, 0, 0, 0, 0},
        {"", "[Joysticks]\njoystick_0_nr = 2\njoystick_0_axis_0 = 12\njoystick_0_button_0 = 40\n",
         200, 4096, 0, 2, 0, 0},
        {"", "[Joysticks]\njoystick_0_nr = 1\njoystick_0_axis_0 = -2147483648\n", 200, 4096, 0, 1,
         INT32_MIN, 0},
    };
    for (const Case &c : cases) {
        // Written even when empty, which truncates the file and removes the previous case's
        // setting.
        write("tavo.cfg", c.global);
        loadconfig(write("m.cfg", std::string("model = ibmpc\n") + c.machine).c_str());
        EXPECT_EQ(sound_buf_len, c.sound_buf_len) << c.global;
        EXPECT_EQ(mem_size, c.mem_size) << c.machine;
        EXPECT_EQ(cpu_manufacturer, c.cpu_manufacturer) << c.machine;
        EXPECT_EQ(joystick_state[0].plat_joystick_nr, c.joy_nr) << c.machine;
        // Without a joystick the mapping columns of the table are mere fillers and are not
        // compared.
        if (c.joy_nr) {
            EXPECT_EQ(joystick_state[0].axis_mapping[0], c.joy_axis) << c.machine;
            EXPECT_EQ(joystick_state[0].button_mapping[0], c.joy_button) << c.machine;
        }
        // A bounded CPU row stays inside the machine's table.
        EXPECT_NE(cpu_get_row(model, cpu_manufacturer, cpu), nullptr);
    }
}

TEST_F(MachineConfigFixture, UnknownNamesFallBackToDefaults)
{
    write("tavo.cfg", "");
    loadconfig(write("m.cfg", "model = nosuchmachine\nsndcard = nosuchcard\nnetcard = x\n"
                              "joystick = No such stick\nmouse = No such mouse\n"
                              "lpt1_device = nosuchdevice_with_a_long_name\n")
                   .c_str());
    EXPECT_EQ(model, 0);
    EXPECT_EQ(sound_card_current, 0);
    EXPECT_EQ(network_card_current, 0);
    EXPECT_EQ(joystick_type, 0);
    EXPECT_EQ(mouse_type, 0);
    EXPECT_EQ(lpt1_current, 0);
    // The index falls back to 0, but the device name is still stored, cut from 29 characters to
    // 15.
    EXPECT_EQ(std::string(lpt1_device_name).size(), 15u);
}

} // namespace
