// The OpenSSH server's log lines (syslog-style sshd text) turned into
// events: successful logins, failed password or key attempts, attempts for
// unknown users, lock-outs after too many attempts, disconnections and
// closed sessions. Six patterns, tried in order; the first that matches
// decides, and a line that none matches gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "util/clock.hpp"

namespace re2 {
class RE2;
}

namespace tw {

// The six compiled line patterns in the order they are tried: accepted,
// failed, invalid user, too many attempts, disconnected, pam_unix session.
// Compiled once on first use and shared by every caller.
const std::vector<const re2::RE2*>& sshd_line_patterns();

// The events (none or one) of one sshd line, timed `ts`; the writing sshd
// process, when known, becomes the session key "pid:{}".
std::vector<Event> map_sshd_message(UtcTime ts, std::optional<std::uint32_t> process_id, std::string_view text);

}  // namespace tw
