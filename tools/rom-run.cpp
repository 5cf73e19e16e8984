// rom-run [--machine NAME] [--cpu NAME] [--ram KB] [--ms N] [--port P]... [--debugcon P]
//         [--floppy IMG] [--cmos INDEX=VALUE]... [--dynarec] [--stop-port P] ROM [ROM...]
//
// Builds a machine (by default a bare AT board) with the given images as its BIOS, runs N
// emulated milliseconds and prints every byte written to the chosen ports in order (the
// debug-text ports 402h and 403h also as text), then the last POST code written to port 80h.
// The images are joined in order and end at the top of the BIOS image that the machine's ROM
// loader lays down (its flash: 256 KB on some boards); an image of the loader's full size sits
// exactly where the loader puts the board's own file. Without --port the POST port 80h and the
// debug ports 402h and 403h are shown. --debugcon P is a debug console on port P: reads of it
// return E9h (so firmware that probes for one writes its log there), and what is written to it
// is printed as text. The last lines give the equipment word and base memory size that the
// BIOS left in its data area.
// --stop-port ends the run at the guest's first write to that port (a benchmark's end); the
// report then gives the emulated time run and the host CPU time it took, and with --dynarec
// what the recompiler compiled and ran.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "codegen/codegen.h"
#include "codegen/codegen_link.h"
#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/paths.h"
#include "cpu/cpu.h"
#include "frontend/content.h"
#include "frontend/libretro.h"
#include "frontend/nvr_defaults.h"
#include "machines/bios.h"
#include "machines/joystick.h"
#include "machines/m_at.h"
#include "machines/model.h"
#include "networking/network.h"
#include "sound/lpt_devices.h"
#include "sound/sound.h"
#include "storage/fdd.h"
#include "storage/hdd.h"
#include "system/pc.h"
#include "video/vid_table.h"
#include "video/video.h"

namespace {

const model_t bare_at_model = {
    .name = "[286] Bare AT board", .internal_name = "rom_run_at", .romset = 25,
    .rom = rom_ibmat,
    .cpu = {{"286", cpus_286}, {"386SX", cpus_i386SX}, {"386DX", cpus_i386DX}, {"486", cpus_i486}, {"P5", cpus_Pentium}},
    .flags = MODEL_FLAG_AT,
    .min_ram = 1, .max_ram = 64, .ram_granularity = 1,
    .init = at_init,
    .nvr = {"at.nvr", 0, nullptr, nullptr, nullptr},
};

struct event_t {
    uint16_t port;
    uint8_t val;
};
std::vector<event_t> events;
FILE *out = stdout; // the report; the emulator's own log goes to standard error
std::vector<uint16_t> watched;
std::vector<std::pair<int, int>> cmos_bytes; // --cmos, applied over the seeded image
int last_post = -1;
int debugcon = -1; // --debugcon port, or -1
std::string debugcon_text;
int stop_port = -1; // --stop-port
bool stopped = false;

bool is_text_port(uint16_t port) { return port == 0x402 || port == 0x403; }

void capture(uint16_t port, uint8_t val, void *)
{
    if (port == 0x80)
        last_post = val;
    if (port == stop_port)
        stopped = true;
    if (port == debugcon) {
        debugcon_text += char(val);
        return;
    }
    for (uint16_t w : watched) {
        if (w == port) {
            events.push_back({port, val});
            break;
        }
    }
}

// A debug console answers a read with E9h, as QEMU's does by default.
uint8_t debugcon_read(uint16_t, void *) { return 0xE9; }

int usage()
{
    fprintf(stderr, "usage: rom-run [--machine NAME] [--cpu NAME] [--ram KB] [--ms N] [--port P]... "
                    "[--debugcon P] [--floppy IMG] [--cmos INDEX=VALUE]... [--dynarec] [--stop-port P] ROM [ROM...]\n");
    return 2;
}

bool parse_number(const char *s, long &out)
{
    char *end = nullptr;
    out = strtol(s, &end, 0);
    return end && end != s && !*end;
}

bool contains_nocase(const char *hay, const char *needle)
{
    std::string h(hay), n(needle);
    for (char &c : h)
        c = char(tolower((unsigned char)c));
    for (char &c : n)
        c = char(tolower((unsigned char)c));
    return h.find(n) != std::string::npos;
}

void remove_folder(const std::string &dir)
{
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
}

bool read_file(const std::string &path, std::vector<uint8_t> &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// The configured drives, memory and display, and a valid checksum; a board
// without a default image starts from a clean clock.
void seed_cmos()
{
    if (nvr_not_own) {
        memset(nvrram, 0, sizeof(nvrram));
        nvrram[0x07] = 0x01; // 1 January 1991
        nvrram[0x08] = 0x01;
        nvrram[0x09] = 0x91;
        nvrram[0x0a] = 0x26;
        nvrram[0x32] = 0x19;
    }
    lr_fill_cmos_image(nvrram, uint32_t(mem_size), "none", nullptr, 0, 0, 0, nullptr, 0, 0, 0);
    lr_fill_cmos_equipment(nvrram, fdd_get_type(0), fdd_get_type(1), hasfpu != 0,
                           video_is_mda() ? 3 : video_is_cga() ? 2 : 0);
    nvrram[0x0d] = 0x80;
    for (const auto &[index, value] : cmos_bytes)
        nvrram[index] = uint8_t(value);
    lr_cmos_checksum(nvrram);
}

void print_text(uint16_t port, std::string text = "")
{
    for (const event_t &e : events)
        if (e.port == port)
            text += char(e.val);
    if (text.empty())
        return;
    fprintf(out, "text %04X:\n", port);
    fwrite(text.data(), 1, text.size(), out);
    if (text.back() != '\n')
        fputc('\n', out);
}

} // namespace

int main(int argc, char **argv)
{
    std::string machine, cpu_name, floppy;
    long ram_kb = 0, ms = 1000;
    bool dynarec = false;
    std::vector<std::string> roms;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        long v;
        if (a == "--machine" && i + 1 < argc)
            machine = argv[++i];
        else if (a == "--cmos" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            long index, value;
            if (eq == std::string::npos || !parse_number(spec.substr(0, eq).c_str(), index) ||
                !parse_number(spec.substr(eq + 1).c_str(), value) || index < 0 || index > 127 || value < 0 ||
                value > 255)
                return usage();
            cmos_bytes.emplace_back(int(index), int(value));
        } else if (a == "--floppy" && i + 1 < argc)
            floppy = argv[++i];
        else if (a == "--dynarec")
            dynarec = true;
        else if (a == "--cpu" && i + 1 < argc)
            cpu_name = argv[++i];
        else if (a == "--ram" && i + 1 < argc && parse_number(argv[i + 1], v) && v > 0 && v <= 1048576)
            ram_kb = v, i++;
        else if (a == "--ms" && i + 1 < argc && parse_number(argv[i + 1], v) && v >= 0 && v <= 3600000)
            ms = v, i++;
        else if (a == "--port" && i + 1 < argc && parse_number(argv[i + 1], v) && v >= 0 && v <= 0xFFFF)
            watched.push_back(uint16_t(v)), i++;
        else if (a == "--debugcon" && i + 1 < argc && parse_number(argv[i + 1], v) && v >= 0 && v <= 0xFFFF)
            debugcon = int(v), i++;
        else if (a == "--stop-port" && i + 1 < argc && parse_number(argv[i + 1], v) && v >= 0 && v <= 0xFFFF)
            stop_port = int(v), i++;
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            roms.push_back(a);
    }
    if (roms.empty())
        return usage();
    fflush(stdout);
    if (int fd = dup(1); fd >= 0) {
        if (FILE *f = fdopen(fd, "w")) {
            out = f;
            dup2(2, 1);
        } else {
            close(fd);
        }
    }
    if (watched.empty())
        watched = {0x80, 0x402, 0x403};

    std::vector<uint8_t> image;
    for (const std::string &r : roms) {
        std::vector<uint8_t> part;
        if (!read_file(r, part)) {
            fprintf(stderr, "rom-run: cannot read %s\n", r.c_str());
            return 1;
        }
        image.insert(image.end(), part.begin(), part.end());
    }

    // A data folder of its own, so that no CMOS or log of a real installation is touched.
    char tmpl[] = "/tmp/rom-run_XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "rom-run: cannot create a data folder\n");
        return 1;
    }
    const std::string dir = std::string(tmpl) + "/";
    auto fail = [&dir](const char *why, const char *what) {
        fprintf(stderr, why, what);
        remove_folder(dir);
        return 1;
    };
    for (const char *sub : {"roms", "nvr", "nvr/default", "configs", "logs", "screenshots"})
        tavo_create_directory((dir + sub).c_str());
    lr_write_nvr_defaults((dir + "nvr/default/").c_str());
    // The sound poll follows the CPU clock as in the core (48 kHz, not the power-on default).
    device_set_speed_changed_hook(sound_speed_changed);

    input_state_cb = [](unsigned, unsigned, unsigned, unsigned) -> int16_t { return 0; };
    paths_init(dir.c_str());
    registration_lists_clear();
    model_init_builtin();
    video_init_builtin();
    lpt_init_builtin();
    sound_init_builtin();
    hdd_controller_init_builtin();
    joystick_init_builtin();
    network_card_init_builtin();
    tavo_add_model(&bare_at_model);

    const char *internal = machine.empty() ? bare_at_model.internal_name : machine.c_str();
    int m = -1;
    for (int c = 0; c < model_count(); c++)
        if (!strcmp(models[c]->internal_name, internal))
            m = c;
    if (m < 0)
        return fail("rom-run: no machine \"%s\"\n", internal);
    if (!models[m]->init)
        return fail("rom-run: the board of %s is not available\n", models[m]->name);
    // The images end at the top of the image that the machine's loader lays down; the bare
    // board takes up to 128 KB.
    const uint32_t window = models[m] == &bare_at_model ? (image.size() > 0x10000 ? 0x20000 : 0x10000)
                                                        : bios_image_size(models[m]->romset);
    if (image.empty() || image.size() > window) {
        fprintf(stderr, "rom-run: the BIOS images of %s must hold 1 byte to %u KB, not %zu bytes\n",
                models[m]->name, window / 1024, image.size());
        remove_folder(dir);
        return 1;
    }

    int manu = 0, row = 0;
    if (!cpu_name.empty()) {
        bool found = false;
        for (int s = 0; s < MODEL_MAKER_SLOTS && !found; s++) {
            const cpu_t *t = models[m]->cpu[s].cpus;
            for (int r = 0; t && t[r].cpu_type != -1; r++) {
                if (contains_nocase(t[r].name, cpu_name.c_str())) {
                    manu = s, row = r, found = true;
                    break;
                }
            }
        }
        if (!found) {
            fprintf(stderr, "rom-run: %s has no CPU \"%s\"\n", models[m]->name, cpu_name.c_str());
            remove_folder(dir);
            return 1;
        }
    }

    const std::string cfg = dir + "configs/rom-run.cfg";
    {
        std::ofstream f(cfg);
        f << "model = " << models[m]->internal_name << "\n";
        f << "cpu_manufacturer = " << manu << "\ncpu = " << row << "\n";
        if (ram_kb)
            f << "mem_size = " << ram_kb << "\n";
        f << "drive_a_type = 5\ndrive_b_type = 0\n"; // one 1.44 MB drive
        if (!floppy.empty())
            f << "disc_a = " << floppy << "\n";
        f << "cpu_use_dynarec = " << (dynarec ? 1 : 0) << "\n";
    }
    char *args[] = {(char *)"tavo", (char *)"--config", (char *)cfg.c_str()};
    initpc(3, args);
    model = m;
    romset = models[m]->romset;
    cpu_manufacturer = manu;
    cpu = row;
    if (ram_kb)
        mem_size = int(ram_kb);

    memset(rom, 0xFF, ROM_BUFFER_SIZE);
    biosmask = window - 1;
    memcpy(rom + (window - image.size()), image.data(), image.size());

    resetpchard();
    if (!pc_machine_ready)
        return fail("rom-run: the machine could not be built (see the log in %slogs)\n", dir.c_str());
    seed_cmos();
    // A second handler set on each port: the board's own devices keep answering there.
    std::vector<uint16_t> ports = watched;
    ports.push_back(0x80);
    if (debugcon >= 0)
        io_sethandler(uint16_t(debugcon), 1, debugcon_read, nullptr, nullptr, capture, nullptr, nullptr, nullptr);
    if (stop_port >= 0)
        ports.push_back(uint16_t(stop_port));
    for (size_t i = 0; i < ports.size(); i++) {
        bool dup = ports[i] == debugcon;
        for (size_t j = 0; j < i; j++)
            dup = dup || ports[j] == ports[i];
        if (!dup)
            io_sethandler(ports[i], 1, nullptr, nullptr, nullptr, capture, nullptr, nullptr, nullptr);
    }

    fprintf(out, "machine %s, %s, %d KB, %ld ms\n", models[m]->name, cpu_s ? cpu_s->name : "?", mem_size, ms);
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    long ran = 0;
    for (; ran < ms && !tavo_fatal_stopped && !stopped; ran += 10)
        runpc();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);

    for (const event_t &e : events) {
        if (e.port == debugcon)
            continue;
        if (is_text_port(e.port) && isprint(e.val))
            fprintf(out, "%04X %02X '%c'\n", e.port, e.val, e.val);
        else
            fprintf(out, "%04X %02X\n", e.port, e.val);
    }
    for (uint16_t p : {uint16_t(0x402), uint16_t(0x403)})
        for (uint16_t w : watched)
            if (w == p && p != debugcon)
                print_text(p);
    if (debugcon >= 0)
        print_text(uint16_t(debugcon), debugcon_text);
    fprintf(out, "BDA equipment %04X base memory %u KB\n", mem_readw_phys(0x410), mem_readw_phys(0x413));
    if (last_post < 0)
        fprintf(out, "POST none\n");
    else
        fprintf(out, "POST %02X\n", last_post);
    if (tavo_fatal_stopped)
        fprintf(out, "stopped by a fatal error (see %slogs)\n", dir.c_str());
    if (stop_port >= 0) {
        const double cpu_s = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        fprintf(out, "%s port %04X after %ld ms, %.3f s of CPU time\n", stopped ? "stopped at" : "no write to",
                stop_port, ran, cpu_s);
    }
    if (dynarec)
        codegen_stats_fold();
    if (dynarec && codegen_stats.ins_run)
        fprintf(out, "recompiler: %llu blocks compiled, %llu block runs, %.1f%% of the instructions of compiled "
                     "block runs were handler calls, %llu runs entered from the block before, %llu of %llu patched exits "
                     "past the page tests\n",
                (unsigned long long)codegen_stats.blocks_compiled, (unsigned long long)codegen_stats.block_runs,
                100.0 * double(codegen_stats.calls_run) / double(codegen_stats.ins_run),
                (unsigned long long)codegen_link_runs, (unsigned long long)codegen_link_lean_patches,
                (unsigned long long)codegen_link_patches);

    device_close_all();
    closevideo();
    remove_folder(dir);
    fflush(out);
    return tavo_fatal_stopped ? 1 : 0;
}
