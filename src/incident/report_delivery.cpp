/*
 * Finalises a due incident: the report is assembled, given the related changes from the change
 * store when one is open, logged, saved as JSON and HTML once both report folders are made, then
 * sent as an audit event and queued as a notification. write_report_file and wait_for_folders
 * serve the save step only. Any save failure, including a folder that still waits, is caught and
 * logged, so the event and the notification still go out. The clock is read twice: once for the
 * report's generation time and once for the event's timestamp.
 */
#include "incident/report_delivery.hpp"

#include <fmt/format.h>

#include "incident/related_changes.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "report/incident_html.hpp"
#include "report/incident_json.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Reports hold recorded command lines and file names: owner-only, like
// the store.
void write_report_file(const std::filesystem::path& path, const std::string& text) {
    // The path is turned into UTF-8 text, so an error thrown by the write carries a readable
    // "writing <path>" whatever the platform's path encoding.
    with_reason(fmt::format("writing {}", platform::utf8_from_path(path)), [&] {
        platform::write_file_atomically(path, text, platform::NewFileAccess::OwnerOnly);
    });
}

// Throws the reason of the first report folder that still waits, after
// counting the report in every one that does.
void wait_for_folders(const ReportFolders& folders) {
    // Each waiting folder is counted before anything is thrown, so when both wait the report is
    // counted in both. Only the first reason is kept, the incidents folder before the reports
    // folder.
    std::string reason;
    for (const auto& folder : {folders.incidents, folders.reports}) {
        // A null pointer means the folder is absent, and it counts as made.
        if (!folder || folder->made()) continue;
        folder->count_unwritten();
        if (reason.empty()) reason = folder->reason();
    }
    if (!reason.empty()) throw Error(reason);
}

}  // namespace

// JSON goes first; if its write throws, the HTML write is never reached.
void save_incident_report(const IncidentReport& report, const ReportDirectories& directories) {
    const auto json_path = directories.json_path(report.incident_id);
    const auto html_path = directories.html_path(report.incident_id);
    write_report_file(json_path, render_incident_json(report));
    write_report_file(html_path, render_incident_html(report));
}

// The {:.0f} format rounds the confidence, so 87.6 ends the message with "(88% confidence)".
Event incident_report_event(const IncidentReport& r, UtcTime ts) {
    Event e = Event::make(Category::Incident, "incident.report",
                          fmt::format("{} incident {}: probable cause {} ({:.0f}% confidence)",
                                      incident_resource_label(r.incident_type), r.incident_id,
                                      r.root_cause.probable_cause, r.root_cause.confidence_percent),
                          ts);
    e.outcome = Outcome::Unknown;
    // Only a Critical incident becomes High; every other status gives Medium.
    e.severity = r.severity == IncidentStatus::Critical ? Severity::High : Severity::Medium;
    e.with_target(r.server_name);
    // An incident with no duration, one still in progress, records 0 seconds.
    e.set_detail("duration_seconds", static_cast<std::int64_t>(r.duration_seconds.value_or(0)));
    e.set_detail("related_changes", static_cast<std::uint64_t>(r.related_activity.size()));
    return e;
}

void finalise_incident(OpenIncident incident, const ReportDelivery& d) {
    IncidentReport report =
        assemble_incident_report(std::move(incident), d.context, d.clock->now_utc());
    // The source is asked only when it is set, and a null store from it skips related changes,
    // leaving related_activity as it was assembled.
    if (sql::Db* store = d.change_store ? d.change_store() : nullptr) apply_related_changes(report, *store);
    log::info("incident investigation complete",
              {{"incident_id", report.incident_id},
               {"confidence", report.root_cause.confidence_percent},
               {"cause", report.root_cause.probable_cause},
               {"related_changes", report.related_activity.size()}});
    // wait_for_folders runs inside the try, so a folder that still waits is logged like any other
    // save failure instead of ending finalisation.
    try {
        wait_for_folders(d.folders);
        save_incident_report(report, d.directories);
        log::info("incident report saved",
                  {{"json", platform::utf8_from_path(d.directories.json_path(report.incident_id))},
                   {"html", platform::utf8_from_path(d.directories.html_path(report.incident_id))}});
    } catch (...) {
        log::error("failed to save incident report",
                   {{"error", error_chain(std::current_exception())}});
    }
    // Sent whatever the save did. The report is moved into the notification last, because nothing
    // reads it after that.
    if (d.events) send_event(*d.events, incident_report_event(report, d.clock->now_utc()));
    if (d.notifications) enqueue_notification(*d.notifications, Notification(std::move(report)));
}

}  // namespace tw
