// The finalised incident report and its enums.
//
// The monitoring loop assembles one `IncidentReport` when an incident ends;
// it is then only read: rendered to JSON and HTML and handed to every
// notifier. Each enum has a JSON name (the document's value) and a display
// label (what people see on the page, the console, e-mail and in logs).
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"

namespace tw {

enum class IncidentType : std::uint8_t { Cpu = 0, Memory = 1, Disk = 2, Network = 3 };
enum class IncidentStatus : std::uint8_t { Normal = 0, Warning = 1, Critical = 2 };
enum class EvidenceQuality : std::uint8_t { High = 0, Medium = 1, Low = 2 };
enum class RootCauseCategory : std::uint8_t {
    Process = 0,
    Service = 1,
    Application = 2,
    Database = 3,
    Storage = 4,
    Cpu = 5,
    Memory = 6,
    Network = 7,
    OperatingSystem = 8,
    Configuration = 9,
    ExternalDependency = 10,
    Unknown = 11,
};

// JSON names: "Cpu", "Critical", "OperatingSystem", ...
std::string_view incident_type_name(IncidentType t);
std::string_view incident_status_name(IncidentStatus s);
std::string_view evidence_quality_name(EvidenceQuality q);
std::string_view root_cause_category_name(RootCauseCategory c);

// Display labels: "CPU", "CRITICAL", "OPERATING_SYSTEM", ...
std::string_view incident_resource_label(IncidentType t);
std::string_view incident_status_label(IncidentStatus s);
std::string_view evidence_quality_label(EvidenceQuality q);
std::string_view root_cause_category_label(RootCauseCategory c);

struct RootCauseCandidate {
    std::string label;
    RootCauseCategory category = RootCauseCategory::Unknown;
    float score = 0.0f;  // 0 to 100
    std::vector<std::string> reasons;
};

struct RootCause {
    std::string probable_cause;
    RootCauseCategory category = RootCauseCategory::Unknown;
    float confidence_percent = 0.0f;  // 0 to 100
    EvidenceQuality evidence_quality = EvidenceQuality::Low;
    std::optional<std::string> reason_if_unknown;
    std::vector<RootCauseCandidate> candidates_considered;  // best first
};

struct EvidenceItem {
    std::string description;
};

struct TimelineEntry {
    UtcTime timestamp{};
    std::string description;
};

struct Impact {
    std::vector<std::string> affected_resources;
    std::vector<std::string> affected_applications;
    std::string potential_downtime;
    std::string performance_impact;
};

struct Recommendations {
    std::vector<std::string> recommended_investigation;
    std::vector<std::string> recommended_corrective_action;
};

// A recorded change or access around the incident.
struct RelatedActivity {
    UtcTime ts{};
    std::optional<std::int64_t> event_id;
    std::string action;
    std::optional<std::string> user;
    std::optional<std::string> session_id;
    std::string summary;
    std::int64_t offset_seconds = 0;  // negative before the onset
};

struct IncidentReport {
    std::string incident_id;  // "INC-2026-000013"
    std::string server_name;
    std::string operating_system;
    std::string environment;
    IncidentType incident_type = IncidentType::Cpu;
    IncidentStatus severity = IncidentStatus::Critical;
    UtcTime start_time{};
    std::optional<UtcTime> end_time;
    std::optional<std::int64_t> duration_seconds;
    RootCause root_cause;
    std::vector<EvidenceItem> evidence;
    std::vector<TimelineEntry> timeline;
    Impact impact;
    Recommendations recommendations;
    std::vector<RelatedActivity> related_activity;
    UtcTime generated_at{};
};

namespace detail {

// Formats an enum as its display label; any width or alignment in the
// format spec is accepted and ignored, so a label is never padded.
template <class Enum, std::string_view (*Label)(Enum)>
struct DisplayLabelFormatter {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class FormatContext>
    auto format(Enum value, FormatContext& ctx) const {
        std::string_view label = Label(value);
        return std::copy(label.begin(), label.end(), ctx.out());
    }
};

}  // namespace detail
}  // namespace tw

template <>
struct fmt::formatter<tw::IncidentType>
    : tw::detail::DisplayLabelFormatter<tw::IncidentType, tw::incident_resource_label> {};
template <>
struct fmt::formatter<tw::IncidentStatus>
    : tw::detail::DisplayLabelFormatter<tw::IncidentStatus, tw::incident_status_label> {};
template <>
struct fmt::formatter<tw::EvidenceQuality>
    : tw::detail::DisplayLabelFormatter<tw::EvidenceQuality, tw::evidence_quality_label> {};
template <>
struct fmt::formatter<tw::RootCauseCategory>
    : tw::detail::DisplayLabelFormatter<tw::RootCauseCategory, tw::root_cause_category_label> {};
