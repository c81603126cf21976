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
// whether or not the separator was written. A root that is a link to a
// file is checked through the link: the content of the file it leads to
// is hashed, kept and diffed under the root's path, and it is watched in
// the folders of every link on its way and of the file, so a change of
// the file or a link pointed elsewhere is seen at once. Links below a
// root are never followed: they are recorded as links, by their target
// text.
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

// How a root that is a link is taken, by its metadata read on the link
// itself (`own`) and through it (`reached`, nothing when that cannot be
// read): a link to a folder is walked through (Folder); a link to
// anything else, a file, a device, a FIFO, or nothing at all, is checked
// through (File): what it leads to is examined as any file is and
// recorded under the root's path, and one that leads nowhere counts as a
// file that is gone. None: the root is no link (a folder of cloud files,
// a reparse point that stands for no other name, included).
enum class RootLink { None, Folder, File };
RootLink root_link(const platform::FileMetadata& own, const std::optional<platform::FileMetadata>& reached);

// The same, read from the file system.
RootLink root_link(const std::string& root);

// The path resolved (links, "." and ".." resolved, absolute), written as
// people read it (Windows: "D:\inetpub", without the "\\?\" form);
// nullopt when it cannot be resolved.
std::optional<std::string> resolved_path(const std::string& path);

// The way from a root that is a link to what it finally leads to: each
// link after the root, then the end, each written as its resolved folder
// and its name, whether or not the end exists. A change at any of these
// places is a change of what the root leads to. Empty for a path that is
// no link; a way that comes back to a link met before ends there, and
// at most 40 links are followed.
std::vector<std::string> link_way(const std::string& root);

// What a root that is a link leads to, as the start log and `doctor` tell
// it: the folder (resolved), or the file at the end of its way; for a
// file, why it cannot be read when it cannot (Gone: nothing is there).
struct LinkRootTarget {
    RootLink kind = RootLink::None;  // None: the root is no link
    std::string target;
    std::optional<platform::MetadataFailure> failure;
};
LinkRootTarget link_root_target(const std::string& root);

}  // namespace tw
