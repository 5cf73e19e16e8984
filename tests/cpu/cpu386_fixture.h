// A 286/386 machine for handler and loop tests: 16 MB of flat RAM as the whole address
// space, real mode, the handler tables of the chosen CPU level, and helpers to place code
// and run it one instruction at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/386.h"
#include "cpu/386_common.h"
#include "cpu/cpu_vectors.h"
#include "cpu/x86_ops.h"
#include "cpu/x86seg.h"

namespace cpu386_test {

constexpr uint32_t RAM_SIZE = 0x1000000;
constexpr uint16_t CODE_SEG = 0x1000; // code at linear 10000h
constexpr uint16_t DATA_SEG = 0x2000; // DS, ES, SS at linear 20000h

class Cpu386Test : public ::testing::Test {
protected:
    std::unique_ptr<uint8_t[]> ram{new uint8_t[RAM_SIZE]()};

    void SetUp() override
    {
        cpu_vectors_286_machine(ram.get(), RAM_SIZE);
        reset_regs();
    }

    // The 386 tables (0F map of the given kind) instead of the 286 ones.
    void use_386(const x86_op_t *map0f = ops_386_0f, const x86_op_t *dyn0f = dynarec_ops_386_0f)
    {
        x86_setopcodes(ops_386, map0f, dynarec_ops_386, dyn0f);
        is386 = 1;
    }

    void reset_regs()
    {
        for (auto &r : cpu_state.regs)
            r.l = 0;
        loadcs(CODE_SEG);
        loadseg(DATA_SEG, &cpu_state.seg_ds);
        loadseg(DATA_SEG, &cpu_state.seg_es);
        loadseg(DATA_SEG, &cpu_state.seg_ss);
        cpu_state.pc = 0;
        cpu_state.flags = 2;
        cpu_state.flags_op = FLAGS_STORED;
        cpu_state.abrt = 0;
        cpu_state.cycles = 1000000;
        pccache = 0xFFFFFFFF;
        SP = 0xFFF0;
        // Vector table entries pointing at distinct handlers (IP = vector x 16, CS 3000h).
        for (int v = 0; v < 32; v++) {
            write16(v * 4, (uint16_t)(v * 16));
            write16(v * 4 + 2, 0x3000);
        }
    }

    uint32_t code_base() const { return (uint32_t)CODE_SEG << 4; }
    uint32_t data_base() const { return (uint32_t)DATA_SEG << 4; }
    void write16(uint32_t a, uint16_t v) { memcpy(&ram[a], &v, 2); }
    uint16_t read16(uint32_t a) const
    {
        uint16_t v;
        memcpy(&v, &ram[a], 2);
        return v;
    }
    uint32_t read32(uint32_t a) const
    {
        uint32_t v;
        memcpy(&v, &ram[a], 4);
        return v;
    }

    // Places code at CS:IP (IP = 0 unless given).
    void code(std::vector<uint8_t> bytes, uint32_t ip = 0)
    {
        memcpy(&ram[code_base() + ip], bytes.data(), bytes.size());
        cpu_state.pc = ip;
    }

    // One instruction through the loop's step; FLAGS folded afterwards.
    void step()
    {
        x86_exec386_instruction();
        flags_rebuild();
    }

    // Whether the last instruction delivered interrupt `vector` (CS:IP at its handler).
    bool took_interrupt(int vector) const { return CS == 0x3000 && cpu_state.pc == (uint32_t)vector * 16; }
};

} // namespace cpu386_test
