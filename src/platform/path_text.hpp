// Paths and their text. Every path text in the agent is UTF-8; a
// `std::filesystem::path` holds the system's own form (bytes on POSIX,
// UTF-16 on Windows). These two helpers are the only conversions between
// them: on Windows `path(std::string)` would read the text in the system's
// code page, not as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::platform {

// The path named by UTF-8 `text` (POSIX: its bytes as they are).
std::filesystem::path path_from_utf8(std::string_view text);

// The path's text in UTF-8 (POSIX: its bytes as they are; Windows: an
// unpaired surrogate is kept as util/wtf8.hpp writes it, so
// `path_from_utf8` gives the very same path back).
std::string utf8_from_path(const std::filesystem::path& path);

// Path text typed into the configuration or on the command line, read
// once the way the system reads such text (Windows: made absolute, "."
// and ".." resolved, a trailing dot or blank of the last name dropped;
// POSIX: unchanged, since the system changes nothing). Paths built from
// names the system listed are never passed through this.
std::string normalized_entered_path(std::string_view text);

}  // namespace tw::platform
