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

// Real and V86 mode keep #GP for stack references too.
bool x86_seg_fault(const x86seg_t *s, const char *msg)
{
    if (s == &cpu_state.seg_ss && x86_pmode_not_v86())
        x86ss(msg, 0);
    else
        x86gpf(msg, 0);
    return false;
}

bool x86_seg_limit_slow(const x86seg_t *s)
{
    if (x86seg_unlimited(*s) || !x86_pmode_not_v86())
        return true;
    return x86_seg_fault(s, "Limit check");
}
