// Near and far JMP, CALL and RET (E8, E9, EA, EB, 9A, C2, C3, CA, CB) and the FF group
// (INC, DEC, near and far CALL and JMP through r/m, PUSH r/m), in both builds. The
// protected-mode work of the far forms is done by the segment code (loadcscall,
// loadcsjmp, pmoderetf).
#pragma once

#include "cpu/x86_ops_jump.h"
#include "cpu/x86_ops_stack.h"
#include "cpu/x86seg.h"

// ---------------------------------------------------------------------------
// Pop of SZ bits: the stack pointer moves only after the read left no fault pending.

template <int SZ>
inline x86_uint_t<SZ> xctl_pop()
{
    const x86_uint_t<SZ> v = x86_stack_read<SZ>();
    if (!cpu_state.abrt)
        x86_sp_add(SZ / 8);
    return v;
}

// The current privilege level is read from bits 5-6 of the CS access byte: 0x9B gives 0, 0xFB
// gives 3.
inline int xctl_cpl() { return (cpu_state.seg_cs.access >> 5) & 3; }
// IOPL is bits 12-13 of FLAGS, so 0x3202 gives 3.
inline int xctl_iopl() { return (cpu_state.flags >> 12) & 3; }
inline bool xctl_pe() { return (cpu_state.CR0 & CR0_PE) != 0; }
inline bool xctl_vm() { return (cpu_state.eflags & VM_FLAG) != 0; }

// ---------------------------------------------------------------------------
// Near transfers

template <int B>
int opJMP_r8_h(uint32_t fetchdat)
{
    // Steps over the displacement byte first, because the jump is relative to the next
    // instruction.
    cpu_state.pc++;
    x86_jump_short(fetchdat);
    cpu_block_end = 1;
    x86_charge<B>(is486 ? 3 : 7);
    x86_prefetch<B>(7, 2, -1, 0, 0, 0, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

template <int B>
int opJMP_r16_h(uint32_t fetchdat)
{
    // pc enters pointing at the displacement, so 2 steps past it. The mask wraps the target at 64
    // KB and also drops whatever fetchdat holds above the displacement. With pc = 0x0100 and
    // displacement 0xFFFD the sum is 0x100FF, giving 0x00FF: the opcode itself, a jump to self.
    cpu_state.pc = (cpu_state.pc + 2 + fetchdat) & 0xFFFF;
    cpu_block_end = 1;
    x86_charge<B>(is486 ? 3 : 7);
    x86_prefetch<B>(7, 3, -1, 0, 0, 0, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

template <int B>
int opJMP_r32_h(uint32_t)
{
    // getlong also moves pc past the displacement, so pc is already the base for the relative
    // jump. A fetch fault must return before pc is changed by a meaningless value.
    const uint32_t disp = getlong();
    if (cpu_state.abrt)
        return 1;
    cpu_state.pc += disp;
    cpu_block_end = 1;
    x86_charge<B>(is486 ? 3 : 7);
    x86_prefetch<B>(7, 5, -1, 0, 0, 0, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

// A faulted push still leaves pc at the target; the loop restarts the CALL from oldpc.
template <int B>
int opCALL_r16_h(uint32_t fetchdat)
{
    // pc must pass the displacement before the push, since this value is both the return address
    // and the base of the jump.
    cpu_state.pc += 2;
    x86_push<16>((uint16_t)cpu_state.pc);
    cpu_state.pc = (cpu_state.pc + fetchdat) & 0xFFFF;
    cpu_block_end = 1;
    x86_charge<B>(is486 ? 3 : 7);
    x86_prefetch<B>(7, 3, -1, 0, 0, 1, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

template <int B>
int opCALL_r32_h(uint32_t)
{
    const uint32_t disp = getlong();
    if (cpu_state.abrt)
        return 1;
    // After getlong, pc is the address of the next instruction, so it is pushed as the return
    // address before the displacement is added.
    x86_push<32>(cpu_state.pc);
    cpu_state.pc += disp;
    cpu_block_end = 1;
    x86_charge<B>(is486 ? 3 : 7);
    x86_prefetch<B>(7, 5, -1, 0, 0, 0, 1, 0);
    x86_flush_queue<B>();
    return 0;
}

// RET / RET imm16 at operand size SZ.
template <int B, int SZ, bool IMM>
int op_ret_near(uint32_t fetchdat)
{
    if constexpr (IMM)
        cpu_state.pc += 2;
    // The target is held in a local until the fault check has passed, so a failed stack read does
    // not send pc to a bad address.
    const uint32_t target = xctl_pop<SZ>();
    if (cpu_state.abrt)
        return 1;
    // The immediate releases the caller's arguments, which lie above the return address, so it is
    // added after the pop. RET 8 at 32-bit size moves the stack pointer by 4 + 8 = 12.
    if constexpr (IMM)
        x86_sp_add(fetchdat & 0xFFFF);
    cpu_state.pc = target;
    cpu_block_end = 1;
    x86_charge<B>(is486 ? 5 : 10);
    x86_prefetch<B>(10, IMM ? 5 : 1, -1, SZ == 16, SZ == 32, 0, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

// ---------------------------------------------------------------------------
// Far transfers

// Far CALL to sel:off; IS32 is the operand size of the form; start is cycles at entry.
template <int B, bool IS32>
int xctl_call_far(uint16_t sel, uint32_t off, int start, int bytes, int modrm, int reads, int reads_l, int ea32)
{
    // CS, pc and the task register are saved before the segment load can replace them: the first
    // two are pushed as the return address, the third reveals a task switch.
    const uint16_t old_cs = CS;
    const uint32_t old_pc = cpu_state.pc;
    const uint16_t old_tr = tr.seg;
    // pc takes the target before CS is loaded, which is why the return address goes to loadcscall
    // as a separate argument.
    cpu_state.pc = off;
    optype = 2;
    // The gate flags are cleared before the load so that a value left from an earlier call cannot
    // choose the push width below.
    cgate32 = 0;
    cgate16 = 0;
    if (xctl_pe()) {
        loadcscall(sel, old_pc, IS32);
    } else {
        loadcs(sel);
        cpu_state.cycles -= timing_call_rm;
    }
    optype = 0;
    if (cpu_state.abrt) {
        cgate32 = cgate16 = 0;
        return 1;
    }
    // A CALL through a TSS pushes nothing: the new task returns through its back link, and
    // its stack is its own.
    if (tr.seg != old_tr) {
        cpu_block_end = 1;
        x86_prefetch<B>(start - cpu_state.cycles, bytes, modrm, reads, reads_l, 0, 0, ea32);
        x86_flush_queue<B>();
        return 0;
    }
    // Taken after the CS load, so an undo goes back to the stack pointer in force when the pushes
    // began, which need not be the caller's if a gate switched stacks.
    const uint32_t old_esp = ESP;
    // The gate's size overrides the instruction's: a 32-bit CALL pushes dwords unless it went
    // through a 16-bit gate, and a 16-bit CALL pushes words unless it went through a 32-bit one. A
    // 16-bit CALL through a 32-bit gate therefore pushes 8 bytes, not 4.
    const bool push32 = IS32 ? !cgate16 : cgate32 != 0;
    if (push32)
        x86_push<32>(old_cs);
    else
        x86_push<16>(old_cs);
    if (cpu_state.abrt) {
        CS = old_cs;
        cgate32 = cgate16 = 0;
        return 1;
    }
    if (push32)
        x86_push<32>(old_pc);
    else
        x86_push<16>((uint16_t)old_pc);
    // The first push succeeded and moved the stack pointer, so undoing at this point restores ESP
    // as well as CS.
    if (cpu_state.abrt) {
        CS = old_cs;
        ESP = old_esp;
        return 1;
    }
    cpu_block_end = 1;
    const int w = cgate16 ? 2 : 0, wl = cgate16 ? 0 : 2;
    x86_prefetch<B>(start - cpu_state.cycles, bytes, modrm, reads, reads_l, w, wl, ea32);
    x86_flush_queue<B>();
    return 0;
}

template <int B, bool IS32>
int op_call_far(uint32_t fetchdat)
{
    // The cycle count is sampled before any work; the prefetch model later gets start minus the
    // current count as the time the whole call took.
    const int start = cpu_state.cycles;
    uint32_t off;
    uint16_t sel;
    if constexpr (IS32) {
        off = getlong();
        sel = getword();
    } else {
        off = fetchdat & 0xFFFF;
        // The offset comes from the already fetched bytes and the selector is read from the code
        // segment 2 bytes further on. p keeps the old pc for that read: with pc = 0x101 the offset
        // is at 0x101, the selector at 0x103 and the next instruction at 0x105.
        const uint32_t p = cpu_state.pc;
        cpu_state.pc += 4;
        sel = fastreadw(cpu_state.seg_cs.base + p + 2);
    }
    if (cpu_state.abrt)
        return 1;
    // 7 and 5 are the instruction lengths, opcode plus offset plus selector; -1 says there is no
    // ModRM byte.
    return xctl_call_far<B, IS32>(sel, off, start, IS32 ? 7 : 5, -1, 0, 0, 0);
}

template <int B, bool IS32>
int op_jmp_far(uint32_t fetchdat)
{
    uint32_t off;
    uint16_t sel;
    if constexpr (IS32) {
        off = getlong();
        sel = getword();
    } else {
        off = fetchdat & 0xFFFF;
        // As in the far CALL, the selector lies 2 bytes after the offset, so the position is saved
        // before pc skips all 4 bytes.
        const uint32_t p = cpu_state.pc;
        cpu_state.pc += 4;
        sel = fastreadw(cpu_state.seg_cs.base + p + 2);
    }
    if (cpu_state.abrt)
        return 1;
    // pc is about to be overwritten by the target, so the address of the following instruction is
    // kept for loadcsjmp.
    const uint32_t next = cpu_state.pc;
    cpu_state.pc = off;
    loadcsjmp(sel, next);
    // A CS-load fault is left to the loop, which delivers it at the JMP.
    cpu_block_end = 1;
    x86_prefetch<B>(11, IS32 ? 7 : 5, -1, 0, 0, 0, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

template <int B, bool IS32, bool IMM>
int op_retf(uint32_t fetchdat)
{
    uint16_t imm = 0;
    if constexpr (IMM) {
        cpu_state.pc += 2;
        imm = (uint16_t)fetchdat;
    }
    const int start = cpu_state.cycles;
    cpu_block_end = 1;
    // In protected mode outside V86 the whole return, including the release of imm bytes, is
    // handed to pmoderetf. The handler then returns 1 whether or not a fault arose, and skips the
    // real-mode steps and their cycle charge.
    if (xctl_pe() && !xctl_vm()) {
        pmoderetf(IS32 ? 1 : 0, imm);
        return 1;
    }
    // Real and V86 mode: the selector slot is not wrapped at 64 KB.
    const uint32_t a = stack32 ? cpu_state.seg_ss.base + ESP : cpu_state.seg_ss.base + SP;
    uint32_t off;
    uint16_t sel;
    if constexpr (IS32) {
        off = readmemll(a);
        sel = (uint16_t)readmemll(a + 4);
    } else {
        off = readmemwl(a);
        sel = readmemwl(a + 2);
    }
    // Both stack slots are read before pc or CS changes, so a fault on either leaves them intact.
    if (cpu_state.abrt)
        return 1;
    cpu_state.pc = off;
    loadcs(sel);
    if (cpu_state.abrt)
        return 1;
    // The stack pointer moves last, after CS has loaded without a fault. A dword return has two
    // 4-byte slots, the selector using half of its own, hence 8; a 16-bit RETF 4 moves it by 4 + 4
    // = 8.
    x86_sp_add((IS32 ? 8u : 4u) + imm);
    cpu_state.cycles -= timing_retf_rm;
    x86_prefetch<B>(start - cpu_state.cycles, IMM ? 3 : 1, -1, IS32 ? 0 : 2, IS32 ? 2 : 0, 0, 0, 0);
    x86_flush_queue<B>();
    return 0;
}

// ---------------------------------------------------------------------------
// Group FF

template <int B, int SZ, int AS>
int op_ff(uint32_t fetchdat)
{
    using T = x86_uint_t<SZ>;
    constexpr int ea32 = AS == 32;
    constexpr int w16 = SZ == 16, w32 = SZ == 32;
    const int start = cpu_state.cycles;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const int reg = (fetchdat >> 3) & 7;
    const bool mem = cpu_state.mod != 3;
    const int m = mem ? 1 : 0;
    switch (reg) {
    case 0:
    case 1: {
        uint32_t v;
        if (!mem) {
            v = getr<SZ>(cpu_state.rm);
        } else {
            // INC and DEC write back to the operand, so write access is checked before the read
            // and a protected segment faults early.
            if (!x86_seg_check_write())
                return 1;
            v = x86_read_ea<SZ>();
            if (cpu_state.abrt)
                return 1;
        }
        // The cast wraps at the operand size: a 16-bit DEC of 0 gives 0xFFFF, and an INC of 0xFFFF
        // gives 0.
        const T r = (T)(reg ? v - 1 : v + 1);
        if (!x86_write_rm<SZ>(r))
            return 1;
        // INC and DEC leave CF alone, but the lazy record about to be overwritten may be the only
        // place the current carry exists. It is worked out from the old record and stored in the C
        // bit first; when flags_op is FLAGS_STORED that bit is already current.
        if (cpu_state.flags_op != FLAGS_STORED) {
            if (CF_SET())
                cpu_state.flags |= C_FLAG;
            else
                cpu_state.flags &= ~C_FLAG;
        }
        // The new record is written only after the store succeeded, so a faulting INC or DEC
        // leaves the flags untouched. The size index selects the 8-, 16- or 32-bit member of the
        // INC or DEC group.
        cpu_state.flags_op1 = v;
        cpu_state.flags_op2 = 1;
        cpu_state.flags_res = r;
        cpu_state.flags_op = (reg ? FLAGS_DEC8 : FLAGS_INC8) + x86_size_index<SZ>;
        const int c = mem ? timing_mm : timing_rr;
        x86_charge<B>(c);
        x86_prefetch<B>(c, 2, (int)fetchdat, m * w16, m * w32, m * w16, m * w32, ea32);
        return 0;
    }
    case 2:
    case 4:
    case 6: {
        uint32_t v;
        // The operand is read before any push, so a CALL or PUSH whose address depends on the
        // stack pointer uses its value from before the instruction.
        if (!x86_read_rm<SZ>(v))
            return 1;
        if (reg == 6) {
            x86_push<SZ>((T)v);
            x86_charge<B>(mem ? 5 : 2);
            x86_prefetch<B>(mem ? 5 : 2, 2, (int)fetchdat, m * w16, m * w32, w16, w32, ea32);
            return cpu_state.abrt;
        }
        if (reg == 2)
            x86_push<SZ>((T)cpu_state.pc);
        cpu_state.pc = v;
        cpu_block_end = 1;
        x86_charge<B>(is486 ? 5 : (mem ? 10 : 7));
        if (reg == 2) {
            x86_prefetch<B>(mem ? 10 : 7, 2, (int)fetchdat, m * w16, m * w32, w16, w32, ea32);
        } else if constexpr (SZ == 16 && AS == 16) {
            x86_prefetch<B>(mem ? 10 : 7, 2, (int)fetchdat, m, 0, 0, 0, 0);
        } else {
            x86_prefetch<B>(start - cpu_state.cycles, 2, (int)fetchdat, AS == 32, SZ == 32, 0, 0, ea32);
        }
        x86_flush_queue<B>();
        // A faulted push is reported only here, after pc has taken the target; the near JMP pushes
        // nothing and returns 0.
        return reg == 2 ? cpu_state.abrt : 0;
    }
    case 3:
    case 5: {
        // A register operand has no far pointer: invalid opcode rather than a stale address.
        if (!mem) {
            cpu_state.pc = cpu_state.oldpc;
            x86illegal();
            return 1;
        }
        // The limit check covers the whole far pointer, offset plus selector: 4 bytes at 16-bit
        // size, 6 at 32-bit.
        if (!x86_seg_check_read() || !x86_ea_limit(SZ / 8 + 2))
            return 1;
        const uint32_t a = easeg + cpu_state.eaaddr;
        const uint32_t off = SZ == 16 ? readmemwl(a) : readmemll(a);
        const uint16_t sel = readmemwl(a + SZ / 8);
        if (cpu_state.abrt)
            return 1;
        // The pointer counts as two word reads at 16-bit size, or one word and one dword at
        // 32-bit.
        const int reads = SZ == 16 ? 2 : 1, reads_l = SZ == 16 ? 0 : 1;
        if (reg == 3)
            return xctl_call_far<B, SZ == 32>(sel, off, start, 2, (int)fetchdat, reads, reads_l, ea32);
        const uint32_t next = cpu_state.pc;
        cpu_state.pc = off;
        loadcsjmp(sel, next);
        if (cpu_state.abrt)
            return 1;
        cpu_block_end = 1;
        x86_prefetch<B>(start - cpu_state.cycles, 2, (int)fetchdat, reads, reads_l, 0, 0, ea32);
        x86_flush_queue<B>();
        return 0;
    }
    // Only reg field 7 gets here. pc goes back to the start of the instruction so that the
    // invalid-opcode exception points at it.
    default:
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return cpu_state.abrt;
    }
}

template <int B> inline constexpr x86_op_t opJMP_r8 = &opJMP_r8_h<B>;
template <int B> inline constexpr x86_op_t opJMP_r16 = &opJMP_r16_h<B>;
template <int B> inline constexpr x86_op_t opJMP_r32 = &opJMP_r32_h<B>;
template <int B> inline constexpr x86_op_t opCALL_r16 = &opCALL_r16_h<B>;
template <int B> inline constexpr x86_op_t opCALL_r32 = &opCALL_r32_h<B>;
template <int B> inline constexpr x86_op_t opRET_w = &op_ret_near<B, 16, false>;
template <int B> inline constexpr x86_op_t opRET_w_imm = &op_ret_near<B, 16, true>;
template <int B> inline constexpr x86_op_t opRET_l = &op_ret_near<B, 32, false>;
template <int B> inline constexpr x86_op_t opRET_l_imm = &op_ret_near<B, 32, true>;
template <int B> inline constexpr x86_op_t opCALL_far_w = &op_call_far<B, false>;
template <int B> inline constexpr x86_op_t opCALL_far_l = &op_call_far<B, true>;
// In the far JMP and RETF names the a16 and a32 suffixes stand for the operand size (the IS32
// argument), unlike the FF names below, where they give the address size.
template <int B> inline constexpr x86_op_t opJMP_far_a16 = &op_jmp_far<B, false>;
template <int B> inline constexpr x86_op_t opJMP_far_a32 = &op_jmp_far<B, true>;
template <int B> inline constexpr x86_op_t opRETF_a16 = &op_retf<B, false, false>;
template <int B> inline constexpr x86_op_t opRETF_a16_imm = &op_retf<B, false, true>;
template <int B> inline constexpr x86_op_t opRETF_a32 = &op_retf<B, true, false>;
template <int B> inline constexpr x86_op_t opRETF_a32_imm = &op_retf<B, true, true>;
template <int B> inline constexpr x86_op_t opFF_w_a16 = &op_ff<B, 16, 16>;
template <int B> inline constexpr x86_op_t opFF_l_a16 = &op_ff<B, 32, 16>;
template <int B> inline constexpr x86_op_t opFF_w_a32 = &op_ff<B, 16, 32>;
template <int B> inline constexpr x86_op_t opFF_l_a32 = &op_ff<B, 32, 32>;

constexpr void x86_fill_call(x86_desc_table_t &t, x86_map_t map)
{
    // The 286 map has no 32-bit forms, so one 16-bit handler fills every size combination of an
    // opcode.
    if (map == MAP_286) {
        x86_set_all(t, 0xEB, X86_BOTH(opJMP_r8_h));
        x86_set_all(t, 0xE9, X86_BOTH(opJMP_r16_h));
        x86_set_all(t, 0xE8, X86_BOTH(opCALL_r16_h));
        x86_set_all(t, 0xC3, X86_BOTH(op_ret_near, 16, false));
        x86_set_all(t, 0xC2, X86_BOTH(op_ret_near, 16, true));
        x86_set_all(t, 0x9A, X86_BOTH(op_call_far, false));
        x86_set_all(t, 0xEA, X86_BOTH(op_jmp_far, false));
        x86_set_all(t, 0xCB, X86_BOTH(op_retf, false, false));
        x86_set_all(t, 0xCA, X86_BOTH(op_retf, false, true));
        x86_set_all(t, 0xFF, X86_BOTH_MODRM(op_ff, 16, 16));
        return;
    }
    // The 0F maps hold none of these opcodes and are left as they are.
    if (map != MAP_386)
        return;
    x86_set_all(t, 0xEB, X86_BOTH(opJMP_r8_h));
    // The operand size picks the form; the address size plays no part.
    auto by_size = [&](int op, x86_op_desc_t w, x86_op_desc_t l) { x86_set4(t, op, w, l, w, l); };
    by_size(0xE9, X86_BOTH(opJMP_r16_h), X86_BOTH(opJMP_r32_h));
    by_size(0xE8, X86_BOTH(opCALL_r16_h), X86_BOTH(opCALL_r32_h));
    by_size(0xC3, X86_BOTH(op_ret_near, 16, false), X86_BOTH(op_ret_near, 32, false));
    by_size(0xC2, X86_BOTH(op_ret_near, 16, true), X86_BOTH(op_ret_near, 32, true));
    by_size(0x9A, X86_BOTH(op_call_far, false), X86_BOTH(op_call_far, true));
    by_size(0xEA, X86_BOTH(op_jmp_far, false), X86_BOTH(op_jmp_far, true));
    by_size(0xCB, X86_BOTH(op_retf, false, false), X86_BOTH(op_retf, true, false));
    by_size(0xCA, X86_BOTH(op_retf, false, true), X86_BOTH(op_retf, true, true));
    // FF has a ModRM operand, so here the address size matters too. The four entries run: 16-bit
    // operand, 32-bit operand, then the same pair with 32-bit addressing.
    x86_set4(t, 0xFF, X86_BOTH_MODRM(op_ff, 16, 16), X86_BOTH_MODRM(op_ff, 32, 16), X86_BOTH_MODRM(op_ff, 16, 32),
             X86_BOTH_MODRM(op_ff, 32, 32));
}
