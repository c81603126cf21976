/*
 * Detects JSON texts nested too deeply by counting bracket depth in one pass, without parsing.
 * `check_stored_json_depth` applies that scan to one column of a row and raises `Error` when the
 * limit is passed.
 */
#include "storage/queries/stored_json.hpp"

#include <fmt/format.h>

#include "util/error.hpp"

namespace tw {

bool json_nesting_exceeds(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote included
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first bracket past the limit: with a limit of 64, the 65th unclosed '['
            // returns true.
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

void check_stored_json_depth(const sql::Statement& row, int col) {
    // NULL, integer and blob values are not scanned.
    if (row.column_type(col) != sql::ColumnType::Text) return;
    if (json_nesting_exceeds(row.text_view(col)))
        throw Error(fmt::format("JSON nested deeper than {} levels at index {}, name {}", kStoredJsonMaxDepth, col,
                                row.column_name(col)));
}

}  // namespace tw
