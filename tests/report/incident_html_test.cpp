/*
 * Tests the HTML incident page: whole pages against golden files, how empty sections and absent
 * values render, escaping of report texts, the rounding of percentages and the form of time
 * offsets, and a load in headless Chromium showing that hostile texts stay text. Most checks
 * search the rendered page for exact fragments, whitespace included.
 */
#include "report/incident_html.hpp"

#include <gtest/gtest.h>

#include "browser/headless_chromium.hpp"
#include "incident/sample_report.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

// Any field not set here keeps its default, which the empty-section test reads as absent or empty.
IncidentReport minimal_report() {
    IncidentReport r;
    r.incident_id = "INC-2026-000001";
    r.server_name = "db02";
    r.operating_system = "Windows 10 (20348)";
    r.environment = "staging";
    r.incident_type = IncidentType::Memory;
    r.severity = IncidentStatus::Warning;
    r.start_time = at(23h, 59min, 59s, 999ms);
    r.root_cause.probable_cause = "Unknown";
    r.root_cause.category = RootCauseCategory::Unknown;
    r.root_cause.confidence_percent = 0.0f;
    r.root_cause.evidence_quality = EvidenceQuality::Low;
    r.root_cause.reason_if_unknown =
        "Insufficient telemetry was available during the incident window.";
    r.generated_at = at(10h, 0min, 1s, 999ms);
    return r;
}

std::string golden(const std::string& name) {
    // Golden pages are read from the incident folder under TARNWICK_TEST_FIXTURES and must match
    // byte for byte.
    return read_file(std::string(TARNWICK_TEST_FIXTURES) + "/incident/" + name);
}

TEST(IncidentHtml, PagesMatchTheirGoldenFiles) {
    EXPECT_EQ(render_incident_html(full_report()), golden("full_report.html"));
    EXPECT_EQ(render_incident_html(minimal_report()), golden("minimal_report.html"));
}

bool contains(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

TEST(IncidentHtml, EmptySectionsAndAbsentValues) {
    const std::string page = render_incident_html(minimal_report());
    // Sections with nothing to show leave only their blank lines before the evidence section.
    EXPECT_TRUE(contains(page, "\n  \n\n  \n\n  <section>\n    <h2>Supporting evidence</h2>"));
    EXPECT_FALSE(contains(page, "What changed before this incident"));
    EXPECT_FALSE(contains(page, "Candidates considered"));
    EXPECT_TRUE(contains(page, "<li>No evidence recorded.</li>"));
    EXPECT_TRUE(
        contains(page, "<div class=\"label\">Ended</div><div class=\"value\">\u2014</div>"));
    EXPECT_TRUE(
        contains(page, "<div class=\"label\">Duration</div><div class=\"value\">\u2014</div>"));
    // An empty resource list gives an empty cell, while an empty application list gives None
    // identified.
    EXPECT_TRUE(contains(page, "<td class=\"key\">Affected resources</td><td></td>"));
    EXPECT_TRUE(
        contains(page, "<td class=\"key\">Affected applications</td><td>None identified</td>"));
    EXPECT_TRUE(contains(page, "<div class=\"reason\">Reason: Insufficient telemetry"));
    // Warning with Low evidence: amber accent, red fill and label.
    EXPECT_TRUE(contains(page, "--accent: #d97706;"));
    EXPECT_TRUE(contains(page, "background: #dc2626; width: 0%;"));
    EXPECT_TRUE(contains(page, "<strong style=\"color:#dc2626\">LOW</strong>."));
    // Nothing follows the closing tag, not even a newline.
    EXPECT_TRUE(page.ends_with("</body>\n</html>"));
}

TEST(IncidentHtml, EscapingOfReportTexts) {
    IncidentReport r = minimal_report();
    r.server_name = "<b>web</b> & 'co'";
    r.root_cause.probable_cause = "&lt;already\"";
    r.impact.affected_applications = {"a<x>", "b&c"};
    const std::string page = render_incident_html(r);
    // Markup characters become entities, apostrophes stay, an existing entity is escaped again,
    // and applications are joined with a comma and a space.
    EXPECT_TRUE(contains(page, "<h1>MEMORY incident on &lt;b&gt;web&lt;/b&gt; &amp; 'co'</h1>"));
    EXPECT_TRUE(contains(page, "<div class=\"cause\">&amp;lt;already&quot;</div>"));
    EXPECT_TRUE(contains(page, "<td>a&lt;x&gt;, b&amp;c</td>"));
    // A server named like a placeholder is inserted once, as text.
    r.server_name = "{12}";
    EXPECT_TRUE(contains(render_incident_html(r), "<h1>MEMORY incident on {12}</h1>"));
}

TEST(IncidentHtml, NumbersAndOffsets) {
    IncidentReport r = minimal_report();
    struct Case {
        float confidence;
        const char* width;
        const char* tile;
    };
    for (const Case& c :
         {Case{87.5f, "width: 87.5%", ">88%<"}, Case{72.5f, "width: 72.5%", ">72%<"},
          Case{80.0f, "width: 80%", ">80%<"}}) {
        r.root_cause.confidence_percent = c.confidence;
        const std::string page = render_incident_html(r);
        EXPECT_TRUE(contains(page, c.width)) << c.confidence;
        EXPECT_TRUE(contains(page, c.tile)) << c.confidence;
    }
    r.root_cause.candidates_considered = {{"x", RootCauseCategory::Process, 40.4f, {}}};
    // Candidate scores round to whole percents: 40.4 gives 40%.
    EXPECT_TRUE(contains(render_incident_html(r), "<td class=\"num\">40%</td>"));

    struct Offset {
        std::int64_t seconds;
        const char* text;
    };
    for (const Offset& o :
         {Offset{-95, "1m 35s before"}, Offset{0, "+0m 0s"}, Offset{3725, "+62m 5s"},
          Offset{INT64_MIN, "153722867280912930m 8s before"}}) {
        r.related_activity = {
            {at(10h, 0min, 0s), 1, "file.modified", std::nullopt, std::nullopt, "x", o.seconds}};
        EXPECT_TRUE(
            contains(render_incident_html(r), std::string("<td class=\"ts\">") + o.text + "</td>"))
            << o.text;
    }
}

TEST(IncidentHtml, RendersInABrowserWithHostileTexts) {
    IncidentReport r = full_report();
    const std::string hostile = "<img src=x onerror=alert(1)><script>alert(2)</script>";
    r.root_cause.probable_cause = hostile;
    r.server_name = "</title><b>x";
    r.related_activity[0].summary = "\"><script>alert(3)</script>";
    TempDir dir;
    write_file(dir.path() / "page.html", render_incident_html(r));
    test::RenderedPage page = test::load_in_headless_chromium(dir.path() / "page.html");
    // A nonzero exit or any console message fails the test and shows the browser log.
    ASSERT_EQ(page.exit_code, 0) << page.browser_log;
    EXPECT_TRUE(page.console_messages.empty()) << page.browser_log;
    // dom_text gives the text of the page, so escaped markup reads there as raw characters.
    const std::string text = test::dom_text(page.dom);
    // The texts read as written; none of them became an element.
    EXPECT_TRUE(contains(text, hostile)) << text;
    EXPECT_TRUE(contains(text, "CPU incident on </title><b>x")) << text;
    EXPECT_TRUE(contains(text, "\"><script>alert(3)</script>")) << text;
    // page.dom is the page as the browser serialized it, where text is escaped again, so a literal
    // tag could only come from an element.
    EXPECT_FALSE(contains(page.dom, "<script>"));
    EXPECT_FALSE(contains(page.dom, "<img"));
    EXPECT_TRUE(contains(text, "Supporting evidence"));
    EXPECT_TRUE(
        contains(text, "Generated by Tarnwick on 2026-03-01 10:01:10 UTC. Report format v1."));
}

}  // namespace
}  // namespace tw
