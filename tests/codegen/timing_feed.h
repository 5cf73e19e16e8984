/*
 * Charges a hand-written block of instructions to a given cycle model and records what each one
 * costs. timing_run installs the model, opens the block, passes every prefix and opcode in order,
 * then closes the block. The shared counter codegen_block_cycles is read and zeroed after each
 * instruction, so a charge shows up in one slot only.
 */
#pragma once
// Feeds instruction sequences through the installed cycle model, as the dispatcher does.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "codegen/codegen_timing_common.h"

struct timing_ins_t {
    std::vector<uint8_t> prefixes;
    uint8_t opcode;
    uint32_t fetchdat = 0;
    int op_32 = 0x300;
};

struct timing_run_t {
    std::vector<int> per_ins; // charged after each instruction
    int at_end = 0;           // charged at block end
    int total = 0;
};

inline timing_run_t timing_run(const codegen_timing_t &model, std::initializer_list<timing_ins_t> block)
{
    codegen_timing_set(&model);
    timing_run_t r;
    codegen_block_cycles = 0;
    codegen_timing_block_start();
    for (const timing_ins_t &ins : block) {
        codegen_timing_start();
        for (size_t i = 0; i < ins.prefixes.size(); i++) {
            // The low byte is what follows the prefix: prefixes 66, 0F with opcode AF pass 0F,
            // then AF.
            const uint8_t next = i + 1 < ins.prefixes.size() ? ins.prefixes[i + 1] : ins.opcode;
            codegen_timing_prefix(ins.prefixes[i], next | (ins.fetchdat << 8));
        }
        codegen_timing_opcode(ins.opcode, ins.fetchdat, ins.op_32, 0);
        r.per_ins.push_back(codegen_block_cycles);
        r.total += codegen_block_cycles;
        codegen_block_cycles = 0;
    }
    codegen_timing_block_end();
    r.at_end = codegen_block_cycles;
    r.total += codegen_block_cycles;
    codegen_block_cycles = 0;
    return r;
}

// ModRM byte.
constexpr uint32_t modrm(int mod, int reg, int rm) { return (uint32_t)((mod << 6) | (reg << 3) | rm); }
enum { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
