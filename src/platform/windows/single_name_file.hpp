// Opening the files the agent keeps beside its store (the lock file, the
// kept count of lost events and its reserve) as they stand: a link there is
// never followed, and only a regular file with a single name is used, since
// writing through a link or a second name would change another file.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// CreateFileW with the given access, sharing, disposition and security of
// a file it creates, opening a link as itself (and a folder too, to be
// refused for what it is); then keeps the handle only for a regular file
// with one name. Nothing when nothing stands at the path (OPEN_EXISTING).
// Throws FileRefusedError saying what stands there when that is the
// reason, tw::Error with the system's text otherwise.
std::optional<UniqueHandle> open_single_name(const std::filesystem::path& path, DWORD access, DWORD share,
                                             DWORD disposition, SECURITY_ATTRIBUTES* security = nullptr);

}  // namespace tw::platform::win
