// CD image files: CUE sheet layouts, ISO probing, sector reads of every format, and refusal of
// malformed sheets and truncated files.
#include "storage/cdrom_image_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/cdrom.h"
#include "storage/cdrom_support.h"

using namespace cd_test;
using Track = CDROM_Interface_Image::Track;

namespace {

// One file to create before the sheet is read, sectors * size + tail bytes long. The name is
// relative to the scratch folder, not to the sheet.
struct TrackFileSpec {
    const char *name;
    int64_t sectors;
    int size;
    int tail = 0; // extra bytes after the whole sectors
};

// first_sector counts from the start of the disc, file_offset in bytes from the start of the
// track's own file. The two part ways as soon as there is a second file or a PREGAP.
struct ExpectedTrack {
    int track_no;
    int control;
    int first_sector;
    int64_t file_offset;
    int bytes_per_sector;
    bool mode2;
};

// A sheet with the files it names and the layout it must give. With files of 100 and 60 sectors
// and a PREGAP of two seconds (150 sectors), track 2 starts at 100 + 150 = 250 and the lead-out at
// 250 + 60 = 310.
struct CueCase {
    const char *label;
    std::vector<TrackFileSpec> files;
    std::string sheet;
    std::vector<ExpectedTrack> tracks; // without the lead-out
    int leadout;                       // first sector of the lead-out
};

// GoogleTest finds this by its name and argument types and prints the label in failure messages
// instead of the bytes of the struct.
void PrintTo(const CueCase &c, std::ostream *os) { *os << c.label; }

class CueLayout : public ::testing::TestWithParam<CueCase> {};

TEST_P(CueLayout, TracksAndLeadOut)
{
    const CueCase &c = GetParam();
    ScratchDir dir;
    // The sheet always goes into sub/, even when a case puts its track file elsewhere, so the
    // folder cannot be left to the loop below.
    fs::create_directories(dir / "sub");
    for (size_t i = 0; i < c.files.size(); i++) {
        fs::create_directories(fs::path(dir / c.files[i].name).parent_path());
        // The file's index goes in as the content number, so files of one case differ in their
        // bytes.
        make_track_file(dir / c.files[i].name, int(i), c.files[i].sectors, c.files[i].size, false, Pvd::none,
                        c.files[i].tail);
    }
    std::string cue = write_text(dir / "sub/disc.cue", c.sheet);

    CDROM_Interface_Image image;
    ASSERT_TRUE(image.LoadCueSheet(cue.c_str())) << image.load_error;
    // The lead-out is stored as one more entry behind the real tracks. The ASSERT also guards the
    // indexing in the loop.
    ASSERT_EQ(image.tracks.size(), c.tracks.size() + 1);
    for (size_t i = 0; i < c.tracks.size(); i++) {
        const Track &t = image.tracks[i];
        const ExpectedTrack &e = c.tracks[i];
        // Adds the track number to any failure in this pass, since the expectations are the same
        // lines for each track.
        SCOPED_TRACE("track " + std::to_string(e.track_no));
        EXPECT_EQ(t.track_no, e.track_no);
        EXPECT_EQ(t.toc_no, e.track_no);
        EXPECT_EQ(t.control, e.control);
        EXPECT_EQ(t.first_sector, e.first_sector);
        EXPECT_EQ(t.file_offset, e.file_offset);
        EXPECT_EQ(t.bytes_per_sector, e.bytes_per_sector);
        EXPECT_EQ(t.is_mode2, e.mode2);
        EXPECT_NE(t.source, nullptr);
    }
    const Track &lo = image.tracks.back();
    EXPECT_EQ(lo.toc_no, 0xAA);
    // The lead-out carries 0xAA in the table of contents, yet its track_no simply goes on from the
    // last track: 3 on a disc of two. It has no source because there is nothing to read in it.
    EXPECT_EQ(lo.track_no, int(c.tracks.size()) + 1);
    EXPECT_EQ(lo.control, 0);
    EXPECT_EQ(lo.first_sector, c.leadout);
    EXPECT_EQ(lo.source, nullptr);
}

// Track files live next to the sheet (in sub/) unless a case says otherwise.
const CueCase cue_cases[] = {
    {"Mode1Raw", {{"sub/d.bin", 40, 2352}}, "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
     {{1, 0x14, 0, 0, 2352, false}}, 40},
    {"Mode1Cooked", {{"sub/d.iso", 30, 2048}}, "FILE d.iso BINARY\nTRACK 1 MODE1/2048\nINDEX 1 00:00:00\n",
     {{1, 0x14, 0, 0, 2048, false}}, 30},
    {"Mode2Raw", {{"sub/m2.bin", 25, 2352}}, "FILE m2.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
     {{1, 0x14, 0, 0, 2352, true}}, 25},
    {"Mode2_2336", {{"sub/m2.bin", 25, 2336}}, "FILE m2.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n",
     {{1, 0x14, 0, 0, 2336, true}}, 25},
    // INDEX 00 at 00:10:00 and INDEX 01 at 00:12:00 in one file.
    {"TwoTracksOneFileWithIndex00",
     {{"sub/all.bin", 1000, 2352}},
     "FILE all.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
     "TRACK 02 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:12:00\n",
     {{1, 0x14, 0, 0, 2352, false}, {2, 0x10, 900, 900 * 2352, 2352, false}},
     1000},
    // A PREGAP moves the track and the later ones without moving a file offset.
    {"TwoFilesWithPregap",
     {{"sub/data.bin", 100, 2352}, {"sub/audio.bin", 60, 2352}},
     "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
     "FILE audio.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n",
     {{1, 0x14, 0, 0, 2352, false}, {2, 0x10, 250, 0, 2352, false}},
     310},
    // INDEX 00 at 00:00:00 counts as none.
    {"NewFileIndex00AtZero",
     {{"sub/data.bin", 100, 2352}, {"sub/audio.bin", 300, 2352}},
     "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
     "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
     {{1, 0x14, 0, 0, 2352, false}, {2, 0x10, 250, 0, 2352, false}},
     550},
    {"NewFileWithIndex00",
     {{"sub/data.bin", 100, 2352}, {"sub/audio.bin", 300, 2352}},
     "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
     "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:10\nINDEX 01 00:00:30\n",
     {{1, 0x14, 0, 0, 2352, false}, {2, 0x10, 130, 20 * 2352, 2352, false}},
     410},
    // A last partial sector counts as a whole one.
    {"PartialLastSectorRoundsUp", {{"sub/d.bin", 10, 2352, 100}},
     "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", {{1, 0x14, 0, 0, 2352, false}}, 11},
    // Later files with several tracks are placed after the file before them.
    {"ThreeFilesLastWithTwoTracks",
     {{"sub/a.bin", 100, 2352}, {"sub/b.bin", 50, 2352}, {"sub/c.bin", 80, 2352}},
     "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
     "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
     "FILE c.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\nTRACK 04 AUDIO\nINDEX 01 00:00:20\n",
     {{1, 0x14, 0, 0, 2352, false},
      {2, 0x10, 100, 0, 2352, false},
      {3, 0x10, 150, 0, 2352, false},
      {4, 0x10, 170, 20 * 2352, 2352, false}},
     230},
    {"AudioTracksOneFile",
     {{"sub/cd.bin", 300, 2352}},
     "FILE \"cd.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n"
     "TRACK 03 AUDIO\nINDEX 01 00:03:00\n",
     {{1, 0x10, 0, 0, 2352, false}, {2, 0x10, 75, 75 * 2352, 2352, false}, {3, 0x10, 225, 225 * 2352, 2352, false}},
     300},
    // Any letter case, ignored lines, CRLF, a UTF-8 byte-order mark, a quoted name with a blank.
    {"LooseSyntax",
     {{"sub/my disc.bin", 20, 2352}},
     "\xEF\xBB\xBFREM a comment\r\nTITLE \"x\"\r\nPERFORMER \"y\"\r\n\r\nCATALOG 0123456789012\r\n"
     "file \"my disc.bin\" binary\r\n  track 01 mode1/2352\r\n    flags DCP\r\n    index 01 00:00:00\r\n",
     {{1, 0x14, 0, 0, 2352, false}},
     20},
    // Backslashes are folder separators; names are relative to the sheet.
    {"BackslashName", {{"sub/tracks/d.bin", 12, 2352}},
     "FILE \"tracks\\d.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", {{1, 0x14, 0, 0, 2352, false}}, 12},
    {"ParentFolderName", {{"up.bin", 12, 2352}}, "FILE \"../up.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
     {{1, 0x14, 0, 0, 2352, false}}, 12},
};

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Sheets, CueLayout, ::testing::ValuesIn(cue_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// The only d.bin lies in the working folder and none beside the sheet. If names were tried against
// the working folder, the load would succeed with whatever file happened to be there.
TEST(CueSheet, RelativeNamesAreNotLookedUpInTheWorkingFolder)
{
    ScratchDir dir, cwd;
    fs::create_directories(dir / "sheet");
    make_track_file(cwd / "d.bin", 0, 20, 2352);
    std::string cue = write_text(dir / "sheet/disc.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    auto old = fs::current_path();
    fs::current_path(cwd.path());
    CDROM_Interface_Image image;
    bool loaded = image.LoadCueSheet(cue.c_str());
    // The working folder belongs to the whole process, so it is put back before anything is
    // checked and before the scratch folder goes out of scope.
    fs::current_path(old);
    EXPECT_FALSE(loaded);
    EXPECT_NE(image.load_error.find("not found"), std::string::npos) << image.load_error;
}

TEST(CueSheet, CatalogIsTheUpc)
{
    ScratchDir dir;
    make_track_file(dir / "d.bin", 0, 20, 2352);
    std::string cue = write_text(dir / "d.cue", "CATALOG 0123456789012\nFILE d.bin BINARY\nTRACK 01 MODE1/2352\n"
                                                "INDEX 01 00:00:00\n");
    CDROM_Interface_Image image;
    ASSERT_TRUE(image.SetDevice(cue.c_str(), 0));
    // Starts at a value other than the expected 0, which shows that GetUPC writes it.
    unsigned char attr = 0xFF;
    char upc[256];
    EXPECT_TRUE(image.GetUPC(attr, upc));
    EXPECT_EQ(attr, 0);
    EXPECT_STREQ(upc, "0123456789012");
}

// --- malformed sheets ------------------------------------------------------------------------

struct BadCue {
    // A sheet with one thing wrong and a piece of the message it must produce. Matching a piece
    // shows that the sheet failed for the intended reason without fixing the full wording.
    const char *label;
    std::string sheet;
    const char *reason; // part of the logged reason
};

void PrintTo(const BadCue &c, std::ostream *os) { *os << c.label; }

class MalformedCue : public ::testing::TestWithParam<BadCue> {};

TEST_P(MalformedCue, IsRefusedWithAReason)
{
    const BadCue &c = GetParam();
    ScratchDir dir;
    // Both track files exist, so a sheet that names them cannot be refused as "not found" and has
    // to fail on its own text.
    make_track_file(dir / "d.bin", 0, 200, 2352);
    make_track_file(dir / "e.bin", 1, 50, 2352);
    std::string cue = write_text(dir / "bad.cue", c.sheet);
    CDROM_Interface_Image image;
    // LoadCueSheet is called directly because SetDevice would go on to try the file as an ISO
    // image, and the reason checked here is the one about the sheet.
    EXPECT_FALSE(image.LoadCueSheet(cue.c_str()));
    EXPECT_NE(image.load_error.find(c.reason), std::string::npos) << image.load_error;
    // Nor is it an ISO image, so the whole image is refused.
    CDROM_Interface_Image again;
    EXPECT_FALSE(again.SetDevice(cue.c_str(), 0));
}

// Stops before INDEX, so a case can go on with its own INDEX or PREGAP line. It has to be defined
// above bad_cues: objects in one source file are initialized in order, and the table builds its
// strings from it.
const std::string ok_head = "FILE d.bin BINARY\nTRACK 01 MODE1/2352\n";

// Several values sit just past a limit: 75 frames and 60 seconds where 74 and 59 are the highest,
// track 100 after 99. 4294967297 is 2^32 + 1 and would pass as track 1 if it were cut to 32 bits.
// In TracksOutOfOrder track 2 starts at sector 75, before track 1 at 150.
const BadCue bad_cues[] = {
    {"Empty", "", "no TRACK"},
    {"OnlyComments", "REM nothing\n\nTITLE \"t\"\n", "no TRACK"},
    {"MissingTrackFile", "FILE gone.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", "not found"},
    {"UnknownKeyword", ok_head + "INDEX 01 00:00:00\nBOGUS 1\n", "unknown keyword"},
    {"UnknownTrackType", "FILE d.bin BINARY\nTRACK 01 MODE3/2352\nINDEX 01 00:00:00\n", "track type"},
    {"Mode2Form1Cooked", "FILE d.bin BINARY\nTRACK 01 MODE2/2048\nINDEX 01 00:00:00\n", "track type"},
    {"WaveFile", "FILE d.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "not BINARY"},
    {"FileWithoutType", "FILE d.bin\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "not BINARY"},
    {"TimeNotNumbers", ok_head + "INDEX 01 00:xx:00\n", "malformed time"},
    {"TimeTwoFields", ok_head + "INDEX 01 00:00\n", "malformed time"},
    {"TimeSecondsOutOfRange", ok_head + "INDEX 01 00:60:00\n", "malformed time"},
    {"TimeFramesOutOfRange", ok_head + "INDEX 01 00:00:75\n", "malformed time"},
    {"TimeNegative", ok_head + "INDEX 01 -1:00:00\n", "malformed time"},
    {"TimeHuge", ok_head + "INDEX 01 99999999999:00:00\n", "malformed time"},
    {"TimeTrailingGarbage", ok_head + "INDEX 01 00:00:00x\n", "malformed time"},
    {"PregapMalformed", ok_head + "PREGAP two\nINDEX 01 00:00:00\n", "malformed time"},
    {"IndexNumberAbsurd", ok_head + "INDEX 100 00:00:00\n", "index number"},
    {"IndexNumberMissing", ok_head + "INDEX\n", "index number"},
    {"LineTooLong", "REM " + std::string(600, 'x') + "\n" + ok_head + "INDEX 01 00:00:00\n", "longer than 511"},
    {"FileNameTooLong", "FILE \"" + std::string(300, 'n') + ".bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
     "file name"},
    {"UnclosedQuote", "FILE \"d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "file name"},
    {"FirstTrackIsTwo", "FILE d.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n", "not track 1"},
    {"TrackSkipped", ok_head + "INDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n", "does not follow"},
    {"TrackRepeated", ok_head + "INDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:01:00\n", "does not follow"},
    {"TrackNumberZero", "FILE d.bin BINARY\nTRACK 00 MODE1/2352\nINDEX 01 00:00:00\n", "track number"},
    {"TrackNumberAbove99", "FILE d.bin BINARY\nTRACK 100 MODE1/2352\nINDEX 01 00:00:00\n", "track number"},
    {"TrackNumberHuge", "FILE d.bin BINARY\nTRACK 4294967297 MODE1/2352\nINDEX 01 00:00:00\n", "track number"},
    {"TrackBeforeFile", "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", "before any FILE"},
    {"Index00AfterIndex01", ok_head + "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:10\nINDEX 01 00:01:00\n",
     "INDEX 00 after INDEX 01"},
    {"TracksOutOfOrder", ok_head + "INDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n", "overlaps"},
    {"DanglingFileAtTheEnd", ok_head + "INDEX 01 00:00:00\nFILE e.bin BINARY\n", "does not follow"},
};

INSTANTIATE_TEST_SUITE_P(Sheets, MalformedCue, ::testing::ValuesIn(bad_cues),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(CueSheet, MissingSheetIsRefused)
{
    ScratchDir dir;
    CDROM_Interface_Image image;
    EXPECT_FALSE(image.SetDevice((dir / "none.cue").c_str(), 0));
    // A folder does exist under its path, so a check for existence alone would let it through.
    EXPECT_FALSE(image.SetDevice(dir.path().c_str(), 0)); // a folder
}

// --- ISO images ------------------------------------------------------------------------------

struct IsoCase {
    // An image file to build and recognize: its stored sector size, whether the sectors are mode
    // 2, and the kind of volume descriptor written into it.
    const char *label;
    int size;
    bool mode2;
    Pvd pvd;
};

void PrintTo(const IsoCase &c, std::ostream *os) { *os << c.label; }

class IsoProbe : public ::testing::TestWithParam<IsoCase> {};

// No sheet says how the sectors are stored, so the format has to be found from the file's
// contents. Size alone does not settle it: two of the cases have 2352-byte sectors and differ only
// in the mode.
TEST_P(IsoProbe, FindsTheSectorFormat)
{
    const IsoCase &c = GetParam();
    ScratchDir dir;
    // 40 whole sectors and 1000 bytes over. A sheet's track would count that rest as a sector,
    // while an ISO image drops it.
    std::string iso = make_track_file(dir / "d.iso", 3, 40, c.size, c.mode2, c.pvd, 1000);
    CDROM_Interface_Image image;
    ASSERT_TRUE(image.SetDevice(iso.c_str(), 0));
    ASSERT_EQ(image.tracks.size(), 2u);
    const Track &t = image.tracks[0];
    EXPECT_EQ(t.track_no, 1);
    EXPECT_EQ(t.control, 0x14);
    EXPECT_EQ(t.first_sector, 0);
    EXPECT_EQ(t.sector_count, 40); // the partial sector at the end is ignored
    EXPECT_EQ(t.bytes_per_sector, c.size);
    EXPECT_EQ(t.is_mode2, c.mode2);
    EXPECT_EQ(image.tracks[1].toc_no, 0xAA);
    EXPECT_EQ(image.tracks[1].first_sector, 40);

    // Cooked sectors are the user data of the stored ones.
    uint8_t buf[2048];
    ASSERT_TRUE(image.ReadSector(buf, false, 5));
    // Sector 5 lies below sector 16, where ISO 9660 has its first volume descriptor, so it still
    // holds the plain test pattern.
    std::vector<uint8_t> stored = stored_sector(3, 5, c.size);
    EXPECT_EQ(0, memcmp(buf, stored.data() + user_offset(c.size, c.mode2), 2048));
    // Sector 40 is the first of the lead-out; the 1000 extra bytes must not be handed out as data.
    EXPECT_FALSE(image.ReadSector(buf, false, 40));
}

const IsoCase iso_cases[] = {
    {"Cooked", 2048, false, Pvd::iso},       {"Mode1Raw", 2352, false, Pvd::iso}, {"Mode2_2336", 2336, true, Pvd::iso},
    {"Mode2Raw", 2352, true, Pvd::iso},      {"HighSierra", 2048, false, Pvd::high_sierra},
};
INSTANTIATE_TEST_SUITE_P(Formats, IsoProbe, ::testing::ValuesIn(iso_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// plain.iso is long enough but has no descriptor. short.iso has sectors 0 to 15 and ends just
// before the place where one would be. The empty file must give the same reason and not a
// different error.
TEST(IsoImage, WithoutVolumeDescriptorOrTooShortIsRefused)
{
    ScratchDir dir;
    std::string plain = make_track_file(dir / "plain.iso", 0, 40, 2048);
    std::string shorty = make_track_file(dir / "short.iso", 0, 16, 2048);
    std::string empty = write_text(dir / "empty.iso", "");
    for (const std::string &p : {plain, shorty, empty}) {
        CDROM_Interface_Image image;
        EXPECT_FALSE(image.SetDevice(p.c_str(), 0)) << p;
        EXPECT_NE(image.load_error.find("volume descriptor"), std::string::npos) << image.load_error;
    }
}

// --- sector reads ----------------------------------------------------------------------------

struct ReadCase {
    const char *type;
    int size;
    bool mode2;
    // True for the types stored with all 2352 bytes. A raw read of the others would have to make
    // up the bytes that the file does not hold, so it is refused.
    bool raw_ok;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.type; }

class SectorRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SectorRead, CookedAndRawReadsOfEachTrackType)
{
    const ReadCase &c = GetParam();
    ScratchDir dir;
    make_track_file(dir / "t.bin", 9, 30, c.size);
    std::string cue =
        write_text(dir / "t.cue", std::string("FILE t.bin BINARY\nTRACK 01 ") + c.type + "\nINDEX 01 00:00:00\n");
    CDROM_Interface_Image image;
    ASSERT_TRUE(image.SetDevice(cue.c_str(), 0)) << image.load_error;

    // The first sector, one in the middle and the last of the 30.
    for (int k : {0, 7, 29}) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> stored = stored_sector(9, k, c.size);
        uint8_t cooked[2048];
        ASSERT_TRUE(image.ReadSector(cooked, false, k));
        // Where the 2048 bytes begin in a stored sector. MODE1/2352 has 16 bytes of sync and
        // header before them, MODE1/2048 nothing. AUDIO takes the same branch as MODE1/2352, so a
        // cooked read of it is expected to return bytes 16 to 2063.
        int off = c.mode2 ? 24 : (c.size == 2352 ? 16 : 0);
        EXPECT_EQ(0, memcmp(cooked, stored.data() + off, 2048));
        uint8_t raw[2352];
        EXPECT_EQ(image.ReadSector(raw, true, k), c.raw_ok);
        // After a refused read the buffer is not looked at; this test sets no rule for what it
        // then holds.
        if (c.raw_ok)
            EXPECT_EQ(0, memcmp(raw, stored.data(), 2352));
    }
    uint8_t buf[2352];
    EXPECT_FALSE(image.ReadSector(buf, false, 30)); // the lead-out
    EXPECT_FALSE(image.ReadSector(buf, false, -1));
    EXPECT_EQ(image.GetTrack(29), 1);
    // The lead-out belongs to no track, so the lookup gives -1 and not its entry in the list.
    EXPECT_EQ(image.GetTrack(30), -1);
}

const ReadCase read_cases[] = {
    {"AUDIO", 2352, false, true},      {"MODE1/2048", 2048, false, false}, {"MODE1/2352", 2352, false, true},
    {"MODE2/2336", 2336, true, false}, {"MODE2/2352", 2352, true, true},
};
INSTANTIATE_TEST_SUITE_P(Types, SectorRead, ::testing::ValuesIn(read_cases), [](const auto &info) {
    std::string s = info.param.type;
    // A slash is not allowed in a test name: MODE1/2048 becomes MODE1_2048.
    for (char &ch : s)
        if (ch == '/')
            ch = '_';
    return s;
});

TEST(SectorReads, SeveralSectorsStopAtTheFirstFailureAndZeroTheRest)
{
    ScratchDir dir;
    // Ten whole sectors and 100 bytes. The sheet's track counts the rest as sector 10, which can
    // be addressed but not read in full.
    make_track_file(dir / "t.bin", 2, 10, 2048, false, Pvd::none, 100);
    std::string cue = write_text(dir / "t.cue", "FILE t.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    CDROM_Interface_Image image;
    ASSERT_TRUE(image.SetDevice(cue.c_str(), 0));
    ASSERT_EQ(image.tracks.back().first_sector, 11); // the partial sector is a sector of the track

    // Filled with EEh so that bytes a read leaves untouched can be told from zeros it wrote.
    std::vector<uint8_t> buf(4 * 2048, 0xEE);
    // Sectors 6 to 9 are whole. The last of them is compared at the fourth place in the buffer,
    // which shows that each sector goes 2048 bytes after the one before.
    EXPECT_TRUE(image.ReadSectors(buf.data(), false, 6, 4));
    EXPECT_EQ(0, memcmp(buf.data() + 3 * 2048, stored_sector(2, 9, 2048).data(), 2048));

    // Sector 10 is cut short by the end of the file: it fails, and so does the request.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_FALSE(image.ReadSectors(buf.data(), false, 8, 4));
    EXPECT_EQ(0, memcmp(buf.data(), stored_sector(2, 8, 2048).data(), 2048));
    // Of the sectors 8 to 11 the first two stay valid. The rest is zeroed, both the sector that
    // failed and the one after it, so a caller does not pass on old memory.
    EXPECT_TRUE(std::all_of(buf.begin() + 2 * 2048, buf.end(), [](uint8_t b) { return b == 0; }));
    // A negative count is an error, while a count of 0 has nothing that could fail and succeeds.
    EXPECT_FALSE(image.ReadSectors(buf.data(), false, 0, -1));
    EXPECT_TRUE(image.ReadSectors(buf.data(), false, 0, 0));
}

// The length of a file is not held against the positions in the sheet at load time. A dump that
// was cut short still mounts, and the error shows only when a sector without data is read.
TEST(SectorReads, TrackPastTheEndOfItsFileLoadsButItsSectorsFail)
{
    ScratchDir dir;
    make_track_file(dir / "cut.bin", 4, 100, 2352);
    // Track 2 starts at 00:03:00 (sector 225) in a file of 100 sectors.
    std::string cue = write_text(dir / "cut.cue", "FILE cut.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                                  "TRACK 02 AUDIO\nINDEX 01 00:03:00\n");
    CDROM_Interface_Image image;
    ASSERT_TRUE(image.SetDevice(cue.c_str(), 0)) << image.load_error;
    ASSERT_EQ(image.tracks.size(), 3u);
    EXPECT_EQ(image.tracks[1].first_sector, 225);
    uint8_t buf[2352];
    EXPECT_TRUE(image.ReadSector(buf, true, 99));
    // Track 1 reaches up to sector 224 by the sheet, but the file's last sector is 99. Belonging
    // to a track is therefore not enough; the read from the file decides.
    EXPECT_FALSE(image.ReadSector(buf, true, 100)); // still track 1, but past the file
    EXPECT_FALSE(image.ReadSector(buf, true, 225));
    EXPECT_FALSE(image.ReadSector(buf, false, 226));
}

// --- track and sub-channel information ------------------------------------------------------

TEST(TrackInfo, AbsoluteAndRelativeAddresses)
{
    ScratchDir dir;
    // 9,000 sectors are two minutes at 75 a second, and track 2 starts after the first, at sector
    // 4,500.
    make_track_file(dir / "cd.bin", 0, 9000, 2352);
    std::string cue = write_text(dir / "cd.cue", "FILE cd.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                                 "TRACK 02 AUDIO\nINDEX 01 01:00:00\n");
    CDROM_Interface_Image image;
    ASSERT_TRUE(image.SetDevice(cue.c_str(), 0));

    int first = 0, last = 0;
    SMSF lo{};
    EXPECT_TRUE(image.GetAudioTracks(first, last, lo));
    EXPECT_EQ(first, 1);
    // The lead-out is not counted as a track here, although it is in the list of tracks.
    EXPECT_EQ(last, 2);
    EXPECT_EQ(lo.minute, 2); // 9,000 + 150 frames = 02:02:00
    EXPECT_EQ(lo.second, 2);
    EXPECT_EQ(lo.frame, 0);

    int number = 0;
    SMSF start{};
    unsigned char attr = 0;
    ASSERT_TRUE(image.GetAudioTrackInfo(2, number, start, attr));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(attr, 0x10);
    EXPECT_EQ(start.minute, 1);
    // Absolute times include the 150 frames (two seconds) before sector 0, so sector 4,500 is
    // 01:02:00.
    EXPECT_EQ(start.second, 2);
    // One past the last track is allowed and describes the lead-out, under the number AAh.
    // Anything beyond it, and track 0, is refused.
    ASSERT_TRUE(image.GetAudioTrackInfo(3, number, start, attr));
    EXPECT_EQ(number, 0xAA);
    EXPECT_FALSE(image.GetAudioTrackInfo(0, number, start, attr));
    EXPECT_FALSE(image.GetAudioTrackInfo(4, number, start, attr));

    unsigned char track = 0, index = 0;
    SMSF rel{}, abs{};
    // The relative time counts from the start of the track and has no two seconds added: 4,576 -
    // 4,500 = 76 frames = 00:01:01. The absolute one is 4,576 + 150 = 4,726 frames = 01:03:01.
    ASSERT_TRUE(image.GetAudioSub(4500 + 76, attr, track, index, rel, abs));
    EXPECT_EQ(track, 2);
    EXPECT_EQ(attr, 0x10);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(rel.minute, 0);
    EXPECT_EQ(rel.second, 1);
    EXPECT_EQ(rel.frame, 1);
    EXPECT_EQ(abs.minute, 1);
    EXPECT_EQ(abs.second, 3);
    EXPECT_EQ(abs.frame, 1);
    // Sector 9,000 is the start of the lead-out, where no track is playing.
    EXPECT_FALSE(image.GetAudioSub(9000, attr, track, index, rel, abs));
    EXPECT_TRUE(image.HasAudioTracks());
    EXPECT_TRUE(image.HasDataTrack());
}

// An address is packed with the minute in bits 16 to 23, the second in 8 to 15 and the frame in 0
// to 7, in plain binary and not BCD: 4,499 frames are 00:59:74 = 0x003B4A. The conversions add no
// two-second offset, so 0 stays 0. The other cases sit on either side of a carry, and 449,999 is
// 99:59:74.
TEST(Addresses, MsfAndFrameConversions)
{
    struct {
        uint32_t frames;
        uint32_t msf;
    } cases[] = {{0, 0x000000}, {150, 0x000200}, {74, 0x00004A}, {75, 0x000100}, {4499, 0x003B4A},
                 {4500, 0x010000}, {449999, 0x633B4A}};
    for (auto c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(cd_frames_to_msf(c.frames), c.msf);
        EXPECT_EQ(cd_msf_to_frames(c.msf), c.frames);
        // The struct form has to agree with the packed one, so it is packed here the same way and
        // compared with the same number.
        SMSF s = frames_to_smsf(int(c.frames));
        EXPECT_EQ(uint32_t(s.minute) << 16 | uint32_t(s.second) << 8 | s.frame, c.msf);
    }
    uint8_t b[4];
    // Writes four bytes with a 0 in front, then minute, second and frame. The sum is 13,955
    // frames: 186 seconds and 5 frames, or 03:06:05.
    cd_put_msf(b, 150 + 4500 * 3 + 75 * 4 + 5);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(b[2], 6);
    EXPECT_EQ(b[3], 5);
}

} // namespace
