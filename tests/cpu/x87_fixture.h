// A 386-class machine in real mode for the x87, MMX and 3DNow! handler tests: 16 MB of flat
// RAM, the escape tables of an FPU, a chosen 0F map and feature bits, code placed and run one
// instruction at a time at CS:IP, data at DS:offset.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "cpu/386.h"
#include "cpu/386_common.h"
#include "cpu/cpu_vectors.h"
#include "cpu/x86_ops.h"
#include "cpu/x86seg.h"
#include "cpu/x87.h"

namespace x87_test {

constexpr uint32_t RAM_SIZE = 0x1000000;
constexpr uint16_t CODE_SEG = 0x1000; // code at linear 10000h
constexpr uint16_t DATA_SEG = 0x2000; // DS, ES, SS at linear 20000h

inline void use_fpu_tables(bool p6)
{
    x86_opcodes_d8_a16 = ops_fpu_d8_a16; x86_opcodes_d8_a32 = ops_fpu_d8_a32;
    x86_opcodes_d9_a16 = ops_fpu_d9_a16; x86_opcodes_d9_a32 = ops_fpu_d9_a32;
    x86_opcodes_da_a16 = p6 ? ops_fpu_686_da_a16 : ops_fpu_da_a16;
    x86_opcodes_da_a32 = p6 ? ops_fpu_686_da_a32 : ops_fpu_da_a32;
    x86_opcodes_db_a16 = p6 ? ops_fpu_686_db_a16 : ops_fpu_db_a16;
    x86_opcodes_db_a32 = p6 ? ops_fpu_686_db_a32 : ops_fpu_db_a32;
    x86_opcodes_dc_a16 = ops_fpu_dc_a16; x86_opcodes_dc_a32 = ops_fpu_dc_a32;
    x86_opcodes_dd_a16 = ops_fpu_dd_a16; x86_opcodes_dd_a32 = ops_fpu_dd_a32;
    x86_opcodes_de_a16 = ops_fpu_de_a16; x86_opcodes_de_a32 = ops_fpu_de_a32;
    x86_opcodes_df_a16 = p6 ? ops_fpu_686_df_a16 : ops_fpu_df_a16;
    x86_opcodes_df_a32 = p6 ? ops_fpu_686_df_a32 : ops_fpu_df_a32;
}

class X87Test : public ::testing::Test {
protected:
    std::unique_ptr<uint8_t[]> ram{new uint8_t[RAM_SIZE]()};

    void SetUp() override
    {
        cpu_vectors_286_machine(ram.get(), RAM_SIZE);
        use_cpu(ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f, CPU_FEATURE_MMX);
        use_fpu_tables(false);
        fpu_type = FPU_387;
        hasfpu = 1;
        x87_timings = x87_timings_387;
        for (auto &r : cpu_state.regs)
            r.l = 0;
        loadcs(CODE_SEG);
        loadseg(DATA_SEG, &cpu_state.seg_ds);
        loadseg(DATA_SEG, &cpu_state.seg_es);
        loadseg(DATA_SEG, &cpu_state.seg_ss);
        cpu_state.regs[4].l = 0xFFF0;
        cpu_state.pc = 0;
        cpu_state.flags = 2;
        cpu_state.flags_op = FLAGS_STORED;
        cpu_state.cycles = 1000000;
        cpu_cur_status = 0;
        for (int v = 0; v < 32; v++) {
            write16(v * 4, (uint16_t)(v * 16));
            write16(v * 4 + 2, 0x3000);
        }
        exec({0xDB, 0xE3}); // FINIT
    }

    // The 386 one-byte map with the given 0F map and feature bits.
    void use_cpu(const x86_op_t *map0f, const x86_op_t *dyn0f, uint32_t features)
    {
        x86_setopcodes(ops_386, map0f, dynarec_ops_386, dyn0f);
        x86_opcodes_3DNOW = ops_3DNOW;
        x86_dynarec_opcodes_3DNOW = dynarec_ops_3DNOW;
        is386 = 1;
        cpu_features = features;
    }

    uint32_t data_base() const { return (uint32_t)DATA_SEG << 4; }
    uint8_t *data(uint32_t off) { return &ram[data_base() + off]; }
    void write16(uint32_t a, uint16_t v) { memcpy(&ram[a], &v, 2); }
    template <class T>
    void put(uint32_t off, T v) { memcpy(data(off), &v, sizeof(T)); }
    template <class T>
    T get(uint32_t off)
    {
        T v;
        memcpy(&v, data(off), sizeof(T));
        return v;
    }
    std::vector<uint8_t> bytes(uint32_t off, size_t n) { return std::vector<uint8_t>(data(off), data(off) + n); }

    // Runs one instruction placed at the current CS:IP. Returns false when it raised an
    // interrupt (CS:IP at a vector's handler).
    bool exec(std::initializer_list<uint8_t> code)
    {
        const uint32_t at = ((uint32_t)CODE_SEG << 4) + cpu_state.pc;
        std::copy(code.begin(), code.end(), &ram[at]);
        pccache = 0xFFFFFFFF;
        x86_exec386_instruction();
        return cpu_state.seg_cs.seg != 0x3000;
    }
    // Whether the last instruction delivered interrupt `vector`.
    bool took_interrupt(int vector) const
    {
        return cpu_state.seg_cs.seg == 0x3000 && cpu_state.pc == (uint32_t)vector * 16;
    }

    // Pushes a double from memory (FLD m64real at DS:0F00h).
    void fld(double v)
    {
        put<double>(0xF00, v);
        exec({0xDD, 0x06, 0x00, 0x0F});
    }
    // Pops ST(0) into memory and returns it (FSTP m64real at DS:0F08h).
    double fstp()
    {
        exec({0xDD, 0x1E, 0x08, 0x0F});
        return get<double>(0xF08);
    }
    // Loads the control word (FLDCW at DS:0F10h).
    void fldcw(uint16_t cw)
    {
        put<uint16_t>(0xF10, cw);
        exec({0xD9, 0x2E, 0x10, 0x0F});
    }
    double st(int i) const { return cpu_state.ST[(cpu_state.TOP + i) & 7]; }
    uint8_t tag(int i) const { return cpu_state.tag[(cpu_state.TOP + i) & 7]; }
};

inline uint64_t bits_of(double d)
{
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}

} // namespace x87_test
