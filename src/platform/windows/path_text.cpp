#include "platform/path_text.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::wide_from_path_text(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return win::path_text_from_wide(path.native()); }

std::string normalized_entered_path(std::string_view text) {
    const std::wstring wide = win::wide_from_path_text(text);
    if (wide.empty() || wide.starts_with(L"\\\\?\\")) return std::string(text);
    return win::path_text_from_wide(win::full_path_name(wide));
}

}  // namespace tw::platform
