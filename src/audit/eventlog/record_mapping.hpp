// Which events an event-log record gives, by its provider and event id:
// service installations (System 7045), cleared logs (System 104, Security
// 1102), terminal-services session changes (session manager 21, 23, 24,
// 25) and package installations and removals (installer 1033, 1034) are
// mapped here; Security-Auditing records go to the Security mapping and
// OpenSSH records, their sshd tag removed, to the sshd line mapping.
//
// Every event but the sshd ones carries the record's creation time and
// the detail `win_event_id`.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "audit/eventlog/event_xml.hpp"
#include "core/event.hpp"

namespace tw {

// The sshd line of an OpenSSH record: its "payload" value (even when
// empty), else its last unnamed value, without a leading "sshd...: " tag.
std::string_view sshd_line_of(const WinEvent& record);

// The events of one record (possibly none). `agent_process_id` lets the
// Security mapping skip the agent's own processes.
std::vector<Event> map_event_record(const WinEvent& record, std::uint32_t agent_process_id);

}  // namespace tw
