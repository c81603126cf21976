// Turning a due incident into its report: root cause, evidence, a timeline
// of the resource's level changes, impact and recommendations. Pure: the
// report depends only on the incident, the host's description and the
// time it is generated at.
#pragma once

#include <string>

#include "incident/incident_manager.hpp"
#include "report/incident_report.hpp"

namespace tw {

struct ReportContext {
    std::string server_name;
    std::string environment;
    std::string operating_system;
};

// The timeline of the incident's resource over all its samples.
std::vector<TimelineEntry> incident_timeline(const OpenIncident& incident, UtcTime end_time);

IncidentReport assemble_incident_report(OpenIncident incident, const ReportContext& context,
                                        UtcTime generated_at);

}  // namespace tw
