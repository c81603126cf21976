// One loop of the pipeline thread while a burst keeps many events held:
// `Arg` events wait out the two-second hold, one more arrives, the oldest
// leaves and is written (a batch of one). The time per loop should not grow with the number
// held (bench/fim_burst_bench.cpp shows what it costs a burst end to end).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_dir.hpp"
#include "config/config.hpp"
#include "security/pipeline/hold_queue.hpp"
#include "storage/event_store.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

Event held_event(UtcTime ts, std::int64_t n) {
    Event e = Event::make(Category::File, "file.created", "file created: C:\\data\\setting-" + std::to_string(n), ts);
    e.outcome = Outcome::Success;
    e.target = "C:\\data\\setting-" + std::to_string(n);
    return e;
}

void BM_HoldQueueLoop(benchmark::State& state) {
    const std::int64_t held = state.range(0);
    // The hold of two seconds holds `held` events that arrive evenly.
    const nanoseconds spacing = duration_cast<nanoseconds>(2s) / held;
    Config config;
    config.security.hold_seconds = 2;
    auto clock = std::make_shared<FakeClock>(tw::system_clock()->now_utc());
    BenchDir dir;
    SecurityPipeline p(open_event_store(dir.db()), config, clock);
    // The held events, the newest arrived now, the oldest about to leave.
    const UtcTime oldest = clock->now_utc() - 2s + spacing;
    for (std::int64_t n = 0; n < held; ++n)
        p.held.push_back({clock->monotonic(), held_event(oldest + spacing * n, n)});
    std::int64_t n = held;
    for (auto _ : state) {
        clock->advance(spacing);
        p.held.push_back({clock->monotonic(), held_event(clock->now_utc(), n++)});
        release_held_messages(p, false);
    }
    state.counters["held"] = static_cast<double>(p.held.size());
}
BENCHMARK(BM_HoldQueueLoop)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);

}  // namespace
