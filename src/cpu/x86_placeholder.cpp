// Placeholders of the 286-and-later processor until its interpreter exists: handler maps
// that hold only the invalid-opcode handler, a loop that runs them, real-mode segment
// loads and interrupt delivery, and the Cyrix configuration ports.
#include "core/log.h"
#include "core/mem.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_ops.h"
#include "cpu/x86_regs.h"
#include "machines/model.h"

#define R4(x) x, x, x, x
#define R16(x) R4(x), R4(x), R4(x), R4(x)
#define R64(x) R16(x), R16(x), R16(x), R16(x)
#define R256(x) R64(x), R64(x), R64(x), R64(x)
#define R1024(x) R256(x), R256(x), R256(x), R256(x)

int ILLEGAL(uint32_t fetchdat)
{
    cpu_state.pc = cpu_state.oldpc;
    x86illegal();
    return 1;
}

const x86_op_t ops_286[1024] = {R1024(ILLEGAL)}, ops_386[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_286_0f[1024] = {R1024(ILLEGAL)}, ops_386_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_winchip_0f[1024] = {R1024(ILLEGAL)}, ops_winchip2_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_pentium_0f[1024] = {R1024(ILLEGAL)}, ops_pentiummmx_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_c6x86_0f[1024] = {R1024(ILLEGAL)}, ops_c6x86mx_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_pentiumpro_0f[1024] = {R1024(ILLEGAL)}, ops_pentium2_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_REPE[1024] = {R1024(ILLEGAL)}, ops_REPNE[1024] = {R1024(ILLEGAL)};
const x86_op_t ops_3DNOW[256] = {R256(ILLEGAL)};

const x86_op_t dynarec_ops_286[1024] = {R1024(ILLEGAL)}, dynarec_ops_386[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_286_0f[1024] = {R1024(ILLEGAL)}, dynarec_ops_386_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_winchip_0f[1024] = {R1024(ILLEGAL)}, dynarec_ops_winchip2_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_pentium_0f[1024] = {R1024(ILLEGAL)}, dynarec_ops_pentiummmx_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_c6x86_0f[1024] = {R1024(ILLEGAL)}, dynarec_ops_c6x86mx_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_pentiumpro_0f[1024] = {R1024(ILLEGAL)}, dynarec_ops_pentium2_0f[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_REPE[1024] = {R1024(ILLEGAL)}, dynarec_ops_REPNE[1024] = {R1024(ILLEGAL)};
const x86_op_t dynarec_ops_3DNOW[256] = {R256(ILLEGAL)};

// Runs one slice: every instruction is dispatched through the installed one-byte map.
void exec386(int cycles)
{
    cpu_state.cycles += cycles;
    while (cpu_state.cycles > 0 && !tavo_fatal_stopped) {
        const int start = cpu_state.cycles;
        x86_was_reset = 0;
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = use32;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const uint32_t addr = cpu_state.seg_cs.base + cpu_state.pc;
        const uint8_t opcode = readmembl(addr);
        const uint32_t fetchdat = readmembl(addr + 1) | (readmembl(addr + 2) << 8) | (readmembl(addr + 3) << 16);
        cpu_state.pc++;
        x86_opcodes[(opcode | cpu_state.op32) & 0x3FF](fetchdat);
        cpu_state.cycles -= 1;
        ins++;
        insc++;
        tsc += (uint64_t)(start - cpu_state.cycles);
        if (timer_is_due())
            timer_process();
    }
}

void exec386_dynarec(int cycles) { exec386(cycles); }

void x86seg_reset()
{
    x86seg_t *segs[] = {&cpu_state.seg_cs, &cpu_state.seg_ds, &cpu_state.seg_es,
                        &cpu_state.seg_ss, &cpu_state.seg_fs, &cpu_state.seg_gs};
    for (x86seg_t *s : segs) {
        s->access = 2;
        s->access_high = 0;
        s->limit = 0xFFFF;
        s->limit_low = 0;
        s->limit_high = 0xFFFF;
        s->base = 0;
        s->seg = 0;
    }
    if (AT) {
        cpu_state.seg_cs.base = 0xF0000;
        cpu_state.seg_cs.seg = 0xF000;
    } else {
        cpu_state.seg_cs.base = 0xFFFF0;
        cpu_state.seg_cs.seg = 0xFFFF;
    }
}

// Real-mode segment loads: base = selector x 16.
int loadseg(uint16_t seg, x86seg_t *s)
{
    s->access = 0x62;
    s->access_high = 0;
    s->base = (uint32_t)seg << 4;
    s->seg = seg;
    s->checked = 1;
    if (s == &cpu_state.seg_ds) {
        if (s->base || s->limit_low || s->limit_high != 0xFFFFFFFF)
            cpu_cur_status |= CPU_STATUS_NOTFLATDS;
        else
            cpu_cur_status &= ~CPU_STATUS_NOTFLATDS;
    } else if (s == &cpu_state.seg_ss) {
        if (s->base || s->limit_low || s->limit_high != 0xFFFFFFFF)
            cpu_cur_status |= CPU_STATUS_NOTFLATSS;
        else
            cpu_cur_status &= ~CPU_STATUS_NOTFLATSS;
    }
    return 0;
}

void loadcs(uint16_t seg)
{
    x86seg_t &s = cpu_state.seg_cs;
    s.base = (uint32_t)seg << 4;
    s.limit = 0xFFFF;
    s.limit_low = 0;
    s.limit_high = 0xFFFF;
    s.seg = seg;
    s.access = 2;
    oldcpl = 0;
}

// Real-mode interrupt delivery through the vector table.
void x86_int(int num)
{
    flags_rebuild();
    const uint32_t ss = cpu_state.seg_ss.base;
    writememwl(ss + (uint16_t)(SP - 2), cpu_state.flags);
    writememwl(ss + (uint16_t)(SP - 4), CS);
    writememwl(ss + (uint16_t)(SP - 6), (uint16_t)cpu_state.pc);
    SP -= 6;
    cpu_state.flags &= ~(I_FLAG | T_FLAG);
    const uint32_t v = idt.base + ((uint32_t)(num & 0xFF) << 2);
    const uint16_t ip = readmemwl(v);
    const uint16_t cs = readmemwl(v + 2);
    loadcs(cs);
    cpu_state.pc = ip;
    cpu_block_end = 1;
}

void x86illegal()
{
    pclog_limited("Illegal opcode %02X at %04X:%04X\n",
                  readmembl(cpu_state.seg_cs.base + cpu_state.oldpc), CS, cpu_state.oldpc);
    x86_int(6);
}

static void x86_fault(int vector, uint16_t error)
{
    if (!cpu_state.abrt) {
        cpu_state.abrt = (uint8_t)vector;
        abrt_error = error;
    }
}

void x86gpf(const char *s, uint16_t error)
{
    if (s)
        pclog_limited("General protection fault: %s\n", s);
    x86_fault(13, error);
}
void x86gpf_expected(const char *s, uint16_t error) { x86_fault(13 | 0x80, error); }
void x86ss(const char *s, uint16_t error) { x86_fault(12, error); }
void x86ts(const char *s, uint16_t error) { x86_fault(10, error); }
void x86np(const char *s, uint16_t error) { x86_fault(11, error); }

void x86_doabrt(int x86_abrt)
{
    cpu_state.pc = cpu_state.oldpc;
    x86_int(x86_abrt & 0x7F);
}

// Cyrix configuration registers behind ports 22h (index) and 23h (data).
uint8_t cyrix_read(uint16_t port, void *priv)
{
    if (!(port & 1))
        return 0xFF;
    switch (cyrix_addr) {
    case 0xC0: return ccr0;
    case 0xC1: return ccr1;
    case 0xC2: return ccr2;
    case 0xC3: return ccr3;
    case 0xE8: return ccr4;
    case 0xE9: return ccr5;
    case 0xEA: return ccr6;
    case 0xFE: return cpu_s ? (uint8_t)cpu_s->cyrix_dir : 0xFF;
    case 0xFF: return cpu_s ? (uint8_t)(cpu_s->cyrix_dir >> 8) : 0xFF;
    default: return 0xFF;
    }
}

void cyrix_write(uint16_t port, uint8_t val, void *priv)
{
    if (!(port & 1)) {
        cyrix_addr = val;
        return;
    }
    switch (cyrix_addr) {
    case 0xC0: ccr0 = val; break;
    case 0xC1: ccr1 = val; break;
    case 0xC2: ccr2 = val; break;
    case 0xC3: ccr3 = val; break;
    case 0xE8: ccr4 = val; break;
    case 0xE9: ccr5 = val; break;
    case 0xEA: ccr6 = val; break;
    default: break;
    }
}
