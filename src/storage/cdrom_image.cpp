// The image back end: TOC, sub-channel, sector and CD-DA requests answered from an open CUE
// sheet or ISO image.
#include "storage/cdrom_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "storage/cdrom_image_backend.h"

// Keeps one open image and answers the CD-ROM target's requests from its track list. image_open
// parses the new image first, then swaps it in under the lock and makes image_atapi current. A
// play command only sets position, end and state; the samples move later, when
// image_audio_callback asks pull to stage whole frames and copy them out. The play position is
// kept as an absolute frame, 150 above the sector number, so code that reads or looks up a sector
// subtracts that offset. An open image has a lead-out as its last track entry, and the lookups
// rely on it.
CDROM_Interface_Image *cdrom;
uint8_t image_changed;
int old_cdrom_drive;
int cdrom_capacity;
int image_cd_state;
int image_cd_pos;
int image_cd_end;

namespace {

using Track = CDROM_Interface_Image::Track;

// Guards everything above and the staging buffer against the CD-audio thread.
std::mutex image_lock;
using guard = std::lock_guard<std::mutex>;

// 32,768 interleaved stereo samples of staged CD-DA.
constexpr int CD_BUFFER_SAMPLES = 32768;
// 1,176 values of 16 bits, left and right counted separately: 588 stereo pairs, or 1/75 second at
// 44.1 kHz.
constexpr int FRAME_SAMPLES = CD_RAW_SECTOR / 2;
// The largest pull that fits the staging buffer in one go.
constexpr int PULL_MAX = CD_BUFFER_SAMPLES - FRAME_SAMPLES + 1;
int16_t cd_buffer[CD_BUFFER_SAMPLES];
int cd_buflen;

bool have_image() { return cdrom != nullptr; }

// The entry holding sector (lead-out excluded), or null.
const Track *track_of(int sector)
{
    // Entry i spans from its own start up to the next entry's, so the last entry, the lead-out,
    // only serves as an end mark and is never returned.
    const auto &t = cdrom->tracks;
    for (size_t i = 0; i + 1 < t.size(); i++) {
        if (t[i].first_sector <= sector && sector < t[i + 1].first_sector)
            return t[i].track_no >= 1 ? &t[i] : nullptr;
    }
    return nullptr;
}

// Writes an address in the READ TOC / sub-channel forms: MSF of the absolute frame, or LBA.
void put_address(uint8_t *b, int lba, int msf)
{
    if (msf)
        cd_put_msf(b, uint32_t(lba + CD_LBA_OFFSET));
    else
        cd_put_be32(b, uint32_t(lba));
}

int image_ready()
{
    guard g(image_lock);
    if (!have_image() || !image_path[0])
        return 0;
    image_changed = 0;
    return 1;
}

int image_medium_changed()
{
    guard g(image_lock);
    if (!have_image() || !image_path[0])
        return 0;
    if (cdrom_drive != old_cdrom_drive) {
        old_cdrom_drive = cdrom_drive;
        return 1;
    }
    if (image_changed) {
        image_changed = 0;
        return 1;
    }
    return 0;
}

int image_readtoc(uint8_t *b, uint8_t starttrack, int msf, int maxlen, int single)
{
    guard g(image_lock);
    if (!have_image() || !b)
        return 0;
    const auto &tracks = cdrom->tracks;
    const int entries = int(tracks.size()); // the lead-out included
    b[2] = 1;
    b[3] = uint8_t(entries - 1);
    // The lead-out is listed under AAh, so a start track of 0 or 1 begins at track 1, and AAh
    // selects the lead-out alone.
    int first = -1;
    for (int i = 0; i < entries; i++) {
        if (tracks[size_t(i)].toc_no >= starttrack) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        first = 0;
        b[2] = CD_LEADOUT_TRACK;
    } else {
        b[2] = uint8_t(tracks[size_t(first)].toc_no);
    }
    int len = 4;
    for (int i = first; i < entries; i++) {
        // Only whole 8-byte descriptors are written. The 4 header bytes are written whatever
        // maxlen says, so b must have room for them. An image with one track answers 4 + 2 * 8 =
        // 20 bytes, with 18 in the length field.
        if (len + 8 > maxlen)
            break;
        const Track &t = tracks[size_t(i)];
        b[len] = 0;
        b[len + 1] = uint8_t(t.control);
        b[len + 2] = uint8_t(t.toc_no);
        b[len + 3] = 0;
        put_address(b + len + 4, t.first_sector, msf);
        len += 8;
        if (single)
            break;
    }
    b[0] = uint8_t((len - 2) >> 8);
    b[1] = uint8_t(len - 2);
    return len;
}

int image_readtoc_session(uint8_t *b, int msf, int)
{
    guard g(image_lock);
    if (!have_image() || !b || cdrom->tracks.empty())
        return 0;
    const Track &t = cdrom->tracks[0];
    b[2] = 1;
    b[3] = 1;
    b[4] = 0;
    b[5] = uint8_t(t.control);
    b[6] = uint8_t(t.toc_no);
    b[7] = 0;
    put_address(b + 8, t.first_sector, msf);
    return 12;
}

int image_readtoc_raw(uint8_t *b, int maxlen)
{
    guard g(image_lock);
    if (!have_image() || !b)
        return 0;
    const auto &tracks = cdrom->tracks;
    // The last entry is the lead-out, which gets no raw entry here; track n sits at index n - 1.
    const int first = 1, last = int(tracks.size()) - 1;
    b[2] = uint8_t(first);
    b[3] = uint8_t(last);
    int len = 4;
    for (int n = first; n <= last; n++) {
        if (len + 11 > maxlen) {
            pclog_limited("image_readtocraw: This iteration would fill the buffer beyond the bounds, aborting...\n");
            break;
        }
        const Track &t = tracks[size_t(n) - 1];
        uint8_t *e = b + len;
        e[0] = 1;
        e[1] = uint8_t(t.control);
        e[2] = 0;
        e[3] = uint8_t(t.toc_no);
        e[4] = e[5] = e[6] = e[7] = 0;
        cd_put_msf(e + 7, uint32_t(t.first_sector + CD_LBA_OFFSET)); // e[7] = 0, then P-MSF
        len += 11;
    }
    b[0] = uint8_t((len - 2) >> 8);
    b[1] = uint8_t(len - 2);
    return len;
}

uint8_t image_getcurrentsubchannel(uint8_t *b, int msf)
{
    guard g(image_lock);
    if (!have_image() || !b)
        return 0;
    // image_open and a refused play leave the position at 0, below the 150-frame offset, so such a
    // value is taken as a sector as it stands: 0 and 150 both mean sector 0.
    int sector = image_cd_pos >= CD_LBA_OFFSET ? image_cd_pos - CD_LBA_OFFSET : image_cd_pos;
    if (const Track *t = track_of(sector)) {
        b[0] = uint8_t(t->control);
        b[1] = uint8_t(t->track_no);
        b[2] = 1;
        put_address(b + 3, sector, msf);
        int rel = sector - t->first_sector;
        if (msf)
            cd_put_msf(b + 7, uint32_t(rel));
        else
            cd_put_be32(b + 7, uint32_t(rel));
    } else {
        // At or past the lead-out: report the lead-out with the distance into it.
        const Track &lo = cdrom->tracks.back();
        int rel = std::max(0, sector - lo.first_sector);
        b[0] = CD_CONTROL_LEADOUT;
        b[1] = CD_LEADOUT_TRACK;
        b[2] = 1;
        put_address(b + 3, sector, msf);
        if (msf)
            cd_put_msf(b + 7, uint32_t(rel));
        else
            cd_put_be32(b + 7, uint32_t(rel));
    }
    if (image_cd_state == CD_STATE_PLAYING)
        return CD_AUDIO_PLAYING;
    if (image_cd_state == CD_STATE_PAUSED)
        return CD_AUDIO_PAUSED;
    return CD_AUDIO_OTHER;
}

int image_readsector(uint8_t *b, int sector, int count)
{
    guard g(image_lock);
    if (!have_image())
        return -1;
    return cdrom->ReadSectors(b, false, sector, count) ? 0 : 1;
}

void image_readsector_raw(uint8_t *b, int sector)
{
    guard g(image_lock);
    // There is no result to return, so a failed read, such as one from a track stored with
    // 2,048-byte sectors, shows as a zeroed frame.
    if (have_image() && b && !cdrom->ReadSector(b, true, sector))
        memset(b, 0, CD_RAW_SECTOR);
}

void image_playaudio(uint32_t pos, uint32_t len, int ismsf)
{
    guard g(image_lock);
    if (!have_image())
        return;
    // Only the starting sector decides whether the play is refused. A start outside the tracks
    // gives a null entry and is accepted; the play then ends in pull at the first failed read.
    int start = ismsf ? int(cd_msf_to_frames(pos)) - CD_LBA_OFFSET : int(pos);
    const Track *t = track_of(start);
    if (t && t->control == CD_CONTROL_DATA) {
        pclog_limited("Can't play data track\n");
        image_cd_pos = 0;
        image_cd_state = CD_STATE_IDLE;
        return;
    }
    pclog_limited("Play audio - %08X %08X %i\n", pos, len, ismsf);
    if (ismsf) {
        image_cd_pos = int(cd_msf_to_frames(pos));
        image_cd_end = int(cd_msf_to_frames(len));
        pclog_limited("MSF - pos = %08X len = %08X\n", unsigned(image_cd_pos), unsigned(image_cd_end));
    } else {
        // An LBA play of 75 sectors from 0 runs from frame 150 up to, but not including, frame
        // 225.
        image_cd_pos = int(pos + CD_LBA_OFFSET);
        image_cd_end = int(uint32_t(image_cd_pos) + len);
    }
    image_cd_state = CD_STATE_PLAYING;
    // pull subtracts 150 again, so an earlier MSF start would give a negative sector.
    if (image_cd_pos < CD_LBA_OFFSET)
        image_cd_pos = CD_LBA_OFFSET;
    // Samples staged for an earlier play must not be heard at the start of this one.
    cd_buflen = 0;
    pclog_limited("Audio start %08X %08X %i %i %i\n", unsigned(image_cd_pos), unsigned(image_cd_end), 1, 0,
                  image_cd_end);
}

void image_seek(uint32_t pos)
{
    guard g(image_lock);
    if (!have_image())
        return;
    image_cd_pos = int(pos + CD_LBA_OFFSET);
    // Idle rather than paused: image_resume then does nothing, and only a new play command starts
    // sound.
    image_cd_state = CD_STATE_IDLE;
}

void image_load() {}
void image_eject() {}

void image_pause()
{
    guard g(image_lock);
    if (have_image() && image_cd_state == CD_STATE_PLAYING)
        image_cd_state = CD_STATE_PAUSED;
}

void image_resume()
{
    guard g(image_lock);
    if (have_image() && image_cd_state == CD_STATE_PAUSED)
        image_cd_state = CD_STATE_PLAYING;
}

uint32_t image_size()
{
    guard g(image_lock);
    return uint32_t(cdrom_capacity);
}

int image_status()
{
    guard g(image_lock);
    if (!have_image())
        return CD_STATUS_EMPTY;
    if (!cdrom->HasAudioTracks())
        return CD_STATUS_DATA_ONLY;
    if (image_cd_state == CD_STATE_PLAYING)
        return CD_STATUS_PLAYING;
    if (image_cd_state == CD_STATE_PAUSED)
        return CD_STATUS_PAUSED;
    return CD_STATUS_STOPPED;
}

int image_is_track_audio(uint32_t pos, int ismsf)
{
    guard g(image_lock);
    if (!have_image())
        return 0;
    int sector = ismsf ? int(cd_msf_to_frames(pos)) - CD_LBA_OFFSET : int(pos);
    const Track *t = track_of(sector);
    return t && t->control == CD_CONTROL_AUDIO;
}

void image_stop()
{
    guard g(image_lock);
    if (have_image())
        image_cd_state = CD_STATE_IDLE;
}

void image_exit() {}

// One pull of at most PULL_MAX samples, under the lock; false when playing ended in it.
bool pull(int16_t *out, int len)
{
    bool ended = false;
    // Stages whole frames until the request is covered. With len at most PULL_MAX = 31,593, no
    // more than 31,592 samples are staged when another frame is wanted, and its 1,176 samples just
    // fill the 32,768.
    while (cd_buflen < len) {
        // The room test must come before ReadSector, which writes 2,352 bytes. Compared as
        // unsigned, a negative end counts as very far away. ReadSector also fails at the lead-out,
        // which ends the play there.
        if (uint32_t(image_cd_pos) >= uint32_t(image_cd_end) || cd_buflen + FRAME_SAMPLES > CD_BUFFER_SAMPLES ||
            !cdrom->ReadSector(reinterpret_cast<uint8_t *>(cd_buffer + cd_buflen), true,
                               image_cd_pos - CD_LBA_OFFSET)) {
            // Zeroing the tail lets the copy below deliver the samples still staged, followed by
            // silence.
            memset(cd_buffer + cd_buflen, 0, size_t(CD_BUFFER_SAMPLES - cd_buflen) * sizeof(int16_t));
            ended = true;
            break;
        }
        image_cd_pos++;
        cd_buflen += FRAME_SAMPLES;
    }
    memcpy(out, cd_buffer, size_t(len) * sizeof(int16_t));
    if (ended) {
        image_cd_state = CD_STATE_IDLE;
        cd_buflen = 0;
        return false;
    }
    // The surplus of the last frame opens the next pull: a first request for 1,000 samples stages
    // 1,176 and leaves 176.
    memmove(cd_buffer, cd_buffer + len, size_t(CD_BUFFER_SAMPLES - len) * sizeof(int16_t));
    cd_buflen -= len;
    return true;
}

} // namespace

// Filled by position in the order of atapi_t. Several slots share the type void (*)(), so swapping
// two of them would still compile.
atapi_t image_atapi = {
    image_ready,  image_medium_changed, image_readtoc, image_readtoc_session, image_readtoc_raw,
    image_getcurrentsubchannel, image_readsector, image_readsector_raw, image_playaudio, image_seek,
    image_load,   image_eject,  image_pause,  image_resume, image_size,  image_status,
    image_is_track_audio, image_stop, image_exit,
};

int image_open(const char *path)
{
    if (!path) {
        pclog("CD image: no path given\n");
        return 1;
    }
    if (strlen(path) >= CDROM_PATH_MAX) {
        pclog("CD image: the path is longer than %d characters: %.64s...\n", CDROM_PATH_MAX - 1, path);
        return 1;
    }
    std::string name = path; // path may be image_path itself

    // The files are read outside the lock; only the swap holds off the CD-audio thread.
    auto image = std::make_unique<CDROM_Interface_Image>();
    bool opened = image->SetDevice(name.c_str(), 0);

    guard g(image_lock);
    // Compared before image_path is overwritten; reopening the same path while the drive is
    // already CDROM_IMAGE counts as no change.
    if (name != image_path || cdrom_drive != CDROM_IMAGE)
        image_changed = 1;
    snprintf(image_path, sizeof(image_path), "%s", name.c_str());
    // An image still open is replaced, not leaked.
    delete cdrom;
    // A failed open still drops the old image and keeps the new path, so the null pointer is what
    // marks the drive as empty.
    cdrom = nullptr;
    image_cd_state = CD_STATE_IDLE;
    if (!opened)
        return 1;

    cdrom = image.release();
    image_cd_pos = 0;
    cd_buflen = 0;
    int highest = 0;
    for (const Track &t : cdrom->tracks)
        highest = std::max(highest, t.first_sector);
    cdrom_capacity = highest + 1;
    atapi = &image_atapi;
    return 0;
}

void image_close()
{
    guard g(image_lock);
    // State and pointer change under one lock, so a pull on the audio thread finds either the
    // whole image or none.
    image_cd_state = CD_STATE_IDLE;
    delete cdrom;
    cdrom = nullptr;
}

void image_reset() {}

void image_audio_callback(int16_t *out, int len)
{
    if (!out || len <= 0)
        return;
    guard g(image_lock);
    if (image_cd_state != CD_STATE_PLAYING || !have_image())
        return;
    while (len > 0) {
        // A request for 40,000 samples is served as 31,593 and then 8,407.
        int chunk = std::min(len, PULL_MAX);
        if (!pull(out, chunk)) {
            // Playing ended: the rest of this request is silence.
            memset(out + chunk, 0, size_t(len - chunk) * sizeof(int16_t));
            return;
        }
        out += chunk;
        len -= chunk;
    }
}

void image_audio_stop()
{
    guard g(image_lock);
    image_cd_state = CD_STATE_IDLE;
}
