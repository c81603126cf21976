// A session the agent finds already open when it starts: alice, logged in
// on pts/0 an hour before, with process id 999999.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// Whether this system has a way to show the agent such a session at all:
// POSIX has (where the host lets the test make a private mount
// namespace), Windows has not.
bool open_sessions_can_be_staged();

// A launcher (RunningBinaryOptions::launcher) under which the agent finds
// the session, with what it needs written into `dir`; nothing when that
// cannot be arranged here.
std::optional<std::vector<std::string>> launcher_with_an_open_session(const std::filesystem::path& dir);

}  // namespace tw
