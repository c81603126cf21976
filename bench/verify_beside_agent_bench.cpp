// `verify` beside a recording agent, on a copy of the benchmark store of
// one million events (bench_store.hpp): a writer commits the agent's
// batches (BEGIN IMMEDIATE, 100 chained events with their full-text
// entries, COMMIT, as the pipeline writes them) every 100 ms for as long as
// `verify` runs on a thread of its own, as the command runs it.
//
// Counters: the writer's longest wait for the write lock (its BEGIN
// IMMEDIATE) and its longest whole batch while `verify` ran, beside the
// longest and the median batch of the same writer with nothing else
// running (its normal commit); the target is no wait beyond that normal
// commit. `verify_seconds` is how long `verify` took meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>
#include <vector>

#include "bench_dir.hpp"
#include "bench_store.hpp"
#include "storage/verify/store_verifier.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace {

using namespace tw;
using Seconds = std::chrono::duration<double>;

constexpr int kBatchEvents = 100;
constexpr auto kBatchEvery = std::chrono::milliseconds(100);
constexpr int kBatchesAlone = 30;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

struct BatchTimes {
    double lock_wait = 0;  // seconds in BEGIN IMMEDIATE
    double whole = 0;      // seconds from BEGIN IMMEDIATE to the end of COMMIT
};

class AgentWriter {
public:
    explicit AgentWriter(const std::filesystem::path& db) : store_(open_event_store(db)) {}

    BatchTimes commit_batch() {
        const auto start = std::chrono::steady_clock::now();
        sql::Transaction tx(store_.conn, sql::Transaction::Kind::Immediate);
        const auto locked = std::chrono::steady_clock::now();
        EventWriter writer{store_.head, store_.conn};
        for (int i = 0; i < kBatchEvents; ++i) {
            Event e = bench::generated_event(next_++);
            insert_event(writer, e);
        }
        tx.commit();
        store_.head = writer.head;
        const auto end = std::chrono::steady_clock::now();
        return {Seconds(locked - start).count(), Seconds(end - start).count()};
    }

private:
    EventStore store_;
    int next_ = bench::kEvents;
};

void BM_AgentBatchesWhileVerifyRuns(benchmark::State& state) {
    BenchDir dir;
    std::filesystem::copy_file(bench::build_store(), dir.db());
    AgentWriter agent(dir.db());

    std::vector<double> alone;
    for (int i = 0; i < kBatchesAlone; ++i) {
        alone.push_back(agent.commit_batch().whole);
        std::this_thread::sleep_for(kBatchEvery);
    }
    std::sort(alone.begin(), alone.end());

    BatchTimes longest;
    int batches = 0;
    double verify_seconds = 0;
    bool intact = false;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread verify([&] {
            NullBuffer null;
            std::ostream out(&null);
            const auto start = std::chrono::steady_clock::now();
            intact = verify_store(dir.db(), out);
            verify_seconds = Seconds(std::chrono::steady_clock::now() - start).count();
            done = true;
        });
        while (!done) {
            const BatchTimes t = agent.commit_batch();
            longest.lock_wait = std::max(longest.lock_wait, t.lock_wait);
            longest.whole = std::max(longest.whole, t.whole);
            ++batches;
            std::this_thread::sleep_for(kBatchEvery);
        }
        verify.join();
    }
    if (!intact) state.SkipWithError("the store did not verify");
    state.counters["lock_wait_max_ms"] = longest.lock_wait * 1000;
    state.counters["batch_max_ms"] = longest.whole * 1000;
    state.counters["alone_batch_max_ms"] = alone.back() * 1000;
    state.counters["alone_batch_median_ms"] = alone[alone.size() / 2] * 1000;
    state.counters["batches"] = batches;
    state.counters["verify_seconds"] = verify_seconds;
}

BENCHMARK(BM_AgentBatchesWhileVerifyRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
