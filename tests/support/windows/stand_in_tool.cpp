/*
 * Gives a small helper program what it needs on Windows: its own path, its arguments and
 * environment values as UTF-8, standard streams that pass bytes through unchanged, and a way to
 * start a copy of itself as a grandchild. Every function that returns text converts the system's
 * UTF-16 through `utf8`, and the grandchild inherits this process's standard handles.
 */
#include "support/stand_in_tool.hpp"

#include <windows.h>
// After windows.h, which it builds on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <stdexcept>

namespace tw::stand_in {

namespace {

// Two calls: the first, with no buffer, returns the byte count needed, and the second fills a
// string of exactly that size. The length is passed explicitly, so no terminating null is counted,
// and empty input returns early because a zero length makes the call fail.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring own_path_wide() {
    // 32768 wide characters is the longest extended-length path; the resize trims to the count the
    // call returns.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

}  // namespace

std::string own_path() { return utf8(own_path_wide()); }

// The parameters are ignored: the UTF-16 command line is parsed again so non-ASCII arguments
// arrive intact, and entry 0, the program, is skipped.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
    LocalFree(wide);
    return args;
}

std::optional<std::string> environment_value(const std::string& name) {
    // Widening byte by byte is right for ASCII names only.
    const std::wstring wide_name(name.begin(), name.end());
    // With no buffer the call returns the size including the terminator, and 0 means unset; the
    // second call returns the length without it, e.g. "ab" gives 3, then 2.
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), n));
    return utf8(value);
}

// Binary mode stops the C runtime turning "\n" into "\r\n" and treating Ctrl-Z as the end of
// input.
void binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void close_output() {
    // Flushing first matters: closing the handles first would drop the buffered C output.
    std::fflush(nullptr);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) CloseHandle(GetStdHandle(which));
}

void sleep_seconds(long seconds) { Sleep(static_cast<DWORD>(seconds) * 1000); }

bool has_console() {
    DWORD id = 0;
    // A one-entry list is enough, since only whether the count is zero, meaning no console, is
    // used.
    return GetConsoleProcessList(&id, 1) != 0;
}

long start_grandchild(long hang_seconds) {
    const std::wstring path = own_path_wide();
    const std::string marker = kGrandchildArgument;
    // The path is quoted so that spaces in it survive the parsing of the command line.
    std::wstring command =
        L"\"" + path + L"\" " + std::wstring(marker.begin(), marker.end()) + L" " + std::to_wstring(hang_seconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Together with inheritance (TRUE below), this gives the grandchild the same standard handles,
    // so it holds the same pipes open.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        throw std::runtime_error("starting the grandchild failed");
    // Only the id is returned; the grandchild runs on unwatched.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}

}  // namespace tw::stand_in
