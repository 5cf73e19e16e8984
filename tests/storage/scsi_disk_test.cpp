// The SCSI hard-disk target on a host adapter's bus, driven command by command over small raw
// images: identification, sense data, capacity, reads and writes of both sizes against the
// file, mode pages, the 500-microsecond delay, and the errors for bad ranges and failing images.
#include <cstring>
#include <string>
#include <vector>

#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/hdd_support.h"
#include "storage/ide.h"
#include "storage/scsi.h"
#include "storage/scsi_disk.h"
#include "storage/scsi_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;
using namespace scsi_test;
using namespace std::string_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// 20 cylinders, 4 heads, 17 sectors: 1,360 blocks.
constexpr int kBlocks = 20 * 4 * 17;

// Each test starts with an image for id 0 already configured by SetUp, but the bus is built only
// when the test calls start(). Extra disks, bad file names and CD-ROM ids have to be set before
// that call, because the targets are created from those settings.
class ScsiDisk : public MachineTest {
protected:
    ScratchDir dir;
    std::string path;
    scsi_bus_t bus{};
    // The channel settings are globals that outlive a test, so TearDown puts these copies back.
    int saved_cdrom = 0, saved_zip = 0;

    void SetUp() override
    {
        MachineTest::SetUp();
        saved_cdrom = cdrom_channel;
        saved_zip = zip_channel;
        // No SCSI id equals -1, so neither drive takes an id that a test expects to be empty or to
        // be a disk.
        cdrom_channel = zip_channel = -1;
        path = disk(0, 20, 4, 17, kBlocks);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // as the machine teardown does before closing devices
        scsi_bus_close(&bus);
        // Every slot is cleared, not just id 0, because tests also configure other ids through
        // disk().
        for (int u = 0; u < HDC_NUM; u++) {
            hdc[u] = {};
            ide_fn[u][0] = 0;
        }
        cdrom_channel = saved_cdrom;
        zip_channel = saved_zip;
    }
    // The geometry and the file length are given separately so that a test can make them disagree:
    // disk(1, 0, 0, 0, 4) makes a four-block file behind a disk with no blocks.
    std::string disk(int id, int cyl, int heads, int spt, int64_t file_blocks)
    {
        std::string p = make_raw(dir / ("d" + std::to_string(id) + ".img"), file_blocks);
        snprintf(ide_fn[id], IDE_FN_MAX, "%s", p.c_str());
        // The fields go in as sectors, heads, cylinders, the reverse of the parameter order.
        hdc[id] = {uint64_t(spt), uint64_t(heads), uint64_t(cyl)};
        return p;
    }
    void start() { scsi_bus_init(&bus); }
    // The cast holds only for an id whose image opened as a hard disk, and only after start(). For
    // other ids, check bus.devices first.
    scsi_hd_t *hd(int id = 0) { return static_cast<scsi_hd_t *>(bus.device_data[id]); }

    // Commands go to id 0; tests for other ids call run_command directly. The bytes in out are
    // what the initiator offers if the target asks for data.
    Transfer cmd(const Bytes &cdb, const Bytes &out = {}) { return run_command(&bus, 0, cdb, out); }
    // Status byte and the sense key, ASC and ASCQ that REQUEST SENSE then returns.
    Bytes sense()
    {
        // Eighteen bytes is the full fixed-format reply, with the key in byte 2, ASC in byte 12
        // and ASCQ in byte 13. A reply too short to hold them gives an empty result, which fails
        // the caller's comparison instead of reading past the end. Reading the sense also clears
        // it, so a second call returns zeros.
        Transfer t = cmd({0x03, 0, 0, 0, 18, 0});
        if (t.data_in.size() < 14)
            return {};
        return {t.data_in[2], t.data_in[12], t.data_in[13]};
    }
    // Builds the expected contents of n consecutive blocks, so a transfer of several blocks is
    // compared in one step.
    static Bytes blocks(int64_t first, int n)
    {
        Bytes v;
        for (int i = 0; i < n; i++) {
            Bytes s = sector_pattern(first + i);
            v.insert(v.end(), s.begin(), s.end());
        }
        return v;
    }
    // The block address is big-endian in bytes 2 to 5 and the count in bytes 7 and 8:
    // read10(0x400, 2) gives 28 00 00 00 04 00 00 00 02 00.
    static Bytes read10(uint32_t lba, uint16_t n)
    {
        return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, uint8_t(n >> 8),
                uint8_t(n), 0};
    }
    static Bytes write10(uint32_t lba, uint16_t n)
    {
        // WRITE(10) has the same layout as READ(10), so only the opcode changes.
        Bytes c = read10(lba, n);
        c[0] = 0x2A;
        return c;
    }
};

// These sequences are compared whole, so a stray or repeated phase fails a test. A refused command
// must also show this one: the target reports the error without asking for or sending data.
const std::vector<uint32_t> kStatusOnly = {SCSI_PHASE_COMMAND, SCSI_PHASE_STATUS, SCSI_PHASE_MESSAGE_IN};
const std::vector<uint32_t> kDataIn = {SCSI_PHASE_COMMAND, SCSI_PHASE_DATA_IN, SCSI_PHASE_STATUS,
                                       SCSI_PHASE_MESSAGE_IN};
const std::vector<uint32_t> kDataOut = {SCSI_PHASE_COMMAND, SCSI_PHASE_DATA_OUT, SCSI_PHASE_STATUS,
                                        SCSI_PHASE_MESSAGE_IN};

// An id stays empty for different reasons here: id 1 has no file name, while id 3 has a name
// inside a folder that does not exist, so its open fails.
TEST_F(ScsiDisk, TargetsExistOnlyWhereAnImageOpens)
{
    disk(2, 10, 2, 17, 340);
    snprintf(ide_fn[3], IDE_FN_MAX, "%s", (dir / "missing/none.img").c_str());
    cdrom_channel = 4;
    start();
    EXPECT_EQ(bus.devices[0], &scsi_hd);
    EXPECT_EQ(bus.devices[2], &scsi_hd);
    EXPECT_EQ(hd(2)->id, 2);
    EXPECT_EQ(hd(2)->bus, &bus);
    for (int id : {1, 3, 5, 6, 7})
        EXPECT_EQ(bus.devices[id], nullptr) << id;
    EXPECT_NE(bus.devices[4], &scsi_hd); // the CD-ROM's id
    // With no target at id 1, nothing answers the selection and the command never starts.
    EXPECT_FALSE(run_command(&bus, 1, {0, 0, 0, 0, 0, 0}).selected);
    EXPECT_TRUE(run_command(&bus, 2, {0, 0, 0, 0, 0, 0}).selected);
}

TEST_F(ScsiDisk, StatusOnlyCommands)
{
    start();
    const Bytes cmds[] = {
        {0x00, 0, 0, 0, 0, 0},             // TEST UNIT READY
        {0x01, 0, 0, 0, 0, 0},             // REZERO UNIT
        {0x04, 0, 0, 0, 0, 0},             // FORMAT UNIT
        {0x0B, 0, 0, 0, 0, 0},             // SEEK(6)
        {0x16, 0, 0, 0, 0, 0},             // RESERVE
        {0x17, 0, 0, 0, 0, 0},             // RELEASE
        {0x1B, 0, 0, 0, 1, 0},             // START STOP UNIT
        {0x1D, 0x04, 0, 0, 0, 0},          // SEND DIAGNOSTIC, self test
        {0x1E, 0, 0, 0, 0, 0},             // PREVENT ALLOW MEDIUM REMOVAL
        {0x2B, 0, 0, 0, 0, 9, 0, 0, 0, 0}, // SEEK(10)
        {0x2F, 0, 0, 0, 0, 9, 0, 0, 8, 0}, // VERIFY(10)
        {0x15, 0, 0, 0, 0, 0},             // MODE SELECT(6) with no parameters
    };
    // All commands share the same expectations, so the opcode is printed to tell which one failed.
    for (const Bytes &c : cmds) {
        Transfer t = cmd(c);
        EXPECT_TRUE(t.completed) << int(c[0]);
        EXPECT_EQ(t.phases, kStatusOnly) << int(c[0]);
        EXPECT_EQ(t.status, SCSI_STATUS_OK) << int(c[0]);
        EXPECT_EQ(t.message, 0) << int(c[0]);
    }
    // FORMAT UNIT writes nothing.
    EXPECT_EQ(file_bytes(path, 0, 512), sector_pattern(0));
}

TEST_F(ScsiDisk, InquiryIsCutToTheAllocationLength)
{
    start();
    Transfer t = cmd({0x12, 0, 0, 0, 36, 0});
    EXPECT_EQ(t.phases, kDataIn);
    ASSERT_EQ(t.data_in.size(), 36u);
    EXPECT_EQ(t.data_in[0], 0x00); // direct access
    EXPECT_EQ(t.data_in[1], 0x00); // not removable
    EXPECT_EQ(t.data_in[3], 0x02);
    // The additional length leaves out the first five bytes, 96 - 5 = 91, and keeps describing the
    // full reply even though only 36 bytes were sent.
    EXPECT_EQ(t.data_in[4], 91);   // additional length: the 96-byte reply
    // Eight characters of vendor, sixteen of product and four zero bytes of revision. The s suffix
    // keeps those zeros, which would end an ordinary C string.
    EXPECT_EQ(std::string(t.data_in.begin() + 8, t.data_in.begin() + 36), "Tavo    SCSI_HD         \0\0\0\0"s);
    EXPECT_EQ(cmd({0x12, 0, 0, 0, 255, 0}).data_in.size(), 96u);
    // Bytes 1 and 0 make a length of 256, which is more than the reply. A target that looked at
    // byte 4 alone would see 0 and send nothing.
    EXPECT_EQ(cmd({0x12, 0, 0, 1, 0, 0}).data_in.size(), 96u); // length bytes 3-4
    // An allocation length of zero is not an error; the data phase is simply skipped.
    Transfer none = cmd({0x12, 0, 0, 0, 0, 0});
    EXPECT_TRUE(none.completed);
    EXPECT_EQ(none.phases, kStatusOnly);
}

TEST_F(ScsiDisk, RequestSenseReportsAndClearsTheError)
{
    start();
    // The target does not implement this opcode, so it has to refuse it at once with no data
    // phase.
    Transfer bad = cmd({0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bad.status, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(bad.phases, kStatusOnly);
    Transfer t = cmd({0x03, 0, 0, 0, 255, 0});
    ASSERT_EQ(t.data_in.size(), 18u);
    // Fixed format: 0x70 marks a current error, byte 2 is the key for an illegal request, byte 7
    // counts the bytes after itself (18 - 8 = 10) and byte 12 is the ASC.
    Bytes want(18, 0);
    want[0] = 0x70;
    want[2] = 0x05;
    want[7] = 10;
    want[12] = 0x25;
    EXPECT_EQ(t.data_in, want);
    EXPECT_EQ(t.status, SCSI_STATUS_OK);
    EXPECT_EQ(sense(), (Bytes{0, 0, 0}));

    // Descriptor format, and the allocation length cuts the reply.
    cmd({0x1D, 0, 0, 0, 0, 0}); // SEND DIAGNOSTIC without self test fails
    // Bit 0 of byte 1 asks for descriptor format, where key, ASC and ASCQ follow in bytes 1 to 3.
    // With no descriptors the reply is eight bytes, however large the allocation length.
    Transfer d = cmd({0x03, 0x01, 0, 0, 255, 0});
    EXPECT_EQ(d.data_in, (Bytes{0x72, 0x05, 0x25, 0x00, 0, 0, 0, 0}));
    // The previous REQUEST SENSE cleared the error, so the command has to fail again before the
    // cut reply can show a key.
    cmd({0x1D, 0, 0, 0, 0, 0});
    EXPECT_EQ(cmd({0x03, 0, 0, 0, 3, 0}).data_in, (Bytes{0x70, 0x00, 0x05}));
}

// The logical unit is in the top three bits of CDB byte 1: 0x20 is unit 1 and 0xE0 is unit 7.
// REQUEST SENSE still completes for a wrong unit, so the initiator can learn why its command
// failed, but INQUIRY does not.
TEST_F(ScsiDisk, OtherLogicalUnitsFailExceptRequestSense)
{
    start();
    Transfer t = cmd({0x00, 0x20, 0, 0, 0, 0});
    EXPECT_EQ(t.status, SCSI_STATUS_CHECK_CONDITION);
    Transfer s = cmd({0x03, 0x20, 0, 0, 18, 0});
    EXPECT_EQ(s.status, SCSI_STATUS_OK);
    ASSERT_EQ(s.data_in.size(), 18u);
    EXPECT_EQ(s.data_in[2], 0x05);
    EXPECT_EQ(s.data_in[12], 0x25);
    EXPECT_EQ(cmd({0x12, 0xE0, 0, 0, 36, 0}).status, SCSI_STATUS_CHECK_CONDITION);
}

TEST_F(ScsiDisk, ReadCapacityGivesTheLastBlock)
{
    start();
    Transfer t = cmd({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(t.phases, kDataIn);
    uint32_t last = kBlocks - 1;
    // The last block is 1,359, or 0x54F, so the reply begins 00 00 05 4F; the block length of 512
    // follows as 00 00 02 00.
    EXPECT_EQ(t.data_in, (Bytes{uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last), 0, 0, 2, 0}));
}

TEST_F(ScsiDisk, ReadsReturnTheImage)
{
    start();
    // first and n are what the CDB should decode to. READ(6) keeps its address in bytes 1 to 3 and
    // its count in byte 4, so 00 01 02 with count 3 reads blocks 0x102 to 0x104.
    struct Case {
        Bytes cdb;
        int64_t first;
        int n;
    } cases[] = {
        {{0x08, 0, 0, 5, 1, 0}, 5, 1},
        {{0x08, 0x00, 0x01, 0x02, 3, 0}, 0x102, 3},
        {{0x08, 0, 0, 0, 0, 0}, 0, 256},                // count 0: 256 blocks
        {read10(0x400, 2), 0x400, 2},
        {read10(kBlocks - 1, 1), kBlocks - 1, 1},       // the last block
        {read10(100, 512), 100, 512},                   // as much as the buffer holds
        {read10(10, 700), 10, 700},                     // more: sent a buffer at a time
    };
    for (const Case &c : cases) {
        Transfer t = cmd(c.cdb);
        EXPECT_TRUE(t.completed) << c.first;
        // The 700-block read refills the buffer after 512 blocks, yet must still appear as a
        // single data-in phase.
        EXPECT_EQ(t.phases, kDataIn) << c.first;
        EXPECT_EQ(t.status, SCSI_STATUS_OK) << c.first;
        EXPECT_TRUE(t.data_in == blocks(c.first, c.n)) << c.first << " size " << t.data_in.size();
    }
    // READ(10) with count 0 moves nothing.
    Transfer z = cmd(read10(3, 0));
    // READ(6) takes a count of 0 as 256 blocks; READ(10) takes it literally, goes straight to
    // status and succeeds.
    EXPECT_EQ(z.phases, kStatusOnly);
    EXPECT_EQ(z.status, SCSI_STATUS_OK);
}

TEST_F(ScsiDisk, ReadsAndWritesWaitFiveHundredMicroseconds)
{
    start();
    for (const Bytes &c : {read10(1, 1), write10(1, 1), Bytes{0x08, 0, 0, 1, 1, 0}}) {
        // The bus is driven by hand because run_command would run through the delay. Data bit 0
        // selects id 0, and dropping SEL then lets the target go on to the command phase.
        scsi_bus_update(&bus, SCSI_SEL | SCSI_SET_DATA(1));
        scsi_bus_update(&bus, 0);
        for (uint8_t b : c) {
            // REQ may need a few bus reads to appear. The limit keeps a stuck target from hanging
            // the test; the state check after the CDB would then fail.
            for (int i = 0; i < 4 && !(scsi_bus_read(&bus) & SCSI_REQ); i++) {
            }
            ack(&bus, b);
        }
        ASSERT_EQ(bus.state, SCSI_BUS_STATE_COMMAND_WAIT) << int(c[0]);
        // At 490 microseconds the delay is still running, and repeated polling must not make the
        // target ask for a byte early.
        fixture_run_usec(490);
        for (int i = 0; i < 20; i++)
            EXPECT_FALSE(scsi_bus_read(&bus) & SCSI_REQ) << int(c[0]);
        // This brings the total to 510 microseconds, past the end of the delay.
        fixture_run_usec(20);
        bool req = false;
        for (int i = 0; i < 8 && !req; i++)
            req = scsi_bus_read(&bus) & SCSI_REQ;
        EXPECT_TRUE(req) << int(c[0]);
        // The transfer has only reached its first REQ, so the reset frees the bus for the next
        // command.
        scsi_bus_reset(&bus);
    }
}

TEST_F(ScsiDisk, WritesReachTheImage)
{
    start();
    struct Case {
        Bytes cdb;
        int64_t first;
        int n;
    } cases[] = {
        {{0x0A, 0, 0, 7, 2, 0}, 7, 2},
        {write10(kBlocks - 3, 3), kBlocks - 3, 3},
        {write10(20, 600), 20, 600}, // more than the buffer holds
    };
    for (const Case &c : cases) {
        Bytes data(size_t(c.n) * 512);
        // Adding the starting block shifts the pattern, so data left over from another case would
        // not match.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = uint8_t(i * 7 + c.first);
        Transfer t = cmd(c.cdb, data);
        EXPECT_TRUE(t.completed) << c.first;
        EXPECT_EQ(t.phases, kDataOut) << c.first;
        EXPECT_EQ(t.status, SCSI_STATUS_OK) << c.first;
        // The file is read while the bus is still open, so the data must have reached it by the
        // time the status arrives. The READ that follows checks that the target returns the same
        // bytes.
        EXPECT_TRUE(file_bytes(path, c.first * 512, data.size()) == data) << c.first;
        EXPECT_TRUE(cmd(read10(uint32_t(c.first), uint16_t(c.n))).data_in == data) << c.first;
    }
    // Neighbours are untouched; WRITE(10) with count 0 has no data phase.
    EXPECT_EQ(file_bytes(path, 6 * 512, 512), sector_pattern(6));
    // The first case wrote blocks 7 and 8, which makes 6 and 9 the blocks on either side.
    EXPECT_EQ(file_bytes(path, 9 * 512, 512), sector_pattern(9));
    Transfer z = cmd(write10(5, 0));
    EXPECT_EQ(z.phases, kStatusOnly);
    EXPECT_EQ(z.status, SCSI_STATUS_OK);
    // MODE SELECT(6) takes its parameter list.
    Transfer m = cmd({0x15, 0, 0, 0, 12, 0}, Bytes(12, 0x33));
    // The twelve bytes are filler; the check is only that the target takes them in a data-out
    // phase and succeeds.
    EXPECT_EQ(m.phases, kDataOut);
    EXPECT_EQ(m.status, SCSI_STATUS_OK);
}

TEST_F(ScsiDisk, ModeSensePages)
{
    start();
    // Page code 0x3F asks for all pages, which come in the order 3, 4, 0x30.
    Transfer all = cmd({0x1A, 0, 0x3F, 0, 255, 0});
    EXPECT_EQ(all.phases, kDataIn);
    // The 84 bytes are a 12-byte header and three 24-byte pages. In this test's replies the
    // padding is half of what the allocation length leaves, rounded up: 255 - 84 = 171 gives 86.
    ASSERT_EQ(all.data_in.size(), 170u); // 84 bytes of header and pages, then 86 of padding
    // The mode data length leaves out its own byte but counts the padding: 170 - 1 = 169, or 0xA9.
    EXPECT_EQ(all.data_in[0], 0xA9);
    // Byte 3 gives the length of the block descriptor, 8. The descriptor holds the block count
    // 1,360 as 00 05 50 and the block length 512 as 00 02 00.
    EXPECT_EQ(Bytes(all.data_in.begin() + 1, all.data_in.begin() + 12),
              (Bytes{0, 0, 8, 0, 0, uint8_t(kBlocks >> 8), uint8_t(kBlocks), 0, 0, 2, 0}));
    Bytes p3 = {0x03, 0x16, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00};
    p3.resize(24, 0);
    EXPECT_EQ(Bytes(all.data_in.begin() + 12, all.data_in.begin() + 36), p3);
    // The geometry page reports 0x1000 cylinders and 0x40 heads, although this image has 20 and 4.
    // The usable size is in the block descriptor, not here.
    Bytes p4 = {0x04, 0x16, 0x00, 0x10, 0x00, 0x40};
    p4.resize(20, 0);
    p4.insert(p4.end(), {0x10, 0, 0, 0});
    EXPECT_EQ(Bytes(all.data_in.begin() + 36, all.data_in.begin() + 60), p4);
    // The page code is 0x30; the top bit is the parameters-saveable flag. The text is padded with
    // spaces, not zeros.
    Bytes p30 = {0xB0, 0x16, 'T', 'A', 'V', 'O'};
    p30.resize(24, 0x20);
    EXPECT_EQ(Bytes(all.data_in.begin() + 60, all.data_in.begin() + 84), p30);
    EXPECT_EQ(Bytes(all.data_in.begin() + 84, all.data_in.end()), Bytes(86, 0));

    // Pages 7 and 8 are not provided, so their replies hold only the 12-byte header plus any
    // padding. Page 4 with 40 bytes allowed leaves 4 over and gets 2 of padding, 38 in all.
    struct Case {
        uint8_t page, alloc;
        size_t len;    // bytes sent
        size_t pages;  // bytes before the padding
    } cases[] = {
        {0x03, 255, 36 + 110, 36}, {0x04, 40, 38, 36}, {0x30, 36, 36, 36},
        {0x08, 20, 12 + 4, 12},    {0x3F, 4, 4, 4},    {0x07, 12, 12, 12},
    };
    for (const Case &c : cases) {
        Transfer t = cmd({0x1A, 0, c.page, 0, c.alloc, 0});
        ASSERT_EQ(t.data_in.size(), c.len) << int(c.page);
        // The length byte follows what is actually sent, so it shrinks with the reply.
        EXPECT_EQ(t.data_in[0], uint8_t(c.len - 1)) << int(c.page);
        // Byte 12 is the first byte of the first page, which exists only when more than the header
        // was sent.
        if (c.pages >= 13) {
            EXPECT_EQ(t.data_in[12], c.page == 0x30 ? 0xB0 : c.page) << int(c.page);
        }
    }
    // Page-control bits are ignored.
    EXPECT_EQ(cmd({0x1A, 0, 0xC4, 0, 36, 0}).data_in, cmd({0x1A, 0, 0x04, 0, 36, 0}).data_in);
}

TEST_F(ScsiDisk, BlocksBeyondTheImageAreRefused)
{
    start();
    // Some ranges start inside the image and end beyond it. Others would wrap in 32 bits:
    // 0xFFFFFF00 + 0x200 becomes 0x100, which looks valid, so the end has to be checked without
    // overflow.
    const Bytes cmds[] = {
        read10(kBlocks, 1),
        read10(kBlocks - 1, 2),
        read10(0xFFFFFFFF, 0xFFFF),
        write10(0xFFFFFF00, 0x200),
        write10(kBlocks - 2, 3),
        {0x08, 0x1F, 0xFF, 0xFF, 0, 0},
        {0x2F, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0},
    };
    for (const Bytes &c : cmds) {
        Transfer t = cmd(c);
        EXPECT_TRUE(t.completed) << int(c[0]);
        EXPECT_EQ(t.phases, kStatusOnly) << int(c[0]);
        EXPECT_EQ(t.status, SCSI_STATUS_CHECK_CONDITION) << int(c[0]);
        EXPECT_EQ(sense(), (Bytes{SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_LBA_OUT_OF_RANGE, 0})) << int(c[0]);
    }
    // The three-block write began at the last two valid blocks; it is refused as a whole, so
    // neither of them changes.
    EXPECT_EQ(file_bytes(path, (kBlocks - 2) * 512, 1024), blocks(kBlocks - 2, 2));
}

TEST_F(ScsiDisk, ImageWithoutBlocksRefusesTransfers)
{
    // The file has four blocks but the geometry gives none, and it is the geometry that sets the
    // capacity.
    disk(1, 0, 0, 0, 4);
    start();
    ASSERT_NE(bus.devices[1], nullptr);
    Transfer t = run_command(&bus, 1, read10(0, 1));
    EXPECT_EQ(t.status, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_TRUE(t.data_in.empty());
    Transfer c = run_command(&bus, 1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // With no blocks the last block is reported as 0 and does not wrap round to 0xFFFFFFFF. A disk
    // of one block would give the same reply, so the failing READ is what tells them apart.
    EXPECT_EQ(c.data_in, (Bytes{0, 0, 0, 0, 0, 0, 2, 0}));
}

TEST_F(ScsiDisk, FailingImageWritesAreReported)
{
    start();
    // The image becomes a read-only stream underneath the target: every write fails.
    fclose(static_cast<FILE *>(hd()->image.file));
    // The target takes its stream from this field, so replacing it makes later writes fail while
    // the target still believes the image is writable.
    hd()->image.file = fopen(path.c_str(), "rb");
    ASSERT_NE(hd()->image.file, nullptr);
    // One write fits the buffer and the other needs a second fill. Both take data before the
    // failure shows, so the phases include data out even though the status is an error.
    for (const Bytes &c : {Bytes{0x0A, 0, 0, 4, 1, 0}, write10(30, 600)}) {
        Transfer t = cmd(c, Bytes(size_t(c[0] == 0x0A ? 1 : 600) * 512, 0x5C));
        EXPECT_TRUE(t.completed) << int(c[0]);
        EXPECT_EQ(t.phases, kDataOut) << int(c[0]);
        EXPECT_EQ(t.status, SCSI_STATUS_CHECK_CONDITION) << int(c[0]);
        EXPECT_EQ(sense(), (Bytes{SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_WRITE_ERROR, 0})) << int(c[0]);
    }
    EXPECT_EQ(file_bytes(path, 4 * 512, 512), sector_pattern(4));

    // The flag, unlike the failing stream, is checked before any data is requested: the 512 bytes
    // offered are never taken, and the sense is data protect instead of medium error.
    hd()->image.read_only = 1;
    Transfer ro = cmd(write10(4, 1), Bytes(512, 1));
    EXPECT_EQ(ro.phases, kStatusOnly);
    EXPECT_EQ(ro.status, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(sense(), (Bytes{SCSI_SENSE_DATA_PROTECT, SCSI_ASC_WRITE_PROTECTED, 0}));
}

TEST_F(ScsiDisk, FailingImageReadsAreReported)
{
    start();
    // A write-only stream cannot be read.
    fclose(static_cast<FILE *>(hd()->image.file));
    // Append mode allows no reading but keeps the file's contents, where "wb" would cut it to
    // nothing.
    hd()->image.file = fopen(path.c_str(), "ab");
    ASSERT_NE(hd()->image.file, nullptr);
    Transfer t = cmd(read10(2, 2));
    // The image is read before the data-in phase begins, so the failure goes straight to status.
    EXPECT_EQ(t.phases, kStatusOnly);
    EXPECT_EQ(t.status, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(sense(), (Bytes{SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_UNRECOVERED_READ_ERROR, 0}));
}

TEST_F(ScsiDisk, AbandonedReadDoesNotLeakIntoTheNextCommand)
{
    start();
    // A READ whose initiator resets the bus before the delay ends ...
    scsi_bus_update(&bus, SCSI_SEL | SCSI_SET_DATA(1));
    scsi_bus_update(&bus, 0);
    for (uint8_t b : read10(50, 1)) {
        for (int i = 0; i < 4 && !(scsi_bus_read(&bus) & SCSI_REQ); i++) {
        }
        ack(&bus, b);
    }
    // The whole CDB is in and the delay is running, so the reset comes while the read is still
    // pending.
    ASSERT_EQ(bus.state, SCSI_BUS_STATE_COMMAND_WAIT);
    scsi_bus_reset(&bus);
    // This runs past the 500 microseconds, when a delay left over from the abandoned read would
    // have ended.
    fixture_run_usec(600);
    // ... leaves the next READ reading its own blocks.
    Transfer t = cmd(read10(9, 1));
    EXPECT_EQ(t.status, SCSI_STATUS_OK);
    EXPECT_TRUE(t.data_in == blocks(9, 1));
}

} // namespace
