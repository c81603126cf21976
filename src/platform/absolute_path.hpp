// Paths made absolute by this system's rules, as text: a relative path is
// read in a folder (the configuration file's, or the working directory),
// with "." and ".." resolved lexically and the system's separators; an
// absolute path stays as written.
#pragma once

#include <filesystem>

#include "platform/paths.hpp"
#include "util/path_style.hpp"

namespace tw::platform {

inline constexpr PathStyle kPathStyle = kWindowsPaths ? PathStyle::Windows : PathStyle::Posix;

// What `path` names when read in `folder` (absolute); the empty path names
// the folder itself.
std::filesystem::path path_in_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// `path` read in the working directory. The empty path, and any path when
// the working directory cannot be had, stay as they are.
std::filesystem::path absolute_path(const std::filesystem::path& path);

}  // namespace tw::platform
