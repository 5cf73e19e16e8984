// The floppy controller driven through its ports, over a raw image, with emulated time.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "storage/disc.h"
#include "storage/disc_img.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/hdd_support.h"
#include "support/fixture.h"

using namespace tavo_test;
namespace fs = std::filesystem;

namespace {

// Sends command bytes to the floppy controller's ports, advances emulated time until IRQ 6, then
// compares result bytes, guest RAM and the image file with computed values. The fixture builds a
// fresh machine and a patterned 40-track image per test. A typical transfer programs DMA channel
// 2, issues the command and collects the result phase through run_to_result. The controller,
// drives and PIC are global state, so SetUp clears and re-initialises the controller before a test
// starts. Where implied seek is off, the head must first be moved by seek, or the read finds the
// wrong cylinder.
constexpr uint32_t BUF = 0x10000; // DMA buffer in guest RAM

// The byte at index i of sector r, head h, track t of the test images.
uint8_t pattern(int t, int h, int r, int i) { return (uint8_t)(t * 7 + h * 13 + r * 29 + i); }

// Sectors are written by track, then head, then sector from 1, so sector r starts at ((t * sides +
// h) * spt + r - 1) * 512. The tests that look into the file compute their offsets from this
// order. An existing file is truncated.
std::string make_image(const std::string &path, int tracks, int sides, int spt)
{
    FILE *f = fopen(path.c_str(), "wb");
    for (int t = 0; t < tracks; t++)
        for (int h = 0; h < sides; h++)
            for (int r = 1; r <= spt; r++)
                for (int i = 0; i < 512; i++)
                    fputc(pattern(t, h, r, i), f);
    fclose(f);
    return path;
}

using hdd_test::file_bytes;

class Fdc : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        // Selects the machine without the AT option. FdcAt overrides this where a test needs the
        // data rate port to take effect.
        o.at = false;
        return o;
    }

    void SetUp() override
    {
        MachineTest::SetUp();
        char templ[] = "/tmp/tavo-fdc-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir = templ;
        dma_init();
        dma_reset();
        // The controller state is a global that outlives a test, so it is wiped before fdc_init
        // rather than trusting what the previous test left.
        fdc = fdc_t{};
        fdc_init();
        disc_init();
        img_init();
        bpb_disable = 1;
        fdd_set_type(0, 1);
        fdd_set_type(1, 1);
        fdd[0].track = fdd[1].track = 0;
        fdc_add();
        fdc_reset();
        image = make_image(dir + "/a.img", 40, 2, 9); // 360 KB
        disc_load(0, image.c_str());
        ASSERT_FALSE(drive_empty[0]);
        // Runs last because it talks through the ports and waits for an interrupt, which needs the
        // handlers added and the controller reset first.
        reset_controller();
    }

    void TearDown() override
    {
        disc_close(0);
        disc_close(1);
        fdc_remove();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Software reset through the DOR, motor A on, DMA gate open; the four drive replies read.
    void reset_controller()
    {
        // DOR bit 2 low holds the controller in reset and the second write releases it. 1Ch is
        // motor A (10h), DMA gate (08h), reset released (04h) and drive 0.
        outb(0x3F2, 0x00);
        outb(0x3F2, 0x1C);
        ASSERT_TRUE(wait_irq(100));
        // A reset leaves one pending status for each of the four drives. Unless they are read
        // here, the first SENSE INTERRUPT of a test would return C0h instead of its own seek
        // status.
        for (int i = 0; i < 4; i++) {
            cmd({0x08});
            ASSERT_EQ(results().size(), 2u);
        }
        cmd({0x03, 0xDF, 0x02}); // SPECIFY, DMA mode
    }

    void cmd(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            outb(0x3F5, b);
    }

    // Result bytes while the controller offers them.
    std::vector<uint8_t> results()
    {
        std::vector<uint8_t> r;
        // C0h is RQM plus DIO: a byte is ready and goes to the host. The limit of 10 is the length
        // of the longest reply, DUMPREG's, and keeps a controller that never stops offering bytes
        // from hanging the test.
        while ((inb(0x3F4) & 0xC0) == 0xC0 && paramstogo && r.size() < 10)
            r.push_back(inb(0x3F5));
        return r;
    }

    // Runs emulated time in 10 us steps until IRQ 6; acknowledges it. The time taken in
    // elapsed_us.
    bool wait_irq(uint64_t max_us)
    {
        elapsed_us = 0;
        while (elapsed_us < max_us) {
            // The request is tested before time moves, so one already pending gives an elapsed
            // time of 0. Otherwise the time is rounded up to a multiple of 10: an interrupt at
            // 2024 us is seen at 2030. One raised in the very last step is not seen.
            if (pic.irr & 0x40) {
                fixture_ack_eoi();
                return true;
            }
            fixture_run_usec(10);
            elapsed_us += 10;
        }
        return false;
    }

    // A timeout gives an empty vector, which differs from any expected result, so comparing the
    // whole vector also catches a missing interrupt.
    std::vector<uint8_t> run_to_result(uint64_t max_us = 2000000)
    {
        if (!wait_irq(max_us))
            return {};
        return results();
    }

    // Programs channel 2 of the 8237. Mode 46h moves data from the disk to memory, 4Ah from memory
    // to the disk. Neither auto-initialises, so the channel masks itself at terminal count and has
    // to be set up again for the next transfer.
    void dma_setup(uint8_t mode, uint32_t addr, int count)
    {
        // Clears the byte flip-flop, so that the next write to the address port is taken as the
        // low byte. The count follows in the same low, high order.
        outb(0x0C, 0);
        outb(0x0B, mode);
        outb(0x04, addr & 0xFF);
        outb(0x04, (addr >> 8) & 0xFF);
        outb(0x81, (addr >> 16) & 0xFF);
        // The 8237 transfers one more byte than its count register holds: for 512 bytes 1FFh is
        // written, as FFh then 01h.
        outb(0x05, (count - 1) & 0xFF);
        outb(0x05, ((count - 1) >> 8) & 0xFF);
        // Unmasks channel 2 last, when its address, page and count are complete.
        outb(0x0A, 2);
    }

    // Moves drive 0 and consumes the seek's interrupt status with SENSE INTERRUPT, so that a later
    // sense does not find it. Failures inside are reported but do not end the calling test.
    void seek(int cyl)
    {
        cmd({0x0F, 0x00, (uint8_t)cyl});
        ASSERT_TRUE(wait_irq(10000));
        cmd({0x08});
        results();
    }

    std::string dir, image;
    uint64_t elapsed_us = 0;
};

TEST_F(Fdc, ResetGivesFourDriveRepliesThenSenseIsInvalid)
{
    outb(0x3F2, 0x18);
    outb(0x3F2, 0x1C);
    EXPECT_TRUE(wait_irq(100));
    // C0h is the interrupt code for a ready change, and the low two bits number the drive.
    for (uint8_t expect : {0xC0, 0xC1, 0xC2, 0xC3}) {
        cmd({0x08});
        std::vector<uint8_t> r = results();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0], expect);
    }
    // With the four replies consumed, a fifth SENSE INTERRUPT has nothing to report and is
    // answered like an unknown command, with the single byte 80h.
    cmd({0x08});
    fixture_run_usec(200);
    EXPECT_EQ(results(), std::vector<uint8_t>{0x80});
    EXPECT_FALSE(pic.irr & 0x40) << "an invalid command raises no interrupt";
}

// A command that answers without an interrupt: the bytes sent and the exact bytes expected back.
struct ImmediateCase {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> result;
};

TEST_F(Fdc, CommandsWithoutMediumAccess)
{
    // The cases share one controller, so order counts: UNLOCK follows LOCK, which is why DUMPREG's
    // eighth byte is 0. Its DFh and 02h are the SPECIFY bytes from reset_controller. Drive status
    // 38h is ready (20h), track 0 (10h) and two sides (08h); head 1 adds 04h.
    const ImmediateCase cases[] = {
        {"VERSION", {0x10}, {0x90}},
        {"LOCK", {0x94}, {0x10}},
        {"UNLOCK", {0x14}, {0x00}},
        {"invalid byte", {0x1F}, {0x80}},
        {"MT READ ID is not a command", {0xCA}, {0x80}},
        {"National part id on another chip", {0x18}, {0x80}},
        {"SENSE DRIVE STATUS at track 0", {0x04, 0x00}, {0x38}},
        {"SENSE DRIVE STATUS head 1", {0x04, 0x04}, {0x3C}},
        {"DUMPREG: CONFIGURE's defaults after the reset", {0x0E}, {0, 0, 0, 0, 0xDF, 0x02, 0, 0, 0x20, 0}},
    };
    for (const ImmediateCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t b : c.bytes)
            outb(0x3F5, b);
        fixture_run_usec(300);
        EXPECT_EQ(results(), c.result);
        // 80h alone means idle and ready for a command, which shows that the result phase offered
        // no byte beyond those compared.
        EXPECT_EQ(inb(0x3F4), 0x80);
    }
}

TEST_F(Fdc, SpecifySetsDmaModeFromNdBit)
{
    // Bit 0 of the second parameter is ND: 03h sets it and turns DMA off, 02h clears it again.
    cmd({0x03, 0xAF, 0x03});
    EXPECT_EQ(inb(0x3F4), 0x80);
    EXPECT_EQ(fdc.dma, 0);
    cmd({0x03, 0xAF, 0x02});
    EXPECT_EQ(fdc.dma, 1);
    EXPECT_EQ(fdc.specify[0], 0xAF);
}

// BIOSes that never send SPECIFY (the Bochs BIOS among them) read by DMA: that is the
// controller's power-on mode.
TEST_F(Fdc, PowerOnModeIsDmaWithoutSpecify)
{
    // SetUp has already sent SPECIFY, so the controller is wiped and brought up again here without
    // it. reset_controller cannot be used, since it ends with a SPECIFY.
    fdc = fdc_t{};
    fdc_init();
    fdc_reset();
    outb(0x3F2, 0x00);
    outb(0x3F2, 0x1C);
    ASSERT_TRUE(wait_irq(100));
    for (int i = 0; i < 4; i++) {
        cmd({0x08});
        results();
    }
    memset(ram + BUF, 0xAA, 512);
    dma_setup(0x46, BUF, 512);
    // READ DATA's parameters are drive and head, then C, H, R, N, the last sector (EOT), gap
    // length and data length. N = 2 stands for 512-byte sectors, so this reads track 0, head 0,
    // sector 2.
    cmd({0x46, 0x00, 0, 0, 2, 2, 9, 0x2A, 0xFF});
    const std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], 0x00);
    for (int i = 0; i < 512; i += 37)
        ASSERT_EQ(ram[BUF + i], pattern(0, 0, 2, i)) << i;
}

// What a software reset (DOR bit 2) leaves of CONFIGURE: all of it under LOCK, else the
// defaults (FIFO off, threshold 1, no precompensation); the reset line clears LOCK too.
TEST_F(Fdc, SoftResetKeepsOnlyALockedConfiguration)
{
    struct Case {
        const char *name;
        bool lock, hard;
        uint8_t lock_bit, config, pretrk;
    };
    const Case cases[] = {
        {"unlocked", false, false, 0x00, 0x20, 0x00},
        {"locked", true, false, 0x80, 0x4A, 0x05},
        {"locked, then the reset line", true, true, 0x00, 0x20, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 4Ah is implied seek (40h) with the FIFO-disable bit (20h) clear; the threshold field
        // holds the value less one, so Ah is 11. It is sent again for each case because the
        // previous one may have lost it.
        cmd({0x13, 0x00, 0x4A, 0x05}); // implied seek, FIFO on, threshold 11
        fixture_run_usec(300);
        cmd({uint8_t(c.lock ? 0x94 : 0x14)});
        results();
        // Comes after LOCK and before the software reset: the lock is already gone when the
        // software reset decides what to keep, so the defaults return.
        if (c.hard)
            fdc_reset();
        reset_controller();
        cmd({0x0E});
        const std::vector<uint8_t> r = results();
        ASSERT_EQ(r.size(), 10u);
        // DUMPREG reports the lock in bit 7 of its eighth byte, followed by the CONFIGURE byte and
        // the precompensation track.
        EXPECT_EQ(r[7] & 0x80, c.lock_bit);
        EXPECT_EQ(r[8], c.config);
        EXPECT_EQ(r[9], c.pretrk);
        EXPECT_EQ(fdc.fifo, c.config == 0x4A);
        // Unlocks again so that a lock does not carry over into the next case.
        cmd({0x14});
        results();
    }
}

// Expected outcome of a head movement. pcn is the cylinder the controller reports, track is where
// the drive's head really stands; the two differ when the drive cannot follow.
struct SeekCase {
    const char *name;
    std::vector<uint8_t> bytes;
    int drive_type;
    uint64_t min_us, max_us;
    uint8_t st0, pcn;
    int track;
};

TEST_F(Fdc, SeekAndRecalibrate)
{
    // Each case starts where the previous one left the head, so the order matters: the second SEEK
    // is already at 10, and the RECALIBRATE starts from 41. The time windows do not depend on the
    // distance. ST0 20h is seek end; 68h adds abnormal termination (40h) and not ready (08h).
    const SeekCase cases[] = {
        {"SEEK to 10", {0x0F, 0x00, 10}, 1, 2024, 2040, 0x20, 10, 10},
        {"SEEK to the same cylinder still takes time", {0x0F, 0x00, 10}, 1, 2024, 2040, 0x20, 10, 10},
        {"SEEK past the last track stops the head at 41", {0x0F, 0x00, 60}, 1, 2024, 2040, 0x20, 60, 41},
        {"RECALIBRATE", {0x07, 0x00}, 1, 3048, 3060, 0x20, 0, 0},
        {"SEEK with head 1 reports it", {0x0F, 0x04, 7}, 1, 2024, 2040, 0x24, 7, 7},
        {"RECALIBRATE after it reports head 0", {0x07, 0x00}, 1, 3048, 3060, 0x20, 0, 0},
        {"SEEK on a drive without a type", {0x0F, 0x00, 5}, 0, 2024, 2040, 0x68, 5, 0},
    };
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(c.name);
        fdd_set_type(0, c.drive_type);
        for (uint8_t b : c.bytes)
            outb(0x3F5, b);
        // Must be read before time advances, while the seek is still under way. The mask keeps RQM
        // and the four drive-seeking bits.
        EXPECT_EQ(inb(0x3F4) & 0x8F, 0x01) << "drive 0 seeking, RQM clear";
        ASSERT_TRUE(wait_irq(5000));
        EXPECT_GE(elapsed_us, c.min_us);
        EXPECT_LE(elapsed_us, c.max_us);
        cmd({0x08});
        EXPECT_EQ(results(), (std::vector<uint8_t>{c.st0, c.pcn}));
        EXPECT_EQ(fdd[0].track, c.track);
        // One seek leaves one status, so a second sense has to come back as invalid.
        cmd({0x08});
        fixture_run_usec(200);
        EXPECT_EQ(results(), std::vector<uint8_t>{0x80}) << "nothing left to sense";
    }
}

// One READ DATA and what it should leave. An empty sectors list marks the transfer that stops
// inside a sector, which is checked separately.
struct ReadCase {
    const char *name;
    uint8_t command;
    int cyl, head, sector, eot, dma_bytes;
    std::vector<uint8_t> result;               // ST0, ST1, ST2, C, H, R, N
    std::vector<std::array<int, 3>> sectors;   // {head, sector} expected in memory, in order
};

TEST_F(Fdc, ReadDataSequencesSectorsAndHeads)
{
    // Command bit 80h is MT, 40h MFM and 20h skip. The result names the sector after the last one
    // handled: ending at EOT without MT gives cylinder 4, sector 1, while 1024 bytes from sector 3
    // end at sector 5. With MT, head 0 continues on head 1, and the end of head 1 stops the
    // transfer even though 2048 bytes were allowed.
    const ReadCase cases[] = {
        {"one sector at EOT, no MT", 0x66, 3, 0, 9, 9, 512, {0x00, 0, 0, 4, 0, 1, 2}, {{3, 0, 9}}},
        {"EOT on head 0 with MT goes on to head 1", 0xE6, 3, 0, 9, 9, 1024,
         {0x04, 0, 0, 3, 1, 2, 2}, {{3, 0, 9}, {3, 1, 1}}},
        {"EOT on head 1 with MT ends on the next cylinder, head 0", 0xE6, 3, 1, 8, 9, 2048,
         {0x00, 0, 0, 4, 0, 1, 2}, {{3, 1, 8}, {3, 1, 9}}},
        {"terminal count ends after the sector", 0x66, 3, 1, 3, 9, 1024,
         {0x04, 0, 0, 3, 1, 5, 2}, {{3, 1, 3}, {3, 1, 4}}},
        {"terminal count mid-sector finishes it", 0x66, 3, 0, 2, 9, 100,
         {0x00, 0, 0, 3, 0, 3, 2}, {}},
    };
    seek(3);
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fill of AAh makes bytes that the transfer never wrote stand out from those it did.
        memset(ram + BUF, 0xAA, 4096);
        dma_setup(0x46, BUF, c.dma_bytes);
        // The head is given twice: bit 2 of the first parameter selects it, and H is compared with
        // the sector's ID.
        cmd({c.command, (uint8_t)(c.head << 2), (uint8_t)c.cyl, (uint8_t)c.head, (uint8_t)c.sector,
             2, (uint8_t)c.eot, 0x2A, 0xFF});
        EXPECT_EQ(run_to_result(), c.result);
        // Entries are indexed as track, head, sector, and the k-th one is expected k * 512 bytes
        // into the buffer. The step of 37 samples 14 bytes of each.
        for (size_t k = 0; k < c.sectors.size(); k++)
            for (int i = 0; i < 512; i += 37)
                ASSERT_EQ(ram[BUF + k * 512 + i],
                          pattern(c.sectors[k][0], c.sectors[k][1], c.sectors[k][2], i))
                    << "sector " << k << " byte " << i;
        if (c.sectors.empty()) {
            // Byte 99 is the last of the 100 transferred. Byte 100 of that sector would be B3h, so
            // finding AAh there proves that the rest of the sector was read but not stored.
            EXPECT_EQ(ram[BUF + 99], pattern(3, 0, 2, 99));
            EXPECT_EQ(ram[BUF + 100], 0xAA) << "nothing beyond the DMA count";
        }
    }
}

// The commands Linux's floppy driver issues from its probe to a read and a write of a
// cylinder, in order; every result byte must come with MSR F0h bits D0h exactly (request, data
// to the host, busy: the driver gives up on anything else) and the phase must end with 80h.
TEST_F(Fdc, LinuxDriverSession)
{
    // One command of the session. irq tells whether to wait for IRQ 6 or just let 300 us pass; an
    // empty result means that no result byte may be offered.
    struct Step {
        const char *name;
        std::vector<uint8_t> bytes;
        uint8_t dma_mode; // 0: none; else the DMA mode for dma_bytes
        int dma_bytes;
        bool irq;
        std::vector<uint8_t> result;
    };
    // State builds up from step to step: LOCK and CONFIGURE show in the second DUMPREG, as 80h and
    // 1Ah. The read covers 18 sectors and ends past head 1, so the result is cylinder 6, head 0.
    // The write has no MT, so after sector 9 it gives cylinder 6 but stays on head 1.
    const Step steps[] = {
        {"DUMPREG", {0x0E}, 0, 0, false, {0, 0, 0, 0, 0xDF, 0x02, 0, 0, 0x20, 0}},
        {"CONFIGURE: FIFO on, threshold 11, no polling", {0x13, 0x00, 0x1A, 0x00}, 0, 0, false, {}},
        {"PERPENDICULAR MODE off", {0x12, 0x00}, 0, 0, false, {}},
        {"UNLOCK: an 82077, not an 8272A", {0x14}, 0, 0, false, {0x00}},
        {"PART ID: not a National chip", {0x18}, 0, 0, false, {0x80}},
        {"LOCK", {0x94}, 0, 0, false, {0x10}},
        {"DUMPREG shows the lock and the configuration", {0x0E}, 0, 0, false,
         {0, 0, 0, 0, 0xDF, 0x02, 0, 0x80, 0x1A, 0x00}},
        {"VERSION: enhanced controller", {0x10}, 0, 0, false, {0x90}},
        {"SPECIFY", {0x03, 0xAF, 0x1E}, 0, 0, false, {}},
        {"SEEK to 5", {0x0F, 0x00, 0x05}, 0, 0, true, {}},
        {"SENSE INTERRUPT: seek end", {0x08}, 0, 0, false, {0x20, 0x05}},
        {"SENSE INTERRUPT with none pending is invalid", {0x08}, 0, 0, false, {0x80}},
        {"READ the cylinder, both heads, to terminal count", {0xE6, 0x00, 5, 0, 1, 2, 9, 0x1B, 0xFF}, 0x46,
         2 * 9 * 512, true, {0x00, 0x00, 0x00, 6, 0, 1, 2}},
        {"WRITE head 1 from sector 4 to EOT", {0x45, 0x04, 5, 1, 4, 2, 9, 0x1B, 0xFF}, 0x4A, 6 * 512, true,
         {0x04, 0x00, 0x00, 6, 1, 1, 2}},
        {"RECALIBRATE", {0x07, 0x00}, 0, 0, true, {}},
        {"SENSE INTERRUPT: back at track 0", {0x08}, 0, 0, false, {0x20, 0x00}},
    };
    // The write's source lies 4000h above the read buffer. The read fills 2400h bytes, so it
    // cannot overwrite this data before the write step uses it.
    for (int i = 0; i < 9 * 512; i++)
        ram[BUF + 0x4000 + i] = uint8_t(i * 5 + 1);
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        if (st.dma_mode)
            dma_setup(st.dma_mode, st.dma_mode == 0x46 ? BUF : BUF + 0x4000, st.dma_bytes);
        for (uint8_t b : st.bytes) {
            fixture_run_usec(300); // the driver waits for RQM between bytes
            ASSERT_EQ(inb(0x3F4) & 0xC0, 0x80) << "ready for a byte";
            outb(0x3F5, b);
        }
        if (st.irq)
            ASSERT_TRUE(wait_irq(2000000));
        else
            fixture_run_usec(300);
        std::vector<uint8_t> r;
        // D0h is RQM, DIO and busy with the non-DMA bit clear. Any other state ends the loop, so a
        // wrong status shows up as a short result.
        while (r.size() < 10 && (inb(0x3F4) & 0xF0) == 0xD0)
            r.push_back(inb(0x3F5));
        EXPECT_EQ(r, st.result);
        EXPECT_EQ(inb(0x3F4) & 0xF0, 0x80) << "the result phase ended";
    }
    // Sectors arrive head 0 first, then head 1: k = 10 is head 1, sector 2.
    for (int k = 0; k < 18; k++)
        ASSERT_EQ(ram[BUF + k * 512 + 77], pattern(5, k / 9, k % 9 + 1, 77)) << "read sector " << k;
    disc_close(0); // the image is written out
    // Track 5, head 1 is the 12th side in the file and three sectors precede sector 4, so the data
    // starts at sector 102, byte 52224.
    const std::vector<uint8_t> disk = file_bytes(image, ((5 * 2 + 1) * 9 + 3) * 512, 6 * 512);
    ASSERT_EQ(disk.size(), 6u * 512);
    for (int i = 0; i < 6 * 512; i++)
        ASSERT_EQ(disk[size_t(i)], uint8_t(i * 5 + 1)) << "written byte " << i;
}

TEST_F(Fdc, ReadUsesTheDorDriveNotTheUnitBits)
{
    dma_setup(0x46, BUF, 512);
    // The unit bits name drive 1, where nothing is loaded, while the DOR still selects drive 0.
    // The read can only succeed from the DOR's drive.
    cmd({0x46, 0x01, 0, 0, 1, 2, 9, 0x2A, 0xFF});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], 0x00);
    EXPECT_EQ(ram[BUF + 5], pattern(0, 0, 1, 5));
}

TEST_F(Fdc, NonDmaReadThroughDataRegister)
{
    cmd({0x03, 0xDF, 0x03}); // ND
    // EOT equals the sector number, so the command ends by itself after one sector; without DMA
    // there is no terminal count to stop it.
    cmd({0x46, 0x00, 0, 0, 4, 2, 4, 0x2A, 0xFF});
    std::vector<uint8_t> got;
    for (int step = 0; step < 200000 && got.size() < 512; step++) {
        // F0h adds the non-DMA bit to RQM, DIO and busy, which tells a data byte from a result
        // byte. At 250 kbit/s a byte arrives every 32 us, so polling each 4 us keeps up.
        if ((inb(0x3F4) & 0xF0) == 0xF0)
            got.push_back(inb(0x3F5));
        fixture_run_usec(4);
    }
    ASSERT_EQ(got.size(), 512u);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(got[i], pattern(0, 0, 4, i)) << i;
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x00, 0, 0, 1, 0, 1, 2}));
}

TEST_F(Fdc, NonDmaReadOverrunWhenHostIsLate)
{
    cmd({0x03, 0xDF, 0x03});
    cmd({0x46, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF});
    // Nobody reads the data register during the transfer. The command must end with abnormal
    // termination (40h) and overrun (10h in ST1).
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x40, 0x10, 0, 0, 0, 0, 0}));
}

TEST_F(Fdc, WriteDataGoesToTheFileAndReadsBack)
{
    seek(5);
    for (int i = 0; i < 1024; i++)
        ram[BUF + i] = (uint8_t)(i * 3 + 1);
    dma_setup(0x4A, BUF, 1024);
    // C5h is WRITE DATA with MT. It covers sectors 8 and 9 of head 1, and ending there moves the
    // result on to cylinder 6, head 0, sector 1.
    cmd({0xC5, 0x04, 5, 1, 8, 2, 9, 0x2A, 0xFF});
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x00, 0, 0, 6, 0, 1, 2}));
    long off = ((5 * 2 + 1) * 9 + 7) * 512L;
    std::vector<uint8_t> f = file_bytes(image, off, 1024);
    ASSERT_EQ(f.size(), 1024u);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(f[i], (uint8_t)(i * 3 + 1)) << i;
    // The sector just before is number 7 on the same side; the one just after is the first of
    // track 6, head 0.
    EXPECT_EQ(file_bytes(image, off - 512, 1)[0], pattern(5, 1, 7, 0)) << "neighbour untouched";
    EXPECT_EQ(file_bytes(image, off + 1024, 1)[0], pattern(6, 0, 1, 0)) << "neighbour untouched";

    // Clears the source data, so that the comparison below cannot pass on what was left in RAM.
    memset(ram + BUF, 0, 1024);
    dma_setup(0x46, BUF, 512);
    cmd({0x46, 0x04, 5, 1, 9, 2, 9, 0x2A, 0xFF});
    run_to_result();
    // Sector 9 was the second half of the buffer, so its byte 7 came from index 519. Both 519 * 3
    // + 1 and 7 * 3 + 1 give 22 modulo 256.
    EXPECT_EQ(ram[BUF + 7], (uint8_t)(512 + 7) * 3 + 1);
}

TEST_F(Fdc, ReadIdReportsTheTrackUnderTheHead)
{
    seek(7);
    cmd({0x4A, 0x04});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], 0x04);
    EXPECT_EQ(r[3], 7);
    EXPECT_EQ(r[4], 1);
    // Which sector ID passes first depends on the rotation, so a range is accepted rather than one
    // number.
    EXPECT_GE(r[5], 1);
    EXPECT_LE(r[5], 9);
    EXPECT_EQ(r[6], 2);
}

TEST_F(Fdc, FormatTrackFillsItAndReportsNextSector)
{
    seek(2);
    for (int r = 0; r < 9; r++) {
        // FORMAT TRACK fetches four ID bytes per sector by DMA: cylinder, head, sector and size
        // code. Nine sectors make the 36 bytes set up below.
        const uint8_t id[4] = {2, 0, (uint8_t)(r + 1), 2};
        memcpy(ram + BUF + r * 4, id, 4);
    }
    dma_setup(0x4A, BUF, 36);
    cmd({0x4D, 0x00, 2, 9, 0x50, 0xE5});
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x00, 0, 0, 2, 0, 10, 0xE5}));
    std::vector<uint8_t> f = file_bytes(image, 2 * 2 * 9 * 512L, 9 * 512);
    for (size_t i = 0; i < f.size(); i++)
        ASSERT_EQ(f[i], 0xE5) << i;
    EXPECT_EQ(file_bytes(image, (2 * 2 + 1) * 9 * 512L, 1)[0], pattern(2, 1, 1, 0))
        << "the other side is untouched";
}

// With CONFIGURE's implied seek on, READ DATA and WRITE DATA first move the head to the
// command's cylinder: no SEEK, and the controller's cylinder follows (READ ID, DUMPREG).
TEST_F(Fdc, ImpliedSeekAfterConfigureMovesTheHead)
{
    seek(4);
    // 60h is implied seek (40h) with the FIFO off (20h).
    cmd({0x13, 0x00, 0x60, 0x00});
    fixture_run_usec(300);
    ASSERT_EQ(inb(0x3F4), 0x80);
    struct Step {
        int cyl, head, sector;
    };
    // The targets lie on both sides of the current cylinder and include the first and the last
    // track, so the head has to step in both directions.
    for (const Step &c : {Step{9, 1, 3}, Step{2, 0, 8}, Step{0, 1, 1}, Step{39, 0, 5}}) {
        SCOPED_TRACE(c.cyl);
        dma_setup(0x46, BUF, 512);
        cmd({0x46, (uint8_t)(c.head << 2), (uint8_t)c.cyl, (uint8_t)c.head, (uint8_t)c.sector, 2, 9,
             0x2A, 0xFF});
        EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{(uint8_t)(c.head << 2), 0, 0, (uint8_t)c.cyl,
                                                         (uint8_t)c.head, (uint8_t)(c.sector + 1), 2}));
        EXPECT_EQ(ram[BUF + 11], pattern(c.cyl, c.head, c.sector, 11));
        EXPECT_EQ(fdd[0].track, c.cyl);
    }
    for (int i = 0; i < 512; i++)
        ram[BUF + i] = (uint8_t)(i ^ 0x5A);
    dma_setup(0x4A, BUF, 512);
    cmd({0x45, 0x00, 6, 0, 2, 2, 9, 0x2A, 0xFF});
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x00, 0, 0, 6, 0, 3, 2}));
    // Sector 2 of track 6, head 0 is linear sector 109, and its byte 3 was written as 3 ^ 5Ah.
    EXPECT_EQ(file_bytes(image, (6 * 2 * 9 + 1) * 512L + 3, 1)[0], 3 ^ 0x5A);
    cmd({0x4A, 0x00});
    std::vector<uint8_t> id = run_to_result();
    ASSERT_EQ(id.size(), 7u);
    EXPECT_EQ(id[3], 6) << "READ ID finds the head on the written cylinder";
    cmd({0x0E});
    fixture_run_usec(300);
    std::vector<uint8_t> regs = results();
    ASSERT_EQ(regs.size(), 10u);
    EXPECT_EQ(regs[0], 6) << "drive 0 cylinder";
    EXPECT_EQ(regs[8], 0x60) << "CONFIGURE byte";
}

struct ErrorCase {
    const char *name;
    uint8_t command;
    int cyl, head, sector;
    std::vector<uint8_t> result;
};

TEST_F(Fdc, StatusBytesOfFailedCommands)
{
    seek(4);
    // The head stands on cylinder 4. ST1 04h is no data; ST2 10h is wrong cylinder, and 02h is
    // added when the cylinder asked for is FFh. The last case expects head bit 04h in ST0 although
    // the unit byte selects head 0.
    const ErrorCase cases[] = {
        {"missing sector", 0x66, 4, 0, 10, {0x40, 0x04, 0x00, 4, 0, 10, 2}},
        {"wrong cylinder", 0x66, 5, 0, 1, {0x40, 0x04, 0x10, 5, 0, 1, 2}},
        {"bad cylinder", 0x66, 0xFF, 0, 1, {0x40, 0x04, 0x12, 0xFF, 0, 1, 2}},
        {"head 3 names no side", 0x66, 4, 3, 1, {0x44, 0x04, 0x00, 4, 3, 1, 2}},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        dma_setup(0x46, BUF, 512);
        cmd({c.command, 0x00, (uint8_t)c.cyl, (uint8_t)c.head, (uint8_t)c.sector, 2, 9, 0x2A, 0xFF});
        EXPECT_EQ(run_to_result(), c.result);
    }
}

TEST_F(Fdc, EmptyDriveEndsAfterThousandTicksOnlyWithMotorOn)
{
    disc_close(0);
    dma_setup(0x46, BUF, 512);
    cmd({0x66, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF});
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x40, 0x05, 0x00, 0, 0, 1, 2}));
    // A thousand byte times of 32 us make 32 ms; the window leaves about a millisecond on either
    // side.
    EXPECT_GE(elapsed_us, 31000u);
    EXPECT_LE(elapsed_us, 33100u);

    outb(0x3F2, 0x0C); // motors off
    cmd({0x66, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF});
    EXPECT_FALSE(wait_irq(200000));
    // Busy with RQM clear: with the motor off the command is still waiting, neither finished nor
    // failed.
    EXPECT_EQ(inb(0x3F4), 0x30);
}

TEST_F(Fdc, DorDrivesTwoAndThreeAnswerNotFound)
{
    // 4Eh selects drive 2 with its motor, 8Fh drive 3 with its motor; motor A is added to both.
    // ST0 should then be 42h and 43h.
    for (uint8_t dor : {0x4E, 0x8F}) {
        SCOPED_TRACE(dor);
        outb(0x3F2, dor | 0x10);
        dma_setup(0x46, BUF, 512);
        cmd({0x66, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF});
        std::vector<uint8_t> r = run_to_result();
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0], 0x40 | (dor & 3));
        EXPECT_EQ(r[1], 0x05);
        cmd({0x4D, 0x00, 2, 9, 0x50, 0xE5});
        dma_setup(0x4A, BUF, 36);
        EXPECT_EQ(run_to_result().size(), 7u);
        cmd({0x0F, 0x00, 3});
        ASSERT_TRUE(wait_irq(5000));
        cmd({0x08});
        EXPECT_EQ(results(), (std::vector<uint8_t>{(uint8_t)(0x68), 3}));
    }
}

// Adds nothing to the fixture, but gives the test a suite name by which it can be selected or left
// out.
class FdcWriteProtect : public Fdc {};

TEST_F(FdcWriteProtect, ReadOnlyFileIsWriteProtected)
{
    disc_close(0);
    std::string ro = make_image(dir + "/ro.img", 40, 2, 9);
    chmod(ro.c_str(), 0444);
    // mkdtemp creates the directory with mode 0700, so another user could not reach the file
    // without this.
    chmod(dir.c_str(), 0755);
    // Root writes any file: open it as an unprivileged user then.
    bool dropped = geteuid() == 0 && seteuid(65534) == 0;
    disc_load(0, ro.c_str());
    // Root is restored before the next assertions, since a failing one would return and leave the
    // process unprivileged for the remaining tests.
    if (dropped) {
        ASSERT_EQ(seteuid(0), 0);
    }
    ASSERT_FALSE(drive_empty[0]);
    ASSERT_TRUE(writeprot[0]) << "the file opened for writing: is the test run as root?";
    std::vector<uint8_t> before = file_bytes(ro, 0, 9 * 512);

    cmd({0x04, 0x00});
    fixture_run_usec(300);
    // The 38h of a writable disk plus the write-protect bit, 40h.
    EXPECT_EQ(results(), std::vector<uint8_t>{0x78});

    dma_setup(0x4A, BUF, 512);
    cmd({0x45, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF});
    EXPECT_EQ(run_to_result(), (std::vector<uint8_t>{0x40, 0x02, 0x00, 0, 0, 1, 2}));
    dma_setup(0x4A, BUF, 36);
    cmd({0x4D, 0x00, 2, 9, 0x50, 0xE5});
    EXPECT_EQ(run_to_result()[1], 0x02);
    EXPECT_EQ(file_bytes(ro, 0, 9 * 512), before);
}

TEST_F(Fdc, FailedWriteIsAnErrorAndTheTrackStaysAsItWas)
{
    disc_close(0);
    std::string full = dir + "/full.img";
    // /dev/full reads as zeros and fails writes with no space left, so the image opens as writable
    // but cannot store anything.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    disc_load(0, full.c_str());
    ASSERT_FALSE(drive_empty[0]);
    ASSERT_FALSE(writeprot[0]);
    for (int i = 0; i < 512; i++)
        ram[BUF + i] = 0x5A;
    dma_setup(0x4A, BUF, 512);
    cmd({0x45, 0x00, 0, 0, 1, 2, 8, 0x2A, 0xFF});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0] & 0xC0, 0x40) << "never reported as success";
    EXPECT_NE(r[1], 0);
    EXPECT_EQ(img[0].track_data[0][0], 0) << "the buffered track is as the file held it";

    // A read afterwards must return the file's zeros, not the 5Ah of the failed write.
    dma_setup(0x46, BUF, 512);
    cmd({0x46, 0x00, 0, 0, 1, 2, 8, 0x2A, 0xFF});
    EXPECT_EQ(run_to_result()[0], 0x00);
    EXPECT_EQ(ram[BUF], 0x00);
}

TEST_F(Fdc, StatusRegisterBAndDigitalInput)
{
    outb(0x3F2, 0x0C);
    EXPECT_EQ(inb(0x3F1), 0x50);
    outb(0x3F2, 0x1D);
    EXPECT_EQ(inb(0x3F1), 0x31);
    // Selects drive 0 again, whose medium change has not yet been cleared by a step. Bit 7 of the
    // port is the change line.
    outb(0x3F2, 0x1C);
    EXPECT_EQ(inb(0x3F7), 0x81) << "changed medium, motor on";
    seek(1);
    EXPECT_EQ(inb(0x3F7), 0x01) << "a head step clears the change";
}

TEST_F(Fdc, XtRatePortsAreIgnored)
{
    outb(0x3F7, 0x00);
    outb(0x3F4, 0x00);
    // Rate code 2 is 250 kbit/s. Had either write of 0 been accepted, it would be 0, which is 500
    // kbit/s.
    EXPECT_EQ(fdc.rate, 2);
    dma_setup(0x46, BUF, 512);
    cmd({0x46, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF});
    EXPECT_EQ(run_to_result()[0], 0x00);
    EXPECT_EQ(disc_period, 32);
}

} // namespace

namespace {

class FdcAt : public Fdc {
protected:
    // Default options instead of the at = false of Fdc; the tests on this fixture rely on writes
    // to 3F7h setting the data rate.
    MachineOptions options() const override { return {}; }
};

// A disk and drive pairing. rate is the code written to 3F7h (0 for 500, 1 for 300, 2 for 250
// kbit/s), and physical_track is the drive step that brings the head to the disk's cylinder 2.
struct MediumCase {
    const char *name;
    int tracks, spt, drive_type, rate, physical_track;
    uint8_t st0, st1;
};

TEST_F(FdcAt, DataRateMustMatchMediumAtDriveSpeed)
{
    // A 1.2 MB drive turns at 360 rpm, so a disk recorded at 250 kbit/s and 300 rpm reads at 250 *
    // 360 / 300 = 300. At 300 rpm the 1.2 MB disk would need about 417 kbit/s, which no code
    // offers. A 40-track disk in an 80-track drive needs two steps per cylinder, hence 4.
    const MediumCase cases[] = {
        {"1.2 MB in a 1.2 MB drive at 500 kbit/s", 80, 15, 2, 0, 2, 0x00, 0x00},
        {"1.2 MB in a 1.44 MB drive turns at 300 rpm: no rate matches", 80, 15, 5, 0, 2, 0x40, 0x05},
        {"360 KB in a 1.2 MB drive at 300 kbit/s, double-stepped", 40, 9, 2, 1, 4, 0x00, 0x00},
        {"360 KB in a 1.2 MB drive at 250 kbit/s", 40, 9, 2, 2, 4, 0x40, 0x05},
        {"1.44 MB in a 360 KB drive is unreadable", 80, 18, 1, 0, 2, 0x40, 0x05},
        {"1.44 MB in a 1.44 MB drive", 80, 18, 5, 0, 2, 0x00, 0x00},
    };
    for (const MediumCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The same file name is rewritten for each case, so the old image is closed before
        // make_image truncates it.
        disc_close(0);
        fdd_set_type(0, c.drive_type);
        std::string p = make_image(dir + "/m.img", c.tracks, 2, c.spt);
        disc_load(0, p.c_str());
        seek(c.physical_track);
        outb(0x3F7, c.rate);
        memset(ram + BUF, 0, 512);
        dma_setup(0x46, BUF, 512);
        cmd({0x46, 0x00, 2, 0, 3, 2, (uint8_t)c.spt, 0x1B, 0xFF});
        std::vector<uint8_t> r = run_to_result();
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0], c.st0);
        EXPECT_EQ(r[1], c.st1);
        if (!c.st0) {
            EXPECT_EQ(ram[BUF + 11], pattern(2, 0, 3, 11));
        }
    }
}

TEST_F(Fdc, FormatWithoutSectorIdsDoesNotReadPastTheIdTable)
{
    dma_setup(0x4A, BUF, 1);
    // The sector count is 0 and DMA offers a single byte, so not even one four-byte ID is
    // available. The command must still end with a full result, with R at 1.
    cmd({0x4D, 0x00, 2, 0, 0x50, 0xF6});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[5], 1);
}

TEST_F(Fdc, ReadTrackReadsSectorsInTrackOrder)
{
    dma_setup(0x46, BUF, 3 * 512);
    // 42h is READ TRACK in MFM. It stops after EOT = 3 sectors, which is also what the DMA count
    // allows.
    cmd({0x42, 0x00, 0, 0, 1, 2, 3, 0x2A, 0xFF});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], 0x00);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(ram[BUF + k * 512 + 1], pattern(0, 0, k + 1, 1)) << k;
}

} // namespace
