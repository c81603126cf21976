#include "storage/chain/full_text_check.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>

#include "platform/path_text.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// As long as a reader waits: the agent holds the write lock only for a
// batch or a part of a file scan.
constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// The check compares the index with the events it was built from (the
// rank value 1 asks for that), not only the index with itself.
constexpr std::string_view kCheck = "INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)";

}  // namespace

std::optional<std::string> find_full_text_damage(const std::filesystem::path& database) {
    const std::string path = platform::utf8_from_path(database);
    return with_context(fmt::format("checking the full-text index of {}", path), [&]() -> std::optional<std::string> {
        // Opened for writing but never creating: a store that is gone
        // meanwhile is an error, not a new empty file.
        sql::Db conn = sql::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        // Closing must not fold the write-ahead log into the file either.
        sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (sqlite3_db_readonly(conn.handle(), "main") == 1)
            throw Error("the store can only be opened for reading, and the check needs a connection that may write (verify a writable copy)");
        conn.set_busy_timeout(kBusyTimeout);
        sql::Transaction check(conn, sql::Transaction::Kind::Immediate);
        try {
            conn.exec(kCheck);
        } catch (const sql::SqliteError& e) {
            if (e.code() != SQLITE_CORRUPT && e.code() != SQLITE_NOTADB) throw;
            return escape_for_display(fmt::format("the full-text index fails its integrity check ({})", e.what()));
        }
        check.rollback();
        return std::nullopt;
    });
}

}  // namespace tw
