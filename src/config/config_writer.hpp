// Renders a `Config` as the text of `tarnwick.toml`, keys in declaration
// order (a general TOML writer would sort them):
//   - one "[dotted.name]" header per table that holds keys of its own, the
//     first on the first line and every later one after one empty line;
//     sub-tables follow all keys of their parent;
//   - "key = value" lines; unset optional paths are left out;
//   - texts with a backslash as 'literal' strings, others as "basic" ones;
//   - lists of two or more elements one element per line, indented by four
//     blanks, each followed by a comma;
//   - line feeds only, no byte-order mark, no comments.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace tw {

std::string render_config_toml(const Config& config);

// One text as a TOML string value, written as the file writer writes it
// (quotes included).
std::string toml_string_value(std::string_view text);

}  // namespace tw
