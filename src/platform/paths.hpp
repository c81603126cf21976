// Fixed Windows locations of the agent, kept as the literal Windows texts on
// every platform. On POSIX they never exist and simply behave as odd
// relative names; keeping them here means no other file spells them out.
#pragma once

#include <string_view>

namespace tw::platform {

// Whether this system's paths are Windows paths (drive letters, shares and
// '\\' separators).
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The Windows machine-wide data folder. On POSIX its text is the storage
// base directory of a command run without a configuration file (Windows
// reads the defaults in the folder of the file's path instead).
inline constexpr std::string_view kProgramDataDir = "C:\\ProgramData\\Tarnwick";

// Configuration file candidates of an installed agent.
inline constexpr std::string_view kProgramDataConfigFile =
    "C:\\ProgramData\\Tarnwick\\tarnwick.toml";
inline constexpr std::string_view kProgramFilesConfigFile =
    "C:\\Program Files\\Tarnwick\\tarnwick.toml";

// The console host every console program gets: a process-start report of
// its own would only be noise.
inline constexpr std::string_view kConsoleHostPath = "C:\\Windows\\System32\\conhost.exe";

// The system drive, watched as a whole when `track_system_drive` is on.
inline constexpr std::string_view kSystemDriveRoot = "C:\\";

}  // namespace tw::platform
