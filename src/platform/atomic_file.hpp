// Replacing a file's content in one step, for reports and exported pages:
// the text goes to a new temporary file in the target's directory, which
// is then renamed over the target. A reader never sees half a page, and a
// write that fails leaves the previous file (or none) and no stray
// temporary file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_file.hpp"

namespace tw::platform {

// Creates or replaces `path` with `content`, the new file readable as
// `access` says. The directory is not created. Throws tw::Error with the
// operating system's message on failure (callers add the context naming
// the file).
void write_file_atomically(const std::filesystem::path& path, std::string_view content, NewFileAccess access);

// Creates `reserve` owner-only with `size` zero bytes unless a file
// stands there: room set aside while the disk has it, for
// `write_file_through_reserve`. Throws tw::Error on failure.
void create_reserve_file(const std::filesystem::path& reserve, std::uint64_t size);

// Replaces `path` with `content` in one step like `write_file_atomically`,
// but through `reserve` (made by `create_reserve_file` in the same
// directory, at least as long as the content), which is written over in
// place and renamed over the target: a disk with no room left still takes
// the text. The reserve is opened as it stands, and only a regular file
// with a single name is written: a link or a file with a second name
// there is left alone (writing it would change another file), and so is a
// reserve too small. Without a usable reserve it writes a new file.
// Returns why a reserve standing there was refused, if it was. Throws
// tw::Error.
std::optional<std::string> write_file_through_reserve(const std::filesystem::path& reserve,
                                                      const std::filesystem::path& path, std::string_view content);

}  // namespace tw::platform
