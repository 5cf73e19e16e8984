// The handler tables of both builds, generated from one description per map.
#include "cpu/x86_tables.h"

#include "cpu/x86_ops_arith.h"
#include "cpu/x86_ops_call.h"
#include "cpu/x86_ops_flag.h"
#include "cpu/x86_ops_int.h"
#include "cpu/x86_ops_io.h"
#include "cpu/x86_ops_jump.h"
#include "cpu/x86_ops_loadall.h"
#include "cpu/x86_ops_misc.h"
#include "cpu/x86_ops_mov_ctrl.h"
#include "cpu/x86_ops_pmode.h"
#include "cpu/x86_ops_smm.h"
#include "cpu/x86_ops_rep.h"
#include "cpu/x86_ops_atomic.h"
#include "cpu/x86_ops_bcd.h"
#include "cpu/x86_ops_inc_dec.h"
#include "cpu/x86_ops_mov.h"
#include "cpu/x86_ops_movx.h"
#include "cpu/x86_ops_mul.h"
#include "cpu/x86_ops_prefix.h"
#include "cpu/x86_ops_seg_mov.h"
#include "cpu/x86_ops_set_cmov.h"
#include "cpu/x86_ops_3dnow.h"
#include "cpu/x86_ops_mmx.h"
#include "cpu/x86_ops_mmx_arith.h"
#include "cpu/x86_ops_mmx_shift.h"
#include "cpu/x87.h"
#include "cpu/x86_ops_stack.h"
#include "cpu/x86_ops_string.h"
#include "cpu/x86_ops_xchg.h"
#include "cpu/x86_ops_shift.h"
#include "cpu/x86_ops_shiftd.h"
#include "cpu/x86_ops_bit.h"
#include "cpu/x86_ops_bitscan.h"
#include "cpu/x86_ops_aam.h"
#include "cpu/x86_ops_grp1.h"
#include "cpu/x86_ops_grp3.h"
#include "cpu/x86_ops_imul3.h"
#include "cpu/x86_ops_incdec_b.h"
#include "cpu/x86_ops_test.h"

// Every slot without an instruction. Returns 1: the interrupt has been delivered and a
// recompiled block must not go on with the next instruction.
int ILLEGAL(uint32_t)
{
    // The handler may be reached after prefixes have been consumed, so pc returns to oldpc rather
    // than stepping back by one byte.
    cpu_state.pc = cpu_state.oldpc;
    x86illegal();
    return 1;
}

namespace {

// Builds one map in two steps: every slot gets a default, then each handler family overwrites the
// slots it implements. It is evaluated at compile time, so every fill function it calls must be
// constexpr.
constexpr x86_desc_table_t x86_describe(x86_map_t map)
{
    x86_desc_table_t t{};
    // In the REP maps an empty slot must be null, since null sends the instruction to the one-byte
    // map; ILLEGAL there would turn a meaningless REP prefix into a fault. The other maps have no
    // such fallback and need a handler that can be called.
    const x86_op_desc_t empty = x86_map_is_rep(map) ? x86_op_desc_t{nullptr, nullptr, 0}
                                                    : x86_op_desc_t{&ILLEGAL, &ILLEGAL, 0};
    for (auto &e : t.e)
        e = empty;
    // Each family is called for every map and decides from the map argument what to add. If two
    // families set the same slot, the later call wins, so the order matters wherever they overlap.
    x86_fill_prefix(t, map);
    x86_fill_arith(t, map);
    x86_fill_inc_dec(t, map);
    x86_fill_bcd(t, map);
    x86_fill_mul(t, map);
    x86_fill_set_cmov(t, map);
    x86_fill_x87(t, map);
    x86_fill_mmx(t, map);
    x86_fill_mmx_arith(t, map);
    x86_fill_mmx_shift(t, map);
    x86_fill_3dnow(t, map);
    x86_fill_jump(t, map);
    x86_fill_call(t, map);
    x86_fill_int(t, map);
    x86_fill_flag(t, map);
    x86_fill_io(t, map);
    x86_fill_rep(t, map);
    x86_fill_misc(t, map);
    x86_fill_smm(t, map);
    x86_fill_pmode(t, map);
    x86_fill_mov_ctrl(t, map);
    x86_fill_loadall(t, map);
    x86_fill_mov(t, map);
    x86_fill_xchg(t, map);
    x86_fill_stack(t, map);
    x86_fill_movx(t, map);
    x86_fill_seg_mov(t, map);
    x86_fill_atomic(t, map);
    x86_fill_string(t, map);
    x86_fill_shift(t, map);
    x86_fill_shiftd(t, map);
    x86_fill_bit(t, map);
    x86_fill_bitscan(t, map);
    x86_fill_grp1(t, map);
    x86_fill_test(t, map);
    x86_fill_aam(t, map);
    x86_fill_grp3(t, map);
    x86_fill_imul3(t, map);
    x86_fill_incdec_b(t, map);
    return t;
}

// The array sits in a struct because a function cannot return a bare array.
struct x86_op_table_t {
    x86_op_t t[1024];
};

// Copies one handler pointer per slot out of the description, so that dispatch reads a dense array
// without the flags and the twin handler. Slot i comes from entry i for either value of dyn, and
// null entries stay null.
constexpr x86_op_table_t x86_build_of(const x86_desc_table_t &d, bool dyn)
{
    x86_op_table_t t{};
    for (int i = 0; i < 1024; i++)
        t.t[i] = dyn ? d.e[i].dyn : d.e[i].interp;
    return t;
}

// The entries must stand in the order of x86_map_t, because desc is indexed by map number. Two
// swapped lines would still compile and give a CPU the wrong instructions; a missing last line
// would leave an all-null map.
constexpr x86_desc_table_t desc[MAP_COUNT] = {
    x86_describe(MAP_286),           x86_describe(MAP_386),           x86_describe(MAP_286_0F),
    x86_describe(MAP_386_0F),        x86_describe(MAP_WINCHIP_0F),    x86_describe(MAP_WINCHIP2_0F),
    x86_describe(MAP_PENTIUM_0F),    x86_describe(MAP_PENTIUMMMX_0F), x86_describe(MAP_C6X86_0F),
    x86_describe(MAP_C6X86MX_0F),    x86_describe(MAP_PENTIUMPRO_0F), x86_describe(MAP_PENTIUM2_0F),
    x86_describe(MAP_REPE),          x86_describe(MAP_REPNE),
};

// X86_TABLES(386, MAP_386) defines interp_386 and dyn_386, both taken from desc[MAP_386].
#define X86_TABLES(NAME, MAP)                                                        \
    constexpr x86_op_table_t interp_##NAME = x86_build_of(desc[MAP], false);          \
    constexpr x86_op_table_t dyn_##NAME = x86_build_of(desc[MAP], true);
X86_TABLES(286, MAP_286)
X86_TABLES(386, MAP_386)
X86_TABLES(286_0f, MAP_286_0F)
X86_TABLES(386_0f, MAP_386_0F)
X86_TABLES(winchip_0f, MAP_WINCHIP_0F)
X86_TABLES(winchip2_0f, MAP_WINCHIP2_0F)
X86_TABLES(pentium_0f, MAP_PENTIUM_0F)
X86_TABLES(pentiummmx_0f, MAP_PENTIUMMMX_0F)
X86_TABLES(c6x86_0f, MAP_C6X86_0F)
X86_TABLES(c6x86mx_0f, MAP_C6X86MX_0F)
X86_TABLES(pentiumpro_0f, MAP_PENTIUMPRO_0F)
X86_TABLES(pentium2_0f, MAP_PENTIUM2_0F)
X86_TABLES(REPE, MAP_REPE)
X86_TABLES(REPNE, MAP_REPNE)
#undef X86_TABLES

struct x86_op_table256_t {
    x86_op_t t[256];
};
constexpr x86_op_table256_t x86_illegal256()
{
    x86_op_table256_t t{};
    for (auto &e : t.t)
        e = &ILLEGAL;
    return t;
}
// Built apart from desc because the 3DNow! operation is chosen by a suffix byte alone: 256 slots
// with no size bits in the index. The argument selects the recompiler-called handlers.
constexpr x86_3dnow_table_t table_3dnow = x86_describe_3dnow(false);
constexpr x86_3dnow_table_t table_3dnow_dyn = x86_describe_3dnow(true);

} // namespace

// The tables themselves are local to this source, and these references give them their public
// names without copying: ops_386 refers to interp_386.t and dynarec_ops_386 to dyn_386.t. The
// array length is part of the type, so it must match the extern declarations.
#define X86_TABLE_REFS(NAME)                                             \
    const x86_op_t (&ops_##NAME)[1024] = interp_##NAME.t;                 \
    const x86_op_t (&dynarec_ops_##NAME)[1024] = dyn_##NAME.t;
X86_TABLE_REFS(286)
X86_TABLE_REFS(386)
X86_TABLE_REFS(286_0f)
X86_TABLE_REFS(386_0f)
X86_TABLE_REFS(winchip_0f)
X86_TABLE_REFS(winchip2_0f)
X86_TABLE_REFS(pentium_0f)
X86_TABLE_REFS(pentiummmx_0f)
X86_TABLE_REFS(c6x86_0f)
X86_TABLE_REFS(c6x86mx_0f)
X86_TABLE_REFS(pentiumpro_0f)
X86_TABLE_REFS(pentium2_0f)
X86_TABLE_REFS(REPE)
X86_TABLE_REFS(REPNE)
#undef X86_TABLE_REFS
const x86_op_t (&ops_3DNOW)[256] = table_3dnow.t;
// The same kind of reference, written by hand because the length is 256.
const x86_op_t (&dynarec_ops_3DNOW)[256] = table_3dnow_dyn.t;

const x86_desc_table_t &x86_ops_description(x86_map_t map)
{
    // The cast turns a negative value into a large one, so a single comparison catches both ends.
    // Any value out of range, MAP_COUNT included, gets the 286 one-byte map. The reference stays
    // valid for the whole run.
    return desc[(unsigned)map < MAP_COUNT ? map : MAP_286];
}
