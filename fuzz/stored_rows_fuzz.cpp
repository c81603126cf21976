// Reading stored rows back. A database may have been damaged or tampered
// with, so its rows are outside input: any values, of any SQL kind, in an
// `events` or `sessions` row must either fail the read with an error or
// give a record that prints as valid JSON; the chain verifier must report
// on any rows; stored process records and file contents must read or
// fail cleanly.
//
// Input: a mode letter, then records separated by 0x1E, each made of
// fields separated by 0x1F. A field is a kind letter and its value:
// "n" NULL, "i" an integer, "r" a real, "b" a blob, "t" a text; a field
// that starts with any other byte is a text as a whole.
//   e  event rows: the 17 read columns, then prev_hash, pid, process_name
//      and command_line; they are read back one by one, then inserted
//      into a store and verified
//   s  session rows: the 19 read columns
//   p  a stored process record (the rest of the input)
//   z  a stored file content, raw DEFLATE (the rest of the input)
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "fuzz_support.hpp"
#include "storage/chain_verifier.hpp"
#include "storage/event_reader.hpp"
#include "storage/event_schema.hpp"
#include "storage/raw_deflate.hpp"
#include "storage/session_reader.hpp"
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
}

void read_session(const std::vector<std::string_view>& fields) {
    sql::Statement row = select_of(fields, kSessionFields);
    if (!row.step()) fuzz::fail("a SELECT of values gave no row");
    try {
        const StoredSession session = session_from_row(row);
        fuzz::require(session.base_keys <= session.keys.size(), "more base keys than keys");
    } catch (const Error&) {
    }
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
    try {
        (void)verify_chain(db, report);
    } catch (const Error&) {
        return;  // an unreadable row stops verification with an error
    }
    fuzz::require(is_valid_utf8(report.str()), "the verification report is not valid UTF-8", report.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
            for (std::string_view record : fuzz::split_input(text, '\x1e', 8))
                read_session(fuzz::split_input(record, '\x1f', kSessionFields));
            break;
        case 'p':
            try {
                const ProcessInfo process = ProcessInfo::from_json(text);
                fuzz::require(nlohmann::json::accept(process.to_json()), "a process record printed as invalid JSON");
            } catch (const Error&) {
            }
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
