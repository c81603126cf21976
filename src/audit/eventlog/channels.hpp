// The event-log channels the agent reads, with their event filters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace tw
