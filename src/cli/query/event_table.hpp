// Lists of events as the query commands print them: a fixed-width table
// for people, or one compact JSON object per line for tools such as jq.
//
//      ID  TIME                 SEV   ACTION                    USER    ...
//      42  2026-03-14 09:05:07  HIGH  auth.failure              alice   ...
//
// Widths count characters (Unicode scalar values), and every recorded text
// is shown with its control characters escaped (see escape_for_display).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/event.hpp"

namespace tw::cli {

// The text unchanged when it has at most `max` characters (`max` >= 1);
// otherwise its first max - 1 characters and "…".
std::string truncate_cell(std::string_view text, std::size_t max);

// A recorded text made safe for the terminal, then cut and padded with
// blanks to exactly `width` characters.
std::string table_cell(std::string_view text, std::size_t width);

// The table's four-character severity label: "    ", "LOW ", "MED ",
// "HIGH", "CRIT".
std::string_view severity_label(Severity severity);

// The severity name in upper case: "INFO" ... "CRITICAL".
std::string severity_upper(Severity severity);

// JSON mode: `Event::to_json` of each event and a line feed (nothing for an
// empty list). Table mode: "No matching events." for an empty list, else
// the header and one row per event, in the given order.
void print_event_table(const std::vector<Event>& events, bool json, std::ostream& out,
                       const Clock& clock = *system_clock());

}  // namespace tw::cli
