// Differential test of the recompiler: the same code from the same state, run by the
// interpreter's loop and through the block loop three times (first sight, recompile pass,
// compiled code), must end in identical registers, flags, memory and pending fault.
// Sources: the recorded 80286 instruction tests (their instruction and state on a 386 in real
// mode) and random instruction sequences from random states. TAVO_RECOMPILER_DIFF_CASES
// raises the number of cases of each source (default: a bounded count for CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <functional>
#include <memory>
#include <random>
#include <tuple>
#include <algorithm>
#include <array>
#include <xmmintrin.h>

#include "codegen/codegen_link.h"
#include "codegen/codegen_ops.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/timer.h"
#include "core/pic.h"
#include "codegen/codegen_ops_mmx.h"
#include "cpu/386_dynarec.h"
#include "cpu/cpu_vectors.h"
#include "cpu/pmode_fixture.h"
#include "cpu/seg_checks_cases.h"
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
    uint64_t third_run_blocks = 0; // compiled block runs of the last snippet's third run

    enum class outcome { same, skipped, differs };

    // The machine that run_state sets up, interpreted, against the same machine run in the
    // block that three sights of compile_state translated (blocks: the run's block budget).
    struct cross_run_t {
        machine_state_t ref, got;
        uint32_t ref_error, got_error;
        bool ram_same; // guest RAM after both runs
        bool reused;   // the second run ran a compiled block
        bool same() const { return got == ref && got_error == ref_error; }
        std::string describe() const
        {
            return "\n interpreted: " + ref.describe() + " error " + std::to_string(ref_error) +
                   "\n recompiled:  " + got.describe() + " error " + std::to_string(got_error);
        }
    };
    cross_run_t run_in_block_from(const std::function<void()> &run_state, const std::function<void()> &compile_state,
                                  int blocks = 64)
    {
        cross_run_t r{};
        run_state();
        run_interpreted(blocks);
        r.ref = machine_state_t::capture();
        r.ref_error = r.ref.abrt ? abrt_error : 0;
        std::memcpy(reference_ram.get(), ram, RAM_BYTES);
        codegen_reset();
        for (int sight = 0; sight < 3; sight++) {
            compile_state();
            run_recompiled(blocks);
        }
        const uint64_t runs = codegen_stats.block_runs;
        run_state();
        run_recompiled(blocks);
        r.got = machine_state_t::capture();
        r.got_error = r.got.abrt ? abrt_error : 0;
        r.reused = codegen_stats.block_runs > runs;
        r.ram_same = std::memcmp(ram, reference_ram.get(), RAM_BYTES) == 0;
        return r;
    }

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
        run_interpreted(256);
        const machine_state_t ref = machine_state_t::capture();
        const uint32_t ref_error = ref.abrt ? abrt_error : 0;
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
            run_recompiled(256);
            const machine_state_t got = machine_state_t::capture();
            const uint32_t got_error = got.abrt ? abrt_error : 0;
            if (!(got == ref) || got_error != ref_error || std::memcmp(ram, reference_ram.get(), RAM_BYTES) != 0) {
                ADD_FAILURE() << name << ", run " << sight << "\n interpreted: " << ref.describe() << " error "
                              << ref_error << "\n recompiled:  " << got.describe() << " error " << got_error
                              << first_memory_difference();
                return outcome::differs;
            }
            if (sight == 3 && codegen_stats.block_runs > runs)
                compiled_runs++;
            third_run_blocks = codegen_stats.block_runs - runs;
        }
        return outcome::same;
    }

    // The data segment (linear 20000h-2FFFFh) filled from data_seed, then the general registers
    // and FLAGS of a random case.
    void load_case(const uint32_t (&regs)[8], uint16_t flags, uint32_t data_seed)
    {
        std::mt19937 data(data_seed);
        for (uint32_t a = 0x20000; a < 0x30000; a += 4) {
            const uint32_t v = uint32_t(data());
            std::memcpy(ram + a, &v, 4);
        }
        for (int r = 0; r < 8; r++)
            cpu_state.regs[r].l = regs[r];
        cpu_state.flags = flags;
    }

    // "<what> <i>: <code bytes in hex>", naming a random case in failure messages.
    static std::string snippet_name(const char *what, size_t i, const std::vector<uint8_t> &code)
    {
        std::string name = std::string(what) + " " + std::to_string(i) + ":";
        for (uint8_t b : code) {
            char hex[4];
            snprintf(hex, sizeof(hex), " %02X", b);
            name += hex;
        }
        return name;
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
// Loops whose back edge the translators unroll: each condition on the flag kinds it has a
// direct test for, and LOOP. Fifty passes take far fewer compiled block runs than passes.

TEST_F(RecompilerDiff, BackwardBranchesUnrollAndMatchTheInterpreter)
{
    struct loop_case {
        const char *name;
        std::vector<uint8_t> code;
    };
    const loop_case cases[] = {
        {"DEC CX; JNZ", {0xB9, 50, 0, 0x01, 0xD8, 0x49, 0x75, 0xFB}},
        {"CMP SI, 50; JB", {0x31, 0xF6, 0x01, 0xF0, 0x46, 0x83, 0xFE, 50, 0x72, 0xF8}},
        {"CMP SI, 50; JL", {0x31, 0xF6, 0x01, 0xF0, 0x46, 0x83, 0xFE, 50, 0x7C, 0xF8}},
        {"CMP SI, 49; JLE", {0x31, 0xF6, 0x01, 0xF0, 0x46, 0x83, 0xFE, 49, 0x7E, 0xF8}},
        {"CMP SI, 49; JBE", {0x31, 0xF6, 0x01, 0xF0, 0x46, 0x83, 0xFE, 49, 0x76, 0xF8}},
        {"SUB SI, 1; JA", {0xBE, 50, 0, 0x01, 0xF0, 0x83, 0xEE, 0x01, 0x77, 0xF9}},
        {"DEC SI; JNS", {0xBE, 49, 0, 0x01, 0xF0, 0x4E, 0x79, 0xFB}},
        {"DEC SI; JG", {0xBE, 50, 0, 0x01, 0xF0, 0x4E, 0x7F, 0xFB}},
        {"TEST CX, CX; JNZ", {0xB9, 50, 0, 0x31, 0xC2, 0x49, 0x85, 0xC9, 0x75, 0xF9}},
        {"ADC; DEC; JNZ (call form)", {0xB9, 50, 0, 0x11, 0xD8, 0x49, 0xF9, 0x75, 0xFA}},
        {"LOOP", {0xB9, 50, 0, 0x01, 0xD8, 0xE2, 0xFC}},
        {"LOOP with ECX", {0x66, 0xB9, 50, 0, 0, 0, 0x01, 0xD8, 0x67, 0xE2, 0xFB}},
        {"LOOP to itself", {0xB9, 50, 0, 0xE2, 0xFE}},
    };
    for (const loop_case &c : cases) {
        std::vector<uint8_t> code = c.code;
        code.push_back(0xF4);
        auto setup = [&] {
            poke(0x10000, code);
            cpu_state.regs[0].l = 0x1234;
            cpu_state.regs[3].l = 0x0101;
            cpu_state.regs[4].l = 0x8000;
        };
        EXPECT_EQ(compare(c.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << c.name;
        EXPECT_LT(third_run_blocks, 40u) << c.name << ": the loop was not unrolled";
    }
}

// A repeat whose stores overwrite its own bytes with NOPs. The cycle budget cuts it into pieces
// (100 cycles in the interpreter, 1,000 with the recompiler in use), and each piece goes on with
// the decode the instruction started with, as the processor's iterations do: on an i386DX and a
// Pentium, both loops, either budget and every slice length end alike, with the count spent and
// the NOPs run up to the HLT behind the stored bytes.
TEST_F(RecompilerDiff, RepeatOverwritingItselfEndsAlikeWhateverTheSlice)
{
    struct rep_case {
        const char *name;
        std::vector<uint8_t> code; // at 1000:0000, with ES = CS
        uint32_t eax, ecx, esi, edi, ebx;
        uint16_t flags;
        uint32_t end; // offset of the HLT the code ends at: the first byte not stored
    };
    const rep_case cases[] = {
        {"REP STOSB", {0xF3, 0xAA}, 0x90, 0x0800, 0, 0, 0, 0x0002, 0x0800},
        {"REP STOSD (66h)", {0x66, 0xF3, 0xAB}, 0x90909090, 0x0200, 0, 0, 0, 0x0002, 0x0800},
        {"REP STOSB, 32-bit count (67h)", {0x67, 0xF3, 0xAA}, 0x90, 0x0800, 0, 0, 0, 0x0002, 0x0800},
        // The source is CS:SI (NOPs at 1000h); DS:SI would copy HLTs.
        {"CS: REP MOVSB", {0x2E, 0xF3, 0xA4}, 0, 0x0800, 0x1000, 0, 0, 0x0002, 0x0800},
        // Downwards from 7FFh: the instruction is overwritten by the last piece.
        {"STD; REP STOSB", {0xF3, 0xAA}, 0x90, 0x0800, 0, 0x07FF, 0, 0x0402, 0x0800},
        // Three passes with 8 stores at 1000h make the block of the REP (reached by a branch
        // every time) a compiled one; the fourth stores 808h bytes over the code.
        {"REP STOSB in a compiled block",
         {0xBF, 0x00, 0x10, 0xB9, 0x08, 0x00, 0x4B, 0x75, 0x06, 0x31, 0xFF, 0xB5, 0x08, 0xEB, 0x00, 0xF3, 0xAA, 0x85,
          0xDB, 0x75, 0xEB},
         0x90, 0, 0, 0, 4, 0x0002, 0x0808},
    };
    struct cpu_row {
        const cpu_t *table;
        int row, fpu;
    };
    const int dynarec_before = cpu_use_dynarec;
    for (const cpu_row &cpu : {cpu_row{cpus_i386DX, 3, FPU_387}, cpu_row{cpus_Pentium, 0, FPU_BUILTIN}}) {
        pmode_test::select_cpu(cpu.table, cpu.row);
        fpu_type = cpu.fpu;
        cpu_set(model_cpu_row());
        for (const rep_case &c : cases) {
            auto run = [&](bool recompiler, int use_dynarec, int slice) {
                std::memset(ram, 0xF4, RAM_BYTES);
                halting_vectors();
                real_mode();
                poke(0x10000, c.code);
                std::memset(ram + 0x11000, 0x90, 0x800);
                loadseg(0x1000, &cpu_state.seg_es);
                const uint32_t regs[8] = {c.eax, c.ecx, 0, c.ebx, 0x8000, 0, c.esi, c.edi};
                for (int r = 0; r < 8; r++)
                    cpu_state.regs[r].l = regs[r];
                cpu_state.flags = c.flags;
                cpu_use_dynarec = use_dynarec;
                cycles_main = 0;
                cpu_state.cycles = 0;
                for (int i = 0; i < 1000 && ram[0x10000 + (cpu_state.pc & 0xFFFF)] != 0xF4; i++)
                    (recompiler ? exec386_dynarec : exec386)(slice);
            };
            codegen_reset();
            run(false, 0, 2000000);
            const machine_state_t ref = machine_state_t::capture();
            std::memcpy(reference_ram.get(), ram, RAM_BYTES);
            const std::string name = std::string(cpu.table[cpu.row].name) + ", " + c.name;
            EXPECT_EQ(ref.regs[1] & 0xFFFF, 0u) << name << ": the count is not spent";
            EXPECT_EQ(ref.pc, c.end) << name;
            for (bool recompiler : {false, true})
                for (int use_dynarec : {0, 1})
                    for (int slice : {2000, 30000, 2000000}) {
                        run(recompiler, use_dynarec, slice);
                        const machine_state_t got = machine_state_t::capture();
                        EXPECT_TRUE(got == ref && std::memcmp(ram, reference_ram.get(), RAM_BYTES) == 0)
                            << name << (recompiler ? ", recompiler loop" : ", interpreter loop") << ", budget "
                            << (use_dynarec ? 1000 : 100) << ", slice " << slice << "\n interpreted: "
                            << ref.describe() << "\n this run:    " << got.describe() << first_memory_difference();
                    }
        }
    }
    cpu_use_dynarec = dynarec_before;
}

// A device window at A0000h-AFFFFh: its bytes are RAM, but it is never cached, and every write
// also counts itself in the dword at 9FFF0h, so that the accesses' number shows in memory.
namespace device_window {
constexpr uint32_t BASE = 0xA0000, SIZE = 0x10000, COUNT = 0x9FFF0;
inline void count() { ram[COUNT]++; }
inline uint8_t rb(uint32_t a, void *) { return ram[a]; }
inline uint16_t rw(uint32_t a, void *) { return uint16_t(ram[a] | ram[a + 1] << 8); }
inline uint32_t rl(uint32_t a, void *) { return rw(a, nullptr) | uint32_t(rw(a + 2, nullptr)) << 16; }
inline void wb(uint32_t a, uint8_t v, void *) { ram[a] = v, count(); }
inline void ww(uint32_t a, uint16_t v, void *) { ram[a] = uint8_t(v), ram[a + 1] = uint8_t(v >> 8), count(); }
inline void wl(uint32_t a, uint32_t v, void *) { ww(a, uint16_t(v), nullptr), ww(a + 2, uint16_t(v >> 16), nullptr); }
} // namespace device_window

// Repeated string instructions in real mode, run by the interpreter's loop and by compiled
// blocks: in RAM (block moves, overlaps, both directions, misaligned, across page ends, 16- and
// 32-bit addresses, long enough for the cycle budget to cut them), to and from a device window,
// and storing into the page of the code, over code that runs next.
TEST_F(RecompilerDiff, RepeatedStringsMatchTheInterpreter)
{
    namespace dw = device_window;
    const int dynarec_before = cpu_use_dynarec;
    cpu_use_dynarec = 1; // pieces of 1,000 cycles: the long repeats end within the runs' block counts
    mem_mapping_t window{};
    mem_mapping_add(&window, dw::BASE, dw::SIZE, dw::rb, dw::rw, dw::rl, dw::wb, dw::ww, dw::wl, nullptr,
                    MEM_MAPPING_INTERNAL, nullptr);
    struct row_t {
        const char *name;
        std::vector<uint8_t> code; // at 1000:0000, a HLT after it
        uint16_t ds, es;
        uint32_t eax, ecx, esi, edi;
        bool df;
    };
    // CALL 100h; MOV DI, 100h; MOV CX, 40h; MOV AL, 43h; REP STOSB; CALL 100h: the first call
    // runs INC AX; RET, the second 40h times INC BX, then the RET at 140h.
    const std::vector<uint8_t> rewrite = {0xE8, 0xFD, 0x00, 0xBF, 0x00, 0x01, 0xB9, 0x40, 0x00,
                                          0xB0, 0x43, 0xF3, 0xAA, 0xE8, 0xF0, 0x00};
    const row_t rows[] = {
        {"REP MOVSB one byte above its source, across a page end", {0xF3, 0xA4}, 0x2000, 0x2000, 0, 0x200, 0x0F80,
         0x0F81, false},
        {"REP MOVSW two elements above its source", {0xF3, 0xA5}, 0x2000, 0x2000, 0, 0x300, 0x0400, 0x0404, false},
        {"STD; REP MOVSD across a page end", {0x66, 0xF3, 0xA5}, 0x2000, 0x2000, 0, 0x300, 0x1F00, 0x3010, true},
        {"STD; REP MOVSB below its source", {0xF3, 0xA4}, 0x2000, 0x2000, 0, 0x180, 0x1040, 0x103F, true},
        {"REP MOVSW with 32-bit addresses, misaligned", {0x67, 0xF3, 0xA5}, 0x2000, 0x2000, 0, 0x900, 0x0101,
         0x2FFF, false},
        {"REP STOSD cut by the cycle budget", {0x66, 0xF3, 0xAB}, 0x2000, 0x2000, 0x11223344, 0x3000, 0, 0, false},
        {"STD; REP STOSB with 32-bit addresses", {0x67, 0xF3, 0xAA}, 0x2000, 0x2000, 0x5A, 0x1800, 0, 0x2100, true},
        {"REP MOVSW into the device window, across a page end", {0xF3, 0xA5}, 0x2000, 0xA000, 0, 0x100, 0x0100,
         0x0F80, false},
        {"REP STOSD into the device window", {0x66, 0xF3, 0xAB}, 0x2000, 0xA000, 0xA5A55A5A, 0x500, 0, 0x0010,
         false},
        {"REP MOVSD from the device window", {0x66, 0xF3, 0xA5}, 0xA000, 0x2000, 0, 0x400, 0x0FF8, 0x0100, false},
        {"REPE CMPSB up to a difference in the next page", {0xF3, 0xA6}, 0x2000, 0x2000, 0, 0x400, 0x0F80, 0x2F80,
         false},
        {"REPNE SCASB to a byte in the next page", {0xF2, 0xAE}, 0x2000, 0x2000, 0xC3, 0x400, 0, 0x0F00, false},
        {"REP LODSW across a page end", {0xF3, 0xAD}, 0x2000, 0x2000, 0, 0x80, 0x0FC0, 0, false},
        {"REP STOSB over the code that runs next (ES = CS)", rewrite, 0x2000, 0x1000, 0, 0, 0, 0, false},
    };
    for (const row_t &r : rows) {
        std::vector<uint8_t> code = r.code;
        code.push_back(0xF4);
        auto setup = [&] {
            poke(0x10000, code);
            // The bytes at 100h as the last run left them, then INC AX; RET stored by the guest's
            // path: a compiled block of the bytes before sees the change, as after a guest's store.
            std::memset(ram + 0x10100, 0x43, 0x40);
            ram[0x10140] = 0xC3;
            writemembl(0x10100, 0x40);
            writemembl(0x10101, 0xC3);
            for (uint32_t a = 0; a < 0x4000; a++) // the data and the device window, distinct bytes
                ram[0x20000 + a] = ram[dw::BASE + a] = uint8_t(a * 7 + (a >> 8));
            std::memcpy(ram + 0x22F00, ram + 0x20F00, 0x180); // equal for 150h bytes
            ram[0x22F00 + 0x150] ^= 1;
            ram[0x21050] = 0xC3;
            for (uint32_t p = dw::BASE >> 12; p < (dw::BASE + dw::SIZE) >> 12; p++)
                readlookup2[p] = writelookup2[p] = LOOKUP_INV;
            loadseg(r.ds, &cpu_state.seg_ds);
            loadseg(r.es, &cpu_state.seg_es);
            const uint32_t regs[8] = {r.eax, r.ecx, 0, 0, 0x8000, 0, r.esi, r.edi};
            for (int i = 0; i < 8; i++)
                cpu_state.regs[i].l = regs[i];
            cpu_state.flags = uint16_t(r.df ? 0x0402 : 0x0002);
        };
        EXPECT_EQ(compare(r.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << r.name;
        EXPECT_EQ(ram[0x10000 + cpu_state.pc], 0xF4) << r.name << ": the code did not reach its HLT";
    }
    EXPECT_EQ(compiled_runs, std::size(rows)) << "a third run did not reach compiled code";
    mem_mapping_remove(&window);
    cpu_use_dynarec = dynarec_before;
}

// A block translated while an interpreter call left the flags alone (SHLD by CL = 0) must not
// test the flag kind seen then when it runs with a count that sets the flags.
TEST_F(RecompilerDiff, FlagKindAfterAnInterpreterCallIsNotAssumed)
{
    // CMP AX, BX; SHLD DX, BX, CL; JB +1; INC SI; HLT
    const std::vector<uint8_t> code = {0x39, 0xD8, 0x0F, 0xA5, 0xDA, 0x72, 0x01, 0x46, 0xF4};
    auto state = [&](uint8_t cl) {
        std::memset(ram, 0xF4, RAM_BYTES);
        halting_vectors();
        real_mode();
        poke(0x10000, code);
        cpu_state.regs[0].l = 5;
        cpu_state.regs[3].l = 1;
        cpu_state.regs[1].l = cl;
        cpu_state.regs[2].l = 0x8000; // SHLD by 1 carries out; CMP 5, 1 does not borrow
    };
    const cross_run_t r = run_in_block_from([&] { state(1); }, [&] { state(0); });
    EXPECT_TRUE(r.reused) << "the compiled block did not run";
    EXPECT_TRUE(r.got == r.ref) << r.describe();
}

// A routine whose immediates the guest rewrites between calls: after two rewrites its block
// reads the dword and word immediates at run time (one of them across a page end) and must
// still give the interpreter's results.
TEST_F(RecompilerDiff, RewrittenImmediatesAreReadWhenTheBlockRuns)
{
    constexpr uint32_t B = 0x0FF4; // the routine, at CS:0FF4h; its second immediate straddles 1000h
    const std::vector<uint8_t> routine = {
        0x66, 0xB8, 0x11, 0x22, 0x33, 0x44, // MOV EAX, 44332211h
        0x89, 0xC0,                         // MOV AX, AX (translated: a handler call would mark the bytes after it)
        0x66, 0x05, 0x01, 0x00, 0x00, 0x10, // ADD EAX, 10000001h
        0x81, 0xC3, 0x34, 0x12,             // ADD BX, 1234h
        0x66, 0x81, 0xE6, 0xF0, 0xFF, 0xFF, 0x7F, // AND ESI, 7FFFFFF0h
        0x66, 0x01, 0xC7,                   // ADD EDI, EAX
        0x66, 0x69, 0xD0, 0x79, 0x56, 0x34, 0x12, // IMUL EDX, EAX, 12345679h
        0x69, 0xEE, 0x21, 0x43,             // IMUL BP, SI, 4321h
        0xC3,                               // RET
    };
    auto imm = [&](uint32_t at) { return uint8_t(at & 0xFF); };
    const uint32_t mov_imm = B + 2, add_imm = B + 10, bx_imm = B + 16, and_imm = B + 21;
    const std::vector<uint8_t> main_code = {
        0xB9, 0x08, 0x00,                                     // MOV CX, 8
        0xE8, uint8_t((B - 6) & 0xFF), uint8_t((B - 6) >> 8), // L: CALL routine
        0x2E, 0xFF, 0x06, imm(mov_imm), uint8_t(mov_imm >> 8),       // INC word [CS:mov_imm]
        0x2E, 0x83, 0x06, imm(add_imm + 2), uint8_t((add_imm + 2) >> 8), 0x05, // ADD word [CS:add_imm+2], 5
        0x2E, 0x83, 0x06, imm(bx_imm), uint8_t(bx_imm >> 8), 0x07,   // ADD word [CS:bx_imm], 7
        0x2E, 0xF6, 0x16, imm(and_imm + 1), uint8_t((and_imm + 1) >> 8), // NOT byte [CS:and_imm+1]
        0xE2, 0xE5,                                           // LOOP L
        0xF4,
    };
    ASSERT_EQ(main_code.size(), 31u);
    auto setup = [&] {
        poke(0x10000, main_code);
        poke(0x10000 + B, routine);
        cpu_state.regs[6].l = 0xDEADBEEF;
        cpu_state.regs[4].l = 0x8000;
    };
    const uint64_t runs = codegen_stats.block_runs;
    EXPECT_EQ(compare("rewritten immediates", setup, 0x10000, 0x10000 + uint32_t(main_code.size())), outcome::same);
    EXPECT_GT(codegen_stats.block_runs - runs, 24u) << "the routine's block did not run compiled";
}

// ---------------------------------------------------------------------------
// Random instruction sequences from random states

class SnippetGenerator {
public:
    // code32: the code segment's default operand and address size is 32 bits.
    // pmode: the selectors it loads are those of the protected-mode layout below.
    SnippetGenerator(uint32_t seed, bool code32, bool pmode = false) : rng_(seed), code32_(code32), pmode_(pmode) {}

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
    // Eight general registers: one in `wide` a full 32-bit value, the others 16-bit.
    void registers(uint32_t (&regs)[8], int wide)
    {
        for (int r = 0; r < 8; r++)
            regs[r] = below(wide) ? (next() & 0xFFFF) : next();
    }

private:
    std::mt19937 rng_;
    bool code32_, pmode_;

    // A selector for DS, ES, FS or GS: in protected mode also null, read-only, DPL 3, absent,
    // code, beyond the GDT and RPL 3 ones; in real mode a few segments near the data.
    uint16_t data_selector()
    {
        static const uint16_t real[] = {0x2000, 0x2100, 0x1F80};
        static const uint16_t prot[] = {0x10, 0x28, 0x10, 0x28, 0x30, 0x38, 0x00, 0x40, 0x48, 0x60, 0x13};
        return pmode_ ? prot[below(int(std::size(prot)))] : real[below(3)];
    }
    uint16_t stack_selector()
    {
        static const uint16_t prot[] = {0x10, 0x20, 0x10, 0x20, 0x38, 0x00, 0x30};
        return pmode_ ? prot[below(int(std::size(prot)))] : data_selector();
    }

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

    // A shift count byte: 0, 1, the operand widths and their neighbours, above the width, or any.
    uint8_t shift_count()
    {
        static const uint8_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 0xE0, 0x21};
        return below(4) == 0 ? uint8_t(next()) : counts[below(int(sizeof(counts)))];
    }

    void shift_with_count(std::vector<uint8_t> &o, size_t start, const std::vector<uint8_t> &prefixes, bool a32)
    {
        const int k = below(7);
        if (k >= 4 && k < 6) { // by CL: MOV CL, count first
            o.resize(start);
            o.insert(o.end(), {0xB1, shift_count()});
            o.insert(o.end(), prefixes.begin(), prefixes.end());
            o.push_back(uint8_t(0xD2 + (k & 1)));
            modrm_bytes(o, modrm(), a32);
        } else if (k == 6) {
            o.insert(o.end(), {0x0F, uint8_t(below(2) ? 0xA4 : 0xAC)});
            modrm_bytes(o, modrm(), a32);
            o.push_back(shift_count());
        } else {
            o.push_back(std::array<uint8_t, 4>{0xC0, 0xC1, 0xD0, 0xD1}[size_t(k)]);
            modrm_bytes(o, modrm(), a32);
            if (k < 2)
                o.push_back(shift_count());
        }
    }

    // A ModRM memory operand at the absolute offset addr in the code's default address size.
    void abs_operand(std::vector<uint8_t> &o, int reg, uint16_t addr)
    {
        o.push_back(uint8_t(reg << 3 | (code32_ ? 5 : 6)));
        o.insert(o.end(), {uint8_t(addr), uint8_t(addr >> 8)});
        if (code32_)
            o.insert(o.end(), {0, 0});
    }
    // MOV word [addr], v.
    void store_word(std::vector<uint8_t> &o, uint16_t addr, uint16_t v)
    {
        if (code32_)
            o.push_back(0x66);
        o.push_back(0xC7);
        abs_operand(o, 0, addr);
        o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    // MOV [addr], v at the default operand size.
    void store_default(std::vector<uint8_t> &o, uint16_t addr, uint32_t v)
    {
        o.push_back(0xC7);
        abs_operand(o, 0, addr);
        o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)});
        if (code32_)
            o.insert(o.end(), {uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // MOV EBX or BX, v at the default operand size.
    void load_bx(std::vector<uint8_t> &o, uint32_t v)
    {
        o.insert(o.end(), {0xBB, uint8_t(v), uint8_t(v >> 8)});
        if (code32_)
            o.insert(o.end(), {uint8_t(v >> 16), uint8_t(v >> 24)});
    }

    // INC, DEC, PUSH of any operand; near CALL and JMP through BX or memory and far JMP through
    // memory, each landing inside the snippet (which starts at offset 0 of CS).
    void group_ff(std::vector<uint8_t> &o, size_t start, bool a32)
    {
        const int k = below(8);
        if (k < 3) {
            static const int regs[] = {0, 1, 6};
            o.push_back(0xFF);
            modrm_bytes(o, uint8_t((modrm() & 0xC7) | regs[k] << 3), a32);
            return;
        }
        o.resize(start);
        const uint32_t iw = code32_ ? 4 : 2; // immediate of MOV BX and MOV [abs]
        const uint32_t aw = code32_ ? 4 : 2; // absolute displacement
        const uint32_t p = uint32_t(o.size());
        switch (k) {
        case 3: // MOV BX, t; CALL BX; JMP +1; t: RET
            load_bx(o, p + 1 + iw + 2 + 2);
            o.insert(o.end(), {0xFF, 0xD3, 0xEB, 0x01, 0xC3});
            break;
        case 4: // MOV [100h], t; CALL [100h]; JMP +1; t: RET
            store_default(o, 0x100, p + (2 + aw + iw) + (2 + aw) + 2);
            o.push_back(0xFF);
            abs_operand(o, 2, 0x100);
            o.insert(o.end(), {0xEB, 0x01, 0xC3});
            break;
        case 5: // MOV BX, t; JMP BX; t:
            load_bx(o, p + 1 + iw + 2);
            o.insert(o.end(), {0xFF, 0xE3});
            break;
        case 6: // MOV [100h], t; JMP [100h]; t:
            store_default(o, 0x100, p + (2 + aw + iw) + (2 + aw));
            o.push_back(0xFF);
            abs_operand(o, 4, 0x100);
            break;
        default: { // MOV [100h], t; MOV word [100h + 2 or 4], CS; JMP FAR [100h]; t:
            const uint32_t word_store = (code32_ ? 1 : 0) + 2 + aw + 2;
            store_default(o, 0x100, p + (2 + aw + iw) + word_store + (2 + aw));
            store_word(o, uint16_t(0x100 + iw), pmode_ ? (code32_ ? 0x18 : 0x08) : 0x1000);
            o.push_back(0xFF);
            abs_operand(o, 5, 0x100);
            break;
        }
        }
    }

    // LES, LDS, LSS, LFS, LGS of a far pointer written just before (a segment near the data),
    // now and then the register form (invalid opcode).
    void far_pointer_load(std::vector<uint8_t> &o, size_t start)
    {
        o.resize(start);
        static const uint8_t ops[5][2] = {{0xC4, 0}, {0xC5, 0}, {0x0F, 0xB2}, {0x0F, 0xB4}, {0x0F, 0xB5}};
        const uint8_t *op = ops[below(5)];
        const bool o32 = below(2) ? !code32_ : code32_;
        const uint16_t sel = op[1] == 0xB2 ? stack_selector() : data_selector();
        store_word(o, 0x100, uint16_t(next()));
        store_word(o, 0x102, o32 ? uint16_t(next()) : sel);
        store_word(o, 0x104, sel);
        if (o32 != code32_)
            o.push_back(0x66);
        o.push_back(op[0]);
        if (op[1])
            o.push_back(op[1]);
        const int reg = below(8);
        if (below(12) == 0)
            o.push_back(uint8_t(0xC0 | reg << 3 | below(8)));
        else
            abs_operand(o, reg, 0x100);
    }

    // PUSH then POP of DS, ES, FS or GS (or a pushed immediate selector near the data), at
    // either operand size; LEAVE at either operand size.
    void segment_pop_or_leave(std::vector<uint8_t> &o, size_t start)
    {
        o.resize(start);
        const bool flip = below(2);
        if (below(5) == 0) {
            if (flip)
                o.push_back(0x66);
            o.push_back(0xC9);
            return;
        }
        static const uint8_t pairs[4][4] = {
            {0x06, 0x07, 0, 0}, {0x1E, 0x1F, 0, 0}, {0x0F, 0xA0, 0x0F, 0xA1}, {0x0F, 0xA8, 0x0F, 0xA9}};
        const uint8_t *pr = pairs[below(4)];
        const bool two = pr[0] == 0x0F;
        if (flip)
            o.push_back(0x66);
        if (below(3) == 0) {
            const uint16_t v = data_selector();
            o.insert(o.end(), {0x68, uint8_t(v), uint8_t(v >> 8)});
            if (code32_ != flip)
                o.insert(o.end(), {0, 0});
        } else {
            o.insert(o.end(), pr, pr + (two ? 2 : 1));
        }
        if (flip)
            o.push_back(0x66);
        o.insert(o.end(), pr + (two ? 2 : 1), pr + (two ? 4 : 2));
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
        const size_t start = o.size(); // the sequences below drop the prefixes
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
        switch (below(29)) {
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
        case 7: { // group 3 without the divides, and sometimes with them (pending #DE); IMUL with an immediate
            const int w = below(2);
            if (below(5) == 0) {
                o.push_back(w ? 0x69 : 0x6B);
                modrm_bytes(o, modrm(), a32);
                imm(o, w ? wimm : 1);
                break;
            }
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
        case 9: { // 0Fh forms (every SETcc)
            static const uint8_t ops[] = {0xB6, 0xB7, 0xBE, 0xBF, 0xA3, 0xAB, 0xB3, 0xBB, 0xAF, 0xBC, 0xBD, 0xA4,
                                          0xAC, 0xA5, 0xAD, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
                                          0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F};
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
            case 2: // PUSHA and POPA at the same operand size
                o.push_back(0x60);
                if (o32 != code32_)
                    o.push_back(0x66);
                o.push_back(0x61);
                break;
            default: o.push_back(0x1E); o.push_back(0x07); break; // PUSH DS; POP ES
            }
            break;
        case 16: { // group 82h, FEh INC/DEC r/m8, TEST accumulator, MOV from and to a segment register
            const int k = below(5);
            if (k == 0) {
                o.push_back(0x82);
                modrm_bytes(o, modrm(), a32);
                imm(o, 1);
            } else if (k == 1) {
                o.push_back(0xFE);
                modrm_bytes(o, uint8_t((modrm() & 0xC7) | below(2) << 3), a32);
            } else if (k == 2) {
                const int w = below(2);
                o.push_back(uint8_t(0xA8 + w));
                imm(o, w ? wimm : 1);
            } else if (k == 3) {
                o.push_back(0x8C);
                modrm_bytes(o, uint8_t((modrm() & 0xC7) | below(6) << 3), a32);
            } else { // ES, DS, FS or GS from a word, then an access through it
                static const int sregs[] = {0, 3, 4, 5};
                o.push_back(0x8E);
                modrm_bytes(o, uint8_t((modrm() & 0xC7) | sregs[below(4)] << 3), a32);
                o.insert(o.end(), {0x26, 0x8B, 0x07}); // MOV AX, [ES:BX]
            }
            break;
        }
        case 17: { // near Jcc over two one-byte instructions (rel16, or rel32 after 66h)
            o.push_back(0x0F);
            o.push_back(uint8_t(0x80 + below(16)));
            o.push_back(2);
            o.insert(o.end(), o32 ? 3 : 1, 0);
            o.push_back(0x40);
            o.push_back(0x4B);
            break;
        }
        case 18: { // a counted loop whose back edge is a Jcc on the flags of the body: unrolled
            o.resize(start);
            static const uint8_t ccs[] = {0x75, 0x77, 0x7F, 0x79, 0x73, 0x7D, 0x72, 0x7C};
            const int body = below(4);
            set_count(o, 1 + below(6));
            const size_t top = o.size();
            if (body == 0)
                o.insert(o.end(), {0x01, 0xD8, 0x49}); // ADD AX, BX; DEC CX
            else if (body == 1)
                o.insert(o.end(), {0x46, 0x83, 0xE9, 0x01}); // INC SI; SUB CX, 1
            else if (body == 2)
                o.insert(o.end(), {0x31, 0xC2, 0x49, 0x85, 0xC9}); // XOR DX, AX; DEC CX; TEST CX, CX
            else
                o.insert(o.end(), {0x43, 0x49, 0x83, 0xF9, 0x00}); // INC BX; DEC CX; CMP CX, 0
            o.push_back(ccs[below(int(sizeof(ccs)))]);
            o.push_back(uint8_t(int(top) - int(o.size()) - 1));
            break;
        }
        case 19: { // LOOP, LOOPE, LOOPNE (16- or 32-bit count), JCXZ
            o.resize(start);
            const uint8_t op = uint8_t(0xE0 + below(4));
            // The count in the other size goes with an address-size prefix on the loop.
            const bool other = below(3) == 0;
            if (other)
                o.push_back(0x66);
            o.insert(o.end(), {0xB9, uint8_t(below(4)), 0});
            if (code32_ != other)
                o.insert(o.end(), {0, 0});
            const size_t top = o.size();
            o.insert(o.end(), {0x39, 0xD8}); // CMP AX, BX
            if (below(3) == 0)
                o.push_back(0x66); // the other target size
            if (other)
                o.push_back(0x67);
            o.push_back(op);
            o.push_back(uint8_t(int(top) - int(o.size()) - 1));
            break;
        }
        case 20: { // near CALL and RET (RET imm16 dropping a pushed word), JMP short and near
            o.resize(start);
            // Encodings for 16-bit and for 32-bit code: the default operand size, then the other.
            static const std::vector<uint8_t> seqs[][2] = {
                {{0xE8, 0x02, 0x00, 0xEB, 0x02, 0x40, 0xC3}, {0xE8, 0x02, 0, 0, 0, 0xEB, 0x02, 0x40, 0xC3}},
                {{0x66, 0xE8, 0x03, 0, 0, 0, 0xEB, 0x04, 0x90, 0x40, 0x66, 0xC3},
                 {0x66, 0xE8, 0x03, 0x00, 0xEB, 0x04, 0x90, 0x40, 0x66, 0xC3}},
                {{0x50, 0xE8, 0x02, 0x00, 0xEB, 0x04, 0x40, 0xC2, 0x02, 0x00},
                 {0x50, 0xE8, 0x02, 0, 0, 0, 0xEB, 0x04, 0x40, 0xC2, 0x04, 0x00}},
                {{0x50, 0x66, 0xE8, 0x03, 0, 0, 0, 0xEB, 0x06, 0x90, 0x40, 0x66, 0xC2, 0x02, 0x00},
                 {0x50, 0x66, 0xE8, 0x03, 0x00, 0xEB, 0x06, 0x90, 0x40, 0x66, 0xC2, 0x04, 0x00}},
                {{0xE9, 0x01, 0x00, 0x40, 0xEB, 0x00}, {0xE9, 0x01, 0, 0, 0, 0x40, 0xEB, 0x00}},
                {{0x66, 0xE9, 0x01, 0, 0, 0, 0x40, 0x66, 0xEB, 0x00}, {0x66, 0xE9, 0x01, 0x00, 0x40, 0x66, 0xEB, 0x00}},
            };
            const std::vector<uint8_t> &q = seqs[below(6)][code32_ ? 1 : 0];
            o.insert(o.end(), q.begin(), q.end());
            break;
        }
        case 21: { // PUSH of a segment register popped into a general register, XCHG accumulator
            static const uint8_t pushes[] = {0x06, 0x0E, 0x16, 0x1E};
            if (below(2)) {
                if (below(3) == 0)
                    o.insert(o.end(), {0x0F, uint8_t(below(2) ? 0xA0 : 0xA8)});
                else
                    o.push_back(pushes[below(4)]);
                o.push_back(uint8_t(0x58 + below(8)));
            } else {
                o.push_back(uint8_t(0x91 + below(7)));
            }
            break;
        }
        case 22: // XLAT, far JMP to the next instruction, far returns through a pushed CS:offset
            switch (below(4)) {
            case 0: o.push_back(0xD7); break;
            case 1: { // JMP far CS:next, in either operand size
                o.resize(start);
                const bool other = below(2), big = code32_ != other;
                const uint32_t next = uint32_t(o.size()) + (big ? 7 : 5) + (other ? 1 : 0);
                if (other)
                    o.push_back(0x66);
                o.insert(o.end(), {0xEA, uint8_t(next), uint8_t(next >> 8)});
                if (big)
                    o.insert(o.end(), {0, 0});
                o.insert(o.end(), {0x00, 0x10});
                break;
            }
            default: { // [PUSH AX;] PUSH CS; PUSH next; RETF [imm16 releasing the AX slot]
                o.resize(start);
                const bool with_imm = below(2), other = below(2), big = code32_ != other;
                auto prefix = [&] {
                    if (other)
                        o.push_back(0x66);
                };
                if (with_imm)
                    o.push_back(0x50);
                const uint32_t next =
                    uint32_t(o.size()) + (big ? 7 : 5) + (with_imm ? 2 : 0) + (other ? 3 : 0);
                prefix();
                o.push_back(0x0E);
                prefix();
                o.insert(o.end(), {0x68, uint8_t(next), uint8_t(next >> 8)});
                if (big)
                    o.insert(o.end(), {0, 0});
                prefix();
                if (with_imm)
                    o.insert(o.end(), {0xCA, uint8_t(code32_ ? 4 : 2), 0x00});
                else
                    o.push_back(0xCB);
                break;
            }
            }
            break;
        case 23: // shifts, rotates, SHLD and SHRD with the counts that matter
            shift_with_count(o, start, prefixes, a32);
            break;
        case 24: // group FFh
            group_ff(o, start, a32);
            break;
        case 25: // far-pointer loads
            far_pointer_load(o, start);
            break;
        case 26: // segment pops, LEAVE
            segment_pop_or_leave(o, start);
            break;
        case 27: { // group F6h/F7h TEST (reg 0 and its alias 1), NOT, NEG
            const int w = below(2);
            const int reg = below(4);
            o.push_back(uint8_t(0xF6 + w));
            modrm_bytes(o, uint8_t((modrm() & 0xC7) | reg << 3), a32);
            if (reg < 2)
                imm(o, w ? wimm : 1);
            break;
        }
        case 28: { // CLI, STI (the block ends after the next instruction), PUSHF(D), NOP, CBW, CWD
            static const uint8_t ops[] = {0xFA, 0xFB, 0x9C, 0x90, 0x98, 0x99};
            o.push_back(ops[below(int(sizeof(ops)))]);
            break;
        }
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
    const size_t n = case_budget(4000);
    uint64_t before[2][512];
    std::memcpy(before, recomp_slot_translations, sizeof(before));
    size_t same = 0, differs = 0;
    for (size_t i = 0; i < n; i++) {
        SnippetGenerator gen(uint32_t(0x5EED0000u + i), code32);
        const std::vector<uint8_t> code = gen.snippet(4 + gen.below(24));
        uint32_t regs[8];
        gen.registers(regs, code32 ? 5 : 2);
        regs[4] = 0x4000 + (gen.next() & 0x7FFE); // SP inside the stack segment
        if (gen.below(16) == 0)
            regs[4] = gen.next() & 3; // pushes wrap at the bottom of the 64 KB stack
        const uint16_t flags = uint16_t((gen.next() & 0x0CD5) | 2);
        const uint32_t data_seed = gen.next();
        auto setup = [&] {
            if (code32) {
                use32 = 0x300;
                stack32 = 1;
                cpu_cur_status |= CPU_STATUS_USE32 | CPU_STATUS_STACK32;
            }
            poke(0x10000, code);
            load_case(regs, flags, data_seed);
        };
        const std::string name = snippet_name("random snippet", i, code);
        switch (compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size()))) {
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
    // Every filled integer translator slot was exercised by the sequences (the MMX slots of the
    // 0Fh table have their own random sequences below, CMOVcc, absent from the 386 run here,
    // ConditionalMovesAfterEachLazyFlagKind, RDTSC, absent too, TimeStampReads).
    std::array<recomp_op_t, 512> mmx{};
    codegen_fill_mmx_slots(mmx);
    auto cmov_slot = [](int t, int i) { return t && (i & 0xF0) == 0x40; };
    auto rdtsc_slot = [](int t, int i) { return t && (i & 0xFF) == 0x31; };
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < 512; i++)
            if ((t ? recomp_opcodes_0f : recomp_opcodes)[i] && !(t && mmx[size_t(i)]) && !cmov_slot(t, i) &&
                !rdtsc_slot(t, i)) {
                EXPECT_GT(recomp_slot_translations[t][i], before[t][i])
                    << (t ? "0F " : "") << "opcode " << std::hex << (i & 0xFF) << (i & 0x100 ? " o32" : " o16")
                    << " never translated";
            }
}

// The same sequences as 32-bit code at CPL 0 in flat protected mode: the null-selector checks,
// segment loads from the GDT (with their faults and error codes), far jumps through loadcsjmp
// and the protected-mode far return left to its handler.
TEST_F(RecompilerDiff, RandomSequencesInProtectedModeMatchTheInterpreter)
{
    using namespace pmode_test;
    constexpr uint32_t CODE = 0x40000;
    const size_t n = case_budget(400);
    size_t same = 0, differs = 0;
    for (size_t i = 0; i < n; i++) {
        SnippetGenerator gen(uint32_t(0x9A0D0000u + i), true);
        const std::vector<uint8_t> code = gen.snippet(4 + gen.below(24));
        uint32_t regs[8];
        gen.registers(regs, 5);
        regs[4] = 0x1C000 + (gen.next() & 0x3FFC);
        const uint16_t flags = uint16_t((gen.next() & 0x0CD5) | 2);
        const uint32_t data_seed = gen.next();
        auto setup = [&] {
            build_tables();
            for (int v = 0; v < 32; v++)
                set_idt(v, SEL_CODE0, 0x500, ACC_INTGATE386);
            enter_ring(0);
            abrt_error = 0;
            poke(CODE, code);
            cpu_state.pc = CODE;
            load_case(regs, flags, data_seed);
        };
        switch (compare("protected-mode snippet " + std::to_string(i), setup, CODE, CODE + uint32_t(code.size()))) {
        case outcome::same: same++; break;
        case outcome::skipped: break;
        case outcome::differs: differs++; break;
        }
        if (differs >= 10)
            FAIL() << "stopping after 10 differences";
    }
    std::printf("protected-mode sequences: %zu of %zu identical, %zu compiled third runs\n", same, n,
                size_t(compiled_runs));
    EXPECT_GT(same, n / 2);
    EXPECT_GT(compiled_runs, same / 2) << "the third run rarely reached compiled code";
}

// Task switches by far JMP and CALL (through a task gate or to a TSS descriptor, into a 286
// TSS with 32-bit code), INT from V86 mode through a 286 gate and MOV SS with a null
// selector: compiled code leaves the TSSs, busy bits, stacks and faults as the interpreter does.
TEST_F(RecompilerDiff, TaskSwitchesAndV86GatesMatchTheInterpreter)
{
    using namespace pmode_test;
    constexpr uint32_t CODE = 0x40000;
    constexpr uint32_t TSS_C = 0x13800;
    constexpr uint16_t SEL_GATE = SEL_FREE, SEL_TSS_C = SEL_FREE + 8;
    struct task_case_t {
        const char *name;
        std::vector<uint8_t> code;
        bool v86;
        bool faults; // a block that faults is dropped, not compiled
    };
    const task_case_t cases[] = {
        {"JMP through a task gate", {0xEA, 0, 0, 0, 0, SEL_GATE, 0}, false, false},
        {"CALL through a task gate", {0x9A, 0, 0, 0, 0, SEL_GATE, 0}, false, false},
        {"JMP to a TSS descriptor", {0xEA, 0, 0, 0, 0, SEL_TSS_B, 0}, false, false},
        {"CALL to a 286 TSS with 32-bit code", {0x9A, 0, 0, 0, 0, SEL_TSS_C, 0}, false, false},
        {"JMP to the busy running task", {0xEA, 0, 0, 0, 0, SEL_TSS_A, 0}, false, true},
        {"MOV SS with a null selector", {0x31, 0xC0, 0x8E, 0xD0}, false, true},
        {"INT from V86 mode through a 286 gate", {0xCD, 0x21}, true, false},
    };
    for (const auto &c : cases) {
        auto setup = [&] {
            build_tables();
            for (int v = 0; v < 32; v++)
                set_idt(v, SEL_CODE0, 0x500, ACC_INTGATE386);
            set_idt(0x21, SEL_CODE16, 0x600, ACC_INTGATE286 | dpl(3));
            enter_ring(0);
            abrt_error = 0;
            // Task B: ring 0 flat code at 2000h (a HLT), NT set in its image.
            w32(TSS_B + 0x20, 0x2000);
            w32(TSS_B + 0x24, 0x4002);
            w32(TSS_B + 0x38, 0x1F000);
            for (uint32_t off : {0x48u, 0x50u, 0x54u, 0x58u, 0x5Cu})
                w16(TSS_B + off, SEL_DATA0);
            w16(TSS_B + 0x4C, SEL_CODE0);
            set_gate(GDT_BASE + SEL_GATE, SEL_TSS_B, 0, ACC_TASKGATE);
            // Task C: a 286 TSS whose CS is 32-bit; B8 34 12 B0 55 loads EAX, not AX then AL.
            set_gdt(SEL_TSS_C, TSS_C, 0x2B, ACC_TSS286, 0);
            w16(TSS_C + 0x0E, 0x3000);
            w16(TSS_C + 0x10, 0x0002);
            w16(TSS_C + 0x1A, 0xE000);
            for (uint32_t off : {0x22u, 0x26u, 0x28u})
                w16(TSS_C + off, SEL_DATA0);
            w16(TSS_C + 0x24, SEL_CODE0);
            poke(0x3000, {0xB8, 0x34, 0x12, 0xB0, 0x55, 0xF4});
            poke(CODE, c.code);
            cpu_state.pc = CODE;
            if (c.v86) {
                cpu_state.eflags = VM_FLAG;
                cpu_state.flags = 0x3202;
                loadseg(0x1111, &cpu_state.seg_ds);
                loadseg(0x2222, &cpu_state.seg_es);
                loadseg(0x3333, &cpu_state.seg_fs);
                loadseg(0x4444, &cpu_state.seg_gs);
                loadseg(0x5000, &cpu_state.seg_ss);
                loadcs(CODE >> 4);
                use32 = 0;
                cpu_cur_status = CPU_STATUS_PMODE | CPU_STATUS_V86;
                ESP = 0xFFF0;
                cpu_state.pc = 0;
            }
        };
        const uint64_t before = compiled_runs;
        EXPECT_EQ(compare(c.name, setup, CODE, CODE + uint32_t(c.code.size())), outcome::same) << c.name;
        if (!c.faults) {
            EXPECT_GT(compiled_runs, before) << c.name << ": the third run did not reach compiled code";
        }
    }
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
        cpu_set_x87_maps();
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
            {0xDD, 0xC0}, {0xDD, 0xD0}, {0xDD, 0xD8}, {0xDD, 0xE0}, {0xDD, 0xE8}, {0xD8, 0xF8}, {0xDC, 0xF0},
            {0xDE, 0xF0}, {0xDE, 0xF8},
        };
        static const uint8_t one_byte[] = {0xD0, 0xE0, 0xE1, 0xE4, 0xE5, 0xE8, 0xEE, 0xFA, 0xF6, 0xF7, 0xFC};
        static const uint8_t mem_forms[][2] = {
            {0xD8, 0}, {0xD8, 1}, {0xD8, 2}, {0xD8, 3}, {0xD8, 4}, {0xD8, 5}, {0xDC, 0}, {0xDC, 1}, {0xDC, 2},
            {0xDC, 3}, {0xDC, 4}, {0xDC, 5}, {0xDA, 0}, {0xDA, 1}, {0xDA, 2}, {0xDA, 3}, {0xDA, 4}, {0xDA, 5},
            {0xDE, 0}, {0xDE, 1}, {0xDE, 2}, {0xDE, 3}, {0xDE, 4}, {0xDE, 5}, {0xD9, 0}, {0xD9, 2}, {0xD9, 3},
            {0xD9, 7}, {0xDD, 0}, {0xDD, 2}, {0xDD, 3}, {0xDD, 7}, {0xDB, 0}, {0xDB, 2}, {0xDB, 3}, {0xDF, 0},
            {0xDF, 2}, {0xDF, 3}, {0xDF, 5}, {0xDF, 7}, {0xD8, 6}, {0xD8, 7}, {0xDC, 6}, {0xDC, 7},
            {0xDA, 6}, {0xDA, 7}, {0xDE, 6}, {0xDE, 7},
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
                                          0xA0, 0xA4, 0xB0, 0xB4, 0xAA, 0xAE, 0xBF, 0xA6,
                                          0xA7, 0xB6, 0xB7};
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

// The divides by a zero, a denormal, an infinity and a NaN in every form, with the zero-divide
// exception masked (ZE set, the IEEE quotient) and unmasked (ZE set, the FPU interrupt, the
// stack and the destination unchanged, no pop); FCOMPP and FUCOMPP on signed zeros and NaNs.
// Each runs as the body of a six-pass loop, so the compiled block meets every operand pair;
// an unmasked popping divide pops in some passes and not in others, which a block translated
// in a pass of the other kind must follow.
TEST_F(RecompilerFpDiff, DividesByZeroAndFcomppSignedZerosMatchTheInterpreter)
{
    use_cpu({"MMX", CPU_FEATURE_MMX, ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f});
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const double values[] = {0.0, -0.0, 3.0, -2.5, denormal, -denormal, inf, -inf, nan, 1e300};
    const std::vector<std::vector<uint8_t>> forms = {
        {0xD8, 0xF1}, {0xD8, 0xF9}, {0xDC, 0xF1}, {0xDC, 0xF9}, {0xDE, 0xF1}, {0xDE, 0xF9}, // register forms
        {0xD8, 0x36, 0x00, 0x01}, {0xD8, 0x3E, 0x00, 0x01},                               // m32real at 100h
        {0xDC, 0x36, 0x08, 0x01}, {0xDC, 0x3E, 0x08, 0x01},                               // m64real at 108h
        {0xDA, 0x36, 0x10, 0x01}, {0xDA, 0x3E, 0x10, 0x01},                               // m32int at 110h
        {0xDE, 0x36, 0x14, 0x01}, {0xDE, 0x3E, 0x14, 0x01},                               // m16int at 114h
        {0xDE, 0xD9}, {0xDA, 0xE9},                                                       // FCOMPP, FUCOMPP
    };
    size_t same = 0, raised = 0;
    for (const std::vector<uint8_t> &f : forms) {
        for (const uint16_t cw : {uint16_t(0x037F), uint16_t(0x037B)}) {
            for (size_t a = 0; a < std::size(values); a++) {
                // The loop body: ST(0), ST(1) and the memory operands reloaded from the tables at
                // 200h + 8 * pass (ST(1)) and 280h + 8 * pass (ST(0)); the memory operands hold
                // one value per type (the integers 0, 1 or 2).
                std::vector<uint8_t> code = {0xB9, 6, 0x00, // mov cx
                                             0xBB, 0x00, 0x00, // mov bx,0 (the pass's offset)
                                             0xDD, 0x87, 0x00, 0x02, // l: fld qword [bx+200h]
                                             0xDD, 0x87, 0x80, 0x02}; //    fld qword [bx+280h]
                const size_t loop_at = 6;
                code.insert(code.end(), f.begin(), f.end());
                code.insert(code.end(), {0xDD, 0xBF, 0x00, 0x03,             // fstsw [bx+300h]
                                         0xDD, 0xD8, 0xDD, 0xD8, 0xDB, 0xE2, // fstp st0 twice, fclex
                                         0x83, 0xC3, 0x08, 0xE2});           // add bx,8; loop l
                code.push_back(uint8_t(int(loop_at) - int(code.size() + 1)));
                code.push_back(0xF4);
                auto setup = [&] {
                    pic2.irr = 0;
                    poke(0x10000, code);
                    for (int pass = 0; pass < 6; pass++) {
                        // x beside y in the list now and then: -0.0 against +0.0 and the reverse
                        static const size_t step[6] = {1, 9, 2, 7, 3, 5};
                        const size_t yi = (a + 3 * pass) % std::size(values);
                        const double y = values[yi], x = values[(yi + step[pass]) % std::size(values)];
                        std::memcpy(ram + 0x20200 + 8 * pass, &y, 8);
                        std::memcpy(ram + 0x20280 + 8 * pass, &x, 8);
                    }
                    const float ys = float(values[a]);
                    const double yd = values[(a + 1) % std::size(values)];
                    const uint32_t yl = a & 1;
                    const uint16_t yw = uint16_t(a & 2);
                    std::memcpy(ram + 0x20100, &ys, 4);
                    std::memcpy(ram + 0x20108, &yd, 8);
                    std::memcpy(ram + 0x20110, &yl, 4);
                    std::memcpy(ram + 0x20114, &yw, 2);
                    for (int r = 0; r < 8; r++) {
                        cpu_state.ST[r] = 1.0 + r;
                        cpu_state.tag[r] = 1;
                    }
                    cpu_state.TOP = 2;
                    cpu_state.x87_cw = cw;
                    codegen_set_rounding_mode(0);
                    cpu_state.x87_sw = 0;
                };
                std::string name = "cw " + std::to_string(cw) + " values " + std::to_string(a) + ":";
                for (uint8_t b : f) {
                    char h[4];
                    snprintf(h, sizeof(h), " %02X", b);
                    name += h;
                }
                const outcome r = compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size()));
                EXPECT_NE(r, outcome::differs) << name;
                same += r == outcome::same;
                raised += (pic2.irr & 0x20) != 0;
            }
        }
    }
    std::printf("%zu of %zu identical, %zu compiled third runs, %zu raised the FPU interrupt\n", same,
                forms.size() * 2 * std::size(values), size_t(compiled_runs), raised);
    EXPECT_GT(compiled_runs, same / 2);
    EXPECT_GT(raised, 0u);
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

namespace {

// Loops that change the count of their shifts while they run: C1h rewrites its own count byte
// (a block rebuilt after such writes reads it when it runs), D3h takes CL, SHLD follows a
// register; the counts pass 0, 1 and values above the operand width.
TEST_F(RecompilerDiff, ShiftCountsThatChangeWhileTheBlockRuns)
{
    struct shift_case {
        const char *name;
        std::vector<uint8_t> shift; // the shift under test
        bool count_byte;            // its last byte is a count byte, rewritten each pass
    };
    const shift_case cases[] = {
        {"SHL EAX, imm", {0x66, 0xC1, 0xE0, 0x00}, true},
        {"ROL EAX, imm", {0x66, 0xC1, 0xC0, 0x00}, true},
        {"SAR EAX, imm", {0x66, 0xC1, 0xF8, 0x00}, true},
        {"SHR dword [BX+SI], imm", {0x66, 0xC1, 0x28, 0x00}, true},
        {"ROR word [DI], imm", {0xC1, 0x0D, 0x00}, true},
        {"SHL BX, CL", {0xD3, 0xE3}, false},
        {"SAR byte [SI], CL", {0xD2, 0x3C}, false},
        {"ROL EDX, CL", {0x66, 0xD3, 0xC2}, false},
    };
    for (const shift_case &c : cases) {
        // L: MOV CL, DL (the count of the CL forms); <shift>; PUSHF; ADD DL, 0Bh; MOV CS:[count byte],
        // DL (a data byte for the CL forms); INC SI; DEC CH; JNZ L (CH counts the passes).
        std::vector<uint8_t> code = {0x90};
        const uint32_t top = uint32_t(code.size());
        code.insert(code.end(), {0x88, 0xD1}); // MOV CL, DL
        code.insert(code.end(), c.shift.begin(), c.shift.end());
        const uint32_t count_byte = c.count_byte ? uint32_t(code.size()) - 1 : 0x40;
        code.push_back(0x9C); // PUSHF: the flags it left
        code.insert(code.end(), {0x80, 0xC2, 0x0B}); // ADD DL, 0Bh: count 0 in pass 18
        if (c.count_byte)
            code.push_back(0x2E); // MOV CS:[count byte], DL, else MOV [40h], DL
        code.insert(code.end(), {0x88, 0x16, uint8_t(count_byte), 0x00});
        code.insert(code.end(), {0x46, 0xFE, 0xCD, 0x75});                                  // INC SI; DEC CH; JNZ
        code.push_back(uint8_t(int(top) - int(code.size()) - 1));
        code.push_back(0xF4);
        auto setup = [&] {
            poke(0x10000, code);
            cpu_state.regs[0].l = 0x89ABCDEF;
            cpu_state.regs[2].l = 0x12345605; // DL: the first count
            cpu_state.regs[3].l = 0x00008001;
            cpu_state.regs[5].l = 0;
            cpu_state.regs[6].l = 0x0200;
            cpu_state.regs[7].l = 0x0300;
            cpu_state.regs[1].l = 0x1800; // CH = 24 passes
            for (uint32_t a = 0x20000; a < 0x20400; a++)
                ram[a] = uint8_t(a * 7 + 3);
        };
        // The code rewrites itself, so its bytes are not compared as unchanged.
        EXPECT_EQ(compare(c.name, setup, 0, 0), outcome::same) << c.name;
    }
}

// MOVS in real mode at the ends of the 64 KB segments: a word or dword at offset FFFFh goes on
// past the segment without a fault, SI and DI wrap (ESI and EDI with a 67h prefix do not).
TEST_F(RecompilerDiff, StringMovesInRealModeAtTheSegmentEnds)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> ins;
        uint32_t esi, edi;
        bool down;
    };
    const Case cases[] = {
        {"movsw from FFFFh", {0xA5}, 0xFFFF, 0x0200, false},
        {"movsw to FFFFh", {0xA5}, 0x0100, 0xFFFF, false},
        {"movsd to FFFDh", {0x66, 0xA5}, 0x0100, 0xFFFD, false},
        {"movsw wrapping up", {0xA5, 0xA5}, 0xFFFE, 0xFFFE, false},
        {"movsb wrapping down", {0xA4, 0xA4}, 0x0000, 0x0001, true},
        {"67 movsw past FFFFh", {0x67, 0xA5}, 0xFFFF, 0x0200, false},
        {"es: movsb; movsw", {0x26, 0xA4, 0xA5}, 0x1234, 0x4321, true},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> code = c.ins;
        code.insert(code.end(), {0x40, 0xF4}); // INC AX; HLT
        auto setup = [&] {
            poke(0x10000, code);
            for (uint32_t a = 0x20000; a < 0x40000; a++)
                ram[a] = uint8_t(a * 5 + (a >> 10));
            cpu_state.regs[6].l = c.esi;
            cpu_state.regs[7].l = c.edi;
            cpu_state.regs[4].l = 0x8000;
            cpu_state.flags = c.down ? 0x0402 : 0x0002;
        };
        EXPECT_EQ(compare(c.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << c.name;
    }
}

// Shifts by CL as the first instruction of a block (reached by JMP BP) and with a count of 0
// met at translation: the count runs through 0 and back while the block is reused. top: MOV
// CL, DL; JMP BP; L: <shift>; PUSHF; ADD DL, 0Bh; INC SI; DEC CH; JNZ top; HLT.
TEST_F(RecompilerDiff, ShiftsByClAtABlockStartAndFromACountOfZero)
{
    struct shift_case {
        const char *name;
        std::vector<uint8_t> shift;
    };
    const shift_case cases[] = {
        {"SHL BX, CL", {0xD3, 0xE3}},           {"SAR byte [SI], CL", {0xD2, 0x3C}},
        {"ROL EDX, CL", {0x66, 0xD3, 0xC2}},    {"ROR word [DI], CL", {0xD3, 0x0D}},
        {"SHR EAX, CL", {0x66, 0xD3, 0xE8}},    {"SAL dword [BX+SI], CL", {0x66, 0xD3, 0x20}},
        {"RCL BX, CL (handler)", {0xD3, 0xD3}},
    };
    // DL, the first count: 0 at once, 0 in the second pass, 0 in the eighteenth.
    for (const uint32_t first : {0x00u, 0x15u, 0x05u})
        for (const shift_case &c : cases) {
            std::vector<uint8_t> code = {0x88, 0xD1, 0xFF, 0xE5}; // MOV CL, DL; JMP BP
            const uint32_t l = uint32_t(code.size());
            code.insert(code.end(), c.shift.begin(), c.shift.end());
            code.insert(code.end(), {0x9C, 0x80, 0xC2, 0x0B, 0x46, 0xFE, 0xCD, 0x75});
            code.push_back(uint8_t(-int(code.size()) - 1));
            code.push_back(0xF4);
            auto setup = [&] {
                poke(0x10000, code);
                cpu_state.regs[0].l = 0x89ABCDEF;
                cpu_state.regs[2].l = 0x12345600 | first;
                cpu_state.regs[3].l = 0x00008001;
                cpu_state.regs[5].l = l; // BP
                cpu_state.regs[6].l = 0x0200;
                cpu_state.regs[7].l = 0x0300;
                cpu_state.regs[1].l = 0x1800; // CH = 24 passes
                cpu_state.regs[4].l = 0x8000;
                for (uint32_t a = 0x20000; a < 0x20400; a++)
                    ram[a] = uint8_t(a * 7 + 3);
            };
            const std::string name = std::string(c.name) + " from count " + std::to_string(first);
            EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
        }
}

} // namespace

namespace {

// Protected mode at CPL 0: a GDT at 800h with 16-bit and 32-bit code at 10000h, data and
// stacks at 20000h, and the data segments the sequences load (one at 21000h, read-only, DPL 3,
// absent, execute-only code); an IDT at 1000h whose gates all lead to the HLT at 0000:0500.
// With paging, the first 4 MB are mapped one to one but for two absent pages near the top of the
// data and stack segment (offsets D000h-DFFFh and F000h-FFFFh), which some stacks start just
// below, so that accesses fault in the middle of instructions.
class ProtectedModeSequences : public RecompilerDiff,
                               public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    static void descriptor(uint16_t sel, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
    {
        uint8_t *d = ram + 0x800 + sel;
        const uint8_t bytes[8] = {uint8_t(limit), uint8_t(limit >> 8), uint8_t(base), uint8_t(base >> 8),
                                  uint8_t(base >> 16), access, uint8_t(((limit >> 16) & 0xF) | flags),
                                  uint8_t(base >> 24)};
        std::memcpy(d, bytes, 8);
    }
    static void enter(bool code32, bool paging)
    {
        if (paging) {
            const uint32_t pde = 0x4000 | 7;
            std::memset(ram + 0x3000, 0, 0x1000);
            std::memcpy(ram + 0x3000, &pde, 4);
            for (uint32_t page = 0; page < 1024; page++) {
                const uint32_t pte = page == 0x2D || page == 0x2F ? 0 : page << 12 | 7;
                std::memcpy(ram + 0x4000 + 4 * page, &pte, 4);
            }
            cr3 = 0x3000;
            cpu_state.CR0 |= CR0_PG;
        }
        flushmmucache(); // no translation left from the case before
        descriptor(0x08, 0x10000, 0xFFFF, 0x9B, 0x00);
        descriptor(0x10, 0x20000, 0xFFFF, 0x93, 0x00);
        descriptor(0x18, 0x10000, 0xFFFF, 0x9B, 0x40);
        descriptor(0x20, 0x20000, 0xFFFF, 0x93, 0x40);
        descriptor(0x28, 0x21000, 0xFFFF, 0x93, 0x00);
        descriptor(0x30, 0x20000, 0xFFFF, 0x91, 0x00);
        descriptor(0x38, 0x20000, 0xFFFF, 0xF3, 0x00);
        descriptor(0x40, 0x20000, 0xFFFF, 0x13, 0x00);
        descriptor(0x48, 0x10000, 0xFFFF, 0x99, 0x00);
        descriptor(0x50, 0x00000, 0xFFFF, 0x9B, 0x00);
        for (uint32_t v = 0; v < 256; v++) {
            const uint8_t gate[8] = {0x00, 0x05, 0x50, 0x00, 0x00, 0x86, 0x00, 0x00};
            std::memcpy(ram + 0x1000 + 8 * v, gate, 8);
        }
        gdt.base = 0x800;
        gdt.limit = 0x57;
        idt.base = 0x1000;
        idt.limit = 0x7FF;
        cpu_state.CR0 |= CR0_PE;
        cpu_cur_status = CPU_STATUS_PMODE;
        oldcpl = 0;
        uint16_t words[4];
        std::memcpy(words, ram + 0x800 + (code32 ? 0x18 : 0x08), 8);
        do_seg_load(&cpu_state.seg_cs, words);
        cpu_state.seg_cs.seg = code32 ? 0x18 : 0x08;
        use32 = code32 ? 0x300 : 0;
        if (code32)
            cpu_cur_status |= CPU_STATUS_USE32;
        loadseg(code32 ? 0x20 : 0x10, &cpu_state.seg_ss);
        for (x86seg_t *sg : {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs})
            loadseg(0x10, sg);
        flushmmucache();
    }
};

TEST_P(ProtectedModeSequences, MatchTheInterpreter)
{
    const auto [code32, paging] = GetParam();
    const size_t n = case_budget(1000);
    size_t same = 0, differs = 0, faulted = 0;
    for (size_t i = 0; i < n; i++) {
        SnippetGenerator gen(uint32_t(0x9A0D0000u + i), code32, true);
        const std::vector<uint8_t> code = gen.snippet(4 + gen.below(24));
        uint32_t regs[8];
        gen.registers(regs, code32 ? 5 : 2);
        regs[4] = 0x4000 + (gen.next() & 0x7FFE);
        if (paging && gen.below(4) == 0)
            regs[4] = 0xEFF0 + (gen.next() & 0x1E); // pops and PUSHA reach the absent page
        const uint16_t flags = uint16_t((gen.next() & 0x0CD5) | 2);
        const uint32_t data_seed = gen.next();
        auto setup = [&] {
            enter(code32, paging);
            poke(0x10000, code);
            load_case(regs, flags, data_seed);
        };
        const std::string name = snippet_name("protected-mode snippet", i, code);
        switch (compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size()))) {
        case outcome::same:
            same++;
            faulted += cpu_state.seg_cs.seg == 0x50 || cpu_state.abrt; // delivered, or pending
            break;
        case outcome::skipped: break;
        case outcome::differs: differs++; break;
        }
        if (differs >= 10)
            FAIL() << "stopping after 10 differences";
    }
    std::printf("protected-mode %d-bit sequences%s: %zu of %zu identical (%zu ending in an exception), %zu "
                "compiled third runs\n",
                code32 ? 32 : 16, paging ? " with paging" : "", same, n, faulted, size_t(compiled_runs));
    EXPECT_GT(same, n / 2);
    EXPECT_GT(faulted, same / 20) << "few sequences reached an exception";
    EXPECT_GT(compiled_runs, same / 2) << "the third run rarely reached compiled code";
}

// Reduced sequences that once differed, at each code size with and without paging: the
// pending fault must also be the processor's.
TEST_P(ProtectedModeSequences, ReducedSequencesMatchTheInterpreterAndTheProcessor)
{
    const auto [code32, paging] = GetParam();
    struct Row {
        const char *name;
        bool o32;                 // operand size of the instruction under test
        std::vector<uint8_t> ins; // operand [EDI]; an address-size prefix goes before it in 16-bit code
        uint32_t edi, ecx;
        uint8_t vector, paged_vector; // the pending fault without and with paging
    };
    const Row rows[] = {
        // A zero count reads the destination before looking at the count: its limit and page
        // faults are taken, nothing is written and the flags stay as ADD left them.
        {"SHLD [EDI], AX, 0 across the limit", false, {0x0F, 0xA4, 0x07, 0x00}, 0xFFFF, 0, 0x0D, 0x0D},
        {"SHRD [EDI], EAX, 32 across the limit", true, {0x0F, 0xAC, 0x07, 0x20}, 0xFFFE, 0, 0x0D, 0x0D},
        {"SHLD [EDI+2Ch], BP, 0 far beyond the limit", false, {0x0F, 0xA4, 0x6F, 0x2C, 0x00}, 0x7519B8DA, 0, 0x0D, 0x0D},
        {"SHRD [EDI], EAX, 0 in an absent page", true, {0x0F, 0xAC, 0x07, 0x00}, 0xD000, 0, 0, 0x0E},
        {"SHLD [EDI], AX, 0 inside", false, {0x0F, 0xA4, 0x07, 0x00}, 0x0100, 0, 0, 0},
        {"SHLD [EDI], EAX, CL = 0 across the limit", true, {0x0F, 0xA5, 0x07}, 0xFFFE, 0x20, 0x0D, 0x0D},
        {"SHRD [EDI], AX, CL = 0 in an absent page", false, {0x0F, 0xAD, 0x07}, 0xD000, 0, 0, 0x0E},
        {"SHLD EAX, EBX, 0", true, {0x0F, 0xA4, 0xD8, 0x00}, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        // ADD EAX, EBX (lazy flags pending); <ins>; PUSHF; HLT
        std::vector<uint8_t> code = {0x01, 0xD8};
        if (r.o32 != code32)
            code.push_back(0x66);
        if (!code32)
            code.push_back(0x67);
        code.insert(code.end(), r.ins.begin(), r.ins.end());
        code.insert(code.end(), {0x9C, 0xF4});
        auto setup = [&] {
            enter(code32, paging);
            poke(0x10000, code);
            const uint32_t regs[8] = {0x80000001, r.ecx, 0, 0x80000000, 0x8000, 0x1234, 0, r.edi};
            load_case(regs, 0x0002, 0x5EED);
        };
        const std::string name = std::string(r.name) + (code32 ? ", 32-bit code" : ", 16-bit code") +
                                 (paging ? " with paging" : "");
        EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
        EXPECT_EQ(cpu_state.abrt, paging ? r.paged_vector : r.vector) << name;
    }
}

// Repeated strings that run into an absent page (with paging) or the segment limit in the
// middle: the registers at the fault are those of the element that faults, in both loops.
TEST_P(ProtectedModeSequences, RepeatedStringsFaultAtTheElementAsTheInterpreter)
{
    const auto [code32, paging] = GetParam();
    const int dynarec_before = cpu_use_dynarec;
    cpu_use_dynarec = 1; // pieces of 1,000 cycles: the long repeats end within the runs' block counts
    struct row_t {
        const char *name;
        bool o32, a32;
        std::vector<uint8_t> ins; // the repeat prefix and opcode, after the size prefixes
        uint32_t ecx, esi, edi;
        bool df;
        uint8_t vector, paged_vector; // the pending fault without and with paging
        uint16_t es = 0x10;           // 28h: data at 21000h, whose last page is present
    };
    const row_t rows[] = {
        {"REP MOVSD into the absent page", true, false, {0xF3, 0xA5}, 0x100, 0x0100, 0xCF00, false, 0, 0x0E},
        {"REP MOVSW misaligned into the absent page", false, true, {0xF3, 0xA5}, 0x100, 0x0100, 0xCF01, false, 0,
         0x0E},
        {"STD; REP STOSB down into the absent page", false, false, {0xF3, 0xAA}, 0x200, 0, 0xE0FF, true, 0, 0x0E},
        {"REP MOVSB from the absent page", false, true, {0xF3, 0xA4}, 0x100, 0xEF80, 0x0100, false, 0, 0x0E},
        {"REP STOSD over 56 KB into the absent page", true, true, {0xF3, 0xAB}, 0x3800, 0, 0, false, 0, 0x0E},
        {"REPE CMPSW into the absent page", false, false, {0xF3, 0xA7}, 0xA0, 0xCF00, 0xCF00, false, 0, 0x0E},
        {"REP STOSW across the limit with 32-bit addresses", false, true, {0xF3, 0xAB}, 0x100, 0, 0xFF00, false,
         0x0D, 0x0D, 0x28},
        {"REP STOSW wrapping DI with 16-bit addresses", false, false, {0xF3, 0xAB}, 0x100, 0, 0xFF00, false, 0, 0,
         0x28},
    };
    for (const row_t &r : rows) {
        // <ins>; PUSHF; HLT
        std::vector<uint8_t> code;
        if (r.o32 != code32)
            code.push_back(0x66);
        if (r.a32 != code32)
            code.push_back(0x67);
        code.insert(code.end(), r.ins.begin(), r.ins.end());
        code.insert(code.end(), {0x9C, 0xF4});
        auto setup = [&] {
            enter(code32, paging);
            poke(0x10000, code);
            loadseg(r.es, &cpu_state.seg_es);
            const uint32_t regs[8] = {0x12345678, r.ecx, 0, 0, 0x8000, 0, r.esi, r.edi};
            load_case(regs, uint16_t(r.df ? 0x0402 : 0x0002), 0x5EED);
        };
        const std::string name = std::string(r.name) + (code32 ? ", 32-bit code" : ", 16-bit code") +
                                 (paging ? " with paging" : "");
        EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
        EXPECT_EQ(cpu_state.abrt, paging ? r.paged_vector : r.vector) << name;
    }
    cpu_use_dynarec = dynarec_before;
}

// Stack and memory operands that creep up to the absent page in a loop, so that the compiled
// block runs them until one faults: the fault, every register and the memory before it must be
// the interpreter's.
class AbsentPages : public ProtectedModeSequences {};

TEST_P(AbsentPages, AccessesCreepingIntoThemFaultAsTheInterpreter)
{
    const auto [code32, paging] = GetParam();
    // Pops and operands creep up into the page at F000h, pushes down into the one below E000h.
    // (A PUSHA creeping up would differ in memory: the interpreter goes on storing the slots
    // below a faulting one, the compiled PUSHA stops at its first faulting store.)
    struct Case {
        std::vector<uint8_t> ins; // operand [BX] in 16-bit code, [EDI] in 32-bit code
        int sp16, sp32;           // its change of the stack pointer at each operand size
        bool stack;               // the stack pointer creeps, else BX, EDI and BP
    };
    const Case cases[] = {
        {{0x61}, 16, 32, true},        {{0x66, 0x61}, 16, 32, true}, {{0x60}, -16, -32, true},
        {{0x66, 0x60}, -16, -32, true}, {{0x1F}, 2, 4, true},         {{0x66, 0x0F, 0xA1}, 2, 4, true},
        {{0x9C}, -2, -4, true},         {{0x66, 0x9C}, -2, -4, true}, {{0xFF, 0xF3}, -2, -4, true},
        {{0xFF, 0x37}, -2, -4, true},   {{0x89, 0xDD, 0xC9}, 0, 0, false},
        {{0x66, 0x89, 0xDD, 0x66, 0xC9}, 0, 0, false},
        {{0xFF, 0x07}, 0, 0, false},    {{0x66, 0xFF, 0x0F}, 0, 0, false}, {{0xD1, 0x27}, 0, 0, false},
        {{0xC1, 0x2F, 0x03}, 0, 0, false}, {{0xD3, 0x07}, 0, 0, false}, {{0xF7, 0x1F}, 0, 0, false},
        {{0xF6, 0x17}, 0, 0, false},    {{0x0F, 0xA4, 0x07, 0x04}, 0, 0, false},
        {{0x66, 0x0F, 0xAC, 0x07, 0x0C}, 0, 0, false}, {{0xC5, 0x37}, 0, 0, false},
        {{0x66, 0xC4, 0x37}, 0, 0, false}, {{0x0F, 0xB4, 0x37}, 0, 0, false},
        {{0xF7, 0x07, 0x34, 0x12}, 0, 0, false},
        // A zero count still reads the destination.
        {{0x0F, 0xA4, 0x07, 0x00}, 0, 0, false}, {{0x66, 0x0F, 0xAC, 0x07, 0x20}, 0, 0, false},
    };
    for (const Case &c : cases) {
        const bool o32 = code32 != (c.ins[0] == 0x66);
        // MOV CL, 5; L: <ins>; ADD SP, 2 - its change (the pointer creeps up by 2); INC BX twice;
        // INC DI twice; JMP L. Each pass is one compiled block once the loop is hot.
        std::vector<uint8_t> code = {0xB1, 0x05};
        const size_t top = code.size();
        code.insert(code.end(), c.ins.begin(), c.ins.end());
        const int change = o32 ? c.sp32 : c.sp16;
        if (c.stack)
            code.insert(code.end(), {0x83, 0xC4, uint8_t((change < 0 ? -2 : 2) - change)});
        else
            code.insert(code.end(), {0x43, 0x43, 0x47, 0x47});
        code.insert(code.end(), {0xEB, uint8_t(int(top) - int(code.size()) - 2), 0xF4});
        auto setup = [&] {
            enter(code32, paging);
            poke(0x10000, code);
            // Segment loads find selector 10h in every word; the others varied words.
            const bool far = (c.ins.back() == 0x37 && c.ins[c.ins.size() - 2] != 0xFF) || c.ins.back() == 0x1F ||
                             c.ins.back() == 0xA1;
            for (uint32_t a = 0x20000; a < 0x2F000; a += 2) {
                ram[a] = far ? 0x10 : uint8_t(a * 13 + (a >> 8));
                ram[a + 1] = far ? 0 : uint8_t(a >> 3);
            }
            // 32-bit code addresses with the whole register: offsets inside the 64 KB limits.
            for (int r = 0; r < 8; r++)
                cpu_state.regs[r].l = (code32 ? 0 : 0x11110000u * uint32_t(r + 1)) | 0xEFC0;
            if (c.stack && change < 0)
                cpu_state.regs[4].w = 0xE040;
            cpu_state.flags = 0x0093;
        };
        char name[64];
        snprintf(name, sizeof(name), "creeping %02X %02X %02X", c.ins[0], c.ins.size() > 1 ? c.ins[1] : 0,
                 c.ins.size() > 2 ? c.ins[2] : 0);
        const outcome r = compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size()));
        EXPECT_EQ(r, outcome::same) << name;
        EXPECT_EQ(cpu_state.abrt, 0x0E) << name << ": no page fault";
    }
}

// Loops whose blocks run compiled until an access that creeps by one byte a pass reaches the absent
// page at F000h (with paging) or the 64 KB limit of DS (without): the faulting instruction comes
// after other accesses of its block, after register work that changes EIP, in an instruction left
// to its handler, or in a block entered through a link. The fault must be the interpreter's and
// name the instruction that made it.
class FaultsInsideBlocks : public ProtectedModeSequences {};

TEST_P(FaultsInsideBlocks, NameTheFaultingInstruction)
{
    const auto [code32, paging] = GetParam();
    enum Mem { NONE, AT_SI, AT_DI, AT_BX };
    struct Ins {
        std::vector<uint8_t> op;
        Mem mem = NONE;
        int reg = 0;                 // the ModRM reg field with a memory operand
        std::vector<uint8_t> tail{}; // bytes after the ModRM byte
        bool faults = false;         // the instruction the fault must name
    };
    struct Case {
        const char *name;
        std::vector<std::vector<Ins>> blocks; // the loop's blocks: a JMP leads from each to the next
        bool stack = false;                   // the stack pointer creeps down, else DI up
    };
    const Ins load_si{{0x8B}, AT_SI, 0}, add_ax_cx{{0x01, 0xC8}}, store_bx{{0x89}, AT_BX, 0};
    // Every faulting instruction has an access after it, so that the instruction start the block
    // leaves behind at its exit is another one's.
    const Case cases[] = {
        {"the second access of its block", {{load_si, add_ax_cx, {{0x89}, AT_DI, 0, {}, true}, store_bx}}},
        {"a load after a store and a load",
         {{{{0x89}, AT_SI, 1}, {{0x8B}, AT_BX, 2}, add_ax_cx, {{0x03}, AT_DI, 2, {}, true}, store_bx}}},
        {"a read-modify-write after two loads",
         {{load_si, {{0x8B}, AT_BX, 2}, {{0x31}, AT_DI, 0, {}, true}, add_ax_cx, load_si}}},
        {"an instruction left to its handler after compiled accesses",
         {{load_si, store_bx, add_ax_cx, {{0x0F, 0xBA}, AT_DI, 5, {0x03}, true}, store_bx}}},
        {"an access behind a conditional branch that stays in the block",
         {{load_si, {{0x39, 0xC0}}, {{0x75, 0x00}}, {{0x89}, AT_DI, 0, {}, true}, store_bx}}},
        {"a block entered through a link",
         {{load_si, store_bx}, {{{0x8B}, AT_BX, 1}, add_ax_cx, {{0x03}, AT_DI, 2, {}, true}, store_bx}}},
        {"a push after accesses",
         {{load_si, {{0x01}, AT_BX, 0}, add_ax_cx, {{0x50}, NONE, 0, {}, true}, store_bx}}, true},
    };
    const uint8_t rm16[] = {0, 4, 5, 7}, rm32[] = {0, 6, 7, 3};
    for (const Case &c : cases) {
        if (c.stack && !paging)
            continue; // the stack segment's limits are never reached going down
        std::vector<uint8_t> code;
        uint32_t fault_at = 0;
        std::vector<size_t> jumps; // rel8 bytes of the JMPs to the next block
        for (size_t b = 0; b < c.blocks.size(); b++) {
            if (b) {
                code.resize(code.size() + 8, 0xF4); // the next block, apart from this one
                code[jumps.back()] = uint8_t(code.size() - jumps.back() - 1);
            }
            for (const Ins &i : c.blocks[b]) {
                if (i.faults)
                    fault_at = uint32_t(code.size());
                code.insert(code.end(), i.op.begin(), i.op.end());
                if (i.mem != NONE)
                    code.push_back(uint8_t(i.reg << 3 | (code32 ? rm32 : rm16)[i.mem]));
                code.insert(code.end(), i.tail.begin(), i.tail.end());
            }
            if (b + 1 < c.blocks.size()) {
                code.insert(code.end(), {0xEB, 0x00});
                jumps.push_back(code.size() - 1);
            }
        }
        if (!c.stack)
            code.push_back(0x47); // INC DI
        code.insert(code.end(), {0xEB, uint8_t(-int(code.size()) - 2), 0xF4});
        auto setup = [&] {
            enter(code32, paging);
            poke(0x10000, code);
            for (uint32_t a = 0x20000; a < 0x30000; a++)
                ram[a] = uint8_t(a * 7 + (a >> 9));
            cpu_state.regs[0].l = 0x1111;
            cpu_state.regs[1].l = 0x0203;
            cpu_state.regs[2].l = 0x7777;
            cpu_state.regs[3].l = 0x2000; // BX
            cpu_state.regs[4].l = 0xE040; // SP: the push crosses into the absent page below E000h
            cpu_state.regs[6].l = 0x1000; // SI
            cpu_state.regs[7].l = paging ? 0xEFC0 : 0xFFC0;
            cpu_state.flags = 0x0002;
        };
        const std::string name = std::string(c.name) + (code32 ? ", 32-bit code" : ", 16-bit code") +
                                 (paging ? ", paging" : "");
        compiled_runs = 0;
        const uint64_t linked = codegen_link_runs;
        EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
        EXPECT_EQ(compiled_runs, 1u) << name << ": the third run ran no compiled block";
        EXPECT_EQ(cpu_state.abrt, paging ? 0x0E : 0x0D) << name;
        EXPECT_EQ(cpu_state.oldpc, fault_at) << name << ": the fault names another instruction";
        if (c.blocks.size() > 1)
            EXPECT_GT(codegen_link_runs, linked) << name << ": no block was entered from the one before it";
    }
}

// Accesses of a loop whose address creeps by one byte a pass across a page edge, so that the
// compiled block makes them in line while the page is cached and through the shared routines
// when misaligned, crossing, or on a page that has no fast path: each access and each fault
// must be the interpreter's.
struct EdgeAccess {
    const char *name;
    std::vector<uint8_t> ins; // operand [BX] in 16-bit code, [EDI] in 32-bit code
    int osize;                // operand size of the form (0x66 added where the code's differs), 0: none
    bool writes;
};
const EdgeAccess edge_accesses[] = {
    {"ADD EAX, [m32]", {0x03, 0x07}, 32, false},
    {"ADD AX, [m16]", {0x03, 0x07}, 16, false},
    {"ADD AL, [m8]", {0x02, 0x07}, 0, false},
    {"MOVZX EAX, word [m]", {0x0F, 0xB7, 0x07}, 32, false},
    {"MOV [m32], EDX", {0x89, 0x17}, 32, true},
    {"MOV [m16], DX", {0x89, 0x17}, 16, true},
    {"MOV [m8], DL", {0x88, 0x17}, 0, true},
    {"ADD [m32], EAX", {0x01, 0x07}, 32, true},
    {"MOV dword [m], imm", {0xC7, 0x07, 0x78, 0x56, 0x34, 0x12}, 32, true},
    {"MOV word [m], imm", {0xC7, 0x07, 0x34, 0x12}, 16, true},
    {"MOV byte [m], imm", {0xC6, 0x07, 0x5A}, 0, true},
};
const EdgeAccess edge_fp_accesses[] = {
    {"MOVQ MM0, [m]; PADDB MM0, MM0; MOVQ [m], MM0", {0x0F, 0x6F, 0x07, 0x0F, 0xFC, 0xC0, 0x0F, 0x7F, 0x07}, 0, true},
    {"FLD dword [m]; FADD ST0, ST0; FSTP dword [m]", {0xD9, 0x07, 0xD8, 0xC0, 0xD9, 0x1F}, 0, true},
    {"FLD qword [m]; FADD ST0, ST0; FSTP qword [m]", {0xDD, 0x07, 0xD8, 0xC0, 0xDD, 0x1F}, 0, true},
};

// MOV CL, passes; L: <ins>; INC BX; INC DI; DEC CL; JNZ L; HLT (BX and DI, or EBX and EDI).
std::vector<uint8_t> creeping_loop(const EdgeAccess &a, bool code32, uint8_t passes)
{
    std::vector<uint8_t> code = {0xB1, passes};
    const size_t top = code.size();
    if (a.osize && (a.osize == 32) != code32)
        code.push_back(0x66);
    code.insert(code.end(), a.ins.begin(), a.ins.end());
    code.insert(code.end(), {0x43, 0x47, 0xFE, 0xC9, 0x75, 0x00, 0xF4});
    code[code.size() - 2] = uint8_t(int(top) - int(code.size() - 1));
    return code;
}

class PageEdges : public ProtectedModeSequences {
protected:
    void TearDown() override
    {
        cpu_features = 0;
        hasfpu = 0;
        cpu_set_x87_maps();
        cpu_state.CR0 = 0;
        ProtectedModeSequences::TearDown();
    }
};

TEST_P(PageEdges, CompiledAccessesAcrossPageEdgesMatchTheInterpreter)
{
    const bool code32 = std::get<0>(GetParam());
    x86_setopcodes(ops_386, ops_pentiummmx_0f, dynarec_ops_386, dynarec_ops_pentiummmx_0f);
    cpu_features = CPU_FEATURE_MMX;
    hasfpu = 1;
    cpu_set_x87_maps();
    // Offsets in the data segment (base 20000h) of each edge, and what lies above it.
    struct Edge {
        const char *name;
        uint32_t offset;
        bool faults, write_faults;
    };
    const Edge edges[] = {
        {"two mapped pages", 0x6000, false, false},
        {"a page without memory behind it", 0x7000, false, false},
        {"a page mapped elsewhere", 0x9000, false, false},
        {"a read-only page under CR0.WP", 0xB000, false, true},
        {"an absent page", 0xD000, true, true},
    };
    std::vector<EdgeAccess> all(std::begin(edge_accesses), std::end(edge_accesses));
    all.insert(all.end(), std::begin(edge_fp_accesses), std::end(edge_fp_accesses));
    compiled_runs = 0;
    for (const EdgeAccess &a : all)
        for (const Edge &e : edges) {
            const std::vector<uint8_t> code = creeping_loop(a, code32, 24);
            auto setup = [&] {
                enter(code32, true);
                auto pte = [](uint32_t page, uint32_t v) { std::memcpy(ram + 0x4000 + 4 * page, &v, 4); };
                pte(0x27, 0x300000 | 7); // beyond the 2 MB of RAM
                pte(0x29, 0x60000 | 7);  // not the frame after page 28h
                pte(0x2B, 0x2B000 | 5);  // present, read-only
                cpu_state.CR0 |= CR0_WP;
                flushmmucache();
                poke(0x10000, code);
                const uint32_t at = e.offset - 12;
                const uint32_t regs[8] = {0x12345678, 0, 0x9ABCDEF0, at, 0x8000, 0, 0, at};
                load_case(regs, 0x0002, 0xED6E);
                for (uint32_t p = 0x60000; p < 0x61000; p += 4) {
                    const uint32_t v = p * 0x9E3779B1u;
                    std::memcpy(ram + p, &v, 4);
                }
            };
            const std::string name = std::string(a.name) + " across " + e.name +
                                     (code32 ? ", 32-bit code" : ", 16-bit code");
            EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
            const bool faulted = cpu_state.seg_cs.seg == 0x50 || cpu_state.abrt;
            EXPECT_EQ(faulted, e.faults || (a.writes && e.write_faults)) << name;
        }
    EXPECT_GT(compiled_runs, all.size()) << "the loops rarely ran compiled";
}

// The same loops in real mode at FFFF:0FF4, above 1 MB: with the A20 gate closed the accesses
// wrap to the first megabyte, and they must wrap in the compiled block as in the interpreter.
TEST_F(RecompilerDiff, AccessesAboveOneMegabyteWrapWithA20Closed)
{
    for (bool a20 : {false, true})
        for (const EdgeAccess &a : edge_accesses) {
            const std::vector<uint8_t> code = creeping_loop(a, false, 24);
            auto setup = [&] {
                rammask = a20 ? RAM_BYTES - 1 : (RAM_BYTES - 1) & ~0x100000u;
                flushmmucache();
                poke(0x10000, code);
                loadseg(0xFFFF, &cpu_state.seg_ds);
                const uint32_t regs[8] = {0x12345678, 0, 0x9ABCDEF0, 0x0FF4, 0x8000, 0, 0, 0x0FF4};
                load_case(regs, 0x0002, 0xA20A);
                for (uint32_t p = 0xF00; p < 0x1100; p++)
                    ram[p] = uint8_t(p * 7);
            };
            const std::string name = std::string(a.name) + (a20 ? ", A20 open" : ", A20 closed");
            EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
            EXPECT_EQ(third_run_blocks > 0, true) << name;
        }
    rammask = RAM_BYTES - 1;
    flushmmucache();
}

// A block compiled while a segment is a writable data segment (or readable code) runs again
// after code outside it has reloaded the segment with a read-only, execute-only or other
// descriptor: its accesses fault (or not) exactly as the interpreter's, which tests the access
// byte each time.
class SegmentReloads : public ProtectedModeSequences {};

TEST_P(SegmentReloads, CompiledAccessesTestTheSegmentAsLoadedNow)
{
    const bool code32 = std::get<0>(GetParam());
    // Every memory operand is tested against the access byte in protected mode: writes to
    // read-only data or code, and reads of execute-only code, raise #GP(0).
    struct Case {
        std::vector<uint8_t> ins; // operand [BX] in 16-bit code, [EDI] in 32-bit code; offset 100h
        int sreg;                 // 0 ES, 1 CS (16-bit code only), 3 DS, 4 FS, 5 GS: reloaded and used
        uint16_t sel;             // 30h read-only data, 48h execute-only code, 08h readable code,
                                  // 28h and 38h writable data
        bool fault16, fault32;    // #GP(0) in 16-bit and in 32-bit code
    };
    const Case cases[] = {
        {{0x89, 0x07}, 3, 0x30, true, true},          {{0x88, 0x07}, 0, 0x30, true, true},
        {{0x89, 0x07}, 5, 0x30, true, true},          {{0x89, 0x07}, 3, 0x08, true, true},
        {{0x89, 0x07}, 3, 0x28, false, false},        {{0x89, 0x07}, 4, 0x38, false, false},
        {{0x8B, 0x07}, 1, 0x48, true, true},          {{0x8A, 0x07}, 3, 0x30, false, false},
        {{0xA1}, 1, 0x48, true, true},                {{0xA0}, 3, 0x30, false, false},
        {{0xA3}, 3, 0x30, true, true},                {{0xC6, 0x07, 0x5A}, 3, 0x30, true, true},
        {{0xC6, 0x07, 0x5A}, 0, 0x30, true, true},    {{0xC7, 0x07, 0x5A, 0xA5, 0x5A, 0xA5}, 3, 0x30, true, true},
        {{0xF6, 0x07, 0x5A}, 1, 0x48, true, true},    {{0xF6, 0x17}, 3, 0x30, true, true},
    };
    static constexpr uint8_t prefix[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    for (const Case &c : cases) {
        if (c.sreg == 1 && code32)
            continue; // the execute-only code segment is a 16-bit one
        // L: <ins>; DEC CX; JNZ L; MOV CL, 3; DEC SI; JNZ end; then MOV sreg, DX and JMP L, or
        // JMP FAR sel:L; end: HLT. The second pass through L runs the block compiled in the
        // first with the segment reloaded.
        std::vector<uint8_t> code;
        if (c.sreg != 3)
            code.push_back(prefix[c.sreg]);
        code.insert(code.end(), c.ins.begin(), c.ins.end());
        if (c.ins[0] == 0xA0 || c.ins[0] == 0xA1 || c.ins[0] == 0xA3) {
            code.insert(code.end(), {0x00, 0x01});
            if (code32)
                code.insert(code.end(), {0x00, 0x00});
        } else if (c.ins[0] == 0xC7 && !code32) {
            code.resize(code.size() - 2); // a 16-bit immediate
        }
        code.insert(code.end(), {0x49, 0x75, uint8_t(-int(code.size()) - 3)});
        code.insert(code.end(), {0xB1, 0x03, 0x4E, 0x75, uint8_t(c.sreg == 1 ? 5 : 4)});
        if (c.sreg == 1)
            code.insert(code.end(), {0xEA, 0x00, 0x00, uint8_t(c.sel), 0x00});
        else
            code.insert(code.end(), {0x8E, uint8_t(0xC2 | c.sreg << 3), 0xEB, uint8_t(-int(code.size()) - 4)});
        code.push_back(0xF4);
        auto setup = [&] {
            enter(code32, false);
            poke(0x10000, code);
            for (uint32_t a = 0x20000; a < 0x30000; a++)
                ram[a] = uint8_t(a * 7 + (a >> 8));
            for (int r = 0; r < 8; r++)
                cpu_state.regs[r].l = 0x11110000u * uint32_t(r + 1) & (code32 ? 0 : ~0u);
            cpu_state.regs[0].l = 0x12345678;
            cpu_state.regs[1].l = 3;
            cpu_state.regs[2].l = c.sel;
            cpu_state.regs[3].w = 0x100;
            cpu_state.regs[4].w = 0x8000;
            cpu_state.regs[6].l = 1;
            cpu_state.regs[7].l = 0x100;
            cpu_state.flags = 0x0002;
        };
        char name[64];
        snprintf(name, sizeof(name), "%02X %02X after loading sreg %d with %02X", c.ins[0],
                 c.ins.size() > 1 ? c.ins[1] : 0, c.sreg, c.sel);
        compiled_runs = 0;
        EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
        EXPECT_EQ(compiled_runs, 1u) << name << ": the third run ran no compiled block";
        const bool fault = code32 ? c.fault32 : c.fault16;
        EXPECT_EQ(cpu_state.abrt, fault ? 0x0D : 0) << name << (fault ? ": no #GP" : ": a fault");
        if (fault)
            EXPECT_EQ(abrt_error, 0u) << name;
    }
}

// Segment limit and type checks of every memory form the translators inline, against the
// processor's result, on a 386DX, a 486DX and a Pentium. The instruction runs in 32-bit code
// with its offset in EDI (ESP for the stack forms), first in a loop with a 4 GB writable
// segment (base 20000h; base 0, a flat one, for the "flat" rows) until the block runs
// compiled, then with the case's descriptor (data at base 20000h, the case's limit, type and
// flags) loaded into the case's segment register: the compiled code must test the segment
// as it is loaded when it runs.
class SegmentChecks : public ProtectedModeSequences {};

TEST_P(SegmentChecks, CompiledAccessesFaultAsTheProcessor)
{
    enum : uint8_t { WR = 0x93, RO = 0x91, DOWN = 0x97, G = 0x80, B = 0x40 };
    struct Case {
        const char *name;
        std::vector<uint8_t> ins;
        int sreg;        // 0 ES, 2 SS, 3 DS, 4 FS, 5 GS
        uint32_t limit;  // the descriptor's 20-bit field
        uint8_t access, flags;
        uint32_t offset; // EDI, or ESP for the stack forms
        uint8_t vector;  // 0, 0Ch or 0Dh (error code 0)
    };
    const Case cases[] = {
        // A dword at FFFEh of a 64 KB data segment: every read, write and read-modify-write form.
        {"mov eax,[edi]", {0x8B, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"mov [edi],eax", {0x89, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"mov eax,[FFFEh]", {0xA1, 0xFE, 0xFF, 0x00, 0x00}, 3, 0xFFFF, WR, 0, 0, 0x0D},
        {"mov [FFFEh],eax", {0xA3, 0xFE, 0xFF, 0x00, 0x00}, 3, 0xFFFF, WR, 0, 0, 0x0D},
        {"add [edi],eax", {0x01, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"add eax,[edi]", {0x03, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"cmp [edi],eax", {0x39, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"test [edi],eax", {0x85, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"add dword [edi],12345678h", {0x81, 0x07, 0x78, 0x56, 0x34, 0x12}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"cmp dword [edi],5", {0x83, 0x3F, 0x05}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"inc dword [edi]", {0xFF, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"mov dword [edi],imm", {0xC7, 0x07, 0x78, 0x56, 0x34, 0x12}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"movzx eax,word [edi]", {0x0F, 0xB7, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"movsx eax,word [edi]", {0x0F, 0xBF, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"not dword [edi]", {0xF7, 0x17}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"neg dword [edi]", {0xF7, 0x1F}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"test dword [edi],imm", {0xF7, 0x07, 1, 0, 0, 0}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"push dword [edi]", {0xFF, 0x37}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"pop dword [edi]", {0x8F, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"xchg [edi],eax", {0x87, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"shl dword [edi],1", {0xD1, 0x27}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"rol dword [edi],3", {0xC1, 0x07, 0x03}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"shr dword [edi],cl", {0xD3, 0x2F}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"shld [edi],eax,4", {0x0F, 0xA4, 0x07, 0x04}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"les eax,[edi]", {0xC4, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFC, 0x0D},
        {"call dword [edi]", {0xFF, 0x17}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"mov [edi],es", {0x8C, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"mov es,[edi]", {0x8E, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"xlat", {0x53, 0x89, 0xFB, 0xB0, 0x01, 0xD7, 0x5B}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D}, // EBX kept
        {"stosd", {0xAB}, 0, 0xFFFF, WR, 0, 0xFFFE, 0x0D},
        {"stosw with 16-bit addresses: DI wraps past FFFFh to inside", {0x66, 0x67, 0xAB}, 0, 0xFFFF, WR, 0, 0xFFFF, 0},
        {"lodsd", {0x56, 0x89, 0xFE, 0xAD, 0x5E}, 3, 0xFFFF, WR, 0, 0xFFFE, 0x0D}, // ESI kept
        {"fs: lodsw", {0x56, 0x89, 0xFE, 0x64, 0x66, 0xAD, 0x5E}, 4, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"stosb last", {0xAA}, 0, 0xFFFF, WR, 0, 0xFFF0, 0},
        // Inside the limit: nothing.
        {"mov eax,[edi] inside", {0x8B, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFC, 0},
        {"add [edi],eax inside", {0x01, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFC, 0},
        // Widths, at the first offset past the limit and at the last byte inside.
        {"mov [edi],al", {0x88, 0x07}, 3, 0xFFFF, WR, 0, 0x10000, 0x0D},
        {"mov [edi],al last", {0x88, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0},
        {"inc byte [edi]", {0xFE, 0x07}, 3, 0xFFFF, WR, 0, 0x10000, 0x0D},
        {"mov [edi],ax", {0x66, 0x89, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"add ax,[edi]", {0x66, 0x03, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"mov ax,[edi] last", {0x66, 0x8B, 0x07}, 3, 0xFFFF, WR, 0, 0xFFFE, 0},
        // 16-bit addressing: [di] with DI = FFFFh.
        {"mov eax,[di]", {0x67, 0x8B, 0x05}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        {"mov [di],ax", {0x66, 0x67, 0x89, 0x05}, 3, 0xFFFF, WR, 0, 0xFFFF, 0x0D},
        // Byte- and page-granular limits.
        {"byte-granular limit 0, word", {0x66, 0x8B, 0x07}, 3, 0, WR, 0, 0, 0x0D},
        {"byte-granular limit 0, byte", {0x8A, 0x07}, 3, 0, WR, 0, 0, 0},
        {"page-granular, last dword", {0x8B, 0x07}, 3, 0, WR, G, 0xFFC, 0},
        {"page-granular, past it", {0x89, 0x07}, 3, 0, WR, G, 0xFFD, 0x0D},
        {"page-granular 1 MB", {0x01, 0x07}, 4, 0xFF, WR, G, 0xFFFFD, 0x0D},
        // Expand-down: valid offsets limit+1 to FFFFh (B clear) or FFFFFFFFh (B set).
        {"expand-down, at the limit", {0x8B, 0x07}, 3, 0x0FFF, DOWN, 0, 0x0FFF, 0x0D},
        {"expand-down, straddling", {0x89, 0x07}, 3, 0x0FFF, DOWN, 0, 0x0FFE, 0x0D},
        {"expand-down, inside", {0x01, 0x07}, 3, 0x0FFF, DOWN, 0, 0x1000, 0},
        {"expand-down, top", {0x8B, 0x07}, 3, 0x0FFF, DOWN, 0, 0xFFFE, 0x0D},
        {"expand-down big, wraps", {0x8B, 0x07}, 3, 0x0FFF, DOWN, B, 0xFFFFFFFE, 0x0D},
        {"expand-down big, top", {0x8B, 0x07}, 0, 0x0FFF, DOWN, B, 0xFFFFFFFC, 0},
        // The end of the access past FFFFFFFFh: only a 4 GB segment takes it.
        {"offset FFFFFFFFh, limit 9FFFFh", {0xA1, 0xFF, 0xFF, 0xFF, 0xFF}, 3, 0x9FFFF, WR, 0, 0, 0x0D},
        {"offset FFFFFFFFh, ES limit 9FFFFh", {0x26, 0x8B, 0x07}, 0, 0x9FFFF, WR, 0, 0xFFFFFFFF, 0x0D},
        {"offset FFFFFFFFh, 4 GB ES", {0x26, 0x8B, 0x07}, 0, 0xFFFFF, WR, G, 0xFFFFFFFF, 0},
        {"offset FFFFFFFFh, 4 GB GS", {0x65, 0x01, 0x07}, 5, 0xFFFFF, WR, G, 0xFFFFFFFD, 0},
        // A read-only data segment: writes and read-modify-writes fault, reads do not.
        {"RO mov [edi],eax", {0x89, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO mov [100h],eax", {0xA3, 0x00, 0x01, 0x00, 0x00}, 3, 0xFFFF, RO, 0, 0, 0x0D},
        {"RO add [edi],eax", {0x01, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO inc dword [edi]", {0xFF, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO mov dword [edi],imm", {0xC7, 0x07, 1, 2, 3, 4}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO pop dword [edi]", {0x8F, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO xchg [edi],eax", {0x87, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO shl dword [edi],1", {0xD1, 0x27}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO not byte [edi]", {0xF6, 0x17}, 0, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO sub [edi],al", {0x28, 0x07}, 4, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO mov [edi],ds", {0x8C, 0x1F}, 5, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO stosd", {0xAB}, 0, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"RO lodsb", {0x56, 0x89, 0xFE, 0xAC, 0x5E}, 3, 0xFFFF, RO, 0, 0x100, 0},
        {"RO read", {0x03, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0},
        {"RO cmp", {0x39, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0},
        // Stack-segment references: #SS(0).
        {"mov eax,[ss:-1]", {0x36, 0x8B, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 0xFFFF, WR, B, 0x8000, 0x0C},
        {"mov [ebp],eax", {0x89, 0x7D, 0x00}, 2, 0xFFFF, WR, B, 0x8000, 0x0C},
        {"mov ebp,edi; leave", {0x89, 0xFD, 0xC9}, 2, 0xFFFF, WR, B, 0xFFFE, 0x0C},
        {"push eax below 0", {0x50}, 2, 0xFFFF, WR, B, 0x0002, 0x0C},
        {"push imm below 0", {0x6A, 0x01}, 2, 0xFFFF, WR, B, 0x0000, 0x0C},
        {"pop eax at the top", {0x58}, 2, 0xFFFF, WR, B, 0xFFFE, 0x0C},
        {"call past the limit", {0xE8, 0, 0, 0, 0}, 2, 0xFFFF, WR, B, 0x10002, 0x0C},
        {"pusha below the limit", {0x60}, 2, 0x0FFF, DOWN, B, 0x1010, 0x0C},
        {"push eax, expand-down", {0x50}, 2, 0x0FFF, DOWN, B, 0x100C, 0},
        {"pop eax, expand-down wraps", {0x58}, 2, 0x0FFF, DOWN, B, 0xFFFFFFFE, 0x0C},
        // Compiled for a larger or writable segment, then run with the case's.
        {"reload smaller: mov eax,[edi]", {0x8B, 0x07}, 3, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: add [edi],eax", {0x01, 0x07}, 3, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: inc byte [edi]", {0xFE, 0x07}, 0, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: movzx", {0x0F, 0xB6, 0x07}, 4, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: shl", {0xD1, 0x27}, 5, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: push [edi]", {0xFF, 0x37}, 3, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: mov [edi],imm", {0xC7, 0x07, 1, 2, 3, 4}, 3, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: stosd", {0xAB}, 0, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload smaller: lodsd", {0x56, 0x89, 0xFE, 0xAD, 0x5E}, 3, 0x0FFF, WR, 0, 0x2000, 0x0D},
        {"reload read-only: stosb", {0xAA}, 0, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"reload read-only: mov [edi],eax", {0x89, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"reload read-only: add [edi],eax", {0x01, 0x07}, 3, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"reload read-only: xchg", {0x87, 0x07}, 0, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"reload read-only: pop [edi]", {0x8F, 0x07}, 4, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"reload read-only: neg", {0xF7, 0x1F}, 5, 0xFFFF, RO, 0, 0x100, 0x0D},
        {"reload read-only: mov [100h],al", {0xA2, 0x00, 0x01, 0x00, 0x00}, 3, 0xFFFF, RO, 0, 0, 0x0D},
        {"reload flat to small: mov eax,[edi]", {0x8B, 0x07}, 3, 0x0FFF, WR, 0, 0x2000, 0x0D},
        // Compiled while DS or SS was flat (no base added), then run inside a segment based at
        // 20000h: the flat block must not be entered.
        {"reload flat to based: mov eax,[edi]", {0x8B, 0x07}, 3, 0xFFFF, WR, 0, 0x0100, 0},
        {"reload flat to based: mov [edi],eax", {0x89, 0x07}, 3, 0xFFFF, WR, 0, 0x0100, 0},
        {"reload flat to based: movzx eax,byte [edi]", {0x0F, 0xB6, 0x07}, 3, 0xFFFF, WR, 0, 0x0101, 0},
        {"reload flat to based 4 GB: add [edi],eax", {0x01, 0x07}, 3, 0xFFFFF, WR, G | B, 0x0100, 0},
        {"reload flat to based: push eax", {0x50}, 2, 0xFFFF, WR, B, 0x1000, 0},
        {"reload flat to based: pop eax", {0x58}, 2, 0xFFFF, WR, B, 0x1000, 0},
        // ES, FS and GS compiled while 4 GB wide (no checks), then run with a limit: the last
        // dword inside, one byte past, expand-down at and above the limit.
        {"reload smaller: fs last dword", {0x8B, 0x07}, 4, 0x0FFF, WR, 0, 0x0FFC, 0},
        {"reload smaller: fs one byte past", {0x8B, 0x07}, 4, 0x0FFF, WR, 0, 0x0FFD, 0x0D},
        {"reload smaller: gs store past", {0x89, 0x07}, 5, 0x0FFF, WR, 0, 0x0FFE, 0x0D},
        {"reload smaller: es add last byte", {0x00, 0x07}, 0, 0x0FFF, WR, 0, 0x0FFF, 0},
        {"reload expand-down: fs at the limit", {0x8B, 0x07}, 4, 0x0FFF, DOWN, 0, 0x0FFF, 0x0D},
        {"reload expand-down: gs above it", {0x01, 0x07}, 5, 0x0FFF, DOWN, 0, 0x1000, 0},
        {"reload expand-down: es top", {0x89, 0x07}, 0, 0x0FFF, DOWN, 0, 0xFFFE, 0x0D},
        {"reload read-only: fs cmp", {0x39, 0x07}, 4, 0xFFFF, RO, 0, 0x100, 0},
    };
    static constexpr uint8_t prefix[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    struct Row {
        const cpu_t *table;
        int row;
    };
    for (const Row &cpu : {Row{cpus_i386DX, 3}, Row{cpus_i486, 6}, Row{cpus_Pentium, 0}}) {
        pmode_test::select_cpu(cpu.table, cpu.row);
        for (const Case &c : cases) {
            const std::string name = std::string(cpu.table[cpu.row].name) + ": " + c.name;
            const bool stack = c.sreg == 2 && c.ins[0] != 0x36 && c.ins[0] != 0x89;
            const bool flat_first = std::string(c.name).find("flat") != std::string::npos;
            // L: [<prefix>] <ins>; DEC ESI; JNZ L; MOV SI, 3; DEC EBX; JZ end; MOV sreg, DX;
            // MOV ESP, offset; JMP L; end: HLT. A call or a far pointer load returns to or loads
            // what the first passes prepared.
            std::vector<uint8_t> code;
            if (c.sreg != 3 && c.sreg != 2 && c.ins[0] != 0x26 && c.ins[0] != 0x65)
                code.push_back(prefix[c.sreg]);
            code.insert(code.end(), c.ins.begin(), c.ins.end());
            code.insert(code.end(), {0x4E, 0x75, uint8_t(-int(code.size()) - 3)});
            const uint32_t sp = stack ? c.offset : 0x8000;
            code.insert(code.end(), {0x66, 0xBE, 0x03, 0x00, 0x4B, 0x74, 0x09, 0x8E, uint8_t(0xC2 | c.sreg << 3), 0xBC,
                                     uint8_t(sp), uint8_t(sp >> 8), uint8_t(sp >> 16), uint8_t(sp >> 24), 0xEB});
            code.push_back(uint8_t(-int(code.size()) - 1));
            code.push_back(0xF4);
            auto setup = [&] {
                enter(true, false);
                poke(0x10000, code);
                for (uint32_t a = 0x20000; a < 0x40000; a++)
                    ram[a] = uint8_t(a * 7 + (a >> 8));
                descriptor(0x58, 0x20000, c.limit, c.access, c.flags);
                descriptor(0x60, flat_first ? 0 : 0x20000, 0xFFFFF, WR, G | B);
                gdt.limit = 0x67;
                // A far pointer's selector and a near pointer (to the DEC ESI) where the first
                // passes read them.
                const uint32_t at = (flat_first ? 0 : 0x20000) + c.offset;
                if (at + 6 < RAM_BYTES) {
                    const uint32_t near = uint32_t(c.ins.size()) + (c.sreg != 3 && c.sreg != 2 ? 1 : 0);
                    std::memcpy(ram + at, &near, 4);
                    ram[at + 4] = 0x10;
                    ram[at + 5] = 0x00;
                    if (c.ins[0] == 0x8E)
                        ram[at] = 0x10, ram[at + 1] = 0;
                }
                cpu_state.regs[0].l = 0x12345678;
                cpu_state.regs[1].l = 3;
                cpu_state.regs[2].l = 0x58;
                cpu_state.regs[3].l = 2; // passes: with descriptor 60h, then with 58h
                cpu_state.regs[5].l = 0xFFFF;
                cpu_state.regs[6].l = 3;
                cpu_state.regs[7].l = c.offset;
                x86seg_t *seg[6] = {&cpu_state.seg_es, &cpu_state.seg_cs, &cpu_state.seg_ss,
                                    &cpu_state.seg_ds, &cpu_state.seg_fs, &cpu_state.seg_gs};
                loadseg(0x60, seg[c.sreg]);
                cpu_state.regs[4].l = sp;
                cpu_state.flags = 0x0002;
            };
            compiled_runs = 0;
            EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
            EXPECT_EQ(compiled_runs, 1u) << name << ": the third run ran no compiled block";
            EXPECT_EQ(cpu_state.abrt, c.vector) << name;
            if (c.vector)
                EXPECT_EQ(abrt_error, 0u) << name;
        }
    }
}

// A flag consumer at the start of a block, entered in turns from two blocks that leave
// different lazy-flag kinds: the block is translated for the kind it met then and must give
// the interpreter's flags after the other one too. top: TEST CL,1; JZ even; <P1>; JMP EBP;
// even: <P2>; JMP EBP; L: <consumer>; PUSHFD; POP EAX; ADD EDI,EAX; ROL EDI,3; DEC ECX;
// JNZ top; HLT (EBP = L), eight rounds. The consumers are the folds and every condition's
// Jcc, SETcc and CMOVcc (CMOVcc on a CPU that has it).
class FlagFoldsAtBlockStart : public ProtectedModeSequences {};

TEST_P(FlagFoldsAtBlockStart, MatchTheInterpreterWhateverKindTheyFind)
{
    struct Ins {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Ins producers[] = {
        {"and ebx,esi", {0x21, 0xF3}},    {"add bl,dl", {0x00, 0xD3}},     {"sub bx,si", {0x66, 0x29, 0xF3}},
        {"shl ebx,cl", {0xD3, 0xE3}},     {"sar bx,1", {0x66, 0xD1, 0xFB}}, {"shr ebx,cl", {0xD3, 0xEB}},
        {"rol ebx,1", {0xD1, 0xC3}},      {"inc ebx", {0x43}},             {"dec bl", {0xFE, 0xCB}},
        {"adc ebx,esi", {0x11, 0xF3}},    {"sbb bl,dl", {0x18, 0xD3}},     {"neg ebx", {0xF7, 0xDB}},
        {"push esi; popfd", {0x56, 0x9D}}, {"imul ebx,ebx,3", {0x6B, 0xDB, 0x03}},
    };
    std::vector<Ins> consumers = {
        {"inc edx", {0x42}},
        {"dec byte [100h]", {0xFE, 0x0D, 0x00, 0x01, 0x00, 0x00}},
        {"inc dword [104h]", {0xFF, 0x05, 0x04, 0x01, 0x00, 0x00}},
        {"imul edx,ebx,7", {0x6B, 0xD3, 0x07}},
        {"pushfd; pop edx", {0x9C, 0x5A}},
        {"rol edx,3", {0xC1, 0xC2, 0x03}},
        {"ror dword [108h],1", {0xD1, 0x0D, 0x08, 0x01, 0x00, 0x00}},
        {"rcl ebx,1", {0xD1, 0xD3}},
        {"cmc", {0xF5}},
        {"adc edx,ebx", {0x11, 0xDA}},
        {"setc dl", {0x0F, 0x92, 0xC2}},
        {"lahf", {0x9F}},
        {"sbb edx,ebx", {0x19, 0xDA}},
        {"adc dl,[100h]", {0x12, 0x15, 0x00, 0x01, 0x00, 0x00}},
        {"sbb dword [104h],ebx", {0x19, 0x1D, 0x04, 0x01, 0x00, 0x00}},
        // The count is kept: ECX steers the rounds.
        {"push ecx; mov ecx,2; loope; inc edx; pop ecx", {0x51, 0xB9, 0x02, 0x00, 0x00, 0x00, 0xE1, 0x01, 0x42, 0x59}},
        {"push ecx; mov ecx,2; loopne; inc edx; pop ecx", {0x51, 0xB9, 0x02, 0x00, 0x00, 0x00, 0xE0, 0x01, 0x42, 0x59}},
    };
    static const char *const cc_names[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe",
                                             "s", "ns", "p", "np", "l", "nl", "le", "nle"};
    std::vector<std::string> names;
    for (int cc = 0; cc < 16; cc++) {
        names.push_back(std::string("j") + cc_names[cc] + " over inc edx");
        names.push_back(std::string("j") + cc_names[cc] + " rel32 over inc edx");
        names.push_back(std::string("set") + cc_names[cc] + " dh; lea edi,[edi+edx*2]");
        names.push_back(std::string("set") + cc_names[cc] + " [101h]; mov dh,[101h]; lea edi,[edi+edx*2]");
        names.push_back(std::string("cmov") + cc_names[cc] + " edx,ebx; lea edi,[edi+edx*2]");
        names.push_back(std::string("cmov") + cc_names[cc] + " dx,si; lea edi,[edi+edx*2]");
    }
    // Each round's result goes into EDI without a change of the flags (LEA).
    const std::initializer_list<uint8_t> keep = {0x8D, 0x3C, 0x57};
    std::vector<bool> wants_cmov(consumers.size(), false);
    for (int cc = 0; cc < 16; cc++) {
        const uint8_t c = uint8_t(cc);
        const std::string *n = &names[size_t(cc) * 6];
        consumers.push_back({n[0].c_str(), {uint8_t(0x70 + c), 0x01, 0x42}});
        consumers.push_back({n[1].c_str(), {0x0F, uint8_t(0x80 + c), 0x01, 0x00, 0x00, 0x00, 0x42}});
        consumers.push_back({n[2].c_str(), {0x0F, uint8_t(0x90 + c), 0xC6}});
        consumers.push_back({n[3].c_str(), {0x0F, uint8_t(0x90 + c), 0x05, 0x01, 0x01, 0x00, 0x00, 0x8A, 0x35, 0x01,
                                            0x01, 0x00, 0x00}});
        consumers.push_back({n[4].c_str(), {0x0F, uint8_t(0x40 + c), 0xD3}});
        consumers.push_back({n[5].c_str(), {0x66, 0x0F, uint8_t(0x40 + c), 0xD6}});
        for (size_t k = consumers.size() - 4; k < consumers.size(); k++)
            consumers[k].bytes.insert(consumers[k].bytes.end(), keep);
        wants_cmov.insert(wants_cmov.end(), {false, false, false, false, true, true});
    }
    compiled_runs = 0;
    size_t n = 0;
    for (const Ins &c : consumers)
        for (size_t i = 0; i < std::size(producers); i++) {
            const Ins &p1 = producers[i], &p2 = producers[(i + 5) % std::size(producers)];
            std::vector<uint8_t> code = {0xF6, 0xC1, 0x01, 0x74, uint8_t(p1.bytes.size() + 2)};
            code.insert(code.end(), p1.bytes.begin(), p1.bytes.end());
            code.insert(code.end(), {0xFF, 0xE5});
            code.insert(code.end(), p2.bytes.begin(), p2.bytes.end());
            code.insert(code.end(), {0xFF, 0xE5});
            const uint32_t l = uint32_t(code.size());
            code.insert(code.end(), c.bytes.begin(), c.bytes.end());
            code.insert(code.end(), {0x9C, 0x58, 0x01, 0xC7, 0xC1, 0xC7, 0x03, 0x49, 0x75});
            code.push_back(uint8_t(-int(code.size()) - 1));
            code.push_back(0xF4);
            const bool cmov = wants_cmov[size_t(&c - consumers.data())];
            auto setup = [&] {
                // CMOVcc on a CPU that has it; the others on the fixture's 386.
                if (cmov)
                    x86_setopcodes(ops_386, ops_pentium2_0f, dynarec_ops_386, dynarec_ops_pentium2_0f);
                else
                    x86_setopcodes(ops_386, ops_386_0f, dynarec_ops_386, dynarec_ops_386_0f);
                enter(true, false);
                poke(0x10000, code);
                for (uint32_t a = 0x20000; a < 0x30000; a++)
                    ram[a] = uint8_t(a * 13 + (a >> 8));
                cpu_state.regs[1].l = 8;          // ECX
                cpu_state.regs[2].l = 0x01234567; // EDX
                cpu_state.regs[3].l = 0x89ABCDEF; // EBX
                cpu_state.regs[4].l = 0x8000;
                cpu_state.regs[5].l = l;     // EBP
                cpu_state.regs[6].l = 0x8D7; // ESI: every arithmetic flag for POPFD
                cpu_state.regs[7].l = 0;
                cpu_state.flags = 0x0002;
            };
            const std::string name = std::string(c.name) + " after " + p1.name + " / " + p2.name;
            EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
            n++;
        }
    EXPECT_GT(compiled_runs, n / 2) << "the third run rarely reached compiled code";
}

// MOVS without a repeat prefix, in 16- and 32-bit code, with and without paging: each size
// and address size, both directions, source overrides, a read-only, null and other ES, limit
// faults at the end of the segments and page faults on the absent pages (offsets D000h and
// F000h), two moves in a row. Each row runs as it is, then (for the faults, which drop a block
// translated under them) in a block translated from a plain state: DS and ES 10h (data at
// 20000h), ESI 100h, EDI 200h, DF clear.
class StringMoves : public ProtectedModeSequences {};

TEST_P(StringMoves, MatchTheInterpreter)
{
    const auto [code32, paging] = GetParam();
    struct Case {
        const char *name;
        std::vector<uint8_t> ins;
        uint32_t esi, edi;
        bool down;     // DF set
        uint16_t es;   // selector loaded into ES
    };
    const Case cases[] = {
        {"movsb", {0xA4}, 0x0100, 0x0200, false, 0x10},
        {"movsb down", {0xA4}, 0x0100, 0x0200, true, 0x10},
        {"movs (A5)", {0xA5}, 0x0103, 0x0201, false, 0x10},
        {"66 movs", {0x66, 0xA5}, 0x0103, 0x0201, true, 0x10},
        {"67 movsb", {0x67, 0xA4}, 0x00010100, 0x00020200, false, 0x10},
        {"67 66 movs down", {0x67, 0x66, 0xA5}, 0x00010100, 0x00020200, true, 0x10},
        {"two movs", {0xA5, 0xA5}, 0x0300, 0x0300, false, 0x10},
        {"es: movsb", {0x26, 0xA4}, 0x0100, 0x0180, false, 0x28},
        {"cs: movs", {0x2E, 0xA5}, 0x0000, 0x0400, false, 0x10},
        {"fs: movsb down", {0x64, 0xA4}, 0x0040, 0x0041, true, 0x10},
        {"movsb to a read-only ES", {0xA4}, 0x0100, 0x0200, false, 0x30},
        {"movsb to a null ES", {0xA4}, 0x0100, 0x0200, false, 0x00},
        {"movs at the source's limit", {0xA5}, 0xFFFF, 0x0200, false, 0x10},
        {"movs at the destination's limit", {0xA5}, 0x0100, 0xFFFE, false, 0x10},
        {"movsb at the last bytes", {0xA4}, 0xFFFF, 0xFFFF, false, 0x10},
        {"movsb wrapping down", {0xA4}, 0x0000, 0x0000, true, 0x10},
        {"movs from an absent page", {0xA5}, 0xD002, 0x0200, false, 0x10},
        {"movs to an absent page", {0xA5}, 0x0100, 0xF004, false, 0x10},
        {"movsb; movs to an absent page", {0xA4, 0xA5}, 0x0100, 0xEFFF, false, 0x10},
    };
    size_t clean = 0, reused = 0;
    compiled_runs = 0;
    for (const Case &c : cases) {
        std::vector<uint8_t> code = c.ins;
        code.insert(code.end(), {0x40, 0xF4}); // INC AX; HLT
        auto state = [&](bool plain) {
            std::memset(ram, 0xF4, RAM_BYTES);
            halting_vectors();
            real_mode();
            enter(code32, paging);
            loadseg(plain ? 0x10 : c.es, &cpu_state.seg_es);
            poke(0x10000, code);
            for (uint32_t a = 0x20000; a < 0x32000; a++)
                ram[a] = uint8_t(a * 11 + (a >> 9));
            cpu_state.regs[6].l = plain ? 0x100 : c.esi;
            cpu_state.regs[7].l = plain ? 0x200 : c.edi;
            cpu_state.regs[4].l = 0x8000;
            cpu_state.flags = c.down && !plain ? 0x0402 : 0x0002;
        };
        const std::string name = std::string(c.name) + (code32 ? " (32-bit code)" : " (16-bit code)");
        EXPECT_EQ(compare(name, [&] { state(false); }, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same)
            << name;
        clean += cpu_state.abrt == 0;
        // The row's state in a block translated from the plain one.
        const cross_run_t r = run_in_block_from([&] { state(false); }, [&] { state(true); }, 256);
        reused += r.reused;
        EXPECT_TRUE(r.same() && r.ram_same) << name << " in a block translated from the plain state" << r.describe();
    }
    // A block that faults while it is translated is dropped: only the others run compiled.
    EXPECT_GE(compiled_runs, clean) << "a move without a fault did not run compiled";
    EXPECT_GT(clean, std::size(cases) / 3);
    EXPECT_GT(reused, std::size(cases) / 2) << "the rows rarely ran in the block of the plain state";
}

// CMOVcc with a memory source in protected mode: the null-selector, limit and type checks are
// made only under a true condition, and a false one leaves no check behind that a later access
// to the same segment could count on. The block is compiled with ES a data segment and EDI
// 100h, then run with ES null and EDI FFFEh (DS is a 64 KB data segment).
class ConditionalMoveChecks : public ProtectedModeSequences {};

TEST_P(ConditionalMoveChecks, FaultOnlyUnderATrueCondition)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> ins; // after XOR EAX, EAX (ZF set)
    };
    const Case cases[] = {
        {"CMOVNE EDX, ES:[EDI]; INC EDX", {0x26, 0x0F, 0x45, 0x17, 0x42}},
        {"CMOVE EDX, ES:[EDI]", {0x26, 0x0F, 0x44, 0x17}},
        {"CMOVNE EDX, ES:[EDI]; MOV EDX, ES:[EDI]", {0x26, 0x0F, 0x45, 0x17, 0x26, 0x8B, 0x17}},
        {"CMOVNE EDX, ES:[EDI]; CMOVE DX, ES:[EDI]", {0x26, 0x0F, 0x45, 0x17, 0x66, 0x26, 0x0F, 0x44, 0x17}},
        {"CMOVNE EDX, [EDI]; INC EDX", {0x0F, 0x45, 0x17, 0x42}},
        {"CMOVE EDX, [EDI]", {0x0F, 0x44, 0x17}},
        {"CMOVE DX, [EDI]", {0x66, 0x0F, 0x44, 0x17}},
        {"CMOVNE EDX, [EDI]; MOV EDX, [EDI]", {0x0F, 0x45, 0x17, 0x8B, 0x17}},
    };
    x86_setopcodes(ops_386, ops_pentium2_0f, dynarec_ops_386, dynarec_ops_pentium2_0f);
    for (const Case &c : cases) {
        std::vector<uint8_t> code = {0x31, 0xC0};
        code.insert(code.end(), c.ins.begin(), c.ins.end());
        code.push_back(0xF4);
        auto state = [&](bool faulting) {
            std::memset(ram, 0xF4, RAM_BYTES);
            halting_vectors();
            real_mode();
            enter(std::get<0>(GetParam()), std::get<1>(GetParam()));
            if (faulting)
                loadseg(0, &cpu_state.seg_es);
            poke(0x10000, code);
            cpu_state.regs[2].l = 0x01234567;
            cpu_state.regs[4].l = 0x8000;
            cpu_state.regs[7].l = faulting ? 0xFFFE : 0x100;
            cpu_state.flags = 0x0002;
        };
        const cross_run_t r = run_in_block_from([&] { state(true); }, [&] { state(false); }, 256);
        EXPECT_TRUE(r.reused) << c.name << ": the compiled block did not run";
        EXPECT_TRUE(r.same()) << c.name << r.describe();
    }
}

// ES, FS or GS reloaded inside a block that began with it 4 GB wide: the block is entered
// as compiled (the segment is still wide at its start), and its accesses after the load are
// checked against the segment the load gives when the block runs, not the one it gave when
// the block was translated. L: load sreg from DX; <ins> with the segment's prefix; DEC ESI;
// JNZ L; MOV SI,1; MOV EDX,EBP; DEC EBX; JNZ L; HLT. Three passes with DX = 60h (4 GB
// writable, base 20000h) translate the block and run it, the last with the case's selector.
class SegmentLoadsInBlock : public ProtectedModeSequences {};

TEST_P(SegmentLoadsInBlock, AccessesAfterTheLoadTestTheSegmentItGives)
{
    enum : uint8_t { WR = 0x93, RO = 0x91, DOWN = 0x97 };
    struct Case {
        const char *name;
        int sreg;      // 0 ES, 4 FS, 5 GS
        bool pop;      // PUSH EDX; POP sreg instead of MOV sreg, DX
        std::vector<uint8_t> ins;
        uint16_t sel;  // 58h: the case's descriptor; 0: null
        uint32_t limit;
        uint8_t access;
        uint32_t offset; // EDI
        uint8_t vector;  // 0 or 0Dh (error code 0)
    };
    const Case cases[] = {
        {"mov fs: load past the limit", 4, false, {0x8B, 0x07}, 0x58, 0x0FFF, WR, 0x0FFD, 0x0D},
        {"mov fs: load, last dword", 4, false, {0x8B, 0x07}, 0x58, 0x0FFF, WR, 0x0FFC, 0},
        {"pop gs: store past the limit", 5, true, {0x89, 0x07}, 0x58, 0x0FFF, WR, 0x1000, 0x0D},
        {"pop gs: read-only store", 5, true, {0x89, 0x07}, 0x58, 0xFFFF, RO, 0x100, 0x0D},
        {"mov es: expand-down at the limit", 0, false, {0x01, 0x07}, 0x58, 0x0FFF, DOWN, 0x0FFF, 0x0D},
        {"mov es: expand-down above it", 0, false, {0x01, 0x07}, 0x58, 0x0FFF, DOWN, 0x1000, 0},
        {"mov fs: null", 4, false, {0x8B, 0x07}, 0, 0, WR, 0x100, 0x0D},
        {"pop es: null, read-modify-write", 0, true, {0xFF, 0x07}, 0, 0, WR, 0x100, 0x0D},
    };
    static constexpr uint8_t prefix[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    static constexpr uint8_t pop_op[6][2] = {{0x07}, {}, {}, {}, {0x0F, 0xA1}, {0x0F, 0xA9}};
    for (const Case &c : cases) {
        std::vector<uint8_t> code;
        if (c.pop) {
            code.push_back(0x52);
            code.insert(code.end(), pop_op[c.sreg], pop_op[c.sreg] + (c.sreg ? 2 : 1));
        } else {
            code.insert(code.end(), {0x8E, uint8_t(0xC2 | c.sreg << 3)});
        }
        code.push_back(prefix[c.sreg]);
        code.insert(code.end(), c.ins.begin(), c.ins.end());
        code.insert(code.end(), {0x4E, 0x75, uint8_t(-int(code.size()) - 3)});
        code.insert(code.end(), {0x66, 0xBE, 0x01, 0x00, 0x89, 0xEA, 0x4B, 0x75});
        code.push_back(uint8_t(-int(code.size()) - 1));
        code.push_back(0xF4);
        auto setup = [&] {
            enter(true, false);
            poke(0x10000, code);
            for (uint32_t a = 0x20000; a < 0x40000; a++)
                ram[a] = uint8_t(a * 7 + (a >> 8));
            descriptor(0x58, 0x20000, c.limit, c.access, 0);
            descriptor(0x60, 0x20000, 0xFFFFF, WR, 0xC0);
            gdt.limit = 0x67;
            cpu_state.regs[0].l = 0x12345678;
            cpu_state.regs[2].l = 0x60;
            cpu_state.regs[3].l = 2;
            cpu_state.regs[4].l = 0x8000;
            cpu_state.regs[5].l = c.sel;
            cpu_state.regs[6].l = 3;
            cpu_state.regs[7].l = c.offset;
            x86seg_t *seg[6] = {&cpu_state.seg_es, &cpu_state.seg_cs, &cpu_state.seg_ss,
                                &cpu_state.seg_ds, &cpu_state.seg_fs, &cpu_state.seg_gs};
            loadseg(0x60, seg[c.sreg]);
            cpu_state.flags = 0x0002;
        };
        compiled_runs = 0;
        EXPECT_EQ(compare(c.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << c.name;
        EXPECT_EQ(compiled_runs, 1u) << c.name << ": the third run ran no compiled block";
        EXPECT_EQ(cpu_state.abrt, c.vector) << c.name;
        if (c.vector)
            EXPECT_EQ(abrt_error, 0u) << c.name;
    }
}

// The shared rows of segment checks (one per memory form, see cpu/seg_checks_cases.h) through
// compiled code on a 386DX, a 486DX and a Pentium: every row's registers and memory are set
// by the code itself, which runs the instruction in passes with a 4 GB writable segment of
// the row's base until the block runs compiled, then loads the row's descriptor and runs it
// once more. The result must be the interpreter's and the row's vector, error code and value.
// Rows that cannot run with the 4 GB segment (control transfers, table and segment loads:
// their first passes fault or leave) and the code-segment rows are left to the interpreter's
// test.
class SharedSegmentChecks : public ProtectedModeSequences {};

TEST_P(SharedSegmentChecks, RowsMatchTheInterpreterAndTheProcessor)
{
    using namespace seg_checks;
    constexpr uint32_t VARS = 0x9000; // pass count, second-round flag, selector (linear, through GS)
    struct Row {
        const cpu_t *table;
        int row, fpu;
    };
    for (const Row &cpu : {Row{cpus_i386DX, 3, FPU_387}, Row{cpus_i486, 6, FPU_BUILTIN}, Row{cpus_Pentium, 0, FPU_BUILTIN}}) {
        pmode_test::select_cpu(cpu.table, cpu.row);
        fpu_type = cpu.fpu;
        cpu_set(model_cpu_row());
        size_t ran = 0, compiled = 0, left = 0;
        for (const seg_case_t &c : seg_cases()) {
            if (c.seg == IN_CS || (c.i486 && !is486))
                continue;
            const std::string name = std::string(cpu.table[cpu.row].name) + ": " + c.name;
            auto mov_imm = [](std::vector<uint8_t> &v, uint8_t op, uint32_t imm) {
                v.push_back(op);
                for (int i = 0; i < 4; i++)
                    v.push_back(uint8_t(imm >> (8 * i)));
            };
            auto gs_abs = [](std::vector<uint8_t> &v, std::initializer_list<uint8_t> op, uint32_t a) {
                v.push_back(0x65);
                v.insert(v.end(), op);
                for (int i = 0; i < 4; i++)
                    v.push_back(uint8_t(a >> (8 * i)));
            };
            // L: the flags cleared (MOV EDX, 1; ADD EDX, 0), the registers, the row's memory
            // dword; the instruction; DEC [count]; JNZ L; CMP [flag], 0; JNZ end; MOV [flag], 1;
            // MOV [count], 1; MOV sreg, [selector]; JMP L; end: HLT.
            std::vector<uint8_t> code;
            mov_imm(code, 0xBA, 1);
            code.insert(code.end(), {0x83, 0xC2, 0x00});
            const uint32_t regs[8] = {c.eax, c.ecx, 0, c.ebx, c.esp, c.ebp, c.esi, c.edi};
            for (int r = 0; r < 8; r++)
                mov_imm(code, uint8_t(0xB8 + r), regs[r]);
            if (c.mem_off != NO_MEM) {
                gs_abs(code, {0xC7, 0x05}, c.base + c.mem_off);
                for (int i = 0; i < 4; i++)
                    code.push_back(uint8_t(c.mem_val >> (8 * i)));
            }
            const uint32_t ins_at = uint32_t(code.size());
            code.insert(code.end(), c.code.begin(), c.code.end());
            gs_abs(code, {0xFF, 0x0D}, VARS);
            code.insert(code.end(), {0x0F, 0x85});
            mov_imm(code, 0, uint32_t(-int32_t(code.size()) - 4));
            code.erase(code.end() - 5); // the opcode byte mov_imm put in front of the rel32
            gs_abs(code, {0x83, 0x3D}, VARS + 4);
            code.insert(code.end(), {0x00, 0x75, 0x00});
            const size_t skip = code.size() - 1;
            gs_abs(code, {0xC7, 0x05}, VARS + 4);
            code.insert(code.end(), {1, 0, 0, 0});
            gs_abs(code, {0xC7, 0x05}, VARS);
            code.insert(code.end(), {1, 0, 0, 0});
            const uint8_t sreg = c.seg == IN_DS ? 3 : c.seg == IN_ES ? 0 : 2;
            gs_abs(code, {0x8E, uint8_t(sreg << 3 | 5)}, VARS + 8);
            code.push_back(0xE9);
            mov_imm(code, 0, uint32_t(-int32_t(code.size()) - 4));
            code.erase(code.end() - 5);
            code[skip] = uint8_t(code.size() - skip - 1);
            code.push_back(0xF4);

            auto setup_with = [&](uint16_t last_sel) {
                enter(true, false);
                poke(0x10000, code);
                // 58h the row's descriptor, 60h the 4 GB writable one of the first passes
                // (B as the row's, for the stack width), 68h flat 4 GB data for the others.
                descriptor(0x58, c.base, c.limit, c.access, c.flags);
                descriptor(0x60, c.base, 0xFFFFF, 0x93, uint8_t(0x80 | (c.flags & 0x40)));
                descriptor(0x68, 0, 0xFFFFF, 0x93, 0xC0);
                gdt.limit = 0x6F;
                const uint32_t vars[3] = {3, 0, last_sel};
                std::memcpy(ram + VARS, vars, sizeof(vars));
                for (x86seg_t *sg : {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs,
                                     &cpu_state.seg_ss})
                    loadseg(0x68, sg);
                loadseg(0x60, c.seg == IN_DS ? &cpu_state.seg_ds : c.seg == IN_ES ? &cpu_state.seg_es
                                                                                   : &cpu_state.seg_ss);
                cpu_state.regs[4].l = 0x8000;
                cpu_state.flags = 0x0002;
            };
            // First the row's code with the 4 GB segment throughout, interpreted: it must end at
            // the HLT for the passes to mean anything.
            std::memset(ram, 0xF4, RAM_BYTES);
            halting_vectors();
            real_mode();
            setup_with(0x60);
            run_interpreted(256);
            if (cpu_state.abrt || cpu_state.pc != code.size() - 1) {
                left++;
                continue;
            }
            ran++;
            compiled_runs = 0;
            const outcome o = compare(name, [&] { setup_with(0x58); }, 0x10000, 0x10000 + uint32_t(code.size()));
            EXPECT_EQ(o, outcome::same) << name;
            compiled += compiled_runs;
            EXPECT_EQ(cpu_state.abrt, c.vector) << name;
            if (c.vector) {
                EXPECT_EQ(abrt_error, c.error) << name;
                EXPECT_EQ(cpu_state.oldpc, ins_at) << name << ": the fault is not the row's instruction's";
            }
            const uint32_t value = c.check == CHECK_EAX   ? cpu_state.regs[0].l
                                   : c.check == CHECK_MEM ? *reinterpret_cast<uint32_t *>(ram + c.base + c.mem_off)
                                   : c.check == CHECK_ESP ? cpu_state.regs[4].l
                                   : c.check == CHECK_EDI ? cpu_state.regs[7].l
                                   : c.check == CHECK_ECX ? cpu_state.regs[1].l
                                                          : 0;
            if (c.check != CHECK_NONE)
                EXPECT_EQ(value, c.want) << name << std::hex << ": got " << value;
        }
        std::printf("%s: %zu shared rows run, %zu of them with the compiled block, %zu left to the interpreter\n",
                    cpu.table[cpu.row].name, ran, compiled, left);
        EXPECT_GT(ran, 3 * left) << "most rows must run here";
        EXPECT_GT(compiled, ran * 3 / 4) << "the compiled block rarely ran the row";
    }
}
// Producer then consumer pairs from operand states at the edges of the ranges: EAX, EBX the
// producer's operands, EDX, ESI the consumer's. By default every other state of each pair
// (TAVO_RECOMPILER_DIFF_CASES: all of them); first_state_only keeps the first. Returns the runs.
struct flag_snippet {
    const char *name;
    std::vector<uint8_t> code;
};
struct flag_values {
    uint32_t a, b;
    uint16_t flags;
};
class FlagPairs : public RecompilerDiff {
protected:
    size_t run_pairs(const std::vector<flag_snippet> &producers, const std::vector<flag_snippet> &consumers,
                     const std::vector<flag_values> &states, const std::string &prefix = "",
                     bool first_state_only = false)
    {
        const bool all = std::getenv("TAVO_RECOMPILER_DIFF_CASES") != nullptr;
        size_t ran = 0, failed = 0, pair = 0;
        for (const flag_snippet &p : producers)
            for (const flag_snippet &c : consumers) {
                pair++;
                for (const flag_values &v : states) {
                    const size_t i = size_t(&v - states.data());
                    if ((!all && (pair + i) % 2) || (first_state_only && i))
                        continue;
                    std::vector<uint8_t> code = p.code;
                    code.insert(code.end(), c.code.begin(), c.code.end());
                    code.push_back(0xF4);
                    auto setup = [&] {
                        poke(0x10000, code);
                        cpu_state.regs[0].l = v.a;
                        cpu_state.regs[3].l = v.b;
                        cpu_state.regs[2].l = v.b ^ 0x5A5AA5A5;
                        cpu_state.regs[6].l = v.a + 0x100;
                        cpu_state.regs[4].l = 0x8000;
                        cpu_state.regs[7].l = 0x4000;
                        cpu_state.flags = v.flags;
                    };
                    const std::string name = prefix + p.name + "; " + c.name + " from " + std::to_string(v.a);
                    EXPECT_EQ(compare(name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << name;
                    ran++;
                    if (HasFailure() && ++failed >= 20) {
                        ADD_FAILURE() << "stopping after 20 differences";
                        return ran;
                    }
                }
            }
        return ran;
    }
};

// The flag consumers after each lazy-flag kind: every Jcc, SETcc to a register and to memory,
// ADC, SBB, the carry that INC keeps, PUSHF, and the IMUL forms (which fold the flags and set
// CF and OF), each right after a translated instruction of the kind (or after a MOVS, which
// keeps it), from operand values at the edges of the operations' ranges.
TEST_F(FlagPairs, FlagConsumersAfterEachLazyFlagKind)
{
    const std::vector<flag_snippet> producers = {
        {"ADD AL, BL", {0x00, 0xD8}},          {"ADD AX, BX", {0x01, 0xD8}},
        {"ADD EAX, EBX", {0x66, 0x01, 0xD8}},  {"SUB AL, BL", {0x28, 0xD8}},
        {"CMP AX, BX", {0x39, 0xD8}},          {"CMP EAX, EBX", {0x66, 0x39, 0xD8}},
        {"AND AL, BL", {0x20, 0xD8}},          {"OR AX, BX", {0x09, 0xD8}},
        {"XOR EAX, EBX", {0x66, 0x31, 0xD8}},  {"TEST AX, BX", {0x85, 0xD8}},
        {"ADC AL, BL", {0x10, 0xD8}},          {"ADC AX, BX", {0x11, 0xD8}},
        {"ADC EAX, EBX", {0x66, 0x11, 0xD8}},  {"SBB AL, BL", {0x18, 0xD8}},
        {"SBB AX, BX", {0x19, 0xD8}},          {"SBB EAX, EBX", {0x66, 0x19, 0xD8}},
        {"INC AX", {0x40}},                    {"DEC EAX", {0x66, 0x48}},
        {"INC AL", {0xFE, 0xC0}},              {"NEG AX", {0xF7, 0xD8}},
        {"SHL AL, 1", {0xD0, 0xE0}},           {"SHL AX, 4", {0xC1, 0xE0, 0x04}},
        {"SHR AX, 1", {0xD1, 0xE8}},           {"SHR EAX, 9", {0x66, 0xC1, 0xE8, 0x09}},
        {"SAR AL, 3", {0xC0, 0xF8, 0x03}},     {"SAR AX, 1", {0xD1, 0xF8}},
        {"SAR EAX, 31", {0x66, 0xC1, 0xF8, 0x1F}},
        {"ROL AL, 1", {0xD0, 0xC0}},           {"ROL AX, 3", {0xC1, 0xC0, 0x03}},
        {"ROR EAX, 1", {0x66, 0xD1, 0xC8}},    {"ROR AX, 5", {0xC1, 0xC8, 0x05}},
        {"STC", {0xF9}},                       {"CMC", {0xF5}},
        {"IMUL AX, BX", {0x0F, 0xAF, 0xC3}},
    };
    std::vector<flag_snippet> consumers = {
        {"ADC DX, SI", {0x11, 0xF2}},
        {"SBB EDX, ESI", {0x66, 0x19, 0xF2}},
        {"ADC DL, 7Fh", {0x80, 0xD2, 0x7F}},
        {"SBB word [DI], DX", {0x19, 0x15}},
        {"INC DI; PUSHF", {0x47, 0x9C}},
        {"PUSHF", {0x9C}},
        {"PUSHFD", {0x66, 0x9C}},
        {"IMUL DX, SI", {0x0F, 0xAF, 0xD6}},
        {"IMUL EDX, ESI", {0x66, 0x0F, 0xAF, 0xD6}},
        {"IMUL DX, [DI], 7FFFh", {0x69, 0x15, 0xFF, 0x7F}},
        {"IMUL EDX, ESI, 80000000h", {0x66, 0x69, 0xD6, 0x00, 0x00, 0x00, 0x80}},
        {"IMUL DX, SI, -128", {0x6B, 0xD6, 0x80}},
        {"IMUL EDX, dword [DI], 3", {0x66, 0x6B, 0x15, 0x03}},
        {"IMUL DX, DX, 2", {0x6B, 0xD2, 0x02}},
        // The count's exit, then a test of the flags the loop left alone.
        {"MOV CX, 1; LOOPE; JNE", {0xB9, 0x01, 0x00, 0xE1, 0xFE, 0x75, 0x01, 0x46}},
        {"MOV ECX, 1; LOOPNE; JA", {0x66, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x67, 0xE0, 0xFD, 0x77, 0x01, 0x46}},
        // MOVS keeps the kind for the consumer after it.
        {"MOVSB; ADC DX, SI", {0xA4, 0x11, 0xF2}},
        {"MOVSW; SETBE CH", {0xA5, 0x0F, 0x96, 0xC5}},
        {"MOVSD; PUSHF", {0x66, 0xA5, 0x9C}},
    };
    static const char *const cc_names[16] = {"O", "NO", "B", "NB", "E", "NE", "BE", "NBE",
                                             "S", "NS", "P", "NP", "L", "NL", "LE", "NLE"};
    std::vector<std::string> names;
    names.reserve(48);
    for (int cc = 0; cc < 16; cc++) {
        names.push_back(std::string("J") + cc_names[cc]);
        consumers.push_back({names.back().c_str(), {uint8_t(0x70 + cc), 0x01, 0x46}}); // Jcc over INC SI
        names.push_back(std::string("SET") + cc_names[cc] + " CH");
        consumers.push_back({names.back().c_str(), {0x0F, uint8_t(0x90 + cc), 0xC5}});
        names.push_back(std::string("SET") + cc_names[cc] + " [DI+1]");
        consumers.push_back({names.back().c_str(), {0x0F, uint8_t(0x90 + cc), 0x45, 0x01}});
    }
    // EAX, EBX: the producer's operands; EDX, ESI: the consumer's. Values at the edges of the
    // 8-, 16- and 32-bit ranges, with and without a carry in.
    const std::vector<flag_values> states = {
        {0x0000007F, 0x00000001, 0x0002}, {0x000000FF, 0x00000001, 0x0003}, {0x00008000, 0x00008000, 0x0803},
        {0x7FFFFFFF, 0xFFFFFFFF, 0x0003}, {0x80000000, 0x00000001, 0x08D7}, {0x12345678, 0x12345678, 0x0002},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x0003}, {0x00000000, 0x00000000, 0x0002},
    };
    const size_t ran = run_pairs(producers, consumers, states);
    std::printf("%zu producer and consumer pairs run\n", ran);
}

// CMOVcc on a CPU that has it, after producers of each lazy-flag kind: every condition, word
// and dword, register and memory source, then an instruction that reads the destination. A
// dword at DS:FFFEh passes the limit only when the condition is false: the read, and so the
// fault, is made only under a true one. Without CMOVcc the opcodes raise #UD as the handler does.
TEST_F(FlagPairs, ConditionalMovesAfterEachLazyFlagKind)
{
    const std::vector<flag_snippet> producers = {
        {"ADD AX, BX", {0x01, 0xD8}},         {"CMP EAX, EBX", {0x66, 0x39, 0xD8}},
        {"SUB AL, BL", {0x28, 0xD8}},         {"AND AX, BX", {0x21, 0xD8}},
        {"XOR EAX, EBX", {0x66, 0x31, 0xD8}}, {"ADC AX, BX", {0x11, 0xD8}},
        {"SBB EAX, EBX", {0x66, 0x19, 0xD8}}, {"INC AX", {0x40}},
        {"DEC EAX", {0x66, 0x48}},            {"SHL AX, 4", {0xC1, 0xE0, 0x04}},
        {"SAR EAX, 31", {0x66, 0xC1, 0xF8, 0x1F}}, {"ROL AX, 3", {0xC1, 0xC0, 0x03}},
        {"STC", {0xF9}},                      {"IMUL AX, BX", {0x0F, 0xAF, 0xC3}},
        {"NOP (flags from the state)", {0x90}},
    };
    static const char *const cc_names[16] = {"O", "NO", "B", "NB", "E", "NE", "BE", "NBE",
                                             "S", "NS", "P", "NP", "L", "NL", "LE", "NLE"};
    std::vector<flag_snippet> consumers;
    std::vector<std::string> names;
    names.reserve(6 * 16);
    auto add = [&](const std::string &n, std::vector<uint8_t> code) {
        names.push_back(n);
        consumers.push_back({names.back().c_str(), std::move(code)});
    };
    for (int cc = 0; cc < 16; cc++) {
        const uint8_t op = uint8_t(0x40 + cc);
        const std::string m = std::string("CMOV") + cc_names[cc];
        add(m + " DX, SI; ADD DX, BX", {0x0F, op, 0xD6, 0x01, 0xDA});
        add(m + " EDX, ESI", {0x66, 0x0F, op, 0xD6});
        add(m + " SI, SI", {0x0F, op, 0xF6});
        add(m + " DX, [DI+1]; ADD DX, SI", {0x0F, op, 0x55, 0x01, 0x01, 0xF2});
        add(m + " EDX, [DI+1]", {0x66, 0x0F, op, 0x55, 0x01});
        add(m + " EDX, [FFFEh]; INC EDX", {0x66, 0x0F, op, 0x16, 0xFE, 0xFF, 0x66, 0x42});
    }
    const std::vector<flag_values> states = {
        {0x0000007F, 0x00000001, 0x0002}, {0x00008000, 0x00008000, 0x0803}, {0x80000000, 0x00000001, 0x08D7},
        {0x12345678, 0x12345678, 0x0002}, {0xFFFFFFFF, 0xFFFFFFFF, 0x0003}, {0x00000000, 0x00000000, 0x0002},
    };
    auto run_all = [&](bool has_cmov) {
        if (has_cmov)
            x86_setopcodes(ops_386, ops_pentium2_0f, dynarec_ops_386, dynarec_ops_pentium2_0f);
        uint64_t before = 0, after = 0;
        for (int i = 0; i < 512; i++)
            before += (i & 0xF0) == 0x40 ? recomp_slot_translations[1][i] : 0;
        const size_t ran = run_pairs(producers, consumers, states, has_cmov ? "" : "no CMOV: ", !has_cmov);
        for (int i = 0; i < 512; i++)
            after += (i & 0xF0) == 0x40 ? recomp_slot_translations[1][i] : 0;
        if (has_cmov)
            EXPECT_GT(after, before) << "CMOVcc was not translated";
        else
            EXPECT_EQ(after, before) << "CMOVcc translated on a CPU without it";
        std::printf("%zu conditional moves run%s\n", ran, has_cmov ? "" : " without CMOVcc");
    };
    run_all(false);
    run_all(true);
}

// Loops whose first instruction reads flags: on the first pass they come from the kind recorded
// before the loop, on the later passes from the loop's own end. An unrolled body translated
// for the first kind would read the others wrongly.
TEST_F(RecompilerDiff, LoopsWhoseHeadReadsTheFlagsOfBeforeTheLoop)
{
    struct loop_case {
        const char *name;
        std::vector<uint8_t> code;
    };
    const loop_case cases[] = {
        {"CMP; L: INC SI; DEC CX; JNZ L", {0xB9, 5, 0, 0x39, 0xD8, 0x46, 0x49, 0x75, 0xFC}},
        {"ADD; L: ADC DX, SI; DEC CX; JNZ L", {0xB9, 5, 0, 0x01, 0xD8, 0x11, 0xF2, 0x49, 0x75, 0xFB}},
        {"SUB; L: SETB DL; ADD DH, DL; LOOP L", {0xB9, 5, 0, 0x29, 0xD8, 0x0F, 0x92, 0xC2, 0x00, 0xD6, 0xE2, 0xF9}},
        {"XOR; L: PUSHF; ADD SI, 7; LOOP L", {0xB9, 5, 0, 0x31, 0xD8, 0x9C, 0x83, 0xC6, 0x07, 0xE2, 0xFA}},
    };
    for (const loop_case &c : cases) {
        std::vector<uint8_t> code = c.code;
        code.push_back(0xF4);
        for (const uint32_t a : {0x0001u, 0xFFFFu}) {
            auto setup = [&] {
                poke(0x10000, code);
                cpu_state.regs[0].l = a;
                cpu_state.regs[3].l = 0x8001;
                cpu_state.regs[2].l = 0xFFFE;
                cpu_state.regs[6].l = 0xFFFB;
                cpu_state.regs[4].l = 0x8000;
            };
            EXPECT_EQ(compare(c.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << c.name;
        }
    }
}

// POP r/m through an ESP-based address on a 16-bit stack: the address is formed from ESP after
// the pop, which moved SP alone (wrapping at 64 KB) and kept ESP's upper half.
TEST_F(RecompilerDiff, PopToAnEspAddressOnA16BitStack)
{
    struct pop_case {
        const char *name;
        std::vector<uint8_t> pop;
        uint32_t esp;
    };
    const pop_case cases[] = {
        {"POP word [ESP+6]", {0x67, 0x8F, 0x44, 0x24, 0x06}, 0x0100},
        {"POP word [ESP+6], SP wraps", {0x67, 0x8F, 0x44, 0x24, 0x06}, 0xFFFE},
        {"POP dword [ESP+6], SP wraps", {0x66, 0x67, 0x8F, 0x44, 0x24, 0x06}, 0xFFFC},
        {"POP word [ESP], SP wraps", {0x67, 0x8F, 0x04, 0x24}, 0xFFFE},
        {"POP word [ESP+ECX*2+10h], SP wraps", {0x67, 0x8F, 0x44, 0x4C, 0x10}, 0xFFFE},
        {"POP word [ESP+100h], SP wraps", {0x67, 0x8F, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 0xFFFE},
        {"POP word [ESP+6], upper half kept", {0x67, 0x8F, 0x44, 0x24, 0x06}, 0x0001FFF0},
    };
    const int slot = 0x8F;
    for (const pop_case &c : cases) {
        // The pop twice, then HLT: the block is translated with the first and second pop.
        std::vector<uint8_t> code = {0x90};
        code.insert(code.end(), c.pop.begin(), c.pop.end());
        code.insert(code.end(), c.pop.begin(), c.pop.end());
        code.push_back(0xF4);
        auto setup = [&] {
            poke(0x10000, code);
            cpu_state.regs[1].l = 3;
            cpu_state.regs[4].l = c.esp;
            for (uint32_t a = 0; a < 0x10000; a += 2) { // the stack segment: its offsets
                ram[0x20000 + a] = uint8_t(a);
                ram[0x20000 + a + 1] = uint8_t(a >> 8);
            }
        };
        const uint64_t before = recomp_slot_translations[0][slot] + recomp_slot_translations[0][slot | 0x100];
        EXPECT_EQ(compare(c.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << c.name;
        EXPECT_GT(recomp_slot_translations[0][slot] + recomp_slot_translations[0][slot | 0x100], before)
            << c.name << ": not translated";
        EXPECT_GT(third_run_blocks, 0u) << c.name;
    }
}

// STOS and LODS without a repeat prefix, compiled inline, in real mode and in V86 mode (16-bit
// code, no limit checks there): each element twice, the index moving by the element size (down
// with DF), wrapping at 64 KB with 16-bit addresses and not with 32-bit ones, the source
// segment taking overrides and the destination always ES.
TEST_F(RecompilerDiff, StringElementsInRealAndV86ModeMatchTheInterpreter)
{
    struct string_case {
        const char *name;
        std::vector<uint8_t> ins;
        uint32_t index; // EDI for STOS, ESI for LODS
        bool down;      // DF set
    };
    const string_case cases[] = {
        {"STOSB", {0xAA}, 0x0100, false},
        {"STOSW, DF set", {0xAB}, 0x0100, true},
        {"STOSD (66h)", {0x66, 0xAB}, 0x0200, false},
        {"STOSW at DI FFFFh: the word crosses 64 KB, DI wraps", {0xAB}, 0xFFFF, false},
        {"STOSB, DF set, DI 0 wraps down", {0xAA}, 0x0000, true},
        {"STOSD, DF set, DI 2 wraps down", {0x66, 0xAB}, 0x0002, true},
        {"STOSW with a DS override (ES all the same)", {0x3E, 0xAB}, 0x0300, false},
        {"STOSD with 32-bit addresses, EDI above 64 KB", {0x66, 0x67, 0xAB}, 0x00012340, false},
        {"STOSB with 32-bit addresses, DF set, EDI 0", {0x67, 0xAA}, 0x00010000, true},
        {"LODSB", {0xAC}, 0x0200, false},
        {"LODSW, ES override, DF set", {0x26, 0xAD}, 0x0400, true},
        {"LODSD, SS override", {0x66, 0x36, 0xAD}, 0x0800, false},
        {"LODSB, CS override", {0x2E, 0xAC}, 0x0010, false},
        {"LODSW at SI FFFFh", {0xAD}, 0xFFFF, false},
        {"LODSD, DF set, SI 1 wraps down", {0x66, 0xAD}, 0x0001, true},
        {"LODSD with 32-bit addresses, ESI above 64 KB", {0x66, 0x67, 0xAD}, 0x00023450, false},
        {"LODSW, upper half of ESI kept with 16-bit addresses", {0xAD}, 0x0005FFFE, false},
    };
    constexpr uint32_t CODE = 0x40000;
    for (const bool v86 : {false, true}) {
        for (const string_case &c : cases) {
            const std::string name = std::string(v86 ? "V86 " : "real mode ") + c.name;
            const bool stos = (c.ins.back() & 0xFE) == 0xAA;
            std::vector<uint8_t> code = c.ins;
            code.insert(code.end(), c.ins.begin(), c.ins.end());
            // The end: HLT, or in V86 mode INT 21h to a ring 0 HLT (a HLT there faults).
            if (v86)
                code.insert(code.end(), {0xCD, 0x21});
            else
                code.push_back(0xF4);
            auto setup = [&] {
                if (v86) {
                    using namespace pmode_test;
                    build_tables();
                    for (int v = 0; v < 32; v++)
                        set_idt(v, SEL_CODE0, 0x500, ACC_INTGATE386);
                    set_idt(0x21, SEL_CODE16, 0x600, ACC_INTGATE286 | dpl(3));
                    enter_ring(0);
                    cpu_state.eflags = VM_FLAG;
                    cpu_cur_status = CPU_STATUS_PMODE | CPU_STATUS_V86;
                    use32 = 0;
                    stack32 = 0;
                }
                poke(CODE, code);
                for (uint32_t a = 0x50000; a < 0xA0000; a++)
                    ram[a] = uint8_t(a * 13 + (a >> 9));
                loadcs(CODE >> 4);
                loadseg(0x5000, &cpu_state.seg_es);
                loadseg(0x6000, &cpu_state.seg_ds);
                loadseg(0x7000, &cpu_state.seg_ss);
                cpu_state.pc = 0;
                cpu_state.regs[0].l = 0x8899AABB;
                cpu_state.regs[4].l = 0xFFF0;
                cpu_state.regs[stos ? 7 : 6].l = c.index;
                cpu_state.regs[stos ? 6 : 7].l = 0x1234;
                cpu_state.flags = uint16_t(0x3002 | (c.down ? D_FLAG : 0));
            };
            const int slot = (c.ins.back() | ((c.ins[0] == 0x66) ? 0x100 : 0));
            const uint64_t before = recomp_slot_translations[0][slot];
            EXPECT_EQ(compare(name, setup, CODE, CODE + uint32_t(code.size())), outcome::same) << name;
            EXPECT_GT(recomp_slot_translations[0][slot], before) << name << ": not translated";
            EXPECT_EQ(cpu_state.abrt, 0) << name;
        }
    }
}

// Real mode with a segment cache that protected mode left read-only (access 91h) or
// writable (93h): MOV stores check the writable bit in every mode and fault (#GP), while the
// read-modify-write forms, the moffs store, reads and STOS (whose type check is protected
// mode's only) do not, in the interpreter and in compiled code alike; each access twice, so
// that the block is compiled.
TEST_F(RecompilerDiff, RealModeWritesThroughAReadOnlyCacheMatchTheInterpreter)
{
    struct ro_case {
        const char *name;
        std::vector<uint8_t> ins;
        uint8_t access;
        bool faults;
    };
    const ro_case cases[] = {
        {"mov [bx],ax", {0x89, 0x07}, 0x91, true},
        {"mov [bx],ax, writable", {0x89, 0x07}, 0x93, false},
        {"mov byte [bx],5", {0xC6, 0x07, 0x05}, 0x91, true},
        {"mov [bx+si+2],al", {0x88, 0x40, 0x02}, 0x91, true},
        {"add [bx],ax", {0x01, 0x07}, 0x91, false},
        {"inc word [bx]", {0xFF, 0x07}, 0x91, false},
        {"mov [0010h],al", {0xA2, 0x10, 0x00}, 0x91, false},
        {"mov ax,[bx]", {0x8B, 0x07}, 0x91, false},
        {"add ax,[bx]", {0x03, 0x07}, 0x91, false},
        {"es: stosw", {0xAB}, 0x91, false},
    };
    for (const ro_case &c : cases) {
        std::vector<uint8_t> code = c.ins;
        code.insert(code.end(), c.ins.begin(), c.ins.end());
        code.push_back(0xF4);
        auto setup = [&] {
            poke(0x10000, code);
            // DS, and ES for STOS, keep the real-mode base 20000h with the access byte left.
            cpu_state.seg_ds.access = c.access;
            cpu_state.seg_es.access = c.access;
            cpu_state.regs[0].l = 0x1234;
            cpu_state.regs[3].l = 0x0100;
            cpu_state.regs[7].l = 0x0200;
        };
        EXPECT_EQ(compare(c.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << c.name;
        EXPECT_EQ(cpu_state.abrt == 0x0D, c.faults) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(CodeSize, SharedSegmentChecks, ::testing::Values(std::make_tuple(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &) { return "Code32"; });

INSTANTIATE_TEST_SUITE_P(CodeSize, SegmentChecks, ::testing::Values(std::make_tuple(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &) { return "Code32"; });
INSTANTIATE_TEST_SUITE_P(CodeSize, FlagFoldsAtBlockStart, ::testing::Values(std::make_tuple(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &) { return "Code32"; });
INSTANTIATE_TEST_SUITE_P(CodeSize, StringMoves, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::string(std::get<0>(i.param) ? "Code32" : "Code16") +
                                    (std::get<1>(i.param) ? "Paging" : "");
                         });
INSTANTIATE_TEST_SUITE_P(CodeSize, ConditionalMoveChecks, ::testing::Values(std::make_tuple(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &) { return "Code32"; });
INSTANTIATE_TEST_SUITE_P(CodeSize, SegmentLoadsInBlock, ::testing::Values(std::make_tuple(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &) { return "Code32"; });
INSTANTIATE_TEST_SUITE_P(CodeSize, SegmentReloads, ::testing::Combine(::testing::Bool(), ::testing::Values(false)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::get<0>(i.param) ? "Code32" : "Code16";
                         });
INSTANTIATE_TEST_SUITE_P(CodeSize, PageEdges, ::testing::Combine(::testing::Bool(), ::testing::Values(true)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::get<0>(i.param) ? "Code32" : "Code16";
                         });
INSTANTIATE_TEST_SUITE_P(CodeSize, AbsentPages, ::testing::Combine(::testing::Bool(), ::testing::Values(true)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::get<0>(i.param) ? "Code32" : "Code16";
                         });
INSTANTIATE_TEST_SUITE_P(CodeSize, FaultsInsideBlocks, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::string(std::get<0>(i.param) ? "Code32" : "Code16") +
                                    (std::get<1>(i.param) ? "Paging" : "");
                         });
INSTANTIATE_TEST_SUITE_P(CodeSize, ProtectedModeSequences, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &i) {
                             return std::string(std::get<0>(i.param) ? "Code32" : "Code16") +
                                    (std::get<1>(i.param) ? "Paging" : "");
                         });

// ---------------------------------------------------------------------------
// Linked blocks: compiled blocks that go on into each other without the block loop

// Code placed at offsets of CS (1000h in real mode; 10000h in 32-bit protected mode with
// paging, where GS is a flat data segment for writing the page tables). A piece marked
// rewritten is code that the case itself writes into.
struct linked_piece {
    uint32_t at;
    std::vector<uint8_t> bytes;
    bool rewritten = false;
};
struct linked_case {
    const char *name;
    bool paged;
    std::vector<linked_piece> pieces;
    uint16_t flags = 2;
    uint8_t pic_mask = 0xFF; // the master's mask while IRQ 0 is requested
    bool nmi_held = false;   // an NMI waits, held off as inside an NMI handler
    bool device = false;     // the device window at A0000h (LinkingChangesNoEmulatedTime) is there
    bool lean = false;       // some exit must be patched past the page tests of its successor
};

// A loop whose PTE write and flush, at ECX = 20, send linear 11000h (ADD EAX, 1) to the
// physical page 12000h (ADD EAX, 10h); the block there (B) and the block that jumps to it were
// linked. With spanning, B starts with NOPs at 10FF8h, so that only its second page moves.
linked_case remap_case(const char *name, std::vector<uint8_t> flush, bool spanning = false)
{
    std::vector<uint8_t> c = {0x49, 0x83, 0xF9, 0x14, 0x75, uint8_t(11 + flush.size()),
                              0x65, 0xC7, 0x05, 0x44, 0x40, 0x00, 0x00, 0x07, 0x20, 0x01, 0x00};
    c.insert(c.end(), flush.begin(), flush.end());
    const uint32_t after = 0x100 + uint32_t(c.size()) + 8;
    const uint32_t back = 0x005 - after;
    c.insert(c.end(), {0x85, 0xC9, 0x0F, 0x85, uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16),
                       uint8_t(back >> 24), 0xF4});
    const uint32_t b = spanning ? 0x0FF8 : 0x1000, to_b = b - 0x00A;
    linked_case r{name,
                  true,
                  {{0x0000, {0xB9, 0x28, 0x00, 0x00, 0x00, 0xE9, uint8_t(to_b), uint8_t(to_b >> 8), 0x00, 0x00}},
                   {0x0100, c},
                   {0x1000, {0x83, 0xC0, 0x01, 0xE9, 0xF8, 0xF0, 0xFF, 0xFF}},
                   {0x2000, {0x83, 0xC0, 0x10, 0xE9, 0xF8, 0xF0, 0xFF, 0xFF}}}};
    if (spanning)
        r.pieces.push_back({0x0FF8, std::vector<uint8_t>(8, 0x90)});
    return r;
}

// Two blocks on one page, X at CS:40h (x, then JMP Y) and Y at CS:80h (ADD EAX, 1; DEC EDX;
// JNZ X), 300 passes, after a PTE write without a flush that sends linear 10000h to the copy
// at physical 12000h, whose Y adds 10h: the pass at which the blocks run from the copy shows
// when the block loop, or a linked entry, found the read cache's entry for the page gone.
// ESI = 40000h for x.
linked_case one_page_case(const char *name, std::vector<uint8_t> x)
{
    // MOV DWORD [GS:4040h], 12007h; MOV ESI, 40000h; MOV EDX, 300; JMP X
    const std::vector<uint8_t> setup = {0x65, 0xC7, 0x05, 0x40, 0x40, 0x00, 0x00, 0x07, 0x20, 0x01, 0x00,
                                        0xBE, 0x00, 0x00, 0x04, 0x00, 0xBA, 0x2C, 0x01, 0x00, 0x00,
                                        0xE9, 0x26, 0x00, 0x00, 0x00};
    const uint8_t to_y = uint8_t(0x3B - x.size());
    x.insert(x.end(), {0xE9, to_y, 0x00, 0x00, 0x00});
    auto y = [](uint8_t add) {
        return std::vector<uint8_t>{0x83, 0xC0, add, 0x4A, 0x0F, 0x85, 0xB6, 0xFF, 0xFF, 0xFF, 0xF4};
    };
    return {name, true, {{0x000, setup}, {0x040, x}, {0x080, y(0x01)}, {0x2040, x}, {0x2080, y(0x10)}}};
}

const std::vector<linked_case> &linked_cases()
{
    static const std::vector<linked_case> cases = {
        // MOV CX, 40; L: ADD AX, CX; JMP M; M: XOR BX, AX; CALL S; DEC CX; JNZ L; HLT
        // S: ADD DX, AX; ROL DX, 1; RET
        {"loop over three blocks with a call and a return",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x01, 0xC8, 0xEB, 0x09}},
          {0x010, {0x31, 0xC3, 0xE8, 0xEB, 0x00, 0x49, 0x75, 0xEB, 0xF4}},
          {0x100, {0x01, 0xC2, 0xD1, 0xC2, 0xC3}}}},
        // MOV CX, 40; L: MOV [CS:102h], CL; JMP B; B: MOV EAX, imm32; ADD AH, AL; ADD SI, AX;
        // DEC CX; JNZ L; HLT: each pass rewrites the immediate of the block it is linked to
        // (which is translated again, then reads the immediate when it runs).
        {"write into the immediate of the linked successor",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x2E, 0x88, 0x0E, 0x02, 0x01, 0xE9, 0xF5, 0x00}},
          {0x100, {0x66, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC4, 0x01, 0xC6, 0x49, 0x0F, 0x85, 0xF4, 0xFE, 0xF4},
           true}}},
        // The same write into the opcode: the successor turns from ADD SI, AX into SUB SI, AX.
        // MOV CX, 40; L: MOV AL, CL; AND AL, 2; SHL AL, 4; ADD AL, 01h; MOV [CS:100h], AL; JMP B
        {"write into the opcode of the linked successor",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x88, 0xC8, 0x24, 0x02, 0xC0, 0xE0, 0x04, 0x04, 0x01, 0x2E, 0xA2, 0x00,
                   0x01, 0xE9, 0xED, 0x00}},
          {0x100, {0x01, 0xC6, 0x05, 0x07, 0x00, 0x49, 0x0F, 0x85, 0xF9, 0xFE, 0xF4}, true}}},
        // The real-mode stack switch of a BIOS: MOV CX, 40; L: MOV DX, SS; MOV AX, 0100h;
        // MOV SS, AX; MOV SP, 0800h; PUSH CX; ADD BX, CX; POP SI; MOV SS, DX; MOV SP, 8000h;
        // PUSH DX; POP SS; ADD DI, SI; DEC CX; JNZ L; HLT. Each SS load runs the instruction it
        // shadows and ends its block; the next block is entered through its link.
        {"stack switches by MOV SS and POP SS",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x8C, 0xD2, 0xB8, 0x00, 0x01, 0x8E, 0xD0, 0xBC, 0x00, 0x08, 0x51, 0x01,
                   0xCB, 0x5E, 0x8E, 0xD2, 0xBC, 0x00, 0x80, 0x52, 0x17, 0x01, 0xF7, 0x49, 0x75, 0xE6, 0xF4}}}},
        remap_case("page-table change and CR3 reload between linked blocks", {0x0F, 0x20, 0xDB, 0x0F, 0x22, 0xDB}),
        // MOV ECX, 40; JMP X; X: CMP ECX, 20; SBB EAX, EAX; AND EAX, -48h; ADD EAX, 58h;
        // MOV DS, AX; JMP Y; Y: ADD EBX, [10100h]; DEC ECX; JNZ X; HLT. DS is flat (58h) in the
        // first 20 passes, then not (10h, limit FFFFh): Y, a block on the same page compiled for
        // a flat DS (no limit test), must see the change in its status test and fault.
        {"segment load changing the flat status between linked blocks on one page",
         true,
         {{0x000, {0xB9, 0x28, 0x00, 0x00, 0x00, 0xE9, 0x06, 0x00, 0x00, 0x00}},
          {0x010, {0x83, 0xF9, 0x14, 0x19, 0xC0, 0x83, 0xE0, 0xB8, 0x83, 0xC0, 0x58, 0x8E, 0xD8, 0xE9, 0x1E, 0x00,
                   0x00, 0x00}},
          {0x040, {0x03, 0x1D, 0x00, 0x01, 0x01, 0x00, 0x49, 0x0F, 0x85, 0xC3, 0xFF, 0xFF, 0xFF, 0xF4}}}},
        remap_case("page-table change under the second page of a linked block", {0x0F, 0x20, 0xDB, 0x0F, 0x22, 0xDB},
                   true),
        // MOV EBX, CR0; AND EBX, 7FFFFFFFh; MOV CR0, EBX; OR EBX, 80000000h; MOV CR0, EBX
        remap_case("page-table change and paging off and on between linked blocks",
                   {0x0F, 0x20, 0xC3, 0x81, 0xE3, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F, 0x22, 0xC3, 0x81, 0xCB, 0x00, 0x00,
                    0x00, 0x80, 0x0F, 0x22, 0xC3}),
    };
    return cases;
}

class LinkedBlocks : public ProtectedModeSequences {
protected:
    void TearDown() override
    {
        codegen_link_enabled = true;
        codegen_link_patch_enabled = true;
        codegen_link_cross_enabled = true;
        nmi = 0;
        nmi_enable = 1;
        nmi_auto_clear = 0;
        ProtectedModeSequences::TearDown();
    }
    void load(const linked_case &c)
    {
        if (c.paged) {
            enter(true, true);
            descriptor(0x58, 0, 0xFFFFF, 0x93, 0xC0); // flat data for GS
            gdt.limit = 0x5F;
            loadseg(0x58, &cpu_state.seg_gs);
        }
        for (const linked_piece &p : c.pieces)
            poke(cpu_state.seg_cs.base + p.at, p.bytes);
        cpu_state.regs[4].l = 0x8000;
        cpu_state.regs[0].l = 0x1234;
        cpu_state.flags = c.flags;
    }
};

TEST_F(LinkedBlocks, MatchTheInterpreter)
{
    for (const linked_case &c : linked_cases()) {
        const linked_piece &main = c.pieces[0];
        const uint32_t base = 0x10000; // CS base in both modes
        const uint64_t linked = codegen_link_runs, patched = codegen_link_patches;
        EXPECT_EQ(compare(c.name, [&] { load(c); }, base + main.at, base + main.at + uint32_t(main.bytes.size())),
                  outcome::same)
            << c.name;
        EXPECT_GT(codegen_link_runs, linked) << c.name << ": no block was entered from the block before it";
        EXPECT_GT(codegen_link_patches, patched) << c.name << ": no exit jumped straight into its successor";
    }
}

// A block that patched jumps lead into is deleted (as the allocator evicts it) and other code is
// compiled into the memory it leaves: the jumps must go back to their slow paths, and the loop
// run again must still match the interpreter.
TEST_F(LinkedBlocks, EvictedTargetIsNotEnteredThroughAStalePatch)
{
    const linked_case &c = linked_cases()[0]; // three blocks: head, M and the subroutine at 100h
    const uint32_t base = 0x10000;
    auto fresh = [&](const linked_case &lc) {
        std::memset(ram, 0xF4, RAM_BYTES);
        halting_vectors();
        real_mode();
        load(lc);
    };
    fresh(c);
    run_interpreted(256);
    const machine_state_t ref = machine_state_t::capture();
    std::memcpy(reference_ram.get(), ram, RAM_BYTES);

    codegen_reset();
    const uint64_t patched = codegen_link_patches;
    for (int sight = 1; sight <= 3; sight++) {
        fresh(c);
        run_recompiled(256);
    }
    ASSERT_GT(codegen_link_patches, patched) << "no exit was patched";
    int deleted = 0;
    for (int i = 1; i < BLOCK_SIZE; i++) {
        codeblock_t &b = codeblock[i];
        if (b.pc != BLOCK_PC_INVALID && b.pc >= base + 0x10) {
            codegen_delete_block(&b);
            deleted++;
        }
    }
    ASSERT_GT(deleted, 0);
    // Other code, compiled three times over: a long straight run of register arithmetic.
    linked_case filler{"filler", false, {{0x400, {}}}};
    for (int i = 0; i < 60; i++)
        filler.pieces[0].bytes.insert(filler.pieces[0].bytes.end(), {0x01, 0xD8, 0x31, 0xCA, 0x41});
    filler.pieces[0].bytes.push_back(0xF4);
    for (int sight = 1; sight <= 3; sight++) {
        fresh(filler);
        cpu_state.pc = 0x400;
        run_recompiled(256);
    }
    for (int sight = 1; sight <= 3; sight++) {
        fresh(c);
        run_recompiled(256);
        const machine_state_t got = machine_state_t::capture();
        EXPECT_TRUE(got == ref) << "run " << sight << "\n interpreted: " << ref.describe()
                                << "\n recompiled:  " << got.describe();
        EXPECT_EQ(std::memcmp(ram, reference_ram.get(), RAM_BYTES), 0) << "run " << sight << first_memory_difference();
    }
}

// The same code through the CPU loop with and without links: the same machine, memory, time-stamp
// counter and cycle budget at the end, and, for the interrupt that the code unmasks halfway, the
// same point of delivery.
TEST_F(LinkedBlocks, LinkingChangesNoEmulatedTime)
{
    std::vector<linked_case> cases = linked_cases();
    // The PTE write without a flush, then reads from 300 other pages, which push linear 11000h
    // out of the read cache: the block loop walks the tables again and finds the new page.
    // MOV ESI, 40000h; MOV EDX, 300; L: MOV EBX, [GS:ESI]; ADD ESI, 1000h; DEC EDX; JNZ L
    cases.push_back(remap_case("page-table change seen after the cache entry is pushed out",
                               {0xBE, 0x00, 0x00, 0x04, 0x00, 0xBA, 0x2C, 0x01, 0x00, 0x00, 0x65, 0x8B, 0x1E,
                                0x81, 0xC6, 0x00, 0x10, 0x00, 0x00, 0x4A, 0x75, 0xF4}));
    // The blocks' own page, after the PTE write: its entry is pushed out of the read cache by
    // the reads of the first block (MOV EBX, [GS:ESI]; ADD EBP, EBX; ADD ESI, 1000h: a new page
    // each pass).
    cases.push_back(one_page_case("page-table change under linked blocks on one page, entry pushed out",
                                  {0x65, 0x8B, 0x1E, 0x01, 0xDD, 0x81, 0xC6, 0x00, 0x10, 0x00, 0x00}));
    cases.back().lean = true;
    // The first block writes the PTE in every pass, the copy's page from EDX < 150 on (CMP EDX,
    // 150; SBB ECX, ECX; AND ECX, 2000h; ADD ECX, 10007h; MOV [GS:4040h], ECX), then drops the
    // entry: by a CR3 load in every pass, or by a mapping change that the device makes at the
    // 201st of the block's writes to it (MOV BYTE [GS:0A0000h], 1), the first block entered
    // from the second and its exit patched long before.
    auto switch_at_150 = [](std::vector<uint8_t> drop) {
        std::vector<uint8_t> x = {0x81, 0xFA, 0x96, 0x00, 0x00, 0x00, 0x19, 0xC9, 0x81, 0xE1, 0x00, 0x20,
                                  0x00, 0x00, 0x81, 0xC1, 0x07, 0x00, 0x01, 0x00, 0x65, 0x89, 0x0D, 0x40,
                                  0x40, 0x00, 0x00};
        x.insert(x.end(), drop.begin(), drop.end());
        return x;
    };
    cases.push_back(one_page_case("page-table change and CR3 load between linked blocks on one page",
                                  switch_at_150({0x0F, 0x20, 0xDB, 0x0F, 0x22, 0xDB})));
    cases.push_back(one_page_case("page-table change and a mapping change between linked blocks on one page",
                                  switch_at_150({0x65, 0xC6, 0x05, 0x00, 0x00, 0x0A, 0x00, 0x01})));
    cases.back().device = cases.back().lean = true;
    // The device at A0000h: its 201st write moves its window to where it is (as a BAR rewrite
    // does).
    static mem_mapping_t device{};
    static int device_writes, device_moves;
    auto device_write = [](uint32_t, uint8_t, void *) {
        if (++device_writes == 201) {
            device_moves++;
            mem_mapping_set_addr(&device, 0xA0000, 0x1000);
        }
    };
    auto device_read = [](uint32_t, void *) -> uint8_t { return 0xFF; };
    // MOV CX, 2000; L: ADD AX, CX; JMP M; M: XOR BX, AX; CMP CX, 1000; JNE N; MOV AL, FEh;
    // OUT 21h, AL; N: DEC CX; JNZ L; HLT. IRQ 0 waits masked; its handler (vector 8 at 0:600h)
    // stores CX at 700h, masks the line again and returns.
    cases.push_back({"interrupt unmasked inside a run of linked blocks",
                     false,
                     {{0x000, {0xB9, 0xD0, 0x07, 0x01, 0xC8, 0xEB, 0x10}},
                      {0x017, {0x31, 0xC3, 0x81, 0xF9, 0xE8, 0x03, 0x75, 0x04, 0xB0, 0xFE, 0xE6, 0x21, 0x49, 0x75,
                               0xDD, 0xF4}}},
                     0x202});
    // The interval timer's count depends on the time-stamp counter when it is read. MOV AL, 34h;
    // OUT 43h, AL; XOR AL, AL; OUT 40h, AL; OUT 40h, AL (channel 0 restarts); MOV CX, 40;
    // L: MOV AL, 0; OUT 43h, AL; IN AL, 40h; MOV AH, AL; IN AL, 40h; ADD SI, AX; JMP +1;
    // DEC CX; JNZ L; HLT
    cases.push_back({"interval timer read in every pass",
                     false,
                     {{0x000, {0xB0, 0x34, 0xE6, 0x43, 0x30, 0xC0, 0xE6, 0x40, 0xE6, 0x40, 0xB9, 0x28, 0x00, 0xB0,
                               0x00, 0xE6, 0x43, 0xE4, 0x40, 0x88, 0xC4, 0xE4, 0x40, 0x01, 0xC6, 0xEB, 0x01, 0xF4,
                               0x49, 0x75, 0xEE, 0xF4}}}});
    // What the CPU loop must see inside a run of linked blocks: each changes a condition between
    // two blocks (the pending-work word must ask for the loop there), at the pass with CX = 1000
    // of the loop L: ADD AX, CX; JMP M; M: XOR BX, AX; CMP CX, 1000; JNE N; <change>; N: DEC CX;
    // JNZ L. IRQ 0's handler stores CX at 700h; the trap and NMI vectors lead to a HLT, so the
    // return address on the stack tells where they were taken.
    auto at_pass_1000 = [](const char *name, std::vector<uint8_t> change, uint16_t flags = 2) {
        std::vector<uint8_t> m = {0x31, 0xC3, 0x81, 0xF9, 0xE8, 0x03, 0x75, uint8_t(change.size())};
        m.insert(m.end(), change.begin(), change.end());
        const uint32_t after = 0x17 + uint32_t(m.size()) + 3;
        m.insert(m.end(), {0x49, 0x75, uint8_t(0x03 - after), 0xF4});
        return linked_case{name, false, {{0x000, {0xB9, 0xD0, 0x07, 0x01, 0xC8, 0xEB, 0x10}}, {0x017, m}}, flags};
    };
    // STI while IRQ 0 waits unmasked: taken after the instruction that follows.
    cases.push_back(at_pass_1000("STI while a request waits, then the chain", {0xFB}));
    cases.back().pic_mask = 0xFE;
    // PUSH 0102h; POPF: the trap follows the instruction after the POPF.
    cases.push_back(at_pass_1000("TF set by POPF in a linked block", {0x68, 0x02, 0x01, 0x9D}));
    // MOV EDX, CR0; OR EDX, 40000000h; MOV CR0, EDX: with the cache disabled the loop
    // interprets, which charges its own cycles.
    cases.push_back(at_pass_1000("CR0.CD set in a linked block",
                                 {0x0F, 0x20, 0xC2, 0x66, 0x81, 0xCA, 0x00, 0x00, 0x00, 0x40, 0x0F, 0x22, 0xC2}));
    // PUSHF; PUSH CS; PUSH N; IRET while an NMI waits, held off: the IRET lets it in.
    cases.push_back(at_pass_1000("IRET lets a held NMI in", {0x9C, 0x0E, 0x68, 0x25, 0x00, 0xCF}));
    cases.back().nmi_held = true;
    // The stack switch with IRQ 0 unmasked just before the MOV SS of pass 1000: the request is
    // taken after the MOV SP the load shadows, on the new stack. MOV CX, 2000; L: MOV DX, SS;
    // CMP CX, 1000; JNE S; MOV AL, FEh; OUT 21h, AL; S: MOV AX, 0100h; MOV SS, AX; MOV SP, 0800h;
    // PUSH CX; ADD BX, CX; POP SI; MOV SS, DX; MOV SP, 8000h; PUSH DX; POP SS; ADD DI, SI;
    // DEC CX; JNZ L; HLT
    cases.push_back({"interrupt unmasked before a MOV SS in a linked block",
                     false,
                     {{0x000, {0xB9, 0xD0, 0x07, 0x8C, 0xD2, 0x81, 0xF9, 0xE8, 0x03, 0x75, 0x04, 0xB0, 0xFE, 0xE6,
                               0x21, 0xB8, 0x00, 0x01, 0x8E, 0xD0, 0xBC, 0x00, 0x08, 0x51, 0x01, 0xCB, 0x5E, 0x8E,
                               0xD2, 0xBC, 0x00, 0x80, 0x52, 0x17, 0x01, 0xF7, 0x49, 0x75, 0xDC, 0xF4}}},
                     0x202});
    pit_init();
    struct result_t {
        machine_state_t state;
        uint64_t tsc;
        int32_t cycles;
        std::vector<uint8_t> memory;
        uint64_t linked, patched, lean;
    };
    auto run = [&](const linked_case &c, bool linking, bool patching = true) {
        codegen_link_enabled = linking;
        codegen_link_patch_enabled = patching;
        codegen_reset();
        result_t r{};
        const uint64_t lean = codegen_link_lean_patches; // in any of the runs
        for (int sight = 1; sight <= 3; sight++) {
            std::memset(ram, 0xF4, RAM_BYTES);
            halting_vectors();
            real_mode();
            load(c);
            const uint8_t handler[] = {0x2E, 0x89, 0x0E, 0x00, 0x07, 0xB0, 0xFF, 0xE6, 0x21, 0xB0, 0x20, 0xE6, 0x20, 0xCF};
            std::memcpy(ram + 0x600, handler, sizeof(handler));
            const uint32_t vector8 = 0x0600;
            std::memcpy(ram + 8 * 4, &vector8, 4);
            outb(0x21, 0xFF);
            picint(1);
            outb(0x21, c.pic_mask);
            device_writes = 0;
            if (c.device && sight > 1)
                codegen_reset(); // the links are made afresh before the window moves, as in the first run
            if (c.device)
                mem_mapping_add(&device, 0xA0000, 0x1000, device_read, nullptr, nullptr, device_write, nullptr,
                                nullptr, nullptr, MEM_MAPPING_INTERNAL, nullptr);
            const int mask = nmi_mask;
            nmi = c.nmi_held;
            nmi_enable = !c.nmi_held;
            nmi_auto_clear = c.nmi_held;
            nmi_mask = c.nmi_held ? 0x80 : mask;
            const uint64_t linked = codegen_link_runs, patched = codegen_link_patches;
            tsc = 0;
            cycles_main = 0;
            cpu_state.cycles = 0;
            exec386_dynarec(400000);
            codegen_stats_fold();
            picintc(1);
            outb(0x21, 0x00);
            nmi = 0;
            nmi_enable = 1;
            nmi_auto_clear = 0;
            nmi_mask = mask;
            if (c.device)
                mem_mapping_remove(&device);
            r = {machine_state_t::capture(), tsc, cpu_state.cycles, std::vector<uint8_t>(ram, ram + RAM_BYTES),
                 codegen_link_runs - linked, codegen_link_patches - patched, codegen_link_lean_patches - lean};
        }
        return r;
    };
    for (const linked_case &c : cases) {
        const result_t with = run(c, true), without = run(c, false), slots_only = run(c, true, false);
        EXPECT_TRUE(with.state == without.state) << c.name << "\n linked:   " << with.state.describe()
                                                 << "\n unlinked: " << without.state.describe();
        EXPECT_EQ(with.tsc, without.tsc) << c.name;
        EXPECT_EQ(with.cycles, without.cycles) << c.name;
        EXPECT_TRUE(with.memory == without.memory) << c.name;
        EXPECT_GT(with.linked, 0u) << c.name << ": nothing ran linked";
        EXPECT_EQ(without.linked, 0u) << c.name;
        // Jumps patched or not: the same machine.
        EXPECT_TRUE(slots_only.state == with.state) << c.name << "\n patched:    " << with.state.describe()
                                                    << "\n not patched: " << slots_only.state.describe();
        EXPECT_EQ(slots_only.tsc, with.tsc) << c.name;
        EXPECT_EQ(slots_only.cycles, with.cycles) << c.name;
        EXPECT_TRUE(slots_only.memory == with.memory) << c.name;
        EXPECT_EQ(slots_only.patched, 0u) << c.name;
        if (c.lean)
            EXPECT_GT(with.lean, 0u) << c.name << ": no exit was patched past the page tests";
    }
    EXPECT_GT(device_moves, 0);
    auto find = [&](const char *name) -> const linked_case & {
        for (const linked_case &c : cases)
            if (std::string(c.name) == name)
                return c;
        ADD_FAILURE() << "no case " << name;
        return cases[0];
    };
    auto word = [](const std::vector<uint8_t> &m, uint32_t at) {
        uint16_t v;
        std::memcpy(&v, m.data() + at, 2);
        return v;
    };
    // The handler ran once, at the loop pass after the unmasking OUT.
    const uint16_t cx_at_irq = word(run(find("interrupt unmasked inside a run of linked blocks"), true).memory, 0x700);
    EXPECT_GT(cx_at_irq, 990);
    EXPECT_LE(cx_at_irq, 1000);
    // Taken at pass 1000 on the stack that MOV SS and the MOV SP it shadows set up: the frame's
    // return offset is the PUSH CX after the MOV SP.
    const result_t ss = run(find("interrupt unmasked before a MOV SS in a linked block"), true);
    EXPECT_EQ(word(ss.memory, 0x700), 1000);
    EXPECT_EQ(word(ss.memory, 0x1000 + 0x800 - 6), 0x17);
    EXPECT_EQ(word(ss.memory, 0x1000 + 0x800 - 4), 0x1000);
    // After STI: the handler sees the DEC CX that followed it done.
    EXPECT_EQ(word(run(find("STI while a request waits, then the chain"), true).memory, 0x700), 999);
    // The trap and the NMI stop at the HLT of their vector, their return address the next
    // instruction: after the DEC CX that followed POPF, and the DEC CX the IRET returned to.
    const result_t trap = run(find("TF set by POPF in a linked block"), true);
    EXPECT_EQ(trap.state.sel[0], 0) << trap.state.describe();
    EXPECT_EQ(word(trap.memory, 0x20000 + trap.state.regs[4]), 0x24) << trap.state.describe();
    EXPECT_EQ(trap.state.regs[1] & 0xFFFF, 999u);
    const result_t held = run(find("IRET lets a held NMI in"), true);
    EXPECT_EQ(held.state.sel[0], 0) << held.state.describe();
    EXPECT_EQ(word(held.memory, 0x20000 + held.state.regs[4]), 0x25) << held.state.describe();
    EXPECT_EQ(held.state.regs[1] & 0xFFFF, 1000u);
}

// The CPU loop's chunk boundaries inside a run of linked blocks: timers whose periods are no
// multiple of the chunk fire at the same emulated instants and see the same machine whether
// the boundaries are crossed in compiled code or by the loop; one raises IRQ 0 (taken after
// the block that follows the boundary, as the loop takes it), one rewrites the immediate of a
// linked block (the block is translated again before it runs).
TEST_F(LinkedBlocks, TimersAtChunkBoundariesFireAtTheSameInstants)
{
    struct sighting {
        int timer;
        uint64_t tsc;
        uint32_t pc, cx, ax;
        bool operator==(const sighting &) const = default;
    };
    static std::vector<sighting> seen;
    static timer_entry_t timers[3];
    static const uint64_t periods[3] = {613, 1777, 0};
    auto fire = [](void *p) {
        const int k = int(reinterpret_cast<intptr_t>(p));
        seen.push_back({k, tsc, cpu_state.pc, cpu_state.regs[1].l & 0xFFFF, cpu_state.regs[0].l & 0xFFFF});
        if (k == 1)
            picint(1);
        if (k == 2)
            mem_writeb_phys(0x10018, 0x35); // ADD AX, 1234h becomes ADD AX, 1235h
        if (periods[k])
            timer_advance_enable(&timers[k], periods[k] << 32);
    };
    struct result_t {
        std::vector<sighting> seen;
        machine_state_t state;
        uint64_t tsc;
        int32_t cycles;
        std::vector<uint8_t> memory;
        uint32_t refill;
    };
    auto run_once = [&](bool linking, bool patching, bool crossing) {
        codegen_link_cross_enabled = crossing;
        codegen_link_enabled = linking;
        codegen_link_patch_enabled = patching;
        codegen_reset();
        // The translation caches as empty as at the first run (filling an entry costs cycles),
        // and no timer but these (the earlier tests' would fire at other instants each run).
        flushmmucache();
        timer_reset();
        std::memset(ram, 0xF4, RAM_BYTES);
        halting_vectors();
        real_mode();
        // MOV CX, 20000; L: ADD AX, CX; JMP M; M: ADD AX, 1234h; XOR BX, AX; DEC CX; JNZ L; HLT
        poke(0x10000, {0xB9, 0x20, 0x4E, 0x01, 0xC8, 0xEB, 0x10});
        poke(0x10017, {0x05, 0x34, 0x12, 0x31, 0xC3, 0x49, 0x75, 0xE4, 0xF4});
        // IRQ 0: PUSH AX; INC word [CS:700h]; MOV [CS:702h], CX; MOV AL, 20h; OUT 20h, AL; POP AX; IRET
        const uint8_t handler[] = {0x50, 0x2E, 0xFF, 0x06, 0x00, 0x07, 0x2E, 0x89, 0x0E, 0x02,
                                   0x07, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
        std::memcpy(ram + 0x600, handler, sizeof(handler));
        const uint32_t vector8 = 0x0600;
        std::memcpy(ram + 8 * 4, &vector8, 4);
        cpu_state.regs[4].l = 0x8000;
        cpu_state.flags = 0x202;
        outb(0x21, 0xFE);
        tsc = 0;
        cycles_main = 0;
        cpu_state.cycles = 0;
        seen.clear();
        for (int k = 0; k < 3; k++) {
            timer_add(&timers[k], fire, reinterpret_cast<void *>(intptr_t(k)), 0);
            timer_set_delay_enable(&timers[k], (k == 2 ? 15013 : periods[k]) << 32);
        }
        const uint32_t refill = x86_dynarec_refill;
        for (int slice = 0; slice < 3; slice++)
            exec386_dynarec(100000);
        for (timer_entry_t &t : timers)
            timer_disable(&t);
        picintc(1);
        outb(0x21, 0xFF);
        return result_t{seen, machine_state_t::capture(), tsc, cpu_state.cycles,
                        std::vector<uint8_t>(ram, ram + RAM_BYTES), x86_dynarec_refill - refill};
    };
    // The last of three runs: the code page's records settle after the first.
    auto run = [&](bool linking, bool patching, bool crossing = true) {
        run_once(linking, patching, crossing);
        run_once(linking, patching, crossing);
        return run_once(linking, patching, crossing);
    };
    const result_t loop = run(false, false), linked = run(true, true), slots = run(true, false),
                   not_crossed = run(true, true, false);
    ASSERT_EQ(ram[0x10018], 0x35) << "the timer's write did not reach the code";
    EXPECT_GT(loop.seen.size(), 300u);
    uint16_t irqs;
    std::memcpy(&irqs, loop.memory.data() + 0x700, 2);
    EXPECT_GT(irqs, 50) << "IRQ 0 was not taken";
    EXPECT_EQ(loop.refill, 0u);
    EXPECT_EQ(not_crossed.refill, 0u);
    for (const result_t *r : {&linked, &slots, &not_crossed}) {
        if (r != &not_crossed)
            EXPECT_GT(r->refill, 0u) << "no chunk boundary was crossed in compiled code";
        ASSERT_EQ(r->seen.size(), loop.seen.size());
        for (size_t i = 0; i < loop.seen.size(); i++)
            ASSERT_TRUE(r->seen[i] == loop.seen[i])
                << "firing " << i << " of timer " << loop.seen[i].timer << ": tsc " << r->seen[i].tsc << " against "
                << loop.seen[i].tsc << ", CX " << r->seen[i].cx << " against " << loop.seen[i].cx;
        EXPECT_TRUE(r->state == loop.state) << "\n linked: " << r->state.describe()
                                            << "\n loop:   " << loop.state.describe();
        EXPECT_EQ(r->tsc, loop.tsc);
        EXPECT_EQ(r->cycles, loop.cycles);
        EXPECT_TRUE(r->memory == loop.memory);
    }
}

// LEA into its own base with no displacement is left out of compiled code (the multi-byte NOPs
// of 32-bit code); the forms next to it (a displacement, an index, another register, no base,
// 16-bit addresses) are not. Each LEA sits between instructions that use ESI and EDI.
TEST_F(RecompilerDiff, LeaIntoItsOwnBaseMatchesTheInterpreter)
{
    struct Row {
        const char *name;
        bool code32;
        std::vector<uint8_t> lea;
    };
    const Row rows[] = {
        {"LEA ESI, [ESI+0] (disp8)", true, {0x8D, 0x76, 0x00}},
        {"LEA ESI, [ESI+EIZ+0]", true, {0x8D, 0x74, 0x26, 0x00}},
        {"LEA ESI, [ESI+0] (disp32)", true, {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00}},
        {"LEA EDI, [EDI+EIZ+0] (disp32)", true, {0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00}},
        {"LEA ESI, [ESI]", true, {0x8D, 0x36}},
        {"LEA ESP, [ESP]", true, {0x8D, 0x24, 0x24}},
        {"LEA SI, [ESI+0]", true, {0x66, 0x8D, 0x76, 0x00}},
        {"LEA ESI, [ESI+1]", true, {0x8D, 0x76, 0x01}},
        {"LEA EDI, [ESI+0]", true, {0x8D, 0x7E, 0x00}},
        {"LEA ESI, [ESI+ESI+0]", true, {0x8D, 0x74, 0x36, 0x00}},
        {"LEA ESI, [ESI+ESI*4+0]", true, {0x8D, 0x74, 0xB6, 0x00}},
        {"LEA ESI, [0]", true, {0x8D, 0x35, 0x00, 0x00, 0x00, 0x00}},
        {"LEA ESI, [EIZ+0] (no base)", true, {0x8D, 0x34, 0x25, 0x00, 0x00, 0x00, 0x00}},
        {"LEA ESI, [ESI+100h]", true, {0x8D, 0xB6, 0x00, 0x01, 0x00, 0x00}},
        {"LEA ESI, [EBP+0]", true, {0x8D, 0x75, 0x00}},
        {"LEA SI, [SI+0] (16-bit addresses)", false, {0x8D, 0x74, 0x00}},
        {"LEA ESI, [SI+0] (16-bit addresses)", false, {0x66, 0x8D, 0x74, 0x00}},
        {"LEA ESI, [ESI+0] after 67h", false, {0x66, 0x67, 0x8D, 0x76, 0x00}},
        {"LEA SI, [ESI+0] after 67h", false, {0x67, 0x8D, 0x76, 0x00}},
    };
    for (const Row &r : rows) {
        // ADD ESI, EDI; <LEA>; XOR EDI, ESI; ADD EAX, ESI (32-bit code; 66h in front in 16-bit code)
        std::vector<uint8_t> code;
        auto op32 = [&](std::initializer_list<uint8_t> b) {
            if (!r.code32)
                code.push_back(0x66);
            code.insert(code.end(), b);
        };
        op32({0x01, 0xFE});
        code.insert(code.end(), r.lea.begin(), r.lea.end());
        op32({0x31, 0xF7});
        op32({0x01, 0xF0});
        code.push_back(0xF4);
        auto setup = [&] {
            if (r.code32) {
                use32 = 0x300;
                stack32 = 1;
                cpu_cur_status |= CPU_STATUS_USE32 | CPU_STATUS_STACK32;
            }
            poke(0x10000, code);
            cpu_state.regs[0].l = 0x01020304;
            cpu_state.regs[4].l = 0x00007FF0;
            cpu_state.regs[5].l = 0x00001234;
            cpu_state.regs[6].l = 0x8765ABCD;
            cpu_state.regs[7].l = 0x1357FEDC;
        };
        const uint64_t compiled = compiled_runs;
        EXPECT_EQ(compare(r.name, setup, 0x10000, 0x10000 + uint32_t(code.size())), outcome::same) << r.name;
        EXPECT_GT(compiled_runs, compiled) << r.name << ": the third run was not compiled";
    }
}

// RDTSC and PAUSE are compiled inline. Compiled, they must read the time-stamp counter as the
// handler call reads it in the same block (the counter as the CPU loop keeps it, brought up to
// date as each block begins, plus tsc_read_offset) and leave the cycle budget, the counter and
// the machine as the handler calls leave them; with CR4.TSD set outside CPL 0 RDTSC faults as the
// interpreter's. The CPU has RDTSC (the Pentium II's 0Fh map).
class TimeStampReads : public LinkedBlocks {
protected:
    uint32_t features_before = 0;
    void SetUp() override
    {
        LinkedBlocks::SetUp();
        features_before = cpu_features;
        cpu_features |= CPU_FEATURE_RDTSC;
        x86_setopcodes(ops_386, ops_pentium2_0f, dynarec_ops_386, dynarec_ops_pentium2_0f);
    }
    void TearDown() override
    {
        to_handler(false);
        cpu_features = features_before;
        cr4 = 0;
        tsc_read_offset = 0;
        LinkedBlocks::TearDown();
    }
    // RDTSC's and the NOP's slots (PAUSE goes with the NOP) left to their handler calls, or not.
    static void to_handler(bool on)
    {
        recomp_slot_to_handler[1][0x031] = recomp_slot_to_handler[1][0x131] = on;
        recomp_slot_to_handler[0][0x090] = recomp_slot_to_handler[0][0x190] = on;
    }
    static uint64_t rdtsc_translations() { return recomp_slot_translations[1][0x031] + recomp_slot_translations[1][0x131]; }
};

TEST_F(TimeStampReads, CompiledReadsMatchTheHandlerThroughTheCpuLoop)
{
    // Each stores the counter it reads at DS:SI onwards (8 bytes a read) in 40 passes.
    const std::vector<linked_case> cases = {
        // MOV CX, 40; L: JMP B; B: RDTSC; MOV [SI], EAX; MOV [SI+4], EDX; ADD SI, 8; DEC CX; JNZ L; HLT
        {"RDTSC first in a block reached by a jump",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0xEB, 0x00, 0x0F, 0x31, 0x66, 0x89, 0x04, 0x66, 0x89, 0x54, 0x04, 0x83, 0xC6,
                   0x08, 0x49, 0x75, 0xEF, 0xF4}}}},
        // MOV CX, 40; L: ADD AX, CX; XOR BX, AX; SHL BX, 1; RDTSC; <the stores>; DEC CX; JNZ L: the
        // loop unrolls, each pass a block run of the interpreter's.
        {"RDTSC after register instructions in an unrolled loop",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x01, 0xC8, 0x31, 0xC3, 0xD1, 0xE3, 0x0F, 0x31, 0x66, 0x89, 0x04, 0x66, 0x89,
                   0x54, 0x04, 0x83, 0xC6, 0x08, 0x49, 0x75, 0xEB, 0xF4}}}},
        // MOV CX, 40; L: MOV AX, [DI+1000h]; ADD [DI+1002h], AX; RDTSC; <the stores>; INC DI;
        // REPNE NOP; DEC CX; JNZ L
        {"RDTSC after a load and a read-modify-write",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x8B, 0x85, 0x00, 0x10, 0x01, 0x85, 0x02, 0x10, 0x0F, 0x31, 0x66, 0x89, 0x04,
                   0x66, 0x89, 0x54, 0x04, 0x83, 0xC6, 0x08, 0x47, 0xF2, 0x90, 0x49, 0x75, 0xE6, 0xF4}}}},
        // MOV CX, 40; L: RDTSC; MOV [SI], EAX; JMP M; M: MOV [SI+4], EDX; CALL S; ADD SI, 8; DEC CX;
        // JNZ L; HLT. S: RDTSC; ADD EBP, EAX; RET: reads in three linked blocks.
        {"RDTSC in a chain of linked blocks with a call",
         false,
         {{0x000, {0xB9, 0x28, 0x00, 0x0F, 0x31, 0x66, 0x89, 0x04, 0xEB, 0x06}},
          {0x010, {0x66, 0x89, 0x54, 0x04, 0xE8, 0xE9, 0x00, 0x83, 0xC6, 0x08, 0x49, 0x75, 0xE6, 0xF4}},
          {0x100, {0x0F, 0x31, 0x66, 0x01, 0xC5, 0xC3}}}},
        // The kernel's delay loop: RDTSC; MOV EBX, EAX; L: PAUSE; RDTSC; SUB EAX, EBX; INC BP;
        // CMP EAX, 20000; JB L; HLT. BP counts the passes the emulated time allows.
        {"PAUSE and RDTSC in a loop bounded by the counter",
         false,
         {{0x000, {0x0F, 0x31, 0x66, 0x89, 0xC3, 0xF3, 0x90, 0x0F, 0x31, 0x66, 0x29, 0xD8, 0x45, 0x66, 0x3D, 0x20,
                   0x4E, 0x00, 0x00, 0x72, 0xF0, 0xF4}}}},
    };
    struct result_t {
        machine_state_t state;
        uint64_t tsc;
        int32_t cycles;
        std::vector<uint8_t> memory;
        uint64_t calls, translated, block_runs;
    };
    auto run = [&](const linked_case &c, bool handler, uint64_t offset) {
        to_handler(handler);
        codegen_reset();
        result_t r{};
        const uint64_t translated = rdtsc_translations();
        for (int sight = 1; sight <= 3; sight++) {
            flushmmucache();
            timer_reset();
            std::memset(ram, 0xF4, RAM_BYTES);
            halting_vectors();
            real_mode();
            load(c);
            codegen_stats_fold();
            const uint64_t calls = codegen_stats.calls_run, runs = codegen_stats.block_runs;
            tsc = 0;
            tsc_read_offset = offset;
            cycles_main = 0;
            cpu_state.cycles = 0;
            exec386_dynarec(400000);
            codegen_stats_fold();
            r = {machine_state_t::capture(), tsc, cpu_state.cycles, std::vector<uint8_t>(ram, ram + RAM_BYTES),
                 codegen_stats.calls_run - calls, rdtsc_translations() - translated, codegen_stats.block_runs - runs};
        }
        return r;
    };
    // No offset, and one whose sum carries out of the low half within the first 8,192 cycles.
    for (const uint64_t offset : {uint64_t(0), uint64_t(0x12345678FFFFE000ull)})
        for (const linked_case &c : cases) {
            const std::string name = std::string(c.name) + (offset ? ", with an offset" : "");
            const result_t inline_ = run(c, false, offset), handler = run(c, true, offset);
            EXPECT_TRUE(inline_.state == handler.state) << name << "\n inline:  " << inline_.state.describe()
                                                        << "\n handler: " << handler.state.describe();
            EXPECT_EQ(inline_.tsc, handler.tsc) << name;
            EXPECT_EQ(inline_.cycles, handler.cycles) << name;
            EXPECT_TRUE(inline_.memory == handler.memory) << name;
            EXPECT_GT(inline_.block_runs, 0u) << name << ": no compiled block ran";
            EXPECT_LT(inline_.calls, handler.calls) << name << ": compiled code still called the handlers";
            EXPECT_EQ(handler.translated, 0u) << name;
            if (std::string(c.name).find("PAUSE") != std::string::npos) {
                // The loop ran as long as the counter says, a few hundred passes.
                const uint32_t passes = inline_.state.regs[5] & 0xFFFF;
                EXPECT_GT(passes, 100u) << name;
                EXPECT_EQ(inline_.state.pc, 0x15u) << name;
                continue;
            }
            EXPECT_GT(inline_.translated, 0u) << name << ": RDTSC was not compiled";
            // The reads go up, and none is ahead of the counter the run ends with.
            uint64_t last = 0;
            for (uint32_t a = 0x20000; a < 0x20000 + 40 * 8; a += 8) {
                uint64_t v;
                std::memcpy(&v, inline_.memory.data() + a, 8);
                v -= offset;
                EXPECT_GE(v, last) << name << ", read " << (a - 0x20000) / 8;
                EXPECT_LE(v, inline_.tsc) << name << ", read " << (a - 0x20000) / 8;
                last = v;
            }
            EXPECT_GT(last, 0u) << name;
        }
}

// One block run, interpreted and compiled (inline and as the handler call): the read is the
// counter plus the offset (carrying into EDX), and with CR4.TSD set RDTSC faults outside CPL 0
// only, naming the RDTSC, after the instructions before it, with the same cycle budget left. The
// block is compiled with TSD clear (a faulting pass would not leave one) and run under the case's
// CR4 and CPL, which the block is not keyed on.
TEST_F(TimeStampReads, ValueAndTheTsdFaultMatchTheInterpreter)
{
    struct Case {
        const char *name;
        bool pmode;
        int cpl;
        uint32_t cr4;
        bool faults;
    };
    const Case cases[] = {
        {"real mode, TSD clear", false, 0, 0, false}, {"real mode, TSD set", false, 0, 4, false},
        {"CPL 0, TSD set", true, 0, 4, false},        {"CPL 3, TSD clear", true, 3, 0, false},
        {"CPL 3, TSD set", true, 3, 4, true},         {"CPL 1, TSD and PVI set", true, 1, 6, true},
    };
    // MOV BX, [0]; ADD AX, BX; PAUSE; RDTSC; INC SI; JMP $+2; HLT (the block ends before the HLT,
    // which faults outside CPL 0)
    const std::vector<uint8_t> code = {0x8B, 0x1E, 0x00, 0x00, 0x01, 0xD8, 0xF3, 0x90,
                                       0x0F, 0x31, 0x46, 0xEB, 0x00, 0xF4};
    const uint32_t rdtsc_at = 8;
    const uint64_t counter = 0x00000003FFFFFFF0ull, offset = 0x0000000100000020ull;
    for (const Case &c : cases) {
        auto state = [&](uint32_t cr4_now) {
            std::memset(ram, 0xF4, RAM_BYTES);
            halting_vectors();
            real_mode();
            if (c.pmode)
                enter(false, false);
            poke(0x10000, code);
            ram[0x20000] = 0x34;
            ram[0x20001] = 0x00;
            cpu_state.seg_cs.access = uint8_t((cpu_state.seg_cs.access & ~0x60) | c.cpl << 5);
            cpu_state.regs[0].l = 0x1111;
            cr4 = cr4_now;
            tsc = counter;
            tsc_read_offset = offset;
        };
        const uint64_t translated = rdtsc_translations();
        const cross_run_t r = run_in_block_from([&] { state(c.cr4); }, [&] { state(0); });
        EXPECT_TRUE(r.same()) << c.name << r.describe();
        EXPECT_TRUE(r.ram_same) << c.name;
        EXPECT_TRUE(r.reused) << c.name << ": the block was not run compiled";
        EXPECT_GT(rdtsc_translations(), translated) << c.name;
        if (c.faults) {
            EXPECT_EQ(r.got.abrt & 0x7F, 13) << c.name;
            EXPECT_EQ(r.got_error, 0u) << c.name;
            EXPECT_EQ(r.got.oldpc, rdtsc_at) << c.name;
            EXPECT_EQ(r.got.regs[0], 0x1145u) << c.name << ": the ADD before the RDTSC is lost";
            EXPECT_EQ(r.got.regs[6], 0u) << c.name;
        } else {
            EXPECT_EQ(r.got.abrt, 0) << c.name;
            EXPECT_EQ(uint64_t(r.got.regs[2]) << 32 | r.got.regs[0], counter + offset) << c.name;
            EXPECT_EQ(r.got.regs[6], 1u) << c.name;
        }
        // The budget the compiled block leaves, inline and as the handler call.
        int32_t left[2];
        uint8_t abrt[2];
        for (const bool handler : {false, true}) {
            to_handler(handler);
            codegen_reset();
            for (int sight = 0; sight < 3; sight++) {
                state(0);
                cpu_state.cycles = 100000;
                exec_recompiler();
            }
            const uint64_t runs = codegen_stats.block_runs;
            state(c.cr4);
            cpu_state.cycles = 100000;
            exec_recompiler();
            EXPECT_GT(codegen_stats.block_runs, runs) << c.name;
            left[handler] = cpu_state.cycles;
            abrt[handler] = cpu_state.abrt;
        }
        to_handler(false);
        EXPECT_EQ(left[0], left[1]) << c.name;
        EXPECT_EQ(abrt[0], abrt[1]) << c.name;
        EXPECT_EQ(abrt[0] != 0, c.faults) << c.name;
    }
}

// Where the CPU has no RDTSC (the feature bit clear, or a 0Fh map without the instruction) it is
// left to the handler, which raises #UD at it, as the interpreter does.
TEST_F(TimeStampReads, WithoutTheInstructionItIsAnInvalidOpcode)
{
    struct Case {
        const char *name;
        bool feature, map_has_it;
    };
    const Case cases[] = {{"feature bit clear", false, true}, {"386 map, feature bit set", true, false}};
    // INC SI; RDTSC; INC DI; JMP $+2; HLT
    const std::vector<uint8_t> code = {0x46, 0x0F, 0x31, 0x47, 0xEB, 0x00, 0xF4};
    halting_vectors();
    for (const Case &c : cases) {
        if (c.feature)
            cpu_features |= CPU_FEATURE_RDTSC;
        else
            cpu_features &= ~uint32_t(CPU_FEATURE_RDTSC);
        if (!c.map_has_it)
            x86_setopcodes(ops_386, ops_386_0f, dynarec_ops_386, dynarec_ops_386_0f);
        const uint64_t translated = rdtsc_translations();
        EXPECT_EQ(compare(c.name, [&] { poke(0x10000, code); }, 0x10000, 0x10000 + uint32_t(code.size())),
                  outcome::same)
            << c.name;
        EXPECT_EQ(rdtsc_translations(), translated) << c.name << ": compiled where it does not exist";
        // The invalid-opcode vector (a HLT at 0:500h) was taken with the return address at the RDTSC.
        const machine_state_t got = machine_state_t::capture();
        EXPECT_EQ(got.sel[0], 0) << c.name << got.describe();
        EXPECT_EQ(got.regs[6], 1u) << c.name;
        EXPECT_EQ(got.regs[7], 0u) << c.name;
        uint16_t ret;
        std::memcpy(&ret, ram + 0x20000 + (got.regs[4] & 0xFFFF), 2);
        EXPECT_EQ(ret, 1u) << c.name;
        x86_setopcodes(ops_386, ops_pentium2_0f, dynarec_ops_386, dynarec_ops_pentium2_0f);
    }
}

} // namespace
