// The check of the database file's structure, part of `verify`: SQLite's
// quick check of its pages (every b-tree well formed, every page used
// once, the free list sound). It does not look inside indexes
// (table_indexes.hpp does), nor at what the rows hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// The first problem that SQLite's structural check of the database file
// (`PRAGMA quick_check`) finds, on one line, or nothing when the file is
// sound. Damage that stops the check itself is its problem; any other
// failure throws. Only reads.
std::optional<std::string> find_store_damage(sql::Db& conn);

// A problem as SQLite words it, on one line: the check's heading for the
// main database ("*** in database main ***") is left out.
std::string damage_text(std::string_view problem);

}  // namespace tw
