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
// while the disk has it, for `hold_reserve_file`. Throws
// tw::Error on failure.
void create_reserve_file(const std::filesystem::path& reserve, std::uint64_t size);

// What stands at `reserve`, opened to be held as room of `size` bytes set
// aside (`SingleNameUse::Hold`): kept open when it can serve, or why it
// cannot. It cannot when it is not a regular file with a single name (a
// link, a folder, a FIFO, a socket, a second name of another file), cannot
// be opened for writing, is not the agent's account's alone, is of
// another size, or has no blocks allocated (a sparse file, whose writing
// needs the very room that is missing). It is examined as it stands and
// never written. Both empty when nothing stands there.
struct HeldReserve {
    std::optional<OsFile> file;
    std::optional<std::string> refused;
};
HeldReserve hold_reserve_file(const std::filesystem::path& reserve, std::uint64_t size);

// Replaces `path` with `content` in one step like `write_file_atomically`,
// through the reserve held since it was checked (`hold_reserve_file` at
// `reserve`, in the same folder): written over in place, made owner-only
// again and renamed over the target, so that a disk with no room left
// still takes the text, whatever was put at the reserve's name or done to
// its rights meanwhile. A held reserve that has gained a second name (or
// lost its last) is not written; then, or when the rename cannot be made,
// it is closed (giving its room back) and the text goes to a new
// owner-only file. The reserve is used up either way. Returns why the
// held reserve did not take the text, if it did not. Throws tw::Error.
std::optional<std::string> write_through_held_reserve(OsFile& held, const std::filesystem::path& reserve,
                                                      std::uint64_t size, const std::filesystem::path& path,
                                                      std::string_view content);

}  // namespace tw::platform
