// The recorded 80286 instruction tests through the cpu-vectors runner, against the 286
// interpreter. The opcode forms whose handlers exist must pass at least 99.5% of their
// tests (known differences counted apart); the pass rates of the others are reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpu_vectors.h"

namespace {

void add_forms(std::set<std::string> &s, int first, int last)
{
    char k[8];
    for (int op = first; op <= last; op++) {
        snprintf(k, sizeof(k), "%02X", op);
        s.insert(k);
    }
}

// Group opcodes as "op.reg" keys.
void add_group(std::set<std::string> &s, int op, int first_reg, int last_reg)
{
    char k[8];
    for (int r = first_reg; r <= last_reg; r++) {
        snprintf(k, sizeof(k), "%02X.%d", op, r);
        s.insert(k);
    }
}

// ALU forms 00h-3Dh, the decimal adjusts, INC/DEC, group 1, TEST, groups 3 and FEh, the
// multiplies, AAM/AAD/SETALC, the shift and rotate group, and the data-movement, stack
// and string forms.
std::set<std::string> built_forms()
{
    std::set<std::string> s;
    for (int base = 0; base < 0x40; base += 8)
        add_forms(s, base, base + 5);
    for (int op : {0x27, 0x2F, 0x37, 0x3F})
        add_forms(s, op, op);
    add_forms(s, 0x40, 0x4F);
    for (int op = 0x80; op <= 0x83; op++)
        add_group(s, op, 0, 7);
    add_forms(s, 0x84, 0x85);
    add_forms(s, 0xA8, 0xA9);
    add_group(s, 0xF6, 0, 7);
    add_group(s, 0xF7, 0, 7);
    add_group(s, 0xFE, 0, 1);
    for (int op : {0x69, 0x6B})
        add_forms(s, op, op);
    add_forms(s, 0xD4, 0xD6);
    // Shift and rotate group, every reg value.
    for (int op : {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3})
        add_group(s, op, 0, 7);
    // Data movement, stack and strings.
    for (int op : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x60, 0x61, 0x68, 0x6A, 0xC4, 0xC5, 0xC9, 0xD7})
        add_forms(s, op, op);
    add_forms(s, 0x50, 0x5F);
    add_forms(s, 0x6C, 0x6F);
    add_forms(s, 0x86, 0x8E);
    add_group(s, 0x8F, 0, 7);
    add_forms(s, 0x90, 0x99);
    add_forms(s, 0xA0, 0xA7);
    add_forms(s, 0xAA, 0xAF);
    add_forms(s, 0xB0, 0xBF);
    add_group(s, 0xC6, 0, 7);
    add_group(s, 0xC7, 0, 7);
    return s;
}

// The recording of a form: "80.3.json.gz", or the opcode's one file for all its ModRM
// reg values ("8F.json.gz").
std::string form_file(const std::string &dir, const std::string &form)
{
    const std::string own = dir + "/" + form + ".json.gz";
    if (std::filesystem::exists(own) || form.size() <= 2)
        return own;
    return dir + "/" + form.substr(0, 2) + ".json.gz";
}

TEST(CpuVectors286, BuiltFormsPass)
{
    const std::string dir = std::string(TAVO_TESTDATA_DIR) + "/cpu/80286";
    if (!std::filesystem::exists(dir + "/metadata.json"))
        GTEST_SKIP() << "no 80286 test vectors at " << dir;
    std::map<std::string, int> files; // file -> number of forms it holds
    for (const auto &f : built_forms()) {
        const std::string file = form_file(dir, f);
        ASSERT_TRUE(std::filesystem::exists(file)) << f;
        files[file]++;
    }
    std::vector<std::string> paths;
    std::map<std::string, int> forms_of; // by file name
    for (const auto &[file, n] : files) {
        paths.push_back(file);
        forms_of[std::filesystem::path(file).filename().string()] = n;
    }
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    vec_report_t report;
    EXPECT_TRUE(cpu_vectors_run(cpu_vectors_286_target(), paths, out, report));
    fclose(out);
    EXPECT_EQ(report.per_file.size(), paths.size());
    for (const auto &f : report.per_file) {
        SCOPED_TRACE(f.name);
        const long counted = f.run - f.known;
        EXPECT_GT(f.run, 0);
        EXPECT_GE(f.passed * 1000, counted * 995);
        // A file of several forms has a few dozen tests per form, where one failure already
        // puts that form below 99.5%.
        if (forms_of[f.name] > 1) {
            EXPECT_EQ(f.passed, counted);
        }
    }
}

} // namespace
