// What `verify` costs beside what SQLite's own tools cost on the same
// store: the sqlite3 shell's scan of every event (`SELECT * FROM events`,
// its output discarded) plus the shell's `PRAGMA quick_check`, run one
// after the other, against the `verify` command, each as a process of its
// own, on the benchmark stores of 200,000 and one million events
// (bench_store.hpp). Rounds of the two alternate, so a busy machine
// disturbs both alike; the counters give the medians, their ratio (the
// target: at most 1.0 on a machine of four or more processors) and the
// largest resident memory `verify` held.
//
// Needs the sqlite3 shell on PATH (Debian package sqlite3); without it the
// benchmark is skipped.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_store.hpp"
#include "large_store.hpp"
#include "support/measured_run.hpp"
#include "test_support.hpp"

namespace {

using namespace tw;

constexpr int kRounds = 3;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_VerifyBesideSqliteShell(benchmark::State& state) {
    const auto store = bench::build_store(static_cast<int>(state.range(0)));
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    {
        std::ofstream out(config);
        out << "[security]\ndatabase = '" << store.string() << "'\n";
    }
    const std::vector<std::string> scan = {"sqlite3", "-readonly", store.string(), "SELECT * FROM events;"};
    const std::vector<std::string> quick_check = {"sqlite3", "-readonly", store.string(), "PRAGMA quick_check;"};
    const std::vector<std::string> verify = {TARNWICK_BINARY, "--config", config.string(), "verify"};
    try {
        (void)measured_run({"sqlite3", "-version"});
    } catch (const std::exception&) {
        state.SkipWithError("the sqlite3 shell is not on PATH");
        return;
    }

    std::vector<double> reference, verifying;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const MeasuredRun s = measured_run(scan);
            const MeasuredRun q = measured_run(quick_check);
            const MeasuredRun v = measured_run(verify);
            if (s.exit_code != 0 || q.exit_code != 0 || v.exit_code != 0) {
                state.SkipWithError("a run failed (the store must verify and the shell read it)");
                return;
            }
            reference.push_back(s.seconds + q.seconds);
            verifying.push_back(v.seconds);
            peak = std::max(peak, v.peak_resident_bytes.value_or(0));
        }
    }
    const double ref = median(reference), ver = median(verifying);
    state.counters["reference_s"] = ref;
    state.counters["verify_s"] = ver;
    state.counters["ratio"] = ver / ref;
    state.counters["verify_peak_MiB"] = static_cast<double>(peak) / (1024 * 1024);
    state.counters["processors"] = std::thread::hardware_concurrency();
    state.counters["load"] = bench::load_average();
}

BENCHMARK(BM_VerifyBesideSqliteShell)->Arg(200'000)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
