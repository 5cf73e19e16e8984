// Prefix and escape handlers: segment overrides, operand- and address-size prefixes, LOCK,
// the repeat prefixes, the 0Fh escape and the x87 escapes.
//
// A chain of prefixes is consumed by one loop inside the first prefix's handler, never by
// one handler calling the next, so any number of prefix bytes runs in constant host stack.
#pragma once

#include "cpu/x86_tables.h"

enum x86_prefix_kind_t : int {
    PFX_NONE = 0,
    PFX_ES,
    PFX_CS,
    PFX_SS,
    PFX_DS,
    PFX_FS,
    PFX_GS,
    PFX_66,
    PFX_67,
    PFX_LOCK,
    PFX_REPE,
    PFX_REPNE,
    PFX_COUNT,
};

// Prefix kind a byte may stand for; whether it is one depends on the map (x86_prefix_run).
constexpr int x86_prefix_kind_of(uint8_t b)
{
    switch (b) {
    case 0x26: return PFX_ES;
    case 0x2E: return PFX_CS;
    case 0x36: return PFX_SS;
    case 0x3E: return PFX_DS;
    case 0x64: return PFX_FS;
    case 0x65: return PFX_GS;
    case 0x66: return PFX_66;
    case 0x67: return PFX_67;
    case 0xF0: case 0xF1: return PFX_LOCK; // F1h is a LOCK only in the 286 map
    case 0xF2: return PFX_REPNE;
    case 0xF3: return PFX_REPE;
    default: return PFX_NONE;
    }
}

// Applies one prefix: its effect on cpu_state, its cycles and its prefetch count.
template <int B>
inline void x86_prefix_apply(int kind, const x86_op_t *&rep)
{
    int cost = 4;
    switch (kind) {
    case PFX_ES: cpu_state.ea_seg = &cpu_state.seg_es; cpu_state.ssegs = 1; break;
    case PFX_CS: cpu_state.ea_seg = &cpu_state.seg_cs; cpu_state.ssegs = 1; break;
    case PFX_SS: cpu_state.ea_seg = &cpu_state.seg_ss; cpu_state.ssegs = 1; break;
    case PFX_DS: cpu_state.ea_seg = &cpu_state.seg_ds; cpu_state.ssegs = 1; break;
    case PFX_FS: cpu_state.ea_seg = &cpu_state.seg_fs; cpu_state.ssegs = 1; break;
    case PFX_GS: cpu_state.ea_seg = &cpu_state.seg_gs; cpu_state.ssegs = 1; break;
    case PFX_66:
        cpu_state.op32 = ((cpu_state.op32 & 0x200) | (use32 & 0x100)) ^ 0x100;
        cost = 2;
        break;
    case PFX_67:
        cpu_state.op32 = ((cpu_state.op32 & 0x100) | (use32 & 0x200)) ^ 0x200;
        cost = 2;
        break;
    case PFX_REPE: rep = x86_opcodes_REPE; cost = 2; break;
    case PFX_REPNE: rep = x86_opcodes_REPNE; cost = 2; break;
    default: break; // LOCK has no effect of its own
    }
    if constexpr (B == BUILD_INTERP) {
        cpu_state.cycles -= cost;
        if (cpu_prefetch_cycles)
            prefetch_prefixes++;
    }
}

// Whether LOCK may precede an instruction: the read-modify-write forms with a memory
// destination (ADD, ADC, AND, OR, SBB, SUB, XOR, NOT, NEG, INC, DEC, XCHG, BTS, BTR, BTC,
// CMPXCHG, CMPXCHG8B, XADD). op is the opcode, or the second byte of a 0Fh opcode (map0f).
constexpr bool x86_lock_allowed(bool map0f, uint8_t op, uint8_t modrm)
{
    if ((modrm >> 6) == 3)
        return false;
    const int reg = (modrm >> 3) & 7;
    if (map0f) {
        switch (op) {
        case 0xAB: case 0xB3: case 0xBB: case 0xB0: case 0xB1: case 0xC0: case 0xC1: return true;
        case 0xBA: return reg >= 5;
        case 0xC7: return reg == 1;
        default: return false;
        }
    }
    if (op < 0x40)
        return (op & 7) <= 1 && (op & 0x38) != 0x38; // r/m,reg ALU forms but CMP
    switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83: return reg != 7;
    case 0x86: case 0x87: return true;
    case 0xF6: case 0xF7: return reg == 2 || reg == 3;
    case 0xFE: case 0xFF: return reg <= 1;
    default: return false;
    }
}
// The same for the instruction bytes at the opcode, least significant byte first.
constexpr bool x86_lock_allowed(uint32_t word)
{
    return (word & 0xFF) == 0x0F ? x86_lock_allowed(true, (uint8_t)(word >> 8), (uint8_t)(word >> 16))
                                 : x86_lock_allowed(false, (uint8_t)word, (uint8_t)(word >> 8));
}

template <int B, int KIND>
int op_prefix(uint32_t fetchdat);

// The interpreter-build prefix handler of each kind: a byte of the current map is a
// prefix exactly when its slot holds one of these.
inline constexpr x86_op_t x86_prefix_handlers[PFX_COUNT] = {
    nullptr,
    &op_prefix<BUILD_INTERP, PFX_ES>,
    &op_prefix<BUILD_INTERP, PFX_CS>,
    &op_prefix<BUILD_INTERP, PFX_SS>,
    &op_prefix<BUILD_INTERP, PFX_DS>,
    &op_prefix<BUILD_INTERP, PFX_FS>,
    &op_prefix<BUILD_INTERP, PFX_GS>,
    &op_prefix<BUILD_INTERP, PFX_66>,
    &op_prefix<BUILD_INTERP, PFX_67>,
    &op_prefix<BUILD_INTERP, PFX_LOCK>,
    &op_prefix<BUILD_INTERP, PFX_REPE>,
    &op_prefix<BUILD_INTERP, PFX_REPNE>,
};

// After a prefix: fetches the following bytes, applies every further prefix in a loop and
// dispatches the first other byte through the one-byte map (or the repeat map of the last
// F2h/F3h when its entry is not empty). The last segment override wins; oldpc stays at the
// first prefix. On a 386 or later a LOCK anywhere in the chain before an instruction that
// cannot take it raises invalid opcode (the 286 only refuses LOCK NOP).
template <int B>
int x86_prefix_run(const x86_op_t *rep, bool lock)
{
    bool locked = lock;
    for (;;) {
        const uint32_t word = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        if (cpu_state.abrt)
            return 1;
        const uint8_t op = (uint8_t)word;
        if (lock && op == 0x90) {
            cpu_state.pc = cpu_state.oldpc;
            x86illegal();
            return 1;
        }
        cpu_state.pc++;
        const uint32_t idx = (op | cpu_state.op32) & 0x3FF;
        const x86_op_t h = x86_opcodes[idx];
        const int kind = x86_prefix_kind_of(op);
        if (kind != PFX_NONE && h == x86_prefix_handlers[kind]) {
            lock = kind == PFX_LOCK;
            locked |= lock;
            x86_prefix_apply<B>(kind, rep);
            continue;
        }
        if (locked && is386 && !x86_lock_allowed(word)) [[unlikely]] {
            cpu_state.pc = cpu_state.oldpc;
            x86illegal();
            return 1;
        }
        if (rep)
            if (const x86_op_t r = rep[idx])
                return r(word >> 8);
        return h(word >> 8);
    }
}

template <int B, int KIND>
int op_prefix(uint32_t)
{
    const x86_op_t *rep = nullptr;
    x86_prefix_apply<B>(KIND, rep);
    return x86_prefix_run<B>(rep, KIND == PFX_LOCK);
}

// The names of the prefix handlers (the size variants of one prefix are one
// handler: the size bits they pass on are op32 itself).
template <int B> inline constexpr x86_op_t opES_w_a16 = &op_prefix<B, PFX_ES>;
template <int B> inline constexpr x86_op_t opCS_w_a16 = &op_prefix<B, PFX_CS>;
template <int B> inline constexpr x86_op_t opSS_w_a16 = &op_prefix<B, PFX_SS>;
template <int B> inline constexpr x86_op_t opDS_w_a16 = &op_prefix<B, PFX_DS>;
template <int B> inline constexpr x86_op_t opFS_w_a16 = &op_prefix<B, PFX_FS>;
template <int B> inline constexpr x86_op_t opGS_w_a16 = &op_prefix<B, PFX_GS>;
template <int B> inline constexpr x86_op_t op_66 = &op_prefix<B, PFX_66>;
template <int B> inline constexpr x86_op_t op_67 = &op_prefix<B, PFX_67>;
template <int B> inline constexpr x86_op_t opLOCK = &op_prefix<B, PFX_LOCK>;
template <int B> inline constexpr x86_op_t opREPE = &op_prefix<B, PFX_REPE>;
template <int B> inline constexpr x86_op_t opREPNE = &op_prefix<B, PFX_REPNE>;

// 0Fh: the second opcode byte is fetchdat bits 0-7; the 0F-map handler gets two bytes.
template <int B>
int op0F(uint32_t fetchdat)
{
    cpu_state.pc++;
    if constexpr (B == BUILD_INTERP)
        if (cpu_prefetch_cycles)
            prefetch_prefixes++;
    return x86_opcodes_0f[((fetchdat & 0xFF) | cpu_state.op32) & 0x3FF](fetchdat >> 8);
}
template <int B> inline constexpr x86_op_t op0F_w_a16 = &op0F<B>;

// x87 escapes D8h-DFh (ESC = 0..7) with 16- or 32-bit addressing: D8h and DCh by mod/reg,
// the others by the whole ModRM byte. The x87 handler advances pc past the ModRM byte.
template <int B, int ESC, int AS>
int opESCAPE(uint32_t fetchdat)
{
    const x86_op_t *const *tab16[8] = {&x86_opcodes_d8_a16, &x86_opcodes_d9_a16, &x86_opcodes_da_a16,
                                       &x86_opcodes_db_a16, &x86_opcodes_dc_a16, &x86_opcodes_dd_a16,
                                       &x86_opcodes_de_a16, &x86_opcodes_df_a16};
    const x86_op_t *const *tab32[8] = {&x86_opcodes_d8_a32, &x86_opcodes_d9_a32, &x86_opcodes_da_a32,
                                       &x86_opcodes_db_a32, &x86_opcodes_dc_a32, &x86_opcodes_dd_a32,
                                       &x86_opcodes_de_a32, &x86_opcodes_df_a32};
    const x86_op_t *t = AS == 32 ? *tab32[ESC] : *tab16[ESC];
    if constexpr (ESC == 0 || ESC == 4)
        return t[(fetchdat >> 3) & 0x1F](fetchdat);
    else
        return t[fetchdat & 0xFF](fetchdat);
}

constexpr void x86_fill_prefix(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    const bool is386 = map == MAP_386;
    x86_set_all(t, 0x26, X86_BOTH(op_prefix, PFX_ES));
    x86_set_all(t, 0x2E, X86_BOTH(op_prefix, PFX_CS));
    x86_set_all(t, 0x36, X86_BOTH(op_prefix, PFX_SS));
    x86_set_all(t, 0x3E, X86_BOTH(op_prefix, PFX_DS));
    x86_set_all(t, 0xF0, X86_BOTH(op_prefix, PFX_LOCK));
    x86_set_all(t, 0xF2, X86_BOTH(op_prefix, PFX_REPNE));
    x86_set_all(t, 0xF3, X86_BOTH(op_prefix, PFX_REPE));
    x86_set_all(t, 0x0F, X86_BOTH(op0F));
    if (is386) {
        x86_set_all(t, 0x64, X86_BOTH(op_prefix, PFX_FS));
        x86_set_all(t, 0x65, X86_BOTH(op_prefix, PFX_GS));
        x86_set_all(t, 0x66, X86_BOTH(op_prefix, PFX_66));
        x86_set_all(t, 0x67, X86_BOTH(op_prefix, PFX_67));
    } else {
        x86_set_all(t, 0xF1, X86_BOTH(op_prefix, PFX_LOCK));
    }
    x86_static_for<8>([&]<int E>() {
        if (is386)
            x86_set4(t, 0xD8 + E, X86_BOTH(opESCAPE, E, 16), X86_BOTH(opESCAPE, E, 16), X86_BOTH(opESCAPE, E, 32),
                     X86_BOTH(opESCAPE, E, 32));
        else
            x86_set_all(t, 0xD8 + E, X86_BOTH(opESCAPE, E, 16));
    });
}
