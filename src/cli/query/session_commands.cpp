/*
 * Implements the sessions list and the single-session view. cmd_sessions reads sessions since
 * --since and prints one JSON object per line, or a table of print_session_row rows under a header
 * of matching widths. cmd_session loads one session and its events up to kSessionEventCap. It
 * renders them as an HTML report file, a JSON document or a text timeline, in that order of
 * precedence. The timeline helpers escape each recorded text before printing it.
 */
#include "cli/query/session_commands.hpp"

#include <fmt/format.h>

#include "cli/query/event_table.hpp"
#include "cli/query/session_report.hpp"
#include "cli/query/session_view.hpp"
#include "cli/query/time_arg.hpp"
#include "config/config.hpp"
#include "platform/atomic_file.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_reader.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::cli {

namespace {

// Timeline texts longer than this many bytes are cut.
constexpr std::size_t kTimelineTextBytes = 400;
// Indents attribution and diff lines beneath their timeline row.
const std::string kDetailIndent(12, ' ');

void print_session_row(std::ostream& out, const StoredSession& s, const Clock& clock) {
    // These widths must match the header in cmd_sessions. A session without a source address shows
    // "local", and its duration is measured against the clock's current time.
    out << fmt::format("{}  {}  {}  {}  {:<19}  {:>8}  {}  {:>4} {:>4} {:>5} {:>6}  {:>3}\n", table_cell(s.id, 14),
                       table_cell(s.user, 20), table_cell(s.protocol, 7), table_cell(s.src_ip.value_or("local"), 18),
                       format_local_time(s.start_ts, clock), session_duration(s, clock.now_utc()),
                       table_cell(stored_session_status_name(s.status), 12), s.commands, s.privileged, s.file_changes,
                       s.alerts, session_risk_score(s));
}

// ---- text timeline -----------------------------------------------------------

std::string_view timeline_icon(Category category) {
    // Categories without an icon of their own share the default one.
    switch (category) {
        case Category::Session: return "\u25CF";
        case Category::Process: return "$";
        case Category::Privilege: return "#";
        case Category::Account: return "@";
        case Category::File: return "\u270E";
        case Category::Alert: return "!";
        default: return "\u00B7";
    }
}

std::string timeline_text(const Event& e) {
    std::string text;
    // Alerts lead with their upper-case severity, and process events with a recorded command line
    // show that line. Everything else shows the message.
    if (e.category == Category::Alert)
        text = fmt::format("{} ALERT: {}", severity_upper(e.severity), e.message);
    else if (e.category == Category::Process && e.process && e.process->command_line)
        text = *e.process->command_line;
    else
        text = e.message;
    if (e.process) {
        if (e.process->cwd) text += fmt::format("   (in {})", *e.process->cwd);
        // The elevated detail only needs to exist; with no recorded run-as user the line says
        // root.
        if (detail_value(e, "elevated") != nullptr) text += fmt::format("   [as {}]", e.process->run_as.value_or("root"));
    }
    // Escaping comes first, so the byte limit applies to the escaped text.
    return cut_with_marker(escape_for_display(text), kTimelineTextBytes);
}

void print_timeline(std::ostream& out, const StoredSession& s, const std::vector<Event>& events, bool diffs,
                    const Clock& clock) {
    std::string origin = "local";
    if (s.src_ip) origin = s.src_port && *s.src_port != 0 ? fmt::format("{} port {}", *s.src_ip, *s.src_port) : *s.src_ip;
    out << fmt::format("Session {}  \u2014  {} via {} from {}\n", escape_for_display(s.id), escape_for_display(s.user),
                       escape_for_display(ascii_upper(s.protocol)), escape_for_display(origin));
    // The auth line appears only when a method or a key fingerprint was recorded; a fingerprint
    // without a method prints "?" before it.
    if (s.auth_method || s.key_fingerprint) {
        const std::string key = s.key_fingerprint ? "  key " + *s.key_fingerprint : "";
        out << "  Auth:      " << escape_for_display(s.auth_method.value_or("?") + key) << '\n';
    }
    const std::string reason = s.end_reason ? " \u2014 " + *s.end_reason : "";
    // A session without an end time reads "still open"; an end reason, when recorded, follows the
    // status after a dash.
    out << fmt::format("  When:      {} \u2192 {}  ({})  {}{}\n", format_local_time(s.start_ts, clock),
                       s.end_ts ? format_local_time(*s.end_ts, clock) : "still open",
                       session_duration(s, clock.now_utc()), stored_session_status_name(s.status),
                       escape_for_display(reason));
    out << fmt::format("  Activity:  {} commands, {} privileged, {} file changes, {} alerts   risk {}/100\n\n",
                       s.commands, s.privileged, s.file_changes, s.alerts, session_risk_score(s));

    for (const Event& e : events) {
        out << fmt::format("  {}  {} {}   #{}\n", format_local_clock_time(e.ts, clock), timeline_icon(e.category),
                           timeline_text(e), e.id.value_or(0));
        // Only file events get attribution and diff lines beneath them.
        if (e.category != Category::File) continue;
        if (detail_value(e, "attribution") != nullptr)
            out << kDetailIndent << "attribution: " << escape_for_display(attribution_text(e, "confidence").value_or("?"))
                << " \u2014 " << escape_for_display(attribution_text(e, "reason").value_or("")) << '\n';
        // Diff lines print only with --diffs and only for events carrying a diff detail, each line
        // escaped as a block.
        if (diffs)
            if (const auto diff = detail_text(e, "diff"))
                for (std::string_view line : diff_text_lines(*diff)) out << kDetailIndent << escape_block_for_display(line) << '\n';
    }
    // Without --diffs, the hint appears only when has_inline_diff finds such a diff among the
    // events.
    if (!diffs && has_inline_diff(events))
        out << "\n(add --diffs to show file diffs inline, or `tarnwick diff <#id>` for one change)\n";
}

// ---- JSON document -------------------------------------------------------------

std::string session_document(const StoredSession& s, const std::vector<Event>& events) {
    nlohmann::json doc = nlohmann::json::object();
    doc["session"] = session_json<nlohmann::json>(s);
    nlohmann::json& list = doc["events"] = nlohmann::json::array();
    // Each event's JSON text is parsed back so it nests as an object rather than as a quoted
    // string.
    for (const Event& e : events) list.push_back(nlohmann::json::parse(e.to_json()));
    // Indents by two spaces, keeps non-ASCII characters as they are, and replaces invalid UTF-8
    // instead of throwing. Keys come out sorted here, unlike the ordered_json used for the session
    // list.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int cmd_sessions(const Config& config, const Sessions& args, const QueryIo& io) {
    EventStore store = open_configured_event_store(config);
    const UtcTime since = parse_time_arg(args.since, io.clock);
    const std::vector<StoredSession> sessions = list_sessions(store.conn, since, args.active, args.user, args.limit);

    if (args.json) {
        // ordered_json keeps each session's keys in insertion order on its line.
        for (const StoredSession& s : sessions) io.out << dump_json(session_json<nlohmann::ordered_json>(s)) << '\n';
        return 0;
    }
    if (sessions.empty()) {
        io.out << "No sessions in that window.\n";
        return 0;
    }
    io.out << fmt::format("{}  {}  {}  {}  {:<19}  {:>8}  {}  {:>4} {:>4} {:>5} {:>6}  {:>3}\n",
                          pad_right("SESSION", 14), pad_right("USER", 20), pad_right("VIA", 7), pad_right("FROM", 18),
                          "START", "DURATION", pad_right("STATUS", 12), "CMDS", "SUDO", "FILES", "ALERTS", "RISK");
    for (const StoredSession& s : sessions) print_session_row(io.out, s, io.clock);
    io.out << "\nDrill in with: tarnwick session <SESSION>\n";
    return 0;
}

int cmd_session(const Config& config, const Session& args, const QueryIo& io) {
    EventStore store = open_configured_event_store(config);
    const std::optional<StoredSession> session = get_session(store.conn, args.id);
    // An unknown ID is an error whose message points to the list command.
    if (!session) throw Error(fmt::format("no session '{}' (list them with `tarnwick sessions`)", args.id));
    const std::vector<Event> events = session_events(store.conn, session->id, kSessionEventCap);

    // --html takes precedence over --json, and either one replaces the text timeline.
    if (args.html) {
        const std::string page = session_report_html(*session, events, config.server.name, io.clock);
        with_reason(fmt::format("writing {}", args.html->string()),
                     [&] {
                         // It shows the session's command lines: owner-only, like the store.
                         platform::write_file_atomically(*args.html, page, platform::NewFileAccess::OwnerOnly);
                     });
        io.out << "Session report written to " << args.html->string() << '\n';
    } else if (args.json) {
        io.out << session_document(*session, events) << '\n';
    } else {
        print_timeline(io.out, *session, events, args.diffs, io.clock);
    }
    return 0;
}

}  // namespace tw::cli
