// A login session on the host as the pipeline tracks it: who logged in,
// how and from where, when it started and ended, the keys by which events
// reach it, and what happened inside it. It is the same record the store
// reads back from the `sessions` table, so the open sessions reload at
// start-up as they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "storage/queries/session_reader.hpp"

namespace tw {

using SessionStatus = StoredSessionStatus;
using LoginSession = StoredSession;

inline bool is_ended(const LoginSession& s) { return s.status == SessionStatus::Ended; }

// How many of the session's first keys are base keys (from its logons);
// the rest are link keys in the order they were added.
inline std::size_t base_key_count(const LoginSession& s) { return std::min(s.base_keys, s.keys.size()); }

// End reasons.
inline constexpr std::string_view kEndReasonLogoff = "logoff";
inline constexpr std::string_view kEndReasonNotPresentAtStart =
    "not present when the agent started (logoff not observed)";
inline constexpr std::string_view kEndReasonNoLongerPresent = "session no longer present (logoff not observed)";

}  // namespace tw
