// FDI images: the decoder's track kinds on hand-built files, and sectors read back through
// the floppy controller from generated, sector-described, pulse-stream and raw tracks.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "storage/disc.h"
#include "storage/disc_fdi.h"
#include "storage/disc_img.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/fdi2raw.h"
#include "support/fixture.h"

using namespace tavo_test;
namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// The byte depends on cylinder, head, record number and position, so a sector taken from the wrong
// place fails the comparison: among cylinders 0 and 1, both heads and sectors 1 to 9 no two
// sectors start alike. For example, pattern(1, 1, 7, 0) is 7 + 13 + 203 = 223. The sum wraps at
// 256, so the two halves of a 512-byte sector are equal.
uint8_t pattern(int c, int h, int r, int i) { return (uint8_t)(c * 7 + h * 13 + r * 29 + i); }

// The type and size go into the track table as they stand. fdi_file derives the stored length from
// these two bytes and not from the data, so a change to one usually needs a change to the other.
struct Track {
    uint8_t type, size;
    bytes data;
};

// Descriptor size byte for data of len bytes in 256-byte units.
uint8_t units(size_t len) { return (uint8_t)((len + 255) / 256); }

// The length is a 14-bit count of 256-byte units whose upper six bits share the type byte. 300076
// bytes are 1173 units, or 495h, which gives type 84h and size 95h. A count above 3FFFh would
// spill into the bits that mark the type.
Track pulse_track(const bytes &data)
{
    size_t u = (data.size() + 255) / 256;
    return {(uint8_t)(0x80 | (u >> 8)), (uint8_t)(u & 0xFF), data};
}

// A file: header, track table, the tracks' data padded to their descriptors' lengths.
bytes fdi_file(int last_cyl, int last_head, const std::vector<Track> &tracks, int major = 2,
               int minor = 0)
{
    // The header is zero-filled first, so table entries without a track in the list read as type
    // 00h, size 0. The table starts at offset 152, and its 166 entries of two bytes end at 483,
    // inside the 512 bytes.
    bytes f(512, 0);
    memcpy(f.data(), "Formatted Disk Image file", 25);
    f[140] = (uint8_t)major;
    f[141] = (uint8_t)minor;
    f[142] = (uint8_t)(last_cyl >> 8);
    f[143] = (uint8_t)last_cyl;
    f[144] = (uint8_t)last_head;
    // The rotation speed is stored less 128, as 172, and the decoder is expected to report 300
    // again.
    f[146] = 300 - 128;
    for (size_t t = 0; t < tracks.size() && t < 166; t++) {
        f[152 + 2 * t] = tracks[t].type;
        f[153 + 2 * t] = tracks[t].size;
    }
    // Data follow in table order with nothing in between, so each track has to fill exactly the
    // length its descriptor claims. Type 01h counts 512-byte units in its low four bits, 80h to
    // BFh use the 14-bit count, and the rest count 256-byte units: 18 for a PC track of 9 sectors
    // is 4608 bytes. Shorter data are padded with zeros and longer data are cut.
    for (const Track &t : tracks) {
        size_t len = t.type == 0x01 ? (t.size & 0x0F) * 512
                     : (t.type >= 0x80 && t.type <= 0xBF) ? ((t.type & 0x3F) * 256 + t.size) * 256
                                                           : t.size * 256;
        bytes d = t.data;
        d.resize(len, 0);
        f.insert(f.end(), d.begin(), d.end());
    }
    return f;
}

bytes pc_sector_data(int c, int h, int sectors)
{
    // Sectors are laid end to end from number 1 without gaps or headers, since the decoder
    // generates those for the track types that use this data.
    bytes d;
    for (int r = 1; r <= sectors; r++)
        for (int i = 0; i < 512; i++)
            d.push_back(pattern(c, h, r, i));
    return d;
}

Track pc9(int c, int h) { return {0x06, 18, pc_sector_data(c, h, 9)}; }

void put_be32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

// Only the low 24 bits are written. In the stream lengths of a pulse track the tests use bit 22 of
// such a value to mark Huffman packing, so a length has to stay below that bit.
void put_be24(bytes &b, uint32_t v)
{
    for (int s = 16; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

struct TempDir {
    std::string dir;
    int n = 0;
    TempDir()
    {
        char templ[] = "/tmp/tavo-fdi-XXXXXX";
        dir = mkdtemp(templ) ? templ : "/tmp";
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The counter gives each file its own name, so a later image never overwrites one that is
    // still open. The files stay until the object is destroyed.
    std::string write(const bytes &b, const char *ext = "fdi")
    {
        std::string p = dir + "/img" + std::to_string(n++) + "." + ext;
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
        return p;
    }
};

// Collects the log lines written while it lives.
struct LogCapture {
    // The order of the members matters: old is declared first and so takes the current stream
    // before the constructor body redirects it. Both swaps flush first, so that what the flush
    // emits goes to the stream in use up to then.
    FILE *old, *f;
    LogCapture() : old(pclogf), f(tmpfile())
    {
        pclog_limited_flush();
        pclogf = f;
    }
    ~LogCapture()
    {
        pclog_limited_flush();
        pclogf = old;
        fclose(f);
    }
    // The position after the flush is taken as the length, so text() expects the stream to stand
    // at its end. It seeks back there after reading, which lets later lines append and allows
    // repeated calls within one capture.
    std::string text()
    {
        fflush(f);
        long end = ftell(f);
        std::string s((size_t)end, 0);
        rewind(f);
        size_t got = fread(s.data(), 1, s.size(), f);
        s.resize(got);
        fseek(f, 0, SEEK_END);
        return s;
    }
};

// The result starts at -99 so that a refused header, where no track is loaded, can be told from
// the decoder's own 0 and -1.
struct Decoded {
    int result = -99, length = -1, index = -1, multirev = 0;
    std::vector<uint16_t> words = std::vector<uint16_t>(FDI_CELLS_MAX / 16 + 1);
    // Cells are packed 16 to a word with the earliest in the top bit: cell 17 is bit 14 of
    // words[1].
    int cell(int n) const { return (words[n / 16] >> (15 - n % 16)) & 1; }
};

// Opens the file through the decoder and loads one track.
Decoded decode(const std::string &path, int track, int density = 1, bool *accepted = nullptr)
{
    Decoded d;
    FILE *f = fopen(path.c_str(), "rb");
    fdi2raw_t *h = fdi2raw_header(f);
    if (accepted)
        *accepted = h != nullptr;
    // The handle is built on the open file, so it is released before the file is closed. A refused
    // header skips the load and leaves the defaults in place.
    if (h) {
        std::vector<uint16_t> timing(FDI_CELLS_MAX / 8 + 2);
        d.result = fdi2raw_loadtrack(h, d.words.data(), timing.data(), track, &d.length, &d.index,
                                     &d.multirev, density);
        fdi2raw_header_free(h);
    }
    fclose(f);
    return d;
}

// Pulse stream of a cell sequence of len cells, stretched to a turn of turn cells, each cell
// 100 time units long; raw average stream, no spread, no index stream.
bytes pulses_of(const Decoded &cells, int len, int turn)
{
    std::vector<uint32_t> ones;
    for (int n = 0; n < len; n++)
        if (cells.cell(n))
            ones.push_back((uint32_t)n);
    bytes b;
    // The header holds the pulse count and four stream lengths: the average times, two for the
    // spread, and the index. Only the first is nonzero here, at four bytes per pulse.
    put_be32(b, (uint32_t)ones.size());
    put_be24(b, (uint32_t)(4 * ones.size()));
    put_be24(b, 0);
    put_be24(b, 0);
    put_be24(b, 0);
    // Each value is the distance from the pulse before it. The first one reaches back over the
    // turn's end to the last pulse, and there the extra cells land: stretching 96863 cells to
    // 100000 adds 3137 cells to that one distance. The distances sum to turn * 100, and a track
    // without pulses skips the loop.
    for (size_t j = 0; j < ones.size(); j++) {
        uint32_t dist = j ? ones[j] - ones[j - 1] : ones[0] + (uint32_t)turn - ones.back();
        put_be32(b, dist * 100);
    }
    return b;
}

// ---------------------------------------------------------------------------------------------

TEST(FdiDecoder, HeaderVersionsAndTrackCount)
{
    TempDir tmp;
    struct Case {
        const char *name;
        int major, minor, last_cyl, last_head;
        bool accepted;
    } cases[] = {
        {"1.0", 1, 0, 0, 0, true},
        {"2.0", 2, 0, 0, 0, true},
        {"2.1", 2, 1, 0, 0, true},
        {"1.1 is refused", 1, 1, 0, 0, false},
        {"3.0 is refused", 3, 0, 0, 0, false},
        {"more than 166 tracks are 166", 2, 0, 200, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = tmp.write(fdi_file(c.last_cyl, c.last_head, {{0x00, 0, {}}}, c.major, c.minor));
        FILE *f = fopen(p.c_str(), "rb");
        fdi2raw_t *h = fdi2raw_header(f);
        EXPECT_EQ(h != nullptr, c.accepted);
        if (h) {
            // Cylinder 200 and head 1 as the last ones give 201 * 2 = 402 tracks, which the
            // decoder has to cut to the 166 entries the table can hold.
            int tracks = (c.last_cyl + 1) * (c.last_head + 1);
            EXPECT_EQ(fdi2raw_get_last_track(h), tracks > 166 ? 166 : tracks);
            EXPECT_EQ(fdi2raw_get_last_head(h), c.last_head);
            EXPECT_EQ(fdi2raw_get_rotation(h), 300);
            fdi2raw_header_free(h);
        }
        fclose(f);
    }
}

struct TrackCase {
    const char *name;
    Track track;
    int result;
    int length;      // -1: not checked
    const char *log; // expected in the log, or nullptr
};

// Each part is one element, a type byte followed by its arguments, and the parts are joined as
// they are. The closing FFh is left to the caller, so that tests can omit or misplace it.
bytes described(std::initializer_list<bytes> parts)
{
    bytes b = {0x00, 0x00, 0x00, 0x00}; // encoding, index offset
    for (const bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The count is in cells and not in bytes, and it is not checked against the data, so a test can
// claim more than it stores: 5000 cells need 625 bytes, while a one-unit track has 252 left after
// the count.
bytes raw_track(uint32_t count, bytes cells)
{
    bytes b;
    put_be32(b, count);
    b.insert(b.end(), cells.begin(), cells.end());
    return b;
}

TEST(FdiDecoder, TrackKindsResultsAndLengths)
{
    TempDir tmp;
    bytes big_pulses;
    put_be32(big_pulses, 0xFFFFFFFF);
    put_be24(big_pulses, 16);
    // The average stream of 40 bytes is right for 10 pulses, but the index stream claims 3FFFFFh
    // bytes in a track of a single 256-byte unit.
    bytes long_streams;
    put_be32(long_streams, 10);
    put_be24(long_streams, 40);
    put_be24(long_streams, 0);
    put_be24(long_streams, 0);
    put_be24(long_streams, 0x3FFFFF);
    bytes cut_huffman;
    put_be32(cut_huffman, 10);
    // Bit 22 marks the stream as packed and the low bits give its length, the three tree bytes
    // added below.
    put_be24(cut_huffman, (1u << 22) | 3);
    put_be24(cut_huffman, 0);
    put_be24(cut_huffman, 0);
    put_be24(cut_huffman, 0);
    cut_huffman.insert(cut_huffman.end(), {0x00, 0x00, 0x00}); // tree of inner nodes, no leaves
    bytes zero_pulses;
    put_be32(zero_pulses, 0);
    put_be24(zero_pulses, 0);

    const TrackCase cases[] = {
        {"blank track", {0x00, 0, {}}, 0, -1, nullptr},
        {"PC 8 sectors", {0x05, 16, pc_sector_data(0, 0, 8)}, 94271, 94271, nullptr},
        {"PC 9 sectors", pc9(0, 0), 96863, 96863, nullptr},
        {"Atari ST 9 sectors", {0x03, 19, pc_sector_data(0, 0, 9)}, 94079, 94079, nullptr},
        {"Atari ST 10 sectors", {0x04, 21, pc_sector_data(0, 0, 10)}, 101087, 101087, nullptr},
        {"Amiga 11 sectors", {0x01, 0x0B, bytes(11 * 512, 0x5A)}, 99904, 99904, nullptr},
        {"PC 18 sectors overflows the clock list", {0x08, 36, pc_sector_data(0, 0, 18)}, 0, -1,
         "mfmsync buffer overflow\n"},
        {"type 0Ah", {0x0A, 1, {}}, 0, -1, "track 0: unknown track type 0x0A\n"},
        {"type 20h", {0x20, 1, {}}, -1, -1, "track 0: unknown track type 0x20\n"},
        {"type C5h", {0xC5, 1, {}}, -1, -1, "track 0: unknown track type 0xC5\n"},
        {"raw track of 20 cells", {0xF2, 1, raw_track(20, {0xFF, 0x00, 0xF0, 0xAA})}, 20, 20, nullptr},
        {"raw track longer than its data", {0xF2, 1, raw_track(5000, {})}, -1, -1, "does not fit"},
        {"element 08h count 0 writes 2048 cells", {0xE2, 1, described({{0x08, 0x00, 0x55}, {0xFF}})},
         2048, 2048, nullptr},
        {"element 0Ah of 12 bits", {0xE2, 1, described({{0x0A, 0x00, 12, 0xFF, 0xA0}, {0xFF}})}, 12, 12,
         nullptr},
        {"end marker as the last byte", {0xE2, 1, bytes(255, 0x00)}, -1, -1, nullptr},
        {"unknown element", {0xE2, 1, described({{0x05}, {0xFF}})}, 0, -1,
         "\ntrack 0: unknown sector described type 0x05\n"},
        {"data field past the track's data", {0xE2, 1, described({{0x1A, 20}, {0xFF}})}, 0, -1,
         "runs past the track's data"},
        {"pulse count 0", pulse_track(zero_pulses), -1, -1, nullptr},
        {"absurd pulse count", pulse_track(big_pulses), -1, -1, "pulses are more than a track holds"},
        {"streams past the track's data", pulse_track(long_streams), -1, -1, "run past the track"},
        {"Huffman tree cut short", pulse_track(cut_huffman), -1, -1, "cannot be unpacked"},
    };
    // Every case has its own file and its own capture, so a message from one case cannot satisfy
    // the next. The log is searched for a fragment because some messages carry more text around
    // it.
    for (const TrackCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Decoded d = decode(tmp.write(fdi_file(0, 0, {c.track})), 0);
        EXPECT_EQ(d.result, c.result);
        if (c.length >= 0)
            EXPECT_EQ(d.length, c.length);
        if (c.log)
            EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }

    // The end marker in the very last byte of the data fails as an overrun naming FFh.
    LogCapture log;
    // Four bytes from described and 250 zeros make 254, the resize adds one, and FFh becomes byte
    // 255. That fills exactly one unit, so fdi_file adds no padding behind the marker. error_track
    // reserves an extra byte to stay clear of this case.
    bytes last = described({bytes(250, 0x00)});
    last.resize(255, 0x00);
    last.push_back(0xFF);
    Decoded d = decode(tmp.write(fdi_file(0, 0, {{0xE2, 1, last}})), 0);
    EXPECT_EQ(d.result, -1);
    EXPECT_NE(log.text().find("source buffer overrun, previous type: FF\n"), std::string::npos);
}

TEST(FdiDecoder, RawAndElementCellsAsStored)
{
    TempDir tmp;
    Decoded raw = decode(tmp.write(fdi_file(0, 0, {{0xF2, 1, raw_track(20, {0xFF, 0x00, 0xF0})}})), 0);
    ASSERT_EQ(raw.length, 20);
    EXPECT_EQ(raw.words[0], 0xFF00);
    // Only four of the 20 cells fall into the second word, so the rest of it is masked out.
    EXPECT_EQ(raw.words[1] & 0xF000, 0xF000);

    Decoded bits = decode(
        tmp.write(fdi_file(0, 0, {{0xE2, 1, described({{0x0A, 0x00, 12, 0x81, 0xA0}, {0xFF}})}})), 0);
    ASSERT_EQ(bits.length, 12);
    EXPECT_EQ(bits.words[0] & 0xFFF0, 0x81A0) << "the second byte's top four bits last";
}

// An IBM header generated for decoder track 5 carries C=2, H=1, N=2 and its CRC.
TEST(FdiDecoder, GeneratedHeaderIdAndCrc)
{
    TempDir tmp;
    std::vector<Track> tracks(6, Track{0x00, 0, {}});
    // With two heads, entry 5 is cylinder 2, head 1, because 2 * 2 + 1 = 5. The element names only
    // sector 3, so the decoder has to derive the cylinder and head from the track number.
    tracks[5] = {0xE2, 1, described({{0x16, 3}, {0x00}, {0xFF}})};
    Decoded d = decode(tmp.write(fdi_file(2, 1, tracks)), 5);
    // 3 sync words then FE C H R N CRC as MFM bytes (16 cells each; data in the odd cells).
    ASSERT_GE(d.result, 48 + 7 * 16);
    // Each data byte takes 16 cells in which a clock cell precedes every data cell, so bit k,
    // counted from the top, lies at first + 2 * k + 1.
    auto byte_at = [&](int first) {
        int b = 0;
        for (int k = 0; k < 8; k++)
            b = b << 1 | d.cell(first + 2 * k + 1);
        return b;
    };
    // The seed is the CRC state after the three sync bytes and FEh, so only C, H, R and N are fed
    // in below. The high byte of the CRC comes first on the track.
    uint16_t crc = 0xB230;
    auto crc_step = [&](uint8_t b) {
        crc ^= (uint16_t)(b << 8);
        for (int i = 0; i < 8; i++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    };
    for (uint8_t b : {2, 1, 3, 2})
        crc_step(b);
    const int expect[7] = {0xFE, 2, 1, 3, 2, crc >> 8, crc & 0xFF};
    for (int k = 0; k < 7; k++)
        EXPECT_EQ(byte_at(48 + 16 * k), expect[k]) << k;
    EXPECT_EQ(d.words[0], 0x4489);
}

TEST(FdiDecoder, PulseStreamsSingleLeafAndWeakPulses)
{
    TempDir tmp;
    // 50,000 pulses of 200 units from a single-leaf Huffman tree: every pulse two cells.
    bytes huff;
    put_be32(huff, 50000);
    put_be24(huff, (1u << 22) | 4);
    put_be24(huff, 0);
    put_be24(huff, 0);
    put_be24(huff, 0);
    huff.insert(huff.end(), {0x00, 0x00, 0x80, 200});
    Decoded d = decode(tmp.write(fdi_file(0, 0, {pulse_track(huff)})), 0, 1);
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.length, 100000);
    EXPECT_EQ(d.index, 99998) << "the index at pulse 0, visited last in the output turn";
    // Pulses sit in the odd cells. The stride is odd as well, so the samples alternate between
    // cells with and without a pulse, and 499 below works the same way.
    for (int n = 0; n < 100000; n += 997)
        ASSERT_EQ(d.cell(n), n & 1) << n;
    EXPECT_EQ(d.multirev, 0);

    // The same turn with ten weak pulses of index sum 0 in between: they never show, and they
    // flag the track as reading differently per turn.
    const int stable = 50000, weak = 10;
    bytes w;
    put_be32(w, stable + weak);
    put_be24(w, 4 * (stable + weak));
    put_be24(w, 0);
    put_be24(w, 0);
    // The fourth length is the index stream, with two bytes per pulse. In this stream a weak pulse
    // has the pair 0, 0 and a stable one has 1, 1.
    put_be24(w, 2 * (stable + weak));
    std::vector<bool> is_weak(stable + weak);
    // The weak pulses stand at 1000, 4000 and so on up to 28000, far apart, so each has stable
    // neighbours.
    for (int k = 0; k < weak; k++)
        is_weak[1000 + 3000 * k] = true;
    for (int i = 0; i < stable + weak; i++)
        put_be32(w, is_weak[i] ? 100 : 200);
    // Raw index pairs as the byte order of the stream leaves them: groups of four reversed.
    bytes pairs;
    for (int i = 0; i < stable + weak; i++) {
        pairs.push_back(is_weak[i] ? 0 : 1);
        pairs.push_back(is_weak[i] ? 0 : 1);
    }
    pairs.resize((pairs.size() + 3) / 4 * 4, 0);
    // Weak pulse 1000 and stable pulse 1001 form the group 0, 0, 1, 1, which is written as 1, 1,
    // 0, 0. The loop needs a length divisible by four, which the resize above ensures for any
    // pulse count.
    for (size_t g = 0; g < pairs.size(); g += 4)
        w.insert(w.end(), {pairs[g + 3], pairs[g + 2], pairs[g + 1], pairs[g]});
    Decoded dw = decode(tmp.write(fdi_file(0, 0, {pulse_track(w)})), 0, 1);
    ASSERT_EQ(dw.result, 1);
    EXPECT_EQ(dw.length, 100000);
    EXPECT_EQ(dw.multirev, 1);
    for (int n = 0; n < 100000; n += 499)
        ASSERT_EQ(dw.cell(n), n & 1) << n;
}

// ---------------------------------------------------------------------------------------------

constexpr uint32_t BUF = 0x10000;

// Two cylinders, two heads: C0H0 a generated PC track, C0H1 a sector-described track with
// errors, C1H0 the pulse stream of a PC track, C1H1 the raw cells of a PC track.
class FdiDrive : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        return o;
    }

    void SetUp() override
    {
        // The base fixture is set up first, and the controller state is cleared before fdc_init so
        // that nothing carries over from an earlier test. Both drives start at cylinder 0, which
        // lets tests read that cylinder without a seek.
        MachineTest::SetUp();
        dma_init();
        dma_reset();
        fdc = fdc_t{};
        fdc_init();
        disc_init();
        fdi_init();
        img_init(); // for the test that replaces a raw image
        fdd_set_type(0, 1);
        fdd_set_type(1, 1);
        fdd[0].track = fdd[1].track = 0;
        fdc_add();
        fdc_reset();
    }

    // Both images are closed here, before the fixture's TempDir member is destroyed and deletes
    // their files.
    void TearDown() override
    {
        disc_close(0);
        disc_close(1);
        fdc_remove();
    }

    // Sectors 1 and 4 are good and surround the two damaged ones, so reading sector 4 shows that
    // decoding goes on past the damage. Sector 2 has a good header but a data field with the
    // stored CRC 12h 34h. Sector 3 has its header spelled out as C=0, H=1, R=3, N=2 with the CRC
    // DEh ADh.
    static Track error_track()
    {
        auto data = [](int r, int from) {
            bytes b;
            for (int i = 0; i < 512; i++)
                b.push_back(pattern(0, 1, r, i + from));
            return b;
        };
        bytes good1 = {0x1D, 1};
        bytes d1 = data(1, 0);
        good1.insert(good1.end(), d1.begin(), d1.end());
        bytes bad_data = {0x15, 2, 0x09, 22, 0x4E, 0x09, 12, 0x00, 0x1B, 2};
        bytes d2 = data(2, 0);
        bad_data.insert(bad_data.end(), d2.begin(), d2.end());
        bad_data.insert(bad_data.end(), {0x12, 0x34});
        bytes bad_header = {0x09, 2, 0x4E, 0x09, 12, 0x00, 0x17, 0, 1, 3, 2, 0xDE, 0xAD,
                            0x09, 22, 0x4E, 0x09, 12, 0x00, 0x19};
        bytes d3 = data(3, 0);
        bad_header.insert(bad_header.end(), d3.begin(), d3.end());
        bytes good4 = {0x1D, 4};
        bytes d4 = data(4, 0);
        good4.insert(good4.end(), d4.begin(), d4.end());
        bytes t = described({{0x11}, good1, {0x09, 40, 0x4E}, bad_data, {0x09, 40, 0x4E}, bad_header,
                             {0x09, 40, 0x4E}, good4, {0x12}, {0x12}, {0xFF}});
        // The extra byte in the size guarantees padding after FFh, because an end marker in the
        // very last byte makes the decoder fail.
        return {0xE2, units(t.size() + 1), t};
    }

    std::string make_image(int sides = 2)
    {
        // The last head is 0 here, so the table holds one track per cylinder and the second entry
        // belongs to cylinder 1, not to side 1.
        if (sides == 1)
            return tmp.write(fdi_file(1, 0, {pc9(0, 0), pc9(0, 1)}));
        // Cells of generated PC tracks for the pulse and raw tracks of cylinder 1.
        std::string src = tmp.write(fdi_file(1, 1, {pc9(0, 0), pc9(0, 1), pc9(1, 0), pc9(1, 1)}));
        // Decoder tracks 2 and 3 are the two heads of cylinder 1. Their cells come from the
        // decoder itself, so the pulse and raw tracks hold the same sectors in other forms.
        Decoded c1h0 = decode(src, 2), c1h1 = decode(src, 3);
        EXPECT_EQ(c1h0.length, 96863);
        bytes raw;
        put_be32(raw, (uint32_t)c1h1.length);
        // The cells are written as whole words, high byte first, so the earliest cell is the top
        // bit of the first byte. 96863 cells round up to 6054 words, and the count in front tells
        // how many cells are valid.
        for (int i = 0; i < (c1h1.length + 15) / 16; i++) {
            raw.push_back((uint8_t)(c1h1.words[i] >> 8));
            raw.push_back((uint8_t)c1h1.words[i]);
        }
        return tmp.write(fdi_file(1, 1, {pc9(0, 0), error_track(),
                                         pulse_track(pulses_of(c1h0, c1h0.length, 100000)),
                                         {0xF2, units(raw.size()), raw}}));
    }

    // Mounts the image in drive 0 and brings the controller to a state where commands work. The
    // ASSERT macros need a function returning void, and a failure in one leaves only this helper,
    // not the test that called it.
    void load(const std::string &path)
    {
        disc_load(0, path.c_str());
        ASSERT_FALSE(drive_empty[0]);
        ASSERT_TRUE(drives[0].poll) << "the FDI driver took the image";
        // Writing 0 holds the controller in reset. 1Ch releases it with drive 0 selected, its
        // motor on and interrupts and DMA enabled, and the release raises an interrupt.
        outb(0x3F2, 0x00);
        outb(0x3F2, 0x1C);
        ASSERT_TRUE(wait_irq(1000));
        // A reset leaves one interrupt status for each of the four drives, and each has to be
        // collected with its own SENSE INTERRUPT before other commands are sent.
        for (int i = 0; i < 4; i++) {
            cmd({0x08});
            results();
        }
        // SPECIFY with bit 0 of the last byte clear selects DMA transfers, on which read_sector
        // relies.
        cmd({0x03, 0xDF, 0x02});
    }

    void cmd(std::initializer_list<uint8_t> b)
    {
        for (uint8_t v : b)
            outb(0x3F5, v);
    }

    // Bytes are taken while the status register shows a byte ready towards the CPU and the
    // controller still has results to give. The cap of 10 ends the loop if that state never
    // clears; a full result is 7 bytes.
    std::vector<uint8_t> results()
    {
        std::vector<uint8_t> r;
        while ((inb(0x3F4) & 0xC0) == 0xC0 && paramstogo && r.size() < 10)
            r.push_back(inb(0x3F5));
        return r;
    }

    // Runs the machine in steps of 10 microseconds until IRQ 6 is pending, then acknowledges it so
    // that the next wait sees a new one. An interrupt already pending returns at once. elapsed_us
    // restarts with every call, so it holds the duration of the latest wait only.
    bool wait_irq(uint64_t max_us)
    {
        elapsed_us = 0;
        while (elapsed_us < max_us) {
            if (pic.irr & 0x40) {
                fixture_ack_eoi();
                return true;
            }
            fixture_run_usec(10);
            elapsed_us += 10;
        }
        return false;
    }

    // A timeout gives an empty vector, so callers check for 7 bytes before they index the result.
    std::vector<uint8_t> run_to_result(uint64_t max_us = 2000000)
    {
        return wait_irq(max_us) ? results() : std::vector<uint8_t>{};
    }

    void dma_setup(uint8_t mode, int count)
    {
        // Clearing the flip-flop comes first because the address and count registers take the low
        // byte and then the high byte. The count is stored less one: 512 goes out as FFh, 01h.
        // Channel 2 is unmasked last, when all its registers are set.
        outb(0x0C, 0);
        outb(0x0B, mode);
        outb(0x04, BUF & 0xFF);
        outb(0x04, (BUF >> 8) & 0xFF);
        outb(0x81, (BUF >> 16) & 0xFF);
        outb(0x05, (count - 1) & 0xFF);
        outb(0x05, ((count - 1) >> 8) & 0xFF);
        outb(0x0A, 2);
    }

    void seek(int cyl)
    {
        cmd({0x0F, 0x00, (uint8_t)cyl});
        ASSERT_TRUE(wait_irq(20000));
        cmd({0x08});
        results();
    }

    std::vector<uint8_t> read_sector(int cyl, int head, int r)
    {
        // The fill value exposes a transfer that never reached the buffer. The sector number is
        // also passed as the last sector of the track, so the command ends after one sector. The
        // heads are not moved, so the caller has to seek first.
        memset(ram + BUF, 0xEE, 512);
        dma_setup(0x46, 512);
        cmd({0x46, (uint8_t)(head << 2), (uint8_t)cyl, (uint8_t)head, (uint8_t)r, 2, (uint8_t)r, 0x2A,
             0xFF});
        return run_to_result();
    }

    TempDir tmp;
    uint64_t elapsed_us = 0;
};

TEST_F(FdiDrive, ReadDataFromEveryTrackKind)
{
    load(make_image());
    struct Case {
        const char *name;
        int cyl, head, r;
    } cases[] = {
        {"generated PC track, first sector", 0, 0, 1},
        {"generated PC track, last sector", 0, 0, 9},
        {"sector-described track", 0, 1, 1},
        {"sector-described track after the damaged sectors", 0, 1, 4},
        {"pulse-stream track", 1, 0, 5},
        {"raw track", 1, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seek(c.cyl);
        std::vector<uint8_t> r = read_sector(c.cyl, c.head, c.r);
        ASSERT_EQ(r.size(), 7u);
        // A plain head number in the first status byte means normal termination on drive 0, and
        // the two zeros below rule out any error bits.
        EXPECT_EQ(r[0], c.head << 2);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(r[2], 0);
        for (int i = 0; i < 512; i++)
            ASSERT_EQ(ram[BUF + i], pattern(c.cyl, c.head, c.r, i)) << i;
    }
}

TEST_F(FdiDrive, ErrorsOfTheMedium)
{
    load(make_image());
    struct Case {
        const char *name;
        int head, r;
        uint8_t st1, st2;
        bool data_delivered;
    } cases[] = {
        {"data CRC error after all bytes", 1, 2, 0x20, 0x20, true},
        {"header CRC error", 1, 3, 0x20, 0x00, false},
        {"sector not on the track", 0, 12, 0x04, 0x00, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> r = read_sector(0, c.head, c.r);
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0] & 0xC0, 0x40);
        EXPECT_EQ(r[1], c.st1);
        EXPECT_EQ(r[2], c.st2);
        if (c.data_delivered)
            for (int i = 0; i < 512; i++)
                ASSERT_EQ(ram[BUF + i], pattern(0, c.head, c.r, i)) << i;
    }
    // The missing sector is given up after the third index pass: two to three turns.
    EXPECT_GE(elapsed_us, 2 * 96863 / 16 * 32);
    EXPECT_LE(elapsed_us, 3 * 96863 / 16 * 32 + 2000);
}

TEST_F(FdiDrive, ReadIdReportsGeneratedIds)
{
    load(make_image());
    seek(1);
    for (int head = 0; head < 2; head++) {
        SCOPED_TRACE(head);
        cmd({0x4A, (uint8_t)(head << 2)});
        std::vector<uint8_t> r = run_to_result();
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0], head << 2);
        EXPECT_EQ(r[3], 1);
        EXPECT_EQ(r[4], head);
        // Which header passes first depends on where the disk stands, so the sector number is only
        // checked against the range 1 to 9.
        EXPECT_GE(r[5], 1);
        EXPECT_LE(r[5], 9);
        EXPECT_EQ(r[6], 2);
    }
}

TEST_F(FdiDrive, WritesAndFormatsAreWriteProtected)
{
    std::string path = make_image();
    bytes before;
    {
        FILE *f = fopen(path.c_str(), "rb");
        int ch;
        while ((ch = fgetc(f)) != EOF)
            before.push_back((uint8_t)ch);
        fclose(f);
    }
    load(path);
    EXPECT_EQ(writeprot[0], 1);
    EXPECT_EQ(fwriteprot[0], 1);
    // Mode 4Ah moves data from memory to the controller, the reverse of read_sector. The command
    // has to end with the not-writable bit, 02h, in the second status byte.
    dma_setup(0x4A, 512);
    cmd({0x45, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0] & 0xC0, 0x40);
    EXPECT_EQ(r[1], 0x02);
    EXPECT_EQ(fs::file_size(path), before.size());
}

TEST_F(FdiDrive, SingleSidedImageHasABlankSecondSide)
{
    load(make_image(1));
    EXPECT_EQ(fdi[0].sides, 1);
    // The second index is the density slot. The blank side has an index every 10000 cells, so
    // three passes take at most 60000 microseconds plus the margin.
    EXPECT_EQ(fdi[0].cell_len[1][1], 10000);
    std::vector<uint8_t> r = read_sector(0, 1, 1);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[1], 0x04) << "not found after three passes of the blank track's index";
    EXPECT_LE(elapsed_us, 3 * 10000 / 16 * 32 + 2000);
}

TEST_F(FdiDrive, RateSelectsTheDensitySlotAndHoleFollowsTheTrack)
{
    load(make_image());
    struct Step {
        // The order of the steps matters: rate 1 has no slot of its own and keeps the one chosen
        // before it, so it is tried once after slot 1 and once after slot 2.
        int rate, slot;
    } steps[] = {{2, 1}, {1, 1}, {0, 2}, {1, 2}, {3, 3}};
    for (const Step &s : steps) {
        fdi_readaddress(0, 0, 0, s.rate);
        EXPECT_EQ(fdi_density, s.slot) << s.rate;
    }
    fdi_stop(0);

    struct HoleCase {
        uint8_t type;
        int hole;
    } holes[] = {{0x06, 0}, {0xE4, 1}, {0xE5, 2}, {0xF4, 1}, {0xF2, 0}};
    for (const HoleCase &h : holes) {
        SCOPED_TRACE(h.type);
        // The data have to suit the type: raw cells from F0h upwards, elements for the E0h types,
        // and a full PC track for 06h. Drive 1 is used so that the image in drive 0 stays mounted.
        Track t = {h.type, 1, h.type >= 0xF0 ? raw_track(16, {0xAA, 0xAA}) : described({{0x02}, {0xFF}})};
        if (h.type == 0x06)
            t = pc9(0, 0);
        disc_load(1, tmp.write(fdi_file(0, 0, {t})).c_str());
        fdi_seek(1, 0);
        EXPECT_EQ(fdi_hole(1), h.hole);
        disc_close(1);
    }
}

TEST_F(FdiDrive, BlankTrackGivesIndexEveryFiftyThousandCells)
{
    load(tmp.write(fdi_file(0, 0, {{0x00, 0, {}}})));
    EXPECT_EQ(fdi[0].cell_len[0][1], 0);
    fdi_stop(0);
    // With no operation running, each poll takes one off the counter, which starts again from
    // 50000. From 6250 a thousand polls lead to 5250, and from 400 they lead to 49400.
    int start = fdi_indextime_blank;
    for (int i = 0; i < 1000; i++)
        fdi_poll();
    EXPECT_EQ(fdi_indextime_blank, start > 1000 ? start - 1000 : start + 50000 - 1000);

    // A READ ID there finds nothing and ends after three of those index pulses.
    cmd({0x4A, 0x00});
    std::vector<uint8_t> r = run_to_result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0] & 0xC0, 0x40);
    EXPECT_EQ(r[1], 0x04);
    // The command starts at an unknown point between two index pulses, so three pulses take
    // between two and three periods, 200000 to 300000 microseconds.
    EXPECT_GE(elapsed_us, 2 * 50000 / 16 * 32);
    EXPECT_LE(elapsed_us, 3 * 50000 / 16 * 32 + 2000);
}

struct BadFile {
    const char *name;
    bytes file;
    bool refused;     // the drive has no operations
    const char *log;
};

TEST_F(FdiDrive, MalformedFilesAreRefusedOrReadAsUnformatted)
{
    bytes bad_sig = fdi_file(0, 0, {pc9(0, 0)});
    bad_sig[0] = 'X';
    bytes v11 = fdi_file(0, 0, {pc9(0, 0)}, 1, 1);
    bytes short_header = fdi_file(0, 0, {pc9(0, 0)});
    short_header.resize(300);
    bytes two_heads = fdi_file(0, 0, {pc9(0, 0)});
    two_heads[144] = 5;
    bytes truncated = fdi_file(0, 0, {pc9(0, 0)});
    truncated.resize(2000);
    // The entry claims 3FFFh units, about 4 MB, and the file is then cut to 4096 bytes. The header
    // stays whole, so the image is still accepted and only its track is unreadable.
    bytes huge_table = fdi_file(0, 0, {{0xBF, 0xFF, {}}});
    huge_table.resize(4096);
    const BadFile cases[] = {
        {"bad signature", bad_sig, true, "is not an FDI image"},
        {"version 1.1", v11, true, "is not an FDI image"},
        {"header cut short", short_header, true, "ends inside its header"},
        {"last head 5", two_heads, true, "last head 5"},
        {"track data cut short", truncated, false, "past the end of the file"},
        {"track length past the file", huge_table, false, "past the end of the file"},
    };
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        disc_load(1, tmp.write(c.file).c_str());
        EXPECT_EQ(drives[1].poll == nullptr, c.refused);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        // An accepted image with a broken track has to show length 0 in all four density slots.
        if (!c.refused)
            for (int d = 0; d < 4; d++)
                EXPECT_EQ(fdi[1].cell_len[0][d], 0) << "an unreadable track is unformatted";
        disc_close(1);
    }
}

} // namespace

// A raw image replaced by an FDI image in the same drive is closed, not left open behind it.
TEST_F(FdiDrive, LoadingOverAnotherDriversImageClosesIt)
{
    // 368640 bytes is a size the raw driver recognises, so the first load really opens the file
    // and the last check has something to prove.
    const std::string raw = tmp.write(bytes(368640, 0xF6), "img");
    disc_load(0, raw.c_str());
    ASSERT_NE(img[0].f, nullptr);
    load(make_image());
    EXPECT_EQ(img[0].f, nullptr);
}
