// The host's Windows services and their states, as PowerShell's
// Get-Service lists them. The monitoring loop's service collector calls
// `list_windows_services` once per cycle; it never fails: a tool that is
// missing, fails, hangs or prints something unreadable gives an empty list.
//
// Windows PowerShell writes what goes to a pipe in the console's code page
// (the OEM one, or none at all for a program without a console), while the
// output is read as UTF-8: the command writes the listing's bytes as UTF-8
// to its standard output itself. A POSIX system has neither Windows
// services nor PowerShell: the list is empty there and nothing is started.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

enum class ServiceState : std::uint8_t { Running = 0, Stopped = 1, Failed = 2, Unknown = 3 };

struct ServiceInfo {
    std::string name;                         // the service's key name
    std::optional<std::string> display_name;  // present (maybe empty) when listed as text
    ServiceState state = ServiceState::Unknown;

    bool operator==(const ServiceInfo&) const = default;
};

// The PowerShell run, program and arguments exactly as passed: the
// program under the system directory, where Windows keeps PowerShell in a
// folder of its own (`system_program_path`).
#ifdef _WIN32
inline constexpr const char* kPowershellProgram = "WindowsPowerShell\\v1.0\\powershell.exe";
#else
inline constexpr const char* kPowershellProgram = "powershell";
#endif
std::vector<std::string> service_list_arguments();

// Runs the listing and parses it: empty on any failure, also when the tool
// does not answer within the Windows tools' time limit. POSIX: empty, and
// nothing is run.
std::vector<ServiceInfo> list_windows_services();

// The module the listing's log lines belong to, and its DEBUG line for a
// listing that could not be made, with the reason.
inline constexpr std::string_view kServiceListLogTarget = "tarnwick::platform::windows";
void log_service_list_unavailable(const std::string& reason);

// The whole standard output of the listing: one JSON value, an array of
// elements or a single element. Not one JSON value: empty list and a
// warning.
std::vector<ServiceInfo> parse_service_list_output(std::string_view output);

// One element: an object whose "Name" is a string, else nothing. "Status"
// is "Running" or "Stopped" (exact case), or the numbers PowerShell writes
// for those states (4 and 1); anything else is Unknown.
std::optional<ServiceInfo> parse_service_list_json(const nlohmann::json& element);

}  // namespace tw::platform
