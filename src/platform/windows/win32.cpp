#include "platform/windows/win32.hpp"

#include <vector>

#include "util/error.hpp"
#include "util/wtf8.hpp"

namespace tw::platform::win {

std::wstring wide_from_utf8(std::string_view text) {
    // Empty text returns early, because a zero length makes the conversion call fail. The first
    // call measures, and the second fills.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    // If measuring failed, n is 0 and the result stays empty.
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FormatMessageW allocates the buffer itself; it is freed whether or not text came back.
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end in a line break and sometimes a blank; these are trimmed so more words
    // can follow the text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    // A code the system has no text for still yields words, for example "Unknown error 12345".
    if (text.empty()) return "Unknown error " + std::to_string(code);
    return utf8_from_wide(text);
}

std::string error_text(DWORD code) { return error_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string last_error_text() { return error_text(GetLastError()); }

void fail_last_error(std::string_view context) {
    const std::string text = last_error_text();
    if (context.empty()) throw Error(text);
    throw Error(std::string(context) + ": " + text);
}

std::wstring without_extended_prefix(std::wstring_view path) {
    // The UNC form drops its eight prefix units and puts back the two leading backslashes, so
    // \\?\UNC\srv\share becomes \\srv\share.
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
    return std::wstring(path);
}

std::wstring full_path_name(const std::wstring& text) {
    // GetFullPathNameW resolves "." and ".." and makes the path absolute;
    // it takes long paths without the prefix.
    const DWORD n = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (n == 0) return text;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
    // m at or above n means the buffer was still too small for the second call, and the input is
    // returned unchanged.
    if (m == 0 || m >= n) return text;
    full.resize(m);
    return full;
}

std::wstring extended_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    // Text already in extended or device form is kept exactly as given.
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
    text = full_path_name(text);
    // A share path after normalising, for example \\srv\share\a, becomes \\?\UNC\srv\share\a.
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

std::wstring extended_path_from_utf8(std::string_view utf8_path) {
    return extended_path(std::filesystem::path(wide_from_path_text(utf8_path)));
}

namespace {

// "C:\a\b" or "\\server\share\a" whose names are all real names; a
// trailing separator is allowed.
bool is_plain_absolute(std::wstring_view text) {
    std::size_t names_start;
    // The drive form needs a letter, a colon and a backslash; for "C:\a" the names start at index
    // 3.
    if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\' &&
        ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'))) {
        names_start = 3;
    } else if (text.starts_with(L"\\\\") && !text.starts_with(L"\\\\?\\") && !text.starts_with(L"\\\\.\\")) {
        const std::size_t server_end = text.find(L'\\', 2);
        if (server_end == std::wstring_view::npos || server_end == 2) return false;
        names_start = server_end + 1;  // the share is the first name
    } else {
        return false;
    }
    for (std::size_t i = names_start; i < text.size();) {
        std::size_t end = text.find(L'\\', i);
        if (end == std::wstring_view::npos) end = text.size();
        const std::wstring_view name = text.substr(i, end - i);
        // An empty, "." or ".." name sends the text to normalising instead. A single trailing
        // separator ends the loop at i == size, so "C:\a\" checks only "a", while "C:\a\\" meets
        // an empty name.
        if (name.empty() || name == L"." || name == L"..") return false;
        i = end + 1;
    }
    return true;
}

}  // namespace

std::wstring listed_path(std::string_view utf8_path) {
    std::wstring text = wide_from_path_text(utf8_path);
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    // Slashes were already turned into backslashes, so "C:/a" is judged as "C:\a".
    if (!is_plain_absolute(text)) return extended_path(std::filesystem::path(text));
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

std::wstring wide_from_path_text(std::string_view text) {
    // The conversion goes through WTF-8 so unpaired surrogates survive the round trip. wchar_t and
    // char16_t are both 16-bit units on Windows.
    const std::u16string units = utf16_from_wtf8(text);
    return std::wstring(units.begin(), units.end());
}

std::string path_text_from_wide(std::wstring_view path) {
    return wtf8_from_utf16(std::u16string(path.begin(), path.end()));
}

std::wstring system_directory() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // When the call fails, or the path would not fit, the usual system folder is used instead.
    if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\System32";
    return std::wstring(buffer, n);
}

}  // namespace tw::platform::win
