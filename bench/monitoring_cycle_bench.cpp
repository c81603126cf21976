// One monitoring cycle on this host: the six collectors over the real
// /proc, /sys and statvfs (the service list is empty on Linux, where no
// tool is started for it), grading, the history and the incident step; no
// incident opens. Processor time per cycle is the figure to compare with
// the interval: at the default 10 s, 1 % of one core allows 100 ms.
//
// Counters: "cycle_cpu_ms" is the process's processor time per cycle (all
// its threads), "core_share_10s_pct" that time as a share of one core at
// the default interval and "core_share_1s_pct" at the investigation
// interval.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_dir.hpp"
#include "config/config.hpp"
#include "incident/monitoring_loop.hpp"

namespace {

using namespace tw;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_MonitoringCycle(benchmark::State& state) {
    BenchDir dir;
    Config config;
    config.storage.base_dir = dir.db().parent_path() / "data";
    RunningFlag flag;
    Channel<Notification> queue = make_notification_queue();
    MonitoringEnvironment env = host_monitoring_environment(flag);
    PerformanceMonitor monitor(config, queue.sender, SecurityLink{}, flag, env);
    monitor.set_up();
    monitor.run_cycle();  // the first cycle measures from set-up

    const double cpu_before = process_cpu_seconds();
    std::int64_t cycles = 0;
    for (auto _ : state) {
        monitor.run_cycle();
        ++cycles;
    }
    const double per_cycle = (process_cpu_seconds() - cpu_before) / static_cast<double>(cycles);
    state.counters["cycle_cpu_ms"] = per_cycle * 1e3;
    state.counters["core_share_10s_pct"] = per_cycle / 10.0 * 100.0;
    state.counters["core_share_1s_pct"] = per_cycle / 1.0 * 100.0;
}
BENCHMARK(BM_MonitoringCycle)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
