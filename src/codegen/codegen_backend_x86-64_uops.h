#pragma once
// The back end's handler per uop kind: each emits the host code of one uop whose operands
// the register allocator has already placed in host registers.
#include <array>

#include "codegen/codegen_ir_defs.h"

struct codeblock_t;

typedef int (*uop_handler_t)(codeblock_t *block, uop_t *uop);

// Indexed by the kind (type & UOP_MASK); null slots are kinds without a handler.
extern const std::array<uop_handler_t, UOP_MAX> uop_handlers;

// Host register number of a host register code: the second byte (AH, CH, DH, BH as 4..7)
// for IREG_SIZE_BH, else the register 0..15. Only RAX..RBX have a second byte: any other
// register with IREG_SIZE_BH gives 16, which every emitter refuses.
constexpr int HOST_REG_GET(int code)
{
    if ((code & IREG_SIZE_MASK) == IREG_SIZE_BH)
        return (code & 15) <= 3 ? (code & 3) | 4 : 16;
    return code & 15;
}
