// Reading stored rows back. A database may have been damaged or tampered
// with, so its rows are outside input: any values, of any SQL kind, in an
// `events` or `sessions` row must either fail the read with an error or
// give a record that every command prints (event table and JSON lines,
// alert card, session JSON and HTML page; the JSON valid); the chain
// verifier must report on any rows; stored process records and file
// contents must read or fail cleanly, and the check of stored contents
// must report on any content rows and any file events naming them.
//
// The verifier must never call intact a row whose hashed texts hold the
// byte 0x1F that separates them in the hash input, whatever its hashes.
//
// Input: a mode letter, then records separated by 0x1E, each made of
// fields separated by 0x1F. A field is a kind letter and its value:
// "n" NULL, "i" an integer, "r" a real, "b" a blob, "t" a text, "x" a
// text in which each 0x1D stands for 0x1F; a field that starts with any
// other byte is a text as a whole.
//   e  event rows: the 17 read columns, then prev_hash, pid, process_name
//      and command_line; they are read back one by one, then inserted
//      into a store and verified
//   s  session rows (the 19 read columns), and event rows (more fields)
//      whose events the session page of each later session lists
//   p  a stored process record (the rest of the input)
//   z  a stored file content, raw DEFLATE (the rest of the input)
//   c  content rows (sha256, size, created_at, data) and, as records of
//      three fields, file events naming contents (id, before_sha,
//      after_sha); the contents are then checked
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/query/alert_card.hpp"
#include "cli/query/event_table.hpp"
#include "cli/query/session_report.hpp"
#include "cli/query/session_view.hpp"
#include "core/event.hpp"
#include "fuzz_support.hpp"
#include "storage/verify/event_chain.hpp"
#include "storage/verify/store_verifier.hpp"
#include "storage/verify/stored_contents.hpp"
#include "storage/event_schema.hpp"
#include "storage/queries/event_reader.hpp"
#include "storage/queries/session_reader.hpp"
#include "storage/raw_deflate.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

#include <sqlite3.h>

namespace {

using namespace tw;

constexpr int kEventFields = 21;
constexpr int kSessionFields = 19;

sql::Db& database() {
    static sql::Db db = [] {
        sql::Db d = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        d.exec(kEventStoreSchema);
        return d;
    }();
    return db;
}

void bind_field(sql::Statement& st, int index, std::string_view field) {
    const char kind = field.empty() ? 't' : field.front();
    const std::string_view value = field.empty() ? field : field.substr(1);
    switch (kind) {
        case 'n':
            st.bind_null(index);
            break;
        case 'i':
            st.bind_int64(index, std::strtoll(std::string(value).c_str(), nullptr, 10));
            break;
        case 'r':
            st.bind_double(index, std::strtod(std::string(value).c_str(), nullptr));
            break;
        case 'b':
            st.bind_blob(index, value);
            break;
        case 't':
            st.bind_text(index, value);
            break;
        case 'x': {
            std::string text(value);
            std::replace(text.begin(), text.end(), '\x1d', '\x1f');
            st.bind_text(index, text);
            break;
        }
        default:
            st.bind_text(index, field);
    }
}

// "SELECT ?1, ?2, ..." with the record's fields bound: a row whose values
// keep the SQL kinds they were given.
sql::Statement select_of(const std::vector<std::string_view>& fields, int count) {
    std::string sql = "SELECT ";
    for (int i = 1; i <= count; ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    sql::Statement st = database().prepare(sql);
    for (int i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(i) < fields.size()) {
            bind_field(st, i + 1, fields[static_cast<std::size_t>(i)]);
        } else {
            st.bind_null(i + 1);
        }
    }
    return st;
}

// The events read so far in this input, for the session page.
std::vector<Event>& events_read() {
    static std::vector<Event> events;
    return events;
}

void read_event(const std::vector<std::string_view>& fields) {
    sql::Statement row = select_of(fields, kEventFields);
    if (!row.step()) fuzz::fail("a SELECT of values gave no row");
    Event event;
    try {
        event = event_from_row(row);
    } catch (const Error&) {
        return;  // an unreadable row
    }
    const std::string json = event.to_json();
    fuzz::require(nlohmann::json::accept(json), "a stored event printed as invalid JSON", json);
    fuzz::require(nlohmann::json::accept(cli::pretty_event_json(event)), "an event printed as invalid JSON");
    std::ostringstream out;
    cli::print_event_table({event}, false, out);
    cli::print_event_table({event}, true, out);
    (void)cli::alert_card(event, event.id.value_or(0), "web01");
    events_read().push_back(std::move(event));
}

void read_session(const std::vector<std::string_view>& fields) {
    sql::Statement row = select_of(fields, kSessionFields);
    if (!row.step()) fuzz::fail("a SELECT of values gave no row");
    StoredSession session;
    try {
        session = session_from_row(row);
    } catch (const Error&) {
        return;
    }
    fuzz::require(session.base_keys <= session.keys.size(), "more base keys than keys");
    const std::string json = cli::session_json<nlohmann::ordered_json>(session).dump(
        2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    fuzz::require(nlohmann::json::accept(json), "a stored session printed as invalid JSON", json);
    (void)cli::session_risk_score(session);
    (void)cli::session_duration(session, UtcTime(std::chrono::seconds(1'772'357'700)));
    (void)cli::session_report_html(session, events_read(), "web01");
}

void verify_rows(const std::vector<std::vector<std::string_view>>& rows) {
    sql::Db& db = database();
    db.exec("DELETE FROM events");
    for (const auto& fields : rows) {
        sql::Statement insert = db.prepare(
            "INSERT OR IGNORE INTO events (id, ts, host, category, action, outcome, severity, user, src_ip, "
            "session_id, process, target, message, details, before_sha, after_sha, hash, prev_hash, pid, "
            "process_name, command_line) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
            "?15, ?16, ?17, ?18, ?19, ?20, ?21)");
        for (int i = 0; i < kEventFields; ++i) {
            if (static_cast<std::size_t>(i) < fields.size()) {
                bind_field(insert, i + 1, fields[static_cast<std::size_t>(i)]);
            } else {
                insert.bind_null(i + 1);
            }
        }
        try {
            insert.run();
        } catch (const Error&) {
            // a value the table refuses (a text id): the row is not stored
        }
    }
    std::ostringstream report;
    bool intact = false;
    try {
        intact = verify_chain(db, report);
    } catch (const Error&) {
        return;  // an unreadable row stops verification with an error
    }
    fuzz::require(is_valid_utf8(report.str()), "the verification report is not valid UTF-8", report.str());
    const auto separated = db.query_one<std::int64_t>(
        "SELECT count(*) FROM events WHERE instr(CAST(ts || host || category || action || outcome || "
        "coalesce(user, '') || coalesce(src_ip, '') || coalesce(session_id, '') || coalesce(process, '') || "
        "coalesce(target, '') || message || coalesce(details, '') || coalesce(before_sha, '') || "
        "coalesce(after_sha, '') AS TEXT), char(31)) > 0");
    fuzz::require(!intact || separated == 0, "a row whose hashed texts hold 0x1F verified", report.str());
}

// Binds the record's fields from parameter 1 on, NULL where it has none.
void bind_record(sql::Statement& st, const std::vector<std::string_view>& fields, int count) {
    for (int i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(i) < fields.size()) {
            bind_field(st, i + 1, fields[static_cast<std::size_t>(i)]);
        } else {
            st.bind_null(i + 1);
        }
    }
}

void check_contents(std::string_view text) {
    sql::Db& db = database();
    db.exec("DELETE FROM events; DELETE FROM blobs");
    for (std::string_view record : fuzz::split_input(text, '\x1e', 8)) {
        const auto fields = fuzz::split_input(record, '\x1f', 4);
        sql::Statement insert =
            fields.size() == 3
                ? db.prepare("INSERT OR IGNORE INTO events (id, ts, host, category, action, outcome, severity, "
                             "message, prev_hash, hash, before_sha, after_sha) VALUES (?1, '', '', 'file', '', '', 0, "
                             "'', '', '', ?2, ?3)")
                : db.prepare("INSERT OR IGNORE INTO blobs (sha256, size, created_at, data) VALUES (?1, ?2, ?3, ?4)");
        bind_record(insert, fields, fields.size() == 3 ? 3 : 4);
        try {
            insert.run();
        } catch (const Error&) {
            // a value the table refuses: the row is not stored
        }
    }
    for (const std::string& problem : find_content_damage(db))
        fuzz::require(is_valid_utf8(problem), "a content problem is not valid UTF-8", problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    events_read().clear();
    std::string_view text = fuzz::as_text(data, size);
    if (text.empty()) return 0;
    const char mode = text.front();
    text.remove_prefix(1);
    switch (mode) {
        case 'e': {
            std::vector<std::vector<std::string_view>> rows;
            for (std::string_view record : fuzz::split_input(text, '\x1e', 8)) {
                rows.push_back(fuzz::split_input(record, '\x1f', kEventFields));
                read_event(rows.back());
            }
            verify_rows(rows);
            break;
        }
        case 's':
            // Session rows, then event rows for the session page.
            for (std::string_view record : fuzz::split_input(text, '\x1e', 8)) {
                const auto fields = fuzz::split_input(record, '\x1f', kEventFields);
                if (fields.size() > kSessionFields) {
                    read_event(fields);
                } else {
                    read_session(fields);
                }
            }
            break;
        case 'p':
            try {
                const ProcessInfo process = ProcessInfo::from_json(text);
                fuzz::require(nlohmann::json::accept(process.to_json()), "a process record printed as invalid JSON");
            } catch (const Error&) {
            }
            break;
        case 'c':
            check_contents(text);
            break;
        case 'z':
            try {
                (void)raw_inflate(text);
            } catch (const Error&) {
            }
            break;
        default:
            break;
    }
    return 0;
}
