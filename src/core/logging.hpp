// Logging set-up: the process-wide logger of a command, with its level
// filter from the environment, its colour choice and where its lines go
// (standard error, or the service's log file with its single backup).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os_file.hpp"

namespace tw::log {

// Installs the process-wide logger (once; a second call throws tw::Error).
// Without a file, lines go to standard error, coloured unless NO_COLOR is
// set to a non-empty value or the console cannot show colour (a Windows
// console that refuses escape-sequence processing). With a file, an oversized file is moved to its
// ".log.1" backup first and lines go to the file alone; when it cannot be
// opened, logging falls back to standard error.
void init_logging(std::string_view default_level,
                  const std::optional<std::filesystem::path>& log_file = std::nullopt);

// As `init_logging` with the first of `log_files` that can be opened; that
// file is returned, or nothing when none could be (lines then go to
// standard error).
std::optional<std::filesystem::path> init_logging_to_first(std::string_view default_level,
                                                           const std::vector<std::filesystem::path>& log_files);

// Where the service logs when its logs folder cannot be written, or its
// configuration file cannot be read: "tarnwick.log" beside that file.
std::filesystem::path log_file_beside(const std::filesystem::path& config_file);

// The service's logging: lines go to `log_file` alone. While its folder
// cannot be made or the file cannot be opened, they go to `fallback_file`
// (beside the configuration file; standard error when that cannot be
// opened either), and the log's folder waits (core/folder_wait.hpp): once
// it can be made, lines go to `log_file` again, the first of them saying
// how many were written elsewhere meanwhile.
void init_service_logging(std::string_view default_level, const std::filesystem::path& log_file,
                          const std::filesystem::path& fallback_file);

// A log file opened for appending, and which one it is.
struct OpenedLogFile {
    std::filesystem::path path;
    platform::OsFile file;
};

// Opens the first of `log_files` that can be opened, each after its folder
// is made and an oversized file is moved to its backup; nothing when none
// can be.
std::optional<OpenedLogFile> open_first_log_file(const std::vector<std::filesystem::path>& log_files);

// Size above which the log file is moved to its backup at start.
inline constexpr std::uintmax_t kLogRotateBytes = 52'428'800;

// Moves `path` to its "log.1" backup when it is larger than the limit.
void rotate_if_oversized(const std::filesystem::path& path, std::uintmax_t limit = kLogRotateBytes);
std::filesystem::path backup_path(const std::filesystem::path& path);

}  // namespace tw::log
