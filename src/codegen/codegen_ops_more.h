#pragma once
// Inline translators of the shift and rotate groups, SHLD/SHRD by an immediate, LEA, NOP, the
// accumulator sign extensions, groups F6h, F7h and FFh, the far-pointer loads, the flag
// instructions, the segment-register pushes and pops, PUSHA, POPA, LEAVE and PUSHF(D), and the
// few translation helpers they share beyond the common ones.
#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_ops_helpers.h"
#include "cpu/x86_flags.h"

namespace codegen_ops {

// The host address of a CPU-core routine that compiled code calls.
inline void *host_fn(void (*fn)()) { return reinterpret_cast<void *>(fn); }

} // namespace codegen_ops

// Shifts and rotates: C0h, C1h, D0h-D3h; SHLD and SHRD by an immediate (0Fh A4h, ACh).
ROP_DECL(ropC0);
ROP_DECL(ropC1_w);
ROP_DECL(ropC1_l);
ROP_DECL(ropD0);
ROP_DECL(ropD1_w);
ROP_DECL(ropD1_l);
ROP_DECL(ropD2);
ROP_DECL(ropD3_w);
ROP_DECL(ropD3_l);
ROP_DECL(ropSHLD_16_imm);
ROP_DECL(ropSHLD_32_imm);
ROP_DECL(ropSHRD_16_imm);
ROP_DECL(ropSHRD_32_imm);

// LEA, NOP, PAUSE, CBW, CWDE, CWD, CDQ; groups F6h, F7h and FFh; RDTSC.
ROP_DECL(ropLEA_16);
ROP_DECL(ropLEA_32);
ROP_DECL(ropNOP);
ROP_DECL(ropPAUSE); // F3h 90h and F2h 90h
ROP_DECL(ropRDTSC);
ROP_DECL(ropCBW);
ROP_DECL(ropCWDE);
ROP_DECL(ropCWD);
ROP_DECL(ropCDQ);
ROP_DECL(ropF6);
ROP_DECL(ropF7_16);
ROP_DECL(ropF7_32);
ROP_DECL(ropFF_16);
ROP_DECL(ropFF_32);

// SETcc (0Fh 90h-9Fh) and IMUL reg, r/m [, imm] (0Fh AFh, 69h, 6Bh).
ROP_DECL(ropSETcc);
ROP_DECL(ropCMOV_w);
ROP_DECL(ropCMOV_l);
ROP_DECL(ropIMUL_w_rm);
ROP_DECL(ropIMUL_l_rm);
ROP_DECL(ropIMUL_w_iw);
ROP_DECL(ropIMUL_l_il);
ROP_DECL(ropIMUL_w_ib);
ROP_DECL(ropIMUL_l_ib);

// Flag instructions.
ROP_DECL(ropCMC);
ROP_DECL(ropCLC);
ROP_DECL(ropSTC);
ROP_DECL(ropCLI);
ROP_DECL(ropSTI);
ROP_DECL(ropCLD);
ROP_DECL(ropSTD);

// Segment registers: pushes, pops and the far-pointer loads.
#define ROP_SEG_DECLS(S)                                                                                               \
    ROP_DECL(ropPUSH_##S##_16);                                                                                        \
    ROP_DECL(ropPUSH_##S##_32)
ROP_SEG_DECLS(CS);
ROP_SEG_DECLS(DS);
ROP_SEG_DECLS(ES);
ROP_SEG_DECLS(FS);
ROP_SEG_DECLS(GS);
ROP_SEG_DECLS(SS);
#undef ROP_SEG_DECLS
#define ROP_SEG_DECLS(S)                                                                                               \
    ROP_DECL(ropPOP_##S##_16);                                                                                         \
    ROP_DECL(ropPOP_##S##_32);                                                                                         \
    ROP_DECL(ropL##S##_16);                                                                                            \
    ROP_DECL(ropL##S##_32)
ROP_SEG_DECLS(DS);
ROP_SEG_DECLS(ES);
ROP_SEG_DECLS(FS);
ROP_SEG_DECLS(GS);
#undef ROP_SEG_DECLS
ROP_DECL(ropLSS_16);
ROP_DECL(ropLSS_32);

// PUSHA, POPA, LEAVE, PUSHF, PUSHFD.
ROP_DECL(ropPUSHA_16);
ROP_DECL(ropPUSHA_32);
ROP_DECL(ropPOPA_16);
ROP_DECL(ropPOPA_32);
ROP_DECL(ropLEAVE_16);
ROP_DECL(ropLEAVE_32);
ROP_DECL(ropPUSHF);
ROP_DECL(ropPUSHFD);
