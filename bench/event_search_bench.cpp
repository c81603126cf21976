// Searches, chain verification and the check of the file's structure on
// the benchmark store of one million generated events (see
// bench_store.hpp).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <iostream>
#include <ostream>

#include "bench_store.hpp"
#include "core/sha256.hpp"
#include "storage/verify/event_chain.hpp"
#include "storage/verify/store_verifier.hpp"
#include "storage/verify/stored_contents.hpp"
#include "storage/verify/full_text/full_text_check.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_query.hpp"
#include "storage/queries/event_reader.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

using bench::build_store;
using bench::kEvents;
using bench::last_event_time;

EventStore& bench_store() {
    static EventStore store = open_event_store_read_only(build_store());
    return store;
}

enum class Plan {
    Chosen,  // query_events: what the commands run
    Plain,   // the statement of build_event_query as it stands, whatever its cost
};

void run_search(benchmark::State& state, const std::string& text, bool last_day, Plan plan) {
    EventStore& store = bench_store();
    SearchQuery query = parse_search_query(text);
    if (last_day) query.since = last_event_time() - hours(24);
    std::size_t found = 0;
    for (auto _ : state) {
        if (plan == Plan::Chosen) {
            found = query_events(store.conn, query).size();
            continue;
        }
        const EventQuerySql q = build_event_query(query);
        sql::Statement st = store.conn.prepare(q.sql);
        int index = 0;
        for (const auto& param : q.params) std::visit([&](const auto& v) { st.bind(++index, v); }, param);
        std::vector<Event> events;
        while (st.step()) events.push_back(event_from_row(st));
        found = events.size();
    }
    state.counters["rows"] = static_cast<double>(found);
}

// `search` runs with a window of the last 24 hours unless told otherwise.
constexpr bool kDay = true, kAllTime = false;

#define SEARCH(name, text, window)                                                            \
    BENCHMARK_CAPTURE(run_search, name, text, window, Plan::Chosen)->Unit(benchmark::kMillisecond)
#define SEARCH_BOTH(name, text, window)                                                       \
    SEARCH(name, text, window);                                                               \
    BENCHMARK_CAPTURE(run_search, name##_plain_statement, text, window, Plan::Plain)           \
        ->Unit(benchmark::kMillisecond)

SEARCH(field_selective_day, "user=CONTOSO\\auditor", kDay);
SEARCH(field_selective_all_time, "user=CONTOSO\\auditor", kAllTime);
SEARCH(field_selective_ip_all_time, "ip=10.5.5.5", kAllTime);
SEARCH(field_common_day, "cat=process", kDay);
SEARCH(field_common_all_time, "cat=process", kAllTime);
SEARCH_BOTH(term_rare_day, "mimikatz", kDay);
SEARCH_BOTH(term_rare_all_time, "mimikatz", kAllTime);
SEARCH_BOTH(term_common_day, "Accepted", kDay);
SEARCH_BOTH(term_common_all_time, "Accepted", kAllTime);
SEARCH(field_selective_and_common_term_all_time, "user=CONTOSO\\auditor started", kAllTime);
SEARCH(two_common_terms_all_time, "Accepted password", kAllTime);

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

void BM_Verify(benchmark::State& state) {
    EventStore& store = bench_store();
    NullBuffer null;
    std::ostream out(&null);
    bool intact = false;
    for (auto _ : state) intact = verify_chain(store.conn, out);
    if (!intact) state.SkipWithError("benchmark store does not verify");
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// `verify` as the command runs it: a new read-only connection for each
// run, so the page cache starts empty, as in a new process; the file's
// pages are in the operating system's cache either way. Arg 0 keeps the
// connection as the command opens it; 1 also sets the memory map off
// beforehand, which readers no longer keep (the two should agree).
void BM_VerifyNewConnection(benchmark::State& state) {
    const auto path = build_store();
    NullBuffer null;
    std::ostream out(&null);
    bool intact = false;
    for (auto _ : state) {
        EventStore store = open_event_store_read_only(path);
        if (state.range(0) == 1) store.conn.exec("PRAGMA mmap_size=0");
        intact = verify_chain(store.conn, out);
    }
    if (!intact) state.SkipWithError("benchmark store does not verify");
    state.SetLabel(state.range(0) == 1 ? "unmapped beforehand" : "as the command opens it");
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// What `verify` cannot go below: stepping through the same columns of
// every row in one read transaction and hashing each row's chain input,
// with no checks at all.
void BM_VerifyFloor(benchmark::State& state) {
    EventStore& store = bench_store();
    std::string input;
    for (auto _ : state) {
        sql::Transaction snapshot(store.conn, sql::Transaction::Kind::Deferred);
        sql::Statement row = store.conn.prepare(
            "SELECT id, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, target, "
            "message, details, before_sha, after_sha, prev_hash, hash, pid, process_name, command_line FROM events "
            "ORDER BY id");
        sqlite3_stmt* st = row.handle();
        auto text = [st](int col) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            return std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
        };
        while (row.step()) {
            benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
            input.assign(text(16));
            for (int col = 1; col <= 15; ++col) {
                input += '\x1F';
                if (col == 6)
                    input += static_cast<char>('0' + sqlite3_column_int64(st, col));
                else
                    input += text(col);
            }
            benchmark::DoNotOptimize(text(17));
            benchmark::DoNotOptimize(sqlite3_column_int64(st, 18));
            benchmark::DoNotOptimize(text(19));
            benchmark::DoNotOptimize(text(20));
            benchmark::DoNotOptimize(sha256_hex_digits(input));
        }
        snapshot.commit();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// The whole `verify` command: the chain as BM_VerifyNewConnection/0, and
// beside it the check of the file's structure on its own connection; the
// target is at most 1.5 times the chain alone.
void BM_VerifyWithStructureCheck(benchmark::State& state) {
    const auto path = build_store();
    NullBuffer null;
    std::ostream out(&null);
    bool intact = false;
    for (auto _ : state) intact = verify_store(path, out);
    if (!intact) state.SkipWithError("benchmark store does not verify");
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// The structure check alone, on a new read-only connection: arg 0 as
// `verify` opens it, 1 with the memory map set off beforehand (readers
// keep none: the two should agree).
void BM_StructureCheck(benchmark::State& state) {
    const auto path = build_store();
    bool sound = false;
    for (auto _ : state) {
        EventStore store = open_event_store_read_only(path);
        if (state.range(0) == 1) store.conn.exec("PRAGMA mmap_size=0");
        sound = !find_store_damage(store.conn);
    }
    if (!sound) state.SkipWithError("benchmark store is damaged");
    state.SetLabel(state.range(0) == 1 ? "unmapped beforehand" : "as verify opens it");
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// The full-text index's check alone, as `verify` runs it beside the chain
// (on a new read-only connection of its own, against the events).
void BM_FullTextCheck(benchmark::State& state) {
    const auto path = build_store();
    bool sound = false;
    for (auto _ : state) {
        EventStore store = open_event_store_read_only(path);
        sound = !find_full_text_damage(store.conn);
    }
    if (!sound) state.SkipWithError("benchmark store's full-text index is damaged");
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// The check of the stored file contents alone, on a new read-only
// connection read through the page cache, as `verify` runs it.
void BM_ContentCheck(benchmark::State& state) {
    const auto path = build_store();
    bool sound = false;
    for (auto _ : state) {
        EventStore store = open_event_store_read_only(path);
        sound = find_content_damage(store.conn).empty();
    }
    if (!sound) state.SkipWithError("benchmark store's contents are damaged");
    state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyNewConnection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyWithStructureCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StructureCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullTextCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContentCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
