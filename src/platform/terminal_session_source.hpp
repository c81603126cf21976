// What the terminal-services session list gives, entry by entry, and how
// it becomes `TerminalSession` records. The system's calls sit behind
// `TerminalSessionSource` (Windows: WTSEnumerateSessionsW and
// WTSQuerySessionInformationW), so the mapping is the same code on every
// system and a fake list exercises it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal_sessions.hpp"

namespace tw::platform {

// The session states as the list numbers them.
inline constexpr std::int32_t kSessionStateActive = 0;
inline constexpr std::int32_t kSessionStateDisconnected = 4;

// The address family of an IPv4 client.
inline constexpr std::uint32_t kClientFamilyIpv4 = 2;

struct SessionListEntry {
    std::uint32_t id = 0;
    std::int32_t state = 0;
};

struct SessionInfo {
    std::string user;     // each up to its first NUL and within the field's length, as UTF-8
    std::string domain;
    std::string station;
    std::int64_t logon_time = 0;  // 100-ns intervals since 1601-01-01 UTC; 0 or below: unknown
};

struct SessionClientAddress {
    std::uint32_t family = 0;
    std::array<std::uint8_t, 20> address{};  // IPv4: bytes 2 to 5
};

class TerminalSessionSource {
public:
    virtual ~TerminalSessionSource() = default;
    // Every session in the system's order; nullopt when the list cannot be read.
    virtual std::optional<std::vector<SessionListEntry>> sessions() const = 0;
    virtual std::optional<SessionInfo> info(std::uint32_t id) const = 0;
    virtual std::optional<SessionClientAddress> client_address(std::uint32_t id) const = 0;
};

// The sessions of `source` in its order. A session whose information
// cannot be read is left out; one whose client address cannot be read has
// none. Which sessions count as logins is the caller's choice.
std::optional<std::vector<TerminalSession>> read_terminal_sessions(const TerminalSessionSource& source);

// Seconds since 1970-01-01 UTC of a logon time, the fraction dropped;
// nullopt for 0, negative values and dates before 1970 (unknown).
std::optional<std::int64_t> unix_seconds_of_logon_time(std::int64_t file_time);

}  // namespace tw::platform
