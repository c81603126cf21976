/*
 * Reads and changes this process's environment through getenv, setenv and unsetenv.
 */
#include "support/environment.hpp"

#include <cstdlib>

namespace tw {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return value;
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    // setenv's last argument 1 overwrites an existing value; no value unsets the variable.
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace tw
