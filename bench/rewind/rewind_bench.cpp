// Speed with a save state every frame, as a frontend's rewind and run-ahead take them: the
// 64 MB PCI board (ASUS P/I-P55T2P4, the test data's SeaBIOS, the Voodoo Banshee with Debian's
// VGA BIOS) booting the test data's FreeDOS floppy from power-on, recompiled and interpreted.
//   bench_rewind [TESTDATA [FRAMES [ROUNDS [LINUX_MEDIA]]]]      (TAVO_CORE names another core)
// With LINUX_MEDIA (a folder where itest_linux_boot_test left its media, TAVO_ITEST_KEEP=1) the
// machine boots Debian's Linux from the test's disk instead.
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

// What boots: the FreeDOS floppy on the board set by options, or a machine file (the Linux
// media) with its system folder, copied afresh for each run so that CMOS writes do not carry over.
struct Workload {
    std::string name;
    fs::path sys;           // system folder the runs use
    fs::path sys_template;  // copied over sys before each run when not empty
    std::string floppy;     // FreeDOS: the image copied for each run
    std::string cfg, cfg_interpreted;
};

// One boot of `frames` shown frames.
Result run(const std::string &core, const Workload &w, const Row &row, int frames)
{
    headless::FrontendConfig c;
    c.core_path = core;
    c.system_dir = w.sys.string();
    c.private_copy = true;
    c.echo = false;
    c.keep_audio = false;
    std::string content;
    if (w.floppy.empty()) {
        fs::remove_all(w.sys);
        fs::copy(w.sys_template, w.sys, fs::copy_options::recursive);
        content = row.dynarec ? w.cfg : w.cfg_interpreted;
    } else {
        c.options = {{"tavo_model", "p55t2p4"},
                     {"tavo_mem", "64"},
                     {"tavo_gfxcard", "banshee"},
                     {"tavo_dynarec", row.dynarec ? "enabled" : "disabled"}};
        content = (w.sys / "dos.img").string();
        fs::copy_file(w.floppy, content, fs::copy_options::overwrite_existing);
        fs::permissions(content, fs::perms::owner_read | fs::perms::owner_write);
    }
    headless::HeadlessFrontend fe(c);
    if (!fe.open() || !fe.load_game(content)) {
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

// The machine file and system folder the Linux boot test left (TAVO_ITEST_KEEP=1) under dir,
// with a copy of the file for the interpreter (its own name, so its own CMOS image).
bool find_linux(const fs::path &dir, const fs::path &tmp, Workload &w)
{
    fs::path cfg, nvr;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path p = it->path();
        if (p.filename() == "linux.cfg" && cfg.empty())
            cfg = p;
        if (p.parent_path().filename() == "nvr" && p.filename().string().rfind("linux.", 0) == 0 && nvr.empty())
            nvr = p;
    }
    if (cfg.empty() || nvr.empty())
        return false;
    w.name = "Linux boot (" + cfg.string() + ")";
    w.sys_template = nvr.parent_path().parent_path().parent_path();
    w.sys = tmp / "sys";
    w.cfg = cfg.string();
    w.cfg_interpreted = (cfg.parent_path() / "linuxi.cfg").string();
    std::string text;
    if (FILE *f = std::fopen(w.cfg.c_str(), "rb")) {
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof(b), f)) > 0;)
            text.append(b, n);
        std::fclose(f);
    }
    const std::string on = "cpu_use_dynarec = 1";
    if (const size_t at = text.find(on); at != std::string::npos)
        text.replace(at, on.size(), "cpu_use_dynarec = 0");
    if (FILE *f = std::fopen(w.cfg_interpreted.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const std::string interp_nvr = nvr.filename().string().replace(0, 6, "linuxi.");
    fs::copy_file(nvr, nvr.parent_path() / interp_nvr, fs::copy_options::overwrite_existing);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string data = argc > 1 ? argv[1] : "/work/shared/testdata";
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 900;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    char tmpl[] = "/tmp/tavo-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path tmp = tmpl;
    Workload w;
    if (argc > 4) {
        if (!find_linux(argv[4], tmp, w)) {
            std::fprintf(stderr, "no linux.cfg and tavo/nvr/linux.*.nvr under %s (TAVO_ITEST_KEEP=1 of "
                                 "itest_linux_boot_test leaves them)\n", argv[4]);
            fs::remove_all(tmp);
            return 1;
        }
    } else {
        const std::string seabios = data + "/bios/seabios-pci-128k.bin";
        const char *vga_bios = "/usr/share/vgabios/vgabios.banshee.bin";
        w.floppy = data + "/floppy/freedos-boot-1.4MB.img";
        if (!fs::exists(seabios) || !fs::exists(vga_bios) || !fs::exists(w.floppy)) {
            std::fprintf(stderr, "needs %s, %s and %s (Debian package vgabios)\n", seabios.c_str(),
                         w.floppy.c_str(), vga_bios);
            fs::remove_all(tmp);
            return 1;
        }
        w.name = "FreeDOS boot on the 64 MB PCI board";
        w.sys = tmp;
        fs::create_directories(w.sys / "tavo/roms/p55t2p4");
        fs::copy_file(seabios, w.sys / "tavo/roms/p55t2p4/0207_j2.bin");
        fs::copy_file(vga_bios, w.sys / "tavo/roms/pci_sg.rom");
        fs::copy_file(vga_bios, w.sys / "tavo/roms/ibm_vga.bin");
    }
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
            const Result res = run(core, w, row, frames);
            if (res.fps <= 0)
                rc = 1;
            row.fps.push_back(res.fps);
            row.run_ms.push_back(res.run_ms);
            row.state_ms.push_back(res.state_ms);
        }
    const double base = median(rows[0].fps);
    std::printf("%s, %d shown frames, medians of %d rounds (%s)\n", w.name.c_str(), frames, rounds, core.c_str());
    for (const Row &row : rows) {
        const double m = median(row.fps);
        std::printf("  %-30s %7.1f emulated frames per CPU s (%.3fx the plain recompiler); %.2f ms a frame "
                    "running, %.2f ms a shown frame in saves and loads\n",
                    row.name, m, base > 0 ? m / base : 0.0, median(row.run_ms), median(row.state_ms));
    }
    fs::remove_all(tmp);
    return rc;
}
