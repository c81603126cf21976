// The security event record, its enums and its compact JSON form.
//
// Every security fact travels as an `Event`: audit sources build it, the
// pipeline enriches and stores it, forwarders and the command line print it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"

namespace tw {

enum class Severity : std::uint8_t { Info = 0, Low = 1, Medium = 2, High = 3, Critical = 4 };
enum class Category : std::uint8_t {
    Auth = 0,
    Session = 1,
    Process = 2,
    Privilege = 3,
    Account = 4,
    File = 5,
    Service = 6,
    Package = 7,
    Alert = 8,
    Incident = 9,
    Agent = 10,
};
enum class Outcome : std::uint8_t { Success = 0, Failure = 1, Unknown = 2 };

// Trimmed, ASCII case-insensitive: "0".."4", info, low, med|medium, high,
// crit|critical. nullopt when invalid; each caller decides what that means.
std::optional<Severity> parse_severity(std::string_view text);
// Exact, case-sensitive lower-case names.
std::optional<Category> parse_category(std::string_view text);
// "success", "failure"; everything else is Unknown.
Outcome parse_outcome(std::string_view text);

std::string_view severity_name(Severity s);
std::string_view category_name(Category c);
std::string_view outcome_name(Outcome o);
// Severity from its stored number; nullopt outside 0..4.
std::optional<Severity> severity_from_int(std::int64_t v);

// Writes the member "severity" with the severity's name into an object.
void serialize_severity(nlohmann::ordered_json& object, Severity s);

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;
    std::string name;
    std::optional<std::string> exe;
    std::optional<std::string> command_line;
    std::optional<std::string> cwd;
    std::optional<std::string> parent_name;
    std::optional<std::string> run_as;

    // One compact object: "pid", "ppid" (when present), "name", then the
    // optional texts that are present.
    std::string to_json() const;
    // Reads that object back (members in any order, unknown ones ignored),
    // or an array of exactly eight values in field order. Throws tw::Error.
    static ProcessInfo from_json(std::string_view text);

    bool operator==(const ProcessInfo&) const = default;
};

struct Event {
    std::optional<std::int64_t> id;
    UtcTime ts{};
    std::string host;
    Category category = Category::Agent;
    std::string action;
    Outcome outcome = Outcome::Unknown;
    Severity severity = Severity::Info;
    std::optional<std::string> user;
    std::optional<std::string> src_ip;
    std::optional<std::string> session_id;
    std::optional<ProcessInfo> process;
    std::optional<std::string> target;
    std::string message;
    // null or an object; nlohmann's object keeps keys in ascending byte order.
    nlohmann::json details;
    std::optional<std::string> before_sha;
    std::optional<std::string> after_sha;
    std::optional<std::string> hash;

    // Never serialized or stored: keys naming the login session the event
    // belongs to, and keys to add to that session.
    std::vector<std::string> session_keys;
    std::vector<std::string> link_keys;

    // ts = now (UTC, full resolution), outcome unknown, severity info.
    static Event make(Category category, std::string_view action, std::string message);
    static Event make(Category category, std::string_view action, std::string message, UtcTime ts);

    // Builder setters; an empty value leaves the field as it was
    // (`with_src_ip` also ignores "-").
    Event with_user(std::string_view v) &&;
    Event with_src_ip(std::string_view v) &&;
    Event with_target(std::string_view v) &&;
    Event& with_user(std::string_view v) &;
    Event& with_src_ip(std::string_view v) &;
    Event& with_target(std::string_view v) &;

    // Turns `details` into an object when it is not one, then sets the key.
    void set_detail(std::string_view key, std::optional<std::uint32_t> v);
    void set_detail(std::string_view key, const std::vector<std::string>& v);
    void set_detail(std::string_view key, std::string_view v);
    void set_detail(std::string_view key, const std::string& v) { set_detail(key, std::string_view(v)); }
    void set_detail(std::string_view key, const char* v) { set_detail(key, std::string_view(v)); }
    void set_detail(std::string_view key, bool v);
    void set_detail(std::string_view key, std::uint64_t v);
    void set_detail(std::string_view key, std::uint32_t v);
    void set_detail(std::string_view key, std::int64_t v);
    void set_detail_json(std::string_view key, nlohmann::json v);

    // The compact JSON text (see the field order in event.cpp).
    std::string to_json() const;
    // The details as compact JSON; empty optional when details are null.
    std::optional<std::string> details_json() const;
};

// The details member `key`; nullptr when the details are not an object or
// lack it.
const nlohmann::json* detail_value(const Event& event, std::string_view key);
// The details member `key` when it is a JSON string (a view into the
// event); absent otherwise.
std::optional<std::string_view> detail_text(const Event& event, std::string_view key);

// The RFC 3339 time of an event's JSON: no fraction on a whole second,
// else 3, 6 or 9 digits, then "Z".
std::string rfc3339_utc(UtcTime t);

// Compact JSON of any value, with invalid UTF-8 replaced (never throws).
std::string dump_json(const nlohmann::json& v);
std::string dump_json(const nlohmann::ordered_json& v);
// Appends `s` as a JSON string literal (invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view s);

}  // namespace tw
