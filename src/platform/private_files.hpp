// Files and directories only the agent's own account may read: the
// storage directory and the audit database hold copies of watched files
// (which may be readable by their owner alone) and the whole audit trail.
// On POSIX that is mode 0700 for directories and 0600 for files.
#pragma once

#include <filesystem>

namespace tw::platform {

// Creates the directory and any missing parents, each new one owner-only.
// Directories that exist already keep their permissions. Throws tw::Error
// with the system's text.
void create_private_directories(const std::filesystem::path& dir);

// Creates the file owner-only when it does not exist, and takes group and
// other permissions away from one that does. Throws tw::Error with the
// system's text.
void make_private_file(const std::filesystem::path& file);

}  // namespace tw::platform
