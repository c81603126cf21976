#include "platform/windows/console_writer.hpp"

#include <algorithm>

namespace tw::platform::win {

namespace {

// The most one WriteConsoleW call is asked to take, in UTF-16 units.
constexpr std::size_t kMaxConsoleUnits = 1U << 30;

}  // namespace

HANDLE standard_handle(StandardStream stream) {
    return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::string write_text(StandardHandle& handle, std::string_view text) {
    if (!handle.is_console()) return handle.write_bytes(text);
    const std::wstring wide = wide_from_utf8(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        DWORD error = 0;
        const std::optional<DWORD> taken = handle.write_console(rest.substr(0, kMaxConsoleUnits), error);
        if (!taken) return error_text(error);
        if (*taken == 0) return error_text(ERROR_WRITE_FAULT);  // nothing moved: do not spin
        rest.remove_prefix(std::min<std::size_t>(*taken, rest.size()));
    }
    return {};
}

}  // namespace tw::platform::win
