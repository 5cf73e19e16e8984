// The instruction handler maps that cpu_set installs, in both compiled copies
// (interpreter ops_..., recompiler-called dynarec_ops_...). Each map has 1,024
// entries: opcode | 0x100 (32-bit operands) | 0x200 (32-bit addresses).
#pragma once

#include "cpu/cpu.h"

// Generated from one description (cpu/x86_tables.h); the names are references to the
// generated arrays. Empty entries of the REP maps are null.
extern const x86_op_t (&ops_286)[1024], (&ops_386)[1024];
extern const x86_op_t (&ops_286_0f)[1024], (&ops_386_0f)[1024];
extern const x86_op_t (&ops_winchip_0f)[1024], (&ops_winchip2_0f)[1024];
extern const x86_op_t (&ops_pentium_0f)[1024], (&ops_pentiummmx_0f)[1024];
extern const x86_op_t (&ops_c6x86_0f)[1024], (&ops_c6x86mx_0f)[1024];
extern const x86_op_t (&ops_pentiumpro_0f)[1024], (&ops_pentium2_0f)[1024];
extern const x86_op_t (&ops_REPE)[1024], (&ops_REPNE)[1024], (&ops_3DNOW)[256];

extern const x86_op_t (&dynarec_ops_286)[1024], (&dynarec_ops_386)[1024];
extern const x86_op_t (&dynarec_ops_286_0f)[1024], (&dynarec_ops_386_0f)[1024];
extern const x86_op_t (&dynarec_ops_winchip_0f)[1024], (&dynarec_ops_winchip2_0f)[1024];
extern const x86_op_t (&dynarec_ops_pentium_0f)[1024], (&dynarec_ops_pentiummmx_0f)[1024];
extern const x86_op_t (&dynarec_ops_c6x86_0f)[1024], (&dynarec_ops_c6x86mx_0f)[1024];
extern const x86_op_t (&dynarec_ops_pentiumpro_0f)[1024], (&dynarec_ops_pentium2_0f)[1024];
extern const x86_op_t (&dynarec_ops_REPE)[1024], (&dynarec_ops_REPNE)[1024], (&dynarec_ops_3DNOW)[256];

// x87 escape maps (D8h-DFh), indexed by the ModRM byte.
extern const x86_op_t ops_fpu_d8_a16[32], ops_fpu_d8_a32[32], ops_fpu_dc_a16[32], ops_fpu_dc_a32[32];
extern const x86_op_t ops_fpu_d9_a16[256], ops_fpu_d9_a32[256], ops_fpu_da_a16[256], ops_fpu_da_a32[256];
extern const x86_op_t ops_fpu_db_a16[256], ops_fpu_db_a32[256], ops_fpu_dd_a16[256], ops_fpu_dd_a32[256];
extern const x86_op_t ops_fpu_de_a16[256], ops_fpu_de_a32[256], ops_fpu_df_a16[256], ops_fpu_df_a32[256];
extern const x86_op_t ops_fpu_686_da_a16[256], ops_fpu_686_da_a32[256], ops_fpu_686_db_a16[256],
    ops_fpu_686_db_a32[256], ops_fpu_686_df_a16[256], ops_fpu_686_df_a32[256];
extern const x86_op_t ops_nofpu_a16[256], ops_nofpu_a32[256];

extern const x86_op_t dynarec_ops_fpu_d8_a16[32], dynarec_ops_fpu_d8_a32[32], dynarec_ops_fpu_dc_a16[32],
    dynarec_ops_fpu_dc_a32[32];
extern const x86_op_t dynarec_ops_fpu_d9_a16[256], dynarec_ops_fpu_d9_a32[256], dynarec_ops_fpu_da_a16[256],
    dynarec_ops_fpu_da_a32[256];
extern const x86_op_t dynarec_ops_fpu_db_a16[256], dynarec_ops_fpu_db_a32[256], dynarec_ops_fpu_dd_a16[256],
    dynarec_ops_fpu_dd_a32[256];
extern const x86_op_t dynarec_ops_fpu_de_a16[256], dynarec_ops_fpu_de_a32[256], dynarec_ops_fpu_df_a16[256],
    dynarec_ops_fpu_df_a32[256];
extern const x86_op_t dynarec_ops_fpu_686_da_a16[256], dynarec_ops_fpu_686_da_a32[256],
    dynarec_ops_fpu_686_db_a16[256], dynarec_ops_fpu_686_db_a32[256], dynarec_ops_fpu_686_df_a16[256],
    dynarec_ops_fpu_686_df_a32[256];
extern const x86_op_t dynarec_ops_nofpu_a16[256], dynarec_ops_nofpu_a32[256];

// x87 handlers of the 8086/8088 build: D8h and DCh by ModRM / 8, the others by ModRM.
typedef void (*x808x_fpu_op_t)(uint8_t modrm);
extern const x808x_fpu_op_t ops_808x_fpu_d8_a16[32], ops_808x_fpu_dc_a16[32];
extern const x808x_fpu_op_t ops_808x_fpu_d9_a16[256], ops_808x_fpu_da_a16[256], ops_808x_fpu_db_a16[256],
    ops_808x_fpu_dd_a16[256], ops_808x_fpu_de_a16[256], ops_808x_fpu_df_a16[256];

// The invalid-opcode handler (both builds).
int ILLEGAL(uint32_t fetchdat);
