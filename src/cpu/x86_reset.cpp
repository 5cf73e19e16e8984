// The flag and 16-bit addressing tables, and the soft reset that faults, the mode switch and
// the keyboard controller reach (with the part the full reset shares).
#include "cpu/x86.h"
#include "core/pending.h"

#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/x86_regs.h"

uint8_t znptable8[256];
uint16_t znptable16[65536];
uint16_t *mod1add[2][8];
x86seg_t *mod1seg[8];
int slowrm[8];

void (*x86_soft_reset_queue)();

static uint16_t zero;

static int parity_flag(unsigned v)
{
    return (__builtin_popcount(v & 0xFF) & 1) ? 0 : P_FLAG;
}

void makeznptable()
{
    for (int v = 0; v < 256; v++)
        znptable8[v] = (uint8_t)((v == 0 ? Z_FLAG : 0) | ((v & 0x80) ? N_FLAG : 0) | parity_flag(v));
    for (int v = 0; v < 65536; v++)
        znptable16[v] = (uint16_t)((v == 0 ? Z_FLAG : 0) | ((v & 0x8000) ? N_FLAG : 0) | parity_flag(v));
    pclog("znp8 b1 = %i %02X\n", __builtin_popcount(0xB1), znptable8[0xB1] & P_FLAG);
    pclog("znp16 65b1 = %i %02X\n", __builtin_popcount(0xB1), znptable16[0x65B1] & P_FLAG);
    pclog("znp16 b1 = %i %02X\n", __builtin_popcount(0xB1), znptable16[0xB1] & P_FLAG);
}

void makemod1table()
{
    static const int base_reg[8] = {3, 3, 5, 5, 6, 7, 5, 3}; // BX BX BP BP SI DI BP BX
    static const int index_reg[4] = {6, 7, 6, 7};            // SI DI SI DI
    for (int rm = 0; rm < 8; rm++) {
        mod1add[0][rm] = &cpu_state.regs[base_reg[rm]].w;
        mod1add[1][rm] = rm < 4 ? &cpu_state.regs[index_reg[rm]].w : &zero;
    }
    static const bool uses_ss[8] = {false, false, true, true, false, false, true, false};
    for (int rm = 0; rm < 8; rm++)
        mod1seg[rm] = uses_ss[rm] ? &cpu_state.seg_ss : &cpu_state.seg_ds;
    static const int slow[8] = {0, 1, 1, 0, 0, 0, 0, 0};
    memcpy(slowrm, slow, sizeof(slowrm));
}

// CR0, caches, the upper flags and CS:IP shared by both resets.
void x86_reset_common()
{
    x86_rep_resume_drop();
    use32 = 0;
    stack32 = 0;
    cpu_cur_status = 0;
    cpu_state.CR0 = is486 ? (uint32_t)CR0_CD : 0u;
    cpu_cache_int_enabled = 0;
    cpu_update_waitstates();
    cr4 = 0;
    cpu_state.eflags = 0;
    cgate32 = 0;
    if (AT) {
        loadcs(0xF000);
        cpu_state.pc = 0xFFF0;
        rammask = cpu_16bitbus ? 0xFFFFFF : 0xFFFFFFFF;
    } else {
        loadcs(0xFFFF);
        cpu_state.pc = 0;
        rammask = 0xFFFFF;
    }
    mem_lookup_changed = 1; // the address mask may have changed
    cpu_pending_note();
    cpu_state.flags = 2;
    cpu_state.flags_op = FLAGS_STORED;
    idt.base = 0;
}

void softresetx86()
{
    x86_reset_common();
    if (is386) {
        idt.limit = 0x3FF;
        for (auto &r : cpu_state.regs)
            r.l = 0;
    } else {
        idt.limit = 0xFFFF;
    }
    x86seg_reset();
    flushmmucache();
    x86_was_reset = 1;
    if (x86_soft_reset_queue)
        x86_soft_reset_queue();
}
