// From Ctrl-C (SIGINT) to the end of the real agent's process: `tarnwick run` with
// security auditing on a store in a temporary directory. Each iteration
// starts the agent, waits until security auditing has started and the
// agent has settled, then times from the signal to the process's end.
// The counters give the median and the slowest stop of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench_dir.hpp"
#include "running_binary.hpp"
#include "test_support.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

void BM_SigintToExit(benchmark::State& state) {
    BenchDir dir;
    const auto config = dir.db().parent_path() / "tarnwick.toml";
    write_file(config, "[storage]\nbase_dir = \"" + (dir.db().parent_path() / "data").string() + "\"\n");
    std::vector<double> stops;
    for (auto _ : state) {
        RunningBinary agent({"--config", config.string(), "run"});
        if (!agent.wait_for_err("security auditing started", seconds(60))) {
            state.SkipWithError("the agent did not start");
            break;
        }
        std::this_thread::sleep_for(milliseconds(300));
        const auto signalled = steady_clock::now();
        agent.interrupt();
        const int code = agent.finish();
        const double elapsed = duration<double>(steady_clock::now() - signalled).count();
        if (code != 0) {
            state.SkipWithError("the agent did not stop cleanly");
            break;
        }
        state.SetIterationTime(elapsed);
        stops.push_back(elapsed * 1000);
    }
    if (stops.empty()) return;
    std::sort(stops.begin(), stops.end());
    state.counters["median_ms"] = stops[stops.size() / 2];
    state.counters["max_ms"] = stops.back();
}

BENCHMARK(BM_SigintToExit)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace
