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

// The path's text in UTF-8 (POSIX: its bytes as they are; Windows: text
// the system cannot convert reads as U+FFFD).
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace tw::platform
