// The agent's whole configuration: one record per table of `tarnwick.toml`,
// each key with its built-in default. A default-constructed `Config` is the
// built-in configuration (its server name is looked up on construction).
// Loaded once per command (config/config_loader.hpp) and then only read;
// every thread may read it without locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/forward_config.hpp"
#include "config/monitoring_config.hpp"
#include "config/notification_config.hpp"
#include "config/security_config.hpp"
#include "platform/host.hpp"

namespace tw {

struct ServerConfig {
    std::string name = platform::physical_dns_hostname();
    std::string environment = "production";

    bool operator==(const ServerConfig&) const = default;
};

inline constexpr const char* kDefaultBaseDir = "./data";

struct StorageConfig {
    std::filesystem::path base_dir = kDefaultBaseDir;
    // A set value is used as is, also when empty.
    std::optional<std::filesystem::path> incidents_dir;
    std::optional<std::filesystem::path> reports_dir;
    std::optional<std::filesystem::path> logs_dir;

    // `logs_dir` when set, else `base_dir` joined with "logs".
    std::filesystem::path logs_directory() const;
    // The service's log file: "tarnwick.log" in the logs directory.
    std::filesystem::path service_log_file() const;
    // `incidents_dir` when set, else `base_dir` joined with "incidents".
    std::filesystem::path incidents_directory() const;
    // `reports_dir` when set, else `base_dir` joined with "reports".
    std::filesystem::path reports_directory() const;

    bool operator==(const StorageConfig&) const = default;
};

struct Config {
    ServerConfig server;
    MonitoringConfig monitoring;
    ThresholdsConfig thresholds;
    IncidentConfig incident;
    StorageConfig storage;
    NotificationConfig notification;
    SecurityConfig security;
    ForwardConfig forward;

    bool operator==(const Config&) const = default;
};

}  // namespace tw
