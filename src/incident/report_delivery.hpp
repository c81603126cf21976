// Finalising a due incident: the report is assembled, given the changes
// recorded around it, logged, written as its JSON document and HTML page,
// sent to the pipeline as an "incident.report" event and queued as a
// notification. Every failure is logged and absorbed: a report that cannot
// be saved is still sent and notified.
#pragma once

#include <functional>
#include <memory>

#include "core/event.hpp"
#include "core/folder_wait.hpp"
#include "incident/incident_manager.hpp"
#include "incident/report_assembly.hpp"
#include "notification/notification_queue.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/clock.hpp"

namespace tw {

// The read-only store the related changes of an incident are read from:
// asked for when the incident is finalised, on the monitoring loop's
// thread; nothing while there is none.
using ChangeStoreSource = std::function<sql::Db*()>;

// The folders of the JSON documents and of the HTML pages, each perhaps
// still waiting to be made; absent, a folder counts as made.
struct ReportFolders {
    std::shared_ptr<FolderWait> incidents;
    std::shared_ptr<FolderWait> reports;
};

struct ReportDelivery {
    ReportContext context;
    ReportDirectories directories;
    std::shared_ptr<const Clock> clock;
    const NotificationSender* notifications = nullptr;
    // Present while security auditing runs.
    const EventSender* events = nullptr;
    // The read-only store the related changes are read from, when open.
    ChangeStoreSource change_store;
    // While either folder waits, no report is written: it is counted in
    // each waiting folder, and the failure logged with the reason.
    ReportFolders folders;
};

// The JSON document, then the HTML page, each written to a temporary file
// beside its target and renamed over it. Throws with the context
// "writing {path}" of the file that failed; a failed JSON write skips the
// page.
void save_incident_report(const IncidentReport& report, const ReportDirectories& directories);

// The event that records a finalised incident in the audit trail.
Event incident_report_event(const IncidentReport& report, UtcTime ts);

void finalise_incident(OpenIncident incident, const ReportDelivery& delivery);

}  // namespace tw
