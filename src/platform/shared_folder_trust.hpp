// Whether a file in a folder every account may write into (the machine's
// note folder, platform/machine_notes.hpp) may be believed and written:
// anyone may make a file there first under a name they can work out, so
// only one that no other account made, and no other account may change,
// counts.
//
// POSIX: owned by root or by this process's account (or, where the caller
// says so, by the account the process the file names runs as), and
// granting no write to group or others.
//
// Windows: the test of the store's files: owned by SYSTEM, Administrators
// (or one of its members) or this process's account (or, where the caller
// says so, the account the process the file names runs as), and granting
// the rights to write, delete, change the access list or take ownership
// to none but them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// Nothing when the file open at `handle` (a descriptor on POSIX; on
// Windows a handle opened with READ_CONTROL), found at `path`, may be
// trusted; otherwise why not, naming its owner ("it is owned by another
// account (uid 65534)"). `named_process`: a process whose account may own
// the file too.
std::optional<std::string> untrusted_shared_file_reason(std::intptr_t handle, const std::filesystem::path& path,
                                                        std::optional<std::uint64_t> named_process = std::nullopt);

}  // namespace tw::platform
