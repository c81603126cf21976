/*
 * Describes the operating system from two values under the CurrentVersion registry key, the build
 * number string and the major version number. Each is read through its own short-lived key handle
 * and passed to windows_os_description; either may be absent.
 */
#include "platform/os_description.hpp"

#include <vector>

#include "platform/windows/win32.hpp"

namespace tw::platform {

namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Opens the CurrentVersion key for reading when constructed and closes it when destroyed; a failed
// open leaves a null key, and copying is barred so the handle is closed once.
class RegistryKey {
public:
    RegistryKey() {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The string value, without trailing NULs; empty when unreadable.
std::string read_build_number() {
    RegistryKey key;
    if (key.get() == nullptr) return {};
    std::vector<BYTE> buffer(2048);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const LSTATUS rc = RegQueryValueExW(key.get(), L"CurrentBuildNumber", nullptr, nullptr, buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // Grows to the larger of double the buffer and the reported size: 2048 bytes with 3000
            // needed becomes 4096.
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, size));
            continue;
        }
        if (rc != ERROR_SUCCESS) return {};
        std::wstring text(reinterpret_cast<const wchar_t*>(buffer.data()), size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return win::utf8_from_wide(text);
    }
}

std::optional<std::uint32_t> read_major_version() {
    RegistryKey key;
    if (key.get() == nullptr) return std::nullopt;
    std::uint32_t major = 0;
    // A DWORD value fills four bytes; a longer value fails the query and gives no version.
    DWORD size = sizeof major;
    if (RegQueryValueExW(key.get(), L"CurrentMajorVersionNumber", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&major), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return major;
}

}  // namespace

std::string os_description() { return windows_os_description(read_build_number(), read_major_version()); }

}  // namespace tw::platform
