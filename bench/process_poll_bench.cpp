// One poll of this host's process table, as the thread "audit-procpoll"
// makes it once a second: the table read and compared with the previous
// snapshot. Processor time (the "CPU" column) is the figure; at one poll a
// second, 20 us is 0.002 % of one core.
//
// - ProcessTablePoll: a poll after the first, by the poller (nothing new in
//   a quiet table: only the listing; new processes are reported as usual).
// - ProcessTableFirstListing: the first listing of a new reader, which
//   reads every process's stat line.
// Counters: "processes" in the table, "per_process" the time per process.
#include <benchmark/benchmark.h>

#include "audit/process/process_poller.hpp"
#include "platform/process_table.hpp"

namespace {

using namespace tw;

void BM_ProcessTablePoll(benchmark::State& state) {
    ProcessPollerOptions options;
    options.own_pid = 0;
    ProcessPoller poller(options);
    const auto processes = static_cast<double>(platform::open_process_table()->list().size());
    for (auto _ : state) benchmark::DoNotOptimize(poller.poll());
    state.counters["processes"] = processes;
    state.counters["per_process"] = benchmark::Counter(processes * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessTablePoll)->Unit(benchmark::kMicrosecond);

void BM_ProcessTableFirstListing(benchmark::State& state) {
    std::size_t processes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = platform::open_process_table();
        state.ResumeTiming();
        processes += table->list().size();
    }
    state.counters["processes"] = static_cast<double>(processes) / static_cast<double>(state.iterations());
    state.counters["per_process"] =
        benchmark::Counter(static_cast<double>(processes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessTableFirstListing)->Unit(benchmark::kMicrosecond);

}  // namespace
