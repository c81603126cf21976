// JSON texts read back from stored rows: event details, process records
// and session key lists.
//
// A damaged or tampered row can hold any text. The agent's own records
// nest a few levels at most, while the JSON writer recurses once per level
// when an event is printed: a text nested thousands of levels deep would
// overflow the stack. Such a text is a read error of its row, reported
// like a value of the wrong SQL kind.
#pragma once

#include <cstddef>
#include <string_view>

#include "storage/sqlite/sqlite_statement.hpp"

namespace tw {

// The deepest nesting of arrays and objects a stored JSON text may have.
inline constexpr std::size_t kStoredJsonMaxDepth = 64;

// True when the text opens more than `max_depth` arrays and objects inside
// one another (brackets within strings do not count; the text need not be
// valid JSON).
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = kStoredJsonMaxDepth);

// Throws tw::Error "JSON nested deeper than 64 levels at index {}, name {}"
// when the column holds a text nested too deep; NULL and other texts pass.
void check_stored_json_depth(const sql::Statement& row, int col);

}  // namespace tw
