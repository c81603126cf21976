// Logging set-up: the process-wide logger of a command, with its level
// filter from the environment, its colour choice and where its lines go
// (standard error, or the service's log file with its single backup).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::log {

// Installs the process-wide logger (once; a second call throws tw::Error).
// Without a file, lines go to standard error, coloured unless NO_COLOR is
// set to a non-empty value or the console cannot show colour (a Windows
// console that refuses escape-sequence processing). With a file, an oversized file is moved to its
// ".log.1" backup first and lines go to the file alone; when it cannot be
// opened, logging falls back to standard error.
void init_logging(std::string_view default_level,
                  const std::optional<std::filesystem::path>& log_file = std::nullopt);

// Size above which the log file is moved to its backup at start.
inline constexpr std::uintmax_t kLogRotateBytes = 52'428'800;

// Moves `path` to its "log.1" backup when it is larger than the limit.
void rotate_if_oversized(const std::filesystem::path& path, std::uintmax_t limit = kLogRotateBytes);
std::filesystem::path backup_path(const std::filesystem::path& path);

}  // namespace tw::log
