/*
 * Builds the standalone HTML page of one session: session_report_html gathers the header facts
 * from the StoredSession, one row per event from session_event_row_html and the five figure tiles,
 * and joins them around a style sheet whose accent follows the session's highest severity. Each
 * row's details cell adds the working folder, the account run as, the attribution and any stored
 * diff. The diff is split by diff_text_lines and each line is classed by diff_line_class. Every
 * recorded string passes through html_escape before it enters the markup; fixed labels and numbers
 * do not. The helpers share only the severity colour table, indexed by the Severity value.
 */
#include "cli/query/session_report.hpp"

#include <fmt/format.h>

#include <array>

#include "cli/query/session_view.hpp"
#include "cli/query/time_arg.hpp"
#include "report/html_escape.hpp"
#include "util/text.hpp"

namespace tw::cli {

namespace {

// One colour per severity level, indexed by the enum's numeric value, so the five entries must
// keep the order of the Severity values.
constexpr std::array<std::string_view, 5> kSeverityColours = {"#64748b", "#2563eb", "#d97706", "#ea580c", "#dc2626"};

std::string_view severity_colour(Severity s) { return kSeverityColours[static_cast<std::size_t>(s)]; }

// A one-character mark per event category for the Type column; a category with no case of its own
// falls to the default middle dot.
std::string_view page_icon(Category category) {
    switch (category) {
        case Category::Session: return "\u25CF";
        case Category::Process: return "$";
        case Category::Privilege: return "#";
        case Category::Account: return "\U0001F464";
        case Category::File: return "\u270E";
        case Category::Package: return "\U0001F4E6";
        case Category::Alert: return "!";
        default: return "\u00B7";
    }
}

// The style sheet; "{MARK}" stands for the colour of the session's highest
// severity.
constexpr std::string_view kStyleSheet = R"css(:root {
  --bg:#f3f5f9; --panel:#ffffff; --border:#e1e5ee; --text:#1a2233; --muted:#5a6477;
  --chip:#eef1f7; --alert-bg:rgba(220,38,38,.07); --add:#15803d; --del:#b91c1c;
  --shadow:0 1px 2px rgba(20,30,55,.05),0 4px 14px rgba(20,30,55,.04);
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg:#0e1118; --panel:#151a24; --border:#262d3b; --text:#e8ebf2; --muted:#98a1b3;
    --chip:#1d2330; --alert-bg:rgba(248,113,113,.10); --add:#4ade80; --del:#f87171; --shadow:none;
  }
}
* { box-sizing:border-box; }
body {
  margin:0; padding:40px 20px 56px; background:var(--bg); color:var(--text);
  font:15px/1.6 "Segoe UI",system-ui,-apple-system,BlinkMacSystemFont,Roboto,"Helvetica Neue",Arial,sans-serif;
}
.wrap { max-width:1000px; margin:0 auto; }
.head {
  background:var(--panel); border:1px solid var(--border); border-left:6px solid {MARK};
  border-radius:12px; padding:26px 30px; box-shadow:var(--shadow);
}
.kicker { color:var(--muted); font-size:14px; }
h1 { margin:6px 0 8px; font-size:26px; line-height:1.25; font-weight:650; letter-spacing:-.01em; }
.meta { color:var(--muted); font-size:14px; }
.cap { text-transform:capitalize; }
.grid { display:grid; grid-template-columns:repeat(auto-fit,minmax(150px,1fr)); gap:12px; margin:20px 0; }
.stat { background:var(--panel); border:1px solid var(--border); border-radius:12px; padding:14px 18px; box-shadow:var(--shadow); }
.stat .l { color:var(--muted); font-size:13px; }
.stat .v { font-size:22px; font-weight:650; margin-top:2px; font-variant-numeric:tabular-nums; }
h2 { margin:28px 0 12px; font-size:18px; font-weight:650; }
.card { background:var(--panel); border:1px solid var(--border); border-radius:12px; box-shadow:var(--shadow); overflow-x:auto; }
table { width:100%; border-collapse:collapse; font-size:14px; }
th {
  text-align:left; font-weight:600; font-size:13px; color:var(--muted);
  padding:12px 14px; border-bottom:1px solid var(--border); white-space:nowrap;
}
td { padding:10px 14px; border-bottom:1px solid var(--border); vertical-align:top; overflow-wrap:anywhere; }
tbody tr:last-child td { border-bottom:none; }
td.ts { color:var(--muted); white-space:nowrap; font-variant-numeric:tabular-nums; }
td.ic { font-weight:700; width:48px; text-align:center; }
td.act { color:var(--muted); white-space:nowrap; font-size:13px; }
tr.alert td { background:var(--alert-bg); }
tr.alert td:first-child { box-shadow:inset 3px 0 0 #dc2626; }
.muted { color:var(--muted); }
.small { font-size:13px; margin-top:2px; }
code { background:var(--chip); border-radius:4px; padding:1px 6px; font:13px ui-monospace,SFMono-Regular,Menlo,Consolas,monospace; }
pre.diff {
  margin:8px 0 0; padding:10px 12px; background:var(--bg); border:1px solid var(--border);
  border-radius:8px; overflow-x:auto; font:12.5px/1.5 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;
}
.add { color:var(--add); } .del { color:var(--del); } .h { color:var(--muted); }
.foot { color:var(--muted); font-size:13px; text-align:center; margin-top:28px; }
@media (max-width:720px) {
  body { padding:20px 12px 40px; }
  .head { padding:20px 18px; }
  h1 { font-size:21px; }
}
@media print {
  body { background:#fff; padding:0; }
  .head, .stat, .card { box-shadow:none; }
  tr { break-inside:avoid; }
}
)css";

// Copies the sheet and replaces its single six-character "{MARK}" with the severity colour, which
// becomes the left border of the page header.
std::string style_sheet(Severity max_severity) {
    std::string sheet(kStyleSheet);
    const std::size_t mark = sheet.find("{MARK}");
    sheet.replace(mark, 6, severity_colour(max_severity));
    return sheet;
}

// The "+++" and "---" tests come first because those lines also start with '+' or '-' and would
// otherwise be classed as added or removed lines; a context line, which starts with a blank, gets
// the empty class.
std::string_view diff_line_class(std::string_view line) {
    if (line.starts_with("+++") || line.starts_with("---")) return "h";
    if (line.starts_with('+')) return "add";
    if (line.starts_with('-')) return "del";
    if (line.starts_with("@@")) return "h";
    return "";
}

// Builds the cell in a fixed order: the escaped message, then " in <cwd>" when a process has a
// working folder, then " as <account>" only for privilege events or events whose details carry
// "elevated", then an attribution line when both confidence and reason are texts, and last any
// diff as a pre block.
std::string details_cell(const Event& e) {
    std::string cell = html_escape(e.message);
    if (e.process && e.process->cwd) cell += fmt::format(R"( <span class="muted">in {}</span>)", html_escape(*e.process->cwd));
    if (e.process && e.process->run_as &&
        (e.category == Category::Privilege || detail_value(e, "elevated") != nullptr))
        cell += fmt::format(R"( <span class="muted">as {}</span>)", html_escape(*e.process->run_as));
    const auto confidence = attribution_text(e, "confidence");
    const auto reason = attribution_text(e, "reason");
    if (confidence && reason)
        cell += fmt::format(R"(<div class="muted small">Attribution ({}): {}</div>)", html_escape(*confidence),
                            html_escape(*reason));
    // diff_line_html escapes each line and restores its line feed, so the pre block keeps the
    // diff's line breaks after diff_text_lines removed them.
    if (const auto diff = detail_text(e, "diff")) {
        cell += R"(<pre class="diff">)";
        for (std::string_view line : diff_text_lines(*diff)) cell += diff_line_html(line);
        cell += "</pre>";
    }
    return cell;
}

// One labelled figure tile of the grid, followed by a line feed.
std::string stat_line(std::string_view label, std::uint32_t value) {
    return fmt::format(R"(<div class="stat"><div class="l">{}</div><div class="v">{}</div></div>)", label, value) + "\n";
}

}  // namespace

std::string diff_line_html(std::string_view line) {
    return fmt::format(R"(<span class="{}">{}</span>)", diff_line_class(line), html_escape(line)) + "\n";
}

// Five cells to match the five table headings: local clock time, the category mark in the severity
// colour, the action, the details cell and the event id. Alert events get the "alert" row class
// that tints the row, and an event without an id shows "#0".
std::string session_event_row_html(const Event& e, const Clock& clock) {
    return fmt::format(
        R"(<tr class="{}"><td class="ts">{}</td><td class="ic" style="color:{}">{}</td><td class="act">{}</td><td>{}</td><td class="ts">#{}</td></tr>)",
        e.category == Category::Alert ? "alert" : "", format_local_clock_time(e.ts, clock), severity_colour(e.severity),
        page_icon(e.category), html_escape(e.action), details_cell(e), e.id.value_or(0));
}

std::string session_report_html(const StoredSession& s, const std::vector<Event>& events, std::string_view server_name,
                                const Clock& clock) {
    // The origin in the heading is "local" without a source address, the address alone when the
    // port is missing or 0, and otherwise address and port, e.g. "address:22".
    std::string origin = "local";
    if (s.src_ip) origin = s.src_port && *s.src_port != 0 ? fmt::format("{}:{}", *s.src_ip, *s.src_port) : *s.src_ip;
    const std::string end = s.end_ts ? format_local_clock_time(*s.end_ts, clock) : "now";
    const std::string end_note = s.end_reason ? fmt::format(" ({})", html_escape(*s.end_reason)) : "";
    // Joins the authentication method and key fingerprint with ", ", skipping whichever is absent,
    // and the joined text is escaped once for the header.
    std::string auth;
    for (const auto* part : {&s.auth_method, &s.key_fingerprint}) {
        if (!*part) continue;
        if (!auth.empty()) auth += ", ";
        auth += **part;
    }
    const std::string auth_note = auth.empty() ? "" : ". Authentication: " + html_escape(auth);

    std::string rows;
    for (const Event& e : events) rows += session_event_row_html(e, clock);
    // With no events, the body holds one row spanning all five columns instead of an empty table.
    if (events.empty()) rows = R"(<tr><td colspan="5" class="muted">No activity was recorded for this session.</td></tr>)";

    // Escaped once here because id, user and server each appear in more than one place on the
    // page.
    const std::string id = html_escape(s.id);
    const std::string user = html_escape(s.user);
    const std::string server = html_escape(server_name);

    std::string page;
    page += "<!DOCTYPE html>\n";
    page += R"(<html lang="en"><head><meta charset="UTF-8">)" "\n";
    page += R"(<meta name="viewport" content="width=device-width, initial-scale=1">)" "\n";
    page += fmt::format("<title>Session Report {} | {}@{}</title>\n", id, user, server);
    page += "<style>\n" + style_sheet(s.max_severity) + R"(</style></head><body><div class="wrap">)" "\n";
    page += fmt::format(R"(<header class="head"><div class="kicker">Tarnwick session report for {}</div>)" "\n", server);
    // The protocol is upper-cased before it is escaped.
    page += fmt::format("<h1>{} connected via {} from {}</h1>\n", user, html_escape(ascii_upper(s.protocol)), html_escape(origin));
    // While the session is open, the duration runs to the clock's current time. end_note and
    // auth_note are empty when there is nothing to add, so the sentence still closes cleanly.
    page += fmt::format(
        R"(<div class="meta">Started {}, ended {} ({}). Status: <span class="cap">{}</span>{}{}</div></header>)" "\n",
        format_local_time(s.start_ts, clock), end, session_duration(s, clock.now_utc()),
        stored_session_status_name(s.status), end_note, auth_note);
    page += R"(<div class="grid">)" "\n";
    page += stat_line("Commands run", s.commands);
    page += stat_line("Privileged actions", s.privileged);
    page += stat_line("File changes", s.file_changes);
    page += stat_line("Alerts", s.alerts);
    // Written by hand rather than with stat_line so that the figure takes the severity colour and
    // the "/100" suffix.
    page += fmt::format(R"(<div class="stat"><div class="l">Risk score</div><div class="v" style="color:{}">{}/100</div></div>)" "\n",
                        severity_colour(s.max_severity), session_risk_score(s));
    page += "</div>\n";
    page += "<h2>Session activity</h2>\n";
    page += R"(<div class="card"><table>)" "\n";
    page += "<thead><tr><th>Time</th><th>Type</th><th>Action</th><th>Details</th><th>Event</th></tr></thead>\n";
    page += "<tbody>" + rows + "</tbody></table></div>\n";
    // The generation time is the clock's current time, so two pages built from the same data
    // differ here.
    page += fmt::format(
        "<footer class=\"foot\">Session {}. Generated {}. Events are hash-chained; to verify their integrity, run "
        "<code>tarnwick verify</code>.</footer>\n",
        id, format_local_time(clock.now_utc(), clock));
    page += "</div></body></html>";
    return page;
}

}  // namespace tw::cli
