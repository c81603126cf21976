/*
 * Renders an incident report as one self-contained HTML page with an inline style sheet. Severity
 * picks the accent colour. Evidence quality and the confidence percent pick the confidence bar's
 * colour and width, all written into the CSS. Helpers build each section's rows, passing report
 * text through html_escape. PageWriter collects lines with their indentation. A section with no
 * data, such as related activity or candidates, comes out as an indented empty line.
 */
#include "report/incident_html.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "report/html_escape.hpp"
#include "util/float_text.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// Shown in place of an end time or duration the report does not have.
constexpr std::string_view kEmDash = "\u2014";

// Green, amber, red for the first, second and third value of the
// severity (Normal, Warning, Critical) and of the evidence quality (High,
// Medium, Low).
template <class Enum>
std::string_view colour_of(Enum value) {
    // Any rank past the third falls back to red, so a value outside the three never reads past the
    // table; rank 5 gives #dc2626.
    static constexpr std::string_view kColours[] = {"#16a34a", "#d97706", "#dc2626"};
    const auto rank = static_cast<std::size_t>(value);
    return kColours[rank < 3 ? rank : 2];
}

// Whole number, a tie going to the even one (72.5 gives 72).
std::string rounded(float value) {
    // Used for the confidence stat and the candidate scores. The bar's width instead keeps every
    // digit, through shortest_float_digits.
    return fmt::format("{:.0f}", value);
}

// There is no separator before the first item, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// "+{m}m {s}s" from the onset, "{m}m {s}s before" ahead of it.
std::string offset_text(std::int64_t offset) {
    // Negating the smallest int64 would overflow, so one is added before negating and added back
    // after. For example, -90 gives magnitude 90 and "1m 30s before", and 125 gives "+2m 5s".
    const std::uint64_t magnitude = offset < 0 ? static_cast<std::uint64_t>(-(offset + 1)) + 1
                                               : static_cast<std::uint64_t>(offset);
    if (offset < 0) return fmt::format("{}m {}s before", magnitude / 60, magnitude % 60);
    return fmt::format("+{}m {}s", magnitude / 60, magnitude % 60);
}

std::string reason_fragment(const RootCause& rc) {
    // A reason is written only when the root cause carries one; otherwise the fragment is empty.
    if (!rc.reason_if_unknown) return {};
    return fmt::format("<div class=\"reason\">Reason: {}</div>",
                       html_escape(*rc.reason_if_unknown));
}

std::string related_section(const std::vector<RelatedActivity>& activity) {
    if (activity.empty()) return {};
    std::vector<std::string> rows;
    for (const RelatedActivity& a : activity) {
        // The session note appears only when the activity names a session, and its id is escaped
        // like other report text.
        std::string note = a.session_id ? fmt::format(" <span class=\"muted\">(session {})</span>",
                                                      html_escape(*a.session_id))
                                        : std::string();
        // The columns are time of day, offset from onset, action, and the summary followed by the
        // optional note.
        rows.push_back(fmt::format(
            "<tr><td class=\"ts\">{}</td><td class=\"ts\">{}</td><td>{}</td><td>{}{}</td></tr>",
            utc_time_of_day(a.ts), offset_text(a.offset_seconds), html_escape(a.action),
            html_escape(a.summary), note));
    }
    // The <id> placeholders are written already escaped, because this fixed text does not pass
    // through html_escape.
    return "<section><h2>What changed before this incident</h2><p class=\"note\">Access, "
           "configuration, package and "
           "service changes recorded on this host in the lead-up to the incident. To review a "
           "session, run "
           "<code>tarnwick session &lt;id&gt;</code>. To see what changed in a specific event, run "
           "<code>tarnwick "
           "diff &lt;event id&gt;</code>.</p><div class=\"table-scroll\"><table>" +
           joined(rows, "\n") + "</table></div></section>";
}

std::string candidates_section(const std::vector<RootCauseCandidate>& candidates) {
    if (candidates.empty()) return {};
    std::vector<std::string> rows;
    // The score shows as a whole percent, so 63.4 gives "63%".
    for (const RootCauseCandidate& c : candidates)
        rows.push_back(fmt::format("<tr><td>{}</td><td>{}</td><td class=\"num\">{}%</td></tr>",
                                   html_escape(c.label), root_cause_category_label(c.category),
                                   rounded(c.score)));
    return "<section><h2>Candidates considered</h2><div "
           "class=\"table-scroll\"><table><tr><th>Candidate</th>"
           "<th>Category</th><th class=\"num\">Score</th></tr>" +
           joined(rows, "\n") + "</table></div></section>";
}

std::string evidence_items(const std::vector<EvidenceItem>& evidence) {
    // An empty list still yields one item, so the ordered list always has content.
    if (evidence.empty()) return "<li>No evidence recorded.</li>";
    std::vector<std::string> items;
    // The numbers start at 1 for the round badge; the list's own markers are hidden by list-style:
    // none in the style sheet.
    for (std::size_t i = 0; i < evidence.size(); ++i)
        items.push_back(fmt::format("<li><span class=\"ev-num\">{}</span>{}</li>", i + 1,
                                    html_escape(evidence[i].description)));
    return joined(items, "\n");
}

std::string timeline_rows(const std::vector<TimelineEntry>& timeline) {
    // An empty timeline gives a table with no rows.
    std::vector<std::string> rows;
    for (const TimelineEntry& t : timeline)
        rows.push_back(fmt::format("<tr><td class=\"ts\">{}</td><td>{}</td></tr>",
                                   utc_time_of_day(t.timestamp), html_escape(t.description)));
    return joined(rows, "\n");
}

std::string list_items(const std::vector<std::string>& texts) {
    std::vector<std::string> items;
    // Each item is escaped. Unlike evidence, an empty list leaves the ul with no items.
    for (const std::string& t : texts) items.push_back("<li>" + html_escape(t) + "</li>");
    return joined(items, "\n");
}

std::string style_sheet(std::string_view accent, std::string_view fill, std::string_view width) {
    // The sheet is one raw string cut at three places where the accent colour, the fill colour and
    // the fill width are spliced in.
    std::string css = R"(:root {
  --bg: #f3f5f9; --panel: #ffffff; --border: #e1e5ee; --text: #1a2233; --muted: #5a6477; --chip: #eef1f7; --code: #eef1f7;
  --accent: )";
    css += accent;
    css += R"(;
  --shadow: 0 1px 2px rgba(20, 30, 55, .05), 0 4px 14px rgba(20, 30, 55, .04);
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #0e1118; --panel: #151a24; --border: #262d3b; --text: #e8ebf2; --muted: #98a1b3; --chip: #1d2330; --code: #1d2330; --shadow: none; }
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0; padding: 40px 20px 56px; background: var(--bg); color: var(--text); font-family: "Segoe UI", system-ui, -apple-system, BlinkMacSystemFont, Roboto, "Helvetica Neue", Arial, sans-serif; font-size: 15px; line-height: 1.6; }
.wrap { max-width: 880px; margin: 0 auto; }
.header { background: var(--panel); border: 1px solid var(--border); border-left: 6px solid var(--accent); border-radius: 12px; padding: 26px 30px; margin-bottom: 20px; box-shadow: var(--shadow); }
.kicker { color: var(--muted); font-size: 14px; }
h1 { margin: 6px 0 4px 0; font-size: 28px; line-height: 1.25; font-weight: 650; letter-spacing: -.01em; }
.badges { display: flex; gap: 8px; flex-wrap: wrap; margin-top: 16px; }
.badge { display: inline-flex; align-items: center; gap: 7px; padding: 4px 12px; border-radius: 999px; font-size: 13px; font-weight: 600; background: var(--chip); border: 1px solid var(--border); color: var(--text); }
.dot { width: 8px; height: 8px; border-radius: 50%; background: currentColor; }
.grid { display: grid; grid-template-columns: repeat(4, 1fr); gap: 12px; margin: 0 0 20px 0; }
.stat { background: var(--panel); border: 1px solid var(--border); border-radius: 12px; padding: 14px 18px; box-shadow: var(--shadow); }
.stat .label { color: var(--muted); font-size: 13px; }
.stat .value { font-size: 18px; font-weight: 650; margin-top: 2px; font-variant-numeric: tabular-nums; }
section { background: var(--panel); border: 1px solid var(--border); border-radius: 12px; padding: 24px 28px; margin-bottom: 18px; box-shadow: var(--shadow); }
section h2 { margin: 0 0 16px 0; font-size: 18px; font-weight: 650; letter-spacing: -.005em; padding-bottom: 12px; border-bottom: 1px solid var(--border); }
h3 { margin: 18px 0 6px 0; font-size: 15px; font-weight: 650; }
h3:first-of-type { margin-top: 0; }
.note { color: var(--muted); font-size: 14px; margin: 0 0 14px 0; max-width: 72ch; }
.muted { color: var(--muted); }
code { background: var(--code); border-radius: 4px; padding: 1px 6px; font-size: 13px; font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; }
.table-scroll { overflow-x: auto; }
table { width: 100%; border-collapse: collapse; font-size: 14px; }
th { text-align: left; font-weight: 600; color: var(--muted); font-size: 13px; padding: 6px 10px; border-bottom: 1px solid var(--border); }
td { padding: 9px 10px; border-bottom: 1px solid var(--border); vertical-align: top; }
tr:last-child td { border-bottom: none; }
td.ts { color: var(--muted); font-variant-numeric: tabular-nums; white-space: nowrap; width: 96px; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; width: 80px; }
td.key { width: 220px; color: var(--muted); }
ol, ul { margin: 0; padding-left: 0; list-style: none; }
li { padding: 9px 0; border-bottom: 1px solid var(--border); }
li:last-child { border-bottom: none; }
.ev-num { display: inline-block; width: 22px; height: 22px; line-height: 22px; text-align: center; background: var(--chip); border-radius: 50%; font-size: 12px; font-weight: 600; margin-right: 12px; color: var(--muted); }
.rec-list li { padding: 5px 0 5px 22px; position: relative; border-bottom: none; }
.rec-list li::before { content: ""; position: absolute; left: 4px; top: 15px; width: 7px; height: 7px; border-radius: 50%; background: var(--accent); }
.cause { font-size: 22px; font-weight: 650; line-height: 1.35; }
.cause-meta { color: var(--muted); margin-top: 6px; }
.confidence-bar { height: 8px; background: var(--chip); border-radius: 4px; overflow: hidden; margin-top: 14px; }
.confidence-fill { height: 100%; background: )";
    css += fill;
    css += "; width: ";
    // The width is a bare number and the "%" begins the next piece, so "72.5" gives "width:
    // 72.5%".
    css += width;
    css += R"(%; border-radius: 4px; }
.reason { margin-top: 12px; color: var(--muted); font-size: 14px; }
.footer { color: var(--muted); font-size: 13px; text-align: center; margin-top: 28px; }
:focus-visible { outline: 2px solid var(--accent); outline-offset: 2px; }
@media (max-width: 720px) {
  body { padding: 20px 12px 40px; }
  .grid { grid-template-columns: repeat(2, 1fr); }
  .header, section { padding: 20px 18px; }
  h1 { font-size: 23px; }
  td.key { width: 40%; }
}
@media print {
  body { background: #fff; padding: 0; }
  .header, .stat, section { box-shadow: none; break-inside: avoid; }
}
)";
    return css;
}

// Appends one line with its indentation and a line feed.
class PageWriter {
  public:
    // The indent is a count of spaces. An empty text still writes the indentation and the line
    // feed.
    void line(int indent, std::string_view text) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += text;
        out_ += '\n';
    }
    void blank() { out_ += '\n'; }
    // Adds the text with nothing around it; the caller supplies any line feed.
    void raw(std::string_view text) { out_ += text; }
    // Moves the page out; the writer is not used after this.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

}  // namespace

std::string render_incident_html(const IncidentReport& r) {
    const RootCause& rc = r.root_cause;
    // Escaped once and reused in the title and the ID badge.
    const std::string id = html_escape(r.incident_id);
    const std::string_view accent = colour_of(r.severity);
    // The same green-amber-red table serves evidence quality, colouring both the bar and the
    // quality word.
    const std::string_view fill = colour_of(rc.evidence_quality);
    const std::string ended =
        r.end_time ? utc_time_of_day(*r.end_time) + " UTC" : std::string(kEmDash);
    const std::string duration =
        r.duration_seconds ? fmt::format("{}s", *r.duration_seconds) : std::string(kEmDash);
    // The names are joined first and escaped as a whole. An empty list reads "None identified",
    // which needs no escaping.
    const std::string applications =
        r.impact.affected_applications.empty()
            ? std::string("None identified")
            : html_escape(joined(r.impact.affected_applications, ", "));

    PageWriter p;
    p.line(0, "<!DOCTYPE html>");
    p.line(0, "<html lang=\"en\">");
    p.line(0, "<head>");
    p.line(0, "<meta charset=\"UTF-8\">");
    p.line(0, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    p.line(0, "<title>Incident Report " + id + " | Tarnwick</title>");
    p.line(0, "<style>");
    // The fill width uses the full digits of the percent, not the rounded value. The bar and the
    // Confidence stat can therefore differ by up to half a percent, for example 72.5 against 72.
    p.raw(style_sheet(accent, fill, shortest_float_digits(rc.confidence_percent)));
    p.line(0, "</style>");
    p.line(0, "</head>");
    p.line(0, "<body>");
    p.line(0, "<div class=\"wrap\">");
    p.line(2, "<header class=\"header\">");
    p.line(4, "<div class=\"kicker\">Tarnwick automated incident investigation</div>");
    // The resource label from the incident type goes in as given, while the server name is
    // escaped.
    p.line(4, fmt::format("<h1>{} incident on {}</h1>", incident_resource_label(r.incident_type),
                          html_escape(r.server_name)));
    p.line(4, "<div class=\"badges\">");
    // The badge's text colour is the accent, and its dot is drawn in currentColor, so it takes the
    // same colour.
    p.line(6, fmt::format(
                  "<span class=\"badge\" style=\"color:{}\"><span class=\"dot\"></span>{}</span>",
                  accent, incident_status_label(r.severity)));
    p.line(6, "<span class=\"badge\">Incident ID: " + id + "</span>");
    p.line(6, "<span class=\"badge\">" + html_escape(r.operating_system) + "</span>");
    p.line(6, "<span class=\"badge\">" + html_escape(r.environment) + "</span>");
    p.line(4, "</div>");
    p.line(2, "</header>");
    p.blank();
    p.line(2, "<div class=\"grid\">");
    // Values arrive already formatted and the lambda adds no escaping. Each value here is built
    // from times, numbers or fixed text.
    auto stat = [&](std::string_view label, std::string_view value) {
        p.line(4, fmt::format("<div class=\"stat\"><div class=\"label\">{}</div><div "
                              "class=\"value\">{}</div></div>",
                              label, value));
    };
    stat("Started", utc_date_time(r.start_time, ' ') + " UTC");
    stat("Ended", ended);
    stat("Duration", duration);
    stat("Confidence", rounded(rc.confidence_percent) + "%");
    p.line(2, "</div>");
    p.blank();
    p.line(2, "<section>");
    p.line(4, "<h2>Probable root cause</h2>");
    p.line(4, "<div class=\"cause\">" + html_escape(rc.probable_cause) + "</div>");
    p.line(4, "<div class=\"cause-meta\">");
    p.line(6,
           fmt::format("Category: {}. Evidence quality:", root_cause_category_label(rc.category)));
    p.line(6, fmt::format("<strong style=\"color:{}\">{}</strong>.", fill,
                          evidence_quality_label(rc.evidence_quality)));
    p.line(4, "</div>");
    // Both divs are empty: the fill's colour and width come from the style sheet built above.
    p.line(4, "<div class=\"confidence-bar\"><div class=\"confidence-fill\"></div></div>");
    // An empty fragment still writes a line of four spaces.
    p.line(4, reason_fragment(rc));
    p.line(2, "</section>");
    p.blank();
    // An empty section comes back as empty text, leaving an indented blank line in the page.
    p.line(2, related_section(r.related_activity));
    p.blank();
    p.line(2, candidates_section(rc.candidates_considered));
    p.blank();
    p.line(2, "<section>");
    p.line(4, "<h2>Supporting evidence</h2>");
    p.line(4, "<ol>");
    // The items are joined by line feeds, so only the first one gets this indentation.
    p.line(6, evidence_items(r.evidence));
    p.line(4, "</ol>");
    p.line(2, "</section>");
    p.blank();
    p.line(2, "<section>");
    p.line(4, "<h2>Timeline of events</h2>");
    // The table is built on one line; an empty timeline leaves <table></table>.
    p.line(4, "<div class=\"table-scroll\"><table>" + timeline_rows(r.timeline) + "</table></div>");
    p.line(2, "</section>");
    p.blank();
    p.line(2, "<section>");
    p.line(4, "<h2>Impact assessment</h2>");
    p.line(4, "<div class=\"table-scroll\">");
    p.line(4, "<table>");
    // The value reaches the row as given, so each caller escapes its own; applications is already
    // escaped or fixed text.
    auto impact_row = [&](std::string_view key, std::string_view value) {
        p.line(6, fmt::format("<tr><td class=\"key\">{}</td><td>{}</td></tr>", key, value));
    };
    // An empty resource list gives an empty cell, unlike applications, which has a fallback.
    impact_row("Affected resources", html_escape(joined(r.impact.affected_resources, ", ")));
    impact_row("Affected applications", applications);
    impact_row("Potential downtime", html_escape(r.impact.potential_downtime));
    impact_row("Performance impact", html_escape(r.impact.performance_impact));
    p.line(4, "</table>");
    p.line(4, "</div>");
    p.line(2, "</section>");
    p.blank();
    p.line(2, "<section>");
    p.line(4, "<h2>Recommended next steps</h2>");
    p.line(4, "<h3>Further investigation</h3>");
    // There is no fallback item here, so an empty recommendation list gives an empty ul.
    p.line(4, "<ul class=\"rec-list\">" + list_items(r.recommendations.recommended_investigation) +
                  "</ul>");
    p.line(4, "<h3>Corrective actions</h3>");
    p.line(4, "<ul class=\"rec-list\">" +
                  list_items(r.recommendations.recommended_corrective_action) + "</ul>");
    p.line(2, "</section>");
    p.blank();
    // The footer time comes from the report itself, so rendering the same report twice gives the
    // same page.
    p.line(2, "<footer class=\"footer\">Generated by Tarnwick on " +
                  utc_date_time(r.generated_at, ' ') + " UTC. Report format v1.</footer>");
    p.line(0, "</div>");
    p.line(0, "</body>");
    // Written raw, so the page ends at </html> with no line feed after it.
    p.raw("</html>");
    return p.take();
}

}  // namespace tw
