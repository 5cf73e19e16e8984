// Content through the real libretro boundary: what the core does without ROMs, the machine
// configuration it writes from the core options, .cfg content, reset and bad content. Cases
// that need a machine place GLaBIOS as the generic XT clone's BIOS and skip until the core
// offers a machine for it.
#include <libretro.h>

#include <cstring>

#include "itest_support.h"

using namespace headless;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

void write_sized(const std::string &path, uintmax_t size, uint8_t fill = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block(65536, char(fill));
  for (uintmax_t left = size; left > 0;) {
    size_t n = size_t(std::min<uintmax_t>(left, block.size()));
    out.write(block.data(), std::streamsize(n));
    left -= n;
  }
}

std::string garbage_cfg() {
  std::string s = "[General\nmodel\n= = =\n[]\nmem_size = -5\nsound_buf_len = 0\n"
                  "[Sound]\nsndcard = " + std::string(3000, 'x') + "\n";
  for (int i = 0; i < 256; i++) s += char((i * 37 + 11) & 0xFF);
  return s + "\n#comment\n[Joysticks]\njoystick_0_nr = 99\njoystick_0_axis_0 = -7\n";
}

// Bad and unusual content of every kind, in one folder.
struct ContentSet {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> items;  // (label, path)
  ContentSet() {
    auto add = [&](const std::string &label, const std::string &path) { items.emplace_back(label, path); };
    write_sized(dir / "floppy.img", 1474560);
    add("floppy image", dir / "floppy.img");
    write_sized(dir / "game.xyz", 1000);
    add("unknown extension", dir / "game.xyz");
    add("missing file", dir / "nothere.img");
    add("missing playlist", dir / "nothere.m3u");
    itest::write_text(dir / "garbage.cfg", garbage_cfg());
    add("garbage configuration", dir / "garbage.cfg");
    itest::write_text(dir / "GAME.CFG", "model = nosuchmachine\nmem_size = 99999999\n");
    add("configuration with unknown names", dir / "GAME.CFG");
    itest::write_text(dir / "missing.m3u", "#EXTM3U\n\nnot1.img\r\n/abs/not2.iso\nC:\\disks\\not3.img\n");
    add("playlist with missing entries", dir / "missing.m3u");
    std::string many;
    for (int i = 0; i < 10000; i++) many += "disk" + std::to_string(i) + ".img\n";
    itest::write_text(dir / "many.m3u", many);
    add("playlist of 10,000 images", dir / "many.m3u");
    write_sized(dir / "tiny.vhd", 100, 0xFF);
    add("truncated hard-disk image", dir / "tiny.vhd");
    write_sized(dir / "big.img", 2949121);
    add("raw hard-disk image", dir / "big.img");
    write_sized(dir / "noextension", 368640);
    add("image without extension", dir / "noextension");
    itest::write_text(dir / "bad.cue", "FILE \"nothere.bin\" BINARY\n  TRACK 01 MODE1/2352\n");
    add("CUE sheet of a missing track", dir / "bad.cue");
  }
};

TEST(NoRoms, EveryContentIsRefusedWithTheMessage) {
  TempDir sys;
  ContentSet set;
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  ASSERT_FALSE(itest::machine_offered(*fe)) << "this test needs an empty ROM folder";
  std::vector<std::pair<std::string, std::string>> all = {{"no content", ""}};
  all.insert(all.end(), set.items.begin(), set.items.end());
  // One core instance takes one refused load after another, as a frontend may.
  for (const auto &[label, path] : all) {
    size_t before = fe->messages().size();
    EXPECT_FALSE(fe->load_game(path)) << label;
    bool shown = false;
    for (size_t i = before; i < fe->messages().size(); i++)
      if (fe->messages()[i].text == itest::kNoRoms) {
        shown = true;
        EXPECT_EQ(fe->messages()[i].frames, 900u) << label;
      }
    EXPECT_TRUE(shown) << label << ": no \"" << itest::kNoRoms << "\"";
    EXPECT_EQ(fe->memory_data(), nullptr) << label;
    EXPECT_EQ(fe->memory_size(), 0u) << label;
    EXPECT_EQ(fe->serialize_size(), 0u) << label;
  }
}

// --- With a machine ------------------------------------------------------------------------

// The option values a frontend keeps from a start without ROMs (it writes every value it saw
// into its options file) must suit the machines chosen once ROMs are there: the graphics card
// stays the VGA, not a card that merely needed no ROM. As RetroArch does, a kept value counts
// only while the core still offers it.
TEST(NoRoms, KeptDefaultsFitAPciMachineChosenLater) {
  TempDir sys;
  std::map<std::string, std::string> kept;
  {
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    ASSERT_FALSE(itest::machine_offered(*fe)) << "this test needs an empty ROM folder";
    for (const OptionDef &d : fe->option_defs()) kept[d.key] = fe->option_value(d.key);
  }
  EXPECT_EQ(kept["tavo_gfxcard"], "vga");
  const std::string why = itest::place_seabios_board(sys.path(), "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin");
  if (!why.empty()) GTEST_SKIP() << why;
  std::map<std::string, std::string> options;
  {
    auto probe = itest::open_frontend(itest::make_config(sys.path()));
    const OptionDef *m = probe->find_option("tavo_model");
    if (!m || !m->has_value("p55t2p4")) GTEST_SKIP() << "the core offers no p55t2p4 board";
    ASSERT_NE(probe->find_option("tavo_gfxcard"), nullptr);
    ASSERT_TRUE(probe->find_option("tavo_gfxcard")->has_value("vga"));
    EXPECT_EQ(probe->option_value("tavo_gfxcard"), "vga");
    for (const auto &[key, value] : kept)
      if (const OptionDef *d = probe->find_option(key); d && d->has_value(value)) options[key] = value;
  }
  options["tavo_model"] = "p55t2p4";
  auto fe = itest::open_frontend(itest::make_config(sys.path(), options));
  ASSERT_TRUE(fe->load_game()) << fe->error();
  EXPECT_EQ(itest::parse_config(itest::read_text(sys / "tavo/configs/libretro.cfg"))[""]["gfxcard"], "vga");
  fe->unload_game();
}

class WithMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!itest::place_xt_roms(sys.path()))
      GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
  }
  // A frontend on the ROM folder; skips while the core offers no machine for the ROM set.
  std::unique_ptr<HeadlessFrontend> open(std::map<std::string, std::string> options = {}) {
    auto fe = itest::open_frontend(itest::make_config(sys.path(), std::move(options)));
    if (!itest::machine_offered(*fe)) {
      skipped = true;
      return nullptr;
    }
    return fe;
  }
  std::string cfg_path() const { return sys / "tavo/configs/libretro.cfg"; }
  TempDir sys;
  bool skipped = false;
};

#define OPEN_OR_SKIP(fe, ...)                                                              \
  auto fe = open(__VA_ARGS__);                                                             \
  if (skipped)                                                                             \
    GTEST_SKIP() << "no machine can be built from GLaBIOS as genxt/pcxt.rom yet (the core " \
                    "offers no model for it)";

// "configs/libretro.cfg" as the core options write it at load, before the machine is built.
struct OptionsCase {
  const char *label;
  std::map<std::string, std::string> options;
  std::string content;  // relative to the media folder; "" for none
  std::map<std::string, std::string> want;  // keys of the top section; "<absent>" = not written
};

TEST_F(WithMachine, OptionsAreWrittenIntoTheMachineConfiguration) {
  { OPEN_OR_SKIP(probe); }
  TempDir media;
  write_sized(media / "disk.img", 368640);
  write_sized(media / "cd.iso", 2048 * 16);
  itest::write_text(media / "list.m3u", "# two media\ndisk.img\ncd.iso\n");
  const std::string A = "<absent>";
  const OptionsCase cases[] = {
      {"defaults", {}, "",
       {{"gus", "0"}, {"voodoo", "0"}, {"gameblaster", "0"}, {"ssi2001", "0"}, {"netcard", ""},
        {"mem_size", "16384"}, {"cpu_use_dynarec", "1"}, {"cpu_manufacturer", "0"}, {"cpu", "0"},
        {"fpu", "none"}, {"disc_a", A}, {"cdrom_path", A}, {"cdrom_drive", A}}},
      {"every switch on",
       {{"tavo_gus", "enabled"}, {"tavo_voodoo", "enabled"}, {"tavo_gameblaster", "enabled"},
        {"tavo_ssi2001", "enabled"}, {"tavo_mem", "64"}, {"tavo_netcard", "ne2000"},
        {"tavo_dynarec", "disabled"}},
       "",
       {{"gus", "1"}, {"voodoo", "1"}, {"gameblaster", "1"}, {"ssi2001", "1"},
        {"netcard", "ne2000"}, {"mem_size", "65536"}, {"cpu_use_dynarec", "0"}}},
      {"a maker the machine lacks", {{"tavo_cpu_manu", "NoSuchMaker"}}, "", {{"cpu_manufacturer", "0"}}},
      {"1 MB", {{"tavo_mem", "1"}}, "", {{"mem_size", "1024"}}},
      {"floppy content", {}, "disk.img", {{"disc_a", "@disk.img"}, {"cdrom_path", A}}},
      {"CD content", {}, "cd.iso",
       {{"disc_a", A}, {"cdrom_drive", "200"}, {"cdrom_path", "@cd.iso"}}},
      {"playlist", {}, "list.m3u",
       {{"disc_a", "@disk.img"}, {"cdrom_drive", "200"}, {"cdrom_path", "@cd.iso"}}},
  };
  for (const OptionsCase &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir sys2;
    ASSERT_TRUE(itest::place_xt_roms(sys2.path()));
    auto fe = itest::open_frontend(itest::make_config(sys2.path(), c.options));
    std::string model = fe->option_value("tavo_model");
    EXPECT_TRUE(fe->load_game(c.content.empty() ? "" : media / c.content)) << fe->error();
    std::string cfg_path = sys2 / "tavo/configs/libretro.cfg";
    ASSERT_TRUE(fs::exists(cfg_path));
    itest::ConfigFile cfg = itest::parse_config(itest::read_text(cfg_path));
    const auto &top = cfg[""];
    EXPECT_EQ(top.count("model") ? top.at("model") : A, model);
    for (const auto &[key, value] : c.want) {
      std::string want = value.size() > 1 && value[0] == '@' ? media / value.substr(1) : value;
      std::string got = top.count(key) ? top.at(key) : A;
      EXPECT_EQ(got, want) << key;
    }
  }
}

TEST_F(WithMachine, JoystickMappingIsWritten) {
  OPEN_OR_SKIP(fe, {{"tavo_joystick", "0"}});
  const OptionDef *joy = fe->find_option("tavo_joystick");
  ASSERT_NE(joy, nullptr);
  if (joy->values.size() < 2) GTEST_SKIP() << "the core registers no joystick type yet";
  EXPECT_TRUE(fe->load_game()) << fe->error();
  itest::ConfigFile cfg = itest::parse_config(itest::read_text(cfg_path()));
  EXPECT_EQ(cfg[""].count("joystick"), 1u);
  ASSERT_EQ(cfg.count("Joysticks"), 1u);
  EXPECT_EQ(cfg["Joysticks"]["joystick_0_nr"], "1");  // RetroPad 1 drives joystick 0
  if (cfg["Joysticks"].count("joystick_0_pov_0_x")) {
    EXPECT_EQ(cfg["Joysticks"]["joystick_0_pov_0_x"], "-2147483648");
    EXPECT_EQ(cfg["Joysticks"]["joystick_0_pov_0_y"], "1073741824");
  }
}

TEST_F(WithMachine, StartsWithoutContentAndRunsFrames) {
  OPEN_OR_SKIP(fe);
  ASSERT_TRUE(fe->load_game()) << fe->error();
  EXPECT_GT(fe->memory_size(), 0u);
  EXPECT_NE(fe->memory_data(), nullptr);
  EXPECT_EQ(fe->run_frames(120), 120u);
  const retro_system_av_info &av = fe->av_info();
  EXPECT_EQ(av.geometry.max_width, 2048u);
  // Never more audio than the emulated time holds (48,000 frames a second), plus one block.
  EXPECT_LE(fe->audio_frames(), 2u * 48000u + 4800u);
  EXPECT_FALSE(fe->has_message("Tavo: the emulated machine stopped"));
  fe->unload_game();
  EXPECT_EQ(fe->memory_size(), 0u);
}

TEST_F(WithMachine, ConfigurationFromOptionsReloadsToTheSameSettings) {
  std::map<std::string, std::string> settings;
  {
    OPEN_OR_SKIP(fe, {{"tavo_gameblaster", "enabled"}, {"tavo_dynarec", "disabled"}});
    ASSERT_TRUE(fe->load_game()) << fe->error();
    fe->run_frames(10);
    fe->unload_game();  // the machine configuration is written back in full
  }
  itest::ConfigFile first = itest::parse_config(itest::read_text(cfg_path()));
  ASSERT_FALSE(first[""].empty());
  EXPECT_EQ(first[""]["gameblaster"], "1");
  EXPECT_EQ(first[""]["cpu_use_dynarec"], "0");
  EXPECT_EQ(first[""]["model"], itest::open_frontend(itest::make_config(sys.path()))->option_value("tavo_model"));

  // The written file as content: the same machine, written back unchanged.
  std::string copy = sys / "roundtrip.cfg";
  fs::copy_file(cfg_path(), copy);
  {
    auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_mem", "1"}}));
    ASSERT_TRUE(fe->load_game(copy)) << fe->error();
    fe->run_frames(10);
    fe->unload_game();
  }
  itest::ConfigFile second = itest::parse_config(itest::read_text(copy));
  EXPECT_EQ(second, first) << "a configuration must reload to the same settings";
}

TEST_F(WithMachine, CfgContentIsTheConfigurationAndIsWrittenBackAtUnload) {
  OPEN_OR_SKIP(fe, {{"tavo_mem", "1"}});
  std::string model = fe->option_value("tavo_model");
  std::string cfg = sys / "mine.cfg";
  itest::write_text(cfg, "model = " + model + "\nmem_size = 256\n");
  ASSERT_TRUE(fe->load_game(cfg)) << fe->error();
  // The file decides, not the options (which ask for 1 MB).
  EXPECT_EQ(fe->memory_size(), 256u * 1024u);
  EXPECT_FALSE(fs::exists(cfg_path())) << "options were written although the content is a .cfg";
  fe->run_frames(5);
  fe->unload_game();
  itest::ConfigFile back = itest::parse_config(itest::read_text(cfg));
  EXPECT_EQ(back[""]["model"], model);
  EXPECT_EQ(back[""]["mem_size"], "256");
  EXPECT_GT(back[""].size(), 2u) << "the current settings are written back in full";
}

TEST_F(WithMachine, ResetRebuildsTheMachineFromTheOptions) {
  OPEN_OR_SKIP(fe);
  ASSERT_TRUE(fe->load_game()) << fe->error();
  fe->run_frames(30);
  EXPECT_EQ(itest::parse_config(itest::read_text(cfg_path()))[""]["gus"], "0");
  // Options change at run time and take effect at reset.
  fe->set_option("tavo_gus", "enabled");
  fe->run_frames(2);
  EXPECT_EQ(itest::parse_config(itest::read_text(cfg_path()))[""]["gus"], "0");
  // A marker high in RAM, where the BIOS has not been: the rebuilt machine has fresh RAM.
  size_t size = fe->memory_size();
  ASSERT_GT(size, 0x1000u);
  uint8_t *ram = static_cast<uint8_t *>(fe->memory_data());
  std::memset(ram + size - 0x100, 0xA5, 0x100);
  fe->reset();
  EXPECT_EQ(itest::parse_config(itest::read_text(cfg_path()))[""]["gus"], "1");
  ram = static_cast<uint8_t *>(fe->memory_data());
  ASSERT_NE(ram, nullptr);
  size = fe->memory_size();
  int kept = 0;
  for (size_t i = size - 0x100; i < size; i++) kept += ram[i] == 0xA5;
  EXPECT_LT(kept, 0x100) << "reset kept the old RAM";
  EXPECT_EQ(fe->run_frames(30), 30u);
}

// A configuration that names what cannot be used gets a message naming it; no file is made or
// rewritten, and a .cfg with an unknown machine is left as the user wrote it.
TEST_F(WithMachine, BadConfigurationValuesAreNamedAndNothingIsWritten) {
  OPEN_OR_SKIP(probe);
  const std::string model = probe->option_value("tavo_model");
  probe.reset();
  const std::string missing = sys / "nowhere/typo.img";
  const std::string empty_hd = sys / "empty.hdd";
  const std::string empty_fd = sys / "empty.img";
  itest::write_text(empty_hd, "");
  itest::write_text(empty_fd, "");
  struct Case {
    const char *label;
    std::string cfg;
    std::string message;  // a message contains this
  } cases[] = {
      {"unknown machine", "model = no_such_board\n", "no machine is named \"no_such_board\""},
      {"missing hard-disk image",
       "model = " + model + "\nhdd_controller = xtide\nhdc_sectors = 17\nhdc_heads = 4\nhdc_cylinders = 100\nhdc_fn = " +
           missing + "\n",
       "the hard-disk image does not exist: " + missing},
      {"empty hard-disk image",
       "model = " + model + "\nhdd_controller = xtide\nhdc_sectors = 17\nhdc_heads = 4\nhdc_cylinders = 100\nhdc_fn = " +
           empty_hd + "\n",
       "the hard-disk image is empty: " + empty_hd},
      {"empty floppy image", "model = " + model + "\ndisc_a = " + empty_fd + "\n", "the floppy image is empty: " + empty_fd},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cfg = sys / "bad.cfg";
    itest::write_text(cfg, c.cfg);
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    if (fe->load_game(cfg)) {
      fe->run_frames(5);
      fe->unload_game();
    }
    EXPECT_TRUE(fe->has_message(c.message)) << "no message containing: " << c.message;
    EXPECT_FALSE(fs::exists(missing)) << "a mistyped image path was created";
    if (std::string(c.label) == "unknown machine")
      EXPECT_EQ(itest::read_text(cfg), c.cfg) << "the user's configuration was rewritten";
  }
}

// A configured graphics card whose ROM is missing gives way to the VGA (when its ROM is there)
// or to the CGA, which needs none: the message names the missing files and the card that runs,
// the machine runs, and the configuration still names the user's card after unload and reset.
TEST_F(WithMachine, AGraphicsCardWithoutItsRomGivesWayAndStaysConfigured) {
  OPEN_OR_SKIP(probe);
  const std::string model = probe->option_value("tavo_model");
  probe.reset();
  const std::string vga_rom = sys / "tavo/roms/ibm_vga.bin";
  struct Case {
    const char *label;
    const char *card;     // configured, its ROM files absent
    bool vga_rom;         // the VGA's own ROM is in the folder
    std::string message;  // the message contains this
  } cases[] = {
      {"one missing file, no VGA ROM", "stealth3d_2000", false,
       "Diamond Stealth 3D 2000 (S3 ViRGE) needs s3virge.bin, not found in system/tavo/roms; "
       "CGA runs instead"},
      {"two missing files, the VGA there", "sigma400", true,
       "needs sigma400_bios.rom, sigma400_font.rom, not found in system/tavo/roms; VGA runs instead"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove(vga_rom, ec);
    if (c.vga_rom) write_sized(vga_rom, 32768, 0xFF);  // no option ROM signature: the BIOS skips it
    const std::string cfg = sys / "card.cfg";
    itest::write_text(cfg, "model = " + model + "\ngfxcard = " + c.card + "\n");
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    ASSERT_TRUE(fe->load_game(cfg)) << fe->error();
    bool told = false;
    for (const auto &m : fe->messages())
      told |= m.text.rfind("Tavo: the graphics card ", 0) == 0 && m.text.find(c.message) != std::string::npos;
    EXPECT_TRUE(told) << "no message containing: " << c.message;
    EXPECT_EQ(fe->run_frames(10), 10u);
    fe->reset();
    EXPECT_EQ(fe->run_frames(10), 10u);
    fe->unload_game();
    EXPECT_EQ(itest::parse_config(itest::read_text(cfg))[""]["gfxcard"], c.card)
        << "the stand-in card was written into the user's configuration";
  }

  // From the core options the same: each reset tells again, the configuration keeps the card.
  fs::remove(vga_rom);
  auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_gfxcard", "stealth3d_2000"}}));
  if (fe->option_value("tavo_gfxcard") != "stealth3d_2000") GTEST_SKIP() << "the frontend keeps only offered cards";
  ASSERT_TRUE(fe->load_game()) << fe->error();
  const auto told = [&fe] {
    size_t n = 0;
    for (const auto &m : fe->messages()) n += m.text.find("s3virge.bin") != std::string::npos;
    return n;
  };
  EXPECT_EQ(told(), 1u);
  fe->reset();
  EXPECT_EQ(told(), 2u);
  EXPECT_EQ(fe->run_frames(10), 10u);
  fe->unload_game();
  EXPECT_EQ(itest::parse_config(itest::read_text(cfg_path()))[""]["gfxcard"], "stealth3d_2000");
}

// The IBM AT on stand-in BIOS halves (HLT everywhere): it builds and keeps a CMOS image.
void place_at_roms(const std::string &system_dir) {
  for (const char *name : {"62x0820.u27", "62x0821.u47"})
    write_sized(system_dir + "/tavo/roms/ibmat/" + name, 32768, 0xF4);
}

// A system folder moved or copied elsewhere: the core runs from the new one (ROMs found, CMOS
// written there), also when tavo.cfg still holds an older core's full paths into the old one;
// a configured folder that exists nowhere is named and kept for the user.
TEST(SystemFolder, AMovedOrCopiedFolderIsUsedWhereItIsNow) {
  {
    TempDir probe_dir;
    place_at_roms(probe_dir.path());
    auto probe = itest::open_frontend(itest::make_config(probe_dir.path(), {{"tavo_model", "ibmat"}}));
    if (probe->option_value("tavo_model") != "ibmat") GTEST_SKIP() << "the core offers no IBM AT";
  }
  const std::map<std::string, std::string> options = {{"tavo_model", "ibmat"}};
  for (bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "moved");
    TempDir first, second;
    place_at_roms(first.path());
    {
      auto fe = itest::open_frontend(itest::make_config(first.path(), options));
      ASSERT_TRUE(fe->load_game()) << fe->error();
      fe->run_frames(5);
      fe->unload_game();
    }
    const std::string old_cfg = itest::read_text(first / "tavo/tavo.cfg");
    ASSERT_NE(old_cfg.find("[Paths]"), std::string::npos);
    EXPECT_EQ(old_cfg.find(first.path()), std::string::npos) << "tavo.cfg names the system folder:\n" << old_cfg;

    if (copied)
      fs::copy(first / "tavo", second / "tavo", fs::copy_options::recursive);
    else
      fs::rename(first / "tavo", second / "tavo");
    const std::string old_nvr = first / "tavo/nvr/libretro.at.nvr", new_nvr = second / "tavo/nvr/libretro.at.nvr";
    for (bool old_format : {false, true}) {
      SCOPED_TRACE(old_format ? "tavo.cfg with full paths into the old folder" : "tavo.cfg as written");
      const std::string user_logs = first / "mylogs/";
      if (old_format) {
        const std::string old = first / "tavo/";
        itest::write_text(second / "tavo/tavo.cfg", "[Paths]\nroms_paths = " + old + "roms/\nnvr_path = " + old +
                                                        "nvr/\nconfigs_path = " + old + "configs/\nlogs_path = " +
                                                        user_logs + "\nscreenshots_path = " + old + "screenshots/\n");
      }
      std::error_code ec;
      fs::remove(old_nvr, ec);
      fs::remove(new_nvr, ec);
      auto fe = itest::open_frontend(itest::make_config(second.path(), options));
      ASSERT_TRUE(fe->load_game()) << fe->error();
      EXPECT_EQ(fe->run_frames(5), 5u);
      fe->unload_game();
      EXPECT_TRUE(fs::exists(new_nvr)) << "the CMOS image was not written in the current folder";
      EXPECT_FALSE(fs::exists(old_nvr)) << "the CMOS image was written in the old folder";
      EXPECT_EQ(fs::exists(first / "tavo"), copied) << "the old folder was made again";
      const std::string text = itest::read_text(second / "tavo/tavo.cfg");
      itest::ConfigFile cfg = itest::parse_config(text);
      EXPECT_EQ(cfg["Paths"]["roms_paths"], "roms/");
      EXPECT_EQ(cfg["Paths"]["nvr_path"], "nvr/");
      EXPECT_EQ(cfg["Paths"]["configs_path"], "configs/");
      if (old_format) {
        EXPECT_TRUE(fe->has_log("the system folder was moved")) << "the change of folder is not logged";
        EXPECT_TRUE(fe->has_message("Tavo: the folder " + user_logs + " that logs_path in system/tavo/tavo.cfg names does not exist"));
        EXPECT_EQ(cfg["Paths"]["logs_path"], user_logs) << "the user's folder was not kept";
        EXPECT_TRUE(fs::exists(second / "tavo/logs/tavo.log")) << "the log did not fall back to the current folder";
      } else {
        EXPECT_EQ(text.find(first.path()), std::string::npos) << "tavo.cfg names the old folder:\n" << text;
      }
    }
  }
}

// A BIOS file shorter than what the machine reads is named on screen.
TEST(ShortBios, TheFileIsNamed) {
  TempDir sys;
  const std::string bios = sys / "tavo/roms/genxt/pcxt.rom";
  fs::create_directories(fs::path(bios).parent_path());
  itest::write_text(bios, std::string(100, '\x90'));
  auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_model", "genxt"}}));
  if (fe->option_value("tavo_model") != "genxt") GTEST_SKIP() << "the core offers no generic XT clone";
  ASSERT_TRUE(fe->load_game()) << fe->error();
  EXPECT_TRUE(fe->has_message("the ROM file genxt/pcxt.rom is shorter than the machine's BIOS"));
  EXPECT_EQ(fe->run_frames(5), 5u);
}

// The frontend names, before the content loads, the playlist entry that was in the drive at the
// last run: that one starts in drive A. A path that no longer matches its entry is ignored.
// A floppy that the drive or the XT's controller cannot read gets a message naming both, at
// load and when disk control swaps it in; media the machine reads get none.
TEST_F(WithMachine, AFloppyTheMachineCannotReadIsNamed) {
  { OPEN_OR_SKIP(probe); }
  TempDir media;
  write_sized(media / "hd.img", 1474560);
  write_sized(media / "dd.img", 737280);
  write_sized(media / "ed.img", 2949120);
  itest::write_text(media / "swap.m3u", "dd.img\nhd.img\n");
  const std::string in_xt = " image in an XT-class machine: its floppy controller takes 360 KB and 720 KB floppies";
  const struct {
    const char *label;
    std::string content;
    std::string want;  // part of the message; "" for none
  } cases[] = {
      {"1.44 MB image, drive of the options", media / "hd.img", "Tavo: a 1.44 MB" + in_xt},
      {"2.88 MB image", media / "ed.img", "Tavo: a 2.88 MB" + in_xt},
      {"720 KB image", media / "dd.img", ""},
      {"1.44 MB image in a 360 KB drive", "@360",
       "Tavo: a 1.44 MB image in a 360 KB drive: XT-class machines take 360 KB and 720 KB floppies"},
      {"720 KB image in a 360 KB drive", "@360dd",
       "Tavo: a 720 KB image in a 360 KB drive: XT-class machines take 360 KB and 720 KB floppies"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string content = c.content;
    if (content[0] == '@') {
      content = media / (content.substr(1) + ".cfg");
      itest::write_text(content, "model = genxt\ngfxcard = cga\nmem_size = 640\ndrive_a_type = 1\ndisc_a = " +
                                     media / (c.content == "@360" ? "hd.img" : "dd.img") + "\n");
    }
    OPEN_OR_SKIP(fe, {{"tavo_model", "genxt"}});
    ASSERT_TRUE(fe->load_game(content)) << fe->error();
    if (c.want.empty())
      EXPECT_FALSE(fe->has_message("Tavo: a "));
    else
      EXPECT_TRUE(fe->has_message(c.want)) << (fe->messages().empty() ? "" : fe->messages().back().text);
    fe->unload_game();
  }

  // Swapped in through disk control: the 720 KB disk first, then the 1.44 MB one.
  OPEN_OR_SKIP(fe, {{"tavo_model", "genxt"}});
  ASSERT_TRUE(fe->load_game(media / "swap.m3u")) << fe->error();
  fe->run_frames(2);
  EXPECT_FALSE(fe->has_message("Tavo: a "));
  const retro_disk_control_ext_callback &d = fe->disk_control();
  ASSERT_TRUE(d.set_eject_state(true));
  ASSERT_TRUE(d.set_image_index(1));
  ASSERT_TRUE(d.set_eject_state(false));
  EXPECT_TRUE(fe->has_message("Tavo: a 1.44 MB" + in_xt));
  fe->unload_game();
}

TEST_F(WithMachine, TheInitialImageOfAPlaylistStartsInTheDrive) {
  const std::string src = itest::testdata("floppy/freedos-boot-360K.img");
  if (!fs::exists(src)) GTEST_SKIP() << "needs " << src;
  std::vector<std::string> disks;
  for (const char *n : {"one.img", "two.img", "three.img"}) {
    disks.push_back(sys / n);
    fs::copy_file(src, disks.back());
  }
  const std::string m3u = sys / "set.m3u";
  itest::write_text(m3u, "one.img\ntwo.img\nthree.img\n");
  struct Case {
    unsigned index;
    std::string path;
    unsigned want;
  } cases[] = {{2, disks[2], 2}, {1, disks[2], 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    OPEN_OR_SKIP(fe);
    ASSERT_TRUE(fe->disk_control().set_initial_image(c.index, c.path.c_str()));
    ASSERT_TRUE(fe->load_game(m3u)) << fe->error();
    EXPECT_EQ(fe->disk_control().get_image_index(), c.want);
    EXPECT_EQ(itest::parse_config(itest::read_text(cfg_path()))[""]["disc_a"], disks[c.want]);
    fe->unload_game();
  }
}

TEST_F(WithMachine, BadMediaGiveAMessageAndNoCrash) {
  ContentSet set;
  for (const auto &[label, path] : set.items) {
    SCOPED_TRACE(label);
    TempDir sys2;
    ASSERT_TRUE(itest::place_xt_roms(sys2.path()));
    auto fe = itest::open_frontend(itest::make_config(sys2.path()));
    if (!itest::machine_offered(*fe)) GTEST_SKIP() << "no machine for GLaBIOS yet";
    bool ok = fe->load_game(path);
    if (ok) {
      fe->run_frames(5);
      fe->unload_game();
    }
    bool floppy_or_cd = label != "floppy image" && label.find("configuration") == std::string::npos &&
                        label.find("hard-disk") == std::string::npos;
    if (!ok || floppy_or_cd) {
      bool any = false;
      for (const Message &m : fe->messages()) any |= m.text.rfind("Tavo: ", 0) == 0;
      // A media problem is told on screen, in the frontend's log, or in the core's own log.
      auto about_media = [](const std::string &t) {
        return t.find("Couldn't load") != std::string::npos || t.find("Cannot open") != std::string::npos ||
               t.find("does not open") != std::string::npos || t.find("are ignored") != std::string::npos;
      };
      for (const LogLine &l : fe->log_lines()) any |= about_media(l.text);
      any |= about_media(itest::read_text(sys2.path() + "/tavo/logs/tavo.log"));
      EXPECT_TRUE(any) << "no message and no log line about the content";
    }
  }
}

// --- The tool ----------------------------------------------------------------------------

TEST(ToolWithCore, RefusedContentIsStatus2) {
  TempDir dir;
  itest::ToolRun r = itest::run_tool("--core '" + itest::core_path() + "' --system '" + dir.path() +
                                         "/sys' --frames 5",
                                     dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(itest::kNoRoms), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "sys/tavo/nvr/default/at.nvr"));
}

TEST_F(WithMachine, ToolRunsFramesAndWritesTheRam) {
  {
    OPEN_OR_SKIP(fe);
  }
  TempDir out;
  itest::ToolRun r = itest::run_tool("--core '" + itest::core_path() + "' --system '" + sys.path() +
                                         "' --frames 120 --keys '10:dir\\n' --ram-dump '" +
                                         (out / "ram.bin") + "' --audio '" + (out / "a.wav") + "'",
                                     out.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("emulated time: 2.000 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" x real time"), std::string::npos) << r.out;
  EXPECT_GT(fs::file_size(out / "ram.bin"), 0u);
  EXPECT_GE(fs::file_size(out / "a.wav"), 44u);
}

}  // namespace
