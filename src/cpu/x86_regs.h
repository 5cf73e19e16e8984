// Register-name views of cpu_state for the CPU cores and handlers.
#pragma once

#include "cpu/cpu.h"

#define EAX cpu_state.regs[0].l
#define ECX cpu_state.regs[1].l
#define EDX cpu_state.regs[2].l
#define EBX cpu_state.regs[3].l
#define ESP cpu_state.regs[4].l
#define EBP cpu_state.regs[5].l
#define ESI cpu_state.regs[6].l
#define EDI cpu_state.regs[7].l

#define AX cpu_state.regs[0].w
#define CX cpu_state.regs[1].w
#define DX cpu_state.regs[2].w
#define BX cpu_state.regs[3].w
#define SP cpu_state.regs[4].w
#define BP cpu_state.regs[5].w
#define SI cpu_state.regs[6].w
#define DI cpu_state.regs[7].w

#define AL cpu_state.regs[0].b.l
#define CL cpu_state.regs[1].b.l
#define DL cpu_state.regs[2].b.l
#define BL cpu_state.regs[3].b.l
#define AH cpu_state.regs[0].b.h
#define CH cpu_state.regs[1].b.h
#define DH cpu_state.regs[2].b.h
#define BH cpu_state.regs[3].b.h

#define CS cpu_state.seg_cs.seg
#define DS cpu_state.seg_ds.seg
#define ES cpu_state.seg_es.seg
#define SS cpu_state.seg_ss.seg
#define FS cpu_state.seg_fs.seg
#define GS cpu_state.seg_gs.seg

// Byte register n in encoding order: AL, CL, DL, BL, AH, CH, DH, BH.
inline uint8_t &cpu_reg8(int n) { return n & 4 ? cpu_state.regs[n & 3].b.h : cpu_state.regs[n & 3].b.l; }
