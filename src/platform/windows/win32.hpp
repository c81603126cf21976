// What every Windows implementation of the platform layer shares: the
// system headers included lean, UTF-8 <-> UTF-16 conversion, the system's
// text for an error code, and an owned handle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tw::platform::win {

// UTF-16 from UTF-8; invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// The system's message for an error code, trimmed ("Access is denied.").
std::string error_message(DWORD code);

// "{message} (os error {code})", the form the agent shows system errors in.
std::string error_text(DWORD code);

// `error_text` of GetLastError().
std::string last_error_text();

// Throws tw::Error with `last_error_text()`, after `context: ` when given.
[[noreturn]] void fail_last_error(std::string_view context = {});

// Path text as the system reads typed text (GetFullPathNameW: absolute,
// "." and ".." resolved, a trailing dot or blank of the last name
// dropped, a device name turned into the device); unchanged when that
// fails.
std::wstring full_path_name(const std::wstring& text);

// The path in the form every file call takes: absolute, with '\\'
// separators and the "\\?\" prefix (or "\\?\UNC\" for shares), so paths
// longer than MAX_PATH work. A relative path is made absolute against the
// current directory first.
std::wstring extended_path(const std::filesystem::path& path);
std::wstring extended_path_from_utf8(std::string_view utf8_path);

// The extended form of a path built from names the file system listed:
// an absolute path whose names are all real names (no ".", "..", or empty
// name) is given the "\\?\" prefix as it stands, so a name ending in a
// dot or a blank, or one Windows takes for a device ("CON", "NUL.txt"),
// names that very file; any other text is normalised as `extended_path`
// does.
std::wstring listed_path(std::string_view utf8_path);

// The longest path the system takes in one call, in UTF-16 units (the
// extended form included): a longer one cannot be named at all.
inline constexpr std::size_t kMaxPathChars = 32767;

// Path text and the system's UTF-16 form, without loss: an unpaired
// surrogate is kept as util/wtf8.hpp writes it.
std::wstring wide_from_path_text(std::string_view text);
std::string path_text_from_wide(std::wstring_view path);

// The path text without a "\\?\" or "\\?\UNC\" prefix.
std::wstring without_extended_prefix(std::wstring_view path);

// The system directory ("C:\Windows\System32").
std::wstring system_directory();

// An owned kernel handle, closed when destroyed.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// One 64-bit number from the two halves of a FILETIME (100-ns intervals
// since 1601-01-01 UTC for a point in time).
inline std::uint64_t file_time_value(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A handle value as the platform interfaces keep it, and back.
inline std::intptr_t to_handle_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
inline HANDLE from_handle_value(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace tw::platform::win
