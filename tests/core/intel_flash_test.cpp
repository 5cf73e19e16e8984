// Intel boot-block flash: identify, program, erase and status command sequences, the flash file.
#include "core/intel_flash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/paths.h"
#include "machines/model.h"

namespace fs = std::filesystem;

namespace {

// The shifted term keeps the two 64 KB halves apart: offset 0 gives 01h and offset 10000h gives
// 81h. With the product alone the pattern would repeat every 256 bytes and a swapped half would go
// unnoticed.
uint8_t image_byte(uint32_t off)
{
    return uint8_t((off * 13 + (off >> 9) + 1) & 0xff);
}

// Gives each test its own temporary ROM folder and a freshly filled BIOS image, so a flash file
// written by one test is not seen by the next. Tests set f through create and put it back to null
// when they close the chip themselves.
class IntelFlash : public ::testing::Test {
protected:
    fs::path root;
    flash_t *f = nullptr;

    static void SetUpTestSuite() { ASSERT_EQ(mem_init(), 0); }

    void SetUp() override
    {
        char tmpl[] = "/tmp/tavo_flash_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "roms");
        set_roms_paths((root / "roms").c_str());
        mem_mapping_clear();
        mem_set_mem_state(0xe0000, 0x20000, 0);
        for (uint32_t i = 0; i < ROM_BUFFER_SIZE; i++)
            rom[i] = image_byte(i);
    }
    void TearDown() override
    {
        // Closing writes the flash file, so it has to happen while the ROM path is set and the
        // folder still exists.
        if (f)
            intel_flash_close(f);
        set_roms_paths("");
        fs::remove_all(root);
    }

    // The folder the board build of a ROM set hands over.
    static const char *folder_of(int set)
    {
        switch (set) {
        case 50: return "p55va/";
        case 54: return "revenge/";
        case 60: return "p55t2p4/";
        case 98: return "vs440fx/";
        case 99: return "ga686bx/";
        default: return nullptr;
        }
    }
    void create(int set, void *(*init)(const device_t *))
    {
        // The folder must be set before init runs, which fails without one. A failed assertion
        // here leaves only this helper, not the calling test.
        intel_flash_set_folder(folder_of(set));
        f = static_cast<flash_t *>(init(nullptr));
        ASSERT_NE(f, nullptr);
    }
    // Close and init in a row act as a restart: the contents go out to the flash file and are read
    // back.
    void reopen(int set, void *(*init)(const device_t *))
    {
        intel_flash_close(f);
        f = nullptr;
        create(set, init);
    }

    // Commands go through physical memory, so the chip's mappings are tested along with its
    // command handling.
    static void cmd(uint32_t addr, uint8_t v) { mem_writeb_phys(addr, v); }
    static uint8_t rd(uint32_t addr) { return mem_readb_phys(addr); }
};

TEST_F(IntelFlash, InvertedHighPinKeepsTheBiosWindows)
{
    create(54, intel_flash_bxt_ami_init);
    EXPECT_EQ(rd(0xe0000), image_byte(0));
    EXPECT_EQ(rd(0xf0000), image_byte(0x10000));
    EXPECT_EQ(rd(0xffff0), image_byte(0x1fff0));
    EXPECT_EQ(rd(0xfffffff0), image_byte(0x1fff0));
    // The array holds the two 64 KB halves swapped, while reads through the windows undo that and
    // show the BIOS in its normal order.
    EXPECT_EQ(f->array[0], image_byte(0x10000));
    EXPECT_EQ(f->array[0x10000], image_byte(0));
    EXPECT_EQ(mem_readl_phys(0xe0100), uint32_t(image_byte(0x100)) | image_byte(0x101) << 8 |
                                           image_byte(0x102) << 16 | uint32_t(image_byte(0x103)) << 24);
}

TEST_F(IntelFlash, Identifier)
{
    struct Case {
        const char *what;
        int set;
        void *(*init)(const device_t *);
        uint8_t id;
    } cases[] = {
        {"28F001BXT AMI", 54, intel_flash_bxt_ami_init, 0x94},
        {"28F001BXT", 50, intel_flash_bxt_init, 0x94},
        {"28F001BXB", 60, intel_flash_bxb_init, 0x95},
        {"28FB200BX-T", 98, intel_flash_28fb200bxt_init, 0x74},
        {"28F002BC", 99, intel_flash_28f002bc_init, 0x7c},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        create(c.set, c.init);
        // Remembered to show that FFh leaves identifier mode and brings the array contents back.
        uint8_t before = rd(0xe0000);
        cmd(0xe0000, 0x90);
        EXPECT_EQ(rd(0xe0000), 0x89);
        EXPECT_EQ(rd(0xe0001), c.id);
        EXPECT_EQ(rd(0xfffe0001), c.id);
        // A word read joins the maker byte at offset 0 with the device byte at offset 1, for
        // example 9489h.
        EXPECT_EQ(mem_readw_phys(0xe0000), (c.id << 8) | 0x89);
        cmd(0xe0000, 0xff);
        EXPECT_EQ(rd(0xe0000), before);
        // Closed inside the loop because create overwrites f without closing the previous chip.
        intel_flash_close(f);
        f = nullptr;
    }
}

TEST_F(IntelFlash, ProgramAndStatus)
{
    create(50, intel_flash_bxt_init);  // 128 KB, top boot, not inverted
    struct Case {
        const char *what;
        uint32_t addr;
        bool programs;
    } cases[] = {
        {"main", 0xe1234, true},
        {"data 1", 0xfc010, true},
        {"data 2", 0xfd800, true},
        {"boot", 0xfe000, false},
        {"boot end", 0xfffff, false},
        {"high alias of main", 0xfffe2000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t old = rd(c.addr);
        // The complement differs from the old byte in every bit, so a write that took effect
        // cannot be missed. The new value is expected as is, even where bits go from 0 to 1.
        uint8_t v = uint8_t(~old);
        cmd(c.addr, 0x40);
        cmd(c.addr, v);
        // Boot block writes leave the array alone but still report 80h, so the status does not
        // tell the two cases apart.
        EXPECT_EQ(rd(c.addr), 0x80);  // status mode after programming
        EXPECT_EQ(rd(0xe0000), 0x80);
        // The mask turns either window into an array offset: 0xe1234 becomes 0x1234 and 0xfffe2000
        // becomes 0x2000.
        EXPECT_EQ(f->array[c.addr & 0x1ffff], c.programs ? v : old);
        cmd(c.addr, 0x50);  // clear status, then read it again
        cmd(c.addr, 0x70);
        EXPECT_EQ(rd(c.addr), 0x00);
        cmd(c.addr, 0xff);
        EXPECT_EQ(rd(c.addr), c.programs ? v : old);
    }
    // Word and dword writes are ignored.
    cmd(0xe0000, 0x40);
    mem_writew_phys(0xe0000, 0x1234);
    // Still waiting for its data byte, so the word write was not taken as one.
    EXPECT_EQ(f->command, 0x40);
}

TEST_F(IntelFlash, BlockErase)
{
    struct Case {
        const char *what;
        int set;
        void *(*init)(const device_t *);
        // Any address inside the block will do: 0xfd100 erases all of 0x1d000 to 0x1dfff.
        uint32_t addr;             // physical address of the erase command
        // A range with lo above hi, such as 1 and 0, means that nothing may change; the status is
        // then expected to be 00h instead of 80h.
        uint32_t lo, hi;           // array range that becomes FFh
    } cases[] = {
        {"top boot data 2", 50, intel_flash_bxt_init, 0xfd100, 0x1d000, 0x1dfff},
        {"top boot data 1", 50, intel_flash_bxt_init, 0xfc000, 0x1c000, 0x1cfff},
        {"top boot main", 50, intel_flash_bxt_init, 0xe8000, 0x00000, 0x1bfff},
        {"top boot boot block", 50, intel_flash_bxt_init, 0xff000, 1, 0},
        {"bottom boot data 1", 60, intel_flash_bxb_init, 0xe3100, 0x3000, 0x3fff},
        {"256 KB main 2 never erased", 98, intel_flash_28fb200bxt_init, 0xe0000, 1, 0},
        {"256 KB top boot data 1", 98, intel_flash_28fb200bxt_init, 0xe8000, 0x38000, 0x39fff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        create(c.set, c.init);
        // Copies 256 KB for the smaller chips too, so the array must be at least that large for
        // each of them.
        std::vector<uint8_t> before(f->array, f->array + 0x40000);
        cmd(c.addr, 0x20);
        cmd(c.addr, 0xd0);
        EXPECT_EQ(f->command, 0x70);
        EXPECT_EQ(f->status, c.lo <= c.hi ? 0x80 : 0x00);
        for (uint32_t o = 0; o <= f->flash_mask; o++) {
            uint8_t want = (o >= c.lo && o <= c.hi) ? 0xff : before[o];
            if (f->array[o] != want) {
                // Stops at the first wrong byte, so a bad erase does not flood the log.
                ADD_FAILURE() << std::hex << "offset " << o;
                break;
            }
        }
        intel_flash_close(f);
        f = nullptr;
    }
    // Erase setup followed by anything but D0h erases nothing.
    create(50, intel_flash_bxt_init);
    uint8_t old = f->array[0x1d000];
    cmd(0xfd000, 0x20);
    cmd(0xfd000, 0x00);
    EXPECT_EQ(f->array[0x1d000], old);
    EXPECT_EQ(f->command, 0x70);
}

TEST_F(IntelFlash, FlashFileRoundTrip)
{
    // The board's folder is created first so that the close has somewhere to put flash.bin.
    fs::create_directories(root / "roms" / "revenge");
    create(54, intel_flash_bxt_ami_init);
    cmd(0xe4000, 0x40);
    cmd(0xe4000, 0x5a);
    cmd(0xe4000, 0xff);
    // Works out to 0x14000, because this board's chip keeps its halves swapped.
    uint32_t off = (0xe4000 ^ 0x10000) & 0x1ffff;
    ASSERT_EQ(f->array[off], 0x5a);
    reopen(54, intel_flash_bxt_ami_init);  // close writes the file, init reads it
    fs::path file = root / "roms" / "revenge" / "flash.bin";
    ASSERT_TRUE(fs::exists(file));
    // That is 8 KB less than the 128 KB chip.
    EXPECT_EQ(fs::file_size(file), 0x1e000u);
    EXPECT_EQ(f->array[off], 0x5a);
    EXPECT_EQ(rd(0xe4000), 0x5a);

    // Files of another size keep the BIOS image.
    for (size_t size : {size_t(0), size_t(0x1000), size_t(0x1e001), size_t(0x20000)}) {
        SCOPED_TRACE(size);
        // Close comes before the file is replaced, since closing would write over the prepared
        // one. Its fill byte 11h differs from the image byte 21h expected at this offset, so
        // loading it would show.
        intel_flash_close(f);
        f = nullptr;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, '\x11');
        create(54, intel_flash_bxt_ami_init);
        EXPECT_EQ(f->array[off], image_byte(0x4000));
        EXPECT_EQ(rd(0xe4000), image_byte(0x4000));
    }
}

TEST_F(IntelFlash, ReadsAtTheEndOfTheChipStayInside)
{
    intel_flash_set_folder("vs440fx/");
    f = static_cast<flash_t *>(intel_flash_init(FLASH_256K, 0x7c));  // 256 KB, not inverted
    ASSERT_NE(f, nullptr);
    f->array[0x3ffff] = 0xaa;
    f->array[0] = 0xbb;
    f->array[1] = 0xcc;
    f->array[2] = 0xdd;
    // Reads past the last byte wrap to offset 0: AAh comes from 0x3ffff and BBh from 0, giving
    // BBAAh.
    EXPECT_EQ(flash_readw(0xffffffff, f), 0xbbaa);
    EXPECT_EQ(flash_readl(0xfffffffe, f), uint32_t(0xccbbaa00 | f->array[0x3fffe]));
    EXPECT_EQ(flash_readl(0xffffffff, f), 0xddccbbaau);
    EXPECT_EQ(rd(0xfffc0000), 0xbb);  // the lower 128 KB at the top
}

TEST_F(IntelFlash, BoardWithoutAFolderStopsTheMachine)
{
    intel_flash_set_folder(nullptr);
    EXPECT_EQ(intel_flash_bxt_init(nullptr), nullptr);
    EXPECT_TRUE(tavo_fatal_stopped);
    // SetUp does not clear the fatal flag in this fixture, so it is cleared here. Since f stays
    // null, TearDown skips the close.
    fatal_clear();
}

}  // namespace
