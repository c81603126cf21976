/*
 * Tests for apply_related_changes, which reads change events around an incident's onset from a
 * read-only store and adds them to the report as related activity and investigation texts. Each
 * test first writes events through a writable store. It then builds a report with a fixed cause,
 * onset and five-minute end, and runs the correlation on a separate read-only connection.
 * Expectations cover the window edges and which categories are kept, summary truncation, texts for
 * changes that mention the cause, causes that give no match, the row cap, and a failing query.
 */
#include "incident/related_changes.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Onset at 10:00:00, end at 10:05:00.
const UtcTime kChangesStart = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 10h;

// Builds a change event placed `offset` from the onset, on host "h", with an empty details object
// and an optional user, so tests vary only category, action, text and timing.
Event change(Category category, std::string action, std::string message,
             std::chrono::nanoseconds offset, std::optional<std::string> user = std::nullopt) {
    Event e = Event::make(category, action, std::move(message), kChangesStart + offset);
    e.host = "h";
    e.user = std::move(user);
    e.details = nlohmann::json::object();
    return e;
}

// The onset is kChangesStart and the end is five minutes later. The single existing recommendation
// lets tests check that new texts are placed ahead of it and that it is kept.
IncidentReport report_for(std::string cause) {
    IncidentReport r;
    r.start_time = kChangesStart;
    r.end_time = kChangesStart + 5min;
    r.root_cause.probable_cause = std::move(cause);
    r.recommendations.recommended_investigation = {"Review it."};
    return r;
}

class RelatedChangesTest : public StoreTest {
  protected:
    // The writable store is opened and filled here, so the read-only connection opened later sees
    // the rows.
    void store(std::vector<Event> events) {
        EventStore s = open();
        append_events(s, events);
    }
    // Runs the correlation the way production does, on a read-only connection, and hands back the
    // report for inspection.
    IncidentReport related(std::string cause) {
        IncidentReport r = report_for(std::move(cause));
        EventStore ro = open_read_only();
        apply_related_changes(r, ro.conn);
        return r;
    }
};

// The window is inclusive at both ends. -1800s is kept but -1801s is not, and +300s is kept but
// +300s+1us is not. The session end and the process start are missing from the summaries, while
// the session start is kept. Only the service stop gains "by admin"; the session, privilege and
// account summaries stay as written even though they carry a user.
TEST_F(RelatedChangesTest, WindowCategoriesAndSummaries) {
    store({change(Category::File, "file.modified", "edge before", -1800s - 1s),
           change(Category::File, "file.modified", "window start", -1800s),
           change(Category::Service, "service.stopped", "Service Spooler stopped", -297s, "admin"),
           change(Category::Session, "session.start", "alice logged in", -200s, "alice"),
           change(Category::Session, "session.end", "alice logged out", -190s, "alice"),
           change(Category::Process, "process.start", "process started", -100s),
           change(Category::Privilege, "privilege.sudo", "sudo", -90s, "bob"),
           change(Category::Account, "account.created", "user created", -80s, "root"),
           change(Category::Alert, "alert.rule", "alert", -70s),
           change(Category::Package, "package.installed", "pkg installed", 60s),
           change(Category::File, "file.modified", "window end", 300s),
           change(Category::File, "file.modified", "after", 300s + 1us)});
    // "nothing-matches" mentions no stored text, so no "Change involving" lines come before the
    // latest-change and count texts.
    IncidentReport r = related("nothing-matches");
    std::vector<std::string> summaries;
    for (const auto& a : r.related_activity) summaries.push_back(a.summary);
    EXPECT_EQ(summaries, (std::vector<std::string>{
                             "window start", "Service Spooler stopped by admin", "alice logged in",
                             "sudo", "user created", "alert", "pkg installed", "window end"}));
    // The most recent change is the service stop at -297s, not the later session, privilege,
    // account or alert events. 297 s prints as "4m 57s". The count of 2 covers only the file
    // change at -1800s and the service stop. The package install at +60s is after onset, so it is
    // not counted.
    const RelatedActivity& stopped = r.related_activity[1];
    EXPECT_EQ(stopped.offset_seconds, -297);
    EXPECT_EQ(stopped.action, "service.stopped");
    EXPECT_EQ(stopped.user, "admin");
    EXPECT_TRUE(stopped.event_id);
    EXPECT_EQ(r.related_activity.back().offset_seconds, 300);
    EXPECT_EQ(
        r.recommendations.recommended_investigation,
        (std::vector<std::string>{
            "Most recent change before onset (4m 57s earlier): Service Spooler stopped by admin",
            "2 configuration/package/service change(s) were recorded in the 30 minutes before "
            "onset (see "
            "\"What changed before this incident\").",
            "Review it."}));
}

// The 400-byte summary keeps 300 bytes and reports the other 100 as truncated. In the second text
// the é starts at byte 299, so the cut backs off to 299 bytes rather than split it. That leaves 2
// + 4 = 6 bytes dropped.
TEST_F(RelatedChangesTest, LongSummariesAreCut) {
    std::string ascii(400, 'x');
    std::string straddling =
        std::string(299, 'y') + "\xc3\xa9" + "tail";  // é over bytes 300 and 301
    store({change(Category::File, "file.modified", ascii, -10s),
           change(Category::File, "file.modified", straddling, -5s)});
    IncidentReport r = related("zzz");
    ASSERT_EQ(r.related_activity.size(), 2u);
    EXPECT_EQ(r.related_activity[0].summary, std::string(300, 'x') + "\u2026[truncated 100 bytes]");
    EXPECT_EQ(r.related_activity[1].summary, std::string(299, 'y') + "\u2026[truncated 6 bytes]");
    // The recommendation cuts the already-truncated summary again at 200 bytes. Its count is
    // therefore the 99 remaining 'y' bytes plus the byte length of the first marker, including the
    // 3-byte ellipsis.
    EXPECT_EQ(r.recommendations.recommended_investigation[0],
              "Most recent change before onset (5s earlier): " + std::string(200, 'y') +
                  "\u2026[truncated " +
                  std::to_string(299 - 200 + std::string("\u2026[truncated 6 bytes]").size()) +
                  " bytes]");
}

// Cause texts come first, nearest change first, with offsets as "30s", "1m 0s" and "2m 0s". The
// uppercase change at -303s, the account change and the change after onset get no such text. The
// change exactly at onset still counts as before onset ("0s earlier"). The count of 5 takes in the
// file, service and package changes from -303s to 0s, but not the account change.
TEST_F(RelatedChangesTest, ChangesMentioningTheCause) {
    store({change(Category::File, "file.modified", "config of SQLSERVR changed", -303s),
           change(Category::File, "file.modified", "sqlservr.ini rewritten", -120s),
           change(Category::Service, "service.started", "Service sqlservr started", -60s),
           change(Category::Package, "package.installed", "sqlservr update", -30s, "root"),
           change(Category::Account, "account.changed", "sqlservr account", -20s),
           change(Category::File, "file.modified", "sqlservr after", 120s),
           change(Category::File, "file.modified", "at the onset", 0s)});
    IncidentReport r = related("sqlservr.EXE");
    EXPECT_EQ(r.recommendations.recommended_investigation,
              (std::vector<std::string>{
                  "Change involving sqlservr.EXE 30s before onset: sqlservr update by root",
                  "Change involving sqlservr.EXE 1m 0s before onset: Service sqlservr started",
                  "Change involving sqlservr.EXE 2m 0s before onset: sqlservr.ini rewritten",
                  "Most recent change before onset (0s earlier): at the onset",
                  "5 configuration/package/service change(s) were recorded in the 30 minutes "
                  "before onset (see "
                  "\"What changed before this incident\").",
                  "Review it."}));
    // The helper is called directly on the stored activity with the bare key and yields four
    // entries, one more than the three cause texts in the report.
    EXPECT_EQ(next_change_before_onset(r.related_activity, "sqlservr").size(), 4u);
}

// "a changed" would seem to mention a.exe, yet none of these causes gives a "Change involving"
// line. Each report therefore holds only the latest change, the count and "Review it.".
TEST_F(RelatedChangesTest, CausesWithoutAKey) {
    store({change(Category::File, "file.modified", "a.exe changed", -10s)});
    for (const char* cause :
         {"a.exe", "Unknown", "Unknown \u2014 no single process clearly dominated CPU contention",
          "x.exe.EXE"}) {
        IncidentReport r = related(cause);
        ASSERT_EQ(r.recommendations.recommended_investigation.size(), 3u) << cause;
        EXPECT_TRUE(r.recommendations.recommended_investigation[0].starts_with("Most recent"))
            << cause;
    }
    // "unknownd" is 8 bytes starting with "unknown": no key either; "unk" is one.
    EXPECT_EQ(related("unknownd").recommendations.recommended_investigation.size(), 3u);
}

// Account and alert events are listed as activity but are not changes for the texts, so the
// recommendations keep only their original line.
TEST_F(RelatedChangesTest, OnlyAccountsAndAlertsGiveNoTexts) {
    store({change(Category::Account, "account.created", "user created", -10s),
           change(Category::Alert, "alert.rule", "alert", -5s)});
    IncidentReport r = related("svc");
    EXPECT_EQ(r.related_activity.size(), 2u);
    EXPECT_EQ(r.recommendations.recommended_investigation,
              (std::vector<std::string>{"Review it."}));
}

// 70 file changes from -1000s to -310s, 10 s apart. Activity stops at 60 rows in oldest-first
// order, so the last row is change 59. Change 69 sits at -(1000 - 690) = -310s, which is 5m 10s.
TEST_F(RelatedChangesTest, LatestAndCountBeyondTheRowLimit) {
    std::vector<Event> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(change(Category::File, "file.modified", "change " + std::to_string(i),
                              -std::chrono::seconds(1000 - i * 10)));
    store(std::move(many));
    IncidentReport r = related("zzz");
    ASSERT_EQ(r.related_activity.size(), 60u);  // the oldest 60
    EXPECT_EQ(r.related_activity.back().summary, "change 59");
    // The latest change and the count come from the whole window.
    EXPECT_EQ(r.recommendations.recommended_investigation[0],
              "Most recent change before onset (5m 10s earlier): change 69");
    EXPECT_TRUE(r.recommendations.recommended_investigation[1].starts_with("70 configuration"));
}

// The read-only connection is opened before the table is renamed through a writable one, so its
// query fails. The report must stay untouched and exactly one warning must be logged.
TEST_F(RelatedChangesTest, AFailingQueryLeavesTheReportAlone) {
    store({change(Category::File, "file.modified", "x", -10s)});
    EventStore ro = open_read_only();
    open().conn.exec("ALTER TABLE events RENAME TO events_gone");
    LogCapture log;
    IncidentReport r = report_for("svc");
    apply_related_changes(r, ro.conn);
    EXPECT_TRUE(r.related_activity.empty());
    EXPECT_EQ(r.recommendations.recommended_investigation,
              (std::vector<std::string>{"Review it."}));
    EXPECT_EQ(log.count("WARN could not load change history for incident correlation error="), 1u);
}

}  // namespace
}  // namespace tw
