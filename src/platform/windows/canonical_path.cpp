#include "platform/canonical_path.hpp"

#include "platform/windows/file_facts.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// The final path of the open file with its volume named as `volume`; empty
// with the error code set when the system cannot name it so.
std::wstring final_path(HANDLE file, DWORD volume) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | volume);
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);  // the size needed, with the terminating NUL
    }
}

}  // namespace

std::string canonical_file_path(const std::string& path) {
    // Opened for nothing but its name; a folder opens too.
    const win::UniqueHandle file(CreateFileW(win::extended_path_from_utf8(path).c_str(), 0, win::kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) throw Error(win::last_error_text());
    // "\\?\C:\..." when the volume has a drive letter or is a share;
    // "\\?\Volume{...}\..." when it is mounted without one.
    std::wstring resolved = final_path(file.get(), VOLUME_NAME_DOS);
    if (resolved.empty()) resolved = final_path(file.get(), VOLUME_NAME_GUID);
    if (resolved.empty()) throw Error(win::last_error_text());
    return win::path_text_from_wide(resolved);
}

std::string path_compare_key(std::string_view resolved_path) {
    const std::wstring path = win::without_extended_prefix(win::wide_from_path_text(resolved_path));
    if (path.empty()) return {};
    const int size = static_cast<int>(path.size());
    std::wstring upper(path.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(), size, upper.data(), size, nullptr,
                      nullptr, 0) != size)
        return win::path_text_from_wide(path);
    return win::path_text_from_wide(upper);
}

}  // namespace tw::platform
