// Cycle counts of the x87 instruction forms for the 8087, 287, 387 and 486-class FPUs.
// x87_timings_t (cpu/cpu.h) is an array of 72 counts; these are the indexes of its fields.
#pragma once

#include "cpu/cpu.h"

enum x87_timing_field_t : int {
    x87t_fadd, x87t_fadd_32, x87t_fadd_64, x87t_fadd_i16, x87t_fadd_i32,
    x87t_fmul, x87t_fmul_32, x87t_fmul_64, x87t_fmul_i16, x87t_fmul_i32,
    x87t_fdiv, x87t_fdiv_32, x87t_fdiv_64, x87t_fdiv_i16, x87t_fdiv_i32,
    x87t_fcom_32, x87t_fcom_64, x87t_fcom_i16, x87t_fcom_i32,
    x87t_fucom, x87t_fcomi, x87t_ftst, x87t_fxam, x87t_fchs, x87t_fabs,
    x87t_f2xm1, x87t_fyl2x, x87t_fyl2xp1, x87t_fptan, x87t_fpatan, x87t_fprem, x87t_fprem1,
    x87t_fsqrt, x87t_fsincos, x87t_fsin_cos, x87t_frndint, x87t_fscale,
    x87t_fld, x87t_fld_32, x87t_fld_64, x87t_fld_80, x87t_fld_z1, x87t_fld_const,
    x87t_fild_16, x87t_fild_32, x87t_fild_64, x87t_fist_16, x87t_fist_32, x87t_fist_64,
    x87t_fst, x87t_fst_32, x87t_fst_64, x87t_fst_80, x87t_fbstp,
    x87t_fxch, x87t_ffree, x87t_fnop, x87t_fincdecstp,
    x87t_fldcw, x87t_fstcw_sw, x87t_fclex, x87t_finit, x87t_fldenv, x87t_fstenv, x87t_frstor, x87t_fsave,
    x87t_fdisi_eni,
    x87t_reserved0, x87t_reserved1, x87t_reserved2, x87t_reserved3, x87t_reserved4,
    x87t_count,
};
static_assert(x87t_count == 72, "x87_timings_t holds 72 counts");

// x87_timings_8087, x87_timings_287, x87_timings_387, x87_timings_486 are declared in cpu/cpu.h.
