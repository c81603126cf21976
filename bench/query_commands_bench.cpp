// The administrator's query commands with their default arguments on the
// benchmark store of one million events, seen from a clock one minute
// after its newest event (so "the last 24 hours" and "the last 7 days"
// hold what a busy server records in that time).
//
// The commands need more than events: login sessions (one of them as busy
// as a session shown in full can be), alerts and a file change with stored
// contents. They are added once to a copy of the shared store, cached
// beside it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>

#include "bench_store.hpp"
#include "cli/query/change_commands.hpp"
#include "cli/query/doctor_command.hpp"
#include "cli/query/search_commands.hpp"
#include "cli/query/session_commands.hpp"
#include "config/config.hpp"
#include "security/sessions/session_store.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kQueryStoreVersion = 2;
constexpr int kAlerts = 1000;
constexpr int kSessions = bench::kSessionIds;

// `session` shows at most this many events of one session.
constexpr int kBusySessionEvents = 20'000;

std::string session_id(int k) { return fmt::format("S260101-{:06x}", k); }
const std::string kBusySession = "S260101-busy";

// Sessions spread over the month, eight hours each; the last ten are open.
void add_sessions(EventStore& store) {
    const auto span = bench::last_event_time() - bench::first_event_time();
    for (int k = 0; k < kSessions; ++k) {
        StoredSession s;
        s.id = session_id(k);
        s.user = fmt::format("CONTOSO\\user{}", k % 211);
        s.protocol = "rdp";
        s.src_ip = fmt::format("10.0.{}.{}", k % 13, k % 251);
        s.start_ts = bench::first_event_time() + span / kSessions * k;
        s.last_activity = s.start_ts + hours(8);
        if (k < kSessions - 10) {
            s.end_ts = s.last_activity;
            s.end_reason = "logoff";
        } else {
            s.status = StoredSessionStatus::Active;
        }
        s.keys = {fmt::format("logon:0x{:x}", k)};
        s.base_keys = 1;
        s.commands = static_cast<std::uint32_t>(k % 40);
        s.privileged = static_cast<std::uint32_t>(k % 7);
        s.max_severity = static_cast<Severity>(k % 5);
        upsert_session(store.conn, "srv-app-01", s);
    }
    StoredSession busy;
    busy.id = kBusySession;
    busy.user = "CONTOSO\\deploy";
    busy.protocol = "ssh";
    busy.src_ip = "10.0.0.7";
    busy.start_ts = bench::last_event_time() - hours(20);
    busy.last_activity = bench::last_event_time();
    busy.status = StoredSessionStatus::Active;
    busy.keys = {"logon:0xb05e"};
    busy.base_keys = 1;
    busy.commands = kBusySessionEvents;
    busy.max_severity = Severity::Low;
    upsert_session(store.conn, "srv-app-01", busy);
}

// The busy session's commands: one every 3.6 s over its 20 hours.
void add_busy_session_events(EventWriter& writer) {
    const UtcTime start = bench::last_event_time() - hours(20);
    for (int i = 0; i < kBusySessionEvents; ++i) {
        Event e = bench::generated_event(i * 10);  // a process start
        e.ts = start + milliseconds(3600) * i;
        e.session_id = kBusySession;
        insert_event(writer, e);
    }
}

// The busy session's events, alerts spread over the month, then one file
// change whose before and after contents (about 200 KB each) are stored.
// Returns the change's id.
std::int64_t add_events(EventStore& store) {
    sql::Transaction tx(store.conn);
    EventWriter writer{store.head, store.conn};
    add_busy_session_events(writer);
    const auto span = bench::last_event_time() - bench::first_event_time();
    for (int i = 0; i < kAlerts; ++i) {
        Event e = Event::make(Category::Alert, "alert.brute_force", fmt::format("burst of failed logins #{}", i),
                              bench::first_event_time() + span / kAlerts * i);
        e.host = "srv-app-01";
        e.severity = static_cast<Severity>(i % 5);
        e.user = fmt::format("CONTOSO\\user{}", i % 211);
        e.session_id = session_id(i % kSessions);
        e.set_detail("count", std::uint32_t{5});
        insert_event(writer, e);
    }
    std::string before, after;
    for (int line = 0; line < 5000; ++line) {
        before += fmt::format("    <add key=\"setting{}\" value=\"{}\" />\n", line, line * 7);
        after += fmt::format("    <add key=\"setting{}\" value=\"{}\" />\n", line, line % 100 == 0 ? line : line * 7);
    }
    Event change = Event::make(Category::File, "file.modified", "file modified: C:\\inetpub\\wwwroot\\web.config",
                               bench::last_event_time());
    change.host = "srv-app-01";
    change.target = "C:\\inetpub\\wwwroot\\web.config";
    change.before_sha = store_blob(store.conn, before);
    change.after_sha = store_blob(store.conn, after);
    insert_event(writer, change);
    tx.commit();
    store.head = writer.head;
    return *change.id;
}

struct QueryStore {
    std::filesystem::path path;
    std::int64_t change_id = 0;
};

const QueryStore& query_store() {
    static const QueryStore store = [] {
        const std::filesystem::path events = bench::build_store();
        const auto path = events.parent_path() /
                          fmt::format("query-{}-v{}.db", events.stem().string(), kQueryStoreVersion);
        const auto id_file = path.string() + ".change-id";
        if (std::filesystem::exists(path) && std::filesystem::exists(id_file)) {
            EventStore s = open_event_store_read_only(path);
            return QueryStore{path, s.conn.query_one<std::int64_t>("SELECT MAX(id) FROM events").value_or(0)};
        }
        const auto building = path.string() + fmt::format(".building-{}", ::getpid());
        std::filesystem::copy_file(events, building);
        std::int64_t id = 0;
        {
            EventStore s = open_event_store(building);
            add_sessions(s);
            id = add_events(s);
            s.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        std::filesystem::remove(building + "-wal");
        std::filesystem::remove(building + "-shm");
        std::filesystem::rename(building, path);
        std::ofstream(id_file) << id << '\n';
        return QueryStore{path, id};
    }();
    return store;
}

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

template <class Command>
void run_command(benchmark::State& state, Command command) {
    Config config;
    config.security.database = query_store().path.string();
    config.server.name = "srv-app-01";
    NullBuffer null;
    std::ostream out(&null);
    FakeClock clock(bench::last_event_time() + minutes(1));
    const cli::QueryIo io{out, out, clock};
    for (auto _ : state) command(config, io);
}

void BM_Search(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_search(c, cli::Search{{}, "24h", std::nullopt, 200, false}, io);
    });
}
void BM_SearchJson(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_search(c, cli::Search{{}, "24h", std::nullopt, 200, true}, io);
    });
}
void BM_Alerts(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_alerts(c, cli::Alerts{std::nullopt, "7d", "low", 200, false}, io);
    });
}
void BM_AlertCard(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_alerts(c, cli::Alerts{query_store().change_id - 1, "7d", "low", 200, false}, io);
    });
}
void BM_Sessions(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_sessions(c, cli::Sessions{"7d", false, std::nullopt, 100, false}, io);
    });
}
void BM_SessionTimeline(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_session(c, cli::Session{session_id(4000), std::nullopt, false, false}, io);
    });
}
void BM_SessionJson(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_session(c, cli::Session{session_id(4000), std::nullopt, true, false}, io);
    });
}
void BM_SessionHtml(benchmark::State& state) {
    const auto page = std::filesystem::temp_directory_path() / fmt::format("tarnwick-bench-session-{}.html", ::getpid());
    run_command(state, [&](const Config& c, const cli::QueryIo& io) {
        cli::cmd_session(c, cli::Session{session_id(4000), page, false, false}, io);
    });
    std::filesystem::remove(page);
}
void BM_BusySessionTimeline(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_session(c, cli::Session{kBusySession, std::nullopt, false, false}, io);
    });
}
void BM_BusySessionHtml(benchmark::State& state) {
    const auto page = std::filesystem::temp_directory_path() / fmt::format("tarnwick-bench-busy-{}.html", ::getpid());
    run_command(state, [&](const Config& c, const cli::QueryIo& io) {
        cli::cmd_session(c, cli::Session{kBusySession, page, false, false}, io);
    });
    std::filesystem::remove(page);
}
void BM_Changes(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_changes(c, cli::Changes{std::nullopt, "7d", 200, false}, io);
    });
}
void BM_Diff(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_diff(c, cli::Diff{query_store().change_id, false, false}, io);
    });
}
void BM_Doctor(benchmark::State& state) {
    run_command(state, [](const Config& c, const cli::QueryIo& io) {
        cli::cmd_doctor(c, "tarnwick.toml", io);
    });
}

BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alerts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlertCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusySessionTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusySessionHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Changes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Diff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Doctor)->Unit(benchmark::kMillisecond);

}  // namespace
