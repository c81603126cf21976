// `service install` and `service uninstall`: registering the agent with the
// Service Control Manager as an automatically started LocalSystem service
// that restarts after failures, and stopping and removing it again.
//
// Both print one line to standard output on success; every failure is an
// error with its context. Nothing is logged and no step undoes an earlier
// one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::string_view kServiceDisplayName = "Tarnwick Agent";
inline constexpr std::string_view kServiceDescription =
    "Records who accessed this server (RDP/SSH/console), what they ran and changed, and investigates performance "
    "incidents.";

inline constexpr std::string_view kOpenServiceManagerContext =
    "opening the Service Control Manager (run this from an elevated / Administrator prompt)";

// Waits between two looks at a stopping service.
using Sleeper = std::function<void(std::chrono::seconds)>;
void sleep_seconds(std::chrono::seconds duration);

// The running executable's path; throws tw::Error when it cannot be read.
std::string current_executable();

// The service's command line: the executable, "--config", the
// configuration path and "service-run", each quoted for Windows.
std::string service_command_line(const std::string& executable, const std::string& config_path);

// Creates, configures and starts the service for the configuration file
// (which must exist); prints "Installed and started service ...". Refuses
// a running executable, and a configuration file, that accounts other than
// SYSTEM, Administrators and TrustedInstaller could change or replace (an
// administrator's own account among them), naming the file and the
// account. A note goes to `err` when the system cannot apply the failure
// actions to a service that stops with an error.
void install_service(const std::filesystem::path& config_path, std::ostream& out, std::ostream& err = std::cerr);

// Stops the service (waiting up to 30 one-second sleeps for it) and
// deletes it; prints "Service ... stopped and removed. ...".
void uninstall_service(std::ostream& out, const Sleeper& sleep = sleep_seconds);

}  // namespace tw
