// The store after a long time: the insert rate as it grows to ten million
// events, and a retention pass that removes half of them while the
// pipeline goes on writing (the large store of large_store.hpp).
//
// InsertRateAsTheStoreGrows reports the rates measured while the large
// store was built (0, 1, 5 and 10 million events stored; counters
// rate_{N}, and the ratio of the last to the first, whose target is at
// least 0.7). InsertRate/0 and InsertRate/10000000 measure the same again
// now: on a new store, and on the large store (the rows it adds are
// removed afterwards).
//
// RetentionOfHalfWhileThePipelineWrites runs the real pipeline thread on a
// copy of the large store (or, with the argument 1, of the store of one
// million events of bench_store.hpp), with a clock that puts the
// retention cutoff halfway through it, so its first retention pass
// removes half of the events; meanwhile a producer sends 200 events a second, and a second
// writer on its own connection commits a small transaction every 100 ms
// as the file-integrity thread does. Counters: the pass's total time, the
// longest time an event waited from being sent to being committed (the
// pipeline's batches wait for the pass's steps), the second writer's
// longest wait for the write lock against the busy timeout of 10 s and its
// failures, and the batches the pipeline kept back or dropped (dropped
// must stay 0). Some old blobs that nothing names, and some that events
// name, make the last step do its real work.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench_dir.hpp"
#include "bench_store.hpp"
#include "config/config.hpp"
#include "large_store.hpp"
#include "log_capture.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/timestamp.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

void BM_InsertRateAsTheStoreGrows(benchmark::State& state) {
    std::vector<bench::InsertProbe> probes;
    for (auto _ : state) probes = bench::large_store_probes();
    if (probes.empty()) return state.SkipWithError("no insert rates recorded with the large store");
    for (const auto& p : probes) {
        state.counters[fmt::format("rate_{}", p.stored)] = p.rate.per_second;
        state.counters[fmt::format("cpu_rate_{}", p.stored)] = p.rate.per_cpu_second;
        state.counters[fmt::format("load_{}", p.stored)] = p.load_average;
    }
    state.counters["last_to_first"] = probes.back().rate.per_second / probes.front().rate.per_second;
    state.counters["cpu_last_to_first"] = probes.back().rate.per_cpu_second / probes.front().rate.per_cpu_second;
    state.SetLabel("recorded while the large store was built");
}

// Removes the events after `last_id` (and their full-text entries) again,
// so the cached store stays as it was built.
void remove_events_after(EventStore& store, std::int64_t last_id) {
    sql::Transaction tx(store.conn);
    store.conn.run("DELETE FROM events WHERE id > ?", last_id);
    tx.commit();
    store.head = read_chain_head(store.conn);
}

void BM_InsertRate(benchmark::State& state) {
    const bool large = state.range(0) > 0;
    BenchDir dir;
    EventStore store = open_event_store(large ? bench::large_store() : dir.db());
    const std::int64_t last_id =
        store.conn.query_one<std::int64_t>("SELECT coalesce(max(id), 0) FROM events").value_or(0);
    bench::InsertRate rate;
    for (auto _ : state) {
        (void)bench::chained_insert_rate(store, last_id, bench::kProbeWarmupBatches);
        rate = bench::chained_insert_rate(
            store, last_id + std::int64_t{bench::kProbeWarmupBatches} * bench::kProbeBatch, bench::kProbeBatches);
    }
    if (large) remove_events_after(store, last_id);
    state.counters["events_per_second"] = rate.per_second;
    state.counters["events_per_cpu_second"] = rate.per_cpu_second;
    state.counters["stored"] = static_cast<double>(last_id);
    state.counters["load"] = bench::load_average();
}

// The offset that puts the cutoff of a 30-day retention halfway through a
// store of generated events: its UTC time starts 30 days after the event
// with the number `half` and runs with the steady clock; its monotonic
// time runs two hours ahead, so the first pass is due at once.
class HalfwayClock : public Clock {
public:
    explicit HalfwayClock(int half) : half_(half), start_(std::chrono::steady_clock::now()) {}
    UtcTime now_utc() const override {
        return bench::event_time(half_) + hours(24 * kRetentionDays) + (std::chrono::steady_clock::now() - start_);
    }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now() + hours(2); }
    seconds local_offset(UtcTime) const override { return seconds(0); }

    static constexpr std::uint32_t kRetentionDays = 30;

private:
    int half_;
    std::chrono::steady_clock::time_point start_;
};

// How long after its time each committed event was forwarded.
class DelayRecorder : public Forwarder {
public:
    explicit DelayRecorder(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
    std::string_view name() const override { return "delay"; }
    void forward(const Event& e) override {
        if (e.action != "file.modified") return;
        const auto delay = duration_cast<milliseconds>(clock_->now_utc() - e.ts);
        std::lock_guard lock(mutex_);
        longest_ = std::max(longest_, delay);
        ++count_;
    }
    void flush() override {}
    milliseconds longest() const {
        std::lock_guard lock(mutex_);
        return longest_;
    }
    std::int64_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    milliseconds longest_{0};
    std::int64_t count_ = 0;
};

// A writer on its own connection that commits a small transaction every
// 100 ms, recording its longest wait for the write lock and its failures.
struct OtherWriter {
    milliseconds longest_wait{0};
    int failures = 0;
    int commits = 0;

    void run(EventStore& store, const std::atomic<bool>& done) {
        for (int n = 0; !done; ++n) {
            const auto start = std::chrono::steady_clock::now();
            const auto note_wait = [&] {
                const auto waited = duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
                longest_wait = std::max(longest_wait, waited);
            };
            try {
                sql::Transaction tx(store.conn);
                note_wait();
                store.conn.run("INSERT INTO fim_files(path, size, mtime) VALUES (?, 1, ?) "
                               "ON CONFLICT(path) DO UPDATE SET mtime = excluded.mtime",
                               fmt::format("C:\\watched\\file{}.config", n % 100), n);
                tx.commit();
                ++commits;
            } catch (const std::exception&) {
                note_wait();
                ++failures;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
    }
};

// Old blobs: 500 that only removed events name (they go at the end of the
// pass) and 500 that kept events name (they stay).
void add_old_blobs(EventStore& store, int half) {
    sql::Transaction tx(store.conn);
    for (int i = 0; i < 1000; ++i) {
        // File events are those with n % 10 of 7 or 8; their before_sha is n.
        const int n = (i < 500 ? half / 5 : half + half / 2) + 7 + 10 * (i % 500);
        store.conn.run("INSERT OR IGNORE INTO blobs(sha256, size, created_at, data) VALUES (?, 4, ?, X'00010203')",
                       fmt::format("{:064x}", n), storage_timestamp(bench::event_time(0)));
    }
    tx.commit();
}

// Arg: the store, 1 for the benchmark store of one million events
// (bench_store.hpp), 10 for the large store.
void BM_RetentionOfHalfWhileThePipelineWrites(benchmark::State& state) {
    const bool large = state.range(0) == 10;
    const int half = large ? static_cast<int>(bench::kLargeStoreEvents / 2) : bench::kEvents / 2;
    for (auto _ : state) {
        state.PauseTiming();
        BenchDir dir;
        std::filesystem::copy_file(large ? bench::large_store() : bench::build_store(), dir.db());
        {
            EventStore store = open_event_store(dir.db());
            add_old_blobs(store, half);
        }
        LogCapture log;
        auto clock = std::make_shared<HalfwayClock>(half);
        Config config;
        config.server.name = "srv-app-01";
        config.security.hold_seconds = 0;
        config.security.retention_days = HalfwayClock::kRetentionDays;
        auto pipeline = std::make_unique<SecurityPipeline>(open_event_store(dir.db()), config, clock);
        auto recorder = std::make_unique<DelayRecorder>(clock);
        DelayRecorder& delays = *recorder;
        pipeline->forwarders.push_back(std::move(recorder));
        auto channel = make_event_channel();
        RunningFlag running;
        std::atomic<bool> pass_over{false};
        OtherWriter other;
        EventStore other_store = open_event_store(dir.db());
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        NamedThread thread = start_pipeline_thread(std::move(channel.receiver), std::move(pipeline), running);
        std::thread second([&] { other.run(other_store, pass_over); });
        std::int64_t sent = 0;
        double pass_seconds = 0;
        for (int tick = 0;; ++tick) {
            for (int i = 0; i < 20; ++i) {
                Event e = bench::generated_event(7 + 10 * (tick * 20 + i) % 100'000);
                e.ts = clock->now_utc();
                e.action = "file.modified";
                send_event(channel.sender, std::move(e));
                ++sent;
            }
            std::this_thread::sleep_for(milliseconds(100));
            if (log.count("pruned old events") + log.count("retention pruning failed") > 0) {
                pass_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                break;
            }
        }
        channel.sender.release();
        thread.join();
        pass_over = true;
        second.join();

        state.PauseTiming();
        state.counters["pass_seconds"] = pass_seconds;
        state.counters["longest_event_delay_ms"] = static_cast<double>(delays.longest().count());
        state.counters["events_sent"] = static_cast<double>(sent);
        state.counters["events_committed"] = static_cast<double>(delays.count());
        state.counters["other_writer_longest_wait_ms"] = static_cast<double>(other.longest_wait.count());
        state.counters["other_writer_failures"] = other.failures;
        state.counters["busy_timeout_ms"] = 10'000;
        state.counters["batches_kept_busy"] = static_cast<double>(log.count("batch kept for the next attempt"));
        state.counters["batches_dropped"] = static_cast<double>(log.count("batch dropped"));
        state.counters["pass_failed"] = static_cast<double>(log.count("retention pruning failed"));
        state.counters["load"] = bench::load_average();
        {
            EventStore check = open_event_store_read_only(dir.db());
            state.counters["first_id_left"] =
                static_cast<double>(check.conn.query_one<std::int64_t>("SELECT min(id) FROM events").value_or(0));
            state.counters["blobs_left"] =
                static_cast<double>(check.conn.query_one<std::int64_t>("SELECT count(*) FROM blobs").value_or(0));
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_InsertRateAsTheStoreGrows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_InsertRate)->Arg(0)->Arg(bench::kLargeStoreEvents)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RetentionOfHalfWhileThePipelineWrites)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
