// The effective-address generators and the null-segment checks of the translated instructions.
#include "codegen/codegen.h"

#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_link.h"
#include "codegen/codegen_ops.h"
#include "codegen/codegen_ops_helpers.h"
#include "codegen/codegen_reg.h"
#include "codegen/codegen_timing_common.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"

// ---------------------------------------------------------------------------
// Effective addresses

uint32_t codegen_fetch_l(uint32_t a) { return fastreadl(a); }

namespace {

// Marks n guest bytes as translated code, starting at the byte after the ModRM byte that op_pc
// points to. The generators pass the op_pc they were entered with, not the advanced one, and n may
// be 0 when nothing follows or the displacement is read at run time.
void mark_after_modrm(ir_data_t *ir, uint32_t op_pc, uint32_t n)
{
    codegen_mark_code_present_multibyte(ir->block, cpu_state.seg_cs.base + op_pc + 1, n);
}

// A 32-bit displacement at linear address x into IR register r: as an immediate read now, or
// (BLOCK_RUNTIME_IMMEDIATES) read from guest code each time the block runs. add: r += value.
// Returns the number of bytes to mark as code (4, or 0 when read at run time).
uint32_t load_disp32(ir_data_t *ir, int r, uint32_t x, bool add)
{
    // A constant baked into the code goes stale when the guest rewrites it, so its four bytes are
    // reported for marking. A run-time read sees the new value, so returning 0 leaves them
    // unmarked and such a write need not discard the block.
    codeblock_t *block = ir->block;
    if (!(block->flags & BLOCK_RUNTIME_IMMEDIATES)) {
        const uint32_t v = codegen_fetch_l(x);
        if (add)
            uop_ADD_IMM(ir, r, r, v);
        else
            uop_MOV_IMM(ir, r, v);
        return 4;
    }
    // The four bytes lie in one 4 KB page when the page offset is at most FFCh: FFCh covers
    // FFCh..FFFh, while FFDh would run into the next page, whose host memory can be elsewhere.
    if ((x & 0xFFF) <= 0xFFC) {
        // The cached page pointer is biased by the page's linear address, so adding the whole of
        // x, not just its low 12 bits, gives the host address.
        uint8_t *h = (x >> 12) == pccache ? pccache2 : getpccache(x);
        uop_MOV_REG_PTR(ir, r, reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(h) + x));
    } else {
        LOAD_IMMEDIATE_FROM_RAM_32_unaligned(block, ir, r, x);
    }
    return 0;
}

} // namespace

// Builds a 16-bit address in IREG_EAADDR from the mod and rm already stored in cpu_state, and
// returns the segment to use. op_pc enters at the ModRM byte and leaves at the last byte of the
// displacement, if there is one.
x86seg_t *codegen_generate_ea_16_long(ir_data_t *ir, x86seg_t *seg, uint32_t fetchdat, int op_ssegs,
                                      uint32_t *op_pc)
{
    const int mod = cpu_state.mod & 3, rm = cpu_state.rm & 7;
    const uint32_t p = *op_pc;
    // Mod 0 with rm 6 is a bare 16-bit displacement instead of [BP], so the passed segment stays
    // and no wrap is needed.
    if (!mod && rm == 6) {
        uop_MOV_IMM(ir, IREG_EAADDR, (fetchdat >> 8) & 0xFFFF);
        mark_after_modrm(ir, p, 2);
        *op_pc += 2;
        return seg;
    }
    // Base registers in rm order; forms 0..3 add SI for an even rm and DI for an odd one, so rm 3
    // gives BP + DI.
    static constexpr int base_reg[8] = {IREG_EBX, IREG_EBX, IREG_EBP, IREG_EBP, IREG_ESI, IREG_EDI, IREG_EBP, IREG_EBX};
    uop_MOV(ir, IREG_EAADDR, base_reg[rm]);
    if (rm < 4)
        uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, (rm & 1) ? IREG_EDI : IREG_ESI);
    uint32_t advance = 0;
    if (mod == 1) {
        // The 8-bit displacement is sign-extended: F0h adds FFFFFFF0h, which is -16.
        uop_ADD_IMM(ir, IREG_EAADDR, IREG_EAADDR, uint32_t(int32_t(int8_t(fetchdat >> 8))));
        advance = 1;
    } else if (mod == 2) {
        uop_ADD_IMM(ir, IREG_EAADDR, IREG_EAADDR, (fetchdat >> 8) & 0xFFFF);
        advance = 2;
    }
    // The sums use full 32-bit registers, so the mask both drops their upper halves and wraps at
    // 64 KB: BX = FFF0h with displacement 20h gives 10010h, then 0010h.
    uop_AND_IMM(ir, IREG_EAADDR, IREG_EAADDR, 0xFFFF);
    mark_after_modrm(ir, p, advance);
    *op_pc += advance;
    // Without a segment override, the forms whose default is the stack segment replace the passed
    // one; a nonzero op_ssegs keeps it.
    if (!op_ssegs && mod1seg[rm] == &cpu_state.seg_ss)
        return &cpu_state.seg_ss;
    return seg;
}

// The 32-bit counterpart, with SIB bytes and displacements of one or four bytes. stack_offset is
// added when ESP is the base, for instructions whose address must reflect a stack pointer change
// not yet in the register.
x86seg_t *codegen_generate_ea_32_long(ir_data_t *ir, x86seg_t *seg, uint32_t fetchdat, int op_ssegs,
                                      uint32_t *op_pc, int stack_offset)
{
    const int mod = cpu_state.mod & 3, rm = cpu_state.rm & 7;
    const uint32_t p = *op_pc;
    const uint32_t cs = cpu_state.seg_cs.base;
    if (rm == 4) {
        const int sib = (fetchdat >> 8) & 0xFF;
        const int base = sib & 7, index = (sib >> 3) & 7, scale = sib >> 6;
        // Counts the SIB byte first; displacement bytes are added as they are consumed, except
        // those read at run time.
        uint32_t marked = 1;
        *op_pc += 1;
        // Base 5 with mod 0 means no base register and a 32-bit displacement, which starts after
        // the SIB byte at p + 2.
        if (!mod && base == 5) {
            marked += load_disp32(ir, IREG_EAADDR, cs + p + 2, false);
            *op_pc += 4;
        } else if (!mod) {
            uop_MOV(ir, IREG_EAADDR, IREG_EAX + base);
        } else if (mod == 1) {
            uop_MOV_IMM(ir, IREG_EAADDR, uint32_t(int32_t(int8_t(fetchdat >> 16))));
            uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, IREG_EAX + base);
            marked += 1;
            *op_pc += 1;
        } else {
            marked += load_disp32(ir, IREG_EAADDR, cs + p + 2, false);
            uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, IREG_EAX + base);
            *op_pc += 4;
        }
        if (base == 4 && stack_offset)
            uop_ADD_IMM(ir, IREG_EAADDR, IREG_EAADDR, uint32_t(stack_offset));
        // Index 4 encodes no index, so ESP can't be scaled. A scale of 3 shifts the index left by
        // three, multiplying it by 8.
        if (index != 4) {
            if (!scale)
                uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, IREG_EAX + index);
            else
                uop_ADD_LSHIFT(ir, IREG_EAADDR, IREG_EAADDR, IREG_EAX + index, uint32_t(scale));
        }
        mark_after_modrm(ir, p, marked);
        // ESP as base, or EBP as a real base, defaults to the stack segment. With mod 0, base 5 is
        // no register and keeps the passed segment.
        if (!op_ssegs && (base == 4 || (base == 5 && mod)))
            return &cpu_state.seg_ss;
        return seg;
    }

    if (!mod && rm == 5) {
        mark_after_modrm(ir, p, load_disp32(ir, IREG_EAADDR, cs + p + 1, false));
        *op_pc += 4;
        return seg;
    }
    uop_MOV(ir, IREG_EAADDR, IREG_EAX + rm);
    if (!mod)
        return seg;
    if (mod == 1) {
        uop_ADD_IMM(ir, IREG_EAADDR, IREG_EAADDR, uint32_t(int32_t(int8_t(fetchdat >> 8))));
        mark_after_modrm(ir, p, 1);
        *op_pc += 1;
    } else if (!(ir->block->flags & BLOCK_RUNTIME_IMMEDIATES)) {
        mark_after_modrm(ir, p, load_disp32(ir, IREG_EAADDR, cs + p + 1, true));
        *op_pc += 4;
    } else {
        // The run-time load overwrites its target register, so it goes through IREG_TEMP0 and is
        // added afterwards; loading into IREG_EAADDR would lose the base.
        load_disp32(ir, IREG_TEMP0, cs + p + 1, false);
        uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, IREG_TEMP0);
        *op_pc += 4;
    }
    if (!op_ssegs && rm == 5)
        return &cpu_state.seg_ss;
    return seg;
}

// Splits the ModRM byte into cpu_state first, because both generators read mod and rm from there.
// A register operand (mod 3) returns null with no uops emitted and op_pc unchanged.
x86seg_t *codegen_generate_ea(ir_data_t *ir, x86seg_t *seg, uint32_t fetchdat, int op_ssegs, uint32_t *op_pc,
                              uint32_t op_32, int stack_offset)
{
    cpu_state.mod = int8_t((fetchdat >> 6) & 3);
    cpu_state.reg = int8_t((fetchdat >> 3) & 7);
    cpu_state.rm = int8_t(fetchdat & 7);
    if (cpu_state.mod == 3)
        return nullptr;
    // Bit 9 of op_32 selects 32-bit addressing.
    if (op_32 & 0x200)
        return codegen_generate_ea_32_long(ir, seg, fetchdat, op_ssegs, op_pc, stack_offset);
    return codegen_generate_ea_16_long(ir, seg, fetchdat, op_ssegs, op_pc);
}

// ---------------------------------------------------------------------------
// Null-selector checks

namespace {

// Emits a null-selector test, a base equal to FFFFFFFFh, that jumps to the GPF routine. Nothing is
// emitted in real or V86 mode, for CS and SS, for a segment already tested, or for one that
// seg_flat_now accepts.
void check_seg(ir_data_t *ir, x86seg_t *seg)
{
    if (!(cpu_state.CR0 & CR0_PE) || (cpu_state.eflags & VM_FLAG) || seg == &cpu_state.seg_cs ||
        seg == &cpu_state.seg_ss || seg->checked)
        return;
    if (codegen_ops::seg_flat_now(seg))
        return;
    if (seg != &cpu_state.seg_ds && seg != &cpu_state.seg_es && seg != &cpu_state.seg_fs &&
        seg != &cpu_state.seg_gs) {
        fatal("ireg_seg_base : unknown segment\n");
        return;
    }
    codegen_reg_mark_as_required();
    uop_CMP_IMM_JZ(ir, ireg_seg_base(seg), 0xFFFFFFFFu, codegen_gpf_rout);
    // Later accesses through this segment then skip the test while the flag stays set.
    seg->checked = 1;
}

} // namespace

void codegen_check_seg_read(codeblock_t *, ir_data_t *ir, x86seg_t *seg) { check_seg(ir, seg); }
void codegen_check_seg_write(codeblock_t *, ir_data_t *ir, x86seg_t *seg) { check_seg(ir, seg); }

void codegen_check_seg_access(ir_data_t *ir, const x86seg_t *seg, bool write)
{
    const bool pmode = x86_pmode_not_v86(); // part of the block key
    if (!write && !pmode)
        return;
    const int t = IREG_TEMP2 | IREG_SIZE_L;
    // The access byte is loaded when the block runs, so the test sees the descriptor loaded at
    // that moment and not the one present at translation.
    uop_MOVZX_REG_PTR_8(ir, t, const_cast<uint8_t *>(&seg->access));
    if (!write) {
        // Keeps the code bit (08h) and the readable/writable bit (02h). Execute-only code such as
        // 98h leaves 08h and faults; readable code 9Ah leaves 0Ah and data 92h leaves 02h, and
        // both pass.
        uop_AND_IMM(ir, t, t, 0x0A);
        uop_CMP_IMM_JZ(ir, t, 0x08, codegen_gpf_rout);
        return;
    }
    if (!pmode) {
        // Outside protected mode only the writable bit counts.
        uop_AND_IMM(ir, t, t, 0x02);
        uop_CMP_IMM_JZ(ir, t, 0, codegen_gpf_rout);
        return;
    }
    uop_AND_IMM(ir, t, t, 0x0A);
    uop_XOR_IMM(ir, t, t, 0x02); // 0 for a writable data segment
    uop_MOV_IMM(ir, IREG_TEMP3 | IREG_SIZE_L, 0);
    // An unsigned compare with zero catches each nonzero result: writable data 92h gives 0 and
    // passes, read-only data 90h gives 2, and code 9Ah gives 8.
    uop_CMP_JNBE(ir, t, IREG_TEMP3 | IREG_SIZE_L, codegen_gpf_rout);
}
