/*
 * Derives what the session commands and the report show beyond a session's stored fields: its
 * length, a capped risk score and its JSON object, plus helpers that read attribution and diff
 * texts out of an event's details. The functions keep no state. attribution_text and
 * diff_text_lines return views into their inputs, so the event or the diff text must outlive the
 * result.
 */
#include "cli/query/session_view.hpp"

#include <algorithm>
#include <array>

#include "util/clock.hpp"
#include "util/duration.hpp"
#include "util/duration_text.hpp"

namespace tw::cli {

namespace {

// Risk weight per severity, indexed by the Severity value.
constexpr std::array<std::uint32_t, 5> kSeverityWeights = {0, 10, 25, 45, 60};

template <class Json, class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string session_duration(const StoredSession& session, UtcTime now) {
    const UtcTime end = session.end_ts.value_or(now);
    // An end at or before the start counts as zero seconds; e.g. a start of 10:00:00 and an end of
    // 10:00:59 give 59, formatted as "59s".
    const std::int64_t seconds = end > session.start_ts ? whole_seconds(end - session.start_ts) : 0;
    return format_duration(seconds);
}

std::uint32_t session_risk_score(const StoredSession& session) {
    // Each count is capped before it is weighted. E.g. high (45) plus 3 privileged (6) plus 20
    // file changes capped to 10 (20) plus 2 alerts (8) gives 79. The largest raw sum, 60 + 20 + 20
    // + 20 = 120, is cut to 100.
    const std::uint32_t raw = kSeverityWeights[static_cast<std::size_t>(session.max_severity)] +
                              2 * std::min<std::uint32_t>(session.privileged, 10) +
                              2 * std::min<std::uint32_t>(session.file_changes, 10) +
                              4 * std::min<std::uint32_t>(session.alerts, 5);
    return std::min<std::uint32_t>(raw, 100);
}

bool has_inline_diff(const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) { return detail_text(e, "diff").has_value(); });
}

std::optional<std::string_view> attribution_text(const Event& event, std::string_view member) {
    const nlohmann::json* attribution = detail_value(event, "attribution");
    if (attribution == nullptr || !attribution->is_object()) return std::nullopt;
    const auto it = attribution->find(member);
    if (it == attribution->end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

// Each pass takes the text up to the next line feed. A final line feed leaves the rest empty and
// ends the loop, so "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line.
std::vector<std::string_view> diff_text_lines(std::string_view diff) {
    std::vector<std::string_view> lines;
    while (!diff.empty()) {
        const std::size_t end = diff.find('\n');
        std::string_view line = diff.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        diff.remove_prefix(end + 1);
    }
    return lines;
}

template <class Json>
Json session_json(const StoredSession& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["user"] = s.user;
    j["protocol"] = s.protocol;
    j["src_ip"] = optional_json<Json>(s.src_ip);
    j["src_port"] = optional_json<Json>(s.src_port);
    j["auth_method"] = optional_json<Json>(s.auth_method);
    j["key_fingerprint"] = optional_json<Json>(s.key_fingerprint);
    j["start"] = rfc3339_utc(s.start_ts);
    j["end"] = s.end_ts ? Json(rfc3339_utc(*s.end_ts)) : Json(nullptr);
    j["last_activity"] = rfc3339_utc(s.last_activity);
    j["status"] = stored_session_status_name(s.status);
    j["end_reason"] = optional_json<Json>(s.end_reason);
    j["keys"] = s.keys;
    j["base_keys"] = s.base_keys;
    j["commands"] = s.commands;
    j["privileged"] = s.privileged;
    j["file_changes"] = s.file_changes;
    j["alerts"] = s.alerts;
    j["max_severity"] = severity_name(s.max_severity);
    return j;
}

// Explicit instantiations for the two JSON types, since the template is defined only in this file.
template nlohmann::json session_json<nlohmann::json>(const StoredSession&);
template nlohmann::ordered_json session_json<nlohmann::ordered_json>(const StoredSession&);

}  // namespace tw::cli
