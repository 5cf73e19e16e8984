#pragma once
// The frontend's disk control interface: a list of floppy and CD images and the virtual tray.
#include <libretro.h>

constexpr unsigned LR_MAX_IMAGES = 64;
constexpr int LR_IMAGE_PATH = 700;

extern char lr_images[LR_MAX_IMAGES][LR_IMAGE_PATH];
extern unsigned lr_num_images;
extern unsigned lr_image_index;
extern bool lr_tray_open;
enum { LR_MARK_FLOPPY = 0, LR_MARK_CD = 1 };
extern int lr_inserted[2]; // list index in drive A / in the CD-ROM drive, -1 none

// Empties the list: count 0, index 0, tray closed, both marks -1.
void lr_images_clear();
// Appends a path; false (with a log line) when the list is full or the path does not fit.
bool lr_images_append(const char *path);
// An image's kind: CD for "iso" and "cue" (any case), else floppy.
bool lr_image_is_cd(const char *path);

bool lr_set_eject_state(bool ejected);
bool lr_get_eject_state();
unsigned lr_get_image_index();
bool lr_set_image_index(unsigned index);
unsigned lr_get_num_images();
bool lr_replace_image_index(unsigned index, const struct retro_game_info *info);
bool lr_add_image_index();
bool lr_get_image_path(unsigned index, char *path, size_t size);
bool lr_get_image_label(unsigned index, char *label, size_t size);
// The frontend's choice, before content loads, of the image to start with (the one in the drive
// when the content last ran): index and path, kept until the content's list is built.
bool lr_set_initial_image(unsigned index, const char *path);
// The initial image's index when the built list holds that path there, else -1; forgets it.
int lr_take_initial_image();

// An on-screen message when drive A's image is a medium the drive or the machine's floppy
// controller cannot read (a 1.44 MB image on an XT).
void lr_report_floppy_fit();

// The tables registered with the frontend.
extern const struct retro_disk_control_callback lr_disk_control;
extern const struct retro_disk_control_ext_callback lr_disk_control_ext;
