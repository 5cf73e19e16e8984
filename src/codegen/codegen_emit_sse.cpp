// SSE and SSE2 emitters; they share the integer emitters' buffer and operand encodings.
#include "codegen/codegen_emit_sse.h"

#include "codegen/codegen_emit_detail.h"
#include "core/log.h"

using namespace emit_detail;

namespace {

constexpr const char *BADREG = " - bad reg\n";

// A move through a host address: the frame's short form or an absolute address as the
// compiled code prefers, else the frame's long form or R9, which reach anywhere.
void xmm_abs(codeblock_t *block, const char *name, uint8_t prefix, uint8_t op, int x, void *p)
{
    if (!regs_ok(name, " reg & 8\n", {x}))
        return;
    const Form f = pick(block, p, {Form::FrameShort, Form::Absolute, Form::FrameLong,
                                   Form::Indirect});
    emit_abs(block, f, prefix, 0, {0x0F, op}, x, p);
}

} // namespace

void host_x86_CVTSS2SD_XREG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_CVTSS2SD_XREG_XREG", BADREG, {0xF3, 0x0F, 0x5A}, dst, src);
}
void host_x86_MOVQ_XREG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVQ_XREG_XREG", BADREG, {0xF3, 0x0F, 0x7E}, dst, src);
}
void host_x86_PAND_XREG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_PAND_XREG_XREG", BADREG, {0x66, 0x0F, 0xDB}, dst, src);
}
void host_x86_PANDN_XREG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_PANDN_XREG_XREG", BADREG, {0x66, 0x0F, 0xDF}, dst, src);
}
void host_x86_POR_XREG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_POR_XREG_XREG", BADREG, {0x66, 0x0F, 0xEB}, dst, src);
}
void host_x86_PXOR_XREG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_PXOR_XREG_XREG", BADREG, {0x66, 0x0F, 0xEF}, dst, src);
}

void host_x86_MOVD_REG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVD_REG_XREG", BADREG, {0x66, 0x0F, 0x7E}, src, dst);
}
void host_x86_MOVD_XREG_REG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVD_XREG_REG", BADREG, {0x66, 0x0F, 0x6E}, dst, src);
}
void host_x86_MOVQ_REG_XREG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVQ_REG_XREG", BADREG, {0x66, 0x48, 0x0F, 0x7E}, src, dst);
}
void host_x86_MOVQ_XREG_REG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVQ_XREG_REG", BADREG, {0x66, 0x48, 0x0F, 0x6E}, dst, src);
}

void host_x86_CVTSS2SD_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_CVTSS2SD_XREG_BASE_INDEX", BADREG, {0xF3, 0x0F, 0x5A}, dst, base,
               index);
}
void host_x86_MOVD_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_MOVD_XREG_BASE_INDEX", BADREG, {0x66, 0x0F, 0x6E}, dst, base,
               index);
}
void host_x86_MOVD_BASE_INDEX_XREG(codeblock_t *block, int base, int index, int src)
{
    base_index(block, "host_x86_MOVD_BASE_INDEX_XREG", BADREG, {0x66, 0x0F, 0x7E}, src, base,
               index);
}
void host_x86_MOVQ_XREG_BASE_INDEX(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_MOVQ_XREG_BASE_INDEX", BADREG, {0xF3, 0x0F, 0x7E}, dst, base,
               index);
}
void host_x86_MOVQ_BASE_INDEX_XREG(codeblock_t *block, int base, int index, int src)
{
    base_index(block, "host_x86_MOVQ_BASE_INDEX_XREG", BADREG, {0x66, 0x0F, 0xD6}, src, base,
               index);
}

void host_x86_MOVQ_XREG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset)
{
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
    xmm_abs(block, "host_x86_MOVQ_REG_ABS", 0xF3, 0x7E, dst, p);
}
void host_x86_MOVQ_ABS_XREG(codeblock_t *block, void *p, int src)
{
    xmm_abs(block, "host_x86_MOVQ_ABS_REG", 0x66, 0xD6, src, p);
}

void host_x86_MOVQ_XREG_ABS_REG_REG_SHIFT(codeblock_t *block, int dst, int32_t disp, int base,
                                          int index, int shift)
{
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
    const Form f = pick(block, p, {Form::FrameShort, Form::FrameLong, Form::Indirect});
    emit_abs(block, f, 0, 0, {0x0F, 0xAE}, 2, p);
}
