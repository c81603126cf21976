/*
 * Builds a SqliteError from a connection's latest failure and finds one again inside nested
 * exceptions. last_error reads the connection's error state, so it has to run right after the
 * failing call; the lookup checks each exception, then recurses into its nested cause.
 */
#include "storage/sqlite/sqlite_error.hpp"

#include <sqlite3.h>

namespace tw::sql {

bool SqliteError::is_busy() const { return code() == SQLITE_BUSY || code() == SQLITE_LOCKED; }

bool SqliteError::is_damage() const { return code() == SQLITE_CORRUPT || code() == SQLITE_NOTADB; }

SqliteError last_error(sqlite3* db, bool was_in_transaction) {
    // Autocommit back on after a failure that began inside a transaction means SQLite rolled that
    // transaction back.
    const bool lost = was_in_transaction && sqlite3_get_autocommit(db) != 0;
    return SqliteError(sqlite3_errmsg(db), sqlite3_extended_errcode(db), lost, sqlite3_system_errno(db));
}

std::optional<SqliteError> find_sqlite_error(const std::exception& e) {
    if (const auto* found = dynamic_cast<const SqliteError*>(&e)) return *found;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return find_sqlite_error(inner);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<SqliteError> find_sqlite_error(const std::exception_ptr& e) {
    if (!e) return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return find_sqlite_error(ex);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace tw::sql
