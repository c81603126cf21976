// Attribution of unowned changes (a changed file, a new account, an
// installed package) to the login session that probably made them, from
// the recent processes and the sessions open at the time, with a stated
// confidence. The result is the event's detail "attribution".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "security/sessions/recent_process.hpp"
#include "security/sessions/session_table.hpp"

namespace tw {

// Compared with the ASCII-lower-cased process name, whole text.
inline constexpr std::array<std::string_view, 17> PACKAGE_MANAGER_NAMES{
    "apt",       "yum",       "dnf",        "rpm",         "apk",          "dpkg",
    "snap",      "zypper",    "pacman",     "apt-get",     "wusa.exe",     "choco.exe",
    "winget.exe", "msiexec.exe", "tiworker.exe", "unattended-upgr", "trustedinstaller.exe"};
inline constexpr std::array<std::string_view, 9> CONFIG_MANAGEMENT_NAMES{
    "puppet",     "ansible",     "cfn-init",    "salt-call",       "terraform",
    "cloud-init", "chef-client", "salt-minion", "ansible-playbook"};

// Whether an event is attributed at all: an account, file or package event
// with a target and neither session nor user.
bool needs_attribution(const Event& event);

// Writes the detail "attribution"; at confidence "high" or "medium" also
// sets the event's session and user from the evidence.
void attribute_event(Event& event, const RecentProcessBuffer& recent, const SessionTable& sessions);

// Records from 900 s before to 5 s after `at`, both included, newest first.
std::vector<const RecentProcess*> recent_processes_in_window(const RecentProcessBuffer& recent, UtcTime at);

// Sessions in memory that started by `at` + 5 s and had not ended before
// `at` (every tracked session counts as interactive).
std::vector<const LoginSession*> sessions_open_at(const SessionTable& sessions, UtcTime at);

// "{id} ({user})" per session, in the given order.
std::vector<std::string> format_candidate_sessions(const std::vector<const LoginSession*>& sessions);

}  // namespace tw
