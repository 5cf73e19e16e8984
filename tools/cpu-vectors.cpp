// cpu-vectors [--cpu 8088|8086|286] PATH...: runs recorded single-instruction CPU tests
// against the emulated processor and reports per file and in total.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_vectors.h"

// The status is 0 only when the run returns true and no test failed, and 1 otherwise. A missing
// path or an unknown CPU name gives 2 before the run starts.
int main(int argc, char **argv)
{
    std::string cpu_name = "8086";
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--cpu") && i + 1 < argc)
            cpu_name = argv[++i];
        else if (!strncmp(argv[i], "--cpu=", 6))
            cpu_name = argv[i] + 6;
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.empty()) {
        // Options and paths may be mixed in any order, so the check for a path waits until the
        // whole line is read.
        fprintf(stderr, "usage: cpu-vectors [--cpu 8088|8086|286] PATH...\n");
        return 2;
    }
    vec_target_t target;
    if (cpu_name == "8086" || cpu_name == "8088") {
        // Both names share one target builder, with true selecting the 8086.
        target = cpu_vectors_808x_target(cpu_name == "8086");
    } else if (cpu_name == "286") {
        target = cpu_vectors_286_target();
    } else {
        fprintf(stderr, "cpu-vectors: unknown CPU \"%s\"\n", cpu_name.c_str());
        return 2;
    }
    vec_report_t report;
    const bool ok = cpu_vectors_run(target, paths, stdout, report);
    return (ok && report.failed == 0) ? 0 : 1;
}
