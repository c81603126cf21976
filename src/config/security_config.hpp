// Settings of security auditing: the `security` table with its `auth`,
// `process`, `fim` and `rules` sub-tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/fim_config.hpp"
#include "config/rules_config.hpp"
#include "util/duration.hpp"

namespace tw {

// The Windows event-log reader.
struct AuthSourceConfig {
    bool enabled = true;
    std::string source = "auto";  // carried and written, never interpreted
    std::string log_path;         // carried and written, never interpreted
    bool backfill = false;
    std::uint64_t poll_interval_seconds = 2;  // start-up hands the reader at least 1

    Nanos poll_interval() const { return saturating_seconds(poll_interval_seconds); }

    bool operator==(const AuthSourceConfig&) const = default;
};

// Process auditing.
struct ProcessAuditConfig {
    bool enabled = true;
    std::string mode = "auto";  // exactly "eventlog" or "poll"; anything else means auto
    std::uint64_t poll_interval_ms = 1000;  // start-up hands the poller at least 250
    std::vector<std::string> ignore_names;
    bool sessions_only = false;

    Nanos poll_interval() const { return saturating_millis(poll_interval_ms); }

    bool operator==(const ProcessAuditConfig&) const = default;
};

struct SecurityConfig {
    bool enabled = true;
    std::string database;               // empty: "brennock.db" in the storage base directory
    std::uint32_t retention_days = 30;  // start-up turns 0 into 1
    std::uint64_t hold_seconds = 2;
    bool capture_command_lines = true;
    bool redact_secrets = true;
    AuthSourceConfig auth;
    ProcessAuditConfig process;
    FimConfig fim;
    RulesConfig rules;

    Nanos hold() const { return saturating_seconds(hold_seconds); }
    Nanos retention() const { return saturating_seconds(std::uint64_t{retention_days} * 86'400); }

    bool operator==(const SecurityConfig&) const = default;
};

}  // namespace tw
