// The image back end: opening and refusing images, READ TOC answers, sub-channel data, sector
// reads, medium change reports and CD-DA playback through the audio pull.
#include "storage/cdrom_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/cdrom.h"
#include "storage/cdrom_image_backend.h"
#include "storage/cdrom_null.h"
#include "storage/cdrom_support.h"

using namespace cd_test;

namespace {

// Runs the image back end against small track files with computed contents. Each test opens an
// image with image_open, which installs image_atapi, then calls through the global atapi table and
// checks both the answers and the globals image_cd_state, image_cd_pos and image_cd_end. Audio
// leaves by a pull: playaudio only sets a range, and image_audio_callback does the reading and
// moves the position on. Positions are counted in frames with the 150-frame lead of disc time
// added, while the LBA arguments are not. All this state outlives a test, so the fixture resets it
// on both sides.
class ImageBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The back end keeps its state in globals, so an image or path left by an earlier test has
        // to go first. The null back end installed at the end is what the refused-image test
        // expects to find still in place.
        image_close();
        image_path[0] = 0;
        cdrom_drive = CDROM_IMAGE;
        old_cdrom_drive = 0;
        image_changed = 0;
        cdrom_null_open(0);
    }
    void TearDown() override
    {
        // Closing comes before the scratch folder is deleted, because dir is destroyed only after
        // TearDown. image_close leaves atapi on image_atapi, so the null back end is put back by
        // hand.
        image_close();
        image_path[0] = 0;
        cdrom_null_open(0);
    }

    // An ISO image of n sectors.
    std::string iso(int n) { return make_track_file(dir / "d.iso", 0, n, 2048, false, Pvd::iso); }

    // A data track of 10 sectors, then an audio track of `audio` sectors at LBA 10.
    std::string mixed(int audio)
    {
        // The tags 0 and 1 give the two files different bytes, so audio taken from the wrong file
        // would not match. audio_samples relies on tag 1. The second track starts at LBA 10
        // because the first file holds exactly 10 sectors.
        make_track_file(dir / "data.bin", 0, 10, 2352);
        make_track_file(dir / "audio.bin", 1, audio, 2352);
        return write_text(dir / "mixed.cue", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                             "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    }

    // Samples first .. first + count - 1 of the audio track file.
    static std::vector<int16_t> audio_samples(int first, int count)
    {
        // A 2,352-byte sector holds 1,176 16-bit samples, left and right counted separately, low
        // byte first. Sample 1177 is therefore bytes 2 and 3 of sector 1.
        std::vector<int16_t> out;
        for (int s = first; s < first + count; s++) {
            int sector = s / 1176, i = (s % 1176) * 2;
            out.push_back(int16_t(stored_byte(1, sector, i) | stored_byte(1, sector, i + 1) << 8));
        }
        return out;
    }

    // len counts 16-bit samples, not bytes or stereo pairs. The buffer starts at zero, so a
    // callback that writes nothing looks like silence here; tests that must tell the two apart
    // fill their own buffer with another value.
    static std::vector<int16_t> pull(int len)
    {
        std::vector<int16_t> out(size_t(len), 0);
        image_audio_callback(out.data(), len);
        return out;
    }

    ScratchDir dir;
};

TEST_F(ImageBackEnd, SingleTrackIsoToc)
{
    ASSERT_EQ(image_open(iso(40).c_str()), 0);
    EXPECT_EQ(atapi, &image_atapi);
    // The lead-out is at LBA 40 and size() answers one more than that.
    EXPECT_EQ(atapi->size(), 41u);
    EXPECT_EQ(atapi->status(), CD_STATUS_DATA_ONLY);
    EXPECT_EQ(atapi->ready(), 1);

    uint8_t b[64] = {};
    ASSERT_EQ(atapi->readtoc(b, 1, 0, 64, 0), 20);
    // A 4-byte header and two 8-byte descriptors make 20 bytes, and the length field says 18
    // because it leaves out its own two bytes.
    const uint8_t lba[20] = {0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0, 0, 40};
    EXPECT_EQ(0, memcmp(b, lba, 20));

    ASSERT_EQ(atapi->readtoc(b, 0, 1, 64, 0), 20);
    // Times carry the 150-frame lead: LBA 0 becomes 00:02:00, and the lead-out at 40 becomes frame
    // 190, or 00:02:40.
    const uint8_t msf[20] = {0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0, 0, 0, 2, 40};
    EXPECT_EQ(0, memcmp(b, msf, 20));
}

TEST_F(ImageBackEnd, TocStartTrackLengthAndSingle)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    // Only whole descriptors are returned: room for 27 bytes gives 4 + 8 + 8 = 20, since a third
    // would need 28. A start of 0xAA lists the lead-out alone. A start beyond it lists everything,
    // yet byte 2 still reads 0xAA.
    struct {
        uint8_t start;
        int maxlen, single;
        int len;
        uint8_t first; // byte 2
        std::vector<uint8_t> tracks;
    } cases[] = {
        {1, 804, 0, 28, 1, {1, 2, 0xAA}}, {2, 804, 0, 20, 2, {2, 0xAA}},   {0xAA, 804, 0, 12, 0xAA, {0xAA}},
        {0xAB, 804, 0, 28, 0xAA, {1, 2, 0xAA}}, {1, 12, 0, 12, 1, {1}}, {1, 27, 0, 20, 1, {1, 2}},
        {2, 804, 1, 12, 2, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.start) * 1000 + c.maxlen);
        uint8_t b[64] = {};
        ASSERT_EQ(atapi->readtoc(b, c.start, 0, c.maxlen, c.single), c.len);
        // The length field follows what was returned, not the full TOC, so a cut answer is
        // consistent in itself.
        EXPECT_EQ(b[0] << 8 | b[1], c.len - 2);
        EXPECT_EQ(b[2], c.first);
        EXPECT_EQ(b[3], 2);
        for (size_t i = 0; i < c.tracks.size(); i++)
            EXPECT_EQ(b[4 + 8 * i + 2], c.tracks[i]);
    }
    uint8_t b[64] = {};
    atapi->readtoc(b, 1, 0, 804, 0);
    EXPECT_EQ(b[4 + 8 + 1], 0x10); // the audio track's control
    EXPECT_EQ(b[4 + 8 + 7], 10);   // at LBA 10
    EXPECT_EQ(b[4 + 16 + 7], 40);  // the lead-out
}

TEST_F(ImageBackEnd, SessionAndRawToc)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    uint8_t b[64] = {};
    // The last four bytes are the start address of the session's first track, which is why the MSF
    // form has its seconds at byte 10.
    ASSERT_EQ(atapi->readtoc_session(b, 0, 64), 12);
    const uint8_t session[10] = {1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(b + 2, session, 10));
    ASSERT_EQ(atapi->readtoc_session(b, 1, 64), 12);
    EXPECT_EQ(b[10], 2); // 00:02:00

    memset(b, 0, sizeof(b));
    // Two 11-byte entries follow the 4-byte header. With room for 20 bytes only 4 + 11 = 15 fit,
    // and the length field drops to 13 with them.
    ASSERT_EQ(atapi->readtoc_raw(b, 64), 26);
    EXPECT_EQ(b[0] << 8 | b[1], 24);
    const uint8_t second[11] = {1, 0x10, 0, 2, 0, 0, 0, 0, 0, 2, 10}; // track 2 at 00:02:10
    EXPECT_EQ(0, memcmp(b + 15, second, 11));
    EXPECT_EQ(atapi->readtoc_raw(b, 20), 15); // room for one entry only
    EXPECT_EQ(b[0] << 8 | b[1], 13);
}

TEST_F(ImageBackEnd, SectorReadsAndEmptyAnswersAfterClose)
{
    ASSERT_EQ(image_open(iso(40).c_str()), 0);
    std::vector<uint8_t> buf(3 * 2048);
    // Sectors 37 to 39 are the last three of the image. The check uses sector 38 because sector 16
    // has its patterned bytes partly overwritten by the volume descriptor.
    EXPECT_EQ(atapi->readsector(buf.data(), 37, 3), 0);
    EXPECT_EQ(0, memcmp(buf.data() + 2048, stored_sector(0, 38, 2048).data(), 2048));
    EXPECT_EQ(atapi->readsector(buf.data(), 38, 3), 1); // runs into the lead-out
    EXPECT_EQ(atapi->readsector(buf.data(), -5, 1), 1);

    // Closing empties the drive but keeps its table installed, so callers can go on using atapi. A
    // read now gives -1, unlike the 1 for a range outside an open image.
    image_close();
    EXPECT_EQ(cdrom, nullptr);
    EXPECT_EQ(atapi, &image_atapi);
    EXPECT_EQ(atapi->ready(), 0);
    EXPECT_EQ(atapi->status(), CD_STATUS_EMPTY);
    EXPECT_EQ(atapi->readsector(buf.data(), 0, 1), -1);
    uint8_t b[16] = {};
    EXPECT_EQ(atapi->readtoc(b, 1, 0, 16, 0), 0);
    EXPECT_EQ(atapi->getcurrentsubchannel(b, 0), 0);
    EXPECT_EQ(atapi->is_track_audio(0, 0), 0);
}

TEST_F(ImageBackEnd, RefusedImagesLeaveTheCurrentBackEnd)
{
    // One path is no valid sheet, one names no file and one exceeds CDROM_PATH_MAX. A refusal must
    // change neither atapi nor cdrom.
    std::string text = write_text(dir / "junk.cue", "not a sheet\n");
    std::string long_path(CDROM_PATH_MAX + 10, 'a');
    for (const std::string &p : {text, dir / "missing.iso", long_path}) {
        SCOPED_TRACE(p.substr(0, 80));
        EXPECT_EQ(image_open(p.c_str()), 1);
        EXPECT_EQ(atapi, &null_atapi);
        EXPECT_EQ(cdrom, nullptr);
    }
    EXPECT_EQ(image_open(nullptr), 1);
    // Even after the overlong path, image_path must hold a terminated string within its limit.
    EXPECT_LT(strlen(image_path), size_t(CDROM_PATH_MAX));
}

TEST_F(ImageBackEnd, ReopeningReplacesTheOpenImage)
{
    ASSERT_EQ(image_open(iso(40).c_str()), 0);
    // Without image_close in between: the first image is closed, not leaked.
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    // 10 data and 30 audio sectors give the same size as the 40-sector ISO, so it is the status
    // that shows the second image is in use: a disc with audio reads as stopped, not as data only.
    EXPECT_EQ(atapi->size(), 41u);
    EXPECT_EQ(atapi->status(), CD_STATUS_STOPPED);
    // Opening image_path itself works.
    ASSERT_EQ(image_open(image_path), 0);
}

TEST_F(ImageBackEnd, MediumChangeReports)
{
    std::string a = iso(40);
    std::string b = mixed(30);
    // A change is reported once and then used up. SetUp cleared old_cdrom_drive, so the first call
    // reports the start-up and the second reports the image itself.
    ASSERT_EQ(image_open(a.c_str()), 0);
    EXPECT_EQ(atapi->medium_changed(), 1); // the first call after start-up
    EXPECT_EQ(atapi->medium_changed(), 1); // the new image
    EXPECT_EQ(atapi->medium_changed(), 0);
    image_close();
    ASSERT_EQ(image_open(a.c_str()), 0); // the same image again
    EXPECT_EQ(atapi->medium_changed(), 0);
    image_close();
    ASSERT_EQ(image_open(b.c_str()), 0);
    EXPECT_EQ(atapi->ready(), 1); // a ready check takes the change
    EXPECT_EQ(atapi->medium_changed(), 0);
    image_close();
    // Image a was seen before, but the comparison is with the image used last, which was b, so
    // this counts as a change.
    ASSERT_EQ(image_open(a.c_str()), 0);
    EXPECT_EQ(atapi->medium_changed(), 1);
    EXPECT_EQ(atapi->medium_changed(), 0);
    cdrom_drive = 5; // another CD source
    EXPECT_EQ(atapi->medium_changed(), 1);
    EXPECT_EQ(atapi->medium_changed(), 0);
    cdrom_drive = CDROM_IMAGE;
}

TEST_F(ImageBackEnd, DataTrackIsNotPlayed)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    EXPECT_EQ(atapi->is_track_audio(5, 0), 0);
    EXPECT_EQ(atapi->is_track_audio(10, 0), 1);
    // A packed MSF address has minutes, seconds and frames in one byte each from the top: 2 * 75 +
    // 10 - 150 = 10.
    EXPECT_EQ(atapi->is_track_audio(0x000200 + 10, 1), 1); // 00:02:10 is LBA 10
    EXPECT_EQ(atapi->is_track_audio(40, 0), 0);            // the lead-out

    atapi->playaudio(3, 5, 0);
    EXPECT_EQ(image_cd_state, CD_STATE_IDLE);
    EXPECT_EQ(image_cd_pos, 0);
    // An idle image back end leaves the buffer alone rather than clearing it, so the fill value
    // must survive.
    std::vector<int16_t> out(100, 0x1234);
    image_audio_callback(out.data(), 100);
    EXPECT_EQ(out[0], 0x1234); // nothing plays: out untouched
}

TEST_F(ImageBackEnd, LbaAndMsfPlayTheSameFrames)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    atapi->playaudio(10, 20, 0);
    // The start is 10 + 150 = 160 and the end, which is not played, is 160 + 20 = 180.
    EXPECT_EQ(image_cd_pos, 160);
    EXPECT_EQ(image_cd_end, 180);
    EXPECT_EQ(atapi->status(), CD_STATUS_PLAYING);
    std::vector<int16_t> lba = pull(8820);

    atapi->stop();
    EXPECT_EQ(atapi->status(), CD_STATUS_STOPPED);
    // With MSF set the second argument is an end address, not a length: 3 * 75 + 5 = 230. The ends
    // differ between the two plays, but the first 8,820 samples do not depend on them.
    atapi->playaudio(0x00020A, 0x000305, 1); // 00:02:10 to 00:03:05
    EXPECT_EQ(image_cd_pos, 160);
    EXPECT_EQ(image_cd_end, 230);
    EXPECT_EQ(pull(8820), lba);
    EXPECT_EQ(lba, audio_samples(0, 8820));
}

TEST_F(ImageBackEnd, PullStepsByWholeFramesAndKeepsTheRest)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    atapi->playaudio(10, 30, 0);
    std::vector<int16_t> first = pull(8820); // 7.5 frames: 8 are read
    EXPECT_EQ(image_cd_pos, 168);

    uint8_t sub[11];
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x11);
    // The absolute address is 168 - 150 = 18 and the one within the track 18 - 10 = 8. The
    // position counts frames read, so it runs half a frame ahead of the samples handed out.
    const uint8_t lba[11] = {0x10, 2, 1, 0, 0, 0, 18, 0, 0, 0, 8};
    EXPECT_EQ(0, memcmp(sub, lba, 11));
    atapi->getcurrentsubchannel(sub, 1);
    // Only the absolute time has the two-second lead; the time within the track starts from zero.
    const uint8_t msf[11] = {0x10, 2, 1, 0, 0, 2, 18, 0, 0, 0, 8};
    EXPECT_EQ(0, memcmp(sub, msf, 11));

    atapi->pause();
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x12);
    EXPECT_EQ(atapi->status(), CD_STATUS_PAUSED);
    std::vector<int16_t> untouched(8820, 0x4321);
    image_audio_callback(untouched.data(), 8820);
    EXPECT_EQ(untouched, std::vector<int16_t>(8820, 0x4321));
    EXPECT_EQ(image_cd_pos, 168);

    atapi->resume();
    std::vector<int16_t> second = pull(8820); // continues from the kept half frame
    // Eight frames are 9,408 samples, so the first pull left 588. Those and seven more frames,
    // 8,232 samples, fill this pull exactly.
    EXPECT_EQ(image_cd_pos, 175);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, audio_samples(0, 2 * 8820));

    // A stop and a new play start over with an empty staging buffer.
    atapi->stop();
    atapi->playaudio(12, 10, 0);
    EXPECT_EQ(pull(1000), audio_samples(2 * 1176, 1000));
}

TEST_F(ImageBackEnd, PlayingToTheEndGivesSilenceAndStops)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    atapi->playaudio(10, 20, 0); // 20 frames: 23,520 samples
    std::vector<int16_t> all;
    for (int n = 0; n < 3; n++) {
        std::vector<int16_t> part = pull(8820);
        all.insert(all.end(), part.begin(), part.end());
    }
    // Three pulls ask for 26,460 samples, so the last 2,940 must be zeros. Running out is what
    // turns the state to idle.
    std::vector<int16_t> expected = audio_samples(0, 23520);
    expected.resize(3 * 8820, 0);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(image_cd_state, CD_STATE_IDLE);
    uint8_t sub[11];
    EXPECT_EQ(atapi->getcurrentsubchannel(sub, 0), 0x13);
}

TEST_F(ImageBackEnd, PlayPastTheTrackFileEndsWithSilence)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    atapi->playaudio(35, 100, 0); // starts in the last 5 frames, runs into the lead-out
    std::vector<int16_t> out = pull(8820);
    // LBA 35 is sector 25 of the audio file. Five frames give 5,880 samples, and play ends at the
    // lead-out although 100 frames were asked for.
    std::vector<int16_t> expected = audio_samples(25 * 1176, 5 * 1176);
    expected.resize(8820, 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(image_cd_state, CD_STATE_IDLE);
}

TEST_F(ImageBackEnd, PullLargerThanTheStagingBuffer)
{
    ASSERT_EQ(image_open(mixed(60).c_str()), 0);
    atapi->playaudio(10, 60, 0);
    // 40,000 samples are 34 whole frames and 16 samples of the next. The remainder of that frame
    // must carry over to the second pull, or the joined audio would have a gap.
    std::vector<int16_t> out = pull(40000);
    EXPECT_EQ(out, audio_samples(0, 40000));
    EXPECT_EQ(image_cd_state, CD_STATE_PLAYING);
    std::vector<int16_t> rest = pull(40000); // 30,560 samples left, then silence
    std::vector<int16_t> expected = audio_samples(40000, 60 * 1176 - 40000);
    expected.resize(40000, 0);
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(image_cd_state, CD_STATE_IDLE);
}

TEST_F(ImageBackEnd, SeekAndAudioStopEndPlaying)
{
    ASSERT_EQ(image_open(mixed(30).c_str()), 0);
    atapi->playaudio(10, 20, 0);
    atapi->seek(15);
    EXPECT_EQ(image_cd_state, CD_STATE_IDLE);
    // A seek takes an LBA, stops the play and still moves the position, here to 15 + 150.
    EXPECT_EQ(image_cd_pos, 165);
    atapi->playaudio(10, 20, 0);
    image_audio_stop();
    EXPECT_EQ(atapi->status(), CD_STATUS_STOPPED);
    atapi->playaudio(10, 20, 0);
    image_close();
    EXPECT_EQ(image_cd_state, CD_STATE_IDLE);
    // The callback may still be called after a close; it then writes nothing.
    std::vector<int16_t> out(10, 7);
    image_audio_callback(out.data(), 10);
    EXPECT_EQ(out[0], 7);
}

} // namespace
