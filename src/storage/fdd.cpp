// Floppy drive mechanisms.
#include "storage/fdd.h"

#include "core/pit.h"
#include "storage/disc.h"

// Keeps the type, head position and density line of two floppy drives and answers what a type can
// do from a table of track limits and flags. Seeks, the track 0 test, rotation speed and medium
// checks first map the drive number through fdd_swap; the type and flag queries take it as given.
// A seek stores the new track, calls the hook and then tells the image code.
const fdd_type_t drive_types[FDD_NUM_TYPES] = {
    {0, 0x00},  // none
    {41, 0x0D}, // 5.25" 360 KB
    {82, 0x5E}, // 5.25" 1.2 MB
    {82, 0x5F}, // 5.25" 1.2 MB dual-speed
    {82, 0x09}, // 3.5" 720 KB
    {82, 0x19}, // 3.5" 1.44 MB
    {82, 0x1B}, // 3.5" 1.44 MB three-mode
    {82, 0x39}, // 3.5" 2.88 MB
};

fdd_t fdd[2] = {{7, 0, 0}, {7, 0, 0}};
int fdd_swap;
void (*fdd_seek_hook)(int drive);

namespace {

// Exchanges 0 and 1 only; other numbers pass through for the caller to reject.
int swapped(int drive)
{
    return (drive >= 0 && drive < 2 && fdd_swap) ? drive ^ 1 : drive;
}

bool valid(int drive) { return drive >= 0 && drive < 2; }

int flags_of(int drive)
{
    if (!valid(drive))
        return 0;
    int t = fdd[drive].type;
    return (t >= 0 && t < FDD_NUM_TYPES) ? drive_types[t].flags : 0;
}

} // namespace

uint64_t fdd_seek(int drive, int delta)
{
    drive = swapped(drive);
    if (valid(drive)) {
        int t = fdd[drive].type;
        int max = (t >= 0 && t < FDD_NUM_TYPES) ? drive_types[t].max_track : 0;
        // Recalibrate passes -999; keep the sum within int range for any delta.
        long long track = (long long)fdd[drive].track + delta;
        // Track 5 with -999 ends at 0. Type 0 has a limit of 0, so its head never leaves that
        // track.
        if (track < 0)
            track = 0;
        if (track > max)
            track = max;
        fdd[drive].track = (int)track;
        if (fdd_seek_hook)
            fdd_seek_hook(drive);
        disc_seek(drive, fdd[drive].track);
    }
    // The delay is 1 ms whatever the distance, also for an invalid drive.
    return TIMER_USEC * 1000;
}

void fdd_disc_changed(int drive)
{
    drive = swapped(drive);
    // Repeats the seek to the current track without the hook, so the disc-change flag is not
    // cleared as by a step.
    if (valid(drive))
        disc_seek(drive, fdd[drive].track);
}

int fdd_track0(int drive)
{
    drive = swapped(drive);
    return valid(drive) && fdd[drive].type && !fdd[drive].track;
}

void fdd_set_densel(int densel)
{
    fdd[0].densel = fdd[1].densel = densel;
}

int fdd_getrpm(int drive)
{
    const int unswapped = drive; // disc_hole applies the swap itself
    drive = swapped(drive);
    if (!valid(drive))
        return 0;
    switch (fdd[drive].type) {
    case 2:
        return 360;
    case 3:
        return fdd[drive].densel ? 360 : 300;
    case 6:
        // With a high-density medium the density line picks the speed, in the opposite sense to
        // type 3.
        if (disc_hole(unswapped) == 1)
            return fdd[drive].densel ? 300 : 360;
        return 300;
    default:
        return 300;
    }
}

void fdd_setswap(int flag)
{
    fdd_swap = flag ? 1 : 0;
}

int fdd_can_read_medium(int drive)
{
    const int unswapped = drive; // disc_hole applies the swap itself
    drive = swapped(drive);
    if (!valid(drive))
        return 0;
    int hole = disc_hole(unswapped);
    // Hole code 2 needs the ED flag, 1 the HD flag, and all others DD.
    int bit = hole == 2 ? FDD_FLAG_ED : hole == 1 ? FDD_FLAG_HD : FDD_FLAG_DD;
    return (flags_of(drive) & bit) ? 1 : 0;
}

int fdd_doublestep_40(int drive) { return flags_of(drive) & FDD_FLAG_DOUBLE_STEP; }

void fdd_set_type(int drive, int type)
{
    // An out-of-range configuration value means no drive rather than an index off the table.
    if (valid(drive))
        fdd[drive].type = (type >= 0 && type < FDD_NUM_TYPES) ? type : 0;
}

int fdd_get_type(int drive) { return valid(drive) ? fdd[drive].type : 0; }

int fdd_is_525(int drive) { return flags_of(drive) & FDD_FLAG_525; }

int fdd_is_ed(int drive) { return flags_of(drive) & FDD_FLAG_ED; }
