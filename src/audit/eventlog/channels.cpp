/*
 * Builds the event-ID XPath filter for each event-log channel the agent reads, in a fixed poll
 * order.
 */
#include "audit/eventlog/channels.hpp"

#include <fmt/format.h>


namespace tw {

// For {21, 23} this gives "EventID=21 or EventID=23".
std::string event_id_filter(const std::vector<std::uint32_t>& ids) {
    std::string out;
    for (std::uint32_t id : ids) {
        if (!out.empty()) out += " or ";
        out += fmt::format("EventID={}", id);
    }
    return out;
}

std::vector<ChannelFilter> eventlog_channels(bool include_process_creation) {
    std::vector<std::uint32_t> security{4624, 4625, 4634, 4647, 4720, 4722, 4723, 4724,
                                        4725, 4726, 4728, 4732, 4740, 4756, 4698, 1102};
    if (include_process_creation) security.push_back(4688);
    // The parentheses keep the or-list whole when it is joined to another condition with "and", as
    // in the Application filter.
    auto wrapped = [](const std::vector<std::uint32_t>& ids) {
        return fmt::format("({})", event_id_filter(ids));
    };
    // OpenSSH's empty filter leaves its records unfiltered by id; Application also requires the
    // MsiInstaller provider.
    return {
        {"Security", wrapped(security)},
        {"System", wrapped({7045, 104})},
        {"Microsoft-Windows-TerminalServices-LocalSessionManager/Operational", wrapped({21, 23, 24, 25})},
        {"OpenSSH/Operational", ""},
        {"Application", "Provider[@Name='MsiInstaller'] and " + wrapped({1033, 1034})},
    };
}

}  // namespace tw
