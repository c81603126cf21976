// Searches and chain verification on a store of one million generated
// events spread over 30 days, one every 2.592 s.
//
// The store takes minutes to build (the trigram index dominates), so it is
// built once, in large transactions, and kept under the temporary
// directory keyed by a version; later runs reuse it. Bump kStoreVersion
// when the generated events change.
//
// Rare values: the user "CONTOSO\auditor" and the word "mimikatz" in the
// command line appear in every 10,000th event (100 each, spread evenly).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <iostream>
#include <ostream>

#include "storage/chain_verifier.hpp"
#include "storage/event_query.hpp"
#include "storage/event_reader.hpp"
#include "storage/event_store.hpp"
#include "storage/event_writer.hpp"
#include "storage/sqlite_transaction.hpp"
#include "util/helpers.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kStoreVersion = 2;
constexpr int kEvents = 1'000'000;
constexpr int kBatch = 50'000;
constexpr int kRareEvery = 10'000;
const UtcTime kStart = sys_days(2026y / 1 / 1);
constexpr milliseconds kStep{2'592};

UtcTime event_time(int n) { return kStart + kStep * n; }
UtcTime last_event_time() { return event_time(kEvents - 1); }

Event generated_event(int n) {
    const bool rare = n % kRareEvery == kRareEvery / 2;
    const std::string user = rare ? "CONTOSO\\auditor" : fmt::format("CONTOSO\\user{}", n % 211);
    Event e;
    e.ts = event_time(n) + microseconds(n % 1000);
    e.host = "srv-app-01";
    e.outcome = Outcome::Success;
    e.user = user;
    switch (n % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
            e.category = Category::Process;
            e.action = "process.start";
            e.severity = Severity::Low;
            const std::string tool = rare ? "mimikatz.exe" : fmt::format("tool{}.exe", n % 97);
            e.process = ProcessInfo{static_cast<std::uint32_t>(4000 + n % 60000), 812, tool,
                                    "C:\\Tools\\" + tool,
                                    fmt::format("{} -NoProfile -File C:\\Scripts\\job-{}.ps1 -Days {} -Verbose", tool,
                                                n % 1543, n % 90),
                                    "C:\\Scripts", "explorer.exe", std::nullopt};
            e.message = fmt::format("process started: {} by {}", tool, user);
            e.session_id = fmt::format("S260101-{:06x}", n % 4099);
            e.set_detail("elevated", n % 3 == 0);
            break;
        }
        case 4:
        case 5:
        case 6:
            e.category = Category::Auth;
            e.action = n % 7 == 0 ? "auth.failure" : "session.start";
            e.outcome = n % 7 == 0 ? Outcome::Failure : Outcome::Success;
            e.severity = n % 7 == 0 ? Severity::Medium : Severity::Info;
            e.src_ip = fmt::format("10.{}.{}.{}", n % 13, n % 251, n % 199);
            e.message = fmt::format("Accepted password for {} from {} port {}", user, *e.src_ip, 40000 + n % 20000);
            e.set_detail("protocol", "rdp");
            break;
        case 7:
        case 8:
            e.category = Category::File;
            e.action = "file.modified";
            e.severity = Severity::Low;
            e.user.reset();
            e.target = fmt::format("C:\\inetpub\\wwwroot\\app{}\\web-{}.config", n % 17, n % 3011);
            e.message = fmt::format("file modified: {}", *e.target);
            e.before_sha = fmt::format("{:064x}", n);
            e.after_sha = fmt::format("{:064x}", n + 1);
            break;
        default:
            e.category = Category::Service;
            e.action = "service.state";
            e.severity = Severity::Info;
            e.target = fmt::format("Service{}", n % 53);
            e.message = fmt::format("Service {} stopped", *e.target);
            e.set_detail("previous_state", "running");
            break;
    }
    return e;
}

std::filesystem::path build_store() {
    const auto dir = std::filesystem::temp_directory_path() / "tarnwick-bench-cache";
    const auto path = dir / fmt::format("events-1m-v{}.db", kStoreVersion);
    if (std::filesystem::exists(path)) return path;

    std::filesystem::create_directories(dir);
    const auto building = dir / fmt::format("events-1m-v{}.building-{}.db", kStoreVersion, ::getpid());
    std::cerr << "building the benchmark store of " << kEvents << " events at " << path << " (minutes; reused later)"
              << std::endl;
    {
        EventStore store = open_event_store(building);
        store.conn.exec("PRAGMA cache_size=-524288");
        for (int first = 0; first < kEvents; first += kBatch) {
            sql::Transaction tx(store.conn);
            EventWriter writer{store.head, store.conn};
            for (int n = first; n < first + kBatch; ++n) {
                Event e = generated_event(n);
                insert_event(writer, e);
            }
            tx.commit();
            store.head = writer.head;
            std::cerr << "  " << first + kBatch << " events" << std::endl;
        }
        store.conn.exec("INSERT INTO events_fts(events_fts) VALUES('optimize')");
        store.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::filesystem::remove(building.string() + "-wal");
    std::filesystem::remove(building.string() + "-shm");
    std::filesystem::rename(building, path);
    return path;
}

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

BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
