// The accumulators batch the instruction count and cycle budget of recompiled code into a
// few immediate additions; the loaders read immediates from guest code at run time.
#include "codegen/codegen_accumulate.h"

#include "core/mem.h"
#include "cpu/cpu.h"

acc_reg_t acc_regs[ACCREG_COUNT] = {{0, IREG_INS}, {0, IREG_CYCLES}};

void codegen_accumulate(int index, int delta)
{
    if (index >= 0 && index < ACCREG_COUNT)
        acc_regs[index].count += delta;
}

// The counters are only ever added to in compiled code: one add to memory each, no register.
void codegen_accumulate_flush(ir_data_t *ir)
{
    static_assert(ACCREG_COUNT == 2);
    void *const homes[ACCREG_COUNT] = {&cpu_state.recomp_ins, &cpu_state.cycles};
    for (int i = 0; i < ACCREG_COUNT; i++) {
        if (acc_regs[i].count)
            uop_ADD_PTR_IMM(ir, homes[i], uint32_t(acc_regs[i].count));
        acc_regs[i].count = 0;
    }
}

void codegen_accumulate_reset()
{
    for (acc_reg_t &acc : acc_regs)
        acc.count = 0;
}

namespace {

// The host base of the code page of addr, without refilling the code-fetch cache.
uint8_t *host_base(uint32_t addr)
{
    return (addr >> 12) == pccache ? pccache2 : getpccache(addr);
}

// Host base + linear address: the base is an offset that may lie below the page.
void *host_addr(uint8_t *base, uint32_t addr)
{
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(base) + addr);
}

} // namespace

void LOAD_IMMEDIATE_FROM_RAM_16_unaligned(codeblock_t *, ir_data_t *ir, int dest, uint32_t addr)
{
    uint8_t *h1 = host_base(addr);
    uint8_t *h2 = host_base(addr + 1);
    uop_MOVZX_REG_PTR_8(ir, IREG_TEMP3 | IREG_SIZE_W, host_addr(h2, addr + 1));
    uop_MOVZX_REG_PTR_8(ir, dest, host_addr(h1, addr));
    uop_SHL_IMM(ir, IREG_TEMP3 | IREG_SIZE_W, IREG_TEMP3 | IREG_SIZE_W, 8);
    uop_OR(ir, dest, dest, IREG_TEMP3 | IREG_SIZE_W);
}

void LOAD_IMMEDIATE_FROM_RAM_32_unaligned(codeblock_t *, ir_data_t *ir, int dest, uint32_t addr)
{
    const uint32_t lo = addr & ~3u, hi = (addr + 4) & ~3u;
    const uint32_t shift = (addr & 3) * 8;
    uint8_t *h1 = host_base(lo);
    uint8_t *h2 = host_base(hi);
    uop_MOV_REG_PTR(ir, dest, host_addr(h1, lo));
    uop_MOV_REG_PTR(ir, IREG_TEMP3, host_addr(h2, hi));
    uop_SHR_IMM(ir, dest, dest, shift);
    uop_SHL_IMM(ir, IREG_TEMP3, IREG_TEMP3, 32 - shift);
    uop_OR(ir, dest, dest, IREG_TEMP3);
}
