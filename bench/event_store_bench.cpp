// Chained event inserts against plain inserts of the same rows into the
// same schema, one transaction per batch of 500. The difference is the
// cost of the chain: stored-form texts, the hash input and SHA-256.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "bench_dir.hpp"
#include "storage/event_store.hpp"
#include "storage/event_writer.hpp"
#include "storage/sqlite_transaction.hpp"
#include "util/helpers.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kBatch = 500;
constexpr int kBatches = 40;

// A process event of realistic size, unique per number so the full-text
// index grows as it would.
Event make_event(int n) {
    const UtcTime ts = sys_days(2024y / 1 / 2) + seconds(n) + nanoseconds(123456789);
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

void BM_ChainedInsert(benchmark::State& state) {
    BenchDir dir;
    EventStore store = open_event_store(dir.db());
    std::vector<Event> events;
    for (int i = 0; i < kBatch; ++i) events.push_back(make_event(i));
    int n = 0;
    for (auto _ : state) {
        sql::Transaction tx(store.conn);
        EventWriter writer{store.head, store.conn};
        for (auto& e : events) {
            e.message.replace(e.message.size() - 5, 4, fmt::format("{:04}", n++ % 10000));
            insert_event(writer, e);
        }
        tx.commit();
        store.head = writer.head;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same rows with their stored texts built beforehand and fixed hash
// columns: only SQLite's own work remains.
void BM_PlainInsert(benchmark::State& state) {
    BenchDir dir;
    EventStore store = open_event_store(dir.db());
    struct Row {
        std::string ts, category, outcome, process, details;
        Event event;
    };
    std::vector<Row> rows;
    for (int i = 0; i < kBatch; ++i) {
        Event e = make_event(i);
        rows.push_back(Row{storage_timestamp(e.ts), std::string(category_name(e.category)),
                           std::string(outcome_name(e.outcome)), e.process->to_json(), *e.details_json(), e});
    }
    const std::string hash(GENESIS_HASH);
    int n = 0;
    for (auto _ : state) {
        sql::Transaction tx(store.conn);
        for (auto& r : rows) {
            Event& e = r.event;
            e.message.replace(e.message.size() - 5, 4, fmt::format("{:04}", n++ % 10000));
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

void BM_EventHash(benchmark::State& state) {
    const Event e = make_event(1);
    const std::string ts = storage_timestamp(e.ts), process = e.process->to_json(), details = *e.details_json();
    const HashedFields fields{ts, e.host, "process", e.action, "success", "1", *e.user, "", *e.session_id, process,
                              "", e.message, details, "", ""};
    for (auto _ : state) benchmark::DoNotOptimize(compute_event_hash(GENESIS_HASH, fields));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainInsert)->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChainedInsert)->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventHash);

}  // namespace
