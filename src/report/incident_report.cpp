/*
 * Maps each report enum to its two spellings, the JSON name and the display label, through one
 * constant table per enum. Each row sits at the index equal to the enum's underlying value, so the
 * rows must stay in the same order as the enumerators. The name functions and the label functions
 * both go through row and differ only in which column they return.
 */
#include "report/incident_report.hpp"

#include <array>

namespace tw {

namespace {

struct Names {
    std::string_view json;
    std::string_view label;
};

constexpr std::array<Names, 4> kIncidentTypes{{
    {"Cpu", "CPU"},
    {"Memory", "MEMORY"},
    {"Disk", "DISK"},
    {"Network", "NETWORK"},
}};

constexpr std::array<Names, 3> kIncidentStatuses{{
    {"Normal", "NORMAL"},
    {"Warning", "WARNING"},
    {"Critical", "CRITICAL"},
}};

constexpr std::array<Names, 3> kEvidenceQualities{{
    {"High", "HIGH"},
    {"Medium", "MEDIUM"},
    {"Low", "LOW"},
}};

// Twelve rows for the twelve categories. An enumerator added without a row would fall back to the
// last row, Unknown.
constexpr std::array<Names, 12> kRootCauseCategories{{
    {"Process", "PROCESS"},
    {"Service", "SERVICE"},
    {"Application", "APPLICATION"},
    {"Database", "DATABASE"},
    {"Storage", "STORAGE"},
    {"Cpu", "CPU"},
    {"Memory", "MEMORY"},
    {"Network", "NETWORK"},
    {"OperatingSystem", "OPERATING_SYSTEM"},
    {"Configuration", "CONFIGURATION"},
    {"ExternalDependency", "EXTERNAL_DEPENDENCY"},
    {"Unknown", "UNKNOWN"},
}};

// The table row of an enum value; an out-of-range value (only possible
// through a cast) falls back to the last row rather than reading past it.
template <std::size_t N, class Enum>
const Names& row(const std::array<Names, N>& table, Enum value) {
    auto i = static_cast<std::size_t>(value);
    // For example, with four incident types, a cast value of 7 gives index 7, which is not below
    // 4, so the Network row is returned.
    return table[i < N ? i : N - 1];
}

}  // namespace

std::string_view incident_type_name(IncidentType t) { return row(kIncidentTypes, t).json; }
std::string_view incident_status_name(IncidentStatus s) { return row(kIncidentStatuses, s).json; }
std::string_view evidence_quality_name(EvidenceQuality q) { return row(kEvidenceQualities, q).json; }
std::string_view root_cause_category_name(RootCauseCategory c) {
    return row(kRootCauseCategories, c).json;
}

std::string_view incident_resource_label(IncidentType t) { return row(kIncidentTypes, t).label; }
std::string_view incident_status_label(IncidentStatus s) { return row(kIncidentStatuses, s).label; }
std::string_view evidence_quality_label(EvidenceQuality q) {
    return row(kEvidenceQualities, q).label;
}
std::string_view root_cause_category_label(RootCauseCategory c) {
    return row(kRootCauseCategories, c).label;
}

}  // namespace tw
