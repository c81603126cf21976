/*
 * Answers about the agent's own process and the file system through Win32 wide-character calls;
 * paths come back in UTF-8 without the extended-length prefix, and a failed call gives absent.
 */
#include "platform/process_facts.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::optional<std::string> current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    // GetModuleFileNameW fills the whole buffer when it cuts the path short, so a result equal to
    // the size means retry with a doubled buffer (260, 520, 1040 and so on), giving up once a
    // buffer of at least 32768 units is still too small.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return win::utf8_from_wide(win::without_extended_prefix(std::wstring_view(buffer.data(), n)));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> current_directory() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::nullopt;
    std::wstring buffer(n, L'\0');
    const DWORD m = GetCurrentDirectoryW(n, buffer.data());
    // The sizing call counts the terminator and the filling call does not, so an answer of at
    // least n means the directory changed between the two calls.
    if (m == 0 || m >= n) return std::nullopt;
    buffer.resize(m);
    return win::utf8_from_wide(win::without_extended_prefix(buffer));
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

bool path_exists(const std::string& path) {
    return GetFileAttributesW(win::extended_path_from_utf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tw::platform
