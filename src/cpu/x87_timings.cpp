// Cycle counts of the x87 forms by FPU generation (typical datasheet figures; memory forms
// of the 8087 include its effective-address time).
#include "cpu/x87_timings.h"

namespace {

// Turns one list of cycle counts into four lookup tables, one for each FPU generation. Each row
// pairs a timing field with its four counts, and make copies one column into a table indexed by
// that field. The handlers name only the field, so the same code can be charged from different
// tables.
struct x87_timing_row_t {
    x87_timing_field_t f;
    int32_t c8087, c287, c387, c486;
};

// Rows are matched by their field and not by position, so their order is free. A field without a
// row keeps a count of 0, and if a field appeared twice the later row would win.
constexpr x87_timing_row_t rows[] = {
    {x87t_fadd, 85, 85, 23, 8},        {x87t_fadd_32, 105, 90, 24, 8},     {x87t_fadd_64, 110, 95, 29, 8},
    {x87t_fadd_i16, 120, 108, 71, 20}, {x87t_fadd_i32, 125, 120, 57, 19},  {x87t_fmul, 130, 130, 46, 16},
    {x87t_fmul_32, 118, 110, 29, 11},  {x87t_fmul_64, 161, 154, 32, 14},   {x87t_fmul_i16, 130, 124, 76, 23},
    {x87t_fmul_i32, 136, 130, 61, 22}, {x87t_fdiv, 198, 198, 88, 73},      {x87t_fdiv_32, 166, 155, 89, 73},
    {x87t_fdiv_64, 205, 201, 94, 73},  {x87t_fdiv_i16, 230, 224, 136, 85}, {x87t_fdiv_i32, 236, 230, 120, 84},
    {x87t_fcom_32, 70, 65, 26, 4},     {x87t_fcom_64, 75, 70, 31, 4},      {x87t_fcom_i16, 80, 76, 71, 16},
    {x87t_fcom_i32, 85, 82, 56, 15},   {x87t_fucom, 45, 45, 24, 4},        {x87t_fcomi, 45, 45, 24, 4},
    {x87t_ftst, 42, 42, 28, 4},        {x87t_fxam, 17, 17, 30, 8},         {x87t_fchs, 15, 15, 24, 6},
    {x87t_fabs, 14, 14, 22, 3},        {x87t_f2xm1, 500, 500, 211, 140},   {x87t_fyl2x, 950, 950, 120, 196},
    {x87t_fyl2xp1, 850, 850, 257, 171}, {x87t_fptan, 450, 450, 191, 200},  {x87t_fpatan, 650, 650, 314, 218},
    {x87t_fprem, 125, 125, 74, 70},    {x87t_fprem1, 125, 125, 95, 72},    {x87t_fsqrt, 183, 183, 122, 83},
    {x87t_fsincos, 450, 450, 194, 292}, {x87t_fsin_cos, 450, 450, 122, 257}, {x87t_frndint, 45, 45, 66, 21},
    {x87t_fscale, 35, 35, 67, 30},     {x87t_fld, 20, 20, 14, 4},          {x87t_fld_32, 43, 38, 20, 3},
    {x87t_fld_64, 46, 40, 25, 3},      {x87t_fld_80, 57, 53, 44, 6},       {x87t_fld_z1, 16, 16, 20, 4},
    {x87t_fld_const, 19, 19, 40, 8},   {x87t_fild_16, 50, 46, 61, 13},     {x87t_fild_32, 56, 52, 45, 9},
    {x87t_fild_64, 64, 60, 56, 10},    {x87t_fist_16, 86, 82, 82, 29},     {x87t_fist_32, 88, 84, 79, 28},
    {x87t_fist_64, 100, 96, 80, 29},   {x87t_fst, 18, 18, 11, 3},          {x87t_fst_32, 87, 84, 44, 7},
    {x87t_fst_64, 100, 96, 45, 8},     {x87t_fst_80, 55, 52, 53, 6},       {x87t_fbstp, 530, 520, 520, 172},
    {x87t_fxch, 12, 12, 18, 4},        {x87t_ffree, 11, 11, 18, 3},        {x87t_fnop, 13, 13, 12, 3},
    {x87t_fincdecstp, 8, 8, 21, 3},    {x87t_fldcw, 10, 10, 19, 4},        {x87t_fstcw_sw, 15, 15, 15, 3},
    {x87t_fclex, 5, 5, 11, 7},         {x87t_finit, 5, 5, 33, 17},         {x87t_fldenv, 40, 40, 71, 44},
    {x87t_fstenv, 45, 45, 103, 67},    {x87t_frstor, 205, 205, 308, 131},  {x87t_fsave, 205, 205, 375, 154},
    {x87t_fdisi_eni, 5, 5, 2, 3},
};

constexpr x87_timings_t make(int which)
{
    // The braces zero the table before the loop fills it.
    x87_timings_t t{};
    for (const auto &r : rows)
        t.t[r.f] = which == 0 ? r.c8087 : which == 1 ? r.c287 : which == 2 ? r.c387 : r.c486;
    return t;
}

} // namespace

// The arguments must match the column order of the row type. As the rows and make are constexpr,
// the tables are ready before any dynamic initialisation runs.
const x87_timings_t x87_timings_8087 = make(0);
const x87_timings_t x87_timings_287 = make(1);
const x87_timings_t x87_timings_387 = make(2);
const x87_timings_t x87_timings_486 = make(3);
