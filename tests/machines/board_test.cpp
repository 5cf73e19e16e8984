// Board builds and the board ports of the XT-class, Toshiba and plain AT machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "machines/f82c710_upc.h"
#include "machines/keyboard.h"
#include "machines/m_amstrad.h"
#include "machines/m_at_t3100e.h"
#include "machines/m_europc.h"
#include "machines/m_xt_laserxt.h"
#include "machines/m_xt_t1000.h"
#include "machines/m_xt_xi8088.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "machines/mouse_ps2.h"
#include "storage/fdc.h"
#include "support/fixture.h"
#include "support/nvr_dir.h"
#include "video/vid_table.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

const std::string glabios = std::string(TAVO_TESTDATA_DIR) + "/bios/glabios-xt.rom";

class Boards : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registration_lists_clear();
        model_init_builtin();
        ASSERT_EQ(mem_init(), 0);
    }
    void TearDown() override
    {
        device_close_all();
        device_init();
        gfxcard = 0;
        set_roms_paths("");
    }

    // The hard-reset steps up to and including the board build.
    static void build(const char *internal, int kb)
    {
        fatal_clear();
        device_close_all();
        device_init();
        timer_reset();
        io_init();
        model = model_get_model_from_internal_name(internal);
        ASSERT_STREQ(models[model]->internal_name, internal);
        romset = models[model]->romset;
        cpu_manufacturer = 0;
        cpu = 0;
        mem_size = kb;
        cpu_set(model_cpu_row());
        ASSERT_EQ(mem_alloc(), 0);
        setpitclock(14318184.0f);
        model_init();
        ASSERT_EQ(tavo_fatal_stopped, 0);
    }
};

TEST_F(Boards, GenericXtResetVectorReadsTheBios)
{
    if (!fs::exists(glabios))
        GTEST_SKIP() << "GLaBIOS image not found at " << glabios;
    char tmpl[] = "/tmp/tavo_board_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    fs::create_directories(root / "genxt");
    fs::copy_file(glabios, root / "genxt/pcxt.rom");
    set_roms_paths(root.string().c_str());

    model = model_get_model_from_internal_name("genxt");
    romset = 3;
    ASSERT_EQ(loadbios(), 1);
    build("genxt", 640);
    flushmmucache();
    // GLaBIOS starts with a far jump at FFFF0h.
    EXPECT_EQ(readmembl(0xffff0), 0xea);
    EXPECT_EQ(readmemwl(0xffff3), 0xf000);
    EXPECT_EQ(readmembl(0xfe000), rom[0xe000]);
    // The board's chips answer: PIC at 20h, PIT at 40h (the board set a counter).
    EXPECT_EQ(AT, 0);
    outb(0x21, 0x5a);
    EXPECT_EQ(inb(0x21), 0x5a);
    fs::remove_all(root);
}

// Port 62h shows the memory switches on the IBM PC and the Leading Edge Model M, and the
// display and FPU switches elsewhere, selected by port B bits 2 and 3.
TEST_F(Boards, XtPort62hSwitches)
{
    struct Case {
        const char *machine;
        int kb;
        uint8_t port_b;
        uint8_t low_nibble;
    };
    const Case cases[] = {
        {"ibmpc", 640, 0x04, 0x02}, // (640 - 64) / 32 = 18: low nibble
        {"ibmpc", 640, 0x00, 0x01}, // ... and high nibble
        {"ibmpc", 256, 0x04, 0x06},
        {"ibmpc", 256, 0x00, 0x00},
        {"ledge_modelm", 704, 0x00, 0x04},
        {"genxt", 640, 0x08, 0x06}, // no EGA/VGA, no MDA
        {"genxt", 640, 0x00, 0x0d}, // no FPU
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.kb) + " KB, port B " +
                     std::to_string(c.port_b));
        build(c.machine, c.kb);
        outb(0x61, c.port_b);
        EXPECT_EQ(inb(0x62) & 0x0f, c.low_nibble);
    }
}

TEST_F(Boards, BoardKindFlagsAndPorts)
{
    build("ibmat", 1024);
    EXPECT_EQ(AT, 1);
    EXPECT_EQ(nmi_mask, 0);
    outb(0xa1, 0x3c); // second PIC
    EXPECT_EQ(inb(0xa1), 0x3c);

    build("tandy1000hx", 640);
    EXPECT_EQ(TANDY, 1);
    EXPECT_EQ(AT, 0);
    build("tandy1000sl2", 640);
    EXPECT_EQ(TANDY, 0);
    build("pc1512", 640);
    EXPECT_EQ(AMSTRAD, 1);

    // Compaq Portable Plus: the parallel port only at 3BCh.
    build("compaq_pip", 640);
    outb(0x3bc, 0xa5);
    EXPECT_EQ(inb(0x3bc), 0xa5);
    outb(0x378, 0xa5);
    EXPECT_EQ(inb(0x378), 0xff);

    // Olivetti M24 identification ports.
    build("olivetti_m24", 640);
    EXPECT_EQ(inb(0x66), 0x00);
    EXPECT_EQ(inb(0x67), 0x6c);
}

// Every machine the ROM probe can offer builds its whole board without stopping, at its
// smallest and its largest memory size.
TEST_F(Boards, EveryOfferedMachineBuildsItsBoard)
{
    for (int m = 0; m < model_count(); m++) {
        const model_t *r = models[m];
        if (!video_builtin_available(r->display))
            continue;
        const int unit = ((r->flags & MODEL_AT) && r->ram_granularity < 128) ? 1024 : 1;
        for (int size : {r->min_ram, r->max_ram}) {
            const int kb = std::min(size * unit, 64 * 1024);
            SCOPED_TRACE(std::string(r->internal_name) + " " + std::to_string(kb) + " KB");
            build(r->internal_name, kb);
        }
    }
}

TEST_F(Boards, LaserXt3Ems)
{
    build("lxt3", 1024);
    // Conventional memory ends at 512 KB; page 0 with bit 7 shows RAM from 80000h.
    EXPECT_EQ(ram_low_mapping.size, 0x80000u);
    ram[0x80000] = 0x5a;
    ram[0x80000 + 0x40000 + 0x4000] = 0x6b;
    outb(0x208, 0x80);
    flushmmucache();
    EXPECT_EQ(readmembl(0xe0000), 0x5a);
    // Page 1 of the upper 256 KB (bit 6) in window 1.
    outb(0x4208, 0xc1);
    flushmmucache();
    EXPECT_EQ(readmembl(0xe4000), 0x6b);
    // The control registers move the 64 KB frame.
    outb(0x209, 0x00);
    outb(0x4209, 0x00);
    outb(0x8209, 0x00);
    outb(0xc209, 0x00);
    EXPECT_EQ(laserxt_ems_mapping[0].base, 0xd0000u);
    EXPECT_EQ(laserxt_ems_mapping[3].base, 0xcc000u);
    EXPECT_EQ(inb(0x1f0), 0x80);

    // Turbo XT with 704 KB: EMS memory from 448 KB. The guest picks a page past the end of
    // the RAM: no direct pointer, reads FFh, writes dropped.
    build("ltxt", 704);
    EXPECT_EQ(ram_low_mapping.size, 0x70000u);
    outb(0x8208, 0xcf);
    EXPECT_EQ(laserxt_ems_mapping[2].exec, nullptr);
    flushmmucache();
    EXPECT_EQ(readmembl(0xe8000), 0xff);
    writemembl(0xe8000, 0x12);
    EXPECT_EQ(readmembl(0xe8000), 0xff);
    // A page inside the RAM keeps its direct pointer.
    outb(0x8208, 0x81);
    EXPECT_EQ(laserxt_ems_mapping[2].exec, ram + 0x74000);
}

TEST_F(Boards, T1000EmsAndPorts)
{
    build("t1000", 1280);
    outb(0xee, 'Q');
    outb(0xef, 0x02);
    EXPECT_EQ(t1000.ems_start, 2);
    EXPECT_EQ(t1000.ems_pages, 40);
    EXPECT_EQ(inb(0xef), 0x62);
    // EMS ports at 208h (selector 0).
    outb(0xee, 'P');
    outb(0xef, 0x00);
    ram[0xb4000] = 0x77;
    outb(0x208, 0x85);
    EXPECT_EQ(t1000.ems_addr[0], 0xb4000u);
    flushmmucache();
    EXPECT_EQ(readmembl(0xd0000), 0x77);
    // A page beyond the board's pages leaves the window off.
    outb(0x208, 0x80 | 40);
    EXPECT_EQ(t1000.ems_addr[0], 0u);
    // Selector 7 removes the ports.
    outb(0xef, 0x07);
    EXPECT_EQ(inb(0xef), 0x97);
    EXPECT_EQ(inb(0x208), 0xff);

    // CONFIG.SYS memory: 80h on C3h, then one discarded access, then address 0.
    outb(0xc3, 0x80);
    outb(0xc1, 0x11); // dropped
    outb(0xc1, 0x22); // address 0
    outb(0xc3, 0x80);
    EXPECT_EQ(inb(0xc2), 0xff);
    EXPECT_EQ(inb(0xc2), 0x22);
    EXPECT_EQ(t1000_nvram[0], 0x22);

    t1000.syskey = 0;
    t1000_syskey(0, 4, 0);
    EXPECT_EQ(inb(0xe1), 0x04);
    t1000_syskey(4, 0, 0x10);
    EXPECT_EQ(inb(0xe1), 0x10);
}

// The Toshiba boards hand the CMOS code their own files: the clock chip's 64 bytes and the
// board memories, loaded and saved together.
TEST_F(Boards, ToshibaBoardsSaveTheirClockAndMemories)
{
    namespace fs = std::filesystem;
    fs::path root = tavo_test::nvr_dir_make("tavo_board_nvr");
    ASSERT_FALSE(root.empty());
    struct Case {
        const char *board, *clock, *memory;
        uintmax_t memory_size;
    } cases[] = {{"t1000", "t1000.nvr", "t1000_config.nvr", 160}, {"t1200", "t1200.nvr", "t1200_state.nvr", 2048}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        build(c.board, 512);
        loadnvr();
        savenvr();
        EXPECT_EQ(fs::file_size(root / "nvr" / (std::string("test.") + c.clock)), 64u);
        EXPECT_EQ(fs::file_size(root / "nvr" / (std::string("test.") + c.memory)), c.memory_size);
    }
    nvr_set_layout(nullptr);
    fs::remove_all(root);
}

// Memories laid over the BIOS window: the T1200 state memory and the Zenith scratchpad.
TEST_F(Boards, MemoriesOverTheBiosWindow)
{
    build("t1200", 1024);
    t1200_nvram[0x7ff] = 0x31;
    flushmmucache();
    EXPECT_EQ(readmembl(0xf07ff), 0x31);
    EXPECT_EQ(readmembl(0xf0800), rom[0x0800 & biosmask]);
    nvr_dosave = 0;
    writemembl(0xf0010, 0x9c);
    EXPECT_EQ(t1200_nvram[0x10], 0x9c);
    EXPECT_EQ(nvr_dosave, 1);

    build("zdsupers", 640);
    flushmmucache();
    writemembl(0xf3fff, 0x27);
    EXPECT_EQ(readmembl(0xf3fff), 0x27);
    EXPECT_EQ(readmembl(0xf4000), 0xff); // the rest of F0000h-F7FFFh is unmapped
    EXPECT_EQ(readmembl(0xf8000), rom[0xf8000 & biosmask]);
}

TEST_F(Boards, T1000RomDriveWithoutImage)
{
    build("t1000", 512);
    ASSERT_EQ(t1000.rom, nullptr); // no "t1000/t1000dos.rom" in the ROM folders
    outb(0xc8, 0x81);
    EXPECT_EQ(inb(0xc8), 0x81);
    EXPECT_FALSE(t1000.rom_mapping.enable);
    // Without RAM above 512 KB the EMS selector reads FFh.
    outb(0xee, 'P');
    EXPECT_EQ(inb(0xef), 0xff);
}

TEST_F(Boards, T3100eUpperMemory)
{
    build("t3100e", 2048);
    // Upper memory as EMS, 512 KB conventional.
    outb(0x8084, 0x41);
    EXPECT_EQ(ram_low_mapping.size, 0x80000u);
    outb(0x208, 0x80);
    EXPECT_EQ(t3100e_ems.page_exec[0], 0x80000u);
    outb(0x208, 0xa0); // page 32: the top 16 KB of RAM
    EXPECT_EQ(t3100e_ems.page_exec[0], 0x1fc000u);
    ram[0x1fc010] = 0x3c;
    flushmmucache();
    EXPECT_EQ(readmembl(0xd0010), 0x3c);
    // Set 3 pages from the top of extended memory downward: beyond the RAM is refused.
    outb(0xc268, 0xff);
    EXPECT_EQ(t3100e_ems.page_exec[3], 0u);

    // 57h: 640 KB conventional, extended memory on, 384 KB from A0000h above the RAM.
    outb(0x8084, 0x57);
    EXPECT_EQ(ram_low_mapping.size, 0xa0000u);
    EXPECT_TRUE(t3100e_ems.upper_mapping.enable);
    EXPECT_EQ(t3100e_ems.upper_mapping.base, 0x200000u);
    EXPECT_EQ(t3100e_ems.upper_mapping.size, 0x60000u);
    ram[0xa0001] = 0x4d;
    flushmmucache();
    EXPECT_EQ(readmembl(0x200001), 0x4d);
    outb(0x8084, 0x55);
    EXPECT_FALSE(t3100e_ems.upper_mapping.enable);
    EXPECT_FALSE(ram_high_mapping.enable);
}

TEST_F(Boards, EuroPcJim)
{
    build("europc", 640);
    EXPECT_EQ(europc_rtc[5], 0x88);
    // Address, high nibble, low nibble.
    outb(0x25a, 0x07);
    outb(0x25a, 0x0a);
    outb(0x25a, 0x05);
    EXPECT_EQ(europc_rtc[7], 0xa5);
    EXPECT_EQ(inb(0x25a), 0x00); // phase 0 reads 0 and stays
    outb(0x25a, 0x07);
    EXPECT_EQ(inb(0x25a), 0x0a);
    EXPECT_EQ(inb(0x25a), 0x05);
    outb(0x255, 0x99);
    EXPECT_EQ(inb(0x255), 0x99);
    EXPECT_EQ(inb(0x25b), 0x00);
}

TEST_F(Boards, AmstradSystemPorts)
{
    build("pc1640", 640);
    // Bit 5 of 37Ah follows the port of the previous read: set after a port with bit 14.
    inb(0x4000);
    EXPECT_EQ(inb(0x37a) & 0x20, 0x20);
    inb(0x60);
    EXPECT_EQ(inb(0x37a) & 0x20, 0x00);
    outb(0xdead, 0x42);
    EXPECT_EQ(inb(0xdead), 0x42);
    // Mouse counters, cleared by a write.
    mousex = 5;
    EXPECT_EQ(inb(0x78), 5);
    outb(0x78, 0);
    EXPECT_EQ(inb(0x78), 0);

    // The BIOS language in port 379h bits 0-2. Only the PC1640 watches the reads.
    build("pc1512", 640);
    EXPECT_EQ(io_read_hook, nullptr);
    amstrad_language = 6;
    EXPECT_EQ(inb(0x379) & 7, 6);
    EXPECT_EQ(inb(0x37a) & 0x20, 0x20);
    // Port 3DEh answers only on the PC200 with a card instead of the built-in display.
    EXPECT_EQ(inb(0x3de), 0xff);
    gfxcard = 0;
    build("pc200", 640);
    EXPECT_EQ(inb(0x3de), 0x20);
}

// The Headland boards wire the chip differently: its identification in CR4 and the ports it
// decodes besides 1ECh-1EFh.
TEST_F(Boards, HeadlandWiringOfEachBoard)
{
    const struct {
        const char *machine;
        uint8_t cr4_id;
        bool port_92, index_22;
    } cases[] = {
        {"tg286m", 0x00, false, false},
        {"ama932j", 0x20, true, false},
        {"ami386", 0x00, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        build(c.machine, 1024);
        outb(0x1ed, 4);
        EXPECT_EQ(inb(0x1ef) & 0xf0, c.cr4_id);
        outb(0x92, 0x00);
        EXPECT_EQ(inb(0x92) == 0xfc, c.port_92);
        outb(0x22, 0x15);
        EXPECT_EQ(inb(0x22) == 0x15, c.index_22);
    }
}

TEST_F(Boards, CommodorePortSelect)
{
    build("cmdpc30", 1024);
    outb(0x230, 0x01); // LPT1 at 3BCh, no serial port
    outb(0x3bc, 0x5a);
    EXPECT_EQ(inb(0x3bc), 0x5a);
    EXPECT_EQ(inb(0x3fb), 0xff);
    outb(0x230, 0x0a); // LPT1 at 378h, COM1 at 3F8h
    EXPECT_EQ(inb(0x3bc), 0xff);
    outb(0x3fb, 0x03);
    EXPECT_EQ(inb(0x3fb), 0x03);
}

TEST_F(Boards, Xi8088TurboFollowsItsOption)
{
    build("xi8088", 640);
    EXPECT_EQ(xi8088_turbo_get(), 1);
    xi8088_turbo_set(0); // "turbo_setting" 0 (default): ignored
    EXPECT_EQ(xi8088_turbo_get(), 1);
    EXPECT_EQ(xi8088_bios_128kb(), 1);
}

// The board build hands the record's NVR layout and built-in display over, replacing those of
// the machine built before; a board without files hands none.
TEST_F(Boards, BuildHandsTheRecordsFilesAndDisplayOver)
{
    for (const char *internal : {"pc200", "ibmpc", "ppc512", "ibmat", "pc1512"}) {
        SCOPED_TRACE(internal);
        build(internal, 640);
        const model_t *m = models[model];
        EXPECT_EQ(video_builtin, m->display);
        EXPECT_EQ(nvr_layout, m->nvr.file ? &m->nvr : nullptr);
    }
    EXPECT_EQ(video_builtin, &display_pc1512);
    model = MODEL_TABLE_SIZE; // no record: nothing left of the last machine
    model_init();
    EXPECT_EQ(video_builtin, nullptr);
    EXPECT_EQ(nvr_layout, nullptr);
    model = 0;
}

// The board builds hand their chips what differs between boards: keyboard controller firmware,
// the floppy controller's data-rate register, the UPC's mouse interrupt.
TEST_F(Boards, BuildsHandTheirChipsTheBoardFacts)
{
    // A controller command and what it leaves: the byte at port 60h (-1: none) and status bit 1.
    struct Case {
        const char *machine;
        uint8_t command;
        int answer;
        int status_bit1;
    };
    const Case cases[] = {
        {"ibmat", 0xca, 0x00, 0}, // controller mode
        {"ga686bx", 0xca, 0x01, 0},
        {"ibmat", 0xba, -1, 0},
        {"endeavor", 0xba, 0x00, 0},
        {"zappa", 0xba, 0x00, 0},
        {"ibmat", 0xaa, 0x55, 0}, // self-test
        {"spc6000a", 0xaa, 0x55, 1},
        {"t3100e", 0xaa, 0x55, 1},
        {"ecs_386_32", 0xaa, 0x55, 0}, // same board build as the SPC-6000A
        {"ibmat", 0xb4, -1, 0},        // a T3100e command
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " command " + std::to_string(c.command));
        build(c.machine, 1024);
        key_ctrl_queue_start = key_ctrl_queue_end = 0;
        outb(0x64, c.command);
        EXPECT_EQ((inb(0x64) >> 1) & 1, c.status_bit1);
        int got = -1;
        for (int t = 0; t < 20 && got < 0; t++) {
            tavo_test::fixture_run_usec(50);
            if (inb(0x64) & 0x01)
                got = inb(0x60);
        }
        EXPECT_EQ(got, c.answer);
    }

    build("t3100e", 1024);
    outb(0x64, 0xb4);
    tavo_test::fixture_run_usec(300);
    ASSERT_TRUE(inb(0x64) & 0x01);
    EXPECT_EQ(inb(0x60), t3100e_config_get());

    // Reads of the controller cost 8 ISA cycles except on the IBM AT and XT 286.
    auto cost = [](uint16_t port) {
        cpu_state.cycles = 100000;
        inb(port);
        return 100000 - cpu_state.cycles;
    };
    for (const char *m : {"ibmat", "ibmxt286", "tulip_tc7"}) {
        SCOPED_TRACE(m);
        build(m, 1024);
        ASSERT_GT(isa_cycles, 0);
        EXPECT_EQ(cost(0x64) - cost(0x21), strcmp(m, "tulip_tc7") ? 0 : 8 * isa_cycles);
    }

    // The Xi8088 mirrors port 61h at 63h; an AT board leaves 63h open.
    build("xi8088", 640);
    outb(0x61, 0x01);
    EXPECT_EQ(inb(0x63), inb(0x61));
    build("ibmat", 1024);
    EXPECT_EQ(inb(0x63), 0xff);

    // 3F7h writes select the data rate on AT boards and on the XT-bus boards wired for it.
    for (const char *m : {"ibmat", "xi8088", "pc5086", "genxt"}) {
        SCOPED_TRACE(m);
        fdc_init(); // as every hard reset does before the board build
        build(m, 640);
        fdc.rate = 2;
        outb(0x3f7, 0x01);
        EXPECT_EQ(fdc.rate, strcmp(m, "genxt") ? 1 : 2);
    }

    // The PC5086's UPC is its PS/2 mouse port; elsewhere the keyboard controller is.
    build("pc5086", 640);
    EXPECT_EQ(upc.mouse_irq, 2);
    void *mouse = mouse_ps2_init();
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(upc.mouse_instance, mouse);
    mouse_ps2_close(mouse);
    build("ibmat", 1024);
    upc.mouse_instance = nullptr;
    mouse = mouse_ps2_init();
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(keyboard_at.mouse_instance, mouse);
    EXPECT_EQ(upc.mouse_instance, nullptr);
    mouse_ps2_close(mouse);

    // XT-class interfaces: the Tandy 1000 has no keyboard clock bit; the Atari PC3's port 60h
    // reads 7Fh while port 61h bit 7 is set.
    struct XtCase {
        const char *machine;
        uint8_t port_b;
        uint8_t port_60;
    };
    const XtCase xt_cases[] = {
        {"tandy", 0x00, 0x1e},
        {"tandy1000hx", 0x00, 0x00},
        {"genxt", 0x00, 0x00},
        {"ataripc3", 0x80, 0x7f},
        {"genxt", 0x80, 0x00},
    };
    for (const XtCase &c : xt_cases) {
        SCOPED_TRACE(c.machine);
        keyboard_xt.port_a = 0; // the record outlives a board build
        keyboard_xt.awaiting_ack = 0;
        keyboard_xt_queue.clear();
        build(c.machine, 640);
        outb(0x61, c.port_b);
        keyboard_send(0x1e);
        tavo_test::fixture_run_usec(3000);
        EXPECT_EQ(inb(0x60), c.port_60);
    }
}

// The board builds hand their wiring to the chips, and the next board starts without it: the
// Xi8088 cascades its second PIC and shows its 128 KB BIOS from E0000h; the PS/1 model 2011
// shows its extension ROM at C8000h.
TEST_F(Boards, BoardWiringOfMemoryAndPicLastsOneBuild)
{
    build("xi8088", 640);
    EXPECT_EQ(pic_xt_cascade, 1);
    EXPECT_EQ(read_mapping[0xE0000 >> MEM_BLOCK_SHIFT], &bios_mapping[0]);
    EXPECT_EQ(read_mapping[0xC8000 >> MEM_BLOCK_SHIFT], nullptr);
    build("genxt", 640);
    EXPECT_EQ(pic_xt_cascade, 0);
    EXPECT_EQ(mem_bios_at_e0000, 0);
    EXPECT_EQ(read_mapping[0xE0000 >> MEM_BLOCK_SHIFT], nullptr);
    build("ibmps1es", 1024);
    EXPECT_EQ(read_mapping[0xC8000 >> MEM_BLOCK_SHIFT], &romext_mapping);
    romext[0x1234] = 0x5a;
    EXPECT_EQ(mem_readb_phys(0xC9234), 0x5a);
    build("genxt", 640);
    EXPECT_EQ(read_mapping[0xC8000 >> MEM_BLOCK_SHIFT], nullptr);
}

// "builtin" on a machine without a built-in display takes the first card, not slot -1.
TEST_F(Boards, BuiltinVideoOnAMachineWithoutOne)
{
    gfxcard = -1;
    build("europc", 640);
    const video_card_t *first = video_count() ? video_cards[0] : nullptr;
    uint8_t expect = 0x10;
    if (first && (!strcmp(first->internal_name, "mda") || !strcmp(first->internal_name, "hercules")))
        expect = 0x03;
    if (first && (!strcmp(first->internal_name, "cga") || !strcmp(first->internal_name, "plantronics")))
        expect = 0x12;
    EXPECT_EQ(europc_rtc[11], expect);
    EXPECT_EQ(europc_rtc[13], expect);
}

} // namespace
