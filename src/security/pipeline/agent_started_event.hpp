// The "agent.started" event the pipeline stores first on every start, with
// an offline notice when the previous run ended without a clean stop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/event.hpp"

namespace tw {

// Offline longer than this without a clean stop raises the notice.
inline constexpr std::int64_t kOfflineNoticeSeconds = 600;

// From the stored `agent.last_alive` and `agent.clean_stop` values (none
// when absent or unreadable) and the current time.
Event build_agent_started_event(const std::optional<std::string>& last_alive,
                                const std::optional<std::string>& clean_stop, UtcTime now);

}  // namespace tw
