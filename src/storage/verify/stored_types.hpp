// The check of the types of stored values, part of `verify`.
//
// SQLite stores any value in any column, whatever type the column
// declares. This program writes each column's declared type only (a text
// into a TEXT column, an integer into an INTEGER one, bytes into a BLOB
// one) and NULL only where the column allows it, so any other value was
// put there by something else: a blob `ts` hashes like its text and sorts
// apart from every text, a text `severity` is no severity. Such a value is
// damage. The rules are read from the schema this program makes; columns
// that declare no type (the full-text index's term table and settings)
// are held to their form by the checks of that index.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/findings.hpp"

namespace tw {

// The types one column may hold, by sql::ColumnType.
struct ColumnTypes {
    std::string column;
    std::array<bool, 5> allowed{};

    bool allows(sql::ColumnType type) const { return allowed[static_cast<std::size_t>(type)]; }
};

struct TableTypes {
    std::string table;
    std::vector<ColumnTypes> columns;  // the columns with a declared type (a row id alias has none to check)

    // The rule of `column`, or nothing when it has none.
    const ColumnTypes* find(std::string_view column) const;
};

// The rules of every table of the schema this program makes that has
// columns with a declared type.
const std::vector<TableTypes>& stored_type_rules();
const TableTypes& stored_type_rules(std::string_view table);

// SQLite's name of a type ("integer", "real", "text", "blob", "null").
std::string_view stored_type_name(sql::ColumnType type);

// "start_ts is stored as integer, which this program never writes there".
std::string stored_type_problem(std::string_view column, sql::ColumnType type);

// The values of `table` (one of stored_type_rules) of a type this program
// never writes there, one problem per row, in the connection's open read
// transaction.
Findings find_type_damage(sql::Db& conn, const TableTypes& rules);

}  // namespace tw
