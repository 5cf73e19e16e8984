// State size and save time of a 64 MB PCI board (ASUS P/I-P55T2P4 with the test data's SeaBIOS
// and the Voodoo Banshee with Debian's VGA BIOS) after its BIOS ran and found nothing to boot.
//   bench_state_size [TESTDATA [FRAMES [STATE_FILE]]]
// Prints the state's size, the bytes of guest RAM it carries, and the median save and load times
// of 10 rounds (retro_serialize_size and retro_serialize together, as a frontend calls them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_frontend.h"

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

    headless::FrontendConfig c;
    c.core_path = TAVO_DEFAULT_CORE;
    c.system_dir = sys.string();
    c.options = {{"tavo_model", "p55t2p4"}, {"tavo_mem", "64"}, {"tavo_gfxcard", "banshee"}};
    c.private_copy = true;
    int rc = 1;
    {
        headless::HeadlessFrontend fe(c);
        if (!fe.open() || !fe.load_game()) {
            std::fprintf(stderr, "the board does not start: %s\n", fe.error().c_str());
        } else {
            fe.run_frames(unsigned(frames));
            std::vector<uint8_t> st;
            std::vector<double> save_ms, load_ms;
            bool ok = true;
            for (int r = 0; r < 10 && ok; r++) {
                auto t0 = std::chrono::steady_clock::now();
                ok = fe.serialize(st);
                auto t1 = std::chrono::steady_clock::now();
                ok = ok && fe.unserialize(st);
                auto t2 = std::chrono::steady_clock::now();
                save_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                load_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            }
            if (!ok) {
                std::fprintf(stderr, "the state does not save or load\n");
            } else {
                std::printf("64 MB PCI board after %d frames: state %zu bytes (%.1f MB), guest RAM in it "
                            "%zu bytes; save %.2f ms, load %.2f ms (medians of 10)\n",
                            frames, st.size(), double(st.size()) / (1 << 20), stored_ram(st, 65536),
                            median(save_ms), median(load_ms));
                rc = 0;
                if (argc > 3) {
                    if (FILE *f = std::fopen(argv[3], "wb")) {
                        std::fwrite(st.data(), 1, st.size(), f);
                        std::fclose(f);
                    }
                }
            }
        }
    }
    fs::remove_all(sys);
    return rc;
}
