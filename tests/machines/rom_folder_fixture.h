#pragma once
// A ROM folder of the test's own: the built-in machine list registered, the ROM path pointed at
// an empty temporary folder, and files written into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/paths.h"
#include "machines/model.h"

class RomFolderTest : public ::testing::Test {
protected:
    std::filesystem::path root;

    static void SetUpTestSuite()
    {
        registration_lists_clear();
        model_init_builtin();
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavo_roms_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        set_roms_paths(root.string().c_str());
    }
    void TearDown() override
    {
        set_roms_paths("");
        std::filesystem::remove_all(root);
        romset = 0;
    }
    void write(const std::string &rel, const std::vector<char> &data)
    {
        std::filesystem::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary).write(data.data(), (std::streamsize)data.size());
    }
};
