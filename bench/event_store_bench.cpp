// Event inserts, one transaction per batch of 500, with rising times as a
// running agent writes them: 20,000 process events, 50 ms apart.
//
// Side by side (rows/s):
// - ChainedInsert/agent: `insert_event` on a store opened the agent's way,
//   the pipeline's own path;
// - PlainInsert/agent: the same rows with their stored texts built
//   beforehand and fixed hash columns, on the same connection settings:
//   the difference to the chained insert is the cost of the chain (stored
//   texts, hash input, SHA-256);
// - PlainInsert/sqlite_defaults and ChainedInsert/sqlite_defaults: the
//   same on a connection with only the pragmas the file format asks for
//   (WAL, synchronous NORMAL) and SQLite's defaults otherwise: the gain of
//   the writer's connection settings.
// ExpressionIndexCost/N measures the chained insert with none (-1), one
// (N) or all (99) of the schema's `lower(column)` search indexes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <vector>

#include "bench_dir.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/timestamp.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kBatch = 500;
constexpr int kBatches = 40;
constexpr int kRows = kBatch * kBatches;

// A process event of realistic size, unique per number so the full-text
// index grows as it would, 50 ms after the one before.
Event make_event(int n) {
    const UtcTime ts = sys_days(2024y / 1 / 2) + milliseconds(50) * n + microseconds(n % 997);
    Event e = Event::make(Category::Process, "process.start",
                          fmt::format("process started: powershell.exe by CONTOSO\\admin{} (pid {})", n % 50, 4000 + n),
                          ts);
    e.host = "srv-app-01";
    e.outcome = Outcome::Success;
    e.severity = Severity::Low;
    e.user = fmt::format("CONTOSO\\admin{}", n % 50);
    e.session_id = fmt::format("3f2a{:08x}-1c2d-4e5f-8a9b-0c1d2e3f4a5b", n % 97);
    e.process = ProcessInfo{static_cast<std::uint32_t>(4000 + n), 812, "powershell.exe",
                            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                            fmt::format("powershell.exe -NoProfile -ExecutionPolicy Bypass -File "
                                        "C:\\Scripts\\maintenance\\rotate-logs-{}.ps1 -Days 30 -Verbose",
                                        n),
                            "C:\\Scripts", "explorer.exe", std::nullopt};
    e.set_detail("logon_id", fmt::format("0x{:x}", 0x3e7 + n % 13));
    e.set_detail("elevated", true);
    return e;
}

const std::vector<Event>& bench_events() {
    static const std::vector<Event> events = [] {
        std::vector<Event> v;
        v.reserve(kRows);
        for (int n = 0; n < kRows; ++n) v.push_back(make_event(n));
        return v;
    }();
    return events;
}

enum class Settings { Agent, SqliteDefaults };

// A new store with the full schema, connected the agent's way or with
// SQLite's defaults beyond the file format's own pragmas.
EventStore open_bench_store(const BenchDir& dir, Settings settings) {
    EventStore store = open_event_store(dir.db());
    if (settings == Settings::Agent) return store;
    store.conn = sql::Db::open(dir.db().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    store.conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    return store;
}

void chained_batches(benchmark::State& state, EventStore& store) {
    std::vector<Event> events = bench_events();
    int next = 0;
    for (auto _ : state) {
        sql::Transaction tx(store.conn);
        EventWriter writer{store.head, store.conn};
        for (int i = 0; i < kBatch; ++i) insert_event(writer, events[next++ % kRows]);
        tx.commit();
        store.head = writer.head;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ChainedInsert(benchmark::State& state, Settings settings) {
    BenchDir dir;
    EventStore store = open_bench_store(dir, settings);
    chained_batches(state, store);
}

// The same rows with their stored texts built beforehand and fixed hash
// columns: only SQLite's own work remains.
void BM_PlainInsert(benchmark::State& state, Settings settings) {
    BenchDir dir;
    EventStore store = open_bench_store(dir, settings);
    struct Row {
        std::string ts, category, outcome, process, details;
        const Event* event;
    };
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (const Event& e : bench_events())
        rows.push_back(Row{storage_timestamp(e.ts), std::string(category_name(e.category)),
                           std::string(outcome_name(e.outcome)), e.process->to_json(), *e.details_json(), &e});
    const std::string hash(GENESIS_HASH);
    int next = 0;
    for (auto _ : state) {
        sql::Transaction tx(store.conn);
        for (int i = 0; i < kBatch; ++i) {
            const Row& r = rows[next++ % kRows];
            const Event& e = *r.event;
            auto st = store.conn.cached(kInsertEventSql);
            st->bind_all(r.ts, e.host, r.category, e.action, r.outcome, static_cast<int>(e.severity), e.user,
                         e.src_ip, e.session_id, e.process->pid, e.process->name, e.process->command_line, r.process,
                         e.target, e.message, r.details, e.before_sha, e.after_sha, hash, hash);
            st->run();
        }
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The chained insert with only some of the schema's expression indexes:
// -1 none, 99 all, otherwise the one with that position (by name).
void BM_ExpressionIndexCost(benchmark::State& state) {
    BenchDir dir;
    EventStore store = open_event_store(dir.db());
    struct Index {
        std::string name, sql;
    };
    std::vector<Index> indexes;
    {
        auto st = store.conn.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql LIKE '%lower(%' ORDER BY name");
        while (st.step()) indexes.push_back(Index{st.text(0), st.text(1)});
    }
    const auto keep = state.range(0);
    if (keep != 99) {
        if (keep >= static_cast<std::int64_t>(indexes.size())) {
            state.SkipWithError("no such index");
            return;
        }
        for (std::size_t i = 0; i < indexes.size(); ++i)
            if (static_cast<std::int64_t>(i) != keep) store.conn.exec("DROP INDEX " + indexes[i].name);
        state.SetLabel(keep < 0 ? "none" : indexes[static_cast<std::size_t>(keep)].name);
    } else {
        state.SetLabel("all");
    }
    chained_batches(state, store);
}

void BM_EventHash(benchmark::State& state) {
    const Event& e = bench_events().front();
    const std::string ts = storage_timestamp(e.ts), process = e.process->to_json(), details = *e.details_json();
    const HashedFields fields{ts, e.host, "process", e.action, "success", "1", *e.user, "", *e.session_id, process,
                              "", e.message, details, "", ""};
    for (auto _ : state) benchmark::DoNotOptimize(compute_event_hash(GENESIS_HASH, fields));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_PlainInsert, sqlite_defaults, Settings::SqliteDefaults)
    ->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChainedInsert, sqlite_defaults, Settings::SqliteDefaults)
    ->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainInsert, agent, Settings::Agent)
    ->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChainedInsert, agent, Settings::Agent)
    ->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpressionIndexCost)
    ->DenseRange(-1, 5)->Arg(99)->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventHash);

}  // namespace
