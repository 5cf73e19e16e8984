// Speed with a save state every frame, as a frontend's rewind and run-ahead take them: the
// 64 MB PCI board (ASUS P/I-P55T2P4, the test data's SeaBIOS, the Voodoo Banshee with Debian's
// VGA BIOS) booting the test data's FreeDOS floppy from power-on, recompiled and interpreted.
//   bench_rewind [TESTDATA [FRAMES [ROUNDS]]]      (TAVO_CORE names another core)
// Rows: plain; a save after every frame (rewind); a save, a hidden frame and a load back before
// every shown frame (run-ahead of one frame). Per row the emulated frames per CPU second of the
// process (user + system, every thread), the median of the rounds (rounds interleave the rows),
// its ratio to the plain recompiled run of the same rounds, and the CPU time per frame spent
// running frames and in the state calls apart (the recompiler's cost of emptying its block
// cache at each save shows in the first).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_frontend.h"

namespace fs = std::filesystem;

namespace {

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

enum Kind { PLAIN, REWIND, RUN_AHEAD };

struct Row {
    const char *name;
    bool dynarec;
    Kind kind;
    std::vector<double> fps, run_ms, state_ms;
};

struct Result {
    double fps;         // emulated frames per CPU second, 0 when the state fails
    double run_ms;      // CPU milliseconds per emulated frame spent running frames
    double state_ms;    // CPU milliseconds per shown frame spent saving and loading
};

// One boot of `frames` shown frames.
Result run(const std::string &core, const fs::path &sys, const std::string &floppy, const Row &row, int frames)
{
    headless::FrontendConfig c;
    c.core_path = core;
    c.system_dir = sys.string();
    c.options = {{"tavo_model", "p55t2p4"},
                 {"tavo_mem", "64"},
                 {"tavo_gfxcard", "banshee"},
                 {"tavo_dynarec", row.dynarec ? "enabled" : "disabled"}};
    c.private_copy = true;
    c.echo = false;
    c.keep_audio = false;
    headless::HeadlessFrontend fe(c);
    const std::string image = (sys / "dos.img").string();
    fs::copy_file(floppy, image, fs::copy_options::overwrite_existing);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    if (!fe.open() || !fe.load_game(image)) {
        std::fprintf(stderr, "the board does not start: %s\n", fe.error().c_str());
        return {};
    }
    // The frontend's state buffer, allocated once and kept.
    const size_t size = fe.serialize_size();
    std::vector<uint8_t> buf(size);
    if (row.kind != PLAIN && !size)
        return {};
    double in_run = 0, in_state = 0;
    auto frame = [&] {
        const double t = cpu_seconds();
        fe.run_frames(1);
        in_run += cpu_seconds() - t;
    };
    auto state = [&](bool save) {
        const double t = cpu_seconds();
        const bool ok = save ? fe.serialize_into(buf.data(), size) : fe.unserialize_from(buf.data(), size);
        in_state += cpu_seconds() - t;
        return ok;
    };
    const double t0 = cpu_seconds();
    uint64_t emulated = 0;
    for (int f = 0; f < frames; f++) {
        if (row.kind == RUN_AHEAD) {
            if (!state(true))
                return {};
            frame();
            emulated++;
            if (!state(false))
                return {};
        }
        frame();
        emulated++;
        if (row.kind == REWIND && !state(true))
            return {};
    }
    const double t = cpu_seconds() - t0;
    if (t <= 0)
        return {};
    return {double(emulated) / t, 1000 * in_run / double(emulated), 1000 * in_state / frames};
}

} // namespace

int main(int argc, char **argv)
{
    const std::string data = argc > 1 ? argv[1] : "/work/shared/testdata";
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 900;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string seabios = data + "/bios/seabios-pci-128k.bin";
    const std::string floppy = data + "/floppy/freedos-boot-1.4MB.img";
    const char *vga_bios = "/usr/share/vgabios/vgabios.banshee.bin";
    if (!fs::exists(seabios) || !fs::exists(vga_bios) || !fs::exists(floppy)) {
        std::fprintf(stderr, "needs %s, %s and %s (Debian package vgabios)\n", seabios.c_str(), floppy.c_str(),
                     vga_bios);
        return 1;
    }
    char tmpl[] = "/tmp/tavo-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path sys = tmpl;
    fs::create_directories(sys / "tavo/roms/p55t2p4");
    fs::copy_file(seabios, sys / "tavo/roms/p55t2p4/0207_j2.bin");
    fs::copy_file(vga_bios, sys / "tavo/roms/pci_sg.rom");
    fs::copy_file(vga_bios, sys / "tavo/roms/ibm_vga.bin");
    const char *env_core = std::getenv("TAVO_CORE");
    const std::string core = env_core && *env_core ? env_core : TAVO_DEFAULT_CORE;

    std::vector<Row> rows = {
        {"recompiler", true, PLAIN, {}},         {"recompiler, save every frame", true, REWIND, {}},
        {"recompiler, run-ahead", true, RUN_AHEAD, {}}, {"interpreter", false, PLAIN, {}},
        {"interpreter, save every frame", false, REWIND, {}}, {"interpreter, run-ahead", false, RUN_AHEAD, {}},
    };
    int rc = 0;
    for (int r = 0; r < rounds; r++)
        for (Row &row : rows) {
            const Result res = run(core, sys, floppy, row, frames);
            if (res.fps <= 0)
                rc = 1;
            row.fps.push_back(res.fps);
            row.run_ms.push_back(res.run_ms);
            row.state_ms.push_back(res.state_ms);
        }
    const double base = median(rows[0].fps);
    std::printf("FreeDOS boot on the 64 MB PCI board, %d shown frames, medians of %d rounds (%s)\n", frames, rounds,
                core.c_str());
    for (const Row &row : rows) {
        const double m = median(row.fps);
        std::printf("  %-30s %7.1f emulated frames per CPU s (%.3fx the plain recompiler); %.2f ms a frame "
                    "running, %.2f ms a shown frame in saves and loads\n",
                    row.name, m, base > 0 ? m / base : 0.0, median(row.run_ms), median(row.state_ms));
    }
    fs::remove_all(sys);
    return rc;
}
