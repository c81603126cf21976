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

// Creates `reserve` owner-only with `size` bytes written (so that its
// blocks are allocated) unless an entry stands there: room set aside
// while the disk has it, for `write_file_through_reserve`. Throws
// tw::Error on failure.
void create_reserve_file(const std::filesystem::path& reserve, std::uint64_t size);

// Why what stands at `reserve` cannot serve as room of `size` bytes set
// aside: it is not a regular file with a single name (a link, a folder, a
// FIFO, a second name of another file), not the agent's account's alone,
// of another size, or without its blocks allocated (a sparse file, whose
// writing needs the very room that is missing). It is examined as it
// stands and never written. Nothing when it can serve, or nothing stands
// there.
std::optional<std::string> unusable_reserve(const std::filesystem::path& reserve, std::uint64_t size);

// Replaces `path` with `content` in one step like `write_file_atomically`,
// but through `reserve` (made by `create_reserve_file` in the same
// directory with `size` bytes, at least as long as the content), which is
// written over in place and renamed over the target: a disk with no room
// left still takes the text. The reserve is opened as it stands and
// written only when it can serve (see `unusable_reserve`): writing a link
// or a second name would change another file, and one not the agent's
// alone would leave the text readable by others. Without a usable
// reserve it writes a new owner-only file. Returns why a reserve standing
// there was refused, if it was. Throws tw::Error.
std::optional<std::string> write_file_through_reserve(const std::filesystem::path& reserve, std::uint64_t size,
                                                      const std::filesystem::path& path, std::string_view content);

}  // namespace tw::platform
