// The roots the file-integrity monitor watches: the configured paths
// expanded against what exists (wildcards component by component), plus
// the system drive when asked for; and the test whether a path lies under
// one of them.
//
// A root that is a link (symbolic link, junction) to a folder is watched
// through the link, as the same path written with a trailing separator
// is: the start-up scan, the periodic rescans and the real-time watcher
// all go through it, and its files are recorded under the root as
// configured ("/srv/wlink/index.html"), which is how the events name them
// whether or not the separator was written. Links below a root are never
// followed: they are recorded as links, by their target text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/fim_config.hpp"
#include "platform/file_system.hpp"

namespace tw {

// The existing paths the configured entries name, in configuration order;
// duplicates are kept. Separators are first written the platform's way.
std::vector<std::string> expand_watch_paths(const std::vector<std::string>& paths);

// `expand_watch_paths` of the settings, then the system drive when
// `track_system_drive` is on, the drive exists and is not a root already.
std::vector<std::string> build_watch_roots(const FimConfig& settings);

// Whether the root's components are a leading run of the path's.
bool path_under_root(std::string_view path, std::string_view root);
bool path_under_any_root(std::string_view path, const std::vector<std::string>& roots);

// Whether a root is walked through the link it is: read without following
// links it is a link (a symbolic link or a junction), and what it leads to
// (`reached`, nothing when that cannot be read) is a folder.
bool walked_through_link(const platform::FileMetadata& own, const std::optional<platform::FileMetadata>& reached);

// The folder a path that is a link to a folder leads to, with every link
// on the way resolved, absolute and written as people read it (Windows:
// "D:\inetpub", without the "\\?\" form); nullopt for any other path, or
// when the folder cannot be resolved.
std::optional<std::string> folder_behind_link(const std::string& path);

}  // namespace tw
