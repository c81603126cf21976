// Facts about the running process that the entry needs: where its
// executable lives, its working directory, its process id, and whether a
// path exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// Full path of the running executable; nullopt when it cannot be read.
std::optional<std::string> current_executable_path();

// The current working directory; nullopt when it cannot be obtained.
std::optional<std::string> current_directory();

std::uint32_t current_process_id();

// True when the file system reports metadata for the path (links are
// followed; any kind of entry counts).
bool path_exists(const std::string& path);

}  // namespace tw::platform
