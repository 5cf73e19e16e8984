// The AT Fixed Disk Adapter through its ports over raw images, with emulated time.
#include <cstring>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/mfm_at.h"
#include "storage/hdd_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

// Every test begins with a 615-cylinder, 4-head, 17-sector image as drive 0. The adapter learns
// its addressing layout only from command 0x91, so tests that expect sector data send it first,
// mostly through set_parameters().
class Mfm : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        for (auto &fn : ide_fn)
            fn[0] = 0;
        path = make_raw(dir / "c.img", 615 * 4 * 17);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        // The order is sectors, heads, cylinders. 17 x 4 x 615 = 41,820 sectors, the number asked
        // of make_raw, so the geometry covers the image exactly.
        hdc[0] = {17, 4, 615};
        mfm = static_cast<mfm_t *>(mfm_at_device.init(&mfm_at_device));
        ASSERT_NE(mfm, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // as the machine teardown does before closing devices
        // The pointer is null when a test has already closed the adapter itself, and a second
        // close would use a freed record.
        if (mfm)
            mfm_at_device.close(mfm);
        hdc[0] = {};
        ide_fn[0][0] = 0;
    }

    // Waits at most 200 x 100 us = 20 ms for the busy bit to drop and returns the status even on
    // time-out, so a stuck adapter shows up in the caller's comparison. Reading 0x1F7 also
    // withdraws a pending interrupt request.
    static uint8_t wait_ready()
    {
        for (int i = 0; i < 200 && (inb(0x1F7) & 0x80); i++)
            fixture_run_usec(100);
        return inb(0x1F7);
    }
    // Loads the registers without starting anything. The head must stay below 16: 0xA0 | 16 would
    // be 0xB0, which selects the other drive. Cylinder 2000 (0x7D0) is split into 0xD0 and 0x07.
    static void regs(int cyl, int head, int sector, int count)
    {
        outb(0x1F6, uint8_t(0xA0 | head));
        outb(0x1F2, uint8_t(count));
        outb(0x1F3, uint8_t(sector));
        outb(0x1F4, uint8_t(cyl));
        outb(0x1F5, uint8_t(cyl >> 8));
    }
    static void set_parameters(int spt, int heads)
    {
        // The head register carries the highest head number, not the count, so 4 heads are sent as
        // 3. The sector count register carries the sectors per track.
        regs(0, heads - 1, 1, spt);
        outb(0x1F7, 0x91);
        wait_ready();
    }
    static uint8_t command(uint8_t c)
    {
        outb(0x1F7, c);
        return wait_ready();
    }
    static std::vector<uint8_t> read_sector() { return ata_read_sector(); }
    static std::string log_of(uint8_t c)
    {
        testing::internal::CaptureStdout();
        outb(0x1F7, c);
        wait_ready();
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir;
    std::string path;
    mfm_t *mfm = nullptr;
};

// Head 0, sector 1 is the very first sector of the image and is still refused, because addresses
// are checked against the layout of command 0x91 and not against hdc.
TEST_F(Mfm, ReadsFailBeforeSetParameters)
{
    regs(0, 0, 1, 1);
    std::string log = log_of(0x20);
    EXPECT_EQ(inb(0x1F7), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x10);
    EXPECT_NE(log.find("mfm_get_sector: past end of configured heads"), std::string::npos) << log;
}

TEST_F(Mfm, SetParametersBoundsTheHeads)
{
    set_parameters(17, 4);
    EXPECT_EQ(mfm->drives[0].cfg_spt, 17);
    EXPECT_EQ(mfm->drives[0].cfg_hpc, 4);
    struct Case {
        int cyl, head, sector;
        uint8_t status, error;
    } cases[] = {
        {0, 3, 1, 0x58, 0x00}, {0, 4, 1, 0x51, 0x10}, {1, 0, 17, 0x58, 0x00},
        {1, 0, 18, 0x51, 0x10}, {1, 0, 0, 0x51, 0x10}, // sector 0 does not exist
    };
    for (const Case &c : cases) {
        regs(c.cyl, c.head, c.sector, 1);
        EXPECT_EQ(command(0x20), c.status) << c.cyl << "/" << c.head << "/" << c.sector;
        EXPECT_EQ(inb(0x1F1), c.error);
        if (c.status == 0x58) {
            // Sectors count from 1 but image blocks from 0, hence the minus one: 1/0/17 is (1 x 4
            // + 0) x 17 + 16 = block 84.
            EXPECT_EQ(read_sector(), sector_pattern((c.cyl * 4 + c.head) * 17 + c.sector - 1));
        }
    }
}

TEST_F(Mfm, SeekIsClampedToTheImage)
{
    set_parameters(17, 4);
    regs(2000, 0, 1, 1);
    EXPECT_EQ(command(0x7A), 0x50); // any of 70h-7Fh seeks
    EXPECT_EQ(mfm->drives[0].current_cylinder, 614);
    testing::internal::CaptureStdout();
    // The registers still ask for cylinder 2000 while the heads stand on 614, the last of 615, so
    // the read must fail instead of returning data from the clamped cylinder.
    command(0x20);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(inb(0x1F7), 0x51);
    EXPECT_NE(log.find("mfm_get_sector: wrong cylinder"), std::string::npos) << log;
    EXPECT_EQ(command(0x1F), 0x50); // any of 10h-1Fh recalibrates
    EXPECT_EQ(mfm->drives[0].current_cylinder, 0);
}

TEST_F(Mfm, MultiSectorReadCrossesTheTrack)
{
    set_parameters(17, 4);
    regs(3, 1, 17, 3);
    outb(0x1F7, 0x20);
    // Block 13 x 17 + 16 = 237 is the last sector of its track; blocks 238 and 239 are sectors 1
    // and 2 of head 2.
    int64_t first = (3 * 4 + 1) * 17 + 16;
    for (int s = 0; s < 3; s++) {
        ASSERT_EQ(wait_ready(), 0x58) << s;
        EXPECT_EQ(read_sector(), sector_pattern(first + s)) << s;
    }
    EXPECT_EQ(inb(0x1F7), 0x50);
    // The registers end on the last sector transferred, head 2 sector 2, and not on the one after
    // it.
    EXPECT_EQ(inb(0x1F3), 2);
    EXPECT_EQ(inb(0x1F6) & 0x0F, 2);
}

TEST_F(Mfm, WritesAndFormat)
{
    set_parameters(17, 4);
    regs(10, 2, 16, 2);
    outb(0x1F7, 0x30);
    EXPECT_EQ(inb(0x1F7), 0x18);
    for (int s = 0; s < 2; s++) {
        // Number 60000 lies beyond the image's 41,820 sectors, so make_raw gave no sector this
        // number and a match must come from the write.
        std::vector<uint8_t> p = sector_pattern(60000 + s);
        for (int i = 0; i < 256; i++)
            outw(0x1F0, uint16_t(p[i * 2] | p[i * 2 + 1] << 8));
        EXPECT_EQ(wait_ready(), s ? 0x50 : 0x58);
    }
    int64_t first = (10 * 4 + 2) * 17 + 15;
    EXPECT_EQ(file_bytes(path, first * 512, 512), sector_pattern(60000));
    EXPECT_EQ(file_bytes(path, (first + 1) * 512, 512), sector_pattern(60001));

    regs(20, 1, 1, 17);
    outb(0x1F7, 0x50);
    EXPECT_EQ(inb(0x1F7), 0x88);
    // The format command also takes one sector of data, 256 words, before it acts on the track.
    for (int i = 0; i < 256; i++)
        outw(0x1F0, 0);
    EXPECT_EQ(wait_ready(), 0x50);
    EXPECT_EQ(file_bytes(path, (20 * 4 + 1) * 17 * 512, 17 * 512), std::vector<uint8_t>(17 * 512, 0));
}

TEST_F(Mfm, FailedWriteIsReported)
{
    set_parameters(17, 4);
    mfm->drives[0].hdd_file.read_only = 1;
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x30);
    // The whole sector is accepted first; the failure is reported only once the adapter tries to
    // store it.
    for (int i = 0; i < 256; i++)
        outw(0x1F0, 0xFFFF);
    EXPECT_EQ(wait_ready(), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x04);
    EXPECT_EQ(file_bytes(path, 0, 512), sector_pattern(0));
}

TEST_F(Mfm, UnknownCommandsAndLongForms)
{
    for (uint8_t c : {0x00, 0x22, 0x33, 0xEC}) {
        EXPECT_EQ(command(c), 0x51) << int(c);
        EXPECT_EQ(inb(0x1F1), 0x04) << int(c);
    }
    EXPECT_EQ(command(0x90), 0x50);
    // After the successful command 0x90 the error register holds a result code, so 0x01 here goes
    // with a good status.
    EXPECT_EQ(inb(0x1F1), 0x01);
}

TEST_F(Mfm, DriveWithoutImage)
{
    outb(0x1F6, 0xB0);
    EXPECT_EQ(inb(0x1F7), 0x00);
    outb(0x1F7, 0x20);
    EXPECT_FALSE(mfm->callback_timer.enabled);
    EXPECT_EQ(inb(0x3F6), 0xFF); // the adapter does not answer there
}

TEST_F(Mfm, InterruptsAndSoftReset)
{
    // The command is sent by hand because set_parameters() polls 0x1F7, which would clear the
    // interrupt request before it could be checked.
    regs(0, 3, 1, 17);
    outb(0x1F7, 0x91);
    fixture_run_usec(400);
    EXPECT_TRUE(pic2.irr & 0x40);
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_FALSE(pic2.irr & 0x40);
    outb(0x3F6, 0x04);
    outb(0x3F6, 0x00);
    EXPECT_EQ(inb(0x1F7), 0x80);
    fixture_run_usec(5100);
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_EQ(inb(0x1F1), 0x01);
    EXPECT_EQ(mfm->drives[0].cfg_spt, 17); // the reset keeps the parameters
}

TEST_F(Mfm, OneSectorPerTrack)
{
    set_parameters(1, 4);
    // With one sector per track and 4 heads, 0/3/1 is block 3; the next sector carries through
    // head and cylinder to 1/0/1, block 4.
    regs(0, 3, 1, 2);
    // The image says 17 sectors per track; the configured layout of 1 is used for addresses.
    outb(0x1F7, 0x20);
    EXPECT_EQ(wait_ready(), 0x58);
    EXPECT_EQ(read_sector(), sector_pattern(3));
    EXPECT_EQ(wait_ready(), 0x58);
    EXPECT_EQ(read_sector(), sector_pattern(4));
    EXPECT_EQ(inb(0x1F4), 1);
}

TEST_F(Mfm, CloseDisablesTheTimer)
{
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x20);
    // After the close this pointer is only compared with the list entries and never followed,
    // since the record is gone.
    timer_entry_t *t = &mfm->callback_timer;
    EXPECT_TRUE(t->enabled);
    mfm_at_device.close(mfm);
    mfm = nullptr;
    for (timer_entry_t *e = timer_head; e; e = e->next)
        EXPECT_NE(e, t);
    // The registry still names the freed record's timer: forget it, as a machine build does.
    timer_head = nullptr;
    num_timers = 0;
    EXPECT_EQ(inb(0x1F7), 0xFF); // ports released
}

} // namespace
