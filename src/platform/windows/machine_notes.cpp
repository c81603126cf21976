/*
 * Locates the folder for machine-wide notes: Temp under the system Windows directory, or
 * C:\Windows\Temp when that directory cannot be read or does not fit in MAX_PATH.
 */
#include "platform/machine_notes.hpp"

#include <string>

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::filesystem::path machine_note_folder() {
    std::wstring windows(MAX_PATH, L'\0');
    const UINT n = GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (n == 0 || n >= windows.size()) return std::filesystem::path(L"C:\\Windows\\Temp");
    windows.resize(n);
    return std::filesystem::path(windows) / L"Temp";
}

}  // namespace tw::platform
