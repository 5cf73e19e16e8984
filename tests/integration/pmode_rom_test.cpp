// The protected-mode test ROM (tests/fixtures/pmode_rom/pmode.asm) as the BIOS of plain AT
// boards, split into its even and odd ROM files: every step it takes writes a code to the POST
// port, and the whole sequence is checked. The IBM AT (a 286) runs protected mode, the GDT
// and IDT, two #GPs and a task switch through 286 TSSs; V86 mode needs a 386, so the same
// image also runs on the Epson PC AX3, a 386SX board with the same plain AT build and no
// chipset, where it goes on to a 386 task, paging with #PFs from ring 0 and from V86 mode,
// and V86 mode with a #GP from the I/O bitmap and INTs into ring 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/paths.h"
#include "cpu/cpu.h"
#include "cpu/x86_flags.h"
#include "frontend/libretro.h"
#include "frontend/savestate.h"
#include "machines/bios.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "networking/network.h"
#include "sound/lpt_devices.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "support/builtin_lists.h"
#include "system/pc.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

const std::string kRomDir = TAVO_PMODE_ROM_DIR;

// What the ROM reports, step by step (pmode.asm lists the codes).
const std::vector<uint8_t> k286Steps = {0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08,
                                        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xAA};
const std::vector<uint8_t> k386Steps = {0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                        0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                        0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0xAA};

struct Board {
    const char *internal_name;
    const char *even_file; // the ROM set's file names, as the BIOS loader looks them up
    const char *odd_file;
    bool dynarec;
    const std::vector<uint8_t> *steps;
};

void PrintTo(const Board &b, std::ostream *os)
{
    *os << b.internal_name << (b.dynarec ? " (recompiler)" : " (interpreter)");
}

std::vector<uint8_t> post_codes;

void post_write(uint16_t, uint8_t val, void *) { post_codes.push_back(val); }

// The ROM stops after AAh, after BFh and its check number, or after an unexpected
// exception (C0h and up).
bool sequence_ended()
{
    if (post_codes.empty())
        return false;
    const uint8_t last = post_codes.back();
    if (last == 0xAA || last >= 0xC0)
        return true;
    return post_codes.size() >= 2 && post_codes[post_codes.size() - 2] == 0xBF;
}

std::string describe(const std::vector<uint8_t> &codes)
{
    std::string s;
    char buf[8];
    for (size_t i = 0; i < codes.size(); i++) {
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", codes[i]);
        s += buf;
    }
    for (size_t i = 0; i < codes.size(); i++) {
        if (codes[i] == 0xBF && i + 1 < codes.size()) {
            std::snprintf(buf, sizeof buf, "%02X", codes[i + 1]);
            s += std::string(" (check ") + buf + " of pmode.asm failed)";
            break;
        }
        if (codes[i] >= 0xC0) {
            std::snprintf(buf, sizeof buf, "%u", unsigned(codes[i] & 0x1F));
            s += std::string(" (unexpected exception ") + buf +
                 (codes[i] >= 0xE0 ? " through the 386 IDT)" : " through the 286 IDT)");
            break;
        }
    }
    return s;
}

class PmodeRom : public ::testing::TestWithParam<Board> {
protected:
    static std::string dir;

    static void SetUpTestSuite()
    {
        if (!fs::exists(kRomDir + "/pmode_even.bin") || !fs::exists(kRomDir + "/pmode_odd.bin"))
            return;
        char tmpl[] = "/tmp/tavo_pmode_rom_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        for (const char *sub : {"roms", "nvr", "nvr/default", "configs", "logs"})
            ASSERT_TRUE(tavo_create_directory((dir + sub).c_str()));
        std::ofstream(dir + "configs/pmode.cfg") << "model = ibmat\nmem_size = 1024\n";

        input_state_cb = [](unsigned, unsigned, unsigned, unsigned) -> int16_t { return 0; };
        paths_init(dir.c_str());
        tavo_test::register_builtin_lists();
        std::string cfg = dir + "configs/pmode.cfg";
        char *argv[] = {(char *)"tavo", (char *)"--config", cfg.data()};
        initpc(3, argv);
    }
    static void TearDownTestSuite()
    {
        if (dir.empty())
            return;
        device_close_all();
        closevideo();
        std::error_code ec;
        fs::remove_all(dir, ec);
        dir.clear();
    }

    void SetUp() override
    {
        if (dir.empty())
            GTEST_SKIP() << "the protected-mode test ROM was not built (needs nasm and python3): "
                         << kRomDir << "/pmode_even.bin";
    }

    // Places the image under the board's ROM file names and builds the machine.
    void build(const Board &b)
    {
        fs::path set = fs::path(dir) / "roms" / fs::path(b.even_file).parent_path();
        fs::create_directories(set);
        fs::copy_file(kRomDir + "/pmode_even.bin", fs::path(dir) / "roms" / b.even_file,
                      fs::copy_options::overwrite_existing);
        fs::copy_file(kRomDir + "/pmode_odd.bin", fs::path(dir) / "roms" / b.odd_file,
                      fs::copy_options::overwrite_existing);

        model = model_get_model_from_internal_name(b.internal_name);
        ASSERT_STREQ(models[model]->internal_name, b.internal_name);
        romset = models[model]->romset;
        cpu_manufacturer = 0;
        cpu = 0;
        mem_size = 1024;
        cpu_use_dynarec = b.dynarec ? 1 : 0;
        ASSERT_EQ(loadbios(), 1) << "the BIOS loader did not take " << b.even_file;
        resetpchard();
        ASSERT_EQ(pc_machine_ready, 1);
        post_codes.clear();
        io_sethandler(0x80, 1, nullptr, nullptr, nullptr, post_write, nullptr, nullptr, nullptr);
    }
};
std::string PmodeRom::dir;

TEST_P(PmodeRom, ReportsEveryStepOnThePostPort)
{
    const Board &b = GetParam();
    build(b);
    // Two emulated seconds are far more than the sequence needs.
    for (int slice = 0; slice < 200 && !sequence_ended() && !tavo_fatal_stopped; slice++)
        runpc();
    EXPECT_EQ(tavo_fatal_stopped, 0);
    EXPECT_EQ(post_codes, *b.steps) << "POST codes: " << describe(post_codes);
    // The ROM halts in protected mode after its last code.
    EXPECT_TRUE(cpu_state.CR0 & CR0_PE);
    if (b.dynarec) {
        EXPECT_GT(codegen_stats.blocks_compiled, 0u);
        EXPECT_GT(codegen_stats.block_runs, 0u);
    }
}

// The recompiler leaves the machine as the interpreter does: registers, flags, control
// register and all of RAM when the ROM halts.
class PmodeRomRecompiler : public PmodeRom {};

TEST_P(PmodeRomRecompiler, EndsInTheInterpretersState)
{
    const Board &b = GetParam();
    struct Final {
        uint32_t regs[8], pc, cr0;
        uint16_t flags, cs;
        std::vector<uint8_t> ram_image;
    };
    auto run = [&](bool dynarec) {
        Board r = b;
        r.dynarec = dynarec;
        build(r);
        for (int slice = 0; slice < 200 && !sequence_ended() && !tavo_fatal_stopped; slice++)
            runpc();
        runpc(); // the halt after the last code
        flags_rebuild();
        Final f{};
        for (int i = 0; i < 8; i++)
            f.regs[i] = cpu_state.regs[i].l;
        f.pc = cpu_state.pc;
        f.cr0 = cpu_state.CR0;
        f.flags = cpu_state.flags;
        f.cs = cpu_state.seg_cs.seg;
        f.ram_image.assign(ram, ram + 1024 * 1024);
        return f;
    };
    const Final interp = run(false);
    const Final recomp = run(true);
    EXPECT_EQ(tavo_fatal_stopped, 0);
    EXPECT_GT(codegen_stats.block_runs, 0u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(recomp.regs[i], interp.regs[i]) << "register " << i;
    EXPECT_EQ(recomp.pc, interp.pc);
    EXPECT_EQ(recomp.cs, interp.cs);
    EXPECT_EQ(recomp.cr0, interp.cr0);
    EXPECT_EQ(recomp.flags, interp.flags);
    size_t first = 0;
    while (first < interp.ram_image.size() && interp.ram_image[first] == recomp.ram_image[first])
        first++;
    EXPECT_EQ(first, interp.ram_image.size()) << "RAM differs first at " << std::hex << first;
}

// Loading a state empties the block cache: the blocks were translated from the memory the
// load replaces. A save empties it as well, so that the machine runs on as one loaded from
// the state would (blocks count cycles their own way).
TEST_P(PmodeRomRecompiler, StateLoadEmptiesTheBlockCache)
{
    build(GetParam());
    auto run = [this] {
        for (int slice = 0; slice < 200 && !sequence_ended() && !tavo_fatal_stopped; slice++)
            runpc();
    };
    run();
    const size_t size = lr_state_size();
    if (size == 0)
        GTEST_SKIP() << "this machine cannot be saved yet";
    std::vector<uint8_t> state(size);
    auto blocks = [] {
        int n = 0;
        for (int i = 1; i < BLOCK_SIZE; i++)
            n += codeblock[i].pc != BLOCK_PC_INVALID;
        return n;
    };
    ASSERT_GT(blocks(), 0);
    ASSERT_EQ(lr_state_save(state.data(), state.size()), 1);
    EXPECT_EQ(blocks(), 0);
    // The guest may have reached its end (a halt loop): it still runs translated code.
    for (int slice = 0; slice < 20 && !tavo_fatal_stopped; slice++)
        runpc();
    ASSERT_GT(blocks(), 0) << "the machine ran no translated code after the save";
    ASSERT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(blocks(), 0);
    for (uint32_t s = 0; s < HASH_SIZE; s++)
        ASSERT_EQ(codeblock_hash[s], 0) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PmodeRom,
    ::testing::Values(Board{"ibmat", "ibmat/62x0820.u27", "ibmat/62x0821.u47", false, &k286Steps},
                      Board{"epson_pcax3", "epson_pcax3/EVAX3", "epson_pcax3/ODAX3", false, &k386Steps},
                      Board{"epson_pcax3", "epson_pcax3/EVAX3", "epson_pcax3/ODAX3", true, &k386Steps}),
    [](const ::testing::TestParamInfo<Board> &info) {
        std::string n = info.param.internal_name;
        return n + (info.param.dynarec ? "_recompiler" : "_interpreter");
    });

INSTANTIATE_TEST_SUITE_P(Boards, PmodeRomRecompiler,
                         ::testing::Values(Board{"epson_pcax3", "epson_pcax3/EVAX3", "epson_pcax3/ODAX3", true,
                                                 &k386Steps}),
                         [](const ::testing::TestParamInfo<Board> &info) {
                             return std::string(info.param.internal_name);
                         });

} // namespace
