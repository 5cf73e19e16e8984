// The recorded 8086 instruction tests through the same runner as the cpu-vectors tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cpu/cpu_vectors.h"

TEST(CpuVectors, Recorded8086Tests)
{
    const std::string dir = std::string(TAVO_TESTDATA_DIR) + "/cpu/8086";
    if (!std::filesystem::exists(dir + "/metadata.json"))
        GTEST_SKIP() << "no 8086 test vectors at " << dir;
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    vec_report_t report;
    EXPECT_TRUE(cpu_vectors_run(cpu_vectors_808x_target(true), {dir}, out, report));
    fclose(out);
    EXPECT_GT(report.files, 300);
    for (const auto &f : report.per_file) {
        SCOPED_TRACE(f.name);
        const long counted = f.run - f.known;
        EXPECT_GE(f.passed * 1000, counted * 995); // at least 99.5% of each opcode file
    }
    EXPECT_EQ(report.failed, 0);
}
