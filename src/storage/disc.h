#pragma once
// The floppy image layer: drives 0 and 1, their image paths and the image drivers.
#include <cstdint>

#define DISC_PATH_MAX 256

// The operations of the image in one drive, installed by its image driver.
struct disc_drive_t {
    void (*seek)(int drive, int track);
    void (*readsector)(int drive, int sector, int track, int side, int density, int sector_size);
    void (*writesector)(int drive, int sector, int track, int side, int density, int sector_size);
    void (*readaddress)(int drive, int track, int side, int density);
    void (*format)(int drive, int track, int side, int density, uint8_t fill);
    int (*hole)(int drive);
    void (*stop)(int drive);
    void (*poll)(int drive);
};

// One image driver by file extension.
struct disc_loader_t {
    const char *ext;
    void (*load)(int drive, const char *fn);
    void (*close)(int drive);
    int size;
};

extern char discfns[2][DISC_PATH_MAX];
extern int bpb_disable; // 1: size images without the boot sector's parameter block

void disc_init();
void disc_reset();
// Loads fn into drive 0 or 1 by its extension; an unknown extension logs
// "Couldn't load %s %s\n" and empties discfns[drive]; a file that does not open changes nothing.
void disc_load(int drive, const char *fn);
void disc_close(int drive);

void fdi_init();
void img_init();
