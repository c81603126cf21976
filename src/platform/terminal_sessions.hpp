// The login sessions open on this host right now, as the terminal-services
// session list reports them on Windows.
//
// On POSIX the list comes from the utmp file (platform/posix/utmp.hpp):
// every user-process entry is a session; its number is the audit session
// id of its process (/proc/PID/sessionid), the same number the process
// sources use for "ts:" keys. utmp knows no disconnected state, so every
// entry reads as active.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

enum class TerminalSessionState { Active, Disconnected, Other };

struct TerminalSession {
    std::uint32_t id = 0;
    TerminalSessionState state = TerminalSessionState::Other;
    std::string user;
    std::string domain;
    std::string station;  // the window station (POSIX: the terminal line)
    // Seconds since 1970-01-01 UTC; nullopt when unknown.
    std::optional<std::int64_t> logon_time;
    // The client's IPv4 address when the session came over the network.
    std::optional<std::array<std::uint8_t, 4>> client_ipv4;
};

// The sessions of this host; nullopt when the list cannot be read at all.
std::optional<std::vector<TerminalSession>> enumerate_terminal_sessions();

}  // namespace tw::platform
