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
#include "support/real_mode_cpu.h"
#ifdef X87_TEST_THROUGH_RECOMPILER
#include "codegen/codegen.h"
#include "codegen/codegen_timing_common.h"
#include "cpu/x86_fault.h"
#endif

namespace x87_test {

constexpr uint32_t RAM_SIZE = 0x1000000;
constexpr uint16_t CODE_SEG = 0x1000; // code at linear 10000h
constexpr uint16_t DATA_SEG = 0x2000; // DS, ES, SS at linear 20000h

// The coprocessor's escape maps of both handler copies, with the P6-class DA, DB and DF maps.
inline void use_fpu_tables(bool p6)
{
    hasfpu = 1;
    cpu_set_x87_maps();
    if (p6)
        cpu_set_686_x87_maps();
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
        tavo_test::real_mode_start(CODE_SEG, DATA_SEG, DATA_SEG, DATA_SEG, 0xFFF0);
        cpu_state.flags_op = FLAGS_STORED;
        cpu_state.cycles = 1000000;
        // 16-bit real mode; the real-mode DS and SS (64 KB limits) are not flat, as the
        // segment loads left them: compiled code adds their bases.
        cpu_cur_status = CPU_STATUS_NOTFLATDS | CPU_STATUS_NOTFLATSS;
        for (int v = 0; v < 32; v++) {
            write16(v * 4, (uint16_t)(v * 16));
            write16(v * 4 + 2, 0x3000);
        }
#ifdef X87_TEST_THROUGH_RECOMPILER
        codegen_timing_set(&codegen_timing_486);
        codegen_init();
#endif
        exec({0xDB, 0xE3}); // FINIT
    }
#ifdef X87_TEST_THROUGH_RECOMPILER
    uint64_t compiled_runs = 0; // instructions whose third run was compiled code
    void TearDown() override
    {
        codegen_close();
        EXPECT_GT(compiled_runs, 0u) << "no instruction ran as compiled code";
    }
#endif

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
#ifdef X87_TEST_THROUGH_RECOMPILER
        ram[at + code.size()] = 0xF4; // the block ends at a HLT
        run_compiled_too(at);
#endif
        x86_exec386_instruction();
        return cpu_state.seg_cs.seg != 0x3000;
    }
#ifdef X87_TEST_THROUGH_RECOMPILER
    // The machine state the instruction can change: CPU state and the low 256 KB of RAM
    // (vectors, code, data and stack, interrupt handlers).
    static constexpr uint32_t SAVED_RAM = 0x40000;
    struct snapshot_t {
        cpu_state_t cpu;
        std::vector<uint8_t> ram;
    };
    snapshot_t snapshot() const { return {cpu_state, std::vector<uint8_t>(&ram[0], &ram[SAVED_RAM])}; }
    void restore(const snapshot_t &s)
    {
        cpu_state = s.cpu;
        std::copy(s.ram.begin(), s.ram.end(), &ram[0]);
        pccache = 0xFFFFFFFF;
    }
    // Runs the instruction at linear address at through the block loop three times from the
    // same state (first sight, recompile pass, compiled code) and checks the compiled run
    // against the interpreter's; then the state is put back for the interpreted run that
    // the test itself looks at (with the interpreter's cycle charges).
    void run_compiled_too(uint32_t at)
    {
        const snapshot_t before = snapshot();
        x86_exec386_instruction();
        const snapshot_t interpreted = snapshot();
        codegen_reset();
        for (int sight = 0; sight < 3; sight++) {
            restore(before);
            const uint64_t runs = codegen_stats.block_runs;
            exec_recompiler();
            if (sight == 2 && codegen_stats.block_runs > runs)
                compiled_runs++;
            if (cpu_state.abrt)
                x86_deliver_abrt(); // as the CPU loop does after the block
        }
        const cpu_state_t &i = interpreted.cpu;
        EXPECT_EQ(cpu_state.pc, i.pc) << "at " << std::hex << at;
        EXPECT_EQ(cpu_state.seg_cs.seg, i.seg_cs.seg) << "at " << std::hex << at;
        EXPECT_EQ(cpu_state.abrt, i.abrt) << "at " << std::hex << at;
        for (int r = 0; r < 8; r++) {
            EXPECT_EQ(cpu_state.regs[r].l, i.regs[r].l) << "register " << r << " at " << std::hex << at;
            EXPECT_EQ(cpu_state.MM[r].q, i.MM[r].q) << "MM" << r << " at " << std::hex << at;
            EXPECT_EQ(memcmp(&cpu_state.ST[r], &i.ST[r], 8), 0) << "ST" << r << " at " << std::hex << at;
            EXPECT_EQ(cpu_state.tag[r], i.tag[r]) << "tag " << r << " at " << std::hex << at;
        }
        EXPECT_EQ(cpu_state.TOP & 7, i.TOP & 7) << "at " << std::hex << at;
        EXPECT_EQ(cpu_state.x87_sw, i.x87_sw) << "at " << std::hex << at;
        EXPECT_EQ(cpu_state.x87_cw, i.x87_cw) << "at " << std::hex << at;
        EXPECT_EQ(cpu_state.ismmx, i.ismmx) << "at " << std::hex << at;
        EXPECT_TRUE(std::equal(interpreted.ram.begin(), interpreted.ram.end(), &ram[0])) << "memory, at " << std::hex << at;
        restore(before);
    }
#endif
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
