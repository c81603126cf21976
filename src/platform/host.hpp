// The computer's name as the agent shows it.
//
// `physical_dns_hostname` stands for the Windows call GetComputerNameExW with
// ComputerNamePhysicalDnsHostname: the host's own DNS label, without the
// domain. The POSIX implementation asks gethostname and keeps the text up to
// the first NUL and the first '.'.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

inline constexpr const char* kUnknownHost = "unknown-host";

// The host name, or nullopt when it cannot be had (the call fails, the name
// is empty or it is not valid UTF-8). Looked up on every call.
std::optional<std::string> physical_dns_hostname_if_known();

// The host name, or "unknown-host" when it cannot be had.
std::string physical_dns_hostname();

}  // namespace tw::platform
