// Replacing a file's content in one step, for reports and exported pages:
// the text goes to a new temporary file in the target's directory, which
// is then renamed over the target. A reader never sees half a page, and a
// write that fails leaves the previous file (or none) and no stray
// temporary file behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/os_file.hpp"

namespace tw::platform {

// Creates or replaces `path` with `content`, the new file readable as
// `access` says. The directory is not created. Throws tw::Error with the
// operating system's message on failure (callers add the context naming
// the file).
void write_file_atomically(const std::filesystem::path& path, std::string_view content, NewFileAccess access);

}  // namespace tw::platform
