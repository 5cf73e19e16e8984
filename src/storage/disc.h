#pragma once
// The floppy media layer: drives 0 and 1, their image paths, the image drivers by extension
// and the poll timer that advances the selected drive's image by one byte time per tick.
#include <cstddef>
#include <cstdint>

#include "core/timer.h"

#define DISC_PATH_MAX 256

// The operations of the image in one drive, installed by its image driver; any may be null.
struct disc_drive_t {
    void (*seek)(int drive, int track);
    void (*readsector)(int drive, int sector, int track, int side, int rate, int size_code);
    void (*writesector)(int drive, int sector, int track, int side, int rate, int size_code);
    void (*readaddress)(int drive, int track, int side, int rate);
    void (*format)(int drive, int track, int side, int rate, uint8_t fill);
    int (*hole)(int drive);
    void (*stop)(int drive);
    void (*poll)();
};

// One image driver by file extension; a null extension ends the table.
struct disc_loader_t {
    const char *ext;
    void (*load)(int drive, const char *fn);
    void (*close)(int drive);
    int size;
};

constexpr int DISC_LOADER_NONE = 5; // driveloaders value: no driver

extern disc_drive_t drives[2];
extern disc_loader_t loaders[]; // a row without functions loads nothing
extern int driveloaders[2];
extern char discfns[2][DISC_PATH_MAX];
extern int drive_empty[2];
extern int disc_changed[2];
extern int writeprot[2], fwriteprot[2];
extern int disc_drivesel;
extern int motoron;
extern int disc_period;           // microseconds per poll tick
extern timer_entry_t disc_poll_timer;
extern int disc_notfound;         // poll ticks until an unaccepted operation ends as not found
extern int bpb_disable;           // 1: size images without the boot sector's parameter block
// Told when an unaccepted operation ends as not found; the controller installs it.
extern void (*disc_notfound_hook)(int reason);

void disc_init();
void disc_reset();
// Loads fn into drive 0 or 1 by its extension; an unknown extension logs
// "Couldn't load %s %s\n" and empties discfns[drive]; a file that does not open changes
// nothing; a path of DISC_PATH_MAX characters or more is refused with a log line.
void disc_load(int drive, const char *fn);
void disc_close(int drive);
void disc_seek(int drive, int track);
void disc_readsector(int drive, int sector, int track, int side, int rate, int size_code);
void disc_writesector(int drive, int sector, int track, int side, int rate, int size_code);
void disc_readaddress(int drive, int track, int side, int rate);
void disc_format(int drive, int track, int side, int rate, uint8_t fill);
void disc_stop(int drive);
int disc_hole(int drive);
void disc_set_drivesel(int drive);
void disc_set_motor_enable(int on);
void disc_set_rate(int drive, int drvrate, int rate);
int disc_get_bitcell_period(int rate);
void disc_poll(void *p);
// The drives' head positions and selects and the sector layer's place in the track, for a save
// state, item by item through fn (which copies each out or in). disc_state_fits says whether
// loaded items index the tables safely; disc_state_loaded reads the heads' tracks again.
void disc_state(void (*fn)(void *user, void *addr, size_t size), void *user);
bool disc_state_fits();
void disc_state_loaded();
// An image driver enters its functions in the rows of that extension.
void disc_set_loader(const char *ext, void (*load)(int drive, const char *fn), void (*close)(int drive));

// FDI image driver (storage/disc_fdi.h).
void fdi_init();
void fdi_load(int drive, const char *fn);
void fdi_close(int drive);
// Raw sector image driver (storage/disc_img.h).
void img_init();
