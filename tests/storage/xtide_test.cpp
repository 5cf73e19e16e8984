// The XTIDE adapters: the 8-bit window at 300h onto the primary IDE channel and its data latch.
#include <cstring>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/io.h"
#include "core/pic.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/xtide.h"
#include "storage/hdd_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

class Xtide : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        registration_lists_clear();
        hdd_controller_init_builtin();
        strcpy(hdd_controller_name, "xtide");
        cdrom_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        // The image has 4 * 2 * 17 = 136 sectors, the same product as the geometry set in hdc[0]
        // below.
        path = make_raw(dir / "c.img", 4 * 2 * 17);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        hdc[0] = {17, 2, 4};
        hdd_controller_init(hdd_controller_name);
        resetide();
    }
    void TearDown() override
    {
        device_close_all();
        strcpy(hdd_controller_name, "none");
        cdrom_channel = 2;
        hdc[0] = {};
    }
    // Polls busy, bit 7, for at most 100 * 100 us and returns the last status even when still
    // busy. It reads 30Eh rather than 307h, which would take back a pending interrupt.
    static uint8_t wait_ready()
    {
        for (int i = 0; i < 100 && (inb(0x30E) & 0x80); i++)
            fixture_run_usec(100);
        return inb(0x30E);
    }
    // E0h selects LBA mode and the master; the address has to fit in 28 bits. 0x123456 puts 56h in
    // 303h, 34h in 304h and 12h in 305h. The command goes to 307h afterwards.
    static void lba(uint32_t addr, int count)
    {
        outb(0x306, uint8_t(0xE0 | (addr >> 24)));
        outb(0x302, uint8_t(count));
        outb(0x303, uint8_t(addr));
        outb(0x304, uint8_t(addr >> 8));
        outb(0x305, uint8_t(addr >> 16));
    }

    ScratchDir dir;
    std::string path;
};

TEST_F(Xtide, WindowReadsWordsAsBytesLowFirst)
{
    ASSERT_EQ(ide_drives[0].type, IDE_HDD);
    lba(9, 1);
    outb(0x307, 0x20);
    EXPECT_EQ(wait_ready(), 0x58);
    std::vector<uint8_t> got;
    for (int i = 0; i < 256; i++) {
        // The read of 300h fetches a word and latches its high byte for 308h, so the order
        // matters.
        got.push_back(inb(0x300));
        got.push_back(inb(0x308));
    }
    EXPECT_EQ(got, sector_pattern(9));
    EXPECT_EQ(inb(0x308), got[511]); // the latch keeps its value
    EXPECT_EQ(inb(0x30E), 0x50);
}

TEST_F(Xtide, WritesTakeTheLatchedHighByte)
{
    lba(3, 1);
    outb(0x307, 0x30);
    // The high byte goes first, because the write to 300h sends the whole word. The two words are
    // 0x1234 and 0x1256.
    outb(0x308, 0x12);
    outb(0x300, 0x34);
    outb(0x300, 0x56); // same high byte
    // Starts at 2, as the sector's 256 words include the two already sent.
    for (int i = 2; i < 256; i++) {
        outb(0x308, 0);
        outb(0x300, 0);
    }
    EXPECT_EQ(wait_ready(), 0x50);
    std::vector<uint8_t> want(512, 0);
    want[0] = 0x34;
    want[1] = 0x12;
    want[2] = 0x56;
    want[3] = 0x12;
    EXPECT_EQ(file_bytes(path, 3 * 512, 512), want);
}

TEST_F(Xtide, StandardPortsAreUnclaimed)
{
    for (uint16_t p : {0x1F0, 0x1F7, 0x170, 0x177, 0x3F6, 0x376})
        EXPECT_EQ(inb(p), 0xFF) << std::hex << p;
    EXPECT_EQ(inb(0x309), 0xFF);
    EXPECT_EQ(inb(0x30F), 0xFF);
}

TEST_F(Xtide, AlternateStatusKeepsTheInterrupt)
{
    outb(0x307, 0x10);
    wait_ready();
    // IRQ 14 is input 6 of the second controller, hence 40h. Reading 307h acknowledges it, reading
    // 30Eh does not.
    EXPECT_TRUE(pic2.irr & 0x40);
    EXPECT_EQ(inb(0x30E), 0x50);
    EXPECT_TRUE(pic2.irr & 0x40);
    EXPECT_EQ(inb(0x307), 0x50);
    EXPECT_FALSE(pic2.irr & 0x40);
}

TEST_F(Xtide, UnavailableWithoutItsRom)
{
    EXPECT_EQ(device_available(&xtide_device), 0);
    EXPECT_EQ(device_available(&xtide_at_device), 0);
    EXPECT_EQ(device_available(&xtide_ps1_device), 0);
}

} // namespace
