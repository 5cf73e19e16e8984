// The 3DNow! translators, by suffix byte: packed-single arithmetic, minimum, maximum and
// compares, the integer conversions, the reciprocal estimates and their refinement steps, on
// MMX registers seen as two singles. The other suffixes run as calls of the interpreter's
// escape handler.
#include <array>

#include "codegen/codegen_ops_fpu_common.h"

using namespace rop_fp;

namespace {

// Operand order of a suffix: mm op source, op source (one operand), source op mm (PFSUBR),
// the source copied (PFRCPIT1, PFRCPIT2: the estimates are already exact) or mm kept
// (PFRSQIT1, whose memory operand is still read, so that it faults as the interpreter's).
enum class form { two, one, reversed, copy, keep };

template <uint32_t TYPE, form F = form::two, bool LOW32 = false>
uint32_t rop3DNOW(ROP_FP_ARGS)
{
    (void)opcode;
    if (!mmx_enter(block, ir, CPU_FEATURE_3DNOW))
        return 0;
    const int d = mm(int(fetchdat >> 3) & 7);
    uint32_t next; // the suffix byte's offset
    const int src = mmx_source(block, ir, fetchdat, op_32, op_pc, LOW32, &next);
    switch (F) {
    case form::two: uop_gen_reg_dst_src2(TYPE, ir, d, d, src); break;
    case form::one: uop_gen_reg_dst_src1(TYPE, ir, d, src); break;
    case form::reversed: uop_gen_reg_dst_src2(TYPE, ir, d, src, d); break;
    case form::copy: uop_MOV(ir, d, src); break;
    case form::keep: break;
    }
    mark_operand_bytes(block, op_pc, next + 1);
    return next + 1;
}

constexpr std::array<recomp_op_t, 256> make()
{
    std::array<recomp_op_t, 256> t{};
    t[0x0D] = rop3DNOW<UOP_PI2FD, form::one>;
    t[0x1D] = rop3DNOW<UOP_PF2ID, form::one>;
    t[0x90] = rop3DNOW<UOP_PFCMPGE>;
    t[0x94] = rop3DNOW<UOP_PFMIN>;
    t[0x96] = rop3DNOW<UOP_PFRCP, form::one, true>;
    t[0x97] = rop3DNOW<UOP_PFRSQRT, form::one, true>;
    t[0x9A] = rop3DNOW<UOP_PFSUB>;
    t[0x9E] = rop3DNOW<UOP_PFADD>;
    t[0xA0] = rop3DNOW<UOP_PFCMPGT>;
    t[0xA4] = rop3DNOW<UOP_PFMAX>;
    t[0xA6] = rop3DNOW<UOP_MOV, form::copy>;
    t[0xA7] = rop3DNOW<UOP_NOP, form::keep>;
    t[0xAA] = rop3DNOW<UOP_PFSUB, form::reversed>;
    t[0xB0] = rop3DNOW<UOP_PFCMPEQ>;
    t[0xB4] = rop3DNOW<UOP_PFMUL>;
    t[0xB6] = rop3DNOW<UOP_MOV, form::copy>;
    return t;
}
constexpr std::array<recomp_op_t, 256> table = make();

} // namespace

const recomp_op_t recomp_opcodes_3DNOW[256] = {ROP_TABLE_256(table, 0)};
