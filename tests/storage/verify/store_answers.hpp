// What the commands' queries answer on a store, for the tests and the fuzz
// target of `verify` that hold a store it calls sound to answer as a copy
// of it whose indexes were all rebuilt (every index by REINDEX, the
// full-text index by its own rebuild) does: searches by every field
// (values taken from the rows themselves, in other letter cases too), by
// time, severity and words, the session list and each session's events,
// each event, each stored content and each state value.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/agent_state.hpp"
#include "storage/content_blobs.hpp"
#include "storage/queries/event_query.hpp"
#include "storage/queries/event_reader.hpp"
#include "storage/queries/session_reader.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/text.hpp"

namespace tw::store_answers {

// The answer of one call, or the error it gave.
template <class F>
std::string answer_of(const std::string& what, F&& call) {
    try {
        return what + ": " + call();
    } catch (const std::exception& e) {
        return what + ": error " + e.what();
    }
}

inline std::string event_ids(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) out += std::to_string(e.id.value_or(-1)) + " ";
    return out;
}

// The texts the rows of `sql` give (one column), from `source`.
inline std::vector<std::string> column_texts(sql::Db& source, const std::string& sql) {
    std::vector<std::string> out;
    for (auto st = source.prepare(sql); st.step();)
        if (st.column_type(0) == sql::ColumnType::Text) out.push_back(st.text(0));
    return out;
}

// The answers on `db`; the values searched for come from `source` (the
// rebuilt copy, so that both stores are asked the same).
inline std::vector<std::string> command_answers(sql::Db& db, sql::Db& source) {
    std::vector<std::string> out;
    const auto search = [&](const std::string& text, bool all_time) {
        out.push_back(answer_of("search " + text, [&] {
            SearchQuery q = parse_search_query(text);
            if (all_time) q.since = UtcTime{};
            q.limit = 1000;
            return event_ids(query_events(db, q));
        }));
    };
    search("", true);
    search("sev>=medium", true);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"user", "user"},       {"ip", "src_ip"},        {"action", "action"},          {"cat", "category"},
        {"session", "session_id"}, {"target", "target"}, {"host", "host"},              {"process", "process_name"},
        {"outcome", "outcome"}};
    for (const auto& [key, column] : fields) {
        for (const std::string& value :
             column_texts(source, "SELECT DISTINCT " + column + " FROM events NOT INDEXED ORDER BY 1 LIMIT 6")) {
            if (value.find('"') != std::string::npos || value.find('\0') != std::string::npos) continue;
            search(key + "=\"" + value + "\"", true);
            search(key + "!=\"" + value + "\"", true);
            search(key + "=\"" + ascii_upper(value) + "\"", true);
        }
    }
    for (const std::string& ts : column_texts(source, "SELECT ts FROM events NOT INDEXED ORDER BY id LIMIT 3")) {
        out.push_back(answer_of("since " + ts, [&] {
            SearchQuery q;
            q.since = stored_time_or_epoch(ts);
            q.limit = 1000;
            return event_ids(query_events(db, q));
        }));
    }
    for (const std::string& word : {"password", "stopped", "exe", "config", "C:\\", "Accepted"}) search(word, true);
    for (const bool active : {false, true}) {
        out.push_back(answer_of("sessions", [&] {
            std::string ids;
            for (const StoredSession& s : list_sessions(db, std::nullopt, active, std::nullopt, 1000)) ids += s.id + " ";
            return ids;
        }));
    }
    for (const std::string& id : column_texts(source, "SELECT id FROM sessions NOT INDEXED ORDER BY 1")) {
        out.push_back(answer_of("session " + id, [&] {
            const auto s = get_session(db, id);
            return (s ? s->id : std::string("none")) + " " + event_ids(session_events(db, id, 1000));
        }));
    }
    for (const std::string& key : column_texts(source, "SELECT key FROM state NOT INDEXED ORDER BY 1"))
        out.push_back(answer_of("state " + key, [&] { return get_state(db, key).value_or("none"); }));
    for (const std::string& key : column_texts(source, "SELECT sha256 FROM blobs NOT INDEXED ORDER BY 1"))
        out.push_back(answer_of("content " + key, [&] { return load_blob(db, key).value_or("none"); }));
    for (auto st = source.prepare("SELECT id FROM events NOT INDEXED ORDER BY id LIMIT 20"); st.step();) {
        const std::int64_t id = st.int64(0);
        out.push_back(answer_of("event " + std::to_string(id), [&] {
            const auto e = get_event(db, id);
            return e ? e->to_json() : std::string("none");
        }));
    }
    return out;
}

// A copy of the store behind `db` in memory, its indexes all rebuilt.
inline sql::Db rebuilt_copy(sql::Db& db) {
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db.handle(), "main", &size, 0);
    if (!image) throw std::runtime_error("cannot copy the store");
    sql::Db copy = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_deserialize(copy.handle(), "main", image, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        throw std::runtime_error("cannot load the copy of the store");
    copy.exec("REINDEX; INSERT INTO events_fts(events_fts) VALUES('rebuild')");
    return copy;
}

}  // namespace tw::store_answers
