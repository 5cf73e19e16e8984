// Runner of recorded single-instruction CPU tests (JSON, optionally gzip-compressed):
// loads each test's registers and RAM into a CPU target, runs one instruction and compares
// registers (undefined flags masked per opcode) and RAM. Independent of the CPU it drives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Registers of a test, in the recording's names.
struct vec_regs_t {
    uint16_t ax, bx, cx, dx, cs, ss, ds, es, sp, bp, si, di, ip, flags;
};

// The CPU under test.
struct vec_target_t {
    const char *name;
    uint32_t ram_size; // the address space wraps at this size
    // Makes the CPU's memory accesses reach ram (ram_size bytes) and prepares the CPU.
    void (*prepare)(uint8_t *ram, uint32_t size);
    // Loads the registers; queue holds the prefetched bytes (may be empty).
    void (*load)(const vec_regs_t &regs, const uint8_t *queue, int queue_len);
    // Runs one instruction.
    void (*step)();
    void (*store)(vec_regs_t &regs);
};

// The 8086/8088 core as a target (is8086 selects the queue size).
vec_target_t cpu_vectors_808x_target(bool is_8086);
// The 286 interpreter in real mode (2 MB of RAM, 286 handler tables).
vec_target_t cpu_vectors_286_target();
// The machine that target runs on: ram (size bytes, a power of two) as the whole physical
// address space, claimed and cached, and the 286 processor state around it. Unit tests of
// the 286-and-later handlers use it as their fixture.
void cpu_vectors_286_machine(uint8_t *ram, uint32_t size);
// The recording's general and segment registers and IP into the CPU state and back, for the
// x86 targets (flags are each target's own).
void cpu_vectors_load_regs(const vec_regs_t &regs);
void cpu_vectors_store_regs(vec_regs_t &regs);

// The instruction bytes and the initial registers and RAM of one recorded test.
struct vec_case_t {
    std::string name;
    std::vector<uint8_t> bytes;
    vec_regs_t initial{};
    std::vector<std::pair<uint32_t, uint8_t>> ram; // address (masked), value
};
// Appends the tests of one file (at most max_cases in all, 0 = no limit) to out; false when
// the file cannot be read or parsed. For other runners of the recordings (the recompiler's
// differential test).
bool cpu_vectors_read_cases(const std::string &path, uint32_t ram_mask, size_t max_cases,
                            std::vector<vec_case_t> &out);

struct vec_report_t {
    long passed = 0, failed = 0, known = 0, files = 0, bad_files = 0;
    // Per file: name, tests run, passed, known differences.
    struct file_t {
        std::string name;
        long run, passed, known;
    };
    std::vector<file_t> per_file;
};

// Runs every test file (*.json, *.json.gz) of the given files or folders. metadata.json of a
// test file's folder gives the flag masks. Progress and first failures go to out.
bool cpu_vectors_run(const vec_target_t &target, const std::vector<std::string> &paths, FILE *out,
                     vec_report_t &report);
