// The WinChip cycle model: the 486 algorithm and tables with the WinChip's x87 counts.
#include "codegen/codegen_timing_winchip.h"

#include "codegen/codegen_timing_486.h"

namespace {

// Starts from the 486 integer and group tables, then writes the x87 counts over them. The group
// tables are filled in first so that the assignments below have the last word.
codegen_timing_486_tables_t make_tables()
{
    codegen_timing_486_tables_t t{};
    t.main = codegen_timing_486_main_table(true);
    t.t0f = codegen_timing_486_0f_table(true);
    codegen_timing_486_group_tables(t);
    // x87 tables are indexed by the low three bits of the escape byte, so x87[0] is D8 and x87[7]
    // is DF. The eight values follow the ModRM reg field: D8 /6, a divide, costs 72 in register
    // form and 78 with a memory operand.
    t.x87[0].reg = {4, 6, 3, 3, 4, 4, 72, 72};
    for (int e : {0, 2, 6})
        t.x87[e].mem = {10, 12, 9, 9, 10, 10, 78, 78};
    t.x87[4].mem = {6, 8, 5, 5, 6, 6, 74, 74};
    t.x87[1].mem = {2, 0, 7, 7, 34, 4, 67, 3};
    auto set = [](std::array<uint64_t, 64> &a, int lo, int hi, uint64_t v) {
        for (int i = lo; i <= hi; i++)
            a[i] = v;
    };
    // Register forms of D9 need the low six bits of ModRM as index, since one reg field holds
    // unrelated instructions: FSQRT, ModRM FA, is entry 0x3A and costs 72. Both ends of a range
    // given to set are included.
    auto &d9 = t.d9_reg;
    set(d9, 0x00, 0x07, 1);
    set(d9, 0x08, 0x0F, 4);
    set(d9, 0x10, 0x10, 7);
    set(d9, 0x18, 0x1F, 1);
    set(d9, 0x20, 0x21, 2);
    set(d9, 0x24, 0x24, 5);
    set(d9, 0x25, 0x25, 7);
    set(d9, 0x28, 0x28, 5);
    set(d9, 0x29, 0x2D, 7);
    set(d9, 0x2E, 0x2E, 5);
    set(d9, 0x30, 0x30, 300);
    set(d9, 0x31, 0x31, 58);
    set(d9, 0x32, 0x32, 676);
    set(d9, 0x33, 0x33, 355);
    set(d9, 0x36, 0x37, 3);
    set(d9, 0x38, 0x38, 70);
    set(d9, 0x3A, 0x3A, 72);
    set(d9, 0x3B, 0x3B, 292);
    set(d9, 0x3C, 0x3C, 21);
    set(d9, 0x3D, 0x3D, 30);
    set(d9, 0x3E, 0x3F, 474);
    t.x87[2].reg = {0, 0, 0, 0, 0, 5, 0, 0};
    t.x87[3].mem = {6, 0, 7, 7, 0, 8, 0, 8};
    set(t.db_reg, 0x21, 0x21, 7);
    set(t.db_reg, 0x22, 0x22, 18);
    set(t.db_reg, 0x23, 0x23, 27);
    set(t.db_reg, 0x24, 0x25, 7);
    t.x87[4].reg = {4, 6, 0, 0, 4, 4, 72, 72};
    t.x87[5].mem = {2, 0, 8, 8, 131, 0, 154, 5};
    t.x87[5].reg = t.x87[7].reg = {3, 0, 1, 1, 3, 3, 0, 0};
    t.x87[6].reg = {4, 6, 0, 3, 4, 4, 72, 72};
    t.x87[7].mem = {6, 0, 7, 7, 0, 8, 172, 8};
    return t;
}

// Built once during static initialisation and constant afterwards; state is the only part that
// changes while blocks are translated.
const codegen_timing_486_tables_t tables = make_tables();
codegen_timing_486_state_t state;

} // namespace

void codegen_timing_winchip_start()
{
    state.timing_count = 0;
    state.last_prefix = 0;
}

void codegen_timing_winchip_prefix(uint8_t prefix, uint32_t)
{
    codegen_timing_486_family_prefix(state, tables, prefix);
}

void codegen_timing_winchip_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    codegen_timing_486_family_opcode(state, tables, opcode, fetchdat, op_32);
}

// Forgets the registers written by the last instruction of the previous block, so they cannot
// affect the first one here.
void codegen_timing_winchip_block_start()
{
    state.regmask_modified = 0;
}

// Nothing to do: this file's opcode hook passes each instruction straight on and keeps none back
// for pairing.
void codegen_timing_winchip_block_end() {}

int codegen_timing_winchip_jump_cycles()
{
    return 0;
}

// Initialised by position, so a hook moved or added in codegen_timing_t must be moved or added
// here too.
const codegen_timing_t codegen_timing_winchip = {
    codegen_timing_winchip_start,       codegen_timing_winchip_prefix,    codegen_timing_winchip_opcode,
    codegen_timing_winchip_block_start, codegen_timing_winchip_block_end, codegen_timing_winchip_jump_cycles,
};
