// Out-of-line copies of the handler frame's decoders and prefetch model.
#include "cpu/386_common.h"

void fetch_ea_16_long(uint32_t fetchdat)
{
    fetch_ea_16_inline(fetchdat);
}

void fetch_ea_32_long(uint32_t fetchdat)
{
    fetch_ea_32_inline(fetchdat);
}

void prefetch_run(int instr_cycles, int bytes, int modrm, int reads, int reads_l, int writes, int writes_l,
                  int ea32)
{
    prefetch_run_inline(instr_cycles, bytes, modrm, reads, reads_l, writes, writes_l, ea32);
}
