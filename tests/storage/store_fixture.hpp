// Shared pieces of the event store tests: a fresh store in a temporary
// directory, a plain event to insert, and a reader of stored rows.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "test_support.hpp"

namespace tw {

// The first column of every row the query gives, as text, read through a
// read-only connection (so it also works beside a running agent).
inline std::vector<std::string> query_column(const std::filesystem::path& db, const std::string& sql) {
    EventStore store = open_event_store_read_only(db);
    auto st = store.conn.prepare(sql);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

inline Event sample_event(std::string message, std::chrono::seconds offset = std::chrono::seconds(0)) {
    using namespace std::chrono;
    const UtcTime base = sys_days(2024y / 1 / 2) + 3h + 4min + 5s;
    Event e = Event::make(Category::Auth, "session.start", std::move(message), base + offset);
    e.host = "h";
    e.outcome = Outcome::Success;
    e.severity = Severity::Medium;
    e.details = nlohmann::json::object();
    return e;
}

// Appends the events in one committed batch, as the pipeline does; their
// ids and hashes are set.
inline void append_events(EventStore& store, std::vector<Event>& events) {
    sql::Transaction tx(store.conn);
    EventWriter writer{store.head, store.conn};
    for (auto& e : events) insert_event(writer, e);
    tx.commit();
    store.head = writer.head;
}

// Appends one event a message, made by `sample_event`, in one committed
// batch.
inline void insert_committed(EventStore& store, const std::vector<std::string>& messages) {
    std::vector<Event> events;
    for (const std::string& m : messages) events.push_back(sample_event(m));
    append_events(store, events);
}

// The texts the chain hash of row `id` covers, in hash order (severity in
// decimal, NULL as the empty text), with the row's previous and own hash.
struct HashedRow {
    std::string prev_hash, hash;
    std::vector<std::string> fields;

    // The hash of the row's texts as they are stored now.
    std::string recomputed() const {
        HashedFields views;
        for (std::size_t i = 0; i < views.size(); ++i) views[i] = fields[i];
        return compute_event_hash(prev_hash, views);
    }
};

inline HashedRow hashed_row(sql::Db& db, std::int64_t id) {
    auto st = db.prepare(
        "SELECT prev_hash, hash, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, "
        "target, message, details, before_sha, after_sha FROM events WHERE id = ?");
    st.bind_all(id);
    if (!st.step()) throw std::runtime_error("no event " + std::to_string(id));
    HashedRow row{st.text(0), st.text(1), {}};
    for (int i = 2; i < 2 + static_cast<int>(kHashedFieldCount); ++i)
        row.fields.push_back(i == 7 ? std::to_string(st.int64(i)) : st.opt_text(i).value_or(""));
    return row;
}

// Damages the database file at `db` the way a disk fault would: the type
// byte of the b-tree page that `page_query` names (one row, one number)
// becomes 0, which no page type has. The write-ahead log is moved into
// the file first; connections opened afterwards see the damage.
inline void break_page(const std::filesystem::path& db, const std::string& page_query) {
    std::int64_t page = 0, page_size = 0;
    {
        sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        page = conn.query_one<std::int64_t>(page_query).value();
        page_size = conn.query_one<std::int64_t>("PRAGMA page_size").value();
    }
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * page_size);
    file.put('\0');
    ASSERT_TRUE(file.good());
}

// The query for the root page of the table or index `name`.
inline std::string root_page_of(const std::string& name) {
    return "SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'";
}

class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return dir_.path() / "data" / "brennock.db"; }
    EventStore open() { return open_event_store(db_path()); }
    EventStore open_read_only() { return open_event_store_read_only(db_path()); }

    TempDir dir_;
};

}  // namespace tw
