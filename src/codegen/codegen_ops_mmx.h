/*
 * Declares the translators that turn MMX instructions into uops and installs them in a 512-entry
 * table indexed by the opcode byte after 0Fh. A translator returns the offset of the next
 * instruction, or 0 to leave the instruction to an interpreter call. The fill writes just the
 * listed opcodes, so the table's other entries keep what they held.
 */
#pragma once
// The MMX translators and their slots of the 0Fh translator table.
#include <array>
#include <cstdint>

#include "codegen/codegen_ops.h"

// The parameter list must match recomp_op_t, since the slot table below stores these functions as
// that type.
#define ROP_MMX_DECL(name)                                                                         \
    uint32_t name(codeblock_t *block, ir_data_t *ir, uint8_t opcode, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
ROP_MMX_DECL(ropPADDB); ROP_MMX_DECL(ropPADDW); ROP_MMX_DECL(ropPADDD); ROP_MMX_DECL(ropPADDSB);
ROP_MMX_DECL(ropPADDSW); ROP_MMX_DECL(ropPADDUSB); ROP_MMX_DECL(ropPADDUSW); ROP_MMX_DECL(ropPSUBB);
ROP_MMX_DECL(ropPSUBW); ROP_MMX_DECL(ropPSUBD); ROP_MMX_DECL(ropPSUBSB); ROP_MMX_DECL(ropPSUBSW);
ROP_MMX_DECL(ropPSUBUSB); ROP_MMX_DECL(ropPSUBUSW); ROP_MMX_DECL(ropPCMPEQB); ROP_MMX_DECL(ropPCMPEQW);
ROP_MMX_DECL(ropPCMPEQD); ROP_MMX_DECL(ropPCMPGTB); ROP_MMX_DECL(ropPCMPGTW); ROP_MMX_DECL(ropPCMPGTD);
ROP_MMX_DECL(ropPMULLW); ROP_MMX_DECL(ropPMULHW); ROP_MMX_DECL(ropPMADDWD); ROP_MMX_DECL(ropPAND);
ROP_MMX_DECL(ropPANDN); ROP_MMX_DECL(ropPOR); ROP_MMX_DECL(ropPXOR); ROP_MMX_DECL(ropPUNPCKLBW);
ROP_MMX_DECL(ropPUNPCKLWD); ROP_MMX_DECL(ropPUNPCKLDQ); ROP_MMX_DECL(ropPUNPCKHBW); ROP_MMX_DECL(ropPUNPCKHWD);
ROP_MMX_DECL(ropPUNPCKHDQ); ROP_MMX_DECL(ropPACKSSWB); ROP_MMX_DECL(ropPACKSSDW); ROP_MMX_DECL(ropPACKUSWB);
// One translator serves each lane width; ModRM bits 3-5 pick the shift, and a value other than 2,
// 4 or 6 returns 0.
ROP_MMX_DECL(ropPSxxW_imm); ROP_MMX_DECL(ropPSxxD_imm); ROP_MMX_DECL(ropPSxxQ_imm);
ROP_MMX_DECL(ropMOVD_r_d); ROP_MMX_DECL(ropMOVD_d_r); ROP_MMX_DECL(ropMOVQ_r_q); ROP_MMX_DECL(ropMOVQ_q_r);
// Both return 0 every time, yet they need their slots: they clear codegen_mmx_entered, so the
// block's next MMX translator enters MMX use again.
ROP_MMX_DECL(ropEMMS); ROP_MMX_DECL(ropMMX_interpreted);
#undef ROP_MMX_DECL

// Puts the MMX translators into the 0Fh table t (both operand-size halves).
constexpr void codegen_fill_mmx_slots(std::array<recomp_op_t, 512> &t)
{
    // op stays within 00h-FFh, which leaves bit 8 free to select the table half.
    struct slot {
        int op;
        recomp_op_t f;
    };
    const slot slots[] = {
        {0x60, ropPUNPCKLBW}, {0x61, ropPUNPCKLWD}, {0x62, ropPUNPCKLDQ}, {0x63, ropPACKSSWB},
        {0x64, ropPCMPGTB},   {0x65, ropPCMPGTW},   {0x66, ropPCMPGTD},   {0x67, ropPACKUSWB},
        {0x68, ropPUNPCKHBW}, {0x69, ropPUNPCKHWD}, {0x6A, ropPUNPCKHDQ}, {0x6B, ropPACKSSDW},
        {0x6E, ropMOVD_r_d},  {0x6F, ropMOVQ_r_q},  {0x71, ropPSxxW_imm}, {0x72, ropPSxxD_imm},
        {0x73, ropPSxxQ_imm}, {0x74, ropPCMPEQB},   {0x75, ropPCMPEQW},   {0x76, ropPCMPEQD},
        {0x77, ropEMMS},      {0x7E, ropMOVD_d_r},  {0x7F, ropMOVQ_q_r},  {0xD5, ropPMULLW},
        {0xD8, ropPSUBUSB},   {0xD9, ropPSUBUSW},   {0xDB, ropPAND},      {0xDC, ropPADDUSB},
        {0xDD, ropPADDUSW},   {0xDF, ropPANDN},     {0xE5, ropPMULHW},    {0xE8, ropPSUBSB},
        {0xE9, ropPSUBSW},    {0xEB, ropPOR},       {0xEC, ropPADDSB},    {0xED, ropPADDSW},
        {0xEF, ropPXOR},      {0xF5, ropPMADDWD},   {0xF8, ropPSUBB},     {0xF9, ropPSUBW},
        {0xFA, ropPSUBD},     {0xFC, ropPADDB},     {0xFD, ropPADDW},     {0xFE, ropPADDD},
        {0x0E, ropEMMS},      {0x0F, ropMMX_interpreted}, {0xD1, ropMMX_interpreted}, {0xD2, ropMMX_interpreted},
        {0xD3, ropMMX_interpreted}, {0xE1, ropMMX_interpreted}, {0xE2, ropMMX_interpreted},
        {0xF1, ropMMX_interpreted}, {0xF2, ropMMX_interpreted}, {0xF3, ropMMX_interpreted},
    };
    // MMX ignores the operand size, so 6Fh fills both t[0x6F] and t[0x16F] with ropMOVQ_r_q.
    for (const slot &s : slots)
        t[s.op] = t[s.op | 0x100] = s.f;
}
