// The WD1007V-SE1 ESDI controller through its task file over raw images, with emulated time.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/esdi_at.h"
#include "storage/fdc.h"
#include "storage/hdd.h"
#include "storage/hdd_support.h"
#include "storage/ide.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

// These give 40 * 4 * 17 = 2720 sectors. chs() computes with these constants, so it is valid only
// in tests that call start() with its default geometry.
constexpr int CYLS = 40, HEADS = 4, SPT = 17;

class Wd1007 : public MachineTest {
protected:
    // The controller is not created here, because each test picks its geometry first and the BIOS
    // tests must put their ROM in place before start(). Clearing the image names keeps a unit from
    // inheriting a disk from an earlier test.
    void SetUp() override
    {
        MachineTest::SetUp();
        for (auto &fn : ide_fn)
            fn[0] = 0;
        set_roms_paths("");
    }
    // Timers are dropped before the controller is closed, so no pending callback is left to run on
    // a closed device. The null check covers tests that never call start().
    void TearDown() override
    {
        timer_invalidate_all();
        if (esdi)
            wd1007vse1_close(esdi);
        for (auto &h : hdc)
            h = {};
        for (auto &fn : ide_fn)
            fn[0] = 0;
        set_roms_paths("");
    }

    // Unit 0 gets a patterned image of the given geometry; then the controller starts.
    void start(int cyls = CYLS, int heads = HEADS, int spt = SPT)
    {
        // The cast makes the whole product 64 bits wide. The default geometry gives 2720 sectors
        // of 512 bytes.
        path = make_raw(dir / "c.img", int64_t(cyls) * heads * spt);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        // The fields go in as sectors, heads, cylinders, the reverse of the parameter order. Name
        // and geometry must both be set before the init call below.
        hdc[0] = {uint64_t(spt), uint64_t(heads), uint64_t(cyls)};
        esdi = static_cast<esdi_at_t *>(wd1007vse1_init(nullptr));
        // A failed ASSERT leaves only this helper, not the test that called it, so the test body
        // would go on with a null esdi.
        ASSERT_NE(esdi, nullptr);
    }

    // Bit 6 of the second interrupt controller's request register is IRQ 14 (8 + 6). Looking at it
    // acknowledges nothing, so a test can check it repeatedly.
    static bool irq14() { return pic2.irr & 0x40; }
    // Polls the busy bit for at most 200 * 100 usec, or 20 ms of emulated time, then returns the
    // status whatever it is, so a hang shows up as a mismatch with bit 7 set. Reading 1F7h also
    // withdraws the interrupt, so tests that check irq14() advance the time themselves.
    static uint8_t wait_ready()
    {
        for (int i = 0; i < 200 && (inb(0x1F7) & 0x80); i++)
            fixture_run_usec(100);
        return inb(0x1F7);
    }
    // The unit goes to bit 4 and the head to the low four bits, so head must stay within 0 to 15
    // or it would change the unit. Head 3 on unit 0 gives A3h, and cylinder 123h is split into 23h
    // and 01h.
    static void regs(int cyl, int head, int sector, int count, int unit = 0)
    {
        outb(0x1F6, uint8_t(0xA0 | (unit << 4) | head));
        outb(0x1F2, uint8_t(count));
        outb(0x1F3, uint8_t(sector));
        outb(0x1F4, uint8_t(cyl));
        outb(0x1F5, uint8_t(cyl >> 8));
    }
    // Suits tests that care only about the outcome; those that check the busy phase or the
    // interrupt write 1F7h directly.
    static uint8_t command(uint8_t c)
    {
        outb(0x1F7, c);
        return wait_ready();
    }
    // Sends 256 words, low byte first, and needs at least 512 bytes in data. The last word
    // completes the sector and sets the controller going.
    static void write_sector(const std::vector<uint8_t> &data)
    {
        for (int i = 0; i < 256; i++)
            outw(0x1F0, uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    }
    // Turns a one-based sector address into a zero-based image sector: (2, 1, 16) gives (2 * 4 +
    // 1) * 17 + 15 = 168.
    static int64_t chs(int c, int h, int s) { return (int64_t(c) * HEADS + h) * SPT + s - 1; }

    ScratchDir dir;
    std::string path;
    // Stays null until start() succeeds; the fixture owns it and TearDown closes it.
    esdi_at_t *esdi = nullptr;
};

TEST_F(Wd1007, TaskFileRegistersReadBack)
{
    start();
    EXPECT_EQ(inb(0x1F7), 0x50);
    // The error register holds 01h after power-up, the same value that command 90h and a soft
    // reset leave.
    EXPECT_EQ(inb(0x1F1), 0x01);
    regs(0x123, 3, 9, 0x42);
    outb(0x1F1, 0x77);
    EXPECT_EQ(inb(0x1F2), 0x42);
    EXPECT_EQ(inb(0x1F3), 9);
    EXPECT_EQ(inb(0x1F4), 0x23);
    EXPECT_EQ(inb(0x1F5), 0x01);
    EXPECT_EQ(inb(0x1F6), 0xA3);
    EXPECT_EQ(esdi->cylprecomp, 0x77);
    EXPECT_EQ(inb(0x1F1), 0x01); // 1F1h reads the error register, not the precompensation
    // Unit 1 has no image: selecting it shows status 0.
    outb(0x1F6, 0xB2);
    EXPECT_EQ(inb(0x1F7), 0x00);
    EXPECT_EQ(inb(0x1F6), 0xB2);
    // Going back to unit 0 brings its status back, so selecting the empty unit has not disturbed
    // it.
    outb(0x1F6, 0xA0);
    EXPECT_EQ(inb(0x1F7), 0x50);
}

TEST_F(Wd1007, ReadSectorsAcrossATrack)
{
    start();
    // Cleared so that the activity bit checked at the end can only come from this read.
    readflash = 0;
    // Three sectors from head 1, sector 16 cover sectors 16 and 17 and then sector 1 of head 2,
    // which are image sectors 168, 169 and 170.
    regs(2, 1, 16, 3);
    outb(0x1F7, 0x20);
    EXPECT_EQ(inb(0x1F7), 0x80);
    // The two steps bracket the first sector's delay: still busy after 1990 usec, ready by 2010.
    fixture_run_usec(1990);
    EXPECT_EQ(inb(0x1F7) & 0x80, 0x80);
    fixture_run_usec(20);
    EXPECT_EQ(inb(0x1F7), 0x58);
    const int64_t first = chs(2, 1, 16);
    for (int s = 0; s < 3; s++) {
        // Taking a sector makes the controller busy again while it fetches the next, so each round
        // has to wait before reading data.
        ASSERT_EQ(wait_ready(), 0x58) << s;
        EXPECT_EQ(ata_read_sector(), sector_pattern(first + s)) << s;
    }
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_EQ(inb(0x1F2), 0);
    EXPECT_EQ(inb(0x1F3), 1); // the registers stay on the last sector read
    EXPECT_EQ(inb(0x1F6) & 0x0F, 2);
    EXPECT_EQ(readflash & 0x10, 0x10);
}

// A byte read returns the low half of the next word and discards the high half. 256 byte reads
// therefore use up the sector, and the final status without the data request bit confirms it.
TEST_F(Wd1007, ByteReadsOfTheDataPortTakeWholeWords)
{
    start();
    regs(0, 0, 5, 1);
    ASSERT_EQ(command(0x21), 0x58);
    std::vector<uint8_t> expect = sector_pattern(4);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(inb(0x1F0), expect[2 * i]) << i;
    EXPECT_EQ(inb(0x1F7), 0x50);
}

TEST_F(Wd1007, InterruptAtEachStepWithdrawnByTheStatusRead)
{
    start();
    regs(0, 0, 1, 2);
    outb(0x1F7, 0x20);
    EXPECT_FALSE(irq14());
    fixture_run_usec(2010);
    EXPECT_TRUE(irq14());
    // This read both checks the status and acknowledges the interrupt, which is why the request is
    // gone on the next line.
    EXPECT_EQ(inb(0x1F7), 0x58);
    EXPECT_FALSE(irq14());
    ata_read_sector();
    EXPECT_EQ(inb(0x1F7), 0x80);
    fixture_run_usec(70);
    EXPECT_TRUE(irq14());
    // Read for its side effect: it acknowledges the second sector's interrupt before the data is
    // taken.
    inb(0x1F7);
    ata_read_sector();
    // An acknowledged interrupt is not raised again by a device-control write.
    outb(0x3F6, 0x00);
    EXPECT_FALSE(irq14());
}

TEST_F(Wd1007, InterruptHeldByNienComesWhenEnabled)
{
    start();
    outb(0x3F6, 0x02);
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x10);
    // Time is advanced directly instead of through wait_ready(), since a status read would
    // withdraw the interrupt that has to be still pending when bit 1 is cleared.
    fixture_run_usec(2010);
    EXPECT_FALSE(irq14());
    outb(0x3F6, 0x00);
    EXPECT_TRUE(irq14());
}

TEST_F(Wd1007, WriteSectorsFillTheBufferThenStep)
{
    start();
    // Cylinder 1, head 3, sector 17 is the last sector of its cylinder, image sector 135, so the
    // second sector written must land on 136, at cylinder 2, head 0.
    regs(1, 3, 17, 2);
    outb(0x1F7, 0x30);
    // Data is requested at once, without the 2 ms delay of a read, because the host has to fill
    // the buffer first.
    EXPECT_EQ(inb(0x1F7), 0x18);
    std::vector<uint8_t> a(512), b(512);
    for (int i = 0; i < 512; i++) {
        a[i] = uint8_t(i ^ 0x5A);
        b[i] = uint8_t(255 - i);
    }
    for (int i = 0; i < 255; i++)
        outw(0x1F0, uint16_t(a[2 * i] | (a[2 * i + 1] << 8)));
    EXPECT_EQ(inb(0x1F7), 0x18); // 255 words: still waiting for data
    outw(0x1F0, uint16_t(a[510] | (a[511] << 8)));
    EXPECT_EQ(inb(0x1F7), 0x80);
    fixture_run_usec(70);
    EXPECT_EQ(inb(0x1F7), 0x58);
    write_sector(b);
    EXPECT_EQ(wait_ready(), 0x50);
    EXPECT_EQ(inb(0x1F2), 0);
    EXPECT_EQ(file_bytes(path, chs(1, 3, 17) * 512, 512), a);
    EXPECT_EQ(file_bytes(path, chs(2, 0, 1) * 512, 512), b); // next sector after the last head
    // The sector after the two written ones must keep its pattern, which shows that the transfer
    // stopped when the count reached 0.
    EXPECT_EQ(file_bytes(path, chs(2, 0, 2) * 512, 512), sector_pattern(chs(2, 0, 2)));
}

// Each byte written counts as a whole word with the byte in both halves, so 256 writes fill the
// sector and the image gets 0, 0, 1, 1, 2, 2 and so on.
TEST_F(Wd1007, ByteWritesFillBothHalvesOfAWord)
{
    start();
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x30);
    for (int i = 0; i < 256; i++)
        outb(0x1F0, uint8_t(i));
    EXPECT_EQ(wait_ready(), 0x50);
    std::vector<uint8_t> expect;
    for (int i = 0; i < 256; i++) {
        expect.push_back(uint8_t(i));
        expect.push_back(uint8_t(i));
    }
    EXPECT_EQ(file_bytes(path, 0, 512), expect);
}

TEST_F(Wd1007, IdentifyBlock)
{
    start(615, 6, 34);
    ASSERT_EQ(command(0xEC), 0x58);
    std::vector<uint8_t> id = ata_read_sector();
    auto word = [&](int n) { return id[2 * n] | (id[2 * n + 1] << 8); };
    EXPECT_EQ(word(0), 0x0044);
    EXPECT_EQ(word(1), 615);
    EXPECT_EQ(word(3), 6);
    EXPECT_EQ(word(4), 600);
    EXPECT_EQ(word(5), 600 * 34);
    EXPECT_EQ(word(6), 34);
    EXPECT_EQ(word(20), 2);
    EXPECT_EQ(word(21), 1);
    // The name is compared byte by byte from offset 54, so its characters are stored in plain
    // order, not swapped within each word.
    EXPECT_EQ(std::string(id.begin() + 54, id.begin() + 65), "WD1007V-SE1");
    // Every byte outside the fields checked above must be zero. High bytes of small values are
    // included: word 3 is 6, so byte 6 may be set but byte 7 may not.
    for (int i = 0; i < 512; i++) {
        bool set = i == 0 || i == 2 || i == 3 || i == 6 || (i >= 8 && i < 14) || i == 40 || i == 42 ||
                   (i >= 54 && i < 65);
        if (!set)
            EXPECT_EQ(id[i], 0) << i;
    }
    EXPECT_EQ(inb(0x1F7), 0x50);
}

TEST_F(Wd1007, AddressErrors)
{
    start();
    struct Case {
        const char *what;
        int cyl, head, sector;
        uint8_t status, error;
    } cases[] = {
        {"last sector of the image", CYLS - 1, HEADS - 1, SPT, 0x58, 0x00},
        {"head equal to the head count", 0, HEADS, 1, 0x51, 0x10},
        {"sector above the sectors per track", 0, 0, SPT + 1, 0x51, 0x10},
        {"sector 0", 1, 0, 0, 0x51, 0x10},
        {"cylinder past the image", CYLS, 0, 1, 0x51, 0x10},
    };
    for (const Case &c : cases) {
        regs(c.cyl, c.head, c.sector, 1);
        EXPECT_EQ(command(0x20), c.status) << c.what;
        EXPECT_EQ(inb(0x1F1), c.error) << c.what;
        // The successful case must also empty the buffer, so that the next command does not start
        // with a data transfer still open.
        if (c.status == 0x58)
            EXPECT_EQ(ata_read_sector(), sector_pattern(chs(c.cyl, c.head, c.sector))) << c.what;
    }
}

TEST_F(Wd1007, ReadOnlyImageRefusesWritesAndFormats)
{
    start();
    esdi->drives[0].hdd.read_only = 1;
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x30);
    // The refusal comes after the data phase: the controller takes the whole sector and reports
    // the error when it tries to store it.
    write_sector(std::vector<uint8_t>(512, 0xAA));
    EXPECT_EQ(wait_ready(), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x10);
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x50);
    write_sector(std::vector<uint8_t>(512, 0));
    EXPECT_EQ(wait_ready(), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x10);
    EXPECT_EQ(file_bytes(path, 0, 512), sector_pattern(0));
}

TEST_F(Wd1007, CommandsThatAbort)
{
    start();
    struct Case {
        uint8_t cmd;
        bool logged;
    } cases[] = {{0x00, false}, {0xE8, false}, {0x22, true}, {0x33, true}, {0xC4, true}, {0xC5, true}, {0xFF, true}};
    // Output is captured afresh for each command, so a message that is found was printed while
    // that command ran. 00h and E8h abort without a message.
    for (const Case &c : cases) {
        pclog_limited_flush();
        testing::internal::CaptureStdout();
        regs(0, 0, 1, 1);
        uint8_t st = command(c.cmd);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, 0x51) << std::hex << int(c.cmd);
        EXPECT_EQ(inb(0x1F1), 0x04) << std::hex << int(c.cmd);
        EXPECT_EQ(log.find("Bad esdi command") != std::string::npos, c.logged) << log;
    }
}

TEST_F(Wd1007, UnitWithoutImageAbortsEveryCommand)
{
    start();
    for (uint8_t c : {0x10, 0x20, 0x40, 0x70, 0x90, 0x91, 0xEC, 0xE0}) {
        regs(0, 0, 1, 1, 1);
        EXPECT_EQ(command(c), 0x51) << std::hex << int(c);
        EXPECT_EQ(inb(0x1F1), 0x04) << std::hex << int(c);
    }
    regs(0, 0, 1, 1, 1);
    // A write is given its sector of data before the status is checked, so the test holds whether
    // the abort comes before or after the data.
    outb(0x1F7, 0x30);
    write_sector(std::vector<uint8_t>(512, 1));
    EXPECT_EQ(wait_ready(), 0x51);
}

TEST_F(Wd1007, SetParametersTranslatesWithASpareSectorPerTrack)
{
    start(20, 15, 17);
    // Command 91h takes the highest head number from the head register and the sectors per track
    // from the count, so 15 and 63 become 16 heads of 63 sectors.
    regs(0, 15, 1, 63);
    EXPECT_EQ(command(0x91), 0x50);
    EXPECT_EQ(esdi->drives[0].cfg_spt, 63);
    EXPECT_EQ(esdi->drives[0].cfg_hpc, 16);
    // Each 17-sector image track holds 16 logical sectors, so logical sector n lies at (n / 16) *
    // 17 + n % 16. Sector 33 has n = 32 and gives 34; head 1, sector 1 has n = 63 and gives 3 * 17
    // + 15 = 66.
    struct Case {
        int cyl, head, sector;
        int64_t image;
    } cases[] = {
        {0, 0, 1, 0},
        {0, 0, 16, 15},
        {0, 0, 17, 17}, // image sector 16 is the spare of track 0
        {0, 0, 33, 34},
        {0, 1, 1, (63 / 16) * 17 + 63 % 16},
    };
    for (const Case &c : cases) {
        regs(c.cyl, c.head, c.sector, 1);
        ASSERT_EQ(command(0x20), 0x58) << c.sector;
        EXPECT_EQ(ata_read_sector(), sector_pattern(c.image)) << c.head << "/" << c.sector;
    }
}

// With a matching geometry no sector is set aside: head 1, sector 1 is image sector 17, where the
// spare-sector mapping would give 18.
TEST_F(Wd1007, SetParametersWithTheImageGeometryIsLinear)
{
    start();
    regs(0, HEADS - 1, 1, SPT);
    ASSERT_EQ(command(0x91), 0x50);
    regs(0, 1, 1, 1);
    ASSERT_EQ(command(0x20), 0x58);
    EXPECT_EQ(ata_read_sector(), sector_pattern(SPT));
}

// A count of 0 is rejected before anything is stored, so the earlier 17 sectors and 4 heads stay
// in force.
TEST_F(Wd1007, SetParametersWithNoSectorsIsRefused)
{
    start();
    regs(0, 7, 1, 0);
    EXPECT_EQ(command(0x91), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x04);
    EXPECT_EQ(esdi->drives[0].cfg_spt, SPT);
    EXPECT_EQ(esdi->drives[0].cfg_hpc, HEADS);
}

// Setting one sector per track aside leaves none to hold data when the image has one-sector
// tracks. The parameters are still accepted; the error appears on the first access.
TEST_F(Wd1007, TranslationNeedsTracksOfTwoSectors)
{
    start(100, 2, 1);
    regs(0, 1, 1, 4);
    ASSERT_EQ(command(0x91), 0x50);
    regs(0, 0, 2, 1);
    EXPECT_EQ(command(0x20), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x10);
}

TEST_F(Wd1007, VerifyWalksTheSectorsAndInterruptsOnce)
{
    start();
    // The three sectors are 16 and 17 of head 0 and 1 of head 1. Unlike a read, verify leaves the
    // registers one sector past the last, at head 1, sector 2.
    regs(0, 0, 16, 3);
    outb(0x1F7, 0x40);
    fixture_run_usec(2010);
    EXPECT_EQ(inb(0x1F7), 0x80);
    EXPECT_FALSE(irq14());
    fixture_run_usec(130);
    EXPECT_TRUE(irq14());
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_EQ(inb(0x1F2), 0);
    EXPECT_EQ(inb(0x1F3), 2);
    EXPECT_EQ(inb(0x1F6) & 0x0F, 1);
}

TEST_F(Wd1007, FormatZeroesTheTrack)
{
    start();
    regs(1, 2, 1, SPT);
    outb(0x1F7, 0x50);
    EXPECT_EQ(inb(0x1F7), 0x08);
    // Format takes one sector of data from the host, but these 80h bytes do not reach the image:
    // the track is filled with zeros and the next one is left alone.
    write_sector(std::vector<uint8_t>(512, 0x80));
    EXPECT_EQ(wait_ready(), 0x50);
    EXPECT_EQ(file_bytes(path, chs(1, 2, 1) * 512, SPT * 512), std::vector<uint8_t>(SPT * 512, 0));
    EXPECT_EQ(file_bytes(path, chs(1, 3, 1) * 512, 512), sector_pattern(chs(1, 3, 1)));
}

TEST_F(Wd1007, ReadConfiguration)
{
    start(615, 6, 34);
    struct Case {
        // The selector goes in the high cylinder register and the answer replaces both cylinder
        // registers. Selector 40h leaves them as written, so 40h and 12h read back as 4012h.
        int selector, cylinder;
    } cases[] = {{0x31, 615}, {0x33, 6}, {0x35, 512}, {0x36, 34}, {0x40, 0x4012}};
    for (const Case &c : cases) {
        outb(0x1F4, 0x12);
        outb(0x1F5, uint8_t(c.selector));
        EXPECT_EQ(command(0xE0), 0x50);
        EXPECT_EQ(inb(0x1F4) | (inb(0x1F5) << 8), c.cylinder) << std::hex << c.selector;
    }
}

TEST_F(Wd1007, DiagnoseRecalibrateSeekAndBufferPattern)
{
    start();
    // Both ends of the 10h to 1Fh and 70h to 7Fh ranges are tried, to show that the low four bits
    // do not change the outcome.
    for (uint8_t c : {0x10, 0x1F, 0x70, 0x7F}) {
        regs(3, 0, 1, 1);
        EXPECT_EQ(command(c), 0x50) << std::hex << int(c);
        EXPECT_EQ(inb(0x1F1), 0) << std::hex << int(c);
    }
    EXPECT_EQ(command(0x90), 0x50);
    EXPECT_EQ(inb(0x1F1), 0x01);
    regs(0, 0, 1, 1);
    ASSERT_EQ(command(0xA0), 0x58);
    std::vector<uint8_t> expect(512, 0xFF);
    std::fill(expect.begin(), expect.begin() + 6, 0);
    EXPECT_EQ(ata_read_sector(), expect);
    EXPECT_EQ(inb(0x1F7), 0x50);
}

TEST_F(Wd1007, SoftResetThroughDeviceControl)
{
    start();
    // None of these values match the ones checked after the reset, so each register check shows a
    // real change.
    regs(5, 2, 9, 7);
    // The controller stays busy while bit 2 is set. Clearing it starts the 5 ms that the 4990 and
    // 20 usec steps bracket.
    outb(0x3F6, 0x04);
    EXPECT_EQ(inb(0x1F7), 0x80);
    outb(0x3F6, 0x00);
    fixture_run_usec(4990);
    EXPECT_EQ(inb(0x1F7), 0x80);
    fixture_run_usec(20);
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_EQ(inb(0x1F1), 0x01);
    EXPECT_EQ(inb(0x1F2), 1);
    EXPECT_EQ(inb(0x1F3), 1);
    EXPECT_EQ(inb(0x1F4), 0);
    EXPECT_EQ(inb(0x1F6) & 0x0F, 0);
    EXPECT_FALSE(irq14());
}

TEST_F(Wd1007, SoftResetStopsARunningCommand)
{
    start();
    regs(0, 0, 1, 1);
    outb(0x1F7, 0x20);
    outb(0x3F6, 0x04);
    // 3 ms is longer than the 2 ms a read takes, so a command that had survived the reset would
    // have finished by now.
    fixture_run_usec(3000);
    EXPECT_EQ(inb(0x1F7), 0x80);
    EXPECT_FALSE(irq14());
}

class Wd1007Rom : public Wd1007 {
protected:
    void put_rom()
    {
        std::string roms = dir / "roms";
        std::filesystem::create_directories(roms);
        std::string image(0x4000, '\0');
        // Multiplying by 7 gives every offset within a 256-byte page its own value: offset 10h
        // holds 70h. The pattern repeats from page to page.
        for (int i = 0; i < 0x4000; i++)
            image[i] = char(i * 7);
        // The stream is a temporary, so the file is complete and closed before the ROM path is set
        // on the next line.
        std::ofstream(roms + "/62-000279-061.bin", std::ios::binary) << image;
        set_roms_paths(roms.c_str());
    }
};

TEST_F(Wd1007Rom, AvailableOnlyWithItsBios)
{
    EXPECT_EQ(wd1007vse1_available(), 0);
    put_rom();
    EXPECT_EQ(wd1007vse1_available(), 1);
}

TEST_F(Wd1007Rom, BiosAtC8000WithRamInItsLastPage)
{
    put_rom();
    start();
    EXPECT_EQ(mem_readb_phys(0xC8000 + 0x10), uint8_t(0x10 * 7));
    EXPECT_EQ(mem_readb_phys(0xC8000 + 0x3FFF), uint8_t(0x3FFF * 7));
    struct Case {
        uint32_t offset;
        // Writes stick only from 1F00h to 1FFFh; the neighbours 1EFFh and 2000h must still show
        // the ROM. None of the ROM bytes at these offsets is A5h, so a stored write cannot be
        // mistaken for an ignored one.
        bool stored;
    } cases[] = {{0x0000, false}, {0x1EFF, false}, {0x1F00, true}, {0x1F80, true}, {0x1FFF, true}, {0x2000, false}};
    for (const Case &c : cases) {
        mem_writeb_phys(0xC8000 + c.offset, 0xA5);
        EXPECT_EQ(mem_readb_phys(0xC8000 + c.offset), c.stored ? 0xA5 : uint8_t(c.offset * 7)) << std::hex << c.offset;
    }
}

} // namespace
