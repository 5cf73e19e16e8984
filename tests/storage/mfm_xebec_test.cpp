// The Xebec and DTC 5150X adapters through their ports: command blocks, data by the port or
// by DMA channel 3, completion bytes and sense codes, over raw images.
#include <cstring>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/mfm_xebec.h"
#include "storage/hdd_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

struct Disk {
    int cyl, heads;
};

class Xebec : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        return o;
    }
    void TearDown() override
    {
        timer_invalidate_all(); // as the machine teardown does before closing devices
        if (x)
            dev->close(x);
        for (int u = 0; u < 2; u++) {
            hdc[u] = {};
            ide_fn[u][0] = 0;
        }
    }
    // Call this before start(), so that the image name and the geometry are in place when the
    // adapter's init runs. The number of sectors is fixed at 17 per track.
    std::string disk(int unit, Disk d)
    {
        std::string path = make_raw(dir / ("d" + std::to_string(unit) + ".img"), int64_t(d.cyl) * d.heads * 17);
        snprintf(ide_fn[unit], IDE_FN_MAX, "%s", path.c_str());
        hdc[unit] = {17, uint64_t(d.heads), uint64_t(d.cyl)};
        return path;
    }
    // Overwrites dev and x. A test that starts a second adapter must first stop the timers and
    // close the old one, or nothing can close it any more.
    void start(const device_t *d)
    {
        dev = d;
        x = static_cast<xebec_t *>(d->init(d));
        ASSERT_NE(x, nullptr);
    }

    // Selects the controller and sends a command block; runs until the callback has acted.
    static void command(uint8_t op, int drive, int head, int cyl, int sector, int count)
    {
        outb(0x322, 0);
        EXPECT_EQ(inb(0x321), 0x0D);
        // The top two cylinder bits share a byte with the sector: cylinder 400 (0x190), sector 0
        // gives 0x40 and then 0x90. Sectors count from 0 here, and a count of 256 is sent as 0.
        uint8_t block[6] = {op, uint8_t(drive << 5 | head), uint8_t(((cyl >> 8) & 3) << 6 | sector), uint8_t(cyl),
                            uint8_t(count), 0};
        for (uint8_t b : block)
            outb(0x320, b);
        EXPECT_EQ(inb(0x321), 0x08);
        fixture_run_usec(2100);
    }
    // Reads the completion byte once it is offered.
    static int completion()
    {
        // Only the low four bits are compared, because bit 5 is also set when the completion
        // interrupt is enabled (0x2F instead of 0x0F). The wait ends after 50 x 2100 us.
        for (int i = 0; i < 50 && (inb(0x321) & 0x0F) != 0x0F; i++)
            fixture_run_usec(2100);
        // A time-out returns -1, which no completion byte can equal.
        if ((inb(0x321) & 0x0F) != 0x0F)
            return -1;
        return inb(0x320);
    }
    // Reads without looking at the status, so n must be the exact size on offer. The time run
    // afterwards lets the adapter prepare the next block or the completion byte.
    static std::vector<uint8_t> read_block(int n)
    {
        std::vector<uint8_t> v;
        for (int i = 0; i < n; i++)
            v.push_back(inb(0x320));
        fixture_run_usec(2100);
        return v;
    }
    // Fetching the sense also clears it, so a second call reports 0. The completion byte is
    // consumed here, which leaves the adapter ready for another command.
    static std::vector<uint8_t> sense(int drive = 0)
    {
        command(0x03, drive, 0, 0, 0, 0);
        EXPECT_EQ(inb(0x321), 0x0B);
        std::vector<uint8_t> s = read_block(4);
        EXPECT_EQ(completion(), 0);
        return s;
    }
    static void init_drive(int drive, int cyl, int heads)
    {
        command(0x0C, drive, 0, 0, 0, 0);
        EXPECT_EQ(inb(0x321), 0x09);
        // The cylinder count goes high byte first: 306 (0x132) is sent as 0x01, 0x32. All eight
        // bytes must be sent, though only three are set here.
        uint8_t p[8] = {uint8_t(cyl >> 8), uint8_t(cyl), uint8_t(heads), 0, 0, 0, 0, 0};
        for (uint8_t b : p)
            outb(0x320, b);
        fixture_run_usec(2100);
        EXPECT_EQ(completion(), 0);
    }

    ScratchDir dir;
    const device_t *dev = nullptr;
    xebec_t *x = nullptr;
};

TEST_F(Xebec, DriveTypeSwitches)
{
    disk(0, {615, 4});
    disk(1, {612, 4});
    start(&mfm_xebec_device);
    EXPECT_EQ(inb(0x322), 0x09);
    timer_invalidate_all();
    dev->close(x);
    start(&dtc_5150x_device);
    EXPECT_EQ(inb(0x322), 0xFF);
    EXPECT_EQ(inb(0x323), 0xFF);
}

// The same kind of first read fails on one adapter until init_drive() has been run and works at
// once on the other. Block (2 x 4 + 1) x 17 + 3 = 156 is the one expected there.
TEST_F(Xebec, ReadsNeedDriveCharacteristicsOnTheXebecOnly)
{
    disk(0, {306, 4});
    start(&mfm_xebec_device);
    testing::internal::CaptureStdout();
    command(0x08, 0, 0, 0, 0, 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(completion(), 0x02);
    EXPECT_NE(log.find("mfm_get_sector: wrong cylinder"), std::string::npos) << log;
    EXPECT_EQ(sense()[0], 0x21);
    timer_invalidate_all();
    dev->close(x);

    start(&dtc_5150x_device);
    command(0x08, 0, 1, 2, 3, 1);
    EXPECT_EQ(inb(0x321), 0x0B);
    EXPECT_EQ(read_block(512), sector_pattern((2 * 4 + 1) * 17 + 3));
    EXPECT_EQ(completion(), 0);
}

TEST_F(Xebec, ReadsCrossTracksAndCountZeroIs256)
{
    disk(0, {306, 4});
    start(&mfm_xebec_device);
    init_drive(0, 306, 4);
    // Head 3, sector 16 is the last sector of cylinder 10, block 747, so the second sector comes
    // from cylinder 11, head 0, block 748.
    command(0x08, 0, 3, 10, 16, 2);
    EXPECT_EQ(read_block(512), sector_pattern((10 * 4 + 3) * 17 + 16));
    EXPECT_EQ(read_block(512), sector_pattern((11 * 4 + 0) * 17 + 0));
    EXPECT_EQ(completion(), 0);

    command(0x08, 0, 0, 20, 0, 0);
    // 256 sectors from block 1360 up to 1615 span more than 15 tracks, so the transfer crosses
    // heads and cylinders many times.
    for (int s = 0; s < 256; s++)
        ASSERT_EQ(read_block(512), sector_pattern(20 * 4 * 17 + s)) << s;
    EXPECT_EQ(completion(), 0);
}

TEST_F(Xebec, SenseAfterFailedSeek)
{
    disk(0, {306, 4});
    disk(1, {306, 4});
    start(&mfm_xebec_device);
    init_drive(1, 306, 4);
    command(0x0B, 1, 0, 400, 0, 0);
    EXPECT_EQ(completion(), 0x02);
    // Cylinder 400 is outside the 306 set up. The second sense byte, 0x20, is the drive number in
    // bit 5, as in the command block.
    EXPECT_EQ(sense(1), (std::vector<uint8_t>{0x15, 0x20, 0, 0}));
    EXPECT_EQ(sense(1)[0], 0x00);
    ide_fn[1][0] = 0;
}

TEST_F(Xebec, MissingDriveIsNotReady)
{
    disk(0, {306, 4});
    start(&mfm_xebec_device);
    for (uint8_t op : {0x00, 0x01, 0x0B}) {
        command(op, 1, 0, 0, 0, 0);
        EXPECT_EQ(completion(), 0x02) << int(op);
        EXPECT_EQ(sense(1)[0], 0x04) << int(op);
    }
    command(0x00, 0, 0, 0, 0, 0);
    EXPECT_EQ(completion(), 0x00);
}

TEST_F(Xebec, CompletionInterrupt)
{
    disk(0, {306, 4});
    start(&mfm_xebec_device);
    outb(0x323, 0x00);
    command(0x00, 0, 0, 0, 0, 0);
    EXPECT_EQ(inb(0x321), 0x0F);
    EXPECT_FALSE(pic.irr & 0x20);
    EXPECT_EQ(inb(0x320), 0x00);
    // Taking the completion byte ends the command, and the status falls back to 0.
    EXPECT_EQ(inb(0x321), 0x00);
    outb(0x323, 0x02);
    command(0x00, 0, 0, 0, 0, 0);
    EXPECT_EQ(inb(0x321), 0x2F);
    EXPECT_TRUE(pic.irr & 0x20);
    EXPECT_EQ(inb(0x320), 0x00);
    EXPECT_EQ(inb(0x321), 0x00);
}

TEST_F(Xebec, FormatAndWrite)
{
    std::string path = disk(0, {306, 4});
    start(&mfm_xebec_device);
    init_drive(0, 306, 4);
    command(0x08, 0, 1, 0, 7, 1); // leaves the sector register at 8
    read_block(512);
    completion();
    // The block names sector 9 and the register was left at 8, yet the whole track must be cleared
    // from its first sector, 22 x 17 = block 374, and block 391 after it must stay as it was.
    command(0x06, 0, 2, 5, 9, 0);
    EXPECT_EQ(completion(), 0);
    int64_t track = (5 * 4 + 2) * 17;
    EXPECT_EQ(file_bytes(path, track * 512, 17 * 512), std::vector<uint8_t>(17 * 512, 0));
    EXPECT_EQ(file_bytes(path, (track + 17) * 512, 512), sector_pattern(track + 17));

    // The two sectors are blocks 543 and 544, on either side of the step from cylinder 7 to
    // cylinder 8.
    command(0x0A, 0, 3, 7, 16, 2);
    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(inb(0x321), 0x09);
        for (uint8_t b : sector_pattern(777 + s))
            outb(0x320, b);
        fixture_run_usec(2100);
    }
    EXPECT_EQ(completion(), 0);
    EXPECT_EQ(file_bytes(path, ((7 * 4 + 3) * 17 + 16) * 512, 512), sector_pattern(777));
    EXPECT_EQ(file_bytes(path, (8 * 4 * 17) * 512, 512), sector_pattern(778));
}

TEST_F(Xebec, FailedWriteIsReported)
{
    std::string path = disk(0, {306, 4});
    start(&mfm_xebec_device);
    init_drive(0, 306, 4);
    // The flag is set on the open image, so the adapter accepts all 512 bytes and fails only when
    // it stores them.
    x->drives[0].hdd_file.read_only = 1;
    command(0x0A, 0, 0, 0, 0, 1);
    for (int i = 0; i < 512; i++)
        outb(0x320, 0xAA);
    fixture_run_usec(2100);
    EXPECT_EQ(completion(), 0x02);
    EXPECT_EQ(sense()[0], 0x03);
    EXPECT_EQ(file_bytes(path, 0, 512), sector_pattern(0));
}

TEST_F(Xebec, DmaRead)
{
    disk(0, {306, 4});
    dma_init();
    dma_reset();
    start(&dtc_5150x_device);
    constexpr uint32_t buf = 0x23000;
    outb(0x0B, 0x47); // channel 3: single, write to memory
    // Resets the byte pointer of the DMA controller, so that the low byte is the first one taken
    // by the address and count ports below.
    outb(0x0C, 0);
    outb(0x06, uint8_t(buf));
    outb(0x06, uint8_t(buf >> 8));
    outb(0x82, uint8_t(buf >> 16));
    // The controller counts one less than the transfer length: 0x3FF is 1,023 for 1,024 bytes.
    outb(0x07, 0xFF);
    outb(0x07, 0x03); // 1,024 bytes
    outb(0x0A, 0x03);
    outb(0x323, 0x03);
    command(0x08, 0, 0, 1, 0, 2);
    EXPECT_EQ(completion(), 0);
    EXPECT_EQ(std::vector<uint8_t>(ram + buf, ram + buf + 512), sector_pattern(4 * 17));
    EXPECT_EQ(std::vector<uint8_t>(ram + buf + 512, ram + buf + 1024), sector_pattern(4 * 17 + 1));
}

TEST_F(Xebec, DriveParametersAndOutOfProtocolAccesses)
{
    disk(0, {615, 4});
    start(&mfm_xebec_device);
    command(0xFB, 0, 0, 0, 0, 0);
    // The reply packs the geometry: 615 is 0x267, so 0x67 comes first, then 0x91 holds the upper
    // cylinder bits (2 << 6) with 17 sectors, then 3 as the highest of 4 heads.
    EXPECT_EQ(read_block(4), (std::vector<uint8_t>{0x67, 0x91, 0x03, 0x00}));
    EXPECT_EQ(completion(), 0);
    // Stray data-port traffic and an unknown opcode leave the adapter working.
    for (int i = 0; i < 1000; i++) {
        inb(0x320);
        outb(0x320, 0);
    }
    command(0x77, 0, 0, 0, 0, 0);
    EXPECT_EQ(completion(), 0x02);
    command(0x00, 0, 0, 0, 0, 0);
    EXPECT_EQ(completion(), 0x00);
}

TEST_F(Xebec, CloseDisablesTheTimer)
{
    disk(0, {306, 4});
    start(&mfm_xebec_device);
    outb(0x322, 0);
    // Six bytes complete a command block, which starts the timer. No time is run, so the timer is
    // still pending at the close.
    for (int i = 0; i < 6; i++)
        outb(0x320, 0);
    EXPECT_TRUE(x->callback_timer.enabled);
    timer_entry_t *t = &x->callback_timer;
    dev->close(x);
    x = nullptr;
    for (timer_entry_t *e = timer_head; e; e = e->next)
        EXPECT_NE(e, t);
    // The registry still names the freed record's timer: forget it, as a machine build does.
    timer_head = nullptr;
    num_timers = 0;
    EXPECT_EQ(inb(0x321), 0xFF);
}

} // namespace
