// The one-line description of the host's operating system that every
// incident report carries and `doctor` prints: "{system} {major} ({build})".
//
// On Windows the system is "Windows", the build is the registry's build
// number and the major version follows from it. On POSIX hosts the system
// is the os-release NAME (default "Linux"), the major version the leading
// number of its VERSION_ID (0 when there is none) and the build the
// kernel release. Never fails: what cannot be read gives 0 or "".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The description of this host.
std::string os_description();

// "{system} {major} ({build})".
std::string format_os_description(std::string_view system, std::uint32_t major,
                                  std::string_view build);

// The Windows text from the registry's build number text and the
// registry's major version (absent when unreadable): builds from 22000 on
// are Windows 11 whatever the registry says.
std::string windows_os_description(std::string_view build,
                                   std::optional<std::uint32_t> registry_major);

// The POSIX text from the os-release file under `root` ("etc/os-release",
// else "usr/lib/os-release") and the kernel release.
std::string posix_os_description(const std::filesystem::path& root,
                                 std::string_view kernel_release);

// The assignments of an os-release file: KEY=value lines, values bare or
// quoted ("..." with backslash escapes, or '...'); comments, blank lines
// and malformed lines are skipped.
std::map<std::string, std::string> parse_os_release(std::string_view text);

}  // namespace tw::platform
