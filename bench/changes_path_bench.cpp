// `tarnwick changes --path` with a substring, run as the administrator
// runs it (a new process each time), beside `tarnwick --version`, the cost
// of starting the program at all, on a store of 200,000 generated events
// (bench_store.hpp; 40,000 of them file changes). Target: at most 4 times
// `--version`.
//
// The two commands alternate, one of each per iteration, so a shared
// machine's load falls on both alike. Counters: the median of each
// (changes_ms, version_ms) and their ratio. Arg 0: a substring that 13 of
// the file changes hold ("web-1234.config"); 1: one that every file change
// holds ("wwwroot"), so the newest 200 are shown.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_dir.hpp"
#include "bench_store.hpp"
#include "running_binary.hpp"
#include "test_support.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kStoreEvents = 200'000;

// Wall time of one run of the program; negative when it failed.
double run_ms(const std::vector<std::string>& args) {
    const auto started = steady_clock::now();
    RunningBinary program(args);
    const int code = program.finish();
    const double ms = duration<double, std::milli>(steady_clock::now() - started).count();
    return code == 0 ? ms : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ChangesPathCommand(benchmark::State& state) {
    const std::string substring = state.range(0) == 0 ? "web-1234.config" : "wwwroot";
    const auto store = bench::build_store(kStoreEvents);
    BenchDir dir;
    const auto config = dir.db().parent_path() / "tarnwick.toml";
    write_file(config, fmt::format("[security]\ndatabase = '{}'\n", store.string()));
    // Every generated event lies in January 2026.
    const std::vector<std::string> changes = {"--config", config.string(), "changes", "--path", substring,
                                              "--since", "2025-12-01T00:00:00Z"};
    std::vector<double> version_ms, changes_ms;
    for (auto _ : state) {
        const double version = run_ms({"--version"});
        const double listed = run_ms(changes);
        if (version < 0 || listed < 0) {
            state.SkipWithError("a command failed");
            break;
        }
        version_ms.push_back(version);
        changes_ms.push_back(listed);
        state.SetIterationTime(listed / 1000);
    }
    if (changes_ms.empty()) return;
    state.SetLabel(substring);
    state.counters["version_ms"] = median(version_ms);
    state.counters["changes_ms"] = median(changes_ms);
    state.counters["ratio"] = median(changes_ms) / median(version_ms);
}

BENCHMARK(BM_ChangesPathCommand)->Arg(0)->Arg(1)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
