// Custom detection rules and suppression rules from the configuration.
//
// A custom rule raises an alert of its own severity for every event whose
// fields match its wildcard matchers; a suppression rule drops any alert
// (built-in or custom) whose fields match it. An empty matcher accepts
// anything, an absent field included; a non-empty one never accepts an
// absent field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/rules_config.hpp"
#include "core/event.hpp"

namespace tw {

struct CompiledCustomRule {
    std::string id;  // never empty; the alert's rule name is "custom.{id}"
    std::string description;
    std::string severity_text;
    std::string action;
    std::string user;
    std::string src_ip;
    std::string target;
    std::string command;
    std::string process;
    bool notify = true;
    Severity severity = Severity::Medium;
};

// The usable entries in configuration order: entries with an empty id or
// without any matcher are left out; an unreadable severity is medium.
std::vector<CompiledCustomRule> compile_custom_rules(const std::vector<CustomRule>& custom);

// An empty matcher accepts anything; otherwise the value must be present
// and match the wildcard pattern.
bool matcher_accepts(std::string_view matcher, std::optional<std::string_view> value);

// Every non-empty matcher of the rule accepts the event's field.
bool custom_rule_matches(const CompiledCustomRule& rule, const Event& event);

// Every non-empty field of the suppression rule accepts the alert's field.
bool suppress_rule_matches(const SuppressRule& rule, const Event& alert);

}  // namespace tw
