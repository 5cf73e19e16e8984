// Placeholders of the x87 instruction set until it exists: the escape maps of the
// 286-and-later builds hold the invalid-opcode handler, the 8086/8088 coprocessor handlers
// do nothing, and the cycle tables are zero.
#include "core/log.h"
#include "cpu/cpu.h"
#include "cpu/x86_ops.h"

// Gives every slot of the x87 dispatch tables a callable handler and supplies timing tables of
// zeros. The macros repeat their argument as a comma-separated list, each built from the smaller
// ones, so that the initialisers name all entries. This matters because C++ fills the unnamed rest
// of an array with null pointers, and a dispatch through such a slot would call address zero. The
// tables are constant and hold no state.
#define R4(x) x, x, x, x
#define R16(x) R4(x), R4(x), R4(x), R4(x)
#define R32(x) R16(x), R16(x)
#define R64(x) R16(x), R16(x), R16(x), R16(x)
#define R256(x) R64(x), R64(x), R64(x), R64(x)

// The D8 and DC tables have 32 entries, so an index into them must stay within five bits. The
// other tables have 256 entries and accept a full byte.
const x86_op_t ops_fpu_d8_a16[32] = {R32(ILLEGAL)}, ops_fpu_d8_a32[32] = {R32(ILLEGAL)};
const x86_op_t ops_fpu_dc_a16[32] = {R32(ILLEGAL)}, ops_fpu_dc_a32[32] = {R32(ILLEGAL)};
const x86_op_t ops_fpu_d9_a16[256] = {R256(ILLEGAL)}, ops_fpu_d9_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_da_a16[256] = {R256(ILLEGAL)}, ops_fpu_da_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_db_a16[256] = {R256(ILLEGAL)}, ops_fpu_db_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_dd_a16[256] = {R256(ILLEGAL)}, ops_fpu_dd_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_de_a16[256] = {R256(ILLEGAL)}, ops_fpu_de_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_df_a16[256] = {R256(ILLEGAL)}, ops_fpu_df_a32[256] = {R256(ILLEGAL)};
// DA, DB and DF have separate 686 tables because that generation added FCMOVcc, FCOMI and FCOMIP
// under these escapes.
const x86_op_t ops_fpu_686_da_a16[256] = {R256(ILLEGAL)}, ops_fpu_686_da_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_686_db_a16[256] = {R256(ILLEGAL)}, ops_fpu_686_db_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_fpu_686_df_a16[256] = {R256(ILLEGAL)}, ops_fpu_686_df_a32[256] = {R256(ILLEGAL)};
const x86_op_t ops_nofpu_a16[256] = {R256(ILLEGAL)}, ops_nofpu_a32[256] = {R256(ILLEGAL)};

// The dynarec set mirrors the tables above in names and sizes, so an index valid for one set is
// valid for its counterpart.
const x86_op_t dynarec_ops_fpu_d8_a16[32] = {R32(ILLEGAL)}, dynarec_ops_fpu_d8_a32[32] = {R32(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_dc_a16[32] = {R32(ILLEGAL)}, dynarec_ops_fpu_dc_a32[32] = {R32(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_d9_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_d9_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_da_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_da_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_db_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_db_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_dd_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_dd_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_de_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_de_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_df_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_df_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_686_da_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_686_da_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_686_db_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_686_db_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_fpu_686_df_a16[256] = {R256(ILLEGAL)}, dynarec_ops_fpu_686_df_a32[256] = {R256(ILLEGAL)};
const x86_op_t dynarec_ops_nofpu_a16[256] = {R256(ILLEGAL)}, dynarec_ops_nofpu_a32[256] = {R256(ILLEGAL)};

// The 8087 of the 8086/8088 build: no instruction executes yet.
static void fpu_808x_none(uint8_t modrm) {}

// These entries have another function type: the handler takes just the modrm byte and returns
// nothing. There are no a32 versions, since the 8086 and 8088 have only 16-bit addressing.
const x808x_fpu_op_t ops_808x_fpu_d8_a16[32] = {R32(fpu_808x_none)}, ops_808x_fpu_dc_a16[32] = {R32(fpu_808x_none)};
const x808x_fpu_op_t ops_808x_fpu_d9_a16[256] = {R256(fpu_808x_none)}, ops_808x_fpu_da_a16[256] = {R256(fpu_808x_none)};
const x808x_fpu_op_t ops_808x_fpu_db_a16[256] = {R256(fpu_808x_none)}, ops_808x_fpu_dd_a16[256] = {R256(fpu_808x_none)};
const x808x_fpu_op_t ops_808x_fpu_de_a16[256] = {R256(fpu_808x_none)}, ops_808x_fpu_df_a16[256] = {R256(fpu_808x_none)};

// Empty braces value-initialise the structures, which sets all their cycle counts to zero.
const x87_timings_t x87_timings_8087 = {}, x87_timings_287 = {}, x87_timings_387 = {}, x87_timings_486 = {};
