// Settings of the detection rules: the `security.rules` table with its
// custom and suppression rule lists. Severity and working-hours texts are
// interpreted by the rule engine; an unreadable value falls back there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/duration.hpp"

namespace tw {

// One `[[security.rules.custom]]` entry. Empty patterns place no condition;
// an entry with an empty `id` or without any pattern is not used.
struct CustomRule {
    std::string id;
    std::string description;
    std::string severity = "medium";
    std::string action;
    std::string user;
    std::string src_ip;
    std::string target;
    std::string command;
    std::string process;
    bool notify = true;

    bool operator==(const CustomRule&) const = default;
};

// One `[[security.rules.suppress]]` entry; `reason` is not matched.
struct SuppressRule {
    std::string rule;
    std::string user;
    std::string src_ip;
    std::string target;
    std::string command;
    std::string process;
    std::string parent;
    std::string reason;

    bool operator==(const SuppressRule&) const = default;
};

struct RulesConfig {
    std::uint32_t bruteforce_threshold = 8;
    std::uint64_t bruteforce_window_seconds = 120;
    std::uint32_t spray_distinct_users = 5;
    std::uint64_t alert_cooldown_seconds = 900;
    bool new_source_login = true;
    bool privileged_account_login = true;
    bool suspicious_commands = true;
    bool webserver_shell = true;
    bool sensitive_files = true;
    bool account_changes = true;
    bool log_tampering = true;
    std::string business_hours;  // "HH:MM-HH:MM"; empty or unreadable: off-hours rule off
    std::vector<std::string> trusted_sources;
    std::vector<CustomRule> custom;
    std::vector<SuppressRule> suppress;

    Nanos bruteforce_window() const { return saturating_seconds(bruteforce_window_seconds); }
    Nanos alert_cooldown() const { return saturating_seconds(alert_cooldown_seconds); }

    bool operator==(const RulesConfig&) const = default;
};

}  // namespace tw
