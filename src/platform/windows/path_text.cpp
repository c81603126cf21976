#include "platform/path_text.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::wide_from_utf8(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return win::utf8_from_wide(path.native()); }

}  // namespace tw::platform
