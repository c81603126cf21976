// The registry values the agent reads and writes for its start-up
// registration, through `reg.exe` with fixed argument lists: a named value
// under a key (the Run keys), and a service's start type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

namespace tw::platform {

// Service start types.
inline constexpr std::uint32_t kStartTypeAutomatic = 2;
inline constexpr std::uint32_t kStartTypeDemand = 3;
inline constexpr std::uint32_t kStartTypeDisabled = 4;

// `reg.exe query {key} /v {name}`: its output when it succeeds; nullopt
// when it fails, cannot be started or does not answer in time.
std::optional<std::string> query_registry_value(const std::string& key, const std::string& name);

// `reg.exe delete {key} /v {name} /f`: true when it succeeds.
bool delete_registry_value(const std::string& key, const std::string& name);

// `reg.exe add {key} /v {name} /t REG_SZ /d {data} /f`. Throws tw::Error
// ("running reg.exe add: ...") when it cannot be run; otherwise returns how
// it ended.
ToolResult add_registry_string(const std::string& key, const std::string& name, const std::string& data);

// "HKLM\SYSTEM\CurrentControlSet\Services\{name}".
std::string service_registry_key(std::string_view service_name);

// The service's "Start" value (2 automatic, 3 demand, 4 disabled); nullopt
// when the service has none or it cannot be read.
std::optional<std::uint32_t> query_service_start_type(std::string_view service_name);

// The start type in the output of the query: the first line that, trimmed,
// begins with "Start", split at runs of blanks; its third part with every
// leading "0x" removed read as hexadecimal, or else the whole part read as
// decimal.
std::optional<std::uint32_t> parse_service_start_type(std::string_view reg_output);

}  // namespace tw::platform
