// Whether the place that holds the audit store may be trusted: the agent
// writes its trail only where no other account can change it. Another
// account that could write the folder or a store file could read every
// recorded command line, delete or rewrite rows (and rebuild the chain),
// or plant a file the agent then writes through.
//
// POSIX: the folder, with links resolved, and each store file that exists
// must be owned by the agent's effective user or root and grant no write
// to group or others; the folder must moreover be owner-only (it holds
// copies of files only the agent's account may read). Every folder above
// it must be owned likewise and not writable by group or others unless it
// has the sticky bit (like /tmp, where others may add entries but not move
// ours). A store file that is a symbolic link is refused. Access lists
// show in the group bits (their mask), so they are judged too.
//
// Windows: the folder (reached through links) and each store file that
// exists must grant the rights to write, delete, change the access list or
// take ownership to no one but SYSTEM, Administrators, members of
// Administrators and the agent's own account, and be owned by one of them
// (so a store an administrator's `run` created serves the service, and the
// other way round); folders above are not judged (only rights on the
// folder itself let another account change what is in it). A store file
// that is a link is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// Nothing when `folder` (which must exist) and those of `files` that exist
// may be trusted; otherwise the reason, naming the path it concerns
// ("/srv/data is owned by another account (uid 65534)").
std::optional<std::string> untrusted_store_reason(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& files);

}  // namespace tw::platform
