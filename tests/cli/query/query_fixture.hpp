// Shared pieces of the query command tests: a store in a temporary
// directory written through the agent's own writers (events, sessions,
// content blobs), a configuration that points at it, a fixed clock one
// hour ahead of UTC, and the commands' output captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/query/query_io.hpp"
#include "config/config.hpp"
#include "core/event.hpp"
#include "security/sessions/session_store.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "test_support.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace tw::cli {

using namespace std::chrono_literals;

// 2026-03-14 12:00:00 UTC, 13:00:00 local.
inline const UtcTime kQueryNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + std::chrono::hours(12);

inline Event event_at(Category category, std::string action, std::string message, UtcTime ts,
                      Severity severity = Severity::Info) {
    Event e = Event::make(category, action, std::move(message), ts);
    e.host = "srv-01";
    e.outcome = Outcome::Success;
    e.severity = severity;
    return e;
}

struct Output {
    std::string out;
    std::string err;
};

class QueryTest : public ::testing::Test {
protected:
    QueryTest() : clock_(kQueryNow, MonoTime{}, std::chrono::hours(1)) {
        config_.storage.base_dir = dir_.path() / "data";
        config_.server.name = "srv-01";
    }

    std::filesystem::path db_path() const { return dir_.path() / "data" / "brennock.db"; }

    EventStore& writer() {
        if (!store_) store_ = open_event_store(db_path());
        return *store_;
    }

    // Appends the events in one committed batch, as the pipeline does; their
    // ids and hashes are set. Returns the id of the last one.
    std::int64_t add(std::vector<Event>& events) {
        EventStore& store = writer();
        sql::Transaction tx(store.conn);
        EventWriter w{store.head, store.conn};
        for (Event& e : events) insert_event(w, e);
        tx.commit();
        store.head = w.head;
        return events.empty() ? 0 : *events.back().id;
    }
    std::int64_t add(Event e) {
        std::vector<Event> one{std::move(e)};
        return add(one);
    }

    std::optional<std::string> get_stored_hash(std::int64_t id) {
        return writer().conn.query_one<std::string>("SELECT hash FROM events WHERE id = ?", id);
    }

    void add_session(const StoredSession& s) { upsert_session(writer().conn, "srv-01", s); }
    std::string add_blob(std::string_view content) { return store_blob(writer().conn, content, clock_); }

    template <class Command>
    Output run(Command&& command) {
        std::ostringstream out, err;
        command(QueryIo{out, err, clock_});
        return {out.str(), err.str()};
    }

    // The error chain the command ends with ("" when it succeeds).
    template <class Command>
    std::string error_of(Command&& command) {
        return failure_of([&] { run(command); });
    }

    TempDir dir_;
    Config config_;
    FakeClock clock_;
    std::optional<EventStore> store_;
};

}  // namespace tw::cli
