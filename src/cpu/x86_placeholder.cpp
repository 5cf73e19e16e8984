// Placeholders of the 286-and-later processor until its interpreter exists: handler maps
// that hold only the invalid-opcode handler, a loop that runs them, and the Cyrix
// configuration ports.
#include "core/log.h"
#include "core/mem.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_ops.h"
#include "cpu/x86_regs.h"
#include "machines/model.h"

// Runs a processor for which every table slot raises invalid opcode. exec386 reads an opcode byte
// and the three bytes after it, picks a handler from the installed x86_opcodes map and charges one
// cycle on top of what the handler takes. cyrix_read and cyrix_write share the index in
// cyrix_addr, so a write to the index port must come before the data access it is meant for.
#define R4(x) x, x, x, x
#define R16(x) R4(x), R4(x), R4(x), R4(x)
#define R64(x) R16(x), R16(x), R16(x), R16(x)
#define R256(x) R64(x), R64(x), R64(x), R64(x)
// Every slot has to be spelled out: an initialiser that is too short would leave null pointers,
// and exec386 calls the slot without testing it.
#define R1024(x) R256(x), R256(x), R256(x), R256(x)

int ILLEGAL(uint32_t fetchdat)
{
    // exec386 has already moved pc past the opcode, so it goes back to the start of the
    // instruction before the fault is raised.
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
    // Added rather than assigned, so an overrun carries over: a slice that ended at -3 leaves 97
    // of the next 100 cycles.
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
        // The bytes are packed lowest address first: 12h 34h 56h after the opcode give 563412h.
        const uint32_t fetchdat = readmembl(addr + 1) | (readmembl(addr + 2) << 8) | (readmembl(addr + 3) << 16);
        cpu_state.pc++;
        // op32 holds the size bits 100h and 200h, so opcode 90h with op32 at 300h uses slot 390h.
        // The mask keeps the index inside the 1024 entries.
        x86_opcodes[(opcode | cpu_state.op32) & 0x3FF](fetchdat);
        cpu_state.cycles -= 1;
        ins++;
        insc++;
        // Counts the cycles the handler took off as well as the fixed one above, since start was
        // read before the call.
        tsc += (uint64_t)(start - cpu_state.cycles);
        if (timer_is_due())
            timer_process();
    }
}

void exec386_dynarec(int cycles) { exec386(cycles); }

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
    // Indexes FEh and FFh return the low and high byte of cyrix_dir, or FFh while no CPU is
    // selected.
    case 0xFE: return cpu_s ? (uint8_t)cpu_s->cyrix_dir : 0xFF;
    case 0xFF: return cpu_s ? (uint8_t)(cpu_s->cyrix_dir >> 8) : 0xFF;
    default: return 0xFF;
    }
}

void cyrix_write(uint16_t port, uint8_t val, void *priv)
{
    if (!(port & 1)) {
        // The index stays in place after a data access, so repeated data reads return the same
        // register.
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
    // FEh and FFh also end here, which makes the two identification bytes read-only.
    default: break;
    }
}
