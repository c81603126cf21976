// A login session on the host as the pipeline tracks it: who logged in,
// how and from where, when it started and ended, the keys by which events
// reach it, and what happened inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/event.hpp"

namespace tw {

enum class SessionStatus : std::uint8_t { Active = 0, Disconnected = 1, Ended = 2 };

// "active", "disconnected", "ended".
std::string_view session_status_name(SessionStatus status);
// "active" and "disconnected" as named; every other text is Ended.
SessionStatus parse_session_status(std::string_view text);

struct LoginSession {
    std::string id;
    std::string user;
    std::string protocol;
    std::optional<std::string> src_ip;
    std::optional<std::uint16_t> src_port;
    std::optional<std::string> auth_method;
    std::optional<std::string> key_fingerprint;
    UtcTime start_ts{};
    std::optional<UtcTime> end_ts;
    UtcTime last_activity{};
    SessionStatus status = SessionStatus::Active;
    std::optional<std::string> end_reason;
    // The base keys (from logon events) first, then the link keys in the
    // order they were added.
    std::vector<std::string> keys;
    std::uint64_t base_keys = 0;
    std::uint32_t commands = 0;
    std::uint32_t privileged = 0;
    std::uint32_t file_changes = 0;
    std::uint32_t alerts = 0;
    Severity max_severity = Severity::Info;

    bool is_ended() const { return status == SessionStatus::Ended; }
    // The first `base_keys` keys (clamped to the list).
    std::size_t base_key_count() const;

    bool operator==(const LoginSession&) const = default;
};

// End reasons.
inline constexpr std::string_view kEndReasonLogoff = "logoff";
inline constexpr std::string_view kEndReasonNotPresentAtStart =
    "not present when the agent started (logoff not observed)";
inline constexpr std::string_view kEndReasonNoLongerPresent = "session no longer present (logoff not observed)";

}  // namespace tw
