#pragma once
// The image back end: the CD-ROM back end over an open CUE sheet or ISO image, with CD-DA
// playback pulled by the CD-audio thread.
//
// Threads: image_audio_callback runs on the CD-audio thread, everything else on the emulation
// thread; one lock keeps a play command, stop or close from interleaving with a pull.
#include <cstdint>

#include "storage/cdrom.h"

class CDROM_Interface_Image;

// The open image, or null.
extern CDROM_Interface_Image *cdrom;
// The back end's operation table (current after a successful image_open).
extern atapi_t image_atapi;

extern uint8_t image_changed; // a different image was opened; cleared when reported
extern int old_cdrom_drive;   // cdrom_drive when a change was last reported
extern int cdrom_capacity;    // what size reports
extern int image_cd_state;    // CD_STATE_
extern int image_cd_pos;      // play position, absolute frame address
extern int image_cd_end;      // play end, absolute frame address

// 0 when the image opened and the image back end became current; 1 when it could not be
// opened (atapi left as it was; the caller makes the empty back end current). An image
// still open is closed first.
int image_open(const char *path);
// Stops playing and closes the image; the back end stays current as an empty drive.
void image_close();
void image_reset();

// CD-audio thread: len interleaved stereo samples into out while playing; out untouched
// otherwise.
void image_audio_callback(int16_t *out, int len);
// Sound reset: playing stops.
void image_audio_stop();
