// Disk control: the frontend's list of floppy and CD images, the virtual tray, and the swaps on
// drive A and the CD-ROM drive. The machine configuration is saved after every tray change.
#include "frontend/disk_control.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/config.h"
#include "frontend/content.h"
#include "frontend/libretro.h"
#include "machines/model.h"
#include "storage/cdrom.h"
#include "storage/disc.h"
#include "storage/fdd.h"
#include "system/machine_config.h"

// Keeps a numbered list of image paths and moves the selected one in or out of drive A or the CD
// drive as the virtual tray opens and closes. The list, the selected index and the tray flag are
// the frontend's view; lr_inserted records, per kind of drive, which entry is really in it, or -1.
// A swap is open tray, select index, close tray: selecting alone touches no drive. Content loading
// fills the list and sets the marks at start, and entries removed later shift both index and
// marks.
char lr_images[LR_MAX_IMAGES][LR_IMAGE_PATH];
unsigned lr_num_images;
unsigned lr_image_index;
bool lr_tray_open;
int lr_inserted[2] = {-1, -1};

// Longest floppy path that drive A's name buffer (discfns) holds.
static constexpr size_t FLOPPY_PATH_MAX = 255;

// Forgets the list and marks without closing any drive; teardown does that. Old path strings stay
// in the array, where lr_num_images alone says which entries count.
void lr_images_clear()
{
    lr_num_images = 0;
    lr_image_index = 0;
    lr_tray_open = false;
    lr_inserted[0] = lr_inserted[1] = -1;
}

bool lr_images_append(const char *path)
{
    if (!path || !*path)
        return false;
    if (lr_num_images >= LR_MAX_IMAGES) {
        lr_log(1, "image list full (%u entries), %s is left out\n", LR_MAX_IMAGES, path);
        return false;
    }
    // The length must be below LR_IMAGE_PATH to leave room for the terminator that the copy
    // writes.
    if (strlen(path) >= LR_IMAGE_PATH) {
        lr_log(1, "image path too long (%zu characters), left out\n", strlen(path));
        return false;
    }
    strcpy(lr_images[lr_num_images++], path);
    return true;
}

// Whatever is not .iso or .cue counts as a floppy, including a path without an extension.
bool lr_image_is_cd(const char *path) { return lr_ext_is(path, "iso") || lr_ext_is(path, "cue"); }

// Acts only on a drive with a mark, so a second call for the same drive does nothing. The mark is
// cleared last, and also when there is no atapi device to close.
static void take_out(int kind)
{
    if (lr_inserted[kind] < 0)
        return;
    if (kind == LR_MARK_FLOPPY) {
        disc_close(0);
    } else if (atapi) {
        atapi->exit();
        // 200 is the value that insert sets for a mounted image, so the image is closed just in
        // that case.
        if (cdrom_drive == 200)
            image_close();
        cdrom_drive = -1;
        cdrom_null_open(-1);
    }
    lr_inserted[kind] = -1;
}

// An image file's size in bytes, -1 when it does not open.
static long long image_bytes(const char *path)
{
    long long bytes = -1;
    if (FILE *f = fopen(path, "rb")) {
        if (fseeko(f, 0, SEEK_END) == 0)
            bytes = ftello(f);
        fclose(f);
    }
    return bytes;
}

// A medium of a known size as users name it, else its size in KB.
static void medium_name(long long bytes, char *out, size_t size)
{
    static const struct {
        long long bytes;
        const char *name;
    } known[] = {{163840, "160 KB"}, {184320, "180 KB"}, {327680, "320 KB"}, {368640, "360 KB"},
                 {737280, "720 KB"}, {1228800, "1.2 MB"}, {1474560, "1.44 MB"}, {1720320, "1.68 MB"},
                 {2949120, "2.88 MB"}};
    for (const auto &k : known)
        if (k.bytes == bytes) {
            snprintf(out, size, "%s", k.name);
            return;
        }
    // Sizes outside the table are given in KB: 1763328 bytes becomes "1722 KB". An image that is
    // empty or does not open is called "floppy".
    if (bytes > 0)
        snprintf(out, size, "%lld KB", bytes / 1024);
    else
        snprintf(out, size, "floppy");
}

// Only informs the user: the image stays in the drive whatever the outcome. It reads drive A's
// current name and type, so it has to run after the image is loaded.
void lr_report_floppy_fit()
{
    if (!discfns[0][0])
        return;
    static const char *const drive_name[FDD_NUM_TYPES] = {"no",     "360 KB", "1.2 MB",  "1.2 MB",
                                                          "720 KB", "1.44 MB", "1.44 MB", "2.88 MB"};
    const model_t *m = model_current();
    // Without a current model the machine is not treated as an XT, and only the drive itself is
    // judged.
    const bool xt = m && !(m->flags & MODEL_AT);
    const int type = fdd_get_type(0);
    const long long bytes = image_bytes(discfns[0]);
    // Density the drive cannot sense, or more tracks than a 40-track drive has (40 tracks of
    // two sides of 10 sectors at most).
    const bool drive_cannot = type > 0 && type < FDD_NUM_TYPES &&
                              (!fdd_can_read_medium(0) || (drive_types[type].max_track < 80 && bytes > 409600));
    char medium[32];
    char text[200];
    medium_name(bytes, medium, sizeof(medium));
    if (drive_cannot)
        snprintf(text, sizeof(text), "Tavo: a %s image in a %s drive: %s", medium, drive_name[type],
                 xt ? "XT-class machines take 360 KB and 720 KB floppies" : "the drive cannot read it");
    else if (xt && disc_hole(0) > 0) // the XT's controller has only the double-density data rate
        snprintf(text, sizeof(text),
                 "Tavo: a %s image in an XT-class machine: its floppy controller takes 360 KB and 720 KB floppies", medium);
    else
        return;
    lr_message(text, 600);
}

static void insert(unsigned index)
{
    const char *path = lr_images[index];
    if (!lr_image_is_cd(path)) {
        if (strlen(path) > FLOPPY_PATH_MAX) {
            lr_message("Tavo: the floppy image's path is too long", 300);
            return;
        }
        disc_load(0, path);
        // Success is read from the drive's name buffer: an empty name after disc_load means that
        // the image was not taken, and the mark then stays -1.
        if (discfns[0][0]) {
            lr_inserted[LR_MARK_FLOPPY] = (int)index;
            lr_report_floppy_fit();
        } else
            lr_message("Tavo: the floppy image could not be loaded", 300);
        return;
    }
    if (atapi)
        atapi->exit();
    // A positive number other than 200 is a host drive, which is closed before the image takes its
    // place.
    if (cdrom_drive > 0 && cdrom_drive != 200)
        host_ioctl_close();
    if (image_open(path) == 0) {
        // The configuration saved after the swap names the new image.
        snprintf(image_path, sizeof(image_path), "%s", path);
        cdrom_drive = 200;
        lr_inserted[LR_MARK_CD] = (int)index;
    } else {
        lr_message("Tavo: the CD image could not be opened", 300);
        cdrom_drive = -1;
        cdrom_null_open(-1);
    }
}

bool lr_set_eject_state(bool ejected)
{
    if (ejected == lr_tray_open || !lr_started)
        return true;
    lr_tray_open = ejected;
    // An index equal to the count means that no disk is selected: the tray flag changes, but the
    // drives and the configuration stay as they are.
    if (lr_image_index >= lr_num_images || !lr_images[lr_image_index][0])
        return true;
    int kind = lr_image_is_cd(lr_images[lr_image_index]) ? LR_MARK_CD : LR_MARK_FLOPPY;
    // The kind comes from the entry selected now, which may differ from the one ejected. Emptying
    // that drive on closing too keeps an image still in it from being left open under the new one.
    take_out(kind);
    if (!ejected)
        insert(lr_image_index);
    saveconfig(nullptr);
    return true;
}

bool lr_get_eject_state() { return lr_tray_open; }
unsigned lr_get_image_index() { return lr_image_index; }

// An index equal to the count is accepted and means no disk; lr_set_eject_state then inserts
// nothing.
bool lr_set_image_index(unsigned index)
{
    if (index > lr_num_images)
        return false;
    lr_image_index = index;
    return true;
}

unsigned lr_get_num_images() { return lr_num_images; }

bool lr_replace_image_index(unsigned index, const struct retro_game_info *info)
{
    if (index >= lr_num_images)
        return false;
    if (info && info->path && strlen(info->path) >= LR_IMAGE_PATH) {
        lr_log(1, "image path too long (%zu characters), entry %u left as it was\n",
               strlen(info->path), index);
        return false;
    }
    // The image is taken out of its drive before its entry changes, so a mark does not point to a
    // path that is not in the drive. take_out sets the mark to -1, which the shift below leaves
    // alone.
    if ((int)index == lr_inserted[LR_MARK_FLOPPY])
        take_out(LR_MARK_FLOPPY);
    if ((int)index == lr_inserted[LR_MARK_CD])
        take_out(LR_MARK_CD);
    if (info && info->path) {
        strcpy(lr_images[index], info->path);
        return true;
    }
    // Without a path the entry is removed and those behind it move down one. Removing entry 1 of 4
    // turns a mark of 3 into 2 and leaves 0 alone; a selected index equal to the removed one now
    // means the next entry, or no disk after the last.
    for (unsigned i = index; i + 1 < lr_num_images; i++)
        memcpy(lr_images[i], lr_images[i + 1], LR_IMAGE_PATH);
    lr_num_images--;
    lr_images[lr_num_images][0] = 0;
    if (lr_image_index > index)
        lr_image_index--;
    for (int &mark : lr_inserted)
        if (mark > (int)index)
            mark--;
    return true;
}

// Adds an empty entry that lr_replace_image_index fills later; until then the path and label calls
// refuse it and the tray inserts nothing for it.
bool lr_add_image_index()
{
    if (lr_num_images >= LR_MAX_IMAGES)
        return false;
    lr_images[lr_num_images++][0] = 0;
    return true;
}

bool lr_get_image_path(unsigned index, char *path, size_t size)
{
    if (index >= lr_num_images || !lr_images[index][0] || !path || size == 0)
        return false;
    snprintf(path, size, "%s", lr_images[index]);
    return true;
}

bool lr_get_image_label(unsigned index, char *label, size_t size)
{
    if (index >= lr_num_images || !lr_images[index][0] || !label || size == 0)
        return false;
    const char *slash = strrchr(lr_images[index], '/');
    snprintf(label, size, "%s", slash ? slash + 1 : lr_images[index]);
    return true;
}

namespace {
// The remembered image is kept apart from lr_images, so lr_images_clear at the start of a load
// does not lose it. -1 means that nothing is remembered.
int initial_index = -1;
char initial_path[LR_IMAGE_PATH];
} // namespace

bool lr_set_initial_image(unsigned index, const char *path)
{
    if (!path || strlen(path) >= LR_IMAGE_PATH || index >= LR_MAX_IMAGES) {
        initial_index = -1;
        return false;
    }
    initial_index = (int)index;
    snprintf(initial_path, sizeof(initial_path), "%s", path);
    return true;
}

// Gives the remembered entry once and forgets it, so a later load does not reuse it. Index and
// path must both match the present list, because the content may have changed since the last run.
int lr_take_initial_image()
{
    const int i = initial_index;
    initial_index = -1;
    if (i < 0 || (unsigned)i >= lr_num_images || strcmp(lr_images[i], initial_path))
        return -1;
    return i;
}

const struct retro_disk_control_callback lr_disk_control = {
    lr_set_eject_state, lr_get_eject_state, lr_get_image_index, lr_set_image_index,
    lr_get_num_images, lr_replace_image_index, lr_add_image_index,
};

// The entries are matched by position, so their order must follow the libretro structure; the last
// three are what this one has beyond the basic callback.
const struct retro_disk_control_ext_callback lr_disk_control_ext = {
    lr_set_eject_state, lr_get_eject_state, lr_get_image_index, lr_set_image_index,
    lr_get_num_images, lr_replace_image_index, lr_add_image_index, lr_set_initial_image,
    lr_get_image_path, lr_get_image_label,
};
