// The standalone HTML page of one login session (`session --html`): who
// connected, from where and when, five figures, and a table of every event
// with coloured severity marks, details and the stored file diffs. The page
// carries its own style sheet, follows the reader's light or dark scheme
// and prints cleanly. Every recorded text is HTML-escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/event.hpp"
#include "storage/queries/session_reader.hpp"

namespace tw::cli {

// One line of a unified diff as a span with the class "h" (a "+++",
// "---" or "@@" header), "add", "del" or "" (context), and a line feed.
std::string diff_line_html(std::string_view line);

// The table row of one event (no line feed).
std::string session_event_row_html(const Event& event, const Clock& clock = *system_clock());

// The whole page; the last line has no line feed.
std::string session_report_html(const StoredSession& session, const std::vector<Event>& events,
                                std::string_view server_name, const Clock& clock = *system_clock());

}  // namespace tw::cli
