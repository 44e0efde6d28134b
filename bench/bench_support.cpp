/*
 * Makes test pictures with shell commands, and runs the benchmarks and compares their times. Goals
 * are collected in a shared list, which has to be filled before the comparison at the end of main.
 * While the benchmarks run, a reporter stores times under each benchmark's full name, and main
 * then looks up both names of each goal and prints their ratio. A missed goal is marked in the
 * output but leaves the exit code at 0.
 */
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace lumora::bench {

// The name is the key both in memory and on disk, so an existing file is reused even when the
// command differs. References stay valid as fixtures are added, because a std::map does not move
// its elements.
const std::vector<uint8_t>& fixture(const std::string& name, const std::string& command) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(LUMORA_BINARY_DIR) / "bench-fixtures";
    fs::create_directories(dir);
    const std::string ppm = (dir / "src.ppm").string(), pam = (dir / "src.pam").string();
    if (!fs::exists(ppm)) {
        // The fixed seed makes the plasma repeatable. The PAM is the same picture with a gradient
        // as its opacity.
        std::system(("convert -seed 1 -size 4000x3000 plasma: -depth 8 ppm:" + ppm).c_str());
        std::system(("convert " + ppm + " \\( -size 4000x3000 gradient:white-black \\) -alpha off "
                     "-compose copy_opacity -composite -depth 8 pam:" + pam).c_str());
    }
    const fs::path out = dir / name;
    if (!fs::exists(out)) {
        // The command sits inside single quotes, so it must not contain any itself. The inner
        // shell expands its variables.
        const std::string full = "SRC_PPM='" + ppm + "' SRC_PAM='" + pam + "' OUT='" + out.string() + "' sh -c '" +
                                 command + "' 2>/dev/null";
        if (std::system(full.c_str()) != 0) throw std::runtime_error("cannot make bench fixture " + name);
    }
    std::ifstream in(out, std::ios::binary);
    auto& bytes = cache[name];
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

namespace {

struct Goal {
    std::string name, measured, reference;
    double goal;
    bool wallClock;
};

// A local static is built on first use, so a goal can be registered from another file's static
// initialiser whatever the order of initialisation.
std::vector<Goal>& goals() {
    static std::vector<Goal> all;
    return all;
}

// The console output as usual, remembering each benchmark's times per iteration: the median
// when the run has repetitions (--benchmark_repetitions=N, with
// --benchmark_enable_random_interleaving so that a change in the machine's load falls on both
// sides of a ratio), else the one run.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpu, real;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.str();
            // Repetitions of 10, 30 and 12 ms overwrite one another until the median, 12, replaces
            // them; single runs reported later no longer change it.
            if (median || !medians.contains(name)) {
                // Adjusted times are in the benchmark's own unit, so both sides of a goal must use
                // the same one.
                cpu[name] = run.GetAdjustedCPUTime();
                real[name] = run.GetAdjustedRealTime();
            }
            if (median) medians.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> medians;
};

}  // namespace

bool ratioGoal(const std::string& name, const std::string& measured, const std::string& reference, double goal,
               bool wallClock) {
    goals().push_back({name, measured, reference, goal, wallClock});
    return true;
}

}  // namespace lumora::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    lumora::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& g : lumora::bench::goals()) {
        const auto& times = g.wallClock ? reporter.real : reporter.cpu;
        const auto m = times.find(g.measured), r = times.find(g.reference);
        // A goal is passed over when either benchmark has no stored time, as when a filter left it
        // out, or when the reference time would make the division meaningless.
        if (m == times.end() || r == times.end() || r->second <= 0) continue;
        const double ratio = m->second / r->second;
        std::printf("%s: %.2f x (goal <= %.2f)%s\n", g.name.c_str(), ratio, g.goal,
                    ratio <= g.goal ? "" : "  MISSED");
    }
    return 0;
}
