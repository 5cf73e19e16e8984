// Placeholder of the storage subsystem's hard-disk, CD, ZIP and FDI parts: geometries and
// paths as the configuration sets them, but no controller, image driver or CD back end.
// The storage issues replace this file.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "storage/cassette.h"
#include "storage/disc.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/hdd.h"
#include "storage/ide.h"

// No FDI image driver yet: an FDI image loads as a drive without operations.
void fdi_init() {}
void fdi_load(int, const char *fn) { pclog("FDI images are not supported yet: %s\n", fn); }
void fdi_close(int) {}

