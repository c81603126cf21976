// Security-log records turned into events: logons, failed logons,
// logoffs, process creation, scheduled-task creation and changes to user
// accounts and groups. Machine, service and system accounts logging on,
// network logons from the local host, logons through other logon
// processes than the interactive one and processes the agent started
// itself give no event; nor does any other event id.
//
// Events that belong to a login session carry "logon:{id}" and "pid:{n}"
// session keys, which the pipeline resolves into sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/eventlog/event_xml.hpp"
#include "core/event.hpp"

namespace tw {

// `user` alone when `domain` is empty or "-", else "{domain}\{user}".
std::string domain_user(std::string_view domain, std::string_view user);

// Machine, service and system identities: an empty or "-" user, one
// ending in '$', SYSTEM, LOCAL SERVICE, NETWORK SERVICE, ANONYMOUS LOGON,
// DWM-* and UMFD-*, or the NT AUTHORITY, NT SERVICE, WINDOW MANAGER and
// FONT DRIVER HOST domains (ASCII case-insensitive, untrimmed).
bool is_system_account(std::string_view domain, std::string_view user);

// A number in an event field: trimmed, then "0x"/"0X" and hexadecimal
// digits or decimal digits, a '+' allowed before the digits; at most
// 4294967295.
std::optional<std::uint32_t> parse_event_u32(std::string_view text);

// "logon:{id}" with the logon id trimmed and lower-cased; nothing for an
// empty id, "-" or "0x0".
std::optional<std::string> logon_key(std::string_view logon_id);

// Gives the event the subject as its user (unless the subject is a system
// account or empty) and appends the subject's logon key when present.
void apply_subject_actor(Event& event, const WinEvent& record, const std::string& subject_actor,
                         const std::optional<std::string>& subject_logon_key);

// The event of one Security-Auditing record, or nothing. Its time is now;
// the record dispatch sets the record's time.
std::optional<Event> map_security_event(const WinEvent& record, std::uint32_t event_id, std::uint32_t own_pid);

}  // namespace tw
