/*
 * Grades each cycle's CPU, memory and disk values, keeps at most one open incident, follows it
 * until its report is due, and numbers incidents past the report files on disk. evaluate keeps a
 * breach start per resource and a set of resources already reported. open fills the single
 * incident slot and marks its resource reported, so evaluate does not trigger that resource again
 * until it drops below critical. advance then takes every later sample until it returns true,
 * after which take_for_finalisation empties the slot. init_sequence raises the counter from
 * existing files, and next_id also skips any number whose files exist.
 */
#include "incident/incident_manager.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "util/duration.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "platform/path_text.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

// The three resources evaluate grades; values[i] in evaluate belongs to kGraded[i], and the
// triggered list follows this order.
constexpr IncidentType kGraded[] = {IncidentType::Cpu, IncidentType::Memory, IncidentType::Disk};

// At least `seconds` whole seconds from `from` to `to`.
bool lasted(UtcTime from, UtcTime to, std::uint64_t seconds) {
    // A negative difference, such as a later sample stamped earlier, never counts as lasted, so a
    // clock stepping back cannot satisfy a duration.
    const std::int64_t elapsed = whole_seconds(to - from);
    return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= seconds;
}

// Floors to the UTC day before taking the year, so the year in ids follows UTC.
int utc_year(UtcTime t) {
    return static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year());
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling symbolic link counts as present; a
    // status that cannot be read counts as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

fs::path ReportDirectories::json_path(std::string_view id) const {
    return incidents / (std::string(id) + ".json");
}
fs::path ReportDirectories::html_path(std::string_view id) const {
    return reports / (std::string(id) + ".html");
}

std::optional<std::uint32_t> parse_incident_number(std::string_view name, std::string_view prefix) {
    constexpr std::string_view kSuffix = ".json";
    // Without the size check, a name where the prefix and ".json" overlap would pass both tests
    // and make the length given to substr underflow.
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix) ||
        name.size() < prefix.size() + kSuffix.size())
        return std::nullopt;
    auto digits = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    auto n = parse_unsigned_decimal(digits, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

IncidentManager::IncidentManager(const ThresholdsConfig& thresholds, const IncidentConfig& timing,
                                 std::shared_ptr<const Clock> clock, ReportDirectories directories)
    : thresholds_(thresholds),
      timing_(timing),
      clock_(std::move(clock)),
      directories_(std::move(directories)) {}

void IncidentManager::init_sequence() {
    // Only names carrying the current UTC year match the prefix.
    const std::string prefix = fmt::format("INC-{}-", utc_year(clock_->now_utc()));
    std::uint64_t highest = 0;
    std::error_code ec;
    fs::directory_iterator it(directories_.incidents, ec);
    if (!ec) {
        // An error while stepping ends the scan with the maximum seen so far; a directory that
        // cannot be opened leaves highest at 0.
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (auto n =
                    parse_incident_number(to_valid_utf8(platform::utf8_from_path(it->path().filename())), prefix))
                highest = std::max<std::uint64_t>(highest, *n);
        }
    }
    // Taking the maximum means a repeated call never lowers a counter that next_id has already
    // advanced.
    sequence_ = std::max(sequence_, highest);
}

// Network has no threshold, so it gets infinity, which no finite value reaches; warning_of does
// the same.
float IncidentManager::critical_of(IncidentType type) const {
    switch (type) {
        case IncidentType::Cpu:
            return thresholds_.cpu_critical;
        case IncidentType::Memory:
            return thresholds_.memory_critical;
        case IncidentType::Disk:
            return thresholds_.disk_critical;
        case IncidentType::Network:
            break;
    }
    return std::numeric_limits<float>::infinity();
}

float IncidentManager::warning_of(IncidentType type) const {
    switch (type) {
        case IncidentType::Cpu:
            return thresholds_.cpu_warning;
        case IncidentType::Memory:
            return thresholds_.memory_warning;
        case IncidentType::Disk:
            return thresholds_.disk_warning;
        case IncidentType::Network:
            break;
    }
    return std::numeric_limits<float>::infinity();
}

Evaluation IncidentManager::evaluate(float cpu, float memory, float disk, UtcTime ts) {
    const float values[] = {cpu, memory, disk};
    Evaluation e;
    for (std::size_t i = 0; i < 3; ++i) {
        const IncidentType type = kGraded[i];
        // A value that is not a number compares as below both thresholds.
        if (values[i] >= critical_of(type)) {
            e.levels[type] = IncidentStatus::Critical;
            // try_emplace keeps the first critical cycle's timestamp, so the stretch is timed from
            // its start. With a 60 s trigger duration and critical from t=0, the resource triggers
            // at the first cycle stamped 60 s or later, unless it is in reported_.
            const UtcTime started = breach_started_.try_emplace(type, ts).first->second;
            if (lasted(started, ts, timing_.trigger_duration_seconds) && !reported_.contains(type))
                e.triggered.push_back(type);
        } else {
            e.levels[type] =
                values[i] >= warning_of(type) ? IncidentStatus::Warning : IncidentStatus::Normal;
            // Dropping below critical ends the stretch and clears the reported mark, so the next
            // critical stretch can trigger a new incident.
            breach_started_.erase(type);
            reported_.erase(type);
        }
    }
    return e;
}

std::string IncidentManager::next_id() {
    const int year = utc_year(clock_->now_utc());
    std::string id;
    // A number whose report files exist (an earlier year's run, a listing
    // that failed at start-up) is skipped rather than overwritten.
    do {
        ++sequence_;
        // Zero-padded to at least six digits; larger numbers print wider.
        id = fmt::format("INC-{}-{:06}", year, sequence_);
    } while (entry_exists(directories_.json_path(id)) || entry_exists(directories_.html_path(id)));
    return id;
}

void IncidentManager::open(IncidentType type, const MetricSample& onset,
                           const std::deque<MetricSample>& history) {
    OpenIncident incident;
    incident.critical_threshold = critical_of(type);
    // Keeps history order and leaves out the onset and anything stamped at or after it; the onset
    // goes into incident_samples below.
    for (const MetricSample& s : history)
        if (s.timestamp < onset.timestamp) incident.pre_incident_samples.push_back(s);
    incident.id = next_id();
    log::warn("incident detected, entering investigation mode",
              {{"incident_id", incident.id}, {"resource", incident_resource_label(type)}});
    incident.incident_samples.push_back(onset);
    incident.start_time = onset.timestamp;
    incident.incident_type = type;
    open_ = std::move(incident);
    // Clears the breach start and marks the resource reported, so evaluate does not trigger it
    // again while it stays critical.
    mark_resource_reported(type);
}

bool IncidentManager::advance(MetricSample sample) {
    if (!open_) return false;
    OpenIncident& incident = *open_;
    const UtcTime ts = sample.timestamp;
    // A zero maximum turns the limit off. Once the limit has passed, each call stores the sample
    // as post-recovery evidence and reports the incident due, whether or not it recovered first.
    if (timing_.max_investigation_seconds != 0 &&
        lasted(incident.start_time, ts, timing_.max_investigation_seconds)) {
        if (!incident.recovered_at) {
            log::warn(
                "incident exceeded maximum investigation duration without recovering (sustained "
                "critical resource); "
                "force-finalizing report",
                {{"incident_id", incident.id},
                 {"resource", incident_resource_label(incident.incident_type)},
                 {"duration_seconds", timing_.max_investigation_seconds}});
            incident.recovered_at = ts;
        }
        incident.post_recovery_samples.push_back(std::move(sample));
        return true;
    }
    if (!incident.recovered_at) {
        const float value = resource_value(sample, incident.incident_type);
        // The negated comparison makes a NaN value count as below critical.
        if (!(value >= incident.critical_threshold)) {
            // Only the first sample of a below-critical stretch sets its start; a sample at or
            // above critical clears it in the else branch.
            if (!incident.below_threshold_since) incident.below_threshold_since = ts;
            if (lasted(*incident.below_threshold_since, ts, timing_.recovery_duration_seconds)) {
                // Recovery is dated from when the value first dropped, not from when the duration
                // was met. With recovery 30 s, post-recovery 60 s and a drop at t=100,
                // recovered_at becomes 100 at t=130, and the incident is due at the first sample
                // stamped 160 or later.
                incident.recovered_at = incident.below_threshold_since;
                log::info("resource recovered, entering post-recovery evidence window",
                          {{"incident_id", incident.id}});
            }
        } else {
            incident.below_threshold_since.reset();
        }
        // The sample that completes recovery still goes among the incident samples; only later
        // samples are post-recovery.
        incident.incident_samples.push_back(std::move(sample));
    } else {
        incident.post_recovery_samples.push_back(std::move(sample));
    }
    return incident.recovered_at &&
           lasted(*incident.recovered_at, ts, timing_.post_recovery_seconds);
}

std::optional<OpenIncident> IncidentManager::take_for_finalisation() {
    // Moving from an optional leaves it engaged with a moved-from value, so the reset is what
    // empties the slot.
    std::optional<OpenIncident> out = std::move(open_);
    open_.reset();
    return out;
}

void IncidentManager::mark_resource_reported(IncidentType type) {
    breach_started_.erase(type);
    reported_.insert(type);
}

}  // namespace tw
