/*
 * Tests for finalise_incident and incident_report_event. finalise_incident assembles the report
 * for a due incident, writes its JSON and HTML renderings, sends it as a notification, can emit an
 * incident event on the pipeline, and logs. The fixture keeps a temporary directory, a fake clock
 * ten seconds after onset, a notification queue, an event pipeline and a log capture. delivery()
 * wires these into a ReportDelivery, and attaches the event sender only when asked.
 */
#include "incident/report_delivery.hpp"

#include <gtest/gtest.h>

#include "incident/channel_drain.hpp"
#include "log_capture.hpp"
#include "report/incident_html.hpp"
#include "report/incident_json.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

const UtcTime kDeliveryTime = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 10h;

// Four critical samples one second apart, each with "burner" as the only process at 100% CPU. The
// expected result is cause burner with 100% confidence and a duration of 3 s.
OpenIncident due_incident() {
    OpenIncident i;
    i.id = "INC-2026-000007";
    i.incident_type = IncidentType::Cpu;
    i.start_time = kDeliveryTime;
    for (int t = 0; t <= 3; ++t) {
        MetricSample s;
        s.timestamp = kDeliveryTime + std::chrono::seconds(t);
        s.cpu.usage_percent = 95.0f;
        s.levels[IncidentType::Cpu] = IncidentStatus::Critical;
        ProcessSample p;
        p.name = "burner";
        p.cpu_percent = 100.0f;
        s.processes = {p};
        i.incident_samples.push_back(s);
    }
    return i;
}

class ReportDeliveryTest : public ::testing::Test {
  protected:
    TempDir dir;
    // The clock's time becomes both the report's generated_at and the timestamp of the emitted
    // event.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kDeliveryTime + 10s);
    Channel<Notification> queue = make_notification_queue();
    Channel<PipelineMessage> pipeline = make_event_channel();
    LogCapture log;

    // Both output directories are created up front. Without a change_store, reports carry no
    // related activity, so related_changes stays 0.
    ReportDelivery delivery(bool with_events) {
        ReportDelivery d;
        d.context = ReportContext{"web01", "production", "Debian GNU/Linux 12 (6.1.0)"};
        d.directories = ReportDirectories{dir.path() / "incidents", dir.path() / "reports"};
        std::filesystem::create_directories(d.directories.incidents);
        std::filesystem::create_directories(d.directories.reports);
        d.clock = clock;
        d.notifications = &queue.sender;
        if (with_events) d.events = &pipeline.sender;
        return d;
    }

    // Collects everything sent on the pipeline. std::get throws if any message is not an Event.
    std::vector<Event> events() {
        std::vector<Event> out;
        for (auto& m : drain(pipeline.receiver)) out.push_back(std::get<Event>(m));
        return out;
    }
};

TEST_F(ReportDeliveryTest, SavesSendsAndNotifies) {
    ReportDelivery d = delivery(true);
    finalise_incident(due_incident(), d);

    auto notified = drain(queue.receiver);
    ASSERT_EQ(notified.size(), 1u);
    const IncidentReport& report = std::get<IncidentReport>(notified[0]);
    EXPECT_EQ(report.root_cause.probable_cause, "burner");
    EXPECT_EQ(report.generated_at, kDeliveryTime + 10s);
    // The files hold exactly what the renderers give for the notified report.
    EXPECT_EQ(read_file(d.directories.json_path(report.incident_id)), render_incident_json(report));
    EXPECT_EQ(read_file(d.directories.html_path(report.incident_id)), render_incident_html(report));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.directories.incidents),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(
        log.count("INFO incident investigation complete incident_id=INC-2026-000007 confidence=100 "
                  "cause=burner related_changes=0"),
        1u);
    EXPECT_EQ(log.count("INFO incident report saved json=" +
                        d.directories.json_path(report.incident_id).string() +
                        " html=" + d.directories.html_path(report.incident_id).string()),
              1u);

    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    const Event& e = sent[0];
    EXPECT_EQ(e.category, Category::Incident);
    EXPECT_EQ(e.action, "incident.report");
    EXPECT_EQ(e.outcome, Outcome::Unknown);
    EXPECT_EQ(e.severity, Severity::High);
    EXPECT_EQ(e.target, "web01");
    EXPECT_EQ(e.ts, kDeliveryTime + 10s);
    EXPECT_EQ(e.message, "CPU incident INC-2026-000007: probable cause burner (100% confidence)");
    EXPECT_EQ(e.details, (nlohmann::json{{"duration_seconds", 3}, {"related_changes", 0}}));
}

// Calls incident_report_event directly. Warning maps to Medium severity and a missing server name
// leaves no target. 72.5% prints as 72, and related_changes equals the two activity rows.
TEST_F(ReportDeliveryTest, EventOfAWarningReportWithoutServerName) {
    IncidentReport r;
    r.incident_type = IncidentType::Disk;
    r.incident_id = "INC-2026-000009";
    r.severity = IncidentStatus::Warning;
    r.root_cause.probable_cause = "Unknown";
    r.root_cause.confidence_percent = 72.5f;
    r.related_activity.resize(2);
    Event e = incident_report_event(r, kDeliveryTime);
    EXPECT_EQ(e.severity, Severity::Medium);
    EXPECT_FALSE(e.target);
    EXPECT_EQ(e.message, "DISK incident INC-2026-000009: probable cause Unknown (72% confidence)");
    EXPECT_EQ(e.details, (nlohmann::json{{"duration_seconds", 0}, {"related_changes", 2}}));
}

TEST_F(ReportDeliveryTest, AFailedWriteLeavesNoPartialReportAndStillDelivers) {
    ReportDelivery d = delivery(true);
    // The JSON target cannot be replaced: no page either, nothing half written.
    std::filesystem::create_directory(d.directories.json_path("INC-2026-000007"));
    finalise_incident(due_incident(), d);
    EXPECT_EQ(log.count("ERROR failed to save incident report error=writing " +
                        d.directories.json_path("INC-2026-000007").string() + ": "),
              1u);
    EXPECT_FALSE(std::filesystem::exists(d.directories.html_path("INC-2026-000007")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.directories.incidents),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(drain(queue.receiver).size(), 1u);

    // The page fails after the document was written: the document stays.
    std::filesystem::remove(d.directories.json_path("INC-2026-000007"));
    std::filesystem::create_directory(d.directories.html_path("INC-2026-000007"));
    write_file(d.directories.html_path("INC-2026-000007") / "keep", "x");
    finalise_incident(due_incident(), d);
    EXPECT_TRUE(std::filesystem::is_regular_file(d.directories.json_path("INC-2026-000007")));
    EXPECT_EQ(
        log.count("error=writing " + d.directories.html_path("INC-2026-000007").string() + ": "),
        1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.directories.reports),
                            std::filesystem::directory_iterator()),
              1);
}

// With no event sender no event is sent, but the notification still is. Without a change store its
// activity is empty.
TEST_F(ReportDeliveryTest, WithoutSecurityAuditingNoEventButANotification) {
    ReportDelivery d = delivery(false);
    finalise_incident(due_incident(), d);
    EXPECT_TRUE(events().empty());
    auto notified = drain(queue.receiver);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_TRUE(std::get<IncidentReport>(notified[0]).related_activity.empty());
}

// A real store holds one file change 30 s before onset. The report reads it through the
// change_store callback on a read-only connection. The change mentions "burner", so it produces
// the leading cause text, and related_changes is 1 in both the event and the log.
TEST_F(ReportDeliveryTest, RelatedChangesFromTheStore) {
    const auto db = dir.path() / "brennock.db";
    {
        EventStore rw = open_event_store(db);
        Event change =
            Event::make(Category::File, "file.modified", "burner.conf modified", kDeliveryTime - 30s);
        change.host = "h";
        change.details = nlohmann::json::object();
        std::vector<Event> events{change};
        append_events(rw, events);
    }
    EventStore ro = open_event_store_read_only(db);
    ReportDelivery d = delivery(true);
    d.change_store = [&ro] { return &ro.conn; };
    finalise_incident(due_incident(), d);
    auto notified = drain(queue.receiver);
    const IncidentReport& report = std::get<IncidentReport>(notified.at(0));
    ASSERT_EQ(report.related_activity.size(), 1u);
    EXPECT_EQ(report.recommendations.recommended_investigation.front(),
              "Change involving burner 30s before onset: burner.conf modified");
    EXPECT_EQ(events().at(0).details["related_changes"], 1);
    EXPECT_EQ(log.count("related_changes=1"), 1u);
}

}  // namespace
}  // namespace tw
