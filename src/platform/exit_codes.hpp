// Exit codes of Windows tools as a child process reports them here. Windows
// keeps all 32 bits; a POSIX exit status keeps only the low eight, so there
// a code above 255 (wevtutil's 15007 for a missing channel) is compared
// through its low byte.
#pragma once

namespace tw::platform {

#ifdef _WIN32
constexpr int tool_exit_code(int windows_code) { return windows_code; }
#else
constexpr int tool_exit_code(int windows_code) { return windows_code & 0xFF; }
#endif

inline constexpr int kExitAccessDenied = tool_exit_code(5);
inline constexpr int kExitChannelNotFound = tool_exit_code(15007);

}  // namespace tw::platform
