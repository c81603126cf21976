/*
 * On POSIX a path's native form is its bytes, so these conversions pass the text through
 * unchanged.
 */
#include "platform/path_text.hpp"

namespace tw::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return path.native(); }

std::string normalized_entered_path(std::string_view text) { return std::string(text); }

}  // namespace tw::platform
