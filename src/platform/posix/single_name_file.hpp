// Opening the files the agent keeps beside its store (the lock file, the
// kept count of lost events and its reserve) as they stand: a link there is
// never followed, and only a regular file with a single name is used, since
// writing through a link or a second name would change another file.
#pragma once

#include <filesystem>
#include <optional>

namespace tw::platform {

// Opens `path` with open(2)'s access and creation `flags`, never through a
// link (O_NOFOLLOW), without blocking (a FIFO planted there cannot hold us)
// and close-on-exec; O_CREAT creates it owner-only. Then keeps the
// descriptor only for a regular file with one link. Nothing when nothing
// stands at the path (without O_CREAT). Throws FileRefusedError saying what
// stands there when that is the reason, tw::Error with the system's text
// otherwise.
std::optional<int> open_single_name(const std::filesystem::path& path, int flags);

}  // namespace tw::platform
