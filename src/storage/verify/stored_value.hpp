// One stored value as SQLite keeps it, its type included, and SQLite's
// order of values: NULL first, then numbers by value, texts by their bytes
// (the schema's columns compare with the binary collation), then blobs by
// their bytes. The checks of `verify` compare what two parts of the store
// hold with these, so that a text and a blob of the same bytes, or an
// integer and its digits, never pass for one another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite_statement.hpp"

struct sqlite3_stmt;

namespace tw {

struct StoredValue {
    sql::ColumnType type = sql::ColumnType::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // of a text or a blob

    // Column `col` of the statement's current row, into this value
    // (reusing its buffer).
    void read(sqlite3_stmt* st, int col);
    static StoredValue of(sqlite3_stmt* st, int col) {
        StoredValue v;
        v.read(st, col);
        return v;
    }

    bool operator==(const StoredValue& other) const;
};

// Below 0 when `a` comes first in SQLite's order, 0 when they are equal
// there, above 0 otherwise.
int compare_stored(const StoredValue& a, const StoredValue& b);

// The value as people read it: a text quoted, bytes in hexadecimal,
// escaped for a terminal.
std::string shown_value(const StoredValue& v);

}  // namespace tw
