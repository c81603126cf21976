/*
 * Renders one event as a fixed-layout text card and as indented JSON. The card is built by
 * appending to a single string. `line` writes a label followed by an escaped value,
 * `optional_line` skips absent values, and the process and evidence blocks are added only when the
 * event has them. `pretty_event_json` re-parses the event's own JSON so that it can be laid out.
 */
#include "cli/query/alert_card.hpp"

#include <fmt/format.h>

#include "cli/query/event_table.hpp"
#include "cli/query/time_arg.hpp"
#include "storage/agent_state.hpp"
#include "util/display_text.hpp"
#include "util/text.hpp"

namespace tw::cli {

namespace {

const std::string kRule(62, '=');

// The label is written as is and only the value is escaped, because labels are fixed text and
// values come from recorded data.
void line(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    out += escape_for_display(value);
    out += '\n';
}

void optional_line(std::string& out, std::string_view label, const std::optional<std::string>& value) {
    if (value) line(out, label, *value);
}

void process_block(std::string& out, const ProcessInfo& p) {
    out += "\nProcess Details:\n";
    line(out, "  PID:        ", std::to_string(p.pid));
    if (p.ppid) line(out, "  PPID:       ", std::to_string(*p.ppid));
    line(out, "  Name:       ", p.name);
    optional_line(out, "  Parent:     ", p.parent_name);
    optional_line(out, "  Path:       ", p.exe);
    optional_line(out, "  Command:    ", p.command_line);
    optional_line(out, "  WorkingDir: ", p.cwd);
    optional_line(out, "  Run As:     ", p.run_as);
}

void evidence_block(std::string& out, const nlohmann::json& details) {
    // A null or empty details object adds nothing, not even the heading.
    if (details.is_null() || (details.is_object() && details.empty())) return;
    out += "\nAlert Evidence & Context:\n";
    // Details that are not an object, such as an array or a scalar, are dumped whole with
    // two-blank indentation. Invalid UTF-8 in them is replaced rather than thrown on.
    if (!details.is_object()) {
        out += "  ";
        out += escape_block_for_display(details.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        out += '\n';
        return;
    }
    // Each key plus its colon is padded to 16 columns. String values are shown without JSON
    // quotes, and other values are shown as compact JSON.
    for (const auto& [key, value] : details.items()) {
        out += "  ";
        out += pad_right(escape_for_display(key) + ":", 16);
        out += ' ';
        out += escape_for_display(value.is_string() ? value.get_ref<const std::string&>() : dump_json(value));
        out += '\n';
    }
}

}  // namespace

std::string alert_card(const Event& e, std::int64_t requested_id, std::string_view server_name, const Clock& clock) {
    std::string out;
    out += kRule + '\n';
    // The id falls back to the requested one. It is left-aligned in six columns, so id 42 gives
    // "Alert #42     [".
    out += fmt::format("Alert #{:<6} [{}] \u2014 {}\n", e.id.value_or(requested_id), severity_upper(e.severity),
                       escape_for_display(e.action));
    out += kRule + '\n';
    line(out, "Time:         ", fmt::format("{} ({})", format_local_time(e.ts, clock), state_time_text(e.ts)));
    // An event with an empty host is shown under the given `server_name`.
    line(out, "Host:         ", e.host.empty() ? server_name : std::string_view(e.host));
    line(out, "Category:     ", category_name(e.category));
    line(out, "Severity:     ", severity_upper(e.severity));
    line(out, "Outcome:      ", outcome_name(e.outcome));
    line(out, "Summary:      ", e.message);
    optional_line(out, "Target:       ", e.target);
    optional_line(out, "User:         ", e.user);
    optional_line(out, "Source IP:    ", e.src_ip);
    if (e.session_id) {
        const std::string id = escape_for_display(*e.session_id);
        // The session id is escaped once and used both in the line and in the suggested command.
        out += fmt::format("Session:      {}  (Inspect: `tarnwick session {}`)\n", id, id);
    }
    if (e.process) process_block(out, *e.process);
    if (e.hash) {
        out += "\nIntegrity Hash (SHA-256):\n";
        line(out, "  ", *e.hash);
    }
    evidence_block(out, e.details);
    out += kRule + '\n';
    return out;
}

std::string pretty_event_json(const Event& event) {
    // Parsing into `ordered_json` keeps the members in the order `to_json` wrote them, where plain
    // `json` would sort them by key.
    return nlohmann::ordered_json::parse(event.to_json())
        .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tw::cli
