// The core as a frontend first meets it: the data folder and its default CMOS images, the
// system and AV information, the environment calls it makes and the options it declares.
#include <libretro.h>

#include <array>
#include <cctype>
#include <cstring>
#include <set>

#include "itest_support.h"

using namespace headless;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

// Opening the frontend is all that happens here: no content is loaded, so the folders and images
// must come from the core's own start. Every image is checked for name and size, at.nvr also byte
// by byte.
TEST(DataFolder, AppearsWithItsDefaultCmosImages) {
  TempDir sys;
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  for (const char *sub : {"", "roms", "nvr", "nvr/default", "configs", "screenshots", "logs"})
    EXPECT_TRUE(fs::is_directory(sys / (std::string("tavo/") + sub))) << sub;
  struct Image { const char *name; uintmax_t size; };
  // Sizes in bytes. The loop below looks up each name and never lists the folder, so an image
  // added to the core is covered only once it has a row here.
  const Image images[] = {
      {"430vx.nvr", 128}, {"acer386.nvr", 128}, {"adgold.bin", 24}, {"aha1542c.nvr", 32},
      {"ami286.nvr", 128}, {"ami386.nvr", 128}, {"ami386dx_opti495.nvr", 128}, {"ami486.nvr", 128},
      {"at.nvr", 128}, {"award286.nvr", 128}, {"cmdpc30.nvr", 128}, {"dell200.nvr", 128},
      {"deskpro386.nvr", 128}, {"endeavor.nvr", 128}, {"europc.nvr", 16}, {"gw286ct.nvr", 128},
      {"hot-433.nvr", 128}, {"ibmps1_2011.nvr", 128}, {"ibmps1_2121.nvr", 128},
      {"ibmps2_m50.nvr", 128}, {"ibmps2_m55sx.nvr", 128}, {"ibmps2_m60.nvr", 128},
      {"ibmps2_m65sx.nvr", 128}, {"ibmps2_m70.nvr", 128}, {"ibmps2_m70_sec.nvr", 8192},
      {"ibmps2_m80.nvr", 128}, {"ibmps2_m80_sec.nvr", 8192}, {"ibmxt286.nvr", 128},
      {"kmxc02.nvr", 128}, {"megapc.nvr", 128}, {"mr386dx_opti495.nvr", 128}, {"pb570.nvr", 128},
      {"pc1512.nvr", 128}, {"pc1640.nvr", 128}, {"pc200.nvr", 128}, {"pc2086.nvr", 128},
      {"pc3086.nvr", 128}, {"revenge.nvr", 128}, {"sis496.nvr", 128}, {"spc4200p.nvr", 128},
      {"spc4216p.nvr", 128}, {"tandy1000hx.bin", 128}, {"tandy1000sl2.bin", 128},
      {"win486.nvr", 128},
  };
  // Caught at compile time: adding or dropping a row means changing this number too.
  static_assert(std::size(images) == 44);
  for (const Image &im : images) {
    std::string p = sys / (std::string("tavo/nvr/default/") + im.name);
    // Must stop the test on a missing file, since fs::file_size without an error code throws.
    ASSERT_TRUE(fs::exists(p)) << im.name;
    EXPECT_EQ(fs::file_size(p), im.size) << im.name;
  }

  // "at.nvr": two 1.2 MB drives, 640 KB base memory, century 19, a valid checksum.
  std::array<uint8_t, 128> at{};
  // Offset and value; every byte not named stays 0 from the initialiser. Byte 10h holds one drive
  // type per nibble (22h: two of type 2), and 15h-16h hold the base memory low byte first, 0280h =
  // 640.
  const std::pair<int, uint8_t> set[] = {
      {0x00, 0x08}, {0x02, 0x30}, {0x04, 0x15}, {0x06, 0x06}, {0x07, 0x17}, {0x08, 0x12},
      {0x09, 0x91}, {0x0A, 0x26}, {0x0B, 0x42}, {0x0D, 0x80}, {0x0E, 0x30}, {0x10, 0x22},
      {0x14, 0x41}, {0x15, 0x80}, {0x16, 0x02}, {0x2F, 0xE5}, {0x31, 0x0C}, {0x32, 0x19},
      {0x33, 0x80}, {0x37, 0x0C}};
  for (auto [i, v] : set) at[i] = v;
  std::string got = itest::read_text(sys / "tavo/nvr/default/at.nvr");
  ASSERT_EQ(got.size(), 128u);
  // The cast matters where char is signed: 91h at offset 9 would otherwise compare as a negative
  // number.
  for (int i = 0; i < 128; i++) EXPECT_EQ(uint8_t(got[i]), at[i]) << "CMOS byte " << std::hex << i;
  unsigned sum = 0;
  for (int i = 0x10; i <= 0x2D; i++) sum += uint8_t(got[i]);
  // The checksum is stored high byte first, unlike the memory size. Here 22h + 41h + 80h + 02h =
  // E5h, so 2Eh holds 0 and 2Fh holds E5h.
  EXPECT_EQ(sum, unsigned(uint8_t(got[0x2E]) << 8 | uint8_t(got[0x2F])));
}

// Every 128-byte AT image carries the checksum of bytes 10h-2Dh at 2Eh-2Fh.
TEST(DataFolder, AtClassDefaultImagesHaveValidChecksums) {
  TempDir sys;
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  for (const char *name : {"at.nvr", "ami286.nvr", "ami386.nvr", "ami486.nvr", "award286.nvr",
                           "430vx.nvr", "endeavor.nvr", "sis496.nvr", "win486.nvr", "revenge.nvr"}) {
    std::string img = itest::read_text(sys / (std::string("tavo/nvr/default/") + name));
    ASSERT_EQ(img.size(), 128u) << name;
    unsigned sum = 0;
    for (int i = 0x10; i <= 0x2D; i++) sum += uint8_t(img[i]);
    // The stored field has 16 bits. The 30 summed bytes reach at most 30 * 255 = 7650, so the mask
    // never changes the sum.
    EXPECT_EQ(sum & 0xFFFF, unsigned(uint8_t(img[0x2E]) << 8 | uint8_t(img[0x2F]))) << name;
  }
}

// The edited file is in place before the core starts, so the start meets an existing image and has
// to leave it alone.
TEST(DataFolder, AnEditedDefaultImageIsNeverOverwritten) {
  TempDir sys;
  // Keeps the regular length of 128 bytes, so only the content tells this file from the default.
  std::string edited(128, '\x5A');
  itest::write_text(sys / "tavo/nvr/default/at.nvr", edited);
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  EXPECT_EQ(itest::read_text(sys / "tavo/nvr/default/at.nvr"), edited);
  // A second environment call rewrites nothing either, but declares the options again.
  fs::remove(sys / "tavo/nvr/default/ami286.nvr");
  // The image removed above is the probe: if this call ran the copying again, the file would come
  // back.
  fe->set_environment_again();
  EXPECT_FALSE(fs::exists(sys / "tavo/nvr/default/ami286.nvr"));
  // Still 15 and not 30: declaring again must not leave the list doubled.
  EXPECT_EQ(fe->option_defs().size(), 15u);
}

TEST(CoreInfo, SystemAndAvInformation) {
  TempDir sys;
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  const retro_system_info &si = fe->system_info();
  ASSERT_NE(si.library_name, nullptr);
  EXPECT_STREQ(si.library_name, "Tavo");
  // strncmp below must not get a null pointer, hence the assertion that ends the test.
  ASSERT_NE(si.library_version, nullptr);
  // Compares the first three characters only, so whatever follows "v18" is free to change.
  EXPECT_EQ(std::strncmp(si.library_version, "v18", 3), 0) << si.library_version;
  ASSERT_NE(si.valid_extensions, nullptr);
  EXPECT_STREQ(si.valid_extensions, "cfg|img|ima|vfd|flp|360|720|1200|1440|2880|fdi|iso|cue|m3u|vhd|hdd");
  // With this flag the frontend hands over a path instead of the file's contents, and
  // block_extract below keeps it from unpacking archives first.
  EXPECT_TRUE(si.need_fullpath);
  EXPECT_TRUE(si.block_extract);
  EXPECT_EQ(fe->api_version(), 1u);
  EXPECT_EQ(fe->region(), unsigned(RETRO_REGION_NTSC));

  // Asked before any content, as frontends may.
  retro_system_av_info a = fe->query_av_info();
  // No machine exists yet, so these are fixed start values. The maximum matters most: a frontend
  // may size its buffers by it, and a larger picture would not fit them.
  EXPECT_EQ(a.geometry.base_width, 640u);
  EXPECT_EQ(a.geometry.base_height, 480u);
  EXPECT_EQ(a.geometry.max_width, 2048u);
  EXPECT_EQ(a.geometry.max_height, 1536u);
  EXPECT_FLOAT_EQ(a.geometry.aspect_ratio, 4.0f / 3.0f);
  EXPECT_DOUBLE_EQ(a.timing.fps, 60.0);
  EXPECT_DOUBLE_EQ(a.timing.sample_rate, 48000.0);
}

TEST(CoreInfo, EnvironmentCallsAtStart) {
  TempDir sys;
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  // Checks only that each call was made at some point during the start, not in which order.
  for (unsigned cmd : {RETRO_ENVIRONMENT_GET_LOG_INTERFACE, RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME,
                       RETRO_ENVIRONMENT_GET_DISK_CONTROL_INTERFACE_VERSION,
                       RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION,
                       RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, RETRO_ENVIRONMENT_SET_PIXEL_FORMAT})
    EXPECT_TRUE(fe->env_called(cmd)) << "environment call " << cmd;
  EXPECT_TRUE(fe->support_no_game());
  EXPECT_EQ(fe->pixel_format(), int(RETRO_PIXEL_FORMAT_XRGB8888));
  // Disk control version 1: the extended table.
  ASSERT_EQ(fe->disk_control_kind(), 2);
  const retro_disk_control_ext_callback &d = fe->disk_control();
  EXPECT_NE(d.set_eject_state, nullptr);
  EXPECT_NE(d.get_eject_state, nullptr);
  EXPECT_NE(d.get_image_index, nullptr);
  EXPECT_NE(d.set_image_index, nullptr);
  EXPECT_NE(d.get_num_images, nullptr);
  EXPECT_NE(d.replace_image_index, nullptr);
  EXPECT_NE(d.add_image_index, nullptr);
  EXPECT_NE(d.set_initial_image, nullptr);
  EXPECT_NE(d.get_image_path, nullptr);
  EXPECT_NE(d.get_image_label, nullptr);
  // Before content the list is empty and nothing is inserted.
  EXPECT_EQ(d.get_num_images(), 0u);
  char path[64];
  // With no images, index 0 is already past the end, so the call has to report failure rather than
  // hand out a path.
  EXPECT_FALSE(d.get_image_path(0, path, sizeof path));
}

TEST(CoreInfo, BasicDiskControlForAFrontendWithoutVersion) {
  TempDir sys;
  auto c = itest::make_config(sys.path());
  // Version 0 stands for a frontend that knows only the basic interface. The core must then
  // register that one and not even try the extended call.
  c.disk_control_version = 0;
  auto fe = itest::open_frontend(c);
  EXPECT_EQ(fe->disk_control_kind(), 1);
  EXPECT_TRUE(fe->env_called(RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE));
  EXPECT_FALSE(fe->env_called(RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE));
}

// The data folder has no ROMs, which makes the lists predictable. One table holds what is expected
// of every option, and the lists that depend on the host or the ROMs get looser checks after the
// loop.
TEST(CoreOptions, FifteenOptionsInCategorySystem) {
  TempDir sys;
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  ASSERT_TRUE(fe->options_declared());
  ASSERT_EQ(fe->option_categories().size(), 1u);
  EXPECT_EQ(fe->option_categories()[0].key, "system");
  EXPECT_EQ(fe->option_categories()[0].desc, "System");
  EXPECT_EQ(fe->option_categories()[0].info,
            "The machine the core makes when no Tavo configuration is loaded. Changes take effect at Restart.");

  // Each pair in values is the value, then its label. An empty label in a pair means that the
  // label is not compared, as with the plain enabled and disabled switches.
  struct Want {
    const char *key, *desc;
    std::vector<std::pair<std::string, std::string>> values;  // empty: depends on the ROMs
    const char *def;                                           // null: depends on the ROMs
  };
  const std::vector<Want> want = {
      {"tavo_model", "Model", {{"none", "No ROMs in system/tavo/roms"}}, nullptr},
      {"tavo_gfxcard", "Graphics Card", {}, nullptr},
      {"tavo_sndcard", "Sound Card", {}, nullptr},
      {"tavo_cpu_manu", "CPU Manufacturer", {{"default", "Default"}}, "default"},
      {"tavo_cpu_speed", "CPU Speed", {{"default", "Default"}}, "default"},
      {"tavo_fpu", "FPU", {{"none", "None"}, {"installed", "Installed"}}, "none"},
      {"tavo_gus", "Gravis UltraSound", {{"disabled", ""}, {"enabled", ""}}, "disabled"},
      {"tavo_voodoo", "3dfx Voodoo Graphics", {{"disabled", ""}, {"enabled", ""}}, "disabled"},
      {"tavo_gameblaster", "Game Blaster", {{"disabled", ""}, {"enabled", ""}}, "disabled"},
      {"tavo_ssi2001", "Innovation SSI-2001", {{"disabled", ""}, {"enabled", ""}}, "disabled"},
      {"tavo_joystick", "Joystick", {}, nullptr},
      {"tavo_mem", "Memory",
       {{"1", "1 MB"}, {"2", "2 MB"}, {"4", "4 MB"}, {"8", "8 MB"}, {"16", "16 MB"},
        {"32", "32 MB"}, {"64", "64 MB"}, {"128", "128 MB"}, {"256", "256 MB"}},
       "16"},
      {"tavo_netcard", "Network Card",
       {{"none", "None"}, {"ne2000", "Novell NE2000 (ISA)"}, {"rtl8029as", "Realtek RTL8029AS (PCI)"}},
       "none"},
      {"tavo_host_cdrom", "Host CD-ROM Drive", {}, "none"},
      {"tavo_dynarec", "CPU Recompiler", {{"enabled", ""}, {"disabled", ""}}, "enabled"},
  };
  const auto &defs = fe->option_defs();
  // Has to stop on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(defs.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const OptionDef &d = defs[i];
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(d.key, want[i].key);  // declaration order
    EXPECT_EQ(d.desc, want[i].desc);
    EXPECT_EQ(d.category, "system");
    EXPECT_FALSE(d.info.empty());
    // 128 is the length of the value array in libretro's option definition.
    EXPECT_LE(d.values.size(), 128u);
    if (!want[i].values.empty()) {
      // With no ROMs the CPU lists hold only "default"; the fixed lists are exact.
      ASSERT_EQ(d.values.size(), want[i].values.size());
      for (size_t v = 0; v < d.values.size(); v++) {
        EXPECT_EQ(d.values[v].value, want[i].values[v].first);
        if (!want[i].values[v].second.empty()) {
          EXPECT_EQ(d.values[v].label, want[i].values[v].second);
        }
      }
    }
    // A null default skips this comparison, but the check below still applies to that option.
    if (want[i].def) {
      EXPECT_EQ(fe->option_value(d.key), want[i].def);
    }
    if (!d.values.empty()) {
      // Covers the options whose default is left open above as well: whatever the core chose must
      // be among the values it offers.
      EXPECT_TRUE(d.has_value(fe->option_value(d.key))) << "default not offered";
    }
  }
  // The joystick list starts with "none", then the types by name (value and label alike); the
  // default is the first type when there is one.
  const OptionDef *joy = fe->find_option("tavo_joystick");
  ASSERT_NE(joy, nullptr);
  ASSERT_FALSE(joy->values.empty());
  EXPECT_EQ(joy->values[0].value, "none");
  // Starts at 1 because "none" is the one entry whose label may differ from its value.
  for (size_t v = 1; v < joy->values.size(); v++) {
    EXPECT_EQ(joy->values[v].value, joy->values[v].label);
    // A leading digit would mean that the list offers type numbers instead of names. isdigit is
    // undefined for negative values, hence the cast.
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(joy->values[v].value[0]))) << joy->values[v].value;
  }
  // With the values none, X, Y the default must be X; with none alone it must be none.
  EXPECT_EQ(fe->option_value("tavo_joystick"), joy->values.size() > 1 ? joy->values[1].value : "none");
  // A start without ROMs offers the VGA as the card default, which fits every later machine
  // that has no display of its own (the frontend keeps the value it saw).
  EXPECT_EQ(fe->option_value("tavo_gfxcard"), "vga");
  const OptionDef *cd = fe->find_option("tavo_host_cdrom");
  ASSERT_NE(cd, nullptr);
  // The list depends on the host's drives and may be empty, so only its first entry is fixed, and
  // only when there is one.
  if (!cd->values.empty()) {
    EXPECT_EQ(cd->values[0].value, "none");
  }
}

// The V2 declaration needs version 2 of the options interface. The core has to ask for the
// version, see 1 and declare nothing, not fall back to another form.
TEST(CoreOptions, NoneDeclaredToAFrontendOfVersion1) {
  TempDir sys;
  auto c = itest::make_config(sys.path());
  c.core_options_version = 1;
  auto fe = itest::open_frontend(c);
  EXPECT_TRUE(fe->env_called(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION));
  EXPECT_FALSE(fe->env_called(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2));
  EXPECT_FALSE(fe->options_declared());
}

// Opening the frontend still works; the failure shows only in load_game, as a false result with a
// message for the user. Both sizes must be 0 because no machine was made.
TEST(CoreStart, WithoutASystemDirectoryLoadingFailsWithAMessage) {
  auto c = itest::make_config("");
  auto fe = itest::open_frontend(c);
  EXPECT_FALSE(fe->options_declared());
  EXPECT_FALSE(fe->load_game());
  EXPECT_TRUE(fe->has_message("Tavo: no system directory from the frontend"));
  EXPECT_EQ(fe->memory_size(), 0u);
  EXPECT_EQ(fe->serialize_size(), 0u);
}

}  // namespace

namespace {

// A first start without ROMs, as a new user makes it: the survey of which machines are present
// sums itself up in one line, so the frontend's log and the core's own stay short.
TEST(CoreStart, WithoutRomsTheLogsStayShort) {
  TempDir sys;
  {
    // Lives in its own block so that the frontend is destroyed before tavo.log is read, which puts
    // the lines written at shutdown into the count.
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    EXPECT_FALSE(fe->load_game());
    // Runs on although loading failed. A single line logged per frame would give 120 lines and
    // break the limit of 100.
    fe->run_frames(120);
    fe->unload_game();
    EXPECT_LT(fe->log_lines().size(), 100u);
    // The total after "of" is left open, so adding machines does not break the test.
    EXPECT_TRUE(fe->has_log("ROM survey: 0 of ")) << "no summary of the survey";
    EXPECT_FALSE(fe->has_log("Failed to load ROM!"));
  }
  const std::string log = itest::read_text(sys / "tavo/logs/tavo.log");
  // Counts line ends in the core's own file, which is separate from the lines the frontend
  // received. On failure the first 4000 characters are shown.
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 100) << log.substr(0, 4000);
}

}  // namespace
