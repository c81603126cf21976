// Errors raised by our SQLite layer.
//
// A failed SQLite call becomes a `sql::SqliteError` carrying SQLite's own
// message and result codes. Callers wrap it in context as usual; code that
// must react to a particular failure (a busy database, a transaction that
// SQLite rolled back by itself) finds the SQLite error again anywhere in
// the context chain with `find_sqlite_error`.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "util/error.hpp"

struct sqlite3;

namespace tw::sql {

class SqliteError : public Error {
public:
    SqliteError(const std::string& message, int extended_code, bool transaction_lost = false, int system_error = 0)
        : Error(message), extended_code_(extended_code), transaction_lost_(transaction_lost),
          system_error_(system_error) {}

    // The primary result code (SQLITE_BUSY, SQLITE_IOERR, ...).
    int code() const { return extended_code_ & 0xFF; }
    int extended_code() const { return extended_code_; }
    // The database was busy or locked by another connection.
    bool is_busy() const;
    // The file is damaged or is not a database at all.
    bool is_damage() const;
    // The failed statement ran inside a transaction and SQLite rolled back
    // that whole transaction: the connection is back in autocommit mode and
    // nothing written since BEGIN remains.
    bool transaction_lost() const { return transaction_lost_; }
    // The system's error number behind an I/O failure (errno on POSIX,
    // GetLastError on Windows); 0 when SQLite recorded none.
    int system_error() const { return system_error_; }

private:
    int extended_code_;
    bool transaction_lost_;
    int system_error_;
};

// The error of the connection's last failed call: its message and codes.
// `transaction_lost` is set when `was_in_transaction` and the connection is
// now in autocommit mode.
SqliteError last_error(sqlite3* db, bool was_in_transaction);

// The first SqliteError in the chain of `e` (itself or a nested cause).
std::optional<SqliteError> find_sqlite_error(const std::exception& e);
std::optional<SqliteError> find_sqlite_error(const std::exception_ptr& e);

}  // namespace tw::sql
