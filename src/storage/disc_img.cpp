// Raw sector images.
#include "storage/disc_img.h"

#include <cstring>
#include <initializer_list>

#include "core/log.h"
#include "storage/disc.h"
#include "storage/disc_sector.h"
#include "storage/fdd.h"

// Serves plain sector dumps as rotating tracks. img_load settles the geometry and installs the
// drive's functions; img_seek then reads one track into track_data and registers its sectors with
// the disc_sector code, giving each a pointer into that buffer. The sector code therefore changes
// track_data in place and calls img_writeback through its hook to put the track back into the
// file. file_data keeps the contents last read or successfully written, as the way back when a
// write fails. Until the first seek the track is -1 and nothing is written.
img_t img[2];

namespace {

struct xdf_entry_t {
    uint8_t head, n;
};

// Track 0 per type: the number of sectors from R 0x81 up on head 0, and the highest R on head 1
// less 0x80.
constexpr int xdf_track0[5][2] = {{9, 17}, {11, 19}, {22, 37}, {12, 20}, {21, 39}};
constexpr int xdf_spt[5] = {3, 4, 4, 2, 2};
// The first xdf_spt entries of a row lie in file order in the first half of the track, the next
// xdf_spt in the second. The sizes of a half must add up to one side: for type 1, 1024 + 8192 +
// 512 = 9728 = 19 * 512. head is the side on which the sector is found, whichever half holds its
// data.
constexpr xdf_entry_t xdf_map[5][8] = {
    {{0, 3}, {0, 6}, {1, 2}, {0, 2}, {1, 6}, {1, 3}},
    {{0, 3}, {0, 4}, {1, 6}, {0, 2}, {1, 2}, {0, 6}, {1, 4}, {1, 3}},
    {{0, 3}, {0, 4}, {0, 5}, {0, 7}, {1, 3}, {1, 4}, {1, 5}, {1, 7}},
    {{0, 5}, {1, 6}, {0, 6}, {1, 5}},
    {{0, 6}, {1, 7}, {0, 7}, {1, 6}},
};
// BPB sectors per track of XDF types 1-5.
constexpr int xdf_bpb_spt[5] = {19, 23, 46, 24, 48};

struct size_geometry_t {
    long max_len;
    int sectors, tracks, sides;
    double rate;
};
// 500 kbit/s at 360 rpm, expressed as the rate that puts the same number of bits on a track at 300
// rpm: about 416.7.
constexpr double RATE_300_AT_360 = 500.0 * 300.0 / 360.0;
// The first row whose max_len is not below the file length wins, so the rows must stay ascending;
// -1 ends the search and takes longer files. A file of 1474560 bytes gets 18 sectors.
constexpr size_geometry_t size_table[] = {
    {163840, 8, 40, 1, 250},       {184320, 9, 40, 1, 250},
    {327680, 8, 40, 2, 250},       {368640, 9, 40, 2, 250},
    {1048575, 9, 80, 2, 250},      {1228800, 15, 80, 2, RATE_300_AT_360},
    {1720319, 18, 80, 2, 500},     {2000000, 21, 80, 2, 500},
    {-1, 36, 80, 2, 1000},
};

int size_code_of(int size)
{
    for (int n = 0; n <= 7; n++)
        if (size == 128 << n)
            return n;
    return 2;
}

int rd16(const uint8_t *p) { return p[0] | (p[1] << 8); }

long side_bytes(const img_t &im) { return (long)im.sectors * im.sector_size; }

// The file holds the sides of each track in turn: with two sides of 18 sectors of 512 bytes, track
// 3 starts at 3 * 2 * 9216 = 55296.
long track_offset(const img_t &im, int t) { return (long)t * im.sides * side_bytes(im); }

// Adds a sector whose data lies at offset within a side buffer, when it fits there.
void add_sector(int drive, int side, int c, int h, int r, int n, int period, int buf_side, long offset)
{
    if (offset < 0 || offset + (128L << n) > IMG_TRACK_MAX)
        return;
    disc_sector_add(drive, side, (uint8_t)c, (uint8_t)h, (uint8_t)r, (uint8_t)n, period,
                    img[drive].track_data[buf_side] + offset);
}

void build_xdf_track(int drive, int t, int period)
{
    img_t &im = img[drive];
    int x = im.xdf_type - 1;
    if (t) {
        long offset[2] = {0, 0};
        for (int i = 0; i < 2 * xdf_spt[x]; i++) {
            int half = i >= xdf_spt[x];
            const xdf_entry_t &e = xdf_map[x][i];
            add_sector(drive, e.head, t & 0xFF, e.head, 0x80 + e.n, e.n, period, half, offset[half]);
            offset[half] += 128L << e.n;
        }
        return;
    }
    // Track 0 consists of 512-byte sectors. For type 2, units 0-10 of the first half are R
    // 0x81-0x8B of head 0, unit 11 is R 0x81 of head 1 and units 12-19 are R 1-8 of head 0; the
    // second half begins with R 0x82-0x8F of head 1.
    int t0 = xdf_track0[x][0], t1 = xdf_track0[x][1];
    for (int i = 0; i < t0; i++)
        add_sector(drive, 0, 0, 0, 0x81 + i, 2, period, 0, 512L * i);
    add_sector(drive, 1, 0, 1, 0x81, 2, period, 0, 512L * t0);
    for (int i = 0; i < 8; i++)
        add_sector(drive, 0, 0, 0, 1 + i, 2, period, 0, 512L * (t0 + 1 + i));
    for (int i = 0; i < 14; i++)
        add_sector(drive, 1, 0, 1, 0x82 + i, 2, period, 1, 512L * i);
    if (t1 >= 16)
        for (int r = 0x90, unit = 19; r <= 0x80 + t1; r++, unit++)
            add_sector(drive, 1, 0, 1, r, 2, period, 1, 512L * unit);
}

bool write_track(img_t &im, int t, uint8_t (*data)[IMG_TRACK_MAX])
{
    long sb = side_bytes(im);
    // Both sides go out in a single write. The copies fit because img_load accepts at most 25000
    // bytes per side.
    static uint8_t buf[2 * IMG_TRACK_MAX];
    memcpy(buf, data[0], sb);
    if (im.sides == 2)
        memcpy(buf + sb, data[1], sb);
    size_t len = (size_t)sb * im.sides;
    bool ok = !fseek(im.f, track_offset(im, t), SEEK_SET) && fwrite(buf, 1, len, im.f) == len;
    // The flush brings out errors that buffering would delay, and it runs even after a failed
    // write.
    ok = !fflush(im.f) && ok;
    if (!ok)
        clearerr(im.f);
    return ok;
}

} // namespace

void img_init()
{
    for (const char *ext : {"IMG", "IMA", "360", "XDF"})
        disc_set_loader(ext, img_load, img_close);
    for (img_t &im : img) {
        if (im.f)
            fclose(im.f);
        memset(&im, 0, sizeof(im));
        im.track = -1;
    }
}

void img_load(int drive, const char *fn)
{
    if (drive < 0 || drive > 1)
        return;
    img_close(drive);
    img_t &im = img[drive];
    writeprot[drive] = fwriteprot[drive] = 0;
    im.f = fopen(fn, "r+b");
    if (!im.f) {
        im.f = fopen(fn, "rb");
        if (!im.f)
            return;
        writeprot[drive] = fwriteprot[drive] = 1;
    }

    uint8_t boot[512] = {};
    size_t got = fread(boot, 1, sizeof(boot), im.f);
    (void)got; // a short file leaves the rest of the boot sector zero
    fseek(im.f, 0, SEEK_END);
    long len = ftell(im.f);

    int bpb_bps = rd16(boot + 0x0B), bpb_total = rd16(boot + 0x13);
    int bpb_media = boot[0x15], bpb_spt = boot[0x18], bpb_sides = boot[0x1A];
    im.sides = 2;
    im.sector_size = 512;
    im.xdf_type = 0;
    pclog("BPB reports %i sides and %i bytes per sector\n", bpb_sides, bpb_bps);

    double rate;
    // Zero sectors per track or total sectors describe no geometry: size by length instead.
    bool use_bpb = bpb_bps >= 128 && bpb_bps <= 2048 && (bpb_sides == 1 || bpb_sides == 2) &&
                   !bpb_disable && bpb_spt && bpb_total;
    if (use_bpb) {
        im.sectors = bpb_spt;
        im.sides = bpb_sides;
        im.sector_size = bpb_bps;
        im.tracks = bpb_total / (im.sides * im.sectors);
        int b = bpb_spt * bpb_bps;
        pclog("The image has %i bytes per track\n", b);
        int m = 0;
        // The limits are what one turn at 300 rpm holds: 250000 bits/s * 0.2 s / 8 = 6250 bytes,
        // and likewise 7500, 10416, 12500 and 25000 for the higher rates. Between 7500 and 10416
        // bytes two rates are possible, and the media byte decides.
        if (b < 6251)
            rate = 250;
        else if (b <= 7500)
            rate = 300;
        else if (b <= 10416) {
            rate = bpb_media == 0xF0 ? 500 : RATE_300_AT_360;
            m = bpb_media == 0xF0 ? 22 : 18;
        } else if (b <= 12500) {
            rate = 500;
            m = 22;
        } else if (b <= 25000) {
            rate = 1000;
            m = 45;
        } else {
            pclog("Image has more than 25000 bytes per track, ejecting...\n");
            img_close(drive);
            return;
        }
        // m is the highest sector count taken as an ordinary layout at this rate. Above it a count
        // of 512-byte sectors must match an XDF type: 23 gives type 2, 47 is refused.
        if (bpb_bps == 512 && rate > 300 && bpb_spt > m) {
            for (int x = 0; x < 5; x++)
                if (bpb_spt == xdf_bpb_spt[x])
                    im.xdf_type = x + 1;
            if (!im.xdf_type) {
                pclog("Image has %i sectors per track, no known layout: not loaded\n", bpb_spt);
                img_close(drive);
                return;
            }
            // img_writeback stores nothing for XDF, so writes have to be turned away beforehand.
            writeprot[drive] = 1;
        }
    } else {
        const size_geometry_t *g = size_table;
        while (g->max_len >= 0 && len > g->max_len)
            g++;
        im.sectors = g->sectors;
        im.tracks = g->tracks;
        im.sides = g->sides;
        rate = g->rate;
    }
    im.hole = (rate == 250 || rate == 300) ? 0 : rate == 1000 ? 2 : 1;
    im.bitcell_period_300 = 1000000.0 / rate * 2;
    im.track = -1;

    drives[drive] = disc_drive_t{img_seek,
                                 disc_sector_readsector,
                                 disc_sector_writesector,
                                 disc_sector_readaddress,
                                 disc_sector_format,
                                 img_hole,
                                 nullptr,
                                 disc_sector_poll};
    disc_sector_writeback[drive] = img_writeback;
    pclog("bit_rate_300=%g\n", rate);
    pclog("bitcell_period_300=%g\n", im.bitcell_period_300);
    pclog("img_load %d %s sectors=%i tracks=%i sides=%i sector_size=%i hole=%i\n", drive,
          fn, im.sectors, im.tracks, im.sides, im.sector_size, im.hole);
}

void img_close(int drive)
{
    if (drive < 0 || drive > 1)
        return;
    img_t &im = img[drive];
    if (im.f)
        fclose(im.f);
    im.f = nullptr;
    im.track = -1;
    disc_sector_reset(drive, 0);
    disc_sector_reset(drive, 1);
}

void img_seek(int drive, int track)
{
    if (drive < 0 || drive > 1 || !img[drive].f)
        return;
    img_t &im = img[drive];
    pclog_limited("Seek drive=%i track=%i sectors=%i sector_size=%i sides=%i\n", drive, track,
                  im.sectors, im.sector_size, im.sides);
    // For an image of 40 tracks in a drive that double-steps, head position 10 shows image track
    // 5.
    int t = (im.tracks <= 41 && fdd_doublestep_40(drive)) ? track / 2 : track;
    pclog_limited("Disk seeked to track %i\n", t);

    // Bytes beyond the end of the file read as zero.
    long sb = side_bytes(im);
    memset(im.track_data, 0, sizeof(im.track_data));
    if (!fseek(im.f, track_offset(im, t), SEEK_SET))
        for (int side = 0; side < im.sides; side++)
            if (fread(im.track_data[side], 1, sb, im.f) != (size_t)sb)
                break;
    clearerr(im.f);
    memcpy(im.file_data, im.track_data, sizeof(im.track_data));
    im.track = t;

    // Without the reset the new sectors would be appended to those of the previous track.
    disc_sector_reset(drive, 0);
    disc_sector_reset(drive, 1);
    int period = (int)im.bitcell_period_300;
    if (im.xdf_type) {
        build_xdf_track(drive, t, period);
        return;
    }
    int n = size_code_of(im.sector_size);
    for (int side = 0; side < im.sides; side++)
        for (int s = 1; s <= im.sectors; s++)
            add_sector(drive, side, t & 0xFF, side, s, n, period, side, (long)(s - 1) * im.sector_size);
}

int img_hole(int drive) { return (drive >= 0 && drive < 2) ? img[drive].hole : 0; }

// The buffers hold the track last loaded; they go back to that track's place (the cylinder
// the controller asked for can differ, e.g. a format on a double-stepping drive).
int img_writeback(int drive, int)
{
    if (drive < 0 || drive > 1)
        return 0;
    img_t &im = img[drive];
    if (!im.f || im.xdf_type || im.track < 0)
        return 1;
    if (write_track(im, im.track, im.track_data)) {
        memcpy(im.file_data, im.track_data, sizeof(im.track_data));
        return 1;
    }
    pclog("Floppy image of drive %i: writing track %i failed\n", drive, im.track);
    // The registered sectors point into track_data, so restoring it also removes the failed change
    // from what the controller reads next. The 0 returned below makes the sector code report a
    // write error.
    memcpy(im.track_data, im.file_data, sizeof(im.track_data));
    write_track(im, im.track, im.file_data); // put back what the file held, as far as it goes
    return 0;
}
