// The login sessions in a utmp file, as the terminal-session list reports
// them (tests point both paths at fixtures).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/posix/procfs.hpp"
#include "platform/terminal_sessions.hpp"

namespace tw::platform {

inline const std::filesystem::path kUtmpPath = "/var/run/utmp";

// nullopt when the file cannot be read at all.
std::optional<std::vector<TerminalSession>> read_utmp_sessions(const std::filesystem::path& utmp,
                                                               const std::filesystem::path& proc);

}  // namespace tw::platform
