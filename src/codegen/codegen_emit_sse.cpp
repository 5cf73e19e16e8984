// SSE and SSE2 emitters; they share the integer emitters' buffer and operand encodings.
#include "codegen/codegen_emit_sse.h"

#include "codegen/codegen_emit_detail.h"
#include "core/log.h"

using namespace emit_detail;

namespace {

// Turns calls into bytes of SSE code in a block's buffer; the XMM registers change only when the
// compiled block runs. The public emitters are thin: they choose a prefix, an opcode and the
// operand that goes in the ModRM reg field, then hand over to a local helper or to one of
// emit_detail's operand encoders. Code here that builds its own ModRM byte checks the registers
// first and writes nothing when one is out of range. Some sequences use R9 or RCX as scratch, so a
// live value there is lost. No state is kept here.
constexpr const char *BADREG = " - bad reg\n";

// A move through a host address: the frame's short form or an absolute address as the
// compiled code prefers, else the frame's long form or R9, which reach anywhere.
void xmm_abs(codeblock_t *block, const char *name, uint8_t prefix, uint8_t op, int x, void *p)
{
    // With the default max of 7, registers 8 to 15 are refused; the call then returns with nothing
    // written, so the block lacks this move.
    if (!regs_ok(name, " reg & 8\n", {x}))
        return;
    // The order is the preference, as pick returns the first form that reaches p. Indirect must
    // stay last: it costs an extra load and the content of R9.
    const Form f = pick(block, p, {Form::FrameShort, Form::Absolute, Form::FrameLong,
                                   Form::Indirect});
    // The 0 is the rex argument: x is 0..7 and these moves need no REX.W. x goes in the register
    // field for loads and stores alike; only prefix and opcode set the direction.
    emit_abs(block, f, prefix, 0, {0x0F, op}, x, p);
}

// prefix (0: none) 0F op, ModRM C0 + 8 * dst + src.
void xx(codeblock_t *block, const char *name, uint8_t prefix, uint8_t op, int dst, int src)
{
    // A zero prefix can't be passed on as a byte, since 00 is an opcode of its own (ADD), so the
    // list is built without it. For dst 1 and src 2, ModRM is C0 + 8 + 2 = CA: ADDPS gives 0F 58
    // CA and ADDSD F2 0F 58 CA.
    if (prefix)
        rr(block, name, BADREG, {prefix, 0x0F, op}, dst, src);
    else
        rr(block, name, BADREG, {0x0F, op}, dst, src);
}

// A 128-bit pack or low interleave, then PSHUFD dst, dst, order; one reservation.
void two_step(codeblock_t *block, const char *name, uint8_t op, uint8_t order, int dst, int src)
{
    // The ModRM bytes below hold three bits per register and no REX byte is written, so 8..15 must
    // be refused here: masked with 7, register 9 would turn into 1.
    if (!regs_ok(name, BADREG, {dst, src}))
        return;
    // dst * 9 is 8 * dst + dst, which puts dst in both ModRM fields. For PACKSSWB with dst 1 and
    // src 2 the bytes are 66 0F 63 CA, then 66 0F 70 C9 88. PSHUFD rearranges what the first
    // instruction left in dst, so the two can't be swapped.
    emit(block, {0x66, 0x0F, op, uint8_t(0xC0 | (dst & 7) << 3 | (src & 7)), 0x66, 0x0F, 0x70,
                 uint8_t(0xC0 | (dst & 7) * 9), order});
}

// 66 0F group, ModRM C0 + 8 * ext + x, count.
void shift_imm(codeblock_t *block, const char *name, uint8_t group, int ext, int x, uint8_t count)
{
    // x is the only register to check: the reg field holds ext, which is part of the opcode.
    if (!regs_ok(name, BADREG, {x}))
        return;
    // For PSLLW with x 3 and count 4, ModRM is C0 | 6 << 3 | 3 = F3, so the bytes are 66 0F 71 F3
    // 04. A count past the lane width needs no clamp: the CPU then gives 0 for logical shifts and
    // fills the lane with its sign for arithmetic ones.
    emit(block, {0x66, 0x0F, group, uint8_t(0xC0 | ext << 3 | (x & 7)), count});
}

} // namespace

// Converts the low single of src into the low double of dst; the upper quadword of dst stays. The
// same opcode 5A under F2 converts the other way.
void host_x86_CVTSS2SD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTSS2SD_XREG_XREG", 0xF3, 0x5A, dst, src); }
// This form of MOVQ also clears bits 64 to 127 of dst, so it is not a full register copy.
void host_x86_MOVQ_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MOVQ_XREG_XREG", 0xF3, 0x7E, dst, src); }
void host_x86_PAND_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PAND_XREG_XREG", 0x66, 0xDB, dst, src); }
// PANDN inverts dst, not src: dst = ~dst & src. Swapping the operands changes the result, unlike
// with PAND, POR and PXOR.
void host_x86_PANDN_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PANDN_XREG_XREG", 0x66, 0xDF, dst, src); }
void host_x86_POR_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_POR_XREG_XREG", 0x66, 0xEB, dst, src); }
void host_x86_PXOR_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PXOR_XREG_XREG", 0x66, 0xEF, dst, src); }

// The general register is the ModRM rm operand both ways.
void host_x86_MOVD_REG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MOVD_REG_XREG", 0x66, 0x7E, src, dst); }
// Clears bits 32 to 127 of dst. The XMM register is the reg operand here as well, so the arguments
// pass in plain order while the opposite move swaps them.
void host_x86_MOVD_XREG_REG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MOVD_XREG_REG", 0x66, 0x6E, dst, src); }
// 48 is REX.W, which widens MOVD to 64 bits. It must stand between 66 and 0F, as a REX byte counts
// only directly before the opcode. For RAX from XMM1, ModRM is C0 + 8 * 1 + 0 = C8.
void host_x86_MOVQ_REG_XREG(codeblock_t *block, int dst, int src) { rr(block, "host_x86_MOVQ_REG_XREG", BADREG, {0x66, 0x48, 0x0F, 0x7E}, src, dst); }
void host_x86_MOVQ_XREG_REG(codeblock_t *block, int dst, int src) { rr(block, "host_x86_MOVQ_XREG_REG", BADREG, {0x66, 0x48, 0x0F, 0x6E}, dst, src); }

// Reads just 4 bytes of memory, since the source is a single.
void host_x86_CVTSS2SD_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index) { base_index(block, "host_x86_CVTSS2SD_XREG_BASE_INDEX", BADREG, {0xF3, 0x0F, 0x5A}, dst, base, index); }
void host_x86_MOVD_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index) { base_index(block, "host_x86_MOVD_XREG_BASE_INDEX", BADREG, {0x66, 0x0F, 0x6E}, dst, base, index); }
// In a store src still takes the register field, so the arguments are reordered for base_index.
void host_x86_MOVD_BASE_INDEX_XREG(codeblock_t *block, int base, int index, int src) { base_index(block, "host_x86_MOVD_BASE_INDEX_XREG", BADREG, {0x66, 0x0F, 0x7E}, src, base, index); }
void host_x86_MOVQ_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index) { base_index(block, "host_x86_MOVQ_XREG_BASE_INDEX", BADREG, {0xF3, 0x0F, 0x7E}, dst, base, index); }
// MOVQ to memory is 66 0F D6, not the load's F3 0F 7E. With 66 0F 7E, as in the MOVD form, only 32
// bits would be stored.
void host_x86_MOVQ_BASE_INDEX_XREG(codeblock_t *block, int base, int index, int src) { base_index(block, "host_x86_MOVQ_BASE_INDEX_XREG", BADREG, {0x66, 0x0F, 0xD6}, src, base, index); }

void host_x86_MOVQ_XREG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset)
{
    // The load zeroes the upper quadword of dst. The second string is a format of its own, whose
    // %i takes the refused offset.
    base_offset(block, "host_x86_MOVQ_XREG_BASE_OFFSET", "MOVQ_REG_BASE_OFFSET - offset %i\n",
                {0xF3, 0x0F, 0x7E}, dst, base, offset);
}
void host_x86_MOVQ_BASE_OFFSET_XREG(codeblock_t *block, int base, int offset, int src)
{
    base_offset(block, "host_x86_MOVQ_BASE_OFFSET_XREG", "MOVQ_BASE_OFFSET_XREG - offset %i\n",
                {0x66, 0x0F, 0xD6}, src, base, offset);
}

void host_x86_MOVQ_XREG_ABS(codeblock_t *block, int dst, void *p)
{
    // When neither a frame form nor the absolute form reaches p, the code emitted here overwrites
    // R9.
    xmm_abs(block, "host_x86_MOVQ_REG_ABS", 0xF3, 0x7E, dst, p);
}
void host_x86_MOVQ_ABS_XREG(codeblock_t *block, void *p, int src)
{
    xmm_abs(block, "host_x86_MOVQ_ABS_REG", 0x66, 0xD6, src, p);
}

void host_x86_MOVQ_XREG_ABS_REG_REG_SHIFT(codeblock_t *block, int dst, int32_t disp, int base,
                                          int index, int shift)
{
    // disp is signed and the index is scaled by 1 << shift: with shift 3, an index value of 2 and
    // disp -8, the address is base + 16 - 8.
    sib_disp(block, "host_x86_MOVQ_REG_ABS_REG_REG_SHIFT", BADREG, {0xF3, 0x0F, 0x7E}, dst, disp,
             base, index, shift);
}
void host_x86_MOVQ_ABS_REG_REG_SHIFT_XREG(codeblock_t *block, int32_t disp, int base, int index,
                                          int shift, int src)
{
    sib_disp(block, "host_x86_MOVQ_ABS_REG_REG_SHIFT_REG", BADREG, {0x66, 0x0F, 0xD6}, src, disp,
             base, index, shift);
}

void host_x86_LDMXCSR(codeblock_t *block, void *p)
{
    // No absolute form is offered here, unlike in xmm_abs: an address the frame forms can't reach
    // goes through R9.
    const Form f = pick(block, p, {Form::FrameShort, Form::FrameLong, Form::Indirect});
    // The 2 is no register: 0F AE is a group of instructions, and 2 in the reg field selects
    // LDMXCSR (3 would store MXCSR). So there is no register to check first.
    emit_abs(block, f, 0, 0, {0x0F, 0xAE}, 2, p);
}

void host_x86_ADDPS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_ADDPS_XREG_XREG", 0, 0x58, dst, src); }
void host_x86_CVTDQ2PS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTDQ2PS_XREG_XREG", 0, 0x5B, dst, src); }
// Operand order counts for MAXPS and MINPS: a lane with a NaN in either operand, or with two
// zeros, takes the value of src.
void host_x86_MAXPS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MAXPS_XREG_XREG", 0, 0x5F, dst, src); }
void host_x86_MINPS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MINPS_XREG_XREG", 0, 0x5D, dst, src); }
void host_x86_MULPS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MULPS_XREG_XREG", 0, 0x59, dst, src); }
void host_x86_SUBPS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_SUBPS_XREG_XREG", 0, 0x5C, dst, src); }
// The lanes of dst become dst0, src0, dst1, src1.
void host_x86_UNPCKLPS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_UNPCKLPS_XREG_XREG", 0, 0x14, dst, src); }
// The 66 prefix turns opcode 5B from integer-to-single into single-to-integer. Rounding follows
// MXCSR; a NaN or an out-of-range value gives 80000000h.
void host_x86_CVTPS2DQ_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTPS2DQ_XREG_XREG", 0x66, 0x5B, dst, src); }
// A compare: dst is not written. The result is in ZF, PF and CF, all set when an operand is NaN,
// so emitted code must use the flags before another instruction changes them.
void host_x86_COMISD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_COMISD_XREG_XREG", 0x66, 0x2E, dst, src); }
void host_x86_PADDB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDB_XREG_XREG", 0x66, 0xFC, dst, src); }
void host_x86_PADDW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDW_XREG_XREG", 0x66, 0xFD, dst, src); }
void host_x86_PADDD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDD_XREG_XREG", 0x66, 0xFE, dst, src); }
// Saturating, unlike PADDB: signed bytes 100 + 100 give 127 here, where PADDB wraps to -56.
void host_x86_PADDSB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDSB_XREG_XREG", 0x66, 0xEC, dst, src); }
void host_x86_PADDSW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDSW_XREG_XREG", 0x66, 0xED, dst, src); }
void host_x86_PADDUSB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDUSB_XREG_XREG", 0x66, 0xDC, dst, src); }
void host_x86_PADDUSW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PADDUSW_XREG_XREG", 0x66, 0xDD, dst, src); }
// The compares leave a mask in dst: all ones in a lane where the relation holds, zeros elsewhere.
void host_x86_PCMPEQB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PCMPEQB_XREG_XREG", 0x66, 0x74, dst, src); }
void host_x86_PCMPEQW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PCMPEQW_XREG_XREG", 0x66, 0x75, dst, src); }
void host_x86_PCMPEQD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PCMPEQD_XREG_XREG", 0x66, 0x76, dst, src); }
// Signed test of dst > src, so byte 80h counts as -128 and is below 7Fh. Operand order matters,
// unlike in PCMPEQB.
void host_x86_PCMPGTB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PCMPGTB_XREG_XREG", 0x66, 0x64, dst, src); }
void host_x86_PCMPGTW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PCMPGTW_XREG_XREG", 0x66, 0x65, dst, src); }
void host_x86_PCMPGTD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PCMPGTD_XREG_XREG", 0x66, 0x66, dst, src); }
// Multiplies signed words and adds neighbouring products into dwords: words 1, 2 by 3, 4 give 3 +
// 8 = 11.
void host_x86_PMADDWD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PMADDWD_XREG_XREG", 0x66, 0xF5, dst, src); }
// Keeps the high 16 bits of the signed products, PMULLW the low 16: 300 * 300 = 90000 gives 1 here
// and 24464 there.
void host_x86_PMULHW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PMULHW_XREG_XREG", 0x66, 0xE5, dst, src); }
void host_x86_PMULLW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PMULLW_XREG_XREG", 0x66, 0xD5, dst, src); }
void host_x86_PSUBB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBB_XREG_XREG", 0x66, 0xF8, dst, src); }
void host_x86_PSUBW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBW_XREG_XREG", 0x66, 0xF9, dst, src); }
void host_x86_PSUBD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBD_XREG_XREG", 0x66, 0xFA, dst, src); }
void host_x86_PSUBSB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBSB_XREG_XREG", 0x66, 0xE8, dst, src); }
void host_x86_PSUBSW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBSW_XREG_XREG", 0x66, 0xE9, dst, src); }
// Unsigned subtraction that stops at 0: 5 - 9 gives 0, not 252.
void host_x86_PSUBUSB_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBUSB_XREG_XREG", 0x66, 0xD8, dst, src); }
void host_x86_PSUBUSW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PSUBUSW_XREG_XREG", 0x66, 0xD9, dst, src); }
// The low interleaves need no PSHUFD: the low quadword of the 128-bit result is already what the
// 64-bit MMX form gives.
void host_x86_PUNPCKLBW_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PUNPCKLBW_XREG_XREG", 0x66, 0x60, dst, src); }
void host_x86_PUNPCKLWD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PUNPCKLWD_XREG_XREG", 0x66, 0x61, dst, src); }
void host_x86_PUNPCKLDQ_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_PUNPCKLDQ_XREG_XREG", 0x66, 0x62, dst, src); }
// The F2 forms work on the low double alone and leave the upper quadword of dst as it was.
void host_x86_ADDSD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_ADDSD_XREG_XREG", 0xf2, 0x58, dst, src); }
// Writes only the low 32 bits of dst, rounded by MXCSR; the other bits stay.
void host_x86_CVTSD2SS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTSD2SS_XREG_XREG", 0xf2, 0x5A, dst, src); }
void host_x86_DIVSD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_DIVSD_XREG_XREG", 0xf2, 0x5E, dst, src); }
void host_x86_MAXSD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MAXSD_XREG_XREG", 0xf2, 0x5F, dst, src); }
void host_x86_MULSD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_MULSD_XREG_XREG", 0xf2, 0x59, dst, src); }
// dst = square root of src: the old low double of dst is no input, unlike in ADDSD or MULSD.
void host_x86_SQRTSD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_SQRTSD_XREG_XREG", 0xf2, 0x51, dst, src); }
void host_x86_SUBSD_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_SUBSD_XREG_XREG", 0xf2, 0x5C, dst, src); }
void host_x86_DIVSS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_DIVSS_XREG_XREG", 0xf3, 0x5E, dst, src); }
void host_x86_SQRTSS_XREG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_SQRTSS_XREG_XREG", 0xf3, 0x51, dst, src); }

// The 128-bit pack leaves dst's wanted 4 bytes in dword 0 and src's in dword 2. Order 88h is 10 00
// 10 00 in binary, so the low quadword takes dwords 0 and 2.
void host_x86_PACKSSWB_XREG_XREG(codeblock_t *block, int dst, int src) { two_step(block, "host_x86_PACKSSWB_XREG_XREG", 0x63, 0x88, dst, src); }
void host_x86_PACKSSDW_XREG_XREG(codeblock_t *block, int dst, int src) { two_step(block, "host_x86_PACKSSDW_XREG_XREG", 0x6B, 0x88, dst, src); }
void host_x86_PACKUSWB_XREG_XREG(codeblock_t *block, int dst, int src) { two_step(block, "host_x86_PACKUSWB_XREG_XREG", 0x67, 0x88, dst, src); }
// The interleave of both low quadwords fills 128 bits, and its upper half is what the 64-bit high
// unpack gives. Order EEh is 11 10 11 10 in binary, so dwords 2 and 3 move down.
void host_x86_PUNPCKHBW_XREG_XREG(codeblock_t *block, int dst, int src) { two_step(block, "host_x86_PUNPCKHBW_XREG_XREG", 0x60, 0xEE, dst, src); }
void host_x86_PUNPCKHWD_XREG_XREG(codeblock_t *block, int dst, int src) { two_step(block, "host_x86_PUNPCKHWD_XREG_XREG", 0x61, 0xEE, dst, src); }
void host_x86_PUNPCKHDQ_XREG_XREG(codeblock_t *block, int dst, int src) { two_step(block, "host_x86_PUNPCKHDQ_XREG_XREG", 0x62, 0xEE, dst, src); }
void host_x86_CMPPS_XREG_XREG(codeblock_t *block, int dst, int src, uint8_t pred)
{
    if (!regs_ok("host_x86_CMPPS_XREG_XREG", BADREG, {dst, src}))
        return;
    // The predicate follows ModRM as an immediate, which xx has no room for. For dst 1, src 2 and
    // pred 0 the bytes are 0F C2 CA 00; lanes that pass become all ones, the others 0.
    emit(block, {0x0F, 0xC2, uint8_t(0xC0 | (dst & 7) << 3 | (src & 7)), pred});
}

// The general register is the reg operand here and the XMM register rm. A NaN or a value that
// doesn't fit gives 80000000h.
void host_x86_CVTSD2SI_REG_XREG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTSD2SI_REG_XREG", 0xF2, 0x2D, dst, src); }
void host_x86_CVTSD2SI_REG64_XREG(codeblock_t *block, int dst, int src) { rr(block, "host_x86_CVTSD2SI_REG64_XREG", BADREG, {0xF2, 0x48, 0x0F, 0x2D}, dst, src); }
void host_x86_CVTSI2SD_XREG_REG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTSI2SD_XREG_REG", 0xF2, 0x2A, dst, src); }
// Can round, as a single has 24 bits of precision: 16777217 becomes 16777216 when rounding to
// nearest. The 32-bit CVTSI2SD is exact.
void host_x86_CVTSI2SS_XREG_REG(codeblock_t *block, int dst, int src) { xx(block, "host_x86_CVTSI2SS_XREG_REG", 0xF3, 0x2A, dst, src); }
void host_x86_CVTSI2SD_XREG_REG64(codeblock_t *block, int dst, int src) { rr(block, "host_x86_CVTSI2SD_XREG_REG64", BADREG, {0xF2, 0x48, 0x0F, 0x2A}, dst, src); }

// In these calls the group byte sets the lane width (71 words, 72 dwords, 73 quadwords) and the
// extension the kind: 6 left, 4 arithmetic right, 2 logical right.
void host_x86_PSLLW_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSLLW_XREG_IMM", 0x71, 6, x, count); }
void host_x86_PSLLD_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSLLD_XREG_IMM", 0x72, 6, x, count); }
void host_x86_PSLLQ_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSLLQ_XREG_IMM", 0x73, 6, x, count); }
void host_x86_PSRAW_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSRAW_XREG_IMM", 0x71, 4, x, count); }
void host_x86_PSRAD_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSRAD_XREG_IMM", 0x72, 4, x, count); }
void host_x86_PSRLW_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSRLW_XREG_IMM", 0x71, 2, x, count); }
void host_x86_PSRLD_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSRLD_XREG_IMM", 0x72, 2, x, count); }
void host_x86_PSRLQ_XREG_IMM(codeblock_t *block, int x, uint8_t count) { shift_imm(block, "host_x86_PSRLQ_XREG_IMM", 0x73, 2, x, count); }
void host_x86_PSRAQ_XREG_IMM(codeblock_t *block, int x, uint8_t count)
{
    // RCX is overwritten by the sequence below and not restored, and SAR changes the flags, so
    // neither may be live here.
    if (!regs_ok("host_x86_PSRAQ_XREG_IMM", BADREG, {x}))
        return;
    // SAR on a 64-bit register uses only the low six bits of the count, so 64 would shift by 0.
    // With 63 the result is all sign bits, as a larger count should give.
    const uint8_t c = count > 63 ? 63 : count;
    // One ModRM byte serves both moves, because 7E and 6E both keep the XMM register in reg: x 2
    // gives C0 | 10 | 1 = D1. The move back clears the upper quadword of x.
    const uint8_t m = uint8_t(0xC0 | (x & 7) << 3 | 1); // reg field x, rm RCX
    // MOVQ RCX, x; SAR RCX, c; MOVQ x, RCX
    emit(block, {0x66, 0x48, 0x0F, 0x7E, m, 0x48, 0xC1, 0xF9, c, 0x66, 0x48, 0x0F, 0x6E, m});
}
