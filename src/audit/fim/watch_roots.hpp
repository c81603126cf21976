// The roots the file-integrity monitor watches: the configured paths
// expanded against what exists (wildcards component by component), plus
// the system drive when asked for; and the test whether a path lies under
// one of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/fim_config.hpp"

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

}  // namespace tw
