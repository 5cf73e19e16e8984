// Placeholder of the machines subsystem: the chipset interfaces that the core calls before
// those chipsets exist.
#include "machines/model.h"

// No board has these chips yet.
void ps2_cache_clean() {}
