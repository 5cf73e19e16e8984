// The recorded 80286 instruction tests through the cpu-vectors runner, against the 286
// interpreter. The opcode forms whose handlers exist must pass at least 99.5% of their
// tests (known differences counted apart); the pass rates of the others are reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "cpu/cpu_vectors.h"

namespace {

// ALU forms 00h-3Dh, the decimal adjusts, INC/DEC r16, the shift and rotate group.
std::set<std::string> built_forms()
{
    std::set<std::string> s;
    char k[8];
    for (int base = 0; base < 0x40; base += 8)
        for (int f = 0; f < 6; f++) {
            snprintf(k, sizeof(k), "%02X", base + f);
            s.insert(k);
        }
    for (int op : {0x27, 0x2F, 0x37, 0x3F}) {
        snprintf(k, sizeof(k), "%02X", op);
        s.insert(k);
    }
    for (int op = 0x40; op < 0x50; op++) {
        snprintf(k, sizeof(k), "%02X", op);
        s.insert(k);
    }
    // Shift and rotate group, every reg value.
    for (int op : {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3})
        for (int r = 0; r < 8; r++) {
            snprintf(k, sizeof(k), "%02X.%d", op, r);
            s.insert(k);
        }
    return s;
}

TEST(CpuVectors286, BuiltFormsPass)
{
    const std::string dir = std::string(TAVO_TESTDATA_DIR) + "/cpu/80286";
    if (!std::filesystem::exists(dir + "/metadata.json"))
        GTEST_SKIP() << "no 80286 test vectors at " << dir;
    const auto forms = built_forms();
    std::vector<std::string> files;
    for (const auto &f : forms)
        if (std::filesystem::exists(dir + "/" + f + ".json.gz"))
            files.push_back(dir + "/" + f + ".json.gz");
    ASSERT_EQ(files.size(), forms.size());
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    vec_report_t report;
    EXPECT_TRUE(cpu_vectors_run(cpu_vectors_286_target(), files, out, report));
    fclose(out);
    for (const auto &f : report.per_file) {
        SCOPED_TRACE(f.name);
        const long counted = f.run - f.known;
        EXPECT_GT(f.run, 0);
        EXPECT_GE(f.passed * 1000, counted * 995);
    }
}

} // namespace
