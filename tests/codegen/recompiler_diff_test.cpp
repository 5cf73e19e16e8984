// Differential test of the recompiler: the same code from the same state, run by the
// interpreter's loop and through the block loop three times (first sight, recompile pass,
// compiled code), must end in identical registers, flags, memory and pending fault.
// Sources: the recorded 80286 instruction tests (their instruction and state on a 386 in real
// mode) and random instruction sequences from random states. TAVO_RECOMPILER_DIFF_CASES
// raises the number of cases of each source (default: a bounded count for CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <algorithm>
#include <array>
#include <xmmintrin.h>

#include "cpu/cpu_vectors.h"
#include "recompiler_fixture.h"

namespace {

using namespace recompiler_test;

size_t case_budget(size_t fallback)
{
    if (const char *e = std::getenv("TAVO_RECOMPILER_DIFF_CASES")) {
        const long v = std::strtol(e, nullptr, 10);
        if (v > 0)
            return size_t(v);
    }
    return fallback;
}

class RecompilerDiff : public RecompilerTest {
protected:
    std::unique_ptr<uint8_t[]> reference_ram{new uint8_t[RAM_BYTES]};
    uint64_t compiled_runs = 0; // snippets whose third run ran compiled code

    enum class outcome { same, skipped, differs };

    // setup() writes the code, data and registers into a machine whose memory is all HLTs. code_lo..code_hi is
    // the snippet's code: a snippet that writes into it is not compared (a block runs the code
    // it was translated from until it ends).
    outcome compare(const std::string &name, const std::function<void()> &setup, uint32_t code_lo, uint32_t code_hi)
    {
        auto fresh = [&] {
            std::memset(ram, 0xF4, RAM_BYTES); // code that leaves the snippet meets a HLT at once
            halting_vectors();
            real_mode();
            setup();
        };
        fresh();
        run_interpreted(16);
        const machine_state_t ref = machine_state_t::capture();
        const uint8_t at = ram[(cpu_state.seg_cs.base + cpu_state.pc) & (RAM_BYTES - 1)];
        if (!ref.abrt && at != 0xF4)
            return outcome::skipped; // left the snippet and did not come back
        std::memcpy(reference_ram.get(), ram, RAM_BYTES);
        fresh();
        for (uint32_t a = code_lo; a < code_hi; a++)
            if (reference_ram[a] != ram[a])
                return outcome::skipped;

        codegen_reset();
        for (int sight = 1; sight <= 3; sight++) {
            const uint64_t runs = codegen_stats.block_runs;
            fresh();
            run_recompiled(64);
            const machine_state_t got = machine_state_t::capture();
            if (!(got == ref) || std::memcmp(ram, reference_ram.get(), RAM_BYTES) != 0) {
                ADD_FAILURE() << name << ", run " << sight << "\n interpreted: " << ref.describe()
                              << "\n recompiled:  " << got.describe() << first_memory_difference();
                return outcome::differs;
            }
            if (sight == 3 && codegen_stats.block_runs > runs)
                compiled_runs++;
        }
        return outcome::same;
    }

    std::string first_memory_difference() const
    {
        for (uint32_t a = 0; a < RAM_BYTES; a++)
            if (ram[a] != reference_ram[a]) {
                char buf[80];
                snprintf(buf, sizeof(buf), "\n memory %06X: interpreted %02X, recompiled %02X", a, reference_ram[a],
                         ram[a]);
                return buf;
            }
        return "";
    }
};

// ---------------------------------------------------------------------------
// The recorded 80286 tests

TEST_F(RecompilerDiff, Recorded286InstructionsMatchTheInterpreter)
{
    const std::string dir = std::string(TAVO_TESTDATA_DIR) + "/cpu/80286";
    if (!std::filesystem::exists(dir + "/metadata.json"))
        GTEST_SKIP() << "no 80286 test vectors at " << dir;
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".json") != std::string::npos &&
            e.path().filename() != "metadata.json")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const size_t per_file = case_budget(6);
    size_t same = 0, skipped = 0, differs = 0;
    for (const std::string &f : files) {
        std::vector<vec_case_t> cases;
        ASSERT_TRUE(cpu_vectors_read_cases(f, 0xFFFFFF, per_file, cases)) << f;
        for (const vec_case_t &c : cases) {
            const uint32_t lin = uint32_t(c.initial.cs) * 16 + c.initial.ip;
            bool fits = lin + c.bytes.size() + 1 < RAM_BYTES;
            for (const auto &b : c.ram)
                fits = fits && b.first < RAM_BYTES;
            if (!fits) {
                skipped++;
                continue;
            }
            auto setup = [&] {
                for (const auto &b : c.ram)
                    ram[b.first] = b.second;
                vec_regs_t r = c.initial;
                cpu_vectors_load_regs(r);
                cpu_state.flags = uint16_t((r.flags & 0x0FD7) | 2);
                cpu_state.flags_op = FLAGS_STORED;
            };
            switch (compare(std::filesystem::path(f).filename().string() + " " + c.name, setup, lin,
                            lin + uint32_t(c.bytes.size()) + 1)) {
            case outcome::same: same++; break;
            case outcome::skipped: skipped++; break;
            case outcome::differs: differs++; break;
            }
            if (differs >= 10)
                FAIL() << "stopping after 10 differences";
        }
    }
    std::printf("recorded tests: %zu identical, %zu skipped, %zu compiled third runs\n", same, skipped,
                size_t(compiled_runs));
    EXPECT_GT(same, files.size()) << skipped << " skipped";
    EXPECT_GT(compiled_runs, same / 2) << "the third run rarely reached compiled code";
}

// ---------------------------------------------------------------------------
// Random instruction sequences from random states

class SnippetGenerator {
public:
    // code32: the code segment's default operand and address size is 32 bits.
    SnippetGenerator(uint32_t seed, bool code32) : rng_(seed), code32_(code32) {}

    std::vector<uint8_t> snippet(int instructions)
    {
        std::vector<uint8_t> out;
        for (int i = 0; i < instructions; i++)
            instruction(out);
        out.push_back(0xF4);
        return out;
    }
    uint32_t next() { return uint32_t(rng_()); }
    int below(int n) { return int(next() % uint32_t(n)); }

private:
    std::mt19937 rng_;
    bool code32_;

    uint8_t modrm(bool memory_allowed = true)
    {
        const int mod = memory_allowed ? below(4) : 3;
        return uint8_t(mod << 6 | below(8) << 3 | below(8));
    }
    // ModRM with its displacement (16-bit addressing, or 32-bit after a 67h prefix).
    void modrm_bytes(std::vector<uint8_t> &o, uint8_t m, bool a32)
    {
        o.push_back(m);
        const int mod = m >> 6, rm = m & 7;
        if (mod == 3)
            return;
        if (a32) {
            if (rm == 4)
                o.push_back(uint8_t(next())); // SIB
            const bool base5 = rm == 4 ? (o.back() & 7) == 5 : rm == 5;
            const int disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && base5)) ? 4 : 0;
            for (int i = 0; i < disp; i++)
                o.push_back(uint8_t(next() & (i ? 0 : 0xFF)));
        } else {
            const int disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
            for (int i = 0; i < disp; i++)
                o.push_back(uint8_t(next()));
        }
    }
    void imm(std::vector<uint8_t> &o, int bytes)
    {
        for (int i = 0; i < bytes; i++)
            o.push_back(uint8_t(next()));
    }

    // MOV (E)CX, n in the code's default size.
    void set_count(std::vector<uint8_t> &o, int n)
    {
        o.insert(o.end(), {0xB9, uint8_t(n), 0x00});
        if (code32_)
            o.insert(o.end(), {0, 0});
    }

    void instruction(std::vector<uint8_t> &o)
    {
        const size_t start = o.size();
        bool o32 = code32_, a32 = code32_;
        if (below(4) == 0) {
            o.push_back(0x66);
            o32 = !o32;
        }
        if (below(10) == 0) {
            o.push_back(0x67);
            a32 = !a32;
        }
        if (below(8) == 0) {
            static const uint8_t segs[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
            o.push_back(segs[below(6)]);
        }
        const std::vector<uint8_t> prefixes(o.begin() + long(start), o.end());
        const int wimm = o32 ? 4 : 2;
        switch (below(16)) {
        case 0:
        case 1: { // ALU r/m forms
            o.push_back(uint8_t((below(8) << 3) | below(4)));
            modrm_bytes(o, modrm(), a32);
            break;
        }
        case 2: { // ALU accumulator forms
            const int w = below(2);
            o.push_back(uint8_t((below(8) << 3) | 4 | w));
            imm(o, w ? wimm : 1);
            break;
        }
        case 3: { // groups 80h, 81h, 83h
            const uint8_t op = std::array<uint8_t, 3>{0x80, 0x81, 0x83}[size_t(below(3))];
            o.push_back(op);
            modrm_bytes(o, modrm(), a32);
            imm(o, op == 0x81 ? wimm : 1);
            break;
        }
        case 4: // INC, DEC, PUSH, POP register
            o.push_back(uint8_t(0x40 + below(0x20)));
            break;
        case 5: { // MOV forms
            const int k = below(3);
            if (k == 0) {
                o.push_back(uint8_t(0x88 + below(4)));
                modrm_bytes(o, modrm(), a32);
            } else if (k == 1) {
                const int r = below(16);
                o.push_back(uint8_t(0xB0 + r));
                imm(o, r < 8 ? 1 : wimm);
            } else {
                const int w = below(2);
                o.push_back(uint8_t(0xC6 + w));
                modrm_bytes(o, uint8_t(modrm() & 0xC7), a32);
                imm(o, w ? wimm : 1);
            }
            break;
        }
        case 6: { // shifts and rotates
            const uint8_t op = std::array<uint8_t, 6>{0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}[size_t(below(6))];
            o.push_back(op);
            modrm_bytes(o, modrm(), a32);
            if (op < 0xC2)
                imm(o, 1);
            break;
        }
        case 7: { // group 3 without the divides, and sometimes with them (pending #DE)
            const int w = below(2);
            o.push_back(uint8_t(0xF6 + w));
            const int reg = below(10) == 0 ? 6 + below(2) : std::array<int, 5>{0, 2, 3, 4, 5}[size_t(below(5))];
            modrm_bytes(o, uint8_t((modrm() & 0xC7) | reg << 3), a32);
            if (reg == 0)
                imm(o, w ? wimm : 1);
            break;
        }
        case 8: // XCHG, LEA, TEST
            if (below(2)) {
                o.push_back(uint8_t(0x84 + below(4)));
                modrm_bytes(o, modrm(), a32);
            } else {
                o.push_back(0x8D);
                modrm_bytes(o, uint8_t(modrm() & 0xBF), a32); // mod 0 or 2: a memory form
            }
            break;
        case 9: { // 0Fh forms
            static const uint8_t ops[] = {0xB6, 0xB7, 0xBE, 0xBF, 0xA3, 0xAB, 0xB3, 0xBB, 0xAF, 0xBC, 0xBD,
                                          0x90, 0x92, 0x94, 0x97, 0x9C, 0x9F, 0xA4, 0xAC, 0xA5, 0xAD};
            const uint8_t op = ops[below(int(sizeof(ops)))];
            o.push_back(0x0F);
            o.push_back(op);
            modrm_bytes(o, modrm(), a32);
            if (op == 0xA4 || op == 0xAC)
                imm(o, 1);
            break;
        }
        case 10: { // flag instructions, conversions, LAHF/SAHF
            static const uint8_t ops[] = {0xF5, 0xF8, 0xF9, 0xFC, 0xFD, 0x98, 0x99, 0x9E, 0x9F, 0x90, 0x27, 0x2F, 0x37, 0x3F};
            o.push_back(ops[below(int(sizeof(ops)))]);
            break;
        }
        case 11: { // string instructions with a small count in (E)CX, whichever the prefixes pick
            o.resize(start);
            set_count(o, below(6));
            o.insert(o.end(), prefixes.begin(), prefixes.end());
            if (below(2))
                o.push_back(below(2) ? 0xF3 : 0xF2);
            static const uint8_t ops[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
            o.push_back(ops[below(int(sizeof(ops)))]);
            break;
        }
        case 12: // a conditional jump over two one-byte instructions
            o.push_back(uint8_t(0x70 + below(16)));
            o.push_back(2);
            o.push_back(0x40);
            o.push_back(0x4B);
            break;
        case 13: // a counted loop back over one instruction: the block ends at each taken branch
            o.resize(start);
            set_count(o, 1 + below(4));
            o.insert(o.end(), {0x40, 0xE2, 0xFD});
            break;
        case 14: // PUSH imm, PUSHA/POPA, PUSH/POP of segment registers that stay put, POP r/m
            switch (below(5)) {
            case 4:
                o.push_back(0x8F);
                if (a32 && below(2))
                    o.insert(o.end(), {uint8_t(0x04 | below(3) << 6), 0x24}); // [ESP + disp]
                else
                    modrm_bytes(o, uint8_t(modrm() & 0xC7), a32);
                if (a32 && (o[o.size() - 2] >> 6) == 1 && o.back() == 0x24)
                    o.push_back(uint8_t(below(8) * 2));
                else if (a32 && (o[o.size() - 2] >> 6) == 2 && o.back() == 0x24)
                    o.insert(o.end(), {uint8_t(below(8) * 2), 0, 0, 0});
                break;
            case 0: o.push_back(0x6A); imm(o, 1); break;
            case 1: o.push_back(0x68); imm(o, wimm); break;
            case 2: o.push_back(0x60); o.push_back(0x61); break;
            default: o.push_back(0x1E); o.push_back(0x07); break; // PUSH DS; POP ES
            }
            break;
        default: { // memory-memory and accumulator moves
            o.push_back(uint8_t(0xA0 + below(4)));
            imm(o, a32 ? 4 : 2);
            if (a32)
                o[o.size() - 1] = o[o.size() - 2] = 0;
            break;
        }
        }
    }
};

class RandomSequences : public RecompilerDiff, public ::testing::WithParamInterface<bool> {};

// In 16-bit code, and in 32-bit code (a code segment with the default size bit, in real mode).
TEST_P(RandomSequences, MatchTheInterpreter)
{
    const bool code32 = GetParam();
    const size_t n = case_budget(150);
    size_t same = 0, differs = 0;
    for (size_t i = 0; i < n; i++) {
        SnippetGenerator gen(uint32_t(0x5EED0000u + i), code32);
        const std::vector<uint8_t> code = gen.snippet(4 + gen.below(24));
        uint32_t regs[8];
        for (int r = 0; r < 8; r++)
            regs[r] = gen.below(code32 ? 5 : 2) ? (gen.next() & 0xFFFF) : gen.next();
        regs[4] = 0x4000 + (gen.next() & 0x7FFE); // SP inside the stack segment
        const uint16_t flags = uint16_t((gen.next() & 0x0CD5) | 2);
        const uint32_t data_seed = gen.next();
        auto setup = [&] {
            if (code32) {
                use32 = 0x300;
                stack32 = 1;
                cpu_cur_status |= CPU_STATUS_USE32 | CPU_STATUS_STACK32;
            }
            poke(0x10000, code);
            std::mt19937 data(data_seed);
            for (uint32_t a = 0x20000; a < 0x30000; a += 4) {
                const uint32_t v = uint32_t(data());
                std::memcpy(ram + a, &v, 4);
            }
            for (int r = 0; r < 8; r++)
                cpu_state.regs[r].l = regs[r];
            cpu_state.flags = flags;
        };
        switch (compare("random snippet " + std::to_string(i), setup, 0x10000, 0x10000 + uint32_t(code.size()))) {
        case outcome::same: same++; break;
        case outcome::skipped: break;
        case outcome::differs: differs++; break;
        }
        if (differs >= 10)
            FAIL() << "stopping after 10 differences";
    }
    std::printf("random %d-bit sequences: %zu of %zu identical, %zu compiled third runs\n", code32 ? 32 : 16, same, n,
                size_t(compiled_runs));
    EXPECT_GT(same, n / 2);
    EXPECT_GT(compiled_runs, same / 2) << "the third run rarely reached compiled code";
}

INSTANTIATE_TEST_SUITE_P(CodeSize, RandomSequences, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Code32" : "Code16"; });

// ---------------------------------------------------------------------------
// x87, MMX and 3DNow! sequences from random register files, in every rounding mode, with
// special values (zeros of both signs, denormals, infinities, NaNs, out-of-range integers),
// empty and integer-image tags, full and empty stacks, and now and then CR0.EM or TS set.
// Each CPU kind runs the same snippets: with MMX and 3DNow!, with MMX only, without either
// (the MMX and 3DNow! forms then raise #UD, compiled or not).

struct fp_cpu_t {
    const char *name;
    uint32_t features;
    const x86_op_t *ops_0f, *dynarec_ops_0f;
};

class RecompilerFpDiff : public RecompilerDiff {
protected:
    void use_cpu(const fp_cpu_t &c)
    {
        x86_setopcodes(ops_386, c.ops_0f, dynarec_ops_386, c.dynarec_ops_0f);
        cpu_features = c.features;
        hasfpu = 1;
        x86_opcodes_d8_a16 = ops_fpu_d8_a16; x86_opcodes_d8_a32 = ops_fpu_d8_a32;
        x86_opcodes_d9_a16 = ops_fpu_d9_a16; x86_opcodes_d9_a32 = ops_fpu_d9_a32;
        x86_opcodes_da_a16 = ops_fpu_da_a16; x86_opcodes_da_a32 = ops_fpu_da_a32;
        x86_opcodes_db_a16 = ops_fpu_db_a16; x86_opcodes_db_a32 = ops_fpu_db_a32;
        x86_opcodes_dc_a16 = ops_fpu_dc_a16; x86_opcodes_dc_a32 = ops_fpu_dc_a32;
        x86_opcodes_dd_a16 = ops_fpu_dd_a16; x86_opcodes_dd_a32 = ops_fpu_dd_a32;
        x86_opcodes_de_a16 = ops_fpu_de_a16; x86_opcodes_de_a32 = ops_fpu_de_a32;
        x86_opcodes_df_a16 = ops_fpu_df_a16; x86_opcodes_df_a32 = ops_fpu_df_a32;
        x86_dynarec_opcodes_d8_a16 = dynarec_ops_fpu_d8_a16; x86_dynarec_opcodes_d8_a32 = dynarec_ops_fpu_d8_a32;
        x86_dynarec_opcodes_d9_a16 = dynarec_ops_fpu_d9_a16; x86_dynarec_opcodes_d9_a32 = dynarec_ops_fpu_d9_a32;
        x86_dynarec_opcodes_da_a16 = dynarec_ops_fpu_da_a16; x86_dynarec_opcodes_da_a32 = dynarec_ops_fpu_da_a32;
        x86_dynarec_opcodes_db_a16 = dynarec_ops_fpu_db_a16; x86_dynarec_opcodes_db_a32 = dynarec_ops_fpu_db_a32;
        x86_dynarec_opcodes_dc_a16 = dynarec_ops_fpu_dc_a16; x86_dynarec_opcodes_dc_a32 = dynarec_ops_fpu_dc_a32;
        x86_dynarec_opcodes_dd_a16 = dynarec_ops_fpu_dd_a16; x86_dynarec_opcodes_dd_a32 = dynarec_ops_fpu_dd_a32;
        x86_dynarec_opcodes_de_a16 = dynarec_ops_fpu_de_a16; x86_dynarec_opcodes_de_a32 = dynarec_ops_fpu_de_a32;
        x86_dynarec_opcodes_df_a16 = dynarec_ops_fpu_df_a16; x86_dynarec_opcodes_df_a32 = dynarec_ops_fpu_df_a32;
    }
    void TearDown() override
    {
        cpu_features = 0;
        hasfpu = 0;
        cpu_state.CR0 = 0;
        RecompilerDiff::TearDown();
    }
};

const uint64_t special_doubles[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x3FF0000000000000ull, 0xBFF8000000000000ull,
    0x0000000000000001ull, 0x800FFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
    0x7FF8000000000000ull, 0xFFF8000000000001ull, 0x7FEFFFFFFFFFFFFFull, 0x43E0000000000000ull, // 2^63
    0xC3E0000000000000ull, 0x41E65A0BC0000000ull, // 3e9
    0x4004000000000000ull,                        // 2.5: rounds to even
    0xC00C000000000000ull,                        // -3.5
    0x3FEFFFFFFFFFFFFFull,                        // just below 1
    0x47EFFFFFE0000000ull,                        // largest single
    0x47EFFFFFF0000000ull,                        // largest single plus half a unit: to infinity
    0x3810000000000000ull,                        // single denormal range
    0x40FE240000000000ull,                        // 123456
    0xC0DFFFC000000000ull,                        // -32767
};

class FpSnippetGenerator {
    bool a32_ = false;

public:
    explicit FpSnippetGenerator(uint32_t seed) : rng_(seed) {}
    uint32_t next() { return uint32_t(rng_()); }
    int below(int n) { return int(next() % uint32_t(n)); }
    uint64_t value()
    {
        if (below(3))
            return special_doubles[below(int(sizeof(special_doubles) / sizeof(special_doubles[0])))];
        const double d = (double(int32_t(next())) / double(1 + below(1000))) * (below(2) ? 1.0 : 1e-3);
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return b;
    }

    // Now and then the instructions are the body of a loop run six times: a body that moves
    // TOP starts each pass under another TOP, so its block is compiled again with relative
    // TOP updates.
    std::vector<uint8_t> snippet(int instructions)
    {
        std::vector<uint8_t> o;
        const bool loop = below(3) == 0;
        if (loop)
            o.insert(o.end(), {0xB9, 0x06, 0x00}); // MOV CX, 6
        for (int i = 0; i < instructions; i++)
            instruction(o);
        if (loop) {
            const int back = -int(o.size() - 3) - 2;
            if (back >= -128)
                o.insert(o.end(), {0xE2, uint8_t(back)}); // LOOP
        }
        o.push_back(0xF4);
        return o;
    }

private:
    std::mt19937 rng_;

    // A memory operand in the data area at DS:0000-0FFF: [disp16], [BX+disp8] (BX = 0x100) or
    // [BP+disp8] (the stack segment is the same area), sometimes unaligned.
    void mem(std::vector<uint8_t> &o, int reg)
    {
        const uint16_t disp = uint16_t((below(0x1F0) * 8 + (below(8) == 0 ? below(8) : 0)) & 0xFFF);
        if (a32_) { // [disp32] or [EBX+disp8] (EBX = 100h)
            if (below(2))
                o.insert(o.end(), {uint8_t(reg << 3 | 5), uint8_t(disp), uint8_t(disp >> 8), 0, 0});
            else
                o.insert(o.end(), {uint8_t(0x40 | reg << 3 | 3), uint8_t(below(16) * 8)});
            return;
        }
        switch (below(3)) {
        case 0:
            o.push_back(uint8_t(reg << 3 | 6));
            o.push_back(uint8_t(disp));
            o.push_back(uint8_t(disp >> 8));
            break;
        case 1: o.insert(o.end(), {uint8_t(0x40 | reg << 3 | 7), uint8_t(below(16) * 8)}); break;
        default: o.insert(o.end(), {uint8_t(0x40 | reg << 3 | 6), uint8_t(below(16) * 8)}); break;
        }
    }
    void modrm(std::vector<uint8_t> &o, int reg)
    {
        if (below(2))
            o.push_back(uint8_t(0xC0 | reg << 3 | below(8)));
        else
            mem(o, reg);
    }

    void x87(std::vector<uint8_t> &o)
    {
        static const uint8_t reg_forms[][2] = {
            {0xD8, 0xC0}, {0xD8, 0xC8}, {0xD8, 0xD0}, {0xD8, 0xD8}, {0xD8, 0xE0}, {0xD8, 0xE8}, {0xD8, 0xF0},
            {0xDC, 0xC0}, {0xDC, 0xC8}, {0xDC, 0xD0}, {0xDC, 0xD8}, {0xDC, 0xE0}, {0xDC, 0xE8}, {0xDC, 0xF8},
            {0xDE, 0xC0}, {0xDE, 0xC8}, {0xDE, 0xE0}, {0xDE, 0xE8}, {0xD9, 0xC0}, {0xD9, 0xC8}, {0xD9, 0xD8},
            {0xDD, 0xC0}, {0xDD, 0xD0}, {0xDD, 0xD8}, {0xDD, 0xE0}, {0xDD, 0xE8},
        };
        static const uint8_t one_byte[] = {0xD0, 0xE0, 0xE1, 0xE4, 0xE5, 0xE8, 0xEE, 0xFA, 0xF6, 0xF7, 0xFC};
        static const uint8_t mem_forms[][2] = {
            {0xD8, 0}, {0xD8, 1}, {0xD8, 2}, {0xD8, 3}, {0xD8, 4}, {0xD8, 5}, {0xDC, 0}, {0xDC, 1}, {0xDC, 2},
            {0xDC, 3}, {0xDC, 4}, {0xDC, 5}, {0xDA, 0}, {0xDA, 1}, {0xDA, 2}, {0xDA, 3}, {0xDA, 4}, {0xDA, 5},
            {0xDE, 0}, {0xDE, 1}, {0xDE, 2}, {0xDE, 3}, {0xDE, 4}, {0xDE, 5}, {0xD9, 0}, {0xD9, 2}, {0xD9, 3},
            {0xD9, 7}, {0xDD, 0}, {0xDD, 2}, {0xDD, 3}, {0xDD, 7}, {0xDB, 0}, {0xDB, 2}, {0xDB, 3}, {0xDF, 0},
            {0xDF, 2}, {0xDF, 3}, {0xDF, 5}, {0xDF, 7}, {0xD8, 6},
        };
        switch (below(8)) {
        case 0:
        case 1:
        case 2: {
            const auto &f = reg_forms[below(int(sizeof(reg_forms) / 2))];
            o.insert(o.end(), {f[0], uint8_t(f[1] + below(8))});
            break;
        }
        case 3:
            o.insert(o.end(), {0xD9, one_byte[below(int(sizeof(one_byte)))]});
            break;
        case 4: {
            static const uint8_t misc[][2] = {{0xDF, 0xE0}, {0xDA, 0xE9}, {0xDE, 0xD9}, {0xD9, 0xC9}};
            if (below(3) == 0) {
                o.insert(o.end(), {0xD9, 0x2E, 0xF0 | uint8_t(below(4) * 2), 0x0F}); // FLDCW [0FF0h + 2k]
                break;
            }
            const auto &f = misc[below(4)];
            o.insert(o.end(), {f[0], f[1]});
            break;
        }
        default: {
            const auto &f = mem_forms[below(int(sizeof(mem_forms) / 2))];
            o.push_back(f[0]);
            mem(o, f[1]);
            break;
        }
        }
    }

    void mmx(std::vector<uint8_t> &o)
    {
        static const uint8_t ops[] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B,
                                      0x6E, 0x6F, 0x74, 0x75, 0x76, 0x7E, 0x7F, 0xD5, 0xD8, 0xD9, 0xDB, 0xDC,
                                      0xDD, 0xDF, 0xE5, 0xE8, 0xE9, 0xEB, 0xEC, 0xED, 0xEF, 0xF5, 0xF8, 0xF9,
                                      0xFA, 0xFC, 0xFD, 0xFE, 0xD1, 0xE2, 0xF3};
        o.push_back(0x0F);
        switch (below(10)) {
        case 0: { // shifts by an immediate, invalid reg fields now and then
            o.push_back(uint8_t(0x71 + below(3)));
            static const int regs[] = {2, 4, 6, 2, 4, 6, 0};
            o.push_back(uint8_t(0xC0 | regs[below(7)] << 3 | below(8)));
            static const uint8_t counts[] = {0, 1, 7, 15, 16, 31, 32, 63, 64, 200};
            o.push_back(below(2) ? counts[below(10)] : uint8_t(next()));
            break;
        }
        case 1: o.push_back(below(4) ? 0x77 : 0x0E); break; // EMMS, FEMMS
        case 2: { // 3DNow!
            static const uint8_t sfx[] = {0x0D, 0x1D, 0x90, 0x94, 0x96, 0x97, 0x9A, 0x9E,
                                          0xA0, 0xA4, 0xB0, 0xB4, 0xAA, 0xAE, 0xBF};
            o.push_back(0x0F);
            modrm(o, below(8));
            o.push_back(sfx[below(int(sizeof(sfx)))]);
            break;
        }
        default:
            o.push_back(ops[below(int(sizeof(ops)))]);
            modrm(o, below(8));
            break;
        }
    }

    // Now and then an operand-size prefix (no effect on these forms) and an address-size prefix
    // with 32-bit addressing in front of the instruction.
    void instruction(std::vector<uint8_t> &o)
    {
        if (below(8) == 0)
            o.push_back(0x66);
        a32_ = below(6) == 0;
        if (a32_)
            o.push_back(0x67);
        switch (below(10)) {
        case 0: { // INC r, not SP or CX
            const int r = below(8);
            o.push_back(uint8_t(0x40 + (r == 4 || r == 1 ? 0 : r)));
            break;
        }
        case 1:
        case 2:
        case 3: mmx(o); break;
        default: x87(o); break;
        }
    }
};

TEST_F(RecompilerFpDiff, X87MmxAnd3DNowSequencesMatchTheInterpreter)
{
    const fp_cpu_t cpus[] = {
        {"MMX and 3DNow!", CPU_FEATURE_MMX | CPU_FEATURE_3DNOW, ops_winchip2_0f, dynarec_ops_winchip2_0f},
        {"MMX", CPU_FEATURE_MMX, ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f},
        {"no MMX", 0, ops_386_0f, dynarec_ops_386_0f},
    };
    const size_t n = case_budget(150);
    for (const fp_cpu_t &cpu : cpus) {
        use_cpu(cpu);
        compiled_runs = 0;
        size_t same = 0, differs = 0, relative_top_blocks = 0;
        for (size_t i = 0; i < n; i++) {
            FpSnippetGenerator gen(uint32_t(0xF0070000u + i));
            const std::vector<uint8_t> code = gen.snippet(2 + gen.below(20));
            uint64_t st[8], mmv[8];
            uint8_t tags[8];
            for (int r = 0; r < 8; r++) {
                st[r] = gen.value();
                mmv[r] = gen.below(2) ? gen.value() : (uint64_t(gen.next()) << 32 | gen.next());
                static const uint8_t tag_values[] = {1, 1, 1, 0, 0x81};
                tags[r] = tag_values[gen.below(5)];
            }
            const int top = gen.below(8);
            const uint16_t cw = uint16_t(0x037F | gen.below(4) << 10);
            const uint16_t sw = uint16_t(gen.next() & 0xC7FF);
            const uint32_t cr0 = gen.below(12) == 0 ? (gen.below(2) ? CR0_TS : CR0_EM) : 0;
            const uint8_t ismmx = uint8_t(gen.below(2));
            const uint32_t data_seed = gen.next();
            auto setup = [&] {
                poke(0x10000, code);
                std::mt19937 data(data_seed);
                FpSnippetGenerator values(data_seed);
                for (uint32_t a = 0x20000; a < 0x21000; a += 8) {
                    const uint64_t v = data() % 3 ? values.value() : (uint64_t(data()) << 32 | data());
                    std::memcpy(ram + a, &v, 8);
                }
                for (uint16_t k = 0; k < 4; k++) { // control words for FLDCW: each rounding mode
                    const uint16_t w = uint16_t(0x037F | k << 10);
                    std::memcpy(ram + 0x20FF0 + 2 * k, &w, 2);
                }
                for (int r = 0; r < 8; r++) {
                    std::memcpy(&cpu_state.ST[r], &st[r], 8);
                    cpu_state.MM[r].q = mmv[r];
                    cpu_state.tag[r] = tags[r];
                }
                cpu_state.TOP = top;
                cpu_state.x87_cw = cw;
                codegen_set_rounding_mode((cw >> 10) & 3);
                cpu_state.x87_sw = sw;
                cpu_state.ismmx = ismmx;
                cpu_state.CR0 = cr0;
                cpu_state.regs[3].l = 0x100; // BX
                cpu_state.regs[5].l = 0x200; // BP
                cpu_state.regs[4].l = 0x8000;
            };
            std::string name = std::string(cpu.name) + " snippet " + std::to_string(i) + ":";
            for (uint8_t b : code) {
                char h[4];
                snprintf(h, sizeof(h), " %02X", b);
                name += h;
            }
            const outcome r = compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size()));
            // Compiled code hands back the host's SSE control word: masks, rounding, no DAZ/FTZ.
            ASSERT_EQ(_mm_getcsr() & ~0x3Fu, cpu_state.host_mxcsr & ~0x3Fu) << name;
            for (const codeblock_t &b : codeblock)
                if ((b.flags & (BLOCK_COMPILED | BLOCK_USES_FPU_STACK | BLOCK_FIXED_TOP)) ==
                    (BLOCK_COMPILED | BLOCK_USES_FPU_STACK))
                    relative_top_blocks++;
            switch (r) {
            case outcome::same: same++; break;
            case outcome::skipped: break;
            case outcome::differs: differs++; break;
            }
            if (differs >= 10)
                FAIL() << "stopping after 10 differences";
        }
        std::printf("%s: %zu of %zu identical, %zu compiled third runs, %zu blocks compiled with relative TOP\n",
                    cpu.name, same, n, size_t(compiled_runs), relative_top_blocks);
        if (cpu.features)
            EXPECT_GT(relative_top_blocks, 0u) << cpu.name << ": no block was compiled with relative TOP updates";
        EXPECT_GT(same, n / 2) << cpu.name;
        EXPECT_GT(compiled_runs, same / 2) << cpu.name << ": the third run rarely reached compiled code";
    }
}

// MMX use in a loop body puts TOP at 0 whatever TOP the pass began with; x87 code after it
// in the same block must still find its registers once the block is compiled with relative
// TOP updates (the body is entered under TOP 3 the first time, 0 afterwards).
TEST_F(RecompilerFpDiff, X87AfterMmxInABlockEnteredUnderChangingTop)
{
    use_cpu({"MMX", CPU_FEATURE_MMX, ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f});
    const std::vector<uint8_t> code = {
        0xB9, 0x06, 0x00,       // mov cx,6
        0xEB, 0x00,             // jmp l: the body's block is first entered under TOP 3
        0xD9, 0xE8,             // l: fld1
        0x0F, 0x6F, 0xCA,       //    movq mm1,mm2
        0xD9, 0xEE,             //    fldz
        0xDC, 0xC1,             //    fadd st1,st0
        0xD9, 0xC9,             //    fxch st1
        0xDD, 0x1E, 0x00, 0x01, //    fstp qword [100h]
        0xE2, 0xEF,             //    loop l
        0xF4,
    };
    auto setup = [&] {
        poke(0x10000, code);
        for (int r = 0; r < 8; r++) {
            cpu_state.ST[r] = 10.0 + r;
            cpu_state.tag[r] = 1;
        }
        cpu_state.TOP = 3;
        cpu_state.x87_cw = 0x037F;
        codegen_set_rounding_mode(0);
    };
    EXPECT_NE(compare("MMX then x87", setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::differs);
    EXPECT_GT(compiled_runs, 0u);
}

} // namespace
