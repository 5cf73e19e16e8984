// The host-drive back end over a scripted host CD layer (TOC walks, medium change, sector and
// audio reads), and over the real layer with no drive present.
#include "storage/cdrom_ioctl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "storage/cdrom.h"

namespace {

// A scripted host drive: tracks 1 (data), 2 and 3 (audio) and the lead-out.
struct FakeDrive {
    // While false, fake_open fails, which is how the tests take the disc or drive away.
    bool present = true;
    bool fail_reads = false;
    // Counted so a test can show that each successful open is paired with a close.
    int opens = 0, closes = 0;
    std::vector<uint8_t> toc;
    // The first bytes of the disc information; the rest are zero. Changing byte 2 is how a test
    // stands in for another disc.
    uint8_t info[HOST_CD_DISC_INFO_SIZE] = {1, 3, 0x42};
    std::vector<lr_host_cdrom_t> drives;
};
// The layer's operations are plain functions with no context argument, so the script has to be a
// global. The fixtures replace it before each test.
FakeDrive fake;

void add_descriptor(std::vector<uint8_t> &t, uint8_t session, uint8_t control, uint8_t point, uint8_t m, uint8_t s,
                    uint8_t f)
{
    // Raw TOC layout: the point is byte 3 and the address bytes 8 to 10. For the A0h and A1h
    // points the minute byte holds a track number instead.
    uint8_t d[11] = {session, control, 0, point, 0, 0, 0, 0, m, s, f};
    t.insert(t.end(), d, d + 11);
}

// The order a drive's raw TOC comes in: the A0h-A2h pointers first, then the tracks.
std::vector<uint8_t> three_track_toc()
{
    std::vector<uint8_t> t = {0, 0, 1, 1};
    add_descriptor(t, 1, 0x14, 0xA0, 1, 0, 0); // first track 1
    add_descriptor(t, 1, 0x10, 0xA1, 3, 0, 0); // last track 3
    add_descriptor(t, 1, 0x10, 0xA2, 0, 8, 0); // lead-out at 00:08:00
    add_descriptor(t, 1, 0x14, 1, 0, 2, 0);
    add_descriptor(t, 1, 0x10, 2, 0, 4, 0);
    add_descriptor(t, 1, 0x10, 3, 0, 6, 0);
    // The length leaves out its own two bytes: 4 + 6 * 11 = 70 bytes in all, stored as 68.
    int len = int(t.size()) - 2;
    t[0] = uint8_t(len >> 8);
    t[1] = uint8_t(len);
    return t;
}

// The pattern depends on both sector and offset. The i >> 8 term keeps it from repeating every 256
// bytes, so shifted data is noticed.
uint8_t frame_byte(int lba, int i) { return uint8_t(lba * 3 + i * 5 + (i >> 8)); }

int fake_open(int n)
{
    // Only drive 3 exists, the one the HostDrive fixture selects. Zero means the open failed.
    if (!fake.present || n != 3)
        return 0;
    fake.opens++;
    return 42;
}
void fake_close(int) { fake.closes++; }
int fake_read_toc(int, uint8_t *buf, int len)
{
    // A TOC that does not fit is a failure, not a cut answer.
    if (fake.toc.size() > size_t(len))
        return 0;
    memcpy(buf, fake.toc.data(), fake.toc.size());
    return 1;
}
int fake_read_disc_info(int, uint8_t *buf)
{
    memcpy(buf, fake.info, sizeof(fake.info));
    return 1;
}
int fake_read(int, host_cd_read_t kind, int lba, int count, uint8_t *buf)
{
    if (fake.fail_reads)
        return 0;
    int size = kind == HOST_CD_READ_MODE1 ? 2048 : 2352;
    // Audio reads are shifted by one byte, so a test can tell from the data alone which kind of
    // read was made.
    for (int n = 0; n < count; n++)
        for (int i = 0; i < size; i++)
            buf[n * size + i] = frame_byte(lba + n, i + (kind == HOST_CD_READ_AUDIO ? 1 : 0));
    return 1;
}
int fake_list(lr_host_cdrom_t *out, int max)
{
    int n = 0;
    for (; n < max && n < int(fake.drives.size()); n++)
        out[n] = fake.drives[size_t(n)];
    return n;
}
const host_cd_ops_t fake_ops = {fake_open, fake_close, fake_read_toc, fake_read_disc_info, fake_read, fake_list};

class HostDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = FakeDrive();
        fake.toc = three_track_toc();
        // The scripted layer must be in place before the reset, because the reset reads the TOC
        // through it.
        host_cd_set_ops(&fake_ops);
        host_ioctl_set_drive(3);
        host_ioctl_reset();
    }
    void TearDown() override
    {
        // The back end is closed while the scripted layer is still installed; a null table then
        // brings back the real layer.
        host_ioctl_close();
        host_cd_set_ops(nullptr);
        cdrom_null_open(0);
    }
};

TEST_F(HostDrive, ResetReadsTheToc)
{
    EXPECT_EQ(atapi, &ioctl_atapi);
    EXPECT_EQ(tocvalid, 1);
    // The table keeps the order of the raw TOC, three pointers and then three tracks. Index 3 is
    // thus track 1, at 00:02:00 or frame 150.
    EXPECT_EQ(toc_tracks, 6);
    EXPECT_EQ(last_track, 3);
    EXPECT_EQ(track_addr[3], 150u);
    EXPECT_EQ(atapi->ready(), 1);
    EXPECT_EQ(atapi->status(), CD_STATUS_STOPPED);
    EXPECT_EQ(atapi->medium_changed(), 0);
    EXPECT_EQ(fake.opens, fake.closes); // every operation closes the drive again
}

TEST_F(HostDrive, TocFromTrackTwoListsTheLaterTracksAndTheLeadOut)
{
    uint8_t b[256] = {};
    ASSERT_EQ(atapi->readtoc(b, 2, 0, 256, 0), 28);
    EXPECT_EQ(b[0] << 8 | b[1], 26);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 3);
    // Track 2 at 00:04:00 is frame 300, less 150 is LBA 150. The lead-out comes last here although
    // its pointer precedes the tracks in the raw TOC, and its control byte is 0x11 rather than the
    // 0x10 of that pointer.
    const uint8_t entries[24] = {0, 0x10, 2, 0, 0, 0, 0, 150, 0, 0x10, 3, 0, 0, 0, 1, 44,
                                 0, 0x11, 0xAA, 0, 0, 0, 1, 194}; // LBA 150, 300 and the lead-out 450
    EXPECT_EQ(0, memcmp(b + 4, entries, 24));

    ASSERT_EQ(atapi->readtoc(b, 1, 1, 256, 0), 36);
    EXPECT_EQ(b[4 + 2], 1);
    EXPECT_EQ(b[4 + 6], 2); // 00:02:00
    EXPECT_EQ(b[28 + 2], 0xAA);
    EXPECT_EQ(b[28 + 6], 8); // 00:08:00

    ASSERT_EQ(atapi->readtoc(b, 1, 0, 256, 1), 12); // single: no lead-out added
    EXPECT_EQ(b[6], 1);
}

TEST_F(HostDrive, SessionAndRawToc)
{
    uint8_t b[256] = {};
    ASSERT_EQ(atapi->readtoc_session(b, 0, 256), 12);
    const uint8_t session[10] = {1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(b + 2, session, 10));

    ASSERT_EQ(atapi->readtoc_raw(b, 256), 4 + 66);
    EXPECT_EQ(0, memcmp(b + 4, fake.toc.data() + 4, 66));
    // Room for 40 bytes holds the header and three entries, 37 bytes; a fourth would need 48.
    EXPECT_EQ(atapi->readtoc_raw(b, 40), 4 + 33);
}

TEST_F(HostDrive, TrackKindsAndCurrentPosition)
{
    EXPECT_EQ(atapi->is_track_audio(0, 0), 0);
    // LBA 200 lies between the starts of track 2 at 150 and track 3 at 300.
    EXPECT_EQ(atapi->is_track_audio(200, 0), 1);
    EXPECT_EQ(atapi->is_track_audio(0x000600, 1), 1); // 00:06:00, track 3

    atapi->playaudio(160, 20, 0);
    uint8_t sub[11];
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x11);
    // Nothing was pulled yet, so the position is the start of the play: LBA 160, ten frames into
    // track 2. The index is 0 here, where the image back end answers 1.
    const uint8_t lba[11] = {0x10, 2, 0, 0, 0, 0, 160, 0, 0, 0, 10};
    EXPECT_EQ(0, memcmp(sub, lba, 11));
    atapi->pause();
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x12);
    atapi->stop();
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x13);
}

TEST_F(HostDrive, AudioPullReadsFramesAtThePlayPosition)
{
    atapi->playaudio(160, 3, 0);
    // Four frames are asked for and three are playing, so the fourth must be cleared and the play
    // ended. The expected bytes begin at offset 1, which shows that an audio read was used.
    std::vector<int16_t> out(1176 * 4, 0x55);
    host_ioctl_audio_callback(out.data(), int(out.size()));
    for (int f = 0; f < 3; f++) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(out.data() + 1176 * f);
        EXPECT_EQ(bytes[0], frame_byte(160 + f, 1));
        EXPECT_EQ(bytes[2351], frame_byte(160 + f, 2352));
    }
    EXPECT_TRUE(std::all_of(out.begin() + 3 * 1176, out.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(ioctl_cd_state, CD_STATE_IDLE);
    // Not playing: silence.
    std::fill(out.begin(), out.end(), 0x55);
    host_ioctl_audio_callback(out.data(), 100);
    EXPECT_EQ(out[0], 0);
}

TEST_F(HostDrive, MediumChangeStopsAudioAndRereadsTheToc)
{
    atapi->playaudio(160, 100, 0);
    fake.info[2] = 0x43;
    fake.toc = three_track_toc();
    // Entry 5 follows the 4-byte header and five entries of 11 bytes, and its byte 9 is the
    // seconds. 7 * 75 = 525 is the address expected after the new read of the TOC.
    fake.toc[4 + 5 * 11 + 9] = 7; // track 3 moves to 00:07:00
    EXPECT_EQ(atapi->medium_changed(), 1);
    EXPECT_EQ(ioctl_cd_state, CD_STATE_IDLE);
    EXPECT_EQ(track_addr[5], 525u);
    EXPECT_EQ(atapi->medium_changed(), 0);

    fake.present = false; // the disc or drive went away
    // A new disc is reported once, but a drive that cannot be opened reports a change on each of
    // these calls.
    EXPECT_EQ(atapi->medium_changed(), 1);
    EXPECT_EQ(atapi->medium_changed(), 1);
    EXPECT_EQ(atapi->ready(), 0);
    EXPECT_EQ(atapi->status(), CD_STATUS_EMPTY);
}

TEST_F(HostDrive, SectorReadsReportFailures)
{
    std::vector<uint8_t> buf(2 * 2048);
    EXPECT_EQ(atapi->readsector(buf.data(), 10, 2), 0);
    EXPECT_EQ(buf[2048], frame_byte(11, 0));
    fake.fail_reads = true;
    EXPECT_EQ(atapi->readsector(buf.data(), 10, 2), 1);
    // A failed read clears the buffer, so the sectors of the earlier read cannot be mistaken for
    // new data.
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    uint8_t raw[2352];
    memset(raw, 0x77, sizeof(raw));
    atapi->readsector_raw(raw, 5);
    EXPECT_EQ(raw[0], 0);
}

TEST_F(HostDrive, DriveList)
{
    lr_host_cdrom_t d{};
    snprintf(d.drive, sizeof(d.drive), "3");
    snprintf(d.path, sizeof(d.path), "/dev/sr2");
    fake.drives = {d, d};
    lr_host_cdrom_t out[4];
    // The count returned is what was written, limited by the room given, and no room is valid.
    EXPECT_EQ(lr_list_host_cdroms(out, 0), 0);
    EXPECT_EQ(lr_list_host_cdroms(out, 1), 1);
    EXPECT_EQ(lr_list_host_cdroms(out, 4), 2);
    EXPECT_STREQ(out[1].path, "/dev/sr2");
}

// Empty answers without a drive, over the scripted layer and over the real one.
class NoHostDrive : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        fake = FakeDrive();
        fake.toc = three_track_toc();
        // The scripted drive is present, but it answers to number 3 only and the test selects
        // others, so both layers fail to open one.
        host_cd_set_ops(GetParam() ? &fake_ops : nullptr);
    }
    void TearDown() override
    {
        host_ioctl_close();
        host_cd_set_ops(nullptr);
        cdrom_null_open(0);
    }
};

TEST_P(NoHostDrive, AnswersAsAnEmptyDrive)
{
    for (int n : {255, 127, 0x7E}) {
        SCOPED_TRACE(n);
        int drive = host_ioctl_set_drive(char(n));
        // As a signed char, 255 is -1, while the other two numbers come back unchanged.
        EXPECT_EQ(drive, n == 255 ? -1 : n);
        host_ioctl_reset();
        EXPECT_EQ(atapi, &ioctl_atapi);
        EXPECT_EQ(atapi->ready(), 0);
        EXPECT_EQ(atapi->medium_changed(), 1);
        EXPECT_EQ(atapi->status(), 0);
        uint8_t b[64] = {};
        // With no disc the back end still answers with the 4-byte header, where the image back end
        // returns 0. The raw form has nothing to give.
        EXPECT_EQ(atapi->readtoc(b, 1, 0, 64, 0), 4);
        EXPECT_EQ(atapi->readtoc_session(b, 0, 64), 4);
        EXPECT_EQ(atapi->readtoc_raw(b, 64), 0);
        EXPECT_EQ(atapi->readsector(b, 0, 1), -1);
        EXPECT_EQ(atapi->is_track_audio(0, 0), 0);
        // The play request does not fail without a drive, so the callback must supply silence by
        // itself; the fill value of 9 proves that it writes.
        atapi->playaudio(0, 10, 0);
        std::vector<int16_t> out(100, 9);
        host_ioctl_audio_callback(out.data(), 100);
        EXPECT_EQ(out, std::vector<int16_t>(100, 0));
    }
    // After close the back end still answers, as an empty drive.
    host_ioctl_close();
    EXPECT_EQ(atapi->ready(), 0);
    uint8_t sub[11];
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x13); // closing stopped the play
}

INSTANTIATE_TEST_SUITE_P(Layers, NoHostDrive, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Scripted" : "Host"; });

TEST(HostDriveList, RealLayerListsOnlyBlockDevices)
{
    host_cd_set_ops(nullptr);
    lr_host_cdrom_t out[16];
    // The result depends on the machine running the test. No drives is a valid answer, so only the
    // form of each path is checked.
    int n = lr_list_host_cdroms(out, 16);
    ASSERT_GE(n, 0);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(strncmp(out[i].path, "/dev/sr", 7), 0);
}

} // namespace
