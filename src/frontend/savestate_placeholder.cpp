// Until the save-state walker exists no configuration can be saved: size 0, save and load fail.
#include "frontend/savestate.h"

size_t lr_state_size() { return 0; }
int lr_state_save(uint8_t *, size_t) { return 0; }
int lr_state_load(const uint8_t *, size_t) { return 0; }
