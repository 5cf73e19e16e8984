#pragma once
// The empty CD-ROM back end: a drive without a medium. Its answers are empty, not errors.
#include <cstdint>

#include "storage/cdrom.h"

extern atapi_t null_atapi;

// Makes null_atapi current; the argument is ignored. Returns 0.
int cdrom_null_open(int drive);
// len samples of silence.
void cdrom_null_audio_callback(int16_t *out, int len);
void cdrom_null_audio_stop();
void cdrom_null_reset();
void null_close();
