// The handler tables of the 286-and-later cores, generated at compile time from one
// description: each slot names its interpreter-build handler and its recompiler-called
// twin, so the two builds always sit at the same indexes.
//
// A handler family contributes to the description through a constexpr fill function in
// its own header (x86_fill_arith, x86_fill_prefix, ...), called for every map by
// x86_describe in x86_tables.cpp. A later family adds its header and one call there.
#pragma once

#include <cstdint>
#include <utility>

#include "cpu/386_common.h"
#include "cpu/x86_ops.h"

// The maps a fill function is asked to contribute to.
enum x86_map_t : int {
    MAP_286,            // ops_286: one-byte opcodes of the 286
    MAP_386,            // ops_386: one-byte opcodes of every later CPU
    MAP_286_0F,
    MAP_386_0F,
    MAP_WINCHIP_0F,
    MAP_WINCHIP2_0F,
    MAP_PENTIUM_0F,
    MAP_PENTIUMMMX_0F,
    MAP_C6X86_0F,
    MAP_C6X86MX_0F,
    MAP_PENTIUMPRO_0F,
    MAP_PENTIUM2_0F,
    MAP_REPE, // entries after F3h; null entries fall back to the one-byte map
    MAP_REPNE,
    MAP_COUNT,
};

constexpr bool x86_map_is_0f(x86_map_t m) { return m >= MAP_286_0F && m <= MAP_PENTIUM2_0F; }
constexpr bool x86_map_is_rep(x86_map_t m) { return m == MAP_REPE || m == MAP_REPNE; }
// The 0F maps with CMOVcc (6x86MX, Pentium Pro, Pentium II).
constexpr bool x86_map_has_cmov(x86_map_t m)
{
    return m == MAP_C6X86MX_0F || m == MAP_PENTIUMPRO_0F || m == MAP_PENTIUM2_0F;
}

// One slot of a map.
enum : uint8_t {
    X86_DESC_MODRM = 1, // the handler decodes a ModRM byte (and effective address)
};
struct x86_op_desc_t {
    x86_op_t interp;
    x86_op_t dyn;
    uint8_t flags;
};
struct x86_desc_table_t {
    x86_op_desc_t e[1024];
};

// Both builds of a handler template: X86_BOTH(alu_rmw, ALU_ADD, 16, 16) names
// alu_rmw<BUILD_INTERP, ALU_ADD, 16, 16> and alu_rmw<BUILD_DYN, ALU_ADD, 16, 16>.
#define X86_BOTH(h, ...) \
    (x86_op_desc_t{&h<BUILD_INTERP __VA_OPT__(, ) __VA_ARGS__>, &h<BUILD_DYN __VA_OPT__(, ) __VA_ARGS__>, 0})
#define X86_BOTH_MODRM(h, ...) \
    (x86_op_desc_t{&h<BUILD_INTERP __VA_OPT__(, ) __VA_ARGS__>, &h<BUILD_DYN __VA_OPT__(, ) __VA_ARGS__>, X86_DESC_MODRM})

// The four slots of an opcode: 16/32-bit operand size x 16/32-bit address size.
constexpr void x86_set4(x86_desc_table_t &t, int op, x86_op_desc_t w_a16, x86_op_desc_t l_a16, x86_op_desc_t w_a32,
                        x86_op_desc_t l_a32)
{
    t.e[op & 0xFF] = w_a16;
    t.e[(op & 0xFF) | 0x100] = l_a16;
    t.e[(op & 0xFF) | 0x200] = w_a32;
    t.e[(op & 0xFF) | 0x300] = l_a32;
}
constexpr void x86_set_all(x86_desc_table_t &t, int op, x86_op_desc_t d) { x86_set4(t, op, d, d, d, d); }

// Calls f.template operator()<I>() for I = 0 .. N-1 (compile-time loop).
template <int N, class F>
constexpr void x86_static_for(F &&f)
{
    [&]<int... I>(std::integer_sequence<int, I...>) { (f.template operator()<I>(), ...); }(
        std::make_integer_sequence<int, N>{});
}

// The description of a map (tests iterate it to compare the two builds).
const x86_desc_table_t &x86_ops_description(x86_map_t map);
