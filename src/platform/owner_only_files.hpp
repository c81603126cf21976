// Files and directories that only the agent's own account may use.
//
// The storage directory and the audit database hold copies of files that
// only the agent's account may read, so they are created owner-only: on
// POSIX directories with mode 0700 and files with mode 0600 (SQLite gives
// the database's write-ahead log and shared-memory files the mode of the
// database itself). What already exists is left as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// Creates `dir` and every missing ancestor, each new one owner-only.
// Throws tw::Error with the system's message on failure.
void create_directories_owner_only(const std::filesystem::path& dir);

// The same for the folders an administrator makes for the service's
// files: on Windows each new one grants SYSTEM and Administrators alone,
// which own it (an elevated prompt only); on POSIX owner-only.
void create_directories_administrators_only(const std::filesystem::path& dir);

// Creates `file` empty and owner-only when nothing stands at the path;
// an existing entry is left untouched. Throws tw::Error on failure.
void create_file_owner_only(const std::filesystem::path& file);

// Whether this account may write `file` (nothing standing there, or no
// regular file, which is not judged: it may).
struct WriteAccess {
    bool repaired = false;               // made writable again by `repair`
    std::optional<std::string> problem;  // why it cannot be written
};

// Asks whether this account may write `file`; with `repair`, a file of
// this account's own that it may not write is made writable again first:
// POSIX gives it mode 0600; Windows clears its read-only attribute (which
// refuses writing to every account), and gives it the owner-only access
// list when its list denies the writing and an owner-only account owns it.
// (An own file this account writes by its rights alone, as root writes
// any, is given mode 0600 on POSIX all the same.)
// The problem says what is wrong ("this account may not write it (mode
// 0444, owner uid 1000)", "the file system is read-only").
WriteAccess own_file_write_access(const std::filesystem::path& file, bool repair);

}  // namespace tw::platform
