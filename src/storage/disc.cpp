// The floppy media layer.
#include "storage/disc.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/log.h"
#include "core/pit.h"
#include "storage/disc_sector.h"
#include "storage/fdd.h"

// Routes floppy requests to the image driver loaded in each drive, through a per-drive table of
// functions that is cleared when the image is closed. Loading picks a driver row by file
// extension. Sector operations and the drive select first apply the drive swap, then call the
// driver. While the motor is on, a periodic timer polls the selected drive and counts down
// requests that no driver accepted, ending them through the not-found hook. Save states pass the
// positions through one callback, are range-checked, and then have their tracks loaded again.
disc_drive_t drives[2];

// The extensions in their fixed rows; each image driver enters its functions when it starts.
disc_loader_t loaders[] = {
    {"IMG", nullptr, nullptr, -1},
    {"IMA", nullptr, nullptr, -1},
    {"360", nullptr, nullptr, -1},
    {"XDF", nullptr, nullptr, -1},
    {"FDI", nullptr, nullptr, -1},
    {nullptr, nullptr, nullptr, -1},
};

// Both drives start on row 0, so the first close_drive calls that row's close function if a driver
// has already entered one.
int driveloaders[2];
char discfns[2][DISC_PATH_MAX];
int drive_empty[2] = {1, 1};
int disc_changed[2];
int writeprot[2], fwriteprot[2];
int disc_drivesel;
int motoron;
int disc_period = 32;
timer_entry_t disc_poll_timer;
int disc_notfound;
int bpb_disable;
void (*disc_notfound_hook)(int reason);

namespace {

bool valid(int drive) { return drive >= 0 && drive < 2; }

// Exchanges 0 and 1 while fdd_swap is set. An invalid number passes unchanged, so the caller's own
// valid test still rejects it.
int swapped(int drive) { return (valid(drive) && fdd_swap) ? drive ^ 1 : drive; }

void close_drive(int drive)
{
    int row = driveloaders[drive];
    // Rows of drivers that have not started have a null close and are skipped.
    if (row >= 0 && row < DISC_LOADER_NONE && loaders[row].close)
        loaders[row].close(drive);
    drive_empty[drive] = 1;
    // Dropping the function pointers makes later requests take the no-driver path. The image path
    // is left alone, so disc_init keeps it while disc_close erases it.
    drives[drive] = disc_drive_t{};
}

const char *extension_of(const char *path)
{
    // Only the text after the last dot counts: "a.img.360" gives "360".
    const char *dot = strrchr(path, '.');
    return dot ? dot + 1 : "";
}

} // namespace

void disc_init()
{
    disc_period = 32;
    // The timer is registered anew (not started), so the motor counts as off.
    timer_add(&disc_poll_timer, disc_poll, nullptr, 0);
    motoron = 0;
    disc_notfound = 0;
    for (int d = 0; d < 2; d++)
        close_drive(d);
}

void disc_reset() { disc_init(); }

void disc_load(int drive, const char *fn)
{
    if (!fn || !valid(drive))
        return;
    // discfns holds DISC_PATH_MAX - 1 characters; a longer path is never truncated into it.
    if (strnlen(fn, DISC_PATH_MAX) >= DISC_PATH_MAX) {
        pclog("Floppy image path of drive %i is too long (%zu characters), not loaded\n", drive,
              strlen(fn));
        return;
    }
    const char *ext = extension_of(fn);
    pclog("Loading :%i %s %s\n", drive, fn, ext);
    // Opened only to prove that the file can be read; on failure the drive keeps its present image
    // and path.
    FILE *f = fopen(fn, "rb");
    if (!f)
        return;
    fclose(f);
    int row = 0;
    // Ignores case and stops at the null row that ends the table.
    while (loaders[row].ext && strcasecmp(ext, loaders[row].ext))
        row++;
    if (!loaders[row].ext || !loaders[row].load) {
        pclog("Couldn't load %s %s\n", fn, ext);
        drive_empty[drive] = 1;
        discfns[drive][0] = 0;
        return;
    }
    pclog("Loading as %s\n", ext);
    // Another driver's image is closed first; a driver replaces its own image itself.
    if (driveloaders[drive] != row)
        close_drive(drive);
    driveloaders[drive] = row;
    loaders[row].load(drive, fn);
    drive_empty[drive] = 0;
    disc_changed[drive] = 1;
    // A reload may pass the drive's own discfns entry as fn, which needs no copy. The length check
    // above guarantees that the text and its terminator fit.
    if (fn != discfns[drive])
        memmove(discfns[drive], fn, strlen(fn) + 1);
    fdd_disc_changed(drive);
}

void disc_close(int drive)
{
    if (!valid(drive))
        return;
    close_drive(drive);
    discfns[drive][0] = 0;
}

// The track each drive's media layer last loaded (an implied seek moves it without the head).
int disc_track[2];

void disc_seek(int drive, int track)
{
    // Takes the drive number unswapped, unlike the sector operations; disc_state_loaded depends on
    // this when it passes its plain index. The track is recorded only when a driver can seek.
    if (valid(drive) && drives[drive].seek) {
        disc_track[drive] = track;
        drives[drive].seek(drive, track);
    }
}

// With no driver function the request still ends, after 1000 poll ticks: 32 ms at a period of 32
// microseconds. The countdown runs in disc_poll, so it advances only while the poll timer runs.
void disc_readsector(int drive, int sector, int track, int side, int rate, int size_code)
{
    drive = swapped(drive);
    if (valid(drive) && drives[drive].readsector)
        drives[drive].readsector(drive, sector, track, side, rate, size_code);
    else
        disc_notfound = 1000;
}

void disc_writesector(int drive, int sector, int track, int side, int rate, int size_code)
{
    drive = swapped(drive);
    if (valid(drive) && drives[drive].writesector)
        drives[drive].writesector(drive, sector, track, side, rate, size_code);
    else
        disc_notfound = 1000;
}

void disc_readaddress(int drive, int track, int side, int rate)
{
    drive = swapped(drive);
    if (valid(drive) && drives[drive].readaddress)
        drives[drive].readaddress(drive, track, side, rate);
}

void disc_format(int drive, int track, int side, int rate, uint8_t fill)
{
    drive = swapped(drive);
    if (valid(drive) && drives[drive].format)
        drives[drive].format(drive, track, side, rate, fill);
    else
        disc_notfound = 1000;
}

void disc_stop(int drive)
{
    drive = swapped(drive);
    if (valid(drive) && drives[drive].stop)
        drives[drive].stop(drive);
}

int disc_hole(int drive)
{
    drive = swapped(drive);
    if (valid(drive) && drives[drive].hole)
        return drives[drive].hole(drive);
    return 0;
}

// Stores the number already swapped, so disc_poll uses it directly and a later change of fdd_swap
// takes effect only at the next select.
void disc_set_drivesel(int drive) { disc_drivesel = swapped(drive); }

void disc_set_motor_enable(int on)
{
    // Only the change from off to on starts the timer; repeating "on" leaves the pending tick
    // undisturbed.
    if (on && !motoron)
        timer_set_delay_enable(&disc_poll_timer, disc_period * TIMER_USEC);
    else if (!on)
        timer_disable(&disc_poll_timer);
    motoron = on;
}

// The period is the time of one byte, 8 bits: 500 kbit/s gives 16 microseconds and 250 gives 32.
// Rate 1 also depends on drvrate, where 300 kbit/s gives 26 after rounding down. Unlisted values
// keep the previous period.
void disc_set_rate(int, int drvrate, int rate)
{
    switch (rate) {
    case 0:
        disc_period = 16;
        break;
    case 1:
        if (drvrate == 0)
            disc_period = 26;
        else if (drvrate == 1)
            disc_period = 16;
        else if (drvrate == 2)
            disc_period = 4;
        break;
    case 2:
        disc_period = 32;
        break;
    case 3:
        disc_period = 8;
        break;
    default:
        break;
    }
}

int disc_get_bitcell_period(int rate)
{
    static const int kbps[4] = {500, 300, 250, 1000};
    // Integer division: rate 0 gives 4000 and rate 1 gives 6666. A rate outside the table returns
    // 0.
    return (rate >= 0 && rate < 4) ? 2000000 / kbps[rate] : 0;
}

void disc_poll(void *)
{
    // Re-armed before the driver and the hook run, so if either switches the motor off, the timer
    // stays disabled.
    timer_advance_enable(&disc_poll_timer, disc_period * TIMER_USEC);
    if (valid(disc_drivesel) && drives[disc_drivesel].poll)
        drives[disc_drivesel].poll();
    // Zero means idle and is not decremented. The hook fires once, on the tick that takes the
    // count from 1 to 0.
    if (disc_notfound && !--disc_notfound && disc_notfound_hook)
        disc_notfound_hook(0);
}

void disc_set_loader(const char *ext, void (*load)(int, const char *), void (*close)(int))
{
    // Does not stop at the first match, and an extension that is not in the table changes nothing.
    for (int row = 0; loaders[row].ext; row++)
        if (!strcasecmp(loaders[row].ext, ext)) {
            loaders[row].load = load;
            loaders[row].close = close;
        }
}

// Saving and loading share this one sequence, so adding, removing or reordering an item changes
// the state layout. Driver functions and image paths are not part of it.
void disc_state(void (*fn)(void *user, void *addr, size_t size), void *user)
{
    for (fdd_t &d : fdd) {
        fn(user, &d.track, sizeof(d.track));
        fn(user, &d.densel, sizeof(d.densel));
    }
    fn(user, disc_track, sizeof(disc_track));
    fn(user, disc_changed, sizeof(disc_changed));
    fn(user, &disc_drivesel, sizeof(disc_drivesel));
    fn(user, &motoron, sizeof(motoron));
    fn(user, &disc_period, sizeof(disc_period));
    fn(user, &disc_notfound, sizeof(disc_notfound));
    int *sector_items[] = {&disc_sector_state,  &disc_sector_drive, &disc_sector_side,
                           &disc_sector_track,  &disc_sector_sector, &disc_sector_n,
                           &disc_sector_status, &index_count,        &cur_sector,
                           &cur_byte,           &disc_intersector_delay};
    for (int *v : sector_items)
        fn(user, v, sizeof(*v));
    fn(user, &disc_sector_fill, sizeof(disc_sector_fill));
    disc_sector_state_extra(fn, user);
}

bool disc_state_fits()
{
    // Meant to run after loading and before disc_state_loaded, which hands the track numbers to
    // the drivers.
    bool ok = disc_sector_drive >= 0 && disc_sector_drive < 2 && disc_sector_side >= 0 &&
              disc_sector_side < 2 && disc_drivesel >= 0 && disc_drivesel < 2;
    for (const fdd_t &d : fdd)
        ok &= d.track >= 0 && d.track < 256;
    for (int t : disc_track)
        ok &= t >= 0 && t < 256;
    return ok;
}

void disc_state_loaded()
{
    // Image data is not in the state, so each occupied drive seeks to its restored track to have
    // the driver load it again.
    for (int drive = 0; drive < 2; drive++)
        if (!drive_empty[drive])
            disc_seek(drive, disc_track[drive]);
}
