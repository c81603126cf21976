/*
 * Converts session statuses to and from their text names, with any unknown text read as Ended. It
 * also clamps a session's stored base-key count to the length of its key list.
 */
#include "security/login_session.hpp"

#include <algorithm>

namespace tw {

std::string_view session_status_name(SessionStatus status) {
    switch (status) {
        case SessionStatus::Active: return "active";
        case SessionStatus::Disconnected: return "disconnected";
        case SessionStatus::Ended: return "ended";
    }
    return "ended";
}

SessionStatus parse_session_status(std::string_view text) {
    if (text == "active") return SessionStatus::Active;
    if (text == "disconnected") return SessionStatus::Disconnected;
    return SessionStatus::Ended;
}

// For example, base_keys 5 with 3 keys gives 3.
std::size_t LoginSession::base_key_count() const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(base_keys, keys.size()));
}

}  // namespace tw
