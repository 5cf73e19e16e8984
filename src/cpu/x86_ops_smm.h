// RSM and the Cyrix SMM instructions (SVDC, RSDC, SVLDT, RSLDT, SVTS, RSTS, SMINT, RDSHR,
// WRSHR), in both builds. All of them exist only inside SMM and raise invalid opcode
// outside it.
#pragma once

#include "core/log.h"
#include "cpu/x86_ops_call.h"
#include "cpu/x86_smm.h"

// Builds the handlers for RSM and the Cyrix SMM opcodes and places them in the opcode tables. Each
// handler tests the SMM status bit first; a refusal sets the program counter back to oldpc before
// raising invalid opcode, so the exception points at the start of the instruction. The descriptor
// forms share op_smm_desc, which decodes the operand, checks segment and limit, and only then
// moves data between memory and a segment register, ldt or tr. x86_fill_smm decides which
// processor maps receive which opcodes.
inline bool xctl_in_smm() { return (cpu_cur_status & CPU_STATUS_SMM) != 0; }

// Returns 1 on both paths, the same value the other handlers give when they stop early, so a
// successful RSM is not reported as an ordinary completed instruction.
template <int B>
int opRSM_h(uint32_t)
{
    if (xctl_in_smm()) {
        x86_smi_leave();
    } else {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
    }
    return 1;
}

// The order matters: x86_fill_smm adds these values to 0x78 to get the opcode, so SMMOP_SVDC (0)
// lands on 0x78 and SMMOP_RSTS (5) on 0x7D.
enum : int { SMMOP_SVDC, SMMOP_RSDC, SMMOP_SVLDT, SMMOP_RSLDT, SMMOP_SVTS, SMMOP_RSTS };

// The 8-byte descriptor image and the selector word after it.
inline void xctl_smm_save(uint32_t a, x86seg_t *s)
{
    // Neither write's outcome is tested here; callers return cpu_state.abrt afterwards to report a
    // fault.
    cyrix_write_seg_descriptor(a, s);
    writememwl(a + 8, s->seg);
}

template <int B>
inline int opSVDC_common(uint32_t fetchdat, uint32_t a)
{
    x86seg_t *s = x86_sreg(cpu_state.reg);
    // x86_sreg knows registers 0 to 5, so reg values 6 and 7 give null and end as invalid opcode.
    if (!s) {
        pclog_limited("opSVDC: unknown rmdat %02x\n", fetchdat);
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    xctl_smm_save(a, s);
    return cpu_state.abrt;
}

template <int B>
inline int opRSDC_common(uint32_t fetchdat, uint32_t a)
{
    x86seg_t *s = x86_sreg(cpu_state.reg);
    // CS (reg 1) is refused here although opSVDC_common will save it.
    if (!s || s == &cpu_state.seg_cs) {
        pclog_limited("opRSDC: unknown rmdat %02x\n", fetchdat);
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    cyrix_load_seg_descriptor(a, s);
    return cpu_state.abrt;
}

template <int B, int OP, int AS>
int op_smm_desc(uint32_t fetchdat)
{
    // Tested before x86_modrm, so outside SMM no operand is decoded and no addressing fault can
    // come ahead of the invalid opcode.
    if (!xctl_in_smm()) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // The segment is later chosen by cpu_state.reg, so this build takes it from bits 3 to 5 of the
    // ModRM byte: 0x5E gives 3, which is DS.
    if constexpr (B == BUILD_DYN)
        cpu_state.reg = (int8_t)((fetchdat >> 3) & 7);
    // A register operand has no image address: invalid opcode rather than a stale one.
    if (cpu_state.mod == 3) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1;
    }
    constexpr bool reads = OP == SMMOP_RSDC || OP == SMMOP_RSLDT;
    // Ten bytes are the 8-byte descriptor plus the 2-byte selector at a + 8. Checking them
    // together up front means a limit failure leaves no half-written image.
    if (!(reads ? x86_seg_check_read() : x86_seg_check_write()) || !x86_ea_limit(10))
        return 1;
    const uint32_t a = easeg + cpu_state.eaaddr;
    if constexpr (OP == SMMOP_SVDC)
        return opSVDC_common<B>(fetchdat, a);
    else if constexpr (OP == SMMOP_RSDC)
        return opRSDC_common<B>(fetchdat, a);
    else if constexpr (OP == SMMOP_SVLDT)
        xctl_smm_save(a, &ldt);
    else if constexpr (OP == SMMOP_RSLDT)
        cyrix_load_seg_descriptor(a, &ldt);
    else
        xctl_smm_save(a, &tr); // SVTS, and RSTS, which stores the same image
    return cpu_state.abrt;
}

// SMINT, RDSHR and WRSHR are not emulated: invalid opcode in and out of SMM, so a guest
// can never stop the emulator with them; inside SMM the refusal is logged.
template <int B, int WHICH>
int op_smm_unsupported(uint32_t)
{
    if (xctl_in_smm()) {
        // WHICH selects only the log text; the refusal below is the same for all values.
        if constexpr (WHICH == 0)
            pclog_limited("opSMINT\n");
        else if constexpr (WHICH == 1)
            pclog_limited("opRDSHR_a16\n");
        else if constexpr (WHICH == 2)
            pclog_limited("opRDSHR_a32\n");
        else if constexpr (WHICH == 3)
            pclog_limited("opWRSHR_a16\n");
        else
            pclog_limited("opWRSHR_a32\n");
    }
    cpu_state.pc = cpu_state.oldpc;
    x86illegal();
    return 1;
}

template <int B> inline constexpr x86_op_t opRSM = &opRSM_h<B>;
template <int B> inline constexpr x86_op_t opSVDC_a16 = &op_smm_desc<B, SMMOP_SVDC, 16>;
template <int B> inline constexpr x86_op_t opSVDC_a32 = &op_smm_desc<B, SMMOP_SVDC, 32>;
template <int B> inline constexpr x86_op_t opRSDC_a16 = &op_smm_desc<B, SMMOP_RSDC, 16>;
template <int B> inline constexpr x86_op_t opRSDC_a32 = &op_smm_desc<B, SMMOP_RSDC, 32>;
template <int B> inline constexpr x86_op_t opSVLDT_a16 = &op_smm_desc<B, SMMOP_SVLDT, 16>;
template <int B> inline constexpr x86_op_t opSVLDT_a32 = &op_smm_desc<B, SMMOP_SVLDT, 32>;
template <int B> inline constexpr x86_op_t opRSLDT_a16 = &op_smm_desc<B, SMMOP_RSLDT, 16>;
template <int B> inline constexpr x86_op_t opRSLDT_a32 = &op_smm_desc<B, SMMOP_RSLDT, 32>;
template <int B> inline constexpr x86_op_t opSVTS_a16 = &op_smm_desc<B, SMMOP_SVTS, 16>;
template <int B> inline constexpr x86_op_t opSVTS_a32 = &op_smm_desc<B, SMMOP_SVTS, 32>;
template <int B> inline constexpr x86_op_t opRSTS_a16 = &op_smm_desc<B, SMMOP_RSTS, 16>;
template <int B> inline constexpr x86_op_t opRSTS_a32 = &op_smm_desc<B, SMMOP_RSTS, 32>;
template <int B> inline constexpr x86_op_t opSMINT = &op_smm_unsupported<B, 0>;
template <int B> inline constexpr x86_op_t opRDSHR_a16 = &op_smm_unsupported<B, 1>;
template <int B> inline constexpr x86_op_t opRDSHR_a32 = &op_smm_unsupported<B, 2>;
template <int B> inline constexpr x86_op_t opWRSHR_a16 = &op_smm_unsupported<B, 3>;
template <int B> inline constexpr x86_op_t opWRSHR_a32 = &op_smm_unsupported<B, 4>;

constexpr void x86_fill_smm(x86_desc_table_t &t, x86_map_t map)
{
    // The 286 and 386 maps, and those outside the 0F page, stay untouched.
    if (!x86_map_is_0f(map) || map == MAP_286_0F || map == MAP_386_0F)
        return;
    x86_set_all(t, 0xAA, X86_BOTH(opRSM_h));
    if (map != MAP_C6X86_0F && map != MAP_C6X86MX_0F)
        return;
    x86_static_for<6>([&]<int OP>() {
        // Operand size makes no difference, so each address-size handler fills two neighbouring
        // slots.
        x86_set4(t, 0x78 + OP, X86_BOTH_MODRM(op_smm_desc, OP, 16), X86_BOTH_MODRM(op_smm_desc, OP, 16),
                 X86_BOTH_MODRM(op_smm_desc, OP, 32), X86_BOTH_MODRM(op_smm_desc, OP, 32));
    });
    if (map == MAP_C6X86_0F) {
        x86_set_all(t, 0x7E, X86_BOTH(op_smm_unsupported, 0));
    } else {
        x86_set4(t, 0x36, X86_BOTH(op_smm_unsupported, 1), X86_BOTH(op_smm_unsupported, 1),
                 X86_BOTH(op_smm_unsupported, 2), X86_BOTH(op_smm_unsupported, 2));
        x86_set4(t, 0x37, X86_BOTH(op_smm_unsupported, 3), X86_BOTH(op_smm_unsupported, 3),
                 X86_BOTH(op_smm_unsupported, 4), X86_BOTH(op_smm_unsupported, 4));
    }
}
