// The event-log channels the agent reads, with their event filters, and
// the collector list that security start-up fills with the audit threads
// it started.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/thread.hpp"

namespace tw {

struct ChannelFilter {
    std::string channel;
    std::string filter;  // XPath condition on the record's System element; may be empty
};

// "EventID={}" of each id, joined with " or "; empty for no ids.
std::string event_id_filter(const std::vector<std::uint32_t>& ids);

// Security, System, the terminal-services session manager, OpenSSH and
// Application, in poll order; process creation (4688) joins the Security
// filter when asked for.
std::vector<ChannelFilter> eventlog_channels(bool include_process_creation);

// Runs `start`; a started thread joins `collectors`, a failure is logged at
// WARN "collector failed to start; continuing without it" and dropped.
void register_collector(std::vector<NamedThread>& collectors, std::string_view label,
                        const std::function<NamedThread()>& start);

}  // namespace tw
