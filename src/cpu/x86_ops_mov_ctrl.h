// Moves to and from the control, debug and test registers (0F 20-24, 0F 26), CLTS,
// INVD and WBINVD, in both builds. Writing CR0 is where the machine changes mode: it keeps
// the protected-mode bit of cpu_cur_status, flushes the translation caches on a PE or PG
// change and switches the 486-class internal cache.
#pragma once

#include "core/log.h"
#include "core/pending.h"
#include "cpu/x86_ops_pmode.h"

// One template, op_mov_ctrl, serves all six register moves: it tests privilege, decodes the ModRM
// byte and then switches on the direction and the register number. A load of CR0 goes through
// xctl_write_cr0, which brings the state derived from CR0 into line, while CLTS clears its single
// bit directly. The enumerators double as indexes into the opcode array of x86_fill_mov_ctrl, so
// their order and that array must change together. The fill routine gives the 286 only CLTS.
enum : int { CTRL_R_CR, CTRL_R_DR, CTRL_CR_R, CTRL_DR_R, CTRL_R_TR, CTRL_TR_R };


// Stores a new CR0 and updates what depends on it. Privilege must already have been tested by the
// caller, as nothing here can refuse.
inline void xctl_write_cr0(uint32_t v)
{
    const uint32_t old = cpu_state.CR0;
    // The XOR leaves just the bits that differ, so a rewrite of the same mode costs no flush.
    // Going from 00000001h to 80000001h leaves 80000000h, which is PG, and flushes.
    if ((v ^ old) & (CR0_PG | CR0_PE))
        flushmmucache();
    cpu_state.CR0 = v;
    cpu_pending_note(); // CR0.CD sends the blocks to the interpreter
    // Bit 4 (ET) is forced on after the store, so a guest cannot clear it on such a machine.
    if (cpu_16bitbus)
        cpu_state.CR0 |= 0x10;
    if (is486) {
        // A set CD bit means the cache is off. Wait states are recomputed only when CD really
        // changed, and only once the flag has its new value.
        cpu_cache_int_enabled = (cpu_state.CR0 & CR0_CD) ? 0 : 1;
        if ((cpu_state.CR0 ^ old) & CR0_CD)
            cpu_update_waitstates();
    } else {
        cpu_cache_int_enabled = 0;
    }
    // Taken from the stored CR0, so the status bit follows PE in both directions.
    if (cpu_state.CR0 & CR0_PE)
        cpu_cur_status |= CPU_STATUS_PMODE;
    else
        cpu_cur_status &= ~CPU_STATUS_PMODE;
}

// Refusal and decode failure return 1 before any register is changed.
template <int B, int OP, int AS>
int op_mov_ctrl(uint32_t fetchdat)
{
    bool refused;
    if constexpr (OP == CTRL_R_CR)
        refused = XCTL_PRIV_REFUSED("Can't load from CRx\n");
    else if constexpr (OP == CTRL_R_DR)
        refused = XCTL_PRIV_REFUSED("Can't load from DRx\n");
    else if constexpr (OP == CTRL_CR_R)
        refused = XCTL_PRIV_REFUSED("Can't load CRx\n");
    else if constexpr (OP == CTRL_DR_R)
        refused = XCTL_PRIV_REFUSED("Can't load DRx\n");
    else if constexpr (OP == CTRL_R_TR)
        refused = XCTL_PRIV_REFUSED("Can't load from TRx\n");
    else
        refused = XCTL_PRIV_REFUSED("Can't load TRx\n");
    // The macro has already raised the fault, and it did so before the ModRM byte was looked at.
    if (refused)
        return 1;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // Both fields come straight from the ModRM byte and mod is ignored, so the operand is taken as
    // a general register in any case. D8h gives reg 3 and rm 0, that is CR3 and EAX.
    const int reg = (fetchdat >> 3) & 7, rm = fetchdat & 7;
    const int cycles = OP == CTRL_CR_R ? 10 : 6;
    // A reference, so the read cases store through it. The full 32 bits move whatever the operand
    // size.
    uint32_t &r = cpu_state.regs[rm].l;
    switch (OP) {
    case CTRL_R_CR:
        if (reg == 0) {
            r = xctl_cr0_read();
        } else if (reg == 2) {
            r = cr2;
        } else if (reg == 3) {
            r = cr3;
        } else if (reg == 4 && (cpu_features & CPU_FEATURE_CR4)) {
            // CR4 exists only if the CPU model has the feature bit; without it, number 4 is
            // handled like any other invalid register.
            r = cr4;
        } else {
            pclog_limited("Bad read of CR%i %i\n", rm, reg);
            cpu_state.pc = cpu_state.oldpc;
            x86illegal();
        }
        break;
    case CTRL_CR_R:
        if (reg == 0) {
            xctl_write_cr0(r);
        } else if (reg == 2) {
            cr2 = r;
        } else if (reg == 3) {
            cr3 = r;
            // A CR3 load flushes even if the value is unchanged, since guests reload CR3 to drop
            // stale translations.
            flushmmucache();
        } else if (reg == 4 && (cpu_features & CPU_FEATURE_CR4)) {
            // Bits the CPU model does not support are dropped silently.
            cr4 = r & cpu_CR4_mask;
        } else {
            pclog_limited("Bad load CR%i\n", reg);
            cpu_state.pc = cpu_state.oldpc;
            x86illegal();
        }
        break;
    // The index comes from three bits, so it stays within 0 to 7.
    case CTRL_R_DR: r = dr[reg]; break;
    case CTRL_DR_R: dr[reg] = r; break;
    // Test registers are not kept, so a read gives 0.
    case CTRL_R_TR: r = 0; break;
    default: break; // test registers store nothing
    }
    x86_charge<B>(cycles);
    x86_prefetch<B>(cycles, 2, (int)fetchdat, 0, 0, 0, 0, AS == 32);
    return 0;
}

// Privileged only in protected mode; in real mode the macro lets it pass. TS has no part in
// paging, mode or cache state, so the detour through xctl_write_cr0 is not needed.
template <int B>
int opCLTS_h(uint32_t)
{
    if (XCTL_PRIV_REFUSED("Can't CLTS\n"))
        return 1;
    cpu_state.CR0 &= ~CR0_TS;
    x86_charge<B>(5);
    x86_prefetch<B>(5, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// INVD (1,000 cycles) and WBINVD (10,000): no cache contents are modelled.
template <int B, int CYCLES>
int op_invd(uint32_t)
{
    // The table holds these handlers for 386-class CPUs too, so the CPU class has to be tested at
    // run time.
    if (!is486) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    x86_charge<B>(CYCLES);
    // Ends the current block after this instruction.
    cpu_block_end = 1;
    return 0;
}

template <int B> inline constexpr x86_op_t opMOV_r_CRx_a16 = &op_mov_ctrl<B, CTRL_R_CR, 16>;
template <int B> inline constexpr x86_op_t opMOV_r_CRx_a32 = &op_mov_ctrl<B, CTRL_R_CR, 32>;
template <int B> inline constexpr x86_op_t opMOV_r_DRx_a16 = &op_mov_ctrl<B, CTRL_R_DR, 16>;
template <int B> inline constexpr x86_op_t opMOV_r_DRx_a32 = &op_mov_ctrl<B, CTRL_R_DR, 32>;
template <int B> inline constexpr x86_op_t opMOV_CRx_r_a16 = &op_mov_ctrl<B, CTRL_CR_R, 16>;
template <int B> inline constexpr x86_op_t opMOV_CRx_r_a32 = &op_mov_ctrl<B, CTRL_CR_R, 32>;
template <int B> inline constexpr x86_op_t opMOV_DRx_r_a16 = &op_mov_ctrl<B, CTRL_DR_R, 16>;
template <int B> inline constexpr x86_op_t opMOV_DRx_r_a32 = &op_mov_ctrl<B, CTRL_DR_R, 32>;
template <int B> inline constexpr x86_op_t opMOV_r_TRx_a16 = &op_mov_ctrl<B, CTRL_R_TR, 16>;
template <int B> inline constexpr x86_op_t opMOV_r_TRx_a32 = &op_mov_ctrl<B, CTRL_R_TR, 32>;
template <int B> inline constexpr x86_op_t opMOV_TRx_r_a16 = &op_mov_ctrl<B, CTRL_TR_R, 16>;
template <int B> inline constexpr x86_op_t opMOV_TRx_r_a32 = &op_mov_ctrl<B, CTRL_TR_R, 32>;
template <int B> inline constexpr x86_op_t opCLTS = &opCLTS_h<B>;
template <int B> inline constexpr x86_op_t opINVD = &op_invd<B, 1000>;
template <int B> inline constexpr x86_op_t opWBINVD = &op_invd<B, 10000>;

constexpr void x86_fill_mov_ctrl(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map))
        return;
    x86_set_all(t, 0x06, X86_BOTH(opCLTS_h));
    // The 286 has no 32-bit control registers and no cache instructions, so its map ends here.
    if (map == MAP_286_0F)
        return;
    x86_set_all(t, 0x08, X86_BOTH(op_invd, 1000));
    x86_set_all(t, 0x09, X86_BOTH(op_invd, 10000));
    x86_static_for<6>([&]<int OP>() {
        // Indexed by the CTRL_ values: entry 2 is 22h and CTRL_CR_R is 2. The last step skips 25h,
        // because writes to test registers are 26h.
        constexpr uint8_t ops[6] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x26};
        // Operand size does not matter to these moves, so only the address size tells the slots
        // apart.
        x86_set4(t, ops[OP], X86_BOTH_MODRM(op_mov_ctrl, OP, 16), X86_BOTH_MODRM(op_mov_ctrl, OP, 16),
                 X86_BOTH_MODRM(op_mov_ctrl, OP, 32), X86_BOTH_MODRM(op_mov_ctrl, OP, 32));
    });
}
