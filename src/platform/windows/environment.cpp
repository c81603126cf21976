#include "platform/environment.hpp"

#include <cstdlib>

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = win::wide_from_utf8(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 || n >= size) return std::nullopt;
    value.resize(n);
    return win::utf8_from_wide(value);
}

// The C runtime keeps its own copy of the environment, which getenv reads
// (libraries such as OpenSSL use it); _wputenv_s changes that copy and the
// system's. An empty value removes the variable.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    _wputenv_s(win::wide_from_utf8(name).c_str(), value ? win::wide_from_utf8(*value).c_str() : L"");
}

}  // namespace tw::platform
