// Turns the text of `tarnwick.toml` into a `Config`.
//
// Every record may be a table, an inline table or a positional array; keys
// are compared exactly and unknown keys are ignored; a missing key or table
// keeps its built-in default, and a list in the file replaces the built-in
// list whole. The first fault (a TOML syntax error, a value of the wrong
// kind, an integer out of range) stops the reading with a tw::Error whose
// text points at the fault:
//
//     TOML parse error at line 3, column 27
//       |
//     3 | normal_interval_seconds = -5
//       |                           ^^
//     invalid value: integer `-5`, expected u64
#pragma once

#include <string_view>

#include "config/config.hpp"

namespace tw {

// `text` must be valid UTF-8; a leading byte-order mark is skipped.
Config parse_config_toml(std::string_view text);

}  // namespace tw
