// The incident report as one standalone HTML page: no scripts, nothing
// loaded from elsewhere, one embedded style sheet that follows the
// reader's light or dark scheme and prints cleanly. Every text taken from
// the report is escaped; the only attribute values are fixed colours.
#pragma once

#include <string>

#include "report/incident_report.hpp"

namespace tw {

// The page, ending with "</html>" and no line feed. Never fails.
std::string render_incident_html(const IncidentReport& report);

}  // namespace tw
