// The alert as the notification channels see it.
//
// The security pipeline builds one from each stored alert event that is to
// be notified; the notifiers render it (an optional text that is present
// but empty still gets its line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/event.hpp"
#include "util/clock.hpp"

namespace tw {

struct SecurityAlert {
    std::optional<std::int64_t> event_id;  // row id of the stored alert event
    std::string host;
    std::string rule;
    std::string title;
    std::optional<std::string> user;
    std::optional<std::string> src_ip;
    std::optional<std::string> session_id;
    std::optional<std::string> target;
    std::optional<std::string> command_line;
    UtcTime ts{};
    Severity severity = Severity::Info;
};

}  // namespace tw
