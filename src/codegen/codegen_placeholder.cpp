// Placeholder of the parts of the recompiler still to come: the back end's shared routines
// and the FPU rounding hook.
#include "codegen/codegen.h"

void codegen_backend_init() {}

void codegen_set_rounding_mode(int) {}
