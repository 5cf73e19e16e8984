// PUSH and POP of general and segment registers, immediates and r/m operands (50h-5Fh,
// 06h/07h/0Eh/16h/17h/1Eh/1Fh, 0Fh A0h/A1h/A8h/A9h, 68h, 6Ah, 8Fh), PUSHA/POPA (60h, 61h),
// ENTER (C8h) and LEAVE (C9h), in both builds; and the interrupt shadow of an SS load.
//
// Stack slots are addressed from SS base + SP (16-bit stack, each slot's offset wrapping
// at 64 KB) or + ESP (32-bit stack); the stack pointer moves only after the access left no
// fault pending.
#pragma once

#include "cpu/x86_ops_mov.h"
#include "cpu/x86seg.h"

// Linear address of the stack slot at displacement d from the stack pointer.
inline uint32_t x86_stack_addr(int32_t d)
{
    const uint32_t off = stack32 ? ESP + (uint32_t)d : (uint32_t)(uint16_t)(SP + d);
    return cpu_state.seg_ss.base + off;
}
// Limit check of size bytes at the stack slot at displacement d (#SS(0) on failure).
inline bool x86_stack_limit(int32_t d, uint32_t size)
{
    const uint32_t off = stack32 ? ESP + (uint32_t)d : (uint32_t)(uint16_t)(SP + d);
    return x86_seg_limit(&cpu_state.seg_ss, off, size);
}
inline void x86_sp_add(int32_t n)
{
    if (stack32)
        ESP += (uint32_t)n;
    else
        SP = (uint16_t)(SP + n);
}

// Stack write of SZ bits below the stack pointer; false when it faulted (SP unchanged).
template <int SZ>
inline bool x86_push(uint32_t v)
{
    if (!x86_stack_limit(-(SZ / 8), SZ / 8)) [[unlikely]]
        return false;
    x86_writemem<SZ>(x86_stack_addr(-(SZ / 8)), (x86_uint_t<SZ>)v);
    if (cpu_state.abrt)
        return false;
    x86_sp_add(-(SZ / 8));
    return true;
}

// Stack read of SZ bits at displacement d; the caller tests abrt.
template <int SZ>
inline x86_uint_t<SZ> x86_stack_read(int32_t d = 0)
{
    if (!x86_stack_limit(d, SZ / 8)) [[unlikely]]
        return 0;
    return x86_readmem<SZ>(x86_stack_addr(d));
}

// ---------------------------------------------------------------------------
// Interrupt shadow of MOV SS, POP SS and LSS: the following instruction runs inside the
// loading handler, so the loop's checks between instructions come only after it. An SS
// load inside the shadow does not open another one, so a chain of SS loads never nests
// host calls.
inline int x86_ss_shadow = 0;

inline int x86_ss_shadow_run()
{
    if (x86_ss_shadow)
        return 1;
    cpu_state.oldpc = cpu_state.pc;
    cpu_state.op32 = (uint32_t)use32;
    cpu_state.ssegs = 0;
    cpu_state.ea_seg = &cpu_state.seg_ds;
    const uint32_t word = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
    cpu_state.pc++;
    if (cpu_state.abrt)
        return 1;
    x86_ss_shadow = 1;
    x86_opcodes[((word & 0xFF) | cpu_state.op32) & 0x3FF](word >> 8);
    x86_ss_shadow = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// General registers

template <int B, int SZ, int R>
int push_r(uint32_t)
{
    x86_push<SZ>(getr<SZ>(R));
    x86_charge<B>(is486 ? 1 : 2);
    x86_prefetch<B>(2, 1, -1, 0, 0, SZ == 16, SZ == 32, 0);
    return cpu_state.abrt;
}

// A faulted read leaves the register and the stack pointer as they were, so the
// instruction restarts cleanly.
template <int B, int SZ, int R>
int pop_r(uint32_t)
{
    const x86_uint_t<SZ> v = x86_stack_read<SZ>();
    if (!cpu_state.abrt) {
        x86_sp_add(SZ / 8);
        setr<SZ>(R, v);
    }
    x86_charge<B>(is486 ? 1 : 4);
    x86_prefetch<B>(4, 1, -1, SZ == 16, SZ == 32, 0, 0, 0);
    return cpu_state.abrt;
}

// ---------------------------------------------------------------------------
// Segment registers (SEG: 0 ES, 1 CS, 2 SS, 3 DS, 4 FS, 5 GS)

inline x86seg_t *x86_sreg(int n)
{
    switch (n) {
    case 0: return &cpu_state.seg_es;
    case 1: return &cpu_state.seg_cs;
    case 2: return &cpu_state.seg_ss;
    case 3: return &cpu_state.seg_ds;
    case 4: return &cpu_state.seg_fs;
    case 5: return &cpu_state.seg_gs;
    default: return nullptr;
    }
}

template <int B, int SZ, int SEG>
int push_seg(uint32_t)
{
    x86_push<SZ>(x86_sreg(SEG)->seg);
    x86_charge<B>(2);
    x86_prefetch<B>(2, 1, -1, 0, 0, SZ == 16, SZ == 32, 0);
    return cpu_state.abrt;
}

// POP ES, DS, FS, GS; POP SS (SEG 2) also runs the following instruction.
template <int B, int SZ, int SEG>
int pop_seg(uint32_t)
{
    const uint32_t old_esp = ESP;
    const uint32_t v = x86_stack_read<SZ>();
    if (cpu_state.abrt)
        return 1;
    x86_sp_add(SZ / 8);
    loadseg((uint16_t)v, x86_sreg(SEG));
    if (cpu_state.abrt) {
        ESP = old_esp;
        if constexpr (SEG == 2)
            return 1;
    }
    const int c = is486 ? 3 : 7;
    x86_charge<B>(c);
    x86_prefetch<B>(c, 1, -1, 0, 0, 1, 0, 0);
    if constexpr (SEG == 2)
        return x86_ss_shadow_run();
    return cpu_state.abrt;
}

// ---------------------------------------------------------------------------
// Immediates

template <int B, int SZ>
int push_imm(uint32_t fetchdat)
{
    uint32_t v;
    if constexpr (SZ == 16) {
        v = fetchdat & 0xFFFF;
        cpu_state.pc += 2;
    } else {
        v = getlong();
        if (cpu_state.abrt)
            return 1;
    }
    x86_push<SZ>(v);
    x86_charge<B>(2);
    x86_prefetch<B>(2, 3, -1, 0, 0, SZ == 16, SZ == 32, 0);
    return cpu_state.abrt;
}

template <int B, int SZ>
int push_imm8(uint32_t fetchdat)
{
    const uint32_t v = (uint32_t)(int32_t)(int8_t)fetchdat;
    cpu_state.pc++;
    x86_push<SZ>(v);
    x86_charge<B>(2);
    x86_prefetch<B>(2, 2, -1, 0, 0, SZ == 16, SZ == 32, 0);
    return cpu_state.abrt;
}

// ---------------------------------------------------------------------------
// 8Fh: POP r/m (every reg value). The address is formed after the increment; any fault
// takes the increment back.
template <int B, int SZ, int AS>
int pop_rm(uint32_t fetchdat)
{
    constexpr int n = SZ / 8;
    const x86_uint_t<SZ> v = x86_stack_read<SZ>();
    if (cpu_state.abrt)
        return 1;
    const uint32_t old_esp = ESP;
    x86_sp_add(n);
    // Generated code formed an ESP-based address before the increment.
    if constexpr (B == BUILD_DYN && AS == 32)
        if (cpu_state.mod != 3 && cpu_state.rm == 4 && ((fetchdat >> 8) & 7) == 4)
            cpu_state.eaaddr += ESP - old_esp;
    if (!x86_modrm<B, AS>(fetchdat)) {
        x86_sp_add(-n);
        return 1;
    }
    const int m = cpu_state.mod != 3;
    if (!m) {
        setr<SZ>(cpu_state.rm, v);
    } else {
        if (!x86_seg_check_write()) {
            x86_sp_add(-n);
            return 1;
        }
        x86_write_ea<SZ>(v);
        if (cpu_state.abrt)
            x86_sp_add(-n);
    }
    x86_charge<B>(is486 ? (m ? 6 : 1) : (m ? 5 : 4));
    x86_prefetch<B>(m ? 5 : 4, 2, (int)fetchdat, SZ == 16, SZ == 32, SZ == 16 ? m : 0, SZ == 32 ? m : 0,
                    AS == 32);
    return cpu_state.abrt;
}

// ---------------------------------------------------------------------------
// PUSHA, POPA, ENTER, LEAVE

// Eight slots below the unchanged stack pointer, the fifth holding its old value; a fault
// leaves the stack pointer alone (the other slots are still written where they can be); a
// slot outside the stack segment's limits faults before any is written.
template <int B, int SZ>
int op_pusha(uint32_t)
{
    constexpr int n = SZ / 8;
    const uint32_t old_sp = getr<SZ>(4);
    for (int i = 0; i < 8; i++)
        if (!x86_stack_limit(-n * (i + 1), n))
            return 1;
    for (int i = 0; i < 8; i++)
        x86_writemem<SZ>(x86_stack_addr(-n * (i + 1)), i == 4 ? (x86_uint_t<SZ>)old_sp : getr<SZ>(i));
    if (!cpu_state.abrt)
        x86_sp_add(-8 * n);
    x86_charge<B>(is486 ? 11 : 18);
    x86_prefetch<B>(18, 1, -1, 0, 0, SZ == 16 ? 8 : 0, SZ == 32 ? 8 : 0, 0);
    return cpu_state.abrt;
}

// Seven slots (the stored stack pointer is skipped); the registers change only after all
// reads succeeded, so a faulted POPA restarts cleanly.
template <int B, int SZ>
int op_popa(uint32_t)
{
    constexpr int n = SZ / 8;
    x86_uint_t<SZ> v[8] = {};
    for (int i = 0; i < 8; i++) {
        if (i == 3)
            continue;
        v[7 - i] = x86_stack_read<SZ>(n * i);
        if (cpu_state.abrt)
            return 1;
    }
    for (int r = 0; r < 8; r++)
        if (r != 4)
            setr<SZ>(r, v[r]);
    x86_sp_add(8 * n);
    x86_charge<B>(is486 ? 9 : 24);
    x86_prefetch<B>(24, 1, -1, SZ == 16 ? 7 : 0, SZ == 32 ? 7 : 0, 0, 0, 0);
    return 0;
}

// Write access test of n bytes at stack offset off, nothing written: the SS limit (#SS(0)) and,
// with paging, the rights of each page touched (a page fault as the write would raise it).
inline bool x86_stack_write_check(uint32_t off, uint32_t n)
{
    const x86seg_t &s = cpu_state.seg_ss;
    if (off < s.limit_low || (uint64_t)s.limit_high < (uint64_t)off + n - 1) {
        x86ss("Limit check", 0);
        return false;
    }
    if (cpu_state.CR0 & CR0_PG) {
        const uint32_t a = s.base + off;
        mmutranslatereal(a, 1);
        if (((a ^ (a + n - 1)) & ~0xFFFu) && !cpu_state.abrt)
            mmutranslatereal(a + n - 1, 1);
    }
    return !cpu_state.abrt;
}

// The nesting level counts modulo 32; the old frame pointers are read below (E)BP at the stack
// width. Before any register changes the final stack pointer must take a write of the operand
// size; a fault leaves ESP and EBP as they were (memory already written stays written).
template <int B, int SZ>
int op_enter(uint32_t fetchdat)
{
    constexpr int n = SZ / 8;
    const uint32_t size = fetchdat & 0xFFFF;
    const int level = (int)((fetchdat >> 16) & 0x1F);
    cpu_state.pc += 3;
    const uint32_t old_esp = ESP;
    if (!x86_push<SZ>(getr<SZ>(5)))
        return 1;
    const uint32_t frame = SZ == 16 ? (uint32_t)SP : ESP;
    int spent = 0;
    if (level > 0) {
        uint32_t bp = stack32 ? EBP : (uint32_t)BP;
        for (int i = 1; i < level; i++) {
            bp = stack32 ? bp - n : (uint16_t)(bp - n);
            const uint32_t v = x86_readmem<SZ>(cpu_state.seg_ss.base + bp);
            if (cpu_state.abrt || !x86_push<SZ>(v)) {
                ESP = old_esp;
                return 1;
            }
            const int c = is486 ? 3 : 4;
            x86_charge<B>(c);
            spent += c;
        }
        if (!x86_push<SZ>(frame)) {
            ESP = old_esp;
            return 1;
        }
        const int c = is486 ? 3 : 5;
        x86_charge<B>(c);
        spent += c;
    }
    const uint32_t sp = stack32 ? ESP - size : (uint16_t)(SP - size);
    if (!x86_stack_write_check(sp, n)) {
        ESP = old_esp;
        return 1;
    }
    setr<SZ>(5, (x86_uint_t<SZ>)frame);
    if (stack32)
        ESP = sp;
    else
        SP = (uint16_t)sp;
    const int c = is486 ? 14 : 10;
    x86_charge<B>(c);
    x86_prefetch<B>(spent + c, 3, -1, level >= 1 ? level - 1 : 0, 0, level + 1, 0, 0);
    return 0;
}

// (E)SP takes (E)BP at the stack width (SS.B), then (E)BP is popped at the operand size.
template <int B, int SZ>
int op_leave(uint32_t)
{
    const uint32_t old_esp = ESP;
    if (stack32)
        ESP = EBP;
    else
        SP = BP;
    const x86_uint_t<SZ> v = x86_stack_read<SZ>();
    if (cpu_state.abrt) {
        ESP = old_esp;
        return 1;
    }
    x86_sp_add(SZ / 8);
    setr<SZ>(5, v);
    x86_charge<B>(4);
    x86_prefetch<B>(4, 1, -1, SZ == 16, SZ == 32, 0, 0, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Names

#define X86_STACK_NAMES(R16, R32, N)                                                    \
    template <int B> inline constexpr x86_op_t opPUSH_##R16 = &push_r<B, 16, N>;        \
    template <int B> inline constexpr x86_op_t opPUSH_##R32 = &push_r<B, 32, N>;        \
    template <int B> inline constexpr x86_op_t opPOP_##R16 = &pop_r<B, 16, N>;          \
    template <int B> inline constexpr x86_op_t opPOP_##R32 = &pop_r<B, 32, N>;
X86_STACK_NAMES(AX, EAX, 0)
X86_STACK_NAMES(CX, ECX, 1)
X86_STACK_NAMES(DX, EDX, 2)
X86_STACK_NAMES(BX, EBX, 3)
X86_STACK_NAMES(SP, ESP, 4)
X86_STACK_NAMES(BP, EBP, 5)
X86_STACK_NAMES(SI, ESI, 6)
X86_STACK_NAMES(DI, EDI, 7)
#undef X86_STACK_NAMES
#define X86_SEG_STACK_NAMES(S, N)                                                      \
    template <int B> inline constexpr x86_op_t opPUSH_##S##_w = &push_seg<B, 16, N>;    \
    template <int B> inline constexpr x86_op_t opPUSH_##S##_l = &push_seg<B, 32, N>;
X86_SEG_STACK_NAMES(ES, 0)
X86_SEG_STACK_NAMES(CS, 1)
X86_SEG_STACK_NAMES(SS, 2)
X86_SEG_STACK_NAMES(DS, 3)
X86_SEG_STACK_NAMES(FS, 4)
X86_SEG_STACK_NAMES(GS, 5)
#undef X86_SEG_STACK_NAMES
#define X86_SEG_POP_NAMES(S, N)                                                        \
    template <int B> inline constexpr x86_op_t opPOP_##S##_w = &pop_seg<B, 16, N>;      \
    template <int B> inline constexpr x86_op_t opPOP_##S##_l = &pop_seg<B, 32, N>;
X86_SEG_POP_NAMES(ES, 0)
X86_SEG_POP_NAMES(SS, 2)
X86_SEG_POP_NAMES(DS, 3)
X86_SEG_POP_NAMES(FS, 4)
X86_SEG_POP_NAMES(GS, 5)
#undef X86_SEG_POP_NAMES
template <int B> inline constexpr x86_op_t opPUSH_imm_w = &push_imm<B, 16>;
template <int B> inline constexpr x86_op_t opPUSH_imm_l = &push_imm<B, 32>;
template <int B> inline constexpr x86_op_t opPUSH_imm_bw = &push_imm8<B, 16>;
template <int B> inline constexpr x86_op_t opPUSH_imm_bl = &push_imm8<B, 32>;
template <int B> inline constexpr x86_op_t opPOPW_a16 = &pop_rm<B, 16, 16>;
template <int B> inline constexpr x86_op_t opPOPW_a32 = &pop_rm<B, 16, 32>;
template <int B> inline constexpr x86_op_t opPOPL_a16 = &pop_rm<B, 32, 16>;
template <int B> inline constexpr x86_op_t opPOPL_a32 = &pop_rm<B, 32, 32>;
template <int B> inline constexpr x86_op_t opPUSHA_w = &op_pusha<B, 16>;
template <int B> inline constexpr x86_op_t opPUSHA_l = &op_pusha<B, 32>;
template <int B> inline constexpr x86_op_t opPOPA_w = &op_popa<B, 16>;
template <int B> inline constexpr x86_op_t opPOPA_l = &op_popa<B, 32>;
template <int B> inline constexpr x86_op_t opENTER_w = &op_enter<B, 16>;
template <int B> inline constexpr x86_op_t opENTER_l = &op_enter<B, 32>;
template <int B> inline constexpr x86_op_t opLEAVE_w = &op_leave<B, 16>;
template <int B> inline constexpr x86_op_t opLEAVE_l = &op_leave<B, 32>;

// The slots of a form without ModRM whose handler H<B, SZ, ...> depends on the operand
// size only: the 16-bit one everywhere on the 286.
#define X86_SET_OPSIZE(t, is286, op, H, ...)                                                    \
    do {                                                                                        \
        if (is286)                                                                              \
            x86_set_all(t, op, X86_BOTH(H, 16 __VA_OPT__(, ) __VA_ARGS__));                     \
        else                                                                                    \
            x86_set4(t, op, X86_BOTH(H, 16 __VA_OPT__(, ) __VA_ARGS__),                         \
                     X86_BOTH(H, 32 __VA_OPT__(, ) __VA_ARGS__), X86_BOTH(H, 16 __VA_OPT__(, ) __VA_ARGS__), \
                     X86_BOTH(H, 32 __VA_OPT__(, ) __VA_ARGS__));                               \
    } while (0)

constexpr void x86_fill_stack(x86_desc_table_t &t, x86_map_t map)
{
    if (x86_map_is_0f(map)) {
        if (map == MAP_286_0F)
            return;
        X86_SET_OPSIZE(t, false, 0xA0, push_seg, 4);
        X86_SET_OPSIZE(t, false, 0xA8, push_seg, 5);
        X86_SET_OPSIZE(t, false, 0xA1, pop_seg, 4);
        X86_SET_OPSIZE(t, false, 0xA9, pop_seg, 5);
        return;
    }
    if (map != MAP_286 && map != MAP_386)
        return;
    const bool is286 = map == MAP_286;
    x86_static_for<8>([&]<int R>() {
        X86_SET_OPSIZE(t, is286, 0x50 + R, push_r, R);
        X86_SET_OPSIZE(t, is286, 0x58 + R, pop_r, R);
    });
    X86_SET_OPSIZE(t, is286, 0x06, push_seg, 0);
    X86_SET_OPSIZE(t, is286, 0x0E, push_seg, 1);
    X86_SET_OPSIZE(t, is286, 0x16, push_seg, 2);
    X86_SET_OPSIZE(t, is286, 0x1E, push_seg, 3);
    X86_SET_OPSIZE(t, is286, 0x07, pop_seg, 0);
    X86_SET_OPSIZE(t, is286, 0x17, pop_seg, 2);
    X86_SET_OPSIZE(t, is286, 0x1F, pop_seg, 3);
    X86_SET_OPSIZE(t, is286, 0x68, push_imm);
    X86_SET_OPSIZE(t, is286, 0x6A, push_imm8);
    X86_SET_OPSIZE(t, is286, 0x60, op_pusha);
    X86_SET_OPSIZE(t, is286, 0x61, op_popa);
    X86_SET_OPSIZE(t, is286, 0xC8, op_enter);
    X86_SET_OPSIZE(t, is286, 0xC9, op_leave);
    X86_SET_WL(t, map, 0x8F, pop_rm);
}
