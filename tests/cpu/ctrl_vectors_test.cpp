// The recorded 80286 tests of the control-flow, interrupt, flag and port instructions
// against the 286 interpreter: at least 99.5% of each opcode form passes, counting the
// recordings that the design prescribes differently as known differences.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/cpu_vectors.h"

// Each opcode form is judged on its own report, so a weak form cannot hide behind strong ones in a
// total.
TEST(CtrlVectors, Recorded286ControlFlowForms)
{
    const std::string dir = std::string(TAVO_TESTDATA_DIR) + "/cpu/80286";
    if (!std::filesystem::exists(dir + "/metadata.json"))
        GTEST_SKIP() << "no 80286 test vectors at " << dir;
    std::vector<std::string> forms = {"62", "9A", "9C", "9D", "9E", "9F", "C2", "C3", "CA", "CB", "CC", "CD",
                                      "CE", "CF", "E0", "E1", "E2", "E3", "E4", "E5", "E6", "E7", "E8", "E9",
                                      "EA", "EB", "EC", "ED", "EE", "EF", "F4", "F5", "F8", "F9", "FA", "FB",
                                      "FC", "FD", "FF.0", "FF.1", "FF.2", "FF.3", "FF.4", "FF.5", "FF.6"};
    // Adds the sixteen conditional short jumps, 70h to 7Fh, in the two-digit upper-case hex that
    // the file names use.
    for (int c = 0x70; c <= 0x7F; c++) {
        char name[4];
        snprintf(name, sizeof(name), "%02X", c);
        forms.emplace_back(name);
    }
    std::vector<std::string> files;
    // A form without a recording is dropped here without a message; only a directory with none of
    // the forms fails the test.
    for (const auto &f : forms)
        if (std::filesystem::exists(dir + "/" + f + ".json.gz"))
            files.push_back(dir + "/" + f + ".json.gz");
    ASSERT_FALSE(files.empty());
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    vec_report_t report;
    cpu_vectors_run(cpu_vectors_286_target(), files, out, report);
    fclose(out);
    EXPECT_EQ(report.files, (long)files.size());
    for (const auto &f : report.per_file) {
        SCOPED_TRACE(f.name);
        const long counted = f.run - f.known;
        // Cross-multiplied to stay in integers: with 200 counted runs, 199 passes give 199000 >=
        // 199000 and hold, while 198 give 198000 and fail. A form whose runs are all known
        // differences counts 0 and holds.
        EXPECT_GE(f.passed * 1000, counted * 995) << f.passed << " of " << counted;
    }
}
