// What changed before an incident: the security events stored from 30
// minutes before the onset to the end of the incident (file, service,
// package and account changes, alerts, logins and privilege use) become
// the report's related activity, and the changes just before the onset
// become recommendation texts, the first of them about changes that
// mention the probable cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "report/incident_report.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

inline constexpr std::int64_t kRelatedLookBackSeconds = 1800;
inline constexpr std::int64_t kRelatedRowLimit = 60;

// The stored changes around an incident, and the two facts about the
// changes before the onset that must not depend on the row limit.
struct ChangeHistory {
    std::vector<Event> events;  // oldest first, at most the row limit
    std::optional<Event> latest_change_before_onset;
    std::uint64_t changes_before_onset = 0;
};

// Reads the history in one read transaction. Throws on any database or
// row error.
ChangeHistory load_change_history(sql::Db& conn, UtcTime start, UtcTime end);

// The message, with " by {user}" for file, service and package events
// that have a user, cut to 300 bytes.
std::string related_summary(const Event& event);

RelatedActivity related_activity_of(const Event& event, UtcTime start);

// The entries before the onset that are file, package or service changes
// and whose lower-cased summary contains `key`, in list order.
std::vector<const RelatedActivity*> next_change_before_onset(
    const std::vector<RelatedActivity>& activity, std::string_view key);

// The recommendation texts, in order, from the report's probable cause
// and related activity and the history's latest change and count.
std::vector<std::string> change_texts(const IncidentReport& report, const ChangeHistory& history);

// Fills `related_activity` and puts the change texts in front of the
// recommended investigation. A database failure logs one warning and
// leaves the report as it was.
void apply_related_changes(IncidentReport& report, sql::Db& conn);

}  // namespace tw
