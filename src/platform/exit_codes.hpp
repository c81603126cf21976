// Exit codes of Windows tools as a child process reports them here. A
// POSIX exit status keeps only the low eight bits, so a code above 255
// (wevtutil's 15007 for a missing channel) is compared through its low byte.
#pragma once

namespace tw::platform {

constexpr int tool_exit_code(int windows_code) { return windows_code & 0xFF; }

inline constexpr int kExitAccessDenied = tool_exit_code(5);
inline constexpr int kExitChannelNotFound = tool_exit_code(15007);

}  // namespace tw::platform
