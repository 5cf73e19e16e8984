/*
 * Holds the one hook pointer that isa_wait calls, initially null.
 */
#include "core/isa_wait.h"

void (*isa_wait_hook)(int n);
