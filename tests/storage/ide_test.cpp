// The IDE channels driven through their task-file ports over raw images, with emulated time.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/pic.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/hdd_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

// IRQ 14 is input 6 of the second controller, whose inputs begin at IRQ 8.
constexpr uint8_t IRQ14_BIT = 0x40; // in pic2

struct Geometry {
    int cyl, hpc, spt;
};

class Ide : public MachineTest {
protected:
    // Resets the globals that resetide reads, then starts the IDE layer without a disk. A test
    // calls attach() for each unit it wants and then resetide(), which opens the images. Setting
    // the CD-ROM and ZIP channels to -1 leaves every unit free for a hard disk.
    void SetUp() override
    {
        MachineTest::SetUp();
        registration_lists_clear();
        hdd_controller_init_builtin();
        strcpy(hdd_controller_name, "ide");
        cdrom_channel = -1;
        zip_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        for (auto &h : hdc)
            h = {};
        // With no bus master connected, a hook left by other tests cannot take part in these
        // transfers.
        ide_set_bus_master(nullptr, nullptr, nullptr, nullptr);
        instance = ide_init(nullptr);
    }
    void TearDown() override
    {
        ide_close(instance);
        strcpy(hdd_controller_name, "none");
        cdrom_channel = 2;
    }

    // Unit u gets a patterned raw image of the geometry (sectors: its size, default all).
    std::string attach(int u, Geometry g, int64_t sectors = -1)
    {
        std::string path = dir / ("unit" + std::to_string(u) + ".img");
        // A size smaller than the geometry makes a short file, which lets a test tell the disk's
        // nominal end from the file's end.
        make_raw(path, sectors >= 0 ? sectors : int64_t(g.cyl) * g.hpc * g.spt);
        snprintf(ide_fn[u], IDE_FN_MAX, "%s", path.c_str());
        // The order here is sectors, heads, cylinders, the reverse of the Geometry struct. It
        // takes effect at the next resetide().
        hdc[u] = {uint64_t(g.spt), uint64_t(g.hpc), uint64_t(g.cyl)};
        return path;
    }

    static bool irq14() { return (pic2.irr & IRQ14_BIT) != 0; }
    // This drops the request at the interrupt controller; the drive's own irqstat is cleared by
    // reading port 0x1F7.
    static void clear_irq() { picintc(1 << 14); }

    // The drive/head register is written first, so that the unit is selected before the rest of
    // the address follows. For unit 1 and head 3 it gets 0xA0 | 0x10 | 3 = 0xB3. The cylinder is
    // split into a low and a high byte.
    static void chs(int cyl, int head, int sector, int count, int unit_bit = 0)
    {
        outb(0x1F6, uint8_t(0xA0 | unit_bit << 4 | head));
        outb(0x1F2, uint8_t(count));
        outb(0x1F3, uint8_t(sector));
        outb(0x1F4, uint8_t(cyl));
        outb(0x1F5, uint8_t(cyl >> 8));
    }
    static void lba(uint32_t addr, int count) { ata_lba(addr, count); }
    static std::vector<uint8_t> read_sector() { return ata_read_sector(); }
    static void write_sector(const std::vector<uint8_t> &v)
    {
        // Each word carries the earlier byte in its low half. The drive acts on the sector once
        // the last of the 256 words has arrived.
        for (int i = 0; i < 256; i++)
            outw(0x1F0, uint16_t(v[i * 2] | v[i * 2 + 1] << 8));
    }
    // Runs until the busy bit drops (at most 100 ms).
    static uint8_t wait_ready()
    {
        // Polls the alternate status at 0x3F6, because reading 0x1F7 would acknowledge the
        // interrupt that several tests want to see.
        for (int i = 0; i < 1000 && (inb(0x3F6) & 0x80); i++)
            fixture_run_usec(100);
        return inb(0x3F6);
    }
    // Reads all 256 words, which also ends the data request, so the next command starts from an
    // idle drive.
    static std::vector<uint16_t> identify()
    {
        outb(0x1F7, 0xEC);
        wait_ready();
        std::vector<uint16_t> w(256);
        for (auto &x : w)
            x = inw(0x1F0);
        return w;
    }
    static std::string ata_string(const std::vector<uint16_t> &w, int first, int words)
    {
        std::string s;
        // ATA strings keep the first character of each pair in the high byte, the opposite of the
        // sector data order.
        for (int i = first; i < first + words; i++) {
            s += char(w[i] >> 8);
            s += char(w[i] & 0xFF);
        }
        return s;
    }

    ScratchDir dir;
    void *instance = nullptr;
};

// A board's firmware list: only an image of exactly one of these geometries takes the name.
constexpr ide_named_drive_t named[] = {
    {"Conner Peripherals 20MB - CP3024", 615, 4, 17},
    {"Conner Peripherals 40MB - CP3044", 980, 5, 17},
};

TEST_F(Ide, IdentifyReportsTheConfiguredGeometry)
{
    // Words 60 and 61 hold the total sector count, low half first: 1024 * 16 * 63 = 1032192 =
    // 0x000FC000. The cylinder word is capped at 0x3FFF, while the total for 20000 cylinders is
    // not. With 18 sectors instead of 17, the fourth case misses the named drive and keeps the
    // default model.
    struct Case {
        Geometry g;
        const ide_named_drive_t *names; // the board's list
        uint16_t w1, w60, w61;
        const char *model;
    } cases[] = {
        {{1024, 16, 63}, nullptr, 1024, 0xC000, 0x000F, "TavoHD"},
        {{20000, 16, 63}, nullptr, 0x3FFF, 0x9E00, 0x0133, "TavoHD"},
        {{615, 4, 17}, named, 615, 0xA35C, 0x0000, "Conner Peripherals 20MB - CP3024"},
        {{615, 4, 18}, named, 615, 0xACF8, 0x0000, "TavoHD"},
        {{615, 4, 17}, nullptr, 615, 0xA35C, 0x0000, "TavoHD"},
    };
    for (const Case &c : cases) {
        // The list has to be in place before resetide attaches the disk. The image has just 4
        // sectors, so the reported numbers must come from the geometry and not from the file's
        // size.
        ide_set_named_drives(c.names, c.names ? std::size(named) : 0);
        attach(0, c.g, 4);
        resetide();
        ASSERT_EQ(ide_drives[0].type, IDE_HDD);
        clear_irq();
        std::vector<uint16_t> w = identify();
        EXPECT_EQ(w[0], 0x0040);
        EXPECT_EQ(w[1], c.w1);
        EXPECT_EQ(w[3], c.g.hpc);
        EXPECT_EQ(w[6], c.g.spt);
        EXPECT_EQ(w[49], 0x0300);
        EXPECT_EQ(w[60], c.w60);
        EXPECT_EQ(w[61], c.w61);
        std::string model = c.model;
        // The model field is 40 characters wide and padded with spaces, so the expected string is
        // padded likewise.
        model.resize(40, ' ');
        EXPECT_EQ(ata_string(w, 27, 20), model);
        EXPECT_EQ(ata_string(w, 23, 4), "v1.0    ");
        EXPECT_EQ(ata_string(w, 10, 10), std::string(20, ' '));
        EXPECT_EQ(inb(0x1F7), 0x50);
    }
    // The list is global; removing it keeps later tests from seeing the named drives.
    ide_set_named_drives(nullptr, 0);
}

TEST_F(Ide, ChsReadsWalkSectorsHeadsAndCylinders)
{
    Geometry g{10, 4, 17};
    attach(0, g);
    resetide();
    // After the transfer the registers name the last sector moved, not the one after it. Starting
    // at 0/3/16 with 3 sectors, the drive reads 16 and 17, then wraps to cylinder 1, head 0,
    // sector 1.
    struct Case {
        int cyl, head, sector, count;
        int end_cyl, end_head, end_sector; // registers after the transfer
    } cases[] = {
        {0, 0, 1, 1, 0, 0, 1},
        {0, 0, 17, 2, 0, 1, 1},
        {0, 3, 16, 3, 1, 0, 1},
        {2, 1, 5, 4, 2, 1, 8},
    };
    for (const Case &c : cases) {
        chs(c.cyl, c.head, c.sector, c.count);
        outb(0x1F7, 0x20);
        // Sectors are numbered from 1, hence the final subtraction. For 0/3/16 this gives (0 * 4 +
        // 3) * 17 + 15 = 66.
        int64_t first = (int64_t(c.cyl) * g.hpc + c.head) * g.spt + c.sector - 1;
        for (int s = 0; s < c.count; s++) {
            // 0x58 is ready and seek complete with a data request; once the last sector is read
            // the request bit goes away and 0x50 remains.
            EXPECT_EQ(wait_ready(), 0x58) << s;
            EXPECT_EQ(read_sector(), sector_pattern(first + s)) << c.cyl << "/" << c.head << "/" << c.sector << " +" << s;
        }
        EXPECT_EQ(inb(0x1F7), 0x50);
        EXPECT_EQ(inb(0x1F4) | inb(0x1F5) << 8, c.end_cyl);
        EXPECT_EQ(inb(0x1F6) & 0x0F, c.end_head);
        EXPECT_EQ(inb(0x1F3), c.end_sector);
    }
}

TEST_F(Ide, LbaReadsKeepTheTaskFile)
{
    attach(0, {64, 16, 63});
    resetide();
    lba(0x1234, 3);
    outb(0x1F7, 0x20);
    for (int s = 0; s < 3; s++) {
        ASSERT_EQ(wait_ready(), 0x58);
        EXPECT_EQ(read_sector(), sector_pattern(0x1234 + s));
    }
    // In LBA mode the registers still show the starting address 0x1234 after three sectors, unlike
    // the CHS reads above, where they move along.
    EXPECT_EQ(inb(0x1F3), 0x34);
    EXPECT_EQ(inb(0x1F4), 0x12);
    EXPECT_EQ(inb(0x1F5), 0x00);
    EXPECT_EQ(inb(0x1F6), 0xE0);
}

TEST_F(Ide, CountZeroReads256SectorsWithOneInterruptEach)
{
    attach(0, {2, 16, 63});
    resetide();
    // A count register of 0 means 256 sectors.
    lba(10, 0);
    inb(0x1F7);
    outb(0x1F7, 0x20);
    int interrupts = 0;
    for (int s = 0; s < 256; s++) {
        ASSERT_EQ(wait_ready(), 0x58) << s;
        if (irq14())
            interrupts++;
        // The interrupt is acknowledged before the data is taken, because reading a sector's last
        // word lets the next one begin. Cleared later, the next request could be lost from the
        // count.
        inb(0x1F7); // acknowledges
        clear_irq();
        ASSERT_EQ(read_sector(), sector_pattern(10 + s)) << s;
    }
    EXPECT_EQ(interrupts, 256);
    EXPECT_EQ(inb(0x1F7), 0x50);
}

TEST_F(Ide, WritesLandInTheImage)
{
    std::string path = attach(0, {4, 2, 17});
    resetide();
    // Cylinder 1, head 1, sector 17 is the last sector of its cylinder: 34 + 17 + 16 = 67. The
    // second sector therefore belongs to cylinder 2, at 68.
    chs(1, 1, 17, 2);
    outb(0x1F7, 0x30);
    // A write asks for its first sector straight away, with no emulated time run in between.
    EXPECT_EQ(inb(0x1F7), 0x58);
    for (int s = 0; s < 2; s++) {
        write_sector(sector_pattern(5000 + s));
        // After the first sector the drive requests another (0x58); after the second it is
        // finished (0x50).
        EXPECT_EQ(wait_ready(), s ? 0x50 : 0x58) << s;
    }
    EXPECT_EQ(file_bytes(path, (1 * 34 + 17 + 16) * 512, 512), sector_pattern(5000));
    EXPECT_EQ(file_bytes(path, (2 * 34 + 0) * 512, 512), sector_pattern(5001));
    EXPECT_EQ(inb(0x1F4), 2);
}

TEST_F(Ide, MultipleTransfersInterruptPerBlock)
{
    std::string path = attach(0, {8, 16, 63});
    resetide();
    outb(0x1F2, 4);
    outb(0x1F7, 0xC6); // SET MULTIPLE MODE
    EXPECT_EQ(inb(0x1F7), 0x50);
    // Bit 8 marks the setting as valid and the low byte is the block size, 4.
    EXPECT_EQ(identify()[59], 0x0104);

    // Ten sectors in blocks of 4 make transfers of 4, 4 and 2. The loop waits just at the start of
    // a block, so the other sectors must be readable immediately.
    lba(100, 10);
    inb(0x1F7);
    clear_irq();
    outb(0x1F7, 0xC4);
    std::vector<int> irq_before;
    for (int s = 0; s < 10; s++) {
        if (s % 4 == 0)
            wait_ready();
        if (irq14()) {
            // Stores the one-based number of the sector about to be read, which makes 1, 5 and 9
            // the starts of the three blocks.
            irq_before.push_back(s + 1);
            inb(0x1F7);
            clear_irq();
        }
        ASSERT_EQ(read_sector(), sector_pattern(100 + s)) << s;
    }
    EXPECT_EQ(irq_before, (std::vector<int>{1, 5, 9}));

    // Six sectors form blocks of 4 and 2. On a write the interrupt follows the data, so the check
    // comes after each sector is sent and finds 2 in total.
    lba(200, 6);
    outb(0x1F7, 0xC5);
    int irqs = 0;
    for (int s = 0; s < 6; s++) {
        write_sector(sector_pattern(9000 + s));
        if (irq14()) {
            irqs++;
            inb(0x1F7);
            clear_irq();
        }
    }
    EXPECT_EQ(irqs, 2);
    EXPECT_EQ(inb(0x1F7), 0x50);
    for (int s = 0; s < 6; s++)
        EXPECT_EQ(file_bytes(path, (200 + s) * 512, 512), sector_pattern(9000 + s)) << s;
}

TEST_F(Ide, MultipleWithoutBlockSizeAborts)
{
    attach(0, {8, 16, 63});
    resetide();
    // No block size has been set, so both commands end at once with the error bit in the status
    // and 0x04, command aborted, in the error register.
    for (uint8_t cmd : {0xC4, 0xC5}) {
        lba(0, 1);
        outb(0x1F7, cmd);
        EXPECT_EQ(inb(0x1F7), 0x51) << int(cmd);
        EXPECT_EQ(inb(0x1F1), 0x04);
    }
}

TEST_F(Ide, ErrorsAndImmediateAborts)
{
    // The geometry has 4 * 2 * 17 = 136 sectors and the file 100. Sector 136 is thus the first
    // invalid address.
    attach(0, {4, 2, 17}, 100);
    resetide();
    // The timer column separates commands rejected as soon as they are written from those that
    // fail when the timer fires. Error 0x04 is an aborted command and 0x10 an address that was not
    // found.
    struct Case {
        const char *what;
        uint8_t cmd;
        bool lba_mode;
        int addr_or_sector;
        int count;
        bool timer; // the abort comes at completion
        uint8_t error;
    } cases[] = {
        {"unknown 00h", 0x00, false, 1, 1, false, 0x04},
        {"unknown 71h", 0x71, false, 1, 1, false, 0x04},
        {"unknown 8Fh", 0x8F, false, 1, 1, false, 0x04},
        {"SET FEATURES on a disk", 0xEF, false, 1, 1, true, 0x04},
        {"IDLE", 0xE3, false, 1, 1, false, 0x04},
        {"CHS sector 0", 0x20, false, 0, 1, true, 0x10},
        {"write to CHS sector 0", 0x30, false, 0, 1, true, 0x10},
        {"read past the image", 0x20, true, 136, 1, true, 0x10},
        {"write past the image", 0x30, true, 136, 1, true, 0x10},
    };
    for (const Case &c : cases) {
        if (c.lba_mode)
            lba(uint32_t(c.addr_or_sector), c.count);
        else
            chs(0, 0, c.addr_or_sector, c.count);
        // Removes the interrupt of the previous case, since the final check expects this command
        // to raise its own.
        inb(0x1F7);
        clear_irq();
        outb(0x1F7, c.cmd);
        // A write reports a bad address after taking the sector's data, so the data has to be
        // supplied before the error can appear.
        if (c.cmd == 0x30)
            write_sector(std::vector<uint8_t>(512, 1));
        // Looked at before any waiting, while a deferred failure is still pending.
        EXPECT_EQ(ide_timer[0].enabled != 0, c.timer) << c.what;
        EXPECT_EQ(wait_ready(), 0x51) << c.what;
        EXPECT_EQ(inb(0x1F1), c.error) << c.what;
        EXPECT_TRUE(irq14()) << c.what;
    }
}

TEST_F(Ide, ReadRunningPastTheEndFailsAtTheFirstMissingSector)
{
    attach(0, {4, 2, 17}, 100); // geometry of 136 sectors over 100 in the file
    resetide();
    // Sectors 134 and 135 are inside the geometry and succeed; 136 is not, so the third of the
    // four requested sectors ends the command with an error.
    lba(134, 4);
    outb(0x1F7, 0x20);
    EXPECT_EQ(wait_ready(), 0x58);
    EXPECT_EQ(read_sector().size(), 512u); // 134: inside, beyond the short file
    EXPECT_EQ(wait_ready(), 0x58);
    read_sector(); // 135
    EXPECT_EQ(wait_ready(), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x10);
}

TEST_F(Ide, FailedWriteIsReportedToTheGuest)
{
    std::string path = attach(0, {4, 2, 17});
    resetide();
    // Set on the attached drive after resetide, so the command is accepted normally and the image
    // layer refuses the write. The guest sees 0x04 here, in contrast to 0x10 for an address out of
    // range.
    ide_drives[0].hdd_file.read_only = 1;
    lba(3, 1);
    outb(0x1F7, 0x30);
    write_sector(std::vector<uint8_t>(512, 0xAB));
    EXPECT_EQ(wait_ready(), 0x51);
    EXPECT_EQ(inb(0x1F1), 0x04);
    EXPECT_EQ(file_bytes(path, 3 * 512, 512), sector_pattern(3));
}

TEST_F(Ide, OneSectorPerTrackGeometry)
{
    attach(0, {8, 2, 1});
    resetide();
    // With one sector per track, each step moves to another head. The start is (1 * 2 + 1) * 1 =
    // 3, and sectors 3, 4 and 5 end at cylinder 2, head 1.
    chs(1, 1, 1, 3);
    outb(0x1F7, 0x20);
    for (int s = 0; s < 3; s++) {
        ASSERT_EQ(wait_ready(), 0x58);
        EXPECT_EQ(read_sector(), sector_pattern(3 + s)) << s;
    }
    EXPECT_EQ(inb(0x1F4), 2);
    EXPECT_EQ(inb(0x1F6) & 0x0F, 1);
    // INITIALIZE DEVICE PARAMETERS to 1 sector and 1 head, then 0 sectors: no trap.
    chs(0, 0, 1, 1);
    // The command takes the sectors per track from the count register and the number of heads from
    // the head field plus one, so count 1 with head 0 means 1 and 1.
    outb(0x1F7, 0x91);
    EXPECT_EQ(wait_ready(), 0x50);
    EXPECT_EQ(ide_drives[0].hdd_file.spt, 1);
    EXPECT_EQ(ide_drives[0].hdd_file.hpc, 1);
    chs(0, 0, 1, 0);
    outb(0x1F7, 0x91);
    wait_ready();
    // With 0 sectors per track the cylinder contributes nothing: (2 * 1 + 0) * 0 + 0 = 0, so
    // sector 0 is read.
    chs(2, 0, 1, 1);
    outb(0x1F7, 0x20);
    EXPECT_EQ(wait_ready(), 0x58);
    EXPECT_EQ(read_sector(), sector_pattern(0));
}

TEST_F(Ide, StatusReadsAndTheInterruptLine)
{
    attach(0, {4, 2, 17});
    resetide();
    outb(0x1F7, 0x10);
    wait_ready();
    EXPECT_TRUE(irq14());
    // Reading the alternate status leaves the interrupt pending, whereas reading 0x1F7 drops both
    // the line and irqstat.
    EXPECT_EQ(inb(0x3F6), 0x50);
    EXPECT_TRUE(irq14());
    EXPECT_EQ(ide_drives[0].irqstat, 1);
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_FALSE(irq14());
    EXPECT_EQ(ide_drives[0].irqstat, 0);
    // nIEN keeps the line quiet.
    outb(0x3F6, 0x02);
    outb(0x1F7, 0x10);
    wait_ready();
    EXPECT_FALSE(irq14());
    // The drive still records the interrupt internally; just the signal to the interrupt
    // controller is held back.
    EXPECT_EQ(ide_drives[0].irqstat, 1);
}

TEST_F(Ide, WordReadOfAnyTaskFilePortReadsData)
{
    attach(0, {4, 2, 17});
    resetide();
    lba(7, 1);
    outb(0x1F7, 0x20);
    wait_ready();
    // The access is 16 bits wide, so port 0x1F2 delivers the first data word instead of the count
    // register. It also advances the buffer: the 32-bit read that follows starts with bytes 2 and
    // 3.
    uint16_t w = inw(0x1F2);
    EXPECT_EQ(w, sector_pattern(7)[0] | sector_pattern(7)[1] << 8);
    uint32_t l = inl(0x1F0);
    EXPECT_EQ(l & 0xFFFF, uint32_t(sector_pattern(7)[2] | sector_pattern(7)[3] << 8));
}

TEST_F(Ide, OnlyASlave)
{
    attach(1, {4, 2, 17});
    resetide();
    EXPECT_EQ(ide_drives[0].type, IDE_NONE);
    EXPECT_EQ(ide_drives[1].type, IDE_HDD);
    // With unit 0 selected and absent the status reads 0. Writing 0xB0 selects unit 1, and its
    // registers then answer.
    EXPECT_EQ(inb(0x1F7), 0x00);
    outb(0x1F6, 0xB0);
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_EQ(inb(0x1F6), 0xB0);
}

TEST_F(Ide, SoftResetHoldsBothUnitsBusy)
{
    attach(0, {4, 2, 17});
    attach(1, {4, 2, 17});
    resetide();
    // Bit 2 of the control port is raised and lowered again; the reset time then runs on the
    // timer.
    outb(0x3F6, 0x04);
    outb(0x3F6, 0x00);
    EXPECT_EQ(inb(0x1F7), 0x80);
    // The two waits bracket the end of the reset: still busy at 4.9 ms, ready at 5.1 ms. It
    // finishes without an interrupt.
    fixture_run_usec(4900);
    EXPECT_EQ(inb(0x1F7), 0x80);
    fixture_run_usec(200);
    EXPECT_EQ(inb(0x1F7), 0x50);
    EXPECT_EQ(inb(0x1F1), 0x01);
    EXPECT_FALSE(irq14());

    outb(0x3F6, 0x04);
    outb(0x3F6, 0x00);
    outb(0x1F6, 0xB0); // selecting the other unit ends the reset at once
    EXPECT_EQ(inb(0x1F7), 0x50);
    // The timer must be stopped as well, or it would fire later for a reset that is already over.
    EXPECT_FALSE(ide_timer[0].enabled);
}

TEST_F(Ide, DiagnosticAndDeviceResetGiveTheSignature)
{
    attach(0, {4, 2, 17});
    resetide();
    // Fills the registers with values unlike the signature, so the checks below prove that the
    // diagnostic command replaced them.
    chs(0x1234, 5, 9, 7);
    outb(0x1F7, 0x90);
    EXPECT_EQ(wait_ready(), 0x50);
    EXPECT_EQ(inb(0x1F1), 0x01);
    EXPECT_EQ(inb(0x1F2), 1);
    EXPECT_EQ(inb(0x1F3), 1);
    EXPECT_EQ(inb(0x1F4), 0);
    EXPECT_EQ(inb(0x1F5), 0);
    outb(0x1F7, 0xE5);
    EXPECT_EQ(inb(0x1F2), 0xFF);
}

TEST_F(Ide, DataPortNeverLeavesItsBuffer)
{
    resetide();
    // Goes three times round the buffer on both channels with no disk attached, reading one and
    // writing the other. pos counts bytes, hence the doubled limit below.
    for (int i = 0; i < 3 * IDE_BUFFER_WORDS; i++) {
        inw(0x1F0);
        outw(0x170, 0);
    }
    EXPECT_LT(ide_drives[0].pos, IDE_BUFFER_WORDS * 2);
    // A loaded state with absurd values stays inside the records.
    ide_drives[0].pos = 0x7FFFFFF0;
    cur_ide[0] = 76; // still unit 0
    // Together these fake a disk read in progress with positions far outside the buffer and no
    // image open. The port read and the direct call of the timer's callback must cope, and the
    // command must end with the error bit set.
    ide_drives[0].sector_pos = 1 << 20;
    ide_drives[0].command = 0x20;
    ide_drives[0].type = IDE_HDD;
    inw(0x1F0);
    callbackide(0);
    EXPECT_EQ(inb(0x1F7) & 0x01, 0x01);
}

TEST_F(Ide, CloseDisablesTheTimers)
{
    attach(0, {4, 2, 17});
    resetide();
    lba(0, 1);
    outb(0x1F7, 0x20);
    // A read is in flight, so closing has a running timer to stop; left enabled, it would fire
    // after the image is gone.
    EXPECT_TRUE(ide_timer[0].enabled);
    ide_close(instance);
    EXPECT_FALSE(ide_timer[0].enabled);
    EXPECT_FALSE(ide_timer[1].enabled);
    EXPECT_EQ(ide_drives[0].hdd_file.file, nullptr);
    // TearDown closes instance again, so a new one is created for it to close.
    instance = ide_init(nullptr);
}

TEST_F(Ide, NonIdeControllerLeavesUnitsEmpty)
{
    attach(0, {4, 2, 17});
    // The name changes after ide_init but before resetide, so the choice must be looked up when
    // the units are attached. The configured image is then not opened at all.
    strcpy(hdd_controller_name, "mfm_at");
    resetide();
    EXPECT_EQ(ide_drives[0].type, IDE_NONE);
    EXPECT_EQ(ide_drives[0].hdd_file.file, nullptr);
}

// The CD-ROM unit is an ATAPI device even when a hard-disk image is configured on it.
TEST_F(Ide, CdromUnitTakesPrecedenceOverADiskImage)
{
    attach(2, {4, 2, 17});
    // Replaces the -1 from SetUp. Unit 2 is the first unit of the secondary channel, so it is
    // reached through ports 0x170 to 0x177.
    cdrom_channel = 2;
    resetide();
    EXPECT_NE(ide_drives[2].type, IDE_HDD);
    EXPECT_EQ(ide_drives[2].hdd_file.file, nullptr);
    outb(0x176, 0xA0);
    EXPECT_EQ(inb(0x174), 0x14); // the ATAPI signature
    EXPECT_EQ(inb(0x175), 0xEB);
}

TEST_F(Ide, SecondaryChannel)
{
    attach(3, {4, 2, 17});
    resetide();
    // 0xF0 selects the second unit in LBA mode, which is unit 3 on this channel. The address is
    // then sector 9.
    outb(0x176, 0xF0);
    outb(0x172, 1);
    outb(0x173, 9);
    outb(0x174, 0);
    outb(0x175, 0);
    outb(0x177, 0x20);
    // wait_ready polls the primary channel, so the same wait is written out here for port 0x376.
    for (int i = 0; i < 100 && (inb(0x376) & 0x80); i++)
        fixture_run_usec(100);
    EXPECT_EQ(inb(0x376), 0x58);
    // The secondary channel uses IRQ 15, input 7 of the second controller.
    EXPECT_TRUE(pic2.irr & 0x80);
    EXPECT_EQ(inw(0x170), sector_pattern(9)[0] | sector_pattern(9)[1] << 8);
}

TEST_F(Ide, StateReportsSevenRecordsAndKeepsImages)
{
    size_t size = 0;
    int count = 0;
    ss_keep_t *keep = nullptr;
    void *cur = nullptr;
    void *records = ide_state(&size, &count, &keep, &cur);
    EXPECT_EQ(records, static_cast<void *>(ide_drives));
    EXPECT_EQ(size, sizeof(ide_t));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(cur, static_cast<void *>(cur_ide));
    ASSERT_NE(keep, nullptr);
    bool file_kept = false, bridge_kept = false;
    // The list ends with an entry of length 0. The flags gather matches over the whole list, so
    // the order of its entries does not matter.
    for (ss_keep_t *k = keep; k->length; k++) {
        file_kept |= k->offset == offsetof(ide_t, hdd_file) && k->length == sizeof(hdd_file_t);
        bridge_kept |= k->offset == offsetof(ide_t, bridge);
    }
    EXPECT_TRUE(file_kept);
    EXPECT_TRUE(bridge_kept);
}

} // namespace
