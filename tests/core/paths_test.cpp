/*
 * Checks how the data folder, the ROM folder list and the "Paths" section of the configuration
 * turn into the global path buffers. Most tests build a temporary data folder, call paths_init or
 * a setter, and compare the buffers with the expected text. Where configuration is involved the
 * order is paths_init, config_set_string, paths_loadconfig, paths_onconfigloaded and then, for
 * stored values, paths_saveconfig. Buffers and configuration outlive a test, so tests that fill
 * them clear them again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "core/config.h"
#include "core/paths.h"

namespace {

// Provides a data folder holding the five usual subfolders. It does not call paths_init, so each
// test chooses when and with what to do so.
struct PathsFixture : ::testing::Test {
    std::string data; // the data folder, with a trailing '/'

    void SetUp() override
    {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tavo_paths_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        data = std::string(tmpl) + "/";
        for (const char *sub : {"roms", "nvr", "logs", "configs", "screenshots"})
            ASSERT_TRUE(tavo_create_directory((data + sub).c_str()));
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + data + "'";
        (void)!system(cmd.c_str());
        // Empties the global paths, so the next test does not inherit a folder that has just been
        // deleted.
        paths_init("");
    }
    std::string roms_path(int n)
    {
        char buf[512];
        return get_roms_path(n, buf, sizeof(buf)) ? std::string(buf) : std::string("<none>");
    }
};

TEST_F(PathsFixture, FoldersLieInsideTheDataFolder)
{
    paths_init(data.c_str());
    EXPECT_EQ(std::string(tavo_path), data);
    struct {
        const char *value, *expected;
    } cases[] = {
        {nvr_path, "nvr/"},
        {configs_path, "configs/"},
        {screenshots_path, "screenshots/"},
        {logs_path, "logs/"},
        {nvr_default_path, "nvr/default/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(c.value), data + c.expected);
    EXPECT_EQ(num_roms_paths, 1);
    EXPECT_EQ(roms_path(0), data + "roms/");
    EXPECT_EQ(roms_path(1), "<none>");

    char buf[600];
    ASSERT_TRUE(get_logs_file_path("ram.dmp", buf, sizeof(buf)));
    EXPECT_EQ(std::string(buf), data + "logs/ram.dmp");
    // The file name with its terminator would just fit in 8 bytes; the folder in front does not,
    // and the call must fail rather than cut the path.
    char tiny[8];
    EXPECT_FALSE(get_logs_file_path("ram.dmp", tiny, sizeof(tiny)));
}

TEST_F(PathsFixture, NoDataFolderMeansNoFolders)
{
    paths_init("");
    for (const char *p : {nvr_path, configs_path, logs_path, screenshots_path, nvr_default_path})
        EXPECT_STREQ(p, "");
    EXPECT_EQ(num_roms_paths, 0);
    char buf[64];
    EXPECT_FALSE(get_logs_file_path("tavo.log", buf, sizeof(buf)));
    EXPECT_EQ(logs_fopen("tavo.log", "wt"), nullptr);
}

TEST_F(PathsFixture, RomListKeepsOnlyExistingFolders)
{
    std::string missing = data + "missing", second = data + "roms";
    // Missing folders and empty items between colons are skipped, duplicates are kept, and a slash
    // is added where it is lacking: "roms/:roms" counts as two entries.
    struct Case {
        std::string list;
        int count;
        std::string first;
    } cases[] = {
        {missing + ":" + second, 1, second + "/"},
        {second + "/:" + second, 2, second + "/"},
        {missing, 0, "<none>"},
        {"", 0, "<none>"},
        {":" + second + ":", 1, second + "/"},
    };
    for (const Case &c : cases) {
        set_roms_paths(c.list.c_str());
        EXPECT_EQ(num_roms_paths, c.count) << c.list;
        EXPECT_EQ(roms_path(0), c.first) << c.list;
        // The count is also the first index past the end, so it must be refused.
        EXPECT_EQ(roms_path(c.count), "<none>") << c.list;
    }
}

TEST_F(PathsFixture, OverlongRomListDropsWhatDoesNotFit)
{
    std::string list;
    // Each entry is 33 characters, so the list comes to 6,600.
    for (int i = 0; i < 200; i++)
        list += data + "roms:";
    set_roms_paths(list.c_str());
    EXPECT_GT(num_roms_paths, 0);
    EXPECT_LT(strlen(roms_paths), sizeof(roms_paths));
    // The last entry kept must be whole: a list that is too long loses entire folders and does not
    // end in a cut-off name.
    EXPECT_EQ(roms_path(num_roms_paths - 1), data + "roms/");
}

TEST_F(PathsFixture, PathsSectionOverridesButEmptyKeepsDefault)
{
    paths_init(data.c_str());
    std::string other = data + "elsewhere";
    ASSERT_TRUE(tavo_create_directory(other.c_str()));
    // An empty value counts as not set, so the logs folder stays at its default.
    config_set_string(1, "Paths", "logs_path", "");
    config_set_string(1, "Paths", "nvr_path", other.c_str());
    // The missing first folder is dropped, which moves the second one to index 0.
    config_set_string(1, "Paths", "roms_paths", (data + "nope:" + other).c_str());
    paths_loadconfig();
    paths_onconfigloaded();
    EXPECT_EQ(std::string(logs_path), data + "logs/");
    EXPECT_EQ(std::string(nvr_path), other + "/");
    EXPECT_EQ(num_roms_paths, 1);
    EXPECT_EQ(roms_path(0), other + "/");
    config_free(1);
}

// A data folder "new/tavo/" that an older tavo.cfg knew as "old/tavo/" (which may still be
// there), beside a user's own folder "user/roms/". What each configured value resolves to,
// what is stored back, and which folder is reported missing.
TEST(PathsMoved, ConfiguredFoldersResolveAgainstTheCurrentDataFolder)
{
    char tmpl[] = "/tmp/tavo_paths_moved_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = std::string(tmpl) + "/";
    const std::string data = base + "new/tavo/";
    // Parents come before their children because each call creates one level. The folders "gone",
    // "nothere" and "usb" are left out on purpose, to serve as missing ones.
    for (const std::string &d : {base + "new", data, data + "roms", data + "nvr", data + "logs",
                                 data + "configs", data + "screenshots", base + "old", base + "old/tavo",
                                 base + "old/tavo/roms", base + "user", base + "user/roms"})
        ASSERT_TRUE(tavo_create_directory(d.c_str())) << d;

    // A path ending in tavo/roms or tavo/nvr is taken as the data folder's own and moved to the
    // current one, even if the old folder still exists. Another missing folder falls back to the
    // default, yet its configured text is stored unchanged: "usb/cmos" uses "nvr/" but stays in
    // the configuration.
    struct Case {
        const char *key;
        std::string configured;
        // Points at the global buffer itself, so it shows the new contents after each reload.
        const char *in_use; // the folder in use (for roms_paths the whole list)
        std::string in_use_value;
        std::string stored;  // what tavo.cfg gets
        std::string missing; // the folder reported missing, or empty
    } cases[] = {
        {"roms_paths", "roms/", roms_paths, data + "roms/", "roms/", ""},
        {"roms_paths", data + "roms", roms_paths, data + "roms/", "roms/", ""},
        {"roms_paths", base + "gone/tavo/roms/", roms_paths, data + "roms/", "roms/", ""},
        {"roms_paths", base + "old/tavo/roms", roms_paths, data + "roms/", "roms/", ""},
        {"roms_paths", base + "user/roms", roms_paths, base + "user/roms/", base + "user/roms", ""},
        {"roms_paths", base + "nothere:" + base + "user/roms", roms_paths, base + "user/roms/",
         base + "nothere:" + base + "user/roms", base + "nothere/"},
        {"roms_paths", base + "nothere", roms_paths, data + "roms/", base + "nothere", base + "nothere/"},
        {"nvr_path", base + "gone/tavo/nvr", nvr_path, data + "nvr/", "nvr/", ""},
        {"nvr_path", base + "usb/cmos", nvr_path, data + "nvr/", base + "usb/cmos", base + "usb/cmos/"},
        {"logs_path", data + "logs/", logs_path, data + "logs/", "logs/", ""},
        {"configs_path", "", configs_path, data + "configs/", "", ""},
        {"screenshots_path", base + "user", screenshots_path, base + "user/", base + "user", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.configured);
        // Restores the defaults and drops the previous case's key, so each row is resolved on its
        // own.
        paths_init(data.c_str());
        config_free(1);
        config_set_string(1, "Paths", c.key, c.configured.c_str());
        paths_loadconfig();
        paths_onconfigloaded();
        EXPECT_EQ(std::string(c.in_use), c.in_use_value);
        EXPECT_EQ(std::string(paths_missing_folder), c.missing);
        EXPECT_EQ(std::string(paths_missing_key), c.missing.empty() ? "" : c.key);
        // Writes the values back into the configuration, where folders inside the data folder
        // become relative: data + "roms" is stored as "roms/".
        paths_saveconfig();
        EXPECT_EQ(std::string(config_get_string(1, "Paths", c.key, "<none>")), c.stored);
        // Nothing stored names the data folder by its full path.
        for (const char *k : {"roms_paths", "nvr_path", "configs_path", "logs_path", "screenshots_path"})
            EXPECT_EQ(std::string(config_get_string(1, "Paths", k, "")).find(data), std::string::npos) << k;
    }
    config_free(1);
    paths_init("");
    std::string cmd = "rm -rf '" + base + "'";
    (void)!system(cmd.c_str());
}

TEST_F(PathsFixture, SettersAppendTheSlash)
{
    set_logs_path((data + "logs").c_str());
    EXPECT_EQ(std::string(logs_path), data + "logs/");
    // The slash already present is not doubled, and this setter fills both the default and the
    // current configs path.
    set_default_configs_path((data + "configs/").c_str());
    EXPECT_EQ(std::string(configs_path), data + "configs/");
    EXPECT_EQ(std::string(default_configs_path), data + "configs/");
    // Too long for the buffer: the result is cut to 510 letters plus the slash, which keeps its
    // place at the end.
    std::string longname(600, 'a');
    set_nvr_path(longname.c_str());
    EXPECT_EQ(strlen(nvr_path), 511u);
    EXPECT_EQ(nvr_path[510], '/');
}

TEST(PathsHost, DirectoryQueries)
{
    EXPECT_TRUE(tavo_dir_exists("/tmp"));
    EXPECT_FALSE(tavo_dir_exists("/nonexistent/tavo"));
    EXPECT_FALSE(tavo_dir_exists(""));
    // A folder that already exists counts as success, so callers need not check first.
    EXPECT_TRUE(tavo_create_directory("/tmp"));
    char home[512];
    tavo_get_home_directory(home, sizeof(home));
    // File names can be appended directly to the home folder, as with the other paths.
    EXPECT_EQ(home[strlen(home) - 1], '/');
}

} // namespace
