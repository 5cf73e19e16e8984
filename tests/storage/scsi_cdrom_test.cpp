// The CD-ROM target on a SCSI bus, over CD images written by the tests: medium states and unit
// attention, identity texts, capacity, sector reads of each form with their seek and transfer
// times, TOC and sub-channel answers, audio play, mode pages, and the error answers.
#include "storage/scsi_cdrom.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/timer.h"
#include "storage/cdrom.h"
#include "storage/cdrom_support.h"
#include "storage/ide.h"
#include "storage/packet_support.h"

using namespace cd_test;
using namespace packet_test;
using tavo_test::MachineTest;

namespace {

// SetUp puts this in cdrom_channel and the helpers address it, so each command in the tests goes
// to the ID where the drive was configured.
constexpr int CD_ID = 3;

// Fixture that gives each test its own bus, a drive with the first model of cd_models at 24x, and
// no disc. The configuration lives in globals shared with the emulator, so SetUp sets them and
// TearDown puts back the channels, model and speed.
class ScsiCd : public MachineTest {
protected:
    // The globals are filled before start(), because the bus is built from them: the CD target
    // must find its channel, model and speed already in place.
    void SetUp() override
    {
        MachineTest::SetUp();
        image_close();
        image_path[0] = 0;
        // The current and the old drive are set alike and image_changed is cleared, so a test
        // starts with no disc change pending.
        cdrom_drive = CDROM_IMAGE;
        old_cdrom_drive = CDROM_IMAGE;
        image_changed = 0;
        cdrom_null_open(0);
        saved_cd = cdrom_channel;
        saved_zip = zip_channel;
        cdrom_channel = CD_ID;
        zip_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        cd_model = cd_models[0].name;
        cd_speed = 24;
        start();
    }
    // Teardown runs from the users to what they use: timers, then the bus with its targets, then
    // the image they read from.
    void TearDown() override
    {
        timer_invalidate_all(); // the targets' timers go before their records
        scsi_bus_close(&bus);
        image_close();
        cdrom_null_open(0);
        cdrom_channel = saved_cd;
        zip_channel = saved_zip;
        cd_model = cd_models[0].name;
        cd_speed = 24;
    }
    void start()
    {
        memset(&bus, 0, sizeof(bus));
        scsi_bus_init(&bus);
    }

    // Every call writes the same d.iso in the test's scratch directory, so a second call in one
    // test replaces the first image.
    std::string iso(int n) { return make_track_file(dir / "d.iso", 0, n, 2048, false, Pvd::iso); }
    // A data track of 10 raw sectors, then an audio track of 30 sectors at LBA 10.
    std::string mixed()
    {
        make_track_file(dir / "data.bin", 0, 10, 2352);
        make_track_file(dir / "audio.bin", 1, 30, 2352);
        return write_text(dir / "mixed.cue", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                             "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    }
    // An ISO of n sectors whose first 17 are written and the rest a hole.
    std::string sparse_iso(int n)
    {
        // Sectors 0 to 16 are enough to hold the ISO 9660 volume descriptor, which sits in sector
        // 16.
        std::string p = make_track_file(dir / "big.iso", 0, 17, 2048, false, Pvd::iso);
        // Growing the file by truncate leaves the rest reading as zeros without writing it:
        // 101,000 sectors are 206,848,000 bytes. The off_t cast keeps the product from overflowing
        // an int once n reaches 1,048,576.
        EXPECT_EQ(truncate(p.c_str(), off_t(n) * 2048), 0);
        return p;
    }
    // Opens an image and takes the unit attention it raises.
    void insert(const std::string &path)
    {
        // ASSERT leaves only this helper when it fails; the calling test goes on, but is already
        // marked as failed.
        ASSERT_EQ(image_open(path.c_str()), 0);
        old_cdrom_drive = CDROM_IMAGE;
        image_changed = 1;
        // TEST UNIT READY draws the CHECK CONDITION for the new disc and the sense request clears
        // it. Without this pair the first real command of a test would get the attention instead
        // of its answer.
        exec(&bus, CD_ID, {0x00, 0, 0, 0, 0, 0});
        request_sense(&bus, CD_ID);
    }
    Result run(const Bytes &cdb, const Bytes &out = {}) { return exec(&bus, CD_ID, cdb, out); }
    Sense sense() { return request_sense(&bus, CD_ID); }
    // A command that must end with CHECK CONDITION and the given sense.
    void expect_check(const Bytes &cdb, Sense want)
    {
        // Reading the sense afterwards also uses it up, so checks can follow one another. The
        // Sense triples are key, additional code and qualifier: {2, 0x3A, 0} is not ready, medium
        // not present.
        Result r = run(cdb);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
        EXPECT_EQ(sense(), want);
    }

    scsi_bus_t bus{};
    ScratchDir dir;
    int saved_cd = 2, saved_zip = -1;
};

// count sectors of `size` bytes of a file from sector first.
Bytes file_sectors(const std::string &path, int first, int count, int size = 2048)
{
    // The buffer is cut to the bytes really read, so a file that ends early gives a shorter result
    // rather than zeros at the end. A file that can't be opened gives an empty one.
    Bytes v(size_t(count) * size);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return {};
    fseeko(f, off_t(first) * size, SEEK_SET);
    v.resize(fread(v.data(), 1, v.size(), f));
    fclose(f);
    return v;
}

// Builds the 2048 user bytes a cooked read should return from sectors stored with stored_size
// bytes each. The tag selects the same test pattern as the one given to make_track_file.
Bytes cooked(int tag, int first, int count, int stored_size)
{
    Bytes v;
    for (int n = first; n < first + count; n++) {
        Bytes s = stored_sector(tag, n, stored_size);
        // A raw sector has sync and header bytes before its user data, so the copy starts at the
        // offset for the stored size and drops what follows the 2048 bytes.
        int off = user_offset(stored_size, false);
        v.insert(v.end(), s.begin() + off, s.begin() + off + 2048);
    }
    return v;
}

const Bytes TUR = {0x00, 0, 0, 0, 0, 0};

TEST_F(ScsiCd, TargetSitsAtTheConfiguredId)
{
    EXPECT_EQ(bus.devices[CD_ID], &scsi_cd);
    ASSERT_NE(cd_data, nullptr);
    EXPECT_EQ(cd_data->id, CD_ID);
    EXPECT_EQ(cd_data->is_atapi, 0);
}

TEST_F(ScsiCd, MediumStatesAndUnitAttention)
{
    // No image is open yet. TEST UNIT READY and READ TOC must fail for that, while INQUIRY between
    // them describes the drive and needs no disc.
    expect_check(TUR, {2, 0x3A, 0});
    Result inq = run({0x12, 0, 0, 0, 36, 0});
    EXPECT_EQ(inq.status, 0);
    EXPECT_EQ(inq.data.size(), 36u);
    expect_check({0x43, 0, 0, 0, 0, 0, 1, 0, 12, 0}, {2, 0x3A, 0}); // READ TOC needs the disc

    ASSERT_EQ(image_open(iso(40).c_str()), 0);
    // Set by hand here instead of through insert(), because this test wants to watch the unit
    // attention that insert() would take away.
    image_changed = 1;
    Result r = run(TUR);
    EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
    // While the attention is pending, commands that may not run are dropped with the old status.
    EXPECT_EQ(run(TUR).status, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(sense(), (Sense{6, 0x28, 0}));
    EXPECT_EQ(sense(), (Sense{0, 0, 0})); // reported once
    EXPECT_EQ(run(TUR).status, 0);

    // A pending attention lets INQUIRY and READ TOC run.
    image_changed = 1;
    EXPECT_EQ(run(TUR).status, SCSI_STATUS_CHECK_CONDITION);
    // Unlike TEST UNIT READY, these two return their data in full with status 0, although nobody
    // has read the sense yet.
    EXPECT_EQ(run({0x12, 0, 0, 0, 36, 0}).status, 0);
    Result toc = run({0x43, 0, 0, 0, 0, 0, 1, 0, 12, 0});
    EXPECT_EQ(toc.status, 0);
    EXPECT_EQ(toc.data.size(), 12u);
}

TEST_F(ScsiCd, NonZeroLunIsRefused)
{
    insert(iso(40));
    // The LUN is in the top three bits of CDB byte 1, so 0x20 addresses LUN 1. Sense 5/0x25 is
    // logical unit not supported.
    expect_check({0x00, 0x20, 0, 0, 0, 0}, {5, 0x25, 0});
    Result r = run({0x03, 0x20, 0, 0, 18, 0}); // REQUEST SENSE answers whatever its LUN
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data.size(), 18u);
}

TEST_F(ScsiCd, InquiryTextsOfEachModel)
{
    for (int row : {0, 3, 11}) {
        SCOPED_TRACE(row);
        cd_set_model(cd_models[row].name);
        Result r = run({0x12, 0, 0, 0, 36, 0});
        ASSERT_EQ(r.data.size(), 36u);
        EXPECT_EQ(r.data[0], 0x05);
        EXPECT_EQ(r.data[1], 0x80);
        EXPECT_EQ(r.data[2], 0x02); // SCSI-2 on a SCSI bus
        EXPECT_EQ(r.data[3], 0x02);
        // The additional length counts the bytes after itself: 36 - 5 = 31.
        EXPECT_EQ(r.data[4], 31);
        char want[29];
        // Each field is both padded and cut to its width, giving 8 + 16 + 4 = 28 characters and
        // the terminator, hence want[29].
        snprintf(want, sizeof(want), "%-8.8s%-16.16s%-4.4s", cd_models[row].vendor, cd_models[row].product,
                 cd_models[row].revision);
        EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), want);

        // Byte 1 bit 0 asks for a vital product data page, here 0x83, device identification. Its
        // length in byte 3 leaves out the 4-byte page header: 100 - 4 = 96.
        Result id = run({0x12, 1, 0x83, 0, 100, 0});
        ASSERT_EQ(id.data.size(), 100u);
        EXPECT_EQ(id.data[3], 96);
        EXPECT_EQ(std::string(id.data.begin() + 8, id.data.begin() + 28), "53R141              ");
        char ident[41];
        snprintf(ident, sizeof(ident), "%-40.40s", cd_models[row].ident);
        EXPECT_EQ(std::string(id.data.begin() + 40, id.data.begin() + 80), ident);
    }
}

TEST_F(ScsiCd, InquiryLengthsAndPages)
{
    // The allocation length cuts the answer, and a length of 0 is a success without a data phase,
    // not an error.
    EXPECT_EQ(run({0x12, 0, 0, 0, 5, 0}).data.size(), 5u);
    Result none = run({0x12, 0, 0, 0, 0, 0});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(none.data.empty());
    // Page 0x00 lists the supported pages: after the 4-byte header come two entries, 0x00 and
    // 0x83.
    EXPECT_EQ(run({0x12, 1, 0x00, 0, 255, 0}).data, (Bytes{0x05, 0x00, 0x00, 0x02, 0x00, 0x83}));
    // With 60 bytes allowed only the first descriptor is sent: 4 bytes of page header, 4 of
    // descriptor header and 20 (0x14) of text make 28, so byte 3 holds 24.
    Result short83 = run({0x12, 1, 0x83, 0, 60, 0});
    ASSERT_EQ(short83.data.size(), 28u);
    EXPECT_EQ(short83.data[3], 24);
    EXPECT_EQ(Bytes(short83.data.begin() + 4, short83.data.begin() + 8), (Bytes{0x02, 0x00, 0x00, 0x14}));
    // One byte less than the 28 that the first descriptor needs is refused with a sense of its
    // own, while page 0x80 below fails as an invalid field in the CDB.
    expect_check({0x12, 1, 0x83, 0, 27, 0}, {5, 0x4B, 0});
    expect_check({0x12, 1, 0x80, 0, 255, 0}, {5, 0x24, 0});
}

TEST_F(ScsiCd, ReadCapacityReportsTheBackEndSize)
{
    insert(iso(1000));
    Result r = run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Two big-endian words: 0x3E9 is 1001 for this image of 1000 sectors, and 0x800 is the
    // 2048-byte sector size.
    EXPECT_EQ(r.data, (Bytes{0x00, 0x00, 0x03, 0xE9, 0x00, 0x00, 0x08, 0x00}));
}

TEST_F(ScsiCd, CookedReadsOfEachCommand)
{
    std::string path = iso(300);
    insert(path);
    // The address and count fields differ by command: READ(6) has a one-byte count, READ(10) a
    // two-byte count in bytes 7 and 8, and READ(12) a four-byte count from byte 6. In the READ(12)
    // row, address bytes 0, 0, 1, 0 give LBA 256. The 300 sectors of the image cover the longest
    // case, which ends at sector 256.
    struct Case {
        const char *label;
        Bytes cdb;
        int lba, count;
    } cases[] = {
        {"READ(6)", {0x08, 0, 0, 7, 3, 0}, 7, 3},
        {"READ(6) count 0 means 256", {0x08, 0, 0, 1, 0, 0}, 1, 256},
        {"READ(10) of two chunks", {0x28, 0, 0, 0, 0, 20, 0, 0, 20, 0}, 20, 20},
        {"READ(12)", {0xA8, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0}, 256, 2},
        {"READ CD user data", {0xBE, 0, 0, 0, 0, 40, 0, 0, 5, 0x10, 0, 0}, 40, 5},
        {"READ(10) of nothing", {0x28, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Result r = run(c.cdb);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.status, 0);
        // The size is checked on its own because file_sectors returns an empty result when the
        // file can't be opened.
        EXPECT_EQ(r.data.size(), size_t(c.count) * 2048);
        EXPECT_TRUE(r.data == file_sectors(path, c.lba, c.count));
    }
}

TEST_F(ScsiCd, ReadCdSectorTypesOfARawTrack)
{
    insert(mixed());
    // Byte 9 of READ CD selects the parts of the sector: 0xF8 returns all 2352 stored bytes, 0x10
    // only the user data. Sectors 2 to 4 lie inside the 10-sector data track.
    Result raw = run({0xBE, 0, 0, 0, 0, 2, 0, 0, 3, 0xF8, 0, 0});
    EXPECT_EQ(raw.status, 0);
    Bytes want;
    for (int n = 2; n < 5; n++) {
        Bytes s = stored_sector(0, n, 2352);
        want.insert(want.end(), s.begin(), s.end());
    }
    EXPECT_TRUE(raw.data == want);
    Result user = run({0xBE, 0, 0, 0, 0, 2, 0, 0, 3, 0x10, 0, 0});
    EXPECT_TRUE(user.data == cooked(0, 2, 3, 2352));
    EXPECT_TRUE(run({0x28, 0, 0, 0, 0, 2, 0, 0, 3, 0}).data == cooked(0, 2, 3, 2352));
    // 0x18 asks for user data plus the error correction bytes but no headers, a mix the target
    // refuses as an unsupported command.
    expect_check({0xBE, 0, 0, 0, 0, 2, 0, 0, 3, 0x18, 0, 0}, {5, 0x20, 0});
}

TEST_F(ScsiCd, ReadsOutsideTheMediumAreRefused)
{
    insert(iso(300));
    // The image has sectors 0 to 299, and 0x12B is 299, so a count of 5 starts inside and ends
    // outside. The two absurd rows have values near 2^32, where address plus count can wrap or
    // turn negative in 32-bit arithmetic and pass a simple bounds check.
    const Bytes cases[] = {
        {0x28, 0, 0, 0, 0x01, 0x2B, 0, 0, 5, 0},             // runs past the end
        {0xA8, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, // absurd count
        {0x28, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 1, 0},       // absurd address
        {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0},             // the sector after the last
    };
    for (const Bytes &cdb : cases) {
        SCOPED_TRACE(int(cdb[5]));
        Result r = run(cdb);
        EXPECT_TRUE(r.completed);
        // Not even the sectors that do exist may be sent: the whole range is checked before the
        // first data byte.
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
        EXPECT_EQ(sense(), (Sense{5, 0x21, 0}));
    }
    EXPECT_EQ(run({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}).status, 0); // the drive still reads
}

TEST_F(ScsiCd, SeekAndTransferTimes)
{
    insert(sparse_iso(101000));
    // 24x: T = 500 us a sector; a seek of 100,000 sectors waits 45 + 98,000 x 270 / 331,000 ms.
    Result far = run({0x28, 0, 0, 0x01, 0x86, 0xA0, 0, 0, 20, 0});
    EXPECT_EQ(far.status, 0);
    EXPECT_EQ(far.data.size(), 20u * 2048);
    // 98,000 x 270 / 331,000 is 79.9, which counts as 79 whole milliseconds, so the seek takes 45
    // + 79 = 124 ms. The 20 sectors add 10 ms, for 134 ms in all.
    EXPECT_NEAR(double(far.usec_to_data), 124000 + 20 * 500, 400);
    // 0x186B4 is 100,020, the sector right after the last read, so only the transfer time remains.
    Result near = run({0x28, 0, 0, 0x01, 0x86, 0xB4, 0, 0, 20, 0}); // where the head now is
    EXPECT_NEAR(double(near.usec_to_data), 20 * 500, 400);

    Result seek = run({0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // SEEK(10) back to 0
    EXPECT_EQ(seek.status, 0);
    // SEEK has no data phase, so its wait shows in the time to status. The head comes from sector
    // 100,040, and the extra 40 sectors don't reach the next whole millisecond.
    EXPECT_NEAR(double(seek.usec_to_status), 124000, 400);
    EXPECT_EQ(cd_data->lba, 0);

    EXPECT_EQ(run({0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0); // SET CD SPEED 0: 1x
    Result slow = run({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0});
    // At 1x a sector takes 24 x 500 = 12,000 us. The head is already at 0 after the SEEK, so no
    // seek time is added.
    EXPECT_NEAR(double(slow.usec_to_data), 2 * 12000, 400);
}

TEST_F(ScsiCd, TocFormats)
{
    insert(mixed());
    uint8_t want[256] = {};
    // The expected TOC comes straight from the back end, so the test checks what the target asks
    // for and passes on, not the TOC entries themselves. 804 is the allocation length 0x0324 of
    // the commands.
    int len = atapi->readtoc(want, 1, 1, 804, 0);
    Result f0 = run({0x43, 0x02, 0, 0, 0, 0, 1, 0x03, 0x24, 0});
    EXPECT_EQ(f0.data, Bytes(want, want + len));
    EXPECT_EQ(run({0x43, 0x02, 0, 0, 0, 0, 1, 0, 12, 0}).data.size(), 12u);

    memset(want, 0, sizeof(want));
    atapi->readtoc_session(want, 0, 804);
    // The first two bytes are a length that doesn't count itself: 12 - 2 = 0x0A.
    want[0] = 0x00;
    want[1] = 0x0A;
    EXPECT_EQ(run({0x43, 0, 1, 0, 0, 0, 0, 0x03, 0x24, 0}).data, Bytes(want, want + 12));
    // The format can also come in the top two bits of byte 9: 0x40 >> 6 = 1, the same session
    // answer as format 1 in byte 2.
    EXPECT_EQ(run({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0x40}).data, Bytes(want, want + 12)); // format in byte 9

    memset(want, 0, sizeof(want));
    len = atapi->readtoc_raw(want, 804);
    EXPECT_EQ(run({0x43, 0, 2, 0, 0, 0, 0, 0x03, 0x24, 0}).data, Bytes(want, want + len));
    expect_check({0x43, 0, 3, 0, 0, 0, 0, 0x03, 0x24, 0}, {5, 0x21, 0});
}

TEST_F(ScsiCd, SubChannelAndAudioPlay)
{
    insert(mixed());
    const Bytes subq = {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16, 0};
    // Returns the audio status byte, or -1 for an answer of the wrong size, so a failed command
    // shows up as a mismatch instead of a read outside the data. 0x11 is playing, 0x12 paused and
    // 0x13 ended.
    auto audio_status = [&] {
        Result r = run(subq);
        return r.data.size() == 16 ? r.data[1] : -1;
    };
    Result r = run(subq);
    ASSERT_EQ(r.data.size(), 16u);
    EXPECT_EQ(r.data[1], 0x13);
    EXPECT_EQ(r.data[4], 0x01);
    // With bit 6 of byte 2 clear only the 4-byte header comes back, however much room the command
    // allows.
    EXPECT_EQ(run({0x42, 0x02, 0x00, 0x01, 0, 0, 0, 0, 16, 0}).data.size(), 4u); // no SubQ
    expect_check({0x42, 0x02, 0x40, 0x02, 0, 0, 0, 0, 16, 0}, {5, 0x20, 0});

    expect_check({0x45, 0, 0, 0, 0, 0, 0, 0, 10, 0}, {5, 0x64, 0}); // the data track
    // LBA 10 is the first sector of the audio track. Once it plays, REQUEST SENSE reports the play
    // state as qualifier 0x11 although no command has failed.
    EXPECT_EQ(run({0x45, 0, 0, 0, 0, 10, 0, 0, 20, 0}).status, 0);
    EXPECT_EQ(audio_status(), 0x11);
    EXPECT_EQ(sense(), (Sense{5, 0, 0x11}));
    EXPECT_EQ(run({0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0); // pause
    EXPECT_EQ(audio_status(), 0x12);
    EXPECT_EQ(sense(), (Sense{5, 0, 0x12}));
    EXPECT_EQ(run({0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).status, 0); // resume
    EXPECT_EQ(audio_status(), 0x11);
    EXPECT_EQ(run({0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0); // stop
    EXPECT_EQ(audio_status(), 0x13);

    // MSF addresses include the two seconds before LBA 0: 2 x 75 + 10 - 150 = 10, so this plays
    // sectors 10 to 20.
    EXPECT_EQ(run({0x47, 0, 0, 0, 2, 10, 0, 2, 20, 0}).status, 0); // MSF 00:02:10 to 00:02:20
    EXPECT_EQ(audio_status(), 0x11);
    EXPECT_EQ(run({0x1B, 0, 0, 0, 0, 0}).status, 0); // START STOP UNIT 0 stops the play
    EXPECT_EQ(audio_status(), 0x13);
    // PLAY AUDIO(12) has its start in bytes 2 to 5 and its length in bytes 6 to 9: 5 sectors from
    // LBA 12.
    EXPECT_EQ(run({0xA5, 0, 0, 0, 0, 12, 0, 0, 0, 5, 0, 0}).status, 0);
    EXPECT_EQ(audio_status(), 0x11);

    cdrom_drive = old_cdrom_drive = 0; // no CD source, and no change reported for it
    expect_check({0x45, 0, 0, 0, 0, 10, 0, 0, 20, 0}, {5, 0x64, 0});
}

TEST_F(ScsiCd, PlayOnADataDiscIsRefused)
{
    insert(iso(40));
    // The only track is data, so the play fails although the address is inside the image.
    expect_check({0x45, 0, 0, 0, 0, 1, 0, 0, 2, 0}, {5, 0x64, 0});
}

TEST_F(ScsiCd, PlayCompletedIsReportedOnceInsteadOfAPendingError)
{
    insert(mixed());
    // A play of a single sector, so that one call of the audio callback can finish it.
    EXPECT_EQ(run({0x45, 0, 0, 0, 0, 10, 0, 0, 1, 0}).status, 0);
    EXPECT_EQ(run({0xC0, 0, 0, 0, 0, 0}).status, SCSI_STATUS_CHECK_CONDITION); // an error while playing
    // One audio sector is 2352 bytes or 1176 samples of 16 bits. Room for four is more than the
    // play has left, so it must reach its end within this call.
    std::vector<int16_t> buf(4 * 1176);
    image_audio_callback(buf.data(), int(buf.size())); // the play runs to its end
    // The completed play is reported first and doesn't destroy the error from opcode 0xC0, which
    // the next REQUEST SENSE still returns.
    EXPECT_EQ(sense(), (Sense{5, 0, 0x13}));
    EXPECT_EQ(sense(), (Sense{5, 0x20, 0}));
}

TEST_F(ScsiCd, ModeSensePages)
{
    // Byte 1 of a page counts the bytes after it, so 0x06 means 8 bytes in all, 0x0E means 16 and
    // 0x12 means 20. Page 0x3F returns all four in rising order, 52 bytes together.
    const Bytes p01 = {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
    const Bytes p0d = {0x0D, 0x06, 0x00, 0x01, 0x00, 0x3C, 0x00, 0x4B};
    const Bytes p0e = {0x0E, 0x0E, 0x05, 0x04, 0x00, 0x80, 0x00, 0x4B, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0};
    const Bytes p2a = {0x2A, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x10, 0x80,
                       0x01, 0x00, 0x00, 0x00, 0x10, 0x80, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        uint8_t page;
        Bytes body;
    } cases[] = {{0x01, p01}, {0x0D, p0d}, {0x0E, p0e}, {0x2A, p2a}, {0x3F, concat({p01, p0d, p0e, p2a})}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.page));
        Result six = run({0x1A, 0, uint8_t(c.page | 0x40), 0, 255, 0}); // the page-control bits are ignored
        // The length byte leaves itself out: a 4-byte header adds 3 to the body. The 8-byte header
        // of MODE SENSE(10) has a two-byte length and adds 6, so page 0x3F gives 55 and 58.
        EXPECT_EQ(six.data, concat({{uint8_t(c.body.size() + 3), 0x03, 0, 0}, c.body}));
        Result ten = run({0x5A, 0, c.page, 0, 0, 0, 0, 1, 0, 0});
        EXPECT_EQ(ten.data, concat({{0, uint8_t(c.body.size() + 6), 0x03, 0, 0, 0, 0, 0}, c.body}));
    }
    EXPECT_EQ(run({0x1A, 0, 0x01, 0, 6, 0}).data.size(), 6u);
    expect_check({0x1A, 0, 0x05, 0, 255, 0}, {5, 0x24, 0});

    // A speed of 0xFFFF is held to the 24x of cd_speed. Page 0x2A gives speeds in units of 176 per
    // 1x, so 24x is 4224, or 0x1080.
    EXPECT_EQ(run({0xBB, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0); // as fast as it goes: 24x
    Result fast = run({0x1A, 0, 0x2A, 0, 255, 0});
    EXPECT_EQ(fast.data[4 + 14] << 8 | fast.data[4 + 15], 24 * 176);
    run({0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Result slow = run({0x1A, 0, 0x2A, 0, 255, 0});
    EXPECT_EQ(slow.data[4 + 14] << 8 | slow.data[4 + 15], 176);
    // The 4 skips the mode header. Bytes 8 and 9 of the page hold the highest speed, which stays
    // at 24x while the current speed in bytes 14 and 15 drops to 1x.
    EXPECT_EQ(slow.data[4 + 8] << 8 | slow.data[4 + 9], 24 * 176);
}

TEST_F(ScsiCd, ModeSelectStoresTheAudioControlPage)
{
    // A new drive starts with full volume and each output port on its own channel, the state the
    // select below must change.
    EXPECT_EQ(atapi_get_cd_volume(0), 255);
    EXPECT_EQ(atapi_get_cd_channel(0), 1);
    EXPECT_EQ(atapi_get_cd_channel(1), 2);
    // Bytes 8 and 9 are the channel and volume of port 0, bytes 10 and 11 those of port 1. Channel
    // 2 on port 0 and 1 on port 1 swaps left and right.
    const Bytes page = {0x0E, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x80, 0x01, 0x40, 0, 0, 0, 0};
    // The parameter list of MODE SELECT(10) opens with an 8-byte header, so the list is 8 + 16 =
    // 24 bytes, which out_taken must match.
    Bytes list = concat({{0, 0, 0, 0, 0, 0, 0, 0}, page});
    Result r = run({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0}, list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out_taken, list.size());
    EXPECT_EQ(atapi_get_cd_volume(0), 0x80);
    EXPECT_EQ(atapi_get_cd_volume(1), 0x40);
    EXPECT_EQ(atapi_get_cd_channel(0), 2); // ports swapped
    EXPECT_EQ(atapi_get_cd_channel(1), 1);
    EXPECT_EQ(run({0x1A, 0, 0x0E, 0, 255, 0}).data, concat({{19, 0x03, 0, 0}, page}));

    // MODE SELECT(6): a 4-byte header, then the pages it knows.
    Bytes six = {0, 0, 0, 0, 0x01, 0x06, 0, 0, 0, 0, 0, 0, 0x2A, 0x12};
    // Adds the 18 zero bytes that the length 0x12 of page 0x2A promises. The list then holds 4 + 8
    // + 20 = 32 bytes, and two pages in one list are accepted.
    six.resize(six.size() + 18);
    EXPECT_EQ(run({0x15, 0x10, 0, 0, uint8_t(six.size()), 0}, six).status, 0);

    const Bytes bad[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // wrong length
        {0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x06, 0, 0, 0, 0, 0, 0},                   // a page it lacks
        {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x0E, 0, 0, 0, 0},                         // cut short
    };
    for (const Bytes &b : bad) {
        Result e = run({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(b.size()), 0}, b);
        EXPECT_EQ(e.status, SCSI_STATUS_CHECK_CONDITION);
        EXPECT_EQ(sense(), (Sense{5, 0x24, 0}));
    }
    // The first bad list carries zeros for the volume, so 0x80 here shows that a refused list
    // changes nothing.
    EXPECT_EQ(atapi_get_cd_volume(0), 0x80); // the stored page stays
}

TEST_F(ScsiCd, FixedAnswers)
{
    insert(iso(40));
    // READ HEADER returns the address it was given, 0x1020, although the disc has just 40 sectors.
    // In GET EVENT STATUS the mask 0x10 selects class 4, media; with an empty mask only the 4-byte
    // header is sent.
    struct Case {
        const char *label;
        Bytes cdb;
        Bytes answer;
    } cases[] = {
        {"READ HEADER", {0x44, 0, 0, 0, 0x10, 0x20, 0, 0, 8, 0}, {1, 0, 0, 0, 0, 0, 0x10, 0x20}},
        {"READ DISC INFORMATION", {0x51, 0, 0, 0, 0, 0, 0, 0, 8, 0}, {0, 0x20, 0x0E, 1, 1, 1, 1, 0x20}},
        {"MECHANISM STATUS", {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0}},
        {"GET EVENT STATUS media", {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, {0, 4, 4, 0x10, 2, 2, 0, 0}},
        {"GET EVENT STATUS none", {0x4A, 1, 0, 0, 0x00, 0, 0, 0, 8, 0}, {0, 0, 0x80, 0x10}},
        {"REQUEST SENSE", {0x03, 0, 0, 0, 18, 0}, {0xF0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Result r = run(c.cdb);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.data, c.answer);
    }
    EXPECT_EQ(run({0x1E, 0, 0, 0, 1, 0}).status, 0);
    EXPECT_EQ(run({0x01, 0, 0, 0, 0, 0}).status, 0); // REZERO UNIT
}

TEST_F(ScsiCd, UnsupportedCommandsAreRefused)
{
    insert(iso(40));
    // The last two rows are commands the drive does know, refused only for their form: each works
    // in FixedAnswers without the MSF bit or with the polled bit.
    const Bytes cases[] = {
        {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0},          // GET CONFIGURATION
        {0xAD, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0},    // READ DVD STRUCTURE
        {0xBF, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0},    // SEND DVD STRUCTURE
        {0x0A, 0, 0, 0, 1, 0},                      // WRITE(6)
        {0x44, 0x02, 0, 0, 0, 0, 0, 0, 8, 0},       // READ HEADER in MSF form
        {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0},       // GET EVENT STATUS, not polled
    };
    for (const Bytes &cdb : cases) {
        SCOPED_TRACE(int(cdb[0]));
        expect_check(cdb, {5, 0x20, 0});
    }
}

// A back end that counts the tray commands.
int loads, ejects, stops;
// Global like its counters, because lambdas without captures are what converts to plain function
// pointers and they can't carry state of their own.
atapi_t counting;

TEST_F(ScsiCd, StartStopUnitMovesTheTray)
{
    // Starting from a copy of null_atapi keeps the other callbacks filled in, so the target can
    // call them while three are replaced.
    counting = null_atapi;
    counting.load = [] { loads++; };
    counting.eject = [] { ejects++; };
    counting.stop = [] { stops++; };
    atapi = &counting;
    loads = ejects = stops = 0;
    // Bit 1 of byte 4 asks for the tray to move and bit 0 is start: 3 loads, 2 ejects, 0 stops,
    // and 1 calls none of the three. The expected counts are running totals, so the order of the
    // rows matters.
    struct Case {
        uint8_t byte4;
        int loads, ejects, stops;
    } cases[] = {{3, 1, 0, 0}, {2, 1, 1, 0}, {0, 1, 1, 1}, {1, 1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.byte4));
        EXPECT_EQ(run({0x1B, 0, 0, 0, c.byte4, 0}).status, 0);
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(ejects, c.ejects);
        EXPECT_EQ(stops, c.stops);
    }
    cdrom_null_open(0);
}

TEST_F(ScsiCd, MediumRemovedAfterAnImageClosed)
{
    insert(iso(40));
    EXPECT_EQ(run(TUR).status, 0);
    image_close();
    // Closing the image must take effect at once, without a unit attention first, and a read must
    // fail the same way rather than return data from the old disc.
    expect_check(TUR, {2, 0x3A, 0});
    expect_check({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {2, 0x3A, 0});
}

} // namespace
