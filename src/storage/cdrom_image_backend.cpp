// CD image files: CUE sheets with raw track files, and ISO-style images.
#include "storage/cdrom_image_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "storage/cdrom.h"

namespace {

// Loads a CUE sheet or an ISO-style image into a list of tracks and reads sectors through it.
// SetDevice tries LoadCueSheet, then LoadIsoFile; each clears the lists first and leaves its
// reason in load_error on failure. The sheet parser gathers one track at a time, and AddTrack
// turns its times within the file into disc sectors and a byte offset. A loaded list ends with a
// lead-out entry whose start closes the last track. files owns the opened files while tracks
// borrow pointers to them, so both are cleared together. Reads pass from ReadSectors through
// ReadSector and FindTrack to BinaryFile::read.
constexpr int RAW = CD_RAW_SECTOR;
constexpr int COOKED = CD_COOKED_SECTOR;

// Offset of the 2,048 user bytes inside a stored sector.
int cooked_offset(int bytes_per_sector, bool mode2)
{
    // In a 2,352-byte sector the user data follows 12 sync bytes and 4 header bytes, hence 16;
    // Mode 2 Form 1 puts 8 subheader bytes in between, hence 24. A 2,048-byte sector holds user
    // data alone, so its offset is 0.
    if (mode2)
        return 24;
    return bytes_per_sector == RAW ? 16 : 0;
}

// word must be in upper case, because GetCueKeyword upper-cases the sheet's type before the two
// are compared.
struct track_type_t {
    const char *word;
    int bytes_per_sector;
    int control;
    bool mode2;
};
constexpr track_type_t track_types[] = {
    {"AUDIO", RAW, CD_CONTROL_AUDIO, false},     {"MODE1/2048", COOKED, CD_CONTROL_DATA, false},
    {"MODE1/2352", RAW, CD_CONTROL_DATA, false}, {"MODE2/2336", 2336, CD_CONTROL_DATA, true},
    {"MODE2/2352", RAW, CD_CONTROL_DATA, true},
};

// The next blank-separated word of line from pos on (empty at the end of the line).
std::string next_word(const std::string &line, size_t &pos)
{
    // The uint8_t cast matters: isspace is undefined for negative char values, which bytes of 80h
    // and above may be. A carriage return counts as blank, so sheets with CR LF line ends parse
    // alike.
    while (pos < line.size() && isspace(uint8_t(line[pos])))
        pos++;
    size_t start = pos;
    while (pos < line.size() && !isspace(uint8_t(line[pos])))
        pos++;
    return line.substr(start, pos - start);
}

// A whole word as a decimal number in [lo, hi].
bool parse_number(const std::string &word, int lo, int hi, int &value)
{
    // from_chars would accept a minus sign, so a leading digit is required first. The whole word
    // must be used up: 07 gives 7, while 7a and an overflowing number are refused and value keeps
    // its old content.
    if (word.empty() || !isdigit(uint8_t(word[0])))
        return false;
    int v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool file_exists(const std::string &name)
{
    // Directories are refused here, since fopen can succeed on one and fail only when reading;
    // block devices are accepted as well as regular files.
    struct stat st;
    return !name.empty() && stat(name.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

std::string join(const std::string &dir, const std::string &name) { return dir.empty() ? name : dir + "/" + name; }

} // namespace

SMSF frames_to_smsf(int frames)
{
    // A negative count is taken as 0, as the unsigned fields could not hold it. Example: 4,650
    // frames become 1 minute, 2 seconds and 0 frames.
    if (frames < 0)
        frames = 0;
    return SMSF{uint8_t(frames / CD_FRAMES_PER_MINUTE), uint8_t((frames / CD_FRAMES_PER_SECOND) % 60),
                uint8_t(frames % CD_FRAMES_PER_SECOND)};
}

// --- track files ---------------------------------------------------------------------------

CDROM_Interface_Image::BinaryFile::BinaryFile(const char *filename, bool &error)
{
    error = true;
    if (!filename || !file_exists(filename))
        return;
    file = fopen(filename, "rb");
    if (!file)
        return;
    if (fseeko(file, 0, SEEK_END) == 0)
        length = ftello(file);
    if (length < 0) {
        fclose(file);
        // Cleared so that the destructor does not close the file a second time.
        file = nullptr;
        return;
    }
    error = false;
}

CDROM_Interface_Image::BinaryFile::~BinaryFile()
{
    if (file)
        fclose(file);
}

bool CDROM_Interface_Image::BinaryFile::read(uint8_t *buffer, int64_t seek, int count)
{
    // Comparing count with length - seek, once seek is known to be no greater than length, avoids
    // a sum that could overflow. A range that reaches past the end is refused whole, with nothing
    // read.
    if (!file || !buffer || seek < 0 || count < 0 || seek > length || count > length - seek)
        return false;
    if (fseeko(file, seek, SEEK_SET) != 0)
        return false;
    return fread(buffer, 1, size_t(count), file) == size_t(count);
}

int64_t CDROM_Interface_Image::BinaryFile::getLength() { return length; }

// --- the image -----------------------------------------------------------------------------

CDROM_Interface_Image::CDROM_Interface_Image() = default;
CDROM_Interface_Image::~CDROM_Interface_Image() = default;

bool CDROM_Interface_Image::SetDevice(const char *path, int)
{
    if (!path)
        return false;
    if (LoadCueSheet(path))
        return true;
    // Saved now because LoadIsoFile clears load_error, and the message below gives both reasons.
    std::string cue_error = load_error;
    if (LoadIsoFile(path))
        return true;
    pclog("Couldn't load CD image \"%s\": not a CUE sheet (%s), not an ISO image (%s)\n", path, cue_error.c_str(),
          load_error.c_str());
    return false;
}

bool CDROM_Interface_Image::GetUPC(unsigned char &attr, char *upc)
{
    attr = 0;
    if (upc)
        snprintf(upc, CUE_STRING_MAX + 1, "%s", catalog.c_str());
    return true;
}

bool CDROM_Interface_Image::GetAudioTracks(int &stTrack, int &end, SMSF &leadOut)
{
    stTrack = 1;
    end = int(tracks.size()) - 1;
    leadOut = tracks.empty() ? SMSF{0, 0, 0} : frames_to_smsf(tracks.back().first_sector + CD_LBA_OFFSET);
    return true;
}

bool CDROM_Interface_Image::GetAudioTrackInfo(int track, int &number, SMSF &start, unsigned char &attr)
{
    // The upper limit includes the lead-out: on a disc with two tracks, asking for 3 returns the
    // lead-out's start and AAh as its number.
    if (track < 1 || track > int(tracks.size()))
        return false;
    const Track &t = tracks[size_t(track) - 1];
    number = t.toc_no;
    start = frames_to_smsf(t.first_sector + CD_LBA_OFFSET);
    attr = uint8_t(t.control);
    return true;
}

int CDROM_Interface_Image::FindTrack(int sector) const
{
    // A track's start is its INDEX 01, so the pregap frames ahead of a later track are found as
    // part of the track before it.
    for (size_t i = 0; i + 1 < tracks.size(); i++) {
        if (tracks[i].first_sector <= sector && sector < tracks[i + 1].first_sector)
            return tracks[i].track_no >= 1 ? int(i) : -1;
    }
    return -1;
}

bool CDROM_Interface_Image::GetAudioSub(int sector, unsigned char &attr, unsigned char &track, unsigned char &index,
                                        SMSF &relPos, SMSF &absPos)
{
    int i = FindTrack(sector);
    if (i < 0)
        return false;
    const Track &t = tracks[size_t(i)];
    track = uint8_t(t.track_no);
    attr = uint8_t(t.control);
    index = 1;
    absPos = frames_to_smsf(sector + CD_LBA_OFFSET);
    relPos = frames_to_smsf(sector - t.first_sector);
    return true;
}

int CDROM_Interface_Image::GetTrack(int sector)
{
    int i = FindTrack(sector);
    return i < 0 ? -1 : tracks[size_t(i)].track_no;
}

bool CDROM_Interface_Image::GetMediaTrayStatus(bool &mediaPresent, bool &mediaChanged, bool &trayOpen)
{
    mediaPresent = true;
    mediaChanged = false;
    trayOpen = false;
    return true;
}

bool CDROM_Interface_Image::ReadSector(uint8_t *buffer, bool raw, int sector)
{
    int i = FindTrack(sector);
    if (i < 0 || !buffer)
        return false;
    const Track &t = tracks[size_t(i)];
    if (!t.source || (raw && t.bytes_per_sector != RAW))
        return false;
    // Sector 16 of a MODE1/2352 track that starts at sector 0 and file offset 0 lies at 16 * 2,352
    // = 37,632; a cooked read adds 16 and begins at 37,648.
    int64_t seek = t.file_offset + int64_t(sector - t.first_sector) * t.bytes_per_sector;
    if (!raw)
        seek += cooked_offset(t.bytes_per_sector, t.is_mode2);
    return t.source->read(buffer, seek, raw ? RAW : COOKED);
}

bool CDROM_Interface_Image::ReadSectors(uint8_t *buffer, bool raw, int sector, int num)
{
    if (!buffer || num < 0)
        return false;
    const size_t size = raw ? RAW : COOKED;
    for (int n = 0; n < num; n++) {
        // Tested against SECTOR_MAX - n so that sector + n cannot overflow.
        if (sector > SECTOR_MAX - n || !ReadSector(buffer + size * size_t(n), raw, sector + n)) {
            // Sectors read before the failure stay in the buffer; the failed one and those after
            // it become zeros.
            memset(buffer + size * size_t(n), 0, size * size_t(num - n));
            return false;
        }
    }
    return true;
}

bool CDROM_Interface_Image::HasAudioTracks()
{
    return std::any_of(tracks.begin(), tracks.end(), [](const Track &t) { return t.control == CD_CONTROL_AUDIO; });
}

bool CDROM_Interface_Image::HasDataTrack()
{
    return std::any_of(tracks.begin(), tracks.end(), [](const Track &t) { return t.control == CD_CONTROL_DATA; });
}

bool CDROM_Interface_Image::LoadUnloadMedia(bool) { return true; }

bool CDROM_Interface_Image::CanReadPVD(TrackFile *file, int sectorSize, bool mode2)
{
    uint8_t pvd[COOKED];
    // The volume descriptors start at sector 16. ISO 9660 has its mark at the first byte, High
    // Sierra 8 bytes later.
    int64_t seek = 16 * int64_t(sectorSize) + cooked_offset(sectorSize, mode2);
    if (!file || !file->read(pvd, seek, COOKED))
        return false;
    static const uint8_t iso[7] = {1, 'C', 'D', '0', '0', '1', 1};
    static const uint8_t high_sierra[7] = {1, 'C', 'D', 'R', 'O', 'M', 1};
    return !memcmp(pvd, iso, 7) || !memcmp(pvd + 8, high_sierra, 7);
}

bool CDROM_Interface_Image::LoadIsoFile(const char *filename)
{
    tracks.clear();
    files.clear();
    catalog.clear();
    load_error.clear();

    bool error = true;
    auto file = std::make_unique<BinaryFile>(filename, error);
    if (error) {
        load_error = "the file cannot be opened";
        return false;
    }
    static const struct {
        int size;
        bool mode2;
    } formats[] = {{COOKED, false}, {RAW, false}, {2336, true}, {RAW, true}};
    // The first layout that shows a descriptor wins. The two 2,352-byte entries differ only in
    // where the user data begins, 16 or 24 bytes in.
    const auto *found = std::find_if(std::begin(formats), std::end(formats),
                                     [&](const auto &f) { return CanReadPVD(file.get(), f.size, f.mode2); });
    if (found == std::end(formats)) {
        load_error = "no volume descriptor at sector 16";
        return false;
    }
    // A partial sector at the end is dropped. The limit is checked while the count is still 64
    // bits wide, before it is narrowed to int.
    int64_t sectors = file->getLength() / found->size;
    if (sectors > SECTOR_MAX) {
        load_error = "larger than any disc";
        return false;
    }
    Track track{};
    track.track_no = 1;
    track.toc_no = 1;
    track.control = CD_CONTROL_DATA;
    track.first_sector = 0;
    track.sector_count = int(sectors);
    track.file_offset = 0;
    track.bytes_per_sector = found->size;
    track.is_mode2 = found->mode2;
    track.source = file.get();
    tracks.push_back(track);

    Track leadout = track;
    leadout.track_no = 2;
    leadout.toc_no = CD_LEADOUT_TRACK;
    leadout.control = CD_CONTROL_LEADOUT;
    leadout.first_sector = int(sectors);
    leadout.sector_count = 0;
    leadout.source = nullptr;
    tracks.push_back(leadout);
    files.push_back(std::move(file));
    return true;
}

// Appends curr and closes the track before it, whose length is known only now. curr arrives with
// its INDEX 01 time within the file and leaves with its disc sector. shift is the disc sector
// where the current file begins, and totalPregap counts the PREGAP frames inserted since then;
// those frames take up disc addresses but are not stored in the file.
bool CDROM_Interface_Image::AddTrack(Track &curr, int &shift, int prestart, int &totalPregap, int currPregap)
{
    // The pregap between INDEX 00 and INDEX 01.
    int64_t gap = 0;
    if (prestart > 0) {
        if (prestart > curr.first_sector) {
            load_error = "track " + std::to_string(curr.track_no) + " has INDEX 00 after INDEX 01";
            return false;
        }
        gap = curr.first_sector - prestart;
    }
    // An entry other than the lead-out must have a file; the length calls on prev.source below
    // rely on it.
    if (curr.toc_no != CD_LEADOUT_TRACK && !curr.source) {
        load_error = "track " + std::to_string(curr.track_no) + " has no FILE";
        return false;
    }

    int64_t first = curr.first_sector;
    int64_t offset = curr.file_offset;
    if (tracks.empty()) {
        if (curr.track_no != 1) {
            load_error = "the first track is not track 1";
            return false;
        }
        curr.file_offset = gap * curr.bytes_per_sector;
        curr.first_sector += currPregap;
        totalPregap = currPregap;
        tracks.push_back(curr);
        return true;
    }

    Track &prev = tracks.back();
    int64_t prev_count;
    if (curr.source && curr.source == prev.source) {
        first += shift;
        // The previous track ends where INDEX 00 of this one begins. With the previous track at
        // sector 0, INDEX 00 at 750 and INDEX 01 at 900, gap is 150 and prev_count is 900 - 150 =
        // 750. For 2,352-byte sectors the offset becomes 750 * 2,352 + 150 * 2,352 = 2,116,800.
        prev_count = first - gap + totalPregap - prev.first_sector;
        offset += prev.file_offset + prev_count * prev.bytes_per_sector + gap * curr.bytes_per_sector;
        // PREGAP frames move the disc address but not the file offset: INDEX 01 at 750 with a
        // PREGAP of 150 starts at sector 900, while its data stays 750 sectors into the file.
        first += int64_t(totalPregap) + currPregap;
        if (prev_count >= 0 && prev.source->getLength() >= 0 &&
            prev.file_offset + prev_count * prev.bytes_per_sector > prev.source->getLength())
            pclog("CD image: track %d runs past the end of its file; its last sectors cannot be read\n",
                  prev.track_no);
        totalPregap += currPregap;
    } else {
        int64_t rest = prev.source->getLength() - prev.file_offset;
        if (rest < 0) {
            pclog("CD image: track %d starts past the end of its file; it cannot be read\n", prev.track_no);
            rest = 0;
        }
        // Rounded up, so a cut-off last sector still takes its place on the disc. If the previous
        // track starts at sector 0 and fills a file of 2,352,000 bytes, it has 1,000 sectors; the
        // next file begins at sector 1,000, and an INDEX 01 of 300 in it gives 1,300.
        prev_count = (rest + prev.bytes_per_sector - 1) / prev.bytes_per_sector;
        first += int64_t(prev.first_sector) + prev_count + currPregap;
        offset = gap * curr.bytes_per_sector;
        // The new file begins right after the previous track.
        shift = int(std::min<int64_t>(int64_t(prev.first_sector) + prev_count, SECTOR_MAX));
        totalPregap = currPregap;
    }

    // The lead-out passes too, since LoadCueSheet numbers it one above the last track.
    if (curr.track_no < 2 || curr.track_no != prev.track_no + 1) {
        load_error = "track " + std::to_string(curr.track_no) + " does not follow track " +
                     std::to_string(prev.track_no);
        return false;
    }
    if (prev_count < 0 || first < prev.first_sector + prev_count || curr.sector_count < 0) {
        load_error = "track " + std::to_string(curr.track_no) + " overlaps the track before";
        return false;
    }
    if (first > SECTOR_MAX || prev_count > SECTOR_MAX) {
        load_error = "track " + std::to_string(curr.track_no) + " lies beyond any disc";
        return false;
    }
    // Stored only after the checks above, when the values are known to fit an int.
    prev.sector_count = int(prev_count);
    curr.first_sector = int(first);
    curr.file_offset = offset;
    tracks.push_back(curr);
    return true;
}

bool CDROM_Interface_Image::LoadCueSheet(const char *cuefile)
{
    tracks.clear();
    files.clear();
    catalog.clear();
    load_error.clear();

    Track track{};
    int shift = 0, currPregap = 0, totalPregap = 0, prestart = 0;
    bool canAddTrack = false;
    const std::string sheet = cuefile;
    const size_t slash = sheet.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : sheet.substr(0, slash ? slash : 1);

    if (!file_exists(cuefile)) {
        load_error = "the file cannot be opened";
        return false;
    }
    FILE *in = fopen(cuefile, "rb");
    if (!in) {
        load_error = "the file cannot be opened";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> closer(in, fclose);

    auto fail = [&](int line_no, const std::string &why) {
        load_error = "line " + std::to_string(line_no) + ": " + why;
        return false;
    };

    std::string line;
    for (int line_no = 1;; line_no++) {
        line.clear();
        int c;
        while ((c = getc(in)) != EOF && c != '\n') {
            // The limit also stops a large binary image, which SetDevice offers here first, from
            // being read into memory as one line.
            if (line.size() >= size_t(CUE_LINE_MAX))
                return fail(line_no, "longer than " + std::to_string(CUE_LINE_MAX) + " characters");
            line.push_back(char(c));
        }
        // A last line without a newline still holds text at the end of the file; it is processed,
        // and the loop ends at the bottom.
        if (c == EOF && line.empty())
            break;
        if (line_no == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3); // a UTF-8 byte-order mark

        size_t pos = 0;
        std::string command;
        GetCueKeyword(command, line, pos);

        if (command == "TRACK") {
            // INDEX and PREGAP lines follow their TRACK, so a track is complete only when the next
            // TRACK, a FILE or the end of the sheet arrives.
            if (canAddTrack && !AddTrack(track, shift, prestart, totalPregap, currPregap))
                return fail(line_no, load_error);
            track.first_sector = 0;
            track.file_offset = 0;
            currPregap = 0;
            int number = 0;
            if (!parse_number(next_word(line, pos), 1, TRACK_MAX, number))
                return fail(line_no, "track number missing or outside 1-" + std::to_string(TRACK_MAX));
            track.track_no = number;
            track.toc_no = number;
            std::string type;
            GetCueKeyword(type, line, pos);
            const auto *t = std::find_if(std::begin(track_types), std::end(track_types),
                                         [&](const track_type_t &tt) { return type == tt.word; });
            if (t == std::end(track_types))
                return fail(line_no, "unsupported track type \"" + type + "\"");
            if (!track.source)
                return fail(line_no, "TRACK before any FILE");
            track.bytes_per_sector = t->bytes_per_sector;
            track.control = t->control;
            track.is_mode2 = t->mode2;
            canAddTrack = true;
            prestart = 0;
        } else if (command == "INDEX") {
            int index = 0, frame = 0;
            if (!parse_number(next_word(line, pos), 0, 99, index))
                return fail(line_no, "index number missing or outside 0-99");
            if (!GetCueFrame(frame, line, pos))
                return fail(line_no, "malformed time");
            if (index == 1)
                track.first_sector = frame;
            else if (index == 0)
                prestart = frame;
        } else if (command == "FILE") {
            // The finished track must be added before track.source changes, or it would be tied to
            // the new file.
            if (canAddTrack && !AddTrack(track, shift, prestart, totalPregap, currPregap))
                return fail(line_no, load_error);
            std::string filename;
            if (!GetCueString(filename, line, pos))
                return fail(line_no, "file name missing, unquoted or longer than " +
                                         std::to_string(CUE_STRING_MAX) + " characters");
            bool found = GetRealFileName(filename, dir);
            std::string type;
            GetCueKeyword(type, line, pos);
            if (type != "BINARY")
                return fail(line_no, "file type \"" + type + "\" is not BINARY");
            if (!found)
                return fail(line_no, "track file \"" + filename + "\" not found");
            bool error = true;
            auto file = std::make_unique<BinaryFile>(filename.c_str(), error);
            if (error)
                return fail(line_no, "track file \"" + filename + "\" cannot be opened");
            track.source = file.get();
            files.push_back(std::move(file));
            canAddTrack = false;
        } else if (command == "PREGAP") {
            if (!GetCueFrame(currPregap, line, pos))
                return fail(line_no, "malformed time");
        } else if (command == "CATALOG") {
            std::string text;
            if (GetCueString(text, line, pos))
                catalog = text;
        } else if (command == "CDTEXTFILE" || command == "FLAGS" || command == "ISRC" || command == "PERFORMER" ||
                   command == "POSTGAP" || command == "REM" || command == "SONGWRITER" || command == "TITLE" ||
                   command.empty()) {
            // Ignored.
        } else {
            return fail(line_no, "unknown keyword \"" + command.substr(0, 32) + "\"");
        }
        if (c == EOF)
            break;
    }

    if (!AddTrack(track, shift, prestart, totalPregap, currPregap)) {
        if (tracks.empty() && track.track_no == 0)
            load_error = "no TRACK";
        return false;
    }

    Track leadout = track;
    leadout.track_no = track.track_no + 1;
    leadout.toc_no = CD_LEADOUT_TRACK;
    leadout.control = CD_CONTROL_LEADOUT;
    leadout.first_sector = 0;
    leadout.sector_count = 0;
    // The null source sends AddTrack down its new-file branch, which measures the last track to
    // the end of its file.
    leadout.source = nullptr;
    return AddTrack(leadout, shift, 0, totalPregap, 0);
}

// --- sheet words ---------------------------------------------------------------------------

bool GetCueKeyword(std::string &keyword, const std::string &line, size_t &pos)
{
    keyword = next_word(line, pos);
    for (char &ch : keyword)
        ch = char(toupper(uint8_t(ch)));
    return true;
}

bool GetCueFrame(int &frames, const std::string &line, size_t &pos)
{
    std::string word = next_word(line, pos);
    size_t a = word.find(':');
    size_t b = a == std::string::npos ? a : word.find(':', a + 1);
    if (b == std::string::npos)
        return false;
    int min = 0, sec = 0, fr = 0;
    if (!parse_number(word.substr(0, a), 0, 99, min) || !parse_number(word.substr(a + 1, b - a - 1), 0, 59, sec) ||
        !parse_number(word.substr(b + 1), 0, CD_FRAMES_PER_SECOND - 1, fr))
        return false;
    // 02:30:10 gives 2 * 4,500 + 30 * 75 + 10 = 11,260. frames is written only when the three
    // parts are in range.
    frames = min * CD_FRAMES_PER_MINUTE + sec * CD_FRAMES_PER_SECOND + fr;
    return true;
}

bool GetCueString(std::string &str, const std::string &line, size_t &pos)
{
    // Kept so that a quoted name with blanks can be searched again from its opening quote:
    // next_word stops inside it at the first blank.
    size_t mark = pos;
    std::string word = next_word(line, pos);
    if (word.empty())
        return false;
    if (word[0] != '"') {
        if (word.size() > size_t(CDROM_Interface_Image::CUE_STRING_MAX))
            return false;
        str = word;
        return true;
    }
    if (word.size() >= 2 && word.back() == '"') {
        if (word.size() - 2 > size_t(CDROM_Interface_Image::CUE_STRING_MAX))
            return false;
        str = word.substr(1, word.size() - 2);
        return true;
    }
    size_t open = line.find('"', mark);
    size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos || close - open - 1 > size_t(CDROM_Interface_Image::CUE_STRING_MAX))
        return false;
    str = line.substr(open + 1, close - open - 1);
    pos = close + 1;
    return true;
}

bool GetRealFileName(std::string &filename, const std::string &dir)
{
    // Relative names are relative to the sheet, never to the process's working folder.
    auto resolve = [&](const std::string &name) -> std::string {
        if (name.empty())
            return {};
        std::string candidate = name[0] == '/' ? name : join(dir, name);
        return file_exists(candidate) ? candidate : std::string();
    };
    std::string found = resolve(filename);
    // A backslash is a legal character in a POSIX file name, so the name is tried as written
    // first; after that, TRACKS\01.BIN is tried as TRACKS/01.BIN.
    if (found.empty()) {
        std::string slashes = filename;
        std::replace(slashes.begin(), slashes.end(), '\\', '/');
        found = resolve(slashes);
    }
    if (found.empty())
        return false;
    // Changed only on success, so the caller's message can still show the name from the sheet.
    filename = found;
    return true;
}
