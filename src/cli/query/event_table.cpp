/*
 * Formats events for the query commands. Each text cell is escaped, cut to a character count by
 * truncate_cell and padded by table_cell. print_event_table then lays rows under a header built
 * from the same width constants, so header and rows line up. JSON mode skips all of this and
 * writes each event's own JSON.
 */
#include "cli/query/event_table.hpp"

#include <fmt/format.h>

#include <array>

#include "cli/query/time_arg.hpp"
#include "util/display_text.hpp"
#include "util/text.hpp"

namespace tw::cli {

namespace {

// Indexed by the severity's underlying value, so this order must follow the enum's order; the
// first label is blank.
constexpr std::array<std::string_view, 5> kSeverityLabels = {"    ", "LOW ", "MED ", "HIGH", "CRIT"};

constexpr std::size_t kActionWidth = 24;
constexpr std::size_t kUserWidth = 18;
constexpr std::size_t kSourceWidth = 15;
constexpr std::size_t kSessionWidth = 14;
constexpr std::size_t kSummaryWidth = 140;

std::string optional_cell(const std::optional<std::string>& value, std::size_t width) {
    return table_cell(value ? std::string_view(*value) : std::string_view("-"), width);
}

}  // namespace

// Walks the text one UTF-8 character at a time and remembers where character max - 1 ended. With
// max 3, "abcde" records cut 2 at the third character and returns "ab…" at the fourth, while "abc"
// comes back whole.
std::string truncate_cell(std::string_view text, std::size_t max) {
    std::size_t count = 0;
    std::size_t cut = 0;  // byte offset after max - 1 characters
    for (std::size_t i = 0; i < text.size(); i += utf8_char_at(text, i).second) {
        if (count == max - 1) cut = i;
        if (++count > max) return std::string(text.substr(0, cut)) + "\u2026";
    }
    return std::string(text);
}

std::string table_cell(std::string_view text, std::size_t width) {
    // Escaping comes before cutting so the width counts the escaped form and the cell stays
    // exactly width characters wide.
    return pad_right(truncate_cell(escape_for_display(text), width), width);
}

std::string_view severity_label(Severity severity) { return kSeverityLabels[static_cast<std::size_t>(severity)]; }

std::string severity_upper(Severity severity) {
    return ascii_upper(severity_name(severity));
}

void print_event_table(const std::vector<Event>& events, bool json, std::ostream& out, const Clock& clock) {
    if (json) {
        for (const Event& e : events) out << e.to_json() << '\n';
        return;
    }
    if (events.empty()) {
        out << "No matching events.\n";
        return;
    }
    out << fmt::format("{:>7}  {:<19}  SEV   {}  {}  {}  {}  SUMMARY\n", "ID", "TIME", pad_right("ACTION", kActionWidth),
                       pad_right("USER", kUserWidth), pad_right("SOURCE", kSourceWidth),
                       pad_right("SESSION", kSessionWidth));
    for (const Event& e : events) {
        // Events without an ID show 0; the summary is the last column, so it is cut but not
        // padded.
        out << fmt::format("{:>7}  {}  {}  {}  {}  {}  {}  {}\n", e.id.value_or(0), format_local_time(e.ts, clock),
                           severity_label(e.severity), table_cell(e.action, kActionWidth),
                           optional_cell(e.user, kUserWidth), optional_cell(e.src_ip, kSourceWidth),
                           optional_cell(e.session_id, kSessionWidth),
                           truncate_cell(escape_for_display(e.message), kSummaryWidth));
    }
}

}  // namespace tw::cli
