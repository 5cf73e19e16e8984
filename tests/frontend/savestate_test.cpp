// Save states on a small XT-class machine: round trip, header and size checks, damaged states
// refused with the machine unchanged, keep ranges across a load, timers re-sorted by expiry;
// and on the chips of each saved board kind: the load fix-ups put ports and registers back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pci.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "frontend/savestate.h"
#include "machines/ali1429.h"
#include "machines/fdc37c93x.h"
#include "machines/gameport.h"
#include "machines/intel_4x0.h"
#include "machines/keyboard_at.h"
#include "machines/keyboard_xt.h"
#include "machines/model.h"
#include "machines/neat.h"
#include "machines/opti495.h"
#include "machines/pc87306.h"
#include "machines/pc87307.h"
#include "machines/piix.h"
#include "machines/pit_board.h"
#include "machines/um8669f.h"
#include "machines/w83877f.h"
#include "machines/w83977tf.h"
#include "storage/fdc.h"
#include "storage/hdd.h"
#include "sound/sound.h"
#include "storage/ide.h"
#include "support/fixture.h"
#include "video/vid_table.h"
#include "video/video.h"

using namespace tavo_test;

namespace {

int fired_a, fired_b, out_changes;
void on_a(void *) { fired_a++; }
void on_b(void *) { fired_b++; }
void count_out(int, int) { out_changes++; }

// A part of a state: its name, zero, version (u32) and length (u64), then its bytes.
size_t part_head(const std::string &name)
{
    return name.size() + 1 + 4 + 8;
}

struct Part {
    std::string name;
    size_t head, body, length; // offsets of the name and of the bytes, the bytes' count
};

// The parts of a state in order, up to its END tag.
std::vector<Part> parts(const std::vector<uint8_t> &st)
{
    std::vector<Part> out;
    size_t at = SS_HEADER_SIZE;
    while (at + 4 <= st.size() && memcmp(&st[at], "END\0", 4)) {
        const auto *name = reinterpret_cast<const char *>(&st[at]);
        const size_t n = strnlen(name, std::min<size_t>(64, st.size() - at));
        Part p{std::string(name, n), at, at + part_head(std::string(name, n)), 0};
        if (p.body > st.size())
            break;
        uint64_t len;
        memcpy(&len, &st[p.body - 8], 8);
        if (len > st.size() - p.body)
            break;
        p.length = size_t(len);
        out.push_back(p);
        at = p.body + p.length;
    }
    return out;
}

const Part *find_part(const std::vector<Part> &ps, const std::string &name)
{
    for (const Part &p : ps)
        if (p.name == name)
            return &p;
    return nullptr;
}

class SaveState : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = board_romset != 0;
        o.romset = board_romset; // 0: the IBM PC, an XT-class board
        o.ram_kb = o.at ? 1024 : 640;
        return o;
    }

    int board_romset = 0;

    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        registration_lists_clear();
        model_init_builtin();
        model = model_getmodel(board_romset);
        gfxcard = 0;
        sound_card_current = 0;
        cpu_manufacturer = 0;
        cpu = 0;
        fpu_type = 0;
        GAMEBLASTER = SSI2001 = 0;
        hdd_controller_name[0] = 0;
        dma_init();
        dma_reset();
        pit_board_init();
        serial1_init(0x3F8, 4, 1);
        serial2_init(0x2F8, 3, 1);
        ASSERT_NE(device_add(&nvr_device), nullptr);
        memset(&cpu_state, 0, sizeof(cpu_state));
        cpu_state.ea_seg = &cpu_state.seg_ds;
        prefetchw = 0;
        nvraddr = 0;

        // Something of every section that differs from a fresh machine.
        for (uint32_t i = 0; i < uint32_t(options().ram_kb) * 1024; i++)
            ram[i] = uint8_t(i * 7 + (i >> 12));
        cpu_state.regs[0].l = 0x1234;
        cpu_state.pc = 0x100;
        outb(0x21, 0x5A);          // PIC mask
        outb(0x43, 0x34);          // PIT channel 0, mode 2
        outb(0x40, 0x00);
        outb(0x40, 0x10);
        outb(0x0A, 0x02);          // DMA channel 2 unmasked
        outb(0x70, 0x0E);
        outb(0x71, 0x77);          // CMOS setup byte
        serial_write_fifo(&serial1, 0x41);
        ASSERT_EQ(lr_state_supported(), 1);
    }

    void TearDown() override { device_close_all(); }

    // A fresh machine inside one test (cases of a table).
    void rebuild()
    {
        TearDown();
        SetUp();
    }

    std::vector<uint8_t> save()
    {
        size_t n = lr_state_size();
        EXPECT_GT(n, SS_HEADER_SIZE);
        std::vector<uint8_t> v(n);
        EXPECT_EQ(lr_state_save(v.data(), v.size()), 1);
        return v;
    }
};

TEST_F(SaveState, SaveLoadSaveGivesTheSameBytesAndRestoresTheMachine)
{
    std::vector<uint8_t> a = save();
    EXPECT_EQ(memcmp(a.data(), SS_MAGIC, 8), 0);
    EXPECT_EQ(a.size(), lr_state_size()); // counting equals what a save writes

    // Change the machine in every section, then go back.
    ram[0x5000] ^= 0xFF;
    cpu_state.regs[0].l = 0xDEAD;
    outb(0x21, 0x00);
    outb(0x43, 0x36);
    outb(0x40, 0x34);
    outb(0x40, 0x12);
    outb(0x70, 0x0E);
    outb(0x71, 0x11);
    outb(0x0A, 0x06);
    fixture_run_pit_clocks(12345);

    ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
    EXPECT_EQ(ram[0x5000], uint8_t(0x5000 * 7 + 5));
    EXPECT_EQ(cpu_state.regs[0].l, 0x1234u);
    EXPECT_EQ(pic.imr, 0x5A);
    EXPECT_EQ(pit.mode[0], 2);
    EXPECT_EQ(pit.reload[0], 0x1000);
    EXPECT_EQ(nvrram[0x0E], 0x77);
    EXPECT_EQ(dma_m & 4, 0);
    EXPECT_EQ(cpu_state.ea_seg, &cpu_state.seg_ds);
    EXPECT_EQ(save(), a);
}

// The operand segment goes as its register's number, not as the host pointer, and comes back.
// The frame bitmap as far as the next frame handed over can show it (the last hand-over and the
// output size, from column 0 and row 0): a card redraws only what changed, and the picture in
// progress is partly drawn, so the first frame after a load needs the bitmap of the save point.
TEST_F(SaveState, TheFrameBitmapTheNextFrameCanShowIsLoadedBack)
{
    bitmap_t *own = buffer32 ? nullptr : (buffer32 = create_bitmap(2048, 2048));
    const auto pixel = [](int x, int y) { return uint32_t(y) << 12 | uint32_t(x); };
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++)
            buffer32->line[y][x] = pixel(x, y);
    xsize = 640;
    ysize = 480;
    video_handoff = {32, 0, 0, 480, 640, 480, 1234};
    const std::vector<uint8_t> state = save();

    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++)
            buffer32->line[y][x] = 0x55;
    xsize = 320;
    ysize = 200;
    video_handoff = {};
    ASSERT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(xsize, 640);
    EXPECT_EQ(ysize, 480);
    EXPECT_EQ(video_handoff.x + video_handoff.w, 672);
    EXPECT_EQ(video_handoff.tsc, 1234u);
    // Columns 0-671 (the cards draw from column 32 on) and rows 0-487 come back; what lies
    // beyond is not part of the state.
    size_t wrong = 0;
    for (int y = 0; y < 488; y++)
        for (int x = 0; x < 672; x++)
            wrong += buffer32->line[y][x] != pixel(x, y);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(buffer32->line[10][700], 0x55u);
    EXPECT_EQ(buffer32->line[500][10], 0x55u);
    EXPECT_EQ(save(), state);
    if (own) {
        destroy_bitmap(own);
        buffer32 = nullptr;
    }
}

TEST_F(SaveState, KeptRangesCarryNoHostPointers)
{
    cpu_state.ea_seg = &cpu_state.seg_es;
    std::vector<uint8_t> a = save();
    cpu_state.ea_seg = &cpu_state.seg_ss;
    std::vector<uint8_t> b = save();
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); i++)
        differ += a[i] != b[i];
    EXPECT_LE(differ, 9u) << "the segment's number and the checksum";
    ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
    EXPECT_EQ(cpu_state.ea_seg, &cpu_state.seg_es);
}

TEST_F(SaveState, HeaderMismatchIsRefusedWithNothingChanged)
{
    struct Case {
        const char *what;
        std::function<void()> change; // makes the running machine differ from the state
    };
    timer_entry_t extra{};
    const Case cases[] = {
        {"ROM set", [] { romset = 1; }},
        {"memory size", [] { mem_size = 512; }},
        {"video card", [] { gfxcard = 1; }},
        {"sound card", [] { sound_card_current = 2; }},
        {"CPU maker", [] { cpu_manufacturer = 1; }},
        {"CPU", [] { cpu = 1; }},
        {"FPU", [] { fpu_type = 1; }},
        {"timers", [&extra] { timer_add(&extra, on_a, nullptr, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        std::vector<uint8_t> state = save();
        c.change();
        ram[0x100] = 0xAB; // something a load would overwrite
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(state.data(), state.size()), 0);
        EXPECT_EQ(ram[0x100], 0xAB);
        EXPECT_EQ(save(), before);
    }

    // Magic and version in the state itself.
    for (size_t off : {size_t(0), size_t(4), size_t(8)}) {
        SCOPED_TRACE(off);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        std::vector<uint8_t> state = save();
        state[off] ^= 0x01;
        ram[0x100] = 0xAB;
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(state.data(), state.size()), 0);
        EXPECT_EQ(save(), before);
    }
}

TEST_F(SaveState, BufferOneByteShort)
{
    std::vector<uint8_t> state = save();
    std::vector<uint8_t> small(state.size() - 1, 0xEE);
    EXPECT_EQ(lr_state_save(small.data(), small.size()), 0);

    ram[0x100] = 0xAB;
    std::vector<uint8_t> before = save();
    EXPECT_EQ(lr_state_load(state.data(), state.size() - 1), 0);
    EXPECT_EQ(save(), before);
}

TEST_F(SaveState, DamagedOrTruncatedStateIsRefusedWithTheMachineUnchanged)
{
    std::vector<uint8_t> state = save();
    // The "CPU" part follows the header: its name, version and length, then cpu_state.
    const size_t cpu_tag = SS_HEADER_SIZE, cpu_body = cpu_tag + part_head("CPU");
    const size_t cases[] = {
        cpu_tag,                     // the part's name
        cpu_tag + 4,                 // its version
        cpu_tag + 8,                 // its length
        cpu_body + 0x44,             // cpu_state.pc
        cpu_body + 0x28,             // a kept range (zero in the state)
        state.size() / 2,            // guest RAM
        state.size() - 30,           // timers
        state.size() - 9,            // the END tag
        state.size() - 1,            // the checksum
    };
    ram[0x100] = 0xAB;
    cpu_state.regs[1].l = 0x4321;
    std::vector<uint8_t> before = save();
    for (size_t off : cases) {
        for (int bit : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "offset " << off << " bit " << bit);
            std::vector<uint8_t> bad = state;
            bad[off] ^= uint8_t(1 << bit);
            EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
            EXPECT_EQ(save(), before);
        }
    }
    for (size_t len : {size_t(0), size_t(10), SS_HEADER_SIZE, state.size() / 2, state.size() - 8}) {
        SCOPED_TRACE(testing::Message() << "length " << len);
        EXPECT_EQ(lr_state_load(state.data(), len), 0);
        EXPECT_EQ(save(), before);
    }
    // Bytes after the end are refused as well, whatever they hold; the state itself loads.
    for (size_t extra : {size_t(1), size_t(100)}) {
        SCOPED_TRACE(testing::Message() << extra << " bytes appended");
        std::vector<uint8_t> longer = state;
        longer.resize(state.size() + extra, 0x55);
        EXPECT_EQ(lr_state_load(longer.data(), longer.size()), 0);
        EXPECT_EQ(save(), before);
    }
    EXPECT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(save(), state);
}

// Guest RAM in a state: its length, a bitmap of the 4 KB pages holding a non-zero byte and those
// pages; zeros follow the state up to the buffer's end.
class SaveStateRam : public SaveState {
protected:
    static constexpr size_t kPage = 4096;
    static constexpr size_t kPages = 640 / 4;

    // Offset of the RAM part: after the MEM part's head and the 256 KB page-state map.
    static size_t ram_part(const std::vector<uint8_t> &st)
    {
        for (const Part &p : parts(st))
            if (p.name == "MEM")
                return p.body + 262144;
        ADD_FAILURE() << "no MEM part";
        return 0;
    }
    static uint64_t ram_len(const std::vector<uint8_t> &st)
    {
        uint64_t len;
        memcpy(&len, &st[ram_part(st)], 8);
        return len;
    }
    static void set_len(std::vector<uint8_t> &st, uint64_t len) { memcpy(&st[ram_part(st)], &len, 8); }
    static uint8_t &map_byte(std::vector<uint8_t> &st, size_t page) { return st[ram_part(st) + 8 + page / 8]; }

    std::vector<uint8_t> save_in(size_t size)
    {
        std::vector<uint8_t> v(size, 0xEE);
        EXPECT_EQ(lr_state_save(v.data(), v.size()), 1);
        return v;
    }
};

TEST_F(SaveStateRam, PagesOfZerosCostOneBitAndLoadBackAsZeros)
{
    const size_t full = lr_state_size();
    EXPECT_EQ(ram_len(save()), kPages / 8 + kPages * kPage); // every page holds data
    memset(ram + 10 * kPage, 0, 10 * kPage);
    ram[15 * kPage + kPage - 1] = 1; // a page whose only non-zero byte is its last
    const size_t sparse = lr_state_size();
    EXPECT_EQ(sparse, full - 9 * kPage);
    std::vector<uint8_t> a = save();
    ASSERT_EQ(a.size(), sparse);
    EXPECT_EQ(map_byte(a, 10), 0x83); // pages 8..15: 8, 9 and 15 are stored
    EXPECT_EQ(map_byte(a, 16) & 0x0F, 0x00);

    // The zero pages are written by a load, whatever the machine holds there now.
    memset(ram + 12 * kPage, 0x33, kPage);
    ram[15 * kPage + kPage - 1] = 0;
    ram[0x100] ^= 0xFF;
    ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
    EXPECT_EQ(std::count(ram + 10 * kPage, ram + 20 * kPage, 0), long(10 * kPage - 1));
    EXPECT_EQ(ram[15 * kPage + kPage - 1], 1);
    EXPECT_EQ(ram[0x100], uint8_t(0x100 * 7));
    EXPECT_EQ(save(), a);
}

TEST_F(SaveStateRam, LargerBufferIsPaddedAndTheStateLoadsAtThatSize)
{
    memset(ram + 100 * kPage, 0, 40 * kPage);
    const size_t exact = lr_state_size();
    // The buffer a frontend gets holds the largest state, whatever the guest fills later.
    const size_t room = lr_state_size_room();
    EXPECT_GE(room, exact + 40 * kPage);
    memset(ram + 100 * kPage, 0x44, 40 * kPage);
    EXPECT_EQ(lr_state_size_room(), room);
    EXPECT_LE(lr_state_size(), room);
    memset(ram + 100 * kPage, 0, 40 * kPage);
    for (size_t extra : {size_t(1), kPage, size_t(5000), 40 * kPage}) {
        SCOPED_TRACE(testing::Message() << extra << " bytes of room");
        std::vector<uint8_t> a = save_in(exact + extra);
        EXPECT_EQ(ram_len(a), kPages / 8 + 120 * kPage);
        EXPECT_EQ(memcmp(&a[exact - 12], "END", 4), 0); // the state, then zeros to the end
        EXPECT_TRUE(std::all_of(a.begin() + std::ptrdiff_t(exact), a.end(), [](uint8_t b) { return b == 0; }));
        memset(ram + 100 * kPage, 0x44, 2); // the guest fills a page meanwhile
        ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
        EXPECT_EQ(ram[100 * kPage], 0);
        EXPECT_EQ(save_in(a.size()), a);
        // The grown state fits the same buffer when the room holds the page, with less padding.
        memset(ram + 100 * kPage, 0x44, 2);
        std::vector<uint8_t> b(a.size());
        ASSERT_EQ(lr_state_save(b.data(), b.size()), extra >= kPage ? 1 : 0);
        if (extra >= kPage) {
            EXPECT_EQ(ram_len(b), ram_len(a) + kPage);
            EXPECT_EQ(lr_state_load(b.data(), b.size()), 1);
            EXPECT_EQ(ram[100 * kPage + 1], 0x44);
        }
        memset(ram + 100 * kPage, 0, kPage);
        ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
    }
    std::vector<uint8_t> small(exact - 1);
    EXPECT_EQ(lr_state_save(small.data(), small.size()), 0);
}

TEST_F(SaveStateRam, MalformedRamPartIsRefusedWithTheMachineUnchanged)
{
    memset(ram + 24 * kPage, 0, 8 * kPage); // pages 24..31: one bitmap byte of zeros
    std::vector<uint8_t> good = save_in(lr_state_size() + 64);
    ASSERT_EQ(map_byte(good, 24), 0x00);
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> spoil;
    };
    const Case cases[] = {
        {"length of all bits set", [](std::vector<uint8_t> &s) { set_len(s, ~uint64_t(0)); }},
        {"length past the buffer", [](std::vector<uint8_t> &s) { set_len(s, ram_len(s) + 1); }},
        {"length shorter than the bitmap", [](std::vector<uint8_t> &s) { set_len(s, kPages / 8 - 1); }},
        {"length without the padding", [](std::vector<uint8_t> &s) { set_len(s, ram_len(s) - 64); }},
        {"bitmap claims a page more than the state holds",
         [](std::vector<uint8_t> &s) { map_byte(s, 24) = 0xFF; }},
        {"bitmap claims one page more",
         [](std::vector<uint8_t> &s) { map_byte(s, 24) = 0x01; }},
        {"padding that is not zero", [](std::vector<uint8_t> &s) { s[ram_part(s) + 8 + ram_len(s) - 1] = 1; }},
        {"truncated in the pages", [](std::vector<uint8_t> &s) { s.resize(ram_part(s) + 8 + 3 * kPage); }},
    };
    ram[0x200] ^= 0x5A;
    cpu_state.regs[0].l = 0xBEEF;
    const std::vector<uint8_t> before = save();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(save(), before);
    }
    EXPECT_EQ(lr_state_load(good.data(), good.size()), 1);
}

// Guest RAM pages the host gave back (they read as zero and are not mapped) are stored and
// loaded exactly as pages of zeros the guest wrote; once the guest writes one, it is stored.
TEST_F(SaveStateRam, HostPagesGivenBackAreZeroPagesUntilTheGuestWritesThem)
{
    const uintptr_t host = 4096;
    uint8_t *a = reinterpret_cast<uint8_t *>((uintptr_t(ram) + 50 * kPage + host - 1) & ~(host - 1));
    const size_t len = 20 * host;
    ASSERT_EQ(madvise(a, len, MADV_DONTNEED), 0);
    ASSERT_EQ(a[0], 0);
    const std::vector<uint8_t> given_back = save();
    memset(a, 0, len); // the same bytes, written
    EXPECT_EQ(save(), given_back);

    ASSERT_EQ(madvise(a, len, MADV_DONTNEED), 0);
    a[5 * host + 7] = 0x42; // the guest writes into one page
    const std::vector<uint8_t> written = save();
    EXPECT_EQ(written.size(), given_back.size() + kPage);
    const size_t guest_page = size_t(a + 5 * host + 7 - ram) / kPage;
    EXPECT_TRUE(map_byte(const_cast<std::vector<uint8_t> &>(written), guest_page) & (1u << (guest_page & 7)));

    // Loads into given-back pages and over written ones.
    ASSERT_EQ(madvise(a, len, MADV_DONTNEED), 0);
    ASSERT_EQ(lr_state_load(written.data(), written.size()), 1);
    EXPECT_EQ(a[5 * host + 7], 0x42);
    memset(a, 0x77, len);
    ASSERT_EQ(lr_state_load(given_back.data(), given_back.size()), 1);
    EXPECT_TRUE(std::all_of(a, a + len, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(save(), given_back);
}

// The frontend's buffer, whatever it is: its room after the state reads as zeros after a save,
// and a load refuses a room that does not, also where the buffer's pages are not mapped yet.
TEST_F(SaveStateRam, FrontendBuffersOfEveryKindHoldTheSameState)
{
    const size_t room = lr_state_size_room(), host = 4096;
    const size_t length = (room + host - 1) & ~(host - 1);
    std::vector<uint8_t> reference(room, 0);
    ASSERT_EQ(lr_state_save(reference.data(), room), 1);
    const size_t state_len = lr_state_size();
    ASSERT_LT(state_len + 2 * host, room) << "the test needs room after the state";

    char path[] = "/tmp/tavo-state-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    auto file_of = [&](const uint8_t *head, size_t head_len, uint8_t fill) {
        std::vector<uint8_t> bytes(length, fill);
        if (head_len)
            memcpy(bytes.data(), head, head_len);
        return pwrite(fd, bytes.data(), length, 0) == ssize_t(length);
    };
    struct Kind {
        const char *what;
        int prot, flags;
        uint8_t fill;  // the file's bytes, or what is written into an anonymous buffer
        bool give_back; // anonymous: the room given back after the fill
    };
    const Kind kinds[] = {
        {"anonymous, untouched", PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, false},
        {"anonymous, written all through", PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0xEE, false},
        {"anonymous, room given back", PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0xEE, true},
        {"private file mapping", PROT_READ | PROT_WRITE, MAP_PRIVATE, 0x5A, false},
        {"shared file mapping", PROT_READ | PROT_WRITE, MAP_SHARED, 0x5A, false},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        const bool anon = k.flags & MAP_ANONYMOUS;
        if (!anon) {
            ASSERT_TRUE(file_of(nullptr, 0, k.fill));
        }
        void *m = mmap(nullptr, length, k.prot, k.flags, anon ? -1 : fd, 0);
        ASSERT_NE(m, MAP_FAILED);
        uint8_t *buf = static_cast<uint8_t *>(m);
        if (anon && k.fill)
            memset(buf, k.fill, length);
        if (k.give_back) {
            ASSERT_EQ(madvise(buf + 2 * host, length - 2 * host, MADV_DONTNEED), 0);
        }
        EXPECT_EQ(lr_state_save(buf, room), 1);
        EXPECT_EQ(memcmp(buf, reference.data(), room), 0);
        EXPECT_EQ(lr_state_load(buf, room), 1);
        munmap(m, length);
    }

    // Loads from a state file mapped before its pages are read: a room that is not zero is
    // refused, zeros load.
    for (uint8_t fill : {uint8_t(0x5A), uint8_t(0)}) {
        SCOPED_TRACE(testing::Message() << "room of " << int(fill));
        ASSERT_TRUE(file_of(reference.data(), state_len, fill));
        void *m = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        ASSERT_NE(m, MAP_FAILED);
        ram[0x300] ^= 0xA5;
        const std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(static_cast<uint8_t *>(m), room), fill ? 0 : 1);
        if (fill)
            EXPECT_EQ(save(), before);
        else
            EXPECT_EQ(save(), std::vector<uint8_t>(reference.begin(), reference.begin() + std::ptrdiff_t(state_len)));
        munmap(m, length);
    }
    close(fd);
}

TEST_F(SaveState, FieldsThatIndexHostMemoryAreCheckedAndTheLoadUndone)
{
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::function<void()> repair;
    };
    const Case cases[] = {
        {"x87 stack top", [] { cpu_state.TOP = 9; }, [] { cpu_state.TOP = 0; }},
        {"CMOS index", [] { nvraddr = 300; }, [] { nvraddr = 0; }},
        {"COM1 ring", [] { serial1.fifo_read = -5; }, [] { serial1.fifo_read = 0; }},
        {"COM2 ring", [] { serial2.fifo_write = 256; }, [] { serial2.fifo_write = 0; }},
        {"XT key queue", [] { keyboard_xt_queue.start = 16; }, [] { keyboard_xt_queue.start = 0; }},
        {"AT key queue", [] { key_queue_end = -1; }, [] { key_queue_end = 0; }},
        {"AT mouse queue", [] { mouse_queue_start = 99; }, [] { mouse_queue_start = 0; }},
        {"floppy drive", [] { fdc.drive = 7; }, [] { fdc.drive = 0; }},
        {"floppy FIFO", [] { fdc.fifo_pos = 40; }, [] { fdc.fifo_pos = 0; }},
        {"floppy parameters", [] { fdc.param_count = -3; }, [] { fdc.param_count = 0; }},
        {"ALi 1429 index", [] { ali1429_index = 0x1000; }, [] { ali1429_index = 0; }},
        {"ALi 1429 index below 0", [] { ali1429_index = -1; }, [] { ali1429_index = 0; }},
        {"PCI register index", [] { pci_index = 256; }, [] { pci_index = 0; }},
        {"PCI function", [] { pci_func = 8; }, [] { pci_func = 0; }},
        {"PCI card", [] { pci_card = -1; }, [] { pci_card = 0; }},
        // Fields that select a state: a page state that is none, a PIT mode or access step
        // past its last, an initialisation step of the PIC, a drive where the machine has none.
        {"memory page state 51h at F0000h", [] { _mem_state[0xF0000 >> MEM_BLOCK_SHIFT] = 0x51; },
         [] { _mem_state[0xF0000 >> MEM_BLOCK_SHIFT] = 0; }},
        {"memory page state FFh at FC000h", [] { _mem_state[0xFC000 >> MEM_BLOCK_SHIFT] = 0xFF; },
         [] { _mem_state[0xFC000 >> MEM_BLOCK_SHIFT] = 0; }},
        {"memory page state 04h at 0", [] { _mem_state[0] = 0x04; }, [] { _mem_state[0] = 0; }},
        {"PIT mode", [] { pit.mode[1] = 6; }, [] { pit.mode[1] = 0; }},
        {"PIT read state", [] { pit.read_state[2] = 4; }, [] { pit.read_state[2] = 0; }},
        {"PIC step", [] { pic2.icw = 7; }, [] { pic2.icw = 0; }},
        {"IDE drive kind", [] { ide_drives[3].type = IDE_HDD; }, [] { ide_drives[3].type = IDE_NONE; }},
    };
    // The chips whose index registers are checked join the state as devices.
    ali1429_init();
    pci_init(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        std::vector<uint8_t> bad = save(); // a consistent state holding the bad field
        c.repair();
        ram[0x200] = 0x5C;
        outb(0x21, 0x33);
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(save(), before);
        EXPECT_EQ(ram[0x200], 0x5C);
        EXPECT_EQ(pic.imr, 0x33);
    }
}

TEST_F(SaveState, PitCallbacksAndTimerLinksStayThoseOfTheRunningMachine)
{
    std::vector<uint8_t> state = save();
    timer_entry_t *t0 = &pit.timer[0];
    void (*cb)(void *) = t0->callback;
    void *arg = t0->p;

    // The running machine's channel 0 now reports to another callback and counts differently.
    pit_set_out_func(&pit, 0, count_out);
    outb(0x43, 0x30);
    outb(0x40, 0x20);
    outb(0x40, 0x00);

    ASSERT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(pit.set_out_func[0], count_out);
    EXPECT_EQ(pit.set_out_func[2], pit_speaker_timer);
    EXPECT_EQ(t0->callback, cb);
    EXPECT_EQ(t0->p, arg);
    EXPECT_EQ(pit.timer_arg[0].pit, &pit);
    EXPECT_EQ(pit.timer_arg[0].channel, 0);
    EXPECT_EQ(t0->magic, TIMER_MAGIC);
    // Counts and modes come from the state.
    EXPECT_EQ(pit.mode[0], 2);
    EXPECT_EQ(pit.reload[0], 0x1000);
    // The active list is well formed and holds the enabled timers in expiry order.
    int listed = 0;
    for (timer_entry_t *t = timer_head; t; t = t->next, listed++) {
        ASSERT_EQ(t->magic, TIMER_MAGIC);
        ASSERT_TRUE(t->enabled);
        if (t->next) {
            EXPECT_EQ(t->next->prev, t);
            EXPECT_LE(int32_t(t->ts_integer - t->next->ts_integer), 0);
        }
    }
    int enabled = 0;
    for (int i = 0; i < timer_state_count(); i++)
        enabled += timer_state_get(i)->enabled ? 1 : 0;
    EXPECT_EQ(listed, enabled);
    // And the channel runs on with the running machine's callback.
    out_changes = 0;
    fixture_run_pit_clocks(0x1001);
    EXPECT_GT(out_changes, 0);
}

TEST_F(SaveState, TimersAreReSortedByTheirStoredExpiry)
{
    static timer_entry_t a, b, c;
    timer_add(&a, on_a, nullptr, 0);
    timer_add(&b, on_b, nullptr, 0);
    timer_add(&c, on_b, nullptr, 0);
    timer_set_delay_enable(&a, uint64_t(1000) << 32);
    timer_set_delay_enable(&b, uint64_t(2000) << 32);
    timer_disable(&c);
    std::vector<uint8_t> state = save();
    uint32_t a_at = a.ts_integer, b_at = b.ts_integer;

    // Now b before a, and c enabled.
    timer_disable(&a);
    timer_set_delay_enable(&a, uint64_t(5000) << 32);
    timer_disable(&b);
    timer_set_delay_enable(&b, uint64_t(10) << 32);
    timer_set_delay_enable(&c, uint64_t(20) << 32);

    ASSERT_EQ(lr_state_load(state.data(), state.size()), 1);
    EXPECT_EQ(a.ts_integer, a_at);
    EXPECT_EQ(b.ts_integer, b_at);
    EXPECT_TRUE(a.enabled);
    EXPECT_TRUE(b.enabled);
    EXPECT_FALSE(c.enabled);
    std::vector<timer_entry_t *> order;
    for (timer_entry_t *t = timer_head; t; t = t->next)
        order.push_back(t);
    auto pos = [&](timer_entry_t *t) {
        for (size_t i = 0; i < order.size(); i++)
            if (order[i] == t)
                return int(i);
        return -1;
    };
    ASSERT_GE(pos(&a), 0);
    ASSERT_GE(pos(&b), 0);
    EXPECT_EQ(pos(&c), -1);
    EXPECT_LT(pos(&a), pos(&b));

    fired_a = fired_b = 0;
    fixture_run_ticks(1500);
    EXPECT_EQ(fired_a, 1);
    EXPECT_EQ(fired_b, 0);
    fixture_run_ticks(1000);
    EXPECT_EQ(fired_b, 1);
}

TEST_F(SaveState, ConfigurationsThatCannotBeSaved)
{
    struct Case {
        const char *what;
        std::function<void()> set;
        int supported;
    };
    const Case cases[] = {
        {"plain XT", [] {}, 1},
        {"Game Blaster", [] { GAMEBLASTER = 1; }, 0},
        {"SSI-2001", [] { SSI2001 = 1; }, 0},
        {"IDE controller", [] { strcpy(hdd_controller_name, "ide"); }, 1},
        {"no controller", [] { strcpy(hdd_controller_name, "none"); }, 1},
        {"XT IDE controller", [] { strcpy(hdd_controller_name, "xtide"); }, 0},
        {"MFM controller", [] { strcpy(hdd_controller_name, "mfm_xt"); }, 0},
        {"a board with a chip without a state (PCjr)", [] { model = model_getmodel(2); }, 0},
        {"machine number past the list", [] { model = model_count(); }, 0},
        {"no machine record", [] { model = 255; }, 0},
        {"a device without a state entry", [] { device_add(&ps2_nvr_device); }, 0},
        {"a device saved in a section of its own", [] { device_add(&gameport_device); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        c.set();
        EXPECT_EQ(lr_state_supported(), c.supported);
        if (!c.supported) {
            EXPECT_EQ(lr_state_size(), 0u);
            std::vector<uint8_t> buf(4 << 20);
            EXPECT_EQ(lr_state_save(buf.data(), buf.size()), 0);
            EXPECT_EQ(lr_state_load(buf.data(), buf.size()), 0);
        }
    }
}

// A device joins the DEV section through its descriptor's state function, in slot order; a
// device marked as saved elsewhere adds nothing; one with neither makes the machine unsaveable.
struct CardRecord {
    uint8_t bytes[13];
};
CardRecord card_a, card_b;
void card_state(void *p, ss_dev_t *d)
{
    d->state = p;
    d->size = sizeof(CardRecord);
}
void card_close(void *) {}
const device_t card_a_device = {"Card A", 0, [](const device_t *) { return static_cast<void *>(&card_a); }, card_close, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, card_state};
const device_t card_b_device = {"Card B", 0, [](const device_t *) { return static_cast<void *>(&card_b); }, card_close, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, card_state};
const device_t apart_device = {"Apart", DEVICE_STATE_ELSEWHERE, [](const device_t *) { return static_cast<void *>(&card_a); },
                               card_close};
const device_t unmarked_device = {"Unmarked", 0, [](const device_t *) { return static_cast<void *>(&card_a); }, card_close};

TEST_F(SaveState, DevicesAreSavedThroughTheirDescriptors)
{
    const size_t base = lr_state_size();
    ASSERT_NE(device_add(&apart_device), nullptr);
    EXPECT_EQ(lr_state_supported(), 1);
    EXPECT_EQ(lr_state_size(), base);

    for (int i = 0; i < 13; i++) {
        card_a.bytes[i] = uint8_t(0xA0 + i);
        card_b.bytes[i] = uint8_t(0xB0 + i);
    }
    ASSERT_NE(device_add(&card_b_device), nullptr);
    ASSERT_NE(device_add(&card_a_device), nullptr);
    EXPECT_EQ(lr_state_size(),
              base + 2 * sizeof(CardRecord) + part_head("Card A") + part_head("Card B"));
    std::vector<uint8_t> v = save();
    auto at = [&v](const CardRecord &r) {
        auto it = std::search(v.begin(), v.end(), r.bytes, r.bytes + sizeof(r.bytes));
        return it == v.end() ? -1 : int(it - v.begin());
    };
    ASSERT_GE(at(card_b), 0);
    ASSERT_GE(at(card_a), 0);
    // Slot order, each after its part's head.
    EXPECT_EQ(at(card_a), at(card_b) + int(sizeof(CardRecord) + part_head("Card A")));

    const CardRecord saved_a = card_a, saved_b = card_b;
    memset(&card_a, 0x11, sizeof(card_a));
    memset(&card_b, 0x22, sizeof(card_b));
    ASSERT_EQ(lr_state_load(v.data(), v.size()), 1);
    EXPECT_EQ(memcmp(&card_a, &saved_a, sizeof(card_a)), 0);
    EXPECT_EQ(memcmp(&card_b, &saved_b, sizeof(card_b)), 0);

    ASSERT_NE(device_add(&unmarked_device), nullptr);
    EXPECT_EQ(lr_state_supported(), 0);
    EXPECT_EQ(lr_state_size(), 0u);
}

// The machine records that can be saved: those whose chips all keep a state (the chips
// themselves join the state as devices when the board adds them).
TEST_F(SaveState, BoardsWhoseChipsAllKeepAStateCanBeSaved)
{
    const struct {
        int romset;
        bool saveable;
    } cases[] = {{0, true},   {3, true},   {97, true},  {25, true},  {89, true},  {27, true},
                 {20, true},  {58, true},  {59, true},  {46, true},  {47, true},  {53, true},
                 {96, true},  {51, true},  {60, true},  {50, true},  {52, true},  {98, true},
                 {99, true},  {54, false}, {49, false}, {2, false},  {8, false},  {82, false}};
    const int saved = model;
    for (auto c : cases) {
        model = model_getmodel(c.romset);
        ASSERT_EQ(models[model]->romset, c.romset);
        EXPECT_EQ(lr_state_supported(), int(c.saveable)) << "ROM set " << c.romset;
    }
    for (int m : {-1, model_count()}) {
        model = m;
        EXPECT_EQ(lr_state_supported(), 0) << "machine " << m;
    }
    model = saved;
}

// --- Board chips ----------------------------------------------------------------------------

// Where two states first differ, counted from the start of the part it falls into.
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        i++;
    if (i == a.size())
        return "none";
    std::string section = "header";
    size_t at = 0;
    for (const Part &p : parts(a))
        if (p.head <= i) {
            section = p.name;
            at = p.head;
        }
    return "offset " + std::to_string(i) + ", " + std::to_string(i - at) + " bytes into " + section;
}

struct PortWrite {
    uint16_t port;
    uint8_t val;
};

void write_ports(const std::vector<PortWrite> &seq)
{
    for (const PortWrite &w : seq)
        outb(w.port, w.val);
}

// A byte of a PCI function's configuration space through mechanism 1.
void pci_config_byte(int card, int func, int reg, uint8_t val)
{
    outl(0xCF8, 0x80000000u | uint32_t(card) << 11 | uint32_t(func) << 8 | uint32_t(reg & 0xFC));
    outb(uint16_t(0xCFC + (reg & 3)), val);
}

// What a chip's registers show through its ports; the probe leaves the index where it was.
std::vector<int> probe_index_data(uint16_t index_port, uint16_t data_port, std::vector<uint8_t> regs)
{
    std::vector<int> v;
    for (uint8_t r : regs) {
        outb(index_port, r);
        v.push_back(inb(data_port));
    }
    return v;
}

// The PCI boards: COM1 decoded at 3F8h by the super I/O chip (seen through its line control
// register) and the primary IDE channel decoded by the PIIX (seen through the drive/head port).
std::vector<int> probe_pci_board()
{
    return {inb(0x3FB), inb(0x1F6)};
}

void disturb_pci_board()
{
    serial1_remove();
    ide_pri_disable();
}

void pci_board(void (*bridge)(), void (*reset)(), bool piix4)
{
    pci_init(1);
    for (int s : {0x0d, 0x0e, 0x0f, 0x10})
        pci_slot(s);
    bridge();
    if (piix4)
        piix4_init(7, 0x0d, 0x0e, 0x0f, 0x10, reset);
    else
        piix_init(7, 0x0d, 0x0e, 0x0f, 0x10, reset);
}

// After the super I/O set-up: the PIIX IDE function on, primary channel decoded, COM1 in use.
const std::vector<PortWrite> com1_in_use = {{0x3FB, 0x1B}};
void piix_ide_on()
{
    pci_config_byte(7, 1, 0x04, 0x01);
    pci_config_byte(7, 1, 0x41, 0x80);
}

struct BoardCase {
    const char *name;
    int romset;
    bool pci; // a PCI board with a super I/O chip: COM1 and the primary IDE channel are probed
    void (*build)();
    std::vector<PortWrite> setup;        // the guest's set-up of the chips
    std::vector<int> (*probe)();         // what the guest sees of it
    void (*disturb)();                   // the running machine moves away from it
};

const BoardCase board_cases[] = {
    {"NEAT", 27, false, neat_init, {{0x22, 0x60}, {0x23, 0x5A}, {0x208, 0x33}},
     [] { return probe_index_data(0x22, 0x23, {0x60}); },
     [] { write_ports({{0x22, 0x60}, {0x23, 0x00}}); }},
    {"OPTi 495", 58, false, opti495_init, {{0x22, 0x23}, {0x24, 0x5A}},
     [] { return probe_index_data(0x22, 0x24, {0x23}); },
     [] { write_ports({{0x22, 0x23}, {0x24, 0x00}}); }},
    {"ALi 1429", 46, false, ali1429_init, {{0x22, 0x13}, {0x23, 0x0C}, {0x22, 0x14}, {0x23, 0x03}},
     [] {
         std::vector<int> v = probe_index_data(0x22, 0x23, {0x13, 0x14});
         size_t n;
         v.push_back(mem_state_pages(&n)[0xD0000 >> 14]); // shadowed, internal both ways
         return v;
     },
     [] { write_ports({{0x22, 0x13}, {0x23, 0x00}, {0x22, 0x14}}); }},
    {"430FX with PC87306", 53, true,
     [] {
         pci_board(i430fx_init, i430fx_reset, false);
         pc87306_init(0x2e);
     },
     {{0x2e, 0x00}, {0x2f, 0x02}}, probe_pci_board, disturb_pci_board},
    {"430HX with W83877F", 60, true,
     [] {
         pci_board(i430hx_init, i430hx_reset, false);
         w83877f_init(0x3f0, 0x87);
     },
     {{0x3f0, 0x87}, {0x3f0, 0x87}, {0x3f0, 0x24}, {0x3f1, 0xFE}, {0x3f0, 0xAA}}, probe_pci_board,
     disturb_pci_board},
    {"430VX with FDC37C932", 50, true,
     [] {
         pci_board(i430vx_init, i430vx_reset, false);
         fdc37c932fr_init();
     },
     {{0x3f0, 0x55}, {0x3f0, 0x55}, {0x3f0, 0x22}, {0x3f1, 0x10}, {0x3f0, 0x07}, {0x3f1, 0x04},
      {0x3f0, 0x60}, {0x3f1, 0x03}, {0x3f0, 0x61}, {0x3f1, 0xF8}, {0x3f0, 0x70}, {0x3f1, 0x04},
      {0x3f0, 0x30}, {0x3f1, 0x01}, {0x3f0, 0xAA}},
     probe_pci_board, disturb_pci_board},
    {"430VX with UM8669F", 52, true,
     [] {
         pci_board(i430vx_init, i430vx_reset, false);
         um8669f_init();
     },
     {{0x108, 0xAA}, {0x108, 0xC1}, {0x109, 0x80}, {0x279, 0x07}, {0xa79, 0x01}, {0x279, 0x60},
      {0xa79, 0x03}, {0x279, 0x61}, {0xa79, 0xF8}, {0x279, 0x70}, {0xa79, 0x04}, {0x279, 0x30},
      {0xa79, 0x01}, {0x108, 0x55}},
     probe_pci_board, disturb_pci_board},
    {"440FX with PC87307", 98, true,
     [] {
         pci_board(i440fx_init, i440fx_reset, false);
         pc87307_init(0x2e);
     },
     {{0x2e, 0x07}, {0x2f, 0x06}, {0x2e, 0x60}, {0x2f, 0x03}, {0x2e, 0x61}, {0x2f, 0xF8},
      {0x2e, 0x70}, {0x2f, 0x04}, {0x2e, 0x30}, {0x2f, 0x01}},
     probe_pci_board, disturb_pci_board},
    {"440BX with PIIX4 and W83977TF", 99, true,
     [] {
         pci_board(i440bx_init, i440bx_reset, true);
         w83977tf_init(0x3f0, 0x87);
     },
     {{0x3f0, 0x87}, {0x3f0, 0x87}, {0x3f0, 0x07}, {0x3f1, 0x02}, {0x3f0, 0x60}, {0x3f1, 0x03},
      {0x3f0, 0x61}, {0x3f1, 0xF8}, {0x3f0, 0x70}, {0x3f1, 0x04}, {0x3f0, 0x30}, {0x3f1, 0x01},
      {0x3f0, 0xAA}},
     probe_pci_board, disturb_pci_board},
};

class SaveStateBoard : public SaveState {
protected:
    void build(const BoardCase &c)
    {
        board_romset = c.romset;
        ASSERT_NO_FATAL_FAILURE(rebuild());
        c.build();
        write_ports(c.setup);
        if (c.pci) {
            piix_ide_on();
            write_ports(com1_in_use);
        }
        ASSERT_EQ(lr_state_supported(), 1);
    }
};

TEST_F(SaveStateBoard, LoadPutsTheChipsBackAsTheGuestLeftThem)
{
    for (const BoardCase &c : board_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c));
        const std::vector<int> seen = c.probe();
        if (c.pci) {
            ASSERT_EQ(seen, (std::vector<int>{0x1B, 0xA0})) << "the set-up did not take";
        }
        std::vector<uint8_t> a = save();

        c.disturb();
        ASSERT_NE(c.probe(), seen);
        ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
        EXPECT_EQ(c.probe(), seen);
        std::vector<uint8_t> b = save();
        EXPECT_TRUE(b == a) << first_difference(a, b);

        // Loading again over the loaded machine installs nothing twice.
        ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
        EXPECT_EQ(c.probe(), seen);
        if (c.pci) {
            serial1_remove();
            EXPECT_EQ(inb(0x3FB), 0xFF) << "COM1 was installed twice";
        }
    }
}

// A refused state leaves the chips as the running machine had them, fix-ups included.
TEST_F(SaveStateBoard, RefusedStateLeavesTheChipsRunning)
{
    for (const BoardCase &c : board_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c));
        const std::vector<int> seen = c.probe();
        nvraddr = 300; // refused after the walk, when the chips have taken the state's values
        std::vector<uint8_t> bad = save();
        nvraddr = 0x14;
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(nvraddr, 0x14);
        EXPECT_EQ(c.probe(), seen);
        std::vector<uint8_t> after = save();
        EXPECT_TRUE(after == before) << first_difference(before, after);
    }
}

// Every machine record that can be saved, built by its own board build: its chips join the
// state as devices of their own, and save, load, save again gives the same bytes.
TEST_F(SaveState, EverySaveableBoardSavesLoadsAndSavesTheSameBytes)
{
    const std::vector<uint8_t> bare = save();
    const size_t bare_parts = parts(bare).size();
    int boards = 0;
    for (const model_t *m : model_table) {
        if (!m || m->chip_without_state || !m->init)
            continue;
        SCOPED_TRACE(m->internal_name);
        board_romset = m->romset;
        ASSERT_NO_FATAL_FAILURE(rebuild());
        model = model_get_model_from_internal_name(m->internal_name);
        fdc_init(); // as a hard reset has it before the board build
        model_init();
        ASSERT_EQ(lr_state_supported(), 1);
        const std::vector<uint8_t> a = save();
        const std::vector<Part> ps = parts(a);
        ASSERT_FALSE(ps.empty());
        EXPECT_EQ(ps.back().head + part_head(ps.back().name) + ps.back().length + 12, a.size())
            << "the parts do not reach the END tag";
        // An AT board adds at least its keyboard controller; the chipset boards their chips.
        if (m->flags & MODEL_AT) {
            EXPECT_GT(ps.size(), bare_parts);
        }
        ASSERT_EQ(lr_state_load(a.data(), a.size()), 1) << lr_state_refusal();
        const std::vector<uint8_t> b = save();
        EXPECT_TRUE(b == a) << first_difference(a, b);
        boards++;
    }
    EXPECT_GT(boards, 0);
}

// A state whose part is of another version, another length, or another device is refused with
// that part named; the running machine is left as it was.
TEST_F(SaveStateBoard, APartOfAnotherBuildIsRefusedByItsName)
{
    const std::vector<std::vector<std::string>> chips = {
        {"C&T NEAT"},
        {"OPTi 495"},
        {"ALi 1429"},
        {"PCI bus", "Intel 430FX", "Intel PIIX", "National PC87306"},
        {"PCI bus", "Intel 430HX", "Intel PIIX", "Winbond W83877F"},
        {"PCI bus", "Intel 430VX", "Intel PIIX", "SMC FDC37C932FR"},
        {"PCI bus", "Intel 430VX", "Intel PIIX", "UMC UM8669F"},
        {"PCI bus", "Intel 440FX", "Intel PIIX", "National PC87307"},
        {"PCI bus", "Intel 440BX", "Intel PIIX", "Winbond W83977TF"},
    };
    ASSERT_EQ(chips.size(), std::size(board_cases));
    for (size_t b = 0; b < chips.size(); b++) {
        const BoardCase &c = board_cases[b];
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c));
        const std::vector<uint8_t> a = save();
        const std::vector<Part> ps = parts(a);
        for (const std::string &chip : chips[b])
            EXPECT_NE(find_part(ps, chip), nullptr) << chip << " is not in the state";
        const std::vector<int> seen = c.probe();
        for (const Part &p : ps) {
            SCOPED_TRACE(p.name);
            std::vector<uint8_t> bad = a;
            bad[p.body - 12] ^= 0x01; // the version
            EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
            const std::string why = lr_state_refusal();
            EXPECT_NE(why.find("\"" + p.name + "\" is of version"), std::string::npos) << why;
            EXPECT_TRUE(save() == a);
            EXPECT_EQ(c.probe(), seen);
        }
    }
}

// A device's record that grew, a device the state does not hold and one the machine does not
// run: each is refused by the device's name.
struct SizedRecord {
    uint8_t bytes[16];
};
SizedRecord sized;
size_t sized_len = sizeof(SizedRecord);
void sized_state(void *p, ss_dev_t *d)
{
    d->state = p;
    d->size = sized_len;
    d->version = 3;
}
const device_t sized_device = {"Sized card", 0, [](const device_t *) { return static_cast<void *>(&sized); }, card_close,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, sized_state};

TEST_F(SaveState, ADeviceThatChangedIsRefusedByItsName)
{
    struct Case {
        const char *what;
        std::function<void()> before_save, before_load;
        const char *message;
    };
    const Case cases[] = {
        {"record grew", [] { sized_len = 12; }, [] { sized_len = 16; },
         "the part \"Sized card\" has 12 bytes in the state"},
        {"record shrank", [] { sized_len = 16; }, [] { sized_len = 12; },
         "the part \"Sized card\" has 16 bytes in the state"},
        {"device added since", [] {}, [] { device_add(&card_a_device); },
         "the state has the part \"FRM\" where this machine has \"Card A\""},
        {"device gone since", [] { device_add(&card_a_device); },
         [] {
             for (int i = 0; i < DEVICE_MAX; i++)
                 if (devices[i] == &card_a_device)
                     devices[i] = nullptr;
         },
         "the state has the part \"Card A\" where this machine has \"FRM\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        sized_len = sizeof(SizedRecord);
        memset(&sized, 0x3C, sizeof(sized));
        ASSERT_NE(device_add(&sized_device), nullptr);
        c.before_save();
        const std::vector<uint8_t> st = save();
        c.before_load();
        const std::vector<uint8_t> now = save();
        EXPECT_EQ(lr_state_load(st.data(), st.size()), 0);
        const std::string why = lr_state_refusal();
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        EXPECT_EQ(why.rfind("Tavo: that save state does not fit this build: ", 0), 0u) << why;
        EXPECT_TRUE(save() == now);
    }
    sized_len = sizeof(SizedRecord);
}

TEST(SaveStateHelpers, CompareInts)
{
    int v[] = {5, 3, 9, 1};
    qsort(v, 4, sizeof(int), [](const void *a, const void *b) {
        return lr_cmp_int(static_cast<const int *>(a), static_cast<const int *>(b));
    });
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], 9);
}

} // namespace
