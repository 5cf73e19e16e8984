// State size and save time of a 64 MB PCI board (ASUS P/I-P55T2P4 with the test data's SeaBIOS
// and the Voodoo Banshee with Debian's VGA BIOS): after its BIOS ran and found nothing to boot,
// and at the DOS prompt of the test data's FreeDOS floppy.
//   bench_state_size [TESTDATA [FRAMES [STATE_FILE]]]      (TAVO_CORE names another core)
// Prints per row the state's length, the frontend's buffer (retro_serialize_size, zeros after
// the state), the bytes of guest RAM it carries, and the median save and load times of 10
// rounds (retro_serialize_size and retro_serialize together, as a frontend calls them, into one
// buffer it allocated once and keeps; the save also into that buffer once written all through).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_frontend.h"
#include "screen_reader.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t stored_ram(const std::vector<uint8_t> &st, size_t ram_kb)
{
    for (size_t i = 48; i + 4 <= st.size(); i++) {
        if (std::memcmp(&st[i], "MEM\0", 4))
            continue;
        const size_t part = i + 4 + 262144, map_bytes = (ram_kb / 4 + 7) / 8;
        size_t pages = 0;
        for (size_t b = 0; b < map_bytes && part + 8 + b < st.size(); b++)
            pages += size_t(__builtin_popcount(st[part + 8 + b]));
        return pages * 4096;
    }
    return 0;
}

// The state's length in a frontend's buffer: up to its END section, zeros after it.
size_t state_length(const std::vector<uint8_t> &st)
{
    size_t last = st.size();
    while (last && !st[last - 1])
        last--;
    for (size_t p = last >= 12 ? last - 12 : 0; p + 12 >= last && p + 4 <= st.size(); p--) {
        if (!std::memcmp(&st[p], "END\0", 4))
            return p + 12;
        if (!p)
            break;
    }
    return st.size();
}

} // namespace

int main(int argc, char **argv)
{
    const std::string data = argc > 1 ? argv[1] : "/work/shared/testdata";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 240;
    const std::string seabios = data + "/bios/seabios-pci-128k.bin";
    const char *vga_bios = "/usr/share/vgabios/vgabios.banshee.bin";
    if (!fs::exists(seabios) || !fs::exists(vga_bios)) {
        std::fprintf(stderr, "needs %s and %s (Debian package vgabios)\n", seabios.c_str(), vga_bios);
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

    const char *core = std::getenv("TAVO_CORE");
    const std::string floppy = data + "/floppy/freedos-boot-1.4MB.img";
    int rc = 0;
    for (bool dos : {false, true}) {
        if (dos && !fs::exists(floppy)) {
            std::fprintf(stderr, "needs %s for the DOS row\n", floppy.c_str());
            rc = 1;
            break;
        }
        headless::FrontendConfig c;
        c.core_path = core && *core ? core : TAVO_DEFAULT_CORE;
        c.system_dir = sys.string();
        c.options = {{"tavo_model", "p55t2p4"}, {"tavo_mem", "64"}, {"tavo_gfxcard", "banshee"}};
        c.private_copy = true;
        c.echo = false;
        headless::HeadlessFrontend fe(c);
        std::string image;
        if (dos) {
            image = (sys / "dos.img").string();
            fs::copy_file(floppy, image, fs::copy_options::overwrite_existing);
            fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
            fe.set_screen_reader(headless::make_screen_reader(sys.string()));
        }
        if (!fe.open() || !fe.load_game(image)) {
            std::fprintf(stderr, "the board does not start: %s\n", fe.error().c_str());
            rc = 1;
            continue;
        }
        std::string row;
        if (dos) {
            fe.run_frames(60 * 120, "A:\\>", 30);
            if (fe.screen_text().find("A:\\>") == std::string::npos) {
                std::fprintf(stderr, "no DOS prompt after %llu frames\n", (unsigned long long)fe.frame_count());
                rc = 1;
                continue;
            }
            fe.run_frames(120);
            row = "at the DOS prompt (" + std::to_string(fe.frame_count()) + " frames)";
        } else {
            fe.run_frames(unsigned(frames));
            row = "after " + std::to_string(frames) + " frames (no boot device)";
        }
        // The frontend's state buffer, allocated once and kept (as RetroArch keeps its rewind
        // buffers): its pages are mapped only where something writes them.
        const size_t size = fe.serialize_size();
        uint8_t *buf = size ? static_cast<uint8_t *>(std::calloc(size, 1)) : nullptr;
        std::vector<double> save_ms, load_ms, written_ms;
        bool ok = buf != nullptr;
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        for (int r = 0; r < 10 && ok; r++) {
            auto t0 = std::chrono::steady_clock::now();
            ok = fe.serialize_size() == size && fe.serialize_into(buf, size);
            auto t1 = std::chrono::steady_clock::now();
            ok = ok && fe.unserialize_from(buf, size);
            auto t2 = std::chrono::steady_clock::now();
            save_ms.push_back(ms(t0, t1));
            load_ms.push_back(ms(t1, t2));
        }
        // The same saves into a buffer the frontend has written all through.
        if (ok)
            std::memset(buf, 0, size);
        for (int r = 0; r < 10 && ok; r++) {
            auto t0 = std::chrono::steady_clock::now();
            ok = fe.serialize_size() == size && fe.serialize_into(buf, size);
            written_ms.push_back(ms(t0, std::chrono::steady_clock::now()));
        }
        std::vector<uint8_t> st(buf, buf + (ok ? size : 0));
        std::free(buf);
        if (!ok) {
            std::fprintf(stderr, "the state does not save or load\n");
            rc = 1;
            continue;
        }
        const size_t length = state_length(st);
        std::printf("64 MB PCI board %s: state %zu bytes (%.1f MB) in a buffer of %.1f MB, guest RAM in it "
                    "%zu bytes; save %.2f ms (%.2f ms into a buffer written all through), load %.2f ms "
                    "(medians of 10)\n",
                    row.c_str(), length, double(length) / (1 << 20), double(st.size()) / (1 << 20),
                    stored_ram(st, 65536), median(save_ms), median(written_ms), median(load_ms));
        if (argc > 3 && dos) {
            if (FILE *f = std::fopen(argv[3], "wb")) {
                std::fwrite(st.data(), 1, length, f);
                std::fclose(f);
            }
        }
    }
    fs::remove_all(sys);
    return rc;
}
