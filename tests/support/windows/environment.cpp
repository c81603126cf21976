#include "support/environment.hpp"

#include <cstdlib>

#include "platform/windows/win32.hpp"

namespace tw {

using platform::win::utf8_from_wide;
using platform::win::wide_from_utf8;

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = wide_from_utf8(name);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), n));
    return utf8_from_wide(value);
}

// Through the C runtime, which keeps its own copy for getenv and passes the
// change on to the process environment that children inherit.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring assignment = wide_from_utf8(name) + L"=" + (value ? wide_from_utf8(*value) : L"");
    _wputenv(assignment.c_str());
    // An empty value set through the C runtime removes the variable.
    if (value && value->empty()) SetEnvironmentVariableW(wide_from_utf8(name).c_str(), L"");
}

}  // namespace tw
