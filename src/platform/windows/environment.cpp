#include "platform/environment.hpp"

#include <cstdlib>

#include "platform/windows/win32.hpp"

namespace tw::platform {

// A variable set to the empty text is set: the system then answers 0
// without an error.
std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = win::wide_from_utf8(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() != ERROR_SUCCESS) return std::nullopt;  // not set
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::utf8_from_wide(value);
        }
        value.resize(n);  // the size needed, with the terminating NUL
    }
}

// The C runtime keeps its own copy of the environment, which getenv reads
// (libraries such as OpenSSL use it); _wputenv_s changes that copy and the
// system's. An empty value removes the variable.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    _wputenv_s(win::wide_from_utf8(name).c_str(), value ? win::wide_from_utf8(*value).c_str() : L"");
}

}  // namespace tw::platform
