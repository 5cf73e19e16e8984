// The host-drive back end, and the host CD layer over the Linux CD-ROM interface.
#include "storage/cdrom_ioctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/cdrom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"

// Reads sectors, audio and the table of contents from a physical CD drive, behind the ioctl_atapi
// table and a replaceable set of host operations. A caller picks the drive with host_ioctl_open or
// host_ioctl_set_drive, which allocate the TOC buffer without touching the hardware; device then
// opens the drive for one operation at a time. read_toc fills toc, track_addr and disc_info
// together, and later queries are answered from those copies while tocvalid is set. Playing is a
// pair of frame addresses: ioctl_playaudio sets them and the audio callback advances the first
// until it meets the second.
int cd_drive = -1;
// Owned here and null while the back end is closed. Bytes 0-1 hold a big-endian length that leaves
// out those two bytes, bytes 2-3 the session numbers, and 11-byte descriptors follow from byte 4.
uint8_t *toc;
int tocvalid;
// Counts descriptors in toc, session pointers included, so it can exceed the number of tracks on
// the disc.
int toc_tracks;
uint8_t first_track = 1;
int last_track;
// Start addresses in absolute frames, indexed by descriptor position in toc and not by track
// number.
uint32_t track_addr[256];
uint8_t disc_info[HOST_CD_DISC_INFO_SIZE];
// Position and end are absolute frames, CD_LBA_OFFSET above the LBA; the end frame itself is not
// played.
int ioctl_cd_state, ioctl_cd_pos, ioctl_cd_end;

// --- the Linux host layer ------------------------------------------------------------------

namespace {

// The largest number a signed char holds, which is the type a drive number passes through on its
// way into cd_drive.
constexpr int HOST_DRIVE_MAX = 127;

// Drive numbers start at 1 and device nodes at 0: drive 1 is /dev/sr0.
void device_name(int n, char *out, size_t size) { snprintf(out, size, "/dev/sr%d", n - 1); }

int linux_open(int n)
{
    if (n < 1 || n > HOST_DRIVE_MAX)
        return 0;
    char name[32];
    device_name(n, name, sizeof(name));
    // O_NONBLOCK lets the open succeed with no disc in the drive, so an empty drive can still be
    // asked about its state.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Handles are the descriptor plus one, which frees 0 to mean failure even though 0 is a valid
    // descriptor. The other host functions subtract the one again.
    return fd < 0 ? 0 : fd + 1;
}

void linux_close(int handle)
{
    if (handle > 0)
        close(handle - 1);
}

bool toc_entry(int fd, int track, cdrom_tocentry &e)
{
    memset(&e, 0, sizeof(e));
    e.cdte_track = uint8_t(track);
    e.cdte_format = CDROM_MSF;
    return ioctl(fd, CDROMREADTOCENTRY, &e) == 0;
}

void put_descriptor(uint8_t *d, int point, const cdrom_tocentry &e)
{
    d[0] = 1; // session
    // ADR goes in the high nibble and control in the low one; read_toc and ioctl_is_track_audio
    // take them apart the same way.
    d[1] = uint8_t((e.cdte_adr & 0x0F) << 4 | (e.cdte_ctrl & 0x0F));
    d[2] = 0;
    d[3] = uint8_t(point);
    d[4] = d[5] = d[6] = d[7] = 0;
    d[8] = e.cdte_addr.msf.minute;
    d[9] = e.cdte_addr.msf.second;
    d[10] = e.cdte_addr.msf.frame;
}

// A raw TOC built from the per-track entries: the lead-out pointer (A2h), then the tracks.
int linux_read_toc(int handle, uint8_t *buf, int len)
{
    int fd = handle - 1;
    cdrom_tochdr hdr{};
    if (handle <= 0 || !buf || len < 4 || ioctl(fd, CDROMREADTOCHDR, &hdr) != 0)
        return 0;
    // Whole descriptors that fit after the 4-byte header; both additions below check it before
    // writing.
    const int room = (len - 4) / 11;
    int n = 0;
    cdrom_tocentry e;
    if (n < room && toc_entry(fd, CDROM_LEADOUT, e))
        put_descriptor(buf + 4 + 11 * n++, 0xA2, e);
    for (int t = hdr.cdth_trk0; t <= hdr.cdth_trk1 && t <= 99 && n < room; t++) {
        if (toc_entry(fd, t, e))
            put_descriptor(buf + 4 + 11 * n++, t, e);
    }
    // The length leaves out its own two bytes: 3 descriptors give 2 + 33 = 35 for 37 bytes in all,
    // and read_toc gets back (35 - 2) / 11 = 3.
    int data = 2 + 11 * n;
    buf[0] = uint8_t(data >> 8);
    buf[1] = uint8_t(data);
    buf[2] = 1;
    buf[3] = 1;
    return 1;
}

// First and last track, the lead-out and the first track starts: what changes with the disc.
int linux_read_disc_info(int handle, uint8_t *buf)
{
    int fd = handle - 1;
    cdrom_tochdr hdr{};
    if (handle <= 0 || !buf || ioctl(fd, CDROMREADTOCHDR, &hdr) != 0)
        return 0;
    // ioctl_medium_changed compares the whole array, so the unused tail must have a fixed value or
    // the same disc would look changed.
    memset(buf, 0, HOST_CD_DISC_INFO_SIZE);
    buf[0] = hdr.cdth_trk0;
    buf[1] = hdr.cdth_trk1;
    cdrom_tocentry e;
    int at = 2;
    for (int t = 0; at + 4 <= HOST_CD_DISC_INFO_SIZE; t++) {
        // The lead-out goes first so that it is always part of the comparison, even when the
        // tracks outnumber the room left.
        int track = t == 0 ? CDROM_LEADOUT : hdr.cdth_trk0 + t - 1;
        if (t > 0 && track > hdr.cdth_trk1)
            break;
        if (!toc_entry(fd, track, e))
            return 0;
        buf[at++] = e.cdte_ctrl;
        buf[at++] = e.cdte_addr.msf.minute;
        buf[at++] = e.cdte_addr.msf.second;
        buf[at++] = e.cdte_addr.msf.frame;
    }
    return 1;
}

int linux_read(int handle, host_cd_read_t kind, int lba, int count, uint8_t *buf)
{
    int fd = handle - 1;
    if (handle <= 0 || !buf || lba < 0 || count < 0)
        return 0;
    switch (kind) {
    case HOST_CD_READ_MODE1: {
        size_t bytes = size_t(count) * CD_COOKED_SECTOR;
        // The offset is widened before multiplying because a byte address on a disc can pass the
        // range of int. A short read counts as a failure.
        return pread(fd, buf, bytes, off_t(lba) * CD_COOKED_SECTOR) == ssize_t(bytes);
    }
    case HOST_CD_READ_RAW: {
        // CDROMREADRAW takes the MSF of the frame in the buffer it fills.
        uint32_t frames = uint32_t(lba) + CD_LBA_OFFSET;
        // The drive is addressed by absolute time, so the offset is added first: with the standard
        // 150 frames, lba 0 becomes 00:02:00. One frame is read whatever count says.
        cdrom_msf msf{};
        msf.cdmsf_min0 = uint8_t(frames / CD_FRAMES_PER_MINUTE);
        msf.cdmsf_sec0 = uint8_t((frames / CD_FRAMES_PER_SECOND) % 60);
        msf.cdmsf_frame0 = uint8_t(frames % CD_FRAMES_PER_SECOND);
        memcpy(buf, &msf, sizeof(msf));
        return ioctl(fd, CDROMREADRAW, buf) == 0;
    }
    case HOST_CD_READ_AUDIO: {
        cdrom_read_audio ra{};
        ra.addr.lba = lba;
        ra.addr_format = CDROM_LBA;
        ra.nframes = 1;
        ra.buf = buf;
        return ioctl(fd, CDROMREADAUDIO, &ra) == 0;
    }
    }
    return 0;
}

int linux_list(lr_host_cdrom_t *out, int max)
{
    int count = 0;
    for (int n = 1; n <= HOST_DRIVE_MAX && count < max; n++) {
        char name[32];
        device_name(n, name, sizeof(name));
        struct stat st;
        // A missing node does not end the scan, since numbering can have gaps: with only sr0 and
        // sr2 present the list holds drives 1 and 3.
        if (stat(name, &st) != 0 || !S_ISBLK(st.st_mode))
            continue;
        snprintf(out[count].drive, sizeof(out[count].drive), "%d", n);
        snprintf(out[count].path, sizeof(out[count].path), "%s", name);
        count++;
    }
    return count;
}

// A device opens and closes through whatever this points to at that moment, so it must not be
// switched in the middle of an operation.
const host_cd_ops_t *ops = &host_cd_linux;

} // namespace

const host_cd_ops_t host_cd_linux = {linux_open, linux_close, linux_read_toc, linux_read_disc_info, linux_read,
                                     linux_list};

void host_cd_set_ops(const host_cd_ops_t *o) { ops = o ? o : &host_cd_linux; }

// --- the back end --------------------------------------------------------------------------

namespace {

// Guards the TOC, the play state and the staging buffer against the CD-audio thread.
std::recursive_mutex ioctl_lock;
using guard = std::lock_guard<std::recursive_mutex>;

constexpr int CD_BUFFER_SAMPLES = 32768;
constexpr int FRAME_SAMPLES = CD_RAW_SECTOR / 2;
// The longest pull for which a whole frame still fits whenever more samples are needed. With 1,176
// samples per frame it is 31,593: at most 31,592 are then buffered, and 31,592 + 1,176 is exactly
// 32,768.
constexpr int PULL_MAX = CD_BUFFER_SAMPLES - FRAME_SAMPLES + 1;
int16_t cd_buffer[CD_BUFFER_SAMPLES];
// Samples read from the disc but not yet delivered, at the front of cd_buffer.
int cd_buflen;

// Descriptors the buffer holds whole after its header, and room for them in track_addr.
constexpr int TOC_DESCRIPTORS_MAX = std::min((HOST_CD_TOC_SIZE - 4) / 11, 256);

// The open drive for one operation; closes on leaving.
struct device {
    int handle = 0;
    device()
    {
        // A null toc also refuses the open, so after host_ioctl_close no operation reaches the
        // drive or writes through the freed buffer.
        if (cd_drive >= 0 && toc)
            handle = ops->open(cd_drive);
    }
    ~device()
    {
        if (handle > 0)
            ops->close(handle);
    }
    device(const device &) = delete;
    device &operator=(const device &) = delete;
    explicit operator bool() const { return handle > 0; }
};

const uint8_t *descriptor(int d) { return toc + 4 + 11 * d; }
int point_of(int d) { return descriptor(d)[3]; }
// Track descriptors: the session pointers (A0h-A2h and the like) are not tracks.
bool is_track(int d) { return point_of(d) >= 1 && point_of(d) <= 99; }

int read_toc(int handle)
{
    memset(toc, 0, 1104);
    memset(track_addr, 0, sizeof(track_addr));
    toc_tracks = 0;
    if (!ops->read_toc(handle, toc, HOST_CD_TOC_SIZE))
        return 0;
    first_track = 1;
    last_track = 0;
    int length = toc[0] << 8 | toc[1];
    // The clamp keeps a length reported by the host layer from leading reads past toc or writes
    // past track_addr.
    toc_tracks = length < 2 ? 0 : std::min((length - 2) / 11, TOC_DESCRIPTORS_MAX);
    for (int d = 0; d < toc_tracks; d++) {
        const uint8_t *p = descriptor(d);
        // Descriptors of later sessions keep the address 0 set above; code that needs their real
        // start must compute it from the descriptor.
        if (p[0] > 1)
            continue;
        // For example 02:10:05 becomes 9,000 + 750 + 5 = 9,755 frames.
        track_addr[d] = uint32_t(p[8]) * CD_FRAMES_PER_MINUTE + uint32_t(p[9]) * CD_FRAMES_PER_SECOND + p[10];
        // This is a count, which equals the last track number on a disc whose tracks are numbered
        // from 1.
        if (p[3] <= 99 && (p[1] >> 4) == 1)
            last_track++;
    }
    // The TOC is valid only if the snapshot was taken too, because ioctl_medium_changed detects a
    // new disc by comparing against it.
    return ops->read_disc_info(handle, disc_info);
}

// Reads the TOC when it is not current; false when there is none.
bool make_sure_of_toc()
{
    if (tocvalid)
        return toc != nullptr;
    device dev;
    if (!dev)
        return false;
    tocvalid = read_toc(dev.handle);
    return tocvalid != 0;
}

void put_address(uint8_t *b, uint32_t frames, int msf)
{
    if (msf)
        cd_put_msf(b, frames);
    else
        cd_put_be32(b, frames - CD_LBA_OFFSET);
}

// The lead-out address: the A2h pointer when the TOC has one, else the highest address.
uint32_t leadout_address()
{
    uint32_t highest = 0;
    for (int d = 0; d < toc_tracks; d++) {
        if (point_of(d) == 0xA2 && descriptor(d)[0] <= 1)
            return track_addr[d];
        highest = std::max(highest, track_addr[d]);
    }
    return highest;
}

// The last track descriptor starting at or before frames, -1 when none.
int track_at(uint32_t frames)
{
    int found = -1;
    for (int d = 0; d < toc_tracks; d++) {
        // Compares addresses instead of relying on descriptor order; between equal addresses the
        // later descriptor wins.
        if (is_track(d) && track_addr[d] <= frames && (found < 0 || track_addr[d] >= track_addr[found]))
            found = d;
    }
    return found;
}

int ioctl_ready()
{
    guard g(ioctl_lock);
    device dev;
    // Does not read the TOC itself, but reports what the last read left in tocvalid.
    return dev ? tocvalid : 0;
}

int ioctl_medium_changed()
{
    guard g(ioctl_lock);
    device dev;
    if (!dev)
        return 1;
    uint8_t info[HOST_CD_DISC_INFO_SIZE];
    if (!ops->read_disc_info(dev.handle, info)) {
        ioctl_cd_state = CD_STATE_IDLE;
        tocvalid = 0;
        return 1;
    }
    if (memcmp(info, disc_info, sizeof(info)) != 0) {
        ioctl_cd_state = CD_STATE_IDLE;
        // Reading the TOC also renews disc_info, so once this succeeds the next call finds no
        // difference and the change is reported a single time.
        tocvalid = read_toc(dev.handle);
        return 1;
    }
    return 0;
}

int ioctl_readtoc(uint8_t *b, uint8_t starttrack, int msf, int maxlen, int single)
{
    guard g(ioctl_lock);
    pclog_limited("ioctl_readtoc\n");
    if (!b || !make_sure_of_toc())
        return 4;
    b[2] = first_track;
    b[3] = uint8_t(last_track);
    int start = -1;
    for (int d = 0; d < toc_tracks; d++) {
        if (is_track(d) && point_of(d) >= starttrack) {
            start = d;
            break;
        }
    }
    if (start < 0) {
        start = 0;
        b[2] = 0;
    } else {
        b[2] = uint8_t(point_of(start));
    }
    int len = 4;
    uint32_t last_written = 0;
    bool leadout_written = false;
    for (int d = start; d < toc_tracks; d++) {
        if (!is_track(d) && point_of(d) != CD_LEADOUT_TRACK)
            continue;
        // Keeps the addresses rising, which also drops later-session descriptors, whose address is
        // 0, once a real track has been written.
        if (track_addr[d] < last_written)
            continue;
        if (len + 8 > maxlen)
            break;
        const uint8_t *p = descriptor(d);
        b[len] = 0;
        b[len + 1] = p[1];
        b[len + 2] = p[3];
        b[len + 3] = 0;
        put_address(b + len + 4, track_addr[d], msf);
        last_written = track_addr[d];
        leadout_written |= p[3] == CD_LEADOUT_TRACK;
        len += 8;
        if (single)
            break;
    }
    // The A2h pointer was passed over by the loop, so its address is supplied here as a lead-out
    // entry.
    if (!leadout_written && !single) {
        // The caller's buffer holds a whole TOC, so the lead-out always goes in.
        b[len] = 0;
        b[len + 1] = 0x11;
        b[len + 2] = CD_LEADOUT_TRACK;
        b[len + 3] = 0;
        put_address(b + len + 4, leadout_address(), msf);
        len += 8;
    }
    // Two tracks and the lead-out make 4 + 24 = 28 bytes, stored as 26 because the length field
    // does not count itself.
    b[0] = uint8_t((len - 2) >> 8);
    b[1] = uint8_t(len - 2);
    return len;
}

int ioctl_readtoc_session(uint8_t *b, int msf, int)
{
    guard g(ioctl_lock);
    if (!b || !make_sure_of_toc())
        return 4;
    int best = -1;
    for (int d = 0; d < toc_tracks; d++) {
        if (!is_track(d))
            continue;
        // Picks the lowest track number in the highest session. The Linux layer files everything
        // under session 1, so there it is the disc's first track.
        if (best < 0 || descriptor(d)[0] > descriptor(best)[0] ||
            (descriptor(d)[0] == descriptor(best)[0] && point_of(d) < point_of(best)))
            best = d;
    }
    b[2] = toc[2];
    b[3] = toc[3];
    memset(b + 4, 0, 8);
    if (best >= 0) {
        const uint8_t *p = descriptor(best);
        b[5] = p[1];
        b[6] = p[3];
        // Computed from the descriptor because track_addr holds 0 for sessions after the first.
        uint32_t frames = uint32_t(p[8]) * CD_FRAMES_PER_MINUTE + uint32_t(p[9]) * CD_FRAMES_PER_SECOND + p[10];
        put_address(b + 8, frames, msf);
    }
    return 12;
}

int ioctl_readtoc_raw(uint8_t *b, int maxlen)
{
    guard g(ioctl_lock);
    // Unlike ioctl_readtoc this does not load a missing TOC; it returns 0 until another call has
    // read one.
    if (!b || !tocvalid)
        return 0;
    device dev;
    if (!dev)
        return 0;
    b[2] = toc[2];
    b[3] = toc[3];
    int len = 4;
    for (int d = 0; d < toc_tracks; d++) {
        if (len + 11 > maxlen) {
            pclog_limited("ioctl_readtocraw: This iteration would fill the buffer beyond the bounds, aborting...\n");
            break;
        }
        memcpy(b + len, descriptor(d), 11);
        len += 11;
    }
    b[0] = uint8_t((len - 2) >> 8);
    b[1] = uint8_t(len - 2);
    return len;
}

uint8_t ioctl_getcurrentsubchannel(uint8_t *b, int msf)
{
    guard g(ioctl_lock);
    // A null b is allowed and asks for the play state alone.
    if (b) {
        memset(b, 0, 11);
        if (toc) {
            int d = tocvalid ? track_at(uint32_t(ioctl_cd_pos)) : -1;
            if (d < 0)
                d = 0;
            const uint8_t *p = descriptor(d);
            b[0] = p[1];
            b[1] = p[3];
            b[2] = 0;
            put_address(b + 3, uint32_t(ioctl_cd_pos), msf);
            uint32_t rel = uint32_t(ioctl_cd_pos) - track_addr[d];
            // A distance from the track start carries no lead-in offset, so put_address, which
            // would subtract one for LBA, is not used here.
            if (msf)
                cd_put_msf(b + 7, rel);
            else
                cd_put_be32(b + 7, rel);
        }
    }
    if (ioctl_cd_state == CD_STATE_PLAYING)
        return CD_AUDIO_PLAYING;
    if (ioctl_cd_state == CD_STATE_PAUSED)
        return CD_AUDIO_PAUSED;
    return CD_AUDIO_OTHER;
}

int ioctl_readsector(uint8_t *b, int sector, int count)
{
    guard g(ioctl_lock);
    device dev;
    if (!dev)
        return -1;
    // Results are 0 for success, 1 for a bad argument or failed read, and -1 when the drive cannot
    // be opened.
    if (!b || count <= 0)
        return count == 0 ? 0 : 1;
    if (!ops->read(dev.handle, HOST_CD_READ_MODE1, sector, count, b)) {
        memset(b, 0, size_t(count) * CD_COOKED_SECTOR);
        return 1;
    }
    return 0;
}

void ioctl_readsector_raw(uint8_t *b, int sector)
{
    guard g(ioctl_lock);
    device dev;
    if (dev && b && !ops->read(dev.handle, HOST_CD_READ_RAW, sector, 1, b))
        memset(b, 0, CD_RAW_SECTOR);
}

void ioctl_playaudio(uint32_t pos, uint32_t len, int ismsf)
{
    guard g(ioctl_lock);
    // In MSF form len is the end address, otherwise a number of frames: pos 1000 and len 75 play
    // from 1150 up to 1225 with an offset of 150.
    if (ismsf) {
        ioctl_cd_pos = int(cd_msf_to_frames(pos));
        ioctl_cd_end = int(cd_msf_to_frames(len));
    } else {
        ioctl_cd_pos = int(pos + CD_LBA_OFFSET);
        ioctl_cd_end = int(uint32_t(ioctl_cd_pos) + len);
    }
    ioctl_cd_state = CD_STATE_PLAYING;
    // pull subtracts the offset again, and linux_read refuses a negative lba.
    if (ioctl_cd_pos < CD_LBA_OFFSET)
        ioctl_cd_pos = CD_LBA_OFFSET;
    // Samples left from an earlier play would otherwise be heard first.
    cd_buflen = 0;
}

void ioctl_seek(uint32_t pos)
{
    guard g(ioctl_lock);
    ioctl_cd_pos = int(pos + CD_LBA_OFFSET);
    ioctl_cd_state = CD_STATE_IDLE;
}

void ioctl_load() {}
void ioctl_eject() {}

void ioctl_pause()
{
    guard g(ioctl_lock);
    // Position and buffered samples stay as they are, so ioctl_resume continues at the next
    // undelivered sample.
    if (ioctl_cd_state == CD_STATE_PLAYING)
        ioctl_cd_state = CD_STATE_PAUSED;
}

void ioctl_resume()
{
    guard g(ioctl_lock);
    if (ioctl_cd_state == CD_STATE_PAUSED)
        ioctl_cd_state = CD_STATE_PLAYING;
}

uint32_t ioctl_size() { return 0; }

int ioctl_status()
{
    guard g(ioctl_lock);
    if (cd_drive < 0)
        return CD_STATUS_EMPTY;
    device dev;
    return dev && tocvalid ? CD_STATUS_STOPPED : CD_STATUS_EMPTY;
}

int ioctl_is_track_audio(uint32_t pos, int ismsf)
{
    guard g(ioctl_lock);
    if (!tocvalid || !toc)
        return 0;
    uint32_t frames = ismsf ? cd_msf_to_frames(pos) : pos + CD_LBA_OFFSET;
    int d = track_at(frames);
    int control = d < 0 ? 0 : descriptor(d)[1] & 0x0F;
    // Bit 2 of the control nibble marks a data track: control 4 gives 0, control 0 gives 1. A
    // position before the first track counts as audio.
    return (control & 4) == 0;
}

void ioctl_stop()
{
    guard g(ioctl_lock);
    ioctl_cd_state = CD_STATE_IDLE;
}

void ioctl_exit() {}

// One pull of at most PULL_MAX samples from the open drive; false when playing ended in it.
bool pull(int handle, int16_t *out, int len)
{
    bool ended = false;
    while (cd_buflen < len) {
        // Compared unsigned because ioctl_playaudio computes the end in 32-bit unsigned
        // arithmetic, and a large one would be negative as an int.
        if (uint32_t(ioctl_cd_pos) >= uint32_t(ioctl_cd_end) || cd_buflen + FRAME_SAMPLES > CD_BUFFER_SAMPLES ||
            !ops->read(handle, HOST_CD_READ_AUDIO, ioctl_cd_pos - CD_LBA_OFFSET, 1,
                       reinterpret_cast<uint8_t *>(cd_buffer + cd_buflen))) {
            // A failed read ends playing just as reaching the end does. The silence written here
            // lets the copy below deliver all len samples in either case.
            memset(cd_buffer + cd_buflen, 0, size_t(CD_BUFFER_SAMPLES - cd_buflen) * sizeof(int16_t));
            ended = true;
            break;
        }
        ioctl_cd_pos++;
        cd_buflen += FRAME_SAMPLES;
    }
    memcpy(out, cd_buffer, size_t(len) * sizeof(int16_t));
    if (ended) {
        ioctl_cd_state = CD_STATE_IDLE;
        cd_buflen = 0;
        return false;
    }
    // Frames are read whole, so a surplus usually remains: 2,000 samples from an empty buffer take
    // two frames, and 352 move to the front for the next pull.
    memmove(cd_buffer, cd_buffer + len, size_t(CD_BUFFER_SAMPLES - len) * sizeof(int16_t));
    cd_buflen -= len;
    return true;
}

void free_toc()
{
    delete[] toc;
    toc = nullptr;
    tocvalid = 0;
    toc_tracks = 0;
}

void new_toc()
{
    free_toc();
    toc = new uint8_t[HOST_CD_TOC_SIZE]();
}

} // namespace

// Filled by position, so the order must follow the members of atapi_t.
atapi_t ioctl_atapi = {
    ioctl_ready,  ioctl_medium_changed, ioctl_readtoc, ioctl_readtoc_session, ioctl_readtoc_raw,
    ioctl_getcurrentsubchannel, ioctl_readsector, ioctl_readsector_raw, ioctl_playaudio, ioctl_seek,
    ioctl_load,   ioctl_eject,  ioctl_pause,  ioctl_resume, ioctl_size,  ioctl_status,
    ioctl_is_track_audio, ioctl_stop, ioctl_exit,
};

int host_ioctl_open(char n)
{
    guard g(ioctl_lock);
    new_toc();
    atapi = &ioctl_atapi;
    // The cast makes a char of FFh become -1, meaning no drive, also where plain char is unsigned.
    cd_drive = static_cast<signed char>(n);
    return 0;
}

int host_ioctl_set_drive(char n)
{
    guard g(ioctl_lock);
    new_toc();
    atapi = &ioctl_atapi;
    cd_drive = static_cast<signed char>(n);
    return cd_drive;
}

void host_ioctl_close()
{
    guard g(ioctl_lock);
    ioctl_cd_state = CD_STATE_IDLE;
    free_toc();
}

void host_ioctl_reset()
{
    guard g(ioctl_lock);
    // Cleared first so that a drive that cannot be opened leaves no old TOC in use.
    tocvalid = 0;
    device dev;
    if (dev)
        tocvalid = read_toc(dev.handle);
}

void host_ioctl_audio_callback(int16_t *out, int len)
{
    if (!out || len <= 0)
        return;
    guard g(ioctl_lock);
    device dev;
    if (ioctl_cd_state != CD_STATE_PLAYING || !dev) {
        memset(out, 0, size_t(len) * sizeof(int16_t));
        return;
    }
    while (len > 0) {
        // Longer requests are split to keep within what pull can buffer: 40,000 samples become
        // 31,593 and 8,407.
        int chunk = std::min(len, PULL_MAX);
        if (!pull(dev.handle, out, chunk)) {
            // pull has already filled the chunk, padded with silence, so only the part after it is
            // cleared.
            memset(out + chunk, 0, size_t(len - chunk) * sizeof(int16_t));
            return;
        }
        out += chunk;
        len -= chunk;
    }
}

void host_ioctl_audio_stop()
{
    guard g(ioctl_lock);
    ioctl_cd_state = CD_STATE_IDLE;
}

int lr_list_host_cdroms(lr_host_cdrom_t *out, int max)
{
    if (!out || max <= 0)
        return 0;
    return ops->list(out, max);
}

int ioctl_open(char drive)
{
    // Drive 0 selects the null drive instead of a host drive.
    return drive ? host_ioctl_open(drive) : cdrom_null_open(0);
}

void ioctl_reset()
{
    host_ioctl_reset();
}

void ioctl_close()
{
    host_ioctl_close();
}

void ioctl_set_drive(char drive)
{
    if (drive) {
        host_ioctl_set_drive(drive);
        return;
    }
    host_ioctl_close();
    cdrom_null_open(0);
}

void ioctl_audio_callback(int16_t *buffer, int len)
{
    host_ioctl_audio_callback(buffer, len);
}

void ioctl_audio_stop()
{
    host_ioctl_audio_stop();
}
