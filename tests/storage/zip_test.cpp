// The ZIP 100 target on a SCSI bus and behind an IDE unit's packet bridge, over disk images
// written by the tests: insertion and removal, capacity, reads and writes, write protection,
// the mode and vendor pages, IDENTIFY, and the error answers.
#include "storage/zip.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/timer.h"
#include "storage/atapi_bridge.h"
#include "storage/cdrom.h"
#include "storage/cdrom_support.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/packet_support.h"

using namespace packet_test;
using cd_test::ScratchDir;

namespace {

constexpr int ZIP_ID = 1;

// i * 5 alone repeats after 256 bytes; i >> 7 tells the two halves of a block apart. Block 5, byte
// 300 gives 55 + 1500 + 2 = 1557, which is 15h in eight bits. Blocks repeat after 256, so
// neighbouring blocks differ.
uint8_t disk_byte(int block, int i) { return uint8_t(block * 11 + i * 5 + (i >> 7)); }

Bytes disk_blocks(int first, int count)
{
    Bytes v;
    for (int b = first; b < first + count; b++)
        for (int i = 0; i < 512; i++)
            v.push_back(disk_byte(b, i));
    return v;
}

// A disk image of `size` bytes with patterned blocks 0-299 and the last 8; the rest a hole.
std::string make_disk(const std::string &path, off_t size = ZIP_IMAGE_SIZE)
{
    FILE *f = fopen(path.c_str(), "wb");
    // The path is returned even when the file could not be created; the caller then notices at
    // zip_load.
    if (!f)
        return path;
    Bytes head = disk_blocks(0, 300);
    fwrite(head.data(), 1, head.size(), f);
    // Only a full-sized image gets the patterned tail. Writing it for the smaller sizes would be
    // pointless, as truncate would cut it off.
    if (size == ZIP_IMAGE_SIZE) {
        Bytes tail = disk_blocks(ZIP_BLOCKS - 8, 8);
        fseeko(f, off_t(ZIP_BLOCKS - 8) * 512, SEEK_SET);
        fwrite(tail.data(), 1, tail.size(), f);
    }
    fclose(f);
    // Cuts or extends the file to the exact size, leaving a hole that reads as zeros. It has to
    // follow fclose, or buffered data could be written after the cut.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

Bytes file_bytes(const std::string &path, off_t offset, size_t n)
{
    Bytes v(n);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return {};
    fseeko(f, offset, SEEK_SET);
    // Shrinks the result to what was really read, so a short file fails a comparison by its length
    // instead of matching on zeros.
    v.resize(fread(v.data(), 1, n, f));
    fclose(f);
    return v;
}

class ScsiZip : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        saved_cd = cdrom_channel;
        saved_zip = zip_channel;
        cdrom_channel = -1;
        // The channels are set before scsi_bus_init, which puts the drive in the slot that
        // zip_channel names. The old values are saved because these are globals shared with other
        // tests.
        zip_channel = ZIP_ID;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        memset(&bus, 0, sizeof(bus));
        scsi_bus_init(&bus);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // the targets' timers go before their records
        scsi_bus_close(&bus);
        cdrom_channel = saved_cd;
        zip_channel = saved_zip;
    }
    // Loads a valid disk and takes the attention its insertion raises.
    std::string insert()
    {
        std::string p = make_disk(dir / "zip.img");
        zip_load(p.c_str());
        EXPECT_EQ(zip_loaded(), 1);
        // TEST UNIT READY consumes the unit attention. Without it, the first command of each test
        // would fail with 6/28h.
        run({0x00, 0, 0, 0, 0, 0});
        return p;
    }
    Result run(const Bytes &cdb, const Bytes &out = {}) { return exec(&bus, ZIP_ID, cdb, out); }
    Sense sense() { return request_sense(&bus, ZIP_ID); }
    // Runs a command that has to fail and fetches its sense right after it, before another command
    // can replace it. The expected triple is sense key, additional code and qualifier.
    void expect_check(const Bytes &cdb, Sense want)
    {
        Result r = run(cdb);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
        EXPECT_EQ(sense(), want);
    }

    scsi_bus_t bus{};
    ScratchDir dir;
    int saved_cd = 2, saved_zip = -1;
};

const Bytes TUR = {0x00, 0, 0, 0, 0, 0};

TEST_F(ScsiZip, EmptyDriveAnswersNotReady)
{
    EXPECT_EQ(bus.devices[ZIP_ID], &scsi_zip);
    EXPECT_EQ(zip_loaded(), 0);
    expect_check(TUR, {2, 0x3A, 0});
    expect_check({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {2, 0x3A, 0});
    Result inq = run({0x12, 0, 0, 0, 36, 0});
    EXPECT_EQ(inq.status, 0);
    // INQUIRY works without a disk. The text from byte 8 is 28 characters long: 8 for the vendor,
    // 16 for the product and 4 for the revision.
    ASSERT_EQ(inq.data.size(), 36u);
    EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.end()), "IOMEGA  ZIP 100         E.08");
    EXPECT_EQ(inq.data[2], 0x02); // SCSI
    EXPECT_EQ(inq.data[3], 0x02);
    // The allocation length is only an upper limit; the full answer is 96 bytes.
    EXPECT_EQ(run({0x12, 0, 0, 0, 255, 0}).data.size(), 96u);
}

TEST_F(ScsiZip, InsertionRaisesOneAttention)
{
    std::string p = make_disk(dir / "zip.img");
    zip_load(p.c_str());
    ASSERT_EQ(zip_loaded(), 1);
    // The first command after the insertion is refused with the attention, the next one succeeds.
    // Ejecting raises none: the drive is simply not ready.
    expect_check(TUR, {6, 0x28, 0});
    EXPECT_EQ(run(TUR).status, 0);
    zip_eject();
    EXPECT_EQ(zip_loaded(), 0);
    expect_check(TUR, {2, 0x3A, 0});
}

TEST_F(ScsiZip, WrongSizedImagesAreRefused)
{
    // One byte short, one block too long, and the size of a 1440 KB floppy. The size has to match
    // exactly.
    for (off_t size : {off_t(ZIP_IMAGE_SIZE - 1), off_t(ZIP_IMAGE_SIZE + 512), off_t(1474560)}) {
        SCOPED_TRACE(size);
        std::string p = make_disk(dir / "bad.img", size);
        zip_load(p.c_str());
        EXPECT_EQ(zip_loaded(), 0);
    }
    zip_load((dir / "missing.img").c_str());
    EXPECT_EQ(zip_loaded(), 0);
}

TEST_F(ScsiZip, CapacityAndReads)
{
    insert();
    // The first four bytes are 0x30000, the value of ZIP_BLOCKS, and the last four are the block
    // size, 512. Valid addresses run from 0 to 0x2FFFF.
    EXPECT_EQ(run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data, (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));
    struct Case {
        const char *label;
        Bytes cdb;
        int first, count;
    } cases[] = {
        {"READ(6)", {0x08, 0, 0, 5, 2, 0}, 5, 2},
        {"READ(6) count 0 means 256", {0x08, 0, 0, 10, 0, 0}, 10, 256},
        {"READ(10)", {0x28, 0, 0, 0, 0, 40, 0, 0, 3, 0}, 40, 3},
        {"READ(10) of the last blocks", {0x28, 0, 0, 0x02, 0xFF, 0xF8, 0, 0, 8, 0}, ZIP_BLOCKS - 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Result r = run(c.cdb);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.data.size(), size_t(c.count) * 512);
        EXPECT_TRUE(r.data == disk_blocks(c.first, c.count));
    }
}

TEST_F(ScsiZip, WritesReachTheImage)
{
    std::string p = insert();
    Bytes data(3 * 512);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 3 + 1);
    // Block 0x1000 lies in the hole of the image, past the 300 patterned blocks, so the data found
    // there can only come from this write.
    Result w = run({0x2A, 0, 0, 0, 0x10, 0x00, 0, 0, 3, 0}, data);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out_taken, data.size());
    // Reads through a second handle while the drive still has the disk loaded: the write must have
    // reached the file by the end of the command, not wait for an eject.
    EXPECT_EQ(file_bytes(p, off_t(0x1000) * 512, data.size()), data);
    EXPECT_EQ(run({0x28, 0, 0, 0, 0x10, 0x00, 0, 0, 3, 0}).data, data);

    Result w6 = run({0x0A, 0, 0, 2, 1, 0}, Bytes(512, 0xA5)); // WRITE(6) of block 2
    EXPECT_EQ(w6.status, 0);
    EXPECT_EQ(file_bytes(p, 2 * 512, 512), Bytes(512, 0xA5));
    EXPECT_EQ(file_bytes(p, 3 * 512, 512), disk_blocks(3, 1)); // its neighbour is untouched
    Result wv = run({0x2E, 0, 0, 0, 0, 7, 0, 0, 1, 0}, Bytes(512, 0x5A)); // WRITE AND VERIFY
    EXPECT_EQ(wv.status, 0);
    EXPECT_EQ(file_bytes(p, 7 * 512, 512), Bytes(512, 0x5A));
}

TEST_F(ScsiZip, WriteProtectedDisk)
{
    std::string p = insert();
    // Sets the flag on the loaded drive instead of loading a read-only file. WRITE(10), WRITE(6)
    // and FORMAT UNIT must then all answer 7/27h.
    zip_data->read_only = 1;
    expect_check({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {7, 0x27, 0});
    expect_check({0x0A, 0, 0, 0, 1, 0}, {7, 0x27, 0});
    expect_check({0x04, 0, 0, 0, 0, 0}, {7, 0x27, 0});
    EXPECT_EQ(file_bytes(p, 0, 512), disk_blocks(0, 1));
    // Write protection shows as bit 7 of the device-specific byte, which is byte 2 of the 6-byte
    // command's header and byte 3 of the 10-byte command's. Vendor page 2 reports it in byte 21.
    EXPECT_EQ(run({0x1A, 0, 0x3F, 0, 255, 0}).data[2], 0x80);
    EXPECT_EQ(run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 255, 0}).data[3], 0x80);
    EXPECT_EQ(run({0x06, 0, 0x02, 0, 32, 0}).data[21], 0x02);
    EXPECT_EQ(run({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}).data, disk_blocks(0, 1)); // reads still work
}

TEST_F(ScsiZip, TransfersOutsideTheDiskOrTheBuffersAreRefused)
{
    insert();
    // The first case ends at 0x2FFFC + 8 = 0x30004, four blocks too far. In the second, address
    // plus count wraps to 0 in 32 bits, so a range check on that sum would let it pass.
    const Bytes cases[] = {
        {0x28, 0, 0, 0x02, 0xFF, 0xFC, 0, 0, 8, 0},       // runs past the last block
        {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0},    // absurd address
        {0x2A, 0, 0, 0x03, 0x00, 0x00, 0, 0, 1, 0},       // writes the block after the last
    };
    for (const Bytes &cdb : cases) {
        SCOPED_TRACE(int(cdb[0]));
        expect_check(cdb, {5, 0x21, 0});
    }
    // One command moves at most 512 blocks, 256 KB. A larger count is an invalid field, 5/24h,
    // even where the addresses are on the disk; 512 itself is still accepted.
    expect_check({0x28, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0}, {5, 0x24, 0}); // 513 blocks
    expect_check({0x2A, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, {5, 0x24, 0});
    EXPECT_EQ(run({0x28, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0}).data.size(), 512u * 512); // 512 still fit
}

TEST_F(ScsiZip, ModeSense)
{
    insert();
    Result r = run({0x1A, 0, 0x3F, 0, 255, 0});
    ASSERT_EQ(r.data.size(), 255u);
    // The length byte does not count itself: 254 for the 255 bytes returned.
    EXPECT_EQ(r.data[0], 0xFE);
    // Byte 3 announces an 8-byte block descriptor, which holds the count 0x30000 and the block
    // size 0x200.
    EXPECT_EQ(Bytes(r.data.begin() + 1, r.data.begin() + 12), (Bytes{0, 0, 8, 0, 3, 0, 0, 0, 0, 2, 0}));
    // Each page is a code, a length and that many bytes: 2 + 10, 2 + 14 and 2 + 4 give 34 bytes,
    // from 12 up to 46. The answer is then filled with zeros to the allocation length.
    const Bytes pages = {0x01, 0x0A, 0xC8, 0x16, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x50, 0x20, 0x02, 0x0E,
                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                         0x2F, 0x04, 0x5C, 0x0F, 0xFF, 0x0F};
    EXPECT_EQ(Bytes(r.data.begin() + 12, r.data.begin() + 46), pages);
    EXPECT_EQ(Bytes(r.data.begin() + 46, r.data.end()), Bytes(209, 0));

    // The 10-byte form has an 8-byte header, so a single page gives 8 + 8 + 6 = 22 bytes. Its
    // length field is two bytes wide and excludes itself, hence 20.
    Result ten = run({0x5A, 0, 0x2F, 0, 0, 0, 0, 0, 22, 0});
    EXPECT_EQ(ten.data, (Bytes{0, 20, 0, 0, 0, 0, 0, 8, 0, 3, 0, 0, 0, 0, 2, 0, 0x2F, 0x04, 0x5C, 0x0F, 0xFF, 0x0F}));
    EXPECT_EQ(run({0x1A, 0, 0x01, 0, 6, 0}).data.size(), 6u);
    expect_check({0x1A, 0, 0x08, 0, 255, 0}, {5, 0x24, 0});
}

TEST_F(ScsiZip, VendorAndOtherCommands)
{
    insert();
    Result p1 = run({0x06, 0, 0x01, 0, 100, 0});
    ASSERT_EQ(p1.data.size(), 100u);
    EXPECT_EQ(p1.data[0], 0x58);
    EXPECT_EQ(Bytes(p1.data.begin() + 2, p1.data.begin() + 88), Bytes(86, 0xFF));
    EXPECT_EQ(p1.data[88], 0);
    Result p2 = run({0x06, 0, 0x02, 0, 40, 0});
    ASSERT_EQ(p2.data.size(), 40u);
    EXPECT_EQ(p2.data[0], 0x3D);
    EXPECT_EQ(p2.data[21], 0x00);
    // An unknown vendor page gives 5/25h, whereas an unknown mode page gives 5/24h.
    expect_check({0x06, 0, 0x03, 0, 40, 0}, {5, 0x25, 0});

    // SEND DIAGNOSTIC is accepted with the self-test bit, 04h, and refused without it.
    EXPECT_EQ(run({0x1D, 0x04, 0, 0, 0, 0}).status, 0);
    expect_check({0x1D, 0x00, 0, 0, 0, 0}, {5, 0x25, 0});
    expect_check({0x23, 0, 0, 0, 0, 0, 0, 0, 20, 0}, {5, 0x25, 0}); // READ FORMAT CAPACITIES: ATAPI only
    expect_check({0x0D, 0, 0, 0, 0, 0}, {5, 0x25, 0});              // eject: ATAPI only
    expect_check({0xC5, 0, 0, 0, 0, 0}, {5, 0x25, 0});
    // The top three bits of byte 1 carry the logical unit: 40h >> 5 is 2.
    expect_check({0x00, 0x40, 0, 0, 0, 0}, {5, 0x25, 0}); // LUN 2
    EXPECT_EQ(run({0x15, 0, 0, 0, 12, 0}, Bytes(12, 0)).out_taken, 12u);
    for (uint8_t op : {0x01, 0x0B, 0x16, 0x17, 0x1E, 0x2B, 0x2F})
        EXPECT_EQ(run({op, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0) << int(op);

    // Bit 0 of byte 1 asks for descriptor format. With nothing pending, the answer is the bare
    // 8-byte header with response code 72h.
    Result s = run({0x03, 0x01, 0, 0, 8, 0}); // descriptor format, nothing pending
    EXPECT_EQ(s.data, (Bytes{0x72, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(run({0x1B, 0, 0, 0, 0x01, 0}).status, 0); // start: the disk stays
    EXPECT_EQ(zip_loaded(), 1);
    // Has to come last, as it empties the drive.
    EXPECT_EQ(run({0x1B, 0, 0, 0, 0x00, 0}).status, 0); // stop: the disk leaves
    EXPECT_EQ(zip_loaded(), 0);
}

TEST_F(ScsiZip, FormatUnitZeroesTheDisk)
{
    std::string p = insert();
    EXPECT_EQ(run({0x04, 0, 0, 0, 0, 0}).status, 0);
    // Both ranges carried a pattern from make_disk, so zeros here show that the format really
    // wrote the first and the last blocks.
    EXPECT_EQ(file_bytes(p, 0, 4096), Bytes(4096, 0));
    EXPECT_EQ(file_bytes(p, off_t(ZIP_BLOCKS - 1) * 512, 512), Bytes(512, 0));
}

// The same drive behind the primary master IDE unit.
class AtapiZip : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        registration_lists_clear();
        hdd_controller_init_builtin();
        strcpy(hdd_controller_name, "ide");
        saved_cd = cdrom_channel;
        saved_zip = zip_channel;
        cdrom_channel = -1;
        // Unit 2 is the master of the secondary channel, which is why the tests talk to SEC_BASE.
        // It has to be set before ide_init and resetide.
        zip_channel = 2;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        // Clears the hard disks, so none is configured alongside the drive under test.
        for (auto &h : hdc)
            h = {};
        ide_set_bus_master(nullptr, nullptr, nullptr, nullptr);
        instance = ide_init(nullptr);
        resetide();
        // A0h in the drive register selects the master; later register accesses then go to unit 2.
        outb(SEC_BASE + 6, 0xA0);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // the targets' timers go before their records
        for (int u = 0; u < IDE_UNITS; u++) {
            atapi_bridge_close(ide_drives[u].bridge);
            // Clearing the pointer keeps a closed bridge from being reached again through
            // ide_drives, which outlives the test.
            ide_drives[u].bridge = nullptr;
        }
        ide_close(instance);
        strcpy(hdd_controller_name, "none");
        cdrom_channel = saved_cd;
        zip_channel = saved_zip;
    }
    void *instance = nullptr;
    ScratchDir dir;
    int saved_cd = 2, saved_zip = -1;
};

TEST_F(AtapiZip, PacketCommands)
{
    ASSERT_EQ(ide_drives[2].type, IDE_ATAPI);
    EXPECT_EQ(zip_data->is_atapi, 1);
    PacketRun inq = packet({0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(inq.data().size(), 36u);
    // On the SCSI bus the same two bytes are both 02h, so the target has to know which interface
    // it sits on.
    EXPECT_EQ(inq.data()[2], 0x00);
    EXPECT_EQ(inq.data()[3], 0x21);

    PacketRun fc = packet({0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0});
    ASSERT_EQ(fc.data().size(), 20u); // whatever the allocation length
    // Byte 8 is the descriptor type of the current capacity: 3 for no disk, 2 for a formatted one.
    // The 20 bytes are a 4-byte header and two 8-byte descriptors.
    EXPECT_EQ(fc.data()[8], 0x03);    // no disk

    // The error register carries the sense key in its high half and the abort bit, 04h. 24h is
    // therefore key 2, not ready; 6Ch below is key 6 with the media change bit, 08h, added.
    EXPECT_EQ(packet({0x00}).error, 0x24);
    std::string p = make_disk(dir / "zip.img");
    zip_load(p.c_str());
    EXPECT_EQ(packet({0x00}).error, 0x6C);
    EXPECT_EQ(packet({0x00}).status, 0x50);
    EXPECT_EQ(packet({0x23, 0, 0, 0, 0, 0, 0, 0, 20, 0}).data()[8], 0x02);

    // FFFEh holds 127 whole blocks.
    PacketRun rd = packet({0x28, 0, 0, 0, 0, 0, 0, 0, 200, 0}, 0xFFFE);
    EXPECT_EQ(rd.status, 0x50);
    // 65534 / 512 rounds down to 127 blocks, or 65024 bytes. The other 73 of the 200 blocks make
    // up the second burst, 37376 bytes.
    EXPECT_EQ(rd.counts, (std::vector<int>{65024, 37376}));
    EXPECT_TRUE(rd.data() == disk_blocks(0, 200));

    Bytes data(1024, 0x3C);
    PacketRun wr = packet({0x2A, 0, 0, 0, 0, 50, 0, 0, 2, 0}, 0x0200, data);
    EXPECT_EQ(wr.status, 0x50);
    // The byte count limit of 200h splits the two blocks into one burst each.
    EXPECT_EQ(wr.counts, (std::vector<int>{512, 512}));
    EXPECT_EQ(file_bytes(p, 50 * 512, 1024), data);

    EXPECT_EQ(packet({0x0D}).status, 0x50); // eject
    EXPECT_EQ(zip_loaded(), 0);
}

TEST_F(AtapiZip, IdentifyAndSetFeatures)
{
    outb(SEC_BASE + 7, 0xA1);
    uint16_t w[256];
    for (uint16_t &v : w)
        v = inw(SEC_BASE);
    // IDENTIFY strings hold the first character of each pair in the high byte, so a word gives
    // high, then low.
    auto text = [&](int first, int words) {
        std::string s;
        for (int i = first; i < first + words; i++) {
            s += char(w[i] >> 8);
            s += char(w[i] & 0xFF);
        }
        return s;
    };
    // Bits 15-14 of 10b mark a packet device, bit 7 removable media, and zero in bits 1-0 means
    // 12-byte packets.
    EXPECT_EQ(w[0], 0x80C0);
    EXPECT_EQ(text(10, 10), std::string(20, ' '));
    EXPECT_EQ(text(23, 4), "E.08    ");
    EXPECT_EQ(text(27, 20), "IOMEGA ZIP 100 ATAPI                    ");
    // The low byte lists multiword DMA modes 0 and 1 as supported; bit 8 shows mode 0 as active.
    // Bit 0 of word 64 announces PIO mode 3.
    EXPECT_EQ(w[63], 0x0103);
    EXPECT_EQ(w[64], 0x0001);
    EXPECT_EQ(w[126], 0xFFFE);

    // The upper five bits of the value choose the kind of transfer, the lower three the mode. 0Bh
    // is PIO mode 3 and 21h multiword DMA mode 1; 0Ch and 22h ask for one mode more and get the
    // error bit, 51h.
    struct Case {
        uint8_t value;
        uint8_t status;
    } cases[] = {{0x0B, 0x50}, {0x0C, 0x51}, {0x21, 0x50}, {0x22, 0x51}};
    for (const Case &c : cases) {
        outb(SEC_BASE + 1, 0x03);
        outb(SEC_BASE + 2, c.value);
        // The command goes last, since writing it starts execution with the feature and value
        // already in place.
        outb(SEC_BASE + 7, 0xEF);
        tavo_test::fixture_run_usec(3000);
        EXPECT_EQ(inb(SEC_BASE + 7), c.status) << int(c.value);
    }
    // The refused requests came after the accepted ones and must not have changed the modes.
    EXPECT_EQ(zip_data->pio_mode, 3);
    EXPECT_EQ(zip_data->dma_mode, 1);
}

} // namespace
